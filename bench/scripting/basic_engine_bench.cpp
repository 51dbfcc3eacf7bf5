// Speed of Basic scripts against their Pascal twins: both dialects compile to the same
// bytecode, so each Basic algorithm (bench/scripting/algorithms_basic/<name>.bas) should run
// as fast as the Pascal one (bench/scripting/algorithms/<name>.pas), measured in the same run;
// and a generated Basic script of 5,000 lines should compile in under 20 ms.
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

// Runs the same algorithms through the Basic and Pascal front ends and times execution alone, then
// times compiling a generated Basic script. main registers the runs, lets the benchmark library
// drive them, and prints the summary last. The functions are linked by the shared g_seconds map:
// the runs store their fastest time under keys such as "basic/fib" and "pascal/fib", and
// printRatios looks up the same keys, so a key changed in one place must change in the other.
const std::string kRoot = std::string(NV_SOURCE_DIR) + "/bench/scripting/";

// Loading and compiling happen once, before the loop, so the iterations measure execution of ready
// bytecode.
void BM_Run(benchmark::State &state, const char *name, ScriptLanguage lang) {
    const bool basic = lang == ScriptLanguage::Basic;
    Engine e;
    addBenchHost(e);
    e.SetSourceCode(Utf8ToString(readFile(kRoot + (basic ? "algorithms_basic/" : "algorithms/") +
                                          name + (basic ? ".bas" : ".pas"))),
                    lang);
    e.Compile();
    Variant first;
    for (auto _ : state) {
        // Timed by hand as well, because the library reports averages while record keeps the
        // fastest run for the summary.
        auto t0 = std::chrono::steady_clock::now();
        Variant r = e.Execute();
        benchmark::DoNotOptimize(r);
        record(std::string(basic ? "basic/" : "pascal/") + name, secondsSince(t0));
        first = r;
    }
    // The script's result becomes the label, so a differing answer between the Basic and Pascal
    // twins shows in the table.
    state.SetLabel(StringToUtf8(VarToStr(first)));
}

// A generated Basic script of 5,000 lines, the twin of the Pascal compile benchmark's.
void BM_Compile5000Lines(benchmark::State &state) {
    std::string src = "Dim Total As Integer\n";
    int lines = 1;
    // Starting from 1 line and adding 27 per function, the loop stops after 186 functions (Work0
    // to Work185) at 1 + 186 * 27 = 5023 lines.
    for (int r = 0; lines < 5000; ++r) {
        std::string n = std::to_string(r);
        src += "Function Work" + n +
               "(a As Integer, b As Integer, ByRef c As String) As Integer\n"
               "  Dim i, t As Integer\n"
               "  Dim s As String\n"
               "  t = 0\n"
               "  For i = a To b\n"
               "    If (i Mod 3 = 0) And (i > 10) Then\n"
               "      t = t + i * 2\n"
               "    Else\n"
               "      t = t - 1\n"
               "    End If\n"
               "    s = s & i & \",\"\n"
               "  Next\n"
               "  Select Case t\n"
               "    Case 0\n"
               "      c = \"zero\"\n"
               "    Case 1 To 9\n"
               "      c = \"small\"\n"
               "    Case Else\n"
               "      c = Format(\"%d items\", [t])\n"
               "  End Select\n"
               "  Try\n"
               "    Result = StrToInt(Copy(s, 1, 3)) + t\n"
               "  Catch E As Exception\n"
               "    Result = -1\n"
               "  End Try\n"
               "End Function\n\n";
        // Must equal the newlines in the text above, the blank line after End Function included,
        // or the reported line count drifts from the real one.
        lines += 27;
    }
    src += "Total = Work0(1, 10, Total)\n";
    Engine e;
    e.SetSourceCode(Utf8ToString(src), ScriptLanguage::Basic);
    // Generating the text stays outside the measurement; timeCompile clocks Compile alone.
    timeCompile(state, e, "basic/compile5000");
    state.counters["lines"] = double(lines);
}

void printRatios() {
    std::printf("\nFastest run of each (ms), Basic time as a multiple of the Pascal twin's:\n");
    std::printf("%-10s %12s %12s %10s\n", "algorithm", "basic ms", "pascal ms", "x Pascal");
    for (const char *a : kAlgorithms) {
        // A run left out by a command-line filter has no entry, so operator[] yields 0 and the row
        // prints zeros.
        double b = g_seconds[std::string("basic/") + a];
        double p = g_seconds[std::string("pascal/") + a];
        // Seconds become milliseconds; 0.012 s against 0.010 s prints 12.00, 10.00 and 1.200. The
        // test on p avoids dividing by zero when the Pascal twin did not run.
        std::printf("%-10s %12.2f %12.2f %10.3f\n", a, b * 1e3, p * 1e3, p > 0 ? b / p : 0.0);
    }
    std::printf("compile of 5,000 Basic lines: %.2f ms (goal: under 20 ms)\n",
                g_seconds["basic/compile5000"] * 1e3);
}

} // namespace

int main(int argc, char **argv) {
    for (const char *a : kAlgorithms) {
        // The pointer a is kept until the benchmark runs, which works because kAlgorithms holds
        // string literals.
        benchmark::RegisterBenchmark((std::string("Basic/") + a).c_str(), BM_Run, a,
                                     ScriptLanguage::Basic)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Pascal/") + a).c_str(), BM_Run, a,
                                     ScriptLanguage::Pascal)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Basic/Compile5000Lines", BM_Compile5000Lines)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the runs, since they fill g_seconds.
    printRatios();
    return 0;
}
