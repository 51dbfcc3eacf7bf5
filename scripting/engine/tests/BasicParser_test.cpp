// The Basic dialect: its corpus (the Pascal corpus's twin with the same output), units of
// both dialects using each other, syntax error positions and random input.
#include "scripting/engine/BasicParser.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"
#include "scripting/engine/tests/TestCorpus.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace nv::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kPascalDir = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/scripts";
const fs::path kDir = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/corpus_basic";

// Runs a script with the Pascal units of the Pascal corpus and the Basic units of this one.
std::string run(const String &text, ScriptLanguage lang) {
    // The host counter starts at 0 for each script and is left as it was for other tests.
    Variant savedCounter = HostCounter();
    HostCounter() = int32_t(0);
    struct Restore {
        Variant v;
        ~Restore() { HostCounter() = v; }
    } restore{savedCounter};
    Engine e;
    e.AddLibrary(TestLibrary());
    AddUnitsFrom(e, kPascalDir / "units", ScriptLanguage::Pascal);
    AddUnitsFrom(e, kDir / "units", ScriptLanguage::Basic);
    e.SetSourceCode(text, lang);
    return ExecuteCollectingOutput(e);
}

std::string runBasic(const std::string &text) {
    return run(Utf8ToString(text), ScriptLanguage::Basic);
}

// The expected output is the Pascal twin's, unless the Basic script has its own (errors
// report Basic rows and columns).
class BasicCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BasicCorpusTest, OutputMatchesPascalTwin) {
    fs::path expected = kDir / (GetParam() + ".expected");
    if (!fs::exists(expected))
        expected = kPascalDir / (GetParam() + ".expected");
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(runBasic(ReadTestFile(kDir / (GetParam() + ".bas"))), ReadTestFile(expected));
}

INSTANTIATE_TEST_SUITE_P(Scripts, BasicCorpusTest, ::testing::ValuesIn(CorpusNames(kDir, ".bas")),
                         [](const auto &info) { return info.param; });

} // namespace
} // namespace nv::engine

