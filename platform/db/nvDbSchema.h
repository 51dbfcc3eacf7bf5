// Dialect texts of the database families and the schema of the tables the system keeps.
#pragma once

#include "platform/db/nvDbConnection.h"

#include <string>
#include <string_view>

namespace nv::db {

// The upper-case text of a database type: "MSSQL", "MYSQL", ..., "SQLITE"; "UNKNOWN" for the
// rest.
const char *database_type_text(DatabaseType type);

// The statement that reads the server's version (one row, one or more text columns); empty
// for families without one.
std::string version_query(DatabaseType type);

enum class TransactionStep { Begin, Commit, Rollback };
// The SQL text of a transaction step for SQLite: "BEGIN TRANSACTION", "COMMIT TRANSACTION",
// "ROLLBACK TRANSACTION" (SQLite takes no transaction names).
std::string sqlite_transaction_statement(TransactionStep step);

// The row-limit clause SQLite appends to a SELECT: " LIMIT n".
std::string sqlite_row_limit(int rows);

// A LIKE pattern that matches the texts starting with prefix: "%", "_" and "!" inside the prefix
// are escaped with "!", so use it with like_escape_clause(): "KEYNAME LIKE :P ESCAPE '!'".
// ("!" rather than a backslash, which the MySQL family also reads inside literals.)
std::string like_prefix_pattern(std::string_view prefix);
// " ESCAPE '!'", the clause that goes with like_prefix_pattern.
const char *like_escape_clause();

// True for names made of letters, digits and "_" that start with a letter or "_" (at most 64
// characters): the only table names the schema functions put into SQL text.
bool is_plain_identifier(std::string_view name);

// Creates the configuration tree table (ID, PARENTID, KEYNAME, DIMENSION, DATATYPE, KEYVALUE,
// CHANGEUSER, CHANGEDATE) and its lookup indexes unless they exist, on SQLite or the MySQL
// family. Names and values are compared exactly (binary collation). Throws DbError for another
// database family, a table name that is not a plain identifier, or a failing statement.
void create_configuration_schema(Connection &connection,
                                 std::string_view table = "nv_configuration");

// Creates the document log tables "nv_log" (DOCID, STACKID, CREATIONDATE, USERNAME, SERVICE,
// APPLICATION, HOST, LOGTYPE, LOGTEXT) and "nv_meta" (DOCID, FIELDNAME, FIELDVALUE) with
// indexes on DOCID and CREATIONDATE unless they exist, on SQLite or the MySQL family. Optional
// "META_" columns of "nv_log" are the installation's own. Throws DbError as above.
void create_document_log_schema(Connection &connection);

// Creates the processing queue table "nv_queue" (one row per document and blob, primary key
// ID and SUBID; dates as time-stamp texts; METADATA, METATABLEDATA and BLOBDATA as byte
// columns) with indexes for the waiting batch (STATE, PRIORITY, CREATIONDATE), stacks, key
// hashes and blob links unless they exist, on SQLite or the MySQL family. Throws DbError as
// above.
void create_queue_schema(Connection &connection);

} // namespace nv::db
