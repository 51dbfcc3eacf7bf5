// Searchable PDFs: page images with an invisible text layer placed from the recognised page,
// bookmarks, subset fonts and the archive profile; checked with the Debian tools, and the
// bookmark titles and refusals with the recording fake.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Builds recognised pages by hand, gives them with page images to CreateReadablePDF and checks
// where the words, bookmarks and metadata end up. The fixture tests write real files and read them
// back with command line tools; the later tests put a recording fake in place of the SDK and
// compare the calls made, which shows details such as exact coordinates and bookmark titles. Word
// positions are pixels of the recognised page, with Bottom counted from its top, and are scaled to
// a page of 612 x 792 points.
TnvTextObjectW word(const char16_t *text, int32_t left, int32_t bottom, double size) {
    TnvTextObjectW t;
    t.Text = text;
    t.Left = left;
    t.Bottom = bottom;
    t.FontSize = size;
    return t;
}

// The default size equals the fixture's images, so a word's position can be read as a pixel of the
// image. A test passes its own size for a smaller image or to provoke a refusal.
TnvTextObjectsPage page(std::vector<TnvTextObjectW> zones, int32_t w = 850, int32_t h = 1100) {
    TnvTextObjectsPage p;
    p.Zones = std::move(zones);
    p.Width = w;
    p.Height = h;
    return p;
}

// Gives a pointer so that a call can dereference it in its argument list; the temporary list then
// lives until that call has returned.
std::unique_ptr<TStringList> readableListOf(std::initializer_list<std::string> names) {
    auto l = std::make_unique<TStringList>();
    for (const auto &n : names)
        l->Add(W(n));
    return l;
}

// xMin and yMax (top-down page points) of the first word of pdftotext -bbox that equals text.
bool bboxWord(const std::string &bbox, const std::string &text, double &xMin, double &yMax) {
    // Groups 1, 2 and 3 are xMin, yMax and the word; yMin and xMax are matched but not kept. The
    // pattern depends on the order in which pdftotext writes the attributes. It is static so that
    // it is compiled once.
    static const std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" "
                               "yMax=\"([0-9.]+)\">([^<]*)</word>");
    // The text must be equal, not just contained, and the first match wins. Without a match xMin
    // and yMax keep the caller's values.
    for (std::sregex_iterator it(bbox.begin(), bbox.end(), re), end; it != end; ++it)
        if ((*it)[3] == text) {
            xMin = std::stod((*it)[1]);
            yMax = std::stod((*it)[2]);
            return true;
        }
    return false;
}

// Gives each test a fresh folder with two page images and the recognised text that belongs to
// them, one entry per image in the order p1, p2.
class ReadablePdf : public ::testing::Test {
protected:
    void SetUp() override {
        // Letter pages at 100 dpi: 850 x 1100 pixels, 612 x 792 points.
        ASSERT_EQ(Shell("convert -size 850x1100 xc:white -fill black -draw 'rectangle 90,880 "
                        "200,900' -density 100 -units PixelsPerInch " +
                        (dir / "p1.png")),
                  0);
        ASSERT_EQ(Shell("convert -size 850x1100 gradient:white-orange -density 100 -units "
                        "PixelsPerInch " +
                        (dir / "p2.jpg")),
                  0);
        ocr = {page({word(u"Hello", 100, 200, 12), word(u"World", 400, 600, 20)}),
               page({word(u"Second", 425, 550, 10)})};
    }
    TempDir dir;
    TnvTextObjectsPages ocr;
};

