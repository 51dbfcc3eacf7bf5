// Exports of several processes on one hub (worker processes of this test program): four
// exporters over three queues, an exporter killed half-way whose queue the next pass finishes
// once its lease has expired, on SQLite and MariaDB; and a MariaDB restart in the middle of a
// pass.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>

using namespace nv;
using namespace hubtest;

namespace {

constexpr int kExportWorkers = 4;
constexpr int kExportQueues = 3;
constexpr int kExportTacks = 300;
constexpr int kExportStack = 10;

bool export_worker_process() {
    return !Env("NV_HUB_WORKER").empty();
}

// One export pass; with NV_HUB_STOP_AFTER = k the worker signals and waits (to be killed) when
// the tack after the k-th begins: the manager's tick source is read once before and once
// after each tack.
TEST(HubWorker, Export) {
    if (!export_worker_process())
        GTEST_SKIP() << "runs in worker processes only";
    TnvWenkManager m;
    m.DocLogTools().WriteDocLogDatabase = false;
    const std::string stop = Env("NV_HUB_STOP_AFTER");
    int calls = 0;
    if (!stop.empty()) {
        const int stopAt = 2 * std::atoi(stop.c_str()) + 1;
        m.TickSource = [&calls, stopAt] {
            if (++calls == stopAt) {
                SignalDone();
                WaitForEof("NV_HUB_RELEASE_FD");
            }
            return uint32_t{0};
        };
    }
    if (!Env("NV_HUB_GO_FD").empty() && stop.empty())
        WaitForEof("NV_HUB_GO_FD");
    if (!stop.empty()) {
        m.ProcessExportRecords(); // killed before it ends
        return;
    }
    // A runner exports pass after pass: a pass that fails (a busy database under load) leaves
    // its queue to the next one. The test then checks that nothing was lost or doubled.
    for (int pass = 1;; ++pass) {
        try {
            m.ProcessExportRecords();
            return;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "export pass %d failed: %s\n", pass, e.what());
            if (pass == 3)
                FAIL() << "three export passes failed";
        }
    }
}

class HubExportWorkers : public HubExportTest {
protected:
    // Nothing of the tacks is left in the hub, every document is released, each once, and
    // the processing queue's files are exactly those its rows name.
    void ExpectEverythingExported(int Documents) {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), 0);
        EXPECT_EQ(AllFiles(dir_ + "/sys/data/wenk/"), std::vector<std::string>{});
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0"), Documents);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE STATE = 'IMPORT'"), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0 AND STATE = 'IDLE'"),
                  Documents);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 1"), Documents);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0);
        std::vector<std::string> links;
        for (db::DataSet ds = conn_->query("SELECT ID,SUBID,BLOBLINK FROM nv_queue"); !ds.eof();
             ds.next()) {
            links.push_back(ds.text("BLOBLINK"));
            EXPECT_EQ(ReadFile(QueueBlobFolder() + ds.text("BLOBLINK")),
                      ds.text("ID") + "/" + ds.text("SUBID"));
        }
        std::sort(links.begin(), links.end());
        EXPECT_EQ(Files(QueueBlobFolder()), links);
    }
    // Tacks of two blobs; the documents' second rows then carry the second files.
    void PutQueueTacks(const std::string &QueueId, const std::string &Prefix, int Count) {
        PutTacks(StackedTacks(QueueId, Prefix, Count, kExportStack, 2));
    }
};

TEST_P(HubExportWorkers, FourExportersOverThreeQueuesMakeOneDocumentPerTack) {
    for (int q = 0; q < kExportQueues; ++q) {
        const std::string id = "Q" + std::to_string(q);
        TaskQueue(u"/Out" + U(std::to_string(q)), id, u"EXPORT");
        PutQueueTacks(id, id + "T", kExportTacks);
    }
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kExportWorkers; ++k)
        pids.push_back(SpawnWorker("Export", {}, &pipes));
    pipes.Go();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);
    ExpectEverythingExported(kExportQueues * kExportTacks);
    for (int q = 0; q < kExportQueues; ++q)
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0 AND STACKID LIKE :S",
                        {{"S", "Q" + std::to_string(q) + "TS%"}}),
                  kExportTacks);
}

TEST_P(HubExportWorkers, AKilledExportersQueueIsFinishedOnceItsLeaseExpires) {
    TaskQueue(u"/Out", "QK", u"EXPORT");
    PutQueueTacks("QK", "K", 30);
    WorkerPipes pipes;
    const pid_t pid = SpawnWorker("Export", {{"NV_HUB_STOP_AFTER", "13"}}, &pipes);
    ASSERT_TRUE(pipes.WaitDone(1));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(WaitWorker(pid), -1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0 AND STATE = 'IMPORT'"), 13);

    TnvConsoleTools log;
    log.LogToFile = false;
    auto m = Manager();
    m->ConsoleTools = &log;
    m->ProcessExportRecords(); // the lease of the killed exporter still holds
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 30);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0"), 13);
    // The lease expires (aged, not waited for).
    conn_->execute("UPDATE nv_wenk_leases SET EXPIRES = EXPIRES - 3600000");
    m->ProcessExportRecords();
    m->ConsoleTools = nullptr;
    ExpectEverythingExported(30);
    EXPECT_EQ(LogLines(log, "10 records deleted"), 1);
    EXPECT_EQ(LogLines(log, "3 records deleted"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, HubExportWorkers,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

class HubExportRestart : public HubExportWorkers {};

TEST_P(HubExportRestart, ARestartMidPassFailsThatPassAndTheNextOneCompletes) {
    UseOwnServer();
    TaskQueue(u"/Out", "QR", u"EXPORT");
    PutQueueTacks("QR", "R", 20);
    auto m = Manager();
    m->DocLogTools().WriteDocLogDatabase = false;
    int calls = 0;
    // The server restarts as the ninth tack begins.
    m->TickSource = [&calls] {
        if (++calls == 17)
            db::test::MariaDbServer::own().restart();
        return uint32_t{0};
    };
    EXPECT_THROW(m->ProcessExportRecords(), Exception);
    conn_->reconnect();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0 AND STATE = 'IMPORT'"), 8);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE STATE = 'EXPORT'"), 20);
    m->ProcessExportRecords();
    ExpectEverythingExported(20);
}

INSTANTIATE_TEST_SUITE_P(Backends, HubExportRestart, ::testing::Values(Backend::MariaDB),
                         BackendName);

} // namespace
