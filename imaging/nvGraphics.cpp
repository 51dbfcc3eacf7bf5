// TnvGraphics: bitmaps and canvas, colour arithmetic and texts, gradients, rectangles and
// antialiasing.
#include "imaging/nvGraphics.h"

#include "foundation/nvSysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nv {

namespace {

// Channels are plain ints so that differences between two colours can go negative instead of
// wrapping like bytes.
struct Rgb {
    int r, g, b;
};

// Red is in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255. A system colour must go
// through ColorToRGB first, or its index would be taken for red.
Rgb channels(TColor c) noexcept {
    const uint32_t v = uint32_t(c);
    return {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)};
}

// Nothing is clamped here. Callers must pass channels of 0 to 255, since a red of 256 would carry
// into green.
TColor makeColor(int r, int g, int b) noexcept {
    return TColor(r + g * 256 + b * 65536);
}

// Nearest integer, halves to even.
int roundToInt(double v) noexcept {
    // The tie rule depends on the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives
    // 4.
    return int(std::nearbyint(v));
}

// The classic default values of the system colours by index, as red, green, blue.
constexpr uint8_t kSystemColors[][3] = {
    {200, 200, 200}, {0, 0, 0},       {153, 180, 209}, {191, 205, 219}, {240, 240, 240},
    {255, 255, 255}, {100, 100, 100}, {0, 0, 0},       {0, 0, 0},       {0, 0, 0},
    {180, 180, 180}, {244, 247, 252}, {171, 171, 171}, {0, 120, 215},   {255, 255, 255},
    {240, 240, 240}, {160, 160, 160}, {109, 109, 109}, {0, 0, 0},       {0, 0, 0},
    {255, 255, 255}, {105, 105, 105}, {227, 227, 227}, {0, 0, 0},       {255, 255, 225},
    {0, 0, 0},       {0, 102, 204},   {185, 209, 234}, {215, 228, 242}, {51, 153, 255},
    {240, 240, 240}};

} // namespace

// ---- Bitmap and canvas ----

TBitmap::TBitmap(int32_t Width, int32_t Height, TColor Fill) : canvas_(*this) {
    SetSize(Width, Height, Fill);
}

// Drops the old contents; the whole bitmap gets Fill. The size is checked before anything changes,
// so a rejected size leaves the bitmap as it was. Zero is allowed for either side and gives a
// bitmap without pixels.
void TBitmap::SetSize(int32_t Width, int32_t Height, TColor Fill) {
    if (Width < 0 || Height < 0 || Width > MaxSide || Height > MaxSide)
        throw EInvalidGraphic("invalid bitmap size (" + std::to_string(Width) + "x" +
                              std::to_string(Height) + ")");
    px_.assign(size_t(Width) * size_t(Height), ToWord(TnvGraphics::ColorToRGB(Fill)));
    w_ = Width;
    h_ = Height;
}

int32_t TCanvas::Width() const noexcept {
    return bmp_.Width();
}

int32_t TCanvas::Height() const noexcept {
    return bmp_.Height();
}

TColor TCanvas::GetPixel(int32_t X, int32_t Y) const noexcept {
    // Outside the bitmap the answer is -1. Callers must test for it: fed back into SetPixel it
    // counts as a system colour with the index 255, which ColorToRGB turns into black.
    if (X < 0 || Y < 0 || X >= bmp_.Width() || Y >= bmp_.Height())
        return -1;
    return TBitmap::ToColor(bmp_.Row(Y)[X]);
}

void TCanvas::SetPixel(int32_t X, int32_t Y, TColor Color) noexcept {
    if (X < 0 || Y < 0 || X >= bmp_.Width() || Y >= bmp_.Height())
        return;
    bmp_.Row(Y)[X] = TBitmap::ToWord(TnvGraphics::ColorToRGB(Color));
}

