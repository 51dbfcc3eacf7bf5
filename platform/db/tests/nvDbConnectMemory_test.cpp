// What the process remembers of its connects: a target that failed at once is tried again by the
// next open (a short cut costs no more than the cut); a target that did not answer is remembered
// with its reason until the login timeout has passed since it failed, and connects of it under
// way share one clock, so that a run ends at the login timeout after it first reached for it.
#include "platform/db/nvDbConnectMemory.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"

#include "nvDbTestBackends.h"
#include "nvDbTestRelay.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace nv::db;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The error of opening ConnectionString, and how long the open took.
struct Failure {
    std::string what;
    bool lost = false;
    Clock::duration took{};
};

Failure failed_open(const std::string &ConnectionString, int LoginTimeout) {
    ConnectOptions options;
    options.login_timeout_s = LoginTimeout;
    Connection conn(ConnectionString, options);
    Failure f;
    const auto start = Clock::now();
    try {
        conn.open();
        ADD_FAILURE() << "opened " << ConnectionString;
    } catch (const DbError &e) {
        f.what = e.what();
        f.lost = e.connection_lost();
    }
    f.took = Clock::now() - start;
    return f;
}

// Each test starts from an empty memory of connects and leaves the process's as it found it.
// Its bounds on the time its own connects take allow for the time this process was held up
// (stopped, or starved on a loaded machine).
class DbConnectMemory : public ::testing::Test {
protected:
    milliseconds held_up() const { return meter_.held_up(); }

    ScopedConnectMemory fresh_{ConnectMemory{}};
    nv::platform::test::HeldUpMeter meter_;
};

// A server that takes the connection and never answers is waited for once: later opens of the
// same database fail at once with the same reason, through a data-link file too.
TEST_F(DbConnectMemory, ATargetThatDidNotAnswerIsRememberedWithItsReason) {
    test::SilentServer silent;
    nv::platform::test::TempDir dir;
    const std::string cs = test::mariadb_odbc_string(silent.port());
    EXPECT_EQ(pending_connect_failure(cs), "");
    const Failure first = failed_open(cs, 1);
    EXPECT_NE(first.what.find("did not answer within 1 s"), std::string::npos) << first.what;
    EXPECT_GE(first.took, milliseconds(900));
    EXPECT_EQ(pending_connect_failure(cs), first.what);
    // Another connection of the process, with another login timeout: the same error, and no
    // second wait.
    const Failure again = failed_open(cs, 5);
    EXPECT_EQ(again.what, first.what);
    EXPECT_EQ(again.lost, first.lost);
    EXPECT_LT(again.took, milliseconds(500) + held_up());
    const std::string link = dir.file("silent.udl");
    DataLink::write(link, cs);
    EXPECT_EQ(failed_open("File Name=" + link, 5).what, first.what);
    exchange_connect_memory({});
    EXPECT_EQ(pending_connect_failure(cs), "");
}

// A target that failed at once answered: its failure is said for the login timeout, but the
// next open tries again for real, and connects once the target is back. A caller that loops is
// held to one try in 50 ms.
TEST_F(DbConnectMemory, ATargetThatFailedAtOnceIsTriedAgainByTheNextOpen) {
    nv::platform::test::TempDir dir;
    {
        SCOPED_TRACE("closed during the handshake");
        test::RefusingPort refusing;
        test::TcpRelay closing(refusing.port()); // takes each connection and closes it
        const std::string cs = closing.through(test::mariadb_odbc_string(refusing.port()));
        const auto start = Clock::now();
        // A login timeout of 60 s: a try that waited for it stands far above the bound, a
        // real refused try far below it on a loaded machine.
        for (int i = 1; i <= 4; ++i) {
            const Failure f = failed_open(cs, 60);
            EXPECT_TRUE(f.lost) << f.what;
            EXPECT_LT(f.took, milliseconds(5000) + held_up()) << f.what;
            EXPECT_EQ(closing.taken(), static_cast<uint64_t>(i)) << "not tried for real";
            EXPECT_EQ(pending_connect_failure(cs), f.what); // said, yet tried again
        }
        EXPECT_GE(Clock::now() - start, milliseconds(150)); // three pauses
    }
    {
        SCOPED_TRACE("missing SQLite folder");
        const std::string cs = "Provider=SQLite;Data Source=" + dir.file("later") + "/system.db";
        EXPECT_NE(failed_open(cs, 10).what.find("unable to open database file"), std::string::npos);
        std::filesystem::create_directory(dir.file("later"));
        Connection conn(cs);
        EXPECT_NO_THROW(conn.open());
        EXPECT_EQ(pending_connect_failure(cs), ""); // the success forgets the failure
    }
    {
        SCOPED_TRACE("damaged SQLite file");
        const std::string file = dir.file("notadb.db");
        std::ofstream(file) << std::string(4096, 'x');
        const std::string cs = "Provider=SQLite;Data Source=" + file;
        EXPECT_NE(failed_open(cs, 10).what.find("file is not a database"), std::string::npos);
        std::filesystem::remove(file);
        Connection conn(cs);
        EXPECT_NO_THROW(conn.open());
    }
}

