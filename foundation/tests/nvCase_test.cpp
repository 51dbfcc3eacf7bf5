#include "foundation/nvCase.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

using namespace nv;

TEST(CaseConversion, KeepsLengthAndMapsPerCharacter) {
    struct Case {
        String in, upper, lower;
    } cases[] = {
        {u"", u"", u""},
        {u"m\u00FCller", u"M\u00DCLLER", u"m\u00FCller"},
        {u"Stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"}, // sharp s has no single upper case
        {u"\u0416\u0436 \u03A3\u03C3", u"\u0416\u0416 \u03A3\u03A3", u"\u0436\u0436 \u03C3\u03C3"},
        {u"\U00010428x", u"\U00010400X", u"\U00010428x"}, // Deseret pair stays a pair
        {String(1, char16_t(0xD800)) + u"a", String(1, char16_t(0xD800)) + u"A",
         String(1, char16_t(0xD800)) + u"a"}, // unpaired surrogate kept
        {u"\u00FF", u"\u0178", u"\u00FF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UpperCaseW(c.in), c.upper);
        EXPECT_EQ(LowerCaseW(c.upper), LowerCaseW(c.in));
        EXPECT_EQ(LowerCaseW(c.in).size(), c.in.size());
    }
    EXPECT_EQ(AnsiUpperAscii(u"m\u00FCller"), u"M\u00FCLLER");
    EXPECT_EQ(UpperCaseChar(u'\u00E4'), u'\u00C4');
}

// Latin-1 is mapped without ICU (no library to open for it); the result must be ICU's own.
TEST(CaseConversion, Latin1MatchesTheUnicodeDatabase) {
    for (char16_t c = 0; c < 256; ++c) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(UpperCaseChar(c), static_cast<char16_t>(u_toupper(c)));
        EXPECT_EQ(LowerCaseChar(c), static_cast<char16_t>(u_tolower(c)));
    }
}
