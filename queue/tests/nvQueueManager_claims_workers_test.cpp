// Runner processes that die: workers claim, work on, export and finish documents with a short
// lease while some are killed with SIGKILL after the claim, mid-work and between export and
// finish, one is killed from outside at an arbitrary moment, one stalls past its lease and
// writes late, and the MariaDB server restarts once. Every document ends finished once, by the
// runner whose signature and export it carries, and nothing stays claimed.
#include "nvQueueManager_testing.h"
#include "queue/nvQueueManager_claimregistry.h"

#include "platform/tests/test_util.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace nv;
using namespace queuetest;

namespace {

constexpr int kChaosDocs = 160;
constexpr int kLeaseMs = 1500;

// One line appended to the worker's event file at once (a kill loses no written line).
void Event(int fd, const std::string &what, const std::string &id) {
    const std::string line = what + " " + id + "\n";
    if (::write(fd, line.data(), line.size()) < 0)
        std::exit(4);
}

// Waits for the runner's next batch of up to four documents; true when the queue has drained
// (nothing waits and nothing is claimed) instead.
bool NextBatchOrDrained(TnvQueueManager &m, TDocumentQueueRecords &batch,
                        std::chrono::milliseconds timeout,
                        std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    bool drained = false;
    nv::platform::test::WaitUntil(
        [&] {
            batch.clear();
            if (!m.ClaimQueueRecords(batch, 4, TnvQueueTasks{}))
                return false;
            if (!batch.empty())
                return true;
            TnvQueueFilter idle, processing;
            idle.State = "IDLE";
            processing.State = "PROCESSING";
            // Processing first: a document another runner's sweep returns to waiting between
            // the two counts is counted as waiting then, never missed by both.
            drained = m.GetQueueRecordCount(processing) == 0 && m.GetQueueRecordCount(idle) == 0;
            return drained;
        },
        timeout, step);
    return drained;
}

} // namespace

