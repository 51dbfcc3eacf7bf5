// Whole-file reads, atomic replacement and flock-based locks.
#include "platform/nvFileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {

namespace {

std::string describe(const std::string &action, const std::string &path, int err) {
    return action + " '" + path + "': " + std::strerror(err);
}

std::string folder_of(const std::string &path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos)
        return ".";
    return pos == 0 ? "/" : path.substr(0, pos);
}

// Gives a lock file the owner, group and read and write bits of the file it guards where this
// process may: one made under a narrow umask or by another user would shut out users who may
// write that file. EPERM (another user's lock file) leaves it as it is: it may still be opened
// for reading, which flock needs alone.
// Returns what failed (errno kept), or nullptr.
const char *match_guarded(int fd, const struct stat &like) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "cannot read the mode of lock file";
    if ((st.st_uid != like.st_uid || st.st_gid != like.st_gid) &&
        ::fchown(fd, like.st_uid, like.st_gid) != 0 && errno != EPERM)
        return "cannot set the owner of lock file";
    const mode_t mode = like.st_mode & 0666;
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 && errno != EPERM)
        return "cannot set the mode of lock file";
    return nullptr;
}

} // namespace

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copy_data(int in, int out) {
    size_t block = size_t{1} << 20;
    struct stat st;
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) < block)
        block = std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 4096);
    // Left uninitialised: every byte written was read first.
    const std::unique_ptr<char[]> buf(new char[block]);
    for (;;) {
        const ssize_t r = ::read(in, buf.get(), block);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return true;
        if (!write_all(out, buf.get(), static_cast<size_t>(r)))
            return false;
    }
}

namespace {

enum class ReadEnd { Done, Failed, TooLarge };

// Reads fd to its end in blocks, handing each to Take, and closes it. Take returns false to
// stop the reading (TooLarge); Failed keeps the read's errno.
template <class Take> ReadEnd read_blocks(int fd, Take take) {
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            return ReadEnd::Failed;
        }
        if (r == 0)
            break;
        if (!take(buf, static_cast<size_t>(r))) {
            ::close(fd);
            return ReadEnd::TooLarge;
        }
    }
    ::close(fd);
    return ReadEnd::Done;
}

// Reads fd to its end into out and closes it; Failed keeps the read's errno. More than
// max_bytes (the file may grow while it is read) ends with TooLarge.
ReadEnd read_fd_to_end(int fd, std::string &out, size_t max_bytes) {
    out.clear();
    // A regular file's size is room enough for all of it (a file that grows meanwhile still
    // reads whole), so a large file is not copied again as the string grows.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
    return read_blocks(fd, [&](const char *p, size_t n) {
        if (n > max_bytes - out.size())
            return false;
        out.append(p, n);
        return true;
    });
}

} // namespace

bool read_whole_file(const std::string &path, std::string &out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    return read_fd_to_end(fd, out, out.max_size()) == ReadEnd::Done;
}

bool file_holds(const std::string &path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t at = 0;
    const ReadEnd end = read_blocks(fd, [&](const char *p, size_t n) {
        if (n > data.size() - at || std::memcmp(p, data.data() + at, n) != 0)
            return false;
        at += n;
        return true;
    });
    if (end == ReadEnd::Failed)
        return false;
    errno = 0;
    return end == ReadEnd::Done && at == data.size();
}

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

bool read_regular_file(const std::string &path, std::string &out, size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("'" + path + "': " + file_kind(st.st_mode) + ", not a regular file",
                        S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    const auto tooLarge = [&] {
        return FileError("'" + path + "': larger than " + std::to_string(max_bytes) + " bytes",
                         EFBIG);
    };
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        throw tooLarge();
    }
    out.reserve(static_cast<size_t>(st.st_size));
    switch (read_fd_to_end(fd, out, max_bytes)) {
    case ReadEnd::Done:
        return true;
    case ReadEnd::TooLarge:
        throw tooLarge();
    case ReadEnd::Failed:
        break;
    }
    return false;
}

void write_file_atomic(const std::string &path, const std::string &data, unsigned mode) {
    write_file_atomic_if(path, data, {}, mode);
}

bool write_file_atomic_if(const std::string &path, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw FileError(describe("cannot create", tmp, errno), errno);
    if (!write_all(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw FileError(describe("cannot write", tmp, err), err);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    bool replace = true;
    try {
        replace = !may_replace || may_replace();
    } catch (...) {
        ::unlink(tmp.c_str());
        throw; // rethrown as it came: the cause stays the caller's
    }
    if (!replace) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw FileError(describe("cannot replace", path, err), err);
    }
    // Make the rename itself durable.
    const int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool make_dirs(const std::string &path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const auto pos = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (pos != std::string::npos && pos > 0 && !make_dirs(path.substr(0, pos), mode))
        return false;
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

FileLock::FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded) {
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat like {};
    if (fd_ >= 0 && !guarded.empty() && ::stat(guarded.c_str(), &like) == 0) {
        if (const char *failed = match_guarded(fd_, like)) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            throw FileError(describe(failed, lock_path, err), err);
        }
    }
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw FileError(describe("cannot open lock file", lock_path, errno), errno);
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileError(describe("cannot lock", lock_path, err), err);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing the descriptor releases the flock
}

} // namespace nv::platform
