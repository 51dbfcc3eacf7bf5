#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include "foundation/tests/test_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace nv;

namespace {

TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    const TDateTime date = EncodeDate(y, mo, d), time = EncodeTime(h, mi, s, ms);
    return date >= 0 ? date + time : date - time;
}

int ThisYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

// The year in the window [now - 70, now + 29] that ends in the two digits yy.
int WindowYear(int yy) {
    const int base = ThisYear() - 70;
    return base + ((yy - base % 100) % 100 + 100) % 100;
}

using Strings = std::vector<String>;

using test::ScopedLocaleEnv;

} // namespace

TEST(DateTimeStamps, BothFormsRoundTrip) {
    const TDateTime v = DT(2023, 3, 15, 10, 30);
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(v), "000B4522h0240C840h");
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(v, true), "#738594#37800000");
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(DT(1, 1, 2, 0, 0, 1)), "00000002h000003E8h");
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(DT(1, 1, 2, 0, 0, 1), true), "#2#1000");
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(u"000B4522h0240C840h"), v);
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(u" #738594#37800000 "), v);
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(u"000b4522h0240c840h"), v);

    // Every millisecond-exact value survives both forms, before 1899 included.
    for (double v0 : {DT(2023, 3, 15, 10, 30, 0, 1), DT(9999, 12, 31, 23, 59, 59, 999), DT(1, 1, 1),
                      -1.25, -693593.5, 0.0, 45000.999, 12345.6789}) {
        const TTimeStamp stamp = DateTimeToTimeStamp(v0);
        for (bool comp : {false, true}) {
            const AnsiString text = TnvDateTime::DateTimeToTimeStampStr(v0, comp);
            TTimeStamp back{-1, -1};
            EXPECT_TRUE(TnvDateTime::StrToTimeStamp(AnsiToString(text), back)) << text;
            EXPECT_EQ(back.Date, stamp.Date) << text;
            EXPECT_EQ(back.Time, stamp.Time) << text;
            EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(AnsiToString(text)),
                      TimeStampToDateTime(stamp))
                << text;
        }
    }
}

TEST(DateTimeStamps, FallbackAndErrors) {
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(u"2023-03-15"), DT(2023, 3, 15));
    for (const char16_t *text : {u"", u"xyz", u"  "}) {
        EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(text), 0) << StringToUtf8(text);
        TTimeStamp ts{5, 5};
        EXPECT_TRUE(TnvDateTime::StrToTimeStamp(text, ts));
        EXPECT_EQ(ts.Date, 693594);
        EXPECT_EQ(ts.Time, 0);
    }
    for (const char16_t *text : {u"#0#0", u"00000000h00000000h"}) {
        try {
            TnvDateTime::TimeStampStrToDateTime(text);
            ADD_FAILURE() << StringToUtf8(text);
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), u"'0.0' ist kein g\u00FCltiger Zeitstempel");
        }
    }
    EXPECT_THROW(TnvDateTime::TimeStampStrToDateTime(u"#5#-1"), EConvertError);
    EXPECT_THROW(TnvDateTime::TimeStampStrToDateTime(u"#5#86400000"), EConvertError);
    EXPECT_THROW(TnvDateTime::TimeStampStrToDateTime(u"FFFFFFFFh00000000h"), EConvertError);

    // A stamp text nested in the rest of a broken one is read through the date fallback.
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(u"zzh000B4522h0240C840h"),
              DT(2023, 3, 15, 10, 30));
    // Long chains of markers end without deep recursion and without a crash.
    for (const String &evil :
         {String(200000, u'h'), String(200000, u'#'), String(50000, u'#') + String(50000, u'h')}) {
        TTimeStamp ts;
        TnvDateTime::StrToTimeStamp(evil, ts);
        try {
            TnvDateTime::TimeStampStrToDateTime(evil);
        } catch (const EConvertError &) {
        }
    }
}

