/*
 * Pins down the string and string-list operations with literal input and expected output, from
 * comparison and replacement through splitting and cleaning to edits on name=value lists. The wide
 * variants work on UTF-16 code units and the Ansi ones on bytes, and several checks record where
 * the two give different results for similar input. Positions in a text generally count from 1,
 * list indexes from 0. The list operations change the list they are given, so successive checks on
 * one list depend on their order.
 */
#include "foundation/nvStrings.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using TS = TnvStrings;

using nv::test::itemsOf;
using nv::test::listOf;

// ---------------------------------------------------------------- comparison and search

TEST(StringsCompare, EqualsBeginsEnds) {
    // The first flag trims, the second ignores case; without trimming, the leading blanks alone
    // make the texts differ.
    EXPECT_TRUE(TS::EqualsW(u"  abc ", u"ABC", true, true));
    EXPECT_FALSE(TS::EqualsW(u"  abc ", u"ABC", false, true));
    EXPECT_TRUE(TS::EqualsW(u"stra\u00DFe", u"STRA\u00DFE", false, true));
    EXPECT_TRUE(TS::EqualsAnsi("\xE4pfel", "\xC4PFEL", false, true)); // umlaut through 1252
    // An empty search text does not count as a match; EndsWith and Contains below follow the same
    // rule.
    EXPECT_FALSE(TS::BeginWith(u"abc", u"", false, false));
    // Here the last flag trims and the one before it ignores case, the reverse of the order in
    // EqualsW.
    EXPECT_TRUE(TS::BeginWith(u"  abc", u"ab", false, true));
    EXPECT_TRUE(TS::BeginWithA("Abc", "ab", true, false));
    EXPECT_FALSE(TS::BeginWithA("Abc", "ab", false, false));
    EXPECT_TRUE(TS::EndsWith(u"abc", u"abc", false));
    EXPECT_TRUE(TS::EndsWithA("abc", "abc", false));
    EXPECT_FALSE(TS::EndsWith(u"c", u"abc", false));
    EXPECT_FALSE(TS::EndsWith(u"abc", u"", false));
    EXPECT_TRUE(TS::EndsWith(u"M\u00DCLLER", u"\u00FCller", true));
    listOf ends({u".pdf", u".TIF"});
    // One matching entry is enough, and an empty list matches nothing.
    EXPECT_TRUE(TS::EndsWith(u"scan.tif", ends, true));
    EXPECT_FALSE(TS::EndsWith(u"scan.tif", ends, false));
    EXPECT_FALSE(TS::EndsWith(u"scan.tif", TStringList(), true));
    EXPECT_TRUE(TS::Contains(u"Gr\u00FC\u00DFe", u"\u00DC\u00DF", true));
    EXPECT_FALSE(TS::Contains(u"abc", u"", false));
    // cd occupies positions 3 and 4. The end position is exclusive, so 5 still takes in the d and
    // 4 cuts it off.
    EXPECT_TRUE(TS::ContainsBetween(u"abcdef", u"cd", 2, 5, false));
    EXPECT_FALSE(TS::ContainsBetween(u"abcdef", u"cd", 2, 4, false));
    EXPECT_TRUE(TS::IsEmptyW(u" \t\r\n", true));
    EXPECT_FALSE(TS::IsEmptyW(u" ", false));
    // The text has four characters with its blanks and two without, so the trim flag decides the
    // answer.
    EXPECT_TRUE(TS::IsLengthBiggerAsW(u" ab ", 3, false));
    EXPECT_FALSE(TS::IsLengthBiggerAsW(u" ab ", 3, true));
    EXPECT_TRUE(TS::IsLenghtSmallerAsW(u" ab ", 3, true));
    EXPECT_LT(TS::StrCompW(u"a", u"B", false, true, false), 0);
    EXPECT_GT(TS::StrCompW(u"a", u"B", false, false, false), 0); // ordinal: 'B' < 'a'
    // The last flag reverses the order, so the sign flips compared with the first StrCompW check.
    EXPECT_GT(TS::StrCompW(u"a", u"B", false, true, true), 0);
    EXPECT_EQ(TS::StrCompW(u" x ", u"x", true, false, false), 0);
}