// A runner: claims batches until nothing waits or is claimed. NV_QUEUE_DIE names the moment
// of its NV_QUEUE_DIE_AT-th document at which it kills itself (claimed, work, export) or stops
// itself until continued (stall).
TEST(QueueWorker, ChaosRunner) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    TnvQueueSettings s = WorkerSettings();
    s.ClaimLeaseMs = kLeaseMs;
    s.ClaimRenewMs = kLeaseMs / 5;
    s.ClaimExpiryLimit = 100;
    // The server may be restarting: the manager is made once it answers.
    std::unique_ptr<TnvQueueManager> made;
    const bool connected = nv::platform::test::WaitUntil(
        [&] {
            try {
                made = std::make_unique<TnvQueueManager>(s);
                return true;
            } catch (const std::exception &) {
                return false;
            }
        },
        std::chrono::seconds(60));
    if (!connected)
        std::exit(2);
    TnvQueueManager &m = *made;
    QuietConsole(m);
    const std::string name = Env("NV_QUEUE_NAME"), die = Env("NV_QUEUE_DIE"),
                      exports = Env("NV_QUEUE_EXPORT");
    const int dieAt = std::atoi(Env("NV_QUEUE_DIE_AT").c_str());
    const int fd = ::open(Env("NV_QUEUE_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // A write is tried again after a database failure while the claim holds; false when the
    // claim is lost (or the document moved on).
    const auto attempt = [&](const std::string &id, const std::function<bool()> &write) {
        bool written = false;
        nv::platform::test::WaitUntil(
            [&] {
                if (write())
                    return written = true;
                const std::string msg = S(m.Message.Get());
                return msg.find(" lost") != std::string::npos ||
                       msg.find("no longer in state") != std::string::npos || !m.ClaimHeld(id);
            },
            std::chrono::seconds(120));
        return written;
    };
    int handled = 0;
    for (;;) {
        // The next batch; documents of a dead runner come back once their lease has run out,
        // and the runner ends when nothing waits and nothing is claimed.
        TDocumentQueueRecords batch;
        if (NextBatchOrDrained(m, batch, std::chrono::seconds(120)))
            break;
        for (const TDocumentQueueRecord &r : batch) {
            const std::string id = r.Id.Str();
            ++handled;
            Event(fd, "claim", id);
            const bool mine = handled == dieAt;
            if (mine && die == "claimed")
                ::kill(::getpid(), SIGKILL);
            if (!attempt(id, [&] { return m.SetScriptBuffer(id, Utf8ToString(name)); })) {
                Event(fd, "refused", id);
                continue;
            }
            if (mine && die == "work")
                ::kill(::getpid(), SIGKILL);
            if (mine && die == "stall") {
                Event(fd, "owner", m.ClaimOwner());
                Event(fd, "stalled", id);
                ::raise(SIGSTOP);
            }
            // The export, written beside and renamed over, only while the claim holds.
            if (!m.ClaimHeld(id)) {
                Event(fd, "refused", id);
                continue;
            }
            const std::string tmp = exports + "/." + id + "." + std::to_string(::getpid());
            std::ofstream(tmp) << name;
            std::filesystem::rename(tmp, exports + "/" + id);
            if (mine && die == "export")
                ::kill(::getpid(), SIGKILL);
            if (!attempt(id,
                         [&] { return m.ClaimQueueRecord(id, nvQS_Processing, nvQS_Export); })) {
                Event(fd, "refused", id);
                continue;
            }
            Event(fd, "finish", id);
        }
    }
    ::close(fd);
    std::exit(0);
}

namespace {

class QueueChaos : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam() == Backend::MariaDB) {
            try {
                cs_ = db::test::MariaDbServer::own().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
            conn_ = std::make_unique<db::Connection>(cs_);
            conn_->open();
            conn_->execute("DROP TABLE IF EXISTS nv_queue");
            conn_->execute("DROP TABLE IF EXISTS nv_queue_claims");
            conn_->execute("DROP TABLE IF EXISTS nv_queue_runners");
            conn_->execute("DROP TABLE IF EXISTS nv_queue_expiries");
            db::create_queue_schema(*conn_);
        }
        exports_ = dir_ + "/exports";
        std::filesystem::create_directories(exports_);
    }
    pid_t spawn(const std::string &name, const std::string &die = {}, int dieAt = 0) {
        const pid_t p = SpawnWorker("ChaosRunner", {{"NV_QUEUE_CS", cs_},
                                                    {"NV_QUEUE_BLOBS", blobs_},
                                                    {"NV_QUEUE_EXPORT", exports_},
                                                    {"NV_QUEUE_NAME", name},
                                                    {"NV_QUEUE_OUT", dir_ + "/" + name + ".log"},
                                                    {"NV_QUEUE_DIE", die},
                                                    {"NV_QUEUE_DIE_AT", std::to_string(dieAt)}});
        EXPECT_GT(p, 0);
        return p;
    }
    // A count by the parent's connection, which a restarting server may have dropped (-1).
    int64_t count(const std::string &where, const std::string &table = "nv_queue",
                  const db::Params &params = {}) {
        try {
            if (!conn_->is_alive())
                conn_->reconnect();
            return conn_->query("SELECT COUNT(*) FROM " + table + " WHERE " + where, params)
                .value(size_t{0})
                .as_int64();
        } catch (const std::exception &) {
            return -1;
        }
    }
    bool waitFor(const std::function<bool()> &cond) {
        return platform::test::WaitUntil(cond, std::chrono::seconds(60),
                                         std::chrono::milliseconds(10));
    }
    std::vector<std::string> events(const std::string &name, const std::string &what) {
        std::vector<std::string> r;
        std::ifstream in(dir_ + "/" + name + ".log");
        for (std::string w, id; in >> w >> id;)
            if (w == what)
                r.push_back(id);
        return r;
    }
    std::string exports_;
};