void TCanvas::LineTo(int32_t X, int32_t Y) noexcept {
    const uint32_t word = TBitmap::ToWord(TnvGraphics::ColorToRGB(PenColor));
    const int64_t w = bmp_.Width(), h = bmp_.Height();
    // The coordinates are widened to 64 bits because the difference of two far apart 32-bit values
    // would overflow.
    const int64_t x0 = x_, y0 = y_, x1 = X, y1 = Y;
    // The pen moves before any early return, so a chain of LineTo calls goes on from the right
    // point even when a part of it is invisible.
    x_ = X;
    y_ = Y;
    if (w == 0 || h == 0)
        return;
    // Straight lines are clipped directly; the end point is not drawn.
    if (y0 == y1 || x0 == x1) {
        if (x0 == x1 && y0 == y1)
            return;
        if (y0 == y1) {
            if (y0 < 0 || y0 >= h)
                return;
            // Turns either direction into an ascending range that holds the start but not the end.
            // From 2 to 5 it covers 2 to 4; from 5 to 2 it covers 3 to 5.
            const int64_t a = x0 < x1 ? x0 : x1 + 1, b = x0 < x1 ? x1 - 1 : x0;
            for (int64_t x = std::max<int64_t>(a, 0); x <= std::min(b, w - 1); ++x)
                bmp_.Row(int32_t(y0))[x] = word;
        } else {
            if (x0 < 0 || x0 >= w)
                return;
            const int64_t a = y0 < y1 ? y0 : y1 + 1, b = y0 < y1 ? y1 - 1 : y0;
            for (int64_t y = std::max<int64_t>(a, 0); y <= std::min(b, h - 1); ++y)
                bmp_.Row(int32_t(y))[x0] = word;
        }
        return;
    }
    // Other lines: Bresenham over the part inside the bitmap (clipped first, so a line from
    // far outside costs no more than one across the bitmap).
    double t0 = 0, t1 = 1;
    const double dxf = double(x1 - x0), dyf = double(y1 - y0);
    // Liang-Barsky clipping: t0 and t1 bound the visible part of the line as fractions of its
    // length. A negative p means the line enters across this border and may raise t0; a positive p
    // means it leaves and may lower t1. The result is false when nothing remains between them.
    auto clip = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        const double r = q / p;
        if (p < 0) {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    // The window is one pixel larger than the bitmap on each side, from -1 to w and from -1 to h,
    // to leave room for rounding at the borders. With w = 20, a line from x = -10 to x = 30 gets
    // t0 = 9/40 and t1 = 30/40 from the x borders, that is x = -1 to x = 20.
    if (!clip(-dxf, double(x0) + 1) || !clip(dxf, double(w - x0)) || !clip(-dyf, double(y0) + 1) ||
        !clip(dyf, double(h - y0)))
        return;
    int64_t x = x0 + int64_t(std::floor(dxf * t0 + 0.5)),
            y = y0 + int64_t(std::floor(dyf * t0 + 0.5));
    const int64_t ex = x0 + int64_t(std::floor(dxf * t1 + 0.5)),
                  ey = y0 + int64_t(std::floor(dyf * t1 + 0.5));
    // dy is kept negative, so one error term serves both axes and the loop handles steep and flat
    // lines alike.
    const int64_t dx = std::llabs(ex - x), dy = -std::llabs(ey - y);
    const int sx = x < ex ? 1 : -1, sy = y < ey ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        const bool atEnd = x == ex && y == ey;
        // The bounds test drops pixels in the one-pixel margin. The end test uses the true end
        // point and not the clipped one, so a shortened line does not lose a visible pixel to it.
        if (!(x == x1 && y == y1) && x >= 0 && y >= 0 && x < w && y < h)
            bmp_.Row(int32_t(y))[x] = word;
        if (atEnd)
            break;
        // Both conditions can hold in one round, which makes a diagonal step. From (0,0) to (4,2),
        // err starts at 2 and the pixels are (0,0), (1,1), (2,1) and (3,2); (4,2) is the end and
        // stays undrawn.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void TCanvas::FillRect(const TRect &Rect) noexcept {
    if (BrushClear)
        return;
    const uint32_t word = TBitmap::ToWord(TnvGraphics::ColorToRGB(BrushColor));
    const int32_t l = std::max(0, Rect.Left), t = std::max(0, Rect.Top);
    const int32_t r = std::min(bmp_.Width(), Rect.Right), b = std::min(bmp_.Height(), Rect.Bottom);
    // Right and Bottom are exclusive. Taking the larger of l and r as the end gives an empty
    // range, not a reversed one, when the rectangle lies beside the bitmap.
    for (int32_t y = t; y < b; ++y)
        std::fill(bmp_.Row(y) + l, bmp_.Row(y) + std::max(l, r), word);
}

void TCanvas::Rectangle(const TRect &Rect) noexcept {
    if (Rect.Right - Rect.Left < 1 || Rect.Bottom - Rect.Top < 1)
        return;
    // The brush covers only the inside, so the outline never overwrites it, and with BrushClear
    // the inside stays as it was. A rectangle 0,0,10,6 is filled over columns 1 to 8 and rows 1 to
    // 4.
    FillRect(TRect{Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1});
    const int32_t r = Rect.Right - 1, b = Rect.Bottom - 1;
    // LineTo leaves out its end point, but each side starts where the one before it ended. So the
    // four lines together close the outline, corners included.
    MoveTo(Rect.Left, Rect.Top);
    LineTo(r, Rect.Top);
    LineTo(r, b);
    LineTo(Rect.Left, b);
    LineTo(Rect.Left, Rect.Top);
}

// ---- Colours ----

TColor TnvGraphics::ColorToRGB(TColor Color) noexcept {
    // A negative value is a system colour with its table index in the low byte: 0x8000000D is
    // entry 13, red 0, green 120, blue 215. An index beyond the table gives black.
    if (Color >= 0)
        return Color;
    const size_t i = size_t(uint32_t(Color) & 0xFF);
    if (i >= std::size(kSystemColors))
        return 0;
    return makeColor(kSystemColors[i][0], kSystemColors[i][1], kSystemColors[i][2]);
}

// n is a fixed amount, not a percentage, and each channel stops at 0: with n = 50, 200 becomes 150
// and 30 becomes 0. The hue can shift once a channel has hit the limit.
TColor TnvGraphics::DarkerColor(TColor AColor, uint8_t n) noexcept {
    const Rgb c = channels(ColorToRGB(AColor));
    auto down = [n](int v) { return n < v ? v - n : 0; };
    return makeColor(down(c.r), down(c.g), down(c.b));
}

TColor TnvGraphics::LighterColor(TColor AColor, uint8_t n) noexcept {
    const Rgb c = channels(ColorToRGB(AColor));
    // The sum is computed as int, so 220 + 50 is seen as 270 and limited to 255 instead of
    // wrapping.
    auto up = [n](int v) { return v + n < 255 ? v + n : 255; };
    return makeColor(up(c.r), up(c.g), up(c.b));
}

uint8_t TnvGraphics::GetLightness(TColor AColor) noexcept {
    const Rgb c = channels(ColorToRGB(AColor));
    const int mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    // The scale is 0 to 240. Adding 255 before dividing by 510 adds one half, and rounding to even
    // then keeps the ends in range: white gives 240.5 and so 240, black 0.5 and so 0.
    return uint8_t(roundToInt((double(mx + mn) * 240.0 + 255.0) / 510.0));
}

uint8_t TnvGraphics::GetSaturation(TColor AColor) noexcept {
    const Rgb c = channels(ColorToRGB(AColor));
    const int mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const double sum = mx + mn, spread = double(mx - mn) * 240.0;
    // Black and white have no hue: both formulas would divide zero by zero.
    if (sum == 0 || sum == 510)
        return 0;
    // This is the unrounded lightness; dark colours are measured against their distance from
    // black, light ones against that from white. Pure red has 120.5 and takes the second formula:
    // (61200 + 127.5) / 255 = 240.5, rounded to 240. Greys have no spread and come out as 0.
    if ((sum * 240.0 + 255.0) / 510.0 <= 120.0)
        return uint8_t(roundToInt((spread + sum / 2.0) / sum));
    return uint8_t(roundToInt((spread + (510.0 - sum) / 2.0) / (510.0 - sum)));
}

// The text has red first, the reverse of the byte order in the number: 0xFF8000 becomes "0080FF".
// System colours are not resolved here. The masks keep the output at six digits, so the buffer
// holds it with its terminator.
String TnvGraphics::TColorToHex(TColor Color) {
    const uint32_t v = uint32_t(Color);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF);
    return String(buf, buf + 6);
}

