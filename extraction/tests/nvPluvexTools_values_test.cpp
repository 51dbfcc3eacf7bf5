// Values from text: numerals, Booleans, calendar weeks, dates and the document date.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

using TV_T = TnvPluvexTools;

TDateTime values_test_now() {
    return EncodeDate(2024, 5, 10) + 0.25;
}

class PluvexValuesTest : public ::testing::Test {
protected:
    ScopedTextMiningClock clock_{values_test_now};
};

std::vector<double> values_numbers(const TVariantArray &a) {
    std::vector<double> r;
    for (const Variant &v : a)
        r.push_back(v.AsDouble());
    return r;
}

} // namespace

TEST_F(PluvexValuesTest, Numerals) {
    EXPECT_EQ(TV_T::TryGetNumeralFromText(u"Invoice 4711 from 12.03.", false).AsInt64(), 4711);
    EXPECT_EQ(TV_T::TryGetNumeralFromText(u"minus -5", false).AsInt64(), 5);
    EXPECT_TRUE(TV_T::TryGetNumeralFromText(u"none", false).IsNull());
    EXPECT_TRUE(TV_T::TryGetNumeralFromText(u"none", true).IsNull());
    struct Row {
        const char16_t *Text;
        double Value;
    };
    const Row floats[] = {
        {u"Total 12 EUR 3,50", 3.5},               // the run at the end
        {u"3,50 EUR total 12", 3.5},               // the first run with a comma
        {u"12 and 13 units", 13},                  // the last run
        {u"Sum 1.234,56 EUR", 1234.56}, {u".", 0}, // a run that does not convert
    };
    for (const Row &r : floats)
        EXPECT_DOUBLE_EQ(TV_T::TryGetNumeralFromText(r.Text, true).AsDouble(), r.Value);
    // a character above U+00FF is no digit, whatever its low byte (U+0131, U+0130)
    EXPECT_TRUE(TV_T::TryGetNumeralFromText(u"x\u0131\u0130y", false).IsNull());
    EXPECT_EQ(values_numbers(TV_T::TryGetNumeralsFromText(u"1,5 and 2 and 3.25", true)),
              (std::vector<double>{1.5, 3.25}));
    EXPECT_EQ(values_numbers(TV_T::TryGetNumeralsFromText(u"1,5 and 2 and 3.25", false)),
              (std::vector<double>{1, 5, 2, 3, 25}));
    EXPECT_TRUE(TV_T::TryGetNumeralsFromText(u"no .5 here", true).empty());
    const TVariantArray ints = TV_T::TryGetNumeralsFromText(u"7", false);
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0].VType(), varInt64);
}

TEST_F(PluvexValuesTest, Booleans) {
    EXPECT_TRUE(TV_T::TryGetBooleanFromText(u"no").IsNull());
    EXPECT_TRUE(TV_T::TryGetBooleanFromText(u"yes").AsBoolean());
    EXPECT_TRUE(TV_T::TryGetBooleanFromText(u"  Ja ").AsBoolean());
    EXPECT_TRUE(TV_T::TryGetBooleanFromText(u"paid", u"Paid").AsBoolean());
    const Variant other = TV_T::TryGetBooleanFromText(u"open", u"Paid");
    EXPECT_FALSE(other.IsNull());
    EXPECT_FALSE(other.AsBoolean());
    EXPECT_TRUE(TV_T::TryGetBooleanFromText(u"no", u"").IsNull());
}

