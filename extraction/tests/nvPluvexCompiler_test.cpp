// Our document compiler on real files: a PDF drawn with cairo, its page rendered by pdftoppm,
// barcodes made by zint, an Office file; its result read back by the results reader.
#include "extraction/compiler/nvPluvexCompiler.h"
#include "extraction/compiler/nvPluvexCompiler_zip.h"
#include "extraction/nvPluvexTools.h"
#include "extraction/tests/nvPluvexCompiler_pdf.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"
#include "imaging/tests/nvImaging_librarypages.h"
#include "imaging/tests/nvImaging_lostobjectpdfs.h"
#include "imaging/tests/nvImaging_objstreampdfs.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvSanitizers.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace nv;
using namespace nv::compile_test;
using nv::pluvexcompiler::CompilerFonts;
using nv::pluvexcompiler::CompilerLog;
using nv::pluvexcompiler::CompilerPage;
using nv::pluvexcompiler::CompilerZone;
using nv::pluvexcompiler::WriteResult;

namespace {

const std::string kCompilerProgram = NV_PLUVEX_COMPILER;

int compiler_shell(const std::string &Cmd, std::string *Out = nullptr) {
    FILE *p = ::popen((Cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int rc = ::pclose(p);
    if (Out)
        *Out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Pages of known words in Liberation Sans: 24 pt at (72, 100), 12 pt at (72, 200) points.
void compiler_draw_pdf(const std::string &Path, int Pages) {
    cairo_surface_t *s = cairo_pdf_surface_create(Path.c_str(), 595, 842);
    cairo_t *c = cairo_create(s);
    for (int p = 0; p < Pages; ++p) {
        cairo_select_font_face(c, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(c, 24);
        cairo_move_to(c, 72, 100);
        cairo_show_text(c, "Invoice number 4711");
        cairo_set_font_size(c, 12);
        cairo_move_to(c, 72, 200);
        cairo_show_text(c, "Total amount due");
        cairo_show_page(c);
    }
    cairo_destroy(c);
    cairo_surface_destroy(s);
}

// The first page's words by pdftotext: text to box (points).
std::map<std::string, std::array<double, 4>> compiler_reference_words(const std::string &Pdf) {
    std::string xml;
    compiler_shell("pdftotext -bbox-layout -f 1 -l 1 '" + Pdf + "' -", &xml);
    std::map<std::string, std::array<double, 4>> out;
    static const std::regex word(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
        "([^<]*)</word>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator();
         ++it)
        out[(*it)[5]] = {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                         std::stod((*it)[4])};
    return out;
}

// Runs the compiler; every member must be well-formed XML, and the result reads True.
struct CompilerRun {
    int Exit = -1;
    std::vector<std::string> Members;
    TnvPluvexPages Pages;
    TStringList Fonts;
    bool Read = false;
};

// Compiles and reads the result back; with WellFormed each member is first listed and checked
// by xmllint (which takes long for results of a thousand members and more), as a stream: the
// same checks without a tree, ten times as fast on a page of 200,000 zones.
void compiler_run(const CompileTempDir &Dir, const std::string &Args, CompilerRun &r,
                  bool WellFormed = true) {
    const std::string target = Dir / "out.zip";
    std::remove(target.c_str());
    r.Exit =
        compiler_shell("'" + kCompilerProgram + "' --target='" + target + "' --unit=twips " + Args);
    if (r.Exit != 0 && r.Exit != 2) // 2: written, of pages with objects missing
        return;
    TnvPluvexTools tools;
    if (!WellFormed) {
        r.Read = tools.LoadPluvexDocCompilerResults(Utf8ToString(target), r.Pages, r.Fonts, false);
        return;
    }
    std::string listing;
    compiler_shell("unzip -Z1 '" + target + "'", &listing);
    for (size_t p = 0, q; p < listing.size(); p = q + 1) {
        q = listing.find('\n', p);
        if (q == std::string::npos)
            q = listing.size();
        if (q > p)
            r.Members.push_back(listing.substr(p, q - p));
    }
    for (const std::string &m : r.Members)
        EXPECT_EQ(
            compiler_shell("unzip -p '" + target + "' '" + m + "' | xmllint --noout --stream -"), 0)
            << m;
    r.Read = tools.LoadPluvexDocCompilerResults(Utf8ToString(target), r.Pages, r.Fonts, false);
}

// Runs a program and waits for it: its exit status and peak resident memory (KB).
std::pair<int, long> compiler_peak(const std::vector<std::string> &Args) {
    std::vector<char *> argv;
    for (const std::string &a : Args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, 0};
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid)
        return {-1, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss};
}

// Runs a program and samples its own peak resident memory (KB: VmHWM of /proc/<pid>/status,
// read every few milliseconds until it ends, so a peak in its last milliseconds may be missed):
// wait4's figure also holds what the process that started it had resident, which the test
// program's own hundred MB would hide.
std::pair<int, long> compiler_own_peak(const std::vector<std::string> &Args) {
    std::vector<char *> argv;
    for (const std::string &a : Args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, 0};
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    long peak = 0;
    for (;;) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
        int st = 0;
        const pid_t ended = ::waitpid(pid, &st, WNOHANG);
        if (ended == pid)
            return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, peak};
        if (ended < 0)
            return {-1, peak};
        ::usleep(2000);
    }
}

// Compiles Dir/<Name>.pdf into Dir/<Name>.zip, expecting exit code 0 and (outside the
// sanitizers, whose memory is their own) a peak of at most 300 MB, and reads the result's pages.
void compile_one_page_within_memory(const CompileTempDir &Dir, const std::string &Name,
                                    TnvPluvexPages &Pages) {
    const auto [exit, peakKb] =
        compiler_peak({kCompilerProgram, "--source=" + (Dir / (Name + ".pdf")),
                       "--target=" + (Dir / (Name + ".zip")), "--unit=twips"});
    ASSERT_EQ(exit, 0);
#if !defined(NV_ADDRESS_SANITIZER) && !defined(NV_THREAD_SANITIZER)
    EXPECT_LE(peakKb, 300 * 1024);
#endif
    TnvPluvexTools tools;
    TStringList fonts;
    ASSERT_TRUE(tools.LoadPluvexDocCompilerResults(Utf8ToString(Dir / (Name + ".zip")), Pages,
                                                   fonts, false));
}

const TnvPluvexZone *compiler_zone(const TnvPluvexPage &Page, const char16_t *Text) {
    for (const TnvPluvexZone &z : Page.Zones)
        if (z.Text == Text)
            return &z;
    return nullptr;
}

// The log lines the compiler wrote into Dir ("log-*.txt"), removed after reading.
std::string compiler_take_log(const CompileTempDir &Dir) {
    std::string log;
    compiler_shell("cat '" + StringToUtf8(Dir.Folder()) + "'log-*.txt", &log);
    compiler_shell("rm -f '" + StringToUtf8(Dir.Folder()) + "'log-*.txt");
    return log;
}

const std::string kCompilerFixtures = std::string(NV_TESTDATA_DIR) + "/extraction/compiler/";

TEST(PluvexCompiler, DigitalPdfWordsFontsAndPageLimit) {
    CompileTempDir dir;
    const std::string pdf = dir / "doc.pdf";
    compiler_draw_pdf(pdf, 3);
    CompilerRun r;
    compiler_run(dir, "--source='" + pdf + "' --pagelimit=1", r);
    ASSERT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Members,
              (std::vector<std::string>{"Additional/nvPluvexFontTable.xml", "Data/page00001.xml"}));
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 3u);
    EXPECT_EQ(r.Pages[1].DocumentId, 0); // beyond the limit: a zero record
    const TnvPluvexPage &p = r.Pages[0];
    EXPECT_EQ(p.PageWidth, 11900);
    EXPECT_EQ(p.PageHeight, 16840);
    EXPECT_EQ(p.PageContent, u"Invoice number 4711\r\nTotal amount due");
    ASSERT_EQ(r.Fonts.Count(), 1);
    EXPECT_EQ(r.Fonts[0], u"LiberationSans");
    const auto reference = compiler_reference_words(pdf);
    ASSERT_EQ(reference.size(), 6u);
    for (const auto &[word, box] : reference) {
        const TnvPluvexZone *z = compiler_zone(p, Utf8ToString(word).c_str());
        ASSERT_NE(z, nullptr) << word;
        EXPECT_NEAR(z->Rect.Left, box[0] * 20, 20) << word;
        EXPECT_NEAR(z->Rect.Top, box[1] * 20, 20) << word;
        EXPECT_NEAR(z->Rect.Right, box[2] * 20, 20) << word;
        EXPECT_NEAR(z->Rect.Bottom, box[3] * 20, 20) << word;
        EXPECT_EQ(z->ZoneType, nvXZT_Text);
        EXPECT_EQ(z->Confidence, 100);
        EXPECT_EQ(z->FontName, u"LiberationSans");
        EXPECT_EQ(z->Size, box[3] - box[1] > 20 ? 24 : 12) << word;
    }
}

// Words with the characters XML escapes, with "=" (before quotes too) and outside ASCII, and a
// size with decimals, come back from the result as drawn.
TEST(PluvexCompiler, MarkupCharactersAndFractionalSizesReadBack) {
    CompileTempDir dir;
    const std::string pdf = dir / "markup.pdf";
    cairo_surface_t *s = cairo_pdf_surface_create(pdf.c_str(), 595, 842);
    cairo_t *c = cairo_create(s);
    cairo_select_font_face(c, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 10.5);
    cairo_move_to(c, 72, 100);
    cairo_show_text(c, "a&b <tag> \"quoted\" x>y Gr\xc3\xbc\xc3\x9f\x65 ==== k=\"v\" q='r'");
    cairo_show_page(c);
    cairo_destroy(c);
    cairo_surface_destroy(s);
    CompilerRun r;
    compiler_run(dir, "--source='" + pdf + "'", r);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 1u);
    EXPECT_EQ(r.Pages[0].PageContent,
              u"a&b <tag> \"quoted\" x>y Gr\u00fc\u00dfe ==== k=\"v\" q='r'");
    for (const char16_t *word : {u"a&b", u"<tag>", u"\"quoted\"", u"x>y", u"Gr\u00fc\u00dfe",
                                 u"====", u"k=\"v\"", u"q='r'"}) {
        const TnvPluvexZone *z = compiler_zone(r.Pages[0], word);
        ASSERT_NE(z, nullptr) << StringToUtf8(word);
        EXPECT_EQ(z->Size, 10.5);
        EXPECT_EQ(z->FontName, u"LiberationSans");
    }
}

