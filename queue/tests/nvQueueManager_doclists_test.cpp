// Tests of the document and blob lists, the document files and the round trips of a record
// through both document formats.
#include "nvQueueManager_docs_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "platform/nvHeldFolder.h"

#include <pugixml.hpp>

#include <sys/stat.h>

using namespace nv;
using namespace doctest;

namespace {

const String kText = u"Gr\u00fc\u00dfe \u0142 \u20ac \u6f22\u5b57";

// A record with every kind of content, text from the Basic Multilingual Plane.
TDocumentQueueRecord Full() {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Id = "DOC1";
    r.StackId = "STACK1";
    r.Repository = u"REPO";
    r.Version = 2;
    r.State = nvQS_Error;
    r.Task = nvQT_Move;
    // Retries, ProcessLog and BlobCount get values that are neither zero nor empty, so that the
    // round trip can show that neither format carries them.
    r.Retries = 4;
    // Dates are day counts whose fraction is the time of day: .25 is 06:00, .5 noon, .75 18:00.
    // These fractions are exact in binary.
    r.CreationDate = 45000.25;
    r.ChangeDate = 45001.5;
    r.RetryDate = 45002.75;
    r.Language = "de";
    r.CheckSum = "CHECK";
    r.Priority = 3;
    r.UserName = kText;
    r.Client = u"client";
    r.Application = u"app";
    r.Origin = u"/HUB/in";
    r.Project = u"proj";
    r.Destination = u"dest";
    r.ExportTitle = u"title";
    r.ExportService = u"svc";
    r.EngineBuffer = u"eng";
    r.ScriptBuffer = u"scr";
    r.ConvertScheme = u"conv";
    r.ScriptScheme = u"ss";
    r.PostScriptScheme = u"pss";
    r.ExportScheme = u"es";
    r.ProcessLog = u"log";
    r.BlobCount = 9;
    r.Subject = kText;
    r.Messages = u"msg";
    TnvMetaField f;
    f.IntField = u"Name";
    f.ExtField = u"NAME";
    // VarValue differs from Value on purpose. Both readers give back the text with the second
    // line, so the writers take VarValue and not Value.
    f.VarValue = Variant(String(kText + u"\nline"));
    f.Value = kText;
    f.VarType = 8;
    // A half, so that the rounding rule shows: half to even gives 98, half up would give 99.
    f.Confidence = 98.5;
    f.Page = 1;
    f.Zone = TnvTypes::StrToFloatRectLTWH(u"10,20,30,40");
    // The alternative has type 3 while its field has type 8. That difference is what makes the XML
    // writer state the alternative's type.
    f.Alternatives.push_back({u"", Variant(int32_t(4)), 3, 50, TRelRect(), 0});
    TnvMetaField g;
    g.IntField = u"Amount";
    g.ExtField = u"Amount";
    g.VarValue = Variant(12.5);
    g.VarType = 5;
    g.Confidence = 100;
    r.MetaData = {f, g};
    // Column A has an external name of its own, AX, which tells a stored header from one rebuilt
    // from the cells.
    r.MetaTableData.Header = {{u"A", u"AX", 8}, {u"B", u"B", 3}};
    TnvMetaTableDataRow row;
    row.Columns = {{Variant(kText), 100, {}, 0}, {Variant(int32_t(5)), 100, {}, 0}};
    row.Confidence = 100;
    r.MetaTableData.Rows = {row};
    TnvBlob b;
    b.Id = "B1";
    b.BlobName = kText + u".pdf";
    b.MimeType = u"application/pdf";
    b.Extension = u".pdf";
    b.DocType = u"invoice";
    // The length is passed because the literal holds a zero byte; without it the string would end
    // after four bytes instead of six.
    b.BlobData = std::string("%PDF\0\xff", 6);
    b.BlobSize = 6;
    b.BlobDate = 45000.75;
    b.PageCount = 2;
    r.Blobs = {b};
    return r;
}

} // namespace

// Adds nothing to the base, but gives these tests a suite name of their own. Each test gets a
// fresh folder and fresh tools from SetUp.
class DocListsTest : public DocFormatsTest {};

