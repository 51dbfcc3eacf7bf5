// TnvGraphics: file icons. There is no shell to ask for a file type's icon, so the document
// icon is drawn (by the SDK layer, with cairo): a page with a folded corner and a band in the
// colour of the file family, labelled with the extension. Icon files (.ico) are read by their
// directory.
#include "imaging/nvGraphics.h"

#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace nv {

namespace {

// Channels are fractions from 0 to 1, unlike TColor's bytes from 0 to 255.
struct Rgbf {
    double r, g, b;
};

// Band colour by file family.
Rgbf familyColor(const std::string &ext) {
    // Each list starts and ends with a space and has one between names, because the search
    // includes both spaces. Names must be lower case and at most 5 characters long, since labelOf
    // cuts the extension before it is looked up here.
    static const struct {
        const char *exts;
        Rgbf color;
    } families[] = {
        {" pdf ", {0.80, 0.13, 0.13}},
        {" doc docx odt rtf dot dotx ", {0.16, 0.36, 0.70}},
        {" xls xlsx ods csv ", {0.13, 0.52, 0.27}},
        {" ppt pptx odp ", {0.82, 0.40, 0.13}},
        {" tif tiff jpg jpeg png bmp gif tga jp2 j2k jb2 jbig2 ", {0.47, 0.27, 0.65}},
        {" msg eml ", {0.90, 0.62, 0.10}},
        {" htm html xml json ", {0.10, 0.55, 0.60}},
        {" zip 7z rar gz tar ", {0.45, 0.40, 0.30}},
    };
    // The spaces make the match whole-word: "doc" becomes " doc " and is found, while "do" becomes
    // " do " and is not, although "do" is part of "doc".
    const std::string key = " " + ext + " ";
    for (const auto &f : families)
        if (!ext.empty() && std::strstr(f.exts, key.c_str()))
            return f.color;
    return {0.42, 0.45, 0.50};
}

// The extension without its dot, upper-cased and cut to 5 characters for the label.
std::string labelOf(const String &FileName) {
    // The folder part goes first, so a dot in a folder name is not taken for an extension:
    // "a.b/readme" gives an empty label.
    const size_t slash = FileName.find_last_of(u"/\\");
    const String name = slash == String::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = name.find_last_of(u'.');
    const String ext = dot == String::npos ? String() : name.substr(dot + 1);
    std::string out;
    for (char16_t c : ext) {
        if (out.size() == 5)
            break;
        // Spaces, control codes below 32 and non-ASCII characters are dropped and do not count
        // towards the 5.
        if (c < 128 && c > 32)
            out += char(c);
    }
    return out;
}

} // namespace

