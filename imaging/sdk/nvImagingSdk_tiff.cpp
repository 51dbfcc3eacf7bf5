// TIFF reading and writing over libtiff: pages are decoded one at a time from an open file,
// written one directory at a time into a work file that replaces the target on close.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nv::sdk::detail {

struct TiffHandle {
    TIFF *Tif = nullptr;
    int32_t Pages = -1;    // counted on demand
    int64_t Selected = -1; // the directory last read whole, -1 after a failure
    // Reads directory Dir of a file being read. Pages are mostly taken in order: the next
    // directory is read from the link of the current one instead of walking the chain from the
    // first again, and ForRawData (strips copied as they are) takes the current one as read.
    bool Select(tdir_t Dir, bool ForRawData = false) {
        const bool ok =
            (ForRawData && Selected == int64_t(Dir)) ||
            (Selected >= 0 && Selected + 1 == int64_t(Dir) &&
                     TIFFCurrentDirectory(Tif) == tdir_t(Selected) && !TIFFLastDirectory(Tif)
                 ? TIFFReadDirectory(Tif) == 1
                 : TIFFSetDirectory(Tif, Dir) == 1);
        Selected = ok ? int64_t(Dir) : -1;
        return ok;
    }
    std::unique_ptr<WorkFile> Work; // writing only
    std::atomic<bool> Failed = false;
    // One-bit pages being coded to Group 4 on other threads while the caller draws the next
    // ones, written in their order; every use of Tif writes them first (Drain).
    struct Coded {
        std::vector<uint8_t> Data; // empty on failure
        std::vector<std::string> Warnings;
    };
    struct PendingPage {
        std::future<Coded> Job;
        uint32_t Width, Height;
        float XRes, YRes;
    };
    std::deque<PendingPage> Pending;
    void WriteOldest();
    void Drain() {
        while (!Pending.empty())
            WriteOldest();
    }
    ~TiffHandle() {
        Pending.clear(); // waits for the coders; the file is not completed
        if (Tif) {
            TIFFClose(Tif); // closes the work file's descriptor too
            if (Work)
                Work->ReleaseFd();
        }
    }
};

namespace {
// The largest single allocation libtiff may make for one file.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(512) << 20;

// Messages of one handle go into the caller's warning scope, whatever handlers other
// libraries installed process-wide.
int handleMessage(TIFF *, void *, const char *module, const char *fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    AddWarning((module ? std::string(module) + ": " : std::string()) + buf);
    return 1;
}

TIFFOpenOptions *newOptions() {
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, handleMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, handleMessage, nullptr);
    return opts;
}

TIFF *openWithLimits(const std::string &path, int fd, const char *mode) {
    TIFFOpenOptions *opts = newOptions();
    if (!opts)
        return nullptr;
    // Always through a descriptor (an input file's, or a work file's): never by the name.
    TIFF *t = TIFFFdOpenExt(fd, path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

float resolutionDpi(TIFF *t, ttag_t tag) {
    float v = 0;
    if (!TIFFGetField(t, tag, &v) || !(v > 0) || v > 1e6f)
        return 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER)
        return v * 2.54f;
    if (unit == RESUNIT_NONE)
        return 0;
    return v;
}
} // namespace

namespace {
// A TIFF file read through a reader of its own (the handle's: closed with it), as many bytes as
// it had at its open.
tsize_t readerRead(thandle_t h, tdata_t p, tsize_t n) {
    return n <= 0 ? 0 : tsize_t(static_cast<BoundedReader *>(h)->Read(p, size_t(n)));
}
tsize_t readerWrite(thandle_t, tdata_t, tsize_t) {
    errno = EBADF;
    return -1;
}
toff_t readerSeek(thandle_t h, toff_t off, int whence) {
    const off_t at = static_cast<BoundedReader *>(h)->Seek(off_t(off), whence);
    return at < 0 ? toff_t(-1) : toff_t(at);
}
int readerClose(thandle_t h) {
    delete static_cast<BoundedReader *>(h);
    return 0;
}
toff_t readerSize(thandle_t h) {
    return toff_t(static_cast<BoundedReader *>(h)->Size());
}
int readerMap(thandle_t, tdata_t *, toff_t *) {
    return 0; // read, never mapped: the file may change
}
void readerUnmap(thandle_t, tdata_t, toff_t) {}
} // namespace

