// Waits on a server that stops answering end within the login timeout: a statement of a
// watched connection, and the liveness check of any connection; the server is found by its
// own address or by the relay's in front of it. A wait on a server that answers (a row lock
// held longer than the login timeout, a server slow to answer new sessions or paused in pulses
// just under the login timeout) keeps the server's own limit. A connection whose answers are
// lost on the way while the server answers others ends alone.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Opens Holder and Waiter; Table holds one row (ID 1, V 0) for them to contend for.
void one_row(Connection &Holder, Connection &Waiter, const std::string &Table) {
    Holder.open();
    Waiter.open();
    Holder.execute("CREATE TABLE IF NOT EXISTS " + Table +
                   " (ID INTEGER PRIMARY KEY, V INTEGER) ENGINE=InnoDB");
    Holder.execute("DELETE FROM " + Table);
    Holder.execute("INSERT INTO " + Table + " (ID, V) VALUES (1, 0)");
}

// Waits on a server that answers late, or on a path that loses some answers: the shared server
// and a relay in front of it.
class DbAnswerWatchLate : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            cs_ = test::MariaDbServer::shared().connection_string();
            relay_ = std::make_unique<test::TcpRelay>(test::MariaDbServer::shared().port());
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }

    ScopedConnectMemory fresh_{{}};
    std::string cs_;
    std::unique_ptr<test::TcpRelay> relay_;
};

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
    one_row(holder, waiter, "t_watch_lock");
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

// A row lock waited for past the login timeout by a connection through a relay that gives each
// new session its first answer only after half the login timeout: the watch's side connection,
// slow to answer, is an answer all the same.
TEST_F(DbAnswerWatchLate, ASideConnectionThatAnswersLateIsAnAnswer) {
    Connection holder(cs_), waiter(relay_->through(cs_), with_login(true));
    one_row(holder, waiter, "t_watch_late");
    waiter.execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(kLogin + 1));
    relay_->slow_start(std::chrono::milliseconds(1000 * kLogin / 2));
    Transaction hold(holder);
    holder.execute("UPDATE t_watch_late SET V = 1 WHERE ID = 1");
    try {
        waiter.execute("UPDATE t_watch_late SET V = 2 WHERE ID = 1");
        ADD_FAILURE() << "a locked row was written";
    } catch (const DbError &e) {
        EXPECT_EQ(e.native_code(), 1205) << e.what();
        EXPECT_FALSE(e.connection_lost()) << e.what();
    }
}

// A server that stops for most of the login timeout again and again answers each time it goes
// on: a statement that spans the pauses is waited for. The first pause begins half a second
// into the statement and holds the watch's first probe past the login timeout counted from the
// statement's start; a probe sent just before a pause waits all of it.
TEST_F(DbAnswerWatchLate, AServerPausedInPulsesJustUnderTheLoginTimeoutIsWaitedFor) {
    test::MariaDbServer *server = nullptr;
    try {
        server = &test::MariaDbServer::own();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    Connection conn(server->connection_string(), with_login(true));
    conn.open();
    std::atomic<bool> done{false};
    std::thread pulses([&] {
        // Runs 0.5 s, then paused 1.6 s of every 2.0 s while the statement lasts.
        auto next = Clock::now() + 500ms;
        while (!done) {
            std::this_thread::sleep_until(next);
            server->pause(true);
            std::this_thread::sleep_until(next + 1600ms);
            server->pause(false);
            next += 2000ms;
        }
    });
    const Clock::time_point start = Clock::now();
    try {
        EXPECT_EQ(conn.query("SELECT SLEEP(3) AS S").value("S").as_int64(), 0);
    } catch (const DbError &e) {
        ADD_FAILURE() << e.what() << " after " << seconds_since(start) << " s";
    }
    done = true;
    pulses.join();
    EXPECT_TRUE(conn.is_alive());
}

// A connection whose flow the path stops passing (a stale entry of a firewall or NAT) while
// new connections pass: its statement ends alone once the server, asked about the session,
// shows it idle past the login timeout; the server's side of the session is ended, and another
// connection to the same server keeps working.
TEST_F(DbAnswerWatchLate, AConnectionWhoseFlowFrozeEndsAlone) {
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = kLogin + 4; // the driver's own bound, should the watch not end the wait
    Connection frozen(relay_->through(cs_), o), other(relay_->through(cs_), o), admin(cs_);
    frozen.open();
    const int64_t id = frozen.query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64();
    const std::vector<uint64_t> flows = relay_->open_flows();
    ASSERT_FALSE(flows.empty());
    other.open();
    admin.open();
    relay_->freeze(flows.back());
    const Clock::time_point start = Clock::now();
    try {
        frozen.query("SELECT 1 AS ONE");
        ADD_FAILURE() << "a frozen flow answered";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server's answer to this connection was lost");
        EXPECT_TRUE(e.connection_lost());
        EXPECT_FALSE(server_did_not_answer(e));
    }
    EXPECT_LT(seconds_since(start), kLogin + 2);
    EXPECT_EQ(other.query("SELECT 2 AS TWO").value("TWO").as_int64(), 2);
    EXPECT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            return admin
                       .query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = :ID",
                              {{"ID", Value(id)}})
                       .value(size_t{0})
                       .as_int64() == 0;
        },
        10s));
    frozen.reconnect();
    EXPECT_EQ(frozen.query("SELECT 3 AS THREE").value("THREE").as_int64(), 3);
    relay_->thaw();
}

