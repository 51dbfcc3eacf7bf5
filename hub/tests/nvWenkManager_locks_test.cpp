// Tack locks (the slots of one manager and the shared lock rows) and stack ids, on SQLite and
// MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"
#include "nvDbTestRelay.h"
#include "platform/tests/test_util.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>

using namespace nv;
using namespace hubtest;

namespace {

class HubLocks : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        log_.LogToFile = false;
        m_ = Manager();
        m_->ConsoleTools = &log_;
        m_->TickSource = [this] { return tick_; };
    }
    void TearDown() override {
        m_.reset();
        HubTest::TearDown();
    }
    static TIdType Id(const std::string &s) { return TIdType(s); }
    size_t Lines(const std::u16string &text) {
        const auto lines = log_.GetIntLog();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const String &l) {
            return l.find(text) != String::npos;
        }));
    }
    int64_t LockRows(const std::string &where = "1=1") {
        return Count("SELECT COUNT(*) FROM nv_wenk_tacklocks WHERE " + where);
    }
    // Waits until the database clock has passed every heartbeat stored by more than Ms.
    void WaitForDbClock(int64_t Ms) {
        const std::string now = GetParam() == Backend::SQLite
                                    ? "CAST((julianday('now') - 2440587.5) * 86400000.0 AS "
                                      "INTEGER)"
                                    : "CAST(UNIX_TIMESTAMP(NOW(3)) * 1000 AS SIGNED)";
        ASSERT_TRUE(nv::platform::test::WaitUntil(
            [&] {
                return Count("SELECT COUNT(*) FROM nv_wenk_tacklocks WHERE HEARTBEAT >= " + now +
                                 " - :MS",
                             {{"MS", Ms}}) == 0;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(1)));
    }

    TnvConsoleTools log_;
    std::unique_ptr<TnvWenkManager> m_;
    uint32_t tick_ = 1000;
};

TEST_P(HubLocks, SlotsGrowFreeAndRefuseASecondLock) {
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T" + std::to_string(i)), Id("S")));
    EXPECT_EQ(m_->TackLocks().size(), 100u);
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T100"), Id("S2")));
    auto slots = m_->TackLocks();
    ASSERT_EQ(slots.size(), 200u);
    EXPECT_EQ(slots[100].TackId.Str(), "T100");
    EXPECT_FALSE(slots[101].Active);
    EXPECT_EQ(LockRows(), 101);
    // A second lock of a tack fails, from the same session or another.
    EXPECT_FALSE(m_->LockTack(Id("Q"), Id("T5"), Id("S")));
    EXPECT_FALSE(m_->LockTack(Id("Q"), Id("T5"), Id("OTHER")));
    // Freeing a lock frees its slot for the next one.
    m_->UnlockTack(Id("T5"));
    EXPECT_EQ(LockRows("TACKID = 'T5'"), 0);
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T-new"), Id("S3")));
    EXPECT_EQ(m_->TackLocks()[5].TackId.Str(), "T-new");
}

TEST_P(HubLocks, SessionsRefreshAndReleaseAllTheirLocks) {
    ASSERT_TRUE(m_->LockTack(Id("Q1"), Id("A"), Id("S")));
    ASSERT_TRUE(m_->LockTack(Id("Q2"), Id("B"), Id("S")));
    ASSERT_TRUE(m_->LockTack(Id("Q2"), Id("C"), Id("OTHER")));
    const int64_t before = Count("SELECT MAX(HEARTBEAT) FROM nv_wenk_tacklocks");
    tick_ = 5000;
    WaitForDbClock(0);
    m_->UpdateTackLock(Id("S"));
    auto slots = m_->TackLocks();
    EXPECT_EQ(slots[0].HeartBeat, 5000u);
    EXPECT_EQ(slots[1].HeartBeat, 5000u);
    EXPECT_EQ(slots[2].HeartBeat, 1000u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks WHERE HEARTBEAT > :B", {{"B", before}}),
              2);
    m_->UnlockSessionTacks(Id("S"));
    slots = m_->TackLocks();
    EXPECT_FALSE(slots[0].Active);
    EXPECT_FALSE(slots[1].Active);
    EXPECT_TRUE(slots[2].Active);
    EXPECT_EQ(LockRows(), 1);
}

