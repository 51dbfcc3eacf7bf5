// Tests of the document XML: writing, reading, the blob references and the checks of what
// is written by xmllint.
#include "nvQueueManager_docs_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"

#include <pugixml.hpp>

using namespace nv;
using namespace doctest;

namespace {

// Builds a field for which the XML writer has nothing optional to say: equal names, confidence
// 100, no page, no zone. Value and VarValue hold the same text, so it does not matter here which
// one is written. Tests change single members to bring out single attributes.
TnvMetaField TextField(const String &name, const String &value) {
    TnvMetaField f;
    f.IntField = name;
    f.ExtField = name;
    f.Value = value;
    f.VarValue = Variant(value);
    f.VarType = 8;
    f.Confidence = 100;
    return f;
}

// The least a test needs to write a document: the defaults plus the two ids. Tests add just what
// they are about.
TDocumentQueueRecord Minimal() {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Id = "DOC1";
    r.StackId = "STACK1";
    return r;
}

// A parse failure is recorded with EXPECT because ASSERT cannot be used in a function that returns
// a value. The caller then goes on with whatever tree there is, so later checks may fail as well.
pugi::xml_document Parse(const std::string &xml) {
    pugi::xml_document d;
    EXPECT_TRUE(d.load_buffer(xml.data(), xml.size())) << xml;
    return d;
}

} // namespace

class DocXmlTest : public DocFormatsTest {
protected:
    // Writes and reads back; the XML passes xmllint.
    TDocumentQueueRecord RoundTrip(TDocumentQueueRecord r, bool options = true,
                                   std::string *xmlOut = nullptr) {
        // The record comes in by value, so the writer's changes, such as trimmed field names, stay
        // in this copy. A test that wants to see them has to call CreateDocumentXML itself.
        AnsiString xml;
        EXPECT_TRUE(tools_->CreateDocumentXML(r, xml, options)) << S(tools_->Message);
        std::string err;
        EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err << xml;
        if (xmlOut)
            *xmlOut = xml;
        TDocumentQueueRecord back;
        // The first flag keeps the document's ids, the other two leave blob references unresolved.
        // Data that is written into the XML is read back without them.
        EXPECT_TRUE(tools_->LoadDocumentXML(back, xml, false, false, false)) << S(tools_->Message);
        return back;
    }
    // Loads a text and returns the failure text ("" on success).
    std::string LoadFails(const std::string &xml, bool refs = false) {
        TDocumentQueueRecord r;
        // The loader needs a buffer it may change, and on failure it hands it back empty, as
        // checked below. The copy keeps the caller's text whole.
        AnsiString buf = xml;
        // The one parameter sets both reference flags, so references are looked up and their files
        // loaded in the same call, or neither is done.
        if (tools_->LoadDocumentXML(r, buf, false, refs, refs))
            return std::string();
        EXPECT_TRUE(buf.empty());
        return S(tools_->Message);
    }
};

// State, Task, Retries and Priority get values other than their defaults and are written with the
// short options. Reading back the defaults then proves that they were left out and that the reader
// fills the gaps itself.
TEST_F(DocXmlTest, ShortOptionsAndReadDefaults) {
    TDocumentQueueRecord r = Minimal();
    r.State = nvQS_Error;
    r.Task = nvQT_Move;
    r.Retries = 3;
    r.Priority = 5;
    std::string xml;
    // Taken before the round trip: a missing retry date becomes the time of loading less one day,
    // and the one hour of tolerance covers the time between.
    const double before = Now();
    TDocumentQueueRecord back = RoundTrip(r, false, &xml);
    pugi::xml_document d = Parse(xml);
    std::vector<std::string> names;
    // Element names are gathered in document order, so a new option or a changed sequence breaks
    // this test.
    for (const pugi::xml_node &n : d.child("nvDocument").child("Options").children())
        names.push_back(n.name());
    EXPECT_EQ(names, (std::vector<std::string>{"CreationDate", "ChangeDate", "Language", "Subject",
                                               "Messages"}));
    EXPECT_EQ(back.State, nvQS_Idle);
    EXPECT_EQ(back.Task, nvQT_Export);
    EXPECT_EQ(back.Retries, 0);
    EXPECT_EQ(back.Priority, 0);
    EXPECT_NEAR(back.RetryDate, before - 1, 1.0 / 24);
    EXPECT_EQ(back.Id.Str(), "DOC1");
    EXPECT_EQ(back.StackId.Str(), "STACK1");
}

