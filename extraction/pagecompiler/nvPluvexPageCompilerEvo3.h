// The page compiler's tools and definitions: token classification and OCR-fault repair
// (TnvStringTools), page items with their fonts and links, the word lists and merge rules of
// a compiler definition (built-in, or loaded from the configuration tree) and table columns.
#pragma once

#include "extraction/pagecompiler/nvPluvexPageCompilerClasses.h"
#include "extraction/pagecompiler/nvPluvexPageCompilerDefaults.h"
#include "foundation/nvBase.h"
#include "foundation/nvGenerics.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class TnvConfigManager;
struct TConfigSubtree;

// A word list of the page compiler: kept sorted by the locale's order without regard to case;
// texts that the collation alone would take as equal but that differ in more than case
// ("KM2" and "KM²") stay two entries.
class TnvWordList : public TStringList {
public:
    TnvWordList();
    int CompareStrings(const String &S1, const String &S2) const override;
};

// ---- token classification ---------------------------------------------------------------

// Class methods on the text of one token; texts are looked at one 16-bit code unit at a time.
struct TnvStringTools {
    TnvStringTools() = delete;

    static bool IsNumeric(StringView Text);
    static bool IsSimpleNumeric(StringView Text);
    static bool IsValidNumeric(StringView Text);
    static bool IsAlphaNumeric(StringView Text);
    static bool IsFloat(StringView Text);
    static bool IsStrictInteger(StringView Text);
    static bool IsStrictFloat(StringView Text, TnvPageArea PageArea, TnvSizeGroup SizeGroup);
    static bool IsIdentifier(StringView Text);
    static bool IsLowerCase(StringView Text);
    static bool IsUpperCase(StringView Text, bool AllowPoints);
    static bool IsText(StringView Text);
    static bool IsStrictText(StringView Text);
    static bool IsSeparator(StringView Text);
    static bool IsSeparatorGroup(StringView Text);
    static bool IsDash(StringView Text);
    static bool IsLine(StringView Text);
    static bool IsSplitter(StringView Text);
    static bool IsOpeningBracket(StringView Text);
    static bool IsClosingBracket(StringView Text);
    static bool IsAcronym(StringView Text);
    static bool IsCurrencyId(StringView Text);
    static bool StartsWithDash(StringView Text);
    static bool EndsWithDash(StringView Text);
    static bool ContainsOnlyLowChars(StringView Text);
    static bool ContainsSublineChars(StringView Text);
    static bool ContainsOpeningBracket(StringView Text);
    static bool ContainsClosingBracket(StringView Text);
    static bool ContainsOnlyBarChars(StringView Text);

    // Every predicate folded into one attribute set.
    static TnvElementAttributes GetAttributes(StringView Value, TnvPageArea PageArea,
                                              TnvSizeGroup SizeGroup);
    // Letters read in place of digits repaired when Confidence is 85 or below.
    static String FixTypicalOCRRecognitionFaults(const String &Text, double Confidence);

    // True when the first match of RegEx in TestString is the whole TestString (upper-cased
    // first with UpperCaseTest). An engine error writes one line to standard output and gives
    // false.
    static bool ValidateStringByTRegEx(const String &RegEx, const String &TestString,
                                       bool UpperCaseTest);
    static bool ValidateStringByPerlRegEx(const String &RegEx, const String &TestString,
                                          bool UpperCaseTest);
    // Every non-empty match of RegEx in Text (Results cleared first); the number of results.
    // An invalid pattern raises.
    static int32_t GetAllRegExResults(const String &Text, const String &RegEx,
                                      TStringList &Results);

    // True when neither character occurs, or each occurs once with First before Second.
    static bool ValidateCharOrder(char16_t First, char16_t Second, StringView TestString);
    // Text characters kept, every other character a blank, runs of blanks made one.
    static String ExtractText(StringView Text);
    static String RemoveSeparators(StringView Text, bool KeepBlanks, bool MergeBlanks,
                                   bool RemoveOnlyInnerSeparators);

    // ä ö ü Ä Ö Ü written as ae oe ue AE OE UE.
    static String ExpandUmlauts(const String &AString);
    // Fills List (cleared first) with the entries; dots removed with RemoveDots, the
    // umlaut-expanded form added as well when it differs with ExpandUmlauts.
    static bool ConstArrayToStringList(TnvConstStringArray ConstArray, TStringList &List,
                                       bool RemoveDots, bool ExpandUmlauts);
    // The same for the lines of a stored list text (trimmed first).
    static bool R8ListToStringList(const String &R8ListText, TStringList &List, bool RemoveDots,
                                   bool ExpandUmlauts);
    // The lines of a stored list text (trimmed first), in order.
    static TStringArray R8ListToConstArray(const String &R8ListText);
    // A new list, sorted, ignoring duplicates, both without regard to case.
    static std::unique_ptr<TStringList> CreateSortedList();
};

