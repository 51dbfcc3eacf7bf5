// Zip archives through the door: a libzip source over descriptors, and the replacement of an
// archive by replace_file.
#include "system/nvZipArchive.h"

#include "platform/nvFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nv {

namespace {

constexpr size_t kZipWriteBlock = size_t{1} << 16;

// A libzip source that reads the archive from In (a regular file's descriptor, borrowed; -1:
// none, an empty archive) and writes the new archive into Out (borrowed; -1: read-only). Writes
// are gathered into blocks: libzip writes a header of a few bytes at a time.
class FdSource {
public:
    FdSource(int In, int Out) : in_(In), out_(Out) {
        struct stat st {};
        if (in_ >= 0 && ::fstat(in_, &st) == 0)
            size_ = static_cast<zip_uint64_t>(st.st_size);
    }

    static zip_int64_t Call(void *Self, void *Data, zip_uint64_t Len, zip_source_cmd_t Cmd) {
        return static_cast<FdSource *>(Self)->Run(Data, Len, Cmd);
    }
    // Whether the whole archive reached Out.
    bool Written() const noexcept { return committed_ && !removed_; }
    int SystemError() const noexcept { return sysErr_; }

private:
    zip_int64_t Fail(int ZipErr, int SysErr) {
        zipErr_ = ZipErr;
        sysErr_ = SysErr;
        return -1;
    }
    // The offset a seek (its arguments in Data) leads to from At in a file of Size bytes.
    zip_int64_t Seek(const void *Data, zip_uint64_t Len, zip_uint64_t At, zip_uint64_t Size) {
        if (Len < sizeof(zip_source_args_seek_t))
            return Fail(ZIP_ER_INVAL, 0);
        const auto *args = static_cast<const zip_source_args_seek_t *>(Data);
        zip_int64_t base = 0;
        switch (args->whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = static_cast<zip_int64_t>(At);
            break;
        case SEEK_END:
            base = static_cast<zip_int64_t>(Size);
            break;
        default:
            return Fail(ZIP_ER_INVAL, 0);
        }
        const zip_int64_t to = base + args->offset;
        if (to < 0 || (args->offset > 0 && to < base))
            return Fail(ZIP_ER_INVAL, 0);
        return to;
    }
    bool Flush() {
        size_t done = 0;
        while (done < buf_.size()) {
            const ssize_t n = ::pwrite(out_, buf_.data() + done, buf_.size() - done,
                                       static_cast<off_t>(bufAt_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                Fail(ZIP_ER_WRITE, errno);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        bufAt_ += buf_.size();
        buf_.clear();
        return true;
    }
    zip_int64_t Write(const void *Data, zip_uint64_t Len) {
        // Bytes that continue the block gathered are added to it; others (a header written again
        // after a seek back) go out after it.
        if (wpos_ != bufAt_ + buf_.size()) {
            if (!Flush())
                return -1;
            bufAt_ = wpos_;
        }
        buf_.append(static_cast<const char *>(Data), static_cast<size_t>(Len));
        wpos_ += Len;
        wsize_ = std::max(wsize_, wpos_);
        if (buf_.size() >= kZipWriteBlock && !Flush())
            return -1;
        return static_cast<zip_int64_t>(Len);
    }
    zip_int64_t Run(void *Data, zip_uint64_t Len, zip_source_cmd_t Cmd) {
        switch (Cmd) {
        case ZIP_SOURCE_OPEN:
            pos_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            if (in_ < 0 || pos_ >= size_)
                return 0;
            const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(Len, size_ - pos_));
            ssize_t n;
            do
                n = ::pread(in_, Data, want, static_cast<off_t>(pos_));
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return Fail(ZIP_ER_READ, errno);
            pos_ += static_cast<zip_uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (Len < sizeof(zip_stat_t))
                return Fail(ZIP_ER_INVAL, 0);
            auto *st = static_cast<zip_stat_t *>(Data);
            std::memset(st, 0, sizeof *st);
            st->index = ZIP_UINT64_MAX;
            st->valid = ZIP_STAT_SIZE;
            st->size = size_;
            return sizeof *st;
        }
        case ZIP_SOURCE_ERROR: {
            if (Len < 2 * sizeof(int))
                return -1;
            int *e = static_cast<int *>(Data);
            e[0] = zipErr_;
            e[1] = sysErr_;
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = Seek(Data, Len, pos_, size_);
            if (to < 0)
                return -1;
            pos_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(pos_);
        case ZIP_SOURCE_BEGIN_WRITE:
            if (out_ < 0)
                return Fail(ZIP_ER_RDONLY, 0);
            wpos_ = wsize_ = bufAt_ = 0;
            buf_.clear();
            buf_.reserve(kZipWriteBlock + 4096);
            return 0;
        case ZIP_SOURCE_WRITE:
            return Write(Data, Len);
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to = Seek(Data, Len, wpos_, wsize_);
            if (to < 0)
                return -1;
            wpos_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(wpos_);
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!Flush())
                return -1;
            committed_ = true;
            return 0;
        case ZIP_SOURCE_REMOVE:
            // An archive left without entries: nothing to put in the file's place.
            removed_ = true;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_OPEN) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_READ) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_CLOSE) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_STAT) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ERROR) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_FREE) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SEEK) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_TELL) |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS) |
                   (out_ < 0 ? 0
                             : ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SEEK_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_TELL_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_COMMIT_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ROLLBACK_WRITE) |
                                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_REMOVE));
        default:
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    int in_, out_;
    zip_uint64_t size_ = 0, pos_ = 0;
    zip_uint64_t wpos_ = 0, wsize_ = 0, bufAt_ = 0;
    std::string buf_;
    int zipErr_ = ZIP_ER_OK, sysErr_ = 0;
    bool committed_ = false, removed_ = false;
};

