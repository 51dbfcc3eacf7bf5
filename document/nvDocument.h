// The document object of scripts: one queue record with its header values, fields, table and
// blobs, loaded from and saved to document files (XML or JSON), the processing queue and the
// Wenk hub, and edited in place. The object remembers where the document was last loaded from or
// saved to, so that Delete removes it from the right place.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "hub/nvWenkManager.h"
#include "queue/nvQueueManager.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace nv {

// Where a document object's document was last loaded from or saved to. Scoped: the data
// origin of the foundation types uses the same names with other values.
enum class TnvDocumentOrigin : uint8_t { nvDO_Unknown, nvDO_Queue, nvDO_Wenk, nvDO_FileSystem };

class TnvDocument {
public:
    TnvDocument();
    ~TnvDocument();
    TnvDocument(const TnvDocument &) = delete;
    TnvDocument &operator=(const TnvDocument &) = delete;

    // ---- Clearing ----
    // A fresh record (new id, version 1, dates now), origin unknown, no file name.
    bool Clear();
    bool ClearFields();
    bool ClearTable();
    bool ClearBlobs();

    // ---- Document files (".json" in any case: JSON, else XML) ----
    // FileName must be absolute; a relative name is parsed as document text and fails.
    bool LoadFromFile(const String &FileName);
    bool SaveToFile(const String &FileName, bool CreateZip);
    // The document XML resp. JSON; empty on failure (ErrorMessage untouched).
    AnsiString GetXML();
    void SetXML(const AnsiString &Value);
    AnsiString GetJSON();
    void SetJSON(const AnsiString &Value);

    // ---- Processing queue ----
    bool LoadFromQueue(const AnsiString &DocId);
    // A document loaded from the queue (or stored by this object) is rewritten only when its
    // row still has the state and change date this object last saw. Raises "record <id>
    // already exists" for a stored id when AllowUpdate is false.
    bool SaveToQueue(bool AllowUpdate, TnvTransferMode BlobTransferMode, const String &Uploader);

    // ---- Wenk hub (nvDocument_wenk.cpp) ----
    // The tack with its blobs and parsed fields. False on any failure, which changes neither
    // the origin nor ErrorMessage.
    bool LoadFromWenk(const AnsiString &DocId, bool GetPageCount);
    // Stores the document as a new tack of the work queue Queue, or with Update rewrites the
    // tack of its id. ErrorMessage takes the hub's text; the hub's failure is raised.
    bool SaveToWenk(const String &Queue, TnvTransferMode BlobTransferMode, const String &Uploader,
                    bool Update);

    // ---- Upload ----
    // Uploads the document to Url, or (empty) to GetVeskUrl; DocId receives the server's id.
    bool Upload(const String &Url);
    bool Upload(AnsiString &DocId, const String &Url);
    // VeskUrl when set, else the address the configuration tree publishes for the vesk service
    // (cluster node 0, instance 0).
    String GetVeskUrl();

    // ---- Deleting ----
    // By origin: the queue record, the tack, or the blob files and the document file. Raises
    // for an unknown origin.
    bool Delete(const String &UserName);
    bool DeleteBlobFiles();
    bool DeleteBlob(int32_t BlobId, bool DeleteFiles);
    bool DeleteBlob(const AnsiString &BlobId, bool DeleteFiles);

    // ---- Blobs ----
    bool AddBlob(const String &FileName, const String &BlobName, const AnsiString &BlobData,
                 const String &MimeType, const String &Extension, bool ByRef, const String &RefPath,
                 const String &DocType, const AnsiString &BlobId, int64_t DataSize,
                 TnvCryptingMethod Encryption);
    // Replaces the first blob whose id is BlobId; false when there is none.
    bool UpdateBlob(const String &FileName, const String &BlobName, const AnsiString &BlobData,
                    const String &MimeType, const String &Extension, bool ByRef,
                    const String &RefPath, const String &DocType, const AnsiString &BlobId,
                    int64_t DataSize, TnvCryptingMethod Encryption);

