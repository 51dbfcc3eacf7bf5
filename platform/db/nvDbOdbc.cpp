// ODBC back end over unixODBC: wide (UTF-16) calls, parameters bound by position, long data
// read in pieces.
#include "platform/db/nvDbBackend.h"
#include "platform/nvSharedLibrary.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 2-byte SQLWCHAR");

namespace nv::db::detail {

namespace {

// The driver manager's entry points, taken from the library when the environment is made
// (see environment()): the library and its dependencies are loaded only by programs that
// reach a server database, not at every start.
#define NV_ODBC_ENTRIES(X)                                                                         \
    X(SQLAllocHandle)                                                                              \
    X(SQLBindParameter)                                                                            \
    X(SQLColAttributeW)                                                                            \
    X(SQLDescribeColW)                                                                             \
    X(SQLDisconnect)                                                                               \
    X(SQLDriverConnectW)                                                                           \
    X(SQLEndTran)                                                                                  \
    X(SQLExecDirectW)                                                                              \
    X(SQLExecute)                                                                                  \
    X(SQLFetch)                                                                                    \
    X(SQLFreeHandle)                                                                               \
    X(SQLFreeStmt)                                                                                 \
    X(SQLGetConnectAttr)                                                                           \
    X(SQLGetData)                                                                                  \
    X(SQLGetDiagRecW)                                                                              \
    X(SQLGetInfoW)                                                                                 \
    X(SQLNumResultCols)                                                                            \
    X(SQLPrepareW)                                                                                 \
    X(SQLRowCount)                                                                                 \
    X(SQLSetConnectAttr)                                                                           \
    X(SQLSetEnvAttr)                                                                               \
    X(SQLSetStmtAttr)

NV_SHARED_LIBRARY_TABLE(Odbc, NV_ODBC_ENTRIES, NV_ODBC_SONAME, true, nullptr);

// The entry points by name, filled once the driver manager is loaded.
struct OdbcEntries {
#define NV_ODBC_SLOT(f) decltype(&::f) f = nullptr;
    NV_ODBC_ENTRIES(NV_ODBC_SLOT)
#undef NV_ODBC_SLOT
};
OdbcEntries g_odbc;

// Loads the driver manager once (its symbols serve the drivers it opens); false when it or
// one of its functions is missing.
bool loadDriverManager() {
    static const bool loaded = [] {
        if (!Odbc::Library().load())
            return false;
#define NV_ODBC_FILL(f) g_odbc.f = NV_ENTRY(Odbc, f);
        NV_ODBC_ENTRIES(NV_ODBC_FILL)
#undef NV_ODBC_FILL
        return true;
    }();
    return loaded;
}

SQLWCHAR *wide(std::u16string &s) {
    return reinterpret_cast<SQLWCHAR *>(s.data());
}

// The process-wide ODBC environment (ODBC 3 behaviour).
SQLHENV environment() {
    if (!loadDriverManager())
        throw DbError("the ODBC driver manager cannot be loaded (" + Odbc::Library().error() + ")");
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(g_odbc.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            return static_cast<SQLHENV>(SQL_NULL_HENV);
        g_odbc.SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                             0);
        return h;
    }();
    if (env == SQL_NULL_HENV)
        throw DbError("the ODBC driver manager cannot be initialised");
    return env;
}

bool lost_state(const std::string &state, long native) {
    // SQLSTATE class 08 (connection exception) and the MySQL family's "server has gone away",
    // "lost connection" and "connection killed".
    return state.rfind("08", 0) == 0 || native == 2006 || native == 2013 || native == 1927 ||
           native == 2055;
}

// Throws the diagnostics of a handle as DbError.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, const std::string &what) {
    std::string msg = what, firstState;
    long firstNative = 0;
    bool lost = false;
    for (SQLSMALLINT rec = 1; rec <= 10; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT len = 0;
        SQLRETURN rc = g_odbc.SQLGetDiagRecW(type, h, rec, state, &native, text,
                                             static_cast<SQLSMALLINT>(std::size(text)), &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        const std::string st =
            utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t *>(state), 5));
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)),
                                          std::size(text) - 1);
        const std::string tx =
            utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), n));
        msg += rec == 1 ? ": " : "; ";
        msg += tx + " (SQLSTATE " + st + ")";
        if (rec == 1) {
            firstState = st;
            firstNative = native;
        }
        lost = lost || lost_state(st, native);
    }
    throw DbError(msg, firstState, firstNative, lost);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char *what) {
    if (!SQL_SUCCEEDED(rc))
        fail(type, h, what);
}

