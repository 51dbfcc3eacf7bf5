// The document processing queue: the queue record with its helper routines, the meta-data and
// meta-table XML texts, the queue manager over the queue table "nv_queue" of the system
// database (documents and their blobs, one row per blob), and the queue tools that turn a
// record into its exchange forms (document XML and JSON, document and blob lists, files).
#pragma once

#include "config/nvConfigManager.h"
#include "config/nvConsoleTools.h"
#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/db/nvDbConnection.h"
#include "platform/nvProcessState.h"
#include "queue/nvQueueTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace nv {

class TnvClassFactory;

// ---- The queue record ---------------------------------------------------------------------

// One document of the processing queue: header, named fields, table, their XML texts and files.
struct TDocumentQueueRecord {
    TIdType Id;
    TIdType StackId;
    uint32_t Version = 1;
    TnvQueueState State = nvQS_Unknown;
    AnsiString StateStr;
    TnvQueueTask Task = nvQT_Unknown;
    AnsiString TaskStr;
    int32_t Retries = 0;
    TDateTime CreationDate = 0;
    TDateTime ChangeDate = 0;
    TDateTime RetryDate = 0;
    TIdType CheckSum;
    TIdType KeyHash;
    int32_t Priority = 0;
    String UserName;
    String Client;
    String Application;
    String Origin;
    String Project;
    String Destination;
    String ExportTitle;
    String ExportService;
    String EngineBuffer;
    String ScriptBuffer;
    String ConvertScheme;
    String ScriptScheme;
    String PostScriptScheme;
    String ExportScheme;
    String Repository;
    String ProcessLog;
    AnsiString Language;
    AnsiString MetaDataBuffer;      // meta-data XML (UTF-8 bytes)
    AnsiString MetaTableDataBuffer; // meta-table XML (UTF-8 bytes)
    TnvMetaData MetaData;
    TnvMetaTableData MetaTableData;
    TnvBlobs Blobs;
    int32_t BlobCount = 0; // carried along; the number of blobs is Blobs.size()
    String Subject;
    String Messages;
};
using TDocumentQueueRecords = std::vector<TDocumentQueueRecord>;

// Selection of the counting and listing operations; empty members impose no condition.
struct TnvQueueFilter {
    AnsiString State;
    AnsiString Task;
    AnsiString Priority;
    AnsiString Retries;
    String Application;
    String Origin;
    String Project;
    String Host;
    String Username;
    String SearchValue;
};

// Generations of the queue table: V2 adds DOCTYPE, MESSAGES and SUBJECT, V3 adds ORIGIN.
enum TnvQueueTableType : uint8_t { nvQTT_V1, nvQTT_V2, nvQTT_V3 };

// Progress of an upload: fraction done and a text.
using THttpProgressCallBackProc = std::function<void(double Progress, const String &Info)>;

// The two characters between the id and the meta-data XML in the CHECKSUM column's MD5. Every
// program that writes or checks the queue's CHECKSUM has to use the same text.
inline constexpr char QueueCheckSumSalt[] = "#q";

// ---- Record routines (nvQueueManager_record.cpp) --------------------------------------------

