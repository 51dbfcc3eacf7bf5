// A session that dies is detected by the liveness check and rebuilt; the next statement works.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestBackends.h"
#include "nvDbTestRelay.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace nv::db;

namespace {

TEST(DbLiveness, KilledSessionIsDetectedAndRebuilt) {
    const std::string cs = test::server_string(test::MariaDbServer::own);
    ASSERT_FALSE(cs.empty());
    Connection victim(cs), admin(cs);
    victim.open();
    admin.open();
    Query who(victim, "SELECT CONNECTION_ID() AS ID, :TAG AS TAG");
    who.bind("TAG", "before");
    const int64_t id = who.open().value("ID").as_int64();

    admin.execute("KILL " + std::to_string(id)); // the id comes from the server, not from input

    try {
        who.execute();
        FAIL() << "a statement on a killed session succeeded";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.connection_lost()) << e.what() << " / " << e.sql_state();
    }
    EXPECT_FALSE(victim.is_alive());
    victim.reconnect();
    EXPECT_TRUE(victim.is_alive());
    who.bind("TAG", "after");
    DataSet ds = who.open(); // prepared again on the new session
    EXPECT_NE(ds.value("ID").as_int64(), id);
    EXPECT_EQ(ds.text("tag"), "after");
}

TEST(DbLiveness, ServerRestartIsDetectedAndRebuilt) {
    // A server of its own: the test programs of a run share the other one.
    const std::string cs = test::server_string(test::MariaDbServer::own);
    ASSERT_FALSE(cs.empty());
    Connection conn(cs);
    conn.open();
    conn.execute("DROP TABLE IF EXISTS t_restart");
    conn.execute("CREATE TABLE t_restart (ID INTEGER) ENGINE=InnoDB");
    conn.execute("INSERT INTO t_restart (ID) VALUES (:ID)", {{"ID", 42}});

    test::MariaDbServer::own().restart();

    EXPECT_FALSE(conn.is_alive());
    EXPECT_THROW(conn.execute("SELECT 1"), DbError);
    conn.reconnect();
    DataSet ds = conn.query("SELECT ID FROM t_restart");
    ASSERT_FALSE(ds.eof());
    EXPECT_EQ(ds.value("id").as_int64(), 42);
}

TEST(DbLiveness, UnreachableServerFailsWithinTheConnectTimeout) {
    // A port nobody listens on: the open fails at once with a lost-connection error.
    Connection conn("Provider=MSDASQL;Driver={" + test::mariadb_odbc_driver() +
                        "};Server=127.0.0.1;Port=1;Database=x;Uid=x;Pwd=x",
                    ConnectOptions{2, 2});
    try {
        conn.open();
        FAIL() << "connected to nothing";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.connection_lost()) << e.what();
    }
    EXPECT_FALSE(conn.is_open());
    EXPECT_FALSE(conn.is_alive());
}

// A server that takes the connection and never answers is given up when the login timeout has
// passed since the open began, not later, and said in those words.
TEST(DbLiveness, SilentServerIsGivenUpAtTheLoginTimeout) {
    test::SilentServer silent;
    ConnectOptions options;
    options.login_timeout_s = 1;
    Connection conn(test::mariadb_odbc_string(silent.port()), options);
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    try {
        conn.open();
        FAIL() << "a silent server was taken for a database";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "cannot connect to the database: the server did not answer "
                               "within 1 s (login timeout)");
        EXPECT_TRUE(e.connection_lost());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(2) + meter.held_up());
    EXPECT_FALSE(conn.is_open());
}

TEST(DbLiveness, ServerCommandTimeoutStopsALongStatement) {
    const std::string cs = test::server_string(test::MariaDbServer::own);
    ASSERT_FALSE(cs.empty());
    Connection conn(cs, ConnectOptions{5, 1});
    conn.open();
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(conn.query("SELECT SLEEP(5) AS S FROM information_schema.tables LIMIT 1"),
                 DbError);
    // The server's limit of 1 s ends the statement, far before its 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4) + meter.held_up());
    conn.set_command_timeout(0); // no limit: the same session goes on
    EXPECT_EQ(conn.query("SELECT SLEEP(1.2) AS S").value("S").as_int64(), 0);
}

