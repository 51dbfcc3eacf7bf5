// Class methods of the toolbox classes against the global functions that do the same work, in
// the same run: 1,000,000 calls of TnvStrings.ClearLeadingZeros from a script against
// 1,000,000 calls of the global ClearLeadingZeros, and the cost of an engine start with the
// seven toolbox libraries registered (built on first use) against one without them.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptLibraries.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace nv;
using namespace nv::engine;

std::map<std::string, double> g_toolbox_seconds; // key -> fastest run in seconds

void record(const std::string &key, double secs) {
    auto it = g_toolbox_seconds.find(key);
    if (it == g_toolbox_seconds.end() || secs < it->second)
        g_toolbox_seconds[key] = secs;
}

void BM_Calls(benchmark::State &state, const char16_t *call, const char *key) {
    Engine e;
    e.AddLibrary(TnvCommonScriptFunctions::Library());
    e.AddLibrary(TnvToolboxScriptLibraries::Strings());
    e.SetSourceCode(String(u"var i, x; x := '';\nfor i := 1 to 1000000 do\n  x := ") + call +
                    u"('000120');\nResult := x;");
    e.Compile();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Variant r = e.Execute();
        benchmark::DoNotOptimize(r);
        record(key, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// A hello-world engine: start, compile, run; with the toolbox library registered or not.
void toolbox_hello_once(bool toolbox) {
    static const char16_t *const names[] = {u"tnvstrings"};
    // As the program registers them: once per process, by name, built only when a script
    // names them.
    static const std::shared_ptr<const Library> deferred =
        Library::Deferred(u"TnvStrings", names, 1, &TnvToolboxScriptLibraries::Strings);
    const auto t0 = std::chrono::steady_clock::now();
    Engine e;
    e.AddLibrary(TnvCommonScriptFunctions::Library());
    if (toolbox)
        e.AddLibrary(deferred);
    e.Output = [](const String &) {};
    e.SetSourceCode(u"WriteLn('Hello, world');");
    Variant r = e.Execute();
    benchmark::DoNotOptimize(r);
    record(toolbox ? "hello/toolbox" : "hello/plain",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The two take turns, each first every other time, so that a change of the machine's load
// meets both alike.
void BM_HelloWorld(benchmark::State &state) {
    bool first = false;
    for (auto _ : state) {
        toolbox_hello_once(first);
        toolbox_hello_once(!first);
        first = !first;
    }
}

void printRatios() {
    auto get = [](const char *k) {
        auto it = g_toolbox_seconds.find(k);
        return it == g_toolbox_seconds.end() ? 0.0 : it->second;
    };
    const double cls = get("class"), fn = get("function");
    const double hp = get("hello/plain"), ht = get("hello/toolbox");
    std::printf("\nFastest run of each and the ratio to its baseline:\n");
    std::printf("1M x TnvStrings.ClearLeadingZeros %9.2f ms   global ClearLeadingZeros %9.2f ms   "
                "ratio %.2f (goal <= 1.2)\n",
                cls * 1e3, fn * 1e3, fn > 0 ? cls / fn : 0.0);
    std::printf("hello world with toolbox        %9.1f us   without %9.1f us   ratio %.2f "
                "(goal <= 1.05)\n",
                ht * 1e6, hp * 1e6, hp > 0 ? ht / hp : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("Script/ClassMethod1M", BM_Calls, u"TnvStrings.ClearLeadingZeros",
                                 "class")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Script/GlobalFunction1M", BM_Calls, u"ClearLeadingZeros",
                                 "function")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Script/HelloWorldBothWays", BM_HelloWorld)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
