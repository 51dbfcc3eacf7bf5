// Tests of the meta-data and meta-table XML texts.
#include "queue/nvQueueManager.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include "queue/tests/nvQueueManager_testing.h"

#include <gtest/gtest.h>

using namespace nv;
using queuetest::S;

namespace {

// Page, Zone and Alternatives stay at their defaults, and the writer leaves those out. VarType 8
// is the type the writer names UCS2STR.
TnvMetaField Field(const String &name, const String &value, const String &ext, double conf) {
    TnvMetaField f;
    f.IntField = name;
    f.ExtField = ext;
    f.Value = value;
    f.VarType = 8;
    f.Confidence = conf;
    return f;
}

} // namespace

TEST(MetaDataXml, AttributesFollowTheField) {
    TnvMetaData md = {Field(u"Total", u"12", u"Total", 100)};
    const AnsiString xml = MetaDataToXML(md);
    // Same external name: no ExternalId; no page, zone or alternatives written.
    EXPECT_NE(xml.find("<Total DataType=\"UCS2STR\" Confidence=\"100\">12</Total>"),
              std::string::npos)
        << xml;
    // The text carries no ExternalId, so the reader has to take ExtField from the element name.
    const TnvMetaData back = XMLToMetaData(xml);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(S(back[0].ExtField), "Total");
    EXPECT_EQ(back[0].VarType, 8);
    EXPECT_EQ(back[0].Confidence, 100);
}

TEST(MetaDataXml, RoundTripKeepsOrderDuplicatesAndAlternatives) {
    // Two fields share the name Zeta. Only their position tells them apart, so a reader that
    // collected fields by name would lose one of them.
    TnvMetaData md = {Field(u"Zeta", u"z", u"EZ", 95.5), Field(u"Alpha", u"a", u"Alpha", 100),
                      Field(u"Zeta", u"second", u"Zeta", 80)};
    md[0].Page = 2;
    md[0].Zone = StrToRelRect("1,2,3,4");
    md[0].Alternatives.resize(2);
    md[0].Alternatives[0].VarValue = Variant(u"y");
    md[0].Alternatives[0].VarType = 8;
    md[0].Alternatives[0].Confidence = 40;
    // An integer beside the text alternative shows that each alternative keeps its own type.
    md[0].Alternatives[1].VarValue = Variant(int32_t{7});
    md[0].Alternatives[1].VarType = 3;
    md[0].Alternatives[1].Confidence = 30;
    const AnsiString xml = MetaDataToXML(md);
    EXPECT_NE(xml.find("Alternatives=\"2\""), std::string::npos);

    const TnvMetaData back = XMLToMetaData(xml);
    ASSERT_EQ(back.size(), 3u) << xml;
    EXPECT_EQ(S(back[0].IntField), "Zeta");
    EXPECT_EQ(S(back[1].IntField), "Alpha");
    EXPECT_EQ(S(back[2].IntField), "Zeta");
    EXPECT_EQ(S(back[2].Value), "second");
    EXPECT_EQ(back[2].Confidence, 80);
    EXPECT_EQ(S(back[0].ExtField), "EZ");
    EXPECT_EQ(back[0].Confidence, 95.5);
    EXPECT_EQ(back[0].Page, 2);
    // The zone text "1,2,3,4" ends in a width and a height: the bottom is the top 2 plus the
    // height 4, which gives 6.
    EXPECT_EQ(back[0].Zone.Bottom, 6);
    ASSERT_EQ(back[0].Alternatives.size(), 2u);
    // Only VarValue was set before writing; the reader fills the text in Value as well.
    EXPECT_EQ(S(back[0].Alternatives[0].Value), "y");
    EXPECT_EQ(back[0].Alternatives[0].Confidence, 40);
    EXPECT_EQ(back[0].Alternatives[1].VarType, 3);
    EXPECT_EQ(back[0].Alternatives[1].VarValue.AsInt64(), 7);
}

