// TnvImaging: page counts, resolutions, TIFF splitting and PDF rendering to page files, over
// the real SDK with files made by the Debian tools (checked with tiffinfo and identify), and
// the naming and failure paths through the recording fake.
#include "imaging/nvImaging.h"

#include "foundation/nvStringList.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nv {
namespace {

using namespace imaging_test;

// Exercises page counts, resolutions, TIFF splitting and PDF rendering on files the tests make
// themselves. Helpers build a two-page PDF and a three-page TIFF, and others turn a result list or
// a tiffinfo report into text that can be compared or searched. The page files are judged by name,
// order, compression and size as external tools report them. Tests of number width and of a PDF
// without pages use the fake SDK instead, where the page count is simply an answer set beforehand.
std::string names(const TStringList &l) {
    std::string out;
    for (int i = 0; i < l.Count(); ++i)
        out += (i ? "|" : "") + StringToUtf8(l[i]);
    return out;
}

// The exit status is not looked at: if tiffinfo fails, the text is empty or short and the caller's
// search for a compression name fails.
std::string tiffInfo(const std::string &path) {
    std::string out;
    Shell("tiffinfo " + path, &out);
    return out;
}

// The search goes on one character after a match, so overlapping matches count separately: "AA" is
// found twice in "AAA".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A two-page PDF with text (rendered in colour).
void makeTwoPagePdf(const std::string &dir, const std::string &name) {
    // A showpage ends a page, so the two lines give exactly two pages.
    const std::string s = "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                          "72 700 moveto (Page one) show showpage\n"
                          "72 700 moveto (Page two) show showpage\n";
    // ASSERT macros return from the enclosing function, which must be void. That is why the file
    // makers return nothing, and why a failure here ends the helper but not the test that called
    // it.
    ASSERT_EQ(PdfFromPostScript(dir + "/" + name, s), 0);
}

// A three-page TIFF: page 1 as given (colour or bitonal), pages 2 and 3 bitonal.
void makeTiff(const std::string &path, bool colourFirst) {
    const std::string first = colourFirst ? "-size 80x60 gradient:red-blue -depth 8"
                                          : "-size 80x60 xc:white -type bilevel -depth 1";
    // The escaped parentheses keep the settings of one page from reaching the next, so a colour
    // page and bitonal pages can share a file. The source is written uncompressed, so LZW or Group
    // 4 found in a split page must come from the split.
    ASSERT_EQ(
        Shell("convert \\( " + first +
              " \\) \\( -size 80x60 xc:white -fill black -draw 'rectangle 5,5 40,40' "
              "-type bilevel -depth 1 \\) \\( -size 80x60 xc:black -type bilevel -depth 1 \\) " +
              "-compress None " + path),
        0);
}

TEST(TnvImagingPages, GetPageCountAndResolution) {
    TempDir dir;
    makeTwoPagePdf(dir.Path(), "two.pdf");
    makeTiff(dir / "three.tif", true);
    // Two bytes are no real document, yet a .docx counts as one page below; bad.tif, by contrast,
    // has the right extension and the wrong content, and raises.
    WriteBytes(dir / "any.docx", {'P', 'K'});
    WriteBytes(dir / "bad.tif", {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "two.pdf")), 2);
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "three.tif")), 3);
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "any.docx")), 1);
    const String bad = W(dir / "bad.tif");
    try {
        // FAIL is reached only if nothing was thrown. An exception of another type is not caught
        // here and fails the test as well.
        TnvImaging::GetPageCount(bad);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"cannot get tiff image information from " + bad);
    }
    const String missing = W(dir / "missing.pdf");
    try {
        TnvImaging::GetPageCount(missing);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"file " + missing + u" not found");
    }

    // Different values for both directions and both sides make any swapped output parameter
    // visible.
    ASSERT_EQ(Shell("convert -size 40x30 xc:white -units PixelsPerInch -density 200x150 " +
                    (dir / "res.png")),
              0);
    int32_t x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(TnvImaging::GetResolution2(W(dir / "res.png"), x, y, w, h));
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    try {
        // The file exists, so the message is about the extension and not about a missing file.
        TnvImaging::GetResolution(W(dir / "any.docx"), x, y);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"unsupported file type (.docx)");
    }
}

