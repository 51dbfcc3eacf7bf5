// Text search of the tools: word and token lists, fuzzy position, regular-expression results.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvExceptions.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

using TS_T = TnvPluvexTools;

struct SearchWordRow {
    const char16_t *Source;
    std::vector<TnvPluvexWord> Expected;
};

void search_expect_words(const TnvPluvexWords &got, const std::vector<TnvPluvexWord> &want,
                         const String &source) {
    ASSERT_EQ(got.size(), want.size()) << std::string(source.begin(), source.end());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Word, want[i].Word);
        EXPECT_EQ(got[i].Column, want[i].Column) << i;
        EXPECT_EQ(got[i].Row, want[i].Row) << i;
        EXPECT_EQ(got[i].Offset, want[i].Offset) << i;
    }
}

} // namespace

TEST(PluvexSearch, CompileWordListTable) {
    const std::vector<SearchWordRow> rows = {
        {u"Invoice no: 4711.", {{u"Invoice", 1, 1, 1}, {u"no", 9, 1, 9}, {u"4711", 13, 1, 13}}},
        // one-character, one character repeated, doubled words; case makes a new word
        {u"aa -- x ab ab AB", {{u"ab", 9, 1, 9}, {u"AB", 15, 1, 15}}},
        // a word after LF starts at column 1 of the next row; a tab ends a word
        {u"one\ntwo\tsix", {{u"one", 1, 1, 1}, {u"two", 1, 2, 5}, {u"six", 5, 2, 9}}},
        // one trailing and one leading point are removed
        {u"..ab.. .cd", {{u".ab.", 1, 1, 1}, {u"cd", 8, 1, 8}}},
        // characters above U+00FF count by their whole value: U+011B is a letter, U+0120
        // no blank
        {u"b\u0159ezen t\u011bst a\u0120b",
         {{u"b\u0159ezen", 1, 1, 1}, {u"t\u011bst", 8, 1, 8}, {u"a\u0120b", 13, 1, 13}}},
    };
    for (const auto &row : rows) {
        TnvPluvexWords words;
        ASSERT_TRUE(TS_T::CompileWordList(row.Source, words, 2, 99));
        search_expect_words(words, row.Expected, row.Source);
    }
    TnvPluvexWords limited;
    TS_T::CompileWordList(u"ab abcd abcdef", limited, 3, 4);
    search_expect_words(limited, {{u"abcd", 4, 1, 4}}, u"");
}

TEST(PluvexSearch, CompileWordListIsLinear) {
    // 300 KB of distinct words: a comparison of each word with every earlier one takes
    // minutes, a set a fraction of a second.
    String text;
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string n = std::to_string(i);
        text += u"w" + String(n.begin(), n.end()) + u" ";
    }
    TnvPluvexWords words;
    ASSERT_TRUE(TS_T::CompileWordList(text, words, 2, 99));
    EXPECT_GT(words.size(), 40000u);
    EXPECT_EQ(words[1].Word, u"w1");
}

TEST(PluvexSearch, CompileTokenListTable) {
    TnvPluvexWords t;
    TS_T::CompileTokenList(u"abcd", t, 2);
    search_expect_words(t, {{u"ab", 1, 1, 1}, {u"bc", 2, 1, 2}, {u"cd", 3, 1, 3}}, u"abcd");
    TS_T::CompileTokenList(u"ab", t, 3);
    search_expect_words(t, {{u"ab", 1, 1, 1}}, u"ab");
    // lines end at CR LF, the second line's offsets count the CR LF; an empty line gives none
    TS_T::CompileTokenList(u"abc\r\n\r\nxy", t, 2);
    search_expect_words(t, {{u"ab", 1, 1, 1}, {u"bc", 2, 1, 2}, {u"xy", 1, 3, 8}}, u"");
    // a lone LF stays inside the line
    TS_T::CompileTokenList(u"a\nb", t, 3);
    search_expect_words(t, {{u"a\nb", 1, 1, 1}}, u"");
    TS_T::CompileTokenList(u"abc", t, 0);
    EXPECT_TRUE(t.empty());
}

TEST(PluvexSearch, FuzzyPosThresholdAndBestHit) {
    String hit;
    double acc = 7;
    TPoint pos;
    // blank Find: -1, HitAccuracy unchanged
    EXPECT_EQ(TS_T::FuzzyPos(u" \t", u"abc", {}, 80, nvXSA_DamerauLevenshteinDistance, hit, acc,
                             pos, true),
              -1);
    EXPECT_EQ(acc, 7);
    // "abcdf" against "abcde": distance 1 of 5 = 80
    const String src = u"xx zz\nfoo abcdf";
    EXPECT_EQ(TS_T::FuzzyPos(u"abcde", src, {}, 80, nvXSA_DamerauLevenshteinDistance, hit, acc, pos,
                             true),
              11);
    EXPECT_DOUBLE_EQ(acc, 80.001);
    EXPECT_EQ(hit, u"abcdf");
    EXPECT_EQ(pos.X, 5);
    EXPECT_EQ(pos.Y, 2);
    EXPECT_EQ(TS_T::FuzzyPos(u"abcde", src, {}, 81, nvXSA_DamerauLevenshteinDistance, hit, acc, pos,
                             true),
              -1);
    EXPECT_EQ(hit, u"abcdf"); // named even below the threshold
    EXPECT_DOUBLE_EQ(acc, 80.001);
    // of equal scores the first wins
    EXPECT_EQ(TS_T::FuzzyPos(u"abcd", u"abcx abcy", {}, 70, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, true),
              1);
    EXPECT_EQ(hit, u"abcx");
    // token based: the tokens have the length of Find
    EXPECT_EQ(TS_T::FuzzyPos(u"cde", u"abcdefg", {}, 100, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, false),
              3);
}

