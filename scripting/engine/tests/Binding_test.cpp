// Tests of the binding API: typed marshalling of every parameter kind, overloads, owned
// constructors, object arguments with a class check and default properties by index count.
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"

#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nv::engine {
namespace {

// Scripts pass and receive this as a plain number, from 0 for Light to 2 for Dark.
enum class TShade : int { Light, Medium, Dark };

// Alive goes up in the constructor and down in the destructor, so tests can tell when a script's
// instance is deleted. Instances must not be copied: the implicit copy constructor does not count,
// while the copy's destructor would.
struct TPoint {
    static int Alive;
    int32_t X, Y;
    TPoint(int32_t x, int32_t y) : X(x), Y(y) { ++Alive; }
    ~TPoint() { --Alive; }
};
int TPoint::Alive = 0;

// A grid whose default property takes one, two or three indexes.
struct TGrid {};

// Built once and shared by the tests of BindingFixture. Most functions return a label or a simple
// sum, so that the script's result shows which overload ran and how its arguments were converted.
std::shared_ptr<const Library> bindingLibrary() {
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"BindingTest");
        const ClassDef *object = nullptr;
        ClassDef &point = l->AddClass<TPoint>(u"TPoint", object);
        point.AddOwnedConstructor<TPoint, int32_t, int32_t>(u"Create");
        // The text's length becomes X, which tells this form from the two-number one:
        // Create('abcd') gives X = 4.
        point.AddOwnedConstructor<TPoint>(u"Create", [](const String &s) {
            return new TPoint(int32_t(s.size()), 0); // second constructor form
        });
        point.AddProperty(u"X", [](TPoint &p) { return p.X; });
        // The three forms of Move return different words to identify themselves. Only the numeric
        // ones change the point.
        point.AddMethod(u"Move", [](TPoint &p, int32_t dx) {
            p.X += dx;
            return String(u"int");
        });
        point.AddOverload(u"Move", [](TPoint &, const String &s) { return u"text " + s; });
        point.AddOverload(u"Move", [](TPoint &p, int32_t dx, int32_t dy) {
            p.X += dx;
            p.Y += dy;
            return String(u"two");
        });

        ClassDef &grid = l->AddClass<TGrid>(u"TGrid", object);
        grid.AddOwnedConstructor<TGrid>(u"Create");
        // One handler serves every index count. It lists the indexes it received, so g[1, 2] gives
        // "cell:1:2" and a wrong choice or a lost index is visible.
        auto joined = [](CallContext &ctx) {
            String s = u"cell";
            for (int i = 0; i < ctx.InputArgCount(); ++i)
                s += u":" + ctx.GetInputArgAsString(i);
            ctx.ReturnOutputArg(Variant(s));
        };
        grid.AddProperty(u"Cells", 1, joined, nullptr);
        grid.AddProperty(u"Cells", 2, joined, nullptr);
        grid.AddProperty(u"Cells", 3, joined, nullptr);
        // Set once by name; g[...] then selects among the three forms of Cells by the number of
        // indexes.
        grid.SetDefaultProperty(u"Cells");

        l->AddFunction(u"Kind", [](int32_t) { return String(u"integer"); });
        l->AddOverload(u"Kind", [](const String &) { return String(u"string"); });
        l->AddOverload(u"Kind", [](double) { return String(u"float"); });
        l->AddOverload(u"Kind", [](TPoint *) { return String(u"point"); });
        l->AddOverload(u"Kind", [](int32_t, int32_t) { return String(u"pair"); });

