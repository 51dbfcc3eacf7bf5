// TnvTIFF: headers of both byte orders, directory chains with loops and bad offsets,
// compression names, and every truncation and single-byte change of a small file.
#include "imaging/nvTIFF.h"

#include "foundation/nvExceptions.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

// Assembles small TIFF files byte by byte and checks what TnvTIFF reports about them, from memory
// and from disk. A list of entries goes through TiffBuilder into a byte vector, which the tests
// pass on as it is, patch at a computed position or cut short; one test takes its file from the
// convert tool instead. Because the layout is fixed (header, one rational, then directories of
// equal size), offsets and expected image counts follow by arithmetic. Value holds the number
// itself or, for a rational, the offset of its data.
struct Entry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
};

// Builds a TIFF of `pages` directories holding the same entries; the last directory's next
// offset is `lastNext` (0 ends the chain; -1 points at the first directory; -2 at itself).
class TiffBuilder {
public:
    explicit TiffBuilder(bool big) : big_(big) {}
    // With the five entries of kEntries a directory takes 2 + 60 + 4 = 66 bytes, so three pages
    // start at 16, 82 and 148 and the file ends at 214. Pages must be at least 1, or nothing
    // stands at the offset the header names.
    std::vector<uint8_t> Build(const std::vector<Entry> &entries, int pages, int64_t lastNext = 0) {
        std::vector<uint8_t> b;
        b.push_back(big_ ? 'M' : 'I');
        b.push_back(big_ ? 'M' : 'I');
        put16(b, 42);
        // The eight header bytes and the eight bytes of the rational put the first directory at
        // exactly 16. Anything added before the loop must change this number and the 16 used for
        // lastNext -1.
        put32(b, 16);
        // A rational 300/1 at offset 8.
        put32(b, 300);
        put32(b, 1);
        const uint32_t ifdSize = 2 + 12 * uint32_t(entries.size()) + 4;
        for (int p = 0; p < pages; ++p) {
            const uint32_t pos = uint32_t(b.size());
            put16(b, uint16_t(entries.size()));
            for (const auto &e : entries) {
                put16(b, e.Tag);
                put16(b, e.Type);
                put32(b, e.Count);
                // A 16-bit value fills the first two bytes of the four-byte field in either byte
                // order. Written with put32, a big-endian 640 would land in the last two bytes and
                // read back as 0.
                if (e.Type == 3) {
                    put16(b, uint16_t(e.Value));
                    put16(b, 0);
                } else {
                    put32(b, e.Value);
                }
            }
            // Directories lie back to back, so the next one starts right after this one's last
            // field: 16 + 66 = 82.
            uint32_t next = pos + ifdSize;
            // With two pages of five entries the last directory starts at 82, so -2 gives 82 + 66
            // - 4 = 144, the position of the very field being written.
            if (p == pages - 1)
                next = lastNext == -1   ? 16
                       : lastNext == -2 ? pos + ifdSize - 4
                                        : uint32_t(lastNext);
            put32(b, next);
        }
        return b;
    }

private:
    void put16(std::vector<uint8_t> &b, uint16_t v) {
        if (big_) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        } else {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
    }
    // The halves are ordered here and the bytes within each half by put16, so 0x12345678 becomes
    // 12 34 56 78 or 78 56 34 12.
    void put32(std::vector<uint8_t> &b, uint32_t v) {
        if (big_) {
            put16(b, uint16_t(v >> 16));
            put16(b, uint16_t(v));
        } else {
            put16(b, uint16_t(v));
            put16(b, uint16_t(v >> 16));
        }
    }
    bool big_;
};

// Type 3 is a 16-bit and type 4 a 32-bit number, so width and height cover both. The two
// resolutions are rationals (type 5) that share the 300/1 at offset 8.
const std::vector<Entry> kEntries = {
    {256, 3, 1, 640}, {257, 4, 1, 480}, {259, 3, 1, 4}, {282, 5, 1, 8}, {283, 5, 1, 8}};

