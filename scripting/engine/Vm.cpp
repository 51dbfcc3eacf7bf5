// Vm: the virtual machine: one dispatch loop over the bytecode, a bounded value stack.
#include "scripting/engine/Vm.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Debugger.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/StdLib_internal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>

namespace nv::engine {

namespace {

constexpr size_t kStackSlots = 1 << 18; // values (4 MiB)
constexpr size_t kMaxFrames = 20000;    // nested calls before "Stack overflow"

// A script exception travelling through C++ (raise, re-raise).
struct ScriptThrow {
    Variant value;
};

// Thrown by the hook when the script is halted; script handlers never see it.
struct HaltSignal {};

// Exchanges two Variants as raw bytes (no reference count changes).
inline void swapRaw(Variant &a, Variant &b) noexcept {
    alignas(Variant) unsigned char t[sizeof(Variant)];
    std::memcpy(t, static_cast<void *>(&a), sizeof(Variant));
    std::memcpy(static_cast<void *>(&a), static_cast<void *>(&b), sizeof(Variant));
    std::memcpy(static_cast<void *>(&b), t, sizeof(Variant));
}

// PUSHVI's value, the variable v plus or minus k (A operand: see VarImmA): an Integer
// without overflow in r (true), else false and varImmValue gives it as the runtime adds.
[[gnu::always_inline]] inline bool varImmInt(const Variant &v, uint32_t a, int32_t k, int32_t &r) {
    return v.VType() == varInteger &&
           !((a & 0x40) ? __builtin_sub_overflow(int32_t(v.RawInt()), k, &r)
                        : __builtin_add_overflow(int32_t(v.RawInt()), k, &r));
}
Variant varImmValue(const Variant &v, uint32_t a, int32_t k) {
    return (a & 0x40) ? VarSub(v, Variant(k)) : VarAdd(v, Variant(k));
}

// Integer division is safe in C++ (no division by zero, no INT32_MIN / -1).
inline bool intDivOk(const Variant &a, const Variant &b) {
    return b.RawInt() != 0 && !(b.RawInt() == -1 && a.RawInt() == INT32_MIN);
}

// The byte of element `index` of a one-dimensional array of Booleans stored packed (a byte
// each), or nullptr: another array or index, out of range, or (for a write) shared.
inline uint8_t *packedBoolean(const Variant &a, const Variant &index, bool write) noexcept {
    if (!a.IsArray() || index.VType() != varInteger)
        return nullptr;
    variant_detail::ArrayRep *rep = a.arrayRep();
    if (rep->packed != 1 || rep->bounds.size() != 1 ||
        (write && rep->refs.load(std::memory_order_acquire) != 1))
        return nullptr;
    const size_t k = size_t(index.RawInt() - rep->bounds[0].LowBound);
    if (k >= rep->raw.size())
        return nullptr;
    return rep->raw.data() + k;
}

// The record v holds when it holds a live one, read in place (no cast through the class
// tree, no count); nullptr for anything else, which then takes the general way.
[[gnu::always_inline]] inline RecordObject *liveRecord(const Variant &v) noexcept {
    if (v.VType() != varDispatch)
        return nullptr;
    VarObject *o = v.RawObject();
    if (!o || typeid(*o) != typeid(RecordObject) || o->IsDead())
        return nullptr;
    return static_cast<RecordObject *>(o);
}

// Element x of a one-dimensional array of Variants where it lives, or nullptr (another
// container or index, out of range, packed elements).
[[gnu::always_inline]] inline Variant *elementInPlace(const Variant &a, const Variant &x) noexcept {
    if (!a.IsArray() || x.VType() != varInteger)
        return nullptr;
    variant_detail::ArrayRep *rep = a.arrayRep();
    if (rep->packed || rep->bounds.size() != 1)
        return nullptr;
    const size_t k = size_t(x.RawInt() - int64_t(rep->bounds[0].LowBound));
    return k < rep->items.size() ? &rep->items[k] : nullptr;
}

// Field `name` of rec when the unit's member cache knows it for rec's class, else nullptr
// (the general way fills the cache).
[[gnu::always_inline]] inline Variant *cachedField(LinkedUnit &u, uint32_t name,
                                                   RecordObject *rec) noexcept {
    const MemberCache &c = u.Caches[name];
    if (c.Cls != rec->Class() || c.Field < 0)
        return nullptr;
    return &rec->Fields[size_t(c.Field)];
}

// The operands of + - * as Doubles when one is a Double and the other a Double or an
// Integer: the runtime then works in Double. False for anything else.
[[gnu::always_inline]] inline bool floatOperands(const Variant &a, const Variant &b, double &x,
                                                 double &y) noexcept {
    const TVarType ta = a.VType(), tb = b.VType();
    if (ta == varDouble && (tb == varDouble || tb == varInteger)) {
        x = a.RawDouble();
        y = tb == varDouble ? b.RawDouble() : double(int32_t(b.RawInt()));
        return true;
    }
    if (ta == varInteger && tb == varDouble) {
        x = double(int32_t(a.RawInt()));
        y = b.RawDouble();
        return true;
    }
    return false;
}

// The script object o is, or nullptr; records and exceptions (final classes, the objects
// scripts make most) without a walk of the class tree.
inline ScriptObject *AsScriptObject(VarObject *o) {
    const std::type_info &t = typeid(*o);
    if (t == typeid(ExceptionObject) || t == typeid(RecordObject))
        return static_cast<ScriptObject *>(o);
    return dynamic_cast<ScriptObject *>(o);
}

inline bool truthy(const Variant &v) {
    if (v.VType() == varBoolean)
        return v.RawInt() != 0;
    return v.Deref().AsBoolean();
}

[[noreturn]] void raise(const std::string &msg) {
    throw Exception(std::string_view(msg));
}

std::string u8(const String &s) {
    return StringToUtf8(s);
}

Variant convertResult(ResultKind kind, Variant v) {
    // Each kept value leaves by its own return statement, so that it is moved, not copied
    // (a conditional expression would copy a text and count it twice).
    switch (kind) {
    case ResultKind::None:
        return Variant();
    case ResultKind::Boolean:
        if (v.VType() == varBoolean)
            return v;
        return Variant(v.AsBoolean());
    case ResultKind::Integer:
        if (v.VType() == varInteger)
            return v;
        return Variant(v.AsInteger());
    case ResultKind::Int64:
        if (v.IsInteger())
            return v;
        return Variant(static_cast<long long>(v.AsInt64()));
    case ResultKind::Float:
        if (v.VType() == varDouble)
            return v;
        return Variant(v.AsDouble());
    case ResultKind::String:
    case ResultKind::WideString:
        if (v.IsString())
            return v;
        return Variant(VarToStr(v));
    case ResultKind::Variant:
        return v;
    }
    return v;
}

} // namespace

ScriptObject *ObjectOf(const Variant &value) {
    const Variant &v = value.Deref();
    if (!v.IsObject()) {
        if (v.IsEmpty())
            raise("Object reference is not set");
        raise("Object required, but the value is of type " + u8(VarTypeAsText(v.VType())));
    }
    VarObject *o = v.RawObject();
    if (!o)
        raise("Object reference is nil");
    o->CheckAlive();
    auto *so = AsScriptObject(o);
    if (!so)
        raise("Object of class " + u8(o->ClassName()) + " has no script members");
    return so;
}

Vm::Vm(Engine &engine) : engine_(engine), frames_(kMaxFrames) {
    // Reserved, not used: the system gives the pages only as the stack reaches them.
    void *p = mmap(nullptr, kStackSlots * sizeof(Variant), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    stack_ = committed_ = static_cast<Variant *>(p);
    // A reserve above the checked end absorbs any small error in a routine's stack estimate.
    stackEnd_ = stack_ + kStackSlots - 256;
    sp_ = stack_;
    growStack(stack_ + 256);
}

Vm::~Vm() {
    for (Variant *v = stack_; v < committed_; ++v)
        v->~Variant();
    munmap(stack_, kStackSlots * sizeof(Variant));
}

void Vm::growStack(Variant *need) {
    // In steps of 16 KiB of values, up to the reserved end.
    constexpr size_t kStep = 1024;
    Variant *target = stack_ + std::min(kStackSlots, size_t(need - stack_) + kStep);
    for (; committed_ < target; ++committed_)
        new (committed_) Variant();
    stackCheck_ = std::min(committed_, stackEnd_);
}

void Vm::frameError(const Routine *r) {
    if (r->IsExternal)
        raise("Calling the external routine '" + u8(r->Name) + "' of '" + u8(r->DllName) +
              "' is not supported on this platform");
    throw EStackOverflow(std::string_view("Stack overflow"));
}

void Vm::pushFrameSlow(const Routine *r, Variant *need) {
    if (r->IsExternal || frames_.end() == frames_.limit() || need >= stackEnd_)
        frameError(r);
    if (need >= committed_)
        growStack(need);
}

[[gnu::always_inline]] inline Vm::Frame *Vm::pushFrame(LinkedUnit *unit, const Routine *r,
                                                       Variant *base, bool drop) {
    Variant *need = base + r->LocalCount + r->MaxStack + 8;
    if (r->IsExternal || frames_.end() == frames_.limit() || need >= stackCheck_) [[unlikely]]
        pushFrameSlow(r, need);
    uint32_t link = r->Parent < 0 ? kNoLink : linkFor(unit, r);
    Frame *nf = frames_.end();
    *nf = Frame{unit, r, r->Code.data(), base, drop ? base : base + r->ParamCount, link, 1};
    frames_.setEnd(nf + 1);
    // The result and the locals start Unassigned. Their slots lie above the caller's stack
    // top, which keeps no counted value (only plain values of finished expressions): an
    // Unassigned Variant is all zero bits, so they are written over without a look.
    // The first two at once, needed or not: a frame has spare slots above its stack depth.
    static_assert(varEmpty == 0);
    Variant *p = base + r->ParamCount, *end = base + r->LocalCount;
    std::memset(static_cast<void *>(p), 0, 2 * sizeof(Variant));
    for (p += 2; p < end; ++p)
        std::memset(static_cast<void *>(p), 0, sizeof(Variant));
    return nf;
}

CallInfo CallInfoOf(const Routine &r) {
    CallInfo c;
    c.Code = r.Code.data();
    c.R = &r;
    c.Params = r.ParamCount;
    c.Locals = r.LocalCount;
    const uint64_t need = (uint64_t(r.LocalCount) + r.MaxStack + 8) * sizeof(Variant);
    c.NeedBytes = r.IsExternal || r.Parent >= 0 ? SIZE_MAX : size_t(need);
    return c;
}

uint32_t Vm::linkFor(const LinkedUnit *unit, const Routine *r) const {
    const Routine *outer = &unit->Unit->Routines[size_t(r->Parent)];
    // The caller is the enclosing routine, or nested in it (a sibling or deeper): follow the
    // caller's chain of enclosing runs until the enclosing routine's.
    uint32_t k = frames_.empty() ? kNoLink : uint32_t(frames_.size() - 1);
    while (k != kNoLink) {
        const Frame &fr = frames_[k];
        if (fr.routine == outer && fr.unit == unit)
            return k;
        k = fr.link;
    }
    return kNoLink;
}

Variant &Vm::upLocal(uint32_t hops, uint32_t slot) {
    uint32_t k = frames_.back().link;
    for (uint32_t h = 1; h < hops && k != kNoLink; ++h)
        k = frames_[k].link;
    if (k == kNoLink)
        raise("Nested routine '" + u8(frames_.back().routine->Name) +
              "' called outside the routine around it");
    return frames_[k].base[slot];
}

Variant Vm::Call(LinkedUnit &unit, uint32_t routine, const Variant *args, int argc,
                 Variant *writeBack) {
    const Routine &r = unit.Unit->Routines[routine];
    size_t entry = frames_.size();
    Variant *base = sp_;
    if (base + argc + r.LocalCount + r.MaxStack + 8 >= stackEnd_)
        throw ScriptError(ErrorKind::Runtime, unit.Unit->Name, 0, 0, u"Stack overflow",
                          "EStackOverflow");
    if (base + argc + r.LocalCount + r.MaxStack + 8 >= committed_)
        growStack(base + argc + r.LocalCount + r.MaxStack + 8);
    for (int i = 0; i < argc; ++i)
        base[i] = args[i];
    for (int i = argc; i < r.ParamCount; ++i)
        base[i] = r.Defaults[size_t(i - r.RequiredCount)];
    try {
        pushFrame(&unit, &r, base);
    } catch (const Exception &e) {
        for (int i = 0; i < r.ParamCount; ++i)
            base[i].Clear();
        throw ScriptError(ErrorKind::Runtime, unit.Unit->Name, 0, 0, e.Message(), e.ClassName());
    }
    sp_ = base + r.LocalCount;
    struct ClearCache {
        Vm &vm;
        size_t entry;
        ~ClearCache() {
            if (entry == 0) {
                vm.lastObj_ = VarObjectRef<VarObject>();
                vm.lastSo_ = nullptr;
            }
        }
    } clearCache{*this, entry};
    run(entry);
    // The result sits after the parameters.
    Variant *resultSlot = base + r.ParamCount;
    Variant result = std::move(*resultSlot);
    if (writeBack && argc > 0 && (r.ByRefMask & 1))
        *writeBack = base[0];
    for (Variant *p = base; p <= resultSlot; ++p)
        p->Clear();
    sp_ = base;
    return result;
}

inline void Vm::checkConcat(const Variant &a, const Variant &b) {
    // Two native strings (s := s + 'x'): their lengths against the limit, in place.
    if (a.VType() == varUString && b.VType() == varUString) [[likely]] {
        if (a.RawString().size() + b.RawString().size() >
            engine_.Options().MaxDataBytes / sizeof(Char)) [[unlikely]]
            engine_.CheckStringLength(uint64_t(a.RawString().size()) + b.RawString().size());
        return;
    }
    checkConcatSlow(a, b);
}

void Vm::checkConcatSlow(const Variant &a, const Variant &b) {
    const Variant &x = a.Deref(), &y = b.Deref();
    if ((x.VType() == varUString || x.VType() == varOleStr) &&
        (y.VType() == varUString || y.VType() == varOleStr))
        engine_.CheckStringLength(uint64_t(x.RawString().size()) + y.RawString().size());
}

Variant Vm::currentException(const Frame &f) {
    Variant exc;
    try {
        throw;
    } catch (ScriptThrow &t) {
        exc = std::move(t.value);
    } catch (const ScriptError &e) {
        // A nested run failed (a host callback ran script code).
        auto *eo = new ExceptionObject(engine_.FindClass(u"Exception"), e.Message(),
                                       Utf8ToString(e.ScriptClass()));
        eo->Row = e.Row();
        eo->Col = e.Col();
        eo->UnitName = e.UnitName();
        exc = Variant(static_cast<VarObject *>(eo));
    } catch (const Exception &e) {
        String cname = Utf8ToString(e.ClassName());
        const ClassDef *cls = engine_.FindClass(cname);
        if (!cls)
            cls = engine_.FindClass(u"Exception");
        exc = Variant(static_cast<VarObject *>(new ExceptionObject(cls, e.Message(), cname)));
    } catch (const std::bad_alloc &) {
        exc = Variant(static_cast<VarObject *>(new ExceptionObject(
            engine_.FindClass(u"EOutOfMemory"), u"Out of memory", u"EOutOfMemory")));
    } catch (const std::exception &e) {
        exc = Variant(static_cast<VarObject *>(new ExceptionObject(
            engine_.FindClass(u"Exception"), Utf8ToString(e.what()), u"Exception")));
    }
    // The position of the statement that raised it, the first time it is raised.
    if (auto *eo = exc.IsObject() ? AsExceptionObject(exc.RawObject()) : nullptr)
        noteRaise(*eo, f);
    return exc;
}

void Vm::uncaught(const Variant &exc) {
    auto *eo = exc.IsObject() ? AsExceptionObject(exc.RawObject()) : nullptr;
    if (!eo)
        throw ScriptError(ErrorKind::Runtime, String(), 0, 0, u"Exception object expected");
    throw ScriptError(ErrorKind::Runtime, eo->UnitName, eo->Row, eo->Col, eo->Message,
                      StringToUtf8(eo->ClassNameText));
}

// ---- members -----------------------------------------------------------------------------

void Vm::copyRecord(Variant &v) {
    VarObject *o = v.RawObject();
    if (!o || o->RefCount() < 2)
        return;
    if (typeid(*o) == typeid(RecordObject)) // a final class: no walk of the class tree
        v = Variant(static_cast<VarObject *>(static_cast<RecordObject *>(o)->Clone()));
}

inline ScriptObject *Vm::objectOf(const Variant &value) {
    if (value.VType() == varDispatch) {
        VarObject *o = value.RawObject();
        if (o && o == lastObj_.get() && !o->IsDead()) [[likely]]
            return lastSo_;
    }
    return objectOfSlow(value);
}

ScriptObject *Vm::objectOfSlow(const Variant &value) {
    ScriptObject *so = ObjectOf(value);
    lastObj_ = VarObjectRef<VarObject>(so);
    lastSo_ = so;
    return so;
}

inline const MemberCache &Vm::lookup(LinkedUnit &u, uint32_t name, const ScriptObject *so) {
    MemberCache &c = u.Caches[name];
    const ClassDef *cls = so->Class();
    if (c.Cls == cls && cls) [[likely]]
        return c;
    return lookupSlow(u, name, so);
}

const MemberCache &Vm::lookupSlow(LinkedUnit &u, uint32_t name, const ScriptObject *so) {
    MemberCache &c = u.Caches[name];
    const ClassDef *cls = so->Class();
    c = MemberCache{};
    c.Cls = cls;
    if (!cls)
        return c;
    const String &n = u.Unit->Names[name];
    if (cls->IsRecord()) {
        c.Field = cls->FieldIndex(n);
        return c;
    }
    c.Prop = cls->FindProperty(n);
    if (!c.Prop)
        c.Method = cls->FindMethod(n);
    return c;
}

void Vm::callHost(const MethodDef &m, Variant *args, int argc, Variant *result,
                  ScriptObject *self) {
    if (m.Direct) {
        m.Direct(args, argc, *result);
        return;
    }
    if (!m.Fn)
        raise("Routine '" + u8(m.Name) + "' has no implementation");
    CallContext ctx(engine_, args, argc, result, self);
    m.Fn(ctx);
    if (m.Result != ResultKind::Variant)
        *result = convertResult(m.Result, std::move(*result));
}

void Vm::getMember(LinkedUnit &u, uint32_t name, const Variant &obj, Variant &out) {
    ScriptObject *so = objectOf(obj);
    const MemberCache &c = lookup(u, name, so);
    // The common case first, in a small frame: a typed property of a host object.
    if (c.Prop && c.Prop->FastGetter) [[likely]] {
        if (void *instance = so->Instance()) [[likely]] {
            out = c.Prop->FastGetter(c.Prop->FastGetterFn.get(), instance);
            return;
        }
    }
    getMemberSlow(u, name, so, c, out);
}

void Vm::getMemberSlow(LinkedUnit &u, uint32_t name, ScriptObject *so, const MemberCache &c,
                       Variant &out) {
    Variant result;
    if (c.Field >= 0) {
        result = static_cast<RecordObject *>(so)->Fields[size_t(c.Field)];
    } else if (c.Prop && c.Prop->FastGetter) {
        void *instance = so->Instance();
        if (!instance)
            raise("Property '" + u8(c.Prop->Name) + "' read without a host instance");
        result = c.Prop->FastGetter(c.Prop->FastGetterFn.get(), instance);
    } else if (const PropertyDef *p = c.Prop ? c.Prop->WithIndexCount(0) : nullptr) {
        if (!p->Getter)
            raise("Property '" + u8(p->Name) + "' cannot be read");
        CallContext ctx(engine_, nullptr, 0, &result, so);
        p->Getter(ctx);
    } else if (c.Method) {
        const MethodDef &m = c.Method->Select(nullptr, 0);
        if (m.ArgCount - m.OptionalCount > 0)
            raise("Not enough actual parameters for '" + u8(m.Name) + "'");
        callHost(m, nullptr, 0, &result, so);
    } else {
        const String &n = u.Unit->Names[name];
        if (n == u"free" || n == u"destroy") {
            so->Free();
        } else if (n == u"classname") {
            result = Variant(so->ClassName());
        } else if (auto *eo = AsExceptionObject(so); eo && n == u"message") {
            result = Variant(eo->Message);
        } else {
            raise("Unknown member '" + u8(n) + "' of class " + u8(so->ClassName()));
        }
    }
    out = std::move(result);
}

void Vm::setMember(LinkedUnit &u, uint32_t name, Variant *sp) {
    ScriptObject *so = objectOf(sp[-2]);
    if (sp[-1].VType() == varDispatch)
        copyRecord(sp[-1]); // records are values: the field or property gets its own
    const MemberCache &c = lookup(u, name, so);
    if (c.Field >= 0) {
        static_cast<RecordObject *>(so)->Fields[size_t(c.Field)] = sp[-1];
        return;
    }
    if (const PropertyDef *p = c.Prop ? c.Prop->WithIndexCount(0) : nullptr) {
        if (!p->Setter)
            raise("Property '" + u8(p->Name) + "' is read-only");
        Variant ignored;
        CallContext ctx(engine_, sp - 1, 1, &ignored, so);
        p->Setter(ctx);
        return;
    }
    if (auto *eo = AsExceptionObject(so); eo && u.Unit->Names[name] == u"message") {
        eo->Message = VarToStr(sp[-1]);
        return;
    }
    raise("Unknown property '" + u8(u.Unit->Names[name]) + "' of class " + u8(so->ClassName()));
}

void Vm::callMethod(LinkedUnit &u, uint32_t name, Variant *sp, int argc) {
    Variant *args = sp - argc;
    ScriptObject *so = objectOf(args[-1]);
    const MemberCache &c = lookup(u, name, so);
    lastByRef_ = 0;
    lastArgc_ = argc;
    if (c.Method) {
        const MethodDef &m = c.Method->Select(args, argc);
        if (m.ArgCount >= 0 && (argc > m.ArgCount || argc < m.ArgCount - m.OptionalCount))
            raise("Wrong number of arguments for '" + u8(m.Name) + "'");
        callHost(m, args, argc, sp, so);
        lastByRef_ = m.ByRefMask;
        return;
    }
    if (const PropertyDef *p = c.Prop ? c.Prop->WithIndexCount(argc) : nullptr; p && p->Getter) {
        CallContext ctx(engine_, args, argc, sp, so);
        p->Getter(ctx);
        return;
    }
    if (argc == 0) {
        // A property or field read, or Free / ClassName.
        Variant obj = args[-1];
        *sp = std::move(obj);
        getMember(u, name, sp[0], sp[0]);
        return;
    }
    raise("Unknown method '" + u8(u.Unit->Names[name]) + "' of class " + u8(so->ClassName()));
}

void Vm::callClassMethod(LinkedUnit &u, uint32_t imp, uint32_t name, Variant *sp, int argc) {
    const ResolvedImport &im = u.Imports[imp];
    const ClassDef *cls = im.Cls;
    const String &n = u.Unit->Names[name];
    lastByRef_ = 0;
    lastArgc_ = argc;
    if (cls->IsRecord()) {
        raise("Records have no class methods");
    }
    // The member cache of the unit serves class calls too: found once per class and name.
    MemberCache &c = u.Caches[name];
    if (c.Cls != cls) {
        c = MemberCache{};
        c.Cls = cls;
        c.Prop = cls->FindProperty(n);
        if (!c.Prop)
            c.Method = cls->FindMethod(n);
    }
    const MethodDef *m = c.Prop ? cls->FindMethod(n) : c.Method;
    if (m)
        m = &m->Select(sp - argc, argc);
    if (!m || !m->IsClassMethod) {
        if (n == u"classname" && argc == 0) {
            *sp = Variant(cls->Name());
            return;
        }
        raise("Unknown class method '" + u8(n) + "' of class " + u8(cls->Name()));
    }
    if (m->ArgCount >= 0 && (argc > m->ArgCount || argc < m->ArgCount - m->OptionalCount))
        raise("Wrong number of arguments for '" + u8(m->Name) + "'");
    callHost(*m, sp - argc, argc, sp, im.ClassRef.get());
    lastByRef_ = m->ByRefMask;
}

namespace {

int32_t indexOf(const Variant &v) {
    return v.Deref().AsInteger();
}

// A character as a one-character text; the first 256 are shared strings (no allocation per
// character read).
inline Variant charText(Char c) {
    return c < 256 ? VarCharString(c) : Variant(String(1, c));
}

Variant stringChar(const Variant &s, const Variant &idx) {
    String scratch;
    StringView text = TextOf(s, scratch); // in place: O(1) for a string
    int32_t i = indexOf(idx);
    if (i < 1 || size_t(i) > text.size())
        throw ERangeError(std::string_view("String index out of range"));
    return charText(text[size_t(i - 1)]);
}

// a <cmp> b (WordCmp's codes) as the fused compare-and-jump instructions evaluate it: two
// sets compare as sets.
// A dynamic array is nil while it is empty: an array compared with nil (or Unassigned) is
// equal to it when it has no elements. False when neither side is such a pair.
bool arrayAgainstNil(const Variant &a, const Variant &b, bool &equal) {
    auto nilLike = [](const Variant &v) {
        return v.IsEmpty() || (v.IsObject() && v.RawObject() == nullptr);
    };
    const Variant *arr = a.IsArray() && nilLike(b) ? &a : b.IsArray() && nilLike(a) ? &b : nullptr;
    if (!arr)
        return false;
    equal = VarArrayDimCount(*arr) == 1 && VarArrayHighBound(*arr, 1) < VarArrayLowBound(*arr, 1);
    return true;
}

Variant equalValues(const Variant &a, const Variant &b, bool wantEqual) {
    bool eq;
    if (a.IsArray() && b.IsArray())
        return SetOperation(wantEqual ? OP_EQ : OP_NE, a, b);
    if (arrayAgainstNil(a, b, eq))
        return Variant(eq == wantEqual);
    return Variant(wantEqual ? a == b : a != b);
}

// Whether "x cmp y" holds; cmp: 0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >= (the comparison operand of the
// fused compare-and-jump instructions).
template <class T> inline bool comparisonHolds(uint32_t cmp, const T &x, const T &y) {
    switch (cmp) {
    case 0:
        return x == y;
    case 1:
        return x != y;
    case 2:
        return x < y;
    case 3:
        return x > y;
    case 4:
        return x <= y;
    default:
        return x >= y;
    }
}

bool compareValues(uint32_t cmp, const Variant &a, const Variant &b);

// a <cmp> b with b a text constant: two native texts by their code units, anything else as
// the general comparison.
inline bool holdsAgainstText(uint32_t cmp, const Variant &a, const Variant &b) {
    return a.VType() == varUString && b.VType() == varUString
               ? comparisonHolds(cmp, a.RawString().compare(b.RawString()), 0)
               : compareValues(cmp, a, b);
}

bool compareValues(uint32_t cmp, const Variant &a, const Variant &b) {
    static const Opcode setOps[] = {OP_EQ, OP_NE, OP_NOP, OP_NOP, OP_LE, OP_GE};
    if (cmp < 2)
        return equalValues(a, b, cmp == 0).RawInt() != 0;
    if (cmp < 6 && setOps[cmp] != OP_NOP && a.IsArray() && b.IsArray())
        return SetOperation(setOps[cmp], a, b).AsBoolean();
    return comparisonHolds(cmp, a, b);
}

} // namespace

// [obj, i1..in] -> value in sp[-n-1] (array element, string character, indexed property).
void Vm::getIndexed(LinkedUnit &u, uint32_t name, Variant *sp, int count, bool hasName) {
    Variant *idx = sp - count;
    Variant &target = idx[-1];
    if (hasName) {
        ScriptObject *so = objectOf(target);
        const MemberCache &c = lookup(u, name, so);
        if (const PropertyDef *p = c.Prop ? c.Prop->WithIndexCount(count) : nullptr) {
            if (!p->Getter)
                raise("Property '" + u8(p->Name) + "' cannot be read");
            Variant result;
            CallContext ctx(engine_, idx, count, &result, so);
            p->Getter(ctx);
            target = std::move(result);
            return;
        }
        if (c.Method) { // L.Items(i) written with brackets is not Pascal; methods need ()
            raise("'" + u8(c.Method->Name) + "' is a method, not an indexed property");
        }
        // A property holding an array or string: read it, then index it.
        Variant tmp = target;
        tmp.swap(*sp);
        getMember(u, name, sp[0], sp[0]);
        target = std::move(*sp);
        sp->Clear();
    }
    const Variant &t = target.Deref();
    if (t.IsArray()) {
        int32_t ix[8];
        for (int i = 0; i < count; ++i)
            ix[i] = indexOf(idx[i]);
        target = GetNested(t, ix, count);
        return;
    }
    if (t.IsString()) {
        if (count != 1)
            raise("Strings take one index");
        target = stringChar(t, idx[0]);
        return;
    }
    if (t.IsObject()) {
        ScriptObject *so = objectOf(t);
        const PropertyDef *p = so->Class() ? so->Class()->DefaultProperty(count) : nullptr;
        if (!p || !p->Getter)
            raise("Class " + u8(so->ClassName()) + " has no default property with " +
                  std::to_string(count) + " index(es)");
        Variant result;
        CallContext ctx(engine_, idx, count, &result, so);
        p->Getter(ctx);
        target = std::move(result);
        return;
    }
    throw EVariantNotAnArrayError(std::string_view("Variant is not an array"));
}

// [obj, i1..in, value]: writes the element of obj (modified in place); leaves the stack.
void Vm::setIndexed(LinkedUnit &u, uint32_t name, Variant *sp, int count, bool hasName) {
    Variant &value = sp[-1];
    if (value.VType() == varDispatch)
        copyRecord(value); // records are values: an element or property gets its own
    Variant *idx = sp - 1 - count;
    Variant &target = idx[-1];
    if (hasName) {
        ScriptObject *so = objectOf(target);
        const MemberCache &c = lookup(u, name, so);
        if (const PropertyDef *p = c.Prop ? c.Prop->WithIndexCount(count) : nullptr) {
            if (!p->Setter)
                raise("Property '" + u8(p->Name) + "' is read-only");
            Variant ignored;
            CallContext ctx(engine_, idx, count + 1, &ignored, so);
            p->Setter(ctx);
            return;
        }
        // Read the property, change the element, write the property back.
        Variant container = target;
        {
            Variant save = target;
            Variant probe[2] = {save, Variant()};
            getMember(u, name, probe[0], probe[0]);
            container = std::move(probe[0]);
        }
        Variant tmp[10];
        tmp[0] = std::move(container);
        for (int i = 0; i < count; ++i)
            tmp[1 + i] = idx[i];
        tmp[1 + count] = value;
        setIndexed(u, 0, tmp + count + 2, count, false);
        Variant pair[2] = {target, std::move(tmp[0])};
        setMember(u, name, pair + 2);
        return;
    }
    Variant &t = target.Deref();
    if (t.IsArray()) {
        int32_t ix[8];
        for (int i = 0; i < count; ++i)
            ix[i] = indexOf(idx[i]);
        PutNested(t, value, ix, count);
        return;
    }
    if (t.IsString() || t.IsEmpty()) {
        if (count != 1)
            raise("Strings take one index");
        String text = VarToStr(t);
        int32_t i = indexOf(idx[0]);
        if (i < 1 || size_t(i) > text.size())
            throw ERangeError(std::string_view("String index out of range"));
        String ch = VarToStr(value);
        text[size_t(i - 1)] = ch.empty() ? Char(0) : ch[0];
        t = Variant(std::move(text));
        return;
    }
    if (t.IsObject()) {
        ScriptObject *so = objectOf(t);
        const PropertyDef *p = so->Class() ? so->Class()->DefaultProperty(count) : nullptr;
        if (!p || !p->Setter)
            raise("Class " + u8(so->ClassName()) + " has no writable default property with " +
                  std::to_string(count) + " index(es)");
        Variant ignored;
        CallContext ctx(engine_, idx, count + 1, &ignored, so);
        p->Setter(ctx);
        return;
    }
    throw EVariantNotAnArrayError(std::string_view("Variant is not an array"));
}

void Vm::elementOf(LinkedUnit &u, const Variant &c, const Variant &x, Variant *out) {
    new (out) Variant(c);
    new (out + 1) Variant(x);
    sp_ = out + 3;
    getIndexed(u, 0, out + 2, 1, false);
    out[1].Clear();
}

// ---- rare instructions -------------------------------------------------------------------
// Bodies of instructions a script runs seldom (debugger stops, class tests, array and record
// construction, general indexed stores), out of the dispatch loop so that it stays small.

namespace {

// IS and EXCLASS: whether v is a live script object of class cls or one derived from it.
[[gnu::cold, gnu::noinline]] bool vmRareIsInstance(const Variant &v, const ClassDef *cls) {
    if (v.IsObject() && v.RawObject() && !v.RawObject()->IsDead())
        if (auto *so = AsScriptObject(v.RawObject()))
            return so->Class() && so->Class()->InheritsFrom(cls);
    return false;
}

// INSET: whether x is one of the set's elements (a value that is no array is a set of one).
[[gnu::cold, gnu::noinline]] bool vmRareInSet(const Variant &x, const Variant &set) {
    if (!set.IsArray())
        return VarSameValue(x, set);
    const std::vector<Variant> data = VarArrayElements(set);
    for (const Variant &e : data)
        if (VarSameValue(x, e))
            return true;
    return false;
}

// MKREC: a new record of the imported type.
[[gnu::cold, gnu::noinline]] VarObject *vmRareNewRecord(LinkedUnit &u, const ResolvedImport &im) {
    auto *rec = new RecordObject(im.Cls);
    // A record type the script declared lives in its compiled unit; keep that alive.
    if (im.LocalType)
        rec->SetOwner(u.Unit->LocalTypes);
    return rec;
}

} // namespace

// The hook flag is set: a halt ends the run, a debugger may stop here (it may block while
// paused and run watch code, so frames_ may grow and move).
void Vm::hookPause() {
    if (engine_.Halted())
        throw HaltSignal{};
    if (engine_.debugger_) {
        engine_.debugger_->Hook(*this);
        if (engine_.Halted())
            throw HaltSignal{};
    }
}

// A host variable without storage of its own, read into *out or set to *value through its
// property functions.
void Vm::getHostVar(const ResolvedImport &im, Variant *out) {
    CallContext ctx(engine_, nullptr, 0, out, nullptr);
    im.VarDef->Getter(ctx);
}

void Vm::setHostVar(const ResolvedImport &im, Variant *value) {
    Variant ignored;
    CallContext ctx(engine_, value, 1, &ignored, nullptr);
    im.VarDef->Setter(ctx);
}

// HASM: whether the object has a member of that name.
bool Vm::hasMember(LinkedUnit &u, uint32_t name, const Variant &v) {
    if (v.IsObject() && v.RawObject() && !v.RawObject()->IsDead()) {
        if (auto *so = dynamic_cast<ScriptObject *>(v.RawObject())) {
            const MemberCache &c = lookup(u, name, so);
            return c.Prop || c.Method || c.Field >= 0;
        }
    }
    return false;
}

// NEWARR: the top n values become a Variant array.
Variant *Vm::newArray(Variant *sp, int n) {
    std::vector<Variant> vals(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        vals[size_t(k)] = std::move(sp[k - n]);
    sp -= n;
    *sp++ = VarArrayOf(vals);
    return sp;
}

// MKARR: an array of the bounds on the stack (A dimensions, B the element type), of copies
// of the record on top when B is kRecordElements.
Variant *Vm::makeArray(LinkedUnit &u, Instr i, Variant *sp) {
    int dims = int(AOf(i));
    bool records = BOf(i) == kRecordElements;
    std::vector<VarArrayBound> bounds(static_cast<size_t>(dims));
    Variant *b = sp - 2 * dims - (records ? 1 : 0);
    for (int k = 0; k < dims; ++k) {
        bounds[size_t(k)].LowBound = b[2 * k].AsInteger();
        bounds[size_t(k)].HighBound = b[2 * k + 1].AsInteger();
    }
    engine_.CheckArrayLength(ElementCount(bounds));
    // Several dimensions are arrays of arrays: a[i, j] and a[i][j] are the same element.
    Variant arr =
        NewNestedArray(bounds.data(), dims, records ? TVarType(varVariant) : TVarType(BOf(i)));
    if (records)
        FillWithCopies(arr, sp[-1], u.Unit->LocalTypes);
    while (sp > b)
        (--sp)->Clear();
    *sp++ = std::move(arr);
    return sp;
}

// SETIXL / SETIXG / SETIXR beyond the in-place case: target[indexes] := value for the n
// indexes and the value on top of the stack, which are cleared (the caller drops n + 1).
void Vm::setIndexedIn(LinkedUnit &u, Variant &target, Variant *sp, int n) {
    // setIndexed expects the container right below the indexes.
    Variant *idx = sp - 1 - n;
    Variant saved = std::move(idx[-1]);
    idx[-1] = std::move(target);
    try {
        setIndexed(u, 0, sp, n, false);
    } catch (...) {
        // The stack is put back as it was; the failure goes on to the dispatch loop.
        target = std::move(idx[-1]);
        idx[-1] = std::move(saved);
        throw;
    }
    target = std::move(idx[-1]);
    idx[-1] = std::move(saved);
    for (int k = 0; k <= n; ++k)
        (--sp)->Clear();
}

// ---- the dispatch loop -------------------------------------------------------------------

// The dispatch loop (threaded: one computed goto per instruction). The slots above sp never
// hold a ref-counted payload, so pushes construct in place without looking at the old value.
// Handlers keep locals with destructors inside a block that ends before NEXT, since a computed goto
// skips destructors. Everything that may throw first saves pc and sp (SAVE), so that the handler in
// run() finds them in the frame and in sp_; no local lives across a catch.
void Vm::execute(size_t entryFrame) {
    std::atomic<uint32_t> &hook = engine_.HookFlag();
    // A debugger is attached before a run starts; calls and returns tell it the routine.
    Debugger *const dbg = engine_.debugger_;
    Frame *const entry = frames_.data() + entryFrame; // the frame this run started with
    Frame *f = &frames_.back();
    const Instr *pc = f->pc;
    Variant *base = f->base;
    Variant *sp = sp_;
    LinkedUnit *lu = f->unit;
    const Variant *K = lu->Unit->Constants.data();
    Variant *G = lu->Globals.data();

    auto reload = [&] {
        f = &frames_.back();
        pc = f->pc;
        base = f->base;
        lu = f->unit;
        K = lu->Unit->Constants.data();
        G = lu->Globals.data();
        if (dbg) [[unlikely]]
            dbg->FrameChanged(*this, *f->routine);
    };
    if (dbg) [[unlikely]]
        dbg->FrameChanged(*this, *f->routine);

#define SAVE() (f->pc = pc, sp_ = sp)
    static const void *const labels[] = {
#define NV_OP_LABEL(name, format, opA, opB, opW, pops, pushes) &&L_OP_##name,
        NV_OPCODES(NV_OP_LABEL)
#undef NV_OP_LABEL
    };
    static_assert(sizeof(labels) / sizeof(labels[0]) == OP_COUNT);
    // While the hook flag is set (a halt, a pause, a breakpoint or a step of the debugger),
    // every instruction goes through hook_check first. The flag is looked at again where a
    // run can change it or must notice it: backward jumps (every loop), calls and returns,
    // and after host code ran; so a plain instruction pays no test of its own.
    static const void *const hooked[] = {
#define NV_OP_HOOKED(name, format, opA, opB, opW, pops, pushes) &&hook_check,
        NV_OPCODES(NV_OP_HOOKED)
#undef NV_OP_HOOKED
    };
    const void *const *disp = hook.load(std::memory_order_relaxed) ? hooked : labels;
    Variant *retDst; // where a returning routine's result goes
// Only switches to the hooked table: hook_check switches back once the flag is clear.
#define POLL()                                                                                     \
    do {                                                                                           \
        if (hook.load(std::memory_order_relaxed)) [[unlikely]] {                                   \
            disp = hooked;                                                                         \
            asm(""); /* a branch: a conditional move would store disp every time */                \
        }                                                                                          \
    } while (0)
    Instr i;
#define NEXT                                                                                       \
    do {                                                                                           \
        i = *pc++;                                                                                 \
        goto *disp[OpOf(i)];                                                                       \
    } while (0)
// A taken jump: a backward one is a loop's turn.
#define JUMP(OFFSET)                                                                               \
    do {                                                                                           \
        const int32_t off_ = (OFFSET);                                                             \
        pc += off_;                                                                                \
        if (off_ < 0)                                                                              \
            POLL();                                                                                \
    } while (0)
    NEXT;
hook_check:
    --pc; // the instruction NEXT fetched runs after the hook
    SAVE();
    hookPause(); // frames_ may grow and move
    f = &frames_.back();
    sp = sp_;
    disp = hook.load(std::memory_order_relaxed) ? hooked : labels;
    i = *pc++;
    if (disp == hooked) {
        // While statements are watched, a return keeps its own step (the RET holds the
        // position of the routine's end for breakpoints and steps).
        if (OpOf(i) == OP_RETST)
            goto L_OP_STOREL;
        if (OpOf(i) == OP_RETMV) {
            i = MakeAB(OP_MOVL, AOf(i), BOf(i));
            goto L_OP_MOVL;
        }
    }
    goto *labels[OpOf(i)];
L_OP_NOP:
    NEXT;
L_OP_LOADUP:
    SAVE();
    *sp = upLocal(AOf(i), BOf(i)).Deref(); // through a var parameter of the outer routine
    ++sp;
    NEXT;
L_OP_STOREUP:
    SAVE();
    if (sp[-1].VType() == varDispatch)
        copyRecord(sp[-1]);
    upLocal(AOf(i), BOf(i)).Deref() = std::move(*--sp);
    sp->Clear();
    NEXT;
// var parameters: the slot holds a reference to the caller's variable (or, when the caller
// passed an element or a field, the value itself, copied back after the call).
L_OP_LOADR:
    new (sp++) Variant(base[ArgOf(i)].Deref());
    NEXT;
L_OP_STORER:
    if (sp[-1].VType() == varDispatch)
        copyRecord(sp[-1]);
    base[ArgOf(i)].Deref() = std::move(*--sp);
    sp->Clear();
    NEXT;
L_OP_REFL:
    new (sp++) Variant(Variant::ByRef(&base[ArgOf(i)]));
    NEXT;
L_OP_REFK:
    // Only for functions that write no argument: the constant is never written through it.
    new (sp++) Variant(Variant::ByRef(const_cast<Variant *>(&K[ArgOf(i)])));
    NEXT;
L_OP_REFG:
    new (sp++) Variant(Variant::ByRef(&G[ArgOf(i)]));
    NEXT;
L_OP_REFX:
    SAVE();
    {
        Variant *target = lu->Imports[size_t(ArgOf(i))].Var;
        if (!target)
            raise("Variable cannot be passed by reference");
        *sp++ = Variant::ByRef(target);
        NEXT;
    }
L_OP_REFUP:
    SAVE();
    *sp = Variant::ByRef(&upLocal(AOf(i), BOf(i)));
    ++sp;
    NEXT;
L_OP_PUSHK:
    new (sp++) Variant(K[ArgOf(i)]);
    NEXT;
L_OP_PUSHI:
    new (sp++) Variant(int32_t(ArgOf(i)));
    NEXT;
L_OP_PUSHEMPTY:
    ++sp;
    NEXT;
L_OP_PUSHNULL:
    new (sp++) Variant(Variant::MakeNull());
    NEXT;
L_OP_PUSHNIL:
    new (sp++) Variant(static_cast<VarObject *>(nullptr));
    NEXT;
L_OP_PUSHTRUE:
    new (sp++) Variant(true);
    NEXT;
L_OP_PUSHFALSE:
    new (sp++) Variant(false);
    NEXT;
L_OP_POP:
    (--sp)->Clear();
    NEXT;
L_OP_POPN:
    for (int n = ArgOf(i); n > 0; --n)
        (--sp)->Clear();
    NEXT;
L_OP_CAST:
    SAVE();
    sp[-1] = VarAsType(sp[-1].Deref(), TVarType(ArgOf(i)));
    NEXT;
L_OP_PEEK:
    *sp = sp[-ArgOf(i)];
    ++sp;
    NEXT;
L_OP_PUTL:
    base[ArgOf(i)] = std::move(*--sp);
    NEXT;
L_OP_TAKE:
    swapRaw(*sp, sp[-ArgOf(i)]); // the slot above the top holds nothing counted
    ++sp;
    NEXT;
L_OP_DROPUNDER : {
    int n = ArgOf(i);
    sp[-1 - n] = std::move(sp[-1]);
    for (Variant *p = sp - n; p < sp; ++p)
        p->Clear();
    sp -= n;
    NEXT;
}
L_OP_LOADL:
    new (sp++) Variant(base[ArgOf(i)]);
    NEXT;
L_OP_STOREL:
    if (sp[-1].VType() == varDispatch)
        copyRecord(sp[-1]);
    base[ArgOf(i)] = std::move(*--sp);
    NEXT;
L_OP_LOADG:
    new (sp++) Variant(G[ArgOf(i)]);
    NEXT;
L_OP_MULLL:
L_OP_MULGG : {
    const Variant &a = OpOf(i) == OP_MULLL ? base[AOf(i)] : G[AOf(i)];
    const Variant &b = OpOf(i) == OP_MULLL ? base[BOf(i)] : G[BOf(i)];
    int32_t r;
    double x, y;
    if (Variant::bothInt32(a, b) &&
        !__builtin_mul_overflow(int32_t(a.RawInt()), int32_t(b.RawInt()), &r)) {
        new (sp++) Variant(r);
        NEXT;
    }
    if (floatOperands(a, b, x, y)) {
        new (sp++) Variant(x * y);
        NEXT;
    }
    // Otherwise as LOADL2 and MUL.
    new (sp + 0) Variant(a);
    new (sp + 1) Variant(b);
    sp += 2;
    goto L_OP_MUL;
}
L_OP_LOADL2:
    new (sp + 0) Variant(base[AOf(i)]);
    new (sp + 1) Variant(base[BOf(i)]);
    sp += 2;
    NEXT;
L_OP_LOADG2:
    new (sp + 0) Variant(G[AOf(i)]);
    new (sp + 1) Variant(G[BOf(i)]);
    sp += 2;
    NEXT;
L_OP_STOREG:
    if (sp[-1].VType() == varDispatch)
        copyRecord(sp[-1]);
    G[ArgOf(i)] = std::move(*--sp);
    NEXT;
L_OP_LOADX:
    SAVE();
    {
        const ResolvedImport &im = lu->Imports[size_t(ArgOf(i))];
        if (im.Var) {
            *sp++ = *im.Var;
        } else {
            sp_ = sp + 1;
            getHostVar(im, sp);
            ++sp;
        }
        POLL();
        NEXT;
    }
L_OP_STOREX:
    SAVE();
    {
        const ResolvedImport &im = lu->Imports[size_t(ArgOf(i))];
        if (im.Var) {
            *im.Var = std::move(*--sp);
        } else {
            if (!im.VarDef->Setter)
                raise("Variable '" + u8(im.VarDef->Name) + "' is read-only");
            setHostVar(im, sp - 1);
            (--sp)->Clear();
        }
    }
    POLL();
    NEXT;
L_OP_COPYL:
    base[BOf(i)] = sp[-int(AOf(i))];
    NEXT;
L_OP_COPYG:
    G[BOf(i)] = sp[-int(AOf(i))];
    NEXT;
L_OP_COPYX:
    SAVE();
    {
        const ResolvedImport &im = lu->Imports[BOf(i)];
        if (im.Var)
            *im.Var = sp[-int(AOf(i))];
        else if (im.VarDef->Setter)
            setHostVar(im, sp - int(AOf(i)));
    }
    POLL();
    NEXT;
L_OP_COPYLM:
L_OP_COPYGM : {
    int argIndex = lastArgc_ - int(AOf(i)) + 1;
    if (argIndex >= 0 && ((lastByRef_ >> argIndex) & 1)) {
        Variant &dst = OpOf(i) == OP_COPYLM ? base[BOf(i)] : G[BOf(i)];
        dst = sp[-int(AOf(i))];
    }
    NEXT;
}
L_OP_INCL:
    SAVE();
    {
        Variant &v = base[BOf(i)];
        int32_t r;
        if (v.VType() == varInteger &&
            !(AOf(i) ? __builtin_sub_overflow(int32_t(v.RawInt()), 1, &r)
                     : __builtin_add_overflow(int32_t(v.RawInt()), 1, &r)))
            v.ReplaceInteger(r);
        else
            v = StepOrdinal(v, Variant(int32_t(AOf(i) ? -1 : 1)));
        NEXT;
    }
L_OP_STEP:
    SAVE();
    {
        int32_t r;
        if (Variant::bothInt32(sp[-2], sp[-1]) &&
            !(AOf(i)
                  ? __builtin_sub_overflow(int32_t(sp[-2].RawInt()), int32_t(sp[-1].RawInt()), &r)
                  : __builtin_add_overflow(int32_t(sp[-2].RawInt()), int32_t(sp[-1].RawInt()),
                                           &r))) {
            sp[-2].ReplaceInteger(r);
        } else {
            Variant delta = AOf(i) ? VarNeg(sp[-1].Deref()) : sp[-1].Deref();
            sp[-2] = StepOrdinal(sp[-2], delta);
        }
        (--sp)->Clear();
        NEXT;
    }
L_OP_ADDL:
    SAVE();
    if (Variant::bothInt32(base[BOf(i)], sp[-1])) {
        int32_t r;
        if (!__builtin_add_overflow(int32_t(base[BOf(i)].RawInt()), int32_t(sp[-1].RawInt()), &r)) {
            base[BOf(i)].ReplaceInteger(r);
            --sp;
            NEXT;
        }
    }
    checkConcat(base[BOf(i)], sp[-1]);
    base[BOf(i)] += sp[-1];
    (--sp)->Clear();
    NEXT;
L_OP_ADDLL:
L_OP_ADDGG : {
    Variant *vars = OpOf(i) == OP_ADDLL ? base : G;
    Variant &dst = vars[BOf(i)];
    const Variant &src = vars[AOf(i)];
    int32_t r;
    if (Variant::bothInt32(dst, src) &&
        !__builtin_add_overflow(int32_t(dst.RawInt()), int32_t(src.RawInt()), &r)) {
        dst.ReplaceInteger(r);
        NEXT;
    }
    SAVE();
    checkConcat(dst, src);
    dst += src;
    NEXT;
}
L_OP_ADDR:
    SAVE();
    {
        Variant &target = base[BOf(i)].Deref();
        checkConcat(target, sp[-1]);
        target += sp[-1];
        (--sp)->Clear();
        NEXT;
    }
L_OP_ADDG:
    SAVE();
    if (Variant::bothInt32(G[BOf(i)], sp[-1])) {
        int32_t r;
        if (!__builtin_add_overflow(int32_t(G[BOf(i)].RawInt()), int32_t(sp[-1].RawInt()), &r)) {
            G[BOf(i)].ReplaceInteger(r);
            --sp;
            NEXT;
        }
    }
    checkConcat(G[BOf(i)], sp[-1]);
    G[BOf(i)] += sp[-1];
    (--sp)->Clear();
    NEXT;

L_OP_ADDKL:
L_OP_ADDKG:
    SAVE();
    {
        Variant &v = OpOf(i) == OP_ADDKL ? base[BOf(i)] : G[BOf(i)];
        const Variant &k = K[AOf(i)];
        int32_t r;
        if (Variant::bothInt32(v, k) &&
            !__builtin_add_overflow(int32_t(v.RawInt()), int32_t(k.RawInt()), &r)) {
            v.ReplaceInteger(r);
            NEXT;
        }
        checkConcat(v, k);
        v += k;
        NEXT;
    }
L_OP_ADDIL:
L_OP_ADDIG : {
    Variant &v = OpOf(i) == OP_ADDIL ? base[BOf(i)] : G[BOf(i)];
    const int32_t k = int8_t(AOf(i));
    int32_t r;
    if (v.VType() == varInteger && !__builtin_add_overflow(int32_t(v.RawInt()), k, &r)) {
        v.ReplaceInteger(r);
        NEXT;
    }
    SAVE();
    {
        const Variant kv(k);
        checkConcat(v, kv);
        v += kv;
    }
    NEXT;
}

// Every binary operation may raise (division by zero, a text that is no number): save pc first
// so that the error names this statement and not the one of the last call.
#define NV_BINOP(OPC, EXPR)                                                                        \
    L_##OPC : {                                                                                    \
        SAVE();                                                                                    \
        Variant &a = sp[-2];                                                                       \
        const Variant &b = sp[-1];                                                                 \
        a = EXPR;                                                                                  \
        (--sp)->Clear();                                                                           \
        NEXT;                                                                                      \
    }
// Integer + - * without overflow in place; everything else as NV_BINOP.
// Double operands (or a Double and an Integer) in place too.
#define NV_INTOP(OPC, BUILTIN, FOP, EXPR)                                                          \
    L_##OPC : {                                                                                    \
        Variant &a = sp[-2];                                                                       \
        const Variant &b = sp[-1];                                                                 \
        int32_t r;                                                                                 \
        if (Variant::bothInt32(a, b) && !BUILTIN(int32_t(a.RawInt()), int32_t(b.RawInt()), &r))    \
            [[likely]] {                                                                           \
            a.ReplaceInteger(r);                                                                   \
            --sp;                                                                                  \
            NEXT;                                                                                  \
        }                                                                                          \
        double x, y;                                                                               \
        if (floatOperands(a, b, x, y)) {                                                           \
            new (&a) Variant(x FOP y); /* a holds a number: nothing to release */                  \
            --sp;                                                                                  \
            NEXT;                                                                                  \
        }                                                                                          \
        SAVE();                                                                                    \
        a = EXPR;                                                                                  \
        (--sp)->Clear();                                                                           \
        NEXT;                                                                                      \
    }
    // Two arrays are sets: + union, - difference, * intersection, = <> <= >= comparisons.
    NV_INTOP(OP_ADD, __builtin_add_overflow, +,
             a.IsArray() && b.IsArray()     ? SetOperation(OP_ADD, a, b)
             : a.IsString() && b.IsString() ? (checkConcat(a, b), a + b)
                                            : a + b)
    NV_INTOP(OP_SUB, __builtin_sub_overflow, -,
             a.IsArray() && b.IsArray() ? SetOperation(OP_SUB, a, b) : a - b)
    NV_INTOP(OP_MUL, __builtin_mul_overflow, *,
             a.IsArray() && b.IsArray() ? SetOperation(OP_MUL, a, b) : a * b)
#undef NV_INTOP
L_OP_DIV : {
    // Integers and Doubles in place (a division by zero takes the runtime's way: it raises).
    Variant &a = sp[-2];
    const Variant &b = sp[-1];
    double x, y;
    if (Variant::bothInt32(a, b) && b.RawInt() != 0) {
        new (&a) Variant(double(int32_t(a.RawInt())) / double(int32_t(b.RawInt())));
        --sp;
        NEXT;
    }
    if (floatOperands(a, b, x, y) && y != 0.0) {
        new (&a) Variant(x / y);
        --sp;
        NEXT;
    }
    SAVE();
    a = VarDivide(a, b);
    (--sp)->Clear();
    NEXT;
}
    NV_BINOP(OP_IDIV, (Variant::bothInt32(a, b) && intDivOk(a, b))
                          ? Variant(int32_t(a.RawInt() / b.RawInt()))
                          : VarIntDivide(a, b))
    NV_BINOP(OP_MOD, (Variant::bothInt32(a, b) && intDivOk(a, b))
                         ? Variant(int32_t(a.RawInt() % b.RawInt()))
                         : VarModulus(a, b))
    NV_BINOP(OP_AND, VarAnd(a, b))
    NV_BINOP(OP_OR, VarOr(a, b))
    NV_BINOP(OP_XOR, VarXor(a, b))
    NV_BINOP(OP_SHL, VarShl(a, b))
    NV_BINOP(OP_SHR, VarShr(a, b))
    NV_BINOP(OP_EQ, equalValues(a, b, true))
    NV_BINOP(OP_NE, equalValues(a, b, false))
    NV_BINOP(OP_LT, Variant(a < b))
    NV_BINOP(OP_GT, Variant(a > b))
    NV_BINOP(OP_LE, a.IsArray() && b.IsArray() ? SetOperation(OP_LE, a, b) : Variant(a <= b))
    NV_BINOP(OP_GE, a.IsArray() && b.IsArray() ? SetOperation(OP_GE, a, b) : Variant(a >= b))
#undef NV_BINOP

#define NV_IMMOP(OPC, FAST, SLOW)                                                                  \
    L_##OPC : {                                                                                    \
        Variant &a = sp[-1];                                                                       \
        const int32_t k = ArgOf(i);                                                                \
        if (a.VType() == varInteger) {                                                             \
            const int32_t x = int32_t(a.RawInt());                                                 \
            FAST                                                                                   \
        }                                                                                          \
        SAVE();                                                                                    \
        a = SLOW;                                                                                  \
        NEXT;                                                                                      \
    }
    NV_IMMOP(
        OP_ADDI, int32_t r; if (!__builtin_add_overflow(x, k, &r)) {
            a.ReplaceInteger(r);
            NEXT;
        },
                            VarAdd(a, Variant(k)))
    NV_IMMOP(
        OP_SUBI, int32_t r; if (!__builtin_sub_overflow(x, k, &r)) {
            a.ReplaceInteger(r);
            NEXT;
        },
                            VarSub(a, Variant(k)))
    NV_IMMOP(
        OP_MULI, int32_t r; if (!__builtin_mul_overflow(x, k, &r)) {
            a.ReplaceInteger(r);
            NEXT;
        },
                            VarMul(a, Variant(k)))
    NV_IMMOP(
        OP_IDIVI,
        if (k != 0 && !(k == -1 && x == INT32_MIN)) {
            a.ReplaceInteger(int32_t(x / k));
            NEXT;
        },
        VarIntDivide(a, Variant(k)))
    NV_IMMOP(
        OP_MODI,
        if (k != 0 && !(k == -1 && x == INT32_MIN)) {
            a.ReplaceInteger(int32_t(x % k));
            NEXT;
        },
        VarModulus(a, Variant(k)))
    NV_IMMOP(OP_EQI, a = Variant(x == k); NEXT;, Variant(a == Variant(k)))
    NV_IMMOP(OP_NEI, a = Variant(x != k); NEXT;, Variant(a != Variant(k)))
    NV_IMMOP(OP_LTI, a = Variant(x < k); NEXT;, Variant(a < Variant(k)))
    NV_IMMOP(OP_GTI, a = Variant(x > k); NEXT;, Variant(a > Variant(k)))
    NV_IMMOP(OP_LEI, a = Variant(x <= k); NEXT;, Variant(a <= Variant(k)))
    NV_IMMOP(OP_GEI, a = Variant(x >= k); NEXT;, Variant(a >= Variant(k)))
#undef NV_IMMOP
L_OP_MULADDI : {
    Variant &a = sp[-2];
    Variant &b = sp[-1];
    const int32_t k = ArgOf(i);
    int32_t m, r;
    if (Variant::bothInt32(a, b) && !__builtin_mul_overflow(int32_t(b.RawInt()), k, &m) &&
        !__builtin_add_overflow(int32_t(a.RawInt()), m, &r)) [[likely]] {
        a.ReplaceInteger(r);
        --sp;
        NEXT;
    }
    // Otherwise as MULI and ADD.
    SAVE();
    b = VarMul(b, Variant(k));
    goto L_OP_ADD;
}
L_OP_NEG:
    SAVE();
    sp[-1] = -sp[-1];
    NEXT;
L_OP_NOT:
    SAVE();
    sp[-1] = !sp[-1];
    NEXT;
L_OP_IS:
    SAVE();
L_OP_EXCLASS:
    SAVE();
    sp[-1] = Variant(vmRareIsInstance(sp[-1].Deref(), lu->Imports[size_t(ArgOf(i))].Cls));
    NEXT;
L_OP_INSET:
    SAVE();
    {
        const bool found = vmRareInSet(sp[-2], sp[-1].Deref());
        (--sp)->Clear();
        sp[-1] = Variant(found);
        NEXT;
    }
L_OP_INRANGE:
    SAVE();
    {
        bool in = sp[-2] <= sp[-3] && sp[-3] <= sp[-1];
        (--sp)->Clear();
        (--sp)->Clear();
        sp[-1] = Variant(in);
        NEXT;
    }
L_OP_JMP:
    JUMP(ArgOf(i));
    NEXT;
#define NV_JFCMP(OPC, CMP, SETOP)                                                                  \
    L_##OPC : {                                                                                    \
        SAVE();                                                                                    \
        const Variant &a = sp[-2];                                                                 \
        const Variant &b = sp[-1];                                                                 \
        bool c;                                                                                    \
        if (Variant::bothInt32(a, b))                                                              \
            c = a.RawInt() CMP b.RawInt();                                                         \
        else if (a.VType() == varUString && b.VType() == varUString)                               \
            c = a.RawString() CMP b.RawString();                                                   \
        else if ((SETOP == OP_EQ || SETOP == OP_NE) && (a.IsArray() || b.IsArray()))               \
            c = equalValues(a, b, SETOP == OP_EQ).RawInt() != 0;                                   \
        else if (SETOP != OP_NOP && a.IsArray() && b.IsArray())                                    \
            c = SetOperation(SETOP, a, b).AsBoolean();                                             \
        else                                                                                       \
            c = a CMP b;                                                                           \
        (--sp)->Clear();                                                                           \
        (--sp)->Clear();                                                                           \
        if (!c)                                                                                    \
            JUMP(ArgOf(i));                                                                        \
        NEXT;                                                                                      \
    }
    NV_JFCMP(OP_JFEQ, ==, OP_EQ)
    NV_JFCMP(OP_JFNE, !=, OP_NE)
    NV_JFCMP(OP_JFLT, <, OP_NOP)
    NV_JFCMP(OP_JFGT, >, OP_NOP)
    NV_JFCMP(OP_JFLE, <=, OP_LE)
    NV_JFCMP(OP_JFGE, >=, OP_GE)
