// The built-in word lists of the page compiler and the patterns and keywords of its built-in
// merge rules: constant arrays in their given order.
#pragma once

#include "foundation/nvBase.h"

#include <span>

namespace nv {

using TnvConstStringArray = std::span<const StringView>;

// Each array is a std::span, a pointer and a length that own neither the StringView elements nor
// their characters, so the storage behind them must outlive every reader. The declaration carries
// no length: the compiler does not check the counts noted beside the names, and they must be
// updated by hand with the definitions.
extern const TnvConstStringArray DEFAULT_CURRENCY_CODES;            // 33 entries
extern const TnvConstStringArray DEFAULT_CURRENCY_SYMBOLS;          // 6 entries
extern const TnvConstStringArray DEFAULT_KEYWORDS_COMMON;           // 33 entries
extern const TnvConstStringArray DEFAULT_SPLITWORDS_IDENTIFIER;     // 8 entries
extern const TnvConstStringArray DEFAULT_SPLITWORDS_NUMERIC;        // 8 entries
// When ConstArrayToStringList fills a list with RemoveDots, entries that differ only in dots
// become equal, such as "Nr." and "Nr", and a list that ignores duplicates keeps one of them.
extern const TnvConstStringArray DEFAULT_ABBREVIATIONS;             // 63 entries
// With ExpandUmlauts one entry can yield two list texts, "Aufträge" and "Auftraege", so a filled
// list may be longer than its array.
extern const TnvConstStringArray DEFAULT_DOCUMENTTYPES;             // 245 entries
extern const TnvConstStringArray DEFAULT_STOPWORDS_WWW;             // 5 entries
// The seven unit arrays hold 19 + 35 + 57 + 5 + 44 + 18 + 11 = 189 entries. TnvPageCompilerLists
// has a UNITS_ and a UNITS_NORM_ list for each of these kinds, so a new kind needs members there
// too, and a place in All().
extern const TnvConstStringArray DEFAULT_UNITS_AREA;                // 19 entries
extern const TnvConstStringArray DEFAULT_UNITS_LENGTH;              // 35 entries
extern const TnvConstStringArray DEFAULT_UNITS_PIECE;               // 57 entries
extern const TnvConstStringArray DEFAULT_UNITS_RATIO;               // 5 entries
extern const TnvConstStringArray DEFAULT_UNITS_VOLUME;              // 44 entries
extern const TnvConstStringArray DEFAULT_UNITS_WEIGHT;              // 18 entries
extern const TnvConstStringArray DEFAULT_UNITS_ELECTRICITY;         // 11 entries
extern const TnvConstStringArray DEFAULT_SUFFIXES_KEYWORDS_NUMBERS; // 11 entries
extern const TnvConstStringArray DEFAULT_SUFFIXES_KEYWORDS_DATES;   // 3 entries
extern const TnvConstStringArray DEFAULT_PREFIXES_KEYWORDS_NUMBERS; // 7 entries
extern const TnvConstStringArray DEFAULT_PREFIXES_KEYWORDS_DATES;   // 3 entries
// Patterns and keywords are separate spans because AddDefinition takes them as separate arguments.
// The ValidateStringBy functions demand that the first match covers the whole text: \d{8} fails on
// 123456789, as its match ends after eight digits.
extern const TnvConstStringArray MERGE_PHONE_PATTERNS;              // 6 entries
extern const TnvConstStringArray MERGE_PHONE_KEYWORDS;              // 22 entries
extern const TnvConstStringArray MERGE_E_MAIL_PATTERN;              // 1 entries
extern const TnvConstStringArray MERGE_E_MAIL_KEYWORDS;             // 3 entries
extern const TnvConstStringArray MERGE_URL_PATTERNS;                // 2 entries
extern const TnvConstStringArray MERGE_URL_KEYWORDS;                // 5 entries
extern const TnvConstStringArray MERGE_BIC_PATTERN;                 // 1 entries
// Goes with an ExclusionRegEx argument, not ValidationRegEx; swapping the two would reverse the
// meaning of a match.
extern const TnvConstStringArray MERGE_BIC_EXCLUSION;               // 1 entries
extern const TnvConstStringArray MERGE_BIC_KEYWORDS;                // 4 entries
extern const TnvConstStringArray MERGE_IBAN_PATTERN;                // 1 entries
extern const TnvConstStringArray MERGE_IBAN_KEYWORDS;               // 1 entries
extern const TnvConstStringArray MERGE_BANK_CODE_PATTERNS;          // 2 entries
extern const TnvConstStringArray MERGE_BANK_CODE_KEYWORDS;          // 4 entries
extern const TnvConstStringArray MERGE_ACCOUNT_PATTERNS;            // 3 entries
extern const TnvConstStringArray MERGE_ACCOUNT_KEYWORDS;            // 4 entries
extern const TnvConstStringArray MERGE_VAT_ID_PATTERN;              // 1 entries
extern const TnvConstStringArray MERGE_VAT_ID_KEYWORDS;             // 25 entries
extern const TnvConstStringArray MERGE_ISIN_PATTERN;                // 1 entries
extern const TnvConstStringArray MERGE_ISIN_KEYWORDS;               // 1 entries
extern const TnvConstStringArray MERGE_WKN_PATTERN;                 // 1 entries
extern const TnvConstStringArray MERGE_WKN_KEYWORDS;                // 1 entries
extern const TnvConstStringArray MERGE_TAX_NUMBER_PATTERNS;         // 2 entries
extern const TnvConstStringArray MERGE_TAX_KEYWORDS;                // 3 entries
// Has no keyword array beside it; an empty span can stand for an absent list.
extern const TnvConstStringArray MERGE_COMMERCIAL_REGISTER_PATTERN; // 1 entries
extern const TnvConstStringArray MERGE_GLN_PATTERN;                 // 1 entries
extern const TnvConstStringArray MERGE_GLN_KEYWORDS;                // 2 entries
extern const TnvConstStringArray MERGE_WEEE_PATTERN;                // 1 entries
extern const TnvConstStringArray MERGE_WEEE_KEYWORDS;               // 1 entries
extern const TnvConstStringArray MERGE_CUSTOMER_ID_PATTERN;         // 1 entries
extern const TnvConstStringArray MERGE_CUSTOMER_KEYWORDS;           // 5 entries
extern const TnvConstStringArray MERGE_DOCUMENT_ID_PATTERN;         // 1 entries
extern const TnvConstStringArray MERGE_DOCUMENT_KEYWORDS;           // 17 entries
extern const TnvConstStringArray MERGE_DATE_PATTERN;                // 1 entries
extern const TnvConstStringArray MERGE_TIME_PATTERN;                // 1 entries
// The reverse case, keywords without a pattern array.
extern const TnvConstStringArray MERGE_VALUE_UNIT_KEYWORDS;         // 128 entries

} // namespace nv