// ---- page items ----------------------------------------------------------------------------

// Font of a page item: size in points (Size reads it rounded, halves to even).
class TnvPageItemFont {
public:
    TnvPageItemFont() = default;
    // Copies name, size, style and size group into Font.
    void Assign(TnvPageItemFont &Font) const;

    int32_t Size() const;
    void SetSize(int32_t Value) { FSize = Value; }
    double SizeReal() const { return FSize; }
    void SetSizeReal(double Value) { FSize = Value; }

    String Name;
    TFontStyles Style;
    TnvSizeGroup SizeGroup = nvSG_None;

private:
    double FSize = 0;
};

// A link from a page item to another one; the distance is never negative.
class TnvPageItemLink {
public:
    TnvPageItemLink(int32_t ItemId, TnvRelativePosition Position, int32_t Distance);
    int32_t ItemId = 0;
    TnvRelativePosition Position = nvRP_None;
    int32_t Distance() const { return FDistance; }
    void SetDistance(int32_t Value);

private:
    int32_t FDistance = 0;
};

// The links of an item; owns them. At most one left and one right link.
class TnvPageItemLinks {
public:
    // Takes Item in every case; keeps it or frees it.
    void AddOrSet(std::unique_ptr<TnvPageItemLink> Item, bool OnlyWhenItIsCloser);
    TnvPageItemLink *LeftItem() const;
    void SetLeftItem(std::unique_ptr<TnvPageItemLink> Item);
    TnvPageItemLink *RightItem() const;
    void SetRightItem(std::unique_ptr<TnvPageItemLink> Item);
    int32_t GetLinkItemListId(int32_t ItemId) const;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TnvPageItemLink *Items(int32_t Index) const { return FItems.at(Index).get(); }

private:
    TnvPageItemLink *FirstAt(TnvRelativePosition Position) const;
    void ReplaceAt(TnvRelativePosition Position, std::unique_ptr<TnvPageItemLink> Item);
    std::vector<std::unique_ptr<TnvPageItemLink>> FItems;
};

// One token of a recognised page (coordinates in twips).
class TnvPageItem {
public:
    TnvPageItem();
    TnvPageItem(const TnvPageItem &) = delete;
    TnvPageItem &operator=(const TnvPageItem &) = delete;

    int32_t ItemId() const { return FItemId; }
    int32_t RedirectItemId() const { return FRedirectItemId; }
    // Ignored when Value is the item's own id.
    void SetRedirectItemId(int32_t Value);
    TRect Rect;
    const String &Text() const { return FText; }
    // Stores the OCR-repaired text (at the item's confidence) and the attributes of the text
    // as given.
    void SetText(const String &Value);
    Variant Value;
    TnvPageItemFont &Font() const { return *FFont; }
    // The item takes Value as its font; its own font given back changes nothing.
    void SetFont(std::unique_ptr<TnvPageItemFont> Value);
    double Confidence = 0;
    TnvElementAttributes Attributes;
    TnvPageItemLinks &Links() const { return *FLinks; }
    TnvPageArea PageArea;
    int32_t Line = -1;
    TnvElementSourceType SourceType() const { return FSourceType; }
    TnvElementMainDataType CommonDataType() const { return FCommonDataType; }
    TnvElementSubDataType DataType() const { return FDataType; }
    void SetDataType(TnvElementSubDataType Value);
    String UserDataType;
    bool Validated = false;

    int32_t XCenter() const;
    int32_t YCenter() const;
    int32_t CharWidth() const;

