// Variant: lifetime of ref-counted payloads, construction, object references and arrays.
#include "foundation/nvVariant.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant_internal.h"
#include "platform/nvSanitizers.h"

#include <cstdlib>
#include <limits>

namespace nv {

using variant_detail::AnsiRep;
using variant_detail::ArrayRep;
using variant_detail::StrRep;

// ---- VarObject --------------------------------------------------------------------------

VarObject::~VarObject() = default;

String VarObject::ClassName() const {
    return u"TObject";
}

void VarObject::Release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The last reference: an object nobody freed releases its resources now.
    auto *self = const_cast<VarObject *>(this);
    try {
        self->Free();
    } catch (...) {
        // Releasing a reference never fails.
    }
    delete self;
}

void VarObject::Free() {
    bool expected = false;
    if (dead_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        Destroying();
}

void VarObject::CheckAlive() const {
    if (IsDead())
        throw EInvalidPointer(u"Access to a freed object of class " + ClassName());
}

// ---- native string blocks ---------------------------------------------------------------

StrRep variant_detail::emptyStr{{-1}, 0, 0, 0};

namespace {

constexpr size_t maxChars = (std::numeric_limits<size_t>::max() - sizeof(StrRep)) / sizeof(Char);

#if !defined(NV_ADDRESS_SANITIZER) && !defined(NV_THREAD_SANITIZER)
// The last small block this thread freed, kept for its next small string: a loop that
// replaces a short text each round then needs no allocator call. Off under the sanitizers,
// so that they see the life of every block.
#define NV_KEEP_FREED_BLOCK 1
constexpr size_t smallChars = 32;
thread_local StrRep *freedRep = nullptr;
thread_local bool threadEnding = false; // blocks are freed at once from then on
// Frees the kept block when its thread ends (the plain values above need no guard on each
// access; this one is touched when a block is kept).
struct FreedBlockGuard {
    ~FreedBlockGuard() {
        std::free(freedRep);
        freedRep = nullptr;
        threadEnding = true;
    }
};
thread_local FreedBlockGuard freedBlockGuard;
#endif

// A block for cap characters holding len of them (unset), counted once.
StrRep *allocStr(size_t len, size_t cap) {
#ifdef NV_KEEP_FREED_BLOCK
    if (cap <= smallChars) {
        if (StrRep *rep = freedRep; rep && rep->cap >= cap) {
            freedRep = nullptr;
            rep->refs.store(1, std::memory_order_relaxed);
            rep->len = len;
            return rep;
        }
    }
#endif
    if (cap > maxChars)
        throw std::bad_alloc();
    void *p = std::malloc(sizeof(StrRep) + cap * sizeof(Char));
    if (!p)
        throw std::bad_alloc();
    auto *rep = new (p) StrRep;
    rep->len = len;
    rep->cap = cap;
    return rep;
}

void freeStr(StrRep *rep) noexcept {
#ifdef NV_KEEP_FREED_BLOCK
    if (rep->cap <= smallChars && !threadEnding) {
        if (freedRep)
            std::free(freedRep);
        else
            (void)&freedBlockGuard; // made on first use: frees the block at the thread's end
        freedRep = rep;
        return;
    }
#endif
    rep->~StrRep();
    std::free(rep);
}

// Capacity for a string growing to need characters from cap: at least double, so that a
// run of appends copies each character a bounded number of times.
size_t grownCap(size_t cap, size_t need) {
    size_t c = cap > maxChars / 2 ? maxChars : cap * 2;
    return std::max(std::max(c, need), size_t(8));
}

} // namespace

// ---- lifetime ---------------------------------------------------------------------------

void Variant::addRef() const noexcept {
    if (vt_ == varDispatch || vt_ == varUnknown) {
        u_.obj->AddRef();
        return;
    }
    std::atomic<int32_t> &r = u_.rc->refs;
    if (r.load(std::memory_order_relaxed) >= 0)
        r.fetch_add(1, std::memory_order_relaxed);
}

void Variant::release() noexcept {
    managed_ = 0;
    if (vt_ == varDispatch || vt_ == varUnknown) {
        u_.obj->Release();
        return;
    }
    std::atomic<int32_t> &r = u_.rc->refs;
    int32_t n = r.load(std::memory_order_acquire);
    if (n < 0)
        return;
    // The only holder needs no atomic update: nobody else can take a new reference.
    if (n != 1 && r.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    switch (vt_) {
    case varUString:
    case varOleStr:
        freeStr(u_.str);
        break;
    case varString:
        delete u_.astr;
        break;
    default:
        delete u_.arr;
        break;
    }
}

std::atomic<const Variant *> variant_detail::charStrings{nullptr};

const Variant &variant_detail::charStringSlow(char16_t code) noexcept {
    // Made once, never freed: the counts are negative (see RefCounted).
    static const Variant *const table = [] {
        auto *t = new Variant[256];
        for (int k = 0; k < 256; ++k) {
            const Char c = Char(k);
            t[k] = Variant(StringView(&c, 1));
            VariantAccess::str(t[k])->refs.store(-1, std::memory_order_relaxed);
            VariantAccess::makeImmortal(t[k]);
        }
        charStrings.store(t, std::memory_order_release);
        return t;
    }();
    return table[code];
}

// ---- construction -----------------------------------------------------------------------

Variant::Variant(StringView s) : vt_(varUString), managed_(1) {
    if (s.empty()) {
        u_.str = &variant_detail::emptyStr;
        return;
    }
    u_.str = allocStr(s.size(), s.size());
    std::memcpy(u_.str->chars(), s.data(), s.size() * sizeof(Char));
}

Variant::Variant(const char16_t *s) : Variant(s ? StringView(s) : StringView()) {}

Variant Variant::NewString(size_t n, Char *&chars) {
    Variant v;
    v.vt_ = varUString;
    v.managed_ = 1;
    v.u_.str = n ? allocStr(n, n) : &variant_detail::emptyStr;
    chars = v.u_.str->chars();
    return v;
}

Variant::Variant(const char *utf8) : Variant(Utf8ToString(utf8 ? utf8 : "")) {}

Variant::Variant(VarObject *obj) noexcept : vt_(varDispatch), managed_(0) {
    u_.obj = obj;
    if (obj) {
        obj->AddRef();
        managed_ = 1;
    }
}

Variant Variant::FromDateTime(double dt) noexcept {
    Variant v;
    v.vt_ = varDate;
    v.u_.d = dt;
    return v;
}

Variant Variant::FromOleStr(StringView s) {
    Variant v(s);
    v.vt_ = varOleStr;
    return v;
}

Variant Variant::FromAnsiString(AnsiString s) {
    return VariantAccess::makeAnsi(new AnsiRep{{1}, std::move(s)});
}

Variant Variant::FromUnknown(VarObject *obj) noexcept {
    Variant v(obj);
    v.vt_ = varUnknown;
    return v;
}

const Variant &Variant::derefChain() const noexcept {
    const Variant *p = this;
    // A chain of by-reference Variants; the depth bound guards against a cycle.
    for (int depth = 0; p->vt_ == (varByRef | varVariant) && p->u_.ref && depth < 64; ++depth)
        p = p->u_.ref;
    return *p;
}

VarObject *Variant::AsObject() const {
    const Variant &v = Deref();
    if (!v.IsObject())
        variant_detail::castError(v.vt_, varDispatch);
    if (v.u_.obj)
        v.u_.obj->CheckAlive();
    return v.u_.obj;
}

Variant &Variant::operator+=(const Variant &rhs) {
    // Appending to a uniquely owned native string grows it in place.
    if (vt_ == varUString && managed_ && rhs.IsString()) {
        if (rhs.vt_ == varString)
            appendText(AnsiToString(rhs.u_.astr->text));
        else
            appendText(rhs.RawString());
        return *this;
    }
    *this = *this + rhs;
    return *this;
}

Variant &Variant::operator-=(const Variant &rhs) {
    return *this = *this - rhs;
}
Variant &Variant::operator*=(const Variant &rhs) {
    return *this = *this * rhs;
}
Variant &Variant::operator/=(const Variant &rhs) {
    return *this = *this / rhs;
}

void Variant::KeepChars(size_t from, size_t n) noexcept {
    StrRep *rep = u_.str;
    if (n == 0) {
        freeStr(rep);
        u_.str = &variant_detail::emptyStr;
        return;
    }
    if (from)
        std::memmove(rep->chars(), rep->chars() + from, n * sizeof(Char));
    rep->len = n;
}

void Variant::appendText(StringView text) {
    if (text.empty())
        return;
    StrRep *rep = u_.str;
    const size_t len = rep->len;
    if (text.size() > maxChars - len)
        throw std::bad_alloc();
    const size_t need = len + text.size();
    if (rep->refs.load(std::memory_order_acquire) == 1) {
        if (need > rep->cap) {
            // The text may be this string itself (s := s + s): keep where it starts.
            const Char *own = rep->chars();
            const bool inside = text.data() >= own && text.data() < own + rep->cap;
            const size_t offset = inside ? size_t(text.data() - own) : 0;
            const size_t cap = grownCap(rep->cap, need);
            void *p = std::realloc(rep, sizeof(StrRep) + cap * sizeof(Char));
            if (!p)
                throw std::bad_alloc();
            rep = static_cast<StrRep *>(p);
            rep->cap = cap;
            u_.str = rep;
            if (inside)
                text = StringView(rep->chars() + offset, text.size());
        }
        std::memcpy(rep->chars() + len, text.data(), text.size() * sizeof(Char));
        rep->len = need;
        return;
    }
    // Shared (or the process-wide empty string): a new block with room to grow.
    StrRep *copy = allocStr(need, grownCap(len, need));
    std::memcpy(copy->chars(), rep->chars(), len * sizeof(Char));
    std::memcpy(copy->chars() + len, text.data(), text.size() * sizeof(Char));
    release();
    u_.str = copy;
    managed_ = 1;
}

ArrayRep *VariantAccess::uniqueArray(Variant &v) {
    ArrayRep *rep = v.u_.arr;
    if (rep->refs.load(std::memory_order_acquire) != 1) {
        auto *copy = new ArrayRep;
        copy->elementType = rep->elementType;
        copy->plain = rep->plain;
        copy->packed = rep->packed;
        copy->bounds = rep->bounds;
        copy->items = rep->items;
        copy->raw = rep->raw;
        v.release();
        v.u_.arr = copy;
        v.managed_ = 1;
        rep = copy;
    }
    return rep;
}

// ---- type tests -------------------------------------------------------------------------

TVarType VarType(const Variant &v) noexcept {
    return v.VType();
}
bool VarIsEmpty(const Variant &v) noexcept {
    return v.Deref().IsEmpty();
}
bool VarIsNull(const Variant &v) noexcept {
    return v.Deref().IsNull();
}
bool VarIsClear(const Variant &v) noexcept {
    const Variant &d = v.Deref();
    return d.IsEmpty() || (d.IsObject() && d.RawObject() == nullptr);
}
bool VarIsEmptyOrNull(const Variant &v) noexcept {
    const Variant &d = v.Deref();
    return d.IsEmpty() || d.IsNull();
}
bool VarIsStr(const Variant &v) noexcept {
    return v.Deref().IsString();
}
bool VarIsOrdinal(const Variant &v) noexcept {
    const Variant &d = v.Deref();
    return d.IsInteger() || d.VType() == varBoolean;
}
bool VarIsFloat(const Variant &v) noexcept {
    TVarType t = v.Deref().VType();
    return t == varSingle || t == varDouble || t == varCurrency;
}
bool VarIsNumeric(const Variant &v) noexcept {
    return VarIsOrdinal(v) || VarIsFloat(v);
}
bool VarIsArray(const Variant &v) noexcept {
    return v.Deref().IsArray();
}
bool VarIsType(const Variant &v, TVarType vt) noexcept {
    return v.Deref().VType() == vt;
}
bool VarIsType(const Variant &v, std::initializer_list<TVarType> types) noexcept {
    TVarType t = v.Deref().VType();
    for (TVarType x : types)
        if (x == t)
            return true;
    return false;
}
bool VarIsObject(const Variant &v) noexcept {
    return v.Deref().IsObject();
}

VarObject *VarToObject(const Variant &v) {
    return v.AsObject();
}

String VarTypeAsText(TVarType vt) {
    static const char16_t *const names[] = {
        u"Empty",    u"Null",     u"Smallint", u"Integer",  u"Single",   u"Double",
        u"Currency", u"Date",     u"OleStr",   u"Dispatch", u"Error",    u"Boolean",
        u"Variant",  u"Unknown",  u"Decimal",  u"$000F",    u"ShortInt", u"Byte",
        u"Word",     u"LongWord", u"Int64",    u"UInt64"};
    TVarType base = vt & varTypeMask;
    String name;
    if (base < sizeof(names) / sizeof(names[0]))
        name = names[base];
    else if (base == varString)
        name = u"String";
    else if (base == varAny)
        name = u"Any";
    else if (base == varUString)
        name = u"UnicodeString";
    else {
        static const char16_t hex[] = u"0123456789ABCDEF";
        name = u"$0000";
        for (int i = 0; i < 4; ++i)
            name[4 - i] = hex[(base >> (4 * i)) & 0xF];
    }
    if (vt & varArray)
        name = u"Array " + name;
    if (vt & varByRef)
        name = u"Ref to " + name;
    return name;
}

// ---- arrays -----------------------------------------------------------------------------

namespace {

Variant initialElement(TVarType elementType) {
    switch (elementType) {
    case varVariant:
    case varEmpty:
        return Variant();
    case varOleStr:
        return Variant::FromOleStr(String());
    case varUString:
        return Variant(String());
    case varString:
        return Variant::FromAnsiString(AnsiString());
    case varBoolean:
        return Variant(false);
    case varDispatch:
    case varUnknown:
        return VariantAccess::make(elementType, 0);
    default:
        return VariantAccess::make(elementType, 0);
    }
}

bool validElementType(TVarType t) {
    switch (t) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varDispatch:
    case varError:
    case varBoolean:
    case varVariant:
    case varUnknown:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varString:
    case varUString:
        return true;
    default:
        return false;
    }
}

const ArrayRep &arrayOf(const Variant &a) {
    const Variant &d = a.Deref();
    if (!d.IsArray())
        throw EVariantNotAnArrayError(u"Variant is not an array");
    return *VariantAccess::array(d);
}

size_t flatIndex(const ArrayRep &rep, const int32_t *indices, int32_t count) {
    if (count != static_cast<int32_t>(rep.bounds.size()))
        throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    size_t index = 0;
    size_t stride = 1;
    for (int32_t d = 0; d < count; ++d) {
        const VarArrayBound &b = rep.bounds[d];
        if (indices[d] < b.LowBound || indices[d] > b.HighBound)
            throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
        index += static_cast<size_t>(static_cast<int64_t>(indices[d]) - b.LowBound) * stride;
        stride *= static_cast<size_t>(static_cast<int64_t>(b.HighBound) - b.LowBound + 1);
    }
    return index;
}

// Upper limit of elements in one array, so a script cannot ask for an absurd allocation.
constexpr uint64_t kMaxArrayElements = uint64_t(1) << 28;

} // namespace

Variant VarArrayCreate(const std::vector<VarArrayBound> &bounds, TVarType elementType) {
    if (bounds.empty() || !validElementType(elementType))
        throw EVariantArrayCreateError(u"Error creating variant or safe array");
    uint64_t total = 1;
    for (const VarArrayBound &b : bounds) {
        int64_t n = static_cast<int64_t>(b.HighBound) - b.LowBound + 1;
        if (n < 0)
            throw EVariantArrayCreateError(u"Error creating variant or safe array");
        total *= static_cast<uint64_t>(n);
        if (total > kMaxArrayElements)
            throw EVariantArrayCreateError(u"Error creating variant or safe array");
    }
    auto *rep = new ArrayRep;
    rep->elementType = elementType;
    rep->bounds = bounds;
    Variant result = VariantAccess::makeArray(rep);
    Variant initial = initialElement(elementType);
    rep->plain = !initial.IsManaged();
    rep->packed = ArrayRep::packedSize(elementType);
    if (rep->packed)
        rep->raw.assign(static_cast<size_t>(total) * rep->packed, 0); // False, 0
    else
        rep->items.assign(static_cast<size_t>(total), initial);
    return result;
}

Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType) {
    if (bounds.size() % 2 != 0)
        throw EVariantArrayCreateError(u"Error creating variant or safe array");
    std::vector<VarArrayBound> b;
    for (auto it = bounds.begin(); it != bounds.end(); it += 2)
        b.push_back({it[0], it[1]});
    return VarArrayCreate(b, elementType);
}

