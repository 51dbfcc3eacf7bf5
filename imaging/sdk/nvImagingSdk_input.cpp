// The files the SDK layer reads because a caller named them, opened once by the held-folder
// rule and read through their descriptor afterwards.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"

#include <mupdf/fitz.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

int InputFile::Duplicate() const noexcept {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

FilePtr InputFile::OpenStream() const noexcept {
    const int fd = Duplicate();
    if (fd < 0)
        return nullptr;
    FilePtr f(::fdopen(fd, "rb"));
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    if (std::fseek(f.get(), 0, SEEK_SET) != 0)
        return nullptr;
    return f;
}

size_t InputFile::ReadAt(void *Data, size_t Size, off_t Offset) const noexcept {
    auto *p = static_cast<uint8_t *>(Data);
    size_t got = 0;
    while (got < Size) {
        const ssize_t n = ::pread(fd_, p + got, Size - got, Offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

bool InputFile::ReadAll(std::vector<uint8_t> &Out, size_t Limit) const {
    if (fd_ < 0 || st_.st_size < 0 || uint64_t(st_.st_size) > Limit)
        return false;
    Out.resize(size_t(st_.st_size));
    return ReadAt(Out.data(), Out.size(), 0) == Out.size();
}

namespace {

// A stream of the PDF library over a descriptor of its own, read with pread at the stream's
// position: nothing else that reads the file moves it.
struct InputStreamState {
    int Fd;
    unsigned char Buffer[16384];
};

int inputStreamNext(fz_context *ctx, fz_stream *stm, size_t) {
    auto *s = static_cast<InputStreamState *>(stm->state);
    ssize_t n;
    do
        n = ::pread(s->Fd, s->Buffer, sizeof s->Buffer, off_t(stm->pos));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    stm->rp = s->Buffer;
    stm->wp = s->Buffer + n;
    stm->pos += n;
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

// The PDF library hands its own seeks from the current position over as from the start.
void inputStreamSeek(fz_context *ctx, fz_stream *stm, int64_t offset, int whence) {
    auto *s = static_cast<InputStreamState *>(stm->state);
    int64_t base = 0;
    if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(s->Fd, &st) != 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        base = st.st_size;
    } else if (whence == SEEK_CUR) {
        base = stm->pos;
    }
    if (base + offset < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
    stm->pos = base + offset;
    stm->rp = stm->wp = s->Buffer;
}

void inputStreamDrop(fz_context *ctx, void *state) {
    auto *s = static_cast<InputStreamState *>(state);
    ::close(s->Fd);
    fz_free(ctx, s);
}

} // namespace

fz_stream *OpenInputStream(fz_context *Ctx, const InputFile &File) {
    const int fd = File.Duplicate();
    if (fd < 0)
        fz_throw(Ctx, FZ_ERROR_GENERIC, "cannot open '%s': %s", File.Path().c_str(),
                 std::strerror(errno));
    return OpenFdStream(Ctx, fd);
}

fz_stream *OpenFdStream(fz_context *Ctx, int fd) {
    InputStreamState *volatile state = nullptr;
    fz_try(Ctx) {
        state = fz_malloc_struct(Ctx, InputStreamState);
    }
    fz_catch(Ctx) {
        ::close(fd);
        fz_rethrow(Ctx);
    }
    state->Fd = fd;
    // (A stream that cannot be made drops its state.)
    fz_stream *stm = fz_new_stream(Ctx, state, inputStreamNext, inputStreamDrop);
    stm->seek = inputStreamSeek;
    return stm;
}

} // namespace nv::sdk::detail
