// Enumeration texts, zone and point texts and dynamic zones of the tools.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nv;

using T = TnvPluvexTools;

// Checks the static conversions between enumeration values, zones or points and their texts, then
// the step from page percentages to twips. Readers of enumeration texts mostly take a default that
// they return for an unknown text, so the tests pass a default different from the expected value.
// Zones travel as left, top, width and height, while right and bottom are worked out from these.
// CalculateDynamicZones applies the percentage conversion to the fields of a project, using the
// size of a page.
TEST(PluvexTexts, ReadersCompareUpperCaseWithoutTrimming) {
    EXPECT_EQ(T::GetPluvexCoordinatesModeFromStr(u"twips", nvXCM_Dynamic), nvXCM_Twips);
    EXPECT_EQ(T::GetPluvexCoordinatesModeFromStr(u"TWIPS", nvXCM_Dynamic), nvXCM_Twips);
    EXPECT_EQ(T::GetPluvexCoordinatesModeFromStr(u" Twips", nvXCM_Dynamic), nvXCM_Dynamic);
    // The text written for nvXFS_None is not one the reader knows, so it gives the default. The
    // word None itself is read, hence this value does not survive writing and reading.
    EXPECT_EQ(T::GetPluvexFieldScopeFromStr(T::GetPluvexFieldScopeStr(nvXFS_None), nvXFS_Header),
              nvXFS_Header);
    EXPECT_EQ(T::GetPluvexFieldScopeFromStr(u"None", nvXFS_Header), nvXFS_None);
    EXPECT_EQ(T::GetPluvexSplitEventStr(nvXSE_None), u"");
    // nvXSE_None is written as an empty text, which the reader treats as unknown. The caller's
    // default decides what comes back.
    EXPECT_EQ(T::GetPluvexSplitEventFromStr(u"", nvXSE_OnFind), nvXSE_OnFind);
    EXPECT_EQ(T::GetPluvexSplitEventFromStr(u"onchange", nvXSE_None), nvXSE_OnChange);
    EXPECT_EQ(T::GetPluvexVerfierTypeFromStr(u"Type=Database;Server=x", nvXVT_None),
              nvXVT_Database);
    // The verifier type is found inside a longer text and with regard to case, unlike the other
    // readers here.
    EXPECT_EQ(T::GetPluvexVerfierTypeFromStr(u"TYPE=DATABASE", nvXVT_None), nvXVT_None);
    EXPECT_EQ(T::GetPluvexAlignmentFromStr(u"center"), nvAL_Center);
    // This reader has no default parameter; unknown texts give nvAL_Unknown.
    EXPECT_EQ(T::GetPluvexAlignmentFromStr(u"middle"), nvAL_Unknown);
    EXPECT_EQ(T::GetPluvexAlignmentStr(nvAL_Unknown), u"Unknown");
    EXPECT_EQ(T::GetPluvexUnitsFromStr(u"Dynamic", nvXU_Unknown), nvXU_Dynamic);
    EXPECT_EQ(T::GetPluvexSearchAlgorithmTypeStr(nvXSA_FuzzyStringCompare),
              u"norvik_Fuzzy_Compare");
    EXPECT_EQ(
        T::GetPluvexSearchAlgorithmFromStr(u"regular_expression", nvXSA_norvikPatternMatching),
        nvXSA_RegularExpression);
    EXPECT_EQ(T::GetPluvexPluvexTypeFromStr(u"NextValueToKeyword_Below", nvXXT_None),
              nvXXT_NextValueToKeyword_Below);
    EXPECT_EQ(T::GetPluvexClassifyMethodTypeStr(nvXCM_NN_BestOf5), u"NN_BestOf5");
    EXPECT_EQ(T::GetPluvexZoneTypeStr(nvXZT_OMR_Oval), u"OMR_Oval");
    EXPECT_EQ(T::GetPluvexCoordinatesModeStr(nvXCM_Dynamic), u"Dynamic");
}

