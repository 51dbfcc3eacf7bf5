// Claims through faults of the network path to the server (MariaDB behind a TCP relay): a finish
// whose connection a cut broke goes through once the path is back; a cut of every connection
// longer than the lease makes the runner give its claim up, and another runner finishes the
// document, nothing counted; a claim's check on a server that stopped answering does not hang.
#include "nvQueueManager_testing.h"

#include "nvDbTestRelay.h"
#include "platform/tests/test_util.h"
#include "queue/nvQueueManager_claimregistry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace nv;
using namespace queuetest;

namespace {

class QueueClaimFaults : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure())
            return;
        relay_ = std::make_unique<db::test::TcpRelay>(db::test::MariaDbServer::shared().port());
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                       "BLOBSIZE) VALUES ('F0',0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)");
    }
    void TearDown() override {
        relay_.reset();
        QueueTest::TearDown();
    }
    // A login timeout of at least AtLeastS within which this machine, as loaded as it is when
    // the test begins, moves a slow link's bytes through the relay's process and the server:
    // twice ten of its logins and a second, where that is longer.
    int machine_login(int AtLeastS) {
        db::test::Allowance allow;
        allow.measure(cs_);
        return std::max(AtLeastS,
                        static_cast<int>(std::ceil(
                            1 + 2 * std::chrono::duration<double>(allow.logins()).count())));
    }
    // A runner of a process of its own, through the relay or straight to the server (renewing
    // every RenewMs, 0: a third of the lease), logging in with LoginS (the program's default
    // unless a test's subject is a short one) as the user of Cs (the test's when empty). A
    // runner whose first connect the loaded machine did not answer in time starts again: its
    // start is not what the tests look at.
    std::unique_ptr<TnvQueueManager> runner(bool Relayed, int64_t LeaseMs, int64_t RenewMs = 0,
                                            int LoginS = 10, const std::string &Cs = {}) {
        TnvQueueSettings s = settings();
        const std::string cs = Cs.empty() ? cs_ : Cs;
        s.ConnectionString = Utf8ToString(Relayed ? relay_->through(cs) : cs);
        s.ClaimLeaseMs = LeaseMs;
        s.ClaimRenewMs = RenewMs;
        s.LoginTimeoutS = LoginS;
        s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
        std::unique_ptr<TnvQueueManager> m;
        std::string failed;
        platform::test::WaitUntil(
            [&] {
                try {
                    m = std::make_unique<TnvQueueManager>(s);
                    return true;
                } catch (const Exception &e) {
                    failed = S(e.Message());
                    db::forget_connect_failure(S(s.ConnectionString));
                    return false;
                }
            },
            std::chrono::seconds(120));
        if (!m)
            throw std::runtime_error("no runner: " + failed);
        QuietConsole(*m);
        return m;
    }
    // Waits until F0 is finished, by B when it can take the document; false when it was not
    // within a hang guard.
    bool finished_by(TnvQueueManager &B) {
        return platform::test::WaitUntil(
            [&] {
                if (take(B))
                    B.ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export);
                return cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'") == "EXPORT";
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
    }
    bool take(TnvQueueManager &m) {
        TDocumentQueueRecords batch;
        return m.ClaimQueueRecords(batch, 1, TnvQueueTasks{}) && batch.size() == 1;
    }
    // A user of its own with at most Connections sessions at once; none, the failure added,
    // when it cannot be made.
    std::unique_ptr<db::test::LimitedUser> limited_user(int Connections) {
        try {
            return std::make_unique<db::test::LimitedUser>(cs_, Connections);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            return nullptr;
        }
    }
    // Waits until F0's row is held locked by another session (a claim under way); false when
    // it was not within a hang guard.
    bool f0_locked() {
        db::Connection probe(cs_);
        probe.open();
        return platform::test::WaitUntil(
            [&] {
                try {
                    probe.query("SELECT ID FROM nv_queue WHERE ID = 'F0' AND SUBID = 0 FOR "
                                "UPDATE NOWAIT");
                    return false;
                } catch (const db::DbError &) {
                    return true;
                }
            },
            std::chrono::seconds(60));
    }
    std::string cell(const std::string &sql) {
        return conn_->query(sql).value(size_t{0}).as_text();
    }
    // The runner's log, for a failure's message.
    static std::string said(TnvQueueManager &m) {
        std::string r = "\nthe runner's log:";
        for (const String &l : m.ConsoleTools->GetIntLog())
            r += "\n  " + S(l);
        return r;
    }
    static size_t lines(TnvQueueManager &m, const std::u16string &text) {
        size_t n = 0;
        for (const String &l : m.ConsoleTools->GetIntLog())
            n += l.find(text) != String::npos;
        return n;
    }

    std::unique_ptr<db::test::TcpRelay> relay_;
};

