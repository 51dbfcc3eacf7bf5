// The document object: lifetime, clearing, document files and texts, the processing queue and
// deleting by origin.
#include "document/nvDocument.h"

#include "config/nvConsoleTools.h"

#include "config/nvConfigManager.h"
#include "config/nvNorvik.h"
#include "document/nvDocumentUpload.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"

namespace nv {

namespace {

// True when the lower-cased extension of the file's name is ".json".
bool document_is_json_file(const String &FileName) {
    const size_t slash = FileName.rfind(u'/');
    const size_t dot = FileName.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return false;
    return LowerCaseW(StringView(FileName).substr(dot)) == u".json";
}

// The failure text of a queue tools operation that raised: the tools' Message when set.
String document_tools_error(const TnvQueueTools &Tools, const std::exception &e) {
    if (!Tools.Message.empty())
        return Tools.Message;
    if (const auto *ne = dynamic_cast<const Exception *>(&e))
        return ne->Message();
    return Utf8ToString(e.what());
}

// The same type and the same stored value, nothing converted: a value changed in any way,
// even to one that a script's = calls equal (1 for "1", or other letter case), differs.
// Values that hold more than one scalar or a string (arrays, objects, references) never
// count as the same.
bool same_value(const Variant &A, const Variant &B) {
    if (A.VType() != B.VType() || A.IsByRef() || A.IsArray() || A.IsObject())
        return false;
    if (A.IsEmpty() || A.IsNull())
        return true;
    if (A.VType() == varString)
        return A.AsAnsiString() == B.AsAnsiString();
    if (A.IsString())
        return A.AsString() == B.AsString();
    if (A.IsManaged())
        return false;
    return A.RawInt() == B.RawInt(); // every other kind keeps its value in these 8 bytes
}

bool same_zone(const TRelRect &A, const TRelRect &B) {
    return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom &&
           A.Width == B.Width && A.Height == B.Height;
}

// The members a field and each of its alternatives share: text, value and where it was read.
template <class T> bool same_reading(const T &A, const T &B) {
    return A.Value == B.Value && same_value(A.VarValue, B.VarValue) && A.VarType == B.VarType &&
           A.Confidence == B.Confidence && same_zone(A.Zone, B.Zone) && A.Page == B.Page;
}

// True when the fields are exactly those that were read with their stored text.
bool same_fields(const TnvMetaData &A, const TnvMetaData &B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const TnvMetaField &a = A[i], &b = B[i];
        if (a.IntField != b.IntField || a.ExtField != b.ExtField || !same_reading(a, b) ||
            a.Alternatives.size() != b.Alternatives.size())
            return false;
        for (size_t j = 0; j < a.Alternatives.size(); ++j)
            if (!same_reading(a.Alternatives[j], b.Alternatives[j]))
                return false;
    }
    return true;
}

} // namespace

TnvDocument::TnvDocument() {
    // The record starts all zero and empty; Clear gives it an id and the creation defaults.
    Document.Version = 0;
    Document.State = static_cast<TnvQueueState>(0);
    Document.Task = static_cast<TnvQueueTask>(0);
}

TnvDocument::~TnvDocument() = default;

TnvQueueManager &TnvDocument::GetQueueManager() {
    std::lock_guard<std::mutex> lock(CheckLock);
    if (!QueueManager)
        QueueManager = QueueSettings ? std::make_shared<TnvQueueManager>(*QueueSettings)
                                     : TnvQueueManager::OfRun();
    return *QueueManager;
}

// ---- Clearing ----

bool TnvDocument::Clear() {
    FOrigin = TnvDocumentOrigin::nvDO_Unknown;
    FFileName.clear();
    QueueToken = TnvQueueRecordToken();
    InitQueueRecord(Document);
    return true;
}

bool TnvDocument::ClearFields() {
    Document.MetaData.clear();
    Document.MetaDataBuffer.clear();
    return true;
}

bool TnvDocument::ClearTable() {
    Document.MetaTableData.Header.clear();
    Document.MetaTableData.Rows.clear();
    Document.MetaTableDataBuffer.clear();
    return true;
}

bool TnvDocument::ClearBlobs() {
    Document.Blobs.clear();
    Document.BlobCount = 0;
    return true;
}

// ---- Document files and texts ----

