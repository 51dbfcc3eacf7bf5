// Front end of the database layer: connection strings, connections, queries, data sets.
#include "platform/db/nvDbConnection.h"

#include "platform/db/nvDbAnswerWatch.h"
#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbConnectMemory.h"
#include "platform/db/nvDbDataLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <type_traits>

namespace nv::db {

using namespace detail;

namespace {

struct Target {
    bool sqlite = false;
    std::string provider;
    std::string spec;     // SQLite path or ODBC string
    std::string identity; // connection_target()
    std::string file;     // SQLite: the database file (empty: in memory)
    std::string link;     // the data-link file the string came from, if any
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The file of an SQLite Data Source: the name itself, or the path of a "file:" URI (SQLite
// opens URIs); empty for an in-memory database. SQLite takes only a lower-case "file:" for a
// URI: "FILE:/x.db" is the file of that name in the current folder.
std::string sqlite_file_of(const std::string &spec) {
    if (spec.empty() || spec == ":memory:")
        return {};
    if (spec.rfind("file:", 0) != 0)
        return spec;
    std::string uri = spec.substr(5, spec.find_first_of("?#") - 5);
    if (uri.rfind("//", 0) == 0) {
        const size_t path = uri.find('/', 2);
        uri = path == std::string::npos ? std::string() : uri.substr(path);
    }
    if (uri.empty() || uri == ":memory:")
        return {};
    std::string file;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex_digit(uri[i + 1]) >= 0 &&
            hex_digit(uri[i + 2]) >= 0) {
            file.push_back(static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2])));
            i += 2;
        } else {
            file.push_back(uri[i]);
        }
    }
    return file;
}

Target resolve_string(const std::vector<ConnectionPair> &pairs) {
    Target t;
    bool hasProvider = false;
    t.provider = connection_value(pairs, "Provider", &hasProvider);
    const std::string prov = ascii_upper(t.provider);
    if (prov.rfind("SQLITE", 0) == 0) {
        t.sqlite = true;
        t.provider = "SQLite";
        bool has = false;
        t.spec = connection_value(pairs, "Data Source", &has);
        if (!has || t.spec.empty())
            throw DbConfigError("connection string names no Data Source for SQLite");
        t.file = sqlite_file_of(t.spec);
        t.identity = "sqlite\n" + (t.spec == ":memory:"
                                       ? t.spec
                                       : std::filesystem::path(t.spec).lexically_normal().string());
        return t;
    }
    if (hasProvider && prov.rfind("MSDASQL", 0) != 0)
        throw DbConfigError("provider \"" + t.provider + "\" is not available on this platform");
    bool driver = false, dsn = false, fileDsn = false;
    connection_value(pairs, "Driver", &driver);
    connection_value(pairs, "DSN", &dsn);
    connection_value(pairs, "FILEDSN", &fileDsn);
    if (!driver && !dsn && !fileDsn)
        throw DbConfigError("connection string names neither an SQLite Data Source nor an ODBC "
                            "Driver or DSN");
    t.provider = "MSDASQL";
    // The identity: the pairs by upper-cased key (the driver reads keys ignoring case), so key
    // case, key order and empty pairs do not make another database.
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto &p : pairs) {
        const std::string key = ascii_upper(p.key);
        if (key == "PROVIDER")
            continue;
        if (!t.spec.empty())
            t.spec.push_back(';');
        t.spec += p.raw;
        keyed.emplace_back(key, p.value);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    t.identity = "odbc";
    for (const auto &[key, value] : keyed)
        t.identity += "\n" + key + "=" + value;
    return t;
}

std::vector<ConnectionPair> parse_or_config_error(const std::string &text) {
    try {
        return parse_connection_string(text);
    } catch (const DbConfigError &) {
        throw;
    } catch (const DbError &e) {
        throw DbConfigError(e.what());
    }
}

