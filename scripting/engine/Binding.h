// Binding: how the host offers functions, constants, variables, classes and records to scripts.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvVariant.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace nv::engine {

class Engine;
class ClassDef;
class Library;
class CallContext;

// Result kind of a bound function: the value is converted to it before the script sees it.
enum class ResultKind : uint8_t {
    None,
    Boolean,
    Integer,
    Int64,
    Float,
    String,
    WideString,
    Variant
};

// What a parameter of an overloaded method expects; it decides which of several same-named
// methods a call with given argument values reaches.
enum class ArgKind : uint8_t { Any, Integer, Float, String, Boolean, Object };

// A raw callback: reads its arguments from the call context and writes its result there.
using NativeFn = std::function<void(CallContext &)>;

// The direct entry of a function that needs neither a call context nor an object: its
// arguments where the VM keeps them (read them through ArgAt; a by-value argument is the
// call's own and may be taken with TakeArg) and its result, to be set to a value of the
// function's result kind (left Unassigned for none). argc may be below the declared count
// (optional arguments left out).
using DirectFn = void (*)(Variant *args, int argc, Variant &result);

// The Unassigned value a left-out argument reads as.
const Variant &MissingArg() noexcept;
// Argument i of a direct call, references followed; Unassigned beyond argc.
[[gnu::always_inline]] inline const Variant &ArgAt(const Variant *args, int argc, int i) noexcept {
    if (i >= argc) [[unlikely]]
        return MissingArg();
    return args[i].Deref();
}
// Argument i to keep (as the result, say): moved out of the call's own slot when the script
// passed a value (the slot is not read after the call), copied when it refers to a variable.
// Read nothing of argument i after taking it.
[[gnu::always_inline]] inline Variant TakeArg(Variant *args, int argc, int i) {
    if (i >= argc) [[unlikely]]
        return Variant();
    Variant &a = args[i];
    if (a.IsByRef())
        return a.Deref();
    return std::move(a);
}
// Sets the result of a direct call to v (an exchange: no call to release a value).
[[gnu::always_inline]] inline void SetResult(Variant &result, Variant &&v) noexcept {
    result.swap(v);
}
// The characters of argument i when the call owns its text alone (a value, not a reference
// to a variable, its string shared with nothing), to be changed in place before TakeArg;
// nullptr otherwise.
[[gnu::always_inline]] inline Char *OwnedArgChars(Variant *args, int argc, int i) noexcept {
    return i < argc ? args[i].UniqueChars() : nullptr;
}

// Raised when a script passes an object of the wrong class to a typed host parameter.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "EInvalidCast"; }
};

// ---- Objects scripts see -------------------------------------------------------------------

// Base of every object the engine hands to scripts: it knows its bound class.
class ScriptObject : public VarObject {
public:
    explicit ScriptObject(const ClassDef *cls) : cls_(cls) {}
    const ClassDef *Class() const noexcept { return cls_; }
    String ClassName() const override;
    // The host instance (HostObject) or nullptr.
    virtual void *Instance() const noexcept { return nullptr; }

private:
    const ClassDef *cls_;
};

// A host C++ instance of a bound class. When Owned, Free (or the last reference) deletes it.
class HostObject : public ScriptObject {
public:
    HostObject(const ClassDef *cls, void *instance, bool owned);
    ~HostObject() override;
    void *Instance() const noexcept override { return instance_; }

protected:
    void Destroying() override;

private:
    void *instance_;
    bool owned_;
};

// A record value: its fields by position (the record class names them).
class RecordObject final : public ScriptObject {
public:
    explicit RecordObject(const ClassDef *cls);
    std::vector<Variant> Fields;
    // Keeps the library that defines the record's class alive (script-declared records).
    std::shared_ptr<const Library> Owner;
    // A copy with the same field values (records are values): nested records are copied too.
    RecordObject *Clone() const;
    // Sets Owner of this record and of the records nested in it.
    void SetOwner(const std::shared_ptr<const Library> &owner);
};

// An exception object of the script (class Exception or a descendant).
class ExceptionObject final : public ScriptObject {
public:
    ExceptionObject(const ClassDef *cls, String message, String className)
        : ScriptObject(cls), Message(std::move(message)), ClassNameText(std::move(className)) {}
    String ClassName() const override { return ClassNameText; }
    String Message;
    String ClassNameText;
    // Where the exception was raised first (Row 0 while unknown).
    uint32_t Row = 0, Col = 0;
    String UnitName;
};

// The exception object o is, or nullptr. The class has no subclasses: one comparison of the
// type where a dynamic_cast would walk the class tree (raises and handlers do this often).
inline ExceptionObject *AsExceptionObject(VarObject *o) noexcept {
    return o && typeid(*o) == typeid(ExceptionObject) ? static_cast<ExceptionObject *>(o) : nullptr;
}

// A class used as a value (TFoo in "TFoo.Create" passed around).
class ClassRefObject : public ScriptObject {
public:
    explicit ClassRefObject(const ClassDef *cls) : ScriptObject(cls) {}
};

