// Creating queue records: completing the record, placing its blobs, writing its rows in one
// transaction and the document log.
#include "queue/nvQueueManager.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include "foundation/nvConversion.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nv {

using namespace queue_detail;
using namespace queue_docs;

namespace {

// Blobs above this size are stored compressed in the database.
constexpr size_t kCompressAbove = 5242880;

// Columns of the row with SUBID 0, the one that carries the document's own fields. insert_sql uses
// each name twice, as column and as bind parameter, so a column added here also needs a bind under
// the same name in CreateRecord or bind_record_fields.
constexpr const char *kRow0Columns[] = {"ID",
                                        "SUBID",
                                        "CREATIONDATE",
                                        "CHANGEDATE",
                                        "STACKID",
                                        "STATE",
                                        "TASK",
                                        "RETRIES",
                                        "RETRYDATE",
                                        "CHECKSUM",
                                        "KEYHASH",
                                        "PRIORITY",
                                        "USERNAME",
                                        "CLIENT",
                                        "APPLICATION",
                                        "ORIGIN",
                                        "PROJECT",
                                        "DESTINATION",
                                        "EXPORTTITLE",
                                        "METADATA",
                                        "METATABLEDATA",
                                        "PROCESSLOG",
                                        "EXPORTSERVICE",
                                        "ENGINEBUFFER",
                                        "CONVERTSCHEME",
                                        "SCRIPTSCHEME",
                                        "POSTSCRIPTSCHEME",
                                        "EXPORTSCHEME",
                                        "SCRIPTBUFFER",
                                        "SUBJECT",
                                        "MESSAGES",
                                        "EXTENSION",
                                        "MIMETYPE",
                                        "BLOBNAME",
                                        "BLOBPARTID",
                                        "PARTITIONED",
                                        "COMPRESSED",
                                        "BLOBSIZE",
                                        "BLOBDATA",
                                        "BLOBLINK",
                                        "DOCTYPE"};
// Columns of the rows with SUBID 1 and up, which hold further blobs only. State, task, metadata
// and the other document fields are not repeated here; these names are all bound in the loop of
// CreateRecord.
constexpr const char *kBlobRowColumns[] = {
    "ID",         "SUBID",       "CREATIONDATE", "CHANGEDATE", "EXTENSION", "MIMETYPE", "BLOBNAME",
    "BLOBPARTID", "PARTITIONED", "COMPRESSED",   "BLOBSIZE",   "BLOBDATA",  "BLOBLINK", "DOCTYPE"};

// Builds the statement from the column array, whose length N the compiler deduces. For table Q
// with the columns ID and SUBID the result is "INSERT INTO Q (ID,SUBID) VALUES (:ID,:SUBID)".
// Table and column names go into the text as they are; only values are bound.
template <size_t N> std::string insert_sql(const std::string &table, const char *const (&cols)[N]) {
    std::string names, params;
    for (size_t i = 0; i < N; ++i) {
        names += (i ? "," : "") + std::string(cols[i]);
        params += (i ? ",:" : ":") + std::string(cols[i]);
    }
    return "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")";
}

// A primary-key or unique violation: SQLite's constraint codes, SQLSTATE 23xxx over ODBC.
bool is_duplicate_key(const db::DbError &e) {
    // An SQLSTATE, when there is one, decides alone: "23000" counts as a duplicate, "42000" does
    // not. The native code is looked at only when the state is empty.
    if (!e.sql_state().empty())
        return e.sql_state().compare(0, 2, "23") == 0;
    // These are SQLite's extended codes. Another constraint, such as NOT NULL with its own
    // extended code, does not match, so the caller passes that error on unchanged.
    const long rc = e.native_code();
    return rc == 1555 || rc == 2067; // SQLITE_CONSTRAINT_PRIMARYKEY, _UNIQUE
}

bool same_folder(const String &a, const String &b) {
    return LowerCaseW(TnvFiles::CheckPathExt(a)) == LowerCaseW(TnvFiles::CheckPathExt(b));
}

} // namespace

