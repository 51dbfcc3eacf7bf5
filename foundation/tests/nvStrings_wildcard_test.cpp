#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_wildcard.h"
#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;
using TS = TnvStrings;

TEST(StringsWildcard, SwitchOverloadTable) {
    struct Case {
        const char16_t *s, *p;
        bool trim, ignoreCase, star, underline, expected;
    } cases[] = {
        {u"abc.txt", u"*.txt", false, false, true, false, true},
        {u"ABC.TXT", u"*.txt", false, false, true, false, false},
        {u"ABC.TXT", u"*.txt", false, true, true, false, true},
        // backtracking: a later occurrence of the last part is found
        {u"a.txt.txt", u"*.txt", false, false, true, false, true},
        {u"xabcabc", u"*abc", false, false, true, false, true},
        {u"xabcabd", u"*abc", false, false, true, false, false},
        {u"abxxcdxxef", u"ab*cd*ef", false, false, true, false, true},
        {u"abcdef", u"a_c*", false, false, true, true, true},
        {u"abc", u"a_c", false, false, false, true, true},
        {u"ab", u"a_c", false, false, false, true, false},
        {u"a_c", u"a_c", false, false, false, true, true},
        {u"abc", u"a_c", false, false, false, false, false}, // no signs: plain equality
        {u"a_c", u"a_c", false, false, false, false, true},
        {u" abc ", u"abc", true, false, false, false, true},
        {u" abc ", u"abc", false, false, false, false, false},
        {u"", u"*", false, false, true, false, true},
        {u"anything", u"*", false, false, true, false, true},
        {u"abc", u"a**c", false, false, true, false, true}, // adjacent stars act as one
        {u"", u"", false, false, true, true, true},
        {u"a", u"", false, false, true, true, false},
        {u"ab", u"abc*", false, false, true, false, false}, // pattern longer than the text
        {u"x", u"*_*_", false, false, true, true, false},
    };
    for (const Case &c : cases) {
        int percent = -1;
        EXPECT_EQ(TS::EqualsExW(c.s, c.p, c.trim, c.ignoreCase, c.star, c.underline, percent),
                  c.expected)
            << std::string(c.s, c.s + std::char_traits<char16_t>::length(c.s)) << " vs "
            << std::string(c.p, c.p + std::char_traits<char16_t>::length(c.p));
        EXPECT_EQ(percent, c.expected ? 100 : 0);
    }
}

TEST(StringsWildcard, SignOverload) {
    EXPECT_TRUE(TS::EqualsExW(u"abcdef", u"a?c%", false, false, u"%", u"?"));
    EXPECT_FALSE(TS::EqualsExW(u"abcdef", u"a?d%", false, false, u"%", u"?"));
    // equal signs: only the many-character sign is in use
    EXPECT_TRUE(TS::EqualsExW(u"abc", u"a%", false, false, u"%", u"%"));
    EXPECT_TRUE(TS::EqualsExW(u"ab?", u"ab%?", false, false, u"%", u"")); // "?" is literal
    EXPECT_FALSE(TS::EqualsExW(u"abx", u"ab%?", false, false, u"%", u""));
    EXPECT_TRUE(TS::EqualsExW(u"abx?", u"ab%?", false, false, u"%", u""));
    // a longer many-character sign
    EXPECT_TRUE(TS::EqualsExW(u"a123b", u"a<*>b", false, false, u"<*>", u""));
}

TEST(StringsWildcard, FileMatcherSharesTheBacktracking) {
    auto m = [](std::string_view n, std::string_view p) {
        return wildcardMatch(n, p, '*', '?', [](char a, char b) { return a == b; });
    };
    EXPECT_TRUE(m("a.txt.txt", "*.txt"));
    EXPECT_TRUE(m("abc", "a?c"));
    EXPECT_FALSE(m("abcd", "a?c"));
    // many stars and a long name stay fast (no exponential backtracking)
    EXPECT_FALSE(m(std::string(5000, 'a'), "*a*a*a*a*a*a*a*b"));
}

TEST(StringsWildcard, Distance) {
    double p = 0;
    EXPECT_TRUE(TS::EqualsWithDistanceW(u"Haus", u"Maus", false, false, 75, p));
    EXPECT_DOUBLE_EQ(p, 75);
    EXPECT_FALSE(TS::EqualsWithDistanceW(u"Haus", u"Maus", false, false, 76, p));
    EXPECT_DOUBLE_EQ(p, 75);
    TS::EqualsWithDistanceW(u"haus", u"HAUS", false, false, 0, p);
    EXPECT_DOUBLE_EQ(p, 0);
    EXPECT_TRUE(TS::EqualsWithDistanceW(u" haus", u"HAUS", true, true, 100, p));
}

TEST(StringsWildcard, Templates) {
    EXPECT_TRUE(TS::CheckStringTemplate(u"a=1;b=1", u"a=", u"1", u";", FIRST_POS));
    EXPECT_FALSE(TS::CheckStringTemplate(u"a=1;b=1", u"a=", u"1", u";", LAST_POS));
    EXPECT_FALSE(TS::CheckStringTemplate(u"a=1;b=1", u"a=", u"1", u";", EACH_POS));
    EXPECT_TRUE(TS::CheckStringTemplate(u"a=1;b=1", u"a=", u"x", u";", EACH_POS));
    EXPECT_FALSE(TS::CheckStringTemplate(u"1;", u"a=", u"1", u";", FIRST_POS)); // before start

    listOf nr{u"Nr %SEARCH_STRING%"}, none{};
    EXPECT_EQ(TS::CheckSearchStringWithStringTemplates(u"Nr 5 and 5", u"5", nr), 2);
    EXPECT_EQ(TS::CheckSearchStringWithStringTemplates(u"Nr 5 and 5", u"5", none), 1);
    EXPECT_EQ(TS::CheckSearchStringWithStringTemplates(u"Nr 5 and 5", u"7", nr), 0);
    EXPECT_EQ(TS::CheckSearchStringWithStringTemplates(u"Nr 5", u"5", nr), 0);

    const std::vector<AnsiString> ex = {"Nr %SEARCH_STRING%"};
    EXPECT_EQ(TS::PosIgnoreTemplateW(u"Nr 5 and 5", u"5", 1, 100, ex, false), 10);
    EXPECT_EQ(TS::PosIgnoreTemplateW(u"Nr 5 and 5", u"5", 1, 9, ex, false), 0);
    EXPECT_EQ(TS::PosIgnoreTemplateW(u"nr 5 and 5", u"5", 1, 100, ex, true), 10);
    EXPECT_EQ(TS::PosIgnoreTemplateW(u"nr 5 and 5", u"5", 1, 100, ex, false), 4);
    EXPECT_TRUE(TS::ContainsBetweenIgnoreTemplates(u"Nr 5 and 5", u"5", 0, 100, ex, false));
    EXPECT_EQ(TS::PosIgnoreTemplateW(u"", u"5", 1, 100, ex, false), 0);
    EXPECT_THROW(TS::PosIgnoreTemplateW(u"", u"5", 5, 5, ex, false), EConvertError);
}