// The archive over Source (flags of zip_open), or null; the source is the archive's then.
zip_t *open_over(FdSource &Source, int Flags) {
    zip_error_t error{};
    zip_source_t *src = zip_source_function_create(&FdSource::Call, &Source, &error);
    if (!src)
        return nullptr;
    zip_t *za = zip_open_from_source(src, Flags, &error);
    if (!za)
        zip_source_free(src);
    return za;
}

// Adds Bytes as the entry Name (replacing an entry of that name); the bytes are not copied.
bool add_entry(zip_t *Za, const ZipEntry &Entry) {
    zip_source_t *src = zip_source_buffer(Za, Entry.Bytes.data(), Entry.Bytes.size(), 0);
    if (!src)
        return false;
    if (zip_file_add(Za, Entry.Name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(src);
        return false;
    }
    return true;
}

} // namespace

platform::Replaced ReplaceZip(const platform::HeldFolder &In, const std::string &Name,
                              const std::vector<ZipEntry> &Entries, bool Keep) {
    platform::OpenedFile old{platform::FileResult::failure(ENOENT)};
    if (Keep) {
        old = In.open_file(Name, O_RDONLY);
        // Said of the archive: the folder was held.
        if (old.failed() && (old.error() != ENOENT || !old.refusal().empty()))
            return platform::Replaced(
                platform::Replaced::Step::Making, std::string(),
                platform::FileResult::failure(old.error(), old.message(In.path() + Name)));
        // One that is holes for the most part (a file of gigabytes that holds a few bytes, put
        // there by whoever may write the folder) would be copied whole into the new one.
        struct stat st {};
        if (old.done() && ::fstat(old.fd(), &st) == 0 && platform::mostly_holes(old.fd(), st))
            return platform::Replaced(
                platform::Replaced::Step::Making, std::string(),
                platform::FileResult::failure(
                    EFBIG, platform::holes_text(In.path() + Name, st, "left as it is")));
    }
    std::string unreadable;
    const auto fill = [&](int Fd) {
        FdSource source(old.fd(), Fd);
        zip_t *za = open_over(source, ZIP_CREATE);
        if (!za) {
            unreadable = "'" + In.path() + Name + "' is no zip archive libzip reads: left as it is";
            errno = EINVAL;
            return false;
        }
        zip_set_archive_comment(za, nullptr, 0);
        for (const ZipEntry &e : Entries)
            if (!add_entry(za, e)) {
                zip_discard(za);
                errno = EIO;
                return false;
            }
        if (zip_close(za) != 0) {
            zip_discard(za);
            errno = source.SystemError() ? source.SystemError() : EIO;
            return false;
        }
        errno = source.Written() ? 0 : ENODATA;
        return source.Written();
    };
    platform::Replaced done = platform::replace_file(In, Name, fill, {.mode = 0666});
    if (!unreadable.empty())
        return platform::Replaced(done.step(), done.temporary(),
                                  platform::FileResult::failure(EINVAL, unreadable));
    return done;
}

struct ZipReader::Source : FdSource {
    explicit Source(int Fd) : FdSource(Fd, -1), File(Fd) {}
    platform::OwnedFd File;
};

ZipReader::ZipReader(const std::string &Path) {
    platform::OpenedFile file = platform::open_file_in_folder(Path, O_RDONLY);
    struct stat st {};
    if (file.failed() || ::fstat(file.fd(), &st) != 0 || platform::mostly_holes(file.fd(), st))
        return;
    auto source = std::make_unique<Source>(file.release());
    za_ = open_over(*source, ZIP_RDONLY);
    if (za_)
        source_ = std::move(source);
}

ZipReader::~ZipReader() {
    if (za_)
        zip_discard(za_);
}

} // namespace nv
