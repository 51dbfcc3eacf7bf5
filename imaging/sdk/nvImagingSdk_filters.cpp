// Filters of the real SDK over Leptonica: softening, smoothing, sharpening, edge enhancement,
// despeckling, line removal, black-border cropping, colour swapping and thumbnails.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
    // Connected specks smaller than Strength pixels each way are removed (strength 5 keeps
    // the full stops of 8-point text at 300 dpi).
    const int keep = std::max(1, Strength);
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
    const int depth = pixGetDepth(P);
    if ((depth != 32 && depth != 8) || pixGetColormap(P))
        return PixPtr(pixCopy(nullptr, P));
    PixPtr out(pixCopy(nullptr, P));
    if (!out)
        return nullptr;
    const int fr = int(FromARGB >> 16 & 255), fg = int(FromARGB >> 8 & 255),
              fb = int(FromARGB & 255);
    const int tr = int(ToARGB >> 16 & 255), tg = int(ToARGB >> 8 & 255), tb = int(ToARGB & 255);
    // Threshold: the largest colour distance, in percent of the distance black-white.
    const double maxDist =
        std::clamp(double(Threshold), 0.0, 100.0) / 100.0 * std::sqrt(3.0) * 255.0;
    const double maxSq = maxDist * maxDist;
    auto near = [&](int r, int g, int b) {
        return double((r - fr) * (r - fr) + (g - fg) * (g - fg) + (b - fb) * (b - fb)) <= maxSq;
    };
    const int w = pixGetWidth(out.get()), h = pixGetHeight(out.get()), wpl = pixGetWpl(out.get());
    l_uint32 *d = pixGetData(out.get());
    if (depth == 8) {
        // Grey pages: a grey value stands for the colour (g, g, g); the new value is the
        // luminance of the target colour.
        const l_uint32 to = l_uint32((tr * 299 + tg * 587 + tb * 114 + 500) / 1000);
        bool hit[256];
        for (int g = 0; g < 256; ++g)
            hit[g] = near(g, g, g);
        for (int y = 0; y < h; ++y) {
            l_uint32 *row = d + size_t(y) * size_t(wpl);
            for (int x = 0; x < w; ++x)
                if (hit[GET_DATA_BYTE(row, x)])
                    SET_DATA_BYTE(row, x, to);
        }
        return out;
    }
    const l_uint32 to = l_uint32(tr) << 24 | l_uint32(tg) << 16 | l_uint32(tb) << 8 | 255u;
    for (int y = 0; y < h; ++y) {
        l_uint32 *row = d + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x)
            if (near(int(row[x] >> 24), int(row[x] >> 16 & 255), int(row[x] >> 8 & 255)))
                row[x] = to;
    }
    return out;
}

bool PixIsOneColour(Pix *P) {
    if (!P)
        return false;
    const int w = int(pixGetWidth(P)), h = int(pixGetHeight(P)), d = int(pixGetDepth(P));
    const int wpl = int(pixGetWpl(P));
    const l_uint32 *data = pixGetData(P);
    if (w <= 0 || h <= 0 || !data || (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32))
        return false;
    if (d == 32) {
        // The alpha byte counts when the image has alpha: transparent pixels often share the
        // colour of what is drawn (black text on a transparent ground), and a reader of the
        // image puts them over white first.
        const l_uint32 mask = pixGetSpp(P) == 4 ? 0xFFFFFFFFu : 0xFFFFFF00u;
        const l_uint32 first = data[0] & mask;
        for (int y = 0; y < h; ++y) {
            const l_uint32 *row = data + size_t(y) * size_t(wpl);
            for (int x = 0; x < w; ++x)
                if ((row[x] & mask) != first)
                    return false;
        }
        return true;
    }
    // Pixels of d bits, the first at the top of each word: a word of one colour repeats the
    // first pixel's value; the bits of a row past its last pixel do not count.
    const l_uint32 value = data[0] >> (32 - d);
    const l_uint32 ones = d == 1   ? 0xFFFFFFFFu
                          : d == 2 ? 0x55555555u
                          : d == 4 ? 0x11111111u
                          : d == 8 ? 0x01010101u
                                   : 0x00010001u;
    const l_uint32 pattern = value * ones;
    const size_t bits = size_t(w) * size_t(d), whole = bits / 32;
    const int rest = int(bits % 32);
    const l_uint32 tail = rest ? ~0u << (32 - rest) : 0;
    for (int y = 0; y < h; ++y) {
        const l_uint32 *row = data + size_t(y) * size_t(wpl);
        for (size_t i = 0; i < whole; ++i)
            if (row[i] != pattern)
                return false;
        if (rest && ((row[whole] ^ pattern) & tail))
            return false;
    }
    return true;
}