TEST(StringsCompare, Positions) {
    // In the last case the start position 2 lies inside the first surrogate pair. The units are
    // pair 1 to 2, a at 3, pair 4 to 5, so the next hit is at 4.
    struct Case {
        String content, search;
        int from;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {u"abcabc", u"bc", 0, false, 2}, // from 0 counts as 1
        {u"abcabc", u"bc", 1, false, 2},
        {u"abcabc", u"bc", 3, false, 5},
        {u"abcabc", u"bc", 6, false, 0}, // cannot fit
        {u"abcabc", u"bc", 99, false, 0},
        {u"", u"a", 1, false, 0},
        {u"abc", u"", 1, false, 0},
        {u"abc", u"abc", 1, false, 1},        // at both ends
        {u"xx\u00E4", u"\u00C4", 1, true, 3}, // umlaut ignoring case
        {u"\U0001F600a", u"a", 1, false, 3},  // a pair counts two code units
        {u"\U0001F600a\U0001F600", u"\U0001F600", 2, false, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TS::PosW(c.content, c.search, c.from, c.ignoreCase), c.expected)
            << StringToUtf8(c.content) << " / " << StringToUtf8(c.search);
    EXPECT_EQ(TS::PosA("xAb", "ab", 1, true), 2);
    EXPECT_EQ(TS::PosA("x\xC4", "\xE4", 1, true), 0); // only a-z fold in PosA
    // Overlapping hits count: aa stands at 1 and at 2 in aaa, and the later one is returned.
    EXPECT_EQ(TS::GetLastPosW(u"aaa", u"aa", false), 2);
    EXPECT_EQ(TS::GetLastPosW(u"xAxa", u"a", true), 4);
    EXPECT_EQ(TS::GetLastPosW(u"abc", u"", false), 0);
}

TEST(StringsCompare, SubStringsAndParts) {
    // A start of 0 begins at the first character but the length stays 3 - 0, giving three
    // characters. In the next check 4 - 2 gives two.
    EXPECT_EQ(TS::SubStringW(u"abcdef", 0, 3, false, false), u"abc");
    EXPECT_EQ(TS::SubStringW(u"abcdef", 2, 4, false, false), u"bc");
    // An end before the start yields an empty text, and an end behind the text is cut to its
    // length.
    EXPECT_EQ(TS::SubStringW(u"abcdef", 5, 2, false, false), u"");
    EXPECT_EQ(TS::SubStringW(u"abcdef", 5, 99, false, false), u"ef");
    EXPECT_EQ(TS::SubStringW(u"abcdef", 3, false, false), u"cdef");
    EXPECT_EQ(TS::SubStringW(u"abcdef", -4, false, false), u"abcdef");
    EXPECT_EQ(TS::SubStringW(u"abcdef", 7, false, false), u"");
    // Trimming happens before and after the cut: the text becomes ab cd, position 3 leaves a blank
    // and cd, and the second trim drops that blank.
    EXPECT_EQ(TS::SubStringW(u"  ab cd ", 3, true, true), u"cd");
    EXPECT_EQ(TS::SubStringA("abcdef", 2, 4, false, false), "bc");

    auto b = TS::GetBetweenW(u"x[a]y", u"[", u"]", 1, 1);
    EXPECT_EQ(b.ResultString, u"a");
    // Both positions are those of the markers, not of the text between them; 0 for both means
    // nothing was found.
    EXPECT_EQ(b.BeginPos, 2);
    EXPECT_EQ(b.EndPos, 4);
    b = TS::GetBetweenW(u"x[a]y", u"[", u"]", 9, 9);
    EXPECT_EQ(b.ResultString, u"");
    EXPECT_EQ(b.BeginPos, 0);
    EXPECT_EQ(b.EndPos, 0);
    // An empty stop text takes everything up to the end, and the result is trimmed. An empty start
    // text below takes everything from the beginning.
    EXPECT_EQ(TS::GetBetweenW(u"k: [ v ] rest", u"[", u"", 1, 1).ResultString, u"v ] rest");
    EXPECT_EQ(TS::GetBetweenW(u" all ", u"", u"", 1, 1).ResultString, u"all");
    EXPECT_EQ(TS::GetBetweenW(u"no start", u"[", u"", 1, 1).ResultString, u"");
    EXPECT_EQ(TS::GetBetweenW(u"a]b[", u"[", u"]", 1, 1).ResultString, u""); // stop before start

    // Two characters stand before XYZ but five are requested. The result still has five, counted
    // from position 1, and so includes the search text itself.
    EXPECT_EQ(TS::GetCharsBeforeString(u"abXYZ", u"XYZ", 1, 5, false), u"abXYZ");
    // With enough characters in front, just the two directly before the match come back.
    EXPECT_EQ(TS::GetCharsBeforeString(u"abcdXYZ", u"xyz", 1, 2, true), u"cd");
    EXPECT_EQ(TS::GetCharsBeforeString(u"abc", u"q", 1, 2, false), u"");

    // Words are joined again with one blank, so the double blank disappears. Asking for more words
    // than there are returns them all.
    EXPECT_EQ(TS::GetLastWords(u"one two  three", 2), u"two three");
    EXPECT_EQ(TS::GetLastWords(u"one two  three", 5), u"one two three");
    // A quoted group counts as one word and loses its quotation marks.
    EXPECT_EQ(TS::GetLastWords(u"one \"two words\" x", 2), u"two words x");
    EXPECT_EQ(TS::GetLastWords(u"", 2), u"");

    // With the flag set, the element in front of the last separator is returned. In a;b that is a,
    // because b is not closed by a separator.
    EXPECT_EQ(TS::GetLastElement(u"a;b;", u";", true), u"b");
    EXPECT_EQ(TS::GetLastElement(u"a;b", u";", true), u"a");
    EXPECT_EQ(TS::GetLastElement(u"a;b", u";", false), u"b");
    EXPECT_EQ(TS::GetLastElement(u"a::b", u"::", false), u":b"); // rest of a long separator
    EXPECT_EQ(TS::GetLastElement(u"a", u";", true), u"a");       // no separator keeps the text

    listOf allowed({u"x", u"y"});
    // A value that is in the list is cleared, one that is not in it is kept. An empty list
    // therefore clears nothing.
    EXPECT_EQ(TS::ClearIfNotValid(u"x", allowed, false, false), u"");
    EXPECT_EQ(TS::ClearIfNotValid(u"z", allowed, false, false), u"z");
    EXPECT_EQ(TS::ClearIfNotValid(u" X ", u"x;y", u";", true, true), u"");
    EXPECT_EQ(TS::ClearIfNotValid(u"x", u"", u";", true, true), u"x");
}

// ---------------------------------------------------------------- replacement

TEST(StringsReplace, ReplaceRules) {
    // Replacement is a single pass over the content: in aaaa the two matches of aa become aa,
    // which is not searched again. An empty search text leaves the content as it is in both modes.
    struct Case {
        String content, search, replace;
        bool ignoreCase;
        String expected;
    } cases[] = {
        {u"abc", u"abc", u"ABC", false, u"abc"}, // equal without regard to case: unchanged
        {u"abc", u"abc", u"ABC", true, u"ABC"},
        {u"aaa", u"a", u"aa", false, u"aaaaaa"}, // inserted text is not searched again
        {u"aaa", u"a", u"aa", true, u"aaaaaa"},
        {u"aaaa", u"aa", u"a", false, u"aa"},
        {u"abc", u"", u"x", false, u"abc"},
        {u"abc", u"", u"x", true, u"abc"},
        {u"", u"a", u"x", true, u""},
        {u"xyx", u"x", u"", false, u"y"},
        {u"Gr\u00FC\u00DFe GR\u00DC\u00DFE", u"\u00FC\u00DF", u"-", true, u"Gr-e GR-E"},
        {u"A\U0001F600b\U0001F600", u"\U0001F600", u"!", false, u"A!b!"},
        {u"abAB", u"ab", u"x", true, u"xx"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TS::ReplaceW(c.content, c.search, c.replace, c.ignoreCase), c.expected)
            << StringToUtf8(c.content);
    EXPECT_EQ(TS::ReplaceW(u"aaa", u"a", u"b"), u"bbb");
    // Goes on where ReplaceW stops: aaaa becomes aa, then a.
    EXPECT_EQ(TS::ReplaceA("aaaa", "aa", "a", false), "a"); // repeated passes
    EXPECT_EQ(TS::ReplaceA("xAbab", "AB", "-", true), "x--");
}

TEST(StringsReplace, ElementsRulesAndContexts) {
    EXPECT_EQ(TS::ReplaceCharsBeforeString(u"abcdXY", u"XY", u"_", 1, 2, false), u"ab_XY");
    // Five characters are requested but two exist; unlike GetCharsBeforeString, the search text is
    // left alone.
    EXPECT_EQ(TS::ReplaceCharsBeforeString(u"abXY", u"XY", u"_", 1, 5, false), u"_XY");
    // When the search text is missing the result is empty, not the unchanged content, so a caller
    // has to keep the original.
    EXPECT_EQ(TS::ReplaceCharsBeforeString(u"abXY", u"q", u"_", 1, 5, false), u"");
    EXPECT_EQ(TS::RemoveCharsBeforeString(u"abcdXY", u"xy", 1, 1, true), u"abcXY");

    // The position names the occurrences to spare. FIRST_POS keeps the first, LAST_POS the last,
    // and EACH_POS both of them, so just the middle one changes.
    EXPECT_EQ(TS::ReplaceWithoutPos(u"a-b-c-d", u"-", u"+", FIRST_POS), u"a-b+c+d");
    EXPECT_EQ(TS::ReplaceWithoutPos(u"a-b-c-d", u"-", u"+", LAST_POS), u"a+b+c-d");
    EXPECT_EQ(TS::ReplaceWithoutPos(u"a-b-c-d", u"-", u"+", EACH_POS), u"a-b+c-d");
    EXPECT_EQ(TS::ReplaceWithoutPos(u"abc", u"-", u"+", EACH_POS), u"abc");
    EXPECT_EQ(TS::ReplaceWithoutPos(u"", u"-", u"+", EACH_POS), u"");
    EXPECT_EQ(TS::ReplaceWithoutPos(u"-a-", u"-", u"+", FIRST_POS), u"-a+");

    // The pairs are applied one after the other to the same text: a to b gives bb, then b to d
    // gives dd. The order of the pairs therefore matters.
    EXPECT_EQ(TS::ReplaceEachElementW(u"ab", u"a,b", u"b,d", false), u"dd");
    try {
        // Both lists need the same number of elements; 2 against 1 raises instead of leaving the
        // surplus element alone.
        TS::ReplaceEachElementW(u"ab", u"a,b", u"b", false);
        FAIL();
    } catch (const Exception &e) {
        // Compares the exact class name, so raising a derived exception would fail here too.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), u"the two given listStrings has diverent counts... (2/1)");
    }
    // The quotation marks hold a b together as one search element in spite of the blank.
    EXPECT_EQ(TS::ReplaceEachElementW(u"A b", u"\"a b\"", u"x", true), u"x");
    EXPECT_EQ(TS::ReplaceEachElement("ab", "a,b", "b,d", false), "dd");
    // The name of each entry is the search text and the value its replacement. Ignoring case lets
    // the entry B=2 change the b.
    listOf pairs({u"a=1", u"B=2"});
    EXPECT_EQ(TS::ReplaceEachElementWEx(u"abc", pairs, true), u"12c");

    // A 1 is replaced where it directly follows an a; the one after b stays although an a occurs
    // earlier in the text.
    EXPECT_EQ(TS::ReplaceAfterElement(u"a1 a1 b1", u"a", u"1", u"X"), u"aX aX b1");
    EXPECT_EQ(TS::ReplaceAfterElement(u"b1", u"a", u"1", u"X"), u"b1");
    EXPECT_EQ(TS::ReplaceAfterElement(u"1a2", u"a", u"1", u"X"), u"1a2");
    EXPECT_EQ(TS::ReplaceAfterElement(u"aa1", u"a", u"1", u"X"), u"aaX");

    // The placeholder in a rule stands for the search text, and just the occurrence inside that
    // context changes. Without rules, as below, nothing is replaced.
    EXPECT_EQ(TS::RuleReplace(u"Nr. 12 and 12", u"12", u"34", {"Nr. %SEARCH_STRING%"}, -1),
              u"Nr. 34 and 12");
    EXPECT_EQ(TS::RuleReplace(u"12 and 12", u"12", u"34", {"%SEARCH_STRING% and"}, 0),
              u"34 and 12");
    EXPECT_EQ(TS::RuleReplace(u"x", u"x", u"y", {}, 0), u"x");

    // Separators outside the quotation marks keep their meaning, so this can protect quoted commas
    // before a split.
    EXPECT_EQ(TS::ReplaceElementWhenInQuotationMarks(u"a,b,\"c,d\",e", u',', u';'),
              u"a,b,\"c;d\",e");
    // %ALL% stands for any neighbour on that side: here the blank before the equals sign goes, in
    // the next check the one behind it.
    EXPECT_EQ(TS::RemoveBlankBetween(u"x = 1", u"%ALL%", u"="), u"x= 1");
    EXPECT_EQ(TS::RemoveBlankBetween(u"x = 1", u"=", u"%ALL%"), u"x =1");
    // The match needs exactly one blank between the two texts, so the pair with two blanks stays.
    EXPECT_EQ(TS::RemoveBlankBetween(u"a  b a b", u"a", u"b"), u"a  b ab");
    // Runs of blanks shrink to one, runs of tabs do not.
    EXPECT_EQ(TS::RemoveMoreThenOneBlanks(u"a    b\t\tc"), u"a b\t\tc");
    EXPECT_EQ(TS::RemoveMoreThenOn(u"a--b---c", u"-"), u"a-b-c");
    EXPECT_EQ(TS::RemoveMoreThenOn(u"abababx", u"ab"), u"abx");
    EXPECT_EQ(TS::RemoveMoreThenOn(u"aaaaa", u""), u"aaaaa");
    // The search starts at position 3, which keeps the two leading backslashes of the network path
    // while the later pair shrinks to one.
    EXPECT_EQ(TS::RemoveMoreThenOn(u"\\\\server\\\\share", u"\\", 3), u"\\\\server\\share");
    // The text is added at an end where it is missing, so a second call would change nothing, as
    // the next check shows.
    EXPECT_EQ(TS::AddWhenNotBeginOrEnd(u"path", u"\\", EACH_POS), u"\\path\\");
    EXPECT_EQ(TS::AddWhenNotBeginOrEnd(u"\\path\\", u"\\", EACH_POS), u"\\path\\");
    EXPECT_EQ(TS::AddWhenNotBeginOrEnd(u"p", u"", EACH_POS), u"p");
    // The mode chooses the side: REPLACE_LAST puts a and then r behind c, REPLACE_FIRST puts r and
    // then a before it. With the flag off, r is left out.
    EXPECT_EQ(TS::AppendW(u"c", u"a", u"r", true, REPLACE_LAST), u"car");
    EXPECT_EQ(TS::AppendW(u"c", u"a", u"r", true, REPLACE_FIRST), u"rac");
    EXPECT_EQ(TS::AppendW(u"c", u"a", u"r", false, REPLACE_FIRST), u"ac");
}

TEST(StringsReplace, Conversions) {
    // Slashes and characters above 0x7F are escaped, 0x7F itself and the apostrophe are not. A
    // surrogate pair becomes two escapes, one for each code unit.
    EXPECT_EQ(TS::StringToJScriptString(u"\"/\\\t\u00E9'\x01\x7F\U0001F600"),
              u"\\\"\\/\\\\\\t\\u00E9'\\u0001\x7F\\uD83D\\uDE00");
    EXPECT_EQ(TS::StringToJScriptString(u"\b\f\n\r"), u"\\b\\f\\n\\r");
    TbyteArray bytes{0, 0xFF, 'a'};
    // The explicit length is needed because the leading zero byte would end a C string. The
    // literal is split because a directly after \xFF would be read as another hex digit.
    EXPECT_EQ(TS::ByteArrayToString(bytes), AnsiString("\0\xFF"
                                                       "a",
                                                       3));
    EXPECT_EQ(TS::StringToByteArray(AnsiString("\0\xFF"
                                               "a",
                                               3)),
              bytes);
}

// ---------------------------------------------------------------- filling and splitting

TEST(StringsSplit, FillingAndPlural) {
    EXPECT_EQ(TS::ShowPluralS(1), "");
    // Zero and negative counts take the plural ending as well.
    EXPECT_EQ(TS::ShowPluralSW(0), u"s");
    EXPECT_EQ(TS::SpsW(-1), u"s");
    EXPECT_EQ(TS::ShowPluralStrW(2, u"en"), u"en");
    EXPECT_EQ(TS::FillIntNull(7, 3), "007");
    EXPECT_EQ(TS::FillIntNull(12345, 3), "12345");
    EXPECT_EQ(TS::FillIntNull(1, 100).size(), 62u); // at most 61 zeros
    // The sign counts towards the width and is not moved to the front: two characters are padded
    // to four, giving 00-5.
    EXPECT_EQ(TS::FillIntNullW(-5, 4), u"00-5");
    // The limit on the zeros keeps a huge width from allocating gigabytes.
    EXPECT_EQ(TS::FillIntNull(1, 2147483647).size(), 62u);
    EXPECT_EQ(TS::FillStrNullW(u"ab", 4), u"00ab");
    EXPECT_EQ(TS::FillBlankFront(u"ab", 4), u"  ab");
    EXPECT_EQ(TS::FillBlankBack("ab", 3), "ab ");
    EXPECT_EQ(TS::FillBlankBack("abcd", 3), "abcd");
    EXPECT_EQ(TS::FillBlankFront(u"x", -7), u"x");
}

TEST(StringsSplit, PositionsAndBetween) {
    // RightPosL counts from the left and RightPos from the right: the last dot in a.b.c is the
    // fourth character from the start and the second from the end.
    EXPECT_EQ(TS::RightPosL(".", "a.b.c"), 4);
    EXPECT_EQ(TS::RightPos(".", "a.b.c"), 2);
    EXPECT_EQ(TS::RightPosWL(u"..", u"a.b.c"), -1);
    EXPECT_EQ(TS::RightPosW(u"x", u"a.b.c"), -1);
    // A miss gives 0 here, whereas the RightPos family gives -1.
    EXPECT_EQ(TS::LastPos("bc", "abcabc"), 5);
    EXPECT_EQ(TS::LastPos("", "abc"), 0);
    // The results match the index of a in the option list, 2 here and 1 below; a is also the
    // option that comes first in abx.
    EXPECT_EQ(TS::OptPos({"b", "x", "a"}, "abx"), 2);
    EXPECT_EQ(TS::OptPos({"x", "a"}, "abx"), 1);
    EXPECT_EQ(TS::OptPos({}, "abx"), -1);
    // An option that does not occur still gives 0, so 0 alone is no proof of a hit. Just the empty
    // list gives -1.
    EXPECT_EQ(TS::OptPos({"q"}, "abx"), 0);
    // The parts of the first text are looked up in the second: ab is not there, cd is found at
    // position 3.
    EXPECT_EQ(TS::PartPos(u"ab;cd;ef", u"xxcd;", u";"), 3);
    EXPECT_EQ(TS::PartPos(u"ab;cd;ef", u"ef", u";"), -1); // the last part is never tested
    EXPECT_EQ(TS::PartPos(u"ab", u"ab", u""), -1);

    // A stop text in front of the start text is passed over, unlike in the GetBetweenW overload
    // that takes positions.
    EXPECT_EQ(TS::GetBetween("x]a[b]c", "[", "]"), "b");
    EXPECT_EQ(TS::GetBetween("x]a[ b ", "[", ""), "b");
    EXPECT_EQ(TS::GetBetween("a\"q\"b", "\"", "\""), "");
    EXPECT_EQ(TS::GetBetween("]]]]", "[", "]"), "");
    EXPECT_EQ(TS::GetBetween("]]][", "[", "]"), ""); // every stop text before the start
    // With equal markers the wide variant reaches from the first to the last one, whereas the Ansi
    // variant above returns an empty text.
    EXPECT_EQ(TS::GetBetweenW(u"say \"a\" and \"b\"", u"\"", u"\""), u"a\" and \"b");
    EXPECT_EQ(TS::GetBetweenW(u"(a)", u"(", u"))"), u"");
    EXPECT_EQ(TS::CheckStringSuffix("file", ".txt"), "file.txt");
    EXPECT_EQ(TS::CheckStringSuffixW(u"file.txt", u".txt"), u"file.txt");
    // An empty text gets no suffix, so it does not turn into a bare extension.
    EXPECT_EQ(TS::CheckStringSuffixW(u"", u".txt"), u"");
}

TEST(StringsSplit, RepeatedReplacementAlwaysEnds) {
    // Passes repeat until no double blank is left: four blanks become two, then one.
    EXPECT_EQ(TS::FastReplaceA("a    b", "  ", " "), "a b");
    EXPECT_EQ(TS::FastReplaceA("abc", "b", "B"), "abc");   // differ only in case: unchanged
    EXPECT_EQ(TS::FastReplaceA("xax", "a", "aa"), "xaax"); // contains the search text: one pass
    EXPECT_EQ(TS::FastReplaceA("abc", "", "x"), "abc");
    // "ab" -> "ba" moves every a to the right; the passes end when none is left
    EXPECT_EQ(TS::FastReplaceA("aabb", "ab", "ba"), "bbaa");
    // recreates the search text on every pass and grows: bounded, never hangs
    AnsiString r = TS::FastReplaceA("ab", "ab", "aabb");
    EXPECT_EQ(r, "aabb"); // contains the search text: one pass
    r = TS::FastReplaceA(AnsiString(3000, 'a') + "b", "ab", "bba");
    // Each a that moves past the run of b doubles it, so 3000 of them would need 2 to the power of
    // 3000 characters. The test therefore checks just an upper limit, 61115 characters for an
    // input of 3001.
    EXPECT_LE(r.size(), 3001u * 16 + 4096 + 3001u * 3);
    // Overlapping hits are counted, at positions 1 and 2.
    EXPECT_EQ(TS::GetStrCount("aaa", "aa"), 2);
    EXPECT_EQ(TS::GetStrCountW(u"abc", u""), 0);
    // Yields one x per comma-separated element, which satisfies the equal counts that
    // ReplaceEachElementW demands. An empty list still yields one.
    EXPECT_EQ(TS::GetReplacerStringForReplaceEachElement(u"a,b,c", u"x"), u"x,x,x");
    EXPECT_EQ(TS::GetReplacerStringForReplaceEachElement(u"", u"x"), u"x");
}

TEST(StringsSplit, FlagsAtTheEnds) {
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u",a,b,", u",", EACH_POS), u"a,b");
    // One flag goes from each end, which uses up both commas.
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u",,", u",", EACH_POS), u"");
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u",a,", u",", FIRST_POS), u"a,");
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u",a,", u",", LAST_POS), u",a");
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u"  a  ", u"  ", EACH_POS), u"  a"); // blank flag
    // The single comma is beginning and end at once; removing it for one end must not cut again
    // for the other.
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEndA(",", ",", EACH_POS), "");
    EXPECT_EQ(TS::DeleteFlagWhenBeginOrEnd(u"abc", u"", EACH_POS), u"abc");
}