#undef NV_JFCMP
L_OP_JF:
    SAVE();
    {
        bool c = truthy(sp[-1]);
        (--sp)->Clear();
        if (!c)
            JUMP(ArgOf(i));
        NEXT;
    }
L_OP_JT:
    SAVE();
    {
        bool c = truthy(sp[-1]);
        (--sp)->Clear();
        if (c)
            JUMP(ArgOf(i));
        NEXT;
    }
L_OP_JFCI:
    SAVE();
    {
        const Instr w = *pc++;
        const int32_t k = int32_t(w << 8) >> 8;
        const uint32_t kind = w >> 24;
        const Variant &a = sp[-1];
        bool c;
        if (a.VType() == varInteger) {
            c = comparisonHolds(kind, int32_t(a.RawInt()), k);
        } else {
            c = comparisonHolds(kind, a, Variant(k));
        }
        (--sp)->Clear();
        if (!c)
            JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    }
    NEXT;
L_OP_JFCK : {
    const Instr w = *pc++;
    const Variant &a = sp[-1];
    const Variant &b = K[w & 0xFFFFFF];
    const uint32_t cmp = w >> 24;
    if (a.VType() != varUString || b.VType() != varUString) {
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
    }
    const bool c = holdsAgainstText(cmp, a, b);
    (--sp)->Clear();
    if (!c)
        JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    NEXT;
}
L_OP_JVV : {
    const Instr w = *pc++;
    const Variant &a = JvvAGlobal(w) ? G[JvvA(w)] : base[JvvA(w)];
    const Variant &b = JvvBGlobal(w) ? G[JvvB(w)] : base[JvvB(w)];
    bool c;
    if (Variant::bothInt32(a, b)) {
        c = comparisonHolds(WordCmp(w), int32_t(a.RawInt()), int32_t(b.RawInt()));
    } else {
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
        c = compareValues(WordCmp(w), a, b);
    }
    if (c == JvvJumpIfTrue(w))
        JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    NEXT;
}
L_OP_JFK:
    if (sp[-1].VType() == varBoolean && sp[-1].RawInt() == 0)
        pc += ArgOf(i);
    NEXT;
