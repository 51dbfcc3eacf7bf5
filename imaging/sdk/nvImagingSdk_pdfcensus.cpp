// The census of a recorded PDF page: a device that notes what the page draws and whether the
// page stays one colour, and the image of a scanned page decoded as the page shows it. As in
// the PDF object, every MuPDF call runs inside fz_try (or inside the library's own run of the
// device) in plain functions that hold no C++ object with a destructor.
#include "imaging/sdk/nvImagingSdk_pdfcensus.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace nv::sdk::detail {

namespace {

// Device units (points) by which a fill or an image may fall short of the page's edge and still
// cover it: a rounding of the numbers of its placement.
constexpr float kCensusEdge = 0.01f;
// Pixels of an image covering the page that the census decodes to see whether it is of one
// colour (a background drawn as an image, often of one pixel stretched over the page).
constexpr int64_t kCensusSmallImage = 256 * 256;

// What a level of the device's nesting does to what is drawn inside it: nothing (a group that
// composes as drawing straight on the page would, a clip that keeps the whole page); a clip or
// pattern cell that keeps part of the page; a group whose blending or alpha changes colours;
// the definition of a soft mask, which draws nothing itself.
enum CensusLevel : unsigned char { kCensusPlain, kCensusClip, kCensusBlend, kCensusMaskDef };

struct CensusDevice {
    fz_device super;
    PdfPageCensus *Out;
    fz_rect Page;
    unsigned char *Levels; // by nesting depth
    int Depth, Cap;
    int Clips, Blends, MaskDefs; // levels of each kind open
};

CensusDevice *census_of(fz_device *dev) {
    return reinterpret_cast<CensusDevice *>(dev);
}

void census_push(fz_context *ctx, CensusDevice *d, CensusLevel Kind) {
    if (d->Depth == d->Cap) {
        const int cap = d->Cap ? 2 * d->Cap : 32;
        d->Levels = static_cast<unsigned char *>(fz_realloc(ctx, d->Levels, size_t(cap)));
        d->Cap = cap;
    }
    d->Levels[d->Depth++] = Kind;
    d->Clips += Kind == kCensusClip;
    d->Blends += Kind == kCensusBlend;
    d->MaskDefs += Kind == kCensusMaskDef;
}

void census_pop(CensusDevice *d) {
    if (d->Depth == 0)
        return;
    const unsigned char kind = d->Levels[--d->Depth];
    d->Clips -= kind == kCensusClip;
    d->Blends -= kind == kCensusBlend;
    d->MaskDefs -= kind == kCensusMaskDef;
}

// A colour as device RGB bytes. Throws.
void census_rgb(fz_context *ctx, fz_colorspace *cs, const float *color, fz_color_params cp,
                unsigned char out[3]) {
    float rgb[FZ_MAX_COLORS] = {0, 0, 0};
    if (cs && color)
        fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, cp);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<unsigned char>(std::lround(std::clamp(rgb[i], 0.0f, 1.0f) * 255));
}

bool census_same(const unsigned char a[3], const unsigned char b[3]) {
    return std::memcmp(a, b, 3) == 0;
}

// Whether r covers the page but for EdgeX across and EdgeY down at each edge.
bool census_covers(fz_rect r, fz_rect page, float EdgeX = kCensusEdge, float EdgeY = kCensusEdge) {
    return r.x0 <= page.x0 + EdgeX && r.y0 <= page.y0 + EdgeY && r.x1 >= page.x1 - EdgeX &&
           r.y1 >= page.y1 - EdgeY;
}

