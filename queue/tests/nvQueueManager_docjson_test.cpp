// Tests of the document JSON: the layout, reading with its conversions and the checks of
// what is written by python3 -m json.tool and jq.
#include "nvQueueManager_docs_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "net/nvBsonJson.h"

#include <cmath>

using namespace nv;
using namespace doctest;

#ifndef NV_QUEUE_TESTDATA
// Pins down how documents are written to JSON and read back: exact layout, rounding, defaults,
// type conversions, table building, blob references and error texts. Small() supplies a record
// whose values sit on the edges of those rules, Write() passes output through Python's parser as
// well, and Read() and ReadFails() load text expected to succeed or to fail. Many tests write a
// record, alter or parse the text, and read it again. The folder defined here holds the expected
// layout and applies unless the build sets another.
#define NV_QUEUE_TESTDATA "testdata/queue"
#endif

namespace {

// Builds the record shared by most tests. Halves such as 98.5, 99.5, 10.5 and 11.5 show how the
// writer rounds, the subject and messages need escaping, and the table holds one null cell. A
// change here also changes what docjson_small.json must contain.
TDocumentQueueRecord Small() {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Id = "ABC";
    r.StackId = "S1";
    r.CreationDate = 45000.25;
    r.ChangeDate = 45000.5;
    r.RetryDate = 45000;
    r.Language = "de";
    r.Subject = u"Gr\u00fc\u00dfe / \"x\"";
    r.Messages = u"m\r\n\t";
    TnvMetaField f;
    f.IntField = u"Total";
    f.ExtField = u"TOTAL";
    f.VarValue = Variant(5.0);
    f.VarType = 5;
    f.Confidence = 98.5;
    f.Page = 2;
    // Left 10.5, top 11.5, width 0 and height 3: a zone without width, which is written in full
    // but comes back without its right and bottom edge.
    f.Zone = TnvTypes::StrToFloatRectLTWH(u"10.5,11.5,0,3");
    // The empty TRelRect makes the writer leave out the alternative's "Zone", and the type 8 is
    // not kept either: FieldForms reads it back as 0.
    f.Alternatives.push_back({u"", Variant(String(u"5,1")), 8, 99.5, TRelRect(), 0});
    r.MetaData = {f};
    r.MetaTableData.Header = {{u"A", u"A", 8}};
    TnvMetaTableDataRow row;
    row.Columns = {{Variant::MakeNull(), 100, {}, 0}};
    row.Confidence = 100;
    r.MetaTableData.Rows = {row};
    TnvBlob b;
    b.Id = "B1";
    b.BlobName = u"a.pdf";
    b.MimeType = u"application/pdf";
    b.Extension = u".pdf";
    b.BlobData = "PDF";
    b.BlobSize = 3;
    b.BlobDate = 45000.75;
    r.Blobs = {b};
    return r;
}

} // namespace

class DocJsonTest : public DocFormatsTest {
protected:
    // Takes the record by non-const reference, as the writer does. With options off, State, Task,
    // Priority, Retries, RetryDate and UserName are among the members left out; with data off, the
    // blobs lose "Data".
    std::string Write(TDocumentQueueRecord &r, bool options = true, bool data = true) {
        AnsiString json;
        EXPECT_TRUE(tools_->CreateDocumentJson(r, json, options, data));
        EXPECT_TRUE(PythonJsonAccepts(json)) << json;
        return json;
    }
    // The string is normally the JSON itself, but the loader also accepts the name of a ".json"
    // file. The two last flags stay off, so blob references are kept as ids and not looked up.
    TDocumentQueueRecord Read(const std::string &json, bool newId = false) {
        TDocumentQueueRecord r;
        EXPECT_TRUE(tools_->LoadDocumentJson(r, json, newId, false, false));
        return r;
    }
    // The failure text of reading (the exception's text; Message holds it wrapped).
    std::string ReadFails(const std::string &json, bool refs = false) {
        // Checks two channels at once: the loader throws, and before that leaves the same text
        // wrapped in Message. An empty result means that nothing was thrown, so comparing with ""
        // using EXPECT_NE is enough to demand a failure.
        TDocumentQueueRecord r;
        try {
            tools_->LoadDocumentJson(r, json, false, refs, refs);
        } catch (const std::exception &e) {
            const std::string text = S(error_text(e));
            EXPECT_EQ(S(tools_->Message), "error loading document json (" + text + ")");
            return text;
        }
        return std::string();
    }
    static String error_text(const std::exception &e) {
        // The library's Exception holds its text as a String; other exceptions offer only what().
        // The pointer form of dynamic_cast gives null for those instead of throwing.
        if (auto *ne = dynamic_cast<const Exception *>(&e))
            return ne->Message();
        return Utf8ToString(e.what());
    }
};

