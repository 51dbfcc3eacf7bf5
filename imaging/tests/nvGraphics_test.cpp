// TnvGraphics: colour arithmetic and texts, rectangles, gradients and antialiasing on bitmaps,
// icon pictures and JPEG-to-BMP conversion (files checked with ImageMagick).
#include "imaging/nvGraphics.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_testing.h"
#include "system/nvFiles.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

TColor rgb(int r, int g, int b) {
    return TColor(r | g << 8 | b << 16);
}

// "r,g,b" of a pixel of an image file.
std::string pixelOf(const std::string &file, int x, int y) {
    std::string out;
    Shell("convert '" + file + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.r+0.5)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.g+0.5)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.b+0.5)]' info:",
          &out);
    return out;
}

// All three channels of an "r,g,b" text at least 245 (JPEG leaves some noise).
bool light(const std::string &pixel) {
    int r = 0, g = 0, b = 0;
    return std::sscanf(pixel.c_str(), "%d,%d,%d", &r, &g, &b) == 3 && r >= 245 && g >= 245 &&
           b >= 245;
}

std::string identifyFile(const std::string &file, const std::string &format) {
    std::string out;
    Shell("identify -format '" + format + "' '" + file + "'", &out);
    return out;
}

TEST(nvGraphics, ColourArithmeticAndTexts) {
    EXPECT_EQ(TnvGraphics::TColorToHex(255), u"FF0000");
    EXPECT_EQ(TnvGraphics::TColorToHex(rgb(1, 0xAB, 0x10)), u"01AB10");
    EXPECT_EQ(TnvGraphics::HexToTColor(u"FF0000"), 255);
    EXPECT_EQ(TnvGraphics::HexToTColor(u"01ab10"), rgb(1, 0xAB, 0x10));
    for (const char16_t *bad : {u"GG0000", u"FF00", u""})
        EXPECT_THROW(TnvGraphics::HexToTColor(bad), EConvertError) << StringToUtf8(bad);

    EXPECT_EQ(TnvGraphics::DarkerColor(0xFFFFFF, 10), rgb(245, 245, 245));
    EXPECT_EQ(TnvGraphics::DarkerColor(rgb(5, 10, 200), 10), rgb(0, 0, 190));
    EXPECT_EQ(TnvGraphics::LighterColor(rgb(250, 0, 0), 10), rgb(255, 10, 10));
    EXPECT_EQ(TnvGraphics::GetLightness(0xFFFFFF), 240);
    EXPECT_EQ(TnvGraphics::GetLightness(0), 0);
    EXPECT_EQ(TnvGraphics::GetLightness(rgb(255, 0, 0)), 120);
    EXPECT_EQ(TnvGraphics::GetSaturation(rgb(255, 0, 0)), 240);
    EXPECT_EQ(TnvGraphics::GetSaturation(rgb(128, 128, 128)), 0);
    EXPECT_EQ(TnvGraphics::GetSaturation(0), 0);
    EXPECT_EQ(TnvGraphics::GetSaturation(0xFFFFFF), 0);
    // A system colour (window background) is resolved before the arithmetic.
    EXPECT_EQ(TnvGraphics::DarkerColor(TColor(0x80000005), 0), 0xFFFFFF);
}

