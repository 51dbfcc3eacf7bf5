// Lossless JPEG turns and the text direction of PDF pages in the real SDK.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_ocr_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

struct Decoded {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Grey;
};

Decoded decode(sdk::IGdPictureImaging &img, const std::string &path) {
    Decoded d;
    const int32_t id = img.CreateGdPictureImageFromFile(W(path));
    if (!id)
        return d;
    d.Width = img.GetWidth(id);
    d.Height = img.GetHeight(id);
    img.GetPixelArrayByte8bpp(id, d.Grey);
    img.ReleaseGdPictureImage(id);
    return d;
}

TEST(ImagingSdkRotate, JpegTurnsMoveCoefficientsWithoutLoss) {
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto img = factory->CreateImaging();
    struct Case {
        const char *Options; // size and coding of a 4:2:0 colour or a grey test picture
        const char *Name;
    } cases[] = {
        {"-size 64x48 plasma:fractal -sampling-factor 2x2", "colour.jpg"},
        {"-size 40x24 gradient:black-white -colorspace Gray", "grey.jpg"},
        {"-size 64x32 plasma:fractal -sampling-factor 2x1 -interlace JPEG", "progressive.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string src = dir / c.Name, a = dir / "a.jpg", b = dir / "b.jpg";
        ASSERT_EQ(Shell("convert -seed 7 " + std::string(c.Options) + " -quality 80 " + src), 0);
        const Decoded original = decode(*img, src);
        ASSERT_GT(original.Width, 0);
        // A quarter turn and back, and two half turns, give the very same pixels.
        for (auto [first, second] : {std::pair{1u, 3u}, std::pair{3u, 1u}, std::pair{2u, 2u}}) {
            ASSERT_EQ(img->JpegRotateLossless(W(src), W(a), first), GdPictureStatus::OK);
            ASSERT_EQ(img->JpegRotateLossless(W(a), W(b), second), GdPictureStatus::OK);
            const Decoded back = decode(*img, b);
            EXPECT_EQ(back.Width, original.Width);
            EXPECT_EQ(back.Grey, original.Grey) << first << "," << second;
        }
        // One quarter turn clockwise: the top left corner moves to the top right.
        ASSERT_EQ(img->JpegRotateLossless(W(src), W(a), 1), GdPictureStatus::OK);
        const Decoded turned = decode(*img, a);
        ASSERT_EQ(turned.Width, original.Height);
        ASSERT_EQ(turned.Height, original.Width);
        long diff = 0;
        for (int32_t y = 0; y < original.Height; ++y)
            for (int32_t x = 0; x < original.Width; ++x)
                diff +=
                    std::abs(int(original.Grey[size_t(y * original.Width + x)]) -
                             int(turned.Grey[size_t(x * turned.Width + (turned.Width - 1 - y))]));
        EXPECT_LT(double(diff) / double(original.Grey.size()), 2.0);
    }
}

TEST(ImagingSdkRotate, JpegTurnsRefuseWhatTheyCannotDoLosslessly) {
    TempDir dir;
    auto img = sdk::CreateRealGdPictureSdk()->CreateImaging();
    // 64 wide (whole 16-pixel blocks), 50 high (a partial block row at the bottom).
    ASSERT_EQ(
        Shell("convert -size 64x50 gradient:red-blue -sampling-factor 2x2 " + (dir / "odd.jpg")),
        0);
    WriteBytes(dir / "bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2});
    struct Case {
        std::string Source;
        uint32_t Code;
        GdPictureStatus Expected;
    } cases[] = {
        {dir / "odd.jpg", 3, GdPictureStatus::OK}, // the whole right edge moves to the top
        {dir / "odd.jpg", 1, GdPictureStatus::NotImplemented},
        {dir / "odd.jpg", 2, GdPictureStatus::NotImplemented},
        {dir / "odd.jpg", 0, GdPictureStatus::InvalidParameter},
        {dir / "bad.jpg", 1, GdPictureStatus::UnknownImageFormat},
        {dir / "missing.jpg", 1, GdPictureStatus::FileNotFound},
    };
    for (const Case &c : cases) {
        std::remove((dir / "out.jpg").c_str());
        EXPECT_EQ(img->JpegRotateLossless(W(c.Source), W(dir / "out.jpg"), c.Code), c.Expected)
            << c.Source << " " << c.Code;
        EXPECT_EQ(access((dir / "out.jpg").c_str(), F_OK) == 0, c.Expected == GdPictureStatus::OK);
    }
    EXPECT_EQ(dir.Names().size(), 2u); // no work file left behind
    // The coefficients of an image beyond the pixel budget are never read.
    sdk::ScopedPixelBudget budget(64 * 49);
    EXPECT_EQ(img->JpegRotateLossless(W(dir / "odd.jpg"), W(dir / "out.jpg"), 3),
              GdPictureStatus::OutOfMemory);
}

TEST(ImagingSdkRotate, TextDirectionGivesThePageRotationThatMakesItUpright) {
    TempDir dir;
    // Text turned counter-clockwise by 0, 90, 180 and 270 degrees, and an empty page.
    ASSERT_TRUE(MakeTextPdf(dir / "t.pdf", {"Upright", "Upwards", "Headfirst", "Downwards", ""},
                            {0, 90, 180, 270, 0}));
    auto pdf = sdk::CreateRealGdPictureSdk()->CreatePDF();
    ASSERT_EQ(pdf->LoadFromFile(W(dir / "t.pdf"), false), GdPictureStatus::OK);
    const int32_t expected[] = {0, 90, 180, 270, 0};
    for (int32_t p = 1; p <= 5; ++p) {
        ASSERT_EQ(pdf->SelectPage(p), GdPictureStatus::OK);
        EXPECT_EQ(pdf->GuessPageTextRotation(), expected[p - 1]) << p;
        EXPECT_EQ(pdf->NormalizePage(), GdPictureStatus::OK);
    }
    // The answer is the page rotation wanted, whatever the page has now.
    ASSERT_EQ(pdf->SelectPage(2), GdPictureStatus::OK);
    ASSERT_EQ(pdf->RotatePage(90), GdPictureStatus::OK);
    EXPECT_EQ(pdf->GuessPageTextRotation(), 90);
    ASSERT_EQ(pdf->RotatePage(180), GdPictureStatus::OK);
    EXPECT_EQ(pdf->GetPageRotation(), 270);
    EXPECT_EQ(pdf->GuessPageTextRotation(), 90);
    pdf->CloseDocument();
    EXPECT_EQ(pdf->GuessPageTextRotation(), 0);
    EXPECT_NE(pdf->GetStat(), GdPictureStatus::OK);
}

} // namespace
} // namespace nv
