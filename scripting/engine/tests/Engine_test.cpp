// Tests of the engine instance API: running routines, options, halting, overlay, includes.
#include "scripting/engine/Engine.h"
#include "scripting/engine/StdLib_internal.h"
#include "scripting/engine/tests/TestBindings.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nv::engine {
namespace {

struct EngineFixture : ::testing::Test {
    Engine e;
    std::string out;
    EngineFixture() {
        e.AddLibrary(TestLibrary());
        e.Output = [this](const String &s) { out += StringToUtf8(s) + "\n"; };
    }
    void source(const char *utf8) { e.SetSourceCode(Utf8ToString(utf8)); }
    ScriptError errorOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const ScriptError &err) {
            return err;
        }
        ADD_FAILURE() << "no ScriptError";
        return ScriptError(ErrorKind::Runtime, u"", 0, 0, u"");
    }
};

TEST_F(EngineFixture, ExecuteSubroutineWithZeroOrOneArgument) {
    source("var Calls: Integer;\n"
           "function Hello: String; begin Inc(Calls); Result := 'hi ' + IntToStr(Calls); end;\n"
           "function Square(x): Integer; begin Result := x * x; end;\n"
           "procedure Opt(a: Integer = 7); begin WriteLn(a); end;\n"
           "procedure Bump(var v); begin v := v + 1; end;\n"
           "WriteLn('main body');\n");
    EXPECT_EQ(VarToStr(e.ExecuteSubroutine(u"Hello")), u"hi 1");
    EXPECT_EQ(VarToStr(e.ExecuteSubroutine(u"hello")), u"hi 2"); // globals persist
    EXPECT_EQ(e.ExecuteSubroutine(u"Square", Variant(int32_t(9))).AsInteger(), 81);
    Variant io(int32_t(5));
    e.ExecuteSubroutine(u"Bump", io); // var parameter: the caller sees the new value
    EXPECT_EQ(io.AsInteger(), 6);
    e.ExecuteSubroutine(u"Opt");
    EXPECT_EQ(out, "7\n"); // the main body did not run
    ScriptError err = errorOf([&] { e.ExecuteSubroutine(u"Missing"); });
    EXPECT_EQ(StringToUtf8(err.Message()), "Routine 'Missing' not found");
    err = errorOf([&] { e.ExecuteSubroutine(u"Square"); });
    EXPECT_EQ(StringToUtf8(err.Message()), "Wrong number of arguments for routine 'Square'");
}

TEST_F(EngineFixture, NestedRoutineRunOnItsOwnRaisesInsteadOfReadingStrayMemory) {
    source("procedure Outer;\nvar x: Integer;\n  procedure Inner; begin x := x + 1; end;\n"
           "begin x := 1; Inner; WriteLn(x); end;\n");
    e.ExecuteSubroutine(u"Outer");
    EXPECT_EQ(out, "2\n");
    ScriptError err = errorOf([&] { e.ExecuteSubroutine(u"Inner"); });
    EXPECT_EQ(StringToUtf8(err.Message()),
              "Nested routine 'Inner' called outside the routine around it");
}

TEST_F(EngineFixture, ExplicitDeclarationsReportUndeclaredIdentifier) {
    source("var a: Integer;\nbegin\n  a := 1;\n  b := a + 1;\nend.");
    e.Execute(); // implicit variable
    e.Options().OptionExplicit = true;
    e.SetSourceCode(e.SourceCode());
    ScriptError err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(err.Kind(), ErrorKind::Compile);
    EXPECT_EQ(err.Row(), 4u);
    EXPECT_EQ(err.Col(), 3u);
    EXPECT_EQ(StringToUtf8(err.Message()), "Undeclared identifier: 'b'");
}

