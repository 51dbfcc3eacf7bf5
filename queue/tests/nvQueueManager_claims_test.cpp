// Claims as leases: the claim row and its end, the sweep of expired claims with its limit,
// fenced writes of a runner whose claim is gone, renewal, and the manual resets, on SQLite and
// MariaDB.
#include "nvQueueManager_testing.h"

#include "platform/tests/test_util.h"
#include "queue/nvQueueManager_claimregistry.h"

#include <functional>

using namespace nv;
using namespace queuetest;

namespace {

class QueueClaims : public QueueTest {
protected:
    // Waiting documents C0 .. Cn-1 (Prefix 0 .. n-1) of one empty row each.
    void put(int n, const std::string &prefix = "C", const std::string &table = "nv_queue") {
        db::Transaction tx(*conn_);
        db::Query q(*conn_,
                    "INSERT INTO " + table +
                        " (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,"
                        "CREATIONDATE,SCRIPTBUFFER,BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,"
                        "'0000A000h00000000h','',0)");
        for (int i = 0; i < n; ++i) {
            q.bind("ID", db::Value(prefix + std::to_string(i)));
            q.execute();
        }
        tx.commit();
    }
    std::unique_ptr<TnvQueueManager> runner(int64_t leaseMs = 60000, int64_t renewMs = 0,
                                            int32_t limit = 3,
                                            const std::u16string &table = u"nv_queue") {
        TnvQueueSettings s = settings();
        s.QueueTableName = table;
        s.ClaimLeaseMs = leaseMs;
        s.ClaimRenewMs = renewMs;
        s.ClaimExpiryLimit = limit;
        // Each runner stands for a process of its own (its run's record in the one host's
        // folder, when the test keeps records).
        s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
        if (!records_.empty())
            s.Record = std::make_shared<queue_detail::RunRecord>(
                queue_detail::RecordPlace{records_, "host"});
        auto m = std::make_unique<TnvQueueManager>(s);
        m->ConsoleTools->WriteDocLogDatabase = false;
        m->ConsoleTools->WriteDocMetaDatabase = false;
        m->ConsoleTools->LogToFile = false;
        return m;
    }
    std::vector<std::string> claim(TnvQueueManager &m, int n) {
        TDocumentQueueRecords batch;
        EXPECT_TRUE(m.ClaimQueueRecords(batch, n, TnvQueueTasks{})) << S(m.Message.Get());
        std::vector<std::string> ids;
        for (const auto &r : batch)
            ids.push_back(r.Id.Str());
        return ids;
    }
    // Lets the claims of a document run out: an hour went by since they were taken. Aged, not
    // waited for.
    void expire(const std::string &id, const std::string &table = "nv_queue") {
        conn_->execute("UPDATE " + table + "_claims SET EXPIRES = EXPIRES - 3600000 WHERE ID = :ID",
                       {{"ID", db::Value(id)}});
    }
    // Runners that keep records of their runs there (the runner() made after it is set): one
    // destroyed is a run that died.
    void keepRecords() { records_ = dir_ + "/records/"; }
    int64_t count(const std::string &sql, const db::Params &params = {}) {
        return conn_->query(sql, params).value(size_t{0}).as_int64();
    }
    std::string value(const std::string &col, const std::string &id) {
        return column(col, id).at(0);
    }
    static size_t lines(TnvQueueManager &m, const std::u16string &text) {
        size_t n = 0;
        for (const String &l : m.ConsoleTools->GetIntLog())
            n += l.find(text) != String::npos;
        return n;
    }

