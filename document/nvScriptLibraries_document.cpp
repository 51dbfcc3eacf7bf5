// TnvDocumentScriptLibrary: the document object for scripts. Fields are found by index or by
// name, cell writes grow the table and name new columns, geometry travels through by-reference
// arguments, and a few methods take their arguments in several numbers.
#include "document/nvScriptLibraries_document.h"

#include "document/nvDocument.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/BindingTyped.h"

#include <algorithm>
#include <limits>

namespace nv {

namespace {

using engine::CallContext;
using engine::ResultKind;
using D = TnvDocument;

// The largest row or column number whose count (number + 1) is still an Integer.
constexpr int64_t kDocLibMaxIndex = std::numeric_limits<int32_t>::max() - 1;

// Handlers that take a CallContext get their object here, while the typed lambdas receive it as a
// parameter. Throwing on a missing instance keeps those handlers from using a null reference.
D &doclib_self(CallContext &ctx) {
    D *d = ctx.CurrentInstance<D>();
    if (!d)
        throw EInvalidPointer(std::string_view("TnvDocument method called without an object"));
    return *d;
}

String doclib_num(int64_t v) {
    return IntToStr(v);
}

// The blob accessors below go through this check, so a bad index raises an error in the script
// instead of returning a default. The reference points into the document's blob list: do not keep
// it across calls that add or delete blobs.
TnvBlob &doclib_blob(D &d, int32_t Index) {
    if (Index < 0 || Index >= d.BlobCount())
        throw EArgumentException(u"invalid blob index (" + doclib_num(Index) + u")");
    return d.Blobs()[static_cast<size_t>(Index)];
}

// An ordinal read for an enumeration of Count values; Text names it in the error.
int64_t doclib_ordinal(const Variant &v, int64_t Count, const char16_t *Text) {
    // The number is read in 64 bits so that the range check sees it whole; cut to 32 bits,
    // 4294967296 would arrive as 0 and be accepted. Count is exclusive, so callers pass their last
    // enumerator plus one.
    const int64_t n = v.AsInt64();
    if (n < 0 || n >= Count)
        throw EArgumentException(String(u"invalid ") + Text + u" (" + doclib_num(n) + u")");
    return n;
}

// The field a script names: an integer Variant is its index, any other value its internal
// or external name (the first field matching either). nullptr when there is none.
const TnvMetaField *doclib_find_field(D &d, const Variant &Field) {
    // A script may pass a variable by reference, so the type test has to look at the value behind
    // it.
    const Variant &f = Field.Deref();
    const TnvMetaData &fields = d.Fields();
    if (f.IsInteger()) {
        // An integer outside the list ends the search with nullptr; it is not tried as a name. The
        // test for a negative index must come before the cast to size_t.
        const int64_t i = f.AsInt64();
        return i >= 0 && i < int64_t(fields.size()) ? &fields[size_t(i)] : nullptr;
    }
    const String name = VarToStr(f);
    for (const TnvMetaField &m : fields)
        if (m.IntField == name || m.ExtField == name)
            return &m;
    return nullptr;
}

// The document's column look-up without copying a text argument: an integer Variant is the
// column number as it is, any other value the first column whose name or external name
// equals its text; -1 when none does.
int64_t doclib_column_id(D &d, const Variant &ColumnArg) {
    // An integer is returned unchecked on purpose of its two users: doclib_find_cell tests it
    // against the table, while doclib_set_cell may grow the table up to it.
    const Variant &Column = ColumnArg.Deref();
    if (Column.IsInteger())
        return Column.AsInt64();
    // The view in name may point into scratch, so scratch has to live as long as name is used.
    String scratch;
    const StringView name = engine::TextOf(Column, scratch);
    const TnvMetaTableDataHeader &h = d.Table().Header;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i].Name == name || h[i].ExtName == name)
            return int64_t(i);
    return -1;
}

// The cell a script names; nullptr outside the table.
TnvMetaTableDataColumnField *doclib_find_cell(D &d, const Variant &Column, int64_t Row) {
    const int64_t c = doclib_column_id(d, Column);
    TnvMetaTableData &t = d.Table();
    // The -1 of an unknown column name is caught here together with column numbers and rows
    // outside the table.
    if (c < 0 || c >= int64_t(t.Header.size()) || Row < 0 || Row >= int64_t(t.Rows.size()))
        return nullptr;
    TnvMetaTableDataRow &r = t.Rows[size_t(Row)];
    // A row can hold fewer cells than the header has columns. Reading treats such a cell as
    // absent, whereas doclib_set_cell fills the row up.
    return size_t(c) < r.Columns.size() ? &r.Columns[size_t(c)] : nullptr;
}