// A script function (Signal) after which another thread halts the engine: the halt comes
// once the script got there, so the tests do not depend on timing.
class HaltOnSignal {
public:
    explicit HaltOnSignal(Engine &e) : e_(e) {
        auto lib = std::make_shared<Library>(u"Signal");
        lib->AddFunction(u"Signal", [this]() {
            std::lock_guard<std::mutex> lk(m_);
            signalled_ = true;
            cv_.notify_all();
        });
        e.AddLibrary(lib);
    }
    // Runs the engine's script with the halting thread beside it; the error it ends with.
    ScriptError run() {
        signalled_ = ended_ = false;
        std::thread t([this] {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [this] { return signalled_ || ended_; });
            if (signalled_)
                e_.Halt();
        });
        std::optional<ScriptError> err;
        try {
            e_.Execute();
            ADD_FAILURE() << "the run was not halted";
        } catch (const ScriptError &x) {
            err.emplace(x);
        }
        {
            // A run that ended before its signal (a compile error) lets the thread go.
            std::lock_guard<std::mutex> lk(m_);
            ended_ = true;
        }
        cv_.notify_all();
        t.join();
        return err ? *err : ScriptError(ErrorKind::Runtime, u"", 0, 0, u"");
    }

private:
    Engine &e_;
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
    bool ended_ = false;
};

TEST_F(EngineFixture, HaltFromAnotherThreadStopsALoopOrARecursion) {
    // The recursion has no loop: its calls notice the halt. The halt arrives while another
    // thread runs, so it may land on any row the script was running at that moment.
    struct Case {
        const char *src;
        std::vector<uint32_t> rows; // rows the run may have been stopped on
    };
    const Case cases[] = {
        {"var i: Integer;\n"
         "while True do begin Inc(i); if i = 10 then Signal; end;",
         {2}},
        {"procedure R(n: Integer);\n"
         "begin if n > 0 then begin R(n - 1); R(n - 1); end; end;\n"
         "begin Signal; R(60); end.",
         {2, 3}},
    };
    HaltOnSignal halter(e);
    for (const Case &c : cases) {
        source(c.src);
        ScriptError err = halter.run();
        EXPECT_EQ(StringToUtf8(err.Message()), "Script halted") << c.src;
        EXPECT_NE(std::find(c.rows.begin(), c.rows.end(), err.Row()), c.rows.end())
            << c.src << " stopped on row " << err.Row();
        EXPECT_TRUE(e.Halted());
        // The next run starts clean.
        source("Result := 5;");
        EXPECT_EQ(e.Execute().AsInteger(), 5);
    }
}

// Handlers that take every exception do not take a halt: a run that raises and catches
// without end (in a loop, or in calls without a loop) stops, in both dialects.
TEST_F(EngineFixture, HaltEndsAnEndlessChainOfRaises) {
    struct Case {
        ScriptLanguage lang;
        const char *src;
    };
    const Case cases[] = {
        {ScriptLanguage::Pascal, "var n: Integer;\n"
                                 "begin\n"
                                 "  while True do\n"
                                 "  try\n"
                                 "    try\n"
                                 "      Inc(n); if n = 101 then Signal;\n"
                                 "      raise Exception.Create('a');\n"
                                 "    finally\n"
                                 "      try raise EConvertError.Create('b'); except end;\n"
                                 "    end;\n"
                                 "  except\n"
                                 "    on E: EAbort do WriteLn('halt caught');\n"
                                 "    on E: Exception do Inc(n);\n"
                                 "  end;\n"
                                 "end."},
        {ScriptLanguage::Pascal, "procedure R(n: Integer);\n"
                                 "begin\n"
                                 "  try\n"
                                 "    if n > 0 then begin R(n - 1); R(n - 1); end;\n"
                                 "    raise Exception.Create('x');\n"
                                 "  except\n"
                                 "  end;\n"
                                 "end;\n"
                                 "begin Signal; R(60); end."},
        {ScriptLanguage::Basic, "Dim n As Integer\n"
                                "Do While True\n"
                                "  Try\n"
                                "    Try\n"
                                "      n = n + 1\n"
                                "      If n = 101 Then Signal()\n"
                                "      Throw New Exception(\"a\")\n"
                                "    Finally\n"
                                "      n = n + 1\n"
                                "    End Try\n"
                                "  Catch E As EAbort\n"
                                "    WriteLn(\"halt caught\")\n"
                                "  Catch\n"
                                "  End Try\n"
                                "Loop"},
        {ScriptLanguage::Basic, "Sub R(n As Integer)\n"
                                "  Try\n"
                                "    If n > 0 Then\n"
                                "      R(n - 1)\n"
                                "      R(n - 1)\n"
                                "    End If\n"
                                "    Throw New Exception(\"x\")\n"
                                "  Catch E As Exception\n"
                                "  End Try\n"
                                "End Sub\n"
                                "Signal()\n"
                                "R(60)"},
    };
    HaltOnSignal halter(e);
    for (const Case &c : cases) {
        e.SetSourceCode(Utf8ToString(c.src), c.lang);
        ScriptError err = halter.run();
        EXPECT_EQ(StringToUtf8(err.Message()), "Script halted") << c.src;
        EXPECT_EQ(err.ScriptClass(), "EAbort") << c.src;
        EXPECT_EQ(out, "");
        // The next run starts clean: no handler of the halted run is left.
        e.SetSourceCode(
            u"try raise Exception.Create('y'); except on E: Exception do Result := E.Message; end;",
            ScriptLanguage::Pascal);
        EXPECT_EQ(VarToStr(e.Execute()), u"y");
    }
}