L_OP_JTK:
    if (sp[-1].VType() == varBoolean && sp[-1].RawInt() != 0)
        pc += ArgOf(i);
    NEXT;
L_OP_FORINIT:
    SAVE();
    {
        Instr w = *pc++;
        Variant &v = (AOf(i) & 2) ? G[BOf(i)] : base[BOf(i)];
        const Variant &lim = base[w >> 16];
        bool enter = (AOf(i) & 1) ? lim <= v : v <= lim;
        if (!enter)
            pc += int16_t(w & 0xFFFF);
        NEXT;
    }
L_OP_FORL : {
    Instr w = *pc++;
    Variant &v = (AOf(i) & 2) ? G[BOf(i)] : base[BOf(i)];
    const Variant &lim = base[w >> 16];
    if (Variant::bothInt32(v, lim)) [[likely]] {
        int32_t x = int32_t(v.RawInt());
        int32_t l = int32_t(lim.RawInt());
        if (AOf(i) & 1) {
            if (x > l) {
                v.ReplaceInteger(x - 1);
                JUMP(int16_t(w & 0xFFFF));
            }
        } else if (x < l) {
            v.ReplaceInteger(x + 1);
            JUMP(int16_t(w & 0xFFFF));
        }
    } else {
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
        v = (AOf(i) & 1) ? VarSub(v, Variant(int32_t(1))) : VarAdd(v, Variant(int32_t(1)));
        if ((AOf(i) & 1) ? lim <= v : v <= lim)
            JUMP(int16_t(w & 0xFFFF));
    }
    NEXT;
}
L_OP_CALL:
    // As CALLD, with the arguments kept under the result (var arguments are written back
    // from them).
    f->pc = pc;
    {
        const CallInfo &c = lu->Calls[BOf(i)];
        Variant *nb = sp - AOf(i);
        Variant *params = nb + c.Params, *locals = nb + c.Locals;
        Frame *nf = f + 1;
        if (size_t(reinterpret_cast<const char *>(stackCheck_) -
                   reinterpret_cast<const char *>(nb)) <= c.NeedBytes ||
            nf == frames_.limit() || dbg) [[unlikely]] {
            sp_ = sp;
            f = pushFrame(lu, c.R, nb, false);
            if (dbg)
                dbg->FrameChanged(*this, *c.R);
        } else {
            *nf = Frame{lu, c.R, c.Code, nb, params, kNoLink, 0};
            frames_.setEnd(nf + 1);
            f = nf;
            std::memset(static_cast<void *>(params), 0, 2 * sizeof(Variant));
            for (Variant *p = params + 2; p < locals; ++p)
                std::memset(static_cast<void *>(p), 0, sizeof(Variant));
        }
        pc = c.Code;
        base = nb;
        sp = locals;
        POLL(); // a recursion notices a halt
        NEXT;
    }