// The six geometry values in the order in which scripts pass them. doclib_geometry fills the
// struct by position, so the members must not be reordered on their own.
struct DocLibGeometry {
    double Confidence;
    int32_t Page;
    double Left, Top, Width, Height;
};

// Reads Confidence, Page, Left, Top, Width and Height from arguments First to First + 5.
DocLibGeometry doclib_geometry(const CallContext &ctx, int First) {
    // With First = 3, as in SetCell, this reads arguments 3 to 8; with First = 1, as in SetRow,
    // arguments 1 to 6.
    return {ctx.GetInputArgAsFloat(First),     ctx.GetInputArgAsInteger(First + 1),
            ctx.GetInputArgAsFloat(First + 2), ctx.GetInputArgAsFloat(First + 3),
            ctx.GetInputArgAsFloat(First + 4), ctx.GetInputArgAsFloat(First + 5)};
}

TRelRect doclib_rect(const DocLibGeometry &g) {
    TRelRect r;
    r.Left = g.Left;
    r.Top = g.Top;
    r.Width = g.Width;
    r.Height = g.Height;
    // Scripts pass no right or bottom edge, so both are derived here to agree with the size: Left
    // 0.25 and Width 0.5 give Right 0.75.
    r.Right = g.Left + g.Width;
    r.Bottom = g.Top + g.Height;
    return r;
}

// Writes Confidence, Page, Left, Top, Width and Height to arguments First to First + 5.
void doclib_put_geometry(CallContext &ctx, int First, double Confidence, int32_t Page,
                         const TRelRect &Zone) {
    // The order is that of doclib_geometry, so values fetched with GetCell or GetRow can be passed
    // back to SetCell or SetRow unchanged. Each method that calls this must include the six
    // arguments in the mask of its registration.
    ctx.SetInputArg(First, Variant(Confidence));
    ctx.SetInputArg(First + 1, Variant(Page));
    ctx.SetInputArg(First + 2, Variant(Zone.Left));
    ctx.SetInputArg(First + 3, Variant(Zone.Top));
    ctx.SetInputArg(First + 4, Variant(Zone.Width));
    ctx.SetInputArg(First + 5, Variant(Zone.Height));
}

// Grows the table to at least Columns x Rows (never shrinking); the cell bound counts the
// table as it will be.
bool doclib_grow(D &d, int64_t Columns, int64_t Rows) {
    const TnvMetaTableData &t = d.Table();
    // Taking the larger of wanted and present size means a request for 6 columns x 2 rows on a
    // table of 4 x 10 becomes 6 x 10, and ResizeTable checks 60 cells, not 12.
    const int64_t c = std::max<int64_t>(Columns, int64_t(t.Header.size()));
    const int64_t r = std::max<int64_t>(Rows, int64_t(t.Rows.size()));
    // Both counts are still 64-bit here; the test must stay before the casts, which would
    // otherwise cut off large values.
    if (c > std::numeric_limits<int32_t>::max() || r > std::numeric_limits<int32_t>::max())
        return false;
    return d.ResizeTable(int32_t(c), int32_t(r), false);
}

