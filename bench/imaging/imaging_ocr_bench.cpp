// Imaging: text recognition and page orientation of a 300 dpi A4 page of text, one thread,
// against the tesseract command in the same run (the command loads its recognition data on
// every call; ours keeps a pooled engine per thread, data folder and language).
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// One recognition thread, as the tesseract command below gets: OpenMP is opened on first use
// and reads its thread count from the environment then.
const bool kOneOcrThread = ::setenv("OMP_NUM_THREADS", "1", 1) == 0;

namespace {

using nv::imaging_bench::Run;

struct Files : nv::imaging_bench::ScratchDir {
    std::string Page, Turned;
    bool Ok = false;
    Files() : ScratchDir("nvimgocr") {
        if (Dir.empty())
            return;
        Page = Dir + "/page.png";
        Turned = Dir + "/turned.png";
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += "The quick brown fox jumps over the lazy dog, invoice line " +
                    std::to_string(line) + "\\n";
        Ok = Run("convert -size 2480x3508 xc:white -fill black -font Liberation-Sans "
                 "-pointsize 44 -annotate +150+200 \"" +
                 text + "\" -density 300 -units PixelsPerInch -type Grayscale " + Page) == 0 &&
             Run("convert " + Page + " -rotate 90 " + Turned) == 0;
    }
};

const Files &files() {
    static Files f;
    return f;
}

void ocrPage(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    benchmark::DoNotOptimize(kOneOcrThread);
    const nv::String page = nv::Utf8ToString(f.Page);
    nv::String warm;
    nv::TnvImaging::GetFullText(page, warm); // the first call of a thread loads the data
    for (auto _ : state) {
        nv::String text;
        nv::TnvImaging::GetFullText(page, text);
        benchmark::DoNotOptimize(text);
    }
}

void ocrPageTesseract(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("OMP_THREAD_LIMIT=1 tesseract " + f.Page + " " + f.Dir + "/out -l eng");
}

void orientation(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    benchmark::DoNotOptimize(kOneOcrThread);
    const nv::String turned = nv::Utf8ToString(f.Turned);
    nv::TnvImaging::GetImageOrientation(turned);
    for (auto _ : state)
        benchmark::DoNotOptimize(nv::TnvImaging::GetImageOrientation(turned));
}

void orientationTesseract(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("OMP_THREAD_LIMIT=1 tesseract " + f.Turned + " - --psm 0");
}

} // namespace

BENCHMARK(ocrPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ocrPageTesseract)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(orientation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(orientationTesseract)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
