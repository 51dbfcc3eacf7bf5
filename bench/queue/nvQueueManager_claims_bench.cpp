// Claim and finish of 10,000 waiting documents: claims with leases (ClaimQueueRecords and the
// fenced finish, also by a run that keeps its record of claims) against the claim path without
// leases (the waiting batch, then one conditional state update per document to claim and one to
// finish), on SQLite and MariaDB in the same run. Each iteration puts the documents back to IDLE
// first (not timed). Then the save of documents a runner holds claims on, through the document
// object (its manager of its own), into the queue and into files with their zips.
#include "queue/nvQueueManager.h"

#include "document/nvDocument.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "queue/nvQueueManager_runrecord.h"

#include "nvQueueManager_bench.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nv;

namespace {

constexpr int kDocs = 10000;
constexpr int kBatch = 50;

using queuebench::Queue;
Queue &queue(int backend) {
    static std::map<int, Queue> queues;
    Queue &q = queues[backend];
    if (q.manager)
        return q;
    queuebench::open_empty_queue(q, backend);
    db::Transaction tx(*q.conn);
    db::Query put(*q.conn, "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,STATE,TASK,"
                           "RETRIES,PRIORITY,BLOBSIZE) VALUES (:ID,0,:CD,:CD,'IDLE','EXPORT',0,"
                           ":P,0)");
    for (int i = 0; i < kDocs; ++i) {
        char id[40], cd[20];
        std::snprintf(id, sizeof id, "%08X%024d", i * 2654435761u, i);
        std::snprintf(cd, sizeof cd, "0000A%03Xh%08Xh", i % 4096, i);
        put.bind("ID", db::Value(std::string(id)))
            .bind("CD", db::Value(std::string(cd)))
            .bind("P", db::Value(int32_t{i % 5}));
        put.execute();
    }
    tx.commit();
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(q.cs);
    s.BlobPath = Utf8ToString(std::filesystem::temp_directory_path().string() + "/nv-bench-blobs");
    q.manager = std::make_unique<TnvQueueManager>(s);
    q.manager->ConsoleTools->WriteDocLogDatabase = false;
    q.manager->ConsoleTools->LogToFile = false;
    return q;
}

void reset(Queue &q) {
    q.conn->execute("UPDATE nv_queue SET STATE = 'IDLE'");
    q.conn->execute("DELETE FROM nv_queue_claims");
}

// Each iteration: the documents back to IDLE (not timed), then Batch(list) until it takes
// none; Batch claims and finishes a batch and returns the number it finished.
template <class Batch> void claim_and_finish(benchmark::State &state, Queue &q, Batch batch) {
    for (auto _ : state) {
        state.PauseTiming();
        reset(q);
        state.ResumeTiming();
        int done = 0;
        for (int n = 0; (n = batch()) > 0;)
            done += n;
        if (done != kDocs)
            state.SkipWithError("not every document was finished");
    }
}

void BM_ClaimAndFinishWithLeases(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    claim_and_finish(state, q, [&] {
        TDocumentQueueRecords batch;
        if (!q.manager->ClaimQueueRecords(batch, kBatch, TnvQueueTasks{}))
            state.SkipWithError("claim failed");
        int done = 0;
        for (const TDocumentQueueRecord &r : batch)
            done += q.manager->ClaimQueueRecord(r.Id.Str(), nvQS_Processing, nvQS_Export);
        return done;
    });
}

// The same by a manager whose run keeps its record of claims (a manager of an installation):
// the record names each batch before it commits.
void BM_ClaimAndFinishWithLeasesAndRunRecord(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    static std::map<int64_t, std::unique_ptr<TnvQueueManager>> recorded;
    std::unique_ptr<TnvQueueManager> &m = recorded[state.range(0)];
    if (!m) {
        TnvQueueSettings s;
        s.ConnectionString = Utf8ToString(q.cs);
        s.BlobPath =
            Utf8ToString(std::filesystem::temp_directory_path().string() + "/nv-bench-blobs");
        s.Record = std::make_shared<queue_detail::RunRecord>(queue_detail::RecordPlace{
            std::filesystem::temp_directory_path().string() + "/nv-bench-records/", "bench"});
        m = std::make_unique<TnvQueueManager>(s);
        m->ConsoleTools->WriteDocLogDatabase = false;
        m->ConsoleTools->LogToFile = false;
    }
    claim_and_finish(state, q, [&] {
        TDocumentQueueRecords batch;
        if (!m->ClaimQueueRecords(batch, kBatch, TnvQueueTasks{}))
            state.SkipWithError("claim failed");
        int done = 0;
        for (const TDocumentQueueRecord &r : batch)
            done += m->ClaimQueueRecord(r.Id.Str(), nvQS_Processing, nvQS_Export);
        return done;
    });
}

// The claim path without leases: what ClaimQueueRecords did before, and the finish by the same
// conditional state update.
void BM_ClaimAndFinishWithoutLeases(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    db::Query cas(*q.conn, "UPDATE nv_queue SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE WHERE "
                           "ID = :ID AND SUBID = 0 AND STATE = :OLDSTATE");
    const auto move = [&](const std::string &id, const char *from, const char *to) {
        cas.bind("NEWSTATE", db::Value(to))
            .bind("CHANGEDATE", db::Value("0000A000h00000000h"))
            .bind("ID", db::Value(id))
            .bind("OLDSTATE", db::Value(from));
        return cas.execute() == 1;
    };
    claim_and_finish(state, q, [&] {
        TDocumentQueueRecords batch;
        if (!q.manager->GetQueueRecordHeader(batch, kBatch, TnvQueueTasks{}))
            state.SkipWithError("batch failed");
        std::vector<std::string> taken;
        for (const TDocumentQueueRecord &r : batch)
            if (move(r.Id.Str(), "IDLE", "PROCESSING"))
                taken.push_back(r.Id.Str());
        int done = 0;
        for (const std::string &id : taken)
            done += move(id, "PROCESSING", "EXPORT");
        return done;
    });
}

// A runner claims kSaved documents; each iteration loads each into a document object of its
// own (not timed) and saves it with a changed field, as a script does with SaveToQueue.
constexpr int kSaved = 100;

// Claims kSaved documents into Batch; false (the benchmark skipped) when a claim fails.
bool claim_saved(Queue &Q, benchmark::State &State, TDocumentQueueRecords &Batch) {
    for (TDocumentQueueRecords part; static_cast<int>(Batch.size()) < kSaved;) {
        if (!Q.manager->ClaimQueueRecords(part, kSaved - static_cast<int>(Batch.size()),
                                          TnvQueueTasks{}) ||
            part.empty()) {
            State.SkipWithError("claim failed");
            return false;
        }
        Batch.insert(Batch.end(), part.begin(), part.end());
    }
    return true;
}

// Each document of Batch loaded into a document object of its own (which makes a manager of
// its own on first use, its logs off); none (the benchmark skipped) when one does not load.
std::vector<std::unique_ptr<TnvDocument>>
load_claimed(const Queue &Q, const TDocumentQueueRecords &Batch, benchmark::State &State) {
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(Q.cs);
    s.BlobPath = Utf8ToString(std::filesystem::temp_directory_path().string() + "/nv-bench-blobs");
    std::vector<std::unique_ptr<TnvDocument>> docs;
    for (const TDocumentQueueRecord &r : Batch) {
        auto d = std::make_unique<TnvDocument>();
        d->QueueSettings = s;
        if (!d->LoadFromQueue(r.Id.Str())) {
            State.SkipWithError("load failed");
            return {};
        }
        d->GetQueueManager().ConsoleTools->WriteDocLogDatabase = false;
        d->GetQueueManager().ConsoleTools->WriteDocMetaDatabase = false;
        d->GetQueueManager().ConsoleTools->LogToFile = false;
        docs.push_back(std::move(d));
    }
    return docs;
}

void BM_SaveClaimedDocument(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    reset(q);
    TDocumentQueueRecords batch;
    if (!claim_saved(q, state, batch))
        return;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<TnvDocument>> docs = load_claimed(q, batch, state);
        if (docs.empty())
            return;
        for (auto &d : docs)
            d->SetField(u"Round", u"Round", Variant(++round));
        state.ResumeTiming();
        for (auto &d : docs)
            if (!d->SaveToQueue(true, nvTM_Copy, u"bench"))
                state.SkipWithError("save failed");
        state.PauseTiming();
        docs.clear();
        state.ResumeTiming();
    }
}

