// Dialect texts and the schema of the configuration tree table.
#include "platform/db/nvDbSchema.h"

#include "platform/nvText.h"

namespace nv::db {

// The texts stand in the numeric order of DatabaseType: MySQL is 9 and finds "MYSQL" at index 9. A
// new type needs its text at the same position, and the template argument must name the last
// enumerator.
const char *database_type_text(DatabaseType type) {
    static constexpr const char *kTexts[] = {
        "UNKNOWN",   "R8",        "MSSQL", "MSSQL2000", "MSSQL2005", "MSSQL2008", "MSSQL2012",
        "MSSQL2014", "MSSQL2016", "MYSQL", "ORACLE",    "DB2",       "INFORMIX",  "SQLITE"};
    return nv::platform::enum_text<DatabaseType::SQLite>(type, kTexts, "UNKNOWN");
}

// The shape of the answer differs by family: one column from SQLite and MySQL, three from SQL
// Server, and possibly several rows from Oracle's V$VERSION. Unknown, R8, DB2 and Informix get an
// empty string, so a caller must test for that before running it.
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

// The texts follow the numbering of TransactionStep with Rollback as the last step; reordering
// either side alone would, for example, send a commit where a rollback was asked for.
std::string sqlite_transaction_statement(TransactionStep step) {
    static constexpr const char *kTexts[] = {"BEGIN TRANSACTION", "COMMIT TRANSACTION",
                                             "ROLLBACK TRANSACTION"};
    return nv::platform::enum_text<TransactionStep::Rollback>(step, kTexts, "");
}

// Yields an SQL expression, not a statement, for the database's own clock in whole milliseconds
// since 1970-01-01 UTC. Times written by several machines can then be compared without relying on
// their local clocks.
std::string clock_ms_expression(DatabaseType type) {
    switch (type) {
    case DatabaseType::SQLite:
        // Julian day 2440587.5 is 1970-01-01 00:00 UTC and a day has 86400000 ms. One day later
        // julianday gives 2440588.5, the difference is 1.0 and the result 86400000.
        return "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)";
    case DatabaseType::MySQL:
        // NOW(3) carries milliseconds, which a plain NOW() would drop. UNIX_TIMESTAMP reads it in
        // the session's time zone and returns seconds with three decimals, so the product is
        // already whole before the cast.
        return "CAST(UNIX_TIMESTAMP(NOW(3)) * 1000 AS SIGNED)";
    default:
        // The T-SQL form, given to each type not named above. DATEDIFF_BIG returns 64 bits; the
        // int of DATEDIFF overflows after about 24 days of milliseconds.
        return "DATEDIFF_BIG(millisecond, '1970-01-01', SYSUTCDATETIME())";
    }
}

// The leading blank lets the text be appended straight to a SELECT. In SQLite 0 gives no rows and
// a negative number means no limit.
std::string sqlite_row_limit(int rows) {
    return " LIMIT " + std::to_string(rows);
}

// Builds a LIKE pattern that matches texts starting with prefix taken literally: "a_b" becomes
// "a!_b%". The pattern is right only when like_escape_clause follows it in the statement. An empty
// prefix gives "%", which matches every text that is not NULL.
std::string like_prefix_pattern(std::string_view prefix) {
    std::string p;
    p.reserve(prefix.size() + 2);
    for (char c : prefix) {
        // The escape character must be escaped too: "a!" would otherwise become "a!%", where the
        // closing "%" is a literal percent sign and no longer the wildcard.
        if (c == '%' || c == '_' || c == '!')
            p.push_back('!');
        p.push_back(c);
    }
    p.push_back('%');
    return p;
}

// Must name the same character that like_prefix_pattern inserts. Without this clause SQLite has no
// escape character at all and MySQL takes the backslash, so each "!" would be matched as ordinary
// text.
const char *like_escape_clause() {
    return " ESCAPE '!'";
}

// Table names cannot be bound as statement parameters, so they are concatenated into the DDL; this
// check keeps quotes, blanks and punctuation out of it. It takes 1 to 64 ASCII letters, digits and
// underscores, with no digit first: "_q2" passes, "2q" does not.
bool is_plain_identifier(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Plain range comparisons keep the result independent of the locale and refuse every byte
        // of a non-ASCII UTF-8 character.
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9'))
            return false;
    }
    return true;
}

