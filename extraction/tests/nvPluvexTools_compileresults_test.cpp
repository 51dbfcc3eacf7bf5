// Reading compiler results: the XML form, the zip form, their number rules and failures.
#include "extraction/nvPluvexTools.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"

#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvSanitizers.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <iterator>
#include <random>
#include <utility>

using namespace nv;
using namespace nv::compile_test;

namespace {

using ResultMembers = std::vector<std::pair<std::string, std::string>>;

// A zip archive of the members in order.
void results_write_zip(const std::string &Path, const ResultMembers &Members) {
    int err = 0;
    zip_t *za = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto &[name, data] : Members) {
        zip_source_t *src = zip_source_buffer(za, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

const std::string kResultsFontMemberName = "Additional/nvPluvexFontTable.xml";
const std::string kResultsFonts =
    "<FontTable><Fonts><Font>Arial</Font><Font>Courier</Font></Fonts></FontTable>";

std::string results_page(int Id, const std::string &Extra = "Width=\"12240\" Height=\"15840\"",
                         const std::string &Zones = "") {
    return "<Page Id=\"" + std::to_string(Id) + "\" Unit=\"TWIPS\" " + Extra + "><Text>p" +
           std::to_string(Id) + "</Text><Zones>" + Zones + "</Zones></Page>";
}

std::string results_doc(const std::string &Pages, const std::string &Count) {
    return "<Document Pages=\"" + Count + "\">" + Pages + "</Document>";
}

struct ResultsFixture {
    ResultsFixture() = default;
    explicit ResultsFixture(const TnvPluvexResultBounds &Bounds) { tools.ResultBounds = Bounds; }
    CompileTempDir dir;
    TnvPluvexTools tools;
    TnvPluvexPages pages;
    TStringList fonts;
    bool ReadXml(const std::string &Xml, bool Append = false, const std::string &Name = "r.xml") {
        WriteText(dir / Name, Xml);
        return tools.LoadPluvexDocCompilerResults(Utf8ToString(dir / Name), pages, fonts, Append);
    }
    bool ReadZip(const ResultMembers &Members, bool Append = false) {
        results_write_zip(dir / "r.zip", Members);
        return tools.LoadPluvexDocCompilerResults(Utf8ToString(dir / "r.zip"), pages, fonts,
                                                  Append);
    }
};

TEST(PluvexCompilerResults, FileTypesAndEmptyResults) {
    ResultsFixture f;
    EXPECT_TRUE(f.ReadXml("<Result/>", false, "RESULT.XML"));
    EXPECT_TRUE(f.pages.empty());
    try {
        f.tools.LoadPluvexDocCompilerResults(u"/x/result.tif", f.pages, f.fonts, false);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unsupported filetype (.tif)");
    }
    // A zip without page elements reads False; one without the font table fails.
    EXPECT_FALSE(
        f.ReadZip({{kResultsFontMemberName, kResultsFonts}, {"Data/p.xml", results_doc("", "1")}}));
    f.tools.Message.clear();
    EXPECT_FALSE(f.ReadZip({{"Data/p.xml", results_doc(results_page(1), "1")}}));
    EXPECT_NE(f.tools.Message.find(u"nvPluvexFontTable.xml"), String::npos);
    EXPECT_FALSE(f.tools.LoadPluvexDocCompilerXML(u"/no/such.xml", f.pages, f.fonts, false));
    EXPECT_FALSE(f.tools.Message.empty());
    EXPECT_FALSE(f.ReadXml("<Result><Page>"));
    // A result beyond 256 MiB is refused unread (a sparse file: nothing is written).
    const std::string big = f.dir / "big.xml";
    WriteText(big, "<R>");
    std::filesystem::resize_file(big, 300ull << 20);
    EXPECT_FALSE(f.tools.LoadPluvexDocCompilerResults(Utf8ToString(big), f.pages, f.fonts, false));
    EXPECT_EQ(f.tools.Message, u"compiler result " + Utf8ToString(big) + u" too large");
}

TEST(PluvexCompilerResults, XmlNumbersTextsAndFonts) {
    struct Case {
        const char *attr;
        int32_t width;
    };
    for (const Case &c : {Case{"", 0}, Case{"Width=\"\"", 0}, Case{"Width=\"abc\"", -1},
                          Case{"Width=\"2100.0\"", 2100}, Case{"Width=\"2100.5\"", -1},
                          Case{"Width=\"2100,5\"", -1}}) {
        ResultsFixture f;
        ASSERT_TRUE(f.ReadXml(std::string("<R><Page ") + c.attr + "/></R>"));
        ASSERT_EQ(f.pages.size(), 1u);
        EXPECT_EQ(f.pages[0].PageWidth, c.width) << c.attr;
        EXPECT_EQ(f.pages[0].Units, nvXU_Twips);
        EXPECT_EQ(f.pages[0].DocumentId, 1);
        EXPECT_EQ(f.pages[0].SourceBlobId, -1);
    }
    ResultsFixture f;
    ASSERT_TRUE(
        f.ReadXml("<R><FontTable><F>Arial</F><F>Courier</F><F>Arial</F></FontTable>"
                  "<Page Unit=\"dynamic\"><Text>a\nb</Text><Zones>"
                  "<Z Area=\"10,20,30,40\" Type=\"barcode\" SubType=\"ABCDEFGHIJKL\" Font=\"2\">"
                  "x</Z><Z Size=\"12,5\" Confidence=\"87.5\" Font=\"3\">y</Z><Z Font=\"-1\"/>"
                  "</Zones></Page><Page><Text>c&#13;\nd\ne</Text></Page><Other/></R>"));
    EXPECT_EQ(f.fonts.Count(), 2);
    ASSERT_EQ(f.pages.size(), 2u);
    const TnvPluvexPage &p = f.pages[0];
    EXPECT_EQ(p.Units, nvXU_Dynamic);
    EXPECT_EQ(p.PageContent, u"a\r\nb");
    EXPECT_EQ(f.pages[1].PageContent, u"c\r\nd\ne");
    ASSERT_EQ(p.Zones.size(), 3u);
    EXPECT_EQ(p.Zones[0].Rect.Right, 40);
    EXPECT_EQ(p.Zones[0].ZoneType, nvXZT_Barcode);
    EXPECT_EQ(p.Zones[0].SubType.Str(), u"ABCDEFGHIJ");
    EXPECT_EQ(p.Zones[0].Font, 0);
    EXPECT_EQ(p.Zones[0].FontName, u"Arial");
    EXPECT_EQ(p.Zones[0].Confidence, 100);
    EXPECT_EQ(p.Zones[0].Size, 0);
    EXPECT_EQ(p.Zones[0].Text, u"x");
    EXPECT_EQ(p.Zones[0].Value().VType(), 8);
    EXPECT_EQ(p.Zones[1].ZoneType, nvXZT_Object);
    EXPECT_EQ(p.Zones[1].Size, 12.5);
    EXPECT_EQ(p.Zones[1].Confidence, 87.5);
    EXPECT_EQ(p.Zones[1].Font, -1);
    EXPECT_EQ(p.Zones[2].Font, -1);
    EXPECT_TRUE(p.Zones[2].FontName.empty());

    // A second file appends pages and fonts; its zones point into the merged table.
    ASSERT_TRUE(f.ReadXml("<R><FontTable><F>Times</F><F>Courier</F></FontTable><Page><Zones>"
                          "<Z Font=\"0\"/><Z Font=\"1\"/></Zones></Page></R>",
                          true));
    EXPECT_EQ(f.fonts.Count(), 3);
    ASSERT_EQ(f.pages.size(), 3u);
    EXPECT_EQ(f.pages[2].Zones[0].Font, 2);
    EXPECT_EQ(f.pages[2].Zones[1].Font, 1);
}

// The common number forms are read by shortcuts: every text must give what the general
// readers give, at the shortcuts' limits too.
TEST(PluvexCompilerResults, ZoneNumbersAgreeWithTheGeneralReaders) {
    const char *areas[] = {"1,2,3,4",  "-5,0,10,-20", "123456789,0,1,1", "1234567890,0,1,1",
                           "1,2,3",    "1,2,3,4,",    " 1,2,3,4",        "1,2,3,4.5",
                           "+1,2,3,4", "-,1,2,3",     "0012,-0,7,8",     ""};
    const char *reals[] = {"96.5",
                           "11",
                           "0.125",
                           "123456789012345",
                           "1234567890123.5",
                           "1234567890123456",
                           "99999999999999999999999",
                           "1.",
                           ".5",
                           "1e3",
                           "12,5",
                           "-3.5",
                           ""};
    std::string zones;
    for (const char *a : areas)
        zones += std::string("<Z Area=\"") + a + "\"/>";
    for (const char *r : reals)
        zones += std::string("<Z Confidence=\"") + r + "\" Size=\"" + r + "\"/>";
    ResultsFixture f;
    ASSERT_TRUE(f.ReadXml("<R><Page><Zones>" + zones + "</Zones></Page></R>"));
    ASSERT_EQ(f.pages.size(), 1u);
    const TnvPluvexZones &z = f.pages[0].Zones;
    ASSERT_EQ(z.size(), std::size(areas) + std::size(reals));
    for (size_t i = 0; i < std::size(areas); ++i) {
        const TRelRect want = TnvPluvexTools::ParsePluvexZoneStr(Utf8ToString(areas[i]));
        const TRelRect &got = z[i].Rect;
        EXPECT_TRUE(got.Left == want.Left && got.Top == want.Top && got.Right == want.Right &&
                    got.Bottom == want.Bottom && got.Width == want.Width &&
                    got.Height == want.Height)
            << areas[i];
    }
    for (size_t i = 0; i < std::size(reals); ++i) {
        const TnvPluvexZone &zone = z[std::size(areas) + i];
        const String text = Utf8ToString(reals[i]);
        EXPECT_EQ(zone.Confidence, *reals[i] ? TnvConversion::StrToReal(text, false, 100) : 100)
            << reals[i];
        EXPECT_EQ(zone.Size, *reals[i] ? TnvConversion::StrToReal(text, false, 0) : 0) << reals[i];
    }
}

// Texts: plain ASCII and other UTF-8 give the same line breaks; a zone's value is its text.
TEST(PluvexCompilerResults, PageTextsAndZoneValues) {
    ResultsFixture f;
    ASSERT_TRUE(f.ReadXml("<R><Page><Text>\xC3\xA4\nb\nc</Text><Zones><Z>W\xC3\xB6rter</Z>"
                          "<Z>plain words</Z><Z/></Zones></Page>"
                          "<Page><Text>\nx\n</Text></Page></R>"));
    ASSERT_EQ(f.pages.size(), 2u);
    EXPECT_EQ(f.pages[0].PageContent, u"\u00e4\r\nb\r\nc");
    EXPECT_EQ(f.pages[1].PageContent, u"\r\nx\r\n");
    const TnvPluvexZones &z = f.pages[0].Zones;
    ASSERT_EQ(z.size(), 3u);
    const char16_t *texts[] = {u"W\u00f6rter", u"plain words", u""};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(z[i].Text, texts[i]);
        const Variant v = z[i].Value();
        EXPECT_EQ(v.VType(), varOleStr);
        EXPECT_EQ(v.AsString(), texts[i]);
    }
    // A zone made by hand has no value until one is given; a given one stays.
    TnvPluvexZone zone;
    EXPECT_TRUE(zone.Value().IsEmpty());
    zone.Text = u"12";
    zone.SetValue(Variant(12));
    EXPECT_EQ(zone.Value().VType(), varInteger);
    TnvPluvexZone copy = z[1];
    copy.Text = u"changed";
    EXPECT_EQ(copy.Value().AsString(), u"changed");
    EXPECT_EQ(z[1].Value().AsString(), u"plain words");
}

TEST(PluvexCompilerResults, ZipPagesByTheirIds) {
    ResultsFixture f;
    ASSERT_TRUE(f.ReadZip({{"Data/", ""},
                           {kResultsFontMemberName, kResultsFonts},
                           {"Data/b.xml", results_doc(results_page(3), "3")},
                           {"Data/sub/page.xml", "not read"},
                           {"data/page.xml", "not read"},
                           {"Data/a.xml", results_doc(results_page(1, "Width=\"10\" Height=\"20\"",
                                                                   "<Z Font=\"1\">w</Z><Z/>"),
                                                      "3")}}));
    ASSERT_EQ(f.pages.size(), 3u);
    EXPECT_EQ(f.pages[0].PageContent, u"p1");
    EXPECT_EQ(f.pages[0].PageWidth, 10);
    ASSERT_EQ(f.pages[0].Zones.size(), 2u);
    EXPECT_EQ(f.pages[0].Zones[0].FontName, u"Courier");
    EXPECT_EQ(f.pages[0].Zones[0].Font, 1);
    EXPECT_EQ(f.pages[0].Zones[1].Confidence, 0);
    EXPECT_EQ(f.pages[0].SourceBlobId, 0);
    EXPECT_EQ(f.pages[1].DocumentId, 0);
    EXPECT_TRUE(f.pages[1].PageContent.empty());
    EXPECT_EQ(f.pages[2].PageContent, u"p3");

    // Appending: the page count grows the array behind the pages held.
    f.pages.resize(2);
    ASSERT_TRUE(f.ReadZip({{kResultsFontMemberName, kResultsFonts},
                           {"Data/a.xml", results_doc(results_page(1), "2")}},
                          true));
    ASSERT_EQ(f.pages.size(), 4u);
    EXPECT_EQ(f.pages[2].PageContent, u"p1");
    EXPECT_EQ(f.pages[0].PageContent, u"p1"); // the first page is the old one
}

TEST(PluvexCompilerResults, ZipFailures) {
    struct Case {
        std::string data;
        const char16_t *message;
    };
    const Case cases[] = {
        {results_doc(results_page(0), "3"), u"invalid page id (-1) found in compiler result xml"},
        {results_doc(results_page(4), "3"), u"invalid page id (3) found in compiler result xml"},
        {results_doc(results_page(1), "-1"), u"invalid page count (-1) in compiler result"},
        {results_doc(results_page(1), "100001"), u"invalid page count (100001) in compiler result"},
        {results_doc(results_page(1), "2.0"), u"invalid page count \"2.0\" in compiler result"},
        {"plain text", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        ResultsFixture f;
        EXPECT_FALSE(
            f.ReadZip({{kResultsFontMemberName, kResultsFonts}, {"Data/readme.txt", c.data}}))
            << c.data;
        if (c.message)
            EXPECT_EQ(f.tools.Message, c.message);
        else
            EXPECT_NE(f.tools.Message.find(u"Data/readme.txt"), String::npos);
    }

    // A member whose directory entry claims more than 256 MiB is refused before it is read.
    ResultsFixture f;
    results_write_zip(f.dir / "r.zip", {{kResultsFontMemberName, kResultsFonts},
                                        {"Data/big.xml", results_doc(results_page(1), "1")}});
    std::string bytes = ReadText(f.dir / "r.zip");
    const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const uint32_t huge = 300u << 20;
    std::memcpy(&bytes[central + 24], &huge, 4);
    WriteText(f.dir / "r.zip", bytes);
    EXPECT_FALSE(
        f.tools.LoadPluvexDocCompilerZIP(Utf8ToString(f.dir / "r.zip"), f.pages, f.fonts, false));
    EXPECT_EQ(f.tools.Message, u"compiler result member Data/big.xml too large");

    // Damaged compressed data (the stream breaks, or it inflates to other bytes than its CRC
    // and size say) fails the read, whichever byte is hit.
    std::string zones;
    for (int z = 0; z < 300; ++z)
        zones += "<Zone Area=\"" + std::to_string(z) + ",2,3,4\">w" + std::to_string(z) + "</Zone>";
    const std::string page = results_doc(results_page(1, "Width=\"1\" Height=\"1\"", zones), "1");
    results_write_zip(f.dir / "d.zip",
                      {{kResultsFontMemberName, kResultsFonts}, {"Data/p.xml", page}});
    const std::string good = ReadText(f.dir / "d.zip");
    const size_t head = good.rfind(std::string("PK\x03\x04", 4));
    ASSERT_NE(head, std::string::npos);
    uint32_t packed = 0;
    uint16_t nameLength = 0, extraLength = 0;
    std::memcpy(&packed, &good[head + 18], 4);
    std::memcpy(&nameLength, &good[head + 26], 2);
    std::memcpy(&extraLength, &good[head + 28], 2);
    const size_t data = head + 30 + nameLength + extraLength;
    ASSERT_GT(packed, 16u);
    for (const size_t at : {data + 2, data + packed / 2, data + packed - 3}) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x5A);
        WriteText(f.dir / "d.zip", bad);
        EXPECT_FALSE(f.tools.LoadPluvexDocCompilerZIP(Utf8ToString(f.dir / "d.zip"), f.pages,
                                                      f.fonts, false))
            << at;
        EXPECT_EQ(f.tools.Message, u"cannot read compiler result member Data/p.xml") << at;
    }
    WriteText(f.dir / "d.zip", good);
    EXPECT_TRUE(
        f.tools.LoadPluvexDocCompilerZIP(Utf8ToString(f.dir / "d.zip"), f.pages, f.fonts, false));
    ASSERT_EQ(f.pages.size(), 1u);
    EXPECT_EQ(f.pages[0].Zones.size(), 300u);
}

// Characters XML 1.0 cannot carry are refused, whether as bytes or as character references:
// the parser would take them, and a NUL would cut the text it is in short without notice.
TEST(PluvexCompilerResults, CharactersXmlCannotCarryAreRefused) {
    struct Case {
        const char *text;
        const char16_t *read; // nullptr: refused
    };
    const Case cases[] = {
        {"A&#01;B&#27;C&#00;D&lt;&amp;&gt;", nullptr},
        {"A&#x0;B", nullptr},
        {"A\x01"
         "B",
         nullptr},
        {"A&#xFFFE;", nullptr},
        {"A&#55296;", nullptr},
        {"A&#1114112;", nullptr},
        {"A&#09;B&#x1F600;&#xd7ff;", u"A\tB\U0001F600\ud7ff"},
        {"A&amp;#1;", u"A&#1;"},
        {"A&#;B&#x;", u"A&#;B&#x;"}, // no references: the parser keeps them as text
    };
    for (const Case &c : cases) {
        ResultsFixture f;
        const std::string zone = std::string("<Zone Area=\"1,2,3,4\">") + c.text + "</Zone>";
        const bool read = f.ReadZip(
            {{kResultsFontMemberName, kResultsFonts},
             {"Data/p.xml", results_doc(results_page(1, "Width=\"1\" Height=\"1\"", zone), "1")}});
        EXPECT_EQ(read, c.read != nullptr) << c.text;
        if (c.read && read) {
            EXPECT_EQ(f.pages.at(0).Zones.at(0).Text, c.read) << c.text;
        } else if (!c.read) {
            EXPECT_NE(f.tools.Message.find(u"not allowed in XML"), String::npos) << c.text;
        }
    }
    ResultsFixture f;
    EXPECT_FALSE(f.ReadXml("<R><Page><Text>A&#0;B</Text></Page></R>"));
    EXPECT_EQ(f.tools.Message, u"invalid compiler result " + Utf8ToString(f.dir / "r.xml") +
                                   u" (character 0 not allowed in XML at offset 16)");
    // UTF-16 text has zero bytes of its own.
    const std::u16string wide = u"\ufeff<R><Page><Text>A</Text></Page></R>";
    EXPECT_TRUE(
        f.ReadXml(std::string(reinterpret_cast<const char *>(wide.data()), wide.size() * 2)));
    ASSERT_EQ(f.pages.size(), 1u);
    EXPECT_EQ(f.pages[0].PageContent, u"A");
}

// The markup a result's XML is bounded by: every "<", and every "=" that a quote follows (blanks
// between), as each attribute's does; other "=" (a text's separator lines) are none. Fed in
// two pieces split anywhere, a text counts as it does whole.
TEST(PluvexCompilerResults, MarkupCountsTagsAndAttributes) {
    struct Case {
        const char *text;
        uint64_t markup;
    };
    const Case cases[] = {
        {"<a b=\"1\" c = '2'\t d=\n\r \"3\">x</a>", 5},
        {"<Text>==== a=b ====</Text>", 2},
        {"<Text>a=&quot;b&quot; =&apos;</Text>", 2},
        {"text x=\"y\" and z= 'w' count as attributes would", 2},
        {"<?xml version=\"1.0\"?><!-- a=\"b\" --><![CDATA[<=\"]]>", 7},
        {"=", 0},
        {"= \t", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        const std::string text = c.text;
        for (size_t split = 0; split <= text.size(); ++split) {
            TnvPluvexResultMarkup m;
            const uint64_t got =
                m.Count(text.data(), split) + m.Count(text.data() + split, text.size() - split);
            EXPECT_EQ(got, c.markup) << text << " split at " << split;
        }
    }
    // A new text forgets an "=" that ended the last.
    TnvPluvexResultMarkup m;
    EXPECT_EQ(m.Count("=", 1), 0u);
    m.Reset();
    EXPECT_EQ(m.Count("\"", 1), 0u);
}

// The bounds the tests of a bound run at: the reader's own, and under the sanitizers (where the
// same inputs take many times as long) a hundredth of its markup and zone bounds.
#if defined(NV_ADDRESS_SANITIZER) || defined(NV_THREAD_SANITIZER)
constexpr uint64_t kResultsTestScale = 100;
#else
constexpr uint64_t kResultsTestScale = 1;
#endif

TnvPluvexResultBounds results_test_bounds() {
    TnvPluvexResultBounds b;
    b.FontMarkup /= kResultsTestScale;
    b.MemberMarkup /= kResultsTestScale;
    b.Markup /= kResultsTestScale;
    b.PageZones /= kResultsTestScale;
    b.Zones /= kResultsTestScale;
    return b;
}

std::string results_number(uint64_t N) {
    return std::to_string(N);
}

// A small archive whose member inflates to a great many elements is refused while it is
// inflated, before a tree of them is built: the font table, a page document, the whole.
TEST(PluvexCompilerResults, MembersOfTooManyElementsAreRefused) {
    const TnvPluvexResultBounds b = results_test_bounds();
    const auto many = [](size_t Elements, const char *Head, const char *Tail) {
        std::string elements = "<a/>";
        while (elements.size() < Elements * 4)
            elements += elements;
        elements.resize(Elements * 4);
        return Head + elements + Tail;
    };
    const std::string page = results_doc(results_page(1), "1");
    {
        ResultsFixture f(b);
        EXPECT_FALSE(
            f.ReadZip({{kResultsFontMemberName,
                        many(b.FontMarkup + 1, "<FontTable><Fonts>", "</Fonts></FontTable>")},
                       {"Data/p.xml", page}}));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Additional/nvPluvexFontTable.xml holds too many elements "
                  "(more than " +
                      results_number(b.FontMarkup) + " tags and attributes)");
    }
    {
        ResultsFixture f(b);
        EXPECT_FALSE(f.ReadZip(
            {{kResultsFontMemberName, kResultsFonts},
             {"Data/p.xml", many(b.MemberMarkup + 1, "<Document Pages=\"1\">", "</Document>")}}));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/p.xml holds too many elements (more than " +
                      results_number(b.MemberMarkup) + " tags and attributes)");
    }
    {
        // Attributes count as elements do, blanks between "=" and quote or not.
        ResultsFixture f(b);
        std::string attributes = "<Document Pages=\"1\"><x";
        for (uint64_t i = 0; i <= b.FontMarkup; ++i)
            attributes += " a" + std::to_string(i) + (i % 2 ? "=''" : " =\t\"\"");
        EXPECT_FALSE(f.ReadZip({{kResultsFontMemberName, attributes + "/></Document>"}}));
        EXPECT_NE(f.tools.Message.find(u"holds too many elements"), String::npos);
    }
    {
        // Five page documents of 7/8 of a member's bound each pass one by one, not together
        // (what is counted here is cheap to parse: an "=" before a quote counts, in text too).
        // At a hundredth of the bounds: what is tried is their sum, not their size.
        TnvPluvexResultBounds b;
        b.MemberMarkup /= 100;
        b.Markup /= 100;
        ResultsFixture f(b);
        std::string big = "<Document Pages=\"1\">";
        big.reserve(big.size() + b.MemberMarkup / 4 * 7);
        for (uint64_t i = 0; i < b.MemberMarkup / 8 * 7; ++i)
            big += "=\"";
        big += "</Document>";
        ResultMembers members = {{kResultsFontMemberName, kResultsFonts}, {"Data/p.xml", page}};
        for (int i = 0; i < 5; ++i)
            members.emplace_back("Data/m" + std::to_string(i) + ".xml", big);
        EXPECT_FALSE(f.ReadZip(members));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/m4.xml goes beyond the elements of a compiler "
                  "result (more than " +
                      results_number(b.Markup) + " tags and attributes)");
    }
    {
        // A page of separator lines is no markup: more "=" than a member's bound read.
        TnvPluvexResultBounds b;
        b.MemberMarkup /= 100;
        ResultsFixture f(b);
        std::string lines;
        while (lines.size() <= b.MemberMarkup)
            lines += std::string(99, '=') + "\n";
        ASSERT_TRUE(f.ReadZip(
            {{kResultsFontMemberName, kResultsFonts},
             {"Data/p.xml",
              results_doc("<Page Id=\"1\" Unit=\"TWIPS\" Width=\"1\" Height=\"1\"><Text>" + lines +
                              "</Text><Zones><Zone>" + lines + "</Zone></Zones></Page>",
                          "1")}}))
            << StringToUtf8(f.tools.Message);
        EXPECT_EQ(f.pages.at(0).Zones.at(0).Text, Utf8ToString(lines));
        EXPECT_EQ(f.pages[0].PageContent.size(), lines.size() / 100 * 101);
    }
}

