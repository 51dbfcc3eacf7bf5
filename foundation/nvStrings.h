// Text utilities of the system: TnvStrings (comparison, search, replacement, filling,
// splitting, cleaning, character sets, wildcards, regular-expression results, dates in free
// text, OCR helpers, stemming, quoted-printable and HTML to text), TnvStringLists (operations
// on string lists), TnvStringAnalyser (token classes of order and invoice texts) and
// TnvStopwordCache.
//
// Conventions of every method: positions are 1-based and count UTF-16 code units (bytes for
// byte strings); a search that finds nothing gives 0; trimming removes leading and trailing
// characters with codes up to 32; ignoring case means upper-casing both texts with UpperCaseW
// (byte strings through the system code page), except where a method says it folds only the
// letters a to z. Nothing keeps state; lists passed in are filled, never cleared.
#pragma once

#include "foundation/nvAnsiStringList.h"
#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvSysUtils.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace nv {

// Which end of a text, or which occurrence, an operation works on.
enum TSEARCH_TYPE { FIRST_POS = 0, LAST_POS = 1, EACH_POS = 2 };
// Where AppendW adds its texts: in front (REPLACE_FIRST) or at the end (REPLACE_LAST).
enum TAPPEND_TYPE { REPLACE_FIRST = 0, REPLACE_LAST = 1 };

struct TBetweenSearchResult {
    String ResultString;  // the text found
    int32_t BeginPos = 0; // position of the start text, 0 when not found or not searched
    int32_t EndPos = 0;   // position of the stop text, 0 when not found or not searched
};

// Which dates the cleaning of found dates keeps: not later than now, later than now, or all.
enum TFUTURE_TYPE { NOT_IN_FUTURE = 0, IN_FUTURE = 1, OLD_AND_FUTURE = 2 };
using TDateTimes = std::vector<TDateTime>;

// The clock that the text-mining methods read for "now" and "the current year" (the local
// time by default). Tests install a fixed one for a scope (ScopedTextMiningClock); nullptr
// restores the default. Returns the clock installed before (nullptr: the default).
using TextMiningClock = TDateTime (*)();
TextMiningClock SetTextMiningClock(TextMiningClock NowFunction);
TDateTime TextMiningNow();

// Installs a text-mining clock until the end of the scope, then the one in use before.
using ScopedTextMiningClock = ScopedProcessState<TextMiningClock, &SetTextMiningClock>;

using TbyteArray = std::vector<uint8_t>;
// A set of the 256 8-bit character codes; a wide character above 255 is never a member.
using TnvCharSet = std::bitset<256>;

struct TnvStrings : TnvStringsCompress {
    TnvStrings() = delete;

    // ---- tests and comparisons ----
    // Equal after optional trimming and upper-casing, compared code unit by code unit.
    static bool EqualsW(const String &String1, const String &String2, bool TrimBefore,
                        bool IgnoreCase);
    static bool EqualsAnsi(const AnsiString &String1, const AnsiString &String2, bool TrimBefore,
                           bool IgnoreCase);
    // Content begins with BeginString (both trimmed first when TrimBefore); an empty
    // BeginString gives false.
    static bool BeginWith(const String &Content, const String &BeginString, bool IgnoreCase,
                          bool TrimBefore);
    static bool BeginWithA(const AnsiString &Content, const AnsiString &BeginString,
                           bool IgnoreCase, bool TrimBefore);
    // Content ends with EndString (no trimming); an empty EndString gives false.
    static bool EndsWith(const String &Content, const String &EndString, bool IgnoreCase);
    // Content ends with one of the entries, tried in list order; an empty list gives false.
    static bool EndsWith(const String &Content, const TStrings &EndString, bool IgnoreCase);
    static bool EndsWithA(const AnsiString &Content, const AnsiString &EndString, bool IgnoreCase);
    // SearchString occurs in Content (an empty SearchString never does).
    static bool Contains(const String &Content, const String &SearchString, bool IgnoreCase);
    // Contains applied to SubStringW(Content, FromPos, ToPos) without trimming.
    static bool ContainsBetween(const String &Content, const String &SearchString, int FromPos,
                                int ToPos, bool IgnoreCase);
    static bool IsEmptyW(const String &Content, bool UseTrim);
    static bool IsNotEmptyW(const String &Content, bool UseTrim);
    static bool IsEmptyA(const AnsiString &Content, bool UseTrim);
    static bool IsNotEmptyA(const AnsiString &Content, bool UseTrim);
    // Length (after trimming when TrimBefore) greater than / smaller than Count.
    static bool IsLengthBiggerAsW(const String &Content, int Count, bool TrimBefore);
    static bool IsLenghtSmallerAsW(const String &Content, int Count, bool TrimBefore);
    // True when EqualsW(Content, entry, TrimBefore, IgnoreCase) holds for one entry.
    static bool IsNotValid(const String &Content, const TStrings &NotAllowedStrings,
                           bool TrimBefore, bool IgnoreCase);
    // Ordinal order of the two texts after optional trimming and upper-casing; negative when
    // Value1 sorts first; negated when UseDESC.
    static int StrCompW(const String &Value1, const String &Value2, bool UseTrim, bool UseUpper,
                        bool UseDESC);

