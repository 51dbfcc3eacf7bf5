// Date and time formatting with the runtime's pattern letters, parsing of dates and
// times by the order and separators of the format settings, and the runtime's Format.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvVariant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace nv {

namespace {

// Only a to z change. Other characters, accented letters included, pass through as they are, so
// the comparisons built on this need an exact match outside ASCII.
char16_t UpperAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// Case-insensitive ASCII prefix test of s at i against an upper-case literal.
bool HasPrefixAt(StringView s, size_t i, StringView upper) {
    // i must not exceed s.size(), because the unsigned subtraction would wrap round to a huge
    // length. The length test also keeps s[i + k] inside the text in the loop below.
    if (s.size() - i < upper.size())
        return false;
    for (size_t k = 0; k < upper.size(); ++k)
        if (UpperAscii(s[i + k]) != upper[k])
            return false;
    return true;
}

// digits is a minimum width and never cuts: 7 with 2 digits gives "07", 123 with 2 digits gives
// "123". A negative value is written as 0.
void AppendNumber(String &out, int value, int digits) {
    char16_t buf[16];
    int n = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    // The digits come out lowest first, so they are collected in buf and written backwards at the
    // end. The do loop runs at least once, which makes zero print as "0" and not as nothing.
    do {
        buf[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v && n < 16);
    for (int k = n; k < digits; ++k)
        out.push_back(u'0');
    while (n)
        out.push_back(buf[--n]);
}

// Decoded parts of the value being formatted. The two flags tell whether the date half and the
// time half are filled in, so each half is decoded at most once, and only when a pattern letter
// asks for it.
struct DateParts {
    bool haveDate = false, haveTime = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, min = 0, sec = 0, msec = 0;
};

// Walks a pattern and appends to one output text. Nested patterns call Append again on the same
// object, so they share the output and the decoded parts. The settings are held by reference and
// must outlive the formatter.
class DateFormatter {
public:
    DateFormatter(TDateTime dt, const TFormatSettings &fs) : dt_(dt), fs_(fs) {}

    void Append(StringView format, int level) {
        // Nested formats (c, ddddd, t) may refer to each other; two levels are enough.
        if (level > 2)
            return;
        // Both states are local to one call: a nested pattern starts afresh and cannot change how
        // the letters after it in the outer pattern are read.
        char16_t lastToken = 0;
        bool use12Hour = false;
        size_t i = 0;
        const size_t n = format.size();
        while (i < n) {
            const char16_t starter = format[i];
            ++i;
            char16_t token = UpperAscii(starter);
            if (token >= u'A' && token <= u'Z') {
                // M means minutes when the last letter run read was an hour, otherwise the month.
                // Separators and quoted text do not touch lastToken, so "hh:mm" gives minutes,
                // while in "hh:mm mm" the second run is a month because the first one was recorded
                // as N.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                lastToken = token;
            }
            // Consumes the rest of a run of the same letter and returns its length, the first
            // letter included. The comparison uses starter and not token, so a change of case ends
            // the run: "dD" is two runs of one.
            auto count = [&]() {
                int c = 1;
                while (i < n && format[i] == starter) {
                    ++i;
                    ++c;
                }
                return c;
            };
            switch (token) {
            case u'Y': {
                const int c = count();
                Date();
                // One or two letters give the year within its century, so 2005 becomes "05"; three
                // or more give four digits, "2005".
                if (c <= 2)
                    AppendNumber(out_, p_.year % 100, 2);
                else
                    AppendNumber(out_, p_.year, 4);
                break;
            }
            case u'M': {
                const int c = count();
                Date();
                // The month is 0 when the value lies outside the calendar. Digits can show that,
                // but the name tables would be indexed with -1, so no name is written then.
                if (c <= 2)
                    AppendNumber(out_, p_.month, c);
                else if (p_.month >= 1)
                    out_ += c == 3 ? fs_.ShortMonthNames[p_.month - 1]
                                   : fs_.LongMonthNames[p_.month - 1];
                break;
            }
            case u'D': {
                const int c = count();
                if (c <= 2) {
                    Date();
                    AppendNumber(out_, p_.day, c);
                } else if (c == 3) {
                    // DayOfWeek returns 1 for Sunday up to 7, even for values outside the
                    // calendar, so less one it fits the tables, which start with Sunday.
                    out_ += fs_.ShortDayNames[DayOfWeek(dt_) - 1];
                } else if (c == 4) {
                    out_ += fs_.LongDayNames[DayOfWeek(dt_) - 1];
                } else if (c == 5) {
                    Append(fs_.ShortDateFormat, level + 1);
                } else {
                    Append(fs_.LongDateFormat, level + 1);
                }
                break;
            }
            case u'H': {
                const int c = count();
                Time();
                // A 12-hour clock when an am/pm marker follows before the next hour letter.
                bool quoted = false;
                // The hour has to be written before its marker is reached, so the rest of the
                // pattern is searched now. Quoted text is skipped, and the first unquoted a or h
                // ends the search. With "h:mm ampm" 15:04 gives hour 3, while "h:mm" gives 15.
                for (size_t k = i; k < n; ++k) {
                    const char16_t ch = format[k];
                    if (ch == u'\'' || ch == u'"') {
                        quoted = !quoted;
                    } else if (!quoted && (ch == u'a' || ch == u'A')) {
                        if (HasPrefixAt(format, k, u"AM/PM") || HasPrefixAt(format, k, u"A/P") ||
                            HasPrefixAt(format, k, u"AMPM"))
                            use12Hour = true;
                        break;
                    } else if (!quoted && (ch == u'h' || ch == u'H')) {
                        break;
                    }
                }
                int h = p_.hour;
                // Midnight and noon both show as 12, and 13 to 23 become 1 to 11. The flag stays
                // set for later hour letters in this call, also when a marker stood in front of
                // them.
                if (use12Hour) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                AppendNumber(out_, h, c > 2 ? 2 : c);
                break;
            }
            case u'N': {
                const int c = count();
                Time();
                AppendNumber(out_, p_.min, c > 2 ? 2 : c);
                break;
            }
            case u'S': {
                const int c = count();
                Time();
                AppendNumber(out_, p_.sec, c > 2 ? 2 : c);
                break;
            }
            case u'Z': {
                const int c = count();
                Time();
                // One or two letters write the milliseconds without padding, three or more pad to
                // three digits: 7 gives "7" or "007".
                AppendNumber(out_, p_.msec, c < 3 ? 1 : 3);
                break;
            }
            case u'T': {
                const int c = count();
                Append(c == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
                break;
            }
            case u'A': {
                Time();
                // i already stands behind the letter a, so the marker tests start one position
                // back. A matching branch then sets i behind the whole marker.
                const size_t at = i - 1;
                if (HasPrefixAt(format, at, u"AM/PM")) {
                    // The marker text is copied from the pattern itself, which keeps its case: at
                    // 15:00 "am/pm" gives "pm" and "AM/PM" gives "PM". The AMPM form below takes
                    // the texts of the settings instead.
                    out_.append(format.substr(p_.hour >= 12 ? at + 3 : at, 2));
                    i = at + 5;
                    use12Hour = true;
                } else if (HasPrefixAt(format, at, u"A/P")) {
                    out_.push_back(format[p_.hour >= 12 ? at + 2 : at]);
                    i = at + 3;
                    use12Hour = true;
                } else if (HasPrefixAt(format, at, u"AMPM")) {
                    out_ += p_.hour < 12 ? fs_.TimeAMString : fs_.TimePMString;
                    i = at + 4;
                    use12Hour = true;
                } else if (HasPrefixAt(format, at, u"AAAA")) {
                    out_ += fs_.LongDayNames[DayOfWeek(dt_) - 1];
                    i = at + 4;
                } else if (HasPrefixAt(format, at, u"AAA")) {
                    out_ += fs_.ShortDayNames[DayOfWeek(dt_) - 1];
                    i = at + 3;
                } else {
                    out_.push_back(starter);
                }
                break;
            }
            case u'C': {
                count();
                Append(fs_.ShortDateFormat, level + 1);
                Time();
                // A value exactly at midnight is written as a date alone, without the blank and
                // the time.
                if (p_.hour || p_.min || p_.sec || p_.msec) {
                    out_.push_back(u' ');
                    Append(fs_.LongTimeFormat, level + 1);
                }
                break;
            }
            case u'/':
                // A separator of code 0 in the settings means none, and nothing is written for the
                // sign.
                if (fs_.DateSeparator)
                    out_.push_back(fs_.DateSeparator);
                break;
            case u':':
                if (fs_.TimeSeparator)
                    out_.push_back(fs_.TimeSeparator);
                break;
            case u'\'':
            case u'"': {
                // Text up to the next quote of the same kind is copied unread, so the other kind
                // may stand inside it. Without a closing quote the rest of the pattern is literal.
                const size_t close = format.find(starter, i);
                const size_t end = close == StringView::npos ? n : close;
                out_.append(format.substr(i, end - i));
                i = close == StringView::npos ? n : close + 1;
                break;
            }
            default:
                out_.push_back(starter);
                break;
            }
        }
    }

    // Moves the text out of the formatter, so it is to be called once, after the last Append.
    String Result() { return std::move(out_); }

private:
    // Inside the class this name hides the free function Date that reads the clock; the calls in
    // Append reach this member. The same holds for Time below.
    void Date() {
        if (!p_.haveDate) {
            DecodeDate(dt_, p_.year, p_.month, p_.day);
            p_.haveDate = true;
        }
    }
    void Time() {
        if (!p_.haveTime) {
            DecodeTime(dt_, p_.hour, p_.min, p_.sec, p_.msec);
            p_.haveTime = true;
        }
    }

    TDateTime dt_;
    const TFormatSettings &fs_;
    DateParts p_;
    String out_;
};

// ---- parsing ----

enum class SettingsDateOrder { MDY, DMY, YMD };

// The first of the letters e, y, m or d decides the order, and the rest of the pattern is not
// looked at: "dd.MM.yyyy" gives DMY at once. A pattern with none of them counts as MDY.
SettingsDateOrder GetDateOrder(StringView format) {
    for (char16_t c : format) {
        switch (UpperAscii(c)) {
        case u'E':
        case u'Y':
            return SettingsDateOrder::YMD;
        case u'M':
            return SettingsDateOrder::MDY;
        case u'D':
            return SettingsDateOrder::DMY;
        default:
            break;
        }
    }
    return SettingsDateOrder::MDY;
}

// Cursor over the text being parsed. Number, Char and Text skip blanks first and report whether
// they matched; after a failed match only those blanks are consumed, so the caller can try another
// reading from the same place.
class SettingsScanner {
public:
    explicit SettingsScanner(StringView s) : s_(s) {}

    size_t pos = 0;

    bool AtEnd() const { return pos >= s_.size(); }

    void Blanks() {
        while (pos < s_.size() && s_[pos] == u' ')
            ++pos;
    }

    // Up to four digits after blanks; digits gives how many were read.
    bool Number(int &value, int &digits) {
        Blanks();
        value = 0;
        digits = 0;
        // The limit is on the value, not on the digit count: reading stops once it reaches 1000,
        // so "20240131" yields 2024 and leaves "0131". Leading zeros do not use up the limit but
        // are counted in digits.
        while (pos < s_.size() && s_[pos] >= u'0' && s_[pos] <= u'9' && value < 1000) {
            value = value * 10 + (s_[pos] - u'0');
            ++pos;
            ++digits;
        }
        return digits > 0;
    }

    bool Char(char16_t c) {
        Blanks();
        // A separator of code 0 is one that is not in use and matches nothing.
        if (c && pos < s_.size() && s_[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // Case-insensitive match of a marker such as "AM"; empty markers never match.
    bool Text(StringView text) {
        Blanks();
        if (text.empty() || s_.size() - pos < text.size())
            return false;
        for (size_t k = 0; k < text.size(); ++k)
            if (UpperAscii(s_[pos + k]) != UpperAscii(text[k]))
                return false;
        pos += text.size();
        return true;
    }

private:
    StringView s_;
};

int ThisYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

// Reads two or three numbers between date separators and assigns them by the order of the short
// date format. It may stop before the end of the text, so a time can follow; callers that want a
// date alone check AtEnd.
bool ScanDateBySettings(SettingsScanner &sc, TDateTime &out, const TFormatSettings &fs) {
    const SettingsDateOrder order = GetDateOrder(fs.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2))
        return false;
    int y, m, d, yearDigits;
    if (sc.Char(fs.DateSeparator)) {
        if (!sc.Number(n3, l3))
            return false;
        switch (order) {
        case SettingsDateOrder::MDY:
            y = n3, m = n1, d = n2, yearDigits = l3;
            break;
        case SettingsDateOrder::DMY:
            y = n3, m = n2, d = n1, yearDigits = l3;
            break;
        default:
            y = n1, m = n2, d = n3, yearDigits = l1;
            break;
        }
        // Only years written with one or two digits are moved into a century; "0030" stays the
        // year 30. With the current year 2024 and a window of 50 the base is 1974: 80 becomes
        // 1980, while 30 first becomes 1930, lies below the base and ends as 2030. A window of 0
        // keeps the current century.
        if (yearDigits <= 2) {
            const int centuryBase = ThisYear() - fs.TwoDigitYearCenturyWindow;
            y += centuryBase / 100 * 100;
            if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase)
                y += 100;
        }
    } else {
        // Without a third number the date lies in the current year. The YMD order then reads month
        // before day, as MDY does.
        y = ThisYear();
        if (order == SettingsDateOrder::DMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    sc.Blanks();
    return TryEncodeDate(y, m, d, out);
}

// Accepts the texts of the settings as well as plain AM and PM, so English markers are readable
// under any locale. baseHour is left alone when no marker is found, which lets the caller use -1
// for none.
bool ScanAmPm(SettingsScanner &sc, const TFormatSettings &fs, int &baseHour) {
    if (sc.Text(fs.TimeAMString) || sc.Text(u"AM")) {
        baseHour = 0;
        return true;
    }
    if (sc.Text(fs.TimePMString) || sc.Text(u"PM")) {
        baseHour = 12;
        return true;
    }
    return false;
}

// The marker may stand before or after the time, and the second place is tried only if the first
// had none. Minutes, seconds and fraction are optional, but a separator must be followed by its
// number.
bool ScanTimeBySettings(SettingsScanner &sc, TDateTime &out, const TFormatSettings &fs) {
    int baseHour = -1;
    ScanAmPm(sc, fs, baseHour);
    int hour, min = 0, sec = 0, msec = 0, digits;
    if (!sc.Number(hour, digits))
        return false;
    if (sc.Char(fs.TimeSeparator)) {
        if (!sc.Number(min, digits))
            return false;
        if (sc.Char(fs.TimeSeparator)) {
            if (!sc.Number(sec, digits))
                return false;
            if (sc.Char(fs.DecimalSeparator) || (fs.DecimalSeparator != u'.' && sc.Char(u'.'))) {
                // The digits after the separator are a fraction of the second.
                if (!sc.Number(msec, digits) || digits > 3)
                    return false;
                // Scales the fraction to milliseconds: ".5" is 500 and ".05" is 50. This is why
                // the digit count matters and not just the value.
                for (; digits < 3; ++digits)
                    msec *= 10;
            }
        }
    }
    if (baseHour < 0)
        ScanAmPm(sc, fs, baseHour);
    // With a marker only the hours 1 to 12 are valid. 12 becomes 0 before the base is added, so 12
    // AM is 0, 12 PM is 12 and 3 PM is 15. Without a marker TryEncodeTime checks the 24-hour
    // range.
    if (baseHour >= 0) {
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += baseHour;
    }
    sc.Blanks();
    return TryEncodeTime(hour, min, sec, msec, out);
}

} // namespace

String FormatDateTime(StringView format, TDateTime dt, const TFormatSettings &fs) {
    DateFormatter f(dt, fs);
    // An empty pattern stands for "c", the short date followed by the time if there is one.
    f.Append(format.empty() ? StringView(u"c") : format, 0);
    return f.Result();
}

String FormatDateTime(StringView format, TDateTime dt) {
    return FormatDateTime(format, dt, FormatSettings());
}

String DateToStr(TDateTime dt, const TFormatSettings &fs) {
    return FormatDateTime(u"ddddd", dt, fs);
}
String TimeToStr(TDateTime dt, const TFormatSettings &fs) {
    return FormatDateTime(u"tt", dt, fs);
}
String DateTimeToStr(TDateTime dt, const TFormatSettings &fs) {
    return FormatDateTime(u"c", dt, fs);
}
String DateToStr(TDateTime dt) {
    return DateToStr(dt, FormatSettings());
}
String TimeToStr(TDateTime dt) {
    return TimeToStr(dt, FormatSettings());
}
String DateTimeToStr(TDateTime dt) {
    return DateTimeToStr(dt, FormatSettings());
}

bool TryStrToDate(StringView s, TDateTime &out, const TFormatSettings &fs) {
    // The result goes through a local, so out keeps its old value when a valid date is followed by
    // other text.
    SettingsScanner sc(s);
    TDateTime d;
    if (!ScanDateBySettings(sc, d, fs) || !sc.AtEnd())
        return false;
    out = d;
    return true;
}

bool TryStrToTime(StringView s, TDateTime &out, const TFormatSettings &fs) {
    SettingsScanner sc(s);
    TDateTime t;
    if (!ScanTimeBySettings(sc, t, fs) || !sc.AtEnd())
        return false;
    out = t;
    return true;
}

bool TryStrToDateTime(StringView s, TDateTime &out, const TFormatSettings &fs) {
    SettingsScanner sc(s);
    TDateTime d = 0, t = 0;
    if (ScanDateBySettings(sc, d, fs) &&
        (sc.AtEnd() || (ScanTimeBySettings(sc, t, fs) && sc.AtEnd()))) {
        // The fraction of a date-time counts away from zero on both sides of day 0. For day -1 at
        // 06:00 the time is subtracted, giving -1.25; adding it would give -0.75, which is another
        // day.
        out = d >= 0 ? d + t : d - t;
        return true;
    }
    // The text did not read as a date, so it is tried from the start as a time alone, which gives
    // a value on day 0.
    return TryStrToTime(s, out, fs);
}

bool TryStrToDate(StringView s, TDateTime &out) {
    return TryStrToDate(s, out, FormatSettings());
}
bool TryStrToTime(StringView s, TDateTime &out) {
    return TryStrToTime(s, out, FormatSettings());
}
bool TryStrToDateTime(StringView s, TDateTime &out) {
    return TryStrToDateTime(s, out, FormatSettings());
}

TDateTime StrToDate(StringView s) {
    TDateTime r;
    if (!TryStrToDate(s, r))
        throw EConvertError(u"'" + String(s) + u"' is not a valid date");
    return r;
}

TDateTime StrToTime(StringView s) {
    TDateTime r;
    if (!TryStrToTime(s, r))
        throw EConvertError(u"'" + String(s) + u"' is not a valid time");
    return r;
}

TDateTime StrToDateTime(StringView s) {
    TDateTime r;
    if (!TryStrToDateTime(s, r))
        throw EConvertError(u"'" + String(s) + u"' is not a valid date and time");
    return r;
}

} // namespace nv

// ---- Format ----------------------------------------------------------------------------

namespace nv {

namespace {

// Limit for widths, precisions and argument indexes read from a format. It bounds the padding a
// single directive can ask for and keeps the digit-by-digit arithmetic within int.
constexpr int kMaxFormatWidth = 100000;

[[noreturn]] void FormatError(StringView fmt) {
    throw EConvertError(u"Format '" + String(fmt) + u"' invalid or incompatible with argument");
}

String Pad(String s, int width, bool left) {
    // Shorter texts are filled with blanks, longer ones are never cut. A width of -1, meaning none
    // given, leaves the text unchanged.
    if (width > 0 && int(s.size()) < width) {
        String fill(size_t(width) - s.size(), u' ');
        s = left ? s + fill : fill + s;
    }
    return s;
}

// digits: optional '-', integer digits, then the rest (decimal separator and fraction).
String WithThousands(const String &digits, char16_t sep) {
    size_t start = !digits.empty() && digits[0] == u'-' ? 1 : 0;
    size_t end = start;
    while (end < digits.size() && digits[end] >= u'0' && digits[end] <= u'9')
        ++end;
    String out = digits.substr(0, start);
    size_t len = end - start;
    // A separator goes in wherever the number of integer digits still to come is a multiple of
    // three, except at the very start. "-1234567.5" has seven digits, so it is split before the
    // second and the fifth: "-1,234,567.5".
    for (size_t i = 0; i < len; ++i) {
        if (i && (len - i) % 3 == 0 && sep)
            out.push_back(sep);
        out.push_back(digits[start + i]);
    }
    return out + digits.substr(end);
}

String Fixed(double v, int prec) {
    // At most 18 decimals are produced, however large the precision asked for. The text comes with
    // '.', which is then replaced by the separator of the process-wide settings.
    std::string text = FixedDecimalText(v, std::min(prec, 18));
    String s(text.begin(), text.end());
    for (auto &c : s)
        if (c == u'.')
            c = FormatSettings().DecimalSeparator;
    return s;
}

} // namespace

String Format(StringView fmt, const std::vector<Variant> &args) {
    String out;
    // Next argument to use. Each directive moves it on, a * takes one argument more, and an
    // explicit index sets it for the directives that follow too: "%1:s %s" uses arguments 1 and 2.
    size_t argIdx = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char16_t c = fmt[i];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (++i >= fmt.size())
            FormatError(fmt);
        if (fmt[i] == u'%') {
            out.push_back(u'%');
            continue;
        }
        // A number, or * for the next argument (an Integer); capped like literal widths.
        auto number = [&](int &val, bool star) {
            if (star && i < fmt.size() && fmt[i] == u'*') {
                if (argIdx >= args.size() || !args[argIdx].Deref().IsInteger())
                    FormatError(fmt);
                int64_t v = args[argIdx++].Deref().AsInt64();
                val = int(std::clamp<int64_t>(v, -kMaxFormatWidth, kMaxFormatWidth));
                ++i;
                return true;
            }
            bool any = false;
            val = 0;
            while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                val = std::min(val * 10 + (fmt[i] - u'0'), kMaxFormatWidth);
                ++i;
                any = true;
            }
            return any;
        };
        int n = 0;
        // Digits after the sign may be an index or a width, and only a colon tells which. If none
        // follows, i goes back and the digits are read again as the width. This first attempt does
        // not accept *, so it cannot use up an argument.
        size_t save = i;
        if (number(n, false) && i < fmt.size() && fmt[i] == u':') {
            argIdx = size_t(n);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < fmt.size() && fmt[i] == u'-') {
            left = true;
            ++i;
        }
        int width = -1, prec = -1;
        if (!number(width, true))
            width = -1;
        // The star's value was clamped on both sides, so the negation cannot overflow.
        if (width < -1) { // a negative * width justifies to the left
            left = true;
            width = -width;
        }
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            if (!number(prec, true) || prec < 0)
                prec = 0;
        }
        // Checked only after the stars have taken their arguments: "%*d" with 5 and 42 pads 42 to
        // five places, but with 5 alone there is no value left and the format fails.
        if (i >= fmt.size() || argIdx >= args.size())
            FormatError(fmt);
        // Setting this bit turns an ASCII capital into its small letter, so "%D" and "%d" are the
        // same.
        char16_t type = char16_t(fmt[i] | 0x20);
        const Variant &a = args[argIdx++].Deref();
        // The floating point types refuse these kinds instead of trying to convert them.
        bool text = a.IsString() || a.IsObject() || a.IsArray();
        String s;
        switch (type) {
        case u'd':
        case u'u': {
            if (!a.IsInteger() && a.VType() != varBoolean)
                FormatError(fmt);
            int64_t v = a.AsInt64();
            // A negative value is shown as its low 32 bits without sign, so -1 gives 4294967295.
            if (type == u'u' && v < 0)
                v = int64_t(uint32_t(v));
            s = IntToStr(v < 0 ? -v : v);
            // Precision is a minimum number of digits. The zeros are added before the sign, so
            // "%.4d" with -7 gives "-0007".
            if (prec > 0 && int(s.size()) < prec)
                s = String(size_t(prec) - s.size(), u'0') + s;
            if (v < 0)
                s = u"-" + s;
            break;
        }
        case u'x':
            if (!a.IsInteger())
                FormatError(fmt);
            s = IntToHex(a.AsInt64(), prec > 0 ? prec : 0);
            break;
        case u'f':
        case u'n':
        case u'm': {
            if (text)
                FormatError(fmt);
            double v = a.AsDouble();
            const TFormatSettings &fs = FormatSettings();
            if (type == u'm') {
                s = WithThousands(Fixed(v, prec < 0 ? fs.CurrencyDecimals : prec),
                                  fs.ThousandSeparator);
                s += u" " + fs.CurrencyString;
            } else {
                s = Fixed(v, prec < 0 ? 2 : prec);
                if (type == u'n')
                    s = WithThousands(s, fs.ThousandSeparator);
            }
            break;
        }
        case u'e':
        case u'g':
            if (text)
                FormatError(fmt);
            if (type == u'g') {
                s = FloatToStr(a.AsDouble());
            } else {
                char buf[128];
                // Precision counts significant digits, one of which stands before the point, hence
                // the subtraction: "%.3e" with 1234.5 gives "1.23E+03". The default is 15 digits,
                // and the limit of 40 decimals keeps the text inside buf.
                std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 14 : std::clamp(prec - 1, 0, 40),
                              a.AsDouble());
                s = String(buf, buf + std::strlen(buf));
            }
            break;
        case u's':
            if (!a.IsString() && !a.IsEmpty())
                FormatError(fmt);
            s = VarToStr(a);
            // For text the precision is a maximum length: "%.3s" with "abcdef" gives "abc".
            if (prec >= 0 && int(s.size()) > prec)
                s.resize(size_t(prec));
            break;
        case u'p':
            // Arguments that are not objects are printed as a null pointer and do not raise an
            // error.
            s = IntToHex(int64_t(uintptr_t(a.IsObject() ? a.RawObject() : nullptr)), 16);
            break;
        default:
            FormatError(fmt);
        }
        out += Pad(std::move(s), width, left);
    }
    return out;
}

} // namespace nv
