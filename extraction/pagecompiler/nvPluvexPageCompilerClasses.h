// The page compiler's vocabulary: its enumerations and bit sets (identifiers are stored in
// the configuration tree as they stand) and TnvPageCompilerClasses, the class methods that map
// sub data types to their family and to and from their identifier text.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes_enums.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace nv {

// A bit set over an enumeration E stored in the unsigned type U: element n is bit n.
template <class E, class U> class TnvBitSet {
public:
    using Storage = U;
    // A default-constructed set has no elements.
    constexpr TnvBitSet() noexcept = default;
    // Elements are joined by OR, so their order and any repetition in the list make no difference.
    constexpr TnvBitSet(std::initializer_list<E> items) noexcept {
        for (E e : items)
            Include(e);
    }
    // Takes the value as it is, including bits that belong to no enumerator. Together with Bits it
    // allows a set to be stored as a number and restored unchanged.
    static constexpr TnvBitSet FromBits(U bits) noexcept {
        TnvBitSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr U Bits() const noexcept { return bits_; }
    // Moves the bit of e to position 0 and masks it. With bits 5, element 2 gives 5 >> 2 = 1 and
    // is contained, while element 1 gives 2, whose lowest bit is 0.
    constexpr bool Contains(E e) const noexcept { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
    constexpr void Include(E e) noexcept {
        // For the narrow storage types the shift is done in int, hence the cast back to U. An
        // element numbered beyond the width of U would be lost in that cast, so an enumeration
        // must not outgrow its set's storage type.
        bits_ = static_cast<U>(bits_ | (U{1} << static_cast<unsigned>(e)));
    }
    constexpr void Exclude(E e) noexcept {
        // Clears one bit and leaves the others; excluding an element that is not there changes
        // nothing.
        bits_ = static_cast<U>(bits_ & ~(U{1} << static_cast<unsigned>(e)));
    }
    // Enumerators with value 0 occupy bit 0 like any other element, so a set holding just
    // nvRP_None has bits 1 and is not empty.
    constexpr bool Empty() const noexcept { return bits_ == 0; }
    friend constexpr bool operator==(TnvBitSet a, TnvBitSet b) noexcept {
        // Compares the stored numbers, so bits without an enumerator, brought in by FromBits, also
        // make two sets differ.
        return a.bits_ == b.bits_;
    }

private:
    U bits_ = 0;
};

// size class of a token's font
enum TnvSizeGroup : uint8_t {
    // The values rise with the size, from 1 for very small to 5 for very large, with 0 for no
    // class.
    nvSG_None,
    nvSG_VerySmall,
    nvSG_Small,
    nvSG_Common,
    nvSG_Large,
    nvSG_VeryLarge,
};
template <> struct TnvEnumNames<TnvSizeGroup> {
    // The position in Names is the enumerator's value, so both lists must keep the same order. Too
    // many names fail to compile, but a missing one leaves an empty text at the end. The same
    // holds for the other name tables below.
    static constexpr std::array<std::string_view, 6> Names{
        "nvSG_None", "nvSG_VerySmall", "nvSG_Small", "nvSG_Common", "nvSG_Large", "nvSG_VeryLarge",
    };
};

// where a linked item or keyword lies relative to a token
enum TnvRelativePosition : uint8_t {
    // Elements of TnvRelativePositions, whose eight bits hold these five values and leave room for
    // three more. Left and above together give 2 + 8 = 10.
    nvRP_None,
    nvRP_Left,
    nvRP_Right,
    nvRP_Above,
    nvRP_Below,
};
template <> struct TnvEnumNames<TnvRelativePosition> {
    static constexpr std::array<std::string_view, 5> Names{
        "nvRP_None", "nvRP_Left", "nvRP_Right", "nvRP_Above", "nvRP_Below",
    };
};

// order in which merge rules are applied
enum TnvProcessPriority : uint8_t {
    // The smallest value is the highest priority, so an ascending sort puts the highest first.
    nvPP_Highest,
    nvPP_High,
    nvPP_Normal,
    nvPP_Low,
    nvPP_Lowest,
};
template <> struct TnvEnumNames<TnvProcessPriority> {
    static constexpr std::array<std::string_view, 5> Names{
        "nvPP_Highest", "nvPP_High", "nvPP_Normal", "nvPP_Low", "nvPP_Lowest",
    };
};

// how a stored compiler definition combines with what is loaded
enum TnvDefinitionMode : uint8_t {
    // Has the value 0, so a zero-initialised mode means extending.
    nvDM_Extend,
    nvDM_New,
};
template <> struct TnvEnumNames<TnvDefinitionMode> {
    static constexpr std::array<std::string_view, 2> Names{
        "nvDM_Extend",
        "nvDM_New",
    };
};

// where a token came from
enum TnvElementSourceType : uint8_t {
    // A zero-initialised source type is undefined rather than one of the real sources.
    nvST_Undefined,
    nvST_OCR,
    nvST_OBR,
    nvST_Digital,
};
template <> struct TnvEnumNames<TnvElementSourceType> {
    static constexpr std::array<std::string_view, 4> Names{
        "nvST_Undefined",
        "nvST_OCR",
        "nvST_OBR",
        "nvST_Digital",
    };
};

// the areas of a page (elements of TnvPageArea)
enum TnvPageAreaElement : uint8_t {
    // Several areas can be combined in one TnvPageArea: header and footer are bits 2 and 4, which
    // gives 4 + 16 = 20. The set itself does not check that the chosen areas go together.
    nvPA_Undefined,
    nvPA_FullPage,
    nvPA_Header,
    nvPA_Body,
    nvPA_Footer,
    nvPA_UpperThird,
    nvPA_MiddleThird,
    nvPA_LowerThird,
    nvPA_UpperQuarter,
    nvPA_Middle,
    nvPA_LowerQuarter,
    nvPA_UpperHalf,
    // Value 12, so bits 13 to 15 of the 16-bit TnvPageArea are still free.
    nvPA_LowerHalf,
};
template <> struct TnvEnumNames<TnvPageAreaElement> {
    static constexpr std::array<std::string_view, 13> Names{
        "nvPA_Undefined",    "nvPA_FullPage",   "nvPA_Header",       "nvPA_Body",
        "nvPA_Footer",       "nvPA_UpperThird", "nvPA_MiddleThird",  "nvPA_LowerThird",
        "nvPA_UpperQuarter", "nvPA_Middle",     "nvPA_LowerQuarter", "nvPA_UpperHalf",
        "nvPA_LowerHalf",
    };
};

// conditions of a merge rule (elements of TnvMergeConditions)
enum TnvMergeCondition : uint8_t {
    // Takes bit 0 of TnvMergeConditions, so a set with this element differs from an empty set.
    nvMC_None,
    nvMC_IgnoreFinalSeparatorChars,
    nvMC_StopAtSplitterChars,
    nvMC_StopAtBrackets,
    nvMC_Detached,
    nvMC_CompileElementsByRegEx,
    nvMC_UppercaseRegExCheck,
    nvMC_IgnoreSeparators,
    nvMC_CompoundAttributeRequirementsOperatorOR,
    nvMC_AllowDuplicateDistanceForDashes,
    // This and the next condition are separate bits; the set type accepts both at once and leaves
    // their priority to the code that reads it.
    nvMC_KeepSpaceBlanks,
    // Value 11, which leaves four free bits in the 16-bit set.
    nvMC_RemoveBlanks,
};
template <> struct TnvEnumNames<TnvMergeCondition> {
    static constexpr std::array<std::string_view, 12> Names{
        "nvMC_None",
        "nvMC_IgnoreFinalSeparatorChars",
        "nvMC_StopAtSplitterChars",
        "nvMC_StopAtBrackets",
        "nvMC_Detached",
        "nvMC_CompileElementsByRegEx",
        "nvMC_UppercaseRegExCheck",
        "nvMC_IgnoreSeparators",
        "nvMC_CompoundAttributeRequirementsOperatorOR",
        "nvMC_AllowDuplicateDistanceForDashes",
        "nvMC_KeepSpaceBlanks",
        "nvMC_RemoveBlanks",
    };
};

// how a merged value is normalised (elements of TnvMergeModifiers)
enum TnvMergeModifier : uint8_t {
    // Value 0 is a real modifier here, unlike in the enumerations that begin with a none or
    // undefined entry. No modifier at all is expressed by an empty TnvMergeModifiers.
    nvMM_UpperCase,
    // A set can hold this together with nvMM_UpperCase, as nothing in TnvBitSet makes elements
    // exclude each other.
    nvMM_LowerCase,
    nvMM_KeepBlanks,
    nvMM_RemoveDashes,
};
template <> struct TnvEnumNames<TnvMergeModifier> {
    static constexpr std::array<std::string_view, 4> Names{
        "nvMM_UpperCase",
        "nvMM_LowerCase",
        "nvMM_KeepBlanks",
        "nvMM_RemoveDashes",
    };
};

// classification of a token text (elements of TnvElementAttributes)
enum TnvElementAttribute : uint8_t {
    // Value 0 is a real attribute, so a token without any classification is an empty set and not
    // nvEA_Text.
    nvEA_Text,
    nvEA_Numeric,
    nvEA_SimpleNumeric,
    nvEA_AlphaNumeric,
    nvEA_StrictInteger,
    nvEA_Float,
    nvEA_StrictText,
    nvEA_ValidNumeric,
    nvEA_StrictFloat,
    nvEA_Identifier,
    nvEA_LowerCase,
    nvEA_UpperCase,
    nvEA_ContainsSublineChars,
    nvEA_ContainsOnlyLowChars,
    nvEA_Separator,
    nvEA_SeparatorGroup,
    nvEA_Dash,
    nvEA_StartsWithDash,
    nvEA_EndsWithDash,
    nvEA_Line,
    nvEA_Splitter,
    nvEA_ContainsOpeningBracket,
    nvEA_ContainsClosingBracket,
    nvEA_OpeningBracket,
    nvEA_ClosingBracket,
    nvEA_Bracket,
    nvEA_Acronym,
    nvEA_CurrencyId,
    // Value 28, which is why TnvElementAttributes needs 32-bit storage; three bits remain for
    // further attributes.
    nvEA_SingleChar,
};
template <> struct TnvEnumNames<TnvElementAttribute> {
    static constexpr std::array<std::string_view, 29> Names{
        "nvEA_Text",
        "nvEA_Numeric",
        "nvEA_SimpleNumeric",
        "nvEA_AlphaNumeric",
        "nvEA_StrictInteger",
        "nvEA_Float",
        "nvEA_StrictText",
        "nvEA_ValidNumeric",
        "nvEA_StrictFloat",
        "nvEA_Identifier",
        "nvEA_LowerCase",
        "nvEA_UpperCase",
        "nvEA_ContainsSublineChars",
        "nvEA_ContainsOnlyLowChars",
        "nvEA_Separator",
        "nvEA_SeparatorGroup",
        "nvEA_Dash",
        "nvEA_StartsWithDash",
        "nvEA_EndsWithDash",
        "nvEA_Line",
        "nvEA_Splitter",
        "nvEA_ContainsOpeningBracket",
        "nvEA_ContainsClosingBracket",
        "nvEA_OpeningBracket",
        "nvEA_ClosingBracket",
        "nvEA_Bracket",
        "nvEA_Acronym",
        "nvEA_CurrencyId",
        "nvEA_SingleChar",
    };
};

// the family of a value
enum TnvElementMainDataType : uint8_t {
    // The order of the families differs from the order of their blocks in TnvElementSubDataType:
    // number comes before text here and after it there. Go from one to the other through
    // GetCommonDataTypeFromSubDataType, not by arithmetic.
    nvMT_Undefined,
    nvMT_Userdefined,
    nvMT_Number,
    nvMT_Boolean,
    nvMT_Text,
    nvMT_DateTime,
    nvMT_Identifier,
    nvMT_Address,
    nvMT_Unit,
    nvMT_CallNumber,
    nvMT_WWW,
};
template <> struct TnvEnumNames<TnvElementMainDataType> {
    // Follows the order of the families above, not that of the sub data type blocks.
    static constexpr std::array<std::string_view, 11> Names{
        "nvMT_Undefined", "nvMT_Userdefined", "nvMT_Number",     "nvMT_Boolean",
        "nvMT_Text",      "nvMT_DateTime",    "nvMT_Identifier", "nvMT_Address",
        "nvMT_Unit",      "nvMT_CallNumber",  "nvMT_WWW",
    };
};

// the fine data type of a token, a field zone or a merge rule (106 values)
enum TnvElementSubDataType : uint8_t {
    // The position of each entry carries meaning: GetCommonDataTypeFromSubDataType finds the
    // family from fixed limits. A new entry needs a place inside its block, a name at the same
    // index and new limits for that block and those after it.
    nvDT_Undefined,
    nvDT_Userdefined,
    // Head of the text block, values 2 to 13. As a compare type in CheckSubDataTypeMatch it
    // accepts the whole block.
    nvDT_Text,
    nvDT_Text_UpperCase,
    nvDT_Text_Separator,
    nvDT_Text_SeparatorGroup,
    nvDT_Text_Splitter,
    nvDT_Text_Bracket,
    nvDT_Text_Abbreviation,
    nvDT_Text_Acronym,
    nvDT_Text_KeyWord,
    nvDT_Text_KeyWord_Exposed,
    nvDT_Text_DocumentType,
    nvDT_Text_DocumentType_Exposed,
    // Value 14, a family with a single member and so without a need for a head.
    nvDT_Boolean,
    // Head of the number block, values 15 to 17.
    nvDT_Number,
    nvDT_Number_Float,
    nvDT_Number_Integer,
    // Opens the date and time block, values 18 to 26. It is both the plain date type and the head,
    // so comparing with it also accepts times, weeks and years.
    nvDT_DateTime_Date,
    // The three types with a fixed order also tell the calendar-week reader which of two two-digit
    // numbers is the year; the plain date type does not.
    nvDT_DateTime_Date_YMD,
    nvDT_DateTime_Date_DMY,
    nvDT_DateTime_Date_MDY,
    nvDT_DateTime_Time,
    nvDT_DateTime_Week,
    nvDT_DateTime_Month,
    nvDT_DateTime_Day,
    nvDT_DateTime_Year,
    // Head of the largest block, values 27 to 77.
    nvDT_Identifier,
    nvDT_Identifier_SWIFT,
    nvDT_Identifier_IBAN,
    nvDT_Identifier_BAN,
    nvDT_Identifier_BLZ,
    nvDT_Identifier_TAX,
    nvDT_Identifier_VAT,
    nvDT_Identifier_TIN,
    nvDT_Identifier_ETIN,
    nvDT_Identifier_AGS,
    nvDT_Identifier_PIN,
    nvDT_Identifier_TAN,
    nvDT_Identifier_UID,
    nvDT_Identifier_UUID,
    nvDT_Identifier_SSN,
    nvDT_Identifier_IDENTITY,
    nvDT_Identifier_MID,
    nvDT_Identifier_AIN,
    nvDT_Identifier_EIN,
    nvDT_Identifier_ISIN,
    nvDT_Identifier_WKN,
    nvDT_Identifier_ISBN,
    nvDT_Identifier_WEEE,
    nvDT_Identifier_VIN,
    nvDT_Identifier_IMDB,
    nvDT_Identifier_IMEI,
    nvDT_Identifier_GINC,
    nvDT_Identifier_COMREG,
    nvDT_Identifier_CCN,
    nvDT_Identifier_GLN,
    nvDT_Identifier_EAN,
    nvDT_Identifier_GTIN,
    nvDT_Identifier_ISMN,
    nvDT_Identifier_ISRC,
    nvDT_Identifier_ISSN,
    nvDT_Identifier_PZN,
    nvDT_Identifier_EPC,
    nvDT_Identifier_WMI,
    nvDT_Identifier_WPMI,
    nvDT_Identifier_Document,
    nvDT_Identifier_Customer,
    nvDT_Identifier_Creditor,
    nvDT_Identifier_Debitor,
    nvDT_Identifier_Order,
    nvDT_Identifier_OrderConfirmation,
    nvDT_Identifier_Invoice,
    nvDT_Identifier_DeliveryNote,
    nvDT_Identifier_Article,
    nvDT_Identifier_Offer,
    nvDT_Identifier_Contract,
    nvDT_Identifier_License,
    // The address block, values 78 to 89, starts without a head. CheckSubDataTypeMatch therefore
    // matches an address type just with itself, and no entry stands for any address.
    nvDT_Address_FirstName,
    nvDT_Address_LastName,
    nvDT_Address_Title,
    nvDT_Address_Company,
    nvDT_Address_Country,
    nvDT_Address_StreetName,
    nvDT_Address_StreetNumber,
    nvDT_Address_PostCode,
    nvDT_Address_City,
    nvDT_Address_State,
    nvDT_Address_PObox,
    nvDT_Address_Department,
    // Head of the unit block, values 90 to 98.
    nvDT_Unit,
    nvDT_Unit_Length,
    nvDT_Unit_Weight,
    nvDT_Unit_Area,
    nvDT_Unit_Volume,
    nvDT_Unit_Piece,
    nvDT_Unit_Ratio,
    nvDT_Unit_Currency,
    nvDT_Unit_Electricity,
    // Head of the call number block, values 99 to 102.
    nvDT_CallNumber,
    nvDT_CallNumber_Phone,
    nvDT_CallNumber_Fax,
    nvDT_CallNumber_Mobile,
    // Head of the last block, values 103 to 105. Entries appended after it fall to nvMT_Undefined
    // until the limits are extended.
    nvDT_WWW,
    nvDT_WWW_EMail,
    nvDT_WWW_URL,
};
template <> struct TnvEnumNames<TnvElementSubDataType> {
    // Indexed by value like the other name tables. These texts serve in both directions, for
    // writing and for reading a type, so renaming one means that texts stored under the former
    // name are no longer recognised.
    static constexpr std::array<std::string_view, 106> Names{
        "nvDT_Undefined",
        "nvDT_Userdefined",
        "nvDT_Text",
        "nvDT_Text_UpperCase",
        "nvDT_Text_Separator",
        "nvDT_Text_SeparatorGroup",
        "nvDT_Text_Splitter",
        "nvDT_Text_Bracket",
        "nvDT_Text_Abbreviation",
        "nvDT_Text_Acronym",
        "nvDT_Text_KeyWord",
        "nvDT_Text_KeyWord_Exposed",
        "nvDT_Text_DocumentType",
        "nvDT_Text_DocumentType_Exposed",
        "nvDT_Boolean",
        "nvDT_Number",
        "nvDT_Number_Float",
        "nvDT_Number_Integer",
        "nvDT_DateTime_Date",
        "nvDT_DateTime_Date_YMD",
        "nvDT_DateTime_Date_DMY",
        "nvDT_DateTime_Date_MDY",
        "nvDT_DateTime_Time",
        "nvDT_DateTime_Week",
        "nvDT_DateTime_Month",
        "nvDT_DateTime_Day",
        "nvDT_DateTime_Year",
        "nvDT_Identifier",
        "nvDT_Identifier_SWIFT",
        "nvDT_Identifier_IBAN",
        "nvDT_Identifier_BAN",
        "nvDT_Identifier_BLZ",
        "nvDT_Identifier_TAX",
        "nvDT_Identifier_VAT",
        "nvDT_Identifier_TIN",
        "nvDT_Identifier_ETIN",
        "nvDT_Identifier_AGS",
        "nvDT_Identifier_PIN",
        "nvDT_Identifier_TAN",
        "nvDT_Identifier_UID",
        "nvDT_Identifier_UUID",
        "nvDT_Identifier_SSN",
        "nvDT_Identifier_IDENTITY",
        "nvDT_Identifier_MID",
        "nvDT_Identifier_AIN",
        "nvDT_Identifier_EIN",
        "nvDT_Identifier_ISIN",
        "nvDT_Identifier_WKN",
        "nvDT_Identifier_ISBN",
        "nvDT_Identifier_WEEE",
        "nvDT_Identifier_VIN",
        "nvDT_Identifier_IMDB",
        "nvDT_Identifier_IMEI",
        "nvDT_Identifier_GINC",
        "nvDT_Identifier_COMREG",
        "nvDT_Identifier_CCN",
        "nvDT_Identifier_GLN",
        "nvDT_Identifier_EAN",
        "nvDT_Identifier_GTIN",
        "nvDT_Identifier_ISMN",
        "nvDT_Identifier_ISRC",
        "nvDT_Identifier_ISSN",
        "nvDT_Identifier_PZN",
        "nvDT_Identifier_EPC",
        "nvDT_Identifier_WMI",
        "nvDT_Identifier_WPMI",
        "nvDT_Identifier_Document",
        "nvDT_Identifier_Customer",
        "nvDT_Identifier_Creditor",
        "nvDT_Identifier_Debitor",
        "nvDT_Identifier_Order",
        "nvDT_Identifier_OrderConfirmation",
        "nvDT_Identifier_Invoice",
        "nvDT_Identifier_DeliveryNote",
        "nvDT_Identifier_Article",
        "nvDT_Identifier_Offer",
        "nvDT_Identifier_Contract",
        "nvDT_Identifier_License",
        "nvDT_Address_FirstName",
        "nvDT_Address_LastName",
        "nvDT_Address_Title",
        "nvDT_Address_Company",
        "nvDT_Address_Country",
        "nvDT_Address_StreetName",
        "nvDT_Address_StreetNumber",
        "nvDT_Address_PostCode",
        "nvDT_Address_City",
        "nvDT_Address_State",
        "nvDT_Address_PObox",
        "nvDT_Address_Department",
        "nvDT_Unit",
        "nvDT_Unit_Length",
        "nvDT_Unit_Weight",
        "nvDT_Unit_Area",
        "nvDT_Unit_Volume",
        "nvDT_Unit_Piece",
        "nvDT_Unit_Ratio",
        "nvDT_Unit_Currency",
        "nvDT_Unit_Electricity",
        "nvDT_CallNumber",
        "nvDT_CallNumber_Phone",
        "nvDT_CallNumber_Fax",
        "nvDT_CallNumber_Mobile",
        "nvDT_WWW",
        "nvDT_WWW_EMail",
        "nvDT_WWW_URL",
    };
};

using TnvRelativePositions = TnvBitSet<TnvRelativePosition, uint8_t>;
using TnvPageArea = TnvBitSet<TnvPageAreaElement, uint16_t>;
using TnvMergeConditions = TnvBitSet<TnvMergeCondition, uint16_t>;
using TnvMergeModifiers = TnvBitSet<TnvMergeModifier, uint8_t>;
using TnvElementAttributes = TnvBitSet<TnvElementAttribute, uint32_t>;

// Class methods over the sub data types; no state.
struct TnvPageCompilerClasses {
    // Forbids objects of this type; its functions are called through the type name.
    TnvPageCompilerClasses() = delete;

    // The family of the block that holds DataType; nvMT_Undefined for nvDT_Undefined.
    static TnvElementMainDataType GetCommonDataTypeFromSubDataType(TnvElementSubDataType DataType);
    // True when CheckDataType fits CompareDataType: equal values, or CompareDataType is a
    // family head (Text, Number, DateTime_Date, Identifier, Unit, CallNumber, WWW) and
    // CheckDataType belongs to its family. Not symmetric.
    static bool CheckSubDataTypeMatch(TnvElementSubDataType CheckDataType,
                                      TnvElementSubDataType CompareDataType);
    // The family of a Variant type code: numbers, dates and Booleans; nvMT_Undefined else.
    static TnvElementMainDataType GetCommonDataTypeFromVarType(uint16_t VarType);
    // The full identifier ("nvDT_WWW_EMail").
    static String GetElementDataTypeStr(TnvElementSubDataType DataType);
    // The sub data type whose identifier the text names ("[" "]" dropped, ASCII case
    // ignored, no prefix added); nothing when none does.
    static std::optional<TnvElementSubDataType> GetElementDataTypeFromStr(StringView DataType);
};

} // namespace nv