bool TnvDocument::LoadFromFile(const String &FileName) {
    // The readers load the file because the buffer names it: an absolute path with the
    // reader's extension. The name goes as UTF-8.
    AnsiString buffer = StringToUtf8(FileName);
    bool ok = false;
    QueueTools.Message.clear();
    // Read into a record of its own: a file that fails half-way (a blob reference found
    // nowhere) leaves the document as it was, never half of the file's in it.
    TDocumentQueueRecord loaded;
    if (document_is_json_file(FileName)) {
        try {
            ok = QueueTools.LoadDocumentJson(loaded, buffer, false, true, false);
        } catch (const std::exception &e) {
            QueueTools.Message = document_tools_error(QueueTools, e);
        }
    } else {
        ok = QueueTools.LoadDocumentXML(loaded, buffer, false, true, false);
    }
    FMessage = QueueTools.Message;
    if (!ok) {
        TnvConsoleTools::LogToRunLog(nvLog_Warning,
                                     u"document file " + FileName + u" not loaded: " + FMessage,
                                     u"localhost");
        return false;
    }
    Document = std::move(loaded);
    FOrigin = TnvDocumentOrigin::nvDO_FileSystem;
    FFileName = FileName;
    QueueToken = TnvQueueRecordToken();
    return true;
}

bool TnvDocument::SaveToFile(const String &FileName, bool CreateZip) {
    bool ok = false;
    QueueTools.Message.clear();
    try {
        ok =
            document_is_json_file(FileName)
                ? QueueTools.SaveDocumentJson(FileName, CreateZip, Document, FIncludeProcessOptions)
                : QueueTools.SaveDocumentXML(FileName, CreateZip, Document, FIncludeProcessOptions);
    } catch (const std::exception &e) {
        QueueTools.Message = document_tools_error(QueueTools, e);
        ok = false;
    }
    FMessage = QueueTools.Message;
    if (ok) {
        FOrigin = TnvDocumentOrigin::nvDO_FileSystem;
        FFileName = FileName;
        QueueToken = TnvQueueRecordToken();
    }
    return ok;
}

AnsiString TnvDocument::GetXML() {
    AnsiString xml;
    if (!QueueTools.CreateDocumentXML(Document, xml, FIncludeProcessOptions))
        return {};
    return xml;
}

void TnvDocument::SetXML(const AnsiString &Value) {
    AnsiString copy = Value;
    QueueTools.LoadDocumentXML(Document, copy, false, true, false);
}

AnsiString TnvDocument::GetJSON() {
    AnsiString json;
    try {
        if (!QueueTools.CreateDocumentJson(Document, json, FIncludeProcessOptions,
                                           FIncludeBlobData))
            return {};
    } catch (const std::exception &) {
        return {};
    }
    return json;
}

void TnvDocument::SetJSON(const AnsiString &Value) {
    try {
        QueueTools.LoadDocumentJson(Document, Value, false, true, false);
    } catch (const std::exception &) {
        // A text that does not load is not reported, like the XML form.
    }
}

// ---- Processing queue ----

bool TnvDocument::LoadFromQueue(const AnsiString &DocId) {
    TnvQueueManager &m = GetQueueManager();
    TnvQueueRecordToken token;
    if (!m.GetQueueRecord(Document, TIdType(DocId), -1, true, token))
        return false;
    RememberBuffers();
    QueueToken = token;
    FOrigin = TnvDocumentOrigin::nvDO_Queue;
    FFileName.clear();
    return true;
}

