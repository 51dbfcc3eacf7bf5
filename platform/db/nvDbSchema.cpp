// Dialect texts and the schema of the configuration tree table.
#include "platform/db/nvDbSchema.h"

namespace nv::db {

const char *database_type_text(DatabaseType type) {
    switch (type) {
    case DatabaseType::R8:
        return "R8";
    case DatabaseType::MSSQL:
        return "MSSQL";
    case DatabaseType::MSSQL2000:
        return "MSSQL2000";
    case DatabaseType::MSSQL2005:
        return "MSSQL2005";
    case DatabaseType::MSSQL2008:
        return "MSSQL2008";
    case DatabaseType::MSSQL2012:
        return "MSSQL2012";
    case DatabaseType::MSSQL2014:
        return "MSSQL2014";
    case DatabaseType::MSSQL2016:
        return "MSSQL2016";
    case DatabaseType::MySQL:
        return "MYSQL";
    case DatabaseType::Oracle:
        return "ORACLE";
    case DatabaseType::DB2:
        return "DB2";
    case DatabaseType::Informix:
        return "INFORMIX";
    case DatabaseType::SQLite:
        return "SQLITE";
    case DatabaseType::Unknown:
        break;
    }
    return "UNKNOWN";
}

std::string version_query(DatabaseType type) {
    switch (type) {
    case DatabaseType::SQLite:
        return "SELECT sqlite_version()";
    case DatabaseType::MySQL:
        return "SELECT VERSION()";
    case DatabaseType::Oracle:
        return "SELECT * FROM V$VERSION";
    case DatabaseType::MSSQL:
    case DatabaseType::MSSQL2000:
    case DatabaseType::MSSQL2005:
    case DatabaseType::MSSQL2008:
    case DatabaseType::MSSQL2012:
    case DatabaseType::MSSQL2014:
    case DatabaseType::MSSQL2016:
        return "SELECT SERVERPROPERTY('PRODUCTVERSION'), SERVERPROPERTY ('PRODUCTLEVEL'), "
               "SERVERPROPERTY ('EDITION')";
    default:
        return {};
    }
}

std::string sqlite_transaction_statement(TransactionStep step) {
    switch (step) {
    case TransactionStep::Begin:
        return "BEGIN TRANSACTION";
    case TransactionStep::Commit:
        return "COMMIT TRANSACTION";
    case TransactionStep::Rollback:
        return "ROLLBACK TRANSACTION";
    }
    return {};
}

std::string sqlite_row_limit(int rows) {
    return " LIMIT " + std::to_string(rows);
}

std::string like_prefix_pattern(std::string_view prefix) {
    std::string p;
    p.reserve(prefix.size() + 2);
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '!')
            p.push_back('!');
        p.push_back(c);
    }
    p.push_back('%');
    return p;
}

const char *like_escape_clause() {
    return " ESCAPE '!'";
}

bool is_plain_identifier(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9'))
            return false;
    }
    return true;
}

