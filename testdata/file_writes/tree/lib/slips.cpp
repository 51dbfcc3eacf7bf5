// Writes by path written so that a look at the call alone would miss them.
#include "platform/nvHeldFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/xattr.h>
#include <utime.h>

#define SAVE_AS(path) std::ofstream(path)

namespace stdfs = std::filesystem;
using Log = std::ofstream;

// A member named like a call by path hides no such call of the file's other functions.
struct Store {
    bool unlink(const char *name);
};

void flags_in_a_variable(const char *path) {
    int flags = O_WRONLY;
    flags |= O_CREAT;
    ::open(path, flags, 0644);
}

int open_with(const char *path, int how) {
    return ::open(path, how);
}

void opened_for_writing(const char *path) {
    open_with(path, O_RDWR);
}

void streams(const char *path) {
    std::fstream later;
    later.open(path, std::ios::out);
    auto made = std::make_unique<std::ofstream>(path);
    Log log(path);
}

void aliases(const char *path) {
    stdfs::remove_all(path);
}

void by_path(const char *path) {
    unlink(path);
    ::utime(path, nullptr);
    ::setxattr(path, "user.x", "", 0, 0);
}

bool removed(const char *path) {
    return ::unlink(path) == 0;
}

// Through a header that includes the door: one of the audit's places all the same.
void keep(const nv::platform::HeldFolder &in);
