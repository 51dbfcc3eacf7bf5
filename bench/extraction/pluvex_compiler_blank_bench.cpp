// Pages that show nothing, and scanned pages, compiled beside the PDF library's own text tool
// (`mutool draw -F txt`, when installed) and the same scans as a TIFF, in the same run: 1,000
// empty pages written directly in the root's /Kids of a file of under 1 KB, 5 empty A3 pages,
// 100 A4 pages that only paint their background white, 100 whose background is a white shading
// and 100 whose background is a white pixel stretched over the page (each file ends in a page of
// one word); 5 A4 pages scanned at 300 dpi, one line of text each, coded as CCITT Group 4, as a PDF
// and as a TIFF of the same frames; one A4 page that is a white image at 300 dpi. Time (the
// least of five rounds) and peak memory of each. The goals: 1,000 empty pages within 1.5 times
// mutool's time and memory, the white-background pages within 2 times its time, the scans as a
// PDF within 1.2 times the TIFF's time and memory, the white image page under 0.05 s. With
// NV_BASELINE_COMPILER set to another build's compiler, that compiler runs beside ours on the
// same files, and on a healthy PDF of 3,000 pages of text (the goal there: within 1.05 times
// its time). The scans need mutool, ImageMagick's convert, tiffcp and tiff2pdf.
//
// Peak memory comes from GNU time (/usr/bin/time) when installed: the figure wait4 gives a
// program started by a large process (this one) holds what that process had resident.
#include "bench/extraction/process_cost.h"
#include "extraction/tests/nvPluvexCompiler_pdf.h"
#include "imaging/tests/nvImaging_objstreampdfs.h"
#include "imaging/tests/nvImaging_pdfobjects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace {

using Cost = nv::bench::ProcessCost;

