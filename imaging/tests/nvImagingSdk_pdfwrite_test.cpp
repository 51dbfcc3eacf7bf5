// The PDF writer's finishing steps and image forms with the real SDK: mixed raster content
// looks like its source, stamped text embeds a subset, bookmarks form a tree.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

using namespace imaging_test;

// The colour of one pixel of an image file as "r,g,b" (0..255).
std::string pixel(const std::string &file, int x, int y) {
    std::string out;
    Shell("convert " + file + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.b)]' info:",
          &out);
    return out;
}

TEST(PdfWriter, MixedRasterPageShowsSharpTextOverItsBackground) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 300x200 xc:'rgb(120,170,230)' -fill black -draw 'rectangle "
                    "50,50 150,100' -density 96 -units PixelsPerInch " +
                    (dir / "p.png")),
              0);
    TStringList list;
    list.Add(W(dir / "p.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "m.pdf"), TnvFileMetaData{}, false, true, 90, 0));
    EXPECT_EQ(Shell("qpdf --check " + (dir / "m.pdf")), 0);
    ASSERT_EQ(Shell("mutool draw -q -r 96 -o " + (dir / "r.png") + " " + (dir / "m.pdf")), 0);
    // The black box edge is exact (mask at full resolution), the background keeps its colour.
    EXPECT_EQ(pixel(dir / "r.png", 50, 50), "0,0,0");
    EXPECT_EQ(pixel(dir / "r.png", 150, 100), "0,0,0");
    const std::string bg = pixel(dir / "r.png", 250, 160);
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(bg.c_str(), "%d,%d,%d", &r, &g, &b), 3) << bg;
    EXPECT_NEAR(r, 120, 8);
    EXPECT_NEAR(g, 170, 8);
    EXPECT_NEAR(b, 230, 8);
    EXPECT_NE(pixel(dir / "r.png", 49, 49), "0,0,0");
}

TEST(PdfWriter, StampedTextEmbedsASubsetAndKeepsTheOriginalBytesFirst) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 200x200 xc:white " + (dir / "w.png")), 0);
    TStringList list;
    list.Add(W(dir / "w.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "s.pdf"), TnvFileMetaData{}, false, false, 80, 0));
    const auto before = std::filesystem::file_size(dir / "s.pdf");
    ASSERT_EQ(Shell("cp " + (dir / "s.pdf") + " " + (dir / "orig.pdf")), 0);
    ASSERT_TRUE(
        TnvImaging::StampPDF(W(dir / "s.pdf"), u"PAID", -1, -1, 0, u"Sans", 20, 200, 0, 0, 255));
    EXPECT_EQ(Shell("qpdf --check " + (dir / "s.pdf")), 0);
    EXPECT_EQ(Shell("cmp -n " + std::to_string(before) + " " + (dir / "orig.pdf") + " " +
                    (dir / "s.pdf")),
              0);
    std::string fonts, text;
    Shell("pdffonts " + (dir / "s.pdf"), &fonts);
    EXPECT_NE(fonts.find("yes yes"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("yes no"), std::string::npos) << fonts;
    Shell("pdftotext " + (dir / "s.pdf") + " -", &text);
    EXPECT_NE(text.find("PAID"), std::string::npos) << text;
    // Four glyphs of a subset cost far less than the whole font program.
    EXPECT_LT(std::filesystem::file_size(dir / "s.pdf") - before, 40000u);
}

} // namespace
} // namespace nv