TEST_P(QueueClaimFaults, AFinishWhoseConnectionWasCutGoesThroughOnceThePathIsBack) {
    // Renewals fail while the path is cut; the lease (a minute) outlasts the cut however slowly
    // a loaded machine gets through it.
    auto a = runner(true, 60000, 200);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    const uint64_t before = relay_->accepted();
    relay_->cut(std::chrono::milliseconds(1500));
    EXPECT_TRUE(a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export)) << S(a->Message.Get());
    EXPECT_GT(relay_->accepted(), before); // on a fresh connection
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'"), "EXPORT");
    EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'F0'"), "0");
    EXPECT_EQ(lines(*a, u"given up"), 0u);
    EXPECT_EQ(a->SweepExpiredClaims(), 0);
    EXPECT_EQ(cell("SELECT COUNT(*) FROM nv_queue_claims"), "0");
}

TEST_P(QueueClaimFaults, ARunnerCutOffLongerThanTheLeaseGivesItsClaimUp) {
    // Both runners reach the server through the relay, whose cut ends every connection.
    auto a = runner(true, 1500), b = runner(true, 1500);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    relay_->cut(std::chrono::milliseconds(2500));
    EXPECT_FALSE(a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export));
    EXPECT_FALSE(a->Message.Get().empty());
    // Given up while the finish is repeated, or, when a loaded machine comes to the finish only
    // after the lease ran out, refused by the runner itself: never written, said once.
    EXPECT_EQ(lines(*a, u"claim of document F0 given up (") +
                  lines(*a, u"claim of document F0 lost (its lease ran out): write refused"),
              1u);
    EXPECT_FALSE(a->ClaimHeld("F0"));
    // Back on its path, the runner returns the document (or its claim runs out and is taken
    // back): another runner finishes it, and the runner that gave it up does not write.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return take(*b); }, std::chrono::seconds(60)));
    EXPECT_FALSE(a->SetScriptBuffer("F0", u"late"));
    EXPECT_TRUE(b->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export)) << S(b->Message.Get());
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'"), "EXPORT");
    EXPECT_EQ(cell("SELECT SCRIPTBUFFER FROM nv_queue WHERE ID = 'F0'"), "");
    EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'F0'"), "1");
    // Nothing counted toward the limit: the runner lived.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0"), "0");
}

