// The real imaging object: images of the store, loaded, converted and saved through the
// codecs of this layer.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace nv::sdk::detail {

namespace {

// Tells TIFF by content, not by file extension: the byte-order mark II or MM, then 42 for classic
// TIFF or 43 for BigTIFF, stored in that byte order. A file shorter than four bytes counts as not
// TIFF.
bool isTiffFile(const InputFile &file) {
    unsigned char m[4] = {0, 0, 0, 0};
    if (file.ReadAt(m, 4, 0) != 4)
        return false;
    return ((m[0] == 'I' && m[1] == 'I' && m[2] == 42 && m[3] == 0) ||
            (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 42) ||
            (m[0] == 'I' && m[1] == 'I' && m[2] == 43 && m[3] == 0) ||
            (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 43));
}

// Turns image ids into records of the shared ImageStore and works on those. peek() gives a record
// as it stands, find() also decodes a page that is still lazy; use find() before touching Pixels.
// Edits go mostly through replace(), stream-based saves through saveStream(), and new images enter
// the store through add() or load(). The outcome is kept in stat_: methods that return an id give
// 0 on failure and leave the reason there.
class RealImaging final : public IGdPictureImaging, private CallState {
public:
    RealImaging() { InstallMessageHandlers(); }
    ~RealImaging() override = default;

    // Nothing to release here: the images belong to ImageStore and are given back by id through
    // ReleaseGdPictureImage.
    void Dispose() override {}
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return warnings_; }
    std::string LastFileError() override { return fileError_; }

    // ---- Loading ----
    int32_t CreateGdPictureImageFromFile(const String &Path) override {
        Call c(*this);
        return load(PathOf(Path), false);
    }
    // The flag matters for TIFF alone: it keeps the reader on the record so that other pages can
    // be selected later. Files of other formats load just as they do through
    // CreateGdPictureImageFromFile.
    int32_t TiffCreateMultiPageFromFile(const String &Path) override {
        Call c(*this);
        return load(PathOf(Path), true);
    }
    int32_t CreateNewGdPictureImage(int32_t Width, int32_t Height, int32_t BitDepth,
                                    uint32_t BackColor) override {
        Call c(*this);
        // This test must come before the casts below, because a negative size cast to uint64_t
        // would become a huge number.
        if (Width <= 0 || Height <= 0)
            return fail(GdPictureStatus::InvalidParameter);
        if (!WithinBudget(uint64_t(Width), uint64_t(Height)))
            return fail(GdPictureStatus::OutOfMemory);
        // Rounds the request up to a depth this layer works with: 0 or 1 gives 1 bit, 4 gives 8,
        // and 16 or 24 gives 32.
        const int d = BitDepth <= 1 ? 1 : BitDepth <= 8 ? 8 : 32;
        PixPtr p(pixCreate(Width, Height, d));
        if (!p)
            return fail(GdPictureStatus::OutOfMemory);
        // BackColor is ARGB.
        const uint32_t r = (BackColor >> 16) & 255, g = (BackColor >> 8) & 255, b = BackColor & 255;
        // A set bit is black in a 1-bit Pix, so a dark background (mean under 128) fills with 1.
        // The 8-bit case below uses weighted luma instead: pure red gives 255 * 299 / 1000 = 76.
        if (d == 1)
            pixSetAllArbitrary(p.get(), (r + g + b) / 3 < 128 ? 1 : 0);
        else if (d == 8)
            pixSetAllArbitrary(p.get(), (r * 299 + g * 587 + b * 114) / 1000);
        else {
            // Leptonica keeps red in the highest byte and alpha in the lowest, so the ARGB value
            // has to be reordered: 0x80FF0000 becomes 0xFF0000FF here, with alpha forced opaque.
            pixSetAllArbitrary(p.get(), r << 24 | g << 16 | b << 8 | 255);
            // Only a requested depth of exactly 32 gets a real alpha channel. The fill is then
            // repeated with the caller's alpha, so 0x80FF0000 ends as 0xFF000080. A 24-bit request
            // also has 32-bit words but stays at three samples.
            if (BitDepth == 32) {
                pixSetSpp(p.get(), 4);
                pixSetAllArbitrary(p.get(), r << 24 | g << 16 | b << 8 | (BackColor >> 24));
            }
        }
        // A resolution of 0 means unknown; the getters and writers here replace it with
        // DefaultResolution.
        return add(std::move(p), 0, 0, 0);
    }
    int32_t CreateClonedGdPictureImage(int32_t ImageID) override {
        Call c(*this);
        auto rec = find(ImageID);
        if (!rec)
            return 0;
        // A deep copy, so later edits of either image leave the other alone. Only the current page
        // is cloned: add() builds a new record without the source's Reader or open writers.
        PixPtr p(pixCopy(nullptr, rec->Pixels.get()));
        if (!p)
            return fail(GdPictureStatus::OutOfMemory);
        return add(std::move(p), rec->XRes, rec->YRes, rec->Compression);
    }
    int32_t CreateClonedGdPictureImageArea(int32_t ImageID, int32_t Left, int32_t Top,
                                           int32_t Width, int32_t Height) override {
        Call c(*this);
        auto rec = find(ImageID);
        if (!rec)
            return 0;
        // clip() has already put the reason into stat_ when it returns null.
        PixPtr p = clip(rec->Pixels.get(), Left, Top, Width, Height);
        if (!p)
            return 0;
        return add(std::move(p), rec->XRes, rec->YRes, rec->Compression);
    }
    GdPictureStatus ReleaseGdPictureImage(int32_t ImageID) override {
        Call c(*this);
        return ImageStore::Instance().Remove(ImageID) ? ok()
                                                      : set(GdPictureStatus::InvalidParameter);
    }

