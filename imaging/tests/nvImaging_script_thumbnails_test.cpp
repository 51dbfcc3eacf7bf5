// Script members of the toolbox for thumbnails and web images.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/tests/nvImaging_testing.h"
#include "scripting/engine/Engine.h"

#include "imaging/tests/nvImaging_script_testing.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nv {
namespace {

using imaging_test::runScript;

// Makes thumbnails and web images from one small red PNG through a single script, then takes the
// collected output apart. One line of it is a generated file name that cannot be known in advance,
// so the name is cut out of the output, checked by its ending, and put back into the expected
// text. Files with predictable names are checked through the shell at the end.
TEST(TnvImagingScript, ThumbnailsAndWebImages) {
    imaging_test::TempDir dir;
    const std::string src = dir / "a.png";
    ASSERT_EQ(imaging_test::Shell("convert -size 80x40 xc:red " + src), 0);
    const std::string d = dir.Path();
    // L is used twice: CreateThumbnails fills it first, then it is cleared so that L[0] is the web
    // image. The last call names the source as its own target, which has to raise.
    const std::string script = "var L: TStringList; n: Integer;\n"
                               "L := TStringList.Create;\n"
                               "WriteLn(TnvImaging.CreateThumbnail('" +
                               src + "', '" + d +
                               "/t.jpg', 20, 80));\n"
                               "WriteLn(TnvImaging.CreateDoubleThumbnail('" +
                               src + "', '" + d +
                               "', 'X', 40, 10, 80));\n"
                               "WriteLn(TnvImaging.CreateThumbnails('" +
                               src +
                               "', 16, 0, L, n));\n"
                               "WriteLn(IntToStr(n) + ' ' + IntToStr(L.Count));\n"
                               "WriteLn(L[0]);\n"
                               "WriteLn(TnvImaging.CreateMultipageThumbnail('" +
                               src + "', '" + d +
                               "/m.jpg', 50));\n"
                               "L.Clear;\n"
                               "WriteLn(TnvImaging.GenerateWebImages('" +
                               src + "', '" + d +
                               "/w/', L, 80, 0, ''));\n"
                               "WriteLn(L[0]);\n"
                               "WriteLn(TnvImaging.GenerateWebImages('" +
                               src + "', '" + d +
                               "/w/b', nil, 80, 0, ''));\n"
                               "try\n"
                               "  TnvImaging.CreateThumbnail('" +
                               src + "', '" + src +
                               "', 20, 80);\n"
                               "except\n"
                               "  on E: Exception do WriteLn(E.Message);\n"
                               "end;\n"
                               "L.Free;\n";
    const std::string out = runScript(script);
    // The thumbnail in the temporary folder belongs to the caller.
    const size_t thumb = out.find("/nvThumb_"), end = out.find('\n', thumb);
    // Without the marker the offsets below would be meaningless, so the test stops here and shows
    // the output.
    ASSERT_NE(thumb, std::string::npos) << out;
    // Steps back to the line end before the marker, so the name includes its folder.
    const size_t start = out.rfind('\n', thumb) + 1;
    const std::string thumbName = out.substr(start, end - start);
    EXPECT_TRUE(thumbName.ends_with("_00001~~~.jpg"));
    // The file is deleted before the comparison, so a mismatch there does not leave it behind.
    std::remove(thumbName.c_str());
    // 1 1 is the image count and the list count. A target ending in a slash takes the source's
    // base name, giving a_00000.jpg.
    EXPECT_EQ(out, "True\nTrue\nTrue\n1 1\n" + thumbName + "\nTrue\nTrue\n" + d +
                       "/w/a_00000.jpg\nTrue\ntarget file is the source file (" + src + ")\n");
    // The prefix 'X' gave XM.jpg, and the target w/b, which is not a folder path, gave
    // b_00000.jpg.
    EXPECT_EQ(imaging_test::Shell("test -f " + d + "/XM.jpg -a -f " + d + "/w/b_00000.jpg"), 0);
}

} // namespace
} // namespace nv
