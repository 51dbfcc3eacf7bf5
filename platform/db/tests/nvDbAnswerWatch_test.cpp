// Waits on a server that stops answering end within the login timeout: a statement of a
// watched connection, and the liveness check of any connection; the server is found by its
// own address or by the relay's in front of it. A wait on a server that answers (a row lock
// held longer than the login timeout, a server slow to answer new sessions or paused in pulses
// just under the login timeout, a statement or a result moving through a slow link) keeps the
// server's own limit. A connection whose answers are lost on the way while the server answers
// others ends alone; only a session provably its own is ended on the server.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"
#include "platform/db/nvDbAnswerWatch_internal.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace nv::db;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLogin = 2;
// What a silent server costs beyond the login timeout: the watch looks at an idle session's wait
// within a quarter of a second, a tenth while waits are in flight, and asks the server a second
// into the wait; silence counts from the probe.
constexpr double kProbed = 1.35;

ConnectOptions with_login(bool WatchStatements, int LoginS = kLogin) {
    ConnectOptions o;
    o.login_timeout_s = LoginS;
    o.watch_answers = WatchStatements;
    return o;
}

double seconds_since(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

int64_t session_id(Connection &C) {
    return C.query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64();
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
            allow_.measure(cs_);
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
    test::Allowance allow_;
};

// Opens Holder and Waiter; Table holds one row (ID 1, V 0) for them to contend for.
void one_row(Connection &Holder, Connection &Waiter, const std::string &Table) {
    Holder.open();
    Waiter.open();
    Holder.execute("CREATE TABLE IF NOT EXISTS " + Table +
                   " (ID INTEGER PRIMARY KEY, V INTEGER) ENGINE=InnoDB");
    Holder.execute("DELETE FROM " + Table);
    Holder.execute("INSERT INTO " + Table + " (ID, V) VALUES (1, 0)");
}

// Holder holds Table's row locked and its answers are lost (Freeze freezes its flow): Waiter's
// update of the row waits until the watch has ended Holder's session on the server. The
// seconds the update took, and what Holder's statement came to; Thaw lets the flow go.
struct LostHolder {
    double Took = 0;
    std::string Outcome;
};
LostHolder update_behind_a_lost_holder(Connection &Holder, Connection &Waiter,
                                       const std::string &Table,
                                       const std::function<void()> &Freeze,
                                       const std::function<void()> &Thaw) {
    Transaction hold(Holder);
    Holder.execute("UPDATE " + Table + " SET V = 1 WHERE ID = 1");
    Freeze();
    LostHolder r;
    std::thread lost([&] {
        try {
            Holder.query("SELECT 1 AS ONE");
            r.Outcome = "answered";
        } catch (const DbError &e) {
            r.Outcome = e.what();
        }
    });
    const Clock::time_point start = Clock::now();
    try {
        EXPECT_EQ(Waiter.execute("UPDATE " + Table + " SET V = 2 WHERE ID = 1"), 1);
    } catch (const DbError &e) {
        ADD_FAILURE() << e.what() << " after " << seconds_since(start) << " s";
    }
    r.Took = seconds_since(start);
    Thaw();
    lost.join();
    return r;
}

// Waits on a server that answers late, or on a path that loses some answers: the shared server
// and a relay in front of it.
class DbAnswerWatchLate : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            cs_ = test::MariaDbServer::shared().connection_string();
            relay_ = std::make_unique<test::TcpRelay>(test::MariaDbServer::shared().port());
            allow_.measure(cs_);
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }

    // The login timeout of a test whose watch must have a new side connection answered within
    // what the login timeout leaves after a second or half of it: kLogin, or more where this
    // machine's logins, as timed when the test began, would not fit.
    int late_login() const {
        return std::max<int>(
            kLogin, static_cast<int>(
                        std::ceil(1 + 2 * std::chrono::duration<double>(allow_.logins()).count())));
    }

    // A user of the shared server with a limit of Connections connections; none (the test
    // failed) where it cannot be made.
    std::unique_ptr<test::LimitedUser> limited_user(int Connections) {
        try {
            return std::make_unique<test::LimitedUser>(cs_, Connections);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            return nullptr;
        }
    }

    ScopedConnectMemory fresh_{{}};
    std::string cs_;
    std::unique_ptr<test::TcpRelay> relay_;
    test::Allowance allow_;
};

// The statement fails at the login timeout (after the probe that found the silence, at most a
// second after it began), as a lost connection, in the words of a silent server; every other
// connection of the process to that server is cut with it, and connects to it fail at once
// until the login timeout has passed again.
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
    EXPECT_LT(seconds_since(start), kLogin + kProbed + allow_.seconds());

    start = Clock::now();
    EXPECT_FALSE(idle.is_alive());
    try {
        conn.reconnect();
        ADD_FAILURE() << "connected to a silent server";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server did not answer within 2 s");
    }
    EXPECT_LT(seconds_since(start), allow_.seconds() + 0.5);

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
    EXPECT_LT(seconds_since(start), kLogin + kProbed + allow_.seconds());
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