TEST(DbLiveness, SqliteCommandTimeoutStopsALongStatement) {
    const nv::platform::test::TempDir dir;
    Connection conn(test::sqlite_string(dir), ConnectOptions{5, 1});
    conn.open();
    try {
        conn.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                     "SELECT COUNT(*) FROM c");
        FAIL() << "an endless statement ended";
    } catch (const DbError &e) {
        EXPECT_NE(std::string(e.what()).find("timeout"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(conn.is_alive());
    conn.close();
}

// A server that stops answering an open connection (everything between held back) fails its
// statement at the answer timeout as a lost connection; without the timeout it would wait.
TEST(DbLiveness, AServerThatStopsAnsweringFailsAStatementAtTheAnswerTimeout) {
    const std::string cs = test::server_string(test::MariaDbServer::shared);
    ASSERT_FALSE(cs.empty());
    test::TcpRelay relay(test::MariaDbServer::shared().port());
    ConnectOptions options;
    options.answer_timeout_s = 1;
    Connection conn(relay.through(cs), options);
    conn.open();
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
    relay.mute(true);
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    try {
        conn.query("SELECT 2 AS TWO");
        ADD_FAILURE() << "a statement was answered by a silent server";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.connection_lost()) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5) + meter.held_up());
    relay.mute(false);
    conn.reconnect();
    EXPECT_EQ(conn.query("SELECT 3 AS THREE").value("THREE").as_int64(), 3);
}

// A session bounds its idle transactions on the server (ConnectOptions::idle_transaction_s),
// also where the server's own narrower bounds for writing or locking transactions are longer
// (they take the place of the general one there): a transaction that wrote a row, or only locked
// it, and then waits for its client is rolled back at the bound and its lock freed.
TEST(DbLiveness, AnIdleTransactionIsEndedAtTheSessionsBoundWhateverTheServersLongerBounds) {
    const std::string cs = test::server_string(test::MariaDbServer::own);
    ASSERT_FALSE(cs.empty());
    Connection admin(cs);
    admin.open();
    struct Restore {
        Connection &Admin;
        ~Restore() {
            Admin.execute("SET GLOBAL idle_write_transaction_timeout = 0, "
                          "idle_readonly_transaction_timeout = 0");
        }
    } restore{admin};
    admin.execute("SET GLOBAL idle_write_transaction_timeout = 3600, "
                  "idle_readonly_transaction_timeout = 3600");
    admin.execute("CREATE TABLE IF NOT EXISTS t_idle_tx (ID INTEGER PRIMARY KEY, V INTEGER) "
                  "ENGINE=InnoDB");
    admin.execute("DELETE FROM t_idle_tx");
    admin.execute("INSERT INTO t_idle_tx (ID, V) VALUES (1, 0)");
    admin.execute("SET SESSION innodb_lock_wait_timeout = 30");
    ConnectOptions bounded;
    bounded.idle_transaction_s = 1;
    for (const char *held : {"UPDATE t_idle_tx SET V = V + 1 WHERE ID = 1",
                             "SELECT V FROM t_idle_tx WHERE ID = 1 FOR UPDATE"}) {
        Connection holder(cs, bounded);
        holder.open();
        Transaction hold(holder);
        holder.execute(held);
        try {
            EXPECT_EQ(admin.execute("UPDATE t_idle_tx SET V = 10 WHERE ID = 1"), 1) << held;
        } catch (const DbError &e) {
            ADD_FAILURE() << held << ": " << e.what();
        }
        EXPECT_THROW(holder.query("SELECT 1"), DbError) << held;
    }
}

} // namespace
