// Writes through the door, and the audit names this file.
#include "platform/nvFileIO.h"

void save(const std::string &path) {
    nv::platform::write_file_atomic(path, "text");
}