// A finish that went through on the server while its answer was lost: the server's answers to
// the runner held from the finish on (the state it writes is the first "EXPORT" the runner
// sends), and its new connections too, so the server answers nothing the runner can see. The
// runner gives its claim up within the login timeout without knowing whether the finish went
// through, and says so; once the server answers again it finds the finish in the row, says
// that it went through, and returns nothing.
TEST_P(QueueClaimFaults, AFinishWhoseAnswerWasLostIsFoundToHaveGoneThrough) {
    // A lease far past the bound: the silence alone gives the claim up.
    auto a = runner(true, 60000, 500, 2);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    relay_->freeze_answers_after("EXPORT");
    relay_->hold_new(true);
    bool finished = true;
    std::thread finish([&] { finished = a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export); });
    EXPECT_TRUE(platform::test::WaitUntil(
        [&] { return cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'") == "EXPORT"; },
        std::chrono::seconds(30)));
    finish.join();
    relay_->hold_new(false);
    relay_->thaw();
    EXPECT_FALSE(finished);
    EXPECT_NE(S(a->Message.Get()).find("not known whether the write went through"),
              std::string::npos)
        << S(a->Message.Get());
    EXPECT_EQ(lines(*a, u"goes back to waiting"), 0u);
    EXPECT_TRUE(platform::test::WaitUntil(
        [&] {
            return lines(*a, u"document F0: the write given up with its claim had gone through "
                             u"before its connection broke; the document is not returned") == 1;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'"), "EXPORT");
    EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'F0'"), "0");
}

// A write that keeps the document claimed, on a connection whose flow the path stopped passing
// (a stale firewall or NAT entry) while new connections pass and the renewal keeps the claim:
// the document is finished within a lease and the login timeout, by its runner (the frozen
// connection cut alone, the write repeated on a fresh one, then the finish) or by another
// runner standing by, should the claim come back.
TEST_P(QueueClaimFaults, AWriteOnAFrozenConnectionHoldsTheDocumentNoLongerThanALease) {
    constexpr int64_t kLease = 3000;
    constexpr int kLogin = 2;
    auto a = runner(true, kLease, 500, kLogin), b = runner(false, kLease, 500);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    // The runner's own connection is the oldest: the renewal's and any other comes after it.
    ASSERT_FALSE(relay_->open_flows().empty());
    relay_->freeze(relay_->open_flows().front());
    using Clock = std::chrono::steady_clock;
    db::test::Allowance allow;
    allow.measure(cs_);
    const Clock::time_point start = Clock::now();
    std::thread work([&] {
        if (a->SetScriptBuffer("F0", u"done"))
            a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export);
    });
    const bool done = finished_by(*b);
    const auto took = Clock::now() - start;
    relay_->thaw();
    work.join();
    EXPECT_TRUE(done) << S(a->Message.Get());
    EXPECT_LT(took,
              std::chrono::milliseconds(kLease) + std::chrono::seconds(kLogin + 2) + allow.time());
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'"), "EXPORT");
    RecordProperty(
        "frozen_finish_done_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// A short cut costs a short wait: four runners (processes of their own, default connection
// settings: a login timeout of 10 s, a second before a rebuilt connection is used) each finish
// the document they hold while every connection is cut for 1.5 s; their renewals fail meanwhile
// (every 200 ms) and the claims hold by their lease (a minute: how slowly a loaded machine gets
// through the cut decides nothing). Every finish is repeated and goes through, none is given up,
// and then nothing stands between a runner and its next document: each of its claims succeeds
// (none fails for want of its connection, a remembered failure or a rebuild) until it has one.
TEST_P(QueueClaimFaults, AShortCutCostsAShortWait) {
    conn_->execute("DELETE FROM nv_queue");
    for (int i = 0; i < 8; ++i)
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                       "BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)",
                       {{"ID", db::Value("G" + std::to_string(i))}});
    std::vector<std::unique_ptr<TnvQueueManager>> runners;
    std::vector<std::string> held;
    for (int i = 0; i < 4; ++i) {
        TnvQueueSettings s = settings();
        s.ConnectionString = Utf8ToString(relay_->through(cs_));
        s.ClaimLeaseMs = 60000;
        s.ClaimRenewMs = 200;
        s.ReconnectDelayMs = TnvQueueSettings().ReconnectDelayMs;
        s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
        runners.push_back(std::make_unique<TnvQueueManager>(s));
        QuietConsole(*runners.back());
        TDocumentQueueRecords batch;
        ASSERT_TRUE(runners.back()->ClaimQueueRecords(batch, 1, TnvQueueTasks{}) &&
                    batch.size() == 1);
        held.push_back(batch[0].Id.Str());
    }
    using Clock = std::chrono::steady_clock;
    relay_->cut(std::chrono::milliseconds(1500));
    std::vector<bool> finished(4), claimed(4);
    std::vector<int> failedClaims(4);
    std::vector<Clock::time_point> claimedAgain(4);
    std::vector<std::thread> work;
    for (int i = 0; i < 4; ++i)
        work.emplace_back([&, i] {
            TnvQueueManager &m = *runners[i];
            finished[i] = m.ClaimQueueRecord(held[i], nvQS_Processing, nvQS_Export);
            // Another runner may be first to a document: a claim that takes none is tried again.
            claimed[i] = platform::test::WaitUntil(
                [&] {
                    TDocumentQueueRecords batch;
                    if (!m.ClaimQueueRecords(batch, 1, TnvQueueTasks{})) {
                        ++failedClaims[i];
                        return false;
                    }
                    return batch.size() == 1;
                },
                std::chrono::seconds(60), std::chrono::milliseconds(20));
            claimedAgain[i] = Clock::now();
        });
    ASSERT_TRUE(platform::test::WaitUntil([&] { return !relay_->cutting(); },
                                          std::chrono::seconds(30), std::chrono::milliseconds(2)));
    const Clock::time_point back = Clock::now();
    for (std::thread &t : work)
        t.join();
    int64_t slowest = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(held[i]);
        slowest = std::max<int64_t>(
            slowest,
            std::chrono::duration_cast<std::chrono::milliseconds>(claimedAgain[i] - back).count());
        EXPECT_TRUE(finished[i]) << S(runners[i]->Message.Get());
        EXPECT_EQ(lines(*runners[i], u"given up ("), 0u);
        EXPECT_TRUE(claimed[i]);
        EXPECT_EQ(failedClaims[i], 0) << S(runners[i]->Message.Get());
        EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = '" + held[i] + "'"), "EXPORT");
        EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = '" + held[i] + "'"), "0");
    }
    // What the wait came to on this machine, for the record; no check rests on it.
    RecordProperty("slowest_claim_after_cut_ms", std::to_string(slowest));
}

// A finish whose answer is lost on the way while the server answers new connections, with a
// lease shorter than the login timeout: the claim runs out by the runner's clock before the
// lost answer is found, and the finish looks at the row before it answers: it went through.
TEST_P(QueueClaimFaults, AFinishWhoseClaimRanOutBeforeItsLostAnswerWasFoundIsFoundInItsRow) {
    auto a = runner(true, 1000, 200, 3);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    relay_->freeze_answers_after("EXPORT");
    EXPECT_TRUE(a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export)) << S(a->Message.Get());
    relay_->thaw();
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'F0'"), "EXPORT");
    EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'F0'"), "0");
}

// A claim whose answer is lost holds its document's row locked on the server until its
// session ends: another runner's claim passes over that document and takes the next one at
// once, rather than waiting for the lock.
TEST_P(QueueClaimFaults, AClaimPassesOverADocumentWhoseClaimAnotherRunnerHasUnderWay) {
    conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                   "BLOBSIZE) VALUES ('F1',0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)");
    // A login timeout past the test: the watch does not end the held claim meanwhile.
    auto a = runner(true, 60000, 0, 120), b = runner(false, 60000);
    // The answer to the first request naming F0 (the claim's state change) is held: its row
    // stays locked.
    relay_->freeze_answers_after("F0");
    bool aTook = false;
    std::thread first([&] { aTook = take(*a); });
    const bool locked = f0_locked();
    TDocumentQueueRecords batch;
    const bool claimed = locked && b->ClaimQueueRecords(batch, 1, TnvQueueTasks{});
    relay_->thaw();
    first.join();
    EXPECT_TRUE(locked) << "the first claim never held its row";
    ASSERT_TRUE(claimed) << S(b->Message.Get());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].Id.Str(), "F1");
    EXPECT_TRUE(aTook) << S(a->Message.Get());
}

