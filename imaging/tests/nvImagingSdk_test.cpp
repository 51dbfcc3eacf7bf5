// The real imaging SDK layer: loading and saving every format (checked with the Debian tools),
// multipage TIFF and JBIG2, binarisation, the pixel budget, the default resolution and the
// safe replacement of files.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/sdk/nvImagingSdk_internal.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Each test gets its own folder, imaging object and list of image ids. Ids put in the list are
// released after the test, also when an ASSERT has ended it early, so a test that creates an image
// without Load has to add the id itself or release it by hand.
class ImagingSdk : public ::testing::Test {
protected:
    // The factory is not kept: img is used on its own for the whole test.
    void SetUp() override { img = sdk::CreateRealGdPictureSdk()->CreateImaging(); }
    // Runs before the members are destroyed, so img is still there to release the images. An id
    // may already have been released by the test, as the dropped TIFF handle is; the second
    // release then only returns a status, which is ignored here.
    void TearDown() override {
        for (int32_t id : ids)
            img->ReleaseGdPictureImage(id);
    }
    // Returns 0 when the file cannot be read and then records nothing. The reason has to be taken
    // from GetStat before another call on img replaces it.
    int32_t Load(const std::string &path) {
        int32_t id = img->CreateGdPictureImageFromFile(W(path));
        if (id)
            ids.push_back(id);
        return id;
    }
    // Asks ImageMagick, so that a file is judged by a reader other than the SDK. The [0] limits
    // the answer to the first image of a file with several. The path goes to the shell without
    // quotes and must not contain spaces.
    std::string Identify(const std::string &path, const char *format = "%w %h %z") {
        std::string out;
        Shell(std::string("identify -format '") + format + "' " + path + "[0]", &out);
        return out;
    }
    TempDir dir;
    std::unique_ptr<sdk::IGdPictureImaging> img;
    std::vector<int32_t> ids;
    // Starts at the limit in force, so nothing changes for a test until it calls Set.
    sdk::ScopedPixelBudget budget{sdk::PixelBudget()};
};

// The picture is 40 by 30, so a reader that swaps width and height is caught. The options of each
// case stand between the picture and the output name, where ImageMagick applies them to the file
// it writes.
TEST_F(ImagingSdk, LoadsEveryFormatWithItsDepthAndResolution) {
    struct Case {
        const char *File, *Make;
        int Depth;
        float Dpi;
    };
    // Resolutions are expected in dots per inch whatever unit the file uses: 118 per centimetre
    // times 2.54 is 299.72. Files made without a resolution must report 96, and the GIF, though a
    // palette format, must come back with 24 bits.
    const Case cases[] = {
        {"g4.tif", "-density 300 -units PixelsPerInch -monochrome -compress group4", 1, 300},
        {"grey.png", "-colorspace gray -depth 8", 8, 96}, // PNG without resolution
        {"colour.jpg", "-density 150 -units PixelsPerInch", 24, 150},
        {"colour.bmp", "-type TrueColor", 24, 96},
        {"pal.gif", "", 24, 96},
        {"colour.jp2", "-depth 8", 24, 96}, // the reader takes 8 bits per sample
        {"colour.tga", "", 24, 96},
        {"cm.tif", "-density 118 -units PixelsPerCentimeter", 24, 299.72f},
    };
    for (const auto &c : cases) {
        const std::string path = dir / c.File;
        ASSERT_EQ(
            Shell(std::string("convert -size 40x30 gradient:red-blue ") + c.Make + " " + path), 0)
            << c.File;
        int32_t id = Load(path);
        ASSERT_NE(id, 0) << c.File << " status " << uint32_t(img->GetStat());
        EXPECT_EQ(img->GetWidth(id), 40) << c.File;
        EXPECT_EQ(img->GetHeight(id), 30) << c.File;
        EXPECT_EQ(img->GetBitDepth(id), c.Depth) << c.File;
        // The margin of half a dot allows for formats that store the resolution as a rounded
        // number or in another unit.
        EXPECT_NEAR(img->GetHorizontalResolution(id), c.Dpi, 0.5) << c.File;
        EXPECT_NEAR(img->GetVerticalResolution(id), c.Dpi, 0.5) << c.File;
    }
}

