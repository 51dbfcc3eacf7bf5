// XML helpers: nodes by path, attributes and the text filter.
#include "config/nvXML.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace nv;

namespace {
// Serialises without indentation or declaration, so a whole tree can be compared with one literal
// and a stray extra node shows up.
std::string xml(const pugi::xml_document &doc) {
    std::ostringstream ss;
    doc.save(ss, "", pugi::format_raw | pugi::format_no_declaration);
    return ss.str();
}
} // namespace

TEST(XMLDocumentTools, GetNodeFindsOrCreates) {
    pugi::xml_document doc;
    pugi::xml_node b = TnvIXMLDocumentTools::GetNode(doc, String(u"a/b"));
    ASSERT_TRUE(b);
    EXPECT_EQ(xml(doc), "<a><b/></a>");
    // Node equality in pugixml means the same underlying node, so a second lookup must reuse the
    // first result; the unchanged text below shows that nothing was appended.
    EXPECT_EQ(TnvIXMLDocumentTools::GetNode(doc, String(u"a/b")), b);
    EXPECT_EQ(xml(doc), "<a><b/></a>");
    // This overload takes the steps already split: "a" is reused, the other two are created, and
    // the UTF-16 name is stored as UTF-8.
    TnvIXMLDocumentTools::GetNode(doc, std::vector<String>{u"a", u"c", u"\u00E9l\u00E8ve"});
    EXPECT_EQ(xml(doc), "<a><b/><c><\xC3\xA9l\xC3\xA8ve/></c></a>");
    // No steps gives an empty node handle, not an exception.
    EXPECT_FALSE(TnvIXMLDocumentTools::GetNode(doc, std::vector<String>{}));
}

TEST(XMLDocumentTools, GetNodeRefusesWhatXmlRefuses) {
    // a combining mark cannot start a name; a lone surrogate is no character
    for (const char16_t *path :
         {u"/a", u"1a", u"a b", u"a//b", u"a/<x", u"\u0300a", u"a\xD800", u"\u2190"}) {
        // A new document per path, because a root left by an earlier path could cause the throw by
        // itself, as the last check of this test shows.
        pugi::xml_document doc;
        EXPECT_THROW(TnvIXMLDocumentTools::GetNode(doc, String(path)), Exception)
            << StringToUtf8(path);
    }
    pugi::xml_document names;
    // U+10400 takes two UTF-16 units, so the name check has to join surrogate pairs; U+00B7 is
    // allowed in a name, but not as its first character.
    EXPECT_TRUE(TnvIXMLDocumentTools::GetNode(names, String(u"\U00010400x/y\u00B7")));
    pugi::xml_document doc;
    EXPECT_TRUE(TnvIXMLDocumentTools::GetNode(doc, String(u"root")));
    EXPECT_THROW(TnvIXMLDocumentTools::GetNode(doc, String(u"second")), Exception);
}

TEST(XMLDocumentTools, GetAttributeWithDefault) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r a=\"gr\xC3\xBC\xC3\x9F\" e=\"\"/>"));
    const pugi::xml_node r = doc.document_element();
    EXPECT_EQ(TnvIXMLDocumentTools::GetAttribute(r, u"a", u"d"), u"gr\u00FC\u00DF");
    // The default stands in only for a missing attribute; one that is present but empty stays
    // empty.
    EXPECT_EQ(TnvIXMLDocumentTools::GetAttribute(r, u"e", u"d"), u"");
    EXPECT_EQ(TnvIXMLDocumentTools::GetAttribute(r, u"missing", u"d"), u"d");
}

TEST(XMLTools, PrepareString) {
    struct Case {
        String in;
        // notation escapes the markup characters; encode writes a character XML forbids as a
        // reference, where otherwise it becomes a space. With both, U+0001 first becomes &#x0001;
        // and then its ampersand is escaped, giving &amp;#x0001;.
        bool notation, encode;
        String out;
    } cases[] = {
        {u"a<b", true, false, u"a&lt;b"},
        {u"a<b", false, false, u"a<b"},
        {u"x\u0001y\u0002", false, true, u"x&#x0001;y&#x0002;"},
        {u"x\u0001y\u0002", false, false, u"x y "},
        {u"\u0001", true, true, u"&amp;#x0001;"},
        {u"&\"'>", true, false, u"&amp;&quot;&apos;&gt;"},
        {u"\t\r\n\uFFFD\uFFFE", false, false, u"\t\r\n\uFFFD "},
        {u"\U0001F600", false, false, u"\U0001F600"},
        {String(u"a") + char16_t(0xD800) + u"b", false, false, u"a b"},
        {String(u"a") + char16_t(0xDC00), false, true, u"a&#xDC00;"},
        {String(1, char16_t(0xDBFF)) + char16_t(0xD800), false, true, u"&#xDBFF;&#xD800;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvXMLTools::PrepareString(c.in, c.notation, c.encode), c.out)
            << StringToUtf8(c.out);
}

TEST(XMLDocumentTools, GetNodeValue) {
    pugi::xml_document doc;
    // End-of-line parsing is off because pugixml would otherwise turn the \r\n in <m> into \n on
    // loading.
    ASSERT_TRUE(doc.load_string("<r><t>line1\nline2</t><m>a\r\nb\nc</m><e/><x><y/>z</x>"
                                "<c><![CDATA[<raw>]]></c></r>",
                                pugi::parse_default & ~pugi::parse_eol));
    const pugi::xml_node r = doc.document_element();
    EXPECT_EQ(TnvIXMLDocumentTools::GetNodeValue(r.child("t")).AsString(), u"line1\r\nline2");
    // Text that already holds a \r\n keeps its lone \n too, unlike <t>, where the only break is
    // widened.
    EXPECT_EQ(TnvIXMLDocumentTools::GetNodeValue(r.child("m")).AsString(), u"a\r\nb\nc");
    EXPECT_TRUE(TnvIXMLDocumentTools::GetNodeValue(r.child("e")).IsNull());
    // The text "z" is not found, since an element comes before it.
    EXPECT_TRUE(TnvIXMLDocumentTools::GetNodeValue(r.child("x")).IsNull());
    EXPECT_EQ(TnvIXMLDocumentTools::GetNodeValue(r.child("c")).AsString(), u"<raw>");
    EXPECT_EQ(TnvIXMLDocumentTools::GetNodeValue(r.child("t").first_child()).AsString(),
              u"line1\r\nline2");
    EXPECT_EQ(TnvIXMLDocumentTools::GetNodeValue(r.child("t")).VType(), 258);
}