std::shared_ptr<TiffHandle> TiffOpenRead(const InputFile &File, GdPictureStatus &Status) {
    // A reader of its own, which the handle closes: the file stays open while the image lives,
    // however its name changes meanwhile, and reads as it was at its open however it grows.
    std::unique_ptr<BoundedReader> reader = File.OpenReader();
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> opts(newOptions(),
                                                                       &TIFFOpenOptionsFree);
    if (!reader || !opts) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    auto h = std::make_shared<TiffHandle>();
    h->Tif =
        TIFFClientOpenExt(File.Path().c_str(), "rm", reader.get(), readerRead, readerWrite,
                          readerSeek, readerClose, readerSize, readerMap, readerUnmap, opts.get());
    if (!h->Tif) {
        Status = GdPictureStatus::UnknownImageFormat;
        return nullptr; // (a failed open leaves the reader to its owner)
    }
    reader.release(); // the handle's now
    Status = GdPictureStatus::OK;
    return h;
}

int32_t TiffPageCount(TiffHandle &H) {
    H.Drain();
    if (H.Pages < 0) {
        // TIFFNumberOfDirectories detects IFD loops and stops at 65535 directories.
        tdir_t n = TIFFNumberOfDirectories(H.Tif);
        H.Pages = int32_t(n);
    }
    return H.Pages;
}

PixPtr TiffReadPage(TiffHandle &H, int32_t Page, float &XRes, float &YRes, uint32_t &Compression,
                    GdPictureStatus &Status) {
    H.Drain();
    TIFF *t = H.Tif;
    if (Page < 1 || Page > TiffPageCount(H) || !H.Select(tdir_t(Page - 1))) {
        Status = GdPictureStatus::InvalidParameter;
        return nullptr;
    }
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photo = PHOTOMETRIC_MINISWHITE, comp = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo))
        photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
        Status = GdPictureStatus::UnknownImageFormat;
        return nullptr;
    }
    if (!WithinBudget(w, h)) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    XRes = resolutionDpi(t, TIFFTAG_XRESOLUTION);
    YRes = resolutionDpi(t, TIFFTAG_YRESOLUTION);
    Compression = comp;

    const bool bilevel = bps == 1 && spp == 1 &&
                         (photo == PHOTOMETRIC_MINISWHITE || photo == PHOTOMETRIC_MINISBLACK);
    const bool grey = bps == 8 && spp == 1 &&
                      (photo == PHOTOMETRIC_MINISWHITE || photo == PHOTOMETRIC_MINISBLACK);
    if ((bilevel || grey) && !TIFFIsTiled(t)) {
        PixPtr pix(pixCreate(int(w), int(h), bilevel ? 1 : 8));
        if (!pix) {
            Status = GdPictureStatus::OutOfMemory;
            return nullptr;
        }
        tmsize_t lineSize = TIFFScanlineSize(t);
        const size_t rowBytes = bilevel ? (w + 7) / 8 : w;
        if (lineSize < tmsize_t(rowBytes)) {
            Status = GdPictureStatus::UnknownImageFormat;
            return nullptr;
        }
        std::vector<uint8_t> line(static_cast<size_t>(lineSize));
        l_uint32 *data = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        // Leptonica: one-bit 1 is black; grey 0 is black.
        const bool invert =
            bilevel ? photo == PHOTOMETRIC_MINISBLACK : photo == PHOTOMETRIC_MINISWHITE;
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                Status = GdPictureStatus::GenericError;
                return nullptr;
            }
            l_uint32 *row = data + size_t(y) * size_t(wpl);
            if (bilevel) {
                for (size_t i = 0; i < rowBytes; ++i) {
                    uint8_t b = invert ? uint8_t(~line[i]) : line[i];
                    SET_DATA_BYTE(row, int(i), b);
                }
            } else {
                for (uint32_t x = 0; x < w; ++x)
                    SET_DATA_BYTE(row, int(x), invert ? 255 - line[x] : line[x]);
            }
        }
        if (bilevel && (w & 7)) // clear the padding bits of the last byte
            pixSetPadBits(pix.get(), 0);
        Status = GdPictureStatus::OK;
        pixSetResolution(pix.get(), int(XRes + 0.5f), int(YRes + 0.5f));
        return pix;
    }
    // Everything else through libtiff's RGBA decoder.
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(t, emsg)) {
        AddWarning(emsg);
        Status = GdPictureStatus::UnsupportedImageFormat;
        return nullptr;
    }
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc &) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    bool alpha = spp == 4 || spp == 2;
    PixPtr pix(pixCreate(int(w), int(h), 32));
    if (!pix) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    if (alpha)
        pixSetSpp(pix.get(), 4);
    l_uint32 *data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t *src = raster.data() + size_t(y) * w;
        l_uint32 *dst = data + size_t(y) * size_t(wpl);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = src[x];
            dst[x] = (TIFFGetR(v) << 24) | (TIFFGetG(v) << 16) | (TIFFGetB(v) << 8) |
                     (alpha ? TIFFGetA(v) : 255u);
        }
    }
    // Grey and palette pages decoded through RGBA come back as 8 bits where possible.
    if (spp == 1 && photo != PHOTOMETRIC_PALETTE) {
        Pix *g = pixConvertRGBToLuminance(pix.get());
        if (g)
            pix.reset(g);
    }
    pixSetResolution(pix.get(), int(XRes + 0.5f), int(YRes + 0.5f));
    Status = GdPictureStatus::OK;
    return pix;
}

