// Database access: connections, prepared statements with named parameters, forward-only data
// sets, transactions and batches, over SQLite (embedded) or ODBC (server databases).
//
// A connection string chooses the back end:
//   "Provider=SQLite;Data Source=/path/system.db"   SQLite (":memory:" for a private database)
//   "Provider=MSDASQL;Driver=...;Server=...;..."    ODBC; everything but Provider goes to the
//                                                   driver manager unchanged
//   "File Name=/path/nvsyscfg.udl"                  the connection string of that data-link file
// A string without Provider that names a Driver or DSN is taken as ODBC.
//
// Objects of this layer are not thread-safe: the owner of a connection serialises its use.
#pragma once

#include "platform/db/nvDbOptions.h"
#include "platform/db/nvDbValue.h"
#include "platform/nvProcessState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::db {

// One statement of a batch.
struct BatchStatement {
    std::string sql;
    Params params;
};

namespace detail {
class Session;
class Statement;
struct ParsedSql;
class WatchSlot;
// For tests: a function each statement runs in its wait on the server before its driver gets
// it, where work of the client (its parameters' conversion) happens; nullptr for none.
void set_statement_prologue(void (*Prologue)()) noexcept;
} // namespace detail

// A handle by which another thread breaks off a server connection's waits at once (a program
// that ends while a thread of it waits on a server that may not answer): the wait in flight
// and every later one of the session fail as a lost connection, "the wait for the database
// server was broken off by this program", until the connection is opened anew. Nothing for
// SQLite, nor while the connection is closed. Safe from any thread.
class WaitBreaker {
public:
    void break_off() noexcept;
    // When the data of a statement of the open session last moved through its socket while the
    // session waited on the server (a statement still being sent, a result still being read),
    // or the thread in the wait last worked on what it sends (its parameters converted), as the
    // watch over the waits of a connection whose statements it watches saw it; the clock's
    // earliest time when it never did, and for SQLite or a closed connection.
    std::chrono::steady_clock::time_point last_moved() noexcept;

private:
    friend class Connection;
    std::mutex lock_;
    std::weak_ptr<detail::WatchSlot> slot_; // the open session's
};

class DataSet;

// Failed connects are remembered for the whole process, per target (the SQLite file, the ODBC
// connection string), for the login timeout of the failed open, so that a database that does
// not answer is waited for once and one that refuses costs nothing:
// - A target that answered at once with a failure (connection refused, closed during the
//   handshake, a login refused, a missing SQLite folder) is tried again by the next open, no
//   sooner than 50 ms after that failure (a caller that loops does not spin): a cut of the
//   network costs no more than the cut.
// - A target that did not answer (the login timeout ran out, or the failure took a second or
//   more) is not tried again while its failure is remembered: every open of it fails at once
//   with the same error; afterwards it is tried again, so a long-running program connects
//   again once the database is back.
// - Connects of one target under way at the same time share one clock: each gives up at the
//   login timeout after the first of them began, unless the target answered meanwhile.
// So a run that reaches for a database that does not answer ends at the login timeout after it
// first reached for it, whatever the number of connections it opens. A busy or locked SQLite
// file and a connection string that cannot work are not remembered; a successful open forgets
// its target's failure.
//
// The identity of the database a connection string names, the key of the memory of failed
// connects: the SQLite file (its path made lexically normal), or the ODBC string's pairs other
// than Provider with their keys upper-cased, in key order. Strings that differ only in key
// case, key order, blanks around pairs or empty pairs (a trailing ";") name the same target; a
// data-link file stands for the string it holds. Throws DbConfigError for a string that cannot
// be used.
std::string connection_target(const std::string &connectionString);
// The SQLite database file a connection string names (through its data-link file when it
// names one), as a path of the file system; empty for a server or an in-memory database.
// Raises DbConfigError as opening would for a string or a data link that cannot work.
std::string sqlite_database_file(const std::string &connectionString);

// A file or folder that an ODBC connection takes settings or code from, and what it is called
// ("the user's ODBC driver list").
struct OdbcSource {
    std::string Path;
    std::string What;
};
// The driver manager's lists that an ODBC connection of connectionString reads (the drivers
// and the data sources, the system's and the user's), where the driver manager finds them
// (ODBCSYSINI, ODBCINSTINI, ODBCINI, HOME); empty for SQLite. Raises DbConfigError as opening
// would.
std::vector<OdbcSource> odbc_setting_files(const std::string &connectionString);
// What that connection loads code from where it is named by a path: every Driver value of the
// string, the library that the driver manager's lists give for a driver or a DSN the string
// names, and a MariaDB driver's plugin folder (PLUGIN_DIR of the string or of the DSN). Reads
// the lists: judge odbc_setting_files first. Empty for SQLite.
std::vector<OdbcSource> odbc_code_paths(const std::string &connectionString);

