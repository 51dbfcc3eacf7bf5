// Peak memory of loading a 20 MB JSON document as whole processes: this program's child loads
// it with TnvJSON.LoadFromUTF8File (what a script's load does), beside CPython's json.load of
// the same file, in the same run. The document has 60,000 records with nested objects, arrays
// of objects and non-ASCII strings (none beyond U+FFFF, which would make CPython keep the
// whole text at four bytes a character). The counters give each peak (ru_maxrss) in MiB and the
// ratio; the time of each process is the benchmark's time.
#include "net/nvJSON.h"

#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace nv;

// The document: deterministic, about 20 MB.
std::string jsonmem_document() {
    std::mt19937 rng(7);
    const char *words[] = {"alpha", "beta", "gamma", "delta", "invoice", "customer", "amount"};
    const char *intl[] = {"M\xC3\xBCller",
                          "Stra\xC3\x9F"
                          "e",
                          "\xE4\xB8\xAD\xE6\x96\x87",
                          "caf\xC3\xA9",
                          "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                          "\xCE\xA9mega"};
    std::string s = "{\"records\":[";
    for (int i = 0; i < 60000; ++i) {
        if (i)
            s += ',';
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + words[rng() % 7] + " " +
             intl[rng() % 6] + "\",\"active\":" + (rng() % 2 ? "true" : "false") +
             ",\"amount\":" + std::to_string(rng() % 100000) + "." +
             std::to_string(10 + rng() % 90) + ",\"customer\":{\"name\":\"" + intl[rng() % 6] +
             " " + words[rng() % 7] + "\",\"city\":\"" + intl[rng() % 6] + "\",\"zip\":\"" +
             std::to_string(10000 + rng() % 90000) + "\",\"vip\":null},\"lines\":[";
        const int lines = 1 + int(rng() % 4);
        for (int k = 0; k < lines; ++k) {
            if (k)
                s += ',';
            s += "{\"pos\":" + std::to_string(k + 1) + ",\"text\":\"" + words[rng() % 7] + " " +
                 words[rng() % 7] + " " + intl[rng() % 6] +
                 "\",\"qty\":" + std::to_string(1 + rng() % 20) +
                 ",\"price\":" + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) +
                 "}";
        }
        s += "],\"tags\":[\"" + std::string(words[rng() % 7]) + "\",\"" + words[rng() % 7] + "\"]}";
    }
    s += "]}";
    return s;
}

char jsonmem_path[64]; // removed at exit

const char *jsonmem_file() {
    if (!jsonmem_path[0]) {
        std::snprintf(jsonmem_path, sizeof jsonmem_path, "/tmp/nv_bench_json_memory_%d.json",
                      int(getpid()));
        std::ofstream(jsonmem_path, std::ios::binary) << jsonmem_document();
        std::atexit([] { std::remove(jsonmem_path); });
    }
    return jsonmem_path;
}

// Runs argv as a process; its peak resident memory in MiB (negative on failure).
double jsonmem_peak(const std::vector<std::string> &argv) {
    const pid_t pid = fork();
    if (pid == 0) {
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
        return -1;
    return double(ru.ru_maxrss) / 1024.0;
}

std::string jsonmem_self() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

double jsonmem_nv() {
    return jsonmem_peak({jsonmem_self(), "--load", jsonmem_file()});
}

double jsonmem_python() {
    return jsonmem_peak({"/usr/bin/python3", "-c",
                         "import json,sys\njson.load(open(sys.argv[1], encoding='utf-8'))",
                         jsonmem_file()});
}

void BM_JsonLoadPeak_nv(benchmark::State &state) {
    double nv = 0, py = 0;
    for (auto _ : state) {
        nv = jsonmem_nv();
        state.PauseTiming();
        py = jsonmem_python();
        state.ResumeTiming();
    }
    if (nv < 0 || py < 0)
        state.SkipWithError("a load failed");
    state.counters["nv_MiB"] = nv;
    state.counters["python_MiB"] = py;
    state.counters["ratio"] = nv / py;
}
BENCHMARK(BM_JsonLoadPeak_nv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonLoadPeak_python(benchmark::State &state) {
    double py = 0;
    for (auto _ : state)
        py = jsonmem_python();
    state.counters["python_MiB"] = py;
}
BENCHMARK(BM_JsonLoadPeak_python)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    // The child: load the document and leave.
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
        TnvJSON json;
        return json.LoadFromUTF8File(Utf8ToString(argv[2])) && json.GetNodeCount() > 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