ValueType value_type_of(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return ValueType::Binary;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
        return ValueType::Int64;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return ValueType::Double;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
        return ValueType::Date;
    default:
        return ValueType::Text;
    }
}

class OdbcSession;
void apply_session_timeout(OdbcSession *session, int timeoutSeconds);

class OdbcStatement final : public Statement {
public:
    OdbcStatement(OdbcSession *session, SQLHSTMT h) : session_(session), h_(h) {}
    ~OdbcStatement() override { detach(); }

    void detach() noexcept {
        if (h_)
            g_odbc.SQLFreeHandle(SQL_HANDLE_STMT, h_);
        h_ = SQL_NULL_HSTMT;
    }
    bool attached() const noexcept override { return h_ != SQL_NULL_HSTMT; }

    void execute(const std::vector<Value> &values, int timeoutSeconds) override;
    bool fetch() override;
    Value value(size_t col) override { return row_[col]; }
    int64_t rows_affected() override { return rowCount_; }
    void reset() noexcept override {
        if (h_)
            g_odbc.SQLFreeStmt(h_, SQL_CLOSE);
    }

    std::vector<size_t> markers; // distinct-name index of each "?"

private:
    struct Param {
        std::u16string text;
        std::string bytes;
        int64_t i64 = 0;
        double dbl = 0;
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN ind = 0;
    };
    void describe();
    Value read_column(SQLUSMALLINT col, ValueType type);

    OdbcSession *session_;
    SQLHSTMT h_;
    std::vector<Param> params_;
    std::vector<Value> row_;
    int64_t rowCount_ = -1;
};

void OdbcStatement::execute(const std::vector<Value> &values, int timeoutSeconds) {
    if (!h_)
        throw DbError("the statement's connection was closed", "08003", 0, true);
    g_odbc.SQLFreeStmt(h_, SQL_CLOSE);
    g_odbc.SQLFreeStmt(h_, SQL_RESET_PARAMS);
    g_odbc.SQLSetStmtAttr(
        h_, SQL_ATTR_QUERY_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(timeoutSeconds, 0))), 0);
    params_.assign(markers.size(), Param());
    for (size_t k = 0; k < markers.size(); ++k) {
        const Value &v = values[markers[k]];
        Param &p = params_[k];
        const SQLUSMALLINT no = static_cast<SQLUSMALLINT>(k + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (v.type()) {
        case ValueType::Null:
            p.ind = SQL_NULL_DATA;
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                         nullptr, 0, &p.ind);
            break;
        case ValueType::Text: {
            p.text = utf8_to_utf16(v.bytes());
            p.ind = static_cast<SQLLEN>(p.text.size() * sizeof(char16_t));
            const SQLULEN chars = std::max<SQLULEN>(p.text.size(), 1);
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                         chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, chars, 0,
                                         wide(p.text), p.ind, &p.ind);
            break;
        }
        case ValueType::Binary:
            p.bytes = v.bytes();
            p.ind = static_cast<SQLLEN>(p.bytes.size());
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                         std::max<SQLULEN>(p.bytes.size(), 1), 0, p.bytes.data(),
                                         p.ind, &p.ind);
            break;
        case ValueType::Int32:
        case ValueType::Int64:
            p.i64 = v.as_int64();
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                                         &p.i64, 0, nullptr);
            break;
        case ValueType::Double:
            p.dbl = v.as_double();
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                         &p.dbl, 0, nullptr);
            break;
        case ValueType::Date: {
            const DateParts d = decode_date(v.as_date());
            p.ts.year = static_cast<SQLSMALLINT>(d.year);
            p.ts.month = static_cast<SQLUSMALLINT>(d.month);
            p.ts.day = static_cast<SQLUSMALLINT>(d.day);
            p.ts.hour = static_cast<SQLUSMALLINT>(d.hour);
            p.ts.minute = static_cast<SQLUSMALLINT>(d.minute);
            p.ts.second = static_cast<SQLUSMALLINT>(d.second);
            p.ts.fraction = static_cast<SQLUINTEGER>(d.millisecond) * 1000000u;
            rc = g_odbc.SQLBindParameter(h_, no, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                         SQL_TYPE_TIMESTAMP, 23, 3, &p.ts, sizeof p.ts, nullptr);
            break;
        }
        }
        check(rc, SQL_HANDLE_STMT, h_, "binding a parameter failed");
    }
    apply_session_timeout(session_, timeoutSeconds);
    const SQLRETURN rc = g_odbc.SQLExecute(h_);
    if (rc != SQL_NO_DATA)
        check(rc, SQL_HANDLE_STMT, h_, "SQL error");
    SQLLEN count = -1;
    if (!SQL_SUCCEEDED(g_odbc.SQLRowCount(h_, &count)))
        count = -1;
    rowCount_ = count;
    describe();
}