Variant VarArrayOf(const std::vector<Variant> &values) {
    auto *rep = new ArrayRep;
    rep->elementType = varVariant;
    rep->bounds = {{0, static_cast<int32_t>(values.size()) - 1}};
    Variant result = VariantAccess::makeArray(rep);
    rep->items = values;
    return result;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
    return VarArrayOf(std::vector<Variant>(values));
}

int32_t VarArrayDimCount(const Variant &a) noexcept {
    const Variant &d = a.Deref();
    if (!d.IsArray())
        return 0;
    return static_cast<int32_t>(VariantAccess::array(d)->bounds.size());
}

static const VarArrayBound &boundOf(const Variant &a, int32_t dim) {
    const ArrayRep &rep = arrayOf(a);
    if (dim < 1 || dim > static_cast<int32_t>(rep.bounds.size()))
        throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    return rep.bounds[dim - 1];
}

int32_t VarArrayLowBound(const Variant &a, int32_t dim) {
    return boundOf(a, dim).LowBound;
}
int32_t VarArrayHighBound(const Variant &a, int32_t dim) {
    return boundOf(a, dim).HighBound;
}

Variant VarArrayGet(const Variant &a, const int32_t *indices, int32_t count) {
    const ArrayRep &rep = arrayOf(a);
    return rep.at(flatIndex(rep, indices, count));
}