TEST(nvGraphics, Rectangles) {
    TRect r;
    EXPECT_TRUE(TnvGraphics::Str2Rect("1,2,3,4", r));
    EXPECT_EQ(TnvGraphics::Rect2Str(r), u"1,2,3,4");
    EXPECT_FALSE(TnvGraphics::Str2Rect("1,x,3", r));
    EXPECT_EQ(TnvGraphics::Rect2Str(r), u"1,-1,3,0");
    EXPECT_TRUE(TnvGraphics::Str2Rect("5,6,7,8,junk", r));
    EXPECT_EQ(TnvGraphics::Rect2Str(r), u"5,6,7,8");

    const TAdvRect a = TnvGraphics::RectToAdvRect(TRect{0, 0, 9, 9});
    EXPECT_EQ(a.Width, 10);
    EXPECT_EQ(a.Height, 10);
    TRelRect f;
    f.Left = 2.5;
    f.Top = 3.5;
    f.Width = 10.5;
    f.Height = 0.4;
    const TAdvRect b = TnvGraphics::FloatRectToAdvRect(f);
    EXPECT_EQ(b.Left, 2);
    EXPECT_EQ(b.Top, 4);
    EXPECT_EQ(b.Width, 10);
    EXPECT_EQ(b.Right, 11);
    EXPECT_EQ(b.Bottom, 3);

    EXPECT_EQ(TnvGraphics::TwipsOrPixel(96, 96, true), 1440);
    EXPECT_EQ(TnvGraphics::TwipsOrPixel(96, 96, false), 96);
    EXPECT_THROW(TnvGraphics::TwipsOrPixel(5, 0, true), EConvertError);
}

TEST(nvGraphics, Gradients) {
    TBitmap bmp(12, 12, 0xFFFFFF);
    TCanvas &c = bmp.Canvas();
    // Nothing for an empty span or a single colour.
    TnvGraphics::PaintGradient(c, TRect{3, 0, 3, 10}, 0, 0, goLeft2Right, false);
    TnvGraphics::DrawGradRow(c, TRect{0, 0, 10, 10}, TGradRow{0}, goLeft2Right, false);
    EXPECT_EQ(c.GetPixel(3, 3), 0xFFFFFF);
    // Radial: only pixels closer than 5 to the centre (5, 5).
    TnvGraphics::PaintGradient(c, TRect{0, 0, 10, 10}, 0, rgb(100, 0, 0), goRadInner2Outer, false);
    EXPECT_EQ(c.GetPixel(5, 5), 0);
    EXPECT_EQ(c.GetPixel(5, 8), rgb(60, 0, 0));
    EXPECT_EQ(c.GetPixel(1, 1), 0xFFFFFF);

    // Black to white over 10 columns: column t is 25.5 * t rounded, half to even.
    TnvGraphics::PaintGradient(c, TRect{0, 0, 10, 10}, 0, 0xFFFFFF, goLeft2Right, false);
    EXPECT_EQ(c.GetPixel(0, 0), 0);
    EXPECT_EQ(c.GetPixel(1, 5), rgb(26, 26, 26));
    EXPECT_EQ(c.GetPixel(5, 9), rgb(128, 128, 128));
    EXPECT_EQ(c.GetPixel(10, 3), 0xFFFFFF);
    EXPECT_EQ(c.GetPixel(5, 10), 0xFFFFFF); // line end points are not drawn
    TnvGraphics::PaintGradient(c, TRect{0, 0, 10, 10}, 0, 0xFFFFFF, goTop2Bottom, true);
    EXPECT_EQ(c.GetPixel(4, 0), 0xFFFFFF);
    EXPECT_EQ(c.GetPixel(4, 10), 0);

    // Three stops: red to green over the first half, green to blue over the second.
    TnvGraphics::DrawGradRow(c, TRect{0, 0, 10, 10},
                             TGradRow{rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)}, goLeft2Right,
                             false);
    EXPECT_EQ(c.GetPixel(0, 0), rgb(255, 0, 0));
    EXPECT_EQ(c.GetPixel(5, 0), rgb(0, 255, 0));
    EXPECT_EQ(c.GetPixel(10, 0), rgb(0, 0, 255));

    // Columns Left..Right-1, channel from + ceil(step * k).
    TnvGraphics::GradHorizontal(c, TRect{0, 0, 4, 4}, 0, rgb(10, 0, 0));
    EXPECT_EQ(c.GetPixel(0, 0), 0);
    EXPECT_EQ(c.GetPixel(1, 0), rgb(3, 0, 0));
    EXPECT_EQ(c.GetPixel(3, 3), rgb(8, 0, 0));
    TnvGraphics::GradVertical(c, TRect{0, 0, 4, 4}, rgb(0, 0, 8), 0);
    EXPECT_EQ(c.GetPixel(2, 1), rgb(0, 0, 6));

    // Huge rectangles cost no more than the bitmap.
    TnvGraphics::PaintGradient(c, TRect{-2000000000, 0, 2000000000, 5}, 0, 0xFFFFFF, goLeft2Right,
                               false);
    TnvGraphics::PaintGradient(c, TRect{-2000000000, -2000000000, 2000000000, 2000000000}, 0,
                               0xFFFFFF, goRadInner2Outer, false);
    c.MoveTo(-2000000000, -1999999999);
    c.LineTo(2000000000, 2000000000);
}

