// Variant conversions: the runtime's casts between numbers, Booleans, dates and texts.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "foundation/nvVariant_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace nv {
namespace variant_detail {

void castError(TVarType from, TVarType to) {
    throw EVariantTypeCastError(u"Could not convert variant of type (" + VarTypeAsText(from) +
                                u") into type (" + VarTypeAsText(to) + u")");
}

void overflowError(TVarType from, TVarType to) {
    throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                VarTypeAsText(from) + u") into type (" + VarTypeAsText(to) + u")");
}

void invalidOp() {
    throw EVariantInvalidOpError(u"Invalid variant operation");
}

bool roundToInt64(double d, int64_t &out) noexcept {
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    // The upper bound is exclusive because 2^63 itself does not fit. The test must precede the
    // cast, since casting an out-of-range double is undefined. On failure out is left untouched.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    // nearbyint follows the current rounding mode; in the default mode halves go to the even
    // neighbour, so 2.5 gives 2 and 3.5 gives 4.
    out = static_cast<int64_t>(std::nearbyint(d));
    return true;
}

} // namespace variant_detail

using namespace variant_detail;

namespace {

// The text of a string Variant without copying native text; byte strings are converted
// into scratch.
StringView textOf(const Variant &v, String &scratch) {
    if (v.VType() == varString) {
        // The returned view points into scratch here, so the caller must keep scratch alive and
        // unchanged while it uses the view. In the other case scratch stays unused and the view
        // depends on v.
        scratch = AnsiToString(v.RawAnsiString());
        return scratch;
    }
    return v.RawString();
}

// v as a native string: itself when it is one, integers written straight into the new
// string, everything else through AsString.
Variant nativeText(const Variant &v) {
    switch (v.VType()) {
    case varUString:
        return v;
    case varOleStr:
        return Variant(v.RawString());
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: {
        // The longest results, such as -9223372036854775808, take 20 characters. to_chars writes
        // no terminator, so the length comes from r.ptr.
        char buf[24];
        auto r = v.VType() == varUInt64
                     ? std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v.RawInt()))
                     : std::to_chars(buf, buf + sizeof buf, v.RawInt());
        Char *out;
        Variant t = Variant::NewString(size_t(r.ptr - buf), out);
        // Digits and the minus sign are ASCII, so each char widens to exactly one Char.
        std::copy(buf, r.ptr, out);
        return t;
    }
    default:
        return Variant(v.AsString());
    }
}

double currencyToDouble(Currency c) {
    return static_cast<double>(c) / CurrencyScale;
}

bool doubleToCurrency(double d, Currency &out) {
    // Range check and rounding apply to the scaled value, so the limit on d is the Int64 range
    // divided by CurrencyScale.
    double scaled = d * CurrencyScale;
    return roundToInt64(scaled, out);
}

} // namespace

// ---- to Int64 / Integer -----------------------------------------------------------------

static int64_t toInt64(const Variant &src, TVarType target) {
    const Variant &v = src.Deref();
    int64_t r = 0;
    switch (v.VType()) {
    case varEmpty:
        return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varError:
        return v.RawInt();
    case varUInt64:
        // RawInt carries the unsigned value's bits in a signed integer; without this test, values
        // from 2^63 upwards would come out negative.
        if (static_cast<uint64_t>(v.RawInt()) > uint64_t(std::numeric_limits<int64_t>::max()))
            overflowError(v.VType(), target);
        return v.RawInt();
    case varBoolean:
        return v.RawInt() ? -1 : 0;
    case varSingle:
        if (!roundToInt64(v.RawSingle(), r))
            overflowError(v.VType(), target);
        return r;
    case varDouble:
    case varDate:
        if (!roundToInt64(v.RawDouble(), r))
            overflowError(v.VType(), target);
        return r;
    case varCurrency: {
        // Half to even on the scaled integer, no detour through double.
        int64_t c = v.RawInt();
        int64_t q = c / CurrencyScale;
        int64_t rem = c % CurrencyScale;
        // Division truncates towards zero, so rem has the sign of c and both directions need a
        // branch. An exact half moves q only when q is odd: 2.5 has q = 2 and stays 2, 3.5 goes to
        // 4, and -3.5 has q = -3 and goes to -4.
        if (rem > CurrencyScale / 2 || (rem == CurrencyScale / 2 && (q & 1)))
            ++q;
        else if (rem < -CurrencyScale / 2 || (rem == -CurrencyScale / 2 && (q & 1)))
            --q;
        return q;
    }
    case varOleStr:
    case varUString:
    case varString: {
        String scratch;
        StringView s = textOf(v, scratch);
        // The integer reading comes first because a double holds only 53 bits of precision:
        // 9007199254740993 would turn into 9007199254740992 on the way.
        if (textToInt64(s, r))
            return r;
        // A text with a fraction is truncated, as the runtime converts texts to integers.
        double d;
        if (!textToDouble(s, d))
            castError(v.VType(), target);
        // After trunc the rounding inside roundToInt64 changes nothing, so it serves as the range
        // check. A text read as 2.9 gives 2, whereas a Double of 2.9 gives 3.
        if (!roundToInt64(std::trunc(d), r))
            overflowError(v.VType(), target);
        return r;
    }
    default:
        // Null has no case above, so it ends here as a cast error, unlike Empty, which counts as
        // 0.
        castError(v.VType(), target);
    }
}