TEST(PluvexCompiler, ScannedPageRecognised) {
    CompileTempDir dir;
    const std::string pdf = dir / "doc.pdf";
    compiler_draw_pdf(pdf, 1);
    ASSERT_EQ(
        compiler_shell("pdftoppm -r 300 -tiff -singlefile '" + pdf + "' '" + (dir / "scan") + "'"),
        0);
    CompilerRun r;
    compiler_run(dir,
                 "--source='" + (dir / "scan.tif") +
                     "' --languages=EN --createlog=true --logfile='" + (dir / "log") + "'",
                 r);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 1u);
    const TnvPluvexPage &p = r.Pages[0];
    EXPECT_NEAR(p.PageWidth, 11900, 10);
    EXPECT_EQ(p.PageContent, u"Invoice number 4711\r\nTotal amount due");
    const double mm2 = 2 * 1440 / 25.4;
    for (const auto &[word, box] : compiler_reference_words(pdf)) {
        const TnvPluvexZone *z = compiler_zone(p, Utf8ToString(word).c_str());
        ASSERT_NE(z, nullptr) << word;
        EXPECT_GT(z->Confidence, 80) << word;
        EXPECT_EQ(z->Font, -1);
        EXPECT_EQ(z->Size, 0);
        EXPECT_NEAR(z->Rect.Left, box[0] * 20, mm2) << word;
        EXPECT_NEAR(z->Rect.Top, box[1] * 20, mm2) << word;
        EXPECT_NEAR(z->Rect.Right, box[2] * 20, mm2) << word;
        EXPECT_NEAR(z->Rect.Bottom, box[3] * 20, mm2) << word;
    }
}

// Forty A4 pages that only paint their background white, then three scanned pages of a line of
// text each (testdata/extraction/compiler/make_scan_fixtures.py): the white pages cost nothing
// of what the file pays for, every scan is recognised, and the compile ends with exit code 0.
TEST(PluvexCompiler, WhiteBackgroundPagesLeaveTheScansAfterThemRecognised) {
    CompileTempDir dir;
    CompilerRun r;
    const std::string source = kCompilerFixtures + "white_then_scans.pdf";
    compiler_run(dir,
                 "--source='" + source + "' --createlog=true --logfile='" + (dir / "log") + "'", r);
    const std::string log = compiler_take_log(dir);
    ASSERT_EQ(r.Exit, 0) << log;
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 43u);
    for (size_t p = 0; p < 40; ++p)
        EXPECT_TRUE(r.Pages[p].PageContent.empty()) << p + 1;
    for (size_t p = 40; p < 43; ++p)
        EXPECT_NE(StringToUtf8(r.Pages[p].PageContent)
                      .find("Line 1 of sheet " + std::to_string(p - 39) + ": order"),
                  std::string::npos)
            << p + 1 << ": " << StringToUtf8(r.Pages[p].PageContent);
    EXPECT_EQ(log.find("not recognised"), std::string::npos) << log;
}

TEST(PluvexCompiler, BarcodesOfTheChosenSymbologies) {
    CompileTempDir dir;
    ASSERT_EQ(compiler_shell("zint -b 20 --scale=3 -d 'NV-4711' -o '" + (dir / "c128.png") + "'"),
              0);
    ASSERT_EQ(compiler_shell("zint -b 58 --scale=6 -d 'Pluvex QR' -o '" + (dir / "qr.png") + "'"),
              0);
    ASSERT_EQ(compiler_shell("zint -b 58 --scale=6 --esc -d 'A\\x01B\\eC\\0D<&>' -o '" +
                             (dir / "ctl.png") + "'"),
              0);
    struct Case {
        const char *file;
        const char *args;
        const char16_t *text; // nullptr: no barcode zone
        const char16_t *format;
    };
    const Case cases[] = {
        {"c128.png", "--readbarcodes=True --barcodesonly=True", u"NV-4711", u"Code128"},
        {"qr.png", "--readbarcodes=True --barcodesonly=True --BC_QRCodes=True", u"Pluvex QR",
         u"QRCode"},
        // Control characters XML cannot hold arrive as U+FFFD, the rest unchanged.
        {"ctl.png", "--readbarcodes=True --barcodesonly=True --BC_QRCodes=True",
         u"A\uFFFDB\uFFFDC\uFFFDD<&>", u"QRCode"},
        // The defaults leave QR codes out.
        {"qr.png", "--readbarcodes=True --barcodesonly=True", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        CompilerRun r;
        compiler_run(dir, "--source='" + (dir / c.file) + "' " + c.args, r);
        ASSERT_EQ(r.Exit, 0) << c.file;
        ASSERT_TRUE(r.Read);
        const TnvPluvexPage &p = r.Pages.at(0);
        EXPECT_TRUE(p.PageContent.empty());
        if (!c.text) {
            EXPECT_TRUE(p.Zones.empty());
            continue;
        }
        ASSERT_EQ(p.Zones.size(), 1u) << c.file;
        EXPECT_EQ(p.Zones[0].ZoneType, nvXZT_Barcode);
        EXPECT_EQ(p.Zones[0].Text, c.text);
        EXPECT_EQ(p.Zones[0].SubType.Str(), c.format);
        EXPECT_EQ(p.Zones[0].Confidence, 100);
        EXPECT_GT(p.Zones[0].Rect.Width, 0);
    }
}

// Pages that each bring a font of their own: the compiler opens the document anew now and
// then to let the fonts go; every page and font number comes through it unchanged.
TEST(PluvexCompiler, PagesWithFontsOfTheirOwn) {
    CompileTempDir dir;
    WriteProbePdf(dir / "fonts.pdf", 1100, 1100, 595, 842, true);
    CompilerRun r;
    compiler_run(dir, "--source='" + (dir / "fonts.pdf") + "'", r, false);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 1100u);
    ASSERT_EQ(r.Fonts.Count(), 1100);
    for (const int p : {0, 1024, 1025, 1026, 1099}) {
        const TnvPluvexPage &page = r.Pages[size_t(p)];
        EXPECT_EQ(page.PageContent, u"Page " + Utf8ToString(std::to_string(p + 1)) + u" word" +
                                        Utf8ToString(std::to_string(p)));
        ASSERT_EQ(page.Zones.size(), 3u);
        char font[16];
        std::snprintf(font, sizeof font, "Probe%06d", p);
        EXPECT_EQ(page.Zones[1].FontName.Str(), Utf8ToString(font)) << p;
        EXPECT_EQ(page.Zones[1].Font, p);
    }
}

// Pages that each bring a font object of their own, all of one name: the names never grow,
// the memory the fonts hold does; past the bound (1 MB here) the document is opened anew.
TEST(PluvexCompiler, FontObjectsOfOneNameAreLetGo) {
    CompileTempDir dir;
    WriteProbePdf(dir / "alike.pdf", 400, 400, 595, 842, true, "Helvetica");
    CompilerRun r;
    compiler_run(dir,
                 "--source='" + (dir / "alike.pdf") +
                     "' --reopenmemory=1 --createlog=true --logfile='" + (dir / "log") + "'",
                 r, false);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 400u);
    ASSERT_EQ(r.Fonts.Count(), 1);
    for (size_t p = 0; p < r.Pages.size(); ++p)
        ASSERT_EQ(r.Pages[p].PageContent, u"Page " + Utf8ToString(std::to_string(p + 1)) +
                                              u" word" + Utf8ToString(std::to_string(p)));
    EXPECT_NE(compiler_take_log(dir).find("PDF opened anew at page"), std::string::npos);
}

// A page far larger than A3 is rendered for recognition at a lower resolution, one too large
// even for that is left unrecognised with a warning; neither fails the compile.
TEST(PluvexCompiler, LargePagesRenderedAtALowerResolution) {
    CompileTempDir dir;
    for (const double side : {4000.0, 6000.0}) {
        // A small square on it: a page that draws nothing is not rendered at all.
        cairo_surface_t *s = cairo_pdf_surface_create((dir / "big.pdf").c_str(), side, side);
        cairo_t *c = cairo_create(s);
        cairo_rectangle(c, 100, 100, 20, 20);
        cairo_fill(c);
        cairo_show_page(c);
        cairo_destroy(c);
        cairo_surface_destroy(s);
        CompilerRun r;
        compiler_run(dir,
                     "--source='" + (dir / "big.pdf") + "' --createlog=true --logfile='" +
                         (dir / "log") + "'",
                     r);
        ASSERT_EQ(r.Exit, 0) << side;
        ASSERT_EQ(r.Pages.size(), 1u);
        EXPECT_EQ(r.Pages[0].PageWidth, side * 20);
        const std::string log = compiler_take_log(dir);
        EXPECT_NE(log.find(side == 4000 ? "page 1 is large: rendered at 75 dpi"
                                        : "page 1 (6000 x 6000 pt) is too large to be recognised"),
                  std::string::npos)
            << log;
    }
}

// A MediaBox 200,000,000 pt wide, and glyph widths that put a word's letters billions of twips
// apart: values beyond the twips' range are cut to 1,000,000,000 with a warning, the rest of
// the page comes through.
TEST(PluvexCompiler, CoordinatesBeyondTheTwipsRangeAreCut) {
    CompileTempDir dir;
    struct Case {
        const char *file;
        int32_t width;
        const char16_t *word; // a zone left where it was drawn
    };
    for (const Case &c :
         {Case{"bigpage.pdf", 1000000000, u"Huge"}, Case{"widewidth.pdf", 11900, u"W"}}) {
        CompilerRun r;
        compiler_run(dir,
                     "--source='" + kCompilerFixtures + c.file + "' --createlog=true --logfile='" +
                         (dir / "log") + "'",
                     r);
        ASSERT_EQ(r.Exit, 0) << c.file;
        ASSERT_TRUE(r.Read) << c.file;
        ASSERT_EQ(r.Pages.size(), 1u);
        const TnvPluvexPage &p = r.Pages[0];
        EXPECT_EQ(p.PageWidth, c.width) << c.file;
        EXPECT_EQ(p.PageHeight, 16840) << c.file;
        const TnvPluvexZone *z = compiler_zone(p, c.word);
        ASSERT_NE(z, nullptr) << c.file;
        EXPECT_EQ(z->Rect.Left, 1440) << c.file;
        bool reachesTheEdge = false;
        for (const TnvPluvexZone &zone : p.Zones) {
            for (const double v :
                 {zone.Rect.Left, zone.Rect.Top, zone.Rect.Width, zone.Rect.Height})
                EXPECT_LE(std::fabs(v), 1e9) << c.file;
            reachesTheEdge = reachesTheEdge || zone.Rect.Left == 1e9 || zone.Rect.Width == 1e9;
        }
        EXPECT_EQ(reachesTheEdge, c.width == 11900) << c.file;
        EXPECT_NE(compiler_take_log(dir).find(
                      "page 1: sizes or positions beyond 1000000000 twips were cut to that"),
                  std::string::npos)
            << c.file;
    }
}

