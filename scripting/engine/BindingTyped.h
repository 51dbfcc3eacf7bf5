// BindingTyped: the typed binder's forms for the system's own value types, so that a class of
// class methods is bound with one line per member from the C++ member itself:
//   c.AddClassMethod(u"PosW", Static<&TnvStrings::PosW>{});
// String lists are the script's own list objects (a TStrings& parameter is the list the script
// passed, changed in place; a list result is the argument object it refers to), byte-string
// lists are copied from and back to the script's list, text lists (std::vector) read a list
// object, a Variant array or a single text, characters travel as one-character texts,
// identifiers as text, and dates returned through StaticDate as Variants of type date.
#pragma once

#include "foundation/nvAnsiStringList.h"
#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"

#include <vector>

namespace nv::engine {

// A date result: scripts see a Variant of type date (a TDateTime alone is a double).
struct DateValue {
    TDateTime Value;
};

namespace marshal {

template <> struct IsHostRef<TStrings> : std::true_type {};
template <> struct IsHostRef<TStringList> : std::true_type {};
template <> struct IsHostRef<TAnsiStrings> : std::true_type {};

// The host list of the script's list object in v; nullptr for nil; EInvalidCast for any other
// value.
TStringList *ScriptListOf(const Variant &v);
// The same, raising EInvalidPointer for nil.
TStringList &RequireScriptList(const Variant &v);
// The texts of v: the entries of a list object, the elements of an array, nothing for
// Empty, Null or nil, else the one text of v.
std::vector<String> TextsOf(const Variant &v);

template <> struct Arg<TStrings &> {
    TStringList *list;
    explicit Arg(const Variant &v) : list(&RequireScriptList(v)) {}
    TStrings &get() const { return *list; }
};
template <> struct Arg<const TStrings &> : Arg<TStrings &> { using Arg<TStrings &>::Arg; };
template <> struct Arg<TStringList &> {
    TStringList *list;
    explicit Arg(const Variant &v) : list(&RequireScriptList(v)) {}
    TStringList &get() const { return *list; }
};
template <> struct Arg<const TStringList &> : Arg<TStringList &> { using Arg<TStringList &>::Arg; };
template <> struct Arg<TStrings *> {
    TStringList *list;
    explicit Arg(const Variant &v) : list(ScriptListOf(v)) {}
    TStrings *get() const { return list; }
};
template <> struct Arg<const TStrings *> : Arg<TStrings *> { using Arg<TStrings *>::Arg; };

// A byte-string list parameter: a copy of the script's list in the system code page, its
// texts written back to the script's list after the call.
template <> struct Arg<TAnsiStrings &> {
    TStringList *list;
    TAnsiStringList copy;
    explicit Arg(const Variant &v);
    Arg(Arg &&o) noexcept : list(o.list) {
        o.list = nullptr;
        copy.Assign(o.copy);
    }
    Arg &operator=(Arg &&) = delete;
    ~Arg();
    TAnsiStrings &get() { return copy; }
};
template <> struct Arg<const TAnsiStrings &> {
    TAnsiStringList copy;
    explicit Arg(const Variant &v);
    Arg(Arg &&o) noexcept { copy.Assign(o.copy); }
    const TAnsiStrings &get() const { return copy; }
};

template <> struct Conv<std::vector<String>> {
    static std::vector<String> From(const Variant &v) { return TextsOf(v); }
    static Variant To(const std::vector<String> &v);
};
template <> struct Conv<std::vector<AnsiString>> {
    static std::vector<AnsiString> From(const Variant &v);
    static Variant To(const std::vector<AnsiString> &v);
};
// A character: the first character of a text (#0 for the empty text) or a character code.
template <> struct Conv<char16_t> {
    static char16_t From(const Variant &v);
    static Variant To(char16_t c) { return Variant(String(1, c)); }
};
// A byte character: the first byte of a text in the system code page, or a character code.
template <> struct Conv<char> {
    static char From(const Variant &v);
    static Variant To(char c) { return Variant(AnsiToString(std::string_view(&c, 1))); }
};
template <> struct Conv<TIdType> {
    static TIdType From(const Variant &v) { return TIdType(v.Deref().AsAnsiString()); }
    static Variant To(const TIdType &id) { return Variant(AnsiToString(id.Str())); }
};
template <> struct Conv<DateValue> {
    static DateValue From(const Variant &v) { return DateValue{v.Deref().AsDateTime()}; }
    static Variant To(DateValue d) { return Variant::FromDateTime(d.Value); }
};

template <auto Fn, class S = decltype(Fn)> struct StaticCall;
template <auto Fn, class R, class... A> struct StaticCall<Fn, R (*)(A...)> {
    R operator()(A... a) const { return Fn(static_cast<A &&>(a)...); }
};
template <auto Fn, class R, class... A> struct StaticCall<Fn, R (*)(A...) noexcept> {
    R operator()(A... a) const { return Fn(static_cast<A &&>(a)...); }
};
template <auto Fn, class S = decltype(Fn)> struct StaticDateCall;
template <auto Fn, class... A> struct StaticDateCall<Fn, TDateTime (*)(A...)> {
    DateValue operator()(A... a) const { return DateValue{Fn(static_cast<A &&>(a)...)}; }
};

} // namespace marshal

// A stateless caller of the plain function (or static member) Fn: bound with AddFunction,
// AddClassMethod or their overload forms, its marshalling follows from Fn's signature, and it
// gets a direct entry when it takes no var parameter. For an overloaded member, name the one
// meant with a cast: Static<static_cast<int (*)(const String &)>(&TFoo::Bar)>.
template <auto Fn> using Static = marshal::StaticCall<Fn>;
// The same for a function returning a TDateTime: scripts get a date.
template <auto Fn> using StaticDate = marshal::StaticDateCall<Fn>;

} // namespace nv::engine
