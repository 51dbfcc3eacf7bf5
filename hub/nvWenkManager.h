// The Wenk document hub: documents ("tacks", table "nv_wenk_tacks") and their files ("blobs",
// table "nv_wenk_blobs" and files below the blob folder) in work queues defined in the
// configuration tree; tack locks of editing sessions, stack ids, and the records of the hub.
//
// Units: nvWenkManager.cpp (construction, settings, connections, log, alert mail),
// nvWenkManager_queues.cpp (the work-queue list and look-ups), nvWenkManager_queueinfo.cpp
// (queue sizes, stacks, permission objects, sort ids), nvWenkManager_locks.cpp (tack locks and
// stack ids), nvWenkManager_store.cpp (storing and updating tacks), nvWenkManager_read.cpp
// (reading tacks and blob lists), nvWenkManager_states.cpp (states, deletion, blob changes),
// nvWenkManager_blobs.cpp (storing blob lists).
#pragma once

#include "config/nvConfigManager.h"
#include "config/nvConsoleTools.h"
#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "queue/nvQueueManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace nv {

namespace hub_detail {
class ConnectionPool;
class BorrowedConnection;
} // namespace hub_detail

// ---- Records of the hub ---------------------------------------------------------------------

struct TnvDisplayName {
    String Language;
    String Name;
};
using TnvDisplayNames = std::vector<TnvDisplayName>;

struct TnvTrainingOptions {
    bool Available = false;
    bool Internal = false;
    String Processor;     // path of the external training processor
    String PluvexProject; // project node below the Pluvex projects node
    TIdType PluvexProjectId;
    String ExtProjectId; // project id of the external processor
    String ExtFMScheme;  // field-mapping scheme
    TnvSimpleMappings Mappings;
};

struct TnvSAPOptions {
    bool Active = false;
    String UserName;
    String System;
    String LogicalSysName;
    String ExportService;
    bool PDFConversion = false;
};

struct TnvQueueStatus {
    int32_t StackBlobCount = 0;
    int32_t ReserveBlobCount = 0;
    int32_t DocumentCount = 0;
};

// One work queue, read from its node below "/norvik/Software/norvik wenk daemon/Queues".
struct TnvWenkWorkQueue {
    bool Active = false;
    String Name;    // the node's key below the Queues node in display form
    String TopName; // the node's own name
    TnvDisplayNames DisplayName;
    TIdType Id; // stored in QUEUEID columns
    String Description;
    TnvQueueTask Task = nvQT_Export;
    int32_t Priority = 0;
    String ExportService;
    String ExportScheme;
    String ExportDestination;
    String ExportSubject;
    String ConversionScheme;
    String PreScriptScheme;
    String PostScriptScheme;
    String Project;
    String DestinationQueue;
    String DestinationUser;
    bool CheckAppAccess = true;
    TnvTrainingOptions Training;
    String HotFolderPath;
    TnvSAPOptions SAP;
    TnvQueueStatus Status;
    bool SingleInstance = true;
    bool SingleDocValidation = false;
    bool StackProcessing = false;
    String Color; // six hexadecimal digits, red first
};
using TnvWenkWorkQueues = std::vector<TnvWenkWorkQueue>;

// One tack lock slot of a manager. HeartBeat: the tick count (ms, 32 bits, wrapping) at locking
// or at the last heartbeat. Lost: the lock was found taken over (its row is another's or gone);
// the slot stays, holding no row, so that writes to the tack stay refused until it is unlocked
// or locked again.
struct TnvTackLock {
    bool Active = false;
    bool Lost = false;
    TIdType QueueId;
    TIdType TackId;
    TIdType SessionId;
    uint32_t HeartBeat = 0;
};
using TnvTackLocks = std::vector<TnvTackLock>;

// One entry of a blob change list.
struct TnvWenkBlob {
    TIdType Id;
    TIdType TackId;
    int32_t SortId = 0;
    TnvQueueState State = nvQS_Unknown;
};
using TnvWenkBlobs = std::vector<TnvWenkBlob>;

// ---- Cache records ----

