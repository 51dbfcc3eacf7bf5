// The direct reader of configuration strings against the reader over the XML model: a
// document reads the same with a DOCTYPE in front of its root (which only the model's reader
// reads), for a table of edge cases and for generated documents. The one-pass writer against
// the tree: the same text for generated lists.
#include "config/nvConfigTools.h"
#include "config/nvConfigTools_parse.h"

#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace nv;

namespace {

// Writes two hexadecimal digits per byte, so byte values can be compared and printed without being
// valid UTF-8.
std::string cfgscan_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast matters where char is signed: the byte E4 would be negative and index before
        // the table. As 228 it gives 14 and 4, hence "e4".
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

std::string cfgscan_value(const Variant &v) {
    // The type number goes first, so that the integer 1 and the text "1" do not look equal.
    std::string out = std::to_string(v.VType()) + ":";
    if (v.VType() == varString)
        return out + cfgscan_hex(v.AsAnsiString());
    try {
        return out + StringToUtf8(TnvTypes::VarToStr(v));
    } catch (const std::exception &) {
        // A value that cannot be turned into text is marked instead of ending the test, and its
        // type is still compared.
        return out + "?";
    }
}

// Everything a parse leaves: result, root, message (on success) and every slot.
std::string cfgscan_describe(const std::string &xml, bool changeProtection) {
    TnvConfigTools t;
    t.ChangeProtection = changeProtection;
    String root;
    const bool ok = t.ParseConfigString(xml, root, false);
    // For a refused document the root is left out, but the loop below still lists the slots. Both
    // readers must therefore agree on what they leave in the list after a failure too.
    std::string out = ok ? "ok root=" + StringToUtf8(root) + "\n" : "refused\n";
    for (const TnvConfigPart &p : t.ConfigList) {
        // Inactive slots are listed with a dash, and the stored key is included, so differences
        // that a lookup by name would hide become visible.
        out += std::string(p.Active ? "A " : "- ") + StringToUtf8(p.Param) + " | " +
               StringToUtf8(p.SORTL) + " | " + (p.Binary ? "bin " : "") + cfgscan_value(p.Value);
        for (const TnvAttribute &a : p.Attributes)
            out += " @" + StringToUtf8(a.Name) + "=" + cfgscan_value(a.Value);
        out += "\n";
    }
    return out;
}

// The document with a DOCTYPE before its root element (after a declaration at its start).
std::string cfgscan_withDoctype(const std::string &xml) {
    size_t at = 0;
    // An XML declaration has to stay at the very start, so the DOCTYPE goes behind it. For a text
    // starting with <?xml version="1.0"?> the end mark is found at 19 and the insertion point is
    // 21. A declaration without an end gets the DOCTYPE appended to the text.
    if (xml.compare(0, 5, "<?xml") == 0) {
        const size_t close = xml.find("?>");
        at = close == std::string::npos ? xml.size() : close + 2;
    }
    return xml.substr(0, at) + "<!DOCTYPE cfg>" + xml.substr(at);
}

// Reads the text as it is and again with a DOCTYPE, then compares the two descriptions. No
// expected result is needed, because the reader over the model sets the standard, also for
// documents that are refused.
void cfgscan_expectSame(const std::string &xml) {
    // With protection on, a document without a matching hash is refused, so this pass compares the
    // refusals and the lists they leave.
    for (const bool protect : {false, true}) {
        const std::string direct = cfgscan_describe(xml, protect);
        const std::string model = cfgscan_describe(cfgscan_withDoctype(xml), protect);
        EXPECT_EQ(direct, model) << "document: " << xml << " (change protection " << protect << ")";
    }
}

} // namespace

