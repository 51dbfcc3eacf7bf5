// Imaging: a 200 px thumbnail of a 300 dpi A4 JPEG page against vipsthumbnail, and web images
// of a 20-page PDF at 100 dpi against gs's jpeg device, each measured in the same run (wall
// time, since the tools run as processes).
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace {

// Runs a command with its output discarded and returns its exit status. A command that was ended
// by a signal, or that could not be started, gives -1, so testing for 0 covers every failure.
int shell(const std::string &cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Owns a temporary directory with a 20-page PDF and a JPEG of its first page. Ok is true only if
// both were made.
struct Files {
    std::string Dir, Pdf, Jpeg;
    bool Ok = false;
    Files() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string and must end with them. Dir is set only after it succeeds, which the destructor
        // relies on.
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvimgthumbXXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            return;
        Dir = tmpl;
        Pdf = Dir + "/text.pdf";
        Jpeg = Dir + "/page.jpg";
        std::string ps = "%!PS\n/Helvetica findfont 11 scalefont setfont\n";
        for (int page = 0; page < 20; ++page) {
            // Draws a coloured bar from y 760 to 820, then sets black again for the text below it.
            ps += "0.2 0.4 0.8 setrgbcolor 40 760 515 60 rectfill 0 setgray\n";
            // Baselines run down in steps of 12 points from 740 to 740 - 57 * 12 = 56, so all 58
            // lines stay on the A4 page.
            for (int line = 0; line < 58; ++line)
                ps += "50 " + std::to_string(740 - line * 12) +
                      " moveto (The quick brown fox jumps over the lazy dog, line " +
                      std::to_string(line) + ") show\n";
            ps += "showpage\n";
        }
        FILE *f = std::fopen((Dir + "/text.ps").c_str(), "w");
        if (!f)
            return;
        std::fwrite(ps.data(), 1, ps.size(), f);
        std::fclose(f);
        // The second command reads the PDF made by the first, so it runs only if that one returned
        // 0. It renders page 1 alone at 300 dpi.
        Ok = shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -sDEVICE=pdfwrite "
                   "-sOutputFile=" +
                   Pdf + " " + Dir + "/text.ps") == 0 &&
             shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -r300 -dFirstPage=1 "
                   "-dLastPage=1 -dJPEGQ=85 -sDEVICE=jpeg -sOutputFile=" +
                   Jpeg + " " + Pdf) == 0;
    }
    // Runs at program exit, since the only instance is static. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~Files() {
        std::error_code ec;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
    }
};

// Built on first use, before any timed loop, then shared by all benchmarks in this program.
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
        shell("vipsthumbnail " + f.Jpeg + " --size 200x -o " + f.Dir + "/vips.jpg");
}

void webImages100(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        nv::TnvImaging::GenerateWebImages(
            nv::Utf8ToString(f.Pdf), nv::Utf8ToString(f.Dir + "/web/doc"), nullptr, 75, 100, u"");
}

// gs replaces %05d with the page number, so the 20 pages become gs_00001.jpg to gs_00020.jpg.
// Resolution 100 and quality 75 match the values passed in webImages100.
void webImages100Gs(benchmark::State &state) {
    const Files &f = files();
    if (!f.Ok)
        return state.SkipWithError("test files not made");
    for (auto _ : state)
        shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r100 -dJPEGQ=75 -sDEVICE=jpeg -sOutputFile=" +
              f.Dir + "/gs_%05d.jpg " + f.Pdf);
}

} // namespace

// The quick thumbnail runs get 10 passes, and the 20-page runs below get 3.
BENCHMARK(thumbnail200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(thumbnail200Vips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(webImages100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(webImages100Gs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
