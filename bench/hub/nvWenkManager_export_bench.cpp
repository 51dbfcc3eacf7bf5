// Exporting a tack of five 1 MB blobs into the processing queue (document log off) beside its
// baseline in the same run: raw prepared inserts of the five document rows in one
// transaction, "cp --reflink=never" of the five files into the queue's blob folder, and the
// deletes the export makes (tack and blob rows in one transaction, the five hub files). On
// SQLite and, when the tests' server is built, on MariaDB.
#include "hub/nvWenkManager.h"

#include "bench/hub/nvWenkManager_bench.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

constexpr int kBlobs = 5;
constexpr size_t kBlobSize = 1024 * 1024;

const std::string &hub_folder() {
    static const std::string f = BenchDir() + "/sys/data/wenk/QE/";
    return f;
}
const std::string &queue_folder() {
    static const std::string f = BenchDir() + "/sys/data/blobs/";
    return f;
}

// An installation with one active EXPORT queue "QE" and the document log off.
std::string installation(int backend) {
    const std::string cs = hubbench::Installation(backend, u"Export",
                                                  {{u"Active", Variant(true)},
                                                   {u"Id", Variant(String(u"QE"))},
                                                   {u"QueueTask", Variant(String(u"EXPORT"))}});
    TnvConfigManager tree(false, Utf8ToString(cs), u"nv_configuration");
    for (const char16_t *key : {u"DocLogCreate", u"DocMetaCreate"})
        tree.SetConfigValue(u"/norvik/Software/Basics/Common", key, Variant(String(u"False")));
    fs::create_directories(hub_folder());
    fs::create_directories(queue_folder());
    return cs;
}

std::string blob_data(int i) {
    std::string d(kBlobSize, '\0');
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<char>(k * 131 + static_cast<size_t>(i) * 7);
    return d;
}

// The id of blob i of a tack (ids have at most 32 characters).
std::string blob_id(const std::string &TackId, int i) {
    return TackId.substr(0, 30) + "B" + std::to_string(i);
}

// A tagged tack of five blob files in the hub, written by plain statements and files.
std::string put_tack(db::Connection &c, const std::vector<std::string> &Data) {
    const std::string id = TnvTools::CreateId().Str();
    const std::string stamp = TnvDateTime::DateTimeToTimeStampStr(Now());
    db::Transaction tx(c);
    c.execute("INSERT INTO nv_wenk_tacks (ID,QUEUEID,STACKID,STATE,KEYHASH,CREATIONDATE,"
              "CHANGEDATE,PRIORITY,USERNAME,CLIENT,APPLICATION,SUBJECT,METADATA,METATABLEDATA,"
              "PROCESSLOG,MESSAGES) VALUES (:ID,'QE',:ID,'EXPORT','0123456789ABCDEF0123456789AB"
              "CDEF',:D,:D,0,'user','host','app','subject',:META,:TABLE,'log line','')",
              {{"ID", id},
               {"D", stamp},
               {"META", db::Value::binary("<nvMetaData/>")},
               {"TABLE", db::Value::binary("")}});
    for (int i = 0; i < kBlobs; ++i) {
        const std::string blob = blob_id(id, i);
        std::ofstream(hub_folder() + blob + ".tif", std::ios::binary) << Data[size_t(i)];
        c.execute("INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,"
                  "CREATIONDATE,USERNAME,EXTENSION,MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,"
                  "PAGECOUNT,COMPRESSED) VALUES (:ID,:SORTID,:TACKID,'QE',:TACKID,'IDLE',:D,"
                  "'user','.tif','image/tiff','page',:SIZE,:DATA,:LINK,1,'0')",
                  {{"ID", blob},
                   {"SORTID", i + 1},
                   {"TACKID", id},
                   {"D", stamp},
                   {"SIZE", static_cast<int64_t>(kBlobSize)},
                   {"DATA", db::Value::binary("")},
                   {"LINK", blob + ".tif"}});
    }
    tx.commit();
    return id;
}

void clear_queue(db::Connection &c) {
    c.execute("DELETE FROM nv_queue");
    std::error_code ec;
    fs::remove_all(queue_folder(), ec);
    fs::create_directories(queue_folder(), ec);
}

std::vector<std::string> blob_datas() {
    std::vector<std::string> d;
    for (int i = 0; i < kBlobs; ++i)
        d.push_back(blob_data(i));
    return d;
}

void BM_ExportTack(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    db::Connection c(cs);
    c.open();
    const std::vector<std::string> data = blob_datas();
    auto m = std::make_unique<TnvWenkManager>();
    m->DocLogTools().WriteDocLogDatabase = false;
    m->DocLogTools().WriteDocMetaDatabase = false;
    for (auto _ : state) {
        state.PauseTiming();
        clear_queue(c);
        put_tack(c, data);
        state.ResumeTiming();
        m->ProcessExportRecords();
    }
    clear_queue(c);
}