// Brings one blob into the form its row needs. For the database the content ends up in BlobData;
// for any other destination it ends up in a file under BlobPath, with BlobLink naming it and
// BlobData empty. Created collects files made here, which CreateRecord deletes if the record
// fails; Sources collects originals that were copied, which it deletes after a successful move.
// Errors are thrown, with the files made so far already listed.
void TnvQueueManager::PrepareBlob(TnvBlob &Blob, TnvBlobDestination Destination,
                                  std::vector<String> &Sources, std::vector<String> &Created) {
    // Type and extension fill each other in when just one is given. The lookup works on a file
    // name, so the extension ".pdf" is passed as "dummy.pdf". If both are blank, both stay blank.
    if (plain_trim(Blob.MimeType).empty() && !plain_trim(Blob.Extension).empty())
        Blob.MimeType = TnvFiles::GetMIMEType(u"dummy" + Blob.Extension, String());
    if (plain_trim(Blob.Extension).empty() && !plain_trim(Blob.MimeType).empty())
        Blob.Extension = u"." + TnvFiles::GetExtensionFromMimeType(Blob.MimeType);
    if (Blob.BlobName.empty())
        Blob.BlobName = AnsiToString(TnvTools::CreateId().Str());
    // The name is kept without its extension, because the file branch below appends Extension
    // again. "scan.PDF" with the extension ".pdf" becomes "scan"; left alone it would give
    // "scan.PDF.pdf".
    const String nameExt = file_ext_part(Blob.BlobName);
    if (!Blob.Extension.empty() && LowerCaseW(nameExt) == LowerCaseW(Blob.Extension))
        Blob.BlobName.resize(Blob.BlobName.size() - Blob.Extension.size());

    // Data already in memory wins over a linked file, which is read only when BlobData is empty.
    // Neither list is touched in this branch, so CreateRecord deletes no file on account of a
    // database blob.
    if (Destination == nvBD_Database) {
        // Without data and without a file the blob is empty (zero bytes).
        if (Blob.BlobData.empty() && !Blob.BlobLink.empty() &&
            !load_regular_file(Blob.BlobLink, Blob.BlobData))
            throw Exception(u"error streaming blob " + Blob.BlobLink + u" to memory (" +
                            Utf8ToString(std::strerror(errno)) + u")");
        // The limit itself is still stored plain: 5242880 bytes stay as they are, 5242881 are
        // compressed. Data that arrives compressed is not packed twice, and the flag goes into the
        // row's COMPRESSED column.
        if (Blob.BlobData.size() > kCompressAbove && !Blob.Compressed) {
            Blob.BlobData = TnvStringsCompress::CompressString(Blob.BlobData);
            Blob.Compressed = true;
        }
        return;
    }

    if (!Blob.BlobLink.empty() && Blob.BlobData.empty()) {
        if (!TnvFiles::FileExists(Blob.BlobLink))
            throw Exception(u"sourcefile " + Blob.BlobLink + u" does not exists!");
        // A file that already lies in the blob folder is used in place. It enters neither list, so
        // neither a failed creation nor a move deletes it.
        if (!same_folder(file_folder_part(Blob.BlobLink), BlobPath)) {
            const String name = file_name_part(Blob.BlobLink);
            const String ext = file_ext_part(name);
            const String source = Blob.BlobLink;
            const String target = create_new_file(
                BlobPath, name.substr(0, name.size() - ext.size()), ext,
                [&source](int fd) { return copy_regular_into(fd, source); },
                u"error copying sourcefile " + source + u" to ");
            // Noted right after the copy exists, so that a failure in a later blob or statement
            // still removes it. The source is only noted here; it is deleted after the commit, so
            // a failed creation leaves the original where it was.
            Created.push_back(target);
            Sources.push_back(source);
            Blob.BlobLink = target;
        }
    } else {
        // Names from the document stay inside the blob folder.
        CheckPathPart(Blob.Extension, u"blob extension");
        // Reached when there is data, even beside a link, or when there is neither data nor link;
        // the latter writes an empty file. Only the file name uses the converted form: BlobName
        // itself keeps its text for the row.
        const String base = TnvFiles::ConvertToFileName(Blob.BlobName);
        CheckPathPart(base + Blob.Extension, u"blob name");
        // Files are written unpacked, so compressed data is expanded before the write and the flag
        // is dropped with it.
        if (Blob.Compressed) {
            Blob.BlobData = TnvStringsCompress::DecompressString(Blob.BlobData);
            Blob.Compressed = false;
        }
        const AnsiString &data = Blob.BlobData;
        const String target = create_new_file(
            BlobPath, base, Blob.Extension,
            [&data](int fd) { return platform::write_all(fd, data.data(), data.size()); },
            u"error streaming blob to file ");
        Created.push_back(target);
        Blob.BlobLink = target;
    }
    // The content now lives in the file. Clearing the buffer makes the row's BLOBDATA empty, so
    // the content is not stored a second time.
    Blob.BlobData.clear();
    Blob.Compressed = false;
}