TEST_P(HubLocks, HeartbeatAgesCountAcrossTheTickWrap) {
    m_->TackLockTimeoutMs = 1200000;
    tick_ = 1000;
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("EXACT"), Id("S1")));
    tick_ = 999;
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("OVER"), Id("S2")));
    tick_ = 0xFFFFFF9Cu; // 100 ms before the tick count wraps
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("WRAPPED"), Id("S3")));
    // After the wrap the true ages are small: nothing is stale.
    tick_ = 100;
    m_->CheckTackLocks();
    EXPECT_EQ(Lines(u" released (sessionid "), 0u);
    // Exactly the time is not stale; one millisecond more is, across the wrap too.
    tick_ = 1000 + 1200000;
    m_->CheckTackLocks();
    // A released lock stays as a lost one: its session is refused until it locks again.
    auto slots = m_->TackLocks();
    EXPECT_FALSE(slots[0].Lost);
    EXPECT_TRUE(slots[1].Lost);
    EXPECT_TRUE(slots[2].Lost);
    EXPECT_FALSE(m_->UpdateTackLock(Id("S2")));
    tick_ = 1000 + 1200001;
    m_->CheckTackLocks();
    EXPECT_TRUE(m_->TackLocks()[0].Lost);
    EXPECT_EQ(Lines(u"tack lock of EXACT released (sessionid S1)"), 1u);
    EXPECT_EQ(Lines(u"tack lock of OVER released (sessionid S2)"), 1u);
    EXPECT_EQ(Lines(u"tack lock of WRAPPED released (sessionid S3)"), 1u);
    EXPECT_EQ(Lines(u" released (sessionid "), 3u);
    EXPECT_EQ(LockRows(), 0);
}

TEST_P(HubLocks, ManagersShareTheLockRows) {
    auto other = Manager();
    other->ConsoleTools = &log_;
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T1"), Id("S")));
    EXPECT_FALSE(other->LockTack(Id("Q"), Id("T1"), Id("S")));
    EXPECT_TRUE(other->TackLocks()[0].TackId.Str().empty()) << "a refused lock takes no slot";
    ASSERT_TRUE(other->LockTack(Id("Q"), Id("T2"), Id("S")));
    // Unlock by the manager without the lock does not touch the other's row.
    other->UnlockTack(Id("T1"));
    EXPECT_EQ(LockRows("TACKID = 'T1'"), 1);
    // Locks vanish with their manager.
    m_.reset();
    EXPECT_EQ(LockRows("TACKID = 'T1'"), 0);
    EXPECT_TRUE(other->LockTack(Id("Q"), Id("T1"), Id("S")));
}

TEST_P(HubLocks, StaleRowsAreTakenOverOrFreed) {
    auto other = Manager();
    other->ConsoleTools = &log_;
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T1"), Id("DEAD")));
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T2"), Id("DEAD2")));
    // A younger row keeps the tack; one older than the time (a killed runner's, made so by
    // moving its heartbeat back) is taken over. The rows age by statement, not by waiting,
    // so a slow machine cannot make a fresh row stale.
    other->TackLockTimeoutMs = 60000;
    const auto age = [&](const char *tack) {
        conn_->execute(std::string("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT - 120000 "
                                   "WHERE TACKID = '") +
                       tack + "'");
    };
    EXPECT_FALSE(other->LockTack(Id("Q"), Id("T1"), Id("S")));
    age("T1");
    ASSERT_TRUE(other->LockTack(Id("Q"), Id("T1"), Id("S")));
    EXPECT_EQ(Lines(u"tack lock of T1 released (sessionid DEAD)"), 1u);
    EXPECT_EQ(Text("SELECT OWNER FROM nv_wenk_tacklocks WHERE TACKID = 'T1'"),
              other->OwnerId().Str());
    // CheckTackLocks deletes every stale row, of any manager.
    age("T2");
    other->CheckTackLocks();
    EXPECT_EQ(LockRows("TACKID = 'T2'"), 0);
    EXPECT_EQ(Lines(u"tack lock of T2 released (sessionid DEAD2)"), 1u);
    EXPECT_EQ(LockRows("TACKID = 'T1'"), 1) << "its own fresh row stays";
}