std::shared_ptr<TiffHandle> TiffOpenWrite(const std::string &Path, GdPictureStatus &Status) {
    auto h = std::make_shared<TiffHandle>();
    h->Work = std::make_unique<WorkFile>(Path);
    if (!h->Work->Open()) {
        Status = GdPictureStatus::CanNotCreateFile;
        return nullptr;
    }
    h->Tif = openWithLimits(h->Work->Name(), h->Work->Fd(), "w");
    if (!h->Tif) {
        Status = GdPictureStatus::CanNotCreateFile;
        return nullptr;
    }
    Status = GdPictureStatus::OK;
    return h;
}

namespace {
// The compression a page of depth D is written with when Compression is asked for: Auto gives
// G4 for one bit and LZW otherwise; fax codings need one bit, JPEG (also the old code 6) eight
// or more.
uint16_t pageCompression(uint32_t Compression, int d) {
    uint16_t comp = uint16_t(Compression);
    if (Compression == TiffCompression::Auto || Compression == 0)
        comp = d == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
    if ((comp == COMPRESSION_CCITTFAX3 || comp == COMPRESSION_CCITTFAX4 ||
         comp == COMPRESSION_CCITTRLE) &&
        d != 1)
        comp = COMPRESSION_LZW;
    if ((comp == COMPRESSION_JPEG || comp == 6) && d == 1)
        comp = COMPRESSION_CCITTFAX4;
    if (comp == 6)
        comp = COMPRESSION_JPEG;
    return comp;
}

// Tags of a page of W x H pixels of depth D (1, 8 or 32, Alpha with 32) coded as Compression
// asks, where that coding fits the depth (fax needs one bit, JPEG eight or more).
GdPictureStatus beginTiffPage(TIFF *t, uint32_t w, uint32_t h, int d, bool alpha, float XRes,
                              float YRes, uint32_t Compression, int32_t JpegQuality) {
    const uint16_t comp = pageCompression(Compression, d);
    if (!TIFFIsCODECConfigured(comp))
        return GdPictureStatus::UnsupportedImageFormat;
    const uint16_t spp = d == 32 ? (alpha ? 4 : 3) : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(d == 32 ? 8 : d));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 d == 1   ? PHOTOMETRIC_MINISWHITE
                 : d == 8 ? PHOTOMETRIC_MINISBLACK
                          : PHOTOMETRIC_RGB);
    if (alpha) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (comp == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGQUALITY,
                     int(JpegQuality < 1     ? 75
                         : JpegQuality > 100 ? 100
                                             : JpegQuality));
    if (comp == COMPRESSION_LZW && d >= 8)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                 comp == COMPRESSION_CCITTFAX4 ? h : TIFFDefaultStripSize(t, 0));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, XRes > 0 ? XRes : DefaultResolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, YRes > 0 ? YRes : DefaultResolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    // Coded data goes out through a small buffer rather than one of the strip's size (about a
    // megabyte for a G4 page at 300 dpi), which would be mapped and faulted in for every page.
    if (!TIFFWriteBufferSetup(t, nullptr, tmsize_t(64) << 10))
        return GdPictureStatus::OutOfMemory;
    return GdPictureStatus::OK;
}
} // namespace

