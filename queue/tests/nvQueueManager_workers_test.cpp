// Several runner processes creating documents in one queue, on SQLite and MariaDB. The
// QueueWorker tests are the worker mode of this program: they run only when started by a
// driver test with NV_QUEUE_WORKER set, and end the process with their count of successes.
#include "nvQueueManager_testing.h"

#include <cstdlib>
#include <fstream>
#include <set>

using namespace nv;
using namespace queuetest;

namespace {

constexpr int kSameIds = 20;
constexpr int kDocsPerWorker = 10;

std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Creates the documents of a worker: ids from IdOf(k), one blob named "same" whose bytes are
// the document's id.
template <class IdOf> int CreateDocuments(int count, IdOf id_of) {
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(Env("NV_QUEUE_CS"));
    s.BlobPath = Utf8ToString(Env("NV_QUEUE_BLOBS"));
    s.ReconnectDelayMs = 0;
    TnvQueueManager m(s);
    m.ConsoleTools->WriteDocLogDatabase = false;
    int ok = 0;
    for (int k = 0; k < count; ++k) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        r.Id = TIdType(id_of(k));
        r.State = nvQS_Idle;
        TnvBlob b;
        b.BlobName = u"same";
        b.Extension = u".bin";
        b.BlobData = r.Id.Str();
        b.BlobSize = static_cast<int64_t>(b.BlobData.size());
        r.Blobs.push_back(b);
        if (m.CreateQueueRecord(r, nvBD_FileSystem, nvTM_Copy, u"worker"))
            ++ok;
    }
    return ok;
}

} // namespace

TEST(QueueWorker, CreateSameIds) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    std::exit(CreateDocuments(kSameIds, [](int k) { return "SAME" + std::to_string(k); }));
}

TEST(QueueWorker, CreateOwnIds) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    const std::string prefix = Env("NV_QUEUE_PREFIX");
    std::exit(CreateDocuments(kDocsPerWorker, [&](int k) { return prefix + std::to_string(k); }));
}

using QueueRunnersTest = QueueTest;

// Every id ends as one document, and every blob file holds the bytes of its own document.
TEST_P(QueueRunnersTest, ConcurrentCreation) {
    const std::map<std::string, std::string> env = {{"NV_QUEUE_CS", cs_},
                                                    {"NV_QUEUE_BLOBS", blobs_}};
    std::vector<pid_t> same, own;
    for (int w = 0; w < 3; ++w)
        same.push_back(SpawnWorker("CreateSameIds", env));
    for (int w = 0; w < 4; ++w) {
        auto e = env;
        e["NV_QUEUE_PREFIX"] = "W" + std::to_string(w) + "-";
        own.push_back(SpawnWorker("CreateOwnIds", e));
    }
    int sameOk = 0, ownOk = 0;
    for (pid_t p : same) {
        ASSERT_GT(p, 0);
        sameOk += WaitWorker(p);
    }
    for (pid_t p : own) {
        ASSERT_GT(p, 0);
        ownOk += WaitWorker(p);
    }
    EXPECT_EQ(sameOk, kSameIds);
    EXPECT_EQ(ownOk, 4 * kDocsPerWorker);
    EXPECT_EQ(rows(), kSameIds + 4 * kDocsPerWorker);
    std::set<std::string> links;
    for (db::DataSet ds = conn_->query("SELECT ID, BLOBLINK FROM nv_queue"); !ds.eof(); ds.next()) {
        const std::string link = ds.text("BLOBLINK");
        EXPECT_TRUE(links.insert(link).second) << link;
        std::ifstream in(blobs_ + link, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(content, ds.text("ID")) << link;
    }
    EXPECT_EQ(files().size(), links.size()); // no file of a failed creation stays
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueRunnersTest,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