// A page of more words than a result's page holds: the first 200,000 get zones, with a
// warning, and the result reads back.
TEST(PluvexCompiler, ZonesBeyondWhatAResultHoldsAreLeftOut) {
    CompileTempDir dir;
    // A text object of each line: the PDF layer grows one object's glyphs a step at a time.
    std::string text;
    std::string line;
    for (int w = 0; w < 500; ++w)
        line += "a ";
    for (int l = 0; l <= 400; ++l)
        text += "BT /F0 1 Tf 20 " + std::to_string(820 - 2 * l) + " Td (" +
                (l < 400 ? line : "a b") + ") Tj ET\n"; // 200,002 words
    imaging_test::WriteObjectsPdf(
        dir / "words.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R "
         ">> >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    CompilerRun r;
    compiler_run(dir,
                 "--source='" + (dir / "words.pdf") + "' --createlog=true --logfile='" +
                     (dir / "log") + "'",
                 r);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read) << StringToUtf8(r.Pages.empty() ? String() : r.Pages[0].PageContent);
    ASSERT_EQ(r.Pages.size(), 1u);
    EXPECT_EQ(r.Pages[0].Zones.size(), 200000u);
    EXPECT_NE(compiler_take_log(dir).find("page 1: the first 200000 of its 200002 zones kept"),
              std::string::npos);
}

// Shared font faces change the cost of reading fonts, never what is read: the result of a
// PDF of fonts the PDF layer draws with its built-in programs is the same with them off.
TEST(PluvexCompiler, SharedFontFacesSwitchLeavesTheResultAlone) {
    CompileTempDir dir;
    WriteProbePdf(dir / "fonts.pdf", 6, 3, 595, 842, true);
    std::map<std::string, std::string> members[2];
    for (const int share : {0, 1}) {
        CompilerRun r;
        compiler_run(
            dir,
            "--source='" + (dir / "fonts.pdf") + "' --sharefonts=" + (share ? "true" : "false"), r);
        ASSERT_EQ(r.Exit, 0);
        ASSERT_EQ(r.Members.size(), 7u);
        for (const std::string &m : r.Members)
            compiler_shell("unzip -p '" + (dir / "out.zip") + "' '" + m + "'", &members[share][m]);
    }
    EXPECT_EQ(members[0], members[1]);
    EXPECT_NE(members[1]["Data/page00002.xml"].find(">word1</Zone>"), std::string::npos);
    std::string help;
    EXPECT_EQ(compiler_shell("'" + kCompilerProgram + "' --help", &help), 0);
    EXPECT_NE(help.find("--sharefonts=BOOL"), std::string::npos) << help;
}

// Font dictionaries alike over one embedded font program share the loaded font: a page of
// 2,000 of them is read within 300 MB (each alone held its copy of the program and a face of
// its own, about 0.5 MB each here), every dictionary's word kept; and what is read is what
// every font read alone gives. Under the sanitizers, which leave the memory unmeasured and
// take ten times as long, a page of 200.
#if defined(NV_ADDRESS_SANITIZER) || defined(NV_THREAD_SANITIZER)
constexpr int kCompilerFontDictionaries = 200;
#else
constexpr int kCompilerFontDictionaries = 2000;
#endif

TEST(PluvexCompiler, FontDictionariesOfOneEmbeddedProgram) {
    CompileTempDir dir;
    const std::string program = EmbeddableTrueTypeProgram();
    ASSERT_GT(program.size(), 100000u);
    WriteOneProgramFontsPdf(dir / "many.pdf", 1, kCompilerFontDictionaries, program);
    TnvPluvexPages pages;
    compile_one_page_within_memory(dir, "many", pages);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Zones.size(), size_t(kCompilerFontDictionaries));
    const String last = u"w" + Utf8ToString(std::to_string(kCompilerFontDictionaries - 1));
    EXPECT_TRUE(compiler_zone(pages[0], u"w0") && compiler_zone(pages[0], last.c_str()));

    WriteOneProgramFontsPdf(dir / "few.pdf", 2, 40, program);
    std::map<std::string, std::string> members[2];
    for (const int share : {0, 1}) {
        CompilerRun r;
        compiler_run(
            dir, "--source='" + (dir / "few.pdf") + "' --sharefonts=" + (share ? "true" : "false"),
            r);
        ASSERT_EQ(r.Exit, 0);
        ASSERT_EQ(r.Members.size(), 3u);
        for (const std::string &m : r.Members)
            compiler_shell("unzip -p '" + (dir / "out.zip") + "' '" + m + "'", &members[share][m]);
    }
    EXPECT_EQ(members[0], members[1]);
    EXPECT_NE(members[1]["Data/page00002.xml"].find(">w39</Zone>"), std::string::npos);
}

// The same bound on the PDF library's route for Chinese fonts, on which a load reads the
// program twice (each dictionary alone held two copies and two faces on the way): a name
// first, then dictionaries of that route with widths of their own (the route taken first,
// before named ones, is in the imaging tests: faces handed to every later dictionary).
TEST(PluvexCompiler, FontDictionariesOfOneProgramOnTheChineseFontRoute) {
    CompileTempDir dir;
    const std::string program = EmbeddableTrueTypeProgram();
    ASSERT_GT(program.size(), 100000u);
    WriteChineseRouteFontsPdf(dir / "route.pdf", kCompilerFontDictionaries, false, program);
    TnvPluvexPages pages;
    compile_one_page_within_memory(dir, "route", pages);
    ASSERT_EQ(pages.size(), 1u);
    // The route's dictionaries read their bytes as GBK codes; the first its own word.
    EXPECT_GE(pages[0].Zones.size(), size_t(kCompilerFontDictionaries) + 1);
    EXPECT_TRUE(compiler_zone(pages[0], u"w0") != nullptr);
}