// To cover a new edge case, add its document to the table. Valid and faulty texts can stand side
// by side, since the check asks for agreement and not for success.
TEST(ConfigStringDirectReader, EdgeCasesReadAsTheModelReadsThem) {
    const std::string v20 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::vector<std::string> docs = {
        "<cfg/>",
        "<cfg></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>1</a><b Type=\"Integer\">-42</b></cfg>",
        v20 + "<cfg FormatVersion=\"2.0\"><S><K Type=\"Integer\">7</K><L/></S></cfg>",
        // Versions: the path prefix and the Name attribute count from 1.5 and 1.3 on.
        "<cfg FormatVersion=\"1.0\"><S Name=\"x y\"><K Name=\"k\" A=\"1\">t</K></S></cfg>",
        "<cfg FormatVersion=\"1.3\"><S Name=\"x y\"><K Name=\"k\" A=\"1\">t</K></S></cfg>",
        "<cfg FormatVersion=\"1.5\"><S><K>t</K></S></cfg>",
        "<cfg FormatVersion=\"1.6\"><S><K>t</K></S></cfg>",
        "<cfg FormatVersion=\"9\"><S><K>t</K></S></cfg>",
        "<cfg><S><K>t</K></S></cfg>",
        // Texts: references, line ends, CDATA, comments, blanks and mixed content.
        "<cfg FormatVersion=\"2.0\"><a>x &lt;&gt;&amp;&quot;&apos; "
        "&#65;&#x42;&#x6a;&#09;</a></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>a\r\nb\rc\nd</a><b>e&#13;&#10;f\ng</b></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>&#0;&#200;&#x20AC;&unknown;&amp &#;&#x;&#X41;</a></cfg>",
        "<cfg FormatVersion=\"2.0\"><a><![CDATA[<x>&amp;\r\n]]></a><b><![CDATA[]]>t</b></cfg>",
        "<cfg FormatVersion=\"2.0\"><a><!-- c -->text<!-- d -->more</a></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>  \n <b>1</b> tail</a><c> lead</c></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>head<b>1</b></a><c><?pi x?>t</c></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80</a></cfg>",
        "<cfg FormatVersion=\"2.0\"><\xC3\xA4rger Name=\"\xC3\xA4\">1</\xC3\xA4rger></cfg>",
        "<cfg FormatVersion=\"2.0\"><a>1 > 0 ]]></a></cfg>",
        // Names: Name attributes, the digit and XML rules, unusual characters.
        "<cfg FormatVersion=\"2.0\"><_1st Name=\"1st Run\">True</_1st><xmlA>1</xmlA></cfg>",
        "<cfg FormatVersion=\"2.0\"><a Name=\"\">1</a><b Name=\"x/y\" Name=\"z\">2</b></cfg>",
        "<cfg FormatVersion=\"2.0\"><a:b>1</a:b><c.d-e>2</c.d-e><S Name=\"s p\"><k>3</k></S></cfg>",
        "<cfg FormatVersion=\"2.0\"><a\tName = 'q\"uote' B=\"x'y\"\n/></cfg>",
        "<cfg FormatVersion=\"2.0\"><a B=\"l1\r\nl2\tl3\nl4&#10;\"/></cfg>",
        "<cfg FormatVersion=\"2.0\"><a B=\"1<2\"/></cfg>",
        // Types.
        "<cfg FormatVersion=\"2.0\"><a Type=\"Boolean\">True</a><b Type=\"Boolean\">true</b>"
        "<c Type=\"Boolean\">False</c><d Type=\"Double\">1.5</d><e Type=\"Integer\">x</e>"
        "<f Type=\"Int64\">123456789012345678901</f><g Type=\"Integer\"></g>"
        "<h Type=\"Nonsense\">t</h><i Type=\"\">t</i><j Type=\"Integer\" Type=\"String\">5</j>"
        "<k Type=\"Date\">2020-01-02</k><l Type=\"Currency\">1.25</l></cfg>",
        "<cfg FormatVersion=\"2.0\"><a Type=\"BINARY\">QUJD</a><b Type=\"binary\"/>"
        "<c Type=\"BINARY\"><!-- x -->QUJD</c><d Type=\"BINARY\"><e>1</e>QUJD</d></cfg>",
        // The root's attributes, compression and change protection.
        "<cfg FormatVersion=\"2.0\" Compressed=\"false\" Encoding=\"none\"><a>1</a></cfg>",
        "<cfg FormatVersion=\"2.0\" Compressed=\"true\" Encoding=\"Base64\"><a>1</a></cfg>",
        "<cfg FormatVersion=\"2.0\" Hash=\"00\"><a>1</a></cfg>",
        // Around the root.
        "  \r\n<cfg><a>1</a></cfg>\n",
        "<!-- c --><?pi?><cfg><a>1</a></cfg><!-- d --><?e?>",
        "<cfg><a>1</a></cfg><cfg2/>",
        "<cfg><a>1</a></cfg>tail",
        "\xEF\xBB\xBF<cfg><a>1</a></cfg>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><cfg><a>\xE4</a></cfg>",
        "<?xml version=\"1.0\" encoding='utf-8'?><cfg><a>1</a></cfg>",
        "<?xml version=\"1.0\"?><cfg><a>1</a></cfg>",
        // Faults.
        "<cfg><a>1</b></cfg>",
        "<cfg><a>1</a>",
        "<cfg><a B=\"1\"C=\"2\">1</a></cfg>",
        "<cfg><a B=1>1</a></cfg>",
        "<cfg><a>1</a ></cfg >",
        "<cfg><a/ ></cfg>",
        "<cfg><a><!-- open</a></cfg>",
        "<cfg><a><![CDATA[open</a></cfg>",
        "<cfg>< a>1</a></cfg>",
        std::string("<cfg><a>1\0</a></cfg>", 21),
        "text only",
        "<!-- only a comment -->",
    };
    for (const std::string &doc : docs)
        cfgscan_expectSame(doc);
}

