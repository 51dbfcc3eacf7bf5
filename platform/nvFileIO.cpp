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
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace nv::platform {

namespace {

// A bounded wait for a lock is said after this long, and tried again at most this far apart.
constexpr auto kLockNotice = std::chrono::seconds(1);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// The lock files whose bounded wait ran out in this process, until one of them is seen free: a
// later lock of such a file is tried once and fails at once, so a run whose changes meet a lock
// that another process keeps (a stopped or hung one) pays the bound once, not once per change.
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

// Gives a lock file this process has just made the owner, group and lock_mode of the file it
// guards where this process may: one made under a narrow umask or by another user would shut
// out users who may write that file, one of the file's own mode would let those who may only
// read it hold its lock. EPERM (a process that may not give it away) leaves it as it is.
// Returns what failed (errno kept), or nullptr.
const char *match_guarded(int fd, const struct stat &like) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "cannot read the mode of lock file";
    if ((st.st_uid != like.st_uid || st.st_gid != like.st_gid) &&
        ::fchown(fd, like.st_uid, like.st_gid) != 0 && errno != EPERM)
        return "cannot set the owner of lock file";
    const mode_t mode = lock_mode(like.st_mode);
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 && errno != EPERM)
        return "cannot set the mode of lock file";
    return nullptr;
}

} // namespace

mode_t lock_mode(mode_t guarded) {
    return S_IRUSR | S_IWUSR | ((guarded & S_IWGRP) ? S_IRGRP | S_IWGRP : 0) |
           ((guarded & S_IWOTH) ? S_IROTH | S_IWOTH : 0);
}

FileResult copy_data(int in, int out) {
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
            return FileResult::from_errno();
        }
        if (r == 0)
            return {};
        if (!write_all(out, buf.get(), static_cast<size_t>(r)))
            return FileResult::from_errno();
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

FileResult read_whole_file(const std::string &path, std::string &out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileResult::from_errno();
    return read_fd_to_end(fd, out, out.max_size()) == ReadEnd::Done ? FileResult()
                                                                    : FileResult::from_errno();
}

Compared file_holds(const HeldFolder &in, const std::string &name, std::string_view data) {
    OpenedFile file = in.open_file(name, O_RDONLY);
    if (file.failed())
        return Compared(std::move(file));
    size_t at = 0;
    const ReadEnd end = read_blocks(file.release(), [&](const char *p, size_t n) {
        if (n > data.size() - at || std::memcmp(p, data.data() + at, n) != 0)
            return false;
        at += n;
        return true;
    });
    if (end == ReadEnd::Failed)
        return Compared(FileResult::from_errno());
    return Compared(FileResult(), end == ReadEnd::Done && at == data.size());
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

std::string holes_text(const std::string &path, const struct stat &st, const char *done) {
    return "'" + path + "' is a sparse file (" + std::to_string(st.st_size) + " bytes, " +
           std::to_string(uint64_t(st.st_blocks) * 512) + " of them on disk): " + done;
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

// Reads the regular file of fd (path names it) as read_regular_file says, and closes it.
FileResult read_regular_fd(int fd, const std::string &path, std::string &out, size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const FileResult why = FileResult::from_errno();
        ::close(fd);
        return FileResult::failure(why.error());
    }
    const auto tooLarge = [&] {
        return FileResult::failure(EFBIG, "'" + path + "': larger than " +
                                              std::to_string(max_bytes) + " bytes");
    };
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return tooLarge();
    }
    out.reserve(static_cast<size_t>(st.st_size));
    switch (read_fd_to_end(fd, out, max_bytes)) {
    case ReadEnd::Done:
        return {};
    case ReadEnd::TooLarge:
        return tooLarge();
    case ReadEnd::Failed:
        break;
    }
    return FileResult::from_errno();
}

} // namespace

FileResult read_regular_file(const std::string &path, std::string &out, size_t max_bytes) {
    const PathParts parts = split_path(path);
    return read_regular_file(hold_folder(parts.folder), parts.name, out, max_bytes);
}

FileResult read_regular_file(const HeldFolder &in, const std::string &name, std::string &out,
                             size_t max_bytes) {
    OpenedFile file = in.open_file(name, O_RDONLY, 0);
    if (file.failed())
        return file;
    return read_regular_fd(file.release(), in.path() + name, out, max_bytes);
}

Replaced write_file_atomic(const std::string &path, std::string_view data, unsigned mode) {
    return write_file_atomic_if(path, data, {}, mode);
}

Replaced write_file_atomic_if(const std::string &path, std::string_view data,
                              const std::function<bool()> &may_replace, unsigned mode) {
    const PathParts parts = split_path(path);
    return write_file_atomic_if(hold_folder(parts.folder), parts.name, data,
                                {.mode = mode, .may_replace = may_replace});
}

Replaced write_file_atomic_if(const HeldFolder &in, const std::string &name, std::string_view data,
                              Replacing how) {
    how.sync = true;
    return replace_file(in, name, data, how);
}

