// The registry file with one key of many values (or many subkeys), at 5,000, 10,000 and 20,000
// entries, and with one binary value of 256 KB and 1 MB continued over lines of 25 bytes as the
// export tool writes it, beside the file's plain cost in the same run:
// - a read: the file's bytes parsed and one value looked up, beside reading the bytes and
//   hashing each line (what any reader of the file pays);
// - a change: one value of the big key (or of one of its subkeys) set to a new text through
//   update() (lock, read, parse, rewrite, atomic replace), beside reading the bytes and replacing
//   the file with them (the long value's file: its other value Plain set).
// Both should grow with the entries or the value's length, not with their square.
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

using namespace nv::platform;
using namespace nv::platform::registry;

namespace {

enum Kind { Values, Keys, LongValue };

// A folder of its own, the registry's for this process (a benchmark runs alone), removed at the
// process's end. Never destroyed itself: the removal at exit runs after the statics are gone.
const std::string &folder() {
    static const std::string &dir = *new std::string([] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "nvbench-registry-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        ::setenv("NORVIK_REGISTRY", tmpl.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return tmpl;
    }());
    return dir;
}

std::u16string u16(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

std::string entry(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d", i);
    return name;
}

// HKEY_LOCAL_MACHINE with a small key Applications and the key Big of n values "v000000"..., or
// of n subkeys "k000000"..., or (LongValue) with Applications' binary value Big of n KB.
std::string write_file(Kind kind, int n) {
    std::string text = "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_LOCAL_MACHINE\\Applications]\n\"Plain\"=\"x\"\n";
    if (kind == LongValue) {
        text += "\"Big\"=hex:";
        const size_t bytes = static_cast<size_t>(n) << 10;
        for (size_t i = 0; i < bytes; ++i)
            text += i + 1 == bytes ? "ab\n" : (i + 1) % 25 == 0 ? "ab,\\\n  " : "ab,";
    } else if (kind == Values) {
        text += "\n[HKEY_LOCAL_MACHINE\\Big]\n";
        for (int i = 0; i < n; ++i)
            text += "\"v" + entry(i) + "\"=\"x\"\n";
    } else {
        text += "\n";
        for (int i = 0; i < n; ++i)
            text += "[HKEY_LOCAL_MACHINE\\Big\\k" + entry(i) + "]\n";
    }
    const std::string path = folder() + "/HKEY_LOCAL_MACHINE.reg";
    if (write_file_atomic(path, text).failed())
        std::abort();
    return path;
}

// The key a case reads or changes, and the value it looks up or sets.
std::u16string case_key(Kind kind, int n) {
    return kind == Values ? u"Big" : kind == Keys ? u16("Big\\k" + entry(n / 2)) : u"Applications";
}
std::u16string case_value(Kind kind, int n, bool set) {
    return kind == Values ? u16("v" + entry(n / 2))
           : kind == Keys ? (set ? u"Set" : u"")
           : set          ? u"Plain"
                          : u"Big";
}

void BM_RegistryRead(benchmark::State &st, Kind kind) {
    const int n = static_cast<int>(st.range(0));
    const std::string path = write_file(kind, n);
    const std::u16string key = case_key(kind, n), name = case_value(kind, n, false);
    for (auto _ : st) {
        std::string bytes;
        (void)read_whole_file(path, bytes);
        const auto tree = parse(bytes, Root::LocalMachine, path);
        const Key *k = tree->find_path(key);
        benchmark::DoNotOptimize(k && kind != Keys ? k->find_value(name) : nullptr);
    }
}

void BM_RegistryChange(benchmark::State &st, Kind kind) {
    const int n = static_cast<int>(st.range(0));
    write_file(kind, n);
    const std::u16string key = case_key(kind, n), name = case_value(kind, n, true);
    int round = 0;
    for (auto _ : st)
        set_value(Root::LocalMachine, key, Value::string(name, u16(std::to_string(++round))));
}

// What reading the file costs any reader: its bytes, split in lines, each line hashed.
void BM_BaselineReadLines(benchmark::State &st, Kind kind) {
    const std::string path = write_file(kind, static_cast<int>(st.range(0)));
    for (auto _ : st) {
        std::string bytes;
        (void)read_whole_file(path, bytes);
        std::unordered_set<std::string_view> lines;
        for (size_t at = 0; at < bytes.size();) {
            size_t end = bytes.find('\n', at);
            if (end == std::string::npos)
                end = bytes.size();
            lines.insert(std::string_view(bytes).substr(at, end - at));
            at = end + 1;
        }
        benchmark::DoNotOptimize(lines.size());
    }
}

// What replacing the file costs any writer: its bytes read and written back atomically.
void BM_BaselineRewrite(benchmark::State &st, Kind kind) {
    const std::string path = write_file(kind, static_cast<int>(st.range(0)));
    for (auto _ : st) {
        std::string bytes;
        (void)read_whole_file(path, bytes);
        if (write_file_atomic(path, bytes).failed())
            std::abort();
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
}

// The long value's length in KB.
void lengths(benchmark::internal::Benchmark *b) {
    b->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_RegistryRead, values, Values)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BaselineReadLines, values, Values)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RegistryRead, keys, Keys)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BaselineReadLines, keys, Keys)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RegistryChange, values, Values)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BaselineRewrite, values, Values)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RegistryChange, keys, Keys)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BaselineRewrite, keys, Keys)->Apply(sizes);
BENCHMARK_CAPTURE(BM_RegistryRead, long_value, LongValue)->Apply(lengths);
BENCHMARK_CAPTURE(BM_BaselineReadLines, long_value, LongValue)->Apply(lengths);
BENCHMARK_CAPTURE(BM_RegistryChange, long_value, LongValue)->Apply(lengths);
BENCHMARK_CAPTURE(BM_BaselineRewrite, long_value, LongValue)->Apply(lengths);

} // namespace

BENCHMARK_MAIN();
