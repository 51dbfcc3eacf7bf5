// Variant: the system's one dynamic value type (also the script engine's value type).
//
// A 16-byte tagged value: a 16-bit type code with the runtime's codes and an 8-byte payload.
// Numbers, Booleans, dates and currency live inline (copying them never touches the heap);
// strings, arrays and object references are ref-counted, so copies are cheap. Conversions
// and operators follow the runtime's Variant rules: a numeric string takes part in
// arithmetic as a number, True is -1, Null propagates through arithmetic, integer results
// that overflow widen to Int64 (then Double), currency rounds half to even.
#pragma once

#include "foundation/nvBase.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

namespace nv {

// ---- Type codes ------------------------------------------------------------------------

using TVarType = uint16_t;

enum : TVarType {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varDecimal = 0x000E,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varStrArg = 0x0048,
    varUStrArg = 0x004A,
    varString = 0x0100,
    varAny = 0x0101,
    varUString = 0x0102,
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

// Currency: value * 10^4 in a 64-bit integer.
using Currency = int64_t;
constexpr int64_t CurrencyScale = 10000;

class Variant;

// ---- Object references -----------------------------------------------------------------

// Base of host objects that Variants can reference (script objects, bound host classes).
// Intrusively ref-counted: every Variant holding the object keeps its memory alive. Free()
// marks the object dead and releases its resources at once (the script's Free); the memory
// stays until the last reference goes, so a later use sees IsDead() and raises a clean error
// instead of touching freed memory.
class VarObject {
public:
    VarObject() = default;
    VarObject(const VarObject &) = delete;
    VarObject &operator=(const VarObject &) = delete;
    virtual ~VarObject();

    // Class name as scripts and error texts show it.
    virtual String ClassName() const;

