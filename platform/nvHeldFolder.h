// The door for files: every file the program makes, writes, renames, links or removes goes
// through it (scripts/check-file-writes sees a call made past it, in the sources and in the built
// program's objects; docs/FOLDERS.md lists the few writes by path outside it and why).
//
// Work in a folder that another user may write. An installation's folders belong to its service
// user, and root works there too (an administrator's run): a name there may become a symbolic
// link, a FIFO or a hard link to another file between two calls. So a folder is held open by its
// descriptor and every operation is made relative to it: each part of its path is opened without
// following a symbolic link, except one that no other user could have put there (the link rule:
// the link and the folder holding it belong to root or to this process's user, as the kernel's
// protected_symlinks rule does for shared folders); a file is opened with O_NOFOLLOW, O_NONBLOCK
// and O_CLOEXEC and taken only when it is a regular file; an owner or a mode is changed only
// through the descriptor of what this process has just made, never by path.
//
// Every operation answers a FileResult (or a type built on it): done, or failed with errno and,
// where the door refused a name for what it is, one line that says so. Nothing here throws but
// what a caller's own function handed to it throws, and no answer converts to bool or compares
// to a number: ask done() or failed().
#pragma once

#include "platform/nvFileError.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::platform {

// The user whose rights this thread's file operations have (its file-system user id).
uid_t files_user();
// The name of a user id; the number when the system knows no name.
std::string user_name(uid_t uid);

// The link rule: whether a symbolic link (link: its lstat) in a folder (folder: its stat) may be
// followed by user: the link and the folder both belong to root or to user.
bool link_may_be_followed(const struct stat &link, const struct stat &folder, uid_t user);

// One line for path that is not taken: what it is (a symbolic link of whom in a folder of whom,
// a FIFO, a folder, a file with other names) and what was left.
std::string refusal_text(const std::string &path, const struct stat &st,
                         const struct stat *folder = nullptr);

// A path split into its folder (up to and with its last "/", "" when it has none) and its last
// part: folder + name is the path again.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts split_path(std::string_view path);

// A descriptor, closed with the object unless released.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    ~OwnedFd() { reset(-1); }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, then holds fd.
    void reset(int fd) noexcept;

private:
    int fd_ = -1;
};

// What a file operation answers: done, or failed with the system's errno (left in errno too)
// and, where the door has more to say than errno (a name refused for what it is, a lock not
// taken in time, a file too large), one line that says so and what was left.
class [[nodiscard]] FileResult {
public:
    // Done.
    FileResult() = default;
    // Failed with error (EIO for 0) and the line, if any.
    static FileResult failure(int error, std::string refusal = {});
    // Failed with the current errno.
    static FileResult from_errno();

    bool done() const noexcept { return error_ == 0; }
    bool failed() const noexcept { return error_ != 0; }
    // errno of the failure; 0 when done.
    int error() const noexcept { return error_; }
    // The door's line for a failure it explains; empty for a failure of the system alone.
    const std::string &refusal() const noexcept { return refusal_; }
    // What a message says after "because": the refusal line, else the system's text of error().
    std::string reason() const;
    // The one line of a failure about path: the refusal line (which names the path itself),
    // else "'<path>': <the system's text>". A caller puts what it was about in front ("lock
    // file ", "registry file ").
    std::string message(const std::string &path) const;

protected:
    // Failed, errno left as it is.
    FileResult(int error, std::string refusal) : error_(error), refusal_(std::move(refusal)) {}

private:
    int error_ = 0;
    std::string refusal_;
};

struct HeldFolderAccess;

// An opened file: its descriptor, closed with the object unless released, or why it was not
// opened. Only the door opens one.
class [[nodiscard]] OpenedFile : public FileResult {
public:
    explicit OpenedFile(FileResult why) : FileResult(std::move(why)) {
        if (done())
            static_cast<FileResult &>(*this) = failure(EBADF); // no descriptor: not opened
    }

    // The descriptor; -1 when failed.
    int fd() const noexcept { return fd_.get(); }
    // The descriptor, now the caller's to close.
    int release() noexcept { return fd_.release(); }

private:
    friend struct HeldFolderAccess;
    // The descriptor fd the door opened (below 0: failed with errno).
    explicit OpenedFile(int fd) : FileResult(fd < 0 ? from_errno() : FileResult()), fd_(fd) {}