    std::string records_;
};

TEST_P(QueueClaims, AClaimIsALeaseThatTheFinishEnds) {
    put(3);
    auto a = runner();
    const auto ids = claim(*a, 2);
    ASSERT_EQ(ids, (std::vector<std::string>{"C0", "C1"}));
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    const std::string owner = a->ClaimOwner();
    EXPECT_NE(owner.find(":" + std::to_string(::getpid()) + ":"), std::string::npos) << owner;
    // One row per claim, of this runner, expiring in about a minute by the database clock.
    const std::string now = GetParam() == Backend::SQLite
                                ? "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)"
                                : "CAST(UNIX_TIMESTAMP(NOW(3)) * 1000 AS SIGNED)";
    EXPECT_EQ(conn_
                  ->query("SELECT COUNT(*) FROM nv_queue_claims WHERE OWNER = :O AND EXPIRES > " +
                              now + " + 50000 AND TOKEN LIKE :T",
                          {{"O", db::Value(owner)}, {"T", db::Value(owner + "#%")}})
                  .value(size_t{0})
                  .as_int64(),
              2);
    EXPECT_TRUE(a->ClaimHeld("C0"));
    EXPECT_FALSE(a->ClaimHeld("C2"));
    // Writes while the claim holds; the finish (out of the claimed states) ends it.
    EXPECT_TRUE(a->SetScriptBuffer("C0", u"done"));
    EXPECT_TRUE(a->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export)) << S(a->Message.Get());
    EXPECT_TRUE(a->SetQueueRecordState("C1", nvQS_Error));
    EXPECT_FALSE(a->ClaimHeld("C0"));
    EXPECT_TRUE(a->HeldClaims().empty());
    // Rows of ended claims go with the next sweep at the latest.
    EXPECT_EQ(a->SweepExpiredClaims(), 0);
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims").value(size_t{0}).as_int64(), 0);
    // Without a claim the writes are what they were.
    EXPECT_TRUE(a->SetScriptBuffer("C0", u"again"));
    EXPECT_EQ(value("SCRIPTBUFFER", "C0"), "again");
}

TEST_P(QueueClaims, AnExpiredClaimIsTakenOverOnceAndTheLateWriterIsRefused) {
    put(1);
    auto a = runner(), b = runner(), c = runner();
    ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C0"});
    ASSERT_TRUE(a->SetScriptBuffer("C0", u"a's work"));
    expire("C0");
    // Two runners sweep: the document comes back once, with one more retry.
    EXPECT_EQ(b->SweepExpiredClaims(), 1);
    EXPECT_EQ(c->SweepExpiredClaims(), 0);
    EXPECT_EQ(value("STATE", "C0"), "IDLE");
    EXPECT_EQ(value("RETRIES", "C0"), "1");
    EXPECT_EQ(lines(*b, u"claim of document C0 by " + Utf8ToString(a->ClaimOwner()) +
                            u" expired: document returned to IDLE"),
              1u);
    ASSERT_EQ(claim(*b, 1), std::vector<std::string>{"C0"});
    ASSERT_TRUE(b->SetScriptBuffer("C0", u"b's work"));
    // Every write of the runner that lost the claim is refused and changes nothing.
    TDocumentQueueRecord rec;
    ASSERT_TRUE(a->GetQueueRecord(rec, TIdType("C0"), -1, false));
    rec.Messages = u"late";
    EXPECT_FALSE(a->ModifyQueueRecord(rec, u"a"));
    EXPECT_NE(S(a->Message.Get()).find("claim of document C0 lost"), std::string::npos)
        << S(a->Message.Get());
    EXPECT_FALSE(a->SetScriptBuffer("C0", u"late"));
    EXPECT_FALSE(a->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export));
    EXPECT_FALSE(a->DeleteQueueRecord("C0", u"a"));
    EXPECT_EQ(value("SCRIPTBUFFER", "C0"), "b's work");
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    EXPECT_TRUE(b->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export)) << S(b->Message.Get());
    EXPECT_EQ(value("STATE", "C0"), "EXPORT");
}

// A single claim takes back expired claims first, as a batch claim does, but not on every
// call: at most once per renewal interval of the manager.
TEST_P(QueueClaims, ASingleClaimTakesBackExpiredClaimsOncePerRenewalInterval) {
    put(4);
    auto dead = runner(), single = runner(60000, 3600000);
    ASSERT_TRUE(dead->ClaimQueueRecord("C0", nvQS_Idle, nvQS_Processing));
    ASSERT_TRUE(dead->ClaimQueueRecord("C1", nvQS_Idle, nvQS_Processing));
    expire("C0");
    ASSERT_TRUE(single->ClaimQueueRecord("C2", nvQS_Idle, nvQS_Processing));
    EXPECT_EQ(value("STATE", "C0"), "IDLE");
    EXPECT_EQ(value("RETRIES", "C0"), "1");
    expire("C1");
    ASSERT_TRUE(single->ClaimQueueRecord("C3", nvQS_Idle, nvQS_Processing));
    EXPECT_EQ(value("STATE", "C1"), "PROCESSING"); // swept within the interval already
    EXPECT_EQ(single->SweepExpiredClaims(), 1);
    EXPECT_EQ(value("STATE", "C1"), "IDLE");
}

TEST_P(QueueClaims, ADocumentWhoseClaimsExpireTooOftenIsSetAside) {
    put(1);
    keepRecords();
    auto a = runner(60000, 0, 2);
    for (int round = 1; round <= 3; ++round) {
        auto dying = runner();
        ASSERT_EQ(claim(*dying, 1), std::vector<std::string>{"C0"}) << round;
        dying.reset(); // its run died: the next sweep of its host takes the claim back at once
        ASSERT_EQ(a->SweepExpiredClaims(), 1);
    }
    EXPECT_EQ(value("STATE", "C0"), "ERROR");
    EXPECT_EQ(value("RETRIES", "C0"), "3");
    EXPECT_NE(value("MESSAGES", "C0")
                  .find("claims of document C0 expired 3 times; its runner "
                        "died each time while working on it alone"),
              std::string::npos)
        << value("MESSAGES", "C0");
    EXPECT_TRUE(claim(*a, 1).empty());
    // The document left the claimed states for good: its count goes with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims"), 0);
}

TEST_P(QueueClaims, ADocumentBackFromAnExpiredClaimIsClaimedAloneAndItsRowEndsWithIt) {
    put(5);
    keepRecords();
    auto a = runner(), b = runner();
    const auto rows = [&] {
        std::string all;
        for (db::DataSet ds = conn_->query("SELECT ID, OWNER, EXPIRED FROM nv_queue_claims ORDER "
                                           "BY ID");
             !ds.eof(); ds.next())
            all += ds.text("ID") + ":" + (ds.value("OWNER").is_null() ? "-" : "owned") + ":" +
                   ds.text("EXPIRED") + " ";
        return all;
    };
    // Claimed in a batch, the claims run out: not counted, and each comes back to be claimed
    // alone.
    ASSERT_EQ(claim(*a, 2), (std::vector<std::string>{"C0", "C1"}));
    expire("C0");
    expire("C1");
    ASSERT_EQ(b->SweepExpiredClaims(), 2);
    EXPECT_EQ(rows(), "C0:-:0 C1:-:0 ");
    // Claimed alone by a runner that dies: counted.
    {
        auto dying = runner();
        ASSERT_EQ(claim(*dying, 3), std::vector<std::string>{"C0"});
    }
    ASSERT_EQ(b->SweepExpiredClaims(), 1);
    EXPECT_EQ(rows(), "C0:-:1 C1:-:0 ");
    // A batch stops before a document back from an expired claim, which then heads the next.
    conn_->execute("UPDATE nv_queue SET PRIORITY = 1 WHERE ID IN ('C2', 'C3')");
    ASSERT_EQ(claim(*a, 4), (std::vector<std::string>{"C2", "C3"}));
    ASSERT_EQ(claim(*a, 4), std::vector<std::string>{"C0"});
    ASSERT_EQ(claim(*a, 4), std::vector<std::string>{"C1"});
    EXPECT_EQ(rows(), "C0:owned:1 C1:owned:0 C2:owned:0 C3:owned:0 ");
    for (const char *id : {"C0", "C1", "C2"})
        ASSERT_TRUE(a->ClaimQueueRecord(id, nvQS_Processing, nvQS_Export)) << id;
    // The finishes ended the claims; the next batch removes their rows, the count with them.
    ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C4"});
    EXPECT_EQ(rows(), "C3:owned:0 C4:owned:0 ");
    // The row of a runner that stopped before removing it goes once it has run out; its
    // document stays where it is.
    conn_->execute("INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES "
                   "('C1', 'gone', 'gone#1', 0, 0)");
    EXPECT_EQ(b->SweepExpiredClaims(), 0);
    EXPECT_EQ(rows(), "C3:owned:0 C4:owned:0 ");
    EXPECT_EQ(value("STATE", "C1"), "EXPORT");
    EXPECT_EQ(value("RETRIES", "C1"), "1");
}

