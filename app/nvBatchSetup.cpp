// The system database of a new installation.
#include "app/nvBatchSetup.h"

#include "platform/db/nvDbSchema.h"

#include <algorithm>
#include <iterator>

namespace nv {

// Reads the catalogue of whichever database type is connected and brings both kinds to the same
// texts, so that CreateSystemSchema can compare the results of two calls. The connection is opened
// here, before the type is asked.
std::vector<std::string> SystemSchemaObjects(db::Connection &Connection) {
    Connection.open();
    std::vector<std::string> objects;
    if (Connection.database_type() == db::DatabaseType::SQLite) {
        // The ESCAPE makes the underscore literal, so exactly the names beginning with "sqlite_"
        // drop out, SQLite's own objects such as its automatic indexes. Unescaped, "_" would match
        // any character.
        for (db::DataSet ds = Connection.query("SELECT type, tbl_name, name FROM sqlite_master "
                                               "WHERE type IN ('table', 'index') AND name NOT "
                                               "LIKE 'sqlite!_%' ESCAPE '!'");
             !ds.eof(); ds.next())
            objects.push_back(ds.text("type") == "table"
                                  ? "table " + ds.text("name")
                                  : "index " + ds.text("tbl_name") + "." + ds.text("name"));
    } else {
        for (db::DataSet ds = Connection.query("SELECT TABLE_NAME FROM information_schema.TABLES "
                                               "WHERE TABLE_SCHEMA = DATABASE()");
             !ds.eof(); ds.next())
            objects.push_back("table " + ds.value(size_t{0}).as_text());
        // STATISTICS has one row per column of an index; DISTINCT folds an index over two columns
        // into one text.
        for (db::DataSet ds = Connection.query(
                 "SELECT DISTINCT TABLE_NAME, INDEX_NAME FROM information_schema.STATISTICS "
                 "WHERE TABLE_SCHEMA = DATABASE()");
             !ds.eof(); ds.next())
            objects.push_back("index " + ds.value(size_t{0}).as_text() + "." +
                              ds.value(size_t{1}).as_text());
    }
    // The set_difference in CreateSystemSchema needs both lists in this same order.
    std::sort(objects.begin(), objects.end());
    return objects;
}

std::vector<std::string> CreateSystemSchema(db::Connection &Connection) {
    // Taken before the schema functions run, since "IF NOT EXISTS" does not tell whether a table
    // was made.
    const std::vector<std::string> before = SystemSchemaObjects(Connection);
    // The schema functions of the database layer, each "CREATE ... IF NOT EXISTS".
    db::create_configuration_schema(Connection, "nv_configuration");
    db::create_document_log_schema(Connection);
    db::create_queue_schema(Connection);
    db::create_hub_schema(Connection);
    const std::vector<std::string> after = SystemSchemaObjects(Connection);
    std::vector<std::string> created;
    // Keeps what is in after but not in before: {"table a"} against {"index b.x", "table a",
    // "table b"} gives {"index b.x", "table b"}.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(created));
    return created;
}

} // namespace nv
