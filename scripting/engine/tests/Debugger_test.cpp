// Tests of the debugger: breakpoints, stepping, watches, pause and halt from another thread.
// The script runs on its own thread; the test waits on the debugger's state, never on time.
#include "scripting/engine/Debugger.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Serializer.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nv::engine {
namespace {

// Rows are fixed: the tests name them.
const char *kScript = "var G: Integer;\n"                       // 1
                      "function Twice(x: Integer): Integer;\n"  // 2
                      "var t: Integer;\n"                       // 3
                      "begin\n"                                 // 4
                      "  t := x * 2;\n"                         // 5
                      "  Result := t;\n"                        // 6
                      "end;\n"                                  // 7
                      "procedure Main;\n"                       // 8
                      "var a, b: Integer;\n"                    // 9
                      "begin\n"                                 // 10
                      "  a := 5;\n"                             // 11
                      "  b := Twice(a);\n"                      // 12
                      "  G := a + b;\n"                         // 13
                      "end;\n"                                  // 14
                      "procedure Unused; begin G := -1; end;\n" // 15
                      "begin\n"                                 // 16
                      "  Main;\n"                               // 17
                      "  Result := G;\n"                        // 18
                      "end.\n";                                 // 19

struct DebuggerFixture : ::testing::Test {
    Engine e;
    Debugger dbg{e};
    std::thread runner;
    Variant result;
    std::string error;
    std::vector<DebugStopReason> reasons;