// A row lock waited for past the login timeout by a connection through a relay, whose side
// connection the path closed while each new connection gets its first answer only after half
// the login timeout: the new side connection, slow to answer, is an answer all the same.
TEST_F(DbAnswerWatchLate, ASideConnectionThatAnswersLateIsAnAnswer) {
    const int login = late_login();
    Connection holder(cs_), waiter(relay_->through(cs_), with_login(true, login));
    one_row(holder, waiter, "t_watch_late");
    // The session's flow and its side connection's, made with it.
    const std::vector<uint64_t> flows = relay_->open_flows();
    ASSERT_EQ(flows.size(), 2u);
    waiter.execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(login + 1));
    relay_->slow_start(std::chrono::milliseconds(1000 * login / 2));
    relay_->end(flows.back());
    Transaction hold(holder);
    holder.execute("UPDATE t_watch_late SET V = 1 WHERE ID = 1");
    try {
        waiter.execute("UPDATE t_watch_late SET V = 2 WHERE ID = 1");
        ADD_FAILURE() << "a locked row was written";
    } catch (const DbError &e) {
        EXPECT_EQ(e.native_code(), 1205) << e.what();
        EXPECT_FALSE(e.connection_lost()) << e.what();
    }
    EXPECT_GE(relay_->accepted(), 3u) << "no new side connection was made";
}

// A server that stops for most of the login timeout again and again answers each time it goes
// on: a statement that spans the pauses is waited for. The first pause begins half a second
// into the statement and holds the watch's first probe past the login timeout counted from the
// statement's start; a probe sent just before a pause waits all of it. A round in which this
// process was held up while the server was stopped, so that a pause lasted the login timeout,
// proves nothing either way and is run again.
TEST_F(DbAnswerWatchLate, AServerPausedInPulsesJustUnderTheLoginTimeoutIsWaitedFor) {
    test::MariaDbServer *server = nullptr;
    try {
        server = &test::MariaDbServer::own();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    Connection conn(server->connection_string(), with_login(true));
    conn.open();
    for (int round = 1;; ++round) {
        std::atomic<bool> done{false};
        Clock::duration longest{};
        std::thread pulses([&] {
            // Runs 0.5 s, then paused 1.6 s of every 2.0 s while the statement lasts.
            auto next = Clock::now() + 500ms;
            while (!done) {
                std::this_thread::sleep_until(next);
                const Clock::time_point stopped = Clock::now();
                server->pause(true);
                std::this_thread::sleep_until(next + 1600ms);
                server->pause(false);
                longest = std::max(longest, Clock::now() - stopped);
                next += 2000ms;
            }
        });
        std::string failure;
        const Clock::time_point start = Clock::now();
        try {
            EXPECT_EQ(conn.query("SELECT SLEEP(3) AS S").value("S").as_int64(), 0);
        } catch (const DbError &e) {
            failure =
                std::string(e.what()) + " after " + std::to_string(seconds_since(start)) + " s";
        }
        done = true;
        pulses.join();
        if (failure.empty() || longest < std::chrono::seconds(kLogin) || round == 5) {
            EXPECT_EQ(failure, "") << "the longest pause lasted "
                                   << std::chrono::duration<double>(longest).count() << " s";
            break;
        }
        forget_connect_failure(server->connection_string());
        conn.reconnect();
    }
    EXPECT_TRUE(conn.is_alive());
}

// A connection whose flow the path stops passing (a stale entry of a firewall or NAT) while
// new connections pass: its statement ends alone once the server, asked about the session,
// shows it idle past the login timeout, and another connection to the same server keeps
// working. Through a relay the server shows the relay's address for the session, so the watch
// ends nothing there: the server's side goes once the path passes the close on.
TEST_F(DbAnswerWatchLate, AConnectionWhoseFlowFrozeEndsAlone) {
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 60; // the driver's own bound, should the watch not end the wait
    Connection frozen(relay_->through(cs_), o), other(relay_->through(cs_), o), admin(cs_);
    frozen.open();
    const int64_t id = session_id(frozen);
    const std::vector<uint64_t> flows = relay_->open_flows();
    ASSERT_FALSE(flows.empty());
    other.open();
    admin.open();
    relay_->freeze(flows.front());
    const Clock::time_point start = Clock::now();
    try {
        frozen.query("SELECT 1 AS ONE");
        ADD_FAILURE() << "a frozen flow answered";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server's answer to this connection was lost");
        EXPECT_TRUE(e.connection_lost());
        EXPECT_FALSE(server_did_not_answer(e));
    }
    // Still for the login timeout from the first look, then asked about: within a second more.
    EXPECT_LT(seconds_since(start), kLogin + kProbed + allow_.seconds());
    EXPECT_EQ(other.query("SELECT 2 AS TWO").value("TWO").as_int64(), 2);
    relay_->thaw();
    EXPECT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            return admin
                       .query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = :ID",
                              {{"ID", Value(id)}})
                       .value(size_t{0})
                       .as_int64() == 0;
        },
        60s));
    frozen.reconnect();
    EXPECT_EQ(frozen.query("SELECT 3 AS THREE").value("THREE").as_int64(), 3);
}