TEST_F(ImagingSdk, SavesEveryFormatReadableByImageMagick) {
    ASSERT_EQ(Shell("convert -size 40x30 gradient:red-blue " + (dir / "src.png")), 0);
    int32_t id = Load(dir / "src.png");
    ASSERT_NE(id, 0);
    struct Case {
        const char *File;
        // The save methods take different extra arguments; wrapping each in a function of the path
        // alone lets one loop run them all. The functions refer to id, so it must stay loaded
        // until the loop ends.
        std::function<GdPictureStatus(const String &)> Save;
        const char *Format;
    };
    const Case cases[] = {
        {"a.tif", [&](const String &p) { return img->SaveAsTIFF(id, p, 5); }, "TIFF"},
        {"a.jpg", [&](const String &p) { return img->SaveAsJPEG_2(id, p, 80); }, "JPEG"},
        {"a.png", [&](const String &p) { return img->SaveAsPNG(id, p); }, "PNG"},
        {"a.bmp", [&](const String &p) { return img->SaveAsBMP(id, p); }, "BMP"},
        {"a.gif", [&](const String &p) { return img->SaveAsGIF(id, p); }, "GIF"},
        {"a.tga", [&](const String &p) { return img->SaveAsTGA(id, p); }, "TGA"},
        {"a.jp2", [&](const String &p) { return img->SaveAsJP2_2(id, p, 52); }, "JP2"},
    };
    for (const auto &c : cases) {
        const std::string path = dir / c.File;
        ASSERT_EQ(c.Save(W(path)), GdPictureStatus::OK) << c.File;
        // The answer looks like "PNG 40 30", so only as many characters as the expected name has
        // are compared. An empty answer from a failed identify gives an empty string and a failed
        // check.
        EXPECT_EQ(Identify(path, "%m %w %h").substr(0, strlen(c.Format)), c.Format) << c.File;
        // The space before 40 keeps a width such as 140 from matching.
        EXPECT_NE(Identify(path, "%m %w %h").find(" 40 30"), std::string::npos) << c.File;
        // Our own reader takes back what we wrote.
        int32_t back = Load(path);
        ASSERT_NE(back, 0) << c.File;
        EXPECT_EQ(img->GetWidth(back), 40) << c.File;
    }
    // The TIFF carries the asked compression and the default resolution.
    std::string info;
    // The source PNG was made without a resolution, so the 96 looked for in the TIFF can only be
    // the SDK's default. LZW answers to the compression code 5 passed to SaveAsTIFF.
    Shell("tiffinfo " + (dir / "a.tif"), &info);
    EXPECT_NE(info.find("LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("96"), std::string::npos) << info;
    // Unknown ids fail cleanly.
    EXPECT_EQ(img->SaveAsPNG(987654, W(dir / "x.png")), GdPictureStatus::InvalidParameter);
}

// The id of the first page also stands for the open multipage file: saving starts it, each add
// call names it together with the image to append, and closing it puts the file in place.
TEST_F(ImagingSdk, MultipageTiffWrittenAndRead) {
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -fill black -draw 'rectangle 5,5 30,30' "
                    "-monochrome " +
                    (dir / "p.png")),
              0);
    // Two loads of one file give two separate images. The first holds the open file, the second
    // supplies both added pages.
    int32_t a = Load(dir / "p.png");
    int32_t b = Load(dir / "p.png");
    ASSERT_TRUE(a && b);
    const std::string target = dir / "multi.tif";
    ASSERT_EQ(img->TiffSaveAsMultiPageFile_2(a, W(target), 65536, 90), GdPictureStatus::OK);
    // The first library message is shown when this fails; the list is tested first because
    // indexing an empty one is undefined.
    ASSERT_EQ(img->TiffAddToMultiPageFile_3(a, b, 5, 90), GdPictureStatus::OK)
        << (img->LastWarnings().empty() ? "" : img->LastWarnings()[0]);
    // No compression is given here. The counts below expect CCITT Group 4 for this bitonal page,
    // as for the first one.
    ASSERT_EQ(img->TiffAddToMultiPageFile(a, b), GdPictureStatus::OK);
    EXPECT_NE(access(target.c_str(), F_OK), 0); // not there before the close
    ASSERT_EQ(img->TiffCloseMultiPageFile(a), GdPictureStatus::OK);
    std::string info;
    Shell("tiffinfo " + target, &info);
    size_t g4 = 0, lzw = 0;
    // Counts the matches: after each hit p moves one character on, otherwise find would return the
    // same place for ever. The loop ends when find returns npos.
    for (size_t p = 0; (p = info.find("CCITT Group 4", p)) != std::string::npos; ++p)
        ++g4;
    for (size_t p = 0; (p = info.find("LZW", p)) != std::string::npos; ++p)
        ++lzw;
    // Pages 1 and 3 are Group 4 and page 2, added with code 5, is LZW.
    EXPECT_EQ(g4, 2u) << info;
    EXPECT_EQ(lzw, 1u) << info;

    int32_t m = img->TiffCreateMultiPageFromFile(W(target));
    ASSERT_NE(m, 0);
    // This id did not come from Load, so it is recorded by hand for TearDown.
    ids.push_back(m);
    EXPECT_TRUE(img->TiffIsMultiPage(m));
    EXPECT_EQ(img->TiffGetPageCount(m), 3);
    // Pages count from 1, so with three pages both 0 and 4 are refused below.
    EXPECT_EQ(img->TiffSelectPage(m, 2), GdPictureStatus::OK);
    // Code 5 belongs to the second page alone, so this shows that the selection really moved and
    // that the compression is the selected page's, not the file's.
    EXPECT_EQ(img->GetTiffCompression(m), 5u);
    EXPECT_EQ(img->GetBitDepth(m), 1);
    EXPECT_EQ(img->TiffSelectPage(m, 4), GdPictureStatus::InvalidParameter);
    EXPECT_EQ(img->TiffSelectPage(m, 0), GdPictureStatus::InvalidParameter);

    // A handle released without closing leaves neither the target nor a work file.
    const std::string dropped = dir / "dropped.tif";
    // The file is started but not closed before its handle is released. The check below knows a
    // work file by the ~~~ in its name and looks at the whole folder, so it also covers the file
    // closed above.
    int32_t c = Load(dir / "p.png");
    ASSERT_EQ(img->TiffSaveAsMultiPageFile(c, W(dropped), 4), GdPictureStatus::OK);
    img->ReleaseGdPictureImage(c);
    for (const auto &name : dir.Names())
        EXPECT_EQ(name.find("~~~"), std::string::npos) << name;
    EXPECT_NE(access(dropped.c_str(), F_OK), 0);
}