// v converted to text into scratch (the slow path of TextOf).
StringView TextOfConverted(const Variant &v, String &scratch);
// The text of v without a copy when it holds a native string, else converted into scratch.
[[gnu::always_inline]] inline StringView TextOf(const Variant &v, String &scratch) {
    const Variant &d = v.Deref();
    if (d.VType() == varUString || d.VType() == varOleStr) [[likely]]
        return d.RawString();
    return TextOfConverted(d, scratch);
}

// ---- Call context ----------------------------------------------------------------------

// What a raw callback sees: its arguments (in the VM's stack, no copies), its result, the
// object it was called on and the engine instance.
class CallContext {
public:
    CallContext(Engine &engine, Variant *args, int argc, Variant *result, ScriptObject *self)
        : engine_(engine), args_(args), argc_(argc), result_(result), self_(self) {}

    // Number of arguments the script passed.
    int InputArgCount() const noexcept { return argc_; }
    // Argument i (from 0); Unassigned when i is beyond the passed arguments.
    const Variant &GetInputArg(int i) const {
        if (i < 0) [[unlikely]]
            return MissingArg();
        return ArgAt(args_, argc_, i);
    }
    String GetInputArgAsString(int i) const { return VarToStr(GetInputArg(i)); }
    // The text of argument i without copying it when it holds a string (scratch holds the
    // converted text otherwise); valid while the argument and scratch live.
    StringView GetInputArgAsStringView(int i, String &scratch) const {
        return TextOf(GetInputArg(i), scratch);
    }
    String GetInputArgAsWideString(int i) const { return VarToStr(GetInputArg(i)); }
    AnsiString GetInputArgAsAnsiString(int i) const { return GetInputArg(i).AsAnsiString(); }
    int32_t GetInputArgAsInteger(int i) const { return GetInputArg(i).AsInteger(); }
    int64_t GetInputArgAsInt64(int i) const { return GetInputArg(i).AsInt64(); }
    // 8-bit reads: EVariantOverflowError when the value does not fit.
    uint8_t GetInputArgAsByte(int i) const;
    int8_t GetInputArgAsShortInt(int i) const;
    // An index argument read with the runtime's Variant rules: integers as they are, floats
    // rounded half to even, numeric texts parsed, True as -1, Empty as 0; Null, objects and
    // non-numeric texts raise EVariantTypeCastError, values beyond Integer
    // EVariantOverflowError.
    int32_t GetInputArgAsIndex(int i) const { return GetInputArg(i).AsInteger(); }
    // The host instance of the object in argument i as T; nullptr for nil. Raises
    // EInvalidCast when the object's class is not bound to T (or a descendant of it).
    template <class T> T *GetInputArgAsObject(int i) const;
    bool GetInputArgAsBoolean(int i) const { return GetInputArg(i).AsBoolean(); }
    double GetInputArgAsFloat(int i) const { return GetInputArg(i).AsDouble(); }
    // Argument i to keep (as the result, say): moved out of the call's own slot when the
    // script passed a value (the slot is not read after the call), copied when the argument
    // refers to a variable. Read nothing of argument i after taking it.
    Variant TakeInputArg(int i) {
        if (i < 0) [[unlikely]]
            return Variant();
        return TakeArg(args_, argc_, i);
    }
    // Sets the result of the call.
    void ReturnOutputArg(Variant v) { *result_ = std::move(v); }
    Variant &Result() noexcept { return *result_; }
    // Writes a by-reference argument back (ignored for arguments the script did not pass).
    void SetInputArg(int i, Variant v);
    // Object the method or property was called on (nullptr for functions and class methods).
    ScriptObject *CurrentObject() const noexcept { return self_; }
    // Host instance of the current object, as T (nullptr when there is none).
    template <class T> T *CurrentInstance() const {
        return self_ ? static_cast<T *>(self_->Instance()) : nullptr;
    }
    Engine &GetEngine() const noexcept { return engine_; }
    // Makes instance (new, owned by the script: Free or the last reference deletes it) the
    // result, as an object of the class the constructor was called on, or else of the class
    // bound to T.
    template <class T> void ReturnNewObject(T *instance);
    // Runs a direct entry on this call's arguments and result.
    void RunDirect(DirectFn fn) { fn(args_, argc_, *result_); }

private:
    void returnOwned(void *instance, std::type_index t);
    Engine &engine_;
    Variant *args_;
    int argc_;
    Variant *result_;
    ScriptObject *self_;
};

// ---- Definitions -------------------------------------------------------------------------