// The thread that works on a statement before anything of it reaches the socket (a large
// statement's parameters converted on a loaded machine) for longer than the login timeout,
// while the server shows its session idle: the wait is in progress, never cut, and the
// statement ends with its answer.
namespace prologue {
std::atomic<std::thread::id> worker;
std::atomic<int64_t> until{0};
// Run by the worker before and after its work, when set.
std::function<void()> before, after;
void work() {
    if (std::this_thread::get_id() != worker.load())
        return;
    if (before)
        before();
    volatile uint64_t sum = 0;
    while (Clock::now().time_since_epoch().count() < until.load())
        for (int i = 0; i < 10000; ++i)
            sum = sum + static_cast<uint64_t>(i);
    if (after)
        after();
}
} // namespace prologue

TEST_F(DbAnswerWatchLate, AStatementItsThreadPreparesLongerThanTheLoginTimeoutIsNotCut) {
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 60; // the driver's own bound, should the watch end nothing
    Connection conn(cs_, o);
    conn.open();
    const auto work = std::chrono::duration<double>(kLogin + kProbed + allow_.seconds() + 1);
    prologue::worker = std::this_thread::get_id();
    prologue::until = (Clock::now() + std::chrono::duration_cast<Clock::duration>(work))
                          .time_since_epoch()
                          .count();
    detail::set_statement_prologue(&prologue::work);
    const Clock::time_point start = Clock::now();
    std::string outcome;
    try {
        outcome = std::to_string(conn.query("SELECT 1 AS ONE").value("ONE").as_int64());
    } catch (const DbError &e) {
        outcome = e.what();
    }
    detail::set_statement_prologue(nullptr);
    EXPECT_EQ(outcome, "1");
    EXPECT_GE(seconds_since(start), work.count());
}

// The thread's work in the wait moves nothing of the server's: a server that stops answering as
// the work begins is cut within the work, and its statement fails once the work is done; a
// session whose flow the path stops passing once the work is done is cut within the login
// timeout after it.
TEST_F(DbAnswerWatchLate, WorkInTheWaitHidesNeitherASilentServerNorAFrozenFlow) {
    test::MariaDbServer *own = nullptr;
    try {
        own = &test::MariaDbServer::own();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    struct Case {
        const char *Name;
        bool Frozen; // else the server stops
        const char *Failure;
        double After; // the longest the statement lasts past the work
    };
    const Case cases[] = {
        {"silent server", false, "the database server did not answer within 2 s", kProbed},
        {"frozen flow", true, "the database server's answer to this connection was lost",
         kLogin + kProbed},
    };
    for (const Case &c : cases) {
        ConnectOptions o = with_login(true);
        o.answer_timeout_s = 60; // the driver's own bound, should the watch end nothing
        Connection conn(c.Frozen ? relay_->through(cs_) : own->connection_string(), o);
        conn.open();
        const std::vector<uint64_t> flows = relay_->open_flows();
        const auto work = std::chrono::duration<double>(kLogin + kProbed + allow_.seconds() + 1);
        Clock::time_point blocked{};
        prologue::before = [&] {
            if (!c.Frozen)
                own->pause(true);
        };
        prologue::after = [&] {
            if (c.Frozen)
                relay_->freeze(flows.front());
            blocked = Clock::now();
        };
        prologue::worker = std::this_thread::get_id();
        prologue::until = (Clock::now() + std::chrono::duration_cast<Clock::duration>(work))
                              .time_since_epoch()
                              .count();
        detail::set_statement_prologue(&prologue::work);
        std::string outcome = "the statement ended";
        try {
            conn.query("SELECT 1 AS ONE");
        } catch (const DbError &e) {
            outcome = e.what();
        }
        detail::set_statement_prologue(nullptr);
        prologue::before = prologue::after = nullptr;
        own->pause(false);
        relay_->thaw();
        EXPECT_EQ(outcome, c.Failure) << c.Name;
        EXPECT_NE(blocked, Clock::time_point{}) << c.Name << ": the work did not run";
        EXPECT_LT(seconds_since(blocked), c.After + allow_.seconds()) << c.Name;
    }
}

// Sessions of one process (runners of threads of their own) that connect through a relay at
// the same moment, each connect held half a second so that each finds the others' sockets
// new: one's answers are then lost on the way while the others run a statement past the
// login timeout. That one alone is cut, and the others' statements end with their answers.
TEST_F(DbAnswerWatchLate, SessionsThatConnectedAtOnceAreCutEachAlone) {
    constexpr int kSessions = 4;
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 60; // the driver's own bound, should the watch not end the wait
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < kSessions; ++i)
        conns.push_back(std::make_unique<Connection>(relay_->through(cs_), o));
    relay_->slow_start(500ms);
    {
        std::mutex lock;
        std::condition_variable go;
        bool started = false;
        std::vector<std::thread> connects;
        for (int i = 0; i < kSessions; ++i)
            connects.emplace_back([&, i] {
                {
                    std::unique_lock<std::mutex> l(lock);
                    go.wait(l, [&] { return started; });
                }
                conns[i]->open();
            });
        {
            std::lock_guard<std::mutex> l(lock);
            started = true;
        }
        go.notify_all();
        for (std::thread &t : connects)
            t.join();
    }
    relay_->slow_start(0ms);
    relay_->freeze_answers_after("AS LOST_ON_THE_WAY");
    std::vector<std::string> outcomes(kSessions);
    double lostAfter = 0;
    std::vector<std::thread> statements;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSessions; ++i)
        statements.emplace_back([&, i] {
            try {
                conns[i]->query(i == 0 ? "SELECT 1 AS LOST_ON_THE_WAY"
                                       : "SELECT SLEEP(" + std::to_string(kLogin + 2) + ") AS S");
                outcomes[i] = "answered";
            } catch (const DbError &e) {
                outcomes[i] = e.what();
            }
            if (i == 0)
                lostAfter = seconds_since(start);
        });
    for (std::thread &t : statements)
        t.join();
    relay_->thaw();
    EXPECT_EQ(outcomes[0], "the database server's answer to this connection was lost");
    EXPECT_LT(lostAfter, kLogin + kProbed + allow_.seconds());
    for (int i = 1; i < kSessions; ++i)
        EXPECT_EQ(outcomes[i], "answered") << "session " << i;
}

