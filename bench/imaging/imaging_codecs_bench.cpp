// Imaging: the TIFF header reader on a 1,000-page TIFF against tiffinfo on the same file, and a
// 300 dpi A4 page written as JBIG2 (checked pixel-exact with jbig2dec) against its G4 TIFF.
#include "foundation/nvUnicode.h"
#include "imaging/nvTIFF.h"
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/tests/nvImaging_shell.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using nv::imaging_test::Shell;

struct Files {
    std::string Dir, Tiff1000, Page, Jbig2, G4;
    bool Ok = false;
    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvimgbenchXXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        Dir = tmpl;
        Tiff1000 = Dir + "/pages.tif";
        Page = Dir + "/a4.pbm";
        Jbig2 = Dir + "/a4.jb2";
        G4 = Dir + "/a4.tif";
        // 1,000 small pages: one page made by ImageMagick, repeated by tiffcp.
        std::string cmd =
            "cd " + Dir + " && convert -size 64x64 xc:white -monochrome one.tif && tiffcp";
        for (int i = 0; i < 1000; ++i)
            cmd += " one.tif";
        cmd += " pages.tif";
        // A text page: 300 dpi A4 with lines of text.
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += "Line " + std::to_string(i) +
                    ": The quick brown fox jumps over the lazy dog 0123456789 invoice total\\n";
        cmd += " && convert -size 2480x3508 xc:white -fill black -font Liberation-Sans "
               "-pointsize 30 -annotate +150+200 \"" +
               text + "\" -monochrome -density 300 -units PixelsPerInch a4.pbm";
        Ok = Shell(cmd) == 0;
    }
    ~Files() {
        std::error_code ec;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
    }
};

Files &files() {
    static Files f;
    return f;
}

void BM_ReadTIFFInfo_1000Pages(benchmark::State &state) {
    if (!files().Ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    const nv::String name = nv::Utf8ToString(files().Tiff1000);
    for (auto _ : state) {
        nv::TnvTIFFInfo info;
        nv::TnvTIFF::ReadTIFFInfo(name, info);
        if (info.Images != 1000)
            state.SkipWithError("wrong page count");
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_ReadTIFFInfo_1000Pages)->Unit(benchmark::kMicrosecond);

// Baseline: the tiffinfo tool on the same file (process start included).
void BM_Baseline_tiffinfo_1000Pages(benchmark::State &state) {
    if (!files().Ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    const std::string cmd = "tiffinfo " + files().Tiff1000 + " > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(system(cmd.c_str()));
}
BENCHMARK(BM_Baseline_tiffinfo_1000Pages)->Unit(benchmark::kMicrosecond);

void BM_SaveJBIG2_A4(benchmark::State &state) {
    if (!files().Ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    auto img = nv::sdk::CreateRealGdPictureSdk()->CreateImaging();
    int32_t id = img->CreateGdPictureImageFromFile(nv::Utf8ToString(files().Page));
    for (auto _ : state)
        img->SaveAsJBIG2(id, nv::Utf8ToString(files().Jbig2));
    // Checks outside the timing: jbig2dec gives back the same pixels; sizes against G4.
    std::string diff;
    Shell("jbig2dec -t pbm -o " + files().Dir + "/back.pbm " + files().Jbig2 +
              " && (compare -metric AE " + files().Page + " " + files().Dir +
              "/back.pbm null: 2>&1)",
          &diff);
    img->SaveAsTIFF(id, nv::Utf8ToString(files().G4), 4);
    const auto jb2 = std::filesystem::file_size(files().Jbig2);
    const auto g4 = std::filesystem::file_size(files().G4);
    state.counters["jbig2_bytes"] = double(jb2);
    state.counters["g4_tiff_bytes"] = double(g4);
    if (diff != "0")
        state.SkipWithError("jbig2dec does not give back the same pixels");
    else if (jb2 > g4)
        state.SkipWithError("JBIG2 page larger than its G4 TIFF");
    img->ReleaseGdPictureImage(id);
}
BENCHMARK(BM_SaveJBIG2_A4)->Unit(benchmark::kMillisecond);

// Baseline: the same page written as a G4 TIFF by tiffcp from a G4 TIFF of ImageMagick.
void BM_Baseline_tiffcp_G4_A4(benchmark::State &state) {
    if (!files().Ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    Shell("convert " + files().Page + " -compress group4 " + files().Dir + "/im.tif");
    const std::string cmd =
        "tiffcp -c g4 " + files().Dir + "/im.tif " + files().Dir + "/cp.tif > /dev/null";
    for (auto _ : state) {
        std::filesystem::remove(files().Dir + "/cp.tif");
        benchmark::DoNotOptimize(system(cmd.c_str()));
    }
    state.counters["g4_tiff_bytes"] = double(std::filesystem::file_size(files().Dir + "/cp.tif"));
}
BENCHMARK(BM_Baseline_tiffcp_G4_A4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
