// Pages of a multipage TIFF are decoded on first use: an unchanged page is written from its
// coded data as it is (same strips, byte for byte), a page whose pixels or resolution changed
// is coded anew; tiffcmp and tiffinfo check the results.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/nvImaging.h"
#include "imaging/tests/nvImaging_testing.h"
#include "imaging/tests/nvImaging_tiff_testing.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// The same pixels, whatever the coding and photometric interpretation.
bool samePixels(const std::string &a, const std::string &b) {
    // The count of differing pixels goes to standard error, so 2>&1 is what brings it into out.
    // The exit status is ignored and the text alone decides: a tool error leaves some other text
    // than "0" and so counts as different. [0] limits the comparison to the first page of each
    // file.
    std::string out;
    Shell("sh -c 'compare -metric AE " + a + "[0] " + b + "[0] null: 2>&1'", &out);
    return out == "0";
}

// Returns the listing of all directories in the file. The exit status is dropped, since callers
// search the text and a failed run lacks the words they look for.
std::string sdkTiffInfo(const std::string &path) {
    std::string out;
    Shell("tiffinfo " + path, &out);
    return out;
}

// Three pages: text-like marks on white, coded as Make asks (tiffcp options).
std::string makeSource(TempDir &dir, const std::string &name, const std::string &tiffcp) {
    // The text before '|' goes to convert, the rest to tiffcp: "-type bilevel -compress Group4|-c
    // g4" makes a Group 4 plain file and then recodes it with "-c g4". Without a '|', find gives
    // npos, npos + 1 wraps to 0, and both tools get the whole string.
    const std::string plain = dir / (name + ".plain.tif");
    const std::string out = dir / name;
    EXPECT_EQ(
        Shell("convert -density 200 -units PixelsPerInch "
              "\\( -size 300x200 xc:white -fill black -draw 'rectangle 10,10 120,60' \\) "
              "\\( -size 300x200 xc:white -fill black -draw 'circle 150,100 150,40' \\) "
              "\\( -size 300x200 xc:white -fill black -draw 'line 0,0 299,199' \\) -alpha off " +
              tiffcp.substr(0, tiffcp.find('|')) + " " + plain),
        0);
    EXPECT_EQ(Shell("tiffcp " + tiffcp.substr(tiffcp.find('|') + 1) + " " + plain + " " + out), 0);
    return out;
}

// An id of 0 stands for no open image, and TearDown releases only another value. A test that
// releases the image itself must therefore set id back to 0.
class TiffPages : public ::testing::Test {
protected:
    void SetUp() override { img = sdk::CreateRealGdPictureSdk()->CreateImaging(); }
    void TearDown() override {
        if (id)
            img->ReleaseGdPictureImage(id);
    }
    // Overwrites id without releasing an earlier image, so a test that opens several files has to
    // release each one first.
    void Open(const std::string &path) {
        id = img->TiffCreateMultiPageFromFile(W(path));
        ASSERT_NE(id, 0);
    }
    TempDir dir;
    std::unique_ptr<sdk::IGdPictureImaging> img;
    int32_t id = 0;
};

