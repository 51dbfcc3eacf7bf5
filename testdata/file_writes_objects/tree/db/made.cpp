// A SQLite database made by its path.
#include <sqlite3.h>

#include <string>

namespace nv {

bool make_database(const std::string &Path) {
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_close_v2(db);
    return rc == SQLITE_OK;
}

} // namespace nv
