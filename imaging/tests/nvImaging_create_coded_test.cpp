// Group 4 TIFF pages and JPEG files into PDF: the coded data goes in as it stands where it can,
// every page shows exactly the pixels of its source, and a changed image is never taken from
// its file.
#include "imaging/nvImaging.h"
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

// Differing pixels between the image of page `page` (0-based) of the PDF, as a PDF reader
// decodes it, and the image file `image`; -1 when a tool fails.
long differingPixels(const std::string &dir, const std::string &pdf, int page,
                     const std::string &image) {
    // The callers count pages from 0 and pdfimages from 1, so page 0 is asked for as "-f 1 -l 1".
    const std::string p = std::to_string(page + 1);
    // Files left by an earlier call go first; otherwise, if this page gave no r-000.pbm, the
    // comparison would quietly use the previous page's image.
    Shell("rm -f " + dir + "/r-*");
    if (Shell("pdfimages -f " + p + " -l " + p + " " + pdf + " " + dir + "/r") != 0)
        return -1;
    std::string out;
    // compare prints the number of differing pixels to stderr, hence the redirect, and null: drops
    // its difference image. Its exit code is not checked because it is also non-zero when the
    // images merely differ; the printed text decides.
    Shell("(compare -metric AE " + dir + "/r-000.pbm " + image + " null: 2>&1)", &out);
    try {
        // An error message instead of a number makes stol throw, which becomes -1, so a failed
        // tool can't pass for 0 differing pixels.
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

// Builds the same two pages in several Group 4 layouts, converts each file to a PDF and compares
// every page with a bitmap taken from the source TIFF.
TEST(CreatePdfFromG4, PagesMatchTheTiffPagesInEveryLayout) {
    TempDir dir;
    // Two pages of shapes at 100 dpi, min-is-white, one strip each.
    ASSERT_EQ(Shell("convert -density 100 -units PixelsPerInch -size 203x101 xc:white -fill black "
                    "-draw \"rectangle 10,10 60,40\" -draw \"circle 150,50 170,70\" "
                    "\\( -size 203x101 xc:white -fill black -draw \"line 0,0 202,100\" "
                    "-draw \"rectangle 120,5 200,20\" \\) -monochrome -compress Group4 " +
                    (dir / "white.tif")),
              0);
    // The references p0.pbm and p1.pbm are read from the finished TIFF, not from the drawing, so
    // whatever the reduction to black and white did to the edges is in both sides of the
    // comparison.
    for (int page : {0, 1})
        ASSERT_EQ(Shell("convert " + (dir / "white.tif") + "[" + std::to_string(page) + "] " +
                        (dir / ("p" + std::to_string(page) + ".pbm"))),
                  0);
    // The same pixels coded inverted and marked min-is-black.
    ASSERT_EQ(Shell("convert " + (dir / "white.tif") + " -negate -monochrome -compress Group4 " +
                    (dir / "black.tif") + " && tiffset -d 0 -s 262 1 " + (dir / "black.tif") +
                    " && tiffset -d 1 -s 262 1 " + (dir / "black.tif")),
              0);
    // Same pixels, but with the bits of each coded byte stored in reverse order.
    ASSERT_EQ(Shell("tiffcp -f lsb2msb -c g4 " + (dir / "white.tif") + " " + (dir / "lsb.tif")), 0);
    // 16 rows per strip: a page of 101 rows becomes 7 strips, six full ones and a last one of 5
    // rows.
    ASSERT_EQ(Shell("tiffcp -c g4 -r 16 " + (dir / "white.tif") + " " + (dir / "strips.tif")), 0);
    // Ghostscript's coder (end-of-block code, its own tags), two A7 pages of text at 100 dpi.
    WriteBytes(dir / "t.ps", [] {
        std::string ps = "%!PS\n/Helvetica findfont 9 scalefont setfont\n";
        // The page number in the text makes the two pages differ, so swapped pages would show up.
        for (int page = 0; page < 2; ++page)
            ps += "20 150 moveto (Page " + std::to_string(page + 1) +
                  ": the quick brown fox) show 30 40 moveto 150 120 lineto stroke showpage\n";
        return std::vector<uint8_t>(ps.begin(), ps.end());
    }());
    ASSERT_EQ(Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r100 -sPAPERSIZE=a7 -sDEVICE=tiffg4 "
                    "-sOutputFile=" +
                    (dir / "gs.tif") + " " + (dir / "t.ps")),
              0);
    for (int page : {0, 1})
        ASSERT_EQ(Shell("convert " + (dir / "gs.tif") + "[" + std::to_string(page) + "] " +
                        (dir / ("gs" + std::to_string(page) + ".pbm"))),
                  0);
    // Checks that the tools really produced the inverted and bit-reversed layouts; without that,
    // those cases could pass while only repeating the plain one.
    std::string info;
    Shell("tiffinfo " + (dir / "black.tif"), &info);
    ASSERT_NE(info.find("min-is-black"), std::string::npos) << info;
    Shell("tiffinfo " + (dir / "lsb.tif"), &info);
    ASSERT_NE(info.find("lsb-to-msb"), std::string::npos) << info;

    struct Case {
        const char *source, *reference;
    };
    // The first four files hold identical pixels and share the references p0 and p1; the
    // Ghostscript pages have their own, gs0 and gs1.
    for (const Case c : {Case{"white.tif", "p"}, Case{"black.tif", "p"}, Case{"lsb.tif", "p"},
                         Case{"strips.tif", "p"}, Case{"gs.tif", "gs"}}) {
        const std::string source = c.source;
        SCOPED_TRACE(source);
        const std::string target = dir / "out.pdf";
        TStringList list;
        list.Add(W(dir / source));
        ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, false, false, 80, 0));
        EXPECT_EQ(Shell("qpdf --check " + target), 0);
        std::string images;
        Shell("pdfimages -list " + target, &images);
        // One CCITT image per page: the data is still fax coded, and the 7 strips of a page in
        // strips.tif arrive as a single image. differingPixels relies on this, as it looks only at
        // the first image of a page.
        EXPECT_EQ(countOf(images, "ccitt"), 2u) << images;
        for (int page : {0, 1})
            EXPECT_EQ(differingPixels(dir.Path(), target, page,
                                      dir / (c.reference + std::to_string(page) + ".pbm")),
                      0)
                << "page " << page + 1;
    }

    // Single-page files in a list give one page each, in order.
    ASSERT_EQ(Shell("tiffsplit " + (dir / "white.tif") + " " + (dir / "one_")), 0);
    TStringList list;
    // tiffsplit names the pages aaa, aab in order. They are listed in reverse, so page 1 of the
    // PDF must match p1.pbm, which sorting by name would break.
    list.Add(W(dir / "one_aab.tif"));
    list.Add(W(dir / "one_aaa.tif"));
    const std::string target = dir / "list.pdf";
    ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, false, false, 80, 0));
    EXPECT_EQ(differingPixels(dir.Path(), target, 0, dir / "p1.pbm"), 0);
    EXPECT_EQ(differingPixels(dir.Path(), target, 1, dir / "p0.pbm"), 0);
}

