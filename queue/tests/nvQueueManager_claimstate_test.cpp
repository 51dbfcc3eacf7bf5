// The claim state by itself, on SQLite without a queue manager: a renewal that races the
// holder's end takes nothing for lost, a forked child holds none of its parent's claims, a
// fence of another claim state of the same process writes under the claim until it is lost,
// and a write given up learns what the renewal found of it.
#include "queue/nvQueueManager_claimstate.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

using namespace nv;
using namespace nv::queue_detail;

namespace {

class ClaimStateAlone : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-claimstate-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        conn_ = std::make_unique<db::Connection>(cs_);
        conn_->open();
        db::create_queue_schema(*conn_);
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,BLOBSIZE) VALUES ('D1',0,'IDLE',0)");
    }
    void TearDown() override {
        states_.clear();
        registries_.clear();
        statements_.clear();
        conn_.reset();
        std::filesystem::remove_all(dir_);
    }
    // A claim state on the test's connection with a lease of an hour, of the process named.
    ClaimState &state(const std::string &process, int32_t limit = 0) {
        auto &registry = registries_[process];
        if (!registry)
            registry = std::make_shared<ClaimRegistry>();
        return state(*conn_, registry, limit);
    }
    ClaimState &state(db::Connection &conn, std::shared_ptr<ClaimRegistry> registry,
                      int32_t limit = 0) {
        TnvQueueSettings s;
        s.ClaimLeaseMs = 3600000;
        s.ClaimExpiryLimit = limit;
        ClaimContext ctx{conn,
                         [this, &conn](const std::string &sql) -> db::Query & {
                             auto &q = statements_[{&conn, sql}];
                             if (!q)
                                 q = std::make_unique<db::Query>(conn, sql);
                             q->clear_bindings();
                             return *q;
                         },
                         lock_,
                         "nv_queue",
                         cs_,
                         registry,
                         [this](TnvLogInfoType, const String &text, const std::string &) {
                             log_ += StringToUtf8(text) + "\n";
                         },
                         nullptr};
        states_.push_back(std::make_unique<ClaimState>(std::move(ctx), s));
        return *states_.back();
    }
    // Claims D1 alone for the state, as a claim does: state change and row in one transaction.
    void claim(ClaimState &c) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        ClaimedWrite write(c, {"D1"}, ClaimEffect::Take);
        conn_->execute("UPDATE nv_queue SET STATE = 'PROCESSING' WHERE ID = 'D1'");
        write.changed({"D1"}, true);
        write.commit();
    }
    void expire() { conn_->execute("UPDATE nv_queue_claims SET EXPIRES = EXPIRES - 7200000"); }
    std::string cell(const std::string &sql) {
        return conn_->query(sql).value(size_t{0}).as_text();
    }

    std::string dir_, cs_, log_;
    std::unique_ptr<db::Connection> conn_;
    std::recursive_mutex lock_;
    std::map<std::pair<db::Connection *, std::string>, std::unique_ptr<db::Query>> statements_;
    std::map<std::string, std::shared_ptr<ClaimRegistry>> registries_;
    std::vector<std::unique_ptr<ClaimState>> states_;
};

// A renewal that finds the row of a claim gone while a write of the process is ending the claim
// (its finish committed, the claim not yet forgotten) takes nothing for lost; without such a
// write the claim is lost.
TEST(ClaimRegistryAlone, ARenewalThatRacesTheHoldersEndTakesNothingForLost) {
    ClaimRegistry registry;
    ClaimRegistry::Scope *scope = registry.ScopeOf("target", "nv_queue");
    const int taker = 0;
    const auto later = ClaimClock::now() + std::chrono::hours(1);
    registry.Keep(scope, {{"A", "token-a"}, {"B", "token-b"}}, later, &taker);
    const std::vector<ClaimIdToken> renewed = registry.Renewable(scope, &taker);
    ASSERT_EQ(renewed.size(), 2u);
    registry.SetEnding(scope, "A", "token-a", true);
    EXPECT_EQ(registry.Renewed(scope, renewed, {}, later), std::vector<std::string>{"B"});
    HeldClaim a, b;
    ASSERT_TRUE(registry.Find(scope, "A", a));
    ASSERT_TRUE(registry.Find(scope, "B", b));
    EXPECT_EQ(a.Deadline, later);
    EXPECT_EQ(b.Deadline, ClaimClock::time_point::min());
    // The scope is the database's target and the queue table: another table is another scope.
    EXPECT_FALSE(registry.Find(registry.ScopeOf("target", "nv_queue2"), "A", a));
}

// The key of a database: its server, port and database (or SQLite file), whatever else the
// connection string says.
TEST(QueueDatabaseKey, NamesTheDatabaseNotTheWordsOfTheLink) {
    const std::string base =
        "Provider=MSDASQL;Driver={MariaDB Unicode};Server=db.example;Port=3306;Database=norvik;"
        "Uid=u;Pwd=p";
    const std::string key = database_key(base);
    for (const std::string &same :
         {base + ";Option=0",
          std::string("Provider=MSDASQL;Driver={MariaDB};SERVER=DB.example;port=3306;"
                      "database=norvik;UID=other;PWD=new;"),
          std::string("Driver={MariaDB Unicode};Database=norvik;Port=3306;Host=db.example")})
        EXPECT_EQ(database_key(same), key) << same;
    for (const std::string &other :
         {std::string("Provider=MSDASQL;Driver={MariaDB Unicode};Server=db2.example;Port=3306;"
                      "Database=norvik;Uid=u;Pwd=p"),
          std::string("Provider=MSDASQL;Driver={MariaDB Unicode};Server=db.example;Port=3307;"
                      "Database=norvik;Uid=u;Pwd=p"),
          std::string("Provider=MSDASQL;Driver={MariaDB Unicode};Server=db.example;Port=3306;"
                      "Database=other;Uid=u;Pwd=p")})
        EXPECT_NE(database_key(other), key) << other;
    EXPECT_EQ(database_key("Provider=SQLite;Data Source=/x/./y/system.db;"),
              database_key("Provider=SQLite;Data Source=/x/y/system.db"));
    EXPECT_NE(database_key("Provider=SQLite;Data Source=/x/y/system.db"),
              database_key("Provider=SQLite;Data Source=/x/z/system.db"));
    // What cannot be read is its own key.
    EXPECT_EQ(database_key("no pairs"), "no pairs");
}