TEST(PluvexTexts, BusinessAndDataFieldTypes) {
    EXPECT_EQ(T::GetPluvexBusinessFieldTypeStr(nvXBT_TotalNetAmount), u"TotalNetAmount");
    EXPECT_EQ(T::GetPluvexDataFieldTypeStr(nvDT_DateTime_Date_YMD), u"DateTime_Date_YMD");
    for (const char16_t *text : {u"Quantity", u"[Quantity]", u"quantity", u"nvXBT_Quantity"})
        EXPECT_EQ(T::GetPluvexBusinessFieldTypeFromStr(text, nvXBT_Undefined), nvXBT_Quantity);
    // Texts that name no value give the default, never a value outside the enumeration.
    EXPECT_EQ(T::GetPluvexBusinessFieldTypeFromStr(u"NVXBT_QUANTITY", nvXBT_TaxRate),
              nvXBT_TaxRate);
    EXPECT_EQ(T::GetPluvexBusinessFieldTypeFromStr(u"", nvXBT_TaxRate), nvXBT_TaxRate);
    EXPECT_EQ(T::GetPluvexDataFieldTypeFromStr(u"Nonsense", nvDT_Text), nvDT_Text);
    EXPECT_EQ(T::GetPluvexDataFieldTypeFromStr(u"www_url", nvDT_Text), nvDT_WWW_URL);
}

TEST(PluvexZones, ZoneTexts) {
    struct Case {
        const char16_t *text;
        TRelRect rect;
    } cases[] = {
        {u"10,20,30,40", {10, 20, 40, 60, 30, 40}},
        {u"10.5,20,30,40", {10.5, 20, 40.5, 60, 30, 40}},
        {u"10,20", {10, 20, 10, 20, 0, 0}},
        {u"", {}},
        {u"a,20,30,40", {}},
        {u"10,20,x,40", {}},
        {u"10,20,30,40,50", {10, 20, 40, 60, 30, 40}},
        {u"nan,1,1,1", {}},
        {u"1e999,1,1,1", {}},
    };
    // Right is left plus width and bottom is top plus height: 10,20,30,40 gives 40 and 60. Missing
    // sizes count as 0 and a fifth number is ignored. One part that is no finite number makes the
    // whole zone zero, even if the others are readable.
    for (const auto &c : cases) {
        const TRelRect r = T::ParsePluvexZoneStr(c.text);
        EXPECT_EQ(r.Left, c.rect.Left) << StringToUtf8(c.text);
        EXPECT_EQ(r.Top, c.rect.Top) << StringToUtf8(c.text);
        EXPECT_EQ(r.Right, c.rect.Right) << StringToUtf8(c.text);
        EXPECT_EQ(r.Bottom, c.rect.Bottom) << StringToUtf8(c.text);
        EXPECT_EQ(r.Width, c.rect.Width) << StringToUtf8(c.text);
        EXPECT_EQ(r.Height, c.rect.Height) << StringToUtf8(c.text);
    }
    // Whole numbers are written without decimals, others with three. Width and Height are used, so
    // the zeros in Right and Bottom have no effect.
    EXPECT_EQ(T::GetPluvexZoneStr(TRelRect{10, 20.5, 0, 0, 30, 40.25}), u"10,20.500,30,40.250");
    EXPECT_EQ(T::GetPluvexZoneStr(TRelRect{1.0 / 3, 0.0004, 0, 0, 0, 0}), u"0.333,0,0,0");
    // Left is rounded to 1.235 in the text, and Right is rebuilt from it as 1.235 + 3.
    const TRelRect back = T::ParsePluvexZoneStr(T::GetPluvexZoneStr({1.23456, 2, 0, 0, 3, 4}));
    EXPECT_DOUBLE_EQ(back.Left, 1.235);
    EXPECT_DOUBLE_EQ(back.Right, 4.235);
    EXPECT_EQ(T::GetPluvexPointStr({1.5, 2}), u"1.500,2");
    const TFloatPoint p = T::ParsePluvexPointStr(u"7,x");
    EXPECT_EQ(p.Left, 0);
    EXPECT_EQ(T::ParsePluvexPointStr(u"7,8").Top, 8);
}

