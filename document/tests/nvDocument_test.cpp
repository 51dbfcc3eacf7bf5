// Tests of the document object without a queue: creation, clearing, document files and texts,
// deleting by origin, blob, field and table edits.
#include "nvDocument_testing.h"

#include "foundation/nvExceptions.h"

#include <filesystem>

using namespace nv;
using namespace documenttest;

namespace {

// A blob file in Dir with the given bytes, added to the document by reference.
std::string AddFileBlob(TnvDocument &doc, const std::string &dir, const std::string &name,
                        const std::string &bytes) {
    // The check on AddBlob is not a fatal one, so the path comes back even when adding fails and
    // the calling test goes on. The blob's data argument stays empty: the bytes are only in the
    // file, which is what lets the tests below look for its removal.
    const std::string path = dir + "/" + name;
    WriteFile(path, bytes);
    EXPECT_TRUE(doc.AddBlob(U(path), U(name), "", u"application/pdf", u".pdf", false, u"", u"", "",
                            0, nvCM_None));
    return path;
}

} // namespace

// The fixture constructs the object without calling Clear, so the first half sees the bare state:
// empty id, version 0. Clear then turns it into a new document with a 32-character id and version
// 1.
TEST_F(DocumentFileTest, NewObjectAndClear) {
    EXPECT_EQ(doc_->ClassVersion(), u"2.0.1");
    EXPECT_FALSE(doc_->IncludeProcessOptions());
    EXPECT_TRUE(doc_->IncludeBlobData());
    EXPECT_EQ(doc_->OriginLocation(), TnvDocumentOrigin::nvDO_Unknown);
    EXPECT_EQ(doc_->Document.Id.Length, 0);
    EXPECT_EQ(doc_->Document.Version, 0u);
    EXPECT_EQ(static_cast<int>(doc_->Document.State), 0);
    // Delete picks its way by origin, and with none set it raises instead of returning False. FAIL
    // leaves the test at once, so the handler sees only what Delete raised.
    try {
        doc_->Delete(u"me");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unknown data origin (0)");
    }
    EXPECT_TRUE(doc_->Clear());
    EXPECT_EQ(doc_->Document.Id.Length, 32);
    EXPECT_EQ(doc_->Document.Version, 1u);
    EXPECT_EQ(doc_->Document.State, nvQS_Unknown);
}

