// The script library of the toolbox: class methods, constants and the metadata record.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

std::string runScript(const char *source) {
    engine::Engine e;
    e.AddLibrary(TnvImaging::Library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString(source));
    e.Execute();
    return out;
}

TEST(TnvImagingScript, ClassMethodsRecordsAndConstants) {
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
    EXPECT_EQ(runScript("try\n"
                        "  TnvImaging.CheckGdPictureResult(5, True);\n"
                        "except\n"
                        "  on E: Exception do WriteLn(E.Message);\n"
                        "end;\n"),
              "insufficient buffer exception\n");
}

} // namespace
} // namespace nv
