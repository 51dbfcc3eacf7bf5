// Data-link files: any file gives a connection string or DbError; a string read writes out as a
// data-link file that reads back the same, and names an SQLite file or none, or gives DbError.
#include "fuzz/fuzz_input.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbValue.h"

using nv::db::DataLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto &dir = nv::fuzz::scratch();
    const std::string path =
        dir.write("fuzz.udl", std::string_view(reinterpret_cast<const char *>(data), size));
    std::string connection;
    try {
        connection = DataLink::read(path);
    } catch (const nv::db::DbError &) {
        return 0;
    }
    const std::string copy = dir.file("copy.udl");
    DataLink::write(copy, connection);
    if (DataLink::read(copy) != connection)
        nv::fuzz::fail("written data-link file reads back different");
    // The SQLite file the string names (a path, or the path of a "file:" URI), or DbError.
    try {
        nv::db::sqlite_database_file(connection);
    } catch (const nv::db::DbError &) {
    }
    return 0;
}
