// Nested transaction scopes (savepoints) and transactions the session lost, on SQLite and on
// a real MariaDB server.
#include "platform/db/nvDbConnection.h"
#include "platform/tests/test_util.h"

#include "nvDbTestBackends.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

using namespace nv::db;

namespace {

using test::Backend;

class DbNesting : public test::BackendTest {
protected:
    DbNesting() : BackendTest(test::MariaDbServer::shared) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BackendTest::SetUp());
        conn_->execute("DROP TABLE IF EXISTS t_nest");
        conn_->execute(std::string("CREATE TABLE t_nest (ID INTEGER NOT NULL PRIMARY KEY, "
                                   "TXT VARCHAR(20))") +
                       (GetParam() == Backend::MariaDB ? " ENGINE=InnoDB" : ""));
    }
    void insert(Connection &c, int id) {
        c.execute("INSERT INTO t_nest (ID, TXT) VALUES (:ID, 'x')", {{"ID", id}});
    }
    std::set<int64_t> ids() {
        std::set<int64_t> out;
        for (DataSet ds = conn_->query("SELECT ID FROM t_nest"); !ds.eof(); ds.next())
            out.insert(ds.value("ID").as_int64());
        return out;
    }
};

TEST_P(DbNesting, InnerRollbackKeepsOuterWork) {
    {
        Transaction outer(*conn_);
        insert(*conn_, 1);
        {
            Transaction inner(*conn_);
            EXPECT_EQ(inner.depth(), 2);
            EXPECT_EQ(conn_->transaction_depth(), 2);
            insert(*conn_, 2);
        } // no commit: back to the savepoint
        EXPECT_EQ(conn_->transaction_depth(), 1);
        insert(*conn_, 3);
        outer.commit();
    }
    EXPECT_FALSE(conn_->in_transaction());
    EXPECT_EQ(ids(), (std::set<int64_t>{1, 3}));
}

TEST_P(DbNesting, OuterRollbackDropsCommittedInnerWork) {
    {
        Transaction outer(*conn_);
        insert(*conn_, 1);
        Transaction inner(*conn_);
        insert(*conn_, 2);
        inner.commit();
        EXPECT_THROW(inner.commit(), DbError); // a scope ends once
    }
    EXPECT_TRUE(ids().empty());
}

TEST_P(DbNesting, ThreeLevelsAndAFailedStatementInsideOne) {
    {
        Transaction l1(*conn_);
        insert(*conn_, 1);
        {
            Transaction l2(*conn_);
            insert(*conn_, 2);
            {
                Transaction l3(*conn_);
                EXPECT_EQ(l3.depth(), 3);
                insert(*conn_, 3);
                l3.commit();
            }
            // The level-3 work stands or falls with level 2: dropped here.
        }
        {
            Transaction l2(*conn_);
            insert(*conn_, 4);
            {
                Transaction l3(*conn_);
                insert(*conn_, 5);
                EXPECT_THROW(insert(*conn_, 1), DbError); // duplicate key: the statement fails
            } // the scope's work is undone, the transaction goes on
            EXPECT_FALSE(conn_->transaction_lost());
            l2.commit();
        }
        l1.commit();
    }
    EXPECT_EQ(ids(), (std::set<int64_t>{1, 4}));
    // The connection is usable as before: a plain transaction after the scopes.
    conn_->begin_transaction();
    insert(*conn_, 6);
    conn_->commit();
    EXPECT_EQ(ids(), (std::set<int64_t>{1, 4, 6}));
}

TEST_P(DbNesting, ExplicitCommitWhileAScopeIsOpenFails) {
    conn_->begin_transaction();
    insert(*conn_, 1);
    {
        Transaction inner(*conn_);
        insert(*conn_, 2);
        EXPECT_THROW(conn_->commit(), DbError);
        inner.commit();
    }
    conn_->commit();
    EXPECT_EQ(ids(), (std::set<int64_t>{1, 2}));
}