// The holder lived on while its heartbeats could not reach the database for longer than the
// timeout (made so by moving its heartbeat back), and a contender took the tack over. Once the
// holder learns so, by its heartbeat or by a refused write, the lock stays lost: every later
// write to the tack is refused and every heartbeat fails, until the tack is unlocked or locked
// again; its other lock goes on, and the contender's tack stays as the contender left it.
TEST_P(HubLocks, ALostTackLockStaysLostUntilUnlockedOrLockedAgain) {
    struct Case {
        const char *Name;
        bool WriteFirst;  // learnt by a write, else by the heartbeat
        bool OwnCheck;    // the holder's own check removed its stale row first
        bool UnlockFirst; // unlocked before locking again, else locked again at once
    };
    for (const Case &k :
         {Case{"heartbeat first", false, false, true}, Case{"write first", true, false, false},
          Case{"row removed by its own check", true, true, true}}) {
        SCOPED_TRACE(k.Name);
        conn_->execute("DELETE FROM nv_wenk_tacks");
        conn_->execute("DELETE FROM nv_wenk_tacklocks");
        conn_->execute("INSERT INTO nv_wenk_tacks (ID, QUEUEID, STATE) VALUES ('T1', 'Q', 'IDLE'), "
                       "('T2', 'Q', 'IDLE')");
        auto holder = Manager();
        holder->ConsoleTools = &log_;
        holder->TackLockTimeoutMs = 60000;
        auto other = Manager();
        other->TackLockTimeoutMs = 60000;
        const size_t lostLines = Lines(u"tack lock of T1 lost (sessionid S)");
        ASSERT_TRUE(holder->LockTack(Id("Q"), Id("T1"), Id("S")));
        ASSERT_TRUE(holder->LockTack(Id("Q"), Id("T2"), Id("S")));
        ASSERT_TRUE(holder->SetQueueRecordState(Id("T1"), nvQS_OnHold));
        conn_->execute("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT - 120000 WHERE "
                       "TACKID = 'T1'");
        if (k.OwnCheck)
            holder->CheckTackLocks();
        ASSERT_TRUE(other->LockTack(Id("Q"), Id("T1"), Id("S2")));
        ASSERT_TRUE(other->SetQueueRecordState(Id("T1"), nvQS_Error));

        // Refused (false or raised) with the lost lock as the reason.
        const auto refused = [&](const std::function<bool()> &call) {
            holder->Message.clear();
            bool ok = true;
            try {
                ok = call();
            } catch (const std::exception &) {
                ok = false;
            }
            EXPECT_FALSE(ok);
            EXPECT_NE(S(holder->Message.Get()).find("tack lock lost"), std::string::npos)
                << S(holder->Message.Get());
        };
        const auto setState = [&] { return holder->SetQueueRecordState(Id("T1"), nvQS_Idle); };
        const auto remove = [&] { return holder->DeleteQueueRecord(Id("T1"), u"alice"); };
        const auto heartbeat = [&] { return holder->UpdateTackLock(Id("S")); };
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (k.WriteFirst || round > 0) {
                refused(setState);
                refused(remove);
            }
            refused(heartbeat);
            EXPECT_TRUE(holder->SetQueueRecordState(Id("T2"), nvQS_OnHold))
                << S(holder->Message.Get());
        }
        EXPECT_FALSE(holder->LockTack(Id("Q"), Id("T1"), Id("S"))) << "the contender holds it";
        refused(setState);
        refused(heartbeat);
        EXPECT_EQ(Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = 'T1'"), "ERROR");
        EXPECT_EQ(Text("SELECT OWNER FROM nv_wenk_tacklocks WHERE TACKID = 'T1'"),
                  other->OwnerId().Str());
        EXPECT_TRUE(other->UpdateTackLock(Id("S2")));
        EXPECT_EQ(Lines(u"tack lock of T1 lost (sessionid S)"), lostLines + 1) << "logged once";

        // The contender is done; the holder's session takes the tack again.
        other->UnlockTack(Id("T1"));
        if (k.UnlockFirst) {
            holder->UnlockTack(Id("T1"));
            EXPECT_TRUE(holder->UpdateTackLock(Id("S")));
        }
        ASSERT_TRUE(holder->LockTack(Id("Q"), Id("T1"), Id("S")));
        EXPECT_TRUE(holder->UpdateTackLock(Id("S"))) << S(holder->Message.Get());
        EXPECT_TRUE(holder->SetQueueRecordState(Id("T1"), nvQS_Idle)) << S(holder->Message.Get());
        EXPECT_EQ(Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = 'T1'"), "IDLE");
        const auto slots = holder->TackLocks();
        EXPECT_EQ(std::count_if(slots.begin(), slots.end(),
                                [](const TnvTackLock &l) { return l.Active && !l.Lost; }),
                  2);
        EXPECT_EQ(LockRows("TACKID = 'T1' AND SESSIONID = 'S'"), 1);
    }
}

// Blob writes touching a locked tack (moving a blob in or out, deleting it, storing blobs for
// it): with the lock live they go through; once a contender took the lock over, the holder's
// writes are refused, the first and the next, and change no row and no file.
TEST_P(HubLocks, BlobWritesOfAHolderWhoseLockWasTakenOverAreRefused) {
    ActiveQueue(u"/Shared", "QS");
    auto holder = Manager();
    holder->ConsoleTools = &log_;
    auto other = Manager();
    other->TackLockTimeoutMs = 60000;
    const auto reset = [&] {
        conn_->execute("DELETE FROM nv_wenk_blobs");
        std::filesystem::remove_all(BlobFolder("QS"));
        std::filesystem::create_directories(BlobFolder("QS"));
        for (const auto &[id, tack, sort] : {std::tuple{"B1", "T1", 1}, std::tuple{"B2", "", 2}}) {
            conn_->execute(
                "INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STATE,"
                "CREATIONDATE,EXTENSION,BLOBLINK) VALUES (:ID,:SO,:T,'QS','IDLE','0',"
                "'.txt',:L)",
                {{"ID", id}, {"SO", sort}, {"T", tack}, {"L", std::string(id) + ".txt"}});
            WriteFile(BlobFolder("QS") + id + ".txt", id);
        }
    };
    // The rows and files of the queue.
    const auto snapshot = [&] {
        std::string r;
        for (db::DataSet ds = conn_->query("SELECT ID,SORTID,TACKID,STATE FROM nv_wenk_blobs "
                                           "ORDER BY ID");
             !ds.eof(); ds.next())
            r += ds.text("ID") + "," + ds.text("SORTID") + "," + ds.text("TACKID") + "," +
                 ds.text("STATE") + ";";
        for (const std::string &f : Files(BlobFolder("QS")))
            r += f + ";";
        return r;
    };
    const auto store = [](TnvWenkManager &m, const char *Blob, const char *Tack, bool Update) {
        TnvBlobs l(1);
        l[0].BlobRefId = Blob;
        l[0].BlobData = "new";
        l[0].BlobSize = 3;
        l[0].Extension = u".txt";
        m.CreateBlobRecord(l, u"/Shared", u"alice", Id(Tack), nvTM_Copy, nvQS_Idle, Update, u"");
    };
    const std::vector<std::pair<const char *, std::function<void(TnvWenkManager &)>>> writes = {
        {"moved out", [](TnvWenkManager &m) { m.ChangeBlob(Id("B1"), 5, Id(""), nvQS_Idle); }},
        {"moved in", [](TnvWenkManager &m) { m.ChangeBlob(Id("B2"), 5, Id("T1"), nvQS_Idle); }},
        {"list",
         [](TnvWenkManager &m) {
             m.ChangeBlobsXML("<b><B SId=\"3\">B2</B><B TId=\"T9\" SId=\"1\">B1</B></b>");
         }},
        {"deleted", [](TnvWenkManager &m) { m.DeleteBlob(Id("B1")); }},
        {"stored", [&](TnvWenkManager &m) { store(m, "N1", "T1", false); }},
        {"updated", [&](TnvWenkManager &m) { store(m, "B1", "", true); }},
    };
    for (const auto &[name, write] : writes) {
        SCOPED_TRACE(name);
        reset();
        const std::string before = snapshot();
        ASSERT_TRUE(holder->LockTack(Id("Q"), Id("T1"), Id("S")));
        EXPECT_NO_THROW(write(*holder)) << S(holder->Message.Get());
        EXPECT_NE(snapshot(), before);
        reset();
        conn_->execute("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT - 120000");
        ASSERT_TRUE(other->LockTack(Id("Q"), Id("T1"), Id("S2")));
        const auto refused = [&, &write = write] {
            std::string error = "<no error>";
            try {
                write(*holder);
            } catch (const std::exception &) {
                error = S(holder->Message.Get());
            }
            EXPECT_NE(error.find("tack lock lost"), std::string::npos) << error;
            EXPECT_EQ(snapshot(), before);
        };
        refused();
        EXPECT_TRUE(holder->TackLocks()[0].Lost);
        // It stays refused.
        refused();
        other->UnlockTack(Id("T1"));
    }
    EXPECT_EQ(Lines(u"tack lock of T1 lost (sessionid S)"), writes.size());
}

TEST_P(HubLocks, LeasesAreHeldByOneManagerUntilFreedOrExpired) {
    auto other = Manager();
    ASSERT_TRUE(m_->TakeLease("export Q1", 60000));
    EXPECT_TRUE(m_->TakeLease("export Q1", 60000)) << "renewal by the holder";
    EXPECT_FALSE(other->TakeLease("export Q1", 60000));
    EXPECT_TRUE(other->TakeLease("export Q2", 60000)) << "leases are per name";
    // Freeing by a manager that does not hold it changes nothing.
    other->ReleaseLease("export Q1");
    EXPECT_FALSE(other->TakeLease("export Q1", 60000));
    // An expired lease (a killed runner's, aged by statement) goes to the next taker, and the
    // former holder can no longer renew it.
    conn_->execute("UPDATE nv_wenk_leases SET EXPIRES = EXPIRES - 120000 WHERE NAME = 'export Q1'");
    EXPECT_TRUE(other->TakeLease("export Q1", 60000));
    EXPECT_FALSE(m_->TakeLease("export Q1", 60000));
    other->ReleaseLease("export Q1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases WHERE NAME = 'export Q1'"), 0);
    EXPECT_TRUE(m_->TakeLease("export Q1", 60000));
}

