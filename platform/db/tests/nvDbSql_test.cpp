// Named-parameter scanning, statement splitting and connection strings.
#include "platform/db/nvDbSql.h"
#include "platform/db/nvDbValue.h"

#include <gtest/gtest.h>

using namespace nv::db;

namespace {

TEST(DbSql, NamedParametersOutsideQuotesAndComments) {
    // A repeated name in another case gets its own mark but no second entry: ":A", ":b" and ":a"
    // give three "?" and the names {"A", "B"}, upper-cased and in order of first use.
    struct Case {
        const char *sql;
        bool backslash;
        const char *odbc;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"SELECT * FROM t WHERE a = :A AND b = :b AND c = :a",
         false,
         "SELECT * FROM t WHERE a = ? AND b = ? AND c = ?",
         {"A", "B"}},
        {"SELECT ':x', \":y\", `:z`, [:w] FROM t WHERE a=:P",
         false,
         "SELECT ':x', \":y\", `:z`, [:w] FROM t WHERE a=?",
         {"P"}},
        {"SELECT 'it''s :x' WHERE a = :P1_x", false, "SELECT 'it''s :x' WHERE a = ?", {"P1_X"}},
        {"SELECT a -- :c\n, b /* :d */ FROM t WHERE x = :E",
         false,
         "SELECT a -- :c\n, b /* :d */ FROM t WHERE x = ?",
         {"E"}},
        {"SELECT a::text, ':' || :1x, : y FROM t",
         false,
         "SELECT a::text, ':' || :1x, : y FROM t",
         {}},
        // With backslash escapes the quote after "\" does not end the literal.
        {"SELECT 'a\\' :x' WHERE b = :Y", true, "SELECT 'a\\' :x' WHERE b = ?", {"Y"}},
        // Without them it does, and :x is a parameter.
        {"SELECT 'a\\' :x", false, "SELECT 'a\\' ?", {"X"}},
        {"SELECT 'unterminated :x", false, "SELECT 'unterminated :x", {}},
    };
    for (const auto &c : cases) {
        const ParsedSqlText p = parse_named_parameters(c.sql, c.backslash);
        EXPECT_EQ(p.with_question_marks(), c.odbc) << c.sql;
        EXPECT_EQ(p.names, c.names) << c.sql;
    }
    // Numbered marks keep the link between repeats: ":x" is the first name again, so it becomes
    // "?1", where with_question_marks would write another plain "?".
    const ParsedSqlText p = parse_named_parameters("a=:X or b=:Y or c=:x");
    EXPECT_EQ(p.with_numbered_marks(), "a=?1 or b=?2 or c=?1");
}

TEST(DbSql, SplitStatements) {
    // A semicolon inside a literal or a comment does not split. The empty statement between ";;"
    // is dropped, a comment stays with the statement it precedes, and blanks around a statement
    // are trimmed.
    EXPECT_EQ(split_statements("CREATE TABLE a (x INT);\n INSERT INTO a VALUES (';');;"
                               "-- end; here\n/* ; */ SELECT 1 ;  "),
              (std::vector<std::string>{"CREATE TABLE a (x INT)", "INSERT INTO a VALUES (';')",
                                        "-- end; here\n/* ; */ SELECT 1"}));
    EXPECT_TRUE(split_statements(" ; ;\n").empty());
}

TEST(DbSql, ConnectionStringPairs) {
    // A doubled quote inside a quoted value stands for one quote, and a ";" there belongs to the
    // value, so Pwd reads as a;b"c. Keys are found whatever their case.
    const auto p = parse_connection_string(
        " Provider=MSDASQL ; Driver={MariaDB Unicode};Pwd=\"a;b\"\"c\";Data Source='x y';Empty=;");
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(connection_value(p, "provider"), "MSDASQL");
    EXPECT_EQ(connection_value(p, "DRIVER"), "MariaDB Unicode");
    // The raw text keeps the braces that the value loses, but not the blanks around the pair.
    EXPECT_EQ(p[1].raw, "Driver={MariaDB Unicode}");
    EXPECT_EQ(connection_value(p, "pwd"), "a;b\"c");
    EXPECT_EQ(connection_value(p, "Data Source"), "x y");
    // The flag is what tells a key with an empty value from a key that is not there.
    bool found = false;
    EXPECT_EQ(connection_value(p, "Empty", &found), "");
    EXPECT_TRUE(found);
    connection_value(p, "Missing", &found);
    EXPECT_FALSE(found);

    // Each of these must fail as a whole: an unclosed quote or brace, a part without "=" (even
    // between two good pairs) and an empty key.
    for (const char *bad : {"Pwd=\"open", "Driver={x", "novalue", "a=1;junk;b=2", "=x"})
        EXPECT_THROW(parse_connection_string(bad), DbError) << bad;
}