// A claim whose answer is lost on the way while the path keeps the server's side open, of a
// runner whose watch cannot end it there (the user's connection limit refuses its side
// connection): the server ends the claim's transaction once it has waited a lease and the
// login timeout, and another runner, which passed over the locked document meanwhile and named
// it once after a lease, takes it.
TEST_P(QueueClaimFaults, AClaimWhoseAnswerIsLostWithholdsItsDocumentNoLongerThanALease) {
    constexpr int64_t kLease = 3000;
    constexpr int kLogin = 4;
    const auto user = limited_user(1);
    ASSERT_TRUE(user);
    db::test::Allowance allow;
    ASSERT_NO_THROW(allow.measure(cs_));
    const db::test::WatchNotices said;
    auto a = runner(true, kLease, 500, kLogin, user->connection_string());
    auto b = runner(false, kLease, 500);
    relay_->freeze_answers_after("F0");
    bool aTook = true;
    std::thread first([&] { aTook = take(*a); });
    const bool locked = f0_locked();
    const auto start = std::chrono::steady_clock::now();
    const bool taken =
        locked && platform::test::WaitUntil([&] { return take(*b); }, std::chrono::seconds(60),
                                            std::chrono::milliseconds(20));
    const auto took = std::chrono::steady_clock::now() - start;
    relay_->thaw();
    first.join();
    ASSERT_TRUE(locked) << "the claim never held its row";
    EXPECT_TRUE(taken) << S(b->Message.Get());
    EXPECT_LT(took,
              std::chrono::milliseconds(kLease) + std::chrono::seconds(kLogin) + allow.time());
    EXPECT_EQ(lines(*b, u"document F0 waits, but another session has held its row locked for "
                        u"longer than a lease"),
              1u);
    EXPECT_FALSE(aTook);
}

