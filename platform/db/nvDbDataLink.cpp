// Reading and writing data-link files.
#include "platform/db/nvDbDataLink.h"

#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbValue.h"
#include "platform/nvFileIO.h"
#include "platform/nvText.h"

#include <cerrno>
#include <cstring>
#include <sstream>

namespace nv::db {

namespace {

constexpr size_t kMaxFileSize = 1 << 20;

std::string trim_line(const std::string &s) {
    const char *ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

} // namespace

std::string DataLink::read(const std::string &path) {
    // Read without blocking and only when it is a regular file, so a FIFO or a device at the
    // data link's place is refused instead of hanging the start.
    std::string bytes;
    if (const platform::FileResult read = platform::read_regular_file(path, bytes, kMaxFileSize);
        read.failed()) {
        if (read.error() == EFBIG)
            throw DbError("data link file \"" + path + "\" is too large");
        if (read.refusal().empty())
            throw DbError("data link file \"" + path + "\" cannot be opened (" + read.reason() +
                          ")");
        throw DbError("data link file \"" + path + "\" cannot be read (" + read.refusal() + ")");
    }
    // UTF-16 with its mark, UTF-8 with or without one, and anything else as Windows-1252, so
    // that the string returned is always UTF-8.
    const std::string text = platform::utf16_to_utf8(platform::decode_text_file(bytes));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim_line(line);
        if (line.empty() || line[0] == ';' || ascii_upper(line) == "[OLEDB]")
            continue;
        return line;
    }
    throw DbError("data link file \"" + path + "\" holds no connection string");
}

void DataLink::write(const std::string &path, const std::string &connectionString) {
    const std::u16string w = detail::utf8_to_utf16(
        "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + connectionString +
        "\r\n");
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + w.size() * 2);
    for (char16_t c : w) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    // Replaced atomically in its folder held by its descriptor (platform/nvHeldFolder.h): the
    // temporary file is made new there, never opened through a name another user could have
    // planted, and renamed over the data link.
    if (const platform::Replaced written = platform::write_file_atomic(path, bytes, 0644);
        written.failed())
        throw DbError("data link file \"" + path + "\" cannot be written (" +
                      written.message(path) + ")");
}

} // namespace nv::db