// The same documents saved as document files with their zips beside them (SaveToFile with
// CreateZip), as a script keeps a copy of each: the file and its zip replaced through the door
// for files at every iteration.
void BM_SaveClaimedDocumentToFileWithZip(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    reset(q);
    TDocumentQueueRecords batch;
    if (!claim_saved(q, state, batch))
        return;
    const std::vector<std::unique_ptr<TnvDocument>> docs = load_claimed(q, batch, state);
    if (docs.empty())
        return;
    const std::string out = std::filesystem::temp_directory_path().string() + "/nv-bench-saved-" +
                            std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(out);
    for (auto _ : state)
        for (size_t i = 0; i < docs.size(); ++i)
            if (!docs[i]->SaveToFile(Utf8ToString(out + std::to_string(i) + ".xml"), true))
                state.SkipWithError("save failed");
    std::filesystem::remove_all(out);
}

} // namespace

#define NV_CLAIM_BENCH(fn)                                                                         \
    BENCHMARK(fn)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);            \
    NV_CLAIM_BENCH_MARIADB(fn)
#ifdef NV_BENCH_MARIADB
#define NV_CLAIM_BENCH_MARIADB(fn)                                                                 \
    BENCHMARK(fn)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#else
#define NV_CLAIM_BENCH_MARIADB(fn)
#endif

NV_CLAIM_BENCH(BM_ClaimAndFinishWithoutLeases)
NV_CLAIM_BENCH(BM_ClaimAndFinishWithLeases)
NV_CLAIM_BENCH(BM_ClaimAndFinishWithLeasesAndRunRecord)
NV_CLAIM_BENCH(BM_SaveClaimedDocument)
BENCHMARK(BM_SaveClaimedDocumentToFileWithZip)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