        // The operands are promoted to int before adding, so the extremes of all four types can be
        // summed: 255 - 128 + 65535 - 32768 = 32894.
        l->AddFunction(u"Bytes", [](uint8_t b, int8_t s, uint16_t w, int16_t h) {
            return int32_t(b) + s + w + h;
        });
        l->AddFunction(u"Big", [](int64_t a, uint64_t b) { return a + int64_t(b); });
        l->AddFunction(u"Half", [](float f) { return f / 2; });
        // Dark is the upper end and maps to itself, so the result stays within the enumeration: 0
        // gives 1, and 2 gives 2.
        l->AddFunction(u"Darker",
                       [](TShade s) { return s == TShade::Dark ? s : TShade(int(s) + 1); });
        l->AddFunction(u"AnsiUpper", [](const AnsiString &s) {
            AnsiString r = s;
            // std::toupper is undefined for negative values other than EOF, which a plain char
            // above 127 can be; hence the cast to unsigned char.
            for (auto &c : r)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            return r;
        });
        // Returns -1 for nil, which sets a missing object apart from a point whose X is 0. An
        // object of another class does not get this far; the typed argument access raises an
        // error.
        l->AddFunction(u"PointX", 1, [](CallContext &ctx) {
            TPoint *p = ctx.GetInputArgAsObject<TPoint>(0);
            ctx.ReturnOutputArg(Variant(p ? p->X : -1));
        });
        l->AddFunction(u"ByteOf", 1, [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(int32_t(ctx.GetInputArgAsByte(0))));
        });
        l->AddFunction(u"IndexOf", 1, [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(ctx.GetInputArgAsIndex(0)));
        });
        l->AddFunction(u"Joined",
                       [](StringView a, StringView b) { return String(a) + u"|" + String(b); });
        // Hands its argument back by taking it out of the call instead of reading it, which must
        // not empty a variable of the caller.
        l->AddFunction(u"Keep", 1,
                       [](CallContext &ctx) { ctx.ReturnOutputArg(ctx.TakeInputArg(0)); });
        l->AddFunction(u"AliveCount", [] { return int32_t(TPoint::Alive); });
        // Host functions sharing string lists with scripts.
        l->AddFunction(u"HostJoin", [](TStringList *list) {
            return list ? list->DelimitedText() : String(u"nil");
        });
        // The list is static because the script works on the host's own object through the
        // returned pointer. Each call resets it to two entries, so additions by an earlier script
        // do not show up in a later one.
        l->AddFunction(u"HostList", [] {
            static TStringList shared;
            shared.SetCommaText(u"from,host");
            return &shared;
        });
        return l;
    }();
    return lib;
}

// GoogleTest constructs the fixture anew for each test, so every test has its own engine, while
// several scripts within one test share it. Script output is discarded; tests look at Result.
struct BindingFixture : ::testing::Test {
    Engine e;
    BindingFixture() {
        e.AddLibrary(TestLibrary());
        e.AddLibrary(bindingLibrary());
        e.Output = [](const String &) {};
    }
    // Replaces the engine's source text, executes it and returns the result as UTF-8. Variables
    // added to the engine by the test remain available to later calls.
    std::string run(const char *src) {
        e.SetSourceCode(Utf8ToString(src));
        return StringToUtf8(VarToStr(e.Execute()));
    }
    // Returns the error as "Class: message", or "no error" if the script succeeded, so that one
    // comparison covers both the class and the text. Only ScriptError is caught; another exception
    // fails the test.
    std::string failure(const char *src) {
        try {
            run(src);
        } catch (const ScriptError &err) {
            return err.ScriptClass() + ": " + StringToUtf8(err.Message());
        }
        return "no error";
    }
};

TEST_F(BindingFixture, TypedParametersOfEveryWidth) {
    struct Case {
        const char *src, *want;
    };
    const Case cases[] = {
        {"Result := Bytes(255, -128, 65535, -32768);", "32894"},
        {"Result := Big(9000000000, 1);", "9000000001"},
        {"Result := Half(3);", "1.5"},
        {"Result := Darker(0);", "1"},
        {"Result := Darker(2);", "2"},
        {"Result := AnsiUpper('abc');", "ABC"},
        {"Result := IndexOf('3') + IndexOf(2.5) + IndexOf(True);", "4"},
        {"Result := ByteOf(200);", "200"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.src), c.want) << c.src;
    // Values beyond the parameter's range raise instead of wrapping.
    EXPECT_EQ(failure("Result := Bytes(256, 0, 0, 0);"),
              "EVariantOverflowError: Overflow while converting variant of type (Integer) into "
              "type (Byte)");
    // rfind with position 0 can match only at the start, so these two lines check the error class
    // and leave the message open.
    EXPECT_EQ(failure("Result := ByteOf(-1);").rfind("EVariantOverflowError", 0), 0u);
    EXPECT_EQ(failure("Result := IndexOf('x');").rfind("EVariantTypeCastError", 0), 0u);
}