// A forked child is another process: its registry forgets the parent's claims and takes a
// new owner identity, so the child's write is refused under the parent's live claim.
TEST_F(ClaimStateAlone, AForkedChildHoldsNoneOfItsParentsClaims) {
    ClaimRegistry::ProcessScope process(nullptr);
    // The parent's claim, written without a renewal thread: a thread busy at the fork could
    // leave the child's allocator locked under a sanitizer.
    const std::shared_ptr<ClaimRegistry> registry = ClaimRegistry::Process();
    const std::string owner = registry->Owner(), token = registry->NewToken(true);
    conn_->execute("UPDATE nv_queue SET STATE = 'PROCESSING' WHERE ID = 'D1'");
    conn_->execute("INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES ('D1', "
                   ":O, :T, " +
                       db::clock_ms_expression(conn_->database_type()) + " + 3600000, 0)",
                   {{"O", db::Value(owner)}, {"T", db::Value(token)}});
    registry->Keep(registry->ScopeOf(database_key(cs_), "nv_queue"), {{"D1", token}},
                   ClaimClock::now() + std::chrono::hours(1), nullptr);
    ClaimState &parent = state(*conn_, registry);
    ASSERT_TRUE(parent.Held("D1"));
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 1;
        try {
            db::Connection conn(cs_);
            conn.open();
            ClaimState &mine = state(conn, ClaimRegistry::Process());
            const bool fresh = !mine.Held("D1") && mine.Owner() != owner;
            std::lock_guard<std::recursive_mutex> lock(lock_);
            try {
                ClaimedWrite write(mine, {"D1"}, ClaimEffect::Keep);
                code = 2; // written under the parent's claim
            } catch (const ClaimRefusal &e) {
                code = fresh && std::string(e.what()).find("is claimed by " + owner) !=
                                    std::string::npos
                           ? 0
                           : 3;
            }
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    std::string where;
    ASSERT_TRUE(platform::test::WaitChild(child, std::chrono::seconds(120), status, &where))
        << "the child did not end; it was at: " << where;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(parent.Held("D1"));
    states_.clear();
}

TEST_F(ClaimStateAlone, AFenceOfTheSameProcessWritesUnderTheClaimUntilItIsLost) {
    ClaimState &taker = state("process"), &writer = state("process"), &other = state("other");
    claim(taker);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    {
        ClaimedWrite write(writer, {"D1"}, ClaimEffect::Keep);
        EXPECT_TRUE(write.held("D1"));
        write.commit();
    }
    // Another process is refused, naming the holder.
    try {
        ClaimedWrite write(other, {"D1"}, ClaimEffect::Keep);
        ADD_FAILURE() << "not refused";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("is claimed by " + taker.Owner()), std::string::npos)
            << e.what();
    }
    // Taken over: the writer of the same process is refused and the claim stays lost.
    conn_->execute("UPDATE nv_queue_claims SET TOKEN = 'another', OWNER = 'another'");
    EXPECT_THROW(ClaimedWrite(writer, {"D1"}, ClaimEffect::Keep), ClaimRefusal);
    EXPECT_FALSE(taker.Held("D1"));
    conn_->execute("DELETE FROM nv_queue_claims");
    EXPECT_THROW(ClaimedWrite(writer, {"D1"}, ClaimEffect::Keep), ClaimRefusal);
    EXPECT_NE(log_.find("claim of document D1 lost"), std::string::npos) << log_;
}

// A write given up with its claim learns what the renewal found once the database answered:
// nothing before, then whether the write had gone through.
TEST_F(ClaimStateAlone, AWriteGivenUpLearnsWhetherItHadGoneThroughOnceTheRenewalAsked) {
    ClaimState &c = state("process");
    claim(c);
    conn_->execute(
        "UPDATE nv_queue SET STATE = 'EXPORT' WHERE ID = 'D1'"); // the write went through
    c.GiveUp({"D1"}, u"the connection broke", [](db::Connection &C) {
        return C.query("SELECT COUNT(*) FROM nv_queue WHERE ID = 'D1' AND STATE = 'EXPORT'")
                   .value(size_t{0})
                   .as_int64() == 1;
    });
    EXPECT_EQ(c.GivenUpLanded({"D1"}), std::nullopt);
    ASSERT_TRUE(c.Renew());
    EXPECT_EQ(c.GivenUpLanded({"D1"}), std::optional<bool>(true));
    EXPECT_NE(log_.find("document D1: the write given up with its claim had gone through"),
              std::string::npos)
        << log_;
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'D1'"), "EXPORT");
    states_.clear();
}

} // namespace
