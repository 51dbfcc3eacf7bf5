// TnvGraphics: graphics helpers without state. Colour arithmetic and colour texts, gradients on
// a canvas, rectangle conversions, document icons drawn as JPEG pictures, JPEG-to-BMP
// conversion and bitmap antialiasing. Pictures live in TBitmap, a 24-bit image in memory whose
// canvas draws with a pen and a brush; icon pictures are drawn with cairo, JPEGs coded with
// libjpeg. Shell icons and window shadows do not exist here: those calls raise
// ENotSupportedException.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

// A colour value: red in the lowest byte, then green, then blue. Negative values name a
// system colour (its index in the lowest byte).
using TColor = int32_t;

// A picture that cannot be read or written.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "EInvalidGraphic"; }
};

enum TGradientOrientation : uint8_t { goLeft2Right, goTop2Bottom, goRadInner2Outer };

// The colours of a gradient with several stops, in order.
using TGradRow = std::vector<TColor>;

class TBitmap;

// Draws on a bitmap. Lines use the pen and leave out their end point; filled rectangles use
// the brush and leave out their right column and bottom row. Pixels outside the bitmap are
// ignored.
class TCanvas {
public:
    explicit TCanvas(TBitmap &Bitmap) : bmp_(Bitmap) {}
    TColor PenColor = 0;          // black
    TColor BrushColor = 0xFFFFFF; // white
    bool BrushClear = false;      // no fill at all

    void MoveTo(int32_t X, int32_t Y) noexcept {
        x_ = X;
        y_ = Y;
    }
    void LineTo(int32_t X, int32_t Y) noexcept;
    int32_t Width() const noexcept;
    int32_t Height() const noexcept;
    TColor GetPixel(int32_t X, int32_t Y) const noexcept; // -1 outside the bitmap
    void SetPixel(int32_t X, int32_t Y, TColor Color) noexcept;
    void FillRect(const TRect &Rect) noexcept;
    // Outline with the pen, inside with the brush (unless BrushClear).
    void Rectangle(const TRect &Rect) noexcept;

private:
    TBitmap &bmp_;
    int32_t x_ = 0, y_ = 0;
};

// A 24-bit picture, row by row; each pixel is one 32-bit word 0x00RRGGBB (cairo's RGB24
// layout), so cairo can draw on it in place.
class TBitmap {
public:
    // Largest width or height accepted.
    static constexpr int32_t MaxSide = 16384;

    TBitmap() : canvas_(*this) {}
    // Raises EInvalidGraphic for a side below 0 or above MaxSide.
    TBitmap(int32_t Width, int32_t Height, TColor Fill = 0xFFFFFF);
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;

    void SetSize(int32_t Width, int32_t Height, TColor Fill = 0xFFFFFF);
    int32_t Width() const noexcept { return w_; }
    int32_t Height() const noexcept { return h_; }
    uint32_t *Row(int32_t Y) noexcept { return px_.data() + size_t(Y) * size_t(w_); }
    const uint32_t *Row(int32_t Y) const noexcept { return px_.data() + size_t(Y) * size_t(w_); }
    TCanvas &Canvas() noexcept { return canvas_; }

    // Pixel words and TColor values.
    static uint32_t ToWord(TColor C) noexcept {
        const uint32_t c = uint32_t(C);
        return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
    static TColor ToColor(uint32_t W) noexcept {
        return TColor((W >> 16 & 0xFF) | (W & 0xFF00) | (W & 0xFF) << 16);
    }

private:
    std::vector<uint32_t> px_;
    int32_t w_ = 0, h_ = 0;
    TCanvas canvas_;
};

// An icon file (.ico) held as its bytes; Width and Height of its first image.
class TIcon {
public:
    RawByteString Data;
    int32_t Width = 0, Height = 0;
    bool Empty() const noexcept { return Data.empty(); }
};

// A JPEG image held as its bytes; Width and Height from its header.
class TJPEGImage {
public:
    RawByteString Data;
    int32_t Width = 0, Height = 0;
    bool Grayscale = false;
    bool Empty() const noexcept { return Data.empty(); }
};

class TnvGraphics {
public:
    TnvGraphics() = delete;

    // The RGB value of a colour: a system colour is resolved to its default value.
    static TColor ColorToRGB(TColor Color) noexcept;