namespace {
// The marks of a page's image, one bit deep (Own holds them unless they are P itself): of a
// one-bit image without palette the pixels of the lesser value; else those whose grey (alpha
// put over white first) differs from the commonest grey by more than kBlankContrast.
Pix *blank_marks(Pix *P, PixPtr &Own) {
    const int w = pixGetWidth(P), h = pixGetHeight(P);
    if (pixGetDepth(P) == 1 && !pixGetColormap(P)) {
        l_float32 dark = 0;
        if (pixForegroundFraction(P, &dark) != 0)
            return nullptr;
        if (dark <= 0.5f)
            return P;
        Own.reset(pixInvert(nullptr, P));
        return Own.get();
    }
    PixPtr grey(pixConvertTo8(P, 0));
    if (!grey || pixGetDepth(grey.get()) != 8)
        return nullptr;
    l_uint32 *data = pixGetData(grey.get());
    const size_t wpl = size_t(pixGetWpl(grey.get()));
    if (pixGetDepth(P) == 32 && pixGetSpp(P) == 4) {
        const l_uint32 *rgba = pixGetData(P);
        const size_t rgbaWpl = size_t(pixGetWpl(P));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const l_uint32 a = rgba[size_t(y) * rgbaWpl + size_t(x)] & 0xFF;
                l_uint32 *line = data + size_t(y) * wpl;
                SET_DATA_BYTE(line, x, 255 - (255 - GET_DATA_BYTE(line, x)) * a / 255);
            }
    }
    uint64_t histogram[256] = {};
    for (int y = 0; y < h; ++y) {
        const l_uint32 *line = data + size_t(y) * wpl;
        for (int x = 0; x < w; ++x)
            ++histogram[GET_DATA_BYTE(line, x)];
    }
    const int paper = int(std::max_element(histogram, histogram + 256) - histogram);
    Own.reset(pixCreate(w, h, 1));
    if (!Own)
        return nullptr;
    l_uint32 *marks = pixGetData(Own.get());
    const size_t marksWpl = size_t(pixGetWpl(Own.get()));
    for (int y = 0; y < h; ++y) {
        const l_uint32 *line = data + size_t(y) * wpl;
        l_uint32 *out = marks + size_t(y) * marksWpl;
        for (int x = 0; x < w; ++x)
            if (std::abs(int(GET_DATA_BYTE(line, x)) - paper) > kBlankContrast)
                SET_DATA_BIT(out, x);
    }
    return Own.get();
}
} // namespace

bool PixIsBlankPage(Pix *P, int SpeckPixels) {
    if (!P)
        return false;
    if (PixIsOneColour(P))
        return true;
    PixPtr own;
    Pix *one = blank_marks(P, own);
    l_float32 fraction = 0;
    if (!one || pixForegroundFraction(one, &fraction) != 0 || fraction > kBlankSpeckShare)
        return false;
    // No part (8-connected) wider or higher than a speck; and grown by half a speck each way,
    // where marks that lie close join (the dots of a dotted line or of dot-matrix print, a
    // few specks of dust), none wider or higher than four specks so grown.
    const auto within = [](Pix *Marks, int Most) {
        l_int32 changed = 0;
        PixPtr large(
            pixSelectBySize(Marks, Most, Most, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, &changed));
        return large && PixIsOneColour(large.get()) && !GET_DATA_BIT(pixGetData(large.get()), 0);
    };
    if (!within(one, SpeckPixels))
        return false;
    const int grow = SpeckPixels / 2 * 2 + 1;
    PixPtr grown(pixDilateBrick(nullptr, one, grow, grow));
    return grown && within(grown.get(), 4 * SpeckPixels + grow - 1);
}

bool DetectMark(Pix *P, const SdkRectF &Area, bool Oval, double Sensitivity, int32_t &Confidence) {
    Confidence = 0;
    const int w = pixGetWidth(P), h = pixGetHeight(P);
    // The inner 70 % of the area: the printed outline of the box or oval stays out.
    const double cx = Area.Left + Area.Width / 2.0, cy = Area.Top + Area.Height / 2.0;
    const double rx = Area.Width * 0.35, ry = Area.Height * 0.35;
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(cx) || !std::isfinite(cy))
        return false;
    const int x0 = int(std::max(0.0, std::floor(cx - rx)));
    const int x1 = int(std::min(double(w), std::ceil(cx + rx)));
    const int y0 = int(std::max(0.0, std::floor(cy - ry)));
    const int y1 = int(std::min(double(h), std::ceil(cy + ry)));
    if (x1 <= x0 || y1 <= y0)
        return false;
    // Only the inner part is binarised, not the page.
    Box *box = boxCreate(x0, y0, x1 - x0, y1 - y0);
    PixPtr part(pixClipRectangle(P, box, nullptr));
    boxDestroy(&box);
    PixPtr bin = part ? BinarizeThreshold(part.get(), 128) : nullptr;
    if (!bin)
        return false;
    const l_uint32 *d = pixGetData(bin.get());
    const int wpl = pixGetWpl(bin.get());
    uint64_t total = 0, dark = 0;
    for (int y = y0; y < y1; ++y) {
        const l_uint32 *row = d + size_t(y - y0) * size_t(wpl);
        for (int x = x0; x < x1; ++x) {
            if (Oval) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy > 1.0)
                    continue;
            }
            ++total;
            dark += GET_DATA_BIT(row, x - x0) ? 1 : 0;
        }
    }
    if (total == 0)
        return false;
    // The threshold of the dark fill: 60 % at sensitivity 0, 30 % at 50, any dark pixel at
    // 100. A filled mark fills most of the inner part; a thin cross or tick only a fifth or so,
    // found by a sensitive reading.
    const double s = std::isfinite(Sensitivity) ? std::clamp(Sensitivity, 0.0, 100.0) : 50.0;
    const double threshold = 0.6 * (100.0 - s) / 100.0;
    const double frac = double(dark) / double(total);
    const bool marked = threshold == 0 ? dark > 0 : frac >= threshold;
    // Confidence: the distance from the threshold, scaled to the room on that side of it.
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
