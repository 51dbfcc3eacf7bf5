/*
 * Checks the regular expression helpers: collecting matches, taking the first match from a list of
 * expressions, extracting ids and numbers, and cutting one element out of a larger expression.
 * Results go into lists the caller passes in. Blank matches count as none, and a failure of the
 * engine surfaces as ERegularExpressionError.
 */
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;
using TS = TnvStrings;
using V = std::vector<String>;

TEST(StringsRegex, ResultsSkipBlankMatches) {
    TStringList r;
    // The star also matches nothing at the places between the numbers; those empty matches must
    // not reach the list.
    TS::GetAllRegExResults(u"a 1 b 22", u"[0-9]*", r);
    EXPECT_EQ(itemsOf(r), (V{u"1", u"22"}));
    TStringList blanks;
    TS::GetAllRegExResults(u"a  b", u" +", blanks);
    EXPECT_EQ(blanks.Count(), 0);
    TAnsiStringList a;
    // This overload works on single bytes: 0xE4 alone is not valid UTF-8.
    TS::GetAllRegExResults(AnsiString("x \xE4\xE4 y"), AnsiString("\xE4+"), a);
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(a[0], "\xE4\xE4");
    EXPECT_TRUE(TS::CheckRegularExpressionOnStr(u"[0-9]+", u"ab 7"));
    EXPECT_FALSE(TS::CheckRegularExpressionOnStr(u" *", u"   "));
    EXPECT_THROW(TS::CheckRegularExpressionOnStr(u"(", u"x"), ERegularExpressionError);
}

TEST(StringsRegex, PathologicalPatternRaisesInsteadOfHanging) {
    // Each "a" fits several branches, so the ways to split 40 of them grow exponentially, and the
    // "!" stops "$" from matching after any split.
    const String text = String(40, u'a') + u"!";
    EXPECT_THROW(TS::CheckRegularExpressionOnStr(u"(a|aa|a?)+$", text + u"b"),
                 ERegularExpressionError);
}

TEST(StringsRegex, FirstResultFromList) {
    // The first expression does match "A 12", but only with a blank, so the search goes on to
    // index 2.
    listOf exprs{u" ", u"X[0-9]+", u"[0-9]+"};
    int idx = 99;
    EXPECT_EQ(TS::GetFirstRegExResultAndIndexFromList(u"A 12", exprs, idx), u"12");
    EXPECT_EQ(idx, 2);
    // A start index past the end finds nothing and sets -1; a negative one starts at the
    // beginning.
    EXPECT_EQ(TS::GetFirstRegExResultAndIndexFromList(u"A 12", exprs, 3, idx), u"");
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(TS::GetFirstRegExResultAndIndexFromList(u"A 12", exprs, -5, idx), u"12");
    listOf empty{};
    EXPECT_EQ(TS::GetFirstRegExResultAndIndexFromList(u"A 12", empty, idx), u"");
    EXPECT_EQ(idx, -1);
}

TEST(StringsRegex, IdsAndNumbers) {
    TStringList ids;
    // The listed signs may occur in the id but are removed from the result. The length limits
    // apply after that: "RE-2021/0042" has 12 characters, the result 10, so it passes a limit of
    // 10 and fails one of 9.
    TS::GetAllIDs(u"Rechnung RE-2021/0042 vom", u"RE-", u"", u"/,-", 5, 10, ids);
    EXPECT_EQ(itemsOf(ids), V{u"RE20210042"});
    TStringList shorter;
    TS::GetAllIDs(u"Rechnung RE-2021/0042 vom", u"RE-", u"", u"/,-", 5, 9, shorter);
    EXPECT_EQ(shorter.Count(), 0);

    TStringList n1, n2, n3;
    // With both flags set, points and commas inside a number are kept, but the full stop after "7"
    // is not. Without them each sign splits the number.
    TS::GetAllNumbers(u"Summe 1.234,56 EUR, Pos. 7.", true, true, n1);
    EXPECT_EQ(itemsOf(n1), (V{u"1.234,56", u"7"}));
    TS::GetAllNumbers(u"Summe 1.234,56 EUR, Pos. 7.", false, false, n2);
    EXPECT_EQ(itemsOf(n2), (V{u"1", u"234", u"56", u"7"}));
    TS::GetAllNumbers(u"12,", false, true, n3);
    EXPECT_EQ(itemsOf(n3), V{u"12"});
}

TEST(StringsRegex, ElementOfExpression) {
    const String frag = u"(RE)([0-9]{6})(/[0-9]{2})";
    TStringList r;
    // Elements are the bracketed groups, counted from 1. The whole expression has to match, but
    // only the chosen element is returned.
    TS::GetFromRegularExpressionEx(frag, u"Nr RE123456/21", 2, 0, 0, r);
    EXPECT_EQ(itemsOf(r), V{u"123456"});
    TStringList first, last;
    // first and last element: the empty side leaves that end alone
    TS::GetFromRegularExpressionEx(frag, u"Nr RE123456/21", 1, 0, 0, first);
    EXPECT_EQ(itemsOf(first), V{u"RE"});
    TS::GetFromRegularExpressionEx(frag, u"Nr RE123456/21", 3, 0, 0, last);
    EXPECT_EQ(itemsOf(last), V{u"/21"});
    TStringList e;
    // There are three elements, so 4 is out of range. An index of 0 raises a different type, even
    // with a text that does not match.
    EXPECT_THROW(TS::GetFromRegularExpressionEx(frag, u"Nr RE123456/21", 4, 0, 0, e), Exception);
    EXPECT_THROW(TS::GetFromRegularExpressionEx(frag, u"x", 0, 0, 0, e), EStringListError);
    TStringList a;
    TS::GetFromRegularExpressionEx(AnsiString("(RE)([0-9]{6})"), AnsiString("RE123456"), 2, 0, 0,
                                   a);
    EXPECT_EQ(itemsOf(a), V{u"123456"});
}
