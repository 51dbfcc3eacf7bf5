// Binding: how the host offers functions, constants, variables, classes and records to scripts.
#include "scripting/engine/Binding.h"

#include "foundation/nvUnicode.h"

#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"

#include <algorithm>
#include <mutex>

namespace nv::engine {

namespace {

// Enters a method or function under its case-insensitive name, replacing an earlier one.
MethodDef &defineMethod(std::unordered_map<String, MethodDef> &table, String name, int argCount,
                        NativeFn fn, ResultKind result, int optionalCount, uint32_t byRefMask) {
    // The key is computed before name is moved into the entry. An unordered_map keeps its elements
    // in place, so the returned reference stays valid while other names are added.
    MethodDef &m = table[LowerIdent(name)];
    // Resetting the whole entry also drops the overloads, argument kinds and flags of an earlier
    // definition, so a plain definition has to come before the overloads that extend it.
    m = MethodDef{};
    m.Name = std::move(name);
    m.ArgCount = argCount;
    m.OptionalCount = optionalCount;
    m.ByRefMask = byRefMask;
    m.Result = result;
    m.Fn = std::move(fn);
    return m;
}

} // namespace

namespace marshal {

// Plain ASCII text is narrowed character by character without a code page lookup. The first
// character from 0x80 up abandons the partial copy and converts the whole text again: for "aé",
// 'a' is copied, then é (0xE9) sends both characters through StringToAnsi.
AnsiString AnsiArgOf(const Variant &value) {
    const Variant &v = value.Deref();
    if (v.VType() != varUString)
        return v.AsAnsiString();
    const StringView text = v.RawString();
    AnsiString out(text.size(), '\0');
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] >= 0x80)
            return StringToAnsi(text); // the code page's table
        out[k] = char(text[k]);
    }
    return out;
}

Variant AnsiResultOf(const AnsiString &bytes) {
    // The cast matters where char is signed: byte 0xE9 would otherwise be negative and pass for
    // ASCII. Checking all bytes first means the string below is allocated only when each byte maps
    // to the character of the same value.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return Variant(AnsiToString(bytes)); // the code page's table
    Char *chars = nullptr;
    // NewString hands back the buffer of the new string through chars, which the loop then fills
    // in place, saving a temporary String.
    Variant v = Variant::NewString(bytes.size(), chars);
    for (size_t k = 0; k < bytes.size(); ++k)
        chars[k] = Char(static_cast<unsigned char>(bytes[k]));
    return v;
}

} // namespace marshal

String ScriptObject::ClassName() const {
    return cls_ ? cls_->Name() : String(u"TObject");
}

HostObject::HostObject(const ClassDef *cls, void *instance, bool owned)
    : ScriptObject(cls), instance_(instance), owned_(owned) {}

// A call made from a destructor runs this class's own Destroying, not one of a derived class.
HostObject::~HostObject() {
    if (!IsDead())
        Destroying();
}

// Releases an owned instance through the Deleter of its class; a borrowed one stays with the host.
// Clearing instance_ makes a second call harmless and lets UnwrapHostPointer refuse the object
// from then on.
void HostObject::Destroying() {
    if (owned_ && instance_ && Class() && Class()->Deleter)
        Class()->Deleter(instance_);
    instance_ = nullptr;
}

namespace {

// Nested records of fields get copies of their own (records are values).
void cloneNested(std::vector<Variant> &fields) {
    // Only records are copied; other objects in fields stay shared references. Clone calls this
    // function again for its own fields, so records nested at any depth are separated.
    for (Variant &f : fields)
        if (f.VType() == varDispatch)
            if (auto *nested = dynamic_cast<RecordObject *>(f.RawObject()))
                f = Variant(static_cast<VarObject *>(nested->Clone()));
}

} // namespace

