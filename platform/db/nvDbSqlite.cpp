// SQLite back end: WAL journal, busy timeout, foreign keys on; dates stored as ISO text.
#include "platform/db/nvDbBackend.h"

#include "platform/nvHeldFolder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace nv::db::detail {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void sqlite_fail(sqlite3 *db, int rc, const std::string &what) {
    std::string msg = what;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(msg, {}, rc, false);
}

// The type a column is read as, from its declared type (SQLite's affinity rules).
ValueType declared_type(const char *decl) {
    if (!decl)
        return ValueType::Text;
    const std::string d = ascii_upper(decl);
    if (d.find("INT") != std::string::npos)
        return ValueType::Int64;
    if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
        d.find("TEXT") != std::string::npos)
        return ValueType::Text;
    if (d.find("BLOB") != std::string::npos)
        return ValueType::Binary;
    if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos)
        return ValueType::Date;
    if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
        d.find("DOUB") != std::string::npos)
        return ValueType::Double;
    return ValueType::Text;
}

class SqliteSession;

// Handles of file databases whose connection closed, kept per thread: the next open of the
// same database on that thread takes one over and skips the open, its settings and a cold
// page cache. SQLite checks its page cache against the database at the start of every read,
// so a handle taken over reads what a new one would. Only a handle left as a new one is
// (no transaction, statement, attached database or temporary object) is kept, and one whose
// file was since deleted or replaced is closed instead of taken over.
class SqliteIdleHandles {
public:
    ~SqliteIdleHandles() {
        for (const Idle &h : idle_)
            close_idle(h);
        idle_.clear();
        gone() = true;
    }
    // A kept handle of Path, or nullptr.
    sqlite3 *take(const std::string &path) {
        for (size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i].path != path)
                continue;
            const Idle h = idle_[i];
            idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
            int moved = 1;
            if (h.pid == ::getpid() &&
                sqlite3_file_control(h.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
                moved == 0)
                return h.db;
            close_idle(h);
        }
        return nullptr;
    }
    // Keeps the handle of a closing connection, or closes it.
    static void put(sqlite3 *db, const std::string &path) noexcept {
        try {
            if (!gone() && reusable(db)) {
                auto &idle = instance().idle_;
                if (idle.size() >= kKept) {
                    close_idle(idle.front());
                    idle.erase(idle.begin());
                }
                idle.push_back({path, db, ::getpid()});
                return;
            }
        } catch (const std::exception &) {
            // No room to keep the handle: it is closed below, as one that is not kept.
        }
        sqlite3_close_v2(db);
    }
    static SqliteIdleHandles &instance() {
        thread_local SqliteIdleHandles handles;
        return handles;
    }
    // Only databases in files are kept: every open of a memory database is a new database.
    static bool keeps(const std::string &path) {
        return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
    }
    // Set once the thread's list is gone (its exit): later closes close at once.
    static bool &gone() {
        thread_local bool g = false;
        return g;
    }

private:
    struct Idle {
        std::string path;
        sqlite3 *db;
        pid_t pid; // a forked child leaves its parent's handles alone
    };
    static constexpr size_t kKept = 2;

    static void close_idle(const Idle &h) {
        if (h.pid == ::getpid())
            sqlite3_close_v2(h.db);
    }
    static bool reusable(sqlite3 *db) {
        if (!sqlite3_get_autocommit(db) || sqlite3_next_stmt(db, nullptr) || sqlite3_db_name(db, 2))
            return false;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_temp_master LIMIT 1", -1, &st, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(st);
            return false;
        }
        const bool empty = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return empty;
    }

    std::vector<Idle> idle_;
};

class SqliteStatement final : public Statement {
public:
    SqliteStatement(SqliteSession *session, sqlite3 *db, sqlite3_stmt *stmt)
        : session_(session), db_(db), stmt_(stmt) {
        const int n = sqlite3_column_count(stmt_);
        std::vector<ColumnInfo> cols;
        cols.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            ColumnInfo c;
            const char *name = sqlite3_column_name(stmt_, i);
            c.name = name ? name : "";
            const char *decl = sqlite3_column_decltype(stmt_, i);
            c.type_name = decl ? decl : "";
            c.type = declared_type(decl);
            cols.push_back(std::move(c));
        }
        set_columns(std::move(cols));
    }
    ~SqliteStatement() override { detach(); }

    void detach() noexcept {
        if (stmt_)
            sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        session_ = nullptr;
    }
    bool attached() const noexcept override { return stmt_ != nullptr; }

    void execute(const std::vector<Value> &values, int timeoutSeconds) override;
    bool fetch() override;
    Value value(size_t col) override;
    int64_t rows_affected() override { return changes_; }
    void reset() noexcept override {
        if (stmt_)
            sqlite3_reset(stmt_);
        pending_ = false;
    }

