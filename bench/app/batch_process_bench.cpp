// The whole batch-runner process for a hello-world script file (start, register, compile,
// run, log, exit), measured against lua5.4 running the same one-line script and against the
// bare process start of `true`.
#include "bench/app/batch_installation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using nv::bench::runProcess;

// The installation and the hello-world script file in it.
struct Installation : nv::bench::BatchInstallation {
    fs::path script;
    Installation() {
        script = Root / "hello.nva";
        std::ofstream(script) << "WriteLn('hello world');\n";
    }
};

Installation &installation() {
    static Installation inst;
    return inst;
}

void runAll(benchmark::State &state, const std::vector<std::string> &args) {
    installation();
    for (auto _ : state)
        if (runProcess(args) != 0)
            state.SkipWithError("the process failed");
}

void BM_BatchHelloWorld(benchmark::State &state) {
    runAll(state, {NV_BATCH_EXE, "--Start=true", "--Script0=" + installation().script.string()});
}

void BM_Lua54HelloWorld(benchmark::State &state) {
    runAll(state, {"/usr/bin/lua5.4", "-e", "print('hello world')"});
}

void BM_TrueProcess(benchmark::State &state) {
    runAll(state, {"/usr/bin/true"});
}

BENCHMARK(BM_BatchHelloWorld)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua54HelloWorld)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TrueProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