TEST_F(DocJsonTest, SmallRecordMatchesTheFixture) {
    TDocumentQueueRecord r = Small();
    const std::string json = Write(r, false);
    // Compares the whole text, so a change of spacing, member order or number format fails here
    // even where the JSON still means the same.
    EXPECT_EQ(json, ReadFile(std::string(NV_QUEUE_TESTDATA) + "/docjson_small.json"));
    EXPECT_TRUE(JqAccepts(json));
}

TEST_F(DocJsonTest, EmptyRecordAndShortOptions) {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Id = "E";
    r.State = nvQS_Error;
    r.Priority = 7;
    r.UserName = u"someone";
    const std::string json = Write(r, false);
    EXPECT_TRUE(JqAccepts(json));
    const BsonValue root = BsonJson::ParseDocument(json);
    std::vector<std::string> names;
    for (const BsonElement &m : root.Elements())
        names.push_back(m.first);
    // Elements() keeps the order of the text, so this fixes the order of the members and not just
    // their presence. The state, priority and user name set above are missing because options are
    // off.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Id", "StackId", "CreationDate", "ChangeDate", "Language",
                                        "Subject", "Messages", "Fields", "Rows", "Blobs"}));
    EXPECT_NE(json.find("\"Fields\" : [], \"Rows\" : [], \"Blobs\" : [] }"), std::string::npos);
    TDocumentQueueRecord back = Read(json);
    // ERROR, 7 and "someone" were never written, so reading gives the defaults: Idle, Export,
    // zeros and an empty name.
    EXPECT_EQ(back.State, nvQS_Idle);
    EXPECT_EQ(back.Task, nvQT_Export);
    EXPECT_EQ(back.Priority, 0);
    EXPECT_EQ(back.Retries, 0);
    EXPECT_EQ(back.RetryDate, 0);
    EXPECT_TRUE(back.UserName.empty());
    EXPECT_TRUE(back.MetaData.empty());
    EXPECT_TRUE(back.MetaTableData.Header.empty());
    EXPECT_TRUE(back.Blobs.empty());
    // A document without "Id" reads with an empty id; member names are case-sensitive.
    EXPECT_EQ(Read("{\"id\":\"X\",\"State\":\"nostate\"}").Id.Str(), "");
    // A state text that is not recognised gives Unknown, whereas a missing "State" gives Idle.
    EXPECT_EQ(Read("{\"State\":\"nostate\"}").State, nvQS_Unknown);
    // Ids and the document link; NewId keeps the new id.
    r.Repository = u"REPO";
    r.Id = "ABC";
    r.Version = 3;
    std::string linked = Write(r);
    // The 12 replaced characters are exactly "Id" : "ABC" with its quotes. Reading still yields
    // ABC, together with repository and version, so the document link takes precedence over the
    // plain "Id".
    linked.replace(linked.find("\"Id\" : \"ABC\""), 12, "\"Id\" : \"ZZZ\"");
    back = Read(linked);
    EXPECT_EQ(back.Id.Str(), "ABC");
    EXPECT_EQ(S(back.Repository), "REPO");
    EXPECT_EQ(back.Version, 3u);
    back = Read(linked, true);
    // When a new id is asked for, neither ZZZ nor the linked ABC is used; a generated id of 32
    // characters stays.
    EXPECT_EQ(back.Id.Str().size(), 32u);
    EXPECT_EQ(back.StackId.Str(), "");
}

