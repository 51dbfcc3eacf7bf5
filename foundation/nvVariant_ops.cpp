// Variant operators and comparisons by the runtime's rules, in one place.
//
// Every binary operator first classifies its operands (Null, Empty, 32-bit integer, 64-bit
// integer, float, currency, date, Boolean, text, other), then picks the kind it works in:
// Null wins; text next to a non-text is read as that kind's number; Booleans and Empty are
// 32-bit integers (True = -1, Empty = 0); otherwise the wider kind of
// Int32 < Int64 < Float < Currency < Date wins.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "foundation/nvVariant_internal.h"

#include <cmath>
#include <limits>

namespace nv {

using namespace variant_detail;

namespace {

enum class Kind { Null, Empty, Int32, Int64, Float, Curr, Date, Bool, Str, Other };

Kind kindOf(const Variant &v) {
    switch (v.VType()) {
    case varNull:
        return Kind::Null;
    case varEmpty:
        return Kind::Empty;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
        return Kind::Int32;
    case varLongWord:
    case varInt64:
        return Kind::Int64;
    case varUInt64:
        return static_cast<uint64_t>(v.RawInt()) > uint64_t(INT64_MAX) ? Kind::Float : Kind::Int64;
    case varSingle:
    case varDouble:
        return Kind::Float;
    case varCurrency:
        return Kind::Curr;
    case varDate:
        return Kind::Date;
    case varBoolean:
        return Kind::Bool;
    case varOleStr:
    case varUString:
    case varString:
        return Kind::Str;
    default:
        return Kind::Other;
    }
}

int rank(Kind k) {
    switch (k) {
    case Kind::Int64:
        return 1;
    case Kind::Float:
        return 2;
    case Kind::Curr:
        return 3;
    case Kind::Date:
        return 4;
    default:
        return 0; // Int32, Bool, Empty
    }
}

// The kind a binary numeric operation works in (neither operand Null or Other).
Kind workKind(Kind a, Kind b) {
    if (a == Kind::Str || b == Kind::Str) {
        Kind other = a == Kind::Str ? b : a;
        if (other == Kind::Curr || other == Kind::Date)
            return other;
        return Kind::Float;
    }
    return rank(a) >= rank(b) ? (rank(a) == 0 ? Kind::Int32 : a) : b;
}

[[noreturn]] void overflow() {
    throw EVariantOverflowError(u"Variant overflow");
}

String operandText(const Variant &v) {
    if (v.VType() == varString)
        return AnsiToString(v.RawAnsiString());
    return String(v.RawString());
}

Variant intResult(int64_t r, bool wide) {
    if (!wide && r >= INT32_MIN && r <= INT32_MAX)
        return Variant(static_cast<int32_t>(r));
    return Variant(r);
}

// The text of a string (or Empty) Variant without copying native text; byte strings are
// converted into scratch.
StringView textView(const Variant &v, String &scratch) {
    if (v.IsEmpty())
        return StringView();
    if (v.VType() == varString) {
        scratch = AnsiToString(v.RawAnsiString());
        return scratch;
    }
    return v.RawString();
}

Variant concat(const Variant &a, const Variant &b) {
    bool ansiA = a.VType() == varString || a.IsEmpty();
    bool ansiB = b.VType() == varString || b.IsEmpty();
    if (ansiA && ansiB) {
        AnsiString s = a.IsEmpty() ? AnsiString() : a.RawAnsiString();
        if (!b.IsEmpty())
            s += b.RawAnsiString();
        return Variant::FromAnsiString(std::move(s));
    }
    String sa, sb;
    StringView x = textView(a, sa), y = textView(b, sb);
    // One of them empty: the other string is the result, shared.
    if (y.empty() && a.VType() == varUString)
        return a;
    if (x.empty() && b.VType() == varUString)
        return b;
    Char *out;
    Variant r = Variant::NewString(x.size() + y.size(), out);
    std::copy(x.begin(), x.end(), out);
    std::copy(y.begin(), y.end(), out + x.size());
    return r;
}

// Scaled currency multiply: (a * b) / 10^4, rounded half to even.
Currency currencyMul(Currency a, Currency b) {
    __int128 p = static_cast<__int128>(a) * b;
    __int128 q = p / CurrencyScale;
    __int128 r = p % CurrencyScale;
    if (r > CurrencyScale / 2 || (r == CurrencyScale / 2 && (q & 1)))
        ++q;
    else if (r < -CurrencyScale / 2 || (r == -CurrencyScale / 2 && (q & 1)))
        --q;
    if (q > INT64_MAX || q < INT64_MIN)
        overflow();
    return static_cast<Currency>(q);
}

enum class Op { Add, Sub, Mul };

bool plainNumber(TVarType t) {
    return t == varInteger || t == varInt64 || t == varDouble;
}

// Integer, Int64 and Double operands, the common case, without the classification.
Variant plainArith(Op op, const Variant &a, const Variant &b) {
    if (a.VType() == varDouble || b.VType() == varDouble) {
        double x = a.VType() == varDouble ? a.RawDouble() : static_cast<double>(a.RawInt());
        double y = b.VType() == varDouble ? b.RawDouble() : static_cast<double>(b.RawInt());
        return Variant(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y);
    }
    int64_t x = a.RawInt(), y = b.RawInt(), r;
    bool ovf = op == Op::Add   ? __builtin_add_overflow(x, y, &r)
               : op == Op::Sub ? __builtin_sub_overflow(x, y, &r)
                               : __builtin_mul_overflow(x, y, &r);
    if (ovf) {
        double dx = static_cast<double>(x), dy = static_cast<double>(y);
        return Variant(op == Op::Add ? dx + dy : op == Op::Sub ? dx - dy : dx * dy);
    }
    return intResult(r, a.VType() == varInt64 || b.VType() == varInt64);
}

Variant arith(Op op, const Variant &a0, const Variant &b0) {
    if (plainNumber(a0.VType()) && plainNumber(b0.VType()))
        return plainArith(op, a0, b0);
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Null || kb == Kind::Null)
        return Null();
    if (ka == Kind::Other)
        castError(a.VType(), varDouble);
    if (kb == Kind::Other)
        castError(b.VType(), varDouble);
    if (op == Op::Add && (ka == Kind::Str || kb == Kind::Str) &&
        (ka == Kind::Str || ka == Kind::Empty) && (kb == Kind::Str || kb == Kind::Empty))
        return concat(a, b);
    switch (workKind(ka, kb)) {
    case Kind::Int32:
    case Kind::Int64: {
        int64_t x = a.AsInt64(), y = b.AsInt64(), r;
        bool ovf = op == Op::Add   ? __builtin_add_overflow(x, y, &r)
                   : op == Op::Sub ? __builtin_sub_overflow(x, y, &r)
                                   : __builtin_mul_overflow(x, y, &r);
        if (ovf) {
            double dx = static_cast<double>(x), dy = static_cast<double>(y);
            return Variant(op == Op::Add ? dx + dy : op == Op::Sub ? dx - dy : dx * dy);
        }
        return intResult(r, ka == Kind::Int64 || kb == Kind::Int64);
    }
    case Kind::Float: {
        double x = a.AsDouble(), y = b.AsDouble();
        return Variant(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y);
    }
    case Kind::Curr: {
        Currency x = a.AsCurrency(), y = b.AsCurrency(), r;
        if (op == Op::Mul)
            return Variant::FromCurrency(currencyMul(x, y));
        bool ovf =
            op == Op::Add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r);
        if (ovf)
            overflow();
        return Variant::FromCurrency(r);
    }
    default: { // Date
        double x = ka == Kind::Str ? a.AsDateTime() : a.AsDouble();
        double y = kb == Kind::Str ? b.AsDateTime() : b.AsDouble();
        if (op == Op::Mul)
            return Variant(x * y);
        if (op == Op::Sub && ka == Kind::Date && kb == Kind::Date)
            return Variant(x - y);
        return Variant::FromDateTime(op == Op::Add ? x + y : x - y);
    }
    }
}