// The variant for callers that do not need the stored state and change date; both overloads share
// CreateRecord.
bool TnvQueueManager::CreateQueueRecord(TDocumentQueueRecord &Rec,
                                        TnvBlobDestination BlobDestination,
                                        TnvTransferMode TransferMode, const String &Uploader) {
    return CreateRecord(Rec, BlobDestination, TransferMode, Uploader, nullptr);
}

// Token is filled only after the commit. When creation fails before that, it keeps what the caller
// had in it.
bool TnvQueueManager::CreateQueueRecord(TDocumentQueueRecord &Rec,
                                        TnvBlobDestination BlobDestination,
                                        TnvTransferMode TransferMode, const String &Uploader,
                                        TnvQueueRecordToken &Token) {
    return CreateRecord(Rec, BlobDestination, TransferMode, Uploader, &Token);
}

// Completes Rec, tests for a duplicate id, inserts one row per blob, sets the state and commits;
// only then are moved sources deleted and the document log written. Rec is changed in place and
// stays changed on failure: a generated id and the added process log line remain in it.
bool TnvQueueManager::CreateRecord(TDocumentQueueRecord &Rec, TnvBlobDestination BlobDestination,
                                   TnvTransferMode TransferMode, const String &Uploader,
                                   TnvQueueRecordToken *Token) {
    // A closed connection is rebuilt first; a session the server dropped shows in the first
    // statement, whose failure runs the check (a round trip here would cost every creation).
    if (!ADOConnection->is_open())
        CheckADOConnection();
    // Both lists live outside the try block because the failure path needs created and the move
    // step after it needs sources.
    std::vector<String> sources, created;
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    const TDateTime start = Now();
    // Tells the handler below whether the commit has passed. An exception after it must not delete
    // files that stored rows already point to.
    bool stored = false;
    try {
        // Ids come first, since the duplicate test, the checksum and every row use Rec.Id.
        if (plain_trim(Rec.StackId.Str()).empty())
            Rec.StackId = TnvTools::CreateId();
        if (Rec.Id.Length == 0)
            Rec.Id = TnvTools::CreateId();
        // XML supplied by the caller is kept; it is built from the field list only when the buffer
        // is blank. The checksum below covers this buffer, so it has to be final before then.
        if (plain_trim(Rec.MetaDataBuffer).empty())
            Rec.MetaDataBuffer = MetaDataToXML(Rec.MetaData);
        if (plain_trim(Rec.MetaTableDataBuffer).empty())
            Rec.MetaTableDataBuffer = MetaTableDataToXML(Rec.MetaTableData);
        // Parses the XML only when a subject or key hash has to be built and the caller passed no
        // field list. With both given, MetaData may stay empty, and WriteCreationDocLog then
        // writes no metadata entries.
        const auto fill_meta = [&Rec] {
            if (Rec.MetaData.empty() && !Rec.MetaDataBuffer.empty())
                Rec.MetaData = XMLToMetaData(Rec.MetaDataBuffer);
        };
        if (Rec.Subject.empty()) {
            fill_meta();
            Rec.Subject = BuildQueueSubject(Rec);
        }
        if (plain_trim(Rec.KeyHash.Str()).empty()) {
            fill_meta();
            Rec.KeyHash = CreateMetaKeyHash(Rec.MetaData);
        }
        const std::string table = TableSql();
        const std::string id = Rec.Id.Str();

        // Stored into a claimed state, the document is claimed for this manager in the same
        // transaction (not counted toward the expiry limit when the claim runs out).
        const bool claimed = IsClaimedQueueState(Rec.State);
        ClaimedWrite write(*claims_,
                           claimed ? std::vector<std::string>{id} : std::vector<std::string>{},
                           ClaimEffect::Take);
        {
            // Tested before any blob is prepared, so a known duplicate leaves no files to clean
            // up. The primary key still decides when two runners store the same id at once; see
            // the handler around execute.
            db::Query &dup = Prepared("SELECT ID FROM " + table + " WHERE ID = :KEYNAME");
            dup.bind("KEYNAME", db::Value(id));
            if (!dup.open().eof())
                throw Exception(u"duplicate document id (" + AnsiToString(id) +
                                u") detected - upload cancelled");
        }

        const String line = AnsiToString(TnvConsoleTools::CreateLogText(
            u"upload", u"document uploaded to processing queue (" + Uploader + u")", Now(),
            u"localhost"));
        Rec.ProcessLog =
            Rec.ProcessLog.empty() ? line : plain_trim(Rec.ProcessLog) + u"\r\n" + line;

        // Computed over id, salt and metadata XML in this order. Changing any of them after this
        // point would leave a stored checksum that no longer matches.
        const AnsiString checksum =
            TnvMD5::GetMD5FromString(AnsiString(id) + QueueCheckSumSalt + Rec.MetaDataBuffer);
        Rec.CheckSum = TIdType(checksum);
        // One time stamp serves every row, the state change and the token, so they agree exactly.
        const std::string created_at = stamp(start);
        // A document without blobs still gets its row 0; with three blobs the rows have SUBID 0, 1
        // and 2.
        const size_t rows = Rec.Blobs.empty() ? 1 : Rec.Blobs.size();
        db::Query &row0 = Prepared(insert_sql(table, kRow0Columns));
        db::Query &rowN = Prepared(insert_sql(table, kBlobRowColumns));
        for (size_t i = 0; i < rows; ++i) {
            db::Query &q = i == 0 ? row0 : rowN;
            // From the third row on, rowN is used again, so the values of the row before are
            // dropped first.
            q.clear_bindings();
            q.bind("ID", db::Value(id))
                .bind("SUBID", db::Value(static_cast<int32_t>(i)))
                .bind("CREATIONDATE", db::Value(created_at))
                .bind("CHANGEDATE", db::Value(created_at));
            if (i == 0) {
                // Row 0 goes in as IMPORT whatever Rec.State says; another state is set once all
                // rows exist. TDateTime counts days, so start - 1 is the same time yesterday and
                // the retry date is already past.
                q.bind("STACKID", db::Value(Rec.StackId.Str()))
                    .bind("STATE", db::Value("IMPORT"))
                    .bind("TASK", db::Value(QueueTaskToStr(Rec.Task)))
                    .bind("RETRIES", db::Value(int32_t{0}))
                    .bind("RETRYDATE", db::Value(stamp(start - 1)))
                    .bind("CHECKSUM", db::Value(checksum))
                    .bind("KEYHASH", db::Value(Rec.KeyHash.Str()));
                // Left to bind the document columns not named in this method, PRIORITY through
                // MESSAGES.
                bind_record_fields(q, Rec);
            }
            if (Rec.Blobs.empty()) {
                q.bind("EXTENSION", db::Value(""))
                    .bind("MIMETYPE", db::Value(""))
                    .bind("BLOBNAME", db::Value(""))
                    .bind("BLOBPARTID", db::Value(int32_t{0}))
                    .bind("PARTITIONED", db::Value(""))
                    .bind("COMPRESSED", db::Value(""))
                    .bind("BLOBSIZE", db::Value(int64_t{0}))
                    .bind("BLOBDATA", db::Value::binary(""))
                    .bind("BLOBLINK", db::Value(""))
                    .bind("DOCTYPE", db::Value(""));
            } else {
                TnvBlob &b = Rec.Blobs[i];
                // Must run before the binds below, because it may change extension, type, name,
                // data, link and compression flag in Rec itself. Only the file name of the link is
                // stored, without its folder.
                PrepareBlob(b, BlobDestination, sources, created);
                q.bind("EXTENSION", db::Value(u8(b.Extension)))
                    .bind("MIMETYPE", db::Value(u8(b.MimeType)))
                    .bind("BLOBNAME", db::Value(u8(b.BlobName)))
                    .bind("BLOBPARTID", db::Value(b.BlobPartId))
                    .bind("PARTITIONED",
                          db::Value(TnvConversion::BoolToSingleByteStr(b.Partitioned)))
                    .bind("COMPRESSED", db::Value(TnvConversion::BoolToSingleByteStr(b.Compressed)))
                    .bind("BLOBSIZE", db::Value(b.BlobSize))
                    .bind("BLOBDATA", db::Value::binary(b.BlobData))
                    .bind("BLOBLINK", db::Value(u8(file_name_part(b.BlobLink))))
                    .bind("DOCTYPE", db::Value(u8(b.DocType)));
            }
            try {
                q.execute();
            } catch (const db::DbError &e) {
                // Another runner stored the same id after the test above.
                if (is_duplicate_key(e))
                    throw Exception(u"duplicate document id (" + AnsiToString(id) +
                                    u") detected - upload cancelled");
                throw;
            }
        }
        // Comes after the loop because the update can reach only rows already inserted. IMPORT
        // needs no update, as row 0 was inserted with it.
        if (Rec.State != nvQS_Import) {
            // Every row of the document takes the state; the change date stays the creation's.
            db::Query &state = Prepared(state_change_sql(table, StateChange().EveryRow()));
            state.bind("NEWSTATE", db::Value(QueueStateToStr(Rec.State)))
                .bind("CHANGEDATE", db::Value(created_at))
                .bind("ID", db::Value(id));
            state.execute();
        }
        if (claimed)
            write.changed({id});
        write.commit();
        stored = true;
        // Hands back the same state text and change date that were written to the rows.
        if (Token) {
            Token->State = QueueStateToStr(Rec.State);
            Token->ChangeDate = created_at;
        }
    } catch (const std::exception &e) {
        // Nothing of the document is stored: the files made for it go too.
        if (!stored)
            for (const String &f : created)
                (void)platform::remove_name_in_folder(u8(f));
        // Sources are not deleted on this path, since that step comes after the handler.
        return Fail(u"error creating queue record (", e);
    }
    // Removed by name within their folder (held: platform/nvHeldFolder.h), never through a
    // link another user put on the way.
    if (TransferMode == nvTM_Move)
        for (const String &f : sources)
            (void)platform::remove_name_in_folder(u8(f));
    // The document is stored: a document log that cannot be written does not undo that.
    try {
        WriteCreationDocLog(Rec);
    } catch (const std::exception &) {
    }
    Message.clear();
    return true;
}

