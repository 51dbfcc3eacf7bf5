// Folders held by their descriptors: the walk along a path that follows only links no other user
// could have planted, folders made and given away through their own descriptors, files opened,
// removed, renamed and replaced relative to the folder that holds them.
#include "platform/nvHeldFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

namespace nv::platform {

// The door's own way to a held folder's descriptor and to a folder it holds.
struct HeldFolderAccess {
    static int fd(const HeldFolder &In) { return In.fd_.get(); }
    static HeldFolder make(int Fd, std::string Path, FileResult Why) {
        return HeldFolder(Fd, std::move(Path), std::move(Why));
    }
    static OpenedFile opened(int Fd) { return OpenedFile(Fd); }
};

namespace heldfolder_detail {

// Links followed along one path at most (the kernel's own bound).
constexpr int kMaxLinks = 40;
// What temporary_name puts after the name, and how many random characters follow it.
constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTemporaryRandom = 6;
// How often a temporary's name is drawn again when the one drawn is taken.
constexpr int kTemporaryTries = 16;
// The extended attribute that holds a file's access ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";

using Fd = OwnedFd;

std::deque<std::string> parts_of(const std::string &Path) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= Path.size()) {
        size_t end = Path.find('/', at);
        if (end == std::string::npos)
            end = Path.size();
        std::string part = Path.substr(at, end - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        at = end + 1;
    }
    return parts;
}

std::string with_slash(std::string Path) {
    if (Path.empty())
        return "./";
    if (Path.back() != '/')
        Path.push_back('/');
    return Path;
}

// The path above Shown ("a/b/" gives "a/"), for messages.
std::string shown_parent(const std::string &Shown) {
    if (Shown.size() <= 1)
        return Shown == "/" ? Shown : Shown + "../";
    const size_t cut = Shown.find_last_of('/', Shown.size() - 2);
    const std::string last = Shown.substr(cut == std::string::npos ? 0 : cut + 1);
    if (last == "../")
        return Shown + "../";
    return cut == std::string::npos ? std::string() : Shown.substr(0, cut + 1);
}

// The target of the link Name in Dir; false with errno.
bool read_link(int Dir, const std::string &Name, std::string &Target) {
    std::string t(4096, '\0');
    const ssize_t n = ::readlinkat(Dir, Name.c_str(), t.data(), t.size());
    if (n <= 0 || static_cast<size_t>(n) >= t.size()) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return false;
    }
    t.resize(static_cast<size_t>(n));
    Target = std::move(t);
    return true;
}

