// Calendar arithmetic on TDateTime values, the clock and time stamps.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

namespace nv {

namespace {

// Day number (0001-01-01 = 1) of 1899-12-30, the day TDateTime counts from.
constexpr int32_t kDateDelta = 693594;
// Day number of 9999-12-31, the last day the calendar functions accept.
constexpr int32_t kMaxDateNumber = 3652059;

// Days from 1970-01-01 of a civil date.
int64_t DaysFromCivil(int year, int month, int day) {
    using namespace std::chrono;
    const sys_days d = std::chrono::year{year} / std::chrono::month{unsigned(month)} /
                       std::chrono::day{unsigned(day)};
    return d.time_since_epoch().count();
}

// Day number 0001-01-01 = 1 of 1970-01-01.
const int64_t kUnixDayNumber = -DaysFromCivil(1, 1, 1) + 1;

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    out = double(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    out = double(((int64_t(hour) * 60 + min) * 60 + sec) * 1000 + msec) / double(MSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(u"Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(u"Invalid argument to time encode");
    return r;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
    // The whole part counts days (toward zero); the fraction is the time of day whatever the
    // sign, so -1.25 is 1899-12-29 06:00. Values outside the calendar give day number 0.
    TTimeStamp ts;
    if (!std::isfinite(dt) || std::fabs(dt) > 4.0e6)
        return ts;
    const int64_t ms = int64_t(std::nearbyint(dt * double(MSecsPerDay)));
    const int64_t days = ms / MSecsPerDay;
    ts.Date = int32_t(kDateDelta + days);
    ts.Time = int32_t((ms < 0 ? -ms : ms) % MSecsPerDay);
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp &ts) {
    // The runtime's German text: stored stamps that fail show it in the logs.
    if (ts.Time < 0 || ts.Time >= MSecsPerDay || ts.Date <= 0)
        throw EConvertError(U("'" + std::to_string(ts.Date) + "." + std::to_string(ts.Time) +
                              "' ist kein g\u00FCltiger Zeitstempel"));
    int64_t ms = (int64_t(ts.Date) - kDateDelta) * MSecsPerDay;
    ms = ms >= 0 ? ms + ts.Time : ms - ts.Time;
    return double(ms) / double(MSecsPerDay);
}

void DecodeDate(TDateTime dt, int &year, int &month, int &day) {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    if (ts.Date <= 0 || ts.Date > kMaxDateNumber) {
        year = month = day = 0;
        return;
    }
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{int64_t(ts.Date) - kUnixDayNumber}}};
    year = int(ymd.year());
    month = int(unsigned(ymd.month()));
    day = int(unsigned(ymd.day()));
}

void DecodeTime(TDateTime dt, int &hour, int &min, int &sec, int &msec) {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    int t = ts.Time;
    msec = t % 1000;
    t /= 1000;
    sec = t % 60;
    t /= 60;
    min = t % 60;
    hour = t / 60;
}

int DayOfWeek(TDateTime dt) {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    // Day 1 (0001-01-01) was a Monday.
    const int r = ts.Date % 7;
    return (r < 0 ? r + 7 : r) + 1;
}

TDateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    const time_t secs = now.tv_sec;
    localtime_r(&secs, &local);
    TDateTime d = 0, t = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d);
    // A leap second shows as second 60; keep it inside the minute.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  int(now.tv_nsec / 1000000), t);
    return d + t;
}

TDateTime Date() {
    return std::trunc(Now());
}

TDateTime Time() {
    const TDateTime n = Now();
    return n - std::trunc(n);
}

} // namespace nv
