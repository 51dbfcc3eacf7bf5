#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace nv;

namespace {

const TFormatSettings &US() {
    static const TFormatSettings fs = TFormatSettings::Create(u"en-US");
    return fs;
}
const TFormatSettings &DE() {
    static const TFormatSettings fs = TFormatSettings::Create(u"de_DE.UTF-8");
    return fs;
}

// 2024-03-05 14:07:09.045, a Tuesday.
TDateTime Sample() {
    return EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
}

} // namespace

TEST(SysUtilsCalendar, EncodeDecodeAndTimeStamps) {
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {{1899, 12, 30, 0},  {1900, 1, 1, 2},         {2024, 2, 29, 45351},
                 {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1899, 12, 29, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.serial, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    TDateTime out = 7;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
    EXPECT_EQ(out, 7);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);

    // Negative values: the fraction is the time of day whatever the sign.
    int y, m, d, h, n, s, ms;
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    TTimeStamp ts = DateTimeToTimeStamp(-1.25);
    EXPECT_EQ(ts.Date, 693593);
    EXPECT_EQ(ts.Time, 6 * 3600000);
    EXPECT_EQ(TimeStampToDateTime(ts), -1.25);
    ts = DateTimeToTimeStamp(Sample());
    EXPECT_EQ(ts.Time, (14 * 3600 + 7 * 60 + 9) * 1000 + 45);
    EXPECT_NEAR(TimeStampToDateTime(ts), Sample(), 1e-9);
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 5}), EConvertError);
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);

    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2); // Monday
    EXPECT_EQ(DayOfWeek(0), 7);                      // 1899-12-30 was a Saturday
    EXPECT_EQ(DayOfWeek(-1.5), 6);

    // Values outside the calendar decode to zeros, never crash.
    for (double bad : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
        DecodeDate(bad, y, m, d);
        EXPECT_EQ(y, 0);
        EXPECT_FALSE(FormatDateTime(u"c dddd mmmm", bad, US()).empty());
    }
}

TEST(SysUtilsCalendar, NowIsLocalTime) {
    const TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_EQ(Date(), std::trunc(Date()));
    EXPECT_LT(Time(), 1.0);
}

TEST(SysUtilsFormat, FormatDateTimePatterns) {
    struct Case {
        const char16_t *format;
        const TFormatSettings *fs;
        const char16_t *expected;
    } cases[] = {
        {u"yyyy-mm-dd hh:nn:ss.zzz", &US(), u"2024-03-05 14:07:09.045"},
        {u"yyyy-mm-dd hh:mm:ss", &US(), u"2024-03-05 14:07:09"}, // mm after hh is minutes
        {u"hh:mm dd/mm", &US(), u"14:07 05/03"},
        {u"d/m/yy", &US(), u"5/3/24"},
        {u"d/m/yy", &DE(), u"5.3.24"},
        {u"dddd, mmmm d", &US(), u"Tuesday, March 5"},
        {u"ddd mmm", &DE(), u"Di M\u00E4r"},
        {u"h:nn am/pm", &US(), u"2:07 pm"},
        {u"h:nn AM/PM", &US(), u"2:07 PM"},
        {u"h:nn a/p", &US(), u"2:07 p"},
        {u"hh:nn ampm", &US(), u"02:07 PM"},
        {u"'quoted' yyyy \"x\"d", &US(), u"quoted 2024 x5"},
        {u"c", &US(), u"3/5/2024 2:07:09 PM"},
        {u"", &US(), u"3/5/2024 2:07:09 PM"},
        {u"ddddd", &DE(), u"05.03.2024"},
        {u"dddddd", &DE(), u"Dienstag, 5. M\u00E4rz 2024"},
        {u"t | tt", &DE(), u"14:07 | 14:07:09"},
        {u"z zzz s", &US(), u"45 045 9"},
        {u"yyyy 'unterminated", &US(), u"2024 unterminated"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatDateTime(c.format, Sample(), *c.fs), c.expected) << StringToUtf8(c.format);

    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), US()), u"3/5/2024"); // midnight: date only
    EXPECT_EQ(DateToStr(Sample(), DE()), u"05.03.2024");
    EXPECT_EQ(TimeToStr(Sample(), US()), u"2:07:09 PM");
    EXPECT_EQ(FormatDateTime(u"h AMPM", EncodeTime(0, 30, 0, 0), US()), u"12 AM");
    // A format that refers to itself through the settings ends instead of recursing.
    TFormatSettings loop = US();
    loop.ShortDateFormat = u"c";
    loop.LongTimeFormat = u"ddddd";
    EXPECT_NO_THROW(FormatDateTime(u"c", Sample(), loop));
}

