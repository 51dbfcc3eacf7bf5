// The census of PDF pages: fills in the page's own colour draw nothing, and a page that is one
// image covering it gives that image at its own resolution as the page shows it, the same
// pixels as the page rendered at that resolution.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Wraps data as the body of a PDF stream object. /Length is taken from Data.size(), so binary data
// with zero bytes stays intact, and the newline before endstream is not counted in it. Dict may be
// empty, as for page content and the glyph procedures. The object number is not written here: it
// follows from where the string stands in the list that censusPdf hands on.
std::string censusStream(const std::string &Dict, const std::string &Data) {
    return "<< " + Dict + " /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data +
           "\nendstream";
}

// A PDF of one page, Width x Height points turned by Rotate, drawing Content with the resources
// Resources; Extra are objects 5 on (the content is object 4).
void censusPdf(const std::string &Path, double Width, double Height, int Rotate,
               const std::string &Content, const std::string &Resources,
               const std::vector<std::string> &Extra = {}) {
    // The position in this list is the object's number: catalog 1, page tree 2, page 3, content 4.
    // The references written inside the strings (2 0 R, 3 0 R, 4 0 R) rely on that order, so an
    // object put in between would break them.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(Width) + " " +
            std::to_string(Height) + "] /Rotate " + std::to_string(Rotate) + " /Resources << " +
            Resources + " >> /Contents 4 0 R >>",
        censusStream("", Content)};
    // Extra goes at the end so that its first entry is object 5, whatever the page holds. The
    // tests' resources name 5 0 R, 6 0 R and so on by this rule.
    objects.insert(objects.end(), Extra.begin(), Extra.end());
    WriteObjectsPdf(Path, objects);
}

// A 40 x 60 image of one bit a pixel, no row like another turned or flipped: an L of dark
// pixels at the top left and a short bar near the bottom right (the data's 0 bits, DeviceGray).
std::string censusBits() {
    // 40 pixels of one bit fill exactly 5 bytes, so the rows need no padding and the whole image
    // is 5 x 60 = 300 bytes.
    std::string data;
    for (int y = 0; y < 60; ++y)
        for (int byte = 0; byte < 5; ++byte) {
            unsigned char b = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = byte * 8 + bit;
                // The top bar is 30 pixels long and the left one 50, and the short bar is column
                // 35 in rows 41 to 59. Their unequal lengths and places make a wrong flip or turn
                // change pixels instead of passing unseen.
                const bool dark = (y < 3 && x < 30) || (x < 3 && y < 50) || (x == 35 && y > 40);
                // The leftmost pixel is the highest bit of its byte, and a light pixel sets its
                // bit. Row 0 comes out as 00 00 00 03 FF: x 0 to 29 are dark, 30 and 31 light. In
                // row 50 only x = 35 is dark, bit 3 of the last byte, which gives EF there.
                b = static_cast<unsigned char>(b | (dark ? 0 : 0x80 >> bit));
            }
            data += char(b);
        }
    return data;
}

// The size is fixed at 40 x 60, so Dict must give the bit depth and colour space, and Data must
// fit them: 300 bytes at one bit a pixel, 2400 at eight.
std::string censusImage(const std::string &Dict, const std::string &Data = censusBits()) {
    return censusStream("/Type /XObject /Subtype /Image /Width 40 /Height 60 " + Dict, Data);
}

// In DeviceGray 0 is black and 1 is white, which makes the 0 bits of censusBits the dark marks.
const char *const kGreyBits = "/BitsPerComponent 1 /ColorSpace /DeviceGray";