TEST_F(ImagingSdk, Jbig2RoundTripsThroughJbig2dec) {
    // The width of 301 is 37 whole bytes and 5 bits, so each row ends in a partly used byte and a
    // mistake with the padding bits would change the decoded picture.
    ASSERT_EQ(Shell("convert -size 301x97 xc:white -fill black -draw 'circle 50,50 80,80' "
                    "-draw 'rectangle 200,3 290,90' -monochrome " +
                    (dir / "p.pbm")),
              0);
    int32_t id = Load(dir / "p.pbm");
    ASSERT_NE(id, 0);
    // The bitonal source must load as 1 bit per pixel; otherwise the comparison below would also
    // measure a conversion.
    ASSERT_EQ(img->GetBitDepth(id), 1);
    const std::string target = dir / "p.jb2";
    ASSERT_EQ(img->SaveAsJBIG2(id, W(target)), GdPictureStatus::OK);
    ASSERT_EQ(Shell("jbig2dec -t pbm -o " + (dir / "back.pbm") + " " + target), 0);
    std::string diff;
    // compare prints its figure on the error stream, hence the redirection inside the brackets
    // that lets Shell collect it. The AE metric counts differing pixels, so only the text 0 means
    // an exact round trip. Its exit status is not used.
    Shell("(compare -metric AE " + (dir / "p.pbm") + " " + (dir / "back.pbm") + " null: 2>&1)",
          &diff);
    EXPECT_EQ(diff, "0");

    // Our reader gives back the same pixels; cut files fail cleanly.
    int32_t back = Load(target);
    ASSERT_NE(back, 0) << uint32_t(img->GetStat());
    // Both images are expanded to one byte per pixel, which compares the pixels themselves and
    // leaves out row padding.
    std::vector<uint8_t> a, b;
    img->GetPixelArrayByte8bpp(id, a);
    img->GetPixelArrayByte8bpp(back, b);
    EXPECT_EQ(a, b);
    const auto bytes = ReadBytes(target);
    // The lengths cover an empty file, two cuts near the start and one in the middle. The fixed
    // lengths need the encoded file to have at least 30 bytes, or the iterator below would run
    // past its end.
    for (size_t n : {size_t(0), size_t(9), size_t(30), bytes.size() / 2}) {
        WriteBytes(dir / "cut.jb2", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        EXPECT_EQ(Load(dir / "cut.jb2"), 0) << n;
    }

    // Two pages in one file.
    int32_t second = Load(dir / "p.pbm");
    const std::string multi = dir / "m.jb2";
    // As with TIFF, the first image's id stands for the open file until the close call.
    ASSERT_EQ(img->JBIG2SaveAsMultiPageFile(id, W(multi)), GdPictureStatus::OK);
    ASSERT_EQ(img->JBIG2AddToMultiPageFile(id, second), GdPictureStatus::OK);
    ASSERT_EQ(img->JBIG2CloseMultiPageFile(id), GdPictureStatus::OK);
    // jbig2dec writes the pages one after the other into one PBM file.
    ASSERT_EQ(Shell("jbig2dec -t pbm -o " + (dir / "all.pbm") + " " + multi), 0);
    auto one = ReadBytes(dir / "back.pbm"), all = ReadBytes(dir / "all.pbm");
    // Both pages hold the same picture, so the output must be the single-page output twice, header
    // included. The size is asserted first because std::equal below reads one.size() bytes from
    // the second half.
    ASSERT_EQ(all.size(), 2 * one.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), all.begin() + long(one.size())));
}

// The gradient is made 64 wide and 256 high, black at the top, and turned counter-clockwise to 256
// by 64. Black is then at the left and the grey value rises by about one for each column.
TEST_F(ImagingSdk, BinarisationModesOnAGreyRamp) {
    ASSERT_EQ(Shell("convert -size 64x256 gradient:black-white -rotate -90 -depth 8 " +
                    (dir / "ramp.png")),
              0);
    struct Case {
        const char *Name;
        std::function<GdPictureStatus(int32_t)> Convert;
        double MinBlack, MaxBlack;
    };
    // A split at the middle grey turns about 128 of 256 columns black, a share of 0.5. Bradley and
    // Sauvola compare a pixel with its surroundings, so on a smooth ramp their share can be far
    // lower; their ranges only demand that some, but not nearly half or more, turns black.
    const Case cases[] = {
        {"default", [&](int32_t i) { return img->ConvertTo1Bpp(i); }, 0.45, 0.55},
        {"fast", [&](int32_t i) { return img->ConvertTo1BppFast(i); }, 0.45, 0.55},
        {"bradley", [&](int32_t i) { return img->ConvertTo1BppBradley(i, 38); }, 0.01, 0.40},
        {"sauvola", [&](int32_t i) { return img->ConvertTo1BppSauvola(i, 0.35f); }, 0.01, 0.45},
        {"otsu", [&](int32_t i) { return img->ConvertTo1BppAT(i); }, 0.40, 0.60},
    };
    for (const auto &c : cases) {
        // The conversions change the image in place, so each case needs a fresh copy of the ramp.
        int32_t id = Load(dir / "ramp.png");
        ASSERT_NE(id, 0);
        // The pixel indexes below use 256 as the row length and rely on this.
        ASSERT_EQ(img->GetWidth(id), 256);
        ASSERT_EQ(c.Convert(id), GdPictureStatus::OK) << c.Name;
        EXPECT_EQ(img->GetBitDepth(id), 1) << c.Name;
        EXPECT_EQ(img->GetPixelFormat(id), sdk::PixelFormat::Format1bppIndexed);
        std::vector<uint8_t> px;
        ASSERT_EQ(img->GetPixelArrayByte8bpp(id, px), GdPictureStatus::OK);
        size_t black = 0;
        for (uint8_t v : px)
            black += v == 0;
        const double frac = double(black) / double(px.size());
        EXPECT_GE(frac, c.MinBlack) << c.Name;
        EXPECT_LE(frac, c.MaxBlack) << c.Name;
        // Row 32 is in the middle of the 64 rows, away from the upper and lower edges where a
        // local method sees a smaller neighbourhood.
        EXPECT_EQ(px[32 * 256 + 0], 0) << c.Name;     // the dark end is black
        EXPECT_EQ(px[32 * 256 + 255], 255) << c.Name; // the light end white
    }
}

