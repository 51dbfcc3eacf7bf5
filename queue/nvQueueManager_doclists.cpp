// TnvQueueTools: the document list ("nvDocuments"), the blob list ("nvBlobs") and the
// document files (XML or JSON, optionally zipped).
#include "queue/nvQueueManager.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <sstream>

namespace nv {

using namespace queue_detail;
using namespace queue_docs;

namespace {

std::string doclists_clean(const String &s) {
    return StringToUtf8(TnvTools::PrepareXMLStringW(s, false));
}

void doclists_attr(pugi::xml_node n, const char *name, const String &value) {
    n.append_attribute(name).set_value(doclists_clean(value).c_str());
}

void doclists_text(pugi::xml_node n, const String &value) {
    const std::string t = doclists_clean(value);
    if (!t.empty())
        n.append_child(pugi::node_pcdata).set_value(t.c_str(), t.size());
}

String doclists_stamp(TDateTime d) {
    return AnsiToString(TnvDateTime::DateTimeToTimeStampStr(d, false));
}

String doclists_int(int64_t v) {
    return Utf8ToString(std::to_string(v));
}

pugi::xml_node doclists_root(pugi::xml_document &doc, const char *name) {
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return doc.append_child(name);
}

AnsiString doclists_save(const pugi::xml_document &doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

} // namespace

bool TnvQueueTools::CreateDocumentListXML(const TDocumentQueueRecords &QueueItems,
                                          AnsiString &XML) {
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doclists_root(doc, "nvDocuments");
        for (const TDocumentQueueRecord &r : QueueItems) {
            pugi::xml_node n = root.append_child("Document");
            doclists_attr(n, "Id", ansi_text(r.Id.Str()));
            doclists_attr(n, "Date", doclists_stamp(r.CreationDate));
            doclists_attr(n, "Blobs", doclists_int(r.BlobCount));
            doclists_text(n.append_child("Subject"), r.Subject);
            doclists_text(n.append_child("Messages"), r.Messages);
        }
        XML = doclists_save(doc);
        return true;
    } catch (const std::exception &e) {
        XML.clear();
        Message = u"error creating document list xml (" + error_text(e) + u")";
        return false;
    }
}

bool TnvQueueTools::CreateBlobListXML(const TnvBlobs &Blobs, AnsiString &XML) {
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doclists_root(doc, "nvBlobs");
        for (const TnvBlob &b : Blobs) {
            pugi::xml_node n = root.append_child("Blob");
            doclists_attr(n, "Id", ansi_text(b.BlobRefId));
            doclists_attr(n, "TackId", ansi_text(b.TackId));
            doclists_attr(n, "SortId", doclists_int(b.SortId));
            doclists_attr(n, "Extension", b.Extension);
            doclists_attr(n, "DocType", b.DocType);
            doclists_attr(n, "MimeType", b.MimeType);
            doclists_attr(n, "Size", doclists_int(b.BlobSize));
            doclists_attr(n, "Date", doclists_stamp(b.BlobDate));
            doclists_attr(n, "State", AnsiToString(QueueStateToStr(b.State)));
            doclists_text(n, b.BlobName);
        }
        XML = doclists_save(doc);
        return true;
    } catch (const std::exception &e) {
        XML.clear();
        Message = u"error creating blob list xml (" + error_text(e) + u")";
        return false;
    }
}

bool TnvQueueTools::SaveDocumentXML(const String &FileName, bool CreateZip,
                                    TDocumentQueueRecord &QueueItem, bool IncludeOptions) {
    AnsiString data;
    if (!CreateDocumentXML(QueueItem, data, IncludeOptions))
        return false;
    try {
        save_document_file(FileName, data);
        data = AnsiString();
        if (CreateZip)
            save_document_zip(FileName);
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message = u"error creating document xml file (" + error_text(e) + u")";
        return false;
    }
}

bool TnvQueueTools::SaveDocumentJson(const String &FileName, bool CreateZip,
                                     TDocumentQueueRecord &QueueItem, bool IncludeOptions) {
    try {
        AnsiString data;
        CreateDocumentJson(QueueItem, data, IncludeOptions, true);
        save_document_file(FileName, data);
        data = AnsiString();
        if (CreateZip)
            save_document_zip(FileName);
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message = u"error creating document json file (" + error_text(e) + u")";
        return false;
    }
}

} // namespace nv