// A text beyond the size limit is refused before it is parsed (its cost grows with its size),
// whether it is the main script, an included text or a unit, in either dialect.
TEST_F(EngineFixture, ScriptTextsBeyondTheSizeLimitAreRefused) {
    e.Options().MaxSourceChars = 40;
    const String atLimit = u"WriteLn(1);" + String(29, u' ');
    const String beyond = atLimit + u" ";
    e.SetSourceCode(atLimit, ScriptLanguage::Pascal);
    e.Execute();
    e.SetSourceCode(u"WriteLn(2)" + String(30, u' '), ScriptLanguage::Basic);
    e.Execute();
    EXPECT_EQ(out, "1\n2\n");
    for (ScriptLanguage lang : {ScriptLanguage::Pascal, ScriptLanguage::Basic}) {
        e.SetSourceCode(beyond, lang);
        ScriptError err = errorOf([&] { e.Compile(); });
        EXPECT_EQ(StringToUtf8(err.Message()),
                  "Script text too large: 41 characters, the limit is 40");
        EXPECT_EQ(err.Kind(), ErrorKind::Compile);
    }
    e.SetSourceCode(u"uses Big; WriteLn(3);", ScriptLanguage::Pascal);
    e.AddUnit(u"Big", u"unit Big; procedure P; begin end; end." + String(10, u' '));
    ScriptError err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(err.UnitName(), u"Big");
    EXPECT_EQ(StringToUtf8(err.Message()), "Script text too large: 48 characters, the limit is 40");
    e.Options().MaxSourceChars = 1000;
    out.clear();
    e.Execute();
    EXPECT_EQ(out, "3\n");
}

TEST_F(EngineFixture, HaltEndsALongSleep) {
    HaltOnSignal halter(e);
    // A day of sleep: without the halt check the test would not end.
    source("Signal;\nSleep(86400000);");
    EXPECT_EQ(StringToUtf8(halter.run().Message()), "Script halted");
}

TEST_F(EngineFixture, StringsAndArraysBeyondTheLimitRaiseOutOfMemory) {
    e.Options().MaxDataBytes = 1 << 20; // 512 Ki characters, 64 Ki Variants
    const char *tooLarge[] = {
        "var s: String; s := StringOfChar('x', 600000);",
        "var s: String; s := DupeString('ab', 300000);",
        "var s: String; SetLength(s, 600000);",
        "var s: String; s := 'x'; while True do s := s + s;",
        "var s: String; s := 'x'; while True do s := s + Copy(s, 1, 100000);",
        "var a: array of Integer; SetLength(a, 70000);",
        "var a: array of array of Integer; SetLength(a, 300, 300);",
        "var a: array[1..300, 1..300] of Integer;",
        "var v; v := VarArrayCreate([0, 70000], 12);",
        "var s: String; s := StringOfChar('x', 2147483647);",
        "var s: String; s := DupeString('abc', 2000000000);",
    };
    for (const char *src : tooLarge) {
        source(src);
        ScriptError err = errorOf([&] { e.Execute(); });
        EXPECT_EQ(err.ScriptClass(), "EOutOfMemory") << src;
        EXPECT_EQ(StringToUtf8(err.Message()), "Out of memory") << src;
    }
    // Within the limit all is well.
    source("var s: String; a: array of array of Integer; s := StringOfChar('x', 500000);\n"
           "SetLength(a, 200, 200); a[199, 199] := 7; Result := Length(s) + a[199][199];");
    EXPECT_EQ(e.Execute().AsInteger(), 500007);
}

