// Speed of the global script functions against baselines measured in the same run:
// - 1,000,000 calls of Min from a script against Lua 5.4 calling the C function math.min
//   1,000,000 times;
// - Replace (and WideReplace) over 1 MB of text from a script against Python's str.replace.
// The interpreters run as child processes and report the time of the work itself (start-up
// excluded). A table at the end gives each ratio.
#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptLibraries_common_replace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace nv;
using namespace nv::engine;

// key -> fastest run in seconds.
std::map<std::string, double> g_seconds;

void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The text every Replace run works on: 1 MiB of prose, one "fox" every 45 characters.
std::string megabyte() {
    const std::string line = "The quick brown fox jumps over the lazy dog. ";
    std::string s;
    while (s.size() < (1u << 20))
        s += line;
    s.resize(1u << 20);
    return s;
}

void BM_EngineMin(benchmark::State &state) {
    Engine e;
    e.AddLibrary(TnvCommonScriptFunctions::Library());
    e.SetSourceCode(u"var i, x; x := 0;\n"
                    u"for i := 1 to 1000000 do\n"
                    u"  x := Min(i, 5);\n"
                    u"Result := x;");
    e.Compile();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Variant r = e.Execute();
        benchmark::DoNotOptimize(r);
        record("engine/min", since(t0));
    }
}

void BM_EngineReplace(benchmark::State &state, const char16_t *function, bool umlauts) {
    Engine e;
    e.AddLibrary(TnvCommonScriptFunctions::Library());
    std::string text = megabyte();
    if (umlauts) // text beyond 7 bits takes the code-page path
        for (size_t i = 0; i + 2 < text.size(); i += 450)
            text.replace(i, 2, "\xC3\xBC");
    e.AddVariable(u"Text", Variant(Utf8ToString(text)));
    e.SetSourceCode(String(u"Result := ") + function + u"(Text, 'fox', 'cat');");
    e.Compile();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Variant r = e.Execute();
        benchmark::DoNotOptimize(r);
        record(std::string("engine/") + StringToUtf8(function) + (umlauts ? "/umlauts" : ""),
               since(t0));
    }
}

// The replace rule alone on the 8-bit text (no script, no code-page conversion).
void BM_ReplaceCore(benchmark::State &state) {
    const std::string text = megabyte();
    const std::string from = "fox", to = "cat";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::string r = common_functions::replaceAll(
            text, from, to, [](const std::string &a, const std::string &b) { return a == b; });
        benchmark::DoNotOptimize(r);
        record("core/Replace", since(t0));
    }
}

// Runs a command whose first output word is the time of its work in seconds.
void BM_External(benchmark::State &state, const char *key, const std::string &cmd) {
    for (auto _ : state) {
        FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
        double secs = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &secs) != 1)
                secs = -1;
            pclose(p);
        }
        if (secs < 0) {
            state.SkipWithError((std::string(key) + ": the interpreter is not available").c_str());
            return;
        }
        state.SetIterationTime(secs);
        record(key, secs);
    }
}

const std::string kLuaMin =
    "/usr/bin/lua5.4 -e 'local min = math.min local t = os.clock() local x = 0 "
    "for i = 1, 1000000 do x = min(i, 5) end print(os.clock() - t, x)'";

// The fastest of 10 replaces, so one run of the child gives a steady figure.
const std::string kPythonReplace = "/usr/bin/python3 -c 'import time\n"
                                   "line = \"The quick brown fox jumps over the lazy dog. \"\n"
                                   "s = (line * (2**20 // len(line) + 1))[:2**20]\n"
                                   "best = 1e9\n"
                                   "for _ in range(10):\n"
                                   "    t = time.perf_counter(); r = s.replace(\"fox\", \"cat\"); "
                                   "best = min(best, time.perf_counter() - t)\n"
                                   "print(best, len(r))'";

void printRatios() {
    auto get = [](const char *k) { return g_seconds.count(k) ? g_seconds[k] : 0.0; };
    const double eMin = get("engine/min"), lMin = get("lua5.4/min");
    const double eRep = get("engine/Replace"), eWide = get("engine/WideReplace");
    const double core = get("core/Replace"), pRep = get("python3/replace");
    std::printf("\nFastest run of each (ms) and the ratio to its baseline:\n");
    std::printf("1M x Min from a script %9.2f   lua5.4 math.min %9.2f   ratio %.2f (goal <= 1.5)\n",
                eMin * 1e3, lMin * 1e3, lMin > 0 ? eMin / lMin : 0.0);
    std::printf("Replace 1 MB, script   %9.2f   python3 replace %9.2f   ratio %.2f (goal <= 2)\n",
                eRep * 1e3, pRep * 1e3, pRep > 0 ? eRep / pRep : 0.0);
    std::printf("WideReplace 1 MB       %9.2f   python3 replace %9.2f   ratio %.2f\n", eWide * 1e3,
                pRep * 1e3, pRep > 0 ? eWide / pRep : 0.0);
    std::printf("Replace, umlauts       %9.2f   WideReplace, umlauts %9.2f   (no baseline)\n",
                get("engine/Replace/umlauts") * 1e3, get("engine/WideReplace/umlauts") * 1e3);
    std::printf("Replace rule alone     %9.2f   python3 replace %9.2f   ratio %.2f\n", core * 1e3,
                pRep * 1e3, pRep > 0 ? core / pRep : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("Engine/Min1M", BM_EngineMin)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lua54/MathMin1M", BM_External, "lua5.4/min", kLuaMin)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Engine/Replace1MB", BM_EngineReplace, u"Replace", false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Engine/WideReplace1MB", BM_EngineReplace, u"WideReplace", false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Engine/Replace1MBUmlauts", BM_EngineReplace, u"Replace", true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Engine/WideReplace1MBUmlauts", BM_EngineReplace, u"WideReplace",
                                 true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Core/Replace1MB", BM_ReplaceCore)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Python3/Replace1MB", BM_External, "python3/replace",
                                 kPythonReplace)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
