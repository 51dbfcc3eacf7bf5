// What inputs that grow cost our compiler and the result reader, each measured as a process of
// its own (CPU time and peak memory from wait4; a compile the least of five runs), beside its
// baseline in the same run:
// - PDFs of 2,000 / 4,000 / 8,000 pages that each have a font of their own, against 8,000
//   pages of one shared font (the growth should stay linear);
// - PDFs of 2,000 and 96,000 pages that each have a font object of their own, all named
//   Helvetica (the font names never tell the compiler that fonts pile up), against 96,000 pages
//   of one shared font: peak memory should stay near the 2,000 pages' (run once each);
// - an empty 4000 x 4000 pt page against an empty A4 page;
// - a 260 KB result zip whose font table inflates to 255 MiB of empty elements, against a
//   normal 50-page result;
// - a 40 KB result zip of 40 pages of 199,999 zones (refused by the zones pre-count before a
//   page is read), and the same with one page member's directory entry lying about its
//   compressed size (refused as damaged): both before a page is read, in about a tenth of a
//   second;
// - a healthy PDF of 3,000 pages of one font, beside the PDF library's own text tool
//   (`mutool draw -F txt`, when installed) on the same file (least of five runs each);
// - three pages under a root counting 3 and one counting 2,000,000,000, in files whose table
//   claims 2,000,000 entries (testdata/extraction/compiler/tree_lies): the lie should cost no
//   more memory than the truth (run once each).
#include "bench/extraction/process_cost.h"
#include "extraction/nvPluvexTools.h"
#include "extraction/tests/nvPluvexCompiler_pdf.h"
#include "foundation/nvUnicode.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Cost = nv::bench::ProcessCost;

Cost run(const std::vector<std::string> &Args) {
    return nv::bench::run_process(Args);
}

// Adds the members of a result to the open archive, deflated: the font table first, then one
// page each. The strings must live until the archive is closed.
void addResultMembers(zip_t *za, const std::vector<std::string> &members) {
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string name =
            i == 0 ? "Additional/nvPluvexFontTable.xml" : "Data/p" + std::to_string(i) + ".xml";
        zip_source_t *src = zip_source_buffer(za, members[i].data(), members[i].size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), src, 0);
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
}

// A result zip: the font table member Fonts, one page document per page of Zones zones.
void writeResult(const std::string &Path, const std::string &Fonts, int Pages, int Zones) {
    std::vector<std::string> members;
    members.push_back(Fonts);
    for (int p = 1; p <= Pages; ++p) {
        std::string doc = "<Document Pages=\"" + std::to_string(Pages) + "\"><Page Id=\"" +
                          std::to_string(p) + "\" Unit=\"TWIPS\" Width=\"11900\" " +
                          "Height=\"16840\"><Text>page</Text><Zones>";
        for (int z = 0; z < Zones; ++z)
            doc += "<Zone Area=\"" + std::to_string(z) +
                   ",2,3,4\" Type=\"Text\" Size=\"11\" Confidence=\"100\" Font=\"0\">w" +
                   std::to_string(z) + "</Zone>";
        members.push_back(doc + "</Zones></Page></Document>");
    }
    int err = 0;
    zip_t *za = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    addResultMembers(za, members);
    zip_close(za);
}

// The result of the zones pre-count's probe: Pages pages of 199,999 bare zones each, which pack
// about two thousand times; with Lie the last page member's directory entry claims 2 GB
// compressed, which once made the pre-count trust the sizes and read every page up to the
// bound of zones before the refusal.
void writeZonesResult(const std::string &Path, int Pages, bool Lie) {
    std::string zones;
    for (int z = 0; z < 199999; ++z)
        zones += "<Z/>";
    int err = 0;
    zip_t *za = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<std::string> members = {
        "<FontTable><Fonts><Font>Helvetica</Font></Fonts></FontTable>"};
    for (int p = 1; p <= Pages; ++p)
        members.push_back("<Document Pages=\"" + std::to_string(Pages) + "\"><Page Id=\"" +
                          std::to_string(p) + "\" Unit=\"TWIPS\" Width=\"100\" Height=\"100\">" +
                          "<Text>x</Text><Zones>" + zones + "</Zones></Page></Document>");
    addResultMembers(za, members);
    zip_close(za);
    if (!Lie)
        return;
    std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const size_t entry = bytes.rfind(std::string("PK\x01\x02", 4));
    const uint32_t packed = 0x7FFFFFF0u;
    f.seekp(std::streamoff(entry + 20));
    f.write(reinterpret_cast<const char *>(&packed), 4);
}

