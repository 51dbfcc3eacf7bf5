// Log lines, the level filter, the log call and reading lines back.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "config/nvConsoleTools_clock.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Checks the text layout of a log line, the level filter, the counters and in-memory list behind
// the log call, and the way back from a line to a record. Layout and parsing are static calls on
// timestamps built from the fixed calendar fields given here, while the tests on ToolsFixture log
// through a real object. Writing and parsing share one format, since ParseRoundTrip and
// ParseLogFileFiltersByRank feed created lines back to the parsers. A change of column width,
// padding or escaping therefore has to be made on both sides.
TDateTime at(int y, int m, int d, int h, int n, int s, int z) {
    logclock::Civil c;
    c.Year = y;
    c.Month = m;
    c.Day = d;
    c.Hour = h;
    c.Minute = n;
    c.Second = s;
    c.MSec = z;
    return logclock::Encode(c);
}

// Compares in UTF-8, so that the expected texts can be plain literals and a failure prints
// readable characters.
std::string u8(const String &s) {
    return StringToUtf8(s);
}

// A console tools object that writes into a temporary folder and not to the console.
struct ToolsFixture : ::testing::Test {
    // Declared before tools: members are destroyed in reverse order, so the object that writes
    // into the folder goes before the folder's own object.
    nvtest::TempDir dir;
    std::unique_ptr<TnvConsoleTools> tools = std::make_unique<TnvConsoleTools>();
    ToolsFixture() {
        tools->AsService = true;
        tools->LogFile = U(dir / "log/test");
    }
};

} // namespace

TEST(LogLine, Layout) {
    const TDateTime ts = at(2026, 3, 7, 9, 5, 4, 12);
    // The address is padded with blanks to 15 characters and followed by one more; the type is
    // padded with dots, or cut, to 10, so "registration" becomes "registrati". In the message a CR
    // LF pair or a lone LF turns into one blank, while a lone CR is escaped as \x0D. Hence two CR
    // LF pairs leave two blanks after the one that follows the colon.
    struct Case {
        String typ, msg, address;
        bool shorten;
        std::string want;
    } cases[] = {
        {u"info", u"hello", u"localhost", false,
         "07.03.26 09:05:04-012 localhost       info......: hello"},
        {u"registration", u"x", u"", false, "07.03.26 09:05:04-012                 registrati: x"},
        {u"error", u"a\r\nb\nc\rd", u"10.0.0.1", false,
         "07.03.26 09:05:04-012 10.0.0.1        error.....: a b c\\x0Dd"},
        // A file name another user chose, with what would move a terminal's cursor or make it
        // run a command: escaped, the tab kept.
        {u"info", u"0000\x1B]0;OWNED\x07\x1B[2J\u009B\x7F\t.pdf: not captured", u"", false,
         "07.03.26 09:05:04-012                 info......: "
         "0000\\x1B]0;OWNED\\x07\\x1B[2J\\u009B\\x7F\t.pdf: not captured"},
        {u"info", u"m", u"fe80:0000:0000:0000:0202:b3ff:fe1e:8329", true,
         "07.03.26 09:05:04-012 fe80:0000:00... info......: m"},
        {u"info", u"m", u"fe80:0000:0000:0000:0202:b3ff:fe1e:8329", false,
         "07.03.26 09:05:04-012 fe80:0000:0000:0000:0202:b3ff:fe1e:8329 info......: m"},
        {u"note", u"\r\n\r\n", u"exactly15chars.", false,
         "07.03.26 09:05:04-012 exactly15chars. note......:   "},
    };
    // Streaming the wanted line names the failing row. The shortened address keeps 12 characters
    // and adds three dots, 15 in all, against 39 for the whole one, which gives the difference of
    // 24 tested below.
    for (const auto &c : cases)
        EXPECT_EQ(u8(TnvConsoleTools::CreateLogTextW(c.typ, c.msg, ts, c.address, c.shorten)),
                  c.want)
            << c.want;
    // The unshortened IPv6 line is 24 characters longer than the shortened one.
    EXPECT_EQ(TnvConsoleTools::CreateLogTextW(u"info", u"m", ts, cases[4].address, false).size(),
              TnvConsoleTools::CreateLogTextW(u"info", u"m", ts, cases[4].address, true).size() +
                  24);
    // Day zero of TDateTime is 30 December 1899, so an unset time prints as a normal date with
    // year 99 and is no error. The type comes as an enum value here and not as a word.
    EXPECT_EQ(u8(TnvConsoleTools::CreateLogTextW(nvLog_Warning, u"w", 0, u"h")),
              "30.12.99 00:00:00-000 h               warning...: w");
    // Milliseconds round, and 23:59:59.9996 belongs to the next day.
    EXPECT_EQ(u8(TnvConsoleTools::CreateLogTextW(
                     u"info", u"", at(2026, 12, 31, 23, 59, 59, 999) + 0.4 / 86400000.0, u"h"))
                  .substr(0, 21),
              "31.12.26 23:59:59-999");
}