// In the second script, Keep is given a by-reference parameter, a temporary and a variable. The
// result repeats s after the call of P and again at the end, so it would show if taking the
// argument had emptied s.
TEST_F(BindingFixture, TextParametersReadInPlaceAndArgumentsTaken) {
    // A view parameter of a non-string argument sees the converted text, long or short.
    EXPECT_EQ(run("Result := Joined(12, 'ab') + ' ' + Joined('a text longer than a few chars', "
                  "3.5);"),
              "12|ab a text longer than a few chars|3.5");
    // Taking an argument moves the call's own value; a variable passed by reference keeps
    // its text.
    EXPECT_EQ(run("var s, r: String;\n"
                  "procedure P(var t: String);\n"
                  "begin\n"
                  "  r := Keep(t);\n"
                  "end;\n"
                  "begin\n"
                  "  s := 'kept';\n"
                  "  P(s);\n"
                  "  Result := s + ' ' + r + ' ' + Keep(s + '!') + ' ' + Keep(s);\n"
                  "end."),
              "kept kept kept! kept");
}

// Direct is an entry that is called with bare arguments and a result. A lambda with captures, a
// reference parameter and an object result must each leave it null.
TEST(BindingDirectEntry, OnlyStatelessFunctionsWithoutReferencesGetOne) {
    Library l(u"Direct");
    int32_t k = 2; // not const: a constant would need no capture
    // This reference is used after three more functions have been added, so the library must keep
    // its MethodDefs at fixed addresses.
    const MethodDef &plain =
        l.AddFunction(u"Plain", [](int32_t a, StringView s) { return a + int32_t(s.size()); });
    EXPECT_EQ(l.AddFunction(u"Captures", [k](int32_t a) { return a + k; }).Direct, nullptr);
    EXPECT_EQ(l.AddFunction(u"Writes", [](int32_t &a) { ++a; }).Direct, nullptr);
    EXPECT_EQ(l.AddFunction(u"Object", [] { return static_cast<TPoint *>(nullptr); }).Direct,
              nullptr);
    // An ASSERT, because the calls below go through this pointer and would crash on null.
    ASSERT_NE(plain.Direct, nullptr);
    // Arguments by reference are followed; left-out ones read as Unassigned.
    Variant text(u"abc"), args[2] = {Variant(int32_t(4)), Variant::ByRef(&text)}, result;
    plain.Direct(args, 2, result);
    // 4 plus the three characters of "abc" gives 7, read through the reference to text.
    EXPECT_EQ(result.VType(), varInteger);
    EXPECT_EQ(result.AsInteger(), 7);
    // Only the first argument counts now. The missing text reads as empty, giving 4 + 0, and
    // result is overwritten from the previous call.
    plain.Direct(args, 1, result);
    EXPECT_EQ(result.AsInteger(), 4);
}

TEST_F(BindingFixture, OverloadsChosenByArgumentCountAndType) {
    EXPECT_EQ(run("Result := Kind(1) + ' ' + Kind('a') + ' ' + Kind(1.5) + ' ' + Kind(1, 2);"),
              "integer string float pair");
    EXPECT_EQ(run("var p; p := TPoint.Create(1, 2); Result := Kind(p); p.Free;"), "point");
    // X starts at 1, gains 3 from the first Move and 1 from the last; the text form leaves it
    // alone, hence 5.
    EXPECT_EQ(run("var p; p := TPoint.Create(1, 2);\n"
                  "Result := p.Move(3) + ' ' + p.Move('x') + ' ' + p.Move(1, 1) + ' ' + "
                  "IntToStr(p.X); p.Free;"),
              "int text x two 5");
    EXPECT_EQ(run("var p; p := TPoint.Create('abcd'); Result := p.X; p.Free;"), "4");
    // The overloads of Kind take one or two arguments, so three match none of them.
    EXPECT_EQ(failure("Result := Kind(1, 2, 3);"), "Exception: Too many actual parameters");
}