L_OP_CALLD:
    sp -= AOf(i); // the arguments become the callee's first slots
call_direct:      // sp at the first argument; B of i the routine
    f->pc = pc;   // where the call returns to
    {
        const CallInfo &c = lu->Calls[BOf(i)];
        const Instr *code = c.Code;
        Variant *nb = sp;
        Variant *params = nb + c.Params, *locals = nb + c.Locals;
        Frame *nf = f + 1;
        // The same unit: its constants and globals stay.
        pc = code;
        base = nb;
        if (size_t(reinterpret_cast<const char *>(stackCheck_) -
                   reinterpret_cast<const char *>(nb)) <= c.NeedBytes ||
            nf == frames_.limit() || dbg) [[unlikely]] {
            sp_ = params; // the arguments (never more than the parameters) stay counted
            f = pushFrame(lu, c.R, nb, true);
            sp = locals;
            if (dbg) {
                sp_ = sp;
                dbg->FrameChanged(*this, *c.R);
            }
        } else {
            // pushFrame's common case, with what it reads kept at hand.
            *nf = Frame{lu, c.R, code, nb, nb, kNoLink, 0};
            frames_.setEnd(nf + 1);
            f = nf;
            std::memset(static_cast<void *>(params), 0, 2 * sizeof(Variant));
            for (Variant *p = params + 2; p < locals; ++p)
                std::memset(static_cast<void *>(p), 0, sizeof(Variant));
            sp = locals;
        }
        POLL(); // a recursion notices a halt
        NEXT;
    }