// A session frozen on its way while its server restarts, and another client of the same user
// whose session then gets the frozen one's id: the frozen session ends alone ("lost"), and the
// other client's session is never ended for it (no KILL reaches the server).
TEST_F(DbAnswerWatchLate, ASessionFrozenAcrossARestartLeavesTheSessionThatTookItsIdAlone) {
    test::MariaDbServer *server = nullptr;
    std::unique_ptr<test::TcpRelay> relay;
    try {
        server = &test::MariaDbServer::own();
        relay = std::make_unique<test::TcpRelay>(server->port());
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    const std::string direct = server->connection_string();
    // The ids of the server before the restart go past those its start takes afterwards.
    for (int64_t id = 0; id < 40;) {
        Connection filler(direct);
        filler.open();
        id = session_id(filler);
    }
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 60;
    Connection frozen(relay->through(direct), o);
    frozen.open();
    const int64_t id = session_id(frozen);
    relay->freeze(relay->open_flows().front());
    // Another client of the user takes the id after the restart (ids start again). A connect of
    // this process (the watch's side connection, made anew through the relay) may take it
    // first; the server is then restarted again, which leaves the frozen session as it was.
    std::unique_ptr<Connection> other;
    for (int restarts = 0; !other && restarts < 3; ++restarts) {
        server->restart();
        forget_connect_failure(direct);
        for (int64_t got = 0; !other && got < id;) {
            auto c = std::make_unique<Connection>(direct);
            c->open();
            got = session_id(*c);
            if (got == id)
                other = std::move(c);
        }
    }
    ASSERT_TRUE(other) << "no session got the id " << id << " again";
    Connection admin(direct);
    admin.open();
    const auto kills = [&] {
        return admin.query("SHOW GLOBAL STATUS LIKE 'Com_kill'").value("Value").as_int64();
    };
    const int64_t killsBefore = kills();
    try {
        frozen.query("SELECT 1 AS ONE");
        ADD_FAILURE() << "a frozen flow answered";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server's answer to this connection was lost");
    }
    // A later long wait on the same server has the watch ask about it again, after whatever
    // the cut left it to do.
    frozen.reconnect();
    EXPECT_EQ(frozen.query("SELECT SLEEP(3) AS S").value("S").as_int64(), 0);
    EXPECT_EQ(kills(), killsBefore);
    EXPECT_EQ(other->query("SELECT 2 AS TWO").value("TWO").as_int64(), 2);
    EXPECT_EQ(session_id(*other), id);
    relay->thaw();
}

// A balancer in front of two servers sends the watch's side connection to the other one, which
// does not know the session: that says nothing of the session, so a statement that runs past
// the login timeout ends with its answer. The side connection made with the session reaches
// the first server; its flow frozen, the watch makes a new one, which the balancer sends on.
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
    const int login = late_login();
    Connection conn(balancer->through(first->connection_string()), with_login(true, login));
    conn.open();
    const std::vector<uint64_t> flows = balancer->open_flows();
    ASSERT_EQ(flows.size(), 2u);
    balancer->retarget(second->port());
    balancer->freeze(flows.back());
    const Clock::time_point start = Clock::now();
    try {
        EXPECT_EQ(conn.query("SELECT SLEEP(" + std::to_string(login + 2) + ") AS S")
                      .value("S")
                      .as_int64(),
                  0);
    } catch (const DbError &e) {
        ADD_FAILURE() << e.what() << " after " << seconds_since(start) << " s";
    }
    EXPECT_GE(balancer->accepted(), 3u) << "no side connection went to the other server";
    EXPECT_TRUE(conn.is_alive());
    balancer->thaw();
}

