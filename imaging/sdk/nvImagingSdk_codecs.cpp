// Image files other than TIFF: loading through Leptonica with a size check before decoding,
// our own TGA reader and writer and our own JBIG2 writer (generic regions, MMR coded).
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <jbig2.h>
// jbig2.h defines inline away (for old C compilers) also in C++: every inline function after it
// would lose the keyword.
#undef inline
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::sdk::detail {

// A single read may return fewer bytes than asked for, so it is repeated until Size bytes are
// there. End of file and an error both end the loop, and the caller sees either one only as a
// smaller count.
size_t ReadFully(int Fd, void *Data, size_t Size) {
    auto *p = static_cast<uint8_t *>(Data);
    size_t got = 0;
    while (got < Size) {
        ssize_t n = ::read(Fd, p + got, Size - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

namespace {
// The bytes of a file's header that tell the size of its image.
constexpr size_t kImageHeadBytes = 64 * 1024;

// Works from the last byte to the first, so that the first ends up lowest: 0x34, 0x12 gives
// 0x1234. At most 4 bytes fit the result.
uint32_t littleEndian(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The size of the image of a file in a format Leptonica reads, from its header, before any
// pixel is decoded: JPEG from the stream, BMP and GIF from their fixed header fields (the
// library would decode them whole to tell), the others from the head of the file.
bool imageSize(const InputFile &File, FILE *F, l_int32 Format, l_int32 &W, l_int32 &H) {
    W = H = 0;
    if (Format == IFF_JFIF_JPEG) {
        rewind(F);
        l_int32 spp = 0, ycck = 0, cmyk = 0;
        return freadHeaderJpeg(F, &W, &H, &spp, &ycck, &cmyk) == 0 && W > 0 && H > 0;
    }
    std::vector<uint8_t> head(kImageHeadBytes);
    // Shrinks the buffer to the bytes really read, so the length checks below also hold for a file
    // shorter than the buffer.
    head.resize(File.ReadAt(head.data(), head.size(), 0));
    if (Format == IFF_BMP) {
        // 26 bytes are the 14-byte file header plus the smallest info header; they also reach the
        // end of the 32-bit height at offset 22.
        if (head.size() < 26)
            return false;
        // BITMAPCOREHEADER (12 bytes): 16-bit sizes; the later headers: 32-bit ones, a
        // negative height for rows top down.
        const bool core = littleEndian(&head[14], 4) == 12;
        W = l_int32(littleEndian(&head[18], core ? 2 : 4));
        const int32_t h = int32_t(littleEndian(&head[core ? 20 : 22], core ? 2 : 4));
        // INT32_MIN has no positive counterpart, so it becomes 0 and is refused by the test below.
        // Other negative heights count by their size: -600 gives 600.
        H = core ? h : h == INT32_MIN ? 0 : h < 0 ? -h : h;
        return W > 0 && H > 0;
    }
    if (Format == IFF_GIF) {
        if (head.size() < 10)
            return false;
        W = l_int32(littleEndian(&head[6], 2));
        H = l_int32(littleEndian(&head[8], 2));
        return W > 0 && H > 0;
    }
    l_int32 format = IFF_UNKNOWN, bps = 0, spp = 0, iscmap = 0;
    return pixReadHeaderMem(head.data(), head.size(), &format, &W, &H, &bps, &spp, &iscmap) == 0 &&
           W > 0 && H > 0;
}

// Compares without regard to case; ext includes the dot. A dot in a folder name does not count:
// "/a.tga/scan" has no extension.
bool hasExtension(const std::string &path, const char *ext) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot, ext) == 0;
}
} // namespace

// ---- JBIG2 reading (jbig2dec), with a cap on the decoder's memory ----

namespace {
// Base must stay the first member: jbig2dec hands the callbacks a pointer to it, which they cast
// back to the whole struct. Used never exceeds Limit.
struct CappedAllocator {
    Jbig2Allocator Base;
    size_t Used = 0, Limit = 0;
};
// Every block carries its size in front of it.
constexpr size_t kHeader = 16;
void *capAlloc(Jbig2Allocator *a, size_t size) {
    auto *c = reinterpret_cast<CappedAllocator *>(a);
    // Written as a subtraction so that a huge size cannot wrap around. Because ReadJBIG2 keeps
    // Limit at or below SIZE_MAX / 2, adding kHeader afterwards cannot overflow either. The header
    // bytes themselves are not counted in Used.
    if (size > c->Limit - c->Used)
        return nullptr;
    auto *p = static_cast<unsigned char *>(malloc(size + kHeader));
    if (!p)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    c->Used += size;
    // The 16 bytes in front keep the alignment that malloc gives on the usual 64-bit platforms,
    // although the size needs fewer.
    return p + kHeader;
}
void capFree(Jbig2Allocator *a, void *p) {
    if (!p)
        return;
    auto *c = reinterpret_cast<CappedAllocator *>(a);
    auto *b = static_cast<unsigned char *>(p) - kHeader;
    size_t size;
    std::memcpy(&size, b, sizeof size);
    c->Used -= size;
    free(b);
}
// Always moves the block. Old and new count together until the copy is done, so growing from 10 MB
// to 20 MB needs 20 MB still free under the limit. On failure the old block stays valid, as with
// realloc.
void *capRealloc(Jbig2Allocator *a, void *p, size_t size) {
    if (!p)
        return capAlloc(a, size);
    auto *b = static_cast<unsigned char *>(p) - kHeader;
    size_t old;
    std::memcpy(&old, b, sizeof old);
    void *n = capAlloc(a, size);
    if (!n)
        return nullptr;
    std::memcpy(n, p, std::min(old, size));
    capFree(a, p);
    return n;
}
// Debug and information messages are dropped; warnings and fatal errors are passed on as warnings.
void jbig2Message(void *, const char *msg, Jbig2Severity severity, uint32_t) {
    if (severity >= JBIG2_SEVERITY_WARNING && msg)
        AddWarning(msg);
}
} // namespace

PixPtr ReadJBIG2(const uint8_t *Data, size_t Size, GdPictureStatus &Status) {
    // This is the answer for each early exit below, until a page has been copied or found too
    // large.
    Status = GdPictureStatus::UnknownImageFormat;
    static const uint8_t magic[] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};
    // Data without the file signature is taken for a bare segment stream, as found inside a PDF,
    // and the decoder is told so.
    const bool embedded = Size < 8 || std::memcmp(Data, magic, 8) != 0;
    CappedAllocator alloc;
    alloc.Base = {capAlloc, capFree, capRealloc};
    // The page bitmap within the pixel budget plus working memory.
    alloc.Limit = size_t(std::min<uint64_t>(PixelBudget() / 8 * 3 + (64u << 20), SIZE_MAX / 2));
    Jbig2Ctx *ctx = jbig2_ctx_new(&alloc.Base, embedded ? JBIG2_OPTIONS_EMBEDDED : Jbig2Options(0),
                                  nullptr, jbig2Message, nullptr);
    if (!ctx)
        return nullptr;
    PixPtr pix;
    if (jbig2_data_in(ctx, Data, Size) == 0) {
        // A file's page is complete at its end-of-page segment (a cut file has none); an
        // embedded stream has no such segment.
        if (embedded)
            jbig2_complete_page(ctx);
        if (Jbig2Image *page = jbig2_page_out(ctx)) {
            // The decoder's sizes are unsigned, while pixCreate takes int, so they are checked
            // before the casts. A page over the budget is reported as OutOfMemory.
            if (page->width > 0 && page->height > 0 && page->width <= INT32_MAX &&
                page->height <= INT32_MAX && WithinBudget(page->width, page->height)) {
                pix.reset(pixCreate(int(page->width), int(page->height), 1));
                if (pix) {
                    l_uint32 *d = pixGetData(pix.get());
                    const int wpl = pixGetWpl(pix.get());
                    const size_t rowBytes = (page->width + 7) / 8;
                    for (uint32_t y = 0; y < page->height; ++y) {
                        const uint8_t *src = page->data + size_t(y) * page->stride;
                        l_uint32 *row = d + size_t(y) * size_t(wpl);
                        // Leptonica keeps pixels in 32-bit words of the machine's byte order, so a
                        // plain memcpy would swap the bytes on a little-endian machine. The row
                        // lengths, stride and wpl, may differ as well.
                        for (size_t i = 0; i < rowBytes; ++i)
                            SET_DATA_BYTE(row, int(i), src[i]); // 1 is black in both
                    }
                    // The last byte copied may hold bits beyond the width: a width of 10 takes 2
                    // bytes with 6 spare bits. They are cleared so that operations on whole words
                    // do not meet stray black pixels.
                    if (page->width & 7)
                        pixSetPadBits(pix.get(), 0);
                    Status = GdPictureStatus::OK;
                }
            } else {
                Status = GdPictureStatus::OutOfMemory;
            }
            // The page belongs to the decoder and goes back before the context is freed. The
            // context in turn frees its memory through alloc, which therefore has to outlive it.
            jbig2_release_page(ctx, page);
        }
    }
    jbig2_ctx_free(ctx);
    return pix;
}

// The content decides the format, and the extension counts only when Leptonica does not recognise
// the file. XRes and YRes are set only for images Leptonica decodes; on the JBIG2 and TGA paths
// and on failure they keep the caller's values.
PixPtr LoadImageFile(const InputFile &File, float &XRes, float &YRes, GdPictureStatus &Status) {
    const std::string &Path = File.Path();
    FilePtr f = File.OpenStream();
    if (!f) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormatStream(f.get(), &format) != 0 || format == IFF_UNKNOWN) {
        if (hasExtension(Path, ".jb2") || hasExtension(Path, ".jbig2") ||
            hasExtension(Path, ".jbg") || hasExtension(Path, ".jbig")) {
            std::vector<uint8_t> data;
            if (!File.ReadAll(data, size_t(1) << 30)) {
                Status = GdPictureStatus::GenericError;
                return nullptr;
            }
            return ReadJBIG2(data.data(), data.size(), Status);
        }
        // TGA has no signature at its start, so only the name can point to it; ReadTGA then checks
        // the header fields.
        if (hasExtension(Path, ".tga")) {
            std::vector<uint8_t> data;
            // A TGA image is at most 65535 x 65535 x 4 bytes plus headers.
            if (!File.ReadAll(data, size_t(1) << 34)) {
                Status = GdPictureStatus::GenericError;
                return nullptr;
            }
            return ReadTGA(data.data(), data.size(), Status);
        }
        Status = GdPictureStatus::UnknownImageFormat;
        return nullptr;
    }
    l_int32 w = 0, h = 0;
    if (!imageSize(File, f.get(), format, w, h)) {
        Status = GdPictureStatus::UnknownImageFormat;
        return nullptr;
    }
    // The size is tested before pixReadStream, because decoding allocates the whole image: a small
    // compressed file can claim huge dimensions.
    if (!WithinBudget(uint64_t(w), uint64_t(h))) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    // Finding the format and reading the header may have moved the stream, and the decoder has to
    // start at the first byte.
    rewind(f.get());
    PixPtr pix(pixReadStream(f.get(), 0));
    if (!pix) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    // Read before Normalize, which takes over the image.
    XRes = float(pixGetXRes(pix.get()));
    YRes = float(pixGetYRes(pix.get()));
    pix = Normalize(std::move(pix));
    Status = pix ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
    return pix;
}

// ---- TGA ----

PixPtr ReadTGA(const uint8_t *Data, size_t Size, GdPictureStatus &Status) {
    Status = GdPictureStatus::UnknownImageFormat;
    if (Size < 18)
        return nullptr;
    const uint8_t idLen = Data[0], cmapType = Data[1], type = Data[2];
    const uint16_t cmapFirst = uint16_t(Data[3] | Data[4] << 8);
    const uint16_t cmapLen = uint16_t(Data[5] | Data[6] << 8);
    const uint8_t cmapBits = Data[7];
    const uint32_t w = uint32_t(Data[12] | Data[13] << 8), h = uint32_t(Data[14] | Data[15] << 8);
    const uint8_t bpp = Data[16], desc = Data[17];
    const bool rle = type >= 9 && type <= 11;
    // Types 9 to 11 are the run-length coded forms of 1 to 3, so 10 becomes 2 (true colour); 1 is
    // palette and 3 is grey.
    const uint8_t base = rle ? uint8_t(type - 8) : type;
    if (base < 1 || base > 3 || w == 0 || h == 0 || cmapType > 1)
        return nullptr;
    if ((base == 1 && (bpp != 8 || cmapType != 1 || (cmapBits != 24 && cmapBits != 32))) ||
        (base == 2 && bpp != 24 && bpp != 32) || (base == 3 && bpp != 8))
        return nullptr;
    // The header alone can ask for 65535 x 65535 pixels, so this comes before the pixel buffer is
    // allocated.
    if (!WithinBudget(w, h)) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    size_t pos = 18 + size_t(idLen);
    std::vector<uint32_t> palette;
    // A true-colour or grey file may carry a colour map too. It has to be read past in any case,
    // or pos would not point to the pixels.
    if (cmapType == 1) {
        const size_t eb = size_t((cmapBits + 7) / 8);
        if (eb < 3 || pos + eb * cmapLen > Size)
            return nullptr;
        // The table starts at index 0 although the file stores entries only from cmapFirst on.
        // With cmapFirst 16 and cmapLen 240 it has 256 entries, and the first 16 stay opaque
        // black.
        palette.resize(size_t(cmapFirst) + cmapLen, 0x000000ffu);
        for (size_t i = 0; i < cmapLen; ++i) {
            const uint8_t *e = Data + pos + i * eb;
            // The file stores blue, green, red and perhaps alpha; Leptonica's word has red in the
            // top byte and alpha in the lowest. Entries of 3 bytes become opaque.
            palette[cmapFirst + i] = uint32_t(e[2]) << 24 | uint32_t(e[1]) << 16 |
                                     uint32_t(e[0]) << 8 | (eb == 4 ? e[3] : 255u);
        }
        pos += eb * cmapLen;
    }
    const size_t pb = bpp / 8;
    const size_t total = size_t(w) * h;
    std::vector<uint8_t> px(total * pb);
    if (!rle) {
        if (pos + px.size() > Size)
            return nullptr;
        std::memcpy(px.data(), Data + pos, px.size());
    } else {
        size_t out = 0;
        while (out < px.size()) {
            if (pos >= Size)
                return nullptr;
            const uint8_t hdr = Data[pos++];
            // The low seven bits hold the pixel count less one, and the top bit selects a run:
            // 0x83 repeats the next pixel 4 times, 0x03 is followed by 4 separate pixels. A packet
            // may cross the end of a row, since px is filled as one sequence.
            const size_t n = size_t(hdr & 0x7f) + 1;
            // A packet that would go past the last pixel rejects the file, so the copies below
            // stay inside px.
            if (out + n * pb > px.size())
                return nullptr;
            if (hdr & 0x80) {
                if (pos + pb > Size)
                    return nullptr;
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(px.data() + out + i * pb, Data + pos, pb);
                pos += pb;
            } else {
                if (pos + n * pb > Size)
                    return nullptr;
                std::memcpy(px.data() + out, Data + pos, n * pb);
                pos += n * pb;
            }
            out += n * pb;
        }
    }
    const bool alpha = (base == 2 && bpp == 32) || (base == 1 && cmapBits == 32);
    PixPtr pix(pixCreate(int(w), int(h), base == 3 ? 8 : 32));
    if (!pix) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    // Four samples mark the lowest byte of each pixel as real alpha; WriteTGA looks at the same
    // value.
    if (alpha)
        pixSetSpp(pix.get(), 4);
    const bool topDown = desc & 0x20, rightToLeft = desc & 0x10;
    l_uint32 *data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (uint32_t y = 0; y < h; ++y) {
        // TGA rows run from the bottom up unless bit 0x20 is set: with h = 3, output row 0 comes
        // from stored row 2.
        const uint32_t sy = topDown ? y : h - 1 - y;
        l_uint32 *row = data + size_t(y) * size_t(wpl);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t sx = rightToLeft ? w - 1 - x : x;
            const uint8_t *s = px.data() + (size_t(sy) * w + sx) * pb;
            if (base == 3) {
                SET_DATA_BYTE(row, int(x), s[0]);
            } else if (base == 1) {
                // An index beyond the palette gives opaque black instead of reading outside the
                // table.
                row[x] = s[0] < palette.size() ? palette[s[0]] : 0x000000ffu;
            } else {
                row[x] = uint32_t(s[2]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[0]) << 8 |
                         (pb == 4 ? s[3] : 255u);
            }
        }
    }
    Status = GdPictureStatus::OK;
    return pix;
}

