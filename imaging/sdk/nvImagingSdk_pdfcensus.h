// What a recorded PDF page draws (the census): its text, paths and images, whether it leaves the
// page one colour, and the one image a scanned page shows; and that image decoded as the page
// shows it. Plain functions over MuPDF's C types, each MuPDF call inside fz_try.
#pragma once

#include "imaging/sdk/nvImagingSdk_internal.h"

#include <mupdf/fitz.h>

namespace nv::sdk::detail {

// Images of a page kept with their placement for the calls that ask for them.
constexpr int kMaxPageImages = 256;

// What a page draws: visible and hidden (render mode 3) text, vector paths and images with their
// placement; Marks the drawing calls that leave anything on the page besides its own colour
// (Paper: white, or the colour of the last opaque fill that covered the page, which paints over
// everything before it); and Scan, the image (its place in Image) that the page shows alone,
// opaque and covering it, as its only mark (-1: none). A scan drawn as an image mask paints Ink
// over Paper. Colours are device RGB, 0..255.
struct PdfPageCensus {
    int VisibleText = 0, HiddenText = 0, Paths = 0, Images = 0, Marks = 0;
    fz_image *Image[kMaxPageImages] = {};
    fz_matrix Ctm[kMaxPageImages] = {};
    int Scan = -1;
    unsigned char Paper[3] = {255, 255, 255};
    unsigned char Ink[3] = {0, 0, 0};
};

// Runs the recorded page (its bounds Page, as fz_bound_page gives them) through a census;
// nullptr on failure. PdfDropCensus releases it and its images.
PdfPageCensus *PdfTakeCensus(fz_context *ctx, fz_display_list *list, fz_rect Page);
void PdfDropCensus(fz_context *ctx, PdfPageCensus *census);

// How the scanned page's image (Census.Scan) lies on the page: the part of it the page shows
// (Crop, in the image's pixels), how it is turned (a quarter turn clockwise, then flipped
// across and down) to stand as the page shows it, its size then and its resolution; Valid only
// when it covers the page at one resolution across and down.
struct PdfScanLayout {
    bool Valid = false;
    fz_irect Crop{};
    bool Turn = false, FlipAcross = false, FlipDown = false;
    int Width = 0, Height = 0;
    double Dpi = 0;
    bool Bitonal = false;
};
PdfScanLayout PdfLayOutScan(const PdfPageCensus &Census, fz_rect Page);

// The scanned page's image decoded at its own resolution and laid out as the page shows it:
// one bit deep when bitonal (black where it is dark), else 8-bit grey; null with Status set on
// failure (OutOfMemory past the pixel budget).
PixPtr PdfDecodeScan(fz_context *ctx, const PdfPageCensus &Census, const PdfScanLayout &Layout,
                     GdPictureStatus &Status);

} // namespace nv::sdk::detail
