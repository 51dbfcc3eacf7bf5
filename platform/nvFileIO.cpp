// Whole-file reads, atomic replacement and flock-based locks.
#include "platform/nvFileIO.h"

#include "platform/nvRegistryStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// The folder held, or FileError saying why not.
HeldFolder held_or_raise(const std::string &folder) {
    HeldFolder in = hold_folder(folder);
    if (in.failed())
        throw FileError(in.why_not_held(), in.error());
    return in;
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
    OpenedFile file = in.open_file(name, O_RDONLY);
    return file.done() && fd_holds(file.release(), data);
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

// The bound a scope installed; 0: the registry's.
std::atomic<uint64_t> installed_document_bound{0};

uint64_t registry_document_bound() {
    try {
        const std::optional<registry::Value> v = registry::get_value(
            registry::Root::LocalMachine, u"SOFTWARE\\norvik\\System", u"MaxDocumentMB");
        if (v && v->type == registry::Type::DWord && v->as_dword() != 0)
            return uint64_t(v->as_dword()) << 20;
    } catch (const std::exception &) {
        // A registry that cannot be read: the program says so at its start; the default serves.
    }
    return kDocumentSizeBound;
}

} // namespace

uint64_t document_size_bound() {
    if (const uint64_t installed = installed_document_bound.load(std::memory_order_relaxed))
        return installed;
    // The registry's reads are cached while its file is unchanged.
    return registry_document_bound();
}

uint64_t exchange_document_size_bound(uint64_t bytes) {
    return installed_document_bound.exchange(bytes);
}

OpenedFile open_dropped_file(const HeldFolder &in, const std::string &name, int flags) {
    OpenedFile file = in.open_file(name, flags);
    struct stat st {};
    if (file.done() && ::fstat(file.fd(), &st) == 0 && mostly_holes(file.fd(), st))
        return OpenedFile(FileResult::failure(EFBIG, holes_text(in.path() + name, st)));
    if (file.done() && S_ISREG(st.st_mode)) {
        const uint64_t bound = document_size_bound();
        if (uint64_t(st.st_size) > bound)
            return OpenedFile(FileResult::failure(
                EFBIG, "'" + in.path() + name + "' has " + std::to_string(st.st_size) +
                           " bytes, more than the " + std::to_string(bound) +
                           " a document may have (MaxDocumentMB): not read as a document"));
    }
    return file;
}

OpenedFile open_dropped_file(const std::string &path, int flags) {
    const PathParts parts = split_path(path);
    OpenedFile file = open_dropped_file(hold_folder(parts.folder), parts.name, flags);
    return file;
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
    OpenedFile file = in.open_file(name, O_RDONLY, 0);
    if (file.failed()) {
        if (!file.refusal().empty())
            throw FileError(file.refusal(), file.error());
        return false;
    }
    return read_regular_fd(file.release(), in.path() + name, out, max_bytes);
}

void write_file_atomic(const std::string &path, const std::string &data, unsigned mode) {
    write_file_atomic_if(path, data, {}, mode);
}

bool write_file_atomic_if(const std::string &path, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode) {
    const PathParts parts = split_path(path);
    return write_file_atomic_if(held_or_raise(parts.folder), parts.name, data,
                                {.mode = mode, .may_replace = may_replace});
}

bool write_file_atomic_if(const HeldFolder &in, const std::string &name, const std::string &data,
                          Replacing how) {
    how.sync = true;
    const Replaced done = replace_file(in, name, data, how);
    switch (done.step()) {
    case Replaced::Step::None:
        return true;
    case Replaced::Step::Making:
        throw FileError(describe("cannot create", in.path() + done.temporary(), done.error()),
                        done.error());
    case Replaced::Step::Writing:
        throw FileError(describe("cannot write", in.path() + done.temporary(), done.error()),
                        done.error());
    case Replaced::Step::Replacing:
        break;
    }
    if (done.error() == ECANCELED)
        return false;
    throw FileError(describe("cannot replace", in.path() + name, done.error()), done.error());
}

FileLock::FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded) {
    const PathParts parts = split_path(lock_path);
    struct stat like {};
    const bool known = !guarded.empty() && ::stat(guarded.c_str(), &like) == 0;
    take(held_or_raise(parts.folder), parts.name, exclusive, known ? &like : nullptr);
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
    const std::string lock_path = in.path() + name;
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
        // Bounded: tried without blocking, again at short pauses; after kLockNotice the wait is
        // said once, at the bound it ends with ETIMEDOUT. A lock whose wait ran out before in
        // this process is waited for kLockNotice at most, unsaid.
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
    for (int attempt = 0;; ++attempt) {
        // A lock file made here is new (O_EXCL): only that one is given the guarded file's
        // owner and mode, through its descriptor; an existing one is opened for reading.
        OpenedFile file = in.open_file(name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (file.done() && like)
            if (const char *failed = match_guarded(file.fd(), *like))
                fail(describe(failed, lock_path, errno), errno);
        if (file.error() == EEXIST)
            file = in.open_file(name, O_RDONLY, 0);
        if (file.failed())
            fail(file.refusal().empty() ? describe("cannot open lock file", lock_path, file.error())
                                        : "lock file " + file.refusal(),
                 file.error());
        fd_ = file.release();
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
        if (in.stat(name, named).failed() || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino) {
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
        const std::string fresh = temporary_name(name);
        OpenedFile made = in.open_file(fresh, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (made.failed())
            return; // the old one serves as it is
        if (match_guarded(made.fd(), *like) != nullptr || !lock(made.fd(), LOCK_EX | LOCK_NB) ||
            in.rename(fresh, name).failed()) {
            (void)in.remove_name(fresh);
            return;
        }
        ::close(fd_);
        fd_ = made.release();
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