TEST_F(DocListsTest, Lists) {
    TDocumentQueueRecords docs(2);
    InitQueueRecord(docs[0]);
    InitQueueRecord(docs[1]);
    docs[0].Id = "D1";
    // The counts contradict the vectors: 3 with no blobs here, 0 with two blobs in the second
    // record. The list must show 3 and 0, so it follows BlobCount and not the size of Blobs.
    docs[0].BlobCount = 3;
    docs[1].BlobCount = 0;
    docs[1].Subject = kText;
    docs[1].Blobs.resize(2);
    AnsiString xml;
    ASSERT_TRUE(tools_->CreateDocumentListXML(docs, xml));
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err;
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(xml.c_str()));
    pugi::xml_node first = d.child("nvDocuments").child("Document");
    EXPECT_STREQ(first.attribute("Id").value(), "D1");
    EXPECT_STREQ(first.attribute("Blobs").value(), "3");
    EXPECT_STREQ(first.next_sibling().attribute("Blobs").value(), "0");
    EXPECT_EQ(U(std::string(first.next_sibling().child_value("Subject"))), kText);

    TnvBlobs blobs(1);
    // Id and BlobRefId differ to show which one the list names: the Id attribute must come out as
    // B1, the reference.
    blobs[0].Id = "X";
    blobs[0].BlobRefId = "B1";
    // The control character is not allowed in XML; the writer puts a space in its place, giving "a
    // .pdf".
    blobs[0].BlobName = u"a\x01.pdf";
    blobs[0].SortId = 4;
    blobs[0].State = nvQS_Idle;
    ASSERT_TRUE(tools_->CreateBlobListXML(blobs, xml));
    EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err;
    // Loading again discards the first tree, so the node handles taken from the document list must
    // not be used from here on.
    ASSERT_TRUE(d.load_string(xml.c_str()));
    pugi::xml_node b = d.child("nvBlobs").child("Blob");
    // Collecting the names in document order pins both the set of attributes and their sequence.
    std::vector<std::string> attrs;
    for (const pugi::xml_attribute &a : b.attributes())
        attrs.push_back(a.name());
    EXPECT_EQ(attrs, (std::vector<std::string>{"Id", "TackId", "SortId", "Extension", "DocType",
                                               "MimeType", "Size", "Date", "State"}));
    EXPECT_STREQ(b.attribute("Id").value(), "B1");
    EXPECT_STREQ(b.attribute("State").value(), "IDLE");
    EXPECT_STREQ(b.child_value(), "a .pdf");

    // An empty list is no failure: the call succeeds and still writes the root element.
    ASSERT_TRUE(tools_->CreateBlobListXML({}, xml));
    EXPECT_NE(xml.find("<nvBlobs"), std::string::npos);
}

TEST_F(DocListsTest, DocumentFiles) {
    TDocumentQueueRecord r = Full();
    const std::string file = dir_ + "/a/b/doc.xml";
    // The folders a/b do not exist yet, so the save has to create them. The second argument asks
    // for a zip file beside the document.
    ASSERT_TRUE(tools_->SaveDocumentXML(U(file), true, r, true)) << S(tools_->Message);
    const std::string written = ReadFile(file);
    AnsiString expected;
    // A fresh record is used because the writer changes the one it is given; for example, it trims
    // field names.
    TDocumentQueueRecord copy = Full();
    ASSERT_TRUE(tools_->CreateDocumentXML(copy, expected, true));
    EXPECT_EQ(written, expected);
    std::string unzipped;
    // The archive takes the document's name with .zip in place of .xml, and its entry keeps the
    // full name doc.xml.
    EXPECT_EQ(RunCommand("unzip -p '" + dir_ + "/a/b/doc.zip' doc.xml", &unzipped), 0);
    EXPECT_EQ(unzipped, written);
    EXPECT_TRUE(tools_->Message.empty());

    // JSON always carries the blob data; a name without extension gets ".zip" appended.
    const std::string jfile = dir_ + "/j/doc";
    ASSERT_TRUE(tools_->SaveDocumentJson(U(jfile), true, r, false)) << S(tools_->Message);
    EXPECT_NE(ReadFile(jfile).find("\"Data\""), std::string::npos);
    EXPECT_EQ(RunCommand("unzip -p '" + jfile + ".zip' doc", &unzipped), 0);
    EXPECT_EQ(unzipped, ReadFile(jfile));
    EXPECT_TRUE(PythonJsonAccepts(unzipped));

    // A failed write keeps the old file and leaves no temporary behind.
    TDocumentQueueRecord bad = Full();
    // With no data in memory and a link to a missing file, building the text already fails, before
    // the target may be touched.
    bad.Blobs[0].BlobData.clear();
    bad.Blobs[0].BlobLink = U(dir_ + "/gone.pdf");
    EXPECT_FALSE(tools_->SaveDocumentXML(U(file), false, bad, true));
    // Calling rfind with position 0 tests for a prefix; the system's reason that follows is left
    // open.
    EXPECT_EQ(S(tools_->Message).rfind("error creating document xml (blob stream exception", 0),
              0u);
    EXPECT_EQ(ReadFile(file), written);
    EXPECT_FALSE(tools_->SaveDocumentJson(U(jfile), false, bad, true));
    EXPECT_EQ(
        S(tools_->Message).rfind("error creating document json file (blob stream exception", 0),
        0u);
    EXPECT_FALSE(tools_->SaveDocumentXML(U(dir_ + "/none/new.xml"), false, bad, true));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/none/new.xml"));
    // A target that cannot be replaced (a folder of that name) fails the save cleanly.
    std::filesystem::create_directories(dir_ + "/a/b/dir.xml/inner");
    TDocumentQueueRecord ok = Full();
    EXPECT_FALSE(tools_->SaveDocumentXML(U(dir_ + "/a/b/dir.xml"), false, ok, true));
    // The message places the failure at the renaming step: the content goes to a temporary file
    // first, which then has to replace the target.
    EXPECT_EQ(S(tools_->Message), "error creating document xml file (streaming to file " + dir_ +
                                      "/a/b/dir.xml failed (renaming to " + dir_ +
                                      "/a/b/dir.xml: Is a directory))");
    // An empty result means that the name is not one of a temporary file, so an entry left over
    // from the failed saves would be reported here.
    for (const auto &e : std::filesystem::directory_iterator(dir_ + "/a/b"))
        EXPECT_EQ(platform::temporary_target(e.path().filename().string()), "") << e.path();
}

