// Speed of the script classes against their baselines, measured in the same run:
// - GetPropertyValue of the configuration tree in a script loop against the same C++ loop;
// - AddNode of an XML document from a script against the C++ builder;
// - cell writes and reads of a variant table from a script against Lua 5.4's rawset/rawget.
// The summary at the end gives each ratio (best run of each).
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "config/nvConfigTools.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/bindings/nvScriptLibraries_config.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/engine/Engine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace nv;
using Clock = std::chrono::steady_clock;

// Times three script bindings, each next to a baseline doing the same work: a configuration tree
// and an XML builder called from C++, and a Lua table in a child process. The script side goes
// through run_script, which clocks execution without compilation. Every benchmark hands its own
// measured seconds to the library as manual time and to record, which keeps the fastest per key in
// g_best. After all runs, main pairs the keys into ratios, so the key strings must match between
// the two places.
constexpr int kReads = 20000;
// AddNode: 10,000 by default; NV_BENCH_NODES=100000 for the full size (the builder's key search
// is linear per node, so the full size takes minutes).
const int kNodes = [] {
    // Unset, non-numeric, zero or negative values fall back to 10000, as atoi returns 0 for text
    // without a leading number.
    const char *v = std::getenv("NV_BENCH_NODES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 10000;
}();
constexpr int kCells = 1000000;

// Key to fastest run in seconds; a key is absent until its benchmark has finished a run.
std::map<std::string, double> g_best;

// Runs of 0.012, 0.010 and 0.011 s leave 0.010, the one least disturbed by other load.
void record(const std::string &key, double secs) {
    auto it = g_best.find(key);
    if (it == g_best.end() || secs < it->second)
        g_best[key] = secs;
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A SQLite tree with one property, shared by both sides of the read benchmark.
struct BenchTree {
    std::string dir;
    // Optional because the override can be built only once the constructor knows the connection
    // string.
    std::optional<ScopedSeamOverride<TnvConfigSeams>> seams;
    BenchTree() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/nv-bench-tree-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::string cs = "Provider=SQLite;Data Source=" + dir + "/system.db";
        db::Connection c(cs);
        c.open();
        // The tables must exist before the manager below writes its property.
        db::create_configuration_schema(c);
        TnvConfigDbSettings s;
        s.ConnectionString = Utf8ToString(cs);
        // The settings are captured by value: the reader stays installed after the constructor's
        // local s is gone. It is installed before the first manager is created.
        seams.emplace(ConfigSeams(),
                      [s](TnvConfigSeams &seams) { seams.DbSettingsReader = [s] { return s; }; });
        TnvConfigManager t(false, String(), u"nv_configuration");
        // Reads use a default of 0, so a found property adds 42 each time and a full loop sums to
        // 20000 * 42 = 840000.
        t.SetConfigValue(u"/norvik/Software/Bench", u"Value", Variant(int32_t(42)));
    }
    // Runs at process exit, because the one instance is a static in tree().
    ~BenchTree() { std::filesystem::remove_all(dir); }
};

// Built on the first call, so a run filtered to other benchmarks creates no database.
BenchTree &tree() {
    static BenchTree t;
    return t;
}

// Uses a fresh engine per call, so no state carries over between iterations. secs receives the
// time of Execute alone and is set only when the script completes.
Variant run_script(const std::shared_ptr<const engine::Library> &lib, const std::string &src,
                   double &secs) {
    engine::Engine e;
    e.AddLibrary(lib);
    e.SetSourceCode(Utf8ToString(src));
    e.Compile();
    const auto t0 = Clock::now();
    Variant r = e.Execute();
    secs = since(t0);
    return r;
}

void BM_TreeReadScript(benchmark::State &state) {
    // Called ahead of the loop to keep database creation out of the timings.
    tree();
    const std::string src =
        "var T: TnvConfigManager; I, S: Integer; begin T := TnvConfigManager.Create; S := 0;"
        " for I := 1 to " +
        std::to_string(kReads) +
        " do S := S + T.GetPropertyValue('/norvik/Software/Bench', 'Value', 0, False);"
        " T.Free; Result := S; end.";
    for (auto _ : state) {
        double secs = 0;
        benchmark::DoNotOptimize(run_script(Tr8ScriptLibrary::Library(), src, secs));
        // Replaces the library's own clock, which would also count engine set-up and compilation.
        state.SetIterationTime(secs);
        record("tree/script", secs);
    }
}

void BM_TreeReadCpp(benchmark::State &state) {
    tree();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Created inside the timed span because the script also creates its manager while being
        // timed.
        TnvConfigManager t(false, String(), u"nv_configuration");
        int64_t s = 0;
        for (int i = 1; i <= kReads; ++i)
            s += t.GetConfigValue(u"/norvik/Software/Bench", u"Value", Variant(int32_t(0)), false)
                     .AsInt64();
        benchmark::DoNotOptimize(s);
        const double secs = since(t0);
        state.SetIterationTime(secs);
        record("tree/cpp", secs);
    }
}