// An image shows nothing only when every pixel is the same: the pixel past the last whole
// word of a row counts, and so does the alpha of an image that has it (black text on a
// transparent black ground shows its text, as the image's readers put it over white).
TEST_F(ImagingSdk, BlankImagesAreOneColourAlphaIncluded) {
    // The cases put the odd pixel where a shortcut would miss it. In dot.pbm it is at column 32,
    // the first after a full 32-bit word; in faint.png it is in the last column and only one level
    // off white, 254 against 255. clear.png and text.png have the same colour everywhere and
    // differ in alpha alone.
    const struct {
        const char *Name, *Convert; // ImageMagick's arguments
        bool Blank;
    } cases[] = {
        {"white.pbm", "-size 33x2 xc:white -monochrome", true},
        {"dot.pbm", "-size 33x2 xc:white -fill black -draw 'point 32,0' -monochrome", false},
        {"white.png", "-size 5x2 xc:white -depth 8 -type Grayscale", true},
        {"faint.png",
         "-size 5x2 xc:white -fill 'gray(254)' -draw 'point 4,0' -depth 8 -type Grayscale", false},
        {"colour.png", "-size 5x2 xc:'rgb(10,200,30)' PNG24:", true},
        {"clear.png", "-size 40x20 xc:'rgba(0,0,0,0)' PNG32:", true},
        {"text.png",
         "-size 40x20 xc:'rgba(0,0,0,0)' -fill black -draw 'rectangle 10,5 29,14' PNG32:", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string args = c.Convert;
        // An argument that ends in a colon, such as PNG32:, is ImageMagick's prefix for the output
        // format and must touch the file name. With a space between them it would be read as an
        // argument of its own.
        const bool prefixed = args.back() == ':';
        ASSERT_EQ(Shell("convert " + args + (prefixed ? "" : " ") + (dir / c.Name)), 0);
        const int32_t id = Load(dir / c.Name);
        ASSERT_NE(id, 0);
        EXPECT_EQ(img->IsBlank(id), c.Blank);
    }
}

// A page that shows nothing to recognise: one colour, or specks of up to a fiftieth of an inch
// (6 pixels at 300 dpi) lying apart that make up at most a hundredth of it, dark on light or
// light on dark; dots close together (a dotted line) are no specks. Marks are what differs from
// the paper by more than kBlankContrast, however light: light grey or light blue text is no
// specks, nor is text on a transparent ground; a scanner's noise over blank paper is none.
TEST_F(ImagingSdk, BlankPagesAreOneColourOrSpecks) {
    // The drawing commands are built first. The dots of the dotted line are 2 by 2 pixels with
    // gaps of 2; all 50 together cover 200 of 360000 pixels, so only their closeness can keep that
    // page from being blank.
    std::string specks, dense, dotted;
    for (int x = 100; x < 300; x += 4)
        dotted += " rectangle " + std::to_string(x) + ",200 " + std::to_string(x + 1) + ",201";
    // Three specks of dust close together.
    specks += " rectangle 400,500 402,502 rectangle 406,503 407,504 rectangle 403,508 405,510";
    // Forty squares of 3 by 3 pixels run down a diagonal, 13 across and 11 down from one to the
    // next. With the dust above they cover 382 pixels, about 0.1 percent of the page and well
    // below the limit of 3600.
    for (int i = 0; i < 40; ++i)
        specks += " rectangle " + std::to_string(20 + i * 13) + "," + std::to_string(30 + i * 11) +
                  " " + std::to_string(22 + i * 13) + "," + std::to_string(32 + i * 11);
    // A grid of 100 rows with 20 dots of 4 pixels covers 8000 pixels, about 2.2 percent. Each dot
    // is small enough for a speck, but the sum is above one hundredth of the page.
    for (int y = 0; y < 600; y += 6)
        for (int x = 0; x < 600; x += 30)
            dense += " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(x + 1) + "," + std::to_string(y + 1);
    // The speck size is measured in inches, so the resolution has to be in the file: at 300 dpi a
    // fiftieth of an inch is 6 pixels.
    const std::string at300 = " -density 300 -units PixelsPerInch ";
    // Several cases come in pairs around a limit. Columns 100 to 105 make a mark of 6 pixels, 100
    // to 106 one of 7. A bar 20 levels below white is passed over although it covers 5921 pixels,
    // while the same bar 55 levels below white counts. Four pixels at 100 dpi are too many because
    // the limit there is 2.
    const struct {
        const char *Name;
        std::string Convert; // ImageMagick's arguments
        bool Blank;
    } cases[] = {
        {"white.pbm", "-size 600x600 xc:white -monochrome", true},
        {"specks.png",
         "-size 600x600 xc:white -fill black -draw '" + specks + "'" + at300 + "-monochrome", true},
        {"light specks on black.png",
         "-size 600x600 xc:black -fill white -draw '" + specks + "'" + at300 + "-monochrome", true},
        {"grey specks on grey.png",
         "-size 600x600 xc:'gray(230)' -fill 'gray(90)' -draw '" + specks + "'" + at300 +
             "-depth 8 -type Grayscale",
         true},
        {"faint marks.png",
         "-size 600x600 xc:white -fill 'gray(235)' -draw 'rectangle 10,10 200,40'" + at300 +
             "-depth 8 -type Grayscale",
         true},
        {"light grey marks.png",
         "-size 600x600 xc:white -fill 'gray(200)' -draw 'rectangle 10,10 200,40'" + at300 +
             "-depth 8 -type Grayscale",
         false},
        {"light blue text.png",
         "-size 600x600 xc:white -fill 'rgb(100,150,255)' -pointsize 20 -annotate +20+100 "
         "'Light blue words'" +
             at300 + "-type TrueColor",
         false},
        {"yellow text.png",
         "-size 600x600 xc:white -fill 'rgb(255,204,0)' -pointsize 20 -annotate +20+100 "
         "'Yellow words'" +
             at300 + "-type TrueColor",
         false},
        {"text on a transparent ground.png",
         "-size 600x600 xc:none -fill black -pointsize 20 -annotate +20+100 'Black words'" + at300 +
             "PNG32:",
         false},
        {"noise over grey paper.png",
         "-size 600x600 xc:'gray(242)' -attenuate 0.3 +noise Gaussian -colorspace Gray" + at300 +
             "-depth 8",
         true},
        {"a mark of 6 pixels.png",
         "-size 600x600 xc:white -fill black -draw 'rectangle 100,100 105,101'" + at300 +
             "-monochrome",
         true},
        {"a mark of 7 pixels.png",
         "-size 600x600 xc:white -fill black -draw 'rectangle 100,100 106,101'" + at300 +
             "-monochrome",
         false},
        {"a dotted line.png",
         "-size 600x600 xc:white -fill black -draw '" + dotted + "'" + at300 + "-monochrome",
         false},
        {"a thin line.png",
         "-size 600x600 xc:white -fill black -draw 'line 10,300 400,300'" + at300 + "-monochrome",
         false},
        {"too many specks.png",
         "-size 600x600 xc:white -fill black -draw '" + dense + "'" + at300 + "-monochrome", false},
        {"a mark of 4 pixels at 100 dpi.png",
         "-size 200x200 xc:white -fill black -draw 'rectangle 50,50 53,53' -density 100 -units "
         "PixelsPerInch -monochrome",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // The case names contain spaces and the path is not quoted for the shell, so one plain
        // name serves all cases and each overwrites the last. The PNG also carries the resolution
        // to the reader.
        const std::string path = dir / "page.png";
        // A format prefix must again be joined to the path without a space.
        const bool prefixed = c.Convert.back() == ':';
        ASSERT_EQ(Shell("convert " + c.Convert + (prefixed ? "" : " ") + path), 0);
        const int32_t id = Load(path);
        ASSERT_NE(id, 0);
        EXPECT_EQ(img->IsBlankPage(id), c.Blank);
    }
}

TEST_F(ImagingSdk, PixelBudgetRefusesBeforeDecoding) {
    ASSERT_EQ(Shell("convert -size 200x100 xc:white " + (dir / "a.png") +
                    " && convert -size 200x100 xc:white " + (dir / "a.tif")),
              0);
    // The limit is one pixel below the 20000 of the pictures. Setting it to exactly 20000 further
    // down lets the same PNG load, so the budget itself is still allowed.
    budget.Set(200 * 100 - 1);
    for (const char *f : {"a.png", "a.tif"}) {
        EXPECT_EQ(Load(dir / f), 0) << f;
        EXPECT_EQ(img->GetStat(), GdPictureStatus::OutOfMemory) << f;
    }
    // The budget covers new images as well as files: a million pixels are refused with the same
    // status.
    EXPECT_EQ(img->CreateNewGdPictureImage(1000, 1000, 24, 0xFFFFFFFF), 0);
    EXPECT_EQ(img->GetStat(), GdPictureStatus::OutOfMemory);
    budget.Set(200 * 100);
    int32_t id = Load(dir / "a.png");
    ASSERT_NE(id, 0);
    // The enlarged image would have 40000 pixels. The refusal must leave the image usable, as the
    // next call shrinks the same id to 5000 pixels.
    EXPECT_EQ(img->Resize(id, 400, 100, 0), GdPictureStatus::OutOfMemory);
    EXPECT_EQ(img->Resize(id, 100, 50, 0), GdPictureStatus::OK);
}

TEST_F(ImagingSdk, IdentifiersAreNeverReused) {
    // This id is released by hand in the test and so is not added to ids.
    int32_t a = img->CreateNewGdPictureImage(4, 4, 8, 0);
    ASSERT_NE(a, 0);
    EXPECT_EQ(img->ReleaseGdPictureImage(a), GdPictureStatus::OK);
    EXPECT_EQ(img->ReleaseGdPictureImage(a), GdPictureStatus::InvalidParameter);
    int32_t b = img->CreateNewGdPictureImage(4, 4, 8, 0);
    ids.push_back(b);
    // A released id is not given out again: the next image gets a higher one, so an id kept too
    // long cannot come to mean another image.
    EXPECT_GT(b, a);
    // A getter has no status to return, so an unknown id gives 0 and the reason is left in
    // GetStat.
    EXPECT_EQ(img->GetWidth(a), 0);
    EXPECT_EQ(img->GetStat(), GdPictureStatus::InvalidParameter);

    // At the end of the range the store is exhausted: no identifier is given twice, the images
    // there stay; the process's store, and its images, come back after the scope.
    {
        // A store of its own, starting two steps from overflow, reaches the end of the range
        // without creating billions of images. The inner braces matter: the process's store is
        // back only when this object is destroyed.
        const sdk::detail::ScopedImageStore store(
            std::make_shared<sdk::detail::ImageStore>(INT32_MAX - 1));
        const int32_t last = img->CreateNewGdPictureImage(4, 4, 8, 0);
        EXPECT_EQ(last, INT32_MAX - 1);
        EXPECT_EQ(img->CreateNewGdPictureImage(4, 4, 8, 0), 0);
        EXPECT_EQ(img->GetStat(), GdPictureStatus::OutOfMemory);
        EXPECT_EQ(img->ReleaseGdPictureImage(last), GdPictureStatus::OK);
        // Releasing the last image does not make room, because what has run out is the ids and not
        // the space.
        EXPECT_EQ(img->CreateNewGdPictureImage(4, 4, 8, 0), 0);
        EXPECT_EQ(img->GetWidth(b), 0); // not in this store
    }
    EXPECT_EQ(img->GetWidth(b), 4);
    const int32_t c = img->CreateNewGdPictureImage(4, 4, 8, 0);
    ids.push_back(c);
    // The count goes on from where the process's store stood; the high ids of the temporary store
    // have no effect on it.
    EXPECT_GT(c, b);
}

TEST_F(ImagingSdk, LibraryMessagesAreCollectedNotPrinted) {
    auto bytes = std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0,  0, 0, 1, 0, 0x00, 0x01, 3,
                                      0,   1,   0,  0, 0, 10, 0, 0, 0, 0, 0,    0,    0};
    WriteBytes(dir / "broken.tif", bytes);
    WriteBytes(dir / "junk.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    ::testing::internal::CaptureStderr();
    // The error stream is already being captured here, so a message printed by an image library
    // during the loads would end up in err and fail the test.
    EXPECT_EQ(Load(dir / "broken.tif"), 0);
    // The messages are fetched straight after the broken TIFF, before the next load can replace
    // them. They are checked only after the capture has ended.
    auto warnings = img->LastWarnings();
    EXPECT_EQ(Load(dir / "junk.png"), 0);
    EXPECT_EQ(Load(dir / "missing.png"), 0);
    EXPECT_EQ(img->GetStat(), GdPictureStatus::FileNotFound);
    // Reading the captured text also ends the capture, so the output of the checks below reaches
    // the terminal again.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_FALSE(warnings.empty());
}

TEST_F(ImagingSdk, ReplacingAFileKeepsItsModeAndLeavesNoWorkFile) {
    const std::string target = dir / "t.png";
    // The old content is not an image: the file is only replaced, never read.
    WriteBytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    int32_t id = img->CreateNewGdPictureImage(8, 8, 24, 0xFF00FF00);
    ids.push_back(id);
    ASSERT_EQ(img->SaveAsPNG(id, W(target)), GdPictureStatus::OK);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permissions with the set-user, set-group and
    // sticky bits, so a stray special bit would show as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Identify(target, "%m"), "PNG");
    EXPECT_EQ(dir.Names().size(), 1u);
    // Its mode without a set-user or set-group bit: the replaced file may be another user's,
    // the new one is this process's.
    ASSERT_EQ(chmod(target.c_str(), 06755), 0);
    ASSERT_EQ(img->SaveAsPNG(id, W(target)), GdPictureStatus::OK);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // A writer that fails leaves the original as it was and removes its work file.
    WriteBytes(target, {'o', 'l', 'd'});
    // The writer puts its three bytes into the work file and then returns false all the same. This
    // is the harder failure, with data already written, and the target must still hold its old
    // text.
    EXPECT_NE(sdk::detail::WriteFileSafely(
                  target, [](int fd) { return write(fd, "new", 3) == 3 && false; }),
              GdPictureStatus::OK);
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Names().size(), 1u);
    // A target in a folder that does not exist cannot be written.
    EXPECT_EQ(img->SaveAsPNG(id, W(dir / "no/such/t.png")), GdPictureStatus::CanNotCreateFile);
}

TEST_F(ImagingSdk, FilesCommittedInABatchAreRenamedWhenItFinishes) {
    // Reports success only if the whole text was written, so a short write counts as a failure. No
    // terminating zero is written, which is why the byte lists below match the text exactly.
    const auto writeText = [](const std::string &path, const char *text) {
        return sdk::detail::WriteFileSafely(path, [text](int fd) {
            const size_t n = std::strlen(text);
            return write(fd, text, n) == ssize_t(n);
        });
    };
    const std::string a = dir / "a.txt", b = dir / "b.txt", blocked = dir / "blocked";
    WriteBytes(a, {'o', 'l', 'd'});
    {
        // While a batch is open, WriteFileSafely still writes the data at once but leaves the
        // rename to Finish, so a caller must not expect to see the new content at the target
        // before then.
        sdk::detail::CommitBatch batch;
        sdk::detail::CommitBatch inner; // idle: the outer batch takes the files
        ASSERT_EQ(writeText(a, "new a"), GdPictureStatus::OK);
        ASSERT_EQ(writeText(b, "new b"), GdPictureStatus::OK);
        // Until the batch finishes the targets are as they were, the data in work files.
        EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_FALSE(std::filesystem::exists(b));
        // The three names are a.txt with its old text and one work file each for a and b.
        EXPECT_EQ(dir.Names().size(), 3u);
        // Finishing the idle inner batch succeeds and renames nothing, so a nested step cannot put
        // the outer batch's files in place early.
        EXPECT_TRUE(inner.Finish());
        EXPECT_FALSE(std::filesystem::exists(b));
        EXPECT_TRUE(batch.Finish());
        EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'n', 'e', 'w', ' ', 'a'}));
        EXPECT_EQ(ReadBytes(b), (std::vector<uint8_t>{'n', 'e', 'w', ' ', 'b'}));
        EXPECT_EQ(dir.Names().size(), 2u);

        // A file that cannot take its target's place fails the batch and is removed; the
        // others are renamed.
        ASSERT_TRUE(std::filesystem::create_directories(blocked + "/x"));
        ASSERT_EQ(writeText(blocked, "file"), GdPictureStatus::OK);
        ASSERT_EQ(writeText(a, "newer"), GdPictureStatus::OK);
        // The same batch is used again after its first Finish. One failed rename makes the result
        // false but does not stop the file written after it, a.txt, from being renamed.
        EXPECT_FALSE(batch.Finish());
        EXPECT_TRUE(std::filesystem::is_directory(blocked));
        EXPECT_EQ(ReadBytes(a), (std::vector<uint8_t>{'n', 'e', 'w', 'e', 'r'}));
        // These are a.txt, b.txt and the folder; the work file meant for the folder's place is
        // gone.
        EXPECT_EQ(dir.Names().size(), 3u);

        // A batch left early (an exception) still keeps what was written.
        ASSERT_EQ(writeText(b, "last"), GdPictureStatus::OK);
    }
    EXPECT_EQ(ReadBytes(b), (std::vector<uint8_t>{'l', 'a', 's', 't'}));
    EXPECT_EQ(dir.Names().size(), 3u);
    // Without a batch a file is in place when the write returns.
    ASSERT_EQ(writeText(b, "now"), GdPictureStatus::OK);
    EXPECT_EQ(ReadBytes(b), (std::vector<uint8_t>{'n', 'o', 'w'}));
}

