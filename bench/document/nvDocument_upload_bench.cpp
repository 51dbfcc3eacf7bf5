// The document object's costs in one run: a 1 GiB file blob uploaded to the upload stand-in
// beside curl -T of the same file to the same stand-in (the file in the page cache, the
// stand-in hashing both), with the resident memory growth of the upload; and LoadFromQueue +
// SaveToQueue of a 100-field document beside GetQueueRecord + ModifyQueueRecord on one
// manager, on SQLite and MariaDB.
#include "document/nvDocument.h"
#include "document/nvDocumentUpload.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#ifdef NV_BENCH_MARIADB
#include "nvDbTestServer.h"
#endif

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

using namespace nv;

namespace {

const std::string &bench_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nv-bench-document-XXXXXX";
        const std::string d(::mkdtemp(tmpl));
        ::setenv("NORVIK_REGISTRY", (d + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (d + "/sys/").c_str(), 1);
        std::filesystem::create_directories(d + "/registry");
        std::filesystem::create_directories(d + "/sys");
        return d;
    }();
    return dir;
}

// The 1 GiB blob file, written once and read once so it is in the page cache.
const std::string &big_file() {
    static const std::string path = [] {
        const std::string p = bench_dir() + "/big.bin";
        std::ofstream out(p, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (int i = 0; i < 1024; ++i) {
            for (size_t j = 0; j < block.size(); j += 4096)
                block[j] = static_cast<char>(i + j);
            out.write(block.data(), std::streamsize(block.size()));
        }
        out.close();
        std::system(("cat '" + p + "' > /dev/null").c_str());
        return p;
    }();
    return path;
}

// The upload stand-in, started once for the run; its URL.
struct Standin {
    pid_t pid = -1;
    std::string url;
    Standin() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        ::posix_spawn_file_actions_addclose(&fa, fds[0]);
        const std::string script = NV_SOURCE_DIR "/document/tests/peers/upload_standin.py";
        const std::string log = bench_dir() + "/requests.log";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--log", log};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The stand-in writes "PORT n" once it listens.
        std::string out;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            out += c;
        ::close(fds[0]);
        if (out.rfind("PORT ", 0) == 0)
            url = "http://127.0.0.1:" + out.substr(5);
    }
    ~Standin() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static Standin &get() {
        static Standin s;
        return s;
    }
};

int64_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    int64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_UploadFileBlob(benchmark::State &state) {
    const std::string &file = big_file();
    Standin &peer = Standin::get();
    if (peer.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    TnvQueueTools tools;
    const int64_t before = resident_bytes();
    int64_t growth = 0;
    for (auto _ : state) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        TnvBlob b;
        b.BlobName = u"big";
        b.Extension = u".bin";
        b.MimeType = u"application/octet-stream";
        b.BlobLink = Utf8ToString(file);
        r.Blobs.push_back(b);
        AnsiString docId;
        if (!UploadDocumentXML(tools, r, Utf8ToString(peer.url), false, docId, ""))
            state.SkipWithError(StringToUtf8(tools.Message).c_str());
        growth = std::max(growth, resident_bytes() - before);
    }
    state.counters["rss_growth_MiB"] = double(growth) / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(1) << 30));
}
BENCHMARK(BM_UploadFileBlob)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlUploadFile(benchmark::State &state) {
    const std::string &file = big_file();
    Standin &peer = Standin::get();
    if (peer.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const std::string cmd = "curl -s -o /dev/null -T '" + file + "' '" + peer.url +
                            "/nvblobupload?extension=.bin&sessionid='";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(1) << 30));
}
BENCHMARK(BM_CurlUploadFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Queue round trip ----

std::string queue_cs(int backend) {
#ifdef NV_BENCH_MARIADB
    if (backend == 1)
        return db::test::MariaDbServer::shared().connection_string();
#endif
    (void)backend;
    return "Provider=SQLite;Data Source=" + bench_dir() + "/system.db";
}

TnvQueueSettings queue_settings(int backend) {
    const std::string cs = queue_cs(backend);
    {
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_queue");
        db::create_queue_schema(c);
    }
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(cs);
    s.BlobPath = Utf8ToString(bench_dir() + "/blobs/");
    return s;
}

// A stored document of 100 fields; its id.
AnsiString stored_document(TnvQueueManager &m) {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Idle;
    for (int f = 0; f < 100; ++f)
        SetMetaField(r, u"Field" + Utf8ToString(std::to_string(f)),
                     u"value " + Utf8ToString(std::to_string(f)), 100, false);
    m.CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"bench");
    return r.Id.Str();
}

void quiet(TnvQueueManager &m) {
    m.ConsoleTools->WriteDocLogDatabase = false;
    m.ConsoleTools->WriteDocMetaDatabase = false;
}

void BM_DocumentQueueRoundTrip(benchmark::State &state) {
    TnvDocument doc;
    doc.QueueSettings = queue_settings(int(state.range(0)));
    quiet(doc.GetQueueManager());
    const AnsiString id = stored_document(doc.GetQueueManager());
    for (auto _ : state) {
        bool ok = doc.LoadFromQueue(id);
        // Every rewrite appends to the process log: dropping it keeps the row's size steady.
        doc.Document.ProcessLog.clear();
        if (!ok || !doc.SaveToQueue(true, nvTM_Copy, u"bench")) {
            state.SkipWithError(StringToUtf8(doc.ErrorMessage()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_DocumentQueueRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The manager reads a record and writes it back. With FieldsWritten it also does the work the
// document object adds by design: the document stores its fields (which a script may have
// changed since the load), not the text read with them, so its save writes the 100 fields as
// meta-data XML again. That case stands beside the baseline, not in its place: it shows how
// much of the document's cost that one conversion is.
void managerRoundTrip(benchmark::State &state, bool FieldsWritten) {
    TnvQueueManager m(queue_settings(int(state.range(0))));
    quiet(m);
    const AnsiString id = stored_document(m);
    TDocumentQueueRecord r;
    for (auto _ : state) {
        bool ok = m.GetQueueRecord(r, TIdType(id), -1, true);
        r.ProcessLog.clear();
        if (FieldsWritten)
            r.MetaDataBuffer.clear();
        if (!ok || !m.ModifyQueueRecord(r, r.UserName)) {
            state.SkipWithError(StringToUtf8(m.Message.Get()).c_str());
            break;
        }
    }
}
void BM_ManagerQueueRoundTrip(benchmark::State &state) {
    managerRoundTrip(state, false);
}
BENCHMARK(BM_ManagerQueueRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
void BM_ManagerQueueRoundTripFieldsWritten(benchmark::State &state) {
    managerRoundTrip(state, true);
}
BENCHMARK(BM_ManagerQueueRoundTripFieldsWritten)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