RecordObject::RecordObject(const ClassDef *cls) : ScriptObject(cls) {
    // The defaults are used only when there is one for each field; otherwise all fields start as
    // empty Variants. Nested default records are cloned, or every new record would share and
    // change the ones kept in the class.
    if (cls && cls->FieldDefaults.size() == cls->Fields().size()) {
        Fields = cls->FieldDefaults;
        cloneNested(Fields);
    } else {
        Fields.resize(cls ? cls->Fields().size() : 0);
    }
}

// Copies the field values over the defaults set by the constructor, then separates nested records.
// SetOwner comes last so that it reaches the nested copies and not the records still held by the
// source.
RecordObject *RecordObject::Clone() const {
    auto *r = new RecordObject(Class());
    r->Fields = Fields;
    cloneNested(r->Fields);
    r->SetOwner(Owner);
    return r;
}

// The shared pointer keeps the library, and with it the ClassDefs it owns, alive as long as the
// record. Nested records get it too, because one of them may outlive the record that contained it.
void RecordObject::SetOwner(const std::shared_ptr<const Library> &owner) {
    Owner = owner;
    for (Variant &f : Fields)
        if (f.VType() == varDispatch)
            if (auto *nested = dynamic_cast<RecordObject *>(f.RawObject()))
                nested->SetOwner(owner);
}

// The returned view points into scratch, so the caller must keep scratch alive and unchanged while
// using the view.
StringView TextOfConverted(const Variant &v, String &scratch) {
    scratch = VarToStr(v);
    return scratch;
}

// One shared empty Variant, so a reference can be returned that stays valid after the call.
const Variant &MissingArg() noexcept {
    static const Variant empty;
    return empty;
}

// Values outside the range throw instead of wrapping: 255 passes, while 256 and -1 raise
// EVariantOverflowError before the narrowing cast.
uint8_t CallContext::GetInputArgAsByte(int i) const {
    return uint8_t(marshal::CheckedInt(GetInputArg(i), 0, 255, varByte));
}

int8_t CallContext::GetInputArgAsShortInt(int i) const {
    return int8_t(marshal::CheckedInt(GetInputArg(i), -128, 127, varShortInt));
}

// The class of the current object is preferred when it is bound to exactly type t, so a call on
// one of several classes sharing a C++ type yields that same class. Otherwise the engine is
// searched by type. The new HostObject owns the instance and releases it through the class's
// Deleter.
void CallContext::returnOwned(void *instance, std::type_index t) {
    const ClassDef *cls = self_ ? self_->Class() : nullptr;
    if (!cls || cls->CppType != t)
        cls = FindClassForType(engine_, t);
    if (!cls)
        throw EInvalidOperation(std::string_view("No script class is bound to this host type"));
    *result_ = Variant(static_cast<VarObject *>(new HostObject(cls, instance, true)));
}

void CallContext::SetInputArg(int i, Variant v) {
    if (i < 0 || i >= argc_)
        return;
    // Assigning through Deref writes to the variable an argument refers to, rather than replacing
    // the reference itself.
    args_[i].Deref() = std::move(v);
}

// ---- MethodDef ---------------------------------------------------------------------------