struct MethodDef {
    String Name;
    int ArgCount = 0;       // declared arguments
    int OptionalCount = 0;  // of them, how many trailing ones may be left out
    uint32_t ByRefMask = 0; // bit i: argument i is by reference
    ResultKind Result = ResultKind::None;
    NativeFn Fn;
    // The same callback without a call context (functions that need none), or nullptr; Fn
    // stays set and gives the same result.
    DirectFn Direct = nullptr;
    bool IsClassMethod = false; // called on the class (constructors too)
    bool IsConstructor = false;
    // The callback runs no script code (Library::MarkRunsNoScript): a call that writes no
    // argument may then pass variables as references to where they live.
    bool RunsNoScript = false;
    // What each parameter expects (empty: any); decides between overloads.
    std::vector<ArgKind> ArgKinds;
    // Further methods of the same name (AddOverload); a call reaches the one whose argument
    // count fits and whose parameter kinds match the argument values best.
    std::vector<MethodDef> Overloads;
    // The method of this name a call with these arguments reaches (this one when there are
    // no overloads).
    const MethodDef &Select(const Variant *args, int argc) const {
        return Overloads.empty() ? *this : selectOverload(args, argc);
    }
    // Fewest and most arguments over all overloads (-1 as most: any number).
    int MinArgs() const;
    int MaxArgs() const;
    // By-reference positions of any overload.
    uint32_t AnyByRefMask() const;

private:
    const MethodDef &selectOverload(const Variant *args, int argc) const;
};

struct PropertyDef {
    String Name;
    int IndexCount = 0; // 0 to 3 index arguments
    NativeFn Getter;    // arguments: the indexes; result: the value
    NativeFn Setter;    // arguments: the indexes, then the new value; null: read-only
    // Typed getters without index also get a direct path (no call context): the getter
    // object and a thunk calling it on a host instance.
    std::shared_ptr<const void> FastGetterFn;
    Variant (*FastGetter)(const void *fn, void *instance) = nullptr;
    // Properties of the same name with other index counts (added with AddProperty).
    std::vector<PropertyDef> Overloads;
    // The property of this name taking count indexes, or nullptr.
    const PropertyDef *WithIndexCount(int count) const {
        if (IndexCount == count)
            return this;
        for (const PropertyDef &p : Overloads)
            if (p.IndexCount == count)
                return &p;
        return nullptr;
    }
};

struct VariableDef {
    String Name;
    Variant *Storage = nullptr; // host storage; or
    NativeFn Getter;            // computed value
    NativeFn Setter;
};

// A class (or record) scripts can use: members by name ignoring case, a parent, a default
// property. Built while its library is built; immutable afterwards.
class ClassDef {
public:
    ClassDef(String name, const ClassDef *parent);
    const String &Name() const noexcept { return name_; }
    const ClassDef *Parent() const noexcept { return parent_; }
    bool IsRecord() const noexcept { return isRecord_; }
    // True when this class is cls or derives from it.
    bool InheritsFrom(const ClassDef *cls) const noexcept;

    // Registration (only while the library is being built).
    MethodDef &AddMethod(String name, int argCount, NativeFn fn,
                         ResultKind result = ResultKind::Variant, int optionalCount = 0,
                         uint32_t byRefMask = 0);
    MethodDef &AddClassMethod(String name, int argCount, NativeFn fn,
                              ResultKind result = ResultKind::Variant, int optionalCount = 0,
                              uint32_t byRefMask = 0);
    // A constructor: fn returns the new object through ReturnOutputArg.
    MethodDef &AddConstructor(String name, int argCount, NativeFn fn, int optionalCount = 0);
    // A constructor of an instance the script owns: factory(args...) -> T* (new T), its
    // arguments marshalled like a typed function's. Several of the same name are overloads.
    template <class T, class F> MethodDef &AddOwnedConstructor(String name, F factory);
    // The same with new T(args...) for the given argument types.
    template <class T, class... A> MethodDef &AddOwnedConstructor(String name) {
        return AddOwnedConstructor<T>(std::move(name), [](A... a) { return new T(a...); });
    }
    // A property with 0 to 3 indexes. A property of the same name with another index count
    // is kept beside it (Cells[i] and Cells[i, j]); the same index count replaces it.
    PropertyDef &AddProperty(String name, int indexCount, NativeFn getter, NativeFn setter);
    // Makes the property name (every index count of it) the default property: obj[i..]
    // reaches the one whose index count matches.
    void SetDefaultProperty(const String &name);
    // A further same-named method (typed: fn(T& self, args...)) or class method (typed:
    // fn(args...)); the first one stays. A call reaches the one whose argument count fits and
    // whose parameter kinds match the argument values best.
    template <class F> MethodDef &AddOverload(String name, F fn);
    template <class F> MethodDef &AddClassMethodOverload(String name, F fn);
    MethodDef &AddOverload(String name, int argCount, NativeFn fn, std::vector<ArgKind> kinds,
                           ResultKind result = ResultKind::Variant, int optionalCount = 0,
                           uint32_t byRefMask = 0);
    // Typed forms: fn(T& self, args...) -> R, marshalled automatically.
    template <class F> MethodDef &AddMethod(String name, F fn);
    // Member functions of the bound C++ class: AddMethod(u"Add", &TFoo::Add).
    template <class C, class R, class... A> MethodDef &AddMethod(String name, R (C::*fn)(A...)) {
        return AddMethod(std::move(name), [fn](C &self, A... a) -> R { return (self.*fn)(a...); });
    }
    template <class C, class R, class... A>
    MethodDef &AddMethod(String name, R (C::*fn)(A...) const) {
        return AddMethod(std::move(name), [fn](C &self, A... a) -> R { return (self.*fn)(a...); });
    }
    template <class F> MethodDef &AddClassMethod(String name, F fn);
    // Typed read-only or read-write property without index: getter(T& self) -> R,
    // setter(T& self, V).
    template <class G> PropertyDef &AddProperty(String name, G getter);
    template <class G, class S> PropertyDef &AddProperty(String name, G getter, S setter);

