// Whole-file reads, atomic replacement and flock-based locks.
#include "platform/nvFileIO.h"

#include "platform/nvHeldFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nv::platform {

namespace {

// A bounded wait for a lock is said after this long, and tried again at most this far apart.
constexpr auto kLockNotice = std::chrono::seconds(1);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// The lock files whose bounded wait ran out in this process, until one of them is taken: a
// later wait for such a lock lasts kLockNotice at most, so a run whose changes meet a lock that
// another process keeps (a stopped or hung one) pays the bound once, not once per change.
class StuckLocks {
public:
    static bool Has(const std::string &Path) {
        std::lock_guard<std::mutex> guard(mutex());
        return paths().count(Path) != 0;
    }
    static void Set(const std::string &Path, bool Stuck) {
        std::lock_guard<std::mutex> guard(mutex());
        if (Stuck)
            paths().insert(Path);
        else
            paths().erase(Path);
    }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<std::string> &paths() {
        static std::set<std::string> p;
        return p;
    }
};

std::string describe(const std::string &action, const std::string &path, int err) {
    return action + " '" + path + "': " + std::strerror(err);
}

std::string folder_of(const std::string &path) {
    const auto pos = path.find_last_of('/');
    if (pos == std::string::npos)
        return ".";
    return pos == 0 ? "/" : path.substr(0, pos);
}

// Gives a lock file this process has just made the owner, group and read and write bits of the
// file it guards where this process may: one made under a narrow umask or by another user would
// shut out users who may write that file. EPERM (a process that may not give it away) leaves
// it as it is: it may still be opened for reading, which flock needs alone.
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

namespace {

// Compares what fd holds with data as it is read, and closes it.
bool fd_holds(int fd, std::string_view data) {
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

// A regular file's descriptor, or -1 (the descriptor closed, errno EINVAL) for anything else.
int only_regular(int fd) {
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

bool file_holds(const std::string &path, std::string_view data) {
    // O_NONBLOCK: a FIFO would wait for a writer.
    const int fd = only_regular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd >= 0 && fd_holds(fd, data);
}

bool file_holds(const HeldFolder &in, const std::string &name, std::string_view data) {
    const int fd = in.OpenFile(name, O_RDONLY);
    return fd >= 0 && fd_holds(fd, data);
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

bool mostly_holes(int fd, const struct stat &st) {
    constexpr off_t kFloor = off_t(64) << 20;
    if (!S_ISREG(st.st_mode) || st.st_size < kFloor ||
        uint64_t(st.st_blocks) * 512 >= uint64_t(st.st_size) / 8)
        return false;
    const int err = errno;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    if (at >= 0)
        ::lseek(fd, at, SEEK_SET);
    errno = err;
    return hole >= 0 && hole < st.st_size;
}

std::string holes_text(const std::string &path, const struct stat &st) {
    return "'" + path + "' is a sparse file (" + std::to_string(st.st_size) + " bytes, " +
           std::to_string(uint64_t(st.st_blocks) * 512) +
           " of them on disk): not read as a document";
}

namespace {

// Reads the file of fd (opened without blocking; path names it) as read_regular_file says.
bool read_regular_fd(int fd, const std::string &path, std::string &out, size_t max_bytes) {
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

} // namespace

bool read_regular_file(const std::string &path, std::string &out, size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    return read_regular_fd(fd, path, out, max_bytes);
}

bool read_regular_file(const HeldFolder &in, const std::string &name, std::string &out,
                       size_t max_bytes) {
    std::string why;
    const int fd = in.OpenFile(name, O_RDONLY, 0, &why);
    if (fd < 0) {
        if (!why.empty())
            throw FileError(why, errno);
        return false;
    }
    return read_regular_fd(fd, in.Path() + name, out, max_bytes);
}

void write_file_atomic(const std::string &path, const std::string &data, unsigned mode) {
    write_file_atomic_if(path, data, {}, mode);
}

bool write_file_atomic_if(const std::string &path, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode) {
    const auto pos = path.find_last_of('/');
    const HeldFolder in(folder_of(path));
    return write_file_atomic_if(in, pos == std::string::npos ? path : path.substr(pos + 1), data,
                                may_replace, mode);
}

bool write_file_atomic_if(const HeldFolder &in, const std::string &name, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode) {
    const std::string path = in.Path() + name;
    struct stat st {};
    // The mode of the regular file the name holds, without a set-user or set-group bit: a link
    // is replaced itself, and the file may be another user's.
    if (in.Stat(name, st) && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
        fd = in.OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const auto remove_tmp = [&] { ::unlinkat(in.Fd(), tmp.c_str(), 0); };
    if (fd < 0)
        throw FileError(describe("cannot create", in.Path() + tmp, errno), errno);
    if (!write_all(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        remove_tmp();
        throw FileError(describe("cannot write", in.Path() + tmp, err), err);
    }
    // The new file keeps the owner and group of the regular file it replaces (a run as root
    // leaves the service user's file the service user's), given through the descriptor of the
    // file just made; a user who may not give it away keeps it. A file with other names (a hard
    // link) keeps them only when it belongs to the folder's owner, who could have made it there:
    // one linked in from elsewhere gives its owner nothing.
    struct stat dir {};
    if (S_ISREG(st.st_mode) &&
        (st.st_nlink == 1 || (in.StatSelf(dir) && dir.st_uid == st.st_uid)) &&
        (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not root: the file stays this user's, as any replacement by this user leaves it.
    }
    ::fchmod(fd, mode);
    ::close(fd);
    bool replace = true;
    try {
        replace = !may_replace || may_replace();
    } catch (...) {
        remove_tmp();
        throw; // rethrown as it came: the cause stays the caller's
    }
    if (!replace) {
        remove_tmp();
        return false;
    }
    if (!in.Rename(tmp, in, name)) {
        const int err = errno;
        remove_tmp();
        throw FileError(describe("cannot replace", path, err), err);
    }
    // Make the rename itself durable.
    const int dfd = ::openat(in.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool make_dirs(const std::string &path, unsigned mode) {
    if (path.empty())
        return false;
    return make_folder_path(path, HeldFolder::Making{mode, false});
}

FileLock::FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded) {
    const auto pos = lock_path.find_last_of('/');
    const HeldFolder in(folder_of(lock_path));
    struct stat like {};
    const bool known = !guarded.empty() && ::stat(guarded.c_str(), &like) == 0;
    take(in, pos == std::string::npos ? lock_path : lock_path.substr(pos + 1), exclusive,
         known ? &like : nullptr);
}

FileLock::FileLock(const HeldFolder &in, const std::string &name, bool exclusive,
                   const struct stat *like, int wait_seconds)
    : wait_seconds_(wait_seconds) {
    take(in, name, exclusive, like);
}

namespace {

// Whether a lock file (st) has the owner, group and read and write bits of the file it guards.
bool matches_guarded(const struct stat &st, const struct stat &like) {
    return st.st_uid == like.st_uid && st.st_gid == like.st_gid &&
           (st.st_mode & 07777) == (like.st_mode & 0666);
}

} // namespace

void FileLock::take(const HeldFolder &in, const std::string &name, bool exclusive,
                    const struct stat *like) {
    const std::string lock_path = in.Path() + name;
    const auto fail = [&](const std::string &what, int err) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw FileError(what, err);
    };
    bool still = false; // the bounded wait was for a lock whose wait ran out before
    const auto lock = [&](int fd, int how) {
        if (wait_seconds_ < 0 || (how & LOCK_NB)) {
            while (::flock(fd, how) != 0)
                if (errno != EINTR)
                    return false;
            return true;
        }
        // Bounded: tried without blocking, again at short pauses; after a second the wait is
        // said once, at the bound it ends with ETIMEDOUT. A lock whose wait ran out before in
        // this process is waited for a second at most, unsaid.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        still = StuckLocks::Has(lock_path);
        const Clock::duration full = std::chrono::seconds(wait_seconds_);
        const Clock::duration bound = still ? std::min(full, Clock::duration(kLockNotice)) : full;
        auto pause = std::chrono::milliseconds(1);
        bool said = still;
        for (;;) {
            if (::flock(fd, how | LOCK_NB) == 0) {
                if (still)
                    StuckLocks::Set(lock_path, false);
                return true;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return false;
            const Clock::duration waited = Clock::now() - start;
            if (waited >= bound) {
                StuckLocks::Set(lock_path, true);
                errno = ETIMEDOUT;
                return false;
            }
            if (!said && waited >= kLockNotice) {
                said = true;
                std::fprintf(stderr,
                             "lock file '%s' is held by another process: waiting for it, at "
                             "most %d s\n",
                             lock_path.c_str(), wait_seconds_);
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLockPoll);
        }
    };
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        // A lock file made here is new (O_EXCL): only that one is given the guarded file's
        // owner and mode, through its descriptor; an existing one is opened for reading.
        fd_ = in.OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0 && like)
            if (const char *failed = match_guarded(fd_, *like))
                fail(describe(failed, lock_path, errno), errno);
        std::string why;
        if (fd_ < 0 && errno == EEXIST)
            fd_ = in.OpenFile(name, O_RDONLY, 0, &why);
        if (fd_ < 0)
            fail(why.empty() ? describe("cannot open lock file", lock_path, errno)
                             : "lock file " + why,
                 errno);
        if (!lock(fd_, exclusive ? LOCK_EX : LOCK_SH))
            fail(errno != ETIMEDOUT ? describe("cannot lock", lock_path, errno)
                 : still ? "lock file '" + lock_path +
                               "' is still held by another process: not taken again within " +
                               std::to_string(kLockNotice.count()) + " s"
                         : "lock file '" + lock_path +
                               "' is held by another process: not taken within " +
                               std::to_string(wait_seconds_) + " s",
                 errno);
        // A writer may have replaced the lock file while this one waited (below): the lock
        // counts only on the file its name holds.
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) != 0)
            fail(describe("cannot read the mode of lock file", lock_path, errno), errno);
        if (!in.Stat(name, named) || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            ::close(fd_);
            fd_ = -1;
            if (attempt < 100)
                continue;
            fail(describe("cannot lock", lock_path, EAGAIN), EAGAIN);
        }
        // A lock file whose owner or mode shuts out users who may write the guarded file (made
        // by an earlier build or by hand) is replaced, while its lock is held, by a new one made
        // here and given them: never changed itself.
        // One with other names (a hard link to a file elsewhere) is left as it is.
        const uid_t me = files_user();
        if (!like || matches_guarded(held, *like) || held.st_nlink > 1 ||
            (me != 0 && me != like->st_uid))
            return;
        const std::string fresh =
            name + ".new" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
        const int made = in.OpenFile(fresh, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (made < 0)
            return; // the old one serves as it is
        if (match_guarded(made, *like) != nullptr || !lock(made, LOCK_EX | LOCK_NB) ||
            !in.Rename(fresh, in, name)) {
            ::unlinkat(in.Fd(), fresh.c_str(), 0);
            ::close(made);
            return;
        }
        ::close(fd_);
        fd_ = made;
        if (!exclusive)
            lock(fd_, LOCK_SH);
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing the descriptor releases the flock
}

} // namespace nv::platform
