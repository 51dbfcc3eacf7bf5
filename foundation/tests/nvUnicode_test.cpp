/*
 * Checks the conversions between UTF-16 String values and bytes in UTF-8, Windows-1252 and code
 * page 850, the escaping of names for display, and the class name and message an exception
 * carries. Lenient converters put U+FFFD or '?' where a character or byte has no counterpart,
 * while the Try forms return false, and IsValidUtf8 has to agree with them. Tables pin exact
 * results first; a last test then drives the UTF-8 functions with seeded random text and bytes.
 * The tests share no state, so their order does not matter.
 */
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvText.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

TEST(Unicode, Utf8RoundTripKeepsEveryPlane) {
    const std::string text = "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80z"; // A ü € 😀 z
    String w = Utf8ToString(text);
    EXPECT_EQ(w, String(u"A\u00FC\u20AC\U0001F600z"));
    // Four of the characters take one UTF-16 unit each and the emoji takes a surrogate pair: 4 + 2
    // = 6.
    EXPECT_EQ(w.size(), 6u);
    EXPECT_EQ(StringToUtf8(w), text);
}

TEST(Unicode, InvalidUtf8BecomesReplacementAndStrictRefuses) {
    struct Case {
        std::string in;
        // In these cases each invalid byte gives its own U+FFFD, so the three-byte surrogate
        // yields three and not one.
        String lenient;
    } cases[] = {
        {"\xC3", u"\uFFFD"},                     // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                                     // never a lead byte
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Utf8ToString(c.in), c.lenient) << c.in;
        // Starts non-empty, so that a refusal which clears or partly fills the output is noticed.
        String out = u"keep";
        EXPECT_FALSE(TryUtf8ToString(c.in, out));
        EXPECT_EQ(out, u"keep");
        EXPECT_FALSE(IsValidUtf8(c.in));
    }
}

// A name shown on a terminal or in a log: nothing of it controls the terminal or starts a line,
// and names that differ in their bytes look different (a name that is no UTF-8 beside its
// U+FFFD twin, a C1 control beside the byte of its value, a backslash beside "\x").
TEST(Unicode, ShownNamesEscapeControlsAndBytesThatAreNoUtf8) {
    const struct {
        std::string in, shown;
    } cases[] = {
        {"invoice-1.pdf", "invoice-1.pdf"},
        {"\xC3\xA4 tab\t", "\xC3\xA4 tab\t"},
        {"0000\x1B]0;OWNED\x07\x1B[2J.pdf", "0000\\x1B]0;OWNED\\x07\\x1B[2J.pdf"},
        {"a\nforged line\r\x7F", "a\\x0Aforged line\\x0D\\x7F"},
        {"0000\xFF.pdf", "0000\\xFF.pdf"},
        {"0000\xEF\xBF\xBD.pdf", "0000\xEF\xBF\xBD.pdf"},
        {"c1 \xC2\x9B byte \x9B", "c1 \\u009B byte \\x9B"},
        {"..\\x41", "..\\\\x41"},
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::shown_name(c.in), c.shown) << c.in;
}

TEST(Unicode, UnpairedSurrogatesBecomeReplacement) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape \xBD.
    EXPECT_EQ(StringToUtf8(String(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD"
                                                                    "b");
    EXPECT_EQ(StringToUtf8(String(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    std::string out;
    EXPECT_FALSE(TryStringToUtf8(String(1, char16_t(0xD800)), out));
}

TEST(Unicode, Cp1252EveryByteSurvivesRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    String w = AnsiToString(all);
    EXPECT_EQ(w[0x80], u'\u20AC');
    // Windows-1252 assigns no character to 0x81; mapping it to the code unit of the same value
    // lets all 256 bytes come back.
    EXPECT_EQ(w[0x81], char16_t(0x81));
    EXPECT_EQ(w[0xFC], u'\u00FC');
    EXPECT_EQ(StringToAnsi(w), all);
    // The emoji is two units but one character, so it gives a single question mark.
    EXPECT_EQ(StringToAnsi(u"\u0416\U0001F600x"), "??x"); // Cyrillic and an emoji
}

TEST(Unicode, Cp850) {
    EXPECT_EQ(OemToString("\x81\x84\xE1"), u"\u00FC\u00E4\u00DF");
    EXPECT_EQ(StringToOem(u"\u00FC\u00E4\u00DF\u20AC"), "\x81\x84\xE1?");
    std::string all; // box drawing and the other characters past U+00FF included
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(StringToOem(OemToString(all)), all);
}

TEST(Exceptions, CarryClassNameAndUtf8Message) {
    try {
        throw EConvertError(u"'x\u00FC' is not a valid integer value");
    } catch (const Exception &e) {
        EXPECT_STREQ(e.ClassName(), "EConvertError");
        EXPECT_STREQ(e.what(), "'x\xC3\xBC' is not a valid integer value");
    }
    EXPECT_STREQ(EVariantTypeCastError(u"").ClassName(), "EVariantTypeCastError");
}

TEST(Unicode, RandomTextRoundTripsAndRandomBytesNeverBreak) {
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        String w;
        int len = rng() % 40;
        for (int k = 0; k < len; ++k) {
            uint32_t cp;
            // Each case draws from the range of one UTF-8 length, from one byte up to four; case
            // 1, for example, ends at 0x80 + 0x77F = 0x7FF.
            switch (rng() % 4) {
            case 0:
                cp = rng() % 0x80;
                break;
            case 1:
                cp = 0x80 + rng() % 0x780;
                break;
            case 2:
                cp = 0x800 + rng() % 0xD000;
                break; // stays below the surrogates
            default:
                cp = 0x10000 + rng() % 0x100000;
                break;
            }
            if (cp < 0x10000) {
                w.push_back(static_cast<char16_t>(cp));
            } else {
                // U+1F600 leaves 0xF600 here; its upper ten bits are 0x3D and its lower ten 0x200,
                // giving the pair D83D DE00.
                cp -= 0x10000;
                w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            }
        }
        std::string u8 = StringToUtf8(w);
        ASSERT_TRUE(IsValidUtf8(u8));
        ASSERT_EQ(Utf8ToString(u8), w);

        std::string bytes(rng() % 24, '\0');
        for (auto &b : bytes)
            b = static_cast<char>(rng());
        String lenient = Utf8ToString(bytes);
        String strict;
        ASSERT_EQ(TryUtf8ToString(bytes, strict), IsValidUtf8(bytes));
        if (IsValidUtf8(bytes)) {
            ASSERT_EQ(strict, lenient);
        }
        // Even a four-byte sequence gives only two units, and an invalid byte gives one at most.
        ASSERT_LE(lenient.size(), bytes.size());
    }
}