// Operands of div, mod, and, or, xor, shl, shr as integers; wide when one is 64-bit.
void intOperands(const Variant &a, const Variant &b, int64_t &x, int64_t &y, bool &wide) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Other)
        castError(a.VType(), varInteger);
    if (kb == Kind::Other)
        castError(b.VType(), varInteger);
    x = a.AsInt64();
    y = b.AsInt64();
    auto isWide = [](Kind k, int64_t v) {
        return k == Kind::Int64 || (k != Kind::Int32 && k != Kind::Bool && k != Kind::Empty &&
                                    (v < INT32_MIN || v > INT32_MAX));
    };
    wide = isWide(ka, x) || isWide(kb, y);
}

bool isLogical(const Variant &a, const Variant &b, bool &x, bool &y) {
    Kind ka = kindOf(a), kb = kindOf(b);
    bool boolish = (ka == Kind::Bool || ka == Kind::Str) && (kb == Kind::Bool || kb == Kind::Str);
    if (!boolish)
        return false;
    x = a.AsBoolean();
    y = b.AsBoolean();
    return true;
}

enum class BitOp { And, Or, Xor };

Variant bitwise(BitOp op, const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    if (a.IsNull() || b.IsNull())
        return Null();
    bool x, y;
    if (isLogical(a, b, x, y))
        return Variant(op == BitOp::And ? (x && y) : op == BitOp::Or ? (x || y) : (x != y));
    int64_t i, j;
    bool wide;
    intOperands(a, b, i, j, wide);
    int64_t r = op == BitOp::And ? (i & j) : op == BitOp::Or ? (i | j) : (i ^ j);
    return intResult(r, wide);
}

} // namespace