// A balancer in front of two servers sends the watch's side connection to the other one, which
// does not know the session: that says nothing of the session, so a statement that runs past
// the login timeout ends with its answer.
TEST_F(DbAnswerWatchLate, ASideConnectionThatABalancerSendsToAnotherServerCutsNothing) {
    test::MariaDbServer *first = nullptr, *second = nullptr;
    std::unique_ptr<test::TcpRelay> balancer;
    try {
        first = &test::MariaDbServer::own();
        second = &test::MariaDbServer::shared();
        balancer = std::make_unique<test::TcpRelay>(first->port());
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    // Both servers have the database of the first one's string.
    Connection conn(balancer->through(first->connection_string()), with_login(true));
    conn.open();
    balancer->retarget(second->port());
    const Clock::time_point start = Clock::now();
    try {
        EXPECT_EQ(conn.query("SELECT SLEEP(" + std::to_string(kLogin + 2) + ") AS S")
                      .value("S")
                      .as_int64(),
                  0);
    } catch (const DbError &e) {
        ADD_FAILURE() << e.what() << " after " << seconds_since(start) << " s";
    }
    EXPECT_GE(balancer->accepted(), 2u) << "the side connection was not made";
    EXPECT_TRUE(conn.is_alive());
}

// The watch's side connection whose own flow the path stops passing, while the session it
// watches waits for a row lock: the side connection is given up for a new one, which answers,
// so the server is not taken for silent and the wait keeps the server's own limit.
TEST_F(DbAnswerWatchLate, ASideConnectionWhoseFlowFrozeIsReplaced) {
    Connection holder(cs_), waiter(relay_->through(cs_), with_login(true));
    one_row(holder, waiter, "t_watch_side");
    const int lockWait = 2 * kLogin + 1;
    waiter.execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(lockWait));
    Transaction hold(holder);
    holder.execute("UPDATE t_watch_side SET V = 1 WHERE ID = 1");
    std::string outcome;
    std::thread wait([&] {
        try {
            waiter.execute("UPDATE t_watch_side SET V = 2 WHERE ID = 1");
            outcome = "a locked row was written";
        } catch (const DbError &e) {
            outcome = e.native_code() == 1205 && !e.connection_lost() ? "" : e.what();
        }
    });
    // The side connection is the second one through the relay: the answer to its question
    // about the waiting session is lost (new connections pass).
    const bool side =
        nv::platform::test::WaitUntil([&] { return relay_->open_flows().size() >= 2; },
                                      std::chrono::seconds(5), std::chrono::milliseconds(5));
    if (side)
        relay_->freeze_answers_after("PROCESSLIST");
    wait.join();
    relay_->thaw();
    EXPECT_TRUE(side) << "no side connection was made";
    EXPECT_EQ(outcome, "");
    hold.commit();
    EXPECT_TRUE(waiter.is_alive());
}

} // namespace
