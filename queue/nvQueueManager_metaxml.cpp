// The meta-data XML (a configuration string with the root "nvMetaData") and the meta-table XML
// ("nvMetaTableData") of a queued document.
#include "queue/nvQueueManager.h"

#include "config/nvConfigTools.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

namespace nv {

using namespace queue_detail;

namespace {

// Converts a document's meta-data and meta-table between memory and the XML text kept with its
// queue record. Meta-data goes through TnvConfigTools as a flat list of entries, each with a path,
// a value and attributes; the meta-table is built and parsed directly with pugixml. The two
// directions share their defaults: what is left out on writing (a page of 0, an empty zone, a cell
// confidence of 100) is what reading assumes when the attribute is absent. Text that does not
// parse raises an exception, while an unreadable confidence or page falls back to its default.
void add_attribute(TnvConfigTools &cfg, int32_t id, const char16_t *name, Variant value) {
    String n(name);
    cfg.AddAttribute(id, n, value);
}

// The attributes that fields and alternatives share: DataType, Confidence, Page, Zone.
void add_value_attributes(TnvConfigTools &cfg, int32_t id, uint16_t varType, double confidence,
                          const TRelRect &zone, int32_t page) {
    add_attribute(cfg, id, u"DataType", Variant(TnvTypes::GetVarTypeStr(varType)));
    add_attribute(cfg, id, u"Confidence", Variant(confidence));
    if (page > 0)
        add_attribute(cfg, id, u"Page", Variant(page));
    if (!TnvTypes::IsRectEmpty(zone))
        add_attribute(cfg, id, u"Zone", Variant(AnsiToString(RelRectToStr(zone))));
}

String attr_text(const TnvConfigTools &cfg, int32_t id, const char16_t *name,
                 const String &fallback) {
    return TnvTypes::VarToStrExt(cfg.GetAttribute(id, name, Variant(fallback), true));
}

// The result is at most 100: a stored 250 comes back as 100, a stored 70 stays 70. A NaN also
// gives 100, because c < 100 is false for it. There is no lower bound, so a negative number passes
// through.
double attr_confidence(const TnvConfigTools &cfg, int32_t id) {
    double c = 100;
    try {
        c = TnvTypes::VarToFloat(cfg.GetAttribute(id, u"Confidence", Variant(100.0), true));
    } catch (const std::exception &) {
        c = 100;
    }
    return c < 100 ? c : 100;
}

// Gives 0 for an absent attribute and for one that is no number alike. The callers read 0 as no
// page or no alternatives, so one bad attribute does not lose the whole document.
int64_t attr_int(const TnvConfigTools &cfg, int32_t id, const char16_t *name) {
    try {
        return TnvTypes::VarToInt64(cfg.GetAttribute(id, name, Variant(int32_t{0}), true));
    } catch (const std::exception &) {
        return 0;
    }
}

// Fills the value members shared by fields and alternatives from entry id.
template <class Item> void read_value(const TnvConfigTools &cfg, int32_t id, Item &item) {
    item.Value = TnvTypes::VarToStrExt(cfg.ConfigList[static_cast<size_t>(id)].Value);
    // The type is read before the next line, which converts the text by it. Value keeps the text
    // as stored beside the converted VarValue.
    item.VarType = TnvTypes::GetVarTypeFromStr(attr_text(cfg, id, u"DataType", String()), 8);
    item.VarValue = TnvTypes::StrToVarExt(item.Value, item.VarType);
    item.Confidence = attr_confidence(cfg, id);
    // Clamped in 64 bits before the cast, since plain narrowing would turn a large number into an
    // unrelated page: 5000000000 becomes 2147483647 here, not 705032704.
    item.Page =
        static_cast<int32_t>(std::clamp<int64_t>(attr_int(cfg, id, u"Page"), INT32_MIN, INT32_MAX));
    item.Zone = StrToRelRect(StringToAnsi(attr_text(cfg, id, u"Zone", u"0,0,0,0")));
}

// The elements of an entry's path.
std::vector<String> path_elements(const String &param) {
    std::vector<String> parts;
    size_t start = 0;
    // Empty elements are dropped, so "a//b" gives "a" and "b". For the last element slash is set
    // to the size, start becomes size + 1 and the loop ends; an empty path runs the loop once and
    // gives no elements.
    while (start <= param.size()) {
        size_t slash = param.find(u'/', start);
        if (slash == String::npos)
            slash = param.size();
        if (slash > start)
            parts.push_back(param.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The confidence attribute of the table formats, capped at 100; default 100.
double xml_confidence(const pugi::xml_node &node) {
    double c = 100;
    try {
        c = TnvTypes::VarToFloat(GetNodeValueAs(node, "Confidence", Variant(100.0)));
    } catch (const std::exception &) {
        c = 100;
    }
    return c < 100 ? c : 100;
}
// Like the page of a meta-data entry: clamped before narrowing, and 0 when the text is no number,
// so one bad cell does not fail the table.
int32_t xml_page(const pugi::xml_node &node) {
    try {
        return static_cast<int32_t>(std::clamp<int64_t>(
            TnvTypes::VarToInt64(GetNodeValueAs(node, "Page", Variant(int32_t{0}))), INT32_MIN,
            INT32_MAX));
    } catch (const std::exception &) {
        return 0;
    }
}
TRelRect xml_zone(const pugi::xml_node &node) {
    const pugi::xml_attribute a = node.attribute("Zone");
    // Only an absent attribute is replaced by the all-zero rectangle; one that is present goes to
    // StrToRelRect as it stands, even when empty.
    return StrToRelRect(a ? StringToAnsi(Utf8ToString(a.value())) : AnsiString("0,0,0,0"));
}

std::string confidence_text(double c) {
    return TnvConversion::FloatToStr(Variant(c));
}

} // namespace

AnsiString MetaDataToXML(const TnvMetaData &MetaData) {
    TnvConfigTools cfg;
    cfg.AllowMultiParams = true;
    for (const TnvMetaField &f : MetaData) {
        // The typed value wins over the text. Value is written only while VarValue is initial, so
        // a change made to Value alone is not stored when VarValue holds something.
        const String text =
            TnvTypes::VarIsInitial(f.VarValue) ? f.Value : TnvTypes::VarToStrExt(f.VarValue);
        const int32_t id = cfg.AddConfigParam(f.IntField, Variant(text), false, false);
        // A field that was not added is left out together with its alternatives, whose paths would
        // have no field to belong to.
        if (id < 0)
            continue;
        // Written only when it differs; XMLToMetaData takes the internal name when the attribute
        // is absent.
        if (f.ExtField != f.IntField)
            add_attribute(cfg, id, u"ExternalId", Variant(f.ExtField));
        add_value_attributes(cfg, id, f.VarType, f.Confidence, f.Zone, f.Page);
        // The count has to be stored: the reader sizes the list from it and drops each alternative
        // whose index lies outside, so without it none would come back.
        if (!f.Alternatives.empty())
            add_attribute(cfg, id, u"Alternatives",
                          Variant(static_cast<int32_t>(f.Alternatives.size())));
        for (size_t j = 0; j < f.Alternatives.size(); ++j) {
            const TnvAlternativeValue &a = f.Alternatives[j];
            // Indexes start at 0: the second alternative of a field "Total" is filed under Total,
            // Alternatives, A1. The field's own entry is added first, because the reader attaches
            // an alternative to a field it has already met.
            const String path = TnvConfigTools::GetPathString(
                {f.IntField, u"Alternatives", u"A" + Utf8ToString(std::to_string(j))}, false);
            const int32_t aid =
                cfg.AddConfigParam(path, Variant(TnvTypes::VarToStrExt(a.VarValue)), false, false);
            if (aid >= 0)
                add_value_attributes(cfg, aid, a.VarType, a.Confidence, a.Zone, a.Page);
        }
    }
    return cfg.BuiltConfigString(u"nvMetaData", false, false, false);
}

TnvMetaData XMLToMetaData(const AnsiString &Xml) {
    TnvMetaData result;
    TnvConfigTools cfg;
    String root;
    if (!cfg.ParseConfigString(Xml, root, false))
        throw Exception(u"metadata xml parser exception (" + cfg.Message + u")");
    // Entries are taken in document order: a first-level entry is a field (a repeated name is
    // a field of its own), "name/Alternatives/Aj" fills alternative j of the latest field of
    // that name, and a name seen only in deeper entries gives one empty field.
    std::vector<String> emptyNames;
    // Searches from the back, so among repeated names the one added last is the owner. The pointer
    // goes into result and is valid only until the next field is added, which is why each entry
    // looks its owner up again.
    const auto find_field = [&result](const String &name) -> TnvMetaField * {
        for (size_t i = result.size(); i-- > 0;)
            if (result[i].IntField == name)
                return &result[i];
        return nullptr;
    };
    const int64_t entries = static_cast<int64_t>(cfg.ConfigList.size());
    for (int32_t id = 0; id < static_cast<int32_t>(cfg.ConfigList.size()); ++id) {
        const TnvConfigPart &p = cfg.ConfigList[static_cast<size_t>(id)];
        if (!p.Active)
            continue;
        const std::vector<String> parts = path_elements(p.Param);
        if (parts.empty())
            continue;
        if (parts.size() == 1) {
            TnvMetaField f;
            f.IntField = parts[0];
            f.ExtField = attr_text(cfg, id, u"ExternalId", parts[0]);
            read_value(cfg, id, f);
            // The stored count is bounded by the number of entries, as there cannot be more
            // alternatives than that. In a text of 7 entries a count of 1000000 makes a list of 7,
            // not a huge allocation; a negative count makes none.
            const int64_t alternatives =
                std::clamp<int64_t>(attr_int(cfg, id, u"Alternatives"), 0, entries);
            f.Alternatives.resize(static_cast<size_t>(alternatives));
            result.push_back(std::move(f));
            continue;
        }
        TnvMetaField *owner = find_field(parts[0]);
        if (!owner) {
            // The field added here is not given the name, so find_field does not find it for the
            // next deeper entry. emptyNames is what keeps several such entries from adding several
            // fields.
            if (std::find(emptyNames.begin(), emptyNames.end(), parts[0]) == emptyNames.end()) {
                emptyNames.push_back(parts[0]);
                result.emplace_back();
            }
            continue;
        }
        // At least one character must follow the "A" for an index to be there. Other deeper paths
        // are ignored rather than refused.
        if (parts.size() != 3 || parts[1] != u"Alternatives" || parts[2].size() < 2 ||
            parts[2][0] != u'A')
            continue;
        // "A2" gives 2. A rest that is no number gives -1 and is dropped by the next test, as is
        // an index at or above the stored count.
        const int64_t j = TnvConversion::StrToInt(parts[2].substr(1), -1);
        if (j < 0 || j >= static_cast<int64_t>(owner->Alternatives.size()))
            continue;
        read_value(cfg, id, owner->Alternatives[static_cast<size_t>(j)]);
    }
    return result;
}

AnsiString MetaTableDataToXML(const TnvMetaTableData &Table) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("nvMetaTableData");
    pugi::xml_node header = root.append_child("Header");
    for (size_t i = 0; i < Table.Header.size(); ++i) {
        const TnvMetaTableDataHeaderField &h = Table.Header[i];
        pugi::xml_node f = header.append_child("Field");
        // Ids are positions counted from 0. The reader takes the header fields in document order
        // without looking at this one; the Id of a row's Column is the one it depends on.
        f.append_attribute("Id") = std::to_string(i).c_str();
        f.append_attribute("ExternalId") = u8(h.ExtName).c_str();
        f.append_attribute("DataType") = u8(TnvTypes::GetVarTypeStr(h.VarType)).c_str();
        f.text() = u8(h.Name).c_str();
    }
    pugi::xml_node rows = root.append_child("Rows");
    for (size_t r = 0; r < Table.Rows.size(); ++r) {
        const TnvMetaTableDataRow &row = Table.Rows[r];
        pugi::xml_node rn = rows.append_child("Row");
        rn.append_attribute("Id") = std::to_string(r).c_str();
        rn.append_attribute("Confidence") = confidence_text(row.Confidence).c_str();
        rn.append_attribute("Zone") = RelRectToStr(row.Zone).c_str();
        rn.append_attribute("Page") = std::to_string(row.Page).c_str();
        for (size_t c = 0; c < row.Columns.size(); ++c) {
            const TnvMetaTableDataColumnField &cell = row.Columns[c];
            // Unset cells are left out, and the Id keeps the others in place: the cells 5, unset,
            // 7 are written as columns 0 and 2, and reading leaves cell 1 as constructed.
            if (TnvTypes::VarIsInitial(cell.Value))
                continue;
            pugi::xml_node cn = rn.append_child("Column");
            cn.append_attribute("Id") = std::to_string(c).c_str();
            if (cell.Confidence < 100)
                cn.append_attribute("Confidence") = confidence_text(cell.Confidence).c_str();
            if (!TnvTypes::IsRectEmpty(cell.Zone))
                cn.append_attribute("Zone") = RelRectToStr(cell.Zone).c_str();
            if (cell.Page > 0)
                cn.append_attribute("Page") = std::to_string(cell.Page).c_str();
            cn.text() =
                u8(TnvTools::PrepareXMLStringW(TnvTypes::VarToStrExt(cell.Value), false)).c_str();
        }
    }
    std::ostringstream out;
    // The raw format adds no indentation or line breaks between the elements.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

TnvMetaTableData XMLToMetaTableData(const AnsiString &Xml) {
    TnvMetaTableData table;
    // An empty text means a document without a table. Given to the parser it would count as an
    // error, since it has no document element.
    if (Xml.empty())
        return table;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        throw Exception(u"meta table xml parser exception (" + Utf8ToString(parsed.description()) +
                        u" at offset " + Utf8ToString(std::to_string(parsed.offset)) + u")");
    const pugi::xml_node root = doc.document_element();
    // A missing Header or Rows is a null node in pugixml, whose children loop does not run, so the
    // table just has no columns or no rows. Child elements count whatever their name.
    for (const pugi::xml_node &f : root.child("Header").children()) {
        if (f.type() != pugi::node_element)
            continue;
        TnvMetaTableDataHeaderField h;
        h.Name = Utf8ToString(f.text().get());
        const pugi::xml_attribute ext = f.attribute("ExternalId");
        // An ExternalId that is present but empty stays empty; only an absent one is replaced by
        // the name.
        h.ExtName = ext ? Utf8ToString(ext.value()) : h.Name;
        h.VarType = TnvTypes::GetVarTypeFromStr(Utf8ToString(f.attribute("DataType").value()), 8);
        table.Header.push_back(std::move(h));
    }
    const size_t columns = table.Header.size();
    int64_t cells = 0;
    for (const pugi::xml_node &r : root.child("Rows").children()) {
        if (r.type() != pugi::node_element)
            continue;
        // Each row costs the full width of the header, however few Column elements it has, because
        // the resize below allocates them all. With 3 columns the tenth row brings the count to
        // 30. The test comes first, so the row over the limit is refused before its cells exist.
        cells += static_cast<int64_t>(columns);
        if (cells > MaxMetaTableCells)
            throw Exception(u"meta table xml exceeds " +
                            Utf8ToString(std::to_string(MaxMetaTableCells)) + u" cells");
        TnvMetaTableDataRow row;
        row.Columns.resize(columns);
        row.Confidence = xml_confidence(r);
        row.Page = xml_page(r);
        row.Zone = xml_zone(r);
        for (const pugi::xml_node &c : r.children()) {
            if (c.type() != pugi::node_element)
                continue;
            const int64_t id = TnvConversion::StrToInt(Utf8ToString(c.attribute("Id").value()), -1);
            // A column without an Id, or with one outside the header, is skipped. This check also
            // guards the two index accesses below.
            if (!c.attribute("Id") || id < 0 || id >= static_cast<int64_t>(columns))
                continue;
            TnvMetaTableDataColumnField &cell = row.Columns[static_cast<size_t>(id)];
            // The cell's type comes from the header, which is why Header is read before Rows. When
            // an Id is repeated within a row, the later column replaces the value, confidence,
            // page and zone of the earlier one.
            cell.Value = TnvTypes::StrToVarExt(Utf8ToString(c.text().get()),
                                               table.Header[static_cast<size_t>(id)].VarType);
            cell.Confidence = xml_confidence(c);
            cell.Page = xml_page(c);
            cell.Zone = xml_zone(c);
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

} // namespace nv
