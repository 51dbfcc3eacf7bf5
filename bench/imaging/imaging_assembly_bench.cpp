// Imaging: PDF assembly. Merging 20 text PDFs of 20 pages each (400 pages) into one against
// `mutool merge`, and a 20-page G4 TIFF (A4, 300 dpi), as one file or as 20 single-page files,
// to PDF against `tiff2pdf` of the multipage file, each measured in the same run.
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using nv::imaging_bench::Run;

// Builds its own input files once and then times PDF merging and TIFF-to-PDF conversion, in
// process and through command line tools. The first benchmark to run calls files(), whose static
// object makes everything in a scratch folder before any timed loop starts; later benchmarks share
// those files read-only. The G4 TIFFs are rendered from the first generated PDF, so the PDFs must
// come first. Each benchmark checks Ok before it uses a path and writes its result under its own
// name in the same folder, which is removed when the static object is destroyed.
struct Files : nv::imaging_bench::ScratchDir {
    std::string G4;
    std::vector<std::string> Pdfs, Singles;
    bool Ok = false;
    Files() : ScratchDir("nvimgasm") {
        // Returning here leaves Ok false, so each benchmark reports an error instead of running
        // with paths that lack a folder.
        if (Dir.empty())
            return;
        G4 = Dir + "/scan.tif";
        // Each source has its own text, so no two files are alike.
        bool ok = true;
        // Stops at the first failed conversion, so Pdfs may hold fewer than 20 names; Ok is then
        // false and the benchmarks don't use the list.
        for (int file = 0; file < 20 && ok; ++file) {
            std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
            for (int page = 0; page < 20; ++page) {
                // Baselines run from 800 down to 800 - 59 * 12 = 92 points, so all 60 lines stay
                // on the page.
                for (int line = 0; line < 60; ++line)
                    ps += "50 " + std::to_string(800 - line * 12) + " moveto (File " +
                          std::to_string(file) + ", page " + std::to_string(page) +
                          ": the quick brown fox jumps over the lazy dog, line " +
                          std::to_string(line) + ") show\n";
                ps += "showpage\n";
            }
            Pdfs.push_back(Dir + "/f" + std::to_string(file) + ".pdf");
            // A failed write gives an empty path, which PsToPdf turns into false without starting
            // gs.
            ok = nv::imaging_bench::PsToPdf(
                nv::imaging_bench::WritePs(Dir, "f" + std::to_string(file), ps), Pdfs.back());
        }
        // The && order matters: Pdfs[0] is rendered only once all the PDFs exist, first into one
        // 20-page TIFF, then into one file per page.
        Ok = ok &&
             Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + G4 + " " +
                 Pdfs[0]) == 0 &&
             Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + Dir +
                 "/single%02d.tif " + Pdfs[0]) == 0;
        // gs numbers %02d from 1, hence single01.tif to single20.tif; the names built here must
        // match that pattern.
        for (int page = 1; page <= 20; ++page)
            Singles.push_back(Dir + "/single" + (page < 10 ? "0" : "") + std::to_string(page) +
                              ".tif");
    }
};

const Files &files() {
    static Files f;
    return f;
}

void merge400Pages(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    nv::TStringList list;
    for (const auto &p : f.Pdfs)
        list.Add(nv::Utf8ToString(p));
    // SkipWithError doesn't leave the loop by itself, so the return is needed to stop at the first
    // failure.
    for (auto _ : state)
        if (!nv::TnvImaging::MergePDFs(list, nv::Utf8ToString(f.Dir + "/merged.pdf")))
            return state.SkipWithError("merge failed");
}

void merge400PagesMutool(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    std::string cmd = "mutool merge -o " + f.Dir + "/mutool.pdf";
    for (const auto &p : f.Pdfs)
        cmd += " " + p;
    // Process start is part of the measured time. The tool works in a child process, so compare
    // wall time; the CPU column leaves the child out.
    for (auto _ : state)
        Run(cmd);
}

void g4TiffToPdf(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    nv::TStringList list;
    list.Add(nv::Utf8ToString(f.G4));
    for (auto _ : state)
        if (!nv::TnvImaging::CreatePDF(list, nv::Utf8ToString(f.Dir + "/g4.pdf"),
                                       nv::TnvFileMetaData{}, false, false, 80, 0))
            return state.SkipWithError("creation failed");
}

void g4SingleTiffsToPdf(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // Same pages and settings as g4TiffToPdf, but spread over 20 input files, so the two results
    // show what separate files cost.
    nv::TStringList list;
    for (const auto &s : f.Singles)
        list.Add(nv::Utf8ToString(s));
    for (auto _ : state)
        if (!nv::TnvImaging::CreatePDF(list, nv::Utf8ToString(f.Dir + "/g4s.pdf"),
                                       nv::TnvFileMetaData{}, false, false, 80, 0))
            return state.SkipWithError("creation failed");
}

void g4TiffToPdfTiff2pdf(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        Run("tiff2pdf -o " + f.Dir + "/tiff2pdf.pdf " + f.G4);
}

} // namespace

// Fixed iteration counts keep the run length predictable, and both sides of a comparison get the
// same number.
BENCHMARK(merge400Pages)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(merge400PagesMutool)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(g4TiffToPdf)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(g4SingleTiffsToPdf)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(g4TiffToPdfTiff2pdf)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
