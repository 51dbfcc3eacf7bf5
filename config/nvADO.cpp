// Data set over the database layer and the blob parameter helper.
#include "config/nvADO.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include <chrono>
#include <thread>

namespace nv {

namespace {

Variant variant_of(const db::Value &v) {
    switch (v.type()) {
    case db::ValueType::Null:
        return Variant::MakeNull();
    case db::ValueType::Text:
        return Variant(Utf8ToString(v.bytes()));
    case db::ValueType::Int32:
        return Variant(static_cast<int32_t>(v.as_int64()));
    case db::ValueType::Int64:
        return Variant(static_cast<long long>(v.as_int64()));
    case db::ValueType::Double:
        return Variant(v.as_double());
    case db::ValueType::Date:
        return Variant::FromDateTime(v.as_date().value);
    case db::ValueType::Binary:
        return Variant::FromAnsiString(v.bytes());
    }
    return Variant::MakeNull();
}

const std::vector<db::ColumnInfo> kNoColumns;

} // namespace

void TnvADO::SetADOParamValueByStream(db::Query &ADOCommand, const String &Param,
                                      const AnsiString &Value) {
    ADOCommand.bind(StringToUtf8(Param), db::Value::binary(Value));
}

namespace {

// "SQLite" or "MSDASQL", with the data-link file the connection string names.
String ado_target(const db::Connection &Connection) {
    String target = Utf8ToString(Connection.provider());
    if (const std::string file = Connection.data_link_file(); !file.empty())
        target += (target.empty() ? u"" : u" ") + (u"(data link " + Utf8ToString(file) + u")");
    return target;
}

String ado_offline_text(const db::Connection &Connection, const String &Reason) {
    return u"database connection to " + ado_target(Connection) +
           u" is still offline - possible network or database problem" +
           (Reason.empty() ? String() : u" (" + Reason + u")");
}

} // namespace

String TnvADO::OfflineText(const db::Connection &Connection, const String &Reason) {
    String reason = Reason;
    if (reason.empty())
        reason = Utf8ToString(db::pending_connect_failure(Connection.connection_string()));
    if (reason.empty())
        reason = Connection.is_open() ? u"its session does not answer" : u"no session is open";
    return u"database connection to " + ado_target(Connection) + u" is offline (" + reason + u")";
}

String TnvADO::ConnectFailureText(const db::Connection &Connection, const std::exception &Error) {
    if (dynamic_cast<const db::DbConfigError *>(&Error))
        return u"database connection cannot be made: " + Utf8ToString(Error.what());
    return ado_offline_text(Connection, Utf8ToString(Error.what()));
}

bool TnvADO::Reconnect(db::Connection &Connection, int DelayMs, String &Message) {
    Connection.close();
    String reason;
    try {
        Connection.check_connection_string();
        // The open fails at once while a failed connect of the target is remembered: no pause.
        if (DelayMs > 0 && db::pending_connect_failure(Connection.connection_string()).empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        Connection.open();
    } catch (const db::DbConfigError &e) {
        Message = ConnectFailureText(Connection, e);
        return false;
    } catch (const db::DbError &e) {
        reason = Utf8ToString(e.what());
    }
    if (Connection.is_alive()) {
        Message = u"database connection to " + ado_target(Connection) + u" successful restored";
        return true;
    }
    Message = ado_offline_text(Connection, reason);
    return false;
}

String TnvADO::MissingTableText(const db::Connection &Connection, const std::exception &E,
                                const String &Table) {
    if (dynamic_cast<const EDatabaseNotSetUp *>(&E))
        return static_cast<const EDatabaseNotSetUp &>(E).Message();
    const auto *failure = dynamic_cast<const db::DbError *>(&E);
    if (!failure || !db::missing_table(*failure))
        return {};
    String database = ado_target(Connection);
    try {
        if (const std::string file = db::sqlite_database_file(Connection.connection_string());
            !file.empty())
            database = u"SQLite database \"" + Utf8ToString(file) + u"\"" +
                       (Connection.data_link_file().empty()
                            ? String()
                            : u" (data link " + Utf8ToString(Connection.data_link_file()) + u")");
    } catch (const db::DbError &) { // the string opened already: ado_target names it well enough
    }
    return database + u" has no table " + Table +
           u": the system database is not set up (nvbatch-setup makes its tables)";
}

String TnvADO::SchemaProblem(db::Connection &Connection, const String &Table) {
    try {
        const std::string table = StringToUtf8(Table);
        if (!db::is_plain_identifier(table))
            throw db::DbError("invalid table name \"" + table + "\"");
        db::DataSet rows = Connection.query("SELECT 1 FROM " + table + " WHERE 1 = 0");
        rows.close();
        return {};
    } catch (const db::DbError &e) {
        if (String text = MissingTableText(Connection, e, Table); !text.empty())
            return text;
        throw;
    }
}

TnvADODataSet::TnvADODataSet(db::Connection &Connection) : connection_(&Connection) {}

TnvADODataSet::TnvADODataSet(const String &ConnectionString)
    : ownConnection_(std::make_unique<db::Connection>(StringToUtf8(ConnectionString))),
      connection_(ownConnection_.get()) {}

TnvADODataSet::~TnvADODataSet() {
    Close();
}

db::Connection &TnvADODataSet::connection() {
    if (!connection_->is_open())
        connection_->open();
    return *connection_;
}

void TnvADODataSet::SetCommandText(const String &SQL) {
    Close();
    if (!query_)
        query_ = std::make_unique<db::Query>(*connection_, StringToUtf8(SQL));
    else
        query_->set_sql(StringToUtf8(SQL));
}

String TnvADODataSet::GetCommandText() const {
    return query_ ? Utf8ToString(query_->sql()) : String();
}

void TnvADODataSet::SetCommandTimeout(int Seconds) {
    connection_->set_command_timeout(Seconds);
}

db::Query &TnvADODataSet::Command() {
    if (!query_)
        query_ = std::make_unique<db::Query>(*connection_);
    return *query_;
}

TnvADODataSet &TnvADODataSet::SetParam(const String &Name, db::Value Value) {
    Command().bind(StringToUtf8(Name), std::move(Value));
    return *this;
}

void TnvADODataSet::Open() {
    Close();
    connection();
    rows_ = Command().open();
}

int64_t TnvADODataSet::ExecSQL() {
    Close();
    connection();
    return Command().execute();
}

void TnvADODataSet::Close() noexcept {
    rows_.close();
}

bool TnvADODataSet::Active() const noexcept {
    return rows_.is_open();
}

bool TnvADODataSet::Eof() const noexcept {
    return !rows_.is_open() || rows_.eof();
}

void TnvADODataSet::Next() {
    rows_.next();
}

const std::vector<db::ColumnInfo> &TnvADODataSet::FieldDefs() const noexcept {
    return rows_.is_open() ? rows_.columns() : kNoColumns;
}

int TnvADODataSet::FieldCount() const noexcept {
    return static_cast<int>(FieldDefs().size());
}

bool TnvADODataSet::FieldExists(const String &Name) const {
    return rows_.is_open() && rows_.field_index(StringToUtf8(Name)) >= 0;
}

db::Value TnvADODataSet::FieldByName(const String &Name) const {
    return rows_.value(StringToUtf8(Name));
}

db::Value TnvADODataSet::Field(int Index) const {
    if (Index < 0)
        throw db::DbError("field index " + std::to_string(Index) + " out of range");
    return rows_.value(static_cast<size_t>(Index));
}

String TnvADODataSet::FieldAsString(const String &Name) const {
    return Utf8ToString(FieldByName(Name).as_text());
}

Variant TnvADODataSet::FieldValue(const String &Name) const {
    return variant_of(FieldByName(Name));
}

} // namespace nv