// The corners of a path that is one rectangle (a rectangle operator, or a move and three or
// four lines, closed or not), as walked.
struct CensusRectWalk {
    fz_point P[6];
    int N, Bad;
};
void census_moveto(fz_context *, void *arg, float x, float y) {
    auto *w = static_cast<CensusRectWalk *>(arg);
    if (w->N > 0)
        w->Bad = 1; // a second subpath
    else
        w->P[w->N++] = fz_make_point(x, y);
}
void census_lineto(fz_context *, void *arg, float x, float y) {
    auto *w = static_cast<CensusRectWalk *>(arg);
    if (w->N == 0 || w->N >= 5)
        w->Bad = 1;
    else
        w->P[w->N++] = fz_make_point(x, y);
}
void census_curveto(fz_context *, void *arg, float, float, float, float, float, float) {
    static_cast<CensusRectWalk *>(arg)->Bad = 1;
}
void census_closepath(fz_context *, void *) {}
void census_rectto(fz_context *, void *arg, float x0, float y0, float x1, float y1) {
    auto *w = static_cast<CensusRectWalk *>(arg);
    if (w->N > 0) {
        w->Bad = 1;
        return;
    }
    w->P[0] = fz_make_point(x0, y0);
    w->P[1] = fz_make_point(x1, y0);
    w->P[2] = fz_make_point(x1, y1);
    w->P[3] = fz_make_point(x0, y1);
    w->N = 4;
}

// Whether the path, placed by ctm, is an upright rectangle that covers the page. Throws.
bool census_path_covers(fz_context *ctx, const fz_path *path, fz_matrix ctm, fz_rect page) {
    static const fz_path_walker walker = {census_moveto,    census_lineto, census_curveto,
                                          census_closepath, nullptr,       nullptr,
                                          nullptr,          census_rectto};
    CensusRectWalk w{};
    fz_walk_path(ctx, path, &walker, &w);
    if (w.Bad || w.N < 4)
        return false;
    for (int i = 0; i < w.N; ++i)
        w.P[i] = fz_transform_point(w.P[i], ctm);
    const auto near = [](float a, float b) { return std::fabs(a - b) <= kCensusEdge; };
    if (w.N == 5 && !(near(w.P[4].x, w.P[0].x) && near(w.P[4].y, w.P[0].y)))
        return false;
    // Four corners, each side upright: along x or along y, in turn.
    bool across = near(w.P[0].y, w.P[1].y);
    for (int i = 0; i < 4; ++i, across = !across) {
        const fz_point a = w.P[i], b = w.P[(i + 1) % 4];
        if (across ? !(near(a.y, b.y) && !near(a.x, b.x)) : !(near(a.x, b.x) && !near(a.y, b.y)))
            return false;
    }
    fz_rect r = fz_empty_rect;
    for (int i = 0; i < 4; ++i)
        r = fz_include_point_in_rect(r, w.P[i]);
    return census_covers(r, page);
}

// Whether the image placed by ctm (its unit square) is upright or turned by quarter turns and
// covers the page; with HalfPixel it may fall short of an edge by less than half of one of its
// pixels, which read at its own resolution leaves nothing out (a scan of 2480 pixels at 300 dpi
// is 595.2 pt wide, an A4 page 595.276 pt).
bool census_image_covers(const fz_image *img, fz_matrix ctm, fz_rect page, bool HalfPixel) {
    const float scale =
        std::max({std::fabs(ctm.a), std::fabs(ctm.b), std::fabs(ctm.c), std::fabs(ctm.d)});
    const float slack = scale * 1e-5f;
    const bool upright = std::fabs(ctm.b) <= slack && std::fabs(ctm.c) <= slack;
    const bool turned = std::fabs(ctm.a) <= slack && std::fabs(ctm.d) <= slack;
    if (!(upright || turned) || img->w <= 0 || img->h <= 0)
        return false;
    if (!HalfPixel)
        return census_covers(fz_transform_rect(fz_unit_rect, ctm), page);
    // A pixel's width and height on the page: columns run across it upright, down it turned.
    const float across =
        upright ? std::fabs(ctm.a) / float(img->w) : std::fabs(ctm.c) / float(img->h);
    const float down =
        upright ? std::fabs(ctm.d) / float(img->h) : std::fabs(ctm.b) / float(img->w);
    return census_covers(fz_transform_rect(fz_unit_rect, ctm), page,
                         std::max(kCensusEdge, 0.49f * across),
                         std::max(kCensusEdge, 0.49f * down));
}

// A drawing call that leaves something on the page: the page is no longer one colour, and an
// image drawn before is not alone.
void census_mark(CensusDevice *d) {
    ++d->Out->Marks;
    d->Out->Scan = -1;
}