// What each format carries: equal values after the formats' own roundings, and the
// differences each format is known for.
TEST_F(DocListsTest, RoundTripsAndTheirDifferences) {
    TDocumentQueueRecord src = Full();
    // The third field starts as a copy of Amount, so its type must be set back from 5 to 8 to go
    // with the text value.
    src.MetaData.push_back(src.MetaData[1]);
    src.MetaData.back().IntField = u"Wide";
    src.MetaData.back().ExtField = u"Wide";
    src.MetaData.back().VarValue = Variant(String(u"x\U0001F600y"));
    src.MetaData.back().VarType = 8;

    // Each writer gets its own copy, so that changes made by one do not reach the other or the
    // source used for comparison.
    TDocumentQueueRecord forXml = src;
    AnsiString xml;
    ASSERT_TRUE(tools_->CreateDocumentXML(forXml, xml, true)) << S(tools_->Message);
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err;
    TDocumentQueueRecord x;
    ASSERT_TRUE(tools_->LoadDocumentXML(x, xml, false, false, false)) << S(tools_->Message);

    TDocumentQueueRecord forJson = src;
    AnsiString json;
    ASSERT_TRUE(tools_->CreateDocumentJson(forJson, json, true, true));
    EXPECT_TRUE(PythonJsonAccepts(json));
    EXPECT_TRUE(JqAccepts(json));
    TDocumentQueueRecord j;
    ASSERT_TRUE(tools_->LoadDocumentJson(j, json, false, false, false));

    // One set of checks runs over both results; the trace names the format in a failure.
    for (const TDocumentQueueRecord *p : {&x, &j}) {
        const TDocumentQueueRecord &b = *p;
        SCOPED_TRACE(p == &x ? "xml" : "json");
        EXPECT_EQ(b.Id.Str(), "DOC1");
        EXPECT_EQ(b.StackId.Str(), "STACK1");
        EXPECT_EQ(S(b.Repository), "REPO");
        EXPECT_EQ(b.Version, 2u);
        EXPECT_EQ(b.State, nvQS_Error);
        EXPECT_EQ(b.Task, nvQT_Move);
        // The tolerance of 1e-8 day is 0.864 milliseconds, less than one step of a stamp in
        // milliseconds.
        EXPECT_NEAR(b.CreationDate, 45000.25, 1e-8);
        EXPECT_NEAR(b.ChangeDate, 45001.5, 1e-8);
        EXPECT_NEAR(b.RetryDate, 45002.75, 1e-8);
        EXPECT_EQ(b.Language, "de");
        EXPECT_EQ(b.CheckSum.Str(), "CHECK");
        // Full() assigns no hash, so the expected one is read from forXml after the writer has run
        // on it.
        EXPECT_EQ(b.KeyHash.Str(), forXml.KeyHash.Str());
        EXPECT_EQ(b.Priority, 3);
        EXPECT_EQ(b.UserName, kText);
        EXPECT_EQ(b.Subject, kText);
        EXPECT_EQ(S(b.Origin), "/HUB/in");
        EXPECT_EQ(S(b.ExportService), "svc");
        EXPECT_EQ(S(b.ExportScheme), "es");
        ASSERT_EQ(b.MetaData.size(), 3u);
        EXPECT_EQ(S(b.MetaData[0].ExtField), "NAME");
        EXPECT_EQ(b.MetaData[0].Page, 1);
        EXPECT_EQ(b.MetaData[0].Zone.Left, 10);
        EXPECT_EQ(b.MetaData[0].Zone.Width, 30);
        EXPECT_EQ(b.MetaData[1].VarValue.AsDouble(), 12.5);
        EXPECT_EQ(b.MetaData[1].VarType, 5);
        ASSERT_EQ(b.MetaData[0].Alternatives.size(), 1u);
        EXPECT_EQ(b.MetaData[0].Alternatives[0].Confidence, 50);
        ASSERT_EQ(b.MetaTableData.Rows.size(), 1u);
        EXPECT_EQ(TnvTypes::VarToStrExt(b.MetaTableData.Rows[0].Columns[0].Value), kText);
        EXPECT_EQ(b.MetaTableData.Rows[0].Columns[1].Value.AsInteger(), 5);
        ASSERT_EQ(b.Blobs.size(), 1u);
        EXPECT_EQ(b.Blobs[0].BlobData, src.Blobs[0].BlobData);
        EXPECT_EQ(b.Blobs[0].BlobName, kText + u".pdf");
        EXPECT_EQ(S(b.Blobs[0].DocType), "invoice");
        EXPECT_EQ(b.Blobs[0].PageCount, 2);
        EXPECT_NEAR(b.Blobs[0].BlobDate, 45000.75, 1e-8);
        // Not carried by either format.
        EXPECT_EQ(b.Retries, 0);
        EXPECT_TRUE(b.ProcessLog.empty());
        EXPECT_TRUE(b.MetaDataBuffer.empty());
        EXPECT_EQ(b.BlobCount, 0);
    }

    // The known differences, pinned.
    // A value without CR LF: XML turns each LF into CR LF, JSON keeps it.
    EXPECT_EQ(x.MetaData[0].Value, kText + u"\r\nline");
    EXPECT_EQ(j.MetaData[0].Value, kText + u"\nline");
    // Zone: XML whole numbers with Right = Left + Width - 1; JSON Right and Bottom 0.
    EXPECT_EQ(x.MetaData[0].Zone.Right, 39);
    EXPECT_EQ(x.MetaData[0].Zone.Bottom, 59);
    EXPECT_EQ(j.MetaData[0].Zone.Right, 0);
    EXPECT_EQ(j.MetaData[0].Zone.Bottom, 0);
    // Confidence: XML keeps the float, JSON rounds half to even.
    EXPECT_DOUBLE_EQ(x.MetaData[0].Confidence, 98.5);
    EXPECT_EQ(j.MetaData[0].Confidence, 98);
    // The alternative's type: XML writes it when it differs, JSON none.
    EXPECT_EQ(x.MetaData[0].Alternatives[0].VarType, 3);
    EXPECT_EQ(j.MetaData[0].Alternatives[0].VarType, 0);
    // Table header: XML as written, JSON rebuilt from the cells.
    EXPECT_EQ(S(x.MetaTableData.Header[0].ExtName), "AX");
    EXPECT_EQ(S(j.MetaTableData.Header[0].ExtName), "A");
    // A character beyond U+FFFF: kept by both (the XML filter keeps well-formed surrogate
    // pairs, which XML allows).
    EXPECT_EQ(x.MetaData[2].Value, u"x\U0001F600y");
    EXPECT_EQ(j.MetaData[2].Value, u"x\U0001F600y");
    // Missing dates: XML now (retry date a day earlier), JSON 0.
    const double now = Now();
    AnsiString bare = "<nvDocument Id=\"A\"/>";
    TDocumentQueueRecord xd;
    ASSERT_TRUE(tools_->LoadDocumentXML(xd, bare, false, false, false));
    EXPECT_NEAR(xd.CreationDate, now, 1.0 / 24);
    EXPECT_NEAR(xd.RetryDate, now - 1, 1.0 / 24);
    TDocumentQueueRecord jd;
    ASSERT_TRUE(tools_->LoadDocumentJson(jd, "{}", false, false, false));
    EXPECT_EQ(jd.CreationDate, 0);
    EXPECT_EQ(jd.RetryDate, 0);
}
