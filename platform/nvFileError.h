// What the file pieces raise and say: the error with errno, and the words for a file's kind.
// The ground floor of platform/'s file work (nvHeldFolder.h and nvFileIO.h build on it).
#pragma once

#include <stdexcept>
#include <string>

namespace nv::platform {

// Raised by the file helpers with errno in code() and the file named in what().
class FileError : public std::runtime_error {
public:
    FileError(const std::string &what, int code) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// What a stat mode names, for messages: "a folder", "a FIFO", "a character device", "a block
// device", "a socket"; "a file" for a regular file.
const char *file_kind(unsigned mode);

} // namespace nv::platform