// Writes one entry per metadata field, one per blob, then the subject and the creation.
// CreateRecord calls it after the commit and ignores its exceptions, so entries may be missing for
// a stored document.
void TnvQueueManager::WriteCreationDocLog(const TDocumentQueueRecord &Rec) {
    TnvConsoleTools &log = *ConsoleTools;
    const TnvMetaData none;
    for (const TnvMetaField &f : Rec.MetaData)
        log.DocLog(nvLog_Meta,
                   f.IntField + u" [" + f.Value + u"] " + TnvTypes::GetVarTypeStr(f.VarType),
                   Rec.Id, Rec.StackId, u"localhost", u"SYSTEM", Rec.Application, none);
    for (const TnvBlob &b : Rec.Blobs)
        log.DocLog(nvLog_Blob,
                   b.BlobLink + u" [" + b.BlobName + u"] [" + b.DocType + u"] " +
                       Utf8ToString(std::to_string(b.BlobSize)) + u" byte, " + b.MimeType,
                   Rec.Id, Rec.StackId, u"localhost", u"SYSTEM", Rec.Application, none);
    log.DocLog(nvLog_Subject, Rec.Subject, Rec.Id, Rec.StackId, u"localhost", u"SYSTEM",
               Rec.Application, none);
    // Unlike the entries above, which are written as SYSTEM on localhost with empty metadata, this
    // one names the record's client and user and carries its metadata.
    log.DocLog(nvLog_Create, u"document created in processing queue", Rec.Id, Rec.StackId,
               Rec.Client, Rec.UserName, Rec.Application, Rec.MetaData);
}

} // namespace nv
