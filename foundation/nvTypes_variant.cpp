// TnvTypes, Variant side: type names and tests, number conversions, arrays and BSON values.
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace nv {

namespace {

struct TypeName {
    uint16_t code;
    const char16_t *name;
};

// Names written by GetVarTypeStr (and read back by GetVarTypeFromStr).
constexpr TypeName kTypeNames[] = {
    {0, u"EMPTY"},    {1, u"NULL"},      {2, u"SMALLINT"},  {3, u"INT"},       {4, u"SINGLE"},
    {5, u"DOUBLE"},   {6, u"CURRENCY"},  {7, u"DATE"},      {8, u"UCS2STR"},   {9, u"DISPATCH"},
    {10, u"ERROR"},   {11, u"BOOLEAN"},  {12, u"VARIANT"},  {13, u"UNKNOWN"},  {16, u"SHORTINT"},
    {17, u"BYTE"},    {18, u"WORD"},     {19, u"LONGWORD"}, {20, u"INT64"},    {72, u"STRARG"},
    {74, u"USTRARG"}, {256, u"STRING"},  {257, u"ANY"},     {258, u"UCS4STR"}, {4095, u"TYPEMASK"},
    {8192, u"ARRAY"}, {16384, u"BYREF"},
};

// Further names GetVarTypeFromStr reads.
constexpr TypeName kTypeAliases[] = {{5, u"FLOAT"}, {5, u"REAL"}, {7, u"TIME"}, {11, u"BOOL"}};

bool isIntegerKind(uint16_t t) {
    return t == 2 || t == 3 || (t >= 16 && t <= 21);
}

// The longest leading number of a text, read as the system reads amounts: the first ","
// counts as the decimal point; blanks before the number are skipped; "12,5 EUR" is 12.5,
// "1.234,56" is 1.234; nothing readable is 0.
double leadingNumber(const Variant &v) {
    String s = v.VType() == varString ? AnsiToString(v.RawAnsiString()) : String(v.RawString());
    std::string a;
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool comma = false;
    auto at = [&](size_t k) -> char16_t {
        if (k >= s.size())
            return 0;
        char16_t c = s[k];
        if (c == u',' && !comma)
            return u'.';
        return c;
    };
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    std::string num;
    if (at(i) == u'+' || at(i) == u'-')
        num += static_cast<char>(s[i++]);
    size_t digits = 0;
    while (isDigit(at(i))) {
        num += static_cast<char>(s[i++]);
        ++digits;
    }
    if (at(i) == u'.' && isDigit(at(i + 1))) {
        if (s[i] == u',')
            comma = true;
        num += '.';
        ++i;
        while (isDigit(at(i))) {
            num += static_cast<char>(s[i++]);
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only when digits follow it.
    if (at(i) == u'e' || at(i) == u'E') {
        size_t k = i + 1;
        std::string exp = "e";
        if (at(k) == u'+' || at(k) == u'-')
            exp += static_cast<char>(s[k++]);
        if (isDigit(at(k))) {
            while (isDigit(at(k)))
                exp += static_cast<char>(s[k++]);
            num += exp;
        }
    }
    return std::strtod(num.c_str(), nullptr);
}

// A date text as StrToVarExt reads it: time-stamp strings (they contain "#" or "h") first,
// then the date formats "yyyy-mm-dd", the locale's short date format and "dd.mm.yyyy" with
// the time formats "hh:nn:ss" and the process's long time format.
double textToDateTime(const String &text) {
    double r = 0;
    if (text.find(u'#') != String::npos || text.find(u'h') != String::npos)
        r = TnvDateTime::TimeStampStrToDateTime(text);
    if (r == 0)
        r = TnvDateTime::StrToDateTimeExt(
            text, std::vector<String>{u"yyyy-mm-dd", TnvDateTime::ShortDateFormat(), u"dd.mm.yyyy"},
            std::vector<String>{u"hh:nn:ss", FormatSettings().LongTimeFormat}, 0);
    return r;
}

int64_t roundHalfEven(double d, uint16_t from, uint16_t to) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                    VarTypeAsText(from) + u") into type (" + VarTypeAsText(to) +
                                    u")");
    return static_cast<int64_t>(std::nearbyint(d));
}

// The shared core of VarToInteger and VarToInt64.
int64_t varToWholeNumber(const Variant &src, bool wide) {
    const Variant &v = src.Deref();
    uint16_t t = v.VType();
    uint16_t target = wide ? varInt64 : varInteger;
    switch (t) {
    case varNull:
    case varDispatch:
    case varUnknown:
        return 0;
    case varBoolean:
        return v.RawInt() ? 1 : 0;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
        return roundHalfEven(v.AsDouble(), t, target);
    case varOleStr:
    case varUString:
    case varString:
        return roundHalfEven(leadingNumber(v), t, target);
    default:
        break;
    }
    if (v.IsArray() || (!v.IsInteger() && t != varEmpty && t != varError))
        return wide ? v.AsInt64() : v.AsInteger(); // raises the runtime's cast error
    return wide ? v.AsInt64() : v.AsInteger();
}

} // namespace

uint16_t TnvTypes::GetVarType(const Variant &Value) {
    return Value.VType();
}

String TnvTypes::GetVarTypeStr(uint16_t VarType) {
    for (const TypeName &n : kTypeNames)
        if (n.code == VarType)
            return n.name;
    return u"UNKNOWN";
}

uint16_t TnvTypes::GetVarTypeFromStr(const String &VarType, uint16_t Default) {
    String name = UpperCaseW(Trim(VarType));
    for (const TypeName &n : kTypeNames)
        if (name == n.name)
            return n.code;
    for (const TypeName &n : kTypeAliases)
        if (name == n.name)
            return n.code;
    return Default;
}

uint16_t TnvTypes::GetVarTypeFromFieldDataType(TnvFieldDataType DataType) {
    switch (DataType) {
    case nvFDT_Date:
        return varDate;
    case nvFDT_Float:
        return varDouble;
    case nvFDT_Currency:
        return varCurrency;
    case nvFDT_Boolean:
        return varBoolean;
    default:
        return varOleStr;
    }
}

bool TnvTypes::IsStringVariant(const Variant &myVar) {
    uint16_t t = myVar.VType();
    return t == varOleStr || t == varStrArg || t == varUStrArg || t == varString || t == varUString;
}
bool TnvTypes::IsNumericVariant(const Variant &myVar) {
    return isIntegerKind(myVar.VType());
}
bool TnvTypes::IsMathVariant(const Variant &myVar) {
    uint16_t t = myVar.VType();
    return (t >= 2 && t <= 7) || (t >= 16 && t <= 21);
}
bool TnvTypes::IsFloatVariant(const Variant &myVar) {
    uint16_t t = myVar.VType();
    return t >= 4 && t <= 6;
}
bool TnvTypes::IsDateVariant(const Variant &myVar) {
    return myVar.VType() == varDate;
}
bool TnvTypes::IsBooleanVariant(const Variant &myVar) {
    return myVar.VType() == varBoolean;
}
bool TnvTypes::IsArrayVariant(const Variant &V) {
    return VarArrayDimCount(V) > 0;
}
bool TnvTypes::IsMathVarType(uint16_t VarType) {
    return (VarType >= 2 && VarType <= 6) || (VarType >= 16 && VarType <= 21);
}
bool TnvTypes::VarIsInitial(const Variant &myVar) {
    return myVar.VType() == varEmpty || myVar.VType() == varNull;
}
bool TnvTypes::VarIsType(const Variant &V, std::initializer_list<int32_t> AVarTypes) {
    return VarIsType(V, std::vector<int32_t>(AVarTypes));
}
bool TnvTypes::VarIsType(const Variant &V, const std::vector<int32_t> &AVarTypes) {
    for (int32_t t : AVarTypes)
        if (t == V.VType())
            return true;
    return false;
}

String TnvTypes::VarToStr(const Variant &V) {
    return nv::VarToStr(V);
}

int32_t TnvTypes::VarToInteger(const Variant &V) {
    int64_t r = varToWholeNumber(V, false);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                    VarTypeAsText(V.Deref().VType()) + u") into type (Integer)");
    return static_cast<int32_t>(r);
}