TEST(LogLine, EightBitFormUsesUtf8ForTextAndCodePageForAddress) {
    const TDateTime ts = at(2026, 3, 7, 9, 5, 4, 12);
    const AnsiString line =
        TnvConsoleTools::CreateLogText(u"info", u"\u00E4\u20AC", ts, u"h\u00F6st", false);
    // One line holds two encodings: U+00F6 in the address is the single byte F6, while U+00E4 in
    // the message becomes C3 A4. A reader has to decode the two columns separately, as
    // ParseRoundTrip checks.
    EXPECT_EQ(line, std::string("07.03.26 09:05:04-012 h\xF6st            info......: "
                                "\xC3\xA4\xE2\x82\xAC"));
    // Control characters escaped here too, the other characters of U+0080..U+00FF kept.
    EXPECT_EQ(TnvConsoleTools::CreateLogText(u"info", u"a\x1B[2J\u0085\u00E4b", ts, u"h", false),
              std::string("07.03.26 09:05:04-012 h               info......: "
                          "a\\x1B[2J\\u0085\xC3\xA4"
                          "b"));
}

TEST(LogLine, TypeWordsAndLevelFilter) {
    EXPECT_EQ(u8(TnvConsoleTools::GetLogTypeText(nvLog_Export)), "export");
    // A number outside the enum gives a word too, so a line can still be built from it.
    EXPECT_EQ(u8(TnvConsoleTools::GetLogTypeText(static_cast<TnvLogInfoType>(99))), "unknown");
    // Blanks around the word and its case are ignored.
    EXPECT_EQ(TnvConsoleTools::GetLogTypeFromText(u"  WARNING "), nvLog_Warning);
    EXPECT_EQ(TnvConsoleTools::GetLogTypeFromText(u"status"), nvLog_Unknown);
    // The word "userlog" doesn't map to nvLog_User. As an unknown type it needs level 4, where
    // nvLog_User passes from level 3; FilteredEntriesAreCountedButNotKept relies on this.
    EXPECT_EQ(TnvConsoleTools::GetLogTypeFromText(u"userlog"), nvLog_Unknown);

    // Lowest level at which each type passes (6 = never below 5 ... i.e. only above 4).
    struct Case {
        TnvLogInfoType type;
        int minLevel;
    } cases[] = {{nvLog_Error, 1},   {nvLog_Critical, 1}, {nvLog_Warning, 2}, {nvLog_Note, 2},
                 {nvLog_Info, 3},    {nvLog_Success, 3},  {nvLog_Export, 3},  {nvLog_User, 3},
                 {nvLog_Debug, 4},   {nvLog_Blob, 4},     {nvLog_Meta, 4},    {nvLog_Subject, 4},
                 {nvLog_Unknown, 4}, {nvLog_Trace, 5}};
    for (const auto &c : cases) {
        // The range goes past both ends on purpose. At 0 and below nothing passes, not even an
        // error; a warning with minLevel 2 is refused at -1, 0 and 1 and passes from 2 to 6.
        for (int level = -1; level <= 6; ++level)
            EXPECT_EQ(TnvConsoleTools::LogLevelAllows(level, c.type),
                      level > 0 && level >= c.minLevel)
                << "type " << c.type << " level " << level;
    }
}