// Zones beyond what a page or a whole result holds are refused: every element start tag in
// <Zones> is counted while a zip member is inflated (a tag split between two pieces of it
// counts once), and the zones are counted again per page and in all as they are read.
TEST(PluvexCompilerResults, ZonesBeyondWhatAPageOrAResultHolds) {
    const TnvPluvexResultBounds b = results_test_bounds();
    const std::string pageZones = results_number(b.PageZones);
    const auto zones = [](size_t N, const std::string &Name = "Zone") {
        const std::string one = "<" + Name + "/>";
        std::string z;
        z.reserve(N * one.size());
        for (size_t i = 0; i < N; ++i)
            z += one;
        return z;
    };
    const std::string fonts = kResultsFonts;
    {
        // A page's bound of zones: read; "<Zones>" is no zone.
        ResultsFixture f(b);
        ASSERT_TRUE(f.ReadZip(
            {{kResultsFontMemberName, fonts},
             {"Data/p.xml",
              results_doc(results_page(1, "Width=\"1\" Height=\"1\"", zones(b.PageZones)), "1")}}))
            << StringToUtf8(f.tools.Message);
        EXPECT_EQ(f.pages.at(0).Zones.size(), b.PageZones);
    }
    {
        ResultsFixture f(b);
        EXPECT_FALSE(f.ReadZip(
            {{kResultsFontMemberName, fonts},
             {"Data/p.xml", results_doc(results_page(1, "", zones(b.PageZones + 1)), "1")}}));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/p.xml holds more than " + pageZones + " zones");
    }
    {
        // Two pages in one document: each within the bound, counted per page after parsing.
        ResultsFixture f(b);
        EXPECT_FALSE(f.ReadXml("<Document><FontTable/>" + results_page(1, "", zones(100)) +
                               results_page(2, "", zones(b.PageZones + 1)) + "</Document>"));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result page 2 holds more than " + pageZones + " zones");
    }
    {
        // Every element in <Zones> is a zone, whatever its name; those elsewhere are none.
        ResultsFixture f(b);
        EXPECT_FALSE(f.ReadZip(
            {{kResultsFontMemberName, fonts},
             {"Data/p.xml", results_doc(results_page(1, "", zones(b.PageZones + 1, "Z")), "1")}}));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/p.xml holds more than " + pageZones + " zones");
        ResultsFixture g(b);
        const std::string page = "<Page Id=\"1\" Unit=\"TWIPS\" Width=\"1\" Height=\"1\">"
                                 "<Text>x</Text><Zones/><Other>" +
                                 zones(b.PageZones + 1, "Zone") + "</Other></Page>";
        ASSERT_TRUE(
            g.ReadZip({{kResultsFontMemberName, fonts}, {"Data/p.xml", results_doc(page, "1")}}))
            << StringToUtf8(g.tools.Message);
        EXPECT_TRUE(g.pages.at(0).Zones.empty());
    }
    {
        // "</Zones>" split between two inflated pieces of a member ends the zones: the
        // elements after it are none.
        ResultsFixture f(b);
        std::string page = "<Document Pages=\"1\"><Page Id=\"1\" Unit=\"TWIPS\" Width=\"1\" "
                           "Height=\"1\"><Text>x</Text><Zones><Zone>";
        page.append((size_t(1) << 20) - 3 - page.size() - std::strlen("</Zone>"), 'w');
        page +=
            "</Zone></Zones><Other>" + zones(b.PageZones + 1, "a") + "</Other></Page></Document>";
        ASSERT_EQ(page.find("</Zones>"), (size_t(1) << 20) - 3);
        ASSERT_TRUE(f.ReadZip({{kResultsFontMemberName, fonts}, {"Data/p.xml", page}}))
            << StringToUtf8(f.tools.Message);
        EXPECT_EQ(f.pages.at(0).Zones.size(), 1u);
    }
    const uint64_t members = b.Zones / b.PageZones;
    {
        // Members of a page's bound of elements in <Zones> (outside pages: counted, cheap to
        // read) make the whole; one more goes beyond it, refused while it is inflated.
        ResultsFixture f(b);
        ResultMembers m = {{kResultsFontMemberName, fonts},
                           {"Data/p.xml", results_doc(results_page(1), "1")}};
        const std::string many =
            "<Document Pages=\"1\"><Zones>" + zones(b.PageZones, "Z") + "</Zones></Document>";
        for (uint64_t i = 0; i < members; ++i)
            m.emplace_back("Data/m" + std::to_string(i) + ".xml", many);
        m.emplace_back("Data/z.xml", "<Document Pages=\"1\"><Zones><Z/></Zones></Document>");
        EXPECT_FALSE(f.ReadZip(m));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/z.xml goes beyond the zones of a compiler "
                  "result (more than " +
                      results_number(b.Zones) + ")");
    }
    {
        // Twice the result's zones in pages that pack a hundred times and more: counted before
        // any page is read, refused at the page beyond the bound with no page read.
        ResultsFixture f(b);
        ResultMembers m = {{kResultsFontMemberName, fonts}};
        const std::string count = std::to_string(2 * members);
        for (uint64_t p = 1; p <= 2 * members; ++p)
            m.emplace_back(
                "Data/p" + std::to_string(p) + ".xml",
                results_doc(results_page(int(p), "", zones(b.PageZones - 1, "Z")), count));
        EXPECT_FALSE(f.ReadZip(m));
        EXPECT_EQ(StringToUtf8(f.tools.Message),
                  "compiler result member Data/p" + std::to_string(members + 1) +
                      ".xml goes beyond the zones of a compiler result (more than " +
                      results_number(b.Zones) + ")");
        EXPECT_TRUE(f.pages.empty());
    }
}