namespace {

// How well value v fits a parameter of kind k: higher is better, -1 does not fit.
int fitOf(ArgKind k, const Variant &value) {
    const Variant &v = value.Deref();
    bool str = v.IsString(), obj = v.IsObject(), num = v.IsInteger();
    bool flt = v.VType() == varDouble || v.VType() == varSingle || v.VType() == varCurrency ||
               v.VType() == varDate;
    bool boolean = v.VType() == varBoolean;
    // An exact kind scores 3, a close one 1 or 2, and a string offered for a number or Boolean 0,
    // which is still allowed. For an Integer parameter, an integer gives 3, a Double 1, a string 0
    // and an object -1. An empty Variant takes the last branch and gives 1.
    switch (k) {
    case ArgKind::Any:
        return 1;
    case ArgKind::Integer:
        return num ? 3 : flt || boolean ? 1 : str ? 0 : obj ? -1 : 1;
    case ArgKind::Float:
        return flt ? 3 : num ? 2 : boolean ? 1 : str ? 0 : obj ? -1 : 1;
    case ArgKind::String:
        return str ? 3 : obj ? -1 : 0;
    case ArgKind::Boolean:
        return boolean ? 3 : num ? 1 : str ? 0 : obj ? -1 : 1;
    case ArgKind::Object:
        // An empty Variant is accepted as an object because UnwrapHostPointer turns it into a null
        // pointer.
        return obj ? 3 : v.IsEmpty() ? 1 : -1;
    }
    return 0;
}

// Rates a whole call, or returns -1 if the count or any argument does not fit. Arguments without a
// declared kind add nothing. For the arguments (5, "a"), kinds Integer and String give 1+3+3 = 7,
// while Float and String give 1+2+3 = 6.
int scoreOf(const MethodDef &m, const Variant *args, int argc) {
    // A negative ArgCount accepts any number of arguments. With ArgCount 3 and OptionalCount 1,
    // two or three are accepted.
    if (m.ArgCount >= 0 && (argc > m.ArgCount || argc < m.ArgCount - m.OptionalCount))
        return -1;
    int score = 1;
    for (int i = 0; i < argc && size_t(i) < m.ArgKinds.size(); ++i) {
        int f = fitOf(m.ArgKinds[size_t(i)], args[i]);
        if (f < 0)
            return -1;
        score += f;
    }
    return score;
}

} // namespace

// Only a strictly better score replaces the current choice, so on a tie the definition added first
// wins. If nothing fits, this method itself is returned; the result is therefore no proof that the
// arguments match.
const MethodDef &MethodDef::selectOverload(const Variant *args, int argc) const {
    const MethodDef *best = this;
    int bestScore = scoreOf(*this, args, argc);
    for (const MethodDef &o : Overloads) {
        int sc = scoreOf(o, args, argc);
        if (sc > bestScore) {
            best = &o;
            bestScore = sc;
        }
    }
    return *best;
}

// The smallest count that some overload accepts; a variable argument count lowers it to 0.
int MethodDef::MinArgs() const {
    int n = ArgCount < 0 ? 0 : ArgCount - OptionalCount;
    for (const MethodDef &o : Overloads)
        n = std::min(n, o.ArgCount < 0 ? 0 : o.ArgCount - o.OptionalCount);
    return n;
}

int MethodDef::MaxArgs() const {
    int n = ArgCount;
    // Once any form takes a variable number of arguments, n becomes -1 and stays there, since the
    // test on n comes first. Counts 1 and 3 give 3; counts 1, -1 and 3 give -1.
    for (const MethodDef &o : Overloads)
        n = n < 0 || o.ArgCount < 0 ? -1 : std::max(n, o.ArgCount);
    return n;
}

// Which overload runs depends on the actual arguments, so this union is what holds before
// selectOverload has chosen. It may include bits that the chosen overload does not have.
uint32_t MethodDef::AnyByRefMask() const {
    uint32_t m = ByRefMask;
    for (const MethodDef &o : Overloads)
        m |= o.ByRefMask;
    return m;
}

namespace {

// Adds an overload to the method of that name in table (or makes it the first one).
MethodDef &defineOverload(std::unordered_map<String, MethodDef> &table, String name, int argCount,
                          NativeFn fn, std::vector<ArgKind> kinds, ResultKind result,
                          int optionalCount, uint32_t byRefMask) {
    auto it = table.find(LowerIdent(name));
    MethodDef *m;
    if (it == table.end()) {
        m = &defineMethod(table, std::move(name), argCount, std::move(fn), result, optionalCount,
                          byRefMask);
    } else {
        // The first definition stays the table entry and heads the list; later ones live in its
        // Overloads, where selectOverload looks for them.
        MethodDef &first = it->second;
        first.Overloads.emplace_back();
        m = &first.Overloads.back();
        m->Name = std::move(name);
        m->ArgCount = argCount;
        m->OptionalCount = optionalCount;
        m->ByRefMask = byRefMask;
        m->Result = result;
        m->Fn = std::move(fn);
        // These flags are copied at this moment, so they must be set on the first definition
        // before overloads are added.
        m->IsClassMethod = first.IsClassMethod;
        m->IsConstructor = first.IsConstructor;
    }
    m->ArgKinds = std::move(kinds);
    return *m;
}

} // namespace