    // ---- Multipage TIFF ----
    bool TiffIsMultiPage(int32_t ImageID) override {
        // Asks whether the record has a reader, not how many pages there are: a one-page TIFF
        // opened through TiffCreateMultiPageFromFile answers true, while a five-page TIFF opened
        // through CreateGdPictureImageFromFile answers false.
        auto rec = peek(ImageID);
        return rec && rec->Reader;
    }
    int32_t TiffGetPageCount(int32_t ImageID) override {
        auto rec = peek(ImageID);
        if (!rec)
            return 0;
        ok();
        return rec->PageCount;
    }
    // Moves the record to another page of its TIFF without decoding anything. It uses peek() so
    // that a page about to be left is not decoded for nothing. Pages count from 1.
    GdPictureStatus TiffSelectPage(int32_t ImageID, int32_t Page) override {
        Call c(*this);
        auto rec = peek(ImageID);
        if (!rec)
            return stat_;
        // An image without a reader behaves as a document of one page.
        if (!rec->Reader)
            return Page == 1 ? ok() : set(GdPictureStatus::InvalidParameter);
        if (Page < 1 || Page > rec->PageCount)
            return set(GdPictureStatus::InvalidParameter);
        // Returning early keeps the pixels in memory, and with them any edits made to the current
        // page.
        if (Page == rec->CurrentPage)
            return ok();
        // Decoded on first use of the pixels.
        GdPictureStatus st;
        float xr = 0, yr = 0;
        uint32_t comp = 0;
        // The new page is prepared before the record is touched, so on failure the record still
        // shows its former page.
        auto lazy = TiffLazyPage(rec->Reader, Page, xr, yr, comp, st);
        if (!lazy)
            return set(st);
        // From here the old page's pixels are gone, including edits; selecting that page again
        // reads it from the file. All fields below must change together, since sizes and
        // resolution are answered from the record before any decoding.
        rec->Pixels.reset();
        rec->Lazy = std::move(lazy);
        rec->XRes = xr;
        rec->YRes = yr;
        rec->Compression = comp;
        rec->CurrentPage = Page;
        return ok();
    }
    GdPictureStatus TiffSaveAsMultiPageFile(int32_t ImageID, const String &Path,
                                            uint32_t Compression) override {
        return TiffSaveAsMultiPageFile_2(ImageID, Path, Compression, 75);
    }
    // Starts a multi-page TIFF with this image as first page. The open writer is parked on the
    // image's record, so ImageID becomes the MultiPageID for the add calls, and
    // TiffCloseMultiPageFile must follow to finish the file.
    GdPictureStatus TiffSaveAsMultiPageFile_2(int32_t ImageID, const String &Path,
                                              uint32_t Compression, int32_t JpegQuality) override {
        Call c(*this);
        auto rec = peek(ImageID);
        if (!rec)
            return stat_;
        // A record holds one TIFF writer at a time; the earlier file has to be closed before
        // another is started from the same image.
        if (rec->Writer)
            return set(GdPictureStatus::WrongState);
        GdPictureStatus st;
        auto w = TiffOpenWrite(PathOf(Path), st);
        if (!w)
            return set(st);
        // Takes the whole record rather than its pixels, so a page still in lazy form can be
        // handed over without decoding it first.
        st = TiffWriteRecord(*w, *rec, Compression, JpegQuality);
        if (st != GdPictureStatus::OK)
            return set(st);
        // Stored only after the first page went in: a failed start leaves the record without a
        // writer, and the start can be tried again.
        rec->Writer = std::move(w);
        rec->WriterCompression = Compression;
        rec->WriterQuality = JpegQuality;
        return ok();
    }
    GdPictureStatus TiffAddToMultiPageFile(int32_t MultiPageID, int32_t ImageID) override {
        auto h = peek(MultiPageID);
        if (!h)
            return stat_;
        // Compression and quality are the ones remembered when the file was started;
        // TiffAddToMultiPageFile_3 allows other values for a single page.
        return TiffAddToMultiPageFile_3(MultiPageID, ImageID, h->WriterCompression,
                                        h->WriterQuality);
    }
    GdPictureStatus TiffAddToMultiPageFile_3(int32_t MultiPageID, int32_t ImageID,
                                             uint32_t Compression, int32_t JpegQuality) override {
        Call c(*this);
        auto h = peek(MultiPageID);
        // The second lookup is skipped when the first fails, so one null test on rec covers both
        // ids and stat_ holds the reason of whichever failed.
        auto rec = h ? peek(ImageID) : nullptr;
        if (!rec)
            return stat_;
        if (!h->Writer)
            return set(GdPictureStatus::WrongState);
        return set(TiffWriteRecord(*h->Writer, *rec, Compression, JpegQuality));
    }
    GdPictureStatus TiffCloseMultiPageFile(int32_t MultiPageID) override {
        Call c(*this);
        auto h = peek(MultiPageID);
        if (!h)
            return stat_;
        if (h->Jbig2 || !h->Writer)
            return set(GdPictureStatus::WrongState);
        // The writer leaves the record before it is closed. Even if closing fails, the record is
        // free to start a new file and a second close reports WrongState.
        auto w = std::move(h->Writer);
        return set(TiffCloseWrite(*w));
    }
    GdPictureStatus TiffSaveMultiPageToFile(int32_t ImageID, const String &Path,
                                            uint32_t Compression) override {
        Call c(*this);
        // find() rather than peek(), because the current page is written from its pixels below.
        auto rec = find(ImageID);
        if (!rec)
            return stat_;
        GdPictureStatus st;
        auto w = TiffOpenWrite(PathOf(Path), st);
        if (!w)
            return set(st);
        if (!rec->Reader) {
            st = TiffWritePage(*w, rec->Pixels.get(), rec->XRes, rec->YRes, Compression, 75);
        } else {
            // Every page as it is now: the current page from memory, the others from the file.
            for (int32_t n = 1; n <= rec->PageCount && st == GdPictureStatus::OK; ++n) {
                // The current page may have been edited, so it must not be read from the file
                // again. With three pages and page 2 current, pages 1 and 3 are read from the
                // reader and page 2 comes from memory.
                if (n == rec->CurrentPage) {
                    st =
                        TiffWritePage(*w, rec->Pixels.get(), rec->XRes, rec->YRes, Compression, 75);
                    continue;
                }
                float xr = 0, yr = 0;
                uint32_t comp = 0;
                // Each page brings its own resolution, and its pixels are released at the end of
                // the turn, so one extra page at a time is held in memory.
                PixPtr p = TiffReadPage(*rec->Reader, n, xr, yr, comp, st);
                if (p)
                    st = TiffWritePage(*w, p.get(), xr, yr, Compression, 75);
            }
        }
        // TiffCloseWrite is reached only when no page failed; otherwise the first failure is
        // reported.
        if (st != GdPictureStatus::OK)
            return set(st);
        return set(TiffCloseWrite(*w));
    }
    // Writes all pages of the files named in a '|' separated list into one TIFF, in list order,
    // with one compression for all of them. The first file that fails ends the merge.
    GdPictureStatus TiffMergeFileList(const String &FileList, const String &Path,
                                      uint32_t Compression) override {
        Call c(*this);
        std::string list = PathOf(FileList);
        GdPictureStatus st;
        auto w = TiffOpenWrite(PathOf(Path), st);
        if (!w)
            return set(st);
        size_t start = 0;
        // Splits the list by hand. For "a.tif||b.jpg" start goes 0, 6, 7 and then 13, one past the
        // length of 12 plus the end position, which ends the loop. The empty part between the two
        // bars is skipped.
        while (start <= list.size() && st == GdPictureStatus::OK) {
            size_t bar = list.find('|', start);
            std::string one =
                list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            // size() + 1 is needed to stop: the loop condition accepts start == size(), so a list
            // ending in a bar gets one more turn with an empty name.
            start = bar == std::string::npos ? list.size() + 1 : bar + 1;
            if (one.empty())
                continue;
            const InputFile file(one);
            if (!file.IsOpen()) {
                st = refuseFile(file);
                break;
            }
            if (isTiffFile(file)) {
                auto r = TiffOpenRead(file, st);
                // r is part of the loop condition, so a TIFF that could not be opened runs no turn
                // and st carries the reason out.
                for (int32_t n = 1; r && st == GdPictureStatus::OK && n <= TiffPageCount(*r); ++n) {
                    float xr = 0, yr = 0;
                    uint32_t comp = 0;
                    PixPtr p = TiffReadPage(*r, n, xr, yr, comp, st);
                    if (p)
                        st = TiffWritePage(*w, p.get(), xr, yr, Compression, 75);
                }
            } else {
                float xr = 0, yr = 0;
                // A file that is not TIFF adds a single page.
                PixPtr p = LoadImageFile(file, xr, yr, st);
                if (p)
                    st = TiffWritePage(*w, p.get(), xr, yr, Compression, 75);
            }
        }
        if (st != GdPictureStatus::OK)
            return set(st);
        return set(TiffCloseWrite(*w));
    }