// A result exactly at its bounds of markup and bytes reads, one beyond either does not: what
// is counted is the members' own bytes, never their compressed ones (random letters do not
// pack, and their compressed bytes hold "<" and "=" as any bytes do).
TEST(PluvexCompilerResults, AResultAtItsBoundsReads) {
    std::mt19937 rng(11);
    std::string text(200000, 'a');
    for (char &c : text)
        c = char('a' + rng() % 26);
    const std::string page = results_doc(
        results_page(1, "Width=\"1\" Height=\"1\"", "<Zone Area=\"1,2,3,4\">" + text + "</Zone>"),
        "1");
    const ResultMembers members = {{kResultsFontMemberName, kResultsFonts}, {"Data/p.xml", page}};
    TnvPluvexResultMarkup count;
    const uint64_t markup = count.Count(page.data(), page.size());
    count.Reset();
    const uint64_t fontMarkup = count.Count(kResultsFonts.data(), kResultsFonts.size());
    TnvPluvexResultBounds exact;
    exact.MemberMarkup = markup;
    exact.Markup = markup + fontMarkup;
    exact.Bytes = page.size() + kResultsFonts.size();
    ResultsFixture f(exact);
    ASSERT_TRUE(f.ReadZip(members)) << StringToUtf8(f.tools.Message);
    EXPECT_EQ(f.pages.at(0).Zones.at(0).Text.size(), text.size());
    for (uint64_t TnvPluvexResultBounds::*bound :
         {&TnvPluvexResultBounds::MemberMarkup, &TnvPluvexResultBounds::Markup,
          &TnvPluvexResultBounds::Bytes}) {
        ResultsFixture g(exact);
        --(g.tools.ResultBounds.*bound);
        EXPECT_FALSE(g.ReadZip(members));
        EXPECT_NE(g.tools.Message.find(u"Data/p.xml"), String::npos)
            << StringToUtf8(g.tools.Message);
    }
}