L_OP_CALLX:
    SAVE();
    {
        const ResolvedImport &im = lu->Imports[BOf(i)];
        int argc = int(AOf(i));
        f->pc = pc;
        if (im.Direct) {
            sp_ = sp + 1;
            im.Direct(sp - argc, argc, *sp);
            ++sp;
        } else if (im.Kind == ImportKind::Function) {
            sp_ = sp + 1;
            callHost(im.Fn->Select(sp - argc, argc), sp - argc, argc, sp, nullptr);
            ++sp;
        } else {
            const Routine *r = &im.Unit->Unit->Routines[im.Routine];
            Variant *nb = sp - argc;
            pushFrame(im.Unit, r, nb);
            sp = nb + r->LocalCount;
            reload();
        }
        POLL();
        NEXT;
    }
L_OP_CALLXD:
    f->pc = pc;
    {
        const ResolvedImport &im = lu->Imports[BOf(i)];
        const int argc = int(AOf(i));
        Variant *args = sp - argc;
        sp_ = sp + 1;
        if (const DirectFn direct = im.Direct) [[likely]] {
            // A host function without call context; it runs no script code.
            direct(args, argc, *sp);
            if (argc) [[likely]] {
                // The result replaces the arguments.
                args[0] = std::move(*sp);
                for (Variant *p = args + 1; p < sp; ++p)
                    p->Clear();
            }
            sp = args + 1;
            POLL();
            // Nested calls (f(g(x))) go on without a dispatch: one indirect jump fewer.
            if (OpOf(*pc) == OP_CALLXD && disp == labels) {
                i = *pc++;
                goto L_OP_CALLXD;
            }
            NEXT;
        }
        if (im.Kind == ImportKind::Function) {
            callHost(im.Fn->Select(args, argc), args, argc, sp, nullptr);
            // The result replaces the arguments.
            args[0] = std::move(*sp);
            for (Variant *p = args + 1; p < sp; ++p)
                p->Clear();
            sp = args + 1;
        } else {
            sp_ = sp;
            const Routine *r = &im.Unit->Unit->Routines[im.Routine];
            pushFrame(im.Unit, r, args, true);
            sp = args + r->LocalCount;
            reload();
        }
        POLL();
        NEXT;
    }
