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

// The lists share the time stamp form with the document XML, not the ISO form of the document
// JSON.
String doclists_stamp(TDateTime d) {
    return AnsiToString(TnvDateTime::DateTimeToTimeStampStr(d, false));
}

String doclists_int(int64_t v) {
    return Utf8ToString(std::to_string(v));
}

// The declaration is appended first because XML allows it only at the very start. The returned
// node is a handle into doc and is usable only while doc lives.
pugi::xml_node doclists_root(pugi::xml_document &doc, const char *name) {
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return doc.append_child(name);
}

AnsiString doclists_save(const pugi::xml_document &doc) {
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, so no white space is introduced that a reader
    // could take for text. The encoding must agree with the one declared in doclists_root.
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// Saves the document file that Make fills (and its zip beside it with CreateZip); a failure of
// either step is said in Message, naming Kind.
template <class MakeData>
bool doclists_save(String &Message, const String &FileName, bool CreateZip, const char16_t *Kind,
                   MakeData Make) {
    try {
        // Make fills a local buffer, so when it throws, save_document_file is not reached and no
        // file is touched.
        AnsiString data;
        Make(data);
        save_document_file(FileName, data, CreateZip);
        // A successful save also clears any text an earlier call left in Message.
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message = u"error creating document " + String(Kind) + u" file (" + error_text(e) + u")";
        return false;
    }
}

} // namespace

bool TnvQueueTools::CreateDocumentListXML(const TDocumentQueueRecords &QueueItems,
                                          AnsiString &XML) {
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doclists_root(doc, "nvDocuments");
        for (const TDocumentQueueRecord &r : QueueItems) {
            pugi::xml_node n = root.append_child("Document");
            xml_attr(n, "Id", ansi_text(r.Id.Str()));
            xml_attr(n, "Date", doclists_stamp(r.CreationDate));
            // Uses the stored count and not the size of r.Blobs, so a record can be listed without
            // its blobs being loaded.
            xml_attr(n, "Blobs", doclists_int(r.BlobCount));
            xml_text(n.append_child("Subject"), r.Subject);
            xml_text(n.append_child("Messages"), r.Messages);
        }
        XML = doclists_save(doc);
        return true;
    } catch (const std::exception &e) {
        // Callers of the list methods get false and an empty text, not an exception; the cause is
        // in Message.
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
            // The Id in this list is the blob's reference id, while the document XML and JSON
            // write b.Id under that name.
            xml_attr(n, "Id", ansi_text(b.BlobRefId));
            xml_attr(n, "TackId", ansi_text(b.TackId));
            xml_attr(n, "SortId", doclists_int(b.SortId));
            xml_attr(n, "Extension", b.Extension);
            xml_attr(n, "DocType", b.DocType);
            xml_attr(n, "MimeType", b.MimeType);
            xml_attr(n, "Size", doclists_int(b.BlobSize));
            xml_attr(n, "Date", doclists_stamp(b.BlobDate));
            xml_attr(n, "State", AnsiToString(QueueStateToStr(b.State)));
            // The name becomes the element's text, not an attribute; an empty name adds no text
            // node.
            xml_text(n, b.BlobName);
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
    // Built before doclists_save, so that the message CreateDocumentXML set is still there when it
    // fails.
    if (!CreateDocumentXML(QueueItem, data, IncludeOptions))
        return false;
    // The text is moved out of the outer variable, which works because doclists_save calls Make
    // once.
    return doclists_save(Message, FileName, CreateZip, u"xml",
                         [&](AnsiString &Data) { Data = std::move(data); });
}

bool TnvQueueTools::SaveDocumentJson(const String &FileName, bool CreateZip,
                                     TDocumentQueueRecord &QueueItem, bool IncludeOptions) {
    return doclists_save(Message, FileName, CreateZip, u"json", [&](AnsiString &Data) {
        // A failure arrives as an exception, which doclists_save catches and wraps in the file
        // message, replacing the one set by CreateDocumentJson. Blob data is requested so that the
        // file carries the bytes of blobs that are not written as references.
        CreateDocumentJson(QueueItem, Data, IncludeOptions, true);
    });
}

} // namespace nv