// The subject: the field texts joined by blanks, double blanks halved, at most 100 characters
// plus "..."; the first blob's name when there is no text and two or more blobs.
String BuildQueueSubject(const TDocumentQueueRecord &Rec);
// "left,top,width,height", each rounded half to even; "0,0,0,0" when that fails.
AnsiString RelRectToStr(const TRelRect &Rect);
// The rectangle of "left,top,width,height" (missing parts 0); all zeros for a non-number.
TRelRect StrToRelRect(const AnsiString &Text);
// "doc://" + repository + "/" + id + "/" + version.
String BuildDocLink(const String &Repository, const TIdType &Id, uint32_t Version);
// The parts of a document link (the form is not checked). Always true.
bool ParseDocLink(const String &Link, String &Repository, TIdType &Id, uint32_t &Version);
AnsiString QueueTaskToStr(TnvQueueTask Task);
TnvQueueTask StrToQueueTask(const String &Text, TnvQueueTask Default);
// "/" + upper-cased first part (one trailing "/" dropped) + "/" + second part; empty when the
// first part is empty: hub and inbox/ give /HUB/inbox.
String JoinOriginPath(const String &First, const String &Second);
// A new id, version 1, unknown state and task, dates now (retry date one day earlier), the
// process's user and computer, everything else empty (BlobCount untouched). Always true.
bool InitQueueRecord(TDocumentQueueRecord &Rec);
// Appends (Index < 0) or replaces blob Index from a file or from data; ByRef writes the data
// or copies the file to RefPath + reference name + extension first. Raises on failure.
bool AddQueueRecordBlob(TDocumentQueueRecord &Rec, const String &FileName, const String &BlobName,
                        const AnsiString &BlobData, const String &MimeType, const String &Extension,
                        bool ByRef, const String &RefPath, const String &DocType,
                        const AnsiString &BlobId, int32_t Index, int64_t DataSize,
                        TnvCryptingMethod Encryption);
// Sets (Replace: the first field of that exact name) or appends a text field; its index, -1
// for an empty name.
int32_t SetMetaField(TDocumentQueueRecord &Rec, const String &IntField, const String &Value,
                     double Confidence, bool Replace);
// SetMetaField with the value's text, then external name, value, type, zone and page.
int32_t SetMetaFieldEx(TDocumentQueueRecord &Rec, const String &IntField, const String &ExtField,
                       const Variant &Value, uint16_t VarType, bool Replace, double Confidence,
                       const TRelRect &Zone, int32_t Page);
// The attribute converted to the type of Default; a copy of Default without the attribute.
Variant GetNodeValueAs(const pugi::xml_node &Node, const AnsiString &Attribute,
                       const Variant &Default);
// MD5 over the values of the fields that have an external name, joined in order.
TIdType CreateMetaKeyHash(const TnvMetaData &MetaData);

// ---- Meta-data and meta-table XML (nvQueueManager_metaxml.cpp) ------------------------------

// The fields as a configuration string with the root "nvMetaData", in field order.
AnsiString MetaDataToXML(const TnvMetaData &MetaData);
// The fields of a meta-data XML text in document order (fields of one name stay separate).
// Raises "metadata xml parser exception (...)" for a text that does not parse.
TnvMetaData XMLToMetaData(const AnsiString &Xml);
// The table as "nvMetaTableData" XML (UTF-8, no indentation).
AnsiString MetaTableDataToXML(const TnvMetaTableData &Table);
// The table of a meta-table XML text; the empty text gives an empty table. Raises for text
// that is not well-formed and for tables of more than MaxMetaTableCells cells.
TnvMetaTableData XMLToMetaTableData(const AnsiString &Xml);
inline constexpr int64_t MaxMetaTableCells = 10'000'000;

// ---- The queue manager --------------------------------------------------------------------

// The STATE and CHANGEDATE texts of a document row as a manager last read or wrote them: a
// rewrite conditional on them fails when another runner changed the row in between.
struct TnvQueueRecordToken {
    AnsiString State;
    AnsiString ChangeDate;
    bool Held() const { return !ChangeDate.empty(); }
};

namespace queue_detail {
class ClaimState;
class ClaimedWrite;
} // namespace queue_detail

// Where the runs of a process keep their records of claims (queue/CLAIMS.md, "Deaths"):
// "<Folder>/<Host>/".
struct TnvRunRecordPlace {
    String Folder; // the installation's "data/claims/"
    String Host;   // the runner host the records belong to
};

