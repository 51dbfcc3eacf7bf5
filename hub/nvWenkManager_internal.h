// Helpers shared by the files of the Wenk manager unit: the connection pool, the connection
// an operation borrows from it, whole-transaction retries and small text helpers.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "hub/nvWenkManager.h"
#include "platform/db/nvDbConnection.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::hub_detail {

// An open connection of the pool with the statements prepared on it (destroyed before it).
struct PooledConnection {
    std::unique_ptr<db::Connection> Connection;
    std::unordered_map<std::string, std::unique_ptr<db::Query>> Prepared;
};

// Open connections of one manager, kept between operations (at most a few idle ones).
class ConnectionPool {
public:
    // LoginTimeout: the seconds a new connection waits for a server that does not answer, and
    // a statement for a server that stops answering (ConnectOptions::watch_answers).
    ConnectionPool(std::string ConnectionString, int LoginTimeout);
    ~ConnectionPool();
    // An idle connection, or a new one opened. Throws DbError when it does not open.
    std::unique_ptr<PooledConnection> Take();
    // Keeps the connection for the next operation when it is open and outside a transaction.
    void Give(std::unique_ptr<PooledConnection> Connection) noexcept;
    // The database family (learnt from the first connection).
    db::DatabaseType Type();

private:
    std::string connectionString_;
    int loginTimeout_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledConnection>> idle_;
    db::DatabaseType type_ = db::DatabaseType::Unknown;
};

// The connection of one operation: the one of an operation of the same pool further up this
// thread's stack (nested), else one taken from the pool and given back at the end.
class BorrowedConnection {
public:
    explicit BorrowedConnection(ConnectionPool &Pool);
    ~BorrowedConnection();
    BorrowedConnection(const BorrowedConnection &) = delete;
    BorrowedConnection &operator=(const BorrowedConnection &) = delete;
    db::Connection &operator*() const { return *conn_->Connection; }
    db::Connection *operator->() const { return conn_->Connection.get(); }
    // A statement prepared once per text on this connection; its bindings are the caller's to
    // set (every one, each time).
    db::Query &Prepared(const std::string &Sql);
    bool nested() const { return own_ == nullptr; }
    // The connection is broken: close it instead of giving it back.
    void discard() noexcept;

private:
    ConnectionPool &pool_;
    std::unique_ptr<PooledConnection> own_;
    PooledConnection *conn_ = nullptr;
    BorrowedConnection *prev_ = nullptr;
};

// Errors after which the whole transaction may succeed when run again: deadlock victim, lock
// wait time-out, SQLite busy or locked, a lost session or transaction.
bool IsRetryable(const db::DbError &e);
// A primary-key or unique violation.
bool IsDuplicateKey(const db::DbError &e);

constexpr int kTransactionAttempts = 5;

// Readies a blob for writing to its file: true for a file blob (a link without data), whose
// source must exist ("sourcefile ... does not exists!" otherwise) and be a regular file, not
// a symbolic link ("sourcefile ... is not a regular file"); the data of an in-memory blob is
// decompressed. The source is then opened with platform::open_file_in_folder and O_NOFOLLOW.
bool PrepareBlobSource(TnvBlob &b);

// The hub's settings node.
inline constexpr char16_t kWenkBasics[] = u"/norvik/Software/norvik wenk daemon/Basics";

// Runs Body(conn) inside one transaction scope, commits it and returns Body's result.
// As the outermost transaction of its connection it is retried whole on retryable errors (at
// most kTransactionAttempts runs); nested in a caller's transaction a failure goes to the
// caller, whose retry runs it again.
template <class Body> auto RunTransaction(ConnectionPool &Pool, Body &&body) {
    using Result = decltype(body(std::declval<BorrowedConnection &>()));
    for (int attempt = 1;; ++attempt) {
        BorrowedConnection conn(Pool);
        const bool outermost = !conn->in_transaction();
        try {
            db::Transaction tx(*conn);
            if constexpr (std::is_void_v<Result>) {
                body(conn);
                tx.commit();
                return;
            } else {
                Result r = body(conn);
                tx.commit();
                return r;
            }
        } catch (const db::DbError &e) {
            if (!outermost || attempt >= kTransactionAttempts || !IsRetryable(e))
                throw;
            if (e.connection_lost())
                conn.discard();
        }
    }
}

// Runs Body(conn) outside a transaction of its own (reads); a session found lost is replaced
// and Body run again, a bounded number of times, unless it runs on a caller's connection.
template <class Body> auto RunStatements(ConnectionPool &Pool, Body &&body) {
    for (int attempt = 1;; ++attempt) {
        BorrowedConnection conn(Pool);
        try {
            return body(conn);
        } catch (const db::DbError &e) {
            if (conn.nested() || attempt >= kTransactionAttempts || !e.connection_lost())
                throw;
            conn.discard();
        }
    }
}

// Takes the sort-id lock row of the queue (table "nv_wenk_queuelocks", made on demand) in
// the connection's open transaction: it is held until that transaction ends, so that sort ids
// computed as MAX + 1 under it are distinct across runners.
void LockQueueSortIds(BorrowedConnection &c, const std::string &QueueId);
// The highest SORTID of the queue's blobs, Empty when it has none.
int32_t MaxSortId(BorrowedConnection &c, const std::string &BlobTable, const std::string &QueueId,
                  int32_t Empty);

// Characters of code 32 and below trimmed at both ends.
String PlainTrim(const String &s);
AnsiString PlainTrim(const AnsiString &s);

inline std::string U8(const String &s) {
    return StringToUtf8(s);
}
inline String W(const std::string &s) {
    return Utf8ToString(s);
}
inline String WId(const TIdType &Id) {
    return AnsiToString(Id.Str());
}

// The text of an exception: the message of ours, what() of others.
String ErrorText(const std::exception &e);

// A date as the hub stores it: the hexadecimal time-stamp text.
std::string Stamp(TDateTime d);

// Checked table names for SQL text.
std::string TableSql(const String &Name);

} // namespace nv::hub_detail