Variant VarArrayGet(const Variant &a, std::initializer_list<int32_t> indices) {
    return VarArrayGet(a, indices.begin(), static_cast<int32_t>(indices.size()));
}

void VarArrayPut(Variant &a, const Variant &value, const int32_t *indices, int32_t count) {
    Variant &d = a.Deref();
    size_t index = flatIndex(arrayOf(d), indices, count);
    // Convert first: a failed conversion leaves the array unchanged. A typed array keeps
    // its element type.
    TVarType et = VariantAccess::array(d)->elementType;
    Variant stored = (et == varVariant) ? value.Deref() : VarAsType(value, et);
    ArrayRep *rep = VariantAccess::uniqueArray(d);
    if (rep->packed) {
        rep->putPacked(index, stored);
        return;
    }
    if (stored.IsManaged())
        rep->plain = false;
    rep->items[index] = std::move(stored);
}

void VarArrayPut(Variant &a, const Variant &value, std::initializer_list<int32_t> indices) {
    VarArrayPut(a, value, indices.begin(), static_cast<int32_t>(indices.size()));
}

void VarArrayRedim(Variant &a, int32_t highBound) {
    Variant &d = a.Deref();
    const ArrayRep &cur = arrayOf(d);
    const VarArrayBound last = cur.bounds.back();
    if (static_cast<int64_t>(highBound) < static_cast<int64_t>(last.LowBound) - 1)
        throw EVariantArrayCreateError(u"Error creating variant or safe array");
    uint64_t inner = 1;
    for (size_t i = 0; i + 1 < cur.bounds.size(); ++i)
        inner *= static_cast<uint64_t>(static_cast<int64_t>(cur.bounds[i].HighBound) -
                                       cur.bounds[i].LowBound + 1);
    uint64_t newLast = static_cast<uint64_t>(static_cast<int64_t>(highBound) - last.LowBound + 1);
    if (inner * newLast > kMaxArrayElements)
        throw EVariantArrayCreateError(u"Error creating variant or safe array");
    ArrayRep *rep = VariantAccess::uniqueArray(d);
    // The last dimension varies slowest, so resizing keeps the leading elements in place.
    if (rep->packed) {
        rep->raw.resize(static_cast<size_t>(inner * newLast) * rep->packed, 0); // False, 0
    } else {
        Variant initial = initialElement(rep->elementType);
        if (initial.IsManaged())
            rep->plain = false;
        rep->items.resize(static_cast<size_t>(inner * newLast), initial);
    }
    rep->bounds.back().HighBound = highBound;
}

TVarType VarArrayElementType(const Variant &a) noexcept {
    const Variant &d = a.Deref();
    return d.IsArray() ? VariantAccess::array(d)->elementType : TVarType(varEmpty);
}

std::vector<Variant> VarArrayElements(const Variant &a) {
    const ArrayRep &rep = arrayOf(a);
    if (!rep.packed)
        return rep.items;
    std::vector<Variant> out;
    out.reserve(rep.count());
    for (size_t k = 0; k < rep.count(); ++k)
        out.push_back(rep.at(k));
    return out;
}

} // namespace nv