    // ---- Colour arithmetic (each channel on its own) ----
    static TColor DarkerColor(TColor AColor, uint8_t n) noexcept;
    static TColor LighterColor(TColor AColor, uint8_t n) noexcept;
    // Lightness and saturation on the scale 0..240 (black and white have saturation 0).
    static uint8_t GetLightness(TColor AColor) noexcept;
    static uint8_t GetSaturation(TColor AColor) noexcept;

    // ---- Colour texts: two upper-case hexadecimal digits per byte, lowest byte first ----
    static String TColorToHex(TColor Color);
    // Raises EConvertError for a text that is not hexadecimal.
    static TColor HexToTColor(const String &sColor);

    // ---- Gradients ----
    static void PaintGradient(TCanvas &GradCanvas, const TRect &GradRect, TColor CStart,
                              TColor CEnd, TGradientOrientation Orientation, bool Flip);
    static void DrawGradRow(TCanvas &GradCanvas, const TRect &GradRect, const TGradRow &Colors,
                            TGradientOrientation Orientation, bool Flip);
    static void GradHorizontal(TCanvas &Canvas, const TRect &Rect, TColor FromColor,
                               TColor ToColor);
    static void GradVertical(TCanvas &Canvas, const TRect &Rect, TColor FromColor, TColor ToColor);

    // ---- Rectangles ----
    static String Rect2Str(const TRect &Rect);
    // "l,t,r,b": false when a part is not an integer (that side becomes -1).
    static bool Str2Rect(const AnsiString &Size, TRect &Rect);
    static TAdvRect RectToAdvRect(const TRect &Rect) noexcept;
    static TAdvRect FloatRectToAdvRect(const TRelRect &Rect) noexcept;
    // Pixels to twips at Resolution when twips is set; raises EConvertError for a resolution
    // below 1 in that case.
    static int32_t TwipsOrPixel(int32_t coordinate, int32_t resolution, bool twips);

    // ---- Icons and pictures ----
    // Shell icons: ENotSupportedException.
    static bool GetIconFromFile(const String &FileName, TIcon &Icon, const int32_t SizeFlag);
    static bool GetIconFromExecutable(const String &FileName, TIcon &Icon, const int32_t Index);
    static RawByteString GetIconDataFromFile(const String &FileName, const int32_t Width,
                                             const int32_t Height);
    // Writes Destination as a JPEG picture of Width x Height in BGColor showing the document
    // icon of FileName's type (a page labelled with the extension; the file need not exist),
    // framed in FrameColor with Frame, centred at its own size (IconSize) with Centered or
    // stretched to the picture otherwise. Raises EInvalidGraphic for a size outside
    // 1..TBitmap::MaxSide or when Destination cannot be written.
    static bool GetJpegIconFromFile(const String &FileName, const String &Destination,
                                    const bool Frame, const TColor FrameColor, const TColor BGColor,
                                    const int32_t Width, const int32_t Height, const bool Centered);
    // Width and height of a document icon drawn at its own size.
    static constexpr int32_t IconSize = 48;
    // Draws the document icon of FileName's type into the rectangle (right and bottom
    // exclusive) of Bitmap.
    static void DrawFileIcon(TBitmap &Bitmap, const String &FileName, const TRect &Rect);
    // Null for empty data; otherwise a new object (empty when the data could not be read).
    static std::unique_ptr<TIcon> StringToIcon(const RawByteString &IconData);
    static std::unique_ptr<TJPEGImage> StringToJpegImage(const RawByteString &ImageData);
    // Writes the JPEG sourcePath as BMP (24 bits, or 8 bits with a palette of up to 256
    // colours); false on any failure, and then no file is left at destinationPath.
    static bool JPGToBMP(const String &sourcePath, const String &destinationPath,
                         bool convertTo8Bit);
    // Converts into the temporary folder ("nvtocr" + new identifier + "~~~.bmp") and returns
    // that name, written or not.
    static String JPGToBMPInTemp(const String &sourcePath, bool convertTo8Bit);
    // Writes Bitmap as a JPEG file of Quality 1..100 (raises EInvalidGraphic on failure).
    static void SaveBitmapAsJPEG(const TBitmap &Bitmap, const String &FileName,
                                 int32_t Quality = 75);

    // ---- Window and bitmap ----
    // Window drop shadows: ENotSupportedException.
    static bool DropShadow(const uintptr_t Handle);
    // Softens each pixel's differing neighbours towards it; false for Percent <= -50.
    static bool AntialiasBitmap(TBitmap &Bitmap, const TRect &Rect, int32_t Percent);
};

} // namespace nv
