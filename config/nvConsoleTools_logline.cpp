// Log lines: the line layout, type words, the level filter, and reading lines back.
#include "config/nvConsoleTools.h"
#include "config/nvConsoleTools_clock.h"
#include "config/nvConsoleTools_internal.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <type_traits>
#include <unistd.h>

namespace nv {

namespace {

constexpr std::array<std::u16string_view, 24> kLogTypeWords = {
    u"info",    u"error",   u"warning",  u"success",  u"debug",  u"trace",
    u"process", u"startup", u"shutdown", u"critical", u"note",   u"user",
    u"verify",  u"create",  u"modify",   u"delete",   u"input",  u"blob",
    u"meta",    u"subject", u"register", u"import",   u"export", u"unknown"};

constexpr size_t kAddressWidth = 15;
constexpr size_t kTypeWidth = 10;

// "dd.mm.yy hh:nn:ss-zzz", written into a fixed buffer and appended at once.
template <class Out> void appendTimeStamp(Out &out, TDateTime ts) {
    const logclock::Civil c = logclock::Decode(ts);
    using C = typename Out::value_type;
    C buf[21];
    auto two = [&buf](int pos, int v) {
        buf[pos] = static_cast<C>('0' + v / 10 % 10);
        buf[pos + 1] = static_cast<C>('0' + v % 10);
    };
    two(0, c.Day);
    buf[2] = C('.');
    two(3, c.Month);
    buf[5] = C('.');
    two(6, ((c.Year % 100) + 100) % 100);
    buf[8] = C(' ');
    two(9, c.Hour);
    buf[11] = C(':');
    two(12, c.Minute);
    buf[14] = C(':');
    two(15, c.Second);
    buf[17] = C('-');
    buf[18] = static_cast<C>('0' + c.MSec / 100 % 10);
    buf[19] = static_cast<C>('0' + c.MSec / 10 % 10);
    buf[20] = static_cast<C>('0' + c.MSec % 10);
    out.append(buf, 21);
}

// The length of a control character at msg[i] other than the tab and the line feed (0 when
// there is none), and its code: a name of a file another user made may hold escape sequences
// for the terminal. U+0080..U+009F are one code unit in UTF-16 and two bytes in UTF-8.
template <class In> size_t logControlAt(const In &msg, size_t i, unsigned &code) {
    using U = std::make_unsigned_t<typename In::value_type>;
    code = static_cast<U>(msg[i]);
    if ((code < 0x20 && code != '\t' && code != '\n') || code == 0x7F)
        return 1;
    if constexpr (sizeof(U) > 1) {
        return code >= 0x80 && code < 0xA0 ? 1 : 0;
    } else {
        if (code != 0xC2 || i + 1 >= msg.size())
            return 0;
        code = static_cast<U>(msg[i + 1]);
        return code >= 0x80 && code < 0xA0 ? 2 : 0;
    }
}

// Whether the message goes into a line as it is: no line feed, no control character.
template <class In> bool isPlainLogMessage(const In &msg) {
    unsigned code = 0;
    for (size_t i = 0; i < msg.size(); ++i)
        if (msg[i] == '\n' || logControlAt(msg, i, code) != 0)
            return false;
    return true;
}

// The message with each CR LF pair and then each remaining LF turned into one blank, and every
// other control character written "\xNN" ("\u00NN" for U+0080..U+009F), so that a line stays
// one line of the terminal and of the file.
template <class Out, class In> void appendMessage(Out &out, const In &msg) {
    using C = typename Out::value_type;
    const size_t n = msg.size();
    if constexpr (std::is_same_v<C, typename In::value_type>) {
        // Most messages are plain: one bulk copy.
        if (isPlainLogMessage(msg)) {
            out.append(msg.data(), n);
            return;
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        const auto c = msg[i];
        unsigned code = 0;
        if (c == '\r' && i + 1 < n && msg[i + 1] == '\n') {
            out.push_back(C(' '));
            ++i;
        } else if (c == '\n') {
            out.push_back(C(' '));
        } else if (const size_t length = logControlAt(msg, i, code); length != 0) {
            const std::string shown = code >= 0x80 ? std::string("\\u00") : std::string("\\x");
            for (const char e : shown)
                out.push_back(C(e));
            out.push_back(C(kHex[code >> 4 & 15]));
            out.push_back(C(kHex[code & 15]));
            i += length - 1;
        } else {
            out.push_back(static_cast<C>(c));
        }
    }
}

StringView shortenedAddress(StringView address, bool shorten, String &buf) {
    if (shorten && address.size() > kAddressWidth) {
        buf.assign(address.substr(0, 12));
        buf += u"...";
        return buf;
    }
    return address;
}

int parseIntOr(StringView s, int fallback) {
    if (s.empty())
        return fallback;
    int v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9')
            return fallback;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Date in "dd.mm.yy" or "dd.mm.yyyy"; 0 when it does not fit.
TDateTime parseDate(StringView s, bool longYear) {
    const size_t want = longYear ? 10 : 8;
    if (s.size() != want || s[2] != u'.' || s[5] != u'.')
        return 0;
    const int d = parseIntOr(s.substr(0, 2), -1);
    const int m = parseIntOr(s.substr(3, 2), -1);
    int y = parseIntOr(s.substr(6), -1);
    if (d < 1 || m < 1 || m > 12 || y < 0)
        return 0;
    if (!longYear) {
        // Two-digit years: the century that puts the year within 50 years of now.
        const int nowYear = logclock::Decode(logclock::Now()).Year;
        y += nowYear / 100 * 100;
        if (y > nowYear + 50)
            y -= 100;
        else if (y <= nowYear - 50)
            y += 100;
    }
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
        return 0;
    logclock::Civil c;
    c.Year = y;
    c.Month = m;
    c.Day = d;
    return logclock::Encode(c);
}

StringView midView(StringView s, size_t pos1, size_t count) {
    if (pos1 == 0 || pos1 > s.size())
        return {};
    return s.substr(pos1 - 1, count);
}

TDateTime parseTime(StringView t) {
    const int h = parseIntOr(midView(t, 1, 2), -1);
    const int n = parseIntOr(midView(t, 4, 2), -1);
    const int s = parseIntOr(midView(t, 7, 2), -1);
    const int z = parseIntOr(midView(t, 10, 3), -1);
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || z < 0 || z > 999)
        throw EConvertError(u"Invalid argument to time encode");
    return ((h * 60.0 + n) * 60.0 + s + z / 1000.0) / 86400.0;
}

// Text up to (not including) the next ch from pos; pos moves past ch (or to the end).
StringView takeUntil(StringView s, size_t &pos, char16_t ch) {
    if (pos >= s.size())
        return {};
    const size_t e = s.find(ch, pos);
    const size_t end = e == StringView::npos ? s.size() : e;
    StringView r = s.substr(pos, end - pos);
    pos = e == StringView::npos ? s.size() : e + 1;
    return r;
}

} // namespace

namespace logline {

void AppendLogTextW(String &out, StringView Typ, StringView Msg, TDateTime TimeStamp,
                    StringView Address, bool ShortenIPV6Address) {
    String shortBuf;
    const StringView addr = shortenedAddress(Address, ShortenIPV6Address, shortBuf);
    const StringView typ = Typ.substr(0, kTypeWidth);
    out.reserve(out.size() + 21 + 2 + std::max(addr.size(), kAddressWidth) + kTypeWidth + 2 +
                Msg.size());
    appendTimeStamp(out, TimeStamp);
    out.push_back(u' ');
    out.append(addr);
    if (addr.size() < kAddressWidth)
        out.append(kAddressWidth - addr.size(), u' ');
    out.push_back(u' ');
    out.append(typ);
    out.append(kTypeWidth - typ.size(), u'.');
    out.append(u": ");
    appendMessage(out, Msg);
}

void AppendLogTextAnsi(std::string &out, StringView Typ, StringView Msg, TDateTime TimeStamp,
                       StringView Address, bool ShortenIPV6Address) {
    String shortBuf;
    const StringView addr = shortenedAddress(Address, ShortenIPV6Address, shortBuf);
    const StringView typ = Typ.substr(0, kTypeWidth);
    appendTimeStamp(out, TimeStamp);
    out.push_back(' ');
    AppendAnsi(out, addr);
    if (addr.size() < kAddressWidth)
        out.append(kAddressWidth - addr.size(), ' ');
    out.push_back(' ');
    AppendAnsi(out, typ);
    out.append(kTypeWidth - typ.size(), '.');
    out.append(": ");
    if (isPlainLogMessage(Msg)) {
        AppendAnsi(out, Msg);
        return;
    }
    String msg;
    appendMessage(msg, Msg);
    AppendAnsi(out, msg);
}

void AppendAnsi(std::string &out, StringView text) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (text[i] >= 0x80)
            break;
    }
    const size_t at = out.size();
    out.resize(at + i);
    char *dst = out.data() + at;
    for (size_t k = 0; k < i; ++k)
        dst[k] = static_cast<char>(text[k]);
    if (i < text.size())
        out += StringToAnsi(text.substr(i));
}

void AppendUtf8(std::string &out, StringView text) {
    out += StringToUtf8(text);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace logline

String TnvConsoleTools::CreateLogTextW(StringView Typ, StringView Msg, TDateTime TimeStamp,
                                       StringView Address, bool ShortenIPV6Address) {
    String out;
    logline::AppendLogTextW(out, Typ, Msg, TimeStamp, Address, ShortenIPV6Address);
    return out;
}

String TnvConsoleTools::CreateLogTextW(TnvLogInfoType Typ, StringView Msg, TDateTime TimeStamp,
                                       StringView Address, bool ShortenIPV6Address) {
    return CreateLogTextW(GetLogTypeText(Typ), Msg, TimeStamp, Address, ShortenIPV6Address);
}

AnsiString TnvConsoleTools::CreateLogText(StringView Typ, StringView Msg, TDateTime TimeStamp,
                                          StringView Address, bool ShortenIPV6Address) {
    String shortBuf;
    const StringView addr = shortenedAddress(Address, ShortenIPV6Address, shortBuf);
    // The width of the type counts characters, so cut before encoding.
    const std::string typ = StringToUtf8(Typ.substr(0, kTypeWidth));
    AnsiString out;
    appendTimeStamp(out, TimeStamp);
    out.push_back(' ');
    logline::AppendAnsi(out, addr);
    if (addr.size() < kAddressWidth)
        out.append(kAddressWidth - addr.size(), ' ');
    out.push_back(' ');
    out += typ;
    out.append(kTypeWidth - std::min(Typ.size(), kTypeWidth), '.');
    out += ": ";
    appendMessage(out, StringToUtf8(Msg));
    return out;
}

AnsiString TnvConsoleTools::CreateLogText(TnvLogInfoType Typ, StringView Msg, TDateTime TimeStamp,
                                          StringView Address, bool ShortenIPV6Address) {
    return CreateLogText(GetLogTypeText(Typ), Msg, TimeStamp, Address, ShortenIPV6Address);
}

String TnvConsoleTools::GetLogTypeText(TnvLogInfoType Typ) {
    const auto i = static_cast<int32_t>(Typ);
    if (i < 0 || i >= static_cast<int32_t>(kLogTypeWords.size()))
        return u"unknown";
    return String(kLogTypeWords[static_cast<size_t>(i)]);
}

int32_t TnvConsoleTools::CollectedLineLevel(TnvLogInfoType Typ) {
    switch (Typ) {
    case nvLog_Error:
    case nvLog_Critical:
        return 1;
    case nvLog_Warning:
        return 2;
    case nvLog_Debug:
        return 4;
    case nvLog_Trace:
        return 5;
    default:
        return 3;
    }
}

TnvLogInfoType TnvConsoleTools::GetLogTypeFromText(StringView Typ) {
    const StringView t = TrimView(Typ);
    if (t.empty() || t.size() > 8)
        return nvLog_Unknown;
    char16_t buf[8];
    for (size_t i = 0; i < t.size(); ++i)
        buf[i] = LowerCaseChar(t[i]);
    const StringView lower(buf, t.size());
    for (size_t i = 0; i < kLogTypeWords.size(); ++i) {
        if (kLogTypeWords[i] == lower)
            return static_cast<TnvLogInfoType>(i);
    }
    return nvLog_Unknown;
}

bool TnvConsoleTools::LogLevelAllows(int32_t Level, TnvLogInfoType Typ) {
    if (Level > 4)
        return true;
    switch (Typ) {
    case nvLog_Error:
    case nvLog_Critical:
        return Level >= 1;
    case nvLog_Warning:
    case nvLog_Note:
        return Level >= 2;
    case nvLog_Debug:
    case nvLog_Blob:
    case nvLog_Meta:
    case nvLog_Subject:
    case nvLog_Unknown:
        return Level >= 4;
    case nvLog_Trace:
        return false;
    default:
        return Level >= 3;
    }
}

namespace {
// Reads everything but the message into rec; returns the position where the message starts.
size_t parseLineHead(StringView Line, TnvLogRecord &rec) {
    size_t pos = 0;
    const StringView date = takeUntil(Line, pos, u' ');
    const StringView time = takeUntil(Line, pos, u' ');
    const size_t lt = Line.find(u'<');
    const bool bracketed = lt != StringView::npos && lt < 29;
    String typ;
    StringView address;
    if (bracketed) {
        pos = lt + 1;
        address = takeUntil(Line, pos, u'>');
        ++pos; // the character after ">"
        typ = String(takeUntil(Line, pos, u'.'));
        takeUntil(Line, pos, u':');
        ++pos; // the character after ":"
    } else {
        address = takeUntil(Line, pos, u' ');
        typ = String(takeUntil(Line, pos, u':'));
        std::erase(typ, u'.');
        typ = String(TrimView(typ));
        ++pos; // the blank after ":"
    }
    rec.TimeStamp = parseDate(date, bracketed) + parseTime(time);
    rec.Address = String(address);
    rec.LogType = LowerCaseW(typ);
    rec.LogInfoType = TnvConsoleTools::GetLogTypeFromText(rec.LogType);
    return std::min(pos, Line.size());
}
} // namespace

TnvLogRecord TnvConsoleTools::ParseLogLineW(StringView Line) {
    TnvLogRecord rec;
    const size_t start = parseLineHead(Line, rec);
    rec.Text = String(TrimView(Line.substr(start)));
    return rec;
}

TnvLogRecord TnvConsoleTools::ParseLogLine(std::string_view Line) {
    // The system code page maps each byte to one character, so positions carry over.
    TnvLogRecord rec;
    const size_t start = parseLineHead(AnsiToString(Line), rec);
    rec.Text = String(TrimView(Utf8ToString(Line.substr(start))));
    return rec;
}

bool TnvConsoleTools::ParseLogFile(const String &LogFile, std::vector<String> &LogList,
                                   int32_t MaxRecords, int32_t LogLevel) {
    std::ifstream in(StringToUtf8(LogFile), std::ios::binary);
    if (!in)
        return false;
    std::string line;
    int32_t count = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const TnvLogRecord rec = ParseLogLine(line);
        const int rank = CollectedLineLevel(rec.LogInfoType);
        if (rank <= LogLevel) {
            LogList.push_back(rec.Text);
            ++count;
            if (MaxRecords >= 1 && count >= MaxRecords)
                break;
        }
    }
    return true;
}

} // namespace nv
