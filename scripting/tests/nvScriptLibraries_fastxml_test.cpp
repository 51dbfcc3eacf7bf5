// XML configuration documents as a script class.
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/engine/Engine.h"

#include <gtest/gtest.h>

#include <string>

using namespace nv;

namespace {

// Runs Body with X: a new document; returns WriteLn output.
std::string runFastXml(const std::string &body) {
    engine::Engine e;
    e.AddLibrary(TnvFastXMLScriptLibrary::Library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(
        Utf8ToString("var X, Y: TnvFastXML; L: TStringList; S: String; I: Integer;\nbegin\n"
                     " X := TnvFastXML.Create;\n" +
                     body + "\n X.Free;\nend."));
    e.Execute();
    return out;
}

TEST(FastXMLScript, EntriesByPathArrayAndIndex) {
    EXPECT_EQ(
        runFastXml(
            "WriteLn(X.AddNode('a/b', 1), ' ', X.NodeCount, ' ', X.GetNodeName(0));"
            "WriteLn(X.AddNode('a/b', 2), ' ', X.NodeCount, ' ', X.GetNodeValue('a/b', 0));"
            "WriteLn(X.AddNode('a/b', 3, False), ' ', X.NodeCount);"
            "WriteLn(X.NodeExists(VarArrayOf(['a', 'b'])), X.NodeExists('a/c'));"
            "WriteLn(X.GetNodeValue(5, 'dflt'), ' ', X.GetNodeValue(1, 'dflt'));"
            "X.AddNode('1', 'one');"
            "WriteLn(X.GetNodeValue(1.0, 'dflt'));"
            "WriteLn(X.AddAttribute(0, 'Color', 'red'), X.AddAttribute(0, 'Type', 'x'));"
            "WriteLn(X.GetAttributeValue(0, 'Color', ''), X.GetAttributeValue('a/b', 'Color', ''));"
            "WriteLn(X.DeleteNode('a/b'), X.DeleteNode('a/b'), ' ', X.NodeCount, ' [', "
            "X.GetNodeName(0), ']');"
            "X.Clear; WriteLn(X.NodeCount, ' ', X.AddNode('', 1));"),
        "0 1 a/b\n0 1 2\n1 2\nTrueFalse\ndflt 3\none\nTrueFalse\nredred\n"
        "TrueFalse 1 []\n0 -1\n");
}

TEST(FastXMLScript, XmlRoundTripKeepsCharactersBeyondWindows1252) {
    EXPECT_EQ(runFastXml("X.RootNode := 'Config'; X.AddNode('t', 'Grüße ł €');"
                         "S := X.XML; Y := TnvFastXML.Create; Y.XML := S;"
                         "WriteLn(Y.RootNode, ' ', Y.GetNodeValue('t', ''), ' ', Y.Message = '');"
                         "Y.Free;"),
              "Config Grüße ł € True\n");
}

TEST(FastXMLScript, ChangeProtection) {
    EXPECT_EQ(
        runFastXml("X.RootNode := 'Config'; X.ChangeProtection := True; X.AddNode('v', 'abc');"
                   "S := X.XML; Y := TnvFastXML.Create; Y.ChangeProtection := True;"
                   "Y.XML := S; WriteLn('[', Y.Message, ']');"
                   "Y.XML := StringReplace(S, 'abc', 'abd', []); WriteLn(Y.Message);"

                   "Y.Free;"),
        "[]\nchange protection hash mismatch\n");
}

TEST(FastXMLScript, FilesElementsAndFailures) {
    const std::string file = ::testing::TempDir() + "fastxml_test.xml";
    EXPECT_EQ(
        runFastXml(
            "X.RootNode := 'Doc'; X.Enhanced := True; X.AddNode('a/b', 1); X.AddNode('a/c', 2);"
            "X.AddNode('d', 3);"
            "WriteLn(X.SaveToFile('" +
            file +
            "'));"
            "Y := TnvFastXML.Create; WriteLn(Y.LoadFromFile('" +
            file +
            "'), ' ', Y.RootNode, ' ', Y.GetNodeValue('a/c', 0) + 1);"
            "L := TStringList.Create; L.Add('zz');"
            "WriteLn(Y.GetNodeElements('a', L), ' ', L.CommaText);"
            "WriteLn(Y.LoadFromFile('" +
            nv::platform::test::MissingPath("x.xml") +
            "'), ' ', Y.Message <> '');"
            "Y.XML := '<broken'; WriteLn(Y.Message <> '');"
            "L.Free; Y.Free;"),
        "True\nTrue Doc 3\nTrue b,c,zz\nFalse True\nTrue\n");
}

} // namespace
