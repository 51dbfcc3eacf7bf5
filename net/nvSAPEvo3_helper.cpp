// Values across the RFC library: Variants to SAP texts and back.
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "net/nvSAPEvo3.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace nv {

namespace {

// Widens each char to one UTF-16 unit with no code page involved, so it suits plain ASCII such as
// the number texts VarToSapStr passes in; a char above 127 would not be translated.
String ascii(const AnsiString &s) {
    return String(s.begin(), s.end());
}

// A decimal number "[-]digits[.digits]" (blanks around allowed); false for anything else.
bool readDecimal(const String &text, double &out) {
    // strtod needs 8-bit text. Units above 127 end the attempt before the cast, which would
    // otherwise cut U+0131 down to 0x31, the digit 1.
    std::string s;
    s.reserve(text.size());
    for (char16_t c : text) {
        if (c > 127)
            return false;
        s.push_back(char(c));
    }
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    if (b == std::string::npos)
        return false;
    s = s.substr(b, e - b + 1);
    // One sign, a plus included, then digits with at most one dot: ".5" and "5." pass, while
    // "1,5", "1e5" and "1.5.2" fail.
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            digits = true;
        else if (s[i] == '.' && !dot)
            dot = true;
        else
            return false;
    }
    // Refuses a sign or a dot without digits, such as "-" or ".".
    if (!digits)
        return false;
    // out is written on success alone, so on false the caller's value is unchanged.
    out = std::strtod(s.c_str(), nullptr);
    return true;
}

} // namespace

// Works on the dereferenced value, so a reference gives the same text as what it refers to. Types
// without a case of their own fall through to the general text conversion.
String TnvSapHelper::VarToSapStr(const Variant &AValue) {
    const Variant &v = AValue.Deref();
    switch (v.VType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
        return ascii(TnvConversion::IntToStr(TnvTypes::VarToInt64(v)));
    case varSingle:
    case varDouble:
    case varCurrency:
        return ascii(TnvConversion::FloatToStr(v.AsDouble(), 4, 2));
    case varDate:
        // The time of day is dropped: 5 March 2024, 14:30 becomes "20240305", the pattern
        // SapStrToVar reads back for RfcType_Date.
        return FormatDateTime(u"yyyymmdd", v.AsDateTime());
    case varBoolean:
        return v.AsBoolean() ? String(u"X") : String();
    default:
        return TnvTypes::VarToStr(v);
    }
}

// AVarType chooses the kind of result; ARfcType matters in the varDate case alone, where it tells
// a date from a time.
Variant TnvSapHelper::SapStrToVar(const String &AText, uint16_t AVarType, RfcType ARfcType) {
    // Cuts trailing blanks, control characters and zeros, so a padded "AB   " becomes "AB".
    // Leading blanks stay.
    size_t n = AText.size();
    while (n > 0 && AText[n - 1] < 33)
        --n;
    const String text = AText.substr(0, n);
    auto toInt = [&] { return TnvConversion::StrToInt(text, -1); };
    switch (AVarType) {
    case varSmallint:
        // Keeps the low 16 bits: a value of 65535 becomes -1 instead of raising an error.
        return Variant(int16_t(uint16_t(toInt())));
    case varInteger:
        return Variant(int32_t(toInt()));
    case varSingle:
        return Variant(float(TnvConversion::StrToFloat(text, false, 0)));
    case varDouble:
        return Variant(TnvConversion::StrToFloat(text, false, 0));
    case varCurrency:
        // Through the Variant conversion: a number beyond the currency range raises its
        // overflow error instead of converting out of range.
        return Variant::FromCurrency(
            Variant(TnvConversion::StrToFloat(text, false, 0)).AsCurrency());
    case varDate:
        // Eight zeros are an unset date and become Null. A midnight time has six zeros, so it
        // passes this test and is parsed.
        if (text == u"00000000")
            return Null();
        try {
            if (ARfcType == RfcType_Date)
                return Variant::FromDateTime(
                    TnvDateTime::StrToDateExt(text, std::vector<String>{u"yyyymmdd"}, 0));
            return Variant::FromDateTime(
                TnvDateTime::StrToTimeExt(text, std::vector<String>{u"hhnnss"}, 0));
        } catch (const std::exception &) {
            // A text that does not parse as a date or time gives Null; the exception does not
            // reach the caller.
            return Null();
        }
    case varBoolean: {
        return Variant(text == u"X" || text == u"x");
    }
    case varShortInt:
        return Variant(int8_t(toInt()));
    case varByte:
        // Yields the text as an 8-bit string, not a number, unlike the other integer codes here.
        return Variant::FromAnsiString(StringToAnsi(text));
    case varWord:
        return Variant(uint16_t(toInt()));
    case varLongWord:
        return Variant(uint32_t(toInt()));
    case varInt64:
        return Variant(int64_t(toInt()));
    default:
        break;
    }
    if (AVarType == GetBcdVarType()) {
        // No separate packed-decimal Variant here: the number is kept as a double.
        double d = 0;
        if (readDecimal(text, d))
            return Variant(d);
        // Text that is not a plain decimal, empty text included, gives Null and not 0.
        return Null();
    }
    return Variant(text);
}

// Dates and times share varDate, so the result alone cannot tell them apart: SapStrToVar needs the
// RfcType as well. Types not listed are handled as text.
uint16_t TnvNwSapHelper::GetVarTypeFromNwSapClientType(RfcType AType) {
    switch (AType) {
    case RfcType_Date:
    case RfcType_Time:
        return varDate;
    case RfcType_Bcd:
    case RfcType_DecF16:
    case RfcType_DecF34:
        return GetBcdVarType();
    case RfcType_Byte:
        return varByte;
    case RfcType_Float:
        return varDouble;
    case RfcType_Int:
        return varInteger;
    case RfcType_Int2:
        return varSmallint;
    case RfcType_Int1:
        return varShortInt;
    case RfcType_Int8:
        return varInt64;
    default:
        return varUString;
    }
}

} // namespace nv