// The target of a connection string; a data-link file is read and its string resolved, and
// whatever is wrong with it is said with the file's name.
Target resolve(const std::string &connectionString) {
    const auto pairs = parse_or_config_error(connectionString);
    bool hasFile = false;
    const std::string file = connection_value(pairs, "File Name", &hasFile);
    if (!hasFile)
        return resolve_string(pairs);
    std::string linked;
    try {
        linked = DataLink::read(file);
    } catch (const DbError &e) {
        throw DbConfigError(e.what());
    }
    try {
        const auto inner = parse_or_config_error(linked);
        bool nested = false;
        connection_value(inner, "File Name", &nested);
        if (nested)
            throw DbConfigError("it names another data link file");
        Target t = resolve_string(inner);
        t.link = file;
        return t;
    } catch (const DbConfigError &e) {
        throw DbConfigError("data link file \"" + file + "\" holds no usable connection string (" +
                            e.what() + ")");
    }
}

// The key of a target in the memory of failed connects.
const std::string &target_key(const Target &t) {
    return t.identity;
}

// A failure that took this long costs its time again on each try: it is remembered as one of a
// target that does not answer.
constexpr auto kSlowFailure = std::chrono::seconds(1);

// A failure that says the target did not answer: the login timeout ran out (ours or the
// driver's), or it took so long that trying again costs that time again.
bool silent_open_failure(const DbError &e, ConnectClock::duration took) {
    return server_did_not_answer(e) || took >= kSlowFailure;
}

// A failure that says nothing about the target's availability: SQLite's busy or locked
// database (another connection holds it for a moment).
bool transient_open_failure(const Target &t, const DbError &e) {
    const long primary = e.native_code() & 0xff;
    return t.sqlite && (primary == 5 || primary == 6); // SQLITE_BUSY, SQLITE_LOCKED
}

// A refusal of a connect by a connection limit: the server's (1040), or its user's (1203, 1226).
bool connection_limit_refused(const DbError &e) {
    return e.native_code() == 1040 || e.native_code() == 1203 || e.native_code() == 1226;
}

// How long a connect refused by a connection limit is tried again after the watch gave its side
// connection up: the server takes the place back once it has ended that session.
constexpr auto kRoomWait = std::chrono::seconds(2);

// Opens the server session of Target t by Deadline. A connect that a connection limit refuses
// while the watch keeps a side connection to the server has it give way, and is tried again
// until the place is free, within kRoomWait.
std::unique_ptr<Session> open_server_session(const Target &t, const ConnectOptions &Options,
                                             ConnectClock::time_point Deadline,
                                             DatabaseType Family) {
    try {
        return open_odbc(t.spec, Options, Deadline, Family);
    } catch (const DbError &e) {
        if (!connection_limit_refused(e) || !yield_side_connection(target_key(t), t.spec, e.what()))
            throw;
    }
    const ConnectClock::time_point until = std::min(Deadline, ConnectClock::now() + kRoomWait);
    for (auto pause = std::chrono::milliseconds(10);;
         pause = std::min(2 * pause, std::chrono::milliseconds(200))) {
        std::this_thread::sleep_for(pause);
        try {
            return open_odbc(t.spec, Options, Deadline, Family);
        } catch (const DbError &e) {
            if (!connection_limit_refused(e) || ConnectClock::now() + pause >= until)
                throw;
        }
    }
}

} // namespace

std::string connection_target(const std::string &connectionString) {
    return resolve(connectionString).identity;
}

std::string sqlite_database_file(const std::string &connectionString) {
    const Target t = resolve(connectionString);
    return t.sqlite ? t.file : std::string();
}

std::string detail::odbc_string_of(const std::string &connectionString) {
    const Target t = resolve(connectionString);
    return t.sqlite ? std::string() : t.spec;
}

std::string pending_connect_failure(const std::string &connectionString) {
    if (!connect_failures_remembered())
        return {};
    try {
        if (auto failure = remembered_connect_failure(target_key(resolve(connectionString))))
            return failure->what();
    } catch (const DbError &) {
    }
    return {};
}

