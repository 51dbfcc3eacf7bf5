// The date finder: month names, separators, region choice and the reading of date texts.
#include "extraction/nvDateFinder.h"
#include "extraction/nvDateFinder_internal.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "platform/nvSanitizers.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

namespace {

using DF = TnvDateFinder;

TDateTime finder_test_now() {
    return EncodeDate(2024, 3, 20) + 0.5;
}

class DateFinderTest : public ::testing::Test {
protected:
    ScopedTextMiningClock clock_{finder_test_now};

    static std::vector<String> Dates(String text, int32_t &region, bool monthNames) {
        TStringList list;
        DF::GetAllDates(text, region, monthNames, list);
        std::vector<String> r;
        for (int i = 0; i < list.Count(); ++i)
            r.push_back(list[i]);
        return r;
    }
};

struct FinderRow {
    const char16_t *Text;
    bool MonthNames;
    std::vector<String> Expected;
    int32_t Region;
};

} // namespace

TEST_F(DateFinderTest, GetAllDatesTable) {
    const std::vector<FinderRow> rows = {
        // regions 0 and 1 both find it, neither sure: day first wins
        {u"Rechnung vom 05.03.2023", false, {u"2023-03-05"}, 0},
        {u"13.03.2023", false, {u"2023-03-13"}, 0},
        {u"03/25/2023", false, {u"2023-03-25"}, 1},
        {u"2023-03-05", false, {u"2023-03-05"}, 2},
        // month and year only: the first of the month
        {u"Leistung Mai 2023", true, {u"2023-05-01"}, 0},
        {u"Leistung 2023.05.", false, {u"2023-05-01"}, 2},
        {u"keine Angabe", true, {}, 2},
        // found, but no reading parses
        {u"31.02.2023", false, {}, 0},
        // delimiter by delimiter, pattern A before B, duplicates kept; a line break is cut
        {u"1.2.2023 x 2-3-2023 3.4.2023 1.2.2023\r\n",
         false,
         {u"2023-02-01", u"2023-04-03", u"2023-02-01", u"2023-03-02"},
         0},
        // two-digit years through pattern B, this year's sure pattern
        {u"am 15.03.24 und 01.02.99", false, {u"2024-03-15", u"1999-02-01"}, 0},
        // month names of several languages; "Juli" is July, not June
        {u"15. Juli 2023", true, {u"2023-07-15"}, 0},
        {u"5 maj 2023", true, {u"2023-05-05"}, 0},
        {u"3 kwietnia 2023", true, {u"2023-04-03"}, 0},
        {u"5 oca 2023", true, {u"2023-01-05"}, 0},
        {u"1st of May 2023", true, {u"2023-05-01"}, 0},
        {u"7 b\u0159ezen 2023", true, {u"2023-03-07"}, 0},
        {u"Lieferung am 15 Juni 2023", true, {u"2023-06-15"}, 0},
    };
    for (const auto &row : rows) {
        int32_t region = DF::RegionOpen;
        EXPECT_EQ(Dates(row.Text, region, row.MonthNames), row.Expected)
            << std::string(row.Text, row.Text + std::char_traits<char16_t>::length(row.Text));
        EXPECT_EQ(region, row.Region);
    }
}

TEST_F(DateFinderTest, FixedRegionAppends) {
    TStringList list;
    list.Add(u"05.03.2023");
    String text = u"x 06.03.2023";
    int32_t region = 1; // month first: 06.03 is 3 June
    DF::GetAllDates(text, region, false, list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], u"2023-05-03");
    EXPECT_EQ(list[1], u"2023-06-03");
    EXPECT_EQ(region, 1);
}

TEST_F(DateFinderTest, CheckDate) {
    int32_t p = 7;
    // letters read for digits are repaired in texts of 8 to 10 characters
    EXPECT_EQ(DF::CheckDate(u"O5.O3.2O23", 0, p), u"2023-03-05");
    EXPECT_EQ(p, 100);
    p = 7;
    EXPECT_EQ(DF::CheckDate(u"31.02.2023", 0, p), u"");
    EXPECT_EQ(p, 7);
    // the date-time type's day zero is a date like any other
    EXPECT_EQ(DF::CheckDate(u"30.12.1899", 0, p), u"1899-12-30");
    EXPECT_EQ(DF::CheckDate(u"03.13.2024", 1, p), u"2024-03-13");
    // open region: of 3 February and 2 March the nearer to 20 March (the clock) wins
    EXPECT_EQ(DF::CheckDate(u"03.02.2024", 4, p), u"2024-03-02");
    EXPECT_EQ(DF::CheckDate(u"01.03.2024", 4, p), u"2024-03-01");
    EXPECT_EQ(DF::CheckDate(u"2023/03/05", 2, p), u"2023-03-05");
}

