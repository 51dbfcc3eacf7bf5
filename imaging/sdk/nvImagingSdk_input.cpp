// The files the SDK layer reads because a caller named them, opened once by the held-folder
// rule and read through their descriptor afterwards, as many bytes as they had at their open.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"

#include <mupdf/fitz.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::sdk::detail {

InputFile::InputFile(const std::string &Path) : path_(Path) {
    if (Path.empty()) {
        status_ = GdPictureStatus::FileNotFound;
        return;
    }
    platform::OpenedFile file = platform::open_dropped_file(Path);
    if (file.done() && ::fstat(file.fd(), &st_) != 0) {
        why_ = "'" + Path + "': " + std::strerror(errno);
        status_ = GdPictureStatus::AccessDenied;
        return;
    }
    if (file.done()) {
        fd_ = file.release();
        return;
    }
    if (file.refusal().empty() && (file.error() == ENOENT || file.error() == ENOTDIR)) {
        status_ = GdPictureStatus::FileNotFound;
        return;
    }
    status_ = GdPictureStatus::AccessDenied;
    why_ = file.message(Path);
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// Up to Size bytes of Fd from Offset with pread (no position moves), none at or past End.
size_t readWithin(int Fd, off_t End, void *Data, size_t Size, off_t Offset) noexcept {
    if (Fd < 0 || Offset < 0 || Offset >= End)
        return 0;
    Size = size_t(std::min<uint64_t>(Size, uint64_t(End - Offset)));
    auto *p = static_cast<uint8_t *>(Data);
    size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::pread(Fd, p + got, Size - got, Offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

} // namespace

BoundedReader::~BoundedReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t BoundedReader::ReadAt(void *Data, size_t Size, off_t Offset) const noexcept {
    return readWithin(fd_, size_, Data, Size, Offset);
}

size_t BoundedReader::Read(void *Data, size_t Size) noexcept {
    const size_t got = ReadAt(Data, Size, pos_);
    pos_ += off_t(got);
    return got;
}

off_t BoundedReader::Seek(off_t Offset, int Whence) noexcept {
    const off_t base = Whence == SEEK_END ? size_ : Whence == SEEK_CUR ? pos_ : 0;
    if ((Whence != SEEK_SET && Whence != SEEK_CUR && Whence != SEEK_END) || base + Offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return pos_ = base + Offset;
}

std::unique_ptr<BoundedReader> InputFile::OpenReader() const noexcept {
    if (fd_ < 0) {
        errno = EBADF;
        return nullptr;
    }
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<BoundedReader> reader(new (std::nothrow) BoundedReader(fd, st_.st_size));
    if (!reader) {
        ::close(fd);
        errno = ENOMEM;
    }
    return reader;
}

namespace {

// A stdio stream over a reader (fopencookie): it owns the reader.
ssize_t streamRead(void *Cookie, char *Data, size_t Size) {
    return ssize_t(static_cast<BoundedReader *>(Cookie)->Read(Data, Size));
}

int streamSeek(void *Cookie, off64_t *Offset, int Whence) {
    const off_t at = static_cast<BoundedReader *>(Cookie)->Seek(off_t(*Offset), Whence);
    if (at < 0)
        return -1;
    *Offset = at;
    return 0;
}

int streamClose(void *Cookie) {
    delete static_cast<BoundedReader *>(Cookie);
    return 0;
}

} // namespace

FilePtr InputFile::OpenStream() const noexcept {
    std::unique_ptr<BoundedReader> reader = OpenReader();
    if (!reader)
        return nullptr;
    FilePtr f(::fopencookie(reader.get(), "rb", {streamRead, nullptr, streamSeek, streamClose}));
    if (f)
        reader.release(); // the stream's now
    return f;
}

size_t InputFile::ReadAt(void *Data, size_t Size, off_t Offset) const noexcept {
    return readWithin(fd_, st_.st_size, Data, Size, Offset);
}

bool InputFile::ReadAll(std::vector<uint8_t> &Out, size_t Limit) const {
    if (fd_ < 0 || st_.st_size < 0 || uint64_t(st_.st_size) > Limit)
        return false;
    Out.resize(size_t(st_.st_size));
    return ReadAt(Out.data(), Out.size(), 0) == Out.size();
}

namespace {

// A stream of the PDF library over a reader of its own, read at the stream's position: nothing
// else that reads the file moves it, and nothing past the file's size at its open is read.
struct InputStreamState {
    BoundedReader *Reader;
    unsigned char Buffer[16384];
};

int inputStreamNext(fz_context *, fz_stream *stm, size_t) {
    auto *s = static_cast<InputStreamState *>(stm->state);
    const size_t n = s->Reader->ReadAt(s->Buffer, sizeof s->Buffer, off_t(stm->pos));
    stm->rp = s->Buffer;
    stm->wp = s->Buffer + n;
    stm->pos += int64_t(n);
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

// The PDF library hands its own seeks from the current position over as from the start.
void inputStreamSeek(fz_context *ctx, fz_stream *stm, int64_t offset, int whence) {
    auto *s = static_cast<InputStreamState *>(stm->state);
    int64_t base = 0;
    if (whence == SEEK_END)
        base = s->Reader->Size();
    else if (whence == SEEK_CUR)
        base = stm->pos;
    if (base + offset < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
    stm->pos = base + offset;
    stm->rp = stm->wp = s->Buffer;
}

void inputStreamDrop(fz_context *ctx, void *state) {
    auto *s = static_cast<InputStreamState *>(state);
    delete s->Reader;
    fz_free(ctx, s);
}

} // namespace

namespace {

// A stream over Reader, which it takes (dropped with the stream, or when it cannot be made).
fz_stream *openReaderStream(fz_context *Ctx, BoundedReader *Reader) {
    BoundedReader *volatile reader = Reader;
    InputStreamState *volatile state = nullptr;
    fz_try(Ctx) {
        state = fz_malloc_struct(Ctx, InputStreamState);
    }
    fz_catch(Ctx) {
        delete reader;
        fz_rethrow(Ctx);
    }
    state->Reader = reader;
    // (A stream that cannot be made drops its state.)
    fz_stream *stm = fz_new_stream(Ctx, state, inputStreamNext, inputStreamDrop);
    stm->seek = inputStreamSeek;
    return stm;
}

} // namespace

fz_stream *OpenInputStream(fz_context *Ctx, const InputFile &File) {
    BoundedReader *reader = File.OpenReader().release();
    if (!reader)
        fz_throw(Ctx, FZ_ERROR_GENERIC, "cannot open '%s': %s", File.Path().c_str(),
                 std::strerror(errno));
    return openReaderStream(Ctx, reader);
}

fz_stream *OpenFdStream(fz_context *Ctx, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fz_throw(Ctx, FZ_ERROR_GENERIC, "cannot read the file: %s", std::strerror(err));
    }
    BoundedReader *reader = new (std::nothrow) BoundedReader(fd, st.st_size);
    if (!reader) {
        ::close(fd);
        fz_throw(Ctx, FZ_ERROR_GENERIC, "cannot read the file: %s", std::strerror(ENOMEM));
    }
    return openReaderStream(Ctx, reader);
}

} // namespace nv::sdk::detail