// 8-bit and 32-bit images are written as they are, other depths as 8-bit grey. Out is replaced
// only once the checks have passed, so a false result leaves it unchanged.
bool WriteTGA(Pix *P, std::vector<uint8_t> &Out) {
    if (!P)
        return false;
    PixPtr conv;
    Pix *p = P;
    if (pixGetDepth(p) != 8 && pixGetDepth(p) != 32) {
        conv.reset(pixConvertTo8(p, 0));
        if (!conv)
            return false;
        p = conv.get();
    }
    const int w = pixGetWidth(p), h = pixGetHeight(p), d = pixGetDepth(p);
    // The header has 16 bits for each side.
    if (w > 65535 || h > 65535)
        return false;
    const bool alpha = d == 32 && pixGetSpp(p) == 4;
    const size_t pb = d == 8 ? 1 : alpha ? 4 : 3;
    // Header fields not set below stay 0: no identification text, no colour map, origin at 0.
    Out.assign(18, 0);
    Out[2] = d == 8 ? 3 : 2;
    Out[12] = uint8_t(w);
    Out[13] = uint8_t(w >> 8);
    Out[14] = uint8_t(h);
    Out[15] = uint8_t(h >> 8);
    Out[16] = uint8_t(pb * 8);
    // Bit 0x20 says that the rows run from the top down, which is the order they are written in
    // below. The low four bits give the number of alpha bits.
    Out[17] = uint8_t(0x20 | (alpha ? 8 : 0)); // top-left origin
    Out.reserve(18 + size_t(w) * size_t(h) * pb);
    const l_uint32 *data = pixGetData(p);
    const int wpl = pixGetWpl(p);
    for (int y = 0; y < h; ++y) {
        const l_uint32 *row = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x) {
            if (d == 8) {
                Out.push_back(uint8_t(GET_DATA_BYTE(row, x)));
            } else {
                uint32_t v = row[x];
                // Blue, green, red: the reverse of their order in the pixel word, as ReadTGA
                // expects.
                Out.push_back(uint8_t(v >> 8));
                Out.push_back(uint8_t(v >> 16));
                Out.push_back(uint8_t(v >> 24));
                if (alpha)
                    Out.push_back(uint8_t(v));
            }
        }
    }
    return true;
}

