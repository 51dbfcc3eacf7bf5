// Text on images over cairo and pango: rotated text in a font, size and colour, and text
// widths for sizing stamps. Fonts are found by fontconfig (Arial resolves to Liberation Sans).
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <leptonica/allheaders.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace nv::sdk::detail {

namespace {

// A pango layout of Text in FontName at a pixel size with the style bits (1 bold, 2 italic).
PangoLayout *makeLayout(cairo_t *cr, const std::string &text, const std::string &font, double px,
                        uint32_t style, bool antialias) {
    // The caller owns the returned layout and releases it with g_object_unref.
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.empty() ? "Liberation Sans" : font.c_str());
    pango_font_description_set_weight(desc, (style & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (style & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size counts device units, so the font map's resolution plays no part: 20 px is
    // passed as 20 * 1024 = 20480.
    pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    // The layout has taken its own copy of the description, so this one can go; the font options
    // are likewise copied.
    pango_font_description_free(desc);
    cairo_font_options_t *opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    cairo_font_options_destroy(opts);
    // The length is in UTF-8 bytes, not characters.
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    return layout;
}

} // namespace

double TextWidthPixels(const String &Text, const String &FontName, double SizePx, uint32_t Style) {
    // Only gives Pango a context to measure in; the text is not drawn, so one pixel is enough.
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t *cr = cairo_create(s);
    PangoLayout *layout =
        makeLayout(cr, StringToUtf8(Text), StringToUtf8(FontName), SizePx, Style, true);
    PangoRectangle logical;
    // The logical box follows the advance widths, so trailing spaces count, which an ink box would
    // leave out. Its units are 1/1024 pixel: 51200 gives 50.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return double(logical.width) / PANGO_SCALE;
}

// Leaves P unchanged and returns a new image, or null on failure. Left and Top place the layout's
// top left corner, which is also the point it turns about.
PixPtr DrawText(Pix *P, double AngleDeg, const String &Text, int Left, int Top, double SizePx,
                uint32_t Style, uint32_t ARGB, const String &FontName, bool AntiAlias) {
    const int w = pixGetWidth(P), h = pixGetHeight(P), depth = pixGetDepth(P);
    PixPtr rgb(pixConvertTo32(P));
    if (!rgb)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // Cairo reports failure through an error surface rather than null, so it is released here
        // too.
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Leptonica keeps RGBA in one word, cairo native-endian xRGB.
    cairo_surface_flush(s);
    unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const l_uint32 *src = pixGetData(rgb.get());
    const int wpl = pixGetWpl(rgb.get());
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + size_t(y) * size_t(stride));
        // The shift drops the low alpha byte: 0x112233FF becomes 0x00112233.
        for (int x = 0; x < w; ++x)
            row[x] = src[size_t(y) * size_t(wpl) + size_t(x)] >> 8;
    }
    // Tells cairo that the pixels were changed without its drawing calls.
    cairo_surface_mark_dirty(s);
    cairo_t *cr = cairo_create(s);
    cairo_set_antialias(cr, AntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // The top byte of ARGB is the opacity: 0x80FF0000 draws red at 128/255, about half.
    cairo_set_source_rgba(cr, ((ARGB >> 16) & 255) / 255.0, ((ARGB >> 8) & 255) / 255.0,
                          (ARGB & 255) / 255.0, ((ARGB >> 24) & 255) / 255.0);
    // Moving before turning keeps the pivot at Left, Top; the other order would swing that offset
    // around the image's corner.
    cairo_translate(cr, Left, Top);
    cairo_rotate(cr, -AngleDeg * M_PI / 180.0); // counter-clockwise on the page
    PangoLayout *layout =
        makeLayout(cr, StringToUtf8(Text), StringToUtf8(FontName), SizePx, Style, AntiAlias);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    // Drawing must be finished before the pixels are read back through data.
    cairo_surface_flush(s);
    l_uint32 *dst = pixGetData(rgb.get());
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride));
        // Reverses the earlier shift and sets alpha to 255, so an image that had transparency
        // comes back opaque.
        for (int x = 0; x < w; ++x)
            dst[size_t(y) * size_t(wpl) + size_t(x)] = (row[x] << 8) | 255u;
    }
    cairo_surface_destroy(s);
    // Back to the depth the image had.
    PixPtr out;
    // Coloured or smoothed text is reduced to black and white here, and to grey for depth 8; other
    // depths, such as 4 or 16, stay at 32.
    if (depth == 1)
        out = BinarizeThreshold(rgb.get(), 128);
    else if (depth == 8)
        out.reset(pixConvertRGBToLuminance(rgb.get()));
    else
        out = std::move(rgb);
    if (out)
        pixCopyResolution(out.get(), P);
    return out;
}

} // namespace nv::sdk::detail