// Whether a paint in Colour (of Cs, with Alpha) leaves the page as it is: inside a mask's
// definition, transparent, or in the page's own colour while the page is one colour (a blending
// group aside). Rgb gets the colour. Throws.
bool census_leaves_page(fz_context *ctx, CensusDevice *d, fz_colorspace *cs, const float *color,
                        float alpha, fz_color_params cp, unsigned char Rgb[3]) {
    if (d->MaskDefs > 0 || alpha <= 0)
        return true;
    census_rgb(ctx, cs, color, cp, Rgb);
    return cs && d->Out->Marks == 0 && d->Blends == 0 && census_same(Rgb, d->Out->Paper);
}

// A fill or stroke of Colour: while the page is one colour, one in that colour changes nothing
// (a blending group aside); an opaque fill of a Path (placed by Ctm) that covers the page,
// outside any clip or blending, paints the whole page its colour. Throws.
void census_paint(fz_context *ctx, CensusDevice *d, fz_colorspace *cs, const float *color,
                  float alpha, fz_color_params cp, const fz_path *Path, fz_matrix Ctm) {
    unsigned char rgb[3];
    if (census_leaves_page(ctx, d, cs, color, alpha, cp, rgb))
        return;
    PdfPageCensus &c = *d->Out;
    if (cs && Path && alpha >= 1 && d->Blends == 0 && d->Clips == 0 &&
        census_path_covers(ctx, Path, Ctm, d->Page)) {
        std::memcpy(c.Paper, rgb, 3);
        c.Marks = 0;
        c.Scan = -1;
        return;
    }
    census_mark(d);
}

void census_fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int, fz_matrix ctm,
                      fz_colorspace *cs, const float *color, float alpha, fz_color_params cp) {
    CensusDevice *d = census_of(dev);
    ++d->Out->Paths;
    census_paint(ctx, d, cs, color, alpha, cp, path, ctm);
}
void census_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *, const fz_stroke_state *,
                        fz_matrix, fz_colorspace *cs, const float *color, float alpha,
                        fz_color_params cp) {
    CensusDevice *d = census_of(dev);
    ++d->Out->Paths;
    census_paint(ctx, d, cs, color, alpha, cp, nullptr, fz_identity);
}
// Whether the text holds glyphs of a Type 3 font that paint in colours of their own (set by d0,
// not a mask in the text's colour): they show whatever colour the text has.
bool census_own_colours(const fz_text *Text) {
    for (const fz_text_span *s = Text->head; s; s = s->next) {
        const fz_font *font = s->font;
        if (!font || !font->t3procs)
            continue;
        for (int i = 0; i < s->len; ++i) {
            const int gid = s->items[i].gid;
            if (gid >= 0 &&
                (gid > 255 || !font->t3flags || !(font->t3flags[gid] & FZ_DEVFLAG_MASK)))
                return true;
        }
    }
    return false;
}

// Text in Colour, or of glyphs that colour themselves.
void census_text(fz_context *ctx, CensusDevice *d, const fz_text *Text, fz_colorspace *cs,
                 const float *color, float alpha, fz_color_params cp) {
    ++d->Out->VisibleText;
    if (d->MaskDefs == 0 && alpha > 0 && census_own_colours(Text))
        census_mark(d);
    else
        census_paint(ctx, d, cs, color, alpha, cp, nullptr, fz_identity);
}
void census_fill_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix,
                      fz_colorspace *cs, const float *color, float alpha, fz_color_params cp) {
    census_text(ctx, census_of(dev), text, cs, color, alpha, cp);
}
void census_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text,
                        const fz_stroke_state *, fz_matrix, fz_colorspace *cs, const float *color,
                        float alpha, fz_color_params cp) {
    census_text(ctx, census_of(dev), text, cs, color, alpha, cp);
}
void census_ignore_text(fz_context *, fz_device *dev, const fz_text *, fz_matrix) {
    ++census_of(dev)->Out->HiddenText;
}
void census_fill_shade(fz_context *, fz_device *dev, fz_shade *, fz_matrix, float alpha,
                       fz_color_params) {
    CensusDevice *d = census_of(dev);
    if (d->MaskDefs == 0 && alpha > 0)
        census_mark(d);
}