private:
    int step();

    SqliteSession *session_;
    sqlite3 *db_;
    sqlite3_stmt *stmt_;
    bool pending_ = false; // a row from execute's first step waits for the first fetch
    bool done_ = false;
    int64_t changes_ = -1;
};

class SqliteSession final : public Session {
public:
    SqliteSession(sqlite3 *db, const ConnectOptions &options, std::string keptPath = {})
        : db_(db), keptPath_(std::move(keptPath)) {
        sqlite3_progress_handler(db_, 1000, &SqliteSession::progress, this);
        (void)options;
    }
    ~SqliteSession() override {
        for (auto &w : statements_)
            if (auto s = w.lock())
                s->detach();
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        if (keptPath_.empty())
            sqlite3_close_v2(db_);
        else
            SqliteIdleHandles::put(db_, keptPath_);
    }

    void keep_none() noexcept { keptPath_.clear(); }
    void discard() noexcept override { keep_none(); }

    std::shared_ptr<Statement> prepare(const ParsedSql &sql) override {
        const std::string text = sql.with_numbered_marks();
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size() + 1),
                                    SQLITE_PREPARE_PERSISTENT, &st, &tail);
        if (rc != SQLITE_OK)
            sqlite_fail(db_, rc, "SQL error");
        if (!st)
            throw DbError("the statement is empty");
        if (tail && *tail) {
            std::string rest(tail);
            if (rest.find_first_not_of(" \t\r\n;") != std::string::npos) {
                sqlite3_finalize(st);
                throw DbError("one statement expected; use a batch for several");
            }
        }
        auto s = std::make_shared<SqliteStatement>(this, db_, st);
        if (statements_.size() >= 64 + 2 * live_) {
            std::erase_if(statements_, [](const auto &w) { return w.expired(); });
            live_ = statements_.size();
        }
        statements_.push_back(s);
        return s;
    }

    void exec(const char *sql) {
        deadline_ = Clock::time_point::max();
        char *err = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw DbError(std::string(sql) + ": " + msg, {}, rc);
        }
    }
    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK");
    }
    bool transaction_active() noexcept override { return !sqlite3_get_autocommit(db_); }
    bool alive() noexcept override {
        try {
            exec("SELECT 1");
            return true;
        } catch (const std::exception &) {
            // The probe's answer is the whole point: a session that cannot run it is not alive.
            return false;
        }
    }
    DatabaseType type() const noexcept override { return DatabaseType::SQLite; }
    std::string server_version() const override {
        return std::string("SQLite ") + sqlite3_libversion();
    }

    void set_deadline(int timeoutSeconds) {
        deadline_ = timeoutSeconds > 0 ? Clock::now() + std::chrono::seconds(timeoutSeconds)
                                       : Clock::time_point::max();
    }
    bool timed_out() const { return Clock::now() > deadline_; }

private:
    static int progress(void *self) {
        return static_cast<SqliteSession *>(self)->timed_out() ? 1 : 0;
    }

    sqlite3 *db_;
    std::string keptPath_; // a database whose handle is kept for the thread's next open
    std::vector<std::weak_ptr<SqliteStatement>> statements_;
    size_t live_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
};

void SqliteStatement::execute(const std::vector<Value> &values, int timeoutSeconds) {
    if (!stmt_)
        throw DbError("the statement's connection was closed", "08003", 0, true);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    for (size_t i = 0; i < values.size(); ++i) {
        const int idx = static_cast<int>(i + 1);
        const Value &v = values[i];
        int rc = SQLITE_OK;
        switch (v.type()) {
        case ValueType::Null:
            rc = sqlite3_bind_null(stmt_, idx);
            break;
        case ValueType::Text:
            rc = sqlite3_bind_text64(stmt_, idx, v.bytes().data(), v.bytes().size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case ValueType::Binary:
            rc = sqlite3_bind_blob64(stmt_, idx, v.bytes().data(), v.bytes().size(),
                                     SQLITE_TRANSIENT);
            break;
        case ValueType::Int32:
        case ValueType::Int64:
            rc = sqlite3_bind_int64(stmt_, idx, v.as_int64());
            break;
        case ValueType::Double:
            rc = sqlite3_bind_double(stmt_, idx, v.as_double());
            break;
        case ValueType::Date: {
            const std::string t = v.as_text();
            rc = sqlite3_bind_text64(stmt_, idx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK)
            sqlite_fail(db_, rc, "binding a parameter failed");
    }
    session_->set_deadline(timeoutSeconds);
    done_ = false;
    const int64_t totalBefore = sqlite3_total_changes64(db_);
    const int rc = step();
    pending_ = rc == SQLITE_ROW;
    done_ = rc == SQLITE_DONE;
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE; only trust it
    // when this statement changed something.
    changes_ = (sqlite3_stmt_readonly(stmt_) || sqlite3_total_changes64(db_) == totalBefore)
                   ? 0
                   : sqlite3_changes64(db_);
}

int SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return rc;
    const bool timeout = rc == SQLITE_INTERRUPT && session_->timed_out();
    std::string msg = timeout ? "the statement exceeded its command timeout" : sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DbError(msg, {}, rc);
}

bool SqliteStatement::fetch() {
    if (!stmt_)
        throw DbError("the statement's connection was closed", "08003", 0, true);
    if (pending_) {
        pending_ = false;
        return true;
    }
    if (done_)
        return false;
    if (step() == SQLITE_ROW)
        return true;
    done_ = true;
    return false;
}

Value SqliteStatement::value(size_t col) {
    const int c = static_cast<int>(col);
    switch (sqlite3_column_type(stmt_, c)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER: {
        const int64_t i = sqlite3_column_int64(stmt_, c);
        return Value(i);
    }
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt_, c));
    case SQLITE_BLOB: {
        const void *p = sqlite3_column_blob(stmt_, c);
        const int n = sqlite3_column_bytes(stmt_, c);
        return Value::binary(std::string(static_cast<const char *>(p), static_cast<size_t>(n)));
    }
    default: {
        const unsigned char *p = sqlite3_column_text(stmt_, c);
        const int n = sqlite3_column_bytes(stmt_, c);
        std::string s(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
        if (columns()[col].type == ValueType::Date) {
            Date d;
            if (parse_date(s, d))
                return Value(d);
        }
        return Value(std::move(s));
    }
    }
}

} // namespace