    // ---- positions and parts ----
    // First position of SearchString at or after FromPos (values below 1 count as 1); 0 when
    // none, when either text is empty or when it cannot fit.
    static int PosW(const String &Content, const String &SearchString, int FromPos,
                    bool IgnoreCase);
    // Same for byte strings; IgnoreCase folds only the letters a to z.
    static int PosA(const AnsiString &Content, const AnsiString &SearchString, int FromPos,
                    bool IgnoreCase);
    // Position of the last occurrence (overlapping ones count); 0 when none.
    static int GetLastPosW(const String &Content, const String &SearchString, bool IgnoreCase);
    // The text from From to the end (From <= 0 gives the whole text).
    static String SubStringW(const String &Content, int From, bool TrimBefore, bool TrimAfter);
    // ToPos - FromPos characters from FromPos (FromPos 0 gives the first ToPos characters).
    static String SubStringW(const String &Content, int FromPos, int ToPos, bool TrimBefore,
                             bool TrimAfter);
    static AnsiString SubStringA(const AnsiString &Content, int FromPos, int ToPos, bool TrimBefore,
                                 bool TrimAfter);
    static AnsiString SubStringA(const AnsiString &Content, int From, bool TrimBefore,
                                 bool TrimAfter);
    // The trimmed text between StartLetter (searched from PosBeginSearchStartLetter) and
    // StopLetter (searched from PosBeginSearchEndLetter), with both positions.
    static TBetweenSearchResult GetBetweenW(const String &Content, const String &StartLetter,
                                            const String &StopLetter, int PosBeginSearchStartLetter,
                                            int PosBeginSearchEndLetter);
    // The CountChars characters before the first hit at or after FromPos; empty without hit.
    static String GetCharsBeforeString(const String &Content, const String &SearchString,
                                       int FromPos, int CountChars, bool IgnoreCase);
    // The last Count words (all when Count <= 0 or larger), joined by one blank.
    static String GetLastWords(const String &Content, int Count);
    // The trimmed text after the last Separator (see IgnoreWhenItsLastPosition).
    static String GetLastElement(const String &Content, const String &Separator,
                                 bool IgnoreWhenItsLastPosition);
    // Empty when IsNotValid(Content, AllowedStrings, ...) holds, else Content.
    static String ClearIfNotValid(const String &Content, const TStrings &AllowedStrings,
                                  bool TrimBefore, bool IgnoreCase);
    static String ClearIfNotValid(const String &Content, const String &AllowedStringsAsCSVString,
                                  const String &Seperator, bool TrimBefore, bool IgnoreCase);