// Keeps the image with its placement; its place among them, or -1 past kMaxPageImages.
int census_keep_image(fz_context *ctx, CensusDevice *d, fz_image *img, fz_matrix ctm) {
    PdfPageCensus &c = *d->Out;
    if (c.Images >= kMaxPageImages)
        return -1;
    c.Image[c.Images] = fz_keep_image(ctx, img);
    c.Ctm[c.Images] = ctm;
    return c.Images++;
}

// Whether an image drawn now is the page's only mark so far and may be its scan: the page one
// colour until now, drawn opaque outside any clip, blending or mask, covering the page.
bool census_scan_candidate(const CensusDevice *d, int Kept, fz_image *img, fz_matrix ctm,
                           float alpha) {
    return Kept >= 0 && d->Out->Marks == 0 && d->Clips == 0 && d->Blends == 0 && d->MaskDefs == 0 &&
           alpha >= 1 && !img->mask && !img->use_colorkey &&
           census_image_covers(img, ctm, d->Page, true);
}

// Whether a small image (kCensusSmallImage) decodes to one opaque colour, Rgb. Throws nothing.
int census_image_colour(fz_context *ctx, fz_image *img, fz_color_params cp, unsigned char Rgb[3]) {
    if (img->w <= 0 || img->h <= 0 || int64_t(img->w) * img->h > kCensusSmallImage)
        return 0;
    fz_pixmap *volatile pix = nullptr;
    volatile int one = 0;
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        const int n = fz_pixmap_components(ctx, pix), w = fz_pixmap_width(ctx, pix),
                  h = fz_pixmap_height(ctx, pix);
        const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        const unsigned char *s = fz_pixmap_samples(ctx, pix);
        one = !fz_pixmap_alpha(ctx, pix) && n <= FZ_MAX_COLORS && w > 0 && h > 0;
        for (int y = 0; one && y < h; ++y)
            for (int x = 0; one && x < w; ++x)
                one = std::memcmp(s + y * stride + ptrdiff_t(x) * n, s, size_t(n)) == 0;
        if (one) {
            float v[FZ_MAX_COLORS] = {};
            for (int i = 0; i < n; ++i)
                v[i] = s[i] / 255.0f;
            census_rgb(ctx, fz_pixmap_colorspace(ctx, pix), v, cp, Rgb);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        one = 0;
    }
    return one;
}

// An image: a small one of one colour that covers the page, opaque and outside any clip or
// blending, paints the page its colour (a background drawn as an image); else it is a mark,
// and may be the page's scan.
void census_fill_image(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm, float alpha,
                       fz_color_params cp) {
    CensusDevice *d = census_of(dev);
    const int kept = census_keep_image(ctx, d, img, ctm);
    if (d->MaskDefs > 0 || alpha <= 0)
        return;
    PdfPageCensus &c = *d->Out;
    unsigned char rgb[3];
    if (alpha >= 1 && d->Clips == 0 && d->Blends == 0 && !img->mask && !img->use_colorkey &&
        census_image_covers(img, ctm, d->Page, false) && census_image_colour(ctx, img, cp, rgb)) {
        std::memcpy(c.Paper, rgb, 3);
        c.Marks = 0;
        c.Scan = -1;
        return;
    }
    const bool scan = census_scan_candidate(d, kept, img, ctm, alpha);
    census_mark(d);
    if (scan)
        c.Scan = kept;
}
// An image mask paints its colour where the mask says: in the page's colour it changes nothing.
void census_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *img, fz_matrix ctm,
                            fz_colorspace *cs, const float *color, float alpha,
                            fz_color_params cp) {
    CensusDevice *d = census_of(dev);
    const int kept = census_keep_image(ctx, d, img, ctm);
    unsigned char ink[3];
    if (census_leaves_page(ctx, d, cs, color, alpha, cp, ink))
        return;
    PdfPageCensus &c = *d->Out;
    const bool scan = cs && census_scan_candidate(d, kept, img, ctm, alpha);
    census_mark(d);
    if (scan) {
        c.Scan = kept;
        std::memcpy(c.Ink, ink, 3);
    }
}

