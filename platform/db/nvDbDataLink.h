// Data-link files ("nvsyscfg.udl"): a connection string kept in a small text file, UTF-16LE
// with a byte-order mark, the line "[oledb]", a comment line and the connection string.
#pragma once

#include <string>

namespace nv::db {

struct DataLink {
    DataLink() = delete;
    // The connection string of a data-link file (UTF-8). Reads UTF-16LE with BOM as written by
    // write(), and also UTF-8 files with or without BOM (a file that is not UTF-8 is read as
    // Windows-1252); "[oledb]", comment lines (";") and blank lines are skipped and the first
    // other line is the string. Throws DbError when the file cannot be read, exceeds 1 MiB or
    // holds no connection string.
    static std::string read(const std::string &path);
    // Writes a data-link file for a connection string (UTF-8 in, UTF-16LE with BOM out),
    // through a temporary file made new in its folder held by its descriptor and a rename, so
    // readers never see half a file and nothing is written through a planted link (mode 0644,
    // or that of the file it replaces). Throws DbError.
    static void write(const std::string &path, const std::string &connectionString);
};

} // namespace nv::db
