// TnvImaging: thumbnails and web images over the real SDK, with pages made by ImageMagick and
// gs at test time and the results checked with identify.
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "imaging/tests/nvImaging_testing.h"
#include "system/nvFiles.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace nv {
namespace {

using namespace imaging_test;

// Makes thumbnails and web images through TnvImaging and checks them in two ways. The Thumbnails
// fixture tests run the real SDK on files generated in a scratch folder, then read format, size
// and grey values back from the pictures with ImageMagick. The ThumbnailCalls tests install the
// recording fake, whose preset answers stand for page counts and sizes, so a source file of one
// byte is enough; they check the calls made and that no SDK object or image stays alive, also
// after a failure. Sources must exist on disk in both kinds, since a missing one makes the
// functions return false early.
std::string identify(const std::string &file, const std::string &format) {
    std::string out;
    // The exit code is not looked at; a failed tool shows as text that does not match what the
    // test expects.
    Shell("identify -format '" + format + "' '" + file + "'", &out);
    return out;
}

// Grey value (0..255) of a pixel.
int grey(const std::string &file, int x, int y) {
    std::string out;
    // ImageMagick gives intensity as 0 to 1; it is scaled to 255, and adding 0.5 before int rounds
    // to the nearest whole value.
    Shell("convert '" + file + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.intensity+0.5)]' info:",
          &out);
    // std::stoi throws on empty text, so no output is turned into -1, which is no grey value.
    return out.empty() ? -1 : std::stoi(out);
}

// A PDF of Pages A4 pages with a page number each.
void makePagesPdf(const std::string &dir, const std::string &name, int pages) {
    std::string s = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
    for (int p = 1; p <= pages; ++p)
        s += "72 700 moveto (Page " + std::to_string(p) + ") show showpage\n";
    // ASSERT_EQ needs a function returning void and leaves just this helper; the calling test goes
    // on after a failure here.
    ASSERT_EQ(PdfFromPostScript(dir + "/" + name, s), 0);
}

// Puts the list into one string with bars between the entries, so a single comparison covers
// names, order and count, and a failure prints them all.
std::string thumbnailNames(const TStringList &l) {
    std::string out;
    for (int i = 0; i < l.Count(); ++i)
        out += (i ? "|" : "") + StringToUtf8(l[i]);
    return out;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's files in dir.
class Thumbnails : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Thumbnails, FirstPageKeepsProportions) {
    const std::string a4 = dir / "a4.jpg";
    // The left half, up to x = 1240 of 2480, is black and the right half white, so a mirrored,
    // cropped or blank thumbnail is noticed.
    ASSERT_EQ(Shell("convert -size 2480x3508 xc:white -fill black -draw 'rectangle 0,0 "
                    "1240,3508' -density 300 -units PixelsPerInch " +
                    a4),
              0);
    // The folder t does not exist yet; the call has to create it.
    ASSERT_TRUE(TnvImaging::CreateThumbnail(W(a4), W(dir / "t/a.jpg"), 200, 80));
    // The height follows from the width: 200 * 3508 / 2480 = 282.9, rounded to 283.
    EXPECT_EQ(identify(dir / "t/a.jpg", "%m %w %h"), "JPEG 200 283");
    // x = 50 lies in the black half and x = 150 in the white one; the limits leave room for JPEG
    // losses.
    EXPECT_LT(grey(dir / "t/a.jpg", 50, 140), 30);
    EXPECT_GT(grey(dir / "t/a.jpg", 150, 140), 225);
    ASSERT_TRUE(TnvImaging::CreateThumbnail(W(a4), W(dir / "a.png"), 31, 80));
    EXPECT_EQ(identify(dir / "a.png", "%m %w %h"), "PNG 31 44");
    makePagesPdf(dir.Path(), "doc.pdf", 2);
    ASSERT_TRUE(TnvImaging::CreateThumbnail(W(dir / "doc.pdf"), W(dir / "p.jpg"), 100, 80));
    // 100 * 842 / 595 is 141.5, which may be rounded either way, so only the first six characters
    // are compared.
    EXPECT_EQ(identify(dir / "p.jpg", "%w %h").substr(0, 6), "100 14"); // 141 or 142