    // ---- Properties ----
    int32_t GetWidth(int32_t ImageID) override {
        // The property getters go through property() and so through peek(): asking for size, depth
        // or format does not decode a lazy page.
        return property(ImageID, [](ImageRecord &r) { return RecordWidth(r); });
    }
    int32_t GetHeight(int32_t ImageID) override {
        return property(ImageID, [](ImageRecord &r) { return RecordHeight(r); });
    }
    int32_t GetBitDepth(int32_t ImageID) override {
        return property(ImageID, [](ImageRecord &r) { return RecordBitDepth(r); });
    }
    uint32_t GetPixelFormat(int32_t ImageID) override {
        return property(ImageID, [](ImageRecord &r) { return RecordPixelFormat(r); });
    }
    float GetHorizontalResolution(int32_t ImageID) override {
        return property(ImageID,
                        [](ImageRecord &r) { return r.XRes > 0 ? r.XRes : DefaultResolution; });
    }
    float GetVerticalResolution(int32_t ImageID) override {
        return property(ImageID,
                        [](ImageRecord &r) { return r.YRes > 0 ? r.YRes : DefaultResolution; });
    }
    GdPictureStatus SetHorizontalResolution(int32_t ImageID, float Dpi) override {
        return setResolution(ImageID, Dpi, &ImageRecord::XRes);
    }
    GdPictureStatus SetVerticalResolution(int32_t ImageID, float Dpi) override {
        return setResolution(ImageID, Dpi, &ImageRecord::YRes);
    }
    // Stores one axis' resolution; rejects values outside (0, 100000]. The page is decoded
    // first: a changed page is never copied from its file.
    GdPictureStatus setResolution(int32_t ImageID, float Dpi, float ImageRecord::*Axis) {
        auto r = find(ImageID);
        if (!r)
            return stat_;
        // Written as !(Dpi > 0) so that NaN is refused too; Dpi <= 0 would let it pass.
        if (!(Dpi > 0) || Dpi > 100000)
            return set(GdPictureStatus::InvalidParameter);
        (*r).*Axis = Dpi;
        return ok();
    }
    uint32_t GetTiffCompression(int32_t ImageID) override {
        return property(ImageID, [](ImageRecord &r) { return r.Compression; });
    }
    // Get(record) of a live image, 0 (and the failure status) for an unknown one.
    template <class F>
    auto property(int32_t ImageID, F Get) -> decltype(Get(std::declval<ImageRecord &>())) {
        // The return type follows Get, so this one template serves the int32_t, uint32_t and float
        // getters. Status is set before Get runs, and an unknown id gives a zero value of the same
        // type.
        auto r = peek(ImageID);
        return r ? (ok(), Get(*r)) : decltype(Get(*r)){};
    }
    bool IsNegative(int32_t ImageID) override {
        auto r = find(ImageID);
        if (!r)
            return false;
        ok();
        Pix *p = r->Pixels.get();
        // Only 1-bit images can count as negative; for other depths the answer is false with
        // status OK.
        if (pixGetDepth(p) != 1)
            return false;
        l_float32 frac = 0;
        // Counts the set bits, which are black. At 60% black the page is negative; at exactly half
        // it is not.
        pixForegroundFraction(p, &frac);
        return frac > 0.5f;
    }
    bool IsBlank(int32_t ImageID) override {
        auto r = find(ImageID);
        if (!r)
            return false;
        ok();
        return PixIsOneColour(r->Pixels.get());
    }
    bool IsBlankPage(int32_t ImageID) override {
        auto r = find(ImageID);
        if (!r)
            return false;
        ok();
        // The limit is a length in inches turned into pixels, so it covers about the same area of
        // paper at any scan resolution: 600 dpi gives about twice the pixels of 300. A resolution
        // of 1 or less is treated as unknown, and the result is at least one pixel.
        const double dpi = r->YRes > 1 ? r->YRes : 300;
        return PixIsBlankPage(r->Pixels.get(),
                              std::max(1, int(std::lround(dpi * kBlankSpeckInches))));
    }
    GdPictureStatus GetPixelArrayByte8bpp(int32_t ImageID, std::vector<uint8_t> &Pixels) override {
        auto r = find(ImageID);
        if (!r)
            return stat_;
        // Works on a converted copy, so the stored image keeps its depth. Colour is reduced to
        // luminance, other depths are converted to 8 bits.
        PixPtr g(pixGetDepth(r->Pixels.get()) == 32 ? pixConvertRGBToLuminance(r->Pixels.get())
                                                    : pixConvertTo8(r->Pixels.get(), 0));
        if (!g)
            return set(GdPictureStatus::OutOfMemory);
        // The output is packed row by row without padding, with pixel (x, y) at y * w + x. Pix
        // rows are padded to 32-bit words instead: at width 10, wpl is 3, so a row takes 12 bytes
        // in the Pix and 10 in the output.
        const int w = pixGetWidth(g.get()), h = pixGetHeight(g.get()), wpl = pixGetWpl(g.get());
        Pixels.resize(size_t(w) * size_t(h));
        const l_uint32 *d = pixGetData(g.get());
        // Bytes inside a Pix word follow the machine's byte order, so they are picked with
        // GET_DATA_BYTE; copying whole rows would mix up the pixels on little-endian machines.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Pixels[size_t(y) * size_t(w) + size_t(x)] =
                    uint8_t(GET_DATA_BYTE(d + size_t(y) * size_t(wpl), x));
        return ok();
    }