TEST(DateTimeText, StrToDateExtByFormatList) {
    struct Case {
        const char16_t *text;
        Strings formats;
        TDateTime expected;
    } cases[] = {
        {u"20230315", {u"yyyymmdd"}, DT(2023, 3, 15)},
        {u"20230315", {u"YYYYMMDD"}, -1},
        {u"15.03.23", {u"dd.mm.yyyy"}, DT(WindowYear(23), 3, 15)},
        {u"15.03.56", {u"dd.mm.yyyy"}, DT(WindowYear(56), 3, 15)},
        {u"15.03.55", {u"dd.mm.yyyy"}, DT(WindowYear(55), 3, 15)},
        {u"15.03", {u"dd.mm.yyyy"}, DT(ThisYear(), 3, 15)},
        {u"2023-03-15", {u"dd.mm.yyyy", u"yyyy-mm-dd"}, DT(2023, 3, 15)},
        {u"03/15/2023", {u"mm/dd/yyyy"}, DT(2023, 3, 15)},
        {u" 15 . 3 . 2023. ", {u"d.m.yy"}, DT(2023, 3, 15)},
        {u"31.02.2023", {u"dd.mm.yyyy"}, -1},
        {u"15.03.", {u"dd.mm.yyyy"}, -1},
        {u"15.03.2023 x", {u"dd.mm.yyyy"}, -1},
        {u"15.03.2023", {}, -1},
        {u"1.2.3.4", {u"dd.mm.yyyy"}, -1},
        {u"99999.1.1", {u"yyyy.mm.dd"}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvDateTime::StrToDateExt(c.text, c.formats, -1), c.expected)
            << StringToUtf8(c.text);
    EXPECT_EQ(TnvDateTime::StrToDateExt(u"15.03.2023", std::vector<AnsiString>{"dd.mm.yyyy"}, -1),
              DT(2023, 3, 15));
    EXPECT_EQ(TnvDateTime::StrToDate_ISO(u"2023-03-15"), DT(2023, 3, 15));
    EXPECT_EQ(TnvDateTime::StrToDate_ISO(u"15.03.2023"), 0);
}

TEST(DateTimeText, TryStrToDateExtTellsDayZeroFromFailure) {
    TDateTime v = -1;
    EXPECT_TRUE(TnvDateTime::TryStrToDateExt(u"30.12.1899", Strings{u"dd.mm.yyyy"}, v));
    EXPECT_EQ(v, 0);
    v = -1;
    EXPECT_FALSE(TnvDateTime::TryStrToDateExt(u"31.02.2023", Strings{u"dd.mm.yyyy"}, v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(
        TnvDateTime::TryStrToDateExt(u"03-25-2023", Strings{u"dd-mm-yyyy", u"mm-tt-yyyy"}, v));
    EXPECT_EQ(v, DT(2023, 3, 25));
}

TEST(DateTimeText, StrToTimeExtAndDateTimeExt) {
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"103000", Strings{u"hhnnss"}, -1),
              EncodeTime(10, 30, 0, 0));
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"10:30:00.500", Strings{u"hh:nn:ss.zzz"}, -1), -1);
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"10:30 pm", Strings{u"hh:nn"}, -1),
              EncodeTime(22, 30, 0, 0));
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"AM 12:05", Strings{u"hh:nn"}, -1),
              EncodeTime(0, 5, 0, 0));
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"13:00 PM", Strings{u"hh:nn"}, -1), -1);
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"10:", Strings{u"hh:nn"}, -1), -1);
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"24:00", Strings{u"hh:nn"}, -1), -1);
    EXPECT_EQ(TnvDateTime::StrToTimeExt(u"10.30", Strings{u"hh:nn", u"hh.nn"}, -1),
              EncodeTime(10, 30, 0, 0));

    struct Case {
        const char16_t *text;
        Strings dates, times;
        TDateTime expected;
    } cases[] = {
        {u"Date: 15.03.2023 10:30 Uhr", {u"dd.mm.yyyy"}, {u"hh:nn"}, DT(2023, 3, 15, 10, 30)},
        {u"15.03.2023", {u"dd.mm.yyyy"}, {u"hh:nn"}, DT(2023, 3, 15)},
        {u"10:30", {u"dd.mm.yyyy"}, {u"hh:nn"}, EncodeTime(10, 30, 0, 0)},
        {u"15.03.2023 PM 3:15", {u"dd.mm.yyyy"}, {u"hh:nn"}, DT(2023, 3, 15, 15, 15)},
        {u"1899-12-29 06:00", {u"yyyy-mm-dd"}, {u"hh:nn"}, -1.25},
        {u"2023-03-15 10:30:00",
         {u"dd.mm.yyyy", u"yyyy-mm-dd"},
         {u"hh:nn:ss"},
         DT(2023, 3, 15, 10, 30)},
        {u"15.03.2023 10:30", {u"dd.mm.yyyy"}, {}, -1},
        {u"15.03.2023 25:30", {u"dd.mm.yyyy"}, {u"hh:nn"}, -1},
        {u"no date", {u"dd.mm.yyyy"}, {u"hh:nn"}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvDateTime::StrToDateTimeExt(c.text, c.dates, c.times, -1), c.expected)
            << StringToUtf8(c.text);
    EXPECT_EQ(TnvDateTime::StrToDateTime_ISO(u"2023-03-15 10:30:05"), DT(2023, 3, 15, 10, 30, 5));
    EXPECT_EQ(TnvDateTime::StrToDateTimeExt(u"15.03.2023 10:30",
                                            std::vector<AnsiString>{"dd.mm.yyyy"},
                                            std::vector<AnsiString>{"hh:nn"}, -1),
              DT(2023, 3, 15, 10, 30));
}