TEST_F(DateFinderTest, RegionResultsAndMonthValues) {
    TStringList used, results;
    String best;
    int32_t count = 0;
    bool sure = false;
    DF::GetDatesAboutRegExResult(u"13.03.2023 01-02-2023 02-03-2023", 0, used, best, count, sure,
                                 results);
    EXPECT_EQ(results.CommaText(), u"13.03.2023,01-02-2023,02-03-2023");
    EXPECT_EQ(used.CommaText(), u".,-");
    EXPECT_EQ(best, u"-");
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(sure);

    TStringList month;
    int32_t type = 4;
    DF::TestMonthDateValue(u"x.05.2023 und .6.2024", type, month);
    EXPECT_EQ(month.CommaText(), u"01.05.2023,01.6.2024");
    EXPECT_EQ(type, 0);
    TStringList ymd;
    DF::TestMonthDateValue(u"2023 .05. x", type, ymd);
    EXPECT_EQ(ymd.CommaText(), u"2023.05.01");
    EXPECT_EQ(type, 2);
}

TEST_F(DateFinderTest, WeekOfDateAndDaysBetween) {
    EXPECT_EQ(DF::WeekOfDate(EncodeDate(2023, 1, 1)), 1);
    EXPECT_EQ(DF::WeekOfDate(EncodeDate(2023, 1, 5)), 1);
    EXPECT_EQ(DF::WeekOfDate(EncodeDate(2022, 12, 31)), 52);
    EXPECT_EQ(DF::WeekOfDate(EncodeDate(2020, 12, 31)), 53);
    const TDateTime a = EncodeDate(2023, 1, 2) + 0.5, b = EncodeDate(2023, 1, 1);
    EXPECT_EQ(DF::DaysBetween2(a, b), 1);
    EXPECT_EQ(DF::DaysBetween2(b, a), 1);
}

TEST_F(DateFinderTest, ReplaceMonthLablesExact) {
    struct Row {
        const char16_t *In, *Out;
        bool Found;
    };
    const Row rows[] = {
        {u"15. M\u00e4rz 2023", u"15.03.2023", true},
        {u"1st of May 2023", u"1.05.2023", true},
        {u"march", u".03.ch", true},
        {u"first", u"fir", false},
        {u"M\u00c4RZ", u"m\u00c4rz", false}, // only A to Z are lowered
        {u"a, b", u"a.b", false},
    };
    for (const Row &r : rows) {
        String t = r.In;
        EXPECT_EQ(DF::ReplaceMonthLables(t, u".", u""), r.Found);
        EXPECT_EQ(t, r.Out);
    }
    String t = u"15. M\u00e4rz 2023";
    EXPECT_FALSE(DF::ReplaceMonthLables(t, u".", u"x")); // a label selects no month list
    EXPECT_EQ(t, u"15.m\u00e4rz 2023");
}

TEST_F(DateFinderTest, ReplaceMonthLablesApproximate) {
    struct Row {
        const char16_t *In, *Out;
    };
    const Row rows[] = {
        {u"15. Juli 2023", u"15.07.2023"},
        {u"15. Juni 2023", u"15.06.2023"},
        {u"15. Julli 2023", u"15.07.2023"}, // a misspelling after juli still wins
        {u"2. Sept. 2023", u"2.09.2023"},
        {u"M\u00c4RZ 2023", u".03.2023"}, // approximately the same as m\u00e4rz
        {u"E-Mail: a", u"e.05.: a"},      // the retry "mai." scores 75 against "mail"
    };
    for (const Row &r : rows) {
        String t = r.In;
        EXPECT_TRUE(DF::ReplaceMonthLablesEx(t, u".", u""));
        EXPECT_EQ(t, r.Out);
    }
}

TEST_F(DateFinderTest, NormalizeDateSeparators) {
    EXPECT_EQ(DF::NormalizeDateSeparators(u"2023/05/01", u"."), u"2023.05.01");
    EXPECT_EQ(DF::NormalizeDateSeparators(u"05 - 01", u"."), u"05.01");
    EXPECT_EQ(DF::NormalizeDateSeparators(u".05.", u"."), u"05");
    EXPECT_EQ(DF::NormalizeDateSeparators(u"1 \\\\ 2\\3'4 , 5", u"-"), u"1-2-3-4-5");
    EXPECT_EQ(DF::NormalizeDateSeparators(u"1--2", u"-"), u"1-2");
}

TEST_F(DateFinderTest, LengthFilterKeepsTheOutcome) {
    const char16_t *texts[] = {
        u"15. Juli 2023",
        u"Rechnung vom 3. Sept. 2023, Lieferung Oktober, Zahlung bis 1st of December",
        u"Leistungszeitraum: Januar - M\u00e4rz 2024; E-Mail: info@example.com",
        u"Invoice date Jan 5th, 2023; due Febuary 4, 2023; Julli; Augst; mai.",
        u"5 maj 2023, 3 kwietnia 2023, 5 oca 2023, 7 b\u0159ezen 2023, 1 \u015fubat",
        u"",
        u"   ",
    };
    for (const char16_t *text : texts) {
        String a = text, b = text;
        const bool ra = DF::ReplaceMonthLablesEx(a, u".", u"", true);
        const bool rb = DF::ReplaceMonthLablesEx(b, u".", u"", false);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ra, rb);
    }
}

