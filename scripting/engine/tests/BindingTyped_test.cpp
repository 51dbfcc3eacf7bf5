// The typed binder's forms for the system's own types: a class of class methods bound one line
// per member from plain functions (Static), string lists as the script's own list objects,
// byte-string lists copied and written back, text lists from lists and arrays, characters,
// identifiers, var parameters and dates.
#include "scripting/engine/BindingTyped.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

namespace nv::engine {
namespace {

// Only a holder of static functions, so it cannot be constructed. The parameter and result types
// are what the tests exercise: the binder derives the conversions from them.
struct TSample {
    TSample() = delete;
    static String Twice(const String &S) { return S + S; }
    static int64_t Wide(int64_t V) { return V * 2; }
    // The non-const list reference lets the function change the script's own object; it does not
    // count as a var parameter.
    static int AddTo(TStrings &List, const String &S) { return List.Add(S); }
    // Returns the reference it was given, so that a script can check that it gets the identical
    // object back.
    static TStrings &Same(TStrings &List) { return List; }
    static int Count(const TStrings &List) { return List.Count(); }
    // Appends "!" to each entry. The entries are changed in place, so the script sees the result
    // only if the list is written back after the call.
    static void Upper(TAnsiStrings &List) {
        for (int i = 0; i < List.Count(); ++i)
            List.Put(i, List[i] + "!");
    }
    // Each text is followed by ";", the last one too, which makes the number of texts visible in
    // the result.
    static String Join(const std::vector<String> &Texts) {
        String out;
        for (const String &t : Texts)
            out += t + u";";
        return out;
    }
    static int Code(char16_t C) { return int(C); }
    // The two non-const references are the var parameters, at positions 1 and 2. For "xyz" they
    // receive "x" and 3.
    static bool Split(const String &S, String &Left, int &Count) {
        Left = S.substr(0, 1);
        Count = int(S.size());
        return true;
    }
    static TDateTime Day(int32_t N) { return TDateTime(N); }
    static int Kind(int) { return 1; }
    static int Kind(const String &) { return 2; }
    static int Kind(const TStrings &) { return 3; }
    static TIdType Id() { return TIdType("ABC"); }
};

// Built on the first call and shared by every engine of these tests, so nothing may change it
// afterwards; the const pointer enforces that.
std::shared_ptr<const Library> typed_library() {
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"TypedBinding");
        ClassDef &c = l->AddClass(u"TSample");
        c.AddClassMethod(u"Twice", Static<&TSample::Twice>{});
        c.AddClassMethod(u"Wide", Static<&TSample::Wide>{});
        c.AddClassMethod(u"AddTo", Static<&TSample::AddTo>{});
        c.AddClassMethod(u"Same", Static<&TSample::Same>{});
        c.AddClassMethod(u"Count", Static<&TSample::Count>{});
        c.AddClassMethod(u"Upper", Static<&TSample::Upper>{});
        c.AddClassMethod(u"Join", Static<&TSample::Join>{});
        c.AddClassMethod(u"Code", Static<&TSample::Code>{});
        c.AddClassMethod(u"Split", Static<&TSample::Split>{});
        // StaticDate instead of Static makes the result arrive in the script as a date, which the
        // VarType check below relies on.
        c.AddClassMethod(u"Day", StaticDate<&TSample::Day>{});
        c.AddClassMethod(u"Id", Static<&TSample::Id>{});
        // Kind is overloaded, so its bare address would be ambiguous as a template argument; each
        // cast selects one function. The first form is added as the method, the others as its
        // overloads.
        c.AddClassMethod(u"Kind", Static<static_cast<int (*)(int)>(&TSample::Kind)>{});
        c.AddClassMethodOverload(u"Kind",
                                 Static<static_cast<int (*)(const String &)>(&TSample::Kind)>{});
        c.AddClassMethodOverload(u"Kind",
                                 Static<static_cast<int (*)(const TStrings &)>(&TSample::Kind)>{});
        return std::shared_ptr<const Library>(std::move(l));
    }();
    return lib;
}

// Each call has a new engine, so scripts cannot see each other's variables. The result is compared
// as UTF-8 text; a ScriptError passes through to the test.
std::string typed_run(const std::string &src, ScriptLanguage lang = ScriptLanguage::Pascal) {
    Engine e;
    e.AddLibrary(typed_library());
    e.SetSourceCode(Utf8ToString(src), lang);
    return StringToUtf8(VarToStr(e.Execute()));
}