// The baseline: the same document rows as the processing queue writes (every column bound),
// prepared once, in one transaction; one cp of the five files; the rows and files of the tack
// deleted.
void BM_RawExportTack(benchmark::State &state) {
    const std::string cs = installation(static_cast<int>(state.range(0)));
    db::Connection c(cs);
    c.open();
    const std::vector<std::string> data = blob_datas();
    db::Query row0(
        c, "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,STACKID,STATE,TASK,RETRIES,"
           "RETRYDATE,CHECKSUM,KEYHASH,PRIORITY,USERNAME,CLIENT,APPLICATION,ORIGIN,PROJECT,"
           "DESTINATION,EXPORTTITLE,METADATA,METATABLEDATA,PROCESSLOG,EXPORTSERVICE,ENGINEBUFFER,"
           "CONVERTSCHEME,SCRIPTSCHEME,POSTSCRIPTSCHEME,EXPORTSCHEME,SCRIPTBUFFER,SUBJECT,"
           "MESSAGES,EXTENSION,MIMETYPE,BLOBNAME,BLOBPARTID,PARTITIONED,COMPRESSED,BLOBSIZE,"
           "BLOBDATA,BLOBLINK,DOCTYPE) VALUES (:ID,0,:D,:D,:STACKID,'IMPORT','EXPORT',0,:D,"
           ":CHECKSUM,:KEYHASH,0,'user','host','NORVIK WENK DAEMON','/NVWENK/Export','','','',"
           ":META,:TABLE,'log line','','','','','','','','subject','','.tif','image/tiff','page',"
           "0,'0','0',:SIZE,:DATA,:LINK,'')");
    db::Query rowN(c, "INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,EXTENSION,MIMETYPE,"
                      "BLOBNAME,BLOBPARTID,PARTITIONED,COMPRESSED,BLOBSIZE,BLOBDATA,BLOBLINK,"
                      "DOCTYPE) VALUES (:ID,:SUBID,:D,:D,'.tif','image/tiff','page',0,'0','0',"
                      ":SIZE,:DATA,:LINK,'')");
    for (auto _ : state) {
        state.PauseTiming();
        clear_queue(c);
        const std::string id = put_tack(c, data);
        const std::string stamp = TnvDateTime::DateTimeToTimeStampStr(Now());
        state.ResumeTiming();
        std::vector<std::string> args = {"cp", "--reflink=never"};
        for (int i = 0; i < kBlobs; ++i)
            args.push_back(hub_folder() + blob_id(id, i) + ".tif");
        args.push_back(queue_folder());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int status = 0;
        if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("cp failed");
        {
            db::Transaction tx(c);
            for (int i = 0; i < kBlobs; ++i) {
                db::Query &q = i == 0 ? row0 : rowN;
                q.bind("ID", id)
                    .bind("D", stamp)
                    .bind("SIZE", static_cast<int64_t>(kBlobSize))
                    .bind("DATA", db::Value::binary(""))
                    .bind("LINK", blob_id(id, i) + ".tif");
                if (i == 0)
                    q.bind("STACKID", id)
                        .bind("CHECKSUM", "0123456789ABCDEF0123456789ABCDEF")
                        .bind("KEYHASH", "0123456789ABCDEF0123456789ABCDEF")
                        .bind("META", db::Value::binary("<nvMetaData/>"))
                        .bind("TABLE", db::Value::binary(""));
                else
                    q.bind("SUBID", i);
                q.execute();
            }
            tx.commit();
        }
        {
            db::Transaction tx(c);
            c.execute("DELETE FROM nv_wenk_blobs WHERE TACKID = :ID", {{"ID", id}});
            c.execute("DELETE FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", id}});
            tx.commit();
        }
        for (int i = 0; i < kBlobs; ++i)
            ::unlink((hub_folder() + blob_id(id, i) + ".tif").c_str());
    }
    clear_queue(c);
}

// Argument: 0 SQLite, 1 MariaDB. 30 tacks a run, the median of five runs.
void export_args(benchmark::internal::Benchmark *b) {
    b->Iterations(30)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_ExportTack)->Arg(0)->Apply(export_args);
BENCHMARK(BM_RawExportTack)->Arg(0)->Apply(export_args);
#ifdef NV_BENCH_MARIADB
BENCHMARK(BM_ExportTack)->Arg(1)->Apply(export_args);
BENCHMARK(BM_RawExportTack)->Arg(1)->Apply(export_args);
#endif

BENCHMARK_MAIN();