    void AddRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the object (when Free() has not run yet;
    // an exception from Destroying() is swallowed there) and deletes it.
    void Release() const noexcept;
    int32_t RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

    // True once Free() ran.
    bool IsDead() const noexcept { return dead_.load(std::memory_order_acquire); }
    // Marks the object dead and calls Destroying() once; later calls do nothing.
    void Free();
    // Raises EInvalidPointer "Access to a freed object of class X" when dead.
    void CheckAlive() const;

protected:
    // Releases the object's resources: called once, by Free() or by the last Release().
    virtual void Destroying() {}

private:
    mutable std::atomic<int32_t> refs_{0};
    std::atomic<bool> dead_{false};
};

// Owning handle to a VarObject (intrusive ref count).
template <class T> class VarObjectRef {
public:
    VarObjectRef() noexcept = default;
    VarObjectRef(T *p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    VarObjectRef(const VarObjectRef &o) noexcept : VarObjectRef(o.p_) {}
    VarObjectRef(VarObjectRef &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~VarObjectRef() {
        if (p_)
            p_->Release();
    }
    VarObjectRef &operator=(VarObjectRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T *get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    T &operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

// ---- Arrays ----------------------------------------------------------------------------

// One dimension of a Variant array: low bound and high bound (inclusive).
struct VarArrayBound {
    int32_t LowBound = 0;
    int32_t HighBound = -1;
};

// Comparison outcome; vrNotEqual means "different but not ordered" (Null against a value,
// objects, arrays).
enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

namespace variant_detail {
// Head of every ref-counted payload except objects: the count comes first, so copying or
// dropping a string or an array needs no look at its kind. A negative count marks a payload
// that lives as long as the process (never counted, never freed, never changed in place).
struct RefCounted {
    std::atomic<int32_t> refs{1};
};
struct StrRep;
struct AnsiRep;
struct ArrayRep;
} // namespace variant_detail

// ---- Variant ---------------------------------------------------------------------------

class Variant {
public:
    // Empty (Unassigned).
    Variant() noexcept : vt_(varEmpty), managed_(0) { u_.i64 = 0; }
    Variant(const Variant &o) noexcept : vt_(o.vt_), managed_(o.managed_), u_(o.u_) {
        if (managed_)
            addRef();
    }
    Variant(Variant &&o) noexcept : vt_(o.vt_), managed_(o.managed_), u_(o.u_) {
        o.vt_ = varEmpty;
        o.managed_ = 0;
    }
    ~Variant() {
        if (managed_)
            release();
    }
    Variant &operator=(const Variant &o) noexcept {
        if (this != &o) {
            if (o.managed_)
                o.addRef();
            if (managed_)
                release();
            vt_ = o.vt_;
            managed_ = o.managed_;
            u_ = o.u_;
        }
        return *this;
    }
    Variant &operator=(Variant &&o) noexcept {
        if (this != &o) {
            if (managed_)
                release();
            vt_ = o.vt_;
            managed_ = o.managed_;
            u_ = o.u_;
            o.vt_ = varEmpty;
            o.managed_ = 0;
        }
        return *this;
    }

    // Construction from C++ values. int gives Integer (3), int64 Int64 (20), double Double
    // (5), bool Boolean (11), text native text (258).
    Variant(bool v) noexcept : vt_(varBoolean), managed_(0) { u_.i64 = v ? -1 : 0; }
    Variant(int8_t v) noexcept : vt_(varShortInt), managed_(0) { u_.i64 = v; }
    Variant(uint8_t v) noexcept : vt_(varByte), managed_(0) { u_.i64 = v; }
    Variant(int16_t v) noexcept : vt_(varSmallint), managed_(0) { u_.i64 = v; }
    Variant(uint16_t v) noexcept : vt_(varWord), managed_(0) { u_.i64 = v; }
    Variant(int32_t v) noexcept : vt_(varInteger), managed_(0) { u_.i64 = v; }
    Variant(uint32_t v) noexcept : vt_(varLongWord), managed_(0) { u_.i64 = v; }
    Variant(long v) noexcept : vt_(varInt64), managed_(0) { u_.i64 = v; }
    Variant(long long v) noexcept : vt_(varInt64), managed_(0) { u_.i64 = v; }
    Variant(unsigned long v) noexcept : vt_(varUInt64), managed_(0) { u_.u64 = v; }
    Variant(unsigned long long v) noexcept : vt_(varUInt64), managed_(0) { u_.u64 = v; }
    Variant(float v) noexcept : vt_(varSingle), managed_(0) {
        u_.i64 = 0;
        u_.f = v;
    }
    Variant(double v) noexcept : vt_(varDouble), managed_(0) { u_.d = v; }
    // Native text: the characters are copied once into the string's own block.
    Variant(const String &s) : Variant(StringView(s)) {}
    Variant(String &&s) : Variant(StringView(s)) {}
    Variant(StringView s);
    Variant(const char16_t *s);
    // UTF-8 text becomes native text.
    Variant(const char *utf8);
    // Object reference (Dispatch, 9); nullptr gives a nil reference.
    Variant(VarObject *obj) noexcept;
    template <class T> Variant(const VarObjectRef<T> &r) noexcept : Variant(r.get()) {}

    // Typed constructors for the codes that have no C++ type of their own.
    static Variant FromCurrency(Currency scaled) noexcept { return Variant(varCurrency, scaled); }
    static Variant FromDateTime(double dt) noexcept;
    // Wide (COM) string, code 8: the characters are copied once into the string's own block.
    static Variant FromOleStr(StringView s);
    static Variant FromAnsiString(AnsiString s); // byte string, code 256
    static Variant FromError(int32_t scode) noexcept { return Variant(varError, scode); }
    static Variant FromUnknown(VarObject *obj) noexcept; // code 13
    // A new native string of n characters (their values unset) and, in chars, where to
    // write them: the producer fills the string in place, one allocation in all. For n = 0,
    // chars must not be written.
    static Variant NewString(size_t n, Char *&chars);
    // By-reference Variant (varByRef | varVariant) to target, which must outlive it.
    static Variant ByRef(Variant *target) noexcept {
        Variant v;
        v.vt_ = varByRef | varVariant;
        v.u_.ref = target;
        return v;
    }
    static Variant MakeNull() noexcept { return Variant(varNull, 0); }

    // ---- type --------------------------------------------------------------------------
    // Full type code, flags included.
    TVarType VType() const noexcept { return vt_; }
    bool IsEmpty() const noexcept { return vt_ == varEmpty; }
    bool IsNull() const noexcept { return vt_ == varNull; }
    bool IsArray() const noexcept { return (vt_ & varArray) != 0; }
    bool IsByRef() const noexcept { return (vt_ & varByRef) != 0; }
    // True when the payload is ref-counted (string, array, object).
    bool IsManaged() const noexcept { return managed_ != 0; }
    // Native, wide or byte string.
    bool IsString() const noexcept {
        return vt_ == varUString || vt_ == varOleStr || vt_ == varString;
    }
    // Integer kinds (2, 3, 16 to 21).
    bool IsInteger() const noexcept {
        return vt_ == varInteger || vt_ == varSmallint || (vt_ >= varShortInt && vt_ <= varUInt64);
    }
    // Object reference (9 or 13), nil included.
    bool IsObject() const noexcept { return vt_ == varDispatch || vt_ == varUnknown; }
    // The Variant a by-reference Variant points to (followed repeatedly), else *this.
    [[gnu::always_inline]] const Variant &Deref() const noexcept {
        if (vt_ != (varByRef | varVariant)) [[likely]]
            return *this;
        // One step inline: a reference to a variable is the common case.
        const Variant *t = u_.ref;
        if (t && t->vt_ != (varByRef | varVariant)) [[likely]]
            return *t;
        return derefChain();
    }
    [[gnu::always_inline]] Variant &Deref() noexcept {
        return const_cast<Variant &>(static_cast<const Variant *>(this)->Deref());
    }

    // ---- conversions (the runtime's casts) ---------------------------------------------
    // Each raises EVariantTypeCastError "Could not convert variant of type (X) into type
    // (Y)" when the value cannot be read, and EVariantOverflowError when it does not fit.
    // Empty reads as 0 / "" / False; Null raises.
    int32_t AsInteger() const {
        if (vt_ == varInteger) [[likely]]
            return static_cast<int32_t>(u_.i64);
        return asIntegerSlow();
    }
    int64_t AsInt64() const {
        if (vt_ == varInteger) [[likely]]
            return static_cast<int32_t>(u_.i64);
        return asInt64Slow();
    }
    double AsDouble() const;
    bool AsBoolean() const;
    Currency AsCurrency() const; // scaled by 10^4, rounded half to even
    double AsDateTime() const;   // TDateTime
    String AsString() const;     // numbers and dates in the process format settings
    AnsiString AsAnsiString() const;
    // Object of an object reference (nullptr for a nil reference); raises
    // EVariantTypeCastError for other kinds and EInvalidPointer when the object is dead.
    VarObject *AsObject() const;

    // Raw payload access without conversion; only valid for the matching type code.
    int64_t RawInt() const noexcept { return u_.i64; }
    double RawDouble() const noexcept { return u_.d; }
    float RawSingle() const noexcept { return u_.f; }
    // The characters of a native or wide string (codes 8 and 258), valid while this Variant
    // holds them unchanged.
    StringView RawString() const noexcept;
    const AnsiString &RawAnsiString() const noexcept; // code 256
    // Payload of an array (IsArray() required).
    variant_detail::ArrayRep *arrayRep() const noexcept { return u_.arr; }
    VarObject *RawObject() const noexcept { return u_.obj; }

    // The characters of a native string this Variant alone holds, to change in place (its
    // length stays); nullptr when the text is shared or this is no native string.
    inline Char *UniqueChars() noexcept;
    // Keeps the n characters from `from` of a native string this Variant alone holds
    // (UniqueChars() not nullptr), moving them to the front: a part of it without a copy.
    void KeepChars(size_t from, size_t n) noexcept;

    // Compound assignment; += on a uniquely owned string appends in place (amortised O(1)).
    Variant &operator+=(const Variant &rhs);
    Variant &operator-=(const Variant &rhs);
    Variant &operator*=(const Variant &rhs);
    Variant &operator/=(const Variant &rhs);

    // Stores an Integer / Double in place (no temporary Variant): for a VM's registers.
    void SetInteger(int32_t v) noexcept {
        if (managed_)
            release();
        vt_ = varInteger;
        u_.i64 = v;
    }
    // The same for a Variant the caller has seen to hold an Integer: only the number changes
    // (no count to release, no type to write).
    void ReplaceInteger(int32_t v) noexcept { u_.i64 = v; }
    void SetDouble(double v) noexcept {
        if (managed_)
            release();
        vt_ = varDouble;
        u_.d = v;
    }

    // Exchange without touching ref counts.
    void swap(Variant &o) noexcept {
        std::swap(vt_, o.vt_);
        std::swap(managed_, o.managed_);
        std::swap(u_, o.u_);
    }
    // Sets to Empty.
    void Clear() noexcept {
        if (managed_)
            release();
        vt_ = varEmpty;
        managed_ = 0;
        u_.i64 = 0;
    }

private:
    friend struct VariantAccess;
    Variant(TVarType vt, int64_t bits) noexcept : vt_(vt), managed_(0) { u_.i64 = bits; }

    // Out of line, so that copies and moves of plain values stay small enough to inline.
    void addRef() const noexcept;
    void release() noexcept;
    const Variant &derefChain() const noexcept;
    int32_t asIntegerSlow() const;
    int64_t asInt64Slow() const;
    // Appends text to this uniquely owned or shared native string (see operator+=).
    void appendText(StringView text);

    union Payload {
        int64_t i64;
        uint64_t u64;
        double d;
        float f;
        variant_detail::RefCounted *rc;
        variant_detail::StrRep *str;
        variant_detail::AnsiRep *astr;
        variant_detail::ArrayRep *arr;
        VarObject *obj;
        Variant *ref;
    };

    TVarType vt_;
    uint8_t managed_; // 1 when the payload holds a ref-counted pointer
    Payload u_;

public:
    // Fast-path helpers for the inline operators below (no conversions).
    static bool bothInt32(const Variant &a, const Variant &b) noexcept {
        return a.vt_ == varInteger && b.vt_ == varInteger;
    }
    static bool bothDouble(const Variant &a, const Variant &b) noexcept {
        return a.vt_ == varDouble && b.vt_ == varDouble;
    }
};

static_assert(sizeof(Variant) == 16, "Variant must stay 16 bytes");

// ---- Payload layout (shared with the inline fast paths below) ------------------------

namespace variant_detail {

// A native string in one heap block: this head, then cap characters, of which the first
// len are the text. Made by malloc, so that appending grows it with realloc.
struct StrRep : RefCounted {
    uint32_t spare = 0;
    size_t len = 0;
    size_t cap = 0;
    Char *chars() noexcept { return reinterpret_cast<Char *>(this + 1); }
    const Char *chars() const noexcept { return reinterpret_cast<const Char *>(this + 1); }
    StringView view() const noexcept { return StringView(chars(), len); }
};
// The empty native string, shared by every empty string Variant (never counted or freed).
extern StrRep emptyStr;

struct AnsiRep : RefCounted {
    AnsiString text;
};

struct ArrayRep : RefCounted {
    TVarType elementType = varVariant;
    // True while no element holds a ref-counted payload: a write then need not read the
    // element it replaces (a cache miss on a large array).
    bool plain = false;
    // Bytes per element of an array stored packed (Boolean 1, Integer 4), else 0. Packed
    // elements live in raw instead of items: a large Boolean array takes a sixteenth of the
    // memory, so loops over it stay in the cache.
    uint8_t packed = 0;
    std::vector<VarArrayBound> bounds;
    std::vector<Variant> items; // first index varies fastest
    std::vector<uint8_t> raw;   // the elements of a packed array, in the same order

    static uint8_t packedSize(TVarType elementType) noexcept {
        return elementType == varBoolean ? 1 : elementType == varInteger ? 4 : 0;
    }
    size_t count() const noexcept {
        return packed == 4 ? raw.size() >> 2 : packed ? raw.size() : items.size(); // no division
    }
    // Element k (k < count()).
    Variant at(size_t k) const noexcept {
        if (packed == 1)
            return Variant(raw[k] != 0);
        if (packed == 4) {
            int32_t v;
            std::memcpy(&v, raw.data() + 4 * k, 4);
            return Variant(v);
        }
        return items[k];
    }
    // Stores v, which has the element type already, as element k of a packed array.
    void putPacked(size_t k, const Variant &v) noexcept {
        if (packed == 1) {
            raw[k] = v.RawInt() != 0;
        } else {
            const int32_t x = int32_t(v.RawInt());
            std::memcpy(raw.data() + 4 * k, &x, 4);
        }
    }
};

} // namespace variant_detail

inline StringView Variant::RawString() const noexcept {
    return u_.str->view();
}
inline Char *Variant::UniqueChars() noexcept {
    if (vt_ != varUString || u_.str->refs.load(std::memory_order_acquire) != 1)
        return nullptr;
    return u_.str->chars();
}
inline const AnsiString &Variant::RawAnsiString() const noexcept {
    return u_.astr->text;
}

// A shared one-character string for codes below 256 (code < 256 required). It lives as long
// as the process, so copying and dropping it costs no reference counting.
namespace variant_detail {
extern std::atomic<const Variant *> charStrings; // the table once made
const Variant &charStringSlow(char16_t code) noexcept;
} // namespace variant_detail
inline const Variant &VarCharString(char16_t code) noexcept {
    if (const Variant *t = variant_detail::charStrings.load(std::memory_order_acquire)) [[likely]]
        return t[code];
    return variant_detail::charStringSlow(code);
}

// Empty and Null.
inline Variant Unassigned() noexcept {
    return Variant();
}
inline Variant Null() noexcept {
    return Variant::MakeNull();
}

// ---- Operators (named) -----------------------------------------------------------------
// Arithmetic: Null in either operand gives Null; Empty reads as 0 (or "" next to a string
// for +). String + string concatenates; a string next to a number is read as a number
// (EVariantTypeCastError when it is not one). Integer results stay Integer while they fit,
// then widen to Int64, then Double. Date +/- number gives a date; date - date a Double.
Variant VarAdd(const Variant &a, const Variant &b);
Variant VarSub(const Variant &a, const Variant &b);
Variant VarMul(const Variant &a, const Variant &b);
// '/': always Double; EZeroDivide for x/0, EInvalidOp for 0/0.
Variant VarDivide(const Variant &a, const Variant &b);
// div and mod: integer operands (floats rounded half to even, texts truncated); EDivByZero
// for 0.
Variant VarIntDivide(const Variant &a, const Variant &b);
Variant VarModulus(const Variant &a, const Variant &b);
// and/or/xor: logical on two Booleans (or Boolean and a Boolean text), bitwise otherwise.
Variant VarAnd(const Variant &a, const Variant &b);
Variant VarOr(const Variant &a, const Variant &b);
Variant VarXor(const Variant &a, const Variant &b);
// shl/shr on integers (32-bit unless an operand is Int64).
Variant VarShl(const Variant &a, const Variant &b);
Variant VarShr(const Variant &a, const Variant &b);
// Unary minus and not (logical on Booleans, bitwise on integers).
Variant VarNeg(const Variant &a);
Variant VarNot(const Variant &a);
// String concatenation of both texts (the '&' of the Basic dialect): Null reads as ""
// unless both sides are Null (then Null).
Variant VarConcat(const Variant &a, const Variant &b);

// Comparison by the runtime's rules: numbers numerically, strings ordinally (case-sensitive),
// a string against a number as a number, Booleans as -1/0, Null equal only to Null and
// less than every other value, Empty as 0 or "". Objects compare by identity, for equality
// only (otherwise vrNotEqual, as for NaN); arrays raise EVariantTypeCastError.
TVariantRelationship VarCompareValue(const Variant &a, const Variant &b);
// Equality by VarCompareValue; never raises (values that cannot be compared are unequal).
bool VarSameValue(const Variant &a, const Variant &b);
// Relational operators: raise EVariantTypeCastError when a string cannot be read as the
// number it is compared with.
bool VarEquals(const Variant &a, const Variant &b);
bool VarLess(const Variant &a, const Variant &b);
bool VarLessEq(const Variant &a, const Variant &b);

// ---- Runtime Variant functions ---------------------------------------------------------
TVarType VarType(const Variant &v) noexcept;
bool VarIsEmpty(const Variant &v) noexcept;
bool VarIsNull(const Variant &v) noexcept;
bool VarIsClear(const Variant &v) noexcept;
bool VarIsEmptyOrNull(const Variant &v) noexcept;
bool VarIsStr(const Variant &v) noexcept;     // codes 8, 256, 258
bool VarIsNumeric(const Variant &v) noexcept; // integer kinds, float kinds, currency, Boolean
bool VarIsOrdinal(const Variant &v) noexcept; // integer kinds and Boolean
bool VarIsFloat(const Variant &v) noexcept;   // single, double, currency
bool VarIsArray(const Variant &v) noexcept;
bool VarIsType(const Variant &v, TVarType vt) noexcept;
bool VarIsType(const Variant &v, std::initializer_list<TVarType> types) noexcept;
bool VarIsObject(const Variant &v) noexcept; // object reference (nil included)
// Runtime name of a type code ("Integer", "UnicodeString", "Array Integer", ...).
String VarTypeAsText(TVarType vt);
// Text of a Variant; Empty and Null give "".
String VarToStr(const Variant &v);
// Text of a Variant; Null gives Default (Empty gives "", as the runtime does).
String VarToStrDef(const Variant &v, const String &Default);
// Converts to the given type code (EVariantTypeCastError when impossible).
Variant VarAsType(const Variant &v, TVarType vt);
// Object of an object-reference Variant (see Variant::AsObject).
VarObject *VarToObject(const Variant &v);

// ---- Variant arrays --------------------------------------------------------------------
// Bounds come in pairs (low, high) per dimension; elements start Empty (or 0 / "" for a
// typed element code). EVariantArrayCreateError for an odd count or high < low - 1.
Variant VarArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
Variant VarArrayCreate(const std::vector<VarArrayBound> &bounds, TVarType elementType);
// One-dimensional array [0..n-1] of Variant elements.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(const std::vector<Variant> &values);
// Dimension count (0 for a non-array), bounds (EVariantBadIndexError for a bad dimension,
// EVariantNotAnArrayError "Variant is not an array" for a non-array). Dimensions count from 1.
int32_t VarArrayDimCount(const Variant &a) noexcept;
int32_t VarArrayLowBound(const Variant &a, int32_t dim);
int32_t VarArrayHighBound(const Variant &a, int32_t dim);
// Element get/put by one index per dimension (EVariantBadIndexError when out of bounds).
// Arrays copy on write: a put on a shared array copies it first.
Variant VarArrayGet(const Variant &a, std::initializer_list<int32_t> indices);
Variant VarArrayGet(const Variant &a, const int32_t *indices, int32_t count);
void VarArrayPut(Variant &a, const Variant &value, std::initializer_list<int32_t> indices);
void VarArrayPut(Variant &a, const Variant &value, const int32_t *indices, int32_t count);
// Changes the high bound of the last dimension, keeping the elements that stay in range.
void VarArrayRedim(Variant &a, int32_t highBound);
// Element type code of an array (the code without the array flag).
TVarType VarArrayElementType(const Variant &a) noexcept;
// The elements in storage order (first index fastest), for readers that walk every element.
std::vector<Variant> VarArrayElements(const Variant &a);

// Element `index` of a one-dimensional array held directly in a (not by reference), copied
// into out (which may be a itself); false when a is no such array or index is outside its
// bounds: the caller then takes the checked path (VarArrayGet), which raises the runtime's
// errors.
[[gnu::always_inline]] inline bool VarArrayGetFast(const Variant &a, int32_t index,
                                                   Variant &out) noexcept {
    if (!a.IsArray())
        return false;
    const variant_detail::ArrayRep *rep = a.arrayRep();
    if (rep->bounds.size() != 1)
        return false;
    size_t k = size_t(int64_t(index) - rep->bounds[0].LowBound);
    if (k >= rep->count())
        return false;
    Variant e = rep->at(k); // a copy first: out may be the array itself
    out = std::move(e);
    return true;
}
// Moves value into element `index` of a one-dimensional, unshared array held directly in a
// whose elements have value's type (or are Variants); value then holds nothing counted (a
// plain value stored packed stays as it was). False when that does not apply: the caller
// then takes VarArrayPut (copy on write, conversion, the runtime's errors).
[[gnu::always_inline]] inline bool VarArrayPutFast(Variant &a, int32_t index,
                                                   Variant &value) noexcept {
    if (!a.IsArray())
        return false;
    variant_detail::ArrayRep *rep = a.arrayRep();
    const TVarType vt = value.VType();
    if (rep->bounds.size() != 1 || rep->refs.load(std::memory_order_acquire) != 1)
        return false;
    size_t k = size_t(int64_t(index) - rep->bounds[0].LowBound);
    if (rep->packed) {
        if (rep->elementType != vt || k >= rep->count())
            return false;
        rep->putPacked(k, value); // a Boolean or an Integer: nothing to release
        return true;
    }
    if ((rep->elementType != vt && (rep->elementType != varVariant || (vt & varByRef))) ||
        k >= rep->items.size())
        return false;
    Variant *e = &rep->items[k];
    if (value.IsManaged()) {
        rep->plain = false;
        *e = std::move(value);
    } else if (rep->plain) {
        new (e) Variant(std::move(value)); // nothing to drop: the old element is not read
    } else {
        *e = std::move(value);
    }
    return true;
}

// ---- C++ operators (inline fast paths for Integer and Double) -------------------------

inline Variant operator+(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_add_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r))
            return Variant(r);
    } else if (Variant::bothDouble(a, b)) {
        return Variant(a.RawDouble() + b.RawDouble());
    }
    return VarAdd(a, b);
}
inline Variant operator-(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_sub_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r))
            return Variant(r);
    } else if (Variant::bothDouble(a, b)) {
        return Variant(a.RawDouble() - b.RawDouble());
    }
    return VarSub(a, b);
}
inline Variant operator*(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_mul_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r))
            return Variant(r);
    } else if (Variant::bothDouble(a, b)) {
        return Variant(a.RawDouble() * b.RawDouble());
    }
    return VarMul(a, b);
}
// dst = a op b without a temporary for Integer and Double operands (dst may alias a or b);
// every other case goes through VarAdd / VarSub / VarMul.
inline void VarAddInto(Variant &dst, const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_add_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r)) {
            dst.SetInteger(r);
            return;
        }
    } else if (Variant::bothDouble(a, b)) {
        dst.SetDouble(a.RawDouble() + b.RawDouble());
        return;
    }
    dst = VarAdd(a, b);
}
inline void VarSubInto(Variant &dst, const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_sub_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r)) {
            dst.SetInteger(r);
            return;
        }
    } else if (Variant::bothDouble(a, b)) {
        dst.SetDouble(a.RawDouble() - b.RawDouble());
        return;
    }
    dst = VarSub(a, b);
}
inline void VarMulInto(Variant &dst, const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b)) {
        int32_t r;
        if (!__builtin_mul_overflow(static_cast<int32_t>(a.RawInt()),
                                    static_cast<int32_t>(b.RawInt()), &r)) {
            dst.SetInteger(r);
            return;
        }
    } else if (Variant::bothDouble(a, b)) {
        dst.SetDouble(a.RawDouble() * b.RawDouble());
        return;
    }
    dst = VarMul(a, b);
}
inline Variant operator/(const Variant &a, const Variant &b) {
    return VarDivide(a, b);
}
// C++ % is the runtime's mod; & | ^ are and/or/xor; << >> are shl/shr; ! and ~ are not.
inline Variant operator%(const Variant &a, const Variant &b) {
    return VarModulus(a, b);
}
inline Variant operator&(const Variant &a, const Variant &b) {
    return VarAnd(a, b);
}
inline Variant operator|(const Variant &a, const Variant &b) {
    return VarOr(a, b);
}
inline Variant operator^(const Variant &a, const Variant &b) {
    return VarXor(a, b);
}
inline Variant operator<<(const Variant &a, const Variant &b) {
    return VarShl(a, b);
}
inline Variant operator>>(const Variant &a, const Variant &b) {
    return VarShr(a, b);
}
inline Variant operator-(const Variant &a) {
    return VarNeg(a);
}
inline Variant operator!(const Variant &a) {
    return VarNot(a);
}
inline Variant operator~(const Variant &a) {
    return VarNot(a);
}

inline bool operator==(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b))
        return a.RawInt() == b.RawInt();
    if (Variant::bothDouble(a, b))
        return a.RawDouble() == b.RawDouble();
    return VarEquals(a, b);
}
inline bool operator!=(const Variant &a, const Variant &b) {
    return !(a == b);
}
inline bool operator<(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b))
        return a.RawInt() < b.RawInt();
    if (Variant::bothDouble(a, b))
        return a.RawDouble() < b.RawDouble();
    return VarLess(a, b);
}
inline bool operator<=(const Variant &a, const Variant &b) {
    if (Variant::bothInt32(a, b))
        return a.RawInt() <= b.RawInt();
    if (Variant::bothDouble(a, b))
        return a.RawDouble() <= b.RawDouble();
    return VarLessEq(a, b);
}
inline bool operator>(const Variant &a, const Variant &b) {
    return b < a;
}
inline bool operator>=(const Variant &a, const Variant &b) {
    return b <= a;
}

} // namespace nv
