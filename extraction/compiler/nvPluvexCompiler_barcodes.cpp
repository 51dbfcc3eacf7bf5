// Barcodes of a page image over zxing-cpp, for the symbologies the barcode options switch on.
#include "extraction/compiler/nvPluvexCompiler.h"

#include "foundation/nvUnicode.h"

// Decoded texts as UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <climits>

namespace nv::pluvexcompiler {

namespace {

// Finds the barcodes of a grey page image and returns them as page zones in twips. The options are
// first turned into a set of zxing formats, and that set drives one ReadBarcodes call over the
// caller's pixels, which are read in place. Each valid result then becomes a zone with the box
// around its corners, its format name and its text.
ZXing::BarcodeFormats barcodes_formats(const TnvBarcodeOptions &O) {
    using F = ZXing::BarcodeFormat;
    ZXing::BarcodeFormats f;
    // A list of pairs, not a lookup by key: two options may lead to one format (both Code 39
    // switches), and one option may need two rows (QRCodes also adds MicroQRCode).
    const std::pair<bool, F> map[] = {
        {O.Code128, F::Code128},
        {O.Code25Interleaved, F::ITF},
        {O.Code39, F::Code39},
        {O.ExtendedCode39, F::Code39},
        {O.Codabar, F::Codabar},
        {O.EAN13, F::EAN13},
        {O.EAN8, F::EAN8},
        {O.PDF_417, F::PDF417},
        {O.DataMatrix, F::DataMatrix},
        {O.GS_1Databar, F::DataBar},
        {O.GS_1Databar, F::DataBarExpanded},
        {O.UPC_A, F::UPCA},
        {O.UPC_E, F::UPCE},
        {O.QRCodes, F::QRCode},
        {O.QRCodes, F::MicroQRCode},
    };
    for (const auto &[on, format] : map)
        if (on)
            f |= format;
    return f;
}

} // namespace

std::vector<CompilerZone> ReadBarcodes(const std::vector<uint8_t> &Grey, int32_t Width,
                                       int32_t Height, double Dpi,
                                       const TnvBarcodeOptions &Options) {
    std::vector<CompilerZone> zones;
    const ZXing::BarcodeFormats formats = barcodes_formats(Options);
    // An empty format set means every format to zxing, so switching all symbologies off must end
    // here. The pixel count is multiplied as size_t, as a large page would overflow 32 bits.
    if (formats.empty() || Width < 1 || Height < 1 || Grey.size() < size_t(Width) * size_t(Height))
        return zones;
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Results results = ZXing::ReadBarcodes(
        ZXing::ImageView(Grey.data(), Width, Height, ZXing::ImageFormat::Lum), hints);
    for (const ZXing::Result &r : results) {
        if (!r.isValid())
            continue;
        // A code may be rotated, so no corner can be taken as the top left one; the box spans the
        // smallest and largest coordinates of all corners.
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        for (const ZXing::PointI &p : r.position()) {
            left = std::min(left, p.x);
            top = std::min(top, p.y);
            right = std::max(right, p.x);
            bottom = std::max(bottom, p.y);
        }
        CompilerZone z;
        z.Barcode = true;
        z.Left = PixelsToTwips(left, Dpi);
        z.Top = PixelsToTwips(top, Dpi);
        // The size is converted from the pixel difference, not from two rounded edges: 300 to 900
        // pixels at 300 dpi is 600 pixels, 2 inches, 2880 twips.
        z.Width = PixelsToTwips(right - left, Dpi);
        z.Height = PixelsToTwips(bottom - top, Dpi);
        // Cut to the ten characters a zone's subtype may have: "DataBarExpanded" becomes
        // "DataBarExp".
        z.SubType = std::string(ZXing::ToString(r.format())).substr(0, 10);
        z.Confidence = 100;
        z.Size = 0;
        z.Font = -1;
        z.Text = Utf8ToString(r.text());
        zones.push_back(std::move(z));
    }
    return zones;
}

} // namespace nv::pluvexcompiler
