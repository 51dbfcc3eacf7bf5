// The document log: one row per handled document in "nv_log", the document's meta data in
// "nv_meta", both over short-lived connections on the console tools' connection string.
#include "config/nvConsoleTools_doclog.h"
#include "config/nvConsoleTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "platform/db/nvDbValue.h"

#include <optional>
#include <string>
#include <vector>

namespace nv {

namespace {

std::string docLogUtf8(const String &s) {
    return StringToUtf8(s);
}
std::string lower8(const String &s) {
    return StringToUtf8(LowerCaseW(s));
}

// The value of a meta field for a column of the given type; nothing when the column does not
// take it.
std::optional<db::Value> columnValue(const Variant &v, db::ValueType type) {
    try {
        const Variant &d = v.Deref();
        if (d.IsEmpty() || d.IsNull())
            return db::Value();
        switch (type) {
        case db::ValueType::Int32:
        case db::ValueType::Int64:
            return db::Value(d.AsInt64());
        case db::ValueType::Double:
            return db::Value(d.AsDouble());
        case db::ValueType::Date:
            return db::Value(db::Date{d.AsDateTime()});
        case db::ValueType::Binary:
            return db::Value::binary(d.AsAnsiString());
        default:
            return db::Value(docLogUtf8(d.AsString()));
        }
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

struct Column {
    std::string name;
    db::Value value;
};

void insertRow(db::Connection &c, const char *table, const std::vector<Column> &cols) {
    std::string names, params;
    db::Params values;
    for (size_t i = 0; i < cols.size(); ++i) {
        const std::string p = "P" + std::to_string(i);
        names += (i ? "," : "") + cols[i].name;
        params += (i ? ",:" : ":") + p;
        values.emplace_back(p, cols[i].value);
    }
    c.execute(std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" + params + ")",
              values);
}

} // namespace

void TnvConsoleTools::LoadDocLogSettings() {
    if (!((DocLogCount.load() == 0 && WriteDocLogDatabase.load()) || WriteDocMetaDatabase.load()))
        return;
    doclog_detail::DocLogSettings current;
    current.WriteDocLogDatabase = WriteDocLogDatabase.load();
    current.WriteDocMetaDatabase = WriteDocMetaDatabase.load();
    current.DocLogRetention = DocLogRetention.load();
    current.DocLogLevel = DocLogLevel.load();
    const doclog_detail::DocLogSettings s = doclog_detail::ReadDocLogSettings(current);
    WriteDocLogDatabase = s.WriteDocLogDatabase;
    WriteDocMetaDatabase = s.WriteDocMetaDatabase;
    DocLogRetention = s.DocLogRetention;
    DocLogLevel = s.DocLogLevel;
}

bool TnvConsoleTools::DocLog(TnvLogInfoType LogType, const String &Msg, const TIdType &DocId,
                             const TIdType &StackId, const String &Address, const String &User,
                             const String &Application, const TnvMetaData &MetaData) {
    LoadDocLogSettings();
    if (!LogLevelAllows(DocLogLevel.load(), LogType))
        return true;
    return DocLog(GetLogTypeText(LogType), Msg, DocId, StackId, Address, User, Application,
                  MetaData, LogType);
}

bool TnvConsoleTools::DocLog(const String &LogTypeStr, const String &Msg, const TIdType &DocId,
                             const TIdType &StackId, const String &Address, const String &User,
                             const String &Application, const TnvMetaData &MetaData,
                             TnvLogInfoType LogType) {
    bool result = false;
    try {
        LoadDocLogSettings();
        const bool writeLog = WriteDocLogDatabase.load();
        const bool writeMeta = WriteDocMetaDatabase.load();
        if (!writeLog && !writeMeta)
            return false;
        db::ConnectOptions options;
        options.command_timeout_s = 0;
        db::Connection c(docLogUtf8(ConnectionString.Get()), options);
        c.open();
        const std::string docId = DocId.Str();

        if (writeLog) {
            // The table's columns: the fixed ones and the installation's "META_" columns.
            std::vector<db::ColumnInfo> columns;
            {
                db::DataSet empty = c.query("SELECT * FROM nv_log WHERE DOCID IS NULL");
                columns = empty.columns();
            }
            std::vector<String> metaFields;
            for (const db::ColumnInfo &col : columns) {
                const String name = UpperCaseW(Utf8ToString(col.name));
                if (name.compare(0, 5, u"META_") == 0)
                    metaFields.push_back(name);
            }
            DocLogMetaFields = metaFields;

            std::vector<Column> row = {
                {"DOCID", db::Value(docId)},
                {"STACKID", db::Value(StackId.Str())},
                {"CREATIONDATE", db::Value(db::Date{GetLogNow()})},
                {"USERNAME", db::Value(lower8(User.empty() ? String(u"SYSTEM") : User))},
                {"SERVICE", db::Value(lower8(ServerTechName.Get()))},
                {"APPLICATION", db::Value(lower8(Application))},
                {"HOST", db::Value(lower8(Address.empty() ? String(u"localhost") : Address))},
                {"LOGTYPE", db::Value(lower8(LogTypeStr))},
                {"LOGTEXT", db::Value(docLogUtf8(Msg))}};
            const size_t fixed = row.size();
            for (const TnvMetaField &f : MetaData) {
                const String name = u"META_" + UpperCaseW(f.ExtField);
                for (const db::ColumnInfo &col : columns) {
                    if (UpperCaseW(Utf8ToString(col.name)) != name ||
                        !db::is_plain_identifier(col.name))
                        continue;
                    bool taken = false;
                    for (size_t i = fixed; i < row.size(); ++i)
                        taken = taken || row[i].name == col.name;
                    if (taken)
                        break;
                    if (auto v = columnValue(f.VarValue, col.type))
                        row.push_back({col.name, std::move(*v)});
                    break;
                }
            }
            try {
                insertRow(c, "nv_log", row);
            } catch (const db::DbError &) {
                // A meta column that refuses its value is left out; the row itself is written.
                if (row.size() == fixed)
                    throw;
                row.resize(fixed);
                insertRow(c, "nv_log", row);
            }
            const uint64_t count = DocLogCount.fetch_add(1) + 1;
            result = true;

            const int32_t retention = DocLogRetention.load();
            if (retention > 0 && (count == 1 || count % 1000 == 0)) {
                result = false; // a failing clean-up reports false although the row is written
                c.execute("DELETE FROM nv_log WHERE CREATIONDATE < :KILLDATE",
                          {{"KILLDATE", db::Value(db::Date{GetLogNow() - retention})}});
                result = true;
            }
        }

        if (writeMeta) {
            if (LogType == nvLog_Modify || LogType == nvLog_Delete)
                c.execute("DELETE FROM nv_meta WHERE DOCID = :DOCID",
                          {{"DOCID", db::Value(docId)}});
            if (LogType == nvLog_Create || LogType == nvLog_Modify) {
                db::Query insert(c, "INSERT INTO nv_meta (DOCID, FIELDNAME, FIELDVALUE) VALUES "
                                    "(:DOCID, :FIELDNAME, :FIELDVALUE)");
                for (const TnvMetaField &f : MetaData) {
                    insert.bind("DOCID", db::Value(docId))
                        .bind("FIELDNAME", db::Value(docLogUtf8(f.IntField)))
                        .bind("FIELDVALUE", db::Value(docLogUtf8(f.Value)));
                    insert.execute();
                }
            }
        }
        return result;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace nv
