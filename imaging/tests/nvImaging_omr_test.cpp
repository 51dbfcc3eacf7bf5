// Optical mark reading: filled, crossed, ticked and empty boxes and ovals on forms made at
// test time, zones on the pages of TIFFs and PDFs (pages that do not exist give the default),
// files that cannot be read, the preparation of each page, and marker images.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_cleanup_testing.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace nv {
namespace {

using namespace imaging_test;

TnvOMRZone zoneOf(size_t Box, int32_t Page, double Sensitivity = 50, bool Default = false) {
    TnvOMRZone z;
    z.Id = int32_t(Box) + 1;
    z.Zone = FormZone(Box);
    z.Page = Page;
    z.Default = Default;
    z.OMRType = FormBoxes()[Box].Oval ? nvOMR_Oval : nvOMR_Rectangle;
    z.Sensitivity = Sensitivity;
    return z;
}

TEST(TnvImagingOMR, FilledCrossedAndTickedMarksAreFoundEmptyOnesAreNot) {
    TempDir dir;
    const std::string form = dir / "form.png";
    ASSERT_TRUE(MakePage(form, 800, 600, FormDrawing({true, true, false, true, false, true})));
    struct Case {
        size_t Box;
        double Sensitivity;
        bool Marked;
        int MinConfidence;
    };
    const Case cases[] = {
        {0, 50, true, 90},  // filled box
        {1, 70, true, 1},   // crossed box
        {2, 50, false, 90}, // empty box: its outline stays outside the inner part
        {3, 50, true, 90},  // filled oval
        {4, 50, false, 90}, // empty oval
        {5, 80, true, 1},   // faint tick, found at a high sensitivity
        {5, 50, false, 1},  // but not at a middle one
        {2, 100, false, 0}, // an empty box stays empty even at the highest sensitivity
    };
    TnvOMRZones zones;
    for (const Case &c : cases)
        zones.push_back(zoneOf(c.Box, 7, c.Sensitivity)); // a single image ignores Page
    const TnvOMRResults r = TnvImaging::ReadOMR(W(form), zones);
    ASSERT_EQ(r.size(), zones.size());
    for (size_t i = 0; i < zones.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].Id, zones[i].Id);
        EXPECT_EQ(r[i].Page, 7);
        EXPECT_EQ(r[i].Zone.Left, zones[i].Zone.Left);
        EXPECT_EQ(r[i].Value, cases[i].Marked);
        EXPECT_GE(r[i].Confidence, cases[i].MinConfidence);
        EXPECT_LE(r[i].Confidence, 100);
    }
}

TEST(TnvImagingOMR, ZonesOnTiffAndPdfPagesAndPagesThatDoNotExist) {
    TempDir dir;
    const std::string p1 = dir / "p1.tif", p2 = dir / "p2.tif", tif = dir / "form.tif",
                      pdf = dir / "form.pdf";
    ASSERT_TRUE(MakePage(p1, 800, 600, FormDrawing({false}), kBilevel));
    ASSERT_TRUE(MakePage(p2, 800, 600, FormDrawing({true}), kBilevel));
    ASSERT_EQ(Shell("tiffcp " + p1 + " " + p2 + " " + tif), 0);
    ASSERT_EQ(Shell("tiff2pdf -o " + pdf + " " + tif), 0);
    // Page 1 empty, page 2 filled; page 3 and page 0 do not exist: their default, surely.
    const TnvOMRZones zones{zoneOf(0, 1), zoneOf(0, 2), zoneOf(0, 3, 50, true),
                            zoneOf(0, 0, 50, true), zoneOf(0, 1)};
    for (const std::string &file : {tif, pdf}) {
        SCOPED_TRACE(file);
        const TnvOMRResults r = TnvImaging::ReadOMR(W(file), zones);
        ASSERT_EQ(r.size(), 5u);
        EXPECT_FALSE(r[0].Value);
        EXPECT_TRUE(r[1].Value);
        EXPECT_TRUE(r[2].Value);
        EXPECT_EQ(r[2].Confidence, 100);
        EXPECT_TRUE(r[3].Value);
        EXPECT_EQ(r[3].Confidence, 100);
        EXPECT_EQ(r[3].Page, 0);
        EXPECT_FALSE(r[4].Value); // page 1 prepared again after the defaults
    }
    EXPECT_TRUE(TnvImaging::ReadOMR(W(pdf), {}).empty());
}