TEST_F(DocXmlTest, StateTexts) {
    // An unknown text gives nvQS_Unknown, while a missing element, or one that holds just a child
    // element and no text, gives nvQS_Idle. Surrounding spaces and lower case do no harm: " error
    // " is read as nvQS_Error.
    const struct {
        const char *options;
        TnvQueueState state;
    } cases[] = {
        {"<State>NOSUCHSTATE</State>", nvQS_Unknown},
        {"", nvQS_Idle},
        {"<State> error </State>", nvQS_Error},
        {"<State><x/></State>", nvQS_Idle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        AnsiString xml =
            std::string("<nvDocument Id=\"A\"><Options>") + c.options + "</Options></nvDocument>";
        TDocumentQueueRecord r;
        ASSERT_TRUE(tools_->LoadDocumentXML(r, xml, false, false, false)) << S(tools_->Message);
        EXPECT_EQ(r.State, c.state);
    }
}

TEST_F(DocXmlTest, FieldAttributesFollowTheirConditions) {
    TDocumentQueueRecord r = Minimal();
    // The first name is blank and becomes empty when trimmed; such a field is not written, so
    // three fields go in and two come back. The second shows trimming of a name that has a text.
    r.MetaData = {TextField(u"  ", u"blank"), TextField(u" Plain ", u"v")};
    TnvMetaField full = TextField(u"Full", u"w");
    full.ExtField = u"EXT";
    full.Confidence = 55.5;
    full.Page = 2;
    full.Zone = TnvTypes::StrToFloatRectLTWH(u"10,20,30,40");
    // Type 3 differs from the field's type 8, so the alternative gets a DataType of its own,
    // written as INT.
    full.Alternatives.push_back({u"", Variant(int32_t(7)), 3, 40, TRelRect(), 0});
    r.MetaData.push_back(full);
    std::string xml;
    TDocumentQueueRecord back = RoundTrip(r, true, &xml);
    // The writer trims the names in the caller's record.
    AnsiString text;
    ASSERT_TRUE(tools_->CreateDocumentXML(r, text, true));
    EXPECT_EQ(S(r.MetaData[0].IntField), "");
    EXPECT_EQ(S(r.MetaData[1].IntField), "Plain");
    pugi::xml_document d = Parse(xml);
    pugi::xml_node index = d.child("nvDocument").child("Content").child("Index");
    std::vector<std::string> attrs;
    for (const pugi::xml_attribute &a : index.first_child().attributes())
        attrs.push_back(a.name());
    // The plain field has its external name equal to the name, confidence 100, page 0 and an empty
    // zone. None of these is written, and the reader restores the same values, as the checks on
    // the first field read back show.
    EXPECT_EQ(attrs, (std::vector<std::string>{"Name", "DataType"}));
    pugi::xml_node f = index.first_child().next_sibling();
    EXPECT_STREQ(f.attribute("ExternalId").value(), "EXT");
    EXPECT_STREQ(f.attribute("Page").value(), "2");
    EXPECT_STREQ(f.attribute("Zone").value(), "10,20,30,40");
    EXPECT_STREQ(f.child("Alternatives").first_child().attribute("DataType").value(), "INT");
    ASSERT_EQ(back.MetaData.size(), 2u);
    EXPECT_EQ(S(back.MetaData[0].ExtField), "Plain");
    EXPECT_EQ(back.MetaData[0].Confidence, 100);
    EXPECT_EQ(back.MetaData[0].Page, 0);
    EXPECT_TRUE(TnvTypes::IsRectEmpty(back.MetaData[0].Zone));
    EXPECT_EQ(S(back.MetaData[1].ExtField), "EXT");
    EXPECT_DOUBLE_EQ(back.MetaData[1].Confidence, 55.5);
    // The zone is written as left, top, width and height, and the right edge is worked out on
    // reading: 10 + 30 - 1 = 39.
    EXPECT_EQ(back.MetaData[1].Zone.Right, 39);
    ASSERT_EQ(back.MetaData[1].Alternatives.size(), 1u);
    EXPECT_EQ(back.MetaData[1].Alternatives[0].VarType, 3);
    EXPECT_EQ(back.MetaData[1].Alternatives[0].VarValue.AsInteger(), 7);
    // A field without a name attribute takes the element's name.
    AnsiString noName = "<nvDocument Id=\"A\"><Content><Index><Field>x</Field>"
                        "<Other/></Index></Content></nvDocument>";
    TDocumentQueueRecord n;
    ASSERT_TRUE(tools_->LoadDocumentXML(n, noName, false, false, false));
    // Two elements stand in the index, but the empty one adds no field.
    ASSERT_EQ(n.MetaData.size(), 1u);
    EXPECT_EQ(S(n.MetaData[0].IntField), "Field");
}

TEST_F(DocXmlTest, TableCellsAndColumnIds) {
    TDocumentQueueRecord r = Minimal();
    r.MetaTableData.Header = {{u"A", u"AX", 8}, {u"B", u"B", 3}};
    TnvMetaTableDataRow row;
    // The first cell is null and the second is not. The position of a value therefore has to come
    // from its Id, since counting the written cells would put the 5 into column 0.
    row.Columns = {{Variant::MakeNull(), 100, {}, 0}, {Variant(int32_t(5)), 80, {}, 1}};
    row.Confidence = 90;
    r.MetaTableData.Rows = {row};
    std::string xml;
    TDocumentQueueRecord back = RoundTrip(r, true, &xml);
    // The null cell is left out of the XML. The reader fills the gap with a null value of
    // confidence 100, so the 5 still lands in column 1.
    EXPECT_EQ(Parse(xml).select_nodes("//Col").size(), 1u);
    ASSERT_EQ(back.MetaTableData.Rows.size(), 1u);
    EXPECT_EQ(S(back.MetaTableData.Header[0].ExtName), "AX");
    EXPECT_TRUE(back.MetaTableData.Rows[0].Columns[0].Value.IsNull());
    EXPECT_EQ(back.MetaTableData.Rows[0].Columns[0].Confidence, 100);
    EXPECT_EQ(back.MetaTableData.Rows[0].Columns[1].Value.AsInteger(), 5);
    EXPECT_EQ(back.MetaTableData.Rows[0].Columns[1].Confidence, 80);
    EXPECT_EQ(back.MetaTableData.Rows[0].Confidence, 90);

    // A header without rows (and rows without header) write no table.
    TDocumentQueueRecord noRows = Minimal();
    noRows.MetaTableData.Header = {{u"A", u"A", 8}};
    AnsiString text;
    ASSERT_TRUE(tools_->CreateDocumentXML(noRows, text, true));
    EXPECT_EQ(text.find("<Table"), std::string::npos);

    // Head and tail leave room for one cell in a table of two columns, so the valid ids are 0 and
    // 1. Id 1 loads, while 2 and -1 are reported with the row number, which also counts from 0.
    const std::string head = "<nvDocument Id=\"A\"><Content><Index><Table><Header><Fields>"
                             "<Field>A</Field><Field>B</Field></Fields></Header><Rows><Row>";
    const std::string tail = "</Row></Rows></Table></Index></Content></nvDocument>";
    EXPECT_EQ(LoadFails(head + "<Col Id=\"1\">x</Col>" + tail), "");
    EXPECT_EQ(LoadFails(head + "<Col Id=\"2\">x</Col>" + tail),
              "error loading document xml (error parsing xml table data (invalid table column "
              "id 2 in row 0))");
    EXPECT_NE(LoadFails(head + "<Col Id=\"-1\">x</Col>" + tail)
                  .find("invalid table column id -1 in row 0"),
              std::string::npos);
    // A missing id, a word and a decimal number are refused alike: an id must be a whole number,
    // so 1.0 does not pass for 1. Just the start of the message is compared.
    for (const char *bad : {"<Col>x</Col>", "<Col Id=\"x\">x</Col>", "<Col Id=\"1.0\">x</Col>"})
        EXPECT_EQ(LoadFails(head + bad + tail)
                      .rfind("error loading document xml (error parsing "
                             "xml table data (",
                             0),
                  0u)
            << bad;
}

TEST_F(DocXmlTest, BlobElements) {
    TDocumentQueueRecord r = Minimal();
    TnvBlob ref;
    // This blob has a reference and no data, so the writer puts out the reference and needs no
    // file for it.
    ref.Id = "B1";
    ref.BlobRefId = "R1";
    ref.Extension = u".pdf";
    ref.MimeType = u"application/pdf";
    // The copy keeps the reference R1 but also gets data. Data goes first: it is written and the
    // reference is left out.
    TnvBlob data = ref;
    data.BlobData = std::string("PDF\0data", 8);
    data.Encryption = nvCM_AES256;
    // DataSize is a value of its own beside the stored length. Here 4 stands against 8 bytes (the
    // zero byte in the middle counts), and both come back unchanged.
    data.DataSize = 4;
    r.Blobs = {ref, data};
    std::string xml;
    TDocumentQueueRecord back = RoundTrip(r, true, &xml);
    pugi::xml_document d = Parse(xml);
    pugi::xml_node b1 = d.child("nvDocument").child("Content").child("Blobs").first_child();
    EXPECT_STREQ(b1.child_value("Reference"), "R1");
    EXPECT_FALSE(b1.child("Data"));
    EXPECT_FALSE(b1.child("DocType"));
    pugi::xml_node b2 = b1.next_sibling();
    EXPECT_FALSE(b2.child("Reference"));
    EXPECT_EQ(b2.child("Data").first_child().type(), pugi::node_cdata);
    EXPECT_STREQ(b2.child_value("Encryption"), "AES256");
    ASSERT_EQ(back.Blobs.size(), 2u);
    EXPECT_EQ(back.Blobs[1].BlobData, data.BlobData);
    EXPECT_EQ(back.Blobs[1].BlobSize, 8);
    EXPECT_EQ(back.Blobs[1].DataSize, 4);
    EXPECT_EQ(back.Blobs[0].BlobRefId, "R1");
    EXPECT_TRUE(back.Blobs[0].BlobLink.empty());

    // Id from "BlobId", else a new one; no "Size": the data's length; no extension: from the
    // MIME type, upper-case extensions are lowered.
    AnsiString ids = "<nvDocument Id=\"A\"><Content><Blobs>"
                     "<Blob><BlobId>X7</BlobId><MimeType>application/pdf</MimeType>"
                     "<Data>QUJD</Data></Blob>"
                     "<Blob><Extension>.PDF</Extension></Blob></Blobs></Content></nvDocument>";
    TDocumentQueueRecord rb;
    ASSERT_TRUE(tools_->LoadDocumentXML(rb, ids, false, false, false)) << S(tools_->Message);
    ASSERT_EQ(rb.Blobs.size(), 2u);
    EXPECT_EQ(rb.Blobs[0].Id, "X7");
    // Four base64 characters without padding hold three bytes, and that length becomes the size
    // when no Size element is given.
    EXPECT_EQ(rb.Blobs[0].BlobSize, 3);
    EXPECT_EQ(S(rb.Blobs[0].Extension), ".pdf");
    // With neither an id nor a BlobId in the element, the reader makes up a new id of 32
    // characters.
    EXPECT_EQ(rb.Blobs[1].Id.size(), 32u);
    EXPECT_EQ(S(rb.Blobs[1].Extension), ".pdf");
    EXPECT_EQ(S(rb.Blobs[1].MimeType), "application/pdf");

    // A blob without data and reference whose file is missing fails the writer.
    TDocumentQueueRecord missing = Minimal();
    TnvBlob m;
    m.BlobLink = U(dir_ + "/nope.pdf");
    missing.Blobs = {m};
    // The old content shows that a failed writer empties its output, so a caller cannot take a
    // stale text for the new document.
    AnsiString out = "old";
    EXPECT_FALSE(tools_->CreateDocumentXML(missing, out, true));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(S(tools_->Message),
              "error creating document xml (blob stream exception of file " + dir_ + "/nope.pdf)");
}

TEST_F(DocXmlTest, IdsAndDocumentLinks) {
    TDocumentQueueRecord r = Minimal();
    r.Repository = u"REPO";
    r.Id = "ABC";
    r.Version = 3;
    AnsiString xml;
    ASSERT_TRUE(tools_->CreateDocumentXML(r, xml, true));
    // The Id attribute is exchanged for another of the same length, 8 characters. The reader still
    // returns ABC, with repository and version, so it gives the document link in the text
    // precedence over the attribute.
    const size_t at = xml.find("Id=\"ABC\"");
    ASSERT_NE(at, std::string::npos);
    AnsiString other = xml;
    other.replace(at, 8, "Id=\"ZZZ\"");
    TDocumentQueueRecord back;
    ASSERT_TRUE(tools_->LoadDocumentXML(back, other, false, false, false));
    EXPECT_EQ(S(back.Repository), "REPO");
    EXPECT_EQ(back.Id.Str(), "ABC");
    EXPECT_EQ(back.Version, 3u);
    // Loading may change its buffer, so the second load gets a fresh copy of the text.
    AnsiString again = xml;
    // With the third argument set, the document is taken in as a new one: it gets a fresh id of 32
    // characters and loses its stack id and repository.
    ASSERT_TRUE(tools_->LoadDocumentXML(back, again, true, false, false));
    EXPECT_NE(back.Id.Str(), "ABC");
    EXPECT_EQ(back.Id.Str().size(), 32u);
    EXPECT_EQ(back.StackId.Str(), "");
    EXPECT_TRUE(back.Repository.empty());
}

TEST_F(DocXmlTest, BuffersTextsAndFiles) {
    // White space counts as empty, so a blank buffer and one of length zero give the same message
    // and not a parser error.
    EXPECT_EQ(LoadFails("  \r\n "), "error loading document xml (empty xml buffer - processing "
                                    "aborted)");
    EXPECT_EQ(LoadFails(""), "error loading document xml (empty xml buffer - processing "
                             "aborted)");
    EXPECT_EQ(LoadFails("<other Id=\"A\"/>"),
              "error loading document xml (invalid document xml root element \"other\")");
    // Just the beginning is compared, because the rest is the parser's own wording.
    EXPECT_EQ(LoadFails("<nvDocument").rfind("error loading document xml (xml parser error", 0),
              0u);
    // A DOCTYPE is never expanded.
    const std::string secret = dir_ + "/secret.txt";
    WriteFile(secret, "TOPSECRET");
    AnsiString dtd = "<!DOCTYPE nvDocument [<!ENTITY x SYSTEM \"file://" + secret +
                     "\">]><nvDocument Id=\"A\"><Options><Subject>&x;</Subject></Options>"
                     "</nvDocument>";
    TDocumentQueueRecord d;
    // The reader may refuse such a text or load it. Both are accepted here, as long as the content
    // of the file named by the entity does not turn up in the record.
    if (tools_->LoadDocumentXML(d, dtd, false, false, false)) {
        EXPECT_EQ(S(d.Subject).find("TOPSECRET"), std::string::npos);
    }

    // A buffer naming an existing ".xml" file (any case) is loaded from it.
    TDocumentQueueRecord r = Minimal();
    r.Subject = u"from file";
    std::filesystem::create_directories(dir_ + "/docs");
    for (const char *name : {"/docs/a.xml", "/docs/a.XML"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ + name;
        ASSERT_TRUE(tools_->SaveDocumentXML(U(path), false, r, true)) << S(tools_->Message);
        // The buffer now holds a path in place of XML, and the reader has to notice that by
        // itself.
        AnsiString buf = path;
        TDocumentQueueRecord back;
        ASSERT_TRUE(tools_->LoadDocumentXML(back, buf, false, false, false)) << S(tools_->Message);
        EXPECT_EQ(S(back.Subject), "from file");
    }
    // The same text naming a missing file is parsed as XML.
    EXPECT_EQ(LoadFails(dir_ + "/docs/missing.xml")
                  .rfind("error loading document xml (xml parser error", 0),
              0u);
}

TEST_F(DocXmlTest, ControlCharactersStayOutOfTheXml) {
    TDocumentQueueRecord r = Minimal();
    // Two control characters and U+FFFE are not allowed in XML and become spaces; 0x7F is allowed
    // and stays. In these literals the character after a hex escape must not be a hex digit, or
    // the compiler would read it as part of the escape.
    const String ctl = u"a\x01z\x1f\x7f\u00fc\uFFFE";
    r.Subject = ctl;
    // A tab is kept, while a lone CR and a lone LF are both read back as CR LF.
    r.Messages = u"tab\tcr\rlf\n";
    // From here on each text member gets a control character of its own, so a place in the writer
    // that skips the cleaning makes xmllint fail in RoundTrip.
    TnvMetaField f = TextField(u"N\x02me", u"v\x03l");
    f.ExtField = u"E\x04t";
    f.Alternatives.push_back({u"", Variant(String(u"alt\x05")), 8, 50, TRelRect(), 0});
    r.MetaData = {f};
    r.MetaTableData.Header = {{u"C\x06l", u"E\x07", 8}};
    TnvMetaTableDataRow row;
    row.Columns = {{Variant(String(u"c\x08ll")), 100, {}, 0}};
    r.MetaTableData.Rows = {row};
    TnvBlob b;
    b.Id = "I\x0b";
    b.BlobName = u"n\x0cme";
    b.MimeType = u"m\x0e";
    b.Extension = u".\x0f";
    b.DocType = u"d\x10";
    b.BlobRefId = "R\x11";
    r.Blobs = {b};
    r.Language = "l\x12";
    r.UserName = u"u\x13";
    TDocumentQueueRecord back = RoundTrip(r);
    EXPECT_EQ(S(back.Subject), "a z \x7f\xc3\xbc ");
    EXPECT_EQ(S(back.Messages), "tab\tcr\r\nlf\r\n");
    ASSERT_EQ(back.MetaData.size(), 1u);
    EXPECT_EQ(S(back.MetaData[0].IntField), "N me");
    EXPECT_EQ(S(back.MetaData[0].Value), "v l");
    EXPECT_EQ(S(back.Blobs[0].BlobName), "n me");
    EXPECT_EQ(back.Blobs[0].BlobRefId, "R ");

    // The lists clean every text and value as well.
    AnsiString list;
    // The record still holds the control characters, because RoundTrip worked on a copy.
    TDocumentQueueRecords docs = {r};
    ASSERT_TRUE(tools_->CreateDocumentListXML(docs, list));
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(list, &err)) << err;
    ASSERT_TRUE(tools_->CreateBlobListXML(r.Blobs, list));
    EXPECT_TRUE(XmlLintAccepts(list, &err)) << err;
}

// The referenced blob files: found in the document's folder, else in the temporary folder;
// the reference must stay a plain file name.
TEST_F(DocXmlTest, BlobReferences) {
    std::filesystem::create_directories(dir_ + "/docs");
    std::filesystem::create_directories(dir_ + "/case");
    const auto doc = [&](const std::string &ref, const std::string &ext) {
        return "<nvDocument Id=\"A\"><Content><Blobs><Blob><Reference>" + ref +
               "</Reference><Extension>" + ext +
               "</Extension></Blob></Blobs></Content>"
               "</nvDocument>";
    };
    // The same name lies in both folders with different content, so the data tells which one was
    // read: the document's folder goes before the temporary one.
    WriteFile(dir_ + "/docs/R1.pdf", "docs copy");
    WriteFile(dir_ + "/temp/R1.pdf", "temp copy");
    WriteFile(dir_ + "/temp/T1.pdf", "temp only");
    WriteFile(dir_ + "/docs/MiXed.pdf", "mixed");
    // These two names differ just in case and need a file system that tells them apart. "Two" must
    // give its own file, and "two" must match neither.
    WriteFile(dir_ + "/docs/Two.pdf", "two a");
    WriteFile(dir_ + "/docs/TWO.pdf", "two b");
    const struct {
        const char *ref;
        const char *data; // nullptr: not found
    } cases[] = {
        {"R1", "docs copy"}, {"MiXed", "mixed"}, {"mixed", nullptr}, {"T1", "temp only"},
        {"Two", "two a"},    {"two", nullptr},   {"none", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref);
        // The document is loaded by its path, which gives the reader the folder in which to look
        // for the blobs first.
        const std::string file = dir_ + "/docs/doc.xml";
        WriteFile(file, doc(c.ref, ".pdf"));
        TDocumentQueueRecord r;
        AnsiString buf = file;
        const bool ok = tools_->LoadDocumentXML(r, buf, false, true, true);
        if (!c.data) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(S(tools_->Message),
                      std::string("error loading document xml (error parsing xml blob data "
                                  "(referenced blob with id ") +
                          c.ref + " not found (" + c.ref + ".pdf)))");
            continue;
        }
        ASSERT_TRUE(ok) << S(tools_->Message);
        EXPECT_EQ(r.Blobs[0].BlobData, c.data);
        EXPECT_EQ(r.Blobs[0].BlobSize, static_cast<int64_t>(strlen(c.data)));
        // After loading, both links are the same.
        EXPECT_EQ(r.Blobs[0].BlobLink, r.Blobs[0].OrgLink);
    }
    // Without LoadBlobRefs the reference stays unresolved.
    TDocumentQueueRecord plain;
    AnsiString text = doc("R1", ".pdf");
    ASSERT_TRUE(tools_->LoadDocumentXML(plain, text, false, false, false));
    EXPECT_TRUE(plain.Blobs[0].BlobLink.empty());

    // Names that would leave the folders are refused before any look-up.
    WriteFile(dir_ + "/outside", "secret");
    // Separators of both kinds and ".." are refused, while spaces and several dots are fine. An
    // extension of a single dot belongs to the file "R1.".
    const struct {
        std::string ref, ext;
        bool ok;
    } names[] = {
        {"../outside", "", false}, {"a/b", ".pdf", false}, {"a\\b", ".pdf", false},
        {"..", "", false},         {"R1", ".pdf", true},   {"R1", ".", true},
        {"R1", ".tar.gz", true},   {"Q", ".pdf", true},    {"R 1", ".pdf", true},
    };
    // These documents are passed as text and have no folder of their own, so the files for the
    // accepted names are put into the temporary folder.
    for (const char *f : {"/temp/R1.", "/temp/R1.tar.gz", "/temp/Q.pdf", "/temp/R 1.pdf"})
        WriteFile(dir_ + f, "x");
    for (const auto &n : names) {
        SCOPED_TRACE(n.ref + n.ext);
        TDocumentQueueRecord r;
        AnsiString buf = doc(n.ref, n.ext);
        const bool ok = tools_->LoadDocumentXML(r, buf, false, true, true);
        EXPECT_EQ(ok, n.ok) << S(tools_->Message);
        if (!n.ok) {
            // The message quotes the whole file name; with an empty extension the name ends in a
            // dot, as in "../outside.".
            EXPECT_EQ(S(tools_->Message),
                      "error loading document xml (error parsing xml blob data (invalid blob "
                      "reference \"" +
                          n.ref + (n.ext.empty() ? std::string(".") : n.ext) + "\"))");
        }
    }
    // Control characters in the reference (read as character references) are refused too.
    for (const char *ctl : {"R&#1;", "R&#x1F;"}) {
        TDocumentQueueRecord r;
        AnsiString buf = doc(ctl, ".pdf");
        EXPECT_FALSE(tools_->LoadDocumentXML(r, buf, false, true, true));
        EXPECT_NE(S(tools_->Message).find("invalid blob reference"), std::string::npos);
    }
    // In-place blobs load the linked files.
    TDocumentQueueRecord r;
    AnsiString buf = dir_ + "/docs/doc.xml";
    WriteFile(dir_ + "/docs/doc.xml", doc("R1", ".pdf"));
    // With the last flag off, the reference is resolved to a link and the data stays empty.
    // ConvertToInplaceBlobs then loads the file and clears both the link and the reference.
    ASSERT_TRUE(tools_->LoadDocumentXML(r, buf, false, true, false));
    EXPECT_TRUE(r.Blobs[0].BlobData.empty());
    ASSERT_TRUE(tools_->ConvertToInplaceBlobs(r));
    EXPECT_EQ(r.Blobs[0].BlobData, "docs copy");
    EXPECT_TRUE(r.Blobs[0].BlobLink.empty());
    EXPECT_TRUE(r.Blobs[0].BlobRefId.empty());
    TnvBlob gone;
    gone.BlobLink = U(dir_ + "/gone.pdf");
    // The first blob is already converted and has no link any more, so the second call has to pass
    // over it before it fails on the missing file.
    r.Blobs.push_back(gone);
    try {
        tools_->ConvertToInplaceBlobs(r);
        // Reached when no exception comes. FAIL returns from the test, so the handler below does
        // not swallow it. Unlike the load and save calls, this one raises instead of returning
        // false.
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(S(e.Message()), "blob reference " + dir_ + "/gone.pdf not found");
    }
}