// ---- JBIG2 ----

struct Jbig2Writer {
    std::unique_ptr<WorkFile> Work;
    // Opened on Work's descriptor, so fclose closes that descriptor too; this is why ReleaseFd
    // follows fclose both in the destructor and in Jbig2Close.
    FILE *File = nullptr;
    // Runs on over the whole file, three segments for each page and one for its end, so no number
    // occurs twice.
    uint32_t NextSegment = 0;
    uint32_t Pages = 0;
    // Set after a short write, which may leave part of a page in the file; Jbig2Close then does
    // not commit it.
    bool Failed = false;
    // Reached with File still open when a writer is dropped without Jbig2Close; nothing is
    // committed then.
    ~Jbig2Writer() {
        if (File)
            fclose(File);
        if (Work)
            Work->ReleaseFd();
    }
};

namespace {
// JBIG2 stores its numbers with the highest byte first.
void put32(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// A segment header with no referred-to segments; page association of 1 or 4 bytes.
void segment(std::vector<uint8_t> &v, uint32_t number, uint8_t type, uint32_t page,
             uint32_t length) {
    put32(v, number);
    // Page 255 still fits one byte. From page 256 on, flag 0x40 announces a 4-byte page number,
    // and the header grows from 11 to 14 bytes.
    const bool longPage = page > 255;
    v.push_back(uint8_t(type | (longPage ? 0x40 : 0)));
    v.push_back(0); // no referred-to segments
    if (longPage)
        put32(v, page);
    else
        v.push_back(uint8_t(page));
    put32(v, length);
}
} // namespace

std::shared_ptr<Jbig2Writer> Jbig2Open(const std::string &Path, GdPictureStatus &Status) {
    auto w = std::make_shared<Jbig2Writer>();
    w->Work = std::make_unique<WorkFile>(Path);
    if (!w->Work->Open() || !(w->File = fdopen(w->Work->Fd(), "wb"))) {
        Status = GdPictureStatus::CanNotCreateFile;
        return nullptr;
    }
    // File header: sequential organisation, number of pages not given.
    static const uint8_t header[] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A, 0x03};
    if (fwrite(header, 1, sizeof header, w->File) != sizeof header) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    Status = GdPictureStatus::OK;
    return w;
}

