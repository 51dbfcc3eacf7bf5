// Group 4 TIFF pages into PDF: the coded data goes in as it stands where it is one stream, and
// every page shows exactly the pixels of its TIFF page whatever its fill order, photometric
// interpretation or strip layout.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size())
        ++n;
    return n;
}

// Differing pixels between the image of page `page` (0-based) of the PDF, as a PDF reader
// decodes it, and the image file `image`; -1 when a tool fails.
long differingPixels(const std::string &dir, const std::string &pdf, int page,
                     const std::string &image) {
    const std::string p = std::to_string(page + 1);
    Shell("rm -f " + dir + "/r-*");
    if (Shell("pdfimages -f " + p + " -l " + p + " " + pdf + " " + dir + "/r") != 0)
        return -1;
    std::string out;
    Shell("(compare -metric AE " + dir + "/r-000.pbm " + image + " null: 2>&1)", &out);
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

TEST(CreatePdfFromG4, PagesMatchTheTiffPagesInEveryLayout) {
    TempDir dir;
    // Two pages of shapes at 100 dpi, min-is-white, one strip each.
    ASSERT_EQ(Shell("convert -density 100 -units PixelsPerInch -size 203x101 xc:white -fill black "
                    "-draw \"rectangle 10,10 60,40\" -draw \"circle 150,50 170,70\" "
                    "\\( -size 203x101 xc:white -fill black -draw \"line 0,0 202,100\" "
                    "-draw \"rectangle 120,5 200,20\" \\) -monochrome -compress Group4 " +
                    (dir / "white.tif")),
              0);
    for (int page : {0, 1})
        ASSERT_EQ(Shell("convert " + (dir / "white.tif") + "[" + std::to_string(page) + "] " +
                        (dir / ("p" + std::to_string(page) + ".pbm"))),
                  0);
    // The same pixels coded inverted and marked min-is-black.
    ASSERT_EQ(Shell("convert " + (dir / "white.tif") + " -negate -monochrome -compress Group4 " +
                    (dir / "black.tif") + " && tiffset -d 0 -s 262 1 " + (dir / "black.tif") +
                    " && tiffset -d 1 -s 262 1 " + (dir / "black.tif")),
              0);
    ASSERT_EQ(Shell("tiffcp -f lsb2msb -c g4 " + (dir / "white.tif") + " " + (dir / "lsb.tif")), 0);
    ASSERT_EQ(Shell("tiffcp -c g4 -r 16 " + (dir / "white.tif") + " " + (dir / "strips.tif")), 0);
    std::string info;
    Shell("tiffinfo " + (dir / "black.tif"), &info);
    ASSERT_NE(info.find("min-is-black"), std::string::npos) << info;
    Shell("tiffinfo " + (dir / "lsb.tif"), &info);
    ASSERT_NE(info.find("lsb-to-msb"), std::string::npos) << info;

    for (const char *source : {"white.tif", "black.tif", "lsb.tif", "strips.tif"}) {
        SCOPED_TRACE(source);
        const std::string target = dir / "out.pdf";
        TStringList list;
        list.Add(W(dir / source));
        ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, false, false, 80, 0));
        EXPECT_EQ(Shell("qpdf --check " + target), 0);
        std::string images;
        Shell("pdfimages -list " + target, &images);
        EXPECT_EQ(countOf(images, "ccitt"), 2u) << images;
        for (int page : {0, 1})
            EXPECT_EQ(differingPixels(dir.Path(), target, page,
                                      dir / ("p" + std::to_string(page) + ".pbm")),
                      0)
                << "page " << page + 1;
    }

    // Single-page files in a list give one page each, in order.
    ASSERT_EQ(Shell("tiffsplit " + (dir / "white.tif") + " " + (dir / "one_")), 0);
    TStringList list;
    list.Add(W(dir / "one_aab.tif"));
    list.Add(W(dir / "one_aaa.tif"));
    const std::string target = dir / "list.pdf";
    ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, false, false, 80, 0));
    EXPECT_EQ(differingPixels(dir.Path(), target, 0, dir / "p1.pbm"), 0);
    EXPECT_EQ(differingPixels(dir.Path(), target, 1, dir / "p0.pbm"), 0);
}

} // namespace
} // namespace nv