void OdbcStatement::describe() {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(g_odbc.SQLNumResultCols(h_, &n)) || n <= 0) {
        if (!columns().empty())
            set_columns({});
        return;
    }
    std::vector<ColumnInfo> cols;
    cols.reserve(static_cast<size_t>(n));
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        check(g_odbc.SQLDescribeColW(h_, i, name, static_cast<SQLSMALLINT>(std::size(name)),
                                     &nameLen, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, h_, "reading the result's columns failed");
        ColumnInfo c;
        c.name = utf16_to_utf8(std::u16string_view(
            reinterpret_cast<const char16_t *>(name),
            std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLen, 0)),
                             std::size(name) - 1)));
        c.type = value_type_of(type);
        c.size = static_cast<int64_t>(size);
        c.nullable = nullable != SQL_NO_NULLS;
        SQLWCHAR tn[128];
        SQLSMALLINT tnLen = 0;
        if (SQL_SUCCEEDED(
                g_odbc.SQLColAttributeW(h_, i, SQL_DESC_TYPE_NAME, tn, sizeof tn, &tnLen, nullptr)))
            c.type_name = utf16_to_utf8(std::u16string_view(
                reinterpret_cast<const char16_t *>(tn),
                std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(tnLen, 0)) / 2,
                                 std::size(tn) - 1)));
        cols.push_back(std::move(c));
    }
    set_columns(std::move(cols));
}

bool OdbcStatement::fetch() {
    if (!h_)
        throw DbError("the statement's connection was closed", "08003", 0, true);
    if (columns().empty())
        return false;
    const SQLRETURN rc = g_odbc.SQLFetch(h_);
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, SQL_HANDLE_STMT, h_, "fetching a row failed");
    row_.resize(columns().size());
    for (size_t i = 0; i < columns().size(); ++i)
        row_[i] = read_column(static_cast<SQLUSMALLINT>(i + 1), columns()[i].type);
    return true;
}

Value OdbcStatement::read_column(SQLUSMALLINT col, ValueType type) {
    SQLLEN ind = 0;
    switch (type) {
    case ValueType::Int32:
    case ValueType::Int64: {
        SQLBIGINT v = 0;
        check(g_odbc.SQLGetData(h_, col, SQL_C_SBIGINT, &v, 0, &ind), SQL_HANDLE_STMT, h_,
              "reading a field failed");
        return ind == SQL_NULL_DATA ? Value() : Value(static_cast<int64_t>(v));
    }
    case ValueType::Double: {
        double v = 0;
        check(g_odbc.SQLGetData(h_, col, SQL_C_DOUBLE, &v, 0, &ind), SQL_HANDLE_STMT, h_,
              "reading a field failed");
        return ind == SQL_NULL_DATA ? Value() : Value(v);
    }
    case ValueType::Date: {
        SQL_TIMESTAMP_STRUCT ts{};
        check(g_odbc.SQLGetData(h_, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind),
              SQL_HANDLE_STMT, h_, "reading a field failed");
        if (ind == SQL_NULL_DATA)
            return Value();
        DateParts d;
        d.year = ts.year;
        d.month = ts.month;
        d.day = ts.day;
        d.hour = ts.hour;
        d.minute = ts.minute;
        d.second = ts.second;
        d.millisecond = static_cast<int>(ts.fraction / 1000000u);
        if (d.year == 0 && d.month == 0 && d.day == 0) { // a time without a date
            d.year = 1899;
            d.month = 12;
            d.day = 30;
        }
        try {
            return Value(encode_date(d));
        } catch (const DbError &) {
            return Value(); // "zero" dates of the MySQL family
        }
    }
    case ValueType::Binary:
    case ValueType::Null:
    case ValueType::Text:
        break;
    }
    // Text and bytes: read in pieces until the driver has no more.
    const bool binary = type == ValueType::Binary;
    const SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_WCHAR;
    const size_t unit = binary ? 1 : sizeof(char16_t);
    const size_t term = binary ? 0 : unit; // wide pieces end in a terminator
    std::string acc;
    std::vector<char> buf(8192);
    bool any = false;
    for (;;) {
        SQLRETURN rc =
            g_odbc.SQLGetData(h_, col, ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
        if (rc == SQL_NO_DATA)
            break;
        check(rc, SQL_HANDLE_STMT, h_, "reading a field failed");
        if (ind == SQL_NULL_DATA)
            return Value();
        any = true;
        const size_t room = buf.size() - term;
        const bool more = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room;
        const size_t got = more ? room - room % unit : static_cast<size_t>(ind);
        acc.append(buf.data(), got);
        if (!more || rc == SQL_SUCCESS)
            break;
        // The rest in one piece when the driver tells its length.
        if (ind != SQL_NO_TOTAL && buf.size() < static_cast<size_t>(ind) - got + term + unit)
            buf.resize(static_cast<size_t>(ind) - got + term + unit);
    }
    if (!any && binary)
        return Value::binary({});
    if (binary)
        return Value::binary(std::move(acc));
    return Value(utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t *>(acc.data()), acc.size() / 2)));
}

