// Importing a hot folder against its baseline, in the same run, on SQLite and on MariaDB:
// 100 document XML files, each referencing one 1 MB blob file beside it, imported as tacks
// (document log off), beside one "mv" of the same 200 files into the queue's folder plus the
// raw prepared inserts of the 100 tacks (a blob row and a tack row, one transaction each).
// Each run's files are written while the clock is paused; the median of nine runs counts.
// Both sides start from the same state: an open connection (the manager has imported a
// document before, as a running runner has) and an empty SQLite write-ahead log, so that no
// side pays for a checkpoint of rows the set-up or the other side wrote.
#include "hub/nvWenkManager.h"

#include "bench/hub/nvWenkManager_bench.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

using namespace nv;
namespace fs = std::filesystem;

namespace {

using hubbench::BenchDir;

constexpr int kDocuments = 100;
constexpr size_t kBlobBytes = 1u << 20;

std::string hot_folder() {
    return BenchDir() + "/hot/";
}

std::string queue_folder() {
    return BenchDir() + "/sys/data/wenk/QH/";
}

// An installation with one active queue "QH" whose hot folder takes "*.xml".
std::string installation(int backend) {
    const std::string cs =
        hubbench::Installation(backend, u"Hot",
                               {{u"Active", Variant(true)},
                                {u"Id", Variant(String(u"QH"))},
                                {u"HotFolderPath", Variant(Utf8ToString(hot_folder() + "*.xml"))}});
    fs::create_directories(hot_folder());
    fs::create_directories(queue_folder());
    return cs;
}

void age(const std::string &path) {
    struct timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[1]);
    ts[1].tv_sec -= 10;
    ts[0] = ts[1];
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// The hot folder's documents and their blobs, settled; the names of the files.
std::vector<std::string> write_documents(int count = kDocuments) {
    static const std::string blob = [] {
        std::string b(kBlobBytes, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 131 + 7);
        return b;
    }();
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string doc = hot_folder() + "doc" + n + ".xml";
        const std::string data = hot_folder() + "blob" + n + ".pdf";
        std::ofstream(doc, std::ios::binary)
            << "<nvDocument Id=\"D\"><Content><Blobs><Blob><Reference>blob" + n +
                   "</Reference><Extension>.pdf</Extension><Name>blob" + n +
                   ".pdf</Name></Blob></Blobs></Content></nvDocument>";
        std::ofstream(data, std::ios::binary) << blob;
        age(doc);
        age(data);
        files.push_back(doc);
        files.push_back(data);
    }
    return files;
}

void clean(const std::string &cs) {
    std::error_code ec;
    fs::remove_all(queue_folder(), ec);
    fs::create_directories(queue_folder(), ec);
    fs::remove_all(hot_folder(), ec);
    fs::create_directories(hot_folder(), ec);
    db::Connection c(cs);
    c.open();
    c.execute("DELETE FROM nv_wenk_blobs");
    c.execute("DELETE FROM nv_wenk_tacks");
}

void BM_ImportHotFolder(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    auto m = std::make_unique<TnvWenkManager>();
    m->DocLogTools().WriteDocLogDatabase = false;
    m->DocLogTools().WriteDocMetaDatabase = false;
    clean(cs);
    write_documents(1);
    m->ImportHotFolders();
    for (auto _ : state) {
        state.PauseTiming();
        clean(cs);
        write_documents();
        if (!hubbench::SettleDatabase(cs))
            state.SkipWithError("write-ahead log not checkpointed");
        state.ResumeTiming();
        m->ImportHotFolders();
        state.PauseTiming();
        if (!fs::is_empty(hot_folder()))
            state.SkipWithError("files left in the hot folder");
        state.ResumeTiming();
    }
    clean(cs);
}

// The baseline: one "mv" of the 200 files into the queue's folder, then the same two INSERT
// statements as the hub's (every column bound), prepared once, one transaction per document.
void BM_MvAndRawInserts(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    db::Connection c(cs);
    c.open();
    db::Query blob(c, hubbench::kRawBlobInsert);
    db::Query tack(c, hubbench::kRawTackInsert);
    const std::string stamp = "0000000000000000h";
    for (auto _ : state) {
        state.PauseTiming();
        clean(cs);
        std::vector<std::string> args = write_documents();
        args.insert(args.begin(), "mv");
        args.push_back(queue_folder());
        if (!hubbench::SettleDatabase(cs))
            state.SkipWithError("write-ahead log not checkpointed");
        state.ResumeTiming();
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = 0;
        if (::posix_spawnp(&pid, "mv", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("mv failed");
        for (int i = 0; i < kDocuments; ++i) {
            const std::string id = TnvTools::CreateId().Str(), bid = TnvTools::CreateId().Str();
            db::Transaction tx(c);
            blob.bind("ID", bid)
                .bind("SORTID", int32_t{0})
                .bind("TACKID", id)
                .bind("QUEUEID", "QH")
                .bind("STACKID", "")
                .bind("STATE", "IDLE")
                .bind("CREATIONDATE", stamp)
                .bind("USERNAME", "NORVIK WENK DAEMON")
                .bind("EXTENSION", ".pdf")
                .bind("MIMETYPE", "application/pdf")
                .bind("BLOBNAME", "blob" + std::to_string(i) + ".pdf")
                .bind("BLOBSIZE", static_cast<int64_t>(kBlobBytes))
                .bind("BLOBDATA", db::Value::binary(""))
                .bind("BLOBLINK", bid + ".pdf")
                .bind("PAGECOUNT", int32_t{0})
                .bind("COMPRESSED", "0");
            blob.execute();
            tack.bind("ID", id)
                .bind("QUEUEID", "QH")
                .bind("STACKID", "")
                .bind("STATE", "IDLE")
                .bind("KEYHASH", "")
                .bind("CREATIONDATE", stamp)
                .bind("CHANGEDATE", stamp)
                .bind("PRIORITY", int32_t{0})
                .bind("USERNAME", "NORVIK WENK DAEMON")
                .bind("CLIENT", "")
                .bind("APPLICATION", "")
                .bind("SUBJECT", "")
                .bind("METADATA", db::Value::binary("<nvMetaData/>"))
                .bind("METATABLEDATA", db::Value::binary(""))
                .bind("PROCESSLOG", "document uploaded to wenk queue (NORVIK WENK DAEMON)")
                .bind("MESSAGES", "");
            tack.execute();
            tx.commit();
        }
    }
    clean(cs);
}

// Argument: 0 SQLite, 1 MariaDB.
void hot_folder_args(benchmark::internal::Benchmark *b) {
    b->Iterations(1)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_ImportHotFolder)->Arg(0)->Apply(hot_folder_args);
BENCHMARK(BM_MvAndRawInserts)->Arg(0)->Apply(hot_folder_args);
#ifdef NV_BENCH_MARIADB
BENCHMARK(BM_ImportHotFolder)->Arg(1)->Apply(hot_folder_args);
BENCHMARK(BM_MvAndRawInserts)->Arg(1)->Apply(hot_folder_args);
#endif

BENCHMARK_MAIN();
