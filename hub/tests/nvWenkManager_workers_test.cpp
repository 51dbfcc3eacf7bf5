// Several processes on one hub (worker processes of this test program, released together):
// stack ids, tack locks, a killed runner's locks, and storing tacks with one runner killed, on
// SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace nv;
using namespace hubtest;

namespace {

// The tests and the workers share these counts, so the expected totals follow from them: 8 * 250 =
// 2000 stack ids, 50 locks for 8 rivals, and 4 * 20 * 3 = 240 source files.
constexpr int kIdWorkers = 8;
constexpr int kIdsPerWorker = 250;
constexpr int kLockWorkers = 8;
constexpr int kLockedTacks = 50;
constexpr int kStoreWorkers = 4;
constexpr int kTacksPerWorker = 20;
constexpr int kBlobsPerTack = 3;

// Skips empty lines, so a worker that won nothing yields an empty list and not one blank entry.
std::vector<std::string> worker_lines(const std::string &file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(file));
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

// The prefix makes the content unique for each blob, so a stored file can be traced to its source
// by content alone, whatever name it has in the queue folder. Worker 1, tack 2, blob 0 gives
// "w1_2_0:" followed by 2000 times "a".
std::string source_content(int worker, int tack, int blob) {
    return "w" + std::to_string(worker) + "_" + std::to_string(tack) + "_" + std::to_string(blob) +
           ":" + std::string(2000, static_cast<char>('a' + blob));
}

// ---- the workers (run only inside processes the tests start) ----

#define NV_HUB_WORKER_ONLY()                                                                       \
    if (Env("NV_HUB_WORKER").empty())                                                              \
    GTEST_SKIP() << "runs in worker processes only"

TEST(HubWorker, StackIds) {
    NV_HUB_WORKER_ONLY();
    TnvWenkManager m;
    // The manager is built before this wait, so that start-up time does not spread the workers out
    // and their GetStackId calls really overlap.
    WaitForEof("NV_HUB_GO_FD");
    std::ofstream out(Env("NV_HUB_OUT"));
    for (int i = 0; i < kIdsPerWorker; ++i)
        out << S(m.GetStackId()) << "\n";
}

TEST(HubWorker, Locks) {
    NV_HUB_WORKER_ONLY();
    TnvWenkManager m;
    // The output path differs from worker to worker, which makes it a ready session id: two
    // processes never ask for a lock under the same one.
    const TIdType session(Env("NV_HUB_OUT"));
    WaitForEof("NV_HUB_GO_FD");
    {
        // The inner scope closes the stream, and so flushes it, before SignalDone. Without it the
        // test could read a file whose last lines are still in this process's buffer.
        std::ofstream out(Env("NV_HUB_OUT"));
        for (int i = 0; i < kLockedTacks; ++i)
            if (m.LockTack(TIdType("Q"), TIdType("T" + std::to_string(i)), session))
                out << i << "\n";
    }
    // The locks stay until every worker has tried.
    SignalDone();
    WaitForEof("NV_HUB_RELEASE_FD");
}

// Takes T0 to T9 for the session DEAD and signals when it holds all ten, so the kill finds a known
// number of rows. If a lock fails, the assertion returns before the signal and the test stops at
// its WaitDone.
TEST(HubWorker, HoldLocks) {
    NV_HUB_WORKER_ONLY();
    TnvWenkManager m;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(m.LockTack(TIdType("Q"), TIdType("T" + std::to_string(i)), TIdType("DEAD")));
    SignalDone();
    WaitForEof("NV_HUB_RELEASE_FD"); // killed here
}

TEST(HubWorker, Store) {
    NV_HUB_WORKER_ONLY();
    TnvWenkManager m;
    m.DocLogTools().WriteDocLogDatabase = false;
    const int worker = std::atoi(Env("NV_HUB_INDEX").c_str());
    const std::string src = Env("NV_HUB_SRC");
    // Without the variable the value is -1, which no tack index equals, so such a worker neither
    // signals nor waits at the end.
    const int signalAfter =
        Env("NV_HUB_SIGNAL_AFTER").empty() ? -1 : std::atoi(Env("NV_HUB_SIGNAL_AFTER").c_str());
    WaitForEof("NV_HUB_GO_FD");
    for (int t = 0; t < kTacksPerWorker; ++t) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        r.State = nvQS_Idle;
        for (int b = 0; b < kBlobsPerTack; ++b) {
            TnvBlob blob;
            blob.BlobLink = U(src + "w" + std::to_string(worker) + "_" + std::to_string(t) + "_" +
                              std::to_string(b) + ".bin");
            blob.Extension = u".bin";
            r.Blobs.push_back(blob);
        }
        // The sources are moved, not copied, which is why the test has to look for each of them in
        // two places afterwards. A failed assertion ends this worker's test early, and its exit
        // code tells the parent.
        ASSERT_TRUE(m.CreateQueueRecord(r, u"/Inbox", false, nvTM_Move, u"worker"));
        // Indexes start at 0: with a value of 4 the signal comes when five tacks are stored. The
        // lower bound for the tack count in the test rests on this.
        if (t == signalAfter)
            SignalDone();
    }
    // The worker to be killed waits for it when it stored everything before the kill came (a
    // fast machine), so that it never ends by itself.
    if (signalAfter >= 0)
        WaitForEof("NV_HUB_RELEASE_FD");
}