// The watch's side connection whose own flow the path stops passing, while the session it
// watches waits for a row lock: the side connection is given up for a new one, which answers,
// so the server is not taken for silent and the wait keeps the server's own limit.
TEST_F(DbAnswerWatchLate, ASideConnectionWhoseFlowFrozeIsReplaced) {
    const int login = late_login();
    Connection holder(cs_), waiter(relay_->through(cs_), with_login(true, login));
    one_row(holder, waiter, "t_watch_side");
    const int lockWait = 2 * login + 1;
    waiter.execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(lockWait));
    Transaction hold(holder);
    holder.execute("UPDATE t_watch_side SET V = 1 WHERE ID = 1");
    // The answer to the side connection's question about the waiting session is lost (new
    // connections pass).
    relay_->freeze_answers_after("PROCESSLIST");
    try {
        waiter.execute("UPDATE t_watch_side SET V = 2 WHERE ID = 1");
        ADD_FAILURE() << "a locked row was written";
    } catch (const DbError &e) {
        EXPECT_EQ(e.native_code(), 1205) << e.what();
        EXPECT_FALSE(e.connection_lost()) << e.what();
    }
    relay_->thaw();
    hold.commit();
    EXPECT_TRUE(waiter.is_alive());
}

// A statement of megabytes sent through a slow link, and a result of megabytes read through
// it, each lasting a few times the login timeout: while the server shows the session idle
// (it reads the statement's packets, or has written the whole result), its socket moves, and
// nothing is cut.
TEST_F(DbAnswerWatchLate, AStatementOrResultMovingThroughASlowLinkIsNeverCut) {
    constexpr int kLoginS = 1;
    constexpr size_t kBytes = 4 << 20;
    Connection admin(cs_), conn(relay_->through(cs_), with_login(true, kLoginS));
    admin.open();
    conn.open();
    admin.execute("CREATE TABLE IF NOT EXISTS t_watch_slow (ID INTEGER PRIMARY KEY, B LONGBLOB) "
                  "ENGINE=InnoDB");
    admin.execute("DELETE FROM t_watch_slow");
    std::string bytes(kBytes, '\0');
    std::mt19937 random(7);
    for (char &c : bytes)
        c = static_cast<char>(random());
    relay_->rate(1 << 20); // a megabyte a second
    struct Transfer {
        const char *Name;
        std::function<void()> Run;
    };
    const Transfer transfers[] = {
        {"sent",
         [&] {
             conn.execute("INSERT INTO t_watch_slow (ID, B) VALUES (1, :B)",
                          {{"B", Value::binary(bytes)}});
         }},
        {"read",
         [&] {
             EXPECT_EQ(conn.query("SELECT B FROM t_watch_slow WHERE ID = 1").value("B").bytes(),
                       bytes);
         }},
    };
    for (const Transfer &t : transfers) {
        const Clock::time_point start = Clock::now();
        try {
            t.Run();
        } catch (const DbError &e) {
            ADD_FAILURE() << t.Name << ": " << e.what() << " after " << seconds_since(start)
                          << " s";
        }
        EXPECT_GT(seconds_since(start), 2 * kLoginS) << t.Name << ": the link was not slow";
    }
    relay_->rate(0);
    EXPECT_EQ(
        admin.query("SELECT LENGTH(B) AS N FROM t_watch_slow WHERE ID = 1").value("N").as_int64(),
        static_cast<int64_t>(kBytes));
}