    // ---- replacement ----
    // Every occurrence replaced, exact, left to right; inserted text is not searched again.
    // Content comes back unchanged when SearchText equals ReplaceText without regard to case.
    static String ReplaceW(const String &Content, const String &SearchText,
                           const String &ReplaceText);
    // IgnoreCase: every occurrence found without regard to case is replaced.
    static String ReplaceW(const String &Content, const String &SearchText,
                           const String &ReplaceText, bool IgnoreCase);
    // IgnoreCase false: FastReplaceA; true: replacement folding the letters a to z.
    static AnsiString ReplaceA(const AnsiString &Content, const AnsiString &SearchText,
                               const AnsiString &ReplaceText, bool IgnoreCase);
    // The CountChars characters before the first hit replaced by ReplaceString (the hit
    // stays); empty when there is no hit.
    static String ReplaceCharsBeforeString(const String &Content, const String &SearchString,
                                           const String &ReplaceString, int FromPos, int CountChars,
                                           bool IgnoreCase);
    static String RemoveCharsBeforeString(const String &Content, const String &SearchString,
                                          int FromPos, int CountChars, bool IgnoreCase);
    // After each AfterElement, the next Source replaced by Destination.
    static String ReplaceAfterElement(const String &Content, const String &AfterElement,
                                      const String &Source, const String &Destination);
    // Replacement inside the contexts of RuleTemplates ("%SEARCH_STRING%" marks the text).
    static String RuleReplace(const String &Content, const String &SearchText,
                              const String &ReplaceText,
                              const std::vector<AnsiString> &RuleTemplates, int Pos1RuleId);
    // Every occurrence replaced except the first (FIRST_POS), last (LAST_POS) or both.
    static String ReplaceWithoutPos(const String &Content, const String &SearchText,
                                    const String &ReplaceText, TSEARCH_TYPE Pos_id);
    // Each element of the source comma list replaced by the destination element of the same
    // index; raises Exception when the two lists differ in length.
    static String ReplaceEachElementW(const String &Content, const String &ComaSeperatedListSource,
                                      const String &ComaSeperatedListDestination, bool IgnoreCase);
    static AnsiString ReplaceEachElement(const AnsiString &Content,
                                         const AnsiString &ComaSeperatedListSource,
                                         const AnsiString &ComaSeperatedListDestination,
                                         bool IgnoreCase);
    // Each name of the name=value entries replaced by its value, in list order.
    static String ReplaceEachElementWEx(const String &Content, const TStrings &AEqualsBList,
                                        bool IgnoreCase);
    // SearchForReplace replaced by ReplaceIn only between double quotes.
    static String ReplaceElementWhenInQuotationMarks(const String &Content,
                                                     char16_t SearchForReplace, char16_t ReplaceIn);
    // One blank removed between FromString and ToString ("%ALL%" stands for any text).
    static String RemoveBlankBetween(const String &Content, const String &FromString,
                                     const String &ToString);
    // Every run of blanks reduced to one blank.
    static String RemoveMoreThenOneBlanks(const String &Content);
    // Every run of Element reduced to one Element (from StartPos on in the second form).
    static String RemoveMoreThenOn(const String &Content, const String &Element);
    static String RemoveMoreThenOn(const String &Content, const String &Element, int StartPos);
    // Flag added at the chosen end(s) where it is missing.
    static String AddWhenNotBeginOrEnd(const String &Content, const String &Flag,
                                       TSEARCH_TYPE Pos_id);
    static String AppendW(const String &Content, const String &AppendAllwaysText,
                          const String &AppendOnRule, bool Rule, TAPPEND_TYPE AppendType);

    // ---- conversions ----
    // The text escaped for a script or JSON string literal (no quotes added).
    static String StringToJScriptString(const String &AValue);
    static AnsiString ByteArrayToString(const TbyteArray &A);
    static TbyteArray StringToByteArray(const AnsiString &S);

    // ---- plural endings, filling ----
    static AnsiString ShowPluralS(int Count);
    static String ShowPluralSW(int Count);
    static AnsiString Sps(int Count);
    static String SpsW(int Count);
    static AnsiString ShowPluralStr(int Count, const AnsiString &Str);
    static String ShowPluralStrW(int Count, const String &Str);
    // Zeros in front up to Max characters (at most 61 zeros), then the text / number.
    static AnsiString FillIntNull(int64_t Nr, int Max);
    static String FillIntNullW(int64_t Nr, int Max);
    static AnsiString FillStrNull(const AnsiString &Str, int Max);
    static String FillStrNullW(const String &Str, int Max);
    // Blanks in front of / behind Str up to L characters.
    static AnsiString FillBlankFront(const AnsiString &Str, int L);
    static String FillBlankFront(const String &Str, int L);
    static AnsiString FillBlankBack(const AnsiString &Str, int L);
    static String FillBlankBack(const String &Str, int L);

    // ---- positions ----
    // Position from the left of the last character equal to the one-character Z; -1 when none.
    static int RightPosL(const AnsiString &Z, const AnsiString &Text);
    static int RightPosWL(const String &Z, const String &Text);
    // The same character counted from the right (the last character is 1); -1 when none.
    static int RightPos(const AnsiString &Z, const AnsiString &Text);
    static int RightPosW(const String &Z, const String &Text);
    // Start of the last occurrence of SubStr in S; 0 when none or SubStr is empty.
    static int LastPos(const AnsiString &SubStr, const AnsiString &S);
    // Position of the first element that stands before its successor; -1 for no elements.
    static int OptPos(const std::vector<AnsiString> &SubStr, const AnsiString &S);
    // Position in CheckStr of the first delimited part of Source (with its delimiter).
    static int PartPos(const String &Source, const String &CheckStr, const String &Delimiter);