TEST_F(ReadablePdf, InvisibleWordsSitWhereTheRecognisedPageSaysWithSubsetFontAndBookmarks) {
    // No step here makes the folder "out", so the call has to create it for the target.
    const std::string target = dir / "out/r.pdf";
    ASSERT_TRUE(TnvImaging::CreateReadablePDF(*readableListOf({dir / "p1.png", dir / "p2.jpg"}),
                                              W(target), ocr, u"T", u"A", u"S", u"K", u"C", false,
                                              100, u"Doc", false, 80, -1));
    EXPECT_EQ(Shell("qpdf --check " + target), 0);

    // x = 612 * Left / 850; the baseline 792 * Bottom / 1100 from the top (yMax lies below
    // it by the descent at most).
    std::string bbox;
    ASSERT_EQ(Shell("pdftotext -bbox " + target + " -", &bbox), 0);
    // World, for example, has Left 400 and Bottom 600: 612 * 400 / 850 = 288 and 792 * 600 / 1100
    // = 432.
    const struct {
        const char *text;
        double x, baseline;
    } words[] = {{"Hello", 72.0, 144.0}, {"World", 288.0, 432.0}, {"Second", 306.0, 396.0}};
    for (const auto &w : words) {
        double x = 0, yMax = 0;
        ASSERT_TRUE(bboxWord(bbox, w.text, x, yMax)) << w.text << "\n" << bbox;
        EXPECT_NEAR(x, w.x, 1.0) << w.text;
        // The window is lopsided because yMax is the bottom of the word's box, not its baseline; 6
        // points leave room for the descent of the 20 point word.
        EXPECT_GE(yMax, w.baseline - 0.5) << w.text;
        EXPECT_LE(yMax, w.baseline + 6.0) << w.text;
    }
    // Rendering shows the image only: the text is invisible.
    std::string fonts;
    ASSERT_EQ(Shell("pdffonts " + target, &fonts), 0);
    // Six capitals and a plus sign in front of a font name mark a subset; the two "yes" columns
    // say that the font is embedded and that it is a subset.
    EXPECT_TRUE(std::regex_search(
        fonts, std::regex(R"([A-Z]{6}\+.*CID TrueType\s+Identity-H\s+yes\s+yes)")))
        << fonts;
    // The subset is far smaller than the whole font program.
    EXPECT_LT(std::filesystem::file_size(target), 200000u);

    std::string outline;
    ASSERT_EQ(Shell("mutool show " + target + " outline", &outline), 0);
    // Each page gets the name with its number, counted from 1, and a title made of its words. A
    // length of 100 is more than either page's text needs, so both titles are complete.
    EXPECT_NE(outline.find("Doc 1"), std::string::npos) << outline;
    EXPECT_NE(outline.find("Doc 2"), std::string::npos) << outline;
    EXPECT_NE(outline.find("Hello World"), std::string::npos) << outline;
    EXPECT_NE(outline.find("Second"), std::string::npos) << outline;
    std::string info;
    Shell("pdfinfo " + target, &info);
    // The blanks are part of the match: pdfinfo pads its labels to a fixed column.
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_EQ(info.find("PDF version:     1.4"), std::string::npos) << info; // not archival
}

TEST_F(ReadablePdf, ArchivalFileClaimsOnlyTheLevelItMeets) {
    // PDF/A asked for with JPEG 2000 quality: the first part allows no JPEG 2000, and without
    // a tagged structure the file is level B.
    const std::string target = dir / "a.pdf";
    ASSERT_TRUE(TnvImaging::CreateReadablePDF(*readableListOf({dir / "p2.jpg", dir / "p1.png"}),
                                              W(target), ocr, u"Title <&>", u"Author", u"", u"",
                                              u"", true, 0, u"", false, 80, 50));
    EXPECT_EQ(Shell("qpdf --check " + target), 0);
    std::string meta, info, images;
    ASSERT_EQ(Shell("pdfinfo -meta " + target, &meta), 0);
    EXPECT_NE(meta.find("<pdfaid:part>1</pdfaid:part>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos) << meta;
    // The title goes into XML metadata, where a bare < or & would make the packet unreadable, so
    // it has to arrive escaped.
    EXPECT_NE(meta.find("Title &lt;&amp;&gt;"), std::string::npos) << meta;
    Shell("pdfinfo " + target, &info);
    EXPECT_NE(info.find("PDF version:     1.4"), std::string::npos) << info;
    Shell("pdfimages -list " + target, &images);
    // pdfimages lists JPEG 2000 streams as jpx and ordinary JPEG as jpeg, so these two checks show
    // which coding was used despite the quality of 50.
    EXPECT_EQ(images.find("jpx"), std::string::npos) << images;
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    std::string trailer;
    // PDF/A requires a file identifier in the trailer, which plain PDF 1.4 leaves optional.
    Shell("qpdf --show-object=trailer " + target, &trailer);
    EXPECT_NE(trailer.find("/ID"), std::string::npos) << trailer;
    std::string intent;
    // The output intent and its embedded profile give the device colours of the page images a
    // defined meaning, which PDF/A asks for.
    Shell("mutool show " + target + " Root/OutputIntents", &intent);
    EXPECT_NE(intent.find("/GTS_PDFA1"), std::string::npos) << intent;
    EXPECT_NE(intent.find("/DestOutputProfile"), std::string::npos) << intent;
    // No bookmarks with BookmarkLength 0.
    std::string outline;
    Shell("mutool show " + target + " outline", &outline);
    EXPECT_EQ(outline.find("Hello"), std::string::npos) << outline;
}

TEST_F(ReadablePdf, MultipageTiffGivesItsFirstPageOnlyAndFewerOcrPagesLeaveTextOut) {
    // The three TIFF pages differ in width (64, 65 and 66 pixels) and would give four pages in all
    // with p1.png if each were taken.
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -size 65x48 xc:white -size 66x48 xc:white "
                    "-monochrome -compress Group4 " +
                    (dir / "three.tif")),
              0);
    const std::string target = dir / "t.pdf";
    // One recognised page for two images: the second image still becomes a page, just without
    // text. The size is that of the first TIFF page, not the default.
    const TnvTextObjectsPages one = {page({word(u"Only", 10, 40, 8)}, 64, 48)};
    ASSERT_TRUE(TnvImaging::CreateReadablePDF(*readableListOf({dir / "three.tif", dir / "p1.png"}),
                                              W(target), one, TnvFileMetaData{}, false, 5, u"",
                                              false, 80, -1));
    EXPECT_EQ(Shell("qpdf --check " + target), 0);
    std::string info, text;
    Shell("pdfinfo " + target, &info);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    Shell("pdftotext " + target + " -", &text);
    EXPECT_NE(text.find("Only"), std::string::npos) << text;
}