Variant VarAdd(const Variant &a, const Variant &b) {
    return arith(Op::Add, a, b);
}
Variant VarSub(const Variant &a, const Variant &b) {
    return arith(Op::Sub, a, b);
}
Variant VarMul(const Variant &a, const Variant &b) {
    return arith(Op::Mul, a, b);
}

Variant VarDivide(const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    if (a.IsNull() || b.IsNull())
        return Null();
    if (kindOf(a) == Kind::Other)
        castError(a.VType(), varDouble);
    if (kindOf(b) == Kind::Other)
        castError(b.VType(), varDouble);
    double x = a.AsDouble(), y = b.AsDouble();
    if (y == 0.0) {
        if (x == 0.0 || std::isnan(x))
            throw EInvalidOp(u"Invalid floating point operation");
        throw EZeroDivide(u"Floating point division by zero");
    }
    return Variant(x / y);
}

Variant VarIntDivide(const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    if (a.IsNull() || b.IsNull())
        return Null();
    int64_t x, y;
    bool wide;
    intOperands(a, b, x, y, wide);
    if (y == 0)
        throw EDivByZero(u"Division by zero");
    if (x == INT64_MIN && y == -1)
        throw EIntOverflow(u"Integer overflow");
    return intResult(x / y, wide);
}

Variant VarModulus(const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    if (a.IsNull() || b.IsNull())
        return Null();
    int64_t x, y;
    bool wide;
    intOperands(a, b, x, y, wide);
    if (y == 0)
        throw EDivByZero(u"Division by zero");
    if (y == -1)
        return intResult(0, wide);
    return intResult(x % y, wide);
}

Variant VarAnd(const Variant &a, const Variant &b) {
    return bitwise(BitOp::And, a, b);
}
Variant VarOr(const Variant &a, const Variant &b) {
    return bitwise(BitOp::Or, a, b);
}
Variant VarXor(const Variant &a, const Variant &b) {
    return bitwise(BitOp::Xor, a, b);
}

static Variant shift(bool left, const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    if (a.IsNull() || b.IsNull())
        return Null();
    int64_t x, n;
    bool wide;
    intOperands(a, b, x, n, wide);
    wide = kindOf(a) == Kind::Int64 || x < INT32_MIN || x > INT32_MAX;
    if (wide) {
        uint64_t u = static_cast<uint64_t>(x);
        unsigned s = static_cast<unsigned>(n) & 63u;
        return Variant(static_cast<int64_t>(left ? u << s : u >> s));
    }
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(x));
    unsigned s = static_cast<unsigned>(n) & 31u;
    return Variant(static_cast<int32_t>(left ? u << s : u >> s));
}

Variant VarShl(const Variant &a, const Variant &b) {
    return shift(true, a, b);
}
Variant VarShr(const Variant &a, const Variant &b) {
    return shift(false, a, b);
}

Variant VarNeg(const Variant &a0) {
    const Variant &a = a0.Deref();
    switch (kindOf(a)) {
    case Kind::Null:
        return Null();
    case Kind::Empty:
        return Variant(0);
    case Kind::Int32:
    case Kind::Bool:
        return intResult(-a.AsInt64(), false);
    case Kind::Int64: {
        int64_t x = a.AsInt64();
        if (x == INT64_MIN)
            return Variant(-static_cast<double>(x));
        return Variant(-x);
    }
    case Kind::Float:
        if (a.VType() == varSingle)
            return Variant(-a.RawSingle());
        return Variant(-a.AsDouble());
    case Kind::Curr:
        if (a.RawInt() == INT64_MIN)
            overflow();
        return Variant::FromCurrency(-a.RawInt());
    case Kind::Date:
        return Variant::FromDateTime(-a.RawDouble());
    case Kind::Str:
        return Variant(-a.AsDouble());
    default:
        castError(a.VType(), varDouble);
    }
}