int64_t TnvTypes::VarToInt64(const Variant &V) {
    return varToWholeNumber(V, true);
}

double TnvTypes::VarToFloat(const Variant &V) {
    const Variant &v = V.Deref();
    switch (v.VType()) {
    case varNull:
    case varDispatch:
    case varUnknown:
        return 0.0;
    case varBoolean:
        return v.RawInt() ? 1.0 : 0.0;
    case varOleStr:
    case varUString:
    case varString:
        return leadingNumber(v);
    default:
        return v.AsDouble();
    }
}

bool TnvTypes::VarToBoolean(const Variant &V) {
    return VarToInteger(V) != 0;
}

TDateTime TnvTypes::VarToDateTime(const Variant &V) {
    return V.AsDateTime();
}

intptr_t TnvTypes::VarToIntObject(const Variant &V) {
    const Variant &v = V.Deref();
    if (v.IsObject())
        return reinterpret_cast<intptr_t>(v.RawObject());
    return static_cast<intptr_t>(VarToInt64(v));
}

VarObject *TnvTypes::VarToObject(const Variant &V) {
    // Only a real object reference yields an object: an integer taken as an address could
    // point anywhere.
    const Variant &v = V.Deref();
    if (!v.IsObject())
        return nullptr;
    return v.AsObject();
}

