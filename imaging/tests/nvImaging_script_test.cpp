// The script library of the toolbox: class methods, constants and the metadata record.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_testing.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include "imaging/tests/nvImaging_script_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using imaging_test::runScript;

// Checks the toolbox as scripts see it: class methods, constants, records, lists, var parameters
// and exceptions. runScript builds a new engine for a call, so no script variable survives from
// one run to the next; what tests share between runs are files in their scratch folder. Expected
// strings list the WriteLn results in script order, so adding a line to a script means adding one
// at the same place in the string. Some results are checked again with ImageMagick or pdfinfo.
TEST(TnvImagingScript, ClassMethodsRecordsAndConstants) {
    // Expected values by line: 1, 2, 255 become the hex pairs 01, 02, FF; 1440 twips are one inch,
    // so 96 pixels at 96 dpi; the upper-case extension in A.PDF is accepted; KC joins the keywords
    // 'K' and the creator 'C' of the record.
    EXPECT_EQ(runScript("WriteLn(TnvImaging.GetWebColor(1, 2, 255));\n"
                        "WriteLn(TnvImaging.TwipsToPixel(96, 1440));\n"
                        "WriteLn(TnvImaging.IsPDF('A.PDF'));\n"
                        "WriteLn(TnvImaging.GetGdPictureErrorMessage(4));\n"
                        "WriteLn(nvBM_Otsu);\n"
                        "var m: TnvFileMetaData;\n"
                        "m := TnvImaging.GetFileMetaDataRecord('T', 'A', 'S', 'K', 'C');\n"
                        "WriteLn(m.KeyWords + m.Creator);\n"),
              "0102FF\n96\nTrue\nobject busy  exception\n4\nKC\n");
}

TEST(TnvImagingScript, FailuresReachTheScriptAsExceptions) {
    // Only the handler writes, so a call that did not raise would leave the output empty and fail
    // the comparison.
    EXPECT_EQ(runScript("try\n"
                        "  TnvImaging.CheckGdPictureResult(5, True);\n"
                        "except\n"
                        "  on E: Exception do WriteLn(E.Message);\n"
                        "end;\n"),
              "insufficient buffer exception\n");
}

TEST(TnvImagingScript, PageMembersTakeListsAndVarParameters) {
    imaging_test::TempDir dir;
    // The two densities differ so that swapped x and y values would show up as 200 300.
    ASSERT_EQ(imaging_test::Shell("convert -size 30x20 xc:white -units PixelsPerInch -density "
                                  "300x200 " +
                                  (dir / "one.tif")),
              0);
    const std::string src = dir / "one.tif";
    // ConvertPDFtoImages is called in two overloads, one with the list last and one with nil in
    // the list's place. Both get a missing PDF and have to answer False without raising, or the
    // lines after them would not be written.
    const std::string script =
        "var L: TStringList; x, y: Integer;\n"
        "L := TStringList.Create;\n"
        "WriteLn(TnvImaging.SplitTIFF('" +
        src + "', '" + dir.Path() +
        "', L, 0, False, '', nvBM_Default));\n"
        "WriteLn(L.Count);\n"
        "WriteLn(TnvImaging.GetResolution('" +
        src +
        "', x, y));\n"
        "WriteLn(IntToStr(x) + ' ' + IntToStr(y));\n"
        "WriteLn(TnvImaging.GetPageCount('" +
        src +
        "'));\n"
        "WriteLn(TnvImaging.ConvertPDFtoImages('missing.pdf', '" +
        dir.Path() +
        "', 150, 80, L));\n"
        "WriteLn(TnvImaging.ConvertPDFtoImages('missing.pdf', '" +
        dir.Path() +
        "', nil, 150, 80, False, False, 0, nvBM_Default, ''));\n"
        "WriteLn(TnvImaging.Convert('" +
        src + "', '" + (dir / "c.png") +
        "', False, -1, 80, 72, False, False, 15, False, 6, 0, 0, nvBM_Default));\n"
        "WriteLn(TnvImaging.ConvertOfficeToPDF('a.jpg', 'b.pdf'));\n"
        "L.Free;\n";
    // The 1 after the first True is the list count from splitting a one-page TIFF; the 1 after 300
    // 200 is the page count of the same file.
    EXPECT_EQ(runScript(script.c_str()), "True\n1\nTrue\n300 200\n1\nFalse\nFalse\nTrue\nFalse\n");
}