    // ---- Fields ----
    // Sets or replaces the field of that exact internal name; its index, -1 for an empty name.
    int32_t SetField(const String &IntField, const String &ExtField, const Variant &Value,
                     double Confidence, const TRelRect &Zone, int32_t Page);
    int32_t SetField(const String &IntField, const String &ExtField, const Variant &Value);

    // ---- Table ----
    // False for a negative count or more than MaxMetaTableCells cells; shrinks only with
    // CanShrink.
    bool ResizeTable(int32_t Columns, int32_t Rows, bool CanShrink);
    // An integer Column as it is; else the first column whose name or external name equals
    // it; -1 when none does.
    int32_t GetTableColumnId(const Variant &Column) const;
    String GetTableColumnName(int32_t Column) const;
    // The first column without a name, else the column count.
    int32_t GetEmptyTableColumn() const;

    // The queue manager: with QueueSettings one of this object's own, made on first use; else
    // the run's (TnvQueueManager::OfRun), so a claim a save takes is held and renewed for as
    // long as the run lasts, not only as long as this object.
    TnvQueueManager &GetQueueManager();
    // The Wenk manager, made on first use from the installation's settings.
    TnvWenkManager &GetWenkManager();

    // ---- Properties ----
    const String &ClassVersion() const { return FClassVersion; }
    TnvMetaData &Fields() { return Document.MetaData; }
    TnvBlobs &Blobs() { return Document.Blobs; }
    TnvMetaTableData &Table() { return Document.MetaTableData; }
    int32_t FieldCount() const { return static_cast<int32_t>(Document.MetaData.size()); }
    int32_t BlobCount() const { return static_cast<int32_t>(Document.Blobs.size()); }
    const String &ErrorMessage() const { return FMessage; }
    void SetErrorMessage(const String &Value) { FMessage = Value; }
    bool IncludeProcessOptions() const { return FIncludeProcessOptions; }
    void SetIncludeProcessOptions(bool Value) { FIncludeProcessOptions = Value; }
    bool IncludeBlobData() const { return FIncludeBlobData; }
    void SetIncludeBlobData(bool Value) { FIncludeBlobData = Value; }
    const String &FileName() const { return FFileName; }
    TnvDocumentOrigin OriginLocation() const { return FOrigin; }
    // The header values (Id, State, UserName, ...) are the members of Document.

    // ---- Fields ----
    TnvQueueTools QueueTools;
    std::shared_ptr<TnvQueueManager> QueueManager;
    std::unique_ptr<TnvWenkManager> WenkManager;
    std::mutex CheckLock;
    // Settings of the queue manager made on first use; unset: the installation's.
    std::optional<TnvQueueSettings> QueueSettings;
    String VeskUrl;
    TDocumentQueueRecord Document;

private:
    // Delete of a document from the hub.
    bool DeleteFromWenk(const String &UserName);
    // The stores write the fields and the table from their buffers when those are set. A
    // buffer that still holds what the last load or save left in it is dropped before a save
    // (the fields' buffer only when a field changed since), so that the store builds it from
    // the fields and table as they are now; a buffer a script replaced is written as it is.
    void DropLoadedBuffers();
    void RememberBuffers();

    String FClassVersion = u"2.0.1";
    bool FIncludeProcessOptions = false;
    bool FIncludeBlobData = true;
    TnvDocumentOrigin FOrigin = TnvDocumentOrigin::nvDO_Unknown;
    String FFileName;
    String FMessage;
    // The stored STATE and CHANGEDATE of the queue row as this object last read or wrote them.
    TnvQueueRecordToken QueueToken;
    AnsiString FLoadedMetaDataBuffer;
    TnvMetaData FLoadedMetaData; // the fields as that load or save left them
    AnsiString FLoadedMetaTableDataBuffer;
};

} // namespace nv