namespace nv::engine {
namespace {

std::string runPascal(const std::string &text) {
    return run(Utf8ToString(text), ScriptLanguage::Pascal);
}

TEST(BasicUnits, PascalAndBasicUseEachOther) {
    // Pascal main -> Basic unit -> Pascal unit, with constants, variables, ByRef and init.
    EXPECT_EQ(runPascal("uses BasicText;\n"
                        "var n: Integer;\n"
                        "begin\n"
                        "  WriteLn(Shout('abc'), ' ', Greeting, ' ', BasicText.Uses_);\n"
                        "  n := 1; AddOne(n); WriteLn(n);\n"
                        "end."),
              "[ABC]! Hi 11\n2\n");
    // Basic main -> Pascal unit (which uses another Pascal unit) and the Basic unit.
    EXPECT_EQ(runBasic("Uses MathUtil, BasicText\n"
                       "WriteLn(Triple(2) & \"/\" & Shout(\"x\") & \"/\" & Calls)\n"),
              "[MathUtil ready]\n6/[X]!/101\n");
}

TEST(BasicUnits, MainTextInBasicWithPascalIncludeIsRejectedClearly) {
    // An include shares the main text's syntax tree, so it must be in the main dialect.
    Engine e;
    e.AddInclude(u"inc", u"procedure P; begin end;");
    e.SetSourceCode(u"P", ScriptLanguage::Basic);
    EXPECT_THROW(e.Compile(), ScriptError);
}

// Constructs beyond the corpus, each with its output.
TEST(BasicStatements, Constructs) {
    struct Case {
        const char *script;
        const char *output;
    } cases[] = {
        {"Dim a, b, c\nb = 2 : c = 2\na = b = c\nWriteLn(a)", "True\n"},
        {"Dim x\nx = 5\nIf x > 3 Then WriteLn(\"big\") Else WriteLn(\"small\")\n"
         "If x < 3 Then WriteLn(\"a\") : WriteLn(\"b\") Else WriteLn(\"c\") : WriteLn(\"d\")",
         "big\nc\nd\n"},
        {"Dim i\nFor i = 1 To 3\nIf i = 1 Then\nWriteLn(\"one\")\nElseIf i = 2 Then\n"
         "WriteLn(\"two\")\nElse\nWriteLn(\"many\")\nEnd If\nNext",
         "one\ntwo\nmany\n"},
        {"Dim i, s\nFor i = 10 To 1 Step -3 : s = s & i & \",\" : Next\n"
         "For i = 1 To 7 Step 2 : s = s & i : Next\nWriteLn(s)",
         "10,7,4,1,1357\n"},
        {"Dim i, st, s\nst = -2\nFor i = 4 To 0 Step st\ns = s & i\nNext\nWriteLn(s)", "420\n"},
        {"Dim i\ni = 0\nDo Until i >= 3\ni = i + 1\nLoop\nDo\ni = i - 1\nLoop While i > 1\n"
         "WriteLn(i)",
         "1\n"},
        {"Dim i\nDo\ni = i + 1\nIf i > 4 Then Exit Do\nLoop\nWriteLn(i)", "5\n"},
        {"Dim s\nSelect Case \"k\"\nCase \"a\" To \"f\", \"z\"\ns = 1\nCase \"g\" To \"m\"\ns = 2\n"
         "Case Else\ns = 3\nEnd Select\nWriteLn(s)",
         "2\n"},
        {"WriteLn(1 + _\n  2, \" \", \"a\" & _   \n \"b\")", "3 ab\n"},
        {"REM a comment\nrem another\nWriteLn(&HFF, \" \", 7 \\ 2) ' trailing", "255 3\n"},
        {"DIM X AS INTEGER\nx = 4\nwriteln(X * 2)", "8\n"},
        {"Sub Greet(Name, Optional Times = 2)\nDim i\nFor i = 1 To Times : Print Name : Next\n"
         "End Sub\nGreet \"a\"\nCall Greet(\"b\", 1)",
         "a\na\nb\n"},
        {"Sub S(n)\nIf n > 0 Then Return\nWriteLn(\"zero\")\nEnd Sub\nS 1\nS 0", "zero\n"},
        {"Dim o\nWriteLn(o Is Nothing)\nSet o = New TStringList\nWriteLn(o Is Nothing)\n"
         "o.Free",
         "False\nFalse\n"},
        {"Dim m(1, 1)\nm(1, 0) = \"x\"\nm[0][1] = \"y\"\nWriteLn(m(1)(0), m(0, 1))", "xy\n"},
        {"WriteLn(1 & 2 & Null & True)", "12True\n"},
        {"arr = [\"a\", \"b\"]\nWriteLn(arr(1))\nSub S()\n  loc = [5, 6]\n  WriteLn(loc(0))\n"
         "End Sub\nS",
         "b\n5\n"},
        {"WriteLn(Not 1 = 2 And 3 > 2)", "True\n"},
        {"Imports \"TextUtil\"\nPublic n As Integer\nDim L As New TStringList\nL.Add \"q\"\n"
         "n = L.Count\nL.Free\nWriteLn(Bracket(\"n\" & n))",
         "[n1]\n"},
        {"Dim L\nL = New TStringList\nL.Add \"a\" : L.Add \"b\"\nWriteLn(L.Strings(1))\n"
         "L.Strings(0) = \"z\"\nWriteLn(L.Strings[0], L.Count)\nL.Free",
         "b\nz2\n"},
        {"Function F(x)\nF = x\nIf x > 0 Then F = x + F(x - 1)\nEnd Function\nWriteLn(F(4))",
         "10\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(runBasic(c.script), c.output) << c.script;
}

// Syntax errors name the row and column of the offending token.
TEST(BasicErrors, SyntaxErrorPositions) {
    struct Case {
        const char *script;
        const char *error;
    } cases[] = {
        {"Dim a\na = (1 + 2\n", "Error (2:11): ')' expected but end of line found\n"},
        {"If 1 Then\nWriteLn(1)\n", "Error (3:1): 'End If' expected but end of file found\n"},
        {"For i = 1 To\n", "Error (1:13): Expression expected but end of line found\n"},
        {"Sub A\n  Dim x As\nEnd Sub", "Error (2:11): Identifier expected but end of line found\n"},
        {"WriteLn(\"abc)\n", "Error (1:9): Unterminated string\n"},
        {"x = 1 $ 2", "Error (1:7): Illegal character '$'\n"},
        {"Select Case 1\n  Case 1\n    x = 1\nEnd Sub",
         "Error (4:1): 'End Select' expected but 'End' found\n"},
        {"Try\n  x = 1\nEnd Try", "Error (3:1): 'Catch' or 'Finally' expected but 'End' found\n"},
        {"Sub A\n  Sub B\n  End Sub\nEnd Sub", "Error (2:3): 'End' expected but 'Sub' found\n"},
        {"Do While 1\nLoop Until 2", "Error (2:6): A Do loop has one condition\n"},
        {"Exit Select",
         "Error (1:6): 'Sub', 'Function', 'For', 'Do' or 'While' expected but 'Select' found\n"},
        {"WriteLn(1) WriteLn(2)",
         "Error (1:12): End of statement expected but identifier 'WriteLn' found\n"},
        {"Dim a\n\n   a = Undefined1(2)", "Error (3:8): Undeclared identifier: 'Undefined1'\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(runBasic(c.script), c.error) << c.script;
}

// Random token soup and mutated corpus scripts: the parser ends with a ScriptError or an
// AST, never a crash, hang or other exception (run under ASan in the sanitizer build).
TEST(BasicErrors, RandomInputOnlyGivesScriptErrors) {
    static const char *pieces[] = {
        "Sub ",    "Function ", "End ",   "If ",    "Then ",     "Else ",   "ElseIf ", "For ",
        "To ",     "Step ",     "Next ",  "Do ",    "Loop ",     "While ",  "Wend ",   "Until ",
        "Select ", "Case ",     "Try ",   "Catch ", "Finally ",  "Exit ",   "Return ", "Dim ",
        "As ",     "New ",      "ByRef ", "Type ",  "With ",     "Uses ",   "x",       "y1 ",
        "(",       ")",         "[",      "]",      ",",         ":",       "\n",      " _\n",
        "=",       "<>",        "&",      "+",      "-",         "*",       "\\",      ".",
        "\"s\"",   "12",        "3.5",    "&H1F",   "' c\n",     "Rem r\n", "Not ",    "And ",
        "Is ",     "Nothing ",  "Raise ", "Const ", "Optional ", "\"",      "\x01",    "\xc3\xa9"};
    std::mt19937 rng(12345);
    auto parseOnly = [](const std::string &text) {
        UnitAst ast;
        String s = Utf8ToString(text);
        try {
            BasicParser::Parse(ast, s, 0, u"fuzz");
        } catch (const ScriptError &) {
        }
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        int n = int(rng() % 40);
        for (int k = 0; k < n; ++k)
            text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        parseOnly(text);
    }
    std::vector<std::string> seeds;
    for (auto &f : fs::directory_iterator(kDir))
        if (f.path().extension() == ".bas")
            seeds.push_back(ReadTestFile(f.path()));
    for (int i = 0; i < 1500; ++i) {
        std::string text = seeds[size_t(rng()) % seeds.size()];
        for (int k = 0; k < 3; ++k) {
            size_t at = rng() % (text.size() + 1);
            if (rng() % 2 && at < text.size())
                text.erase(at, 1 + rng() % 8);
            else
                text.insert(at, pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))]);
        }
        parseOnly(text);
    }
    // Deep nesting is refused, not a stack overflow.
    std::string deep = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
    EXPECT_NE(runBasic(deep).find("nested too deeply"), std::string::npos);
    std::string ifs;
    for (int i = 0; i < 3000; ++i)
        ifs += "If 1 Then\n";
    EXPECT_NE(runBasic(ifs).find("nested too deeply"), std::string::npos);
}

} // namespace
} // namespace nv::engine