// ---- the tests ----

using HubWorkers = HubTest;

TEST_P(HubWorkers, StackIdsOfEightProcessesAreDistinct) {
    Manager(); // the counter row exists
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kIdWorkers; ++k)
        pids.push_back(
            SpawnWorker("StackIds", {{"NV_HUB_OUT", dir_ + "/ids" + std::to_string(k)}}, &pipes));
    pipes.Go();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);
    std::set<std::string> ids;
    for (int k = 0; k < kIdWorkers; ++k)
        for (const std::string &id : worker_lines(dir_ + "/ids" + std::to_string(k)))
            EXPECT_TRUE(ids.insert(id).second) << "handed out twice: " << id;
    // Together with the failed inserts reported above, this also catches a worker that wrote too
    // few ids.
    EXPECT_EQ(ids.size(), size_t{kIdWorkers * kIdsPerWorker});
    // A counter of 2000 after 2000 distinct ids shows that the processes lost no update of the
    // shared row.
    EXPECT_EQ(Text("SELECT KEYVALUE FROM nv_configuration WHERE KEYNAME = 'StackIdCounter'"),
              std::to_string(kIdWorkers * kIdsPerWorker));
}

TEST_P(HubWorkers, EachTackIsLockedByOneProcess) {
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kLockWorkers; ++k)
        pids.push_back(
            SpawnWorker("Locks", {{"NV_HUB_OUT", dir_ + "/locks" + std::to_string(k)}}, &pipes));
    pipes.Go();
    // All eight must have finished trying while the locks are still held. A worker that ended
    // earlier would free its locks, and a slower one could then rightly take the same tacks and
    // look like a second holder.
    EXPECT_TRUE(pipes.WaitDone(kLockWorkers));
    std::map<std::string, int> holders;
    for (int k = 0; k < kLockWorkers; ++k)
        for (const std::string &t : worker_lines(dir_ + "/locks" + std::to_string(k)))
            ++holders[t];
    // Fifty different tacks mean that none was left unlocked because its rivals blocked one
    // another.
    EXPECT_EQ(holders.size(), size_t{kLockedTacks});
    for (const auto &[tack, n] : holders)
        EXPECT_EQ(n, 1) << "tack " << tack;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), kLockedTacks);
    pipes.Release();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), 0) << "locks end with their runner";
}