// A reset of any kind clears the count of expired claims: the document then goes back to
// waiting at its next expiry instead of to ERROR. After a run of documents finished, set to
// ERROR, reset and deleted by their holder, no claim row of theirs is left.
TEST_P(QueueClaims, ResetsClearTheCountAndRowsEndWithTheirDocuments) {
    put(1);
    // The limit is the judging runner's: one death passes, the second sets aside.
    keepRecords();
    auto a = runner(60000, 0, 1), admin = runner(60000, 0, 1);
    const auto dieAlone = [&] {
        {
            auto dying = runner(60000, 0, 1);
            ASSERT_EQ(claim(*dying, 1), std::vector<std::string>{"C0"});
        }
        ASSERT_EQ(admin->SweepExpiredClaims(), 1);
    };
    dieAlone();
    dieAlone();
    ASSERT_EQ(value("STATE", "C0"), "ERROR");
    struct Reset {
        const char *name;
        std::function<bool()> reset;
        bool claimed; // reset while another runner holds a live claim
    };
    const std::vector<Reset> resets = {
        {"plain", [&] { return admin->ResetQueueRecord("C0", u"admin"); }, false},
        {"forced", [&] { return admin->ResetQueueRecord("C0", u"admin", true); }, true},
        {"all", [&] { return admin->ResetAllQueueRecords(u"admin"); }, false},
    };
    for (const Reset &r : resets) {
        SCOPED_TRACE(r.name);
        if (r.claimed) {
            ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C0"});
        }
        ASSERT_TRUE(r.reset()) << S(admin->Message.Get());
        ASSERT_EQ(value("STATE", "C0"), "IDLE");
        EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims"), 0);
        // One death after the reset: waiting again (limit 1), not in ERROR.
        dieAlone();
        EXPECT_EQ(value("STATE", "C0"), "IDLE");
        EXPECT_EQ(value("RETRIES", "C0"), "1");
    }

    // A run of 1,000 documents: finished, set to ERROR, reset and deleted by their holder.
    conn_->execute("DELETE FROM nv_queue");
    conn_->execute("DELETE FROM nv_queue_claims");
    put(1000, "R");
    auto runnerOfRun = runner();
    int n = 0;
    for (std::vector<std::string> batch; !(batch = claim(*runnerOfRun, 50)).empty();)
        for (const std::string &id : batch) {
            const int kind = n++ % 20;
            const bool done = kind == 0   ? runnerOfRun->SetQueueRecordState(id, nvQS_Error)
                              : kind == 1 ? runnerOfRun->DeleteQueueRecord(id, u"runner")
                              : kind == 2 && n < 500
                                  ? runnerOfRun->ResetQueueRecord(id, u"runner")
                                  : runnerOfRun->ClaimQueueRecord(id, nvQS_Processing, nvQS_Export);
            ASSERT_TRUE(done) << id << " " << S(runnerOfRun->Message.Get());
        }
    EXPECT_EQ(rows("STATE = 'IDLE' OR STATE = 'PROCESSING'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims"), 0);
}

// Two queue tables in one database keep their claims apart: the same id claimed in both, and
// a sweep of one leaves the other's expired claims alone. A queue table whose claim table
// would have no usable name is refused.
TEST_P(QueueClaims, TwoQueueTablesKeepTheirClaimsApart) {
    conn_->execute("DROP TABLE IF EXISTS nv_queue2");
    conn_->execute("DROP TABLE IF EXISTS nv_queue2_claims");
    conn_->execute("DROP TABLE IF EXISTS nv_queue2_runners");
    db::create_queue_schema(*conn_, "nv_queue2");
    put(2);
    put(2, "C", "nv_queue2");
    auto one = runner(), two = runner(60000, 0, 3, u"nv_queue2");
    ASSERT_EQ(claim(*one, 2), (std::vector<std::string>{"C0", "C1"}));
    ASSERT_EQ(claim(*two, 1), std::vector<std::string>{"C0"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue2_claims"), 1);
    expire("C1");
    EXPECT_EQ(two->SweepExpiredClaims(), 0);
    EXPECT_TRUE(one->ClaimHeld("C0"));
    EXPECT_TRUE(two->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export)) << S(two->Message.Get());
    EXPECT_TRUE(one->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export)) << S(one->Message.Get());
    EXPECT_EQ(one->SweepExpiredClaims(), 1);
    EXPECT_EQ(value("STATE", "C1"), "IDLE");
    one.reset();
    two.reset();
    conn_->execute("DROP TABLE nv_queue2");
    conn_->execute("DROP TABLE nv_queue2_claims");
    conn_->execute("DROP TABLE nv_queue2_runners");

    const std::string longName(60, 'q');
    EXPECT_THROW(db::create_queue_schema(*conn_, longName), db::DbError);
    auto bad = runner(60000, 0, 3, Utf8ToString(longName));
    EXPECT_FALSE(bad->ClaimQueueRecord("C0", nvQS_Idle, nvQS_Processing));
    EXPECT_NE(S(bad->Message.Get()).find("is too long for its claim table"), std::string::npos)
        << S(bad->Message.Get());
}