namespace {
// A TIFF file in memory.
struct MemFile {
    std::vector<uint8_t> *Data;
    toff_t Pos = 0;
};
tsize_t memRead(thandle_t h, tdata_t p, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    if (n <= 0 || m->Pos >= m->Data->size())
        return 0;
    const size_t k = std::min(size_t(n), size_t(m->Data->size() - m->Pos));
    std::memcpy(p, m->Data->data() + m->Pos, k);
    m->Pos += k;
    return tsize_t(k);
}
tsize_t memWrite(thandle_t h, tdata_t p, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    if (m->Pos + toff_t(n) > m->Data->size())
        m->Data->resize(size_t(m->Pos + toff_t(n)));
    std::memcpy(m->Data->data() + m->Pos, p, size_t(n));
    m->Pos += toff_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->Pos : m->Data->size();
    m->Pos = base + off;
    return m->Pos;
}
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemFile *>(h)->Data->size();
}
int memMap(thandle_t, tdata_t *, toff_t *) {
    return 0;
}
void memUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *openMemoryTiff(MemFile &m, const char *mode) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> opts(newOptions(),
                                                                       &TIFFOpenOptionsFree);
    if (!opts)
        return nullptr;
    return TIFFClientOpenExt("memory", mode, &m, memRead, memWrite, memSeek, memClose, memSize,
                             memMap, memUnmap, opts.get());
}

// File made a complete TIFF file by Write.
bool writeMemoryTiff(std::vector<uint8_t> &File,
                     const std::function<GdPictureStatus(TiffHandle &)> &Write) {
    MemFile m{&File};
    TIFF *t = openMemoryTiff(m, "w");
    if (!t)
        return false;
    TiffHandle h;
    h.Tif = t;
    const bool ok = Write(h) == GdPictureStatus::OK && !h.Failed;
    TIFFClose(t);
    h.Tif = nullptr;
    return ok;
}

// The coded data of the one strip of a TIFF file in memory.
bool rawStripOfMemoryTiff(const std::vector<uint8_t> &File, std::vector<uint8_t> &Out) {
    MemFile m{const_cast<std::vector<uint8_t> *>(&File)};
    TIFF *r = openMemoryTiff(m, "r");
    if (!r)
        return false;
    bool ok = TIFFNumberOfStrips(r) == 1;
    if (ok) {
        const tmsize_t n = TIFFRawStripSize(r, 0);
        ok = n > 0;
        if (ok) {
            Out.resize(size_t(n));
            ok = TIFFReadRawStrip(r, 0, Out.data(), n) == n;
        }
    }
    TIFFClose(r);
    return ok;
}

// Codes packed one-bit rows (Stride bytes each) as the next directory of H.
GdPictureStatus writeBitonal(TiffHandle &H, uint32_t Width, uint32_t Height, float XRes, float YRes,
                             uint32_t Compression, const uint8_t *Rows, size_t Stride) {
    const GdPictureStatus st =
        beginTiffPage(H.Tif, Width, Height, 1, false, XRes, YRes, Compression, 0);
    if (st != GdPictureStatus::OK) {
        H.Failed = true; // the directory is half set up: the file fails on close
        return st;
    }
    for (uint32_t y = 0; y < Height; ++y) {
        if (TIFFWriteScanline(H.Tif, const_cast<uint8_t *>(Rows + size_t(y) * Stride), y, 0) < 0) {
            H.Failed = true;
            return GdPictureStatus::GenericError;
        }
    }
    if (!TIFFWriteDirectory(H.Tif)) {
        H.Failed = true;
        return GdPictureStatus::GenericError;
    }
    return GdPictureStatus::OK;
}

// Pages coded ahead of the writing (each holds its coded data, about 100 KB for a text page).
constexpr size_t kCodedAhead = 3;

// The packed rows of pages on their way to the coder. Buffers come back here when a page is
// coded and serve the next pages, so that each page does not map and fault in fresh memory;
// a few are kept, up to 64 MiB.
class BitonalRowPool {
public:
    static std::shared_ptr<uint8_t[]> Take(size_t Size) {
        BitonalRowPool &p = instance();
        uint8_t *buf = nullptr;
        {
            std::lock_guard<std::mutex> g(p.lock_);
            for (size_t i = 0; i < p.free_.size(); ++i)
                if (p.free_[i].Size == Size) {
                    buf = p.free_[i].Data;
                    p.kept_ -= Size;
                    p.free_.erase(p.free_.begin() + std::ptrdiff_t(i));
                    break;
                }
        }
        if (!buf)
            buf = new (std::nothrow) uint8_t[Size];
        if (!buf)
            return nullptr;
        return std::shared_ptr<uint8_t[]>(buf, [Size](uint8_t *b) { give(b, Size); });
    }

private:
    struct Block {
        uint8_t *Data;
        size_t Size;
    };
    static constexpr size_t kMaxKept = size_t(64) << 20, kMaxBlocks = kCodedAhead + 2;
    static BitonalRowPool &instance() {
        static BitonalRowPool *p = new BitonalRowPool; // never destroyed: coders may end late
        return *p;
    }
    static void give(uint8_t *b, size_t Size) noexcept {
        BitonalRowPool &p = instance();
        {
            std::lock_guard<std::mutex> g(p.lock_);
            if (p.free_.size() < kMaxBlocks && p.kept_ + Size <= kMaxKept) {
                try {
                    p.free_.push_back({b, Size});
                    p.kept_ += Size;
                    return;
                } catch (const std::bad_alloc &) {
                }
            }
        }
        delete[] b;
    }
    std::mutex lock_;
    std::vector<Block> free_;
    size_t kept_ = 0;
};

