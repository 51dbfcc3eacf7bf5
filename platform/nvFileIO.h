// Whole-file reads, atomic replacement of a file and advisory locks with flock, built on the
// door for files (platform/nvHeldFolder.h). Every answer is a FileResult (or a type built on
// it), as the door's are: nothing here throws.
#pragma once

#include "platform/nvFileError.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvProcessState.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace nv::platform {

// Reads the whole file into out (a file of the system, /proc: no regular file asked for).
FileResult read_whole_file(const std::string &path, std::string &out);

// What file_holds answers: failed when the file could not be opened or read (ENOENT: there is
// no such file), else done, and whether it holds the data.
class [[nodiscard]] Compared : public FileResult {
public:
    explicit Compared(FileResult why, bool holds = false)
        : FileResult(std::move(why)), holds_(holds) {}
    bool holds() const noexcept { return done() && holds_; }

private:
    bool holds_;
};
// Whether the regular file name of a held folder (HeldFolder::open_file's rule) holds exactly
// data, compared as it is read, without a copy of it.
Compared file_holds(const HeldFolder &in, const std::string &name, std::string_view data);

// Whether the open regular file fd (st: its stat) is holes for the most part: at least 64 MiB
// long, less than an eighth of its bytes on disk, and a hole in it (few blocks alone may be
// data a file system keeps compressed). No document is written so, and reading one through
// costs time, memory or disk out of all proportion to what its writer stored (a file of 50 GB
// that holds 8 KB, put where a job reads); those who read files another user may put there
// refuse it. fd's offset is left where it was. holes_text is one line that says so for path,
// ending with what was done with it.
bool mostly_holes(int fd, const struct stat &st);
std::string holes_text(const std::string &path, const struct stat &st,
                       const char *done = "not read as a document");

// The largest document a program takes from where another user may put files (an inbox, a
// hot folder, a blob's source), in bytes: a larger one costs the run memory, disk and time out
// of all proportion to what a document is. The registry's DWORD
// HKEY_LOCAL_MACHINE\SOFTWARE\norvik\System "MaxDocumentMB" (read at each use; missing or
// 0: kDocumentSizeBound), unless a scope set another one.
constexpr uint64_t kDocumentSizeBound = uint64_t(256) << 20;
uint64_t document_size_bound();
// Installs a bound (0: the registry's again) and returns the one installed before.
uint64_t exchange_document_size_bound(uint64_t bytes);
using ScopedDocumentSizeBound = ScopedProcessState<uint64_t, &exchange_document_size_bound>;

// Opens for reading a file another user may have put where a run reads (an inbox, a hot
// folder, a blob's source): open_file_in_folder's rule (with O_NOFOLLOW in flags no link at
// all), and a file that is holes for the most part (holes_text's line) or larger than
// document_size_bound() refused (EFBIG).
OpenedFile open_dropped_file(const std::string &path, int flags = O_RDONLY);
OpenedFile open_dropped_file(const HeldFolder &in, const std::string &name, int flags = O_RDONLY);

// Reads a regular file of at most max_bytes into out, by open_file_in_folder's rule: a symbolic
// link another user could have planted is not followed (ELOOP), a FIFO, a device or a folder is
// refused without being opened (EINVAL, EISDIR), so nothing waits for a writer or reads without
// end, and a file of more than max_bytes is refused (EFBIG); each of these with its line.
FileResult read_regular_file(const std::string &path, std::string &out,
                             size_t max_bytes = SIZE_MAX);
// The same for the file name of a held folder.
FileResult read_regular_file(const HeldFolder &in, const std::string &name, std::string &out,
                             size_t max_bytes = SIZE_MAX);

// Copies what remains of in to out until the end of in. The block fits the file (at most
// 1 MiB), so a small file costs no large buffer.
FileResult copy_data(int in, int out);

// Replaces path with data atomically and durably: replace_file (platform/nvHeldFolder.h) in the
// folder of path, the new file and the rename flushed to disk, so readers see the old or the new
// content, never a mix, and a crash leaves one of them. Keeps the mode of an existing regular
// file (not its set-user or set-group bit, and as replace_file says for another user's), else
// uses mode less the umask (a symbolic link at path is replaced itself). Failed: path is
// unchanged; message(path) says why in one line.
Replaced write_file_atomic(const std::string &path, std::string_view data, unsigned mode = 0644);
// As write_file_atomic, but asks may_replace once the new content is written and flushed, right
// before the rename: when it returns false the temporary file is removed, path stays as it was
// and the answer is ECANCELED at Step::Replacing. Exceptions of may_replace pass through, the
// temporary file removed.
Replaced write_file_atomic_if(const std::string &path, std::string_view data,
                              const std::function<bool()> &may_replace, unsigned mode = 0644);
// The same for the file name of a held folder, replaced as how says (flushed to disk always).
Replaced write_file_atomic_if(const HeldFolder &in, const std::string &name, std::string_view data,
                              Replacing how);

// An exclusive or shared flock on a lock file, held for the object's lifetime, or why it is
// not (failed: its message(path) says why in one line). Locks conflict between processes and
// between separately opened locks in one process.
class [[nodiscard]] FileLock : public FileResult {
public:
    // The lock file name of a held folder, made when missing, opened for reading and writing
    // (an existing one of another user's that this process may not write: for reading), only
    // when it is a regular file. like: the stat of the file the lock guards (or null). A lock
    // file made here gets that file's owner and group and a mode that lets its writers alone
    // read and write it (lock_mode), whatever the umask: whoever may change the file may take
    // its lock, and nobody else can hold it. One of another owner or mode is replaced by such a
    // one (never changed itself): while its lock is held, or, when it lets others than the
    // file's writers in and none of the writers holds it, at once. With wait_seconds of 0 or more a lock another process
    // holds is waited for that long at most: after kLockNotice (nvFileIO.cpp) one line on
    // standard error names the lock file and says that the process waits, and at the bound the
    // lock is not taken (ETIMEDOUT, with its line). Once a lock file's wait ran out, this
    // process's later locks of it fail at once (ETIMEDOUT) until it is seen free.
    FileLock(const HeldFolder &in, const std::string &name, bool exclusive, const struct stat *like,
             int wait_seconds = -1);
    // The lock file path, made when missing; guarded: the file the lock guards, as like above.
    FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded = {});
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    FileResult take(const HeldFolder &in, const std::string &name, bool exclusive,
                    const struct stat *like);
    int fd_ = -1;
    int wait_seconds_ = -1; // below 0: without bound
};

// The mode a lock file of a file of mode guarded takes: read and write for each of its owner,
// group and others that may write that file (its owner always).
mode_t lock_mode(mode_t guarded);

} // namespace nv::platform