    // ---- between, suffix, counts, flags ----
    static AnsiString GetBetween(const AnsiString &Str, const AnsiString &F, const AnsiString &L);
    // As GetBetween, but L is the last occurrence of a one-character L.
    static String GetBetweenW(const String &Str, const String &F, const String &L);
    // Str ending with Suffix (added when missing).
    static AnsiString CheckStringSuffix(const AnsiString &Str, const AnsiString &Suffix);
    static String CheckStringSuffixW(const String &Str, const String &Suffix);
    // Replacement passes repeated until FromStr no longer occurs (one pass when ToStr
    // contains FromStr); unchanged when the two differ only in ASCII case.
    static AnsiString FastReplaceA(const AnsiString &SourceStr, const AnsiString &FromStr,
                                   const AnsiString &ToStr);
    // Number of occurrences, overlapping ones included; 0 for an empty Find.
    static int GetStrCount(const AnsiString &Text, const AnsiString &Find);
    static int GetStrCountW(const String &Text, const String &Find);
    // ReplaceSign once per element of the comma list Content, joined by ",".
    static String GetReplacerStringForReplaceEachElement(const String &Content,
                                                         const String &ReplaceSign);
    // Content without one Flag at the chosen end(s).
    static String DeleteFlagWhenBeginOrEnd(const String &Content, const String &Flag,
                                           TSEARCH_TYPE Pos_id);
    static AnsiString DeleteFlagWhenBeginOrEndA(const AnsiString &Content, const AnsiString &Flag,
                                                TSEARCH_TYPE Pos_id);

    // ---- splitting ----
    // Appends the pieces of Source cut at SplitAt (empty pieces and a trailing empty piece
    // included); nothing for an empty Source or SplitAt. False on an exception.
    static bool SplitString(const AnsiString &Source, const AnsiString &SplitAt, TStrings &List);
    static bool SplitString(const AnsiString &Source, const AnsiString &SplitAt,
                            TAnsiStrings &List);
    static bool SplitStringW(const String &Source, const String &SplitAt, TStrings &List);
    // Left and Right of the first SplitAt; false (Left = Source, Right empty) when absent.
    static bool SplitFirstString(const AnsiString &Source, const AnsiString &SplitAt,
                                 AnsiString &Left, AnsiString &Right);
    static bool SplitFirstStringW(const String &Source, const String &SplitAt, String &Left,
                                  String &Right);
    // Split before the first digit; false (outputs untouched) without a digit.
    static bool SplitBeforeFirstNumber(const String &Content, String &StringBefore,
                                       String &StringBehind);
    // Split after the last digit (or type separator); false (outputs untouched) without one.
    static bool SplitAfterLastNumber(const String &Content, String &StringBefore,
                                     String &StringBehind, bool AllowTypicleTypeSeparators,
                                     int TypeId);

    // ---- cleaning ----
    // Technical form: blanks become Delimiter, umlauts optionally spelled out, every other
    // character outside 0-9, A-Z, a-z and "_" becomes Delimiter.
    static AnsiString FlatString(const AnsiString &Str, char Delimiter, bool ConvertUmlauts);
    static String FlatStringW(const String &Str, char16_t Delimiter, bool ConvertUmlauts);
    // Every character below code 32 replaced by a blank.
    static AnsiString DeleteControlChars(const AnsiString &Str);
    static String DeleteControlChars(const String &Str);
    static String DeleteControlCharsW(const String &Str);
    // Recognised text reduced to letters, digits, umlauts and single blanks.
    static AnsiString PrepareOCRText(const AnsiString &Str);
    // CR LF and then LF become a blank; a lone CR stays.
    static AnsiString Breaks2Blanks(const AnsiString &Text);
    static String Breaks2BlanksW(const String &Text);
    static String BlanksToUnderScore(const String &Str);
    // Blanks, commas and "/" become "_".
    static String FormatTechnicalName(const String &Name);
    // Str from its first character that is not "0" (a text of zeros only stays).
    static AnsiString ClearLeadingZeros(const AnsiString &Str);
    static String ClearLeadingZerosW(const String &Str);

