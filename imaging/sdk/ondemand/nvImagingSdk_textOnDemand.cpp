// The text stack (pango, cairo, fontconfig) opened on first use. The text, icon, PDF and
// converter code calls these libraries by their own names; this file defines those names and
// hands each call to the library, which is opened (with glib, X11 and the other libraries it
// needs) the first time text is laid out or drawn, instead of whenever the imaging layer loads:
// splitting or converting images never needs them. When a library cannot be opened, nothing is
// created: the creating functions give null (cairo: a failed status) and the rest do nothing.
#include "platform/nvSharedLibrary.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <pango/pangocairo.h>

namespace {

// One list holds the cairo names this module forwards. Each name here has a definition of the same
// name further down that looks it up through TextCairo, so a newly used cairo call needs both an
// entry in this list and a forwarding body.
#define NV_CAIRO_ENTRIES(X)                                                                        \
    X(cairo_close_path)                                                                            \
    X(cairo_create)                                                                                \
    X(cairo_destroy)                                                                               \
    X(cairo_fill)                                                                                  \
    X(cairo_fill_preserve)                                                                         \
    X(cairo_font_options_create)                                                                   \
    X(cairo_font_options_destroy)                                                                  \
    X(cairo_font_options_set_antialias)                                                            \
    X(cairo_image_surface_create)                                                                  \
    X(cairo_image_surface_create_for_data)                                                         \
    X(cairo_image_surface_get_data)                                                                \
    X(cairo_image_surface_get_stride)                                                              \
    X(cairo_line_to)                                                                               \
    X(cairo_move_to)                                                                               \
    X(cairo_paint)                                                                                 \
    X(cairo_pdf_surface_create)                                                                    \
    X(cairo_pdf_surface_set_metadata)                                                              \
    X(cairo_rectangle)                                                                             \
    X(cairo_rotate)                                                                                \
    X(cairo_scale)                                                                                 \
    X(cairo_select_font_face)                                                                      \
    X(cairo_set_antialias)                                                                         \
    X(cairo_set_font_size)                                                                         \
    X(cairo_set_line_width)                                                                        \
    X(cairo_set_source_rgb)                                                                        \
    X(cairo_set_source_rgba)                                                                       \
    X(cairo_show_page)                                                                             \
    X(cairo_show_text)                                                                             \
    X(cairo_status)                                                                                \
    X(cairo_stroke)                                                                                \
    X(cairo_surface_destroy)                                                                       \
    X(cairo_surface_finish)                                                                        \
    X(cairo_surface_flush)                                                                         \
    X(cairo_surface_mark_dirty)                                                                    \
    X(cairo_surface_status)                                                                        \
    X(cairo_text_extents)                                                                          \
    X(cairo_translate)

// The list is expanded here, which is why it can be undefined straight after. Each of the five
// libraries gets its own table with its own soname, and all five carry the same label, so the
// label alone does not tell which library is concerned.
NV_SHARED_LIBRARY_TABLE(TextCairo, NV_CAIRO_ENTRIES, NV_CAIRO_SONAME, false,
                        "text layout and drawing");

#undef NV_CAIRO_ENTRIES

// Only calls that work on font descriptions, layouts and layout iterators belong here. The calls
// that take a cairo context live in a separate library and have their own list below.
#define NV_PANGO_ENTRIES(X)                                                                        \
    X(pango_font_description_free)                                                                 \
    X(pango_font_description_from_string)                                                          \
    X(pango_font_description_new)                                                                  \
    X(pango_font_description_set_absolute_size)                                                    \
    X(pango_font_description_set_family)                                                           \
    X(pango_font_description_set_style)                                                            \
    X(pango_font_description_set_weight)                                                           \
    X(pango_layout_get_context)                                                                    \
    X(pango_layout_get_extents)                                                                    \
    X(pango_layout_get_iter)                                                                       \
    X(pango_layout_iter_free)                                                                      \
    X(pango_layout_iter_get_baseline)                                                              \
    X(pango_layout_iter_get_line_extents)                                                          \
    X(pango_layout_iter_get_line_readonly)                                                         \
    X(pango_layout_iter_next_line)                                                                 \
    X(pango_layout_set_font_description)                                                           \
    X(pango_layout_set_text)                                                                       \
    X(pango_layout_set_width)                                                                      \
    X(pango_layout_set_wrap)

NV_SHARED_LIBRARY_TABLE(TextPango, NV_PANGO_ENTRIES, NV_PANGO_1_0_SONAME, false,
                        "text layout and drawing");

#undef NV_PANGO_ENTRIES

// These four calls join the other two tables: they take cairo or pango objects made through
// TextCairo and TextPango. Text drawing therefore needs all three libraries, and a layout can be
// null even though the cairo context it was asked for is valid.
#define NV_PANGOCAIRO_ENTRIES(X)                                                                   \
    X(pango_cairo_context_set_font_options)                                                        \
    X(pango_cairo_create_layout)                                                                   \
    X(pango_cairo_show_layout)                                                                     \
    X(pango_cairo_show_layout_line)

NV_SHARED_LIBRARY_TABLE(TextPangoCairo, NV_PANGOCAIRO_ENTRIES, NV_PANGOCAIRO_1_0_SONAME, false,
                        "text layout and drawing");

#undef NV_PANGOCAIRO_ENTRIES

// These entries cover one complete font lookup: build a pattern, add the wanted properties,
// substitute, match, read a string from the result and destroy both patterns.
#define NV_FONTCONFIG_ENTRIES(X)                                                                   \
    X(FcConfigSubstitute)                                                                          \
    X(FcDefaultSubstitute)                                                                         \
    X(FcFontMatch)                                                                                 \
    X(FcPatternAddInteger)                                                                         \
    X(FcPatternAddString)                                                                          \
    X(FcPatternCreate)                                                                             \
    X(FcPatternDestroy)                                                                            \
    X(FcPatternGetString)

NV_SHARED_LIBRARY_TABLE(TextFontconfig, NV_FONTCONFIG_ENTRIES, NV_FONTCONFIG_SONAME, false,
                        "text layout and drawing");

#undef NV_FONTCONFIG_ENTRIES

// Layouts are GObjects and are released through this one call, which belongs to neither pango nor
// cairo, so it needs a table of its own.
#define NV_GOBJECT_ENTRIES(X) X(g_object_unref)

NV_SHARED_LIBRARY_TABLE(TextGObject, NV_GOBJECT_ENTRIES, NV_GOBJECT_2_0_SONAME, false,
                        "text layout and drawing");

#undef NV_GOBJECT_ENTRIES

} // namespace