// Packed one-bit rows to the Group 4 data of one strip, by libtiff's coder into a TIFF in
// memory.
TiffHandle::Coded codeG4(const uint8_t *Rows, size_t Stride, uint32_t Width, uint32_t Height) {
    WarningScope scope;
    TiffHandle::Coded out;
    std::vector<uint8_t> file;
    if (writeMemoryTiff(file, [&](TiffHandle &h) {
            return writeBitonal(h, Width, Height, 0, 0, TiffCompression::CCITT4, Rows, Stride);
        }))
        if (!rawStripOfMemoryTiff(file, out.Data))
            out.Data.clear();
    out.Warnings = scope.Take();
    return out;
}
} // namespace

void TiffHandle::WriteOldest() {
    PendingPage p = std::move(Pending.front());
    Pending.pop_front();
    Coded c = p.Job.get();
    for (auto &w : c.Warnings)
        AddWarning(std::move(w));
    if (c.Data.empty() || !Tif) {
        Failed = true;
        return;
    }
    // The same tags as a page coded here; the data goes in as it is.
    if (beginTiffPage(Tif, p.Width, p.Height, 1, false, p.XRes, p.YRes, TiffCompression::CCITT4,
                      0) != GdPictureStatus::OK ||
        TIFFWriteRawStrip(Tif, 0, c.Data.data(), tmsize_t(c.Data.size())) < 0 ||
        !TIFFWriteDirectory(Tif))
        Failed = true;
}

GdPictureStatus TiffWriteBitonalRows(TiffHandle &H, uint32_t Width, uint32_t Height, float XRes,
                                     float YRes, uint32_t Compression,
                                     const std::function<void(uint32_t, uint8_t *)> &Row) {
    if (!H.Tif || Width == 0 || Height == 0)
        return GdPictureStatus::InvalidParameter;
    const size_t stride = (size_t(Width) + 7) / 8;
    // Not cleared first: Row fills every byte of every line.
    std::shared_ptr<uint8_t[]> rows = BitonalRowPool::Take(stride * Height);
    if (!rows) {
        H.Failed = true;
        return GdPictureStatus::OutOfMemory;
    }
    for (uint32_t y = 0; y < Height; ++y)
        Row(y, rows.get() + size_t(y) * stride);
    // Group 4 pages are coded on other threads, a few pages ahead of the writing; a failure
    // marks H failed, which the next write and the close report.
    if (Compression == TiffCompression::CCITT4 || Compression == TiffCompression::Auto ||
        Compression == 0) {
        try {
            H.Pending.push_back({std::async(std::launch::async,
                                            [rows, Width, Height, stride] {
                                                return codeG4(rows.get(), stride, Width, Height);
                                            }),
                                 Width, Height, XRes, YRes});
            while (H.Pending.size() > kCodedAhead)
                H.WriteOldest();
            return GdPictureStatus::OK;
        } catch (const std::system_error &) {
            // No thread to be had: written here.
        }
    }
    H.Drain();
    return writeBitonal(H, Width, Height, XRes, YRes, Compression, rows.get(), stride);
}

