// Whole-process speed of the script engine against Lua 5.4 and CPython 3 on the same
// algorithms: each run is a fresh process (start-up, compile and run), timed by hyperfine.
//
// The algorithms live in bench/scripting/process/<name>.{pas,lua,py}. This executable is
// also the engine's process: "bench_script_process --run file.pas" runs one script. The
// table at the end gives the median user time of each and the engine's as a multiple of
// each baseline.
#include "scripting/engine/Bytecode.h"
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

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
const char *const kAlgorithms[] = {"fib", "loop", "appends", "sieve", "strfuncs", "index", "hello"};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int runScript(const char *path) {
    Engine e;
    e.Output = [](const String &s) {
        std::string line = StringToUtf8(s);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
    };
    e.SetSourceCode(Utf8ToString(readFile(path)));
    try {
        e.Execute();
    } catch (const ScriptError &err) {
        std::fprintf(stderr, "(%u:%u): %s\n", err.Row(), err.Col(),
                     StringToUtf8(err.Message()).c_str());
        return 1;
    }
    return 0;
}

std::string selfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The numbers after each "key": in hyperfine's JSON, one per command in order.
std::vector<double> jsonNumbers(const std::string &json, const std::string &key) {
    std::vector<double> out;
    std::string needle = "\"" + key + "\":";
    for (size_t p = json.find(needle); p != std::string::npos; p = json.find(needle, p + 1))
        out.push_back(std::strtod(json.c_str() + p + needle.size(), nullptr));
    return out;
}

// Median user time (s) of engine, lua5.4, python3 for one algorithm; the user time is
// hyperfine's mean over 5 runs, its median wall time is kept too.
std::map<std::string, std::pair<double, double>> g_times; // "engine/fib" -> (user, wall)

void BM_Process(benchmark::State &state, const char *name) {
    std::string json = "/tmp/nv_bench_script_process_" + std::to_string(getpid()) + ".json";
    std::string cmd = "hyperfine -N --warmup 1 --runs 5 --style none --export-json " + json + " '" +
                      selfPath() + " --run " + kDir + name + ".pas' '/usr/bin/lua5.4 " + kDir +
                      name + ".lua' '/usr/bin/python3 " + kDir + name + ".py' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("hyperfine failed (is it installed?)");
            return;
        }
        std::string text = readFile(json);
        std::vector<double> user = jsonNumbers(text, "user");
        std::vector<double> median = jsonNumbers(text, "median");
        if (user.size() < 3 || median.size() < 3) {
            state.SkipWithError("unreadable hyperfine output");
            return;
        }
        const char *who[] = {"engine/", "lua5.4/", "python3/"};
        for (int k = 0; k < 3; ++k)
            g_times[std::string(who[k]) + name] = {user[size_t(k)], median[size_t(k)]};
        state.SetIterationTime(median[0]);
        state.counters["x_lua_user"] = user[0] / user[1];
        state.counters["x_python_user"] = user[0] / user[2];
    }
    std::remove(json.c_str());
}

void printRatios() {
    std::printf("\nWhole processes, user time in ms (mean of 5 runs) and the engine's as a "
                "multiple of each baseline:\n");
    std::printf("%-10s %10s %10s %10s %8s %8s %12s %12s\n", "algorithm", "engine", "lua5.4",
                "python3", "x Lua", "x Python", "engine wall", "lua wall");
    for (const char *a : kAlgorithms) {
        auto e = g_times[std::string("engine/") + a], l = g_times[std::string("lua5.4/") + a],
             p = g_times[std::string("python3/") + a];
        if (e.first <= 0)
            continue;
        std::printf("%-10s %10.1f %10.1f %10.1f %8.2f %8.2f %12.1f %12.1f\n", a, e.first * 1e3,
                    l.first * 1e3, p.first * 1e3, l.first > 0 ? e.first / l.first : 0.0,
                    p.first > 0 ? e.first / p.first : 0.0, e.second * 1e3, l.second * 1e3);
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
    if (argc == 3 && std::string(argv[1]) == "--run")
        return runScript(argv[2]);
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
    printRatios();
    return 0;
}
