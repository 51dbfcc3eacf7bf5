// Rendering of PDF pages: drawn on first use, straight to one bit when thresholded first (the
// same pixels as the colour page thresholded), colour in the right byte order, and scanned
// pages of one CCITT Group 4 image written from the image's coded data (checked against the
// source strips, pdfimages, tiffinfo and gs).
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/nvImaging.h"
#include "imaging/tests/nvImaging_testing.h"
#include "imaging/tests/nvImaging_tiff_testing.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <sstream>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Number of differing pixels of one page of each file ("0" when equal).
std::string pixelDiff(const std::string &a, int pa, const std::string &b, int pb) {
    std::string out;
    Shell("sh -c 'compare -metric AE " + a + "[" + std::to_string(pa) + "] " + b + "[" +
              std::to_string(pb) + "] null: 2>&1'",
          &out);
    return out;
}

std::string run(const std::string &cmd) {
    std::string out;
    Shell(cmd, &out);
    return out;
}

// Every From in the file becomes To (the cross-reference offsets go wrong; readers repair it).
void replaceInFile(const std::string &path, const std::string &from, const std::string &to) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    size_t n = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
        ++n;
    }
    EXPECT_EQ(n, 2u); // one image per page
    std::ofstream(path, std::ios::binary) << s;
}

class RenderPages : public ::testing::Test {
protected:
    void SetUp() override {
        auto sdk = sdk::CreateRealGdPictureSdk();
        img = sdk->CreateImaging();
        pdf = sdk->CreatePDF();
    }
    void TearDown() override {
        for (int32_t id : ids)
            img->ReleaseGdPictureImage(id);
        pdf->CloseDocument();
    }
    int32_t Render(float dpi) {
        const int32_t id = pdf->RenderPageToGdPictureImage(dpi, true);
        if (id)
            ids.push_back(id);
        return id;
    }
    TempDir dir;
    std::unique_ptr<sdk::IGdPictureImaging> img;
    std::unique_ptr<sdk::IGdPicturePDF> pdf;
    std::vector<int32_t> ids;
};