// ---- ClassDef ----------------------------------------------------------------------------

ClassDef::ClassDef(String name, const ClassDef *parent) : name_(std::move(name)), parent_(parent) {}

// A class counts as inheriting from itself. Classes are compared by address, not by name, and a
// null cls gives false.
bool ClassDef::InheritsFrom(const ClassDef *cls) const noexcept {
    for (const ClassDef *c = this; c; c = c->parent_)
        if (c == cls)
            return true;
    return false;
}

MethodDef &ClassDef::AddMethod(String name, int argCount, NativeFn fn, ResultKind result,
                               int optionalCount, uint32_t byRefMask) {
    return defineMethod(methods_, std::move(name), argCount, std::move(fn), result, optionalCount,
                        byRefMask);
}

MethodDef &ClassDef::AddClassMethod(String name, int argCount, NativeFn fn, ResultKind result,
                                    int optionalCount, uint32_t byRefMask) {
    MethodDef &m =
        AddMethod(std::move(name), argCount, std::move(fn), result, optionalCount, byRefMask);
    m.IsClassMethod = true;
    return m;
}

// A constructor is a class method because it is called before an object exists.
MethodDef &ClassDef::AddConstructor(String name, int argCount, NativeFn fn, int optionalCount) {
    MethodDef &m = AddClassMethod(std::move(name), argCount, std::move(fn), ResultKind::Variant,
                                  optionalCount);
    m.IsConstructor = true;
    return m;
}

MethodDef &ClassDef::AddOverload(String name, int argCount, NativeFn fn, std::vector<ArgKind> kinds,
                                 ResultKind result, int optionalCount, uint32_t byRefMask) {
    return defineOverload(methods_, std::move(name), argCount, std::move(fn), std::move(kinds),
                          result, optionalCount, byRefMask);
}

// Defines a property or replaces the form with the same index count. If Item has one index, adding
// it with two puts a second form in Overloads; adding it with two again replaces only that second
// form.
PropertyDef &ClassDef::AddProperty(String name, int indexCount, NativeFn getter, NativeFn setter) {
    String key = LowerIdent(name);
    auto [it, fresh] = props_.try_emplace(key);
    PropertyDef *p = &it->second;
    if (!fresh && p->IndexCount != indexCount) {
        // Another index count of the same property: kept beside the first.
        PropertyDef *same = nullptr;
        for (PropertyDef &o : p->Overloads)
            if (o.IndexCount == indexCount)
                same = &o;
        if (!same)
            same = &p->Overloads.emplace_back();
        p = same;
    }
    // The reset below would also wipe the other index counts, so they are set aside and put back.
    std::vector<PropertyDef> keep = std::move(p->Overloads);
    *p = PropertyDef{};
    p->Overloads = std::move(keep);
    p->Name = std::move(name);
    p->IndexCount = indexCount;
    p->Getter = std::move(getter);
    p->Setter = std::move(setter);
    // The default slots hold pointers into this property and its Overloads vector, which may have
    // moved while growing. Refreshing them here also lets SetDefaultProperty be called before the
    // property is added.
    if (key == defaultProp_)
        resolveDefaults();
    return *p;
}

void ClassDef::SetDefaultProperty(const String &name) {
    defaultProp_ = LowerIdent(name);
    defaultSet_ = true;
    resolveDefaults();
}

