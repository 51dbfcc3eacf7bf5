// Reading headers, storing blob lists and rebuilding the caches against their baselines, in
// the same run:
// - 100 headers of a queue of 10,000 idle tacks beside the raw statement with LIMIT, on SQLite
//   and MariaDB;
// - CreateBlobRecord of 1,000 blobs of 4 KiB in memory beside raw prepared inserts in one
//   transaction plus the same file writes, on SQLite and MariaDB; both sides start each
//   iteration from the same state: an open connection with its statements prepared (the
//   manager has stored a list before), an empty queue folder of their own at the start and an
//   empty SQLite write-ahead log;
// - a second UpdateCache over 50 unchanged engines of 1 MB beside md5sum over the same DLL and
//   zip files (SQLite).
#include "hub/nvWenkManager.h"

#include "bench/hub/nvWenkManager_bench.h"

#include "config/nvBase64.h"
#include "config/nvNorvik.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvFileIO.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kTacks = 10000;
constexpr int kHeaders = 100;
constexpr int kBlobList = 1000;
constexpr int kEngines = 50;

// Each case writes into an empty queue folder of its own: the folder of the case before is
// moved aside, not deleted (mass deletes slow down the file creations that follow them).
void fresh_queue_folder() {
    static int moved = 0;
    std::error_code ec;
    const std::string folder = BenchDir() + "/sys/data/wenk/QB";
    if (fs::exists(folder, ec))
        fs::rename(folder, BenchDir() + "/sys/data/done-" + std::to_string(++moved), ec);
    fs::create_directories(folder, ec);
}

std::unique_ptr<TnvWenkManager> manager() {
    auto m = std::make_unique<TnvWenkManager>();
    m->DocLogTools().WriteDocLogDatabase = false;
    m->DocLogTools().WriteDocMetaDatabase = false;
    return m;
}

void fill_tacks(const std::string &cs) {
    db::Connection c(cs);
    c.open();
    db::Transaction tx(c);
    db::Query q(c, "INSERT INTO nv_wenk_tacks (ID,QUEUEID,STATE,CREATIONDATE,PRIORITY,SUBJECT) "
                   "VALUES (:ID,'QB','IDLE',:C,:P,:S)");
    for (int i = 0; i < kTacks; ++i) {
        q.bind("ID", "T" + std::to_string(i))
            .bind("C", TnvDateTime::DateTimeToTimeStampStr(45000.0 + i / 1000.0))
            .bind("P", int32_t{i % 3})
            .bind("S", "subject " + std::to_string(i));
        q.execute();
    }
    tx.commit();
}

void BM_Headers(benchmark::State &state) {
    fill_tacks(installation(static_cast<int>(state.range(0))));
    auto m = manager();
    for (auto _ : state) {
        TDocumentQueueRecords list;
        m->GetQueueRecordHeaders(u"/Bench", list, u"", u"", TIdType(), kHeaders, u"");
        benchmark::DoNotOptimize(list.data());
    }
}

void BM_RawHeaders(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    fill_tacks(cs);
    db::Connection c(cs);
    c.open();
    const std::string sql =
        "SELECT A.ID,A.STATE,A.CREATIONDATE,A.CHANGEDATE,A.PRIORITY,A.USERNAME,A.CLIENT,"
        "A.APPLICATION,A.SUBJECT,A.MESSAGES,(SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = "
        "A.ID) AS BLOBCOUNT FROM nv_wenk_tacks A WHERE A.STATE = :STATE AND A.QUEUEID = :QID "
        "ORDER BY A.PRIORITY,A.CREATIONDATE LIMIT 100";
    for (auto _ : state) {
        std::vector<std::string> ids;
        for (db::DataSet ds = c.query(sql, {{"STATE", "IDLE"}, {"QID", "QB"}}); !ds.eof();
             ds.next())
            ids.push_back(ds.text("ID") + ds.text("SUBJECT") + ds.text("CREATIONDATE"));
        benchmark::DoNotOptimize(ids.data());
    }
}

TnvBlobs blob_list() {
    TnvBlobs l(kBlobList);
    for (auto &b : l) {
        b.BlobData = AnsiString(4096, 'x');
        b.BlobSize = 4096;
        b.Extension = u".tif";
        b.MimeType = u"image/tiff";
        b.BlobName = u"page";
    }
    return l;
}

// After one untimed round of a side (connection open, statements prepared), the state each
// side starts from: no blob rows, an empty queue folder of its own.
void blob_round_done(const std::string &cs) {
    db::Connection c(cs);
    c.open();
    c.execute("DELETE FROM nv_wenk_blobs");
    fresh_queue_folder();
}

void BM_CreateBlobRecord(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    auto m = manager();
    const auto round = [&m](TnvBlobs &l) {
        m->CreateBlobRecord(l, u"/Bench", u"bench", TIdType(), nvTM_Copy, nvQS_Idle, false, u"");
    };
    {
        TnvBlobs l = blob_list();
        round(l);
    }
    blob_round_done(cs);
    for (auto _ : state) {
        state.PauseTiming();
        TnvBlobs l = blob_list();
        if (!hubbench::SettleDatabase(cs))
            state.SkipWithError("write-ahead log not checkpointed");
        state.ResumeTiming();
        round(l);
    }
}

