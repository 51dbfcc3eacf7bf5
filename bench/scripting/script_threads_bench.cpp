// Compiled-code streams and script threads:
// - loading and verifying the compiled code of a 5,000-line script against compiling it (the
//   goal: at most half the compile time);
// - N script threads running the same CPU-bound routine against one thread (the goal: a
//   speed-up of at least 0.8 N on N cores).
// A table at the end gives the ratios.
#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Serializer.h"
#include "scripting/nvScriptThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace nv;
using namespace nv::engine;

std::map<std::string, double> g_seconds;

void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 5,000 lines: 500 routines of 10 lines each and a main block calling some of them.
String bigScript() {
    std::string s;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        s += "function F" + n + "(a, b: Integer): Variant;\n";
        s += "var i, t;\n";
        s += "begin\n";
        s += "  t := 0;\n";
        s += "  for i := a to b do\n";
        s += "    if i mod 3 = 0 then t := t + i * " + n + " else t := t - 1;\n";
        s += "  if t > 100 then t := IntToStr(t) + 'x' else t := t + 0.5;\n";
        s += "  try t := t + 1; except t := 0; end;\n";
        s += "  Result := t;\n";
        s += "end;\n";
    }
    s += "begin\n  F1(1, 10);\nend.\n";
    return Utf8ToString(s);
}

void BM_Compile5000Lines(benchmark::State &state) {
    Engine e;
    e.SetSourceCode(bigScript());
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Compile();
        record("compile", since(t0));
    }
}
BENCHMARK(BM_Compile5000Lines)->Unit(benchmark::kMillisecond);

void BM_LoadAndVerify5000Lines(benchmark::State &state) {
    Engine e;
    e.SetSourceCode(bigScript());
    e.Compile();
    const CodeStreamKey key = CodeStreamKeyOf(e);
    const std::string bytes = SaveCompiledUnit(*e.CompiledModule(), key);
    state.counters["bytes"] = double(bytes.size());
    Engine target;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        target.LoadCompiled(LoadCompiledUnit(bytes, key), {});
        record("load", since(t0));
    }
}
BENCHMARK(BM_LoadAndVerify5000Lines)->Unit(benchmark::kMillisecond);

const String kBusy = u"function nvThread: Variant;\n"
                     u"var i, s;\n"
                     u"begin\n"
                     u"  s := 0;\n"
                     u"  for i := 1 to 3000000 do\n"
                     u"    s := (s + i * 7) mod 1000003;\n"
                     u"  Result := s;\n"
                     u"end;\n";

void BM_ScriptThreads(benchmark::State &state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        TnvScriptThreads list;
        for (int i = 0; i < n; ++i)
            list.Add(kBusy);
        const auto t0 = std::chrono::steady_clock::now();
        list.Start();
        record("threads" + std::to_string(n), since(t0));
    }
}
BENCHMARK(BM_ScriptThreads)
    ->DenseRange(1, int(std::max(1u, std::thread::hardware_concurrency())), 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-40s %12s %12s %10s\n", "comparison", "ours", "baseline", "ratio");
    if (g_seconds.count("compile") && g_seconds.count("load"))
        std::printf("%-40s %10.3fms %10.3fms %10.2f  (goal <= 0.50)\n",
                    "load+verify vs compile, 5,000 lines", g_seconds["load"] * 1e3,
                    g_seconds["compile"] * 1e3, g_seconds["load"] / g_seconds["compile"]);
    const double one = g_seconds.count("threads1") ? g_seconds["threads1"] : 0;
    for (int n = 2; one > 0 && g_seconds.count("threads" + std::to_string(n)); ++n) {
        const double tn = g_seconds["threads" + std::to_string(n)];
        std::printf("%-40s %10.1fms %10.1fms %10.2f  (goal >= %.2f)\n",
                    ("speed-up of " + std::to_string(n) + " threads").c_str(), tn * 1e3, one * 1e3,
                    n * one / tn, 0.8 * n);
    }
    return 0;
}