// Every public operation takes the locks it needs itself: DatabaseLock (re-entrant) while it
// uses the connection, never across a wait for anything but the database. The order of the
// queue's locks is in queue/CLAIMS.md ("Locks"); the private helpers below say which they expect
// held ([DatabaseLock]) or take ([takes DatabaseLock]).
class TnvQueueManager {
public:
    // Connects to the installation's system database (ReadSettings). Raises when the
    // configuration cannot be read or the connection does not open.
    TnvQueueManager();
    // Connects with the given settings. Raises when the connection does not open.
    explicit TnvQueueManager(const TnvQueueSettings &Settings);
    // Stops and joins the watchdog, then closes the connection.
    ~TnvQueueManager();
    TnvQueueManager(const TnvQueueManager &) = delete;
    TnvQueueManager &operator=(const TnvQueueManager &) = delete;

    // The installation's settings: its data link, the registry's "DatabaseType" (when set),
    // the blob folder ("BlobPath" of the daemon's basics node, else the installation's) and
    // the claim settings ("ClaimLeaseSeconds", "ClaimRenewSeconds", "ClaimExpiryLimit" of
    // the same node, each overridden by the registry's System value of that name).
    static TnvQueueSettings ReadSettings();

    // The runner host the runs' records belong to: the environment variable
    // NORVIK_RUNNER_HOST, else the registry value "RunnerHost" under
    // HKEY_LOCAL_MACHINE\SOFTWARE\norvik\System (an empty one is no setting), else the machine's
    // host name. Raises, naming the setting, for a name that cannot be a folder name
    // (runner_host_problem) and for a NORVIK_RUNNER_HOST that is set but empty.
    static String RunnerHost();
    // The installation's place of the runs' records: its "data/claims/" and RunnerHost().
    static TnvRunRecordPlace ReadRunRecordPlace();
    // The runs of this process keep their records of claims at Place (an empty Folder: none),
    // set once where the program starts, before its first queue manager, for its run
    // (RunRecordsScope); a program that sets none keeps no records. Returns the place before.
    static TnvRunRecordPlace ExchangeRunRecords(TnvRunRecordPlace Place);
    using RunRecordsScope = ScopedProcessState<TnvRunRecordPlace, &ExchangeRunRecords>;

    // The queue manager of the run: made from the installation's settings on first use
    // (raising as the constructor does; one that could not be made is not kept, so the next use
    // tries again) and shared by the run's script functions and the document objects of its
    // scripts, so the claims any of them takes are renewed, and given-up ones returned, for as
    // long as the run lasts. A program's run installs none for its scope (RunScope): the one
    // made during the run goes when the scope ends.
    static std::shared_ptr<TnvQueueManager> OfRun();
    static std::shared_ptr<TnvQueueManager> ExchangeRun(std::shared_ptr<TnvQueueManager> Manager);
    using RunScope = ScopedProcessState<std::shared_ptr<TnvQueueManager>, &ExchangeRun>;

    // The run of the process ends by a road it controls (Why: how): its record of claims
    // (RunRecordsScope) says so, so that the next run of the host counts no death for the claims
    // it still names and returns their documents at once. A process that exits through exit()
    // ends it too ("the process exited"); one killed, or crashed, does not. The error line when
    // the record could not say so (it is removed then; the line is on standard error already,
    // for the caller's log); empty otherwise.
    static String EndRun(const String &Why);

    // The table generation: V3 when ORIGIN can be read, V2 with DOCTYPE, MESSAGES, SUBJECT,
    // otherwise (a missing table too) V1.
    TnvQueueTableType GetTableStructureType();
    // True when the connection is usable afterwards; a lost connection is rebuilt.
    bool CheckADOConnection();
    // True when the connection answers.
    bool IsConnected();
    // The watchdog's callback: CheckADOConnection.
    void WStringCheckCallBackProc();

    // Stores a new document: completes the record in place, refuses an id already queued,
    // writes one row per blob (data in BLOBDATA or files in the blob folder), sets the state,
    // all in one transaction, and writes the document log. False with Message on failure.
    bool CreateQueueRecord(TDocumentQueueRecord &DocQueueRecord, TnvBlobDestination BlobDestination,
                           TnvTransferMode TransferMode, const String &Uploader);
    // The same, handing out the stored row's token.
    bool CreateQueueRecord(TDocumentQueueRecord &DocQueueRecord, TnvBlobDestination BlobDestination,
                           TnvTransferMode TransferMode, const String &Uploader,
                           TnvQueueRecordToken &Token);