    DebuggerFixture() {
        e.Output = [](const String &) {};
        dbg.OnStop = [this](const DebugPosition &, DebugStopReason why) { reasons.push_back(why); };
    }
    ~DebuggerFixture() override {
        if (runner.joinable()) {
            dbg.Halt();
            runner.join();
        }
    }
    void start(const char *src, ScriptLanguage lang = ScriptLanguage::Pascal) {
        e.SetSourceCode(Utf8ToString(src), lang);
        e.Compile(); // compile errors show here, not on the runner
        runner = std::thread([this] {
            try {
                result = e.Execute();
            } catch (const ScriptError &err) {
                error = StringToUtf8(err.Message());
            }
        });
    }
    // Runs code compiled by another instance and carried over as a code stream.
    void startLoaded(const char *src) {
        Engine other;
        other.SetSourceCode(Utf8ToString(src));
        other.Compile();
        std::string bytes = SaveCompiledUnit(*other.CompiledModule(), CodeStreamKeyOf(other));
        e.LoadCompiled(LoadCompiledUnit(bytes, CodeStreamKeyOf(e)), {});
        runner = std::thread([this] {
            try {
                result = e.Execute();
            } catch (const ScriptError &err) {
                error = StringToUtf8(err.Message());
            }
        });
    }
    void finish() { runner.join(); }
    // Waits for the next stop and gives its routine and row.
    std::pair<std::string, uint32_t> stopped() {
        EXPECT_TRUE(dbg.WaitPaused());
        DebugPosition p = dbg.Position();
        return {StringToUtf8(p.Routine), p.Row};
    }
    using At = std::pair<std::string, uint32_t>;
};

TEST_F(DebuggerFixture, StopsAtABreakpointAndStepsIntoOverAndOut) {
    dbg.SetBreakpoint(u"", 12, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Main", 12));
    size_t mainDepth = dbg.Position().Depth;
    dbg.StepInto();
    EXPECT_EQ(stopped(), At("Twice", 5));
    EXPECT_EQ(dbg.Position().Depth, mainDepth + 1);
    dbg.StepOver();
    EXPECT_EQ(stopped(), At("Twice", 6));
    dbg.RunToReturn();
    EXPECT_EQ(stopped(), At("Main", 13));
    dbg.Resume();
    finish();
    EXPECT_FALSE(dbg.WaitPaused());
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.AsInteger(), 15);
    EXPECT_EQ(reasons,
              (std::vector<DebugStopReason>{DebugStopReason::Breakpoint, DebugStopReason::Step,
                                            DebugStopReason::Step, DebugStopReason::Step}));
}

TEST_F(DebuggerFixture, StepOverRunsACallWithoutStoppingInIt) {
    dbg.SetBreakpoint(u"", 12, true);
    dbg.SetBreakpoint(u"", 15, true); // in a routine that never runs
    start(kScript);
    EXPECT_EQ(stopped(), At("Main", 12));
    dbg.StepOver();
    EXPECT_EQ(stopped(), At("Main", 13));
    // Stepping on leaves Main for the main block.
    dbg.StepOver();
    EXPECT_EQ(stopped(), At("Main", 14)); // the routine's exit, on its "end"
    dbg.RunToReturn();
    EXPECT_EQ(stopped(), At("", 18));
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
}

// "Result := t" and the return after it run as one instruction only while nothing watches:
// a breakpoint on the routine's end, and a step from that statement, still stop there.
TEST_F(DebuggerFixture, StopsAtARoutinesEndAfterItsResultIsSet) {
    dbg.SetBreakpoint(u"", 7, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Twice", 7));
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
}

TEST_F(DebuggerFixture, StepsFromTheResultAssignmentToTheEnd) {
    dbg.SetBreakpoint(u"", 6, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Twice", 6));
    dbg.StepOver();
    EXPECT_EQ(stopped(), At("Twice", 7));
    dbg.Resume();
    finish();
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.AsInteger(), 15);
}

// A breakpoint on a routine's first statement stops once per call, not again as it returns.
TEST_F(DebuggerFixture, ABreakpointOnTheFirstStatementStopsOncePerCall) {
    dbg.SetBreakpoint(u"", 5, true);
    dbg.SetBreakpoint(u"", 18, true);
    start(kScript);
    ASSERT_EQ(stopped(), At("Twice", 5));
    dbg.Resume();
    ASSERT_EQ(stopped(), At("", 18)); // else the fixture halts the paused run
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
    EXPECT_EQ(reasons, (std::vector<DebugStopReason>{DebugStopReason::Breakpoint,
                                                     DebugStopReason::Breakpoint}));
}

TEST_F(DebuggerFixture, BreakpointTogglesAndUnitNamesIgnoreCase) {
    EXPECT_TRUE(dbg.ToggleBreakpoint(u"MyUnit", 3));
    EXPECT_TRUE(dbg.HasBreakpoint(u"myunit", 3));
    EXPECT_FALSE(dbg.ToggleBreakpoint(u"MYUNIT", 3));
    EXPECT_FALSE(dbg.HasBreakpoint(u"MyUnit", 3));
    // No breakpoint left: the run goes through.
    start(kScript);
    finish();
    EXPECT_FALSE(dbg.WaitPaused());
    EXPECT_EQ(result.AsInteger(), 15);
    EXPECT_TRUE(reasons.empty());
}

TEST_F(DebuggerFixture, WatchesReadTheLocalsOfThePausedFrame) {
    int before = dbg.AddWatch(u"G"); // added before the run: evaluated at the stop
    dbg.SetBreakpoint(u"", 6, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Twice", 6));
    auto byId = [&](int id) {
        for (auto &w : dbg.Watches())
            if (w.Id == id)
                return w;
        ADD_FAILURE() << "no watch " << id;
        return WatchInfo{};
    };
    EXPECT_TRUE(byId(before).Evaluated);
    EXPECT_EQ(byId(before).Value.AsInteger(), 0);
    // Added while paused: compiled in Twice's scope and evaluated on the script thread.
    int local = dbg.AddWatch(u"t + x * 100");
    int call = dbg.AddWatch(u"IntToStr(t) + 'x'");
    int unknown = dbg.AddWatch(u"NoSuchName + ");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(byId(local).Value.AsInteger(), 510);
    EXPECT_EQ(StringToUtf8(byId(call).Value.AsString()), "10x");
    EXPECT_TRUE(byId(unknown).Evaluated);
    EXPECT_FALSE(byId(unknown).Error.empty());
    // A watch cannot smuggle in statements around its expression.
    int escape = dbg.AddWatch(u"1);\nend;\nbegin G := 99;\nend;\nprocedure P(var x");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_FALSE(byId(escape).Error.empty());
    // Evaluated again at the next stop, in the new frame.
    dbg.RemoveWatch(escape);
    dbg.RemoveWatch(unknown);
    dbg.StepOver();
    EXPECT_EQ(stopped().first, "Twice");
    dbg.RunToReturn();
    EXPECT_EQ(stopped(), At("Main", 13));
    int mainLocals = dbg.AddWatch(u"a * b");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(byId(mainLocals).Value.AsInteger(), 50);
    // t is not in Main's scope.
    EXPECT_FALSE(byId(local).Error.empty());
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
}

TEST_F(DebuggerFixture, CodeFromAStreamKeepsItsLocalNamesForWatches) {
    dbg.SetBreakpoint(u"", 6, true);
    startLoaded(kScript);
    EXPECT_EQ(stopped(), At("Twice", 6));
    int w = dbg.AddWatch(u"t + x");
    ASSERT_TRUE(dbg.WaitPaused());
    auto watches = dbg.Watches();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].Id, w);
    EXPECT_EQ(StringToUtf8(watches[0].Error), "");
    EXPECT_EQ(watches[0].Value.AsInteger(), 15);
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
}

TEST_F(DebuggerFixture, ACommandAnsweringTheStopReportFindsTheScriptPaused) {
    // A tool that resumes as soon as it hears of the stop: the script must not stay paused.
    dbg.OnStop = [this](const DebugPosition &, DebugStopReason why) {
        reasons.push_back(why);
        dbg.Resume();
    };
    dbg.SetBreakpoint(u"", 12, true);
    start(kScript);
    EXPECT_FALSE(dbg.WaitPaused());
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
    EXPECT_EQ(reasons, std::vector<DebugStopReason>{DebugStopReason::Breakpoint});
}

TEST_F(DebuggerFixture, HaltWhilePausedEndsTheRun) {
    dbg.SetBreakpoint(u"", 5, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Twice", 5));
    dbg.Halt();
    finish();
    EXPECT_EQ(error, "Script halted");
    EXPECT_FALSE(dbg.Paused());
}

TEST_F(DebuggerFixture, TheEnginesOwnHaltEndsAPausedRun) {
    dbg.SetBreakpoint(u"", 5, true);
    start(kScript);
    EXPECT_EQ(stopped(), At("Twice", 5));
    e.Halt();
    finish();
    EXPECT_EQ(error, "Script halted");
}

TEST_F(DebuggerFixture, PauseStopsALoopAndQueuedWatchesRunOnTheScriptThread) {
    // The script signals once its loop runs, so the pause surely arrives inside it.
    std::mutex m;
    std::condition_variable cv;
    bool looping = false;
    auto lib = std::make_shared<Library>(u"Signal");
    lib->AddFunction(u"SignalLooping", [&]() {
        std::lock_guard<std::mutex> lk(m);
        looping = true;
        cv.notify_all();
    });
    e.AddLibrary(lib);
    start("var i: Integer;\n"
          "begin\n"
          "  SignalLooping;\n"
          "  while True do\n"
          "    i := i + 1;\n"
          "end.\n");
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return looping; });
    }
    // Added while the loop runs: queued and evaluated on the script thread.
    int w = dbg.AddWatch(u"i >= 0");
    dbg.Pause();
    At at = stopped();
    EXPECT_TRUE(at.second == 4 || at.second == 5) << at.second;
    EXPECT_EQ(reasons.back(), DebugStopReason::Pause);
    auto watches = dbg.Watches();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].Id, w);
    EXPECT_TRUE(watches[0].Value.AsBoolean());
    // Resumed, the loop runs on; a second pause stops it again.
    dbg.Resume();
    dbg.Pause();
    EXPECT_TRUE(dbg.WaitPaused());
    dbg.Halt();
    finish();
    EXPECT_EQ(error, "Script halted");
}