TEST_F(DocumentFileTest, SaveAndLoadFilesByExtension) {
    // Neither the fixture nor this test creates the folder "out", so the first save also shows
    // that SaveToFile makes a missing folder. The upper-case ".JSON" shows that the extension is
    // compared without regard to case, and ".txt" that an extension other than JSON gives the
    // non-JSON form.
    doc_->Clear();
    doc_->SetField(u"Invoice", u"INV", Variant(u"4711"));
    struct Case {
        const char *name;
        bool json;
    } cases[] = {{"/out/doc.JSON", true}, {"/out/doc.txt", false}, {"/out/doc.xml", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + c.name;
        ASSERT_TRUE(doc_->SaveToFile(U(path), false)) << S(doc_->ErrorMessage());
        EXPECT_EQ(doc_->OriginLocation(), TnvDocumentOrigin::nvDO_FileSystem);
        EXPECT_EQ(doc_->FileName(), U(path));
        const std::string text = ReadFile(path);
        // An empty file would otherwise pass as "not JSON" in the two other cases, since its
        // text[0] is the terminating zero and not a brace.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0] == '{', c.json) << text.substr(0, 40);
    }
    // Loading takes the reader by the extension; only names the readers accept as files load.
    TnvDocument back;
    ASSERT_TRUE(back.LoadFromFile(U(dir_ + "/out/doc.JSON"))) << S(back.ErrorMessage());
    EXPECT_EQ(back.Document.Id, doc_->Document.Id);
    ASSERT_EQ(back.FieldCount(), 1);
    EXPECT_EQ(back.Fields()[0].Value, u"4711");
    EXPECT_EQ(back.OriginLocation(), TnvDocumentOrigin::nvDO_FileSystem);
    ASSERT_TRUE(back.LoadFromFile(U(dir_ + "/out/doc.xml"))) << S(back.ErrorMessage());
    EXPECT_EQ(back.FileName(), U(dir_ + "/out/doc.xml"));

    // A relative name is parsed as document text and fails; origin and file name stay.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working folder moves to dir_ so that "out/doc.xml" names a file that does exist; the
    // failure then comes from the relative form of the name, not from a missing file.
    std::filesystem::current_path(dir_);
    TnvDocument rel;
    EXPECT_FALSE(rel.LoadFromFile(u"out/doc.xml"));
    EXPECT_FALSE(rel.ErrorMessage().empty());
    EXPECT_EQ(rel.OriginLocation(), TnvDocumentOrigin::nvDO_Unknown);
    EXPECT_TRUE(rel.FileName().empty());
    // Unlike rel, back has already loaded a file, so this shows that a failed load keeps an
    // earlier file name and not just an empty one.
    EXPECT_FALSE(back.LoadFromFile(u"out/doc.JSON"));
    EXPECT_EQ(back.FileName(), U(dir_ + "/out/doc.xml"));
    // The working folder belongs to the whole process and TearDown removes dir_, so it has to be
    // put back here. The checks since the change are all EXPECT, because a failing ASSERT would
    // return before this line.
    std::filesystem::current_path(cwd);
}

// A document file whose blob reference is found nowhere (neither beside it nor in the run's
// scratch folder) does not load: the line names the reference, and the document is the one it
// was, never the file's id with an empty blob that a save would store.
TEST_F(DocumentFileTest, AReferenceFoundNowhereLeavesTheDocumentAsItWas) {
    doc_->Clear();
    doc_->SetField(u"Invoice", u"INV", Variant(u"4711"));
    const TIdType before = doc_->Document.Id;
    const std::string path = dir_ + "/incoming.xml";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before LoadFromFile reads it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nvDocument Id=\"OTHER\">"
                           "<Content><Index/><Blobs><Blob><Name>scan.pdf</Name><Extension>.pdf"
                           "</Extension><Reference>Nowhere42</Reference></Blob></Blobs></Content>"
                           "</nvDocument>";
    EXPECT_FALSE(doc_->LoadFromFile(U(path)));
    // The file name in the message is the reference plus the extension, Nowhere42 and .pdf; the
    // blob's own name, scan.pdf, plays no part in the search.
    EXPECT_NE(S(doc_->ErrorMessage())
                  .find("referenced blob with id Nowhere42 not found "
                        "(Nowhere42.pdf)"),
              std::string::npos)
        << S(doc_->ErrorMessage());
    // The file carries the id OTHER and an empty index, so a load that took over even part of it
    // would show here or in the field count below.
    EXPECT_EQ(doc_->Document.Id, before);
    EXPECT_EQ(doc_->BlobCount(), 0);
    ASSERT_EQ(doc_->FieldCount(), 1);
    EXPECT_EQ(doc_->Fields()[0].Value, u"4711");
    EXPECT_TRUE(doc_->FileName().empty());
}

TEST_F(DocumentFileTest, LoadFromFileTakesUtf8Names) {
    doc_->Clear();
    // The escapes are the UTF-8 bytes of a u-umlaut and a euro sign. The euro sign lies outside
    // Latin-1, so a conversion through a one-byte character set would lose it.
    const std::string path = dir_ + "/Rechnung \xc3\xbc\xe2\x82\xac.xml";
    ASSERT_TRUE(doc_->SaveToFile(U(path), false)) << S(doc_->ErrorMessage());
    TnvDocument back;
    EXPECT_TRUE(back.LoadFromFile(U(path))) << S(back.ErrorMessage());
    EXPECT_EQ(back.Document.Id, doc_->Document.Id);
}

TEST_F(DocumentFileTest, DeleteAfterSaveRemovesBlobFilesAndDocument) {
    doc_->Clear();
    // The blob files lie in dir_ while the document goes to its "out" subfolder, so Delete has to
    // follow each blob's link rather than look beside the document.
    const std::string a = AddFileBlob(*doc_, dir_, "a.pdf", "%PDF-a");
    const std::string b = AddFileBlob(*doc_, dir_, "b.pdf", "%PDF-b");
    const std::string file = dir_ + "/out/doc.xml";
    ASSERT_TRUE(doc_->SaveToFile(U(file), false)) << S(doc_->ErrorMessage());
    ASSERT_TRUE(std::filesystem::exists(file));
    const TDocumentQueueRecord before = doc_->Document;
    // SaveToFile has set the origin to the file system, and that is what sends Delete to the files
    // on disk.
    EXPECT_TRUE(doc_->Delete(u"me"));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(file));
    // Origin, file name and record stay.
    EXPECT_EQ(doc_->OriginLocation(), TnvDocumentOrigin::nvDO_FileSystem);
    EXPECT_EQ(doc_->FileName(), U(file));
    EXPECT_EQ(doc_->BlobCount(), 2);
    EXPECT_EQ(doc_->Document.Id, before.Id);
}