class OdbcSession final : public Session {
public:
    OdbcSession(SQLHDBC dbc, const ConnectOptions &options) : dbc_(dbc), options_(options) {
        const std::string dbms = info(SQL_DBMS_NAME);
        version_ = dbms + " " + info(SQL_DBMS_VER);
        const std::string u = ascii_upper(dbms);
        if (u.find("MYSQL") != std::string::npos || u.find("MARIADB") != std::string::npos)
            type_ = DatabaseType::MySQL;
        else if (u.find("SQL SERVER") != std::string::npos)
            type_ = DatabaseType::MSSQL;
        else if (u.find("ORACLE") != std::string::npos)
            type_ = DatabaseType::Oracle;
        else if (u.find("DB2") != std::string::npos)
            type_ = DatabaseType::DB2;
        else if (u.find("INFORMIX") != std::string::npos)
            type_ = DatabaseType::Informix;
        else if (u.find("SQLITE") != std::string::npos)
            type_ = DatabaseType::SQLite;
    }
    ~OdbcSession() override {
        for (auto &w : statements_)
            if (auto s = w.lock())
                s->detach();
        if (!autocommit_)
            g_odbc.SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        g_odbc.SQLDisconnect(dbc_);
        g_odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }

    std::shared_ptr<Statement> prepare(const ParsedSql &sql) override {
        SQLHSTMT h = SQL_NULL_HSTMT;
        check(g_odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h), SQL_HANDLE_DBC, dbc_,
              "creating a statement failed");
        auto s = std::make_shared<OdbcStatement>(this, h);
        s->markers = sql.markers;
        std::u16string text = utf8_to_utf16(sql.with_question_marks());
        check(g_odbc.SQLPrepareW(h, wide(text), static_cast<SQLINTEGER>(text.size())),
              SQL_HANDLE_STMT, h, "SQL error");
        if (statements_.size() >= 64 + 2 * live_) {
            std::erase_if(statements_, [](const auto &w) { return w.expired(); });
            live_ = statements_.size();
        }
        statements_.push_back(s);
        return s;
    }

    void set_autocommit(bool on) {
        check(g_odbc.SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                           on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                       0),
              SQL_HANDLE_DBC, dbc_, "switching auto-commit failed");
        autocommit_ = on;
    }
    void begin() override { set_autocommit(false); }
    void commit() override { end(SQL_COMMIT, "commit failed"); }
    void rollback() override { end(SQL_ROLLBACK, "rollback failed"); }

    bool alive() noexcept override {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(
                g_odbc.SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE)
            return false;
        // A round trip: the session may have died without the driver knowing yet.
        SQLHSTMT h = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(g_odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h)))
            return false;
        g_odbc.SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                  std::clamp(options_.connect_timeout_s, 1, 30))),
                              0);
        std::u16string probe = utf8_to_utf16(probe_sql());
        const bool ok = SQL_SUCCEEDED(g_odbc.SQLExecDirectW(h, wide(probe), SQL_NTS));
        g_odbc.SQLFreeHandle(SQL_HANDLE_STMT, h);
        return ok;
    }

    DatabaseType type() const noexcept override { return type_; }
    std::string server_version() const override { return version_; }
    bool backslash_escapes() const noexcept override { return type_ == DatabaseType::MySQL; }

    // The MySQL family server's name for itself, as SQL: unique among the servers behind one
    // balancer.
    static constexpr const char *kServerName = "CONCAT(@@hostname, ':', @@port, ':', @@server_id)";
    // Two readings of a server's start a restart apart differ by more than this (seconds): the
    // start is its clock less its uptime, both in whole seconds.
    static constexpr int64_t kStartSlack = 2;

    // When the server started, in seconds of its clock, as SQL (MariaDB keeps its status in
    // information_schema, MySQL in performance_schema).
    std::string started_sql() const {
        const bool maria = ascii_upper(version_).find("MARIADB") != std::string::npos;
        return std::string("(SELECT UNIX_TIMESTAMP() - VARIABLE_VALUE FROM ") +
               (maria ? "information_schema.GLOBAL_STATUS" : "performance_schema.global_status") +
               " WHERE VARIABLE_NAME = 'UPTIME')";
    }

    ServerSession server_session() override {
        if (type_ != DatabaseType::MySQL)
            return {};
        // The session's id, its server's name and start, and how the server shows it in its
        // process list (account and client address), in one statement.
        try {
            const auto found =
                rows("SELECT CONNECTION_ID(), " + std::string(kServerName) + ", " + started_sql() +
                         ", P.USER, P.HOST FROM (SELECT 1 AS X) D LEFT JOIN "
                         "information_schema.PROCESSLIST P ON P.ID = CONNECTION_ID()",
                     {}, 5);
            if (!found.empty() && !found.front()[0].is_null()) {
                const std::vector<Value> &r = found.front();
                ServerSession s;
                s.Id = r[0].as_int64();
                s.Server = r[1].as_text();
                if (!r[2].is_null() && !r[3].is_null() && !r[4].is_null()) {
                    s.Started = r[2].as_int64();
                    s.User = r[3].as_text();
                    s.Client = r[4].as_text();
                }
                return s;
            }
        } catch (const DbError &e) {
            if (e.connection_lost())
                throw;
            // A server that keeps its status elsewhere: named without its start, never ended.
        }
        const auto found = rows("SELECT CONNECTION_ID(), " + std::string(kServerName), {}, 2);
        if (found.empty() || found.front()[0].is_null())
            return {};
        ServerSession s;
        s.Id = found.front()[0].as_int64();
        s.Server = found.front()[1].as_text();
        return s;
    }
    std::vector<ServerSession> idle_sessions(const std::vector<ServerSession> &Asked,
                                             int IdleS) override {
        if (type_ != DatabaseType::MySQL || Asked.empty())
            return {};
        // The server's name and the rows of the asked ids, each with whether it runs a
        // statement or ran one lately, in one statement (a balancer may send each statement to
        // another server). A session is busy only in a row that is its own (its account and
        // client address: after a restart another client's session may have its id); the
        // other sessions of this server are idle, or gone.
        std::string sql = "SELECT " + std::string(kServerName) +
                          ", P.ID, P.USER, P.HOST, CASE WHEN P.COMMAND <> 'Sleep' OR P.TIME < "
                          ":IDLE THEN 1 ELSE 0 END FROM (SELECT 1 AS X) D LEFT JOIN "
                          "information_schema.PROCESSLIST P ON P.ID IN (";
        std::vector<Value> values{Value(static_cast<int64_t>(IdleS))};
        for (size_t i = 0; i < Asked.size(); ++i) {
            sql += (i ? ", :ID" : ":ID") + std::to_string(i);
            values.emplace_back(Asked[i].Id);
        }
        const auto found = rows(sql + ")", values, 5);
        if (found.empty())
            return {};
        const std::string server = found.front()[0].as_text();
        std::vector<ServerSession> idle;
        for (const ServerSession &s : Asked) {
            if (s.Server != server)
                continue;
            bool busy = false;
            for (const std::vector<Value> &row : found)
                busy = busy ||
                       (!row[1].is_null() && row[1].as_int64() == s.Id && row[4].as_int64() == 1 &&
                        (s.User.empty() ||
                         (row[2].as_text() == s.User && row[3].as_text() == s.Client)));
            if (!busy)
                idle.push_back(s);
        }
        return idle;
    }
    bool limit_idle(int TransactionS, int SessionS) override {
        if (type_ != DatabaseType::MySQL || (TransactionS <= 0 && SessionS <= 0))
            return true;
        const std::string session = SessionS > 0 ? "wait_timeout = LEAST(@@SESSION.wait_timeout, " +
                                                       std::to_string(SessionS) + ")"
                                                 : std::string();
        const bool maria = ascii_upper(version_).find("MARIADB") != std::string::npos;
        if (TransactionS > 0 && maria) {
            // The server's bounds of idle writing and of idle reading transactions take the
            // place of the general one where set: each set is kept only when shorter.
            const std::string n = std::to_string(TransactionS);
            const auto bound = [&](const std::string &Name, const std::string &Unset) {
                const std::string v = "@@SESSION." + Name;
                return Name + " = IF(" + v + " > 0, LEAST(" + v + ", " + n + "), " + Unset + ")";
            };
            try {
                rows("SET SESSION " + (session.empty() ? std::string() : session + ", ") +
                         bound("idle_transaction_timeout", n) + ", " +
                         bound("idle_write_transaction_timeout", "0") + ", " +
                         bound("idle_readonly_transaction_timeout", "0"),
                     {}, 0);
                return true;
            } catch (const DbError &e) {
                if (e.connection_lost() || e.native_code() != 1193) // unknown variable: older
                    throw;
            }
        }
        if (!session.empty())
            rows("SET SESSION " + session, {}, 0);
        return TransactionS <= 0;
    }
    int idle_limit_s() override {
        if (type_ != DatabaseType::MySQL)
            return 0;
        const auto found = rows("SELECT @@SESSION.wait_timeout", {}, 1);
        if (found.empty() || found.front()[0].is_null())
            return 0;
        // The server's largest is a year.
        return static_cast<int>(std::clamp<int64_t>(found.front()[0].as_int64(), 0, 31'536'000));
    }
    bool end_session(const ServerSession &S) override {
        if (type_ != DatabaseType::MySQL)
            return true;
        // The server's name and start, and the row of the id: ended only when this is the
        // session's server in the same incarnation and the row is provably the session's.
        const auto found = rows("SELECT " + std::string(kServerName) + ", " + started_sql() +
                                    ", P.USER, P.HOST FROM (SELECT 1 AS X) D LEFT JOIN "
                                    "information_schema.PROCESSLIST P ON P.ID = :ID",
                                {Value(S.Id)}, 4);
        // The id names another session on another server behind the same balancer.
        if (found.empty() || found.front()[0].as_text() != S.Server)
            return false;
        const std::vector<Value> &r = found.front();
        if (!session_is(S, r[1], r[2], r[3]))
            return true;
        try {
            rows("KILL CONNECTION :ID", {Value(S.Id)}, 0);
        } catch (const DbError &e) {
            if (e.native_code() != 1094) // "Unknown thread id": it ended already
                throw;
        }
        return true;
    }

    // The row of S's id (User, Host) on a server started at Started is provably S: the same
    // incarnation, account and client as the row S read of itself at its connect, in whatever
    // form the server shows its client (an address, a name, a proxy's address).
    static bool session_is(const ServerSession &S, const Value &Started, const Value &User,
                           const Value &Host) {
        if (!S.provable() || Started.is_null() || User.is_null() || Host.is_null())
            return false;
        return std::abs(Started.as_int64() - S.Started) <= kStartSlack &&
               User.as_text() == S.User && Host.as_text() == S.Client;
    }

    // The MySQL family's driver ignores the statement timeout attribute; the server's own
    // limit for the session does the work instead (MariaDB in seconds, MySQL in milliseconds).
    void apply_timeout(int seconds) {
        if (type_ != DatabaseType::MySQL || seconds == sessionTimeout_)
            return;
        const bool maria = ascii_upper(version_).find("MARIADB") != std::string::npos;
        const std::string sql =
            maria ? "SET SESSION max_statement_time = " + std::to_string(std::max(seconds, 0))
                  : "SET SESSION max_execution_time = " +
                        std::to_string(static_cast<long long>(std::max(seconds, 0)) * 1000);
        SQLHSTMT h = SQL_NULL_HSTMT;
        check(g_odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h), SQL_HANDLE_DBC, dbc_,
              "creating a statement failed");
        std::u16string text = utf8_to_utf16(sql);
        const SQLRETURN rc = g_odbc.SQLExecDirectW(h, wide(text), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            try {
                fail(SQL_HANDLE_STMT, h, "setting the command timeout failed");
            } catch (...) {
                // The statement handle is freed; the driver's reason goes on to the caller.
                g_odbc.SQLFreeHandle(SQL_HANDLE_STMT, h);
                throw;
            }
        }
        g_odbc.SQLFreeHandle(SQL_HANDLE_STMT, h);
        sessionTimeout_ = seconds;
    }