// A file of Pages empty pages of Width x Height points written directly in the root's /Kids,
// then a page showing "last": the root packed in a compressed object stream, as small as such
// a file gets.
void writeEmptyPages(const std::string &Path, int Pages, int Width, int Height) {
    const std::string text = "BT /F0 14 Tf 72 700 Td (last) Tj ET";
    std::string root = "<< /Type /Pages /Count " + std::to_string(Pages + 1) + " /Kids [";
    const std::string empty =
        "<< /MediaBox [0 0 " + std::to_string(Width) + " " + std::to_string(Height) + "] >> ";
    for (int p = 0; p < Pages; ++p)
        root += empty;
    root += "5 0 R] >>";
    const std::string head = "2 0\n", body = head + root;
    uLongf packed = compressBound(uLong(body.size()));
    std::string data(packed, '\0');
    compress2(reinterpret_cast<Bytef *>(data.data()), &packed,
              reinterpret_cast<const Bytef *>(body.data()), uLong(body.size()), 9);
    data.resize(packed);
    const std::vector<std::pair<int, std::string>> plain = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {4, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 3 "
            "0 R >> >> /Contents 4 0 R >>"},
        {6, "<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
                " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                data + "\nendstream"}};
    std::ofstream(Path, std::ios::binary)
        << nv::imaging_test::XrefStreamPdf(plain, {{2, {6, 0}}}, 7, 8);
}

// A file of Pages A4 pages that paint only their background white (one content stream, White;
// its resources Resources, which may name object 7, Extra), then a page showing "last".
void writeWhitePages(const std::string &Path, int Pages,
                     const std::string &White = "1 g 0 0 595 842 re f",
                     const std::string &Resources = "", const std::string &Extra = "null") {
    const std::string text = "BT /F0 14 Tf 72 700 Td (last) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(White.size()) + " >>\nstream\n" + White + "\nendstream",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< " + Resources + " /Font << /F0 3 0 R >> >>",
        Extra};
    std::string kids;
    for (int p = 0; p <= Pages; ++p) {
        objects.push_back(std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] ") +
                          "/Resources 6 0 R /Contents " + (p < Pages ? "4" : "5") + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count " + std::to_string(Pages + 1) + " /Kids [" + kids + "] >>";
    nv::imaging_test::WriteObjectsPdf(Path, objects);
}

// Scans: Base.pdf and Base.tif of Pages A4 frames at 300 dpi, bilevel, CCITT Group 4, each a line
// of text near the top (the frame drawn by mutool, thresholded by ImageMagick, joined by tiffcp,
// made a PDF by tiff2pdf); with Blank, one white frame. False when a tool is missing or fails.
bool writeScans(const std::string &Dir, const std::string &Base, int Pages, bool Blank) {
    std::string frames;
    for (int p = 1; p <= Pages; ++p) {
        const std::string n = Dir + "/frame" + std::to_string(p);
        const std::string text = "BT /F0 11 Tf 72 744 Td (Line 1 of sheet " + std::to_string(p) +
                                 ": order 55" + std::to_string(p * 7 + 1) + " for customer " +
                                 std::to_string(1000 + p * 13) + " dated 2026-12-0" +
                                 std::to_string(p % 9 + 1) + ") Tj ET";
        nv::imaging_test::WriteObjectsPdf(
            n + ".pdf", {"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.44 842.04] /Resources "
                         "<< /Font << /F0 4 0 R >> >> /Contents 5 0 R >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" +
                             (Blank ? std::string(text.size(), ' ') : text) + "\nendstream"});
        const std::string cmd = "mutool draw -q -r 300 -c gray -o " + n + ".pgm " + n +
                                ".pdf 1 2>/dev/null && convert " + n +
                                ".pgm -threshold 60% -monochrome -density 300 -units "
                                "PixelsPerInch -compress Group4 " +
                                n + ".tif";
        if (std::system(cmd.c_str()) != 0)
            return false;
        frames += n + ".tif ";
    }
    const std::string out = Dir + "/" + Base;
    return std::system(("tiffcp -c g4 " + frames + out + ".tif && tiff2pdf -o " + out + ".pdf " +
                        out + ".tif")
                           .c_str()) == 0;
}

// One run of Args: CPU and wall time and peak memory, the peak from GNU time when installed.
Cost measure(const std::vector<std::string> &Args, const std::string &Scratch) {
    static const bool time = ::access("/usr/bin/time", X_OK) == 0;
    if (!time)
        return nv::bench::run_process(Args);
    const std::string report = Scratch + "/time.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), Args.begin(), Args.end());
    Cost c = nv::bench::run_process(timed);
    std::ifstream in(report);
    long kb = 0;
    if (in >> kb)
        c.PeakKb = kb;
    return c;
}

struct Case {
    std::string Label, Pdf;
    std::vector<std::string> Args; // the command, the file's name after it
};

} // namespace