TEST_F(TiffPages, UnchangedPagesKeepTheirCodedData) {
    struct Case {
        const char *Name, *Make; // convert options | tiffcp options
        uint32_t Compression;
        const char *Scheme;
    };
    const Case cases[] = {
        {"g4.tif", "-type bilevel -compress Group4|-c g4", sdk::TiffCompression::CCITT4,
         "CCITT Group 4"},
        {"g3.tif", "-type bilevel -compress Group4|-c g3:2d -f lsb2msb",
         sdk::TiffCompression::CCITT3, "CCITT Group 3"},
        {"grey.tif", "-colorspace gray -depth 8|-c lzw:2", sdk::TiffCompression::LZW, "LZW"},
        {"rgb.tif", "-type TrueColor -depth 8|-c packbits", sdk::TiffCompression::PackBits,
         "PackBits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string src = makeSource(dir, c.Name, c.Make);
        Open(src);
        // TiffSelectPage counts pages from 1 and rawStrips counts directories from 0, so page 2
        // here is compared with strips 1 of the source.
        ASSERT_EQ(img->TiffSelectPage(id, 2), GdPictureStatus::OK);
        const std::string out = dir / (std::string("p2-") + c.Name);
        // The compression asked for is the one the page already has. That is the condition for
        // copying the coded strips; another one forces a decode.
        ASSERT_EQ(img->SaveAsTIFF_2(id, W(out), c.Compression, 90), GdPictureStatus::OK);
        EXPECT_TRUE(rawStrips(out, 0) == rawStrips(src, 1));
        EXPECT_NE(sdkTiffInfo(out).find(c.Scheme), std::string::npos);
        EXPECT_NE(sdkTiffInfo(out).find("Resolution: 200, 200 pixels/inch"), std::string::npos);
        // tiffsplit names its parts by the letters aaa, aab, aac, so page 2 is ts-aab.tif. Each
        // round writes over the parts of the round before.
        ASSERT_EQ(Shell("tiffsplit " + src + " " + dir / "ts-"), 0);
        // With -t tiffcmp ignores differences in the tags and judges the image data, as the two
        // writers need not set the same tags.
        EXPECT_EQ(Shell("tiffcmp -t " + out + " " + dir / "ts-aab.tif"), 0);
        EXPECT_TRUE(samePixels(out, dir / "ts-aab.tif"));
        // Resetting id keeps TearDown from releasing the same image twice after the last round.
        img->ReleaseGdPictureImage(id);
        id = 0;
    }
}

TEST_F(TiffPages, ChangedPagesAreCodedAnew) {
    const std::string src = makeSource(dir, "g4.tif", "-type bilevel -compress Group4|-c g4");
    ASSERT_EQ(Shell("tiffsplit " + src + " " + dir / "ts-"), 0);
    Open(src);
    // Another compression than the page's: decoded and coded again, same pixels.
    ASSERT_EQ(img->TiffSelectPage(id, 3), GdPictureStatus::OK);
    EXPECT_EQ(img->GetPixelFormat(id), sdk::PixelFormat::Format1bppIndexed);
    EXPECT_EQ(img->GetWidth(id), 300);
    ASSERT_EQ(img->SaveAsTIFF(id, W(dir / "lzw.tif"), sdk::TiffCompression::LZW),
              GdPictureStatus::OK);
    EXPECT_NE(sdkTiffInfo(dir / "lzw.tif").find("LZW"), std::string::npos);
    EXPECT_TRUE(samePixels(dir / "lzw.tif", dir / "ts-aac.tif"));

    // The threshold changes nothing on a one-bit page: still the coded data.
    ASSERT_EQ(img->ConvertTo1Bpp(id), GdPictureStatus::OK);
    // This save has to come before FxNegative, because the changed pixels stay with page 3 for as
    // long as the image is open.
    ASSERT_EQ(img->SaveAsTIFF(id, W(dir / "same.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    EXPECT_TRUE(rawStrips(dir / "same.tif", 0) == rawStrips(src, 2));

    // Changed pixels: the file shows the change; selecting the page again keeps it.
    ASSERT_EQ(img->FxNegative(id), GdPictureStatus::OK);
    // Selecting the page that is already current must not bring back the coded data of the file,
    // or the negative would be lost here.
    ASSERT_EQ(img->TiffSelectPage(id, 3), GdPictureStatus::OK);
    ASSERT_EQ(img->SaveAsTIFF(id, W(dir / "neg.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    EXPECT_FALSE(samePixels(dir / "neg.tif", dir / "ts-aac.tif"));
    // A difference alone would also pass for a ruined page. Negating the result once more must
    // give exactly the source page, which proves that the change was one clean inversion.
    ASSERT_EQ(Shell("convert " + dir / "neg.tif" + " -negate -compress Group4 " + dir / "back.tif"),
              0);
    EXPECT_TRUE(samePixels(dir / "back.tif", dir / "ts-aac.tif"));

    // A changed resolution is written, over pixels coded anew.
    ASSERT_EQ(img->TiffSelectPage(id, 1), GdPictureStatus::OK);
    // Only the horizontal value is set, so the file must show 300, 200: the vertical resolution
    // stays as the source had it.
    ASSERT_EQ(img->SetHorizontalResolution(id, 300), GdPictureStatus::OK);
    ASSERT_EQ(img->SaveAsTIFF(id, W(dir / "res.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    EXPECT_NE(sdkTiffInfo(dir / "res.tif").find("Resolution: 300, 200 pixels/inch"),
              std::string::npos);
    EXPECT_TRUE(samePixels(dir / "res.tif", dir / "ts-aaa.tif"));
}

TEST_F(TiffPages, PagesTakenInAnyOrderAreThePagesAsked) {
    const std::string src = makeSource(dir, "g4.tif", "-type bilevel -compress Group4|-c g4");
    ASSERT_EQ(Shell("tiffsplit " + src + " " + dir / "ts-"), 0);
    Open(src);
    // Forward, the same page again, backward and skipping: each page as copied coded data
    // and as pixels coded anew.
    const int order[] = {1, 2, 2, 3, 1, 3, 2, 1};
    // Counts rounds, not pages, so a page that is visited twice gets files of its own. The first
    // name reads n and the second one increments it, which gives both files of a round the same
    // number.
    int n = 0;
    for (int page : order) {
        SCOPED_TRACE(page);
        ASSERT_EQ(img->TiffSelectPage(id, page), GdPictureStatus::OK);
        const std::string copied = dir / ("copied" + std::to_string(n) + ".tif");
        const std::string coded = dir / ("coded" + std::to_string(n++) + ".tif");
        // Both saves use one selection: first the coded data is copied, then the same page is
        // decoded for LZW. A page mixed up in either path shows in one of the two checks below.
        ASSERT_EQ(img->SaveAsTIFF(id, W(copied), sdk::TiffCompression::CCITT4),
                  GdPictureStatus::OK);
        ASSERT_EQ(img->SaveAsTIFF(id, W(coded), sdk::TiffCompression::LZW), GdPictureStatus::OK);
        EXPECT_TRUE(rawStrips(copied, 0) == rawStrips(src, page - 1));
        // Page 1 maps to 'a', so page 3 is compared with ts-aac.tif.
        const std::string part = dir / (std::string("ts-aa") + char('a' + page - 1) + ".tif");
        EXPECT_TRUE(samePixels(coded, part));
    }
}

TEST_F(TiffPages, MultipageWriteMixesCopiedAndCodedPages) {
    const std::string src = makeSource(dir, "g4.tif", "-type bilevel -compress Group4|-c g4");
    Open(src);
    // Writes the current page of id, the first one, and keeps the file open under id. Later pages
    // are added through that id until TiffCloseMultiPageFile, and only then is the file read.
    ASSERT_EQ(img->TiffSaveAsMultiPageFile(id, W(dir / "all.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    // A second image of the same file, so selecting and negating pages there leaves id, which
    // holds the open target, untouched.
    const int32_t other = img->TiffCreateMultiPageFromFile(W(src));
    ASSERT_NE(other, 0);
    ASSERT_EQ(img->TiffSelectPage(other, 2), GdPictureStatus::OK);
    ASSERT_EQ(img->FxNegative(other), GdPictureStatus::OK);
    EXPECT_EQ(img->TiffAddToMultiPageFile(id, other), GdPictureStatus::OK);
    ASSERT_EQ(img->TiffSelectPage(other, 3), GdPictureStatus::OK);
    EXPECT_EQ(img->TiffAddToMultiPageFile(id, other), GdPictureStatus::OK);
    // Released before the target is closed: pages already added must not depend on the image they
    // came from.
    img->ReleaseGdPictureImage(other);
    ASSERT_EQ(img->TiffCloseMultiPageFile(id), GdPictureStatus::OK);
    EXPECT_EQ(TnvImaging::GetPageCount(W(dir / "all.tif")), 3);
    EXPECT_TRUE(rawStrips(dir / "all.tif", 0) == rawStrips(src, 0));
    // Page 2 was negated and had to be coded anew, while pages 1 and 3 around it are still byte
    // copies.
    EXPECT_FALSE(rawStrips(dir / "all.tif", 1) == rawStrips(src, 1));
    EXPECT_TRUE(rawStrips(dir / "all.tif", 2) == rawStrips(src, 2));
    ASSERT_EQ(Shell("tiffsplit " + dir / "all.tif" + " " + dir / "all-"), 0);
    ASSERT_EQ(Shell("tiffsplit " + src + " " + dir / "src-"), 0);
    EXPECT_TRUE(samePixels(dir / "all-aac.tif", dir / "src-aac.tif"));
}

} // namespace
} // namespace nv