// Googletest builds a new fixture for each test, so nothing carries over between tests. The cases
// of one table do share pdf, the directory and the kept ids, which is why each loop closes its
// document before the next case.
class PdfCensus : public ::testing::Test {
protected:
    // Both interfaces come from the same sdk object because they are used together: the image ids
    // that pdf returns are read and released through img.
    void SetUp() override {
        auto sdk = sdk::CreateRealGdPictureSdk();
        img = sdk->CreateImaging();
        pdf = sdk->CreatePDF();
    }
    // Runs even when an ASSERT has ended the test early, so it also closes the document of a case
    // that failed halfway. After a case that closed its own document this is a second close.
    void TearDown() override {
        for (int32_t id : ids)
            img->ReleaseGdPictureImage(id);
        pdf->CloseDocument();
    }
    bool Load(const std::string &Path) {
        return pdf->LoadFromFile(W(Path), false) == GdPictureStatus::OK;
    }
    // Notes an image id for release in TearDown and returns it unchanged, so it can wrap the call
    // that makes the image. Zero means no image was made: it is not noted, and the caller has to
    // check for it.
    int32_t Keep(int32_t Id) {
        if (Id)
            ids.push_back(Id);
        return Id;
    }
    // The grey samples of an image, each made 0 or 255 at half brightness.
    std::vector<uint8_t> Thresholded(int32_t Id) {
        std::vector<uint8_t> grey;
        // EXPECT, since the ASSERT macros return without a value and can stand only in a void
        // function.
        EXPECT_EQ(img->GetPixelArrayByte8bpp(Id, grey), GdPictureStatus::OK);
        // 127 becomes 0 and 128 becomes 255. This lets a one-bit scan be compared with a rendering
        // in other tones: for the light mask on dark paper, 0.2 grey is 51 and goes to 0, while
        // 0.9 grey is about 230 and goes to 255.
        for (uint8_t &g : grey)
            g = g < 128 ? 0 : 255;
        return grey;
    }
    // The loaded page's scan, checked against the page rendered at its resolution (Resampled:
    // where the rendering resamples an image drawn a fraction of a pixel short of the page, at
    // most one pixel in fifty differs).
    void ExpectScanIsTheRendering(const sdk::SdkPageScan &Want, bool Resampled = false) {
        // The ASSERTs below return from this helper only. The calling loop goes on, closes the
        // document and runs its next case.
        sdk::SdkPageScan scan;
        ASSERT_TRUE(pdf->GetPageScan(scan));
        EXPECT_EQ(scan.Width, Want.Width);
        EXPECT_EQ(scan.Height, Want.Height);
        // The tolerance is tight enough to show that the resolution is that of the page and not of
        // the drawn width: 40 pixels over 39.9 points would be 72.18 dpi, but the case drawn that
        // short still wants 72.
        EXPECT_NEAR(scan.Dpi, Want.Dpi, 0.01);
        EXPECT_EQ(scan.Bitonal, Want.Bitonal);
        const int32_t id = Keep(pdf->ExtractPageScan());
        ASSERT_NE(id, 0) << int(pdf->GetStat());
        EXPECT_EQ(img->GetBitDepth(id), Want.Bitonal ? 1 : 8);
        EXPECT_NEAR(img->GetVerticalResolution(id), Want.Dpi, 0.5);
        // The page is rendered at the resolution the scan reported, so both images should have the
        // same size: 20 points at 144 dpi give 40 pixels.
        const int32_t drawn = Keep(pdf->RenderPageToGdPictureImage(float(scan.Dpi), true));
        ASSERT_NE(drawn, 0);
        // Width and height are checked one by one before the pixels, because the samples are
        // compared as flat lists and a 40 x 60 image has as many of them as a 60 x 40 one.
        ASSERT_EQ(img->GetWidth(id), img->GetWidth(drawn));
        ASSERT_EQ(img->GetHeight(id), img->GetHeight(drawn));
        if (Resampled) {
            const std::vector<uint8_t> a = Thresholded(id), b = Thresholded(drawn);
            // The loop below indexes b by the size of a, so unequal sizes have to stop here.
            ASSERT_EQ(a.size(), b.size());
            size_t differ = 0;
            for (size_t i = 0; i < a.size(); ++i)
                differ += a[i] != b[i];
            // Multiplying avoids the rounding of a division: of 2400 pixels, 48 may differ, since
            // 48 * 50 = 2400, and 49 may not.
            EXPECT_LE(differ * 50, a.size());
        } else if (Want.Bitonal) {
            EXPECT_EQ(Thresholded(id), Thresholded(drawn));
        } else {
            // Eight-bit samples are compared as they are, because thresholding would hide a
            // difference in tone.
            std::vector<uint8_t> a, b;
            img->GetPixelArrayByte8bpp(id, a);
            img->GetPixelArrayByte8bpp(drawn, b);
            EXPECT_EQ(a, b);
        }
    }

    // Declared first and so destroyed last, after img and pdf, which may have worked on files in
    // it.
    TempDir dir;
    std::unique_ptr<sdk::IGdPictureImaging> img;
    std::unique_ptr<sdk::IGdPicturePDF> pdf;
    // Kept in the order the images were made. The last test relies on this when it takes the front
    // one as the extracted scan.
    std::vector<int32_t> ids;
};

