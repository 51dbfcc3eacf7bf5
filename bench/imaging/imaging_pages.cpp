// Imaging: 20-page A4 documents at 300 dpi. A text PDF and a scanned PDF (one G4 image per
// page) to one G4 TIFF against gs -sDEVICE=tiffg4, a G4 TIFF split into page files against
// tiffsplit, and a JPEG resampled to a third of its width against vips resize (and
// ImageMagick's), each measured in the same run.
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// Times page rendering, TIFF splitting and JPEG resizing in process, each beside command line
// tools doing the same job. The input files form a chain made once by the static object behind
// files(): PostScript to PDF, PDF to G4 TIFF, that TIFF to a scanned PDF, plus a separate JPEG.
// Every benchmark checks Ok, reads the shared inputs and writes its output under other names in
// the same folder. Tool runs go through shell(), so their time includes starting a process.
int shell(const std::string &cmd) {
    // The redirection binds to the last command in the string, so pass a single command to silence
    // all its output.
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    // std::system gives a wait status, not an exit code. A shell that didn't exit normally yields
    // -1, so a test for 0 accepts only success.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Owns the temporary folder and everything in it, including what the benchmarks write there. Ok
// turns true only when every input was made.
struct Files {
    std::string Dir, Pdf, G4, Scan, Jpeg;
    bool Ok = false;
    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvimgpagesXXXXXX").string();
        // mkdtemp replaces the X characters in place, so the buffer must be writable. Dir is set
        // only after success, which tells the destructor whether there is a folder to remove.
        if (!mkdtemp(tmpl.data()))
            return;
        Dir = tmpl;
        Pdf = Dir + "/text.pdf";
        G4 = Dir + "/scan.tif";
        Scan = Dir + "/scan.pdf";
        Jpeg = Dir + "/photo.jpg";
        std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
        for (int page = 0; page < 20; ++page) {
            for (int line = 0; line < 60; ++line)
                ps += "50 " + std::to_string(800 - line * 12) +
                      " moveto (The quick brown fox jumps over the lazy dog, line " +
                      std::to_string(line) + ") show\n";
            ps += "showpage\n";
        }
        FILE *f = std::fopen((Dir + "/text.ps").c_str(), "w");
        if (!f)
            return;
        std::fwrite(ps.data(), 1, ps.size(), f);
        // Closing flushes the buffered text, so it has to happen before gs opens the file.
        std::fclose(f);
        // Each step reads the file made by the one before, and the first failure ends the chain.
        // The JPEG depends on none of them but comes last, so it too is made only if the others
        // worked.
        Ok = shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -sDEVICE=pdfwrite "
                   "-sOutputFile=" +
                   Pdf + " " + Dir + "/text.ps") == 0 &&
             shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + G4 +
                   " " + Pdf) == 0 &&
             shell("tiff2pdf -o " + Scan + " " + G4) == 0 &&
             shell("convert -size 2480x3508 plasma:fractal -quality 85 " + Jpeg) == 0;
    }
    ~Files() {
        // The error_code overload reports failure without throwing, which matters in a destructor
        // that runs at program exit.
        std::error_code ec;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
    }
};

const Files &files() {
    static Files f;
    return f;
}

void pdfToG4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The 300 passed here matches -r300 in the gs benchmark; change both together or the two
    // render different amounts of pixels.
    for (auto _ : state)
        nv::TnvImaging::ConvertPDFtoTIFF(nv::Utf8ToString(f.Pdf),
                                         nv::Utf8ToString(f.Dir + "/ours.tif"), 300, true, false, 0,
                                         nv::nvBM_Default, 80);
}

void pdfToG4Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + f.Dir +
              "/gs.tif " + f.Pdf);
}

// Takes the PDF that holds one G4 image per page, so unlike pdfToG4 the source is already a bitmap
// and has no text to draw.
void scanToG4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::ConvertPDFtoTIFF(nv::Utf8ToString(f.Scan),
                                         nv::Utf8ToString(f.Dir + "/scan-ours.tif"), 300, true,
                                         false, 0, nv::nvBM_Default, 80);
}

void scanToG4Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + f.Dir +
              "/scan-gs.tif " + f.Scan);
}

void splitG4(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state) {
        // Deleting the previous iteration's pages is kept out of the timing, and every iteration
        // starts without the split folder.
        state.PauseTiming();
        std::filesystem::remove_all(f.Dir + "/split");
        state.ResumeTiming();
        // A fresh list each time, so names don't pile up across iterations.
        nv::TStringList names;
        nv::TnvImaging::SplitTIFF(nv::Utf8ToString(f.G4), nv::Utf8ToString(f.Dir + "/split"),
                                  &names, 0, false, u"", nv::nvBM_Default);
    }
}

void splitG4Tiffsplit(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The last argument is a name prefix, not a folder: tiffsplit adds aaa, aab and so on. Later
    // iterations write over the same files.
    for (auto _ : state)
        shell("tiffsplit " + f.G4 + " " + f.Dir + "/ts-");
}

void resizeThird(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The target width is 827 pixels, a third of the 2480 pixel source, at JPEG quality 85.
    for (auto _ : state)
        nv::TnvImaging::ResampleImage(nv::Utf8ToString(f.Jpeg),
                                      nv::Utf8ToString(f.Dir + "/third.jpg"), false, 827, 0, false,
                                      false, false, 85, false);
}

void resizeThirdVips(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // vips takes a scale instead of a width: 2480 * 0.33347 is about 827. Recompute it if the
    // source or target width changes.
    for (auto _ : state)
        shell("vips resize " + f.Jpeg + " " + f.Dir + "/vips.jpg[Q=85] 0.33347");
}

void resizeThirdConvert(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // A width with nothing after the x lets ImageMagick derive the height from the aspect ratio.
    for (auto _ : state)
        shell("convert " + f.Jpeg + " -resize 827x " + f.Dir + "/im.jpg");
}

} // namespace

// Benchmarks run in the order registered here, and the first one selected makes the input files
// before its timed loop. Counts are low because each iteration handles a whole document or a
// full-page image.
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