TEST_F(DocJsonTest, FieldForms) {
    TDocumentQueueRecord r = Small();
    const std::string json = Write(r, true);
    const BsonValue root = BsonJson::ParseDocument(json);
    const BsonValue &field = BsonJson::Member(root, "Fields")->Items()[0];
    // The array is page, left, top, width, height. Halves round to the even neighbour: 10.5
    // becomes 10 and 11.5 becomes 12, just as the confidence 98.5 becomes 98 and 99.5 becomes 100
    // below.
    EXPECT_EQ(BsonJson::Write(*BsonJson::Member(field, "Zone")), "[2, 10, 12, 0, 3]");
    // The decimal point must be kept: it marks the number as a double when it is read again, where
    // a plain 5 would look like an integer.
    EXPECT_EQ(BsonJson::Write(*BsonJson::Member(field, "Value")), "5.0");
    EXPECT_EQ(BsonJson::Write(*BsonJson::Member(field, "Confidence")), "98");
    const BsonValue &alt = BsonJson::Member(field, "Alternatives")->Items()[0];
    EXPECT_EQ(BsonJson::Write(*BsonJson::Member(alt, "Confidence")), "100");
    EXPECT_EQ(BsonJson::Member(alt, "Zone"), nullptr);

    TDocumentQueueRecord back = Read(json);
    ASSERT_EQ(back.MetaData.size(), 1u);
    const TnvMetaField &f = back.MetaData[0];
    EXPECT_EQ(f.VarValue.VType(), varDouble);
    EXPECT_EQ(f.VarType, 5);
    EXPECT_EQ(f.Page, 2);
    EXPECT_EQ(f.Zone.Left, 10);
    EXPECT_EQ(f.Zone.Top, 12);
    EXPECT_EQ(f.Zone.Right, 0);
    // The height of 3 is in the array, yet with a width of 0 both Right and Bottom come back as 0.
    EXPECT_EQ(f.Zone.Bottom, 0);
    EXPECT_EQ(f.Alternatives[0].VarType, 0);
    EXPECT_EQ(f.Alternatives[0].Confidence, 100);

    // Typed values and their types.
    const struct {
        const char *member;
        uint16_t varType;
        const char *value;
    } cases[] = {
        {"\"Value\":7,\"Type\":\"INT\"", varInteger, "7"},
        {"\"Value\":null,\"Type\":\"EMPTY\"", varEmpty, ""},
        {"\"Value\":NaN,\"Type\":\"DOUBLE\"", varDouble, ""},
        {"\"Value\":\"2023-03-15\",\"Type\":\"DATE\"", varDate, "2023-03-15"},
        {"\"Value\":true", varBoolean, "True"},
        {"\"Value\":{\"$date\":0},\"Type\":\"DATE\"", varDate, ""},
    };
    // Each case is one field with the given members. A "Type" sets the type even when the value is
    // null, NaN or a date object; without it, the value true decides for Boolean. An empty
    // expected value means that only the type is compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        TDocumentQueueRecord t =
            Read(std::string("{\"Fields\":[{\"Name\":\"F\",") + c.member + "}]}");
        ASSERT_EQ(t.MetaData.size(), 1u);
        EXPECT_EQ(t.MetaData[0].VarType, c.varType);
        if (std::string(c.value) != "") {
            EXPECT_EQ(S(t.MetaData[0].Value), c.value);
        }
    }
    // NaN and -Infinity are outside standard JSON, but this parser accepts them as bare words.
    TDocumentQueueRecord nan = Read("{\"Fields\":[{\"Name\":\"F\",\"Value\":-Infinity}]}");
    EXPECT_TRUE(std::isinf(nan.MetaData[0].VarValue.AsDouble()));
    TDocumentQueueRecord empty = Read("{\"Fields\":[{\"Name\":\"F\",\"Value\":null,"
                                      "\"Type\":\"EMPTY\"}]}");
    EXPECT_TRUE(empty.MetaData[0].VarValue.IsNull());
    // Without "ExternalId" the external name falls back to the field's name.
    EXPECT_EQ(S(empty.MetaData[0].ExtField), "F");
    // A date in an alternative stays text.
    TDocumentQueueRecord alts =
        Read("{\"Fields\":[{\"Name\":\"F\",\"Alternatives\":[{\"Value\":\"2023-03-15\"},{}]}]}");
    EXPECT_TRUE(alts.MetaData[0].Alternatives[0].VarValue.IsString());
    EXPECT_TRUE(alts.MetaData[0].Alternatives[1].VarValue.IsString());
    // An alternative with no members at all is still kept, as a text value with full confidence.
    EXPECT_EQ(alts.MetaData[0].Alternatives[1].Confidence, 100);
    // Zone arrays of another length leave the zone empty.
    TDocumentQueueRecord four = Read("{\"Fields\":[{\"Name\":\"F\",\"Zone\":[1,2,3,4]}]}");
    // A zone needs five numbers. With four, the page is not taken from the first one either.
    EXPECT_EQ(four.MetaData[0].Page, 0);
    EXPECT_TRUE(TnvTypes::IsRectEmpty(four.MetaData[0].Zone));
}