TEST_P(QueueChaos, KilledRunnersDocumentsAreTakenOverAndEachIsFinishedOnce) {
    {
        db::Transaction tx(*conn_);
        db::Query put(*conn_, "INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,"
                              "CREATIONDATE,BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,:C,0)");
        for (int i = 0; i < kChaosDocs; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "K%04d", i);
            put.bind("ID", db::Value(id)).bind("C", db::Value(std::string(id)));
            put.execute();
        }
        tx.commit();
    }
    // The dying runners go first: each dies within its first batch.
    for (pid_t p :
         {spawn("claimed", "claimed", 3), spawn("work", "work", 3), spawn("export", "export", 3)})
        EXPECT_EQ(WaitWorker(p), -1);
    // The staller stops within its first batch too, and stays stopped until its document has
    // been taken over by a sweep.
    std::map<std::string, pid_t> live = {{"staller", spawn("staller", "stall", 2)}};
    ASSERT_TRUE(waitFor([&] { return events("staller", "stalled").size() == 1; }));
    const std::string stalled = events("staller", "stalled").at(0);
    const std::string owner = events("staller", "owner").at(0);
    live["steady"] = spawn("steady");
    live["victim"] = spawn("victim");
    // One runner killed from outside wherever it is, and (MariaDB) a server restart. The
    // stranded claims keep the runners from ending before.
    ASSERT_TRUE(waitFor([&] { return count("STATE = 'EXPORT'") >= kChaosDocs / 3; }));
    ::kill(live["victim"], SIGKILL);
    EXPECT_EQ(WaitWorker(live["victim"]), -1);
    live.erase("victim");
    if (GetParam() == Backend::MariaDB)
        db::test::MariaDbServer::own().restart();
    live["late"] = spawn("late");
    ASSERT_TRUE(waitFor([&] {
        return count("ID = :ID AND OWNER = :OWNER", "nv_queue_claims",
                     {{"ID", db::Value(stalled)}, {"OWNER", db::Value(owner)}}) == 0;
    }));
    ::kill(live["staller"], SIGCONT);
    const bool done = waitFor([&] { return count("STATE = 'EXPORT'") == kChaosDocs; });
    for (auto &[name, pid] : live) {
        if (!done)
            ::kill(pid, SIGKILL);
        EXPECT_EQ(WaitWorker(pid), done ? 0 : -1) << name;
    }
    ASSERT_TRUE(done) << count("STATE = 'EXPORT'") << " of " << kChaosDocs << " finished";
    conn_->reconnect();

    // Finished once each: one finish line per document, signed and exported by its finisher.
    std::multiset<std::string> finished;
    for (const char *w : {"steady", "victim", "staller", "late", "claimed", "work", "export"})
        for (const std::string &id : events(w, "finish"))
            finished.insert(id);
    EXPECT_EQ(std::set<std::string>(finished.begin(), finished.end()).size(), finished.size());
    for (db::DataSet ds = conn_->query("SELECT ID, SCRIPTBUFFER FROM nv_queue"); !ds.eof();
         ds.next())
        EXPECT_EQ(ReadFile(exports_ + "/" + ds.text("ID")), ds.text("SCRIPTBUFFER"))
            << ds.text("ID");
    // Nothing stays claimed; the dead runners' documents came back with a retry counted.
    EXPECT_EQ(manager()->SweepExpiredClaims(), 0);
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims WHERE TOKEN IS NOT NULL")
                  .value(size_t{0})
                  .as_int64(),
              0);
    EXPECT_GE(rows("RETRIES > 0"), 4);
    // The runner that stalled past its lease was refused its late write.
    const auto refused = events("staller", "refused");
    EXPECT_NE(std::find(refused.begin(), refused.end(), stalled), refused.end());
    EXPECT_EQ(column("STATE", stalled).at(0), "EXPORT");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueChaos, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace

namespace {

// A MariaDB server of the test's own with a fresh queue schema and one waiting document D0;
// a connection to it, or none when the server could not start (a failure of the test).
// Opens C once its server answers (a connect of the test's, after outages of the server, that
// is not what the test looks at).
bool open_once_it_answers(db::Connection &C) {
    return platform::test::WaitUntil(
        [&] {
            try {
                C.open();
                return true;
            } catch (const db::DbError &) {
                db::forget_connect_failure(C.connection_string());
                return false;
            }
        },
        std::chrono::seconds(120));
}

std::unique_ptr<db::Connection> oneWaitingDocumentOnOwnServer(db::test::MariaDbServer *&Server) {
    try {
        Server = &db::test::MariaDbServer::own();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
    auto conn = std::make_unique<db::Connection>(Server->connection_string());
    conn->open();
    conn->execute("DROP TABLE IF EXISTS nv_queue");
    conn->execute("DROP TABLE IF EXISTS nv_queue_claims");
    conn->execute("DROP TABLE IF EXISTS nv_queue_runners");
    conn->execute("DROP TABLE IF EXISTS nv_queue_expiries");
    db::create_queue_schema(*conn);
    conn->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                  "BLOBSIZE) VALUES ('D0',0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)");
    return conn;
}

// One runner keeps working on one document through five server outages, each longer than the
// lease: it loses its claim each time (the document is taken back and it claims it again) but
// the expiries are not counted, so the document ends finished, not in ERROR, although one
// counted expiry more than the limit (1) would set it aside.
TEST(QueueOutage, ARunnerLivingThroughOutagesNeverSendsItsDocumentToError) {
    db::test::MariaDbServer *server = nullptr;
    std::unique_ptr<db::Connection> conn = oneWaitingDocumentOnOwnServer(server);
    if (!conn)
        return;
    const std::string cs = server->connection_string();
    conn.reset();
    char tmpl[] = "/tmp/nv-queue-outage-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(cs);
    s.BlobPath = Utf8ToString(std::string(tmpl) + "/blobs/");
    s.ReconnectDelayMs = 0;
    s.LoginTimeoutS = 2;
    // Long enough that a loaded machine does not let the claim run out between taking the
    // document and the outage.
    s.ClaimLeaseMs = 2000;
    s.ClaimRenewMs = 200;
    s.ClaimExpiryLimit = 1;
    TnvQueueManager runner(s);
    QuietConsole(runner);
    // Takes the document (again) once the server answers, as ClaimWaitingDocument does.
    const auto take = [&] {
        return platform::test::WaitUntil(
            [&] {
                TDocumentQueueRecords batch;
                return runner.ClaimQueueRecords(batch, 1, TnvQueueTasks{}) && batch.size() == 1 &&
                       batch[0].Id.Str() == "D0";
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
    };
    for (int outage = 1; outage <= 5; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(take()) << S(runner.Message.Get());
        ASSERT_TRUE(runner.ClaimHeld("D0"));
        // Down until the runner's lease ran out by its own clock: it could not renew.
        server->restart([&] {
            platform::test::WaitUntil([&] { return !runner.ClaimHeld("D0"); },
                                      std::chrono::seconds(60), std::chrono::milliseconds(20));
        });
        EXPECT_FALSE(runner.ClaimHeld("D0"));
    }
    ASSERT_TRUE(take()) << S(runner.Message.Get());
    ASSERT_TRUE(runner.ClaimQueueRecord("D0", nvQS_Processing, nvQS_Export))
        << S(runner.Message.Get());
    conn = std::make_unique<db::Connection>(cs);
    ASSERT_TRUE(open_once_it_answers(*conn));
    const auto cell = [&](const std::string &sql) {
        return conn->query(sql).value(size_t{0}).as_text();
    };
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'D0'"), "EXPORT");
    // Each outage takes the document back once; a runner held up past its lease by a loaded
    // machine between outages lets it lapse once more. None of them counts.
    const int64_t retries = std::stoll(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'D0'"));
    EXPECT_GE(retries, 5);
    EXPECT_EQ(cell("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0"), "0");
    int64_t notCounted = 0;
    for (const String &l : runner.ConsoleTools->GetIntLog())
        notCounted += l.find(u"its runner, this process, lives: not counted") != String::npos;
    EXPECT_EQ(notCounted, retries);
    std::filesystem::remove_all(tmpl);
}

} // namespace

// The supervised runner's lease: short enough for six outages longer than it to stay cheap, long
// enough that a runner slowed by a loaded machine (an ASan build beside other tests) never lets
// its claim run out between outages; a lapse there is a take-back the test does not expect.
constexpr int64_t kSupervisedLeaseMs = 2500;

// A runner under a supervisor that starts it again whenever it ends: it exits (1) as soon as
// the database fails it (its manager cannot be made, a claim or the check of its claim fails),
// its run's record saying so, as the program's end does; takes the document D0 and holds it,
// checking its claim, until the file NV_QUEUE_FINISH exists, then finishes it (exit 0). A claim
// found lost sends it back to taking.
TEST(QueueWorker, SupervisedRunner) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    TnvQueueSettings s = WorkerSettings();
    s.ClaimLeaseMs = kSupervisedLeaseMs;
    s.ClaimRenewMs = kSupervisedLeaseMs / 10;
    s.ClaimExpiryLimit = 1;
    s.LoginTimeoutS = 1;
    const auto failed = [] {
        TnvQueueManager::EndRun(u"the run ended on a database error (exit code 1)");
        ::_exit(1);
    };
    std::unique_ptr<TnvQueueManager> m;
    try {
        m = std::make_unique<TnvQueueManager>(s);
    } catch (const std::exception &) {
        failed();
    }
    QuietConsole(*m);
    const std::string finish = Env("NV_QUEUE_FINISH");
    for (;;) {
        // The claim of a runner that ended runs out first.
        nv::platform::test::WaitUntil(
            [&] {
                TDocumentQueueRecords batch;
                if (!m->ClaimQueueRecords(batch, 1, TnvQueueTasks{}))
                    failed();
                return !batch.empty();
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
        if (!m->ClaimHeld("D0"))
            failed();
        bool lost = false;
        nv::platform::test::WaitUntil(
            [&] {
                if (std::filesystem::exists(finish))
                    return true;
                if (m->ClaimConfirmed("D0"))
                    return false;
                if (!m->Message.Get().empty())
                    failed();
                return lost = true;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
        if (lost)
            continue;
        const bool done = m->ClaimQueueRecord("D0", nvQS_Processing, nvQS_Export);
        m.reset();
        std::exit(done ? 0 : 1);
    }
}

namespace {

// One document, one runner under a supervisor (started again whenever it ends), and six
// server outages longer than the lease while the runner holds the document: each runner
// ends when the server goes (its run's record saying so), the next one takes the document back
// after the outage, and no expiry counts (a single counted one more than the limit, 1, would set
// the document aside): the document ends finished.
TEST(QueueOutage, SupervisedRunnersNeverSendAHealthyDocumentToErrorThroughOutages) {
    db::test::MariaDbServer *server = nullptr;
    std::unique_ptr<db::Connection> conn = oneWaitingDocumentOnOwnServer(server);
    if (!conn)
        return;
    const std::string cs = server->connection_string();
    char tmpl[] = "/tmp/nv-queue-supervised-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, finish = dir + "/finish";
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::thread supervisor([&] {
        while (!done) {
            const pid_t p = SpawnWorker("SupervisedRunner", {{"NV_QUEUE_CS", cs},
                                                             {"NV_QUEUE_BLOBS", dir + "/blobs/"},
                                                             {"NV_QUEUE_RECORDS", dir + "/runs/"},
                                                             {"NV_QUEUE_FINISH", finish}});
            if (p <= 0)
                return;
            ++started;
            if (WaitWorker(p) == 0)
                done = true;
        }
    });
    // However the test ends (a failed assertion returns early), the supervisor stops and is
    // joined: its runner finishes or gives up once the finish file is there.
    struct StopSupervisor {
        std::thread &Supervisor;
        std::atomic<bool> &Done;
        const std::string &Finish;
        ~StopSupervisor() {
            if (!Supervisor.joinable())
                return;
            if (!std::filesystem::exists(Finish))
                Done = true;
            std::ofstream(Finish) << "finish";
            Supervisor.join();
        }
    } stop{supervisor, done, finish};
    // Held under a live claim, as the test's connection (rebuilt after an outage) sees it.
    const auto held = [&] {
        return platform::test::WaitUntil(
            [&] {
                try {
                    if (!conn->is_alive())
                        conn->reconnect();
                    return conn->query("SELECT COUNT(*) FROM nv_queue_claims c JOIN nv_queue q ON "
                                       "q.ID = c.ID AND q.SUBID = 0 WHERE c.ID = 'D0' AND "
                                       "q.STATE = 'PROCESSING' AND c.TOKEN IS NOT NULL AND "
                                       "c.EXPIRES >= " +
                                       db::clock_ms_expression(conn->database_type()))
                               .value(size_t{0})
                               .as_int64() == 1;
                } catch (const std::exception &) {
                    return false;
                }
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20));
    };
    for (int outage = 1; outage <= 6; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(held());
        // Down for more than the lease after the holder's last renewal.
        server->restart([] {
            const auto back = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(kSupervisedLeaseMs + 500);
            platform::test::WaitUntil([&] { return std::chrono::steady_clock::now() >= back; },
                                      std::chrono::seconds(60), std::chrono::milliseconds(20));
        });
    }
    ASSERT_TRUE(held());
    std::ofstream(finish) << "finish";
    supervisor.join();
    EXPECT_TRUE(done);
    conn->close();
    ASSERT_TRUE(open_once_it_answers(*conn));
    const auto cell = [&](const std::string &sql) {
        return conn->query(sql).value(size_t{0}).as_text();
    };
    EXPECT_EQ(cell("SELECT STATE FROM nv_queue WHERE ID = 'D0'"), "EXPORT");
    // Each outage takes the document back once; a runner held up past its lease by a loaded
    // machine lets it lapse once more. None of them counts (above).
    EXPECT_GE(std::stoll(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'D0'")), 6);
    EXPECT_GE(started.load(), 7);
    std::filesystem::remove_all(dir);
}

} // namespace

// A runner that claims batches of four and dies (SIGKILL) when it reaches the document
// NV_QUEUE_POISON; it finishes the others and ends when nothing waits and nothing is claimed.
// Its run keeps a record in NV_QUEUE_RECORDS, as a run of an installation does.
TEST(QueueWorker, PoisonRunner) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    TnvQueueSettings s = WorkerSettings();
    s.ClaimLeaseMs = 2000;
    s.ClaimRenewMs = 500;
    s.ClaimExpiryLimit = 3;
    TnvQueueManager m(s);
    QuietConsole(m);
    const std::string poison = Env("NV_QUEUE_POISON");
    const int fd = ::open(Env("NV_QUEUE_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (;;) {
        TDocumentQueueRecords batch;
        if (NextBatchOrDrained(m, batch, std::chrono::seconds(60), std::chrono::milliseconds(10)))
            break;
        for (const TDocumentQueueRecord &r : batch) {
            const std::string id = r.Id.Str();
            Event(fd, batch.size() == 1 ? "alone" : "batch", id);
            if (id == poison)
                ::kill(::getpid(), SIGKILL);
            if (m.ClaimQueueRecord(id, nvQS_Processing, nvQS_Export))
                Event(fd, "finish", id);
        }
    }
    ::close(fd);
    std::exit(0);
}

namespace {

class QueuePoison : public QueueTest {
protected:
    // A document that kills every runner that takes it, claimed in one batch with three
    // others, under Supervised runners that are each started again when the poison killed
    // them: the three are claimed alone after the first death and finished once each; only the
    // poison document ends in ERROR, once its runners died with it alone more often than the
    // limit (3). Each death is counted by the next run of the host, which takes the claim back
    // at once, or counts it when another runner took it back meanwhile: with one runner the
    // counts are exact; with several, a runner may take the poison between a death and its
    // count, so up to one death per other runner comes on top.
    void ExpectOnlyThePoisonInError(int Supervised) {
        {
            db::Transaction tx(*conn_);
            db::Query put(*conn_,
                          "INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,"
                          "CREATIONDATE,BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,:P,:ID,0)");
            for (const char *id : {"P0ISON", "A1", "B2", "C3"})
                put.bind("ID", db::Value(id))
                    .bind("P", db::Value(int32_t{id[0] == 'P' ? 9 : 0}))
                    .execute();
            tx.commit();
        }
        const std::string out = dir_ + "/poison.log";
        std::atomic<int> killed{0}, ended{0};
        // Each supervisor starts a runner again until one ends normally; the poison document
        // kills the first one in its batch and then each one that takes it alone, up to the
        // limit (3) and once beyond.
        std::vector<std::thread> supervisors;
        for (int i = 0; i < Supervised; ++i)
            supervisors.emplace_back([&] {
                for (int runners = 0; runners < 12; ++runners) {
                    const pid_t p =
                        SpawnWorker("PoisonRunner", {{"NV_QUEUE_CS", cs_},
                                                     {"NV_QUEUE_BLOBS", blobs_},
                                                     {"NV_QUEUE_RECORDS", dir_ + "/runs/"},
                                                     {"NV_QUEUE_OUT", out},
                                                     {"NV_QUEUE_POISON", "P0ISON"}});
                    if (p <= 0)
                        return;
                    const int code = WaitWorker(p);
                    if (code == 0) {
                        ++ended;
                        return;
                    }
                    killed += code == -1;
                }
            });
        for (std::thread &t : supervisors)
            t.join();
        ASSERT_EQ(ended.load(), Supervised);
        std::map<std::string, int> finishes, alone;
        std::ifstream in(out);
        for (std::string what, id; in >> what >> id;) {
            finishes[id] += what == "finish";
            alone[id] += what == "alone";
        }
        // One death with the batch (not counted), then the deaths alone.
        EXPECT_EQ(killed.load(), alone["P0ISON"] + 1);
        EXPECT_GE(alone["P0ISON"], 4);
        EXPECT_LE(alone["P0ISON"], 4 + Supervised - 1);
        for (const char *id : {"A1", "B2", "C3"}) {
            EXPECT_EQ(finishes[id], 1) << id;
            EXPECT_EQ(column("STATE", id).at(0), "EXPORT") << id;
        }
        EXPECT_EQ(finishes["P0ISON"], 0);
        EXPECT_EQ(column("STATE", "P0ISON").at(0), "ERROR");
        const std::string message = column("MESSAGES", "P0ISON").at(0);
        EXPECT_NE(message.find("claims of document P0ISON expired "), std::string::npos) << message;
        EXPECT_NE(message.find(" times; its runner died each time while working on it alone"),
                  std::string::npos)
            << message;
        if (Supervised == 1) {
            EXPECT_NE(message.find("expired 4 times"), std::string::npos) << message;
        }
        EXPECT_EQ(rows("STATE = 'ERROR'"), 1);
        // The claims table holds nothing of documents that are done, and no expiry waits for
        // a verdict.
        EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims").value(size_t{0}).as_int64(),
                  0);
        EXPECT_EQ(
            conn_->query("SELECT COUNT(*) FROM nv_queue_expiries").value(size_t{0}).as_int64(), 0);
    }
};

TEST_P(QueuePoison, OnlyTheDocumentThatKillsItsRunnersEndsInError) {
    ExpectOnlyThePoisonInError(1);
}

// The same with three supervised runners side by side (on SQLite: the rule is the database's
// either way, and the single runner runs on both).
using QueuePoisonThree = QueuePoison;

TEST_P(QueuePoisonThree, OnlyTheDocumentThatKillsItsRunnersEndsInErrorWithThreeRunners) {
    ExpectOnlyThePoisonInError(3);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueuePoisonThree, ::testing::Values(Backend::SQLite),
                         BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, QueuePoison,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