    // ---- Reading, counting and modifying (nvQueueManager_read.cpp) ----

    // True when a document row (SUBID 0) with this id exists.
    bool QueueRecordExists(const AnsiString &Id);
    // Reads a document: SubId below 0 the header and every blob, else only that row's blob
    // under a fresh header. Compressed blob data comes back decompressed. False with
    // "queue item with id ... not found!" when no row matches.
    bool GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id, int32_t SubId,
                        bool BlobData);
    // The same, handing out the token of the document row read (emptied on failure).
    bool GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id, int32_t SubId,
                        bool BlobData, TnvQueueRecordToken &Token);
    // The number of documents the filter selects (SearchValue is not used); -1 on failure.
    int32_t GetQueueRecordCount(const TnvQueueFilter &Filter);
    // A page of header entries: the filter's documents by priority (descending), creation date
    // and id, RecordCount of them from position Start.
    bool GetQueueRecordHeader(TDocumentQueueRecords &QueueList, int32_t Start, int32_t RecordCount,
                              const TnvQueueFilter &Filter);
    // The batch of waiting (IDLE) documents for the tasks (all tasks for an empty set), at most
    // RecordCount, by priority, creation date and id. Reading does not take them: see
    // ClaimQueueRecord.
    bool GetQueueRecordHeader(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                              const TnvQueueTasks &QueueTasks);
    // Rewrites a stored document's header (blob rows untouched). False when the id is empty
    // or no document row was changed.
    bool ModifyQueueRecord(TDocumentQueueRecord &DocQueueRecord, const String &UserName);
    // ModifyQueueRecord only while the document row still holds Token's STATE and CHANGEDATE
    // (a token not held: unconditionally); Token then receives the new ones. False with "record
    // <id> was changed by another process since it was loaded" when the row changed, the not-found
    // text when it is gone (nvQueueManager_modify_conditional.cpp).
    bool ModifyQueueRecordIfUnchanged(TDocumentQueueRecord &DocQueueRecord, const String &UserName,
                                      TnvQueueRecordToken &Token);
    // The same; when the row is gone, Gone is set and Message holds the not-found text (the
    // record untouched, the connection not checked): a caller that stores the document anew
    // then needs no existence query before the rewrite.
    bool ModifyQueueRecordIfUnchanged(TDocumentQueueRecord &DocQueueRecord, const String &UserName,
                                      TnvQueueRecordToken &Token, bool &Gone);
    // Sets SCRIPTBUFFER on every row of the document; true also when none matches.
    bool SetScriptBuffer(const AnsiString &Id, const String &BufferData);

    // ---- Claiming (runners sharing the queue; nvQueueManager_claims.cpp) ----
    //
    // Claims are leases in "<queue table>_claims", held per process and checked by every write
    // to a document; their lifecycle (states and transitions) is described in queue/CLAIMS.md.

    // Moves the document from OldState to NewState only when it still is in OldState: true
    // when this call changed it, false when another runner was first (Message says so) or on
    // failure. Into a claimed state (IsClaimedQueueState) the document is claimed alone. Busy
    // and deadlock errors are retried a bounded number of times.
    bool ClaimQueueRecord(const AnsiString &Id, TnvQueueState OldState, TnvQueueState NewState);
    // ClaimQueueRecord with its outcome: taken, missed (another runner was first), refused (the
    // process's claim is lost or given up, or another runner's live claim holds the document)
    // or failed (the database; after a broken connection the change was repeated while the
    // claim held, and the claim given up when it could not be). Message says why.
    TnvClaimResult ChangeQueueRecordState(const AnsiString &Id, TnvQueueState OldState,
                                          TnvQueueState NewState);
    // Reads the waiting batch and claims its entries for NewState in one transaction, which
    // also removes the rows of the claims this manager ended since; QueueList keeps the entries
    // this call took, in batch order. A document back from an expired claim is taken alone
    // (when it heads the batch) or left for a later call.
    bool ClaimQueueRecords(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                           const TnvQueueTasks &QueueTasks,
                           TnvQueueState NewState = nvQS_Processing);
    // Returns every document whose claim has expired to IDLE with RETRIES + 1 (one conditional
    // statement per document, so runners sweeping at once return each document once), or to
    // ERROR with a message once its runs died holding it alone more than ClaimExpiryLimit
    // times, and logs the runner that lost it and whether the expiry counts. First judges the
    // runs of this host that no longer run (queue/CLAIMS.md, "Deaths"): their claims come back
    // at once. Removes the rows of claims that ended and the counts of documents that no longer
    // wait. The number of documents returned; -1 on failure.
    int32_t SweepExpiredClaims();
    // True while this process holds the claim on the document and its lease has not run out
    // by the last renewal: a runner stops working on a document once this is false.
    bool ClaimHeld(const AnsiString &Id);
    // ClaimHeld, and the database confirms that the claim still holds (a claim found gone is
    // kept as lost). False with Message when the database does not answer.
    bool ClaimConfirmed(const AnsiString &Id);
    // The ids of the documents this manager holds claims on.
    std::vector<std::string> HeldClaims();
    // Renews every claim of this manager now (the renewal thread does so every ClaimRenewMs);
    // claims found taken over are dropped. False when the database did not answer.
    bool RenewClaims();
    // The process's owner identity of claims: host, process id, start time and a random part
    // (one per process; the managers of a test that stands for several processes have a
    // registry, and so an identity, each).
    std::string ClaimOwner() const;

    // ---- Deleting, resetting and suspending (nvQueueManager_delete.cpp) ----

    // Deletes the document's rows, then the blob files no remaining row names. Connection
    // failures are retried for a bounded time without holding the lock while waiting.
    bool DeleteQueueRecord(const AnsiString &Id, const String &UserName);
    // Deletes every document with this stack id and key hash.
    bool DeleteQueueRecord(const AnsiString &StackId, const AnsiString &KeyHash,
                           const String &UserName);
    bool DeleteAllQueueRecords(const String &UserName);
    // Every document that is neither being imported nor processed, nor under a live claim,
    // becomes IDLE with no retries (its count of expired claims cleared), resp. ONHOLD; the
    // log line counts the claimed ones left.
    bool ResetAllQueueRecords(const String &UserName);
    bool SuspendAllQueueRecords(const String &UserName);
    // A document under another runner's live claim is refused ("document <id> is claimed by
    // <owner>"); with Force that claim is ended first. An expired claim is ended with the reset,
    // and a reset clears the document's count of expired claims.
    bool ResetQueueRecord(const AnsiString &Id, const String &UserName);
    bool ResetQueueRecord(const AnsiString &Id, const String &UserName, bool Force);
    // ONHOLD until now + Days; refused under another runner's live claim.
    bool SuspendQueueRecord(const AnsiString &Id, int32_t Days, const String &UserName);
    // Sets the state without a condition: a holder's change is fenced, a change under another
    // runner's live claim refused ("document <id> is claimed by <owner>"), a document put into
    // a claimed state without a claim is claimed for this manager (not counted toward the
    // limit when it runs out); into a claimed state expired claims are taken back first.
    bool SetQueueRecordState(const AnsiString &Id, TnvQueueState State);
    bool SetStackRecordsState(const AnsiString &StackId, TnvQueueState State);
    // The header entries as an HTML table for a status page (values HTML-escaped).
    AnsiString CreateWebQueueTable(const TDocumentQueueRecords &QueueList,
                                   const AnsiString &RootFolder, const AnsiString &StyleFolder);

    // ---- Fields ----
    const AnsiString Version = "4.0.2";
    LockedText Message;
    String ConnectionString;
    TnvDatabaseType DatabaseType = nvDBT_MSSQL;
    String QueueTableName = u"nv_queue";
    String BlobPath;
    TnvQueueTableType QueueTableType = nvQTT_V1;
    std::unique_ptr<TnvConsoleTools> ConsoleTools;
    // Serialises every use of the connection; re-entrant. The outermost lock of the queue.
    std::recursive_mutex DatabaseLock;
    // Taken after DatabaseLock by the connection check.
    std::mutex CheckLock;

    // The connection (for the operations' own statements; take DatabaseLock).
    db::Connection &Connection() { return *ADOConnection; }