TEST_P(QueueClaims, RenewalKeepsAClaimAndALeaseThatRanOutStopsTheWork) {
    put(2);
    auto renewed = runner(3000, 100);
    ASSERT_EQ(claim(*renewed, 1), std::vector<std::string>{"C0"});
    const int64_t first = conn_->query("SELECT EXPIRES FROM nv_queue_claims WHERE ID = 'C0'")
                              .value(size_t{0})
                              .as_int64();
    // Renewed beyond the first lease's end: still held after it.
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            return conn_->query("SELECT EXPIRES FROM nv_queue_claims WHERE ID = 'C0'")
                       .value(size_t{0})
                       .as_int64() > first + 3100;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10)));
    EXPECT_TRUE(renewed->ClaimHeld("C0"));
    EXPECT_TRUE(renewed->SetScriptBuffer("C0", u"on time"));

    // Without renewal the runner gives up when its lease runs out, before anyone takes over.
    auto silent = runner(300, 3600000);
    ASSERT_EQ(claim(*silent, 1), std::vector<std::string>{"C1"});
    ASSERT_TRUE(platform::test::WaitUntil([&] { return !silent->ClaimHeld("C1"); },
                                          std::chrono::seconds(30), std::chrono::milliseconds(5)));
    EXPECT_FALSE(silent->SetScriptBuffer("C1", u"late"));
    EXPECT_NE(S(silent->Message.Get()).find("claim of document C1 lost"), std::string::npos);
    EXPECT_EQ(value("SCRIPTBUFFER", "C1"), "");
}

TEST_P(QueueClaims, ResetsLeaveLiveClaimsAloneUnlessForced) {
    put(3);
    auto holder = runner(), admin = runner();
    ASSERT_EQ(claim(*holder, 1), std::vector<std::string>{"C0"});
    conn_->execute("UPDATE nv_queue SET STATE = 'EXPORT' WHERE ID = 'C1'");
    // The whole table: finished documents as before, the claimed one left and counted.
    ASSERT_TRUE(admin->ResetAllQueueRecords(u"admin"));
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    EXPECT_EQ(value("STATE", "C1"), "IDLE");
    EXPECT_EQ(lines(*admin, u"1 claimed documents left alone"), 1u);
    ASSERT_TRUE(admin->SuspendAllQueueRecords(u"admin"));
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    EXPECT_EQ(value("STATE", "C2"), "ONHOLD");

    // One document: refused under the live claim, then forced (ending the claim).
    EXPECT_FALSE(admin->ResetQueueRecord("C0", u"admin"));
    EXPECT_NE(S(admin->Message.Get()).find("document C0 is claimed by " + holder->ClaimOwner()),
              std::string::npos)
        << S(admin->Message.Get());
    EXPECT_FALSE(admin->SuspendQueueRecord("C0", 1, u"admin"));
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    ASSERT_TRUE(admin->ResetQueueRecord("C0", u"admin", true)) << S(admin->Message.Get());
    EXPECT_EQ(value("STATE", "C0"), "IDLE");
    EXPECT_FALSE(holder->SetScriptBuffer("C0", u"late"));
    EXPECT_EQ(value("SCRIPTBUFFER", "C0"), "");

    // The holder's own reset ends its claim; an expired claim does not stop a reset.
    ASSERT_EQ(claim(*holder, 1).size(), 1u);
    const std::string mine = holder->HeldClaims().at(0);
    EXPECT_TRUE(holder->ResetQueueRecord(mine, u"holder")) << S(holder->Message.Get());
    EXPECT_FALSE(holder->ClaimHeld(mine));
    ASSERT_EQ(claim(*holder, 1).size(), 1u);
    const std::string other = holder->HeldClaims().at(0);
    expire(other);
    EXPECT_TRUE(admin->ResetQueueRecord(other, u"admin")) << S(admin->Message.Get());
    EXPECT_EQ(admin->SweepExpiredClaims(), 0); // the reset ended it
}

