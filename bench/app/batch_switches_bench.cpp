// The start check of nvautomationbatch over ini files of known switches up to the 1 MiB bound:
// many sections before [Parameters], many comment lines in it, and a file of nothing but
// distinct script keys. The check reads the file once; each key costs one look-up.
//
// Figures of one sitting (optimised build, a shared 8-core machine at load 9): the check that
// looked each key up from the top of the file took, for 256 KiB, 1.46 s (sections), 1.66 s
// (comments) and 1.14 s (script keys), and about two minutes for 1 MiB; reading the file once,
// 256 KiB take 26-32 ms and 1 MiB 140-280 ms.
#include "app/nvAutomationBatch.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum Shape { Sections = 0, Comments = 1, ScriptKeys = 2 };

// A valid ini file of about kib KiB: every key once, every key known.
std::string iniText(Shape shape, size_t kib) {
    const size_t bytes = kib * 1024;
    std::string text;
    text.reserve(bytes + 64);
    if (shape == Sections)
        while (text.size() + 4 < bytes / 2)
            text += "[a]\n";
    text += "[Parameters]\nWait=1\n";
    if (shape == Comments)
        while (text.size() + 2 < bytes / 2)
            text += ";\n";
    for (size_t n = 0; text.size() + 24 < bytes; ++n)
        text += "Script" + std::to_string(n) + "=x\n";
    return text;
}

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "nvbench_switches_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_Switches_Ini(benchmark::State &state) {
    static Folder folder;
    const auto shape = static_cast<Shape>(state.range(0));
    const size_t kib = static_cast<size_t>(state.range(1));
    const fs::path ini =
        folder.path / ("s" + std::to_string(shape) + "_" + std::to_string(kib) + ".ini");
    std::ofstream(ini, std::ios::binary) << iniText(shape, kib);
    const std::vector<nv::String> args{u"nvautomationbatch",
                                       u"--ConfigFile=" + nv::Utf8ToString(ini.string())};
    for (auto _ : state) {
        auto result = nv::CheckAutomationBatchSwitches(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(ini)));
}
BENCHMARK(BM_Switches_Ini)
    ->ArgsProduct({{Sections, Comments, ScriptKeys}, {256, 1024}})
    ->ArgNames({"shape", "kib"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