namespace {

// Refuses, before anything is created, a table whose schema would hold a name longer than
// the servers take: MariaDB refuses such an index only once the table before it exists.
void require_identifier_lengths(const char *what, std::string_view table,
                                const std::vector<std::string> &names) {
    // Stops at the first name that is too long. Both callers have already passed the table name
    // through is_plain_identifier, so it is ASCII and the byte count reported here is also the
    // number of characters.
    for (const auto &n : names)
        if (n.size() > max_identifier_length)
            throw DbError(std::string(what) + " name \"" + std::string(table) +
                          "\" is too long: it makes the identifier \"" + n + "\" of " +
                          std::to_string(n.size()) + " characters, and identifiers have at most " +
                          std::to_string(max_identifier_length));
}

// Must list the names that create_configuration_schema and add_configuration_node_key build, or a
// long one escapes the length check. The longest add 12 characters ("IX_" and "_PARENTID"), so a
// table name of 10 characters leads to identifiers of 22.
std::vector<std::string> configuration_schema_identifiers(const std::string &t) {
    return {t, "IX_" + t + "_PARENTID", "IX_" + t + "_DATATYPE", "UX_" + t + "_NODE"};
}

// Checks the characters first and the derived lengths second, since the length check counts on an
// ASCII name. It throws without touching the database.
void check_configuration_table_name(std::string_view table) {
    if (!is_plain_identifier(table))
        throw DbError("invalid table name \"" + std::string(table) + "\"");
    require_identifier_lengths("configuration table", table,
                               configuration_schema_identifiers(std::string(table)));
}

} // namespace

// Creates the table, then its two lookup indexes, then the unique node key. Each step leaves alone
// what already exists, so a run that failed halfway can be repeated. For the same reason a column
// added to the texts below does not reach a table that is already there.
void create_configuration_schema(Connection &connection, std::string_view table) {
    check_configuration_table_name(table);
    const std::string t(table);
    std::vector<BatchStatement> ddl;
    switch (connection.database_type()) {
    case DatabaseType::SQLite:
        // NOT NULL is spelled out beside PRIMARY KEY because SQLite accepts NULL in a primary key
        // that is not an integer one. SQLite does not enforce the VARCHAR lengths either.
        ddl.push_back({"CREATE TABLE IF NOT EXISTS " + t +
                           " (ID VARCHAR(32) NOT NULL PRIMARY KEY, PARENTID VARCHAR(32), "
                           "KEYNAME VARCHAR(255), DIMENSION VARCHAR(255), DATATYPE VARCHAR(16), "
                           "KEYVALUE TEXT, CHANGEUSER VARCHAR(255), CHANGEDATE DATETIME)",
                       {}});
        // With PARENTID leading, one index serves both listing the children of a node and finding
        // a child by its name.
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_PARENTID ON " + t + " (PARENTID, KEYNAME)",
             {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_DATATYPE ON " + t + " (PARENTID, DATATYPE)",
             {}});
        connection.execute_batch(ddl);
        break;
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
        // Counted at four bytes a character, this key takes up to 32 * 4 + 255 * 4 = 1148 bytes,
        // within the 3072 that InnoDB allows in its DYNAMIC row format. IF NOT EXISTS on an index
        // is MariaDB syntax.
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_PARENTID ON " + t + " (PARENTID, KEYNAME)",
             {}});
        ddl.push_back(
            {"CREATE INDEX IF NOT EXISTS IX_" + t + "_DATATYPE ON " + t + " (PARENTID, DATATYPE)",
             {}});
        // DDL commits at once in this family; run the statements one by one.
        for (const auto &s : ddl)
            connection.execute(s.sql);
        break;
    default:
        throw DbError(std::string("no schema for database type ") +
                      database_type_text(connection.database_type()));
    }
    // Runs last because it reads and indexes the table made above. When duplicates are found the
    // exception leaves the table and its other indexes in place; once the duplicates are removed,
    // another call adds the missing key.
    const std::vector<std::string> duplicates = add_configuration_node_key(connection, table);
    if (!duplicates.empty()) {
        std::string list;
        for (const auto &d : duplicates)
            list += (list.empty() ? "" : ", ") + d;
        throw DbError("table " + t +
                      " holds duplicate nodes, its unique node key is missing: " + list);
    }
}