TEST(ReadablePdfCalls, BookmarkTitleStopsAfterTheLengthAndNestsUnderTheName) {
    FakeSdkScope fake;
    TempDir dir;
    TnvTextObjectsPages ocr = {page(
        {word(u"alpha", 85, 110, 10), word(u"beta", 170, 220, 10), word(u"gamma", 255, 330, 10)})};
    TStringList one;
    one.Add(u"/in/a.png");
    ASSERT_TRUE(TnvImaging::CreateReadablePDF(one, W(dir / "x.pdf"), ocr, TnvFileMetaData{}, true,
                                              10, u"  Batch ", false, 80, -1));
    const auto calls = fake->Calls();
    // Looks for a whole recorded call with its arguments, so a changed coordinate or flag counts
    // as missing.
    auto has = [&](const std::string &c) {
        return std::find(calls.begin(), calls.end(), c) != calls.end();
    };
    EXPECT_TRUE(has("NewPDF_3(1)"));
    EXPECT_TRUE(has("SetCompressionForColorImage(3)"));
    EXPECT_TRUE(has("AddTrueTypeFontU_2(\"Arial\",false,false,true,true)"));
    EXPECT_TRUE(has("SetTextMode(3)"));
    // x = 612 * 85 / 850, y = 792 - 792 * 110 / 1100; each text ends with a blank.
    EXPECT_TRUE(has("DrawRotatedText(\"F1\",0,61.2,712.8,\"alpha \")"))
        << ::testing::PrintToString(calls);
    // The name is used as given, blanks included: "  Batch ", a blank and the number 1 make two
    // blanks before the 1.
    EXPECT_TRUE(has("NewBookmark(0,\"  Batch  1\")"));
    EXPECT_TRUE(has("NewActionGoTo(0,1,0,0,0,0,1)"));
    // " alpha beta" is 11 long: gamma is not added.
    EXPECT_TRUE(has("NewBookmark(1,\" alpha beta\")")) << ::testing::PrintToString(calls);
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());

    // Forgets the first run's calls, which include NewBookmark and would fail the check below.
    fake->ClearCalls();
    ASSERT_TRUE(TnvImaging::CreateReadablePDF(one, W(dir / "x.pdf"), ocr, TnvFileMetaData{}, false,
                                              0, u"", false, 80, 30));
    for (const auto &c : fake->CallNames())
        EXPECT_NE(c, "NewBookmark");
    const auto second = fake->Calls();
    // Without the archive profile the JPEG 2000 quality is used, and it is set exactly once.
    EXPECT_EQ(std::count(second.begin(), second.end(), "SetJpeg2000Quality(30)"), 1);
}

TEST(ReadablePdfCalls, RefusalsAndFailedSaveRaise) {
    FakeSdkScope fake;
    TempDir dir;
    TStringList one;
    one.Add(u"/in/a.png");
    TStringList pdf;
    pdf.Add(u"/in/a.pdf");
    const TnvTextObjectsPages ocr = {page({word(u"x", 1, 1, 10)})};
    // Positions are divided by the page's width, so a width of 0 has no usable result and the page
    // must be refused.
    const TnvTextObjectsPages zero = {page({word(u"x", 1, 1, 10)}, 0, 1100)};
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::CreateReadablePDF(pdf, W(dir / "x.pdf"), ocr, TnvFileMetaData{},
                                                false, 5, u"", false, 80, -1);
              }),
              "invalid file type (/in/a.pdf)");
    // The message counts recognised pages from 1, so the first entry of the vector is page 1.
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::CreateReadablePDF(one, W(dir / "x.pdf"), zero, TnvFileMetaData{},
                                                false, 5, u"", false, 80, -1);
              }),
              "invalid size of the recognised page 1");
    // Set only now, so that the two refusals above come from the input and not from the save.
    fake->FailOn("SaveToFile", GdPictureStatus::CanNotCreateFile);
    // Only the fact that an error is raised is checked; errorOf gives "(no error)" when nothing
    // was thrown.
    EXPECT_NE(errorOf([&] {
                  TnvImaging::CreateReadablePDF(one, W(dir / "x.pdf"), ocr, TnvFileMetaData{},
                                                false, 5, u"", false, 80, -1);
              }),
              "(no error)");
    // A save that fails comes after the document and image were made, so this is where an early
    // exit would leave them behind.
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

} // namespace
} // namespace nv
