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

// Runs a program with stdin and stdout on /dev/null and waits for it; its exit status.
int runProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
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
