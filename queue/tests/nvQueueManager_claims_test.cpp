// Claims as leases: the claim row and its end, the sweep of expired claims with its limit,
// fenced writes of a runner whose claim is gone, renewal, and the manual resets, on SQLite and
// MariaDB.
#include "nvQueueManager_testing.h"

#include "platform/tests/test_util.h"

using namespace nv;
using namespace queuetest;

namespace {

class QueueClaims : public QueueTest {
protected:
    // Waiting documents C0 .. Cn-1 of one empty row each.
    void put(int n) {
        db::Transaction tx(*conn_);
        db::Query q(*conn_, "INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,"
                            "CREATIONDATE,SCRIPTBUFFER,BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,"
                            "'0000A000h00000000h','',0)");
        for (int i = 0; i < n; ++i) {
            q.bind("ID", db::Value("C" + std::to_string(i)));
            q.execute();
        }
        tx.commit();
    }
    std::unique_ptr<TnvQueueManager> runner(int64_t leaseMs = 60000, int64_t renewMs = 0,
                                            int32_t limit = 3) {
        TnvQueueSettings s = settings();
        s.ClaimLeaseMs = leaseMs;
        s.ClaimRenewMs = renewMs;
        s.ClaimExpiryLimit = limit;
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
    // Lets the claims of a document run out (aged by an hour, not waited for).
    void expire(const std::string &id) {
        conn_->execute("UPDATE nv_queue_claims SET EXPIRES = EXPIRES - 3600000 WHERE ID = :ID",
                       {{"ID", db::Value(id)}});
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

TEST_P(QueueClaims, ADocumentWhoseClaimsExpireTooOftenIsSetAside) {
    put(1);
    auto a = runner(60000, 0, 2);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C0"}) << round;
        expire("C0");
        ASSERT_EQ(a->SweepExpiredClaims(), 1);
    }
    EXPECT_EQ(value("STATE", "C0"), "ERROR");
    EXPECT_EQ(value("RETRIES", "C0"), "3");
    EXPECT_NE(value("MESSAGES", "C0").find("claims of document C0 expired 3 times"),
              std::string::npos);
    EXPECT_TRUE(claim(*a, 1).empty());
}

TEST_P(QueueClaims, RowsOfEndedClaimsGoWithTheNextBatchAndKeepTheirCount) {
    put(4);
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
    ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C0"});
    expire("C0");
    ASSERT_EQ(b->SweepExpiredClaims(), 1);
    ASSERT_EQ(claim(*a, 2), (std::vector<std::string>{"C0", "C1"}));
    for (const char *id : {"C0", "C1"})
        ASSERT_TRUE(a->ClaimQueueRecord(id, nvQS_Processing, nvQS_Export)) << id;
    // The finishes ended the claims; the next batch removes their rows, but for the count of
    // C0's expired claim.
    ASSERT_EQ(claim(*a, 1), std::vector<std::string>{"C2"});
    EXPECT_EQ(rows(), "C0:-:1 C2:owned:0 ");
    // The row of a runner that stopped before removing it goes once it has run out; its
    // document stays where it is.
    conn_->execute("INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES "
                   "('C1', 'gone', 'gone#1', 0, 0)");
    ASSERT_EQ(claim(*b, 1), std::vector<std::string>{"C3"});
    EXPECT_EQ(rows(), "C0:-:1 C2:owned:0 C3:owned:0 ");
    EXPECT_EQ(value("STATE", "C1"), "EXPORT");
    EXPECT_EQ(value("RETRIES", "C1"), "0");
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

INSTANTIATE_TEST_SUITE_P(Backends, QueueClaims,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
