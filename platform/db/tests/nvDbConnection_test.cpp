// One conformance suite of the database layer, run on SQLite and on a real MariaDB server
// through its ODBC driver.
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestBackends.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace nv::db;

namespace {

using test::Backend;

// Each test here runs once per back end, with GetParam() telling SQLite from MariaDB, and expects
// the same results from both. SetUp leaves an empty t_values before each test, and the tests reach
// the database through the inherited conn_, either with one-shot execute and query calls or with a
// Query that is bound and run repeatedly. The back ends part only where their DDL, catalog or
// reported names differ. A table a test creates for itself must be dropped by name, because tables
// on the server can outlive the test that made them.
class DbConformance : public test::BackendTest {
protected:
    // A server of this program's own: the back end's conformance is checked on a server no other
    // test program loads at the same time.
    DbConformance() : BackendTest(test::MariaDbServer::own) {}
    // The base set-up has to come first because conn_ is used right after it. The macro leaves
    // this method if the base failed fatally, so no statement is sent on a connection that was not
    // made.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BackendTest::SetUp());
        for (const char *t : {"t_values", "t_blob", "nv_configuration", "nv_conf2"})
            conn_->execute(std::string("DROP TABLE IF EXISTS ") + t);
        const bool maria = GetParam() == Backend::MariaDB;
        // MariaDB's plain DATETIME drops fractions of a second, so DATETIME(3) is needed for the
        // milliseconds that NumbersAndDatesRoundTrip compares. InnoDB is needed for the rollbacks
        // that the batch and transaction test counts on.
        conn_->execute(std::string("CREATE TABLE t_values (ID INTEGER NOT NULL PRIMARY KEY, "
                                   "NAME VARCHAR(100), TXT VARCHAR(200), BIG BIGINT, "
                                   "DBL DOUBLE PRECISION, WHEN_AT ") +
                       (maria ? "DATETIME(3)" : "DATETIME") + ")" +
                       (maria ? " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4" : ""));
    }
    // The table name is joined into the SQL because an identifier cannot be a bound parameter, so
    // pass only fixed names. The alias N is read back as "n", which relies on field lookup
    // ignoring case.
    int64_t count(const std::string &table) {
        DataSet ds = conn_->query("SELECT COUNT(*) AS N FROM " + table);
        return ds.value("n").as_int64();
    }
};

TEST_P(DbConformance, ReportsItsFamily) {
    EXPECT_EQ(conn_->database_type(),
              GetParam() == Backend::SQLite ? DatabaseType::SQLite : DatabaseType::MySQL);
    EXPECT_EQ(conn_->provider(), GetParam() == Backend::SQLite ? "SQLite" : "MSDASQL");
    DataSet ds = conn_->query(version_query(conn_->database_type()));
    ASSERT_FALSE(ds.eof());
    EXPECT_FALSE(ds.value(size_t{0}).as_text().empty());
}

TEST_P(DbConformance, NamedParametersRepeatAndSkipLiterals) {
    Query ins(*conn_, "INSERT INTO t_values (ID, NAME, TXT) VALUES (:ID, :v, :V)");
    // Three placeholders give two parameters: names are folded to upper case and listed in order
    // of first appearance, so :v and :V share one value.
    EXPECT_EQ(ins.parameter_names(), (std::vector<std::string>{"ID", "V"}));
    // A name may be bound in any case and with or without its colon. Binding again replaces the
    // value, so one Query serves several inserts.
    ins.bind("id", 1).bind(":V", "same");
    EXPECT_EQ(ins.execute(), 1);
    ins.bind("ID", 2).bind("v", "other");
    EXPECT_EQ(ins.execute(), 1);
    // By position in parameter_names(): a repeated name is one value.
    ins.bind_at(0, 3).bind_at(1, "third");
    EXPECT_EQ(ins.execute(), 1);
    // With two parameters the valid positions are 0 and 1, so 2 is refused.
    EXPECT_THROW(ins.bind_at(2, 4), DbError);
    // Row 3 is found only if the single value bound at position 1 went into both NAME and TXT.
    EXPECT_EQ(conn_->query("SELECT TXT FROM t_values WHERE ID = 3 AND NAME = 'third'").eof(),
              false);

    // Colons inside a literal and a quoted alias are text; the one parameter is :V.
    Query sel(*conn_, "SELECT ID, 'a:b :V' AS LIT FROM t_values WHERE NAME = :V AND TXT = :V "
                      "-- :COMMENT\n");
    EXPECT_EQ(sel.parameter_names(), (std::vector<std::string>{"V"}));
    sel.bind("V", "same");
    DataSet ds = sel.open();
    ASSERT_FALSE(ds.eof());
    EXPECT_EQ(ds.value("ID").as_int64(), 1);
    EXPECT_EQ(ds.text("lit"), "a:b :V");
    ds.next();
    EXPECT_TRUE(ds.eof());

    // An unknown name fails at the bind itself, while a parameter left unbound fails when the
    // statement is run instead of passing as NULL.
    EXPECT_THROW(sel.bind("NOSUCH", 1), DbError);
    Query missing(*conn_, "SELECT ID FROM t_values WHERE ID = :ID");
    EXPECT_THROW(missing.execute(), DbError);
}