    // Lookup (name in any case), searching the parents too; nullptr when absent.
    const MethodDef *FindMethod(StringView name) const;
    const PropertyDef *FindProperty(StringView name) const;
    // The default property (of this class or the nearest parent that has one): with count
    // indexes, or nullptr; without count, the first one registered.
    const PropertyDef *DefaultProperty() const;
    const PropertyDef *DefaultProperty(int count) const {
        for (const ClassDef *c = this; c; c = c->parent_)
            if (c->defaultSet_)
                return count >= 0 && count <= 3 ? c->defaults_[count] : nullptr;
        return nullptr;
    }
    // Record field index, or -1.
    int FieldIndex(StringView name) const;
    const std::vector<String> &Fields() const noexcept { return fields_; }

    // Initial field values of a record (empty: all Unassigned); a record value among them is
    // copied for each new record, so nested records exist from the start.
    std::vector<Variant> FieldDefaults;

    std::type_index CppType = typeid(void);
    void (*Deleter)(void *) = nullptr; // deletes a host instance of this class

private:
    friend class Library;
    String name_;
    const ClassDef *parent_;
    bool isRecord_ = false;
    std::unordered_map<String, MethodDef> methods_;
    std::unordered_map<String, PropertyDef> props_;
    std::vector<String> fields_;
    std::unordered_map<String, int> fieldIndex_;
    String defaultProp_;
    // Resolved default properties by index count (set by SetDefaultProperty and AddProperty).
    const PropertyDef *defaults_[4] = {};
    bool defaultSet_ = false;
    void resolveDefaults();
};

// A set of functions, constants, variables and classes. Build it once, then hand it to any
// number of engines as std::shared_ptr<const Library>; it is never changed afterwards.
// Engines on several threads call the same callbacks: they must not keep unguarded state.
class Library {
public:
    explicit Library(String name);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    const String &Name() const noexcept { return name_; }

    // A library built when a lookup first asks for one of its names, not before: starting an
    // engine then costs nothing for the libraries a script does not use. names (count of them):
    // every top-level name the built library defines (functions, constants, variables and
    // classes) as LowerIdent gives them, sorted by code unit (see Names()); they must outlive
    // the library. build makes the library, once, on whichever thread asks first; it must have
    // the given name.
    using Builder = std::shared_ptr<const Library> (*)();
    static std::shared_ptr<const Library> Deferred(String name, const char16_t *const *names,
                                                   size_t count, Builder build);
    // Every top-level name (functions, constants, variables, classes) in lower case, sorted by
    // code unit, each once; a deferred library is built for it.
    std::vector<String> Names() const;

    // A function with a raw callback; argCount arguments of which the last optionalCount may
    // be left out; byRefMask marks by-reference arguments (bit i = argument i).
    MethodDef &AddFunction(String name, int argCount, NativeFn fn,
                           ResultKind result = ResultKind::Variant, int optionalCount = 0,
                           uint32_t byRefMask = 0);
    // A function with a direct entry (see DirectFn); its arguments are by value.
    MethodDef &AddDirectFunction(String name, int argCount, DirectFn fn,
                                 ResultKind result = ResultKind::Variant, int optionalCount = 0);
    // A typed C++ callable (function pointer or lambda); its parameters and result are
    // marshalled from and to Variants. Non-const reference parameters are by reference.
    // A lambda without captures and by-reference parameters gets a direct entry too.
    template <class F> MethodDef &AddFunction(String name, F fn);
    // A further function of the same name (the first one stays): a call reaches the one whose
    // argument count fits and whose parameter kinds match the argument values best.
    template <class F> MethodDef &AddOverload(String name, F fn);
    MethodDef &AddOverload(String name, int argCount, NativeFn fn, std::vector<ArgKind> kinds,
                           ResultKind result = ResultKind::Variant, int optionalCount = 0,
                           uint32_t byRefMask = 0);
    // A constant scripts can read but not assign.
    void AddConstant(String name, Variant value);
    // A variable bound to host storage (which must outlive every engine using the library).
    void AddVariable(String name, Variant *storage);
    // A variable read and written through callbacks.
    void AddVariable(String name, NativeFn getter, NativeFn setter);
    // A class; parent may belong to another library that outlives this one.
    ClassDef &AddClass(String name, const ClassDef *parent = nullptr);
    // A class bound to the C++ type T (host instances are deleted as T when owned).
    template <class T> ClassDef &AddClass(String name, const ClassDef *parent = nullptr);
    // A record with named fields (all Variants).
    ClassDef &AddRecord(String name, std::vector<String> fields);

