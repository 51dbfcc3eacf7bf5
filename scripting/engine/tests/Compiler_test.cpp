// Tests of the compiler: compile errors with positions, and random input never crashing.
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <random>

namespace nv::engine {
namespace {

// Feeds script source to a fresh Engine for each case and judges the compiler from outside, in
// three ways: by the position and text of the ScriptError that Compile throws, by the disassembly
// of the compiled module, and by the value Execute returns. Libraries and options go in before
// Compile, and CompiledModule is read only after it. The last test feeds in random text and
// accepts either outcome, a clean compile or a ScriptError.
struct CompileErrorCase {
    const char *src;
    uint32_t row;
    uint32_t col;
    const char *message;
};

TEST(CompilerTest, CompileErrorsCarryRowColumnAndMessage) {
    // Rows and columns count from 1 and point at the offending token, not at the start of its
    // statement: in "P(1 + 2);" the argument begins at column 3, and in "x := 1 in [1..];" the ']'
    // is at column 15. The 10 div d row is never run, so its zero divisor doesn't matter; its
    // error sits on the inner call, IntToStr, at column 11.
    const CompileErrorCase cases[] = {
        {"procedure P(a, b); begin end;\nP(1);", 2, 1, "Not enough actual parameters"},
        {"procedure P(a); begin end;\nP(1, 2);", 2, 1, "Too many actual parameters"},
        {"procedure P(var a); begin end;\nP(1 + 2);", 2, 3, "Variable required"},
        {"begin\n  break;\nend.", 2, 3, "BREAK outside of a loop"},
        {"Twice(1, 2);", 1, 1, "Too many actual parameters"},
        {"var x;\nx := TTestList;\nTTestList := 1;", 3, 1, "Left side cannot be assigned to"},
        {"procedure P; begin end;\nprocedure P; begin end;", 2, 11, "Identifier redeclared: 'P'"},
        {"raise;", 1, 1, "Re-raising is only allowed in an exception handler"},
        {"try except on E: NoSuchClass do ; end;", 1, 12, "Undeclared identifier: 'NoSuchClass'"},
        {"procedure P(a = 1; b); begin end;", 1, 20, "Default value required for 'b'"},
        {"const C = Foo(1);", 1, 11, "Constant expression expected"},
        {"x := 1 in [1..];", 1, 15, "Expression expected but ']' found"},
        {"var d: Integer;\nbegin\n  d := 0;\n  WriteLn(IntToStr(10 div d, 1, 2));\nend.", 4, 11,
         "Too many actual parameters"},
        {"function F: Integer;\nbegin\n  Result := 1;\n  q := 2;\nend;\nbegin\nend.", 4, 3,
         "Undeclared identifier: 'q'"},
        {"var i: Integer;\nbegin\n  for i := 1 to 2 do\n    if Nope(i) then ;\nend.", 4, 8,
         "Undeclared identifier: 'Nope'"},
    };
    for (const auto &c : cases) {
        // A new engine for each row keeps the declarations of one source, such as P, from reaching
        // the next.
        Engine e;
        // Twice and TTestList are declared in none of the sources, so the rows that use them
        // depend on this library.
        e.AddLibrary(TestLibrary());
        e.Options().OptionExplicit = true;
        e.SetSourceCode(Utf8ToString(c.src));
        try {
            e.Compile();
            // Without this, a source that compiles would skip the catch block and pass unnoticed.
            // The failure is not fatal, so the remaining rows still run.
            ADD_FAILURE() << "no error for " << c.src;
        } catch (const ScriptError &err) {
            EXPECT_EQ(StringToUtf8(err.Message()), c.message) << c.src;
            EXPECT_EQ(err.Row(), c.row) << c.src;
            EXPECT_EQ(err.Col(), c.col) << c.src;
            EXPECT_EQ(err.Kind(), ErrorKind::Compile);
        }
    }
}

// Common shapes become one instruction each; a shape that does not fit keeps the general
// code (absent: an instruction the main routine must not hold).
TEST(CompilerTest, FusesCommonShapesIntoOneInstruction) {
    // Most rows come in pairs that differ in one detail, the first fusing and the second not:
    // comparing s[i] with 'a' gives JFIXK, but with the two-character 'ab' it stays GETIXV.
    // Likewise F(n - 1) fuses into CALLVI until F gains a second parameter, even one filled by its
    // default.
    struct Case {
        const char16_t *source;
        const char *present, *absent;
    } cases[] = {
        {u"var x, i: Integer;\nfor i := 1 to 10 do x := (x + i * 3) mod 7;", "MULADDI 3", "MULI"},
        {u"var s: String; i, n: Integer;\n"
         u"for i := 1 to Length(s) do if s[i] = 'a' then n := n + 1;",
         "JFIXK", "GETIXV"},
        {u"var s: String; i: Integer;\nif s[i] = 'ab' then i := 0;", "GETIXV", "JFIXK"},
        {u"var s: String; n: Integer;\nn := Length(s);", "LENV 1 0", "CALLX"},
        {u"var s: String; n: Integer;\nn := Length('abc' + s);", "CALLX", "LENV"},
        {u"var s: String; n: Integer;\nn := Pos('ab', s);", "POSKV 1 0", "CALLX"},
        {u"var s, t: String; n: Integer;\nn := Pos(t, s);", "CALLX", "POSKV"},
        {u"function F(x: Integer): Integer; begin Result := x; end;\n"
         u"var n: Integer;\nn := F(n - 1);",
         "CALLVI", "PUSHVI"},
        {u"function F(x: Integer; y: Integer = 2): Integer; begin Result := x; end;\n"
         u"var n: Integer;\nn := F(n - 1);",
         "PUSHVI", "CALLVI"},
    };
    for (const auto &c : cases) {
        Engine e;
        e.SetSourceCode(c.source);
        e.Compile();
        auto m = e.CompiledModule();
        // Only the main routine is searched, so the code of a helper such as F can neither satisfy
        // nor break a row.
        const std::string main = Disassemble(*m, m->MainRoutine);
        // This is a plain substring search, so a mnemonic that is part of another would match
        // both. "MULI", for instance, does not occur in "MULADDI 3", which lets the first row ask
        // for one and rule out the other.
        EXPECT_NE(main.find(c.present), std::string::npos) << main;
        EXPECT_EQ(main.find(c.absent), std::string::npos) << main;
    }
}

TEST(CompilerTest, ChoosesCompactInstructions) {
    Engine e;
    // One script holds a construct for each instruction checked below. It is compiled but never
    // run.
    e.SetSourceCode(
        u"var s: String; i, n: Integer; a: array of Integer;\n"
        u"function F(x): Integer; begin if x < 2 then Result := x else Result := F(x - 1); end;\n"
        u"SetLength(a, 11);\n"
        u"for i := 1 to 10 do begin s := s + 'a'; n := n + F(i) * 3; a[i] := n; n := a[i]; end;\n"
        u"if F(n) < 2 then n := 0;");
    e.Compile();
    auto m = e.CompiledModule();
    std::string main = Disassemble(*m, m->MainRoutine);
    EXPECT_NE(main.find("FORL"), std::string::npos) << main;
    EXPECT_NE(main.find("ADDKG"), std::string::npos) << main; // in-place append of a constant
    EXPECT_NE(main.find("ADDG"), std::string::npos) << main;  // n := n + ...
    EXPECT_NE(main.find("MULI 3"), std::string::npos) << main;
    EXPECT_NE(main.find("SETIXV"), std::string::npos) << main; // a[i] := v with i a variable
    EXPECT_NE(main.find("GETIXV"), std::string::npos) << main;
    EXPECT_NE(main.find("JFCI"), std::string::npos) << main; // a call against a constant
    // F is looked up by name, so the test does not depend on routine order. If it were not found,
    // f would stay empty and the searches for present instructions would fail.
    std::string f;
    for (uint32_t r = 0; r < m->Routines.size(); ++r)
        if (m->Routines[r].Name == u"F")
            f = Disassemble(*m, r);
    EXPECT_NE(f.find("JFVC"), std::string::npos) << f;        // x < 2 read in place
    EXPECT_NE(f.find("RETMV 0 1"), std::string::npos) << f;   // Result := x and the return
    EXPECT_NE(f.find("RETST 1"), std::string::npos) << f;     // Result := F(..) and the return
    EXPECT_NE(f.find("CALLVI"), std::string::npos) << f;      // F(x - 1): x - 1 and the call
    EXPECT_EQ(f.find("JMP"), std::string::npos) << f;         // the jump to the end returns
    EXPECT_NE(main.find("CALLD"), std::string::npos) << main; // result replaces the argument
    EXPECT_NE(f.find("RET 2"), std::string::npos) << f;       // returns the result slot directly
}

TEST(CompilerTest, DeepButAllowedNestingCompilesAndRuns) {
    std::string src = "Result := ";
    // Each level adds 1 around the innermost 0, so 400 levels give 400.
    for (int i = 0; i < 400; ++i)
        src += "(1 + ";
    src += "0";
    for (int i = 0; i < 400; ++i)
        src += ")";
    src += ";";
    Engine e;
    e.SetSourceCode(Utf8ToString(src));
    // Execute is called without Compile first and has to compile the source itself.
    EXPECT_EQ(e.Execute().AsInteger(), 400);
}

TEST(CompilerTest, LongOperatorChainsAreNotNesting) {
    // 1,000 terms of each kind of chain compile and run; 1,001 nested parentheses do not.
    for (const char *op : {" + ", " * ", " and "}) {
        std::string src = "Result := ";
        // The first term gets no operator, so 1,000 terms are joined by 999 operators.
        for (int i = 0; i < 1000; ++i)
            src += std::string(i ? op : "") + (std::string(op) == " and " ? "True" : "1");
        src += ";";
        Engine e;
        e.SetSourceCode(Utf8ToString(src));
        // Comparing as text lets one check cover both the integer results and the Boolean one.
        EXPECT_EQ(VarToStr(e.Execute()), std::string(op) == " + "   ? u"1000"
                                         : std::string(op) == " * " ? u"1"
                                                                    : u"True")
            << op;
    }
    // With the 400-level test above, this brackets the nesting limit: 400 must pass and 1,001 must
    // raise an error.
    Engine e;
    e.SetSourceCode(
        Utf8ToString("Result := " + std::string(1001, '(') + "1" + std::string(1001, ')') + ";"));
    EXPECT_THROW(e.Compile(), ScriptError);
}

// Random token soup and random bytes: compiling either works or raises ScriptError.
TEST(CompilerTest, RandomInputNeverCrashes) {
    // Whole tokens get the input past the lexer and into the parser more often than random bytes
    // alone would.
    static const char *const tokens[] = {
        "begin",  "end",       ";",     "if",       "then",      "else",   "x",       "y",
        ":=",     "(",         ")",     "[",        "]",         "1",      "'s'",     "+",
        "-",      "*",         "div",   "for",      "to",        "do",     "while",   "repeat",
        "until",  "case",      "of",    ":",        "try",       "except", "finally", "on",
        "E",      "Exception", "raise", "function", "procedure", "var",    "const",   "type",
        "record", "array",     ".",     ",",        "..",        "=",      "<",       "not",
        "and",    "in",        "with",  "exit",     "break",     "uses",   "unit",    "#13",
        "{",      "}",         "nil"};
    // The fixed seed repeats the same 3,000 sources on each run, so a failure can be reproduced.
    // Changing the token list or the order of the draws changes them all.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        // Gives 0 to 39 pieces, so empty source is covered too.
        int n = int(rng() % 40);
        for (int k = 0; k < n; ++k) {
            if (rng() % 25 == 0)
                src.push_back(char(rng() % 256));
            else
                src += tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))];
            // The space keeps neighbouring tokens apart: ":" followed by "=" stays two tokens,
            // which is why ":=" has its own entry.
            src.push_back(' ');
        }
        Engine e;
        String text;
        // Each byte becomes one character from 0 to 255 without UTF-8 decoding, as random bytes
        // need not be valid UTF-8. Reading them as unsigned avoids sign extension, which could
        // turn 0xE9 into 0xFFE9.
        for (unsigned char ch : src)
            text.push_back(Char(ch));
        e.SetSourceCode(text);
        try {
            // Compile only: a random program that happens to be valid could loop forever if
            // executed. An exception of another type is not caught here and fails the test.
            e.Compile();
        } catch (const ScriptError &) {
        }
    }
}

} // namespace
} // namespace nv::engine
