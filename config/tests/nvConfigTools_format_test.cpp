// The XML text of the configuration string: golden example, format versions, modes,
// compression, change protection, hostile documents and files.
#include "config/nvConfigTools.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace nv;

namespace {

// The length is passed because the bytes hold NULs: 8 bytes before the first NUL, then three NULs,
// a carriage return and four letters make 16. Built from the bare literal, the string would end
// after those 8 bytes.
const AnsiString kLogo("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The list of the documented example, in its slot order.
void fillExample(TnvConfigTools &t) {
    t.AddConfigParam(u"Server/Host", Variant(u"alpha"), false, false);
    // The returned id ties the later attribute to this entry, so Color lands on Server/Port
    // whatever is added afterwards.
    const int32_t id = t.AddConfigParam(u"Server/Port", Variant(int32_t(8080)), false, false);
    String color = u"Color";
    Variant red(u"red");
    t.AddAttribute(id, color, red);
    t.AddConfigParam(u"1st Run", Variant(true), false, false);
    // The third argument marks the entry as binary. It is true here because the value is a byte
    // string, not text.
    t.AddConfigParam(u"Logo", Variant::FromAnsiString(kLogo), true, false);
}

std::string readFile(const std::string &path) {
    // Binary mode keeps line ends as they are on disk, which a byte-for-byte comparison needs. A
    // file that cannot be opened yields an empty string, so callers must check for that
    // themselves.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Entries of a list as "path=value" texts, in slot order.
std::vector<std::string> entries(const TnvConfigList &list) {
    // Inactive slots are left out, so an index into this result can differ from the slot index in
    // the list. Values go through AsString, which turns a Boolean into "True", for example.
    std::vector<std::string> out;
    for (const TnvConfigPart &p : list)
        if (p.Active)
            out.push_back(StringToUtf8(p.Param) + "=" + StringToUtf8(p.Value.AsString()));
    return out;
}

// Parses with a fresh object, so no state carries over between calls. A refused document is
// reported with its message, yet the entries read so far are still returned and compared by the
// caller.
std::vector<std::string> parse(const std::string &xml) {
    TnvConfigTools t;
    String root;
    // EXPECT is used because a gtest ASSERT returns without a value and so does not compile in a
    // function with a result. The last argument false asks for a return value of false instead of
    // an exception.
    EXPECT_TRUE(t.ParseConfigString(xml, root, false)) << StringToUtf8(t.Message);
    return entries(t.ConfigList);
}

using Lines = std::vector<std::string>;

} // namespace

// Checks both directions against one stored file: the writer must reproduce it exactly, and the
// reader must get names, types, the attribute and the bytes back from it.
TEST(ConfigStringFormat, GoldenExampleByteForByte) {
    TnvConfigTools t;
    fillExample(t);
    const std::string golden = readFile(NV_TESTDATA_DIR "/config/nvConfigTools_example.xml");
    // Stops here if the file is missing or empty. Otherwise the comparison below would blame the
    // writer.
    ASSERT_FALSE(golden.empty());
    // The flags after the root name are compression, enhanced types and names by attribute, in
    // this order. Only the second is on here.
    EXPECT_EQ(t.BuiltConfigString(u"Settings", false, true, false), golden);
    EXPECT_TRUE(t.Message.empty());

    TnvConfigTools r;
    String root;
    ASSERT_TRUE(r.ParseConfigString(golden, root, true));
    EXPECT_EQ(root, u"Settings");
    EXPECT_EQ(r.RootNodeName, u"Settings");
    // The grouping element Server is an entry of its own.
    Lines got = entries(r.ConfigList);
    // Four entries were added but five come back: Server, Server/Host, Server/Port, 1st Run and
    // Logo. The assertion also protects the pop_back and the index 3 used below.
    ASSERT_EQ(got.size(), 5u);
    got.pop_back(); // the logo's bytes
    EXPECT_EQ(got, (Lines{"Server=", "Server/Host=alpha", "Server/Port=8080", "1st Run=True"}));
    // The lookup ignores case. The value went in as a 32-bit integer and comes back as varInt64,
    // so a caller cannot rely on the integer width surviving a round trip.
    EXPECT_EQ(r.GetConfigParam(u"server/port").VType(), varInt64);
    // The entry is also found under the spelling of its element name, with an underscore for the
    // blank, and it keeps its Boolean type.
    EXPECT_EQ(r.GetConfigParam(u"1st_Run").VType(), varBoolean);
    EXPECT_EQ(r.GetConfigParam(u"Logo").AsAnsiString(), kLogo);
    EXPECT_EQ(r.GetAttribute(u"Server/Port", u"Color", Variant(), false).AsString(), u"red");
    // Slot 3 follows Server and its two children. Param holds the name from the Name attribute,
    // with its blank, not the element name _1st_Run.
    EXPECT_EQ(r.ConfigList[3].Param, u"1st Run");
}

// Covers the output without enhanced types, and the mode that writes each entry as a Field element
// with its name in an attribute.
TEST(ConfigStringFormat, PlainAndNodeNameByAttributeModes) {
    TnvConfigTools t;
    fillExample(t);
    const std::string plain = t.BuiltConfigString(u"Settings", false, false, false);
    // Without enhanced types the port has just its own attribute and no Type. The binary logo
    // below still gets one, since the reader needs it to turn the text back into bytes.
    EXPECT_NE(plain.find("<Port Color=\"red\">8080</Port>"), std::string::npos);
    // An XML name can neither start with a digit nor hold a blank, so the element becomes _1st_Run
    // and the real name goes into Name. The Boolean is written in lower case in this mode.
    EXPECT_NE(plain.find("<_1st_Run Name=\"1st Run\">true</_1st_Run>"), std::string::npos);
    EXPECT_NE(plain.find("<Logo Type=\"BINARY\">"), std::string::npos);
    EXPECT_EQ(plain.find("UCS4STR"), std::string::npos);

    // The list holds Server/Host, and a flat Field element has no place for a path. The call
    // throws and leaves the reason in Message as well.
    EXPECT_THROW(t.BuiltConfigString(u"Settings", false, false, true), Exception);
    EXPECT_EQ(t.Message, u"node paths and nodenamebyattribute is not supported");

    TnvConfigTools f;
    f.AddConfigParam(u"Logo", Variant(u"x"), false, false);
    // The same name is added twice on purpose: the result must be two Field elements, and reading
    // them must give two entries in the same order instead of one merged entry.
    f.AddConfigParam(u"Logo", Variant(u"y"), false, false);
    const std::string byAttr = f.BuiltConfigString(u"Cfg", false, false, true);
    EXPECT_NE(byAttr.find("<Field Name=\"Logo\">x</Field><Field Name=\"Logo\">y</Field>"),
              std::string::npos);
    EXPECT_EQ(parse(byAttr), (Lines{"Logo=x", "Logo=y"}));
    // The root name becomes an element name, and a blank is not allowed there. The list itself is
    // fine, as the call above has just shown.
    EXPECT_THROW(f.BuiltConfigString(u"bad root", false, false, false), Exception);
    EXPECT_FALSE(f.Message.empty());
}

// Pins down when an entry gets an element of its own and when it goes into one that is already
// there.
TEST(ConfigStringFormat, SharedElementsAndSlotOrder) {
    TnvConfigTools t;
    t.AddConfigParam(u"a", Variant(1), false, false);
    t.AddConfigParam(u"a", Variant(2), false, false);
    t.AddConfigParam(u"a/b", Variant(1), false, false);
    t.AddConfigParam(u"a/b", Variant(2), false, false);
    const std::string xml = t.BuiltConfigString(u"R", false, false, false);
    // Each one-name entry gets its own element, so a=1 and a=2 give two. Both a/b entries go into
    // the first a and share one b, where the later text 2 replaces 1.
    EXPECT_NE(xml.find("<a>1<b>2</b></a><a>2</a>"), std::string::npos) << xml;

    TnvConfigTools u;
    u.AddConfigParam(u"a/b", Variant(2), false, false);
    u.AddConfigParam(u"a", Variant(1), false, false);
    const std::string xml2 = u.BuiltConfigString(u"R", false, false, false);
    // With the path first, its parent a is created without a text. The later entry a=1 does not
    // fill that element but gets a new one behind it, which keeps the slot order.
    EXPECT_NE(xml2.find("<a><b>2</b></a><a>1</a>"), std::string::npos) << xml2;

    // A longer path below an entry that already has a text keeps that text.
    TnvConfigTools v;
    // Here the longer path comes first and creates a, b and c. The entry a/b then puts its text 2
    // into the existing b, and c stays below it, so reading gives three entries.
    v.AddConfigParam(u"a/b/c", Variant(3), false, false);
    v.AddConfigParam(u"a/b", Variant(2), false, false);
    EXPECT_EQ(parse(v.BuiltConfigString(u"R", false, false, false)),
              (Lines{"a=", "a/b=2", "a/b/c=3"}));
}

// Reads one document under each version label and checks which parts of it count: the Name
// attribute, other attributes and the path prefix of nested elements.
TEST(ConfigStringFormat, ReadsEveryFormatVersion) {
    const auto doc = [](const std::string &version) {
        // The label "-" stands for a document with no FormatVersion attribute at all, which is not
        // the same as an unknown number such as 9.9.
        const std::string fv = version == "-" ? "" : " FormatVersion=\"" + version + "\"";
        return "<Cfg" + fv + "><x Name=\"X1\" Color=\"red\"><y Name=\"\">1</y></x></Cfg>";
    };
    // Read the rows as steps. From 1.3 one attribute is kept, from 1.4 Name supplies the entry
    // name (X1 for x), and from 1.6 a child carries its parent's path (X1/y). A missing or unknown
    // version reads like the latest rows. The empty Name of y falls back to the element name in
    // all rows.
    const struct {
        const char *version;
        Lines expected;
        size_t attributes; // of the first entry
    } cases[] = {
        {"1.0", {"x=", "y=1"}, 0},     {"1.2", {"x=", "y=1"}, 0},     {"1.3", {"x=", "y=1"}, 1},
        {"1.4", {"X1=", "y=1"}, 1},    {"1.5", {"X1=", "y=1"}, 1},    {"1.6", {"X1=", "X1/y=1"}, 1},
        {"1.8", {"X1=", "X1/y=1"}, 1}, {"2.0", {"X1=", "X1/y=1"}, 1}, {"2.1", {"X1=", "X1/y=1"}, 1},
        {"-", {"X1=", "X1/y=1"}, 1},   {"9.9", {"X1=", "X1/y=1"}, 1},
    };
    for (const auto &c : cases) {
        TnvConfigTools t;
        String root;
        ASSERT_TRUE(t.ParseConfigString(doc(c.version), root, false)) << c.version;
        EXPECT_EQ(root, u"Cfg");
        EXPECT_EQ(entries(t.ConfigList), c.expected) << c.version;
        // The element x has two attributes, Name and Color, but the count is at most 1, since Name
        // is not stored as an ordinary attribute next to the other.
        EXPECT_EQ(t.ConfigList[0].Attributes.size(), c.attributes) << c.version;
    }
    // A number that is not known maps to nvFV_Unknown instead of the nearest lower version.
    EXPECT_EQ(TnvConfigTools::GetConfigFormatVersion(u"1.9"), nvFV_Unknown);
    EXPECT_EQ(TnvConfigTools::GetConfigFormatVersion(u"2.1"), nvFV_21);
    EXPECT_EQ(TnvConfigTools::GetConfigFormatVersion(u"1.0"), nvFV_10);
    // An element named like its key without Name, and an indented document.
    EXPECT_EQ(parse("<R>\n  <_1st_Run>a</_1st_Run>\n  <!-- c --><?pi x?>\n</R>"),
              (Lines{"_1st_Run=a"}));
}

// Writes one list with and without enhanced types. With them the value types survive; without them
// the reader gets texts.
TEST(ConfigStringFormat, EnhancedTypesAndLineEnds) {
    TnvConfigTools t;
    t.AddConfigParam(u"i", Variant(int32_t(-7)), false, false);
    t.AddConfigParam(u"d", Variant(2.5), false, false);
    t.AddConfigParam(u"b", Variant(false), false, false);
    // A whole number of days has no time part, and it comes back as varDate with exactly the same
    // number.
    t.AddConfigParam(u"dt", Variant::FromDateTime(45000.0), false, false);
    t.AddConfigParam(u"n", Variant::MakeNull(), false, false);
    t.AddConfigParam(u"lf", Variant(u"a\nb"), false, false);
    t.AddConfigParam(u"crlf", Variant(u"a\r\nb\n"), false, false);
    TnvConfigTools r;
    // This overload takes no root variable and reports a failure through its result.
    ASSERT_TRUE(r.ParseConfigString(t.BuiltConfigString(u"R", false, true, false)));
    EXPECT_EQ(r.GetConfigParam(u"i").VType(), varInt64);
    EXPECT_EQ(r.GetConfigParam(u"i").AsInteger(), -7);
    // 2.5 has an exact binary form, so comparing doubles with EXPECT_EQ is sound here. A value
    // such as 0.1 would also depend on how many digits are written.
    EXPECT_EQ(r.GetConfigParam(u"d").AsDouble(), 2.5);
    EXPECT_EQ(r.GetConfigParam(u"b").VType(), varBoolean);
    EXPECT_FALSE(r.GetConfigParam(u"b").AsBoolean());
    EXPECT_EQ(r.GetConfigParam(u"dt").VType(), varDate);
    EXPECT_EQ(r.GetConfigParam(u"dt").AsDateTime(), 45000.0);
    EXPECT_TRUE(r.GetConfigParam(u"n").IsNull());
    // A lone line feed comes back as carriage return and line feed, so such a text does not
    // round-trip unchanged. The next check shows that an existing pair is not doubled.
    EXPECT_EQ(r.GetConfigParam(u"lf").AsString(), u"a\r\nb");
    EXPECT_EQ(r.GetConfigParam(u"crlf").AsString(), u"a\r\nb\r\n");

    TnvConfigTools p;
    ASSERT_TRUE(p.ParseConfigString(t.BuiltConfigString(u"R", false, false, false)));
    // With no types written, each value is a Unicode text, including the number, the date and the
    // null.
    for (const TnvConfigPart &e : p.ConfigList)
        EXPECT_EQ(e.Value.VType(), varUString) << StringToUtf8(e.Param);
    EXPECT_EQ(p.GetConfigParam(u"d").AsString(), u"2.5");
    // This is the lower-case text from the document. With enhanced types, the golden example gives
    // "True" for a Boolean, because there the value is converted from a real one.
    EXPECT_EQ(p.GetConfigParam(u"b").AsString(), u"false");
}

// Compression works per value: element names stay readable, and each text is packed and then
// written as Base64.
TEST(ConfigStringFormat, CompressedRoundTrip) {
    TnvConfigTools t;
    // Mixes markup with characters outside ASCII, so the packed value must hold the raw text in
    // full, not an escaped or narrowed form.
    t.AddConfigParam(u"text", Variant(u"Gr\u00FC\u00DFe \u65E5\u672C <&>"), false, false);
    t.AddConfigParam(u"bytes", Variant::FromAnsiString(kLogo), true, false);
    t.AddConfigParam(u"num", Variant(int32_t(42)), false, false);
    const std::string xml = t.BuiltConfigString(u"R", true, true, false);
    EXPECT_NE(xml.find("Compressed=\"true\" Encoding=\"Base64\""), std::string::npos);
    // The type is still written beside the packed text, but reading gives num back as the text
    // "42". Enhanced types are not restored from compressed documents, while the bytes of a binary
    // entry are.
    EXPECT_NE(xml.find("<num Type=\"INT\">"), std::string::npos);
    TnvConfigTools r;
    ASSERT_TRUE(r.ParseConfigString(xml));
    EXPECT_EQ(r.GetConfigParam(u"text").AsString(), u"Gr\u00FC\u00DFe \u65E5\u672C <&>");
    EXPECT_EQ(r.GetConfigParam(u"bytes").AsAnsiString(), kLogo);
    EXPECT_EQ(r.GetConfigParam(u"num").VType(), varUString);
    EXPECT_EQ(r.GetConfigParam(u"num").AsString(), u"42");

    // Damaged data and nested elements are reported.
    const struct {
        // The first document holds text that cannot be unpacked. The second puts an element inside
        // another, which a compressed document may not do.
        const char *xml;
    } bad[] = {{"<R Compressed=\"true\"><a>!!notzlib</a></R>"},
               {"<R Compressed=\"true\"><a><b>eNpjZWBgSMwpyEgEAAZMAgw=</b></a></R>"}};
    for (const auto &c : bad) {
        TnvConfigTools b;
        // The same refusal is checked in both styles: a result of false with a message, and an
        // exception when the last argument is true.
        EXPECT_FALSE(b.ParseConfigString(c.xml)) << c.xml;
        EXPECT_FALSE(b.Message.empty());
        String root;
        EXPECT_THROW(b.ParseConfigString(c.xml, root, true), Exception);
    }
    // So the builder refuses paths it would have to nest, as it does for attribute names.
    TnvConfigTools n;
    n.AddConfigParam(u"Server/Host", Variant(u"alpha"), false, false);
    EXPECT_THROW(n.BuiltConfigString(u"R", true, false, false), Exception);
    EXPECT_NE(StringToUtf8(n.Message).find("node paths and compression"), std::string::npos);
    // The same list builds without compression, so the refusal depends on the mode and leaves the
    // object usable.
    EXPECT_NO_THROW(n.BuiltConfigString(u"R", false, false, false));
}

// With change protection on, the writer adds a Hash attribute to the document and the reader
// checks it. Both the agreement of the two sides and the detection of changes are covered.
TEST(ConfigStringFormat, ChangeProtectionRoundTripAndTampering) {
    TnvConfigTools t;
    fillExample(t);
    t.ChangeProtection = true;
    // Every mode gives a string that passes its own check, nested paths and Booleans written
    // as "true" included.
    for (int mode = 0; mode < 3; ++mode) {
        // A new object for each mode keeps the lists apart. Mode 0 is plain, mode 1 has enhanced
        // types and mode 2 is compressed.
        TnvConfigTools src;
        src.ChangeProtection = true;
        // The example holds Server/Host, which a compressed document cannot nest, so mode 2 needs
        // a list of one-name entries. The line feed is there because the reader changes line ends,
        // and the hash must still match.
        if (mode == 2) {
            src.AddConfigParam(u"flat", Variant(true), false, false);
            src.AddConfigParam(u"lf", Variant(u"x\ny"), false, false);
        } else {
            fillExample(src);
        }
        const std::string xml = src.BuiltConfigString(u"S", mode == 2, mode == 1, false);
        EXPECT_NE(xml.find("Hash=\""), std::string::npos);
        TnvConfigTools r;
        r.ChangeProtection = true;
        EXPECT_TRUE(r.ParseConfigString(xml)) << mode << " " << StringToUtf8(r.Message);
    }

    const std::string good = t.BuiltConfigString(u"Settings", false, true, false);
    // Returns a copy of the good document with the first occurrence of one piece replaced, so each
    // case differs from it in a single place. A piece that does not occur is reported, since the
    // case would test nothing.
    const auto tampered = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        return s;
    };
    // The cases change a value, a name, an attribute, the name of the hash attribute and the hash
    // text. Renaming it shows that a missing hash is refused just like a wrong one, and the added
    // blank shows that the hash is compared strictly.
    const std::string bad[] = {
        tampered(">8080<", ">8081<"), tampered("Name=\"1st Run\"", "Name=\"1st Ran\""),
        tampered("Color=\"red\"", "Color=\"blue\""), tampered(" Hash=\"", " Hash2=\""),
        tampered(" Hash=\"", " Hash=\" ")};
    for (const std::string &s : bad) {
        TnvConfigTools r;
        r.ChangeProtection = true;
        EXPECT_FALSE(r.ParseConfigString(s)) << s;
        EXPECT_EQ(r.Message, u"change protection hash mismatch");
        EXPECT_GT(r.GetListSize(), 0); // the parsed entries stay
        TnvConfigTools off;
        EXPECT_TRUE(off.ParseConfigString(s)); // no protection: the hash is ignored
    }
}

// Sends names and values full of markup, control and non-ASCII characters through the writer and
// the reader, in element texts as well as in attributes.
TEST(ConfigStringFormat, HostileNamesAndValuesRoundTrip) {
    const String names[] = {
        u"a<b>&\"'",  u"\u65E5\u672C\u8A9E/\u0434\u0430\u043D\u043D\u044B\u0435",
        u"tab\there", u"1:2 3",
        u"-dash",     u"emoji\U0001F600"};
    const String values[] = {u"<x>&amp;\"'</x>", u"\u00E9\u00E8 \u4E2D\u6587 \U0001F600",
                             u"tab\tend", u"]]>"};
    TnvConfigTools t;
    for (const String &n : names)
        for (size_t i = 0; i < std::size(values); ++i) {
            // Six names with four values each give 24 entries. The suffix v0 to v3 keeps the paths
            // distinct, and the digit is computed from one character, so the scheme holds for up
            // to ten values.
            const int32_t id = t.AddConfigParam(n + u"/v" + String(1, char16_t(u'0' + i)),
                                                Variant(values[i]), false, false);
            String attr = u"A";
            // The line end tests the attribute form: an XML reader turns a raw line end inside an
            // attribute into a blank, so it survives only if written as character references.
            Variant av(values[i] + u"\r\n");
            t.AddAttribute(id, attr, av);
        }
    t.ChangeProtection = true;
    for (bool compress : {false, true}) {
        if (compress)
            t.ChangeProtection = false; // compressed documents cannot nest
        TnvConfigTools flat;
        const std::string xml = t.BuiltConfigString(u"R", false, true, false);
        TnvConfigTools r;
        // The reader follows the setting of the writer. With protection on for the reader alone,
        // the document would be refused for its missing hash.
        r.ChangeProtection = t.ChangeProtection;
        ASSERT_TRUE(r.ParseConfigString(xml)) << StringToUtf8(r.Message);
        for (const TnvConfigPart &p : t.ConfigList) {
            if (!p.Active)
                continue;
            // The default "missing" tells an entry that was not found from one whose value is
            // empty.
            EXPECT_EQ(r.GetConfigParam(p.Param, Variant(u"missing")).AsString(), p.Value.AsString())
                << StringToUtf8(p.Param);
            EXPECT_EQ(r.GetAttribute(p.Param, u"A", Variant(), true).AsString(),
                      p.Value.AsString() + u"\r\n");
        }
    }

    // Characters XML cannot hold become blanks; the document stays well-formed.
    TnvConfigTools c;
    // One blank replaces each forbidden character: one in the name and two at the end of the
    // value, hence the two blanks expected below. The name then needs the Name attribute to keep
    // its blank.
    c.AddConfigParam(u"ctl\x01name", Variant(u"v\x02\x1F"), false, false);
    TnvConfigTools r;
    ASSERT_TRUE(r.ParseConfigString(c.BuiltConfigString(u"R", false, false, false)));
    EXPECT_EQ(entries(r.ConfigList), (Lines{"ctl name=v  "}));
}

// Covers input that must be turned away with a clear message, after the special case of a text
// with nothing but white space.
TEST(ConfigStringFormat, MalformedDeepAndHugeDocumentsAreRefused) {
    TnvConfigTools t;
    t.AddConfigParam(u"keep", Variant(1), false, false);
    t.Message = u"before";
    String root = u"old";
    // A blank text counts as an empty configuration, not as an error. It clears the list, so the
    // entry keep is gone, but leaves the root variable and an earlier message alone.
    EXPECT_TRUE(t.ParseConfigString(" \r\n\t ", root, true));
    EXPECT_EQ(t.GetListSize(), 0);
    EXPECT_EQ(root, u"old");
    EXPECT_EQ(t.Message, u"before");

    // An element left open, plain text without a root, and an attribute value without quotes.
    const std::string bad[] = {"<R><a></R>", "not xml", "<R><a x=1/></R>"};
    for (const std::string &s : bad) {
        EXPECT_FALSE(t.ParseConfigString(s)) << s;
        EXPECT_NE(t.Message.find(u"invalid XML"), String::npos);
        EXPECT_THROW(t.ParseConfigString(s, root, true), Exception);
    }

    std::string deep;
    // With 100000 levels a reader that calls itself for each level could run out of stack, so the
    // depth must be limited before that happens.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    EXPECT_FALSE(t.ParseConfigString("<R>" + deep + "</R>"));
    EXPECT_NE(t.Message.find(u"nested too deeply"), String::npos);

    std::string wide = "<R>";
    // The loop includes the limit itself and so writes MaxElementCount + 1 elements, one more than
    // allowed even before the root is counted.
    for (int64_t i = 0; i <= TnvConfigTools::MaxElementCount; ++i)
        wide += "<a/>";
    wide += "</R>";
    EXPECT_FALSE(t.ParseConfigString(wide));
    EXPECT_NE(t.Message.find(u"too many elements"), String::npos);

    TnvConfigTools b;
    String path = u"p";
    // The path starts with one name and gets MaxNestingDepth more, so it is one level over the
    // limit. The writer refuses it with the same words as the reader.
    for (int i = 0; i < TnvConfigTools::MaxNestingDepth; ++i)
        path += u"/p";
    b.AddConfigParam(path, Variant(1), false, false);
    EXPECT_THROW(b.BuiltConfigString(u"R", false, false, false), Exception);
    EXPECT_NE(b.Message.find(u"nested too deeply"), String::npos);
}

// Saves and loads the example through a real file, then checks that unusable paths give false
// instead of blocking or throwing.
TEST(ConfigStringFormat, SaveAndLoadFiles) {
    const std::string file = testing::TempDir() + "cfgtools_save.xml";
    TnvConfigTools t;
    fillExample(t);
    // Without a file the rest has no meaning, so this is an assertion. The flags are compression
    // off and enhanced types on.
    ASSERT_TRUE(t.SaveConfig(Utf8ToString(file), u"Settings", false, true));
    TnvConfigTools r;
    ASSERT_TRUE(r.LoadConfig(Utf8ToString(file)));
    EXPECT_EQ(r.RootNodeName, u"Settings");
    EXPECT_EQ(r.GetConfigParam(u"Server/Host").AsString(), u"alpha");
    EXPECT_FALSE(r.LoadConfig(Utf8ToString(file + ".missing")));
    // A FIFO without a writer (opening it would wait for one) and a folder are refused at once.
    const std::string fifo = testing::TempDir() + "cfgtools_load.fifo";
    // A pipe left behind by an interrupted run would make mkfifo fail, because it does not replace
    // an existing name.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(r.LoadConfig(Utf8ToString(fifo)));
    EXPECT_FALSE(r.LoadConfig(Utf8ToString(testing::TempDir())));
    // The three failed loads before this line must not have touched the list of the last
    // successful one.
    EXPECT_EQ(r.GetConfigParam(u"Server/Host").AsString(), u"alpha");
    std::remove(fifo.c_str());
    EXPECT_FALSE(t.SaveConfig(Utf8ToString(nv::platform::test::MissingPath("x.xml")), u"Settings",
                              false, true));
    std::remove(file.c_str());
}

// Damages two good documents in random ways. There is no expected result for each one: the parser
// may accept or refuse, but it must return, and a refusal must come with a message.
TEST(ConfigStringFormat, DamagedDocumentsNeverCrash) {
    TnvConfigTools t;
    fillExample(t);
    t.ChangeProtection = true;
    TnvConfigTools flat; // compressed documents hold one-element paths only
    flat.ChangeProtection = true;
    flat.AddConfigParam(u"Logo", Variant::FromAnsiString(kLogo), true, false);
    flat.AddConfigParam(u"Text", Variant(u"\u65E5 <&>"), false, false);
    const std::string sources[] = {t.BuiltConfigString(u"Settings", false, true, false),
                                   flat.BuiltConfigString(u"Settings", true, false, false)};
    // A fixed seed makes the sequence of numbers the same in each run, so a failure can be
    // repeated.
    uint32_t seed = 12345;
    // The unsigned product wraps, which is well defined. The lowest bits of such a generator
    // repeat quickly, so they are shifted out. The first call sets the seed to 3554416254 and
    // returns 13884438. This is divisible by 3, so the first document is cut short.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const std::string &src : sources) {
        for (int i = 0; i < 1500; ++i) {
            std::string s = src;
            switch (next() % 3) {
            case 0:
                // The new length lies between 0 and one less than the old, so the text gets
                // shorter each time and can even become empty.
                s.resize(next() % s.size());
                break;
            case 1:
                for (int k = 0; k < 4; ++k)
                    s[next() % s.size()] = static_cast<char>(next());
                break;
            default:
                // Copies up to 40 bytes to another place, which yields repeated attributes, stray
                // end tags and broken nesting. Near the end of the text substr returns fewer
                // bytes.
                s.insert(next() % s.size(), s.substr(next() % s.size(), 40));
            }
            TnvConfigTools r;
            // Alternates the setting so that damaged documents meet the parser both with and
            // without the hash check.
            r.ChangeProtection = (i % 2) == 0;
            if (!r.ParseConfigString(s)) {
                EXPECT_FALSE(r.Message.empty());
            }
        }
    }
}