void forget_connect_failure(const std::string &connectionString) noexcept {
    if (!connect_failures_remembered())
        return;
    try {
        forget_connect(target_key(resolve(connectionString)));
    } catch (const std::exception &) { // nothing is remembered for a string that cannot work
    }
}

namespace {

// How a wait of a session on its server is marked for the watch (nvDbAnswerWatch.h): on a
// session whose statements are watched, its success the server's answer (a round trip for
// sure: a statement run, a commit) or not (a call that may not reach the server: a prepare, a
// fetch from rows the driver holds); or on every server session, its success no answer (the
// close).
enum class Mark { Answer, Call, Always };

// Runs Wait under the watch's mark of kind How. A wait that the watch ended fails with the
// watch's reason, whatever the driver calls the broken connection; a failure that the server
// itself said is its answer.
template <class F> auto watched(WatchSlot *Slot, Mark How, F &&Wait) -> decltype(Wait()) {
    if (!Slot)
        return Wait();
    InFlight mark(Slot, How == Mark::Always);
    try {
        if constexpr (std::is_void_v<decltype(Wait())>) {
            Wait();
            if (How == Mark::Answer)
                mark.answered();
        } else {
            auto result = Wait();
            if (How == Mark::Answer)
                mark.answered();
            return result;
        }
    } catch (const DbError &e) {
        if (Slot->cut() != WatchSlot::Cut::None)
            throw Slot->cut_error();
        if (!e.connection_lost())
            mark.answered();
        throw;
    }
}

} // namespace

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(std::string connectionString, ConnectOptions options)
    : connectionString_(std::move(connectionString)), options_(options) {}

Connection::~Connection() {
    close();
}

void Connection::open() {
    if (session_)
        return;
    const Target t = resolve(connectionString_);
    const std::string &key = target_key(t);
    const auto login = std::chrono::seconds(std::max(options_.login_timeout_s, 1));
    // An SQLite file is opened without waiting for an answer: it shares no clock, and its open
    // looks at the memory only while something is remembered.
    const bool reach = !t.sqlite;
    const bool looked = reach || connect_failures_remembered();
    ConnectClock::time_point deadline = ConnectClock::now() + login;
    if (looked) {
        ConnectStart start = connect_begins(key, login, reach);
        if (start.Failure) {
            openFailure_ = start.Failure->what();
            throw *start.Failure;
        }
        deadline = start.Deadline;
    }
    const ConnectClock::time_point began = ConnectClock::now();
    try {
        if (t.sqlite) {
            session_ = open_sqlite(t.spec, options_, SqliteFile{t.file, t.link});
        } else {
            // The sockets the connect makes are the session's, for the watch over its waits.
            const SocketSnapshot before = socket_snapshot();
            session_ = open_server_session(t, options_, deadline, family_);
            family_ = session_->type();
            if (!session_->limit_idle(options_.idle_transaction_s, options_.idle_session_s))
                say_transactions_unbounded(key, t.spec);
            ConnectSockets sockets(before, t.spec);
            ServerSession named;
            if (options_.watch_answers) {
                named = session_->server_session();
                sockets.round_trip_made();
                sockets.tell_own(*session_, login);
            }
            watch_ = join_answer_watch(key, t.spec, family_, options_, sockets, named);
            if (breaker_) {
                std::lock_guard<std::mutex> lock(breaker_->lock_);
                breaker_->slot_ = watch_;
            }
        }
    } catch (const DbConfigError &e) {
        session_.reset();
        openFailure_ = e.what();
        if (looked)
            connect_ended(key, ConnectEnd::Unknown, nullptr, login, began);
        throw;
    } catch (const DbError &e) {
        session_.reset();
        openFailure_ = e.what();
        const ConnectEnd end = transient_open_failure(t, e) ? ConnectEnd::Unknown
                               : silent_open_failure(e, ConnectClock::now() - began)
                                   ? ConnectEnd::Silent
                                   : ConnectEnd::Answered;
        if (looked || end != ConnectEnd::Unknown)
            if (std::optional<DbError> silent = connect_ended(key, end, &e, login, began)) {
                openFailure_ = silent->what();
                throw *silent;
            }
        throw;
    }
    if (looked)
        connect_ended(key, ConnectEnd::Connected, nullptr, login, began);
    openFailure_.clear();
    lastUsed_ = std::chrono::steady_clock::now();
    ++generation_;
    depth_ = 0;
}