// A directory entry that gives a member more compressed bytes than the archive holds is damage:
// the result is refused before any member is counted or read (trusted, the sizes would hide how
// far the pages inflate, and they would be read to the bound of zones first). Sizes that each
// stay within the archive count for no more than it holds.
TEST(PluvexCompilerResults, DirectorySizesTheArchiveCannotHoldAreRefused) {
    TnvPluvexResultBounds b;
    b.PageZones = 10000;
    b.Zones = 100000;
    std::string zones;
    for (uint64_t i = 1; i < b.PageZones; ++i)
        zones += "<Z/>";
    ResultMembers members = {{kResultsFontMemberName, kResultsFonts}};
    for (int p = 1; p <= 11; ++p)
        members.emplace_back("Data/p" + std::to_string(p) + ".xml",
                             results_doc(results_page(p, "", zones), "11"));
    ResultsFixture f(b);
    results_write_zip(f.dir / "r.zip", members);
    const std::string bytes = ReadText(f.dir / "r.zip");
    // The directory entries of the page members: where each is, and the most compressed bytes
    // the archive lets its data have.
    struct Entry {
        size_t at;
        uint32_t most;
    };
    std::vector<Entry> pages;
    const auto u16 = [&](size_t At) {
        uint16_t v;
        std::memcpy(&v, &bytes[At], 2);
        return size_t(v);
    };
    for (size_t at = bytes.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = bytes.find(std::string("PK\x01\x02", 4), at + 4)) {
        uint32_t local;
        std::memcpy(&local, &bytes[at + 42], 4);
        if (bytes.compare(at + 46, 5, "Data/") == 0)
            pages.push_back(
                {at, uint32_t(bytes.size() - local - 30 - u16(local + 26) - u16(local + 28))});
    }
    ASSERT_EQ(pages.size(), 11u);
    struct Case {
        bool all;        // every page member's size changed, or the last one's
        uint32_t packed; // that size, 0: the most the archive lets each have
        const char *message;
    };
    const Case cases[] = {
        {false, 0x7FFFFFF0u,
         "compiler result member Data/p11.xml damaged (its directory entry gives 2147483632 "
         "compressed bytes, the archive holds "},
        {true, 0,
         "compiler result member Data/p11.xml goes beyond the zones of a compiler result (more "
         "than 100000)"},
    };
    for (const Case &c : cases) {
        std::string lying = bytes;
        for (size_t i = c.all ? 0 : pages.size() - 1; i < pages.size(); ++i) {
            const uint32_t packed = c.packed ? c.packed : pages[i].most;
            std::memcpy(&lying[pages[i].at + 20], &packed, 4);
        }
        WriteText(f.dir / "r.zip", lying);
        f.pages.clear();
        EXPECT_FALSE(f.tools.LoadPluvexDocCompilerZIP(Utf8ToString(f.dir / "r.zip"), f.pages,
                                                      f.fonts, false));
        EXPECT_EQ(StringToUtf8(f.tools.Message).rfind(c.message, 0), 0u)
            << StringToUtf8(f.tools.Message);
        EXPECT_TRUE(f.pages.empty());
    }
}