// A stamp outside the calendar would be written as "00000000h00000000h", which no reader
// takes: it is refused on reading; a blob's date of that kind reads as 0. The earliest and
// the zero date write and read back.
TEST_F(DocXmlTest, DatesReadOnlyWhenTheyWriteBack) {
    // A stamp is two hexadecimal halves, days and then milliseconds. The blob gets data so that
    // the record can be written again later without looking for a file.
    const auto doc = [](const std::string &date, const std::string &blobDate) {
        return "<nvDocument Id=\"A\"><Options><CreationDate>" + date +
               "</CreationDate></Options><Content><Blobs><Blob><Date>" + blobDate +
               "</Date><Data>eA==</Data></Blob></Blobs></Content></nvDocument>";
    };
    // The blob's date is a good one in these cases, so the error can come just from the creation
    // date, which the message names.
    for (const char *bad : {"1615AFC8h0000EA60h", "7FFFFFFFh00000000h", "00000000h00000000h"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            LoadFails(doc(bad, "000A955Ah00000000h"))
                .rfind("error loading document xml (error parsing xml options (CreationDate)", 0),
            0u);
    }
    TDocumentQueueRecord r;
    // Now the dates are swapped: the blob has the bad stamp and the load succeeds. The day part
    // 000A955A is date 0, and 0000EA60 is 60000 milliseconds, one minute out of the 86400000 of a
    // day.
    AnsiString buf = doc("000A955Ah0000EA60h", "1615AFC8h0000EA60h");
    ASSERT_TRUE(tools_->LoadDocumentXML(r, buf, false, false, false)) << S(tools_->Message);
    EXPECT_DOUBLE_EQ(r.CreationDate, 60000.0 / 86400000.0);
    EXPECT_EQ(r.Blobs[0].BlobDate, 0);
    const TDocumentQueueRecord back = RoundTrip(r);
    EXPECT_DOUBLE_EQ(back.CreationDate, r.CreationDate);
    EXPECT_EQ(back.Blobs[0].BlobDate, 0);
    // A record whose dates were never set (0) round-trips as well.
    TDocumentQueueRecord zero = Minimal();
    zero.CreationDate = zero.ChangeDate = zero.RetryDate = 0;
    const TDocumentQueueRecord z = RoundTrip(zero);
    EXPECT_EQ(z.CreationDate, 0);
    EXPECT_EQ(z.RetryDate, 0);
}