TEST(TnvImagingOMR, FilesThatCannotBeReadRaise) {
    TempDir dir;
    const std::string broken = dir / "broken.png", other = dir / "notes.xyz",
                      brokenPdf = dir / "broken.pdf";
    WriteBytes(broken, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    WriteBytes(other, {'x'});
    WriteBytes(brokenPdf, {'%', 'P', 'D', 'F'});
    const TnvOMRZones zones{zoneOf(0, 1, 50, true)};
    EXPECT_EQ(errorOf([&] { TnvImaging::ReadOMR(W(dir / "missing.tif"), zones); }),
              "file " + dir / "missing.tif" + " not found");
    EXPECT_EQ(errorOf([&] { TnvImaging::ReadOMR(W(other), zones); }),
              "invalid file type (" + other + ")");
    EXPECT_NE(errorOf([&] { TnvImaging::ReadOMR(W(broken), zones); }), "(no error)");
    EXPECT_NE(errorOf([&] { TnvImaging::ReadOMR(W(brokenPdf), zones); }), "(no error)");
}

TEST(TnvImagingOMR, OfficeDocumentsThatDoNotConvertRaise) {
    FakeSdkScope fake; // the fake converter writes nothing
    TempDir dir;
    const std::string doc = dir / "form.docx";
    WriteBytes(doc, {'P', 'K'});
    EXPECT_EQ(errorOf([&] { TnvImaging::ReadOMR(W(doc), {}); }), "office conversion exception");
    EXPECT_TRUE(has(fake->CallNames(), "SaveAsTIFF"));
    EXPECT_EQ(fake->LiveObjects(), 0);
}

TEST(TnvImagingOMR, EachPageIsPreparedWhenThePageNumberChanges) {
    FakeSdkScope fake;
    TempDir dir;
    const std::string tif = dir / "a.tif";
    WriteBytes(tif, {'I', 'I', 42, 0});
    fake->SetAnswer("TiffGetPageCount", 2);
    fake->SetAnswer("GetHorizontalResolution", 300);
    fake->SetAnswer("GetVerticalResolution", 300);
    fake->SetAnswer("OMRDetectOvalMarks", 1);
    fake->SetAnswer("OMRDetectOvalMarks.Confidence", 64);
    auto selections = [&](const std::vector<int32_t> &pages) {
        TnvOMRZones zones;
        for (int32_t p : pages) {
            TnvOMRZone z;
            z.Page = p;
            z.Zone = TRect{0, 0, 1440, 720};
            z.OMRType = nvOMR_Oval;
            z.Sensitivity = 40;
            zones.push_back(z);
        }
        fake->ClearCalls();
        const TnvOMRResults r = TnvImaging::ReadOMR(W(tif), zones);
        std::string seen;
        for (const std::string &c : fake->Calls()) {
            if (c.rfind("TiffSelectPage", 0) == 0)
                seen += c.substr(c.find(',') + 1, 1);
            else if (c.rfind("OMRDetect", 0) == 0) {
                EXPECT_EQ(c.substr(c.find(',')), ",0:0:300:150,1,40,false)");
            }
        }
        for (const TnvOMRResult &x : r) {
            EXPECT_TRUE(x.Value);
            EXPECT_EQ(x.Confidence, 64);
        }
        return seen;
    };
    EXPECT_EQ(selections({1, 1, 2}), "12");
    EXPECT_EQ(selections({1, 2, 1}), "121");
    EXPECT_EQ(fake->LiveObjects(), 0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

TEST(TnvImagingOMR, PrepareMarkerWritesAThickenedBitonal200DpiTiff) {
    TempDir dir;
    const std::string src = dir / "colour.png", target = dir / "marker.tif";
    ASSERT_TRUE(MakePage(src, 600, 300, "-fill red -draw \"rectangle 100,100 200,140\""));
    ASSERT_TRUE(TnvImaging::PrepareMarker(W(src), W(target)));
    const PageStats s = ReadPage(target);
    EXPECT_EQ(s.BitDepth, 1);
    EXPECT_EQ(s.Compression, sdk::TiffCompression::CCITT4);
    EXPECT_FLOAT_EQ(s.XRes, 200);
    EXPECT_EQ(s.Width, 400);
    // The bar (67 x 27 pixels at 200 dpi) grew by the dilations.
    EXPECT_GT(s.Dark, 67 * 27);
    EXPECT_NE(errorOf([&] { TnvImaging::PrepareMarker(W(dir / "none.png"), W(target)); }),
              "(no error)");
}

} // namespace
} // namespace nv
