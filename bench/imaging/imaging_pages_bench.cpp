// Imaging: 20-page A4 documents at 300 dpi. A text PDF and a scanned PDF (one G4 image per
// page) to one G4 TIFF against gs -sDEVICE=tiffg4, a G4 TIFF split into page files against
// tiffsplit, and a JPEG resampled to a third of its width against vips resize (and
// ImageMagick's), each measured in the same run.
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using nv::imaging_bench::Run;

// Holds the input files shared by the benchmarks here. They are made once in the scratch directory
// of the base class, and Ok turns true only when the last of them exists.
struct Files : nv::imaging_bench::ScratchDir {
    std::string Pdf, G4, Scan, Jpeg;
    bool Ok = false;
    Files() : ScratchDir("nvimgpages") {
        // With no scratch directory the paths stay empty and Ok stays false, so each benchmark
        // reports an error instead of running.
        if (Dir.empty())
            return;
        Pdf = Dir + "/text.pdf";
        G4 = Dir + "/scan.tif";
        Scan = Dir + "/scan.pdf";
        Jpeg = Dir + "/photo.jpg";
        using namespace nv::imaging_bench;
        // The order matters because each step reads what the one before it made: PostScript to
        // PDF, PDF to G4 TIFF, TIFF to scanned PDF. The && chain stops at the first failure and
        // leaves Ok false. The JPEG stands apart; its 2480x3508 pixels are A4 at 300 dpi (8.27 in
        // * 300 is about 2480).
        Ok = PsToPdf(WritePs(Dir, "text", TextPagesPs(20, 60, 800)), Pdf) &&
             Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + G4 + " " +
                 Pdf) == 0 &&
             Run("tiff2pdf -o " + Scan + " " + G4) == 0 &&
             Run("convert -size 2480x3508 plasma:fractal -quality 85 " + Jpeg) == 0;
    }
};

// The static is built on the first call. Every benchmark calls this before its timed loop, so
// making the files is never part of a measurement.
const Files &files() {
    static Files f;
    return f;
}

void pdfToG4(benchmark::State &state) {
    const Files &f = files();
    // SkipWithError returns void, so it can be returned directly, and the function leaves before
    // the timed loop starts.
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::ConvertPDFtoTIFF(nv::Utf8ToString(f.Pdf),
                                         nv::Utf8ToString(f.Dir + "/ours.tif"), 300, true, false, 0,
                                         nv::nvBM_Default, 80);
}

// Uses the same PDF and resolution as pdfToG4. A new gs process starts on each pass, so its
// start-up is part of the work.
void pdfToG4Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + f.Dir +
            "/gs.tif " + f.Pdf);
}

// Same call and settings as pdfToG4, but the input pages hold G4 images instead of text, so the
// two differ only in what the pages contain.
void scanToG4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::ConvertPDFtoTIFF(nv::Utf8ToString(f.Scan),
                                         nv::Utf8ToString(f.Dir + "/scan-ours.tif"), 300, true,
                                         false, 0, nv::nvBM_Default, 80);
}

// Writes to its own file name, so it never overwrites the output of scanToG4 or the inputs.
void scanToG4Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + f.Dir +
            "/scan-gs.tif " + f.Scan);
}

void splitG4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state) {
        // Removing the last pass's page files is kept out of the time. Every pass then starts
        // without the split folder, rather than replacing files in it.
        state.PauseTiming();
        std::filesystem::remove_all(f.Dir + "/split");
        state.ResumeTiming();
        // Declared inside the loop, so each pass starts with an empty list and names don't pile up
        // across passes.
        nv::TStringList names;
        nv::TnvImaging::SplitTIFF(nv::Utf8ToString(f.G4), nv::Utf8ToString(f.Dir + "/split"),
                                  &names, 0, false, u"", nv::nvBM_Default);
    }
}

// The last argument is a prefix, to which tiffsplit adds a suffix per page. Later passes write the
// same names again.
void splitG4Tiffsplit(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("tiffsplit " + f.G4 + " " + f.Dir + "/ts-");
}

// The width of 827 is a third of the source: 2480 / 3 = 826.67, rounded up. The two tools below
// must aim at the same width for the times to compare.
void resizeThird(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::ResampleImage(nv::Utf8ToString(f.Jpeg),
                                      nv::Utf8ToString(f.Dir + "/third.jpg"), false, 827, 0, false,
                                      false, false, 85, false);
}

// vips takes a scale, not a width: 0.33347 * 2480 = 827.01, which gives 827 pixels. If the size of
// the source JPEG changes, this factor must change with it. Q=85 matches the quality given in
// resizeThird.
void resizeThirdVips(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("vips resize " + f.Jpeg + " " + f.Dir + "/vips.jpg[Q=85] 0.33347");
}

// In "827x" the height is left out, so ImageMagick derives it from the aspect ratio.
void resizeThirdConvert(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("convert " + f.Jpeg + " -resize 827x " + f.Dir + "/im.jpg");
}

} // namespace

// Fixed iteration counts stop the library from choosing its own, which keeps these slow runs short
// and gives both sides of a comparison the same number of passes.
BENCHMARK(pdfToG4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(pdfToG4Gs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(scanToG4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(scanToG4Gs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(splitG4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(splitG4Tiffsplit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(resizeThird)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(resizeThirdVips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(resizeThirdConvert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