void Connection::close() noexcept {
    watched(watch_.get(), Mark::Always, [this] { session_.reset(); });
    if (breaker_) {
        std::lock_guard<std::mutex> lock(breaker_->lock_);
        breaker_->slot_.reset();
    }
    watch_.reset();
    // Open scopes lost their transaction with the session: they fail until they have ended.
    if (depth_ > 0 && scopes_ > 0)
        lost_ = true;
    depth_ = 0;
    if (scopes_ == 0)
        lost_ = false;
}

bool Connection::is_alive() noexcept {
    if (!session_ || (watch_ && watch_->cut() != WatchSlot::Cut::None))
        return false;
    {
        InFlight mark(watch_.get(), true);
        if (!session_->alive())
            return false;
        mark.answered();
    }
    lastUsed_ = std::chrono::steady_clock::now();
    return true;
}

void Connection::reconnect() {
    // A rebuild gets a new session, never a kept one.
    if (session_)
        session_->discard();
    close();
    open();
}

std::shared_ptr<WaitBreaker> Connection::wait_breaker() {
    if (!breaker_) {
        breaker_ = std::make_shared<WaitBreaker>();
        breaker_->slot_ = watch_;
    }
    return breaker_;
}

void WaitBreaker::break_off() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    if (const std::shared_ptr<WatchSlot> slot = slot_.lock())
        break_off_waits(*slot);
}

std::chrono::steady_clock::time_point WaitBreaker::last_moved() noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const std::shared_ptr<WatchSlot> slot = slot_.lock();
    const int64_t moved = slot ? slot->last_moved() : 0;
    return moved == 0 ? std::chrono::steady_clock::time_point::min()
                      : std::chrono::steady_clock::time_point(
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::nanoseconds(moved)));
}

void Connection::check_connection_string() const {
    resolve(connectionString_);
}

std::string Connection::data_link_file() const {
    try {
        bool has = false;
        const std::string file =
            connection_value(parse_connection_string(connectionString_), "File Name", &has);
        return has ? file : std::string();
    } catch (const DbError &) {
        return {};
    }
}

std::string Connection::provider() const {
    try {
        return resolve(connectionString_).provider;
    } catch (const DbError &) {
        return {};
    }
}

DatabaseType Connection::database_type() const noexcept {
    return session_ ? session_->type() : DatabaseType::Unknown;
}

std::string Connection::server_version() const {
    return session_ ? session_->server_version() : std::string();
}

detail::Session &Connection::session() {
    if (!session_)
        throw DbError(openFailure_.empty()
                          ? std::string("the database connection is closed")
                          : "the database connection is closed (the last connect failed: " +
                                openFailure_ + ")",
                      "08003", 0, true);
    return *session_;
}

void Connection::begin_transaction() {
    if (lost_)
        throw_lost();
    if (depth_ > 0)
        throw DbError("a transaction is already open");
    watched(watch_.get(), Mark::Call, [this] { session().begin(); });
    depth_ = 1;
}

void Connection::commit() {
    if (depth_ == 0)
        throw DbError("no transaction is open");
    if (lost_) {
        rollback();
        throw_lost();
    }
    if (depth_ > 1)
        throw DbError("a nested transaction scope is still open");
    depth_ = 0;
    watched(watch_.get(), Mark::Answer, [this] { session().commit(); });
    lastUsed_ = std::chrono::steady_clock::now();
}