// The user's connection limit full with the first watched session: the watch's side connection
// is refused, which is said once, and waits on the server are waited for (a refusal is an
// answer), also as the watch tries again at each long wait.
TEST_F(DbAnswerWatchLate, ASideConnectionTheServerRefusesIsSaidOnce) {
    const std::unique_ptr<test::LimitedUser> user = limited_user(1);
    ASSERT_TRUE(user);
    const test::WatchNotices said;
    Connection conn(user->connection_string(), with_login(true));
    conn.open();
    const auto lines = [&] { return said.lines(); };
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("the database server 127.0.0.1:" +
                              std::to_string(test::MariaDbServer::shared().port()) +
                              " refused the answer watch's connection ("),
              std::string::npos)
        << lines()[0];
    EXPECT_EQ(
        conn.query("SELECT SLEEP(" + std::to_string(kLogin + 2) + ") AS S").value("S").as_int64(),
        0);
    EXPECT_EQ(lines().size(), 1u);
}

// The user's connection limit is the process's own count of connections: the watch's side
// connection, made with the first session, gives way to the second session's connect, which the
// limit refused (said once, and nothing more as the watch, unable to ask, waits on). Waits on the
// server are waited for as before (a refusal of the watch is an answer).
TEST_F(DbAnswerWatchLate, TheSideConnectionGivesWayToTheProcesssOwnConnections) {
    const std::unique_ptr<test::LimitedUser> user = limited_user(2);
    ASSERT_TRUE(user);
    const test::WatchNotices said;
    Connection first(user->connection_string(), with_login(true)),
        second(user->connection_string(), with_login(true));
    first.open();
    EXPECT_TRUE(said.lines().empty());
    try {
        second.open();
    } catch (const DbError &e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_NE(said.lines()[0].find("refused a connection of this process ("), std::string::npos)
        << said.lines()[0];
    EXPECT_NE(said.lines()[0].find("the answer watch gives its own connection there up"),
              std::string::npos)
        << said.lines()[0];
    for (Connection *c : {&first, &second})
        EXPECT_EQ(
            c->query("SELECT SLEEP(" + std::to_string(kLogin + 1) + ") AS S").value("S").as_int64(),
            0);
    first.close();
    second.close();
    first.open();
    EXPECT_EQ(said.lines().size(), 1u);
}

// A connection of the process to another database of the same server, as the same user, is
// refused by the user's limit that the watch's side connection fills: the side connection gives
// way to it as to a connection of its own string.
TEST_F(DbAnswerWatchLate, TheSideConnectionGivesWayToAConnectionToAnotherDatabaseOfItsServer) {
    const std::unique_ptr<test::LimitedUser> user = limited_user(2);
    ASSERT_TRUE(user);
    std::string elsewhere = user->connection_string();
    const size_t at = elsewhere.find("Database=");
    ASSERT_NE(at, std::string::npos);
    elsewhere.replace(at + 9, elsewhere.find(';', at) - at - 9, "information_schema");
    const test::WatchNotices said;
    Connection first(user->connection_string(), with_login(true)), second(elsewhere);
    first.open();
    try {
        second.open();
    } catch (const DbError &e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_NE(said.lines()[0].find("the answer watch gives its own connection there up"),
              std::string::npos)
        << said.lines()[0];
    EXPECT_EQ(second.query("SELECT DATABASE() AS D").value("D").as_text(), "information_schema");
}

// Once the side connection gave way, the watch still finds and ends a session whose answers
// are lost whenever the server has room for it to ask (the process's other connection closed
// again): the row lock of that session's transaction is free within the login timeout and a
// probe.
TEST_F(DbAnswerWatchLate, AfterGivingWayTheWatchEndsALostSessionWhileTheServerHasRoom) {
    const std::unique_ptr<test::LimitedUser> user = limited_user(2);
    ASSERT_TRUE(user);
    const test::WatchNotices said;
    ConnectOptions o = with_login(true, late_login());
    o.answer_timeout_s = 120; // the driver's own bound, should the watch not end the wait
    Connection holder(relay_->through(user->connection_string()), o),
        second(relay_->through(user->connection_string()), with_login(true)), waiter(cs_);
    holder.open();
    second.open();
    ASSERT_EQ(said.lines().size(), 1u);
    second.close();
    waiter.open();
    waiter.execute("CREATE TABLE IF NOT EXISTS t_watch_yielded (ID INTEGER PRIMARY KEY, V "
                   "INTEGER) ENGINE=InnoDB");
    waiter.execute("DELETE FROM t_watch_yielded");
    waiter.execute("INSERT INTO t_watch_yielded (ID, V) VALUES (1, 0)");
    waiter.execute("SET SESSION innodb_lock_wait_timeout = 60");
    // The server has ended the closed session: one of the user's two places is free.
    ASSERT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            return waiter
                       .query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                              ":U",
                              {{"U", Value(user->name())}})
                       .value(size_t{0})
                       .as_int64() == 1;
        },
        60s));
    const LostHolder r = update_behind_a_lost_holder(
        holder, waiter, "t_watch_yielded", [&] { relay_->freeze(relay_->open_flows().front()); },
        [&] { relay_->thaw(); });
    EXPECT_LT(r.Took, late_login() + kProbed + allow_.seconds());
    EXPECT_EQ(r.Outcome, "the database server's answer to this connection was lost");
}

