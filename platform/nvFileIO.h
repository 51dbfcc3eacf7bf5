// Whole-file reads, atomic replacement of a file and advisory locks with flock, built on the
// door for files (platform/nvHeldFolder.h).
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

// Reads the whole file into out. False (errno kept) when the file cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &out);
// Whether the file at path holds exactly data, compared as it is read, without a copy of it.
// False with errno 0 when it holds something else, with errno set when it cannot be opened or
// read (ENOENT: there is no such file).
bool file_holds(const std::string &path, std::string_view data);

// Whether the open regular file fd (st: its stat) is holes for the most part: at least 64 MiB
// long, less than an eighth of its bytes on disk, and a hole in it (few blocks alone may be
// data a file system keeps compressed). No document is written so, and reading one through
// costs time, memory or disk out of all proportion to what its writer stored (a file of 50 GB
// that holds 8 KB, put where a job reads); those who read files another user may put there
// refuse it. fd's offset is left where it was. holes_text is one line that says so for path.
bool mostly_holes(int fd, const struct stat &st);
std::string holes_text(const std::string &path, const struct stat &st);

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

// Reads a regular file of at most max_bytes into out. The file is opened without blocking and
// checked before it is read, so a FIFO or a device named by mistake is refused at once instead
// of waiting for a writer or reading without end. False (errno kept) when it cannot be opened
// or read; raises FileError when it is no regular file (EISDIR for a folder, else EINVAL) or
// holds more than max_bytes (EFBIG).
bool read_regular_file(const std::string &path, std::string &out, size_t max_bytes = SIZE_MAX);
// The same for the file name of a held folder (HeldFolder::open_file's rule: a symbolic link that
// another user could have planted is not followed, ELOOP, and why is said in the FileError).
bool read_regular_file(const HeldFolder &in, const std::string &name, std::string &out,
                       size_t max_bytes = SIZE_MAX);
// file_holds for the regular file name of a held folder.
bool file_holds(const HeldFolder &in, const std::string &name, std::string_view data);

// Copies what remains of in to out until the end of in. The block fits the file (at most
// 1 MiB), so a small file costs no large buffer. False (errno kept) on a read or write error.
bool copy_data(int in, int out);

// Replaces path with data atomically and durably: replace_file (platform/nvHeldFolder.h) in the
// folder of path, the new file and the rename flushed to disk, so readers see the old or the new
// content, never a mix, and a crash leaves one of them. Keeps the mode of an existing regular
// file (not its set-user or set-group bit, and as replace_file says for another user's), else
// uses mode less the umask (a symbolic link at path is replaced itself). Raises FileError on
// failure (path is then unchanged).
void write_file_atomic(const std::string &path, const std::string &data, unsigned mode = 0644);
// As write_file_atomic, but asks may_replace once the new content is written and flushed, right
// before the rename: when it returns false the temporary file is removed, path stays as it was
// and the result is false. Exceptions of may_replace pass through, the temporary file removed.
bool write_file_atomic_if(const std::string &path, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode = 0644);
// The same for the file name of a held folder, replaced as how says (flushed to disk always).
bool write_file_atomic_if(const HeldFolder &in, const std::string &name, const std::string &data,
                          Replacing how);

// An exclusive or shared flock on a lock file, held for the object's lifetime. The lock file
// is created when missing; an existing one is opened for reading alone (flock needs no write
// access), and only when it is a regular file. Locks conflict between processes and between
// separately opened locks in one process.
class FileLock {
public:
    // Blocks until the lock is held; raises FileError when the lock file cannot be opened (the
    // message says why: a symbolic link not followed, a FIFO, ...). With guarded (the file the
    // lock guards), a lock file this process makes gets that file's owner, group and read and
    // write bits where this process may give them, whatever its umask, so that anyone who may
    // write that file may take its lock; an existing lock file is never changed.
    FileLock(const std::string &lock_path, bool exclusive, const std::string &guarded = {});
    // The lock file name of a held folder; like: the stat of the guarded file (or null). With
    // wait_seconds of 0 or more a lock another process holds is waited for that long at most:
    // after kLockNotice (nvFileIO.cpp) one line on standard error names the lock file and says
    // that the process waits, and at the bound FileError (ETIMEDOUT) says that the lock was not
    // taken. Once a lock file's wait ran out, later waits of this process for it last kLockNotice
    // at most, unsaid, until it is taken again.
    FileLock(const HeldFolder &in, const std::string &name, bool exclusive, const struct stat *like,
             int wait_seconds = -1);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    void take(const HeldFolder &in, const std::string &name, bool exclusive,
              const struct stat *like);
    int fd_ = -1;
    int wait_seconds_ = -1; // below 0: without bound
};

} // namespace nv::platform