TEST_F(ToolsFixture, AccessViolationBecomesCritical) {
    // An error whose message speaks of an access violation is raised to critical: the returned
    // line carries the new type, and the error counter stays at 0.
    const String line = tools->Log(u"Error", u"Access violation at address 0", u"localhost");
    EXPECT_NE(u8(line).find(" critical..: Access violation"), std::string::npos);
    EXPECT_EQ(tools->SysCriticals(), 1u);
    EXPECT_EQ(tools->SysErrors(), 0u);
    EXPECT_EQ(tools->GetIntErrorLog().size(), 1u);
    // The German wording is recognised as well. Criticals now stand at 2, and the plain failure
    // that follows is the one entry counted as an error.
    tools->Log(u"error", u"Zugriffsverletzung bei Adresse", u"h");
    tools->Log(u"error", u"plain failure", u"h");
    EXPECT_EQ(tools->SysCriticalsToday(), 2u);
    EXPECT_EQ(tools->SysErrorsToday(), 1u);
}

TEST_F(ToolsFixture, FilteredEntriesAreCountedButNotKept) {
    // Level 1 lets errors and criticals through. The warning gives back an empty line and stays
    // out of the in-memory log, yet both its own counter and LogCount go up, because counting
    // doesn't depend on the filter.
    tools->LogLevel = 1;
    EXPECT_TRUE(tools->Log(u"warning", u"w", u"h").empty());
    EXPECT_EQ(tools->SysWarnings(), 1u);
    EXPECT_EQ(tools->LogCount.load(), 1u);
    EXPECT_TRUE(tools->GetIntLog().empty());

    tools->LogLevel = 3;
    EXPECT_TRUE(tools->Log(u"userlog", u"u", u"h").empty());
    tools->LogLevel = 4;
    const String line = tools->Log(u"userlog", u"u", u"h");
    EXPECT_NE(u8(line).find(" userlog...: u"), std::string::npos);
    // Column 38 is where the type starts: 21 characters of time, a blank, 15 of address and a
    // blank. An unknown word is kept, in lower case and cut to ten characters.
    EXPECT_EQ(u8(tools->Log(u"AVeryLongTypeWord", u"x", u"h")).substr(38), "averylongt: x");
    // All four calls count, including the two that returned an empty line.
    EXPECT_EQ(tools->LogCount.load(), 4u);
}

TEST_F(ToolsFixture, InMemoryLogKeepsTheLastLines) {
    for (int i = 1; i <= 501; ++i)
        tools->Log(nvLog_Info, Utf8ToString("line " + std::to_string(i)), u"h");
    auto lines = tools->GetIntLog();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_NE(u8(lines.front()).find(": line 2"), std::string::npos);
    EXPECT_NE(u8(lines.back()).find(": line 501"), std::string::npos);
    // Lowering the capacity deletes one line per entry.
    tools->MaxIntLog = 10;
    // With 500 lines held and a limit of 10, one line is added and one removed, so the size stays
    // at 500 and doesn't drop to 10 at once.
    tools->Log(nvLog_Info, u"more", u"h");
    EXPECT_EQ(tools->GetIntLog().size(), 500u);
    EXPECT_TRUE(tools->ClearIntLog());
    EXPECT_TRUE(tools->GetIntLog().empty());
}

TEST_F(ToolsFixture, UpTimeStartsAtOne) {
    EXPECT_EQ(tools->GetServiceUpTime(), 1u);
    EXPECT_FALSE(tools->CheckErrWarnReset());
    // A counter reading after the date changed shows the new day.
    tools->Log(nvLog_Error, u"e", u"h");
    // Setting the stored date back by a day stands for midnight. Reading the daily counter is
    // enough to notice it, without another log call, and the total since the start is kept.
    tools->CheckDate = tools->CheckDate.load() - 1;
    EXPECT_EQ(tools->SysErrorsToday(), 0u);
    EXPECT_EQ(tools->SysErrors(), 1u);
}

