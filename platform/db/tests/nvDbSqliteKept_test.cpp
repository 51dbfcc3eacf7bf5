// SQLite handles kept after their connection closed, for the next open of the same database
// file on the thread: the next connection reads what a new handle would read, and nothing a
// closed connection left behind.
#include "platform/db/nvDbConnection.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace nv::db;

namespace {

class SqliteKept : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        Connection c(cs_);
        c.open();
        c.execute("CREATE TABLE t (V INTEGER)");
        c.execute("INSERT INTO t (V) VALUES (1)");
    }
    static int64_t rows(Connection &c, const std::string &table) {
        return c.query("SELECT COUNT(*) AS N FROM " + table).value("N").as_int64();
    }

    const nv::platform::test::TempDir temp_;
    const std::string dir_ = temp_.path();
    const std::string cs_ = "Provider=SQLite;Data Source=" + dir_ + "/kept.db";
};

TEST_F(SqliteKept, NextOpenSeesWhatOtherHandlesWroteMeanwhile) {
    Connection reader(cs_), writer(cs_);
    reader.open();
    writer.open();
    EXPECT_EQ(rows(reader, "t"), 1); // the reader's pages are cached
    reader.close();
    writer.execute("INSERT INTO t (V) VALUES (2)");
    writer.execute("CREATE TABLE u (V INTEGER)");
    Connection next(cs_);
    next.open();
    EXPECT_EQ(rows(next, "t"), 2);
    EXPECT_EQ(rows(next, "u"), 0);
}

TEST_F(SqliteKept, DatabaseFileReplacedAfterTheCloseOpensAnew) {
    {
        Connection c(cs_);
        c.open();
        EXPECT_EQ(rows(c, "t"), 1);
    }
    for (const char *suffix : {"", "-wal", "-shm"})
        fs::remove(dir_ + "/kept.db" + suffix);
    Connection c(cs_);
    c.open();
    EXPECT_EQ(rows(c, "sqlite_master"), 0);
    EXPECT_THROW(rows(c, "t"), DbError);
}

TEST_F(SqliteKept, ClosedConnectionLeavesNoTransactionTemporaryTableOrMemoryDatabase) {
    {
        Connection c(cs_);
        c.open();
        c.begin_transaction();
        c.execute("INSERT INTO t (V) VALUES (2)");
    } // closed inside its transaction: rolled back
    {
        Connection c(cs_);
        c.open();
        EXPECT_EQ(rows(c, "t"), 1);
        c.execute("CREATE TEMP TABLE scratch (V INTEGER)");
    }
    {
        Connection c(cs_);
        c.open();
        EXPECT_THROW(rows(c, "scratch"), DbError);
    }
    for (int i = 0; i < 2; ++i) {
        Connection m("Provider=SQLite;Data Source=:memory:");
        m.open();
        EXPECT_EQ(rows(m, "sqlite_master"), 0) << "open " << i;
        m.execute("CREATE TABLE mem (V INTEGER)");
    }
}

} // namespace