TEST_F(EngineFixture, LongFillsStopWhenHalted) {
    e.Halt();
    constexpr size_t n = 50000000;
    std::unique_ptr<Char[]> out(new Char[n]); // only the pages written are touched
    for (StringView unit : {StringView(u"x"), StringView(u"ab")}) {
        out[3u << 20] = u'#';
        EXPECT_THROW(stdlib::FillRepeated(e, out.get(), unit, n / unit.size()), EAbort);
        EXPECT_EQ(out[3u << 20], u'#'); // stopped after the first chunks
    }
}

TEST_F(EngineFixture, ShortBooleanEvaluationOption) {
    source("function Boom: Boolean; begin WriteLn('evaluated'); Result := True; end;\n"
           "if False and Boom then WriteLn('no');\n"
           "if True or Boom then WriteLn('yes');\n");
    e.Execute();
    EXPECT_EQ(out, "yes\n");
    out.clear();
    e.Options().ShortBooleanEval = false;
    e.Execute(); // compiles again: the options changed
    EXPECT_EQ(out, "evaluated\nevaluated\nyes\n");
}

TEST_F(EngineFixture, DllDeclarationsParseAndCallingRaises) {
    source("function GetTickCount: Cardinal; stdcall; external 'kernel32.dll';\n"
           "WriteLn('declared');\n"
           "GetTickCount;\n");
    ScriptError err = errorOf([&] { e.Execute(); });
    EXPECT_EQ(out, "declared\n");
    EXPECT_EQ(err.Row(), 3u);
    EXPECT_EQ(StringToUtf8(err.Message()),
              "Calling the external routine 'GetTickCount' of 'kernel32.dll' is not supported "
              "on this platform");
    e.Options().AllowDllCalls = false;
    err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(StringToUtf8(err.Message()), "DLL calls are not allowed");
    EXPECT_EQ(err.Row(), 1u);
}

TEST_F(EngineFixture, PreventStackInitLeavesLocalsUnassigned) {
    source("function Probe: Integer; var i: Integer; s: String; a: array[0..1] of Integer;\n"
           "begin Result := VarType(i) * 1000 + VarType(s) * 10 + a[0]; end;\n"
           "var g: Integer;\nResult := VarType(g);");
    EXPECT_EQ(e.Execute().AsInteger(), varInteger); // globals always start typed
    EXPECT_EQ(e.ExecuteSubroutine(u"Probe").AsInteger(), 0);
    e.Options().PreventStackInit = false;
    e.Compile();
    EXPECT_EQ(e.ExecuteSubroutine(u"Probe").AsInteger(), varInteger * 1000 + varUString * 10);
}

TEST_F(EngineFixture, OverlayObjectsAndVariables) {
    e.AddVariable(u"Counter", Variant(int32_t(10)));
    source("Counter := Counter + 1; Result := Counter;");
    EXPECT_EQ(e.Execute().AsInteger(), 11);
    EXPECT_EQ(e.FindOverlay(u"counter")->AsInteger(), 11);
    e.AddVariable(u"Counter", Variant(int32_t(1))); // same storage, new value
    EXPECT_EQ(e.Execute().AsInteger(), 2);
}

TEST_F(EngineFixture, ConstantsCannotBeAssigned) {
    source("const K = 1;\nK := 2;");
    ScriptError err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(StringToUtf8(err.Message()), "Cannot assign to a constant");
    source("\nTestAnswer := 1;");
    err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(err.Row(), 2u);
}

TEST_F(EngineFixture, IncludedTextComesBeforeTheMainText) {
    e.AddInclude(u"helpers", u"function Twice2(x): Integer; begin Result := x * 2; end;\n"
                             u"procedure Boom; begin raise Exception.Create('inc'); end;");
    source("WriteLn(Twice2(4));\nBoom;");
    ScriptError err = errorOf([&] { e.Execute(); });
    EXPECT_EQ(out, "8\n");
    EXPECT_EQ(err.UnitName(), u"helpers");
    EXPECT_EQ(err.Row(), 2u);
}

TEST_F(EngineFixture, LibrariesAreSharedAndAddedOnce) {
    Engine other;
    other.AddLibrary(TestLibrary());
    other.AddLibrary(TestLibrary());
    e.AddLibrary(TestLibrary());
    other.Output = [](const String &) {};
    other.SetSourceCode(u"Result := Twice(4);");
    source("Result := Twice(5);");
    EXPECT_EQ(other.Execute().AsInteger(), 8);
    EXPECT_EQ(e.Execute().AsInteger(), 10);
}