TEST(BindingTyped, ClassMethodsOfPlainFunctionsGetDirectEntries) {
    const ClassDef *c = typed_library()->FindClass(u"TSample");
    ASSERT_TRUE(c);
    EXPECT_NE(c->FindMethod(u"Twice")->Direct, nullptr);
    EXPECT_NE(c->FindMethod(u"AddTo")->Direct, nullptr); // a list is no var parameter
    EXPECT_EQ(c->FindMethod(u"AddTo")->ByRefMask, 0u);
    EXPECT_EQ(c->FindMethod(u"Split")->Direct, nullptr);
    // One bit per parameter, counted from the lowest: S is bit 0 and stays clear, Left and Count
    // are bits 1 and 2.
    EXPECT_EQ(c->FindMethod(u"Split")->ByRefMask, 0b110u);
    EXPECT_TRUE(c->FindMethod(u"Twice")->IsClassMethod);
}

TEST(BindingTyped, ValuesAndVarParametersInBothDialects) {
    EXPECT_EQ(typed_run("Result := TSample.Twice('äb');"), "äbäb");
    EXPECT_EQ(typed_run("Result := TSample.Twice(Null);"), "");
    // 3000000000 does not fit in 32 bits, so a narrowing anywhere on the way in or out would show.
    EXPECT_EQ(typed_run("Result := TSample.Wide(3000000000);"), "6000000000");
    // The euro sign is U+20AC, 8364, and 8364 + 65 = 8429. A single-character string and a number
    // are both accepted for a character parameter.
    EXPECT_EQ(typed_run("Result := TSample.Code('€') + TSample.Code(65);"), "8429");
    EXPECT_EQ(typed_run("Result := TSample.Id + 'D';"), "ABCD");
    EXPECT_EQ(typed_run("var L: String; N: Integer;\nbegin\n TSample.Split('xyz', L, N);\n"
                        " Result := L + IntToStr(N);\nend."),
              "x3");
    EXPECT_EQ(
        typed_run("Dim L, N\nTSample.Split(\"xyz\", L, N)\nResult = L & N", ScriptLanguage::Basic),
        "x3");
    // 7 is varDate.
    EXPECT_EQ(typed_run("Result := VarType(TSample.Day(2));"), "7");
    // Day 0 of TDateTime is 1899-12-30, so day 2 is 1900-01-01.
    EXPECT_EQ(typed_run("Result := FormatDateTime('yyyy-mm-dd', TSample.Day(2));"), "1900-01-01");
}

TEST(BindingTyped, ListsAreTheScriptsOwnObjects) {
    EXPECT_EQ(typed_run("var L: TStringList;\nbegin\n L := TStringList.Create;\n"
                        " TSample.AddTo(L, 'a'); TSample.AddTo(L, 'b');\n"
                        " Result := L.CommaText + ' ' + IntToStr(TSample.Count(L));\n"
                        " if TSample.Same(L) = L then Result := Result + ' same';\n"
                        " L.Free;\nend."),
              "a,b 2 same");
    // Byte-string lists work on a copy that is written back.
    EXPECT_EQ(typed_run("Dim L\nL = TStringList.Create\nL.Add(\"ä\")\nTSample.Upper(L)\n"
                        "Result = L.Text",
                        ScriptLanguage::Basic),
              "ä!\r\n");
    // Text lists from a list object, an array or a single text.
    EXPECT_EQ(typed_run("var L: TStringList;\nbegin\n L := TStringList.Create; L.Add('x');\n"
                        " Result := TSample.Join(L) + TSample.Join(['p', 'q']) + "
                        "TSample.Join('s');\nend."),
              "x;p;q;s;");
    // Overloads by the kind of argument.
    EXPECT_EQ(typed_run("var L: TStringList;\nbegin\n L := TStringList.Create;\n"
                        " Result := IntToStr(TSample.Kind(1)) + IntToStr(TSample.Kind('a')) +"
                        " IntToStr(TSample.Kind(L));\nend."),
              "123");
    // A reference parameter has no way to represent nil, so the call must raise an error that
    // mentions it.
    try {
        typed_run("Result := TSample.Count(nil);");
        // Reached only when the script did not throw; without it a missing error would pass
        // unnoticed.
        ADD_FAILURE() << "no error for a nil list";
    } catch (const ScriptError &e) {
        EXPECT_NE(StringToUtf8(e.Message()).find("nil"), std::string::npos);
    }
}

} // namespace
} // namespace nv::engine
