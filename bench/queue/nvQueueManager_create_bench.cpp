// Creating queue records against the same row inserts as raw prepared SQL in one transaction,
// on SQLite and on MariaDB in the same run. A document has ten fields and five 1 KiB blobs
// stored in the database; the document log is off.
#include "queue/nvQueueManager.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include "nvQueueManager_bench.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace nv;

namespace {

// Both sides depend on this count: document() attaches this many blobs, and the raw insert writes
// one row for each, indexing proto.Blobs with the same bound.
constexpr int kBlobs = 5;

using queuebench::connection_string;

// Called at the start of each benchmark function, so a run begins with an empty nv_queue and does
// not pay for rows that an earlier run left in the indexes.
void fresh_table(const std::string &cs) {
    db::Connection c(cs);
    c.open();
    c.execute("DROP TABLE IF EXISTS nv_queue");
    db::create_queue_schema(c);
}

// The field values are numbered n * 10 + f, so document 3 holds "value 30" to "value 39" and no
// two documents share a value. The blobs are the same in every document: page0 is filled with 'a',
// page4 with 'e'.
TDocumentQueueRecord document(uint64_t n) {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Import;
    r.Task = nvQT_Export;
    for (int f = 0; f < 10; ++f)
        SetMetaField(r, u"Field" + Utf8ToString(std::to_string(f)),
                     u"value " + Utf8ToString(std::to_string(n * 10 + f)), 100, false);
    for (int b = 0; b < kBlobs; ++b) {
        TnvBlob blob;
        blob.BlobName = u"page" + Utf8ToString(std::to_string(b));
        blob.Extension = u".tif";
        blob.MimeType = u"image/tiff";
        blob.BlobData = AnsiString(1024, static_cast<char>('a' + b));
        blob.BlobSize = 1024;
        r.Blobs.push_back(blob);
    }
    return r;
}

void BM_CreateQueueRecord(benchmark::State &state) {
    const std::string cs = connection_string(static_cast<int>(state.range(0)));
    fresh_table(cs);
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(cs);
    s.BlobPath = Utf8ToString(std::filesystem::temp_directory_path().string() + "/nv-bench-blobs");
    TnvQueueManager m(s);
    m.ConsoleTools->WriteDocLogDatabase = false;
    m.ConsoleTools->WriteDocMetaDatabase = false;
    uint64_t n = 0;
    for (auto _ : state) {
        // Building the record stays out of the measured time, because the raw side also has its
        // values ready before its loop. Each iteration gets a new record, since n goes up by one.
        state.PauseTiming();
        TDocumentQueueRecord r = document(n++);
        state.ResumeTiming();
        if (!m.CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"bench"))
            state.SkipWithError(StringToUtf8(m.Message.Get()).c_str());
    }
}

// The baseline: the same rows inserted with two prepared statements in one transaction, the
// values ready (no XML, hashes or subject).
void BM_RawPreparedInsert(benchmark::State &state) {
    const std::string cs = connection_string(static_cast<int>(state.range(0)));
    fresh_table(cs);
    db::Connection c(cs);
    c.open();
    // The record and its metadata XML are made once, ahead of the loop. The iterations then insert
    // the same metadata and blob bytes, and only the ids and hashes change.
    const TDocumentQueueRecord proto = document(0);
    const AnsiString meta = MetaDataToXML(proto.MetaData);
    // The row with SUBID 0 carries the values of the document as a whole next to its first blob.
    // :CD stands in three places, so one bind fills the creation, change and retry dates.
    db::Query row0(c, "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,STACKID,STATE,TASK,"
                      "RETRIES,RETRYDATE,CHECKSUM,KEYHASH,PRIORITY,USERNAME,CLIENT,APPLICATION,"
                      "ORIGIN,PROJECT,DESTINATION,EXPORTTITLE,METADATA,METATABLEDATA,PROCESSLOG,"
                      "EXPORTSERVICE,ENGINEBUFFER,CONVERTSCHEME,SCRIPTSCHEME,POSTSCRIPTSCHEME,"
                      "EXPORTSCHEME,SCRIPTBUFFER,SUBJECT,MESSAGES,EXTENSION,MIMETYPE,BLOBNAME,"
                      "BLOBPARTID,PARTITIONED,COMPRESSED,BLOBSIZE,BLOBDATA,BLOBLINK,DOCTYPE) "
                      "VALUES (:ID,:SUBID,:CD,:CD,:ST,'IMPORT','EXPORT',0,:CD,:CS,:KH,0,:U,:C,"
                      ":A,'','','','',:MD,:MT,:PL,'','','','','','','',:SJ,'',:EX,:MI,:BN,0,'0',"
                      "'0',:BS,:BD,'','')");
    // Used for blobs 1 to 4. It names only the key, the dates and the blob columns; the columns
    // left out, such as STATE and METADATA, get what the schema gives them by default.
    db::Query rowN(c, "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,EXTENSION,MIMETYPE,"
                      "BLOBNAME,BLOBPARTID,PARTITIONED,COMPRESSED,BLOBSIZE,BLOBDATA,BLOBLINK,"
                      "DOCTYPE) VALUES (:ID,:SUBID,:CD,:CD,:EX,:MI,:BN,0,'0','0',:BS,:BD,'','')");
    for (auto _ : state) {
        // Random ids and hashes as a stored document has them, so both sides fill the
        // indexes alike.
        const std::string id = TnvTools::CreateId().Str();
        const std::string stack = TnvTools::CreateId().Str();
        const std::string hash = TnvTools::CreateId().Str();
        // One transaction spans the five rows of a document, so an iteration pays for one commit
        // and not for five.
        db::Transaction tx(c);
        for (int i = 0; i < kBlobs; ++i) {
            db::Query &q = i == 0 ? row0 : rowN;
            const TnvBlob &b = proto.Blobs[static_cast<size_t>(i)];
            q.bind("ID", db::Value(id)).bind("SUBID", db::Value(int32_t{i}));
            q.bind("CD", db::Value("0000000000000000h"));
            // These parameters exist only in row0. The binds outside this branch use names that
            // both statements have.
            if (i == 0)
                q.bind("ST", db::Value(stack))
                    .bind("CS", db::Value(hash))
                    .bind("KH", db::Value(hash))
                    .bind("U", db::Value("user"))
                    .bind("C", db::Value("host"))
                    .bind("A", db::Value("bench"))
                    .bind("MD", db::Value::binary(meta))
                    .bind("MT", db::Value::binary(""))
                    .bind("PL", db::Value("log line"))
                    .bind("SJ", db::Value("subject"));
            // The size bound to BS is a literal and has to agree with the 1024 bytes that
            // document() puts into each blob.
            q.bind("EX", db::Value(".tif"))
                .bind("MI", db::Value("image/tiff"))
                .bind("BN", db::Value("page"))
                .bind("BS", db::Value(int64_t{1024}))
                .bind("BD", db::Value::binary(b.BlobData));
            q.execute();
        }
        // The commit lies inside the loop, so its cost is part of the measured time.
        tx.commit();
    }
}

} // namespace

// Argument: 0 SQLite, 1 MariaDB.
BENCHMARK(BM_CreateQueueRecord)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Real time is used because waiting for the disk or the database server does not show up in the
// CPU time of this process.
BENCHMARK(BM_RawPreparedInsert)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
#ifdef NV_BENCH_MARIADB
// Registered only when NV_BENCH_MARIADB is defined; otherwise the program runs with argument 0
// alone.
BENCHMARK(BM_CreateQueueRecord)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawPreparedInsert)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
