// Clean-up of scanned pages: which filters run for which page and switches (call sequences on
// the fake SDK), what they do to noisy, lined, skewed, negated and bordered pages made at test
// time, pages of multipage TIFFs, replacing the source in place, colour removal and the
// preparation for recognition.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_cleanup_testing.h"
#include "system/nvFiles.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nv {
namespace {

using namespace imaging_test;

// The switches of OptimizeImage by name.
struct Switches {
    // The defaults ask for nothing: an all-zero Zone means the whole page, a MinDPI of 0 means no
    // scaling, and with a PageLimit of 0 the filters still run. A test sets only the switches it
    // is about.
    TRect Zone{};
    bool DeleteSource = false, EdgeEnhance = false, AutoDeskew = false, RemoveLines = false,
         RemoveHolePunches = false, CropBlackBorders = false, Despeckle = false,
         CorrectNegative = false, ConvertTo1BPP = false, Dilate = false, AutoRotate = false;
    int32_t PageLimit = 0, MinDPI = 0;
};

// OptimizeImage takes eleven bool arguments in a row, so two of them swapped would still compile.
// Tests go through this one call to keep the order in a single place.
bool optimize(const std::string &Source, const std::string &Target, const Switches &s) {
    return TnvImaging::OptimizeImage(
        W(Source), W(Target), s.Zone, s.DeleteSource, s.EdgeEnhance, s.AutoDeskew, s.RemoveLines,
        s.RemoveHolePunches, s.CropBlackBorders, s.Despeckle, s.CorrectNegative, s.ConvertTo1BPP,
        s.Dilate, s.AutoRotate, s.PageLimit, nvBM_Default, s.MinDPI);
}

// ---- Which steps run (fake SDK) ----

class TnvImagingCleanupFake : public ::testing::Test {
protected:
    std::vector<std::string> run(const Switches &s, int BitDepth, int Height = 3000,
                                 const std::string &Name = "page.png") {
        // Calls of an earlier run are dropped first, so the returned names belong to this run
        // alone. The answers set here remain in the fake for later calls.
        fake->ClearCalls();
        fake->SetAnswer("GetBitDepth", BitDepth);
        fake->SetAnswer("GetHeight", Height);
        EXPECT_TRUE(optimize(dir / Name, dir / ("out-" + Name), s));
        // Checked after each run: whatever the switches, no SDK object and no image may stay open.
        EXPECT_EQ(fake->LiveObjects(), 0);
        EXPECT_TRUE(fake->LiveImages().empty());
        return fake->CallNames();
    }
    // One byte is enough, as the fake SDK answers for the image. The files must still exist and
    // have an image extension, or OptimizeImage returns False before any step.
    void SetUp() override {
        WriteBytes(dir / "page.png", {1});
        WriteBytes(dir / "five.tif", {1});
    }
    FakeSdkScope fake;
    TempDir dir;
};

TEST_F(TnvImagingCleanupFake, StepsFollowTheBitDepthAndTheZone) {
    struct Case {
        const char *What;
        Switches S;
        int BitDepth, Height;
        std::vector<std::string> Present, Absent;
    };
    Switches enhanceBinariseDilate;
    enhanceBinariseDilate.EdgeEnhance = enhanceBinariseDilate.ConvertTo1BPP =
        enhanceBinariseDilate.Dilate = true;
    Switches dilate;
    dilate.Dilate = true;
    Switches enhanceDespeckle;
    enhanceDespeckle.EdgeEnhance = enhanceDespeckle.Despeckle = true;
    Switches lines;
    lines.AutoDeskew = lines.RemoveLines = true;
    // Both copies have deskew and line removal switched on; only the zone, and later the page
    // height, decides whether these steps run.
    Switches lowZone = lines, highZone = lines;
    // Zones are in twips, 1440 to the inch: this one is 300 high, about a fifth of an inch, and
    // the next one a full inch.
    lowZone.Zone = TRect{0, 0, 1440, 300};
    highZone.Zone = TRect{0, 0, 1440, 1440};
    Switches holes;
    holes.RemoveHolePunches = true;
    const std::vector<std::string> lineSteps{"AutoDeskew", "RemoveLines"};
    const Case cases[] = {
        {"8-bit: enhanced and binarised, not dilated",
         enhanceBinariseDilate,
         8,
         3000,
         {"FxEdgeEnhance", "ConvertTo1Bpp"},
         {"FxBitonalDilate4"}},
        {"1-bit page is dilated", dilate, 1, 3000, {"FxBitonalDilate4"}, {}},
        {"4-bit: neither enhanced nor despeckled",
         enhanceDespeckle,
         4,
         3000,
         {},
         {"FxEdgeEnhance", "FxBitonalDespeckleAdvanced"}},
        {"zone 300 twips high: no deskew, no line removal", lowZone, 1, 3000, {"Crop"}, lineSteps},
        {"no zone: deskew and line removal", lines, 1, 3000, lineSteps, {"Crop"}},
        {"high zone on a page of 400 pixels", highZone, 1, 400, {"Crop"}, lineSteps},
        {"high zone on a large page", highZone, 1, 401, lineSteps, {}},
        {"punch holes alone: only the resave",
         holes,
         24,
         3000,
         {"SaveAsPNG"},
         {"Crop", "FxEdgeEnhance", "ConvertTo1Bpp", "AutoDeskew", "RemoveLines",
          "FxBitonalDespeckleAdvanced", "FxNegative", "Rotate", "CropBlackBordersEx",
          "ResizeHeightRatio"}},
    };
    // The two runs with the high zone mark the limit: at 400 pixels of page height deskew and line
    // removal are left out, at 401 they run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const auto calls = run(c.S, c.BitDepth, c.Height);
        for (const std::string &p : c.Present)
            EXPECT_TRUE(has(calls, p)) << p;
        for (const std::string &a : c.Absent)
            EXPECT_FALSE(has(calls, a)) << a;
    }
}

