// The start check of nvautomationbatch in the test process: the typed values it gives the run
// (the command line first, the ini file's section "Parameters" after it), the ini files it
// accepts and refuses, and the end of the script loop by an exception.
#include "app/nvAutomationBatch.h"
#include "config/nvConsoleTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvText.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace nv {
namespace {

using platform::test::TempDir;

std::string u8(const String &s) {
    return StringToUtf8(s);
}

AutomationBatchSwitches check(const std::vector<String> &Args, const String &DefaultIni = {}) {
    std::vector<String> all{u"nvautomationbatch"};
    all.insert(all.end(), Args.begin(), Args.end());
    const AutomationBatchSwitches first = CheckAutomationBatchSwitches(all, DefaultIni);
    // The check is a function of the arguments and the file.
    EXPECT_TRUE(first == CheckAutomationBatchSwitches(all, DefaultIni)) << u8(first.Problem);
    return first;
}

String cf(const std::string &Path) {
    return u"--ConfigFile=" + Utf8ToString(Path);
}

// What the run takes: each switch from the command line, else from the ini file, else its
// default; Script0 defaults to Script, and the first number without a value ends the entries.
TEST(AutomationBatchSwitches, TheRunGetsTypedValuesFromTheLineAndTheIniFile) {
    TempDir dir;
    const std::string ini = dir.file("run.ini");
    struct Case {
        std::vector<String> args;
        std::string ini; // written unless empty
        AutomationBatchSwitches want;
    };
    AutomationBatchSwitches defaults;
    const auto with = [&](auto change) {
        AutomationBatchSwitches w = defaults;
        change(w);
        return w;
    };
    const std::vector<Case> cases = {
        {{}, "", defaults},
        {{u"/?"}, "", defaults},
        {{u"--start=TRUE", u"--Wait=false", u"--ShowParams=True", u"--CreateLog=FALSE",
          u"--LogLevel=2", u"--LogFile=/tmp/x/batch", u"--Mutex=m--x", u"--SubRoutine=a=b"},
         "",
         with([](auto &w) {
             w.Start = w.ShowParams = true;
             w.CreateLog = false;
             w.LogLevel = 2;
             w.LogFile = u"/tmp/x/batch";
             w.Mutex = u"m--x";
             w.SubRoutine = u"a=b";
         })},
        {{u"--Script=a", u"--Script2=c"}, "", with([](auto &w) { w.Scripts = {u"a"}; })},
        {{u"--Script=a", u"--SCRIPT0=b", u"--Script1=c", u"--Script3=d"}, "", with([](auto &w) {
             w.Scripts = {u"b", u"c"};
         })},
        // The ini file fills in what the line lacks; Booleans are numbers there.
        {{cf(ini), u"--LogLevel=1", u"--Script0=a"},
         "; switches\r\n[Other]\r\nStart=0\r\n[PARAMETERS]\r\n start = -7 \r\nLogLevel=3\r\n"
         "CreateLog=0\r\nscript1=b\r\nScript2=\r\nScript3=d\r\nMutex=\r\nWait=0\r\n",
         with([&](auto &w) {
             w.Start = true;
             w.CreateLog = false;
             w.LogLevel = 1;
             w.Scripts = {u"a", u"b"};
             w.IniFile = Utf8ToString(ini);
         })},
        {{cf(ini)}, "[Parameters]\rStart=1\rScript=x.nva\rShowParams=0\r", with([&](auto &w) {
             w.Start = true;
             w.Scripts = {u"x.nva"};
             w.IniFile = Utf8ToString(ini);
         })},
    };
    for (const Case &c : cases) {
        if (!c.ini.empty()) {
            EXPECT_TRUE(platform::write_file_atomic(ini, c.ini).done());
        }
        const AutomationBatchSwitches got = check(c.args);
        const std::string what = c.args.empty() ? std::string("(none)") : u8(c.args.back());
        EXPECT_EQ(u8(got.Problem), "") << what;
        EXPECT_EQ(got.Start, c.want.Start) << what;
        EXPECT_EQ(got.Wait, c.want.Wait) << what;
        EXPECT_EQ(got.ShowParams, c.want.ShowParams) << what;
        EXPECT_EQ(got.CreateLog, c.want.CreateLog) << what;
        EXPECT_EQ(got.LogLevel, c.want.LogLevel) << what;
        EXPECT_EQ(got.LogFile, c.want.LogFile) << what;
        EXPECT_EQ(got.Mutex, c.want.Mutex) << what;
        EXPECT_EQ(got.SubRoutine, c.want.SubRoutine) << what;
        EXPECT_EQ(got.IniFile, c.want.IniFile) << what;
        EXPECT_EQ(got.Scripts, c.want.Scripts) << what;
    }
}

// The default ini file is read like a named one when it exists and --ConfigFile is not given;
// missing, it is no problem; the fallback of the scripts still names it.
TEST(AutomationBatchSwitches, DefaultIniFileIsReadWhenItExists) {
    TempDir dir;
    const String def = Utf8ToString(dir.file("nvautomationbatch.ini"));
    AutomationBatchSwitches got = check({u"--Start=true"}, def);
    EXPECT_EQ(u8(got.Problem), "");
    EXPECT_EQ(got.IniFile, def);
    EXPECT_TRUE(platform::write_file_atomic(u8(def), "[Parameters]\nScript0=a\nWait=1\n").done());
    got = check({u"--Start=true"}, def);
    EXPECT_EQ(got.Scripts, std::vector<String>{u"a"});
    EXPECT_TRUE(got.Wait);
    EXPECT_TRUE(platform::write_file_atomic(u8(def), "[Parameters]\nWait=true\n").done());
    EXPECT_EQ(u8(check({}, def).Problem),
              "Wait=true in section [Parameters] of " + u8(def) + ": Wait takes 0 or 1");
    // A named file replaces it.
    const std::string named = dir.file("named.ini");
    EXPECT_TRUE(platform::write_file_atomic(named, "[Parameters]\nWait=0\n").done());
    got = check({cf(named)}, def);
    EXPECT_EQ(u8(got.Problem), "");
    EXPECT_FALSE(got.Wait);
    EXPECT_EQ(got.IniFile, Utf8ToString(named));
}

// The ini probes of an outside run: the legitimate files stay accepted with the values they
// hold; the others are refused with one line that says why.
TEST(AutomationBatchSwitches, IniProbesAreAcceptedOrRefusedWithTheirReason) {
    TempDir dir;
    const std::string head = "[Parameters]\r\nLogLevel=2\r\nCreateLog=1\r\n";
    std::string exact = head + ";" + std::string((1u << 20) - head.size() - 3, 'x') + "\r\n";
    const String longPath = u"/opt/" + String(50000, u'\u00e9') + u".nvs";
    struct Accepted {
        std::string name, bytes;
        int32_t logLevel;
        std::vector<String> scripts;
        std::optional<String> mutex;
    };
    const std::vector<Accepted> accepted = {
        {"exact_1MiB.ini", exact, 2, {}, {}},
        {"crlf_bom.ini",
         "\xef\xbb\xbf[Parameters]\r\nLogLevel=3\r\nScript=/opt/s\xc3\xa9\xe2\x82\xac.nvs\r\n",
         3,
         {u"/opt/s\u00e9\u20ac.nvs"},
         {}},
        {"utf16.ini",
         platform::encode_text_file(u"[Parameters]\r\nLogLevel=1\r\nMutex=Stra\u00dfe\r\n",
                                    platform::TextEncoding::Utf16LE),
         1,
         {},
         u"Stra\u00dfe"},
        {"ansi.ini", "[Parameters]\r\nMutex=M\xfcller\r\n", 4, {}, u"M\u00fcller"},
        {"long.ini",
         "[Other]\nfoo=bar\n[Parameters]\nScript=" + u8(longPath) +
             "\nSubRoutine=" + std::string(100000, 'x') + "\n; end\n",
         4,
         {longPath},
         {}},
        {"cr_only.ini", "[Parameters]\rLogLevel=2\rCreateLog=1\r", 2, {}, {}},
        {"empty.ini", "", 4, {}, {}},
        {"blank.ini", "\r\n\r\n   \r\n", 4, {}, {}},
        {"other_only.ini", "[Database]\nServer=x\n", 4, {}, {}},
        {"spaces.ini", "[Parameters]\n  LogLevel = 2  \nScript = a=b.nvs\n", 2, {u"a=b.nvs"}, {}},
        {"hdr_comment.ini", "[Parameters] ; the switches\nLogLevel=1\n", 1, {}, {}},
        // One pair of enclosing quotes is dropped, as the profile functions do.
        {"quoted.ini",
         "[Parameters]\r\nScript0=\"a.nva\"\r\nLogLevel='2'\r\nMutex=\"\"m\"\"\r\n",
         2,
         {u"a.nva"},
         u"\"m\""},
        {"one_quote.ini", "[Parameters]\nMutex=\"\nScript=\"a'\n", 4, {u"\"a'"}, u"\""},
        {"empty_quotes.ini", "[Parameters]\nMutex=\"\"\nScript=''\n", 4, {}, {}},
    };
    for (const Accepted &a : accepted) {
        const std::string path = dir.file(a.name);
        EXPECT_TRUE(platform::write_file_atomic(path, a.bytes).done());
        const AutomationBatchSwitches got = check({cf(path)});
        EXPECT_EQ(u8(got.Problem), "") << a.name;
        EXPECT_EQ(got.LogLevel, a.logLevel) << a.name;
        EXPECT_EQ(got.Scripts, a.scripts) << a.name;
        EXPECT_EQ(got.Mutex, a.mutex) << a.name;
    }

    const std::string folder = dir.file("folder");
    ::mkdir(folder.c_str(), 0700);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Refused {
        std::string name, bytes; // bytes written unless the name is a path of its own
        std::string line;        // after "--ConfigFile=<path>: " where it begins with ':'
    };
    const std::vector<Refused> refused = {
        {"over_1MiB.ini", exact + "\n",
         ": the ini file has 1048577 bytes; an ini file of switches has at most 1 MiB"},
        {"dupkey.ini", "[Parameters]\nLogLevel=1\nLogLevel=9\n",
         "key LogLevel is given twice in section [Parameters] of {} (lines 2 and 3); give each "
         "key once"},
        {"foreign.ini", "[Parameters]\nLogLevel=1\nhello\n",
         ": no ini file: line 3 is neither a [section], a key=value line nor a comment"},
        {"nul.ini", std::string("[Parameters]\nLogLevel=1\0\n", 25),
         ": no ini file: line 2 holds a NUL character"},
        {"bracket.ini", "[Parameters\nLogLevel=1\n",
         ": no ini file: line 1 is neither a [section], a key=value line nor a comment"},
        {"cr_bad.ini", "[Parameters]\rLogLevel=2\rCreateLog=yes\r",
         "CreateLog=yes in section [Parameters] of {}: CreateLog takes 0 or 1"},
        {"quoted_bad.ini", "[Parameters]\nWait=\"yes\"\n",
         "Wait=\"yes\" in section [Parameters] of {}: Wait takes 0 or 1"},
        // Text after a header's ']' that is no comment would be dropped unseen.
        {"header_text.ini", "[Parameters]LogLevel=9\r\nCreateLog=1\r\n",
         "text LogLevel=9 after the header of section [Parameters] in {} (line 1) would be "
         "dropped; put it on a line of its own, or after ';' as a comment"},
        {"header_long_text.ini", "[Parameters]\nLogLevel=1\n[Other] " + std::string(100, 'x'),
         "text " + std::string(60, 'x') +
             "... after the header of section [Other] in {} (line 3) would be dropped; put it on "
             "a line of its own, or after ';' as a comment"},
        {folder, "", ": names a folder, not an ini file"},
        {fifo, "", ": names a FIFO, not an ini file"},
        {"/proc/self/mem", "", ": the ini file cannot be read (Input/output error)"},
    };
    for (const Refused &r : refused) {
        const std::string path = r.name.front() == '/' ? r.name : dir.file(r.name);
        if (r.name.front() != '/') {
            EXPECT_TRUE(platform::write_file_atomic(path, r.bytes).done());
        }
        std::string line = r.line;
        if (line.front() == ':')
            line = "--ConfigFile=" + path + line;
        if (const auto at = line.find("{}"); at != std::string::npos)
            line.replace(at, 2, path);
        EXPECT_EQ(u8(check({cf(path)}).Problem), line) << r.name;
    }
}

// The ini files of the outside run that took minutes to check: [Parameters] after 131,000
// sections, or after 262,000 comment lines, followed by the same key again and again. Read once,
// the repeated key is found with its lines.
TEST(AutomationBatchSwitches, RepeatedKeysAfterManySectionsOrCommentsAreRefused) {
    TempDir dir;
    const size_t bound = size_t{1} << 20;
    std::string sections;
    for (size_t i = 0; i < bound / 8; ++i)
        sections += "[a]\n";
    sections += "[Parameters]\n";
    std::string comments = "[Parameters]\n";
    for (size_t i = 0; i < bound / 4; ++i)
        comments += ";\n";
    struct Case {
        std::string name, text;
        size_t first;
    };
    for (const Case &c : {Case{"quad_sections.ini", sections, bound / 8 + 2},
                          Case{"quad_comments.ini", comments, bound / 4 + 2}}) {
        std::string text = c.text;
        while (text.size() + 7 <= bound)
            text += "Wait=1\n";
        const std::string path = dir.file(c.name);
        EXPECT_TRUE(platform::write_file_atomic(path, text).done());
        EXPECT_EQ(u8(check({cf(path)}).Problem),
                  "key Wait is given twice in section [Parameters] of " + path + " (lines " +
                      std::to_string(c.first) + " and " + std::to_string(c.first + 1) +
                      "); give each key once");
    }
}

// An entry that raises ends the script loop: the remaining entries are skipped, the end is
// logged as critical with the exception's text, and the exit code is 1.
TEST(AutomationBatchLoop, AnExceptionThatEndsTheScriptLoopFailsTheRun) {
    struct Raising : TnvAutomationBatch {
        using TnvAutomationBatch::TnvAutomationBatch;
        std::vector<String> ran;
        bool RunScriptEntry(const String &Entry, const String &) override {
            ran.push_back(Entry);
            if (Entry == u"system")
                throw Exception(u"the system's failure");
            if (Entry == u"std")
                throw std::runtime_error("a library's failure");
            if (Entry == u"other")
                throw 42;
            return true;
        }
    };
    TempDir dir;
    TnvConsoleTools ct(false);
    ct.AsService = true;
    ct.LogToFile = false;
    ct.LogFile = Utf8ToString(dir.file("log"));
    const struct {
        String entry, text;
    } cases[] = {
        {u"system", u"processing exception (the system's failure)"},
        {u"std", u"processing exception (a library's failure)"},
        {u"other", u"processing exception (unknown exception)"},
    };
    for (const auto &c : cases) {
        ct.ClearIntLog();
        Raising batch(ct);
        batch.RunScriptEntries({u"ok", c.entry, u"after"}, {});
        EXPECT_EQ(batch.ExitCode, 1) << u8(c.entry);
        EXPECT_EQ(batch.ran, (std::vector<String>{u"ok", c.entry})) << u8(c.entry);
        const std::vector<String> log = ct.GetIntLog();
        ASSERT_EQ(log.size(), 1u) << u8(c.entry);
        EXPECT_NE(u8(log[0]).find("critical..: " + u8(c.text)), std::string::npos) << u8(log[0]);
    }
    Raising fine(ct);
    fine.RunScriptEntries({u"ok", u"after"}, {});
    EXPECT_EQ(fine.ExitCode, 0);
}

} // namespace
} // namespace nv