    bool IsText() const { return Attributes.Contains(nvEA_Text); }
    bool IsNumeric() const { return Attributes.Contains(nvEA_Numeric); }
    bool IsSimpleNumeric() const { return Attributes.Contains(nvEA_SimpleNumeric); }
    bool IsAlphaNumeric() const { return Attributes.Contains(nvEA_AlphaNumeric); }
    bool IsStrictInteger() const { return Attributes.Contains(nvEA_StrictInteger); }
    bool IsFloat() const { return Attributes.Contains(nvEA_Float); }
    bool IsStrictText() const { return Attributes.Contains(nvEA_StrictText); }
    bool IsValidNumeric() const { return Attributes.Contains(nvEA_ValidNumeric); }
    bool IsStrictFloat() const { return Attributes.Contains(nvEA_StrictFloat); }
    bool IsIdentifier() const { return Attributes.Contains(nvEA_Identifier); }
    bool IsLowerCase() const { return Attributes.Contains(nvEA_LowerCase); }
    bool IsUpperCase() const { return Attributes.Contains(nvEA_UpperCase); }
    bool ContainsSublineChars() const { return Attributes.Contains(nvEA_ContainsSublineChars); }
    bool ContainsOnlyLowChars() const { return Attributes.Contains(nvEA_ContainsOnlyLowChars); }
    bool IsSeparator() const { return Attributes.Contains(nvEA_Separator); }
    bool IsSeparatorGroup() const { return Attributes.Contains(nvEA_SeparatorGroup); }
    bool IsDash() const { return Attributes.Contains(nvEA_Dash); }
    bool StartsWithDash() const { return Attributes.Contains(nvEA_StartsWithDash); }
    bool EndsWithDash() const { return Attributes.Contains(nvEA_EndsWithDash); }
    bool IsLine() const { return Attributes.Contains(nvEA_Line); }
    bool IsSplitter() const { return Attributes.Contains(nvEA_Splitter); }
    bool ContainsOpeningBrackets() const {
        return Attributes.Contains(nvEA_ContainsOpeningBracket);
    }
    bool ContainsClosingBrackets() const {
        return Attributes.Contains(nvEA_ContainsClosingBracket);
    }
    bool IsOpeningBracket() const { return Attributes.Contains(nvEA_OpeningBracket); }
    bool IsClosingBracket() const { return Attributes.Contains(nvEA_ClosingBracket); }
    bool IsBracket() const { return Attributes.Contains(nvEA_Bracket); }
    bool IsAcronym() const { return Attributes.Contains(nvEA_Acronym); }
    bool IsCurrencyId() const { return Attributes.Contains(nvEA_CurrencyId); }

    // Bottom := Top + Height and the font size from the height.
    void SetHeightAndFontSize(int32_t Height);
    // Copies this item into Item (the receiving side); the item itself changes nothing.
    void Assign(TnvPageItem &Item) const;

private:
    int32_t FItemId = -1;
    int32_t FRedirectItemId = -1;
    String FText;
    std::unique_ptr<TnvPageItemFont> FFont;
    std::unique_ptr<TnvPageItemLinks> FLinks;
    TnvElementSourceType FSourceType = nvST_OCR;
    String FRawSubSourceType;
    TnvElementMainDataType FCommonDataType = nvMT_Undefined;
    TnvElementSubDataType FDataType = nvDT_Undefined;
};

// Unit conversions between heights in twips and font sizes in points.
struct TnvPageElementsCompilerTools {
    TnvPageElementsCompilerTools() = delete;
    static double GetFontSizeFromHeight(int32_t Height);
    // Rounded half to even and clamped to the 32-bit range (0 for a size that is no number).
    static int32_t GetHeightFromFontSize(double FontSize);
};

// ---- compiler definitions in the configuration tree ---------------------------------------

// The node of the compiler definitions in the configuration tree.
inline constexpr char16_t kPluvexCompilerRoot[] = u"/norvik/Software/norvik Pluvex/Compiler/";

// Reads compiler definitions through one configuration-tree object, each definition (its node
// with everything below it) once: the word lists and the merge rules of one definition chain
// share the reads.
class TnvCompilerDefinitionReader {
public:
    explicit TnvCompilerDefinitionReader(TnvConfigManager &Tree);
    ~TnvCompilerDefinitionReader();
    TnvCompilerDefinitionReader(const TnvCompilerDefinitionReader &) = delete;
    TnvCompilerDefinitionReader &operator=(const TnvCompilerDefinitionReader &) = delete;
    // The subtree of the definition Name (Exists false when there is none); raises Failure
    // with the tree's message in parentheses when the read fails.
    const TConfigSubtree &Read(const String &Name, const String &Failure);

private:
    TnvConfigManager &FTree;
    std::vector<std::pair<String, std::unique_ptr<TConfigSubtree>>> FRead;
};

// ---- word lists ----------------------------------------------------------------------------

// The 30 word lists of a compiler definition, each sorted and without duplicates (case
// ignored). Created with the built-in defaults.
class TnvPageCompilerLists {
public:
    TnvPageCompilerLists();
    // Every list empty (no defaults).
    struct EmptyTag {};
    explicit TnvPageCompilerLists(EmptyTag);
    TnvPageCompilerLists(const TnvPageCompilerLists &) = delete;
    TnvPageCompilerLists &operator=(const TnvPageCompilerLists &) = delete;

