// Reading the queue against raw prepared SQL on the same table, on SQLite and MariaDB in the
// same run: the waiting batch, the read of one document by id, a page at offset 50,000, and
// claiming against the unconditional state update. 60,000 documents of one blob row each.
#include "queue/nvQueueManager.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvQueueManager_bench.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using namespace nv;

namespace {

// The page benchmarks need at least 50,050 documents, and the waiting batch needs 100 in state
// IDLE; one in ten is, which makes 6,000.
constexpr int kDocs = 60000;

// Makes 32 characters: eight hex digits from the product, which wraps at 32 bits, and i in 24
// decimal digits. id_of(1) starts with 9E3779B1 and id_of(2) with 3C6EF362, so neighbouring
// documents lie far apart in the index, while the second part keeps the ids unique.
std::string id_of(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X%024d", i * 2654435761u, i);
    return buf;
}

// One filled queue per back end, made once.
using queuebench::Queue;
// The manager doubles as the mark for a finished queue: it is set only after the rows are
// committed. References into a std::map stay valid when the other back end is added.
Queue &queue(int backend) {
    static std::map<int, Queue> queues;
    Queue &q = queues[backend];
    if (q.manager)
        return q;
    queuebench::open_empty_queue(q, backend);
    // All 60,000 inserts share one transaction; a commit per row would make the setup far slower.
    db::Transaction tx(*q.conn);
    db::Query put(*q.conn,
                  "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,STACKID,STATE,TASK,"
                  "RETRIES,RETRYDATE,PRIORITY,USERNAME,CLIENT,APPLICATION,ORIGIN,SUBJECT,"
                  "METADATA,EXTENSION,MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,COMPRESSED,"
                  "PARTITIONED,BLOBPARTID) VALUES (:ID,0,:CD,:CD,'S',:ST,'EXPORT',0,:CD,:P,'user',"
                  "'host','app','/IN','subject',:MD,'.txt','text/plain','page',4,'data','','0',"
                  "'0',0)");
    const std::string meta = MetaDataToXML({});
    for (int i = 0; i < kDocs; ++i) {
        char cd[20];
        // The first part repeats every 4,096 documents and the second is i itself. Document 5000
        // gets 0000A388h00001388h, so the order by creation date differs from the order of
        // insertion.
        std::snprintf(cd, sizeof cd, "0000A%03Xh%08Xh", i % 4096, i);
        // IDLE documents have an i divisible by 10 and so always priority 0. Among them the
        // waiting batch is ordered by creation date alone.
        put.bind("ID", db::Value(id_of(i)))
            .bind("CD", db::Value(std::string(cd)))
            .bind("ST", db::Value(i % 10 == 0 ? "IDLE" : "EXPORT"))
            .bind("P", db::Value(int32_t{i % 5}))
            .bind("MD", db::Value::binary(meta));
        put.execute();
    }
    // The commit has to come before the manager is created, as the manager is given only the
    // connection string and not this connection.
    tx.commit();
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(q.cs);
    s.BlobPath = Utf8ToString(std::filesystem::temp_directory_path().string() + "/nv-bench-blobs");
    q.manager = std::make_unique<TnvQueueManager>(s);
    q.manager->ConsoleTools->WriteDocLogDatabase = false;
    return q;
}

void BM_WaitingBatch(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    TDocumentQueueRecords list;
    for (auto _ : state)
        if (!q.manager->GetQueueRecordHeader(list, 100, TnvQueueTasks{nvQT_Export}) ||
            list.size() != 100)
            state.SkipWithError("batch failed");
}

void BM_RawWaitingBatch(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    // Prepared once, outside the loop; the iterations pay only for binding, running and fetching.
    db::Query sel(*q.conn, "SELECT ID,SUBID,STACKID,STATE,TASK,RETRIES,CREATIONDATE,CHANGEDATE,"
                           "RETRYDATE,PRIORITY,USERNAME,CLIENT,APPLICATION,ORIGIN,BLOBNAME,SUBJECT,"
                           "MESSAGES FROM nv_queue WHERE SUBID = 0 AND STATE = :S AND TASK IN "
                           "(:T) ORDER BY PRIORITY DESC, CREATIONDATE, ID LIMIT 0,100");
    for (auto _ : state) {
        sel.bind("S", db::Value("IDLE")).bind("T", db::Value("EXPORT"));
        size_t n = 0;
        // Every field of every row is read, so the baseline also pays for fetching the values and
        // not just for running the query.
        for (db::DataSet ds = sel.open(); !ds.eof(); ds.next()) {
            for (size_t c = 0; c < ds.field_count(); ++c)
                benchmark::DoNotOptimize(ds.value(c));
            ++n;
        }
        if (n != 100)
            state.SkipWithError("raw batch failed");
    }
}

void BM_ReadById(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    TDocumentQueueRecord r;
    // Starts at 0 here and in the raw version, so both read the same ids in the same order and
    // begin again after kDocs.
    int i = 0;
    for (auto _ : state)
        if (!q.manager->GetQueueRecord(r, TIdType(id_of(i++ % kDocs)), -1, true))
            state.SkipWithError("read failed");
}

void BM_RawReadById(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    db::Query sel(*q.conn, "SELECT * FROM nv_queue WHERE ID = :JOBID ORDER BY SUBID");
    int i = 0;
    for (auto _ : state) {
        sel.bind("JOBID", db::Value(id_of(i++ % kDocs)));
        // A document has a single row in this table, so reading the first row is enough.
        db::DataSet ds = sel.open();
        if (ds.eof())
            state.SkipWithError("raw read failed");
        for (size_t c = 0; c < ds.field_count(); ++c)
            benchmark::DoNotOptimize(ds.value(c));
    }
}

void BM_PageAt50000(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    TDocumentQueueRecords list;
    for (auto _ : state)
        if (!q.manager->GetQueueRecordHeader(list, 50000, 50, TnvQueueFilter{}) ||
            list.size() != 50)
            state.SkipWithError("page failed");
}

void BM_RawPageAt50000(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    // Each priority has 12,000 documents, so 48,000 rows with priorities 4 to 1 come first, and
    // the page begins 2,000 rows into priority 0.
    db::Query sel(*q.conn, "SELECT ID,SUBID,STACKID,STATE,TASK,RETRIES,CREATIONDATE,CHANGEDATE,"
                           "RETRYDATE,PRIORITY,USERNAME,CLIENT,APPLICATION,ORIGIN,BLOBNAME,SUBJECT,"
                           "MESSAGES FROM nv_queue WHERE SUBID = 0 ORDER BY PRIORITY DESC, "
                           "CREATIONDATE, ID LIMIT 50 OFFSET 50000");
    for (auto _ : state) {
        size_t n = 0;
        for (db::DataSet ds = sel.open(); !ds.eof(); ds.next()) {
            for (size_t c = 0; c < ds.field_count(); ++c)
                benchmark::DoNotOptimize(ds.value(c));
            ++n;
        }
        if (n != 50)
            state.SkipWithError("raw page failed");
    }
}

// Claims alternate the state of one document between IDLE and ONHOLD, so every claim succeeds.
void BM_Claim(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    const std::string id = id_of(1);
    // Document 1 is stored with state EXPORT. Without this step the first claim, which expects
    // IDLE, would not match.
    q.manager->SetQueueRecordState(id, nvQS_Idle);
    bool idle = true;
    for (auto _ : state) {
        if (!q.manager->ClaimQueueRecord(id, idle ? nvQS_Idle : nvQS_OnHold,
                                         idle ? nvQS_OnHold : nvQS_Idle))
            state.SkipWithError("claim failed");
        // Has to change together with the stored state, because the next claim expects the state
        // this one has just set.
        idle = !idle;
    }
}

void BM_RawUnconditionalUpdate(benchmark::State &state) {
    Queue &q = queue(static_cast<int>(state.range(0)));
    // The WHERE clause does not look at the old state, which is the difference from a claim that
    // this pair measures.
    db::Query upd(*q.conn, "UPDATE nv_queue SET STATE = :S, CHANGEDATE = :CD WHERE ID = :ID AND "
                           "SUBID = 0");
    // A different document from the one in BM_Claim, so the two benchmarks do not disturb each
    // other's state.
    const std::string id = id_of(2);
    bool idle = true;
    for (auto _ : state) {
        upd.bind("S", db::Value(idle ? "ONHOLD" : "IDLE"))
            .bind("CD", db::Value("0000A000h00000000h"))
            .bind("ID", db::Value(id));
        upd.execute();
        idle = !idle;
    }
}

} // namespace