bool readMem(const std::vector<uint8_t> &b, TnvTIFFInfo &info) {
    return TnvTIFF::ReadTIFFInfoFromMemory(b.data(), b.size(), info);
}

TEST(TnvTIFF, BothByteOrdersGiveTheSameRecord) {
    TempDir dir;
    for (bool big : {false, true}) {
        const std::string path = dir / (big ? "mm.tif" : "ii.tif");
        WriteBytes(path, TiffBuilder(big).Build(kEntries, 3));
        TnvTIFFInfo info;
        ASSERT_TRUE(TnvTIFF::ReadTIFFInfo(W(path), info)) << big;
        EXPECT_EQ(info.Images, 3);
        EXPECT_EQ(info.Width, 640);
        EXPECT_EQ(info.Height, 480);
        EXPECT_EQ(info.CompType, 4);
        EXPECT_EQ(info.CompStr, "CCITT Group 4");
        EXPECT_EQ(info.XRes, 300);
        EXPECT_EQ(info.YRes, 300);
    }
}

TEST(TnvTIFF, RealFilesAgreeWithTiffinfo) {
    TempDir dir;
    const std::string path = dir / "p.tif";
    // Needs the ImageMagick and libtiff command-line tools; a non-zero exit status ends the test
    // here. Two canvases in one command give a file of two directories.
    ASSERT_EQ(Shell("convert -size 33x21 xc:white xc:black -density 200 -units PixelsPerInch "
                    "-compress lzw " +
                    path),
              0);
    // The grep count stands for the number of directories, as tiffinfo prints one such line for
    // each. A newline after the digits does no harm, since stoi stops there.
    std::string out;
    ASSERT_EQ(Shell("tiffinfo " + path + " | grep -c 'Image Width'", &out), 0);
    TnvTIFFInfo info;
    ASSERT_TRUE(TnvTIFF::ReadTIFFInfo(W(path), info));
    EXPECT_EQ(info.Images, std::stoi(out));
    EXPECT_EQ(info.Width, 33);
    EXPECT_EQ(info.Height, 21);
    EXPECT_EQ(info.CompStr, "LZW");
    EXPECT_EQ(info.XRes, 200);
}

TEST(TnvTIFF, ChainsEnd) {
    struct Case {
        const char *Name;
        int Pages;
        int64_t LastNext;
        int Images;
    };
    // In the last case the directory is read out of the header at offset 4 and still counts as the
    // third image. Little-endian, its entry count is 16, which puts its next field at 4 + 2 + 192
    // = 198, beyond the 148-byte file; big-endian, the count is 0 and the next offset reads as
    // 0x00100000, also outside.
    const Case cases[] = {
        {"back to the first", 3, -1, 3},
        {"to its own field", 2, -2, 2},
        {"past the end of the file", 2, 1 << 30, 2},
        {"into the header, whose next field lies outside", 2, 4, 3},
    };
    for (const auto &c : cases) {
        for (bool big : {false, true}) {
            TnvTIFFInfo info;
            ASSERT_TRUE(readMem(TiffBuilder(big).Build(kEntries, c.Pages, c.LastNext), info))
                << c.Name;
            EXPECT_EQ(info.Images, c.Images) << c.Name;
        }
    }
    // A loop back to the second directory ends at the first repeat.
    auto b = TiffBuilder(false).Build(kEntries, 3);
    // Here second is 82 and lastField 210. Patching two bytes, low byte first, is enough because
    // the builder is little-endian and had left the whole field zero.
    const uint32_t ifdSize = 2 + 12 * 5 + 4, second = 16 + ifdSize,
                   lastField = 16 + 3 * ifdSize - 4;
    b[lastField] = uint8_t(second);
    b[lastField + 1] = uint8_t(second >> 8);
    TnvTIFFInfo info;
    ASSERT_TRUE(readMem(b, info));
    EXPECT_EQ(info.Images, 3);
}

