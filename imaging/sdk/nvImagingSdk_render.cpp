// Rendering of PDF pages into store images. A page is recorded once (a display list) and drawn
// on first use of its pixels: in colour, or, when it is thresholded before that, straight into
// grey samples that are thresholded and packed to one bit in one pass. A page that is nothing
// but one CCITT Group 4 image at the render resolution is written to a TIFF from the image's
// coded data as it is. As in the PDF object, every MuPDF call runs inside fz_try in a plain
// function that holds no C++ object with a destructor.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nv::sdk::detail {

namespace {

// ---- Plain wrappers: C types only inside fz_try ----

fz_display_list *recordDisplayList(fz_context *ctx, fz_page *page, int withAnnotations) {
    fz_display_list *volatile list = nullptr;
    fz_try(ctx) {
        list = withAnnotations ? fz_new_display_list_from_page(ctx, page)
                               : fz_new_display_list_from_page_contents(ctx, page);
    }
    fz_catch(ctx) {
        list = nullptr;
    }
    return list;
}

fz_context *cloneContext(fz_context *ctx) {
    fz_context *c = fz_clone_context(ctx);
    if (c) {
        fz_set_warning_callback(
            c, [](void *, const char *m) { AddWarning(m ? m : ""); }, nullptr);
        fz_set_error_callback(
            c, [](void *, const char *m) { AddWarning(m ? m : ""); }, nullptr);
    }
    return c;
}

// Draws what of the list falls into Bbox into Samples (Bbox wide and high, the components of CS
// with or without alpha) over white (Clear: the samples are made white first, else they are
// white already); false on failure.
int drawList(fz_context *ctx, fz_display_list *list, fz_matrix ctm, fz_irect bbox,
             fz_colorspace *cs, int alpha, unsigned char *samples, int clear) {
    fz_pixmap *volatile pix = nullptr;
    fz_device *volatile dev = nullptr;
    int ok = 1;
    fz_try(ctx) {
        pix = fz_new_pixmap_with_bbox_and_data(ctx, cs, bbox, nullptr, alpha, samples);
        if (clear)
            fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(bbox), nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// What a recorded page draws, for the pass-through test: the images and whether anything
// else is drawn or clipped.
struct ImageOnlyDevice {
    fz_device super;
    int Images, Other;
    fz_image *Image;
    fz_matrix Ctm;
};

void onlyImage(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, float alpha,
               fz_color_params) {
    auto *d = reinterpret_cast<ImageOnlyDevice *>(dev);
    if (++d->Images == 1 && alpha == 1.0f) {
        d->Image = fz_keep_image(ctx, img);
        d->Ctm = ctm;
    } else {
        d->Other = 1;
    }
}
void otherPath(fz_context *, fz_device *dev, const fz_path *, int, fz_matrix, fz_colorspace *,
               const float *, float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherStroke(fz_context *, fz_device *dev, const fz_path *, const fz_stroke_state *, fz_matrix,
                 fz_colorspace *, const float *, float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherClipPath(fz_context *, fz_device *dev, const fz_path *, int, fz_matrix, fz_rect) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherClipStroke(fz_context *, fz_device *dev, const fz_path *, const fz_stroke_state *,
                     fz_matrix, fz_rect) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherText(fz_context *, fz_device *dev, const fz_text *, fz_matrix, fz_colorspace *,
               const float *, float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherStrokeText(fz_context *, fz_device *dev, const fz_text *, const fz_stroke_state *,
                     fz_matrix, fz_colorspace *, const float *, float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherClipText(fz_context *, fz_device *dev, const fz_text *, fz_matrix, fz_rect) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherShade(fz_context *, fz_device *dev, fz_shade *, fz_matrix, float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherMask(fz_context *, fz_device *dev, fz_image *, fz_matrix, fz_colorspace *, const float *,
               float, fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherClipMask(fz_context *, fz_device *dev, fz_image *, fz_matrix, fz_rect) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherBeginMask(fz_context *, fz_device *dev, fz_rect, int, fz_colorspace *, const float *,
                    fz_color_params) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
void otherGroup(fz_context *, fz_device *dev, fz_rect, fz_colorspace *, int, int, int, float) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
}
int otherTile(fz_context *, fz_device *dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
    reinterpret_cast<ImageOnlyDevice *>(dev)->Other = 1;
    return 0;
}

// The one image a recorded page draws and its placement (the caller drops the image); nullptr
// when the page draws anything else.
fz_image *soleImage(fz_context *ctx, fz_display_list *list, fz_matrix ctm, fz_matrix *imageCtm) {
    ImageOnlyDevice *volatile dev = nullptr;
    fz_image *volatile found = nullptr;
    fz_try(ctx) {
        ImageOnlyDevice *d = fz_new_derived_device(ctx, ImageOnlyDevice);
        d->Images = d->Other = 0;
        d->Image = nullptr;
        d->super.fill_path = otherPath;
        d->super.stroke_path = otherStroke;
        d->super.clip_path = otherClipPath;
        d->super.clip_stroke_path = otherClipStroke;
        d->super.fill_text = otherText;
        d->super.stroke_text = otherStrokeText;
        d->super.clip_text = otherClipText;
        d->super.clip_stroke_text = [](fz_context *, fz_device *dv, const fz_text *,
                                       const fz_stroke_state *, fz_matrix, fz_rect) {
            reinterpret_cast<ImageOnlyDevice *>(dv)->Other = 1;
        };
        d->super.fill_shade = otherShade;
        d->super.fill_image = onlyImage;
        d->super.fill_image_mask = otherMask;
        d->super.clip_image_mask = otherClipMask;
        d->super.begin_mask = otherBeginMask;
        d->super.begin_group = otherGroup;
        d->super.begin_tile = otherTile;
        dev = d;
        fz_run_display_list(ctx, list, &d->super, ctm, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &d->super);
        if (d->Images == 1 && !d->Other) {
            found = d->Image;
            d->Image = nullptr;
            *imageCtm = d->Ctm;
        }
    }
    fz_always(ctx) {
        if (dev) {
            fz_drop_image(ctx, dev->Image);
            fz_drop_device(ctx, &dev->super);
        }
    }
    fz_catch(ctx) {
        return nullptr;
    }
    return found;
}

// Eight grey samples to eight pixels of one bit, the first in the highest bit: a sample below
// 128 (its top bit clear) is black. The multiplication gathers the eight flags into the top
// byte without carries.
inline uint8_t pack8(const unsigned char *s) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    const uint64_t flags = (~v & 0x8080808080808080ull) >> 7;
    return uint8_t((flags * 0x8040201008040201ull) >> 56);
}

// A row of N grey samples to packed one-bit pixels (Out holds (N + 7) / 8 bytes). Whiten:
// the samples are made white (255) afterwards, writing only the runs of sixteen that are not
// white already (on a page of text most are), while the row is in the cache.
template <bool Whiten> void packRowAs(unsigned char *s, uint32_t n, uint8_t *out) {
    uint32_t x = 0;
#ifdef __SSE2__
    // Sixteen samples at a time: their top bits (set for white) as a mask with the first sample
    // in bit 0; each byte of the inverted mask, reversed, has the first pixel in its high bit.
    static constexpr auto reversed = [] {
        std::array<uint8_t, 256> r{};
        for (int i = 0; i < 256; ++i)
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r[size_t(i)] |= uint8_t(0x80 >> b);
        return r;
    }();
    const __m128i white = _mm_set1_epi8(char(0xFF));
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
        const unsigned black = ~unsigned(_mm_movemask_epi8(v));
        out[x / 8] = reversed[black & 0xFF];
        out[x / 8 + 1] = reversed[(black >> 8) & 0xFF];
        if (Whiten && _mm_movemask_epi8(_mm_cmpeq_epi8(v, white)) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s + x), white);
    }
    const uint32_t rest = x;
#else
    const uint32_t rest = 0;
#endif
    for (; x + 8 <= n; x += 8)
        out[x / 8] = pack8(s + x);
    if (x < n) {
        uint8_t b = 0;
        for (uint32_t k = 0; x + k < n; ++k)
            b |= uint8_t((s[x + k] < 128) << (7 - k));
        out[x / 8] = b;
    }
    if (Whiten)
        std::memset(s + rest, 255, n - rest);
}

// Grey samples of the pages drawn on this thread, kept for the next page up to 64 MiB (an A4
// page at 600 dpi) so that pages do not each map and fault in fresh memory. Rows are made white
// again right after they are packed, while they are in the cache; Clean counts the leading
// bytes known to be white, which the next drawing need not clear.
struct GreyBuffer {
    std::unique_ptr<unsigned char[]> Data;
    size_t Size = 0, Clean = 0;
};
constexpr size_t kKeepGrey = size_t(64) << 20;
GreyBuffer &keptGrey() {
    thread_local GreyBuffer b;
    return b;
}

// A page drawn on first use.
class PdfPage final : public LazyPixels {
public:
    PdfPage(fz_context *ctx, fz_display_list *list, fz_matrix ctm, fz_irect bbox)
        : ctx_(ctx), list_(list), ctm_(ctm), bbox_(bbox) {}
    ~PdfPage() override {
        fz_drop_display_list(ctx_, list_);
        fz_drop_context(ctx_);
    }
    PdfPage(const PdfPage &) = delete;
    PdfPage &operator=(const PdfPage &) = delete;

    int32_t Width() const override { return bbox_.x1 - bbox_.x0; }
    int32_t Height() const override { return bbox_.y1 - bbox_.y0; }
    int Depth() const override { return bitonal_ ? 1 : 32; }

    PixPtr Decode(GdPictureStatus &Status) override {
        PixPtr p = bitonal_ ? drawBitonal() : drawColour();
        Status = p ? GdPictureStatus::OK : GdPictureStatus::PdfRenderingPageError;
        return p;
    }
    bool ToBitonal() override {
        bitonal_ = true;
        return true;
    }
    bool CopyCodedTiffPage(TiffHandle &W, uint32_t Compression, float XRes, float YRes) override;

private:
    // Colour: drawn with alpha straight into the image's words (opaque white first), whose
    // bytes are then turned from R, G, B, A into Leptonica's order.
    PixPtr drawColour() {
        PixPtr pix(pixCreate(Width(), Height(), 32));
        if (!pix)
            return nullptr;
        auto *words = pixGetData(pix.get());
        if (!drawList(ctx_, list_, ctm_, bbox_, fz_device_rgb(ctx_), 1,
                      reinterpret_cast<unsigned char *>(words), 1))
            return nullptr;
        const size_t n = size_t(pixGetWpl(pix.get())) * size_t(Height());
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            std::memcpy(&v, words + i, 4);
            words[i] = __builtin_bswap32(v) | 0xFFu;
        }
        pixSetSpp(pix.get(), 3);
        return pix;
    }

    // One bit: grey samples below 128 become black (1), packed into words of 32 pixels. (Drawn
    // whole: in bands, text objects that span the page would be drawn once per band.)
    PixPtr drawBitonal() {
        const int w = Width(), h = Height();
        std::unique_ptr<unsigned char[]> own;
        bool kept = false;
        unsigned char *grey = drawGrey(own, kept);
        PixPtr pix(grey ? pixCreateNoInit(w, h, 1) : nullptr);
        if (!pix)
            return nullptr;
        l_uint32 *data = pixGetData(pix.get());
        const int wpl = pixGetWpl(pix.get());
        for (int y = 0; y < h; ++y) {
            const unsigned char *s = grey + size_t(y) * size_t(w);
            l_uint32 *row = data + size_t(y) * size_t(wpl);
            int x = 0;
            for (; x + 32 <= w; x += 32)
                row[x / 32] = uint32_t(pack8(s + x)) << 24 | uint32_t(pack8(s + x + 8)) << 16 |
                              uint32_t(pack8(s + x + 16)) << 8 | pack8(s + x + 24);
            if (x < w) {
                uint32_t word = 0;
                for (int k = 0; x + k < w; ++k)
                    word |= uint32_t(s[x + k] < 128) << (31 - k);
                row[x / 32] = word;
            }
            if (kept)
                std::memset(grey + size_t(y) * size_t(w), 255, size_t(w));
        }
        if (kept)
            keptIsWhite(size_t(w) * size_t(h));
        return pix;
    }

    // The page's grey samples, in this thread's kept buffer or in Own for a very large page;
    // nullptr on failure.
    // The page's grey samples: in this thread's kept buffer (Kept set), or in Own for a very
    // large page; nullptr on failure.
    unsigned char *drawGrey(std::unique_ptr<unsigned char[]> &Own, bool &Kept) {
        const size_t n = size_t(Width()) * size_t(Height());
        GreyBuffer &k = keptGrey();
        unsigned char *grey = nullptr;
        bool clear = true;
        Kept = n <= kKeepGrey;
        if (Kept) {
            if (k.Size < n) {
                k.Data.reset(new (std::nothrow) unsigned char[n]);
                k.Size = k.Data ? n : 0;
                k.Clean = 0;
            }
            grey = k.Data.get();
            clear = k.Clean < n;
            k.Clean = 0; // until every row is white again
        } else {
            Own.reset(new (std::nothrow) unsigned char[n]);
            grey = Own.get();
        }
        return grey && drawList(ctx_, list_, ctm_, bbox_, fz_device_gray(ctx_), 0, grey,
                                clear ? 1 : 0)
                   ? grey
                   : nullptr;
    }

    // Marks the kept buffer white again after all N rows were packed and whitened.
    static void keptIsWhite(size_t n) { keptGrey().Clean = n; }

    bool copyG4(TiffHandle &W, float XRes, float YRes);

    fz_context *ctx_;
    fz_display_list *list_;
    fz_matrix ctm_;
    fz_irect bbox_;
    bool bitonal_ = false;
};

// A one-bit page goes into the file without a one-bit image in between: the coded data of a
// scanned page, or the drawn page packed row by row.
bool PdfPage::CopyCodedTiffPage(TiffHandle &W, uint32_t Compression, float XRes, float YRes) {
    if (!bitonal_)
        return false;
    if ((Compression == TiffCompression::CCITT4 || Compression == TiffCompression::Auto ||
         Compression == 0) &&
        copyG4(W, XRes, YRes))
        return true;
    std::unique_ptr<unsigned char[]> own;
    bool kept = false;
    unsigned char *grey = drawGrey(own, kept);
    if (!grey)
        return false;
    const uint32_t w = uint32_t(Width()), h = uint32_t(Height());
    const GdPictureStatus st =
        TiffWriteBitonalRows(W, w, h, XRes, YRes, Compression, [&](uint32_t y, uint8_t *line) {
            unsigned char *row = grey + size_t(y) * w;
            if (kept)
                packRowAs<true>(row, w, line);
            else
                packRowAs<false>(row, w, line);
        });
    if (kept && st == GdPictureStatus::OK)
        keptIsWhite(size_t(w) * h);
    return true; // a failure marked W failed
}

// A page that is one CCITT Group 4 image filling it pixel for pixel: the image's own coded
// data is the page's TIFF strip.
bool PdfPage::copyG4(TiffHandle &W, float XRes, float YRes) {
    fz_matrix m;
    fz_image *img = soleImage(ctx_, list_, ctm_, &m);
    if (!img)
        return false;
    fz_compressed_buffer *cb = fz_compressed_image_buffer(ctx_, img);
    const int w = Width(), h = Height();
    const auto near = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
    if (!cb || !cb->buffer || cb->params.type != FZ_IMAGE_FAX) {
        fz_drop_image(ctx_, img);
        return false;
    }
    const auto &fax = cb->params.u.fax;
    bool ok = img->w == w && img->h == h && img->n == 1 && img->bpc == 1 && !img->imagemask &&
              !img->mask && !img->use_colorkey &&
              (!img->use_decode || (img->decode[0] == 0 && img->decode[1] == 1));
    ok = ok && fax.k < 0 && fax.columns == w && (fax.rows == 0 || fax.rows == h) &&
         !fax.encoded_byte_align && !fax.end_of_line && !fax.black_is_1;
    // Upright and covering the page exactly.
    ok = ok && m.b == 0 && m.c == 0 && near(m.a, float(w)) && near(m.d, float(h)) &&
         near(m.e, float(bbox_.x0)) && near(m.f, float(bbox_.y0));
    unsigned char *data = nullptr;
    const size_t size = ok ? fz_buffer_storage(ctx_, cb->buffer, &data) : 0;
    fz_drop_image(ctx_, img); // the list still holds the image and its buffer
    if (!ok || size == 0 || !data)
        return false;
    TiffWriteG4Strip(W, uint32_t(w), uint32_t(h), data, size, XRes, YRes);
    return true;
}

} // namespace

std::unique_ptr<LazyPixels> PdfPageRender(fz_context *Ctx, fz_page *Page, float Dpi, bool Forms,
                                          GdPictureStatus &Status, fz_display_list *Recorded) {
    Status = GdPictureStatus::PdfRenderingPageError;
    fz_rect bounds;
    fz_try(Ctx) {
        bounds = fz_bound_page(Ctx, Page);
    }
    fz_catch(Ctx) {
        return nullptr;
    }
    const fz_matrix ctm = fz_scale(Dpi / 72.0f, Dpi / 72.0f);
    const fz_irect bbox = fz_round_rect(fz_transform_rect(bounds, ctm));
    const int64_t w = int64_t(bbox.x1) - bbox.x0, h = int64_t(bbox.y1) - bbox.y0;
    if (w < 1 || h < 1 || !WithinBudget(uint64_t(w), uint64_t(h))) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    fz_display_list *list = Forms && Recorded ? fz_keep_display_list(Ctx, Recorded)
                                              : recordDisplayList(Ctx, Page, Forms ? 1 : 0);
    if (!list)
        return nullptr;
    // The page keeps a context of its own: it may be drawn after the document was closed.
    fz_context *own = cloneContext(Ctx);
    if (!own) {
        fz_drop_display_list(Ctx, list);
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    Status = GdPictureStatus::OK;
    return std::make_unique<PdfPage>(own, list, ctm, bbox);
}

} // namespace nv::sdk::detail