// Takes its documents from the writer, so escapes, types and name attributes appear just as the
// product writes them.
TEST(ConfigStringDirectReader, BuiltDocumentsReadAsTheModelReadsThem) {
    // Lists with every kind of value, written in every mode, then read both ways.
    TnvConfigTools t;
    // The value mixes markup, both kinds of quote, a line end and a tab, so escaped and raw
    // characters meet in one text.
    t.AddConfigParam(u"Server/Host", Variant(u"alpha <&> \"q\" 'a'\r\nline\ttab"), false, false);
    const int32_t id = t.AddConfigParam(u"Server/Port", Variant(int32_t(8080)), false, false);
    String color = u"Color";
    Variant red(u"red\n\"x\"");
    t.AddAttribute(id, color, red);
    t.AddConfigParam(u"1st Run", Variant(true), false, false);
    t.AddConfigParam(u"Deep/er/and/deeper/key", Variant(2.5), false, false);
    // The length 3 keeps the leading NUL, and the FF byte is not valid UTF-8, so the value has to
    // travel in binary form.
    t.AddConfigParam(u"Blob", Variant::FromAnsiString(std::string("\0\x01\xFF", 3)), true, false);
    t.AddConfigParam(u"Gr\u00FC\u00DFe/\u20AC", Variant(u"\u00E4\u20AC\U0001F600\x01"), false,
                     false);
    // The value needs more than 32 bits, and the path starts with xml, a prefix that XML reserves
    // for names.
    t.AddConfigParam(u"xml/Big", Variant(int64_t(1) << 60), false, false);
    for (int mode = 0; mode < 8; ++mode) {
        // Each bit of mode switches one option: mode 6, for example, is binary 110 and means
        // enhanced types with names by attribute, uncompressed.
        const bool compress = mode & 1, enhanced = mode & 2, byAttribute = mode & 4;
        t.ChangeProtection = mode & 1;
        AnsiString built;
        try {
            built = t.BuiltConfigString(u"nvConfig", compress, enhanced, byAttribute);
        } catch (const std::exception &) {
            // The list holds paths, which compression and names by attribute both refuse with an
            // exception. Modes 0 and 2 therefore reach the comparison.
            continue; // modes that refuse paths
        }
        cfgscan_expectSame(built);
    }
}

// The pieces include broken ones, such as a bare < or an unknown reference, so many documents are
// faulty and the readers must agree on where they stop.
TEST(ConfigStringDirectReader, GeneratedDocumentsReadAsTheModelReadsThem) {
    // Documents put together from pieces that the two readers must agree on, valid or not.
    const std::vector<std::string> names = {"a", "Key1", "_2x", "XmlK", "b.c-d", "\xC3\xA4", "a:b"};
    const std::vector<std::string> attrs = {"",
                                            " Type=\"Integer\"",
                                            " Type=\"Boolean\"",
                                            " Type=\"BINARY\"",
                                            " Name=\"n\"",
                                            " Name=\"1 x\"",
                                            " X=\"a&amp;b\"",
                                            " Y='&#10;\r\n'",
                                            " Type=\"Double\" Z=\"1\""};
    const std::vector<std::string> texts = {"",
                                            "12",
                                            "-7",
                                            "True",
                                            "text &lt;1&gt;",
                                            "\r\nx\ny\r",
                                            "  ",
                                            "<!--c-->",
                                            "<?p?>",
                                            "QUJD",
                                            "<![CDATA[c\r\n]]>",
                                            "&#x41;&#66;",
                                            "\xE2\x82\xAC",
                                            "&bad;",
                                            "1.5e3",
                                            "<",
                                            "&"};
    // The fixed seed makes runs repeatable with one standard library. The distribution used in
    // pick may map the same numbers differently in another, so the documents can differ there.
    std::mt19937 rng(20261213);
    const auto pick = [&](const std::vector<std::string> &v) {
        // Both bounds are included, hence size() - 1. The vector must not be empty, or the upper
        // bound would wrap around.
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
    };
    // The lambda calls itself for its children, which needs a declared type, so it is stored in a
    // std::function and captured by reference.
    std::function<std::string(int)> element = [&](int depth) {
        const std::string name = pick(names);
        std::string out = "<" + name + pick(attrs);
        // About one element in five closes itself and has neither text nor children.
        if (rng() % 5 == 0)
            return out + "/>";
        out += ">" + pick(texts);
        // Elements directly below the root have depth 1 and those at depth 4 get no children, so
        // at most four levels nest. Each level has up to three children, which keeps the documents
        // small.
        const int children = depth < 4 ? int(rng() % 4) : 0;
        for (int i = 0; i < children; ++i)
            out += element(depth + 1) + pick(texts);
        // Now and then a wrong end tag.
        return out + "</" + (rng() % 40 == 0 ? pick(names) : name) + ">";
    };
    const std::vector<std::string> versions = {"", " FormatVersion=\"2.0\"",
                                               " FormatVersion=\"1.3\"", " FormatVersion=\"1.5\""};
    for (int i = 0; i < 400; ++i) {
        // The version decides whether names and path prefixes count, so the same pieces are read
        // under different rules.
        std::string doc = "<cfg" + pick(versions) + ">";
        const int top = int(rng() % 5);
        for (int k = 0; k < top; ++k)
            doc += element(1) + pick(texts);
        doc += "</cfg>";
        cfgscan_expectSame(doc);
    }
}

