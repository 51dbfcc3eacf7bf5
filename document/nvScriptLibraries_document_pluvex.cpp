// Pluvex processing of a document file: the instance is found (given, or asked of the
// processing service the configuration tree publishes), the file is streamed to it in one PUT,
// and the first result of the XML answer is written into the document's fields and table.
#include "config/nvConfigManager.h"
#include "config/nvConfigTools.h"
#include "config/nvNorvik.h"
#include "document/nvDocument.h"
#include "document/nvScriptLibraries_document.h"
#include "extraction/nvPluvexTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/nvNet_indy.h"
#include "system/nvFiles.h"

#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <vector>

namespace nv {

namespace {

// Only http and https: the transport would also PUT to a file: URL, writing a local file.
bool pluvex_is_http_url(const String &Url) {
    const String lower = LowerCaseW(Trim(Url));
    return lower.rfind(u"http://", 0) == 0 || lower.rfind(u"https://", 0) == 0;
}

// The file name without its folder.
String pluvex_file_part(const String &FileName) {
    const size_t slash = FileName.find_last_of(u'/');
    return slash == String::npos ? FileName : FileName.substr(slash + 1);
}

String pluvex_attr(const pugi::xml_node &Node, const char *Name) {
    return Utf8ToString(Node.attribute(Name).value());
}

// A required attribute: raises when it is missing.
String pluvex_required(const pugi::xml_node &Node, const char *Name) {
    const pugi::xml_attribute a = Node.attribute(Name);
    if (!a)
        throw Exception(u"missing attribute " + Utf8ToString(Name) + u" (" +
                        Utf8ToString(Node.name()) + u")");
    return Utf8ToString(a.value());
}

// A value text: trimmed of blanks and control characters; without any CR LF, every LF
// becomes CR LF.
String pluvex_value_text(const char *Utf8) {
    String s = Trim(Utf8ToString(Utf8));
    if (s.find(u"\r\n") == String::npos && s.find(u'\n') != String::npos)
        s = TnvStrings::ReplaceW(s, u"\n", u"\r\n");
    return s;
}

uint16_t pluvex_type(const pugi::xml_node &Node) {
    return TnvTypes::GetVarTypeFromStr(pluvex_attr(Node, "DataType"), varOleStr);
}

double pluvex_confidence(const pugi::xml_node &Node) {
    return TnvConversion::StrToReal(pluvex_attr(Node, "Confidence"), false, 0);
}

int32_t pluvex_page(const pugi::xml_node &Node) {
    return StrToInt(pluvex_required(Node, "Page"));
}

// A field of the answer, read in full before anything is written into the document.
struct PluvexField {
    String Name;
    Variant Value;
    double Confidence = 0;
    TRelRect Zone;
    int32_t Page = 0;
};

PluvexField pluvex_field(const pugi::xml_node &Field) {
    PluvexField f;
    const String value = pluvex_value_text(Field.child("Value").text().get());
    f.Name = pluvex_attr(Field, "Name");
    f.Value = TnvTypes::StrToVarExt(value, pluvex_type(Field));
    f.Confidence = pluvex_confidence(Field);
    f.Zone = TnvPluvexTools::ParsePluvexZoneStr(pluvex_attr(Field, "Zone"));
    f.Page = pluvex_page(Field);
    return f;
}

// Writes the answer's table into t (a copy of the document's table, so that a refused
// answer leaves the document's own table as it was).
void pluvex_table(TnvMetaTableData &t, const pugi::xml_node &Table) {
    size_t rows = 0;
    for (pugi::xml_node r = Table.first_child(); r; r = r.next_sibling())
        rows += r.type() == pugi::node_element ? 1 : 0;
    t.Rows.resize(rows);
    size_t j = 0;
    for (pugi::xml_node r = Table.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element)
            continue;
        TnvMetaTableDataRow &row = t.Rows[j];
        row.Confidence = pluvex_confidence(r);
        row.Page = pluvex_page(r);
        row.Zone = TnvPluvexTools::ParsePluvexZoneStr(pluvex_attr(r, "Zone"));
        if (j == 0) {
            size_t cells = 0;
            for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling())
                cells += c.type() == pugi::node_element ? 1 : 0;
            if (int64_t(cells) * int64_t(rows) > MaxMetaTableCells)
                throw Exception(std::string_view("table too large"));
            t.Header.resize(cells);
            size_t k = 0;
            for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element)
                    continue;
                t.Header[k].Name = pluvex_attr(c, "Name");
                t.Header[k].VarType = pluvex_type(c);
                ++k;
            }
        }
        row.Columns.resize(t.Header.size());
        // Cells beyond the first row's count are ignored.
        size_t k = 0;
        for (pugi::xml_node c = r.first_child(); c && k < t.Header.size(); c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            TnvMetaTableDataColumnField &cell = row.Columns[k];
            cell.Value =
                TnvTypes::StrToVarExt(pluvex_value_text(c.text().get()), t.Header[k].VarType);
            cell.Confidence = pluvex_confidence(c);
            cell.Zone = TnvPluvexTools::ParsePluvexZoneStr(pluvex_attr(c, "Zone"));
            ++k;
        }
        ++j;
    }
}

