/*
 * Checks how TnvScriptTools packs a script and its password into one line of text and gets both
 * back. LockScript makes the text, and UnlockScript, GetScriptPassword, IsScriptProtected and
 * VerifySecuredScript read it. Plain, empty and random texts go through the same readers, which
 * must cope with input that was not locked. Two further tests cover the recognition of R8 scripts
 * and the line number in an exception text.
 */
#include "system/internal/nvCipherToolsEvo3_base64.h"
#include "system/internal/nvScriptTools.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;
using namespace nv::internal;

TEST(nvScriptTools, LockAndUnlock) {
    const AnsiString script = "begin\r\n  x := '#1'; // #\r\nend.";
    const AnsiString locked = TnvScriptTools::LockScript(script, "pa#ss");
    EXPECT_EQ(locked.find_first_of("\r\n"), AnsiString::npos);
    EXPECT_EQ(TnvScriptTools::UnlockScript(locked, true), script);
    // With False the locked text is handed back as it is.
    EXPECT_EQ(TnvScriptTools::UnlockScript(locked, false), locked);
    EXPECT_EQ(TnvScriptTools::GetScriptPassword(locked), "pa#ss");
    EXPECT_TRUE(TnvScriptTools::IsScriptProtected(locked));
    EXPECT_TRUE(TnvScriptTools::VerifySecuredScript(locked));

    // A password that itself holds "&num;" comes back with "#" in its place.
    EXPECT_EQ(TnvScriptTools::GetScriptPassword(TnvScriptTools::LockScript("x", "a&num;b")), "a#b");

    // Without a password the script is still packed and can be unpacked, but it does not count as
    // protected.
    const AnsiString open = TnvScriptTools::LockScript(script, "");
    EXPECT_FALSE(TnvScriptTools::IsScriptProtected(open));
    EXPECT_EQ(TnvScriptTools::GetScriptPassword(open), "");
    EXPECT_EQ(TnvScriptTools::UnlockScript(open, true), script);
}

TEST(nvScriptTools, PlainAndDamagedTexts) {
    // An empty text passes as secured, while a plain script does not.
    EXPECT_TRUE(TnvScriptTools::VerifySecuredScript(""));
    const AnsiString plain = "begin\r\n  ShowMessage('hi');\r\nend.";
    EXPECT_FALSE(TnvScriptTools::VerifySecuredScript(plain));
    EXPECT_FALSE(TnvScriptTools::IsScriptProtected(plain));
    EXPECT_EQ(TnvScriptTools::GetScriptPassword(plain), "");
    // Text without the locked form is simply decoded as Base64, so a plain script does not come
    // back unchanged.
    EXPECT_EQ(TnvScriptTools::UnlockScript(plain, true), TnvBase64::Base64ToStr(plain));
    // Random texts of 0 to 99 bytes; the results are not looked at, the calls just have to return
    // without a crash or an exception.
    std::mt19937 rng(8);
    for (int i = 0; i < 2000; ++i) {
        AnsiString junk(rng() % 100, '\0');
        for (auto &c : junk)
            c = char(rng());
        TnvScriptTools::UnlockScript(junk, true);
        TnvScriptTools::GetScriptPassword(junk);
        TnvScriptTools::IsScriptProtected(junk);
    }
}

TEST(nvScriptTools, IsR8Script) {
    // A CR LF after the path rules the text out, a bare LF does not.
    const std::pair<String, bool> cases[] = {
        {u"/x/y", true}, {u"//x", false},     {u"ab", false},
        {u"/a", false},  {u"/x\r\ny", false}, {u"/x\nmore", true},
    };
    // The pair is copied, so text can be modified and the comparison with before would show a
    // change made by the call.
    for (auto [text, want] : cases) {
        const String before = text;
        EXPECT_EQ(TnvScriptTools::IsR8Script(text), want);
        EXPECT_EQ(text, before);
    }
}

TEST(nvScriptTools, SourceLineFromException) {
    EXPECT_EQ(TnvScriptTools::GetSourceLineFromException(u"Error. Source position: 12,5"), 12);
    EXPECT_EQ(TnvScriptTools::GetSourceLineFromException(u"x source position: 7,1"), 7);
    // The number counts just when a comma follows: "12,5" gives 12, but "12" alone gives -1.
    EXPECT_EQ(TnvScriptTools::GetSourceLineFromException(u"Source position: 12"), -1);
    EXPECT_EQ(TnvScriptTools::GetSourceLineFromException(u"no position here"), -1);
    EXPECT_EQ(TnvScriptTools::GetSourceLineFromException(u"SOURCE POSITION: x,1"), -1);
}