TEST(PluvexZones, DynamicToTwips) {
    // Values are percentages of the page: 10 of 12240 gives 1224, a width of 50 gives 6120, and
    // their sum 7344 is Right. The 999 in the input is not used.
    const TRelRect r = T::DynamicToTwips(TRelRect{10, 20, 999, 999, 50, 25}, 12240, 15840);
    EXPECT_EQ(r.Left, 1224);
    EXPECT_EQ(r.Top, 3168);
    EXPECT_EQ(r.Width, 6120);
    EXPECT_EQ(r.Height, 3960);
    EXPECT_EQ(r.Right, 7344);
    EXPECT_EQ(r.Bottom, 7128);
    // 50 percent of 5 is 2.5, which goes to 2, while the 3.5 on the next line goes to 4.
    EXPECT_EQ(T::DynamicToTwips(TRelRect{50, 0, 0, 0, 0, 0}, 5, 5).Left, 2); // halves to even
    EXPECT_EQ(T::DynamicToTwips(TRelRect{70, 0, 0, 0, 0, 0}, 5, 5).Left, 4); // 3.5
    const double huge = std::numeric_limits<double>::max();
    // The product exceeds the range of a double. Such a coordinate becomes 0 instead of infinity.
    const TRelRect inf = T::DynamicToTwips(TRelRect{huge, 0, 0, 0, huge, 0}, 1000000, 5);
    EXPECT_EQ(inf.Left, 0);
    EXPECT_EQ(inf.Right, 0);
    EXPECT_EQ(T::DynamicToTwips(TFloatPoint{50, 50}, 100, 200).Top, 100);
}

TEST(PluvexZones, CalculateDynamicZonesAndInitPage) {
    TnvPluvexProject project;
    TnvPluvexPages pages;
    EXPECT_FALSE(T::CalculateDynamicZones(project, pages));
    TnvPluvexFormDefinition form;
    // twips keeps the default coordinates mode, and its area is copied to CompiledZoneArea
    // unchanged.
    TnvPluvexField dynamic, twips;
    dynamic.CoordinatesMode = nvXCM_Dynamic;
    dynamic.ZoneArea = TRelRect{10, 10, 20, 20, 10, 10};
    twips.ZoneArea = TRelRect{100, 100, 200, 200, 100, 100};
    form.Fields = {dynamic, twips};
    project.Forms.push_back(form);
    pages.emplace_back();
    pages[0].PageWidth = 1000;
    pages[0].PageHeight = 2000;
    EXPECT_TRUE(T::CalculateDynamicZones(project, pages));
    EXPECT_EQ(project.Forms[0].Fields[0].CompiledZoneArea.Top, 200);
    EXPECT_EQ(project.Forms[0].Fields[1].CompiledZoneArea.Top, 100);
    // A page without a size turns the dynamic zone into zeros. The earlier Right of 200 must not
    // remain from the first run.
    pages[0].PageWidth = pages[0].PageHeight = 0;
    T::CalculateDynamicZones(project, pages);
    EXPECT_EQ(project.Forms[0].Fields[0].CompiledZoneArea.Right, 0);
    TnvPluvexPage page;
    page.PageContent = u"x";
    page.DocumentId = 7;
    page.Zones.emplace_back();
    page.Zones[0].SubType = u"ABCDEFGHIJKL";
    // SubType holds ten characters at most; the last two of the twelve are cut without an error.
    EXPECT_EQ(page.Zones[0].SubType.Str(), u"ABCDEFGHIJ");
    page.Table.Columns.emplace_back();
    EXPECT_TRUE(T::InitPage(page));
    EXPECT_TRUE(page.PageContent.empty());
    EXPECT_TRUE(page.Zones.empty());
    EXPECT_EQ(page.DocumentId, 1);
    EXPECT_EQ(page.SourceBlobId, -1);
    // InitPage empties text and zones and resets the ids, but table columns stay, so a reused page
    // keeps its table layout.
    EXPECT_EQ(page.Table.Columns.size(), 1u);
}