private:
    // A statement prepared once per text on this manager's connection, the connection checked
    // first when it was idle (CheckIdle) [DatabaseLock].
    db::Query &Prepared(const std::string &Sql);
    // The table name checked as a plain identifier.
    std::string TableSql() const;
    // Blobs rows of a record prepared for their destination; see the creation unit.
    void PrepareBlob(TnvBlob &Blob, TnvBlobDestination Destination, std::vector<String> &Sources,
                     std::vector<String> &Created);
    void WriteCreationDocLog(const TDocumentQueueRecord &Rec);
    // [takes DatabaseLock]
    bool CreateRecord(TDocumentQueueRecord &Rec, TnvBlobDestination BlobDestination,
                      TnvTransferMode TransferMode, const String &Uploader,
                      TnvQueueRecordToken *Token);
    // [takes DatabaseLock]
    bool ReadRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id, int32_t SubId,
                    bool BlobData, TnvQueueRecordToken *Token);
    // The header rewrite; with Expected only while the row holds its STATE and CHANGEDATE.
    // Stored receives the written ones. With Gone, a missing row sets it instead of failing
    // through Fail [takes DatabaseLock].
    bool ModifyRecord(TDocumentQueueRecord &Rec, const String &UserName,
                      const TnvQueueRecordToken *Expected, TnvQueueRecordToken *Stored,
                      bool *Gone = nullptr);
    // Message := Prefix + the error's text + ")", then the connection check; false [takes
    // DatabaseLock].
    bool Fail(const String &Prefix, const std::exception &e);

    // ---- The one way a write of documents goes (nvQueueManager_write.cpp) ----

    // One write of documents: what it changes, how its claims pass, and how it is repeated
    // when its connection breaks.
    struct WriteRepeat {
        // The documents the write changes; those the process holds claims on (unless Effect is
        // Take: a new claim is no write under one) make the write one that is repeated while
        // their claims hold.
        std::vector<std::string> Ids;
        // What the write does to their claims, whether other runners' live claims refuse it,
        // and how the holder's claim passes (the ClaimedWrite each attempt begins).
        queue_detail::ClaimEffect Effect = queue_detail::ClaimEffect::Keep;
        queue_detail::OtherClaims Others = queue_detail::OtherClaims::Refuse;
        queue_detail::WriteForm Form = queue_detail::WriteForm::Transaction;
        // After a broken connection: true when the write committed before the break (asked
        // before a repeat, when a repeat misses, and once the database answers again after the
        // write's claims were given up); empty: the write is made again as it is.
        queue_detail::WriteLanded Landed;
        // A write of documents the process holds no claim on is repeated for this long after a
        // broken connection (0: it fails at once, as any other statement).
        std::chrono::milliseconds Unclaimed{0};
        // The failure text: Prefix + the reason + ")".
        String Prefix;
    };
    // Runs Attempt with DatabaseLock held and the write's ClaimedWrite begun, with its repeats:
    // a lock conflict is tried again a bounded number of times (retry_lock_conflicts); expired
    // claims of other runners on its documents are taken back first (then it is written
    // again); a broken connection is rebuilt (waiting outside the lock) and the write repeated,
    // passing its claims again, until the earliest of its claims runs out, unless Landed finds
    // it committed. When the connection does not come back in that time, the write's claims
    // are given up: Message says why and, when the renewal already found it, whether the write
    // had gone through (then the result is nvCR_Taken), else nvCR_Failed. A refusal by the
    // claims is nvCR_Refused.
    TnvClaimResult
    WriteWithRepeats(const WriteRepeat &Repeat,
                     const std::function<TnvClaimResult(queue_detail::ClaimedWrite &)> &Attempt);
    // Rebuilds the connection until it opens, or until Until has passed or the server did not
    // answer within the login timeout (then false with Reason) [takes DatabaseLock, waits
    // without it].
    bool Reconnected(std::chrono::steady_clock::time_point Until, String &Reason);
    // A connection idle for longer than a server may keep it is checked, and rebuilt when the
    // server closed it, before it is used again [DatabaseLock].
    void CheckIdle();
    // The check that the main rows of Ids (any of them) hold State and the change date
    // ChangeDate: the state change that wrote them went through.
    queue_detail::WriteLanded RowsHold(const std::vector<std::string> &Ids, TnvQueueState State,
                                       const std::string &ChangeDate) const;
    // Sets the state of the main rows whose Column holds Value; on failure Message names the
    // Kind ("queue", "stack"), the state and Target (which rows) [takes DatabaseLock].
    bool SetMainRowsState(const char *Column, const AnsiString &Value, TnvQueueState State,
                          const String &Kind, const String &Target);
    // One conditional state change; into a claimed state from another one it takes a claim
    // [takes DatabaseLock].
    TnvClaimResult Claim(const AnsiString &Id, TnvQueueState OldState, TnvQueueState NewState);
    // The batch of waiting documents (GetQueueRecordHeader); with SkipHeld, on a server that
    // can, without the documents another session holds locked (a claim under way, or one
    // whose answer was lost): a claim never waits for them.
    bool ReadWaiting(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                     const TnvQueueTasks &QueueTasks, bool SkipHeld);
    // The entries of QueueList (a waiting batch) moved to NewState one by one, no claim taken
    // (NewState is no claimed state); QueueList keeps those moved [takes DatabaseLock].
    bool MoveWaiting(TDocumentQueueRecords &QueueList, TnvQueueState NewState);
    // The entries of QueueList (a waiting batch) claimed for NewState (a claimed state) in one
    // transaction; QueueList keeps those taken, in order [takes DatabaseLock].
    bool ClaimWaiting(TDocumentQueueRecords &QueueList, TnvQueueState NewState);
    // Within the transaction of a batch claim [DatabaseLock]: one statement per chunk of
    // entries, true when each changed all of its entries (Won receives them all), false at the
    // first that did not (that one's transaction is to be rolled back).
    bool ClaimChunks(const TDocumentQueueRecords &QueueList, TnvQueueState NewState,
                     const std::string &Changed, std::vector<size_t> &Won);
    // Within the transaction of a batch claim [DatabaseLock]: the batch cut before its first
    // entry back from an expired claim (or to that one alone), then one statement per entry;
    // the entries won.
    std::vector<size_t> ClaimEach(TDocumentQueueRecords &QueueList, TnvQueueState NewState,
                                  const std::string &Changed);
    // Deletes the rows of the documents (one transaction) and then the blob files that no
    // remaining row names; writes a deletion entry per document. A broken connection repeats
    // the deletion for Unclaimed also without claims [takes DatabaseLock].
    TnvClaimResult DeleteDocuments(const std::vector<std::string> &Ids, const String &UserName,
                                   const String &Prefix, std::chrono::milliseconds Unclaimed);
    // A document log entry that may fail without failing its operation.
    void TryDocLog(const String &TypeText, TnvLogInfoType Fallback, const String &Msg,
                   const std::string &Id, const String &User, const String &Application = {},
                   const TnvMetaData &MetaData = {});
    // Resets or suspends one document, fenced or refused under claims [takes DatabaseLock].
    bool SetRetryState(const AnsiString &Id, const char *State, TDateTime RetryDate, bool Force,
                       const String &FailText);
    // A state change of the whole table (reset, suspend of all): every document but those
    // being imported or processed and those under a live claim; logs Done and the count
    // [takes DatabaseLock].
    bool SetAllRetryState(const char *State, bool Retry, const String &Done,
                          const String &FailText);

    // The claim state: leases held, their renewal and the writes under them
    // (nvQueueManager_claimstate.h).
    std::unique_ptr<queue_detail::ClaimState> claims_;

    TnvQueueSettings Settings;
    std::unique_ptr<db::Connection> ADOConnection;
    std::map<std::string, std::unique_ptr<db::Query>> prepared_;
    std::unique_ptr<THelperThread> HelperThread;
};