// The cell write of SetCellValue and SetCell (Geometry: SetCell's zone, else nullptr).
bool doclib_set_cell(D &d, const Variant &ColumnArg, int64_t Row, const Variant &Value,
                     const DocLibGeometry *Geometry) {
    const Variant &Column = ColumnArg.Deref();
    // The upper limit keeps Row + 1 within an Integer, as the row count needs. Out-of-range rows
    // and columns return false and leave the table as it was.
    if (Row < 0 || Row > kDocLibMaxIndex)
        return false;
    int64_t col = 0;
    bool created = false;
    if (Column.IsInteger()) {
        // A column number may lie beyond the header. The columns up to it are then created without
        // names, and later writes under new names fill those first.
        col = Column.AsInt64();
        if (col < 0 || col > kDocLibMaxIndex)
            return false;
    } else {
        col = doclib_column_id(d, Column);
        // An unknown name takes the first unnamed column, or a new one at the end. With the
        // headers "A" and "", writing to "Total" uses column 1; with "A" and "B" it uses column 2.
        if (col < 0) {
            col = d.GetEmptyTableColumn();
            created = true;
        }
    }
    // Growing may move the header and the rows in memory, so references into the table are taken
    // only afterwards. A refused size returns here before a name has been set.
    if (!doclib_grow(d, col + 1, Row + 1))
        return false;
    TnvMetaTableData &t = d.Table();
    if (created) {
        // Both names get the text, so the next write under it finds this column instead of
        // creating another. The column type comes from this first value; later writes do not
        // change it.
        TnvMetaTableDataHeaderField &h = t.Header[size_t(col)];
        h.Name = h.ExtName = VarToStr(Column);
        h.VarType = TnvTypes::GetVarType(Value.Deref());
    }
    // A row read from a document may hold fewer cells than the header has columns.
    TnvMetaTableDataColumn &cells = t.Rows[size_t(Row)].Columns;
    if (cells.size() < t.Header.size())
        cells.resize(t.Header.size());
    TnvMetaTableDataColumnField &cell = cells[size_t(col)];
    // The value behind a reference is stored, so the cell does not depend on the script's
    // variable.
    cell.Value = Value.Deref();
    // SetCellValue passes no geometry, so a cell it overwrites keeps the confidence, page and zone
    // it had.
    if (Geometry) {
        cell.Confidence = Geometry->Confidence;
        cell.Page = Geometry->Page;
        cell.Zone = doclib_rect(*Geometry);
    }
    return true;
}

// SetFieldValue2 and SetField: names, value, confidence, zone text and page.
void doclib_set_field_full(CallContext &ctx) {
    D &d = doclib_self(ctx);
    // The zone arrives as one text in argument 4, unlike the cell and row methods, which take its
    // parts as separate numbers.
    const TRelRect zone = TnvTypes::StrToFloatRect(ctx.GetInputArgAsString(4));
    ctx.ReturnOutputArg(Variant(d.SetField(
        ctx.GetInputArgAsWideString(0), ctx.GetInputArgAsWideString(1), ctx.GetInputArg(2),
        ctx.GetInputArgAsFloat(3), zone, ctx.GetInputArgAsInteger(5))));
}

// The record's ids keep at most their first 32 characters.
TIdType doclib_id(const Variant &v) {
    return TIdType(v.Deref().AsAnsiString());
}

// XML and JSON written by a script: a byte string as it is, any other value's text as UTF-8.
AnsiString doclib_document_text(const Variant &v) {
    const Variant &d = v.Deref();
    // Bytes are passed on untouched because text that is already UTF-8 would be damaged by a
    // second conversion.
    if (d.VType() == varString)
        return d.AsAnsiString();
    return StringToUtf8(VarToStr(d));
}