// Reads back the form TColorToHex writes, so the text must begin directly with the red digits. The
// "$" makes StrToInt read hexadecimal, and the position check is there because substr throws for a
// start beyond the end.
TColor TnvGraphics::HexToTColor(const String &sColor) {
    auto byteAt = [&](size_t pos) {
        const String part = pos < sColor.size() ? sColor.substr(pos, 2) : String();
        return StrToInt(u"$" + part);
    };
    return TColor(uint32_t(byteAt(0)) + uint32_t(byteAt(2)) * 256u + uint32_t(byteAt(4)) * 65536u);
}

// ---- Gradients ----

void TnvGraphics::PaintGradient(TCanvas &GradCanvas, const TRect &GradRect, TColor CStart,
                                TColor CEnd, TGradientOrientation Orientation, bool Flip) {
    if (Flip)
        std::swap(CStart, CEnd);
    const Rgb s = channels(ColorToRGB(CStart)), e = channels(ColorToRGB(CEnd));
    auto at = [&](double stepR, double stepG, double stepB, double t) {
        return makeColor(roundToInt(s.r + stepR * t), roundToInt(s.g + stepG * t),
                         roundToInt(s.b + stepB * t));
    };
    const TRect &r = GradRect;
    if (Orientation == goLeft2Right || Orientation == goTop2Bottom) {
        const int64_t n =
            Orientation == goLeft2Right ? int64_t(r.Right) - r.Left : int64_t(r.Bottom) - r.Top;
        if (n <= 0)
            return;
        const double dr = double(e.r - s.r) / double(n), dg = double(e.g - s.g) / double(n),
                     db = double(e.b - s.b) / double(n);
        // Lines outside the canvas change nothing: only the visible ones are drawn.
        const int64_t origin = Orientation == goLeft2Right ? r.Left : r.Top;
        const int64_t extent =
            Orientation == goLeft2Right ? GradCanvas.Width() : GradCanvas.Height();
        // t still counts from the rectangle's own edge, so clipping does not shift the colours.
        // With Left = -5 the first line drawn is t = 5, at column 0.
        const int64_t tFirst = std::max<int64_t>(0, -origin);
        const int64_t tLast = std::min<int64_t>(n, extent - 1 - origin);
        for (int64_t t = tFirst; t <= tLast; ++t) {
            // The canvas keeps the last pen colour and position afterwards; callers that need
            // their own must set them again.
            GradCanvas.PenColor = at(dr, dg, db, double(t));
            if (Orientation == goLeft2Right) {
                GradCanvas.MoveTo(int32_t(r.Left + t), r.Top);
                GradCanvas.LineTo(int32_t(r.Left + t), r.Bottom);
            } else {
                GradCanvas.MoveTo(r.Left, int32_t(r.Top + t));
                GradCanvas.LineTo(r.Right, int32_t(r.Top + t));
            }
        }
        return;
    }
    // g is the radius, half the shorter side, and the centre lies g away from the left and top
    // edges. CStart is the colour at the centre.
    const int64_t g = std::min(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top) / 2;
    if (g <= 0)
        return;
    const double cx = double(r.Left + g), cy = double(r.Top + g);
    const double dr = double(e.r - s.r) / double(g), dg = double(e.g - s.g) / double(g),
                 db = double(e.b - s.b) / double(g);
    // Only pixels within g of the centre change, so the loops stay inside that square.
    const int64_t x0 = std::max<int64_t>({r.Left, int64_t(cx) - g, 0}),
                  x1 = std::min<int64_t>({r.Right, int64_t(cx) + g, GradCanvas.Width() - 1});
    const int64_t y0 = std::max<int64_t>({r.Top, int64_t(cy) - g, 0}),
                  y1 = std::min<int64_t>({r.Bottom, int64_t(cy) + g, GradCanvas.Height() - 1});
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            // Pixels at distance g or more are left alone, so the corners keep what was there. As
            // d stays below g, the colour approaches CEnd towards the rim.
            const double d = std::hypot(double(x) - cx, double(y) - cy);
            if (d < double(g))
                GradCanvas.SetPixel(int32_t(x), int32_t(y), at(dr, dg, db, d));
        }
}