void Connection::rollback() {
    if (depth_ == 0)
        throw DbError("no transaction is open");
    depth_ = 0;
    lost_ = scopes_ > 0; // scopes still open lost their transaction
    watched(watch_.get(), Mark::Answer, [this] { session().rollback(); });
}

[[noreturn]] void Connection::throw_lost() const {
    throw DbError("the transaction was lost (the connection was rebuilt or the database rolled "
                  "it back); its work is undone",
                  "40000");
}

void Connection::savepoint_sql(const char *verb, int depth) {
    const std::string name = "nv_sp_" + std::to_string(depth);
    std::string sql;
    const DatabaseType type = database_type();
    const bool mssql = type >= DatabaseType::MSSQL && type <= DatabaseType::MSSQL2016;
    const std::string_view v(verb);
    if (v == "SAVEPOINT")
        sql = mssql ? "SAVE TRANSACTION " + name : "SAVEPOINT " + name;
    else if (v == "ROLLBACK")
        sql = mssql ? "ROLLBACK TRANSACTION " + name : "ROLLBACK TO SAVEPOINT " + name;
    else if (mssql || type == DatabaseType::Oracle)
        return; // no release: the savepoint ends with the transaction
    else
        sql = "RELEASE SAVEPOINT " + name;
    Query q(*this, std::move(sql));
    q.execute();
}

int Connection::begin_scope() {
    if (lost_)
        throw_lost();
    if (depth_ == 0) {
        watched(watch_.get(), Mark::Call, [this] { session().begin(); });
        depth_ = 1;
    } else {
        savepoint_sql("SAVEPOINT", depth_ + 1);
        ++depth_;
    }
    ++scopes_;
    return depth_;
}

void Connection::commit_scope(int depth) {
    if (lost_ || depth > depth_) {
        if (depth == 1 && depth_ > 0)
            abort_scope(1);
        throw_lost();
    }
    if (depth < depth_)
        throw DbError("a nested transaction scope is still open");
    if (depth == 1) {
        depth_ = 0;
        watched(watch_.get(), Mark::Answer, [this] { session().commit(); });
        lastUsed_ = std::chrono::steady_clock::now();
        return;
    }
    savepoint_sql("RELEASE", depth);
    depth_ = depth - 1;
}

void Connection::abort_scope(int depth) noexcept {
    if (depth > depth_)
        return; // ended already with its transaction
    if (depth == 1) {
        depth_ = 0;
        try {
            if (session_)
                watched(watch_.get(), Mark::Answer, [this] { session_->rollback(); });
        } catch (...) {
            // A rollback that fails has a lost session behind it, which rolled back already;
            // ending a scope never throws, and the next statement on the session says why.
        }
        return;
    }
    if (!lost_) {
        try {
            savepoint_sql("ROLLBACK", depth);
            savepoint_sql("RELEASE", depth);
        } catch (...) {
            // The work of this scope may still stand: the outer scopes must not commit it, and
            // their commit reports the session lost (ending a scope never throws).
            lost_ = true;
        }
    }
    depth_ = depth - 1;
}

void Connection::end_scope() noexcept {
    --scopes_;
    if (scopes_ == 0 && depth_ == 0)
        lost_ = false;
}

void Connection::statement_failed(const DbError &error) noexcept {
    if (depth_ == 0)
        return;
    // SQLSTATE class 40: the database rolled the transaction back (deadlock victim,
    // serialization failure).
    if (error.connection_lost() || error.sql_state().rfind("40", 0) == 0 ||
        (session_ && !session_->transaction_active()))
        lost_ = true;
}

int64_t Connection::execute(std::string_view sql, const Params &params) {
    Query q(*this, std::string(sql));
    for (const auto &[name, value] : params)
        q.bind(name, value);
    return q.execute();
}