// A raise two calls down, through a finally block, to a handler of the main block; rows are
// the same in both dialects.
const char *const kRaiseScripts[] = {
    "procedure Inner(n: Integer);\n"         // 1
    "begin\n"                                // 2
    "  if n > 0 then\n"                      // 3
    "    raise EConvertError.Create('x');\n" // 4
    "end;\n"                                 // 5
    "procedure Middle(n: Integer);\n"        // 6
    "begin\n"                                // 7
    "  try\n"                                // 8
    "    Inner(n);\n"                        // 9
    "  finally\n"                            // 10
    "    n := n + 1;\n"                      // 11
    "  end;\n"                               // 12
    "end;\n"                                 // 13
    "var r: Integer;\n"                      // 14
    "begin\n"                                // 15
    "  try\n"                                // 16
    "    Middle(1);\n"                       // 17
    "  except\n"                             // 18
    "    on E: EConvertError do\n"           // 19
    "      r := 7;\n"                        // 20
    "  end;\n"                               // 21
    "  Result := r;\n"                       // 22
    "end.\n",                                // 23
    "Sub Inner(n As Integer)\n"              // 1
    "\n"                                     // 2
    "  If n <= 0 Then Exit Sub\n"            // 3
    "  Throw New EConvertError(\"x\")\n"     // 4
    "End Sub\n"                              // 5
    "Sub Middle(n As Integer)\n"             // 6
    "\n"                                     // 7
    "  Try\n"                                // 8
    "    Inner(n)\n"                         // 9
    "  Finally\n"                            // 10
    "    n = n + 1\n"                        // 11
    "  End Try\n"                            // 12
    "End Sub\n"                              // 13
    "Dim r As Integer\n"                     // 14
    "\n"                                     // 15
    "  Try\n"                                // 16
    "    Middle(1)\n"                        // 17
    "  Catch E As EConvertError\n"           // 18
    "\n"                                     // 19
    "      r = 7\n"                          // 20
    "  End Try\n"                            // 21
    "  Result = r\n",                        // 22
};