TEST(PluvexSearch, FuzzyPosExclusions) {
    String hit;
    double acc = 0;
    TPoint pos;
    const String src = u"Total total sum";
    // a plain exclusion removes only the equal candidate (case regarded)
    EXPECT_EQ(TS_T::FuzzyPos(u"total", src, {u"Total"}, 100, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, true),
              7);
    EXPECT_EQ(TS_T::FuzzyPos(u"total", src, {u"TOTAL"}, 100, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, true),
              7);
    // a wildcard exclusion (ignoring case) removes matches below Accuracy 100 only
    EXPECT_EQ(TS_T::FuzzyPos(u"total", src, {u"tot*"}, 99, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, true),
              -1);
    EXPECT_TRUE(hit.empty()); // "sum" scores 0
    EXPECT_EQ(TS_T::FuzzyPos(u"total", src, {u"tot_l"}, 100, nvXSA_DamerauLevenshteinDistance, hit,
                             acc, pos, true),
              7);
}

TEST(PluvexSearch, FuzzyStringCompareAndOtherScores) {
    String hit;
    double acc = 0;
    TPoint pos;
    EXPECT_EQ(TS_T::FuzzyPos(u"in*", u"Rechnung Invoice inside", {}, 100, nvXSA_FuzzyStringCompare,
                             hit, acc, pos, true),
              10);
    EXPECT_EQ(hit, u"Invoice");
    EXPECT_DOUBLE_EQ(acc, 100.001);
    EXPECT_EQ(TS_T::FuzzyPos(u"zz*", u"Rechnung Invoice", {}, 50, nvXSA_FuzzyStringCompare, hit,
                             acc, pos, true),
              -1);
    EXPECT_TRUE(hit.empty());
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(TS_T::FuzzyPos(u"Meier", u"Herr Meyer", {}, 100, nvXSA_ColognePhoneticsEquivalent,
                             hit, acc, pos, true),
              6);
    EXPECT_EQ(TS_T::FuzzyPos(u"Rechnung", u"xx Rechnung", {}, 100, nvXSA_norvikPatternMatching, hit,
                             acc, pos, true),
              4);
}

TEST(PluvexSearch, RegularExpressionResults) {
    // patterns in order, a match listed once, and 12 not after 112 (a plain substring test)
    const String src = u"Nr 112 and 12\r\nab 7 ab";
    EXPECT_EQ(TS_T::GetFromRegularExpression(src, u"  ab \r\n[0-9]+\r\n\r\n"),
              u"ab\r\n112\r\n7\r\n");
    // a word boundary matches at the very start of a line thanks to the blank put there
    EXPECT_EQ(TS_T::GetFromRegularExpression(u"Nr\nNr", u"[ ]Nr[ ]"), u" Nr \r\n");
    EXPECT_EQ(TS_T::GetFromRegularExpression(u"x", u"y"), u"");
    EXPECT_THROW(TS_T::GetFromRegularExpression(u"x", u"(a"), Exception);
    // long matches: a match that ends an earlier, longer match is not listed again
    const String longWord = String(200, u'a') + u"b";
    EXPECT_EQ(TS_T::GetFromRegularExpression(longWord + u" " + longWord,
                                             u"a+b\r\na{150}b\r\na{3}b\r\nb{1}"),
              longWord + u"\r\n");
    EXPECT_EQ(TS_T::GetFromRegularExpression(u"x" + longWord, u"a{150}b\r\nxa+b"),
              String(150, u'a') + u"b\r\nx" + longWord + u"\r\n");

    TStringList list;
    list.Add(u"AB");
    TS_T::GetListFromRegularExpression(src, u"[0-9]+\r\nab", list, true);
    EXPECT_EQ(list.CommaText(), u"AB,112,12,7"); // the list's own comparison ignores case
    TS_T::GetListFromRegularExpression(src, u"[0-9]{3}", list, false);
    EXPECT_EQ(list.CommaText(), u"112");
}

TEST(PluvexSearch, PreparedTextAndLines) {
    EXPECT_EQ(TS_T::PrepareTextForRegularExpression(u"a\r\nb\rc\n\nd"),
              u" a \r\n b \r\n c \r\n  \r\n d \r\n");
    EXPECT_EQ(TS_T::PrepareTextForRegularExpression(u""), u"");
    TStringList l;
    l.Add(u"x");
    EXPECT_TRUE(TS_T::StringToList(u"a  \r\n\nb\t \n\n", l));
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], u"a ");
    EXPECT_EQ(l[1], u" ");
    EXPECT_EQ(l[2], u"b ");
}

TEST(PluvexSearch, InflateAndDeflate) {
    TRelRect r{0, 0, 10, 10, 99, 99};
    TRelRect d = TS_T::DeflateRect(r, 6);
    EXPECT_EQ(d.Left, 6);
    EXPECT_EQ(d.Right, 4);
    EXPECT_EQ(d.Width, 2);
    EXPECT_EQ(d.Height, 2);
    TRelRect i = TS_T::InflateRect(r, 2);
    EXPECT_EQ(i.Left, -2);
    EXPECT_EQ(i.Bottom, 12);
    EXPECT_EQ(i.Width, 14); // from Right and Left, not the input's Width
}