namespace {

// The database file a data link names, before SQLite opens it without creating it: a missing
// file is made only with Create, new (O_EXCL: never through a link or over a file that
// appeared meanwhile), in a folder held by its descriptor that belongs to this process's user;
// a missing or empty file is otherwise the installation's database not set up.
void sqlite_prepare_linked(const SqliteFile &File, bool Create) {
    const std::string named =
        "SQLite database \"" + File.Path + "\" (data link file \"" + File.DataLink + "\")";
    struct stat st {};
    if (::stat(File.Path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_size == 0 && !Create)
            throw DbMissingDatabase(named + " is an empty file: it holds no tables");
        return; // what else is wrong with it SQLite says
    }
    if (errno != ENOENT)
        return;
    if (!Create)
        throw DbMissingDatabase(named + " does not exist");
    const platform::PathParts place = platform::split_path(File.Path);
    const platform::HeldFolder in = platform::hold_folder(place.folder);
    if (in.failed())
        throw DbConfigError("cannot create " + named + ": " + in.why_not_held());
    struct stat dir {};
    const uid_t me = platform::files_user();
    if (const platform::FileResult looked = in.stat_self(dir); looked.failed())
        throw DbError("cannot create " + named + ": " + looked.reason());
    if (dir.st_uid != me)
        throw DbConfigError("cannot create " + named + ": its folder '" + in.path() +
                            "' belongs to " + platform::user_name(dir.st_uid) + ", not to " +
                            platform::user_name(me));
    const platform::OpenedFile made = in.open_file(place.name, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (made.failed() && made.error() != EEXIST)
        throw DbError("cannot create " + named + ": " + made.reason());
}

} // namespace

std::unique_ptr<Session> open_sqlite(const std::string &path, const ConnectOptions &options,
                                     const SqliteFile &File) {
    const bool keep = SqliteIdleHandles::keeps(path) && !SqliteIdleHandles::gone();
    const int busyMs = std::max(options.connect_timeout_s, 1) * 1000;
    if (keep) {
        if (sqlite3 *kept = SqliteIdleHandles::instance().take(path)) {
            sqlite3_busy_timeout(kept, busyMs);
            return std::make_unique<SqliteSession>(kept, options, path);
        }
    }
    // A file a data link names is opened without creating it (see sqlite_prepare_linked).
    const bool linked = !File.DataLink.empty() && !File.Path.empty();
    if (linked)
        sqlite_prepare_linked(File, options.create_database);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | (linked ? 0 : SQLITE_OPEN_CREATE) |
                                 SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = "cannot open SQLite database \"" + path +
                          "\": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw DbError(msg, {}, rc, true);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyMs);
    auto session = std::make_unique<SqliteSession>(db, options, keep ? path : std::string());
    try {
        if (path != ":memory:" && path.rfind("file::memory:", 0) != 0)
            session->exec("PRAGMA journal_mode=WAL");
        session->exec("PRAGMA foreign_keys=ON");
        session->exec("PRAGMA synchronous=NORMAL");
        // Savepoint journals and temporary structures in memory: nested scopes open one per
        // savepoint, and a temporary file each costs more than the statements they guard.
        session->exec("PRAGMA temp_store=MEMORY");
    } catch (const DbError &e) {
        session->keep_none(); // a handle without its settings is closed, never kept
        throw DbError("cannot open SQLite database \"" + path + "\": " + e.what(), {},
                      e.native_code(), true);
    }
    return session;
}

} // namespace nv::db::detail