// The reason of the failure remembered for the target of connectionString, while in force;
// empty when there is none (also when the string cannot be resolved).
std::string pending_connect_failure(const std::string &connectionString);
// Forgets what is remembered of the target of connectionString (a probe that waits for a
// database to come up tries for real each time).
void forget_connect_failure(const std::string &connectionString) noexcept;

class Connection {
public:
    // Remembers the connection string and options; does not open yet.
    explicit Connection(std::string connectionString, ConnectOptions options = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens the connection. Throws DbConfigError when the string or the data-link file it names
    // is malformed, unreadable or names no usable provider (the file named in the text), and
    // DbError with the driver's or SQLite's message when the database cannot be opened or the
    // server does not answer within the login timeout (at once while an earlier failure of
    // the same target is remembered, see connection_target).
    void open();
    // Throws the DbConfigError that open() would throw for the connection string or its
    // data-link file, without connecting.
    void check_connection_string() const;
    // Closes the connection; statements prepared on it are prepared again on the next open.
    // A statement on a closed connection fails with "the database connection is closed", and
    // with the reason of the last open that failed when one did since the last success.
    void close() noexcept;
    bool is_open() const noexcept { return session_ != nullptr; }
    // Liveness check: a round trip to the database. False when closed or the session is gone,
    // and on a server that has not answered within the login timeout (see watch_answers).
    // Never throws.
    bool is_alive() noexcept;
    // Closes and opens again with the same connection string (the rebuild after a lost
    // session). An open transaction is lost. Throws DbError when the open fails.
    void reconnect();
    // The handle that breaks off this connection's waits from another thread (WaitBreaker):
    // the same one for the connection's life, serving each session it opens.
    std::shared_ptr<WaitBreaker> wait_breaker();
    // Counts successful opens; prepared statements compare it to know they must re-prepare.
    uint64_t generation() const noexcept { return generation_; }
    // How long the connection has been idle: the time since its last statement, transaction
    // step or liveness check ended, or since it was opened. A server may close a session idle for
    // longer than its own limit (the MySQL family's wait_timeout) without the client noticing: a
    // caller about to write after a long pause checks it with is_alive() first.
    std::chrono::steady_clock::duration idle_for() const noexcept {
        return std::chrono::steady_clock::now() - lastUsed_;
    }

    const std::string &connection_string() const noexcept { return connectionString_; }
    // The provider named by the connection string: "SQLite" or "MSDASQL"; empty when the
    // string cannot be used.
    std::string provider() const;
    // The data-link file the connection string names ("File Name="); empty when none.
    std::string data_link_file() const;
    // Family of the open database (Unknown while closed).
    DatabaseType database_type() const noexcept;
    // The server's product name and version, e.g. "MariaDB 10.11.6" or "SQLite 3.40.1".
    std::string server_version() const;

    int command_timeout() const noexcept { return options_.command_timeout_s; }
    // Applies to statements run from now on.
    void set_command_timeout(int seconds) noexcept { options_.command_timeout_s = seconds; }

    // Transactions: one at a time. begin_transaction throws when one is open already; commit and
    // rollback throw when none is open. Nested scopes are Transaction objects (savepoints); commit
    // throws while one of them is open, rollback ends them all.
    void begin_transaction();
    void commit();
    void rollback();
    bool in_transaction() const noexcept { return depth_ > 0; }
    // 0 outside a transaction, 1 inside the outermost, one more for each nested scope.
    int transaction_depth() const noexcept { return depth_; }
    // True once the session lost the transaction of open scopes (rebuilt connection, deadlock
    // victim, rolled back by the database): every statement and scope fails until the last of
    // those scopes has ended.
    bool transaction_lost() const noexcept { return lost_; }

    // Runs one statement with named parameters; returns the rows it changed (-1 when the
    // database does not say).
    int64_t execute(std::string_view sql, const Params &params = {});
    // Runs a SELECT with named parameters and returns its rows.
    DataSet query(std::string_view sql, const Params &params = {});
    // Runs the statements in order in one transaction: all of them take effect or none.
    // Inside an open transaction they join it, and a failure is left to the caller's rollback.
    // Throws the DbError of the first statement that fails.
    void execute_batch(const std::vector<BatchStatement> &statements);

private:
    friend class Query;
    friend class Transaction;
    detail::Session &session();
    // Scopes of Transaction objects: the outermost begins the transaction, an inner one sets a
    // savepoint. Each returns or takes the scope's depth.
    int begin_scope();
    void commit_scope(int depth);
    void abort_scope(int depth) noexcept;
    void end_scope() noexcept;
    // A statement failed: marks the transaction lost when the database ended it.
    void statement_failed(const DbError &error) noexcept;
    [[noreturn]] void throw_lost() const;
    void savepoint_sql(const char *verb, int depth);

    std::string connectionString_;
    ConnectOptions options_;
    std::unique_ptr<detail::Session> session_;
    // The session's place in the watch over its waits (server sessions only).
    std::shared_ptr<detail::WatchSlot> watch_;
    std::shared_ptr<WaitBreaker> breaker_; // made by wait_breaker()
    // The database family of the last session: a new one of a known family connects at once
    // with the options it needs.
    DatabaseType family_ = DatabaseType::Unknown;
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point lastUsed_ = std::chrono::steady_clock::now();
    std::string openFailure_; // the last failed open's reason, until an open succeeds
    int depth_ = 0;           // transaction nesting, see transaction_depth()
    int scopes_ = 0;          // Transaction objects alive on this connection
    bool lost_ = false;
};

// A prepared statement with named parameters ":NAME" (letters, digits, "_"; names ignore case).
// A name may stand several times and takes one value. Colons inside quoted literals, quoted
// identifiers and comments are text, not parameters. The statement is prepared once and
// prepared again only after the connection was rebuilt.
// A Query must not outlive its Connection.
class Query {
public:
    explicit Query(Connection &connection, std::string sql = {});
    ~Query();
    Query(Query &&) noexcept;
    Query &operator=(Query &&) = delete;