void create_configuration_schema(Connection &connection, std::string_view table) {
    if (!is_plain_identifier(table))
        throw DbError("invalid table name \"" + std::string(table) + "\"");
    const std::string t(table);
    std::vector<BatchStatement> ddl;
    switch (connection.database_type()) {
    case DatabaseType::SQLite:
        ddl.push_back({"CREATE TABLE IF NOT EXISTS " + t +
                           " (ID VARCHAR(32) NOT NULL PRIMARY KEY, PARENTID VARCHAR(32), "
                           "KEYNAME VARCHAR(255), DIMENSION VARCHAR(255), DATATYPE VARCHAR(16), "
                           "KEYVALUE TEXT, CHANGEUSER VARCHAR(255), CHANGEDATE DATETIME)",
                       {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_PARENTID ON " + t + " (PARENTID, KEYNAME)",
             {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_DATATYPE ON " + t + " (PARENTID, DATATYPE)",
             {}});
        connection.execute_batch(ddl);
        return;
    case DatabaseType::MySQL:
        // KEYVALUE is a byte column so that it takes both texts (stored as UTF-8) and the bytes
        // of binary properties. The no-pad binary collation compares names exactly, trailing
        // blanks included, as SQLite does.
        ddl.push_back({"CREATE TABLE IF NOT EXISTS " + t +
                           " (ID VARCHAR(32) NOT NULL, PARENTID VARCHAR(32) NULL, "
                           "KEYNAME VARCHAR(255) NULL, DIMENSION VARCHAR(255) NULL, "
                           "DATATYPE VARCHAR(16) NULL, KEYVALUE LONGBLOB NULL, "
                           "CHANGEUSER VARCHAR(255) NULL, CHANGEDATE DATETIME(3) NULL, "
                           "PRIMARY KEY (ID)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
                           "COLLATE=utf8mb4_nopad_bin",
                       {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_PARENTID ON " + t + " (PARENTID, KEYNAME)",
             {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_DATATYPE ON " + t + " (PARENTID, DATATYPE)",
             {}});
        // DDL commits at once in this family; run the statements one by one.
        for (const auto &s : ddl)
            connection.execute(s.sql);
        return;
    default:
        throw DbError(std::string("no schema for database type ") +
                      database_type_text(connection.database_type()));
    }
}

void create_document_log_schema(Connection &connection) {
    std::vector<std::string> ddl;
    switch (connection.database_type()) {
    case DatabaseType::SQLite:
        ddl = {"CREATE TABLE IF NOT EXISTS nv_log (DOCID VARCHAR(32), STACKID VARCHAR(32), "
               "CREATIONDATE DATETIME, USERNAME VARCHAR(255), SERVICE VARCHAR(255), "
               "APPLICATION VARCHAR(255), HOST VARCHAR(255), LOGTYPE VARCHAR(32), LOGTEXT TEXT)",
               "CREATE INDEX IF NOT EXISTS IX_nv_log_DOCID ON nv_log (DOCID)",
               "CREATE INDEX IF NOT EXISTS IX_nv_log_CREATIONDATE ON nv_log (CREATIONDATE)",
               "CREATE TABLE IF NOT EXISTS nv_meta (DOCID VARCHAR(32), FIELDNAME VARCHAR(255), "
               "FIELDVALUE TEXT)",
               "CREATE INDEX IF NOT EXISTS IX_nv_meta_DOCID ON nv_meta (DOCID)"};
        break;
    case DatabaseType::MySQL:
        ddl = {"CREATE TABLE IF NOT EXISTS nv_log (LOGID BIGINT NOT NULL AUTO_INCREMENT, "
               "DOCID VARCHAR(32) NULL, STACKID VARCHAR(32) NULL, CREATIONDATE DATETIME(3) NULL, "
               "USERNAME VARCHAR(255) NULL, SERVICE VARCHAR(255) NULL, APPLICATION VARCHAR(255) "
               "NULL, HOST VARCHAR(255) NULL, LOGTYPE VARCHAR(32) NULL, LOGTEXT LONGTEXT NULL, "
               "PRIMARY KEY (LOGID)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
               "COLLATE=utf8mb4_nopad_bin",
               "CREATE INDEX IF NOT EXISTS IX_nv_log_DOCID ON nv_log (DOCID)",
               "CREATE INDEX IF NOT EXISTS IX_nv_log_CREATIONDATE ON nv_log (CREATIONDATE)",
               "CREATE TABLE IF NOT EXISTS nv_meta (METAID BIGINT NOT NULL AUTO_INCREMENT, "
               "DOCID VARCHAR(32) NULL, FIELDNAME VARCHAR(255) NULL, FIELDVALUE LONGTEXT NULL, "
               "PRIMARY KEY (METAID)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
               "COLLATE=utf8mb4_nopad_bin",
               "CREATE INDEX IF NOT EXISTS IX_nv_meta_DOCID ON nv_meta (DOCID)"};
        break;
    default:
        throw DbError(std::string("no schema for database type ") +
                      database_type_text(connection.database_type()));
    }
    // DDL commits at once in the MySQL family; the statements run one by one on both.
    for (const auto &s : ddl)
        connection.execute(s);
}

void create_queue_schema(Connection &connection) {
    const DatabaseType type = connection.database_type();
    if (type != DatabaseType::SQLite && type != DatabaseType::MySQL)
        throw DbError(std::string("no schema for database type ") + database_type_text(type));
    const bool my = type == DatabaseType::MySQL;
    // Column types per family: short texts, long texts, bytes, integers.
    const std::string id = my ? "VARCHAR(32) NULL" : "VARCHAR(32)";
    const std::string date = my ? "VARCHAR(20) NULL" : "VARCHAR(20)";
    const std::string name = my ? "VARCHAR(255) NULL" : "VARCHAR(255)";
    const std::string flag = my ? "VARCHAR(1) NULL" : "VARCHAR(1)";
    const std::string text = my ? "LONGTEXT NULL" : "TEXT";
    const std::string bytes = my ? "LONGBLOB NULL" : "BLOB";
    const std::string num = my ? "INT NULL" : "INTEGER";
    const std::string big = my ? "BIGINT NULL" : "BIGINT";
    std::string ddl =
        "CREATE TABLE IF NOT EXISTS nv_queue (ID VARCHAR(32) NOT NULL, SUBID " +
        std::string(my ? "INT" : "INTEGER") + " NOT NULL, CREATIONDATE " + date + ", CHANGEDATE " +
        date + ", STACKID " + id + ", STATE " + (my ? "VARCHAR(16) NULL" : "VARCHAR(16)") +
        ", TASK " + (my ? "VARCHAR(16) NULL" : "VARCHAR(16)") + ", RETRIES " + num +
        ", RETRYDATE " + date + ", CHECKSUM " + id + ", KEYHASH " + id + ", PRIORITY " + num +
        ", USERNAME " + name + ", CLIENT " + name + ", APPLICATION " + name + ", ORIGIN " + name +
        ", PROJECT " + name + ", DESTINATION " + text + ", EXPORTTITLE " + text + ", METADATA " +
        bytes + ", METATABLEDATA " + bytes + ", PROCESSLOG " + text + ", EXPORTSERVICE " + name +
        ", ENGINEBUFFER " + text + ", CONVERTSCHEME " + name + ", SCRIPTSCHEME " + name +
        ", POSTSCRIPTSCHEME " + name + ", EXPORTSCHEME " + name + ", SCRIPTBUFFER " + text +
        ", SUBJECT " + text + ", MESSAGES " + text + ", EXTENSION " + name + ", MIMETYPE " + name +
        ", BLOBNAME " + text + ", BLOBPARTID " + num + ", PARTITIONED " + flag + ", COMPRESSED " +
        flag + ", BLOBSIZE " + big + ", BLOBDATA " + bytes + ", BLOBLINK " + name + ", DOCTYPE " +
        name + ", PRIMARY KEY (ID, SUBID))";
    if (my)
        ddl += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin";
    const std::vector<std::string> statements = {
        ddl,
        "CREATE INDEX IF NOT EXISTS IX_nv_queue_WAITING ON nv_queue (STATE, PRIORITY DESC, "
        "CREATIONDATE, ID)",
        "CREATE INDEX IF NOT EXISTS IX_nv_queue_STACKID ON nv_queue (STACKID)",
        "CREATE INDEX IF NOT EXISTS IX_nv_queue_KEYHASH ON nv_queue (KEYHASH)",
        "CREATE INDEX IF NOT EXISTS IX_nv_queue_BLOBLINK ON nv_queue (BLOBLINK)"};
    // DDL commits at once in the MySQL family; the statements run one by one on both.
    for (const auto &s : statements)
        connection.execute(s);
}

} // namespace nv::db