// Writes of a runner that does not hold the claim: each is refused while another runner's
// claim on the document is live, names the holder and changes nothing; on an unclaimed
// document the same calls work as before.
TEST_P(QueueClaims, ForeignWritesUnderALiveClaimAreRefused) {
    put(2);
    conn_->execute("UPDATE nv_queue SET STACKID = 'STACK' WHERE ID = 'C0'");
    conn_->execute("UPDATE nv_queue SET STACKID = 'FREE' WHERE ID = 'C1'");
    auto holder = runner(), other = runner();
    ASSERT_TRUE(holder->ClaimQueueRecord("C0", nvQS_Idle, nvQS_Processing));
    ASSERT_TRUE(holder->SetScriptBuffer("C0", u"holder's"));
    const auto row = [&](const std::string &id) {
        return value("STATE", id) + "|" + value("SCRIPTBUFFER", id) + "|" + value("RETRIES", id);
    };
    const std::string before = row("C0");
    struct Write {
        std::string name;
        std::function<bool(const AnsiString &)> call;
    };
    std::vector<Write> writes = {
        {"finish",
         [&](const AnsiString &id) {
             return other->ClaimQueueRecord(id, nvQS_Processing, nvQS_Export);
         }},
        {"script buffer", [&](const AnsiString &id) { return other->SetScriptBuffer(id, u"x"); }},
        {"modify",
         [&](const AnsiString &id) {
             TDocumentQueueRecord rec;
             return other->GetQueueRecord(rec, TIdType(id), -1, false) &&
                    other->ModifyQueueRecord(rec, u"other");
         }},
        {"stack",
         [&](const AnsiString &id) {
             return other->SetStackRecordsState(id == "C0" ? "STACK" : "FREE", nvQS_Export);
         }},
        {"delete", [&](const AnsiString &id) { return other->DeleteQueueRecord(id, u"other"); }},
    };
    for (TnvQueueState st = nvQS_Import; st < nvQS_Unknown; st = TnvQueueState(st + 1))
        writes.push_back({"state " + QueueStateToStr(st), [&, st](const AnsiString &id) {
                              return other->SetQueueRecordState(id, st);
                          }});
    for (const Write &w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_FALSE(w.call("C0"));
        EXPECT_NE(S(other->Message.Get()).find("document C0 is claimed by " + holder->ClaimOwner()),
                  std::string::npos)
            << S(other->Message.Get());
        EXPECT_EQ(row("C0"), before);
        EXPECT_TRUE(holder->ClaimHeld("C0"));
    }
    // The holder's work goes on; then the same writes of an unclaimed document go through.
    EXPECT_TRUE(holder->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export));
    for (const Write &w : writes) {
        SCOPED_TRACE(w.name + " unclaimed");
        if (w.name == "delete")
            continue;
        conn_->execute("UPDATE nv_queue SET STATE = 'PROCESSING' WHERE ID = 'C1'");
        EXPECT_TRUE(w.call("C1")) << S(other->Message.Get());
        // A document put into a claimed state without a claim is claimed for the caller.
        const std::string state = value("STATE", "C1");
        if (state == "PROCESSING" || state == "PRESCRIPT" || state == "POSTSCRIPT")
            if (w.name.rfind("state", 0) == 0) {
                EXPECT_TRUE(other->ClaimHeld("C1"));
                ASSERT_TRUE(other->SetQueueRecordState("C1", nvQS_Idle));
                EXPECT_FALSE(other->ClaimHeld("C1"));
            }
    }
    EXPECT_TRUE(other->DeleteQueueRecord("C1", u"other")) << S(other->Message.Get());
    EXPECT_EQ(rows("ID = 'C1'"), 0);
    EXPECT_TRUE(other->DeleteQueueRecord("C0", u"other")) << S(other->Message.Get());
}

// A document put into PROCESSING by a manager that then stops is never stranded: its claim
// runs out and a sweep returns it to waiting, not counted toward the limit.
TEST_P(QueueClaims, ADocumentSetIntoProcessingWithoutAClaimIsNotStranded) {
    put(1);
    // Held for a minute, its lease then moved back to run out: no check depends on how fast a
    // loaded machine gets there.
    auto setter = runner(60000, 0, 0), sweeper = runner(60000, 0, 0);
    ASSERT_TRUE(setter->SetQueueRecordState("C0", nvQS_Processing)) << S(setter->Message.Get());
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
    EXPECT_TRUE(setter->ClaimHeld("C0"));
    setter.reset();
    expire("C0");
    EXPECT_EQ(sweeper->SweepExpiredClaims(), 1);
    EXPECT_EQ(value("STATE", "C0"), "IDLE");
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0"), 0);
}