// Slot n holds the form of the default property that takes n indexes, for 0 to 3. The name is
// looked up through the parents too, so a class can make an inherited property its default.
void ClassDef::resolveDefaults() {
    for (auto &d : defaults_)
        d = nullptr;
    const PropertyDef *p = FindProperty(defaultProp_);
    if (!p)
        return;
    for (int n = 0; n <= 3; ++n)
        defaults_[n] = p->WithIndexCount(n);
}

// The nearest class that has the name wins. A method redefined in a child hides the parent's entry
// together with all its overloads; the two sets are not merged.
const MethodDef *ClassDef::FindMethod(StringView name) const {
    String key = LowerIdent(name);
    for (const ClassDef *c = this; c; c = c->parent_) {
        auto it = c->methods_.find(key);
        if (it != c->methods_.end())
            return &it->second;
    }
    return nullptr;
}

const PropertyDef *ClassDef::FindProperty(StringView name) const {
    String key = LowerIdent(name);
    for (const ClassDef *c = this; c; c = c->parent_) {
        auto it = c->props_.find(key);
        if (it != c->props_.end())
            return &it->second;
    }
    return nullptr;
}

// The nearest class that set a default decides, even if its property was not found, in which case
// the result is null. The one-index form is preferred, then the lowest index count: forms with 0
// and 1 give the one with 1, a lone form with 2 gives that.
const PropertyDef *ClassDef::DefaultProperty() const {
    for (const ClassDef *c = this; c; c = c->parent_)
        if (c->defaultSet_) {
            for (const PropertyDef *p : c->defaults_)
                if (p)
                    return p->IndexCount == 1 || !c->defaults_[1] ? p : c->defaults_[1];
            return nullptr;
        }
    return nullptr;
}

// Returns the position of the value in RecordObject::Fields, or -1 for an unknown name.
int ClassDef::FieldIndex(StringView name) const {
    auto it = fieldIndex_.find(LowerIdent(name));
    return it == fieldIndex_.end() ? -1 : it->second;
}

// ---- Library -----------------------------------------------------------------------------

MethodDef &Library::AddFunction(String name, int argCount, NativeFn fn, ResultKind result,
                                int optionalCount, uint32_t byRefMask) {
    return defineMethod(functions_, std::move(name), argCount, std::move(fn), result, optionalCount,
                        byRefMask);
}

MethodDef &Library::AddDirectFunction(String name, int argCount, DirectFn fn, ResultKind result,
                                      int optionalCount) {
    // The function is stored twice: wrapped as an ordinary NativeFn, so that it can be called like
    // any other, and bare in Direct for callers that need no wrapper.
    MethodDef &m = AddFunction(
        std::move(name), argCount, [fn](CallContext &ctx) { ctx.RunDirect(fn); }, result,
        optionalCount);
    m.Direct = fn;
    return m;
}

MethodDef &Library::AddOverload(String name, int argCount, NativeFn fn, std::vector<ArgKind> kinds,
                                ResultKind result, int optionalCount, uint32_t byRefMask) {
    return defineOverload(functions_, std::move(name), argCount, std::move(fn), std::move(kinds),
                          result, optionalCount, byRefMask);
}

void Library::AddConstant(String name, Variant value) {
    constants_[LowerIdent(name)] = std::move(value);
}

// Only the pointer is kept, so the host's Variant must live as long as scripts can reach the
// variable.
void Library::AddVariable(String name, Variant *storage) {
    VariableDef &v = variables_[LowerIdent(name)];
    v.Name = std::move(name);
    v.Storage = storage;
}

void Library::AddVariable(String name, NativeFn getter, NativeFn setter) {
    VariableDef &v = variables_[LowerIdent(name)];
    v.Name = std::move(name);
    v.Getter = std::move(getter);
    v.Setter = std::move(setter);
}