Variant TnvTypes::ObjectToVar(VarObject *Obj) {
    return Variant(Obj);
}

TWideStringArray TnvTypes::VarArrayAsStringArray(const Variant &V) {
    if (VarArrayDimCount(V) != 1)
        throw Exception(u"invalid array dimension");
    const std::vector<Variant> itemsAll = VarArrayElements(V);
    const size_t n = itemsAll.size();
    const Variant *items = itemsAll.data();
    TWideStringArray result;
    result.reserve(n);
    for (size_t i = 0; i < n; ++i)
        result.push_back(nv::VarToStr(items[i]));
    return result;
}

// ---- BSON --------------------------------------------------------------------------------

namespace {

constexpr double kUnixEpoch = 25569.0; // 1970-01-01 as TDateTime
constexpr double kMsPerDay = 86400000.0;
constexpr double kMinDate = -693593.0;    // 0001-01-01
constexpr double kMaxDateEnd = 2958466.0; // 10000-01-01

BsonValue variantToBson(const Variant &src, bool iso) {
    const Variant &v = src.Deref();
    uint16_t t = v.VType();
    if (t == varEmpty || t == varNull)
        return BsonValue::Null();
    if (t == varUInt64)
        return BsonValue::FromString(nv::VarToStr(v));
    if (isIntegerKind(t))
        return BsonValue::FromInt64(TnvTypes::VarToInt64(v));
    if (t >= 4 && t <= 6)
        return BsonValue::FromDouble(TnvTypes::VarToFloat(v));
    if (t == varDate) {
        double dt = v.RawDouble();
        if (iso)
            return BsonValue::FromString(TnvDateTime::DateTimeToISO8601Str(dt));
        double ms = std::nearbyint((dt - kUnixEpoch) * kMsPerDay);
        if (!(ms > -9.2e18 && ms < 9.2e18))
            return BsonValue::Null();
        return BsonValue::FromDateTime(static_cast<int64_t>(ms));
    }
    if (t == varBoolean)
        return BsonValue::FromBoolean(TnvTypes::VarToBoolean(v));
    return BsonValue::FromString(nv::VarToStr(v));
}

Variant bsonToVariant(const BsonValue &b, uint16_t varType) {
    switch (b.Type()) {
    case BsonType::Double:
        return Variant(b.AsDouble());
    case BsonType::String:
        if (varType == varDate)
            return Variant::FromDateTime(TnvDateTime::ISO8601ToDateTime(b.AsString(), false));
        return Variant(b.AsString());
    case BsonType::Binary: {
        const auto &bytes = b.AsBinary();
        Variant a = VarArrayCreate({0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
        for (size_t i = 0; i < bytes.size(); ++i)
            VarArrayPut(a, Variant(bytes[i]), {static_cast<int32_t>(i)});
        return a;
    }
    case BsonType::ObjectId:
        return Variant(Utf8ToString(b.ObjectIdHex()));
    case BsonType::Boolean:
        return Variant(b.AsBoolean());
    case BsonType::DateTime: {
        double dt = kUnixEpoch + static_cast<double>(b.AsDateTime()) / kMsPerDay;
        if (!(dt >= kMinDate && dt < kMaxDateEnd))
            return Null();
        return Variant::FromDateTime(dt);
    }
    case BsonType::Int32:
        return Variant(b.AsInt32());
    case BsonType::Timestamp:
        return Variant(static_cast<int32_t>(static_cast<uint32_t>(b.AsTimestamp() >> 32)));
    case BsonType::Int64:
        return Variant(b.AsInt64());
    default: // unassigned, null, documents, arrays and the rest
        return Null();
    }
}

} // namespace

BsonValue TnvTypes::VarToBsonValueByRef(const Variant &AValue, bool AISO8601DateStrings) {
    try {
        return variantToBson(AValue, AISO8601DateStrings);
    } catch (const std::exception &) {
        return BsonValue::Null();
    }
}

Variant TnvTypes::BsonValueToVariantByRef(const BsonValue &AValue, uint16_t AVarType) {
    try {
        return bsonToVariant(AValue, AVarType);
    } catch (const std::exception &) {
        return Null();
    }
}

Variant TnvTypes::BsonValueToVariant(BsonValue AValue, uint16_t AVarType) {
    return BsonValueToVariantByRef(AValue, AVarType);
}

// ---- Text forms ----------------------------------------------------------------------------

namespace {

String dateText(double dt, bool json) {
    double whole = std::trunc(dt);
    double frac = dt - whole;
    if (frac == 0.0)
        return FormatDateTime(u"yyyy-mm-dd", dt);
    if (whole == 0.0)
        return FormatDateTime(u"hh:nn:ss", dt);
    if (json)
        return FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", dt);
    return FormatDateTime(u"yyyy-mm-dd hh:nn:ss", dt);
}

String textForm(const Variant &src, bool json) {
    const Variant &v = src.Deref();
    uint16_t t = v.VType();
    if (t == varEmpty || t == varNull)
        return String();
    if (t == 2 || t == 3 || (t >= 16 && t <= 20))
        return AnsiToString(TnvConversion::IntToStr(TnvTypes::VarToInt64(v)));
    if (t >= varSingle && t <= varCurrency)
        return AnsiToString(TnvConversion::FloatToStr(v));
    if (t == varDate)
        return dateText(v.RawDouble(), json);
    if (t == varBoolean)
        return TnvConversion::BoolToStr(v.RawInt() != 0);
    return nv::VarToStr(v);
}

} // namespace

String TnvTypes::VarToStrExt(const Variant &Value) {
    try {
        return textForm(Value, false);
    } catch (const std::exception &) {
        return String();
    }
}

String TnvTypes::VarToJSONStrExt(const Variant &Value) {
    try {
        return textForm(Value, true);
    } catch (const std::exception &) {
        return String();
    }
}

Variant TnvTypes::StrToVarExt(const String &Value, uint16_t VarType) {
    try {
        switch (VarType) {
        case varEmpty:
        case varNull:
            return Value.empty() ? Null() : Variant(Value);
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            return Variant(TnvConversion::StrToInt(Value, -1));
        case varSingle:
        case varDouble:
        case varCurrency:
            return Variant(TnvConversion::StrToReal(Value, false, 0));
        case varDate:
            return Variant::FromDateTime(textToDateTime(Value));
        case varBoolean:
            return Variant(TnvConversion::StrToBool(Value));
        default:
            return Variant(Value);
        }
    } catch (const std::exception &) {
        return Null();
    }
}

Variant TnvTypes::StrToVarExt(const String &Value, const String &VarType) {
    StringView name = VarType;
    if (name.substr(0, 4) == u"CDT_")
        name.remove_prefix(4);
    return StrToVarExt(Value, GetVarTypeFromStr(String(name), varUnknown));
}

AnsiString GetShortDateFormatStr() {
    return StringToAnsi(FormatSettings().ShortDateFormat);
}
AnsiString GetLongDateFormatStr() {
    return StringToAnsi(FormatSettings().LongDateFormat);
}
AnsiString GetShortTimeFormatStr() {
    return StringToAnsi(FormatSettings().ShortTimeFormat);
}
AnsiString GetLongTimeFormatStr() {
    return StringToAnsi(FormatSettings().LongTimeFormat);
}

uint16_t GetBcdVarType() {
    return varDecimal;
}

} // namespace nv
