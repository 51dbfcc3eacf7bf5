// Work in a folder that another user may write. An installation's folders belong to its service
// user, and root works there too (an administrator's run): a name there may become a symbolic
// link, a FIFO or a hard link to another file between two calls. So a folder is held open by its
// descriptor and every operation is made relative to it: each part of its path is opened without
// following a symbolic link, except one that no other user could have put there (the link and
// the folder holding it belong to root or to this process's user, as the kernel's
// protected_symlinks rule does for shared folders); a file is opened with O_NOFOLLOW, O_NONBLOCK
// and O_CLOEXEC and taken only when it is a regular file; an owner or a mode is changed only
// through the descriptor of what this process has just made, never by path.
#pragma once

#include "platform/nvFileIO.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace nv::platform {

// The user whose rights this thread's file operations have (its file-system user id).
uid_t files_user();
// The name of a user id; the number when the system knows no name.
std::string user_name(uid_t Uid);

// Whether a symbolic link (Link: its lstat) in a folder (Folder: its stat) may be followed by
// User: the link and the folder both belong to root or to User.
bool link_may_be_followed(const struct stat &Link, const struct stat &Folder, uid_t User);

// A folder held open by its descriptor (O_PATH), with the path it was opened by (for messages and
// for the targets of relative links). Opening raises FileError: a part that cannot be opened or
// is no folder (the system's reason), or a symbolic link that is not followed (code ELOOP, a line
// naming the link, its owner and its folder's owner, and what to fix). Operations on a name of it
// (one part, no "/") return false or -1 with errno; those that refuse a name for what it is fill
// Why, when given, with one line that says so and what was left.
class HeldFolder {
public:
    // How missing folders are made: with Mode (less the umask); with TakeOwner a folder made
    // takes the owner and group of the folder it is made in, when this process may give them
    // (a run as root), through the descriptor of the folder it has just made, and only when that
    // folder is still the empty one it made.
    struct Making {
        unsigned Mode = 0755;
        bool TakeOwner = false;
    };

    HeldFolder() = default;
    explicit HeldFolder(const std::string &Path);
    // Makes the missing folders of Path first.
    HeldFolder(const std::string &Path, const Making &Make);
    // The folder Name in In (made when missing and Make is given).
    HeldFolder(const HeldFolder &In, const std::string &Name, const Making *Make = nullptr);
    HeldFolder(HeldFolder &&Other) noexcept;
    HeldFolder &operator=(HeldFolder &&Other) noexcept;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    ~HeldFolder();

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The path it was opened by, ending with "/".
    const std::string &Path() const { return path_; }

    // lstat of Name.
    bool Stat(const std::string &Name, struct stat &St) const;
    // The folder's own stat.
    bool StatSelf(struct stat &St) const;
    // Opens the regular file Name with Flags of open(): O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC
    // always. A symbolic link there is followed only as the rule above allows; a FIFO, a device,
    // a socket or a folder is refused without being opened; an existing file that has other names
    // (a hard link) is refused for writing; O_TRUNC is applied once the file passed. With
    // O_CREAT|O_EXCL the file is new: nothing is followed or refused.
    int OpenFile(const std::string &Name, int Flags, unsigned Mode = 0644,
                 std::string *Why = nullptr) const;
    // Removes Name when it is a regular file of one name; a link, a FIFO, a device, a folder or a
    // file with other names is refused and left.
    bool RemoveFile(const std::string &Name, std::string *Why = nullptr) const;
    // Removes the name Name (a symbolic link itself, never what it names; never a folder),
    // whatever it is: for a file this process looked at already (a source moved away).
    bool Unlink(const std::string &Name) const;
    // Removes the empty folder Name (never a link).
    bool RemoveFolder(const std::string &Name) const;
    // Renames From of this folder to ToName in To (renameat2 with Flags: RENAME_NOREPLACE).
    bool Rename(const std::string &From, const HeldFolder &To, const std::string &ToName,
                unsigned Flags = 0) const;
    // Makes the folder Name; true when made or when a folder (not a link) is there already.
    bool MakeFolder(const std::string &Name, const Making &Make) const;
    // The names in the folder, without "." and ".."; false with errno when it cannot be read.
    bool Names(std::vector<std::string> &Out) const;

private:
    int fd_ = -1;
    std::string path_;
};

// One line for Path that is not taken: what it is (a symbolic link of whom in a folder of whom,
// a FIFO, a folder, a file with other names) and what was left.
std::string refusal_text(const std::string &Path, const struct stat &St,
                         const struct stat *Folder = nullptr);

// Path-level short forms: the folder of Path held, then the operation on its last part;
// -1 or false with errno, Why as above (a link refused on the way to the folder too).
int open_file_in_folder(const std::string &Path, int Flags, unsigned Mode = 0644,
                        std::string *Why = nullptr);
bool remove_file_in_folder(const std::string &Path, std::string *Why = nullptr);
bool unlink_in_folder(const std::string &Path);
// A second name To for the file From (linkat: a symbolic link at From is linked itself).
bool link_in_folder(const std::string &From, const std::string &To);
bool rename_in_folder(const std::string &From, const std::string &To, unsigned Flags = 0,
                      std::string *Why = nullptr);
// Makes Path and its missing parents (HeldFolder's rule); false with errno, Why as above.
bool make_folder_path(const std::string &Path, const HeldFolder::Making &Make = {},
                      std::string *Why = nullptr);

} // namespace nv::platform