void TnvGraphics::DrawGradRow(TCanvas &GradCanvas, const TRect &GradRect, const TGradRow &Colors,
                              TGradientOrientation Orientation, bool Flip) {
    // A row needs at least two colours to form a segment, and the radial orientation is not
    // supported here; both cases draw nothing.
    if (Orientation == goRadInner2Outer || Colors.size() < 2)
        return;
    TGradRow colors = Colors;
    // Reversing the list turns the whole row round, which is why PaintGradient gets false below:
    // flipping there as well would turn each segment back.
    if (Flip)
        std::reverse(colors.begin(), colors.end());
    const int64_t segments = int64_t(colors.size()) - 1;
    const int64_t span = Orientation == goLeft2Right ? int64_t(GradRect.Right) - GradRect.Left
                                                     : int64_t(GradRect.Bottom) - GradRect.Top;
    // Whole pixels only: a span of 100 with four colours gives three segments of 33, starting at
    // 0, 33 and 66. Neighbours share a border line, which both paint in the same colour. With
    // fewer pixels than segments the size is 0 and PaintGradient returns at once.
    const int64_t size = span / segments;
    for (int64_t i = 0; i < segments; ++i) {
        TRect seg = GradRect;
        if (Orientation == goLeft2Right) {
            seg.Left = int32_t(GradRect.Left + i * size);
            seg.Right = int32_t(seg.Left + size);
        } else {
            seg.Top = int32_t(GradRect.Top + i * size);
            seg.Bottom = int32_t(seg.Top + size);
        }
        PaintGradient(GradCanvas, seg, colors[size_t(i)], colors[size_t(i) + 1], Orientation,
                      false);
    }
}

