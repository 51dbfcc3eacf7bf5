// The 30 built-in merge rules.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

namespace nv {

// Fills the collection with the built-in merge rules through one AddDefinition call each, and is
// run by the public constructor on a still empty collection. The first eight rules work without
// patterns and have an undefined data type; those from EMailMerge on carry a validation pattern,
// the condition nvMC_CompileElementsByRegEx and a specific data type. Names must be unique,
// because AddDefinition raises on a present one. They are also the keys by which a loaded
// configuration replaces a default, so renaming a rule here would leave both it and the stored one
// in the collection.
void TnvPageCompilerMergeDefinitions::InitDefaultMergeDefinitions() {
    using EA = TnvElementAttributes;
    using MC = TnvMergeConditions;
    using MM = TnvMergeModifiers;
    using RP = TnvRelativePositions;
    using PA = TnvPageArea;
    // The arguments are positional, and neighbours often share a type: required then final
    // attributes, and validation patterns, exclusion patterns, then keywords. Swapping two of them
    // still compiles. The numbers read as keyword accuracy 0.0, automatic keywords off, distance
    // factor 1.0, and lengths 0 to 99. The three empty strings at the end are user data type,
    // script and description, which no built-in rule sets.
    AddDefinition(u"NumericMerge", nvPP_Highest, EA{nvEA_SimpleNumeric}, EA{nvEA_SimpleNumeric},
                  MC{}, MM{}, nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Has the same shape as NumericMerge, with nvEA_StrictText as both required and final
    // attribute.
    AddDefinition(u"TextMerge", nvPP_Highest, EA{nvEA_StrictText}, EA{nvEA_StrictText}, MC{}, MM{},
                  nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Two attributes are required without the OR condition, unlike the other rules here that list
    // several. Only nvEA_UpperCase is asked of the final result.
    AddDefinition(u"UCaseText", nvPP_Highest, EA{nvEA_Text, nvEA_UpperCase}, EA{nvEA_UpperCase},
                  MC{}, MM{}, nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // The OR condition belongs to the two listed attributes, while the final requirement names the
    // group alone. The distance factor is 1.5 where the neighbouring rules use 1.0.
    AddDefinition(u"SeparatorMerge", nvPP_Highest, EA{nvEA_Separator, nvEA_SeparatorGroup},
                  EA{nvEA_SeparatorGroup}, MC{nvMC_CompoundAttributeRequirementsOperatorOR}, MM{},
                  nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 1.5, 0, 99, PA{nvPA_FullPage}, String(),
                  String(), String());
    // The final attribute is nvEA_StrictFloat, a different one from the nvEA_Float required of the
    // elements. The same pair appears in the other two float rules.
    AddDefinition(u"FloatMerge", nvPP_Highest, EA{nvEA_Float}, EA{nvEA_StrictFloat}, MC{}, MM{},
                  nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 1.0, 0, 99, PA{nvPA_FullPage}, String(),
                  String(), String());
    // A second float rule at a lower priority than FloatMerge: same attributes, but with the
    // detached and blank-keeping conditions and a distance factor of 1.5 instead of 1.0.
    AddDefinition(u"FloatMergeDetached", nvPP_High, EA{nvEA_Float}, EA{nvEA_StrictFloat},
                  MC{nvMC_Detached, nvMC_KeepSpaceBlanks}, MM{}, nvDT_Undefined,
                  TnvConstStringArray(), TnvConstStringArray(), TnvConstStringArray(), RP{}, 0.0,
                  false, 1.5, 0, 99, PA{nvPA_FullPage}, String(), String(), String());
    // Three attributes are listed together with the OR condition, and the result has to be
    // nvEA_Identifier. Removing the condition would change how the list is to be read.
    AddDefinition(u"IdMerge", nvPP_Highest, EA{nvEA_Numeric, nvEA_Identifier, nvEA_SingleChar},
                  EA{nvEA_Identifier}, MC{nvMC_CompoundAttributeRequirementsOperatorOR}, MM{},
                  nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  TnvConstStringArray(), RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Uses the attributes of FloatMerge and adds unit keywords. Keyword positions include the
    // right side, which otherwise only the phone rule does.
    AddDefinition(u"FloatKeyWordMerge", nvPP_Highest, EA{nvEA_Float}, EA{nvEA_StrictFloat}, MC{},
                  MM{}, nvDT_Undefined, TnvConstStringArray(), TnvConstStringArray(),
                  MERGE_VALUE_UNIT_KEYWORDS, RP{nvRP_Left, nvRP_Right, nvRP_Above}, 0.0, false, 1.0,
                  0, 99, PA{nvPA_FullPage}, String(), String(), String());
    // First of the pattern rules. It comes as a pair with EMailFreeMerge: this one has keywords
    // and high priority, the other has the same pattern but no keywords or positions and normal
    // priority. URL, IBAN and SWIFT follow the same scheme, so a changed pattern constant affects
    // both rules of a pair.
    AddDefinition(u"EMailMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_LowerCase}, nvDT_WWW_EMail, MERGE_E_MAIL_PATTERN, TnvConstStringArray(),
                  MERGE_E_MAIL_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    AddDefinition(u"EMailFreeMerge", nvPP_Normal, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_LowerCase}, nvDT_WWW_EMail, MERGE_E_MAIL_PATTERN, TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 1.0, 0, 99, PA{nvPA_FullPage}, String(),
                  String(), String());
    AddDefinition(u"UrlMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_LowerCase}, nvDT_WWW_URL, MERGE_URL_PATTERNS, TnvConstStringArray(),
                  MERGE_URL_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, false, 1.0, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Unlike UrlMerge, which requires no attributes, this rule without keywords lists three and
    // sets the OR condition for them.
    AddDefinition(u"UrlFreeMerge", nvPP_Normal, EA{nvEA_Text, nvEA_Separator, nvEA_SeparatorGroup},
                  EA{},
                  MC{nvMC_CompileElementsByRegEx, nvMC_CompoundAttributeRequirementsOperatorOR},
                  MM{nvMM_LowerCase}, nvDT_WWW_URL, MERGE_URL_PATTERNS, TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 1.0, 0, 99, PA{nvPA_FullPage}, String(),
                  String(), String());
    // Ignores separators and removes dashes from the result, which IBANFreeMerge does not ask for.
    // An IBAN has at most 34 characters, so the upper length of 40 does not cut off long ones.
    AddDefinition(u"IBANKeyWordMerge", nvPP_High, EA{}, EA{nvEA_AlphaNumeric},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck, nvMC_IgnoreSeparators},
                  MM{nvMM_UpperCase, nvMM_RemoveDashes}, nvDT_Identifier_IBAN, MERGE_IBAN_PATTERN,
                  TnvConstStringArray(), MERGE_IBAN_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true,
                  1.5, 8, 40, PA{nvPA_FullPage}, String(), String(), String());
    // Without keywords the distance factor rises from 1.5 to 3.5, while pattern and lengths stay
    // those of the keyword rule.
    AddDefinition(u"IBANFreeMerge", nvPP_Normal, EA{}, EA{nvEA_AlphaNumeric},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck}, MM{nvMM_UpperCase},
                  nvDT_Identifier_IBAN, MERGE_IBAN_PATTERN, TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 3.5, 8, 40, PA{nvPA_FullPage}, String(),
                  String(), String());
    // The only built-in rule with a keyword accuracy other than 0.0. It shares the exclusion
    // patterns with SWIFTFreeMerge; no other rule here has any. A BIC has 8 or 11 characters, and
    // both fit the range 6 to 12.
    AddDefinition(u"SWIFTKeyWordMerge", nvPP_High,
                  EA{nvEA_Text, nvEA_SimpleNumeric, nvEA_Identifier}, EA{},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck,
                     nvMC_CompoundAttributeRequirementsOperatorOR},
                  MM{nvMM_UpperCase}, nvDT_Identifier_SWIFT, MERGE_BIC_PATTERN, MERGE_BIC_EXCLUSION,
                  MERGE_BIC_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 80.0, true, 1.5, 6, 12,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Limited to the header and the lower third of the page instead of the full page. It also
    // drops the attribute requirements and the uppercase pattern check of the keyword rule.
    AddDefinition(u"SWIFTFreeMerge", nvPP_Normal, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_SWIFT, MERGE_BIC_PATTERN, MERGE_BIC_EXCLUSION,
                  TnvConstStringArray(), RP{}, 0.0, false, 3.5, 6, 12,
                  PA{nvPA_Header, nvPA_LowerThird}, String(), String(), String());
    // Takes the conditions and modifiers of IBANKeyWordMerge, with lengths 8 to 20 and a distance
    // factor of 2.1.
    AddDefinition(u"USTIDKeyWordMerge", nvPP_High, EA{}, EA{nvEA_AlphaNumeric},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck, nvMC_IgnoreSeparators},
                  MM{nvMM_UpperCase, nvMM_RemoveDashes}, nvDT_Identifier_VAT, MERGE_VAT_ID_PATTERN,
                  TnvConstStringArray(), MERGE_VAT_ID_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0,
                  true, 2.1, 8, 20, PA{nvPA_FullPage}, String(), String(), String());
    // This rule and the next four, up to WKNKeyWordMerge, have identical settings and differ only
    // in name, data type, patterns and keywords. Their lengths stay at 0 to 99, so narrowing the
    // accepted values is left to the patterns.
    AddDefinition(u"BLZKeyWordMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_BLZ, MERGE_BANK_CODE_PATTERNS,
                  TnvConstStringArray(), MERGE_BANK_CODE_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0,
                  true, 1.5, 0, 99, PA{nvPA_FullPage}, String(), String(), String());
    AddDefinition(u"KtoKeyWordMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_BAN, MERGE_ACCOUNT_PATTERNS,
                  TnvConstStringArray(), MERGE_ACCOUNT_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0,
                  true, 1.5, 0, 99, PA{nvPA_FullPage}, String(), String(), String());
    AddDefinition(u"TaxKeyWordMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_TAX, MERGE_TAX_NUMBER_PATTERNS,
                  TnvConstStringArray(), MERGE_TAX_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true,
                  1.5, 0, 99, PA{nvPA_FullPage}, String(), String(), String());
    AddDefinition(u"ISINKeyWordMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_ISIN, MERGE_ISIN_PATTERN,
                  TnvConstStringArray(), MERGE_ISIN_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true,
                  1.5, 0, 99, PA{nvPA_FullPage}, String(), String(), String());
    AddDefinition(u"WKNKeyWordMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_WKN, MERGE_WKN_PATTERN, TnvConstStringArray(),
                  MERGE_WKN_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true, 1.5, 0, 99,
                  PA{nvPA_FullPage}, String(), String(), String());
    // The only rule with low priority. Its keywords may also stand to the right, the result must
    // be numeric, and no modifier changes the text.
    AddDefinition(u"CNPhoneKeyWordMerge", nvPP_Low, EA{}, EA{nvEA_Numeric},
                  MC{nvMC_IgnoreFinalSeparatorChars, nvMC_CompileElementsByRegEx}, MM{},
                  nvDT_CallNumber_Phone, MERGE_PHONE_PATTERNS, TnvConstStringArray(),
                  MERGE_PHONE_KEYWORDS, RP{nvRP_Left, nvRP_Right, nvRP_Above}, 0.0, true, 2.0, 0,
                  99, PA{nvPA_FullPage}, String(), String(), String());
    // Has no keywords yet keeps high priority, unlike the free rules above, which have normal
    // priority. The length range of 6 to 10 is correspondingly tight.
    AddDefinition(u"CRMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_COMREG, MERGE_COMMERCIAL_REGISTER_PATTERN,
                  TnvConstStringArray(), TnvConstStringArray(), RP{}, 0.0, false, 3.5, 6, 10,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Lower and upper length are both 13, the number of digits in a GLN.
    AddDefinition(u"GLNMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_GLN, MERGE_GLN_PATTERN, TnvConstStringArray(),
                  MERGE_GLN_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true, 3.5, 13, 13,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Has the same settings as GLNMerge apart from the fixed length, which is 10 here.
    AddDefinition(u"WEEEMerge", nvPP_High, EA{}, EA{}, MC{nvMC_CompileElementsByRegEx},
                  MM{nvMM_UpperCase}, nvDT_Identifier_WEEE, MERGE_WEEE_PATTERN,
                  TnvConstStringArray(), MERGE_WEEE_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true,
                  3.5, 10, 10, PA{nvPA_FullPage}, String(), String(), String());
    // Sets nvMC_RemoveBlanks and no modifier, so unlike the identifier rules above it does not ask
    // for upper case.
    AddDefinition(u"CustomerIdMerge", nvPP_High, EA{}, EA{},
                  MC{nvMC_CompileElementsByRegEx, nvMC_RemoveBlanks}, MM{},
                  nvDT_Identifier_Customer, MERGE_CUSTOMER_ID_PATTERN, TnvConstStringArray(),
                  MERGE_CUSTOMER_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true, 3.5, 3, 12,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Differs from CustomerIdMerge in its upper length, 15 instead of 12, and in being limited to
    // the upper half of the page.
    AddDefinition(u"DocumentIdMerge", nvPP_High, EA{}, EA{},
                  MC{nvMC_CompileElementsByRegEx, nvMC_RemoveBlanks}, MM{},
                  nvDT_Identifier_Document, MERGE_DOCUMENT_ID_PATTERN, TnvConstStringArray(),
                  MERGE_DOCUMENT_KEYWORDS, RP{nvRP_Left, nvRP_Above}, 0.0, true, 3.5, 3, 15,
                  PA{nvPA_UpperHalf}, String(), String(), String());
    // The only pattern rule with the highest priority. nvMC_RemoveBlanks is a condition and
    // nvMM_KeepBlanks a modifier; they sit in separate sets, so one does not cancel the other in
    // the stored rule.
    AddDefinition(u"DateMerge", nvPP_Highest, EA{}, EA{nvEA_AlphaNumeric},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck, nvMC_RemoveBlanks},
                  MM{nvMM_KeepBlanks}, nvDT_DateTime_Date, MERGE_DATE_PATTERN,
                  TnvConstStringArray(), TnvConstStringArray(), RP{}, 0.0, false, 2.0, 6, 25,
                  PA{nvPA_FullPage}, String(), String(), String());
    // Resembles DateMerge but has normal priority, no final attribute and no blank-removing
    // condition, and accepts shorter text: lengths 3 to 15 instead of 6 to 25.
    AddDefinition(u"TimeMerge", nvPP_Normal, EA{}, EA{},
                  MC{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck}, MM{nvMM_KeepBlanks},
                  nvDT_DateTime_Time, MERGE_TIME_PATTERN, TnvConstStringArray(),
                  TnvConstStringArray(), RP{}, 0.0, false, 2.0, 3, 15, PA{nvPA_FullPage}, String(),
                  String(), String());
}

} // namespace nv