// A server that closes sessions idle for a few seconds (wait_timeout), and a user whose
// connection limit another client fills as soon as there is room: the watch's side connection,
// made with the first session, is kept past the server's idle limit, so that a session whose
// answers are then lost on the way is still found and cut alone.
TEST(DbAnswerWatchIdleLimit, TheSideConnectionOutlivesTheServersIdleLimit) {
    test::MariaDbServer *server = nullptr;
    std::unique_ptr<test::TcpRelay> relay;
    std::unique_ptr<test::LimitedUser> user;
    test::Allowance allow;
    const std::string direct = [&] {
        try {
            server = &test::MariaDbServer::own();
            relay = std::make_unique<test::TcpRelay>(server->port());
            user = std::make_unique<test::LimitedUser>(server->connection_string(), 2);
            allow.measure(server->connection_string());
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        return server ? server->connection_string() : std::string();
    }();
    ASSERT_FALSE(HasFailure());
    constexpr int kIdleLimit = 3;
    Connection admin(direct);
    admin.open();
    struct Restore {
        Connection &Admin;
        ~Restore() {
            Admin.execute("SET GLOBAL wait_timeout = 28800");
            Admin.execute("SET GLOBAL interactive_timeout = 28800");
        }
    } restore{admin};
    admin.execute("SET GLOBAL wait_timeout = " + std::to_string(kIdleLimit));
    admin.execute("SET GLOBAL interactive_timeout = " + std::to_string(kIdleLimit));
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 60; // the driver's own bound, should the watch not end the wait
    Connection conn(relay->through(user->connection_string()), o);
    conn.open();
    conn.execute("SET SESSION wait_timeout = 28800");
    // A session made after the side connection, idle since: once the server closed it, it
    // would have closed an idle side connection too.
    Connection canary(direct);
    canary.open();
    const int64_t canaryId = session_id(canary);
    ASSERT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            return admin
                       .query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = :ID",
                              {{"ID", Value(canaryId)}})
                       .value(size_t{0})
                       .as_int64() == 0;
        },
        60s));
    // Another client of the user takes what room there is.
    Connection other(user->connection_string());
    try {
        other.open();
        other.execute("SET SESSION wait_timeout = 28800");
    } catch (const DbError &) {
        // The user's limit is full: the side connection holds its place.
    }
    relay->freeze(relay->open_flows().front());
    const Clock::time_point start = Clock::now();
    try {
        conn.query("SELECT 1 AS ONE");
        ADD_FAILURE() << "a frozen flow answered";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "the database server's answer to this connection was lost");
    }
    EXPECT_LT(seconds_since(start), kLogin + kProbed + allow.seconds());
    relay->thaw();
}

// Another thread breaks off a statement waiting on the server at once: it fails as a lost
// connection, saying so, and the connection opens again.
TEST_F(DbAnswerWatchLate, AWaitIsBrokenOffByAnotherThread) {
    // A login timeout far past the statement: only the break can end it early.
    ConnectOptions o = with_login(true, 120);
    Connection conn(cs_, o), admin(cs_);
    conn.open();
    admin.open();
    const int64_t id = session_id(conn);
    const std::shared_ptr<WaitBreaker> breaker = conn.wait_breaker();
    std::string outcome;
    std::thread waiting([&] {
        try {
            conn.query("SELECT SLEEP(60) AS S");
            outcome = "the statement ended";
        } catch (const DbError &e) {
            outcome = e.what();
            EXPECT_TRUE(e.connection_lost());
        }
    });
    const bool running = nv::platform::test::WaitUntil(
        [&] {
            return admin
                       .query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = "
                              ":ID AND INFO LIKE 'SELECT SLEEP(60)%'",
                              {{"ID", Value(id)}})
                       .value(size_t{0})
                       .as_int64() == 1;
        },
        60s);
    breaker->break_off();
    waiting.join();
    EXPECT_TRUE(running);
    EXPECT_EQ(outcome, "the wait for the database server was broken off by this program");
    conn.reconnect();
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

// The ODBC string of a connection string (the back end's own, without the provider).
std::string odbc_string(const std::string &ConnectionString) {
    const std::string provider = "Provider=MSDASQL;";
    return ConnectionString.rfind(provider, 0) == 0 ? ConnectionString.substr(provider.size())
                                                    : ConnectionString;
}

