// The installation's system database: whether it can be reached and which server it is.
#include "config/nvNorvik.h"

#include "config/nvSQL.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"

namespace nv {

namespace {

// How long the availability check waits for the server.
constexpr int kAvailabilityTimeoutS = 15;

// The version statement of a family; empty for a family without one.
String version_statement(TnvDatabaseType type) {
    switch (type) {
    case nvDBT_MSSQL:
        return u"SELECT SERVERPROPERTY(\"PRODUCTVERSION\"), SERVERPROPERTY (\"PRODUCTLEVEL\"), "
               u"SERVERPROPERTY (\"EDITION\")";
    case nvDBT_MySQL:
        return u"SELECT VERSION()";
    case nvDBT_Oracle:
        return u"SELECT * FROM V$VERSION";
    case nvDBT_SQLite:
        return Utf8ToString(db::version_query(db::DatabaseType::SQLite));
    default:
        return {};
    }
}

} // namespace

bool TnvNorvik::IsDatabaseAvailable() {
    try {
        if (!IsNorvikInstalled())
            return false;
        db::ConnectOptions options;
        options.connect_timeout_s = kAvailabilityTimeoutS;
        db::Connection connection(StringToUtf8(GetConnectionString(false)), options);
        connection.open();
        connection.close();
        return true;
    } catch (const std::exception &) {
        // The probe only asks whether the database answers.
        return false;
    }
}

String TnvNorvik::GetDatabaseVersion() {
    const TnvDatabaseType type = GetDatabaseType(true, nvDBT_MSSQL);
    const String typeText = TnvTypes::GetDatabaseTypeStr(type);
    try {
        const String statement = version_statement(type);
        if (statement.empty())
            throw Exception(u"invalid database type (" + typeText + u")!");
        db::Connection connection(StringToUtf8(GetConnectionString(false)));
        connection.open();
        db::DataSet rows = connection.query(StringToUtf8(TnvSQL::PrepareSQL(statement)));
        String fields;
        if (!rows.eof()) {
            for (size_t i = 0; i < rows.field_count(); ++i)
                fields += Utf8ToString(rows.value(i).as_text()) + u' ';
        }
        return typeText + u" (" + Trim(TnvStrings::Breaks2BlanksW(fields)) + u")";
    } catch (const Exception &e) {
        return u"Unable to get database version for " + typeText + u" (" + e.Message() + u")";
    } catch (const std::exception &e) {
        return u"Unable to get database version for " + typeText + u" (" + Utf8ToString(e.what()) +
               u")";
    }
}

} // namespace nv
