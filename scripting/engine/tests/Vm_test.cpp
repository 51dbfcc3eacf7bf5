// Tests of the virtual machine: random well-formed programs run without crashing; every
// failure is a ScriptError and leaves the engine usable.
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace nv::engine {
namespace {

class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

    std::string program() {
        std::string s = "type TR = record X: Integer; S: String; end; TSet = set of 0..15;\n"
                        "var a, b, c: Integer; s: String; arr: array[0..3] of Integer; "
                        "L: TStringList; r: TR; st: TSet; d: array of array of Integer;\n"
                        "function F(x: Integer; var y: Integer; z: Integer = 2): Integer;\n"
                        "begin y := y + 1; if x > 50 then raise Exception.Create('big');\n"
                        "  Result := x * z; end;\n"
                        "procedure Outer(var q: Integer);\n"
                        "var w: Integer;\n"
                        "  procedure Inner; begin w := w + q; q := q + 1; end;\n"
                        "begin w := 0; Inner; Inner; q := q + w mod 7; end;\n"
                        "begin\n  L := TStringList.Create;\n";
        for (int i = 0; i < 8; ++i)
            s += stmt(3);
        s += "  L.Free;\nend.\n";
        return s;
    }

private:
    int pick(int n) { return int(rng_() % uint32_t(n)); }
    std::string var() {
        static const char *const vars[] = {"a", "b", "c", "arr[1]", "arr[a mod 4]"};
        return vars[pick(5)];
    }
    std::string expr(int depth) {
        if (depth <= 0 || pick(3) == 0) {
            switch (pick(6)) {
            case 0:
                return std::to_string(pick(100) - 20);
            case 1:
                return var();
            case 2:
                return "Length(s)";
            case 3:
                return "L.Count";
            case 4:
                return "F(" + std::to_string(pick(60)) + ", c)";
            default:
                return "'7'";
            }
        }
        static const char *const ops[] = {" + ",   " - ",  " * ",   " div ", " mod ",
                                          " and ", " or ", " xor ", " shl "};
        static const char *const cmps[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        if (pick(4) == 0)
            return "(" + expr(depth - 1) + cmps[pick(6)] + expr(depth - 1) + ")";
        return "(" + expr(depth - 1) + ops[pick(9)] + expr(depth - 1) + ")";
    }
    std::string cond(int depth) {
        static const char *const cmps[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        return expr(depth) + cmps[pick(6)] + expr(depth);
    }
    std::string stmt(int depth) {
        int k = depth <= 0 ? pick(4) : pick(17);
        switch (k) {
        case 0:
            return "  " + var() + " := " + expr(2) + ";\n";
        case 1:
            return "  s := s + IntToStr(" + expr(1) + ");\n";
        case 2:
            return "  L.Add(s);\n";
        case 3:
            return "  Inc(" + std::string(pick(2) ? "a" : "b") + ");\n";
        case 4:
            return "  if " + cond(1) + " then\n  begin\n" + stmt(depth - 1) +
                   "  end\n  else\n  begin\n" + stmt(depth - 1) + "  end;\n";
        case 5:
            return "  for c := " + std::to_string(pick(5)) + " to " + std::to_string(pick(8)) +
                   " do\n  begin\n" + stmt(depth - 1) + stmt(depth - 1) + "  end;\n";
        case 6:
            return "  try\n" + stmt(depth - 1) + "  except\n    on E: EConvertError do s := '';\n" +
                   "    on E: Exception do s := E.Message;\n  end;\n";
        case 7:
            return "  try\n" + stmt(depth - 1) + "  finally\n" + stmt(depth - 1) + "  end;\n";
        case 8:
            return "  case " + expr(1) + " of\n    1..5: " + stmt(0) + "    7, 9: " + stmt(0) +
                   "  else\n" + stmt(depth - 1) + "  end;\n";
        case 9:
            return "  b := 0;\n  while b < " + std::to_string(pick(6)) + " do\n  begin\n" +
                   "    Inc(b);\n" + stmt(depth - 1) + (pick(3) == 0 ? "    break;\n" : "") +
                   "  end;\n";
        case 10:
            return "  a := F(" + expr(1) + ", " + var() + ");\n";
        case 12:
            return "  Outer(" + var() + ");\n";
        case 13:
            return "  Include(st, " + expr(1) + " mod 16);\n  if (" + expr(0) +
                   " mod 16) in st then\n  begin\n" + stmt(depth - 1) + "  end;\n";
        case 14:
            return "  r.X := " + expr(1) + ";\n  with r do\n  begin\n    X := X + 1;\n" +
                   "    S := S + 'r';\n  end;\n";
        case 15:
            return "  SetLength(d, 2, 3);\n  d[" + expr(0) + " mod 2, " + expr(0) +
                   " mod 3] := " + expr(1) + ";\n  " + var() + " := d[1][2];\n";
        default:
            return "  if L.Count > 2 then L[" + expr(0) + " mod 3] := s;\n";
        }
    }

    std::mt19937 rng_;
};

TEST(VmTest, RandomProgramsRunOrFailCleanly) {
    int ran = 0, failed = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        ProgramGenerator g(seed);
        std::string src = g.program();
        Engine e;
        e.Output = [](const String &) {};
        e.SetSourceCode(Utf8ToString(src));
        // Loops may run for ever (a loop variable changed in the body): a watchdog halts them.
        // It halts again every 100 ms, so that a halt which came before the run started (a
        // slow machine) is not the only one.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread dog([&] {
            std::unique_lock<std::mutex> lk(m);
            while (!cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return done; }))
                e.Halt();
        });
        try {
            e.Execute();
            ++ran;
        } catch (const ScriptError &err) {
            ++failed;
            EXPECT_FALSE(err.Message().empty()) << src;
        }
        {
            std::lock_guard<std::mutex> lk(m);
            done = true;
        }
        cv.notify_all();
        dog.join();
        // The engine stays usable after either outcome.
        e.SetSourceCode(u"Result := 1 + 1;");
        EXPECT_EQ(e.Execute().AsInteger(), 2) << src;
    }
    EXPECT_GT(ran, 0);
    EXPECT_GT(failed, 0);
}

} // namespace
} // namespace nv::engine
