// Storing tacks in the hub against their baselines, in the same run:
// - a tack with one 100 MB file in copy mode beside "cp --reflink=never" of the same file
//   (warm cache, median of five, document log off; SQLite);
// - tacks of five 1 KiB blobs in memory beside raw prepared SQL doing the same inserts in one
//   transaction per tack plus the same file writes, on SQLite and on MariaDB.
#include "hub/nvWenkManager.h"

#include "bench/hub/nvWenkManager_bench.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvFileIO.h"
#include "system/nvToolsEvo2.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Times CreateQueueRecord for one large file given by path and for many small tacks held in
// memory, each beside a baseline that does comparable work by a cp process or by direct SQL and
// file writes. Work happens below BenchDir(): installation() sets up the queue, and
// remove_queue_files() empties its folder so that stored files do not pile up from case to case.
// The large pair reads one source file that large_file() makes on first use and warm() reads
// before the clock starts. The small pair takes its blob contents from small_tack().
extern char **environ;

using namespace nv;
namespace fs = std::filesystem;

namespace {

using hubbench::BenchDir;

// An installation with one active queue "QB".
std::string installation(int backend) {
    return hubbench::Installation(backend, u"Bench",
                                  {{u"Active", Variant(true)}, {u"Id", Variant(String(u"QB"))}});
}

constexpr int kBlobs = 5;
// A whole multiple of the 1 MiB chunk in large_file(), so the division there leaves no rest:
// 104,857,600 / 1,048,576 = 100 chunks.
constexpr size_t kLargeFile = 100u * 1024 * 1024;

// Both switches are cleared before the manager is handed out, so no tack is stored with them on;
// the baselines write no such log rows either.
std::unique_ptr<TnvWenkManager> manager() {
    auto m = std::make_unique<TnvWenkManager>();
    m->DocLogTools().WriteDocLogDatabase = false;
    m->DocLogTools().WriteDocMetaDatabase = false;
    return m;
}

const std::string &large_file() {
    // The lambda runs on the first call only. Its stream is closed when the lambda returns, so the
    // data is flushed before a caller sees the path.
    static const std::string path = [] {
        const std::string p = BenchDir() + "/large.bin";
        std::ofstream out(p, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // Byte i is i * 131 + 7 cut to eight bits: 7, 138, then 269 - 256 = 13. The pattern keeps
        // the file from being a run of equal bytes.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + 7);
        for (size_t i = 0; i < kLargeFile / chunk.size(); ++i)
            out << chunk;
        return p;
    }();
    return path;
}

void warm(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string buf(1 << 20, '\0');
    // A short read ends the loop. For the 100 MiB file, 100 reads fill the buffer and the next one
    // finds the end.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())))
        benchmark::DoNotOptimize(buf.data());
}

// The folder is made again at once, so the next store finds it present and empty. Only files go;
// the rows in the database stay.
void remove_queue_files() {
    std::error_code ec;
    fs::remove_all(BenchDir() + "/sys/data/wenk/QB", ec);
    fs::create_directories(BenchDir() + "/sys/data/wenk/QB", ec);
}

void BM_StoreLargeFileCopy(benchmark::State &state) {
    installation(0);
    auto m = manager();
    // large_file() is evaluated first, so the file exists before it is read into the page cache.
    warm(large_file());
    for (auto _ : state) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        TnvBlob b;
        // The blob carries a path and a size but no BlobData. The source has to outlive the store,
        // because later repetitions and the cp case read the same file; hence copy mode.
        b.BlobLink = Utf8ToString(large_file());
        b.Extension = u".bin";
        b.BlobSize = static_cast<int64_t>(kLargeFile);
        r.Blobs.push_back(b);
        m->CreateQueueRecord(r, u"/Bench", false, nvTM_Copy, u"bench");
        // The clean-up is not timed, and it keeps the 100 MiB copies from filling the disk.
        state.PauseTiming();
        remove_queue_files();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void BM_CpReflinkNever(benchmark::State &state) {
    warm(large_file());
    const std::string target = BenchDir() + "/cp-target.bin";
    for (auto _ : state) {
        // posix_spawnp takes pointers to non-const char, so the arguments live in named strings
        // that stay alive until the child has ended; the array must end with a null pointer.
        std::string a0 = "cp", a1 = "--reflink=never", a2 = large_file(), a3 = target;
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        pid_t pid = -1;
        int status = 0;
        // The order matters: waitpid runs only if the spawn gave a valid pid. A status other than
        // 0 covers both a failing exit code and death by a signal.
        if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("cp failed");
        // Without the removal, a later repetition would overwrite an existing file instead of
        // creating a new one.
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

// InitQueueRecord comes first, and the fields are set on top of it. Blob i holds 1,024 times the
// letter 'a' + i, so the five blobs run from 'a' to 'e'; BlobSize is set by hand and must match
// the length of BlobData.
TDocumentQueueRecord small_tack() {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Idle;
    r.MetaDataBuffer = "<nvMetaData/>";
    r.Subject = u"subject";
    r.KeyHash = TIdType("0123456789ABCDEF0123456789ABCDEF");
    for (int i = 0; i < kBlobs; ++i) {
        TnvBlob b;
        b.BlobData = AnsiString(1024, static_cast<char>('a' + i));
        b.BlobSize = 1024;
        b.Extension = u".tif";
        b.MimeType = u"image/tiff";
        b.BlobName = u"page";
        r.Blobs.push_back(b);
    }
    return r;
}

void BM_StoreSmallTacks(benchmark::State &state) {
    installation(static_cast<int>(state.range(0)));
    auto m = manager();
    for (auto _ : state) {
        state.PauseTiming();
        // A new record for each store, built off the clock, so nothing the manager may change in r
        // carries over to the next iteration.
        TDocumentQueueRecord r = small_tack();
        state.ResumeTiming();
        m->CreateQueueRecord(r, u"/Bench", false, nvTM_Copy, u"bench");
    }
    remove_queue_files();
}

// The baseline: the same two INSERT statements as the hub's (every column bound), prepared
// once, one transaction per tack, the values ready, and the same five files written (created
// exclusively).
void BM_RawStoreSmallTacks(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    const std::string folder = BenchDir() + "/sys/data/wenk/QB/";
    // open() below creates files but not directories, so the folder must exist before the loop.
    fs::create_directories(folder);
    db::Connection c(cs);
    c.open();
    // Both statements are declared after the connection they use, so they are destroyed before it.
    db::Query blob(c, hubbench::kRawBlobInsert);
    db::Query tack(c, hubbench::kRawTackInsert);
    const TDocumentQueueRecord proto = small_tack();
    // The stamp and the stack id are shared by all tacks of a run; the tack id and blob ids are
    // made anew in each iteration.
    const std::string stamp = "0000000000000000h", stack = TnvTools::CreateId().Str();
    for (auto _ : state) {
        const std::string id = TnvTools::CreateId().Str();
        std::string ids[kBlobs];
        for (int i = 0; i < kBlobs; ++i) {
            // One id serves as the file's name, the row's ID and, with the extension, its
            // BLOBLINK.
            ids[i] = TnvTools::CreateId().Str();
            const std::string path = folder + ids[i] + ".tif";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const AnsiString &data = proto.Blobs[static_cast<size_t>(i)].BlobData;
            if (fd < 0 || !platform::write_all(fd, data.data(), data.size()))
                state.SkipWithError("file write failed");
            ::close(fd);
        }
        // The files are written before the transaction opens, so it spans only the six inserts:
        // five blob rows, then their tack.
        db::Transaction tx(c);
        for (int i = 0; i < kBlobs; ++i) {
            blob.bind("ID", ids[i])
                .bind("SORTID", int32_t{i})
                .bind("TACKID", id)
                .bind("QUEUEID", "QB")
                .bind("STACKID", stack)
                .bind("STATE", "IDLE")
                .bind("CREATIONDATE", stamp)
                .bind("USERNAME", "user")
                .bind("EXTENSION", ".tif")
                .bind("MIMETYPE", "image/tiff")
                .bind("BLOBNAME", "page")
                .bind("BLOBSIZE", int64_t{1024})
                .bind("BLOBDATA", db::Value::binary(""))
                .bind("BLOBLINK", ids[i] + ".tif")
                .bind("PAGECOUNT", int32_t{0})
                .bind("COMPRESSED", "0");
            blob.execute();
        }
        tack.bind("ID", id)
            .bind("QUEUEID", "QB")
            .bind("STACKID", stack)
            .bind("STATE", "IDLE")
            .bind("KEYHASH", "0123456789ABCDEF0123456789ABCDEF")
            .bind("CREATIONDATE", stamp)
            .bind("CHANGEDATE", stamp)
            .bind("PRIORITY", int32_t{0})
            .bind("USERNAME", "user")
            .bind("CLIENT", "host")
            .bind("APPLICATION", "app")
            .bind("SUBJECT", "subject")
            .bind("METADATA", db::Value::binary(proto.MetaDataBuffer))
            .bind("METATABLEDATA", db::Value::binary(""))
            .bind("PROCESSLOG", "log line")
            .bind("MESSAGES", "");
        tack.execute();
        tx.commit();
    }
    remove_queue_files();
}

} // namespace

// One iteration per repetition gives five separate timings to aggregate. Wall-clock time is needed
// for the pair, since the work of the cp child is not in this process's CPU time.
BENCHMARK(BM_StoreLargeFileCopy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CpReflinkNever)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Argument: 0 SQLite, 1 MariaDB. 1,000 tacks a run, the median of three runs (the machine's
// load varies).
void small_tack_args(benchmark::internal::Benchmark *b) {
    b->Iterations(1000)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}
// The Arg value reaches the benchmark as state.range(0), which installation() takes as the
// backend.
BENCHMARK(BM_StoreSmallTacks)->Arg(0)->Apply(small_tack_args);
BENCHMARK(BM_RawStoreSmallTacks)->Arg(0)->Apply(small_tack_args);
#ifdef NV_BENCH_MARIADB
BENCHMARK(BM_StoreSmallTacks)->Arg(1)->Apply(small_tack_args);
BENCHMARK(BM_RawStoreSmallTacks)->Arg(1)->Apply(small_tack_args);
#endif

BENCHMARK_MAIN();