    // ---- tests ----
    static bool IsNumeric(const AnsiString &Txt, bool AllowBlanks);
    static bool IsNumeric(const String &Txt, bool AllowBlanks, bool AllowNumRelChars);
    static bool ContainsNumbers(const String &Txt);
    // "#" accepts a digit, "$" any character, anything else itself; lengths must agree.
    static bool VerifySimpleFormat(const AnsiString &Format, const AnsiString &Str);
    static bool VerifySimpleFormat(const String &Format, const String &Str);
    // Every character of Str occurs in Charset.
    static bool VerifyCharset(const String &Charset, const String &Str);
    // 3 both low and high characters, 2 low only, 1 high only, 0 neither.
    static int ContainHighAndLowChars(const AnsiString &Content);
    static int ContainHighAndLowChars(const String &Content);
    // The pattern's first match in String1 exists and is not empty; Percent 100 then, else 0.
    // Raises ERegularExpressionError for a bad pattern.
    static bool EqualsRegExW(const String &String1, const String &StringWithPattern, int &Percent);

    // ---- character sets ----
    // The characters of Str that occur in Charset (an empty Charset keeps Str).
    static String ApplyCharset(const String &Charset, const String &Str);
    // The characters that are (or, AInverted, are not) members of ACharset.
    static String ApplyTnvCharset(const String &AString, const TnvCharSet &ACharset,
                                  bool AInverted);
    // Characters outside Charset become blanks; blanks then removed or collapsed; trimmed.
    static AnsiString ApplyCharsetA(const AnsiString &Str, const AnsiString &Charset,
                                    bool RemoveControlChars, bool RemoveBlanks);

    // ---- wiping ----
    // Overwrites the first Len characters (all when Len is 0) with code 0 in place.
    static bool ClearString(AnsiString &MyString, int Len);
    static bool ClearStringW(String &MyString, int Len);