TEST(SysUtilsFormat, ParseDatesAndTimes) {
    struct Case {
        const char16_t *text;
        const TFormatSettings *fs;
        bool ok;
        int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    } cases[] = {
        {u"05.03.2024", &DE(), true, 2024, 3, 5, 0, 0, 0, 0},
        {u" 5.3.24 ", &DE(), true, 2024, 3, 5, 0, 0, 0, 0},
        {u"5.3.76", &DE(), true, 1976, 3, 5, 0, 0, 0, 0}, // window of 50 years before 2026+
        {u"05.03.2024 14:07:09", &DE(), true, 2024, 3, 5, 14, 7, 9, 0},
        {u"05.03.2024 14:07:09,045", &DE(), true, 2024, 3, 5, 14, 7, 9, 45},
        {u"3/5/2024 2:07 PM", &US(), true, 2024, 3, 5, 14, 7, 0, 0},
        {u"3/5/2024 12:00 AM", &US(), true, 2024, 3, 5, 0, 0, 0, 0},
        {u"14:07:09.5", &US(), true, 1899, 12, 30, 14, 7, 9, 500},
        {u"31.02.2024", &DE(), false},
        {u"5.3.", &DE(), false},
        {u"1/2/3/4", &US(), false},
        {u"3/5/2024 13:00 PM", &US(), false},
        {u"25:00", &US(), false},
        {u"12:60", &US(), false},
        {u"", &US(), false},
        {u"abc", &US(), false},
        {u"99999999999999", &US(), false},
        {u"3/5/2024 x", &US(), false},
    };
    for (const auto &c : cases) {
        TDateTime v = -99;
        ASSERT_EQ(TryStrToDateTime(c.text, v, *c.fs), c.ok) << StringToUtf8(c.text);
        if (!c.ok) {
            EXPECT_EQ(v, -99);
            continue;
        }
        int y, m, d, h, n, s, ms;
        DecodeDate(v, y, m, d);
        DecodeTime(v, h, n, s, ms);
        EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
                  (std::array<int, 7>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}))
            << StringToUtf8(c.text);
    }
    TDateTime v;
    EXPECT_TRUE(TryStrToDate(u"2024-03-05", v, TFormatSettings::Create(u"nl-NL")) == false);
    EXPECT_TRUE(TryStrToDate(u"5-3-2024", v, TFormatSettings::Create(u"nl-NL")));
    EXPECT_EQ(v, EncodeDate(2024, 3, 5));
    EXPECT_FALSE(TryStrToDate(u"05.03.2024 10:00", v, DE())); // a date alone
    EXPECT_TRUE(TryStrToTime(u"10:00", v, DE()));
    EXPECT_EQ(v, EncodeTime(10, 0, 0, 0));

    ScopedFormatSettings german(DE());
    EXPECT_EQ(StrToDate(u"05.03.2024"), EncodeDate(2024, 3, 5));
    try {
        StrToDateTime(u"morgen");
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), u"'morgen' is not a valid date and time");
    }
}