// ---- unique node key -----------------------------------------------------------------------
// Two runners creating the same new path must end with one node: TREE rows are unique on
// (parent, name), the parent of a root node being NULL or "". SQLite takes a partial
// expression index; the MySQL family a generated column (NULL for other rows) under a unique
// index, invisible to SELECT *.

std::vector<std::string> add_configuration_node_key(Connection &connection,
                                                    std::string_view table) {
    // Repeated here because this function can also be called on its own, and the name goes into
    // the SQL below.
    check_configuration_table_name(table);
    const std::string t(table);
    const DatabaseType type = connection.database_type();
    // Other database types get no key and the same empty result as a success, so an empty list
    // does not prove that the key exists.
    if (type != DatabaseType::SQLite && type != DatabaseType::MySQL)
        return {};
    std::vector<std::string> duplicates;
    // Groups by the same key that the unique index enforces, with a NULL parent and an empty one
    // counted as the same root. If the two definitions drift apart, creating the index could fail
    // on rows that this query did not report.
    DataSet ds = connection.query(
        "SELECT COALESCE(PARENTID, ''), KEYNAME, COUNT(*) FROM " + t +
        " WHERE DATATYPE = 'TREE' GROUP BY COALESCE(PARENTID, ''), KEYNAME HAVING COUNT(*) > 1");
    for (; !ds.eof(); ds.next()) {
        // Two TREE rows named "Main" without a parent are reported as "(root)/Main x2"; below a
        // parent the text starts with the parent's ID instead.
        const std::string parent = ds.value(size_t{0}).as_text();
        duplicates.push_back((parent.empty() ? std::string("(root)") : parent) + "/" +
                             ds.value(size_t{1}).as_text() + " x" +
                             std::to_string(ds.value(size_t{2}).as_int64()));
    }
    // The read has to end before DDL runs on the same connection.
    ds.close();
    // A unique index cannot be built over duplicate rows, so the table is left as it is and the
    // caller decides what to do with the list.
    if (!duplicates.empty())
        return duplicates;
    if (type == DatabaseType::SQLite) {
        // A unique index treats NULLs as different from each other, so without COALESCE two root
        // nodes of the same name would both be accepted. The WHERE keeps rows of other data types
        // out of the index, and their names may repeat under one parent.
        connection.execute("CREATE UNIQUE INDEX IF NOT EXISTS UX_" + t + "_NODE ON " + t +
                           " (COALESCE(PARENTID, ''), KEYNAME) WHERE DATATYPE = 'TREE'");
    } else {
        // The NULL that the CASE yields for other rows does the work of SQLite's WHERE, since a
        // unique index admits any number of NULLs. The column must exist before the index that
        // follows. Being invisible, it is also left out of an INSERT without a column list.
        connection.execute(
            "ALTER TABLE " + t +
            " ADD COLUMN IF NOT EXISTS NODEPARENT VARCHAR(32) AS (CASE WHEN "
            "DATATYPE = 'TREE' THEN COALESCE(PARENTID, '') END) PERSISTENT INVISIBLE");
        connection.execute("CREATE UNIQUE INDEX IF NOT EXISTS UX_" + t + "_NODE ON " + t +
                           " (NODEPARENT, KEYNAME)");
    }
    return {};
}

// Goes at the end of an INSERT so that losing the race for a node is no error. It relies on the
// key from add_configuration_node_key; without it both rows would be stored. The row already there
// keeps its ID, so the inserter must not assume that its own ID was stored. Other types get no
// suffix.
std::string node_insert_suffix(DatabaseType type) {
    switch (type) {
    case DatabaseType::SQLite:
        return " ON CONFLICT DO NOTHING";
    // ID = ID assigns the existing value to itself, so the stored row stays unchanged.
    case DatabaseType::MySQL:
        return " ON DUPLICATE KEY UPDATE ID = ID";
    default:
        return {};
    }
}

// The table names are fixed, so no name check is needed. An unsupported type throws before any
// statement runs. The indexes on DOCID are not unique: one document may have many log lines and
// many fields.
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
        // Unlike the SQLite tables, these start with a numbered key column of their own, so an
        // INSERT meant for both families must name its columns. DATETIME(3) keeps the milliseconds
        // that a plain DATETIME would cut off.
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