ClassDef &Library::AddClass(String name, const ClassDef *parent) {
    // The map holds the ClassDef by pointer, so its address survives rehashing and can serve as a
    // parent or in objects. Adding the same name again destroys the earlier ClassDef, so nothing
    // may still point to it.
    auto &slot = classes_[LowerIdent(name)];
    slot = std::make_unique<ClassDef>(std::move(name), parent);
    return *slot;
}

ClassDef &Library::AddRecord(String name, std::vector<String> fields) {
    ClassDef &c = AddClass(std::move(name));
    c.isRecord_ = true;
    // The index is built before fields is moved away. Names that differ only in case share one
    // key, and the last position wins.
    for (size_t i = 0; i < fields.size(); ++i)
        c.fieldIndex_[LowerIdent(fields[i])] = int(i);
    c.fields_ = std::move(fields);
    return c;
}

// Marks only what is registered at the time of the call, so it belongs after the last function or
// overload is added.
void Library::MarkRunsNoScript() {
    for (auto &[name, m] : functions_) {
        m.RunsNoScript = true;
        for (MethodDef &o : m.Overloads)
            o.RunsNoScript = true;
    }
}

// What a deferred library needs to build itself on first use. The name array is not copied and
// must outlive the library.
struct Library::DeferredBuild {
    const char16_t *const *names;
    size_t count;
    Builder build;
    std::once_flag once;
    std::shared_ptr<const Library> built;
};

Library::Library(String name) : name_(std::move(name)) {}

// Defined here, where DeferredBuild is a complete type and can be deleted.
Library::~Library() = default;

// Builds nothing yet. The names must be lower-case and sorted by code unit, since holder searches
// them by halves, and must include each name that is to be found by lookup.
std::shared_ptr<const Library> Library::Deferred(String name, const char16_t *const *names,
                                                 size_t count, Builder build) {
    auto lib = std::make_shared<Library>(std::move(name));
    lib->deferred_.reset(new DeferredBuild{names, count, build, {}, {}});
    return lib;
}

// Concurrent first callers wait for a single build. If it throws, call_once leaves the flag unset
// and the next call tries again. The result is kept in built, so references into it last as long
// as this library.
const Library &Library::deferredBuilt() const {
    DeferredBuild &d = *deferred_;
    std::call_once(d.once, [&] {
        d.built = d.build();
        if (!d.built)
            throw Exception(u"script library " + name_ + u" could not be built");
    });
    return *d.built;
}

// Tells which library's tables to search for a lower-case key: this one, the built one, or none. A
// name that is not listed returns nullptr without causing the build, which keeps failed lookups
// cheap.
const Library *Library::holder(const String &key) const {
    if (!deferred_)
        return this;
    const char16_t *const *end = deferred_->names + deferred_->count;
    const char16_t *const *it =
        std::lower_bound(deferred_->names, end, key, [](const char16_t *a, const String &b) {
            return StringView(a) < StringView(b);
        });
    // lower_bound gives the first name not less than key, which may be a different one, so
    // equality still has to be checked.
    return it != end && StringView(*it) == StringView(key) ? &deferredBuilt() : nullptr;
}