TEST_P(DbConformance, NullIsNotEmptyText) {
    // A default Value is SQL NULL and "" is a text of length zero. The query below finds the row
    // only if both were stored as such, since NULL does not equal '' and '' is not NULL.
    conn_->execute("INSERT INTO t_values (ID, NAME, TXT) VALUES (:I, :N, :T)",
                   {{"I", 1}, {"N", Value()}, {"T", ""}});
    DataSet ds =
        conn_->query("SELECT NAME, TXT FROM t_values WHERE TXT = :E AND NAME IS NULL", {{"E", ""}});
    ASSERT_FALSE(ds.eof());
    EXPECT_TRUE(ds.is_null("NAME"));
    EXPECT_FALSE(ds.is_null("TXT"));
    EXPECT_EQ(ds.value("TXT"), Value(""));
}

TEST_P(DbConformance, NumbersAndDatesRoundTrip) {
    const Date late = encode_date({2026, 12, 12, 9, 58, 35, 123});
    const Date early = encode_date({1850, 6, 15, 12, 30, 0, 250}); // before day 0
    // 1 << 40 does not fit in 32 bits, so a narrowed BIGINT would show. 3.25 and -0.5 are exact in
    // binary, which is why the doubles can be compared with plain equality.
    conn_->execute("INSERT INTO t_values (ID, BIG, DBL, WHEN_AT) VALUES (1, :B, :D, :W)",
                   {{"B", int64_t{1} << 40}, {"D", 3.25}, {"W", late}});
    conn_->execute("INSERT INTO t_values (ID, BIG, DBL, WHEN_AT) VALUES (2, :B, :D, :W)",
                   {{"B", int32_t{-7}}, {"D", -0.5}, {"W", early}});
    // Ordering by date puts the 1850 row first although it was inserted second, so -7 is expected
    // before 1 << 40. An encoding that misorders dates before day 0 would swap them.
    DataSet ds = conn_->query("SELECT BIG, DBL, WHEN_AT FROM t_values ORDER BY WHEN_AT");
    ASSERT_FALSE(ds.eof());
    EXPECT_EQ(ds.value("BIG").as_int64(), -7);
    EXPECT_EQ(ds.value("DBL").as_double(), -0.5);
    // SQLite has no storage class for dates, so this checks that the column still comes back as a
    // Date and not as a bare number or text.
    EXPECT_EQ(ds.value("WHEN_AT").type(), ValueType::Date);
    EXPECT_EQ(decode_date(ds.value("WHEN_AT").as_date()), (DateParts{1850, 6, 15, 12, 30, 0, 250}));
    ds.next();
    EXPECT_EQ(ds.value("BIG").as_int64(), int64_t{1} << 40);
    EXPECT_EQ(ds.value("DBL").as_double(), 3.25);
    EXPECT_EQ(decode_date(ds.value("WHEN_AT").as_date()),
              (DateParts{2026, 12, 12, 9, 58, 35, 123}));
    // Dates compare as dates in a WHERE clause.
    ds = conn_->query("SELECT ID FROM t_values WHERE WHEN_AT > :D",
                      {{"D", encode_date({2000, 1, 1})}});
    ASSERT_FALSE(ds.eof());
    EXPECT_EQ(ds.value("id").as_int64(), 1);
}

