// The words for a file's kind.
#include "platform/nvFileError.h"

#include <sys/stat.h>

namespace nv::platform {

// Chooses by the type bits of mode alone, ignoring permissions; the results are string literals,
// never freed, and a symbolic link gets the default words.
const char *file_kind(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "no regular file";
    }
}

} // namespace nv::platform