TEST(CreatePdfFromJpeg, BaselineFilesGoInAsTheyStand) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -density 150 -units PixelsPerInch -size 120x80 gradient:red-blue " +
                    (dir / "c.jpg") +
                    " && convert -size 90x60 gradient:black-white -colorspace "
                    "Gray " +
                    (dir / "g.jpg") + " && convert " + (dir / "c.jpg") + " -interlace JPEG " +
                    (dir / "p.jpg")),
              0);
    TStringList list;
    // The list order fixes the page order, and so the numbers of the extracted files: x-000 is
    // c.jpg, x-001 is g.jpg, x-002 is p.jpg.
    for (const char *name : {"c.jpg", "g.jpg", "p.jpg"})
        list.Add(W(dir / name));
    const std::string target = dir / "j.pdf";
    ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, false, false, 50, 0));
    EXPECT_EQ(Shell("qpdf --check " + target), 0);
    std::string images;
    Shell("pdfimages -list " + target, &images);
    EXPECT_EQ(countOf(images, "jpeg"), 3u) << images;
    // The baseline files are byte for byte in the document; the progressive one is coded again.
    ASSERT_EQ(Shell("pdfimages -j " + target + " " + (dir / "x")), 0);
    // With -j, pdfimages writes out JPEG data as stored, so cmp compares the embedded bytes with
    // the source file.
    EXPECT_EQ(Shell("cmp " + (dir / "c.jpg") + " " + (dir / "x-000.jpg")), 0);
    EXPECT_EQ(Shell("cmp " + (dir / "g.jpg") + " " + (dir / "x-001.jpg")), 0);
    EXPECT_NE(Shell("cmp " + (dir / "p.jpg") + " " + (dir / "x-002.jpg")), 0);
    // The page takes its size from the file's resolution: 120 x 80 pixels at 150 dpi.
    std::string info;
    Shell("pdfinfo " + target, &info);
    // 120 / 150 * 72 = 57.6 and 80 / 150 * 72 = 38.4 points; pdfinfo reports the first page, which
    // is c.jpg.
    EXPECT_NE(info.find("57.6 x 38.4 pts"), std::string::npos) << info;
}