TEST_F(RenderPages, StraightToOneBitGivesTheThresholdedColourPage) {
    const std::string s = "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                          "1 0 0 setrgbcolor 300 600 100 100 rectfill 0 setgray\n"
                          "72 700 moveto (Quick brown fox, 0123456789) show\n"
                          "0.6 setgray 72 650 moveto (Grey text on white) show showpage\n"
                          "/Helvetica findfont 30 scalefont setfont\n"
                          "100 300 moveto (Second page) show showpage\n";
    ASSERT_EQ(PdfFromPostScript(dir / "t.pdf", s), 0);
    ASSERT_EQ(pdf->LoadFromFile(W(dir / "t.pdf"), false), GdPictureStatus::OK);
    const int32_t direct = Render(150), viaColour = Render(150);
    ASSERT_NE(direct, 0);
    ASSERT_NE(viaColour, 0);
    // Sizes and format without drawing: an A4 page at 150 dpi.
    EXPECT_EQ(img->GetWidth(direct), 1240);
    EXPECT_EQ(img->GetHeight(direct), 1755); // 841.89 points: the part row counts
    EXPECT_EQ(img->GetPixelFormat(direct), sdk::PixelFormat::Format24bppRgb);
    EXPECT_FLOAT_EQ(img->GetHorizontalResolution(direct), 150);

    // The colour page: red where the rectangle is, in the right byte order.
    ASSERT_EQ(img->SaveAsPNG(viaColour, W(dir / "c.png")), GdPictureStatus::OK);
    EXPECT_EQ(run("convert " + dir / "c.png" + " -format '%[pixel:p{700,400}]' info:"),
              "srgb(255,0,0)");
    EXPECT_EQ(run("convert " + dir / "c.png" + " -format '%[pixel:p{5,5}]' info:"),
              "srgb(255,255,255)");

    ASSERT_EQ(img->ConvertTo1Bpp(direct), GdPictureStatus::OK);
    EXPECT_EQ(img->GetPixelFormat(direct), sdk::PixelFormat::Format1bppIndexed);
    ASSERT_EQ(img->ConvertTo1Bpp(viaColour), GdPictureStatus::OK);
    std::vector<uint8_t> a, b;
    ASSERT_EQ(img->GetPixelArrayByte8bpp(direct, a), GdPictureStatus::OK);
    ASSERT_EQ(img->GetPixelArrayByte8bpp(viaColour, b), GdPictureStatus::OK);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0, black = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differ += a[i] != b[i];
        black += a[i] == 0;
    }
    EXPECT_GT(black, 10000u);            // the text and the red rectangle (dark in grey) are black
    EXPECT_LE(differ, a.size() / 10000); // at most a few edge pixels of grey conversion
    // Written row by row from the drawing, the page has the pixels of the one-bit image.
    ASSERT_EQ(img->SaveAsTIFF(direct, W(dir / "direct.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    ASSERT_TRUE(TnvImaging::ConvertPDFtoTIFF(W(dir / "t.pdf"), W(dir / "rows.tif"), 150, true,
                                             false, 0, nvBM_Default, 80));
    EXPECT_EQ(pixelDiff(dir / "direct.tif", 0, dir / "rows.tif", 0), "0");
    // The second page starts from white again, not from what the first left.
    ASSERT_EQ(pdf->SelectPage(2), GdPictureStatus::OK);
    const int32_t second = Render(150);
    ASSERT_EQ(img->FxGrayscale(second), GdPictureStatus::OK); // drawn in colour first
    ASSERT_EQ(img->ConvertTo1Bpp(second), GdPictureStatus::OK);
    ASSERT_EQ(img->SaveAsTIFF(second, W(dir / "second.tif"), sdk::TiffCompression::CCITT4),
              GdPictureStatus::OK);
    EXPECT_EQ(pixelDiff(dir / "second.tif", 0, dir / "rows.tif", 1), "0");
    EXPECT_NE(run("tiffinfo " + dir / "rows.tif").find("CCITT Group 4"), std::string::npos);
    // The page outlives its document.
    const int32_t late = Render(72);
    pdf->CloseDocument();
    ASSERT_EQ(img->SaveAsTIFF(late, W(dir / "late.tif"), sdk::TiffCompression::LZW),
              GdPictureStatus::OK);
    EXPECT_NE(run("tiffinfo " + dir / "late.tif").find("Image Width: 595 Image Length: 842"),
              std::string::npos);
}

// Two scanned pages at 100 dpi: a G4 TIFF and the PDF tiff2pdf makes of it.
void makeScan(const std::string &dir) {
    ASSERT_EQ(Shell("convert -density 100 -units PixelsPerInch "
                    "\\( -size 400x300 xc:white -fill black -draw 'rectangle 20,20 200,120' \\) "
                    "\\( -size 400x300 xc:white -fill black -draw 'circle 200,150 200,60' \\) "
                    "-alpha off -type bilevel -compress Group4 " +
                    dir + "/scan.tif"),
              0);
    ASSERT_EQ(Shell("tiff2pdf -o " + dir + "/scan.pdf " + dir + "/scan.tif"), 0);
    EXPECT_NE(run("pdfimages -list " + dir + "/scan.pdf").find("ccitt"), std::string::npos);
}