void BM_AddNodeScript(benchmark::State &state) {
    // NodeCount is read before Free, while the document still exists.
    const std::string src = "var X: TnvFastXML; I: Integer; begin X := TnvFastXML.Create;"
                            " for I := 1 to " +
                            std::to_string(kNodes) +
                            " do X.AddNode('items/n' + IntToStr(I), I);"
                            " Result := X.NodeCount; X.Free; end.";
    for (auto _ : state) {
        double secs = 0;
        benchmark::DoNotOptimize(run_script(TnvFastXMLScriptLibrary::Library(), src, secs));
        state.SetIterationTime(secs);
        record("addnode/script", secs);
    }
}

void BM_AddNodeCpp(benchmark::State &state) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // A new document per iteration; reusing one would make later iterations search the keys
        // already added.
        TnvFastXML x;
        for (int i = 1; i <= kNodes; ++i)
            x.AddConfigParam(u"items/n" + Utf8ToString(std::to_string(i)), Variant(int32_t(i)),
                             false, true);
        benchmark::DoNotOptimize(x.ConfigList.size());
        const double secs = since(t0);
        state.SetIterationTime(secs);
        record("addnode/cpp", secs);
    }
}

void BM_TableScript(benchmark::State &state) {
    const std::string src = "var F: TnvFastArray; I, S: Integer; begin F := TnvFastArray.Create;"
                            " F.ReDim(1, 1000); S := 0;"
                            " for I := 0 to " +
                            std::to_string(kCells - 1) +
                            " do begin F[0, I mod 1000] := I; S := S + F[0, I mod 1000]; end;"
                            " Result := S; F.Free; end.";
    for (auto _ : state) {
        double secs = 0;
        benchmark::DoNotOptimize(run_script(TnvFastArrayScriptLibrary::Library(), src, secs));
        state.SetIterationTime(secs);
        record("table/script", secs);
    }
}

// lua5.4 runs the same loop with rawset and rawget and reports its own time.
void BM_TableLua(benchmark::State &state) {
    // The table is filled before os.clock starts, so growth is not timed. Lua keys here run from 1
    // to 1000: i = 999 gives k = 1000 and i = 1000 wraps to k = 1.
    const std::string code =
        "local t = {} for i = 1, 1000 do t[i] = 0 end local rs, rg = rawset, rawget "
        "local c = os.clock() local s = 0 for i = 0, " +
        std::to_string(kCells - 1) +
        " do local k = i % 1000 + 1 rs(t, k, i) s = s + rg(t, k) end print(os.clock() - c, s)";
    // The shell receives the code in single quotes, so the Lua text must not contain any. With
    // error output discarded, a missing interpreter simply prints nothing.
    const std::string cmd = "/usr/bin/lua5.4 -e '" + code + "' 2>/dev/null";
    for (auto _ : state) {
        FILE *p = ::popen(cmd.c_str(), "r");
        double secs = -1;
        if (p) {
            // Takes the first printed number, the time; the sum after it is ignored. Empty output
            // leaves -1, the mark of failure.
            if (std::fscanf(p, "%lf", &secs) != 1)
                secs = -1;
            ::pclose(p);
        }
        if (secs < 0) {
            // Leaving without record keeps "table/lua" out of g_best, and the summary then omits
            // that ratio.
            state.SkipWithError("lua5.4 is not available");
            return;
        }
        state.SetIterationTime(secs);
        record("table/lua", secs);
    }
}

} // namespace

// The fixed count stops the library from choosing one from the manual time, which leaves out the
// set-up cost of each iteration.
BENCHMARK(BM_TreeReadScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TreeReadCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// One iteration, since the linear key search makes the total work grow with the square of kNodes.
BENCHMARK(BM_AddNodeScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddNodeCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ratio = [](const char *what, const char *a, const char *b, double goal) {
        // Checked first because operator[] would insert 0 for a missing key and the division would
        // be meaningless.
        if (!g_best.count(a) || !g_best.count(b))
            return;
        // Below 1 means the script was faster; 0.022 s over 0.020 s prints 1.10x. The goal is
        // printed beside it and does not affect the exit code.
        const double r = g_best[a] / g_best[b];
        std::printf("%-40s %8.3f ms / %8.3f ms = %5.2fx (goal %.1fx)\n", what, g_best[a] * 1e3,
                    g_best[b] * 1e3, r, goal);
    };
    ratio("GetPropertyValue: script / C++", "tree/script", "tree/cpp", 1.1);
    ratio("AddNode: script / C++", "addnode/script", "addnode/cpp", 2.0);
    ratio("table cell set+get: script / lua5.4", "table/script", "table/lua", 1.2);
    return 0;
}
