// TnvDateTime: dates and times from text by format lists, time-stamp strings, ISO 8601 and
// GMT conversion.
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>

namespace nv {

namespace {

enum class DateOrder { DMY, MDY, YMD };

// What a parse attempt knows: separators, order and the two-digit-year window.
struct ScanSettings {
    char16_t dateSep = u'.';
    char16_t timeSep = u':';
    DateOrder order = DateOrder::MDY;
    int window = 70;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Scanner over one text; blanks (spaces only) are skipped before numbers and separators.
class Scanner {
public:
    explicit Scanner(StringView s, size_t pos = 0) : s_(s), pos_(pos) {}

    size_t Pos() const { return pos_; }
    bool AtEnd() const { return pos_ >= s_.size(); }

    void Blanks() {
        while (pos_ < s_.size() && s_[pos_] == u' ')
            ++pos_;
    }

    // Digits; reading stops before a further digit once the value exceeds 999.
    bool Number(int &value, int &digits) {
        Blanks();
        value = 0;
        digits = 0;
        while (pos_ < s_.size() && IsDigit(s_[pos_]) && value <= 999) {
            value = value * 10 + (s_[pos_] - u'0');
            ++pos_;
            ++digits;
        }
        return digits > 0;
    }

    bool Char(char16_t c) {
        Blanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // "AM" or "PM" in any case: base hour 0 or 12.
    bool Marker(int &baseHour) {
        Blanks();
        if (s_.size() - pos_ < 2 || LowerAscii(s_[pos_ + 1]) != u'm')
            return false;
        const char16_t c = LowerAscii(s_[pos_]);
        if (c != u'a' && c != u'p')
            return false;
        baseHour = c == u'a' ? 0 : 12;
        pos_ += 2;
        return true;
    }

private:
    StringView s_;
    size_t pos_;
};

int CurrentYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

bool ScanDate(Scanner &sc, const ScanSettings &st, TDateTime &out) {
    int n1, n2, n3, l1, l2, l3;
    if (!sc.Number(n1, l1) || !sc.Char(st.dateSep) || !sc.Number(n2, l2))
        return false;
    int y, m, d;
    if (sc.Char(st.dateSep)) {
        if (!sc.Number(n3, l3))
            return false;
        int yearDigits;
        switch (st.order) {
        case DateOrder::DMY:
            d = n1, m = n2, y = n3, yearDigits = l3;
            break;
        case DateOrder::MDY:
            m = n1, d = n2, y = n3, yearDigits = l3;
            break;
        default:
            y = n1, m = n2, d = n3, yearDigits = l1;
            break;
        }
        if (yearDigits <= 2) {
            const int base = CurrentYear() - st.window;
            y += base / 100 * 100;
            if (st.window > 0 && y < base)
                y += 100;
        }
        sc.Char(st.dateSep); // a trailing separator may follow
    } else {
        y = CurrentYear();
        if (st.order == DateOrder::DMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    sc.Blanks();
    return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner &sc, const ScanSettings &st, TDateTime &out, int baseHour = -1) {
    if (baseHour < 0)
        sc.Marker(baseHour);
    int hour, min = 0, sec = 0, digits;
    if (!sc.Number(hour, digits))
        return false;
    if (sc.Char(st.timeSep)) {
        if (!sc.Number(min, digits))
            return false;
        if (sc.Char(st.timeSep) && !sc.Number(sec, digits))
            return false;
    }
    if (baseHour < 0)
        sc.Marker(baseHour);
    if (baseHour >= 0) {
        if (hour < 1 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    sc.Blanks();
    return TryEncodeTime(hour, min, sec, 0, out);
}

bool ScanWholeDate(StringView s, const ScanSettings &st, TDateTime &out) {
    Scanner sc(s);
    return ScanDate(sc, st, out) && sc.AtEnd();
}

bool ScanWholeTime(StringView s, const ScanSettings &st, TDateTime &out) {
    Scanner sc(s);
    return ScanTime(sc, st, out) && sc.AtEnd();
}

TDateTime Combine(TDateTime date, TDateTime time) {
    return date >= 0 ? date + time : date - time;
}

// A marker "AM"/"PM" anywhere in the text between a date and its time.
int MarkerBetween(StringView s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const char16_t c = LowerAscii(s[i]);
        if ((c == u'a' || c == u'p') && LowerAscii(s[i + 1]) == u'm')
            return c == u'a' ? 0 : 12;
    }
    return -1;
}

bool ScanDateTime(StringView s, const ScanSettings &st, TDateTime &out) {
    size_t first = 0;
    while (first < s.size() && !IsDigit(s[first]))
        ++first;
    Scanner sc(s, first);
    TDateTime date;
    if (!ScanDate(sc, st, date))
        return ScanWholeTime(s, st, out);
    size_t next = sc.Pos();
    while (next < s.size() && !IsDigit(s[next]))
        ++next;
    if (next >= s.size()) {
        out = date;
        return true;
    }
    Scanner timeScanner(s, next);
    TDateTime time;
    if (!ScanTime(timeScanner, st, time, MarkerBetween(s.substr(sc.Pos(), next - sc.Pos()))))
        return false;
    out = Combine(date, time);
    return true;
}

// Separator and order of a date format.
ScanSettings DateFormatSettings(StringView format) {
    ScanSettings st;
    st.order = DateOrder::MDY;
    bool orderFound = false;
    bool sepFound = false;
    for (char16_t c : format) {
        const char16_t l = LowerAscii(c);
        if (!orderFound && (l == u'd' || l == u'm' || l == u'y' || l == u'e')) {
            st.order = l == u'd' ? DateOrder::DMY : l == u'm' ? DateOrder::MDY : DateOrder::YMD;
            orderFound = true;
        }
        if (!sepFound && l != u'd' && l != u'm' && l != u'y') {
            st.dateSep = l;
            sepFound = true;
        }
    }
    if (!sepFound)
        st.dateSep = u'.';
    return st;
}

// Separator of a time format: the first character that is none of h, n, s (and z).
char16_t TimeFormatSeparator(StringView format, bool withZ) {
    for (char16_t c : format) {
        const char16_t l = LowerAscii(c);
        if (l != u'h' && l != u'n' && l != u's' && !(withZ && l == u'z'))
            return l;
    }
    return u':';
}

std::vector<String> ToStrings(const std::vector<AnsiString> &list) {
    std::vector<String> out;
    out.reserve(list.size());
    for (const AnsiString &s : list)
        out.push_back(AnsiToString(s));
    return out;
}

// Linear milliseconds since 1899-12-30 00:00 as a date-time (time of day positive).
TDateTime FromLinearMs(int64_t ms) {
    int64_t days = ms / MSecsPerDay;
    int64_t rest = ms % MSecsPerDay;
    if (rest < 0) {
        rest += MSecsPerDay;
        --days;
    }
    return Combine(double(days), double(rest) / double(MSecsPerDay));
}

// ---- ISO 8601 with "T" ----

class IsoReader {
public:
    explicit IsoReader(StringView s) : s_(s) {}

    bool Read(TDateTime &out) {
        const size_t t = s_.find(u'T');
        int y, mo, d;
        if (!ReadDate(s_.substr(0, t), y, mo, d))
            return false;
        TDateTime date;
        if (!TryEncodeDate(y, mo, d, date))
            return false;
        int64_t timeMs = 0, offsetMin = 0;
        if (!ReadTime(s_.substr(t + 1), timeMs, offsetMin))
            return false;
        out = FromLinearMs(int64_t(date) * MSecsPerDay + timeMs - offsetMin * 60000);
        return true;
    }

private:
    // Exactly n digits at pos.
    static bool Digits(StringView s, size_t &pos, size_t n, int &value) {
        if (s.size() - pos < n)
            return false;
        value = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!IsDigit(s[pos + k]))
                return false;
            value = value * 10 + (s[pos + k] - u'0');
        }
        pos += n;
        return true;
    }

    static bool ReadDate(StringView s, int &y, int &m, int &d) {
        size_t pos = 0;
        if (!Digits(s, pos, 4, y))
            return false;
        const bool extended = pos < s.size() && s[pos] == u'-';
        if (extended)
            ++pos;
        if (!Digits(s, pos, 2, m))
            return false;
        if (extended && (pos >= s.size() || s[pos++] != u'-'))
            return false;
        return Digits(s, pos, 2, d) && pos == s.size();
    }

    // hh[:mm[:ss[.fff]]] (or without colons), then "Z" or +hh[:mm] / -hh[:mm] or nothing.
    static bool ReadTime(StringView s, int64_t &ms, int64_t &offsetMin) {
        size_t pos = 0;
        int h, mi = 0, sec = 0, msec = 0;
        if (!Digits(s, pos, 2, h))
            return false;
        const bool extended = pos < s.size() && s[pos] == u':';
        auto nextPart = [&](int &v) {
            if (extended) {
                if (pos >= s.size() || s[pos] != u':')
                    return false;
                ++pos;
                return Digits(s, pos, 2, v);
            }
            return pos + 1 < s.size() && IsDigit(s[pos]) && Digits(s, pos, 2, v);
        };
        if (nextPart(mi) && nextPart(sec) && pos < s.size() && (s[pos] == u'.' || s[pos] == u',')) {
            ++pos;
            // Milliseconds from the fraction, rounded; 1000 carries into the next second.
            int64_t frac = 0, scale = 1;
            size_t n = 0;
            while (pos < s.size() && IsDigit(s[pos])) {
                if (n < 4) {
                    frac = frac * 10 + (s[pos] - u'0');
                    scale *= 10;
                }
                ++n;
                ++pos;
            }
            if (n == 0)
                return false;
            msec = int((frac * 1000 * 2 + scale) / (2 * scale));
        }
        if (h > 24 || mi > 59 || sec > 60)
            return false;
        ms = ((int64_t(h) * 60 + mi) * 60 + sec) * 1000 + msec;
        offsetMin = 0;
        if (pos == s.size())
            return true;
        if (s[pos] == u'Z')
            return pos + 1 == s.size();
        if (s[pos] != u'+' && s[pos] != u'-')
            return false;
        const int sign = s[pos++] == u'-' ? -1 : 1;
        int oh, om = 0;
        if (!Digits(s, pos, 2, oh))
            return false;
        if (pos < s.size() && s[pos] == u':')
            ++pos;
        if (pos < s.size() && !Digits(s, pos, 2, om))
            return false;
        if (pos != s.size() || oh > 23 || om > 59)
            return false;
        offsetMin = sign * (oh * 60 + om);
        return true;
    }

    StringView s_;
};

// ---- time-stamp strings ----

// Nesting of time-stamp texts inside the rest of a time-stamp text is followed this deep; a
// deeper chain is unreadable (each level costs a pass over the text).
constexpr int kMaxStampNesting = 8;

bool ReadStamp(const String &stampStr, TTimeStamp &ts, int depth);

// A text as a date the way a date Variant reads it: time-stamp forms first, then the common
// date formats; nullopt when reading raised.
std::optional<TDateTime> DateFromText(const String &text, int depth) {
    TDateTime v = 0;
    if (text.find_first_of(u"#h") != String::npos) {
        if (depth >= kMaxStampNesting)
            return std::nullopt;
        TTimeStamp ts;
        ReadStamp(Trim(text), ts, depth + 1);
        try {
            v = TimeStampToDateTime(ts);
        } catch (const Exception &) {
            return std::nullopt;
        }
    }
    if (v == 0) {
        const std::vector<String> dateFormats = {u"yyyy-mm-dd", TnvDateTime::ShortDateFormat(),
                                                 u"dd.mm.yyyy"};
        const std::vector<String> timeFormats = {u"hh:nn:ss", FormatSettings().LongTimeFormat};
        v = TnvDateTime::StrToDateTimeExt(text, dateFormats, timeFormats, 0);
    }
    return v;
}

bool ReadStamp(const String &stampStr, TTimeStamp &ts, int depth) {
    const String s = Trim(stampStr);
    String rest;
    bool ok;
    int32_t time = 0, date = 0;
    if (s.find(u'#') != String::npos) {
        rest = s.substr(s.find(u'#') + 1);
        const size_t second = rest.find(u'#');
        const String dayPart = rest.substr(0, second);
        if (second != String::npos)
            rest.erase(0, second + 1);
        ok = TryStrToInt(rest, time) && TryStrToInt(dayPart, date);
    } else {
        const size_t firstH = s.find(u'h');
        const String dayPart = firstH == String::npos ? String() : s.substr(0, firstH);
        rest = firstH == String::npos ? s : s.substr(firstH + 1);
        const size_t nextH = rest.find(u'h');
        const String msPart = nextH == String::npos ? String() : rest.substr(0, nextH);
        ok = !msPart.empty() && !dayPart.empty() && TryStrToInt(u"$" + msPart, time) &&
             TryStrToInt(u"$" + dayPart, date);
    }
    if (ok) {
        ts.Time = time;
        ts.Date = date;
        return true;
    }
    const std::optional<TDateTime> v = DateFromText(rest, depth);
    if (!v) {
        ts = TTimeStamp{};
        return false;
    }
    ts = DateTimeToTimeStamp(*v);
    return true;
}

int CurrentTimeZoneBias() {
    const time_t now = time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        RaiseLastOSError(errno, u"time zone: ");
    return int(-local.tm_gmtoff / 60);
}

} // namespace

TDateTime TnvDateTime::StrToDate(const String &Str, TDateTime Default) {
    TDateTime v;
    return nv::TryStrToDate(Str, v, FormatSettings()) ? v : Default;
}

TDateTime TnvDateTime::StrToDateExt(const String &Str, const std::vector<String> &Formats,
                                    TDateTime Default) {
    TDateTime v = Default;
    TryStrToDateExt(Str, Formats, v);
    return v;
}

bool TnvDateTime::TryStrToDateExt(const String &Str, const std::vector<String> &Formats,
                                  TDateTime &Value) {
    String s = Trim(Str);
    for (const String &format : Formats) {
        const ScanSettings st = DateFormatSettings(format);
        if (format == u"yyyymmdd" && s.size() == format.size()) {
            s.insert(6, 1, u'.');
            s.insert(4, 1, u'.');
        }
        TDateTime v;
        if (s.find(st.dateSep) != String::npos && ScanWholeDate(s, st, v)) {
            Value = v;
            return true;
        }
    }
    return false;
}

TDateTime TnvDateTime::StrToDateExt(const String &Str, const std::vector<AnsiString> &Formats,
                                    TDateTime Default) {
    return StrToDateExt(Str, ToStrings(Formats), Default);
}

TDateTime TnvDateTime::StrToTimeExt(const String &Str, const std::vector<String> &Formats,
                                    TDateTime Default) {
    String s = Trim(Str);
    for (const String &format : Formats) {
        ScanSettings st;
        st.timeSep = TimeFormatSeparator(format, true);
        if (format == u"hhnnss" && s.size() == format.size()) {
            s.insert(4, 1, u':');
            s.insert(2, 1, u':');
        }
        TDateTime v;
        if (s.find(st.timeSep) != String::npos && ScanWholeTime(s, st, v))
            return v;
    }
    return Default;
}

TDateTime TnvDateTime::StrToDateTimeExt(const String &Str, const std::vector<String> &DateFormats,
                                        const std::vector<String> &TimeFormats, TDateTime Default) {
    const String s = Trim(Str);
    for (const String &dateFormat : DateFormats) {
        ScanSettings st = DateFormatSettings(dateFormat);
        for (const String &timeFormat : TimeFormats) {
            st.timeSep = TimeFormatSeparator(timeFormat, false);
            TDateTime v;
            if ((s.find(st.dateSep) != String::npos || s.find(st.timeSep) != String::npos) &&
                ScanDateTime(s, st, v))
                return v;
        }
    }
    return Default;
}

TDateTime TnvDateTime::StrToDateTimeExt(const String &Str,
                                        const std::vector<AnsiString> &DateFormats,
                                        const std::vector<AnsiString> &TimeFormats,
                                        TDateTime Default) {
    return StrToDateTimeExt(Str, ToStrings(DateFormats), ToStrings(TimeFormats), Default);
}

TDateTime TnvDateTime::StrToDate_ISO(const String &Str) {
    return StrToDateExt(Str, std::vector<String>{u"yyyy-mm-dd"}, 0);
}

TDateTime TnvDateTime::StrToDateTime_ISO(const String &Str) {
    return StrToDateTimeExt(Str, std::vector<String>{u"yyyy-mm-dd"},
                            std::vector<String>{u"hh:nn:ss"}, 0);
}

TDateTime TnvDateTime::StrToDateTime_YYYYMMDD(const String &Str) {
    auto piece = [&](size_t start, size_t count) {
        return nv::StrToInt(start < Str.size() ? StringView(Str).substr(start, count)
                                               : StringView());
    };
    return EncodeDate(piece(0, 4), piece(4, 2), piece(6, 2));
}

TDateTime TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS(const String &Str) {
    auto piece = [&](size_t start, size_t count) {
        const String part = start < Str.size() ? Str.substr(start, count) : String();
        const int64_t v = TnvConversion::StrToInt(part, 0);
        return v < INT32_MIN || v > INT32_MAX ? -1 : int(v);
    };
    return Combine(EncodeDate(piece(0, 4), piece(4, 2), piece(6, 2)),
                   EncodeTime(piece(8, 2), piece(10, 2), piece(12, 2), 0));
}

AnsiString TnvDateTime::TimeStampToStr(const TTimeStamp &Stamp, bool CompMode) {
    if (CompMode)
        return "#" + std::to_string(Stamp.Date) + "#" + std::to_string(Stamp.Time);
    return StringToAnsi(IntToHex(int64_t(uint32_t(Stamp.Date)), 8)) + "h" +
           StringToAnsi(IntToHex(int64_t(uint32_t(Stamp.Time)), 8)) + "h";
}

AnsiString TnvDateTime::DateTimeToTimeStampStr(TDateTime MyDateTime, bool CompMode) {
    return TimeStampToStr(DateTimeToTimeStamp(MyDateTime), CompMode);
}

bool TnvDateTime::StrToTimeStamp(const String &StampStr, TTimeStamp &TimeStamp) {
    return ReadStamp(StampStr, TimeStamp, 0);
}

TDateTime TnvDateTime::TimeStampStrToDateTime(const String &StampStr) {
    TTimeStamp ts;
    StrToTimeStamp(Trim(StampStr), ts);
    return TimeStampToDateTime(ts);
}

String TnvDateTime::CreateTimeStampStr() {
    return FormatDateTime(u"yyyymmddhhnnsszzz", Now());
}

String TnvDateTime::CreateGMTTimeStampStr() {
    return FormatDateTime(u"yyyymmddhhnnsszzz", GMTNow());
}

String TnvDateTime::DateTimeToISOStr(TDateTime MyDateTime) {
    return FormatDateTime(u"yyyy-mm-dd hh:nn:ss", MyDateTime);
}

String TnvDateTime::DateTimeToISO8601Str(TDateTime MyDateTime) {
    if (MyDateTime == std::trunc(MyDateTime))
        return FormatDateTime(u"yyyy-mm-dd", MyDateTime);
    if (std::trunc(MyDateTime) == 0)
        return FormatDateTime(u"hh:nn:ss", MyDateTime);
    return FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", MyDateTime);
}

TDateTime TnvDateTime::ISO8601ToDateTime(const String &ADateTime, bool ARaiseExceptions) {
    TDateTime v = 0;
    bool ok;
    if (ADateTime.find(u':') != String::npos && ADateTime.find(u'-') == String::npos) {
        // A time of day; the digits after "." are the fraction of the second.
        const size_t dot = ADateTime.find(u'.');
        int msec = 0;
        ok = true;
        if (dot != String::npos) {
            const String frac = ADateTime.substr(dot + 1);
            ok = !frac.empty() && frac.size() <= 9 &&
                 frac.find_first_not_of(u"0123456789") == String::npos;
            for (size_t k = 0; ok && k < 3; ++k)
                msec = msec * 10 + (k < frac.size() ? frac[k] - u'0' : 0);
        }
        ScanSettings st;
        st.timeSep = u':';
        ok = ok && ScanWholeTime(StringView(ADateTime).substr(0, dot), st, v);
        v += double(msec) / double(MSecsPerDay);
    } else if (ADateTime.find(u'T') == String::npos) {
        ScanSettings st;
        st.dateSep = u'-';
        st.order = DateOrder::YMD;
        st.timeSep = u':';
        st.window = 0;
        ok = ScanDateTime(ADateTime, st, v);
    } else {
        ok = IsoReader(ADateTime).Read(v);
    }
    if (ok)
        return v;
    if (ARaiseExceptions)
        throw EConvertError(u"'" + ADateTime + u"' is not a valid ISO 8601 date and time");
    return 0;
}

TDateTime TnvDateTime::LocaleDateTimeToGMT(TDateTime AValue) {
    return AValue + CurrentTimeZoneBias() / 1440.0;
}

TDateTime TnvDateTime::GMTToLocaleDateTime(TDateTime AValue) {
    return AValue - CurrentTimeZoneBias() / 1440.0;
}

TDateTime TnvDateTime::GMTNow() {
    return LocaleDateTimeToGMT(Now());
}

String TnvDateTime::ShortDateFormat() {
    return ShortDateFormat(DefaultLocaleFormatSettings());
}

String TnvDateTime::ShortDateFormat(const TFormatSettings &LocaleFormat) {
    String s = LocaleFormat.ShortDateFormat;
    for (char16_t &c : s)
        if (c == u'/')
            c = LocaleFormat.DateSeparator;
    return s;
}

int32_t TnvDateTime::GetQuarter() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return (m - 1) / 3 + 1;
}

} // namespace nv