FileLock::FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded) {
    const PathParts parts = split_path(lock_path);
    struct stat like {};
    const bool known = !guarded.empty() && ::stat(guarded.c_str(), &like) == 0;
    static_cast<FileResult &>(*this) =
        take(hold_folder(parts.folder), parts.name, exclusive, known ? &like : nullptr);
}

FileLock::FileLock(const HeldFolder &in, const std::string &name, bool exclusive,
                   const struct stat *like, int wait_seconds)
    : wait_seconds_(wait_seconds) {
    static_cast<FileResult &>(*this) = take(in, name, exclusive, like);
}

namespace {

// Whether a lock file (st) has the owner, group and mode of a lock of the file it guards.
bool matches_guarded(const struct stat &st, const struct stat &like) {
    return st.st_uid == like.st_uid && st.st_gid == like.st_gid &&
           (st.st_mode & 07777) == lock_mode(like.st_mode);
}

// Whether the process pid may write a file of like's owner, group and mode (its file-system
// ids, as /proc/<pid>/status gives them); false when that cannot be read.
bool may_write(const std::string &pid, const struct stat &like) {
    std::string status;
    if (read_whole_file("/proc/" + pid + "/status", status).failed())
        return false;
    const auto field = [&](const char *name) {
        const size_t at = status.find(std::string("\n") + name + ":");
        return at == std::string::npos
                   ? std::string()
                   : status.substr(at + std::strlen(name) + 2,
                                   status.find('\n', at + 1) - at - std::strlen(name) - 2);
    };
    // The fourth of the ids a line gives is the file-system one.
    const auto fs_id = [&](const char *name, unsigned long &id) {
        unsigned long real = 0, effective = 0, saved = 0;
        return std::sscanf(field(name).c_str(), "%lu %lu %lu %lu", &real, &effective, &saved,
                           &id) == 4;
    };
    unsigned long fsuid = 0, fsgid = 0;
    if (!fs_id("Uid", fsuid) || !fs_id("Gid", fsgid))
        return false;
    if (fsuid == 0)
        return true;
    if (fsuid == like.st_uid)
        return (like.st_mode & S_IWUSR) != 0;
    bool member = fsgid == like.st_gid;
    std::istringstream groups(field("Groups"));
    for (unsigned long g; !member && groups >> g;)
        member = g == like.st_gid;
    return (like.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

// Whether a process that may write the file like describes holds a flock of the lock file
// held (the kernel's list of locks names it); one whose holder cannot be told counts as not.
// The list cannot be read: as if one did (its lock is waited for as any other).
bool held_by_a_writer(const struct stat &held, const struct stat &like) {
    std::string locks;
    if (read_whole_file("/proc/locks", locks).failed())
        return true;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        char kind[16] = {}, access[16] = {}, pid[16] = {};
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*d: %15s %*s %15s %15s %x:%x:%llu", kind, access, pid,
                        &major, &minor, &ino) != 6 ||
            std::strcmp(kind, "FLOCK") != 0)
            continue;
        if (major == ::major(held.st_dev) && minor == ::minor(held.st_dev) &&
            ino == static_cast<unsigned long long>(held.st_ino) && may_write(pid, like))
            return true;
    }
    return false;
}

} // namespace