// Keys and typed values read by the parser's short ways agree with the general key form and
// the general text conversions, and a reused object keeps nothing of its earlier document.
TEST(ConfigStringFormat, ParsedKeysAndTypedValuesMatchTheGeneralForms) {
    // The using declaration makes ParamKey callable from the test through a derived type.
    struct Probe : TnvConfigTools {
        using TnvConfigTools::ParamKey;
    };
    TnvConfigTools t;
    // This first document fills nine slots, with attributes on some. The next one has two entries,
    // so anything kept from before would show in the size or in the attributes of b.
    ASSERT_TRUE(t.ParseConfigString(
        "<r><Big Name='a b' Color='x'><c>1</c><d Type='INT'>2</d></Big><e><xmlF/><_9/></e>"
        "<x1 Name='\xC3\xBC'><y/></x1><p.q-r Name='9z'/></r>"));
    ASSERT_TRUE(t.ParseConfigString("<r><a FormatVersion='x'>1</a><b/></r>"));
    ASSERT_EQ(t.ConfigList.size(), 2u);
    EXPECT_TRUE(t.ConfigList[1].Attributes.empty());
    // The names cover the special shapes of a key: a blank, upper case, an element starting with
    // xml, an underscore before a digit, a non-ASCII letter, a dot and a dash.
    ASSERT_TRUE(t.ParseConfigString(
        "<r><Big Name='a b'><c>1</c></Big><e><xmlF/><_9/><Q1/></e><x1 Name='\xC3\xBC'><y/></x1>"
        "<p.q-r Name='9z'/></r>"));
    for (const TnvConfigPart &p : t.ConfigList)
        EXPECT_EQ(p.SORTL, Probe::ParamKey(p.Param)) << StringToUtf8(p.Param);

    // The texts sit at the edges of a fast number reader: signs, blanks, leading zeros, a lone
    // minus and 18, 19 and 20 digits. The last one is beyond a 64-bit integer, while the 19-digit
    // one still fits.
    const char *texts[] = {"1",
                           "007",
                           "-0",
                           "+5",
                           " 5",
                           "5 ",
                           "-",
                           "--1",
                           "1.0",
                           "$10",
                           "",
                           "True",
                           "False",
                           "true",
                           "Yes",
                           "123456789012345678",
                           "-123456789012345678",
                           "1234567890123456789",
                           "99999999999999999999"};
    for (const char *type : {"INT", "SMALLINT", "BYTE", "INT64", "BOOLEAN", "DOUBLE", "NULL"}) {
        for (const char *text : texts) {
            const std::string xml = std::string("<r><v Type='") + type + "'>" + text + "</v></r>";
            ASSERT_TRUE(t.ParseConfigString(xml));
            // The general conversion supplies the expected value, so the table needs no results of
            // its own. Seven types and 19 texts give 133 combinations.
            const Variant expected = TnvTypes::StrToVarExt(Utf8ToString(text), Utf8ToString(type));
            const Variant &got = t.ConfigList[0].Value;
            // The type is compared as well as the text, since a number and a string can print
            // alike.
            EXPECT_EQ(got.VType(), expected.VType()) << type << " " << text;
            EXPECT_EQ(TnvTypes::VarToStrExt(got), TnvTypes::VarToStrExt(expected))
                << type << " " << text;
        }
    }
}