    OwnedFd fd_;
};

// What replace_file answers: done, or the step that failed with the system's reason. The
// temporary is gone either way, and the file is as it was unless done.
class [[nodiscard]] Replaced : public FileResult {
public:
    enum class Step {
        None,      // done
        Making,    // the temporary was not made
        Writing,   // it was not written, given its mode, flushed or closed
        Replacing, // it was not put in the file's place (ECANCELED: may_replace said no)
    };
    Replaced() = default;
    Replaced(Step step, std::string temporary, FileResult why)
        : FileResult(std::move(why)), step_(step), temporary_(std::move(temporary)) {}
    Step step() const noexcept { return step_; }
    // The temporary's name in the folder.
    const std::string &temporary() const noexcept { return temporary_; }
    // The one line of a failure to replace path: "cannot create '<temporary>': ...", "cannot
    // write '<temporary>': ..." or "cannot replace '<path>': ..." (the temporary beside path),
    // the refusal line in place of the system's text where there is one.
    std::string message(const std::string &path) const;

protected:
    Step step_ = Step::None;
    std::string temporary_;
};

// A folder held open by its descriptor (O_PATH), with the path it was held by (for messages and
// for the targets of relative links), or why it could not be held: a part that cannot be opened
// or is no folder (the system's reason), or a symbolic link that the link rule does not follow
// (ELOOP, with a line naming the link, its owner and its folder's owner, and what to fix). An
// operation on a folder not held answers why it was not held.
//
// Operations take a name of the folder (one part, no "/").
class HeldFolder : public FileResult {
public:
    // How missing folders are made: with mode (less the umask); with take_owner a folder made
    // takes the owner and group of the folder it is made in, when this process may give them
    // (a run as root), through the descriptor of the folder it has just made, and only when that
    // folder is still the empty one it made.
    struct Making {
        unsigned mode = 0755;
        bool take_owner = false;
    };

    // Not held (EBADF).
    HeldFolder();

    // The path it was held by, ending with "/" ("./" for the current folder).
    const std::string &path() const noexcept { return path_; }
    // Why it is not held, in one line: the refusal, else "cannot open folder '<path>': <reason>".
    std::string why_not_held() const;

    // The folder name of this one, made when missing and make is given.
    [[nodiscard]] HeldFolder hold(const std::string &name, const Making *make = nullptr) const;

    // lstat of name; the folder's own stat.
    FileResult stat(const std::string &name, struct stat &st) const;
    FileResult stat_self(struct stat &st) const;
    // Whether this process may reach name with mode of access() (its effective ids; a link is
    // looked at itself).
    FileResult may_access(const std::string &name, int mode) const;

    // Opens the regular file name with flags of open(): O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC
    // always. A symbolic link there is followed only as the link rule allows, and when the
    // caller gives O_NOFOLLOW itself not at all (ELOOP); a FIFO, a device, a socket or a folder
    // is refused without being opened; an existing file that has other names (a hard link) is
    // refused for writing; O_TRUNC is applied once the file passed. With O_CREAT|O_EXCL the file
    // is new: nothing is followed or refused.
    OpenedFile open_file(const std::string &name, int flags, unsigned mode = 0644) const;
    // Removes name when it is a regular file of one name; a link, a FIFO, a device, a folder or
    // a file with other names is refused and left.
    FileResult remove_file(const std::string &name) const;
    // Makes the folder name with make's mode (less the umask) when no name of that is there; done
    // when made or there already (what is there is looked at by whoever opens it).
    FileResult make_folder(const std::string &name, const Making &make) const;
    // Opens the folder name for reading (never through a link: ELOOP), for a look at what it
    // holds or its own mode.
    OpenedFile open_folder(const std::string &name) const;
    // Removes the name itself (a symbolic link itself, never what it names; never a folder),
    // whatever it is: for a file this process made or looked at already (a source moved away).
    FileResult remove_name(const std::string &name) const;
    // Removes the empty folder name (never a link).
    FileResult remove_folder(const std::string &name) const;
    // Renames from to to_name in to (this folder by default). With keep_existing an existing
    // to_name is never replaced (EEXIST); a file system without an atomic way for that gets a
    // second name made and the first removed.
    FileResult rename(const std::string &from, const HeldFolder &to, const std::string &to_name,
                      bool keep_existing = false) const;
    FileResult rename(const std::string &from, const std::string &to_name,
                      bool keep_existing = false) const;
    // Swaps the files of the names a and b, both there, at once (EINVAL where the file system
    // cannot).
    FileResult exchange(const std::string &a, const std::string &b) const;
    // A second name to_name in to for the file from (a symbolic link at from is linked itself).
    FileResult link(const std::string &from, const HeldFolder &to,
                    const std::string &to_name) const;
    // Sets the access and modification times of name (utimensat's times; null: now), a link
    // itself.
    FileResult set_times(const std::string &name, const struct timespec *times) const;
    // The names in the folder, without "." and "..".
    FileResult names(std::vector<std::string> &out) const;

private:
    friend HeldFolder hold_folder(const std::string &path);
    friend HeldFolder hold_folder(const std::string &path, const Making &make);
    friend struct HeldFolderAccess;
    HeldFolder(int fd, std::string path, FileResult why);