namespace {

// Column types of the queue and hub tables in the two families they are made for (nullable
// columns spelled out on MariaDB).
struct ColumnTypes {
    // Throws for any other family, which lets the functions that build one of these refuse an
    // unsupported database before they run a statement.
    explicit ColumnTypes(Connection &connection) {
        const DatabaseType type = connection.database_type();
        if (type != DatabaseType::SQLite && type != DatabaseType::MySQL)
            throw DbError(std::string("no schema for database type ") + database_type_text(type));
        // Must be set before the first call of column, which reads it through this.
        my = type == DatabaseType::MySQL;
        // The MariaDB text already ends in NULL: "LONGTEXT" becomes "LONGTEXT NULL", while SQLite
        // gets plain "TEXT". These texts therefore cannot be followed by NOT NULL, and key columns
        // are written out in the DDL instead.
        const auto column = [this](const char *t, const char *sqlite) {
            return my ? std::string(t) + " NULL" : std::string(sqlite);
        };
        id = column("VARCHAR(32)", "VARCHAR(32)");
        // Dates of these tables are text, so indexes and ORDER BY compare them character by
        // character. They follow time only if every writer uses one fixed-width format with the
        // year first.
        date = column("VARCHAR(20)", "VARCHAR(20)");
        state = column("VARCHAR(16)", "VARCHAR(16)");
        name = column("VARCHAR(255)", "VARCHAR(255)");
        flag = column("VARCHAR(1)", "VARCHAR(1)");
        text = column("LONGTEXT", "TEXT");
        bytes = column("LONGBLOB", "BLOB");
        num = column("INT", "INTEGER");
        big = column("BIGINT", "BIGINT");
    }
    bool my = false;
    std::string id, date, state, name, flag, text, bytes, num, big;
};

// The indexes of a queue table and of its claim table: name suffix and columns.
struct QueueSchemaIndex {
    const char *suffix;
    // Inserted verbatim after the table name, so it carries its own parentheses and sort
    // directions.
    const char *columns;
};
// Read by both queue_schema_identifiers and create_queue_schema, so an index added here is
// length-checked and created without further change. In "_WAITING" the state comes first, so a
// query for one state can read its rows by highest priority, then earliest date, with ID settling
// ties.
constexpr QueueSchemaIndex queue_table_indexes[] = {
    {"_WAITING", "(STATE, PRIORITY DESC, CREATIONDATE, ID)"},
    {"_STACKID", "(STACKID)"},
    {"_KEYHASH", "(KEYHASH)"},
    {"_BLOBLINK", "(BLOBLINK)"}};
// Renewal and sweep look at the claims with an expiry, which are few.
constexpr QueueSchemaIndex claim_table_indexes[] = {{"_EXPIRES", "(EXPIRES)"}};

// The single place where these names are formed, so the length check sees exactly what the DDL
// creates: "jobs" with "_WAITING" gives "IX_jobs_WAITING".
std::string queue_index_name(const std::string &table, const QueueSchemaIndex &index) {
    return "IX_" + table + index.suffix;
}

} // namespace

// Lists the names of the four tables and their indexes that create_queue_schema makes; a table
// added there must be added here too. The longest is the claim index, 18 characters over the table
// name: "jobs" gives "IX_jobs_claims_EXPIRES" with 22.
std::vector<std::string> queue_schema_identifiers(std::string_view table) {
    const std::string t(table), claims = t + "_claims";
    std::vector<std::string> names{t};
    for (const auto &ix : queue_table_indexes)
        names.push_back(queue_index_name(t, ix));
    names.push_back(claims);
    for (const auto &ix : claim_table_indexes)
        names.push_back(queue_index_name(claims, ix));
    names.push_back(t + "_runners");
    names.push_back(t + "_expiries");
    return names;
}

// Needs no connection, so a configured name can be checked before a database is opened. The
// character check comes first because the length check counts bytes as characters.
void check_queue_table_name(std::string_view table) {
    if (!is_plain_identifier(table))
        throw DbError("invalid queue table name \"" + std::string(table) +
                      "\" (letters, digits and \"_\", not starting with a digit)");
    require_identifier_lengths("queue table", table, queue_schema_identifiers(table));
}