// Managers of one process (one registry of claims) hold their claims together: a second manager, as
// a script's document object has, writes under the claim the first took, and once the claim
// is lost every manager of the process is refused, also after the document was finished by
// the runner that took it over.
TEST_P(QueueClaims, ManagersOfOneProcessWriteUnderItsClaimUntilItIsLost) {
    put(1);
    TnvQueueSettings s = settings();
    s.ClaimLeaseMs = 60000;
    s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
    TnvQueueManager run(s), document(s);
    for (TnvQueueManager *m : {&run, &document}) {
        m->ConsoleTools->WriteDocLogDatabase = false;
        m->ConsoleTools->LogToFile = false;
    }
    auto b = runner();
    ASSERT_EQ(claim(run, 1), std::vector<std::string>{"C0"});
    EXPECT_TRUE(document.ClaimHeld("C0"));
    EXPECT_TRUE(document.ClaimConfirmed("C0"));
    EXPECT_TRUE(document.SetScriptBuffer("C0", u"a's work"));
    expire("C0");
    ASSERT_EQ(b->SweepExpiredClaims(), 1);
    ASSERT_EQ(claim(*b, 1), std::vector<std::string>{"C0"});
    EXPECT_FALSE(run.ClaimConfirmed("C0"));
    EXPECT_TRUE(run.Message.Get().empty()) << S(run.Message.Get());
    ASSERT_TRUE(b->SetScriptBuffer("C0", u"b's work"));
    ASSERT_TRUE(b->ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export));
    EXPECT_FALSE(document.SetScriptBuffer("C0", u"late"));
    EXPECT_NE(S(document.Message.Get()).find("claim of document C0 lost"), std::string::npos)
        << S(document.Message.Get());
    EXPECT_FALSE(run.ClaimQueueRecord("C0", nvQS_Processing, nvQS_Export));
    EXPECT_EQ(value("SCRIPTBUFFER", "C0"), "b's work");
    EXPECT_EQ(value("STATE", "C0"), "EXPORT");
}

// Every road into a claimed state claims the document for the caller: after that manager is
// gone and its lease has run out, a sweep returns the document to waiting, not counted.
TEST_P(QueueClaims, EveryRoadIntoAClaimedStateLeavesAClaimThatComesBack) {
    put(6, "R");
    conn_->execute("UPDATE nv_queue SET STACKID = 'STACK4' WHERE ID = 'R4'");
    // A document moved between claimed states without a claim (by another program).
    conn_->execute("UPDATE nv_queue SET STATE = 'PRESCRIPT' WHERE ID = 'R5'");
    const auto waiting = [&](TnvQueueManager &m, const char *id) {
        TDocumentQueueRecord rec;
        EXPECT_TRUE(m.GetQueueRecord(rec, TIdType(id), -1, false)) << S(m.Message.Get());
        rec.State = nvQS_Processing;
        return rec;
    };
    struct Road {
        const char *name;
        std::function<bool(TnvQueueManager &)> enter; // returns the id it claimed in Id
        std::string id;
    };
    std::vector<Road> roads = {
        {"create",
         [&](TnvQueueManager &m) {
             TDocumentQueueRecord rec;
             InitQueueRecord(rec);
             rec.Id = TIdType("NEW1");
             rec.State = nvQS_Processing;
             return m.CreateQueueRecord(rec, nvBD_Database, nvTM_Copy, u"test");
         },
         "NEW1"},
        {"upload of a document XML",
         [&](TnvQueueManager &m) {
             TDocumentQueueRecord rec, loaded;
             InitQueueRecord(rec);
             rec.Id = TIdType("NEW2");
             rec.State = nvQS_PostScript;
             TnvQueueTools tools;
             AnsiString xml;
             return tools.CreateDocumentXML(rec, xml, true) &&
                    tools.LoadDocumentXML(loaded, xml, false, false, false) &&
                    m.CreateQueueRecord(loaded, nvBD_Database, nvTM_Copy, u"upload");
         },
         "NEW2"},
        {"modify",
         [&](TnvQueueManager &m) {
             TDocumentQueueRecord rec = waiting(m, "R0");
             return m.ModifyQueueRecord(rec, u"test");
         },
         "R0"},
        {"conditional modify",
         [&](TnvQueueManager &m) {
             TDocumentQueueRecord rec;
             TnvQueueRecordToken token;
             if (!m.GetQueueRecord(rec, TIdType("R1"), -1, false, token))
                 return false;
             rec.State = nvQS_PreScript;
             return m.ModifyQueueRecordIfUnchanged(rec, u"test", token);
         },
         "R1"},
        {"state", [&](TnvQueueManager &m) { return m.SetQueueRecordState("R2", nvQS_Processing); },
         "R2"},
        {"conditional state",
         [&](TnvQueueManager &m) { return m.ClaimQueueRecord("R3", nvQS_Idle, nvQS_PreScript); },
         "R3"},
        {"stack state",
         [&](TnvQueueManager &m) { return m.SetStackRecordsState("STACK4", nvQS_Processing); },
         "R4"},
        {"between claimed states",
         [&](TnvQueueManager &m) {
             return m.ClaimQueueRecord("R5", nvQS_PreScript, nvQS_Processing);
         },
         "R5"},
    };
    {
        std::vector<std::unique_ptr<TnvQueueManager>> callers;
        for (const Road &road : roads) {
            SCOPED_TRACE(road.name);
            callers.push_back(runner(60000, 3600000));
            TnvQueueManager &m = *callers.back();
            ASSERT_TRUE(road.enter(m)) << S(m.Message.Get());
            EXPECT_TRUE(m.ClaimHeld(road.id));
            EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = :ID AND OWNER = :O "
                            "AND TOKEN IS NOT NULL",
                            {{"ID", db::Value(road.id)}, {"O", db::Value(m.ClaimOwner())}}),
                      1);
        }
    } // the callers are gone: their claims are no longer renewed
    // Their leases run out (moved an hour back, while the callers' runner rows stay as they
    // are: runners that lived on, so nothing counts).
    conn_->execute(
        "UPDATE nv_queue_claims SET EXPIRES = EXPIRES - 3600000 WHERE TOKEN IS NOT NULL");
    auto sweeper = runner();
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            sweeper->SweepExpiredClaims();
            for (const Road &road : roads)
                if (value("STATE", road.id) != "IDLE")
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    for (const Road &road : roads) {
        EXPECT_EQ(value("STATE", road.id), "IDLE") << road.name;
        EXPECT_EQ(value("RETRIES", road.id), "1") << road.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0"), 0);
}