TEST(RenderScans, G4PagesKeepTheirCodedData) {
    TempDir dir;
    makeScan(dir.Path());
    struct Case {
        const char *Name, *From, *To; // a change of the image dictionary
        int Dpi;
        bool Copied;
    };
    const Case cases[] = {
        {"plain", "", "", 100, true},
        {"black is one", "/K -1", "/K -1 /BlackIs1 true", 100, false},
        {"decode inverted", "/Filter /CCITTFaxDecode", "/Decode [1 0] /Filter /CCITTFaxDecode", 100,
         false},
        {"other resolution", "", "", 50, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string src = dir / "case.pdf", out = dir / "case.tif", gs = dir / "gs.tif";
        ASSERT_EQ(Shell("cp " + dir / "scan.pdf " + src), 0);
        if (*c.From)
            replaceInFile(src, c.From, c.To);
        ASSERT_TRUE(
            TnvImaging::ConvertPDFtoTIFF(W(src), W(out), c.Dpi, true, false, 0, nvBM_Default, 80));
        ASSERT_EQ(TnvImaging::GetPageCount(W(out)), 2);
        const std::string info = run("tiffinfo " + out);
        EXPECT_NE(info.find("CCITT Group 4"), std::string::npos);
        const std::string res = std::to_string(c.Dpi);
        EXPECT_NE(info.find("Resolution: " + res + ", " + res + " pixels/inch"), std::string::npos);
        ASSERT_EQ(Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r" + res +
                        " -sDEVICE=tiffg4 -sOutputFile=" + gs + " " + src),
                  0);
        for (int page = 0; page < 2; ++page) {
            EXPECT_EQ(rawStrips(out, page) == rawStrips(dir / "scan.tif", page), c.Copied);
            if (c.Dpi == 100) { // gs draws the image pixel for pixel at its own resolution
                EXPECT_EQ(pixelDiff(out, page, gs, page), "0");
            }
        }
        if (c.Dpi != 100) {
            EXPECT_NE(info.find("Image Width: 200 Image Length: 150"), std::string::npos);
        }
    }
}

TEST(RenderScans, PagesWithMoreThanTheImageAreDrawn) {
    // Text drawn over the scan: the page is drawn, not copied, and the text is in the TIFF.
    TempDir dir;
    makeScan(dir.Path());
    const std::string s = "%!PS\n<< /PageSize [288 216] >> setpagedevice\n"
                          "/Helvetica findfont 20 scalefont setfont 150 20 moveto (STAMP) show "
                          "showpage showpage\n";
    ASSERT_EQ(PdfFromPostScript(dir / "stamp.pdf", s, ""), 0);
    ASSERT_EQ(Shell("qpdf " + dir / "scan.pdf" + " --overlay " + dir / "stamp.pdf" + " -- " +
                    dir / "both.pdf"),
              0);
    ASSERT_TRUE(TnvImaging::ConvertPDFtoTIFF(W(dir / "both.pdf"), W(dir / "both.tif"), 100, true,
                                             false, 0, nvBM_Default, 80));
    EXPECT_FALSE(rawStrips(dir / "both.tif", 0) == rawStrips(dir / "scan.tif", 0));
    EXPECT_NE(pixelDiff(dir / "both.tif", 0, dir / "scan.tif", 0), "0");
    ASSERT_EQ(Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r100 -sDEVICE=tiffg4 -sOutputFile=" +
                    dir / "gs.tif " + dir / "both.pdf"),
              0);
    // Anti-aliased text thresholded against gs's own rasteriser: a few edge pixels differ.
    const std::string diff = pixelDiff(dir / "both.tif", 0, dir / "gs.tif", 0);
    EXPECT_LT(std::stoi(diff.empty() ? "999999" : diff), 400) << diff;
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;

// Pages coded to Group 4 side by side land in the file in their order, each whole: every page
// of a six-page document has a box at its own height, as gs draws it.
TEST(RenderPagesG4, ManyPagesKeepTheirOrder) {
    TempDir dir;
    std::string ps = "%!PS\n";
    for (int n = 1; n <= 6; ++n)
        ps += "72 " + std::to_string(72 * n) + " 144 72 rectfill showpage\n";
    ASSERT_EQ(PdfFromPostScript(dir / "p.pdf", ps), 0);
    ASSERT_EQ(Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -r36 -sDEVICE=tiffg4 -sOutputFile=" +
                    dir / "gs.tif " + dir / "p.pdf"),
              0);
    ASSERT_TRUE(TnvImaging::ConvertPDFtoTIFF(W(dir / "p.pdf"), W(dir / "ours.tif"), 36, true, false,
                                             0, nvBM_Default, 80));
    ASSERT_EQ(TnvImaging::GetPageCount(W(dir / "ours.tif")), 6);
    for (int page = 0; page < 6; ++page)
        EXPECT_EQ(pixelDiff(dir / "ours.tif", page, dir / "gs.tif", page), "0") << page;
}

} // namespace
} // namespace nv