    // Marks every function added so far (overloads included) as running no script code.
    void MarkRunsNoScript();

    const MethodDef *FindFunction(StringView name) const;
    const Variant *FindConstant(StringView name) const;
    const VariableDef *FindVariable(StringView name) const;
    const ClassDef *FindClass(StringView name) const;
    const ClassDef *FindClassByType(std::type_index t) const;

private:
    friend class ClassDef;
    struct DeferredBuild;
    // The library whose tables hold key (a LowerIdent name): this one; for a deferred one
    // its built library when key is one of its names (built now if need be), else nullptr.
    const Library *holder(const String &key) const;
    // The built library of a deferred one (built now if need be).
    const Library &deferredBuilt() const;

    String name_;
    std::unique_ptr<DeferredBuild> deferred_;
    std::unordered_map<String, MethodDef> functions_;
    std::unordered_map<String, Variant> constants_;
    std::unordered_map<String, VariableDef> variables_;
    std::unordered_map<String, std::unique_ptr<ClassDef>> classes_;
};

// The class bound to a C++ type in the engine instance of ctx (nullptr when none); used by
// the typed marshalling to wrap returned host pointers.
const ClassDef *FindClassForType(const Engine &engine, std::type_index t);

// ---- Typed marshalling -----------------------------------------------------------------

namespace marshal {

template <class T> struct Conv;

template <> struct Conv<Variant> {
    static Variant From(const Variant &v) { return v; }
    static Variant To(Variant v) { return v; }
};
template <> struct Conv<int32_t> {
    static int32_t From(const Variant &v) { return v.AsInteger(); }
    static Variant To(int32_t v) { return Variant(v); }
};
template <> struct Conv<int64_t> {
    static int64_t From(const Variant &v) { return v.AsInt64(); }
    static Variant To(int64_t v) { return Variant(v); }
};
template <> struct Conv<uint32_t> {
    static uint32_t From(const Variant &v) { return uint32_t(v.AsInt64()); }
    static Variant To(uint32_t v) { return Variant(int64_t(v)); }
};
template <> struct Conv<uint64_t> {
    static uint64_t From(const Variant &v) { return uint64_t(v.AsInt64()); }
    static Variant To(uint64_t v) {
        return v <= uint64_t(INT64_MAX) ? Variant(int64_t(v)) : Variant(v);
    }
};
// 8- and 16-bit integers: range-checked on the way in (EVariantOverflowError), Integer on
// the way out (the type scripts compute with).
int64_t CheckedInt(const Variant &v, int64_t lo, int64_t hi, TVarType target);
template <class T>
requires(std::is_integral_v<T> && sizeof(T) <= 2 && !std::is_same_v<T, bool>) struct Conv<T> {
    static T From(const Variant &v) {
        return T(CheckedInt(v, int64_t(std::numeric_limits<T>::min()),
                            int64_t(std::numeric_limits<T>::max()), varTypeOf()));
    }
    static Variant To(T v) { return Variant(int32_t(v)); }
    static constexpr TVarType varTypeOf() {
        if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, char>)
            return varShortInt;
        else if constexpr (std::is_same_v<T, uint8_t>)
            return varByte;
        else if constexpr (std::is_same_v<T, int16_t>)
            return varSmallint;
        else
            return varWord;
    }
};
template <> struct Conv<float> {
    static float From(const Variant &v) { return float(v.AsDouble()); }
    static Variant To(float v) { return Variant(double(v)); }
};
// Enumerations travel as their ordinal.
template <class T>
requires std::is_enum_v<T>
struct Conv<T> {
    static T From(const Variant &v) { return T(v.AsInt64()); }
    static Variant To(T v) { return Variant(int32_t(static_cast<std::underlying_type_t<T>>(v))); }
};
template <> struct Conv<double> {
    static double From(const Variant &v) { return v.AsDouble(); }
    static Variant To(double v) { return Variant(v); }
};
template <> struct Conv<bool> {
    static bool From(const Variant &v) { return v.AsBoolean(); }
    static Variant To(bool v) { return Variant(v); }
};
template <> struct Conv<String> {
    static String From(const Variant &v) { return VarToStr(v); }
    static Variant To(String v) { return Variant(std::move(v)); }
};
// Byte strings (AnsiString) in the process code page; scripts see native text. ASCII text
// (the common case) is copied straight into its new form: one allocation, no table.
AnsiString AnsiArgOf(const Variant &v);
Variant AnsiResultOf(const AnsiString &v);
template <> struct Conv<AnsiString> {
    static AnsiString From(const Variant &v) { return AnsiArgOf(v); }
    static Variant To(const AnsiString &v) { return AnsiResultOf(v); }
};