TEST_F(BindingFixture, OwnedConstructorAndObjectArguments) {
    // The count is compared with its value at the start, not with 0, so the test does not depend
    // on what other tests left alive.
    int before = TPoint::Alive;
    // PointX gives 7 for the point and -1 for nil, together 6. The function never frees p, so the
    // instance must go when the local variable does.
    EXPECT_EQ(run("function F: Integer; var p; begin\n"
                  "  p := TPoint.Create(7, 1); Result := PointX(p) + PointX(nil);\n"
                  "end;\n"
                  "Result := F;"),
              "6");
    EXPECT_EQ(TPoint::Alive, before); // the last reference deleted the instance
    // Here Free deletes the instance while p still exists, and the count is read inside the script
    // to show that it happens at once.
    EXPECT_EQ(run("var p; p := TPoint.Create(1, 1); p.Free; Result := AliveCount;"),
              std::to_string(before));
    // An object of another class is refused by the class check.
    EXPECT_EQ(failure("var l; l := TTestList.Create; Result := PointX(l);"),
              "EInvalidCast: Object of class TTestList cannot be used here");
}

TEST_F(BindingFixture, DefaultPropertyChosenByIndexCount) {
    EXPECT_EQ(run("var g; g := TGrid.Create;\n"
                  "Result := g[1] + ' ' + g[1, 2] + ' ' + g[1, 2, 3] + ' ' + g.Cells[4, 5];"),
              "cell:1 cell:1:2 cell:1:2:3 cell:4:5");
    // No form of Cells takes four indexes. Only a fragment of the message is compared.
    EXPECT_NE(failure("var g; g := TGrid.Create; Result := g[1, 2, 3, 4];").find("no default"),
              std::string::npos);
}

TEST_F(BindingFixture, HostFunctionsAndScriptsShareStringLists) {
    EXPECT_EQ(run("var L; L := TStringList.Create; L.Add('a'); L.Add('b c');\n"
                  "Result := HostJoin(L) + '|' + HostJoin(nil); L.Free;"),
              "a,\"b c\"|nil");
    // A host's list: the script reads and changes the host's own object.
    EXPECT_EQ(run("var H; H := HostList; H.Add('script'); Result := H.CommaText + ' ' + "
                  "IntToStr(H.Count);"),
              "from,host,script 3");
    // Adding text to the host's list works, but attaching a script object must be refused.
    EXPECT_EQ(failure("var H, o; o := TStringList.Create; H := HostList; H.Objects[0] := o;"),
              "EInvalidOperation: This string list belongs to the host and keeps no script "
              "objects");
}

// Writes a list to a file and reads it into a second one, with a non-ASCII letter to show that the
// encoding survives.
TEST_F(BindingFixture, StringListFilesRoundTrip) {
    // The process id keeps test runs in parallel from using the same file.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("nv_engine_list_" + std::to_string(getpid()) + ".txt"))
                           .string();
    // Passed as a variable instead of being pasted into the source, so the path needs no quoting.
    // It also serves the second script below.
    e.AddVariable(u"FileName", Variant(Utf8ToString(path)));
    EXPECT_EQ(run("var L, M; L := TStringList.Create; M := TStringList.Create;\n"
                  "L.Text := 'line one'#13#10'zwei \u00fc'; L.SaveToFile(FileName);\n"
                  "M.LoadFromFile(FileName); Result := IntToStr(M.Count) + ' ' + M[1];\n"
                  "L.Free; M.Free;"),
              "2 zwei \u00fc");
    // Removes the temporary file and at the same time sets up the next check: loading a missing
    // file must raise a script error.
    std::filesystem::remove(path);
    EXPECT_NE(failure("var M; M := TStringList.Create; M.LoadFromFile(FileName);"), "no error");
}

// A deferred library: built on the first lookup of one of its names, never for other names;
// scripts see it as if it had been built from the start.
int g_deferredBuilds = 0;
// Empty, because only its C++ type matters: it is the key for the lookup by type.
struct TDeferredThing {};
std::shared_ptr<const Library> deferredLibrary() {
    static const std::shared_ptr<const Library> lib = [] {
        // Inside the static's initializer, so this counts builds and not calls of deferredLibrary.
        ++g_deferredBuilds;
        auto l = std::make_shared<Library>(u"DeferredTest");
        l->AddFunction(u"Twice", [](int32_t v) { return v * 2; });
        l->AddConstant(u"DeferredAnswer", Variant(42));
        l->AddClass<TDeferredThing>(u"TDeferredThing");
        return std::shared_ptr<const Library>(std::move(l));
    }();
    return lib;
}