TEST(nvGraphics, AntialiasSoftensNeighboursTowardsEachPixel) {
    // One row white, black, white: each pixel softens its differing neighbours at once, so
    // later pixels see the softened values (50 / (50 + 50), truncated).
    TBitmap bmp(3, 2, 0xFFFFFF);
    bmp.Canvas().SetPixel(1, 0, 0);
    EXPECT_TRUE(TnvGraphics::AntialiasBitmap(bmp, TRect{0, 0, 3, 1}, 50));
    EXPECT_EQ(bmp.Canvas().GetPixel(0, 0), rgb(191, 191, 191));
    EXPECT_EQ(bmp.Canvas().GetPixel(1, 0), rgb(160, 160, 160));
    EXPECT_EQ(bmp.Canvas().GetPixel(2, 0), rgb(191, 191, 191));
    EXPECT_EQ(bmp.Canvas().GetPixel(1, 1), 0xFFFFFF); // below the rectangle's last row
    EXPECT_FALSE(TnvGraphics::AntialiasBitmap(bmp, TRect{0, 0, 3, 3}, -50));
    EXPECT_TRUE(TnvGraphics::AntialiasBitmap(bmp, TRect{-5, -5, 50, 50}, 0));
}

TEST(nvGraphics, JpegIconPicture) {
    TempDir dir;
    const std::string centred = dir / "c.jpg", stretched = dir / "s.jpg";
    // The file need not exist: its type decides the icon.
    EXPECT_TRUE(TnvGraphics::GetJpegIconFromFile(W(dir / "missing.docx"), W(centred), false, 0,
                                                 0xFFFFFF, 200, 120, true));
    EXPECT_EQ(identifyFile(centred, "%m %w %h"), "JPEG 200 120");
    EXPECT_TRUE(light(pixelOf(centred, 2, 2)));
    EXPECT_TRUE(light(pixelOf(centred, 96, 46)));   // inside the white page
    EXPECT_FALSE(light(pixelOf(centred, 100, 71))); // the label band
    // Framed in red on green, stretched over the whole picture.
    EXPECT_TRUE(TnvGraphics::GetJpegIconFromFile(W(dir / "a.pdf"), W(stretched), true,
                                                 rgb(255, 0, 0), rgb(0, 255, 0), 64, 64, false));
    // The one-pixel red frame at the left edge; green inside it.
    EXPECT_GT(std::stoi(pixelOf(stretched, 0, 32)), 60);
    EXPECT_LT(std::stoi(pixelOf(stretched, 3, 32)), 40);
    EXPECT_GT(std::stoi(pixelOf(stretched, 3, 32).substr(pixelOf(stretched, 3, 32).find(',') + 1)),
              200);
    EXPECT_THROW(TnvGraphics::GetJpegIconFromFile(u"a.txt", W(centred), false, 0, 0, 0, 10, true),
                 EInvalidGraphic);
    EXPECT_THROW(TnvGraphics::GetJpegIconFromFile(u"a.txt", W(dir / "no/such/dir/x.jpg"), false, 0,
                                                  0, 10, 10, true),
                 EInvalidGraphic);
}

