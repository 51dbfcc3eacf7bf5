#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "system/nvToolsEvo2.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace nv;

namespace {

TEST(TnvToolsParams, StartParametersAreTypedByTheDefault) {
    const std::vector<String> args = {
        u"--Start=true",     u"--wait=ja", u"--LogLevel=3", u"--Script0=a=b",
        u"--Script0=second", u"--Empty=",  u"--NoValue",    u"-x=1"};
    const Variant wait = FindStartParam(args, u"Wait", Variant(false), "--", 1);
    EXPECT_EQ(wait.VType(), varBoolean);
    EXPECT_TRUE(wait.AsBoolean());
    const Variant level = FindStartParam(args, u"loglevel", Variant(4), "--", 1);
    EXPECT_TRUE(level.IsInteger());
    EXPECT_EQ(level.AsInteger(), 3);
    EXPECT_EQ(FindStartParam(args, u"Script0", Variant(u""), "--", 1).AsString(), u"a=b");
    EXPECT_EQ(FindStartParam(args, u"Empty", Variant(u"def"), "--", 1).AsString(), u"");
    EXPECT_EQ(FindStartParam(args, u"NoValue", Variant(u"def"), "--", 1).AsString(), u"def");
    EXPECT_EQ(FindStartParam(args, u"Missing", Variant(u"def"), "--", 1).AsString(), u"def");
    EXPECT_EQ(FindStartParam(args, u"LogLevel", Variant(u"s"), "--", varInteger).AsInteger(), 3);
    // The prefix is not upper-cased, so lower-case letters in it never match.
    EXPECT_EQ(FindStartParam({u"ab:X=1"}, u"x", Variant(u"def"), "ab:", 1).AsString(), u"def");
    EXPECT_EQ(FindStartParam({u"AB:X=1"}, u"x", Variant(u"def"), "AB:", 1).AsString(), u"1");
    // The real process arguments: the test runner's own.
    EXPECT_EQ(TnvTools::GetStartParam(u"NoSuchSwitch", Variant(7)).AsInteger(), 7);
}

TEST(TnvToolsParams, TypedEnvironmentValues) {
    test::ScopedEnv a("NV_TEST_NUM", "42"), b("NV_TEST_EMPTY", ""), c("NV_TEST_NONE", nullptr);
    const Variant n = TnvTools::GetEnvironmentStringEx(u"NV_TEST_NUM", Variant(0));
    EXPECT_TRUE(n.IsInteger());
    EXPECT_EQ(n.AsInteger(), 42);
    EXPECT_EQ(TnvTools::GetEnvironmentStringEx(u"NV_TEST_EMPTY", Variant(u"d")).AsString(), u"d");
    EXPECT_EQ(TnvTools::GetEnvironmentStringEx(u"NV_TEST_NONE", Variant(5)).AsInteger(), 5);
    EXPECT_EQ(TnvTools::GetEnvironmentStringEx(u"NV_TEST_NUM", Variant(0), varOleStr).AsString(),
              u"42");
}

TEST(TnvToolsParams, QuickDebugLog) {
    const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 42);
    EXPECT_EQ(QdlLine(Variant(u"import started"), when),
              "[05.03.2024 14:07:09-042] import started\r\n");
    EXPECT_EQ(QdlLine(Variant(u"€ und ☺"), when), "[05.03.2024 14:07:09-042] \x80 und ?\r\n");

    test::TempDir dir;
    const String file = Utf8ToString(dir.file("my.log"));
    EXPECT_TRUE(TnvTools::qdl(Variant(u"one"), file));
    EXPECT_TRUE(TnvTools::qdl(Variant(2), file));
    std::string text;
    ASSERT_TRUE(platform::read_whole_file(dir.file("my.log"), text).done());
    ASSERT_EQ(text.size(), (26u + 3u + 2u) + (26u + 1u + 2u));
    EXPECT_EQ(text.substr(25, 5), " one\r");
    EXPECT_EQ(text.substr(text.size() - 4), " 2\r\n");
    EXPECT_FALSE(TnvTools::qdl(Variant(u"x"), Utf8ToString(dir.file("no/such/dir/q.log"))));

    // Without a file name the log lies beside the executable.
    const std::string beside = StringToUtf8(AnsiToString(TnvTools::GetModulePath())) + "qdl.log";
    std::remove(beside.c_str());
    EXPECT_TRUE(TnvTools::qdl(Variant(u"beside")));
    ASSERT_TRUE(platform::read_whole_file(beside, text).done());
    EXPECT_EQ(text.substr(25), " beside\r\n");
    std::remove(beside.c_str());
}

} // namespace