    OwnedFd fd_;
    std::string path_;
};

// The folder path held (the current one for ""), its missing folders made first when make is
// given.
[[nodiscard]] HeldFolder hold_folder(const std::string &path);
[[nodiscard]] HeldFolder hold_folder(const std::string &path, const HeldFolder::Making &make);

// A file's place: the folder that holds it and its name there. Failed when the folder is not
// held (folder says why) or when a symbolic link at the file's place is not followed.
struct HeldFile : FileResult {
    HeldFolder folder;
    std::string name;
    std::string path() const { return folder.path() + name; }
};
// The place of the file path: a symbolic link there is followed to its target's folder and name
// as the link rule allows (an operator's link to a file kept elsewhere); one another user could
// have planted fails with ELOOP and its line. With make the folder is made when missing.
[[nodiscard]] HeldFile hold_file(const std::string &path, const HeldFolder::Making *make = nullptr);

// How replace_file writes. The new file gets mode less the umask, as open() gives it, or, with
// take_replaced, the mode and access ACL of the regular file it replaces (never a set-user or
// set-group bit, never of what a link names) and its owner and group where this process may give
// them (a run as root leaves the service user's file the service user's; a file with other names
// gives them only when it belongs to the folder's owner). Another user's file lets no more read
// the new content than a new file would: it is given to its owner only when a new file may be
// read by anyone, and one that stays this process's takes no read bit a new file has not.
struct Replacing {
    unsigned mode = 0644;
    bool take_replaced = true;
    // The new file flushed to disk before the rename, and with sync_folder the folder after it.
    bool sync = false;
    bool sync_folder = true;
    // An existing file is never replaced (EEXIST at Step::Replacing).
    bool keep_existing = false;
    // Asked once the new content is written, right before the rename: false leaves the file as
    // it was (ECANCELED at Step::Replacing). Its exceptions pass through, the temporary removed.
    std::function<bool()> may_replace = {};
    // With take_replaced: another user's file is given back to its owner whatever a new file's
    // mode, as its owner may read what is written (a file of the installation, whose owner the
    // start's check judged: the registry's).
    bool owner_may_read = false;
};
// Replaces name in the folder in by a new file that fill writes through its descriptor (false
// with errno: not written): the temporary (temporary_name) is made new beside it, written, given
// its mode, then renamed over name, so that readers see the old or the new file, never a mix.
Replaced replace_file(const HeldFolder &in, const std::string &name,
                      const std::function<bool(int fd)> &fill, const Replacing &how = {});
Replaced replace_file(const HeldFolder &in, const std::string &name, std::string_view data,
                      const Replacing &how = {});

// replace_file in steps, for a writer whose writing spans calls: a library handed the
// descriptor or a name, files of a batch renamed together. begin_replace makes the temporary;
// the caller writes it; finish() puts it in the file's place as replace_file does. Dropped
// unfinished, the temporary is removed. It holds the folder for its whole life (its own
// descriptor of it), whatever happens to the folder's path meanwhile.
class [[nodiscard]] Replacement : public Replaced {
public:
    // Nothing under way (EBADF).
    Replacement();
    Replacement(Replacement &&other) noexcept;
    Replacement &operator=(Replacement &&other) noexcept;
    ~Replacement();