TEST_F(PluvexValuesTest, CalendarWeeks) {
    const TDateTime doc = EncodeDate(2024, 2, 1);
    struct Row {
        const char16_t *Text;
        TnvElementSubDataType Type;
        TDateTime Expected;
    };
    const Row rows[] = {
        {u"KW 12 2024", nvDT_DateTime_Date, EncodeDate(2024, 3, 18)},
        {u"5 / 24", nvDT_DateTime_Date, EncodeDate(2024, 1, 29)},
        {u"24/12", nvDT_DateTime_Date_DMY, EncodeDate(2024, 3, 18)}, // swapped
        {u"24/12", nvDT_DateTime_Date_YMD, EncodeDate(2024, 3, 18)},
        // week 53 of a year without one: the Monday after week 52
        {u"KW 53 2023", nvDT_DateTime_Date, EncodeDate(2024, 1, 1)},
        {u"Lieferwoche 3 2025", nvDT_DateTime_Date, EncodeDate(2025, 1, 13)},
        // nothing the analysis takes: the recogniser of calendar weeks decides
        {u"ohne Woche", nvDT_DateTime_Date, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(TV_T::TryGetCalendarWeekFromText(r.Text, doc, r.Type), r.Expected)
            << std::string(r.Text, r.Text + std::char_traits<char16_t>::length(r.Text));
    // a document date of 0 is today (2024 by the test clock)
    EXPECT_EQ(TV_T::TryGetCalendarWeekFromText(u"KW 12 2024", 0, nvDT_DateTime_Date),
              EncodeDate(2024, 3, 18));
    struct Bad {
        const char16_t *Text;
        const char16_t *Message;
    };
    const Bad bad[] = {
        {u"KW 12 2031", u"compiling calendar week exception (invalid year)"},
        {u"KW 12 2022", u"compiling calendar week exception (invalid year)"},
        {u"KW 54 2024", u"compiling calendar week exception (invalid month)"},
        {u"60 70", u"compiling calendar week exception (invalid calender week)"},
    };
    for (const Bad &b : bad) {
        try {
            TV_T::TryGetCalendarWeekFromText(b.Text, doc, nvDT_DateTime_Date_DMY);
            ADD_FAILURE() << "no exception";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), b.Message);
        }
    }
}

TEST_F(PluvexValuesTest, DatesFromText) {
    const TVariantArray dates =
        TV_T::TryGetDatesFromText(u"Rechnung 05.03.2023, Lieferung 06.03.2023, faellig 20.03.2023");
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_EQ(dates[0].AsDateTime(), EncodeDate(2023, 3, 5));
    EXPECT_EQ(dates[2].AsDateTime(), EncodeDate(2023, 3, 20));
    EXPECT_EQ(TV_T::TryGetDateFromText(u"15. Juli 2023").AsDateTime(), EncodeDate(2023, 7, 15));
    EXPECT_EQ(TV_T::TryGetDateFromText(u"15. Juli 2023").VType(), varDate);
    EXPECT_TRUE(TV_T::TryGetDateFromText(u"kein Datum").IsNull());
    EXPECT_TRUE(TV_T::TryGetDatesFromText(u"").empty());
}

TEST_F(PluvexValuesTest, DocumentDateTakesTheLastPage) {
    TnvPluvexPages pages(3);
    TnvPluvexZone text;
    text.DataType = nvDT_DateTime_Date_YMD;
    text.SetValue(Variant(u"kein Datum")); // does not convert: skipped
    TnvPluvexZone first;
    first.DataType = nvDT_DateTime_Date_YMD;
    first.SetValue(Variant::FromDateTime(EncodeDate(2023, 1, 2)));
    TnvPluvexZone second;
    second.DataType = nvDT_DateTime_Date_MDY;
    second.SetValue(Variant::FromDateTime(EncodeDate(2023, 4, 5)));
    TnvPluvexZone empty;
    empty.DataType = nvDT_DateTime_Date;
    pages[0].Zones = {text, first};
    pages[1].Zones = {empty, second, first};
    TnvElementSubDataType type = nvDT_DateTime_Date;
    EXPECT_EQ(TV_T::GetDocumentDate(pages, type), EncodeDate(2023, 4, 5));
    EXPECT_EQ(type, nvDT_DateTime_Date_MDY);

    TnvPluvexPages none(1);
    none[0].Zones = {empty};
    EXPECT_EQ(TV_T::GetDocumentDate(none, type), values_test_now());
    EXPECT_EQ(type, nvDT_DateTime_Date_DMY);
}