// Clips: one that keeps the whole page (an upright rectangle covering it) limits nothing.
void census_clip_path(fz_context *ctx, fz_device *dev, const fz_path *path, int, fz_matrix ctm,
                      fz_rect) {
    CensusDevice *d = census_of(dev);
    census_push(ctx, d, census_path_covers(ctx, path, ctm, d->Page) ? kCensusPlain : kCensusClip);
}
void census_clip_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *,
                             const fz_stroke_state *, fz_matrix, fz_rect) {
    census_push(ctx, census_of(dev), kCensusClip);
}
void census_clip_text(fz_context *ctx, fz_device *dev, const fz_text *, fz_matrix, fz_rect) {
    CensusDevice *d = census_of(dev);
    ++d->Out->VisibleText;
    census_push(ctx, d, kCensusClip);
}
void census_clip_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *,
                             const fz_stroke_state *, fz_matrix, fz_rect) {
    census_push(ctx, census_of(dev), kCensusClip);
}
void census_clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *, fz_matrix, fz_rect) {
    census_push(ctx, census_of(dev), kCensusClip);
}
void census_pop_clip(fz_context *, fz_device *dev) {
    census_pop(census_of(dev));
}
// A soft mask: its definition draws nothing; once defined it clips what follows until popped.
void census_begin_mask(fz_context *ctx, fz_device *dev, fz_rect, int, fz_colorspace *,
                       const float *, fz_color_params) {
    census_push(ctx, census_of(dev), kCensusMaskDef);
}
void census_end_mask(fz_context *, fz_device *dev) {
    CensusDevice *d = census_of(dev);
    if (d->Depth > 0 && d->Levels[d->Depth - 1] == kCensusMaskDef) {
        d->Levels[d->Depth - 1] = kCensusClip;
        --d->MaskDefs;
        ++d->Clips;
    }
}
// A group of normal blending and full alpha composes as drawing on the page would; one of
// partial alpha keeps colours but lets no fill cover the page; any other blending changes
// colours.
void census_begin_group(fz_context *ctx, fz_device *dev, fz_rect, fz_colorspace *, int, int,
                        int blendmode, float alpha) {
    census_push(ctx, census_of(dev),
                blendmode != FZ_BLEND_NORMAL ? kCensusBlend
                : alpha < 1                  ? kCensusClip
                                             : kCensusPlain);
}
void census_end_group(fz_context *, fz_device *dev) {
    census_pop(census_of(dev));
}
// A pattern cell is drawn over part of the page, again and again.
int census_begin_tile(fz_context *ctx, fz_device *dev, fz_rect, fz_rect, float, float, fz_matrix,
                      int) {
    census_push(ctx, census_of(dev), kCensusClip);
    return 0;
}
void census_end_tile(fz_context *, fz_device *dev) {
    census_pop(census_of(dev));
}
void census_drop(fz_context *ctx, fz_device *dev) {
    CensusDevice *d = census_of(dev);
    fz_free(ctx, d->Levels);
    d->Levels = nullptr;
}