TEST(SysUtilsNumbers, FloatToStrGeneral) {
    struct Case {
        double v;
        const char16_t *expected;
    } cases[] = {
        {0, u"0"},
        {-0.0, u"0"},
        {1.5, u"1.5"},
        {-1.5, u"-1.5"},
        {0.1 + 0.2, u"0.3"},
        {1.0 / 3, u"0.333333333333333"},
        {2.0 / 3, u"0.666666666666667"},
        {123456789012345.0, u"123456789012345"},
        {1e15, u"1E15"},
        {1.23456789012345678e20, u"1.23456789012346E20"},
        {1e-4, u"0.0001"},
        {1e-5, u"1E-5"},
        {-1.5e-7, u"-1.5E-7"},
        {1e100, u"1E100"},
        {std::nan(""), u"NAN"},
        {-std::numeric_limits<double>::infinity(), u"-INF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStr(c.v, US()), c.expected) << c.v;
    EXPECT_EQ(FloatToStr(1234.5, DE()), u"1234,5");
}

TEST(SysUtilsNumbers, FormatDirectives) {
    ScopedFormatSettings us(US());
    struct Case {
        const char16_t *format;
        std::vector<Variant> args;
        const char16_t *expected;
    } cases[] = {
        {u"%.2f|%.0f|%.2f", {Variant(0.125), Variant(2.5), Variant(1.005)}, u"0.13|3|1.01"},
        {u"[%*d]", {Variant(int32_t(5)), Variant(int32_t(42))}, u"[   42]"},
        {u"[%-*d]", {Variant(int32_t(4)), Variant(int32_t(7))}, u"[7   ]"},
        {u"[%*d]", {Variant(int32_t(-4)), Variant(int32_t(7))}, u"[7   ]"},
        {u"%.*f", {Variant(int32_t(1)), Variant(0.25)}, u"0.3"},
        {u"%1:s %0:s", {Variant(u"a"), Variant(u"b")}, u"b a"},
        {u"%n", {Variant(1234.5)}, u"1,234.50"},
        {u"%5.3d%%", {Variant(int32_t(-7))}, u" -007%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Format(c.format, c.args), c.expected) << StringToUtf8(c.format);
    // A * width beyond the cap is capped like a literal one.
    EXPECT_EQ(Format(u"%*d", {Variant(int32_t(2000000000)), Variant(int32_t(1))}).size(), 100000u);
    for (auto *bad : {u"%d", u"%*d", u"%q", u"%"})
        EXPECT_THROW(Format(bad, {Variant(u"x")}), EConvertError) << StringToUtf8(bad);
}

TEST(SysUtilsNumbers, FormatFloatPatterns) {
    struct Case {
        const char16_t *format;
        double v;
        const char16_t *expected;
    } cases[] = {
        {u"0.00", 1.5, u"1.50"},
        {u"#,##0.00", 1234567.891, u"1,234,567.89"},
        {u"#,##0", 999, u"999"},
        {u"#,##0", -1000, u"-1,000"},
        // The 15-digit decimal form rounds half away from zero.
        {u"0", 2.5, u"3"},
        {u"0", 3.5, u"4"},
        {u"0", -2.5, u"-3"},
        {u"0.0", 0.25, u"0.3"},
        {u"0.00", 0.125, u"0.13"},
        {u"0.00", 1.005, u"1.01"},
        {u"0.00", 0.995, u"1.00"},
        {u"0.00", 0.004, u"0.00"},
        {u"0.00", -0.004, u"0.00"},
        {u"0", 0.5, u"1"},
        {u"0", 0.4, u"0"},
        {u"0.0", 99.95, u"100.0"},
        {u"0.000", 1e-5, u"0.000"},
        {u"0.0000", 5e-5, u"0.0001"},
        {u"#.##", 0.5, u".5"},
        {u"#", 0, u""},
        {u"0.##", 1, u"1"},
        {u"0.0#", 1.234, u"1.23"},
        {u"000", 7, u"007"},
        {u"0.00;(0.00);zero", -1.5, u"(1.50)"},
        {u"0.00;(0.00);zero", 0, u"zero"},
        {u"0.00;(0.00);zero", 0.001, u"zero"},
        {u"0.00;;zero", -2, u"-2.00"},
        {u"0.00", -1.5, u"-1.50"},
        {u"0", -0.4, u"0"},
        {u"0.00E+00", 12345, u"1.23E+04"},
        {u"0.0E-0", 0.00012, u"1.2E-4"},
        {u"0.0E-0", 12000, u"1.2E4"},
        {u"0.0E+00", 0, u"0.0E+00"},
        {u"\"$\"#,##0.00", 1234.5, u"$1,234.50"},
        {u"'a;b' 0", 3, u"a;b 3"},
        {u"000-000", 123456, u"123-456"},
        {u"0", 1e20, u"100000000000000000000"},
        {u"", 1.5, u"1.5"},
        {u"0.00", std::nan(""), u"NAN"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatFloat(c.format, c.v, US()), c.expected) << StringToUtf8(c.format);
    EXPECT_EQ(FormatFloat(u"#,##0.00", 1234567.891, DE()), u"1.234.567,89");
    // Oversized patterns stay bounded.
    EXPECT_EQ(FormatFloat(String(300, u'0') + u"E+0", 1.5, US()),
              u"15" + String(298, u'0') + u"E-299");
    EXPECT_EQ(FormatFloat(u"0." + String(300, u'0'), 1.5, US()).size(), 32u);
    EXPECT_EQ(FormatFloat(u"#,##0.00", 1e300, US()).size(), 301u + 100u + 3u);
}

TEST(SysUtilsNumbers, IntegersAndCurrency) {
    EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(UIntToStr(UINT64_MAX), u"18446744073709551615");
    EXPECT_EQ(IntToHex(255, 4), u"00FF");
    EXPECT_EQ(IntToHex(-1, 2), u"FFFFFFFFFFFFFFFF");
    EXPECT_EQ(IntToHex(0, 0), u"0");
    EXPECT_EQ(CurrToStr(12345, US()), u"1.2345");
    EXPECT_EQ(CurrToStr(-50000, US()), u"-5");
    EXPECT_EQ(CurrToStr(10, DE()), u"0,001");
    EXPECT_EQ(CurrToStr(INT64_MIN, US()), u"-922337203685477.5808");

    struct Case {
        const char16_t *text;
        bool ok;
        int32_t v;
    } cases[] = {
        {u" 42 ", true, 42},
        {u"+5", true, 5},
        {u"-2147483648", true, INT32_MIN},
        {u"$FF", true, 255},
        {u"0x1f", true, 31},
        {u"-$10", true, -16},
        {u"$FFFFFFFF", true, -1},
        {u"2147483647", true, INT32_MAX},
        {u"2147483648", false, 0},
        {u"", false, 0},
        {u"12a", false, 0},
        {u"1 2", false, 0},
        {u"$", false, 0},
        {u"0x", false, 0},
        {u"-", false, 0},
        {u"$100000000", false, 0},
        {u"1.5", false, 0},
    };
    for (const auto &c : cases) {
        int32_t v = 77;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << StringToUtf8(c.text);
        EXPECT_EQ(v, c.ok ? c.v : 77) << StringToUtf8(c.text);
    }
    int64_t big;
    EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", big));
    EXPECT_EQ(StrToIntDef(u"x", -3), -3);
    try {
        StrToInt(u"abc");
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
        EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
    EXPECT_THROW(StrToInt64(u"1e3"), EConvertError);
}

TEST(SysUtilsNumbers, ParseFloat) {
    struct Case {
        const char16_t *text;
        const TFormatSettings *fs;
        bool ok;
        double v;
    } cases[] = {
        {u"1.5", &US(), true, 1.5}, {u" -2.5e3 ", &US(), true, -2500}, {u".5", &US(), true, 0.5},
        {u"1.", &US(), true, 1},    {u"1,5", &DE(), true, 1.5},        {u"1e-400", &US(), true, 0},
        {u"1,5", &US(), false, 0},  {u"1.5", &DE(), false, 0},         {u"1e", &US(), false, 0},
        {u"e5", &US(), false, 0},   {u"1e400", &US(), false, 0},       {u"nan", &US(), false, 0},
        {u"inf", &US(), false, 0},  {u"0x10", &US(), false, 0},        {u"", &US(), false, 0},
        {u".", &US(), false, 0},    {u"1.2.3", &US(), false, 0},       {u"--1", &US(), false, 0},
    };
    for (const auto &c : cases) {
        double v = 77;
        EXPECT_EQ(TryStrToFloat(c.text, v, *c.fs), c.ok) << StringToUtf8(c.text);
        EXPECT_EQ(v, c.ok ? c.v : 77) << StringToUtf8(c.text);
    }
    int64_t cur;
    EXPECT_TRUE(TryStrToCurr(u"1.23456", cur, US()));
    EXPECT_EQ(cur, 12346);
    EXPECT_FALSE(TryStrToCurr(u"1e30", cur, US()));
    const ScopedFormatSettings invariant(TFormatSettings::Invariant());
    try {
        StrToFloat(u"1,5");
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), u"'1,5' is not a valid floating point value");
    }
    EXPECT_EQ(StrToFloatDef(u"?", 2.5), 2.5);
}

TEST(SysUtilsNumbers, Trim) {
    EXPECT_EQ(Trim(u" \t x y \r\n"), u"x y");
    EXPECT_EQ(TrimLeft(u"  x "), u"x ");
    EXPECT_EQ(TrimRight(u"  x \x01"), u"  x");
    EXPECT_EQ(Trim(u"   "), u"");
}

TEST(SysUtilsLocale, BuiltInTable) {
    struct Case {
        const char16_t *name;
        char16_t decimal, thousand, dateSep;
        const char16_t *shortDate;
        const char16_t *january;
    } cases[] = {
        {u"en-US", u'.', u',', u'/', u"M/d/yyyy", u"January"},
        {u"en_GB.UTF-8", u'.', u',', u'/', u"dd/MM/yyyy", u"January"},
        {u"de_DE.UTF-8@euro", u',', u'.', u'.', u"dd.MM.yyyy", u"Januar"},
        {u"de-AT", u',', u'.', u'.', u"dd.MM.yyyy", u"J\u00E4nner"},
        {u"de-CH", u'.', u'\u2019', u'.', u"dd.MM.yyyy", u"Januar"},
        {u"fr_FR", u',', u'\u00A0', u'/', u"dd/MM/yyyy", u"janvier"},
        {u"it-IT", u',', u'.', u'/', u"dd/MM/yyyy", u"gennaio"},
        {u"es-ES", u',', u'.', u'/', u"dd/MM/yyyy", u"enero"},
        {u"nl_NL", u',', u'.', u'-', u"d-M-yyyy", u"januari"},
        {u"de", u',', u'.', u'.', u"dd.MM.yyyy", u"Januar"},
        {u"C", u'.', u',', u'/', u"MM/dd/yyyy", u"January"},
        {u"POSIX", u'.', u',', u'/', u"MM/dd/yyyy", u"January"},
        {u"C.UTF-8", u'.', u',', u'/', u"MM/dd/yyyy", u"January"},
        {u"xx_YY", u'.', u',', u'/', u"MM/dd/yyyy", u"January"},
        {u"", u'.', u',', u'/', u"MM/dd/yyyy", u"January"},
    };
    for (const auto &c : cases) {
        const TFormatSettings fs = TFormatSettings::Create(c.name);
        EXPECT_EQ(fs.DecimalSeparator, c.decimal) << StringToUtf8(c.name);
        EXPECT_EQ(fs.ThousandSeparator, c.thousand) << StringToUtf8(c.name);
        EXPECT_EQ(fs.DateSeparator, c.dateSep) << StringToUtf8(c.name);
        EXPECT_EQ(fs.ShortDateFormat, c.shortDate) << StringToUtf8(c.name);
        EXPECT_EQ(fs.LongMonthNames[0], c.january) << StringToUtf8(c.name);
        EXPECT_FALSE(fs.LongDayNames[6].empty());
        EXPECT_FALSE(fs.ShortMonthNames[11].empty());
    }
    EXPECT_EQ(TFormatSettings::Create(u"fr-FR").LongDayNames[0], u"dimanche");
    // ctest runs with LANG=C.UTF-8: the process settings start invariant.
    EXPECT_EQ(TFormatSettings::Invariant().LongTimeFormat, u"hh:mm:ss");
}