pugi::xml_node pluvex_first_element(const pugi::xml_node &Node) {
    for (pugi::xml_node c = Node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return pugi::xml_node();
}

// The processing request and the answer's first result; raises on any failure.
bool pluvex_process(TnvDocument &Doc, const String &FileName, const String &Project, String &Form,
                    double &Accuracy, const String &InstanceUrl, const String &Code) {
    // The tools object serves the zone parser; it is made for this call alone.
    TnvPluvexTools tools;
    if (!pluvex_is_http_url(InstanceUrl))
        throw Exception(u"invalid instance url " + InstanceUrl);
    AnsiString body;
    {
        std::ifstream file(StringToUtf8(FileName), std::ios::binary);
        if (!file)
            throw EFOpenError(u"Cannot open file \"" + FileName + u"\"");
        const AnsiString url =
            TnvNet::BuildUrl(InstanceUrl, u"nvprocessdocument",
                             {u"project=" + Project, u"debugmessages=false", u"designtime=false",
                              u"authcode=" + Code, u"blobname=" + pluvex_file_part(FileName)},
                             nvENC_Mega);
        const String type = TnvFiles::GetMIMEType(FileName, u"text/plain");
        int32_t status = 0;
        body = TnvIndy::HTTPPut(AnsiToString(url), file, StringToAnsi(type), status);
        if (status != 200 && status != 201)
            throw Exception(std::string_view("http result exception (nvprocessdocument)"));
    }
    return TnvDocumentScriptLibrary::ApplyPluvexAnswer(Doc, body, Form, Accuracy);
}

} // namespace

bool TnvDocumentScriptLibrary::ApplyPluvexAnswer(TnvDocument &Doc, const AnsiString &Answer,
                                                 String &Form, double &Accuracy) {
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(Answer.data(), Answer.size());
    if (!parsed)
        throw Exception(u"invalid answer: " + Utf8ToString(parsed.description()));
    const pugi::xml_node result = pluvex_first_element(xml.document_element().child("Results"));
    if (!result)
        return false;
    const String form = pluvex_attr(result, "Form");
    const double accuracy = TnvConversion::StrToReal(pluvex_required(result, "Accuracy"), true, 0);
    // The whole answer is read first; only an answer without fault changes the document.
    std::vector<PluvexField> fields;
    std::optional<TnvMetaTableData> table;
    for (pugi::xml_node child = result.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const String name = UpperCaseW(Utf8ToString(child.name()));
        if (name == u"FIELD")
            fields.push_back(pluvex_field(child));
        if (name == u"TABLE") {
            if (!table)
                table = Doc.Table();
            pluvex_table(*table, child);
        }
    }
    for (const PluvexField &f : fields)
        Doc.SetField(f.Name, f.Name, f.Value, f.Confidence, f.Zone, f.Page);
    if (table)
        Doc.Table() = std::move(*table);
    Form = form;
    Accuracy = accuracy;
    return true;
}

bool TnvDocumentScriptLibrary::ExecutePluvex(TnvDocument &Doc, const String &FileName,
                                             const String &Project, String &Form, double &Accuracy,
                                             const String &InstanceUrl, const String &AuthCode) {
    Form.clear();
    Accuracy = 0;
    String instance = InstanceUrl;
    String code = AuthCode;
    if (instance.empty()) {
        String service;
        {
            TnvConfigManager tree(false, String(), u"nv_configuration");
            service = tree.GetServiceUrl(nvSVC_PluvexProcessing, 0, 0);
            code = tree.GetServiceToken(nvSVC_PluvexProcessing, 0, 0);
        }
        const AnsiString url =
            TnvNet::BuildUrl(service, u"nvgetprocessinstance",
                             {u"project=" + Project, u"authcode=" + code}, nvENC_Mega);
        int32_t status = 0;
        const AnsiString answer = TnvIndy::HTTPGet(AnsiToString(url), status);
        if (status != 200)
            throw Exception(std::string_view("http result exception (nvgetprocessinstance)"));
        TnvConfigTools config;
        String root;
        config.ParseConfigString(answer, root, false);
        instance = VarToStr(config.GetConfigParam(u"InstanceUrl", Variant(service)));
    }
    try {
        return pluvex_process(Doc, FileName, Project, Form, Accuracy, instance, code);
    } catch (const Exception &e) {
        throw Exception(u"pluvex processing exception (" + e.Message() + u")");
    } catch (const std::exception &e) {
        throw Exception(u"pluvex processing exception (" + Utf8ToString(e.what()) + u")");
    }
}

} // namespace nv
