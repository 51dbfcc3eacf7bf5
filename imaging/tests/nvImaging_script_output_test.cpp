// Script members of image-only rendering and printing.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_testing.h"
#include "scripting/engine/Engine.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(TnvImagingScriptOutput, RenderingCountsImagesThroughTheVarParameter) {
    imaging_test::TempDir dir;
    ASSERT_EQ(imaging_test::Shell("convert -size 60x80 xc:blue " + (dir / "b.png")), 0);
    TStringList list;
    list.Add(imaging_test::W(dir / "b.png"));
    ASSERT_TRUE(TnvImaging::CreatePDF(list, imaging_test::W(dir / "s.pdf"), TnvFileMetaData{},
                                      false, false, 80, 0));
    engine::Engine e;
    e.AddLibrary(TnvImaging::Library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString("var n: Integer;\n"
                                 "WriteLn(TnvImaging.RenderPDFImageOnly('" +
                                 (dir / "s.pdf") + "', '" + (dir / "t.tif") +
                                 "', n, 0, 72));\n"
                                 "WriteLn(n);\n"
                                 "WriteLn(TnvImaging.PrintPDF('" +
                                 (dir / "gone.pdf") + "', 'P', False));\n"));
    e.Execute();
    EXPECT_EQ(out, "True\n1\nFalse\n");
}

} // namespace
} // namespace nv