TEST_F(DocJsonTest, ReadFailures) {
    // Both an empty string and one of mere white space are refused before any parsing.
    EXPECT_EQ(ReadFails(""), "empty json buffer - processing aborted");
    EXPECT_EQ(ReadFails(" \r\n"), "empty json buffer - processing aborted");
    EXPECT_EQ(ReadFails("{\"Fields\":[{\"Name\":\"F\",\"Zone\":5}]}"),
              "Invalid cast (TgoBsonValue.AsBsonArray)");
    EXPECT_EQ(ReadFails("{\"Fields\":{}}"), "Invalid cast (TgoBsonValue.AsBsonArray)");
    EXPECT_EQ(ReadFails("{\"Blobs\":[1]}"), "Invalid cast (TgoBsonValue.AsBsonDocument)");
    EXPECT_EQ(ReadFails("{\"Rows\":[{\"Fields\":[[]]}]}"),
              "Invalid cast (TgoBsonValue.AsBsonDocument)");
    EXPECT_NE(ReadFails("{\"Id\":\"a\",\"Id\":\"b\"}").find("duplicate member name"),
              std::string::npos);
    // The root must be an object. The exact words of this and the next two failures are left open,
    // only that reading throws.
    EXPECT_NE(ReadFails("[]"), "");
    // A raw control character inside a string is refused; it would have to be escaped.
    EXPECT_NE(ReadFails("{\"Subject\":\"a\x01\"}"), "");
    EXPECT_NE(ReadFails(dir_ + "/missing.json"), "");
    // A member of another kind converts or takes the default.
    TDocumentQueueRecord t = Read("{\"Priority\":\"12\",\"Subject\":5,\"Language\":[1]}");
    // Text with digits becomes the number 12 and a number becomes the text "5", but an array has
    // no text form, so Language falls back to empty.
    EXPECT_EQ(t.Priority, 12);
    EXPECT_EQ(S(t.Subject), "5");
    EXPECT_EQ(t.Language, "");
    // The empty buffer leaves the record as it was.
    TDocumentQueueRecord keep;
    keep.Subject = u"kept";
    // The check for an empty buffer has to come before the record is initialised, otherwise the
    // old subject would be lost.
    EXPECT_THROW(tools_->LoadDocumentJson(keep, "  ", false, false, false), Exception);
    EXPECT_EQ(S(keep.Subject), "kept");
}