TEST(MetaDataXml, ReaderDefaultsCapsAndErrors) {
    const TnvMetaData md =
        XMLToMetaData("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nvMetaData FormatVersion=\"2.0\" "
                      "Compressed=\"false\" Encoding=\"none\"><A Confidence=\"120\">1</A><B>2</B>"
                      "<C Alternatives=\"2000000000\">3</C></nvMetaData>");
    ASSERT_EQ(md.size(), 3u);
    // The three elements differ in what they leave out: A's 120 is capped to 100, while B has no
    // attributes and gets confidence 100 and type 8.
    EXPECT_EQ(md[0].Confidence, 100);
    EXPECT_EQ(md[1].Confidence, 100);
    EXPECT_EQ(md[1].VarType, 8);
    EXPECT_LE(md[2].Alternatives.size(), 3u); // a count no entry backs is not allocated
    try {
        XMLToMetaData("<nvMetaData><unclosed></nvMetaData>");
        // Reached only if the reader accepts the broken text. FAIL() returns instead of throwing,
        // so the catch block below cannot hide it.
        FAIL();
    } catch (const Exception &e) {
        // rfind with position 0 matches at the start only, so this checks the prefix and leaves
        // the parser's own details open.
        EXPECT_EQ(S(e.Message()).rfind("metadata xml parser exception (", 0), 0u);
    }
}

TEST(MetaTableXml, WriterForm) {
    TnvMetaTableData t;
    t.Header.resize(2);
    // Each entry is name, external name, type. Types 3 and 8 are written as INT and UCS2STR.
    t.Header[0] = {u"Pos", u"P", 3};
    t.Header[1] = {u"Text", u"", 8};
    t.Rows.resize(1);
    t.Rows[0].Confidence = 95.5;
    t.Rows[0].Columns.resize(2);
    t.Rows[0].Columns[0].Value = Variant(int32_t{1});
    t.Rows[0].Columns[0].Confidence = 100;
    t.Rows[0].Columns[1].Value = Variant::MakeNull();
    // The whole text is compared, so attribute order and the two decimals of 95.50 count too. The
    // null column gets no Column element, and an empty external name is still written.
    EXPECT_EQ(MetaTableDataToXML(t),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nvMetaTableData><Header><Field Id=\"0\" "
              "ExternalId=\"P\" DataType=\"INT\">Pos</Field><Field Id=\"1\" ExternalId=\"\" "
              "DataType=\"UCS2STR\">Text</Field></Header><Rows><Row Id=\"0\" "
              "Confidence=\"95.50\" Zone=\"0,0,0,0\" Page=\"0\"><Column Id=\"0\">1</Column></Row>"
              "</Rows></nvMetaTableData>");
    const TnvMetaTableData back = XMLToMetaTableData(MetaTableDataToXML(t));
    ASSERT_EQ(back.Header.size(), 2u);
    EXPECT_EQ(S(back.Header[1].ExtName), ""); // present, though empty
    ASSERT_EQ(back.Rows.size(), 1u);
    EXPECT_EQ(back.Rows[0].Confidence, 95.5);
    EXPECT_EQ(back.Rows[0].Columns[0].Value.AsInt64(), 1);
    // The row has a second column although the text holds no element for it: columns follow the
    // header, and one without an element stays empty with confidence 0.
    EXPECT_TRUE(back.Rows[0].Columns[1].Value.IsEmpty());
    EXPECT_EQ(back.Rows[0].Columns[1].Confidence, 0);
}

TEST(MetaTableXml, ReaderEdges) {
    // Empty text yields an empty table, whereas the truncated text at the end of this test throws.
    EXPECT_TRUE(XMLToMetaTableData("").Header.empty());
    const TnvMetaTableData t = XMLToMetaTableData(
        "<nvMetaTableData><Header><Field>A</Field><X DataType=\"INT\">B</X></Header><Rows>"
        "<Row Confidence=\"120\"><Column Id=\"2\">ignored</Column><Column Id=\"1\" "
        "Confidence=\"50\" Page=\"3\">7</Column><Column>no id</Column></Row></Rows>"
        "</nvMetaTableData>");
    ASSERT_EQ(t.Header.size(), 2u);
    // With the ExternalId attribute absent, the name stands in; an attribute that is present but
    // empty stays empty, as the writer test shows.
    EXPECT_EQ(S(t.Header[0].ExtName), "A");
    EXPECT_EQ(t.Header[1].VarType, 3);
    ASSERT_EQ(t.Rows.size(), 1u);
    EXPECT_EQ(t.Rows[0].Confidence, 100);
    // Two header fields allow the column ids 0 and 1. Column 0 staying empty shows that neither
    // the entry with Id 2 nor the one without an id landed there.
    EXPECT_TRUE(t.Rows[0].Columns[0].Value.IsEmpty());
    EXPECT_EQ(t.Rows[0].Columns[1].Value.AsInt64(), 7);
    EXPECT_EQ(t.Rows[0].Columns[1].Confidence, 50);
    EXPECT_EQ(t.Rows[0].Columns[1].Page, 3);
    EXPECT_THROW(XMLToMetaTableData("<nvMetaTableData><Header>"), Exception);
}
