// Dialect texts of the database families and the schema of the tables the system keeps.
#pragma once

#include "platform/db/nvDbConnection.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The database clock in milliseconds since 1970 as an SQL expression of the family: leases
// of runners on several machines are timed by it, never by a machine's own clock.
std::string clock_ms_expression(DatabaseType type);

// A LIKE pattern that matches the texts starting with prefix: "%", "_" and "!" inside the prefix
// are escaped with "!", so use it with like_escape_clause(): "KEYNAME LIKE :P ESCAPE '!'".
// ("!" rather than a backslash, which the MySQL family also reads inside literals.)
std::string like_prefix_pattern(std::string_view prefix);
// " ESCAPE '!'", the clause that goes with like_prefix_pattern.
const char *like_escape_clause();

// True for names made of letters, digits and "_" that start with a letter or "_" (at most 64
// characters): the only table names the schema functions put into SQL text.
bool is_plain_identifier(std::string_view name);

// The longest table or index name the schema functions create: MariaDB's limit on identifiers.
inline constexpr size_t max_identifier_length = 64;

// The names of the tables and indexes create_queue_schema makes for a queue table: the table,
// its indexes, the claim table "<table>_claims" and its index, the runner table
// "<table>_runners" and the table of pending expiries "<table>_expiries".
std::vector<std::string> queue_schema_identifiers(std::string_view table);

// Throws DbError unless table is a plain identifier and every name of
// queue_schema_identifiers(table) has at most max_identifier_length characters; the message
// names the first name that is too long, its length and the limit. create_queue_schema checks
// with it before its first statement; the queue checks the table it works on the same way.
void check_queue_table_name(std::string_view table);

// Creates the configuration tree table (ID, PARENTID, KEYNAME, DIMENSION, DATATYPE, KEYVALUE,
// CHANGEUSER, CHANGEDATE) and its lookup indexes unless they exist, on SQLite or the MySQL
// family, with the unique node key. Names and values are compared exactly (binary collation).
// Throws DbError (naming them) when the table holds duplicate nodes, for another
// database family, a table name that is not a plain identifier or makes one of the index names
// longer than max_identifier_length (then before anything is created), or a failing statement.
void create_configuration_schema(Connection &connection,
                                 std::string_view table = "nv_configuration");

// Adds the unique key of tree nodes (TREE rows unique on parent and name) to a configuration
// table unless it has it (the migration of older tables). When the table already holds
// duplicate nodes the key is not added and they come back as "parent/name xCount" texts;
// empty means the key is in place. Other database families are left alone.
std::vector<std::string> add_configuration_node_key(Connection &connection,
                                                    std::string_view table = "nv_configuration");
// The clause that makes an INSERT of a node row do nothing when the node exists already
// (empty for families without the key).
std::string node_insert_suffix(DatabaseType type);

// Creates the document log tables "nv_log" (DOCID, STACKID, CREATIONDATE, USERNAME, SERVICE,
// APPLICATION, HOST, LOGTYPE, LOGTEXT) and "nv_meta" (DOCID, FIELDNAME, FIELDVALUE) with
// indexes on DOCID and CREATIONDATE unless they exist, on SQLite or the MySQL family. Optional
// "META_" columns of "nv_log" are the installation's own. Throws DbError as above.
void create_document_log_schema(Connection &connection);

// Creates the processing queue table (Table, "nv_queue" by default; one row per document and
// blob, primary key ID and SUBID; dates as time-stamp texts; METADATA, METATABLEDATA and BLOBDATA
// as byte columns) with indexes for the waiting batch (STATE, PRIORITY, CREATIONDATE), stacks, key
// hashes and blob links unless they exist, on SQLite or the MySQL family. Throws DbError as
// above; a table name that check_queue_table_name refuses is refused before anything is
// created. With it
// "<Table>_claims" ("nv_queue_claims"), the leases of runners on documents of the queue (one
// row per claimed document or document back from an expired claim, key ID): OWNER the runner,
// TOKEN the claim (both NULL when no claim is held), EXPIRES in milliseconds of the database
// clock, EXPIRED how often claims of the document taken alone ran out; indexed by expiry. And
// "<Table>_runners", when the runners of the queue were seen alive (one row per owner of claims,
// key OWNER): SEEN_FROM and SEEN_TO in milliseconds of the database clock, the span in which the
// runner reached the database without a longer gap. And "<Table>_expiries", the expiries of
// claims taken alone that another runner took back before the holder's fate was known (one row
// per claim, key TOKEN; ID the document, OWNER the holder, EXPIRES when the lease ran out).
void create_queue_schema(Connection &connection, std::string_view table = "nv_queue");

// Creates the tables of the document hub unless they exist, on SQLite or the MySQL family:
// "nv_wenk_tacks" (one row per document; indexed by queue, state, priority and creation date,
// and by stack), "nv_wenk_blobs" (one row per file, BLOBDATA a byte column; indexed by tack and
// by queue, each with SORTID, and by stack) and "nv_wenk_tacklocks" (one row per locked tack,
// key TACKID; HEARTBEAT in milliseconds of the database clock), and "nv_training" (training
// examples, indexed by project and key value). Throws DbError as above.
void create_hub_schema(Connection &connection);

} // namespace nv::db