GdPictureStatus TiffWritePage(TiffHandle &H, Pix *P, float XRes, float YRes, uint32_t Compression,
                              int32_t JpegQuality) {
    if (!H.Tif || !P)
        return GdPictureStatus::InvalidParameter;
    H.Drain();
    TIFF *t = H.Tif;
    const int d = pixGetDepth(P);
    const uint32_t w = uint32_t(pixGetWidth(P)), h = uint32_t(pixGetHeight(P));
    const bool alpha = d == 32 && pixGetSpp(P) == 4;
    const uint16_t spp = d == 32 ? (alpha ? 4 : 3) : 1;
    const GdPictureStatus st =
        beginTiffPage(t, w, h, d, alpha, XRes, YRes, Compression, JpegQuality);
    if (st != GdPictureStatus::OK)
        return st;

    const size_t rowBytes = d == 1 ? (w + 7) / 8 : size_t(w) * spp;
    std::vector<uint8_t> line(rowBytes);
    const l_uint32 *data = pixGetData(P);
    const int wpl = pixGetWpl(P);
    for (uint32_t y = 0; y < h; ++y) {
        const l_uint32 *row = data + size_t(y) * size_t(wpl);
        if (d == 1 || d == 8) {
            // Leptonica keeps the first pixel in the most significant byte of a word.
            const size_t words = rowBytes / 4;
            for (size_t i = 0; i < words; ++i) {
                const uint32_t v = row[i];
                line[4 * i] = uint8_t(v >> 24);
                line[4 * i + 1] = uint8_t(v >> 16);
                line[4 * i + 2] = uint8_t(v >> 8);
                line[4 * i + 3] = uint8_t(v);
            }
            for (size_t i = words * 4; i < rowBytes; ++i)
                line[i] = uint8_t(GET_DATA_BYTE(row, int(i)));
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = row[x];
                uint8_t *o = line.data() + size_t(x) * spp;
                o[0] = uint8_t(v >> 24);
                o[1] = uint8_t(v >> 16);
                o[2] = uint8_t(v >> 8);
                if (alpha)
                    o[3] = uint8_t(v);
            }
        }
        if (TIFFWriteScanline(t, line.data(), y, 0) < 0) {
            H.Failed = true;
            return GdPictureStatus::GenericError;
        }
    }
    if (!TIFFWriteDirectory(t)) {
        H.Failed = true;
        return GdPictureStatus::GenericError;
    }
    return GdPictureStatus::OK;
}

GdPictureStatus TiffCloseWrite(TiffHandle &H) {
    H.Drain();
    if (!H.Tif || !H.Work)
        return GdPictureStatus::WrongState;
    // libtiff owns the descriptor: flush, then close through libtiff. (In a commit batch the
    // file is flushed with the batch's others.)
    bool ok = TIFFFlush(H.Tif) == 1;
    if (ok && CommitBatch::Current())
        StartWriteback(H.Work->Fd());
    else if (ok)
        ok = ::fsync(H.Work->Fd()) == 0;
    TIFFClose(H.Tif);
    H.Tif = nullptr;
    H.Work->ReleaseFd();
    if (!ok || H.Failed)
        return GdPictureStatus::GenericError; // the work file is removed with the handle
    return H.Work->Commit(true) ? GdPictureStatus::OK : GdPictureStatus::CanNotCreateFile;
}

// ---- Pages decoded on first use ----

namespace {

// What a page's tags say, read without decoding it.
struct PageTags {
    uint32_t W = 0, H = 0;
    uint16_t Bps = 1, Spp = 1, Photo = PHOTOMETRIC_MINISWHITE, Comp = COMPRESSION_NONE;
    uint16_t Planar = PLANARCONFIG_CONTIG, Orientation = ORIENTATION_TOPLEFT;
    bool Tiled = false;
    float XRes = 0, YRes = 0;
};

bool readTags(TIFF *t, PageTags &p) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.W);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.H);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.Bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.Spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.Comp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.Planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &p.Orientation);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.Photo))
        p.Photo = p.Spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    p.Tiled = TIFFIsTiled(t) != 0;
    p.XRes = resolutionDpi(t, TIFFTAG_XRESOLUTION);
    p.YRes = resolutionDpi(t, TIFFTAG_YRESOLUTION);
    return p.W > 0 && p.H > 0 && p.W <= INT32_MAX && p.H <= INT32_MAX;
}

bool grayscale(const PageTags &p) {
    return p.Spp == 1 && (p.Photo == PHOTOMETRIC_MINISWHITE || p.Photo == PHOTOMETRIC_MINISBLACK);
}

class TiffPage final : public LazyPixels {
public:
    TiffPage(std::shared_ptr<TiffHandle> h, int32_t page, const PageTags &tags)
        : h_(std::move(h)), page_(page), tags_(tags) {}

    int32_t Width() const override { return int32_t(tags_.W); }
    int32_t Height() const override { return int32_t(tags_.H); }
    // As TiffReadPage gives it: one bit, grey, or colour through the RGBA decoder (grey pages
    // of other depths come back as grey).
    int Depth() const override {
        if (grayscale(tags_) && tags_.Bps == 1)
            return 1;
        if (tags_.Spp == 1 && tags_.Photo != PHOTOMETRIC_PALETTE)
            return 8;
        return 32;
    }
    int Spp() const override { return Depth() == 32 && (tags_.Spp == 4 || tags_.Spp == 2) ? 4 : 3; }
    PixPtr Decode(GdPictureStatus &Status) override {
        float xr = 0, yr = 0;
        uint32_t comp = 0;
        return TiffReadPage(*h_, page_, xr, yr, comp, Status);
    }
    // Thresholding a one-bit page changes nothing.
    bool ToBitonal() override { return Depth() == 1; }