TEST_F(DocumentFileTest, XmlAndJsonProperties) {
    doc_->Clear();
    doc_->SetField(u"Total", u"", Variant(int32_t{42}));
    doc_->AddBlob(u"", u"one.txt", "one", u"text/plain", u".txt", false, u"", u"", "B1", 0,
                  nvCM_None);
    doc_->AddBlob(u"", u"two.txt", "two", u"text/plain", u".txt", false, u"", u"", "B2", 0,
                  nvCM_None);
    const AnsiString xml = doc_->GetXML();
    ASSERT_FALSE(xml.empty());
    const AnsiString json = doc_->GetJSON();
    ASSERT_FALSE(json.empty());

    doc_->SetErrorMessage(u"kept");
    TnvDocument other;
    other.SetErrorMessage(u"kept");
    other.SetXML(xml);
    // The reader does not set the record's own blob count; the property counts the list.
    EXPECT_EQ(other.BlobCount(), 2);
    EXPECT_EQ(other.Document.BlobCount, 0);
    EXPECT_EQ(other.FieldCount(), 1);
    EXPECT_EQ(other.OriginLocation(), TnvDocumentOrigin::nvDO_Unknown);
    // A failed parse does not show in ErrorMessage: the text set before the first SetXML survives
    // the good and the broken input alike. The third object shows the same for SetJSON, starting
    // from an empty message.
    other.SetXML("<not a document");
    EXPECT_EQ(other.ErrorMessage(), u"kept");

    TnvDocument third;
    third.SetJSON(json);
    EXPECT_EQ(third.BlobCount(), 2);
    EXPECT_EQ(third.Blobs()[1].BlobData, "two");
    third.SetJSON("{ broken");
    EXPECT_EQ(third.ErrorMessage(), u"");
}

TEST_F(DocumentFileTest, BlobEdits) {
    doc_->Clear();
    for (const char *id : {"B1", "B2", "B3"})
        ASSERT_TRUE(doc_->AddBlob(u"", documenttest::U(id), "data", u"text/plain", u".txt", false,
                                  u"", u"", id, 0, nvCM_None));
    // The blob is found by its id and replaced in place: B2 stays at index 1 and the count stays
    // 3. An id not in the list, such as B9 below, gives False and adds nothing.
    EXPECT_TRUE(doc_->UpdateBlob(u"", u"new", "changed", u"text/plain", u".txt", false, u"", u"",
                                 "B2", 0, nvCM_None));
    EXPECT_EQ(doc_->Blobs()[1].BlobData, "changed");
    EXPECT_EQ(doc_->BlobCount(), 3);
    EXPECT_FALSE(doc_->UpdateBlob(u"", u"x", "x", u"text/plain", u".txt", false, u"", u"", "B9", 0,
                                  nvCM_None));
    EXPECT_FALSE(doc_->DeleteBlob(3, false)); // the blob count is no index
    EXPECT_FALSE(doc_->DeleteBlob(-1, false));
    // DeleteBlob takes an index or an id; the explicit AnsiString selects the form that goes by
    // id.
    EXPECT_FALSE(doc_->DeleteBlob(AnsiString("b1"), false)); // ids compare exactly
    EXPECT_TRUE(doc_->DeleteBlob(AnsiString("B1"), false));
    ASSERT_EQ(doc_->BlobCount(), 2);
    // Later blobs move up after a deletion: with B1 gone, B2 is at index 0 and B3 at index 1, so
    // the next call removes B3.
    EXPECT_EQ(doc_->Blobs()[0].Id, "B2");
    EXPECT_TRUE(doc_->DeleteBlob(1, false)); // the last one
    ASSERT_EQ(doc_->BlobCount(), 1);
    EXPECT_EQ(doc_->Blobs()[0].Id, "B2");

    // DeleteFiles removes the linked file.
    const std::string f = AddFileBlob(*doc_, dir_, "linked.pdf", "%PDF");
    ASSERT_TRUE(std::filesystem::exists(f));
    // Only B2 was left, so the linked blob was appended at index 1.
    EXPECT_TRUE(doc_->DeleteBlob(1, true));
    EXPECT_FALSE(std::filesystem::exists(f));

    // The record's count is set out of step with the list, 5 against one blob, to show that
    // ClearBlobs resets the record as well as the list.
    doc_->Document.BlobCount = 5;
    EXPECT_TRUE(doc_->ClearBlobs());
    EXPECT_EQ(doc_->BlobCount(), 0);
    EXPECT_EQ(doc_->Document.BlobCount, 0);
}

