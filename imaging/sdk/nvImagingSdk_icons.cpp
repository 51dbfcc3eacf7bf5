// Document icons drawn with cairo for the imaging area's file icons.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cairo.h>
#include <initializer_list>
#include <memory>
#include <utility>

namespace nv::sdk::detail {

namespace {
using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// A closed shape through the points, filled with the colour and outlined in grey.
void outlinedShape(cairo_t *c, std::initializer_list<std::pair<double, double>> points, double r,
                   double g, double b) {
    bool first = true;
    for (const auto &[x, y] : points) {
        if (first)
            cairo_move_to(c, x, y);
        else
            cairo_line_to(c, x, y);
        first = false;
    }
    cairo_close_path(c);
    cairo_set_source_rgb(c, r, g, b);
    // Filling with preserve keeps the path so that the stroke below can outline the same shape;
    // the stroke then clears it, leaving nothing for the next shape. The outline takes the line
    // width the caller has set.
    cairo_fill_preserve(c);
    cairo_set_source_rgb(c, 0.45, 0.47, 0.50);
    cairo_stroke(c);
}
} // namespace

bool DrawDocumentIcon(uint8_t *Pixels, int32_t PixelWidth, int32_t PixelHeight, int32_t Stride,
                      double Left, double Top, double Width, double Height,
                      const std::string &Label, const double BandRgb[3]) {
    // The surface draws straight into Pixels without copying, so the buffer must outlive it. A
    // size or stride cairo rejects gives an error surface, which the context created from it
    // reports in the status check below.
    SurfacePtr surface(cairo_image_surface_create_for_data(Pixels, CAIRO_FORMAT_RGB24, PixelWidth,
                                                           PixelHeight, Stride),
                       cairo_surface_destroy);
    CairoPtr cr(cairo_create(surface.get()), cairo_destroy);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_t *c = cr.get();
    // Drawn in a 48-unit box, scaled to the rectangle.
    cairo_translate(c, Left, Top);
    // Scaling after translating keeps Left and Top in pixels. Line widths and font sizes scale
    // too: at Width 96 one unit covers two pixels across.
    cairo_scale(c, Width / 48.0, Height / 48.0);

    // Page with a folded top right corner.
    cairo_set_line_width(c, 1.5);
    outlinedShape(c, {{8.5, 2.5}, {30.5, 2.5}, {40.5, 12.5}, {40.5, 45.5}, {8.5, 45.5}}, 1, 1, 1);
    outlinedShape(c, {{30.5, 2.5}, {30.5, 12.5}, {40.5, 12.5}}, 0.86, 0.87, 0.89);
    // Text lines.
    cairo_set_line_width(c, 1.2);
    cairo_set_source_rgb(c, 0.75, 0.77, 0.80);
    // Lines at 17, 21 and 25 gather in one path, stroked once after the loop.
    for (double y = 17; y <= 25; y += 4) {
        cairo_move_to(c, 13, y);
        cairo_line_to(c, 36, y);
    }
    cairo_stroke(c);
    // Band with the extension.
    cairo_rectangle(c, 4, 29, 40, 13);
    cairo_set_source_rgb(c, BandRgb[0], BandRgb[1], BandRgb[2]);
    cairo_fill(c);
    if (!Label.empty()) {
        cairo_select_font_face(c, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_BOLD);
        double size = 10;
        cairo_set_font_size(c, size);
        cairo_text_extents_t te;
        cairo_text_extents(c, Label.c_str(), &te);
        if (te.x_advance > 36) {
            // An advance of 48 gives size 7.5. The text is measured again because the centring
            // below needs the extents at the final size.
            size = size * 36 / te.x_advance;
            cairo_set_font_size(c, size);
            cairo_text_extents(c, Label.c_str(), &te);
        }
        cairo_set_source_rgb(c, 1, 1, 1);
        // Centres the label on the band's middle, (24, 35.5). The bearing is negative above the
        // baseline: with bearing -7 and height 7, the baseline falls at 39.
        cairo_move_to(c, 24 - te.x_advance / 2, 35.5 - (te.y_bearing + te.height / 2));
        cairo_show_text(c, Label.c_str());
    }
    // Completes pending drawing so the caller can read Pixels directly.
    cairo_surface_flush(surface.get());
    return true;
}

} // namespace nv::sdk::detail
