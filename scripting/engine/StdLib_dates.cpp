// StdLib: the runtime's date functions (parts of dates, spans, month arithmetic, start and
// end of periods) over the foundation's calendar code.
#include "scripting/engine/StdLib_internal.h"

#include "foundation/nvSysUtils.h"

#include <cmath>

namespace nv::engine::stdlib {

namespace {

constexpr double kMsPerDay = 86400000.0;

struct Parts {
    int year, month, day, hour, min, sec, msec;
};

Parts split(double dt) {
    Parts p{};
    DecodeDate(dt, p.year, p.month, p.day);
    DecodeTime(dt, p.hour, p.min, p.sec, p.msec);
    return p;
}

Variant date(double dt) {
    return Variant::FromDateTime(dt);
}

// Milliseconds since 0001-01-01: spans in whole units do not suffer from the fraction's
// rounding.
int64_t millis(double dt) {
    TTimeStamp ts = DateTimeToTimeStamp(dt);
    return int64_t(ts.Date) * 86400000LL + ts.Time;
}

int64_t span(const Variant &a, const Variant &b, int64_t unitMs) {
    int64_t d = millis(a.AsDateTime()) - millis(b.AsDateTime());
    return (d < 0 ? -d : d) / unitMs;
}

// The date and time of dt with the date part replaced (the time keeps its sign rules).
double withTime(double newDate, double dt) {
    double frac = std::fabs(dt - std::trunc(dt));
    return newDate >= 0 ? newDate + frac : newDate - frac;
}

double incMonth(double dt, int64_t months) {
    Parts p = split(dt);
    int64_t total = int64_t(p.year) * 12 + (p.month - 1) + months;
    int year = int(total / 12), month = int(total % 12) + 1;
    if (year < 1 || year > 9999)
        throw EConvertError(std::string_view("Invalid argument to date encode"));
    int day = std::min(p.day, DaysInMonth(year, month));
    return withTime(EncodeDate(year, month, day), dt);
}

// ISO 8601 week of the year (weeks start on Monday; week 1 holds the first Thursday).
int isoWeek(double dt, int *weekYear = nullptr) {
    double day = std::floor(dt);
    int dow = (DayOfWeek(day) + 5) % 7; // 0 = Monday
    double thursday = day - dow + 3;
    Parts p = split(thursday);
    double jan1 = EncodeDate(p.year, 1, 1);
    if (weekYear)
        *weekYear = p.year;
    return int((thursday - jan1) / 7) + 1;
}

} // namespace

void AddDates(Library &lib) {
    auto part = [&lib](const char16_t *name, int Parts::*field) {
        lib.AddFunction(
            name, [field](const Variant &dt) { return int32_t(split(dt.AsDateTime()).*field); });
    };
    part(u"YearOf", &Parts::year);
    part(u"MonthOf", &Parts::month);
    part(u"DayOf", &Parts::day);
    part(u"HourOf", &Parts::hour);
    part(u"MinuteOf", &Parts::min);
    part(u"SecondOf", &Parts::sec);
    part(u"MilliSecondOf", &Parts::msec);

    auto between = [&lib](const char16_t *name, int64_t unitMs) {
        lib.AddFunction(name, [unitMs](const Variant &a, const Variant &b) {
            return int64_t(span(a, b, unitMs));
        });
    };
    between(u"WeeksBetween", 7 * 86400000LL);
    between(u"DaysBetween", 86400000LL);
    between(u"HoursBetween", 3600000LL);
    between(u"MinutesBetween", 60000LL);
    between(u"SecondsBetween", 1000LL);
    between(u"MilliSecondsBetween", 1LL);
    lib.AddFunction(u"DaySpan", [](const Variant &a, const Variant &b) {
        return double(span(a, b, 1)) / kMsPerDay;
    });

    lib.AddFunction(
        u"IncMonth", 2,
        [](CallContext &ctx) {
            int64_t n = ctx.InputArgCount() > 1 ? ctx.GetInputArgAsInt64(1) : 1;
            ctx.ReturnOutputArg(date(incMonth(ctx.GetInputArg(0).AsDateTime(), n)));
        },
        ResultKind::Variant, 1);
    lib.AddFunction(
        u"IncYear", 2,
        [](CallContext &ctx) {
            int64_t n = ctx.InputArgCount() > 1 ? ctx.GetInputArgAsInt64(1) : 1;
            ctx.ReturnOutputArg(date(incMonth(ctx.GetInputArg(0).AsDateTime(), n * 12)));
        },
        ResultKind::Variant, 1);
    auto inc = [&lib](const char16_t *name, double unitDays) {
        lib.AddFunction(
            name, 2,
            [unitDays](CallContext &ctx) {
                int64_t n = ctx.InputArgCount() > 1 ? ctx.GetInputArgAsInt64(1) : 1;
                double dt = ctx.GetInputArg(0).AsDateTime();
                // Whole milliseconds, so that adding and subtracting returns the same time.
                double ms = std::round((dt * kMsPerDay) + double(n) * unitDays * kMsPerDay);
                ctx.ReturnOutputArg(date(ms / kMsPerDay));
            },
            ResultKind::Variant, 1);
    };
    inc(u"IncWeek", 7);
    inc(u"IncHour", 1.0 / 24);
    inc(u"IncMinute", 1.0 / 1440);
    inc(u"IncSecond", 1.0 / 86400);
    inc(u"IncMilliSecond", 1.0 / kMsPerDay);

    lib.AddFunction(u"IsLeapYear", [](int32_t y) { return IsLeapYear(y); });
    lib.AddFunction(u"DaysInAMonth", [](int32_t y, int32_t m) {
        if (m < 1 || m > 12)
            throw EConvertError(std::string_view("Invalid argument to date encode"));
        return int32_t(DaysInMonth(y, m));
    });
    lib.AddFunction(u"DaysInMonth", [](const Variant &dt) {
        Parts p = split(dt.AsDateTime());
        return int32_t(DaysInMonth(p.year, p.month));
    });
    lib.AddFunction(u"DaysInAYear", [](int32_t y) { return int32_t(IsLeapYear(y) ? 366 : 365); });
    lib.AddFunction(u"WeekOf", [](const Variant &dt) { return int32_t(isoWeek(dt.AsDateTime())); });
    lib.AddFunction(u"WeekOfTheYear",
                    [](const Variant &dt) { return int32_t(isoWeek(dt.AsDateTime())); });
    // 1 = Monday .. 7 = Sunday.
    lib.AddFunction(u"DayOfTheWeek", [](const Variant &dt) {
        return int32_t((DayOfWeek(dt.AsDateTime()) + 5) % 7 + 1);
    });
    lib.AddFunction(u"DayOfTheYear", [](const Variant &dt) {
        double d = dt.AsDateTime();
        Parts p = split(d);
        return int32_t(std::floor(d) - EncodeDate(p.year, 1, 1)) + 1;
    });
    lib.AddFunction(u"DateOf", [](const Variant &dt) { return date(std::trunc(dt.AsDateTime())); });
    lib.AddFunction(u"TimeOf", [](const Variant &dt) {
        double d = dt.AsDateTime();
        return date(std::fabs(d - std::trunc(d)));
    });
    lib.AddFunction(u"EncodeDateTime", [](int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi,
                                          int32_t s, int32_t ms) {
        return date(withTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, ms)));
    });
    lib.AddFunction(u"IsSameDay", [](const Variant &a, const Variant &b) {
        return std::trunc(a.AsDateTime()) == std::trunc(b.AsDateTime());
    });
    static constexpr double kLastMs = (kMsPerDay - 1) / kMsPerDay;
    lib.AddFunction(u"StartOfTheDay",
                    [](const Variant &dt) { return date(std::trunc(dt.AsDateTime())); });
    lib.AddFunction(u"EndOfTheDay", [](const Variant &dt) {
        return date(withTime(std::trunc(dt.AsDateTime()), kLastMs));
    });
    lib.AddFunction(u"StartOfTheMonth", [](const Variant &dt) {
        Parts p = split(dt.AsDateTime());
        return date(EncodeDate(p.year, p.month, 1));
    });
    lib.AddFunction(u"EndOfTheMonth", [](const Variant &dt) {
        Parts p = split(dt.AsDateTime());
        return date(withTime(EncodeDate(p.year, p.month, DaysInMonth(p.year, p.month)), kLastMs));
    });
    lib.AddFunction(u"StartOfTheYear", [](const Variant &dt) {
        return date(EncodeDate(split(dt.AsDateTime()).year, 1, 1));
    });
    lib.AddFunction(u"EndOfTheYear", [](const Variant &dt) {
        return date(withTime(EncodeDate(split(dt.AsDateTime()).year, 12, 31), kLastMs));
    });
}

} // namespace nv::engine::stdlib
