// The zip file of a result, written member by member with zlib: each member deflated at the
// fastest level as it comes, the central directory at the end. A result is read back once by
// the compiler call; the library the call reads it with would cost each run of ours its
// loading (and that of its crypto library) and compresses harder than a short-lived file
// needs.
#include "extraction/compiler/nvPluvexCompiler.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace nv::pluvexcompiler {

namespace {

void zipw_put16(std::string &Out, uint32_t V) {
    Out += char(V & 0xFF);
    Out += char((V >> 8) & 0xFF);
}
void zipw_put32(std::string &Out, uint32_t V) {
    zipw_put16(Out, V & 0xFFFF);
    zipw_put16(Out, V >> 16);
}
void zipw_put64(std::string &Out, uint64_t V) {
    zipw_put32(Out, uint32_t(V & 0xFFFFFFFFu));
    zipw_put32(Out, uint32_t(V >> 32));
}

constexpr uint32_t kZipMax32 = 0xFFFFFFFFu;
constexpr uint16_t kZipDeflated = 8;
// Bit 11 of the flags: the name is UTF-8.
constexpr uint16_t kZipUtf8Name = 0x0800;

} // namespace

ResultZipWriter::~ResultZipWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (stream_) {
        deflateEnd(static_cast<z_stream *>(stream_));
        delete static_cast<z_stream *>(stream_);
    }
}

bool ResultZipWriter::Create(const std::string &Path) {
    fd_ = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return false;
    auto *z = new z_stream{};
    if (deflateInit2(z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        ::close(fd_);
        fd_ = -1;
        errno = ENOMEM;
        return false;
    }
    stream_ = z;
    // The members' time: now, in the DOS form of local time.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int year = tm.tm_year + 1900 < 1980 ? 1980 : tm.tm_year + 1900;
    dosTime_ = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dosDate_ = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return true;
}

bool ResultZipWriter::write(const char *Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::write(fd_, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Data += n;
        Size -= size_t(n);
        offset_ += uint64_t(n);
    }
    return true;
}

bool ResultZipWriter::Add(const std::string &Name, std::string_view Data) {
    if (fd_ < 0 || Name.size() > 0xFFFF || Data.size() > kZipMax32)
        return false;
    auto *z = static_cast<z_stream *>(stream_);
    if (deflateReset(z) != Z_OK)
        return false;
    packed_.resize(deflateBound(z, uLong(Data.size())));
    z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Data.data()));
    z->avail_in = uInt(Data.size());
    z->next_out = reinterpret_cast<Bytef *>(packed_.data());
    z->avail_out = uInt(packed_.size());
    if (deflate(z, Z_FINISH) != Z_STREAM_END)
        return false;
    Entry e;
    e.Name = Name;
    e.Crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(Data.data()), Data.size()));
    e.Packed = uint32_t(z->total_out);
    e.Size = uint32_t(Data.size());
    e.Offset = offset_;
    e.Flags = 0;
    for (unsigned char c : Name)
        if (c >= 0x80)
            e.Flags = kZipUtf8Name;
    if (e.Offset > kZipMax32)
        return false;
    std::string head;
    zipw_put32(head, 0x04034b50);
    zipw_put16(head, 20); // version needed: deflate
    zipw_put16(head, e.Flags);
    zipw_put16(head, kZipDeflated);
    zipw_put16(head, dosTime_);
    zipw_put16(head, dosDate_);
    zipw_put32(head, e.Crc);
    zipw_put32(head, e.Packed);
    zipw_put32(head, e.Size);
    zipw_put16(head, uint32_t(Name.size()));
    zipw_put16(head, 0);
    head += Name;
    if (!write(head.data(), head.size()) || !write(packed_.data(), e.Packed))
        return false;
    entries_.push_back(std::move(e));
    return true;
}

bool ResultZipWriter::Finish() {
    if (fd_ < 0)
        return false;
    const uint64_t start = offset_;
    std::string dir;
    for (const Entry &e : entries_) {
        zipw_put32(dir, 0x02014b50);
        zipw_put16(dir, (3u << 8) | 20); // made by: Unix, 2.0
        zipw_put16(dir, 20);
        zipw_put16(dir, e.Flags);
        zipw_put16(dir, kZipDeflated);
        zipw_put16(dir, dosTime_);
        zipw_put16(dir, dosDate_);
        zipw_put32(dir, e.Crc);
        zipw_put32(dir, e.Packed);
        zipw_put32(dir, e.Size);
        zipw_put16(dir, uint32_t(e.Name.size()));
        zipw_put16(dir, 0); // extra field
        zipw_put16(dir, 0); // comment
        zipw_put16(dir, 0); // disk
        zipw_put16(dir, 0); // internal attributes
        zipw_put32(dir, 0100644u << 16);
        zipw_put32(dir, uint32_t(e.Offset));
        dir += e.Name;
    }
    const uint64_t count = entries_.size();
    const uint64_t size = dir.size();
    if (start > kZipMax32 || size > kZipMax32)
        return false;
    // More members than the plain end record counts: the zip64 end record and its locator
    // carry the count.
    const bool wide = count >= 0xFFFF;
    if (wide) {
        const uint64_t at = start + size;
        zipw_put32(dir, 0x06064b50);
        zipw_put64(dir, 44);
        zipw_put16(dir, (3u << 8) | 45);
        zipw_put16(dir, 45);
        zipw_put32(dir, 0);
        zipw_put32(dir, 0);
        zipw_put64(dir, count);
        zipw_put64(dir, count);
        zipw_put64(dir, size);
        zipw_put64(dir, start);
        zipw_put32(dir, 0x07064b50);
        zipw_put32(dir, 0);
        zipw_put64(dir, at);
        zipw_put32(dir, 1);
    }
    zipw_put32(dir, 0x06054b50);
    zipw_put16(dir, 0);
    zipw_put16(dir, 0);
    zipw_put16(dir, wide ? 0xFFFF : uint32_t(count));
    zipw_put16(dir, wide ? 0xFFFF : uint32_t(count));
    zipw_put32(dir, uint32_t(size));
    zipw_put32(dir, uint32_t(start));
    zipw_put16(dir, 0);
    const bool ok = write(dir.data(), dir.size());
    const int closed = ::close(fd_);
    fd_ = -1;
    return ok && closed == 0;
}

} // namespace nv::pluvexcompiler