    bool CopyCodedTiffPage(TiffHandle &W, uint32_t Compression, float XRes, float YRes) override {
        W.Drain();
        const uint16_t comp = targetCompression(Compression);
        // Only codings that need no settings of their own, of pages laid out as the decoder
        // reads them, at the resolution the page is written with.
        const bool plainCoding = comp == COMPRESSION_CCITTFAX4 || comp == COMPRESSION_CCITTFAX3 ||
                                 comp == COMPRESSION_LZW || comp == COMPRESSION_NONE ||
                                 comp == COMPRESSION_PACKBITS || comp == COMPRESSION_ADOBE_DEFLATE;
        const bool plainLayout =
            !tags_.Tiled && tags_.Planar == PLANARCONFIG_CONTIG &&
            tags_.Orientation == ORIENTATION_TOPLEFT &&
            ((grayscale(tags_) && (tags_.Bps == 1 || tags_.Bps == 8)) ||
             (tags_.Photo == PHOTOMETRIC_RGB && tags_.Bps == 8 && tags_.Spp == 3));
        if (comp != tags_.Comp || !plainCoding || !plainLayout || !W.Tif || XRes != tags_.XRes ||
            YRes != tags_.YRes)
            return false;
        TIFF *src = h_->Tif;
        if (!h_->Select(tdir_t(page_ - 1), true))
            return false;
        // Every strip is read before anything is written, so a failure leaves W untouched.
        const tstrip_t strips = TIFFNumberOfStrips(src);
        std::vector<std::vector<uint8_t>> data(strips);
        uint64_t total = 0;
        for (tstrip_t i = 0; i < strips; ++i) {
            const tmsize_t n = TIFFRawStripSize(src, i);
            total += uint64_t(n > 0 ? n : 0);
            if (n <= 0 || total > uint64_t(kMaxSingleAlloc))
                return false;
            data[i].resize(size_t(n));
            if (TIFFReadRawStrip(src, i, data[i].data(), n) != n)
                return false;
        }
        TIFF *t = W.Tif;
        uint32_t rowsPerStrip = tags_.H;
        TIFFGetFieldDefaulted(src, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(src, TIFFTAG_FILLORDER, &fillOrder);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, tags_.W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, tags_.H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, tags_.Bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, tags_.Spp);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, tags_.Photo);
        TIFFSetField(t, TIFFTAG_FILLORDER, fillOrder);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        uint32_t options = 0;
        if (comp == COMPRESSION_CCITTFAX3 && TIFFGetField(src, TIFFTAG_GROUP3OPTIONS, &options))
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
        if (comp == COMPRESSION_CCITTFAX4 && TIFFGetField(src, TIFFTAG_GROUP4OPTIONS, &options))
            TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, options);
        uint16_t predictor = PREDICTOR_NONE;
        if ((comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE) &&
            TIFFGetField(src, TIFFTAG_PREDICTOR, &predictor))
            TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, XRes > 0 ? XRes : DefaultResolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, YRes > 0 ? YRes : DefaultResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
        for (tstrip_t i = 0; i < strips; ++i)
            if (TIFFWriteRawStrip(t, i, data[i].data(), tmsize_t(data[i].size())) < 0) {
                W.Failed = true;
                return true; // the directory is half written: the file fails on close
            }
        if (!TIFFWriteDirectory(t))
            W.Failed = true;
        return true;
    }

    // A one-bit Group 4 page in one strip, laid out as it is shown, is one T.6 stream as it
    // stands (bits reversed for a least-significant-first fill order). Several strips each
    // start from a white reference line, so they are not one stream: such pages are decoded.
    bool CodedG4(std::vector<uint8_t> &Out, bool &BlackIs1) override {
        BlackIs1 = false;
        if (tags_.Comp != COMPRESSION_CCITTFAX4 || tags_.Bps != 1 || !grayscale(tags_) ||
            tags_.Tiled || tags_.Orientation != ORIENTATION_TOPLEFT)
            return false;
        TIFF *src = h_->Tif;
        if (!src || !h_->Select(tdir_t(page_ - 1), true) || TIFFNumberOfStrips(src) != 1)
            return false;
        uint32_t options = 0;
        if (TIFFGetField(src, TIFFTAG_GROUP4OPTIONS, &options) &&
            (options & GROUP4OPT_UNCOMPRESSED))
            return false;
        const tmsize_t n = TIFFRawStripSize(src, 0);
        if (n <= 0 || n > kMaxSingleAlloc)
            return false;
        Out.resize(size_t(n));
        if (TIFFReadRawStrip(src, 0, Out.data(), n) != n)
            return false;
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(src, TIFFTAG_FILLORDER, &fillOrder);
        if (fillOrder == FILLORDER_LSB2MSB)
            TIFFReverseBits(Out.data(), n);
        BlackIs1 = tags_.Photo == PHOTOMETRIC_MINISBLACK;
        return true;
    }

