// Enumeration identifier texts and the sub data type families.
#include "extraction/pagecompiler/nvPluvexPageCompilerClasses.h"

#include <gtest/gtest.h>

using namespace nv;

// Checks how enumeration values turn into identifier texts and back, and how a sub data type leads
// to its main family. When writing, the first switch adds brackets and the second drops the
// prefix. Reading goes the other way: brackets are removed, a missing prefix is put in front, and
// the name is then found without regard to case. The family and match checks depend on the numeric
// order of the values, so adding or moving an enumerator can change their results.
TEST(EnumTexts, WritesIdentifiersWithOptions) {
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_Undefined, false, true), u"Undefined");
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_Undefined, true, true), u"[Undefined]");
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_Undefined, false, false), u"nvDT_Undefined");
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_DateTime_Date_YMD, false, true), u"DateTime_Date_YMD");
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_WWW_EMail, true, false), u"[nvDT_WWW_EMail]");
}

TEST(EnumTexts, ReadsIdentifiersWithPrefixAndBrackets) {
    // Four spellings lead to one value. The lower case text has no prefix, so it is looked up as
    // nvDT_datetime_date_ymd.
    for (const char16_t *text : {u"DateTime_Date_YMD", u"[DateTime_Date_YMD]", u"datetime_date_ymd",
                                 u"nvDT_DateTime_Date_YMD"})
        EXPECT_EQ(TnvTypes::StringToEnum<TnvElementSubDataType>(text, u"nvDT_"),
                  nvDT_DateTime_Date_YMD)
            << StringView(text).size();
    // The prefix is compared with regard to case, so it is put in front and names nothing.
    EXPECT_FALSE(TnvTypes::StringToEnum<TnvElementSubDataType>(u"NVDT_TEXT", u"nvDT_"));
    // The text becomes nvDT_NVDT_TEXT, which no value has, so the given default comes back.
    EXPECT_EQ(TnvTypes::StringToEnumDef(u"NVDT_TEXT", nvDT_Number, u"nvDT_"), nvDT_Number);
    EXPECT_EQ(TnvTypes::StringToEnumDef(u"", nvDT_Number, u"nvDT_"), nvDT_Number);
    EXPECT_EQ(TnvTypes::StringToEnumDef(u"", nvPP_Low, u""), nvPP_Low);
    // With an empty prefix nothing is put in front, so the text must hold the whole identifier;
    // brackets and case still do not matter.
    EXPECT_EQ(TnvTypes::StringToEnum<TnvProcessPriority>(u"[NVPP_LOWEST]", u""), nvPP_Lowest);
}

TEST(EnumTexts, EveryTableHasItsValueCount) {
    // Values count from 0, so 106 names end at value 105 and 29 names at 28. A name missing from a
    // table would shift the texts after it.
    EXPECT_EQ(TnvEnumNames<TnvElementSubDataType>::Names.size(), 106u);
    EXPECT_EQ(TnvEnumNames<TnvElementAttribute>::Names.size(), 29u);
    EXPECT_EQ(TnvEnumNames<TnvPageAreaElement>::Names.size(), 13u);
    EXPECT_EQ(TnvEnumNames<TnvMergeCondition>::Names.size(), 12u);
    EXPECT_EQ(TnvTypes::EnumToString(nvDT_WWW_URL, false, false), u"nvDT_WWW_URL");
    EXPECT_EQ(static_cast<int>(nvDT_WWW_URL), 105);
    EXPECT_EQ(static_cast<int>(nvEA_SingleChar), 28);
}

TEST(PageCompilerClasses, FamiliesAtBlockEnds) {
    // Mostly values at the edges of the numeric blocks, where a range that is one too short or too
    // long shows first.
    struct Case {
        TnvElementSubDataType type;
        TnvElementMainDataType family;
    } cases[] = {{nvDT_Undefined, nvMT_Undefined},
                 {nvDT_Userdefined, nvMT_Userdefined},
                 {nvDT_Text_DocumentType_Exposed, nvMT_Text},
                 {nvDT_Boolean, nvMT_Boolean},
                 {nvDT_Number_Integer, nvMT_Number},
                 {nvDT_DateTime_Year, nvMT_DateTime},
                 {nvDT_Identifier_License, nvMT_Identifier},
                 {nvDT_Address_FirstName, nvMT_Address},
                 {nvDT_Address_Department, nvMT_Address},
                 {nvDT_Unit_Electricity, nvMT_Unit},
                 {nvDT_CallNumber_Mobile, nvMT_CallNumber},
                 {nvDT_WWW_URL, nvMT_WWW}};
    for (const auto &c : cases)
        EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromSubDataType(c.type), c.family)
            << int(c.type);
}

TEST(PageCompilerClasses, SubDataTypeMatchIsNotSymmetric) {
    auto m = [](int a, int b) {
        return TnvPageCompilerClasses::CheckSubDataTypeMatch(static_cast<TnvElementSubDataType>(a),
                                                             static_cast<TnvElementSubDataType>(b));
    };
    // The second argument is the type asked for. A head such as 15 accepts its member 16, but
    // asking for the member does not accept the head.
    EXPECT_TRUE(m(16, 15));
    EXPECT_FALSE(m(15, 16));
    EXPECT_TRUE(m(18, 18));
    EXPECT_TRUE(m(26, 18));
    EXPECT_FALSE(m(79, 78)); // the address family has no head
    EXPECT_TRUE(m(14, 14));
    // 13 still belongs under head 2, while 14 lies behind the end of that block and matches
    // itself.
    EXPECT_FALSE(m(14, 2));
    EXPECT_TRUE(m(13, 2));
    EXPECT_TRUE(m(105, 103));
}

TEST(PageCompilerClasses, VariantTypesAndIdentifierTexts) {
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(3), nvMT_Number);
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(20), nvMT_Number);
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(7), nvMT_DateTime);
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(11), nvMT_Boolean);
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(8), nvMT_Undefined);
    // 20 counts as a number but the next code, 21, does not; codes without a family give undefined
    // and no error.
    EXPECT_EQ(TnvPageCompilerClasses::GetCommonDataTypeFromVarType(21), nvMT_Undefined);
    EXPECT_EQ(TnvPageCompilerClasses::GetElementDataTypeStr(nvDT_WWW_EMail), u"nvDT_WWW_EMail");
    EXPECT_EQ(TnvPageCompilerClasses::GetElementDataTypeFromStr(u"[nvdt_text]"), nvDT_Text);
    // No prefix is added on this path, so the short name is not found, though brackets and case
    // are still forgiven.
    EXPECT_FALSE(TnvPageCompilerClasses::GetElementDataTypeFromStr(u"Text"));
    EXPECT_FALSE(TnvPageCompilerClasses::GetElementDataTypeFromStr(u""));
}