L_OP_CALLM:
    SAVE();
    f->pc = pc;
    sp_ = sp + 1;
    callMethod(*lu, BOf(i), sp, int(AOf(i)));
    ++sp;
    POLL();
    NEXT;
L_OP_CALLC:
    SAVE();
    {
        uint32_t name = *pc++;
        f->pc = pc;
        sp_ = sp + 1;
        callClassMethod(*lu, BOf(i), name, sp, int(AOf(i)));
        ++sp;
        POLL();
        NEXT;
    }
L_OP_CALLCD:
    SAVE();
    {
        const uint32_t name = *pc++;
        const int argc = int(AOf(i));
        f->pc = pc;
        sp_ = sp + 1;
        callClassMethod(*lu, BOf(i), name, sp, argc);
        // The result replaces the arguments (at least one).
        Variant *args = sp - argc;
        args[0] = std::move(*sp);
        for (Variant *p = args + 1; p < sp; ++p)
            p->Clear();
        sp = args + 1;
        POLL();
        NEXT;
    }
L_OP_HASM:
    SAVE();
    sp[-1] = Variant(hasMember(*lu, BOf(i), sp[-1].Deref()));
    NEXT;
L_OP_GETP:
    SAVE();
    f->pc = pc;
    sp_ = sp;
    getMember(*lu, BOf(i), sp[-1], sp[-1]);
    POLL();
    NEXT;