// ---- The queue tools: exchange forms of a record --------------------------------------------

// Converts a queue record to and from its exchange forms. Every buffer holds UTF-8 bytes. A
// buffer handed to a reader names a file when it begins with "/", its extension (any case) is
// ".xml" resp. ".json" and the file exists; referenced blob files are then looked up in that
// file's folder first, then in BlobTempPath. The XML operations and the lists return false
// with the text in Message; the JSON operations set Message and raise.
class TnvQueueTools {
public:
    // Fills and creates both folders, makes the class factory.
    TnvQueueTools();
    ~TnvQueueTools();
    TnvQueueTools(const TnvQueueTools &) = delete;
    TnvQueueTools &operator=(const TnvQueueTools &) = delete;

    // ---- Document XML (nvQueueManager_docxml.cpp) ----

    // The document XML of QueueItem into DocumentXML; normalises the record (fields and table
    // from their buffers when empty, subject, key hash, trimmed field names).
    bool CreateDocumentXML(TDocumentQueueRecord &QueueItem, AnsiString &DocumentXML,
                           bool IncludeOptions);
    // Resets QueueItem and fills it from the XML text or the file DocumentXML names; on
    // failure DocumentXML is emptied. With ReferenceFolder, DocumentXML is the text of a
    // document file read already (never a file's name), whose blob references are found in
    // ReferenceFolder as a file's are in its own folder.
    bool LoadDocumentXML(TDocumentQueueRecord &QueueItem, AnsiString &DocumentXML, bool NewId,
                         bool LoadBlobRefs, bool LoadBlobRefData,
                         const String *ReferenceFolder = nullptr);
    // Loads the file of every blob without data into BlobData and drops its link. Raises
    // "blob reference <link> not found" for a missing file.
    bool ConvertToInplaceBlobs(TDocumentQueueRecord &QueueItem);