// A document whose row another session locked at two reads a while apart, and left free between
// them, is not named as held: only one passed over at every read for a lease is.
TEST_P(QueueClaimFaults, ADocumentPassedOverNowAndThenIsNotNamedAsHeld) {
    constexpr int64_t kLease = 1000;
    auto b = runner(false, kLease, 200);
    db::Connection holder(cs_);
    holder.open();
    const auto passed_over = [&] {
        db::Transaction hold(holder);
        holder.execute("SELECT ID FROM nv_queue WHERE ID = 'F0' AND SUBID = 0 FOR UPDATE");
        return !take(*b);
    };
    ASSERT_TRUE(passed_over()) << S(b->Message.Get());
    const auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            return std::chrono::steady_clock::now() - freed > std::chrono::milliseconds(3 * kLease);
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(passed_over()) << S(b->Message.Get());
    EXPECT_EQ(lines(*b, u"document F0 waits, but another session has held its row locked"), 0u);
}

// A runner whose renewal waits on a server that holds its answers goes at once when its work
// is done: the renewal's wait is broken off (a login timeout far past the test: the watch does
// not end the wait meanwhile), its claims are given up, and nothing is said of the renewal.
TEST_P(QueueClaimFaults, ARunnerWhoseRenewalIsHeldGoesAtOnceWhenItsWorkIsDone) {
    auto a = runner(true, 60000, 200, 120);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    ASSERT_TRUE(a->RenewClaims()); // its connection is open: the next round's answer is held
    relay_->freeze_answers_after("UPDATE nv_queue_claims SET EXPIRES");
    ASSERT_TRUE(
        platform::test::WaitUntil([&] { return relay_->holding() > 0; }, std::chrono::seconds(60)))
        << "the renewal did not run";
    std::atomic<bool> gone{false};
    std::vector<String> log;
    std::thread end([&] {
        log = a->ConsoleTools->GetIntLog();
        a.reset();
        gone = true;
    });
    // A hang guard far past what the end takes: the watch would end the wait only after its
    // login timeout.
    const bool ended =
        platform::test::WaitUntil([&] { return gone.load(); }, std::chrono::seconds(60));
    relay_->thaw();
    end.join();
    EXPECT_TRUE(ended);
    for (const String &l : log)
        EXPECT_EQ(l.find(u"not renewed"), String::npos) << S(l);
}

