// The document object's edits: blobs, fields and the table.
#include "document/nvDocument.h"

#include "system/nvFiles.h"

#include <algorithm>

namespace nv {

namespace {

// The index of the first blob whose id is BlobId (exact); -1 when there is none.
int32_t document_blob_index(const TnvBlobs &Blobs, const AnsiString &BlobId) {
    for (size_t i = 0; i < Blobs.size(); ++i)
        if (Blobs[i].Id == BlobId)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace

// ---- Blobs ----

bool TnvDocument::DeleteBlob(int32_t BlobId, bool DeleteFiles) {
    // This overload counts by position, not by id. The range check comes before the iterator is
    // formed, because begin() + BlobId is only defined inside the list.
    if (BlobId < 0 || BlobId >= BlobCount())
        return false;
    const auto it = Document.Blobs.begin() + BlobId;
    // The file goes first, since the erase below destroys the entry and its BlobLink with it. An
    // entry with an empty link has no file to delete.
    if (DeleteFiles && !it->BlobLink.empty())
        TnvFiles::DeleteFile32(it->BlobLink, 0, false, false);
    // Later blobs move down by one: after deleting index 1 of four, the old index 2 is the new 1.
    // Code that deletes several blobs by index should therefore run from the end.
    Document.Blobs.erase(it);
    return true;
}

// Only the first blob with this id is removed, and an unknown id returns false. The looked-up
// index is an int32_t, so the inner call picks the overload by position.
bool TnvDocument::DeleteBlob(const AnsiString &BlobId, bool DeleteFiles) {
    const int32_t i = document_blob_index(Document.Blobs, BlobId);
    return i >= 0 && DeleteBlob(i, DeleteFiles);
}

bool TnvDocument::AddBlob(const String &FileName, const String &BlobName,
                          const AnsiString &BlobData, const String &MimeType,
                          const String &Extension, bool ByRef, const String &RefPath,
                          const String &DocType, const AnsiString &BlobId, int64_t DataSize,
                          TnvCryptingMethod Encryption) {
    // The -1 stands where UpdateBlob passes the index of an existing blob; otherwise both methods
    // hand over the same arguments.
    return AddQueueRecordBlob(Document, FileName, BlobName, BlobData, MimeType, Extension, ByRef,
                              RefPath, DocType, BlobId, -1, DataSize, Encryption);
}

bool TnvDocument::UpdateBlob(const String &FileName, const String &BlobName,
                             const AnsiString &BlobData, const String &MimeType,
                             const String &Extension, bool ByRef, const String &RefPath,
                             const String &DocType, const AnsiString &BlobId, int64_t DataSize,
                             TnvCryptingMethod Encryption) {
    // The blob to update is found by BlobId alone, so an unknown id returns false before the
    // document is touched.
    const int32_t i = document_blob_index(Document.Blobs, BlobId);
    if (i < 0)
        return false;
    return AddQueueRecordBlob(Document, FileName, BlobName, BlobData, MimeType, Extension, ByRef,
                              RefPath, DocType, BlobId, i, DataSize, Encryption);
}

// ---- Fields ----

int32_t TnvDocument::SetField(const String &IntField, const String &ExtField, const Variant &Value,
                              double Confidence, const TRelRect &Zone, int32_t Page) {
    // The field's type is taken from the Value itself, so a caller chooses it by the Variant it
    // passes.
    return SetMetaFieldEx(Document, IntField, ExtField, Value, VarType(Value), true, Confidence,
                          Zone, Page);
}

int32_t TnvDocument::SetField(const String &IntField, const String &ExtField,
                              const Variant &Value) {
    return SetField(IntField, ExtField, Value, 100.0, TRelRect(), 0);
}

// ---- Table ----

bool TnvDocument::ResizeTable(int32_t Columns, int32_t Rows, bool CanShrink) {
    // Negative sizes are refused first: two negative numbers would give a positive product and
    // pass the cell bound, and the casts to size_t below would turn them into huge sizes.
    if (Columns < 0 || Rows < 0)
        return false;
    // The bound of the table reader: a table nobody could read back is refused before it is
    // allocated.
    if (static_cast<int64_t>(Columns) * Rows > MaxMetaTableCells)
        return false;
    TnvMetaTableData &t = Document.MetaTableData;
    const size_t rows = static_cast<size_t>(Rows);
    const size_t cols = static_cast<size_t>(Columns);
    // Without CanShrink a smaller row count is skipped, not refused: 5 rows and a request for 3
    // stay 5, and the columns are still handled below.
    if (rows >= t.Rows.size() || CanShrink) {
        // Only new rows need their cells: growing by one row stays constant time.
        const size_t before = std::min(t.Rows.size(), rows);
        t.Rows.resize(rows);
        for (size_t i = before; i < rows; ++i)
            t.Rows[i].Columns.resize(t.Header.size());
    }
    // New rows were given the old header width above, so a change of width has to pass over every
    // row. Going from 2 columns x 3 rows to 4 x 5, rows 3 and 4 first get 2 cells, then all five
    // rows get 4. When the width stays the same, existing rows are not touched, so a row shorter
    // than the header remains short.
    if (cols != t.Header.size() && (cols > t.Header.size() || CanShrink)) {
        t.Header.resize(cols);
        for (TnvMetaTableDataRow &r : t.Rows)
            r.Columns.resize(cols);
    }
    return true;
}

// A numeric Variant is returned as a column number without a check against the table, so callers
// must test the range themselves. Any other value is compared as text with both names of each
// column, and the first match wins.
int32_t TnvDocument::GetTableColumnId(const Variant &Column) const {
    if (TnvTypes::IsNumericVariant(Column))
        return Column.AsInteger();
    const String text = VarToStr(Column);
    const TnvMetaTableDataHeader &h = Document.MetaTableData.Header;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i].Name == text || h[i].ExtName == text)
            return static_cast<int32_t>(i);
    return -1;
}

// A number outside the table gives an empty string, the same result as a column without a name.
String TnvDocument::GetTableColumnName(int32_t Column) const {
    const TnvMetaTableDataHeader &h = Document.MetaTableData.Header;
    if (Column < 0 || static_cast<size_t>(Column) >= h.size())
        return {};
    return h[static_cast<size_t>(Column)].Name;
}

// Without an unnamed column the result is the header size, one past the last column, so the caller
// must grow the table before using it. Names "A", "", "C" give 1; "A", "B" give 2.
int32_t TnvDocument::GetEmptyTableColumn() const {
    const TnvMetaTableDataHeader &h = Document.MetaTableData.Header;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i].Name.empty())
            return static_cast<int32_t>(i);
    return static_cast<int32_t>(h.size());
}

} // namespace nv
