// Named mutexes as flock-held lock files.
#include "platform/nvNamedMutex.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace nv::platform {

// Turns a mutex name into a lock file and holds an flock on it, which the kernel drops once the
// descriptor is closed. The constructor opens the file lock_path names and makes one attempt
// without waiting; acquire() and release() then work on that same descriptor until the destructor
// closes it. owned_ follows the lock through these calls, whereas existed_ keeps the answer of the
// first attempt.
std::string NamedMutex::lock_path(std::string_view name) {
    std::string folder = env_var("XDG_RUNTIME_DIR");
    if (folder.empty() || folder[0] != '/')
        folder = "/tmp";
    std::string file = "norvik-mutex-";
    static const char *hex = "0123456789ABCDEF";
    // '%' is encoded too, which keeps names apart: "a/b" becomes "a%2Fb", while a name already
    // spelled "a%2Fb" becomes "a%252Fb".
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (safe) {
            file.push_back(ch);
        } else {
            file.push_back('%');
            file.push_back(hex[c >> 4]);
            file.push_back(hex[c & 15]);
        }
    }
    return folder + "/" + file + ".lock";
}

NamedMutex::NamedMutex(std::string_view name) : path_(lock_path(name)) {
    // The folder is everyone's (/tmp) or the user's: a link, a FIFO or a hard link put in the
    // file's place by another user is never opened for writing (platform/nvHeldFolder.h).
    OpenedFile file = open_file_in_folder(path_, O_RDWR | O_CREAT, 0666);
    if (file.error() == EACCES && file.refusal().empty())
        file = open_file_in_folder(path_, O_RDONLY, 0); // flock needs no write access
    if (file.failed()) {
        static_cast<FileResult &>(*this) =
            FileResult::failure(file.error(), "mutex file " + file.message(path_));
        return;
    }
    fd_ = file.release();
    // flock belongs to the open file description, so a second object in this process, having
    // opened the file itself, is refused like another process.
    owned_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    existed_ = !owned_;
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool NamedMutex::acquire(int timeout_ms) {
    // Takes are not counted: after repeated calls a single release() gives the lock up.
    if (owned_)
        return true;
    if (fd_ < 0)
        return false;
    if (timeout_ms < 0) {
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR)
                return false;
        return owned_ = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The attempt comes before the deadline check, so a timeout of 0 still tries once.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return owned_ = true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void NamedMutex::release() {
    if (owned_ && ::flock(fd_, LOCK_UN) == 0)
        owned_ = false;
}

} // namespace nv::platform
