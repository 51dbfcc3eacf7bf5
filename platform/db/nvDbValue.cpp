// Values of the database layer: conversions and the date arithmetic of day-count dates.
#include "platform/db/nvDbValue.h"

#include "platform/nvText.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace nv::db {

DbError::DbError(const std::string &message, std::string sqlState, long nativeCode,
                 bool connectionLost)
    : std::runtime_error(message), sqlState_(std::move(sqlState)), nativeCode_(nativeCode),
      connectionLost_(connectionLost) {}

bool missing_table(const DbError &error) noexcept {
    if (error.sql_state() == "42S02")
        return true;
    if (error.sql_state().empty())
        return (error.native_code() & 0xff) == 1 && // SQLITE_ERROR
               std::string_view(error.what()).find("no such table") != std::string_view::npos;
    return error.native_code() == 1146; // ER_NO_SUCH_TABLE of the MySQL family
}

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Day number of 1899-12-30 in the days-since-1970 count of std::chrono.
int64_t epoch_days() {
    using namespace std::chrono;
    static const int64_t d = sys_days{year{1899} / December / 30}.time_since_epoch().count();
    return d;
}

// Reads the number a text holds, with blanks and tabs around it allowed; false when it holds
// anything else.
template <typename Number> bool number_in_text(const std::string &text, Number &out) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return false;
    const char *end = text.data() + text.find_last_not_of(" \t") + 1;
    const auto r = std::from_chars(text.data() + b, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

Date encode_date(const DateParts &p) {
    using namespace std::chrono;
    const year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)},
                             day{static_cast<unsigned>(p.day)}};
    if (!ymd.ok() || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
        throw DbError("invalid date or time");
    const int64_t days = sys_days{ymd}.time_since_epoch().count() - epoch_days();
    const double frac =
        static_cast<double>(((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond) /
        static_cast<double>(kMsPerDay);
    // Before the epoch the integer part still names the day and the fraction counts forward.
    return Date{days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac};
}

DateParts decode_date(Date date) {
    using namespace std::chrono;
    double v = date.value;
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) // beyond year 10000 either way
        v = 0;
    int64_t days = static_cast<int64_t>(std::trunc(v));
    int64_t ms = std::llround(std::fabs(v - static_cast<double>(days)) * kMsPerDay);
    if (ms >= kMsPerDay) { // rounding reached midnight: the next calendar day
        ms -= kMsPerDay;
        ++days;
    }
    const year_month_day ymd{sys_days{std::chrono::days{days + epoch_days()}}};
    DateParts p;
    p.year = static_cast<int>(ymd.year());
    p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.second = static_cast<int>(ms % 60);
    ms /= 60;
    p.minute = static_cast<int>(ms % 60);
    p.hour = static_cast<int>(ms / 60);
    return p;
}

std::string format_date(Date date) {
    const DateParts p = decode_date(date);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    return buf;
}

namespace {

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int &out) {
    if (pos + n > text.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

bool parse_date(std::string_view text, Date &out) {
    DateParts p;
    p.hour = p.minute = p.second = p.millisecond = 0;
    if (!digits(text, 0, 4, p.year) || text.size() < 10 || text[4] != '-' ||
        !digits(text, 5, 2, p.month) || text[7] != '-' || !digits(text, 8, 2, p.day))
        return false;
    size_t pos = 10;
    if (pos < text.size()) {
        if (text[pos] != ' ' && text[pos] != 'T')
            return false;
        if (!digits(text, pos + 1, 2, p.hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, p.minute))
            return false;
        pos += 6;
        if (pos < text.size()) {
            if (text[pos] != ':' || !digits(text, pos + 1, 2, p.second))
                return false;
            pos += 3;
            if (pos < text.size()) {
                if (text[pos] != '.')
                    return false;
                ++pos;
                // Fractions of any length; milliseconds are kept, the rest rounds.
                size_t end = pos;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                    ++end;
                if (end == pos || end != text.size())
                    return false;
                double frac = 0, scale = 0.1;
                for (size_t i = pos; i < end && i < pos + 9; ++i, scale /= 10)
                    frac += (text[i] - '0') * scale;
                p.millisecond = static_cast<int>(std::lround(frac * 1000));
                if (p.millisecond > 999)
                    p.millisecond = 999;
            }
        }
    }
    try {
        out = encode_date(p);
    } catch (const DbError &) {
        return false;
    }
    return true;
}

const char *value_type_name(ValueType type) {
    static constexpr const char *kTexts[] = {"NULL",   "TEXT", "INT32", "INT64",
                                             "DOUBLE", "DATE", "BINARY"};
    return nv::platform::enum_text<ValueType::Binary>(type, kTexts, "?");
}

Value Value::binary(std::string bytes) {
    Value v;
    v.data_ = Bytes{std::move(bytes)};
    return v;
}

const std::string &Value::bytes() const noexcept {
    static const std::string empty;
    if (auto *t = std::get_if<Text>(&data_))
        return t->s;
    if (auto *b = std::get_if<Bytes>(&data_))
        return b->s;
    return empty;
}

std::string Value::as_text() const {
    switch (type()) {
    case ValueType::Null:
        return {};
    case ValueType::Text:
    case ValueType::Binary:
        return bytes();
    case ValueType::Int32:
        return std::to_string(std::get<int32_t>(data_));
    case ValueType::Int64:
        return std::to_string(std::get<int64_t>(data_));
    case ValueType::Double: {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(data_));
        return std::string(buf, r.ptr);
    }
    case ValueType::Date:
        return format_date(std::get<Date>(data_));
    }
    return {};
}

double Value::as_double() const {
    switch (type()) {
    case ValueType::Null:
        return 0;
    case ValueType::Int32:
        return std::get<int32_t>(data_);
    case ValueType::Int64:
        return static_cast<double>(std::get<int64_t>(data_));
    case ValueType::Double:
        return std::get<double>(data_);
    case ValueType::Date:
        return std::get<Date>(data_).value;
    case ValueType::Text: {
        double d = 0;
        if (number_in_text(bytes(), d))
            return d;
        throw DbError("the text \"" + bytes().substr(0, 40) + "\" is not a number");
    }
    case ValueType::Binary:
        break;
    }
    throw DbError("a binary value is not a number");
}

int64_t Value::as_int64() const {
    switch (type()) {
    case ValueType::Int32:
        return std::get<int32_t>(data_);
    case ValueType::Int64:
        return std::get<int64_t>(data_);
    case ValueType::Text:
        if (int64_t i = 0; number_in_text(bytes(), i))
            return i;
        break;
    default:
        break;
    }
    const double d = as_double();
    if (!(d >= -9.2e18 && d <= 9.2e18))
        throw DbError("the number is out of the 64-bit integer range");
    return std::llround(d);
}

Date Value::as_date() const {
    switch (type()) {
    case ValueType::Date:
        return std::get<Date>(data_);
    case ValueType::Int32:
    case ValueType::Int64:
    case ValueType::Double:
        return Date{as_double()};
    case ValueType::Text: {
        Date d;
        if (parse_date(bytes(), d))
            return d;
        throw DbError("the text \"" + bytes().substr(0, 40) + "\" is not a date");
    }
    default:
        break;
    }
    throw DbError(std::string("a ") + value_type_name(type()) + " value is not a date");
}

} // namespace nv::db