namespace {

// One line per column (Horizontal) or row: channel = (from + ceil(step * k)) mod 256.
void linearGradient(TCanvas &Canvas, const TRect &Rect, TColor FromColor, TColor ToColor,
                    bool Horizontal) {
    const int64_t first = Horizontal ? Rect.Left : Rect.Top;
    // Here last is the final line inside the rectangle and n the number of lines, so Right or
    // Bottom itself stays unpainted, unlike in PaintGradient.
    const int64_t last = (Horizontal ? int64_t(Rect.Right) : int64_t(Rect.Bottom)) - 1;
    if (last < first)
        return;
    const double n = double(last + 1 - first);
    // The colours are split without ColorToRGB, so callers must pass plain RGB values and not
    // system colours.
    const Rgb f = channels(FromColor), t = channels(ToColor);
    const double sr = (t.r - f.r) / n, sg = (t.g - f.g) / n, sb = (t.b - f.b) / n;
    auto ch = [](int from, double step, int64_t k) {
        // Rounding up makes rising and falling channels differ: with 8 lines, 0 to 100 has 13 on
        // its second line (12.5 rounded up), while 100 to 0 has 88 (-12.5 rounded up to -12). The
        // double modulo keeps even a negative sum within 0 to 255.
        const int64_t v = int64_t(from) + int64_t(std::ceil(step * double(k)));
        return int(((v % 256) + 256) % 256);
    };
    const int64_t extent = Horizontal ? Canvas.Width() : Canvas.Height();
    for (int64_t p = std::max<int64_t>(first, 0); p <= std::min(last, extent - 1); ++p) {
        const int64_t k = p - first;
        Canvas.PenColor = makeColor(ch(f.r, sr, k), ch(f.g, sg, k), ch(f.b, sb, k));
        if (Horizontal) {
            Canvas.MoveTo(int32_t(p), Rect.Top);
            Canvas.LineTo(int32_t(p), Rect.Bottom);
        } else {
            Canvas.MoveTo(Rect.Left, int32_t(p));
            Canvas.LineTo(Rect.Right, int32_t(p));
        }
    }
}

} // namespace

// The name gives the direction in which the colour changes; the lines drawn are columns.
void TnvGraphics::GradHorizontal(TCanvas &Canvas, const TRect &Rect, TColor FromColor,
                                 TColor ToColor) {
    linearGradient(Canvas, Rect, FromColor, ToColor, true);
}

void TnvGraphics::GradVertical(TCanvas &Canvas, const TRect &Rect, TColor FromColor,
                               TColor ToColor) {
    linearGradient(Canvas, Rect, FromColor, ToColor, false);
}

// ---- Rectangles ----

String TnvGraphics::Rect2Str(const TRect &Rect) {
    const std::string s = std::to_string(Rect.Left) + "," + std::to_string(Rect.Top) + "," +
                          std::to_string(Rect.Right) + "," + std::to_string(Rect.Bottom);
    return String(s.begin(), s.end());
}

bool TnvGraphics::Str2Rect(const AnsiString &Size, TRect &Rect) {
    Rect = TRect{};
    int32_t *sides[] = {&Rect.Left, &Rect.Top, &Rect.Right, &Rect.Bottom};
    // The added comma gives the last number an end like the others. Missing sides stay 0 and are
    // no error: "10,20" gives 10, 20, 0, 0 and true. Text after the fourth number is ignored.
    const std::string text = std::string(Size) + ",";
    bool good = true;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            break;
        const std::string part = text.substr(start, comma - start);
        int32_t v = 0;
        // A part that is no number becomes -1 and the reading goes on, so "5,?,7,8" gives 5, -1,
        // 7, 8 and false. Rect is filled in either case.
        if (!TryStrToInt(String(part.begin(), part.end()), v)) {
            v = -1;
            good = false;
        }
        *sides[i] = v;
        start = comma + 1;
    }
    return good;
}