std::vector<String> Library::Names() const {
    if (deferred_)
        return deferredBuilt().Names();
    std::vector<String> out;
    out.reserve(functions_.size() + constants_.size() + variables_.size() + classes_.size());
    for (auto &[k, v] : functions_)
        out.push_back(k);
    for (auto &[k, v] : constants_)
        out.push_back(k);
    for (auto &[k, v] : variables_)
        out.push_back(k);
    for (auto &[k, v] : classes_)
        out.push_back(k);
    // A name may occur in several tables, for example as both a function and a class. Sorting
    // brings the duplicates together, as unique needs.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// The entry under key in one of a library's tables, or nullptr.
template <class Map> const typename Map::mapped_type *entryOf(const Map &table, const String &key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

} // namespace

// The key is lowered once and serves both the name list and the table. The pointer returned
// belongs to the library, which the caller has to keep alive.
const MethodDef *Library::FindFunction(StringView name) const {
    const String key = LowerIdent(name);
    const Library *l = holder(key);
    return l ? entryOf(l->functions_, key) : nullptr;
}

const Variant *Library::FindConstant(StringView name) const {
    const String key = LowerIdent(name);
    const Library *l = holder(key);
    return l ? entryOf(l->constants_, key) : nullptr;
}

const VariableDef *Library::FindVariable(StringView name) const {
    const String key = LowerIdent(name);
    const Library *l = holder(key);
    return l ? entryOf(l->variables_, key) : nullptr;
}

const ClassDef *Library::FindClass(StringView name) const {
    const String key = LowerIdent(name);
    const Library *l = holder(key);
    const auto *c = l ? entryOf(l->classes_, key) : nullptr;
    return c ? c->get() : nullptr;
}

// A host object's class is found by its C++ type, which no name list gives: a deferred
// library is built for it.
const ClassDef *Library::FindClassByType(std::type_index t) const {
    if (deferred_)
        return deferredBuilt().FindClassByType(t);
    // The map has no fixed order, so with several classes bound to one C++ type it is unspecified
    // which of them is returned.
    for (auto &[k, c] : classes_)
        if (c->CppType == t)
            return c.get();
    return nullptr;
}

namespace marshal {

// Both bounds are inclusive. For 0 to 255, the value 300 throws with a message naming the source
// type and the target type.
int64_t CheckedInt(const Variant &v, int64_t lo, int64_t hi, TVarType target) {
    int64_t r = v.AsInt64();
    if (r < lo || r > hi)
        throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                    VarTypeAsText(v.Deref().VType()) + u") into type (" +
                                    VarTypeAsText(target) + u")");
    return r;
}

// A null pointer becomes a null object reference, with no wrapper and no class lookup. Any other
// pointer is wrapped as borrowed: the host still owns the instance and must keep it alive while
// scripts use it.
Variant WrapHostPointer(void *p, std::type_index t, CallContext &ctx) {
    if (!p)
        return Variant(static_cast<VarObject *>(nullptr));
    const ClassDef *cls = FindClassForType(ctx.GetEngine(), t);
    if (!cls)
        throw EInvalidOperation(std::string_view("No script class is bound to this host type"));
    return Variant(static_cast<VarObject *>(new HostObject(cls, p, false)));
}

// Finds the argument that already wraps the given instance, so its existing script object can be
// passed on instead of a second wrapper. With no match the result is an empty Variant.
Variant ArgHoldingInstance(const void *instance, const Variant *args, int argc) {
    for (int i = 0; i < argc; ++i) {
        const Variant &d = args[i].Deref();
        if (!d.IsObject())
            continue;
        if (auto *so = dynamic_cast<ScriptObject *>(d.RawObject());
            so && so->Instance() == instance)
            return d;
    }
    return Variant();
}

void *UnwrapHostPointer(const Variant &v, std::type_index t) {
    const Variant &d = v.Deref();
    if (d.IsEmpty())
        return nullptr;
    VarObject *o = d.AsObject();
    if (!o)
        return nullptr;
    auto *so = dynamic_cast<ScriptObject *>(o);
    // Only an instance of a class bound to the C++ type may be handed over as that type.
    const ClassDef *cls = so ? so->Class() : nullptr;
    // Climbs to the nearest ancestor bound to exactly t, so an object of a derived script class is
    // accepted where its parent's type is wanted.
    while (cls && cls->CppType != t)
        cls = cls->Parent();
    // The second test catches an object whose instance was already released by Destroying, as well
    // as one that never had an instance.
    if (!cls || !so->Instance())
        throw EInvalidCast(u"Object of class " + o->ClassName() + u" cannot be used here");
    return so->Instance();
}

} // namespace marshal

} // namespace nv::engine