Variant VarNot(const Variant &a0) {
    const Variant &a = a0.Deref();
    switch (kindOf(a)) {
    case Kind::Null:
        return Null();
    case Kind::Bool:
        return Variant(a.RawInt() == 0);
    case Kind::Str: {
        String s = operandText(a);
        int64_t i;
        if (textToInt64(s, i))
            return intResult(~i, i < INT32_MIN || i > INT32_MAX);
        bool b;
        if (textToBoolean(s, b))
            return Variant(!b);
        castError(a.VType(), varBoolean);
    }
    case Kind::Other:
        castError(a.VType(), varInteger);
    default: {
        int64_t i = a.AsInt64();
        return intResult(~i, kindOf(a) == Kind::Int64 || i < INT32_MIN || i > INT32_MAX);
    }
    }
}

Variant VarConcat(const Variant &a0, const Variant &b0) {
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    // As the Basic '&': Null only when both sides are Null, else Null reads as "".
    if (a.IsNull() && b.IsNull())
        return Null();
    if (a.IsNull())
        return Variant(b.AsString());
    if (b.IsNull())
        return Variant(a.AsString());
    if (a.IsString() && b.IsString())
        return concat(a, b);
    return Variant(a.AsString() + b.AsString());
}

// ---- comparison -------------------------------------------------------------------------

namespace {

template <class T> TVariantRelationship order(T x, T y) {
    if (x < y)
        return vrLessThan;
    if (y < x)
        return vrGreaterThan;
    if (x == y)
        return vrEqual;
    return vrNotEqual; // NaN
}

} // namespace

TVariantRelationship VarCompareValue(const Variant &a0, const Variant &b0) {
    if ((a0.VType() == varUString || a0.VType() == varOleStr) &&
        (b0.VType() == varUString || b0.VType() == varOleStr)) {
        int c = a0.RawString().compare(b0.RawString());
        return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
    }
    const Variant &a = a0.Deref();
    const Variant &b = b0.Deref();
    Kind ka = kindOf(a), kb = kindOf(b);
    // Null equals only Null and is less than every other value.
    if (ka == Kind::Null || kb == Kind::Null)
        return ka == kb ? vrEqual : ka == Kind::Null ? vrLessThan : vrGreaterThan;
    if (ka == Kind::Other || kb == Kind::Other) {
        if (a.IsObject() && b.IsObject())
            return a.RawObject() == b.RawObject() ? vrEqual : vrNotEqual;
        // The runtime cannot compare arrays: it fails converting them to a number.
        if (a.IsArray())
            castError(a.VType(), varInteger);
        if (b.IsArray())
            castError(b.VType(), varInteger);
        if (a.VType() == varError && b.VType() == varError)
            return order(a.RawInt(), b.RawInt());
        return vrNotEqual;
    }
    if ((ka == Kind::Str || ka == Kind::Empty) && (kb == Kind::Str || kb == Kind::Empty)) {
        if (ka == Kind::Empty && kb == Kind::Empty)
            return vrEqual;
        String sa, sb;
        int c = textView(a, sa).compare(textView(b, sb));
        return c < 0 ? vrLessThan : c > 0 ? vrGreaterThan : vrEqual;
    }
    Kind w = workKind(ka, kb);
    if (w == Kind::Int32 || w == Kind::Int64)
        return order(a.AsInt64(), b.AsInt64());
    if (ka == Kind::Curr && kb == Kind::Curr)
        return order(a.RawInt(), b.RawInt());
    if (w == Kind::Date) {
        double x = ka == Kind::Str ? a.AsDateTime() : a.AsDouble();
        double y = kb == Kind::Str ? b.AsDateTime() : b.AsDouble();
        return order(x, y);
    }
    return order(a.AsDouble(), b.AsDouble());
}

bool VarSameValue(const Variant &a, const Variant &b) {
    try {
        return VarCompareValue(a, b) == vrEqual;
    } catch (const Exception &) {
        return false;
    }
}

bool VarEquals(const Variant &a, const Variant &b) {
    if ((a.VType() == varUString || a.VType() == varOleStr) &&
        (b.VType() == varUString || b.VType() == varOleStr))
        return a.RawString() == b.RawString();
    return VarCompareValue(a, b) == vrEqual;
}

bool VarLess(const Variant &a, const Variant &b) {
    return VarCompareValue(a, b) == vrLessThan;
}

bool VarLessEq(const Variant &a, const Variant &b) {
    TVariantRelationship r = VarCompareValue(a, b);
    return r == vrLessThan || r == vrEqual;
}

} // namespace nv