TEST_F(DocJsonTest, TableFromTheCells) {
    // Two rows with different cells: A and B in the first, B and C in the second, with C given
    // twice.
    TDocumentQueueRecord r =
        Read("{\"Rows\":[{\"Fields\":[{\"Name\":\"A\",\"Value\":1,\"Type\":\"INT\"},"
             "{\"Name\":\"B\",\"Value\":\"b\",\"ExternalId\":\"BX\"}]},"
             "{\"Confidence\":70,\"Fields\":[{\"Name\":\"B\",\"Value\":null,\"Type\":\"NULL\"},"
             "{\"Name\":\"C\",\"Confidence\":50},{\"Name\":\"C\",\"Value\":2.5}]}]}");
    const TnvMetaTableData &t = r.MetaTableData;
    // Columns are the union of the cell names in order of first appearance, A, B, C, and every row
    // is filled up to that width. C first appears without a value, so its type comes from the
    // later 2.5.
    ASSERT_EQ(t.Header.size(), 3u);
    EXPECT_EQ(S(t.Header[0].Name), "A");
    EXPECT_EQ(S(t.Header[1].ExtName), "BX");
    EXPECT_EQ(S(t.Header[2].Name), "C");
    EXPECT_EQ(t.Header[0].VarType, varInteger);
    EXPECT_EQ(t.Header[2].VarType, varDouble);
    ASSERT_EQ(t.Rows.size(), 2u);
    for (const TnvMetaTableDataRow &row : t.Rows)
        EXPECT_EQ(row.Columns.size(), 3u);
    // The first row has no C, so a null cell with confidence 100 takes its place and the columns
    // stay aligned with the header.
    EXPECT_TRUE(t.Rows[0].Columns[2].Value.IsNull());
    EXPECT_EQ(t.Rows[0].Columns[2].Confidence, 100);
    EXPECT_TRUE(t.Rows[1].Columns[0].Value.IsNull());
    EXPECT_EQ(t.Rows[1].Confidence, 70);
    EXPECT_EQ(t.Rows[1].Columns[2].Value.AsDouble(), 2.5);
    // The second C replaces the first entirely: its missing confidence counts as 100 and does not
    // inherit the 50.
    EXPECT_EQ(t.Rows[1].Columns[2].Confidence, 100);

    // A cell without "Value" reads as an empty text; Null cells are written as null.
    TDocumentQueueRecord noValue = Read("{\"Rows\":[{\"Fields\":[{\"Name\":\"A\"}]}]}");
    EXPECT_TRUE(noValue.MetaTableData.Rows[0].Columns[0].Value.IsString());
    TDocumentQueueRecord s = Small();
    EXPECT_NE(Write(s).find("\"Fields\" : [{ \"Name\" : \"A\", \"Value\" : null, \"Type\" : "
                            "\"NULL\" }]"),
              std::string::npos);
    // A header without rows writes no rows.
    s.MetaTableData.Rows.clear();
    // The table is emptied in both places the record can hold it, so no row is left for the
    // writer.
    s.MetaTableDataBuffer.clear();
    EXPECT_NE(Write(s).find("\"Rows\" : []"), std::string::npos);
}