struct TnvClientScript {
    AnsiString Delphi;
    AnsiString Java;
};
struct TnvIncludeScript {
    String Node;
    AnsiString Delphi;
    AnsiString Java;
};
using TnvIncludeScripts = std::vector<TnvIncludeScript>;
struct TnvFieldSchemePackage {
    String Scheme;
    AnsiString XML;
};
using TnvFieldSchemePackages = std::vector<TnvFieldSchemePackage>;
struct TnvEnginePackage {
    String Engine;
    TIdType DllHash;
    TIdType ZipHash;
    TDateTime ChangeDate = 0;
    String Config;
    bool UnicodeSupport = false;
    TnvClientScript Script;
    String Filename;
    String Zip;
    AnsiString XML;
    TnvOSPlatform OSPlatform = nvOSP_Unknown;
};
using TnvEnginePackages = std::vector<TnvEnginePackage>;
struct TnvRecognitionFormZone {
    String Name;
    String Engine;
    bool CompletePage = false;
    int32_t Zone[4] = {0, 0, 0, 0};
    String TargetField;
};
using TnvRecognitionFormZones = std::vector<TnvRecognitionFormZone>;
struct TnvRecognitionForm {
    String Scheme;
    TnvClientScript Script;
    AnsiString ScaleUnit;
    String ScriptNode;
    TnvRecognitionFormZones Zones;
};
using TnvRecognitionForms = std::vector<TnvRecognitionForm>;
struct TnvApplicationPackage {
    TIdType Id;
    String Application;
    String HeaderFieldScheme;
    String TableFieldScheme;
    String RecognitionScheme;
    AnsiString XML;
};
using TnvApplicationPackages = std::vector<TnvApplicationPackage>;
struct TnvScriptResourceItem {
    bool Active = false;
    bool Init = false;
    String ScriptNode;
    TnvScriptResources Resources;
    AnsiString XML;
};
using TnvScriptResourceList = std::vector<TnvScriptResourceItem>;

// The caches of the manager, replaced together by a rebuild.
struct TnvWenkCaches {
    TnvEnginePackages Engines;
    TnvApplicationPackages Applications;
    TnvFieldSchemePackages FieldSchemes;
    TnvRecognitionForms Forms;
    TnvScriptResourceList Resources;
};

// An immutable work-queue list: the manager swaps in a new one, readers keep the one they took.
using TnvWenkWorkQueueSnapshot = std::shared_ptr<const TnvWenkWorkQueues>;

// ---- The manager ----------------------------------------------------------------------------

// The hub's manager. Every operation may be called from any thread. Database operations take
// an open connection from a small pool of the manager; an operation that another operation of
// the same manager calls on the same thread uses the caller's connection and joins its
// transaction. Changes of several statements are one transaction, retried whole (a bounded
// number of times) on deadlock and busy errors.
class TnvWenkManager {
public:
    // Reads the settings of the configuration tree (writing the missing ones with their
    // defaults), creates the folders, reads the work-queue list and starts the preview worker.
    // Raises what the tree or the list raises (a duplicate queue id, for instance).
    TnvWenkManager();
    // Stops the preview worker; deletes the tack locks of this manager from the lock table.
    ~TnvWenkManager();
    TnvWenkManager(const TnvWenkManager &) = delete;
    TnvWenkManager &operator=(const TnvWenkManager &) = delete;

    // Sends Subject and MailText to the enterprise daemon's "ReportRecipients" at most once a
    // day; never fails.
    void SendAlertMail(const String &Subject, const String &MailText);

    // ---- Tack locks and stack ids (nvWenkManager_locks.cpp) ----

