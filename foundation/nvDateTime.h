// TnvDateTime: the system's date and time class methods.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSysUtils.h"

#include <vector>

namespace nv {

struct TnvDateTime {
    TnvDateTime() = delete;

    // ---- Reading and writing dates as text (nvDateTime_text.cpp) ----
    //
    // Format lists: each format contributes only its separator (the first character left after
    // removing d, m, y resp. h, n, s, z) and, for dates, the order of day, month and year
    // (first of d, m, y/e). Formats are tried in order; a two-digit year lies between 70 years
    // before and 29 years after the current one. None of these raise for bad text; they
    // return Default.

    // Str by the process-wide short date format; Default when unreadable.
    static TDateTime StrToDate(const String &Str, TDateTime Default);
    // Date by the first fitting format; the format "yyyymmdd" also reads eight bare digits.
    static TDateTime StrToDateExt(const String &Str, const std::vector<String> &Formats,
                                  TDateTime Default);
    static TDateTime StrToDateExt(const String &Str, const std::vector<AnsiString> &Formats,
                                  TDateTime Default);
    // StrToDateExt that tells a text that does not parse from every date (day 0 included):
    // false, Value untouched, when no format reads Str.
    static bool TryStrToDateExt(const String &Str, const std::vector<String> &Formats,
                                TDateTime &Value);
    // Time by the first fitting format; "hhnnss" also reads six bare digits. No fractions.
    static TDateTime StrToTimeExt(const String &Str, const std::vector<String> &Formats,
                                  TDateTime Default);
    // Date and time by the first fitting pair of formats (date formats outer). Text before the
    // first digit and after the time is ignored. An empty list of time formats gives Default.
    static TDateTime StrToDateTimeExt(const String &Str, const std::vector<String> &DateFormats,
                                      const std::vector<String> &TimeFormats, TDateTime Default);
    static TDateTime StrToDateTimeExt(const String &Str, const std::vector<AnsiString> &DateFormats,
                                      const std::vector<AnsiString> &TimeFormats,
                                      TDateTime Default);
    // "yyyy-mm-dd" resp. "yyyy-mm-dd hh:nn:ss"; 0 when unreadable.
    static TDateTime StrToDate_ISO(const String &Str);
    static TDateTime StrToDateTime_ISO(const String &Str);
    // Fixed positions yyyymmdd; EConvertError for a non-numeric piece or an invalid date.
    static TDateTime StrToDateTime_YYYYMMDD(const String &Str);
    // Fixed positions yyyymmddhhnnss; a missing or non-numeric piece counts as 0;
    // EConvertError for an invalid date or time.
    static TDateTime StrToDateTime_YYYYMMDDHHNNSS(const String &Str);

    // Time-stamp strings: "DDDDDDDDhTTTTTTTTh" (day number and milliseconds as 8 upper-case hex
    // digits each) or, with CompMode, "#<day number>#<milliseconds>" in decimal.
    static AnsiString TimeStampToStr(const TTimeStamp &Stamp, bool CompMode = false);
    static AnsiString DateTimeToTimeStampStr(TDateTime MyDateTime, bool CompMode = false);
    // Reads either form, else any date text readable as a date (time-stamp forms nested in
    // the rest included). Never raises; False with a zero stamp when nothing could be read.
    static bool StrToTimeStamp(const String &StampStr, TTimeStamp &TimeStamp);
    // StrToTimeStamp, then the stamp as a date-time; EConvertError
    // "'<day>.<ms>' ist kein gültiger Zeitstempel" for an invalid stamp (e.g. "#0#0").
    static TDateTime TimeStampStrToDateTime(const String &StampStr);

    // The current local time resp. GMT as "yyyymmddhhnnsszzz".
    static String CreateTimeStampStr();
    static String CreateGMTTimeStampStr();
    // "yyyy-mm-dd hh:nn:ss".
    static String DateTimeToISOStr(TDateTime MyDateTime);
    // "yyyy-mm-dd" for whole days, "hh:nn:ss" for a time of day, else
    // "yyyy-mm-ddThh:nn:ss.zzzZ" (the value as it is; no zone conversion).
    static String DateTimeToISO8601Str(TDateTime MyDateTime);
    // Reads a time of day, a date with optional time, or ISO 8601 date "T" time with optional
    // fraction and zone (converted to UTC). On failure 0, or EConvertError when asked.
    static TDateTime ISO8601ToDateTime(const String &ADateTime, bool ARaiseExceptions);

    // Local time <-> GMT by the bias in force now.
    static TDateTime LocaleDateTimeToGMT(TDateTime AValue);
    static TDateTime GMTToLocaleDateTime(TDateTime AValue);
    static TDateTime GMTNow();

    // Short date format of the user's default locale resp. of LocaleFormat, with every "/"
    // replaced by the date separator.
    static String ShortDateFormat();
    static String ShortDateFormat(const TFormatSettings &LocaleFormat);
    // Quarter (1 to 4) of the current local date.
    static int32_t GetQuarter();

    // ---- Calendar functions, durations and day names (nvDateTime_calendar.cpp) ----
    // Monday of ISO week Week, stepping from the Monday of the week holding 1 January of Year;
    // Week outside 1..53 gives that first Monday. Never raises (0 for a year outside 1..9999).
    static TDateTime WeekToDate(int32_t Week, int32_t Year);
    // Seconds since 1970-01-01, or milliseconds above 999,999,999,999; no zone conversion.
    static TDateTime UnixTimeToDateTime(int64_t UnixTime);
    // "hh:nn:ss", preceded by "<n> day " / "<n> days " when S spans days.
    static AnsiString SecToTimeExt(int32_t S);
    // "1 day, 2 hours, 1 minute and 5 seconds"; empty for 0.
    static AnsiString SecToLangTime(uint32_t S);
    // 1 (Sunday) to 7 for an English or German day name or its beginning; 0 otherwise.
    static int32_t GetDayNumberFromStr(const AnsiString &DayName);
    // DayName names the weekday of the current local date.
    static bool StrIsToday(const AnsiString &DayName);
    // Short date format of a locale given by a 2- or 3-letter code (Exception "LCID for locale
    // XX not found!" when no row with LCID carries it) or by a locale name.
    static String ShortDateFormat(const String &Locale);
};

} // namespace nv
