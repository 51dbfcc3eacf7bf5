// Reduction to one bit per pixel: a global threshold, a fast green-channel threshold,
// Bradley's local mean threshold, Sauvola's local threshold and Otsu's global threshold.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>

namespace nv::sdk::detail {

namespace {
// Gives the other functions here a new 8-bit image to work on: 32-bit input goes through the green
// channel (fast) or through weighted luminance, other depths through pixConvertTo8. A null P
// yields a null result, and the Binarize functions rely on that, since their one-bit test lets
// null through.
PixPtr grey(Pix *P, bool fast) {
    if (!P)
        return nullptr;
    Pix *g = nullptr;
    if (pixGetDepth(P) == 32)
        g = fast ? pixConvertRGBToGrayFast(P) : pixConvertRGBToLuminance(P);
    else
        g = pixConvertTo8(P, 0);
    return PixPtr(g);
}

// The clamp keeps t in the range Leptonica accepts for 8-bit input. At 1 only the value 0 turns
// black, at 256 every pixel does.
PixPtr threshold(Pix *g, int t) {
    // Pixels below t become black (1).
    return PixPtr(pixThresholdToBinary(g, std::clamp(t, 1, 256)));
}

// Newly made images do not carry the source's resolution, so each result takes it from src here. A
// null out passes through as the failure result.
PixPtr done(PixPtr out, Pix *src) {
    if (out)
        pixCopyResolution(out.get(), src);
    return out;
}
} // namespace

// An image that already has one bit per pixel is returned as a copy, whatever the Threshold, so
// the caller owns the result in either case.
PixPtr BinarizeThreshold(Pix *P, int Threshold) {
    if (P && pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr g = grey(P, false);
    return g ? done(threshold(g.get(), Threshold), P) : nullptr;
}

PixPtr BinarizeFast(Pix *P) {
    if (P && pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr g = grey(P, true);
    return g ? done(threshold(g.get(), 128), P) : nullptr;
}

PixPtr BinarizeBradley(Pix *P, int Threshold) {
    if (P && pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr g = grey(P, false);
    if (!g)
        return nullptr;
    // The window is cut off at the image's edges, so count varies from pixel to pixel.
    const int w = pixGetWidth(g.get()), h = pixGetHeight(g.get());
    // Window of an eighth of the width; a pixel is black when it is darker than the local
    // mean by more than Threshold percent.
    const int half = std::max(1, w / 16);
    // An integral image with an extra row and column of zeros: entry (x, y) holds the sum of all
    // pixels above and to the left of it. Windows that touch the top or left edge then need no
    // special case.
    std::vector<uint64_t> integral(size_t(w + 1) * size_t(h + 1), 0);
    const l_uint32 *gd = pixGetData(g.get());
    const int gwpl = pixGetWpl(g.get());
    for (int y = 0; y < h; ++y) {
        uint64_t rowSum = 0;
        const l_uint32 *row = gd + size_t(y) * size_t(gwpl);
        for (int x = 0; x < w; ++x) {
            rowSum += GET_DATA_BYTE(row, x);
            integral[size_t(y + 1) * size_t(w + 1) + size_t(x + 1)] =
                integral[size_t(y) * size_t(w + 1) + size_t(x + 1)] + rowSum;
        }
    }
    PixPtr out(pixCreate(w, h, 1));
    if (!out)
        return nullptr;
    l_uint32 *od = pixGetData(out.get());
    const int owpl = pixGetWpl(out.get());
    const int t = std::clamp(Threshold, 0, 100);
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - half), y1 = std::min(h, y + half + 1);
        const l_uint32 *row = gd + size_t(y) * size_t(gwpl);
        l_uint32 *orow = od + size_t(y) * size_t(owpl);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - half), x1 = std::min(w, x + half + 1);
            // y1 and x1 are exclusive and the window holds at least the pixel itself, so count is
            // never 0. Four table entries give the window's sum, whatever the window's size.
            const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            const uint64_t sum = integral[size_t(y1) * size_t(w + 1) + size_t(x1)] -
                                 integral[size_t(y0) * size_t(w + 1) + size_t(x1)] -
                                 integral[size_t(y1) * size_t(w + 1) + size_t(x0)] +
                                 integral[size_t(y0) * size_t(w + 1) + size_t(x0)];
            const uint64_t v = GET_DATA_BYTE(row, x);
            // This compares v with mean * (100 - t) / 100 without dividing. With t = 15, count = 9
            // and sum = 1800 (mean 200), v = 170 gives 153000 <= 153000 and turns black, while 171
            // gives 153900 and stays white, as pixCreate left it.
            if (v * count * 100 <= sum * uint64_t(100 - t))
                SET_DATA_BIT(orow, x);
        }
    }
    return done(std::move(out), P);
}

PixPtr BinarizeSauvola(Pix *P, float Factor) {
    if (P && pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr g = grey(P, false);
    if (!g)
        return nullptr;
    const int w = pixGetWidth(g.get()), h = pixGetHeight(g.get());
    // Leptonica needs the window to fit: half width at most (size - 3) / 2.
    int whsize = std::min({15, (w - 3) / 2, (h - 3) / 2});
    // An image with a side of 6 pixels or less ends up here, as (6 - 3) / 2 is 1, and gets the
    // plain threshold instead. A 100 x 25 image uses 11, limited by its height.
    if (whsize < 2)
        return done(threshold(g.get(), 128), P);
    Pix *d = nullptr;
    if (pixSauvolaBinarize(g.get(), whsize, std::clamp(Factor, 0.0f, 1.0f), 1, nullptr, nullptr,
                           nullptr, &d) != 0)
        return nullptr;
    return done(PixPtr(d), P);
}

PixPtr BinarizeOtsu(Pix *P) {
    if (P && pixGetDepth(P) == 1)
        return PixPtr(pixCopy(nullptr, P));
    PixPtr g = grey(P, false);
    if (!g)
        return nullptr;
    std::array<uint64_t, 256> hist{};
    const int w = pixGetWidth(g.get()), h = pixGetHeight(g.get());
    const l_uint32 *gd = pixGetData(g.get());
    const int wpl = pixGetWpl(g.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ++hist[GET_DATA_BYTE(gd + size_t(y) * size_t(wpl), x)];
    const double total = double(w) * double(h);
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += double(i) * double(hist[size_t(i)]);
    // For each t, sumB and wB cover the values up to t and the rest is the other class. The t with
    // the largest variance between the two classes wins. The counts are not normalised, since only
    // their order matters.
    double sumB = 0, wB = 0, best = -1;
    int bestT = 128;
    for (int t = 0; t < 256; ++t) {
        wB += double(hist[size_t(t)]);
        if (wB == 0)
            continue;
        const double wF = total - wB;
        // Once no pixel is left above t there is nothing more to compare. An image of one single
        // value stops here before any candidate, so bestT stays 128.
        if (wF == 0)
            break;
        sumB += double(t) * double(hist[size_t(t)]);
        const double mB = sumB / wB, mF = (sumAll - sumB) / wF;
        const double between = wB * wF * (mB - mF) * (mB - mF);
        // The strict comparison keeps the first of equal maxima: with half the pixels at 50 and
        // half at 200, every t from 50 to 199 scores the same and 50 is kept. The threshold is
        // then 51, which makes 50 black and 200 white.
        if (between > best) {
            best = between;
            bestT = t;
        }
    }
    // Values up to the threshold are the dark class.
    return done(threshold(g.get(), bestT + 1), P);
}

} // namespace nv::sdk::detail