    // Takes a lock slot and the tack's row in "nv_wenk_tacklocks": true when both were taken;
    // false when the tack is locked already (here or by another manager whose row is younger
    // than TackLockTimeoutMs) or the row cannot be written (with a warning line). An older row
    // is taken over, with the stale-lock warning line. A lost lock of the tack is replaced when
    // the row is taken; otherwise it stays lost.
    bool LockTack(const TIdType &QueueId, const TIdType &TackId, const TIdType &SessionId);
    // Releases the lock of the tack (slot and this manager's row), if any, lost or not.
    void UnlockTack(const TIdType &TackId);
    // Releases every lock of the session, lost or not.
    void UnlockSessionTacks(const TIdType &SessionId);
    // The heartbeat of every lock of the session (slots and rows). False with Message "tack
    // lock lost" while one of its locks is lost: found so now (its row is gone or another's:
    // taken over by another manager, with a warning line) or before, until that tack is
    // unlocked or locked again; its other locks are renewed all the same. False too when the
    // heartbeat could not be stored.
    bool UpdateTackLock(const TIdType &SessionId);
    // Releases the locks without a heartbeat for more than TackLockTimeoutMs (their rows go,
    // their slots stay as lost ones) and deletes every lock row older than that by the database
    // clock, with a warning line each; a lock of this manager whose row goes so is lost. Lost
    // locks stay until unlocked or locked again.
    void CheckTackLocks();
    // The next stack id: the stored counter advanced by a compare-and-set (bounded retries),
    // formatted by the template. Raises when the counter cannot be stored.
    String GetStackId();

    // ---- Leases of shared jobs (nvWenkManager_leases.cpp) ----

    // Takes or renews the lease Name for DurationMs by the database clock: true when it was
    // free, expired or this manager's already; false when another manager holds it. Raises on
    // database errors.
    bool TakeLease(const std::string &Name, int64_t DurationMs);
    // Frees the lease when this manager holds it.
    void ReleaseLease(const std::string &Name);

    // ---- Work-queue list and look-ups (nvWenkManager_queues.cpp) ----

    // Rebuilds the work-queue list from the configuration tree and swaps it in. Raises on a
    // duplicate queue id or a tree error (the old list stays).
    void RefreshWorkQueueList();
    // The index of the active queue named (or identified) by QueueName in the current list
    // (a leading "/WENK" is dropped); a miss refreshes the list once. -1 when not found or
    // inactive. The overload with Snapshot hands out the list the index refers to.
    int32_t GetWorkQueueListId(const String &QueueName);
    int32_t GetWorkQueueListId(const String &QueueName, TnvWenkWorkQueueSnapshot &Snapshot);
    // The same in a caller's list, without refresh.
    int32_t GetWorkQueueListId(const String &QueueName, const TnvWenkWorkQueues &WorkQueues);
    // The id of the active queue; empty when not found.
    TIdType GetWorkQueueId(const String &QueueName);
    int32_t GetSAPWorkQueueListId(const String &User, const String &LogicalSystem);
    int32_t GetSAPWorkQueueListId(const String &User, const String &LogicalSystem,
                                  TnvWenkWorkQueueSnapshot &Snapshot);
    TIdType GetSAPWorkQueueId(const String &User, const String &LogicalSystem);
    // The current list (never null).
    TnvWenkWorkQueueSnapshot WorkQueues() const;

    // ---- Queue information (nvWenkManager_queueinfo.cpp) ----

    // Fills Status of every entry of the caller's list from the tack and blob tables.
    void GetWorkQueueSizes(const String &User, TnvWenkWorkQueues &WorkQueues);
    // "nvStacks": one "Stack" entry per stack with idle blobs in the queue.
    AnsiString GetActiveStacksXML(const String &QueueName);
    // The permission objects XML with queue data added to each entry naming an active queue.
    AnsiString ExtendPermObjectsXML(const AnsiString &XML, const String &User,
                                    const String &LangCode);
    // The highest SORTID of the queue's blobs (1 for none).
    int32_t GetMaxSortId(const String &QueueName);
    // The statement text that reads the next sort id of a queue, the id escaped for the
    // database family of the manager's connection.
    String GetMaxSortIdStatement(const TIdType &QueueId);

    // ---- Storing tacks (nvWenkManager_store.cpp) ----