int readResult(const char *Path) {
    nv::TnvPluvexTools tools;
    nv::TnvPluvexPages pages;
    nv::TStringList fonts;
    const bool ok = tools.LoadPluvexDocCompilerResults(nv::Utf8ToString(Path), pages, fonts, false);
    std::fprintf(stderr, "read %s: %d, %zu pages (%s)\n", Path, int(ok), pages.size(),
                 nv::StringToUtf8(tools.Message).c_str());
    return ok ? 0 : 1;
}

void show(const char *What, const Cost &C) {
    std::printf("%-34s %8.2f s CPU %8.2f s wall %8ld KB peak  exit %d\n", What, C.Seconds, C.Wall,
                C.PeakKb, C.Status);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-result") == 0)
        return readResult(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--write-bomb") == 0) {
        std::string bomb = "<FontTable><Fonts>";
        bomb.reserve(size_t(255) << 20);
        while (bomb.size() < (size_t(255) << 20) - 32)
            bomb += "<a/>";
        writeResult(argv[2], bomb + "</Fonts></FontTable>", 1, 1);
        return 0;
    }
    char tmpl[] = "/tmp/nvcompilercostsXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, self = std::filesystem::canonical("/proc/self/exe");
    const std::string compiler = NV_PLUVEX_COMPILER;
    std::map<std::string, Cost> c;
    // First, while this process is small: the peak wait4 gives a program counts what its
    // starter had resident too.
    const std::string lies =
        std::string(NV_SOURCE_DIR) + "/testdata/extraction/compiler/tree_lies/";
    for (const char *count : {"true", "lie"}) {
        const std::string key = std::string("count_") + count;
        c[key] = run({compiler, "--source=" + lies + key + "_table.pdf",
                      "--target=" + dir + "/r~~~.zip", "--unit=twips"});
        show((std::string("root counting ") + (count[0] == 't' ? "3" : "2e9") +
              ", table of 2e6 entries")
                 .c_str(),
             c[key]);
    }

    // The compiles run in five rounds, each case once a round, and each counts with its least
    // CPU time: the ratios compare cases of about a second, and a busy machine stretches single
    // runs by half for seconds at a time.
    struct Case {
        std::string Key, Label, Pdf;
    };
    std::vector<Case> cases;
    for (const int pages : {2000, 4000, 8000}) {
        const std::string key = "own" + std::to_string(pages);
        cases.push_back(
            {key, "own fonts, " + std::to_string(pages) + " pages", dir + "/" + key + ".pdf"});
        nv::compile_test::WriteProbePdf(cases.back().Pdf, pages, pages, 595, 842, true);
    }
    cases.push_back({"shared", "one font, 8000 pages", dir + "/shared.pdf"});
    nv::compile_test::WriteProbePdf(cases.back().Pdf, 8000, 1, 595, 842, true);
    cases.push_back({"a4", "empty A4 page", dir + "/a4.pdf"});
    nv::compile_test::WriteProbePdf(cases.back().Pdf, 1, 0, 595, 842, false);
    cases.push_back({"large", "empty 4000 x 4000 pt page", dir + "/large.pdf"});
    nv::compile_test::WriteProbePdf(cases.back().Pdf, 1, 0, 4000, 4000, false);
    cases.push_back({"healthy3000", "one font, 3000 pages", dir + "/healthy3000.pdf"});
    nv::compile_test::WriteProbePdf(cases.back().Pdf, 3000, 1, 595, 842, true);
    const bool mutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
    if (mutool)
        cases.push_back({"mutool3000", "mutool draw -F txt, 3000 pages", cases.back().Pdf});
    for (int round = 0; round < 5; ++round)
        for (const Case &k : cases) {
            const Cost cost =
                k.Key == "mutool3000"
                    ? run({"/bin/sh", "-c",
                           "exec mutool draw -q -F txt -o /dev/null '" + k.Pdf + "' 2>/dev/null"})
                    : run({compiler, "--source=" + k.Pdf, "--target=" + dir + "/r~~~.zip",
                           "--unit=twips"});
            Cost &best = c[k.Key];
            if (round == 0 ||
                (best.Status == 0 && (cost.Status != 0 || cost.Seconds < best.Seconds)))
                best = cost;
        }
    for (const Case &k : cases)
        show(k.Label.c_str(), c[k.Key]);
    // Memory, not CPU, is compared here: each runs once.
    for (const int pages : {2000, 96000}) {
        const std::string key = "alike" + std::to_string(pages);
        const std::string pdf = dir + "/" + key + ".pdf";
        nv::compile_test::WriteProbePdf(pdf, pages, pages, 595, 842, true, "Helvetica");
        c[key] =
            run({compiler, "--source=" + pdf, "--target=" + dir + "/r~~~.zip", "--unit=twips"});
        show(("own fonts named alike, " + std::to_string(pages) + " pages").c_str(), c[key]);
        std::filesystem::remove(pdf);
    }
    {
        const std::string pdf = dir + "/one96000.pdf";
        nv::compile_test::WriteProbePdf(pdf, 96000, 1, 595, 842, true, "Helvetica");
        c["one96000"] =
            run({compiler, "--source=" + pdf, "--target=" + dir + "/r~~~.zip", "--unit=twips"});
        show("one font, 96000 pages", c["one96000"]);
        std::filesystem::remove(pdf);
    }

    writeResult(dir + "/normal.zip", "<FontTable><Fonts><Font>Arial</Font></Fonts></FontTable>", 50,
                200);
    show("normal result, 50 pages",
         c["normal"] = run({self, "--read-result", dir + "/normal.zip"}));
    // Written by a process of its own: a process started while this one held the member would
    // be charged its memory.
    run({self, "--write-bomb", dir + "/bomb.zip"});
    std::printf("bomb zip: %ju bytes\n",
                std::uintmax_t(std::filesystem::file_size(dir + "/bomb.zip")));
    show("font table of 255 MiB <a/>", c["bomb"] = run({self, "--read-result", dir + "/bomb.zip"}));

    writeZonesResult(dir + "/zones.zip", 40, false);
    writeZonesResult(dir + "/lying.zip", 40, true);
    std::printf("zones zips: %ju bytes\n",
                std::uintmax_t(std::filesystem::file_size(dir + "/zones.zip")));
    show("40 pages of 199,999 zones",
         c["zones"] = run({self, "--read-result", dir + "/zones.zip"}));
    show("the same, a directory lying",
         c["lying"] = run({self, "--read-result", dir + "/lying.zip"}));

    const auto per = [&](const char *k, int pages) { return c[k].Seconds / pages; };
    std::printf("\nGrowth (CPU per page against 2,000 pages; linear is 1.0):\n");
    std::printf("  4,000 own-font pages %.2f, 8,000 own-font pages %.2f\n",
                per("own4000", 4000) / per("own2000", 2000),
                per("own8000", 8000) / per("own2000", 2000));
    std::printf("  8,000 own-font pages against 8,000 one-font pages: %.2f x CPU, %.2f x memory\n",
                c["own8000"].Seconds / c["shared"].Seconds,
                double(c["own8000"].PeakKb) / double(c["shared"].PeakKb));
    std::printf("  96,000 own fonts named alike against 2,000: %.2f x memory; against 96,000 "
                "pages of one font: %.2f x memory\n",
                double(c["alike96000"].PeakKb) / double(c["alike2000"].PeakKb),
                double(c["alike96000"].PeakKb) / double(c["one96000"].PeakKb));
    std::printf("  empty 4000 pt page against empty A4 page: %.2f x CPU, %.2f x memory\n",
                c["large"].Seconds / c["a4"].Seconds,
                double(c["large"].PeakKb) / double(c["a4"].PeakKb));
    if (mutool)
        std::printf("  3,000 healthy pages against mutool draw -F txt: %.2f x CPU\n",
                    c["healthy3000"].Seconds / c["mutool3000"].Seconds);
    std::printf("  a root counting 2e9 of its 3 pages against the true count: %.2f x memory "
                "(goal: at most 1.1)\n",
                double(c["count_lie"].PeakKb) / double(c["count_true"].PeakKb));
    std::filesystem::remove_all(dir);
    return 0;
}
