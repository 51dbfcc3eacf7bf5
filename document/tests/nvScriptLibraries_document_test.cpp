// The document class for scripts: argument numbers, fields by index or name, cells that grow
// the table, geometry through by-reference arguments, blobs and the header values; every case
// in Pascal and in Basic.
#include "document/nvScriptLibraries_document.h"
#include "nvDocument_testing.h"

#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

#include <functional>
#include <map>

using namespace nv;
using namespace documenttest;

namespace {

// One script with what it must print. Body is written as Pascal but run in Basic too, so Expected
// has to hold for both. Prepare and Check see the same document as the script, the first before it
// runs and the second after it.
struct DocLibCase {
    std::string Body;     // Pascal statements; D is the document, A to K are Variants
    std::string Expected; // the script's output (WriteLn lines), "error: <text>" at the end
    std::function<void(TnvDocument &)> Prepare = {};
    std::function<void(TnvDocument &)> Check = {};
};

class DocumentScriptTest : public DocumentFileTest {
protected:
    // Runs Body on doc_ (the script's D) with the overlay variables; the output lines.
    std::string Run(const std::string &body, engine::ScriptLanguage lang,
                    const std::map<std::string, Variant> &vars = {}) {
        return RunDocumentScript(*doc_, body, lang, vars);
    }
    void Expect(const std::vector<DocLibCase> &cases) {
        for (const DocLibCase &c : cases)
            for (auto lang : {engine::ScriptLanguage::Pascal, engine::ScriptLanguage::Basic}) {
                const char *dialect = lang == engine::ScriptLanguage::Basic ? "Basic" : "Pascal";
                // A new document is made for each dialect as well as for each case, so the Basic
                // run does not start with the fields and cells that the Pascal run left. It must
                // be in place before Prepare.
                doc_ = std::make_unique<TnvDocument>();
                if (c.Prepare)
                    c.Prepare(*doc_);
                EXPECT_EQ(Run(c.Body, lang), c.Expected) << dialect << ": " << c.Body;
                if (c.Check)
                    c.Check(*doc_);
            }
    }
};

// The lookups covered here take an index or a name. An index outside the fields, such as 1 or -1
// with a single field, gives the default passed by the script, and so does the text 'int', which
// matches neither 'Int' nor 'Ext'. Writing returns the field's index, or -1 when the internal name
// is empty.
TEST_F(DocumentScriptTest, FieldsByArgumentNumberIndexAndName) {
    // With two arguments the one name serves as internal and external name. The second write of
    // 'Amount' finds the field of the first: both return 0, the count stays 1 and the value
    // becomes 13. With three arguments the names are separate, so 'Ext' reads what was stored
    // under 'Int'.
    Expect({
        {"WriteLn(D.SetFieldValue('Amount', 12)); WriteLn(D.SetFieldValue('Amount', 13));"
         "WriteLn(D.FieldCount); WriteLn(D.GetFieldValue('Amount', 0))",
         "0\n0\n1\n13\n",
         {},
         [](TnvDocument &d) {
             ASSERT_EQ(d.FieldCount(), 1);
             const TnvMetaField &f = d.Fields()[0];
             EXPECT_EQ(f.IntField, u"Amount");
             EXPECT_EQ(f.ExtField, u"Amount");
             EXPECT_EQ(f.Confidence, 100.0);
             EXPECT_EQ(f.Page, 0);
         }},
        {"WriteLn(D.SetFieldValue('Int', 'Ext', 'v')); WriteLn(D.GetFieldValue('Ext', '-'));"
         "WriteLn(D.GetFieldValue(0, '-')); WriteLn(D.GetFieldValue(1, '-'));"
         "WriteLn(D.GetFieldValue(-1, '-')); WriteLn(D.GetFieldValue('int', '-'));"
         "WriteLn(D.SetFieldValue('', 'x', 1))",
         "0\nv\nv\n-\n-\n-\n-1\n"},
        // A text equal to a later field's external name finds that field.
        {"D.SetFieldValue('A', 'X', 1); D.SetFieldValue('X2', 'B', 2);"
         "WriteLn(D.GetFieldValue('B', '-')); WriteLn(D.GetFieldValue('X', '-'))",
         "2\n1\n"},
        {"WriteLn(D.GetFieldValue(0, 'dflt'))", "dflt\n"},
        {"D.SetFieldValue('x')", "error: invalid arg count"},
        {"WriteLn(D.SetField('Z', 'Y', 5, 80.5, '10,20,110,70', 2));"
         "WriteLn(D.GetField('Y', A, B, C, E, F, G, H, I, J));"
         "WriteLn(A); WriteLn(B); WriteLn(C); WriteLn(E); WriteLn(F); WriteLn(G); WriteLn(H);"
         "WriteLn(I); WriteLn(J); K := 'keep';"
         "WriteLn(D.GetField('none', K, B, C, E, F, G, H, I, J)); WriteLn(K)",
         "0\nTrue\nZ\nY\n5\n80.5\n2\n10\n20\n100\n50\nFalse\nkeep\n",
         {},
         [](TnvDocument &d) {
             ASSERT_EQ(d.FieldCount(), 1);
             // In the script's zone text the last two numbers are the right and bottom edges,
             // unlike the width and height of a Pluvex zone. GetField hands back width and height
             // instead: '10,20,110,70' returns 100 and 50, from 110 - 10 and 70 - 20. A part that
             // is no number counts as 0, as 'x,5' shows in the next case.
             const TRelRect &z = d.Fields()[0].Zone;
             EXPECT_EQ(z.Right, 110);
             EXPECT_EQ(z.Bottom, 70);
         }},
        {"WriteLn(D.SetFieldValue2('N', 'N', 1, 50, 'x,5', 1)); WriteLn(D.GetField(0, A, B, C, E, "
         "F, G, H, I, J)); WriteLn(G); WriteLn(H)",
         "0\nTrue\n0\n5\n"},
    });
}

// Writing to index n needs n + 1 rows or columns, which is why 2147483647 is refused: its count
// does not fit a signed 32-bit integer. 2147483646 would fit but asks for more cells than the
// bound allows, and so does PrepareTable(4000, 4000) with 16 million. Each refusal returns False
// and leaves the table at one column and one row.
TEST_F(DocumentScriptTest, CellWritesGrowTheTableAndNameColumns) {
    // Writing to a cell beyond the table grows it: row 4 of an empty table gives five rows. A
    // column number past the end adds columns without names, so index 3 after 'A' makes four. An
    // unknown name then takes the first column without a name, which puts 'B' at index 1 and keeps
    // the count at 4. Reading outside the table gives the default.
    Expect({
        {"WriteLn(D.SetCellValue('Total', 4, 12.5)); WriteLn(D.ColumnCount); WriteLn(D.RowCount);"
         "WriteLn(D.GetColumnName(0)); WriteLn(D.GetCellValue('Total', 4, '-'));"
         "WriteLn(D.GetCellValue(0, 5, '-')); WriteLn(D.GetCellValue(1, 0, '-'))",
         "True\n1\n5\nTotal\n12.5\n-\n-\n",
         {},
         [](TnvDocument &d) {
             ASSERT_EQ(d.Table().Header.size(), 1u);
             EXPECT_EQ(d.Table().Header[0].ExtName, u"Total");
             EXPECT_EQ(d.Table().Header[0].VarType, varDouble);
         }},
        {"D.SetCellValue('A', 0, 1); WriteLn(D.SetCellValue(3, 0, 'x')); WriteLn(D.ColumnCount);"
         "WriteLn(D.GetColumnName(3) = ''); WriteLn(D.GetColumnId('A'));"
         "WriteLn(D.GetColumnId('none')); WriteLn(D.SetCellValue('B', 1, 2));"
         "WriteLn(D.GetColumnId('B')); WriteLn(D.ColumnCount); WriteLn(D.GetColumnName(9) = '')",
         "True\n4\nTrue\n0\n-1\nTrue\n1\n4\nTrue\n"},
        // Negative numbers and numbers whose count overflows change nothing; so does a table
        // beyond the cell bound.
        {"D.SetCellValue('A', 0, 1); WriteLn(D.SetCellValue('A', -1, 1));"
         "WriteLn(D.SetCellValue(-1, 0, 1)); WriteLn(D.SetCellValue(0, 2147483647, 1));"
         "WriteLn(D.SetCellValue(2147483647, 0, 1)); WriteLn(D.SetCellValue(0, 2147483646, 1));"
         "WriteLn(D.SetRow(-1, 1, 1, 1, 1, 1, 1)); WriteLn(D.SetRow(2147483647, 1, 1, 1, 1, 1, 1));"
         "WriteLn(D.SetCell(-1, 0, 1, 1, 1, 1, 1, 1, 1)); WriteLn(D.SetCell('A', -1, 1, 1, 1, 1, "
         "1, 1, 1)); WriteLn(D.PrepareTable(4000, 4000)); WriteLn(D.ColumnCount);"
         "WriteLn(D.RowCount)",
         "False\nFalse\nFalse\nFalse\nFalse\nFalse\nFalse\nFalse\nFalse\nFalse\n1\n1\n"},
        {"WriteLn(D.SetCell('C', 1, 'v', 90, 3, 10, 20, 30, 40));"
         "WriteLn(D.GetCell('C', 1, A, B, C, E, F, G, H)); WriteLn(A); WriteLn(B); WriteLn(C);"
         "WriteLn(E); WriteLn(F); WriteLn(G); WriteLn(H); K := 'keep';"
         "WriteLn(D.GetCell('C', 2, K, B, C, E, F, G, H)); WriteLn(K)",
         "True\nTrue\nv\n90\n3\n10\n20\n30\n40\nFalse\nkeep\n",
         {},
         [](TnvDocument &d) {
             ASSERT_EQ(d.Table().Rows.size(), 2u);
             const TRelRect &z = d.Table().Rows[1].Columns[0].Zone;
             // The cell and row calls take left, top, width and height: 10 + 30 = 40 and 20 + 40 =
             // 60. SetField differs, its text carrying the far edges.
             EXPECT_EQ(z.Right, 40);
             EXPECT_EQ(z.Bottom, 60);
         }},
        {"WriteLn(D.SetRow(2, 50, 1, 1, 2, 3, 4)); WriteLn(D.RowCount); WriteLn(D.ColumnCount);"
         "WriteLn(D.GetRow(2, A, B, C, E, F, G)); WriteLn(A); WriteLn(B); WriteLn(C); WriteLn(E);"
         "WriteLn(F); WriteLn(G); WriteLn(D.GetRow(3, A, B, C, E, F, G))",
         "True\n3\n0\nTrue\n50\n1\n1\n2\n3\n4\nFalse\n",
         {},
         [](TnvDocument &d) {
             // SetRow adds the rows up to index 2 but no column, so the table has three rows and a
             // width of 0. GetRow for index 3, just past them, returns False.
             ASSERT_EQ(d.Table().Rows.size(), 3u);
             EXPECT_EQ(d.Table().Rows[2].Zone.Right, 4);
             EXPECT_EQ(d.Table().Rows[2].Zone.Bottom, 6);
         }},
        {"WriteLn(D.PrepareTable(4, 6)); WriteLn(D.ColumnCount); WriteLn(D.RowCount);"
         "WriteLn(D.PrepareTable(-1, 6)); WriteLn(D.PrepareTable(4, -1)); WriteLn(D.RowCount)",
         "True\n4\n6\nFalse\nFalse\n6\n",
         {},
         [](TnvDocument &d) {
             // The arguments are columns, then rows, so each of the six rows has four cells. The
             // negative sizes that follow in the script are refused and the six rows stay.
             for (const TnvMetaTableDataRow &r : d.Table().Rows)
                 EXPECT_EQ(r.Columns.size(), 4u);
             for (const TnvMetaTableDataHeaderField &h : d.Table().Header)
                 EXPECT_TRUE(h.Name.empty());
         }},
    });
}

TEST_F(DocumentScriptTest, BlobAccessors) {
    // Prepares a document with one blob, so index 0 is the single valid one and 1 and -1 must
    // raise an error. An error ends the script, so each bad call needs a case of its own.
    auto blob = [](TnvDocument &d) {
        d.AddBlob(u"", u"mem", "abc", u"text/plain", u".txt", false, u"", u"Invoice", "OWN", -1,
                  nvCM_None);
    };
    // The data size goes beyond 32 bits: 5000000000 comes back unchanged. The page count reads -1,
    // as the script passes none. Encryption accepts 2, the highest number, since 3 is refused
    // along with -1.
    Expect({
        {"WriteLn(D.AddBlob2('', 'mem', 'abc', 'text/plain', '.txt', False, '', 'Invoice'));"
         "WriteLn(D.BlobCount); WriteLn(D.GetBlobName(0)); WriteLn(D.GetBlobId(0) = '');"
         "WriteLn(D.GetBlobMimeType(0)); WriteLn(D.GetBlobDocType(0));"
         "WriteLn(D.SetBlobDocType(0, 'X')); WriteLn(D.GetBlobDocType(0));"
         "WriteLn(D.SetBlobName(0, 'n')); WriteLn(D.GetBlobName(0));"
         "WriteLn(D.SetBlobEncryption(0, 2)); WriteLn(D.GetBlobEncryption(0));"
         "WriteLn(D.SetBlobDataSize(0, 5000000000)); WriteLn(D.GetBlobDataSize(0));"
         "WriteLn(D.GetBlobPageCount(0)); WriteLn(D.GetBlobLink(0) = '')",
         "True\n1\nmem\nTrue\ntext/"
         "plain\nInvoice\nTrue\nX\nTrue\nn\nTrue\n2\nTrue\n5000000000\n-1\n"
         "True\n"},
        // The server's reference id, not the blob's own id.
        {"WriteLn(D.GetBlobId(0))", "REF\n",
         [&](TnvDocument &d) {
             blob(d);
             // The blob now carries both ids; the script must see this one and not "OWN". A blob
             // added by a script has no reference id yet, so the first case reads an empty text.
             d.Blobs()[0].BlobRefId = "REF";
         }},
        {"WriteLn(D.GetBlobName(1))", "error: invalid blob index (1)", blob},
        {"WriteLn(D.GetBlobSize(-1))", "error: invalid blob index (-1)", blob},
        {"D.SetBlobEncryption(0, 3)", "error: invalid encryption method (3)", blob},
        {"D.SetBlobEncryption(0, -1)", "error: invalid encryption method (-1)", blob},
        {"WriteLn(D.AddBlob(''))", "error: invalid file information - empty data and filename"},
    });
}

TEST_F(DocumentScriptTest, HeaderValuesAndArgumentNumbers) {
    // Some header values are cut to what the document keeps: 40 characters assigned to Id leave
    // the first 32, and Version keeps the low 32 bits, so 4294967297 (2^32 + 1) reads back as 1
    // while 4294967295 fits. State and Task are checked instead: states 10 and -1 and task 4 raise
    // an error.
    Expect({
        {"D.State := 3; WriteLn(D.State); D.Task := 3; WriteLn(D.Task);"
         "D.Id := '0123456789012345678901234567890123456789'; WriteLn(D.Id);"
         "D.Version := 4294967297; WriteLn(D.Version); D.Version := 4294967295;"
         "WriteLn(D.Version); D.OriginPath := 'o'; D.ConversionScheme := 'c';"
         "D.PreScriptScheme := 'p'; D.Language := 'DE'; WriteLn(D.Origin); WriteLn(D.FileName = "
         "'')",
         "3\n3\n01234567890123456789012345678901\n1\n4294967295\n0\nTrue\n",
         {},
         [](TnvDocument &d) {
             // The script's names differ from the members: OriginPath is stored in Origin,
             // ConversionScheme in ConvertScheme and PreScriptScheme in ScriptScheme. The script's
             // own Origin is a different thing, a number that is 0 for a new document, and 0 is
             // also what Delete rejects as unknown.
             EXPECT_EQ(d.Document.Origin, u"o");
             EXPECT_EQ(d.Document.ConvertScheme, u"c");
             EXPECT_EQ(d.Document.ScriptScheme, u"p");
             EXPECT_EQ(d.Document.Language, "DE");
         }},
        {"D.State := 10", "error: invalid state (10)"},
        {"D.State := -1", "error: invalid state (-1)"},
        {"D.Task := 4", "error: invalid task (4)"},
        {"D.SaveToWenk('q', 0)", "error: invalid parameters"},
        {"D.Delete('u')", "error: unknown data origin (0)"},
    });
}

TEST_F(DocumentScriptTest, FilesThroughTheClass) {
    const std::string f = dir_ + "/doc.json";
    const std::string x = dir_ + "/doc.xml";
    // The origin becomes 3 once the document is saved to a file and is 0 again after Clear.
    // ClearFields before each load makes sure the field comes from the file and not from memory.
    // After the load the file name is that of the JSON file, though the XML file was saved last.
    // Loading a missing file returns False and raises no error.
    Expect({
        {"D.SetFieldValue('a', 1); WriteLn(D.SaveToFile('" + f +
             "')); WriteLn(D.Origin);"
             "WriteLn(D.SaveToFile('" +
             x + "', False)); D.ClearFields; WriteLn(D.LoadFromFile('" + f +
             "')); WriteLn(D.GetFieldValue('a', 0)); WriteLn(D.FileName = '" + f +
             "');"
             "D.ClearFields; WriteLn(D.LoadFromFile('" +
             x +
             "')); WriteLn(D.FieldCount);"
             "WriteLn(D.Clear); WriteLn(D.Origin); WriteLn(D.LoadFromFile('" +
             dir_ + "/none.xml'))",
         "True\n3\nTrue\nTrue\n1\nTrue\nTrue\n1\nTrue\n0\nFalse\n"},
    });
}

// XML and JSON travel as UTF-8: a wide text and a byte string of the same document both
// keep characters beyond any 8-bit code page.
TEST_F(DocumentScriptTest, XmlAndJsonKeepEveryCharacter) {
    TnvDocument source;
    source.SetField(u"t", u"t", Variant(Utf8ToString("Grüße ł €")));
    // X8 and J8 hold the document as byte strings, while A and B in the script receive XML and
    // JSON from the properties. The four reads thus cover each format in both string forms.
    const std::map<std::string, Variant> vars = {{"X8", Variant::FromAnsiString(source.GetXML())},
                                                 {"J8", Variant::FromAnsiString(source.GetJSON())}};
    for (auto lang : {engine::ScriptLanguage::Pascal, engine::ScriptLanguage::Basic}) {
        doc_ = std::make_unique<TnvDocument>();
        EXPECT_EQ(Run("D.SetFieldValue('t', 'Grüße ł €'); A := D.XML; B := D.JSON;"
                      "D.ClearFields; D.XML := A; WriteLn(D.GetFieldValue('t', '-'));"
                      "D.ClearFields; D.JSON := B; WriteLn(D.GetFieldValue('t', '-'));"
                      "D.ClearFields; D.XML := X8; WriteLn(D.GetFieldValue('t', '-'));"
                      "D.ClearFields; D.JSON := J8; WriteLn(D.GetFieldValue('t', '-'))",
                      lang, vars),
                  "Grüße ł €\nGrüße ł €\nGrüße ł €\nGrüße ł €\n");
    }
}

TEST(DocumentScriptLibrary, ListsEveryMethodAndProperty) {
    const auto lib = TnvDocumentScriptLibrary::Library();
    const engine::ClassDef *c = lib->FindClass(u"TnvDocument");
    ASSERT_NE(c, nullptr);
    const std::vector<std::u16string> methods = {u"Create",
                                                 u"Clear",
                                                 u"ClearFields",
                                                 u"ClearTable",
                                                 u"ClearBlobs",
                                                 u"LoadFromFile",
                                                 u"LoadFromQueue",
                                                 u"LoadFromWenk",
                                                 u"SaveToFile",
                                                 u"SaveToQueue",
                                                 u"SaveToWenk",
                                                 u"Upload",
                                                 u"DeleteBlobFiles",
                                                 u"Delete",
                                                 u"AddBlob",
                                                 u"AddBlob2",
                                                 u"SetFieldValue",
                                                 u"SetFieldValue2",
                                                 u"SetField",
                                                 u"GetFieldValue",
                                                 u"GetField",
                                                 u"GetBlobName",
                                                 u"SetBlobName",
                                                 u"GetBlobLink",
                                                 u"GetBlobId",
                                                 u"GetBlobDate",
                                                 u"GetBlobSize",
                                                 u"GetBlobDataSize",
                                                 u"SetBlobDataSize",
                                                 u"GetBlobMimeType",
                                                 u"GetBlobPageCount",
                                                 u"GetBlobDocType",
                                                 u"SetBlobDocType",
                                                 u"GetBlobEncryption",
                                                 u"SetBlobEncryption",
                                                 u"SetCellValue",
                                                 u"SetCell",
                                                 u"GetCellValue",
                                                 u"GetCell",
                                                 u"SetRow",
                                                 u"GetRow",
                                                 u"GetColumnId",
                                                 u"GetColumnName",
                                                 u"PrepareTable",
                                                 u"ExecutePluvex"};
    const std::vector<std::u16string> properties = {u"BlobCount",
                                                    u"FieldCount",
                                                    u"ColumnCount",
                                                    u"RowCount",
                                                    u"XML",
                                                    u"JSON",
                                                    u"IncludeProcessOptions",
                                                    u"Origin",
                                                    u"FileName",
                                                    u"Id",
                                                    u"StackId",
                                                    u"Version",
                                                    u"State",
                                                    u"Task",
                                                    u"Retries",
                                                    u"Priority",
                                                    u"CreationDate",
                                                    u"ChangeDate",
                                                    u"RetryDate",
                                                    u"CheckSum",
                                                    u"KeyHash",
                                                    u"UserName",
                                                    u"Client",
                                                    u"Application",
                                                    u"Project",
                                                    u"Destination",
                                                    u"ExportTitle",
                                                    u"ExportService",
                                                    u"EngineBuffer",
                                                    u"ScriptBuffer",
                                                    u"PostScriptScheme",
                                                    u"ExportScheme",
                                                    u"Repository",
                                                    u"ProcessLog",
                                                    u"Subject",
                                                    u"Messages",
                                                    u"OriginPath",
                                                    u"ConversionScheme",
                                                    u"PreScriptScheme",
                                                    u"Language",
                                                    u"MetaDataBuffer",
                                                    u"MetaTableDataBuffer"};
    // The loops below look up just the names listed, so a line lost from a list would go unnoticed
    // without these two counts. A new member needs its name added above and the count raised.
    EXPECT_EQ(methods.size(), 45u);
    EXPECT_EQ(properties.size(), 42u);
    for (const auto &m : methods)
        EXPECT_NE(c->FindMethod(m), nullptr) << S(m);
    for (const auto &p : properties)
        EXPECT_NE(c->FindProperty(p), nullptr) << S(p);
    // The arguments a script may leave out, and the by-reference ones.
    EXPECT_EQ(c->FindMethod(u"SaveToWenk")->OptionalCount, 3);
    // SetFieldValue reads its arguments by their number, two or three in the cases above, so
    // trailing ones must be optional for the engine. A single argument is refused with "invalid
    // arg count".
    EXPECT_EQ(c->FindMethod(u"SetFieldValue")->OptionalCount, 2);
    // Bit n stands for argument n, counted from 0. 0x3FE is bits 1 to 9: the field stays by value
    // and nine results come back through the script's variables. When the field is not found, the
    // variable keeps its text, as the 'keep' case shows.
    EXPECT_EQ(c->FindMethod(u"GetField")->ByRefMask, 0x3FEu);
    EXPECT_EQ(c->FindMethod(u"GetCell")->ByRefMask, 0x1FCu);
    EXPECT_EQ(c->FindMethod(u"GetRow")->ByRefMask, 0x7Eu);
    // Bits 2 and 3 are the form and the accuracy; the file and project before them and the
    // instance and code after them go by value.
    EXPECT_EQ(c->FindMethod(u"ExecutePluvex")->ByRefMask, 0xCu);
}

} // namespace
