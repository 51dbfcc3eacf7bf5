// Pieces shared by the engine speed benchmarks: the algorithm list, a file reader, the host
// library the algorithms call, and the fastest time seen per run key.
#pragma once

#include "scripting/engine/Engine.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace nv::bench {

inline const char *const kAlgorithms[] = {"fib", "loop", "strings", "hostcall", "property"};

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A bound object with one integer property, as scripts read host objects.
struct TBenchCounter {
    int32_t Value = 3;
};

inline std::shared_ptr<const engine::Library> benchLibrary() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"Bench");
        l->AddFunction(u"HostMax", [](int32_t a, int32_t b) { return a > b ? a : b; });
        engine::ClassDef &c = l->AddClass<TBenchCounter>(u"TBenchCounter");
        c.AddProperty(u"Value", [](TBenchCounter &o) { return o.Value; });
        return l;
    }();
    return lib;
}

// Adds the bench library and the host object "Counter" the algorithms read.
inline void addBenchHost(engine::Engine &e) {
    e.AddLibrary(benchLibrary());
    static TBenchCounter counter;
    e.AddObject(u"Counter", new engine::HostObject(e.FindClass(u"TBenchCounter"), &counter, false));
}

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "engine/fib" -> the fastest run in seconds (the least disturbed by other load on the machine).
inline std::map<std::string, double> g_seconds;

inline void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

// Compiles e's text once per iteration, the fastest time recorded under key.
inline void timeCompile(benchmark::State &state, engine::Engine &e, const std::string &key) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        e.Compile();
        record(key, secondsSince(t0));
    }
}

} // namespace nv::bench