private:
    void end(SQLSMALLINT how, const char *what) {
        const SQLRETURN rc = g_odbc.SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
        if (!SQL_SUCCEEDED(rc)) {
            try {
                fail(SQL_HANDLE_DBC, dbc_, what);
            } catch (...) {
                // Back to autocommit; the failure of the commit or rollback goes on to the caller.
                try {
                    set_autocommit(true);
                } catch (const std::exception &) {
                    // The first failure is the one the caller needs; this one follows from it.
                }
                throw;
            }
        }
        set_autocommit(true);
    }

    std::string info(SQLUSMALLINT what) const {
        SQLWCHAR buf[256];
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(g_odbc.SQLGetInfoW(dbc_, what, buf, sizeof buf, &len)))
            return {};
        return utf16_to_utf8(std::u16string_view(
            reinterpret_cast<const char16_t *>(buf),
            std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)) / 2,
                             std::size(buf) - 1)));
    }

    // Runs Sql (its parameters bound to Values, in order of first use, with no time limit of
    // its own) and returns its rows, each as its first Columns values.
    std::vector<std::vector<Value>> rows(const std::string &Sql, const std::vector<Value> &Values,
                                         size_t Columns) {
        ParsedSql parsed;
        static_cast<ParsedSqlText &>(parsed) = parse_named_parameters(Sql, backslash_escapes());
        parsed.backslashEscapes = backslash_escapes();
        const std::shared_ptr<Statement> statement = prepare(parsed);
        statement->execute(Values, 0);
        std::vector<std::vector<Value>> found;
        if (Columns > 0)
            while (statement->fetch()) {
                std::vector<Value> &row = found.emplace_back();
                for (size_t c = 0; c < Columns; ++c)
                    row.push_back(statement->value(c));
            }
        statement->reset();
        return found;
    }

    std::string probe_sql() const {
        switch (type_) {
        case DatabaseType::Oracle:
            return "SELECT 1 FROM DUAL";
        case DatabaseType::DB2:
            return "SELECT 1 FROM SYSIBM.SYSDUMMY1";
        case DatabaseType::Informix:
            return "SELECT 1 FROM systables WHERE tabid = 1";
        default:
            return "SELECT 1";
        }
    }

    SQLHDBC dbc_;
    ConnectOptions options_;
    DatabaseType type_ = DatabaseType::Unknown;
    std::string version_;
    bool autocommit_ = true;
    int sessionTimeout_ = 0; // the server's default: no limit
    std::vector<std::weak_ptr<OdbcStatement>> statements_;
    size_t live_ = 0;
};