TEST(TnvImagingSplit, SplitTIFFCompressionFromFirstPageAndNames) {
    TempDir dir;
    makeTiff(dir / "Scan.TIF", true);
    TStringList list;
    // Colour first page: every page LZW, the extension's case kept, the prefix in front.
    ASSERT_TRUE(TnvImaging::SplitTIFF(W(dir / "Scan.TIF"), W(dir / "out"), &list, 0, false, u"p_",
                                      nvBM_Default));
    // The target "out" has no trailing slash and is not made by the test, yet it is used as a
    // folder. Numbers start at 001 and the list follows page order.
    EXPECT_EQ(names(list), dir / "out/p_Scan-001.TIF|" + dir / "out/p_Scan-002.TIF|" +
                               dir / "out/p_Scan-003.TIF");
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_NE(tiffInfo(StringToUtf8(list[i])).find("Compression Scheme: LZW"),
                  std::string::npos);

    // Bitonal first page: every page G4; the page limit stops after two pages.
    makeTiff(dir / "bw.tif", false);
    // The list still holds three names from the first split. Two entries afterwards show that the
    // call replaces its content and does not append.
    ASSERT_TRUE(TnvImaging::SplitTIFF(W(dir / "bw.tif"), W(dir / "out2/"), &list, 2, false, u"",
                                      nvBM_Default));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(StringToUtf8(list[1]), dir / "out2/bw-002.tif");
    EXPECT_NE(tiffInfo(StringToUtf8(list[1])).find("CCITT Group 4"), std::string::npos);

    // Binarised: a colour first page gives G4 too.
    ASSERT_TRUE(TnvImaging::SplitTIFF(W(dir / "Scan.TIF"), W(dir / "out3"), &list, -1, true, u"",
                                      nvBM_Otsu));
    ASSERT_EQ(list.Count(), 3);
    const std::string first = tiffInfo(StringToUtf8(list[0]));
    EXPECT_NE(first.find("CCITT Group 4"), std::string::npos);
    EXPECT_NE(first.find("Bits/Sample: 1"), std::string::npos);
}

TEST(TnvImagingSplit, SplitTIFFSinglePageIsCopied) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 30x20 gradient:red-blue " + (dir / "one.tif")), 0);
    TStringList list;
    list.Add(u"old");
    // Binarising and the prefix x_ are both requested, but neither applies to a one-page source:
    // the copy is named one-001.tif and matches the source byte for byte. The entry "old" is gone
    // from the list.
    ASSERT_TRUE(TnvImaging::SplitTIFF(W(dir / "one.tif"), W(dir.Path()), &list, 0, true, u"x_",
                                      nvBM_Default));
    EXPECT_EQ(names(list), dir / "one-001.tif");
    EXPECT_EQ(ReadBytes(dir / "one-001.tif"), ReadBytes(dir / "one.tif"));
    // An existing page file stays and is still returned.
    WriteBytes(dir / "one-001.tif", {1, 2, 3});
    ASSERT_TRUE(TnvImaging::SplitTIFF(W(dir / "one.tif"), W(dir.Path()), &list, 0, false, u"",
                                      nvBM_Default));
    EXPECT_EQ(names(list), dir / "one-001.tif");
    EXPECT_EQ(ReadBytes(dir / "one-001.tif"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(TnvImagingSplit, SourceChecks) {
    TempDir dir;
    TStringList list;
    // This entry tells the two kinds of failure apart: it survives a missing source but not a
    // source of the wrong type.
    list.Add(u"kept");
    // A missing source: False, list untouched, no folder made.
    EXPECT_FALSE(TnvImaging::SplitTIFF(W(dir / "none.tif"), W(dir / "new"), &list, 0, false, u"",
                                       nvBM_Default));
    EXPECT_FALSE(
        TnvImaging::ConvertPDFtoImages(W(dir / "none.pdf"), W(dir / "new/"), 150, 80, &list));
    EXPECT_FALSE(TnvImaging::ConvertPDFtoTIFF(W(dir / "none.pdf"), W(dir / "new/x.tif"), 150, false,
                                              false, 0, nvBM_Default, 80));
    EXPECT_EQ(names(list), "kept");
    // The three calls above all aim at this folder, so one check shows that none of them made it
    // before looking for the source.
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    // One byte is enough, since the file is refused for its type; with the source present, the
    // call gets past the check that returned False above.
    WriteBytes(dir / "a.png", {1});
    const String png = W(dir / "a.png");
    try {
        TnvImaging::SplitTIFF(png, W(dir.Path()), &list, 0, false, u"", nvBM_Default);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"invalid file type (" + png + u")");
    }
    EXPECT_EQ(list.Count(), 0); // cleared once the source was found
    EXPECT_THROW(TnvImaging::ConvertPDFtoImages(png, W(dir.Path()), 150, 80, nullptr),
                 EImagingError);
    ASSERT_EQ(Shell("convert -size 30x20 xc:white " + (dir / "one.tif")), 0);
    try {
        // The TIFF is valid but has a single page, so there is no second stream to split off.
        TnvImaging::SplitMultiStreamTIFF(W(dir / "one.tif"), W(dir / "c.jpg"), W(dir / "m.tif"), 1,
                                         nvCF_JPEG, 0, 1, 80, false, nvBM_Default);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"no multistream tiff image");
    }
}

