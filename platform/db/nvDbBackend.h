// Internal interface between the connection front end and the SQLite and ODBC back ends.
#pragma once

#include "platform/db/nvDbOptions.h"
#include "platform/db/nvDbSql.h"
#include "platform/nvText.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nv::db::detail {

struct ParsedSql : ParsedSqlText {
    bool backslashEscapes = false;
};

// A statement prepared on one session. It is detached (and its handle freed) when the session
// closes; a detached statement only fails.
class Statement {
public:
    virtual ~Statement() = default;
    // Binds values (one per distinct parameter name) and runs. Afterwards columns() describe the
    // result, if the statement has one.
    virtual void execute(const std::vector<Value> &values, int timeoutSeconds) = 0;
    // Advances to the next row; false at the end.
    virtual bool fetch() = 0;
    // The current row's value of column col (col < columns().size()).
    virtual Value value(size_t col) = 0;
    virtual int64_t rows_affected() = 0;
    // Ends the cursor of the last run; keeps the statement prepared.
    virtual void reset() noexcept = 0;
    virtual bool attached() const noexcept = 0;

    const std::vector<ColumnInfo> &columns() const noexcept { return columns_; }
    int field_index(std::string_view name) const;
    // Raised by every execute; data sets of earlier runs see they are stale.
    uint64_t serial = 0;

protected:
    void set_columns(std::vector<ColumnInfo> columns);

private:
    std::vector<ColumnInfo> columns_;
    std::unordered_map<std::string, int> index_; // upper-cased name -> column
};

// A session as its server names it: the id the server gives it (the MySQL family's connection
// id; 0 when none is known), the server's own name (host, port and server id), which tells
// apart the servers a balancer spreads connections over, whose ids overlap, and the server's
// incarnation (when it started, seconds of its clock: ids start again after a restart); the
// account and the client the server shows for the session in its process list ("HOST": an
// address and port, a name and port, a proxy's or a NAT's address), read by the session itself
// at its connect, so that a later row of the same incarnation, id, account and client is
// provably this session whatever form the server gives its client.
struct ServerSession {
    int64_t Id = 0;
    std::string Server;
    int64_t Started = 0; // 0: not known
    std::string User, Client;
    bool operator==(const ServerSession &) const = default;
    // The session read its own row at its connect: a row of the server can be proved to be it.
    bool provable() const noexcept {
        return Id != 0 && Started != 0 && !User.empty() && !Client.empty();
    }
};

// An open connection to one database.
class Session {
public:
    virtual ~Session() = default;
    virtual std::shared_ptr<Statement> prepare(const ParsedSql &sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool alive() noexcept = 0;
    // False when the database ended a transaction that the front end holds open (rolled back on
    // an error); true when it cannot tell.
    virtual bool transaction_active() noexcept { return true; }
    virtual DatabaseType type() const noexcept = 0;
    virtual std::string server_version() const = 0;
    // True when backslashes escape characters inside literals (the MySQL family).
    virtual bool backslash_escapes() const noexcept { return false; }
    // The session ends for good when it closes: a back end that keeps closed sessions for
    // the next open (SQLite) closes this one.
    virtual void discard() noexcept {}
    // This session as its server names it; none (Id 0) when the server has no id to tell.
    virtual ServerSession server_session() { return {}; }
    // Of the sessions Asked, those of this server that it shows idle (running nothing) for at
    // least IdleS seconds or no longer knows; none when the server cannot tell. A session of
    // another server (one behind the same balancer) is never among them. Throws DbError when
    // the question fails.
    virtual std::vector<ServerSession> idle_sessions(const std::vector<ServerSession> &Asked,
                                                     int IdleS) {
        (void)Asked;
        (void)IdleS;
        return {};
    }
    // Bounds this session's idle time on the server (ConnectOptions::idle_transaction_s and
    // idle_session_s; 0 leaves one as it is), a shorter bound of the server kept, in one round
    // trip; false when the server has no bound on idle transactions (TransactionS was wanted).
    // Throws DbError when the session fails.
    virtual bool limit_idle(int TransactionS, int SessionS) {
        (void)TransactionS;
        (void)SessionS;
        return true;
    }
    // How long the server lets this session be idle before it closes it (the MySQL family's
    // wait_timeout), in seconds, asked in a round trip; 0 when the server has no such limit or
    // cannot tell. Throws DbError when the question fails.
    virtual int idle_limit_s() { return 0; }
    // Ends the session S when this is its server and the server shows a session that is
    // provably S: same id, incarnation, account and client address (an id it no longer knows,
    // or gives to another session, is left alone: no failure); false when this is another
    // server, which is left alone.
    virtual bool end_session(const ServerSession &S) {
        (void)S;
        return true;
    }
};

// The file of an SQLite database and the data-link file that names it (empty when the
// connection string names the file itself).
struct SqliteFile {
    std::string Path; // empty: an in-memory database
    std::string DataLink;
};
// Opens an SQLite database (Spec: its Data Source). A file that a connection string names is
// created when missing; one that a data link names must be there and not empty
// (DbMissingDatabase), unless options.create_database, which makes it new in a folder this
// process holds and owns (platform/nvHeldFolder.h).
std::unique_ptr<Session> open_sqlite(const std::string &Spec, const ConnectOptions &options,
                                     const SqliteFile &File);
// Opens an ODBC connection with a driver-manager connection string; a server that has not
// answered by Deadline is given up. Family, when known (an earlier session of the string),
// saves the MySQL family's second connect with the options it needs.
std::unique_ptr<Session> open_odbc(const std::string &odbcString, const ConnectOptions &options,
                                   std::chrono::steady_clock::time_point deadline,
                                   DatabaseType Family = DatabaseType::Unknown);

// The driver-manager string of an ODBC connection string (through its data-link file), as
// open_odbc is given it; empty for SQLite. Raises DbConfigError as opening would.
std::string odbc_string_of(const std::string &connectionString);

// UTF-8 <-> UTF-16 for the wide ODBC calls; invalid sequences become U+FFFD.
using nv::platform::utf16_to_utf8;
using nv::platform::utf8_to_utf16;

} // namespace nv::db::detail
