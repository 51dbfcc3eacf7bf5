// The document compiler call against a stand-in compiler: switch items, files, failures, log
// lines, developer mode, the time limit; the source preparation.
#include "extraction/nvPluvexTools.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace nv;
using namespace nv::compile_test;

namespace {

const std::string kCompileFake = NV_FAKE_DOC_COMPILER;

std::string compile_error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const Exception &e) {
        return StringToUtf8(e.Message());
    }
    return "(no error)";
}

std::string compile_local_date(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// A tools object working in a scratch folder, with collected messages.
struct CompileFixture {
    CompileTempDir dir;
    TnvPluvexTools tools;
    TnvConsoleTools console;
    TStringList messages;
    CompileFixture() {
        tools.TempPath = dir.Folder() + u"tmp/";
        tools.ConsoleTools = &console;
        tools.Messages = &messages;
    }
    // A source whose first line tells the fake what to do.
    String Source(const std::string &mode, const std::string &name = "doc.txt") {
        WriteText(dir / name, mode + "\n");
        return Utf8ToString(dir / name);
    }
    String First(const String &source, const AnsiString &id, const TnvBarcodeOptions &bc = {},
                 const std::string &cmd = kCompileFake) {
        return tools.CompileDocument(Utf8ToString(cmd), source, u"org.pdf", id, true, false, false,
                                     bc, u"TESS", u"DE+EN", 0, false, u"secret", u"https://x");
    }
    String Second(const String &source, const AnsiString &id, bool adv, bool pdfAsImages,
                  const TnvBarcodeOptions &bc = {}, bool pdfAsImagesAuto = false) {
        return tools.CompileDocument(Utf8ToString(kCompileFake), source, id, true, adv, false,
                                     false, true, false, bc, pdfAsImages, 100, u"PDFIUM", u"TESS",
                                     u"deu", 0.5, 0.5, 0, false, u"a=b", pdfAsImagesAuto);
    }
    std::vector<std::string> Argv(const String &source) {
        return ReadLines(StringToUtf8(source) + ".argv");
    }
    bool HasMessage(const std::string &text) const {
        for (int i = 0; i < messages.Count(); ++i)
            if (StringToUtf8(messages[i]).find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST(PluvexCompileCall, SwitchItemsOfBothOverloadsInOrder) {
    CompileFixture f;
    const String src = f.Source("ok");
    const std::string tmp = StringToUtf8(f.tools.TempPath);
    EXPECT_EQ(StringToUtf8(f.First(src, "ABC")), tmp + "nvPluvex-ABC~~~.zip");
    EXPECT_EQ(f.Argv(src), (std::vector<std::string>{
                               "--source=" + StringToUtf8(src), "--orgsource=org.pdf",
                               "--target=" + tmp + "nvPluvex-ABC~~~.zip", "--unit=twips",
                               "--objprocessing=ADVANCED", "--readbarcodes=False",
                               "--barcodesonly=False", "--recoengine=TESS", "--languages=DE+EN",
                               "--pagelimit=0", "--tesseractfastmode=False",
                               "--freeocrapikey=secret", "--freeocrapiendpoint=https://x",
                               "--createlog=true", "--logfile=" + tmp + "nvPluvex-ABC"}));

    // Values with quotes and blanks stay one item each: they cannot add switches.
    const String odd = f.Source("ok", "a \"b\" --x=1.txt");
    f.Second(odd, "ABC", false, false);
    const auto second = f.Argv(odd);
    ASSERT_EQ(second.size(), 15u);
    EXPECT_EQ(second[0], "--source=" + StringToUtf8(odd));
    EXPECT_EQ(second[3], "--compiletext=True");
    EXPECT_EQ(second[4], "--objprocessing=NONE");
    EXPECT_EQ(second[5], "--pdfengine=PDFIUM");
    EXPECT_EQ(second[7], "--readbarcodes=True");
    EXPECT_EQ(second[11], "--charmapping=a=b");
    EXPECT_EQ(second[12], "--pagelimit=0");

    // Barcode items only with Advanced, in the record's order.
    TnvBarcodeOptions bc;
    bc.Advanced = true;
    bc.MinLength = 4;
    bc.QRCodes = true;
    f.Second(src, "ABC", true, false, bc);
    const auto withBc = f.Argv(src);
    ASSERT_EQ(withBc.size(), 15u + 38u);
    EXPECT_EQ(withBc[15], "--BC_MinLength=4");
    EXPECT_EQ(withBc[27], "--BC_RangeEnd=0");
    EXPECT_EQ(withBc[28], "--BC_ReadMultipleBarcodes=False");
    EXPECT_EQ(withBc[48], "--BC_GS_1Databar=False");
    EXPECT_EQ(withBc.back(), "--BC_QRCodes=True");
}

TEST(PluvexCompileCall, IdsNamesAndTheDebugLine) {
    CompileFixture f;
    f.tools.ProcessOptions.Include(nvXO_DebugMessages);
    const String src = f.Source("ok");
    const std::string result = StringToUtf8(f.First(src, ""));
    const std::string name = result.substr(result.rfind('/') + 1);
    ASSERT_EQ(name.size(), std::string("nvPluvex-~~~.zip").size() + 32);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 9), 41u);
    // The key is masked in the debug line; the item passed keeps it.
    ASSERT_GE(f.messages.Count(), 1);
    EXPECT_TRUE(f.HasMessage("compiler cmd " + kCompileFake + " \"--source="));
    EXPECT_TRUE(f.HasMessage("\"--freeocrapikey=***\""));
    EXPECT_FALSE(f.HasMessage("secret"));
    // An id that is no file name part starts nothing.
    const String other = f.Source("ok", "other.txt");
    EXPECT_EQ(compile_error_of([&] { f.First(other, "../x"); }),
              "compiler exception (invalid id \"../x\")");
    EXPECT_FALSE(Exists(StringToUtf8(other) + ".argv"));
}

TEST(PluvexCompileCall, FailuresAndWhatTheRunLeaves) {
    struct Case {
        const char *mode;
        const char *cmd; // nullptr: the fake
        const char *error;
    };
    const Case cases[] = {
        {"ok", nullptr, ""},
        {"exit3", nullptr, ""},
        {"none", nullptr, "document compiler result file {R} not found!"},
        {"deletesource", nullptr, "sourcefile \"{S}\" deleted by document compiler!"},
        {"ok", "/no/such/compiler", "document compiler /no/such/compiler not found!"},
    };
    for (const Case &c : cases) {
        CompileFixture f;
        const String src = f.Source(c.mode);
        const std::string result = StringToUtf8(f.tools.TempPath) + "nvPluvex-ID~~~.zip";
        std::string expected = c.error;
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{R}", result}, {"{S}", StringToUtf8(src)}})
            if (const size_t p = expected.find(key); p != std::string::npos)
                expected.replace(p, key.size(), value);
        // A result of an earlier run with the same id must not count.
        std::filesystem::create_directories(StringToUtf8(f.tools.TempPath));
        WriteText(result, "old");
        const std::string error =
            compile_error_of([&] { f.First(src, "ID", {}, c.cmd ? c.cmd : kCompileFake); });
        if (expected.empty()) {
            EXPECT_EQ(error, "(no error)") << c.mode;
            EXPECT_EQ(ReadText(result), "fake result");
        } else {
            EXPECT_EQ(error, "compiler exception (" + expected + ")") << c.mode;
            EXPECT_EQ(StringToUtf8(f.tools.Message), expected);
        }
    }
}

TEST(PluvexCompileCall, LogLinesBecomeMessages) {
    {
        // A failure collects errors and warnings; the malformed line comes raw and does not
        // replace the failure's text.
        CompileFixture f;
        const String src = f.Source("logs,none");
        EXPECT_EQ(compile_error_of([&] { f.First(src, "L"); })
                      .find("compiler exception "
                            "(document compiler result file"),
                  0u);
        EXPECT_TRUE(f.HasMessage("fake warning"));
        EXPECT_TRUE(f.HasMessage("fake error"));
        EXPECT_TRUE(f.HasMessage("garbage without a time stamp"));
        EXPECT_FALSE(f.HasMessage("fake info"));
        EXPECT_FALSE(Exists(StringToUtf8(f.tools.TempPath) + "nvPluvex-L-" +
                            compile_local_date(std::time(nullptr)) + ".txt"));
    }
    {
        // Success with debug messages: lines up to success level as debug lines.
        CompileFixture f;
        f.tools.ProcessOptions.Include(nvXO_DebugMessages);
        const String src = f.Source("logs");
        f.Second(src, "L", false, false);
        EXPECT_TRUE(f.HasMessage("fake info"));
        EXPECT_TRUE(f.HasMessage("fake error"));
        EXPECT_FALSE(f.HasMessage("fake debug"));
    }
    {
        // A result with incomplete pages (exit code 2): its warnings and errors name the pages
        // and go into the log without debug messages; the result is used.
        CompileFixture f;
        const String src = f.Source("logs,exit2");
        EXPECT_FALSE(f.First(src, "L").empty());
        EXPECT_TRUE(f.HasMessage("fake warning"));
        EXPECT_TRUE(f.HasMessage("fake error"));
        EXPECT_FALSE(f.HasMessage("fake info"));
        // With debug messages too: its errors and warnings stay warnings, the rest debug lines.
        CompileFixture debug;
        debug.tools.ProcessOptions.Include(nvXO_DebugMessages);
        EXPECT_FALSE(debug.First(debug.Source("logs,exit2"), "L").empty());
        EXPECT_TRUE(debug.HasMessage("warning...: fake warning"));
        EXPECT_TRUE(debug.HasMessage("warning...: fake error"));
        EXPECT_TRUE(debug.HasMessage("debug.....: fake info"));
        EXPECT_FALSE(debug.HasMessage("debug.....: fake warning"));
        // A whole result without debug messages collects nothing.
        CompileFixture whole;
        whole.First(whole.Source("logs"), "L");
        EXPECT_EQ(whole.messages.Count(), 0);
    }
    {
        // Without console tools nothing is collected; the call works the same.
        CompileFixture f;
        f.tools.ConsoleTools = nullptr;
        const String src = f.Source("logs,none");
        EXPECT_NE(compile_error_of([&] { f.First(src, "L"); }), "(no error)");
        EXPECT_EQ(f.messages.Count(), 0);
    }
}

// The log is read back by the held-folder rule: a FIFO in its place is not waited on, a link
// another user planted there is not followed; each is said as one error line of the call.
TEST(PluvexCompileCall, ALogThatIsAFifoOrAPlantedLinkIsNotRead) {
    const struct {
        const char *mode;
        const char *said;
    } cases[] = {
        {"fifolog,none", "' is a FIFO, not a regular file"},
        {"linklog,none", "' is a symbolic link of nobody in a folder of root: not followed"},
    };
    for (const auto &c : cases) {
        if (::geteuid() != 0 && std::string(c.mode).rfind("linklog", 0) == 0)
            continue; // only root can give the link to another user
        SCOPED_TRACE(c.mode);
        CompileFixture f;
        const String src = f.Source(c.mode);
        EXPECT_EQ(compile_error_of([&] {
                      f.First(src, "L");
                  }).find("compiler exception (document compiler result file"),
                  0u);
        EXPECT_TRUE(f.HasMessage("compiler log not read ('" + StringToUtf8(f.tools.TempPath) +
                                 "nvPluvex-L-"))
            << StringToUtf8(f.messages.Text());
        EXPECT_TRUE(f.HasMessage(c.said)) << StringToUtf8(f.messages.Text());
        EXPECT_FALSE(f.HasMessage("outside"));
    }
}

TEST(PluvexCompileCall, DeveloperModeKeepsTheFirstOverloadsLog) {
    ScopedCommandLine commandLine({u"nvautomationbatch", u"--Debug=true"});
    CompileFixture f;
    const String src = f.Source("logs");
    const std::string log = StringToUtf8(f.tools.TempPath) + "nvPluvex-D-" +
                            compile_local_date(std::time(nullptr)) + ".txt";
    f.First(src, "D");
    EXPECT_TRUE(Exists(log));
    f.Second(src, "D", false, false);
    EXPECT_FALSE(Exists(log));
}

// Processes that still run (zombies have ended) with Arg among their arguments.
std::vector<int> compile_processes_with(const std::string &Arg) {
    std::vector<int> out;
    DIR *d = ::opendir("/proc");
    while (dirent *e = d ? ::readdir(d) : nullptr) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        // A zombie's argument list reads empty; a process that ended meanwhile gives a read
        // error (which the stream reader would throw).
        std::string cmdline;
        const int fd =
            ::open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            cmdline.append(buf, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
        size_t at = 0;
        for (size_t end; (end = cmdline.find('\0', at)) != std::string::npos; at = end + 1)
            if (cmdline.compare(at, end - at, Arg) == 0) {
                out.push_back(pid);
                break;
            }
    }
    if (d)
        ::closedir(d);
    return out;
}

TEST(PluvexCompileCall, AHungCompilerEndsWithItsGroup) {
    CompileFixture f;
    f.tools.CompilerTimeout = 1;
    f.tools.CompilerKillGraceMs = 200;
    // The fake and its child ignore SIGTERM: only the SIGKILL that follows ends them.
    // What it left of its result goes too, what another id left stays.
    const String src = f.Source("temporary,hang,stubborn");
    std::filesystem::create_directories(StringToUtf8(f.tools.TempPath));
    WriteText(StringToUtf8(f.tools.TempPath) + ".nvPluvex-OTHER~~~.zip.tmp-Ab12Cd", "other");
    EXPECT_EQ(compile_error_of([&] { f.First(src, "H"); }),
              "compiler exception (document compiler " + kCompileFake + " timed out after 1 s)");
    // The fake would hang for ever: that the call returned and nothing of it is left shows the
    // kill. The fake and its child are found by the source among their arguments, so the check
    // holds when a loaded machine started the fake too slowly to record its pid within the
    // limit. The call reaps the fake only; the child, killed with it, ends once it is scheduled.
    // How long all this took beyond the limit and the grace is the machine's load, not the
    // call's doing: no bound on it.
    const std::string arg = "--source=" + StringToUtf8(src);
    EXPECT_TRUE(nv::platform::test::WaitUntil([&] { return compile_processes_with(arg).empty(); },
                                              std::chrono::seconds(60)))
        << compile_processes_with(arg).size() << " left";
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(StringToUtf8(f.tools.TempPath)))
        if (e.path().filename().string().find(".zip.tmp-") != std::string::npos)
            left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{".nvPluvex-OTHER~~~.zip.tmp-Ab12Cd"});
}