TEST_P(DbNesting, ReconnectInsideScopesFailsEveryScope) {
    {
        Transaction outer(*conn_);
        insert(*conn_, 1);
        Transaction inner(*conn_);
        insert(*conn_, 2);
        conn_->reconnect();
        EXPECT_TRUE(conn_->transaction_lost());
        EXPECT_THROW(insert(*conn_, 3), DbError); // nothing runs outside the lost transaction
        EXPECT_THROW(Transaction again(*conn_), DbError);
        EXPECT_THROW(inner.commit(), DbError);
        EXPECT_THROW(outer.commit(), DbError);
    }
    EXPECT_FALSE(conn_->transaction_lost());
    EXPECT_TRUE(ids().empty());
    insert(*conn_, 4);
    EXPECT_EQ(ids(), (std::set<int64_t>{4}));
}

TEST_P(DbNesting, DeadlockVictimFailsEveryScope) {
    if (GetParam() == Backend::SQLite)
        GTEST_SKIP() << "SQLite takes the write lock at the start: no deadlock";
    insert(*conn_, 1);
    insert(*conn_, 2);
    Connection other(cs_), watch(cs_);
    other.open();
    watch.open();
    Transaction mine(*conn_);
    Transaction mineInner(*conn_);
    conn_->execute("UPDATE t_nest SET TXT = 'a' WHERE ID = 1");

    // The other session takes row 2, then waits for row 1 in its own thread.
    other.execute("SET SESSION innodb_lock_wait_timeout = 60");
    conn_->execute("SET SESSION innodb_lock_wait_timeout = 60");
    const int64_t otherId = other.query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64();
    std::promise<void> locked2;
    auto otherDone = std::async(std::launch::async, [&] {
        Transaction theirs(other);
        Transaction theirsInner(other);
        other.execute("UPDATE t_nest SET TXT = 'b' WHERE ID = 2");
        locked2.set_value();
        try {
            other.execute("UPDATE t_nest SET TXT = 'b' WHERE ID = 1");
            theirsInner.commit();
            theirs.commit();
            return std::string("committed");
        } catch (const DbError &e) {
            EXPECT_THROW(theirsInner.commit(), DbError);
            EXPECT_THROW(theirs.commit(), DbError);
            return std::string("victim ") + e.sql_state();
        }
    });
    locked2.get_future().wait();
    // Wait until the other session waits for the lock on row 1 (its own wait: the server is
    // shared with the test programs running beside this one). InnoDB renews what INNODB_TRX
    // shows only once it has not been read for 0.1 s: polls closer together than that would see
    // the first answer for ever, so they leave more time between them.
    ASSERT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            return watch
                       .query("SELECT COUNT(*) AS N FROM information_schema.INNODB_TRX "
                              "WHERE trx_state = 'LOCK WAIT' AND trx_mysql_thread_id = :ID",
                              {{"ID", otherId}})
                       .value("N")
                       .as_int64() > 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(150)));

    std::string mineResult;
    try {
        conn_->execute("UPDATE t_nest SET TXT = 'a' WHERE ID = 2");
        mineInner.commit();
        mine.commit();
        mineResult = "committed";
    } catch (const DbError &e) {
        EXPECT_TRUE(conn_->transaction_lost());
        EXPECT_THROW(mineInner.commit(), DbError);
        EXPECT_THROW(mine.commit(), DbError);
        mineResult = "victim " + e.sql_state();
    }
    const std::string theirResult = otherDone.get();
    // Exactly one of the two is the victim; the other's work stands whole.
    EXPECT_NE(mineResult == "committed", theirResult == "committed")
        << mineResult << " / " << theirResult;
    const std::string winner = mineResult == "committed" ? "a" : "b";
    DataSet ds = watch.query("SELECT COUNT(*) AS N FROM t_nest WHERE TXT = :T", {{"T", winner}});
    EXPECT_EQ(ds.value("N").as_int64(), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbNesting, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         test::backend_name);

} // namespace
