// Image-only rendering of PDF pages: the images at their places on white pages without the
// text, page turns and the page limit.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Builds a real two-page PDF, renders it and measures the result with ImageMagick: page sizes show
// the scale and the turn, and the red channel shows whether the stamp's text was left out.
TEST(RenderPdfImageOnly, ImagesStayTextGoesAndTurnedPagesAreTurned) {
    TempDir dir;
    // A red image filling a letter page at 100 dpi, a black stamp over it, and a second page
    // turned by 90 degrees.
    ASSERT_EQ(Shell("convert -size 850x1100 xc:red -density 100 -units PixelsPerInch " +
                    (dir / "red.png")),
              0);
    TStringList list;
    list.Add(W(dir / "red.png"));
    list.Add(W(dir / "red.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "two.pdf"), TnvFileMetaData{}, false, false, 90, 0));
    // Turns page 2 only, so page 1 serves as the upright comparison.
    ASSERT_EQ(Shell("qpdf --rotate=+90:2 " + (dir / "two.pdf") + " " + (dir / "src.pdf")), 0);
    ASSERT_TRUE(TnvImaging::StampPDF(W(dir / "src.pdf"), u"CONFIDENTIAL", -1, -1, 0, u"Sans", 60, 0,
                                     0, 0, 255));

    // Starts at a value no count can have, so a call that leaves it unset is noticed.
    int32_t images = -1;
    const std::string target = dir / "out/img.tif";
    ASSERT_TRUE(TnvImaging::RenderPDFImageOnly(W(dir / "src.pdf"), W(target), images, 0, 50));
    EXPECT_EQ(images, 2);
    std::string info;
    ASSERT_EQ(Shell("identify -format '%w %h|' " + target, &info), 0);
    // 850 x 1100 pixels at 100 dpi are 8.5 x 11 inches, which at 50 dpi gives 425 x 550. The
    // turned page has the sides swapped.
    EXPECT_EQ(info, "425 550|550 425|");
    // No black stamp pixels: the red channel stays high everywhere.
    std::string minRed;
    // Red and white both have a full red channel and black has none, so one black text pixel would
    // pull the minimum towards 0. The limit of 0.8 leaves room for small colour losses.
    Shell("convert " + target + "[0] -channel R -separate -format '%[fx:minima]' info:", &minRed);
    EXPECT_GT(std::stod(minRed), 0.8) << minRed;

    ASSERT_TRUE(
        TnvImaging::RenderPDFImageOnly(W(dir / "src.pdf"), W(dir / "one.tif"), images, 1, 50));
    EXPECT_EQ(images, 1);
    Shell("identify -format '%w %h|' " + (dir / "one.tif"), &info);
    EXPECT_EQ(info, "425 550|");
}

// A missing source gives False and resets the count, while a wrong type or an unreadable PDF
// raises.
TEST(RenderPdfImageOnly, MissingWrongAndFailingSources) {
    TempDir dir;
    int32_t images = 7;
    EXPECT_FALSE(
        TnvImaging::RenderPDFImageOnly(W(dir / "gone.pdf"), W(dir / "t.tif"), images, 0, 100));
    EXPECT_EQ(images, 0);
    WriteBytes(dir / "a.txt", {'x'});
    try {
        TnvImaging::RenderPDFImageOnly(W(dir / "a.txt"), W(dir / "t.tif"), images, 0, 100);
        ADD_FAILURE() << "no error";
    } catch (const EImagingError &e) {
        EXPECT_EQ(StringToUtf8(e.Message()), "invalid file type (" + (dir / "a.txt") + ")");
    }
    // The name and the first bytes are those of a PDF, so the failure has to come from opening it,
    // not from the type check.
    WriteBytes(dir / "bad.pdf", {'%', 'P', 'D', 'F', '-', '1'});
    EXPECT_THROW(
        TnvImaging::RenderPDFImageOnly(W(dir / "bad.pdf"), W(dir / "t.tif"), images, 0, 100),
        EImagingError);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.tif"));
}

// The fake reports 5 pages with 3 images each, all turned by 90 degrees, and the limit is 2.
TEST(RenderPdfImageOnlyCalls, PageLimitCountsOnlyThePagesRenderedAndTurnsByTheRotation) {
    FakeSdkScope fake;
    TempDir dir;
    // The file must exist, since a missing source returns False; its content does not matter to
    // the fake.
    WriteBytes(dir / "s.pdf", {'%'});
    fake->SetAnswer("GetPageCount", 5);
    fake->SetAnswer("GetPageImageCount", 3);
    fake->SetAnswer("GetPageRotation", 90);
    fake->SetAnswer("GetPageWidth", 612);
    fake->SetAnswer("GetPageHeight", 792);
    int32_t images = 0;
    ASSERT_TRUE(TnvImaging::RenderPDFImageOnly(W(dir / "s.pdf"), W(dir / "t.tif"), images, 2, 100));
    // 2 pages of 3 images each; the three pages beyond the limit are neither counted nor selected.
    EXPECT_EQ(images, 6);
    const auto names = fake->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SelectPage"), 2);
    // The first page starts the TIFF, so only the second is added.
    EXPECT_EQ(std::count(names.begin(), names.end(), "TiffAddToMultiPageFile"), 1);
    const auto calls = fake->Calls();
    // 612 x 792 points at 100 dpi on white, turned by code 3 for 90 degrees.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "CreateNewGdPictureImage(850,1100,24," + std::to_string(0xFFFFFFFFu) + ")"),
              calls.end())
        << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("Rotate(", 0) == 0; }),
              2);
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string &c) {
                               // rfind at position 0 tests for a prefix, and the closing bracket
                               // in ,3) ties the 3 to the last argument.
                               return c.rfind("Rotate(", 0) == 0 && c.find(",3)") != c.npos;
                           }),
              calls.end());
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

} // namespace
} // namespace nv