// Builds the complete statement list first and then runs it in order, each index after its table.
// A failure leaves the earlier statements in effect, and a repeated call goes on from there
// because each one skips what exists. Existing tables do not gain columns added here.
void create_queue_schema(Connection &connection, std::string_view table) {
    check_queue_table_name(table);
    const std::string t(table), claims = t + "_claims";
    const ColumnTypes c(connection);
    const bool my = c.my;
    // Column types per family: short texts, long texts, bytes, integers.
    const std::string &id = c.id, &date = c.date, &name = c.name, &flag = c.flag, &text = c.text,
                      &bytes = c.bytes, &num = c.num, &big = c.big;
    // The key is the pair ID and SUBID, so one ID can own several rows. Both columns are spelled
    // out as NOT NULL because the shared column types already end in NULL on MariaDB.
    std::string ddl =
        "CREATE TABLE IF NOT EXISTS " + t + " (ID VARCHAR(32) NOT NULL, SUBID " +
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
    std::vector<std::string> statements = {ddl};
    for (const auto &ix : queue_table_indexes)
        statements.push_back("CREATE INDEX IF NOT EXISTS " + queue_index_name(t, ix) + " ON " + t +
                             " " + ix.columns);
    // Keyed by ID alone, so the database holds at most one claim per ID however many SUBID rows it
    // has. WITHOUT ROWID stores the rows in the primary key's own tree, which saves SQLite a
    // second lookup.
    statements.push_back("CREATE TABLE IF NOT EXISTS " + claims +
                         " (ID VARCHAR(32) NOT NULL, OWNER " +
                         std::string(my ? "VARCHAR(128) NULL" : "VARCHAR(128)") + ", TOKEN " +
                         (my ? "VARCHAR(160) NULL" : "VARCHAR(160)") + ", EXPIRES " + big +
                         ", EXPIRED " + num + ", PRIMARY KEY (ID))" +
                         (my ? " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin"
                             : " WITHOUT ROWID"));
    for (const auto &ix : claim_table_indexes)
        statements.push_back("CREATE INDEX IF NOT EXISTS " + queue_index_name(claims, ix) + " ON " +
                             claims + " " + ix.columns);
    statements.push_back("CREATE TABLE IF NOT EXISTS " + t + "_runners (OWNER VARCHAR(128) NOT " +
                         "NULL, SEEN_FROM " + big + ", SEEN_TO " + big + ", PRIMARY KEY (OWNER))" +
                         (my ? " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin"
                             : " WITHOUT ROWID"));
    // Keyed by token rather than by ID, so one ID may appear here several times, once per token.
    // The widths of OWNER and TOKEN match those in the claim and runner tables; keep them equal so
    // that a value fits wherever it is copied.
    statements.push_back("CREATE TABLE IF NOT EXISTS " + t + "_expiries (TOKEN VARCHAR(160) NOT " +
                         "NULL, ID VARCHAR(32) NOT NULL, OWNER " +
                         std::string(my ? "VARCHAR(128) NULL" : "VARCHAR(128)") + ", EXPIRES " +
                         big + ", PRIMARY KEY (TOKEN))" +
                         (my ? " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin"
                             : " WITHOUT ROWID"));
    // DDL commits at once in the MySQL family; the statements run one by one on both.
    for (const auto &s : statements)
        connection.execute(s);
}

