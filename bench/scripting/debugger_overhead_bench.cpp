// Cost of an attached debugger whose only breakpoint sits in a routine the hot code never
// enters, against the same script without a debugger (goal: at most 1.3x). The script calls
// a small function in a loop, so the per-call bookkeeping of the debugger shows.
#include "scripting/engine/Debugger.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace nv;
using namespace nv::engine;

const char16_t *kScript = u"var total, i: Integer;\n"
                          u"function Add(a, b: Integer): Integer;\n"
                          u"begin\n"
                          u"  Result := a + b;\n"
                          u"end;\n"
                          u"procedure Never;\n"
                          u"begin\n"
                          u"  total := -1;\n" // row 8: the breakpoint
                          u"end;\n"
                          u"begin\n"
                          u"  total := 0;\n"
                          u"  for i := 1 to 200000 do\n"
                          u"    total := Add(total, i mod 7) + (i and 3);\n"
                          u"  Result := total;\n"
                          u"end.\n";

void run(benchmark::State &state, bool debugger) {
    Engine e;
    e.SetSourceCode(kScript);
    e.Compile();
    std::unique_ptr<Debugger> dbg;
    if (debugger) {
        dbg = std::make_unique<Debugger>(e);
        dbg->SetBreakpoint(u"", 8, true);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(e.Execute());
}

void BM_NoDebugger(benchmark::State &state) {
    run(state, false);
}
void BM_BreakpointElsewhere(benchmark::State &state) {
    run(state, true);
}

BENCHMARK(BM_NoDebugger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreakpointElsewhere)->Unit(benchmark::kMillisecond);

// Prints the ratio of the two runs after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The fastest repetition of each: the least disturbed by other work on the machine.
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            double t = r.GetAdjustedRealTime();
            double &best = r.run_name.function_name == "BM_NoDebugger" ? plain_ : debug_;
            if (best == 0 || t < best)
                best = t;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (plain_ > 0 && debug_ > 0)
            std::printf("debugger with a breakpoint elsewhere: %.2fx the run without (goal <= "
                        "1.30x)\n",
                        debug_ / plain_);
    }

private:
    double plain_ = 0, debug_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