// Runs the list through a census device into Out; false on failure.
int census_run(fz_context *ctx, fz_display_list *list, fz_rect page, PdfPageCensus *out) {
    CensusDevice *volatile dev = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        CensusDevice *d = fz_new_derived_device(ctx, CensusDevice);
        d->Out = out;
        d->Page = page;
        d->Levels = nullptr;
        d->Depth = d->Cap = d->Clips = d->Blends = d->MaskDefs = 0;
        d->super.drop_device = census_drop;
        d->super.fill_path = census_fill_path;
        d->super.stroke_path = census_stroke_path;
        d->super.clip_path = census_clip_path;
        d->super.clip_stroke_path = census_clip_stroke_path;
        d->super.fill_text = census_fill_text;
        d->super.stroke_text = census_stroke_text;
        d->super.clip_text = census_clip_text;
        d->super.clip_stroke_text = census_clip_stroke_text;
        d->super.ignore_text = census_ignore_text;
        d->super.fill_shade = census_fill_shade;
        d->super.fill_image = census_fill_image;
        d->super.fill_image_mask = census_fill_image_mask;
        d->super.clip_image_mask = census_clip_image_mask;
        d->super.pop_clip = census_pop_clip;
        d->super.begin_mask = census_begin_mask;
        d->super.end_mask = census_end_mask;
        d->super.begin_group = census_begin_group;
        d->super.end_group = census_end_group;
        d->super.begin_tile = census_begin_tile;
        d->super.end_tile = census_end_tile;
        dev = d;
        fz_run_display_list(ctx, list, &d->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &d->super);
    }
    fz_always(ctx) {
        if (dev)
            fz_drop_device(ctx, &dev->super);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// ---- The scanned page's image ----

// The grey (0..1) of a colour. Throws.
float scan_grey(fz_context *ctx, fz_colorspace *cs, const float *v) {
    float g = 0;
    fz_convert_color(ctx, cs, v, fz_device_gray(ctx), &g, nullptr, fz_default_color_params);
    return g;
}

bool scan_dark(float Grey) {
    return Grey * 255 < 127.5f;
}
bool scan_dark(const unsigned char Rgb[3]) {
    // As the renderer's grey: the luminance of the three.
    return Rgb[0] * 77 + Rgb[1] * 151 + Rgb[2] * 28 < 128 * 256;
}

// Whether the image is decoded straight from its coded data as one bit a pixel: an image mask,
// or a one-bit image of one component that is no palette.
int scan_bitonal_stream(fz_context *ctx, fz_image *img) {
    return img->bpc == 1 && img->n == 1 && !img->use_colorkey && !img->mask &&
           (img->imagemask || (img->colorspace && !fz_colorspace_is_indexed(ctx, img->colorspace)));
}

// Decodes a one-bit image (scan_bitonal_stream) from its coded data into Bits (Stride bytes a
// row, first pixel in the high bit, rows of the image in order, 1 dark) as the PDF library
// draws it: a row the data does not hold is read as zero bits, an image mask paints Ink where
// its bit is 0 (1 with /Decode [1 0]) and lets Paper show elsewhere, any other image is the
// colour of its bit through /Decode and its colour space. Dark is below half brightness.
int scan_decode_bits(fz_context *ctx, fz_image *img, const unsigned char Ink[3],
                     const unsigned char Paper[3], unsigned char *Bits, size_t Stride) {
    fz_stream *volatile stm = nullptr;
    volatile int ok = 1;
    fz_try(ctx) {
        int dark[2];
        const bool inverted = img->use_decode && img->decode[0] > img->decode[1];
        if (img->imagemask) {
            for (int bit = 0; bit < 2; ++bit)
                dark[bit] = ((bit == 0) != inverted) ? scan_dark(Ink) : scan_dark(Paper);
        } else {
            for (int bit = 0; bit < 2; ++bit) {
                const float v = img->use_decode
                                    ? img->decode[0] + bit * (img->decode[1] - img->decode[0])
                                    : float(bit);
                dark[bit] = scan_dark(scan_grey(ctx, img->colorspace, &v));
            }
        }
        int l2factor = 0; // no subsampling
        stm = fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, img),
                                                      &l2factor);
        const size_t row = (size_t(img->w) + 7) / 8;
        const unsigned char last = static_cast<unsigned char>(0xFF << ((8 - img->w % 8) % 8));
        size_t got = row;
        for (int y = 0; y < img->h; ++y) {
            unsigned char *line = Bits + size_t(y) * Stride;
            got = got == row ? fz_read(ctx, stm, line, row) : 0;
            std::memset(line + got, 0, row - got);
            if (dark[0] == dark[1]) {
                std::memset(line, dark[0] ? 0xFF : 0, row);
            } else if (dark[0]) {
                for (size_t i = 0; i < row; ++i)
                    line[i] = static_cast<unsigned char>(~line[i]);
            }
            line[row - 1] &= last;
        }
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// The image decoded and made grey (one component): a new pixmap, or nullptr (also for an image
// that decodes with alpha of its own, which the page shows over the paper).
fz_pixmap *scan_grey_pixmap(fz_context *ctx, fz_image *img) {
    fz_pixmap *volatile pix = nullptr;
    fz_pixmap *volatile grey = nullptr;
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        if (fz_pixmap_alpha(ctx, pix))
            fz_throw(ctx, FZ_ERROR_GENERIC, "image with alpha");
        if (fz_pixmap_colorspace(ctx, pix) == fz_device_gray(ctx)) {
            grey = pix;
            pix = nullptr;
        } else {
            grey = fz_convert_pixmap(ctx, pix, fz_device_gray(ctx), nullptr, nullptr,
                                     fz_default_color_params, 0);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        return nullptr;
    }
    return grey;
}

// Grey samples into a new Leptonica image: 8-bit, or one bit dark below half (Bitonal).
PixPtr scan_pix_from_grey(fz_context *ctx, fz_pixmap *grey, bool Bitonal) {
    const int w = fz_pixmap_width(ctx, grey), h = fz_pixmap_height(ctx, grey);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, grey);
    const unsigned char *s = fz_pixmap_samples(ctx, grey);
    PixPtr pix(pixCreate(w, h, Bitonal ? 1 : 8));
    if (!pix)
        return nullptr;
    l_uint32 *data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = s + stride * y;
        l_uint32 *line = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x) {
            if (!Bitonal)
                SET_DATA_BYTE(line, x, row[x]);
            else if (row[x] < 128)
                SET_DATA_BIT(line, x);
        }
    }
    return pix;
}

} // namespace