namespace {

// The document of a list from the one-pass writer and from the tree, or the error of each.
std::string cfgwrite_build(TnvConfigTools &t, bool onePass, bool enhanced) {
    // The guard needs a name: it must live until the function returns, so that the build below
    // runs with the chosen writer. An unnamed temporary would be destroyed at the end of this
    // statement.
    const ScopedConfigToolsOnePassWriter writer(onePass);
    EXPECT_EQ(ConfigToolsOnePassWriter(), onePass); // else both texts come from one writer
    try {
        return t.BuiltConfigString(u"nvConfig", false, enhanced, false);
    } catch (const std::exception &) {
        // The message is part of the result, so both writers must refuse the same lists and give
        // the same reason.
        return "refused: " + StringToUtf8(t.Message);
    }
}

} // namespace

// The tree writer serves as the standard: for each random list the one-pass writer must give the
// same text, byte for byte, or the same refusal.
TEST(ConfigStringOnePassWriter, WritesWhatTheTreeWrites) {
    // Lists in and out of document order: repeated names below one element, paths that
    // continue or leave the open elements, names that need the Name attribute, every kind of
    // value and attribute.
    const std::vector<String> parts = {
        u"S", u"T", u"K", u"1st", u"xmlA", u"a.b", u"-x", u"Gr\u00FC\u00DFe", u"a b", u"K2"};
    // The order matters: the first eight values are picked in two cases out of three, and the
    // double and the byte string at the end come up only when the whole list is in play.
    const std::vector<Variant> values = {Variant(u"plain"),
                                         Variant(u"x <&> \"q\" \t\r\n\x01 end"),
                                         Variant(u"\u00E4\u20AC"),
                                         Variant(String()),
                                         Variant(int32_t(-5)),
                                         Variant(int64_t(1) << 40),
                                         Variant(true),
                                         Variant(false),
                                         Variant(2.5),
                                         Variant::FromAnsiString("bytes")};
    // The fixed seed repeats the same lists in each run. Just the raw numbers of the generator are
    // used here, and the standard defines those exactly.
    std::mt19937 rng(1213);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        TnvConfigTools t;
        const int entries = 1 + int(rng() % 12);
        for (int i = 0; i < entries; ++i) {
            // Half the lists have a new last name in every entry (mostly in document order).
            String path;
            // A path has one to three names. Three times out of four a name comes from the first
            // four parts, so that equal paths and shared parents turn up often.
            const size_t depth = 1 + pick(3);
            for (size_t d = 0; d < depth; ++d)
                path += (d ? u"/" : u"") + parts[pick(rng() % 4 == 0 ? parts.size() : 4)];
            if (round % 2)
                path += Utf8ToString(std::to_string(i));
            const Variant &v = values[pick(rng() % 3 == 0 ? values.size() : 8)];
            // The binary flag is set exactly for byte strings, so flag and value type match.
            const int32_t id = t.AddConfigParam(path, v, v.VType() == varString, false);
            // A negative id means there is no entry to attach to, so the attribute is skipped.
            if (id >= 0 && rng() % 4 == 0) {
                // One time in three the name is Type, which the writer also uses for its own
                // attribute, so the two can meet on one element.
                String name = rng() % 3 ? String(u"Color") : String(u"Type");
                Variant attr(rng() % 2 ? u"red \"x\"" : u"blue");
                t.AddAttribute(id, name, attr);
                // The second call sets the same attribute again, so that both writers also face an
                // attribute set twice.
                t.AddAttribute(id, name, attr);
            }
        }
        // Two settings with two values each give four documents per list, or 1200 comparisons in
        // all. With protection on, the text includes the hash, so the two writers must also agree
        // on that.
        for (const bool enhanced : {false, true})
            for (const bool protect : {false, true}) {
                t.ChangeProtection = protect;
                // Both texts come from the same object, so a build that altered the list could
                // show up as a difference here.
                EXPECT_EQ(cfgwrite_build(t, true, enhanced), cfgwrite_build(t, false, enhanced))
                    << "round " << round;
            }
    }
}
