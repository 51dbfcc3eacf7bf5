// The global script functions called from Basic scripts give what Pascal scripts get:
// plain and optional arguments, by-reference arguments, constants, HTTPTIMEOUT, errors.
#include "scripting/tests/nvScriptLibraries_common_testing.h"

namespace nv::common_test {
namespace {

// Runs script functions through the Basic form of the script language and checks that they behave
// as in Pascal. runIn builds a new engine for each call, gives it the common function library and
// returns the script's result, so no engine state passes from one script to the next. The first
// test runs each expression in both languages and compares the results as text; the second uses
// Basic scripts with fixed expected values.
class BasicCommon : public CommonScript {
protected:
    Variant runIn(const std::string &source, engine::ScriptLanguage lang) {
        engine::Engine e;
        e.AddLibrary(TnvCommonScriptFunctions::Library());
        // Script output is gathered in the fixture's Out as UTF-8, one line per call. The lambda
        // holds this, which outlives the local engine.
        e.Output = [this](const String &s) { Out += StringToUtf8(s) + "\n"; };
        e.SetSourceCode(Utf8ToString(source), lang);
        return e.Execute();
    }
};

TEST_F(BasicCommon, ExpressionsGiveThePascalValues) {
    // Pascal expressions; the Basic form has double quotes.
    const char *exprs[] = {
        "ExtractFileExt('dir/name.tar.gz')",
        "Replace('a-b-c', '-', '+')",
        "FillIntNull(7, 3)",
        "FillStrNull('ab', 5)",
        "ClearLeadingZeros('000120')",
        "IsNumeric('12.5')",
        "EncodeBase64('hello')",
        "DecodeBase64(EncodeBase64('round trip'))",
        "RoundExt(2.675, 2)",
        "Min(3, 9) + Max(3, 9)",
        "StrToBool('true')",
        "BoolToStr(False)",
        "GetMD5FromString('abc')",
        "WideUppercase('straße')",
        "PosEx('b', 'abab', 3)",
        "VarToStrExt(Null)",
        "Length(CreateId)",
        "HTTPTIMEOUT",
        "HKEY_LOCAL_MACHINE + HKEY_USERS",
    };
    for (const char *pas : exprs) {
        std::string bas = pas;
        // A plain swap of quote characters is enough because no expression has a quote inside a
        // string. Working byte by byte does not harm the ß: the bytes of a multi-byte UTF-8
        // character are never equal to an apostrophe.
        for (char &c : bas)
            if (c == '\'')
                c = '"';
        std::string p, b;
        // A script error becomes text too, so a failure in one language shows up as a difference
        // instead of ending the loop.
        try {
            p = StringToUtf8(VarToStr(
                runIn(std::string("Result := ") + pas + ";", engine::ScriptLanguage::Pascal)));
        } catch (const engine::ScriptError &e) {
            p = "error " + StringToUtf8(e.Message());
        }
        try {
            b = StringToUtf8(VarToStr(runIn("Result = " + bas, engine::ScriptLanguage::Basic)));
        } catch (const engine::ScriptError &e) {
            b = "error " + StringToUtf8(e.Message());
        }
        EXPECT_EQ(b, p) << bas;
        // Equal texts are not enough: the same error in both languages would pass the comparison
        // above, so a Pascal result that starts with "error" fails here.
        EXPECT_EQ(p.rfind("error", 0), std::string::npos) << pas;
    }
}

TEST_F(BasicCommon, ByReferenceArgumentsAndErrors) {
    // The call without parentheses must still pass a by reference. Cut to high bound 1, the array
    // keeps 1 and 2, so the bound and a(1) give "1:2".
    EXPECT_EQ(VarToStr(runIn("Dim a\na = VarArrayOf([1, 2, 3, 4])\nVarArrayReDim a, 1\n"
                             "Result = VarArrayHighBound(a, 1) & \":\" & a(1)",
                             engine::ScriptLanguage::Basic)),
              u"1:2");
    // An error of a global function is a catchable script exception in Basic too.
    EXPECT_EQ(VarToStr(runIn("Dim a\na = 5\nTry\n  VarArrayReDim(a, 1)\nCatch E As Exception\n"
                             "  Result = E.Message\nEnd Try",
                             engine::ScriptLanguage::Basic)),
              u"VarArrayReDim needs a Variant array");
}

} // namespace
} // namespace nv::common_test