L_OP_GETPV : {
    // A member of a variable read without copying the object reference first.
    uint32_t idx = *pc++;
    const Variant *obj;
    if (AOf(i) == 0) {
        obj = &base[idx];
    } else if (AOf(i) == 1) {
        obj = &G[idx];
    } else {
        obj = nullptr;
    }
    if (obj) [[likely]] {
        // A record's field is read where it lives.
        if (RecordObject *rec = liveRecord(*obj))
            if (const Variant *fv = cachedField(*lu, BOf(i), rec)) [[likely]] {
                new (sp++) Variant(*fv);
                NEXT;
            }
    }
    SAVE();
    if (!obj) {
        const ResolvedImport &im = lu->Imports[idx];
        if (!im.Var) {
            sp_ = sp + 1;
            getHostVar(im, sp);
            getMember(*lu, BOf(i), sp[0], sp[0]);
            ++sp;
            POLL();
            NEXT;
        }
        obj = im.Var;
    }
    sp_ = sp + 1;
    getMember(*lu, BOf(i), *obj, *sp);
    ++sp;
    POLL();
    NEXT;
}
L_OP_SETP:
    SAVE();
    f->pc = pc;
    sp_ = sp;
    setMember(*lu, BOf(i), sp);
    (--sp)->Clear();
    (--sp)->Clear();
    POLL();
    NEXT;
L_OP_GETPR : {
    // A member of what a var parameter refers to, read in place.
    const Variant &obj = base[*pc++].Deref();
    if (RecordObject *rec = liveRecord(obj))
        if (const Variant *fv = cachedField(*lu, BOf(i), rec)) [[likely]] {
            new (sp++) Variant(*fv);
            NEXT;
        }
    // Otherwise as LOADR and GETP: the object is held on the stack while its member is read.
    SAVE();
    new (sp) Variant(obj);
    sp_ = sp + 1;
    getMember(*lu, BOf(i), *sp, *sp);
    ++sp;
    POLL();
    NEXT;
}
L_OP_SETPV:
L_OP_SETPR : {
    // The top written into a member of a variable (or of what a var parameter refers to)
    // without copying the object reference first: a record's field is written in place.
    const uint32_t slot = *pc++;
    Variant &obj = OpOf(i) == OP_SETPR ? base[slot].Deref() : AOf(i) ? G[slot] : base[slot];
    if (sp[-1].VType() != varDispatch)
        if (RecordObject *rec = liveRecord(obj))
            if (Variant *fv = cachedField(*lu, BOf(i), rec)) [[likely]] {
                swapRaw(*fv, sp[-1]);
                (--sp)->Clear(); // the field's old value
                NEXT;
            }
    // Otherwise as the variable pushed under the value and SETP.
    SAVE();
    new (sp) Variant(obj);
    swapRaw(sp[-1], sp[0]);
    ++sp;
    sp_ = sp;
    setMember(*lu, BOf(i), sp);
    (--sp)->Clear();
    (--sp)->Clear();
    POLL();
    NEXT;
}
L_OP_GETIXP : {
    // A member of an array element, read where the element lives (no copy of the record).
    const uint32_t a = AOf(i);
    const uint32_t name = *pc++;
    const Variant &c = IxvContainerGlobal(a) ? G[BOf(i)] : base[BOf(i)];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    if (const Variant *e = elementInPlace(c, x)) [[likely]]
        if (RecordObject *rec = liveRecord(*e))
            if (const Variant *fv = cachedField(*lu, name, rec)) [[likely]] {
                new (sp++) Variant(*fv);
                NEXT;
            }
    // Otherwise as GETIXV and GETP.
    SAVE();
    elementOf(*lu, c, x, sp);
    ++sp;
    sp_ = sp;
    getMember(*lu, name, sp[-1], sp[-1]);
    POLL();
    NEXT;
}
L_OP_SETIXP : {
    // The top written into a member of an array element where the element lives.
    const uint32_t a = AOf(i);
    const uint32_t name = *pc++;
    const Variant &c = IxvContainerGlobal(a) ? G[BOf(i)] : base[BOf(i)];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    if (sp[-1].VType() != varDispatch)
        if (const Variant *e = elementInPlace(c, x)) [[likely]]
            if (RecordObject *rec = liveRecord(*e))
                if (Variant *fv = cachedField(*lu, name, rec)) [[likely]] {
                    swapRaw(*fv, sp[-1]);
                    (--sp)->Clear(); // the field's old value
                    NEXT;
                }
    // Otherwise as GETIXV under the value and SETP.
    SAVE();
    elementOf(*lu, c, x, sp);
    swapRaw(sp[-1], sp[0]);
    ++sp;
    sp_ = sp;
    setMember(*lu, name, sp);
    (--sp)->Clear();
    (--sp)->Clear();
    POLL();
    NEXT;
}
L_OP_GETIXL:
L_OP_GETIXG:
    SAVE();
    {
        const Variant &c = OpOf(i) == OP_GETIXL ? base[BOf(i)] : G[BOf(i)];
        // The common cases read in place: one Integer index into a one-dimensional array
        // or into a string (characters below 256 are shared strings).
        if (AOf(i) == 1 && sp[-1].VType() == varInteger) {
            int32_t ix = int32_t(sp[-1].RawInt());
            if (VarArrayGetFast(c, ix, sp[-1]))
                NEXT;
            if (c.VType() == varUString) {
                const StringView text = c.RawString();
                if (ix >= 1 && size_t(ix) <= text.size() && text[size_t(ix - 1)] < 256) {
                    sp[-1] = VarCharString(text[size_t(ix - 1)]);
                    NEXT;
                }
            }
        }
        // Otherwise as GETIX: the container goes under the indexes (the frame keeps spare
        // slots above its stack depth).
        int n = int(AOf(i));
        for (int k = 0; k < n; ++k)
            sp[-k] = std::move(sp[-k - 1]);
        sp[-n] = c;
        ++sp;
        i = MakeAB(OP_GETIX, uint32_t(n), 0);
    }
    goto L_OP_GETIX;
L_OP_MOVL:
L_OP_MOVG : {
    const uint32_t a = AOf(i);
    const Variant &src = (a & 0x80) ? G[a & 0x7F] : base[a & 0x7F];
    Variant &dst = OpOf(i) == OP_MOVL ? base[BOf(i)] : G[BOf(i)];
    if (src.VType() != varDispatch) [[likely]] {
        dst = src;
        NEXT;
    }
    SAVE();
    {
        Variant v = src;
        if (v.VType() == varDispatch)
            copyRecord(v); // records are values
        dst = std::move(v);
    }
    NEXT;
}
L_OP_JFVC : {
    const Instr w = *pc++;
    const Variant &a = VarConstGlobal(w) ? G[VarConstSlot(w)] : base[VarConstSlot(w)];
    const int32_t k = VarConstK(w);
    bool c;
    if (a.VType() == varInteger) {
        c = comparisonHolds(WordCmp(w), int32_t(a.RawInt()), k);
    } else if (a.VType() == varDouble && a.RawDouble() == a.RawDouble()) {
        c = comparisonHolds(WordCmp(w), a.RawDouble(), double(k)); // not NaN: plain order
    } else {
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
        c = compareValues(WordCmp(w), a, Variant(k));
    }
    if (!c)
        JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    NEXT;
}
L_OP_PUSHVI : {
    const uint32_t a = AOf(i);
    const Variant &v = (a & 0x80) ? G[a & 63] : base[a & 63];
    const int32_t k = int16_t(BOf(i));
    int32_t r;
    if (varImmInt(v, a, k, r)) {
        new (sp++) Variant(r);
        NEXT;
    }
    SAVE();
    {
        Variant x = varImmValue(v, a, k);
        new (sp++) Variant(std::move(x));
    }
    NEXT;
}
L_OP_CALLVI : {
    // PUSHVI and CALLD 1 B: the argument is made where the callee's frame starts.
    const uint32_t a = AOf(i);
    const Variant &v = (a & 0x80) ? G[a & 63] : base[a & 63];
    const int32_t k = int16_t(*pc++);
    int32_t r;
    if (varImmInt(v, a, k, r)) [[likely]] {
        new (sp++) Variant(r);
    } else {
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
        Variant x = varImmValue(v, a, k);
        new (sp++) Variant(std::move(x));
    }
    --sp;
    goto call_direct;
}
L_OP_GETIXV : {
    const uint32_t a = AOf(i);
    const Variant &c = IxvContainerGlobal(a) ? G[BOf(i)] : base[BOf(i)];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    if (x.VType() == varInteger) {
        const int32_t ix = int32_t(x.RawInt());
        if (VarArrayGetFast(c, ix, *sp)) {
            ++sp;
            NEXT;
        }
        // A character of a string (below 256 a shared string).
        if (c.VType() == varUString) {
            const StringView text = c.RawString();
            if (ix >= 1 && size_t(ix) <= text.size() && text[size_t(ix - 1)] < 256) {
                new (sp++) Variant(VarCharString(text[size_t(ix - 1)]));
                NEXT;
            }
        }
    }
    // Otherwise as GETIXL / GETIXG with the index pushed.
    new (sp++) Variant(x);
    i = MakeAB(IxvContainerGlobal(a) ? OP_GETIXG : OP_GETIXL, 1, BOf(i));
    goto L_OP_GETIXL;
}
L_OP_SETIXV : {
    const uint32_t a = AOf(i);
    Variant &target = IxvContainerGlobal(a) ? G[BOf(i)] : base[BOf(i)];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    if (x.VType() == varInteger && sp[-1].VType() != varDispatch &&
        VarArrayPutFast(target, int32_t(x.RawInt()), sp[-1])) {
        --sp;
        NEXT;
    }
    // Otherwise as SETIXL / SETIXG: [index, value].
    new (sp) Variant(std::move(sp[-1]));
    sp[-1] = x;
    ++sp;
    i = MakeAB(IxvContainerGlobal(a) ? OP_SETIXG : OP_SETIXL, 1, BOf(i));
    goto L_OP_SETIXL;
}
L_OP_SETIXVB : {
    const uint32_t a = AOf(i);
    const uint32_t slot = BOf(i) & ~kIxvbTrue;
    Variant &target = IxvContainerGlobal(a) ? G[slot] : base[slot];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    if (uint8_t *e = packedBoolean(target, x, true)) [[likely]] {
        *e = (BOf(i) & kIxvbTrue) != 0;
        NEXT;
    }
    // Otherwise as SETIXV with the value pushed.
    new (sp++) Variant(bool(BOf(i) & kIxvbTrue));
    i = MakeAB(OP_SETIXV, a, slot);
    goto L_OP_SETIXV;
}
L_OP_JFIXV : {
    const Instr w = *pc++;
    const uint32_t a = w >> 16;
    const Variant &c = IxvContainerGlobal(a) ? G[w & 0xFFFF] : base[w & 0xFFFF];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    bool t;
    if (const uint8_t *b = packedBoolean(c, x, false)) [[likely]] {
        t = *b != 0;
    } else {
        Variant e;
        if (x.VType() == varInteger && VarArrayGetFast(c, int32_t(x.RawInt()), e) &&
            e.VType() == varBoolean) {
            t = e.RawInt() != 0;
        } else {
            // As GETIXV and JF.
            f->pc = pc - 1; // as SAVE() before the word: errors name this statement
            sp_ = sp;
            elementOf(*lu, c, x, sp);
            t = truthy(*sp);
            sp->Clear();
        }
    }
    if (!t)
        JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    NEXT;
}
L_OP_LENV : {
    const Variant &v = (AOf(i) ? G[BOf(i)] : base[BOf(i)]).Deref();
    if (v.VType() != varUString) [[unlikely]]
        SAVE(); // the general rule may raise
    const int32_t n = stdlib::LengthValue(v);
    new (sp++) Variant(n);
    NEXT;
}
L_OP_POSKV : {
    const Variant &sub = K[*pc++];
    const Variant &s = (AOf(i) ? G[BOf(i)] : base[BOf(i)]).Deref();
    if (s.VType() != varUString) [[unlikely]]
        SAVE(); // the general rule may raise (the constant is a text)
    const int32_t n = stdlib::PosValue(sub, s);
    new (sp++) Variant(n);
    NEXT;
}
L_OP_JFIXK : {
    const Instr w = *pc++;
    const uint32_t a = IxkIxvA(w);
    const Variant &c = IxvContainerGlobal(a) ? G[IxkContainer(w)] : base[IxkContainer(w)];
    const Variant &x = IxvIndexGlobal(a) ? G[IxvIndexSlot(a)] : base[IxvIndexSlot(a)];
    bool t;
    if (c.VType() == varUString && x.VType() == varInteger &&
        uint64_t(x.RawInt()) - 1 < c.RawString().size()) [[likely]] {
        // A character against a character: the order of one-character texts.
        t = comparisonHolds(WordCmp(w), c.RawString()[size_t(x.RawInt() - 1)], IxkChar(w));
    } else {
        // As GETIXV and JFCK.
        f->pc = pc - 1; // as SAVE() before the word: errors name this statement
        sp_ = sp;
        elementOf(*lu, c, x, sp);
        t = holdsAgainstText(WordCmp(w), *sp, charText(IxkChar(w)));
        sp->Clear();
    }
    if (!t)
        JUMP(ArgOf(i) - 1); // the offset counts from the comparison word
    NEXT;
}
L_OP_GETIX:
    SAVE();
    // The common case: one Integer index into a one-dimensional array.
    if (AOf(i) == 1 && sp[-1].VType() == varInteger) {
        if (VarArrayGetFast(sp[-2], int32_t(sp[-1].RawInt()), sp[-2])) {
            --sp;
            NEXT;
        }
    }