TEST(nvGraphics, JpegToBmp) {
    TempDir dir;
    const std::string jpg = dir / "p.jpg";
    ASSERT_EQ(Shell("convert -size 31x17 gradient:red-blue -quality 90 " + jpg), 0);
    for (bool to8 : {false, true}) {
        const std::string bmp = dir / (to8 ? "p8.bmp" : "p24.bmp");
        ASSERT_TRUE(TnvGraphics::JPGToBMP(W(jpg), W(bmp), to8));
        const std::vector<uint8_t> b = ReadBytes(bmp);
        ASSERT_GT(b.size(), 54u);
        EXPECT_EQ(b[28], to8 ? 8 : 24);
        EXPECT_EQ(identifyFile(bmp, "%w %h"), "31 17");
        const std::string top = pixelOf(bmp, 15, 0), bottom = pixelOf(bmp, 15, 16);
        EXPECT_GT(std::stoi(top), 200) << top; // red at the top
        EXPECT_LT(std::stoi(bottom), 60) << bottom;
    }
    // Not a JPEG: false and no file; the scratch name of a failed conversion names no file.
    WriteBytes(dir / "fake.jpg", {'n', 'o', 't'});
    EXPECT_FALSE(TnvGraphics::JPGToBMP(W(dir / "fake.jpg"), W(dir / "x.bmp"), false));
    EXPECT_FALSE(TnvGraphics::JPGToBMP(W(dir / "missing.jpg"), W(dir / "x.bmp"), false));
    EXPECT_FALSE(TnvFiles::FileExists(W(dir / "x.bmp")));
    const String temp = TnvGraphics::JPGToBMPInTemp(W(dir / "fake.jpg"), true);
    EXPECT_NE(temp.find(u"nvtocr"), String::npos);
    EXPECT_FALSE(TnvFiles::FileExists(temp));
    const String good = TnvGraphics::JPGToBMPInTemp(W(jpg), false);
    EXPECT_TRUE(TnvFiles::FileExists(good));
    TnvFiles::ForceDeleteFile(good);
}

TEST(nvGraphics, PicturesFromBytes) {
    EXPECT_EQ(TnvGraphics::StringToJpegImage(RawByteString()), nullptr);
    EXPECT_EQ(TnvGraphics::StringToIcon(RawByteString()), nullptr);
    auto bad = TnvGraphics::StringToJpegImage(RawByteString("\xFF\xD8garbage"));
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->Empty());
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 7x5 xc:gray " + (dir / "g.jpg")), 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "g.jpg");
    auto jpeg = TnvGraphics::StringToJpegImage(RawByteString(bytes.begin(), bytes.end()));
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Width, 7);
    EXPECT_EQ(jpeg->Height, 5);

    ASSERT_EQ(Shell("convert -size 16x16 xc:red " + (dir / "i.ico")), 0);
    const std::vector<uint8_t> ico = ReadBytes(dir / "i.ico");
    auto icon = TnvGraphics::StringToIcon(RawByteString(ico.begin(), ico.end()));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Width, 16);
    EXPECT_FALSE(icon->Empty());
    // A directory entry pointing past the data is not an icon.
    std::vector<uint8_t> cut(ico.begin(), ico.begin() + 30);
    EXPECT_TRUE(TnvGraphics::StringToIcon(RawByteString(cut.begin(), cut.end()))->Empty());
}

TEST(nvGraphics, ShellIconsAndShadowsAreNotAvailable) {
    TIcon icon;
    EXPECT_THROW(TnvGraphics::GetIconFromFile(u"a.txt", icon, 0), ENotSupportedException);
    EXPECT_THROW(TnvGraphics::GetIconFromExecutable(u"/bin/sh", icon, 0), ENotSupportedException);
    EXPECT_THROW(TnvGraphics::GetIconDataFromFile(u"a.txt", 16, 16), ENotSupportedException);
    EXPECT_THROW(TnvGraphics::DropShadow(0), ENotSupportedException);
}

} // namespace
} // namespace nv