TEST_P(HubLocks, ADatabaseErrorRefusesTheLockWithAWarning) {
    // A program's run log has the warning as well, once.
    TnvConsoleTools run;
    run.LogToFile = false;
    TnvConsoleTools::RunLogScope scope(&run);
    conn_->execute("DROP TABLE nv_wenk_tacklocks");
    EXPECT_FALSE(m_->LockTack(Id("Q"), Id("T1"), Id("S")));
    EXPECT_FALSE(m_->TackLocks()[0].Active);
    EXPECT_EQ(Lines(u"tack lock of T1 not taken ("), 1u);
    const auto lines = run.GetIntLog();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const String &l) {
                                return l.find(u"warning...: tack lock of T1 not taken (") !=
                                       String::npos;
                            }),
              1);
}

TEST_P(HubLocks, StackIdsFollowTheTemplateAndTheStoredCounter) {
    const String basics = u"/norvik/Software/norvik wenk daemon/Basics";
    EXPECT_EQ(m_->GetStackId(), u"nv-000001");
    EXPECT_EQ(m_->GetStackId(), u"nv-000002");
    // Another manager continues after the stored value, even while this one runs.
    auto other = Manager();
    EXPECT_EQ(other->GetStackId(), u"nv-000003");
    EXPECT_EQ(m_->GetStackId(), u"nv-000004");
    EXPECT_EQ(Text("SELECT KEYVALUE FROM nv_configuration WHERE KEYNAME = 'StackIdCounter'"), "4");
    // The placeholder twice; a number longer than the length is not cut.
    ASSERT_TRUE(
        tree_->SetConfigValue(basics, u"StackIdTemplate", Variant(String(u"%stacknum-%stacknum"))));
    ASSERT_TRUE(tree_->SetConfigValue(basics, u"StackIdNumLength", Variant(2)));
    ASSERT_TRUE(tree_->SetConfigValue(basics, u"StackIdCounter", Variant(123)));
    auto third = Manager();
    EXPECT_EQ(third->GetStackId(), u"124-124");
}