// A document with a blob of 12 MB stored through a link of 1 MB a second, with a login timeout
// of 2 s (or what this machine needs to move the link's bytes): the statement moves all the
// while, for several login timeouts, and the document is stored.
TEST_P(QueueClaimFaults, ALargeDocumentStoredThroughASlowLinkIsStored) {
    auto a = runner(true, 60000, 0, machine_login(2));
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Import;
    r.Task = nvQT_Export;
    std::string bytes(12 << 20, '\0');
    std::mt19937 random(11);
    for (char &c : bytes)
        c = static_cast<char>(random());
    TnvBlob blob;
    blob.BlobName = u"scan";
    blob.BlobData = AnsiString(bytes);
    blob.Extension = u".tif";
    blob.BlobSize = static_cast<int64_t>(bytes.size());
    r.Blobs.push_back(blob);
    relay_->rate(1 << 20);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(a->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t")) << S(a->Message.Get());
    const auto took = std::chrono::steady_clock::now() - started;
    relay_->rate(0);
    EXPECT_GT(took, std::chrono::seconds(4)) << "the link was not slow";
    EXPECT_EQ(cell("SELECT BLOBSIZE FROM nv_queue WHERE ID = '" + r.Id.Str() + "'"),
              std::to_string(bytes.size()));
}

// Writes under a claim that move megabytes through a slow link for longer than the lease (the
// script buffer, the document's fields): the claim is renewed while the write moves, the write
// is stored, and the runner finishes the document under the same claim. The lease is longer
// than this machine, as loaded as it is when the test begins, may hold up the renewal, the
// relay or the server (a wait past it loses the claim by design), and than what the server
// takes to store the text once it has it; the link is slow enough that the write lasts two
// leases.
TEST_P(QueueClaimFaults, AWriteMovingThroughASlowLinkLongerThanTheLeaseKeepsItsClaim) {
    std::string text(6 << 20, 'x');
    std::mt19937 random(13);
    for (char &c : text)
        c = static_cast<char>('a' + random() % 26);
    struct Write {
        const char *Name;
        std::function<bool(TnvQueueManager &)> Run;
    };
    const Write writes[] = {
        {"script buffer",
         [&](TnvQueueManager &m) { return m.SetScriptBuffer("F0", Utf8ToString(text)); }},
        {"document",
         [&](TnvQueueManager &m) {
             TDocumentQueueRecord rec;
             TnvQueueRecordToken token;
             if (!m.GetQueueRecord(rec, TIdType("F0"), -1, false, token))
                 return false;
             rec.ScriptBuffer = Utf8ToString(text);
             return m.ModifyQueueRecord(rec, u"t");
         }},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.Name);
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', SCRIPTBUFFER = '' WHERE ID = 'F0'");
        conn_->execute("DELETE FROM nv_queue_claims");
        db::test::Allowance allow;
        allow.measure(cs_);
        // The write's last bytes wait for the server to store the text with nothing moving:
        // the lease also covers twice what that takes the server straight now.
        const auto stored = [&] {
            const auto begun = std::chrono::steady_clock::now();
            db::Query q(*conn_, "UPDATE nv_queue SET SCRIPTBUFFER = :T WHERE ID = 'F0'");
            q.bind("T", db::Value(text)).execute();
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begun);
        }();
        conn_->execute("UPDATE nv_queue SET SCRIPTBUFFER = '' WHERE ID = 'F0'");
        const int64_t lease = 3000 + (allow.time() + 2 * stored).count();
        const int64_t rate = static_cast<int64_t>(text.size()) * 1000 / (2 * lease + 1000);
        auto a = runner(true, lease, 500, machine_login(2));
        ASSERT_TRUE(take(*a)) << S(a->Message.Get());
        // The renewal's connection is made before the link is slow.
        ASSERT_TRUE(a->RenewClaims()) << said(*a);
        relay_->rate(rate);
        const auto started = std::chrono::steady_clock::now();
        const bool written = w.Run(*a);
        const auto took = std::chrono::steady_clock::now() - started;
        relay_->rate(0);
        // What the machine did meanwhile, for a failure's message.
        const std::string times =
            "\nlease " + std::to_string(lease) + " ms (the server stored the text straight in " +
            std::to_string(stored.count()) + " ms), link " + std::to_string(rate) +
            " bytes/s, the write took " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms, this process was held up " +
            std::to_string((allow.time() - allow.logins()).count()) + " ms in all";
        EXPECT_TRUE(written) << S(a->Message.Get()) << times << said(*a);
        EXPECT_GT(took, std::chrono::milliseconds(2 * lease)) << "the link was not slow" << times;
        EXPECT_EQ(cell("SELECT LENGTH(SCRIPTBUFFER) FROM nv_queue WHERE ID = 'F0'"),
                  std::to_string(text.size()));
        EXPECT_TRUE(a->ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export))
            << S(a->Message.Get()) << times << said(*a);
        EXPECT_EQ(lines(*a, u" lost"), 0u) << times << said(*a);
    }
}