GdPictureStatus Jbig2AddPage(Jbig2Writer &W, Pix *P, float XRes, float YRes) {
    if (!W.File || !P)
        return GdPictureStatus::InvalidParameter;
    PixPtr bin;
    Pix *p = P;
    if (pixGetDepth(p) != 1) {
        bin = BinarizeThreshold(p, 128);
        if (!bin)
            return GdPictureStatus::OutOfMemory;
        p = bin.get();
    }
    std::vector<uint8_t> mmr;
    // Encoding comes before any number is taken, so a failure here leaves the counters and the
    // file as they were, and further pages can follow.
    if (!EncodeMMR(p, mmr))
        return GdPictureStatus::GenericError;
    const uint32_t page = ++W.Pages;
    const uint32_t w = uint32_t(pixGetWidth(p)), h = uint32_t(pixGetHeight(p));
    // JBIG2 wants pixels per metre: 300 dpi / 0.0254 is about 11811.02, stored as 11811. A
    // resolution of 0 or less is replaced by DefaultResolution.
    auto ppm = [](float dpi) {
        return uint32_t((dpi > 0 ? dpi : DefaultResolution) / 0.0254f + 0.5f);
    };
    std::vector<uint8_t> out;
    // Page information.
    segment(out, W.NextSegment++, 48, page, 19);
    // The 19 bytes announced in the header are four 4-byte numbers, one flag byte and two bytes
    // for striping. A change here has to change that length too.
    put32(out, w);
    put32(out, h);
    put32(out, ppm(XRes));
    put32(out, ppm(YRes));
    out.push_back(0); // default pixel white, combination operator OR
    out.push_back(0);
    out.push_back(0); // no striping
    // Immediate generic region, MMR coded, covering the page.
    segment(out, W.NextSegment++, 38, page, uint32_t(17 + 1 + mmr.size()));
    // The length counts 17 bytes of region information (width, height, x, y and the operator), one
    // byte of coding flags and the coded data.
    put32(out, w);
    put32(out, h);
    put32(out, 0);
    put32(out, 0);
    out.push_back(0); // external combination operator OR
    out.push_back(1); // MMR
    out.insert(out.end(), mmr.begin(), mmr.end());
    // End of page.
    segment(out, W.NextSegment++, 49, page, 0);
    if (fwrite(out.data(), 1, out.size(), W.File) != out.size()) {
        W.Failed = true;
        return GdPictureStatus::GenericError;
    }
    return GdPictureStatus::OK;
}

GdPictureStatus Jbig2Close(Jbig2Writer &W) {
    if (!W.File)
        return GdPictureStatus::WrongState;
    std::vector<uint8_t> out;
    // The end of the file belongs to no page, hence page 0.
    segment(out, W.NextSegment++, 51, 0, 0); // end of file
    // The chain stops at the first failure. The data is flushed from the stream and then synced to
    // disk before Commit is reached.
    bool ok = !W.Failed && fwrite(out.data(), 1, out.size(), W.File) == out.size() &&
              fflush(W.File) == 0 && ::fsync(fileno(W.File)) == 0;
    // fclose stands first so that it runs even when ok is already false; its own result counts
    // too, as closing can still report a write error.
    ok = (fclose(W.File) == 0) && ok;
    // Keeps the destructor from closing the stream a second time and makes a second Jbig2Close
    // return WrongState.
    W.File = nullptr;
    W.Work->ReleaseFd();
    if (!ok)
        return GdPictureStatus::GenericError;
    return W.Work->Commit() ? GdPictureStatus::OK : GdPictureStatus::CanNotCreateFile;
}

} // namespace nv::sdk::detail
