// Imaging: straightening a scanned 300 dpi A4 page turned by 2 degrees (bitonal G4 TIFF, file
// to file) against ImageMagick's -deskew on the same file, measured in the same run; and the
// reading of 60 mark zones on a grey form page.
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using nv::imaging_test::Shell;

// Times straightening a skewed scan, in process and with ImageMagick, and reading 60 box zones
// from a form. The shared static object first draws a text page, turns it into the skewed TIFF and
// draws the form. The boxes drawn there and the zones built in readMarks come from the same grid
// formula, so the two must be changed together. Both straightening benchmarks read the same TIFF
// and write elsewhere, which keeps the input skewed for every iteration.
struct Files : nv::imaging_bench::ScratchDir {
    std::string Skewed, Form;
    bool Ok = false;
    Files() : ScratchDir("nvimgclean") {
        if (Dir.empty())
            return;
        Skewed = Dir + "/skewed.tif";
        Form = Dir + "/form.png";
        const std::string ps =
            nv::imaging_bench::WritePs(Dir, "page", nv::imaging_bench::TextPagesPs(1, 60, 800));
        std::string boxes;
        for (int i = 0; i < 60; ++i) {
            // Ten boxes to a row, six rows, 200 pixels apart. Box 59 starts at x = 100 + 9 * 200 =
            // 1900 and y = 100 + 5 * 200 = 1100, well inside the 2480 x 3508 page.
            const int x = 100 + (i % 10) * 200, y = 100 + (i / 10) * 200;
            boxes += " -draw \"rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(x + 75) + "," + std::to_string(y + 75) + "\"";
        }
        // The steps run in order, as the rotation reads the page.png that gs has just written. The
        // white background fills the corners uncovered by the turn, and +repage drops the canvas
        // offset it leaves. The form's boxes are outlines only, because fill is none.
        Ok =
            !ps.empty() &&
            Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -r300 -sDEVICE=pnggray "
                  "-sOutputFile=" +
                  Dir + "/page.png " + ps) == 0 &&
            Shell("convert " + Dir +
                  "/page.png -background white -rotate 2 +repage -units PixelsPerInch -density 300 "
                  "-type bilevel -compress Group4 " +
                  Skewed) == 0 &&
            Shell("convert -size 2480x3508 xc:white -units PixelsPerInch -density 300 -fill "
                  "none -stroke black -strokewidth 3" +
                  boxes + " -type grayscale " + Form) == 0;
    }
};

const Files &files() {
    static Files f;
    return f;
}

void deskew(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The flags are positional and only the third is true; a shifted argument would time a
    // different operation.
    for (auto _ : state)
        nv::TnvImaging::OptimizeImage(
            nv::Utf8ToString(f.Skewed), nv::Utf8ToString(f.Dir + "/ours.tif"), false, false, true,
            false, false, false, false, false, false, false, false, 0, nv::nvBM_Default);
}

void deskewImageMagick(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Shell("convert " + f.Skewed + " -deskew 40% -compress Group4 " + f.Dir + "/im.tif");
}

void readMarks(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    nv::TnvOMRZones zones;
    for (int i = 0; i < 60; ++i) {
        const int x = 100 + (i % 10) * 200, y = 100 + (i / 10) * 200;
        nv::TnvOMRZone z;
        // Converts pixels at 300 dpi to 1440 units per inch. Multiplying first matters, since 1440
        // / 300 alone would truncate to 4: x = 100 gives 480, and x + 75 = 175 gives 840.
        z.Zone =
            nv::TRect{x * 1440 / 300, y * 1440 / 300, (x + 75) * 1440 / 300, (y + 75) * 1440 / 300};
        z.Sensitivity = 50;
        zones.push_back(z);
    }
    // DoNotOptimize keeps the otherwise unused result alive; the zones are built once, outside the
    // timing.
    for (auto _ : state)
        benchmark::DoNotOptimize(nv::TnvImaging::ReadOMR(nv::Utf8ToString(f.Form), zones));
}

} // namespace

BENCHMARK(deskew)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(deskewImageMagick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(readMarks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
