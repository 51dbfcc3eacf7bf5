// What a connection is opened with and the words shared by the connection front end, its back
// ends and the watch over server waits: the database family, a result's column description,
// the connect options, the silent-server failure, where the watch's lines go and the
// process's memory of failed connects. It stands below all three (nvDbConnection.h is the
// front end).
#pragma once

#include "platform/db/nvDbValue.h"
#include "platform/nvProcessState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::db {

// The database family; the numbering is that of the system's database type enumeration, with
// SQLite added at the end (text "SQLITE").
enum class DatabaseType {
    Unknown = 0,
    R8 = 1,
    MSSQL = 2,
    MSSQL2000 = 3,
    MSSQL2005 = 4,
    MSSQL2008 = 5,
    MSSQL2012 = 6,
    MSSQL2014 = 7,
    MSSQL2016 = 8,
    MySQL = 9,
    Oracle = 10,
    DB2 = 11,
    Informix = 12,
    SQLite = 13,
};

// Column description of a result, available as soon as a SELECT is open (also with no rows).
struct ColumnInfo {
    std::string name;      // as the database reports it
    ValueType type;        // the type its values are read as (Text when the column may vary)
    std::string type_name; // the database's own type name, e.g. "VARCHAR" or "LONGBLOB"
    int64_t size = 0;      // column size in characters or bytes; 0 when unknown
    bool nullable = true;
};

// Named parameters of a one-off statement.
using Params = std::vector<std::pair<std::string, Value>>;

struct ConnectOptions {
    int connect_timeout_s = 120; // SQLite: how long to wait for a locked database
    int command_timeout_s = 180; // longest run of one statement; 0 = no limit
    // How long a server that does not answer is waited for when connecting (ODBC login).
    int login_timeout_s = 10;
    // The longest wait for the server's answer to one request of an open connection, on the
    // client's side; 0 waits as long as the server takes. A server that stopped answering (a
    // stopped process, a network path that drops everything) then fails the statement as a
    // lost connection instead of holding it. The MySQL family's driver takes it as its read and
    // write timeout; SQLite has no server and ignores it.
    int answer_timeout_s = 0;
    // Statements of this server connection are watched (platform/db/nvDbAnswerWatch.h): a
    // server that has answered nothing for the login timeout ends them, and every connection
    // of the process to it, with "the database server did not answer within N s" (connects to
    // it then fail at once for the login timeout, see connection_target); a connection whose
    // answer was lost on the way while the server answers ends alone with "the database
    // server's answer to this connection was lost"; a row lock or a long statement of a server
    // that answers keeps the server's own limits, and a statement or result still moving
    // (however slowly) is never cut. Both fail as a lost connection. The first such session of
    // the process to a server of the MySQL family makes the watch's side connection to it,
    // kept while the process has sessions there (one connection more). The liveness
    // check (Connection::is_alive) and the close of a session are watched on every server
    // connection. SQLite has no server: its waits are the busy timeout (connect_timeout_s) and
    // the command timeout.
    bool watch_answers = false;
    // An SQLite database that a data-link file names is opened only when its file is there and
    // not empty: a missing one is not made (DbMissingDatabase). With create_database (the set-up
    // program) a missing file is made, new, in a folder that this process holds and owns. A
    // connection string that names its SQLite file itself makes a missing one, as SQLite does.
    bool create_database = false;
    // The server ends a transaction of this session that has waited this many seconds for the
    // session's next statement, rolling it back (MariaDB's idle_transaction_timeout; a shorter
    // bound the server sets stays): a client gone, stopped or cut off holds no lock longer. 0:
    // the server's own (none by default). A server of the MySQL family without such a bound is
    // said once (exchange_watch_notice). Other servers ignore it.
    int idle_transaction_s = 0;
    // The server closes this session once it has been idle this many seconds (the MySQL
    // family's wait_timeout; a shorter limit the server sets stays), so that a session lost on
    // the way gives its place back. 0: the server's own (8 hours by default).
    int idle_session_s = 0;
};

// The text a wait on a server that stopped answering ends with: "the database server did not
// answer within N s".
std::string silent_server_text(int Seconds);
// True for a failure that says the server did not answer in time: a connect given up at the
// login timeout (also one remembered, see connection_target), or a statement of a watched
// connection whose server stopped answering (ConnectOptions::watch_answers).
bool server_did_not_answer(const DbError &Error) noexcept;

// Where the watch over server waits says what keeps it from seeing (a server that refused its
// side connection, ConnectOptions::watch_answers), and where a server without a bound on idle
// transactions is said (ConnectOptions::idle_transaction_s): once per server. The
// process's one; none installed: standard error, in the program's form ("<program>: <line>").
// Called on a thread of the watch. Returns the one installed before.
using WatchNotice = std::function<void(const std::string &Line)>;
WatchNotice exchange_watch_notice(WatchNotice Say);
using ScopedWatchNotice = platform::ScopedProcessState<WatchNotice, &exchange_watch_notice>;

// What the process remembers of its connects, by target: what a scope puts aside and gives
// back.
struct ConnectMemory {
    using Clock = std::chrono::steady_clock;
    struct Failure {
        Clock::time_point At;    // when the open failed
        Clock::time_point Until; // in force until then
        // The target did not answer: opens fail with Error until Until without trying.
        bool Silent = false;
        DbError Error;
    };
    std::unordered_map<std::string, Failure> Failures;
    // Targets with server connects under way and no answer since: when the first began.
    std::unordered_map<std::string, Clock::time_point> Reaching;
    // When a connect of each target last succeeded: a failure of a connect that began before
    // it (slow, or refused while the server started) is not remembered.
    std::unordered_map<std::string, Clock::time_point> Connected;
};
// Installs Memory as the process's memory of connects; returns the one in use before
// (exchange_connect_memory({}) forgets every failure). A test starts from an empty memory for
// a scope: ScopedConnectMemory fresh({}).
ConnectMemory exchange_connect_memory(ConnectMemory Memory);
using ScopedConnectMemory = platform::ScopedProcessState<ConnectMemory, &exchange_connect_memory>;

} // namespace nv::db