// Lasting texts are one per text and outlive every copy; counted ones end with their last
// copy; past the limit of lasting texts a counted one is made.
TEST(PluvexCompilerResults, SharedTextsLastingAndCounted) {
    TnvSharedText a = TnvSharedText::Lasting(u"LastingFontA");
    {
        const TnvSharedText b = TnvSharedText::Lasting(u"LastingFontA");
        TnvSharedText c = b;
        EXPECT_EQ(c, a);
        c = TnvSharedText(u"Counted");
        EXPECT_EQ(c.Str(), u"Counted");
    }
    EXPECT_EQ(a.Str(), u"LastingFontA");
    EXPECT_TRUE(TnvSharedText::Lasting(u"").empty());
    std::vector<TnvSharedText> many;
    for (int i = 0; i < 1100; ++i)
        many.push_back(TnvSharedText::Lasting(u"LastingFontN" + Utf8ToString(std::to_string(i))));
    std::vector<TnvSharedText> copies = many;
    many.clear();
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(copies[size_t(i)].Str(), u"LastingFontN" + Utf8ToString(std::to_string(i)));
}

TEST(PluvexCompilerResults, MergeRects) {
    TRelRect a, b;
    a.Left = 10, a.Top = 10, a.Right = 20, a.Bottom = 20;
    b.Left = 15, b.Top = 5, b.Right = 30, b.Bottom = 18;
    const TRelRect m = TnvPluvexTools::MergeRects(a, b);
    EXPECT_EQ(m.Left, 10);
    EXPECT_EQ(m.Top, 5);
    EXPECT_EQ(m.Right, 30);
    EXPECT_EQ(m.Bottom, 20);
    EXPECT_EQ(m.Width, 20);
    EXPECT_EQ(m.Height, 15);
}

} // namespace