TEST(LogLine, ParseRoundTrip) {
    const TDateTime ts = at(2026, 3, 7, 23, 5, 4, 987);
    const String line =
        TnvConsoleTools::CreateLogTextW(u"warning", u"disk  almost full   ", ts, u"srv1");
    const TnvLogRecord rec = TnvConsoleTools::ParseLogLineW(line);
    EXPECT_DOUBLE_EQ(rec.TimeStamp, ts);
    EXPECT_EQ(u8(rec.Address), "srv1");
    EXPECT_EQ(rec.LogInfoType, nvLog_Warning);
    EXPECT_EQ(u8(rec.LogType), "warning");
    // The two blanks inside the message survive, the three at its end don't.
    EXPECT_EQ(u8(rec.Text), "disk  almost full");

    const TnvLogRecord eight = TnvConsoleTools::ParseLogLine(
        TnvConsoleTools::CreateLogText(u"info", u"gr\u00FC\u00DF \u20AC", ts, u"h\u00F6st"));
    EXPECT_EQ(eight.Text, String(u"gr\u00FC\u00DF \u20AC"));
    EXPECT_EQ(eight.Address, String(u"h\u00F6st"));

    // The parser takes more than the writer produces: a four-digit year, and an address in angle
    // brackets without padding. The colon after the type ends the header, so the later one in
    // "broken: yes" belongs to the message.
    const TnvLogRecord br =
        TnvConsoleTools::ParseLogLineW(u"07.03.2026 09:05:04-012 <srv2> error.....: broken: yes");
    EXPECT_DOUBLE_EQ(br.TimeStamp, at(2026, 3, 7, 9, 5, 4, 12));
    EXPECT_EQ(u8(br.Address), "srv2");
    EXPECT_EQ(br.LogInfoType, nvLog_Error);
    EXPECT_EQ(u8(br.Text), "broken: yes");

    // A line that can't be read throws and gives no half-filled record, so a caller that meets
    // foreign lines has to catch EConvertError.
    EXPECT_THROW(TnvConsoleTools::ParseLogLineW(u"07.03.26 xx:05:04-012 h info......: m"),
                 EConvertError);
    EXPECT_THROW(TnvConsoleTools::ParseLogLineW(u""), EConvertError);
}

TEST(LogLine, ParseLogFileFiltersByRank) {
    nvtest::TempDir dir;
    const TDateTime ts = at(2026, 3, 7, 9, 5, 4, 12);
    std::string content;
    for (auto [t, m] : {std::pair{u"info", u"i1"},
                        {u"error", u"e1"},
                        {u"warning", u"w1"},
                        {u"debug", u"d1"},
                        {u"critical", u"c1"},
                        {u"success", u"s1"}})
        content += TnvConsoleTools::CreateLogText(t, m, ts, u"h") + "\r\n";
    // The temporary stream is closed at the end of this statement, so the whole content is on disk
    // before it is parsed.
    std::ofstream(dir / "a.txt", std::ios::binary) << content;

    std::vector<String> list{u"kept"};
    EXPECT_TRUE(TnvConsoleTools::ParseLogFile(U(dir / "a.txt"), list, 0, 2));
    // Only the message texts are appended, in file order, and what the list held before is kept.
    EXPECT_EQ(list, (std::vector<String>{u"kept", u"e1", u"w1", u"c1"}));
    list.clear();
    EXPECT_TRUE(TnvConsoleTools::ParseLogFile(U(dir / "a.txt"), list, 2, 4));
    // Both bounds are inclusive, as the error line is found by 0 to 2 and by 2 to 4. These ranks
    // aren't the levels of LogLevelAllows: a success line passes there from level 3, but is
    // missing here.
    EXPECT_EQ(list, (std::vector<String>{u"i1", u"e1"}));
    EXPECT_FALSE(TnvConsoleTools::ParseLogFile(U(dir / "missing.txt"), list, 0, 5));
    EXPECT_EQ(list.size(), 2u);
}
