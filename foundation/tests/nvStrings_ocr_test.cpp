/*
 * Checks helpers for recognised text: joining words written with spaces, voting on the decimal
 * sign, moving a minus, comparing with lists, and inserting or counting. Some of them change the
 * string passed in as well as returning a value, so those tests work on named variables and check
 * both.
 */
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;
using TS = TnvStrings;
using V = std::vector<String>;

TEST(StringsOcr, SpacedWriting) {
    listOf words{u"Rechnung"};
    auto run = [](const String &text, const TStrings *search) {
        TStringList f;
        TS::FindSpacedWritingWords(text, search, f);
        return itemsOf(f);
    };
    EXPECT_EQ(run(u"Bitte R e c h n u n g beilegen", &words), V{u"Rechnung"});
    // The list word is returned, not the text as read, so one wrong letter is repaired.
    EXPECT_EQ(run(u"Bitte R e c h n x n g beilegen", &words), V{u"Rechnung"}); // similar
    // Without a list the joined letters themselves are the result.
    EXPECT_EQ(run(u"Bitte R e c h n u n g beilegen", nullptr), V{u"Rechnung"});
    EXPECT_EQ(run(u"Bitte R e c h n u n g", &words), V{});
    // Two single letters are too few to count as a spaced word.
    EXPECT_EQ(run(u"A B beilegen", nullptr), V{});
    listOf three{u"xyz"}, withEmpty{u"", u"abc"};
    EXPECT_EQ(run(u"q r s t", nullptr), V{});        // still open at the end
    EXPECT_EQ(run(u"q r s end", &three), V{u"xyz"}); // threshold 0 for three characters
    // an empty search word is passed over instead of dividing by zero
    EXPECT_EQ(run(u"a b c end", &withEmpty), V{u"abc"});
}

// The sign with more support wins, and a comma is the answer when there is none, as in "12 34" or
// an empty text. With the flags set, the letters O and l count as the digits 0 and 1, so "1O.5O"
// supports the point.
TEST(StringsOcr, DecimalSignVoting) {
    struct Case {
        const char16_t *text;
        bool o, l;
        const char16_t *sign;
    } cases[] = {
        {u"Betrag 1.234,56 Summe 99,90", false, false, u","},
        {u"1,234.56 and 7.50", false, false, u"."},
        {u"12 34", false, false, u","},
        {u"", true, true, u","},
        {u"Total 1O.5O and 2.OO", true, false, u"."},
        {u"l2.50 and l.99", false, true, u"."},
        {u"3 , 50 and 4,20", true, true, u","},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TS::GetDezimalSign(c.text, c.o, c.l, false), c.sign);
}

// A minus at either end is moved to the requested side, or left where it is with EACH_POS, and
// outer blanks go. A minus between digits returns false and leaves the text untouched. A number
// without a minus is a success.
TEST(StringsOcr, MinusLengthElements) {
    struct Case {
        const char16_t *in;
        TSEARCH_TYPE pos;
        bool ok;
        const char16_t *out;
    } cases[] = {{u" 12,50- ", FIRST_POS, true, u"-12,50"},
                 {u"-12,50", LAST_POS, true, u"12,50-"},
                 {u"12-50", FIRST_POS, false, u"12-50"},
                 {u" -7 ", EACH_POS, true, u"-7"},
                 {u"7", FIRST_POS, true, u"7"}};
    for (const Case &c : cases) {
        String s = c.in;
        EXPECT_EQ(TS::StandardizeMinusInNumeric(s, c.pos), c.ok);
        EXPECT_EQ(s, c.out);
    }
    EXPECT_EQ(TS::GetLengthIgnoreLetters(u" AB-12.3 ", u"-,.", true), 5);
    EXPECT_THROW(TS::GetLengthIgnoreLetters(u"AB", u"- .", true), Exception);

    listOf els{u"rech", u"", u"NUNG", u"zzz"};
    // "rech" and "NUNG" are found regardless of case; the empty element does not count.
    EXPECT_EQ(TS::GetIncludedElementCountW(u"Rechnung", els), 2);
    listOf begins{u"xx", u"re"};
    // The third argument ignores case, without which "re" does not match "Re". The fourth
    // disregards blanks around the text and the element, which is why " ung " can match below.
    EXPECT_TRUE(TS::BeginWithOneOfElements(u" Rechnung", begins, true, true));
    EXPECT_FALSE(TS::BeginWithOneOfElements(u" Rechnung", begins, false, true));
    listOf ends{u" ung "};
    EXPECT_TRUE(TS::EndsWithOneOfElements(u"Rechnung  ", ends, false, true));
    EXPECT_FALSE(TS::EndsWithOneOfElements(u"Rechnung  ", ends, false, false));
}

TEST(StringsOcr, FillAddCount) {
    // The number after the step limits how many fillers go in, and the last flag counts from the
    // right: with a limit of 1 only the last group is split off. A full group at the far end gets
    // a filler too, hence "123.456." and "<>ab<>cd". A step of 0 changes nothing.
    EXPECT_EQ(TS::FillEachPosition(u"1234567", u".", 3, 5, true), u"1.234.567");
    EXPECT_EQ(TS::FillEachPosition(u"1234567", u".", 3, 1, true), u"1234.567");
    EXPECT_EQ(TS::FillEachPosition(u"123456", u".", 3, 5, false), u"123.456.");
    EXPECT_EQ(TS::FillEachPosition(u"abcd", u"-", 1, 2, false), u"a-b-cd");
    EXPECT_EQ(TS::FillEachPosition(u"abcd", u"<>", 2, 9, true), u"<>ab<>cd");
    EXPECT_EQ(TS::FillEachPosition(u"abcd", u"-", 0, 9, false), u"abcd");
    // The position is the number of characters before the insertion; values outside the text are
    // moved to its start or end.
    EXPECT_EQ(TS::Add(u"abcdef", u"X", 2), u"abXcdef");
    EXPECT_EQ(TS::Add(u"abcdef", u"X", -1), u"Xabcdef");
    EXPECT_EQ(TS::Add(u"abcdef", u"X", 10), u"abcdefX");
    EXPECT_EQ(TS::GetWordCount(u"  a   b c "), 3);
    EXPECT_EQ(TS::GetWordCount(u"   "), 0);
    EXPECT_EQ(TS::GetWordCountAfter(u"Rechnung Nr. 4711 vom 1.1.2020", u"nr.", -1), 3);
    // When the word is not found, the last argument comes back unchanged.
    EXPECT_EQ(TS::GetWordCountAfter(u"Rechnung Nr. 4711 vom 1.1.2020", u"Kunde", -7), -7);
    String t = u"AaA";
    // Matches may overlap: "aaa" holds "aa" at 0 and at 1. Ignoring case also turns the caller's
    // string into lower case.
    EXPECT_EQ(TS::GetStrCountExW(t, u"aa", true), 2);
    EXPECT_EQ(t, u"aaa");
    String u = u"AaA";
    EXPECT_EQ(TS::GetStrCountExW(u, u"aa", false), 0);
    // An empty search text counts as 0 rather than matching at each position.
    EXPECT_EQ(TS::GetStrCountExW(u, u"", true), 0);
}