// Host object pointers: the argument must hold an object of a class bound to T (or nil).
Variant WrapHostPointer(void *p, std::type_index t, CallContext &ctx);
// The host instance of v (nil gives nullptr); EInvalidCast unless its class is bound to t.
void *UnwrapHostPointer(const Variant &v, std::type_index t);

template <class T> struct Conv<T *> {
    static T *From(const Variant &v) { return static_cast<T *>(UnwrapHostPointer(v, typeid(T))); }
    static Variant To(T *p, CallContext &ctx) { return WrapHostPointer(p, typeid(T), ctx); }
};

template <class T> using Bare = std::remove_cv_t<std::remove_reference_t<T>>;
// Host types a script hands over as one of its own objects (string lists): a reference
// parameter of such a type is the object itself, not a var parameter (BindingTyped.h).
template <class T> struct IsHostRef : std::false_type {};
template <class T>
constexpr bool IsByRef = std::is_lvalue_reference_v<T> &&
                         !std::is_const_v<std::remove_reference_t<T>> && !IsHostRef<Bare<T>>::value;

template <class... A, size_t... I> uint32_t byRefMask(std::index_sequence<I...>) {
    return ((IsByRef<A> ? (1u << I) : 0u) | ... | 0u);
}

template <class T> constexpr ArgKind argKindOf() {
    if constexpr (std::is_same_v<T, bool>)
        return ArgKind::Boolean;
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return ArgKind::Integer;
    else if constexpr (std::is_floating_point_v<T>)
        return ArgKind::Float;
    else if constexpr (std::is_same_v<T, String> || std::is_same_v<T, StringView> ||
                       std::is_same_v<T, AnsiString>)
        return ArgKind::String;
    else if constexpr (std::is_pointer_v<T> || IsHostRef<T>::value)
        return ArgKind::Object;
    else
        return ArgKind::Any;
}

template <class R> constexpr ResultKind kindOf() {
    if constexpr (std::is_void_v<R>)
        return ResultKind::None;
    else if constexpr (std::is_same_v<R, bool>)
        return ResultKind::Boolean;
    else if constexpr (std::is_same_v<R, int32_t>)
        return ResultKind::Integer;
    else if constexpr (std::is_same_v<R, int64_t>)
        return ResultKind::Int64;
    else if constexpr (std::is_same_v<R, double>)
        return ResultKind::Float;
    else if constexpr (std::is_same_v<R, String>)
        return ResultKind::String;
    else
        return ResultKind::Variant;
}

// Calls fn with the arguments converted from ctx starting at argument `first`, then writes
// by-reference arguments back and the result into ctx.
// An argument converted for a parameter of type T: the converted value.
template <class T> struct Arg {
    Bare<T> value;
    explicit Arg(const Variant &v) : value(Conv<Bare<T>>::From(v)) {}
    Bare<T> &get() { return value; }
};
// A const Variant& parameter reads the argument where it is: the VM's stack keeps it for the
// whole call (no reference counting).
template <> struct Arg<const Variant &> {
    const Variant &value;
    explicit Arg(const Variant &v) : value(v) {}
    const Variant &get() const { return value; }
};
// A const String& parameter gets the argument's text (converted when it is no string).
template <> struct Arg<const String &> {
    String text;
    explicit Arg(const Variant &v) {
        const Variant &d = v.Deref();
        if (d.VType() == varUString || d.VType() == varOleStr)
            text = String(d.RawString());
        else
            text = VarToStr(d);
    }
    const String &get() const { return text; }
};
// A StringView parameter reads the script's string in place (no copy) when the argument
// holds one; the argument lives on the VM's stack for the whole call.
template <> struct Arg<StringView> {
    StringView view;
    String converted; // used when the argument holds no native string
    bool isConverted = false;
    explicit Arg(const Variant &v) {
        const Variant &d = v.Deref();
        if (d.VType() == varUString || d.VType() == varOleStr) {
            view = d.RawString();
        } else {
            converted = VarToStr(d);
            isConverted = true;
        }
    }
    // Read at the call: the Arg may have moved since it was made.
    StringView get() const { return isConverted ? StringView(converted) : view; }
};

// A host value as a Variant (host pointers need the engine to find their script class).
template <class T> Variant toVariant(T &&v, CallContext &ctx) {
    if constexpr (std::is_pointer_v<Bare<T>>)
        return Conv<Bare<T>>::To(v, ctx);
    else
        return Conv<Bare<T>>::To(std::forward<T>(v));
}

// A result that refers to a host object passed in (a list handed back): the argument
// holding that object, or Unassigned when none does.
Variant ArgHoldingInstance(const void *instance, const Variant *args, int argc);