TEST_F(TnvImagingCleanupFake, LowResolutionPagesAreScaledBeforeTheZoneIsMeasured) {
    // A page of 2000 pixels at 200 dpi has to grow to 2000 * 300 / 200 = 3000 pixels to reach the
    // 300 dpi asked for.
    fake->SetAnswer("GetHorizontalResolution", 200);
    fake->SetAnswer("GetVerticalResolution", 200);
    Switches s;
    s.MinDPI = 300;
    s.Zone = TRect{1440, 720, 2880, 1440};
    run(s, 24, 2000);
    // run returns only names; the arguments are needed here, so the full call texts are fetched.
    const auto calls = fake->Calls();
    // Finds the first call whose text starts with the prefix, or end(), so the results must be
    // checked before they are used. Iterators of the same vector also compare by position, which
    // gives the order of calls below.
    auto at = [&](const std::string &prefix) {
        return std::find_if(calls.begin(), calls.end(),
                            [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
    };
    ASSERT_NE(at("ResizeHeightRatio"), calls.end());
    // Cutting at the first comma drops the image id, which is of no interest here.
    EXPECT_EQ(at("ResizeHeightRatio")->substr(at("ResizeHeightRatio")->find(',')), ",3000,7)");
    EXPECT_NE(at("SetVerticalResolution"), calls.end());
    ASSERT_NE(at("Crop"), calls.end());
    // The order matters because the zone is turned into pixels by the resolution. At 200 dpi the
    // same twips would give 200,100,200,100 and cut the wrong part of the enlarged page.
    EXPECT_LT(at("ResizeHeightRatio"), at("Crop"));
    // Measured at 300 dpi: one inch from the left, half an inch from the top.
    EXPECT_EQ(at("Crop")->substr(at("Crop")->find(',')), ",300,150,300,150)");
}

TEST_F(TnvImagingCleanupFake, PagesBeyondTheLimitAreSavedAsTheyAre) {
    fake->SetAnswer("TiffGetPageCount", 5);
    // Set apart from the 4 expected for a binarised page, so the digits collected below tell which
    // pages were treated.
    fake->SetAnswer("GetTiffCompression", 7); // a JPEG page keeps its compression
    Switches s;
    s.PageLimit = 2;
    s.ConvertTo1BPP = true;
    run(s, 8, 3000, "five.tif");
    const auto calls = fake->Calls();
    int binarised = 0, added = 0;
    std::string compressions;
    for (const std::string &c : calls) {
        // The bracket in the prefix keeps longer method names out, and a match adds 1.
        binarised += c.rfind("ConvertTo1Bpp(", 0) == 0;
        if (c.rfind("TiffAddToMultiPageFile_3", 0) == 0) {
            ++added;
            // Takes the first digit of the argument before the last one. Starting five characters
            // from the end passes over a last argument of one or two digits: in a tail such as
            // ",4,80)" the comma found is the one before the 4.
            compressions += c.substr(c.rfind(',', c.size() - 5) + 1, 1);
        }
    }
    // The limit of 2 applies to filtering only; all five pages still reach the target.
    EXPECT_EQ(binarised, 2);
    // Page 1 starts the file through another call, so only pages 2 to 5 are added, and the digits
    // begin with page 2.
    EXPECT_EQ(added, 4);
    EXPECT_EQ(compressions, "4777"); // page 2 binarised (G4), pages 3-5 as they were
    EXPECT_TRUE(has(fake->CallNames(), "TiffCloseMultiPageFile"));
}

TEST_F(TnvImagingCleanupFake, OrientationTurnsThePageBack) {
    Switches s;
    s.AutoRotate = true;
    // The expected code is (360 - deg) / 90, so a page found at 90 gets code 3. An upright page
    // and an angle that is no quarter turn are not rotated.
    for (const auto &[deg, code] : std::vector<std::pair<int, std::string>>{
             {90, "3"}, {180, "2"}, {270, "1"}, {0, ""}, {45, ""}}) {
        SCOPED_TRACE(deg);
        fake->SetAnswer("GetOrientation", deg);
        run(s, 24);
        // The codes of all Rotate calls are joined, so a second rotation would show as an extra
        // digit and no rotation as an empty string.
        std::string rotated;
        for (const std::string &c : fake->Calls())
            if (c.rfind("Rotate(", 0) == 0)
                rotated += c.substr(c.find(',') + 1, 1);
        EXPECT_EQ(rotated, code);
    }
}

TEST_F(TnvImagingCleanupFake, AFailingFilterRaisesAndKeepsTheSource) {
    fake->FailOn("FxBitonalDespeckleAdvanced", sdk::GdPictureStatus::GenericError);
    // Despeckling runs on one-bit pages but not on the 4-bit page tested above; with such a depth
    // the failing filter would not be reached.
    fake->SetAnswer("GetBitDepth", 1);
    Switches s;
    // DeleteSource is on to show that the source goes only after success: here the filter fails
    // first, and the page must still be there.
    s.Despeckle = s.DeleteSource = true;
    EXPECT_EQ(errorOf([&] { optimize(dir / "page.png", dir / "out.png", s); }),
              "generic error exception");
    EXPECT_TRUE(TnvFiles::FileExists(W(dir / "page.png")));
    // The exception must release everything opened so far, just as a normal return does.
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
    // A missing source and a source that is not an image give False.
    EXPECT_FALSE(optimize(dir / "none.png", dir / "out.png", {}));
    WriteBytes(dir / "notes.txt", {1});
    // An unsuitable source gives False, but an unsuitable target type raises with the file name,
    // as the next check shows.
    EXPECT_FALSE(optimize(dir / "notes.txt", dir / "out.png", {}));
    EXPECT_EQ(errorOf([&] { optimize(dir / "page.png", dir / "out.xyz", {}); }),
              "unsupported target file type (" + dir / "out.xyz" + ")");
}

// ---- What the filters do (real SDK, pages made with ImageMagick) ----

TEST(TnvImagingCleanup, DespeckleRemovesNoiseInPlaceAndKeepsTheText) {
    TempDir dir;
    const std::string page = dir / "noisy.tif";
    ASSERT_TRUE(
        MakePage(page, 1000, 800, TextBlocks(), "-attenuate 0.3 +noise Impulse " + kBilevel));
    // Read before the call, because source and target are the same file and the noisy page is
    // replaced.
    const PageStats before = ReadPage(page);
    Switches s;
    s.Despeckle = true;
    ASSERT_TRUE(optimize(page, page, s));
    const PageStats after = ReadPage(page);
    EXPECT_EQ(dir.Names().size(), 1u); // no work file left
    EXPECT_EQ(after.BitDepth, 1);
    EXPECT_EQ(after.Compression, sdk::TiffCompression::CCITT4);
    // The text makes 60 * 111 * 25 = 166500 dark pixels. The noisy page must have over 2000 more,
    // the cleaned one at most 500 more, and at least 149850 must remain, so wiping out the text
    // fails as well.
    const int64_t text = 60 * 111 * 25;
    EXPECT_GT(before.Dark, text + 2000);
    EXPECT_LT(after.Dark, text + 500);
    EXPECT_GT(after.Dark, text * 9 / 10);
}

TEST(TnvImagingCleanup, LinesAreRemovedAndTheTextStays) {
    TempDir dir;
    // The page has two blocks, a line over the full width in rows 200 to 203 and one over the full
    // height in columns 700 to 702.
    const std::string page = dir / "lined.png", out = dir / "out.tif";
    ASSERT_TRUE(MakePage(page, 1000, 800,
                         "-fill black -draw \"rectangle 100,300 160,340\" -draw \"rectangle "
                         "400,500 450,560\" -draw \"rectangle 0,200 999,203\" -draw \"rectangle "
                         "700,0 702,799\""));
    Switches s;
    s.ConvertTo1BPP = s.RemoveLines = true;
    ASSERT_TRUE(optimize(page, out, s));
    const PageStats after = ReadPage(out);
    EXPECT_EQ(after.BitDepth, 1);
    // A line left in place would give a row of 1000 or a column of 800 dark pixels. The blocks
    // share no row or column and reach 61 at most, so 200 separates the two cases clearly.
    EXPECT_LT(after.MaxRowDark, 200);
    EXPECT_LT(after.MaxColDark, 200);
    // Rectangles include both ends, so the blocks have 61 * 41 + 51 * 61 = 5612 pixels; a tenth
    // may be lost at the edges.
    EXPECT_GT(after.Dark, (61 * 41 + 51 * 61) * 9 / 10);
}

TEST(TnvImagingCleanup, SkewedPagesAreStraightened) {
    TempDir dir;
    const std::string page = dir / "skewed.png", out = dir / "out.tif";
    ASSERT_TRUE(MakePage(page, 1000, 800, TextBlocks(), "-background white -rotate 3"));
    // Measured to show that the page is really skewed. At 3 degrees a line of words drifts by
    // about 52 pixels over a width of 1000, so no single row runs through all of it.
    const PageStats before = ReadPage(page);
    Switches s;
    s.ConvertTo1BPP = s.AutoDeskew = true;
    ASSERT_TRUE(optimize(page, out, s));
    const PageStats after = ReadPage(out);
    // A line of words runs along one row again.
    EXPECT_LT(before.MaxRowDark, 400);
    // Between the two limits, 400 and 550, lies a gap, so a page that was straightened only in
    // part does not pass.
    EXPECT_GT(after.MaxRowDark, 550);
}

TEST(TnvImagingCleanup, TurnedPagesAreTurnedUpright) {
    TempDir dir;
    std::string ps = "%!PS\n/Helvetica findfont 12 scalefont setfont\n";
    // Fourteen lines from y = 280 down to 280 - 13 * 18 = 46 fit on the page of 300 points and
    // give the orientation check enough real words.
    for (int i = 0; i < 14; ++i)
        ps += "20 " + std::to_string(280 - i * 18) +
              " moveto (The quick brown fox jumps over the lazy dog) show\n";
    ps += "showpage\n";
    WriteBytes(dir / "t.ps", std::vector<uint8_t>(ps.begin(), ps.end()));
    const std::string upright = dir / "upright.png";
    // 300 points at 300 dpi make a square of 1250 by 1250 pixels. A quarter turn keeps the size,
    // so the pixel arrays, which carry no width or height, can be compared directly.
    ASSERT_EQ(Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -dDEVICEWIDTHPOINTS=300 "
                    "-dDEVICEHEIGHTPOINTS=300 -dFIXEDMEDIA -r300 -sDEVICE=pnggray "
                    "-sOutputFile=" +
                    upright + " " + dir / "t.ps"),
              0);
    // Opens the file with an SDK object of its own and releases the image before returning, so the
    // file can be replaced between two readings.
    auto pixels = [](const std::string &path) {
        auto img = sdk::CreateRealGdPictureSdk()->CreateImaging();
        const int32_t id = img->CreateGdPictureImageFromFile(W(path));
        std::vector<uint8_t> px;
        img->GetPixelArrayByte8bpp(id, px);
        img->ReleaseGdPictureImage(id);
        return px;
    };
    const std::vector<uint8_t> expected = pixels(upright);
    Switches s;
    s.AutoRotate = true;
    for (const char *turn : {"90", "270"}) {
        SCOPED_TRACE(turn);
        const std::string turned = dir / (std::string("turned") + turn + ".png");
        ASSERT_TRUE(Magick(upright + " -rotate " + turn + " " + turned));
        ASSERT_TRUE(optimize(turned, turned, s));
        // Quarter turns only move pixels and compute no new values, so exact equality is asked
        // for. A page turned the wrong way would end upside down and fail.
        EXPECT_TRUE(pixels(turned) == expected);
    }
}

TEST(TnvImagingCleanup, NegativePagesAreTurnedAndBlackBordersCropped) {
    TempDir dir;
    const std::string negative = dir / "negative.tif", bordered = dir / "bordered.tif",
                      out = dir / "out.tif";
    ASSERT_TRUE(MakePage(negative, 1000, 800, TextBlocks(), "-negate " + kBilevel));
    Switches s;
    s.CorrectNegative = true;
    ASSERT_TRUE(optimize(negative, out, s));
    // The negated page is mostly black. Fewer than 200000 of its 800000 pixels may be dark once
    // the text is black on white again.
    EXPECT_LT(ReadPage(out).Dark, 1000 * 800 / 4);

    // The border of 40 on each side makes the page 1080 by 880. Cropping has to bring it back to
    // 1000 by 800, with 10 pixels of tolerance.
    ASSERT_TRUE(
        MakePage(bordered, 1000, 800, TextBlocks(), "-bordercolor black -border 40 " + kBilevel));
    // A new set of switches, so that CorrectNegative does not act on the bordered page.
    Switches c;
    c.CropBlackBorders = true;
    ASSERT_TRUE(optimize(bordered, out, c));
    const PageStats cropped = ReadPage(out);
    EXPECT_NEAR(cropped.Width, 1000, 10);
    EXPECT_NEAR(cropped.Height, 800, 10);
}

TEST(TnvImagingCleanup, EveryTiffPageKeepsItsEditsAndItsOwnCompression) {
    TempDir dir;
    const std::string colour = dir / "c.tif", bilevel = dir / "b.tif", grey = dir / "g.tif",
                      tif = dir / "three.tif", out = dir / "out.tif";
    ASSERT_TRUE(
        MakePage(colour, 600, 400, "-fill red -draw \"rectangle 50,50 200,200\"", "-compress LZW"));
    // Negating a white page makes it wholly black, the plainest case for CorrectNegative.
    ASSERT_TRUE(MakePage(bilevel, 600, 400, "-negate", kBilevel));
    ASSERT_TRUE(MakePage(grey, 600, 400, "-fill gray50 -draw \"rectangle 50,50 200,200\"",
                         "-type grayscale -compress JPEG"));
    // Without -c tiffcp keeps the compression of each input, which gives one file with LZW, Group
    // 4 and JPEG pages.
    ASSERT_EQ(Shell("tiffcp " + colour + " " + bilevel + " " + grey + " " + tif), 0);
    Switches s;
    s.CorrectNegative = true;
    s.PageLimit = 2;
    // The target is another file, so the source really has to disappear and is not merely
    // replaced.
    s.DeleteSource = true;
    ASSERT_TRUE(optimize(tif, out, s));
    EXPECT_FALSE(TnvFiles::FileExists(W(tif)));
    const PageStats p1 = ReadPage(out, 1), p2 = ReadPage(out, 2), p3 = ReadPage(out, 3);
    EXPECT_EQ(p1.Pages, 3);
    EXPECT_EQ(p1.BitDepth, 32);
    // Page 1 went through the filters but is no negative: it keeps its colours and its LZW coding
    // and does not take on the coding of page 2.
    EXPECT_EQ(p1.Compression, sdk::TiffCompression::LZW);
    EXPECT_EQ(p2.BitDepth, 1);
    EXPECT_EQ(p2.Compression, sdk::TiffCompression::CCITT4);
    EXPECT_EQ(p2.Dark, 0); // the negated page 2 was turned back to white
    EXPECT_EQ(p3.Compression, sdk::TiffCompression::JPEG); // beyond the limit: as it was
}

TEST(TnvImagingCleanup, RemoveColorWhitensOneColour) {
    TempDir dir;
    const std::string src = dir / "form.png", out = dir / "out.png", bits = dir / "bits.png";
    ASSERT_TRUE(MakePage(src, 400, 300,
                         "-fill red -draw \"rectangle 20,20 120,120\" -fill blue -draw "
                         "\"rectangle 200,20 300,120\""));
    ASSERT_TRUE(TnvImaging::RemoveColor(W(src), W(out), false, 255, 0, 0, 10));
    const PageStats s = ReadPage(out);
    // Ends included, the square is 101 pixels wide, so 10201 dark pixels are left; any remains of
    // the red one would raise the count.
    EXPECT_EQ(s.Dark, 101 * 101); // the blue square only
    EXPECT_EQ(
        errorOf([&] { TnvImaging::RemoveColor(W(src), W(dir / "out.tif"), false, 255, 0, 0, 10); }),
        "unsupported target file type (" + dir / "out.tif" + ")");
    ASSERT_TRUE(MakePage(bits, 100, 100, "", "-type bilevel"));
    // A one-bit page has no colour to remove, so the result is False and not an error.
    EXPECT_FALSE(TnvImaging::RemoveColor(W(bits), W(out), false, 255, 0, 0, 10));
    // In place, with the source replaced.
    ASSERT_TRUE(TnvImaging::RemoveColor(W(out), W(out), true, 0, 0, 255, 10));
    // The first call whitened the red square and this one the blue, so nothing dark is left.
    EXPECT_EQ(ReadPage(out).Dark, 0);
    // Every page of a TIFF.
    const std::string one = dir / "1.tif", two = dir / "2.tif", both = dir / "both.tif";
    ASSERT_TRUE(
        MakePage(one, 200, 100, "-fill red -draw \"rectangle 10,10 50,50\"", "-compress LZW"));
    // The squares are at different places, so each page has to be treated by its own pixels.
    ASSERT_TRUE(
        MakePage(two, 200, 100, "-fill red -draw \"rectangle 60,10 90,50\"", "-compress LZW"));
    ASSERT_EQ(Shell("tiffcp " + one + " " + two + " " + both), 0);
    ASSERT_TRUE(TnvImaging::RemoveColor(W(both), W(both), false, 255, 0, 0, 10));
    // The file was rewritten in place, so this also shows that both pages and their LZW coding
    // survive.
    for (int32_t page : {1, 2}) {
        const PageStats p = ReadPage(both, page);
        EXPECT_EQ(p.Pages, 2);
        EXPECT_EQ(p.Dark, 0);
        EXPECT_EQ(p.Compression, sdk::TiffCompression::LZW);
    }
}

TEST(TnvImagingCleanup, PrepareForOCRRendersPdfsOutsideTheSourceFolder) {
    TempDir dir;
    const std::string page = dir / "p.tif", pdf = dir / "doc.pdf", out = dir / "out.tif";
    ASSERT_TRUE(MakePage(page, 600, 800, TextBlocks(), kBilevel));
    ASSERT_EQ(Shell("tiff2pdf -o " + pdf + " " + page), 0);
    // With the TIFF gone, doc.pdf and out.tif are the only names allowed in the folder. The counts
    // below would show any rendered page left beside the source.
    std::remove(page.c_str());
    ASSERT_TRUE(TnvImaging::PrepareForOCR(W(pdf), W(out), TRect{}, 0, 150, false, false, false));
    const PageStats s = ReadPage(out);
    // The 600 pixels of the page stand for 2 inches at 300 dpi, and 2 * 150 gives a width of 300.
    EXPECT_EQ(s.Width, 300); // rendered at 150 dpi, copied as it is
    EXPECT_EQ(dir.Names().size(), 2u);

    ASSERT_TRUE(TnvImaging::PrepareForOCR(W(pdf), W(out), TRect{}, 0, 150, true, false, true));
    const PageStats o = ReadPage(out);
    EXPECT_EQ(o.BitDepth, 1);
    EXPECT_FLOAT_EQ(o.YRes, 300); // raised to 300 dpi for recognition
    // Scaling from 150 to 300 dpi doubles the 300 pixels; the new resolution alone, without new
    // pixels, would leave the width at 300.
    EXPECT_EQ(o.Width, 600);
    EXPECT_EQ(dir.Names().size(), 2u);
}

} // namespace
} // namespace nv
