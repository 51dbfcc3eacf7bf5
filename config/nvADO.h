// Database helpers of the database-facing classes: a data set over the database layer (a
// statement with named parameters, its rows read forward, fields by name ignoring case) and
// the loading of raw bytes into a statement's parameter for blob columns.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvVariant.h"
#include "platform/db/nvDbConnection.h"

#include <exception>
#include <memory>
#include <vector>

namespace nv {

// A table of the program is missing from its database: the database is not set up. Said at
// once, never taken for a lost connection and tried again.
class EDatabaseNotSetUp : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "EDatabaseNotSetUp"; }
};

struct TnvADO {
    TnvADO() = delete;

    // Gives the parameter Param of ADOCommand the bytes of Value, unchanged (zero bytes
    // included), as binary data. Throws db::DbError when the statement has no such parameter.
    static void SetADOParamValueByStream(db::Query &ADOCommand, const String &Param,
                                         const AnsiString &Value);

    // Opens a lost connection again: closes it, waits DelayMs (when above 0) and opens it with
    // its remembered connection string and timeouts. Prepared statements prepare themselves
    // again on the new session. True when it is alive again; Message says which it is, with
    // the data-link file and the driver's or SQLite's reason. A connection string or data-link
    // file that cannot work, and a target whose connect failed a moment ago (remembered by the
    // database layer), are said at once, without the wait.
    static bool Reconnect(db::Connection &Connection, int DelayMs, String &Message);
    // What Reconnect says when opening Connection failed with Error.
    static String ConnectFailureText(const db::Connection &Connection, const std::exception &Error);
    // What a check says of Connection while it is offline: with Reason, else with the reason of
    // a failed connect of its target that is still remembered, else that its session is gone.
    static String OfflineText(const db::Connection &Connection, const String &Reason = String());
    // What a failure E of a statement on Connection that needs Table says when it says that
    // the table is missing (one line naming the database and the table, and that nvbatch-setup
    // makes the tables); empty for any other failure.
    static String MissingTableText(const db::Connection &Connection, const std::exception &E,
                                   const String &Table);
    // Whether the database of the open Connection holds Table: empty when it does, else
    // MissingTableText. Other failures pass.
    static String SchemaProblem(db::Connection &Connection, const String &Table);
};

// A data set: a statement (CommandText) with ":NAME" parameters, run on a caller's connection
// or on a connection of its own opened from a connection string, and its rows read forward.
// Field names ignore case. Not thread-safe: the owner serialises its use.
class TnvADODataSet {
public:
    // On a caller's connection, which must outlive the data set (opened on first use).
    explicit TnvADODataSet(db::Connection &Connection);
    // On a connection of its own, opened from ConnectionString on first use and closed with
    // the data set.
    explicit TnvADODataSet(const String &ConnectionString);
    ~TnvADODataSet();
    TnvADODataSet(const TnvADODataSet &) = delete;
    TnvADODataSet &operator=(const TnvADODataSet &) = delete;

    // Replaces the statement; closes an open result and forgets the parameter values.
    void SetCommandText(const String &SQL);
    String GetCommandText() const;
    // Seconds one statement may run; 0 = no limit. Applies to the connection from now on.
    void SetCommandTimeout(int Seconds);

    // The statement with its parameters, e.g. for TnvADO::SetADOParamValueByStream.
    db::Query &Command();
    // Sets a parameter by name (ignoring case). Throws db::DbError when there is none.
    TnvADODataSet &SetParam(const String &Name, db::Value Value);

    // Runs the SELECT and positions on its first row. Throws db::DbError.
    void Open();
    // Runs a statement that returns no rows; the rows it changed (-1 when unknown).
    int64_t ExecSQL();
    void Close() noexcept;
    bool Active() const noexcept;
    // True when no row is current (at once for an empty result, and while closed).
    bool Eof() const noexcept;
    // Moves to the next row. Throws db::DbError past the end or while closed.
    void Next();

    // Field descriptions of the open result (also with no rows); empty while closed.
    const std::vector<db::ColumnInfo> &FieldDefs() const noexcept;
    int FieldCount() const noexcept;
    // True when the open result has a field of that name (ignoring case).
    bool FieldExists(const String &Name) const;
    // The current row's value of a field. Throws db::DbError for an unknown field or at Eof.
    db::Value FieldByName(const String &Name) const;
    db::Value Field(int Index) const;
    // The field as text (NULL gives the empty text; bytes are read as UTF-8).
    String FieldAsString(const String &Name) const;
    // The field as a Variant: NULL as Null, text as a string, integers, doubles, dates as
    // date Variants, bytes as an 8-bit string.
    Variant FieldValue(const String &Name) const;

private:
    db::Connection &connection();

    std::unique_ptr<db::Connection> ownConnection_;
    db::Connection *connection_;
    std::unique_ptr<db::Query> query_;
    db::DataSet rows_;
};

} // namespace nv