int main() {
    char tmpl[] = "/tmp/nvcompilerblankXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    const std::string compiler = NV_PLUVEX_COMPILER;
    const char *baseline = std::getenv("NV_BASELINE_COMPILER");
    const bool mutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
    writeEmptyPages(dir + "/empty1000.pdf", 1000, 200, 200);
    writeEmptyPages(dir + "/a3.pdf", 5, 842, 1190);
    writeWhitePages(dir + "/white100.pdf", 100);
    // Backgrounds that draw: a white shading, and a white pixel stretched over the page.
    writeWhitePages(dir + "/shaded100.pdf", 100, "/Sh0 sh",
                    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 595 "
                    "0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> "
                    "/Extend [true true] >> >>");
    writeWhitePages(dir + "/pixel100.pdf", 100, "q 595 0 0 842 0 0 cm /Im0 Do Q",
                    "/XObject << /Im0 7 0 R >>",
                    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 /Length 1 >>\nstream\n\xff\nendstream");
    nv::compile_test::WriteProbePdf(dir + "/healthy3000.pdf", 3000, 1, 595, 842, true);
    const bool scans = writeScans(dir, "scans5", 5, false) && writeScans(dir, "white1", 1, true);
    if (!scans)
        std::printf("scans not made (mutool, convert, tiffcp or tiff2pdf missing)\n");
    const auto compile = [&](const std::string &Program) {
        return std::vector<std::string>{Program, "--target=" + dir + "/r~~~.zip", "--unit=twips",
                                        "--source="};
    };
    std::vector<Case> cases;
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty1000.pdf", "1,000 empty pages"},
        {"a3.pdf", "5 empty A3 pages"},
        {"white100.pdf", "100 white pages"},
        {"shaded100.pdf", "100 white-shaded pages"},
        {"pixel100.pdf", "100 pages of a white pixel"},
        {"healthy3000.pdf", "3,000 text pages"}};
    if (scans) {
        files.push_back({"scans5.pdf", "5 scans as a PDF"});
        files.push_back({"white1.pdf", "a white image page"});
    }
    for (const auto &[file, what] : files) {
        const std::string pdf = dir + "/" + file;
        cases.push_back({"ours " + what, pdf, compile(compiler)});
        if (baseline)
            cases.push_back({"baseline " + what, pdf, compile(baseline)});
        // Its warnings (no colour management in Debian's build) left out.
        if (mutool)
            cases.push_back(
                {"mutool " + what,
                 pdf,
                 {"/bin/sh", "-c", "exec mutool draw -q -F txt -o /dev/null \"$0\" 2>/dev/null"}});
    }
    if (scans) // the same frames as a TIFF, through our compiler only
        cases.push_back({"ours 5 scans as a TIFF", dir + "/scans5.tif", compile(compiler)});
    for (const auto &[file, what] : files)
        std::printf("%s: %ju bytes\n", file.c_str(),
                    std::uintmax_t(std::filesystem::file_size(dir + "/" + file)));
    // Five rounds, each case once a round; each keeps its least CPU time and least peak.
    std::map<std::string, Cost> best;
    for (int round = 0; round < 5; ++round)
        for (const Case &c : cases) {
            std::vector<std::string> args = c.Args;
            if (args.back() == "--source=")
                args.back() += c.Pdf;
            else
                args.push_back(c.Pdf);
            const Cost cost = measure(args, dir);
            Cost &b = best[c.Label];
            if (round == 0) {
                b = cost;
                continue;
            }
            b.Seconds = std::min(b.Seconds, cost.Seconds);
            b.Wall = std::min(b.Wall, cost.Wall);
            b.PeakKb = std::min(b.PeakKb, cost.PeakKb);
        }
    for (const Case &c : cases) {
        const Cost &b = best[c.Label];
        std::printf("%-36s %8.3f s CPU %8.3f s wall %8ld KB peak  exit %d\n", c.Label.c_str(),
                    b.Seconds, b.Wall, b.PeakKb, b.Status);
    }
    const auto ratio = [&](const char *What, const std::string &A, const std::string &B) {
        if (!best.count(A) || !best.count(B))
            return;
        const Cost &a = best[A], &b = best[B];
        std::printf("  %-34s %6.2f x CPU %6.2f x wall %6.2f x memory\n", What,
                    a.Seconds / std::max(b.Seconds, 0.001), a.Wall / std::max(b.Wall, 0.001),
                    double(a.PeakKb) / double(std::max(b.PeakKb, 1L)));
    };
    std::printf("\nAgainst mutool draw -F txt (goals: 1,000 empty pages 1.5 x time and memory, "
                "100 white pages 2 x time):\n");
    for (const auto &[file, what] : files)
        ratio(what.c_str(), "ours " + what, "mutool " + what);
    std::printf("The scans as a PDF against the same frames as a TIFF (goal: 1.2 x time and "
                "memory):\n");
    ratio("5 scans", "ours 5 scans as a PDF", "ours 5 scans as a TIFF");
    if (best.count("ours a white image page"))
        std::printf("A white 300-dpi image page (goal: under 0.05 s): %.3f s wall, %.3f s CPU\n",
                    best["ours a white image page"].Wall, best["ours a white image page"].Seconds);
    if (baseline) {
        std::printf("Against the baseline compiler (goal for 3,000 pages: 1.05 x time):\n");
        for (const auto &[file, what] : files)
            ratio(what.c_str(), "ours " + what, "baseline " + what);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