TEST(TnvImagingScript, ConvertAndCropTakesAZoneRecord) {
    imaging_test::TempDir dir;
    ASSERT_EQ(imaging_test::Shell("convert -size 200x100 xc:white " + (dir / "in.png")), 0);
    const std::string script = "var z: TRect;\nz.Left := 10; z.Top := 20; z.Right := 60; "
                               "z.Bottom := 50;\nWriteLn(TnvImaging.ConvertAndCrop('" +
                               (dir / "in.png") + "', '" + (dir / "out.png") +
                               "', z, False, 0, 80, 150, False, False, 6, 0));\n"
                               "WriteLn(TnvImaging.ConvertAndCrop('missing.png', '" +
                               (dir / "x.png") + "', z, False, 0, 80, 150, False, False, 6, 0));\n";
    EXPECT_EQ(runScript(script.c_str()), "True\nFalse\n");
    std::string size;
    ASSERT_EQ(imaging_test::Shell("identify -format '%w %h' " + (dir / "out.png"), &size), 0);
    TRect zone{10, 20, 60, 50};
    // The same crop is made directly from C++ with the zone and numbers the script used: 10,20 to
    // 60,50, an area of 50 x 30.
    EXPECT_TRUE(TnvImaging::ConvertAndCrop(imaging_test::W(dir / "in.png"),
                                           imaging_test::W(dir / "cpp.png"), zone, false, 0, 80,
                                           150, false, false, 6, 0));
    std::string cppSize;
    ASSERT_EQ(imaging_test::Shell("identify -format '%w %h' " + (dir / "cpp.png"), &cppSize), 0);
    // The sizes are compared with each other and not with a fixed number, so this shows that the
    // script call passes its record and arguments on as C++ does, not that the size itself is
    // right.
    EXPECT_EQ(size, cppSize);
}

TEST(TnvImagingScript, DocumentsFromStringLists) {
    imaging_test::TempDir dir;
    // One small image is enough: the script adds it to the list twice to get two-page documents.
    ASSERT_EQ(imaging_test::Shell("convert -size 40x30 gradient:red-blue " + (dir / "a.png")), 0);
    // $ stands for the scratch folder.
    std::string script = R"(var l: TStringList; m: TnvFileMetaData;
l := TStringList.Create;
l.Add('$/a.png'); l.Add('$/a.png');
m := TnvImaging.GetFileMetaDataRecord('T', 'A', 'S', 'K', 'C');
WriteLn(TnvImaging.CreatePDF(l, '$/c.pdf', m, nvPDF_A_1b, False, 80, 0));
WriteLn(TnvImaging.CreatePDF(l, '$/p.pdf', m, True, False, 80, 0));
WriteLn(TnvImaging.CreatePDF('$/a.png', '$/s.pdf', m, False, False, 80, 0));
WriteLn(TnvImaging.CreatePDF(l, '$/t.pdf', 'T', 'A', 'S', 'K', 'C', False, False, 80, 0));
WriteLn(TnvImaging.CreateTIFF(l, '$/a.tif'));
l.Clear; l.Add('$/c.pdf'); l.Add('$/s.pdf');
WriteLn(TnvImaging.MergePDFs(l, '$/m.pdf'));
WriteLn(TnvImaging.Stamp('$/m.pdf', 'X', -1, -1, 0, 'DejaVu Sans', -1, 0, 0, 0, 255));
try
  TnvImaging.CreatePDF(l, '$/x.pdf', m, nvPDF_Unknown, False, 80, 0);
except
  on E: Exception do WriteLn(E.Message);
end;
l.Free;
)";
    // The search starts from the front again after a replacement, so the loop ends only if the
    // scratch folder's path holds no $ itself.
    for (size_t p; (p = script.find('$')) != std::string::npos;)
        script.replace(p, 1, dir.Path());
    // Seven True lines stand for the four CreatePDF overload calls, CreateTIFF, MergePDFs and
    // Stamp. The fourth argument of CreatePDF is either a conformance constant or a Boolean;
    // nvPDF_Unknown raises, and the handler writes the message.
    EXPECT_EQ(runScript(script.c_str()),
              "True\nTrue\nTrue\nTrue\nTrue\nTrue\nTrue\nunknown PDF conformance type\n");
    std::string info;
    imaging_test::Shell("pdfinfo " + (dir / "m.pdf"), &info);
    // c.pdf holds two pages and s.pdf one, so the merged file has 2 + 1 = 3. The stamp was applied
    // before this, so it has to keep the count too. The blanks match the column layout of pdfinfo.
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
}

} // namespace
} // namespace nv
