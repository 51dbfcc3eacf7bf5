// A failed connect is remembered for its target: later opens of the same database fail at once
// with the same reason until the login timeout has passed since the failure, then connect
// again.
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"

#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using namespace nv::db;

namespace {

// The error of opening ConnectionString, and how long the open took.
struct Failure {
    std::string what;
    bool lost = false;
    std::chrono::steady_clock::duration took{};
};

Failure failed_open(const std::string &ConnectionString, int LoginTimeout) {
    ConnectOptions options;
    options.login_timeout_s = LoginTimeout;
    Connection conn(ConnectionString, options);
    Failure f;
    const auto start = std::chrono::steady_clock::now();
    try {
        conn.open();
        ADD_FAILURE() << "opened " << ConnectionString;
    } catch (const DbError &e) {
        f.what = e.what();
        f.lost = e.connection_lost();
    }
    f.took = std::chrono::steady_clock::now() - start;
    return f;
}

// Each test starts from an empty memory of failed connects and leaves the process's as it found
// it.
class DbConnectMemory : public ::testing::Test {
protected:
    ScopedConnectMemory fresh_{ConnectMemory{}};
};

TEST_F(DbConnectMemory, LaterOpensOfAFailedTargetFailAtOnceWithItsReason) {
    test::SilentServer silent;
    test::RefusingPort refusing;
    nv::platform::test::TempDir dir;
    std::ofstream(dir.file("notadb.db")) << std::string(4096, 'x');
    struct Case {
        std::string name, cs, reason;
    };
    const Case cases[] = {
        {"silent", test::mariadb_odbc_string(silent.port()), "did not answer within 3 s"},
        {"refused", test::mariadb_odbc_string(refusing.port()), "127.0.0.1"},
        {"missing", "Provider=SQLite;Data Source=" + dir.file("missing") + "/system.db",
         "unable to open database file"},
        {"damaged", "Provider=SQLite;Data Source=" + dir.file("notadb.db"),
         "file is not a database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pending_connect_failure(c.cs), "");
        const Failure first = failed_open(c.cs, 3);
        EXPECT_NE(first.what.find(c.reason), std::string::npos) << first.what;
        EXPECT_EQ(pending_connect_failure(c.cs), first.what);
        // Another connection of the process, with another login timeout: the same error, and
        // no second wait for a silent server.
        const Failure again = failed_open(c.cs, 5);
        EXPECT_EQ(again.what, first.what);
        EXPECT_EQ(again.lost, first.lost);
        EXPECT_LT(again.took, std::chrono::seconds(1));
        // The memory is per target: the same database through a data-link file shares it.
        const std::string link = dir.file(c.name + ".udl");
        DataLink::write(link, c.cs);
        EXPECT_EQ(failed_open("File Name=" + link, 5).what, first.what);
    }
    exchange_connect_memory({});
    for (const Case &c : cases)
        EXPECT_EQ(pending_connect_failure(c.cs), "") << c.name;
}

// Once the login timeout has passed since the failure, an open tries again and connects to
// a database that is back; the success forgets the failure.
TEST_F(DbConnectMemory, TheTargetIsTriedAgainAfterTheLoginTimeout) {
    nv::platform::test::TempDir dir;
    const std::string cs = "Provider=SQLite;Data Source=" + dir.file("later") + "/system.db";
    const std::string reason = failed_open(cs, 3).what;
    ASSERT_FALSE(reason.empty());
    std::filesystem::create_directory(dir.file("later"));
    ConnectOptions options;
    Connection conn(cs, options);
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
        std::chrono::seconds(10)));
    // Until then the remembered reason was said, not a new attempt's.
    EXPECT_EQ(seen, reason);
    EXPECT_EQ(pending_connect_failure(cs), "");
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

// Strings that differ in key case, key order, blanks or a trailing ";" name one target and
// share its remembered failure; another server, database or file is another target.
TEST_F(DbConnectMemory, OneTargetWhateverTheSpellingOfItsString) {
    test::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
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

    const std::string real = test::mariadb_odbc_string(refusing.port());
    const Failure first = failed_open(real, 3);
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
    test::RefusingPort refusing;
    const std::string cs = test::mariadb_odbc_string(refusing.port());
    const std::string reason = failed_open(cs, 3).what;
    ASSERT_EQ(pending_connect_failure(cs), reason);
    {
        ScopedConnectMemory inner{ConnectMemory{}};
        EXPECT_EQ(pending_connect_failure(cs), "");
        EXPECT_EQ(failed_open(cs, 3).what, reason); // tried for real, remembered in the scope
    }
    EXPECT_EQ(pending_connect_failure(cs), reason);
}

// A connection string that cannot work is said as such every time, never remembered.
TEST_F(DbConnectMemory, AConnectionStringThatCannotWorkIsNotRemembered) {
    const std::string cs = "Provider=Nothing;Data Source=x";
    EXPECT_THROW(Connection(cs).open(), DbConfigError);
    EXPECT_EQ(pending_connect_failure(cs), "");
    EXPECT_THROW(Connection(cs).open(), DbConfigError);
}

} // namespace