// A reference not found beside its document is looked for in the installation's temporary
// folder only while that folder is the running user's alone: never in a shared one such as
// $TMPDIR or /tmp (what another user put there is no blob of the document), nor in another
// user's; and by the exact name only, also there.
TEST_F(DocXmlTest, BlobReferencesAreNotTakenFromAFolderOtherUsersMayWrite) {
    std::filesystem::create_directories(dir_ + "/docs");
    // The second file differs from the name R8.pdf in case, so it tells an exact look-up from one
    // that ignores case.
    const auto plant = [](const std::string &Folder) {
        std::filesystem::create_directories(Folder);
        WriteFile(Folder + "/R7.pdf", "planted");
        WriteFile(Folder + "/r8.PDF", "planted");
    };
    // The docs folder holds no file of these names, so a result other than "(not found)" comes
    // from the folder in BlobTempPath.
    const auto loaded = [&](const char *Ref) {
        WriteFile(dir_ + "/docs/doc.xml",
                  std::string("<nvDocument Id=\"A\"><Content><Blobs><Blob><Reference>") + Ref +
                      "</Reference><Extension>.pdf</Extension></Blob></Blobs></Content>"
                      "</nvDocument>");
        TDocumentQueueRecord r;
        AnsiString buf = dir_ + "/docs/doc.xml";
        return tools_->LoadDocumentXML(r, buf, false, true, true) ? r.Blobs[0].BlobData
                                                                  : AnsiString("(not found)");
    };
    // $TMPDIR, shared as /tmp is: a runner of no installation gets its own folder in it, and
    // what lies in the shared folder itself is not looked at.
    const std::string shared = dir_ + "/shared";
    plant(shared);
    // Mode 01777 lets everybody write and sets the sticky bit, as is usual for /tmp. The check
    // stands before TMPDIR is changed, so a failure here leaves the environment alone.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const char *oldTmp = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    const std::string keep = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", shared.c_str(), 1);
    {
        // The tools choose their temporary folder when they are built, so they have to be created
        // while TMPDIR points to the shared folder. The path gets the user's number, so two users
        // do not meet in one folder.
        TnvQueueTools tools;
        EXPECT_EQ(S(tools.BlobTempPath), shared + "/norvik-" + std::to_string(::geteuid()) + "/");
        // The helper loads through tools_, so the path is lent to it for one call and then swapped
        // back.
        std::swap(tools.BlobTempPath, tools_->BlobTempPath);
        EXPECT_EQ(loaded("R7"), "(not found)");
        std::swap(tools.BlobTempPath, tools_->BlobTempPath);
    }
    // A variable that was not set is removed again, since an empty one would not be the same for
    // later tests.
    if (oldTmp)
        ::setenv("TMPDIR", keep.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // The temporary folder itself shared, or another user's: not looked in.
    std::vector<std::string> notOwn = {shared};
    // Giving a folder to another user takes root rights; other users test the shared folder alone.
    if (::geteuid() == 0) {
        const std::string others = dir_ + "/others";
        plant(others);
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        notOwn.push_back(others);
    }
    for (const std::string &folder : notOwn) {
        SCOPED_TRACE(folder);
        tools_->BlobTempPath = U(folder + "/");
        EXPECT_EQ(loaded("R7"), "(not found)");
    }
    // The user's own folder: the exact name is taken, a name differing in case is not.
    const std::string own = dir_ + "/own";
    plant(own);
    // The mode is set outright because the one given at creation depends on the umask, and a
    // folder open to others would not be searched.
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    tools_->BlobTempPath = U(own + "/");
    EXPECT_EQ(loaded("R7"), "planted");
    EXPECT_EQ(loaded("R8"), "(not found)");
}

// A document file named by the buffer is read by the held-folder rule: a symbolic link that
// another user put in its place (to a document of root's) is not followed, and says so.
TEST_F(DocXmlTest, ADocumentFileLinkedByAnotherUserIsNotRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    std::filesystem::create_directories(dir_ + "/private");
    std::filesystem::create_directories(dir_ + "/inbox");
    WriteFile(dir_ + "/private/doc.xml", "<nvDocument Id=\"SECRET\"/>");
    WriteFile(dir_ + "/private/doc.json", "{\"Id\":\"SECRET\"}");
    for (const char *ext : {".xml", ".json"}) {
        SCOPED_TRACE(ext);
        const std::string link = dir_ + "/inbox/planted" + ext;
        std::filesystem::create_symlink(dir_ + "/private/doc" + ext, link);
        // lchown changes the owner of the link itself, where chown would follow it and change the
        // document.
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        TDocumentQueueRecord r;
        // Kept for the failure text. The checks after the handler hold for both formats, whether
        // the reader returned false or raised.
        std::string error; // the JSON reader raises as well
        try {
            AnsiString buf = link;
            EXPECT_FALSE(std::string(ext) == ".xml"
                             ? tools_->LoadDocumentXML(r, buf, false, false, false)
                             : tools_->LoadDocumentJson(r, link, false, false, false));
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_NE(S(tools_->Message)
                      .find("document file " + link + " not read ('" + link +
                            "' is a symbolic link of nobody"),
                  std::string::npos)
            << S(tools_->Message) << error;
        EXPECT_NE(r.Id.Str(), "SECRET");
    }
}

// A file of holes for the most part (100 MiB that hold a few bytes, which another account may
// put in an inbox at no cost) is neither read as a document file nor taken as a blob: it
// would be read into memory or copied whole.
TEST_F(DocXmlTest, SparseFilesAreNeitherDocumentsNorBlobs) {
    std::filesystem::create_directories(dir_ + "/docs");
    // Writes a short head and stretches the file to 100 MiB with a hole. It returns true if the
    // blocks in use (st_blocks counts units of 512 bytes) come to less than an eighth of the size,
    // here 12.5 MiB.
    const auto sparse = [](const std::string &Path, const std::string &Head) {
        WriteFile(Path, Head);
        std::filesystem::resize_file(Path, 100u << 20);
        struct stat st {};
        return ::stat(Path.c_str(), &st) == 0 && st.st_blocks * 512 < st.st_size / 8;
    };
    // On a file system that fills the hole with real blocks the files would not be sparse, and the
    // test would prove nothing.
    if (!sparse(dir_ + "/docs/big.xml", "<nvDocument Id=\"A\"/>") ||
        !sparse(dir_ + "/docs/R1.pdf", "%PDF-1.4\n"))
        GTEST_SKIP() << "the file system holds no sparse files";
    TDocumentQueueRecord r;
    AnsiString buf = dir_ + "/docs/big.xml";
    EXPECT_FALSE(tools_->LoadDocumentXML(r, buf, false, false, false));
    // The size in the message is 100 times 1048576, the length set above.
    EXPECT_NE(S(tools_->Message).find("big.xml' is a sparse file (104857600 bytes, "),
              std::string::npos)
        << S(tools_->Message);
    WriteFile(dir_ + "/docs/doc.xml", "<nvDocument Id=\"A\"><Content><Blobs><Blob><Reference>R1"
                                      "</Reference><Extension>.pdf</Extension></Blob></Blobs>"
                                      "</Content></nvDocument>");
    buf = dir_ + "/docs/doc.xml";
    // The document itself is small and is read. The blob's file is found under its name and
    // refused when its data is to be loaded, so the message differs from that of a missing file.
    EXPECT_FALSE(tools_->LoadDocumentXML(r, buf, false, true, true));
    EXPECT_NE(S(tools_->Message).find("unable to load blob data from " + dir_ + "/docs/R1.pdf"),
              std::string::npos)
        << S(tools_->Message);
}

// A referenced blob file must be a regular file of its folder: a symbolic link there (to a
// file outside) is no blob.
TEST_F(DocXmlTest, SymbolicLinksAreNoBlobReferences) {
    std::filesystem::create_directories(dir_ + "/docs");
    WriteFile(dir_ + "/secret.txt", "SECRET");
    std::filesystem::create_symlink(dir_ + "/secret.txt", dir_ + "/docs/rs.pdf");
    std::filesystem::create_symlink(dir_ + "/secret.txt", dir_ + "/temp/Up.pdf");
    // "rs" is the exact name of a link beside the document. The other two differ in case from the
    // links in the two folders, so a look-up that ignores case would not find a way in either.
    for (const char *ref : {"rs", "RS", "up"}) {
        SCOPED_TRACE(ref);
        WriteFile(dir_ + "/docs/doc.xml",
                  std::string("<nvDocument Id=\"A\"><Content><Blobs><Blob><Reference>") + ref +
                      "</Reference><Extension>.pdf</Extension></Blob></Blobs></Content>"
                      "</nvDocument>");
        // The message is the same as for a file that does not exist: a link is passed over in the
        // search and not reported as a link.
        EXPECT_EQ(LoadFails(dir_ + "/docs/doc.xml", true),
                  std::string("error loading document xml (error parsing xml blob data "
                              "(referenced blob with id ") +
                      ref + " not found (" + ref + ".pdf)))");
    }
}