void BM_RawBlobInserts(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    const std::string folder = BenchDir() + "/sys/data/wenk/QB/";
    fresh_queue_folder();
    db::Connection c(cs);
    c.open();
    db::Query ins(c, "INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,"
                     "CREATIONDATE,USERNAME,EXTENSION,MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,"
                     "BLOBLINK,COMPRESSED,PAGECOUNT) VALUES (:ID,:SORTID,:TACKID,:QUEUEID,"
                     ":STACKID,:STATE,:CREATIONDATE,:USERNAME,:EXTENSION,:MIMETYPE,:BLOBNAME,"
                     ":BLOBSIZE,:BLOBDATA,:BLOBLINK,:COMPRESSED,:PAGECOUNT)");
    const AnsiString data(4096, 'x');
    const auto round = [&](benchmark::State &st) {
        std::vector<std::string> ids(kBlobList);
        for (auto &id : ids) {
            id = TnvTools::CreateId().Str();
            const std::string path = folder + id + ".tif";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || !platform::write_all(fd, data.data(), data.size()))
                st.SkipWithError("file write failed");
            ::close(fd);
        }
        db::Transaction tx(c);
        for (int i = 0; i < kBlobList; ++i) {
            ins.bind("ID", ids[static_cast<size_t>(i)])
                .bind("SORTID", int32_t{i})
                .bind("TACKID", "")
                .bind("QUEUEID", "QB")
                .bind("STACKID", "")
                .bind("STATE", "IDLE")
                .bind("CREATIONDATE", "0000000000000000h")
                .bind("USERNAME", "bench")
                .bind("EXTENSION", ".tif")
                .bind("MIMETYPE", "image/tiff")
                .bind("BLOBNAME", "page")
                .bind("BLOBSIZE", int64_t{4096})
                .bind("BLOBDATA", db::Value::binary(""))
                .bind("BLOBLINK", ids[static_cast<size_t>(i)] + ".tif")
                .bind("COMPRESSED", "0")
                .bind("PAGECOUNT", int32_t{-1});
            ins.execute();
        }
        tx.commit();
    };
    round(state);
    blob_round_done(cs);
    for (auto _ : state) {
        state.PauseTiming();
        if (!hubbench::SettleDatabase(cs))
            state.SkipWithError("write-ahead log not checkpointed");
        state.ResumeTiming();
        round(state);
    }
}

// Fifty engines of 1 MB; the first rebuild writes their files.
std::unique_ptr<TnvWenkManager> engines_ready() {
    const std::string cs = installation(0);
    TnvConfigManager tree(false, Utf8ToString(cs), u"nv_configuration");
    for (int i = 0; i < kEngines; ++i) {
        std::string dll(1 << 20, '\0');
        for (size_t k = 0; k < dll.size(); ++k)
            dll[k] = static_cast<char>(k * 7 + static_cast<size_t>(i));
        const String node = u"/norvik/Engines/Recognition/E" + Utf8ToString(std::to_string(i));
        tree.SetConfigValue(node, u"LibraryHash Win32",
                            Variant(Utf8ToString(TnvMD5::GetMD5FromString(dll))));
        tree.SetConfigValue(node, u"LibraryData Win32",
                            Variant(Utf8ToString(TnvBase64::StrToBase64(dll, false))));
    }
    auto m = manager();
    m->UpdateCache(true);
    return m;
}

void BM_UpdateCacheUnchanged(benchmark::State &state) {
    auto m = engines_ready();
    for (auto _ : state)
        m->UpdateCache(true);
}

// A rebuild that writes every engine's files again (their DLLs and zips removed first, not
// timed): each DLL replaced and zipped in its folder held.
void BM_UpdateCacheRewritten(benchmark::State &state) {
    auto m = engines_ready();
    const std::string supply = StringToUtf8(TnvNorvik::GetSupplyPath());
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto &e : fs::recursive_directory_iterator(supply))
            if (e.is_regular_file())
                fs::remove(e.path());
        state.ResumeTiming();
        m->UpdateCache(true);
    }
}

void BM_Md5sumEngines(benchmark::State &state) {
    engines_ready();
    std::vector<std::string> args = {"md5sum"};
    for (const auto &e : fs::recursive_directory_iterator(StringToUtf8(TnvNorvik::GetSupplyPath())))
        if (e.is_regular_file())
            args.push_back(e.path().string());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (::posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("md5sum failed");
    }
    ::posix_spawn_file_actions_destroy(&actions);
}

void read_args(benchmark::internal::Benchmark *b) {
    b->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

} // namespace

// Argument: 0 SQLite, 1 MariaDB.
BENCHMARK(BM_Headers)->Arg(0)->Apply(read_args);
BENCHMARK(BM_RawHeaders)->Arg(0)->Apply(read_args);
BENCHMARK(BM_CreateBlobRecord)->Arg(0)->Iterations(5)->Apply(read_args);
BENCHMARK(BM_RawBlobInserts)->Arg(0)->Iterations(5)->Apply(read_args);
#ifdef NV_BENCH_MARIADB
BENCHMARK(BM_Headers)->Arg(1)->Apply(read_args);
BENCHMARK(BM_RawHeaders)->Arg(1)->Apply(read_args);
BENCHMARK(BM_CreateBlobRecord)->Arg(1)->Iterations(5)->Apply(read_args);
BENCHMARK(BM_RawBlobInserts)->Arg(1)->Iterations(5)->Apply(read_args);
#endif
BENCHMARK(BM_UpdateCacheUnchanged)->Iterations(3)->Apply(read_args);
BENCHMARK(BM_UpdateCacheRewritten)->Iterations(3)->Apply(read_args);
BENCHMARK(BM_Md5sumEngines)->Iterations(3)->Apply(read_args);

BENCHMARK_MAIN();