TEST_F(ImagingSdk, CleanUpFiltersOnABitonalPage) {
    // A page with a black frame, a long rule, a speck and a block of text-like marks.
    ASSERT_EQ(Shell("convert -size 400x300 xc:white -fill black -draw 'rectangle 0,0 399,9' "
                    "-draw 'rectangle 0,290 399,299' -draw 'rectangle 0,0 9,299' "
                    "-draw 'rectangle 390,0 399,299' -draw 'rectangle 40,150 360,151' "
                    "-draw 'point 200,60' -draw 'rectangle 100,200 140,240' -monochrome " +
                    (dir / "page.pbm")),
              0);
    // Reads the whole image again on each call, because the filters change it in place and an
    // earlier array would be out of date. The position must lie inside the image, as the index is
    // not checked.
    auto blackAt = [&](int32_t id, size_t x, size_t y) {
        std::vector<uint8_t> px;
        img->GetPixelArrayByte8bpp(id, px);
        return px[y * size_t(img->GetWidth(id)) + x] == 0;
    };
    int32_t id = Load(dir / "page.pbm");
    ASSERT_TRUE(blackAt(id, 200, 60));
    // The speck is one single pixel and the block is 41 by 41, so a filter for small marks has to
    // tell them apart. The block is checked again after the next filter too.
    ASSERT_EQ(img->FxBitonalDespeckleAdvanced(id, 0, 5), GdPictureStatus::OK);
    EXPECT_FALSE(blackAt(id, 200, 60)); // the speck is gone
    EXPECT_TRUE(blackAt(id, 120, 220)); // the block stays
    ASSERT_EQ(img->RemoveLines(id, 1), GdPictureStatus::OK);
    EXPECT_FALSE(blackAt(id, 200, 150)); // the rule is gone
    EXPECT_TRUE(blackAt(id, 120, 220));
    EXPECT_EQ(img->RemoveLines(id, 3), GdPictureStatus::InvalidParameter);

    // A fresh copy is needed, as the first one has already been changed by the filters. The frame
    // is 10 pixels thick on all sides, so cropping leaves 400 - 20 = 380 by 300 - 20 = 280.
    int32_t framed = Load(dir / "page.pbm");
    ASSERT_EQ(img->CropBlackBordersEx(framed), GdPictureStatus::OK);
    EXPECT_EQ(img->GetWidth(framed), 380);
    EXPECT_EQ(img->GetHeight(framed), 280);

    // Softening a bitonal image gives grey; a thumbnail keeps the aspect ratio.
    int32_t soft = Load(dir / "page.pbm");
    ASSERT_EQ(img->FxSoften(soft, 95), GdPictureStatus::OK);
    EXPECT_EQ(img->GetBitDepth(soft), 8);
    // 400 by 300 fitted into 100 by 100 is scaled by a quarter, giving 100 by 75. The second
    // variant takes a background colour and returns the full height of 100.
    int32_t thumb = img->CreateThumbnailHQ(soft, 100, 100);
    ids.push_back(thumb);
    EXPECT_EQ(img->GetWidth(thumb), 100);
    EXPECT_EQ(img->GetHeight(thumb), 75);
    int32_t padded = img->CreateThumbnailHQ_2(soft, 100, 100, 0xFFFFFFFF);
    ids.push_back(padded);
    EXPECT_EQ(img->GetHeight(padded), 100);
}