// A folder made in Dir is given the owner and group of Dir when this process is root, through
// the descriptor of the folder it has just made: only when the name still holds a folder of this
// process's user that is empty, the one it made.
void take_owner(int Dir, const std::string &Name, const struct stat &Made) {
    if (files_user() != 0)
        return;
    Fd made(::openat(Dir, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    }, parent{};
    if (made.get() < 0 || ::fstat(made.get(), &st) != 0 || ::fstat(Dir, &parent) != 0)
        return;
    if (st.st_dev != Made.st_dev || st.st_ino != Made.st_ino || st.st_uid != files_user() ||
        st.st_nlink != 2 || (st.st_uid == parent.st_uid && st.st_gid == parent.st_gid))
        return;
    // Empty: nothing of anyone else's is handed over with it.
    DIR *d = ::fdopendir(::openat(made.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d)
        return;
    bool empty = true;
    while (const dirent *e = ::readdir(d))
        empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
    ::closedir(d);
    if (empty && ::fchown(made.get(), parent.st_uid, parent.st_gid) != 0) {
        // Left to root: it serves this run all the same.
    }
}

// Makes the folder Name in Dir; true when made or there already (what is there is looked at
// by the open that follows). False with errno.
bool make_folder_at(int Dir, const std::string &Name, const HeldFolder::Making &Make) {
    if (::mkdirat(Dir, Name.c_str(), static_cast<mode_t>(Make.mode)) != 0)
        return errno == EEXIST;
    struct stat made {};
    if (Make.take_owner && ::fstatat(Dir, Name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(made.st_mode))
        take_owner(Dir, Name, made);
    return true;
}

// The folder Path opened (O_PATH) from Start (a folder's descriptor, borrowed; its path Shown,
// ending with "/" or empty for the working folder), following the links the rule allows and
// counting them in Links; Shown becomes the path of the folder opened. -1 with Why when it
// cannot be.
int walk(int Start, std::string &Shown, const std::string &Path, const HeldFolder::Making *Make,
         int &Links, FileResult &Why) {
    std::deque<std::string> parts = parts_of(Path);
    const bool absolute = !Path.empty() && Path[0] == '/';
    Fd fd(absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : ::openat(Start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (absolute)
        Shown = "/";
    if (fd.get() < 0) {
        Why = FileResult::from_errno();
        return -1;
    }
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "..") {
            const int up = ::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) {
                Why = FileResult::from_errno();
                return -1;
            }
            fd.reset(up);
            Shown = shown_parent(Shown);
            continue;
        }
        int next = ::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && Make) {
            if (!make_folder_at(fd.get(), part, *Make)) {
                Why = FileResult::from_errno();
                return -1;
            }
            next = ::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next >= 0) {
            fd.reset(next);
            Shown += part + "/";
            continue;
        }
        const int err = errno;
        struct stat link {
        }, dir{};
        if ((err == ELOOP || err == ENOTDIR) &&
            ::fstatat(fd.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            if (::fstat(fd.get(), &dir) != 0 || !link_may_be_followed(link, dir, files_user())) {
                Why = FileResult::failure(ELOOP, refusal_text(Shown + part, link, &dir));
                return -1;
            }
            // A link of /proc (/proc/self, a descriptor's name in /proc/self/fd) is opened by
            // the kernel itself: it leads to the very folder it stands for, which its text (a
            // path) need not reach any more.
            struct statfs fs {};
            if (::fstatfs(fd.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
                const int opened = ++Links > kMaxLinks ? -1
                                                       : ::openat(fd.get(), part.c_str(),
                                                                  O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (opened < 0) {
                    Why = FileResult::failure(Links > kMaxLinks ? ELOOP : errno);
                    return -1;
                }
                fd.reset(opened);
                Shown += part + "/";
                continue;
            }
            std::string target;
            if (++Links > kMaxLinks || !read_link(fd.get(), part, target)) {
                Why = FileResult::failure(Links > kMaxLinks ? ELOOP : errno);
                return -1;
            }
            std::deque<std::string> more = parts_of(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                Shown = "/";
            }
            continue;
        }
        Why = FileResult::failure(err);
        return -1;
    }
    return fd.release();
}

// The link Name in Dir (Shown: its folder's path; St: its lstat) followed as the link rule
// allows: Dir and Shown become its target's folder (its descriptor owned by Held), Name its
// target's name. Links counts the links followed so far. OnTheWay tells a failure to hold the
// target's folder from one of the link itself.
FileResult follow_link(int &Dir, Fd &Held, std::string &Shown, std::string &Name,
                       const struct stat &St, int &Links, bool &OnTheWay) {
    OnTheWay = false;
    struct stat dir {};
    if (::fstat(Dir, &dir) != 0)
        return FileResult::from_errno();
    if (!link_may_be_followed(St, dir, files_user()))
        return FileResult::failure(ELOOP, refusal_text(Shown + Name, St, &dir));
    std::string target;
    if (++Links > kMaxLinks)
        return FileResult::failure(ELOOP);
    if (!read_link(Dir, Name, target))
        return FileResult::from_errno();
    const PathParts to = split_path(target);
    FileResult why;
    const int in = walk(Dir, Shown, to.folder, nullptr, Links, why);
    if (in < 0) {
        OnTheWay = true;
        return why;
    }
    Held.reset(in);
    Dir = in;
    Name = to.name;
    return {};
}

// Opens the file Name of Dir (its path Shown) as HeldFolder::open_file says.
OpenedFile open_file_at(int Dir, std::string Shown, std::string Name, int Flags, unsigned Mode) {
    const bool noLink = (Flags & O_NOFOLLOW) != 0;
    const int base = (Flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if ((Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        const int fd = ::openat(Dir, Name.c_str(), base, static_cast<mode_t>(Mode));
        return HeldFolderAccess::opened(fd);
    }
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    Fd held;
    int links = 0;
    struct stat st {};
    bool there = false;
    for (;;) {
        there = ::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT)
            return OpenedFile(FileResult::from_errno());
        if (!there || !S_ISLNK(st.st_mode))
            break;
        if (noLink)
            return OpenedFile(FileResult::failure(ELOOP));
        bool onTheWay = false;
        if (FileResult followed = follow_link(Dir, held, Shown, Name, st, links, onTheWay);
            followed.failed())
            return OpenedFile(std::move(followed));
    }
    const auto refused = [&](const struct stat &St) {
        const int err = !S_ISREG(St.st_mode) ? (S_ISDIR(St.st_mode) ? EISDIR : EINVAL) : EMLINK;
        return OpenedFile(FileResult::failure(err, refusal_text(Shown + Name, St)));
    };
    if (there && (!S_ISREG(st.st_mode) || (writing && st.st_nlink > 1)))
        return refused(st);
    Fd fd(::openat(Dir, Name.c_str(), base, static_cast<mode_t>(Mode)));
    if (fd.get() < 0)
        return OpenedFile(FileResult::from_errno());
    // Swapped between the look and the open: looked at again through the descriptor.
    if (::fstat(fd.get(), &st) != 0)
        return OpenedFile(FileResult::from_errno());
    if (!S_ISREG(st.st_mode) || (writing && st.st_nlink > 1))
        return refused(st);
    if ((Flags & O_TRUNC) && writing && ::ftruncate(fd.get(), 0) != 0)
        return OpenedFile(FileResult::from_errno());
    return HeldFolderAccess::opened(fd.release());
}

// Draws the random part of temporary names.
std::string random_letters(size_t Count) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (size_t i = 0; i < Count; ++i)
        out.push_back(kChars[rng() % (sizeof kChars - 1)]);
    return out;
}

// The access ACL (its extended attribute) of the regular file Name in Dir that Old describes,
// read through a descriptor of that very file (a name swapped meanwhile gives nothing); empty
// when it has none or it cannot be read.
std::string access_acl(int Dir, const std::string &Name, const struct stat &Old) {
    Fd file(::openat(Dir, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || st.st_dev != Old.st_dev ||
        st.st_ino != Old.st_ino)
        return {};
    // A descriptor opened with O_PATH takes no fgetxattr: its name in /proc is the file itself.
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t size = ::getxattr(self.c_str(), kAccessAcl, nullptr, 0);
    if (size <= 0)
        return {};
    std::string acl(static_cast<size_t>(size), '\0');
    const ssize_t n = ::getxattr(self.c_str(), kAccessAcl, acl.data(), acl.size());
    if (n <= 0)
        return {};
    acl.resize(static_cast<size_t>(n));
    return acl;
}

// Gives the new file Fd what the regular file Old it replaces (Name in the folder Dir) had: its
// mode (never a set-user or set-group bit: a link is replaced itself, and the file may be
// another user's), its access ACL, and its owner and group where this process may give them (a
// run as root leaves the service user's file the service user's). Another user's file takes
// nothing that lets more read the new content than a new file lets (Fd as it was made, with the
// umask): it is given to its owner only when anyone may read a new file, and a file that stays
// this process's takes no read bit a new file has not (OwnerMayRead: given all the same). A file
// with other names (a hard link) is given only when it belongs to the folder's owner, who could
// have made it there: one linked in from elsewhere gives its owner nothing.
bool take_mode(int Fd, const struct stat &Old, int Dir, const std::string &Name,
               bool OwnerMayRead) {
    mode_t mode = Old.st_mode & 0777;
    const bool own = Old.st_uid == files_user();
    bool given = own;
    if (!own || Old.st_gid != static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)))) {
        struct stat made {
        }, dir{};
        if (::fstat(Fd, &made) != 0)
            return false;
        const bool readable = own || OwnerMayRead || (made.st_mode & S_IROTH) != 0;
        const bool gives = readable && (Old.st_nlink == 1 ||
                                        (::fstat(Dir, &dir) == 0 && dir.st_uid == Old.st_uid));
        given = (gives && ::fchown(Fd, Old.st_uid, Old.st_gid) == 0) || own;
        if (!given)
            mode &= made.st_mode | ~mode_t{0044};
    }
    if (::fchmod(Fd, mode) != 0)
        return false;
    const std::string acl = given ? access_acl(Dir, Name, Old) : std::string();
    return acl.empty() || ::fsetxattr(Fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
}

// The answer of a system call that returns 0 when done, -1 with errno when not.
FileResult answer(int Rc) {
    return Rc == 0 ? FileResult() : FileResult::from_errno();
}

} // namespace heldfolder_detail

using namespace heldfolder_detail;

uid_t files_user() {
    // An invalid id changes nothing and answers the current one.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

std::string user_name(uid_t uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[1024];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

bool link_may_be_followed(const struct stat &link, const struct stat &folder, uid_t user) {
    const auto trusted = [user](uid_t Owner) { return Owner == 0 || Owner == user; };
    return trusted(link.st_uid) && trusted(folder.st_uid);
}

std::string refusal_text(const std::string &path, const struct stat &st,
                         const struct stat *folder) {
    const std::string named = "'" + path + "'";
    if (S_ISLNK(st.st_mode)) {
        const uid_t me = files_user();
        const std::string trusted = me == 0 ? "root" : "root or " + user_name(me);
        // A link of a trusted user is refused for its folder alone.
        const bool trustedLink = st.st_uid == 0 || st.st_uid == me;
        return named + " is a symbolic link of " + user_name(st.st_uid) +
               (folder ? " in a folder of " + user_name(folder->st_uid) : std::string()) +
               ": not followed (only a link that belongs, with its folder, to " + trusted +
               " is); put the file or folder it names in its place, or give " +
               (trustedLink ? "its folder" : "the link and its folder") + " to root";
    }
    if (!S_ISREG(st.st_mode))
        return named + " is " + file_kind(st.st_mode) + ", not a regular file: left as it is";
    return named + " has " + std::to_string(st.st_nlink) +
           " names (a hard link to a file elsewhere): left as it is";
}

PathParts split_path(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(path)};
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

FileResult FileResult::failure(int error, std::string refusal) {
    FileResult r(error != 0 ? error : EIO, std::move(refusal));
    errno = r.error_;
    return r;
}

FileResult FileResult::from_errno() {
    return failure(errno);
}

std::string FileResult::reason() const {
    if (!refusal_.empty())
        return refusal_;
    return error_ != 0 ? std::strerror(error_) : std::string();
}

std::string FileResult::message(const std::string &path) const {
    if (!refusal_.empty())
        return refusal_;
    return "'" + path + "': " + reason();
}

std::string Replaced::message(const std::string &path) const {
    const std::string temp = split_path(path).folder + temporary_;
    switch (step_) {
    case Step::None:
        return {};
    case Step::Making:
        if (temporary_.empty()) // the folder was not held
            return refusal().empty()
                       ? "cannot open folder '" + split_path(path).folder + "': " + reason()
                       : refusal();
        return "cannot create '" + temp + "': " + reason();
    case Step::Writing:
        return "cannot write '" + temp + "': " + reason();
    case Step::Replacing:
        break;
    }
    return "cannot replace '" + path + "': " + reason();
}

void OwnedFd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

HeldFolder::HeldFolder() : FileResult(EBADF, std::string()) {}

HeldFolder::HeldFolder(int fd, std::string path, FileResult why)
    : FileResult(std::move(why)), fd_(fd), path_(std::move(path)) {}

namespace {

HeldFolder hold_from(int Start, const std::string &Shown, const std::string &Path,
                     const HeldFolder::Making *Make) {
    int links = 0;
    std::string shown = Shown;
    FileResult why;
    const int fd = walk(Start, shown, Path, Make, links, why);
    return HeldFolderAccess::make(fd, with_slash(Shown + Path), std::move(why));
}

} // namespace

HeldFolder hold_folder(const std::string &path) {
    return hold_from(AT_FDCWD, std::string(), path, nullptr);
}

HeldFolder hold_folder(const std::string &path, const HeldFolder::Making &make) {
    return hold_from(AT_FDCWD, std::string(), path, &make);
}

std::string HeldFolder::why_not_held() const {
    return refusal().empty() ? "cannot open folder '" + path_ + "': " + reason() : refusal();
}

HeldFolder HeldFolder::hold(const std::string &name, const Making *make) const {
    if (failed())
        return HeldFolderAccess::make(-1, path_ + name + "/", *this);
    if (name.empty() || name.find('/') != std::string::npos || name == "..")
        return HeldFolderAccess::make(-1, path_ + name + "/", FileResult::failure(EINVAL));
    return hold_from(fd_.get(), path_, name, make);
}

FileResult HeldFolder::stat(const std::string &name, struct stat &st) const {
    return failed() ? FileResult(*this)
                    : answer(::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
}

FileResult HeldFolder::stat_self(struct stat &st) const {
    return failed() ? FileResult(*this) : answer(::fstat(fd_.get(), &st));
}

FileResult HeldFolder::may_access(const std::string &name, int mode) const {
    return failed() ? FileResult(*this)
                    : answer(::faccessat(fd_.get(), name.c_str(), mode,
                                         AT_EACCESS | AT_SYMLINK_NOFOLLOW));
}

OpenedFile HeldFolder::open_file(const std::string &name, int flags, unsigned mode) const {
    if (failed())
        return OpenedFile(FileResult(*this));
    return open_file_at(fd_.get(), path_, name, flags, mode);
}

FileResult HeldFolder::make_folder(const std::string &name, const Making &make) const {
    if (failed())
        return *this;
    return make_folder_at(fd_.get(), name, make) ? FileResult() : from_errno();
}

OpenedFile HeldFolder::open_folder(const std::string &name) const {
    if (failed())
        return OpenedFile(FileResult(*this));
    return HeldFolderAccess::opened(
        ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FileResult HeldFolder::remove_file(const std::string &name) const {
    struct stat st {};
    if (FileResult there = stat(name, st); there.failed())
        return there;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        struct stat dir {};
        const int err = S_ISLNK(st.st_mode)   ? ELOOP
                        : S_ISDIR(st.st_mode) ? EISDIR
                        : S_ISREG(st.st_mode) ? EMLINK
                                              : EINVAL;
        return failure(
            err, refusal_text(path_ + name, st, ::fstat(fd_.get(), &dir) == 0 ? &dir : nullptr));
    }
    return remove_name(name);
}

FileResult HeldFolder::remove_name(const std::string &name) const {
    return failed() ? FileResult(*this) : answer(::unlinkat(fd_.get(), name.c_str(), 0));
}

FileResult HeldFolder::remove_folder(const std::string &name) const {
    return failed() ? FileResult(*this) : answer(::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR));
}

FileResult HeldFolder::rename(const std::string &from, const HeldFolder &to,
                              const std::string &to_name, bool keep_existing) const {
    if (failed())
        return *this;
    if (to.failed())
        return to;
    if (!keep_existing)
        return answer(::renameat(fd_.get(), from.c_str(), to.fd_.get(), to_name.c_str()));
    if (::renameat2(fd_.get(), from.c_str(), to.fd_.get(), to_name.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return from_errno();
    // A file system without an atomic no-replace rename: a second name, then the first one
    // removed. Of several processes linking one file only one removes the first name; the others
    // take their names away again.
    if (FileResult linked = link(from, to, to_name); linked.failed())
        return linked;
    if (FileResult removed = remove_name(from); removed.failed()) {
        (void)to.remove_name(to_name);
        return removed;
    }
    return {};
}

FileResult HeldFolder::rename(const std::string &from, const std::string &to_name,
                              bool keep_existing) const {
    return rename(from, *this, to_name, keep_existing);
}

FileResult HeldFolder::exchange(const std::string &a, const std::string &b) const {
    return failed()
               ? FileResult(*this)
               : answer(::renameat2(fd_.get(), a.c_str(), fd_.get(), b.c_str(), RENAME_EXCHANGE));
}

FileResult HeldFolder::link(const std::string &from, const HeldFolder &to,
                            const std::string &to_name) const {
    if (failed())
        return *this;
    return to.failed()
               ? FileResult(to)
               : answer(::linkat(fd_.get(), from.c_str(), to.fd_.get(), to_name.c_str(), 0));
}

FileResult HeldFolder::set_times(const std::string &name, const struct timespec *times) const {
    return failed() ? FileResult(*this)
                    : answer(::utimensat(fd_.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

FileResult HeldFolder::names(std::vector<std::string> &out) const {
    out.clear();
    if (failed())
        return *this;
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return from_errno();
    DIR *d = ::fdopendir(fd);
    if (!d) {
        const FileResult why = from_errno();
        ::close(fd);
        return failure(why.error());
    }
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            out.emplace_back(e->d_name);
    ::closedir(d);
    return {};
}

HeldFile hold_file(const std::string &path, const HeldFolder::Making *make) {
    const PathParts parts = split_path(path);
    HeldFile f;
    f.folder = make ? hold_folder(parts.folder, *make) : hold_folder(parts.folder);
    f.name = parts.name;
    if (f.folder.failed()) {
        static_cast<FileResult &>(f) = f.folder;
        return f;
    }
    int dir = HeldFolderAccess::fd(f.folder);
    Fd held;
    std::string shown = f.folder.path();
    int links = 0;
    for (;;) {
        struct stat st {};
        if (f.folder.stat(f.name, st).failed() || !S_ISLNK(st.st_mode))
            return f;
        std::string name = f.name;
        bool onTheWay = false;
        FileResult followed = follow_link(dir, held, shown, name, st, links, onTheWay);
        if (followed.failed()) {
            if (onTheWay)
                f.folder = HeldFolderAccess::make(-1, with_slash(shown), followed);
            static_cast<FileResult &>(f) = std::move(followed);
            return f;
        }
        // The target's folder, held under the path it was reached by.
        f.folder = HeldFolderAccess::make(held.release(), shown, {});
        dir = HeldFolderAccess::fd(f.folder);
        f.name = name;
    }
}

FileResult walk_path(const std::string &path,
                     const std::function<bool(const std::string &at, const struct stat &st,
                                              const struct stat &folder, bool last)> &visit) {
    std::deque<std::string> parts = parts_of(path);
    const bool absolute = !path.empty() && path[0] == '/';
    Fd fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string shown = absolute ? "/" : "";
    struct stat folder {};
    if (fd.get() < 0 || ::fstat(fd.get(), &folder) != 0)
        return FileResult::from_errno();
    if (absolute && !visit("/", folder, folder, parts.empty()))
        return {};
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (part == "..") {
            Fd up(::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (up.get() < 0 || ::fstat(up.get(), &folder) != 0)
                return FileResult::from_errno();
            fd = std::move(up);
            shown = shown_parent(shown);
            continue;
        }
        const std::string at = shown + part;
        struct stat st {};
        if (::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const FileResult why = FileResult::from_errno();
            if (why.error() == ENOENT) {
                const struct stat none {};
                visit(at, none, folder, last);
            }
            return why;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!visit(at, st, folder, last))
                return {};
            if (!link_may_be_followed(st, folder, files_user()))
                return FileResult::failure(ELOOP, refusal_text(at, st, &folder));
            std::string target;
            if (++links > kMaxLinks)
                return FileResult::failure(ELOOP);
            if (!read_link(fd.get(), part, target))
                return FileResult::from_errno();
            std::deque<std::string> more = parts_of(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                shown = "/";
                if (fd.get() < 0 || ::fstat(fd.get(), &folder) != 0)
                    return FileResult::from_errno();
                if (!visit("/", folder, folder, parts.empty()))
                    return {};
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!visit(at, st, folder, last))
                return {};
            return last ? FileResult() : FileResult::failure(ENOTDIR);
        }
        // Entered by its descriptor: what is seen is what the walk holds from here on.
        Fd next(::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0)
            return FileResult::from_errno();
        if (!visit(at, st, folder, last))
            return {};
        fd = std::move(next);
        folder = st;
        shown = at + "/";
    }
    return {};
}

std::string temporary_name(const std::string &name) {
    const size_t room = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kTemporaryRandom;
    size_t keep = std::min(name.size(), room);
    // Cut at a character's start, so that the name stays whole UTF-8.
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + kTemporaryMark + random_letters(kTemporaryRandom);
}

std::string temporary_target(const std::string &name) {
    const size_t tail = sizeof kTemporaryMark - 1 + kTemporaryRandom;
    if (name.size() <= 1 + tail || name[0] != '.' ||
        name.compare(name.size() - tail, sizeof kTemporaryMark - 1, kTemporaryMark) != 0)
        return {};
    for (size_t i = name.size() - kTemporaryRandom; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return {};
    return name.substr(1, name.size() - 1 - tail);
}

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

Replacement::Replacement() : Replaced(Step::Making, std::string(), failure(EBADF)) {}

Replacement::Replacement(Replacement &&other) noexcept
    : Replaced(std::move(other)), folder_(std::move(other.folder_)),
      folder_path_(std::move(other.folder_path_)), name_(std::move(other.name_)),
      file_(std::move(other.file_)), how_(std::move(other.how_)), old_(other.old_),
      taking_(other.taking_), open_(std::exchange(other.open_, false)) {}

Replacement &Replacement::operator=(Replacement &&other) noexcept {
    if (this != &other) {
        if (open_)
            ::unlinkat(folder_.get(), temporary_.c_str(), 0);
        static_cast<Replaced &>(*this) = std::move(other);
        folder_ = std::move(other.folder_);
        folder_path_ = std::move(other.folder_path_);
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
        how_ = std::move(other.how_);
        old_ = other.old_;
        taking_ = other.taking_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

Replacement::~Replacement() {
    if (open_)
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

std::string Replacement::file_path() const {
    return "/proc/self/fd/" + std::to_string(file_.get());
}

std::string Replacement::path_in_folder() const {
    return "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + temporary_;
}

FileResult Replacement::close_file() {
    if (file_.get() < 0)
        return {};
    return answer(::close(file_.release()));
}

void Replacement::discard_in_signal_handler() const noexcept {
    if (open_)
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

Replaced Replacement::abandon(const FileResult &why) {
    return fail(Step::Writing, why);
}

Replaced Replacement::fail(Step at, const FileResult &why) {
    const int err = why.error();
    file_.reset(-1);
    if (open_)
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    open_ = false;
    step_ = at;
    static_cast<FileResult &>(*this) = failure(err, why.refusal());
    return *this;
}

Replacement begin_replace(const HeldFolder &in, const std::string &name, Replacing how) {
    using Step = Replaced::Step;
    Replacement r;
    if (in.failed()) {
        static_cast<Replaced &>(r) = Replaced(Step::Making, std::string(), in);
        return r;
    }
    r.folder_.reset(::fcntl(HeldFolderAccess::fd(in), F_DUPFD_CLOEXEC, 0));
    if (r.folder_.get() < 0) {
        static_cast<Replaced &>(r) =
            Replaced(Step::Making, std::string(), FileResult::from_errno());
        return r;
    }
    r.folder_path_ = in.path();
    r.name_ = name;
    r.taking_ = how.take_replaced && in.stat(name, r.old_).done() && S_ISREG(r.old_.st_mode);
    // A new file is made with mode less the umask, as open() makes it (take_mode looks at that
    // for another user's file); one that takes the mode of this user's file it replaces is
    // private until it has it.
    const unsigned making = r.taking_ && r.old_.st_uid == files_user() ? 0600 : how.mode;
    std::string tmp;
    OpenedFile made{FileResult::failure(EEXIST)};
    for (int attempt = 0; attempt < kTemporaryTries && made.error() == EEXIST; ++attempt) {
        tmp = temporary_name(name);
        made = in.open_file(tmp, O_RDWR | O_CREAT | O_EXCL, making); // a writer may read back
    }
    r.how_ = std::move(how);
    if (made.failed()) {
        static_cast<Replaced &>(r) = Replaced(Step::Making, tmp, made);
        return r;
    }
    static_cast<Replaced &>(r) = Replaced(Step::None, tmp, FileResult());
    r.file_.reset(made.release());
    r.open_ = true;
    return r;
}

Replaced Replacement::finish(bool flushed) {
    if (!open_)
        return failed() ? Replaced(*this) : fail(Step::Writing, FileResult::failure(EBADF));
    // The file the name holds: the one made, unless a writer by name put another in its place
    // (or the descriptor was closed); that one is taken only when it is this user's regular file
    // of one name, never through a link.
    struct stat named {
    }, made{};
    if (::fstatat(folder_.get(), temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(Step::Writing, FileResult::from_errno());
    if (file_.get() < 0 || ::fstat(file_.get(), &made) != 0 || made.st_dev != named.st_dev ||
        made.st_ino != named.st_ino) {
        if (!S_ISREG(named.st_mode) || named.st_nlink != 1 || named.st_uid != files_user())
            return fail(Step::Writing,
                        FileResult::failure(S_ISREG(named.st_mode) ? EMLINK : ELOOP,
                                            refusal_text(folder_path_ + temporary_, named)));
        file_.reset(::openat(folder_.get(), temporary_.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file_.get() < 0 || ::fstat(file_.get(), &made) != 0 || made.st_dev != named.st_dev ||
            made.st_ino != named.st_ino)
            return fail(Step::Writing,
                        file_.get() < 0 ? FileResult::from_errno() : FileResult::failure(EAGAIN));
    }
    if ((taking_ && !take_mode(file_.get(), old_, folder_.get(), name_, how_.owner_may_read)) ||
        (how_.sync && !flushed && ::fsync(file_.get()) != 0) || ::close(file_.release()) != 0)
        return fail(Step::Writing, FileResult::from_errno());
    bool replace = true;
    try {
        replace = !how_.may_replace || how_.may_replace();
    } catch (...) {
        (void)fail(Step::Replacing, FileResult::failure(ECANCELED));
        throw; // rethrown as it came: the cause stays the caller's
    }
    if (!replace)
        return fail(Step::Replacing, FileResult::failure(ECANCELED));
    FileResult renamed;
    if (!how_.keep_existing) {
        if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0)
            renamed = FileResult::from_errno();
    } else {
        const int copy = ::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            renamed = FileResult::from_errno();
        else
            renamed = HeldFolderAccess::make(copy, folder_path_, FileResult())
                          .rename(temporary_, name_, true);
    }
    if (renamed.failed())
        return fail(Step::Replacing, renamed);
    open_ = false;
    if (how_.sync && how_.sync_folder) {
        // The rename itself made durable. A failure here is not the caller's: the new file is in
        // place and read by everyone, only its surviving a power cut is less sure.
        const int dfd = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return Replaced();
}

Replaced replace_file(const HeldFolder &in, const std::string &name,
                      const std::function<bool(int fd)> &fill, const Replacing &how) {
    Replacement r = begin_replace(in, name, how);
    if (r.failed())
        return r;
    errno = 0;
    if (!fill(r.fd()))
        return r.abandon(FileResult::from_errno());
    return r.finish();
}

Replaced replace_file(const HeldFolder &in, const std::string &name, std::string_view data,
                      const Replacing &how) {
    return replace_file(
        in, name, [data](int Fd) { return write_all(Fd, data.data(), data.size()); }, how);
}

OpenedFile open_file_in_folder(const std::string &path, int flags, unsigned mode) {
    const PathParts parts = split_path(path);
    return hold_folder(parts.folder).open_file(parts.name.empty() ? "." : parts.name, flags, mode);
}

FileResult remove_file_in_folder(const std::string &path) {
    const PathParts parts = split_path(path);
    return hold_folder(parts.folder).remove_file(parts.name);
}

FileResult remove_name_in_folder(const std::string &path) {
    const PathParts parts = split_path(path);
    return hold_folder(parts.folder).remove_name(parts.name);
}

FileResult make_folder_path(const std::string &path, const HeldFolder::Making &make) {
    if (path.empty())
        return FileResult::failure(ENOENT);
    return hold_folder(path, make);
}

FileResult write_file_in_folder(const std::string &path, std::string_view data, bool append,
                                unsigned mode) {
    OpenedFile file =
        open_file_in_folder(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), mode);
    if (file.failed())
        return file;
    const bool written = write_all(file.fd(), data.data(), data.size());
    if (::close(file.release()) != 0 || !written)
        return FileResult::from_errno();
    return {};
}

} // namespace nv::platform