    // The temporary's descriptor, open for writing; -1 once closed or when failed.
    int fd() const noexcept { return file_.get(); }
    // For a library that opens a name to write into: the temporary itself ("/proc/self/fd/" and
    // fd()), whatever any name holds meanwhile. Good while fd() is open.
    std::string file_path() const;
    // For a writer that works by name beside its target (a library that makes a temporary of
    // its own and renames it over this one): the temporary's name in the held folder
    // ("/proc/self/fd/<the folder's descriptor>/<temporary>"). finish() takes what the name
    // holds then, a regular file of one name of this process's user (else Step::Writing,
    // ELOOP or EMLINK with its line).
    std::string path_in_folder() const;
    // Closes fd() (a batch keeps many replacements open; finish() takes the file by its name).
    FileResult close_file();
    // Hands fd() over to a library that closes it itself (finish() takes the file by its name).
    int release_fd() noexcept { return file_.release(); }
    // Gives up: the temporary removed, failed at Step::Writing with why (the writer's failure).
    Replaced abandon(const FileResult &why);
    // Puts the temporary in the file's place: its mode and owner as Replacing says, flushed with
    // sync (unless the caller flushed it already), may_replace asked, renamed over the file.
    // Answers as replace_file does; at most once.
    Replaced finish(bool flushed = false);
    // Removes the temporary at once, with signal-safe calls only: for a signal handler that ends
    // the process while it is written.
    void discard_in_signal_handler() const noexcept;

private:
    friend Replacement begin_replace(const HeldFolder &in, const std::string &name, Replacing how);
    Replaced fail(Step at, const FileResult &why);

    OwnedFd folder_;
    std::string folder_path_, name_;
    OwnedFd file_;
    Replacing how_;
    struct stat old_ {};
    bool taking_ = false;
    bool open_ = false; // the temporary is there, neither finished nor removed
};
// Begins replacing name in the folder in: the temporary made new beside it (its mode as
// replace_file gives it). Failed at Step::Making when it cannot be.
Replacement begin_replace(const HeldFolder &in, const std::string &name, Replacing how = {});

// The name of a new temporary for name: ".<name>.tmp-" and six random letters or digits (name
// cut where the whole would be too long), hidden from those who list the folder's files.
std::string temporary_name(const std::string &name);
// The name (perhaps cut) that the temporary was made for; "" when it is no temporary's name.
std::string temporary_target(const std::string &name);

// Writes n bytes from p to fd, resuming after short writes and EINTR. False (errno kept) on
// a write error.
bool write_all(int fd, const char *p, size_t n);

// A look along path as the door walks it, for a judge of what lies on the way: from "/" (a
// relative path from the working folder, which is not seen itself), each part looked at
// without following it, a folder entered by its descriptor, a symbolic link followed as the
// link rule allows (40 at most, as the kernel), ".." the folder above the one reached. visit
// sees each entry reached in order, "/" first and after a link to an absolute path: its path
// as reached (links resolved), its lstat (a folder's fstat once entered; st_mode 0 for a part
// that is not there), the stat of the folder that holds it, and whether it is the path's last
// part; a link is seen before it is followed. false from visit ends the walk, done. Failed
// where the walk cannot go on: ENOENT after a part not there was seen, ENOTDIR, the errno of a
// part that cannot be looked at, ELOOP with the refusal line for a link the rule does not
// follow and ELOOP without one past 40 links.
FileResult walk_path(const std::string &path,
                     const std::function<bool(const std::string &at, const struct stat &st,
                                              const struct stat &folder, bool last)> &visit);

// One act on a path: its folder held, then the operation on its last part (a link on the way to
// the folder followed as the rule allows). Where a caller does several acts in one folder it
// holds the folder once instead.
OpenedFile open_file_in_folder(const std::string &path, int flags, unsigned mode = 0644);
FileResult remove_file_in_folder(const std::string &path);
FileResult remove_name_in_folder(const std::string &path);
// Makes path and its missing parents.
FileResult make_folder_path(const std::string &path, const HeldFolder::Making &make = {});
// Writes data to the file path in place, as a user's own file functions do: opened as
// open_file_in_folder opens it, made when missing (mode, less the umask), emptied first or, with
// append, appended to.
FileResult write_file_in_folder(const std::string &path, std::string_view data, bool append = false,
                                unsigned mode = 0666);

} // namespace nv::platform
