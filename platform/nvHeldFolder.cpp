// Folders held by their descriptors: the walk along a path that follows only links no other user
// could have planted, folders made and given away through their own descriptors, and files
// opened, removed and renamed relative to the folder that holds them.
#include "platform/nvHeldFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace nv::platform {

namespace heldfolder_detail {

// Links followed along one path at most (the kernel's own bound).
constexpr int kMaxLinks = 40;

// A descriptor closed at the end of its scope unless released.
class Fd {
public:
    explicit Fd(int F = -1) : fd_(F) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int F) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = F;
    }

private:
    int fd_;
};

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
    if (!Path.empty() && Path.back() != '/')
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

// A folder made in Dir (its path Shown) is given the owner and group of Dir when this process
// is root, through the descriptor of the folder it has just made: only when the name still holds
// a folder of this process's user that is empty, the one it made.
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
    if (::mkdirat(Dir, Name.c_str(), static_cast<mode_t>(Make.Mode)) != 0)
        return errno == EEXIST;
    struct stat made {};
    if (Make.TakeOwner && ::fstatat(Dir, Name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(made.st_mode))
        take_owner(Dir, Name, made);
    return true;
}

// The folder Path opened (O_PATH) from Start (a folder's descriptor, borrowed; its path Shown,
// ending with "/" or empty for the working folder), following the links the rule allows and
// counting them in Links; Shown becomes the path of the folder opened. Raises FileError.
int walk(int Start, std::string &Shown, const std::string &Path, const HeldFolder::Making *Make,
         int &Links) {
    std::deque<std::string> parts = parts_of(Path);
    Fd fd(Path.empty() || Path[0] != '/' ? ::openat(Start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                         : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!Path.empty() && Path[0] == '/')
        Shown = "/";
    if (fd.get() < 0)
        throw FileError("cannot open folder '" + (Shown.empty() ? "." : Shown) +
                            "': " + std::strerror(errno),
                        errno);
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "..") {
            const int up = ::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                throw FileError("cannot open folder '" + Shown + "..': " + std::strerror(errno),
                                errno);
            fd.reset(up);
            Shown = shown_parent(Shown);
            continue;
        }
        int next = ::openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && Make) {
            if (!make_folder_at(fd.get(), part, *Make))
                throw FileError(
                    "cannot make folder '" + Shown + part + "': " + std::strerror(errno), errno);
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
            if (::fstat(fd.get(), &dir) != 0 || !link_may_be_followed(link, dir, files_user()))
                throw FileError(refusal_text(Shown + part, link, &dir), ELOOP);
            std::string target;
            if (++Links > kMaxLinks || !read_link(fd.get(), part, target))
                throw FileError("cannot follow the symbolic link '" + Shown + part +
                                    "': " + std::strerror(Links > kMaxLinks ? ELOOP : errno),
                                ELOOP);
            std::deque<std::string> more = parts_of(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                Shown = "/";
            }
            continue;
        }
        throw FileError("cannot open folder '" + Shown + part + "': " + std::strerror(err), err);
    }
    return fd.release();
}

void refuse(std::string *Why, const std::string &Line) {
    if (Why)
        *Why = Line;
}

// A folder on the way that failed: a link not followed is said in Why; a failure of the system
// is errno alone, as for the operation itself.
void refuse_link(std::string *Why, const FileError &E) {
    if (E.code() == ELOOP)
        refuse(Why, E.what());
    errno = E.code();
}

