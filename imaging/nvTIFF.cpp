// TnvTIFF: reads the TIFF header with bounded, checked offsets.
#include "imaging/nvTIFF.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImagingErrors.h"
#include "platform/nvHeldFolder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace nv {

namespace {

// Reads bytes at an offset from a file or memory, through one cached block.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // True when Len bytes at Pos lie inside the source and were copied.
    virtual bool Read(uint64_t Pos, void *Out, size_t Len) = 0;
};

// Borrows the caller's bytes without copying them, so they must outlive this object.
class MemorySource final : public Source {
public:
    MemorySource(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    uint64_t Size() const override { return n_; }
    bool Read(uint64_t Pos, void *Out, size_t Len) override {
        // Pos is tested first so that n_ - Pos cannot wrap, and Pos + Len, which could, is never
        // formed. With n_ = 10, Pos = 8 and Len = 4, 4 > 2 refuses the read.
        if (Pos > n_ || Len > n_ - Pos)
            return false;
        std::memcpy(Out, d_ + Pos, Len);
        return true;
    }

private:
    const uint8_t *d_;
    size_t n_;
};

// Borrows the descriptor and never closes it. The size given at construction stays the bound even
// if the file grows or shrinks later.
class FileSource final : public Source {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t Pos, void *Out, size_t Len) override {
        if (Pos > size_ || Len > size_ - Pos)
            return false;
        auto *o = static_cast<uint8_t *>(Out);
        // One turn per block touched: 4 bytes at 16382 take 2 from the end of block 0, then 2 from
        // the start of block 1.
        while (Len > 0) {
            const uint64_t block = Pos / kBlock;
            if (block != cached_ && !load(block))
                return false;
            const size_t off = size_t(Pos - block * kBlock);
            const size_t k = std::min(Len, bufLen_ - off);
            // A block can hold less than kBlock, at the end of the file or after a short read. If
            // off lies past bufLen_, the subtraction above has wrapped, so this test must come
            // before the copy.
            if (off >= bufLen_ || k == 0)
                return false;
            std::memcpy(o, buf_ + off, k);
            o += k;
            Pos += k;
            Len -= k;
        }
        return true;
    }

private:
    static constexpr size_t kBlock = 16384;
    bool load(uint64_t block) {
        ssize_t n;
        do {
            n = ::pread(fd_, buf_, kBlock, off_t(block * kBlock));
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return false;
        bufLen_ = size_t(n);
        cached_ = block;
        return true;
    }
    int fd_;
    uint64_t size_;
    uint8_t buf_[kBlock];
    size_t bufLen_ = 0;
    // No real block has this number, since Pos / kBlock stays far below it, so the first read has
    // to load.
    uint64_t cached_ = UINT64_MAX;
};

// Big must be set from the header before the first U16 or U32. A failed read returns false and
// leaves v as it was.
struct Reader {
    Source &Src;
    bool Big = false; // big-endian (Motorola) byte order
    bool U16(uint64_t pos, uint16_t &v) {
        uint8_t b[2];
        if (!Src.Read(pos, b, 2))
            return false;
        v = Big ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
        return true;
    }
    bool U32(uint64_t pos, uint32_t &v) {
        uint8_t b[4];
        if (!Src.Read(pos, b, 4))
            return false;
        // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as
        // an int would overflow into the sign.
        v = Big ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        return true;
    }
};

// Numerator over denominator of a RATIONAL at Offset, rounded (halves to even); 0 when the
// value lies outside the file or the denominator is 0.
int32_t rational(Reader &r, uint32_t offset) {
    uint32_t num = 0, den = 0;
    // The sum is made in 64 bits, so an offset near the 32-bit limit fails the bounds check
    // instead of wrapping to the start of the file.
    if (!r.U32(offset, num) || !r.U32(uint64_t(offset) + 4, den) || den == 0)
        return 0;
    const double v = std::nearbyint(double(num) / double(den));
    // A numerator up to 4294967295 over 1 exceeds int32_t, and converting such a double is
    // undefined, hence the clamp.
    return v > double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

// Works in two passes: it walks the directory chain to count images, then returns to the first
// directory for its fields. Once the header is accepted, damage further on only shortens the
// result and does not make it false.
bool readInfo(Source &src, TnvTIFFInfo &info, const String &name) {
    uint8_t head[8];
    if (!src.Read(0, head, 8))
        return false;
    Reader r{src};
    if (head[0] == 'I' && head[1] == 'I')
        r.Big = false;
    else if (head[0] == 'M' && head[1] == 'M')
        r.Big = true;
    else
        return false;
    uint16_t magic = 0;
    // The result needs no test, as these bytes lie within the 8 already read.
    r.U16(2, magic);
    if (magic == 43)
        throw EImagingError(u"bigtiff is not supported (" + name + u")");
    if (magic != 42)
        return false;
    uint32_t first = 0;
    r.U32(4, first);
    // The first directory must hold at least its entry count inside the file.
    if (first == 0 || uint64_t(first) + 2 > src.Size())
        return false;

    // Count the directories of the chain.
    int32_t images = 0;
    std::unordered_set<uint32_t> visited;
    uint32_t pos = first;
    while (images < TnvTIFF::MaxImages) {
        uint16_t count = 0;
        if (!r.U16(pos, count))
            break; // outside the file
        // Counted before the link to the next directory is read, so a directory cut off after its
        // entry count still counts.
        ++images;
        visited.insert(pos);
        // Position of the link, after the 2-byte count and 12 bytes per entry: a directory at 8
        // with 3 entries has it at 8 + 2 + 36 = 46.
        const uint32_t field = pos + 2u + 12u * uint32_t(count); // 32-bit as in the format
        uint32_t next = 0;
        if (!r.U32(field, next))
            break;
        if (next == 0 || next == field || next == first || visited.count(next))
            break;
        pos = next;
    }

    TnvTIFFInfo out;
    uint16_t count = 0;
    r.U16(first, count);
    for (uint32_t i = 0; i < count; ++i) {
        // An entry holds its tag at +0, type at +2 and value at +8. With first = 8, entry 2 starts
        // at 34.
        const uint64_t e = uint64_t(first) + 2 + 12ull * i;
        uint16_t tag = 0, type = 0;
        uint32_t value = 0;
        if (!r.U16(e, tag) || !r.U16(e + 2, type))
            break;
        // A 16-bit value fills only the first two bytes of the field. Read as 32 bits in a
        // big-endian file, 1 would come out as 65536.
        if (type == 3) {
            uint16_t v16 = 0;
            if (!r.U16(e + 8, v16))
                break;
            value = v16;
        } else if (!r.U32(e + 8, value)) {
            break;
        }
        switch (tag) {
        case 256:
            out.Width = int32_t(value);
            break;
        case 257:
            out.Height = int32_t(value);
            break;
        case 259:
            out.CompType = int32_t(value & 0xFFFF);
            out.CompStr = TnvTIFF::CompressionName(uint16_t(value & 0xFFFF));
            break;
        case 282:
            // For type 5 the entry's value is the offset of the fraction, not the number itself.
            out.XRes = type == 5 ? rational(r, value) : int32_t(value);
            break;
        case 283:
            out.YRes = type == 5 ? rational(r, value) : int32_t(value);
            break;
        default:
            break;
        }
    }
    out.Images = images;
    info = std::move(out);
    return true;
}

} // namespace

std::string TnvTIFF::CompressionName(uint16_t CompType) {
    switch (CompType) {
    case 1:
    case 32771:
        return "No";
    case 2:
        return "CCITT 1D";
    case 3:
        return "CCITT Group 3";
    case 4:
        return "CCITT Group 4";
    case 5:
        return "LZW";
    case 6:
        return "JPEG";
    case 32773:
        return "PackBits";
    default: {
        char buf[40];
        // The text is a fragment for a caller's sentence: 9 gives "an Invalid (00000009) type of",
        // which fits in buf.
        snprintf(buf, sizeof buf, "an Invalid (%08X) type of", unsigned(CompType));
        return buf;
    }
    }
}

bool TnvTIFF::ReadTIFFInfo(const String &AFile, TnvTIFFInfo &TIFFinfo) {
    const std::string path = StringToUtf8(AFile);
    // The held-folder rule: a FIFO, a device or a folder is refused unopened, a link another
    // user planted is not followed.
    const platform::OpenedFile file = platform::open_file_in_folder(path, O_RDONLY, 0);
    struct stat st;
    // failed() comes first so that fstat only runs on an opened file.
    if (file.failed() || ::fstat(file.fd(), &st) != 0)
        throw EFOpenError(u"Cannot open file \"" + AFile + u"\". " +
                          Utf8ToString(file.failed() ? file.reason() : std::strerror(errno)));
    FileSource src(file.fd(), uint64_t(st.st_size));
    return readInfo(src, TIFFinfo, AFile);
}

bool TnvTIFF::ReadTIFFInfoFromMemory(const uint8_t *Data, size_t Size, TnvTIFFInfo &TIFFinfo) {
    // Null data becomes an empty source, so the header read fails and memcpy never gets the null
    // pointer.
    MemorySource src(Data, Data ? Size : 0);
    return readInfo(src, TIFFinfo, u"memory");
}

} // namespace nv