    // Every list takes a copy of the list of Source (Source itself changes nothing).
    void Assign(const TnvPageCompilerLists &Source);
    // Replaces the lists with those of the named compiler definition; an empty name does
    // nothing. On an error the lists stay as they were.
    void LoadFromR8(const String &Definition);
    // The same over a configuration-tree object the caller holds.
    void LoadFromR8(const String &Definition, TnvConfigManager &Tree);
    void LoadFromR8(const String &Definition, TnvCompilerDefinitionReader &Reader);
    // Exchanges every list with Other (no copy).
    void Swap(TnvPageCompilerLists &Other) noexcept;

    std::unique_ptr<TStringList> CURRENCY_CODES, CURRENCY_SYMBOLS, KEYWORDS_COMMON,
        MERGEWORDS_IDENTIFIER, MERGEWORDS_SPACETYPED, SPLITWORDS_IDENTIFIER, SPLITWORDS_NUMERIC,
        STOPWORDS_WWW, UNITS_AREA, UNITS_LENGTH, UNITS_PIECE, UNITS_RATIO, UNITS_VOLUME,
        UNITS_WEIGHT, UNITS_ELECTRICITY, UNITS, UNITS_NORM_AREA, UNITS_NORM_LENGTH,
        UNITS_NORM_PIECE, UNITS_NORM_RATIO, UNITS_NORM_VOLUME, UNITS_NORM_WEIGHT,
        UNITS_NORM_ELECTRICITY, UNITS_NORM, ABBREVIATIONS, DOCUMENTTYPES, SUFFIXES_KEYWORDS_NUMBERS,
        SUFFIXES_KEYWORDS_DATES, PREFIXES_KEYWORDS_NUMBERS, PREFIXES_KEYWORDS_DATES;

    // The 30 lists in declaration order.
    std::vector<TStringList *> All() const;
};

// ---- merge definitions ---------------------------------------------------------------------

// One merge rule of the page compiler.
class TnvPageCompilerMergeDefinition {
public:
    TnvPageCompilerMergeDefinition();
    TnvPageCompilerMergeDefinition(const TnvPageCompilerMergeDefinition &) = delete;
    TnvPageCompilerMergeDefinition &operator=(const TnvPageCompilerMergeDefinition &) = delete;
    // Copies every property and the four lists from Source.
    void Assign(const TnvPageCompilerMergeDefinition &Source);

    String Name;
    String Description;
    TnvElementAttributes AttributeRequirements;
    TnvElementAttributes FinalAttributeRequirements;
    TnvMergeConditions MergeConditions;
    TnvMergeModifiers MergeModifiers;
    TStringList &ValidationRegEx() const { return *FValidationRegEx; }
    TStringList &ExclusionRegEx() const { return *FExclusionRegEx; }
    TStringList &MasterKeyWords() const { return *FMasterKeyWords; }
    TStringList &KeyWords() const { return *FKeyWords; }
    TnvRelativePositions KeyWordPositions;
    double KeyWordAccurracy = 80.0;
    bool AutoKeyWords = false;
    double MaxCharDistanceFactor = 1.0;
    String Script;
    TnvElementSubDataType DataType = nvDT_Undefined;
    String UserDataType;
    int32_t MinLength = 0;
    int32_t MaxLength = 0;
    TnvPageArea PageArea;
    TnvProcessPriority ProcessPriority = nvPP_Highest;

private:
    std::unique_ptr<TStringList> FValidationRegEx, FExclusionRegEx, FMasterKeyWords, FKeyWords;
};

// The merge rules of a compiler definition by name (exact, case matters); owns them.
// Created with the 30 built-in rules.
class TnvPageCompilerMergeDefinitions : public TnvObjectDictionary<TnvPageCompilerMergeDefinition> {
public:
    TnvPageCompilerMergeDefinitions();
    // An empty collection (no built-in rules).
    struct EmptyTag {};
    explicit TnvPageCompilerMergeDefinitions(EmptyTag);

