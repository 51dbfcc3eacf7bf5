// Runs a class method of a toolbox class from a script, in Pascal and in Basic, and compares
// what the script sees (the result, the list L the call may change, the var parameters V1..)
// with the same C++ member called directly with the same arguments.
#pragma once

#include "foundation/nvAnsiStringList.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "scripting/bindings/nvScriptLibraries_toolbox.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nv::toolbox_test {

// One call: the script expression, the script's initial values of its var parameters
// ("V1 := 0;"), and the C++ call (L and AL hold the list the script sees as L; out receives
// the var parameters' values after the call).
struct ToolboxCase {
    std::string Expr;
    std::string Init;
    std::function<Variant(TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out)> Cpp;
};

// Opens the C++ call of a row: a body over L, AL and out, each of which it may leave unused.
// {"TnvStrings.Sps(3)", "", NV_TOOLBOX_CPP { return toolbox_value(TnvStrings::Sps(3)); }}
#define NV_TOOLBOX_CPP                                                                             \
    []([[maybe_unused]] TStringList & L, [[maybe_unused]] TAnsiStringList & AL,                    \
       [[maybe_unused]] std::vector<std::string> & out) -> Variant

// What the list L holds before each call.
inline void FillToolboxList(TStringList &L) {
    L.Clear();
    L.Add(u"a=1");
    L.Add(u"Hello 12.05.2024 and 2024-06-01");
    L.Add(u"b=ä");
}

inline Variant toolbox_value(const Variant &v) {
    return v;
}
inline Variant toolbox_value(const String &s) {
    return Variant(s);
}
inline Variant toolbox_value(const AnsiString &s) {
    return Variant(AnsiToString(s));
}
inline Variant toolbox_value(const TIdType &s) {
    return Variant(AnsiToString(s.Str()));
}
inline Variant toolbox_value(char16_t c) {
    return Variant(String(1, c));
}
template <class T>
requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) Variant toolbox_value(T v) {
    if constexpr (std::is_same_v<T, bool>)
        return Variant(v);
    else if constexpr (std::is_enum_v<T>)
        return Variant(int32_t(v));
    else if constexpr (std::is_floating_point_v<T>)
        return Variant(double(v));
    else
        return Variant(int64_t(v));
}
inline Variant toolbox_object_marker() {
    return Variant(String(u"<object>"));
}
template <class T> std::string toolbox_text(const T &v) {
    return StringToUtf8(VarToStr(toolbox_value(v)));
}
inline std::vector<String> toolbox_texts(const TStringList &L) {
    std::vector<String> v;
    for (int i = 0; i < L.Count(); ++i)
        v.push_back(L[i]);
    return v;
}
inline std::vector<AnsiString> toolbox_ansi_texts(const TStringList &L) {
    std::vector<AnsiString> v;
    for (int i = 0; i < L.Count(); ++i)
        v.push_back(StringToAnsi(L[i]));
    return v;
}

// A byte-string list's texts back into the list the script sees.
inline void toolbox_ansi_back(const TAnsiStringList &AL, TStringList &L) {
    L.Clear();
    for (int i = 0; i < AL.Count(); ++i)
        L.Add(AnsiToString(AL[i]));
}

inline std::string toolbox_result_text(const Variant &v) {
    if (v.IsObject())
        return "<object>";
    return StringToUtf8(VarToStr(v));
}

// Pascal to Basic: double quotes, "=" for ":=" and line ends for ";" outside texts.
inline std::string PascalStatementsToBasic(const std::string &s) {
    std::string out;
    bool inText = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\'') {
            inText = !inText;
            out += '"';
        } else if (!inText && s.compare(i, 2, ":=") == 0) {
            out += "=";
            ++i;
        } else if (!inText && s[i] == ';') {
            out += "\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

// The script's view of one call: result, then the list's text and each var parameter.
inline std::string RunToolboxScript(const ToolboxCase &c, engine::ScriptLanguage lang) {
    const bool basic = lang == engine::ScriptLanguage::Basic;
    const auto basicForm = PascalStatementsToBasic;
    std::string src;
    if (basic)
        src = "Dim L, V1, V2, V3, V4, R\nL = TStringList.Create\nL.Add(\"a=1\")\n"
              "L.Add(\"Hello 12.05.2024 and 2024-06-01\")\nL.Add(\"b=ä\")\n" +
              basicForm(c.Init) + "\nR = " + basicForm(c.Expr) +
              "\nWriteLn(L.Text)\nWriteLn(V1)\nWriteLn(V2)\nWriteLn(V3)\nResult = R\n";
    else
        src = std::string("var L: TStringList; V1, V2, V3, V4, R: Variant;\nbegin\n"
                          "L := TStringList.Create; L.Add('a=1');"
                          " L.Add('Hello 12.05.2024 and 2024-06-01'); L.Add('b=ä');\n") +
              c.Init + "\nR := " + c.Expr +
              ";\nWriteLn(L.Text); WriteLn(V1); WriteLn(V2); WriteLn(V3);\nResult := R;\nend.";
    engine::Engine e;
    for (auto lib : {TnvToolboxScriptLibraries::Tools(), TnvToolboxScriptLibraries::Strings(),
                     TnvToolboxScriptLibraries::Files(), TnvToolboxScriptLibraries::DateTime(),
                     TnvToolboxScriptLibraries::Conversion(), TnvToolboxScriptLibraries::Norvik(),
                     TnvToolboxScriptLibraries::ApproxStr()})
        e.AddLibrary(lib);
    std::vector<std::string> lines;
    e.Output = [&lines](const String &s) { lines.push_back(StringToUtf8(s)); };
    e.SetSourceCode(Utf8ToString(src), lang);
    Variant r;
    try {
        r = e.Execute();
    } catch (const engine::ScriptError &err) {
        return "error";
    }
    std::string out = toolbox_result_text(r);
    for (const std::string &l : lines)
        out += "|" + l;
    return out;
}

// The C++ view of the same call, in the same form.
inline std::string RunToolboxCpp(const ToolboxCase &c) {
    TStringList L;
    FillToolboxList(L);
    TAnsiStringList AL;
    for (int i = 0; i < L.Count(); ++i)
        AL.Add(StringToAnsi(L[i]));
    std::vector<std::string> vars;
    Variant r;
    try {
        r = c.Cpp(L, AL, vars);
    } catch (const std::exception &) {
        return "error";
    }
    std::string out = toolbox_result_text(r);
    out += "|" + StringToUtf8(L.Text());
    for (size_t i = 0; i < 3; ++i)
        out += "|" + (i < vars.size() ? vars[i] : std::string());
    return out;
}

// Every case in both dialects against the C++ member; reset (when given) runs before each of
// the three calls, so members that change files start from the same state.
inline void ExpectToolboxCases(const std::vector<ToolboxCase> &cases,
                               const std::function<void()> &reset = {}) {
    for (const ToolboxCase &c : cases) {
        if (reset)
            reset();
        const std::string want = RunToolboxCpp(c);
        if (reset)
            reset();
        EXPECT_EQ(RunToolboxScript(c, engine::ScriptLanguage::Pascal), want) << c.Expr;
        if (reset)
            reset();
        EXPECT_EQ(RunToolboxScript(c, engine::ScriptLanguage::Basic), want) << "Basic: " << c.Expr;
    }
}

} // namespace nv::toolbox_test
