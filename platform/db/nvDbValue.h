// Values that cross the database layer: parameters bound to statements and fields read back.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace nv::db {

// Every failure of the database layer: the driver's text, its SQLSTATE (ODBC) or result code
// (SQLite), and whether the failure means that the connection to the server is gone.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string &message, std::string sqlState = {}, long nativeCode = 0,
                     bool connectionLost = false);
    const std::string &sql_state() const noexcept { return sqlState_; }
    long native_code() const noexcept { return nativeCode_; }
    // True when the session is gone (killed, server restarted, network down): rebuild it.
    bool connection_lost() const noexcept { return connectionLost_; }

private:
    std::string sqlState_;
    long nativeCode_;
    bool connectionLost_;
};

// A connection string, data-link file or provider that cannot work as it stands (malformed,
// unreadable, naming nothing to connect to): opening again does not help until it is mended.
class DbConfigError : public DbError {
public:
    using DbError::DbError;
};

// The SQLite database that a data-link file names is missing or an empty file: the
// installation's database is not set up (the set-up program makes it).
class DbMissingDatabase : public DbConfigError {
public:
    using DbConfigError::DbConfigError;
};

// Whether a statement failed because a table it names does not exist (SQLite's "no such
// table", the SQLSTATE 42S02 of ODBC, the MySQL family's error 1146).
bool missing_table(const DbError &error) noexcept;

// A date and time as the system counts it: days since 1899-12-30, the fraction the time of day,
// local wall-clock time (no time zone). Compatible with TDateTime.
struct Date {
    double value = 0;
    friend bool operator==(const Date &, const Date &) = default;
};

// The broken-down form of a Date; milliseconds are the finest unit the layer keeps.
struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    friend bool operator==(const DateParts &, const DateParts &) = default;
};

// Builds a Date from its parts. Throws DbError for a month, day or time outside its range.
Date encode_date(const DateParts &parts);
// Splits a Date into its parts, rounded to the nearest millisecond.
DateParts decode_date(Date date);
// "yyyy-mm-dd hh:nn:ss.zzz": the text form dates are stored in where the database has no
// date type of its own (SQLite), so that they sort and compare as text.
std::string format_date(Date date);
// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.fff]]" (also with "T" between date and time).
// Returns false for any other text.
bool parse_date(std::string_view text, Date &out);

enum class ValueType { Null, Text, Int32, Int64, Double, Date, Binary };

// Name of a value type for messages ("NULL", "TEXT", ...).
const char *value_type_name(ValueType type);

// One value: NULL, UTF-8 text, a 32- or 64-bit integer, a double, a date, or bytes.
class Value {
public:
    Value() = default; // NULL
    Value(std::nullptr_t) {}
    Value(const char *text) : data_(Text{text ? text : ""}) {}
    Value(std::string text) : data_(Text{std::move(text)}) {}
    Value(std::string_view text) : data_(Text{std::string(text)}) {}
    Value(int32_t v) : data_(v) {}
    Value(int64_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(Date v) : data_(v) {}
    // Bytes, stored as they are (zero bytes included).
    static Value binary(std::string bytes);

    ValueType type() const noexcept { return static_cast<ValueType>(data_.index()); }
    bool is_null() const noexcept { return type() == ValueType::Null; }

    // The value as text: text and bytes as they are, integers in decimal, doubles in their
    // shortest exact form, dates by format_date, NULL as the empty text.
    std::string as_text() const;
    // The value as an integer: numbers converted (doubles rounded to nearest), text parsed;
    // NULL gives 0. Throws DbError for text that is no number and for bytes.
    int64_t as_int64() const;
    // The value as a double; the same rules as as_int64.
    double as_double() const;
    // The value as a date: dates, numbers (as day counts) and text that parse_date reads.
    // Throws DbError otherwise.
    Date as_date() const;
    // The payload of a text or byte value without copying; empty for every other type.
    const std::string &bytes() const noexcept;

    friend bool operator==(const Value &, const Value &) = default;

private:
    struct Text {
        std::string s;
        friend bool operator==(const Text &, const Text &) = default;
    };
    struct Bytes {
        std::string s;
        friend bool operator==(const Bytes &, const Bytes &) = default;
    };
    std::variant<std::monostate, Text, int32_t, int64_t, double, Date, Bytes> data_;
};

} // namespace nv::db