    // ---- Document JSON (nvQueueManager_docjson.cpp); failures raise ----

    bool CreateDocumentJson(TDocumentQueueRecord &QueueItem, AnsiString &DocumentJson,
                            bool IncludeOptions, bool IncludeBlobData);
    // The same for document JSON (ReferenceFolder as for LoadDocumentXML).
    bool LoadDocumentJson(TDocumentQueueRecord &QueueItem, const AnsiString &DocumentJson,
                          bool NewId, bool LoadBlobRefs, bool LoadBlobRefData,
                          const String *ReferenceFolder = nullptr);

    // ---- Lists and document files (nvQueueManager_doclists.cpp) ----

    // "nvDocuments": one "Document" per record (id, creation date, BlobCount, subject,
    // messages).
    bool CreateDocumentListXML(const TDocumentQueueRecords &QueueItems, AnsiString &XML);
    // "nvBlobs": one "Blob" per blob (its store id BlobRefId and its descriptive members).
    bool CreateBlobListXML(const TnvBlobs &Blobs, AnsiString &XML);
    // Writes the document XML resp. JSON (with blob data) to FileName, replacing the file in
    // one step, and with CreateZip also into FileName with the extension ".zip".
    bool SaveDocumentXML(const String &FileName, bool CreateZip, TDocumentQueueRecord &QueueItem,
                         bool IncludeOptions);
    bool SaveDocumentJson(const String &FileName, bool CreateZip, TDocumentQueueRecord &QueueItem,
                          bool IncludeOptions);

    // ---- Fields ----
    std::unique_ptr<TnvClassFactory> ClassFactory;
    String Message;
    const AnsiString Version = "4.0.0";
    String BlobPath;
    String BlobTempPath;
    THttpProgressCallBackProc HttpProgressCallBackProc;
};

} // namespace nv