extern "C" {

// ---- Cairo ----

void cairo_close_path(cairo_t *cr) {
    NV_FORWARD_VOID(TextCairo, cairo_close_path, cr);
}

// The parameter types must agree with the cairo header included above, because two C functions of
// one name cannot differ in signature. The same holds for the other definitions in this block.
cairo_t *cairo_create(cairo_surface_t *target) {
    // Null is returned only when the library is unavailable. Cairo itself reports a failed
    // creation with a non-null context in an error state, so a null test alone does not catch both
    // cases; cairo_status does.
    NV_FORWARD(TextCairo, cairo_create, nullptr, target);
}

void cairo_destroy(cairo_t *cr) {
    // A context holds a reference to its target surface, so destroying the context does not
    // replace cairo_surface_destroy for the caller's own reference.
    NV_FORWARD_VOID(TextCairo, cairo_destroy, cr);
}

void cairo_fill(cairo_t *cr) {
    // Filling consumes the current path. A shape that is to be filled and then outlined has to go
    // through cairo_fill_preserve first.
    NV_FORWARD_VOID(TextCairo, cairo_fill, cr);
}

void cairo_fill_preserve(cairo_t *cr) {
    // The path survives this call, so a following cairo_stroke outlines the same shape without
    // building it again.
    NV_FORWARD_VOID(TextCairo, cairo_fill_preserve, cr);
}

cairo_font_options_t *cairo_font_options_create(void) {
    // The options object belongs to the caller and is released with cairo_font_options_destroy.
    NV_FORWARD(TextCairo, cairo_font_options_create, nullptr);
}

void cairo_font_options_destroy(cairo_font_options_t *options) {
    NV_FORWARD_VOID(TextCairo, cairo_font_options_destroy, options);
}

void cairo_font_options_set_antialias(cairo_font_options_t *options, cairo_antialias_t antialias) {
    // This affects glyphs only, once the options are handed to
    // pango_cairo_context_set_font_options. Lines and fills follow cairo_set_antialias instead.
    NV_FORWARD_VOID(TextCairo, cairo_font_options_set_antialias, options, antialias);
}

cairo_surface_t *cairo_image_surface_create(cairo_format_t format, int width, int height) {
    // Cairo allocates and owns the pixels of this surface and picks the row length, so callers
    // must ask for the stride rather than compute it from the width.
    NV_FORWARD(TextCairo, cairo_image_surface_create, nullptr, format, width, height);
}

cairo_surface_t *cairo_image_surface_create_for_data(unsigned char *data, cairo_format_t format,
                                                     int width, int height, int stride) {
    // Cairo draws straight into the caller's buffer and does not take ownership of it. The buffer
    // must outlive the surface, or at least last until cairo_surface_finish, and must hold stride
    // times height bytes: 400 by 50 needs 20000.
    NV_FORWARD(TextCairo, cairo_image_surface_create_for_data, nullptr, data, format, width, height,
               stride);
}

unsigned char *cairo_image_surface_get_data(cairo_surface_t *surface) {
    // The pointer belongs to the surface and ends with it. Call cairo_surface_flush before reading
    // the pixels and cairo_surface_mark_dirty after writing them directly.
    NV_FORWARD(TextCairo, cairo_image_surface_get_data, nullptr, surface);
}

int cairo_image_surface_get_stride(cairo_surface_t *surface) {
    // Zero stands for no library and matches the null data pointer above. Callers stepping through
    // rows must test for it, since with a stride of 0 every row would start at the same address.
    NV_FORWARD(TextCairo, cairo_image_surface_get_stride, 0, surface);
}

void cairo_line_to(cairo_t *cr, double x, double y) {
    NV_FORWARD_VOID(TextCairo, cairo_line_to, cr, x, y);
}

void cairo_move_to(cairo_t *cr, double x, double y) {
    NV_FORWARD_VOID(TextCairo, cairo_move_to, cr, x, y);
}

void cairo_paint(cairo_t *cr) {
    NV_FORWARD_VOID(TextCairo, cairo_paint, cr);
}

cairo_surface_t *cairo_pdf_surface_create(const char *filename, double width_in_points,
                                          double height_in_points) {
    // Sizes are in points, 72 to the inch, so a page of 8.5 by 11 inches is 612 by 792. As with
    // cairo_create, null means no library, while a file that cannot be written shows up in
    // cairo_surface_status.
    NV_FORWARD(TextCairo, cairo_pdf_surface_create, nullptr, filename, width_in_points,
               height_in_points);
}

void cairo_pdf_surface_set_metadata(cairo_surface_t *surface, cairo_pdf_metadata_t metadata,
                                    const char *utf8) {
    // There is no result to test; a failure is recorded in the surface and is read with
    // cairo_surface_status.
    NV_FORWARD_VOID(TextCairo, cairo_pdf_surface_set_metadata, surface, metadata, utf8);
}

void cairo_rectangle(cairo_t *cr, double x, double y, double width, double height) {
    NV_FORWARD_VOID(TextCairo, cairo_rectangle, cr, x, y, width, height);
}

void cairo_rotate(cairo_t *cr, double angle) {
    // The angle is in radians, so a quarter turn is about 1.5708. The turn is applied to the
    // current transformation, so its order relative to cairo_translate and cairo_scale changes the
    // outcome.
    NV_FORWARD_VOID(TextCairo, cairo_rotate, cr, angle);
}

void cairo_scale(cairo_t *cr, double sx, double sy) {
    // A factor of 0 makes the transformation impossible to invert and puts the context in an error
    // state, after which further drawing has no effect.
    NV_FORWARD_VOID(TextCairo, cairo_scale, cr, sx, sy);
}

void cairo_select_font_face(cairo_t *cr, const char *family, cairo_font_slant_t slant,
                            cairo_font_weight_t weight) {
    NV_FORWARD_VOID(TextCairo, cairo_select_font_face, cr, family, slant, weight);
}

void cairo_set_antialias(cairo_t *cr, cairo_antialias_t antialias) {
    NV_FORWARD_VOID(TextCairo, cairo_set_antialias, cr, antialias);
}

void cairo_set_font_size(cairo_t *cr, double size) {
    NV_FORWARD_VOID(TextCairo, cairo_set_font_size, cr, size);
}

void cairo_set_line_width(cairo_t *cr, double width) {
    NV_FORWARD_VOID(TextCairo, cairo_set_line_width, cr, width);
}

void cairo_set_source_rgb(cairo_t *cr, double red, double green, double blue) {
    NV_FORWARD_VOID(TextCairo, cairo_set_source_rgb, cr, red, green, blue);
}

void cairo_set_source_rgba(cairo_t *cr, double red, double green, double blue, double alpha) {
    // Components run from 0 to 1, and the colour is given without being multiplied by alpha.
    // Half-transparent red is 1, 0, 0, 0.5, although an ARGB32 surface stores its red as about 128
    // rather than 255.
    NV_FORWARD_VOID(TextCairo, cairo_set_source_rgba, cr, red, green, blue, alpha);
}

void cairo_show_page(cairo_t *cr) {
    // The page is emitted and cleared, so what is drawn next lands on a new page of a PDF surface.
    NV_FORWARD_VOID(TextCairo, cairo_show_page, cr);
}

void cairo_show_text(cairo_t *cr, const char *utf8) {
    NV_FORWARD_VOID(TextCairo, cairo_show_text, cr, utf8);
}

cairo_status_t cairo_status(cairo_t *cr) {
    NV_FORWARD(TextCairo, cairo_status, CAIRO_STATUS_NO_MEMORY, cr);
}

void cairo_stroke(cairo_t *cr) {
    NV_FORWARD_VOID(TextCairo, cairo_stroke, cr);
}

void cairo_surface_destroy(cairo_surface_t *surface) {
    // This drops one reference. When it is the last one, the surface is finished too, which for a
    // PDF completes the output.
    NV_FORWARD_VOID(TextCairo, cairo_surface_destroy, surface);
}

void cairo_surface_finish(cairo_surface_t *surface) {
    // Finishing writes out what is pending and detaches the surface from its file or buffer. For a
    // PDF, write errors can appear only now, so the status is worth reading after this call and
    // before the surface is destroyed.
    NV_FORWARD_VOID(TextCairo, cairo_surface_finish, surface);
}

void cairo_surface_flush(cairo_surface_t *surface) {
    NV_FORWARD_VOID(TextCairo, cairo_surface_flush, surface);
}

void cairo_surface_mark_dirty(cairo_surface_t *surface) {
    NV_FORWARD_VOID(TextCairo, cairo_surface_mark_dirty, surface);
}

cairo_status_t cairo_surface_status(cairo_surface_t *surface) {
    // As in cairo_status, failure is the answer when there is no library, so one status check
    // after a creating call covers both a null surface and an error surface.
    NV_FORWARD(TextCairo, cairo_surface_status, CAIRO_STATUS_NO_MEMORY, surface);
}

void cairo_text_extents(cairo_t *cr, const char *utf8, cairo_text_extents_t *extents) {
    // Without the library extents is left unwritten, so a caller that reads it afterwards must
    // have initialised it.
    NV_FORWARD_VOID(TextCairo, cairo_text_extents, cr, utf8, extents);
}

void cairo_translate(cairo_t *cr, double tx, double ty) {
    NV_FORWARD_VOID(TextCairo, cairo_translate, cr, tx, ty);
}

// ---- Pango ----

void pango_font_description_free(PangoFontDescription *desc) {
    NV_FORWARD_VOID(TextPango, pango_font_description_free, desc);
}

PangoFontDescription *pango_font_description_from_string(const char *str) {
    // The caller owns the new description and releases it with pango_font_description_free, as
    // with pango_font_description_new.
    NV_FORWARD(TextPango, pango_font_description_from_string, nullptr, str);
}

PangoFontDescription *pango_font_description_new(void) {
    NV_FORWARD(TextPango, pango_font_description_new, nullptr);
}

void pango_font_description_set_absolute_size(PangoFontDescription *desc, double size) {
    // The size is in Pango units, 1024 to one device unit, so 12 pixels is passed as 12288.
    NV_FORWARD_VOID(TextPango, pango_font_description_set_absolute_size, desc, size);
}

void pango_font_description_set_family(PangoFontDescription *desc, const char *family) {
    NV_FORWARD_VOID(TextPango, pango_font_description_set_family, desc, family);
}

void pango_font_description_set_style(PangoFontDescription *desc, PangoStyle style) {
    NV_FORWARD_VOID(TextPango, pango_font_description_set_style, desc, style);
}

void pango_font_description_set_weight(PangoFontDescription *desc, PangoWeight weight) {
    NV_FORWARD_VOID(TextPango, pango_font_description_set_weight, desc, weight);
}

PangoContext *pango_layout_get_context(PangoLayout *layout) {
    // The context still belongs to the layout and must not be passed to g_object_unref, unlike the
    // layout itself.
    NV_FORWARD(TextPango, pango_layout_get_context, nullptr, layout);
}

void pango_layout_get_extents(PangoLayout *layout, PangoRectangle *ink_rect,
                              PangoRectangle *logical_rect) {
    // Both rectangles are outputs in Pango units: a logical width of 204800 is 200 device units.
    // They stay unwritten when the library is unavailable, so callers need starting values.
    NV_FORWARD_VOID(TextPango, pango_layout_get_extents, layout, ink_rect, logical_rect);
}

PangoLayoutIter *pango_layout_get_iter(PangoLayout *layout) {
    // The iterator starts on the first line and is the caller's to free with
    // pango_layout_iter_free.
    NV_FORWARD(TextPango, pango_layout_get_iter, nullptr, layout);
}

void pango_layout_iter_free(PangoLayoutIter *iter) {
    NV_FORWARD_VOID(TextPango, pango_layout_iter_free, iter);
}

int pango_layout_iter_get_baseline(PangoLayoutIter *iter) {
    // The value is measured from the top of the layout in Pango units. A baseline of 15360 is 15
    // units down, so with the layout's top at y 40 the line is drawn at y 55.
    NV_FORWARD(TextPango, pango_layout_iter_get_baseline, 0, iter);
}

void pango_layout_iter_get_line_extents(PangoLayoutIter *iter, PangoRectangle *ink_rect,
                                        PangoRectangle *logical_rect) {
    NV_FORWARD_VOID(TextPango, pango_layout_iter_get_line_extents, iter, ink_rect, logical_rect);
}

PangoLayoutLine *pango_layout_iter_get_line_readonly(PangoLayoutIter *iter) {
    // The line is borrowed from the layout: the caller does not release it and must not change it.
    // It goes to pango_cairo_show_layout_line.
    NV_FORWARD(TextPango, pango_layout_iter_get_line_readonly, nullptr, iter);
}

gboolean pango_layout_iter_next_line(PangoLayoutIter *iter) {
    // FALSE means that no line follows, so a loop that advances with this call ends instead of
    // repeating when the library is unavailable.
    NV_FORWARD(TextPango, pango_layout_iter_next_line, FALSE, iter);
}

void pango_layout_set_font_description(PangoLayout *layout, const PangoFontDescription *desc) {
    // The layout keeps its own copy, so the caller can free the description right after this call.
    NV_FORWARD_VOID(TextPango, pango_layout_set_font_description, layout, desc);
}

void pango_layout_set_text(PangoLayout *layout, const char *text, int length) {
    // The length counts UTF-8 bytes, not characters, and -1 means that the text ends at its null
    // byte. A two-byte letter such as é counts as 2.
    NV_FORWARD_VOID(TextPango, pango_layout_set_text, layout, text, length);
}

void pango_layout_set_width(PangoLayout *layout, int width) {
    // The width is in Pango units, so 200 device units is 204800, and -1 turns wrapping off. A
    // plain pixel count passed here would wrap at a tiny width.
    NV_FORWARD_VOID(TextPango, pango_layout_set_width, layout, width);
}

void pango_layout_set_wrap(PangoLayout *layout, PangoWrapMode wrap) {
    // The mode has an effect only once pango_layout_set_width has given the layout a width.
    NV_FORWARD_VOID(TextPango, pango_layout_set_wrap, layout, wrap);
}

// ---- PangoCairo ----

void pango_cairo_context_set_font_options(PangoContext *context,
                                          const cairo_font_options_t *options) {
    NV_FORWARD_VOID(TextPangoCairo, pango_cairo_context_set_font_options, context, options);
}

PangoLayout *pango_cairo_create_layout(cairo_t *cr) {
    // The new layout belongs to the caller and is released with g_object_unref. It can be null
    // while cairo works normally, so it needs its own check before it is passed to the pango
    // calls.
    NV_FORWARD(TextPangoCairo, pango_cairo_create_layout, nullptr, cr);
}

void pango_cairo_show_layout(cairo_t *cr, PangoLayout *layout) {
    // The current point is the top left corner of the whole layout here.
    NV_FORWARD_VOID(TextPangoCairo, pango_cairo_show_layout, cr, layout);
}

void pango_cairo_show_layout_line(cairo_t *cr, PangoLayoutLine *line) {
    // The current point is the left end of the line's baseline here, not its top, so callers
    // placing lines one by one must add the baseline given by the iterator.
    NV_FORWARD_VOID(TextPangoCairo, pango_cairo_show_layout_line, cr, line);
}

// ---- Fontconfig ----

FcBool FcConfigSubstitute(FcConfig *config, FcPattern *p, FcMatchKind kind) {
    // This runs first and applies the configured rules to the pattern. FcDefaultSubstitute then
    // fills in what is still unset, and FcFontMatch expects both to have been done.
    NV_FORWARD(TextFontconfig, FcConfigSubstitute, FcFalse, config, p, kind);
}

void FcDefaultSubstitute(FcPattern *pattern) {
    NV_FORWARD_VOID(TextFontconfig, FcDefaultSubstitute, pattern);
}

FcPattern *FcFontMatch(FcConfig *config, FcPattern *p, FcResult *result) {
    // The match is a new pattern that the caller destroys separately from the one searched for.
    // When null comes from the missing library, result is not written, so test the pointer first.
    NV_FORWARD(TextFontconfig, FcFontMatch, nullptr, config, p, result);
}

FcBool FcPatternAddInteger(FcPattern *p, const char *object, int i) {
    NV_FORWARD(TextFontconfig, FcPatternAddInteger, FcFalse, p, object, i);
}

FcBool FcPatternAddString(FcPattern *p, const char *object, const FcChar8 *s) {
    // Fontconfig stores its own copy of the string, so the caller's text need not outlive the
    // call.
    NV_FORWARD(TextFontconfig, FcPatternAddString, FcFalse, p, object, s);
}

FcPattern *FcPatternCreate(void) {
    NV_FORWARD(TextFontconfig, FcPatternCreate, nullptr);
}

void FcPatternDestroy(FcPattern *p) {
    NV_FORWARD_VOID(TextFontconfig, FcPatternDestroy, p);
}

FcResult FcPatternGetString(const FcPattern *p, const char *object, int n, FcChar8 **s) {
    // The string written to s belongs to the pattern, so it must be copied before FcPatternDestroy
    // if it is needed later. The index n starts at 0. With FcResultNoMatch s is left as it was, so
    // only FcResultMatch makes it usable.
    NV_FORWARD(TextFontconfig, FcPatternGetString, FcResultNoMatch, p, object, n, s);
}

// ---- GObject ----

void g_object_unref(gpointer object) {
    // This releases one reference to a layout from pango_cairo_create_layout. GObject can be
    // present when the pango libraries are not, so callers should skip the call for a null layout
    // rather than count on nothing happening.
    NV_FORWARD_VOID(TextGObject, g_object_unref, object);
}

} // extern "C"