TEST(PluvexCompileCall, ARunAcrossMidnightCollectsBothDays) {
    // The run starts on the far side of the date line and ends on the near one: the local
    // date differs by one or two days between start and end.
    const char *zone = std::getenv("TZ");
    const std::string savedZone = zone ? zone : "";
    ::setenv("TZ", "Etc/GMT+12", 1);
    ::tzset();
    CompileFixture f;
    f.tools.ProcessOptions.Include(nvXO_DebugMessages);
    const String src = f.Source("midnight");
    const std::string s = StringToUtf8(src);
    ASSERT_EQ(::mkfifo((s + ".started").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((s + ".go").c_str(), 0600), 0);
    const std::string startDate = compile_local_date(std::time(nullptr));
    std::string endDate;
    std::thread clock([&] {
        // Once the fake runs, the caller's local time moves on.
        ::close(::open((s + ".started").c_str(), O_RDONLY));
        ::setenv("TZ", "Etc/GMT-14", 1);
        ::tzset();
        endDate = compile_local_date(std::time(nullptr));
        ::close(::open((s + ".go").c_str(), O_WRONLY));
    });
    f.First(src, "M");
    clock.join();
    ::setenv("TZ", savedZone.c_str(), 1);
    ::tzset();
    ASSERT_NE(startDate, endDate);
    const std::string base = StringToUtf8(f.tools.TempPath) + "nvPluvex-M-";
    EXPECT_TRUE(f.HasMessage("line of " + startDate));
    EXPECT_TRUE(f.HasMessage("line of " + endDate));
    EXPECT_FALSE(Exists(base + startDate + ".txt"));
    EXPECT_FALSE(Exists(base + endDate + ".txt"));
}

TEST(PluvexCompileCall, PdfSourcesAndTheirTiffs) {
    CompileFixture f;
    const std::string pdf = f.dir / "doc.pdf";
    WriteText(pdf, SmallPdf());
    // The PDF itself when it is not to be taken as images.
    f.Second(Utf8ToString(pdf), "P", false, false);
    EXPECT_EQ(f.Argv(Utf8ToString(pdf))[0], "--source=" + pdf);
    // As images: a TIFF in the temporary folder, gone after the run; nothing beside the PDF.
    WriteText(f.dir / "doc.tif", "taken");
    f.Second(Utf8ToString(pdf), "P", false, true);
    const std::string tiff = StringToUtf8(f.tools.TempPath) + "doc.tif";
    EXPECT_EQ(ReadLines(tiff + ".argv").at(0), "--source=" + tiff);
    EXPECT_FALSE(Exists(tiff));
    EXPECT_EQ(ReadText(f.dir / "doc.tif"), "taken");

    // Called directly, the TIFF beside the PDF is the result; a clash takes the next name.
    const String made = f.tools.PDFtoMultiPageTIFF(Utf8ToString(pdf), 100, 0);
    EXPECT_EQ(StringToUtf8(made), f.dir / "doc-2.tif");
    int32_t xres = 0, yres = 0;
    ASSERT_TRUE(TnvImaging::GetResolution(made, xres, yres));
    EXPECT_EQ(xres, 150);
    EXPECT_EQ(f.tools.PDFtoMultiPageTIFF(u"/x/report.docx", 100, 0), u"/x/report.docx");

    // Automatic: a PDF of page images is rendered, one with text is not.
    TStringList images;
    images.Add(made);
    const std::string scanPdf = f.dir / "scan.pdf";
    ASSERT_TRUE(TnvImaging::CreatePDF(images, Utf8ToString(scanPdf), u"", u"", u"", u"", u"", false,
                                      false, 90, 0));
    f.Second(Utf8ToString(scanPdf), "P", false, false, {}, true);
    EXPECT_EQ(f.Argv(Utf8ToString(scanPdf)).size(), 0u);
    const std::string scanTiff = StringToUtf8(f.tools.TempPath) + "scan.tif";
    EXPECT_EQ(ReadLines(scanTiff + ".argv").at(0), "--source=" + scanTiff);
    f.Second(Utf8ToString(pdf), "P", false, false, {}, true);
    EXPECT_EQ(f.Argv(Utf8ToString(pdf))[0], "--source=" + pdf);

    TStringList out;
    out.Add(u"stale");
    EXPECT_TRUE(f.tools.PDFtoTIFF(made, 300, out, 0));
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0], made);

    // Image optimisation: a PDF stays as it is; a TIFF is rewritten in place.
    EXPECT_TRUE(f.tools.ExecuteImageOptimization(Utf8ToString(pdf), false));
    EXPECT_EQ(ReadText(pdf), SmallPdf());
    const std::string before = ReadText(StringToUtf8(made));
    EXPECT_TRUE(f.tools.ExecuteImageOptimization(made, false));
    EXPECT_TRUE(Exists(StringToUtf8(made)));
    for (const std::string &name : f.dir.Names())
        EXPECT_EQ(name.find("~~~"), std::string::npos) << name;
    EXPECT_NE(ReadText(StringToUtf8(made)), before);
}

} // namespace