    // Stores the record as a new tack of the queue, with its blobs, in one transaction: files
    // are placed under their final names first, removed again when the rows are not stored,
    // and Move deletes the sources only after the commit. True; raises "error creating queue
    // record (...)" on failure. JustLinkRefs links existing blob rows (BlobRefId) instead.
    bool CreateQueueRecord(TDocumentQueueRecord &DocQueueRecord, const String &QueueName,
                           bool JustLinkRefs, TnvTransferMode TransferMode, const String &Uploader);
    bool CreateQueueRecord(AnsiString &XML, const String &QueueName, TIdType &DocId,
                           bool JustLinkRefs, TnvTransferMode TransferMode, const String &Uploader);
    // Rewrites header, meta data and process log of the tack. True; raises "error updating
    // wenk queue record with id ... (...)" on failure, also when no tack has the id.
    bool UpdateQueueRecord(TDocumentQueueRecord &DocQueueRecord, const String &Updater);
    bool UpdateQueueRecord(AnsiString &XML, const String &Updater, TIdType &DocId);

    // ---- Reading tacks and blob lists (nvWenkManager_read.cpp) ----

    // The idle tacks of the queue as headers, at most RecordCount, by priority and age: all of
    // a shared queue, those of the stack or of the user of a per-user queue, and in a
    // single-document queue the one tack locked for the session (the next after its previous
    // one). Filter: a text searched anywhere in the subject ("*" dropped). An unknown queue
    // gives an empty list; a missing user raises.
    void GetQueueRecordHeaders(const String &QueueName, TDocumentQueueRecords &QueueList,
                               const String &UserName, const String &StackId,
                               const TIdType &SessionId, int32_t RecordCount, const String &Filter);
    AnsiString GetQueueRecordHeadersXML(const String &QueueName, const String &UserName,
                                        const String &StackId, const TIdType &SessionId,
                                        int32_t RecordCount, const String &Filter);
    // One tack; raises "queue record with id ... not found!".
    void GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id, bool IncludeBlobs,
                        bool ParseMetaData, bool GetPageCount);
    AnsiString GetQueueRecordXML(const TIdType &Id, bool IncludeBlobs, bool GetPageCount);
    // The file of a blob (BLOBLINK when it holds a full path); raises when there is no row.
    String GetBlobLink(const TIdType &BlobId);
    // The preview of a page (PageId >= 0) or the common stem of the previews (PageId < 0).
    String GetBlobAlternativeLink(const TIdType &BlobId, int32_t PageId);
    void GetBlobList(const String &QueueName, TnvQueueState BlobState, bool Tacked,
                     const String &TackId, const String &UserName, const String &StackId,
                     TnvBlobs &Blobs);
    void GetBlobList(const String &QueueName, const String &UserName, const String &StackId,
                     TnvBlobs &Blobs);
    AnsiString GetBlobListXML(const String &QueueName, TnvQueueState BlobState, bool Tacked,
                              const String &TackId, const String &UserName, const String &StackId);
    AnsiString GetBlobListXML(const String &QueueName, const String &UserName,
                              const String &StackId);

    // ---- Tack states, deletion and blob changes (nvWenkManager_states.cpp) ----

    // Each call is one transaction; deletes remove the rows first and the files after the
    // commit.
    // False with Message set on failure.
    bool SetQueueRecordState(const TIdType &Id, TnvQueueState State);
    // Deletes the tack; with KeepBlobs its blobs stay as unassigned blobs placed after every
    // blob of the queue (Blobs: their ids and former positions). Raises on failure.
    bool DeleteQueueRecord(const TIdType &TackId, bool KeepBlobs, TnvBlobs &Blobs,
                           const String &UserName);
    bool DeleteQueueRecord(const TIdType &TackId, const String &UserName);
    AnsiString GetDeleteQueueRecordXML(const TIdType &TackId, bool KeepBlobs,
                                       const String &UserName);
    // The page previews of a blob (rendered beside, then renamed into place; pages beyond the
    // new count removed).
    bool GenerateAlternativeBlob(const TIdType &BlobId, int32_t &PageCount,
                                 const String &SourceFile, bool Force);
    // Deletes a blob's row, file and previews. Raises on failure.
    bool DeleteBlob(const TIdType &Id);
    void ChangeBlob(const TIdType &Id, int32_t SortId, const TIdType &TackId, TnvQueueState State);
    void ChangeBlobs(const TnvWenkBlobs &BlobList);
    void ChangeBlobsXML(const AnsiString &XML);
    // One transaction per blob; a failing blob stops the call (the earlier ones stay deleted).
    void DeleteBlobsXML(const AnsiString &XML);

    // ---- Storing blob lists (nvWenkManager_blobs.cpp) ----

    // Stores the blobs (new rows or updates) in the queue, for the tack or unassigned, in one
    // transaction; files are written beside their targets and renamed into place after the
    // commit. SortId -1 takes the next free position of the queue under its lock row.
    void CreateBlobRecord(TnvBlobs &Blobs, const String &QueueName, const String &UserName,
                          const TIdType &TackId, TnvTransferMode TransferMode,
                          TnvQueueState QueueState, bool Update, const String &StackId);

    // ---- Preview worker (nvWenkManager_worker.cpp) ----

    // Moves every blob of the preview work list to AList (appended, in order) and empties the
    // work list.
    void GetBlobWorkList(TnvBlobs &AList);
    // How long (ms by the database clock) the lease "previews" of the page-less search is
    // taken; renewed with every search, so one manager of the hub searches at a time.
    std::atomic<int64_t> PreviewLeaseMs{60000};
    // Stops the preview worker: after the blob it works on, or at once while it sleeps. With
    // Wait the call returns when the worker has ended; the destructor stops it too.
    void StopPreviewWorker(bool Wait = true);
    // Cycles of the worker whose work is done (for tests that wait for one).
    uint64_t PreviewWorkerCycles() const;

    // ---- Caches and look-ups (nvWenkManager_caches.cpp, nvWenkManager_lookups.cpp) ----

    // Rebuilds the engine, application, field-scheme, recognition-form and script-resource
    // caches from the configuration tree when ForceUpdate is true, and swaps them in as one;
    // engine DLL and zip files are written beside and renamed into place when their MD5
    // differs. Raises on failure (the old caches stay).
    void UpdateCache(bool ForceUpdate);
    // Entry numbers in the current caches; -1 when nothing matches (names compare exactly).
    int32_t GetEngineIntId(const String &Engine, TnvOSPlatform OSPlatform);
    int32_t GetFieldSchemeIntId(const String &FieldScheme);
    int32_t GetApplicationIntId(const String &AppName);
    int32_t GetRecognitionFormIntId(const String &Form);
    int32_t GetResourceIntId(const String &ScriptNode);
    // Items of the caches; raise "... not found - please check your configuration!".
    AnsiString GetFieldSchemeXML(const String &FieldScheme);
    AnsiString GetApplicationPropertiesXML(const String &AppName);
    AnsiString GetApplicationInfoXML(const String &AppName);
    AnsiString GetEngineHash(const String &Engine, TnvOSPlatform OSPlatform);
    AnsiString GetEngineConfigXML(const String &Engine, TnvOSPlatform OSPlatform);
    // The engine's zip file as it is at the call (empty when it cannot be read).
    AnsiString GetEngine(const String &Engine, TnvOSPlatform OSPlatform);
    // The resources item of the script node; empty when there is none.
    AnsiString GetResourceXML(const String &ScriptNode);

    // ---- Export of finished tacks (nvWenkManager_export.cpp) ----

    // Tags tacks of the work queue Queue for export on behalf of UserName. XML is a
    // configuration string whose parameter values are tack ids: they become one new stack (kept
    // to Queue when it is a known queue). In a stack-processing queue the first value is a stack
    // id and the tacks of that stack in the queue are tagged. Every value is then unlocked as a
    // tack id. Nothing happens for a string without parameters; failures raise.
    void TagQueueRecordsForExport(const String &Queue, const String &UserName,
                                  const AnsiString &XML);
    // One export pass over the active work queues: EXPORT and PLUVEX queues hand their tagged
    // tacks to the processing queue (released together at the end of each queue), MOVE queues
    // move them to their destination queue. Each queue is exported under the lease "export " +
    // its id; a queue another runner exports is skipped. A failing queue is logged and left
    // unfinished, the next ones go on, and the pass then raises the first failure's text.
    void ProcessExportRecords();
    // The number of tacks tagged for export, over all queues.
    int32_t ExportRecordsAvailable();
    // How long (ms) an export holds the lease of its queue; renewed before each tack.
    std::atomic<int64_t> ExportLeaseMs{300000};
    // The working state of one export pass (export unit).
    class ExportRun;