    // ---- Conversions ----
    GdPictureStatus ConvertTo1Bpp(int32_t ImageID) override {
        // Tries the cheap way first, where a lazy page applies the threshold while it is decoded.
        // A false result also covers an unknown id, which replace() then reports.
        if (lazyToBitonal(ImageID))
            return ok();
        return replace(ImageID, [](Pix *p) { return BinarizeThreshold(p, 128); });
    }
    GdPictureStatus ConvertTo1BppFast(int32_t ImageID) override {
        auto r = peek(ImageID);
        // Avoids decoding a page that is already 1 bit, so its lazy form is kept.
        if (r && r->Lazy && r->Lazy->Depth() == 1) // one bit stays as it is
            return ok();
        return replace(ImageID, [](Pix *p) { return BinarizeFast(p); });
    }
    // A page not produced yet that can take the threshold while it is produced.
    bool lazyToBitonal(int32_t ImageID) {
        Call c(*this);
        auto r = peek(ImageID);
        return r && r->Lazy && r->Lazy->ToBitonal();
    }
    GdPictureStatus ConvertTo1BppBradley(int32_t ImageID, int32_t Threshold) override {
        return replace(ImageID, [Threshold](Pix *p) { return BinarizeBradley(p, Threshold); });
    }
    GdPictureStatus ConvertTo1BppSauvola(int32_t ImageID, float Factor) override {
        return replace(ImageID, [Factor](Pix *p) { return BinarizeSauvola(p, Factor); });
    }
    GdPictureStatus ConvertTo1BppAT(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return BinarizeOtsu(p); });
    }
    GdPictureStatus ConvertTo8BppQ(int32_t ImageID, int32_t) override {
        return replace(ImageID, [](Pix *p) {
            // The colour-count parameter is ignored: the result is plain 8-bit grey, whatever
            // number is passed.
            return PixPtr(pixGetDepth(p) == 32 ? pixConvertRGBToLuminance(p) : pixConvertTo8(p, 0));
        });
    }
    GdPictureStatus ConvertTo24BppRGB(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) {
            // pixConvertTo32 gives a new image even for 32-bit input, so setting three samples
            // here drops the alpha channel of the result without touching the source.
            PixPtr q(pixConvertTo32(p));
            if (q)
                pixSetSpp(q.get(), 3);
            return q;
        });
    }
    // Gives the same result as the 24-bit call: 32-bit words with three samples and no alpha.
    GdPictureStatus ConvertTo32BppRGB(int32_t ImageID) override {
        return ConvertTo24BppRGB(ImageID);
    }

    // ---- Geometry ----
    GdPictureStatus Resize(int32_t ImageID, int32_t Width, int32_t Height, uint32_t) override {
        // Sizes are tested for sign before the casts to unsigned, and against the memory budget
        // before any pixels are allocated. The mode parameter is not used.
        if (Width <= 0 || Height <= 0)
            return set(GdPictureStatus::InvalidParameter);
        if (!WithinBudget(uint64_t(Width), uint64_t(Height)))
            return set(GdPictureStatus::OutOfMemory);
        return replace(
            ImageID, [Width, Height](Pix *p) { return PixPtr(pixScaleToSize(p, Width, Height)); });
    }
    GdPictureStatus ResizeWidthRatio(int32_t ImageID, int32_t Width, uint32_t Mode) override {
        auto r = find(ImageID);
        if (!r)
            return stat_;
        // Keeps the aspect ratio: 1000 x 500 at width 300 gives factor 0.3 and height 150. For
        // very flat images the other side can round to 0, as with 5000 x 10 at width 100, and
        // Resize then answers InvalidParameter.
        const double f = double(Width) / pixGetWidth(r->Pixels.get());
        return Resize(ImageID, Width, int32_t(std::lround(pixGetHeight(r->Pixels.get()) * f)),
                      Mode);
    }
    GdPictureStatus ResizeHeightRatio(int32_t ImageID, int32_t Height, uint32_t Mode) override {
        auto r = find(ImageID);
        if (!r)
            return stat_;
        const double f = double(Height) / pixGetHeight(r->Pixels.get());
        return Resize(ImageID, int32_t(std::lround(pixGetWidth(r->Pixels.get()) * f)), Height,
                      Mode);
    }
    GdPictureStatus Rotate(int32_t ImageID, uint32_t RotateFlipType) override {
        // The value counts clockwise quarter turns, 0 to 3; flips are not accepted.
        if (RotateFlipType > 3)
            return set(GdPictureStatus::InvalidParameter);
        // No turn is needed, but the id is still checked so that an unknown image is reported.
        if (RotateFlipType == 0)
            return find(ImageID) ? ok() : stat_;
        // Shares the record that replace() works on and is kept for the swap below. It may be
        // null, but then replace() fails as well and r is not used.
        auto r = find(ImageID);
        GdPictureStatus st = replace(ImageID, [RotateFlipType](Pix *p) {
            return PixPtr(RotateFlipType == 2 ? pixRotate180(nullptr, p)
                                              : pixRotateOrth(p, int(RotateFlipType)));
        });
        // After a quarter turn the old horizontal axis is vertical, so the resolutions change
        // places: a 204 x 98 dpi fax page becomes 98 x 204. A half turn leaves them alone.
        if (st == GdPictureStatus::OK && RotateFlipType != 2)
            std::swap(r->XRes, r->YRes);
        return st;
    }
    GdPictureStatus Crop(int32_t ImageID, int32_t Left, int32_t Top, int32_t Width,
                         int32_t Height) override {
        Call c(*this);
        auto r = find(ImageID);
        if (!r)
            return stat_;
        // Goes without replace() on purpose of status: clip() distinguishes a bad rectangle from
        // lack of memory, while replace() would report any null as GenericError.
        PixPtr p = clip(r->Pixels.get(), Left, Top, Width, Height);
        if (!p)
            return stat_;
        r->Pixels = std::move(p);
        return ok();
    }
    GdPictureStatus AutoDeskew(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) {
            // For a page without clear skew the library returns another reference to the same Pix,
            // which its reference count allows to be stored again. If deskewing fails, a copy
            // stands in, so the call succeeds with the page unchanged.
            PixPtr q(pixDeskew(p, 0));
            return q ? std::move(q) : PixPtr(pixCopy(nullptr, p));
        });
    }

    // ---- Filters ----
    GdPictureStatus FxGrayscale(int32_t ImageID) override { return ConvertTo8BppQ(ImageID, 256); }
    GdPictureStatus FxNegative(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return PixPtr(pixInvert(nullptr, p)); });
    }
    GdPictureStatus FxBitonalDilate(int32_t ImageID) override {
        // Thickens black by one pixel on every side, diagonals included. Other depths get an
        // unchanged copy, because replace() treats a null result as failure.
        return replace(ImageID, [](Pix *p) {
            return PixPtr(pixGetDepth(p) == 1 ? pixDilateBrick(nullptr, p, 3, 3)
                                              : pixCopy(nullptr, p));
        });
    }
    GdPictureStatus FxBitonalDilate4(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) {
            if (pixGetDepth(p) != 1)
                return PixPtr(pixCopy(nullptr, p));
            // Joins a horizontal and a vertical dilation, so black grows in four directions only.
            // A single black pixel becomes a cross of 5 pixels, where FxBitonalDilate makes a
            // square of 9.
            PixPtr h(pixDilateBrick(nullptr, p, 3, 1));
            PixPtr v(pixDilateBrick(nullptr, p, 1, 3));
            return h && v ? PixPtr(pixOr(nullptr, h.get(), v.get())) : nullptr;
        });
    }

    GdPictureStatus FxSoften(int32_t ImageID, int32_t Strength) override {
        return replace(ImageID, [Strength](Pix *p) { return FilterSoften(p, Strength); });
    }
    GdPictureStatus FxSmooth(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return FilterSmooth(p); });
    }
    GdPictureStatus FxSharpen(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return FilterSharpen(p, 1, 0.7f); });
    }
    GdPictureStatus FxEdgeEnhance(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return FilterSharpen(p, 2, 0.5f); });
    }
    GdPictureStatus FxBitonalDespeckleAdvanced(int32_t ImageID, int32_t,
                                               int32_t Strength) override {
        return replace(ImageID, [Strength](Pix *p) { return FilterDespeckle(p, Strength); });
    }
    GdPictureStatus RemoveLines(int32_t ImageID, uint32_t Orientation) override {
        // Exactly one of the two orientations per call; a combined value such as 3 is refused.
        if (Orientation != 1 && Orientation != 2)
            return set(GdPictureStatus::InvalidParameter);
        return replace(ImageID,
                       [Orientation](Pix *p) { return FilterRemoveLines(p, Orientation); });
    }
    GdPictureStatus CropBlackBorders(int32_t ImageID) override {
        return replace(ImageID, [](Pix *p) { return FilterCropBlackBorders(p); });
    }
    GdPictureStatus CropBlackBordersEx(int32_t ImageID) override {
        return CropBlackBorders(ImageID);
    }
    GdPictureStatus SwapColor(int32_t ImageID, uint32_t From, uint32_t To,
                              float Threshold) override {
        return replace(ImageID, [=](Pix *p) { return FilterSwapColor(p, From, To, Threshold); });
    }
    int32_t CreateThumbnailHQ(int32_t ImageID, int32_t Width, int32_t Height) override {
        return thumbnail(ImageID, Width, Height, false, 0);
    }
    int32_t CreateThumbnailHQ_2(int32_t ImageID, int32_t Width, int32_t Height,
                                uint32_t BackColor) override {
        return thumbnail(ImageID, Width, Height, true, BackColor);
    }
    // Scales the source to the target rectangle and copies it over the destination's pixels in
    // place. The source image is not changed, and the last parameter is ignored.
    GdPictureStatus DrawGdPictureImage(int32_t SrcImageID, int32_t DstImageID, int32_t DstLeft,
                                       int32_t DstTop, int32_t DstWidth, int32_t DstHeight,
                                       uint32_t) override {
        Call c(*this);
        auto src = find(SrcImageID);
        auto dst = src ? find(DstImageID) : nullptr;
        if (!dst)
            return stat_;
        if (DstWidth <= 0 || DstHeight <= 0 ||
            !WithinBudget(uint64_t(DstWidth), uint64_t(DstHeight)))
            return set(GdPictureStatus::InvalidParameter);
        PixPtr scaled(pixScaleToSize(src->Pixels.get(), DstWidth, DstHeight));
        if (!scaled)
            return set(GdPictureStatus::OutOfMemory);
        // pixRasterop needs both images at the same depth, so the scaled copy is converted to that
        // of the destination.
        const int dd = pixGetDepth(dst->Pixels.get());
        PixPtr conv(dd == 1   ? pixConvertTo1(scaled.get(), 128)
                    : dd == 8 ? pixConvertTo8(scaled.get(), 0)
                              : pixConvertTo32(scaled.get()));
        if (!conv)
            return set(GdPictureStatus::OutOfMemory);
        // The position is not checked beforehand: pixRasterop clips to the destination, so
        // negative offsets or an overhanging rectangle draw just the part that falls inside.
        pixRasterop(dst->Pixels.get(), DstLeft, DstTop, DstWidth, DstHeight, PIX_SRC, conv.get(), 0,
                    0);
        return ok();
    }

    GdPictureStatus FontSetUnit(uint32_t Unit) override {
        if (Unit != 2 && Unit != 3) // pixels or points
            return set(GdPictureStatus::InvalidParameter);
        // The unit stays in force for later text calls on this object, on whichever image they
        // work.
        fontUnit_ = Unit;
        return ok();
    }
    float GetTextWidth(int32_t ImageID, const String &Text, const String &FontName, float FontSize,
                       uint32_t FontStyle) override {
        auto r = find(ImageID);
        if (!r)
            return 0;
        // The size limits apply after conversion to pixels, so the same point size may pass at a
        // low resolution and fail at a high one. The negated test also refuses NaN.
        const double px = toPixels(*r, FontSize);
        if (!(px > 0) || px > 10000) {
            stat_ = GdPictureStatus::InvalidParameter;
            return 0;
        }
        ok();
        // In the font unit: pixels, or points at the image's resolution.
        const double w = TextWidthPixels(Text, FontName, px, FontStyle);
        // Undoes the conversion made by toPixels(): a text 300 pixels wide on a 300 dpi image
        // measures 72 points.
        return float(fontUnit_ == 3 ? w * 72.0 / yres(*r) : w);
    }
    GdPictureStatus DrawRotatedText(int32_t ImageID, float Angle, const String &Text, int32_t Left,
                                    int32_t Top, float FontSize, uint32_t FontStyle, uint32_t Argb,
                                    const String &FontName, bool AntiAlias) override {
        // The record is needed before replace() because a size in points depends on the image's
        // resolution.
        auto r = find(ImageID);
        if (!r)
            return stat_;
        const double px = toPixels(*r, FontSize);
        if (!(px > 0) || px > 10000)
            return set(GdPictureStatus::InvalidParameter);
        // Capturing by reference is fine because replace() runs the function before it returns.
        return replace(ImageID, [&](Pix *p) {
            return DrawText(p, Angle, Text, Left, Top, px, FontStyle, Argb, FontName, AntiAlias);
        });
    }

    std::vector<int32_t> OMRDetectMarks(int32_t ImageID, const std::vector<SdkRectF> &Areas,
                                        int32_t AreasCount, double Sensitivity,
                                        std::vector<int32_t> &Confidences, bool) override {
        // Rectangular and oval marks share omr() and differ only in its last argument. The
        // trailing bool of both public methods is ignored.
        return omr(ImageID, Areas, AreasCount, Sensitivity, Confidences, false);
    }
    std::vector<int32_t> OMRDetectOvalMarks(int32_t ImageID, const std::vector<SdkRectF> &Areas,
                                            int32_t AreasCount, double Sensitivity,
                                            std::vector<int32_t> &Confidences, bool) override {
        return omr(ImageID, Areas, AreasCount, Sensitivity, Confidences, true);
    }

    // ---- Saving ----
    GdPictureStatus SaveAsTIFF(int32_t ImageID, const String &Path, uint32_t Compression) override {
        return SaveAsTIFF_2(ImageID, Path, Compression, 75);
    }
    GdPictureStatus SaveAsTIFF_2(int32_t ImageID, const String &Path, uint32_t Compression,
                                 int32_t JpegQuality) override {
        Call c(*this);
        // peek() keeps a lazy page undecoded, leaving it to TiffWriteRecord how its data gets into
        // the file.
        auto r = peek(ImageID);
        if (!r)
            return stat_;
        GdPictureStatus st;
        auto w = TiffOpenWrite(PathOf(Path), st);
        if (!w)
            return set(st);
        st = TiffWriteRecord(*w, *r, Compression, JpegQuality);
        if (st != GdPictureStatus::OK)
            return set(st);
        return set(TiffCloseWrite(*w));
    }
    GdPictureStatus SaveAsJPEG(int32_t ImageID, const String &Path) override {
        return SaveAsJPEG_3(ImageID, Path, 75, false);
    }
    GdPictureStatus SaveAsJPEG_2(int32_t ImageID, const String &Path, int32_t Quality) override {
        return SaveAsJPEG_3(ImageID, Path, Quality, false);
    }
    GdPictureStatus SaveAsJPEG_3(int32_t ImageID, const String &Path, int32_t Quality,
                                 bool Progressive) override {
        // Out-of-range quality is clamped, not refused: 0 becomes 1 and 250 becomes 100.
        const int q = Quality < 1 ? 1 : Quality > 100 ? 100 : Quality;
        return saveStream(ImageID, Path, [q, Progressive](FILE *f, Pix *p) {
            PixPtr conv;
            if (pixGetDepth(p) == 1) { // JPEG holds grey or colour only
                conv.reset(pixConvertTo8(p, 0));
                p = conv.get();
            } else if (pixGetDepth(p) == 32 && pixGetSpp(p) == 4) {
                // The sample count is changed on a copy, so the stored image keeps its alpha
                // channel after saving.
                conv.reset(pixCopy(nullptr, p));
                pixSetSpp(conv.get(), 3);
                p = conv.get();
            }
            return p && pixWriteStreamJpeg(f, p, q, Progressive ? 1 : 0) == 0;
        });
    }
    GdPictureStatus SaveAsJP2(int32_t ImageID, const String &Path) override {
        return SaveAsJP2_2(ImageID, Path, 1);
    }
    GdPictureStatus SaveAsJP2_2(int32_t ImageID, const String &Path, int32_t Rate) override {
        // Rate 1 is lossless; larger rates trade quality for size (target SNR from 45 dB
        // down to 27 dB at rate 512).
        int snr = 100;
        // Each doubling of the rate costs 2 dB: rate 2 gives 43, rate 8 gives 45 - 18 * 3 / 9 =
        // 39, and rate 512 gives 27. Larger rates are held at 512. For rate 1 or less snr stays
        // 100, which Leptonica takes as lossless.
        if (Rate > 1) {
            const double r = std::min(512.0, double(Rate));
            snr = int(std::lround(45.0 - 18.0 * std::log2(r) / 9.0));
        }
        return saveStream(ImageID, Path, [snr](FILE *f, Pix *p) {
            PixPtr conv;
            if (pixGetDepth(p) == 1) {
                conv.reset(pixConvertTo8(p, 0));
                p = conv.get();
            }
            return p && pixWriteStreamJp2k(f, p, snr, 5, L_JP2_CODEC, 0, 0) == 0;
        });
    }
    GdPictureStatus SaveAsPNG(int32_t ImageID, const String &Path) override {
        return SaveAsPNG_2(ImageID, Path, 6);
    }
    GdPictureStatus SaveAsPNG_2(int32_t ImageID, const String &Path, int32_t Level) override {
        const int lv = Level < 0 ? 0 : Level > 9 ? 9 : Level;
        return saveStream(ImageID, Path, [lv](FILE *f, Pix *p) {
            // Sets the level on the stored Pix itself, where the PNG writer looks for it; the
            // pixels do not change. Levels outside 0 to 9 were clamped above.
            pixSetZlibCompression(p, lv);
            return pixWriteStreamPng(f, p, 0.0f) == 0;
        });
    }
    GdPictureStatus SaveAsBMP(int32_t ImageID, const String &Path) override {
        return saveStream(ImageID, Path, [](FILE *f, Pix *p) {
            PixPtr conv;
            // An image with alpha is written from a three-sample copy, so the one in the store
            // keeps its alpha.
            if (pixGetDepth(p) == 32 && pixGetSpp(p) == 4) {
                conv.reset(pixCopy(nullptr, p));
                pixSetSpp(conv.get(), 3);
                p = conv.get();
            }
            return pixWriteStreamBmp(f, p) == 0;
        });
    }
    GdPictureStatus SaveAsGIF(int32_t ImageID, const String &Path) override {
        return saveStream(ImageID, Path, [](FILE *f, Pix *p) {
            PixPtr conv;
            if (pixGetDepth(p) == 32) { // GIF holds 256 colours
                // 240 is the most colours this quantiser accepts, which fits within a GIF palette;
                // the last argument turns dithering off.
                conv.reset(pixOctreeColorQuant(p, 240, 0));
                p = conv.get();
            }
            return p && pixWriteStreamGif(f, p) == 0;
        });
    }
    GdPictureStatus SaveAsTGA(int32_t ImageID, const String &Path) override {
        return saveStream(ImageID, Path, [](FILE *f, Pix *p) {
            std::vector<uint8_t> out;
            // The file is built in memory first, and a short write counts as failure.
            return WriteTGA(p, out) && fwrite(out.data(), 1, out.size(), f) == out.size();
        });
    }
    GdPictureStatus SaveAsJBIG2(int32_t ImageID, const String &Path) override {
        Call c(*this);
        // find() is required since Jbig2AddPage takes pixels and cannot start from a lazy page.
        auto r = find(ImageID);
        if (!r)
            return stat_;
        GdPictureStatus st;
        auto w = Jbig2Open(PathOf(Path), st);
        if (!w)
            return set(st);
        st = Jbig2AddPage(*w, r->Pixels.get(), r->XRes, r->YRes);
        if (st != GdPictureStatus::OK)
            return set(st);
        return set(Jbig2Close(*w));
    }
    GdPictureStatus SaveAsPDF(int32_t ImageID, const String &Path, uint32_t Conformance,
                              const String &Title, const String &Creator, const String &Author,
                              const String &Producer) override {
        // Checks the id and decodes the page before a document is created. The PDF object is then
        // given the id, not the pixels.
        if (!find(ImageID))
            return stat_;
        // One page of the image's size through the PDF object.
        auto pdf = CreateRealPDF();
        GdPictureStatus st = pdf->NewPDF_3(Conformance);
        if (st != GdPictureStatus::OK)
            return set(st);
        pdf->SetJpegQuality(pdfQuality_);
        pdf->SetTitle(Title);
        pdf->SetCreator(Creator);
        pdf->SetAuthor(Author);
        pdf->SetProducer(Producer);
        // An empty name means the image was not added. The reason sits in the PDF object's own
        // status and must be copied into this one, because pdf is gone after the return.
        if (pdf->AddImageFromGdPictureImage(ImageID, false, true).empty())
            return set(pdf->GetStat());
        // The result of the save is kept in st before the document is closed, so closing cannot
        // replace it.
        st = pdf->SaveToFile(Path);
        pdf->CloseDocument();
        return set(st);
    }
    GdPictureStatus SetPdfImageQuality(int32_t Quality) override {
        // Refuses values out of range, unlike SaveAsJPEG_3, which clamps them. The quality applies
        // to later SaveAsPDF calls on this object.
        if (Quality < 1 || Quality > 100)
            return set(GdPictureStatus::InvalidParameter);
        pdfQuality_ = Quality;
        return ok();
    }
    GdPictureStatus JBIG2SaveAsMultiPageFile(int32_t ImageID, const String &Path) override {
        Call c(*this);
        auto r = find(ImageID);
        if (!r)
            return stat_;
        // A JBIG2 file cannot be started on an image that still has a JBIG2 or TIFF multi-page
        // file open. As with TIFF, the image that starts the file lends its id to the add and
        // close calls.
        if (r->Jbig2 || r->Writer)
            return set(GdPictureStatus::WrongState);
        GdPictureStatus st;
        auto w = Jbig2Open(PathOf(Path), st);
        if (!w)
            return set(st);
        st = Jbig2AddPage(*w, r->Pixels.get(), r->XRes, r->YRes);
        if (st != GdPictureStatus::OK)
            return set(st);
        r->Jbig2 = std::move(w);
        return ok();
    }
    GdPictureStatus JBIG2AddToMultiPageFile(int32_t MultiPageID, int32_t ImageID) override {
        Call c(*this);
        auto h = find(MultiPageID);
        auto r = h ? find(ImageID) : nullptr;
        if (!r)
            return stat_;
        if (!h->Jbig2)
            return set(GdPictureStatus::WrongState);
        return set(Jbig2AddPage(*h->Jbig2, r->Pixels.get(), r->XRes, r->YRes));
    }
    GdPictureStatus JBIG2CloseMultiPageFile(int32_t MultiPageID) override {
        Call c(*this);
        auto h = find(MultiPageID);
        if (!h)
            return stat_;
        if (!h->Jbig2)
            return set(GdPictureStatus::WrongState);
        // Taken off the record before closing, so the image can start a new file whatever
        // Jbig2Close returns.
        auto w = std::move(h->Jbig2);
        return set(Jbig2Close(*w));
    }

    // ---- Thumbnails ----
    int32_t CreateGdPictureImageFromFileForWidth(const String &Path, int32_t MinWidth,
                                                 int32_t &FullWidth, int32_t &FullHeight) override {
        Call c(*this);
        // Cleared before the first exit, so a failed call leaves both sizes at 0.
        FullWidth = FullHeight = 0;
        const InputFile file(PathOf(Path));
        if (!file.IsOpen())
            return fail(refuseFile(file));
        float xr = 0, yr = 0;
        int fw = 0, fh = 0;
        GdPictureStatus st = GdPictureStatus::OK;
        // The JPEG path reports the full size separately in fw and fh, since the image it returns
        // need not have that size. UnknownImageFormat leads to an ordinary load below, where the
        // full size is read from the pixels; any other error ends the call.
        PixPtr p = LoadJpegForWidth(file, MinWidth, xr, yr, fw, fh, st);
        int32_t id = 0;
        if (p) {
            id = add(std::move(p), xr, yr, 0);
        } else if (st == GdPictureStatus::UnknownImageFormat) {
            id = load(file, false);
            if (auto r = id ? find(id) : nullptr) {
                fw = pixGetWidth(r->Pixels.get());
                fh = pixGetHeight(r->Pixels.get());
            }
        } else {
            return fail(st);
        }
        if (id) {
            FullWidth = fw;
            FullHeight = fh;
        }
        return id;
    }

    GdPictureStatus JpegRotateLossless(const String &Path, const String &TargetPath,
                                       uint32_t RotateFlipType) override {
        Call c(*this);
        // Works from file to file without an image in the store. Unlike Rotate, it refuses 0.
        if (RotateFlipType < 1 || RotateFlipType > 3)
            return set(GdPictureStatus::InvalidParameter);
        const InputFile file(PathOf(Path));
        if (!file.IsOpen())
            return refuseFile(file);
        // The detail:: prefix is needed: inside the class the plain name would find this method
        // instead of the free function.
        return set(detail::JpegRotateLossless(file, PathOf(TargetPath), RotateFlipType));
    }