    // Replaces the statement text and forgets the parameter values.
    void set_sql(std::string sql);
    const std::string &sql() const noexcept { return sql_; }
    // Parameter names in order of first use, upper-cased.
    const std::vector<std::string> &parameter_names() const noexcept;
    // Sets a parameter. Throws DbError when the statement has no parameter of that name.
    Query &bind(std::string_view name, Value value);
    // Sets the parameter at Index of parameter_names() (no name look-up: for statements with
    // many parameters). Throws DbError when there is none.
    Query &bind_at(size_t index, Value value);
    // Forgets every parameter value.
    void clear_bindings();

    // Runs the statement; returns the rows it changed (-1 when unknown). Throws DbError, also
    // when a parameter has no value. A data set still open on this query is closed.
    int64_t execute();
    // Runs a SELECT and returns its rows, positioned on the first.
    DataSet open();

private:
    void ensure_prepared();
    void run();

    Connection *conn_;
    std::string sql_;
    std::unique_ptr<detail::ParsedSql> parsed_;
    std::vector<Value> values_;
    std::vector<bool> bound_;
    std::shared_ptr<detail::Statement> stmt_;
    uint64_t preparedGeneration_ = 0;
};

// Forward-only rows of one SELECT. Positioned on the first row when opened; eof() is true once
// the rows are used up (at once for an empty result). Fields are found by name ignoring case.
// A data set stays valid until its query runs again or it is closed.
class DataSet {
public:
    DataSet() = default;
    DataSet(DataSet &&) noexcept = default;
    // Closes this data set's cursor before taking over the other one.
    DataSet &operator=(DataSet &&other) noexcept;
    ~DataSet();

    bool eof() const noexcept { return eof_; }
    // Moves to the next row. Throws DbError when past the end or closed.
    void next();
    void close() noexcept;
    bool is_open() const noexcept { return stmt_ != nullptr; }

    size_t field_count() const noexcept;
    // Column descriptions; empty when closed.
    const std::vector<ColumnInfo> &columns() const noexcept;
    // Index of a field by name ignoring case; -1 when there is none.
    int field_index(std::string_view name) const;
    // The current row's value of a field. Throws DbError for an unknown field or at eof.
    Value value(size_t index) const;
    Value value(std::string_view name) const;
    // Shorthands: as_text() / is_null() of value(name).
    std::string text(std::string_view name) const { return value(name).as_text(); }
    bool is_null(std::string_view name) const { return value(name).is_null(); }

private:
    friend class Query;
    friend class Connection;
    void check_current() const;

    std::shared_ptr<detail::Statement> stmt_;
    std::shared_ptr<detail::WatchSlot> watch_; // its connection's, for the waits of fetches
    uint64_t serial_ = 0;
    bool eof_ = true;
};

// Scope guard: begins a transaction, rolls it back unless commit() was called. Opened inside an
// open transaction it is a savepoint scope: commit releases the savepoint (the work then stands
// or falls with the outer transaction), leaving without commit rolls back to it and keeps the
// outer work. Once the session lost the transaction (connection rebuilt, deadlock victim),
// commit of every open scope throws and the outermost rolls back what is left.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();
    // The nesting depth of this scope: 1 for the outermost.
    int depth() const noexcept { return depth_; }

private:
    Connection &conn_;
    int depth_ = 0;
    bool done_ = false;
};

} // namespace nv::db
