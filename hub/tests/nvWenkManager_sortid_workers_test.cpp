// Sort positions of several processes on one queue: blobs with SortId -1 stored by eight
// processes at once, and tacks deleted with KeepBlobs while others store, on SQLite and
// MariaDB; every position stays distinct.
#include "nvWenkManager_testing.h"

#include <set>

using namespace nv;
using namespace hubtest;

namespace {

// Eight workers with 200 blobs each make 1600 rows competing for positions in one queue.
constexpr int kSortIdWorkers = 8;
constexpr int kSortIdBlobs = 200;
// Two deleting workers share these tacks, one taking the even and one the odd numbers.
constexpr int kKeepTacks = 40;

// The worker bodies are ordinary tests in the same program. The variable tells a started worker
// from the normal run, where they skip themselves.
bool sortid_worker_process() {
    return !Env("NV_HUB_WORKER").empty();
}

TEST(HubWorker, MinusOneBlobs) {
    if (!sortid_worker_process())
        GTEST_SKIP() << "runs in worker processes only";
    TnvWenkManager m;
    m.DocLogTools().WriteDocLogDatabase = false;
    const int count = std::atoi(Env("NV_HUB_COUNT").c_str());
    // Blocks until the parent lets go of its pipe. Each worker has built its manager by then, so
    // the stores really overlap instead of following the start-up times.
    WaitForEof("NV_HUB_GO_FD");
    for (int i = 0; i < count; ++i) {
        TnvBlob b;
        b.BlobData = "x";
        b.Extension = u".txt";
        // -1 asks the manager for the next position in the queue; finding and using it must not be
        // interleaved with another process.
        b.SortId = -1;
        TnvBlobs list = {b};
        m.CreateBlobRecord(list, u"/Shared", u"w", TIdType(), nvTM_Copy, nvQS_Idle, false, u"");
    }
}

TEST(HubWorker, KeepBlobDeletes) {
    if (!sortid_worker_process())
        GTEST_SKIP() << "runs in worker processes only";
    TnvWenkManager m;
    m.DocLogTools().WriteDocLogDatabase = false;
    const int first = std::atoi(Env("NV_HUB_INDEX").c_str());
    WaitForEof("NV_HUB_GO_FD");
    // Index 0 deletes T0, T2 up to T38 and index 1 deletes T1, T3 up to T39, so no tack is deleted
    // twice.
    for (int t = first; t < kKeepTacks; t += 2) {
        TnvBlobs out;
        m.DeleteQueueRecord(TIdType("T" + std::to_string(t)), true, out, u"w");
    }
}

using HubSortIds = HubTest;

TEST_P(HubSortIds, MinusOneBlobsOfEightProcessesGetDistinctPositions) {
    ActiveQueue(u"/Shared", "QS");
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < kSortIdWorkers; ++k)
        pids.push_back(
            SpawnWorker("MinusOneBlobs", {{"NV_HUB_COUNT", std::to_string(kSortIdBlobs)}}, &pipes));
    pipes.Go();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), kSortIdWorkers * kSortIdBlobs);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT SORTID) FROM nv_wenk_blobs"),
              kSortIdWorkers * kSortIdBlobs);
    // With 1600 distinct positions a highest one of 1600 also shows that no numbers were skipped.
    EXPECT_EQ(Count("SELECT MAX(SORTID) FROM nv_wenk_blobs"), kSortIdWorkers * kSortIdBlobs);
}

TEST_P(HubSortIds, KeepBlobDeletesBesideMinusOneStoresStayDistinct) {
    ActiveQueue(u"/Shared", "QS");
    // Runs on across all tacks: 40 tacks with 3 blobs each start at the distinct positions 1 to
    // 120.
    int sort = 0;
    for (int t = 0; t < kKeepTacks; ++t) {
        const std::string tack = "T" + std::to_string(t);
        conn_->execute("INSERT INTO nv_wenk_tacks (ID,QUEUEID,STATE) VALUES (:ID,'QS','IDLE')",
                       {{"ID", tack}});
        for (int b = 0; b < 3; ++b)
            conn_->execute("INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STATE,"
                           "CREATIONDATE,EXTENSION) VALUES (:ID,:S,:T,'QS','IDLE','0','.txt')",
                           {{"ID", tack + "B" + std::to_string(b)}, {"S", ++sort}, {"T", tack}});
    }
    WorkerPipes pipes;
    std::vector<pid_t> pids;
    for (int k = 0; k < 2; ++k) {
        pids.push_back(
            SpawnWorker("KeepBlobDeletes", {{"NV_HUB_INDEX", std::to_string(k)}}, &pipes));
        // Deleting moves the kept blobs to the end of the queue, where the storing workers append
        // as well, so both compete for the same numbers.
        pids.push_back(SpawnWorker("MinusOneBlobs", {{"NV_HUB_COUNT", "100"}}, &pipes));
    }
    pipes.Go();
    for (pid_t p : pids)
        EXPECT_EQ(WaitWorker(p), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
    // 120 kept blobs and 2 times 100 new ones make 320. The highest position is not checked, since
    // moving blobs to the end leaves their old numbers behind.
    const int64_t blobs = kKeepTacks * 3 + 200;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), blobs);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT SORTID) FROM nv_wenk_blobs"), blobs);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, HubSortIds, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