TEST_F(ImagingSdk, MarkReadingOfBoxesAndOvals) {
    // Two empty boxes, a filled box, a crossed box and a filled oval.
    ASSERT_EQ(Shell("convert -size 400x100 xc:white -fill none -stroke black -strokewidth 2 "
                    "-draw 'rectangle 10,10 50,50' -draw 'rectangle 70,10 110,50' "
                    "-draw 'rectangle 130,10 170,50' -draw 'line 130,10 170,50' "
                    "-draw 'line 170,10 130,50' -fill black -draw 'rectangle 70,10 110,50' "
                    "-draw 'ellipse 250,30 30,18 0,360' -type Grayscale " +
                    (dir / "form.png")),
              0);
    int32_t id = Load(dir / "form.png");
    ASSERT_NE(id, 0);
    // An area is left, top, width and height. A box drawn from 10 to 50 includes both ends and so
    // is 41 wide. The areas are in drawing order: empty, filled, crossed.
    const std::vector<sdk::SdkRectF> boxes = {
        {10, 10, 41, 41}, {70, 10, 41, 41}, {130, 10, 41, 41}};
    std::vector<int32_t> conf;
    // The result has one entry for each area, 1 for marked and 0 for empty, and conf is filled in
    // the same order. A high confidence can go with either answer: the empty box is above 90 as
    // well.
    auto found = img->OMRDetectMarks(id, boxes, 3, 50, conf, false);
    EXPECT_EQ(found, (std::vector<int32_t>{0, 1, 0}));
    ASSERT_EQ(conf.size(), 3u);
    EXPECT_GT(conf[0], 90);
    EXPECT_GT(conf[1], 90);
    // A cross is found by a sensitive reading only.
    found = img->OMRDetectMarks(id, {boxes[2]}, 1, 90, conf, false);
    EXPECT_EQ(found, std::vector<int32_t>{1});
    // The oval has its centre at 250,30 and radii of 30 and 18, so its area starts at 220,12 and
    // is 60 by 36. The second area is the empty box, which must stay unmarked in this reading too.
    found = img->OMRDetectOvalMarks(id, {{220, 12, 60, 36}, {10, 10, 41, 41}}, 2, 50, conf, false);
    EXPECT_EQ(found, (std::vector<int32_t>{1, 0}));
    // A value of 4 is refused: the list is empty rather than filled with zeros, so a caller can
    // tell a refusal from unmarked boxes.
    EXPECT_TRUE(img->OMRDetectMarks(id, boxes, 4, 50, conf, false).empty());
    EXPECT_EQ(img->GetStat(), GdPictureStatus::InvalidParameter);
}