protected:
    GdPictureStatus Unhandled(const char *) override {
        return set(GdPictureStatus::NotImplemented);
    }

private:
    // The image with its pixels (a lazy page is decoded here).
    std::shared_ptr<ImageRecord> find(int32_t id) {
        // peek() has already set stat_ when it returns null. On success neither lookup sets stat_
        // to OK, so each caller must set its own result.
        auto r = peek(id);
        GdPictureStatus st;
        if (r && !Materialize(*r, st)) {
            stat_ = st;
            return nullptr;
        }
        return r;
    }
    // The image as it is: sizes, depth and coded data of a page not decoded yet.
    std::shared_ptr<ImageRecord> peek(int32_t id) {
        // The shared pointer keeps the record alive during a call even if its id is removed
        // meanwhile. A record with neither pixels nor a lazy page is treated like an unknown id.
        auto r = ImageStore::Instance().Peek(id);
        if (!r || (!r->Pixels && !r->Lazy)) {
            stat_ = GdPictureStatus::InvalidParameter;
            return nullptr;
        }
        return r;
    }

    // Takes ownership of the pixels and puts them into the store as a new record. A store that
    // hands out id 0 has not taken the image, and this is reported as OutOfMemory.
    int32_t add(PixPtr p, float xr, float yr, uint32_t comp) {
        auto rec = std::make_shared<ImageRecord>();
        rec->Pixels = std::move(p);
        rec->XRes = xr;
        rec->YRes = yr;
        rec->Compression = comp;
        int32_t id = ImageStore::Instance().Add(std::move(rec));
        stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return id;
    }

    // Opened once; every reader below takes it through its descriptor.
    int32_t load(const std::string &path, bool multiPage) {
        const InputFile file(path);
        if (!file.IsOpen())
            return fail(refuseFile(file));
        return load(file, multiPage);
    }
    // Tries the formats in a fixed order: TIFF by its header, then a JPEG that can stay undecoded,
    // and last the general loader, which decodes at once.
    int32_t load(const InputFile &file, bool multiPage) {
        GdPictureStatus st = GdPictureStatus::OK;
        if (isTiffFile(file)) {
            auto h = TiffOpenRead(file, st);
            if (!h)
                return fail(st);
            const int32_t pages = TiffPageCount(*h);
            if (pages < 1)
                return fail(GdPictureStatus::UnknownImageFormat);
            float xr = 0, yr = 0;
            uint32_t comp = 0;
            auto rec = std::make_shared<ImageRecord>();
            if (multiPage) { // pages are decoded on first use of their pixels
                rec->Lazy = TiffLazyPage(h, 1, xr, yr, comp, st);
                if (!rec->Lazy)
                    return fail(st);
            } else {
                rec->Pixels = TiffReadPage(*h, 1, xr, yr, comp, st);
                if (!rec->Pixels)
                    return fail(st);
            }
            rec->XRes = xr;
            rec->YRes = yr;
            rec->Compression = comp;
            // Without multi-page mode only the first page exists for callers: a five-page TIFF
            // gets a count of 1 and no reader, so TiffSelectPage accepts page 1 alone. With it,
            // the count is 5 and the reader stays open on the record.
            rec->PageCount = multiPage ? pages : 1;
            if (multiPage)
                rec->Reader = std::move(h);
            int32_t id = ImageStore::Instance().Add(std::move(rec));
            stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
            return id;
        }
        float xr = 0, yr = 0;
        // A baseline JPEG is decoded on first use of its pixels; unchanged, it is copied as it is.
        if (auto jpeg = JpegLazyFile(file, xr, yr)) {
            auto rec = std::make_shared<ImageRecord>();
            rec->Lazy = std::move(jpeg);
            rec->XRes = xr;
            rec->YRes = yr;
            const int32_t id = ImageStore::Instance().Add(std::move(rec));
            stat_ = id ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
            return id;
        }
        PixPtr p = LoadImageFile(file, xr, yr, st);
        if (!p)
            return fail(st);
        return add(std::move(p), xr, yr, 0);
    }

    PixPtr clip(Pix *p, int32_t l, int32_t t, int32_t w, int32_t h) {
        // The rectangle must lie wholly inside the image; it is not trimmed. At width 100, left 90
        // with width 10 passes and width 11 fails. The sums use 64 bits because left plus width
        // could overflow int32_t.
        if (w <= 0 || h <= 0 || l < 0 || t < 0 || int64_t(l) + w > pixGetWidth(p) ||
            int64_t(t) + h > pixGetHeight(p)) {
            stat_ = GdPictureStatus::InvalidParameter;
            return nullptr;
        }
        Box *b = boxCreate(l, t, w, h);
        // The clip is a new image with its own pixels, so the Box can go at once and the source
        // may change later.
        PixPtr q(pixClipRectangle(p, b, nullptr));
        boxDestroy(&b);
        if (!q)
            stat_ = GdPictureStatus::OutOfMemory;
        return q;
    }

    std::vector<int32_t> omr(int32_t id, const std::vector<SdkRectF> &areas, int32_t count,
                             double sensitivity, std::vector<int32_t> &confidences, bool oval) {
        Call c(*this);
        auto r = find(id);
        if (!r)
            return {};
        // The sign is tested before the cast, as -1 would turn into a huge size_t. A count below
        // the number of areas is allowed and uses only the first ones.
        if (count < 0 || size_t(count) > areas.size()) {
            stat_ = GdPictureStatus::InvalidParameter;
            return {};
        }
        std::vector<int32_t> found(size_t(count), 0);
        // Must be sized before the loop, since DetectMark writes through a reference to each
        // element. Result and confidence at index i both belong to areas[i].
        confidences.assign(size_t(count), 0);
        for (size_t i = 0; i < size_t(count); ++i)
            found[i] =
                DetectMark(r->Pixels.get(), areas[i], oval, sensitivity, confidences[i]) ? 1 : 0;
        ok();
        return found;
    }

    static double yres(const ImageRecord &r) { return r.YRes > 0 ? r.YRes : DefaultResolution; }
    double toPixels(const ImageRecord &r, float size) const {
        // Points are 1/72 inch, so 12 points at 300 dpi are 12 * 300 / 72 = 50 pixels. In pixel
        // mode the size passes unchanged.
        return fontUnit_ == 3 ? double(size) * yres(r) / 72.0 : double(size);
    }

    int32_t thumbnail(int32_t id, int32_t w, int32_t h, bool pad, uint32_t back) {
        Call c(*this);
        auto r = find(id);
        if (!r)
            return 0;
        if (w <= 0 || h <= 0)
            return fail(GdPictureStatus::InvalidParameter);
        if (!WithinBudget(uint64_t(w), uint64_t(h)))
            return fail(GdPictureStatus::OutOfMemory);
        PixPtr t = MakeThumbnail(r->Pixels.get(), w, h, pad, back);
        if (!t)
            return fail(GdPictureStatus::GenericError);
        // The thumbnail is a separate image with its own id, which the caller must release; the
        // source stays as it was.
        return add(std::move(t), r->XRes, r->YRes, 0);
    }

    // Common path of the edits: decodes the page if needed, runs fn on its pixels and stores what
    // it returns. fn must return a new image or its own reference, never the bare input.
    // Resolution and compression stay as they were, so an edit that alters them has to do so
    // itself, as Rotate does.
    template <class F> GdPictureStatus replace(int32_t id, F fn) {
        Call c(*this);
        auto r = find(id);
        if (!r)
            return stat_;
        PixPtr q = fn(r->Pixels.get());
        // On failure the old pixels are still in place, so the image remains usable.
        if (!q)
            return set(GdPictureStatus::GenericError);
        r->Pixels = std::move(q);
        return ok();
    }

    // Common path of the stream codecs: fn writes the image to the FILE and returns true on
    // success. fn gets the stored Pix itself, so a change of format for the file has to be made on
    // a copy.
    template <class F> GdPictureStatus saveStream(int32_t id, const String &path, F fn) {
        Call c(*this);
        auto r = find(id);
        if (!r)
            return stat_;
        Pix *p = r->Pixels.get();
        // The codecs write the resolution stored in the image.
        pixSetResolution(p, int(std::lround(r->XRes > 0 ? r->XRes : DefaultResolution)),
                         int(std::lround(r->YRes > 0 ? r->YRes : DefaultResolution)));
        return set(WriteFileSafely(PathOf(path), [&](int fd) {
            int dupFd = ::dup(fd); // fclose must not close the work file's own descriptor
            FILE *f = dupFd >= 0 ? fdopen(dupFd, "wb") : nullptr;
            // If fdopen fails, nothing owns the duplicate yet and it must be closed by hand; once
            // it succeeds, fclose does that.
            if (!f) {
                if (dupFd >= 0)
                    ::close(dupFd);
                return false;
            }
            bool good = fn(f, p);
            // Buffered data may fail to reach the disk only at this point, for example when it is
            // full. The flush and the close stand left of && so that both run even after fn has
            // failed.
            good = (fflush(f) == 0) && good;
            return (fclose(f) == 0) && good;
        }));
    }

    // 2 for pixels or 3 for points; FontSetUnit lets no other value in.
    uint32_t fontUnit_ = 2; // pixels
    // From 1 to 100, used by SaveAsPDF alone; the JPEG and TIFF saves have their own quality
    // argument or default.
    int32_t pdfQuality_ = 75;
};

} // namespace

std::unique_ptr<IGdPictureImaging> CreateRealImaging() {
    return std::make_unique<RealImaging>();
}

} // namespace nv::sdk::detail