private:
    // The compression TiffWritePage would choose for this page.
    uint16_t targetCompression(uint32_t Compression) const {
        return pageCompression(Compression, Depth());
    }

    std::shared_ptr<TiffHandle> h_;
    int32_t page_;
    PageTags tags_;
};

} // namespace

std::unique_ptr<LazyPixels> TiffLazyPage(std::shared_ptr<TiffHandle> H, int32_t Page, float &XRes,
                                         float &YRes, uint32_t &Compression,
                                         GdPictureStatus &Status) {
    TIFF *t = H ? H->Tif : nullptr;
    if (!t || Page < 1 || Page > TiffPageCount(*H) || !H->Select(tdir_t(Page - 1))) {
        Status = GdPictureStatus::InvalidParameter;
        return nullptr;
    }
    PageTags tags;
    if (!readTags(t, tags)) {
        Status = GdPictureStatus::UnknownImageFormat;
        return nullptr;
    }
    if (!WithinBudget(tags.W, tags.H)) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    // Pages the RGBA decoder would refuse are refused now, as a decoding load does.
    char emsg[1024] = "";
    if (!(grayscale(tags) && (tags.Bps == 1 || tags.Bps == 8) && !tags.Tiled) &&
        !TIFFRGBAImageOK(t, emsg)) {
        AddWarning(emsg);
        Status = GdPictureStatus::UnsupportedImageFormat;
        return nullptr;
    }
    XRes = tags.XRes;
    YRes = tags.YRes;
    Compression = tags.Comp;
    Status = GdPictureStatus::OK;
    return std::make_unique<TiffPage>(std::move(H), Page, tags);
}

void TiffWriteG4Strip(TiffHandle &H, uint32_t Width, uint32_t Height, const uint8_t *Data,
                      size_t Size, float XRes, float YRes) {
    H.Drain();
    TIFF *t = H.Tif;
    if (!t || !Data || Size == 0 || Size > size_t(kMaxSingleAlloc)) {
        H.Failed = true;
        return;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, Height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, XRes > 0 ? XRes : DefaultResolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, YRes > 0 ? YRes : DefaultResolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(Data), tmsize_t(Size)) < 0 ||
        !TIFFWriteDirectory(t))
        H.Failed = true;
}

GdPictureStatus TiffWriteRecord(TiffHandle &H, ImageRecord &R, uint32_t Compression,
                                int32_t JpegQuality) {
    if (R.Pixels)
        return TiffWritePage(H, R.Pixels.get(), R.XRes, R.YRes, Compression, JpegQuality);
    if (!R.Lazy)
        return GdPictureStatus::InvalidParameter;
    if (R.Lazy->CopyCodedTiffPage(H, Compression, R.XRes, R.YRes))
        return H.Failed ? GdPictureStatus::GenericError : GdPictureStatus::OK;
    // Decoded for this write only: the page stays unchanged for later copies.
    GdPictureStatus st = GdPictureStatus::OK;
    PixPtr p = R.Lazy->Decode(st);
    if (!p)
        return st == GdPictureStatus::OK ? GdPictureStatus::GenericError : st;
    return TiffWritePage(H, p.get(), R.XRes, R.YRes, Compression, JpegQuality);
}

bool EncodeMMR(Pix *P, std::vector<uint8_t> &Out) {
    // libtiff's Group 4 coder writes one strip of pure T.6 data; the strip is copied raw.
    if (!P || pixGetDepth(P) != 1)
        return false;
    std::vector<uint8_t> file;
    return writeMemoryTiff(file,
                           [&](TiffHandle &h) {
                               return TiffWritePage(h, P, 0, 0, TiffCompression::CCITT4, 0);
                           }) &&
           rawStripOfMemoryTiff(file, Out);
}

} // namespace nv::sdk::detail