// The steps must stay in this order: first uses that may not build the library, then the first one
// that must. The counter is expected to start at 0, so no other test may call deferredLibrary
// before this one.
TEST(DeferredLibrary, BuiltOnTheFirstLookupOfOneOfItsNames) {
    // The names are declared up front, in lower case, so that a lookup can be answered without
    // building. They must match what deferredLibrary adds, as the comparison with Names() below
    // checks.
    static const char16_t *const names[] = {u"deferredanswer", u"tdeferredthing", u"twice"};
    auto lazy = Library::Deferred(u"DeferredTest", names, 3, &deferredLibrary);
    EXPECT_EQ(lazy->Name(), u"DeferredTest");

    Engine e;
    e.AddLibrary(lazy);
    e.SetSourceCode(u"WriteLn('no names of it');");
    e.Output = [](const String &) {};
    e.Compile();
    e.Execute();
    EXPECT_EQ(g_deferredBuilds, 0);
    // Thrice is not among the declared names, so the answer is null without a build.
    EXPECT_EQ(lazy->FindFunction(u"Thrice"), nullptr);
    EXPECT_EQ(g_deferredBuilds, 0);

    String out;
    e.Output = [&](const String &s) { out += s; };
    // The spelling differs in case from the declared names on purpose. DeferredAnswer is 42,
    // doubled to 84.
    e.SetSourceCode(u"WriteLn(IntToStr(TWICE(DeferredAnswer)));");
    e.Compile();
    e.Execute();
    EXPECT_EQ(out, u"84");
    EXPECT_EQ(g_deferredBuilds, 1);
    EXPECT_NE(lazy->FindClass(u"TDeferredThing"), nullptr);
    // The lookup by type and the one by name must return the same ClassDef, not two equal ones.
    EXPECT_EQ(lazy->FindClassByType(typeid(TDeferredThing)), lazy->FindClass(u"tdeferredthing"));
    EXPECT_EQ(lazy->Names(), (std::vector<String>{u"deferredanswer", u"tdeferredthing", u"twice"}));
    EXPECT_EQ(g_deferredBuilds, 1);
}

// Engines on several threads asking for a deferred library's names at once: it is built once
// and every thread sees the built library.
std::atomic<int> g_racedBuilds{0};
// Unlike deferredLibrary this has no static of its own, so a second call would build again and be
// counted. Building only once is thus entirely up to the deferred library. The counter is atomic
// because the calls may come from different threads.
std::shared_ptr<const Library> racedLibrary() {
    ++g_racedBuilds;
    auto l = std::make_shared<Library>(u"RacedTest");
    l->AddConstant(u"RacedAnswer", Variant(7));
    return l;
}

TEST(DeferredLibrary, BuiltOnceWhenThreadsAskTogether) {
    static const char16_t *const names[] = {u"racedanswer"};
    auto lazy = Library::Deferred(u"RacedTest", names, 1, &racedLibrary);
    // ready and go form a starting gate: each thread reports in and then spins until go is set, so
    // that the first lookups fall as close together as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized; each thread writes only its own element,
    // so no lock is needed.
    std::vector<String> outputs(4);
    // t is captured by value, because the loop variable changes while the threads run.
    for (size_t t = 0; t < outputs.size(); ++t)
        threads.emplace_back([&, t] {
            Engine e;
            e.AddLibrary(lazy);
            e.Output = [&outputs, t](const String &s) { outputs[t] += s; };
            e.SetSourceCode(u"WriteLn(IntToStr(RacedAnswer * 6));");
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            // Compiling starts only after the gate, since the script's use of RacedAnswer is what
            // triggers the build.
            e.Compile();
            e.Execute();
        });
    // Opening the gate before all threads have arrived would let the early ones finish the build
    // alone.
    while (ready.load() < int(threads.size()))
        std::this_thread::yield();
    go = true;
    // The outputs may be read only after joining, which ends all writes to them.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(g_racedBuilds.load(), 1);
    // 7 * 6 in every thread: none may have seen the library missing or half built.
    for (const auto &o : outputs)
        EXPECT_EQ(o, u"42");
}

} // namespace
} // namespace nv::engine