namespace {

// The approximate month step done literally: the fuzzy position over the word list of the
// whole text for every month name, then every pattern replaced over the whole text.
bool month_step_reference(String &Text, const String &S) {
    for (char16_t &c : Text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    Text = TnvStrings::ReplaceW(DF::NormalizeDateSeparators(Text, S), u".", u". ");
    bool result = false;
    for (const date_finder::MonthName &e : date_finder::month_names()) {
        const TWideStringArray &exclusions = date_finder::other_months_only(e.Month);
        String L = e.Name, hit;
        double accuracy = 0;
        TPoint at;
        auto fuzzy = [&](const String &find) {
            return TnvPluvexTools::FuzzyPos(find, Text, exclusions, 75,
                                            nvXSA_DamerauLevenshteinDistance, hit, accuracy, at,
                                            true) >= 0;
        };
        if (fuzzy(L) || fuzzy(L + S)) {
            L = hit;
            result = true;
        }
        if (Text.find(L) == String::npos)
            continue;
        result = true;
        for (const String &p : {u" " + L + S + u" ", u" " + L + S, u" " + L + u" ", S + L + u" ",
                                S + L + S, L + u" ", L})
            Text = TnvStrings::ReplaceW(Text, p, S + e.Number + S);
    }
    for (const char16_t *f :
         {u" the", u"the ", u"the", u"st", u"nd", u"rd", u"th", u" of", u"of", u"er ", u"er"})
        Text = TnvStrings::ReplaceW(Text, f, String());
    Text = TnvStrings::ReplaceW(Text, u". ", u".");
    if (result)
        Text = TnvStrings::ReplaceW(TnvStrings::ReplaceW(Text, u",", S), u"." + S, S);
    return result;
}

// The length of the generated texts: under the sanitizers, where approximate searches take many
// times as long, a third.
#if defined(NV_ADDRESS_SANITIZER) || defined(NV_THREAD_SANITIZER)
constexpr size_t kMonthTextLength = 400;
#else
constexpr size_t kMonthTextLength = 1200;
#endif

// Seed's text of month names, their misspellings, fillers and numbers between separators:
// many replacements side by side, words that merge and equally good candidates.
String month_words_text(unsigned Seed) {
    std::mt19937 rng(Seed);
    const std::vector<date_finder::MonthName> &names = date_finder::month_names();
    const char16_t *const separators[] = {u" ", u". ", u"-", u"/", u", ", u"\r\n", u".", u" - "};
    const String letters = u"aeimnortu\u00e4\u0159";
    String t;
    while (t.size() < kMonthTextLength) {
        String w = names[rng() % names.size()].Name;
        switch (rng() % 6) {
        case 0:
            w[rng() % w.size()] = letters[rng() % letters.size()];
            break;
        case 1:
            w.insert(rng() % w.size(), 1, letters[rng() % letters.size()]);
            break;
        case 2:
            w = rng() % 2 ? u"1st of" : u"the";
            break;
        case 3:
            w = TnvStrings::FillIntNullW(static_cast<int>(rng() % 2030), 2);
            break;
        default:
            break;
        }
        if (rng() % 4 == 0)
            w[0] = static_cast<char16_t>(w[0] >= u'a' && w[0] <= u'z' ? w[0] - 32 : w[0]);
        t += w;
        t += separators[rng() % std::size(separators)];
    }
    return t;
}

// Seed's text of letters, digits and separators at random (month names turn up inside words).
String month_random_text(unsigned Seed) {
    std::mt19937 rng(Seed);
    const String chars = u"abcdefghijklmnopqrstuvwxyzJMO0123456789 .-/,\u00e4";
    String t(kMonthTextLength, u' ');
    for (char16_t &c : t)
        c = chars[rng() % chars.size()];
    return t;
}

} // namespace

// The month step counts the words once and updates them where a replacement changed the text;
// it must give what the literal step gives, also for separators that share characters with
// month names (a, which takes the step over the whole text) and for no separator at all.
TEST_F(DateFinderTest, MonthStepMatchesTheLiteralStep) {
    std::vector<String> texts = {u"", u"   ", u"\u00a0\u2000", u"15. Juli 2023 juli juni",
                                 u"Mai mai. mai-mai/Mai\r\nmaix xmai m\u00e4rz Marz M\u00c4RZ"};
    for (unsigned seed = 1; seed <= 2; ++seed) {
        texts.push_back(month_words_text(seed));
        texts.push_back(month_random_text(seed));
    }
    for (const String &text : texts) {
        for (const char16_t *sep : {u".", u"-", u"a", u""}) {
            String got = text, want = text;
            const bool r = DF::ReplaceMonthLablesEx(got, sep, u"");
            EXPECT_EQ(r, month_step_reference(want, sep));
            EXPECT_EQ(got, want) << "separator '" << StringToUtf8(sep) << "' on\n"
                                 << StringToUtf8(text);
        }
    }
}
