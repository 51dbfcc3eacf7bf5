// TnvQueueTools: the document XML ("nvDocument") of a queue record, written and read.
#include "queue/nvQueueManager.h"

#include "config/nvXML.h"
#include "foundation/nvBase64Codec.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstdio>

namespace nv {

using namespace queue_detail;
using namespace queue_docs;

// The filter works on the wide text, so it has to run before the conversion to UTF-8. Escaping of
// markup characters is a separate matter and is left to pugixml when it saves.
std::string queue_docs::xml_text_of(const String &Text) {
    return StringToUtf8(TnvTools::PrepareXMLStringW(Text, false));
}

void queue_docs::xml_attr(pugi::xml_node N, const char *Name, const String &Value) {
    N.append_attribute(Name).set_value(xml_text_of(Value).c_str());
}

// An empty value leaves the element without a child, which docxml_option reads as its default.
void queue_docs::xml_text(pugi::xml_node N, const String &Value) {
    const std::string t = xml_text_of(Value);
    if (!t.empty())
        N.append_child(pugi::node_pcdata).set_value(t.c_str(), t.size());
}

namespace {

using queue_docs::xml_attr;
// Takes text made by the program itself, such as numbers, and skips the character filter; text
// from a record belongs in the String overload. The using line above is needed because this
// function would otherwise hide that overload here.
void xml_attr(pugi::xml_node n, const char *name, const std::string &ascii) {
    n.append_attribute(name).set_value(ascii.c_str());
}
// Creates the element even for an empty value, so the set of elements does not depend on which
// values are filled.
void docxml_child(pugi::xml_node parent, const char *name, const String &value) {
    xml_text(parent.append_child(name), value);
}

std::string docxml_int(int64_t v) {
    return std::to_string(v);
}

// The run time's default float form with a point: up to 15 significant digits.
std::string docxml_float(double v) {
    // The longest result, such as -1.23456789012345e-308, has 22 characters and fits with room to
    // spare.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

String docxml_stamp(TDateTime d) {
    return AnsiToString(TnvDateTime::DateTimeToTimeStampStr(d, false));
}

// Confidence, page and zone of a field or an alternative.
void docxml_value_attrs(pugi::xml_node n, double confidence, int32_t page, const TRelRect &zone) {
    // Each attribute is left out on its own when it holds its default, which docxml_read_value
    // puts back: confidence 100, page 0. A zone counts as present by its width, whatever its page,
    // so a page without a zone is written alone.
    if (confidence < 100)
        xml_attr(n, "Confidence", docxml_float(confidence));
    if (page > 0)
        xml_attr(n, "Page", docxml_int(page));
    if (zone.Width > 0)
        xml_attr(n, "Zone", RelRectToStr(zone));
}

// With all false, just the two dates, language, subject and messages are written, and
// docxml_read_options fills in the others: State IDLE, Task EXPORT, Priority 0 and empty texts.
// Element names must match the ones asked for there, "Exportservice" with its small s included.
void docxml_options(pugi::xml_node options, const TDocumentQueueRecord &r, bool all) {
    if (all) {
        docxml_child(options, "State", AnsiToString(QueueStateToStr(r.State)));
        docxml_child(options, "Task", AnsiToString(QueueTaskToStr(r.Task)));
    }
    docxml_child(options, "CreationDate", docxml_stamp(r.CreationDate));
    docxml_child(options, "ChangeDate", docxml_stamp(r.ChangeDate));
    if (all)
        docxml_child(options, "RetryDate", docxml_stamp(r.RetryDate));
    docxml_child(options, "Language", ansi_text(r.Language));
    if (all) {
        docxml_child(options, "CheckSum", ansi_text(r.CheckSum.Str()));
        docxml_child(options, "KeyHash", ansi_text(r.KeyHash.Str()));
        docxml_child(options, "Priority", Utf8ToString(docxml_int(r.Priority)));
    }
    docxml_child(options, "Subject", r.Subject);
    if (all) {
        docxml_child(options, "UserName", r.UserName);
        docxml_child(options, "Client", r.Client);
        docxml_child(options, "Application", r.Application);
        docxml_child(options, "Origin", r.Origin);
        docxml_child(options, "Project", r.Project);
        docxml_child(options, "Destination", r.Destination);
        docxml_child(options, "ExportTitle", r.ExportTitle);
        docxml_child(options, "Exportservice", r.ExportService);
        docxml_child(options, "EngineBuffer", r.EngineBuffer);
        docxml_child(options, "ScriptBuffer", r.ScriptBuffer);
        docxml_child(options, "ConvertScheme", r.ConvertScheme);
        docxml_child(options, "ScriptScheme", r.ScriptScheme);
        docxml_child(options, "PostScriptScheme", r.PostScriptScheme);
        docxml_child(options, "ExportScheme", r.ExportScheme);
    }
    docxml_child(options, "Messages", r.Messages);
}

// Trims the names in the caller's record and skips fields left without one, as docjson_fields
// does, so both formats hold the same fields.
void docxml_fields(pugi::xml_node index, TnvMetaData &fields) {
    for (TnvMetaField &f : fields) {
        f.IntField = wide_trim(f.IntField);
        f.ExtField = wide_trim(f.ExtField);
        if (f.IntField.empty())
            continue;
        pugi::xml_node n = index.append_child("Field");
        xml_attr(n, "Name", f.IntField);
        if (f.ExtField != f.IntField)
            xml_attr(n, "ExternalId", f.ExtField);
        xml_attr(n, "DataType", TnvTypes::GetVarTypeStr(f.VarType));
        docxml_value_attrs(n, f.Confidence, f.Page, f.Zone);
        // The text has to be added before the "Alternatives" element: docxml_value takes the value
        // from the first child, and text placed behind an element would not be found there.
        xml_text(n, TnvTypes::VarToStrExt(f.VarValue));
        if (f.Alternatives.empty())
            continue;
        pugi::xml_node alts = n.append_child("Alternatives");
        for (const TnvAlternativeValue &a : f.Alternatives) {
            pugi::xml_node an = alts.append_child("Alternative");
            // Written only where it differs, because the reader uses the field's type as the
            // default for its alternatives.
            if (a.VarType != f.VarType)
                xml_attr(an, "DataType", TnvTypes::GetVarTypeStr(a.VarType));
            docxml_value_attrs(an, a.Confidence, a.Page, a.Zone);
            xml_text(an, TnvTypes::VarToStrExt(a.VarValue));
        }
    }
}

// Table confidences use this conversion and not docxml_float; the reader takes both back through
// TnvConversion::StrToReal.
std::string docxml_table_confidence(double c) {
    return TnvConversion::FloatToStr(Variant(c));
}

// Without a header or rows no "Table" element is made, and docxml_read_table then leaves the table
// empty.
void docxml_table(pugi::xml_node index, const TnvMetaTableData &t) {
    if (t.Header.empty() || t.Rows.empty())
        return;
    pugi::xml_node table = index.append_child("Table");
    pugi::xml_node fields = table.append_child("Header").append_child("Fields");
    for (size_t i = 0; i < t.Header.size(); ++i) {
        const TnvMetaTableDataHeaderField &h = t.Header[i];
        pugi::xml_node f = fields.append_child("Field");
        // Counts from 0 and is the number the "Col" elements below refer to. The reader goes by
        // the order of these elements, so that order must follow the header.
        xml_attr(f, "Id", docxml_int(static_cast<int64_t>(i)));
        xml_attr(f, "ExternalId", h.ExtName);
        xml_attr(f, "DataType", TnvTypes::GetVarTypeStr(h.VarType));
        xml_text(f, h.Name);
    }
    pugi::xml_node rows = table.append_child("Rows");
    for (const TnvMetaTableDataRow &row : t.Rows) {
        pugi::xml_node rn = rows.append_child("Row");
        if (row.Confidence < 100)
            xml_attr(rn, "Confidence", docxml_table_confidence(row.Confidence));
        if (row.Page > 0)
            xml_attr(rn, "Page", docxml_int(row.Page));
        if (row.Zone.Width > 0)
            xml_attr(rn, "Zone", RelRectToStr(row.Zone));
        // Initial cells are skipped, so the position has to be carried by the Id: a row with
        // values in its first and third column gives "Col" elements with the ids 0 and 2. The
        // reader fills the gap with a null cell of confidence 100.
        for (size_t c = 0; c < row.Columns.size(); ++c) {
            const TnvMetaTableDataColumnField &cell = row.Columns[c];
            if (TnvTypes::VarIsInitial(cell.Value))
                continue;
            pugi::xml_node cn = rn.append_child("Col");
            xml_attr(cn, "Id", docxml_int(static_cast<int64_t>(c)));
            if (cell.Confidence < 100)
                xml_attr(cn, "Confidence", docxml_table_confidence(cell.Confidence));
            if (cell.Zone.Width > 0)
                xml_attr(cn, "Zone", RelRectToStr(cell.Zone));
            if (cell.Page > 0)
                xml_attr(cn, "Page", docxml_int(cell.Page));
            xml_text(cn, TnvTypes::VarToStrExt(cell.Value));
        }
    }
}

// Adds the blobs; returns the bytes of Base64 text written, for the output's size.
size_t docxml_blobs(pugi::xml_node blobs, const TnvBlobs &list) {
    size_t base64 = 0;
    for (const TnvBlob &b : list) {
        pugi::xml_node n = blobs.append_child("Blob");
        // A blob without an id gets no element, and the reader then creates a new one.
        if (!b.Id.empty())
            docxml_child(n, "Id", ansi_text(b.Id));
        docxml_child(n, "Name", b.BlobName);
        if (!b.DocType.empty())
            docxml_child(n, "DocType", b.DocType);
        docxml_child(n, "MimeType", b.MimeType);
        docxml_child(n, "Extension", b.Extension);
        docxml_child(n, "Size", Utf8ToString(docxml_int(b.BlobSize)));
        docxml_child(n, "Date", docxml_stamp(b.BlobDate));
        docxml_child(n, "Pages", Utf8ToString(docxml_int(b.PageCount)));
        if (b.Encryption != nvCM_None) {
            docxml_child(n, "DataSize", Utf8ToString(docxml_int(b.DataSize)));
            docxml_child(n, "Encryption", TnvTypes::GetEncryptionTypeStr(b.Encryption));
        }
        // A blob known by reference with no bytes in memory is written as that reference, the same
        // choice docjson_blobs makes.
        if (!b.BlobRefId.empty() && b.BlobData.empty()) {
            docxml_child(n, "Reference", ansi_text(b.BlobRefId));
            continue;
        }
        AnsiString storage;
        std::string_view bytes;
        blob_bytes(b, storage, bytes);
        {
            const AnsiString text = base64Encode(bytes, true);
            // Gives the file's bytes back once they are encoded, so that they do not lie in memory
            // beside the encoded text and the tree's copy of it. After this bytes may point at
            // freed memory.
            storage.clear();
            storage.shrink_to_fit();
            // The Base64 alphabet has no "]", so the text cannot end the CDATA section early, and
            // nothing in it needs escaping.
            n.append_child("Data")
                .append_child(pugi::node_cdata)
                .set_value(text.data(), text.size());
            base64 += text.size();
        }
    }
    return base64;
}

// Serialises into one string that is sized up front.
struct DocXmlStringWriter : pugi::xml_writer {
    // Held by reference: the string must outlive the writer, and it can be sized before the save
    // starts.
    std::string &out;
    explicit DocXmlStringWriter(std::string &o) : out(o) {}
    // pugixml delivers the document in pieces, so each call must append and not replace what is
    // there.
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};

// ---- Reading ----

// The text of a child that holds a single text; Default when missing or anything else.
String docxml_option(const pugi::xml_node &parent, const char *name, const String &Default) {
    const pugi::xml_node n = parent.child(name);
    if (!n)
        return Default;
    // Exactly one text or CDATA child is accepted. An empty element such as <State/> has no child
    // and so gives the default, just like a missing one, while an element with nested elements is
    // not read as text.
    const pugi::xml_node first = n.first_child();
    if (!first || first.next_sibling() ||
        (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
        return Default;
    return TnvTypes::VarToStrExt(TnvIXMLDocumentTools::GetNodeValue(n));
}

// Differs from docxml_option in one point: an attribute that is present but empty gives the empty
// text, and Default stands in only for a missing attribute.
String xml_attr_text(const pugi::xml_node &n, const char *name, const String &Default) {
    const pugi::xml_attribute a = n.attribute(name);
    return a ? Utf8ToString(a.value()) : Default;
}

// Clamps where a plain cast would wrap: 3000000000 becomes 2147483647, not a negative number.
int32_t docxml_int32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A date the writer can give back as a stamp: days outside the calendar (a stamp such as
// "1615AFC8h0000EA60h") would be written as "00000000h00000000h", which no reader takes.
bool docxml_writable_date(TDateTime d) {
    const TTimeStamp ts = DateTimeToTimeStamp(d);
    return ts.Date > 0 && ts.Time >= 0;
}

// Used for the dates of the options, where an unusable date ends the load; the dates of blobs are
// treated more leniently and fall back to 0.
TDateTime docxml_date(const String &text) {
    const TDateTime d = TnvTypes::VarToDateTime(TnvTypes::StrToVarExt(text, varDate));
    if (!docxml_writable_date(d))
        throw Exception(u"date out of range (" + text + u")");
    return d;
}

// The text of an element whose content is the value (first child text or CDATA).
String docxml_value(const pugi::xml_node &n) {
    return TnvTypes::VarToStrExt(TnvIXMLDocumentTools::GetNodeValue(n));
}

// Value, type, confidence, page and zone of a field or an alternative.
template <class Item>
void docxml_read_value(const pugi::xml_node &n, Item &item, uint16_t defaultType) {
    // The type has to be known first, since the last step converts the text by it. Fields pass a
    // fixed default, alternatives the type of their field.
    item.VarType = TnvTypes::GetVarTypeFromStr(xml_attr_text(n, "DataType", String()), defaultType);
    item.Confidence =
        TnvConversion::StrToReal(xml_attr_text(n, "Confidence", String()), false, 100);
    item.Page = docxml_int32(TnvConversion::StrToInt(xml_attr_text(n, "Page", u"0"), 0));
    item.Zone = TnvTypes::StrToFloatRectLTWH(xml_attr_text(n, "Zone", String()));
    // Value keeps the text as the document has it, and VarValue is derived from it; the JSON
    // reader goes the other way round.
    item.Value = docxml_value(n);
    item.VarValue = TnvTypes::StrToVarExt(item.Value, item.VarType);
}

void docxml_read_options(const pugi::xml_node &root, TDocumentQueueRecord &r, bool NewId) {
    // Holds the name of the element being read, so that the error text can say where reading
    // stopped.
    const char *at = "nvDocument";
    try {
        // Tested here for NewId; without it LoadDocumentXML has already made the same test before
        // reading the ids.
        if (NewId && std::string_view(root.name()) != "nvDocument")
            throw Exception(u"invalid document xml root element \"" + Utf8ToString(root.name()) +
                            u"\"");
        at = "Options";
        const pugi::xml_node o = root.child("Options");
        // Records the name before the lookup, so that a conversion that raises afterwards is still
        // reported under the right element. Read options through this function, not through
        // docxml_option directly.
        const auto get = [&](const char *name, const String &def) {
            at = name;
            return docxml_option(o, name, def);
        };
        r.State = StrToQueueState(get("State", u"IDLE"), nvQS_Unknown);
        r.Task = StrToQueueTask(get("Task", u"EXPORT"), nvQT_Unknown);
        r.Retries = docxml_int32(TnvConversion::StrToInt(get("Retries", u"0"), 0));
        // Taken once, so that a document lacking both dates gets the same moment for creation and
        // change.
        const TDateTime now = Now();
        String t = get("CreationDate", String());
        r.CreationDate = t.empty() ? now : docxml_date(t);
        t = get("ChangeDate", String());
        r.ChangeDate = t.empty() ? now : docxml_date(t);
        t = get("RetryDate", String());
        // TDateTime counts in days, so a missing retry date lies one day in the past.
        r.RetryDate = t.empty() ? now - 1 : docxml_date(t);
        r.Language = text_ansi(get("Language", String()));
        r.CheckSum = text_ansi(get("CheckSum", String()));
        r.KeyHash = text_ansi(get("KeyHash", String()));
        r.Priority = docxml_int32(TnvConversion::StrToInt(get("Priority", u"0"), 0));
        r.Subject = get("Subject", String());
        r.UserName = get("UserName", String());
        r.Client = get("Client", String());
        r.Application = get("Application", String());
        r.Origin = get("Origin", String());
        r.Project = get("Project", String());
        r.Destination = get("Destination", String());
        r.ExportTitle = get("ExportTitle", String());
        r.ExportService = get("Exportservice", String());
        r.EngineBuffer = get("EngineBuffer", String());
        r.ScriptBuffer = get("ScriptBuffer", String());
        r.ConvertScheme = get("ConvertScheme", String());
        r.ScriptScheme = get("ScriptScheme", String());
        r.PostScriptScheme = get("PostScriptScheme", String());
        r.ExportScheme = get("ExportScheme", String());
        r.Messages = get("Messages", String());
    } catch (const std::exception &e) {
        // Names the element as well as the cause: a bad retry date gives "error parsing xml
        // options (RetryDate) (...)".
        throw Exception(u"error parsing xml options (" + Utf8ToString(at) + u") (" + error_text(e) +
                        u")");
    }
}

void docxml_read_fields(const pugi::xml_node &index, TDocumentQueueRecord &r) {
    try {
        r.MetaData.clear();
        size_t count = 0;
        // Selecting by name matters, because the "Table" element lies under the same index node
        // and must not be read as a field. Counting first allows one allocation, and references
        // into the array stay valid in the loop below.
        for (const pugi::xml_node &n : index.children("Field"))
            (void)n, ++count;
        r.MetaData.resize(count);
        size_t i = 0;
        for (const pugi::xml_node &n : index.children("Field")) {
            TnvMetaField &f = r.MetaData[i++];
            f.IntField = xml_attr_text(n, "Name", String());
            // The children were selected by name, so a field without a "Name" ends up being called
            // "Field".
            if (f.IntField.empty())
                f.IntField = Utf8ToString(n.name());
            f.ExtField = xml_attr_text(n, "ExternalId", f.IntField);
            docxml_read_value(n, f, 8);
            f.Alternatives.clear();
            // Any element below "Alternatives" counts, whatever its name; other nodes such as text
            // are passed over.
            for (const pugi::xml_node &a : n.child("Alternatives").children()) {
                if (a.type() != pugi::node_element)
                    continue;
                TnvAlternativeValue &alt = f.Alternatives.emplace_back();
                // Relies on f.VarType being set by the call above, since the writer omits an
                // alternative's type when it equals the field's.
                docxml_read_value(a, alt, f.VarType);
            }
        }
    } catch (const std::exception &e) {
        throw Exception(u"error parsing xml field data (" + error_text(e) + u")");
    }
}

// A "Col" id: a plain decimal integer, else the integer conversion's error.
int64_t docxml_col_id(const pugi::xml_node &c) {
    // A missing attribute gives an empty text from pugixml, not a null pointer, and is refused by
    // the test for emptiness below.
    const char *text = c.attribute("Id").value();
    const std::string_view s(text);
    int64_t v = 0;
    // Parsing must use up the whole text: "3" passes, while "3x", " 3" and "+3" are refused. "-1"
    // passes here and is turned down by the range test in docxml_read_table.
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size())
        throw EConvertError(u"'" + Utf8ToString(s) + u"' is not a valid integer value");
    return v;
}

void docxml_read_table(const pugi::xml_node &index, TDocumentQueueRecord &r) {
    try {
        TnvMetaTableData &t = r.MetaTableData;
        // Cleared before the test for "Table", so a document without one leaves no old rows
        // behind.
        t.Header.clear();
        t.Rows.clear();
        const pugi::xml_node table = index.child("Table");
        if (!table)
            return;
        for (const pugi::xml_node &f : table.child("Header").child("Fields").children()) {
            if (f.type() != pugi::node_element)
                continue;
            TnvMetaTableDataHeaderField &h = t.Header.emplace_back();
            h.Name = docxml_value(f);
            h.ExtName = xml_attr_text(f, "ExternalId", h.Name);
            h.VarType = TnvTypes::GetVarTypeFromStr(xml_attr_text(f, "DataType", String()), 8);
        }
        // Fixed before any row is read: it sets the width of each row and the upper limit for
        // column ids.
        const size_t columns = t.Header.size();
        int64_t cells = 0;
        for (const pugi::xml_node &rn : table.child("Rows").children()) {
            if (rn.type() != pugi::node_element)
                continue;
            // Counts the full width of the row, whether its cells are filled or not, and does so
            // before the row is allocated. With 4 columns the third row brings the sum to 12. A
            // short document therefore cannot claim memory beyond the limit through many empty
            // rows.
            cells += static_cast<int64_t>(columns);
            if (cells > MaxMetaTableCells)
                throw Exception(u"table exceeds " +
                                Utf8ToString(std::to_string(MaxMetaTableCells)) + u" cells");
            const size_t rowIndex = t.Rows.size();
            TnvMetaTableDataRow &row = t.Rows.emplace_back();
            row.Columns.resize(columns);
            // Every column starts as a null cell with confidence 100, which is what remains for
            // the cells the writer skipped.
            for (TnvMetaTableDataColumnField &cell : row.Columns) {
                cell.Value = Variant::MakeNull();
                cell.Confidence = 100;
            }
            row.Confidence =
                TnvConversion::StrToReal(xml_attr_text(rn, "Confidence", u"100"), false, 100);
            row.Page = docxml_int32(TnvConversion::StrToInt(xml_attr_text(rn, "Page", u"0"), 0));
            row.Zone = TnvTypes::StrToFloatRectLTWH(xml_attr_text(rn, "Zone", u"0,0,0,0"));
            for (const pugi::xml_node &c : rn.children()) {
                if (c.type() != pugi::node_element)
                    continue;
                const int64_t id = docxml_col_id(c);
                // Must precede the indexing of both the row and the header below. The row number
                // in the message counts from 0.
                if (id < 0 || id >= static_cast<int64_t>(columns))
                    throw Exception(u"invalid table column id " + Utf8ToString(std::to_string(id)) +
                                    u" in row " + Utf8ToString(std::to_string(rowIndex)));
                TnvMetaTableDataColumnField &cell = row.Columns[static_cast<size_t>(id)];
                // The cell has no type attribute, so its text is converted by the type of its
                // column in the header. If an id occurs twice in a row, the later cell replaces
                // the earlier one.
                cell.Value = TnvTypes::StrToVarExt(docxml_value(c),
                                                   t.Header[static_cast<size_t>(id)].VarType);
                // A missing attribute is read as "100", while 0 is the fallback for a text that is
                // no number; for fields and alternatives that fallback is 100.
                cell.Confidence =
                    TnvConversion::StrToReal(xml_attr_text(c, "Confidence", u"100"), false, 0);
                cell.Zone = TnvTypes::StrToFloatRectLTWH(xml_attr_text(c, "Zone", u"0,0,0,0"));
                cell.Page =
                    docxml_int32(TnvConversion::StrToInt(xml_attr_text(c, "Page", u"0"), 0));
            }
        }
    } catch (const std::exception &e) {
        throw Exception(u"error parsing xml table data (" + error_text(e) + u")");
    }
}

// The bytes of the Base64 text of "Data", decoded from the parsed text without a copy.
AnsiString docxml_data(const pugi::xml_node &n) {
    const pugi::xml_node first = n.first_child();
    if (!first)
        return AnsiString();
    // The usual case, one text or CDATA node, is decoded straight from the parser's memory. Data
    // split over several nodes takes the slower way below and is joined first, because Base64
    // groups may run across the breaks.
    if (!first.next_sibling())
        return base64DecodeLenient(first.value());
    std::string text;
    for (const pugi::xml_node &c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            text += c.value();
    return base64DecodeLenient(text);
}

void docxml_read_blobs(const pugi::xml_node &content, TDocumentQueueRecord &r,
                       const String &docFolder, const String &tempFolder, bool loadRefs,
                       bool loadRefData) {
    try {
        const pugi::xml_node blobs = content.child("Blobs");
        // Counts elements alone, as the loop below does; the two conditions have to stay the same,
        // or the index would run past the array.
        size_t count = 0;
        for (const pugi::xml_node &n : blobs.children())
            if (n.type() == pugi::node_element)
                ++count;
        // Refuses too many blobs before the array is allocated.
        check_blob_count(count);
        r.Blobs.assign(count, TnvBlob());
        size_t i = 0;
        for (const pugi::xml_node &n : blobs.children()) {
            if (n.type() != pugi::node_element)
                continue;
            TnvBlob &b = r.Blobs[i++];
            b.State = nvQS_Import;
            // Looks for "Id", then for "BlobId", and creates a new id when both are blank, so
            // every blob read has one.
            String id = docxml_value(n.child("Id"));
            if (plain_trim(id).empty())
                id = docxml_value(n.child("BlobId"));
            b.Id = plain_trim(id).empty() ? TnvTools::CreateId().Str() : text_ansi(id);
            b.BlobName = docxml_value(n.child("Name"));
            b.DocType = docxml_value(n.child("DocType"));
            b.MimeType = docxml_value(n.child("MimeType"));
            b.Extension = LowerCaseW(docxml_value(n.child("Extension")));
            // The fallback is -1 here, which keeps an unknown size apart from an empty blob until
            // complete_read_blob settles it.
            b.BlobSize = TnvConversion::StrToInt(docxml_value(n.child("Size")), -1);
            const String date = docxml_value(n.child("Date"));
            if (!date.empty()) {
                try {
                    // A bad date costs the blob its date and nothing more: the exception stops
                    // here, and the document still loads.
                    b.BlobDate = TnvDateTime::TimeStampStrToDateTime(date);
                } catch (const std::exception &) {
                    b.BlobDate = 0;
                }
                // A stamp outside the calendar is unreadable as well.
                if (!docxml_writable_date(b.BlobDate))
                    b.BlobDate = 0;
            }
            // Tested first so that a missing element leaves the initial page count of the new blob
            // alone.
            const String pages = docxml_value(n.child("Pages"));
            if (!pages.empty())
                b.PageCount = docxml_int32(TnvConversion::StrToInt(pages, 0));
            b.DataSize = TnvConversion::StrToInt(docxml_value(n.child("DataSize")),
                                                 docxml_int32(b.BlobSize));
            b.Encryption = TnvTypes::GetEncryptionType(docxml_value(n.child("Encryption")));
            b.BlobRefId = text_ansi(docxml_value(n.child("Reference")));
            b.BlobData = docxml_data(n.child("Data"));
        }
        // Runs after all blobs are read and shares one object, so the temporary folder is judged
        // at most once per document.
        ReferenceFolders folders(docFolder, tempFolder);
        for (TnvBlob &b : r.Blobs)
            complete_read_blob(b, folders, loadRefs, loadRefData);
    } catch (const std::exception &e) {
        throw Exception(u"error parsing xml blob data (" + error_text(e) + u")");
    }
}

} // namespace

bool TnvQueueTools::CreateDocumentXML(TDocumentQueueRecord &QueueItem, AnsiString &DocumentXML,
                                      bool IncludeOptions) {
    try {
        TDocumentQueueRecord &r = QueueItem;
        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = doc.append_child("nvDocument");
        xml_attr(root, "Id", ansi_text(r.Id.Str()));
        xml_attr(root, "StackId", ansi_text(r.StackId.Str()));
        if (!r.Repository.empty())
            xml_attr(root, "URIDocId", BuildDocLink(r.Repository, r.Id, r.Version));
        // Has to run before the options are written, because it may fill in the subject and the
        // key hash that go into them. It changes the caller's record.
        normalise_fields(r);
        docxml_options(root.append_child("Options"), r, IncludeOptions);
        pugi::xml_node content = root.append_child("Content");
        pugi::xml_node index = content.append_child("Index");
        docxml_fields(index, r.MetaData);
        // Builds the rows from the buffer when the record has none, so it must come before
        // docxml_table, which writes nothing for an empty table.
        complete_table(r);
        docxml_table(index, r.MetaTableData);
        const size_t base64 = docxml_blobs(content.append_child("Blobs"), r.Blobs);
        std::string out;
        // Room for the Base64 text plus 64 KiB for everything else. A blob of 3 MB takes about 4
        // MB as text, and without the reserve the string would be copied again and again while it
        // grows. It is an estimate: a larger document still works and just grows the string.
        out.reserve(base64 + 64 * 1024);
        DocXmlStringWriter w(out);
        doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
        // Frees the tree with its copy of the blob text as soon as it is no longer needed.
        doc.reset();
        DocumentXML = std::move(out);
        return true;
    } catch (const std::exception &e) {
        // On failure the caller gets false, an empty text and the cause in Message; no
        // std::exception leaves this method.
        DocumentXML.clear();
        Message = u"error creating document xml (" + error_text(e) + u")";
        return false;
    }
}

bool TnvQueueTools::LoadDocumentXML(TDocumentQueueRecord &QueueItem, AnsiString &DocumentXML,
                                    bool NewId, bool LoadBlobRefs, bool LoadBlobRefData,
                                    const String *ReferenceFolder) {
    try {
        if (plain_trim(DocumentXML).empty())
            throw Exception(u"empty xml buffer - processing aborted");
        AnsiString fileText; // the text of a named file, parsed in place (outlives doc)
        pugi::xml_document doc;
        String docFolder;
        String file;
        // The second option keeps white space when it is an element's sole content, so a value of
        // one blank survives, while indentation between elements is dropped.
        constexpr unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
        pugi::xml_parse_result parsed;
        // With a given folder the buffer is taken as XML text and not tried as a file name;
        // references are then looked up in that folder.
        if (ReferenceFolder) {
            parsed = doc.load_buffer(DocumentXML.data(), DocumentXML.size(), options,
                                     pugi::encoding_auto);
            docFolder = *ReferenceFolder;
        } else if (buffer_names_file(DocumentXML, u".xml", file)) {
            fileText = load_document_file(file);
            // The parser changes this buffer, and the nodes point into it. It must stay untouched
            // until the last value is read, which saves a second copy of a large file.
            parsed = doc.load_buffer_inplace(fileText.data(), fileText.size(), options,
                                             pugi::encoding_auto);
            docFolder = file_folder_part(file);
        } else {
            parsed = doc.load_buffer(DocumentXML.data(), DocumentXML.size(), options,
                                     pugi::encoding_auto);
        }
        // Comes before InitQueueRecord, so a document that does not parse leaves the caller's
        // record as it was. Errors found later leave it reset or partly filled.
        if (!parsed)
            throw Exception(u"xml parser error: " + Utf8ToString(parsed.description()) +
                            u" at offset " + Utf8ToString(std::to_string(parsed.offset)));
        const pugi::xml_node root = doc.document_element();
        TDocumentQueueRecord &r = QueueItem;
        InitQueueRecord(r);
        // A new id ignores the ids and the link of the document and detaches the record from its
        // stack.
        if (NewId) {
            r.Id = TnvTools::CreateId();
            r.StackId = TIdType();
        } else {
            if (std::string_view(root.name()) != "nvDocument")
                throw Exception(u"invalid document xml root element \"" +
                                Utf8ToString(root.name()) + u"\"");
            r.Id = text_ansi(xml_attr_text(root, "Id", String()));
            r.StackId = text_ansi(xml_attr_text(root, "StackId", String()));
            // Read after the id attribute because ParseDocLink is handed r.Id as well and may
            // replace it.
            const String link = xml_attr_text(root, "URIDocId", String());
            if (!link.empty())
                ParseDocLink(link, r.Repository, r.Id, r.Version);
            // Tested after the link had its chance to supply an id; a document with neither gets a
            // new one.
            if (plain_trim(r.Id.Str()).empty())
                r.Id = TnvTools::CreateId();
        }
        docxml_read_options(root, r, NewId);
        const pugi::xml_node content = root.child("Content");
        const pugi::xml_node index = content.child("Index");
        docxml_read_fields(index, r);
        // Needs the options, which may bring a hash, and the fields, from which it is made
        // otherwise, so it has to follow both.
        if (plain_trim(r.KeyHash.Str()).empty())
            r.KeyHash = CreateMetaKeyHash(r.MetaData);
        docxml_read_table(index, r);
        docxml_read_blobs(content, r, docFolder, BlobTempPath, LoadBlobRefs, LoadBlobRefData);
        return true;
    } catch (const std::exception &e) {
        // The caller's input is emptied on failure, so a caller that wants to retry or log it must
        // keep a copy. LoadDocumentJson takes its text as const and raises instead.
        DocumentXML.clear();
        Message = u"error loading document xml (" + error_text(e) + u")";
        return false;
    }
}

} // namespace nv