TAdvRect TnvGraphics::RectToAdvRect(const TRect &Rect) noexcept {
    TAdvRect a;
    a.Left = Rect.Left;
    a.Top = Rect.Top;
    a.Right = Rect.Right;
    a.Bottom = Rect.Bottom;
    // Right and Bottom count as inside the rectangle here, hence the + 1: Left 0 and Right 9 make
    // a width of 10.
    a.Width = int32_t(int64_t(Rect.Right) - Rect.Left + 1);
    a.Height = int32_t(int64_t(Rect.Bottom) - Rect.Top + 1);
    return a;
}

TAdvRect TnvGraphics::FloatRectToAdvRect(const TRelRect &Rect) noexcept {
    // The clamp must come before the conversion, since converting a double outside the int32_t
    // range is undefined. NaN and infinities become 0.
    auto r = [](double v) {
        return std::isfinite(v)
                   ? int32_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0))
                   : 0;
    };
    TAdvRect a;
    a.Left = r(Rect.Left);
    a.Top = r(Rect.Top);
    a.Width = r(Rect.Width);
    a.Height = r(Rect.Height);
    // Right and Bottom follow from the rounded values, so they agree with Width and Height as in
    // RectToAdvRect. Left 10.4 and Width 5.5 give 10 and 6, hence Right 15.
    a.Right = int32_t(int64_t(a.Left) + a.Width - 1);
    a.Bottom = int32_t(int64_t(a.Top) + a.Height - 1);
    return a;
}

int32_t TnvGraphics::TwipsOrPixel(int32_t coordinate, int32_t resolution, bool twips) {
    // Pixels are returned before the resolution is looked at, so a resolution of 0 matters only
    // when twips are wanted.
    if (!twips)
        return coordinate;
    if (resolution < 1)
        throw EConvertError("invalid resolution (" + std::to_string(resolution) + ")");
    // An inch has 1440 twips and the resolution is in pixels per inch: 10 pixels at 96 give 150.
    return int32_t(std::nearbyint(double(coordinate) / double(resolution) * 1440.0));
}

// ---- Window and bitmap ----

bool TnvGraphics::DropShadow(const uintptr_t) {
    throw ENotSupportedException("window drop shadows are not available on this platform");
}

bool TnvGraphics::AntialiasBitmap(TBitmap &Bitmap, const TRect &Rect, int32_t Percent) {
    // The divisor below would be zero or negative, so the bitmap is left untouched and the caller
    // gets false.
    if (Percent <= -50)
        return false;
    // Each neighbour moves towards the pixel by 50 / den of their difference being left over. At
    // Percent 50, a pixel of 100 turns a neighbour of 200 into 150; at 200 into 120; at 0 the
    // neighbour keeps its value.
    const int64_t den = int64_t(Percent) + 50;
    const int32_t l = std::max(0, Rect.Left), t = std::max(0, Rect.Top);
    const int32_t r = std::min(Bitmap.Width(), Rect.Right);
    const int32_t b = std::min(Bitmap.Height(), Rect.Bottom);
    auto soften = [den](uint32_t pixel, uint32_t &neighbour) {
        if (pixel == neighbour)
            return;
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int64_t p = pixel >> shift & 0xFF, n = neighbour >> shift & 0xFF;
            // Truncating division, as the pixel arithmetic does elsewhere.
            const int64_t v = p + (n - p) * 50 / den;
            out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << shift;
        }
        neighbour = out;
    };
    // The work is done in place, so the visiting order is part of the result: changes made to the
    // right and below are read again as pixels. At Percent 50, a single row of 0 and 100 first
    // becomes 0 and 50, then 25 and 50.
    for (int32_t y = t; y < b; ++y)
        for (int32_t x = l; x < r; ++x) {
            const uint32_t p = Bitmap.Row(y)[x];
            // Both tests are needed. The first keeps the change inside Rect, the second inside the
            // bitmap: with Rect.Left = -5 the loop starts at x = 0, where x - 1 would lie before
            // the row.
            if (x > Rect.Left && x > 0)
                soften(p, Bitmap.Row(y)[x - 1]);
            if (x < Rect.Right - 1 && x + 1 < Bitmap.Width())
                soften(p, Bitmap.Row(y)[x + 1]);
            if (y > Rect.Top && y > 0)
                soften(p, Bitmap.Row(y - 1)[x]);
            if (y < Rect.Bottom - 1 && y + 1 < Bitmap.Height())
                soften(p, Bitmap.Row(y + 1)[x]);
        }
    return true;
}

} // namespace nv