private:
    // One export pass of this manager at a time: its passes share the manager's lease owner.
    std::mutex FExportLock;

public:
    // ---- Training data and hot folders (nvWenkManager_training.cpp,
    // nvWenkManager_hotfolders.cpp) ----

    // Replaces the training examples of the key value (leading zeros removed, trimmed) under
    // the project (PluvexProjectId, else the queue's) by the entries of TrainingXML, in one
    // transaction. For a queue with external training it then writes the job files
    // ("nvPluvexTraining-" + DocId + "~~~.tif", ".xml") to the training folder and starts the
    // processor (an argument vector, no shell) or writes the ".cmd" file (a /bin/sh line with
    // every argument in single quotes). True; raises "queue ... not found", "training is not
    // available for queue ...", "invalid training xml (...)!", an invalid DocId, and failures
    // of the job (the rows then stay stored).
    bool SaveTraining(const String &QueueName, const String &UserName, const TIdType &DocId,
                      const String &KeyValue, const AnsiString &TrainingXML,
                      const AnsiString &PluvexProjectId);
    // "nvTrainingData": the stored examples of the key value in the queue's project; empty for
    // an unknown queue or an empty key. Raises on database errors.
    AnsiString GetTrainingXML(const String &QueueName, const String &KeyValue);
    // Imports every document file (".json" read as document JSON, other files as document XML)
    // matching the hot-folder pattern of each active queue as a new tack, moving its blob
    // files. A file is claimed by renaming it to "." + name + "." + owner id + ".claim" +
    // extension (another runner's claim is skipped); it is deleted after the import, or renamed
    // back when the import fails (logged, the next file goes on). Hidden files and files
    // changed less than HotFolderSettleMs ago are left for a later call; claims older than
    // HotFolderClaimTimeoutMs (a runner that died) are renamed back first.
    void ImportHotFolders();
    // The Pluvex result XML of a document in the OCR cache: the cache folder + the first two
    // characters of DocId + "/" + DocId + ".xml". Raises for a DocId that could leave the folder.
    String GetPluvexXMLCachePath(const String &DocId);
    // How long a hot-folder file must be unchanged before it is imported, and the age after
    // which another runner's claim counts as abandoned (ms, by file modification times).
    std::atomic<int64_t> HotFolderSettleMs{2000};
    std::atomic<int64_t> HotFolderClaimTimeoutMs{900000};

    // ---- Fields ----

    LockedText Message;
    const AnsiString Version = "3.0.0";
    // The log of the hub's operations; not owned, nothing is logged while unset.
    std::atomic<TnvConsoleTools *> ConsoleTools{nullptr};
    String MetaTableName = u"nv_wenk_tacks";
    String BlobTableName = u"nv_wenk_blobs";
    String BlobPath; // ends with "/"
    TnvBlobDestination BlobDestination = nvBD_FileSystem;
    int32_t SubjectLength = 100;
    bool StackIdAuto = true;
    String StackIdRegEx;
    // Read by the preview worker while others may set them.
    std::atomic<int32_t> WebImageDPI{200};
    std::atomic<int32_t> WebImageCompression{75};
    std::atomic<bool> WebImageGenerate{false};
    AnsiString OEMXML;
    // The age (ms) after which a tack lock is stale.
    std::atomic<uint32_t> TackLockTimeoutMs{1200000};
    // The tick count of the lock slots (ms, 32 bits, wrapping); replaceable by tests.
    std::function<uint32_t()> TickSource;
    // New tack and blob ids (TnvTools::CreateId); replaceable by tests.
    std::function<TIdType()> IdSource;

    // ---- For the hub's own tools and tests ----

    // Statement batches executed by ChangeBlobs and CreateBlobRecord (at most 100 rows each).
    uint64_t BatchExecutions() const { return FBatchExecutions.load(); }
    // A copy of the blob work list of the preview worker.
    TnvBlobs BlobWorkList();

    // The manager's own id: OWNER of its rows in the lock table.
    const TIdType &OwnerId() const { return FOwnerId; }
    // A copy of the lock slots.
    TnvTackLocks TackLocks() const;
    // The manager's configuration-tree object and document log.
    TnvConfigManager &ConfigManager() { return *FConfigManager; }
    TnvConsoleTools &DocLogTools() { return *FConsoleTools; }

