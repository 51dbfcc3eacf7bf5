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

// Creates the documents of a worker: ids from IdOf(k), one blob named "same" whose bytes are
// the document's id.
template <class IdOf> int CreateDocuments(int count, IdOf id_of) {
    TnvQueueSettings s = WorkerSettings();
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

// Claims waiting documents batch by batch until none is left; writes the ids it took, one a
// line, to NV_QUEUE_OUT.
TEST(QueueWorker, ClaimAll) {
    if (Env("NV_QUEUE_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    TnvQueueSettings s = WorkerSettings();
    TnvQueueManager m(s);
    std::ofstream out(Env("NV_QUEUE_OUT"));
    int failures = 0;
    for (;;) {
        TDocumentQueueRecords batch;
        if (!m.GetQueueRecordHeader(batch, 50, TnvQueueTasks{})) {
            if (++failures > 20)
                std::exit(2);
            continue;
        }
        if (batch.empty())
            break;
        for (const TDocumentQueueRecord &r : batch)
            if (m.ClaimQueueRecord(r.Id.Str(), nvQS_Idle, nvQS_Processing))
                out << r.Id.Str() << "\n";
    }
    out.close();
    std::exit(out ? 0 : 3);
}

using QueueRunnersTest = QueueTest;

// Four runners claiming from one queue take every document exactly once.
TEST_P(QueueRunnersTest, ClaimingRace) {
    constexpr int kDocs = 6000;
    {
        db::Transaction tx(*conn_);
        db::Query put(*conn_, "INSERT INTO nv_queue (ID,SUBID,STATE,TASK,PRIORITY,CREATIONDATE,"
                              "BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',:P,'0000A000h00000000h',0)");
        for (int i = 0; i < kDocs; ++i) {
            put.bind("ID", db::Value("R" + std::to_string(i))).bind("P", db::Value(int32_t{i % 3}));
            put.execute();
        }
        tx.commit();
    }
    std::vector<pid_t> workers;
    for (int w = 0; w < 4; ++w)
        workers.push_back(
            SpawnWorker("ClaimAll", {{"NV_QUEUE_CS", cs_},
                                     {"NV_QUEUE_BLOBS", blobs_},
                                     {"NV_QUEUE_OUT", dir_ + "/taken" + std::to_string(w)}}));
    for (pid_t p : workers) {
        ASSERT_GT(p, 0);
        EXPECT_EQ(WaitWorker(p), 0);
    }
    std::multiset<std::string> taken;
    std::vector<size_t> perWorker;
    for (int w = 0; w < 4; ++w) {
        std::ifstream in(dir_ + "/taken" + std::to_string(w));
        size_t n = 0;
        for (std::string id; std::getline(in, id); ++n)
            taken.insert(id);
        perWorker.push_back(n);
    }
    EXPECT_EQ(taken.size(), static_cast<size_t>(kDocs));
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), static_cast<size_t>(kDocs));
    EXPECT_EQ(rows("STATE = 'PROCESSING'"), kDocs);
    RecordProperty("taken per worker", ::testing::PrintToString(perWorker));
}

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