    // ---- wildcard, distance and template matching (nvStrings_wildcard.cpp) ----
    // String1 matches the pattern: "*" (UseStar) stands for any run, "_" (UseUnderline) for
    // exactly one character; runs are found with backtracking. Trimming and case as asked.
    // Percent is 100 on a match, else 0.
    static bool EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                          bool IgnoreCase, bool UseStar, bool UseUnderline, int &Percent);
    static bool EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                          bool IgnoreCase, bool UseStar, bool UseUnderline);
    // The same with caller-chosen signs; an empty sign is not in use, and a one-character
    // sign equal to the many-character sign is ignored.
    static bool EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                          bool IgnoreCase, const String &MoreVariableCharSign,
                          const String &OneVariableCharSign);
    static bool EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                          bool IgnoreCase, const char16_t *MoreVariableCharSign,
                          const char16_t *OneVariableCharSign) {
        return EqualsExW(String1, StringWithReplacer, TrimBefore, IgnoreCase,
                         String(MoreVariableCharSign), String(OneVariableCharSign));
    }
    // Percent = edit-distance similarity (0..100); true when it reaches MaxDistance.
    static bool EqualsWithDistanceW(const String &String1, const String &String2, bool TrimBefore,
                                    bool IgnoreCase, double MaxDistance, double &Percent);
    // The selected occurrences of SearchText stand between Pre and Post.
    static bool CheckStringTemplate(const String &Content, const String &Pre,
                                    const String &SearchText, const String &Post,
                                    TSEARCH_TYPE SearchType);
    // Number (from 1) of the first occurrence that no template covers ("%SEARCH_STRING%"
    // marks the search text in a template); 0 when all are covered.
    static int CheckSearchStringWithStringTemplates(const String &Content, const String &SearchText,
                                                    const TStrings &TemplateList);
    // Position of the first occurrence in FromPos..ToPos that no exclusion template covers;
    // EConvertError for an empty Content with a range that admits no search.
    static int PosIgnoreTemplateW(const String &Content, const String &SearchString, int FromPos,
                                  int ToPos, const std::vector<AnsiString> &ExclutionTemplates,
                                  bool IgnoreCase);
    static bool ContainsBetweenIgnoreTemplates(const String &Content, const String &SearchString,
                                               int FromPos, int ToPos,
                                               const std::vector<AnsiString> &ExclutionTemplates,
                                               bool IgnoreCase);

    // ---- regular-expression results, identifiers, numbers (nvStrings_regex.cpp) ----
    // Regular expressions are case-sensitive; a match counts only when not blank after
    // trimming; an invalid pattern raises ERegularExpressionError.
    static bool CheckRegularExpressionOnStr(const String &Pattern, const String &Content);
    // Appends every non-blank match, left to right.
    static TStrings &GetAllRegExResults(const String &Content, const String &RegEx,
                                        TStrings &Results);
    static TAnsiStrings &GetAllRegExResults(const AnsiString &Content, const AnsiString &RegEx,
                                            TAnsiStrings &Results);
    // First non-blank match of the first expression (from StartIndex) that has one;
    // FoundIndex its index, or -1 and the empty text.
    static String GetFirstRegExResultAndIndexFromList(const String &Content,
                                                      const TStrings &RegExPhases, int &FoundIndex);
    static String GetFirstRegExResultAndIndexFromList(const String &Content,
                                                      const TStrings &RegExPhases, int StartIndex,
                                                      int &FoundIndex);
    // Appends "(BeginWith)([0-9<ignore chars>]{1,MaxLength+20})EndWith" matches with the
    // ignore characters removed, when their length is MinLength..MaxLength.
    static TStrings &GetAllIDs(const String &Content, const String &BeginWith,
                               const String &EndWith, const String &IgnoreCharsCommaList,
                               int MinLength, int MaxLength, TStrings &AllIDs);
    // Appends every digit run (with points / commas when allowed), without a final "." or ",".
    static TStrings &GetAllNumbers(const String &Content, bool WithPoint, bool WithComma,
                                   TStrings &NumberList);
    // Appends the matches of SearchFragment, then cuts every entry of Results to the text of
    // its parenthesised element ElementNo; raises "elementNo not found..." when there is no
    // such element.
    static TStrings &GetFromRegularExpressionEx(const String &SearchFragment, const String &Content,
                                                int ElementNo, int FromCharNumber, int ToCharNumber,
                                                TStrings &Results);
    static TStrings &GetFromRegularExpressionEx(const AnsiString &SearchFragment,
                                                const AnsiString &Content, int ElementNo,
                                                int FromCharNumber, int ToCharNumber,
                                                TStrings &Results);

    // ---- dates in free text (nvStrings_dates.cpp) ----
    // Appends every date of Content found by the patterns of CountryId ("de", "fr", "en",
    // "us", "it", "es"; anything else runs every set), month names replaced by numbers and
    // blanks removed when GetWithOutNames.
    static TStrings &GetAllDatesW(const String &Content, const String &CountryId,
                                  bool GetWithOutNames, TStrings &AllDatesList);
    // The same as found text=normalised text.
    static THashedStringList &GetAllDatesW(const String &Content, const String &CountryId,
                                           bool GetWithOutNames, THashedStringList &AllDatesList);
    // The found dates as values, filtered by FutureType, in list order.
    static TDateTimes GetCleanDates(TFUTURE_TYPE FutureType, const TStrings &AllDatesList);
    // Adds each kept date as "yyyy-mm-dd" (the list becomes sorted, duplicates ignored).
    static TStringList &GetCleanDateWideStringList(TFUTURE_TYPE FutureType,
                                                   const TStrings &AllDatesList,
                                                   TStringList &ResultWideStringList);
    static THashedStringList &GetCleanDateHashedStringList(TFUTURE_TYPE FutureType,
                                                           const THashedStringList &AllDatesList,
                                                           THashedStringList &ResultWideStringList);
    // The newest / oldest kept date; 0 when there is none.
    static TDateTime GetNewestDate(TFUTURE_TYPE FutureType, const TStrings &AllDatesList);
    static TDateTime GetNewestDate(TFUTURE_TYPE FutureType, bool IsCleanlist,
                                   const THashedStringList &AllDatesList);
    static TDateTime GetOldestDate(TFUTURE_TYPE FutureType, const TStrings &AllDatesList);

    // ---- OCR text utilities (nvStrings_ocr.cpp) ----
    // Appends the letter-spaced words of Content (or the search words they resemble).
    static TStrings &FindSpacedWritingWords(const String &Content, const TStrings *SearchWords,
                                            TStrings &FoundWords);
    // "." or "," as the decimal sign the numbers of Content use (a tie gives ",").
    static String GetDezimalSign(const String &Content, bool ReplaceO, bool Replacel,
                                 bool WithoutMinusValues);
    // Moves a leading or trailing minus to the wanted side; false when a minus stands inside.
    static bool StandardizeMinusInNumeric(String &Content, TSEARCH_TYPE Position);
    static int GetLengthIgnoreLetters(const String &Content, const String &CommaSeparatedLetters,
                                      bool TrimBefore);
    static int GetIncludedElementCountW(const String &Content, const TStrings &SearchElements);
    static bool BeginWithOneOfElements(const String &Content, const TStrings &BeginStrings,
                                       bool IgnoreCase, bool TrimBefore);
    static bool EndsWithOneOfElements(const String &Content, const TStrings &EndStrings,
                                      bool IgnoreCase, bool TrimBefore);
    // Element inserted after every LetterCount characters, at most Times times.
    static String FillEachPosition(const String &Content, const String &Element, int LetterCount,
                                   int Times, bool FromBehind);
    // AddString inserted after the first Pos characters.
    static String Add(const String &Content, const String &AddString, int Pos);
    // Occurrences of Find, overlapping ones included; IgnoreCase lower-cases Text in place.
    static int GetStrCountExW(String &Text, const String &Find, bool IgnoreCase);
    static int GetWordCount(const String &Content);
    static int GetWordCountAfter(const String &Content, const String &SearchElement,
                                 int DefaultValue);

    // ---- stemming and stop words (nvStrings_stem.cpp) ----
    // Content without the stop words of the file (one per line); EFOpenError when missing.
    static String DeleteStopWords(const String &Content, const String &FilePath);
    // Content without the stop words of the cached list of LanguageId (UseCache; none when
    // the cache holds no list) or of ListAsStringSeparatorCRLF.
    static String DeleteStopWords(const String &Content, const String &LanguageId,
                                  const String &ListAsStringSeparatorCRLF, bool TrimBefore,
                                  bool IgnoreCase, bool UseCache);
    // Appends the blank-separated fragments of the cleaned text.
    static TStrings &GetEachFragment(const String &Content, bool ToLower,
                                     const String &IgnoreLetterListCommaText, TStrings &WordList);
    // Appends the stems of Content; stop words from PathStemLanguageFiles/stopList_<code>.txt.
    static TStrings &StemStringW(const String &Content, const String &PathStemLanguageFiles,
                                 const String &LanguageID, bool ToLowerCase, bool RemoveNumerical,
                                 int MinSizeWord, TStrings &StringList, bool UseStopWordList);
    // The stem of one word.
    static String StemStringW(const String &SingleWord, const String &LanguageID, bool ToLowerCase,
                              bool RemoveNumerical, int MinSizeWord);
    // Appends the stems of Content; stop words from TnvStopwordCache.
    static TStrings &StemStringUseCacheW(const String &Content, const String &LanguageID,
                                         bool ToLowerCase, bool RemoveNumerical, int MinSizeWord,
                                         TStrings &StringList, bool UseStopWordList);

    // ---- quoted-printable and HTML (nvStrings_html.cpp) ----
    // Decoded by the fixed table of codes, soft line breaks removed.
    static AnsiString ReplaceQuotedPrintableSimple(const AnsiString &Content);
    // Every "=XX" decoded (unreadable codes dropped), soft line breaks removed.
    static AnsiString ReplaceQuotedPrintable(const AnsiString &Content);
    // The visible text of an HTML document: head, script, style and noscript dropped,
    // entities resolved, line breaks for <br> and block elements, blanks collapsed.
    static String HtmlToText(const String &_html);

    // ---- currencies and abbreviations (nvStringAnalyser.cpp) ----
    // Appends the currency codes mentioned in Content.
    static TStrings &GetAllCurrencies(const String &Content, TStrings &AllCurrencies);
    // Appends the candidate abbreviations of a word, longest first.
    static TStrings &GetAbbreviationList(const String &Content, int MinLength, bool UsePointAtEnd,
                                         TStrings &ResultList);
};