void TnvGraphics::DrawFileIcon(TBitmap &Bitmap, const String &FileName, const TRect &Rect) {
    // Widening to double before subtracting keeps extreme coordinates from overflowing int32_t.
    const double w = double(Rect.Right) - Rect.Left, h = double(Rect.Bottom) - Rect.Top;
    // An empty rectangle or bitmap is a silent no-op; a bitmap without pixels has no first row to
    // hand over below.
    if (w < 1 || h < 1 || Bitmap.Width() < 1 || Bitmap.Height() < 1)
        return;
    const std::string ext = labelOf(FileName);
    std::string lower = ext;
    // Only the copy for the colour lookup is lowered; the label is drawn from ext. The cast
    // matters because tolower is undefined for negative char values.
    for (char &ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const Rgbf band = familyColor(lower);
    const double rgb[3] = {band.r, band.g, band.b};
    // Rows lie back to back in one buffer, so a row is Width * 4 bytes long and the icon is drawn
    // straight into the bitmap.
    if (!sdk::detail::DrawDocumentIcon(reinterpret_cast<uint8_t *>(Bitmap.Row(0)), Bitmap.Width(),
                                       Bitmap.Height(), Bitmap.Width() * 4, Rect.Left, Rect.Top, w,
                                       h, ext, rgb))
        throw EInvalidGraphic(std::string_view("cannot draw the icon"));
}

bool TnvGraphics::GetJpegIconFromFile(const String &FileName, const String &Destination,
                                      const bool Frame, const TColor FrameColor,
                                      const TColor BGColor, const int32_t Width,
                                      const int32_t Height, const bool Centered) {
    if (Width < 1 || Height < 1 || Width > TBitmap::MaxSide || Height > TBitmap::MaxSide)
        throw EInvalidGraphic("invalid picture size (" + std::to_string(Width) + "x" +
                              std::to_string(Height) + ")");
    TBitmap bmp(Width, Height, BGColor);
    TCanvas &canvas = bmp.Canvas();
    canvas.PenColor = FrameColor;
    canvas.BrushColor = BGColor;
    // Both branches paint the background with BGColor. The icon is drawn afterwards, so it lies on
    // top of the frame.
    if (Frame)
        canvas.Rectangle(TRect{0, 0, Width - 1, Height - 1});
    else
        canvas.FillRect(TRect{0, 0, Width, Height});
    if (Centered) {
        // A width of 200 gives (200 - 48) / 2 = 76; a width of 48 or less puts the icon at the
        // left edge.
        const int32_t x = IconSize < Width ? (Width - IconSize) / 2 : 0;
        const int32_t y = IconSize < Width ? (Height - IconSize) / 2 : 0;
        DrawFileIcon(bmp, FileName, TRect{x, y, x + IconSize, y + IconSize});
    } else {
        DrawFileIcon(bmp, FileName, TRect{0, 0, Width - 1, Height - 1});
    }
    // A failed write raises here, so a return from this method means the picture was written.
    SaveBitmapAsJPEG(bmp, Destination, 75);
    return true;
}

bool TnvGraphics::GetIconFromFile(const String &, TIcon &, const int32_t) {
    throw ENotSupportedException("shell icons are not available on this platform");
}

bool TnvGraphics::GetIconFromExecutable(const String &, TIcon &, const int32_t) {
    throw ENotSupportedException("icons of executables are not available on this platform");
}

RawByteString TnvGraphics::GetIconDataFromFile(const String &, const int32_t, const int32_t) {
    throw ENotSupportedException("shell icons are not available on this platform");
}

std::unique_ptr<TIcon> TnvGraphics::StringToIcon(const RawByteString &IconData) {
    if (IconData.empty())
        return nullptr;
    auto icon = std::make_unique<TIcon>();
    // Icon directory: reserved 0, type 1, count, then 16 bytes per image (width and height 0
    // mean 256); each image must lie inside the data.
    const auto *p = reinterpret_cast<const uint8_t *>(IconData.data());
    const size_t n = IconData.size();
    // Values are put together byte by byte, lowest first, which works at any alignment: 0x30, 0x01
    // gives 0x0130. Neither lambda checks bounds, so n must be tested before each use.
    auto u16 = [p](size_t at) { return uint32_t(p[at] | p[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The length test stands first so that the header reads after it stay inside the data. Each
    // failure returns the still empty icon.
    if (n < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0)
        return icon;
    const size_t count = u16(4);
    if (6 + count * 16 > n)
        return icon;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + i * 16;
        // Held in 64 bits, so the sum of two 32-bit fields cannot wrap round and pass the test
        // against n.
        const uint64_t size = u32(e + 8), offset = u32(e + 12);
        // An image may not overlap the directory: with one entry its offset must be at least 22.
        // One bad entry rejects the whole icon, even if the first image is sound.
        if (size == 0 || offset < 6 + count * 16 || offset + size > n)
            return icon;
    }
    icon->Width = p[6] == 0 ? 256 : p[6];
    icon->Height = p[7] == 0 ? 256 : p[7];
    icon->Data = IconData;
    return icon;
}

} // namespace nv