int64_t Variant::asInt64Slow() const {
    return toInt64(*this, varInt64);
}

int32_t Variant::asIntegerSlow() const {
    int64_t r = toInt64(*this, varInteger);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        overflowError(Deref().VType(), varInteger);
    // The range test above makes this narrowing lossless.
    return static_cast<int32_t>(r);
}

// ---- to Double --------------------------------------------------------------------------

static double toDouble(const Variant &src, TVarType target) {
    const Variant &v = src.Deref();
    switch (v.VType()) {
    case varEmpty:
        return 0.0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varError:
        // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
        return static_cast<double>(v.RawInt());
    case varUInt64:
        // The inner cast restores the unsigned reading; otherwise 18446744073709551615 would
        // become -1.
        return static_cast<double>(static_cast<uint64_t>(v.RawInt()));
    case varBoolean:
        return v.RawInt() ? -1.0 : 0.0;
    case varSingle:
        return v.RawSingle();
    case varDouble:
    case varDate:
        return v.RawDouble();
    case varCurrency:
        return currencyToDouble(v.RawInt());
    case varOleStr:
    case varUString:
    case varString: {
        double d;
        String scratch;
        if (!textToDouble(textOf(v, scratch), d))
            castError(v.VType(), target);
        return d;
    }
    default:
        castError(v.VType(), target);
    }
}

double Variant::AsDouble() const {
    if (vt_ == varDouble)
        return u_.d;
    return toDouble(*this, varDouble);
}

double Variant::AsDateTime() const {
    const Variant &v = Deref();
    if (v.IsString()) {
        double d;
        String scratch;
        if (textToDate(textOf(v, scratch), d))
            return d;
        castError(v.VType(), varDate);
    }
    return toDouble(v, varDate);
}

Currency Variant::AsCurrency() const {
    const Variant &v = Deref();
    if (v.VType() == varCurrency)
        return v.RawInt();
    // Whole numbers are scaled in integer arithmetic, because a detour through double could lose
    // low digits of large values.
    if (v.IsInteger() || v.VType() == varBoolean || v.VType() == varEmpty) {
        int64_t i = toInt64(v, varCurrency);
        Currency c;
        // The builtin reports whether the scaled product fits Currency, so an overflow is caught
        // without first performing an undefined signed multiplication.
        if (__builtin_mul_overflow(i, CurrencyScale, &c))
            overflowError(v.VType(), varCurrency);
        return c;
    }
    double d = toDouble(v, varCurrency);
    Currency c;
    if (!doubleToCurrency(d, c))
        overflowError(v.VType(), varCurrency);
    return c;
}

// ---- to Boolean -------------------------------------------------------------------------

bool Variant::AsBoolean() const {
    const Variant &v = Deref();
    switch (v.VType()) {
    case varEmpty:
        return false;
    case varBoolean:
        return v.RawInt() != 0;
    case varOleStr:
    case varUString:
    case varString: {
        bool b;
        String scratch;
        if (!textToBoolean(textOf(v, scratch), b))
            castError(v.VType(), varBoolean);
        return b;
    }
    case varSingle:
    case varDouble:
    case varDate:
        // Compared without rounding, so 0.4 is True although it converts to the integer 0.
        return toDouble(v, varBoolean) != 0.0;
    default:
        // For Currency this tests the scaled integer, so an amount of 0.5 is True as well.
        if (v.IsInteger() || v.VType() == varCurrency || v.VType() == varError)
            return v.RawInt() != 0;
        castError(v.VType(), varBoolean);
    }
}

// ---- to text ----------------------------------------------------------------------------