TEST(DateTimeText, FixedPositionsAndProcessFormats) {
    EXPECT_EQ(TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20230315103000"),
              DT(2023, 3, 15, 10, 30));
    EXPECT_EQ(TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20230315"), DT(2023, 3, 15));
    EXPECT_EQ(TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20230315xx30"), DT(2023, 3, 15, 0, 30));
    EXPECT_THROW(TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(u"20231315103000"), EConvertError);
    EXPECT_THROW(TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(u""), EConvertError);
    EXPECT_EQ(TnvDateTime::StrToDateTime_YYYYMMDD(u"20230315"), DT(2023, 3, 15));
    EXPECT_THROW(TnvDateTime::StrToDateTime_YYYYMMDD(u"2023ab15"), EConvertError);
    EXPECT_THROW(TnvDateTime::StrToDateTime_YYYYMMDD(u"2023"), EConvertError);

    {
        ScopedFormatSettings german(TFormatSettings::Create(u"de-DE"));
        EXPECT_EQ(TnvDateTime::StrToDate(u"15.03.2023", -1), DT(2023, 3, 15));
        EXPECT_EQ(TnvDateTime::StrToDate(u"03/15/2023", -1), -1);
    }

    TFormatSettings fs = TFormatSettings::Create(u"en-GB");
    fs.DateSeparator = u'.';
    EXPECT_EQ(TnvDateTime::ShortDateFormat(fs), u"dd.MM.yyyy");
    {
        ScopedLocaleEnv env("C.UTF-8");
        EXPECT_EQ(TnvDateTime::ShortDateFormat(), u"MM/dd/yyyy");
    }
    {
        ScopedLocaleEnv env("de_AT.UTF-8");
        EXPECT_EQ(TnvDateTime::ShortDateFormat(), u"dd.MM.yyyy");
    }
    const int q = TnvDateTime::GetQuarter();
    EXPECT_TRUE(q >= 1 && q <= 4);
    const String stamp = TnvDateTime::CreateTimeStampStr();
    EXPECT_EQ(stamp.size(), 17u);
    EXPECT_EQ(stamp.find_first_not_of(u"0123456789"), String::npos);
}

TEST(DateTimeText, Iso8601) {
    EXPECT_EQ(TnvDateTime::DateTimeToISO8601Str(DT(2023, 3, 15)), u"2023-03-15");
    EXPECT_EQ(TnvDateTime::DateTimeToISO8601Str(0), u"1899-12-30");
    EXPECT_EQ(TnvDateTime::DateTimeToISO8601Str(0.5), u"12:00:00");
    EXPECT_EQ(TnvDateTime::DateTimeToISO8601Str(DT(2023, 3, 15, 10, 30)),
              u"2023-03-15T10:30:00.000Z");
    EXPECT_EQ(TnvDateTime::DateTimeToISOStr(DT(2023, 3, 15, 10, 30, 5)), u"2023-03-15 10:30:05");

    struct Case {
        const char16_t *text;
        TDateTime expected; // -99: refused
    } cases[] = {
        {u"10:30:00.250", EncodeTime(10, 30, 0, 250)},
        {u"10:30:00.5", EncodeTime(10, 30, 0, 500)},
        {u"10:30", EncodeTime(10, 30, 0, 0)},
        {u"2023-03-15T10:30:00+01:00", DT(2023, 3, 15, 9, 30)},
        {u"2023-03-15T10:30:00.000Z", DT(2023, 3, 15, 10, 30)},
        {u"2023-03-15T10:30:00-0230", DT(2023, 3, 15, 13, 0)},
        {u"20230315T103000", DT(2023, 3, 15, 10, 30)},
        {u"2023-03-15T24:00:00Z", DT(2023, 3, 16)},
        {u"2023-03-15T23:59:60Z", DT(2023, 3, 16)},
        {u"2023-03-15T10:30:00.9996Z", DT(2023, 3, 15, 10, 30, 1)},
        {u"2023-03-15T00:30:00+01:00", DT(2023, 3, 14, 23, 30)},
        {u"2023-03-15", DT(2023, 3, 15)},
        {u"2023-03-15 10:30:00", DT(2023, 3, 15, 10, 30)},
        {u"abc", -99},
        {u"10:30:00.x", -99},
        {u"2023-02-30T10:00:00Z", -99},
        {u"2023-03-15T10:30:00+", -99},
        {u"2023-03-15Tnoon", -99},
        {u"T", -99},
        {u"", -99},
    };
    for (const auto &c : cases) {
        if (c.expected == -99) {
            EXPECT_EQ(TnvDateTime::ISO8601ToDateTime(c.text, false), 0) << StringToUtf8(c.text);
            EXPECT_THROW(TnvDateTime::ISO8601ToDateTime(c.text, true), EConvertError)
                << StringToUtf8(c.text);
        } else {
            EXPECT_NEAR(TnvDateTime::ISO8601ToDateTime(c.text, true), c.expected, 1e-9)
                << StringToUtf8(c.text);
        }
    }
    // What the writer produces reads back.
    for (TDateTime v : {DT(2023, 3, 15), 0.5, DT(2023, 3, 15, 10, 30, 1, 250)})
        EXPECT_NEAR(TnvDateTime::ISO8601ToDateTime(TnvDateTime::DateTimeToISO8601Str(v), true), v,
                    1e-9);
}

TEST(DateTimeText, GmtByCurrentBias) {
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const TDateTime local = DT(2023, 3, 15, 10, 30);
    const double shiftMinutes = (TnvDateTime::LocaleDateTimeToGMT(local) - local) * 1440;
    EXPECT_TRUE(std::fabs(shiftMinutes + 60) < 1e-6 || std::fabs(shiftMinutes + 120) < 1e-6)
        << shiftMinutes;
    EXPECT_NEAR(TnvDateTime::GMTToLocaleDateTime(TnvDateTime::LocaleDateTimeToGMT(local)), local,
                1e-9);
    EXPECT_NEAR((Now() - TnvDateTime::GMTNow()) * 1440, -shiftMinutes, 0.1);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTimeText, RandomTextNeverCrashes) {
    // Texts built from the characters the readers care about, in random order and length.
    const String alphabet = u"0123456789#hH:.-/ TZ+apmAPM,x\u00E4\t";
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    const TFormatSettings de = TFormatSettings::Create(u"de-DE");
    for (int i = 0; i < 3000; ++i) {
        String s(next() % 40, u' ');
        for (char16_t &c : s)
            c = alphabet[next() % alphabet.size()];
        TTimeStamp ts;
        TDateTime v;
        TnvDateTime::StrToTimeStamp(s, ts);
        try {
            TnvDateTime::TimeStampStrToDateTime(s);
        } catch (const EConvertError &) {
        }
        TnvDateTime::StrToDateExt(s, Strings{u"dd.mm.yyyy", u"yyyymmdd", u"mm/dd/yy"}, 0);
        TnvDateTime::StrToTimeExt(s, Strings{u"hh:nn:ss", u"hhnnss"}, 0);
        TnvDateTime::StrToDateTimeExt(s, Strings{u"yyyy-mm-dd"}, Strings{u"hh:nn"}, 0);
        TnvDateTime::ISO8601ToDateTime(s, false);
        try {
            TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(s);
        } catch (const EConvertError &) {
        }
        TryStrToDateTime(s, v, de);
        FormatDateTime(s, 45000.5, de);
    }
}