// Pages whose objects the PDF cannot give: pages 1-6 of a file name an object each behind the
// damage of a compressed object stream (given up), and one of another file has content that is
// in no table. Each such page is compiled with what it has and named in the log, its page
// document says how many objects it lacks, and the exit code (2) and the summary do not claim
// a whole compile; the other pages are whole.
TEST(PluvexCompiler, PagesWithObjectsThePdfCannotGiveAreNamed) {
    CompileTempDir dir;
    const std::string starved = imaging_test::StarvedObjectStreamPdf(1200, 6, 8);
    std::ofstream(dir / "starved.pdf", std::ios::binary) << starved;
    imaging_test::WriteObjectsPdf(
        dir / "nocontent.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [3 0 R 4 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R "
         "/Resources << /Font << /F0 6 0 R >> >> >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 9 0 R >>",
         "<< /Length 37 >>\nstream\nBT /F0 12 Tf 72 700 Td (whole) Tj ET\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    struct Case {
        const char *File;
        size_t Pages;
        std::vector<int32_t> Incomplete;
        const char *Summary;
    } cases[] = {{"starved.pdf", 8, {1, 2, 3, 4, 5, 6}, "6 of them"},
                 {"nocontent.pdf", 2, {2}, "1 of them"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        CompilerRun r;
        compiler_run(dir,
                     "--source='" + (dir / c.File) + "' --createlog=true --logfile='" +
                         (dir / "log") + "'",
                     r);
        ASSERT_EQ(r.Exit, 2);
        ASSERT_TRUE(r.Read);
        ASSERT_EQ(r.Pages.size(), c.Pages);
        const std::string log = compiler_take_log(dir);
        for (size_t p = 1; p <= c.Pages; ++p) {
            const bool lacks = std::find(c.Incomplete.begin(), c.Incomplete.end(), int32_t(p)) !=
                               c.Incomplete.end();
            std::string member;
            char name[32];
            std::snprintf(name, sizeof name, "Data/page%05zu.xml", p);
            compiler_shell("unzip -p '" + (dir / "out.zip") + "' " + name, &member);
            EXPECT_EQ(member.find("MissingObjects=\"") != std::string::npos, lacks) << p;
            EXPECT_EQ(log.find("page " + std::to_string(p) + ": incomplete") != std::string::npos,
                      lacks)
                << p;
        }
        if (c.Pages == 8)
            for (size_t p = 0; p < c.Pages; ++p) // every page's own text all the same
                EXPECT_EQ(r.Pages[p].PageContent, u"page " + Utf8ToString(std::to_string(p + 1)));
        else
            EXPECT_EQ(r.Pages[0].PageContent, u"whole");
        EXPECT_EQ(log.find("compiled " + std::to_string(c.Pages) + " of " +
                           std::to_string(c.Pages) + " pages\r\n"),
                  std::string::npos);
        EXPECT_NE(log.find(std::string(c.Summary) + " incomplete"), std::string::npos) << log;
    }
}

// A PDF of Pages pages ("page K", page K object 8 + 2K, its content 9 + 2K, font 3) under the
// root, or under two nodes (4 and 5) of half the pages each; Lost names the objects lost. Extra
// objects replace or add to these (those from 40 on are lost ones); PageMore goes into every
// page's dictionary.
std::string compiler_lost_pdf(int Pages, bool TwoNodes, const std::vector<int> &Lost,
                              const std::map<int, std::string> &Extra = {},
                              const std::string &PageMore = {}) {
    std::map<int, std::string> plain = Extra, lost;
    plain[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    if (!plain.count(3))
        plain[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string kids[3];
    for (int k = 1; k <= Pages; ++k) {
        const int node = !TwoNodes ? 2 : k <= Pages / 2 ? 4 : 5;
        plain[8 + 2 * k] = imaging_test::LostObjectsPage(node, 3, 9 + 2 * k, PageMore);
        plain[9 + 2 * k] = imaging_test::LostObjectsContent(k);
        kids[node == 2 ? 0 : node - 3] += std::to_string(8 + 2 * k) + " 0 R ";
    }
    const std::string count = std::to_string(Pages);
    if (TwoNodes) {
        const std::string half = std::to_string(Pages / 2),
                          rest = std::to_string(Pages - Pages / 2);
        plain[2] = "<< /Type /Pages /Count " + count + " /Kids [4 0 R 5 0 R] >>";
        plain[4] = "<< /Type /Pages /Parent 2 0 R /Count " + half + " /Kids [" + kids[1] + "] >>";
        plain[5] = "<< /Type /Pages /Parent 2 0 R /Count " + rest + " /Kids [" + kids[2] + "] >>";
    } else {
        plain[2] = "<< /Type /Pages /Count " + count + " /Kids [" + kids[0] + "] >>";
    }
    for (const auto &[num, text] : Extra)
        if (num >= 40) // the objects past the pages are lost ones
            lost[num] = text, plain.erase(num);
    for (int num : Lost) {
        lost[num] = plain[num];
        plain.erase(num);
    }
    return imaging_test::LostObjectsPdf(plain, lost);
}

// Compiles Dir/File with Args and a log, which it gives (removed after reading); the members
// are listed and checked when WellFormed.
std::string compiler_run_logged(const CompileTempDir &Dir, const std::string &File, CompilerRun &r,
                                const std::string &Args = {}, bool WellFormed = false) {
    compiler_run(Dir,
                 "--source='" + (Dir / File) + "' --createlog=true --logfile='" + (Dir / "log") +
                     "' " + Args,
                 r, WellFormed);
    return compiler_take_log(Dir);
}

// The member Data/pageNNNNN.xml of Dir's out.zip.
std::string compiler_member(const CompileTempDir &Dir, size_t Page) {
    char name[32];
    std::snprintf(name, sizeof name, "Data/page%05zu.xml", Page);
    std::string member;
    compiler_shell("unzip -p '" + (Dir / "out.zip") + "' " + name, &member);
    return member;
}

// Pages the page tree names that cannot be read (a page object lost, a node of three pages
// lost, the first page lost): the log says how many the tree names and which are lost, the
// summary and exit code 2 do not claim a whole compile, and each lost page keeps its place in
// the result, an empty page of its neighbour's size whose document says it is lost, so that
// page N of the result is page N of the PDF.
TEST(PluvexCompiler, LostPagesKeepTheirPlaces) {
    struct Case {
        const char *Name;
        int Pages;
        bool TwoNodes;
        std::vector<int> LostObjects;
        std::vector<int> LostPages;
        const char *Log, *Summary;
    } cases[] = {
        {"a page lost",
         4,
         false,
         {12},
         {2},
         "the page tree names 4 pages, 3 of them could be read: page 2 lost (object 12 0 R",
         "compiled 3 of 4 pages, 1 lost (the page tree names them, they could not be read): "
         "page 2\r\n"},
        {"a node lost",
         6,
         true,
         {5},
         {4, 5, 6},
         "the page tree names 6 pages, 3 of them could be read: pages 4-6 lost (object 5 0 R",
         "compiled 3 of 6 pages, 3 lost (the page tree names them, they could not be read): "
         "pages 4-6\r\n"},
        {"the first page lost",
         3,
         false,
         {10},
         {1},
         "the page tree names 3 pages, 2 of them could be read: page 1 lost",
         "compiled 2 of 3 pages, 1 lost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CompileTempDir dir;
        std::ofstream(dir / "lost.pdf", std::ios::binary)
            << compiler_lost_pdf(c.Pages, c.TwoNodes, c.LostObjects);
        CompilerRun r;
        const std::string log = compiler_run_logged(dir, "lost.pdf", r);
        ASSERT_EQ(r.Exit, 2);
        ASSERT_TRUE(r.Read);
        ASSERT_EQ(r.Pages.size(), size_t(c.Pages));
        EXPECT_NE(log.find(c.Log), std::string::npos) << log;
        EXPECT_NE(log.find(c.Summary), std::string::npos) << log;
        for (int k = 1; k <= c.Pages; ++k) {
            const bool lost =
                std::find(c.LostPages.begin(), c.LostPages.end(), k) != c.LostPages.end();
            const TnvPluvexPage &page = r.Pages[size_t(k - 1)];
            EXPECT_EQ(page.PageContent, lost ? u"" : u"page " + Utf8ToString(std::to_string(k)))
                << k;
            EXPECT_EQ(page.PageWidth, 11900) << k;
            EXPECT_EQ(page.PageHeight, 16840) << k;
            EXPECT_EQ(compiler_member(dir, size_t(k)).find(" MissingObjects=\"1\" Lost=\"1\">") !=
                          std::string::npos,
                      lost)
                << k;
            EXPECT_EQ(log.find("page " + std::to_string(k) + ": incomplete"), std::string::npos);
        }
    }
}

// Page trees of odd shapes, compiled: every page read is at its own number with its own text
// (against the PDF library's page list where the tree loses nothing), every loss is named and
// the compile says it is not whole. What the library draws as a page is one though its /Type
// says otherwise (noted); a kid that is no page or node is a lost page in its place; a kid named
// twice is read once (noted); in a balanced tree of ten nodes of ten pages whose nodes 3 and 7
// are lost, the pages read keep their numbers and the stretch from the first lost node to the
// last is said to be of an order not known; a node whose /Kids are lost where the claims above
// are met stands for no page and is named; a node of cheap blank pages whose /Kids are lost
// claims more than the file pays for (one page every 16 bytes): the claim is cut, and said so.
TEST(PluvexCompiler, PageTreeShapesKeepEveryPageReadAtItsNumber) {
    const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
    const auto page = [](int K, const std::string &Type = "/Type /Page",
                         const std::string &More = {}, int Parent = 2) {
        std::string p = imaging_test::LostObjectsPage(Parent, 3, 9 + 2 * K, More);
        p.replace(p.find("/Type /Page"), 11, Type);
        return p;
    };
    // Pages 1..N (objects 8 + 2K, contents 9 + 2K) under Parent; the given objects replace them.
    const auto pages = [&](int N, std::map<int, std::string> Objects, int Parent = 2) {
        for (int k = 1; k <= N; ++k) {
            Objects.try_emplace(8 + 2 * k, page(k, "/Type /Page", {}, Parent));
            Objects.try_emplace(9 + 2 * k, imaging_test::LostObjectsContent(k));
        }
        Objects.try_emplace(1, "<< /Type /Catalog /Pages 2 0 R >>");
        Objects.try_emplace(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        return Objects;
    };
    const std::string root3 = "<< /Type /Pages /Count 3 /Kids [10 0 R 12 0 R 14 0 R] >>";
    struct Shape {
        const char *Name;
        std::map<int, std::string> Plain, Lost;
        int Exit;
        std::string Texts; // one character a page: 1-9 "page K", - none
        std::vector<std::string> Log;
        bool Library = true; // compared with the PDF library's page list
    };
    std::vector<Shape> shapes = {
        {"/Type /page",
         pages(3, {{2, root3}, {12, page(2, "/Type /page")}}),
         {},
         0,
         "123",
         {"info......: kid 2 of node 2 0 R is not a page (/Type /page), read as one as the PDF "
          "library draws it",
          "compiled 3 of 3 pages\r\n"}},
        {"/Type (Page)",
         pages(3, {{2, root3}, {12, page(2, "/Type (Page)")}}),
         {},
         0,
         "123",
         {"kid 2 of node 2 0 R is not a page (/Type (Page))"}},
        {"a page of an empty /Kids",
         pages(3, {{2, root3}, {12, page(2, "/Type /Page", " /Kids []")}}),
         {},
         0,
         "123",
         {"compiled 3 of 3 pages\r\n"}},
        {"a page of /Kids",
         pages(5, {{2, root3},
                   {12, page(2, "/Type /Page", " /Count 2 /Kids [16 0 R 18 0 R]")},
                   {16, page(4, "/Type /Page", {}, 12)},
                   {18, page(5, "/Type /Page", {}, 12)}}),
         {},
         0,
         "123",
         {"compiled 3 of 3 pages\r\n"}},
        {"a kid that is a number",
         pages(3, {{2, "<< /Type /Pages /Count 3 /Kids [10 0 R 42 14 0 R] >>"}}),
         {},
         2,
         "1-3",
         {"the page tree names 3 pages, 2 of them could be read: page 2 lost (kid 2 of node 2 0 "
          "R is not a page (an integer)), kept as empty pages in their places",
          "compiled 2 of 3 pages, 1 lost (the page tree names them, they could not be read): "
          "page 2\r\n"}},
        {"a kid named twice",
         pages(2, {{2, "<< /Type /Pages /Count 3 /Kids [10 0 R 12 0 R 10 0 R] >>"}}),
         {},
         0,
         "12",
         {"info......: kid 3 of node 2 0 R names object 10 0 R again (a loop or a shared part "
          "of the page tree): read once",
          "compiled 2 of 2 pages\r\n"},
         false},
        {"a lost node the claims above do not need",
         pages(4, {{2, "<< /Type /Pages /Count 4 /Kids [4 0 R 5 0 R 6 0 R] >>"},
                   {4, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [10 0 R 12 0 R] >>"},
                   {5, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids 7 0 R >>"},
                   {6, "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [14 0 R 16 0 R] >>"}}),
         {{7, "[]"}},
         2,
         "1234",
         {"object 7 0 R of the page tree cannot be read: the /Kids of node 5 0 R; it stands for "
          "no page",
          "compiled 4 of 4 pages, 1 object of the page tree lost, standing for no page\r\n"},
         false},
        {"a node counting none of its pages",
         pages(4, {{2, "<< /Type /Pages /Count 4 /Kids [10 0 R 4 0 R 16 0 R] >>"},
                   {4, "<< /Type /Pages /Parent 2 0 R /Count 0 /Kids [12 0 R 14 0 R] >>"},
                   {12, page(2, "/Type /Page", {}, 4)},
                   {14, page(3, "/Type /Page", {}, 4)}}),
         {},
         0,
         "1234",
         {"info......: page tree node 4 0 R counts 0 pages, 2 found below it: its pages are read "
          "in the order of the tree (the PDF library, which goes by the counts, may number them "
          "otherwise)"},
         false},
        {"nodes without a count, one counting more",
         pages(3, {{2, "<< /Type /Pages /Count 5 /Kids [4 0 R 14 0 R] >>"},
                   {4, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 12 0 R] >>"},
                   {10, page(1, "/Type /Page", {}, 4)},
                   {12, page(2, "/Type /Page", {}, 4)}}),
         {},
         0,
         "123",
         {"page tree node 4 0 R has no /Count, 2 found below it",
          "page tree node 2 0 R counts 5 pages, 3 found below it"},
         false},
        {"a node counting fewer than none, one counting one of two",
         pages(4, {{2, "<< /Type /Pages /Count -5 /Kids [10 0 R 4 0 R 16 0 R] >>"},
                   {4, "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [12 0 R 14 0 R] >>"},
                   {12, page(2, "/Type /Page", {}, 4)},
                   {14, page(3, "/Type /Page", {}, 4)}}),
         {},
         0,
         "1234",
         {"page tree node 4 0 R counts 1 page, 2 found below it",
          "page tree node 2 0 R counts -5 pages, 4 found below it"},
         false},
        {"a node counting a fraction",
         pages(3, {{2, "<< /Type /Pages /Count 2.5 /Kids [10 0 R 12 0 R 14 0 R] >>"}}),
         {},
         0,
         "123",
         {"page tree node 2 0 R has a /Count that is no whole number, 3 found below it"},
         false},
        {"a lost root",
         pages(3, {}),
         {{2, root3}},
         1,
         "",
         {"error.....: no page of PDF ", " can be found: the root of the page tree, object 2 0 "
                                         "R, cannot be read\r\n"},
         false},
        {"a root that is a number",
         pages(3, {{2, "42"}}),
         {},
         1,
         "",
         {"the root of the page tree, object 2 0 R, is not a page tree node (an integer)"},
         false},
        {"a first page whose /Parent loops, with a link",
         pages(2, {{2, "<< /Type /Pages /Count 2 /Kids [10 0 R 12 0 R] >>"},
                   {10, page(1, "/Type /Page",
                             " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [1 "
                             "/XYZ 0 0 0] >>]",
                             5)},
                   {5, "<< /Type /Pages /Parent 6 0 R >>"},
                   {6, "<< /Type /Pages /Parent 5 0 R >>"}}),
         {},
         2,
         "-2",
         {"page 1 cannot be read: the page tree is too deep: the page lies deeper below its root "
          "than the PDF library reads, or its /Parent chain loops (cycle in"},
         false},
    };
    {
        // Page 1 below a chain of 150 nodes (objects 400-549), with a link: too deep for the
        // PDF library, lost in its place; page 2 below the root.
        std::map<int, std::string> objects = {
            {2, "<< /Type /Pages /Count 2 /Kids [400 0 R 12 0 R] >>"},
            {10, page(1, "/Type /Page",
                      " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [1 /XYZ 0 "
                      "0 0] >>]",
                      549)}};
        for (int n = 400; n < 550; ++n)
            objects[n] = "<< /Type /Pages /Parent " + std::to_string(n == 400 ? 2 : n - 1) +
                         " 0 R /Count 1 /Kids [" + ref(n == 549 ? 10 : n + 1) + "] >>";
        shapes.push_back({"a first page too deep, with a link",
                          pages(2, objects),
                          {},
                          2,
                          "-2",
                          {"page 1 cannot be read: the page tree is too deep"},
                          false});
    }
    {
        // 17 nodes of /Count 0 holding a page each: the notes of the first 16, the last one
        // counted.
        std::map<int, std::string> nodes;
        std::string kids;
        for (int k = 1; k <= 17; ++k) {
            nodes[400 + k] =
                "<< /Type /Pages /Parent 2 0 R /Count 0 /Kids [" + ref(8 + 2 * k) + "] >>";
            nodes[8 + 2 * k] = page(k, "/Type /Page", {}, 400 + k);
            kids += ref(400 + k) + " ";
        }
        nodes[2] = "<< /Type /Pages /Count 17 /Kids [" + kids + "] >>";
        shapes.push_back(
            {"seventeen nodes counting none of their pages",
             pages(17, nodes),
             {},
             0,
             std::string(17, '+'),
             {"page tree node 401 0 R counts 0 pages, 1 found below it",
              "page tree node 416 0 R counts 0 pages", "and 1 more such notes of the page tree"},
             false});
    }
    {
        // 10 nodes (objects 300-309) of 10 pages; nodes 302 and 306 lost.
        Shape balanced{"a balanced tree of two lost nodes", {}, {}, 2, "", {}, false};
        std::string roots;
        std::map<int, std::string> objects;
        for (int n = 0; n < 10; ++n) {
            std::string kids;
            for (int k = 10 * n + 1; k <= 10 * n + 10; ++k) {
                objects[8 + 2 * k] = page(k, "/Type /Page", {}, 300 + n);
                kids += ref(8 + 2 * k) + " ";
                balanced.Texts += (k > 20 && k <= 30) || (k > 60 && k <= 70) ? '-' : '+';
            }
            (n == 2 || n == 6 ? balanced.Lost : objects)[300 + n] =
                "<< /Type /Pages /Parent 2 0 R /Count 10 /Kids [" + kids + "] >>";
            roots += ref(300 + n) + " ";
        }
        objects[2] = "<< /Type /Pages /Count 100 /Kids [" + roots + "] >>";
        balanced.Plain = pages(100, objects);
        balanced.Log = {"pages 21-70: 30 read pages and 2 lost kids standing for 20 pages; their "
                        "order is not known",
                        "compiled 80 of 100 pages, 20 lost (the page tree names them, they could "
                        "not be read): 20 of pages 21-70 (their order is not known)\r\n"};
        shapes.push_back(balanced);
    }
    CompileTempDir dir;
    for (const Shape &c : shapes) {
        SCOPED_TRACE(c.Name);
        std::ofstream(dir / "shape.pdf", std::ios::binary | std::ios::trunc)
            << imaging_test::LostObjectsPdf(c.Plain, c.Lost);
        CompilerRun r;
        const std::string log = compiler_run_logged(dir, "shape.pdf", r);
        ASSERT_EQ(r.Exit, c.Exit) << log;
        for (const std::string &line : c.Log)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        if (c.Exit == 1)
            continue;
        ASSERT_TRUE(r.Read);
        ASSERT_EQ(r.Pages.size(), c.Texts.size());
        for (size_t k = 0; k < c.Texts.size(); ++k) {
            const std::string want = c.Texts[k] == '-'   ? std::string()
                                     : c.Texts[k] == '+' ? "page " + std::to_string(k + 1)
                                                         : "page " + std::string(1, c.Texts[k]);
            EXPECT_EQ(StringToUtf8(r.Pages[k].PageContent), want) << k + 1;
        }
        if (!c.Library)
            continue;
        bool drawn = false;
        std::vector<std::string> library = imaging_test::LibraryPageTexts(dir / "shape.pdf", drawn);
        ASSERT_EQ(library.size(), r.Pages.size());
        for (size_t k = 0; k < library.size(); ++k)
            EXPECT_EQ(imaging_test::PageWords(library[k]),
                      imaging_test::PageWords(StringToUtf8(r.Pages[k].PageContent)))
                << k + 1;
    }

    // Pages 1 and 2 around node 4, whose /Kids (object 6) are lost: it counts 1,000 blank
    // pages, which lie packed in a compressed object stream (object 7) of a file of about
    // 2 KB. The claim is cut to what the file pays for, and the log says so.
    std::map<int, std::string> plain =
        pages(2, {{2, "<< /Type /Pages /Count 1002 /Kids [10 0 R 4 0 R 12 0 R] >>"},
                  {4, "<< /Type /Pages /Parent 2 0 R /Count 1000 /Kids 6 0 R >>"}});
    std::string head, body;
    for (int i = 0; i < 1000; ++i) {
        head += std::to_string(20 + i) + " " + std::to_string(body.size()) + " ";
        body += "<< /Type /Page /Parent 4 0 R >>\n";
    }
    head += "\n";
    uLongf packed = compressBound(uLong(head.size() + body.size()));
    std::string data(packed, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(data.data()), &packed,
                        reinterpret_cast<const Bytef *>((head + body).data()),
                        uLong(head.size() + body.size()), 9),
              Z_OK);
    data.resize(packed);
    std::vector<std::pair<int, std::string>> objects(plain.begin(), plain.end());
    objects.emplace_back(7, "<< /Type /ObjStm /N 1000 /First " + std::to_string(head.size()) +
                                " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                                " >>\nstream\n" + data + "\nendstream");
    std::map<int, std::pair<int, int>> inStream;
    for (int i = 0; i < 1000; ++i)
        inStream[20 + i] = {7, i};
    std::ofstream(dir / "cheap.pdf", std::ios::binary)
        << imaging_test::XrefStreamPdf(objects, inStream, 1020, 1021);
    ASSERT_LT(std::filesystem::file_size(dir / "cheap.pdf"), 16000u); // pays for under 1,000
    CompilerRun r;
    const std::string log = compiler_run_logged(dir, "cheap.pdf", r);
    ASSERT_EQ(r.Exit, 2) << log;
    ASSERT_TRUE(r.Read);
    ASSERT_GT(r.Pages.size(), 3u);
    EXPECT_EQ(r.Pages.front().PageContent, u"page 1");
    EXPECT_EQ(r.Pages.back().PageContent, u"page 2");
    EXPECT_NE(log.find("(object 6 0 R of the page tree cannot be read: the /Kids of node 4 0 R; "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; the claim is cut to what the file pays for (one page for every 16 "
                       "bytes at most), so later pages may stand earlier)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("compiled 2 of at least " + std::to_string(r.Pages.size()) + " pages"),
              std::string::npos)
        << log;
}

// Page trees that lie (testdata/extraction/compiler/tree_lies, README there): the pages of the
// result come from what the file holds, never from what its counts claim. Every page that can
// be read comes out in its place with its text; a lost kid stands for one page, or for a node's
// claim only as far as the file has objects for it (a table claiming 200,000 entries gives
// none); a loss is named however many nodes the tree holds (10,001 before it here), a kid
// beyond the table too; a font beyond a short or rebuilt table is a loss, and so is an
// annotation beyond a table that ends before it (the file holds it); a long run of lost
// pages keeps every place, or is one page saying how many only where the result could not
// hold them one by one; and a tree that names pages none of which can be read,
// or too deep for the PDF library, fails saying so.
TEST(PluvexCompiler, PageTreeLiesGiveThePagesTheFileHolds) {
    struct Case {
        const char *File;
        int Exit;
        size_t Pages;      // in the result
        std::string Texts; // the pages' texts in order, one character a page: 1-9 "page K", - none
        const char *Summary; // in the log
    } cases[] = {
        {"count_lie_lostkid", 2, 13, "123----------",
         "compiled 3 of at least 13 pages, 10 lost (the page tree names them, they could not be "
         "read): pages 4-13\r\n"},
        {"count_lie_lost_first", 2, 13, "----------123",
         "compiled 3 of at least 13 pages, 10 lost (the page tree names them, they could not be "
         "read): pages 1-10\r\n"},
        {"count_lie_lost_kids", 2, 12, "123---------",
         "compiled 3 of at least 12 pages, 9 lost (the page tree names them, they could not be "
         "read): pages 4-12\r\n"},
        {"direct_nodes", 2, 12, "123---------",
         "the /Kids of a node written in object 2 0 R; its node 2 0 R counts 2000003 pages, 3 "
         "found; the claim is cut to what the file pays for (one page for every 16 bytes at "
         "most), so later pages may stand earlier), kept as empty pages in their places"},
        {"many_tree_events", 2, 3, "1-3",
         "compiled 2 of 3 pages, 1 lost (the page tree names them, they could not be read): "
         "page 2\r\n"},
        {"kid_beyond_table", 2, 4, "1-23",
         "page 2 lost (object 50 0 R of the page tree cannot be read: its number lies beyond "
         "the file's cross-reference table)"},
        {"font_beyond_short_table", 2, 3, "123",
         "compiled 3 of 3 pages, 3 of them incomplete (objects the PDF could not give): "
         "pages 1-3\r\n"},
        {"annot_beyond_short_table", 2, 3, "123",
         "compiled 3 of 3 pages, 3 of them incomplete (objects the PDF could not give): "
         "pages 1-3\r\n"},
        {"font_beyond_rebuilt_table", 2, 3, "123",
         "compiled 3 of 3 pages, 3 of them incomplete (objects the PDF could not give): "
         "pages 1-3\r\n"},
        {"long_lost_run", 2, 405, "1" + std::string(403, '-') + "2",
         "compiled 2 of at least 405 pages, 403 lost (the page tree names them, they could not "
         "be read): pages 2-404\r\n"},
        {"pages_beyond_rebuilt_table", 1, 0, "",
         "the page tree names 3 pages, none could be read: pages 1-3 lost (object 100 0 R of "
         "the page tree cannot be read: its number lies beyond the file's cross-reference "
         "table; and 2 more lost kids after it)"},
        {"deep_tree", 1, 0, "", "page 1 cannot be read: the page tree is too deep"},
        // One page just within the depth the PDF library reads, one just beyond it.
        {"deep_page", 2, 3, "1-3",
         "page 2 cannot be read: the page tree is too deep: the page lies deeper below its root "
         "than the PDF library reads, or its /Parent chain loops (too much recursion in tree "
         "(parents)), kept as an empty page in its place"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        CompileTempDir dir;
        CompilerRun r;
        compiler_shell("cp '" + kCompilerFixtures + "tree_lies/" + c.File + ".pdf' '" +
                       (dir / "tree.pdf") + "'");
        const std::string log = compiler_run_logged(dir, "tree.pdf", r);
        EXPECT_NE(log.find(c.Summary), std::string::npos) << log;
        ASSERT_EQ(r.Exit, c.Exit) << log;
        if (c.Exit == 1)
            continue;
        ASSERT_TRUE(r.Read);
        ASSERT_EQ(r.Pages.size(), c.Pages);
        for (size_t k = 0; k < c.Pages; ++k) {
            const char want = c.Texts[k];
            EXPECT_EQ(r.Pages[k].PageContent,
                      want == '-' ? String() : u"page " + String(1, char16_t(want)))
                << k + 1;
            // Lost pages take the size of the pages read.
            EXPECT_EQ(r.Pages[k].PageWidth, 11900) << k + 1;
        }
    }
    // Only a result that cannot hold every page one by one writes a run as one page that says
    // how many pages of the PDF it stands for.
    CompileTempDir dir;
    ASSERT_EQ(compiler_shell("/usr/bin/python3 '" + kCompilerFixtures +
                             "tree_lies/make_tree_lies.py' '" + (dir / "") +
                             "' long_lost_run 200000"),
              0);
    CompilerRun r;
    const std::string log = compiler_run_logged(dir, "long_lost_run.pdf", r);
    ASSERT_EQ(r.Exit, 2) << log;
    ASSERT_EQ(r.Pages.size(), 3u);
    EXPECT_EQ(r.Pages[0].PageContent, u"page 1");
    EXPECT_EQ(r.Pages[2].PageContent, u"page 2");
    EXPECT_NE(compiler_member(dir, 2).find(" MissingObjects=\"1\" Lost=\"112319\">"),
              std::string::npos);
    EXPECT_NE(log.find("pages 2-112320 as one page a run that says how many pages it stands "
                       "for (a result holds at most 100000 pages)"),
              std::string::npos)
        << log;
}

// A root counting 2,000,000,000 pages for its 3 costs what the true count does, in a file whose
// table claims 2,000,000 entries (about 100 MB for the PDF library): the count is not corrected
// by an edit of the document, which would copy the table.
TEST(PluvexCompiler, ALyingPageCountCostsWhatTheTrueOneDoes) {
    long peak[2] = {};
    for (const int lie : {0, 1}) {
        CompileTempDir dir;
        const auto [exit, peakKb] =
            compiler_own_peak({kCompilerProgram,
                               "--source=" + kCompilerFixtures + "tree_lies/count_" +
                                   (lie ? "lie" : "true") + "_table.pdf",
                               "--target=" + (dir / "out.zip"), "--unit=twips"});
        ASSERT_EQ(exit, 0);
        peak[lie] = peakKb;
    }
#if !defined(NV_ADDRESS_SANITIZER) && !defined(NV_THREAD_SANITIZER)
    EXPECT_GT(peak[0], 60 * 1024); // the table is there to be paid for
    EXPECT_LE(double(peak[1]), 1.1 * double(peak[0])) << peak[0] << " KB against " << peak[1];
#endif
}

// A font whose /ToUnicode map or /Widths are lost, used on every page: the PDF library loads it
// once and hands it from its store to the later pages, and every page is named; an /Annots
// entry beyond the table (a stale reference, nothing of the page missing) is said apart and
// leaves the compile whole.
TEST(PluvexCompiler, EveryPageThatUsesADamagedFontIsNamed) {
    const std::string widths = [] {
        std::string w;
        for (int i = 0; i < 95; ++i)
            w += "1000 ";
        return "[" + w + "]";
    }();
    struct Case {
        const char *Name;
        std::map<int, std::string> Extra;
        std::string PageMore;
        int Exit;
        const char *Summary;
    } cases[] = {
        {"its ToUnicode lost",
         {{3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
              "/ToUnicode 40 0 R >>"},
          {40, "<< /Note (a ToUnicode map would be a stream) >>"}},
         "",
         2,
         "compiled 4 of 4 pages, 4 of them incomplete (objects the PDF could not give): "
         "pages 1-4\r\n"},
        {"its widths lost",
         {{3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
              "/FirstChar 32 /LastChar 126 /Widths 40 0 R >>"},
          {40, widths}},
         "",
         2,
         "compiled 4 of 4 pages, 4 of them incomplete (objects the PDF could not give): "
         "pages 1-4\r\n"},
        {"a stale annotation", {}, " /Annots [5028 0 R]", 0, "compiled 4 of 4 pages\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CompileTempDir dir;
        std::ofstream(dir / "fonts.pdf", std::ios::binary)
            << compiler_lost_pdf(4, false, {}, c.Extra, c.PageMore);
        CompilerRun r;
        const std::string log = compiler_run_logged(dir, "fonts.pdf", r);
        ASSERT_EQ(r.Exit, c.Exit);
        ASSERT_TRUE(r.Read);
        ASSERT_EQ(r.Pages.size(), 4u);
        EXPECT_NE(log.find(c.Summary), std::string::npos) << log;
        for (size_t k = 1; k <= 4; ++k) {
            EXPECT_EQ(r.Pages[k - 1].PageContent, u"page " + Utf8ToString(std::to_string(k)));
            EXPECT_EQ(log.find("page " + std::to_string(k) + ": incomplete, 1 of its objects") !=
                          std::string::npos,
                      c.Exit == 2)
                << k;
            EXPECT_EQ(compiler_member(dir, k).find("MissingObjects=\"1\"") != std::string::npos,
                      c.Exit == 2)
                << k;
        }
        EXPECT_EQ(log.find("pages 1-4 name objects the file does not have (stale references, "
                           "nothing of the pages is missing: cannot load object (5028 0 R)") !=
                      std::string::npos,
                  c.Exit == 0)
            << log;
    }
}

// One TrueType program of 129 MB (a program the PDF library carries, then zeros) on a page:
// twice its size passes the page font bound (256 MB), so its font is drawn with a built-in
// program, with programs shared or not alike, and the log and the page's document say so.
TEST(PluvexCompiler, AFontPastThePageFontBoundIsSaidAndTheSameEitherWay) {
    const std::string program = EmbeddableTrueTypeProgram();
    ASSERT_GT(program.size(), 100000u);
    // Run-length coded: the program in literal runs of 128 bytes, then 129 MB of zeros in runs
    // of 128.
    std::string coded;
    for (size_t at = 0; at < program.size(); at += 128) {
        const size_t n = std::min<size_t>(128, program.size() - at);
        coded += char(n - 1);
        coded.append(program, at, n);
    }
    const size_t pad = (size_t(129) << 20) - program.size();
    for (size_t run = 0; run < pad / 128; ++run)
        coded += "\x81", coded += '\0';
    coded += char(128);
    std::string widths;
    for (int i = 0; i < 95; ++i)
        widths += "600 ";
    const std::string text = "BT /F0 12 Tf 72 700 Td (Font1 page 1) Tj ET";
    CompileTempDir dir;
    imaging_test::WriteObjectsPdf(
        dir / "bound.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R "
         ">> >> /Contents 4 0 R >>",
         "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
         "<< /Type /Font /Subtype /TrueType /BaseFont /BigProgram /FirstChar 32 /LastChar 126 "
         "/Widths [" +
             widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
         "<< /Type /FontDescriptor /FontName /BigProgram /Flags 32 /FontBBox [-1021 -463 1793 "
         "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 7 0 "
         "R >>",
         "<< /Length " + std::to_string(coded.size()) + " /Filter /RunLengthDecode >>\nstream\n" +
             coded + "\nendstream"});
    std::map<std::string, std::string> members[2];
    for (const int share : {0, 1}) {
        SCOPED_TRACE(share ? "shared" : "not shared");
        CompilerRun r;
        const std::string log = compiler_run_logged(
            dir, "bound.pdf", r, share ? "--sharefonts=true" : "--sharefonts=false", true);
        ASSERT_EQ(r.Exit, 0);
        ASSERT_TRUE(r.Read);
        for (const std::string &m : r.Members)
            compiler_shell("unzip -p '" + (dir / "out.zip") + "' '" + m + "'", &members[share][m]);
        // Its size, though it is refused once past the page's room (128 MB: bytes and face).
        EXPECT_NE(log.find("page 1: 1 of its embedded fonts drawn with built-in ones (embedded "
                           "font program 7 0 R (129 MB) passes the page's 256 MB of "
                           "embedded font programs"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("compiled 1 of 1 pages, 1 with embedded fonts drawn with built-in ones "
                           "(past the page font bound): page 1"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(members[0], members[1]);
    EXPECT_NE(members[1]["Data/page00001.xml"].find(" FontFallbacks=\"1\">"), std::string::npos)
        << members[1]["Data/page00001.xml"];
}

// A page tree whose root counts 2 pages but holds 5: the compiler reads all five.
TEST(PluvexCompiler, PagesBeyondTheRootsCount) {
    CompileTempDir dir;
    CompilerRun r;
    compiler_run(dir, "--source='" + kCompilerFixtures + "count_less.pdf'", r);
    ASSERT_EQ(r.Exit, 0);
    ASSERT_TRUE(r.Read);
    ASSERT_EQ(r.Pages.size(), 5u);
    for (const TnvPluvexPage &p : r.Pages)
        EXPECT_EQ(p.DocumentId, 1);
}

// Inner nodes whose /Count claim 1 and 2 pages for 3 and 2, the last page written directly in
// /Kids: pages 1-5 in the tree's order, and with a page limit its first 3.
TEST(PluvexCompiler, PagesUnderLyingInnerCountsInTreeOrder) {
    for (const int limit : {0, 3}) {
        SCOPED_TRACE("page limit " + std::to_string(limit));
        CompileTempDir dir;
        CompilerRun r;
        compiler_run(dir,
                     "--source='" + kCompilerFixtures + "inner_lie_direct.pdf'" +
                         (limit ? " --pagelimit=" + std::to_string(limit) : std::string()),
                     r);
        ASSERT_EQ(r.Exit, 0);
        ASSERT_TRUE(r.Read);
        const size_t read = limit ? 3 : 5;
        EXPECT_EQ(r.Members.size(), read + 1); // the font table and the pages read
        ASSERT_EQ(r.Pages.size(), 5u);
        for (size_t p = 0; p < r.Pages.size(); ++p) {
            const std::string n = std::to_string(p + 1);
            if (p >= read) { // beyond the limit: a zero record
                EXPECT_EQ(r.Pages[p].DocumentId, 0) << n;
                continue;
            }
            EXPECT_NE(compiler_zone(r.Pages[p], Utf8ToString("Page" + n).c_str()), nullptr) << n;
            EXPECT_NE(compiler_zone(r.Pages[p], Utf8ToString("word" + n).c_str()), nullptr) << n;
        }
    }
}

// What the result writer wrote, read back with the bounds it was written within.
struct CompilerWritten {
    bool Written = false, Read = false;
    std::vector<std::string> Warnings;
    TnvPluvexPages Pages;
    TStringList Fonts;
    std::string Message;
};

void compiler_write(const CompileTempDir &Dir, const std::vector<CompilerPage> &Pages,
                    int32_t Count, const CompilerFonts &Fonts, const TnvPluvexResultBounds &Bounds,
                    CompilerWritten &w) {
    const std::string target = Dir / "written.zip";
    const CompilerLog log = [&](TnvLogInfoType, const String &Line) {
        w.Warnings.push_back(StringToUtf8(Line));
    };
    std::string error;
    w.Written = WriteResult(target, Pages, Count, Fonts, error, nullptr, log, Bounds);
    TnvPluvexTools tools;
    tools.ResultBounds = Bounds;
    w.Read = w.Written &&
             tools.LoadPluvexDocCompilerResults(Utf8ToString(target), w.Pages, w.Fonts, false);
    w.Message = w.Written ? StringToUtf8(tools.Message) : error;
}

// What was read back is what was written, or the start of it: each page's text and zones in
// order, the font of each zone or none.
void compiler_expect_start_of(const CompilerWritten &W, const std::vector<CompilerPage> &Pages,
                              const CompilerFonts &Fonts) {
    for (size_t p = 0; p < W.Pages.size() && p < Pages.size(); ++p) {
        const TnvPluvexPage &got = W.Pages[p];
        const CompilerPage &page = Pages[p];
        EXPECT_EQ(got.DocumentId, 1) << p;
        EXPECT_EQ(page.Text.compare(0, got.PageContent.size(), got.PageContent), 0) << p;
        ASSERT_LE(got.Zones.size(), page.Zones.size()) << p;
        for (size_t z = 0; z < got.Zones.size(); ++z) {
            const CompilerZone &want = page.Zones[z];
            EXPECT_EQ(got.Zones[z].Text, want.Text) << p << "/" << z;
            if (got.Zones[z].Font >= 0)
                EXPECT_EQ(got.Zones[z].FontName.Str(), Fonts.Names().at(size_t(want.Font)));
            else
                EXPECT_TRUE(want.Font < 0 || want.Font >= W.Fonts.Count()) << p << "/" << z;
        }
    }
}

// A result of more members than a zip's end record counts (65,535) ends in ZIP64's records:
// the results reader and unzip read every page of it.
TEST(PluvexCompiler, AResultOfMorePagesThanAPlainZipCountsReadsBack) {
    CompileTempDir dir;
    std::vector<CompilerPage> pages(70000);
    for (size_t p = 0; p < pages.size(); ++p)
        pages[p].Text = u"p" + Utf8ToString(std::to_string(p + 1));
    CompilerWritten w;
    compiler_write(dir, pages, int32_t(pages.size()), CompilerFonts(), TnvPluvexResultBounds(), w);
    ASSERT_TRUE(w.Read) << w.Message;
    ASSERT_EQ(w.Pages.size(), pages.size());
    compiler_expect_start_of(w, pages, CompilerFonts());
    EXPECT_EQ(compiler_shell("unzip -tq '" + (dir / "written.zip") + "'"), 0);
}

// The end records of a zip are ZIP64's from 65,535 members on, as libzip and Python write them
// (a plain record counting 0xFFFF sends readers to ZIP64's): either way Python's zipfile reads
// every member and unzip finds the archive sound.
TEST(PluvexCompiler, ZipEndRecordsOfZip64FromACountOf65535) {
    CompileTempDir dir;
    for (const size_t members : {size_t(65534), size_t(65535), size_t(65536)}) {
        SCOPED_TRACE(members);
        const std::string path = dir / "members.zip";
        {
            pluvexcompiler::CompilerZipWriter zip(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            for (size_t m = 0; m < members; ++m)
                ASSERT_TRUE(zip.Add(std::to_string(m), ""));
            ASSERT_TRUE(zip.Close());
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos, members >= 65535);
        std::string out;
        ASSERT_EQ(compiler_shell("/usr/bin/python3 -c 'import sys, zipfile; "
                                 "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
                                     path + "'",
                                 &out),
                  0);
        EXPECT_EQ(out, std::to_string(members) + "\n");
        EXPECT_EQ(compiler_shell("unzip -tq '" + path + "' >/dev/null"), 0);
    }
}

// Texts made of what the results reader counts as markup: separator lines of "=", quotes after
// "=", and the characters XML escapes. The result holds far more "=" than a page's bound of
// tags and attributes, and reads back whole.
TEST(PluvexCompiler, ResultsOfMarkupLikeTextsReadBack) {
    CompileTempDir dir;
    CompilerFonts fonts;
    std::vector<CompilerPage> pages(2);
    const String line(400, u'=');
    const String words[] = {u"a=\"b\"", u"c= 'd'", u"e=\t\"f\"", u"<g h='i'>", u"==&=="};
    for (CompilerPage &p : pages) {
        for (int l = 0; l < 10; ++l) {
            p.Text += line + u"\r\n";
            CompilerZone z;
            z.Text = line;
            z.Font = fonts.Number(u"Courier");
            p.Zones.push_back(z);
        }
        for (const String &w : words) {
            p.Text += w + u" ";
            CompilerZone z;
            z.Text = w;
            p.Zones.push_back(z);
        }
    }
    TnvPluvexResultBounds bounds;
    bounds.MemberMarkup = 200;
    CompilerWritten w;
    compiler_write(dir, pages, 2, fonts, bounds, w);
    ASSERT_TRUE(w.Read) << w.Message;
    EXPECT_TRUE(w.Warnings.empty()) << w.Warnings.front();
    ASSERT_EQ(w.Pages.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
        EXPECT_EQ(w.Pages[p].PageContent, pages[p].Text);
        EXPECT_EQ(w.Pages[p].Zones.size(), pages[p].Zones.size());
    }
    compiler_expect_start_of(w, pages, fonts);
}

// What would pass a bound of the results reader is left out with a warning, and the result
// reads back: pages beyond its count, font names beyond its font table, zones beyond a page's
// or the result's, and the end of a page's text and zones beyond a page document's or the
// result's size or tags and attributes.
TEST(PluvexCompiler, ResultsCutToWhatTheReaderTakes) {
    CompileTempDir dir;
    CompilerFonts fonts;
    for (int f = 0; f < 5; ++f)
        fonts.Number(u"Font" + Utf8ToString(std::to_string(f)));
    // Pages of 40 zones (each font in turn) and a text of their words four times.
    const auto make = [](size_t Pages, size_t Zones) {
        std::vector<CompilerPage> pages(Pages);
        for (size_t p = 0; p < Pages; ++p) {
            String words;
            for (size_t z = 0; z < Zones; ++z) {
                CompilerZone zone;
                zone.Text = u"w" + Utf8ToString(std::to_string(p * 1000 + z)) + u"\u00e4";
                zone.Font = int32_t(z % 5);
                words += zone.Text + u" ";
                pages[p].Zones.push_back(zone);
            }
            pages[p].Text = words + u"\r\n" + words + u"\r\n" + words + u"\r\n" + words;
        }
        return pages;
    };
    struct Case {
        const char *what;
        size_t pages;
        int32_t count;
        void (*bound)(TnvPluvexResultBounds &);
        const char *warning; // the start of one of the warnings
        size_t readPages;
        std::vector<size_t> zones; // zones read on the first pages
        int cut;                   // a page that keeps the start of its text and zones
    };
    const Case cases[] = {
        {"nothing passes", 3, 3, [](TnvPluvexResultBounds &) {}, nullptr, 3, {40, 40, 40}, -1},
        {"pages beyond a result's count",
         4,
         6,
         [](TnvPluvexResultBounds &b) { b.Pages = 3; },
         "the source's 6 pages are more than a result holds: it counts 3, 3 of them written",
         3,
         {40, 40, 40},
         -1},
        {"font names beyond the font table",
         1,
         1,
         [](TnvPluvexResultBounds &b) { b.FontMarkup = 7 + 2 * 2; },
         "the first 2 of 5 font names written",
         1,
         {40},
         -1},
        {"zones beyond a page's and the result's",
         3,
         3,
         [](TnvPluvexResultBounds &b) {
             b.PageZones = 30;
             b.Zones = 70;
         },
         "page 3: cut to what a result holds",
         3,
         {30, 30, 10},
         -1},
        {"pages beyond a page document's bytes",
         2,
         2,
         [](TnvPluvexResultBounds &b) { b.MemberBytes = 1500; },
         "page 2: cut to what a result holds",
         2,
         {},
         1},
        {"a page beyond a page document's tags and attributes (16, and 7 a zone)",
         1,
         1,
         [](TnvPluvexResultBounds &b) { b.MemberMarkup = 100; },
         "page 1: cut to what a result holds",
         1,
         {12},
         -1},
        {"pages beyond the result's bytes",
         4,
         4,
         [](TnvPluvexResultBounds &b) { b.Bytes = 6000; },
         "page 4: cut to what a result holds",
         4,
         {40},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CompilerPage> pages = make(c.pages, 40);
        TnvPluvexResultBounds bounds;
        c.bound(bounds);
        CompilerWritten w;
        compiler_write(dir, pages, c.count, fonts, bounds, w);
        ASSERT_TRUE(w.Read) << w.Message;
        ASSERT_EQ(w.Pages.size(), c.readPages);
        compiler_expect_start_of(w, pages, fonts);
        if (!c.warning) {
            EXPECT_TRUE(w.Warnings.empty()) << w.Warnings.front();
        } else {
            EXPECT_TRUE(
                std::any_of(w.Warnings.begin(), w.Warnings.end(),
                            [&](const std::string &l) { return l.rfind(c.warning, 0) == 0; }))
                << (w.Warnings.empty() ? std::string() : w.Warnings.back());
        }
        for (size_t p = 0; p < c.zones.size(); ++p)
            EXPECT_EQ(w.Pages[p].Zones.size(), c.zones[p]) << p;
        if (c.cut >= 0) {
            const TnvPluvexPage &page = w.Pages[size_t(c.cut)];
            EXPECT_LT(page.Zones.size(), 40u);
            EXPECT_GT(page.Zones.size(), 0u);
            EXPECT_FALSE(page.PageContent.empty());
            EXPECT_LT(page.PageContent.size(), pages[size_t(c.cut)].Text.size());
        }
    }
}

// Pages, fonts and bounds at random: whatever the writer writes, the reader takes with the
// same bounds, and it is the start of what was written.
TEST(PluvexCompiler, ResultsWithinRandomBoundsReadBack) {
    CompileTempDir dir;
    std::mt19937 rng(5);
    // Page texts break lines with CR LF as the compiler writes them; a barcode's may hold any.
    const String pieces[] = {u"a",      u"=",          u"\"", u"'",    u" ",    u"\t",
                             u"&",      u"<",          u">",  u"\r\n", u"word", u"\u00e4",
                             u"\uFFFD", u"\U0001F600", u"\r", u"\n"};
    const auto text = [&](size_t Pieces, bool Lines = false) {
        String t;
        for (size_t i = 0; i < Pieces; ++i)
            t += pieces[rng() % (std::size(pieces) - (Lines ? 2 : 0))];
        return t;
    };
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CompilerFonts fonts;
        for (size_t f = rng() % 6; f > 0; --f)
            fonts.Number(text(1 + rng() % 6));
        std::vector<CompilerPage> pages(1 + rng() % 5);
        for (CompilerPage &p : pages) {
            p.Text = text(rng() % 200, true);
            for (size_t z = rng() % 30; z > 0; --z) {
                CompilerZone zone;
                zone.Text = text(rng() % 12);
                zone.Barcode = rng() % 4 == 0;
                zone.SubType = zone.Barcode ? "QRCode" : "";
                zone.Font = fonts.Names().empty() ? -1 : int32_t(rng() % fonts.Names().size());
                p.Zones.push_back(zone);
            }
        }
        TnvPluvexResultBounds b;
        b.Pages = 1 + int64_t(rng() % 5);
        b.PageZones = rng() % 25;
        b.Zones = rng() % 60;
        b.FontMarkup = 7 + rng() % 10;
        b.MemberMarkup = 20 + rng() % 200;
        b.Markup = 60 + rng() % 500;
        b.MemberBytes = 300 + rng() % 3000;
        b.Bytes = 1500 + rng() % 8000;
        CompilerWritten w;
        compiler_write(dir, pages, int32_t(pages.size() + rng() % 3), fonts, b, w);
        ASSERT_TRUE(w.Read) << w.Message;
        compiler_expect_start_of(w, pages, fonts);
    }
}

// The result writer ended by SIGTERM while it writes (the compiler call's time limit) leaves
// nothing behind: not its temporary name, nor any file beside it.
TEST(PluvexCompiler, ResultWriterEndedBySigtermLeavesNothing) {
    CompileTempDir dir;
    const std::string target = dir / "r~~~.zip";
    // Random text does not compress: writing it takes long enough to be ended meanwhile.
    std::mt19937 rng(7);
    for (size_t megabytes = 24;; megabytes *= 2) {
        std::vector<nv::pluvexcompiler::CompilerPage> pages(1);
        pages[0].Text.resize(megabytes << 19);
        for (char16_t &c : pages[0].Text)
            c = char16_t(u'a' + rng() % 26);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, StringToUtf8(dir.Folder()).c_str(), IN_CREATE), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::string error;
            nv::pluvexcompiler::CompilerFonts fonts;
            ::_exit(nv::pluvexcompiler::WriteResult(target, pages, 1, fonts, error) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        // The temporary (platform::temporary_name of "r~~~.zip") made shows the archive's
        // writing began (its members are made before); a writer that ended first was too fast.
        bool writing = false;
        int status = 0;
        pid_t ended = 0;
        alignas(inotify_event) char events[4096];
        while (!writing && ended == 0) {
            pollfd readable{watch, POLLIN, 0};
            if (::poll(&readable, 1, 100) > 0) {
                const ssize_t n = ::read(watch, events, sizeof events);
                ASSERT_GT(n, 0);
                for (ssize_t at = 0; at < n;) {
                    const auto *e = reinterpret_cast<const inotify_event *>(events + at);
                    const std::string name = e->len ? e->name : "";
                    writing = writing || nv::platform::temporary_target(name) == "r~~~.zip";
                    at += ssize_t(sizeof(inotify_event) + e->len);
                }
            }
            if (!writing)
                ended = ::waitpid(child, &status, WNOHANG);
        }
        if (ended == 0) {
            ::kill(child, SIGTERM);
            std::string where;
            ASSERT_TRUE(platform::test::WaitChild(child, std::chrono::seconds(120), status, &where))
                << "the compiler did not end on SIGTERM; it was at: " << where;
        }
        ::close(watch);
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(StringToUtf8(dir.Folder())))
            left.push_back(e.path().filename());
        if (WIFEXITED(status) && megabytes < 200) {
            // Done before the signal came (a fast machine): again with more to write.
            std::filesystem::remove(target);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_TRUE(left.empty()) << left.front();
        break;
    }
}

TEST(PluvexCompiler, ThroughTheCompilerCall) {
    CompileTempDir dir;
    const std::string pdf = dir / "doc.pdf";
    compiler_draw_pdf(pdf, 2);
    TnvPluvexTools tools;
    TnvConsoleTools console;
    TStringList messages;
    tools.TempPath = dir.Folder() + u"tmp/";
    tools.ConsoleTools = &console;
    tools.Messages = &messages;
    const String result =
        tools.CompileDocument(Utf8ToString(kCompilerProgram), Utf8ToString(pdf), u"", "OK1", false,
                              false, false, {}, u"", u"DE", 0, false, u"key", u"");
    TnvPluvexPages pages;
    TStringList fonts;
    EXPECT_TRUE(tools.LoadPluvexDocCompilerResults(result, pages, fonts, false));
    EXPECT_EQ(pages.size(), 2u);

    // An Office file: no result, the compiler's error line among the messages.
    WriteText(dir / "report.docx", "PK not really");
    try {
        tools.CompileDocument(Utf8ToString(kCompilerProgram), Utf8ToString(dir / "report.docx"),
                              u"", "OK2", false, false, false, {}, u"", u"", 0, false, u"", u"");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception &) {
    }
    bool found = false;
    for (int i = 0; i < messages.Count(); ++i)
        found = found || messages[i].find(u".docx is not supported") != String::npos;
    EXPECT_TRUE(found);
    // Unknown switches and a unit other than twips.
    EXPECT_EQ(compiler_shell("'" + kCompilerProgram + "' --source='" + pdf + "' --target='" +
                             (dir / "x.zip") + "' --unit=dynamic"),
              1);
    EXPECT_FALSE(Exists(dir / "x.zip"));
    // A PDF without pages gives no result: the results reader takes a result for its pages.
    WriteText(dir / "nopages.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                   "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                                   "trailer << /Root 1 0 R >>\n%%EOF\n");
    EXPECT_EQ(compiler_shell("'" + kCompilerProgram + "' --source='" + (dir / "nopages.pdf") +
                             "' --target='" + (dir / "x.zip") + "' --unit=twips"),
              1);
    EXPECT_FALSE(Exists(dir / "x.zip"));
}

} // namespace