TEST(TnvImagingSplit, SplitMultiStreamTIFF) {
    TempDir dir;
    // The first page is the colour layer and the second the bitonal one, both 200 x 100 pixels at
    // 200 dpi.
    ASSERT_EQ(
        Shell("convert \\( -size 200x100 gradient:red-blue -depth 8 \\) \\( -size 200x100 xc:white "
              "-type bilevel -depth 1 \\) -units PixelsPerInch -density 200 " +
              (dir / "ms.tif")),
        0);
    // The folder c does not exist yet and is made by the call. At 100 dpi the 200 x 100 pixels
    // shrink by 100/200 to 100 x 50, while the bitonal page goes to its own Group 4 TIFF.
    ASSERT_TRUE(TnvImaging::SplitMultiStreamTIFF(W(dir / "ms.tif"), W(dir / "c/colour.jpg"),
                                                 W(dir / "c/mono.tif"), 1, nvCF_JPEG, 100, 1, 80,
                                                 false, nvBM_Default));
    std::string out;
    Shell("identify -format '%m %wx%h' " + (dir / "c/colour.jpg"), &out);
    EXPECT_EQ(out, "JPEG 100x50"); // resampled from 200 to 100 dpi
    EXPECT_NE(tiffInfo(dir / "c/mono.tif").find("CCITT Group 4"), std::string::npos);
    try {
        // The source is the one that has just been split successfully, so only the format number 7
        // can be the reason for the exception.
        TnvImaging::SplitMultiStreamTIFF(W(dir / "ms.tif"), W(dir / "c/x.jpg"), W(dir / "c/y.tif"),
                                         1, 7, 0, 1, 80, false, nvBM_Default);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), u"unsupported target color file format");
    }
}

TEST(TnvImagingRender, ConvertPDFtoImagesByColour) {
    TempDir dir;
    makeTwoPagePdf(dir.Path(), "doc.pdf");
    TStringList list;
    // This overload takes no target name or format: the pages are named after the PDF and these
    // colour pages become JPEG files.
    ASSERT_TRUE(TnvImaging::ConvertPDFtoImages(W(dir / "doc.pdf"), W(dir / "out"), 50, 80, &list));
    EXPECT_EQ(names(list), dir / "out/doc-001.jpg|" + dir / "out/doc-002.jpg");
    std::string out;
    Shell("identify -format '%m' " + (dir / "out/doc-002.jpg"), &out);
    EXPECT_EQ(out, "JPEG");
}

TEST(TnvImagingRender, ConvertPDFtoImagesByTargetExtension) {
    TempDir dir;
    makeTwoPagePdf(dir.Path(), "doc.pdf");
    TStringList list;
    // A named target: its base name, the lower-cased extension, the prefix in front.
    ASSERT_TRUE(TnvImaging::ConvertPDFtoImages(W(dir / "doc.pdf"), W(dir / "o/page.PNG"), &list, 40,
                                               80, false, false, 0, nvBM_Default, u"x_"));
    EXPECT_EQ(names(list), dir / "o/x_page-001.png|" + dir / "o/x_page-002.png");
    std::string out;
    // The content is checked as well as the name, since a JPEG written under a .png name would
    // pass the list comparison.
    Shell("identify -format '%m' " + (dir / "o/x_page-001.png"), &out);
    EXPECT_EQ(out, "PNG");

    // No extension, binarised: every page becomes a G4 ".tif"; the limit stops after one.
    ASSERT_TRUE(TnvImaging::ConvertPDFtoImages(W(dir / "doc.pdf"), W(dir / "b/"), &list, 40, 80,
                                               true, true, 1, nvBM_Default, u""));
    EXPECT_EQ(names(list), dir / "b/doc-001.tif");
    EXPECT_NE(tiffInfo(dir / "b/doc-001.tif").find("CCITT Group 4"), std::string::npos);

    // An unsupported extension raises before anything is written.
    EXPECT_THROW(TnvImaging::ConvertPDFtoImages(W(dir / "doc.pdf"), W(dir / "u/p.xyz"), &list, 40,
                                                80, false, false, 0, nvBM_Default, u""),
                 EImagingError);
    // The list held doc-001.tif before this call, so it is emptied even though the call then
    // raises.
    EXPECT_EQ(list.Count(), 0);
}

