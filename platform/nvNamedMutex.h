// Named mutexes between processes: a lock file in $XDG_RUNTIME_DIR (or /tmp) held with flock.
// The lock goes with the process, so a crashed holder never leaves a stale mutex behind.
#pragma once

#include "platform/nvHeldFolder.h"

#include <string>
#include <string_view>

namespace nv::platform {

class NamedMutex : public FileResult {
public:
    // Opens the mutex of that name and tries to take it without waiting. already_exists()
    // then tells whether someone else (another process, or another NamedMutex object of this
    // process) held it. Failed (message(path()) says why) when the lock file cannot be opened:
    // then neither exists nor is owned, and acquire() answers false.
    explicit NamedMutex(std::string_view name);
    ~NamedMutex(); // releases the mutex
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    bool already_exists() const { return existed_; }
    bool owned() const { return owned_; }
    // Takes the mutex, waiting at most timeout_ms (-1: no limit); true when it is held.
    bool acquire(int timeout_ms = -1);
    void release();
    // The lock file that stands for this name.
    const std::string &path() const { return path_; }

    // The lock file for a name: unsafe characters (and '/', '\\') are percent-encoded, so
    // every name stays inside the folder and distinct names get distinct files.
    static std::string lock_path(std::string_view name);

private:
    std::string path_;
    int fd_ = -1;
    bool existed_ = false;
    bool owned_ = false;
};

} // namespace nv::platform
