// Three runner processes (workers of this test program, released together) import one hot
// folder of 200 documents on SQLite and MariaDB: each document becomes exactly one tack and no
// file is left.
#include "nvWenkManager_testing.h"

#include <set>

using namespace nv;
using namespace hubtest;

namespace {

constexpr int kHotRunners = 3;
constexpr int kHotDocuments = 200;
// Calls of one runner at most: a file that never imports must not keep a runner busy forever.
constexpr int kHotMaxCalls = 1000;

bool hot_folder_has_documents(const std::string &folder) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            return true;
    }
    return false;
}

// ---- the worker (runs only inside processes the test starts) ----

TEST(HubWorker, HotFolder) {
    if (Env("NV_HUB_WORKER").empty())
        GTEST_SKIP() << "runs in worker processes only";
    TnvWenkManager m;
    m.DocLogTools().WriteDocLogDatabase = false;
    m.DocLogTools().WriteDocMetaDatabase = false;
    const std::string folder = Env("NV_HUB_HOT");
    WaitForEof("NV_HUB_GO_FD");
    for (int i = 0; i < kHotMaxCalls && hot_folder_has_documents(folder); ++i)
        m.ImportHotFolders();
}

// ---- the test ----

using HubHotFolderWorkers = HubTest;

TEST_P(HubHotFolderWorkers, ThreeRunnersImportEachOfTwoHundredFilesOnce) {
    const std::string hot = dir_ + "/hot/";
    std::filesystem::create_directories(hot);
    Queue(u"/Hot", {{u"Active", Variant(true)},
                    {u"Id", Variant(String(u"QH"))},
                    {u"HotFolderPath", Variant(U(hot + "*.xml"))}});
    std::set<std::string> contents;
    for (int i = 0; i < kHotDocuments; ++i) {
        const std::string n = std::to_string(i);
        WriteHotDocument(hot, "doc" + n + ".xml", "blob" + n, "content " + n);
        contents.insert("content " + n);
    }
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kHotRunners; ++k)
        pids.push_back(SpawnWorker("HotFolder", {{"NV_HUB_HOT", hot}}, &pipes));
    pipes.Go();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);

    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE QUEUEID = 'QH'"), kHotDocuments);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE QUEUEID = 'QH'"), kHotDocuments);
    std::set<std::string> stored;
    for (db::DataSet ds = conn_->query("SELECT BLOBLINK FROM nv_wenk_blobs"); !ds.eof(); ds.next())
        stored.insert(ReadFile(BlobFolder("QH") + ds.text("BLOBLINK")));
    EXPECT_EQ(stored, contents) << "every document exactly once";
    EXPECT_EQ(Files(hot), std::vector<std::string>{}) << "no document, blob or claim left";
}

INSTANTIATE_TEST_SUITE_P(Backends, HubHotFolderWorkers,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