DataSet Connection::query(std::string_view sql, const Params &params) {
    Query q(*this, std::string(sql));
    for (const auto &[name, value] : params)
        q.bind(name, value);
    return q.open(); // the data set keeps the statement alive
}

void Connection::execute_batch(const std::vector<BatchStatement> &statements) {
    if (depth_ > 0) {
        for (const auto &s : statements)
            execute(s.sql, s.params);
        return;
    }
    Transaction tx(*this);
    for (const auto &s : statements)
        execute(s.sql, s.params);
    tx.commit();
}

// ---- Query -----------------------------------------------------------------------------------

Query::Query(Connection &connection, std::string sql) : conn_(&connection) {
    set_sql(std::move(sql));
}

Query::~Query() = default;
Query::Query(Query &&) noexcept = default;

void Query::set_sql(std::string sql) {
    sql_ = std::move(sql);
    const bool bs = conn_->session_ && conn_->session_->backslash_escapes();
    parsed_ = std::make_unique<detail::ParsedSql>();
    static_cast<ParsedSqlText &>(*parsed_) = parse_named_parameters(sql_, bs);
    parsed_->backslashEscapes = bs;
    values_.assign(parsed_->names.size(), Value());
    bound_.assign(parsed_->names.size(), false);
    stmt_.reset();
    preparedGeneration_ = 0;
}

const std::vector<std::string> &Query::parameter_names() const noexcept {
    return parsed_->names;
}

Query &Query::bind(std::string_view name, Value value) {
    std::string_view n = name;
    if (!n.empty() && n.front() == ':')
        n.remove_prefix(1);
    const std::string upper = ascii_upper(n);
    for (size_t i = 0; i < parsed_->names.size(); ++i)
        if (parsed_->names[i] == upper) {
            values_[i] = std::move(value);
            bound_[i] = true;
            return *this;
        }
    throw DbError("the statement has no parameter \"" + std::string(n) + "\"");
}

Query &Query::bind_at(size_t index, Value value) {
    if (index >= parsed_->names.size())
        throw DbError("the statement has no parameter " + std::to_string(index + 1));
    values_[index] = std::move(value);
    bound_[index] = true;
    return *this;
}

void Query::clear_bindings() {
    values_.assign(parsed_->names.size(), Value());
    bound_.assign(parsed_->names.size(), false);
}

void Query::ensure_prepared() {
    detail::Session &s = conn_->session();
    if (stmt_ && preparedGeneration_ == conn_->generation() && stmt_->attached())
        return;
    stmt_.reset();
    if (s.backslash_escapes() != parsed_->backslashEscapes) {
        // Literals scan differently in this dialect: find the parameters again, keep the values.
        auto fresh = std::make_unique<detail::ParsedSql>();
        static_cast<ParsedSqlText &>(*fresh) = parse_named_parameters(sql_, s.backslash_escapes());
        fresh->backslashEscapes = s.backslash_escapes();
        std::vector<Value> values(fresh->names.size());
        std::vector<bool> bound(fresh->names.size(), false);
        for (size_t i = 0; i < fresh->names.size(); ++i)
            for (size_t j = 0; j < parsed_->names.size(); ++j)
                if (parsed_->names[j] == fresh->names[i]) {
                    values[i] = values_[j];
                    bound[i] = bound_[j];
                }
        parsed_ = std::move(fresh);
        values_ = std::move(values);
        bound_ = std::move(bound);
    }
    stmt_ = watched(conn_->watch_.get(), Mark::Call, [&] { return s.prepare(*parsed_); });
    preparedGeneration_ = conn_->generation();
}

namespace detail {
namespace {
std::atomic<void (*)()> statementPrologue{nullptr};
} // namespace
void set_statement_prologue(void (*Prologue)()) noexcept {
    statementPrologue.store(Prologue, std::memory_order_relaxed);
}
} // namespace detail