// Operations on the runtime's string lists; the lists are changed in place and the methods
// that return a list return the one they were given. StringListElement "NAMES" selects the
// name part of an entry, "VALUE" the value part, anything else the whole entry.
struct TnvStringLists {
    TnvStringLists() = delete;

    // Object of the first entry whose whole text equals Key by the list's comparison.
    static TObject *GetObjectByNameFromStringList(const String &Key, const TStrings &StringList);
    // Index of the first entry (last with Inverse) whose value part equals SearchString.
    static int FindValueInStringList(const String &SearchString, const TStrings &StringList,
                                     bool TrimBefore, bool IgnoreCase, bool Inverse);
    // SearchFlag replaced by ReplaceFlag in the chosen part of every entry.
    static TStrings &ReplaceInStringList(TStrings &StringList, const String &SearchFlag,
                                         const String &ReplaceFlag, bool IgnoreCase, bool WholeWord,
                                         const String &StringListElement);
    static TStrings &ReplaceInWideStringList(TStrings &StringList, const String &SearchFlag,
                                             const String &ReplaceFlag, bool IgnoreCase,
                                             bool WholeWord, const String &StringListElement);
    // Entries whose chosen part equals (WholeWord) or contains SearchFlag deleted.
    static TStrings &DeleteWhenEqualsInStringList(TStrings &StringList, const String &SearchFlag,
                                                  bool IgnoreCase, bool WholeWord,
                                                  const String &StringListElement);
    static TStrings &DeleteWhenEqualsInWideStringList(TStrings &StringList,
                                                      const String &SearchFlag, bool IgnoreCase,
                                                      bool WholeWord,
                                                      const String &StringListElement);
    // Only entries matching one of the comma-separated flags kept.
    static TStrings &DeleteWhenNotEqualsInStringList(TStrings &StringList,
                                                     const String &SearchFlagCommaSeparated,
                                                     bool IgnoreCase, bool WholeWord,
                                                     const String &StringListElement);
    // Entries BeginIndex..EndIndex joined (with CR LF between them when WithCRLF).
    static String AddValues(const TStrings &List, int BeginIndex, int EndIndex, bool WithCRLF);
    static String AddValues(const TStringList &List, int BeginIndex, int EndIndex, bool WithCRLF);
    // All entries joined without a separator.
    static String GetCompleteContentWithoutCRLFAtEnd(const TStrings &StringList);
    // Entries that are empty after trimming deleted.
    static void RemoveEmptyLines(TStrings &Strings);
};

