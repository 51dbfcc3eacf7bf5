// The document object and the Wenk hub: loading a tack, storing the document as a new tack or
// over its tack, and deleting the tack.
#include "document/nvDocument.h"

#include "foundation/nvExceptions.h"

namespace nv {

TnvWenkManager &TnvDocument::GetWenkManager() {
    std::lock_guard<std::mutex> lock(CheckLock);
    if (!WenkManager)
        WenkManager = std::make_unique<TnvWenkManager>();
    return *WenkManager;
}

bool TnvDocument::LoadFromWenk(const AnsiString &DocId, bool GetPageCount) {
    try {
        TnvWenkManager &m = GetWenkManager();
        // Read into a copy: a failed read leaves the document as it was.
        TDocumentQueueRecord loaded;
        m.GetQueueRecord(loaded, TIdType(DocId), true, true, GetPageCount);
        Document = std::move(loaded);
    } catch (const std::exception &) {
        return false;
    }
    RememberBuffers();
    FOrigin = TnvDocumentOrigin::nvDO_Wenk;
    FFileName.clear();
    QueueToken = TnvQueueRecordToken();
    return true;
}

bool TnvDocument::SaveToWenk(const String &Queue, TnvTransferMode BlobTransferMode,
                             const String &Uploader, bool Update) {
    TnvWenkManager &m = GetWenkManager();
    m.Message.clear();
    DropLoadedBuffers();
    bool ok = false;
    try {
        ok = Update ? m.UpdateQueueRecord(Document, Uploader)
                    : m.CreateQueueRecord(Document, Queue, false, BlobTransferMode, Uploader);
    } catch (const std::exception &) {
        FMessage = m.Message.Get();
        RememberBuffers();
        throw;
    }
    FMessage = m.Message.Get();
    RememberBuffers();
    if (ok) {
        FOrigin = TnvDocumentOrigin::nvDO_Wenk;
        FFileName.clear();
        QueueToken = TnvQueueRecordToken();
    }
    return ok;
}

bool TnvDocument::DeleteFromWenk(const String &UserName) {
    TnvWenkManager &m = GetWenkManager();
    m.Message.clear();
    bool ok = false;
    try {
        ok = m.DeleteQueueRecord(Document.Id, UserName);
    } catch (const std::exception &) {
        FMessage = m.Message.Get();
        throw;
    }
    FMessage = m.Message.Get();
    return ok;
}

} // namespace nv