TEST_F(EngineFixture, HostCallbackRunsScriptCodeOfTheSameEngine) {
    auto lib = std::make_shared<Library>(u"Callback");
    lib->AddFunction(u"CallBack", 1, [](CallContext &ctx) {
        Engine &en = ctx.GetEngine();
        ctx.ReturnOutputArg(en.ExecuteSubroutine(u"Square", ctx.GetInputArg(0)));
    });
    lib->AddFunction(u"Recompile", 0, [](CallContext &ctx) { ctx.GetEngine().Compile(); });
    e.AddLibrary(lib);
    source("function Square(x): Integer; begin if x = 0 then raise Exception.Create('zero');\n"
           "Result := x * x; end;\n"
           "WriteLn(CallBack(7) + 1);\n"
           "try CallBack(0); except on E: Exception do WriteLn('inner: ', E.Message); end;\n"
           "Recompile;");
    ScriptError err = errorOf([&] { e.Execute(); });
    EXPECT_EQ(out, "50\ninner: zero\n");
    // Script -> host -> script recursion without end stops with a script error.
    source("function Square(x): Integer; begin Result := CallBack(x); end;\nCallBack(1);");
    ScriptError deep = errorOf([&] { e.Execute(); });
    EXPECT_EQ(StringToUtf8(deep.Message()), "Stack overflow");
    EXPECT_EQ(StringToUtf8(err.Message()), "The script cannot be compiled while it runs");
    EXPECT_EQ(err.Row(), 5u);
}

TEST_F(EngineFixture, UnitErrorsNameTheUnitAndCyclesAreRefused) {
    e.AddUnit(u"A", u"unit A; uses B; procedure PA; begin end; end.");
    e.AddUnit(u"B", u"unit B; uses A; procedure PB; begin end; end.");
    source("uses A;\nPA;");
    ScriptError err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(StringToUtf8(err.Message()), "Circular unit reference to 'A'");
    e.AddUnit(u"B", u"unit B;\nprocedure PB;\nbegin\n  x := ;\nend;\nend.");
    e.AddUnit(u"A", u"unit A; uses B; procedure PA; begin PB; end; end.");
    err = errorOf([&] { e.Compile(); });
    EXPECT_EQ(err.UnitName(), u"B");
    EXPECT_EQ(err.Row(), 4u);
    e.AddUnit(u"B",
              u"unit B;\nprocedure PB;\nbegin\n  raise Exception.Create('in B');\nend;\nend.");
    err = errorOf([&] { e.Execute(); });
    EXPECT_EQ(err.UnitName(), u"B");
    EXPECT_EQ(err.Row(), 4u);
    EXPECT_EQ(StringToUtf8(err.Message()), "in B");
}

struct RuntimeErrorCase {
    const char *unit; // source of unit U, or nullptr
    const char *src;
    uint32_t row;
    uint32_t col;         // 0: not checked
    const char *unitName; // where the error is reported
};