// Classifies tokens of recognised order and invoice texts (German or English): dates,
// calendar weeks, discounts, amounts, scales, identifiers, units, currencies, integers, and
// keyword phrases. Tests taking "var Content" replace it by the normalised token on success.
struct TnvStringAnalyser {
    TnvStringAnalyser() = delete;

    // Class of the requested-date keywords ("Wunschtermin", "Terminwunsch").
    static constexpr int RequestedDateType = -1011;

    // Type id 0 (String) to 8 (UNIT) of the token.
    static int FindType(String &Content, bool DeleteBlanks, bool IsPointDecimalSeparator,
                        int MinAccuracy, const String &KnownAmountAdditions, int DayOfWeek);
    // Keyword class of a phrase (negative ids), 0 for none.
    static int FindSpecificStringType(String &Content);
    static bool IsDate(String &Content);
    static bool IsCalenderWeek(const String &Content, TDateTime &BeginWeek, int DayOfWeek);
    static bool IsDiscount(String &Content, int Accuracy, bool IsPointDecimalSeparator);
    static bool IsAmount(String &Content, const String &KnownAdditions, int MinAccuracy,
                         bool IsPointDecimalSeparator, bool WrongDecimalSeparatorIgnore,
                         bool LeadingNilAllowed, bool ReplaceTypicleErrorchars);
    static bool IsScale(String &Content, int Accuracy, bool ReplaceTypicleErrorchars,
                        bool IsPointDecimalSeparator);
    static bool IsID(String &Content, int Accuracy, bool IsPointDecimalSeparator);
    static bool IsUnit(String &Content, bool IgnoreCase, bool FalseIfMoreThenOne);
    static bool IsCurrency(String &Content);
    static bool IsIntegerWithIgnoreChars(const String &Content, const String &IgnoreChars,
                                         bool ReplaceTypicleErrorchars,
                                         bool IsPointDecimalSeparator, int64_t &Value);
    static String TypeToStr(int TypeID);
};

// Process-wide stop-word lists by language id (ids compared without regard to case). Lists
// are stored once and never changed; readers get a shared snapshot that stays valid after
// the list is removed. Every member may be called from any thread.
class TnvStopwordCache : public TObject {
public:
    static TnvStopwordCache &GetInstance();
    // The list of the language, or nullptr.
    std::shared_ptr<const TStringList> GetListForLanguage(const String &LanguageID) const;
    bool IsInCache(const String &LanguageID) const;
    // Stores a list made of the lines of the text; false when one is stored under the id or
    // the text is blank.
    bool SetListForLanguage(const String &ListAsStringCRLFSeperated, const String &LanguageId);
    // Removes the list of the language; always true.
    bool RemoveListForLanguage(const String &LanguageID);

private:
    TnvStopwordCache() = default;
    mutable std::mutex mutex_;
    std::unordered_map<String, std::shared_ptr<const TStringList>> StopWordLists;
};

} // namespace nv