// Works on the SDK objects directly, because the images have to be altered between loading and
// adding them to the PDF.
TEST(CreatePdfFromCoded, ChangedImagesAreCodedFromTheirPixels) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -fill black -draw \"rectangle 5,5 30,20\" "
                    "-monochrome -compress Group4 " +
                    (dir / "a.tif") + " && convert " + (dir / "a.tif") + " -negate " +
                    (dir / "neg.pbm") + " && convert -size 40x30 gradient:red-blue " +
                    (dir / "c.jpg")),
              0);
    auto pdf = sdk::GdPictureSdk().CreatePDF();
    auto img = sdk::GdPictureSdk().CreateImaging();
    const int32_t tif = img->TiffCreateMultiPageFromFile(W(dir / "a.tif"));
    const int32_t jpg = img->CreateGdPictureImageFromFile(W(dir / "c.jpg"));
    ASSERT_GT(tif, 0);
    ASSERT_GT(jpg, 0);
    // From here on the pixels in memory no longer match the coded data in the files.
    ASSERT_EQ(img->FxNegative(tif), sdk::GdPictureStatus::OK);
    ASSERT_EQ(img->FxNegative(jpg), sdk::GdPictureStatus::OK);
    ASSERT_EQ(pdf->NewPDF(), sdk::GdPictureStatus::OK);
    EXPECT_FALSE(pdf->AddImageFromGdPictureImage(tif, false, true).empty());
    EXPECT_FALSE(pdf->AddImageFromGdPictureImage(jpg, false, true).empty());
    const std::string target = dir / "changed.pdf";
    ASSERT_EQ(pdf->SaveToFile(W(target)), sdk::GdPictureStatus::OK);
    pdf->CloseDocument();
    // Released only after the save, so the result doesn't depend on whether the pixels are read
    // when added or when saved.
    img->ReleaseGdPictureImage(tif);
    img->ReleaseGdPictureImage(jpg);
    // Had the file's own data been used, all 64 x 48 = 3072 pixels would differ from the negated
    // reference.
    EXPECT_EQ(differingPixels(dir.Path(), target, 0, dir / "neg.pbm"), 0);
    ASSERT_EQ(Shell("pdfimages -j -f 2 -l 2 " + target + " " + (dir / "x")), 0);
    // JPEG coding is lossy, so there is no exact pixel reference here; the check is that the
    // stored bytes are not those of the unchanged file.
    EXPECT_NE(Shell("cmp " + (dir / "c.jpg") + " " + (dir / "x-000.jpg")), 0);
}

} // namespace
} // namespace nv