// Opens the file Name of Dir (its path Shown) as HeldFolder::OpenFile says, Links counting the
// links followed so far.
int open_file_at(int Dir, const std::string &Shown, const std::string &Name, int Flags,
                 unsigned Mode, std::string *Why, int Links) {
    const int base = (Flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if ((Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return ::openat(Dir, Name.c_str(), base, static_cast<mode_t>(Mode));
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
    struct stat st {};
    const bool there = ::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT)
        return -1;
    if (there && S_ISLNK(st.st_mode)) {
        struct stat dir {};
        if (::fstat(Dir, &dir) != 0)
            return -1;
        if (!link_may_be_followed(st, dir, files_user())) {
            refuse(Why, refusal_text(Shown + Name, st, &dir));
            errno = ELOOP;
            return -1;
        }
        std::string target;
        if (++Links > kMaxLinks || !read_link(Dir, Name, target)) {
            if (Links > kMaxLinks)
                errno = ELOOP;
            return -1;
        }
        const size_t slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
        std::string shown = Shown;
        try {
            Fd in(walk(Dir, shown, folder, nullptr, Links));
            return open_file_at(in.get(), shown, name, Flags, Mode, Why, Links);
        } catch (const FileError &e) {
            refuse_link(Why, e);
            return -1;
        }
    }
    if (there && !S_ISREG(st.st_mode)) {
        refuse(Why, refusal_text(Shown + Name, st));
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (there && writing && st.st_nlink > 1) {
        refuse(Why, refusal_text(Shown + Name, st));
        errno = EMLINK;
        return -1;
    }
    Fd fd(::openat(Dir, Name.c_str(), base, static_cast<mode_t>(Mode)));
    if (fd.get() < 0)
        return -1;
    // Swapped between the look and the open: looked at again through the descriptor.
    if (::fstat(fd.get(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode) || (writing && st.st_nlink > 1)) {
        refuse(Why, refusal_text(Shown + Name, st));
        errno = S_ISREG(st.st_mode) ? EMLINK : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if ((Flags & O_TRUNC) && writing && ::ftruncate(fd.get(), 0) != 0)
        return -1;
    return fd.release();
}

// Path split into its folder ("." when it has none) and its last part.
void split_path(const std::string &Path, std::string &Folder, std::string &Name) {
    const size_t slash = Path.find_last_of('/');
    Folder = slash == std::string::npos ? "." : Path.substr(0, slash + 1);
    Name = Path.substr(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace heldfolder_detail

using namespace heldfolder_detail;

uid_t files_user() {
    // An invalid id changes nothing and answers the current one.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

std::string user_name(uid_t Uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[1024];
    if (::getpwuid_r(Uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(Uid);
}

bool link_may_be_followed(const struct stat &Link, const struct stat &Folder, uid_t User) {
    const auto trusted = [User](uid_t Owner) { return Owner == 0 || Owner == User; };
    return trusted(Link.st_uid) && trusted(Folder.st_uid);
}

std::string refusal_text(const std::string &Path, const struct stat &St,
                         const struct stat *Folder) {
    const std::string named = "'" + Path + "'";
    if (S_ISLNK(St.st_mode)) {
        const uid_t me = files_user();
        const std::string trusted = me == 0 ? "root" : "root or " + user_name(me);
        // A link of a trusted user is refused for its folder alone.
        const bool trustedLink = St.st_uid == 0 || St.st_uid == me;
        return named + " is a symbolic link of " + user_name(St.st_uid) +
               (Folder ? " in a folder of " + user_name(Folder->st_uid) : std::string()) +
               ": not followed (only a link that belongs, with its folder, to " + trusted +
               " is); put the file or folder it names in its place, or give " +
               (trustedLink ? "its folder" : "the link and its folder") + " to root";
    }
    if (!S_ISREG(St.st_mode))
        return named + " is " + file_kind(St.st_mode) + ", not a regular file: left as it is";
    return named + " has " + std::to_string(St.st_nlink) +
           " names (a hard link to a file elsewhere): left as it is";
}

HeldFolder::HeldFolder(const std::string &Path) {
    int links = 0;
    std::string shown;
    fd_ = walk(AT_FDCWD, shown, Path, nullptr, links);
    path_ = with_slash(Path.empty() ? std::string(".") : Path);
}

HeldFolder::HeldFolder(const std::string &Path, const Making &Make) {
    int links = 0;
    std::string shown;
    fd_ = walk(AT_FDCWD, shown, Path, &Make, links);
    path_ = with_slash(Path.empty() ? std::string(".") : Path);
}

HeldFolder::HeldFolder(const HeldFolder &In, const std::string &Name, const Making *Make) {
    if (Name.empty() || Name.find('/') != std::string::npos || Name == "..")
        throw FileError("'" + In.path_ + Name + "': not a name of a folder in it", EINVAL);
    int links = 0;
    std::string shown = In.path_;
    fd_ = walk(In.fd_, shown, Name, Make, links);
    path_ = In.path_ + Name + "/";
}

HeldFolder::HeldFolder(HeldFolder &&Other) noexcept
    : fd_(std::exchange(Other.fd_, -1)), path_(std::move(Other.path_)) {}

HeldFolder &HeldFolder::operator=(HeldFolder &&Other) noexcept {
    if (this != &Other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(Other.fd_, -1);
        path_ = std::move(Other.path_);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool HeldFolder::Stat(const std::string &Name, struct stat &St) const {
    return ::fstatat(fd_, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HeldFolder::StatSelf(struct stat &St) const {
    return ::fstat(fd_, &St) == 0;
}

int HeldFolder::OpenFile(const std::string &Name, int Flags, unsigned Mode,
                         std::string *Why) const {
    return open_file_at(fd_, path_, Name, Flags, Mode, Why, 0);
}

bool HeldFolder::RemoveFile(const std::string &Name, std::string *Why) const {
    struct stat st {};
    if (!Stat(Name, st))
        return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        struct stat dir {};
        refuse(Why, refusal_text(path_ + Name, st, StatSelf(dir) ? &dir : nullptr));
        errno = S_ISLNK(st.st_mode)   ? ELOOP
                : S_ISDIR(st.st_mode) ? EISDIR
                : S_ISREG(st.st_mode) ? EMLINK
                                      : EINVAL;
        return false;
    }
    return ::unlinkat(fd_, Name.c_str(), 0) == 0;
}

bool HeldFolder::Unlink(const std::string &Name) const {
    return ::unlinkat(fd_, Name.c_str(), 0) == 0;
}

bool HeldFolder::RemoveFolder(const std::string &Name) const {
    return ::unlinkat(fd_, Name.c_str(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::Rename(const std::string &From, const HeldFolder &To, const std::string &ToName,
                        unsigned Flags) const {
    if (Flags == 0)
        return ::renameat(fd_, From.c_str(), To.fd_, ToName.c_str()) == 0;
    return ::renameat2(fd_, From.c_str(), To.fd_, ToName.c_str(), Flags) == 0;
}

bool HeldFolder::MakeFolder(const std::string &Name, const Making &Make) const {
    if (!make_folder_at(fd_, Name, Make))
        return false;
    struct stat st {};
    if (!Stat(Name, st))
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    return true;
}

bool HeldFolder::Names(std::vector<std::string> &Out) const {
    Out.clear();
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            Out.emplace_back(e->d_name);
    ::closedir(d);
    return true;
}

int open_file_in_folder(const std::string &Path, int Flags, unsigned Mode, std::string *Why) {
    std::string folder, name;
    split_path(Path, folder, name);
    try {
        const HeldFolder in(folder);
        return in.OpenFile(name.empty() ? "." : name, Flags, Mode, Why);
    } catch (const FileError &e) {
        refuse_link(Why, e);
        return -1;
    }
}

bool remove_file_in_folder(const std::string &Path, std::string *Why) {
    std::string folder, name;
    split_path(Path, folder, name);
    try {
        const HeldFolder in(folder);
        return in.RemoveFile(name, Why);
    } catch (const FileError &e) {
        refuse_link(Why, e);
        return false;
    }
}

bool unlink_in_folder(const std::string &Path) {
    std::string folder, name;
    split_path(Path, folder, name);
    try {
        const HeldFolder in(folder);
        return in.Unlink(name);
    } catch (const FileError &e) {
        errno = e.code();
        return false;
    }
}

bool link_in_folder(const std::string &From, const std::string &To) {
    std::string fromFolder, fromName, toFolder, toName;
    split_path(From, fromFolder, fromName);
    split_path(To, toFolder, toName);
    try {
        const HeldFolder from(fromFolder);
        const HeldFolder to(toFolder);
        return ::linkat(from.Fd(), fromName.c_str(), to.Fd(), toName.c_str(), 0) == 0;
    } catch (const FileError &e) {
        errno = e.code();
        return false;
    }
}

bool rename_in_folder(const std::string &From, const std::string &To, unsigned Flags,
                      std::string *Why) {
    std::string fromFolder, fromName, toFolder, toName;
    split_path(From, fromFolder, fromName);
    split_path(To, toFolder, toName);
    try {
        const HeldFolder from(fromFolder);
        if (fromFolder == toFolder)
            return from.Rename(fromName, from, toName, Flags);
        const HeldFolder to(toFolder);
        return from.Rename(fromName, to, toName, Flags);
    } catch (const FileError &e) {
        refuse_link(Why, e);
        return false;
    }
}

bool make_folder_path(const std::string &Path, const HeldFolder::Making &Make, std::string *Why) {
    try {
        const HeldFolder made(Path, Make);
        return true;
    } catch (const FileError &e) {
        refuse_link(Why, e);
        return false;
    }
}

} // namespace nv::platform