// Methods with a fixed list of inputs are registered as typed lambdas. Those with optional
// arguments, or with results written back into arguments, take the CallContext and read their
// arguments by number, counted from 0. Where a registration ends in a hexadecimal mask, bit i
// stands for argument i, and the bits set are those of the arguments the handler writes.
void doclib_methods(engine::ClassDef &c) {
    c.AddOwnedConstructor<D>(u"Create", [] { return new D(); });
    c.AddMethod(u"Clear", [](D &d) { return d.Clear(); });
    c.AddMethod(u"ClearFields", [](D &d) { return d.ClearFields(); });
    c.AddMethod(u"ClearTable", [](D &d) { return d.ClearTable(); });
    c.AddMethod(u"ClearBlobs", [](D &d) { return d.ClearBlobs(); });
    c.AddMethod(u"LoadFromFile", [](D &d, String FileName) { return d.LoadFromFile(FileName); });
    c.AddMethod(u"LoadFromQueue", [](D &d, TIdType DocId) { return d.LoadFromQueue(DocId.Str()); });
    c.AddMethod(
        u"LoadFromWenk", 2,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            // The count is tested before argument 0 is read. The page count is only requested when
            // a second argument is present and true.
            if (ctx.InputArgCount() != 1 && ctx.InputArgCount() != 2)
                throw Exception(std::string_view("invalid parameter"));
            const bool pages = ctx.InputArgCount() == 2 && ctx.GetInputArgAsBoolean(1);
            ctx.ReturnOutputArg(
                Variant(d.LoadFromWenk(doclib_id(ctx.GetInputArg(0)).Str(), pages)));
        },
        ResultKind::Boolean, 1);
    c.AddMethod(
        u"SaveToFile", 2,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            const bool zip = ctx.InputArgCount() == 2 && ctx.GetInputArgAsBoolean(1);
            ctx.ReturnOutputArg(Variant(d.SaveToFile(ctx.GetInputArgAsString(0), zip)));
        },
        ResultKind::Boolean, 1);
    c.AddMethod(u"SaveToQueue", [](D &d, bool AllowUpdate, int32_t Mode, String Uploader) {
        return d.SaveToQueue(AllowUpdate, TnvTransferMode(Mode), Uploader);
    });
    // The arguments are queue, transfer mode, uploader and an optional update flag. Without the
    // flag a new tack is created. With it set, SaveToWenk updates the existing one and uses only
    // the uploader, so queue and mode have no effect.
    c.AddMethod(
        u"SaveToWenk", 4,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            if (ctx.InputArgCount() != 3 && ctx.InputArgCount() != 4)
                throw Exception(std::string_view("invalid parameters"));
            const bool update = ctx.InputArgCount() == 4 && ctx.GetInputArgAsBoolean(3);
            ctx.ReturnOutputArg(Variant(d.SaveToWenk(ctx.GetInputArgAsString(0),
                                                     TnvTransferMode(ctx.GetInputArgAsInteger(1)),
                                                     ctx.GetInputArgAsString(2), update)));
        },
        ResultKind::Boolean, 3);
    c.AddMethod(u"Upload", [](D &d, String Url) { return d.Upload(Url); });
    c.AddMethod(u"DeleteBlobFiles", [](D &d) { return d.DeleteBlobFiles(); });
    c.AddMethod(u"Delete", [](D &d, String UserName) { return d.Delete(UserName); });
    // Only the file name comes from the script; the id stays empty and the size is passed as -1.
    c.AddMethod(u"AddBlob", [](D &d, String FileName) {
        return d.AddBlob(FileName, String(), AnsiString(), String(), String(), false, String(),
                         String(), AnsiString(), -1, nvCM_None);
    });
    // Id, data size and encryption are not parameters here. A script that needs the last two sets
    // them afterwards with SetBlobDataSize and SetBlobEncryption.
    c.AddMethod(u"AddBlob2",
                [](D &d, String FileName, String BlobName, AnsiString BlobData, String MimeType,
                   String Extension, bool ByRef, String RefPath, String DocType) {
                    return d.AddBlob(FileName, BlobName, BlobData, MimeType, Extension, ByRef,
                                     RefPath, DocType, AnsiString(), -1, nvCM_None);
                });
    c.AddMethod(
        u"SetFieldValue", 3,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            int32_t i = 0;
            // With two arguments the one name serves as internal and external name; with three
            // they are given separately and the value moves from argument 1 to argument 2. The
            // handler tells the forms apart by the count alone, so any other count is an error.
            if (ctx.InputArgCount() == 2) {
                const String name = ctx.GetInputArgAsWideString(0);
                i = d.SetField(name, name, ctx.GetInputArg(1));
            } else if (ctx.InputArgCount() == 3) {
                i = d.SetField(ctx.GetInputArgAsWideString(0), ctx.GetInputArgAsWideString(1),
                               ctx.GetInputArg(2));
            } else {
                throw Exception(std::string_view("invalid arg count"));
            }
            ctx.ReturnOutputArg(Variant(i));
        },
        ResultKind::Integer, 2);
    // Both script names share one handler, so a change to it affects both.
    c.AddMethod(u"SetFieldValue2", 6, &doclib_set_field_full, ResultKind::Integer);
    c.AddMethod(u"SetField", 6, &doclib_set_field_full, ResultKind::Integer);
    // Default is returned only when the field does not exist; a field that exists with an empty
    // value returns that value.
    c.AddMethod(u"GetFieldValue", [](D &d, const Variant &Field, Variant Default) -> Variant {
        const TnvMetaField *f = doclib_find_field(d, Field);
        return f ? f->VarValue : Default;
    });
    // The mask 0x3FE has bits 1 to 9 set: the two names, the value and the six geometry values
    // starting at argument 4. Argument 0 is the field looked for and is only read.
    c.AddMethod(
        u"GetField", 10,
        [](CallContext &ctx) {
            const TnvMetaField *f = doclib_find_field(doclib_self(ctx), ctx.GetInputArg(0));
            // The result is set before the early return, so a miss returns False and leaves the
            // script's variables as they were.
            ctx.ReturnOutputArg(Variant(f != nullptr));
            if (!f)
                return;
            ctx.SetInputArg(1, Variant(f->IntField));
            ctx.SetInputArg(2, Variant(f->ExtField));
            ctx.SetInputArg(3, f->VarValue);
            doclib_put_geometry(ctx, 4, f->Confidence, f->Page, f->Zone);
        },
        ResultKind::Boolean, 0, 0x3FEu);

    // ---- blobs ----
    c.AddMethod(u"GetBlobName", [](D &d, int32_t I) { return doclib_blob(d, I).BlobName; });
    // The blob setters return true whenever they return at all, since a bad index throws in
    // doclib_blob.
    c.AddMethod(u"SetBlobName", [](D &d, int32_t I, String Name) {
        doclib_blob(d, I).BlobName = std::move(Name);
        return true;
    });
    c.AddMethod(u"GetBlobLink", [](D &d, int32_t I) { return doclib_blob(d, I).BlobLink; });
    // This is the blob's BlobRefId, not the Id that the document's DeleteBlob and UpdateBlob
    // compare with.
    c.AddMethod(u"GetBlobId",
                [](D &d, int32_t I) { return AnsiToString(doclib_blob(d, I).BlobRefId); });
    // The date is wrapped in DateValue so that the script receives a date and not a plain number.
    c.AddMethod(u"GetBlobDate",
                [](D &d, int32_t I) { return engine::DateValue{doclib_blob(d, I).BlobDate}; });
    c.AddMethod(u"GetBlobSize", [](D &d, int32_t I) { return doclib_blob(d, I).BlobSize; });
    c.AddMethod(u"GetBlobDataSize", [](D &d, int32_t I) { return doclib_blob(d, I).DataSize; });
    // Only the recorded number changes; BlobSize and the blob's data stay as they are.
    c.AddMethod(u"SetBlobDataSize", [](D &d, int32_t I, int64_t Size) {
        doclib_blob(d, I).DataSize = Size;
        return true;
    });
    c.AddMethod(u"GetBlobMimeType", [](D &d, int32_t I) { return doclib_blob(d, I).MimeType; });
    c.AddMethod(u"GetBlobPageCount", [](D &d, int32_t I) { return doclib_blob(d, I).PageCount; });
    c.AddMethod(u"GetBlobDocType", [](D &d, int32_t I) { return doclib_blob(d, I).DocType; });
    c.AddMethod(u"SetBlobDocType", [](D &d, int32_t I, String DocType) {
        doclib_blob(d, I).DocType = std::move(DocType);
        return true;
    });
    c.AddMethod(u"GetBlobEncryption",
                [](D &d, int32_t I) { return int32_t(doclib_blob(d, I).Encryption); });
    // The method is taken as a Variant so that doclib_ordinal sees the full number. nvCM_AES256 is
    // the highest value accepted, and a refused one throws before the blob is changed.
    c.AddMethod(u"SetBlobEncryption", [](D &d, int32_t I, Variant Method) {
        TnvBlob &b = doclib_blob(d, I);
        b.Encryption = TnvCryptingMethod(
            doclib_ordinal(Method, int64_t(nvCM_AES256) + 1, u"encryption method"));
        return true;
    });

    // ---- table ----
    c.AddMethod(
        u"SetCellValue", 3,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            // The row is read in 64 bits, so a number too large for an Integer reaches the range
            // check whole and gives False.
            ctx.ReturnOutputArg(Variant(doclib_set_cell(
                d, ctx.GetInputArg(0), ctx.GetInputArgAsInt64(1), ctx.GetInputArg(2), nullptr)));
        },
        ResultKind::Boolean);
    // Arguments 0 to 2 are column, row and value as in SetCellValue; 3 to 8 are the geometry,
    // which replaces that of the cell completely.
    c.AddMethod(
        u"SetCell", 9,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            const DocLibGeometry g = doclib_geometry(ctx, 3);
            ctx.ReturnOutputArg(Variant(doclib_set_cell(
                d, ctx.GetInputArg(0), ctx.GetInputArgAsInt64(1), ctx.GetInputArg(2), &g)));
        },
        ResultKind::Boolean);
    // Reading never grows the table: a cell outside it gives Default, while an existing cell gives
    // its own value even when that is empty.
    c.AddMethod(u"GetCellValue",
                [](D &d, const Variant &Column, int64_t Row, Variant Default) -> Variant {
                    const TnvMetaTableDataColumnField *cell = doclib_find_cell(d, Column, Row);
                    return cell ? cell->Value : Default;
                });
    // The mask 0x1FC has bits 2 to 8 set: the value in argument 2 and the geometry in 3 to 8. When
    // there is no such cell, they are left alone.
    c.AddMethod(
        u"GetCell", 9,
        [](CallContext &ctx) {
            const TnvMetaTableDataColumnField *cell =
                doclib_find_cell(doclib_self(ctx), ctx.GetInputArg(0), ctx.GetInputArgAsInt64(1));
            ctx.ReturnOutputArg(Variant(cell != nullptr));
            if (!cell)
                return;
            ctx.SetInputArg(2, cell->Value);
            doclib_put_geometry(ctx, 3, cell->Confidence, cell->Page, cell->Zone);
        },
        ResultKind::Boolean, 0, 0x1FCu);
    c.AddMethod(
        u"SetRow", 7,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            const int64_t row = ctx.GetInputArgAsInt64(0);
            const DocLibGeometry g = doclib_geometry(ctx, 1);
            // The order of the tests matters: row + 1 is only handed on once row is known to be in
            // range. Passing 0 columns keeps the present width, as doclib_grow takes the larger
            // count. Row 7 on a table of 4 rows grows it to 8, and rows 4 to 7 are new.
            bool ok = row >= 0 && row <= kDocLibMaxIndex && doclib_grow(d, 0, row + 1);
            if (ok) {
                // The row is looked up after growing, which may have moved the rows. Its cells
                // keep their values; only the geometry of the row itself is set.
                TnvMetaTableDataRow &r = d.Table().Rows[size_t(row)];
                r.Confidence = g.Confidence;
                r.Page = g.Page;
                r.Zone = doclib_rect(g);
            }
            ctx.ReturnOutputArg(Variant(ok));
        },
        ResultKind::Boolean);
    c.AddMethod(
        u"GetRow", 7,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            const int64_t row = ctx.GetInputArgAsInt64(0);
            // Unlike SetRow, this does not grow the table; a missing row returns False with the
            // arguments unchanged. The mask 0x7E covers arguments 1 to 6.
            const bool ok = row >= 0 && row < int64_t(d.Table().Rows.size());
            ctx.ReturnOutputArg(Variant(ok));
            if (!ok)
                return;
            const TnvMetaTableDataRow &r = d.Table().Rows[size_t(row)];
            doclib_put_geometry(ctx, 1, r.Confidence, r.Page, r.Zone);
        },
        ResultKind::Boolean, 0, 0x7Eu);
    // The reference is resolved here because GetTableColumnId looks at the Variant as it is. An
    // unknown name gives -1.
    c.AddMethod(u"GetColumnId",
                [](D &d, const Variant &Column) { return d.GetTableColumnId(Column.Deref()); });
    c.AddMethod(u"GetColumnName",
                [](D &d, int32_t Column) { return d.GetTableColumnName(Column); });
    // CanShrink is passed, unlike in the cell and row writes, so the table gets exactly this size.
    // On a table of 5 columns x 10 rows, PrepareTable(5, 3) drops rows 3 to 9 with their values.
    c.AddMethod(u"PrepareTable", [](D &d, int32_t Columns, int32_t Rows) {
        return d.ResizeTable(Columns, Rows, true);
    });
    c.AddMethod(
        u"ExecutePluvex", 6,
        [](CallContext &ctx) {
            D &d = doclib_self(ctx);
            // The form and the accuracy are arguments 2 and 3, so the optional instance and code
            // follow them as 4 and 5 and are empty when left out.
            const int n = ctx.InputArgCount();
            const String instance = n >= 5 ? ctx.GetInputArgAsString(4) : String();
            const String code = n >= 6 ? ctx.GetInputArgAsString(5) : String();
            String form;
            double accuracy = 0;
            const bool ok = TnvDocumentScriptLibrary::ExecutePluvex(d, ctx.GetInputArgAsString(0),
                                                                    ctx.GetInputArgAsString(1),
                                                                    form, accuracy, instance, code);
            ctx.ReturnOutputArg(Variant(ok));
            // Both outputs are written back even when the result is False, unlike in GetField,
            // GetCell and GetRow. They are the bits 2 and 3 of the mask 0xC.
            ctx.SetInputArg(2, Variant(form));
            ctx.SetInputArg(3, Variant(accuracy));
        },
        ResultKind::Boolean, 2, 0xCu);
}

