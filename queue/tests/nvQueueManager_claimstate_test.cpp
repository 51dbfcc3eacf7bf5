// The lease rules of the claim state by themselves, on SQLite without a queue manager: a claim
// taken alone counts when it runs out, one taken while the database was away does not, and a
// fence of another claim state of the same process writes under the claim until it is lost.
#include "queue/nvQueueManager_claimstate.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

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
        TnvQueueSettings s;
        s.ClaimLeaseMs = 3600000;
        s.ClaimExpiryLimit = limit;
        ClaimContext ctx{*conn_,
                         [this](const std::string &sql) -> db::Query & {
                             auto &q = statements_[sql];
                             if (!q)
                                 q = std::make_unique<db::Query>(*conn_, sql);
                             q->clear_bindings();
                             return *q;
                         },
                         lock_,
                         "nv_queue",
                         cs_,
                         registry,
                         [this](TnvLogInfoType, const String &text, const std::string &) {
                             log_ += StringToUtf8(text) + "\n";
                         }};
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
    std::map<std::string, std::unique_ptr<db::Query>> statements_;
    std::map<std::string, std::shared_ptr<ClaimRegistry>> registries_;
    std::vector<std::unique_ptr<ClaimState>> states_;
};

TEST_F(ClaimStateAlone, AnExpiryCountsUnlessTheDatabaseWasAwayDuringTheLease) {
    ClaimState &runner = state("runner"), &sweeper = state("sweeper", 5);
    claim(runner);
    EXPECT_TRUE(runner.Held("D1"));
    EXPECT_FALSE(sweeper.Held("D1")); // another process
    expire();
    // The sweeper saw its database fail during the lease: the expiry is no death.
    sweeper.NoteFailure();
    ClaimOutcome back = sweeper.TakeBackExpired();
    EXPECT_EQ(back.Count, 1) << StringToUtf8(back.Text);
    EXPECT_EQ(cell("SELECT EXPIRED FROM nv_queue_claims WHERE ID = 'D1'"), "0");
    EXPECT_NE(log_.find("the database was away during its lease: not counted"), std::string::npos)
        << log_;
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'D1'"), "IDLE");
    // A fresh sweeper that saw no failure counts it.
    ClaimState &healthy = state("healthy", 5);
    claim(runner);
    expire();
    back = healthy.TakeBackExpired();
    EXPECT_EQ(back.Count, 1) << StringToUtf8(back.Text);
    EXPECT_EQ(cell("SELECT EXPIRED FROM nv_queue_claims WHERE ID = 'D1'"), "1");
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

} // namespace
