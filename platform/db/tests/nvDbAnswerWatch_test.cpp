// Waits on a server that stops answering end within the login timeout: a statement of a
// watched connection, and the liveness check of any connection; the server is found by its
// own address or by the relay's in front of it. A wait on a server that answers (a row lock
// held longer than the login timeout) keeps the server's own limit.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace nv::db;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLogin = 2;

ConnectOptions with_login(bool WatchStatements) {
    ConnectOptions o;
    o.login_timeout_s = kLogin;
    o.watch_answers = WatchStatements;
    return o;
}

// A server that stops answering: this process's own server stopped (SIGSTOP), or a relay in
// front of the shared one that holds every byte.
enum class Silence { StoppedServer, MutedRelay };

class DbAnswerWatch : public ::testing::TestWithParam<Silence> {
protected:
    void SetUp() override {
        try {
            if (GetParam() == Silence::StoppedServer) {
                cs_ = test::MariaDbServer::own().connection_string();
            } else {
                relay_ = std::make_unique<test::TcpRelay>(test::MariaDbServer::shared().port());
                cs_ = relay_->through(test::MariaDbServer::shared().connection_string());
            }
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override { silent(false); }

    void silent(bool On) {
        if (On == silent_)
            return;
        if (relay_)
            relay_->mute(On);
        else
            test::MariaDbServer::own().pause(On);
        silent_ = On;
    }

    ScopedConnectMemory fresh_{{}};
    std::unique_ptr<test::TcpRelay> relay_;
    std::string cs_;
    bool silent_ = false;
};

double seconds_since(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The statement fails at the login timeout, as a lost connection, in the words of a silent
// server; every other connection of the process to that server is cut with it, and connects
// to it fail at once until the login timeout has passed again.
TEST_P(DbAnswerWatch, AStatementOnASilentServerFailsWithinTheLoginTimeout) {
    Connection conn(cs_, with_login(true)), idle(cs_, with_login(false));
    conn.open();
    idle.open();
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
    silent(true);
    Clock::time_point start = Clock::now();
    try {
        conn.query("SELECT 2 AS TWO");
        ADD_FAILURE() << "a silent server answered";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server did not answer within 2 s");
        EXPECT_TRUE(e.connection_lost());
        EXPECT_TRUE(server_did_not_answer(e));
    }
    EXPECT_GE(seconds_since(start), kLogin - 0.1);
    EXPECT_LT(seconds_since(start), kLogin + 2);

    start = Clock::now();
    EXPECT_FALSE(idle.is_alive());
    try {
        conn.reconnect();
        ADD_FAILURE() << "connected to a silent server";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server did not answer within 2 s");
    }
    EXPECT_LT(seconds_since(start), 1);

    silent(false);
    forget_connect_failure(cs_);
    conn.reconnect();
    EXPECT_EQ(conn.query("SELECT 3 AS THREE").value("THREE").as_int64(), 3);
}

// The liveness check of a connection that does not watch its statements is bounded too.
TEST_P(DbAnswerWatch, TheLivenessCheckOnASilentServerEndsWithinTheLoginTimeout) {
    Connection conn(cs_, with_login(false));
    conn.open();
    silent(true);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(conn.is_alive());
    EXPECT_GE(seconds_since(start), kLogin - 0.1);
    EXPECT_LT(seconds_since(start), kLogin + 2);
}

INSTANTIATE_TEST_SUITE_P(Silence, DbAnswerWatch,
                         ::testing::Values(Silence::StoppedServer, Silence::MutedRelay),
                         [](const ::testing::TestParamInfo<Silence> &Info) {
                             return Info.param == Silence::StoppedServer ? "StoppedServer"
                                                                         : "MutedRelay";
                         });

// A statement waiting for a row lock held past the login timeout waits on: the server answers
// the watch's probes, and the server's own lock wait timeout ends the wait.
TEST(DbAnswerWatchLocks, ARowLockHeldLongerThanTheLoginTimeoutKeepsTheServersLimit) {
    std::string cs;
    try {
        cs = test::MariaDbServer::shared().connection_string();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    Connection holder(cs), waiter(cs, with_login(true));
    holder.open();
    waiter.open();
    holder.execute("CREATE TABLE IF NOT EXISTS t_watch_lock (ID INTEGER PRIMARY KEY, V INTEGER) "
                   "ENGINE=InnoDB");
    holder.execute("DELETE FROM t_watch_lock");
    holder.execute("INSERT INTO t_watch_lock (ID, V) VALUES (1, 0)");
    const int lockWait = 2 * kLogin;
    waiter.execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(lockWait));
    Transaction hold(holder);
    holder.execute("UPDATE t_watch_lock SET V = 1 WHERE ID = 1");
    const Clock::time_point start = Clock::now();
    try {
        waiter.execute("UPDATE t_watch_lock SET V = 2 WHERE ID = 1");
        ADD_FAILURE() << "a locked row was written";
    } catch (const DbError &e) {
        EXPECT_EQ(e.native_code(), 1205) << e.what();
        EXPECT_FALSE(e.connection_lost()) << e.what();
    }
    EXPECT_GE(seconds_since(start), lockWait - 0.5);
    hold.commit();
    EXPECT_TRUE(waiter.is_alive());
    EXPECT_EQ(waiter.execute("UPDATE t_watch_lock SET V = 2 WHERE ID = 1"), 1);
}

} // namespace
