// Filters of the real SDK over Leptonica: softening, smoothing, sharpening, edge enhancement,
// despeckling, line removal, black-border cropping, colour swapping and thumbnails.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>

namespace nv::sdk::detail {

namespace {
// Grey or colour working copy: one-bit images become 8-bit grey.
PixPtr toContinuous(Pix *p) {
    if (pixGetDepth(p) == 1)
        return PixPtr(pixConvert1To8(nullptr, p, 255, 0));
    return PixPtr(pixCopy(nullptr, p));
}
} // namespace

PixPtr FilterSoften(Pix *P, int Strength) {
    PixPtr base = toContinuous(P);
    if (!base)
        return nullptr;
    PixPtr blur(pixBlockconv(base.get(), 1, 1));
    if (!blur)
        return nullptr;
    const float f = std::clamp(Strength, 0, 100) / 100.0f;
    PixPtr out(pixBlend(base.get(), blur.get(), 0, 0, f));
    if (out)
        pixCopyResolution(out.get(), P);
    return out;
}

PixPtr FilterSmooth(Pix *P) {
    return FilterSoften(P, 100);
}

PixPtr FilterSharpen(Pix *P, int HalfWidth, float Fraction) {
    if (pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr out(pixUnsharpMasking(P, HalfWidth, Fraction));
    if (out)
        pixCopyResolution(out.get(), P);
    return out;
}

PixPtr FilterDespeckle(Pix *P, int Strength) {
    if (pixGetDepth(P) != 1)
        return PixPtr(pixCopy(nullptr, P));
    // Connected specks no larger than Strength pixels each way are removed.
    const int keep = std::max(1, Strength) + 1;
    PixPtr out(pixSelectBySize(P, keep, keep, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
    if (out)
        pixCopyResolution(out.get(), P);
    return out;
}

PixPtr FilterRemoveLines(Pix *P, uint32_t Orientation) {
    if (pixGetDepth(P) != 1)
        return PixPtr(pixCopy(nullptr, P));
    // Lines: black runs longer than a twelfth of the page side (1 horizontal, 2 vertical)
    // that are thin across (at most a hundredth of the other side, 3 pixels at least).
    const bool horizontal = Orientation != 2;
    const int len = std::max(20, (horizontal ? pixGetWidth(P) : pixGetHeight(P)) / 12);
    const int thick = std::max(3, (horizontal ? pixGetHeight(P) : pixGetWidth(P)) / 100);
    PixPtr runs(horizontal ? pixOpenBrick(nullptr, P, len, 1) : pixOpenBrick(nullptr, P, 1, len));
    if (!runs)
        return nullptr;
    PixPtr lines(pixSelectBySize(runs.get(), thick, thick, 8,
                                 horizontal ? L_SELECT_HEIGHT : L_SELECT_WIDTH, L_SELECT_IF_LTE,
                                 nullptr));
    if (!lines)
        return nullptr;
    PixPtr out(pixSubtract(nullptr, P, lines.get()));
    if (out)
        pixCopyResolution(out.get(), P);
    return out;
}

PixPtr FilterCropBlackBorders(Pix *P) {
    PixPtr bin;
    Pix *b = P;
    if (pixGetDepth(P) != 1) {
        bin = BinarizeThreshold(P, 128);
        if (!bin)
            return nullptr;
        b = bin.get();
    }
    const int w = pixGetWidth(b), h = pixGetHeight(b);
    // Rows and columns from each edge that are more than half black are border.
    auto rowBlack = [&](int y) {
        l_int32 n = 0;
        pixCountPixelsInRow(b, y, &n, nullptr);
        return n * 2 > w;
    };
    std::vector<int> cols(size_t(w), 0);
    const l_uint32 *d = pixGetData(b);
    const int wpl = pixGetWpl(b);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cols[size_t(x)] += GET_DATA_BIT(d + size_t(y) * size_t(wpl), x) ? 1 : 0;
    int top = 0, bottom = h, left = 0, right = w;
    while (top < bottom && rowBlack(top))
        ++top;
    while (bottom > top && rowBlack(bottom - 1))
        --bottom;
    while (left < right && cols[size_t(left)] * 2 > h)
        ++left;
    while (right > left && cols[size_t(right - 1)] * 2 > h)
        --right;
    if (right <= left || bottom <= top)
        return PixPtr(pixCopy(nullptr, P)); // all black: leave it
    Box *box = boxCreate(left, top, right - left, bottom - top);
    PixPtr out(pixClipRectangle(P, box, nullptr));
    boxDestroy(&box);
    return out;
}

PixPtr FilterSwapColor(Pix *P, uint32_t FromARGB, uint32_t ToARGB, float Threshold) {
    if (pixGetDepth(P) != 32)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr out(pixCopy(nullptr, P));
    if (!out)
        return nullptr;
    const int fr = int(FromARGB >> 16 & 255), fg = int(FromARGB >> 8 & 255),
              fb = int(FromARGB & 255);
    const l_uint32 to =
        (ToARGB >> 16 & 255) << 24 | (ToARGB >> 8 & 255) << 16 | (ToARGB & 255) << 8 | 255u;
    // Threshold: the largest colour distance, in percent of the distance black-white.
    const double maxDist =
        std::clamp(double(Threshold), 0.0, 100.0) / 100.0 * std::sqrt(3.0) * 255.0;
    const int w = pixGetWidth(out.get()), h = pixGetHeight(out.get()), wpl = pixGetWpl(out.get());
    l_uint32 *d = pixGetData(out.get());
    for (int y = 0; y < h; ++y) {
        l_uint32 *row = d + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x) {
            const int r = int(row[x] >> 24), g = int(row[x] >> 16 & 255),
                      b = int(row[x] >> 8 & 255);
            const double dist =
                std::sqrt(double((r - fr) * (r - fr) + (g - fg) * (g - fg) + (b - fb) * (b - fb)));
            if (dist <= maxDist)
                row[x] = to;
        }
    }
    return out;
}

bool DetectMark(Pix *P, const SdkRectF &Area, bool Oval, double Sensitivity, int32_t &Confidence) {
    Confidence = 0;
    const int w = pixGetWidth(P), h = pixGetHeight(P);
    // The inner 70 % of the area: the printed outline of the box stays out.
    const double cx = Area.Left + Area.Width / 2.0, cy = Area.Top + Area.Height / 2.0;
    const double rx = Area.Width * 0.35, ry = Area.Height * 0.35;
    const int x0 = std::max(0, int(std::floor(cx - rx))), x1 = std::min(w, int(std::ceil(cx + rx)));
    const int y0 = std::max(0, int(std::floor(cy - ry))), y1 = std::min(h, int(std::ceil(cy + ry)));
    if (x1 <= x0 || y1 <= y0 || !(rx > 0) || !(ry > 0))
        return false;
    PixPtr bin = BinarizeThreshold(P, 128);
    if (!bin)
        return false;
    const l_uint32 *d = pixGetData(bin.get());
    const int wpl = pixGetWpl(bin.get());
    uint64_t total = 0, dark = 0;
    for (int y = y0; y < y1; ++y) {
        const l_uint32 *row = d + size_t(y) * size_t(wpl);
        for (int x = x0; x < x1; ++x) {
            if (Oval) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy > 1.0)
                    continue;
            }
            ++total;
            dark += GET_DATA_BIT(row, x) ? 1 : 0;
        }
    }
    if (total == 0)
        return false;
    // Sensitivity 50 marks an area from 30 % dark; 100 from any dark pixel, 0 from 60 %.
    const double s = std::clamp(Sensitivity, 0.0, 100.0);
    const double threshold = 0.6 * (100.0 - s) / 100.0;
    const double frac = double(dark) / double(total);
    const bool marked = frac > threshold || (threshold == 0 && dark > 0);
    const double span = marked ? 1.0 - threshold : threshold;
    Confidence = span > 0
                     ? int32_t(std::lround(std::min(1.0, std::fabs(frac - threshold) / span) * 100))
                     : 100;
    return marked;
}

PixPtr MakeThumbnail(Pix *P, int Width, int Height, bool Pad, uint32_t BackARGB) {
    const int w = pixGetWidth(P), h = pixGetHeight(P);
    if (Width <= 0 || Height <= 0)
        return nullptr;
    const double f = std::min(double(Width) / w, double(Height) / h);
    const int tw = std::max(1, int(std::lround(w * f))), th = std::max(1, int(std::lround(h * f)));
    PixPtr src = toContinuous(P);
    if (!src)
        return nullptr;
    PixPtr scaled(pixScaleToSize(src.get(), tw, th));
    if (!scaled || !Pad)
        return scaled;
    PixPtr canvas(pixCreate(Width, Height, 32));
    PixPtr colour(pixConvertTo32(scaled.get()));
    if (!canvas || !colour)
        return nullptr;
    pixSetAllArbitrary(canvas.get(), (BackARGB >> 16 & 255) << 24 | (BackARGB >> 8 & 255) << 16 |
                                         (BackARGB & 255) << 8 | 255u);
    pixRasterop(canvas.get(), (Width - tw) / 2, (Height - th) / 2, tw, th, PIX_SRC, colour.get(), 0,
                0);
    return canvas;
}

} // namespace nv::sdk::detail
