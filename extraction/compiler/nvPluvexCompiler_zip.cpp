// The zip archive of a compiler result: local headers and deflated members as they come, then
// the central directory and the end records (PKWARE's APPNOTE, with ZIP64's end records).
#include "extraction/compiler/nvPluvexCompiler_zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace nv::pluvexcompiler {

namespace {

// The archive's bytes are written out in pieces of about this size; a member is deflated in
// pieces of kZipDeflateBytes.
constexpr size_t kZipFlushBytes = size_t(1) << 20;
constexpr size_t kZipDeflateBytes = size_t(64) << 10;
// Where a local header holds the member's packed size.
constexpr uint64_t kZipPackedSizeAt = 18;
constexpr uint32_t kZipNoFit = 0xFFFFFFFFu;
constexpr uint16_t kZipVersion = 20;   // deflate
constexpr uint16_t kZipVersion64 = 45; // ZIP64 end records
constexpr uint16_t kZipMadeOnUnix = 3 << 8;

void zip_put16(std::string &Out, uint32_t V) {
    Out += char(V & 0xFF);
    Out += char((V >> 8) & 0xFF);
}

void zip_put32(std::string &Out, uint32_t V) {
    zip_put16(Out, V & 0xFFFF);
    zip_put16(Out, V >> 16);
}

void zip_put64(std::string &Out, uint64_t V) {
    zip_put32(Out, uint32_t(V & 0xFFFFFFFFu));
    zip_put32(Out, uint32_t(V >> 32));
}

} // namespace

CompilerZipWriter::CompilerZipWriter(int Fd) : fd_(Fd) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    time_ = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date_ = uint16_t(((tm.tm_year > 80 ? tm.tm_year - 80 : 0) << 9) | ((tm.tm_mon + 1) << 5) |
                     tm.tm_mday);
}

void CompilerZipWriter::Deflater::operator()(z_stream_s *Z) const {
    deflateEnd(Z);
    delete Z;
}

CompilerZipWriter::~CompilerZipWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CompilerZipWriter::write(std::string_view Bytes) {
    buffer_.append(Bytes);
    written_ += Bytes.size();
    return buffer_.size() < kZipFlushBytes || flush();
}

bool CompilerZipWriter::flush() {
    for (size_t at = 0; at < buffer_.size();) {
        const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        at += size_t(n);
    }
    buffer_.clear();
    return true;
}

void CompilerZipWriter::putFields(std::string &Out, const Entry &E) const {
    zip_put16(Out, kZipVersion);
    zip_put16(Out, 0); // flags
    zip_put16(Out, Z_DEFLATED);
    zip_put16(Out, time_);
    zip_put16(Out, date_);
    zip_put32(Out, E.Crc);
    zip_put32(Out, E.Packed);
    zip_put32(Out, E.Size);
    zip_put16(Out, uint32_t(E.Name.size()));
    zip_put16(Out, 0); // extra
}

bool CompilerZipWriter::Add(const std::string &Name, std::string_view Data) {
    if (failed_ || fd_ < 0)
        return false;
    if (Data.size() >= kZipNoFit || Name.size() > 0xFFFF) {
        failed_ = true;
        return false;
    }
    Entry e;
    e.Name = Name;
    e.Crc = uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(Data.data()),
                           uInt(Data.size())));
    e.Size = uint32_t(Data.size());
    e.Offset = uint32_t(written_);
    std::string head;
    zip_put32(head, 0x04034b50);
    putFields(head, e); // the packed size set when known
    head += Name;
    if (!write(head))
        return false;
    // Deflated raw (no zlib header) at the fastest level, piece by piece into the buffer.
    if (!z_) {
        auto *made = new z_stream{};
        if (deflateInit2(made, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete made;
            failed_ = true;
            return false;
        }
        z_.reset(made);
    } else if (deflateReset(z_.get()) != Z_OK) {
        failed_ = true;
        return false;
    }
    z_stream &z = *z_;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Data.data()));
    z.avail_in = uInt(Data.size());
    int rc = Z_OK;
    const uint64_t data = written_;
    while (rc == Z_OK) {
        const size_t at = buffer_.size();
        buffer_.resize(at + kZipDeflateBytes);
        z.next_out = reinterpret_cast<Bytef *>(buffer_.data() + at);
        z.avail_out = uInt(kZipDeflateBytes);
        rc = deflate(&z, Z_FINISH);
        buffer_.resize(at + kZipDeflateBytes - z.avail_out);
        written_ += kZipDeflateBytes - z.avail_out;
        if (buffer_.size() >= kZipFlushBytes && !flush())
            rc = Z_ERRNO;
    }
    if (rc != Z_STREAM_END || written_ >= kZipNoFit) {
        failed_ = true;
        return false;
    }
    e.Packed = uint32_t(written_ - data);
    entries_.push_back(std::move(e));
    return patch(entries_.back().Offset + kZipPackedSizeAt, entries_.back().Packed);
}

bool CompilerZipWriter::patch(uint64_t At, uint32_t Value) {
    std::string bytes;
    zip_put32(bytes, Value);
    const uint64_t flushed = written_ - buffer_.size();
    if (At >= flushed) {
        buffer_.replace(size_t(At - flushed), bytes.size(), bytes);
        return true;
    }
    if (::pwrite(fd_, bytes.data(), bytes.size(), off_t(At)) != ssize_t(bytes.size()))
        failed_ = true;
    return !failed_;
}

bool CompilerZipWriter::Close() {
    if (fd_ < 0)
        return false;
    const uint64_t directory = written_;
    for (const Entry &e : entries_) {
        std::string d;
        zip_put32(d, 0x02014b50);
        zip_put16(d, kZipMadeOnUnix | kZipVersion);
        putFields(d, e);
        zip_put16(d, 0);              // comment
        zip_put16(d, 0);              // disk
        zip_put16(d, 0);              // internal attributes
        zip_put32(d, 0100644u << 16); // a regular file, rw-r--r--
        zip_put32(d, e.Offset);
        d += e.Name;
        if (!write(d))
            break;
    }
    const uint64_t size = written_ - directory, count = entries_.size();
    // A count of 0xFFFF in the plain record already says "see ZIP64" to readers.
    const bool wide = count >= 0xFFFF || directory >= kZipNoFit || size >= kZipNoFit;
    std::string end;
    if (wide) {
        const uint64_t record = written_;
        zip_put32(end, 0x06064b50);
        zip_put64(end, 44); // the record's size after this field
        zip_put16(end, kZipMadeOnUnix | kZipVersion64);
        zip_put16(end, kZipVersion64);
        zip_put32(end, 0);
        zip_put32(end, 0);
        zip_put64(end, count);
        zip_put64(end, count);
        zip_put64(end, size);
        zip_put64(end, directory);
        zip_put32(end, 0x07064b50);
        zip_put32(end, 0);
        zip_put64(end, record);
        zip_put32(end, 1);
    }
    zip_put32(end, 0x06054b50);
    zip_put16(end, 0);
    zip_put16(end, 0);
    // Each field that cannot hold its value holds all ones: the ZIP64 record has it.
    zip_put16(end, uint32_t(std::min<uint64_t>(count, 0xFFFF)));
    zip_put16(end, uint32_t(std::min<uint64_t>(count, 0xFFFF)));
    zip_put32(end, uint32_t(std::min<uint64_t>(size, kZipNoFit)));
    zip_put32(end, uint32_t(std::min<uint64_t>(directory, kZipNoFit)));
    zip_put16(end, 0); // comment
    bool ok = !failed_ && write(end) && flush();
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

} // namespace nv::pluvexcompiler
