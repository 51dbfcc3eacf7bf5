// Whole-process speed of the script engine against Lua 5.4 and CPython 3 on the same
// algorithms: each run is a fresh process (start-up, compile and run), timed as
// /usr/bin/time does (the user and system time the kernel reports for the finished process,
// and the wall time).
//
// The algorithms live in bench/scripting/process/<name>.{pas,lua,py}. The engine's process is
// bench_script_run (process/script_run.cpp); "bench_script_process --run file.pas" hands over
// to it and "--list file.pas" prints the compiled code. nvautomationbatch runs the same script
// as a script file of a temporary installation, so its column adds the batch runner's own
// start-up (libraries, registry, logging). The tables at the end give the median user time,
// user and system time, and wall time of each, and the engine's and the batch runner's as
// multiples of each baseline.
#include "scripting/engine/Bytecode.h"
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include "bench/app/batch_installation.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace nv;
using namespace nv::engine;

namespace {

const std::string kDir = std::string(NV_SOURCE_DIR) + "/bench/scripting/process/";
const char *const kAlgorithms[] = {"fib",   "loop",   "appends",     "sieve", "strfuncs",
                                   "index", "bodies", "bodies_with", "hello", "raises"};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The times (s) of one run of a process, as /usr/bin/time gives them.
struct Times {
    double user = -1, cpu = -1, wall = -1; // cpu: user and system
};

// Times of one run of argv as its own process, its output discarded.
Times timeProcess(const std::vector<std::string> &argv) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.user = double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) * 1e-6;
    t.cpu = t.user + double(ru.ru_stime.tv_sec) + double(ru.ru_stime.tv_usec) * 1e-6;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr int kRuns = 11;

// Who runs the algorithms: the engine's own process, the batch runner (when built), Lua and
// CPython.
enum Runner { kEngine, kBatch, kLua, kPython, kRunners };
const char *const kRunnerNames[kRunners] = {"engine", "batch", "lua5.4", "python3"};

// The command of one runner for one algorithm; empty when the runner is not there.
std::vector<std::string> commandOf(Runner r, const std::string &name) {
    switch (r) {
    case kEngine:
        return {NV_SCRIPT_RUN_EXE, kDir + name + ".pas"};
    case kBatch: {
#ifdef NV_BATCH_EXE
        static nv::bench::BatchInstallation inst;
        const std::string script = (inst.Root / (name + ".nva")).string();
        std::ofstream(script, std::ios::binary) << readFile(kDir + name + ".pas");
        return {NV_BATCH_EXE, "--Start=true", "--Script0=" + script};
#else
        return {};
#endif
    }
    case kLua:
        return {"/usr/bin/lua5.4", kDir + name + ".lua"};
    default:
        return {"/usr/bin/python3", kDir + name + ".py"};
    }
}

// Median times of each runner for one algorithm: "engine/fib" -> times.
std::map<std::string, Times> g_times;

void BM_Process(benchmark::State &state, const char *name) {
    std::vector<std::vector<std::string>> cmds(kRunners);
    for (int r = 0; r < kRunners; ++r)
        cmds[r] = commandOf(Runner(r), name);
    for (auto _ : state) {
        // The runners take turns, so that a change of the machine's load meets all of them;
        // the first round warms the caches and is not counted.
        std::vector<double> user[kRunners], cpu[kRunners], wall[kRunners];
        for (int run = 0; run <= kRuns; ++run)
            for (size_t k = 0; k < cmds.size(); ++k) {
                if (cmds[k].empty())
                    continue;
                const Times t = timeProcess(cmds[k]);
                if (t.user < 0) {
                    state.SkipWithError((cmds[k][0] + " failed").c_str());
                    return;
                }
                if (run > 0) {
                    user[k].push_back(t.user);
                    cpu[k].push_back(t.cpu);
                    wall[k].push_back(t.wall);
                }
            }
        double u[kRunners];
        for (int k = 0; k < kRunners; ++k) {
            u[k] = median(user[k]);
            g_times[std::string(kRunnerNames[k]) + "/" + name] = {u[k], median(cpu[k]),
                                                                  median(wall[k])};
        }
        state.SetIterationTime(median(wall[kEngine]));
        state.counters["x_lua_user"] = u[kEngine] / u[kLua];
        state.counters["x_python_user"] = u[kEngine] / u[kPython];
        if (u[kBatch] > 0) {
            state.counters["batch_x_lua_user"] = u[kBatch] / u[kLua];
            state.counters["batch_x_python_user"] = u[kBatch] / u[kPython];
        }
    }
}

// One table of the medians: user time, or user and system time (the kernel splits a short
// process's time between the two by clock ticks, so user time alone is coarse below a few
// milliseconds).
void printTable(const char *what, double Times::*field) {
    std::printf("\nWhole processes, %s in ms (median of %d runs), and the engine's and the "
                "batch runner's as multiples of each baseline:\n",
                what, kRuns);
    std::printf("%-10s %8s %8s %8s %8s %8s %8s %8s %8s\n", "algorithm", "engine", "batch", "lua5.4",
                "python3", "eng/Lua", "eng/Py", "batch/Lua", "batch/Py");
    for (const char *a : kAlgorithms) {
        double t[kRunners];
        for (int k = 0; k < kRunners; ++k)
            t[k] = g_times[std::string(kRunnerNames[k]) + "/" + a].*field;
        if (t[kEngine] <= 0)
            continue;
        auto ratio = [](double x, double base) { return x > 0 && base > 0 ? x / base : 0.0; };
        std::printf("%-10s %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f %8.2f %8.2f\n", a, t[kEngine] * 1e3,
                    t[kBatch] * 1e3, t[kLua] * 1e3, t[kPython] * 1e3, ratio(t[kEngine], t[kLua]),
                    ratio(t[kEngine], t[kPython]), ratio(t[kBatch], t[kLua]),
                    ratio(t[kBatch], t[kPython]));
    }
}

} // namespace

// "--list file.pas": the compiled code of each routine, for looking at what a loop costs.
int listScript(const char *path) {
    Engine e;
    e.SetSourceCode(Utf8ToString(readFile(path)));
    try {
        e.Compile();
    } catch (const ScriptError &err) {
        std::fprintf(stderr, "%s\n", StringToUtf8(err.Message()).c_str());
        return 1;
    }
    auto m = e.CompiledModule();
    for (uint32_t r = 0; r < m->Routines.size(); ++r)
        std::printf("%s:\n%s\n", StringToUtf8(m->Routines[r].Name).c_str(),
                    Disassemble(*m, r).c_str());
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--run") {
        execl(NV_SCRIPT_RUN_EXE, NV_SCRIPT_RUN_EXE, argv[2], static_cast<char *>(nullptr));
        return 127;
    }
    if (argc == 3 && std::string(argv[1]) == "--list")
        return listScript(argv[2]);
    for (const char *a : kAlgorithms)
        benchmark::RegisterBenchmark((std::string("Process/") + a).c_str(), BM_Process, a)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable("user time", &Times::user);
    printTable("user and system time", &Times::cpu);
    printTable("wall time", &Times::wall);
    return 0;
}
