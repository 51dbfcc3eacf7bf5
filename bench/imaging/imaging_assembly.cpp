// Imaging: PDF assembly. Merging 20 text PDFs of 20 pages each (400 pages) into one against
// `mutool merge`, and a 20-page G4 TIFF (A4, 300 dpi) to PDF against `tiff2pdf`, each
// measured in the same run.
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// Prepares PDFs and a scan with Ghostscript in a temporary directory, then times TnvImaging beside
// command-line tools on the same inputs. The files are made once, on the first call of files(),
// and each benchmark checks Ok before its loop, so a failed preparation skips the case. Commands
// go through shell(), which discards their output and returns the exit code, or -1 if the command
// did not exit normally. The tools' times therefore include starting a shell and a process, while
// the library runs inside the benchmark.
int shell(const std::string &cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Owns the temporary directory: the constructor fills it and the destructor removes it. Ok turns
// true only at the very end, so an early return leaves it false.
struct Files {
    std::string Dir, G4;
    std::vector<std::string> Pdfs;
    bool Ok = false;
    Files() {
        // mkdtemp replaces the six X in place, so it needs a writable string. Dir is set only
        // after it succeeds.
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvimgasmXXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        Dir = tmpl;
        G4 = Dir + "/scan.tif";
        // Each source has its own text, so no two files are alike.
        bool ok = true;
        for (int file = 0; file < 20 && ok; ++file) {
            std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
            for (int page = 0; page < 20; ++page) {
                // Baselines run from y = 800 down to 800 - 59 * 12 = 92 points, so all 60 lines
                // fit on an A4 page.
                for (int line = 0; line < 60; ++line)
                    ps += "50 " + std::to_string(800 - line * 12) + " moveto (File " +
                          std::to_string(file) + ", page " + std::to_string(page) +
                          ": the quick brown fox jumps over the lazy dog, line " +
                          std::to_string(line) + ") show\n";
                ps += "showpage\n";
            }
            const std::string psName = Dir + "/f" + std::to_string(file) + ".ps";
            FILE *f = std::fopen(psName.c_str(), "w");
            if (!f)
                return;
            std::fwrite(ps.data(), 1, ps.size(), f);
            std::fclose(f);
            // The name is added before the conversion because the command reads it back through
            // Pdfs.back().
            Pdfs.push_back(Dir + "/f" + std::to_string(file) + ".pdf");
            ok = shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -sDEVICE=pdfwrite "
                       "-sOutputFile=" +
                       Pdfs.back() + " " + psName) == 0;
        }
        // The scan is rendered from the first PDF, and only if all 20 were made; its 20 pages go
        // into one TIFF.
        Ok =
            ok && shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + G4 +
                        " " + Pdfs[0]) == 0;
    }
    ~Files() {
        std::error_code ec;
        // Dir is empty if no directory was made, and then there is nothing to remove.
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
    }
};

const Files &files() {
    // Built on first use and shared by all four benchmarks; it is destroyed at normal program
    // exit, which deletes the directory.
    static Files f;
    return f;
}

void merge400Pages(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The list is filled before the loop, so only the merge is timed. Each iteration writes to the
    // same output path.
    nv::TStringList list;
    for (const auto &p : f.Pdfs)
        list.Add(nv::Utf8ToString(p));
    for (auto _ : state)
        if (!nv::TnvImaging::MergePDFs(list, nv::Utf8ToString(f.Dir + "/merged.pdf")))
            return state.SkipWithError("merge failed");
}

void merge400PagesMutool(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    // The inputs follow in the same order as in the library's list.
    std::string cmd = "mutool merge -o " + f.Dir + "/mutool.pdf";
    for (const auto &p : f.Pdfs)
        cmd += " " + p;
    for (auto _ : state)
        shell(cmd);
}

void g4TiffToPdf(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    nv::TStringList list;
    list.Add(nv::Utf8ToString(f.G4));
    for (auto _ : state)
        nv::TnvImaging::CreatePDF(list, nv::Utf8ToString(f.Dir + "/g4.pdf"), nv::TnvFileMetaData{},
                                  false, false, 80, 0);
}

void g4TiffToPdfTiff2pdf(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        shell("tiff2pdf -o " + f.Dir + "/tiff2pdf.pdf " + f.G4);
}

} // namespace

// Fixed iteration counts keep the library from choosing its own. For the tool cases the child's
// work shows in the wall-clock column, not in the CPU column.
BENCHMARK(merge400Pages)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(merge400PagesMutool)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(g4TiffToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(g4TiffToPdfTiff2pdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
