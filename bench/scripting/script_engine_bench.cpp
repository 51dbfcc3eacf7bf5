// Speed of the script engine against Lua 5.4 and CPython on the same algorithms.
//
// Each algorithm lives in bench/scripting/algorithms/<name>.{pas,lua,py}. The engine runs the
// .pas file in process; lua5.4 and python3 run the other two as child processes in the same
// run, and report the time of the algorithm itself (interpreter start-up excluded). At the
// end a table gives the engine's time against each baseline.
#include "bench/scripting/engine_bench_common.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace nv;
using namespace nv::engine;
using namespace nv::bench;

const std::string kDir = std::string(NV_SOURCE_DIR) + "/bench/scripting/algorithms/";

void BM_Engine(benchmark::State &state, const char *name) {
    Engine e;
    addBenchHost(e);
    e.SetSourceCode(Utf8ToString(readFile(kDir + name + ".pas")));
    e.Compile();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Variant r = e.Execute();
        benchmark::DoNotOptimize(r);
        record(std::string("engine/") + name, secondsSince(t0));
    }
}

// Runs "<interpreter> <file>" whose first output word is the algorithm's time in seconds.
void BM_External(benchmark::State &state, const char *interpreter, const char *ext,
                 const char *name) {
    // The Debian interpreters, not whatever a PATH shim would pick.
    std::string cmd =
        std::string("/usr/bin/") + interpreter + " " + kDir + name + ext + " 2>/dev/null";
    for (auto _ : state) {
        FILE *p = popen(cmd.c_str(), "r");
        double secs = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &secs) != 1)
                secs = -1;
            pclose(p);
        }
        if (secs < 0) {
            state.SkipWithError((std::string(interpreter) + " is not available").c_str());
            return;
        }
        state.SetIterationTime(secs);
        record(std::string(interpreter) + "/" + name, secs);
    }
}

// Compiling a generated script of 5,000 lines.
void BM_Compile5000Lines(benchmark::State &state) {
    std::string src = "var Total: Integer;\n";
    int lines = 1;
    for (int r = 0; lines < 5000; ++r) {
        std::string n = std::to_string(r);
        src += "function Work" + n +
               "(a, b: Integer; var c: String): Integer;\n"
               "var i, t: Integer;\n"
               "    s: String;\n"
               "begin\n"
               "  t := 0;\n"
               "  for i := a to b do\n"
               "  begin\n"
               "    if (i mod 3 = 0) and (i > 10) then\n"
               "      t := t + i * 2\n"
               "    else\n"
               "      t := t - 1;\n"
               "    s := s + IntToStr(i) + ',';\n"
               "  end;\n"
               "  case t of\n"
               "    0: c := 'zero';\n"
               "    1..9: c := 'small';\n"
               "  else\n"
               "    c := Format('%d items', [t]);\n"
               "  end;\n"
               "  try\n"
               "    Result := StrToInt(Copy(s, 1, 3)) + t;\n"
               "  except\n"
               "    on E: Exception do Result := -1;\n"
               "  end;\n"
               "end;\n\n";
        lines += 26;
    }
    src += "Total := Work0(1, 10, Total);\n";
    Engine e;
    e.SetSourceCode(Utf8ToString(src));
    timeCompile(state, e, "engine/compile5000");
    state.counters["lines"] = double(lines);
}

void printRatios() {
    std::printf("\nFastest run of each (ms), engine time as a multiple of each baseline:\n");
    std::printf("%-10s %12s %12s %12s %10s %10s\n", "algorithm", "engine ms", "lua5.4 ms",
                "python3 ms", "x Lua", "x Python");
    for (const char *a : kAlgorithms) {
        double e = g_seconds[std::string("engine/") + a];
        double l =
            g_seconds.count(std::string("lua5.4/") + a) ? g_seconds[std::string("lua5.4/") + a] : 0;
        double p = g_seconds.count(std::string("python3/") + a)
                       ? g_seconds[std::string("python3/") + a]
                       : 0;
        std::printf("%-10s %12.2f %12.2f %12.2f %10.2f %10.2f\n", a, e * 1e3, l * 1e3, p * 1e3,
                    l > 0 ? e / l : 0.0, p > 0 ? e / p : 0.0);
    }
    std::printf("compile of 5,000 lines: %.2f ms (goal: under 20 ms)\n",
                g_seconds["engine/compile5000"] * 1e3);
}

} // namespace

int main(int argc, char **argv) {
    for (const char *a : kAlgorithms) {
        benchmark::RegisterBenchmark((std::string("Engine/") + a).c_str(), BM_Engine, a)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Lua54/") + a).c_str(), BM_External, "lua5.4",
                                     ".lua", a)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Python3/") + a).c_str(), BM_External, "python3",
                                     ".py", a)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Engine/Compile5000Lines", BM_Compile5000Lines)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
