/*
 * Checks how date texts are found per country, cleaned into date values, and reduced to the newest
 * or oldest one. Cleaning can filter against the current time, so tests that depend on "today"
 * hold a FixedClock while they run. The hashed variants carry the text as found as the key and the
 * date as its value.
 */
#include "foundation/nvStrings.h"
#include "nvStrings_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::test;
using TS = TnvStrings;
using V = std::vector<String>;

namespace {
// Returns the whole list as a vector, so that order and duplicates are compared as well.
V found(const String &text, const String &country, bool withoutNames) {
    TStringList l;
    TS::GetAllDatesW(text, country, withoutNames, l);
    return itemsOf(l);
}
} // namespace

// The flag turns month names into numbers; without it the text comes back in lower case with its
// name. The country is accepted with blanks and in capitals. "%ALL%" can list one date more than
// once, as "15.01.2020" shows.
TEST(StringsDates, FindingTable) {
    struct Case {
        const char16_t *text, *country;
        bool withoutNames;
        V expected;
    } cases[] = {
        {u"Rechnung vom 15. März 2021", u"de", true, {u"15.03.2021"}},
        {u"Rechnung vom 15. März 2021", u"de", false, {u"15. märz 2021"}},
        {u"am 15.01.2020", u"%ALL%", true, {u"15.01.2020", u"15.01.2020"}},
        {u"am 15.01.2020", u"de", true, {u"15.01.2020"}},
        {u"am 15.01.3020", u"de", true, {u"15.01.30"}},
        {u"15. februar 2021", u"de", true, {}},
        {u"Datum 3.4.2021", u" DE ", true, {u"3.4.2021"}},
        {u"2021-03-04 und 5/6/07", u"us", true, {u"2021-03-04", u"5/6/07"}},
        {u"le 3-mars-2021", u"fr", true, {u"3-03-2021"}},
        {u"am 3.january 2021", u"en", true, {u"3.01.y2021"}}, // 'jan.' is no prefix here
        {u"il 3.gennaio.2021", u"it", true, {u"3.01.2021"}},
        {u"el 3-enero-2021", u"es", true, {u"3-01-2021"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(c.text, c.country, c.withoutNames), c.expected);
}

TEST(StringsDates, HashedVariant) {
    THashedStringList h;
    TS::GetAllDatesW(u"am 15. März 2021", u"de", true, h);
    ASSERT_EQ(h.Count(), 1);
    // The key is the lower-case text as found, the value its numeric form.
    EXPECT_EQ(h[0], u"15. märz 2021=15.03.2021");
}

TEST(StringsDates, CleaningTable) {
    FixedClock clock; // 2024-06-15 12:00
    // Day comes before month, whichever separator is used. Two-digit years up to 70 fall in this
    // century and 71 in the last: "1.1.70" is 2070, "1.1.71" is 1971. "2021.03" and "März" give no
    // date, so seven texts leave five values in input order.
    listOf l{u"1.2.99", u"3/4/05", u"7-8-2030", u"2021.03", u"März", u"1.1.70", u"1.1.71"};
    TDateTimes d = TS::GetCleanDates(OLD_AND_FUTURE, l);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0], EncodeDate(1999, 2, 1));
    EXPECT_EQ(d[1], EncodeDate(2005, 4, 3));
    EXPECT_EQ(d[2], EncodeDate(2030, 8, 7));
    EXPECT_EQ(d[3], EncodeDate(2070, 1, 1));
    EXPECT_EQ(d[4], EncodeDate(1971, 1, 1));

    listOf bad{u"15.01.2o20"};
    // The four-character year that is no number gives date 0, which counts as past: it passes
    // NOT_IN_FUTURE and is dropped by IN_FUTURE.
    EXPECT_EQ(TS::GetCleanDates(NOT_IN_FUTURE, bad), TDateTimes{0});
    EXPECT_EQ(TS::GetCleanDates(IN_FUTURE, bad).size(), 0u);
    // a two-character year that is no number ends the cleaning quietly
    listOf stops{u"1.1.2000", u"1.1.ab", u"1.1.2001"};
    EXPECT_EQ(TS::GetCleanDates(OLD_AND_FUTURE, stops), TDateTimes{EncodeDate(2000, 1, 1)});
    // Against the clock in 2024 the future dates are 2030 and 2070; 1999, 2005 and 1971 are not.
    EXPECT_EQ(TS::GetCleanDates(IN_FUTURE, l).size(), 2u);
    EXPECT_EQ(TS::GetCleanDates(NOT_IN_FUTURE, l).size(), 3u);

    TStringList r;
    // The first two texts name the same day and end up as one entry. The result is sorted by date,
    // not in input order.
    listOf three{u"15.01.2020", u"15.1.2020", u"1.2.2019"};
    TS::GetCleanDateWideStringList(OLD_AND_FUTURE, three, r);
    EXPECT_EQ(itemsOf(r), (V{u"2019-02-01", u"2020-01-15"}));
}

// A scoped clock gives back the clock of the scope around it, not the default.
TEST(StringsDates, ScopedClocksNest) {
    FixedClock outer;
    {
        ScopedTextMiningClock inner([] { return EncodeDate(2001, 2, 3); });
        EXPECT_EQ(TextMiningNow(), EncodeDate(2001, 2, 3));
    }
    EXPECT_EQ(TextMiningNow(), FixedClock::now());
}

TEST(StringsDates, NewestAndOldest) {
    FixedClock clock;
    listOf none{};
    // 0 stands for "no date", both for an empty list and, further down, when the filter drops
    // every entry.
    EXPECT_EQ(TS::GetNewestDate(OLD_AND_FUTURE, none), 0);
    EXPECT_EQ(TS::GetOldestDate(OLD_AND_FUTURE, none), 0);
    listOf l{u"01.01.2000", u"01.01.2025", u"5.5.2010"};
    // 01.01.2025 lies after the fixed clock and is passed over, whatever the real date is.
    EXPECT_EQ(TS::GetNewestDate(NOT_IN_FUTURE, l), EncodeDate(2010, 5, 5));
    EXPECT_EQ(TS::GetNewestDate(OLD_AND_FUTURE, l), EncodeDate(2025, 1, 1));
    EXPECT_EQ(TS::GetOldestDate(OLD_AND_FUTURE, l), EncodeDate(2000, 1, 1));
    listOf future{u"01.01.2030"};
    EXPECT_EQ(TS::GetNewestDate(NOT_IN_FUTURE, future), 0);

    THashedStringList clean;
    clean.Add(u"a=2001-01-01");
    clean.Add(u"b=2003-03-03");
    // With true the values are taken as already cleaned and are not filtered: 2003 is returned for
    // IN_FUTURE although it is past.
    EXPECT_EQ(TS::GetNewestDate(IN_FUTURE, true, clean), EncodeDate(2003, 3, 3));
    THashedStringList raw;
    raw.Add(u"x=1.1.2001");
    raw.Add(u"y=1.1.2030");
    // With false the values are cleaned and filtered first, so 2030 drops out.
    EXPECT_EQ(TS::GetNewestDate(NOT_IN_FUTURE, false, raw), EncodeDate(2001, 1, 1));
    THashedStringList cleaned;
    TS::GetCleanDateHashedStringList(OLD_AND_FUTURE, raw, cleaned);
    EXPECT_EQ(itemsOf(cleaned), (V{u"x=2001-01-01", u"y=2030-01-01"}));
}
