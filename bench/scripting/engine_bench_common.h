// Pieces shared by the engine speed benchmarks: the algorithm list, a file reader, the host
// library the algorithms call, and the fastest time seen per run key.
#pragma once

#include "scripting/engine/Engine.h"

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

// "engine/fib" -> the fastest run in seconds (the least disturbed by other load on the machine).
inline std::map<std::string, double> g_seconds;

inline void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

} // namespace nv::bench
