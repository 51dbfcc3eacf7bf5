// The system database of a new installation: every table the program uses, created by the
// set-up program nvbatch-setup.
#pragma once

#include "platform/db/nvDbConnection.h"

#include <string>
#include <vector>

namespace nv {

// The tables and indexes of the connection's database, as "table <name>" and
// "index <table>.<name>" texts, sorted (SQLite and the MySQL family).
std::vector<std::string> SystemSchemaObjects(db::Connection &Connection);

// Creates every table the program uses, with its indexes, unless it exists: the configuration
// tree, the document log, the processing queue (with its claim table) and the document hub.
// Returns what was created (the texts of SystemSchemaObjects); empty when everything was
// there. Throws db::DbError naming the statement that failed.
std::vector<std::string> CreateSystemSchema(db::Connection &Connection);

} // namespace nv
