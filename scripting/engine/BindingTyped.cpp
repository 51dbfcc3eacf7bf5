// BindingTyped: list, text-list and character marshalling of the typed binder.
#include "scripting/engine/BindingTyped.h"

#include "foundation/nvUnicode.h"

namespace nv::engine::marshal {

// Turns script Variants into host lists, text vectors and characters for typed calls, and results
// back into Variants. List parameters resolve to the script's own TStringList through
// ScriptListOf, while TextsOf also accepts arrays and single values and feeds both vector forms. A
// TAnsiStrings parameter works on a converted copy: the constructor fills it, the call changes it,
// and the destructor writes it back, so the Arg object must live until the call has finished.
TStringList *ScriptListOf(const Variant &v) {
    return static_cast<TStringList *>(UnwrapHostPointer(v, typeid(TStringList)));
}

TStringList &RequireScriptList(const Variant &v) {
    TStringList *l = ScriptListOf(v);
    if (!l)
        throw EInvalidPointer(std::string_view("Invalid pointer operation: the list is nil"));
    return *l;
}

std::vector<String> TextsOf(const Variant &v) {
    const Variant &d = v.Deref();
    std::vector<String> out;
    if (d.IsEmpty() || d.IsNull())
        return out;
    if (d.IsObject()) {
        if (TStringList *l = ScriptListOf(d)) {
            out.reserve(size_t(l->Count()));
            for (int i = 0; i < l->Count(); ++i)
                out.push_back(l->Get(i));
        }
        return out;
    }
    if (d.IsArray()) {
        // Dimension 1 is read with its own bounds, so an array from 2 to 4 gives three texts.
        const int32_t lo = VarArrayLowBound(d, 1), hi = VarArrayHighBound(d, 1);
        for (int32_t i = lo; i <= hi; ++i)
            out.push_back(VarToStr(VarArrayGet(d, {i})));
        return out;
    }
    out.push_back(VarToStr(d));
    return out;
}

Variant Conv<std::vector<String>>::To(const std::vector<String> &v) {
    // An empty vector gives the bounds 0 and -1, which TextsOf reads back as no texts.
    Variant a = VarArrayCreate({0, int32_t(v.size()) - 1}, varVariant);
    for (size_t i = 0; i < v.size(); ++i)
        VarArrayPut(a, Variant(v[i]), {int32_t(i)});
    return a;
}

std::vector<AnsiString> Conv<std::vector<AnsiString>>::From(const Variant &v) {
    std::vector<AnsiString> out;
    for (const String &s : TextsOf(v))
        out.push_back(StringToAnsi(s));
    return out;
}

Variant Conv<std::vector<AnsiString>>::To(const std::vector<AnsiString> &v) {
    Variant a = VarArrayCreate({0, int32_t(v.size()) - 1}, varVariant);
    for (size_t i = 0; i < v.size(); ++i)
        VarArrayPut(a, Variant(AnsiToString(v[i])), {int32_t(i)});
    return a;
}

char16_t Conv<char16_t>::From(const Variant &v) {
    const Variant &d = v.Deref();
    if (d.IsString()) {
        const String s = VarToStr(d);
        return s.empty() ? u'\0' : s[0];
    }
    // A character code is cut to 16 bits, so 65601 gives 65, the letter A.
    return char16_t(d.AsInteger());
}

char Conv<char>::From(const Variant &v) {
    const Variant &d = v.Deref();
    if (d.IsString()) {
        const AnsiString s = d.AsAnsiString();
        return s.empty() ? '\0' : s[0];
    }
    return char(d.AsInteger());
}

namespace {
void binding_fill_ansi_copy(TAnsiStringList &copy, const TStringList &list) {
    copy.BeginUpdate();
    for (int i = 0; i < list.Count(); ++i)
        copy.Add(StringToAnsi(list.Get(i)));
    copy.EndUpdate();
}
} // namespace

Arg<TAnsiStrings &>::Arg(const Variant &v) : list(&RequireScriptList(v)) {
    binding_fill_ansi_copy(copy, *list);
}

Arg<TAnsiStrings &>::~Arg() {
    // Moving an Arg clears the source's list pointer, so only the object that took over writes
    // back.
    if (!list)
        return;
    // The texts as the call left them; objects of entries that stay keep their place.
    list->BeginUpdate();
    const int n = copy.Count();
    // Surplus entries go from the end, so the others keep their indexes: with five entries and a
    // copy of three, indexes 4 and 3 are deleted.
    while (list->Count() > n)
        list->Delete(list->Count() - 1);
    for (int i = 0; i < n; ++i) {
        String s = AnsiToString(copy.Get(i));
        if (i < list->Count()) {
            if (list->Get(i) != s)
                list->Put(i, s);
        } else {
            list->Add(s);
        }
    }
    list->EndUpdate();
}

// Keeps no pointer to the script's list, so nothing is written back after the call.
Arg<const TAnsiStrings &>::Arg(const Variant &v) {
    binding_fill_ansi_copy(copy, RequireScriptList(v));
}

} // namespace nv::engine::marshal