// The process keeps a claim when the manager that took it goes: another manager of the process
// writes under it while its lease lasts and is refused once it has run out, also before any
// sweep; a runner of another process takes the expired claim back before it writes. A
// connection string with a trailing ";" is the same database. C0's lease (a minute) lasts
// through the test, C1's (400 ms) is waited out: no write depends on how fast a loaded machine
// gets to it.
TEST_P(QueueClaims, AProcessKeepsItsClaimsBeyondTheManagerThatTookThem) {
    put(2);
    TnvQueueSettings s = settings();
    s.ClaimRenewMs = 3600000; // not renewed: the lease runs out
    s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
    TnvQueueSettings same = s;
    same.ConnectionString += u";";
    auto quiet = [](TnvQueueManager &m) {
        m.ConsoleTools->WriteDocLogDatabase = false;
        m.ConsoleTools->LogToFile = false;
    };
    for (const auto &[id, leaseMs] : {std::pair<const char *, int64_t>{"C0", 60000}, {"C1", 400}}) {
        s.ClaimLeaseMs = leaseMs;
        TnvQueueManager taker(s);
        quiet(taker);
        ASSERT_EQ(claim(taker, 1), std::vector<std::string>{id});
    }
    TnvQueueManager other(same);
    quiet(other);
    EXPECT_TRUE(other.ClaimHeld("C0"));
    EXPECT_TRUE(other.SetScriptBuffer("C0", u"in time")) << S(other.Message.Get());
    EXPECT_EQ(value("SCRIPTBUFFER", "C0"), "in time");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return !other.ClaimHeld("C1"); },
                                          std::chrono::seconds(30)));
    EXPECT_FALSE(other.SetScriptBuffer("C1", u"late"));
    EXPECT_NE(S(other.Message.Get()).find("claim of document C1 lost"), std::string::npos)
        << S(other.Message.Get());
    EXPECT_FALSE(other.ClaimQueueRecord("C1", nvQS_Processing, nvQS_Export));
    EXPECT_EQ(value("STATE", "C1"), "PROCESSING");
    EXPECT_EQ(value("SCRIPTBUFFER", "C1"), "");
    // Another process does not write over the expired claim: it takes it back first.
    auto foreign = runner();
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            return count("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = 'C1' AND EXPIRES < " +
                         db::clock_ms_expression(conn_->database_type())) == 1;
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(foreign->ClaimQueueRecord("C1", nvQS_Processing, nvQS_Export));
    EXPECT_EQ(value("STATE", "C1"), "IDLE");
    EXPECT_EQ(value("RETRIES", "C1"), "1");
    // The claim that still holds is the process's alone.
    EXPECT_TRUE(other.ClaimHeld("C0"));
    EXPECT_EQ(value("STATE", "C0"), "PROCESSING");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueClaims,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