INSTANTIATE_TEST_SUITE_P(Backends, HubLocks, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

// A contender that reaches the server through a network path that is cut for 1.5 s (every
// connection ended, every connect refused): it takes over the lock of a holder gone for longer
// than the timeout as soon as the server answers again, not a login timeout (10 s) later: its
// first attempt once the path is back takes the lock.
class HubLockCut : public HubLocks {};

TEST_P(HubLockCut, AContenderTakesOverAsSoonAsTheServerAnswersAgain) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(m_->LockTack(Id("Q"), Id("T"), Id("HOLDER")));
    conn_->execute("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT - 120000");
    db::test::TcpRelay relay(db::test::MariaDbServer::shared().port());
    const std::string through = relay.through(cs_);
    db::DataLink::write(dir_ + "/sys/cfg/nvsyscfg.udl", through);
    auto contender = Manager();
    contender->ConsoleTools = &log_;
    contender->TackLockTimeoutMs = 60000;
    // Its pool holds a connection through the relay.
    ASSERT_TRUE(contender->LockTack(Id("Q"), Id("OTHER"), Id("C")));
    const nv::platform::test::HeldUpMeter meter;
    relay.cut(std::chrono::milliseconds(1500));
    int refused = 0;
    bool taken = false;
    while (!taken && relay.cutting()) {
        taken = contender->LockTack(Id("Q"), Id("T"), Id("C"));
        refused += !taken;
    }
    const Clock::time_point back = Clock::now();
    EXPECT_GE(refused, 1);
    if (!taken) {
        // The cut's refusals are remembered as answers: the next connect waits a moment at
        // most (a caller that loops does not spin), never the login timeout of a server that
        // did not answer.
        // A refusal that took a second because this process was held up meanwhile is one of
        // a server that did not answer, rightly: then the test waits that out.
        const std::string remembered = db::pending_connect_failure(through);
        if (meter.held_up() > std::chrono::milliseconds(0) &&
            remembered.find("did not answer") != std::string::npos) {
            db::forget_connect_failure(through);
        } else {
            EXPECT_EQ(remembered.find("did not answer"), std::string::npos) << remembered;
        }
        EXPECT_TRUE(contender->LockTack(Id("Q"), Id("T"), Id("C")));
    }
    // What the takeover came to on this machine, for the record; no check rests on it.
    RecordProperty(
        "takeover_after_cut_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count()));
    EXPECT_EQ(Text("SELECT SESSIONID FROM nv_wenk_tacklocks WHERE TACKID = 'T'"), "C");
    EXPECT_EQ(Lines(u"tack lock of T released (sessionid HOLDER)"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Server, HubLockCut, ::testing::Values(Backend::MariaDB), BackendName);

} // namespace