L_OP_GETPIX:
    SAVE();
    {
        int n = int(AOf(i));
        f->pc = pc;
        sp_ = sp + 1;
        getIndexed(*lu, BOf(i), sp, n, OpOf(i) == OP_GETPIX);
        for (int k = 0; k < n; ++k)
            (--sp)->Clear();
        POLL();
        NEXT;
    }
L_OP_SETIX:
    SAVE();
    {
        int n = int(AOf(i));
        f->pc = pc;
        sp_ = sp + 1;
        setIndexed(*lu, 0, sp, n, false);
        for (int k = 0; k <= n; ++k)
            (--sp)->Clear();
        NEXT;
    }
L_OP_SETPIX:
    SAVE();
    {
        int n = int(AOf(i));
        f->pc = pc;
        sp_ = sp + 1;
        setIndexed(*lu, BOf(i), sp, n, true);
        for (int k = 0; k <= n + 1; ++k)
            (--sp)->Clear();
        POLL();
        NEXT;
    }
L_OP_SETIXL:
    SAVE();
L_OP_SETIXG:
    SAVE();
L_OP_SETIXR:
    SAVE();
    {
        int n = int(AOf(i));
        Variant &target = OpOf(i) == OP_SETIXG   ? G[BOf(i)]
                          : OpOf(i) == OP_SETIXR ? base[BOf(i)].Deref()
                                                 : base[BOf(i)];
        f->pc = pc;
        sp_ = sp + 1;
        // The common case in place: one Integer index into a one-dimensional array.
        if (n == 1 && target.IsArray() && sp[-2].VType() == varInteger) {
            int32_t ix = int32_t(sp[-2].RawInt());
            if (sp[-1].VType() == varDispatch) {
                // A record written back to the element it came from (a var argument a[i])
                // that nothing else holds: the element has it already.
                const Variant *e = elementInPlace(target, sp[-2]);
                if (e && e->RawObject() == sp[-1].RawObject() && e->VType() == varDispatch &&
                    target.arrayRep()->refs.load(std::memory_order_acquire) == 1 &&
                    e->RawObject()->RefCount() == 2) {
                    (--sp)->Clear();
                    --sp; // an Integer
                    NEXT;
                }
                copyRecord(sp[-1]); // records are values: the element gets its own
            }
            // An unshared array of the value's type (or of Variants): a plain move.
            if (VarArrayPutFast(target, ix, sp[-1])) {
                sp -= 2; // the value moved out, the index is an Integer: nothing to drop
                NEXT;
            }
            if (VarArrayDimCount(target) == 1) {
                VarArrayPut(target, sp[-1], &ix, 1);
                (--sp)->Clear();
                (--sp)->Clear();
                NEXT;
            }
        }
        setIndexedIn(*lu, target, sp, n);
        sp -= n + 1;
    }
    NEXT;
L_OP_RETST:
    // STOREL B and the RET 2 B that always follows it (the verifier sees to that) in one,
    // unless the value is a record (a record stored is copied). hook_check takes the two
    // apart while statements are watched.
    if (sp[-1].VType() == varDispatch) [[unlikely]]
        goto L_OP_STOREL;
    retDst = f->result; // no SAVE(): the frame goes, and an exchange releases nothing
    swapRaw(*retDst, sp[-1]);
    goto ret_common;
L_OP_RETMV : {
    // MOVL and the RET 2 B after it in one, on the same terms as RETST.
    const uint32_t a = AOf(i);
    const Variant &src = (a & 0x80) ? G[a & 0x7F] : base[a & 0x7F];
    if (src.VType() == varDispatch) [[unlikely]] {
        i = MakeAB(OP_MOVL, a, BOf(i));
        goto L_OP_MOVL;
    }
    SAVE();
    retDst = f->result;
    *retDst = src; // src may be the result slot itself: operator= handles that
    goto ret_common;
}
L_OP_RET:
    SAVE();
    {
        // A = 0: no result; 1: the top of the stack; 2: local B.
        retDst = f->result;
        Variant *res = AOf(i) == 2 ? base + BOf(i) : AOf(i) == 1 ? sp - 1 : nullptr;
        if (!res)
            retDst->Clear();
        else if (res != retDst)
            swapRaw(*retDst, *res);
    }
ret_common : {
    // The slots above the result keep no counted value; plain ones stay as they are. The
    // first two in one test (a frame has spare slots; those above sp hold nothing counted).
    Variant *dst = retDst;
    if (int(dst[1].IsManaged()) | int(dst[2].IsManaged())) [[unlikely]] {
        SAVE(); // a release may run code that looks at the machine
        dst[1].Clear();
        dst[2].Clear();
    }
    for (Variant *p = dst + 3; p < sp; ++p)
        if (p->IsManaged()) [[unlikely]] {
            SAVE();
            p->Clear();
        }
    sp = dst + 1;
    frames_.setEnd(f);
    if (!f->generalReturn) [[likely]] {
        // Back into the calling routine of the same unit, nobody watching.
        --f;
        pc = f->pc;
        base = f->base;
        NEXT;
    }
    if (f == entry) {
        sp_ = sp;
        return;
    }
    --f;
    pc = f->pc;
    base = f->base;
    if (f->unit != lu) {
        lu = f->unit;
        K = lu->Unit->Constants.data();
        G = lu->Globals.data();
    }
    // No look at the hook flag: the next call, backward jump or host call sees a halt.
    // A debugger may want statement checks in the routine returned to.
    if (dbg) [[unlikely]] {
        dbg->FrameChanged(*this, *f->routine);
        POLL();
    }
}
    NEXT;
L_OP_NEWARR:
    SAVE();
    sp = newArray(sp, ArgOf(i));
    NEXT;
L_OP_MKARR:
    SAVE();
    sp = makeArray(*lu, i, sp);
    NEXT;
L_OP_MKREC:
    *sp++ = Variant(vmRareNewRecord(*lu, lu->Imports[size_t(ArgOf(i))]));
    NEXT;
L_OP_CLASS : {
    const ResolvedImport &im = lu->Imports[size_t(ArgOf(i))];
    *sp++ = Variant(static_cast<VarObject *>(im.ClassRef.get()));
    NEXT;
}
L_OP_TRY:
    handlers_.push_back(Handler{frames_.size() - 1, pc + ArgOf(i), sp});
    NEXT;
L_OP_POPTRY:
    handlers_.pop_back();
    NEXT;
L_OP_RAISE:
    SAVE();
    {
        const Variant &d = sp[-1].Deref();
        if (!d.IsObject() || !AsExceptionObject(d.RawObject()))
            raise("Exception object expected in raise");
    }
    sp_ = --sp; // the exception lies at sp_, above the stack
    raiseAt(entryFrame);
    goto raised;
L_OP_RERAISE:
    SAVE();
    // The handler's copy stays in its local until the frame is dropped or the slot reused.
    new (sp) Variant(base[ArgOf(i)]);
    sp_ = sp;
    raiseAt(entryFrame);
raised:
    // A handler of this run took the exception: go on at it.
    reload();
    sp = sp_;
    POLL();
    NEXT;
#undef NEXT
#undef JUMP
#undef POLL

#undef SAVE
}

void Vm::noteRaise(ExceptionObject &eo, const Frame &f) {
    if (eo.Row != 0 || !f.routine)
        return;
    uint32_t pc = uint32_t(f.pc - f.routine->Code.data());
    if (const LineEntry *le = FindLine(*f.routine, pc ? pc - 1 : 0)) {
        eo.Row = le->Row;
        eo.Col = le->Col;
        const CompiledUnit &u = *f.unit->Unit;
        eo.UnitName = le->Source < u.Sources.size() ? u.Sources[le->Source] : u.Name;
    }
}

bool Vm::catchInRun(Variant &exc, size_t entryFrame) {
    if (handlers_.empty() || handlers_.back().frame < entryFrame)
        return false;
    Handler h = handlers_.back();
    handlers_.pop_back();
    // The values of the frames dropped and of the handler's own stack above its mark.
    for (Variant *p = h.sp, *top = sp_; p <= top && p < stackEnd_; ++p)
        p->Clear();
    frames_.resize(h.frame + 1);
    frames_.back().pc = h.pc;
    *h.sp = std::move(exc);
    sp_ = h.sp + 1;
    return true;
}

void Vm::raiseAt(size_t entryFrame) {
    Variant exc = std::move(*sp_);
    if (exc.IsByRef())
        exc = Variant(exc.Deref()); // the exception object, not the variable that held it
    // A halt is no exception for the script's handlers: the run ends.
    if (engine_.Halted())
        throw HaltSignal{};
    noteRaise(*AsExceptionObject(exc.RawObject()), frames_.back()); // RAISE checked it
    if (!catchInRun(exc, entryFrame))
        throw ScriptThrow{std::move(exc)}; // leaves the run: run() reports it
}

void Vm::run(size_t entryFrame) {
    for (;;) {
        try {
            execute(entryFrame);
            return;
        } catch (...) {
            // Every failure of a host call becomes a script exception here, whatever its type.
            bool halted = false;
            Variant exc;
            try {
                throw;
            } catch (const HaltSignal &) {
                halted = true;
            } catch (...) {
                // currentException turns what is in flight into the script's exception object.
                exc = currentException(frames_.back());
            }
            // A halt stops every run, also when it arrives from a nested run as an error.
            halted = halted || engine_.Halted();
            if (!halted && catchInRun(exc, entryFrame))
                continue;
            // Not handled in this run: unwind its frames and report.
            String haltUnit;
            uint32_t haltRow = 0, haltCol = 0;
            if (halted) {
                const Frame &hf = frames_.back();
                uint32_t pc = uint32_t(hf.pc - hf.routine->Code.data());
                if (const LineEntry *le = FindLine(*hf.routine, pc ? pc - 1 : 0)) {
                    const CompiledUnit &u = *hf.unit->Unit;
                    haltUnit = le->Source < u.Sources.size() ? u.Sources[le->Source] : u.Name;
                    haltRow = le->Row;
                    haltCol = le->Col;
                }
            }
            Variant *top = sp_;
            Variant *runBase = frames_[entryFrame].base;
            for (Variant *p = runBase; p <= top && p < stackEnd_; ++p)
                p->Clear();
            while (!handlers_.empty() && handlers_.back().frame + 1 > entryFrame)
                handlers_.pop_back();
            frames_.resize(entryFrame);
            sp_ = runBase;
            if (halted)
                throw ScriptError(ErrorKind::Runtime, haltUnit, haltRow, haltCol, u"Script halted",
                                  "EAbort");
            uncaught(exc);
        }
    }
}

} // namespace nv::engine