PdfPageCensus *PdfTakeCensus(fz_context *ctx, fz_display_list *list, fz_rect Page) {
    auto *census = new (std::nothrow) PdfPageCensus;
    if (census && !census_run(ctx, list, Page, census)) {
        PdfDropCensus(ctx, census);
        census = nullptr;
    }
    return census;
}

void PdfDropCensus(fz_context *ctx, PdfPageCensus *census) {
    if (!census)
        return;
    for (int i = 0; i < census->Images; ++i)
        fz_drop_image(ctx, census->Image[i]);
    delete census;
}

PdfScanLayout PdfLayOutScan(const PdfPageCensus &Census, fz_rect Page) {
    PdfScanLayout out;
    if (Census.Marks != 1 || Census.Scan < 0 || Census.Scan >= Census.Images)
        return out;
    const fz_image *img = Census.Image[Census.Scan];
    const fz_matrix m = Census.Ctm[Census.Scan];
    if (img->w <= 0 || img->h <= 0 || img->orientation > 1 || fz_is_empty_rect(Page))
        return out;
    // The image's unit square goes across the page's width with a (upright) or c (turned):
    // image columns u = x / w, rows v = y / h, the page point (a u + c v + e, b u + d v + f).
    out.Turn = std::fabs(m.a) < std::fabs(m.b);
    const double w = img->w, h = img->h;
    const double across = out.Turn ? m.c : m.a, down = out.Turn ? m.b : m.d;
    const double acrossPixels = out.Turn ? h : w, downPixels = out.Turn ? w : h;
    if (across == 0 || down == 0)
        return out;
    // The page's edges in the image's pixels (along the axis that runs across the page, and
    // along the one that runs down it).
    const auto pixel = [](double At, double Origin, double Span, double Pixels) {
        return (At - Origin) / Span * Pixels;
    };
    double x0 = pixel(Page.x0, m.e, across, acrossPixels),
           x1 = pixel(Page.x1, m.e, across, acrossPixels);
    double y0 = pixel(Page.y0, m.f, down, downPixels), y1 = pixel(Page.y1, m.f, down, downPixels);
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    const auto clampRound = [](double V, double Max) {
        return int(std::clamp(std::nearbyint(V), 0.0, Max));
    };
    const int ax0 = clampRound(x0, acrossPixels), ax1 = clampRound(x1, acrossPixels);
    const int dy0 = clampRound(y0, downPixels), dy1 = clampRound(y1, downPixels);
    out.Width = ax1 - ax0;
    out.Height = dy1 - dy0;
    if (out.Width < 1 || out.Height < 1)
        return out;
    // The part shown, in the image's own columns and rows.
    out.Crop = out.Turn ? fz_irect{dy0, ax0, dy1, ax1} : fz_irect{ax0, dy0, ax1, dy1};
    // Dots per inch across and down the page: one resolution, and most of the image shown
    // (an image far larger than the page is drawn, not decoded whole).
    const double xdpi = acrossPixels / std::fabs(across) * 72,
                 ydpi = downPixels / std::fabs(down) * 72;
    if (std::fabs(xdpi - ydpi) > 0.01 * std::max(xdpi, ydpi) ||
        2.0 * out.Width * out.Height < w * h)
        return out;
    out.Dpi = ydpi;
    // Turned a quarter clockwise, the image's rows run across the page right to left and its
    // columns down it; flips make up the rest.
    out.FlipAcross = out.Turn ? across > 0 : across < 0;
    out.FlipDown = down < 0;
    out.Bitonal = img->bpc == 1 && img->n == 1;
    out.Valid = true;
    return out;
}