template <class R, class... A, class F, size_t... I>
void invoke(F &fn, CallContext &ctx, int first, std::index_sequence<I...>, auto &&...pre) {
    std::tuple<Arg<A>...> args{Arg<A>(ctx.GetInputArg(first + int(I)))...};
    if constexpr (std::is_void_v<R>) {
        fn(pre..., std::get<I>(args).get()...);
    } else if constexpr (IsHostRef<Bare<R>>::value) {
        const void *p = &fn(pre..., std::get<I>(args).get()...);
        std::vector<Variant> in{ctx.GetInputArg(first + int(I))...};
        ctx.ReturnOutputArg(ArgHoldingInstance(p, in.data(), int(in.size())));
    } else {
        ctx.ReturnOutputArg(toVariant(fn(pre..., std::get<I>(args).get()...), ctx));
    }
    (
        [&] {
            if constexpr (IsByRef<A>)
                ctx.SetInputArg(first + int(I), toVariant(std::get<I>(args).get(), ctx));
        }(),
        ...);
}

// A stateless callable needs no call context when it takes no argument by reference and
// returns no host pointer: such a function gets a direct entry.
template <class F, class R, class... A>
constexpr bool HasDirectEntry = std::is_empty_v<F> &&std::is_default_constructible_v<F> &&
                                !(IsByRef<A> || ...) && !std::is_pointer_v<Bare<R>>;

template <class F, class R, class... A> void directEntry(Variant *argv, int argc, Variant &result) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        std::tuple<Arg<A>...> args{Arg<A>(ArgAt(argv, argc, int(I)))...};
        F fn{};
        if constexpr (std::is_void_v<R>) {
            fn(std::get<I>(args).get()...);
            result.Clear();
        } else if constexpr (IsHostRef<Bare<R>>::value) {
            const void *p = &fn(std::get<I>(args).get()...);
            SetResult(result, ArgHoldingInstance(p, argv, argc));
        } else {
            if constexpr (std::is_same_v<Bare<R>, int32_t>)
                result.SetInteger(fn(std::get<I>(args).get()...));
            else
                SetResult(result, Conv<Bare<R>>::To(fn(std::get<I>(args).get()...)));
        }
    }
    (std::index_sequence_for<A...>{});
}

template <class F> struct Sig : Sig<decltype(&F::operator())> {};
template <class R, class... A> struct Sig<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A> struct Sig<R(A...)> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...) const> : Sig<R (*)(A...)> {};
template <class C, class R, class... A> struct Sig<R (C::*)(A...)> : Sig<R (*)(A...)> {};

// A callable without state (a lambda that captures nothing) is called through a plain function:
// every such binding then shares one NativeFn target type, where a closure of its own would
// instantiate std::function's handler and manager for each binding (most of what the bindings
// cost to compile).
template <class F>
constexpr bool kStateless = std::conjunction_v<std::is_empty<F>, std::is_default_constructible<F>>;

template <class F, class R, class... A> void statelessEntry(CallContext &ctx) {
    F fn{};
    invoke<R, A...>(fn, ctx, 0, std::index_sequence_for<A...>{});
}

template <class F, class R, class... A> void fillFunction(MethodDef &m, F fn, std::tuple<A...> *) {
    m.ArgCount = int(sizeof...(A));
    m.ArgKinds = {argKindOf<Bare<A>>()...};
    m.ByRefMask = byRefMask<A...>(std::index_sequence_for<A...>{});
    m.Result = kindOf<Bare<R>>();
    if constexpr (kStateless<F>)
        m.Fn = &statelessEntry<F, R, A...>;
    else
        m.Fn = [fn](CallContext &ctx) {
            invoke<R, A...>(fn, ctx, 0, std::index_sequence_for<A...>{});
        };
    if constexpr (HasDirectEntry<F, R, A...>)
        m.Direct = &directEntry<F, R, A...>;
}

// Methods: the first parameter is the instance (T& or T*).
template <class R, class Self, class... A, class F> void callMethod(F &fn, CallContext &ctx) {
    using T = std::remove_pointer_t<Bare<Self>>;
    T *self = ctx.CurrentInstance<T>();
    if (!self)
        throw EInvalidPointer(std::string_view("Method called without an object"));
    if constexpr (std::is_pointer_v<Bare<Self>>)
        invoke<R, A...>(fn, ctx, 0, std::index_sequence_for<A...>{}, self);
    else
        invoke<R, A...>(fn, ctx, 0, std::index_sequence_for<A...>{}, *self);
}

template <class F, class R, class Self, class... A> void statelessMethodEntry(CallContext &ctx) {
    F fn{};
    callMethod<R, Self, A...>(fn, ctx);
}

template <class F, class R, class Self, class... A>
void fillMethod(MethodDef &m, F fn, std::tuple<Self, A...> *) {
    m.ArgCount = int(sizeof...(A));
    m.ArgKinds = {argKindOf<Bare<A>>()...};
    m.ByRefMask = byRefMask<A...>(std::index_sequence_for<A...>{});
    m.Result = kindOf<Bare<R>>();
    if constexpr (kStateless<F>)
        m.Fn = &statelessMethodEntry<F, R, Self, A...>;
    else
        m.Fn = [fn](CallContext &ctx) { callMethod<R, Self, A...>(fn, ctx); };
}

} // namespace marshal