TEST_P(HubWorkers, AKilledRunnersLocksAreTakenOverOrFreed) {
    WorkerPipes pipes;
    const pid_t pid = SpawnWorker("HoldLocks", {}, &pipes);
    ASSERT_TRUE(pipes.WaitDone(1));
    ::kill(pid, SIGKILL);
    // The -1 stands for an end by signal; a worker that had left by itself would give its exit
    // code.
    EXPECT_EQ(WaitWorker(pid), -1);
    // SIGKILL lets no destructor run, so the ten rows stay behind, unlike those of a runner that
    // ends normally.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), 10);

    TnvConsoleTools log;
    log.LogToFile = false;
    auto m = Manager();
    m->ConsoleTools = &log;
    // The killed runner's rows grow older than the time by moving their heartbeats back, not
    // by waiting: a fresh row then stays fresh however slow the machine is.
    m->TackLockTimeoutMs = 60000;
    // Two minutes back against a timeout of one minute makes the ten rows clearly stale. The row
    // that LockTack writes next gets no such shift.
    conn_->execute("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT - 120000");
    // T0 must be obtainable before any clean-up has run, so LockTack itself has to deal with a
    // stale row. CheckTackLocks then clears the other dead rows and must leave this fresh one.
    EXPECT_TRUE(m->LockTack(TIdType("Q"), TIdType("T0"), TIdType("ALIVE")));
    m->CheckTackLocks();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), 1);
    EXPECT_EQ(Text("SELECT SESSIONID FROM nv_wenk_tacklocks"), "ALIVE");
    const auto lines = log.GetIntLog();
    // One message for each lock of the dead session is expected, the taken-over T0 included.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const String &l) {
                                return l.find(u"released (sessionid DEAD)") != String::npos;
                            }),
              10);
}

TEST_P(HubWorkers, StoringWithAKilledRunnerLosesNoSourceAndLeavesNoPartialTack) {
    ActiveQueue(u"/Inbox", "QIN");
    const std::string src = dir_ + "/src/";
    std::filesystem::create_directories(src);
    std::map<std::string, std::string> sources; // file name -> content
    for (int k = 0; k < kStoreWorkers; ++k)
        for (int t = 0; t < kTacksPerWorker; ++t)
            for (int b = 0; b < kBlobsPerTack; ++b) {
                const std::string name = "w" + std::to_string(k) + "_" + std::to_string(t) + "_" +
                                         std::to_string(b) + ".bin";
                sources[name] = source_content(k, t, b);
                WriteFile(src + name, sources[name]);
            }
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kStoreWorkers; ++k) {
        std::map<std::string, std::string> env = {{"NV_HUB_INDEX", std::to_string(k)},
                                                  {"NV_HUB_SRC", src}};
        // Only worker 0 reports, so the WaitDone(1) below means that this very worker has five
        // tacks stored.
        if (k == 0)
            env["NV_HUB_SIGNAL_AFTER"] = "4";
        pids.push_back(SpawnWorker("Store", env, &pipes));
    }
    pipes.Go();
    ASSERT_TRUE(pipes.WaitDone(1));
    ::kill(pids[0], SIGKILL); // while it stores its next tacks (or waits, all stored)
    EXPECT_EQ(WaitWorker(pids[0]), -1);
    for (size_t k = 1; k < pids.size(); ++k)
        EXPECT_EQ(WaitWorker(pids[k]), 0);

    // Every tack is complete: all its blob rows, each naming a file of the queue folder.
    std::set<std::string> stored;
    for (db::DataSet ds = conn_->query("SELECT ID FROM nv_wenk_tacks"); !ds.eof(); ds.next()) {
        const std::string tack = ds.text("ID");
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = :T", {{"T", tack}}),
                  kBlobsPerTack);
    }
    for (db::DataSet ds = conn_->query("SELECT BLOBLINK FROM nv_wenk_blobs"); !ds.eof();
         ds.next()) {
        const std::string file = BlobFolder("QIN") + ds.text("BLOBLINK");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // The contents are collected for the check of the sources at the end.
        stored.insert(ReadFile(file));
    }
    // The three surviving workers store 20 tacks each and the killed one at least 5, so 65 is the
    // minimum. How many more it managed before the kill is open.
    EXPECT_GE(Count("SELECT COUNT(*) FROM nv_wenk_tacks"),
              (kStoreWorkers - 1) * kTacksPerWorker + 5);
    // The loop over the tacks can't see blob rows whose tack was never written, so they are
    // counted separately.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID NOT IN (SELECT ID FROM "
                    "nv_wenk_tacks)"),
              0);
    // No source is lost: it is still there, or stored with a tack.
    for (const auto &[name, content] : sources) {
        const bool left = std::filesystem::exists(src + name);
        EXPECT_TRUE(left || stored.count(content)) << name;
        // A source may be both still there and stored, if the kill came between the two steps of a
        // move. What is left must be whole, though, not cut short.
        if (left) {
            EXPECT_EQ(ReadFile(src + name), content) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HubWorkers, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace
