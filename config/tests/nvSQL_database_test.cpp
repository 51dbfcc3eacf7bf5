// SQL helpers that talk to a database: type detection, table and column lists on SQLite and on
// a private MariaDB server.
#include "PeerDaemon.h"
#include "config/nvSQL.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"

#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace nv;

namespace {

std::vector<std::string> items(const TStringList &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(StringToUtf8(list[i]));
    return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

struct SqliteDb {
    nvtest::TempDir dir;
    std::string cs = "Provider=SQLite;Data Source=" + (dir / "system.db");
    String CS() const { return Utf8ToString(cs); }
};

} // namespace

TEST(SQLDatabase, DetectsSQLiteAndReportsUnreachableDatabasesAsUnknown) {
    SqliteDb db;
    String version;
    EXPECT_EQ(TnvSQL::GetDatabaseType(db.CS(), version), nvDBT_SQLite);
    EXPECT_EQ(StringToUtf8(version).rfind("SQLITE 3.", 0), 0u) << StringToUtf8(version);

    const std::string missingDb =
        "Provider=SQLite;Data Source=" + nv::platform::test::MissingPath("x/system.db");
    for (const std::string &cs :
         {missingDb, std::string("Provider=MSDASQL;Driver={no such driver};Server=127.0.0.1"),
          std::string("Provider=Nothing")}) {
        String found(u"x");
        EXPECT_EQ(TnvSQL::GetDatabaseType(Utf8ToString(cs), found), nvDBT_Unknown) << cs;
        EXPECT_EQ(found, u"Unknown");
    }
}

TEST(SQLDatabase, TablesAndColumnsOnSQLite) {
    SqliteDb db;
    {
        db::Connection c(db.cs);
        c.open();
        c.execute("CREATE TABLE t_b (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, VAL BLOB)");
        c.execute("CREATE TABLE t_a (X INTEGER)");
        c.execute("CREATE TABLE \"odd'name\" (\"Q\"\"1\" TEXT)");
        c.execute("INSERT INTO t_b (NAME) VALUES ('n')"); // fills sqlite_sequence
    }
    TStringList tables;
    tables.Add(u"kept");
    EXPECT_TRUE(TnvSQL::GetTables(db.CS(), nvDBT_SQLite, tables));
    // Appended in name order; SQLite's own tables are not the database's.
    EXPECT_EQ(items(tables), (std::vector<std::string>{"kept", "odd'name", "t_a", "t_b"}));

    TStringList columns;
    EXPECT_TRUE(TnvSQL::GetColumns(db.CS(), nvDBT_SQLite, u"t_b", columns));
    EXPECT_EQ(items(columns), (std::vector<std::string>{"ID", "NAME", "VAL"}));
    // The table name is a bound value: quotes in it are data, never statement text.
    columns.Clear();
    EXPECT_TRUE(TnvSQL::GetColumns(db.CS(), nvDBT_SQLite, u"odd'name", columns));
    EXPECT_EQ(items(columns), (std::vector<std::string>{"Q\"1"}));
    columns.Clear();
    EXPECT_TRUE(
        TnvSQL::GetColumns(db.CS(), nvDBT_SQLite, u"t_a') UNION SELECT 1,2,3,4,5,6 --", columns));
    EXPECT_EQ(columns.Count(), 0);
}

TEST(SQLDatabase, UnsupportedTypesRaiseAndDatabaseErrorsPass) {
    SqliteDb db;
    TStringList list;
    for (TnvDatabaseType t : {nvDBT_MSSQL2016, nvDBT_Informix, nvDBT_R8, nvDBT_Unknown}) {
        try {
            TnvSQL::GetTables(db.CS(), t, list);
            ADD_FAILURE() << "no exception for type " << t;
        } catch (const Exception &e) {
            EXPECT_EQ(StringToUtf8(e.Message()), "unsupported database type");
        }
        EXPECT_THROW(TnvSQL::GetColumns(db.CS(), t, u"x", list), Exception);
    }
    // The MySQL family's catalogue statement does not run on SQLite: the error reaches the
    // caller.
    EXPECT_THROW(TnvSQL::GetTables(db.CS(), nvDBT_MySQL, list), std::exception);
    EXPECT_EQ(list.Count(), 0);
}

TEST(SQLDatabase, MariaDbTypeTablesAndColumnsOfTheCurrentDatabaseOnly) {
    std::string cs;
    try {
        cs = db::test::MariaDbServer::shared().connection_string();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    {
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS sqltest_one");
        c.execute("CREATE TABLE sqltest_one (ID INT, NAME VARCHAR(20), VAL LONGBLOB)");
        // A table of the same name in another database of the server.
        c.execute("CREATE DATABASE IF NOT EXISTS nvtest_other");
        c.execute("DROP TABLE IF EXISTS nvtest_other.sqltest_one");
        c.execute("CREATE TABLE nvtest_other.sqltest_one (OTHER INT)");
        c.execute("DROP TABLE IF EXISTS nvtest_other.sqltest_foreign");
        c.execute("CREATE TABLE nvtest_other.sqltest_foreign (OTHER INT)");
    }
    const String CS = Utf8ToString(cs);
    String version;
    EXPECT_EQ(TnvSQL::GetDatabaseType(CS, version), nvDBT_MySQL);
    EXPECT_EQ(StringToUtf8(version).rfind("MYSQL 1", 0), 0u) << StringToUtf8(version);

    TStringList tables;
    EXPECT_TRUE(TnvSQL::GetTables(CS, nvDBT_MySQL, tables));
    const auto t = items(tables);
    EXPECT_TRUE(contains(t, "sqltest_one"));
    EXPECT_FALSE(contains(t, "sqltest_foreign"));
    EXPECT_FALSE(contains(t, "COLUMNS")); // the catalogue's own views

    TStringList columns;
    EXPECT_TRUE(TnvSQL::GetColumns(CS, nvDBT_MySQL, u"sqltest_one", columns));
    EXPECT_EQ(items(columns), (std::vector<std::string>{"ID", "NAME", "VAL"}));
}
