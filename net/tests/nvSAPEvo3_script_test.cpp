// The SAP script classes, driven by a script through an engine instance.
#include "net/nvSAPEvo3.h"
#include "net/tests/nvSAP_testing.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/StdLib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nv {
namespace {

namespace fs = std::filesystem;
const fs::path kDir = fs::path(NV_SOURCE_DIR) / "net/tests/scripts";

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string runSapScript(const std::string &source) {
    engine::Engine e;
    e.AddLibrary(TnvSAPScriptLibrary::Library());
    std::string out;
    e.Output = [&](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString(source));
    try {
        e.Execute();
    } catch (const engine::ScriptError &err) {
        out += "Error (" + std::to_string(err.Row()) + ":" + std::to_string(err.Col()) +
               "): " + StringToUtf8(err.Message()) + "\n";
    }
    return out;
}

struct SapScript : ::testing::Test {
    SapScript() {
        saptest::UseFakeLibrary();
        saptest::Fake().ClearTables();
        saptest::Fake().DefineTable("ZMAT", "MATNR:C:10,NOTE:C:20");
        saptest::Fake().AddRow("ZMAT", "M1\tfirst note");
        saptest::Fake().AddRow("ZMAT", "M2\tsecond note");
    }
};

TEST_F(SapScript, CorpusScriptCallsAFunctionAndReadsATable) {
    for (auto &f : fs::directory_iterator(kDir)) {
        if (f.path().extension() != ".pas")
            continue;
        fs::path expected = f.path();
        expected.replace_extension(".expected");
        EXPECT_EQ(runSapScript(readFile(f.path())), readFile(expected)) << f.path();
    }
    EXPECT_EQ(saptest::Fake().OpenConnections(), 0);
}

TEST_F(SapScript, ScriptFacingEdgeCases) {
    const struct {
        const char *src, *want;
    } cases[] = {
        // A table the script stores stays the script's: the data object keeps a copy.
        {"var d, t: Variant; begin d := TnvSapFunctionData.Create; t := TnvSapTable.Create; "
         "t['A', 0] := 1; d.Tables['T'] := t; t['A', 0] := 2; WriteLn(d['T', 'A', 0]); "
         "t.Free; WriteLn(d.Tables['T'].RowCount); d.Free; end.",
         "1\n1\n"},
        // Negative rows raise instead of writing out of bounds.
        {"var d: Variant; begin d := TnvSapFunctionData.Create; d['T', 'A', -1] := 1; end.",
         "Error (1:"},
        // Columns by position and by name; a missing name raises the column text.
        {"var t: Variant; begin t := TnvSapTable.Create; t['A', 0] := 'x'; "
         "WriteLn(t.Columns.Count, ' ', t.Columns['A'].Name, ' ', t.Columns.ContainsColumn('a'));"
         " t.Columns['B']; end.",
         "1 A False\nError (1:"},
        // References into a data object stay safe when it drops or frees what they reach.
        {"var d, t, c: Variant; begin d := TnvSapFunctionData.Create; t := d.Tables['T']; "
         "t['A', 1] := 'x'; c := t.Columns[0]; d.Clear; t.Columns.Delete(0); "
         "WriteLn(t.RowCount, ' ', c.Name, ' ', d.Tables['T'].RowCount); d.Free; "
         "WriteLn(t[0, 1]); end.",
         "2 A 0\nx\n"},
        {"var d, p: Variant; begin d := TnvSapFunctionData.Create; p := d.Parameters; "
         "p['X'] := 1; WriteLn(d['X']); d.Free; p['X'] := 2; end.",
         "1\nError (1:"},
        {"var s: TnvSAP; f: Variant; begin s := TnvSAP.Create('100', 'h', 'TESTER', 'secret', "
         "0, 'EN'); f := s.Functions; s.Free; f.Execute('Z_NV_ECHO', nil, nil); end.",
         "Error (1:"},
        // Parameters of their own, with a description; a column's field description as a
        // record that can be read, changed and stored back.
        {"var p: TnvSapParameters; d: Rfc_Parameter_Desc; begin p := TnvSapParameters.Create; "
         "d.name := 'X'; d.parameterText := 'the x'; p.SetDescription('X', d); "
         "p.SetParam('X', 5); WriteLn(p.GetParam('X')); p.Free; end.",
         "5\n"},
        {"var c: TnvSapTableColumn; f: Rfc_Field_Desc; begin c := TnvSapTableColumn.Create('F', "
         "8); f := c.FieldDesc; WriteLn(f.nucLength); f.name := 'FIELD'; f.nucLength := 10; "
         "c.FieldDesc := f; WriteLn(c.FieldDesc.name, ' ', c.FieldDesc.nucLength); c.Free; end.",
         "0\nFIELD 10\n"},
        // The system number of Create.
        {"var s: TnvSAP; m: String; begin s := TnvSAP.Create('100', 'h', 'TESTER', 'secret', 0, "
         "'EN'); WriteLn(s.Connection.Test(m)); s.Free; end.",
         "True\n"},
    };
    for (const auto &c : cases) {
        const std::string got = runSapScript(c.src);
        EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << c.src << "\n" << got;
    }
    EXPECT_NE(
        runSapScript("var d: Variant; begin d := TnvSapFunctionData.Create; d['T', 'A', -1] := 1; "
                     "end.")
            .find("invalid row id"),
        std::string::npos);
    EXPECT_NE(runSapScript("var t: Variant; begin t := TnvSapTable.Create; t.Columns['B']; end.")
                  .find("column B not found"),
              std::string::npos);
}

} // namespace
} // namespace nv
