// The page XML cache: its file names, round trips, and what does not survive one.
#include "extraction/nvPluvexTools.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::compile_test;

namespace {

// Builds pages in memory, writes them to an XML file in a temporary folder, reads that file back
// and compares the two sides field by field. cache_zone supplies zones with known values, and
// CacheFixture keeps the folder, the tools object and the pages and fonts last read. Some tests go
// through RoundTrip, which must save before it loads; others write the XML by hand or only ask for
// a path. Text and value of a zone start out equal, so both can be checked against one word.
TnvPluvexZone cache_zone(const char16_t *Text, int32_t Font, TnvPluvexZoneType Type) {
    TnvPluvexZone z;
    z.Rect = TnvPluvexTools::ParsePluvexZoneStr(u"10,20,30,40.25");
    z.ZoneType = Type;
    z.SubType = u"QR";
    z.Text = Text;
    z.SetValue(Variant(String(Text)));
    z.Font = Font;
    z.Size = 11.5;
    z.Line = 3;
    z.Confidence = 87.25;
    z.DataType = nvDT_Text;
    return z;
}

// back and backFonts are shared by successive loads of one test. A load replaces what they held,
// which the test with hand-written files relies on.
struct CacheFixture {
    CompileTempDir dir;
    TnvPluvexTools tools;
    TnvPluvexPages back;
    TStringArray backFonts;
    // Writes and reads back.
    void RoundTrip(TnvPluvexPages Pages, TStringArray Fonts) {
        const String file = Utf8ToString(dir / "c.xml");
        // A failed ASSERT leaves RoundTrip but not the calling test, which goes on with whatever
        // back held before. That is why callers check the page count or use at() before they look
        // into a page.
        ASSERT_TRUE(tools.SavePluvexPagesToXML(file, Pages, Fonts)) << StringToUtf8(tools.Message);
        ASSERT_TRUE(tools.LoadPluvexPagesToXML(file, back, backFonts));
    }
};

TEST(PluvexPageCache, CachePathsAndUnsafeIds) {
    CompileTempDir dir;
    TnvPluvexTools tools;
    const String base = dir.Folder();
    const String id = u"4F2A00000000000000000000000000AA";
    // The first two characters of the id name a subfolder, here 4F. Asking for the path also
    // creates that folder, as the next check shows.
    EXPECT_EQ(tools.GetXMLCachePath(base, id), base + u"4F/" + id + u".xml");
    EXPECT_TRUE(Exists(dir / "4F"));
    EXPECT_EQ(tools.GetXMLCachePath(base, u"A"), base + u"A/A.xml");
    // An empty id gives an empty subfolder name, so just the slash and the extension follow the
    // base. No folder is added for it.
    EXPECT_EQ(tools.GetXMLCachePath(base, u""), base + u"/.xml");
    // Ids with a slash, a backslash or two points give an empty path, so the caller has to test
    // the result before using it as a file name.
    for (const char16_t *bad : {u"../../etc/x", u"..", u"a/b", u"x\\y"}) {
        EXPECT_TRUE(tools.GetXMLCachePath(base, bad).empty()) << StringToUtf8(bad);
    }
    EXPECT_EQ(dir.Names().size(), 2u); // 4F and A only
}

TEST(PluvexPageCache, RoundTripOfPagesZonesBlocksAndTables) {
    CacheFixture f;
    TnvPluvexPage page;
    // The text holds a CR LF and characters with a meaning in XML. A parser turns a raw CR LF into
    // LF, so equality after the load also shows that the CR was written in a protected form.
    page.PageContent = u"Rechnung 4711\r\nSumme <12,50> & \"mehr\"";
    page.Units = nvXU_Twips;
    page.PageWidth = 11906;
    page.PageHeight = 16838;
    page.Language = u"DE";
    page.LangConfidence = 97.5;
    page.Table.HeaderZone = TRect{1, 2, 3, 4};
    page.Table.Columns.push_back({u"Menge", TRect{5, 6, 7, 8}, TRect{}});
    page.Zones.push_back(cache_zone(u"Rechnung", 1, nvXZT_Text));
    page.Zones.push_back(cache_zone(u"4711", 0, nvXZT_Barcode));
    TnvPluvexBlockGroup group;
    group.Rect = TnvPluvexTools::ParsePluvexZoneStr(u"1,2,3,4");
    group.Blocks.push_back({0, TnvPluvexTools::ParsePluvexZoneStr(u"5,6,7,8"), nvAL_Right, u"b"});
    page.BlockGroups.push_back(group);
    // The second page has nothing set and must still count as a page. Font 1 of the first zone
    // refers to Courier New in this list, counted from 0.
    f.RoundTrip({page, TnvPluvexPage()}, {u"Arial", u"Courier New"});
    EXPECT_EQ(f.backFonts, (TStringArray{u"Arial", u"Courier New"}));
    ASSERT_EQ(f.back.size(), 2u);
    const TnvPluvexPage &p = f.back[0];
    EXPECT_EQ(p.PageContent, page.PageContent);
    EXPECT_EQ(p.PageWidth, 11906);
    EXPECT_EQ(p.PageHeight, 16838);
    EXPECT_EQ(p.Language, u"DE");
    EXPECT_EQ(p.LangConfidence, 97.5);
    EXPECT_EQ(p.Table.HeaderZone.Right, 3);
    ASSERT_EQ(p.Table.Columns.size(), 1u);
    EXPECT_EQ(p.Table.Columns[0].Name, u"Menge");
    EXPECT_EQ(p.Table.Columns[0].ColumnHeaderZone.Bottom, 8);
    ASSERT_EQ(p.Zones.size(), 2u);
    const TnvPluvexZone &z = p.Zones[0];
    EXPECT_EQ(TnvPluvexTools::GetPluvexZoneStr(z.Rect),
              TnvPluvexTools::GetPluvexZoneStr(page.Zones[0].Rect));
    EXPECT_EQ(z.Rect.Height, 40.25);
    EXPECT_EQ(z.ZoneType, nvXZT_Text);
    EXPECT_EQ(z.SubType.Str(), u"QR");
    EXPECT_EQ(z.Font, 1);
    // cache_zone sets no FontName. The name comes from the font list on loading, by the index in
    // Font.
    EXPECT_EQ(z.FontName, u"Courier New");
    EXPECT_EQ(z.Size, 11.5);
    EXPECT_EQ(z.Line, 3);
    EXPECT_EQ(z.Confidence, 87.25);
    EXPECT_EQ(z.DataType, nvDT_Text);
    EXPECT_EQ(z.Text, u"Rechnung");
    EXPECT_EQ(z.Value().AsString(), u"Rechnung");
    EXPECT_EQ(p.Zones[1].ZoneType, nvXZT_Barcode);
    ASSERT_EQ(p.BlockGroups.size(), 1u);
    ASSERT_EQ(p.BlockGroups[0].Blocks.size(), 1u);
    EXPECT_EQ(p.BlockGroups[0].Blocks[0].Alignment, nvAL_Right);
    EXPECT_EQ(p.BlockGroups[0].Blocks[0].Text, u"b");
    EXPECT_EQ(TnvPluvexTools::GetPluvexZoneStr(p.BlockGroups[0].Blocks[0].Rect), u"5,6,7,8");
}

TEST(PluvexPageCache, WhatDoesNotSurviveARoundTrip) {
    CacheFixture f;
    TnvPluvexPage page;
    page.Units = nvXU_Dynamic;
    page.SourceBlobId = 7;
    page.Separator = true;
    page.Table.Columns.push_back({u"c", TRect{}, TRect{1, 1, 2, 2}});
    TnvPluvexZone noFont = cache_zone(u"a", -1, nvXZT_Object);
    // UserDataType is written for nvDT_Userdefined alone. This zone keeps nvDT_Text, so its text
    // never reaches the file, while IBAN on the next zone does.
    noFont.UserDataType = u"lost";
    TnvPluvexZone user = cache_zone(u"b", 0, nvXZT_Text);
    user.DataType = nvDT_Userdefined;
    user.UserDataType = u"IBAN";
    TnvPluvexZone fine = cache_zone(u"c", 0, nvXZT_Text);
    fine.Rect = TnvPluvexTools::ParsePluvexZoneStr(u"1.23456,2,3,4");
    page.Zones = {noFont, user, fine};
    TnvPluvexBlockGroup g;
    g.Id = 5;
    g.Blocks.push_back({9, TRelRect{}, nvAL_Center, u"x"});
    page.BlockGroups.push_back(g);
    f.RoundTrip({page}, {u"Arial"});
    const TnvPluvexPage &p = f.back.at(0);
    EXPECT_EQ(p.Units, nvXU_Twips);
    EXPECT_EQ(p.SourceBlobId, 0);
    EXPECT_FALSE(p.Separator);
    // The column went in with Right 2 in its ColumnZone. That rectangle comes back as zeros,
    // unlike the ColumnHeaderZone in the round trip above.
    EXPECT_EQ(p.Table.Columns.at(0).ColumnZone.Right, 0);
    EXPECT_EQ(p.BlockGroups.at(0).Id, 0);
    EXPECT_EQ(p.BlockGroups[0].Blocks.at(0).Id, 0);
    EXPECT_EQ(p.BlockGroups[0].Blocks[0].Alignment, nvAL_Center);
    // Font -1 is written without "Font" and comes back as 0 with the first font's name.
    EXPECT_EQ(p.Zones.at(0).Font, 0);
    EXPECT_EQ(p.Zones[0].FontName, u"Arial");
    EXPECT_EQ(p.Zones[0].ZoneType, nvXZT_Object);
    // This Object zone without a font went in with SubType QR and loses it. The Text zone with
    // font 1 in the round trip above kept the same value.
    EXPECT_TRUE(p.Zones[0].SubType.Str().empty());
    EXPECT_EQ(p.Zones[1].DataType, nvDT_Userdefined);
    EXPECT_EQ(p.Zones[1].UserDataType, u"IBAN");
    // Zone texts carry three decimals, so 1.23456 is stored as 1.235.
    EXPECT_EQ(p.Zones[2].Rect.Left, 1.235);

    const std::string xml = ReadText(f.dir / "c.xml");
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test. It also fixes that no white space stands between the opening tags.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document><Fonts>", 0), 0u);
    EXPECT_NE(xml.find("Align=\"nvAL_Center\""), std::string::npos);
    EXPECT_NE(xml.find("DataType=\"nvDT_Userdefined\" UserDataType=\"IBAN\""), std::string::npos);
    EXPECT_EQ(xml.find("lost"), std::string::npos);
}

TEST(PluvexPageCache, ReadingHandWrittenFilesAndFailures) {
    CacheFixture f;
    WriteText(f.dir / "h.xml", "<Document><Fonts><Font>A</Font><Font>B</Font></Fonts>"
                               "<Page Width=\"100.6\"><Zones><Zone Confidence=\"\"/><Zone/></Zones>"
                               "<Blocks><Group><Block/></Group></Blocks></Page></Document>");
    ASSERT_TRUE(f.tools.LoadPluvexPagesToXML(Utf8ToString(f.dir / "h.xml"), f.back, f.backFonts));
    ASSERT_EQ(f.back.size(), 1u);
    // A fractional width is rounded to the nearest whole number, 100.6 to 101, not cut to 100.
    EXPECT_EQ(f.back[0].PageWidth, 101);
    // An empty Confidence attribute reads as 0, a missing one as 100. The two cases must stay
    // apart.
    EXPECT_EQ(f.back[0].Zones.at(0).Confidence, 0);
    EXPECT_EQ(f.back[0].Zones.at(1).Confidence, 100);
    EXPECT_EQ(f.back[0].BlockGroups.at(0).Blocks.at(0).Alignment, nvAL_Left);

    // Only fonts: no pages.
    f.RoundTrip({}, {u"A", u"B"});
    EXPECT_TRUE(f.back.empty());
    EXPECT_EQ(f.backFonts.size(), 2u);

    // A damaged file fails the read; a folder that does not exist the write.
    WriteText(f.dir / "bad.xml", "<Document><Page Width=\"abc\"></Document>");
    EXPECT_FALSE(
        f.tools.LoadPluvexPagesToXML(Utf8ToString(f.dir / "bad.xml"), f.back, f.backFonts));
    EXPECT_FALSE(f.tools.Message.empty());
    TnvPluvexPages none;
    TStringArray fonts;
    // Message still holds the text of the failed load. Without clearing it the check after the
    // save would pass even if the save reported nothing.
    f.tools.Message.clear();
    EXPECT_FALSE(f.tools.SavePluvexPagesToXML(Utf8ToString(f.dir / "missing/c.xml"), none, fonts));
    EXPECT_FALSE(f.tools.Message.empty());
    EXPECT_FALSE(
        f.tools.LoadPluvexPagesToXML(Utf8ToString(f.dir / "none.xml"), f.back, f.backFonts));
}

} // namespace
