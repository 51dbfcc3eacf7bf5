// Automatic turning of images, TIFF pages and PDF pages, with pages made at test time.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_ocr_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nv {
namespace {

using namespace imaging_test;

// Makes pages with a known turn, runs the automatic rotation on them and checks the result by
// size, by detected orientation and by the bytes on disk. Two rules run through the tests: a file
// that needs no turning keeps its exact bytes, and a failure leaves the source as it was with no
// working copy beside it. Images, TIFF pages, PDF pages with text and scanned PDF pages are
// handled in separate tests, as each kind is turned in its own way. One test swaps the SDK for a
// fake to make a save fail.
struct Size {
    int32_t Width = 0, Height = 0;
};

// The two resolution values are taken only because the call needs somewhere to put them.
Size sizeOf(const std::string &path) {
    int32_t x = 0, y = 0;
    Size s;
    TnvImaging::GetResolution2(W(path), x, y, s.Width, s.Height);
    return s;
}

TEST(TnvImagingRotate, TurnedImagesOfEveryWritableTypeAreTurnedUpright) {
    TempDir dir;
    struct Case {
        const char *Name;
        int Turn;
        const char *Extra;
    } cases[] = {
        {"side.png", 90, ""},
        {"head.bmp", 180, "-type Palette -compress None"},
        // Whole 8-pixel blocks: turned losslessly; a ragged edge: decoded and encoded again.
        {"whole.jpg", 270, "-colorspace Gray"},
        {"ragged.jpg", 90, "-colorspace Gray -crop 795x997+0+0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = dir / c.Name;
        ASSERT_TRUE(MakeTurnedPage(name, c.Turn, c.Extra));
        const Size before = sizeOf(name);
        ASSERT_TRUE(TnvImaging::AutoRotate(W(name), true, false));
        const Size after = sizeOf(name);
        // A quarter turn swaps width and height. A half turn leaves them alone, so for that case
        // the size proves little and the orientation check below decides.
        if (c.Turn == 180) {
            EXPECT_EQ(after.Width, before.Width);
        } else {
            EXPECT_EQ(after.Width, before.Height);
            EXPECT_EQ(after.Height, before.Width);
        }
        EXPECT_EQ(TnvImaging::GetImageOrientation(W(name)), 0);
    }
    EXPECT_EQ(dir.Names().size(), 4u); // no working copies left
}

TEST(TnvImagingRotate, UprightMissingForeignAndDamagedImages) {
    TempDir dir;
    ASSERT_TRUE(MakeTurnedPage(dir / "up.png", 0));
    // Kept to compare the whole file later: even a new save of the same picture could change the
    // bytes.
    const auto bytes = ReadBytes(dir / "up.png");
    // A deskew alone writes nothing.
    EXPECT_TRUE(TnvImaging::AutoRotateImage(W(dir / "up.png"), true));
    EXPECT_EQ(ReadBytes(dir / "up.png"), bytes);
    // A missing file and a foreign type give false, whereas a damaged image of a known type raises
    // and is left untouched.
    EXPECT_FALSE(TnvImaging::AutoRotateImage(W(dir / "missing.png"), false));
    WriteBytes(dir / "a.zip", {'P', 'K'});
    EXPECT_FALSE(TnvImaging::AutoRotateImage(W(dir / "a.zip"), false));
    WriteBytes(dir / "bad.png", {1, 2, 3});
    EXPECT_THROW(TnvImaging::AutoRotateImage(W(dir / "bad.png"), false), EImagingError);
    EXPECT_EQ(ReadBytes(dir / "bad.png"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TnvImagingRotate, TiffPagesAreTurnedAndKeepTheirOwnCompression) {
    TempDir dir;
    ASSERT_TRUE(MakeTurnedPage(dir / "p1.tif", 0, "-monochrome -compress Group4"));
    ASSERT_TRUE(MakeTurnedPage(dir / "p2.tif", 180, "-compress LZW"));
    // both.tif needs a turn on its second page only; upright.tif holds the same upright page twice
    // and needs none.
    ASSERT_EQ(Shell("tiffcp " + (dir / "p1.tif") + " " + (dir / "p2.tif") + " " +
                    (dir / "both.tif") + " && tiffcp " + (dir / "p1.tif") + " " + (dir / "p1.tif") +
                    " " + (dir / "upright.tif")),
              0);
    const auto upright = ReadBytes(dir / "upright.tif");
    EXPECT_TRUE(TnvImaging::AutoRotateImage(W(dir / "upright.tif"), false));
    EXPECT_EQ(ReadBytes(dir / "upright.tif"), upright);

    ASSERT_TRUE(TnvImaging::AutoRotateImage(W(dir / "both.tif"), false));
    std::string info;
    ASSERT_EQ(Shell("tiffinfo " + (dir / "both.tif"), &info), 0);
    // tiffinfo lists pages in file order, so finding Group 4 before LZW shows that each page kept
    // its compression and its place.
    const size_t g4 = info.find("CCITT Group 4"), lzw = info.find("Compression Scheme: LZW");
    ASSERT_NE(g4, std::string::npos) << info;
    ASSERT_NE(lzw, std::string::npos) << info;
    EXPECT_LT(g4, lzw);
    // tiffcp counts pages from 0, so ",1" takes out the second page, the one that was upside down.
    ASSERT_EQ(Shell("tiffcp " + (dir / "both.tif") + ",1 " + (dir / "second.tif")), 0);
    EXPECT_EQ(TnvImaging::GetImageOrientation(W(dir / "second.tif")), 0);
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "both.tif")), 2);
}

TEST(TnvImagingRotate, AFailedSaveReleasesEverythingAndLeavesTheFile) {
    struct Case {
        const char *Name;
        // The SDK call that is made to fail: TIFF pages and single images are saved through
        // different ones.
        const char *Failing;
    } cases[] = {{"pages.tif", "TiffAddToMultiPageFile_3"}, {"page.png", "SaveAsPNG"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        FakeSdkScope fake;
        TempDir dir;
        // These bytes are no real image; the fake answers for the content. They only have to be
        // found unchanged afterwards.
        WriteBytes(dir / c.Name, {1, 2, 3});
        fake->SetAnswer("TiffGetPageCount", 3);
        // An orientation other than 0 is needed, or nothing would be turned and the failing save
        // never reached.
        fake->SetAnswer("GetOrientation", 90);
        fake->FailOn(c.Failing, sdk::GdPictureStatus::GenericError);
        EXPECT_THROW(TnvImaging::AutoRotateImage(W(dir / c.Name), false), EImagingError);
        EXPECT_EQ(fake->LiveObjects(), 0);
        EXPECT_TRUE(fake->LiveImages().empty());
        EXPECT_EQ(dir.Names(), std::vector<std::string>{c.Name});
        EXPECT_EQ(ReadBytes(dir / c.Name), (std::vector<uint8_t>{1, 2, 3}));
    }
}

// Tells a replaced file from one written in place; 0 when the file cannot be read by stat.
ino_t inodeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Pages count from 1. The -1 for a failed load or page selection cannot be mistaken for a
// rotation, which is a multiple of 90.
int32_t pageRotation(const std::string &pdf, int32_t page) {
    auto doc = sdk::GdPictureSdk().CreatePDF();
    if (doc->LoadFromFile(W(pdf), false) != sdk::GdPictureStatus::OK ||
        doc->SelectPage(page) != sdk::GdPictureStatus::OK)
        return -1;
    const int32_t r = doc->GetPageRotation();
    doc->CloseDocument();
    return r;
}

TEST(TnvImagingRotate, TextPdfPagesGetTheRotationOfTheirText) {
    TempDir dir;
    ASSERT_TRUE(MakeTextPdf(dir / "up.pdf", {"Upright", "Pages"}));
    ASSERT_TRUE(MakeTextPdf(dir / "mixed.pdf", {"Upright", "Upwards"}, {0, 90}));
    const auto up = ReadBytes(dir / "up.pdf");
    EXPECT_TRUE(TnvImaging::AutoRotatePDF(W(dir / "up.pdf"), true, false));
    EXPECT_EQ(ReadBytes(dir / "up.pdf"), up);

    // Only the second page has text running at 90 degrees, so it gets a rotation of 90 while the
    // first stays at 0.
    ASSERT_TRUE(TnvImaging::AutoRotate(W(dir / "mixed.pdf"), false, false));
    EXPECT_EQ(pageRotation(dir / "mixed.pdf", 1), 0);
    EXPECT_EQ(pageRotation(dir / "mixed.pdf", 2), 90);
    // Once turned, a second run changes nothing.
    const auto turned = ReadBytes(dir / "mixed.pdf");
    EXPECT_TRUE(TnvImaging::AutoRotatePDF(W(dir / "mixed.pdf"), false, false));
    EXPECT_EQ(ReadBytes(dir / "mixed.pdf"), turned);

    // As with images, a missing file or another type gives false and a damaged PDF raises.
    EXPECT_FALSE(TnvImaging::AutoRotatePDF(W(dir / "missing.pdf"), false, false));
    ASSERT_TRUE(MakeSnippet(dir / "a.png", "x"));
    EXPECT_FALSE(TnvImaging::AutoRotatePDF(W(dir / "a.png"), false, false));
    WriteBytes(dir / "bad.pdf", {'%', 'P', 'D', 'F'});
    EXPECT_THROW(TnvImaging::AutoRotatePDF(W(dir / "bad.pdf"), false, false), EImagingError);
}

TEST(TnvImagingRotate, ScannedPdfPagesAreRebuiltUpright) {
    TempDir dir;
    ASSERT_TRUE(MakeTurnedPage(dir / "head.png", 180, "-monochrome"));
    ASSERT_TRUE(MakeTurnedPage(dir / "up.png", 0, "-monochrome"));
    TStringList sources;
    // The upright page comes first, so the page to be turned is page 2 and the check has to look
    // past the first.
    sources.Add(W(dir / "up.png"));
    sources.Add(W(dir / "head.png"));
    ASSERT_TRUE(TnvImaging::CreatePDF(sources, W(dir / "scan.pdf"), TnvFileMetaData{}, false, false,
                                      90, 90));
    ASSERT_TRUE(TnvImaging::CreatePDF(W(dir / "up.png"), W(dir / "upright.pdf"), TnvFileMetaData{},
                                      false, false, 90, 90));
    const auto upright = ReadBytes(dir / "upright.pdf");
    EXPECT_TRUE(TnvImaging::AutoRotatePDF(W(dir / "upright.pdf"), true, false));
    EXPECT_EQ(ReadBytes(dir / "upright.pdf"), upright);
    // With deskewing the document is always rebuilt (a new file replaces it).
    const ino_t inode = inodeOf(dir / "upright.pdf");
    // The page is already upright, so a changed inode can only come from the deskew flag.
    EXPECT_TRUE(TnvImaging::AutoRotatePDF(W(dir / "upright.pdf"), true, true));
    EXPECT_NE(inodeOf(dir / "upright.pdf"), inode);
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "upright.pdf")), 1);

    ASSERT_TRUE(TnvImaging::AutoRotatePDF(W(dir / "scan.pdf"), true, false));
    ASSERT_EQ(TnvImaging::GetPageCount(W(dir / "scan.pdf")), 2);
    TStringList pages;
    ASSERT_TRUE(
        TnvImaging::ConvertPDFtoImages(W(dir / "scan.pdf"), W(dir.Path() + "/"), 150, 80, &pages));
    ASSERT_EQ(pages.Count(), 2);
    // The list counts from 0, so pages[1] is the picture of page 2, which was scanned upside down.
    // A scanned page has no text to read, so it is rendered and its orientation detected.
    EXPECT_EQ(TnvImaging::GetImageOrientation(pages[1]), 0);
}

} // namespace
} // namespace nv
