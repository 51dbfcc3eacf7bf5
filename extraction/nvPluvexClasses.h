// The Pluvex vocabulary: enumerations, sets and records of template-based extraction shared
// by projects, forms, fields, recognised pages and the tools object. Records are plain values
// that own their texts and arrays.
#pragma once

#include "extraction/nvPluvexResultBounds.h"
#include "extraction/pagecompiler/nvPluvexPageCompilerClasses.h"
#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvTypes_enums.h"
#include "foundation/nvVariant.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

// kind of a form field; a stored field without a readable kind is an extraction field
enum TnvPluvexFieldType : uint8_t {
    nvXFT_Unknown,
    nvXFT_Identifier,
    nvXFT_Extraction,
    nvXFT_Splitter,
};
template <> struct TnvEnumNames<TnvPluvexFieldType> {
    static constexpr std::array<std::string_view, 4> Names{
        "nvXFT_Unknown",
        "nvXFT_Identifier",
        "nvXFT_Extraction",
        "nvXFT_Splitter",
    };
};

// whether a field belongs to the document header or to the positions (table rows); decides which
// field scheme of the project applies
enum TnvPluvexFieldScope : uint8_t {
    nvXFS_None,
    nvXFS_Header,
    nvXFS_Position,
};
template <> struct TnvEnumNames<TnvPluvexFieldScope> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvXFS_None",
        "nvXFS_Header",
        "nvXFS_Position",
    };
};

// what a zone holds; the two mark types make a field Boolean
enum TnvPluvexZoneType : uint8_t {
    nvXZT_Object,
    nvXZT_Text,
    nvXZT_Barcode,
    nvXZT_Blackness,
    nvXZT_OMR_Rectangle,
    nvXZT_OMR_Oval,
    nvXZT_Classify,
};
template <> struct TnvEnumNames<TnvPluvexZoneType> {
    static constexpr std::array<std::string_view, 7> Names{
        "nvXZT_Object",        "nvXZT_Text",     "nvXZT_Barcode",  "nvXZT_Blackness",
        "nvXZT_OMR_Rectangle", "nvXZT_OMR_Oval", "nvXZT_Classify",
    };
};

// business meaning of a field's value
enum TnvPluvexBusinessFieldType : uint8_t {
    nvXBT_Undefined,
    nvXBT_Quantity,
    nvXBT_QuantityUnit,
    nvXBT_SinglePrice,
    nvXBT_PriceUnit,
    nvXBT_TotalNetAmount,
    nvXBT_GrossAmount,
    nvXBT_NetAmount,
    nvXBT_TaxAmount,
    nvXBT_TaxRate,
    nvXBT_DiscountAmount,
    nvXBT_DiscountRate,
    nvXBT_ExtraChargesAmount,
    nvXBT_ExtraChargesRate,
    nvXBT_CalendarWeek,
    nvXBT_MaterialNumber,
};
template <> struct TnvEnumNames<TnvPluvexBusinessFieldType> {
    static constexpr std::array<std::string_view, 16> Names{
        "nvXBT_Undefined",          "nvXBT_Quantity",
        "nvXBT_QuantityUnit",       "nvXBT_SinglePrice",
        "nvXBT_PriceUnit",          "nvXBT_TotalNetAmount",
        "nvXBT_GrossAmount",        "nvXBT_NetAmount",
        "nvXBT_TaxAmount",          "nvXBT_TaxRate",
        "nvXBT_DiscountAmount",     "nvXBT_DiscountRate",
        "nvXBT_ExtraChargesAmount", "nvXBT_ExtraChargesRate",
        "nvXBT_CalendarWeek",       "nvXBT_MaterialNumber",
    };
};

// how strictly a value must lie inside its zone
enum TnvPluvexZoneAccuracy : uint8_t {
    nvXZA_Strict,
    nvXZA_Loose,
};
template <> struct TnvEnumNames<TnvPluvexZoneAccuracy> {
    static constexpr std::array<std::string_view, 2> Names{
        "nvXZA_Strict",
        "nvXZA_Loose",
    };
};

// unit of a field's zones: twips (1/1440 inch) or percent of the page
enum TnvPluvexCoordinatesMode : uint8_t {
    nvXCM_Twips,
    nvXCM_Dynamic,
};
template <> struct TnvEnumNames<TnvPluvexCoordinatesMode> {
    static constexpr std::array<std::string_view, 2> Names{
        "nvXCM_Twips",
        "nvXCM_Dynamic",
    };
};

// how a field's value is verified
enum TnvPluvexVerifierType : uint8_t {
    nvXVT_Unknown,
    nvXVT_Database,
    nvXVT_None,
};
template <> struct TnvEnumNames<TnvPluvexVerifierType> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvXVT_Unknown",
        "nvXVT_Database",
        "nvXVT_None",
    };
};

// extraction type: where a value is taken relative to its keyword
enum TnvPluvexPluvexType : uint8_t {
    nvXXT_Complete,
    nvXXT_RelativeZoneToKeyword,
    nvXXT_NextValueToKeyword_Right,
    nvXXT_NextValueToKeyword_Left,
    nvXXT_NextValueToKeyword_Above,
    nvXXT_NextValueToKeyword_Below,
    nvXXT_None,
    nvXXT_Keyword,
};
template <> struct TnvEnumNames<TnvPluvexPluvexType> {
    static constexpr std::array<std::string_view, 8> Names{
        "nvXXT_Complete",
        "nvXXT_RelativeZoneToKeyword",
        "nvXXT_NextValueToKeyword_Right",
        "nvXXT_NextValueToKeyword_Left",
        "nvXXT_NextValueToKeyword_Above",
        "nvXXT_NextValueToKeyword_Below",
        "nvXXT_None",
        "nvXXT_Keyword",
    };
};

// how keywords are searched in the page text
enum TnvPluvexSearchAlgorithm : uint8_t {
    nvXSA_norvikPatternMatching,
    nvXSA_DamerauLevenshteinDistance,
    nvXSA_ColognePhoneticsEquivalent,
    nvXSA_RegularExpression,
    nvXSA_FuzzyStringCompare,
};
template <> struct TnvEnumNames<TnvPluvexSearchAlgorithm> {
    static constexpr std::array<std::string_view, 5> Names{
        "nvXSA_norvikPatternMatching",      "nvXSA_DamerauLevenshteinDistance",
        "nvXSA_ColognePhoneticsEquivalent", "nvXSA_RegularExpression",
        "nvXSA_FuzzyStringCompare",
    };
};

// unit of a recognised page's coordinates
enum TnvPluvexUnits : uint8_t {
    nvXU_Unknown,
    nvXU_Dynamic,
    nvXU_Twips,
};
template <> struct TnvEnumNames<TnvPluvexUnits> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvXU_Unknown",
        "nvXU_Dynamic",
        "nvXU_Twips",
    };
};

// which fields a project outputs
enum TnvPluvexFldOutputOptions : uint8_t {
    nvXFO_All,
    nvXFO_External,
    nvXFO_Mixed,
};
template <> struct TnvEnumNames<TnvPluvexFldOutputOptions> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvXFO_All",
        "nvXFO_External",
        "nvXFO_Mixed",
    };
};

// classification method of a classify zone
enum TnvPluvexClassifyMethod : uint8_t {
    nvXCM_Bayes,
    nvXCM_NN_Default,
    nvXCM_NN_BestOf3,
    nvXCM_NN_BestOf5,
    nvXCM_NN_Template,
    nvXCM_NN_Coordinate,
    nvXCM_Template,
};
template <> struct TnvEnumNames<TnvPluvexClassifyMethod> {
    static constexpr std::array<std::string_view, 7> Names{
        "nvXCM_Bayes",       "nvXCM_NN_Default",    "nvXCM_NN_BestOf3", "nvXCM_NN_BestOf5",
        "nvXCM_NN_Template", "nvXCM_NN_Coordinate", "nvXCM_Template",
    };
};

// when a splitter field starts a new document
enum TnvPluvexSplitEvent : uint8_t {
    nvXSE_None,
    nvXSE_OnChange,
    nvXSE_OnFind,
};
template <> struct TnvEnumNames<TnvPluvexSplitEvent> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvXSE_None",
        "nvXSE_OnChange",
        "nvXSE_OnFind",
    };
};

// weight of a field for training
enum TnvPluvexTrainingRelevance : uint8_t {
    nvXTR_Optional,
    nvXTR_Mandatory,
};
template <> struct TnvEnumNames<TnvPluvexTrainingRelevance> {
    static constexpr std::array<std::string_view, 2> Names{
        "nvXTR_Optional",
        "nvXTR_Mandatory",
    };
};

// kind of learn folder of a form's classification data
enum TnvClassifyLearnFolderType : uint8_t {
    nvCLF_Samples,
    nvCLF_Templates,
    nvCLF_Base,
};
template <> struct TnvEnumNames<TnvClassifyLearnFolderType> {
    static constexpr std::array<std::string_view, 3> Names{
        "nvCLF_Samples",
        "nvCLF_Templates",
        "nvCLF_Base",
    };
};

// elements of TnvPluvexProcessOptions: processing options of the tools object (ProcessOptions)
enum TnvPluvexProcessOption : uint8_t {
    nvXO_OutputZones,
    nvXO_OutputAdvancedZoneAttributes,
    nvXO_OutputPageText,
    nvXO_OutputMessages,
    nvXO_GenerateResultXML,
    nvXO_DebugMessages,
    nvXO_ExecuteSplitting,
    nvXO_DesignMode,
    nvXO_CompilerCache,
    nvXO_ApplyModifiers,
    nvXO_CompileTemplate,
};
template <> struct TnvEnumNames<TnvPluvexProcessOption> {
    static constexpr std::array<std::string_view, 11> Names{
        "nvXO_OutputZones",       "nvXO_OutputAdvancedZoneAttributes",
        "nvXO_OutputPageText",    "nvXO_OutputMessages",
        "nvXO_GenerateResultXML", "nvXO_DebugMessages",
        "nvXO_ExecuteSplitting",  "nvXO_DesignMode",
        "nvXO_CompilerCache",     "nvXO_ApplyModifiers",
        "nvXO_CompileTemplate",
    };
};

// elements of TnvPluvexZoneAttributes: typographic attributes of a recognised zone
enum TnvPluvexZoneAttribute : uint8_t {
    nvXZA_HighLighted,
    nvXZA_FreeStanding,
    nvXZA_SpacedType,
    nvXZA_Bold,
    nvXZA_Italic,
};
template <> struct TnvEnumNames<TnvPluvexZoneAttribute> {
    static constexpr std::array<std::string_view, 5> Names{
        "nvXZA_HighLighted", "nvXZA_FreeStanding", "nvXZA_SpacedType", "nvXZA_Bold", "nvXZA_Italic",
    };
};

using TnvPluvexProcessOptions = TnvBitSet<TnvPluvexProcessOption, uint16_t>;
using TnvPluvexZoneAttributes = TnvBitSet<TnvPluvexZoneAttribute, uint8_t>;

// ---- recognised pages ---------------------------------------------------------------------

// An unchangeable text that copies share: one pointer, the empty text none at all. Zones
// keep their font name, sub-type and user data type so: a page holds thousands of zones,
// most of one font and few with a sub-type or user data type.
class TnvSharedText {
public:
    TnvSharedText() noexcept = default;
    TnvSharedText(StringView s) { Assign(s); }
    TnvSharedText(const TnvSharedText &o) noexcept : FRep(o.FRep) {
        if (FRep && FRep->Refs.load(std::memory_order_relaxed) > 0)
            FRep->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    // A text kept for the rest of the process, whose copies share it without counting: for
    // the few texts thousands of zones carry (font names), where counting every copy and its
    // end showed in the time of reading a result. At most 1024 such texts are kept; past that
    // the text is an ordinary shared one.
    static TnvSharedText Lasting(StringView s);
    TnvSharedText(TnvSharedText &&o) noexcept : FRep(std::exchange(o.FRep, nullptr)) {}
    ~TnvSharedText() { Release(); }
    TnvSharedText &operator=(const TnvSharedText &o) noexcept {
        TnvSharedText copy(o);
        std::swap(FRep, copy.FRep);
        return *this;
    }
    TnvSharedText &operator=(TnvSharedText &&o) noexcept {
        std::swap(FRep, o.FRep);
        return *this;
    }
    TnvSharedText &operator=(StringView s) {
        Assign(s);
        return *this;
    }
    void Assign(StringView s) {
        Rep *rep = s.empty() ? nullptr : new Rep{{1}, String(s)};
        Release();
        FRep = rep;
    }
    const String &Str() const noexcept { return FRep ? FRep->Text : EmptyText(); }
    operator const String &() const noexcept { return Str(); }
    StringView View() const noexcept { return Str(); }
    bool empty() const noexcept { return !FRep; }
    void clear() noexcept {
        Release();
        FRep = nullptr;
    }
    friend bool operator==(const TnvSharedText &a, const TnvSharedText &b) {
        return a.FRep == b.FRep || a.View() == b.View();
    }
    friend bool operator==(const TnvSharedText &a, StringView b) { return a.View() == b; }

private:
    struct Rep {
        std::atomic<int32_t> Refs; // 0 for a lasting text (never counted)
        String Text;
    };
    void Release() noexcept {
        if (FRep && FRep->Refs.load(std::memory_order_relaxed) > 0 &&
            FRep->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete FRep;
    }
    static const String &EmptyText() noexcept {
        static const String empty;
        return empty;
    }
    Rep *FRep = nullptr;
};

// A text of at most Capacity characters; a longer text keeps its first Capacity characters.
template <size_t Capacity> class TnvShortString {
public:
    TnvShortString() = default;
    TnvShortString(StringView s) { Assign(s); }
    TnvShortString &operator=(StringView s) {
        Assign(s);
        return *this;
    }
    void Assign(StringView s) { FText = s.substr(0, Capacity); }
    const String &Str() const { return FText.Str(); }
    friend bool operator==(const TnvShortString &a, const TnvShortString &b) {
        return a.FText == b.FText;
    }

private:
    TnvSharedText FText;
};

// Members ordered by size: a page holds thousands of zones, so the texts a zone seldom has
// (sub-type, user data type) and the one most zones share (font name) are one pointer each,
// and the value of a zone read from a compiler result is its text, made when asked for.
struct TnvPluvexZone {
    // Every member has its initial value: no zero-filling of the whole zone first.
    TnvPluvexZone() noexcept {}

    TRelRect Rect;
    String Text;
    // The zone's value: the one SetValue gave, or after ValueIsText the text as a wide string
    // (code 8), made when asked for.
    Variant Value() const { return FValueIsText ? Variant::FromOleStr(Text) : FValue; }
    void SetValue(Variant V) noexcept {
        FValue = std::move(V);
        FValueIsText = false;
    }
    void ValueIsText() noexcept {
        FValue.Clear();
        FValueIsText = true;
    }
    TnvSharedText FontName;
    TnvSharedText UserDataType;
    TnvShortString<10> SubType;
    double Size = 0;
    double Confidence = 0;
    int32_t Font = 0; // number of the zone's font in the font list of the pages
    uint16_t Line = 0;
    TnvPluvexZoneType ZoneType{};
    TFontStyles FontStyle;
    TnvPluvexZoneAttributes Attributes;
    TnvElementSubDataType DataType{};
    bool UsedByTraining = false;

private:
    bool FValueIsText = false;
    Variant FValue;
};
using TnvPluvexZones = std::vector<TnvPluvexZone>;

struct TnvPluvexBlock {
    int32_t Id = 0;
    TRelRect Rect;
    TnvAlignment Alignment{};
    String Text;
};
using TnvPluvexBlocks = std::vector<TnvPluvexBlock>;

struct TnvPluvexBlockGroup {
    int32_t Id = 0;
    TRelRect Rect;
    TnvPluvexBlocks Blocks;
};
using TnvPluvexBlockGroups = std::vector<TnvPluvexBlockGroup>;

struct TnvPluvexColumn {
    String Name;
    TRect ColumnHeaderZone;
    TRect ColumnZone;
};
using TnvPluvexColumns = std::vector<TnvPluvexColumn>;

struct TnvPluvexPageTable {
    TRect HeaderZone;
    TnvPluvexColumns Columns;
};

struct TnvPluvexPage {
    String PageContent;
    TnvPluvexZones Zones;
    TnvPluvexBlockGroups BlockGroups;
    TnvPluvexUnits Units{};
    int32_t PageHeight = 0; // in the page's unit
    int32_t PageWidth = 0;
    int32_t DocumentId = 1;
    int32_t SourceBlobId = -1; // -1: unknown
    String Language;
    double LangConfidence = 0;
    bool Separator = false;
    TnvPluvexPageTable Table;
};
using TnvPluvexPages = std::vector<TnvPluvexPage>;

// One word cut from a text; positions 1-based.
struct TnvPluvexWord {
    String Word;
    int32_t Column = 0;
    int32_t Row = 0;
    int32_t Offset = 0;
};
using TnvPluvexWords = std::vector<TnvPluvexWord>;

// ---- form definitions ---------------------------------------------------------------------

struct TnvFieldAlternative {
    Variant Value;
    int32_t Page = 0;
    TRelRect Zone;
    double Confidence = 0;
};
using TnvFieldAlternatives = std::vector<TnvFieldAlternative>;

// One field of a form definition; members marked result carry the outcome of an extraction.
struct TnvPluvexField {
    bool Active = false; // the field is in use; an inactive field's node is deleted on saving
    bool Changed =
        false;   // the field was edited since loading; only changed fields are written on saving
    String Name; // the field's name, also the name of its node
    String
        BackupName; // the name before the last rename; on saving, the node of that name is removed
    String Description;             // free text
    String FixedValue;              // a fixed value of the field; stored as "Value"
    TnvPluvexFieldType FieldType{}; // kind of field
    TnvPluvexFieldScope Scope{};    // header or position field
    TnvPluvexZoneType ZoneType{};   // what the field's zone holds
    TnvPluvexZoneAccuracy ZoneAccuracy{};
    TRelRect ZoneArea;         // the zone searched for the value, in the unit of CoordinatesMode
    TRelRect CompiledZoneArea; // ZoneArea in twips for the pages at hand
    int32_t ZonePage = 0;      // the page of the zone
    int32_t OrgZonePage = 0;   // ZonePage as loaded
    String ZoneValue;          // result: text found in the zone
    TnvPluvexCoordinatesMode
        CoordinatesMode{}; // unit of ZoneArea, ExtractionZone and RelZoneAnchorPoint
    TnvPluvexClassifyMethod ClassifyMethod{};
    int32_t ClassifyAccuracy = 0; // required classification accuracy in percent
    int32_t Relevance = 0;
    String Keywords;                            // the keywords, one per line
    int32_t KeywordAccuracy = 0;                // required keyword match accuracy in percent
    String KeywordExclusions;                   // texts excluded from keyword hits, one per line
    TnvPluvexSearchAlgorithm SearchAlgorithm{}; // how keywords are searched
    TWideStringArray KeywordList; // the non-empty lines of Keywords (derived on loading)
    TWideStringArray
        KeywordExcList; // the non-empty lines of KeywordExclusions (derived on loading)
    TnvPluvexPluvexType ExtractionType{};   // where the value lies relative to the keyword
    TRelRect ExtractionZone;                // zone of the value relative to the keyword
    TRelRect CompiledExtractionZone;        // ExtractionZone in twips
    TFloatPoint RelZoneAnchorPoint;         // anchor point of the relative zone
    TFloatPoint CompiledRelZoneAnchorPoint; // RelZoneAnchorPoint in twips
    String ExtractRegEx; // pattern that extracts the value; stored as "RegularExpression"
    String VerifyRegEx;  // pattern the value must match
    String Charset;      // character set of the value
    TnvPluvexVerifierType Verifier{}; // derived from VerifierString on loading
    String VerifierString;            // verifier configuration text
    String TapSearchString;
    String ScriptName;           // name of the field's script
    bool IsInherited = false;    // the field comes from a parent form
    TFloatPoint KeywordPosition; // result: where the keyword was found
    TnvPluvexSplitEvent SplitEvent{};
    Variant Value;                          // result: the extracted value
    Variant TrainingValue;                  // result: the value confirmed for training
    String RawValue;                        // result: the value's text as found
    double Confidence = 0;                  // result: confidence of the value
    TRelRect ResultZone;                    // result: zone of the value
    int32_t ResultPage = 0;                 // result: page of the value
    TnvFieldDataType DataType{};            // data type of the value; derived on loading
    TnvFieldAlternatives AlternativeValues; // result: further candidate values
    TnvPluvexTrainingRelevance TrainingRelevance{};
    TnvPluvexBusinessFieldType BusinessFieldType{}; // stored as "BusinessType"
    TnvElementSubDataType DataFieldType{}; // element data type of the value; stored as "DataType"
    String DataUserFieldType;              // user-defined data type name; stored as "UserDataType"
    bool SchemeReference = false; // the field was found in the project's field scheme, and members
                                  // 54 to 69 were read from it
    String ExternalField;         // the field's name in the external system (from the scheme)
    bool Mandatory = false;       // from the scheme
    int32_t MinLength = 0;        // from the scheme
    int32_t MaxLength = 0;        // from the scheme
    bool Numeric = false;         // from the scheme
    String SimpleFormat;          // from the scheme
    String ExtCharset;            // the scheme's "Charset"
    TnvSchemeFieldType SchemeFieldType{}; // the scheme's "FieldType" (edit box, check box, ...)
    double QuoteWarn = 0;                 // from the scheme
    String BoolTrue;                // the scheme's "CheckBoxTrue": the text for a true check box
    String BoolFalse;               // the scheme's "CheckBoxFalse": the text for a false check box
    bool SendToExtCompiler = false; // the scheme's "SendToExtPluvexCompiler"
    bool TrainingKeyField = false;  // from the scheme; key fields are listed in the form's Training
    String DefaultValue;            // the scheme's "Value"
    int32_t Decimals = 0;           // number of decimals; at most 6 after loading
    bool Trainable = false;         // from the scheme
    // Keyword texts as stored and as the load resolved them (resource references): a saved
    // field keeps its stored reference while the member still holds the resolved text.
    struct TStoredKeywords {
        bool Loaded = false;
        String Keywords, KeywordExclusions;                 // as stored
        String ResolvedKeywords, ResolvedKeywordExclusions; // as loaded
    } StoredKeywords;
};
using TnvPluvexFields = std::vector<TnvPluvexField>;

struct TnvPluvexTraining {
    bool Available = false;
    bool Apply = false;
};

struct TnvPluvexFormTraining {
    std::vector<String> KeyFields;
};

struct TnvPluvexFormAnchor {
    String Text;
    TRect Zone;
};
using TnvPluvexFormAnchors = std::vector<TnvPluvexFormAnchor>;

struct TnvPluvexBackgroundForm {
    String FileName;
    RawByteString FormData; // the file's bytes
    bool DeleteEmptyPDFFrames = false;
    int32_t ImageQuality = 0;
};

// The members of a form that a child form takes from its ancestors when loaded.
struct TnvPluvexFormOwnValues {
    TIdType Id;
    String Description;
    String Script;
    TnvPluvexBackgroundForm BackgroundForm;
    TnvPluvexFormAnchors Anchors;
};

struct TnvPluvexFormDefinition {
    bool Active = false;
    TIdType Id;
    String Name;
    String BackupName; // the name of the form's node in the configuration tree
    String Description;
    String ParentFormDefinition;
    TnvPluvexFields Fields;
    TnvMetaTableData Table;
    String Script;
    TnvPluvexBackgroundForm BackgroundForm;
    bool Recognized = false;
    double Relevance = 0;
    double Accuracy = 0;
    TnvPluvexFormTraining Training;
    TnvPluvexFormAnchors Anchors;
    // Set by loading: the values of the form's own node and the values the load left in the
    // record (an ancestor's for a child form). Saving writes a member from the record only
    // when it differs from the loaded value, else the form's own value.
    bool StoredLoaded = false;
    TnvPluvexFormOwnValues StoredOwn;
    TnvPluvexFormOwnValues StoredResolved;
};
using TnvPluvexFormDefinitions = std::vector<TnvPluvexFormDefinition>;

// ---- other records of a project -----------------------------------------------------------

struct TnvPluvexTemplate {
    String FileName;
    RawByteString RAWData;
    RawByteString ViewData;
    RawByteString XMLData;
    RawByteString CompilerData;
};

struct TnvFieldMapping {
    String Source;
    String Target;
};
using TnvFieldMappings = std::vector<TnvFieldMapping>;

// Barcode recognition options handed to the document compiler; DefaultBarcodeOptions gives
// the values of settings that are not stored.
struct TnvBarcodeOptions {
    bool Advanced = false;
    int32_t MinLength = 0;
    int32_t MaxLength = 0;
    int32_t NoiseReduction = 0;
    int32_t ColorThreshold = 0;
    int32_t ColorProcessLevel = 0;
    int32_t LineJump = 0;
    int32_t QuietZoneSize = 0;
    int32_t SkewLineJump = 0;
    int32_t SkewTolerance = 0;
    int32_t DeskewMode = 0;
    int32_t ScanDirection = 0;
    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
    bool ReadMultipleBarcodes = false;
    bool Oversampling = false;
    bool MedianFilter = false;
    bool ConvertUPCETtoEAN13 = false;
    bool CheckCode25Checksum = false;
    bool CheckCode39Checksum = false;
    bool CheckCode39StartStopChar = false;
    bool Code39ErrorCorrection = false;
    bool ReturnCheckDigit = false;
    bool OnlyNumeric = false;
    bool Code128 = false;
    bool Code25Interleaved = false;
    bool Code39 = false;
    bool ExtendedCode39 = false;
    bool Codabar = false;
    bool EAN13 = false;
    bool EAN8 = false;
    bool PDF_417 = false;
    bool MicroPDF_417 = false;
    bool DataMatrix = false;
    bool GS_1Databar = false;
    bool UPC_A = false;
    bool UPC_E = false;
    bool PatchCodes = false;
    bool QRCodes = false;
};
TnvBarcodeOptions DefaultBarcodeOptions();

struct TnvRecoBlob {
    String FileName;
    String OrgFileName;
    TnvDataOrigin Origin{};
};
using TnvRecoBlobs = std::vector<TnvRecoBlob>;

struct TnvRecoProcessor {
    bool Active = false;
    TnvRecognitionEngine Engine{};
    String Languages;
    TnvRecoBlobs Blobs;
};
using TnvRecoProcessors = std::vector<TnvRecoProcessor>;

struct TnvCharMapping {
    char16_t TargetChar = 0;
    char16_t SourceChar = 0;
};
using TnvCharMappings = std::vector<TnvCharMapping>;

} // namespace nv
