// Developer log: immediate and in-memory lines, saving and dump file names.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "config/nvDevLog.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <regex>

using namespace nv;

namespace {

// Each test drives a real log object against a fresh temporary folder and then compares the text
// held in memory with the files found on disk. The member order matters: dir is built first
// because the command line's --DebugPath is formed from it.
struct DevLogTest : ::testing::Test {
    nvtest::TempDir dir;
    ScopedCommandLine commandLine{{u"prog", U("--DebugPath=" + dir / "debug")}};
    DevLogTest() { ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1); }
    ~DevLogTest() override { ::unsetenv("NORVIK_REGISTRY"); }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        // This iterator throws when the debug folder is missing, so a test fails instead of seeing
        // an empty list.
        for (const auto &e : std::filesystem::directory_iterator(dir / "debug"))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets the tests index names, with nv_config_tests
        // before trace-.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(DevLogTest, NothingOutsideDeveloperMode) {
    TnvDevLog log;
    EXPECT_FALSE(log.DevMode);
    EXPECT_EQ(StringToUtf8(log.TargetPath), dir / "debug/");
    log.InstantLog = false;
    log.Add(Variant(u"x"));
    EXPECT_TRUE(log.Text().empty());
    EXPECT_TRUE(log.Save(true));
    EXPECT_TRUE(files().empty());
}

TEST_F(DevLogTest, InMemoryLinesKeepTheLastMaxLog) {
    TnvDevLog log;
    log.DevMode = true;
    log.InstantLog = false;
    // With room for two lines, adding the third drops "one".
    log.MaxLog = 2;
    log.Add(Variant(u"one"));
    log.Add(Variant(int32_t(2)));
    log.Add(Variant(u"three"));
    const std::string text = StringToUtf8(log.Text());
    // regex_match must cover the whole text, so {2} means exactly two lines.
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"((\[\d\d:\d\d:\d\d-\d{3}\] \[ *\d+ms\] \w+\n){2})")))
        << text;
    EXPECT_EQ(text.find("one"), std::string::npos);
    EXPECT_NE(text.find("ms] 2\n"), std::string::npos);
    // The interval stands right-aligned in 8 characters.
    const size_t open = text.find("] [") + 3;
    // For "[12:34:56-789] [", "] [" is found at 13, open is 16 and "ms]" must stand at 24.
    EXPECT_EQ(text.find("ms]", open) - open, 8u) << text;

    // Passing false keeps the lines, so the next save can write the same text; its true then
    // empties the log.
    EXPECT_TRUE(log.Save(false));
    ASSERT_EQ(files().size(), 1u);
    EXPECT_TRUE(std::regex_match(files()[0], std::regex(R"(nv_config_tests\[00000\]-\d{17}\.txt)")))
        << files()[0];
    EXPECT_TRUE(log.Save(U(dir / "debug/trace-%timestamp.txt"), true));
    EXPECT_TRUE(log.Text().empty());
    ASSERT_EQ(files().size(), 2u);
    EXPECT_TRUE(std::regex_match(files()[1], std::regex(R"(trace-\d{17}\.txt)"))) << files()[1];
    EXPECT_EQ(nvtest::readFile(dir / "debug/" + files()[1]), text);
}

TEST_F(DevLogTest, ImmediateLinesGoThroughTheLogFile) {
    {
        // The inner scope destroys the log before its file is read. InstantLog stays at its
        // default, which the other tests switch off.
        TnvDevLog log;
        log.DevMode = true;
        log.ThreadId = 42;
        log.Add(Variant(u"traced"), nvLog_Trace);
    }
    const auto names = files();
    ASSERT_EQ(names.size(), 1u);
    // Thread id 42 is padded to five digits, and the stamp has 8 digits rather than the 17 of a
    // saved log.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(nv_config_tests\[00042\]-\d{8}\.txt)")))
        << names[0];
    EXPECT_NE(
        nvtest::readFile(dir / "debug/" + names[0]).find(" localhost       trace.....: traced"),
        std::string::npos);
}

TEST_F(DevLogTest, DumpFileNames) {
    TnvDevLog log;
    log.LogPrefix = u"Batch";
    EXPECT_TRUE(std::regex_match(StringToUtf8(log.GetDumpFileName(u"DMP")),
                                 std::regex(".*/debug/batch\\[00000\\]-\\d{17}\\.dmp")));
    // An extension with or without its dot gives one dot, and both prefix and extension come out
    // in lower case.
    EXPECT_TRUE(std::regex_match(StringToUtf8(log.GetDumpFileName(u".Dmp")),
                                 std::regex(".*/batch\\[00000\\]-\\d{17}\\.dmp")));
}