// After a raise the run goes on in another routine: a breakpoint in the handler stops there
// although the routines it came from have none, and steps from the raise follow it.
struct DebuggerRaiseTest : DebuggerFixture, ::testing::WithParamInterface<ScriptLanguage> {
    void startRaising() { start(kRaiseScripts[GetParam() == ScriptLanguage::Basic], GetParam()); }
    void finishWith7() {
        dbg.Resume();
        finish();
        EXPECT_EQ(error, "");
        EXPECT_EQ(result.AsInteger(), 7);
    }
};

TEST_P(DebuggerRaiseTest, ABreakpointInTheHandlerStops) {
    dbg.SetBreakpoint(u"", 20, true);
    startRaising();
    EXPECT_EQ(stopped(), At("", 20));
    finishWith7();
}

TEST_P(DebuggerRaiseTest, StepsFromTheRaiseFollowIt) {
    dbg.SetBreakpoint(u"", 4, true);
    startRaising();
    EXPECT_EQ(stopped(), At("Inner", 4));
    dbg.StepOver();
    EXPECT_EQ(stopped(), At("Middle", 11)); // the finally block one call up
    dbg.StepOver();
    // The handler of the main block, at its class test ("on E: ..." or "Catch E As ...").
    EXPECT_EQ(stopped(), At("", GetParam() == ScriptLanguage::Basic ? 18 : 19));
    finishWith7();
}

INSTANTIATE_TEST_SUITE_P(Dialects, DebuggerRaiseTest,
                         ::testing::Values(ScriptLanguage::Pascal, ScriptLanguage::Basic),
                         [](const auto &info) {
                             return info.param == ScriptLanguage::Basic ? "Basic" : "Pascal";
                         });

TEST_F(DebuggerFixture, PauseBeforeTheRunStopsAtTheFirstStatement) {
    dbg.Pause();
    start(kScript);
    EXPECT_EQ(stopped(), At("", 1)); // the initial value of G
    dbg.Resume();
    finish();
    EXPECT_EQ(result.AsInteger(), 15);
}

} // namespace
} // namespace nv::engine
