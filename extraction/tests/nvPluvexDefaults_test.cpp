// Built-in word lists and merge rules.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include <gtest/gtest.h>

using namespace nv;

TEST(CompilerLists, BuiltInDefaults) {
    TnvPageCompilerLists lists;
    EXPECT_EQ(lists.DOCUMENTTYPES->Count(), 253);
    EXPECT_EQ(lists.MERGEWORDS_SPACETYPED->Count(), 236);
    // IndexOf answers a negative number for a missing word. The same word must be in one list and
    // absent from the other, so mixing up the two lists fails here.
    EXPECT_GE(lists.DOCUMENTTYPES->IndexOf(u"AENDERUNGSANFORDERUNG"), 0);
    EXPECT_LT(lists.MERGEWORDS_SPACETYPED->IndexOf(u"AENDERUNGSANFORDERUNG"), 0);
    EXPECT_GE(lists.UNITS_NORM_VOLUME->IndexOf(u"CUIN"), 0);
    EXPECT_GE(lists.UNITS_NORM_VOLUME->IndexOf(u"FLOZ"), 0);
    EXPECT_GE(lists.UNITS_VOLUME->IndexOf(u"CU.IN."), 0);
    EXPECT_EQ(lists.UNITS_AREA->Count(), 18); // "HA" once; "KM2" beside "KM²"
    EXPECT_EQ(lists.ABBREVIATIONS->Count(), 62);
    EXPECT_EQ(lists.CURRENCY_CODES->Count(), 33);
    EXPECT_EQ(lists.CURRENCY_SYMBOLS->Count(), 6);
    // The lower-case spelling must be found as well, so callers need not fold the case of a
    // currency code first.
    EXPECT_GE(lists.CURRENCY_CODES->IndexOf(u"eur"), 0);
    // These two lists start without entries, so anything found in them later was added after
    // construction.
    EXPECT_EQ(lists.MERGEWORDS_IDENTIFIER->Count(), 0);
    EXPECT_EQ(lists.UNITS->Count(), 0);
    EXPECT_EQ(lists.All().size(), 30u);
    // Built through the tagged constructor instead of the default one, so that the 253 words below
    // are the work of Assign.
    TnvPageCompilerLists copy(TnvPageCompilerLists::EmptyTag{});
    copy.Assign(lists);
    EXPECT_EQ(copy.DOCUMENTTYPES->Count(), 253);
    lists.LoadFromR8(String()); // an empty name keeps every default
    EXPECT_EQ(lists.DOCUMENTTYPES->Count(), 253);
}

TEST(MergeDefinitions, BuiltInRules) {
    TnvPageCompilerMergeDefinitions rules;
    EXPECT_EQ(rules.Count(), 30);
    const TnvPageCompilerMergeDefinition *phone = rules.Items(u"CNPhoneKeyWordMerge");
    EXPECT_EQ(phone->ValidationRegEx().Count(), 6);
    EXPECT_EQ(phone->MasterKeyWords().Count(), 22);
    EXPECT_EQ(phone->KeyWords().Count(), 0);
    EXPECT_EQ(phone->ProcessPriority, nvPP_Low);
    EXPECT_DOUBLE_EQ(phone->MaxCharDistanceFactor, 2.0);
    EXPECT_EQ(phone->DataType, nvDT_CallNumber_Phone);
    // The counter backs up the check inside the loop: if no rule had a non-zero accuracy, that
    // check would never run and the loop would pass silently.
    int withAccuracy = 0;
    for (const auto &kv : rules)
        if (kv.second->KeyWordAccurracy != 0) {
            ++withAccuracy;
            EXPECT_EQ(kv.first, u"SWIFTKeyWordMerge");
        }
    EXPECT_EQ(withAccuracy, 1);
    const TnvPageCompilerMergeDefinition *swift = rules.Items(u"SWIFTFreeMerge");
    EXPECT_EQ(swift->PageArea, (TnvPageArea{nvPA_Header, nvPA_LowerThird}));
    // The lengths pin the long built-in expressions without repeating them. A lost or added
    // character shows up, but an edit that keeps the length does not.
    EXPECT_EQ(swift->ValidationRegEx()[0].size(), 778u);
    EXPECT_EQ(rules.Items(u"IBANFreeMerge")->ValidationRegEx()[0].size(), 1049u);
    EXPECT_EQ(rules.Items(u"DateMerge")->ValidationRegEx()[0].size(), 3132u);
    EXPECT_EQ(rules.Items(u"FloatKeyWordMerge")->MasterKeyWords().Count(), 128);
    EXPECT_EQ(rules.Items(u"DateMerge")->MergeConditions,
              (TnvMergeConditions{nvMC_CompileElementsByRegEx, nvMC_UppercaseRegExCheck,
                                  nvMC_RemoveBlanks}));
    // A bare definition starts with an accuracy of 80, while 29 of the 30 built-in rules hold 0.
    // Code that creates a rule therefore has to set this field explicitly and not rely on the
    // default.
    TnvPageCompilerMergeDefinition fresh;
    EXPECT_EQ(fresh.MaxLength, 0);
    EXPECT_DOUBLE_EQ(fresh.KeyWordAccurracy, 80.0);
    // A name already in use raises EListError instead of replacing the rule; the count of 30
    // afterwards shows that nothing was added or dropped.
    EXPECT_THROW(rules.AddDefinition(u"DateMerge", nvPP_Low, {}, {}, {}, {}, nvDT_Text, {}, {}, {},
                                     {}, 0, false, 1, 0, 0, {}, String(), String(), String()),
                 EListError);
    EXPECT_EQ(rules.Count(), 30);
    TnvPageCompilerMergeDefinitions copy(TnvPageCompilerMergeDefinitions::EmptyTag{});
    copy.Assign(rules);
    // Assigning to itself must keep the content: an Assign that cleared its target before copying
    // would leave 0 rules here. The key words are checked too, because they are nested inside a
    // rule.
    copy.Assign(copy);
    EXPECT_EQ(copy.Count(), 30);
    EXPECT_EQ(copy.Items(u"CNPhoneKeyWordMerge")->MasterKeyWords().Count(), 22);
}
