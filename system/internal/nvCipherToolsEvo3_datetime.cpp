// Time-stamp strings: date-time <-> (day number, milliseconds) in hex or '#' form.
#include "system/internal/nvCipherToolsEvo3_datetime.h"

#include "foundation/nvExceptions.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace nv::internal {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594; // day number of 1899-12-30

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Strict integer of text (optionally hexadecimal); false for empty text, junk or overflow.
bool parseInt(const AnsiString &s, bool hex, int64_t &out) {
    if (s.empty())
        return false;
    size_t i = 0;
    bool neg = false;
    if (!hex && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        const char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    out = neg ? -v : v;
    return true;
}

AnsiString trimmed(const AnsiString &s) {
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= 32)
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

} // namespace

double TnvDateTime::NowLocal() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    const int64_t days =
        daysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) +
        25569; // 1970-01-01 is day 25569
    const double ms = ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 +
                      double(ts.tv_nsec / 1000000);
    return double(days) + ms / double(kMsPerDay);
}

AnsiString TnvDateTime::DateTimeToTimeStampStr(double MyDateTime, bool CompMode) {
    const int64_t total = int64_t(std::nearbyint(MyDateTime * double(kMsPerDay)));
    const int32_t date = int32_t(total / kMsPerDay + kDateDelta);
    const int32_t time = int32_t(std::llabs(total % kMsPerDay));
    char buf[48];
    if (CompMode)
        std::snprintf(buf, sizeof buf, "#%d#%d", date, time);
    else
        std::snprintf(buf, sizeof buf, "%08Xh%08Xh", uint32_t(date), uint32_t(time));
    return buf;
}

double TnvDateTime::TimeStampStrToDateTime(const AnsiString &StampStr) {
    const AnsiString s = trimmed(StampStr);
    int64_t date = kDateDelta, time = 0;
    bool ok = false;
    if (const size_t h1 = s.find('#'); h1 != AnsiString::npos) {
        const AnsiString rest = s.substr(h1 + 1);
        const size_t h2 = rest.find('#');
        const AnsiString dayPart = rest.substr(0, h2);
        const AnsiString msPart = h2 == AnsiString::npos ? rest : rest.substr(h2 + 1);
        ok = parseInt(msPart, false, time) && parseInt(dayPart, false, date);
    } else if (const size_t e1 = s.find('h'); e1 != AnsiString::npos) {
        const AnsiString rest = s.substr(e1 + 1);
        ok = parseInt(rest.substr(0, rest.find('h')), true, time) &&
             parseInt(s.substr(0, e1), true, date);
        if (ok) { // written as unsigned 32-bit numbers
            date = int32_t(uint32_t(date));
            time = int32_t(uint32_t(time));
        }
    }
    if (!ok) {
        date = kDateDelta;
        time = 0;
    }
    if (time < 0 || time >= kMsPerDay || date <= 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "'%lld.%lld' ist kein g\xC3\xBCltiger Zeitstempel",
                      static_cast<long long>(date), static_cast<long long>(time));
        throw EConvertError(std::string_view(buf));
    }
    const int64_t dayMs = (date - kDateDelta) * kMsPerDay;
    return double(dayMs < 0 ? dayMs - time : dayMs + time) / double(kMsPerDay);
}

} // namespace nv::internal
