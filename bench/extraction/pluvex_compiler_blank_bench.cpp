// Pages that draw nothing, compiled beside the PDF library's own text tool (`mutool draw -F
// txt`, when installed) in the same run: 1,000 empty pages written directly in the root's
// /Kids of a file of under 1 KB, and 5 empty A3 pages; each file ends in a page of one word.
// Time (the least of five rounds) and peak memory of each; the goals: within 20 times mutool's
// time and 1.5 times its memory. With NV_BASELINE_COMPILER set to another build's compiler,
// that compiler runs beside ours on the same files, and on a healthy PDF of 3,000 pages of
// text (the goal there: within 1.05 times its time).
//
// Peak memory comes from GNU time (/usr/bin/time) when installed: the figure wait4 gives a
// program started by a large process (this one) holds what that process had resident.
#include "bench/extraction/process_cost.h"
#include "extraction/tests/nvPluvexCompiler_pdf.h"
#include "imaging/tests/nvImaging_objstreampdfs.h"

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
    nv::compile_test::WriteProbePdf(dir + "/healthy3000.pdf", 3000, 1, 595, 842, true);
    const auto compile = [&](const std::string &Program) {
        return std::vector<std::string>{Program, "--target=" + dir + "/r~~~.zip", "--unit=twips",
                                        "--source="};
    };
    std::vector<Case> cases;
    for (const auto &[file, what] :
         std::vector<std::pair<std::string, std::string>>{{"empty1000", "1,000 empty pages"},
                                                          {"a3", "5 empty A3 pages"},
                                                          {"healthy3000", "3,000 text pages"}}) {
        const std::string pdf = dir + "/" + file + ".pdf";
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
    std::printf("%s: %ju bytes, %s: %ju bytes\n", "empty1000.pdf",
                std::uintmax_t(std::filesystem::file_size(dir + "/empty1000.pdf")), "a3.pdf",
                std::uintmax_t(std::filesystem::file_size(dir + "/a3.pdf")));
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
    std::printf("\nAgainst mutool draw -F txt (goals: 20 x time, 1.5 x memory):\n");
    ratio("1,000 empty pages", "ours 1,000 empty pages", "mutool 1,000 empty pages");
    ratio("5 empty A3 pages", "ours 5 empty A3 pages", "mutool 5 empty A3 pages");
    ratio("3,000 text pages", "ours 3,000 text pages", "mutool 3,000 text pages");
    if (baseline) {
        std::printf("Against the baseline compiler (goal for 3,000 pages: 1.05 x time):\n");
        ratio("1,000 empty pages", "ours 1,000 empty pages", "baseline 1,000 empty pages");
        ratio("5 empty A3 pages", "ours 5 empty A3 pages", "baseline 5 empty A3 pages");
        ratio("3,000 text pages", "ours 3,000 text pages", "baseline 3,000 text pages");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