// How the server names a session, and which rows of its process list prove to be the session:
// the row the session read of itself at its connect, whatever client the server shows (its
// socket's own address on a direct connection, the relay's through a relay); a kill goes only to
// the row of the same incarnation, id, account and client; an unknown id, and a session that
// read no row of its own, are never killed.
TEST(DbSessionProof, OnlyARowThatIsProvablyTheSessionIsEnded) {
    std::string cs;
    std::unique_ptr<test::TcpRelay> relay;
    try {
        cs = odbc_string(test::MariaDbServer::shared().connection_string());
        relay = std::make_unique<test::TcpRelay>(test::MariaDbServer::shared().port());
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    using namespace nv::db::detail;
    const auto open = [](const std::string &Spec, std::vector<OwnSocket> *Sockets) {
        const SocketSnapshot before = socket_snapshot();
        std::unique_ptr<Session> s = open_odbc(Spec, ConnectOptions{}, Clock::now() + 60s);
        if (Sockets)
            *Sockets = new_sockets(before, PeerFilter::of(Spec));
        return s;
    };
    const auto shows_own_address = [](const ServerSession &S,
                                      const std::vector<OwnSocket> &Sockets) {
        for (const OwnSocket &o : Sockets)
            if (o.Local == S.Client)
                return true;
        return false;
    };
    std::vector<OwnSocket> sockets;
    const std::unique_ptr<Session> asker = open(cs, nullptr);
    const std::unique_ptr<Session> victim = open(cs, &sockets);
    const ServerSession s = victim->server_session();
    ASSERT_TRUE(s.provable());
    EXPECT_TRUE(shows_own_address(s, sockets)) << s.Client;
    struct Variant {
        const char *Name;
        std::function<void(ServerSession &)> Change;
    };
    const Variant others[] = {
        {"no row of its own read", [](ServerSession &v) { v.Started = 0; }},
        {"another incarnation", [](ServerSession &v) { v.Started -= 60; }},
        {"another account", [](ServerSession &v) { v.User += "x"; }},
        {"another client", [](ServerSession &v) { v.Client += "0"; }},
        {"an id the server does not know", [](ServerSession &v) { v.Id += 1000000; }},
    };
    for (const Variant &o : others) {
        ServerSession v = s;
        o.Change(v);
        EXPECT_TRUE(asker->end_session(v)) << o.Name;
        EXPECT_TRUE(victim->alive()) << o.Name;
    }
    ServerSession elsewhere = s;
    elsewhere.Server += "x";
    EXPECT_FALSE(asker->end_session(elsewhere)) << "another server behind a balancer";
    EXPECT_TRUE(victim->alive());
    EXPECT_TRUE(asker->end_session(s));
    EXPECT_TRUE(nv::platform::test::WaitUntil([&] { return !victim->alive(); }, 60s));
    // Through a relay the server shows the relay's address, which the session read at its
    // connect all the same.
    const std::unique_ptr<Session> relayed = open(relay->through(cs), &sockets);
    const ServerSession proxied = relayed->server_session();
    ASSERT_TRUE(proxied.provable());
    EXPECT_FALSE(shows_own_address(proxied, sockets)) << proxied.Client;
    EXPECT_TRUE(asker->end_session(proxied));
    EXPECT_TRUE(nv::platform::test::WaitUntil([&] { return !relayed->alive(); }, 60s));
}

// A server that resolves its clients' addresses shows a session of 127.0.0.1 as
// "localhost:<port>". A direct connection whose flow froze while its transaction holds a row
// lock is cut, and its session, proved by the row it read of itself at its connect, is ended
// on the server: the lock is free within the login timeout and a probe.
TEST(DbSessionProof, ASessionOnAServerThatResolvesNamesIsEndedOnceItsAnswerIsLost) {
    test::MariaDbServer *server = nullptr;
    test::Allowance allow;
    try {
        server = &test::MariaDbServer::resolving();
        allow.measure(server->connection_string());
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    ScopedConnectMemory fresh({});
    ConnectOptions o = with_login(true);
    o.answer_timeout_s = 120; // the driver's own bound, should the watch not end the wait
    Connection holder(server->connection_string(), o), waiter(server->connection_string());
    one_row(holder, waiter, "t_watch_named");
    const std::string host =
        holder.query("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()")
            .value(size_t{0})
            .as_text();
    ASSERT_EQ(host.rfind("localhost:", 0), 0u) << host;
    waiter.execute("SET SESSION innodb_lock_wait_timeout = 60");
    std::unique_ptr<test::FrozenFlow> frozen;
    const LostHolder r = update_behind_a_lost_holder(
        holder, waiter, "t_watch_named",
        [&] { frozen = std::make_unique<test::FrozenFlow>(std::stoi(host.substr(10))); },
        [&] { frozen.reset(); });
    EXPECT_LT(r.Took, kLogin + kProbed + allow.seconds());
    EXPECT_EQ(r.Outcome, "the database server's answer to this connection was lost");
}

} // namespace