TEST(DbValue, DayCountDates) {
    struct Case {
        double value;
        DateParts parts;
    };
    // Day 0 is 1899-12-30. The fraction counts forward from midnight even for negative values:
    // -1.25 goes one day back to the 29th, then 0.25 of a day forward to 06:00. Days 60 and 61 are
    // neighbours because 1900 had no 29 February.
    const Case cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0, 0}},
        {1.5, {1899, 12, 31, 12, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
        {2.0, {1900, 1, 1, 0, 0, 0, 0}},
        {45000.75, {2023, 3, 15, 18, 0, 0, 0}},
        {60.0, {1900, 2, 28, 0, 0, 0, 0}},
        {61.0, {1900, 3, 1, 0, 0, 0, 0}},
        {-693593.0, {1, 1, 1, 0, 0, 0, 0}},
        {2958465.9999999884, {9999, 12, 31, 23, 59, 59, 999}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode_date(Date{c.value}), c.parts) << c.value;
        // The tolerance of 1e-8 days is about 0.86 ms, so an encoding that is a full millisecond
        // off fails.
        EXPECT_NEAR(encode_date(c.parts).value, c.value, 1e-8) << c.value;
    }
    // Rounding up to midnight carries to the next day.
    EXPECT_EQ(decode_date(Date{0.99999999999}), (DateParts{1899, 12, 31, 0, 0, 0, 0}));
    // 2023 is no leap year, and hour 24 is refused rather than carried into the next day.
    EXPECT_THROW(encode_date({2023, 2, 29}), DbError);
    EXPECT_THROW(encode_date({2023, 1, 1, 24}), DbError);
}

TEST(DbValue, DateTextAndConversions) {
    Date d;
    // The fourth digit of the fraction is accepted but lost, since the formatted text has
    // milliseconds only.
    ASSERT_TRUE(parse_date("2026-12-12 09:58:35.1234", d));
    EXPECT_EQ(format_date(d), "2026-12-12 09:58:35.123");
    ASSERT_TRUE(parse_date("2026-12-12T09:58", d));
    EXPECT_EQ(format_date(d), "2026-12-12 09:58:00.000");
    ASSERT_TRUE(parse_date("2026-12-12", d));
    for (const char *bad : {"", "2026-13-01", "2026-12-12 9:58", "2026-12-12 09:58:", "12.12.2026",
                            "2026-12-12 09:58:35.", "2026-12-12x"})
        EXPECT_FALSE(parse_date(bad, d)) << bad;

    EXPECT_EQ(Value(" 42 ").as_int64(), 42);
    EXPECT_EQ(Value("\t-7\t").as_double(), -7);
    EXPECT_EQ(Value(" 1.5 ").as_int64(), 2); // not an integer text: read as a number, rounded
    for (const char *bad : {"", " \t ", "4 2", "42x", "x42"})
        EXPECT_THROW(Value(bad).as_double(), DbError) << '"' << bad << '"';
    // A half goes up to 3 here, not to the even neighbour 2.
    EXPECT_EQ(Value(2.5).as_int64(), 3);
    EXPECT_EQ(Value(0.1).as_text(), "0.1");
    EXPECT_EQ(Value().as_text(), "");
    EXPECT_THROW(Value("abc").as_int64(), DbError);
    EXPECT_THROW(Value::binary("x").as_double(), DbError);
    EXPECT_THROW(Value("not a date").as_date(), DbError);
    // Text and binary values of the same bytes are not equal: the kind takes part in the
    // comparison.
    EXPECT_NE(Value("x"), Value::binary("x"));
}

} // namespace