// The user's connection limit is full when a runner starts (its watch cannot make its side
// connection to look a session up, which it says once), and the runner's write of its
// document is then frozen on its way: the document comes back within a lease of the write's
// start (or of the last move of a write frozen halfway through a slow link) and the login
// timeout, however the write (a finish, or a rewrite that keeps the claim and is renewed
// meanwhile), and another runner finishes it; the late write is refused.
TEST_P(QueueClaimFaults, AFrozenWriteThatNoLookUpCanSeeHoldsTheDocumentNoLongerThanALease) {
    // A lease longer than the login timeout and the slack: a claim renewed a lease past the
    // write's start would come back only after two leases.
    constexpr int64_t kLease = 6000;
    constexpr int kLogin = 2;
    const String large(4 << 20, u'y');
    struct Write {
        const char *Name;
        std::function<void(TnvQueueManager &)> Run;
        bool Halfway; // through a slow link, frozen once its data moved
    };
    const Write writes[] = {
        {"finish",
         [](TnvQueueManager &m) { m.ClaimQueueRecord("F0", nvQS_Processing, nvQS_Export); }, false},
        {"rewrite", [](TnvQueueManager &m) { m.SetScriptBuffer("F0", u"late"); }, false},
        {"large rewrite", [&](TnvQueueManager &m) { m.SetScriptBuffer("F0", large); }, true},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.Name);
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', SCRIPTBUFFER = '' WHERE ID = 'F0'");
        conn_->execute("DELETE FROM nv_queue_claims");
        relay_ = std::make_unique<db::test::TcpRelay>(db::test::MariaDbServer::shared().port());
        const auto user = limited_user(2);
        ASSERT_TRUE(user);
        const db::test::WatchNotices said;
        const auto lines = [&] { return said.lines().size(); };
        // The limit full with the runner's own connection: its watch's is refused.
        auto filler = std::make_unique<db::Connection>(user->connection_string());
        filler->open();
        auto a = runner(true, kLease, 500, kLogin, user->connection_string());
        EXPECT_EQ(lines(), 1u);
        filler.reset();
        // The server has ended the filler's session: its place is free for the renewal.
        ASSERT_TRUE(platform::test::WaitUntil(
            [&] {
                return cell("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" +
                            user->name() + "'") == "1";
            },
            std::chrono::seconds(60)));
        ASSERT_TRUE(take(*a)) << S(a->Message.Get());
        // The renewal's connection takes the last place.
        ASSERT_TRUE(a->RenewClaims());
        auto b = runner(false, kLease, 500);
        ASSERT_FALSE(relay_->open_flows().empty());
        const uint64_t flow = relay_->open_flows().front();
        const std::shared_ptr<db::WaitBreaker> moves = a->Connection().wait_breaker();
        if (w.Halfway)
            relay_->rate(1 << 20);
        else
            relay_->freeze(flow);
        db::test::Allowance allow;
        allow.measure(cs_);
        auto start = std::chrono::steady_clock::now();
        std::thread work([&] { w.Run(*a); });
        if (w.Halfway) {
            EXPECT_TRUE(platform::test::WaitUntil([&] { return moves->last_moved() > start; },
                                                  std::chrono::seconds(60)));
            relay_->freeze(flow);
            start = std::chrono::steady_clock::now();
        }
        const bool done = finished_by(*b);
        const auto took = std::chrono::steady_clock::now() - start;
        relay_->thaw();
        relay_->rate(0);
        work.join();
        EXPECT_TRUE(done);
        EXPECT_LT(took, std::chrono::milliseconds(kLease) + std::chrono::seconds(kLogin + 2) +
                            allow.time());
        EXPECT_EQ(cell("SELECT LENGTH(SCRIPTBUFFER) FROM nv_queue WHERE ID = 'F0'"), "0");
        // The refusal was said once, and nothing else but that the watch gave a place it took
        // meanwhile (while the server had room) up again to the runner's own connection.
        const std::vector<std::string> all = said.lines();
        const auto refusal = [](const std::string &l) {
            return l.find("refused the answer watch's connection") != std::string::npos;
        };
        EXPECT_EQ(std::count_if(all.begin(), all.end(), refusal), 1)
            << ::testing::PrintToString(all);
        for (const std::string &l : all)
            EXPECT_TRUE(refusal(l) ||
                        l.find("the answer watch gives its own connection there up") !=
                            std::string::npos)
                << l;
        a.reset();
        b.reset();
        relay_.reset();
    }
}