template <class F> MethodDef &Library::AddFunction(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddFunction(std::move(name), 0, nullptr);
    marshal::fillFunction<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

template <class F> MethodDef &Library::AddOverload(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddOverload(std::move(name), 0, nullptr, {});
    marshal::fillFunction<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

template <class F> MethodDef &ClassDef::AddOverload(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddOverload(std::move(name), 0, nullptr, {});
    marshal::fillMethod<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

template <class F> MethodDef &ClassDef::AddClassMethodOverload(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddOverload(std::move(name), 0, nullptr, {});
    m.IsClassMethod = true;
    marshal::fillFunction<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

template <class T> T *CallContext::GetInputArgAsObject(int i) const {
    return static_cast<T *>(marshal::UnwrapHostPointer(GetInputArg(i), typeid(T)));
}

template <class T> void CallContext::ReturnNewObject(T *instance) {
    returnOwned(instance, typeid(T));
}

namespace marshal {
template <class T, class F, class... A>
void fillOwnedConstructor(MethodDef &m, F fn, std::tuple<A...> *) {
    m.ArgCount = int(sizeof...(A));
    m.ArgKinds = {argKindOf<Bare<A>>()...};
    m.Fn = [fn](CallContext &ctx) mutable {
        auto make = [&]<size_t... I>(std::index_sequence<I...>) {
            std::tuple<Bare<A>...> args{Conv<Bare<A>>::From(ctx.GetInputArg(int(I)))...};
            return std::unique_ptr<T>(fn(std::get<I>(args)...));
        };
        std::unique_ptr<T> p = make(std::index_sequence_for<A...>{});
        ctx.ReturnNewObject<T>(p.get());
        p.release();
    };
}
} // namespace marshal

template <class T, class F> MethodDef &ClassDef::AddOwnedConstructor(String name, F factory) {
    using S = marshal::Sig<F>;
    // A second constructor of the same name is an overload of the first.
    MethodDef &m = FindMethod(name) ? AddOverload(std::move(name), 0, nullptr, {})
                                    : AddConstructor(std::move(name), 0, nullptr);
    m.IsClassMethod = m.IsConstructor = true;
    marshal::fillOwnedConstructor<T>(m, std::move(factory), (typename S::Args *)nullptr);
    return m;
}

template <class F> MethodDef &ClassDef::AddMethod(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddMethod(std::move(name), 0, nullptr);
    marshal::fillMethod<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

template <class F> MethodDef &ClassDef::AddClassMethod(String name, F fn) {
    using S = marshal::Sig<F>;
    MethodDef &m = AddClassMethod(std::move(name), 0, nullptr);
    marshal::fillFunction<F, typename S::Result>(m, std::move(fn), (typename S::Args *)nullptr);
    return m;
}

namespace marshal {
// The direct path of a typed getter G(T& self) -> R.
template <class G, class R, class Self>
void fillFastGetter(PropertyDef &p, const G &getter, std::tuple<Self> *) {
    using T = std::remove_pointer_t<Bare<Self>>;
    using V = Bare<R>;
    // Values only: host pointers need the engine to find their script class.
    if constexpr (!std::is_pointer_v<Bare<Self>> && !std::is_void_v<R> && !std::is_pointer_v<V>) {
        p.FastGetterFn = std::make_shared<const G>(getter);
        p.FastGetter = [](const void *fn, void *instance) -> Variant {
            V v = (*static_cast<const G *>(fn))(*static_cast<T *>(instance));
            if constexpr (std::is_same_v<V, uint32_t>)
                return Variant(int64_t(v));
            else
                return Variant(std::move(v));
        };
    }
}
template <class G, class R, class... A>
void fillFastGetter(PropertyDef &, const G &, std::tuple<A...> *) {}
} // namespace marshal

template <class G> PropertyDef &ClassDef::AddProperty(String name, G getter) {
    MethodDef tmp;
    using S = marshal::Sig<G>;
    marshal::fillMethod<G, typename S::Result>(tmp, getter, (typename S::Args *)nullptr);
    PropertyDef &p = AddProperty(std::move(name), 0, std::move(tmp.Fn), nullptr);
    marshal::fillFastGetter<G, typename S::Result>(p, getter, (typename S::Args *)nullptr);
    return p;
}

template <class G, class S> PropertyDef &ClassDef::AddProperty(String name, G getter, S setter) {
    MethodDef g, s;
    using SG = marshal::Sig<G>;
    using SS = marshal::Sig<S>;
    marshal::fillMethod<G, typename SG::Result>(g, std::move(getter), (typename SG::Args *)nullptr);
    marshal::fillMethod<S, typename SS::Result>(s, std::move(setter), (typename SS::Args *)nullptr);
    return AddProperty(std::move(name), 0, std::move(g.Fn), std::move(s.Fn));
}

template <class T> ClassDef &Library::AddClass(String name, const ClassDef *parent) {
    ClassDef &c = AddClass(std::move(name), parent);
    c.CppType = typeid(T);
    c.Deleter = [](void *p) { delete static_cast<T *>(p); };
    return c;
}

} // namespace nv::engine
