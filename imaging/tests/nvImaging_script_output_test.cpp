// Script members of image-only rendering and printing.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_testing.h"
#include "scripting/engine/Engine.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Drives the library's PDF members from scripts, using an engine set up in the test with the
// imaging library and an Output handler that collects lines. Inputs are made beforehand with
// ImageMagick or a direct C++ call, so the script text holds only the members under test. Results
// are checked through the collected lines and, for the searchable PDF, through the text pdftotext
// finds in it.
TEST(TnvImagingScriptOutput, RenderingCountsImagesThroughTheVarParameter) {
    imaging_test::TempDir dir;
    ASSERT_EQ(imaging_test::Shell("convert -size 60x80 xc:blue " + (dir / "b.png")), 0);
    TStringList list;
    list.Add(imaging_test::W(dir / "b.png"));
    // The PDF is built from C++, so a failure here stops the test before the script runs and is
    // not mistaken for a rendering failure.
    ASSERT_TRUE(TnvImaging::CreatePDF(list, imaging_test::W(dir / "s.pdf"), TnvFileMetaData{},
                                      false, false, 80, 0));
    engine::Engine e;
    e.AddLibrary(TnvImaging::Library());
    std::string out;
    // The handler gets a line without its line end, so one is added to keep the WriteLn results
    // apart in the comparison.
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString("var n: Integer;\n"
                                 "WriteLn(TnvImaging.RenderPDFImageOnly('" +
                                 (dir / "s.pdf") + "', '" + (dir / "t.tif") +
                                 "', n, 0, 72));\n"
                                 "WriteLn(n);\n"
                                 "WriteLn(TnvImaging.PrintPDF('" +
                                 (dir / "gone.pdf") + "', 'P', False));\n"));
    e.Execute();
    // s.pdf was made from one image, so n comes back as 1 through the var parameter. Printing a
    // file that does not exist gives False, not an exception, which would have kept the last line
    // from being written.
    EXPECT_EQ(out, "True\n1\nFalse\n");
}

TEST(TnvImagingScriptOutput, SearchablePdfFromScriptRecords) {
    imaging_test::TempDir dir;
    // 850 x 1100 pixels at 100 dpi is 8.5 x 11 inches. The script gives the same 850 and 1100 as
    // page width and height, so the zone positions are on the image's own pixel grid.
    ASSERT_EQ(imaging_test::Shell("convert -size 850x1100 xc:white -density 100 -units "
                                  "PixelsPerInch " +
                                  (dir / "p.png")),
              0);
    const std::string target = dir / "r.pdf";
    engine::Engine e;
    e.AddLibrary(TnvImaging::Library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    // The zone and page records are declared by the script itself, not taken from the library. The
    // two calls differ in how metadata is passed: five strings in one, a record in the other.
    e.SetSourceCode(Utf8ToString(
        "type TZone = record Text: String; Left, Bottom: Integer; FontSize: Double; end;\n"
        "  TPage = record Zones: array of TZone; Width, Height: Integer; end;\n"
        "var L: TStringList; pages: array of TPage; z: array of TZone;\n"
        "L := TStringList.Create;\n"
        "L.Add('" +
        (dir / "p.png") +
        "');\n"
        "SetLength(z, 2);\n"
        "z[0].Text := 'Scripted'; z[0].Left := 100; z[0].Bottom := 200; z[0].FontSize := 12;\n"
        "z[1].Text := 'words'; z[1].Left := 400; z[1].Bottom := 200; z[1].FontSize := 12;\n"
        "SetLength(pages, 1);\n"
        "pages[0].Zones := z; pages[0].Width := 850; pages[0].Height := 1100;\n"
        "WriteLn(TnvImaging.CreateReadablePDF(L, '" +
        target +
        "', pages, 'T', 'A', 'S', 'K', 'C', False, 50, 'Doc', False, 80, -1));\n"
        "WriteLn(TnvImaging.CreateReadablePDF(L, '" +
        target +
        "', pages, TnvImaging.GetFileMetaDataRecord('T', '', '', '', ''), False, 0, '', "
        "False, 80, -1));\n"));
    e.Execute();
    // Both calls name the same target, so the text checks below see the file as the second call
    // left it; the first call is covered only by its True.
    EXPECT_EQ(out, "True\nTrue\n");
    std::string text;
    imaging_test::Shell("pdftotext " + target + " -", &text);
    EXPECT_NE(text.find("Scripted"), std::string::npos) << text;
    EXPECT_NE(text.find("words"), std::string::npos) << text;
}

} // namespace
} // namespace nv