TEST_F(DocJsonTest, BlobMembersAndReferences) {
    TDocumentQueueRecord r = Small();
    TnvBlob ref;
    ref.Id = "B2";
    ref.BlobRefId = "R1";
    ref.Extension = u".pdf";
    r.Blobs.push_back(ref);
    // Gives the blob with data a reference as well, so the record has one blob with both and one
    // with a reference alone.
    r.Blobs[0].BlobRefId = "R0";
    std::string json = Write(r, true, false);
    EXPECT_EQ(json.find("\"Data\""), std::string::npos);
    EXPECT_NE(json.find("\"Reference\" : \"R1\""), std::string::npos);
    json = Write(r, true, true);
    // UERG is the base64 form of the three bytes "PDF".
    EXPECT_NE(json.find("\"Data\" : \"UERG\""), std::string::npos);
    TDocumentQueueRecord back = Read(json);
    EXPECT_EQ(back.Blobs[0].BlobData, "PDF");
    EXPECT_EQ(back.Blobs[0].BlobSize, 3);
    EXPECT_EQ(back.Blobs[1].BlobRefId, "R1");
    // The stated size of 0 is not believed: QUJD decodes to three bytes, so the size is 3.
    EXPECT_EQ(Read("{\"Blobs\":[{\"Data\":\"QUJD\",\"Size\":0,\"Extension\":\".PDF\"},"
                   "{\"MimeType\":\"application/pdf\"}]}")
                  .Blobs[0]
                  .BlobSize,
              3);
    TDocumentQueueRecord ext = Read("{\"Blobs\":[{\"Extension\":\".PDF\"},"
                                    "{\"MimeType\":\"application/pdf\"}]}");
    // Extensions are put in lower case, and a blob without one gets it from its MIME type.
    EXPECT_EQ(S(ext.Blobs[0].Extension), ".pdf");
    EXPECT_EQ(S(ext.Blobs[1].Extension), ".pdf");
    EXPECT_EQ(ext.Blobs[1].Id, "");

    // A blob whose file is missing fails the writer and empties the buffer.
    TDocumentQueueRecord missing = Small();
    // With no data in memory, the writer must load the blob from its link, which names a file that
    // does not exist.
    missing.Blobs[0].BlobData.clear();
    missing.Blobs[0].BlobLink = U(dir_ + "/gone.pdf");
    // Starts with content so that the later check proves the failed writer cleared it, leaving no
    // half-written document.
    AnsiString out = "old";
    try {
        tools_->CreateDocumentJson(missing, out, true, true);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(S(e.Message()), "blob stream exception of file " + dir_ + "/gone.pdf");
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(S(tools_->Message),
              "error creating document json (blob stream exception of file " + dir_ + "/gone.pdf)");

    // References from a ".json" file (any case): its folder, then the temporary folder.
    std::filesystem::create_directories(dir_ + "/docs");
    // The file sought is reference plus extension, R1.pdf. It exists only in the temporary folder,
    // so finding "temp" proves the fallback from the document's own folder.
    WriteFile(dir_ + "/temp/R1.pdf", "temp");
    const std::string doc = "{\"Blobs\":[{\"Reference\":\"R1\",\"Extension\":\".pdf\"}]}";
    for (const char *name : {"/docs/a.json", "/docs/a.JSON"}) {
        WriteFile(dir_ + name, doc);
        TDocumentQueueRecord t;
        ASSERT_TRUE(tools_->LoadDocumentJson(t, dir_ + name, false, true, true));
        EXPECT_EQ(t.Blobs[0].BlobData, "temp");
    }
    // A name beside the document that differs in case only is not the reference's.
    WriteFile(dir_ + "/docs/r1.PDF", "docs");
    TDocumentQueueRecord t;
    ASSERT_TRUE(tools_->LoadDocumentJson(t, dir_ + "/docs/a.json", false, true, true));
    EXPECT_EQ(t.Blobs[0].BlobData, "temp");
    EXPECT_EQ(S(t.Blobs[0].BlobLink), dir_ + "/temp/R1.pdf");
    EXPECT_EQ(ReadFails("{\"Blobs\":[{\"Reference\":\"R9\",\"Extension\":\".pdf\"}]}", true),
              "referenced blob with id R9 not found (R9.pdf)");
    // Without an extension the joined name ends in a dot, which is why the message shows "passwd."
    // here.
    EXPECT_EQ(ReadFails("{\"Blobs\":[{\"Reference\":\"../../etc/passwd\"}]}", true),
              "invalid blob reference \"../../etc/passwd.\"");
    // The name is judged after joining: ".." and "/x" are harmless-looking parts that together
    // make "../x", a path out of the folder.
    EXPECT_EQ(ReadFails("{\"Blobs\":[{\"Reference\":\"..\",\"Extension\":\"/x\"}]}", true),
              "invalid blob reference \"../x\"");
}