PixPtr PdfDecodeScan(fz_context *ctx, const PdfPageCensus &Census, const PdfScanLayout &Layout,
                     GdPictureStatus &Status) {
    Status = GdPictureStatus::PdfRenderingPageError;
    if (!Layout.Valid)
        return nullptr;
    fz_image *img = Census.Image[Census.Scan];
    if (!WithinBudget(uint64_t(img->w), uint64_t(img->h))) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    PixPtr pix;
    if (scan_bitonal_stream(ctx, img) && fz_compressed_image_buffer(ctx, img)) {
        pix.reset(pixCreate(img->w, img->h, 1));
        if (!pix) {
            Status = GdPictureStatus::OutOfMemory;
            return nullptr;
        }
        // Written as bytes in the order of the file, then made Leptonica's words.
        auto *bytes = reinterpret_cast<unsigned char *>(pixGetData(pix.get()));
        if (!scan_decode_bits(ctx, img, Census.Ink, Census.Paper, bytes,
                              size_t(pixGetWpl(pix.get())) * 4))
            return nullptr;
        if constexpr (std::endian::native == std::endian::little) {
            l_uint32 *words = pixGetData(pix.get());
            for (size_t i = 0, n = size_t(pixGetWpl(pix.get())) * size_t(img->h); i < n; ++i)
                words[i] = __builtin_bswap32(words[i]);
        }
    } else if (!img->imagemask) {
        fz_pixmap *grey = scan_grey_pixmap(ctx, img);
        if (!grey)
            return nullptr;
        const bool whole =
            fz_pixmap_width(ctx, grey) == img->w && fz_pixmap_height(ctx, grey) == img->h;
        pix = whole ? scan_pix_from_grey(ctx, grey, Layout.Bitonal) : nullptr;
        fz_drop_pixmap(ctx, grey);
        if (!pix)
            return nullptr;
    } else {
        return nullptr;
    }
    // Cut to the page, then turned and flipped as the page shows it.
    const fz_irect c = Layout.Crop;
    if (c.x0 != 0 || c.y0 != 0 || c.x1 != img->w || c.y1 != img->h) {
        BOX *box = boxCreate(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
        pix.reset(box ? pixClipRectangle(pix.get(), box, nullptr) : nullptr);
        boxDestroy(&box);
    }
    if (pix && Layout.Turn)
        pix.reset(pixRotateOrth(pix.get(), 1));
    if (pix && Layout.FlipAcross)
        pixFlipLR(pix.get(), pix.get());
    if (pix && Layout.FlipDown)
        pixFlipTB(pix.get(), pix.get());
    if (!pix || pixGetWidth(pix.get()) != Layout.Width ||
        pixGetHeight(pix.get()) != Layout.Height) {
        Status = pix ? GdPictureStatus::PdfRenderingPageError : GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    const int dpi = int(std::lround(Layout.Dpi));
    pixSetResolution(pix.get(), dpi, dpi);
    Status = GdPictureStatus::OK;
    return pix;
}

} // namespace nv::sdk::detail