void apply_session_timeout(OdbcSession *session, int timeoutSeconds) {
    session->apply_timeout(timeoutSeconds);
}

} // namespace

namespace {

// The MySQL family's driver option with the "found rows" flag (2) set: an UPDATE then reports
// the rows it matched, also those whose values it left as they were. An OPTION the string
// names keeps its other flags.
std::string with_found_rows(const std::string &odbcString) {
    const std::string upper = ascii_upper(odbcString);
    size_t key = std::string::npos;
    for (size_t at = upper.find("OPTION"); at != std::string::npos;
         at = upper.find("OPTION", at + 1)) {
        size_t before = at;
        while (before > 0 && odbcString[before - 1] == ' ')
            --before;
        size_t eq = at + 6;
        while (eq < upper.size() && upper[eq] == ' ')
            ++eq;
        if ((before == 0 || odbcString[before - 1] == ';') && eq < upper.size() &&
            upper[eq] == '=') {
            key = eq + 1;
            break;
        }
    }
    if (key == std::string::npos)
        return odbcString + (odbcString.empty() || odbcString.back() == ';' ? "" : ";") +
               "OPTION=2";
    const size_t end = std::min(odbcString.find(';', key), odbcString.size());
    long flags = 0;
    try {
        flags = std::stol(odbcString.substr(key, end - key));
    } catch (const std::exception &) {
        flags = 0;
    }
    return odbcString.substr(0, key) + std::to_string(flags | 2) + odbcString.substr(end);
}

// The login timeout in seconds: at least one.
int login_timeout_of(const ConnectOptions &options) {
    return std::max(options.login_timeout_s, 1);
}

// Connects, giving the server up at Deadline.
SQLHDBC connect_odbc(const std::string &odbcString, const ConnectOptions &options,
                     std::chrono::steady_clock::time_point deadline) {
    const int loginTimeout = login_timeout_of(options);
    const auto giveUp = [loginTimeout] {
        return DbError("cannot connect to the database: the server did not answer within " +
                           std::to_string(loginTimeout) + " s (login timeout)",
                       "HYT00", 0, true);
    };
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        throw giveUp();
    SQLHENV env = environment();
    SQLHDBC dbc = SQL_NULL_HDBC;
    check(g_odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env,
          "creating an ODBC connection failed");
    // The driver is told the time that is left, in whole seconds rounded up, and one more:
    // its own wait ends just after the caller gave up, so a silent server is always said in
    // the same words.
    const SQLULEN timeout =
        static_cast<SQLULEN>(std::chrono::ceil<std::chrono::seconds>(left).count() + 1);
    g_odbc.SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    const SQLULEN requests = static_cast<SQLULEN>(std::max(options.connect_timeout_s, 0));
    g_odbc.SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(requests), 0);
    // Some drivers wait for a server's greeting without any bound (a host that accepts the
    // connection but never answers), others a little longer than told: the connect runs on a
    // thread of its own, and the caller waits for it until the deadline. A connect given up
    // frees its handle itself when it ends. A connect that ends in time is joined, so its
    // thread has freed its thread-local state (the loader's error text of the driver's load)
    // before the caller goes on; a program ending then holds no half-ended thread.
    struct Attempt {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        SQLRETURN rc = SQL_ERROR;
    };
    auto attempt = std::make_shared<Attempt>();
    std::thread worker([attempt, dbc, cs = utf8_to_utf16(odbcString)]() mutable {
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        const SQLRETURN rc = g_odbc.SQLDriverConnectW(
            dbc, nullptr, wide(cs), static_cast<SQLSMALLINT>(cs.size()), out,
            static_cast<SQLSMALLINT>(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
        std::unique_lock<std::mutex> guard(attempt->lock);
        if (attempt->abandoned) {
            guard.unlock();
            if (SQL_SUCCEEDED(rc))
                g_odbc.SQLDisconnect(dbc);
            g_odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            return;
        }
        attempt->rc = rc;
        attempt->finished = true;
        attempt->done.notify_all();
    });
    SQLRETURN rc = SQL_ERROR;
    {
        std::unique_lock<std::mutex> guard(attempt->lock);
        if (!attempt->done.wait_until(guard, deadline, [&] { return attempt->finished; })) {
            attempt->abandoned = true;
            worker.detach();
            throw giveUp();
        }
        rc = attempt->rc;
    }
    worker.join();
    if (!SQL_SUCCEEDED(rc)) {
        try {
            fail(SQL_HANDLE_DBC, dbc, "cannot connect to the database");
        } catch (const DbError &e) {
            g_odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            throw DbError(e.what(), e.sql_state(), e.native_code(), true);
        }
    }
    return dbc;
}

// The string of a MySQL family session: rows affected are rows matched on every database, which
// the driver has to be asked for when the connection is made, and so for the bound on a
// server's answer.
std::string mysql_string(const std::string &odbcString, const ConnectOptions &options) {
    std::string tuned = with_found_rows(odbcString);
    if (options.answer_timeout_s > 0) {
        const std::string seconds = std::to_string(options.answer_timeout_s);
        tuned += (tuned.empty() || tuned.back() == ';' ? "" : ";") + std::string("READ_TIMEOUT=") +
                 seconds + ";WRITE_TIMEOUT=" + seconds;
    }
    return tuned;
}

// Connects with the driver options every session needs (both connects of an open share one
// deadline); a family known beforehand needs one connect.
std::unique_ptr<OdbcSession> open_tuned(const std::string &odbcString,
                                        const ConnectOptions &options,
                                        std::chrono::steady_clock::time_point deadline,
                                        DatabaseType family) {
    if (family == DatabaseType::MySQL)
        return std::make_unique<OdbcSession>(
            connect_odbc(mysql_string(odbcString, options), options, deadline), options);
    SQLHDBC dbc = connect_odbc(odbcString, options, deadline);
    auto session = std::make_unique<OdbcSession>(dbc, options);
    if (session->type() != DatabaseType::MySQL)
        return session;
    const std::string tuned = mysql_string(odbcString, options);
    if (tuned == odbcString)
        return session;
    session.reset();
    return std::make_unique<OdbcSession>(connect_odbc(tuned, options, deadline), options);
}

} // namespace

std::unique_ptr<Session> open_odbc(const std::string &odbcString, const ConnectOptions &options,
                                   std::chrono::steady_clock::time_point deadline,
                                   DatabaseType Family) {
    return open_tuned(odbcString, options, deadline, Family);
}

} // namespace nv::db::detail
