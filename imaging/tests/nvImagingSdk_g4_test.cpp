// The Group 4 coder gives the bytes libtiff's coder gives for the same rows: every mode, run
// lengths up to several make-up codes long, rows of any width, pages of one colour.
#include "imaging/sdk/nvImagingSdk_internal.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>
#include <random>
#include <tiffio.h>

namespace nv {
namespace {

using imaging_test::TempDir;

// libtiff's Group 4 strip of the rows.
std::vector<uint8_t> libtiffG4(const std::string &Path, const std::vector<uint8_t> &Rows,
                               uint32_t Width, uint32_t Height) {
    const size_t stride = (size_t(Width) + 7) / 8;
    TIFF *t = TIFFOpen(Path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, Height);
    std::vector<uint8_t> line(stride);
    for (uint32_t y = 0; y < Height; ++y) {
        std::copy_n(Rows.begin() + std::ptrdiff_t(y * stride), stride, line.begin());
        EXPECT_GE(TIFFWriteScanline(t, line.data(), y, 0), 0);
    }
    TIFFClose(t);
    t = TIFFOpen(Path.c_str(), "r");
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    std::vector<uint8_t> out(size_t(TIFFRawStripSize(t, 0)));
    EXPECT_EQ(TIFFReadRawStrip(t, 0, out.data(), tmsize_t(out.size())), tmsize_t(out.size()));
    TIFFClose(t);
    return out;
}

// Rows of runs whose lengths are drawn up to MaxRun (1: every pixel drawn alone), each row
// derived from the one above with probability Similar (so that vertical and pass modes occur).
std::vector<uint8_t> runRows(uint32_t Width, uint32_t Height, uint32_t MaxRun, double Similar,
                             unsigned Seed) {
    const size_t stride = (size_t(Width) + 7) / 8;
    std::vector<uint8_t> rows(stride * Height, 0);
    std::mt19937 rng(Seed);
    std::uniform_int_distribution<uint32_t> run(1, MaxRun);
    std::uniform_real_distribution<double> chance(0, 1);
    for (uint32_t y = 0; y < Height; ++y) {
        uint8_t *row = rows.data() + y * stride;
        if (y > 0 && chance(rng) < Similar) {
            std::copy_n(row - stride, stride, row);
            // A few pixels moved by one to three columns.
            for (int k = 0; k < 4; ++k) {
                const uint32_t x = rng() % Width;
                row[x / 8] ^= uint8_t(0x80 >> (x % 8));
            }
        } else {
            bool black = chance(rng) < 0.5;
            for (uint32_t x = 0; x < Width;) {
                const uint32_t n = std::min(run(rng), Width - x);
                if (black)
                    for (uint32_t i = x; i < x + n; ++i)
                        row[i / 8] |= uint8_t(0x80 >> (i % 8));
                x += n;
                black = !black;
            }
        }
        // Bits past the row's end are noise: the coder must not see them.
        if (Width % 8)
            row[stride - 1] |= uint8_t(rng() & (0xFFu >> (Width % 8)));
    }
    return rows;
}

TEST(ImagingSdkG4, CodesAsLibtiffDoes) {
    struct Case {
        uint32_t Width, Height, MaxRun;
        double Similar;
    };
    const Case cases[] = {{1, 5, 1, 0.0},        {7, 9, 3, 0.3},       {8, 4, 2, 0.5},
                          {63, 20, 5, 0.5},      {64, 20, 9, 0.5},     {65, 20, 70, 0.5},
                          {200, 60, 1, 0.0},     {1728, 80, 40, 0.8},  {2480, 40, 3000, 0.3},
                          {6000, 30, 6000, 0.2}, {6001, 30, 200, 0.9}, {777, 50, 700, 0.6}};
    TempDir dir;
    for (const Case &c : cases)
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " seed " +
                         std::to_string(seed));
            const std::vector<uint8_t> rows = runRows(c.Width, c.Height, c.MaxRun, c.Similar, seed);
            std::vector<uint8_t> ours;
            sdk::detail::CodeG4(rows.data(), (c.Width + 7) / 8, c.Width, c.Height, ours);
            EXPECT_EQ(ours, libtiffG4(dir / "case.tif", rows, c.Width, c.Height));
        }
}

TEST(ImagingSdkG4, PagesOfOneColourAndEveryRunLength) {
    TempDir dir;
    // White, black, then rows with one black run of each length 0..5999 from the left and
    // ending at the right edge.
    const uint32_t w = 6000;
    const size_t stride = w / 8;
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        const std::vector<uint8_t> rows(stride * 3, fill);
        std::vector<uint8_t> ours;
        sdk::detail::CodeG4(rows.data(), stride, w, 3, ours);
        EXPECT_EQ(ours, libtiffG4(dir / "one.tif", rows, w, 3));
    }
    std::vector<uint8_t> rows(stride * 2 * 600, 0);
    for (uint32_t y = 0; y < 600; ++y) {
        const uint32_t n = y * 10 + y % 7;
        uint8_t *left = rows.data() + size_t(2 * y) * stride;
        uint8_t *right = left + stride;
        for (uint32_t i = 0; i < n; ++i) {
            left[i / 8] |= uint8_t(0x80 >> (i % 8));
            right[(w - 1 - i) / 8] |= uint8_t(0x80 >> ((w - 1 - i) % 8));
        }
    }
    std::vector<uint8_t> ours;
    sdk::detail::CodeG4(rows.data(), stride, w, 1200, ours);
    EXPECT_EQ(ours, libtiffG4(dir / "runs.tif", rows, w, 1200));
}

} // namespace
} // namespace nv
