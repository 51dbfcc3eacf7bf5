// Script members of the clean-up and mark reading: record arguments and results, arrays of
// zones, the overloads of OptimizeImage.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_cleanup_testing.h"
#include "scripting/engine/Engine.h"

#include "imaging/tests/nvImaging_script_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

// Runs scripts against the imaging library and checks both what they write and the files they
// leave. A test draws its pages in a scratch folder first and splices paths and coordinates into
// the script text, so they are fixed before runScript starts. The expected output then follows the
// script's WriteLn calls in order, and the files written are read back from C++ for size, bit
// depth and dark pixels.
TEST(TnvImagingScriptOMR, ZonesGoInAsRecordsAndResultsComeBack) {
    TempDir dir;
    const std::string form = dir / "form.png";
    ASSERT_TRUE(MakePage(form, 800, 600, FormDrawing({true})));
    // Only the first mark is drawn filled, so zone 0 has to read True and zone 4 False.
    const TRect filled = FormZone(0), oval = FormZone(4);
    auto n = [](int32_t v) { return std::to_string(v); };
    // Elements of a script array of host records are filled from a record variable.
    const std::string script =
        "var Zones: array of TnvOMRZone; R: array of TnvOMRResult; One: TnvOMRZone;\n"
        "i: Integer;\n"
        "SetLength(Zones, 3);\n"
        "One.Id := 10; One.Page := 1; One.Sensitivity := 50;\n"
        "One.Zone.Left := " +
        n(filled.Left) + "; One.Zone.Top := " + n(filled.Top) +
        "; One.Zone.Right := " + n(filled.Right) + "; One.Zone.Bottom := " + n(filled.Bottom) +
        ";\n"
        "Zones[0] := One;\n"
        "One.Id := 11; One.OMRType := nvOMR_Oval;\n"
        "One.Zone.Left := " +
        n(oval.Left) + "; One.Zone.Top := " + n(oval.Top) + "; One.Zone.Right := " + n(oval.Right) +
        "; One.Zone.Bottom := " + n(oval.Bottom) +
        ";\n"
        "Zones[1] := One;\n"
        // A single image is read whatever the zone's page: no default here.
        "One.Id := 12; One.Page := 0; One.Default := True;\n"
        "Zones[2] := One;\n"
        "R := TnvImaging.ReadOMR('" +
        form +
        "', Zones);\n"
        "for i := 0 to 2 do\n"
        "  WriteLn(IntToStr(R[i].Id) + ' ' + BoolToStr(R[i].Value, True) + ' ' +\n"
        "    IntToStr(R[i].Page) + ' ' + IntToStr(R[i].Zone.Left));\n";
    // A line holds Id, value, page and left edge. Assigning One copies the record, so later edits
    // leave Zones[0] alone. Fields not set again carry over: zone 12 still has the oval's
    // rectangle and so the same Left as 11. Its Page 0 comes back as 0, and its Default of True
    // does not turn the False reading into True.
    EXPECT_EQ(runScript(script), "10 True 1 " + n(filled.Left) + "\n11 False 1 " + n(oval.Left) +
                                     "\n12 False 0 " + n(oval.Left) + "\n");
}

TEST(TnvImagingScriptOMR, CleanUpMembersTakeAZoneRecordOrNone) {
    TempDir dir;
    const std::string page = dir / "page.png";
    // Both corners of an ImageMagick rectangle are painted, so 0,0 to 9,9 is 10 x 10 = 100 red
    // pixels, the number subtracted for c.png below.
    ASSERT_TRUE(MakePage(page, 600, 600, TextBlocks() + " -fill red -draw \"rectangle 0,0 9,9\""));
    // Only Right and Bottom are set; Left and Top count on starting at 0. The zone is in twips:
    // 1440 x 720 is 1 x 0.5 inch. The second OptimizeImage call leaves out the zone and the last
    // number, which selects the other overload.
    const std::string script =
        "type TZone = record Left, Top, Right, Bottom: Integer; end;\n"
        "var z: TZone;\n"
        "z.Right := 1440; z.Bottom := 720;\n"
        "WriteLn(TnvImaging.OptimizeImage('" +
        page + "', '" + (dir / "a.tif") +
        "', z, False, False, False, False, False, False, False, False, True, False, False, 0, "
        "nvBM_Default, 0));\n"
        "WriteLn(TnvImaging.OptimizeImage('" +
        page + "', '" + (dir / "b.tif") +
        "', False, False, False, False, False, False, False, False, True, False, False, 0, "
        "nvBM_Otsu));\n"
        "WriteLn(TnvImaging.RemoveColor('" +
        page + "', '" + (dir / "c.png") +
        "', False, 255, 0, 0, 10));\n"
        "WriteLn(TnvImaging.PrepareForOCR('" +
        page + "', '" + (dir / "d.tif") + "', z, 0, 150, False, False, False));\n";
    EXPECT_EQ(runScript(script), "True\nTrue\nTrue\nTrue\n");
    EXPECT_EQ(ReadPage(dir / "a.tif").Width, 300); // one inch at 300 dpi
    EXPECT_EQ(ReadPage(dir / "b.tif").BitDepth, 1);
    EXPECT_EQ(ReadPage(dir / "c.png").Dark, ReadPage(page).Dark - 100); // the red corner went
}

} // namespace
} // namespace nv