TEST(TnvImagingRender, ConvertPDFtoTIFF) {
    TempDir dir;
    makeTwoPagePdf(dir.Path(), "doc.pdf");
    // Binarised and without a page limit: both pages go into one file.
    ASSERT_TRUE(TnvImaging::ConvertPDFtoTIFF(W(dir / "doc.pdf"), W(dir / "t/g4.tif"), 60, true,
                                             true, 0, nvBM_Default, 80));
    std::string info = tiffInfo(dir / "t/g4.tif");
    // tiffinfo prints one directory per page, so two directories and two Group 4 lines mean that
    // neither page was stored in another compression.
    EXPECT_EQ(count(info, "TIFF Directory"), 2u);
    EXPECT_EQ(count(info, "CCITT Group 4"), 2u);

    // Not binarised, so the page is stored as JPEG; the limit of 1 leaves one directory out of the
    // two pages.
    ASSERT_TRUE(TnvImaging::ConvertPDFtoTIFF(W(dir / "doc.pdf"), W(dir / "t/jpeg.tif"), 40, false,
                                             false, 1, nvBM_Default, 70));
    info = tiffInfo(dir / "t/jpeg.tif");
    EXPECT_EQ(count(info, "TIFF Directory"), 1u);
    EXPECT_NE(info.find("Compression Scheme: JPEG"), std::string::npos);
}

// Naming widths and the faults of a document without pages, through the fake.
TEST(TnvImagingRender, PageNumberWidthFollowsPageCount) {
    TempDir dir;
    // The file only has to exist: its page count comes from the fake, so a single byte can stand
    // for 12345 pages.
    WriteBytes(dir / "big.pdf", {'%'});
    // Three digits are the minimum, and the width then follows the total and not the page's own
    // number: 999 still gives 001, 1000 gives 0001 and 12345 gives 00001.
    const struct {
        int pages;
        const char *first;
    } cases[] = {
        {1, "big-001.jpg"}, {999, "big-001.jpg"}, {1000, "big-0001.jpg"}, {12345, "big-00001.jpg"}};
    for (const auto &c : cases) {
        // A new fake for each case keeps answers and live-object counts from carrying over into
        // the next.
        FakeSdkScope fake;
        fake->SetAnswer("GetPageCount", c.pages);
        TStringList list;
        // The limit of 1 renders just the first page, so the large totals cost nothing, and it
        // shows that the number width comes from the full page count and not from the limit.
        ASSERT_TRUE(TnvImaging::ConvertPDFtoImages(W(dir / "big.pdf"), W(dir.Path() + "/"), &list,
                                                   72, 80, false, false, 1, nvBM_Default, u""));
        EXPECT_EQ(names(list), dir / c.first) << c.pages;
        // Whatever SDK objects and images the conversion opened must be released by the time it
        // returns.
        EXPECT_EQ(fake->LiveObjects(), 0);
        EXPECT_TRUE(fake->LiveImages().empty());
    }
}

TEST(TnvImagingRender, PdfWithoutPagesRaises) {
    TempDir dir;
    WriteBytes(dir / "empty.pdf", {'%'});
    FakeSdkScope fake;
    // The document opens but reports no pages, a state that would be hard to get from a real PDF.
    fake->SetAnswer("GetPageCount", 0);
    EXPECT_THROW(TnvImaging::ConvertPDFtoTIFF(W(dir / "empty.pdf"), W(dir / "e.tif"), 72, false,
                                              false, 0, nvBM_Default, 80),
                 EImagingError);
    const auto calls = fake->CallNames();
    // The exception comes with no multi-page TIFF being closed, and the check below shows that the
    // SDK objects are released on this path too.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TiffCloseMultiPageFile"), 0);
    EXPECT_EQ(fake->LiveObjects(), 0);
}

} // namespace
} // namespace nv