TEST(TnvTIFF, HeadersThatAreNotTiff) {
    TnvTIFFInfo info;
    // A value no input contains, so that a refused header which still wrote to the record would
    // show.
    info.Width = 77;
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'I', 'I', 0x2A},
        {'I', 'I', 0x2A, 0x01, 8, 0, 0, 0},
        {'M', 'M', 0x2A, 0x00, 0, 0, 0, 8},
        {'I', 'I', 0x2A, 0x00, 0, 0, 0, 0},
        {'I', 'I', 0x2A, 0x00, 0xF0, 0, 0, 0}, // first directory outside the file
        {'X', 'X', 0x2A, 0x00, 8, 0, 0, 0},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(readMem(b, info)) << b.size();
        EXPECT_EQ(info.Width, 77); // left as passed
    }
    // Magic 43 marks BigTIFF, which is answered with an exception, not with false as for the
    // inputs above.
    EXPECT_THROW(readMem({'I', 'I', 0x2B, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, info),
                 Exception);
    TempDir dir;
    WriteBytes(dir / "empty.tif", {});
    EXPECT_FALSE(TnvTIFF::ReadTIFFInfo(W(dir / "empty.tif"), info));
    EXPECT_THROW(TnvTIFF::ReadTIFFInfo(W(dir / "none.tif"), info), EFOpenError);
    EXPECT_THROW(TnvTIFF::ReadTIFFInfo(W(dir.Path()), info), EFOpenError);
}

TEST(TnvTIFF, CompressionNamesAndMissingTags) {
    const std::pair<uint16_t, const char *> names[] = {{1, "No"},
                                                       {2, "CCITT 1D"},
                                                       {3, "CCITT Group 3"},
                                                       {4, "CCITT Group 4"},
                                                       {5, "LZW"},
                                                       {6, "JPEG"},
                                                       {32771, "No"},
                                                       {32773, "PackBits"},
                                                       {7, "an Invalid (00000007) type of"},
                                                       {65535, "an Invalid (0000FFFF) type of"}};
    for (auto [c, n] : names)
        EXPECT_EQ(TnvTIFF::CompressionName(c), n) << c;

    // The same record is used for both reads on purpose: the first leaves 640 in Width, which the
    // second must replace with 0.
    TnvTIFFInfo info;
    ASSERT_TRUE(readMem(TiffBuilder(false).Build(kEntries, 1), info));
    EXPECT_EQ(info.Width, 640);
    // A first directory without tags 256 and 259 gives 0 and an empty name, whatever the
    // record held before.
    ASSERT_TRUE(readMem(TiffBuilder(false).Build({{257, 3, 1, 9}}, 1), info));
    EXPECT_EQ(info.Width, 0);
    EXPECT_EQ(info.Height, 9);
    EXPECT_EQ(info.CompType, 0);
    EXPECT_EQ(info.CompStr, "");
    EXPECT_EQ(info.Images, 1);
}

TEST(TnvTIFF, EveryTruncationAndByteChangeIsSafe) {
    for (bool big : {false, true}) {
        const auto good = TiffBuilder(big).Build(kEntries, 3);
        for (size_t n = 0; n <= good.size(); ++n) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
            TnvTIFFInfo info;
            const bool ok = readMem(cut, info);
            // The first directory starts at 16 and its count takes two bytes, hence 18. Cuts
            // further on lose entries or later directories but still give true, with at most 3
            // images.
            EXPECT_EQ(ok, n >= 18) << n; // the first directory's count must be inside
            if (ok) {
                EXPECT_LE(info.Images, 3);
            }
        }
        for (size_t i = 0; i < good.size(); ++i) {
            // Each byte is cleared, filled and has one bit flipped in turn. The outcome may be
            // true, false or an exception; what is checked is that the read returns and that the
            // image count keeps its limit.
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[i] ^ 0x10)}) {
                auto b = good;
                b[i] = v;
                TnvTIFFInfo info;
                try {
                    if (readMem(b, info)) {
                        EXPECT_LE(info.Images, TnvTIFF::MaxImages);
                    }
                } catch (const Exception &) {
                    // BigTIFF magic
                }
            }
        }
    }
}

} // namespace
} // namespace nv
