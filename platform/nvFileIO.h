// Whole-file reads, atomic replacement of a file and advisory locks with flock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace nv::platform {

class HeldFolder;

// Raised by the file helpers with errno in code() and the file named in what().
class FileError : public std::runtime_error {
public:
    FileError(const std::string &what, int code) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Reads the whole file into out. False (errno kept) when the file cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &out);
// Whether the file at path holds exactly data, compared as it is read, without a copy of it.
// False with errno 0 when it holds something else, with errno set when it cannot be opened or
// read (ENOENT: there is no such file).
bool file_holds(const std::string &path, std::string_view data);

// What a stat mode names, for messages: "a folder", "a FIFO", "a character device", "a block
// device", "a socket"; "a file" for a regular file.
const char *file_kind(unsigned mode);

// Whether the open regular file fd (st: its stat) is holes for the most part: at least 64 MiB
// long, less than an eighth of its bytes on disk, and a hole in it (few blocks alone may be
// data a file system keeps compressed). No document is written so, and reading one through
// costs time, memory or disk out of all proportion to what its writer stored (a file of 50 GB
// that holds 8 KB, put where a job reads); those who read files another user may put there
// refuse it. fd's offset is left where it was. holes_text is one line that says so for path.
bool mostly_holes(int fd, const struct stat &st);
std::string holes_text(const std::string &path, const struct stat &st);

// Reads a regular file of at most max_bytes into out. The file is opened without blocking and
// checked before it is read, so a FIFO or a device named by mistake is refused at once instead
// of waiting for a writer or reading without end. False (errno kept) when it cannot be opened
// or read; raises FileError when it is no regular file (EISDIR for a folder, else EINVAL) or
// holds more than max_bytes (EFBIG).
bool read_regular_file(const std::string &path, std::string &out, size_t max_bytes = SIZE_MAX);
// The same for the file name of a held folder (HeldFolder::OpenFile's rule: a symbolic link that
// another user could have planted is not followed, ELOOP, and why is said in the FileError).
bool read_regular_file(const HeldFolder &in, const std::string &name, std::string &out,
                       size_t max_bytes = SIZE_MAX);
// file_holds for the regular file name of a held folder.
bool file_holds(const HeldFolder &in, const std::string &name, std::string_view data);

// Writes n bytes from p to fd, resuming after short writes and EINTR. False (errno kept) on
// a write error.
bool write_all(int fd, const char *p, size_t n);

// Copies what remains of in to out until the end of in. The block fits the file (at most
// 1 MiB), so a small file costs no large buffer. False (errno kept) on a read or write error.
bool copy_data(int in, int out);

// Replaces path with data atomically: writes a temporary file in the same folder, flushes it
// to disk and renames it over path, so readers see the old or the new content, never a mix.
// Keeps the mode of an existing regular file (not its set-user or set-group bit), else uses mode
// (a symbolic link at path is replaced itself). Raises FileError on failure (path is
// then unchanged). The folder is held (platform/nvHeldFolder.h): the temporary file is made new
// and renamed within the folder it was made in.
void write_file_atomic(const std::string &path, const std::string &data, unsigned mode = 0644);
// As write_file_atomic, but asks may_replace once the new content is written and flushed, right
// before the rename: when it returns false the temporary file is removed, path stays as it was
// and the result is false. Exceptions of may_replace pass through, the temporary file removed.
bool write_file_atomic_if(const std::string &path, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode = 0644);
// The same for the file name of a held folder.
bool write_file_atomic_if(const HeldFolder &in, const std::string &name, const std::string &data,
                          const std::function<bool()> &may_replace, unsigned mode = 0644);

// Creates a folder and its missing parents (following only the links HeldFolder follows). False
// (errno kept) on failure.
bool make_dirs(const std::string &path, unsigned mode = 0755);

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
    // after a second one line on standard error names the lock file and says that the process
    // waits, and at the bound FileError (ETIMEDOUT) says that the lock was not taken. Once a
    // lock file's wait ran out, later waits of this process for it last a second at most,
    // unsaid, until it is taken again.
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
