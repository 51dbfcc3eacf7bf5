// The runtime-library layer the system stands on: date-time values, process-wide format
// settings and the runtime's number and date formatting and parsing functions.
#pragma once

#include "foundation/nvBase.h"
#include "platform/nvProcessState.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nv {

class Variant;

// Days since 1899-12-30; the fraction is the time of day (local time).
using TDateTime = double;

// Milliseconds of one day of a TDateTime.
inline constexpr int64_t MSecsPerDay = 86400000;

// Day number since 0001-01-01 (that day is day 1) and milliseconds since midnight.
struct TTimeStamp {
    int32_t Time = 0; // milliseconds since midnight
    int32_t Date = 0; // day number, 0001-01-01 = 1
};

// Process-wide format settings: separators, date and time patterns, month and day names.
struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    String CurrencyString = u"$";
    uint8_t CurrencyFormat = 0;
    uint8_t NegCurrFormat = 0;
    uint8_t CurrencyDecimals = 2;
    String ShortDateFormat = u"M/d/yyyy";
    String LongDateFormat = u"dddd, MMMM d, yyyy";
    String ShortTimeFormat = u"h:mm AMPM";
    String LongTimeFormat = u"h:mm:ss AMPM";
    String TimeAMString = u"AM";
    String TimePMString = u"PM";
    std::array<String, 12> ShortMonthNames;
    std::array<String, 12> LongMonthNames;
    std::array<String, 7> ShortDayNames; // Sunday first, as the runtime keeps them
    std::array<String, 7> LongDayNames;
    uint16_t TwoDigitYearCenturyWindow = 50;

    // Settings of a locale from the built-in table ("de-DE", "de_DE.UTF-8", "en-US", ...);
    // unknown names give the invariant (English, US-style) settings.
    static TFormatSettings Create(StringView localeName);
    // Invariant settings: English names, '.' decimal separator, "MM/dd/yyyy" dates.
    static TFormatSettings Invariant();
};

// The process-wide settings, initialised from LANG (or LC_ALL) at first use.
TFormatSettings &FormatSettings();
// Settings of the user's default locale (LC_ALL, else LANG), whatever SetFormatSettings did.
TFormatSettings DefaultLocaleFormatSettings();
// Replaces the process-wide settings (configuration); returns the settings before. Tests
// replace them for a scope (ScopedFormatSettings).
TFormatSettings SetFormatSettings(TFormatSettings fs);
using ScopedFormatSettings = ScopedProcessState<TFormatSettings, &SetFormatSettings>;

// Calendar arithmetic.
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime &out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &out);
TDateTime EncodeDate(int year, int month, int day);         // EConvertError when invalid
TDateTime EncodeTime(int hour, int min, int sec, int msec); // EConvertError when invalid
void DecodeDate(TDateTime dt, int &year, int &month, int &day);
void DecodeTime(TDateTime dt, int &hour, int &min, int &sec, int &msec);
int DayOfWeek(TDateTime dt); // 1 = Sunday .. 7 = Saturday
TDateTime Now();
TDateTime Date();
TDateTime Time();
TTimeStamp DateTimeToTimeStamp(TDateTime dt);
// EConvertError "'<Date>.<Time>' ist kein gültiger Zeitstempel" when Time is outside one day or
// Date is below 1.
TDateTime TimeStampToDateTime(const TTimeStamp &ts);

// Formatting with the runtime's pattern letters (d dd ddd dddd ddddd dddddd m mm mmm mmmm
// yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm c / : 'quoted' "quoted").
String FormatDateTime(StringView format, TDateTime dt);
String FormatDateTime(StringView format, TDateTime dt, const TFormatSettings &fs);
String DateToStr(TDateTime dt);
String TimeToStr(TDateTime dt);
String DateTimeToStr(TDateTime dt);
String DateToStr(TDateTime dt, const TFormatSettings &fs);
String TimeToStr(TDateTime dt, const TFormatSettings &fs);
String DateTimeToStr(TDateTime dt, const TFormatSettings &fs);

// Parsing dates by the settings' short date format order and separators.
bool TryStrToDate(StringView s, TDateTime &out);
bool TryStrToDate(StringView s, TDateTime &out, const TFormatSettings &fs);
bool TryStrToTime(StringView s, TDateTime &out);
bool TryStrToTime(StringView s, TDateTime &out, const TFormatSettings &fs);
bool TryStrToDateTime(StringView s, TDateTime &out);
bool TryStrToDateTime(StringView s, TDateTime &out, const TFormatSettings &fs);
TDateTime StrToDate(StringView s);     // EConvertError when unreadable
TDateTime StrToTime(StringView s);     // EConvertError when unreadable
TDateTime StrToDateTime(StringView s); // EConvertError when unreadable

// Numbers. FloatToStr gives the shortest text of up to 15 significant digits (general format).
String IntToStr(int64_t v);
String UIntToStr(uint64_t v);
String IntToHex(int64_t v, int digits);
String FloatToStr(double v);
String FloatToStr(double v, const TFormatSettings &fs);
// Patterns of the runtime's FormatFloat: 0 # . , E+ E- e+ e- ; sections and quoted text.
String FormatFloat(StringView format, double v);
String FormatFloat(StringView format, double v, const TFormatSettings &fs);
// Fixed-point text of v with the given decimals ("-1.01", '.' as separator), rounding the
// 15-digit decimal form half away from zero as FormatFloat and Format('%.nf') do.
std::string FixedDecimalText(double v, int decimals);
// The runtime's Format: %[index:][-][width][.prec]type with types d u x f n m e g s p and
// %%; width and prec may be * (taken from the arguments); widths are capped at 100000.
// EConvertError "Format '...' invalid or incompatible with argument" for a bad directive,
// a missing argument or one of the wrong kind.
String Format(StringView format, const std::vector<Variant> &args);
// Currency as a scaled integer (value * 10000).
String CurrToStr(int64_t scaled);
String CurrToStr(int64_t scaled, const TFormatSettings &fs);

bool TryStrToInt(StringView s, int32_t &out); // decimal, $hex, 0x hex; blanks around allowed
bool TryStrToInt64(StringView s, int64_t &out);
bool TryStrToFloat(StringView s, double &out); // settings' decimal separator
bool TryStrToFloat(StringView s, double &out, const TFormatSettings &fs);
// The same with only a decimal separator (no settings to build).
bool TryStrToFloat(StringView s, double &out, Char decimalSeparator);
bool TryStrToCurr(StringView s, int64_t &scaled);
bool TryStrToCurr(StringView s, int64_t &scaled, const TFormatSettings &fs);
int32_t StrToInt(StringView s); // EConvertError "'x' is not a valid integer value"
int64_t StrToInt64(StringView s);
double StrToFloat(StringView s); // EConvertError "'x' is not a valid floating point value"
int32_t StrToIntDef(StringView s, int32_t def);
double StrToFloatDef(StringView s, double def);

// Trimming of characters with codes up to 32.
String Trim(StringView s);
// The same as a view into s (no copy).
inline StringView TrimView(StringView s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] <= u' ')
        --e;
    return s.substr(b, e - b);
}
String TrimLeft(StringView s);
String TrimRight(StringView s);

} // namespace nv