// A cut of the network of 1.5 s, every connect refused meanwhile: the connect right after the
// cut ends connects (the login timeout is the default 10 s).
TEST_F(DbConnectMemory, AConnectRightAfterACutConnects) {
    const std::string cs = test::server_string(test::MariaDbServer::shared);
    ASSERT_FALSE(cs.empty());
    const int port = test::MariaDbServer::shared().port();
    test::TcpRelay relay(port);
    Connection conn(relay.through(cs));
    conn.open();
    const milliseconds login = test::login_time(relay.through(cs));
    const auto back = Clock::now() + milliseconds(1500); // the relay listens no sooner
    relay.cut(milliseconds(1500));
    const auto reconnected = [&] {
        try {
            conn.reconnect();
            return true;
        } catch (const DbError &) {
            return false;
        }
    };
    int refused = 0;
    while (relay.cutting() && !reconnected())
        ++refused;
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(conn.is_open() ||
                nv::platform::test::WaitUntil(reconnected, std::chrono::seconds(15)));
    const auto took = Clock::now() - back;
    // The connect right after the cut (a remembered failure would hold it for the login
    // timeout, 10 s): a pause between tries and a few logins as this machine does them now.
    EXPECT_LT(took, milliseconds(200) + 20 * login + held_up());
    RecordProperty("connect_after_cut_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(took).count()));
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

// A server that does not answer at all, reached by several connections: the first that is
// still waiting sets the clock, a later one gives up when it runs out, and those after fail at
// once with the same reason. Once the login timeout has passed since the failure, an open tries
// again and connects to a server that answers again.
TEST_F(DbConnectMemory, ASilentTargetEndsEveryConnectAtTheLoginTimeoutAfterTheFirstReach) {
    const std::string direct = test::server_string(test::MariaDbServer::shared);
    ASSERT_FALSE(direct.empty());
    test::TcpRelay relay(test::MariaDbServer::shared().port());
    const std::string cs = relay.through(direct);
    relay.mute(true);
    // 4 s, so that the end on the shared clock (4 s) and on a clock of each connect's own
    // (7 s) stand 1.5 s either side of the bound on a loaded machine.
    constexpr int kLogin = 4;
    const auto first = Clock::now();
    Failure waited;
    std::thread reach([&] { waited = failed_open(cs, kLogin); });
    // The first connect is under way and three quarters of its time are gone.
    EXPECT_TRUE(nv::platform::test::WaitUntil(
        [&] { return relay.accepted() >= 1 && Clock::now() - first >= milliseconds(kLogin * 750); },
        std::chrono::seconds(kLogin + 8)));
    std::vector<Failure> later;
    for (int i = 0; i < 3; ++i)
        later.push_back(failed_open(cs, kLogin));
    reach.join();
    const auto ended = Clock::now() - first;
    EXPECT_LT(ended, milliseconds(kLogin * 1375) + held_up()); // 7 s with a clock of its own
    RecordProperty("silent_reach_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(ended).count()));
    EXPECT_NE(waited.what.find("did not answer within " + std::to_string(kLogin) + " s"),
              std::string::npos)
        << waited.what;
    for (const Failure &f : later)
        EXPECT_EQ(f.what, waited.what);

    relay.mute(false);
    Connection conn(cs);
    std::string seen;
    EXPECT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            try {
                conn.open();
                return true;
            } catch (const DbError &e) {
                seen = e.what();
                return false;
            }
        },
        std::chrono::seconds(kLogin + 5)));
    // Until then the remembered reason was said, and no connect was tried.
    EXPECT_EQ(seen, waited.what);
    EXPECT_EQ(pending_connect_failure(cs), "");
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

// Strings that differ in key case, key order, blanks or a trailing ";" name one target and
// share what is remembered of it; another server, database or file is another target.
TEST_F(DbConnectMemory, OneTargetWhateverTheSpellingOfItsString) {
    test::SilentServer silent;
    const std::string port = std::to_string(silent.port());
    const std::string cs =
        "Provider=MSDASQL;Driver={X};Server=127.0.0.1;Port=" + port + ";Database=db;Uid=u;Pwd=p";
    for (const std::string &same :
         {cs + ";",
          "provider=MSDASQL; DRIVER={X} ;Server=127.0.0.1;port=" + port +
              ";Database=db;UID=u;Pwd=p;;",
          "Pwd=p;Uid=u;Database=db;Port=" + port + ";Server=127.0.0.1;Driver={X}"})
        EXPECT_EQ(connection_target(same), connection_target(cs)) << same;
    for (const std::string &other :
         {"Driver={X};Server=127.0.0.1;Port=" + port + ";Database=other;Uid=u;Pwd=p",
          "Driver={X};Server=127.0.0.2;Port=" + port + ";Database=db;Uid=u;Pwd=p"})
        EXPECT_NE(connection_target(other), connection_target(cs)) << other;
    EXPECT_EQ(connection_target("Provider=SQLite;Data Source=/tmp/a/../b/system.db;"),
              connection_target("provider=SQLITE;data source=/tmp/b/system.db"));
    EXPECT_THROW(connection_target("Provider=Nothing"), DbConfigError);

    const std::string real = test::mariadb_odbc_string(silent.port());
    const Failure first = failed_open(real, 1);
    EXPECT_EQ(pending_connect_failure(real + ";"), first.what);
}

// A statement on a connection whose last open failed says why, not only that it is closed.
TEST_F(DbConnectMemory, AClosedConnectionSaysWhyItsLastOpenFailed) {
    test::RefusingPort refusing;
    Connection conn(test::mariadb_odbc_string(refusing.port()));
    EXPECT_THROW(conn.open(), DbError);
    try {
        conn.execute("SELECT 1");
        ADD_FAILURE() << "a statement ran on a closed connection";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.connection_lost());
        EXPECT_NE(std::string(e.what()).find("the database connection is closed (the last connect "
                                             "failed: "),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
}

// A scope of its own puts the process's memory aside and gives it back when it ends.
TEST_F(DbConnectMemory, AScopeStartsEmptyAndGivesTheMemoryBeforeItBack) {
    test::SilentServer silent;
    const std::string cs = test::mariadb_odbc_string(silent.port());
    // Remembered for 2 s, longer than the scope's own silent open takes.
    const std::string reason = failed_open(cs, 2).what;
    ASSERT_EQ(pending_connect_failure(cs), reason);
    {
        ScopedConnectMemory inner{ConnectMemory{}};
        EXPECT_EQ(pending_connect_failure(cs), "");
        const Failure inScope = failed_open(cs, 1); // tried for real, remembered in the scope
        EXPECT_NE(inScope.what.find("did not answer within 1 s"), std::string::npos);
        EXPECT_EQ(pending_connect_failure(cs), inScope.what);
    }
    EXPECT_EQ(pending_connect_failure(cs), reason);
}

// A connect that failed slowly (a server starting, a loaded machine) after another connect of
// the same target began and succeeded says nothing of the target now: it is not remembered,
// and the next open tries for real. A failure of a connect that began after the success is.
TEST_F(DbConnectMemory, AFailureOfAConnectOlderThanASuccessIsNotRemembered) {
    using namespace nv::db::detail;
    const std::string key = "odbc\nSERVER=starting";
    const DbError silent("cannot connect to the database: the server did not answer within 2 s "
                         "(login timeout)",
                         "HYT00", 0, true);
    const auto login = std::chrono::seconds(2);
    const ConnectClock::time_point slow = ConnectClock::now();
    ASSERT_FALSE(connect_begins(key, login, true).Failure);
    const ConnectClock::time_point quick = ConnectClock::now();
    ASSERT_FALSE(connect_begins(key, login, true).Failure);
    connect_ended(key, ConnectEnd::Connected, nullptr, login, quick);
    EXPECT_FALSE(connect_ended(key, ConnectEnd::Silent, &silent, login, slow));
    EXPECT_FALSE(remembered_connect_failure(key));
    const ConnectClock::time_point later = ConnectClock::now();
    connect_ended(key, ConnectEnd::Silent, &silent, login, later);
    ASSERT_TRUE(remembered_connect_failure(key));
    EXPECT_STREQ(remembered_connect_failure(key)->what(), silent.what());
}

// A connection string that cannot work is said as such every time, never remembered.
TEST_F(DbConnectMemory, AConnectionStringThatCannotWorkIsNotRemembered) {
    const std::string cs = "Provider=Nothing;Data Source=x";
    EXPECT_THROW(Connection(cs).open(), DbConfigError);
    EXPECT_EQ(pending_connect_failure(cs), "");
    EXPECT_THROW(Connection(cs).open(), DbConfigError);
}

} // namespace