String Variant::AsString() const {
    const Variant &v = Deref();
    switch (v.VType()) {
    case varEmpty:
        return String();
    case varUString:
    case varOleStr:
        return String(v.RawString());
    case varString:
        return AnsiToString(v.RawAnsiString());
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return int64ToText(v.RawInt());
    case varUInt64:
        return uint64ToText(static_cast<uint64_t>(v.RawInt()));
    case varSingle:
        return singleToText(v.RawSingle());
    case varDouble:
        return doubleToText(v.RawDouble());
    case varCurrency:
        return currencyToText(v.RawInt());
    case varDate:
        return dateToText(v.RawDouble());
    case varBoolean:
        return v.RawInt() ? u"True" : u"False";
    default:
        castError(v.VType(), varUString);
    }
}

AnsiString Variant::AsAnsiString() const {
    const Variant &v = Deref();
    if (v.VType() == varString)
        return v.RawAnsiString();
    if (v.VType() == varEmpty)
        return AnsiString();
    // Rejected before calling AsString so that the error names varString as the target; AsString
    // would report varUString.
    if (v.IsNull() || v.IsArray() || v.IsObject() || v.VType() == varError)
        castError(v.VType(), varString);
    return StringToAnsi(v.AsString());
}

String VarToStr(const Variant &v) {
    const Variant &d = v.Deref();
    // Null becomes an empty text here, while AsString throws for it.
    if (d.IsNull())
        return String();
    return d.AsString();
}

String VarToStrDef(const Variant &v, const String &Default) {
    const Variant &d = v.Deref();
    // Default replaces Null only; an Empty Variant still yields an empty text.
    if (d.IsNull())
        return Default;
    return d.AsString();
}

// ---- VarAsType --------------------------------------------------------------------------

Variant VarAsType(const Variant &src, TVarType vt) {
    const Variant &v = src.Deref();
    // Returning early also means the cases below never see a source that already has the target
    // type.
    if (v.VType() == vt)
        return v;
    if (vt == varEmpty)
        return Variant();
    if (vt == varNull)
        return Null();
    // Past this point Null can only be heading for varVariant, which hands it back unchanged.
    if (v.IsNull() && vt != varVariant)
        castError(varNull, vt);
    // Converts through Int64, then checks the target's inclusive limits, so 300 to varByte raises
    // an overflow error instead of wrapping to 44. The result is tagged with vt.
    auto checkedInt = [&](int64_t lo, int64_t hi) {
        int64_t i = toInt64(v, vt);
        if (i < lo || i > hi)
            overflowError(v.VType(), vt);
        return VariantAccess::make(vt, i);
    };
    switch (vt) {
    case varSmallint:
        return checkedInt(INT16_MIN, INT16_MAX);
    case varInteger:
        return checkedInt(INT32_MIN, INT32_MAX);
    case varShortInt:
        return checkedInt(INT8_MIN, INT8_MAX);
    case varByte:
        return checkedInt(0, UINT8_MAX);
    case varWord:
        return checkedInt(0, UINT16_MAX);
    case varLongWord:
        return checkedInt(0, UINT32_MAX);
    case varInt64:
        return Variant(toInt64(v, vt));
    case varUInt64: {
        // Floating point sources bypass toInt64, whose limit of 2^63 would refuse the upper half
        // of the unsigned range.
        if (v.VType() == varDouble || v.VType() == varSingle) {
            double d = toDouble(v, vt);
            // The upper bound is 2^64, exclusive; NaN fails the test too.
            if (!(d >= 0 && d < 18446744073709551616.0))
                overflowError(v.VType(), vt);
            return Variant(static_cast<unsigned long long>(std::nearbyint(d)));
        }
        int64_t i = toInt64(v, vt);
        if (i < 0)
            overflowError(v.VType(), vt);
        return Variant(static_cast<unsigned long long>(i));
    }
    case varSingle: {
        double d = toDouble(v, vt);
        // Only finite values too large for a Single are an overflow; infinities and NaN pass
        // through to the cast.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            overflowError(v.VType(), vt);
        return Variant(static_cast<float>(d));
    }
    case varDouble:
        return Variant(toDouble(v, vt));
    case varCurrency:
        return Variant::FromCurrency(v.AsCurrency());
    case varDate:
        return Variant::FromDateTime(v.AsDateTime());
    case varBoolean:
        return Variant(v.AsBoolean());
    case varOleStr:
        return Variant::FromOleStr(v.AsString());
    case varUString:
        return nativeText(v);
    case varString:
        return Variant::FromAnsiString(v.AsAnsiString());
    case varVariant:
        // v is already dereferenced, so the caller gets the value itself rather than a reference
        // to it.
        return v;
    case varError:
        // checkedInt is used only for its range check; its raw integer is then rebuilt through
        // FromError.
        return Variant::FromError(static_cast<int32_t>(checkedInt(INT32_MIN, INT32_MAX).RawInt()));
    default:
        castError(v.VType(), vt);
    }
}

} // namespace nv