// Markup and control characters in texts and attribute values are written as the XML model
// writes them; an attribute set again keeps its place; a path's element shared by two entries
// gets the later text.
TEST(ConfigStringFormat, EscapingAndAttributesSetAgain) {
    TnvConfigTools t;
    // Lets the entry carry an attribute called Name of its own, which is added below.
    t.AllowNameAttribute = true;
    // The literal is split after \x01 because the letter b that follows is a hexadecimal digit and
    // would become part of the escape. The 19 units include a lone surrogate, which is not a valid
    // character.
    const String odd = String(u"a\x01"
                              u"b\tc\r\nd<e>&f\"g'h\xD800i",
                              19);
    const int32_t id = t.AddConfigParam(u"x/y", Variant(odd), false, false);
    String attr = u"At", name = u"Name";
    Variant av(odd), nv(u"other");
    t.AddAttribute(id, attr, av);
    t.AddAttribute(id, name, nv);
    t.AddConfigParam(u"x/y", Variant(u"second"), false, false);
    // This attribute goes straight into the list, without passing through AddAttribute, and must
    // appear last.
    t.ConfigList[0].Attributes.push_back(TnvAttribute{u"Type", Variant(u"T")});
    // In an attribute, tab and line ends become references and the double quote is escaped, while
    // > and the single quote stay. The control character and the lone surrogate turn into blanks.
    // The text "second" replaces the odd one.
    EXPECT_EQ(t.BuiltConfigString(u"R", false, false, false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R FormatVersion=\"2.0\" "
              "Compressed=\"false\" Encoding=\"none\"><x><y At=\"a b&#09;c&#13;&#10;d&lt;e>&amp;"
              "f&quot;g'h i\" Name=\"other\" Type=\"T\">second</y></x></R>");
    TnvConfigTools single;
    single.AddConfigParam(u"v", Variant(odd), false, false);
    single.AddConfigParam(u"e", Variant(String()), false, false);
    // In an element text the rules differ: tab and line ends stay raw, > is escaped and both
    // quotes stay. An empty text gives a self-closing element.
    EXPECT_EQ(single.BuiltConfigString(u"R", false, false, false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R FormatVersion=\"2.0\" "
              "Compressed=\"false\" Encoding=\"none\"><v>a b\tc\r\nd&lt;e&gt;&amp;f\"g'h i</v>"
              "<e/></R>");
}
