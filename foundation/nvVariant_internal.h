// Internal layout of Variant's ref-counted payloads, shared by the nvVariant*.cpp files only.
#pragma once

#include "foundation/nvVariant.h"

#include <atomic>
#include <vector>

namespace nv {
namespace variant_detail {

// StrRep, AnsiRep and ArrayRep are defined in nvVariant.h (the inline fast paths use them).

} // namespace variant_detail

// Friend of Variant: builds and inspects payloads for the implementation files.
struct VariantAccess {
    static Variant make(TVarType vt, int64_t bits) noexcept { return Variant(vt, bits); }
    static Variant makeStr(TVarType vt, variant_detail::StrRep *rep) noexcept {
        Variant v;
        v.vt_ = vt;
        v.managed_ = 1;
        v.u_.str = rep;
        return v;
    }
    static Variant makeAnsi(variant_detail::AnsiRep *rep) noexcept {
        Variant v;
        v.vt_ = varString;
        v.managed_ = 1;
        v.u_.astr = rep;
        return v;
    }
    static Variant makeArray(variant_detail::ArrayRep *rep) noexcept {
        Variant v;
        v.vt_ = static_cast<TVarType>(varArray | rep->elementType);
        v.managed_ = 1;
        v.u_.arr = rep;
        return v;
    }
    // A value whose payload lives as long as the process: copies and drops of it skip the
    // reference counting altogether.
    static void makeImmortal(Variant &v) noexcept { v.managed_ = 0; }
    static variant_detail::StrRep *str(const Variant &v) noexcept { return v.u_.str; }
    static variant_detail::AnsiRep *ansi(const Variant &v) noexcept { return v.u_.astr; }
    static variant_detail::ArrayRep *array(const Variant &v) noexcept { return v.u_.arr; }
    // Makes the array payload uniquely owned (copy on write) and returns it.
    static variant_detail::ArrayRep *uniqueArray(Variant &v);
};

// Shared helpers of the implementation files.
namespace variant_detail {

[[noreturn]] void castError(TVarType from, TVarType to);
[[noreturn]] void overflowError(TVarType from, TVarType to);
[[noreturn]] void invalidOp();

// Text to number by the runtime's Variant rules (blanks around allowed, the settings'
// decimal separator, $hex integers). False when the text is no number.
bool textToInt64(StringView s, int64_t &out);
bool textToDouble(StringView s, double &out);
bool textToBoolean(StringView s, bool &out);
bool textToDate(StringView s, double &out);
// Number and date texts in the process format settings.
String int64ToText(int64_t v);
String uint64ToText(uint64_t v);
String doubleToText(double v);
String singleToText(float v);
String currencyToText(Currency v);
String dateToText(double v);

// Rounds half to even into an int64; false when out of range or NaN.
bool roundToInt64(double d, int64_t &out) noexcept;

} // namespace variant_detail
} // namespace nv