TEST_F(DocumentFileTest, FieldEdits) {
    // SetField returns the index of the field it wrote, or -1 for an empty name, which adds
    // nothing: A still gets index 0 on the next line.
    EXPECT_EQ(doc_->SetField(u"", u"x", Variant(u"v")), -1);
    EXPECT_EQ(doc_->SetField(u"A", u"EA", Variant(u"1")), 0);
    EXPECT_EQ(doc_->SetField(u"B", u"EB", Variant(u"2")), 1);
    TRelRect zone;
    zone.Left = 1;
    zone.Width = 5;
    // A is known, so its entry is overwritten in place and index 0 comes back. External name,
    // type, confidence and page all follow the new call; B, set without a confidence, has 100.
    EXPECT_EQ(doc_->SetField(u"A", u"EA2", Variant(int32_t{7}), 55.0, zone, 2), 0);
    ASSERT_EQ(doc_->FieldCount(), 2);
    EXPECT_EQ(doc_->Fields()[0].ExtField, u"EA2");
    EXPECT_EQ(doc_->Fields()[0].VarType, 3);
    EXPECT_EQ(doc_->Fields()[0].Confidence, 55.0);
    EXPECT_EQ(doc_->Fields()[0].Page, 2);
    EXPECT_EQ(doc_->Fields()[1].Confidence, 100.0);
    EXPECT_EQ(doc_->SetField(u"a", u"", Variant(u"3")), 2); // names compare exactly
    // The buffer is filled by hand because ClearFields must empty it together with the list, or
    // the old metadata would outlive the fields.
    doc_->Document.MetaDataBuffer = "<nvMetaData/>";
    EXPECT_TRUE(doc_->ClearFields());
    EXPECT_EQ(doc_->FieldCount(), 0);
    EXPECT_TRUE(doc_->Document.MetaDataBuffer.empty());
}

TEST_F(DocumentFileTest, ResizeTable) {
    struct Case {
        int cols, rows;
        bool shrink, result;
        size_t wantCols, wantRows;
    } cases[] = {
        {3, 5, false, true, 4, 6},  // smaller without CanShrink: unchanged
        {3, 5, true, true, 3, 5},   // shrinks
        {6, 8, false, true, 6, 8},  // grows
        {2, 9, false, true, 4, 9},  // rows grow, columns stay
        {-1, 5, true, false, 4, 6}, // negative counts
        {4, -1, true, false, 4, 6},
        {100000, 100001, false, false, 4, 6}, // beyond the table reader's bound
        {0, 0, true, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        // Each case starts again from an empty table grown to 4 by 6, so no case depends on the
        // one before. Columns and rows are handled separately: 2 by 9 without shrinking ends as 4
        // by 9. A refused size leaves both at 4 and 6.
        doc_->ClearTable();
        ASSERT_TRUE(doc_->ResizeTable(4, 6, false));
        doc_->Table().Header[0].Name = u"keep";
        EXPECT_EQ(doc_->ResizeTable(c.cols, c.rows, c.shrink), c.result);
        const TnvMetaTableData &t = doc_->Table();
        EXPECT_EQ(t.Header.size(), c.wantCols);
        EXPECT_EQ(t.Rows.size(), c.wantRows);
        // Rows added or kept must all be as wide as the header, since cells are reached by the
        // header's column index.
        for (const TnvMetaTableDataRow &r : t.Rows)
            EXPECT_EQ(r.Columns.size(), c.wantCols);
        // The 0 by 0 case leaves no header entry to look at. In the others the name in column 0
        // shows that resizing keeps existing contents.
        if (c.wantCols > 0) {
            EXPECT_EQ(t.Header[0].Name, u"keep");
        }
    }
}

TEST_F(DocumentFileTest, TableColumns) {
    ASSERT_TRUE(doc_->ResizeTable(2, 1, false));
    doc_->Table().Header[0].Name = u"Amount";
    doc_->Table().Header[1].Name = u"Text";
    doc_->Table().Header[1].ExtName = u"EXT";
    // A number is handed back as the column index even though this table has only two columns, so
    // callers must check the range themselves. A text is looked up among the names and external
    // names, with exact case, and gives -1 when absent.
    EXPECT_EQ(doc_->GetTableColumnId(Variant(int32_t{7})), 7); // unchecked
    EXPECT_EQ(doc_->GetTableColumnId(Variant(u"Text")), 1);
    EXPECT_EQ(doc_->GetTableColumnId(Variant(u"EXT")), 1);
    EXPECT_EQ(doc_->GetTableColumnId(Variant(u"amount")), -1);
    EXPECT_EQ(doc_->GetTableColumnId(Variant(u"none")), -1);
    EXPECT_EQ(doc_->GetTableColumnName(0), u"Amount");
    EXPECT_EQ(doc_->GetTableColumnName(2), u"");
    EXPECT_EQ(doc_->GetTableColumnName(-1), u"");
    // With both columns named, the result is the column count, 2, an index one past the end that
    // is not yet usable with Header.
    EXPECT_EQ(doc_->GetEmptyTableColumn(), 2);
    doc_->Table().Header[1].Name.clear();
    // Column 1 now counts as empty although its external name is still EXT: only Name decides.
    EXPECT_EQ(doc_->GetEmptyTableColumn(), 1);
    doc_->Document.MetaTableDataBuffer = "x";
    EXPECT_TRUE(doc_->ClearTable());
    EXPECT_TRUE(doc_->Table().Header.empty());
    EXPECT_TRUE(doc_->Document.MetaTableDataBuffer.empty());
}