private:
    friend class hub_detail::ConnectionPool;

    // The log routine: a line through ConsoleTools when set; returns it.
    String AddLog(TnvLogInfoType Typ, const String &Text);
    // AddLog the first time this manager says Text (what a hot folder holds and is not
    // imported: said at the first look, not at every one).
    void SayOnce(TnvLogInfoType Typ, const String &Text);
    // The work queue QueueName a read lists (in Queues, which keeps it), null when there is
    // none; a queue of more than one user is read for one ("invalid request - no username
    // provided" without UserName).
    const TnvWenkWorkQueue *QueueToRead(const String &QueueName, const String &UserName,
                                        TnvWenkWorkQueueSnapshot &Queues);
    // Removes the file Path that is needed no more (a source moved away, a copy rolled back) by
    // its name alone (platform::remove_name_in_folder): nothing is said when it is gone, or was
    // gone already; else one warning "<What> <Path> not removed (<why>)".
    void RemoveFileOrWarn(const String &What, const std::string &Path);
    // The list swap and the coalescing of refreshes on a miss.
    void SwapWorkQueues(TnvWenkWorkQueueSnapshot Queues);
    bool RefreshAfterMiss(uint64_t SeenGeneration);
    TnvWenkWorkQueueSnapshot BuildWorkQueueList();
    // Lock rows: the database clock in milliseconds as an SQL expression of the family.
    std::string DbNowMs() const;
    // Frees slot i (write lock held).
    void FreeSlot(size_t i);
    // Marks the lock of slot i lost, with a warning line the first time (write lock held).
    void MarkSlotLost(size_t i);
    // A write to a tack this manager holds locked holds only with the lock: its row is found
    // and locked in the caller's transaction, or the lock is marked lost and "tack lock lost"
    // raised; a lock lost before raises that at once. Nothing for a tack without a lock here.
    void FenceTackLock(hub_detail::BorrowedConnection &C, const TIdType &TackId);
    // The same for a blob write: every tack of Tacks and every tack a blob of BlobIds belongs
    // to now, among those this manager holds locked, in the caller's transaction. Nothing is
    // read when it holds no lock.
    void FenceBlobTacks(hub_detail::BorrowedConnection &C, const std::vector<std::string> &BlobIds,
                        const std::vector<TIdType> &Tacks);
    // One create attempt's statements; see the store unit.
    struct StoreState;
    void StoreRows(StoreState &St);
    void StageBlobs(StoreState &St);
    void UnstageBlobs(StoreState &St) noexcept;
    void WriteCreateDocLog(const TDocumentQueueRecord &Rec);

    // Reading: the bound LIKE pattern of a subject filter ("" for none); a blob's file path
    // from its row, each name checked for the path.
    std::string SubjectPattern(const String &Filter) const;
    String BlobFilePath(const std::string &QueueId, const std::string &Id,
                        const std::string &Extension) const;
    void ReadBlobList(const String &QueueName, const TnvQueueState *BlobState, bool Tacked,
                      const String &TackId, const String &UserName, const String &StackId,
                      TnvBlobs &Blobs);
    AnsiString BlobListXML(const TnvBlobs &Blobs);
    // The deleting part of DeleteBlob: rows in one transaction; the files to remove after it.
    struct BlobDeletion;
    void DeleteBlobRows(const TIdType &Id, BlobDeletion &Del);

    // ---- Training data and hot folders ----

    // The name of a training field in the external processor's XML: the other side of the
    // first mapping naming it (Source tested before Target), else the name itself.
    static String MapTrainingFieldName(const TnvSimpleMappings &Mappings, const String &Name);
    // The training XML with every entry's name mapped.
    static AnsiString MapTrainingXML(const TnvSimpleMappings &Mappings,
                                     const AnsiString &TrainingXML);
    // The external training job of a stored training (files, processor start or ".cmd" file).
    void RunExternalTraining(const TnvWenkWorkQueue &Queue, const String &QueueName,
                             const TIdType &DocId, const String &KeyValue,
                             const AnsiString &TrainingXML);
    // One queue's hot folder; Tools reads the documents (no fallback folder for references).
    void ImportHotFolder(const TnvWenkWorkQueue &Queue, std::unique_ptr<TnvQueueTools> &Tools);

    std::atomic<uint64_t> FBatchExecutions{0};
    String FConnectionString;
    TIdType FOwnerId;
    std::atomic<bool> FLockRowsWritten{false}; // the destructor deletes this manager's rows
    std::mutex FJobLock;
    // The work-queue list, swapped whole under FConfigLock.
    mutable std::mutex FConfigLock;
    TnvWenkWorkQueueSnapshot FWorkQueues;
    uint64_t FWorkQueuesGeneration = 0;
    std::condition_variable FRefreshDone;
    bool FRefreshing = false;
    std::unique_ptr<TnvConfigManager> FConfigManager;
    std::unique_ptr<TnvConsoleTools> FConsoleTools;
    std::unique_ptr<TnvQueueTools> FQueueTools;
    std::mutex FQueueToolsLock; // the queue tools serve one call at a time
    std::unique_ptr<hub_detail::ConnectionPool> FPool;
    String FTempPath;
    String FPubTempPath;
    String FPubSupplyFolder;
    std::atomic<bool> FInstantTraining{true};
    String FTrainingPath;
    String FOCRCachePath;
    String FAlertMailDate;
    std::mutex FAlertLock;
    TnvTackLocks FTackLocks;
    mutable std::shared_mutex FTackLock;
    int32_t FStackIdCounter = 0;
    String FStackIdTemplate;
    int32_t FStackIdNumLength = 6;
    // The five caches, one snapshot swapped whole under FCacheLock; rebuilds of this manager
    // run one at a time.
    std::shared_ptr<const TnvWenkCaches> FCaches;
    mutable std::mutex FCacheLock;
    std::mutex FRebuildLock;
    struct CacheBuild;
    std::shared_ptr<const TnvWenkCaches> Caches() const;
    TnvBlobs FBlobWorkList;
    std::mutex FBlobListLock;
    std::mutex FSaidLock;
    std::set<String> FSaid; // the lines of SayOnce

    // The preview worker: a thread of the manager, started last by the constructor and
    // stopped first by the destructor.
    class TnvWenkWorkerThread {
    public:
        explicit TnvWenkWorkerThread(TnvWenkManager &AOwner);
        // Terminates the thread and waits for it.
        ~TnvWenkWorkerThread();
        TnvWenkWorkerThread(const TnvWenkWorkerThread &) = delete;
        TnvWenkWorkerThread &operator=(const TnvWenkWorkerThread &) = delete;
        void Start();
        void Terminate();
        void WaitFor();
        bool Terminated() const { return FTerminated.load(); }
        uint64_t Cycles() const { return FCycles.load(); }

    private:
        void Execute();
        void TakeBlobWorkList(TnvBlobs &List);
        // True when the list holds page-less blobs found under the lease.
        bool LoadPagelessBlobs(TnvBlobs &List);
        void ProcessBlobList(TnvBlobs &List, bool UnderLease);
        void UpdateBlobPageCount(const TnvBlob &Blob, int32_t PageCount);

        TnvWenkManager &FOwner;
        std::thread FThread;
        std::mutex FJoinLock; // Start and WaitFor
        std::mutex FWakeLock;
        std::condition_variable FWake;
        std::atomic<bool> FTerminated{false};
        std::atomic<uint64_t> FCycles{0};
        bool FLeaseHeld = false; // the worker thread's own
        std::chrono::steady_clock::time_point FLeaseRenewed;
    };
    std::unique_ptr<TnvWenkWorkerThread> FWorkerThread;
};

} // namespace nv