// Works like create_queue_schema but with fixed table names, so there is no name to check. No
// foreign keys are declared: deleting a row of nv_wenk_tacks leaves its blobs and lock rows behind
// unless the caller deletes them too.
void create_hub_schema(Connection &connection) {
    const ColumnTypes c(connection);
    const bool my = c.my;
    const std::string &id = c.id, &date = c.date, &state = c.state, &name = c.name, &flag = c.flag,
                      &text = c.text, &bytes = c.bytes, &num = c.num, &big = c.big;
    // Starts with the parenthesis that closes the column list, so each CREATE TABLE below must end
    // in its PRIMARY KEY clause and leave the list open.
    const std::string tail =
        my ? ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin" : ")";
    // LIKE on the subject ignores ASCII case on both families (SQLite's LIKE does).
    const std::string subject =
        my ? "LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_nopad_ci NULL" : "TEXT";
    // The order matters, since an index can only be created after its table. The primary keys of
    // the lock and lease tables allow one row per TACKID, QUEUEID or NAME, so a second plain
    // INSERT for the same one fails.
    const std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS nv_wenk_tacks (ID VARCHAR(32) NOT NULL, QUEUEID " + id +
            ", STACKID " + id + ", STATE " + state + ", KEYHASH " + id + ", CREATIONDATE " + date +
            ", CHANGEDATE " + date + ", PRIORITY " + num + ", USERNAME " + name + ", CLIENT " +
            name + ", APPLICATION " + name + ", SUBJECT " + subject + ", METADATA " + bytes +
            ", METATABLEDATA " + bytes + ", PROCESSLOG " + text + ", MESSAGES " + text +
            ", PRIMARY KEY (ID)" + tail,
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_tacks_QUEUE ON nv_wenk_tacks (QUEUEID, STATE, "
        "PRIORITY, CREATIONDATE)",
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_tacks_STACKID ON nv_wenk_tacks (STACKID)",
        "CREATE TABLE IF NOT EXISTS nv_wenk_blobs (ID VARCHAR(32) NOT NULL, SORTID " + num +
            ", TACKID " + id + ", QUEUEID " + id + ", STACKID " + id + ", STATE " + state +
            ", CREATIONDATE " + date + ", USERNAME " + name + ", EXTENSION " + name +
            ", MIMETYPE " + name + ", BLOBNAME " + text + ", BLOBSIZE " + big + ", BLOBDATA " +
            bytes + ", BLOBLINK " + name + ", PAGECOUNT " + num + ", COMPRESSED " + flag +
            ", PRIMARY KEY (ID)" + tail,
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_blobs_TACK ON nv_wenk_blobs (TACKID, SORTID)",
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_blobs_QUEUE ON nv_wenk_blobs (QUEUEID, SORTID)",
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_blobs_STACKID ON nv_wenk_blobs (STACKID)",
        "CREATE TABLE IF NOT EXISTS nv_wenk_tacklocks (TACKID VARCHAR(32) NOT NULL, QUEUEID " + id +
            ", SESSIONID " + id + ", OWNER " + id + ", HEARTBEAT " + big +
            ", PRIMARY KEY (TACKID)" + tail,
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_tacklocks_OWNER ON nv_wenk_tacklocks (OWNER, "
        "SESSIONID)",
        "CREATE INDEX IF NOT EXISTS IX_nv_wenk_tacklocks_HEARTBEAT ON nv_wenk_tacklocks "
        "(HEARTBEAT)",
        "CREATE TABLE IF NOT EXISTS nv_wenk_queuelocks (QUEUEID VARCHAR(32) NOT NULL, LOCKCOUNT " +
            big + ", PRIMARY KEY (QUEUEID)" + tail,
        "CREATE TABLE IF NOT EXISTS nv_wenk_leases (NAME VARCHAR(128) NOT NULL, OWNER " + id +
            ", EXPIRES " + big + ", PRIMARY KEY (NAME)" + tail,
        // Training examples; CREATIONDATE is a date-time column on both families.
        "CREATE TABLE IF NOT EXISTS nv_training (ID VARCHAR(32) NOT NULL, CREATIONDATE " +
            std::string(my ? "DATETIME(3) NULL" : "DATETIME") + ", USERNAME " + name +
            ", PROJECTID " + id + ", KEYNAME " + name + ", KEYVALUE " + name + ", TEMPLATEID " +
            id + ", TRAININGFIELD " + name + ", TRAININGEXAMPLE " + text + ", DATATYPE " + name +
            ", EXPRESSION " + text + ", ZONEPAGE " + num + ", ZONELEFT " + num + ", ZONETOP " +
            num + ", ZONERIGHT " + num + ", ZONEBOTTOM " + num + ", PRIMARY KEY (ID)" + tail,
        "CREATE INDEX IF NOT EXISTS IX_nv_training_KEY ON nv_training (PROJECTID, KEYVALUE)"};
    // DDL commits at once in the MySQL family; the statements run one by one on both.
    for (const auto &s : statements)
        connection.execute(s);
}

} // namespace nv::db