    // A new rule added under Name; a present name raises the duplicate-key error.
    TnvPageCompilerMergeDefinition *AddDefinition(
        const String &Name, TnvProcessPriority ProcessPriority,
        TnvElementAttributes AttributeRequirements, TnvElementAttributes FinalAttributeRequirements,
        TnvMergeConditions MergeConditions, TnvMergeModifiers MergeModifiers,
        TnvElementSubDataType DataType, TnvConstStringArray ValidationRegEx,
        TnvConstStringArray ExclusionRegEx, TnvConstStringArray KeyWords,
        TnvRelativePositions KeyWordPositions, double KeyWordAccurracy, bool AutoKeyWords,
        double MaxDistanceFactor, int32_t MinLength, int32_t MaxLength, TnvPageArea PageArea,
        const String &UserDataType, const String &Script, const String &Description);
    void InitDefaultMergeDefinitions();
    // Loads a stored compiler definition with its parent chain: the chain is read and
    // converted first and applied only when all of it is; on an error the rules stay as they
    // were and the error reaches the caller.
    void LoadFromR8(const String &Definition);
    void LoadFromR8(const String &Definition, TnvConfigManager &Tree);
    void LoadFromR8(const String &Definition, TnvCompilerDefinitionReader &Reader);
    // Copies of the rules of Source replace the rules (Source itself changes nothing).
    void Assign(const TnvPageCompilerMergeDefinitions &Source);
    void Swap(TnvPageCompilerMergeDefinitions &Other) noexcept;

private:
    // One change of a definition chain: clear every rule, or put a rule under its name.
    struct LoadStep {
        bool ClearAll = false;
        std::unique_ptr<TnvPageCompilerMergeDefinition> Rule;
    };
    // Reads the chain into steps without changing the rules; raises on any error.
    static void CollectDefinition(const String &Definition, TnvCompilerDefinitionReader &Reader,
                                  std::vector<String> &Visited, std::vector<LoadStep> &Steps);
    static std::unique_ptr<TnvPageCompilerMergeDefinition> MakeDefinition(
        const String &Name, TnvProcessPriority ProcessPriority,
        TnvElementAttributes AttributeRequirements, TnvElementAttributes FinalAttributeRequirements,
        TnvMergeConditions MergeConditions, TnvMergeModifiers MergeModifiers,
        TnvElementSubDataType DataType, TnvConstStringArray ValidationRegEx,
        TnvConstStringArray ExclusionRegEx, TnvConstStringArray KeyWords,
        TnvRelativePositions KeyWordPositions, double KeyWordAccurracy, bool AutoKeyWords,
        double MaxDistanceFactor, int32_t MinLength, int32_t MaxLength, TnvPageArea PageArea,
        const String &UserDataType, const String &Script, const String &Description);
};

// ---- table columns -------------------------------------------------------------------------

class TnvTableColumn {
public:
    struct TnvLineHit {
        TnvTableColumn *Column = nullptr;
        int32_t ItemId = 0;
    };
    using TnvLineHits = std::vector<TnvLineHit>;

    explicit TnvTableColumn(const String &Name);
    TnvTableColumn(const TnvTableColumn &) = delete;
    TnvTableColumn &operator=(const TnvTableColumn &) = delete;
    // Copies name, data type, automatic-keywords flag, page item reference and master
    // keywords from Source.
    void Assign(const TnvTableColumn &Source);

    const String &Name() const { return FName; }
    TnvElementMainDataType DataType() const { return FDataType; }
    void SetDataType(TnvElementMainDataType Value) { FDataType = Value; }
    TStringList &KeyWords() const { return *FKeyWords; }
    TStringList &MasterKeyWords() const { return *FMasterKeyWords; }
    bool AutoKeyWords = false;
    // The page item that stands for the column; not owned.
    TnvPageItem *PageItem() const { return FPageItem; }
    const TRect &ColumnZone() const { return FColumnZone; }
    const TRect &ColumnHeaderZone() const { return FColumnHeaderZone; }
    // Possible item hits per page line.
    TnvDictionary<int32_t, TnvLineHits> &Hits() { return FHits; }

private:
    String FName;
    TnvElementMainDataType FDataType = nvMT_Undefined;
    std::unique_ptr<TStringList> FKeyWords, FMasterKeyWords;
    TnvPageItem *FPageItem = nullptr;
    TRect FColumnZone, FColumnHeaderZone;
    TnvDictionary<int32_t, TnvLineHits> FHits{10};
};

// The columns of a table by name (exact); owns them.
class TnvTableColumns : public TnvObjectDictionary<TnvTableColumn> {
public:
    TnvTableColumns();
    TnvTableColumn *AddColumn(const String &Name, TnvElementMainDataType DataType,
                              bool AutoKeyWords);
    void Assign(const TnvTableColumns &Source);
    const TRect &HeaderZone() const { return FHeaderZone; }
    int32_t ColumnsFound() const;

private:
    TRect FHeaderZone;
};

} // namespace nv