TEST_P(DbConformance, LargeBinaryWithZeroBytes) {
    const bool maria = GetParam() == Backend::MariaDB;
    // MariaDB's BLOB ends at 65,535 bytes, so the 6 MiB value needs LONGBLOB there.
    conn_->execute(std::string("CREATE TABLE t_blob (ID INTEGER NOT NULL PRIMARY KEY, DATA ") +
                   (maria ? "LONGBLOB) ENGINE=InnoDB" : "BLOB)"));
    std::string bytes(6 * 1024 * 1024, '\0');
    // 251 is prime and does not divide 7919, so the bytes run through all values from 0 to 250
    // before repeating: byte 0 is 0, byte 1 is 138, byte 251 is 0 again. Code that stops at a zero
    // byte or shifts the data is caught.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) % 251); // every 251st byte is zero
    conn_->execute("INSERT INTO t_blob (ID, DATA) VALUES (1, :D)", {{"D", Value::binary(bytes)}});
    conn_->execute("INSERT INTO t_blob (ID, DATA) VALUES (2, :D)", {{"D", Value::binary("")}});
    conn_->execute("INSERT INTO t_blob (ID, DATA) VALUES (3, :D)", {{"D", Value()}});
    DataSet ds = conn_->query("SELECT ID, DATA FROM t_blob ORDER BY ID");
    ASSERT_FALSE(ds.eof());
    const Value v = ds.value("DATA");
    EXPECT_EQ(v.type(), ValueType::Binary);
    ASSERT_EQ(v.bytes().size(), bytes.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 6 MiB strings.
    EXPECT_TRUE(v.bytes() == bytes);
    ds.next();
    EXPECT_EQ(ds.value("DATA"), Value::binary(""));
    ds.next();
    EXPECT_TRUE(ds.is_null("DATA"));
}

TEST_P(DbConformance, FieldsByNameInAnyCaseAndMetadataWithoutRows) {
    DataSet ds =
        conn_->query("SELECT ID AS MixedCase, NAME AS lower_name FROM t_values WHERE 1 = 0");
    // Without rows the columns must still be described, with the alias spelled as in the query and
    // the type taken from something other than a value.
    EXPECT_TRUE(ds.eof());
    ASSERT_EQ(ds.field_count(), 2u);
    EXPECT_EQ(ds.columns()[0].name, "MixedCase");
    EXPECT_EQ(ds.columns()[1].name, "lower_name");
    EXPECT_EQ(ds.columns()[1].type, ValueType::Text);
    for (const char *n : {"mixedcase", "MIXEDCASE", "mIxEdCaSe"})
        EXPECT_EQ(ds.field_index(n), 0) << n;
    EXPECT_EQ(ds.field_index("LOWER_NAME"), 1);
    // field_index answers -1 for an unknown name, whereas value throws for one, as checked at the
    // end of this test.
    EXPECT_EQ(ds.field_index("nope"), -1);
    EXPECT_THROW(ds.value("MixedCase"), DbError); // no current row

    conn_->execute("INSERT INTO t_values (ID, NAME) VALUES (5, 'five')");
    ds = conn_->query("SELECT ID AS MixedCase, NAME AS lower_name FROM t_values");
    // A new data set already stands on its first row, so no next() comes before the first read.
    EXPECT_EQ(ds.value("MIXEDCASE").as_int64(), 5);
    EXPECT_EQ(ds.text("Lower_Name"), "five");
    EXPECT_THROW(ds.value("unknown"), DbError);
}

TEST_P(DbConformance, RowsAffected) {
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(conn_->execute("INSERT INTO t_values (ID, NAME) VALUES (:I, 'x')", {{"I", i}}),
                  1);
    // Rows 2 and 3 both really change from 'x' to 'y', so the count is 2 whether a back end counts
    // matched or changed rows.
    EXPECT_EQ(conn_->execute("UPDATE t_values SET NAME = 'y' WHERE ID > :I", {{"I", 1}}), 2);
    EXPECT_EQ(conn_->execute("DELETE FROM t_values WHERE ID > 100"), 0);
    EXPECT_EQ(conn_->execute("DELETE FROM t_values"), 3);
}

TEST_P(DbConformance, BatchThatFailsPartWayLeavesNothing) {
    std::vector<BatchStatement> batch = {
        {"INSERT INTO t_values (ID, NAME) VALUES (:I, :N)", {{"I", 1}, {"N", "one"}}},
        {"INSERT INTO t_values (ID, NAME) VALUES (:I, :N)", {{"I", 2}, {"N", "two"}}},
        {"INSERT INTO t_values (ID, NAME) VALUES (:I, :N)", {{"I", 1}, {"N", "duplicate"}}},
    };
    // The third statement repeats ID 1 and breaks the primary key. The two rows inserted before it
    // must go too, and the connection must be left outside a transaction so it can be used again.
    EXPECT_THROW(conn_->execute_batch(batch), DbError);
    EXPECT_FALSE(conn_->in_transaction());
    EXPECT_EQ(count("t_values"), 0);

    batch.pop_back();
    conn_->execute_batch(batch);
    EXPECT_EQ(count("t_values"), 2);

    { // a transaction left without commit rolls back
        Transaction tx(*conn_);
        conn_->execute("DELETE FROM t_values");
        // The count runs on the same connection and so sees its own uncommitted delete. Leaving
        // the block without commit brings both rows back.
        EXPECT_EQ(count("t_values"), 0);
    }
    EXPECT_EQ(count("t_values"), 2);
    {
        Transaction tx(*conn_);
        conn_->execute("DELETE FROM t_values WHERE ID = 1");
        tx.commit();
    }
    EXPECT_EQ(count("t_values"), 1);
}

// Texts with SQL metacharacters are stored and found exactly, and "_" or "%" in a name never
// matches another name.
TEST_P(DbConformance, ConfigurationSchemaKeepsTextsExactly) {
    create_configuration_schema(*conn_);
    create_configuration_schema(*conn_); // a second call changes nothing
    // Several names differ only in ways a loose collation ignores: "a_b" and "A_B" by case, "x"
    // and "x " by a trailing space. Others hold quotes, backslashes, wildcards or four-byte UTF-8.
    const std::vector<std::string> names = {
        "it's",      "say \"hi\"", "100%", "100x",     "a_b",     "axb", "A_B", "back\\slash",
        "C:\\dir\\", "x",          "x ",   "ümlaut €", "emoji 😀", "%",   "_",   "",
    };
    Query ins(*conn_, "INSERT INTO nv_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE, "
                      "CHANGEUSER, CHANGEDATE) VALUES (:ID, :PARENTID, :KEYNAME, :DATATYPE, "
                      ":KEYVALUE, :CHANGEUSER, :CHANGEDATE)");
    for (size_t i = 0; i < names.size(); ++i) {
        char id[40];
        // The index is padded with zeros to 32 digits, which with the terminator takes 33 of the
        // 40 bytes.
        std::snprintf(id, sizeof id, "%032zu", i);
        ins.bind("ID", id)
            .bind("PARENTID", "")
            .bind("KEYNAME", names[i])
            .bind("DATATYPE", "UCS2STR");
        ins.bind("KEYVALUE", "value of " + names[i]).bind("CHANGEUSER", "tester");
        ins.bind("CHANGEDATE", encode_date({2026, 1, 2, 3, 4, 5, 6}));
        ins.execute();
    }
    // The second condition finds a top-level row whether its empty parent is held as '' or as
    // NULL.
    Query find(*conn_,
               "SELECT ID, KEYNAME, KEYVALUE FROM nv_configuration WHERE KEYNAME = :KEYNAME "
               "AND (PARENTID = :PARENTID OR PARENTID IS NULL)");
    for (const auto &n : names) {
        find.bind("KEYNAME", n).bind("PARENTID", "");
        DataSet ds = find.open();
        ASSERT_FALSE(ds.eof()) << n;
        EXPECT_EQ(ds.text("KEYNAME"), n);
        EXPECT_EQ(ds.text("KEYVALUE"), "value of " + n);
        ds.next();
        EXPECT_TRUE(ds.eof()) << "more than one row for \"" << n << "\"";
    }
    DataSet ds = conn_->query("SELECT * FROM nv_configuration WHERE 1 = 0");
    std::vector<std::string> cols;
    for (const auto &c : ds.columns())
        cols.push_back(c.name);
    EXPECT_EQ(cols, (std::vector<std::string>{"ID", "PARENTID", "KEYNAME", "DIMENSION", "DATATYPE",
                                              "KEYVALUE", "CHANGEUSER", "CHANGEDATE"}));
    // The table name becomes part of the statements' text, so one that is no plain identifier must
    // be refused.
    EXPECT_THROW(create_configuration_schema(*conn_, "nv_configuration; DROP TABLE x"), DbError);
}

// "%", "_" and "!" in a prefix match only themselves.
TEST_P(DbConformance, PrefixPatternsMatchPrefixesOnly) {
    const std::vector<std::string> names = {"a_b1", "axb2", "a%c", "abc", "a!d"};
    for (size_t i = 0; i < names.size(); ++i)
        conn_->execute("INSERT INTO t_values (ID, NAME) VALUES (:I, :N)",
                       {{"I", static_cast<int32_t>(i)}, {"N", names[i]}});
    struct Case {
        const char *prefix;
        std::vector<std::string> found;
    };
    // Unescaped, "a_" and "a%" would each match all five names. The empty prefix matches every
    // name, in insertion order because the IDs follow the array.
    const Case cases[] = {{"a_", {"a_b1"}}, {"a%", {"a%c"}}, {"a!", {"a!d"}}, {"", names}};
    for (const auto &c : cases) {
        // The escape clause must directly follow the LIKE operand it belongs to, and the pattern
        // has its meaning only together with that clause.
        DataSet ds = conn_->query(std::string("SELECT NAME FROM t_values WHERE NAME LIKE :P") +
                                      like_escape_clause() + " ORDER BY ID",
                                  {{"P", like_prefix_pattern(c.prefix)}});
        std::vector<std::string> found;
        for (; !ds.eof(); ds.next())
            found.push_back(ds.text("NAME"));
        EXPECT_EQ(found, c.found) << c.prefix;
    }
}

TEST_P(DbConformance, PreparedQuerySurvivesReconnect) {
    conn_->execute("INSERT INTO t_values (ID, NAME) VALUES (1, 'one')");
    Query q(*conn_, "SELECT NAME FROM t_values WHERE ID = :ID");
    q.bind("ID", 1);
    DataSet before = q.open();
    EXPECT_EQ(before.text("NAME"), "one");
    EXPECT_TRUE(conn_->is_alive());
    conn_->reconnect();
    EXPECT_THROW(before.next(), DbError); // the old cursor is gone with its session
    // The query keeps its text and bound ID across the reconnect, so it opens on the new session
    // without being bound again. After close() it throws and does not reconnect by itself.
    DataSet after = q.open();
    EXPECT_EQ(after.text("NAME"), "one");
    conn_->close();
    EXPECT_FALSE(conn_->is_alive());
    EXPECT_THROW(q.execute(), DbError);
}

// A table name is checked against the names of everything its schema makes before the first
// statement: the longest names that fit are created whole (the server takes 64 characters), a
// name one longer is refused naming the identifier and the limit, and nothing is created.
TEST_P(DbConformance, SchemaRefusesATableNameThatMakesAnIdentifierTooLongBeforeCreatingAnything) {
    // The tables and indexes of the table t and of its companions (the claim, runner and
    // pending expiry tables of a queue).
    const auto created = [&](const std::string &t, bool queue) {
        // For a configuration table the companion names stay empty, so those parameters match no
        // table.
        const std::string c = queue ? t + "_claims" : "", r = queue ? t + "_runners" : "",
                          e = queue ? t + "_expiries" : "";
        std::vector<std::string> names;
        // SQLite's own automatic indexes and MariaDB's PRIMARY are left out, as the schema does
        // not name them. STATISTICS has a row per indexed column, and UNION reduces an index over
        // several columns to one name.
        DataSet ds =
            GetParam() == Backend::SQLite
                ? conn_->query("SELECT name FROM sqlite_master WHERE tbl_name IN (:T, :C, :R, :E) "
                               "AND name NOT LIKE 'sqlite!_%' ESCAPE '!'",
                               {{"T", t}, {"C", c}, {"R", r}, {"E", e}})
                : conn_->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (:T, :C, :R, :E) "
                               "UNION SELECT INDEX_NAME FROM information_schema.STATISTICS "
                               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (:T, :C, :R, :E) "
                               "AND INDEX_NAME <> 'PRIMARY'",
                               {{"T", t}, {"C", c}, {"R", r}, {"E", e}});
        for (; !ds.eof(); ds.next())
            names.push_back(ds.value(size_t{0}).as_text());
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case {
        bool queue;        // else the configuration table
        size_t length;     // of the table name
        std::string limit; // the identifier named by the refusal; empty: created
    };
    const auto name = [](size_t n) { return "q" + std::string(n - 1, 'x'); };
    // The lengths sit at the limit of 64: "IX_" and "_claims_EXPIRES" add 18, so 46 gives 64 and
    // 47 gives 65. "IX_" and "_BLOBLINK" or "_PARENTID" add 12, so 52 gives 64 and 53 gives 65.
    // Where several identifiers are too long, the case expects the first one checked, so
    // reordering the schema's list changes these expectations.
    const Case cases[] = {
        {true, 46, ""},
        {true, 47, "IX_" + name(47) + "_claims_EXPIRES"},
        {true, 53, "IX_" + name(53) + "_BLOBLINK"}, // the first of the list that is too long
        {true, 57, "IX_" + name(57) + "_WAITING"},
        {true, 58, "IX_" + name(58) + "_WAITING"},
        {false, 52, ""},
        {false, 53, "IX_" + name(53) + "_PARENTID"},
    };
    for (const auto &c : cases) {
        const std::string t = name(c.length);
        SCOPED_TRACE((c.queue ? "queue table of " : "configuration table of ") +
                     std::to_string(c.length) + " characters");
        // A name over the limit cannot exist, and the server would reject the DROP itself, so it
        // is skipped. With 58 characters, for example, t + "_claims" has 65.
        for (const auto &drop : {t, t + "_claims", t + "_runners", t + "_expiries"})
            if (drop.size() <= max_identifier_length)
                conn_->execute("DROP TABLE IF EXISTS " + drop);
        try {
            c.queue ? create_queue_schema(*conn_, t) : create_configuration_schema(*conn_, t);
            EXPECT_TRUE(c.limit.empty()) << "accepted";
        } catch (const DbError &e) {
            ASSERT_FALSE(c.limit.empty()) << e.what();
            const std::string m = e.what();
            // The quotes make this match the whole identifier and not a part of a longer one.
            EXPECT_NE(m.find("\"" + c.limit + "\""), std::string::npos) << m;
            EXPECT_NE(m.find("at most 64"), std::string::npos) << m;
            if (c.queue) {
                EXPECT_THROW(check_queue_table_name(t), DbError);
            }
        }
        // For a refused name this stays empty, so the comparison with created() shows that no
        // table or index was made before the refusal.
        std::vector<std::string> expected;
        if (c.limit.empty() && c.queue)
            expected = queue_schema_identifiers(t);
        else if (c.limit.empty())
            expected = {t, "IX_" + t + "_DATATYPE", "IX_" + t + "_PARENTID", "UX_" + t + "_NODE"};
        // Both lists are sorted the same way, since neither catalog query promises an order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(created(t, c.queue), expected);
        for (const auto &drop : {t, t + "_claims", t + "_runners", t + "_expiries"})
            if (drop.size() <= max_identifier_length)
                conn_->execute("DROP TABLE IF EXISTS " + drop);
    }
    EXPECT_THROW(check_queue_table_name("nv_queue; DROP TABLE x"), DbError);
    EXPECT_THROW(check_queue_table_name(""), DbError);
}

// Without this the TEST_P bodies would not run at all. A further back end needs a value here and a
// look at each GetParam() branch above, as those treat whatever is not the one named as the other.
INSTANTIATE_TEST_SUITE_P(Backends, DbConformance,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), test::backend_name);

} // namespace