// A run-time error names the statement that raised it, also when the statement before it ran
// no instruction that could raise (its position must not be taken from an earlier call).
TEST(EngineErrorPositionTest, RuntimeErrorsNameTheRaisingStatement) {
    const RuntimeErrorCase cases[] = {
        {nullptr, "var d: Integer;\nbegin\n  d := 0;\n  WriteLn(IntToStr(10 div d));\nend.", 4, 3,
         ""},
        {nullptr, "var d: Integer;\nWriteLn('a');\nd := 0;\nWriteLn(IntToStr(10 div d));", 4, 1,
         ""},
        {nullptr, "var d, x: Integer;\nWriteLn('a');\nd := 0;\n  x := 5 div d;", 4, 3, ""},
        {nullptr, "var s: String;\nWriteLn('a');\ns := 'abc';\ns := s * 2;", 4, 1, ""},
        {nullptr, "var d: Integer;\nWriteLn('a');\nif 1 div d = 0 then\n  WriteLn('x');", 3, 1, ""},
        {nullptr, "var i: Integer;\ni := 3;\nWriteLn('a');\nwhile 6 div i > 0 do\n  i := i - 1;", 4,
         1, ""},
        {nullptr, "var d: Integer;\nWriteLn('a');\nrepeat\n  d := 0;\nuntil 1 div d = 0;", 5, 0,
         ""},
        // A loop comparing two variables tests at its bottom: the error still names the while.
        {nullptr,
         "var i, s;\ni := 1; s := 5;\nwhile i < s do\nbegin\n  i := i + 1;\n  s := 'x';\nend;", 3,
         1, ""},
        {nullptr, "var i, s;\ni := 1; s := 'x';\nWriteLn('a');\nif i < s then\n  WriteLn('b');", 4,
         1, ""},
        {nullptr, "var i;\ni := 1;\nWriteLn('a');\nif i = 'x' then\n  WriteLn('b');", 4, 1, ""},
        {nullptr, "var d, i: Integer;\nWriteLn('a');\nfor i := 1 to 10 div d do\n  WriteLn(i);", 3,
         1, ""},
        {nullptr, "var i: Variant;\nWriteLn('a');\nfor i := 1 to 2 do\n  i := 'x';", 3, 1, ""},
        {nullptr, "var d: Integer;\nWriteLn('a');\ncase 1 div d of\n  1: WriteLn('one');\nend;", 3,
         1, ""},
        {nullptr,
         "function F(x: Integer): Integer;\nbegin\n  WriteLn('in F');\n  Result := 10 mod "
         "x;\nend;\nWriteLn(F(0));",
         4, 3, ""},
        {"unit U;\nfunction Q(x: Integer): Integer;\nbegin\n  WriteLn('q');\n  Result := 1 div "
         "x;\nend;\nend.",
         "uses U;\nWriteLn(Q(0));", 5, 3, "U"},
    };
    for (const auto &c : cases) {
        Engine e;
        e.AddLibrary(TestLibrary());
        e.Output = [](const String &) {};
        if (c.unit)
            e.AddUnit(u"U", Utf8ToString(c.unit));
        e.SetSourceCode(Utf8ToString(c.src));
        try {
            e.Execute();
            ADD_FAILURE() << "no error for " << c.src;
        } catch (const ScriptError &err) {
            EXPECT_EQ(err.Kind(), ErrorKind::Runtime) << c.src;
            EXPECT_EQ(err.Row(), c.row) << c.src << ": " << StringToUtf8(err.Message());
            if (c.col) {
                EXPECT_EQ(err.Col(), c.col) << c.src;
            }
            if (*c.unitName) {
                EXPECT_EQ(StringToUtf8(err.UnitName()), c.unitName) << c.src;
            }
        }
    }
}

TEST_F(EngineFixture, LastRegisteredLibraryWins) {
    auto lib = std::make_shared<Library>(u"Override");
    lib->AddFunction(u"Twice", [](int32_t v) { return v * 3; });
    e.AddLibrary(lib);
    source("Result := Twice(5);");
    EXPECT_EQ(e.Execute().AsInteger(), 15);
}

TEST_F(EngineFixture, EnginesRunOnSeveralThreadsAtOnce) {
    auto work = [] {
        Engine en;
        en.AddLibrary(TestLibrary());
        en.SetSourceCode(u"var i, s: Integer; for i := 1 to 20000 do s := s + Twice(i); "
                         u"Result := s;");
        return en.Execute().AsInt64();
    };
    int64_t results[4] = {};
    std::vector<std::thread> threads;
    for (auto &r : results)
        threads.emplace_back([&r, work] { r = work(); });
    for (auto &t : threads)
        t.join();
    for (int64_t r : results)
        EXPECT_EQ(r, 400020000);
}

} // namespace
} // namespace nv::engine

namespace nv::engine {
namespace {

TEST(EngineLifetimeTest, ScriptRecordAndObjectsOutliveTheirEngine) {
    Variant rec, list;
    {
        Engine e;
        e.SetSourceCode(u"type TR = record A: Integer; end;\n"
                        u"var x: TR; L: TStringList;\n"
                        u"x.A := 5; L := TStringList.Create; L.Add('kept');\n"
                        u"Result := [x, L];");
        Variant r = e.Execute();
        rec = VarArrayGet(r, {0});
        list = VarArrayGet(r, {1});
    }
    EXPECT_EQ(rec.AsObject()->ClassName(), u"TR");
    EXPECT_EQ(list.AsObject()->ClassName(), u"TStringList");
}

} // namespace
} // namespace nv::engine