// A read-write text property over a wide-text member of the record.
void doclib_text_property(engine::ClassDef &c, String Name, String TDocumentQueueRecord::*Member) {
    // The member pointer is captured by value, because the accessors are called long after this
    // function has returned.
    c.AddProperty(
        std::move(Name), [Member](D &d) { return d.Document.*Member; },
        [Member](D &d, String v) { d.Document.*Member = std::move(v); });
}

void doclib_date_property(engine::ClassDef &c, String Name,
                          TDateTime TDocumentQueueRecord::*Member) {
    // The getter hands out a date, while the setter takes the plain number that the record stores.
    c.AddProperty(
        std::move(Name), [Member](D &d) { return engine::DateValue{d.Document.*Member}; },
        [Member](D &d, double v) { d.Document.*Member = v; });
}

// A property registered without a setter is read-only for scripts. The four counts follow from the
// lists themselves and change only through the methods.
void doclib_properties(engine::ClassDef &c) {
    c.AddProperty(u"BlobCount", [](D &d) { return d.BlobCount(); });
    c.AddProperty(u"FieldCount", [](D &d) { return d.FieldCount(); });
    c.AddProperty(u"ColumnCount", [](D &d) { return int64_t(d.Table().Header.size()); });
    c.AddProperty(u"RowCount", [](D &d) { return int64_t(d.Table().Rows.size()); });
    // The document's text is UTF-8 both ways: no character is lost to an 8-bit code page.
    c.AddProperty(
        u"XML", [](D &d) { return Utf8ToString(d.GetXML()); },
        [](D &d, const Variant &v) { d.SetXML(doclib_document_text(v)); });
    c.AddProperty(
        u"JSON", [](D &d) { return Utf8ToString(d.GetJSON()); },
        [](D &d, const Variant &v) { d.SetJSON(doclib_document_text(v)); });
    c.AddProperty(
        u"IncludeProcessOptions", [](D &d) { return d.IncludeProcessOptions(); },
        [](D &d, bool v) { d.SetIncludeProcessOptions(v); });
    // This is the number of the place the document came from. The record's text member Origin is a
    // different thing and is published as OriginPath.
    c.AddProperty(u"Origin", [](D &d) { return int32_t(d.OriginLocation()); });
    c.AddProperty(u"FileName", [](D &d) { return d.FileName(); });
    // The setter takes a Variant and goes through doclib_id, so a longer id is cut to the record's
    // length and reads back shortened.
    c.AddProperty(
        u"Id", [](D &d) { return AnsiToString(d.Document.Id.Str()); },
        [](D &d, const Variant &v) { d.Document.Id = doclib_id(v); });
    c.AddProperty(
        u"StackId", [](D &d) { return AnsiToString(d.Document.StackId.Str()); },
        [](D &d, const Variant &v) { d.Document.StackId = doclib_id(v); });
    // The record holds 32 unsigned bits. Widening to 64 bits on the way out keeps 4000000000
    // positive; on the way in only the low 32 bits are kept, so -1 is stored as 4294967295.
    c.AddProperty(
        u"Version", [](D &d) { return int64_t(d.Document.Version); },
        [](D &d, int64_t v) { d.Document.Version = uint32_t(uint64_t(v)); });
    // The number is checked before the cast, so the record never receives a state outside the
    // enumeration through this property. nvQS_Unknown is the highest one accepted.
    c.AddProperty(
        u"State", [](D &d) { return int32_t(d.Document.State); },
        [](D &d, const Variant &v) {
            d.Document.State =
                TnvQueueState(doclib_ordinal(v, int64_t(nvQS_Unknown) + 1, u"state"));
        });
    c.AddProperty(
        u"Task", [](D &d) { return int32_t(d.Document.Task); },
        [](D &d, const Variant &v) {
            d.Document.Task = TnvQueueTask(doclib_ordinal(v, int64_t(nvQT_Move) + 1, u"task"));
        });
    c.AddProperty(
        u"Retries", [](D &d) { return d.Document.Retries; },
        [](D &d, int32_t v) { d.Document.Retries = v; });
    c.AddProperty(
        u"Priority", [](D &d) { return d.Document.Priority; },
        [](D &d, int32_t v) { d.Document.Priority = v; });
    doclib_date_property(c, u"CreationDate", &TDocumentQueueRecord::CreationDate);
    doclib_date_property(c, u"ChangeDate", &TDocumentQueueRecord::ChangeDate);
    doclib_date_property(c, u"RetryDate", &TDocumentQueueRecord::RetryDate);
    // CheckSum and KeyHash have no setter, so scripts can read but not replace them.
    c.AddProperty(u"CheckSum", [](D &d) { return AnsiToString(d.Document.CheckSum.Str()); });
    c.AddProperty(u"KeyHash", [](D &d) { return AnsiToString(d.Document.KeyHash.Str()); });
    using R = TDocumentQueueRecord;
    doclib_text_property(c, u"UserName", &R::UserName);
    doclib_text_property(c, u"Client", &R::Client);
    doclib_text_property(c, u"Application", &R::Application);
    doclib_text_property(c, u"Project", &R::Project);
    doclib_text_property(c, u"Destination", &R::Destination);
    doclib_text_property(c, u"ExportTitle", &R::ExportTitle);
    doclib_text_property(c, u"ExportService", &R::ExportService);
    doclib_text_property(c, u"EngineBuffer", &R::EngineBuffer);
    doclib_text_property(c, u"ScriptBuffer", &R::ScriptBuffer);
    doclib_text_property(c, u"PostScriptScheme", &R::PostScriptScheme);
    doclib_text_property(c, u"ExportScheme", &R::ExportScheme);
    doclib_text_property(c, u"Repository", &R::Repository);
    doclib_text_property(c, u"ProcessLog", &R::ProcessLog);
    doclib_text_property(c, u"Subject", &R::Subject);
    doclib_text_property(c, u"Messages", &R::Messages);
    // The script names of these three differ from the members behind them: OriginPath is Origin,
    // ConversionScheme is ConvertScheme and PreScriptScheme is ScriptScheme.
    doclib_text_property(c, u"OriginPath", &R::Origin);
    doclib_text_property(c, u"ConversionScheme", &R::ConvertScheme);
    doclib_text_property(c, u"PreScriptScheme", &R::ScriptScheme);
    // Language and the two buffers are byte strings, so doclib_text_property does not fit them.
    // They pass without the UTF-8 conversion that XML and JSON get.
    c.AddProperty(
        u"Language", [](D &d) { return d.Document.Language; },
        [](D &d, AnsiString v) { d.Document.Language = std::move(v); });
    c.AddProperty(
        u"MetaDataBuffer", [](D &d) { return d.Document.MetaDataBuffer; },
        [](D &d, AnsiString v) { d.Document.MetaDataBuffer = std::move(v); });
    c.AddProperty(
        u"MetaTableDataBuffer", [](D &d) { return d.Document.MetaTableDataBuffer; },
        [](D &d, AnsiString v) { d.Document.MetaTableDataBuffer = std::move(v); });
}

} // namespace

// Registers the class in a library supplied by the caller, so it can also be added to one other
// than the shared library below.
void TnvDocumentScriptLibrary::Init(engine::Library &Lib) {
    engine::ClassDef &c = Lib.AddClass<D>(u"TnvDocument");
    doclib_methods(c);
    doclib_properties(c);
}

// The library is built on the first call and shared from then on; the initialisation of a local
// static runs once even when several threads arrive together. Init needs a library it can change,
// so it works on a local object that becomes const only when finished.
std::shared_ptr<const engine::Library> TnvDocumentScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvDocumentScriptLibrary");
        Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
