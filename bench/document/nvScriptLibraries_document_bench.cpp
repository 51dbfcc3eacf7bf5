// The document class for scripts, measured beside its baselines in one run:
// - a 10,000 x 10 table sized and then filled by column name through SetCellValue from a
//   script, beside the
//   same fill of a variant table (TnvFastArray cell writes by column name) from a script;
// - ExecutePluvex of a 50 MB file to the Pluvex stand-in, beside curl -T of the same file to
//   the same stand-in, with the peak resident memory growth of the call (in a child process).
// The summary at the end gives each ratio (best run of each).
#include "document/nvDocument.h"
#include "document/nvScriptLibraries_document.h"
#include "foundation/nvUnicode.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/engine/Engine.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Two pairs of timed runs record their best seconds in one map, and main turns the pairs into
// ratios once the benchmarks are done. The table runs compile a script against one library and
// time its execution; the Pluvex runs send one file to a local Python server, first through the
// document class, then through curl. Directory, file and server are function-local statics,
// created on first use and shared afterwards. Timing is manual, so work outside the measured span
// does not enter the figures.
extern char **environ;

namespace {

using namespace nv;
using Clock = std::chrono::steady_clock;

// Keyed by "group/side", with seconds as values, except "pluvex/rss_growth_kib", which holds KiB.
// main looks the entries up by the same literals, so a key must change in both places.
std::map<std::string, double> g_doc_best;

// Keeps the minimum: runs of 0.30, 0.25 and 0.28 s leave 0.25.
void doc_record(const std::string &key, double secs) {
    auto it = g_doc_best.find(key);
    if (it == g_doc_best.end() || secs < it->second)
        g_doc_best[key] = secs;
}

// The engine is new for each call. The clock starts after Compile and is read before the engine is
// destroyed, so neither compiling nor teardown is counted.
double doc_run(const std::shared_ptr<const engine::Library> &lib, const std::string &src) {
    engine::Engine e;
    e.AddLibrary(lib);
    e.SetSourceCode(Utf8ToString(src));
    e.Compile();
    const auto t0 = Clock::now();
    e.Execute();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ten names for N[0] to N[9], matching the scripts' loops over C. Both fills embed this text, so
// they look up the same names.
const char *const kNames = "N := VarArrayOf(['Amount', 'Price', 'Quantity', 'Article', 'Text', "
                           "'Unit', 'Tax', 'Discount', 'Total', 'Account']);";

void BM_DocumentTableByName(benchmark::State &state) {
    // The script makes 10,000 x 10 = 100,000 writes by name; the last one, R = 9999 and C = 9,
    // stores 10008.
    const std::string src = std::string("var D: TnvDocument; N: Variant; R, C: Integer; begin "
                                        "D := TnvDocument.Create; ") +
                            kNames +
                            " D.PrepareTable(10, 10000); for R := 0 to 9999 do for C := 0 to 9 do"
                            " D.SetCellValue(N[C], R, R + C); D.Free; end.";
    for (auto _ : state) {
        const double secs = doc_run(TnvDocumentScriptLibrary::Library(), src);
        state.SetIterationTime(secs);
        doc_record("table/document", secs);
    }
}
BENCHMARK(BM_DocumentTableByName)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The table's preparation alone (the share of the fill that sizing the table takes).
void BM_DocumentPrepareTable(benchmark::State &state) {
    const std::string src = "var D: TnvDocument; begin D := TnvDocument.Create;"
                            " D.PrepareTable(10, 10000); D.Free; end.";
    // Not passed to doc_record, so this time appears in the benchmark's own report but not in the
    // summary.
    for (auto _ : state)
        state.SetIterationTime(doc_run(TnvDocumentScriptLibrary::Library(), src));
}
BENCHMARK(BM_DocumentPrepareTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FastArrayTable(benchmark::State &state) {
    // The columns get their names before the loop that addresses cells by them; these ten
    // assignments fall within the measured time.
    const std::string src = std::string("var F: TnvFastArray; N: Variant; R, C: Integer; begin "
                                        "F := TnvFastArray.Create; ") +
                            kNames +
                            " F.ReDim(10, 10000); for C := 0 to 9 do F.ColumnName[C] := N[C];"
                            " for R := 0 to 9999 do for C := 0 to 9 do"
                            " F[N[C], R] := R + C; F.Free; end.";
    for (auto _ : state) {
        const double secs = doc_run(TnvFastArrayScriptLibrary::Library(), src);
        state.SetIterationTime(secs);
        doc_record("table/fastarray", secs);
    }
}
BENCHMARK(BM_FastArrayTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Pluvex processing ----

const std::string &doc_bench_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nv-bench-pluvex-XXXXXX";
        const std::string d(::mkdtemp(tmpl));
        std::ofstream(d + "/process.xml")
            << "<Answer><Results><R Form=\"F\" Accuracy=\"1\">"
               "<FIELD Name=\"A\" Page=\"0\"><Value>1</Value></FIELD></R></Results></Answer>";
        return d;
    }();
    return dir;
}

// The 50 MB file, written once and read once so it is in the page cache.
const std::string &doc_big_file() {
    static const std::string path = [] {
        const std::string p = doc_bench_dir() + "/scan.pdf";
        std::ofstream out(p, std::ios::binary);
        // 50 blocks of 1 MiB make 52,428,800 bytes.
        std::vector<char> block(1 << 20);
        for (int i = 0; i < 50; ++i) {
            // One byte in every 4096 is set. As j is a multiple of 256, the stored low byte is
            // just i: for i = 3, j = 4096 the sum 4099 becomes 3. So no two blocks are equal.
            for (size_t j = 0; j < block.size(); j += 4096)
                block[j] = static_cast<char>(i + j);
            out.write(block.data(), std::streamsize(block.size()));
        }
        // Closing flushes the stream, so cat below reads the whole file.
        out.close();
        std::system(("cat '" + p + "' > /dev/null").c_str());
        return p;
    }();
    return path;
}

// Owns the server process: the constructor spawns it, the destructor ends and reaps it. An empty
// url means that no port was reported, which the benchmarks check before use.
struct PluvexStandin {
    pid_t pid = -1;
    std::string url;
    PluvexStandin() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // In the child, the pipe's write end becomes standard output and the read end is closed.
        posix_spawn_file_actions_t fa;
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        ::posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         NV_SOURCE_DIR "/document/tests/peers/pluvex_standin.py",
                                         "--dir", doc_bench_dir()};
        // These pointers refer into the strings of args, which must stay unchanged until the
        // spawn; the list has to end with a null pointer.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string out;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            out += c;
        ::close(fds[0]);
        if (out.rfind("PORT ", 0) == 0)
            url = "http://127.0.0.1:" + out.substr(5);
    }
    ~PluvexStandin() {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static PluvexStandin &get() {
        static PluvexStandin s;
        return s;
    }
};

// Key includes the colon. atoll skips the blanks and stops at the unit, so "VmRSS:   5120 kB"
// gives 5120; -1 means that no line matched.
int64_t doc_status_kib(const char *Key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(Key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(Key));
    return -1;
}

bool doc_execute(const std::string &url) {
    TnvDocument doc;
    String form;
    double accuracy = 0;
    return TnvDocumentScriptLibrary::ExecutePluvex(doc, Utf8ToString(doc_big_file()), u"P", form,
                                                   accuracy, Utf8ToString(url), u"C");
}

void BM_ExecutePluvex50MB(benchmark::State &state) {
    PluvexStandin &peer = PluvexStandin::get();
    if (peer.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    doc_big_file();
    doc_execute(peer.url); // the transport's one-time set-up is not measured
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!doc_execute(peer.url))
            state.SkipWithError("no result");
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(secs);
        doc_record("pluvex/execute", secs);
    }
    // The peak resident growth of one call, in a child whose peak starts at its start.
    int fds[2];
    // Without a pipe, neither the counter nor the map entry is set, and main omits the memory
    // line.
    if (::pipe(fds) != 0)
        return;
    // The child leaves through _exit, which skips static destructors; a normal exit would run the
    // one that kills the server shared with the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int64_t before = doc_status_kib("VmRSS:");
        // Lower the peak mark to the current size, so VmHWM shows this call's peak.
        std::ofstream("/proc/self/clear_refs") << "5";
        bool ok = false;
        try {
            ok = doc_execute(peer.url);
        } catch (const std::exception &) {
            // A call that failed measures nothing: the growth -1 tells the parent.
        }
        const int64_t growth = ok ? doc_status_kib("VmHWM:") - before : -1;
        (void)!::write(fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Remains -1 if the child dies before writing, because read then meets end of file.
    int64_t growth = -1;
    (void)!::read(fds[0], &growth, sizeof growth);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // KiB to MiB: a growth of 2048 shows as 2.
    state.counters["peak_rss_growth_MiB"] = double(growth) / 1024;
    g_doc_best["pluvex/rss_growth_kib"] = double(growth);
}
BENCHMARK(BM_ExecutePluvex50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlPut50MB(benchmark::State &state) {
    PluvexStandin &peer = PluvexStandin::get();
    if (peer.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const std::string cmd = "curl -s -o /dev/null -T '" + doc_big_file() + "' '" + peer.url +
                            "/nvprocessdocument?project=P'";
    // Each run includes starting a shell and a curl process, not just the transfer.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("curl failed");
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(secs);
        doc_record("pluvex/curl", secs);
    }
}
BENCHMARK(BM_CurlPut50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char *a, const char *b) {
        // count comes first because operator[] would insert a missing key. A pair with a side that
        // was filtered out prints nothing; 0.6 s against 0.2 s prints 3.00.
        if (g_doc_best.count(a) && g_doc_best.count(b) && g_doc_best[b] > 0)
            std::printf("%s / %s: %.2f\n", a, b, g_doc_best[a] / g_doc_best[b]);
    };
    ratio("table/document", "table/fastarray");
    ratio("pluvex/execute", "pluvex/curl");
    if (g_doc_best.count("pluvex/rss_growth_kib"))
        std::printf("pluvex peak RSS growth: %.0f KiB\n", g_doc_best["pluvex/rss_growth_kib"]);
    return 0;
}
