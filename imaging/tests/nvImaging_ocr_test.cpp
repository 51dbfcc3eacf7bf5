// Full text of PDFs, images, TIFFs and Office files; page orientation; zone darkness; packed
// bitmaps. Pages are made at test time (ImageMagick, Ghostscript, Tesseract).
#include "imaging/nvImaging.h"

#include "foundation/nvStringList.h"
#include "imaging/tests/nvImaging_ocr_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace nv {
namespace {

using namespace imaging_test;

// Compares UTF-8 bytes, so part must be UTF-8 itself; an empty part is found in every text.
bool contains(const String &text, const std::string &part) {
    return StringToUtf8(text).find(part) != std::string::npos;
}

// Points the temporary folder at a folder of the test, so that scratch files can be seen.
class TempFolderScope {
public:
    // Copies the old value into a string before setenv, because the pointer getenv returned may no
    // longer hold it afterwards. had_ keeps an unset variable apart from one set to an empty
    // string.
    explicit TempFolderScope(const std::string &folder) {
        const char *old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    // Restores what the constructor found; a variable that was unset is removed again, not left
    // empty.
    ~TempFolderScope() {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(TnvImagingOcr, FullTextOfTextPdfAppendsEveryPageAndItsWords) {
    TempDir dir;
    ASSERT_TRUE(MakeTextPdf(dir / "two.pdf", {"Alpha", "Bravo"}));
    String text = u"kept ";
    // The text is appended to: what the caller already had must still stand in front.
    ASSERT_TRUE(TnvImaging::GetFullText(W(dir / "two.pdf"), text));
    const std::string t = StringToUtf8(text);
    EXPECT_EQ(t.rfind("kept ", 0), 0u);
    ASSERT_NE(t.find("Alpha"), std::string::npos);
    EXPECT_LT(t.find("Alpha"), t.find("Bravo"));
    // The closing blank keeps a later append from running into the last word.
    EXPECT_EQ(t.back(), ' ');

    TStringList words;
    words.Add(u"kept");
    ASSERT_TRUE(TnvImaging::GetFullText(W(dir / "two.pdf"), words));
    // MakeTextPdf draws each text six times a page, so the list holds 1 + 2 * 6 = 13 words: the
    // kept one at 0, Alpha from 1 to 6, Bravo from 7 to 12.
    ASSERT_EQ(words.Count(), 13);
    EXPECT_EQ(words[0], u"kept");
    EXPECT_EQ(words[1], u"Alpha");
    EXPECT_EQ(words[7], u"Bravo");
    for (int i = 0; i < words.Count(); ++i)
        EXPECT_FALSE(contains(words[i], " ") || contains(words[i], "\n")) << i;
}

TEST(TnvImagingOcr, FullTextReadsImagesTiffPagesAndScannedPdfsAndLeavesNoScratchFiles) {
    TempDir dir, tmp;
    // Declared after tmp and so destroyed before it: TMPDIR is put back while tmp still exists.
    TempFolderScope scope(tmp.Path());
    ASSERT_TRUE(MakeSnippet(dir / "a.png", "Invoice 4711 paid"));
    ASSERT_TRUE(MakeSnippet(dir / "b.png", "Delivery note 815"));
    ASSERT_EQ(Shell("convert " + (dir / "a.png") + " " + (dir / "b.png") + " -compress lzw " +
                    (dir / "ab.tif")),
              0);
    ASSERT_TRUE(TnvImaging::CreatePDF(W(dir / "b.png"), W(dir / "scan.pdf"), TnvFileMetaData{},
                                      false, false, 90, 90));
    String text;
    ASSERT_TRUE(TnvImaging::GetFullText(W(dir / "a.png"), text));
    EXPECT_TRUE(contains(text, "Invoice 4711")) << StringToUtf8(text);

    text.clear();
    ASSERT_TRUE(TnvImaging::GetFullText(W(dir / "ab.tif"), text));
    const std::string t = StringToUtf8(text);
    ASSERT_NE(t.find("Invoice 4711"), std::string::npos) << t;
    // Pages must be read in file order, a.png being the first page of the TIFF.
    EXPECT_LT(t.find("Invoice 4711"), t.find("Delivery note 815")) << t;

    // A scanned PDF: its page image is read through a scratch file that is removed again.
    text.clear();
    ASSERT_TRUE(TnvImaging::GetFullText(W(dir / "scan.pdf"), text));
    EXPECT_TRUE(contains(text, "Delivery note 815")) << StringToUtf8(text);
    // Nothing left but the scratch folder (the user's own in the temporary folder), empty.
    const std::string scratch = "norvik-" + std::to_string(::geteuid());
    // An empty temporary folder passes too, since the loop then has nothing to check.
    for (const std::string &name : tmp.Names())
        EXPECT_EQ(name, scratch);
    EXPECT_TRUE(!std::filesystem::exists(tmp / scratch) ||
                std::filesystem::is_empty(tmp / scratch));
}

TEST(TnvImagingOcr, FullTextRefusesOtherFilesAndRaisesForUnreadableOnes) {
    TempDir dir;
    WriteBytes(dir / "a.zip", {'P', 'K', 3, 4});
    WriteBytes(dir / "bad.pdf", {'%', 'P', 'D', 'F'});
    WriteBytes(dir / "bad.png", {1, 2, 3});
    String text = u"as it was";
    // A file type that is not handled gives False without raising, unlike the unreadable or
    // missing files of handled types below.
    EXPECT_FALSE(TnvImaging::GetFullText(W(dir / "a.zip"), text));
    EXPECT_EQ(text, u"as it was");
    for (const char *name : {"bad.pdf", "bad.png", "missing.tif"})
        EXPECT_THROW(TnvImaging::GetFullText(W(dir / name), text), EImagingError) << name;
    // A failed reading must not have changed the caller's text, even though three calls raised
    // with it.
    EXPECT_EQ(text, u"as it was");
}

TEST(TnvImagingOcr, FullTextOfAnOfficeFileGoesThroughAPdf) {
    FakeSdkScope fake;
    TempDir dir;
    WriteBytes(dir / "note.txt", {'h', 'i'});
    String text;
    // The fake converter writes nothing: the conversion counts as failed, the result is True.
    EXPECT_TRUE(TnvImaging::GetFullText(W(dir / "note.txt"), text));
    EXPECT_EQ(text, u"");
    const auto calls = fake->CallNames();
    // Shows that the conversion was really tried, which the True result and the empty text alone
    // would not tell.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SaveAsPDF"), calls.end());
    EXPECT_EQ(fake->LiveObjects(), 0);
}

TEST(TnvImagingOcr, OrientationOfTurnedPages) {
    TempDir dir;
    // A missing file gives 0, the same answer as an upright page, while a file that exists but
    // cannot be read raises.
    EXPECT_EQ(TnvImaging::GetImageOrientation(W(dir / "missing.png")), 0);
    for (int turn : {0, 90, 180, 270}) {
        const std::string name = dir / ("p" + std::to_string(turn) + ".png");
        ASSERT_TRUE(MakeTurnedPage(name, turn));
        // The answer is the clockwise turn the page has, not the turn that would set it upright: a
        // page turned by 90 gives 90, not 270.
        EXPECT_EQ(TnvImaging::GetImageOrientation(W(name)), turn);
    }
    WriteBytes(dir / "bad.png", {1, 2, 3});
    EXPECT_THROW(TnvImaging::GetImageOrientation(W(dir / "bad.png")), EImagingError);
}

TEST(TnvImagingOcr, RadiographicDensityOfZones) {
    TempDir dir;
    // 200 x 100 pixels at 144 dpi (10 twips per pixel): left half black, right half white.
    ASSERT_EQ(Shell("convert -size 200x100 xc:white -fill black -draw 'rectangle 0,0 99,99' "
                    "-density 144 -units PixelsPerInch -type Grayscale " +
                    (dir / "half.png")),
              0);
    auto img = sdk::GdPictureSdk().CreateImaging();
    // The density calls below get only this number, so the image has to stay loaded until img
    // releases it.
    const int32_t id = img->CreateGdPictureImageFromFile(W(dir / "half.png"));
    ASSERT_NE(id, 0);
    struct Case {
        // In twips: at 10 per pixel, the zone from 750 to 1050 covers columns 75 to 104, of which
        // 75 to 99 are black, and 25 / 30 gives 83.33 after rounding.
        TRect Zone;
        double Expected;
    } cases[] = {
        {{0, 0, 1000, 1000}, 100.0},  // black only
        {{1000, 0, 2000, 1000}, 0.0}, // white only
        {{500, 0, 1500, 1000}, 50.0}, // half and half
        {{750, 0, 1050, 10}, 83.33},  // 25 of 30 columns dark, 2 decimals
        {{1500, 0, 9000, 9000}, 0.0}, // the part beyond the image does not count
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(TnvImaging::GetRadiographicDensity(id, c.Zone), c.Expected)
            << c.Zone.Left << "," << c.Zone.Right;
    // No width, a height of 5 twips (half a pixel, so no whole row), and a left edge beyond the
    // right one: none leaves a pixel to measure, so each raises instead of giving 0.
    for (TRect empty : {TRect{500, 0, 500, 1000}, TRect{0, 0, 1000, 5}, TRect{900, 0, 100, 500}})
        EXPECT_THROW(TnvImaging::GetRadiographicDensity(id, empty), EImagingError);
    img->ReleaseGdPictureImage(id);
    // The number is no longer valid once released, even with a zone that was fine before.
    EXPECT_THROW(TnvImaging::GetRadiographicDensity(id, TRect{0, 0, 100, 100}), EImagingError);
}

TEST(TnvImagingOcr, PackedBitmapBecomesABitmapFile) {
    // 2 x 2 pixels, 24 bits, image size left 0: rows of 8 bytes (6 padded to 4-byte multiples).
    std::vector<uint8_t> dib(40, 0);
    // Writes the low n bytes of v at offset at, lowest byte first, as the bitmap header stores its
    // numbers.
    const auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            dib[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Header size 40, width 2, height 2, one plane, 24 bits per pixel; all other fields stay 0.
    put(0, 40, 4);
    put(4, 2, 4);
    put(8, 2, 4);
    put(12, 1, 2);
    put(14, 24, 2);
    for (uint8_t b : {0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0})
        dib.push_back(b);
    const RawByteString bmp = TnvImaging::PackedDIBToBitmapFile(dib.data(), dib.size());
    // A file header of 14 bytes and the 40-byte bitmap header make 54, followed by two rows of 8
    // bytes.
    ASSERT_EQ(bmp.size(), 54u + 16u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Low bytes of the file size (54 + 16 = 70) and of the offset at which the pixels begin.
    EXPECT_EQ(uint8_t(bmp[2]), 70);
    EXPECT_EQ(uint8_t(bmp[10]), 54);

    TempDir dir;
    WriteBytes(dir / "x.bmp", std::vector<uint8_t>(bmp.begin(), bmp.end()));
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Reading the size back shows that the result opens as an image file, beyond the header bytes
    // checked above.
    ASSERT_TRUE(TnvImaging::GetResolution2(W(dir / "x.bmp"), x, y, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);

    // Shorter than its header says, or a colour table beyond the block.
    dib.resize(dib.size() - 1);
    // 55 bytes are left where the header calls for 40 + 16 = 56.
    EXPECT_THROW(TnvImaging::PackedDIBToBitmapFile(dib.data(), dib.size()), EImagingError);
    std::vector<uint8_t> paletted(40, 0);
    paletted[14] = 8;
    EXPECT_THROW(TnvImaging::PackedDIBToBitmapFile(paletted.data(), paletted.size()),
                 EImagingError);
    // One byte less than the 40-byte header itself.
    EXPECT_THROW(TnvImaging::PackedDIBToBitmapFile(paletted.data(), 39), EImagingError);
}

TEST(TnvImagingOcr, ResolutionOfAnUnreadableImageRaises) {
    TempDir dir;
    WriteBytes(dir / "bad.jpg", {0xFF, 0xD8, 0});
    int32_t x = 0, y = 0;
    // An existing file whose image data breaks off raises; x and y are not looked at afterwards.
    EXPECT_THROW(TnvImaging::GetResolution(W(dir / "bad.jpg"), x, y), EImagingError);
}

} // namespace
} // namespace nv