// NV_QUEUE_BENCH_MARIADB may be defined further down, because a macro is expanded only where it is
// used. The semicolons are inside, so the uses below need none.
#define NV_QUEUE_BENCH(fn)                                                                         \
    BENCHMARK(fn)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();                           \
    NV_QUEUE_BENCH_MARIADB(fn)
#ifdef NV_BENCH_MARIADB
#define NV_QUEUE_BENCH_MARIADB(fn)                                                                 \
    BENCHMARK(fn)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
#else
// Expands to nothing, which leaves only the SQLite run.
#define NV_QUEUE_BENCH_MARIADB(fn)
#endif

// Benchmarks run in the order of registration and share one table per back end. The two that
// change states come last, so the reads before them see the table as it was filled.
NV_QUEUE_BENCH(BM_WaitingBatch)
NV_QUEUE_BENCH(BM_RawWaitingBatch)
NV_QUEUE_BENCH(BM_ReadById)
NV_QUEUE_BENCH(BM_RawReadById)
NV_QUEUE_BENCH(BM_PageAt50000)
NV_QUEUE_BENCH(BM_RawPageAt50000)
NV_QUEUE_BENCH(BM_Claim)
NV_QUEUE_BENCH(BM_RawUnconditionalUpdate)

BENCHMARK_MAIN();
