// The connections of the hub's operations: nested operations share the caller's connection and
// transaction, and a transaction is retried whole, a bounded number of times, on SQLite and
// MariaDB.
#include "nvWenkManager_testing.h"

#include "hub/nvWenkManager_internal.h"
#include "nvDbTestRelay.h"

#include <thread>

using namespace nv;
using namespace nv::hub_detail;
using namespace hubtest;

namespace {

using HubPool = HubTest;

TEST_P(HubPool, NestedOperationsShareTheConnectionAndTheOuterRetryRunsThemAgain) {
    ConnectionPool pool(cs_, 10);
    int outerRuns = 0, innerRuns = 0;
    RunTransaction(pool, [&](BorrowedConnection &outer) {
        ++outerRuns;
        outer->execute("INSERT INTO nv_wenk_tacks (ID) VALUES (:ID)",
                       {{"ID", "T" + std::to_string(outerRuns)}});
        RunTransaction(pool, [&](BorrowedConnection &inner) {
            EXPECT_TRUE(inner.nested());
            EXPECT_EQ(&*inner, &*outer);
            EXPECT_EQ(inner->transaction_depth(), 2);
            ++innerRuns;
            if (outerRuns == 1)
                throw db::DbError("deadlock found", "40001", 1213);
        });
    });
    EXPECT_EQ(outerRuns, 2);
    EXPECT_EQ(innerRuns, 2);
    EXPECT_EQ(Text("SELECT ID FROM nv_wenk_tacks"), "T2") << "the first attempt is undone";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 1);

    // Busy errors: a bounded number of runs; other errors: one run.
    int runs = 0;
    EXPECT_THROW(RunTransaction(pool,
                                [&](BorrowedConnection &) {
                                    ++runs;
                                    throw db::DbError("database is locked", "", 5);
                                }),
                 db::DbError);
    EXPECT_EQ(runs, kTransactionAttempts);
    runs = 0;
    EXPECT_THROW(RunTransaction(pool,
                                [&](BorrowedConnection &) {
                                    ++runs;
                                    throw db::DbError("syntax error", "42000", 1064);
                                }),
                 db::DbError);
    EXPECT_EQ(runs, 1);

    // Another thread gets a connection of its own.
    BorrowedConnection mine(pool);
    db::Connection *theirs = nullptr;
    std::thread([&] {
        BorrowedConnection other(pool);
        EXPECT_FALSE(other.nested());
        theirs = &*other;
    }).join();
    EXPECT_NE(theirs, &*mine);
}

TEST_P(HubPool, AConnectionKilledWhileIdleIsReplaced) {
    if (GetParam() == Backend::SQLite)
        GTEST_SKIP() << "an SQLite connection has no server session";
    ConnectionPool pool(cs_, 10);
    const auto session = [&] {
        return RunStatements(pool, [](BorrowedConnection &c) {
            return c->query("SELECT CONNECTION_ID()").value(size_t{0}).as_int64();
        });
    };
    const int64_t first = session();
    conn_->execute("KILL " + std::to_string(first)); // the id comes from the server
    const int64_t second = session();
    EXPECT_NE(second, first);
    conn_->execute("KILL " + std::to_string(second));
    RunTransaction(pool, [](BorrowedConnection &c) {
        c->execute("INSERT INTO nv_wenk_tacks (ID) VALUES ('K')");
    });
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE ID = 'K'"), 1);
}

// A new connection of the pool gives a server that takes the connection and never answers up
// at the pool's login timeout.
TEST(HubPoolConnect, SilentServerIsGivenUpAtTheLoginTimeout) {
    db::test::SilentServer silent;
    ConnectionPool pool(db::test::mariadb_odbc_string(silent.port()), 1);
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    try {
        BorrowedConnection borrowed(pool);
        ADD_FAILURE() << "a silent server was taken for a database";
    } catch (const db::DbError &e) {
        EXPECT_STREQ(e.what(), "cannot connect to the database: the server did not answer "
                               "within 1 s (login timeout)");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) + meter.held_up());
}

// An operation whose server stops answering (every byte held by a relay) ends at the login
// timeout, its retries included: the connection is cut and the server not waited for again.
TEST(HubPoolConnect, AnOperationOnASilentServerEndsWithinTheLoginTimeout) {
    db::ScopedConnectMemory fresh({});
    std::string cs;
    int port = 0;
    try {
        cs = db::test::MariaDbServer::shared().connection_string();
        port = db::test::MariaDbServer::shared().port();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    db::test::TcpRelay relay(port);
    db::test::Allowance allow;
    allow.measure(relay.through(cs));
    ConnectionPool pool(relay.through(cs), 2);
    const auto one = [&] {
        return RunStatements(pool, [](BorrowedConnection &c) {
            return c->query("SELECT 1").value(size_t{0}).as_int64();
        });
    };
    EXPECT_EQ(one(), 1); // an idle connection in the pool
    relay.mute(true);
    const auto start = std::chrono::steady_clock::now();
    try {
        one();
        ADD_FAILURE() << "a silent server answered";
    } catch (const db::DbError &e) {
        EXPECT_STREQ(e.what(), "the database server did not answer within 2 s");
    }
    // The probe a second into the wait, unanswered for the login timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(3350) + allow.time());
    relay.mute(false);
}

INSTANTIATE_TEST_SUITE_P(Backends, HubPool, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace
