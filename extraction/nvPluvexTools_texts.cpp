// Enumeration texts of the Pluvex tools, zone and point texts, dynamic zones and pages.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvUnicode.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace nv {

namespace {

// One row serves both directions, and the two texts are separate so that a value can be written
// but not read, or read but not written.
template <class E> struct PluvexTextEntry {
    E Value;
    const char16_t *Written; // nullptr: no writer text
    const char16_t *Read;    // upper case; nullptr: no text reads as this value
};

// Reads by the upper-cased text, compared exactly (nothing trimmed).
template <class E>
E texts_read(const String &Text, E Default, std::initializer_list<PluvexTextEntry<E>> Table) {
    // Only the input is upper-cased, so a Read text with a small letter would never match. "Text"
    // and "tExT" read alike, but a text with a blank at either end falls through to Default.
    const String upper = UpperCaseW(Text);
    for (const auto &e : Table)
        if (e.Read && upper == e.Read)
            return e.Value;
    return Default;
}

// An empty result can mean three things: the value has no row, its row has no writer text, or its
// writer text is empty.
template <class E> String texts_write(E Value, std::initializer_list<PluvexTextEntry<E>> Table) {
    for (const auto &e : Table)
        if (e.Value == Value && e.Written)
            return e.Written;
    return String();
}

// No text reads as nvXSE_None. It is written as an empty text, which reads back as the caller's
// Default, so the round trip works only if that Default is nvXSE_None.
const std::initializer_list<PluvexTextEntry<TnvPluvexSplitEvent>> kSplitEvents = {
    {nvXSE_None, u"", nullptr},
    {nvXSE_OnChange, u"OnChange", u"ONCHANGE"},
    {nvXSE_OnFind, u"OnFind", u"ONFIND"},
};
// The underscore is part of the text: "OMR_Oval" is read, "OMR Oval" gives the Default.
const std::initializer_list<PluvexTextEntry<TnvPluvexZoneType>> kZoneTypes = {
    {nvXZT_Object, u"Object", u"OBJECT"},
    {nvXZT_Text, u"Text", u"TEXT"},
    {nvXZT_Barcode, u"Barcode", u"BARCODE"},
    {nvXZT_Blackness, u"Blackness", u"BLACKNESS"},
    {nvXZT_OMR_Rectangle, u"OMR_Rectangle", u"OMR_RECTANGLE"},
    {nvXZT_OMR_Oval, u"OMR_Oval", u"OMR_OVAL"},
    {nvXZT_Classify, u"Classify", u"CLASSIFY"},
};
// Unknown is a readable text here, so "Unknown" overrides another Default, while an unlisted text
// does not.
const std::initializer_list<PluvexTextEntry<TnvPluvexFieldType>> kFieldTypes = {
    {nvXFT_Unknown, u"Unknown", u"UNKNOWN"},
    {nvXFT_Identifier, u"Identifier", u"IDENTIFIER"},
    {nvXFT_Extraction, u"Extraction", u"EXTRACTION"},
    {nvXFT_Splitter, u"Splitter", u"SPLITTER"},
};
// nvXFS_None is written as an empty text but read from "NONE". An empty text therefore gives the
// Default, not necessarily nvXFS_None.
const std::initializer_list<PluvexTextEntry<TnvPluvexFieldScope>> kFieldScopes = {
    {nvXFS_None, u"", u"NONE"},
    {nvXFS_Header, u"Header", u"HEADER"},
    {nvXFS_Position, u"Position", u"POSITION"},
};
const std::initializer_list<PluvexTextEntry<TnvPluvexZoneAccuracy>> kZoneAccuracies = {
    {nvXZA_Strict, u"Strict", u"STRICT"},
    {nvXZA_Loose, u"Loose", u"LOOSE"},
};
// Used for reading only; GetPluvexCoordinatesModeStr holds its own two texts, which must be kept
// in step with these rows.
const std::initializer_list<PluvexTextEntry<TnvPluvexCoordinatesMode>> kCoordinatesModes = {
    {nvXCM_Twips, u"Twips", u"TWIPS"},
    {nvXCM_Dynamic, u"Dynamic", u"DYNAMIC"},
};
// The whole text has to match, so "Keyword" is not mistaken for one of the longer names that
// contain it, and the order of the rows does not matter.
const std::initializer_list<PluvexTextEntry<TnvPluvexPluvexType>> kPluvexTypes = {
    {nvXXT_Complete, u"Complete", u"COMPLETE"},
    {nvXXT_RelativeZoneToKeyword, u"RelativeZoneToKeyword", u"RELATIVEZONETOKEYWORD"},
    {nvXXT_NextValueToKeyword_Right, u"NextValueToKeyword_Right", u"NEXTVALUETOKEYWORD_RIGHT"},
    {nvXXT_NextValueToKeyword_Left, u"NextValueToKeyword_Left", u"NEXTVALUETOKEYWORD_LEFT"},
    {nvXXT_NextValueToKeyword_Above, u"NextValueToKeyword_Above", u"NEXTVALUETOKEYWORD_ABOVE"},
    {nvXXT_NextValueToKeyword_Below, u"NextValueToKeyword_Below", u"NEXTVALUETOKEYWORD_BELOW"},
    {nvXXT_None, u"None", u"NONE"},
    {nvXXT_Keyword, u"Keyword", u"KEYWORD"},
};
// Some texts do not follow from the names of the values, as for nvXSA_FuzzyStringCompare. Renaming
// a value must leave its text alone, or texts written earlier would no longer be read.
const std::initializer_list<PluvexTextEntry<TnvPluvexSearchAlgorithm>> kSearchAlgorithms = {
    {nvXSA_norvikPatternMatching, u"norvik_Pattern_Matching", u"NORVIK_PATTERN_MATCHING"},
    {nvXSA_DamerauLevenshteinDistance, u"Damerau_Levenshtein_Distance",
     u"DAMERAU_LEVENSHTEIN_DISTANCE"},
    {nvXSA_ColognePhoneticsEquivalent, u"Cologne_Phonetics_Equivalent",
     u"COLOGNE_PHONETICS_EQUIVALENT"},
    {nvXSA_RegularExpression, u"Regular_Expression", u"REGULAR_EXPRESSION"},
    {nvXSA_FuzzyStringCompare, u"norvik_Fuzzy_Compare", u"NORVIK_FUZZY_COMPARE"},
};
// These values share the prefix nvXCM_ with the coordinates modes; the type of the table keeps the
// two apart, so a row put into the wrong table does not compile.
const std::initializer_list<PluvexTextEntry<TnvPluvexClassifyMethod>> kClassifyMethods = {
    {nvXCM_Bayes, u"Bayes", u"BAYES"},
    {nvXCM_NN_Default, u"NN_Default", u"NN_DEFAULT"},
    {nvXCM_NN_BestOf3, u"NN_BestOf3", u"NN_BESTOF3"},
    {nvXCM_NN_BestOf5, u"NN_BestOf5", u"NN_BESTOF5"},
    {nvXCM_NN_Template, u"NN_Template", u"NN_TEMPLATE"},
    {nvXCM_NN_Coordinate, u"NN_Coordinate", u"NN_COORDINATE"},
    {nvXCM_Template, u"Template", u"TEMPLATE"},
};
// Units are only read. The row for nvXU_Unknown matches nothing in either direction, so that value
// can come only from the caller's Default.
const std::initializer_list<PluvexTextEntry<TnvPluvexUnits>> kUnits = {
    {nvXU_Unknown, nullptr, nullptr},
    {nvXU_Dynamic, nullptr, u"DYNAMIC"},
    {nvXU_Twips, nullptr, u"TWIPS"},
};
// nvAL_Unknown has no row on purpose: the reader passes it as Default, and the writer turns the
// empty result into "Unknown".
const std::initializer_list<PluvexTextEntry<TnvAlignment>> kAlignments = {
    {nvAL_Left, u"Left", u"LEFT"},
    {nvAL_Right, u"Right", u"RIGHT"},
    {nvAL_Center, u"Center", u"CENTER"},
};

// One number of a zone or point text: the characters before the first comma, cut off with
// the comma. An empty piece is 0; a piece that is no number raises.
double texts_next_number(String &Rest) {
    // With "10,20," the first call returns 10 and leaves "20,", the second returns 20 and leaves
    // nothing. Further calls then see an empty piece and return 0, which is how missing numbers
    // are filled.
    const size_t p = Rest.find(u',');
    String piece = p == String::npos ? Rest : Rest.substr(0, p);
    Rest = p == String::npos ? String() : Rest.substr(p + 1);
    return TnvConversion::StrToReal(piece, true, 0);
}

String texts_join_numbers(std::initializer_list<double> Values) {
    AnsiString joined;
    for (double v : Values) {
        if (!joined.empty())
            joined += ',';
        joined += TnvConversion::RealToStr(v, 3);
    }
    // Relies on exactly three decimals. With four, "1.0004" would turn into "14". The search goes
    // on at p because the characters behind the cut have moved up to that place.
    for (size_t p = joined.find(".000"); p != AnsiString::npos; p = joined.find(".000", p))
        joined.erase(p, 4);
    return AnsiToString(joined);
}

// Rounds to a whole twip: 10 percent of 11906 is 1190.6 and gives 1191. In the default rounding
// mode halves go to the even number, so 25 percent of 10 gives 2, not 3.
double texts_percent_of(int32_t Twips, double Percent) {
    return std::nearbyint(static_cast<double>(Twips) * (Percent / 100));
}

} // namespace

// Like the other readers built on texts_read, this never raises for an unknown text but returns
// Default, so a caller that must notice a bad text needs a Default it can recognise.
TnvPluvexSplitEvent TnvPluvexTools::GetPluvexSplitEventFromStr(const String &EventStr,
                                                               TnvPluvexSplitEvent Default) {
    return texts_read(EventStr, Default, kSplitEvents);
}
TnvPluvexZoneType TnvPluvexTools::GetPluvexZoneTypeFromStr(const String &ZStr,
                                                           TnvPluvexZoneType Default) {
    return texts_read(ZStr, Default, kZoneTypes);
}
TnvPluvexFieldType TnvPluvexTools::GetPluvexFieldTypeFromStr(const String &FStr,
                                                             TnvPluvexFieldType Default) {
    return texts_read(FStr, Default, kFieldTypes);
}
TnvPluvexFieldScope TnvPluvexTools::GetPluvexFieldScopeFromStr(const String &FStr,
                                                               TnvPluvexFieldScope Default) {
    // Pass nvXFS_None as Default where texts from GetPluvexFieldScopeStr are read back, since that
    // value is written as an empty text.
    return texts_read(FStr, Default, kFieldScopes);
}
TnvPluvexZoneAccuracy TnvPluvexTools::GetPluvexZoneAccuracyFromStr(const String &ZStr,
                                                                   TnvPluvexZoneAccuracy Default) {
    return texts_read(ZStr, Default, kZoneAccuracies);
}
TnvPluvexCoordinatesMode
TnvPluvexTools::GetPluvexCoordinatesModeFromStr(const String &MStr,
                                                TnvPluvexCoordinatesMode Default) {
    return texts_read(MStr, Default, kCoordinatesModes);
}
TnvPluvexVerifierType TnvPluvexTools::GetPluvexVerfierTypeFromStr(const String &VStr,
                                                                  TnvPluvexVerifierType Default) {
    // Looks for the fragment anywhere in the text, not for the whole text. The semicolon is
    // required: "Type=Database;Name=x" gives nvXVT_Database, "Type=Database" alone gives the
    // Default.
    return UpperCaseW(VStr).find(u"TYPE=DATABASE;") != String::npos ? nvXVT_Database : Default;
}
TnvPluvexPluvexType TnvPluvexTools::GetPluvexPluvexTypeFromStr(const String &XStr,
                                                               TnvPluvexPluvexType Default) {
    return texts_read(XStr, Default, kPluvexTypes);
}
TnvPluvexSearchAlgorithm
TnvPluvexTools::GetPluvexSearchAlgorithmFromStr(const String &SStr,
                                                TnvPluvexSearchAlgorithm Default) {
    return texts_read(SStr, Default, kSearchAlgorithms);
}
TnvPluvexClassifyMethod
TnvPluvexTools::GetPluvexClassifyMethodFromStr(const String &CStr,
                                               TnvPluvexClassifyMethod Default) {
    return texts_read(CStr, Default, kClassifyMethods);
}
TnvPluvexUnits TnvPluvexTools::GetPluvexUnitsFromStr(const String &UStr, TnvPluvexUnits Default) {
    return texts_read(UStr, Default, kUnits);
}
TnvPluvexBusinessFieldType
TnvPluvexTools::GetPluvexBusinessFieldTypeFromStr(const String &FStr,
                                                  TnvPluvexBusinessFieldType Default) {
    // No table here lists these texts. TnvTypes does the conversion for this type and for the data
    // field type, both when reading and when writing.
    return TnvTypes::StringToEnumDef(FStr, Default, u"nvXBT_");
}
TnvElementSubDataType TnvPluvexTools::GetPluvexDataFieldTypeFromStr(const String &FStr,
                                                                    TnvElementSubDataType Default) {
    return TnvTypes::StringToEnumDef(FStr, Default, u"nvDT_");
}
TnvAlignment TnvPluvexTools::GetPluvexAlignmentFromStr(const String &Alignment) {
    // Takes no Default: an empty or unlisted text gives nvAL_Unknown. That includes "Unknown"
    // itself, so the text from GetPluvexAlignmentStr reads back correctly.
    return texts_read(Alignment, nvAL_Unknown, kAlignments);
}

String TnvPluvexTools::GetPluvexSplitEventStr(TnvPluvexSplitEvent Event) {
    // Returns an empty text for nvXSE_None and also for a value outside the table, so the two
    // cannot be told apart afterwards.
    return texts_write(Event, kSplitEvents);
}
String TnvPluvexTools::GetPluvexZoneTypeStr(TnvPluvexZoneType ZType) {
    return texts_write(ZType, kZoneTypes);
}
String TnvPluvexTools::GetPluvexFieldTypeStr(TnvPluvexFieldType FType) {
    return texts_write(FType, kFieldTypes);
}
String TnvPluvexTools::GetPluvexFieldScopeStr(TnvPluvexFieldScope FType) {
    return texts_write(FType, kFieldScopes);
}
String TnvPluvexTools::GetPluvexZoneAccuracyStr(TnvPluvexZoneAccuracy ZType) {
    return texts_write(ZType, kZoneAccuracies);
}
String TnvPluvexTools::GetPluvexCoordinatesModeStr(TnvPluvexCoordinatesMode MType) {
    // Every value except nvXCM_Dynamic is written as "Twips", so unlike the table writers this
    // never returns an empty text.
    return MType == nvXCM_Dynamic ? u"Dynamic" : u"Twips";
}
String TnvPluvexTools::GetPluvexPluvexTypeStr(TnvPluvexPluvexType XType) {
    return texts_write(XType, kPluvexTypes);
}
String TnvPluvexTools::GetPluvexSearchAlgorithmTypeStr(TnvPluvexSearchAlgorithm SType) {
    return texts_write(SType, kSearchAlgorithms);
}
String TnvPluvexTools::GetPluvexClassifyMethodTypeStr(TnvPluvexClassifyMethod CType) {
    return texts_write(CType, kClassifyMethods);
}
String TnvPluvexTools::GetPluvexBusinessFieldTypeStr(TnvPluvexBusinessFieldType FType) {
    return TnvTypes::EnumToString(FType, false, true);
}
String TnvPluvexTools::GetPluvexDataFieldTypeStr(TnvElementSubDataType FType) {
    return TnvTypes::EnumToString(FType, false, true);
}
String TnvPluvexTools::GetPluvexAlignmentStr(TnvAlignment Alignment) {
    const String s = texts_write(Alignment, kAlignments);
    // Makes sure a caller gets a readable word for nvAL_Unknown and for any value without a row.
    return s.empty() ? u"Unknown" : s;
}

// The text holds left, top, width and height, not the right and bottom edges: "10,20,100,50" gives
// Right 110 and Bottom 70. Numbers after the fourth are ignored.
TRelRect TnvPluvexTools::ParsePluvexZoneStr(const String &ZStr) {
    try {
        String rest = ZStr + u",";
        // Each call cuts its number off rest, so the order of these four lines is the order of the
        // numbers in the text.
        const double left = texts_next_number(rest);
        const double top = texts_next_number(rest);
        const double width = texts_next_number(rest);
        const double height = texts_next_number(rest);
        return TRelRect{left, top, left + width, top + height, width, height};
    } catch (const std::exception &) {
        // One piece that is no number discards the whole zone, including numbers already read, so
        // a half-read zone is never returned.
        return TRelRect{};
    }
}

// Reads two numbers by the same rules as a zone: a missing one is 0, a third is ignored, and a bad
// one gives the default point.
TFloatPoint TnvPluvexTools::ParsePluvexPointStr(const String &PStr) {
    try {
        String rest = PStr + u",";
        const double left = texts_next_number(rest);
        const double top = texts_next_number(rest);
        return TFloatPoint{left, top};
    } catch (const std::exception &) {
        return TFloatPoint{};
    }
}

// Writes the four numbers in the order ParsePluvexZoneStr reads them. Right and Bottom are left
// out, so after reading back they follow from Width and Height, and fractions beyond three
// decimals are lost.
String TnvPluvexTools::GetPluvexZoneStr(const TRelRect &Zone) {
    try {
        return texts_join_numbers({Zone.Left, Zone.Top, Zone.Width, Zone.Height});
    } catch (const std::exception &) {
        // The fallback has the same form as a normal result, so it can still be parsed and gives a
        // zone of zeros.
        return u"0,0,0,0";
    }
}

// The counterpart of ParsePluvexPointStr: Left 10 and Top 20.5 give "10,20.500".
String TnvPluvexTools::GetPluvexPointStr(const TFloatPoint &Point) {
    try {
        return texts_join_numbers({Point.Left, Point.Top});
    } catch (const std::exception &) {
        return u"0,0";
    }
}

// Takes percentages of the page size and ignores Rect.Right and Rect.Bottom. Because left and
// width are rounded separately, Right always fits Width but can differ from the rounded edge: on a
// width of 10, Left 25 and Width 25 give 2 and 2, so Right is 4, while 50 percent would be 5.
TRelRect TnvPluvexTools::DynamicToTwips(const TRelRect &Rect, int32_t TwipsWidth,
                                        int32_t TwipsHeight) {
    const double left = texts_percent_of(TwipsWidth, Rect.Left);
    const double top = texts_percent_of(TwipsHeight, Rect.Top);
    const double width = texts_percent_of(TwipsWidth, Rect.Width);
    const double height = texts_percent_of(TwipsHeight, Rect.Height);
    const TRelRect r{left, top, left + width, top + height, width, height};
    // A NaN or an infinity in a single value would spoil later comparisons and sums, so the whole
    // rectangle falls back to the default one.
    for (double v : {r.Left, r.Top, r.Right, r.Bottom, r.Width, r.Height})
        if (!std::isfinite(v))
            return TRelRect{};
    return r;
}

// Left is a percentage of the width and Top one of the height. If either result is not finite,
// both are given up.
TFloatPoint TnvPluvexTools::DynamicToTwips(const TFloatPoint &Point, int32_t TwipsWidth,
                                           int32_t TwipsHeight) {
    const TFloatPoint p{texts_percent_of(TwipsWidth, Point.Left),
                        texts_percent_of(TwipsHeight, Point.Top)};
    if (!std::isfinite(p.Left) || !std::isfinite(p.Top))
        return TFloatPoint{};
    return p;
}

// Fills the Compiled members of each field and leaves the source zones as they are, so it can be
// run again after the page size has changed. Without pages it returns false and the project stays
// untouched.
bool TnvPluvexTools::CalculateDynamicZones(TnvPluvexProject &Project, TnvPluvexPages &Pages) {
    if (Pages.empty())
        return false;
    // The size of the first page applies to all forms; the sizes of the other pages play no part.
    // It must be set beforehand, since a size of 0 turns every dynamic zone into zeros.
    const int32_t width = Pages[0].PageWidth;
    const int32_t height = Pages[0].PageHeight;
    for (auto &form : Project.Forms)
        for (auto &field : form.Fields) {
            if (field.CoordinatesMode == nvXCM_Dynamic) {
                field.CompiledZoneArea = DynamicToTwips(field.ZoneArea, width, height);
                field.CompiledExtractionZone = DynamicToTwips(field.ExtractionZone, width, height);
                field.CompiledRelZoneAnchorPoint =
                    DynamicToTwips(field.RelZoneAnchorPoint, width, height);
            } else {
                // Zones that are not dynamic are copied unchanged, so later steps can use the
                // Compiled members without asking for the mode.
                field.CompiledZoneArea = field.ZoneArea;
                field.CompiledExtractionZone = field.ExtractionZone;
                field.CompiledRelZoneAnchorPoint = field.RelZoneAnchorPoint;
            }
        }
    return true;
}

// Brings a page back to its starting state for reuse. Only the members named here are reset, so a
// member added to the page needs its own line, or it would carry over its old value.
bool TnvPluvexTools::InitPage(TnvPluvexPage &Page) {
    Page.PageContent.clear();
    Page.Zones.clear();
    Page.BlockGroups.clear();
    Page.Units = nvXU_Unknown;
    // Both sizes stay 0 until the page is filled, so CalculateDynamicZones must not run before
    // that.
    Page.PageHeight = 0;
    Page.PageWidth = 0;
    Page.DocumentId = 1;
    Page.SourceBlobId = -1;
    Page.Language.clear();
    Page.LangConfidence = 0;
    Page.Separator = false;
    return true;
}

} // namespace nv
