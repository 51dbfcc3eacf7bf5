// Families of the sub data types and their identifier texts.
#include "extraction/pagecompiler/nvPluvexPageCompilerClasses.h"

namespace nv {

TnvElementMainDataType
TnvPageCompilerClasses::GetCommonDataTypeFromSubDataType(TnvElementSubDataType DataType) {
    // Works on the position in the enumeration: each limit below is the last value of a block,
    // tested in ascending order. Adding a sub data type inside a block shifts all later limits.
    // nvDT_Number_Float is 16, which passes 14 and stops at 17, so it is a number.
    const int v = static_cast<int>(DataType);
    if (v <= 0)
        return nvMT_Undefined;
    if (v == 1)
        return nvMT_Userdefined;
    if (v <= 13)
        return nvMT_Text;
    if (v == 14)
        return nvMT_Boolean;
    if (v <= 17)
        return nvMT_Number;
    if (v <= 26)
        return nvMT_DateTime;
    if (v <= 77)
        return nvMT_Identifier;
    if (v <= 89)
        return nvMT_Address;
    if (v <= 98)
        return nvMT_Unit;
    if (v <= 102)
        return nvMT_CallNumber;
    if (v <= 105)
        return nvMT_WWW;
    return nvMT_Undefined;
}

bool TnvPageCompilerClasses::CheckSubDataTypeMatch(TnvElementSubDataType CheckDataType,
                                                   TnvElementSubDataType CompareDataType) {
    // Equality is tested first because types outside the switch, such as nvDT_Boolean and the
    // address types, can match only themselves.
    if (CheckDataType == CompareDataType)
        return true;
    // A family head as CompareDataType accepts its whole family: nvDT_DateTime_Week fits
    // nvDT_DateTime_Date, but not the other way round.
    switch (CompareDataType) {
    case nvDT_Text:
    case nvDT_Number:
    case nvDT_DateTime_Date:
    case nvDT_Identifier:
    case nvDT_Unit:
    case nvDT_CallNumber:
    case nvDT_WWW:
        return GetCommonDataTypeFromSubDataType(CheckDataType) ==
               GetCommonDataTypeFromSubDataType(CompareDataType);
    default:
        return false;
    }
}

TnvElementMainDataType TnvPageCompilerClasses::GetCommonDataTypeFromVarType(uint16_t VarType) {
    // Codes are compared exactly; one not listed, such as 8, gives nvMT_Undefined.
    switch (VarType) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        return nvMT_Number;
    case 7:
        return nvMT_DateTime;
    case 11:
        return nvMT_Boolean;
    default:
        return nvMT_Undefined;
    }
}

String TnvPageCompilerClasses::GetElementDataTypeStr(TnvElementSubDataType DataType) {
    return TnvTypes::EnumToString(DataType, false, false);
}

std::optional<TnvElementSubDataType>
TnvPageCompilerClasses::GetElementDataTypeFromStr(StringView DataType) {
    return TnvTypes::StringToEnum<TnvElementSubDataType>(DataType, StringView());
}

} // namespace nv
