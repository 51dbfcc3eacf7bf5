#include "system/nvVersionTools.h"

#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace nv;
using V = TnvVersionTools;

TEST(nvVersionTools, Parsing) {
    const struct {
        String text;
        TnvVersion want;
    } cases[] = {
        {u"1.2", {1, 2, 0, 0}},
        {u"", {0, 0, 0, 0}},
        {u"a.7", {0, 7, 0, 0}},
        {u"1.2.3.4.5", {1, 2, 3, 4}},
        {u"-1.0.0.0", {0xFFFFFFFFu, 0, 0, 0}},
        {u"5.2.0.1234", {5, 2, 0, 1234}},
    };
    for (const auto &c : cases) {
        const TnvVersion v = V::GetVersionFromStr(c.text);
        EXPECT_EQ(std::tie(v.Major, v.Minor, v.Revision, v.Build),
                  std::tie(c.want.Major, c.want.Minor, c.want.Revision, c.want.Build))
            << StringToUtf8(c.text);
    }
    EXPECT_EQ(V::GetVersionStr({5, 2, 0, 1234}), u"5.2.0.1234");
}

TEST(nvVersionTools, Validity) {
    EXPECT_TRUE(V::IsValidVersionString(u"1.2"));
    EXPECT_TRUE(V::IsValidVersionString(u""));
    EXPECT_FALSE(V::IsValidVersionString(u"1.x"));
    EXPECT_FALSE(V::IsValidVersionString(u"1.-2"));
    EXPECT_FALSE(V::IsValidVersion(TnvVersion{0, 0, 0, 0}));
    EXPECT_FALSE(V::IsValidVersion(TnvVersion{99999, 99999, 99999, 99999}));
    EXPECT_TRUE(V::IsValidVersion(TnvVersion{99999, 99999, 99999, 0}));
    EXPECT_TRUE(V::IsValidVersion(u"1.0"));
    EXPECT_FALSE(V::IsValidVersion(u"x"));
}

TEST(nvVersionTools, Comparison) {
    EXPECT_EQ(V::CompareVersions(u"1.10.0.0", u"1.9.0.0"), nvVC_Newer);
    EXPECT_EQ(V::CompareVersions(u"1.9.0.0", u"1.10.0.0"), nvVC_Older);
    EXPECT_EQ(V::CompareVersions(u"2.0", u"2.0.0.0"), nvVC_Identical);
    EXPECT_EQ(V::CompareVersions(u"0.0.0.0", u"1.0"), nvVC_Unknown);
    EXPECT_EQ(V::CompareVersions(u"1.0", u""), nvVC_Unknown);
    EXPECT_EQ(V::CompareVersions(u"2147483647.0", u"1.0"), nvVC_Newer);
    const TnvVersion z = V::InitVersion();
    EXPECT_EQ(z.Major + z.Minor + z.Revision + z.Build, 0u);
}

TEST(nvVersionTools, FileVersions) {
    EXPECT_EQ(V::GetInternalFileVersionStr(u"/etc/hostname"), "Unknown");
    EXPECT_EQ(V::GetInternalFileVersionStr(Utf8ToString(nv::platform::test::MissingPath("v"))),
              "Unknown");
    EXPECT_EQ(V::GetBuild(u"/etc/hostname"), 0);
    // The program itself reports the build's version.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    uint16_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_TRUE(V::GetInternalFileVersion(Utf8ToString(self), a, b, c, d));
    EXPECT_NE(V::GetInternalFileVersionStr(Utf8ToString(self)), "Unknown");
    EXPECT_FALSE(V::ChangeInternalFileVersion(Utf8ToString(self), 1, 2, 3, 4));
    EXPECT_FALSE(V::ChangeFileVersionInformation(Utf8ToString(self), u"ProductName", u"x"));
    EXPECT_FALSE(V::ChangeFileVersionInformation(Utf8ToString(self), TnvFileInfo{}));
}
