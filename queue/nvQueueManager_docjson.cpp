// TnvQueueTools: the document JSON of a queue record, written and read through the strict
// JSON reader and the BsonValue writer of the JSON area.
#include "queue/nvQueueManager.h"

#include "foundation/nvBase64Codec.h"
#include "foundation/nvBson.h"
#include "foundation/nvCase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvBsonJson.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"

#include <cmath>
#include <unordered_map>

namespace nv {

using namespace queue_detail;
using namespace queue_docs;

namespace {

using DocJsonMembers = std::vector<BsonElement>;

// The value is taken by copy and moved on, so callers that pass a large array or Base64 text with
// std::move pay for no second copy. Nothing checks for a name already present: members appear in
// the order they are added, and keeping each name single is up to the caller.
void docjson_add(DocJsonMembers &m, const char *name, BsonValue v) {
    m.emplace_back(name, std::move(v));
}
void docjson_text(DocJsonMembers &m, const char *name, const String &v) {
    m.emplace_back(name, BsonValue::FromString(v));
}
// JSON dates are ISO 8601 text, matching docjson_read_date; the document XML uses the time stamp
// form instead, so the two forms must not be mixed.
void docjson_date(DocJsonMembers &m, const char *name, TDateTime d) {
    docjson_text(m, name, TnvDateTime::DateTimeToISO8601Str(d));
}

// Half to even, held within 64 bits.
int64_t docjson_round(double v) {
    // NaN compares false with both limits below and would reach the cast, whose result is then
    // undefined, so it becomes 0 first.
    if (std::isnan(v))
        return 0;
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
    // 98.5 gives 98.
    const double r = std::nearbyint(v);
    // The limits lie a little inside the 64-bit range (about 9.223e18), so a double that passes
    // both tests can be cast without overflow. Values from 9.2e18 upwards all become INT64_MAX,
    // and those from -9.2e18 downwards INT64_MIN.
    if (r <= -9.2e18)
        return INT64_MIN;
    if (r >= 9.2e18)
        return INT64_MAX;
    return static_cast<int64_t>(r);
}

// A confidence of 100 or more is left out, and docjson_read_confidence gives 100 for a missing
// member, so full confidence costs no space. The test looks at the unrounded value: 99.6 is below
// 100 and is written, as 100.
void docjson_confidence(DocJsonMembers &m, double c) {
    if (c < 100)
        docjson_add(m, "Confidence", BsonValue::FromInt64(docjson_round(c)));
}

// Writes [page, left, top, width, height], the order and length docjson_read_zone demands. Page 2
// with left 10.5, top 20.4, width 30 and height 5 becomes [2,10,20,30,5], as each edge is rounded
// half to even. Without a page and without a width there is no member, which reads back as zeros.
void docjson_zone(DocJsonMembers &m, int32_t page, const TRelRect &z) {
    if (page <= 0 && z.Width <= 0)
        return;
    std::vector<BsonValue> a;
    a.reserve(5);
    a.push_back(BsonValue::FromInt32(page));
    for (double v : {z.Left, z.Top, z.Width, z.Height})
        a.push_back(BsonValue::FromInt64(docjson_round(v)));
    docjson_add(m, "Zone", BsonValue::MakeArray(std::move(a)));
}

// Fields, alternatives and table cells all convert their values here, so the readers, which use
// BsonValueToVariantByRef for all three, meet one form. A change of the flag has to be checked
// against that counterpart.
BsonValue docjson_value(const Variant &v) {
    return TnvTypes::VarToBsonValueByRef(v, true);
}

// Member names must stay spelled as LoadDocumentJson asks for them, including "Exportservice" with
// its small s. These members are written on request; a document without them loads with the
// defaults State IDLE and Task EXPORT, and its key hash is computed from the fields.
void docjson_options(DocJsonMembers &m, const TDocumentQueueRecord &r) {
    docjson_text(m, "State", AnsiToString(QueueStateToStr(r.State)));
    docjson_text(m, "Task", AnsiToString(QueueTaskToStr(r.Task)));
    docjson_date(m, "RetryDate", r.RetryDate);
    docjson_text(m, "CheckSum", ansi_text(r.CheckSum.Str()));
    docjson_text(m, "KeyHash", ansi_text(r.KeyHash.Str()));
    docjson_add(m, "Priority", BsonValue::FromInt32(r.Priority));
    docjson_text(m, "UserName", r.UserName);
    docjson_text(m, "Client", r.Client);
    docjson_text(m, "Application", r.Application);
    docjson_text(m, "Origin", r.Origin);
    docjson_text(m, "Project", r.Project);
    docjson_text(m, "Destination", r.Destination);
    docjson_text(m, "ExportTitle", r.ExportTitle);
    docjson_text(m, "Exportservice", r.ExportService);
    docjson_text(m, "EngineBuffer", r.EngineBuffer);
    docjson_text(m, "ScriptBuffer", r.ScriptBuffer);
    docjson_text(m, "ConvertScheme", r.ConvertScheme);
    docjson_text(m, "ScriptScheme", r.ScriptScheme);
    docjson_text(m, "PostScriptScheme", r.PostScriptScheme);
    docjson_text(m, "ExportScheme", r.ExportScheme);
}

// Works on the caller's fields directly: both names are trimmed in the record itself, which is why
// the parameter is not const. The array may hold fewer entries than the record, because fields
// without a name are skipped.
BsonValue docjson_fields(TnvMetaData &fields) {
    std::vector<BsonValue> arr;
    arr.reserve(fields.size());
    for (TnvMetaField &f : fields) {
        f.IntField = wide_trim(f.IntField);
        f.ExtField = wide_trim(f.ExtField);
        // Tested after trimming, so a name made of blanks counts as empty too.
        if (f.IntField.empty())
            continue;
        DocJsonMembers m;
        docjson_text(m, "Name", f.IntField);
        docjson_add(m, "Value", docjson_value(f.VarValue));
        // The declared type of the field is written, not the type its value happens to have; the
        // reader needs it to turn the JSON value back into the right variant.
        docjson_text(m, "Type", TnvTypes::GetVarTypeStr(f.VarType));
        // Left out when equal, because docjson_read_fields takes the name as the default for a
        // missing "ExternalId".
        if (f.ExtField != f.IntField)
            docjson_text(m, "ExternalId", f.ExtField);
        docjson_confidence(m, f.Confidence);
        docjson_zone(m, f.Page, f.Zone);
        if (!f.Alternatives.empty()) {
            std::vector<BsonValue> alts;
            alts.reserve(f.Alternatives.size());
            for (const TnvAlternativeValue &a : f.Alternatives) {
                DocJsonMembers am;
                docjson_add(am, "Value", docjson_value(a.VarValue));
                docjson_confidence(am, a.Confidence);
                docjson_zone(am, a.Page, a.Zone);
                alts.push_back(BsonValue::MakeDocument(std::move(am)));
            }
            docjson_add(m, "Alternatives", BsonValue::MakeArray(std::move(alts)));
        }
        arr.push_back(BsonValue::MakeDocument(std::move(m)));
    }
    return BsonValue::MakeArray(std::move(arr));
}

// Each row repeats the column names in its cells, and no separate header is written;
// docjson_read_rows rebuilds the header from those names. A table lacking a header or rows gives
// an empty array, so the "Rows" member is still present.
BsonValue docjson_rows(const TnvMetaTableData &t) {
    std::vector<BsonValue> arr;
    arr.reserve(t.Rows.size());
    if (t.Header.empty() || t.Rows.empty())
        return BsonValue::MakeArray(std::move(arr));
    for (const TnvMetaTableDataRow &row : t.Rows) {
        DocJsonMembers m;
        docjson_confidence(m, row.Confidence);
        docjson_zone(m, row.Page, row.Zone);
        std::vector<BsonValue> cells;
        cells.reserve(t.Header.size());
        // A row longer than the header has no names for its extra cells: they are left out.
        const size_t n = std::min(row.Columns.size(), t.Header.size());
        // Cells are paired with header names by position. A row shorter than the header ends
        // early: with 4 columns and 2 cells, two objects are written, and the reader fills the
        // other columns with null cells.
        for (size_t k = 0; k < n; ++k) {
            const TnvMetaTableDataColumnField &cell = row.Columns[k];
            DocJsonMembers cm;
            docjson_text(cm, "Name", t.Header[k].Name);
            docjson_add(cm, "Value", docjson_value(cell.Value));
            // The type comes from the cell's own value here, not from the header's VarType, so
            // cells of one column may carry different types.
            docjson_text(cm, "Type", TnvTypes::GetVarTypeStr(TnvTypes::GetVarType(cell.Value)));
            docjson_confidence(cm, cell.Confidence);
            docjson_zone(cm, cell.Page, cell.Zone);
            cells.push_back(BsonValue::MakeDocument(std::move(cm)));
        }
        docjson_add(m, "Fields", BsonValue::MakeArray(std::move(cells)));
        arr.push_back(BsonValue::MakeDocument(std::move(m)));
    }
    return BsonValue::MakeArray(std::move(arr));
}

// A blob leaves as a reference or as embedded bytes, not both. With includeData false a blob that
// holds data is described by its properties alone. blob_bytes raises when a linked file cannot be
// read, and that ends the whole document.
BsonValue docjson_blobs(const TnvBlobs &blobs, bool includeData) {
    std::vector<BsonValue> arr;
    arr.reserve(blobs.size());
    for (const TnvBlob &b : blobs) {
        DocJsonMembers m;
        docjson_text(m, "Id", ansi_text(b.Id));
        docjson_text(m, "Name", b.BlobName);
        docjson_text(m, "DocType", b.DocType);
        docjson_text(m, "MimeType", b.MimeType);
        docjson_text(m, "Extension", b.Extension);
        docjson_add(m, "Size", BsonValue::FromInt64(b.BlobSize));
        docjson_date(m, "Date", b.BlobDate);
        docjson_add(m, "Pages", BsonValue::FromInt32(b.PageCount));
        // DataSize and Encryption belong together and appear for encrypted blobs; the reader takes
        // 0 for a missing DataSize.
        if (b.Encryption != nvCM_None) {
            docjson_add(m, "DataSize", BsonValue::FromInt64(b.DataSize));
            docjson_text(m, "Encryption", TnvTypes::GetEncryptionTypeStr(b.Encryption));
        }
        // The reference is written when there is one and no bytes are in memory. Once BlobData is
        // filled the data wins, and the reference id is not written.
        if (!b.BlobRefId.empty() && b.BlobData.empty()) {
            docjson_text(m, "Reference", ansi_text(b.BlobRefId));
        } else if (includeData) {
            // Declared inside the loop so that one blob's file content is gone before the next
            // blob is read.
            AnsiString storage;
            std::string_view bytes;
            blob_bytes(b, storage, bytes);
            AnsiString text = base64Encode(bytes, false);
            // Releases the file's bytes as soon as they are encoded, before the text joins the
            // tree. From here on bytes may point at freed memory and must not be used.
            storage = AnsiString();
            docjson_add(m, "Data", BsonValue::FromString(std::move(text)));
        }
        arr.push_back(BsonValue::MakeDocument(std::move(m)));
    }
    return BsonValue::MakeArray(std::move(arr));
}

// ---- Reading ----

const BsonValue &docjson_null() {
    // One shared null for the whole run, so that docjson_get can return a reference that stays
    // valid when the member is missing.
    static const BsonValue null = BsonValue::Null();
    return null;
}

// For the numeric conversions, which need a value even when the member is missing: they get null
// together with their own default. The reference otherwise points into doc and lives as long as
// doc does.
const BsonValue &docjson_get(const BsonValue &doc, const char *name) {
    const BsonValue *v = BsonJson::Member(doc, name);
    return v ? *v : docjson_null();
}

// Here def serves twice: it is the result for a missing member and is handed to ToText for the
// conversion of a present one.
String docjson_string(const BsonValue &doc, const char *name, const String &def = String()) {
    const BsonValue *v = BsonJson::Member(doc, name);
    return v ? BsonJson::ToText(*v, def) : def;
}

// A missing or empty date gives 0 and raises nothing; other text goes to the ISO 8601 conversion.
TDateTime docjson_read_date(const BsonValue &doc, const char *name) {
    const String t = docjson_string(doc, name);
    return t.empty() ? 0 : TnvDateTime::ISO8601ToDateTime(t, false);
}

// Rounds as the writer does, so hand-made input such as 87.6 is held as 88 and is written again as
// 88. A missing member means 100, the value docjson_confidence leaves out.
double docjson_read_confidence(const BsonValue &doc) {
    const BsonValue *v = BsonJson::Member(doc, "Confidence");
    return v ? static_cast<double>(docjson_round(BsonJson::ToDouble(*v, 100))) : 100.0;
}

// Page and zone of a "Zone" array of exactly five elements; another length leaves them 0.
void docjson_read_zone(const BsonValue &doc, int32_t &page, TRelRect &zone) {
    page = 0;
    zone = TRelRect();
    const BsonValue *v = BsonJson::Member(doc, "Zone");
    if (!v)
        return;
    const std::vector<BsonValue> &a = BsonJson::AsArray(*v).Items();
    if (a.size() != 5)
        return;
    page = BsonJson::ToInt32(a[0], 0);
    zone.Left = BsonJson::ToInt32(a[1], 0);
    zone.Top = BsonJson::ToInt32(a[2], 0);
    zone.Width = BsonJson::ToInt32(a[3], 0);
    zone.Height = BsonJson::ToInt32(a[4], 0);
}

// Without a "Fields" member the record's fields stay as InitQueueRecord left them; an empty array
// clears them. All entries are created at their final number first, so the references taken in the
// loop stay valid.
void docjson_read_fields(const BsonValue &root, TDocumentQueueRecord &r) {
    const BsonValue *fields = BsonJson::Member(root, "Fields");
    if (!fields)
        return;
    const std::vector<BsonValue> &items = BsonJson::AsArray(*fields).Items();
    r.MetaData.assign(items.size(), TnvMetaField());
    for (size_t i = 0; i < items.size(); ++i) {
        const BsonValue &o = BsonJson::AsDocument(items[i]);
        TnvMetaField &f = r.MetaData[i];
        f.IntField = docjson_string(o, "Name");
        // The type name steers how the JSON value becomes a variant, so it is read before the
        // value is converted.
        f.VarValue = TnvTypes::BsonValueToVariantByRef(
            docjson_get(o, "Value"), TnvTypes::GetVarTypeFromStr(docjson_string(o, "Type"), 8));
        // The text form is derived from the converted variant and not read from the document, so
        // that the two agree.
        f.Value = TnvTypes::VarToStrExt(f.VarValue);
        // The type is looked up a second time with another fallback: when "Type" is missing or not
        // understood, the field takes the type its converted value really has.
        f.VarType = TnvTypes::GetVarTypeFromStr(docjson_string(o, "Type"),
                                                TnvTypes::GetVarType(f.VarValue));
        f.ExtField = docjson_string(o, "ExternalId", f.IntField);
        f.Confidence = docjson_read_confidence(o);
        docjson_read_zone(o, f.Page, f.Zone);
        if (const BsonValue *alts = BsonJson::Member(o, "Alternatives")) {
            const std::vector<BsonValue> &as = BsonJson::AsArray(*alts).Items();
            f.Alternatives.assign(as.size(), TnvAlternativeValue());
            for (size_t j = 0; j < as.size(); ++j) {
                const BsonValue &ao = BsonJson::AsDocument(as[j]);
                TnvAlternativeValue &a = f.Alternatives[j];
                const BsonValue *v = BsonJson::Member(ao, "Value");
                // Alternatives are written without a type, so varUnknown leaves the choice to the
                // conversion. A missing "Value" becomes an empty string, not null.
                a.VarValue =
                    v ? TnvTypes::BsonValueToVariantByRef(*v, varUnknown) : Variant(String());
                a.Value = TnvTypes::VarToStrExt(a.VarValue);
                a.Confidence = docjson_read_confidence(ao);
                docjson_read_zone(ao, a.Page, a.Zone);
            }
        }
    }
}

// The filler for columns a row does not mention. Confidence is set to 100 because that is what
// docjson_read_confidence gives for a cell without the member, so a filler does not look doubtful.
TnvMetaTableDataColumnField docjson_empty_cell() {
    TnvMetaTableDataColumnField c;
    c.Value = Variant::MakeNull();
    c.Confidence = 100;
    return c;
}

// The header grows while the cells are read. With rows {A,B} and {B,C}, the first makes A column 0
// and B column 1; in the second, B finds column 1 and C becomes column 2, upon which the first row
// also gets a null cell there. In the end every row read has one cell per header column.
void docjson_read_rows(const BsonValue &root, TDocumentQueueRecord &r) {
    const BsonValue *rows = BsonJson::Member(root, "Rows");
    if (!rows)
        return;
    const std::vector<BsonValue> &items = BsonJson::AsArray(*rows).Items();
    TnvMetaTableData &t = r.MetaTableData;
    t.Rows.assign(items.size(), TnvMetaTableDataRow());
    // Finds a column by name without searching the header for each cell, which would be slow in
    // wide tables.
    std::unordered_map<String, size_t> columnOf;
    const auto check_size = [&t, &items]() {
        // The number of rows is known from the start, so the limit needs testing only when a
        // column is added. Both factors are widened to 64 bits before the multiplication. Three
        // rows and a fifth column, for instance, count as 15 cells, filled or not.
        if (static_cast<int64_t>(items.size()) * static_cast<int64_t>(t.Header.size()) >
            MaxMetaTableCells)
            throw Exception(u"table exceeds " + Utf8ToString(std::to_string(MaxMetaTableCells)) +
                            u" cells");
    };
    for (size_t k = 0; k < items.size(); ++k) {
        const BsonValue &ro = BsonJson::AsDocument(items[k]);
        TnvMetaTableDataRow &row = t.Rows[k];
        // Starts the row with the columns known so far; columns found in this or later rows are
        // appended below.
        row.Columns.resize(t.Header.size(), docjson_empty_cell());
        row.Confidence = docjson_read_confidence(ro);
        docjson_read_zone(ro, row.Page, row.Zone);
        const BsonValue *cells = BsonJson::Member(ro, "Fields");
        if (!cells)
            continue;
        for (const BsonValue &cv : BsonJson::AsArray(*cells).Items()) {
            const BsonValue &co = BsonJson::AsDocument(cv);
            const BsonValue *v = BsonJson::Member(co, "Value");
            const Variant value =
                v ? TnvTypes::BsonValueToVariantByRef(
                        *v, TnvTypes::GetVarTypeFromStr(docjson_string(co, "Type"), varUnknown))
                  : Variant(String());
            // Falls back to the type of the value itself, so that a cell without "Type" can still
            // tell its column what it holds.
            const uint16_t type = TnvTypes::GetVarTypeFromStr(docjson_string(co, "Type"),
                                                              TnvTypes::GetVarType(value));
            const String name = docjson_string(co, "Name");
            auto found = columnOf.find(name);
            size_t col;
            if (found == columnOf.end()) {
                // The index is taken before the header grows, so it is the position the new entry
                // is about to get.
                col = t.Header.size();
                columnOf.emplace(name, col);
                TnvMetaTableDataHeaderField &h = t.Header.emplace_back();
                h.Name = name;
                h.ExtName = docjson_string(co, "ExternalId", name);
                // Has to come before the rows are widened: a table over the limit is refused
                // before the memory for its new cells is claimed.
                check_size();
                // Rows read so far get the new column now, later rows when they are read.
                for (size_t j = 0; j <= k; ++j)
                    t.Rows[j].Columns.resize(t.Header.size(), docjson_empty_cell());
            } else {
                col = found->second;
            }
            // An empty or null cell says nothing about its column and leaves the header's type
            // alone. Among the other cells the last one read decides.
            if (type != varEmpty && type != varNull)
                t.Header[col].VarType = type;
            // Taken after the resizing above, which may move the row's cells; a reference from
            // before it could dangle. A name that occurs twice in one row leads to the same cell,
            // and the later entry overwrites the earlier.
            TnvMetaTableDataColumnField &cell = row.Columns[col];
            cell.Value = value;
            cell.Confidence = docjson_read_confidence(co);
            docjson_read_zone(co, cell.Page, cell.Zone);
        }
    }
}

// Runs in two passes: the first copies the members of every blob, the second completes them, which
// may touch the file system. An exception from either ends the load.
void docjson_read_blobs(const BsonValue &root, TDocumentQueueRecord &r, const String &docFolder,
                        const String &tempFolder, bool loadRefs, bool loadRefData) {
    const BsonValue *blobs = BsonJson::Member(root, "Blobs");
    if (!blobs)
        return;
    const std::vector<BsonValue> &items = BsonJson::AsArray(*blobs).Items();
    // Comes before the allocation, so an oversized array is refused without building its blob
    // rows.
    check_blob_count(items.size());
    r.Blobs.assign(items.size(), TnvBlob());
    for (size_t i = 0; i < items.size(); ++i) {
        const BsonValue &o = BsonJson::AsDocument(items[i]);
        TnvBlob &b = r.Blobs[i];
        b.State = nvQS_Import;
        b.Id = text_ansi(docjson_string(o, "Id"));
        b.BlobName = docjson_string(o, "Name");
        b.DocType = docjson_string(o, "DocType");
        b.MimeType = docjson_string(o, "MimeType");
        b.Extension = LowerCaseW(docjson_string(o, "Extension"));
        b.BlobSize = BsonJson::ToInt64(docjson_get(o, "Size"), 0);
        b.BlobDate = docjson_read_date(o, "Date");
        b.PageCount = BsonJson::ToInt32(docjson_get(o, "Pages"), 0);
        b.DataSize = BsonJson::ToInt64(docjson_get(o, "DataSize"), 0);
        b.Encryption = TnvTypes::GetEncryptionType(docjson_string(o, "Encryption"));
        b.BlobRefId = text_ansi(docjson_string(o, "Reference"));
        if (const BsonValue *d = BsonJson::Member(o, "Data")) {
            // The Base64 text is decoded where the parser left it.
            if (d->Type() == BsonType::String)
                b.BlobData = base64DecodeLenient(d->AsUtf8());
            else
                b.BlobData = base64DecodeLenient(StringToUtf8(BsonJson::ToText(*d, String())));
        }
    }
    // One object serves all blobs, so the temporary folder is judged at most once for the
    // document.
    ReferenceFolders folders(docFolder, tempFolder);
    for (TnvBlob &b : r.Blobs)
        complete_read_blob(b, folders, loadRefs, loadRefData);
}

} // namespace

bool TnvQueueTools::CreateDocumentJson(TDocumentQueueRecord &QueueItem, AnsiString &DocumentJson,
                                       bool IncludeOptions, bool IncludeBlobData) {
    try {
        TDocumentQueueRecord &r = QueueItem;
        // Works on the caller's record: fields held only in the XML buffer are parsed into it and
        // stay there after the call.
        if (r.MetaData.empty())
            r.MetaData = XMLToMetaData(r.MetaDataBuffer);
        // The table and the fields, subject and key hash have to be completed before the first
        // member is gathered, since the members copy their values at once.
        complete_table(r);
        normalise_fields(r);
        DocJsonMembers m;
        docjson_text(m, "Id", ansi_text(r.Id.Str()));
        docjson_text(m, "StackId", ansi_text(r.StackId.Str()));
        // Repository and version have no members of their own; they travel inside this link, and a
        // record without a repository has none.
        if (!r.Repository.empty())
            docjson_text(m, "URIDocId", BuildDocLink(r.Repository, r.Id, r.Version));
        docjson_date(m, "CreationDate", r.CreationDate);
        docjson_date(m, "ChangeDate", r.ChangeDate);
        docjson_text(m, "Language", ansi_text(r.Language));
        docjson_text(m, "Subject", r.Subject);
        docjson_text(m, "Messages", r.Messages);
        if (IncludeOptions)
            docjson_options(m, r);
        docjson_add(m, "Fields", docjson_fields(r.MetaData));
        docjson_add(m, "Rows", docjson_rows(r.MetaTableData));
        docjson_add(m, "Blobs", docjson_blobs(r.Blobs, IncludeBlobData));
        std::string out;
        {
            // The tree lives in its own scope and is freed right after writing, so that its copy
            // of the Base64 text does not outlast the serialisation.
            const BsonValue root = BsonValue::MakeDocument(std::move(m));
            BsonJson::Write(root, out);
        }
        DocumentJson = std::move(out);
        return true;
    } catch (const std::exception &e) {
        // A caller that catches the exception finds an empty result and not a stale document.
        DocumentJson.clear();
        Message = u"error creating document json (" + error_text(e) + u")";
        // Failure is reported by exception as well as in Message, where CreateDocumentXML returns
        // false. SaveDocumentJson ignores the returned value and depends on this throw.
        throw;
    }
}

bool TnvQueueTools::LoadDocumentJson(TDocumentQueueRecord &QueueItem,
                                     const AnsiString &DocumentJson, bool NewId, bool LoadBlobRefs,
                                     bool LoadBlobRefData, const String *ReferenceFolder) {
    try {
        if (plain_trim(DocumentJson).empty())
            throw Exception(u"empty json buffer - processing aborted");
        TDocumentQueueRecord &r = QueueItem;
        // The record is reset before parsing, so malformed JSON leaves it reset and not with its
        // former content.
        InitQueueRecord(r);
        String file;
        String docFolder;
        BsonValue root;
        // A given folder means the buffer is JSON text: it is not tried as a file name, and
        // relative blob references are looked up in that folder.
        if (ReferenceFolder) {
            root = BsonJson::ParseDocument(DocumentJson);
            docFolder = *ReferenceFolder;
        } else if (buffer_names_file(DocumentJson, u".json", file)) {
            root = BsonJson::ParseDocument(load_document_file(file));
            // References in a document read from a file are looked up beside that file. In the
            // last branch docFolder stays empty, which ReferenceFolders takes as the current
            // folder.
            docFolder = file_folder_part(file);
        } else {
            root = BsonJson::ParseDocument(DocumentJson);
        }
        // With NewId the ids and the link in the document are ignored, and the record keeps those
        // InitQueueRecord gave it.
        if (!NewId) {
            r.Id = text_ansi(docjson_string(root, "Id"));
            r.StackId = text_ansi(docjson_string(root, "StackId"));
            // Read after "Id", because ParseDocLink is given r.Id too and may replace it with the
            // id in the link.
            const String link = docjson_string(root, "URIDocId");
            if (!link.empty())
                ParseDocLink(link, r.Repository, r.Id, r.Version);
        }
        r.CreationDate = docjson_read_date(root, "CreationDate");
        r.ChangeDate = docjson_read_date(root, "ChangeDate");
        r.Language = text_ansi(docjson_string(root, "Language"));
        r.Subject = docjson_string(root, "Subject");
        r.Messages = docjson_string(root, "Messages");
        // Two defaults are at work: a missing state counts as IDLE, while nvQS_Unknown is the
        // fallback for text that names no state. The task below follows the same pattern with
        // EXPORT and nvQT_Unknown.
        r.State = StrToQueueState(docjson_string(root, "State", u"IDLE"), nvQS_Unknown);
        r.Task = StrToQueueTask(docjson_string(root, "Task", u"EXPORT"), nvQT_Unknown);
        r.Retries = BsonJson::ToInt32(docjson_get(root, "Retries"), 0);
        r.RetryDate = docjson_read_date(root, "RetryDate");
        r.CheckSum = text_ansi(docjson_string(root, "CheckSum"));
        r.KeyHash = text_ansi(docjson_string(root, "KeyHash"));
        r.Priority = BsonJson::ToInt32(docjson_get(root, "Priority"), 0);
        r.UserName = docjson_string(root, "UserName");
        r.Client = docjson_string(root, "Client");
        r.Application = docjson_string(root, "Application");
        r.Origin = docjson_string(root, "Origin");
        r.Project = docjson_string(root, "Project");
        r.Destination = docjson_string(root, "Destination");
        r.ExportTitle = docjson_string(root, "ExportTitle");
        r.ExportService = docjson_string(root, "Exportservice");
        r.EngineBuffer = docjson_string(root, "EngineBuffer");
        r.ScriptBuffer = docjson_string(root, "ScriptBuffer");
        r.ConvertScheme = docjson_string(root, "ConvertScheme");
        r.ScriptScheme = docjson_string(root, "ScriptScheme");
        r.PostScriptScheme = docjson_string(root, "PostScriptScheme");
        r.ExportScheme = docjson_string(root, "ExportScheme");
        docjson_read_fields(root, r);
        // Must follow the reading of the fields, from which the hash is made. It applies when the
        // document brought no hash, as one written without options does not.
        if (plain_trim(r.KeyHash.Str()).empty())
            r.KeyHash = CreateMetaKeyHash(r.MetaData);
        docjson_read_rows(root, r);
        docjson_read_blobs(root, r, docFolder, BlobTempPath, LoadBlobRefs, LoadBlobRefData);
        return true;
    } catch (const std::exception &e) {
        Message = u"error loading document json (" + error_text(e) + u")";
        // The record may be partly filled at this point, so a caller that catches the exception
        // should not go on using it.
        throw;
    }
}

} // namespace nv
