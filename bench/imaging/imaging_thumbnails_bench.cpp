// Imaging: a 200 px thumbnail of a 300 dpi A4 JPEG page against vipsthumbnail, and web images
// of a 20-page PDF at 100 dpi against gs's jpeg device, each measured in the same run (wall
// time, since the tools run as processes). A 200 px thumbnail of a PDF page of 200 by 200
// inches against one of an A4 PDF page: the page is drawn at the thumbnail's resolution, so
// the two should cost about the same.
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using nv::imaging_bench::Run;

struct Files : nv::imaging_bench::ScratchDir {
    std::string Pdf, Jpeg;
    bool Ok = false;
    Files() : ScratchDir("nvimgthumb") {
        if (Dir.empty())
            return;
        Pdf = Dir + "/text.pdf";
        Jpeg = Dir + "/page.jpg";
        using namespace nv::imaging_bench;
        Ok = PsToPdf(WritePs(Dir, "text",
                             TextPagesPs(20, 58, 740,
                                         "0.2 0.4 0.8 setrgbcolor 40 760 515 60 rectfill 0 "
                                         "setgray\n")),
                     Pdf) &&
             Run("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -r300 -dFirstPage=1 "
                 "-dLastPage=1 -dJPEGQ=85 -sDEVICE=jpeg -sOutputFile=" +
                 Jpeg + " " + Pdf) == 0;
    }
};

const Files &files() {
    static Files f;
    return f;
}

void thumbnail200(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::CreateThumbnail(nv::Utf8ToString(f.Jpeg),
                                        nv::Utf8ToString(f.Dir + "/ours.jpg"), 200, 75);
}

void thumbnail200Vips(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("vipsthumbnail " + f.Jpeg + " --size 200x -o " + f.Dir + "/vips.jpg");
}

void webImages100(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::GenerateWebImages(
            nv::Utf8ToString(f.Pdf), nv::Utf8ToString(f.Dir + "/web/doc"), nullptr, 75, 100, u"");
}

void webImages100Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r100 -dJPEGQ=75 -sDEVICE=jpeg -sOutputFile=" + f.Dir +
            "/gs_%05d.jpg " + f.Pdf);
}

void thumbnailPdfA4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::CreateThumbnail(nv::Utf8ToString(f.Pdf),
                                        nv::Utf8ToString(f.Dir + "/a4.jpg"), 200, 75);
}

void thumbnailPdf200Inches(benchmark::State &state) {
    const Files &f = files();
    const std::string page = std::string(NV_SOURCE_DIR) +
                             "/testdata/fuzz/imaging_pdf/regress_page_200_inches_square.pdf";
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::CreateThumbnail(nv::Utf8ToString(page),
                                        nv::Utf8ToString(f.Dir + "/huge.jpg"), 200, 75);
}

} // namespace

BENCHMARK(thumbnailPdfA4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(thumbnailPdf200Inches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(thumbnail200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(thumbnail200Vips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(webImages100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(webImages100Gs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