TEST(StringsSplit, SplittingKeepsEmptyAndTrailingPieces) {
    // An empty source yields no piece at all, while a lone separator yields two empty ones.
    struct Case {
        String source, at;
        std::vector<String> pieces;
    } cases[] = {
        {u"a,,b", u",", {u"a", u"", u"b"}},
        {u"a,b,", u",", {u"a", u"b", u""}},
        {u",", u",", {u"", u""}},
        {u"abc", u",", {u"abc"}},
        {u"", u",", {}},
        {u"abc", u"", {}},
        {u"a::b:::c", u"::", {u"a", u"b", u":c"}},
        {u"aaa", u"aa", {u"", u""}}, // the appended separator completes one in the text
        {u"\U0001F600|\U0001F600", u"|", {u"\U0001F600", u"\U0001F600"}},
    };
    for (const auto &c : cases) {
        TStringList l;
        l.Add(u"kept"); // a list passed in is appended to, never cleared
        // True does not mean that something was added: an empty source or separator also returns
        // true.
        EXPECT_TRUE(TS::SplitStringW(c.source, c.at, l));
        std::vector<String> expected{u"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(itemsOf(l), expected) << StringToUtf8(c.source);
    }
    TAnsiStringList a;
    // An Ansi list keeps the byte 0xFC as it is, while the wide list below receives it converted
    // to U+00FC.
    EXPECT_TRUE(TS::SplitString("x;\xFC", ";", a));
    EXPECT_EQ(a[1], "\xFC");
    TStringList w;
    EXPECT_TRUE(TS::SplitString("x;\xFC", ";", w));
    EXPECT_EQ(w[1], u"\u00FC");

    String left = u"L", right = u"R";
    EXPECT_TRUE(TS::SplitFirstStringW(u"key=value=x", u"=", left, right));
    EXPECT_EQ(left, u"key");
    EXPECT_EQ(right, u"value=x");
    // Without a separator the whole text goes to the left and the right side is emptied,
    // overwriting the values of the previous call.
    EXPECT_FALSE(TS::SplitFirstStringW(u"novalue", u"=", left, right));
    EXPECT_EQ(left, u"novalue");
    EXPECT_EQ(right, u"");
    AnsiString l8, r8;
    EXPECT_FALSE(TS::SplitFirstString("", "=", l8, r8));

    String before = u"keep", behind = u"keep";
    // Without a digit the output keeps its previous content, unlike SplitFirstStringW.
    EXPECT_FALSE(TS::SplitBeforeFirstNumber(u"abc", before, behind));
    EXPECT_EQ(before, u"keep");
    EXPECT_TRUE(TS::SplitBeforeFirstNumber(u"Nr12a", before, behind));
    EXPECT_EQ(before, u"Nr");
    EXPECT_EQ(behind, u"12a");
    // The number stays with the first part, and the blank before kg is not trimmed.
    EXPECT_TRUE(TS::SplitAfterLastNumber(u"weight 12 kg", before, behind, false, 0));
    EXPECT_EQ(before, u"weight 12");
    EXPECT_EQ(behind, u" kg");
    // The dot behind the 5 is at position 4. With 5 as the last argument it still belongs to the
    // number, with 3 below it goes to the other part.
    EXPECT_TRUE(TS::SplitAfterLastNumber(u"1.5. EUR", before, behind, true, 5));
    EXPECT_EQ(before, u"1.5.");
    EXPECT_TRUE(TS::SplitAfterLastNumber(u"1.5. EUR", before, behind, true, 3));
    EXPECT_EQ(before, u"1.5");
}

// ---------------------------------------------------------------- cleaning and sets

TEST(StringsClean, FlatAndControlCharacters) {
    // With the flag set, umlauts and sharp s are written out; without it each becomes one fill
    // character. Blank and hyphen are filled in both cases.
    EXPECT_EQ(TS::FlatStringW(u"Gr\u00FC\u00DFe an-Alle", u'_', true), u"Gruesse_an_Alle");
    EXPECT_EQ(TS::FlatStringW(u"Gr\u00FC\u00DFe an-Alle", u'_', false), u"Gr__e_an_Alle");
    EXPECT_EQ(TS::FlatString("a \xFC-b", '_', true), "a_ue_b");
    EXPECT_EQ(TS::FlatStringW(u"\U0001F600", u'_', true), u"__"); // each code unit
    // Control characters turn into blanks rather than vanish, so the length stays the same.
    EXPECT_EQ(TS::DeleteControlChars("a\tb\x01"), "a b ");
    EXPECT_EQ(TS::DeleteControlCharsW(u"a\r\n"), u"a  ");
    // A carriage return with line feed counts as one break and gives one blank. A carriage return
    // on its own is kept.
    EXPECT_EQ(TS::Breaks2Blanks("a\r\nb\nc\rd"), "a b c\rd");
    EXPECT_EQ(TS::Breaks2BlanksW(u"\r\n\n"), u"  ");
    EXPECT_EQ(TS::BlanksToUnderScore(u"a b "), u"a_b_");
    EXPECT_EQ(TS::FormatTechnicalName(u"a b,c/d"), u"a_b_c_d");
    // A text of nothing but zeros is left whole instead of ending up empty.
    EXPECT_EQ(TS::ClearLeadingZeros("000"), "000");
    EXPECT_EQ(TS::ClearLeadingZeros("0012"), "12");
    EXPECT_EQ(TS::ClearLeadingZerosW(u""), u"");
}

TEST(StringsClean, PrepareOCRText) {
    // Single letters between words are taken for noise and removed.
    EXPECT_EQ(TS::PrepareOCRText("Rechnung x Nummer"), "Rechnung Nummer");
    // Runs of one letter shrink: four a become one, eight b become two.
    EXPECT_EQ(TS::PrepareOCRText("xaaaa bbbbbbbb"), "xa bb");
    EXPECT_EQ(TS::PrepareOCRText("aaaa b"), ""); // reduced to single letters, then removed
    EXPECT_EQ(TS::PrepareOCRText("Wort a a Ende"), "Wort a Ende"); // only the first one goes
    // Punctuation goes, the tab acts as a blank and the outer blanks are trimmed, while the umlaut
    // byte stays.
    EXPECT_EQ(TS::PrepareOCRText("  M\xFCller,\tGmbH!  "), "M\xFCller GmbH");
    EXPECT_EQ(TS::PrepareOCRText(""), "");
    EXPECT_EQ(TS::PrepareOCRText("x"), "");
}

TEST(StringsClean, TestsAndSets) {
    // An empty text counts as numeric, so a caller that needs a number has to test for empty
    // first.
    EXPECT_TRUE(TS::IsNumeric("", false));
    EXPECT_TRUE(TS::IsNumeric("12 3", true));
    EXPECT_FALSE(TS::IsNumeric("12 3", false));
    EXPECT_TRUE(TS::IsNumeric(u"-1.234,5", true, true));
    EXPECT_FALSE(TS::IsNumeric(u"-1", false, true)); // no effect without AllowBlanks
    EXPECT_TRUE(TS::ContainsNumbers(u"ab1"));
    EXPECT_FALSE(TS::ContainsNumbers(u"abc"));
    // # stands for a digit and the dots for themselves. The lengths have to agree, so a two-digit
    // year fails.
    EXPECT_TRUE(TS::VerifySimpleFormat("##.##.####", "24.12.2024"));
    EXPECT_FALSE(TS::VerifySimpleFormat("##.##.####", "24.12.24"));
    // $ stands for a letter, and an umlaut counts as one.
    EXPECT_TRUE(TS::VerifySimpleFormat(u"$-#", u"\u00E4-1"));
    EXPECT_TRUE(TS::VerifySimpleFormat(u"", u""));
    // The set comes first and the text second: an empty text fits any set, but an empty set
    // accepts no character.
    EXPECT_TRUE(TS::VerifyCharset(u"abc", u""));
    EXPECT_FALSE(TS::VerifyCharset(u"", u"a"));
    EXPECT_TRUE(TS::VerifyCharset(u"abc", u"cab"));
    // The result combines two bits: 1 for a letter that reaches up, such as h, and 2 for one that
    // reaches down, such as g. The letter j sets both and gives 3.
    EXPECT_EQ(TS::ContainHighAndLowChars("ace"), 0);
    EXPECT_EQ(TS::ContainHighAndLowChars("gh"), 3);
    EXPECT_EQ(TS::ContainHighAndLowChars("gq"), 2);
    EXPECT_EQ(TS::ContainHighAndLowChars(u"\u00E4"), 1);
    EXPECT_EQ(TS::ContainHighAndLowChars(u"j"), 3);

    EXPECT_EQ(TS::ApplyCharset(u"0123456789", u"a1b2"), u"12");
    // An empty set means no filter here, whereas ApplyCharsetA below returns an empty text for it.
    // The two also take text and set in opposite order.
    EXPECT_EQ(TS::ApplyCharset(u"", u"a1b2"), u"a1b2");
    TnvCharSet digits;
    for (char c = '0'; c <= '9'; ++c)
        digits.set(static_cast<unsigned char>(c));
    EXPECT_EQ(TS::ApplyTnvCharset(u"a1\u20AC2", digits, false), u"12");
    // The last flag inverts the filter. The euro sign lies beyond the 8-bit range of the set and
    // counts as not contained.
    EXPECT_EQ(TS::ApplyTnvCharset(u"a1\u20AC2", digits, true), u"a\u20AC");
    // The third flag keeps blanks, with the double one reduced to one and the tab turned into one;
    // the fourth removes them again.
    EXPECT_EQ(TS::ApplyCharsetA("a1  b2\tc", "abc", true, false), "a b c");
    EXPECT_EQ(TS::ApplyCharsetA("a1  b2\tc", "abc", true, true), "abc");
    EXPECT_EQ(TS::ApplyCharsetA("abc", "", false, false), "");

    AnsiString secret = "password";
    // Clearing overwrites the characters in place, so this copy shows that other strings with the
    // same content are not affected.
    AnsiString copyOf = secret;
    EXPECT_TRUE(TS::ClearString(secret, 4));
    EXPECT_EQ(secret, AnsiString("\0\0\0\0word", 8));
    EXPECT_EQ(copyOf, "password");
    // A count of 0 clears the whole text; the length stays 8, filled with zero characters.
    EXPECT_TRUE(TS::ClearString(secret, 0));
    EXPECT_EQ(secret, AnsiString(8, '\0'));
    String w = u"ab";
    // A count beyond the end is limited to the length of the text.
    EXPECT_TRUE(TS::ClearStringW(w, 99));
    EXPECT_EQ(w, String(2, u'\0'));
    EXPECT_TRUE(TS::ClearStringW(w, -1));
}

TEST(StringsClean, EqualsRegExW) {
    int percent = -1;
    // The pattern may match anywhere in the text; four digits at the end are enough for 100
    // percent.
    EXPECT_TRUE(TS::EqualsRegExW(u"Invoice 4711", u"\\d{4}", percent));
    EXPECT_EQ(percent, 100);
    EXPECT_FALSE(TS::EqualsRegExW(u"abc", u"x*", percent)); // only the empty text matches
    EXPECT_EQ(percent, 0);
    EXPECT_FALSE(TS::EqualsRegExW(u"ABC", u"abc", percent)); // case-sensitive
    // The preset 7 shows that the output is reset to 0 even when the pattern is invalid and the
    // call raises.
    percent = 7;
    EXPECT_THROW(TS::EqualsRegExW(u"abc", u"(", percent), ERegularExpressionError);
    EXPECT_EQ(percent, 0);
}

// ---------------------------------------------------------------- string-list operations

TEST(StringLists, LookupsAndJoins) {
    struct Obj : TObject {};
    // Declared before the list, so it outlives the pointer stored there.
    Obj o;
    listOf l({u"a=1", u"b=2", u"c=1"});
    l.PutObject(0, &o);
    // The lookup compares the complete entry without regard to case, not the name in front of the
    // equals sign.
    EXPECT_EQ(TnvStringLists::GetObjectByNameFromStringList(u"a", l), nullptr);
    EXPECT_EQ(TnvStringLists::GetObjectByNameFromStringList(u"A=1", l), &o);
    EXPECT_EQ(TnvStringLists::FindValueInStringList(u"1", l, false, false, false), 0);
    // The last flag searches from the end: the value 1 is at index 0 and 2, and now 2 is returned.
    EXPECT_EQ(TnvStringLists::FindValueInStringList(u"1", l, false, false, true), 2);
    EXPECT_EQ(TnvStringLists::FindValueInStringList(u"3", l, false, false, false), -1);
    EXPECT_EQ(TnvStringLists::FindValueInStringList(u" 2 ", l, true, false, false), 1);
    listOf plain({u"x=1", u"noval"});
    // An entry without an equals sign has an empty value, so searching for an empty text finds it.
    EXPECT_EQ(TnvStringLists::FindValueInStringList(u"", plain, false, false, false), 1);

    listOf xyz({u"x", u"y", u"z"});
    // Both indexes are inclusive, and the line break goes between entries, not behind the last
    // one.
    EXPECT_EQ(TnvStringLists::AddValues(xyz, 0, 1, true), u"x\r\ny");
    EXPECT_EQ(TnvStringLists::AddValues(xyz, 0, 1, false), u"xy");
    // Indexes outside the list are limited to it, while a start behind the end gives an empty
    // text.
    EXPECT_EQ(TnvStringLists::AddValues(xyz, -5, 99, false), u"xyz");
    EXPECT_EQ(TnvStringLists::AddValues(xyz, 2, 1, true), u"");
    const TStrings &base = xyz;
    EXPECT_EQ(TnvStringLists::AddValues(base, 1, 2, true), u"y\r\nz");
    listOf lines({u"a\r\n", u"b"});
    // The first entry already ends with a line break and does not get a second one.
    EXPECT_EQ(TnvStringLists::GetCompleteContentWithoutCRLFAtEnd(lines), u"a\r\nb");
    listOf blanks({u"a", u" \t ", u"", u"b", u"\r\n"});
    TnvStringLists::RemoveEmptyLines(blanks);
    EXPECT_EQ(itemsOf(blanks), (std::vector<String>{u"a", u"b"}));
}

TEST(StringLists, ReplaceByElement) {
    // An entry without an equals sign is left alone for NAMES and VALUE. NAMES_AND_VALUES changes
    // its whole text, so plain a becomes plxin x.
    struct Case {
        const char16_t *element;
        bool wholeWord;
        std::vector<String> expected;
    } cases[] = {
        {u"NAMES", false, {u"x=1", u"xb=2", u"c=a", u"plain a"}},
        {u"NAMES", true, {u"x=1", u"xb=2", u"c=a", u"plain a"}},
        {u"VALUE", false, {u"a=1", u"ab=2", u"c=x", u"plain a"}},
        {u"NAMES_AND_VALUES", false, {u"x=1", u"xb=2", u"c=x", u"plxin x"}},
    };
    for (const auto &c : cases) {
        // A new list for each case, because the replacement changes the list itself.
        listOf l({u"a=1", u"ab=2", u"c=a", u"plain a"});
        TStrings &r =
            TnvStringLists::ReplaceInStringList(l, u"a", u"x", false, c.wholeWord, c.element);
        // The returned reference is the same list, not a copy.
        EXPECT_EQ(&r, static_cast<TStrings *>(&l));
        EXPECT_EQ(itemsOf(l), c.expected) << StringToUtf8(c.element);
    }
    // a value that becomes empty keeps its entry, and the walk visits every entry
    listOf v({u"a=1", u"b=1", u"c=1"});
    TnvStringLists::ReplaceInStringList(v, u"1", u"", false, false, u"VALUE");
    EXPECT_EQ(itemsOf(v), (std::vector<String>{u"a=", u"b=", u"c="}));
    // by name: the value stored under the entry's name is rewritten
    listOf w({u"k=1", u"K=2"});
    // The name lookup ignores case and takes the first hit. For K=2 it reads the value of k, which
    // is 1, so 2 is not found and nothing changes.
    TnvStringLists::ReplaceInWideStringList(w, u"2", u"9", false, false, u"VALUE");
    EXPECT_EQ(itemsOf(w), (std::vector<String>{u"k=1", u"K=2"}));
    TnvStringLists::ReplaceInWideStringList(w, U("1"), u"7", true, false, u"VALUE");
    EXPECT_EQ(itemsOf(w), (std::vector<String>{u"k=7", u"K=2"}));
}

TEST(StringLists, DeleteByElement) {
    listOf l({u"a=1", u"b=10", u"c=2"});
    // Without the whole-text flag a value that contains the search text is enough, so 10 goes as
    // well as 1.
    TnvStringLists::DeleteWhenEqualsInStringList(l, u"1", false, false, u"VALUE");
    EXPECT_EQ(itemsOf(l), (std::vector<String>{u"c=2"}));

    listOf e({u"a", u"", u"b", u""});
    // With the whole-text flag an empty search text removes the empty entries. Without it, as
    // below, it matches nothing instead of everything.
    TnvStringLists::DeleteWhenEqualsInWideStringList(e, u"", false, true, u"NAMES_AND_VALUES");
    EXPECT_EQ(itemsOf(e), (std::vector<String>{u"a", u"b"}));
    TnvStringLists::DeleteWhenEqualsInWideStringList(e, u"", false, false, u"NAMES_AND_VALUES");
    EXPECT_EQ(e.Count(), 2);

    // the matching entry goes, not an earlier one that differs only in case
    listOf c({u"a=x", u"a=X"});
    TnvStringLists::DeleteWhenEqualsInStringList(c, u"X", false, true, u"VALUE");
    EXPECT_EQ(itemsOf(c), (std::vector<String>{u"a=x"}));

    listOf k({u"a=1", u"b=2", u"c=3", u"A=1"});
    // The text is a comma-separated list of names to keep. A=1 stays too, although the list has
    // just the lower-case a.
    TnvStringLists::DeleteWhenNotEqualsInStringList(k, u"a,c", false, true, u"NAMES");
    EXPECT_EQ(itemsOf(k), (std::vector<String>{u"a=1", u"c=3", u"A=1"}));
    // An empty list names nothing to keep, so all entries go.
    TnvStringLists::DeleteWhenNotEqualsInStringList(k, u"", false, true, u"NAMES");
    EXPECT_EQ(k.Count(), 0);
}