TEST_F(ImagingSdk, RotatedTextOnImages) {
    // Dark pixels' bounding box of a grey image.
    auto box = [&](int32_t id) {
        // The edges start outside the image in reverse, so the first dark pixel sets all four. An
        // image without one keeps a right edge of -1, left of its left edge. The edges returned
        // are themselves dark pixels.
        std::vector<uint8_t> px;
        img->GetPixelArrayByte8bpp(id, px);
        const int w = img->GetWidth(id), h = img->GetHeight(id);
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (px[size_t(y) * size_t(w) + size_t(x)] < 128) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        return std::array<int, 4>{x0, y0, x1, y1};
    };
    int32_t flat = img->CreateNewGdPictureImage(400, 400, 8, 0xFFFFFFFF);
    int32_t turned = img->CreateNewGdPictureImage(400, 400, 8, 0xFFFFFFFF);
    ids.insert(ids.end(), {flat, turned});
    for (int32_t id : {flat, turned}) {
        // The resolution must be set before text is measured or drawn, since it turns points into
        // pixels: 12 / 72 * 144 = 24.
        img->SetHorizontalResolution(id, 144);
        img->SetVerticalResolution(id, 144);
    }
    // The unit applies to the text calls that follow, so it comes first. The height limit below
    // holds only if the size of 12 is read as points.
    ASSERT_EQ(img->FontSetUnit(3), GdPictureStatus::OK);
    const float one = img->GetTextWidth(flat, u"STAMP", u"Arial", 12, 1);
    const float two = img->GetTextWidth(flat, u"STAMP STAMP", u"Arial", 12, 1);
    EXPECT_GT(one, 20);
    // Two words and a space are a little more than twice as wide as one word. The ratio and its
    // wide margin avoid tying the test to the exact widths of one font.
    EXPECT_NEAR(two / one, 2.2, 0.3);
    ASSERT_EQ(img->DrawRotatedText(flat, 0, u"STAMP", 20, 50, 12, 1, 0xFF000000, u"Arial", true),
              GdPictureStatus::OK);
    auto b = box(flat);
    // The level text must stay to the right of and below the given point 20,50.
    EXPECT_GE(b[0], 20);
    EXPECT_GE(b[1], 50);
    EXPECT_LT(b[3], 50 + 40); // 12 pt at 144 dpi: 24 pixels high
    EXPECT_GT(b[2] - b[0], b[3] - b[1]);
    ASSERT_EQ(
        img->DrawRotatedText(turned, 90, u"STAMP", 100, 300, 12, 1, 0xFF000000, u"Arial", false),
        GdPictureStatus::OK);
    b = box(turned);
    EXPECT_GT(b[3] - b[1], b[2] - b[0]); // upwards: taller than wide
    // Turned by 90 degrees the text runs upwards from the given point, so y = 300 is its lower
    // limit.
    EXPECT_LE(b[3], 300);
    EXPECT_EQ(img->GetBitDepth(turned), 8);
    EXPECT_EQ(img->FontSetUnit(9), GdPictureStatus::InvalidParameter);
}

