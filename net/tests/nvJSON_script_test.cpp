// Tests of the JSON script library: TnvJSON as scripts use it.
#include "net/nvJSON.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Each test gets an engine of its own with the JSON library added; whatever a script writes is
// collected in out.
struct JsonScript : ::testing::Test {
    engine::Engine e;
    std::string out;
    JsonScript() {
        e.AddLibrary(TnvJsonScriptLibrary::Library());
        // Each text written gets a line feed, so the expected strings hold one line per WriteLn.
        e.Output = [this](const String &s) { out += StringToUtf8(s) + "\n"; };
    }
    std::string run(const char *utf8) {
        // Without this, a second run in the same test would also return the output of the first.
        out.clear();
        e.SetSourceCode(Utf8ToString(utf8));
        e.Execute();
        return out;
    }
    std::string error(const char *utf8) {
        try {
            run(utf8);
        } catch (const engine::ScriptError &err) {
            // Only script errors are turned into text; any other exception passes through and
            // fails the test.
            return StringToUtf8(err.Message());
        }
        return "no error";
    }
};

TEST_F(JsonScript, MethodsConstantsAndProperty) {
    // In the final source "n" stands behind "o", so changing a value moves it to the end. The
    // texts '1' and '0' become true and false as booleans but stay strings with nvJS_ARRAY. The
    // lone "." shows that 'o.k', an array, reads as an empty text and not as the default 'none'.
    EXPECT_EQ(run(R"(
var J, L;
begin
  J := TnvJSON.Create;
  WriteLn(J.LoadFromString('{"n":1,"m":"x","o":{"k":[1,{"z":true}]}}'));
  WriteLn(J.GetNodeTypeOfChild(0) = nvJS_NUMBER);
  WriteLn(J.GetNodeTypeOfChild(1) = nvJS_STRING);
  WriteLn(J.GetNodeType);
  WriteLn(J.GetValueCount);
  WriteLn(J.GetValueAsBoolean('o/k', True));
  WriteLn(J.ChangeValueAsNumber('n', 2.5));
  WriteLn(J.GetValueAsNumber('n', 0));
  WriteLn(J.OpenNodeInArray('o/k', 1));
  WriteLn(J.GetSource);
  J.ClearStartElement;
  L := TStringList.Create;
  L.Add('1'); L.Add('0');
  WriteLn(J.AddSimpleArray('b', L, nvJS_BOOLEAN));
  WriteLn(J.AddSimpleArray('s', L, nvJS_ARRAY));
  WriteLn(J.AddJsonObjValue(J));
  J.JPathSeparator := '.';
  WriteLn(J.JPathSeparator + J.GetValueAsString('o.k', 'none'));
  WriteLn(J.GetSource);
  L.Free;
  J.Free;
end.)"),
              "True\nTrue\nTrue\n4\n3\nTrue\nTrue\n2.5\nTrue\n{\"z\":true}\nTrue\nTrue\nTrue\n."
              "\n{\"m\":\"x\",\"o\":{\"k\":[1,{\"z\":true}]},\"n\":2.5,\"b\":[true,false],\"s\":["
              "\"1\",\"0\"]}\n");
}

// #$C3 and #$A9 are the two UTF-8 bytes of one character, hence the length 1. U+4E2D comes back as
// an escape, so the source stays plain ASCII.
TEST_F(JsonScript, Utf8TextsAndByteStrings) {
    // A text holding UTF-8 bytes as code-page characters is decoded; a text with characters
    // outside the code page is taken as the text it is.
    EXPECT_EQ(run(R"(
var J;
begin
  J := TnvJSON.Create;
  WriteLn(J.LoadFromUTF8String('{"k":"' + #$C3 + #$A9 + '"}'));
  WriteLn(Length(J.GetValueAsString('k', '')));
  WriteLn(J.LoadFromUTF8String('{"k":"' + #$4E2D + '"}'));
  WriteLn(J.GetSourceAsUTF8);
  J.Free;
end.)"),
              "True\n1\nTrue\n{\"k\":\"\\u4E2D\"}\n");
}

TEST_F(JsonScript, RemovedValueGivesAClearError) {
    // Index 5 lies beyond the single element and gives nil, not an error.
    EXPECT_EQ(run(R"(
var J, V;
begin
  J := TnvJSON.Create;
  J.LoadFromString('{"a":[{"x":"y"}]}');
  V := J.GetValueFromArray('a', 0, 'x');
  WriteLn(V.Value);
  WriteLn(J.GetValueFromArray('a', 5, '') = nil);
end.)"),
              "y\nTrue\n");
    // V still refers to the element when its array is removed; using it must raise a script error.
    EXPECT_EQ(error(R"(
var J, V;
begin
  J := TnvJSON.Create;
  J.LoadFromString('{"a":[{"x":"y"}]}');
  V := J.GetValueFromArray('a', 0, '');
  J.RemoveValue('a');
  WriteLn(V.ToString);
end.)"),
              "The JSON value no longer exists: it was removed from its document");
    EXPECT_EQ(error(R"(
var J;
begin
  J := TnvJSON.Create;
  J.GetValueAsBoolean('x', True, True);
end.)"),
              "The type mismatched...");
    // The argument count is checked when the method is called, and the message names the method.
    EXPECT_EQ(error(R"(
var J;
begin
  J := TnvJSON.Create;
  J.AddValue('a');
end.)"),
              "Wrong number of arguments for 'AddValue'");
}

} // namespace
} // namespace nv