bool TnvDocument::SaveToQueue(bool AllowUpdate, TnvTransferMode BlobTransferMode,
                              const String &Uploader) {
    TnvQueueManager &m = GetQueueManager();
    // A document not stored is said in the run's log with the queue's reason (a blob's file
    // that cannot be copied: a FIFO, a link another account put in a hot folder, ...).
    const auto stored = [this](bool Ok) {
        if (!Ok)
            TnvConsoleTools::LogToRunLog(nvLog_Warning,
                                         u"document " + AnsiToString(Document.Id.Str()) +
                                             u" not stored in the queue: " + FMessage,
                                         u"localhost");
        return Ok;
    };
    if (AllowUpdate && FOrigin == TnvDocumentOrigin::nvDO_Queue && QueueToken.Held()) {
        // A document this object read from or stored in the queue: the conditional rewrite
        // itself finds out whether the row is still there, so no query asks that first. A
        // row that is gone is stored anew below.
        DropLoadedBuffers();
        bool gone = false;
        bool ok;
        try {
            ok = m.ModifyQueueRecordIfUnchanged(Document, Document.UserName, QueueToken, gone);
        } catch (const std::exception &) {
            RememberBuffers();
            throw;
        }
        if (!gone) {
            FMessage = m.Message;
            RememberBuffers();
            if (ok)
                FFileName.clear();
            return stored(ok);
        }
    }
    const AnsiString id = Document.Id.Str();
    const bool exists = m.QueueRecordExists(id);
    if (exists && !AllowUpdate) {
        FMessage = u"record " + AnsiToString(id) + u" already exists";
        throw Exception(FMessage);
    }
    DropLoadedBuffers();
    bool ok;
    try {
        if (exists) {
            // A document this object read from or stored in the queue is rewritten only when
            // no other runner changed its row since; any other document is rewritten as it
            // stands.
            if (FOrigin != TnvDocumentOrigin::nvDO_Queue)
                QueueToken = TnvQueueRecordToken();
            ok = m.ModifyQueueRecordIfUnchanged(Document, Document.UserName, QueueToken);
        } else {
            ok = m.CreateQueueRecord(Document, nvBD_FileSystem, BlobTransferMode, Uploader,
                                     QueueToken);
        }
    } catch (const std::exception &) {
        RememberBuffers();
        throw;
    }
    FMessage = m.Message;
    RememberBuffers();
    if (ok) {
        FOrigin = TnvDocumentOrigin::nvDO_Queue;
        FFileName.clear();
    }
    return stored(ok);
}

void TnvDocument::DropLoadedBuffers() {
    // Fields that are exactly as they were read keep their stored text: writing them as
    // meta-data XML again would give the same fields.
    if (Document.MetaDataBuffer == FLoadedMetaDataBuffer &&
        !same_fields(Document.MetaData, FLoadedMetaData))
        Document.MetaDataBuffer.clear();
    if (Document.MetaTableDataBuffer == FLoadedMetaTableDataBuffer)
        Document.MetaTableDataBuffer.clear();
}

void TnvDocument::RememberBuffers() {
    FLoadedMetaDataBuffer = Document.MetaDataBuffer;
    FLoadedMetaData = Document.MetaData;
    FLoadedMetaTableDataBuffer = Document.MetaTableDataBuffer;
}

// ---- Upload ----

String TnvDocument::GetVeskUrl() {
    if (!VeskUrl.empty())
        return VeskUrl;
    TnvConfigManager tree(false, String(), u"nv_configuration");
    return tree.GetServiceUrl(nvSVC_Vesk, 0, 0);
}

bool TnvDocument::Upload(const String &Url) {
    AnsiString docId;
    return Upload(docId, Url);
}

bool TnvDocument::Upload(AnsiString &DocId, const String &Url) {
    const String target = Url.empty() ? GetVeskUrl() : Url;
    const bool ok = UploadDocumentXML(QueueTools, Document, target, false, DocId, AnsiString());
    FMessage = QueueTools.Message;
    return ok;
}

// ---- Deleting ----

bool TnvDocument::Delete(const String &UserName) {
    switch (FOrigin) {
    case TnvDocumentOrigin::nvDO_Queue: {
        TnvQueueManager &m = GetQueueManager();
        const bool ok = m.DeleteQueueRecord(Document.Id.Str(), UserName);
        FMessage = m.Message;
        return ok;
    }
    case TnvDocumentOrigin::nvDO_Wenk:
        return DeleteFromWenk(UserName);
    case TnvDocumentOrigin::nvDO_FileSystem:
        DeleteBlobFiles();
        return TnvFiles::ForceDeleteFile(FFileName);
    default:
        throw Exception(u"unknown data origin (" +
                        Utf8ToString(std::to_string(static_cast<int>(FOrigin))) + u")");
    }
}

bool TnvDocument::DeleteBlobFiles() {
    for (const TnvBlob &b : Document.Blobs)
        if (!b.BlobLink.empty())
            TnvFiles::ForceDeleteFile(b.BlobLink);
    return true;
}

} // namespace nv
