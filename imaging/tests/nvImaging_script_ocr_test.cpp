// Script members for text, orientation and rotation: both GetFullText forms, records as zones,
// and the members that this platform does not offer.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_ocr_testing.h"
#include "scripting/engine/Engine.h"

#include "imaging/tests/nvImaging_script_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

// Runs one script through the engine and compares everything it prints with a single expected
// text. The script calls the text, density, orientation and rotation members in turn, so each
// output line belongs to one WriteLn and a failure shows up at its position. The files and the
// image are made first in C++, and their paths and id are pasted into the script's source.
TEST(TnvImagingScriptOcr, FullTextFormsZonesAndMissingFiles) {
    TempDir dir;
    ASSERT_TRUE(MakeTextPdf(dir / "t.pdf", {"Alpha", "Bravo"}));
    ASSERT_EQ(Shell("convert -size 100x100 xc:black -density 144 -units PixelsPerInch " +
                    (dir / "black.png")),
              0);
    auto img = sdk::GdPictureSdk().CreateImaging();
    // The image is loaded outside the script and handed over as a number, so it must stay alive
    // until the script has ended.
    const int32_t id = img->CreateGdPictureImageFromFile(W(dir / "black.png"));
    ASSERT_NE(id, 0);
    const std::string pdf = dir / "t.pdf", missing = dir / "missing.png";
    // The string form starts with s = 'x' to show that it is overwritten: were it not, both Pos
    // calls would give 0 and the comparison would print False. The list form is checked through
    // its first and last entries, which join to AlphaBravo. The record covers the whole 100 x 100
    // black image, hence a density of 100. The missing file gives 0 and False rather than an
    // exception, while hDIBToTBitmap raises one whose message the script prints.
    EXPECT_EQ(runScript("type TRect = record Left, Top, Right, Bottom: Integer; end;\n"
                        "var s: WideString; L: TStringList; r: TRect;\n"
                        "s := 'x';\n"
                        "WriteLn(TnvImaging.GetFullText('" +
                        pdf +
                        "', s));\n"
                        "WriteLn(Pos('Bravo', s) > Pos('Alpha', s));\n"
                        "L := TStringList.Create;\n"
                        "WriteLn(TnvImaging.GetFullText('" +
                        pdf +
                        "', L));\n"
                        "WriteLn(L[0] + L[L.Count - 1]);\n"
                        "r.Left := 0; r.Top := 0; r.Right := 100; r.Bottom := 100;\n"
                        "WriteLn(TnvImaging.GetRadiographicDensity(" +
                        std::to_string(id) +
                        ", r));\n"
                        "WriteLn(TnvImaging.GetImageOrientation('" +
                        missing +
                        "'));\n"
                        "WriteLn(TnvImaging.AutoRotate('" +
                        missing +
                        "', True, True));\n"
                        "try\n"
                        "  TnvImaging.hDIBToTBitmap(0);\n"
                        "except\n"
                        "  on E: Exception do WriteLn(E.Message);\n"
                        "end;\n"),
              "True\nTrue\nTrue\nAlphaBravo\n100\n0\nFalse\n"
              "hDIBToTBitmap is not available on this platform\n");
    img->ReleaseGdPictureImage(id);
}

} // namespace
} // namespace nv