    // A missing source is reported by false, whereas the refused targets and sizes below raise
    // EImagingError.
    EXPECT_FALSE(TnvImaging::CreateThumbnail(W(dir / "missing.jpg"), W(dir / "m.jpg"), 100, 80));
    // The last target names the source by way of a folder that does not exist, so comparing the
    // two path strings as given would not find the match.
    const std::pair<std::string, std::string> refused[] = {
        {dir / "x.tif", "unsupported destination file type"},
        {dir / "x.gif", "unsupported destination file type"},
        {dir / "sub/../a4.jpg", "target file is the source file"},
    };
    for (const auto &[target, message] : refused) {
        const std::string &t = target;
        try {
            TnvImaging::CreateThumbnail(W(a4), W(t), 100, 80);
            // ADD_FAILURE does not leave the test, so the remaining targets are still tried.
            ADD_FAILURE() << t;
        } catch (const EImagingError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    WriteBytes(dir / "a.docx", {'x'});
    EXPECT_THROW(TnvImaging::CreateThumbnail(W(dir / "a.docx"), W(dir / "d.jpg"), 100, 80),
                 EImagingError);
    // Sizes are capped: no width beyond the limit, and no height from a very narrow page.
    for (int width : {0, -5, TnvImaging::MaxThumbnailSize + 1})
        EXPECT_THROW(TnvImaging::CreateThumbnail(W(a4), W(dir / "w.jpg"), width, 80), EImagingError)
            << width;
    // At 200 wide this picture would need a height of 200 * 4000 / 2 = 400000.
    ASSERT_EQ(Shell("convert -size 2x4000 xc:white " + (dir / "thin.png")), 0);
    EXPECT_THROW(TnvImaging::CreateThumbnail(W(dir / "thin.png"), W(dir / "w.jpg"), 200, 80),
                 EImagingError);
    // The calls above with a bad width and with the thin page share this target; none of them may
    // have written it.
    EXPECT_FALSE(TnvFiles::FileExists(W(dir / "w.jpg")));
}

TEST_F(Thumbnails, DoubleThumbnailInTwoSizes) {
    ASSERT_EQ(Shell("convert -size 400x200 xc:red " + (dir / "r.png")), 0);
    const std::string folder = dir / "out";
    // One call writes two files into a folder it creates: the name plus M for the first width and
    // plus S for the second. The source is twice as wide as high, hence 100 by 50 and 30 by 15.
    ASSERT_TRUE(TnvImaging::CreateDoubleThumbnail(W(dir / "r.png"), W(folder), u"A1", 100, 30, 90));
    EXPECT_EQ(identify(folder + "/A1M.jpg", "%w %h"), "100 50");
    EXPECT_EQ(identify(folder + "/A1S.jpg", "%w %h"), "30 15");
    EXPECT_FALSE(
        TnvImaging::CreateDoubleThumbnail(W(dir / "none.png"), W(folder), u"B", 100, 30, 90));
}

TEST_F(Thumbnails, OnePerPageIntoTheTemporaryFolder) {
    makePagesPdf(dir.Path(), "ten.pdf", 10);
    ASSERT_EQ(Shell("convert -size 60x40 xc:blue " + (dir / "one.jpg")), 0);
    // A count of 0 asks for all pages, and a count above the number of pages is cut down to it: 5
    // asked of a one-page JPEG gives 1.
    struct Case {
        std::string file;
        int count, pages;
    } cases[] = {{"ten.pdf", 3, 3}, {"ten.pdf", 0, 10}, {"one.jpg", 5, 1}};
    for (const Case &c : cases) {
        TStringList files;
        // The old entry has to vanish: the count below equals the pages alone, and the first entry
        // must be a thumbnail.
        files.Add(u"old");
        int32_t pages = -1;
        ASSERT_TRUE(TnvImaging::CreateThumbnails(W(dir / c.file), 40, c.count, &files, pages));
        EXPECT_EQ(pages, c.pages);
        ASSERT_EQ(files.Count(), c.pages) << thumbnailNames(files);
        EXPECT_NE(StringToUtf8(files[0]).find("nvThumb_"), std::string::npos);
        // Thumbnail names count pages from one, so the last entry carries the page count itself;
        // the web images further down count from zero.
        EXPECT_TRUE(
            files[c.pages - 1].ends_with(u"_" + TnvStrings::FillIntNullW(c.pages, 5) + u"~~~.jpg"));
        EXPECT_EQ(identify(StringToUtf8(files[0]), "%w"), "40");
        // These files lie in the temporary folder and not in dir, so the fixture would not remove
        // them.
        for (int i = 0; i < files.Count(); ++i)
            TnvFiles::ForceDeleteFile(files[i]);
    }
    TStringList files;
    // Starts at 7 so that the 0 expected below must have been written by the call.
    int32_t pages = 7;
    EXPECT_FALSE(TnvImaging::CreateThumbnails(W(dir / "none.pdf"), 40, 0, &files, pages));
    EXPECT_EQ(pages, 0);
}

TEST_F(Thumbnails, TilesOfUpToFourPages) {
    const std::string one = dir / "black.png", two = dir / "two.tif", six = dir / "six.tif";
    ASSERT_EQ(Shell("convert -size 100x100 xc:black " + one), 0);
    ASSERT_EQ(Shell("convert -size 100x100 xc:black xc:black " + two), 0);
    ASSERT_EQ(Shell("convert -size 100x100 xc:black xc:black xc:black xc:black xc:black "
                    "xc:black " +
                    six),
              0);
    const std::string out = dir / "t.jpg";
    // A single page takes the whole square instead of one quarter, as the black centre and the
    // black point near the lower right corner show.
    ASSERT_TRUE(TnvImaging::CreateMultipageThumbnail(W(one), W(out), 200));
    EXPECT_EQ(identify(out, "%w %h"), "200 200");
    EXPECT_NEAR(grey(out, 0, 100), 239, 4); // grey edge
    EXPECT_LT(grey(out, 100, 100), 20);
    EXPECT_LT(grey(out, 198, 198), 30);
    ASSERT_TRUE(TnvImaging::CreateMultipageThumbnail(W(two), W(out), 200));
    // Two pages stand side by side in the upper row; the lower row keeps the grey background.
    EXPECT_LT(grey(out, 50, 50), 20);
    EXPECT_LT(grey(out, 150, 50), 20);
    EXPECT_NEAR(grey(out, 50, 150), 239, 4); // no third page
    EXPECT_NEAR(grey(out, 100, 50), 239, 6); // the line between the tiles
    // Only four of the six pages have a place in the grid; the point (75, 75) lies in the fourth
    // tile. The odd side of 101 cannot be split evenly, which leaves the grey rest checked below.
    ASSERT_TRUE(TnvImaging::CreateMultipageThumbnail(W(six), W(out), 101));
    EXPECT_EQ(identify(out, "%w %h"), "101 101");
    EXPECT_LT(grey(out, 75, 75), 20);
    EXPECT_GT(grey(out, 100, 100), 200); // the last two rows and columns stay grey
    // A document of another kind gives its icon, centred on white.
    WriteBytes(dir / "a.zip", {'P', 'K'});
    ASSERT_TRUE(TnvImaging::CreateMultipageThumbnail(W(dir / "a.zip"), W(out), 120));
    EXPECT_EQ(identify(out, "%w %h"), "120 120");
    EXPECT_GT(grey(out, 3, 3), 245);
    EXPECT_THROW(TnvImaging::CreateMultipageThumbnail(W(one), W(one), 200), EImagingError);
    EXPECT_THROW(TnvImaging::CreateMultipageThumbnail(W(one), W(out), 0), EImagingError);
    // A failed load leaves no old picture behind.
    WriteBytes(dir / "bad.png", {'x'});
    EXPECT_THROW(TnvImaging::CreateMultipageThumbnail(W(dir / "bad.png"), W(out), 100),
                 EImagingError);
    // The earlier calls wrote this file, so its absence shows that the failing call deleted it.
    EXPECT_FALSE(TnvFiles::FileExists(W(out)));
}

TEST_F(Thumbnails, WebImagesNamedFromZero) {
    makePagesPdf(dir.Path(), "src.pdf", 3);
    TStringList files;
    ASSERT_TRUE(TnvImaging::GenerateWebImages(W(dir / "src.pdf"), W(dir / "web/doc.pdf"), &files,
                                              80, 50, u""));
    // The target's own extension is dropped and a five-digit page index with .jpg takes its place.
    EXPECT_EQ(thumbnailNames(files),
              dir / "web/doc_00000.jpg|" + dir / "web/doc_00001.jpg|" + dir / "web/doc_00002.jpg");
    // A4 is 595 points wide: 595 / 72 * 50 = 413.2 pixels.
    EXPECT_NEAR(std::stoi(identify(dir / "web/doc_00001.jpg", "%w")), 413, 1); // A4, 50 dpi
    // A folder as target: the source's name; the list is appended to.
    ASSERT_TRUE(
        TnvImaging::GenerateWebImages(W(dir / "src.pdf"), W(dir / "web2/"), &files, 80, 50, u""));
    // Three names from the first call and three from this one: the list is not cleared here,
    // unlike in CreateThumbnails.
    ASSERT_EQ(files.Count(), 6);
    EXPECT_EQ(StringToUtf8(files[3]), dir / "web2/src_00000.jpg");

    // A 300 dpi TIFF to 100 dpi: a third as wide; a bitonal page is softened, saved as JPEG.
    const std::string tif = dir / "scan.tif";
    ASSERT_EQ(Shell("convert -size 300x150 xc:white -fill black -draw 'rectangle 0,0 150,150' "
                    "-type bilevel -density 300 -units PixelsPerInch " +
                    tif),
              0);
    // 300 pixels at 300 dpi are one inch, so 100 dpi gives 100 pixels, and the new resolution is
    // stored in the JPEG. The list may be null when the caller does not want the names.
    ASSERT_TRUE(TnvImaging::GenerateWebImages(W(tif), W(dir / "s/x"), nullptr, 80, 100, u""));
    EXPECT_EQ(identify(dir / "s/x_00000.jpg", "%w %h %x"), "100 50 100");
    // A resolution of 0 turns rescaling off, and the page keeps its 300 by 150 pixels.
    ASSERT_TRUE(TnvImaging::GenerateWebImages(W(tif), W(dir / "s/y"), nullptr, 80, 0, u""));
    EXPECT_EQ(identify(dir / "s/y_00000.jpg", "%w %h"), "300 150");

    // Text files by extension list (dots, case and blanks do not matter).
    WriteBytes(dir / "a.csv", {'a', ',', 'b', '\n'});
    WriteBytes(dir / "b.LOG", {'l', 'o', 'g', '\n'});
    WriteBytes(dir / "c.xml", {'<', 'a', '/', '>'});
    for (const char *name : {"a.csv", "b.LOG"}) {
        TStringList out;
        EXPECT_TRUE(TnvImaging::GenerateWebImages(W(dir / name), W(dir / "txt/"), &out, 80, 50,
                                                  u".CSV, log"))
            << name;
        EXPECT_EQ(out.Count(), 1) << name;
    }
    // An extension that is not in the list gives false and no exception, as a missing source does.
    EXPECT_FALSE(
        TnvImaging::GenerateWebImages(W(dir / "c.xml"), W(dir / "txt/"), nullptr, 80, 50, u"csv"));
    EXPECT_FALSE(
        TnvImaging::GenerateWebImages(W(dir / "none.pdf"), W(dir / "txt/"), nullptr, 80, 50, u""));
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;

// Picks the calls that begin with the prefix, in the order made, and joins them with blanks; rfind
// from position 0 can match nowhere but at the start.
std::string joined(const std::vector<std::string> &calls, const std::string &prefix) {
    std::string out;
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0)
            out += (out.empty() ? "" : " ") + c;
    return out;
}

TEST(ThumbnailCalls, WebImagesRescaleSoftenAndReleaseEverything) {
    TempDir dir;
    WriteBytes(dir / "scan.tif", {'x'});
    FakeSdkScope fake;
    // The answers describe two bitonal pages 300 pixels wide at 300 dpi. The target of 100 dpi
    // therefore needs a width of 300 * 100 / 300 = 100, and the bit depth of 1 brings in the
    // softening.
    fake->SetAnswer("TiffGetPageCount", 2);
    fake->SetAnswer("GetWidth", 300);
    fake->SetAnswer("GetHorizontalResolution", 300);
    fake->SetAnswer("GetBitDepth", 1);
    TStringList files;
    ASSERT_TRUE(
        TnvImaging::GenerateWebImages(W(dir / "scan.tif"), W(dir / "o/p"), &files, 70, 100, u""));
    const auto calls = fake->Calls();
    // One call per page with the same image number 1: the pages are worked on in one loaded image
    // and not in copies.
    EXPECT_EQ(joined(calls, "ResizeWidthRatio"),
              "ResizeWidthRatio(1,100,6) ResizeWidthRatio(1,100,6)");
    EXPECT_EQ(joined(calls, "FxSoften"), "FxSoften(1,95) FxSoften(1,95)");
    EXPECT_EQ(joined(calls, "SaveAsJPEG_2"), "SaveAsJPEG_2(1,\"" + dir / "o/p_00000.jpg" +
                                                 "\",70) SaveAsJPEG_2(1,\"" +
                                                 dir / "o/p_00001.jpg\",70)");
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

TEST(ThumbnailCalls, PdfWebImagesSavedAlongsideRenderingStayInOrder) {
    TempDir dir;
    WriteBytes(dir / "doc.pdf", {'x'});
    {
        FakeSdkScope fake;
        fake->SetAnswer("GetPageCount", 9);
        TStringList files;
        ASSERT_TRUE(
            TnvImaging::GenerateWebImages(W(dir / "doc.pdf"), W(dir / "w/"), &files, 70, 96, u""));
        // ASSERT ends the test on a wrong count, so the loop below cannot read past the end of the
        // list.
        ASSERT_EQ(files.Count(), 9);
        // The list must follow page order. The index stays below ten, so four zeros and one digit
        // make the five places.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(StringToUtf8(files[i]), dir / ("w/doc_0000" + std::to_string(i) + ".jpg"));
        EXPECT_EQ(fake->LiveObjects(), 0);
        EXPECT_TRUE(fake->LiveImages().empty());
    }
    // A failed save raises; the pages before it are listed, every page image is released.
    FakeSdkScope fake;
    fake->SetAnswer("GetPageCount", 9);
    fake->FailOn("SaveAsJPEG_2", sdk::GdPictureStatus::CanNotCreateFile);
    TStringList files;
    EXPECT_THROW(
        TnvImaging::GenerateWebImages(W(dir / "doc.pdf"), W(dir / "w/"), &files, 70, 96, u""),
        EImagingError);
    // The save is set to fail from the first page on, so there is no earlier page to list.
    EXPECT_EQ(files.Count(), 0);
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

TEST(ThumbnailCalls, FailuresReleaseEverything) {
    TempDir dir;
    WriteBytes(dir / "scan.tif", {'x'});
    WriteBytes(dir / "doc.pdf", {'x'});
    // The failures hit different stages: choosing a TIFF page, saving, drawing a PDF page and
    // shrinking it. What is held at each of these points differs, and all of it must be released.
    struct Case {
        const char *file, *failing;
    } cases[] = {{"scan.tif", "TiffSelectPage"},
                 {"scan.tif", "SaveAsJPEG_2"},
                 {"doc.pdf", "RenderPageToGdPictureImage"},
                 {"doc.pdf", "CreateThumbnailHQ"}};
    for (const Case &c : cases) {
        // A new fake per case keeps one case's failure setting and live objects out of the next.
        FakeSdkScope fake;
        // TIFF and PDF sources ask for their page count through different calls, so both are
        // answered.
        fake->SetAnswer("TiffGetPageCount", 3);
        fake->SetAnswer("GetPageCount", 3);
        fake->FailOn(c.failing, sdk::GdPictureStatus::GenericError);
        TStringList files;
        int32_t pages = 0;
        EXPECT_THROW(TnvImaging::CreateThumbnails(W(dir / c.file), 50, 0, &files, pages),
                     EImagingError)
            << c.failing;
        EXPECT_EQ(fake->LiveObjects(), 0) << c.failing;
        EXPECT_TRUE(fake->LiveImages().empty()) << c.failing;
    }
}

// A PDF written by hand with one empty page per media box (width and height in points).
void writeBoxPdf(const std::string &Path, const std::vector<std::pair<int, int>> &Boxes) {
    const int n = int(Boxes.size());
    std::string kids;
    // Objects 1 and 2 are the catalog and the page tree, so the pages start at 3: two boxes give
    // "3 0 R 4 0 R ".
    for (int i = 0; i < n; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                         std::to_string(n) + " >>"};
    // Pages are added in the order of the boxes, matching the numbers already written into the
    // Kids entry.
    for (const auto &[w, h] : Boxes)
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " +
                       std::to_string(h) + "] >>");
    WriteObjectsPdf(Path, objs);
}

// A page is drawn at the resolution its thumbnail needs: a page of 200 by 200 inches gives a
// thumbnail as a letter page does, from a drawing of about the thumbnail's size.
TEST(ThumbnailCalls, PdfPageIsDrawnAtTheThumbnailsResolution) {
    TempDir dir;
    WriteBytes(dir / "doc.pdf", {'x'});
    // The limits are about twice the resolution needed, and at most 75. A letter page is 612 / 72
    // = 8.5 inches wide, so 200 pixels need 23.5 dpi and 47.1 is allowed; 14400 points are 200
    // inches and need 1 dpi. 1000 pixels would need 117.6 dpi, so the limit of 75 holds instead.
    const struct {
        double pageWidth, pageHeight;
        int width;
        double maxDpi;
    } cases[] = {{14400, 14400, 200, 2.01}, {612, 792, 200, 47.1}, {612, 792, 1000, 75}};
    for (const auto &c : cases) {
        FakeSdkScope fake;
        fake->SetAnswer("GetPageWidth", c.pageWidth);
        fake->SetAnswer("GetPageHeight", c.pageHeight);
        ASSERT_TRUE(TnvImaging::CreateThumbnail(W(dir / "doc.pdf"), W(dir / "t.jpg"), c.width, 80));
        double dpi = -1;
        // The resolution is the first argument of the recorded call; std::stod stops at the
        // character after the number. If no page was drawn, dpi stays -1 and the next check fails.
        for (const std::string &call : fake->Calls())
            if (call.rfind("RenderPageToGdPictureImage(", 0) == 0)
                dpi = std::stod(call.substr(call.find('(') + 1));
        EXPECT_GT(dpi, 0) << c.pageWidth;
        EXPECT_LE(dpi, c.maxDpi) << c.pageWidth;
        // Never narrower than the thumbnail, unless at the usual resolution already.
        if (dpi < 75) {
            // dpi * points / 72 is the width drawn in pixels. At 75 dpi a letter page comes to
            // 637.5, less than the 1000 wanted, which is why that case is left out.
            EXPECT_GE(dpi * c.pageWidth / 72, c.width) << c.pageWidth;
        }
    }
}

TEST_F(Thumbnails, HugePageGivesAnOrdinaryThumbnail) {
    const std::string page =
        std::string(NV_TESTDATA_DIR) + "/fuzz/imaging_pdf/regress_page_200_inches_square.pdf";
    // Runs the 200 inch case from the test above through the real SDK; the page is square, so the
    // height equals the width.
    ASSERT_TRUE(TnvImaging::CreateThumbnail(W(page), W(dir / "huge.jpg"), 200, 80));
    EXPECT_EQ(identify(dir / "huge.jpg", "%m %w %h"), "JPEG 200 200");
}

// A later page that fails takes the thumbnails of the earlier ones with it.
TEST_F(Thumbnails, FailingPageLeavesNoThumbnailsBehind) {
    // The second page is too narrow for its thumbnail's height.
    writeBoxPdf(dir / "two.pdf", {{595, 842}, {10, 14400}});
    // A temporary folder of this test's own: other tests make thumbnails at the same time.
    const std::string own = dir / "tmp";
    std::filesystem::create_directories(own);
    // Must be in place before GetTempPath is asked and before thumbnails are made, or both would
    // use the shared folder.
    const nv::test::ScopedEnv tmpdir("TMPDIR", own.c_str());
    const String temp = TnvNorvik::GetTempPath(true, false);
    // Makes sure that the folder scanned below really is the one inside this test's own directory.
    ASSERT_EQ(StringToUtf8(temp), own + "/norvik-" + std::to_string(::geteuid()) + "/");
    // Collects the full paths of the thumbnails now in the folder. With the error code a folder
    // that does not exist gives an empty set instead of an exception.
    auto thumbs = [&] {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(StringToUtf8(temp), ec))
            if (e.path().filename().string().rfind("nvThumb_", 0) == 0)
                out.insert(e.path().string());
        return out;
    };
    const std::set<std::string> before = thumbs();
    TStringList files;
    int32_t pages = -1;
    // The first page works, but the second is 10 by 14400 points and would need a height of 40 *
    // 14400 / 10 = 57600 at this width, so the call fails with one thumbnail already made.
    EXPECT_THROW(TnvImaging::CreateThumbnails(W(dir / "two.pdf"), 40, 0, &files, pages),
                 EImagingError);
    EXPECT_EQ(files.Count(), 0);
    // The page count is set back to 0, not left at the -1 from before the call.
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(thumbs(), before);
    // The first page alone works.
    ASSERT_TRUE(TnvImaging::CreateThumbnails(W(dir / "two.pdf"), 40, 1, &files, pages));
    ASSERT_EQ(files.Count(), 1);
    EXPECT_TRUE(TnvFiles::FileExists(files[0]));
    TnvFiles::ForceDeleteFile(files[0]);
}

} // namespace
} // namespace nv