// The user's connection limit is the runner's own count (its connection and its renewal's): the
// watch's side connection, made with the runner's connection, gives way to the renewal's, which
// is said once, and the runner's claim is renewed lease after lease.
TEST_P(QueueClaimFaults, AUserLimitOfTheRunnersOwnCountHasItsClaimsRenewed) {
    const auto user = limited_user(2);
    ASSERT_TRUE(user);
    const db::test::WatchNotices said;
    constexpr int64_t kLease = 1500;
    auto a = runner(false, kLease, 200, 10, user->connection_string());
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    const auto expires = [&] {
        return std::stoll(cell("SELECT EXPIRES FROM nv_queue_claims WHERE ID = 'F0'"));
    };
    const int64_t first = expires();
    EXPECT_TRUE(platform::test::WaitUntil([&] { return expires() >= first + 3 * kLease; },
                                          std::chrono::seconds(60)));
    EXPECT_TRUE(a->ClaimConfirmed("F0")) << S(a->Message.Get());
    EXPECT_EQ(lines(*a, u"not renewed"), 0u);
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_NE(said.lines()[0].find("the answer watch gives its own connection there up"),
              std::string::npos)
        << said.lines()[0];
}

// A runner's session that the server closed once it was idle for a lease and the login timeout
// (the queue's bound on its sessions): each call of the runner goes on over a new one, the
// list and the reset of every document (statements not prepared first) among them.
TEST_P(QueueClaimFaults, CallsAfterTheServerClosedAnIdleSessionGoOn) {
    auto a = runner(false, 1000, 0, 1);
    struct Call {
        const char *Name;
        std::function<bool(TnvQueueManager &)> Run;
    };
    const Call calls[] = {
        {"list",
         [](TnvQueueManager &m) {
             TDocumentQueueRecords list;
             return m.GetQueueRecordHeader(list, 0, 10, TnvQueueFilter{}) && list.size() == 1;
         }},
        {"reset", [](TnvQueueManager &m) { return m.ResetAllQueueRecords(u"t"); }},
        {"count", [](TnvQueueManager &m) { return m.GetQueueRecordCount(TnvQueueFilter{}) == 1; }},
        {"claim", [&](TnvQueueManager &m) { return take(m); }},
    };
    for (const Call &c : calls) {
        const std::string id =
            a->Connection().query("SELECT CONNECTION_ID() AS ID").value(size_t{0}).as_text();
        ASSERT_TRUE(platform::test::WaitUntil(
            [&] {
                return cell("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                            id) == "0";
            },
            std::chrono::seconds(60)))
            << c.Name << ": the server did not close the idle session";
        EXPECT_TRUE(c.Run(*a)) << c.Name << ": " << S(a->Message.Get());
    }
}

// A claim's check whose session the server ended since the last (a limit of the server's own
// closed it for idleness, or it was killed): asked again on a new session, the claim holds.
TEST_P(QueueClaimFaults, AClaimsCheckWhoseSessionTheServerEndedGoesOn) {
    auto a = runner(false, 60000);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    ASSERT_TRUE(a->ClaimConfirmed("F0")) << S(a->Message.Get());
    for (db::DataSet ds = conn_->query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = "
                                       "DATABASE() AND ID <> CONNECTION_ID()");
         !ds.eof(); ds.next())
        conn_->execute("KILL " + ds.value(size_t{0}).as_text());
    EXPECT_TRUE(a->ClaimConfirmed("F0")) << S(a->Message.Get());
}

TEST_P(QueueClaimFaults, AClaimsCheckOnAServerThatStoppedAnsweringDoesNotHang) {
    auto a = runner(true, 60000, 0, 2);
    ASSERT_TRUE(take(*a)) << S(a->Message.Get());
    ASSERT_TRUE(a->ClaimConfirmed("F0")) << S(a->Message.Get());
    relay_->mute(true);
    EXPECT_FALSE(a->ClaimConfirmed("F0"));
    // Named as a server that did not answer, whatever the driver calls the broken read.
    EXPECT_NE(S(a->Message.Get()).find("the database server did not answer within 2 s"),
              std::string::npos)
        << S(a->Message.Get());
    relay_->mute(false);
    EXPECT_TRUE(a->ClaimHeld("F0"));
}

INSTANTIATE_TEST_SUITE_P(MariaDB, QueueClaimFaults, ::testing::Values(Backend::MariaDB),
                         BackendName);

} // namespace