// What leaves an A4 page one colour and what draws on it.
TEST_F(PdfCensus, FillsInThePagesOwnColourDrawNothing) {
    // GS1 sets the fill alpha to one half. White at half alpha over white paper is still white,
    // but black at half alpha leaves grey, and such a fill is expected to count as drawing even
    // when it covers the page.
    const std::string difference = "/ExtGState << /GS0 << /BM /Difference >> /GS1 << /ca 0.5 >> >>";
    // Palette entry 0 is white and entry 1 black. Tint 0 of the spot colour is no ink and tint 1
    // is full black. CS2 takes its profile from object 5, the first of the extra objects written
    // in the loop.
    const std::string indexed =
        "/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FFFFFF000000>] /CS1 [/Separation /Spot "
        "/DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] /CS2 "
        "[/ICCBased 5 0 R] >>";
    // The page starts white, and an opaque fill over all of it sets a new colour and wipes what
    // lay below. Nothing is true when one colour is left at the end. A rectangle 594.5 wide leaves
    // a half-point strip of white on a 595-point page, so two colours remain. The grey frame is
    // filled by the even-odd rule, which leaves its inner rectangle unpainted.
    const struct {
        const char *Name;
        std::string Content, Resources;
        bool Nothing;
    } cases[] = {
        {"white grey fill", "1 g 0 0 595 842 re f", "", true},
        {"white in RGB", "1 1 1 rg 0 0 595 842 re f", "", true},
        {"white in CMYK", "0 0 0 0 k 0 0 595 842 re f", "", true},
        {"white of a palette", "/CS0 cs 0 sc 0 0 595 842 re f", indexed, true},
        {"black of a palette", "/CS0 cs 1 sc 0 0 595 842 re f /CS0 cs 1 sc 9 9 9 9 re f", indexed,
         true},
        {"no ink of a spot colour", "/CS1 cs 0 scn 0 0 595 842 re f", indexed, true},
        {"full ink of a spot colour", "/CS1 cs 1 scn 9 9 9 9 re f", indexed, false},
        {"white of a colour profile", "/CS2 cs 1 1 1 scn 0 0 595 842 re f", indexed, true},
        {"white as a path", "1 g 0 0 m 595 0 l 595 842 l 0 842 l h f", "", true},
        {"a grey frame of two paths", "0.5 g 0 0 595 842 re 10 10 575 822 re f*", "", false},
        {"white in a saved state", "q 1 g 0 0 595 842 re f Q", "", true},
        {"white over part", "1 g 10 10 100 100 re f", "", true},
        {"white text and stroke", "1 g 1 G BT /F0 12 Tf 9 9 Td (x) Tj ET 9 9 m 99 99 l S",
         "/Font << /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>", true},
        {"grey page", "0.5 g 0 0 595 842 re f", "", true},
        {"grey page in its own grey", "0.5 g 0 0 595 842 re f 100 100 50 50 re f", "", true},
        {"white on a grey page", "0.5 g 0 0 595 842 re f 1 g 100 100 50 50 re f", "", false},
        {"black on white", "1 g 0 0 595 842 re f 0 g 100 100 50 50 re f", "", false},
        {"black stroke on white", "1 g 0 0 595 842 re f 0 G 9 9 m 99 99 l S", "", false},
        {"a mark painted over", "0 g 100 100 50 50 re f 1 g 0 0 595 842 re f", "", true},
        {"black past the edges", "0 g -10 -10 700 900 re f", "", true},
        {"black but for a sliver", "0 g 0 0 594.5 842 re f", "", false},
        {"black triangle", "0 g 0 0 m 595 0 l 595 842 l h f", "", false},
        {"black in a clip of the page", "0 0 595 842 re W n 0 g 0 0 595 842 re f", "", true},
        {"black in a clip of half", "0 0 300 842 re W n 0 g 0 0 595 842 re f", "", false},
        {"white blended by difference", "/GS0 gs 1 g 0 0 595 842 re f", difference, false},
        {"black at half alpha", "/GS1 gs 0 g 0 0 595 842 re f", difference, false},
        {"white at half alpha", "/GS1 gs 1 g 0 0 595 842 re f", difference, true},
        {"white text of glyphs that colour themselves", "1 g BT /T3 100 Tf 99 99 Td <01> Tj ET",
         "/Font << /T3 6 0 R >>", false},
        {"white text of glyphs that take its colour", "1 g BT /T3 100 Tf 99 99 Td <02> Tj ET",
         "/Font << /T3 6 0 R >>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // These are objects 5 to 8: the profile, the Type 3 font and its two glyphs. Code 1 draws
        // glyph a, which starts with d0 and sets black itself, so white text still marks the page.
        // Code 2 draws glyph b, which starts with d1 and takes the text's colour.
        censusPdf(dir / "page.pdf", 595, 842, 0, c.Content, c.Resources,
                  {censusStream("/N 3 /Alternate /DeviceRGB", "no profile"),
                   "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 "
                   "0 0.001 0 0] /CharProcs << /a 7 0 R /b 8 0 R >> /Encoding << /Differences [1 "
                   "/a /b] >> /FirstChar 1 /LastChar 2 /Widths [1000 1000] >>",
                   censusStream("", "1000 0 d0 0 g 0 0 800 800 re f"),
                   censusStream("", "1000 0 0 0 800 800 d1 0 0 800 800 re f")});
        ASSERT_TRUE(Load(dir / "page.pdf"));
        EXPECT_EQ(pdf->PageDrawsNothing(), c.Nothing);
        // No case here has an image, so none may be reported as a scan, whether its page is blank
        // or not.
        sdk::SdkPageScan scan;
        EXPECT_FALSE(pdf->GetPageScan(scan));
        pdf->CloseDocument();
    }
}

// A page that is one image covering it, placed upright, flipped or turned by its matrix and the
// page's rotation, of one bit or eight, plain or an image mask, decoded through /Decode and
// its colour space: the image laid out as the page shows it is the page's rendering.
TEST_F(PdfCensus, AScannedPageIsItsImageAsThePageShows) {
    const std::string bits = kGreyBits;
    const std::string mask = "/ImageMask true /BitsPerComponent 1";
    std::string grey8;
    // 37 is odd, so 256 samples in a row hold every grey value once. The next row starts at 40 *
    // 37 mod 256 = 200, so neighbouring rows differ and a shift by one row would show.
    for (int i = 0; i < 40 * 60; ++i)
        grey8 += char((i * 37) % 256);
    // Want lists width, height, dpi and whether the scan is bitonal, with the size as the page is
    // shown. The six numbers before cm place the image's unit square: in -40 0 0 60 40 0 the left
    // edge goes to x = 40 and the right edge to 0, a flip across. In 0 -40 60 0 0 40 the image's
    // width runs down the page and its height to the right, so a 40 x 60 image shows as 60 x 40. A
    // page rotation of 90 or 270 swaps the two sides as well.
    const struct {
        const char *Name;
        double Width, Height;
        int Rotate;
        std::string Content, Image;
        sdk::SdkPageScan Want;
        bool Resampled = false;
    } cases[] = {
        {"upright",
         40,
         60,
         0,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true}},
        {"flipped across",
         40,
         60,
         0,
         "q -40 0 0 60 40 0 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true}},
        {"flipped down",
         40,
         60,
         0,
         "q 40 0 0 -60 0 60 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true}},
        {"half turn",
         40,
         60,
         0,
         "q -40 0 0 -60 40 60 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true}},
        {"quarter turn",
         60,
         40,
         0,
         "q 0 -40 60 0 0 40 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"quarter turn back",
         60,
         40,
         0,
         "q 0 40 -60 0 60 0 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"transposed",
         60,
         40,
         0,
         "q 0 40 60 0 0 0 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"transposed back",
         60,
         40,
         0,
         "q 0 -40 -60 0 60 40 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"page turned 90",
         40,
         60,
         90,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"page turned 270, image flipped",
         40,
         60,
         270,
         "q -40 0 0 60 40 0 cm /Im0 Do Q",
         censusImage(bits),
         {60, 40, 72, true}},
        {"short of an edge by a tenth of a pixel",
         40,
         60,
         0,
         "q 39.9 0 0 60 0 0.05 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true},
         true},
        {"twice the resolution",
         20,
         30,
         0,
         "q 20 0 0 30 0 0 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 144, true}},
        {"on a white background",
         40,
         60,
         0,
         "1 g 0 0 40 60 re f q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits),
         {40, 60, 72, true}},
        {"decode inverted",
         40,
         60,
         0,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits + " /Decode [1 0]"),
         {40, 60, 72, true}},
        {"image mask",
         40,
         60,
         0,
         "0 g q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(mask),
         {40, 60, 72, true}},
        {"image mask inverted",
         40,
         60,
         0,
         "0 g q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(mask + " /Decode [1 0]"),
         {40, 60, 72, true}},
        {"light mask on dark paper",
         40,
         60,
         0,
         "0.2 g 0 0 40 60 re f 0.9 g q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(mask),
         {40, 60, 72, true}},
        {"palette of red and white",
         40,
         60,
         0,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage("/BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000FFFFFF>]"),
         {40, 60, 72, true}},
        {"separation ink",
         40,
         60,
         0,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage("/BitsPerComponent 1 /ColorSpace [/Separation /Black /DeviceGray << "
                     "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"),
         {40, 60, 72, true}},
        {"eight-bit grey",
         40,
         60,
         0,
         "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage("/BitsPerComponent 8 /ColorSpace /DeviceGray", grey8),
         {40, 60, 72, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // The case's image is the only extra object, so it is object 5, the one /Im0 names.
        censusPdf(dir / "scan.pdf", c.Width, c.Height, c.Rotate, c.Content,
                  "/XObject << /Im0 5 0 R >>", {c.Image});
        ASSERT_TRUE(Load(dir / "scan.pdf"));
        EXPECT_FALSE(pdf->PageDrawsNothing());
        ExpectScanIsTheRendering(c.Want, c.Resampled);
        pdf->CloseDocument();
    }
    // A scan coded as CCITT Group 4 at 300 dpi, over a white background.
    ASSERT_TRUE(
        Load(std::string(NV_TESTDATA_DIR) + "/extraction/compiler/white_under_content.pdf"));
    // At 300 dpi, 1750 pixels are 420 points. This document is left open for TearDown to close.
    ExpectScanIsTheRendering({1750, 834, 300, true});
}

// Pages that show an image but are no scan, or draw nothing with it.
TEST_F(PdfCensus, ImagesThatAreNotTheWholePageAreNoScan) {
    const std::string bits = kGreyBits;
    // One eight-bit sample of 0xff, which is white in DeviceGray. Stretched over the whole page it
    // acts like a white fill: it draws nothing and wipes the marks below it.
    const std::string white = censusStream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
        "/DeviceGray",
        "\xff");
    // Each case breaks one condition of a scan. A width of 39.4 falls 0.6 of a pixel short, where
    // the 39.9 of the test above falls 0.1 short and passes. On the page 120 points high, the
    // image has 72 dpi across but 60 pixels over 120 points, 36 dpi, down. The white pixel counts
    // as the page's own colour only when it is opaque and covers the whole page.
    const struct {
        const char *Name;
        double Width, Height;
        std::string Content, Image;
        bool Nothing;
    } cases[] = {
        {"short of an edge by more than half a pixel", 40, 60, "q 39.4 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits), false},
        {"with text over it", 40, 60, "q 40 0 0 60 0 0 cm /Im0 Do Q BT /F0 9 Tf 2 2 Td (x) Tj ET",
         censusImage(bits), false},
        {"with a mark under it", 40, 60, "0 g 1 1 5 5 re f q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits), false},
        {"clipped to half", 40, 60, "0 0 20 60 re W n q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits), false},
        {"turned 45 degrees", 40, 60, "q 30 30 -45 45 20 0 cm /Im0 Do Q", censusImage(bits), false},
        {"of two resolutions", 40, 120, "q 40 0 0 120 0 0 cm /Im0 Do Q", censusImage(bits), false},
        {"far larger than the page", 40, 60, "q 400 0 0 600 -10 -10 cm /Im0 Do Q",
         censusImage(bits), false},
        {"translucent", 40, 60, "/GS0 gs q 40 0 0 60 0 0 cm /Im0 Do Q", censusImage(bits), false},
        {"with a soft mask", 40, 60, "q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage(bits + " /SMask 6 0 R"), false},
        {"a mask in the paper's colour", 40, 60, "1 g q 40 0 0 60 0 0 cm /Im0 Do Q",
         censusImage("/ImageMask true /BitsPerComponent 1"), true},
        {"painted over", 40, 60, "q 40 0 0 60 0 0 cm /Im0 Do Q 1 g 0 0 40 60 re f",
         censusImage(bits), true},
        {"a pixel of white stretched over the page", 40, 60, "q 40 0 0 60 0 0 cm /Im0 Do Q", white,
         true},
        {"a grey background image under a grey mark", 40, 60,
         "q 40 0 0 60 0 0 cm /Im1 Do Q 0.5 g 9 9 9 9 re f", censusImage(bits), true},
        {"a mark painted over by a pixel of white", 40, 60,
         "0 g 9 9 9 9 re f q 40 0 0 60 0 0 cm /Im0 Do Q", white, true},
        {"a mark on a pixel of white", 40, 60, "q 40 0 0 60 0 0 cm /Im0 Do Q 0 g 9 9 9 9 re f",
         white, false},
        {"a pixel of white over half the page", 40, 60, "q 20 0 0 60 0 0 cm /Im0 Do Q", white,
         false},
        {"a mark beside a pixel of white over three quarters of the page", 40, 60,
         "0 g 35 9 2 2 re f q 30 0 0 60 0 0 cm /Im0 Do Q", white, false},
        {"a pixel of white at half alpha over a mark", 40, 60,
         "0 g 9 9 9 9 re f /GS0 gs q 40 0 0 60 0 0 cm /Im0 Do Q", white, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Object 5 is the case's image. Object 6 is an even grey of 0x80 that serves twice: as
        // /Im1, the background matched by the 0.5 g mark, and as the soft mask that one case names
        // through /SMask 6 0 R.
        censusPdf(dir / "page.pdf", c.Width, c.Height, 0, c.Content,
                  "/XObject << /Im0 5 0 R /Im1 6 0 R >> /ExtGState << /GS0 << /ca 0.5 >> >> "
                  "/Font << /F0 "
                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>",
                  {c.Image, censusImage("/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                        std::string(40 * 60, '\x80'))});
        ASSERT_TRUE(Load(dir / "page.pdf"));
        EXPECT_EQ(pdf->PageDrawsNothing(), c.Nothing);
        sdk::SdkPageScan scan;
        EXPECT_FALSE(pdf->GetPageScan(scan));
        // Extraction has to agree with GetPageScan: where there is no scan it returns 0, even on
        // pages that do show an image.
        EXPECT_EQ(pdf->ExtractPageScan(), 0);
        pdf->CloseDocument();
    }
}

// An image whose header claims 30,000 x 30,000 pixels over a few bytes of data: the page is a
// scan of that size, and decoding it is refused by the pixel budget before anything is
// allocated for it; within the budget, the rows the data lacks are dark, as the PDF library
// draws them.
TEST_F(PdfCensus, AnImageOfLyingSizeIsRefusedBeforeDecoding) {
    // 900 million pixels need 3750 bytes a row, 112.5 million in all even at one bit each, while
    // the stream holds 64.
    censusPdf(dir / "huge.pdf", 40, 40, 0, "q 40 0 0 40 0 0 cm /Im0 Do Q",
              "/XObject << /Im0 5 0 R >>",
              {censusStream("/Type /XObject /Subtype /Image /Width 30000 /Height 30000 " +
                                std::string(kGreyBits),
                            std::string(64, '\xff'))});
    ASSERT_TRUE(Load(dir / "huge.pdf"));
    sdk::SdkPageScan scan;
    ASSERT_TRUE(pdf->GetPageScan(scan));
    EXPECT_EQ(scan.Width, 30000);
    EXPECT_EQ(pdf->ExtractPageScan(), 0);
    // The status tells this refusal apart from a page that is no scan, for which ExtractPageScan
    // also returns 0.
    EXPECT_EQ(pdf->GetStat(), GdPictureStatus::OutOfMemory);
    pdf->CloseDocument();

    // 150 bytes are half of the 300 the image needs: rows 0 to 29 are light and rows 30 to 59 have
    // no data.
    censusPdf(dir / "short.pdf", 40, 60, 0, "q 40 0 0 60 0 0 cm /Im0 Do Q",
              "/XObject << /Im0 5 0 R >>", {censusImage(kGreyBits, std::string(5 * 30, '\xff'))});
    ASSERT_TRUE(Load(dir / "short.pdf"));
    ExpectScanIsTheRendering({40, 60, 72, true});
    // The front id is the extracted scan: the helper keeps it before the rendering, and the
    // refused extraction above kept nothing.
    const std::vector<uint8_t> grey = Thresholded(ids.front());
    // The first sample lies in row 0, which has data, and the last in row 59, which has none. This
    // fixes the tones themselves, where the helper only shows that scan and rendering agree.
    EXPECT_EQ(grey.front(), 255);
    EXPECT_EQ(grey.back(), 0);
}

} // namespace
} // namespace nv