void Query::run() {
    if (conn_->lost_)
        conn_->throw_lost();
    for (size_t i = 0; i < bound_.size(); ++i)
        if (!bound_[i])
            throw DbError("parameter \"" + parsed_->names[i] + "\" has no value");
    ensure_prepared();
    ++stmt_->serial;
    try {
        watched(conn_->watch_.get(), Mark::Answer, [this] {
            if (void (*prologue)() = detail::statementPrologue.load(std::memory_order_relaxed))
                prologue();
            stmt_->reset();
            stmt_->execute(values_, conn_->command_timeout());
        });
    } catch (const DbError &e) {
        conn_->statement_failed(e);
        throw;
    }
    conn_->lastUsed_ = std::chrono::steady_clock::now();
}

int64_t Query::execute() {
    run();
    const int64_t n = stmt_->rows_affected();
    watched(conn_->watch_.get(), Mark::Call, [this] { stmt_->reset(); });
    return n;
}

DataSet Query::open() {
    run();
    DataSet ds;
    ds.stmt_ = stmt_;
    ds.serial_ = stmt_->serial;
    ds.watch_ = conn_->watch_;
    ds.eof_ = !watched(conn_->watch_.get(), Mark::Call, [this] { return stmt_->fetch(); });
    return ds;
}

// ---- DataSet ---------------------------------------------------------------------------------

DataSet::~DataSet() {
    close();
}

DataSet &DataSet::operator=(DataSet &&other) noexcept {
    if (this != &other) {
        close();
        stmt_ = std::move(other.stmt_);
        watch_ = std::move(other.watch_);
        serial_ = other.serial_;
        eof_ = other.eof_;
        other.eof_ = true;
    }
    return *this;
}

void DataSet::close() noexcept {
    if (stmt_ && stmt_->serial == serial_)
        watched(watch_.get(), Mark::Call, [this] { stmt_->reset(); });
    stmt_.reset();
    watch_.reset();
    eof_ = true;
}

void DataSet::check_current() const {
    if (!stmt_ || stmt_->serial != serial_ || !stmt_->attached())
        throw DbError("the data set is closed");
}

void DataSet::next() {
    check_current();
    if (eof_)
        throw DbError("the data set is at its end");
    eof_ = !watched(watch_.get(), Mark::Call, [this] { return stmt_->fetch(); });
}

size_t DataSet::field_count() const noexcept {
    return columns().size();
}

const std::vector<ColumnInfo> &DataSet::columns() const noexcept {
    static const std::vector<ColumnInfo> none;
    if (!stmt_ || stmt_->serial != serial_)
        return none;
    return stmt_->columns();
}

int DataSet::field_index(std::string_view name) const {
    if (!stmt_ || stmt_->serial != serial_)
        return -1;
    return stmt_->field_index(name);
}

Value DataSet::value(size_t index) const {
    check_current();
    if (eof_)
        throw DbError("the data set has no current row");
    if (index >= stmt_->columns().size())
        throw DbError("field index " + std::to_string(index) + " is out of range");
    return stmt_->value(index);
}

Value DataSet::value(std::string_view name) const {
    check_current();
    const int i = stmt_->field_index(name);
    if (i < 0)
        throw DbError("field \"" + std::string(name) + "\" not found");
    return value(static_cast<size_t>(i));
}

// ---- Transaction -----------------------------------------------------------------------------

Transaction::Transaction(Connection &connection)
    : conn_(connection), depth_(connection.begin_scope()) {}

Transaction::~Transaction() {
    if (!done_)
        conn_.abort_scope(depth_);
    conn_.end_scope();
}

void Transaction::commit() {
    if (done_)
        throw DbError("the transaction scope has ended");
    done_ = true;
    try {
        conn_.commit_scope(depth_);
    } catch (...) {
        // A failed release or commit: roll this scope back when the destructor runs; the
        // failure itself goes on to the caller.
        done_ = false;
        throw;
    }
}

} // namespace nv::db