TEST_F(ImagingSdk, TgaReaderRefusesBadHeadersAndTruncation) {
    ASSERT_EQ(Shell("convert -size 9x7 gradient:red-blue -compress RLE " + (dir / "r.tga")), 0);
    // A valid file is the starting point, and the checks below shorten or change it in memory
    // without going through a file.
    auto good = ReadBytes(dir / "r.tga");
    ASSERT_GT(good.size(), 18u);
    GdPictureStatus st;
    auto pix = sdk::detail::ReadTGA(good.data(), good.size(), st);
    ASSERT_TRUE(pix) << uint32_t(st);
    // Lengths go up in steps of 3 through header and pixel data. A TGA header has 18 bytes, so 0
    // to 15 must give nothing; for longer input either result is accepted.
    for (size_t n = 0; n < good.size(); n += 3) {
        auto p = sdk::detail::ReadTGA(good.data(), n, st);
        (void)p; // no crash; short inputs give nothing
        if (n < 18) {
            EXPECT_FALSE(p);
        }
    }
    auto huge = good;
    // Width and height are two little-endian 16-bit numbers at offsets 12 and 14. About 4.3
    // thousand million pixels are far above the budget of 1048576, and the status shows that the
    // size was refused, not the missing pixel data.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF; // 65535 x 65535
    budget.Set(1 << 20);
    EXPECT_FALSE(sdk::detail::ReadTGA(huge.data(), huge.size(), st));
    EXPECT_EQ(st, GdPictureStatus::OutOfMemory);
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;

// Every single-byte change and truncation of the fuzz seeds: the readers fail or succeed, but
// never read outside their input (checked under AddressSanitizer).
TEST(ImagingSdkReaders, MutatedSeedsAreSafe) {
    // A changed size field can ask for a huge image. The limit of about 16.8 million pixels bounds
    // the memory and time that one read can take.
    sdk::ScopedPixelBudget budget(uint64_t(4096) * 4096);
    using Reader = sdk::detail::PixPtr (*)(const uint8_t *, size_t, sdk::GdPictureStatus &);
    // Both readers have the same signature, so one loop serves them. Each is paired with the
    // folder that holds its seeds.
    const std::pair<const char *, Reader> readers[] = {{"imaging_tga", &sdk::detail::ReadTGA},
                                                       {"imaging_jbig2", &sdk::detail::ReadJBIG2}};
    for (const auto &[folder, read] : readers) {
        for (const auto &entry : std::filesystem::directory_iterator(std::string(NV_TESTDATA_DIR) +
                                                                     "/fuzz/" + folder)) {
            auto seed = ReadBytes(entry.path().string());
            sdk::GdPictureStatus st;
            // The range includes both ends: length 0 and the complete seed are read too. The
            // images returned are dropped at once, since only the reading matters here.
            for (size_t n = 0; n <= seed.size(); ++n)
                read(seed.data(), n, st);
            // Each byte is replaced in turn by 0, by 255 and by itself with two bits flipped, so
            // at least the last value differs from the original: 0x42 becomes 0x63. A seed of 10
            // bytes gives 11 truncated or whole reads and 30 changed ones.
            for (size_t i = 0; i < seed.size(); ++i)
                for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(seed[i] ^ 0x21)}) {
                    // A new copy for each value keeps the changes from adding up, so a failure
                    // points to one byte.
                    auto m = seed;
                    m[i] = v;
                    read(m.data(), m.size(), st);
                }
        }
    }
}

} // namespace
} // namespace nv