FileResult FileLock::take(const HeldFolder &in, const std::string &name, bool exclusive,
                          const struct stat *like) {
    const std::string lock_path = in.path() + name;
    const auto failed = [&](FileResult why) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return why;
    };
    const auto cannot = [&](const char *what, int err) {
        return failed(FileResult::failure(err, std::string(what) + " '" + lock_path +
                                                   "': " + std::strerror(err)));
    };
    // A lock whose bounded wait ran out before in this process is tried once: held still, it
    // fails at once; found free, it is waited for again as any other.
    const bool stuck = wait_seconds_ >= 0 && StuckLocks::Has(lock_path);
    const auto lock = [&](int fd, int how) {
        if (wait_seconds_ < 0 || (how & LOCK_NB)) {
            while (::flock(fd, how) != 0)
                if (errno != EINTR)
                    return false;
            return true;
        }
        // Bounded: tried without blocking, again at short pauses; after kLockNotice the wait is
        // said once, at the bound it ends with ETIMEDOUT.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        const Clock::duration bound = std::chrono::seconds(wait_seconds_);
        auto pause = std::chrono::milliseconds(1);
        bool said = false;
        for (;;) {
            if (::flock(fd, how | LOCK_NB) == 0) {
                if (stuck)
                    StuckLocks::Set(lock_path, false);
                return true;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return false;
            const Clock::duration waited = Clock::now() - start;
            if (stuck || waited >= bound) {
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
    const uid_t me = files_user();
    // Puts a new lock file, made here and given the guarded file's owner and a lock's mode, in
    // place of the one open in fd_ (never changed itself), taking its lock first: true when
    // fd_ holds it, locked, now.
    // Held: renamed over the old one. Not held (at_once): swapped with it, so that it is known
    // which file was put aside; when that is not the one fd_ holds (another writer replaced it
    // first, its lock held), the two are swapped back and the caller looks again (Raced).
    enum class Placed { Done, Failed, Raced };
    const auto replace = [&](bool at_once, const struct stat &old) {
        const std::string fresh = temporary_name(name);
        OpenedFile made = in.open_file(fresh, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (made.failed())
            return Placed::Failed;
        if (match_guarded(made.fd(), *like) != nullptr || !lock(made.fd(), LOCK_EX | LOCK_NB)) {
            (void)in.remove_name(fresh);
            return Placed::Failed;
        }
        if (at_once) {
            if (const FileResult swapped = in.exchange(fresh, name); swapped.done()) {
                struct stat aside {};
                if (in.stat(fresh, aside).failed() || aside.st_dev != old.st_dev ||
                    aside.st_ino != old.st_ino) {
                    (void)in.exchange(fresh, name);
                    (void)in.remove_name(fresh);
                    return Placed::Raced;
                }
                (void)in.remove_name(fresh);
            } else if (swapped.error() != EINVAL || in.rename(fresh, name).failed()) {
                (void)in.remove_name(fresh);
                return Placed::Failed;
            }
        } else if (in.rename(fresh, name).failed()) {
            (void)in.remove_name(fresh);
            return Placed::Failed;
        }
        ::close(fd_);
        fd_ = made.release();
        if (!exclusive)
            lock(fd_, LOCK_SH);
        if (stuck)
            StuckLocks::Set(lock_path, false);
        return Placed::Done;
    };
    for (int attempt = 0;; ++attempt) {
        // A lock file made here is new (O_EXCL): only that one is given the guarded file's
        // owner and a lock's mode, through its descriptor. Opened for writing; one that this
        // process may not write (an older one of another user's) or that has other names (a hard
        // link, never written) for reading, which flock needs alone.
        OpenedFile file = in.open_file(name, O_RDWR | O_CREAT | O_EXCL, like ? 0600 : 0666);
        if (file.done() && like)
            if (const char *what = match_guarded(file.fd(), *like))
                return cannot(what, errno);
        const bool made = file.done();
        if (file.error() == EEXIST)
            file = in.open_file(name, O_RDWR, 0);
        if ((file.error() == EACCES && file.refusal().empty()) || file.error() == EMLINK)
            file = in.open_file(name, O_RDONLY, 0);
        if (file.failed())
            return failed(
                FileResult::failure(file.error(), "lock file " + file.message(lock_path)));
        fd_ = file.release();
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) != 0)
            return cannot("cannot read the mode of lock file", errno);
        // Which users a lock file lets in matters, not only whom it lets hold the lock: one that
        // others than the guarded file's writers may open (made by an earlier build, which gave
        // it the file's own mode, or by hand) may be held by one of them. Free, or held by a
        // writer, it is taken as any other and replaced while held (below); held by no writer,
        // it is replaced at once, its lock not waited for.
        const auto mayReplace = [&] {
            return like && held.st_nlink == 1 && (me == 0 || me == like->st_uid);
        };
        const bool tooOpen = like && ((held.st_mode & 0066 & ~lock_mode(like->st_mode)) != 0 ||
                                      (held.st_gid != like->st_gid && (held.st_mode & 0060) != 0));
        bool locked = false;
        if (!made && tooOpen && mayReplace()) {
            locked = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
            if (!locked && errno == EWOULDBLOCK && !held_by_a_writer(held, *like)) {
                const Placed done = replace(true, held);
                if (done == Placed::Done)
                    return {};
                if (done == Placed::Raced && attempt < 100) {
                    ::close(fd_);
                    fd_ = -1;
                    continue;
                }
            }
        }
        if (!locked && !lock(fd_, exclusive ? LOCK_EX : LOCK_SH)) {
            if (errno != ETIMEDOUT)
                return cannot("cannot lock", errno);
            return failed(FileResult::failure(
                ETIMEDOUT,
                "lock file '" + lock_path + "' is held by another process: " +
                    (stuck ? std::string("not waited for again (a wait for it ran out before)")
                           : "not taken within " + std::to_string(wait_seconds_) + " s")));
        }
        // A writer may have replaced the lock file while this one waited (here): the lock
        // counts only on the file its name holds.
        if (in.stat(name, named).failed() || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino) {
            ::close(fd_);
            fd_ = -1;
            if (attempt < 100)
                continue;
            return cannot("cannot lock", EAGAIN);
        }
        // One whose owner or mode shuts out users who may write the guarded file is replaced
        // while its lock is held; one with other names (a hard link to a file elsewhere) is left
        // as it is.
        if (mayReplace() && !matches_guarded(held, *like))
            (void)replace(false, held); // else the old one serves as it is
        return {};
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing the descriptor releases the flock
}

} // namespace nv::platform
