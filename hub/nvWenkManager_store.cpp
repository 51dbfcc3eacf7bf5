// Storing tacks: a document record becomes one tack row and one row per blob, with the blob
// files in the queue's folder, all in one transaction; updating a tack's header.
//
// Files are placed before the rows are written, each under its final name, created
// exclusively: a hard link of the source (Move, same file system) or a copy, or the data
// written. The rows follow in one transaction (retried whole on deadlock or busy errors);
// when it fails, the placed files are removed and the sources are where they were. After the
// commit, Move deletes the sources; the document log comes last and never fails the store.
#include "hub/nvWenkManager.h"

#include "config/nvConfigTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvStrings_compress.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_docs.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

using namespace hub_detail;

namespace {

// Blob data longer than this is stored compressed in the database destination.
constexpr size_t kStoreCompressAbove = 5242880;
// New blob ids drawn when a file of the name exists already.
constexpr int kStoreNameAttempts = 10;
// Link statements of one execution.
constexpr size_t kLinkBatch = 100;

// Copies the open file In into the open file Out.
platform::FileResult store_copy_fd(int in, int out) {
    // In-kernel copy first; read and write where the file systems do not support it.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n == 0)
            return {};
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return platform::FileResult::from_errno();
        break;
    }
    return platform::copy_data(in, out);
}

// Creates Name in the held folder In (never replacing a file) with Fill writing into it
// (answering a FileResult): failed with EEXIST when the name is taken, else with why it was
// not made or written (the new file then removed).
template <class Fill>
platform::FileResult store_create(const platform::HeldFolder &In, const std::string &Name,
                                  Fill fill) {
    platform::OpenedFile out = In.open_file(Name, O_WRONLY | O_CREAT | O_EXCL);
    if (out.failed())
        return out;
    platform::FileResult written = fill(out.fd());
    if (::close(out.release()) != 0 && written.done())
        written = platform::FileResult::from_errno();
    if (written.failed())
        (void)In.remove_name(Name);
    return written;
}

// The regular file Source opened for reading, no symbolic link at all: a link planted under a
// blob's name cannot make another file the blob, nor is a sparse file copied whole.
platform::OpenedFile store_open_source(const platform::HeldFolder &In, const std::string &Name) {
    platform::OpenedFile in = platform::open_dropped_file(In, Name, O_RDONLY | O_NOFOLLOW);
    if (in.error() == EEXIST)
        return platform::OpenedFile(platform::FileResult::failure(EIO));
    return in;
}

platform::FileResult store_copy(const std::string &Source, const std::string &Target) {
    const platform::PathParts from = platform::split_path(Source),
                              to = platform::split_path(Target);
    const platform::OpenedFile in =
        store_open_source(platform::hold_folder(from.folder), from.name);
    if (in.failed())
        return in;
    return store_create(platform::hold_folder(to.folder), to.name,
                        [&in](int out) { return store_copy_fd(in.fd(), out); });
}

// Move: a second name of the source within one file system, else a copy. link(2) does not
// follow a symbolic link, so the new name must prove to be the regular file that was opened
// (same device and inode); otherwise it goes again and the opened file is copied.
platform::FileResult store_link_or_copy(const std::string &Source, const std::string &Target) {
    const platform::PathParts from = platform::split_path(Source),
                              to = platform::split_path(Target);
    const platform::HeldFolder source = platform::hold_folder(from.folder);
    const platform::HeldFolder target = platform::hold_folder(to.folder);
    const platform::OpenedFile in = store_open_source(source, from.name);
    if (in.failed())
        return in;
    struct stat opened;
    if (::fstat(in.fd(), &opened) != 0)
        return platform::FileResult::from_errno();
    const platform::FileResult linked = source.link(from.name, target, to.name);
    if (linked.error() == EEXIST)
        return linked;
    if (linked.done()) {
        struct stat made;
        if (target.stat(to.name, made).done() && made.st_dev == opened.st_dev &&
            made.st_ino == opened.st_ino)
            return {};
        (void)target.remove_name(to.name);
    }
    return store_create(target, to.name, [&in](int out) { return store_copy_fd(in.fd(), out); });
}

// The subject of the meta values: each trimmed and followed by a blank; with Collapse every
// pair of blanks becomes one blank in one pass from the left; trimmed; cut to Length + "...".
String store_subject(const TnvMetaData &Fields, int32_t Length, bool Collapse) {
    String s;
    for (const TnvMetaField &f : Fields)
        s += Trim(f.Value) + u" ";
    if (Collapse) {
        String c;
        c.reserve(s.size());
        for (size_t i = 0; i < s.size();) {
            if (s[i] == u' ' && i + 1 < s.size() && s[i + 1] == u' ') {
                c += u' ';
                i += 2;
            } else {
                c += s[i++];
            }
        }
        s.swap(c);
    }
    s = Trim(s);
    if (Length >= 0 && s.size() > static_cast<size_t>(Length))
        s = s.substr(0, static_cast<size_t>(Length)) + u"...";
    return s;
}

String store_log_line(const String &Type, const String &Msg, TDateTime T) {
    return TnvConsoleTools::CreateLogTextW(Type, Msg, T, u"localhost", false);
}

// What a tack takes from its fields where it lacks them when it is stored (Creating) or
// updated: its table's buffer, its subject and its key hash; and Line added to its process log.
void store_complete(TDocumentQueueRecord &Rec, int32_t SubjectLength, bool Creating,
                    const String &Line) {
    if (PlainTrim(Rec.MetaTableDataBuffer).empty() && !Rec.MetaTableData.Rows.empty()) {
        try {
            Rec.MetaTableDataBuffer = MetaTableDataToXML(Rec.MetaTableData);
        } catch (const std::exception &e) {
            throw Exception(u"build metatabledata exception (" + ErrorText(e) + u")");
        }
    }
    if (Rec.Subject.empty() && !Rec.MetaData.empty())
        Rec.Subject = store_subject(Rec.MetaData, SubjectLength, Creating);
    if (PlainTrim(Rec.KeyHash.Str()).empty() && !Rec.MetaData.empty())
        Rec.KeyHash = CreateMetaKeyHash(Rec.MetaData);
    Rec.ProcessLog = Rec.ProcessLog.empty() ? Line : Trim(Rec.ProcessLog) + u"\r\n" + Line;
}

// Binds the tack's texts and buffers (:USERNAME .. :MESSAGES) of a stored or updated tack.
db::Query &store_bind_texts(db::Query &Q, const TDocumentQueueRecord &Rec) {
    return Q.bind("USERNAME", U8(Rec.UserName))
        .bind("CLIENT", U8(Rec.Client))
        .bind("APPLICATION", U8(Rec.Application))
        .bind("SUBJECT", U8(Rec.Subject))
        .bind("METADATA", db::Value::binary(Rec.MetaDataBuffer))
        .bind("METATABLEDATA", db::Value::binary(Rec.MetaTableDataBuffer))
        .bind("PROCESSLOG", U8(Rec.ProcessLog))
        .bind("MESSAGES", U8(Rec.Messages));
}

// The document log's line of each field of Rec.
void store_log_fields(TnvConsoleTools &Log, const TDocumentQueueRecord &Rec) {
    const TnvMetaData none;
    for (const TnvMetaField &f : Rec.MetaData)
        Log.DocLog(nvLog_Meta,
                   f.IntField + u" [" + f.Value + u"] " + TnvTypes::GetVarTypeStr(f.VarType),
                   Rec.Id, Rec.StackId, u"localhost", u"SYSTEM", String(), none);
}

String store_errno_text(int err) {
    return Utf8ToString(std::strerror(err));
}

} // namespace

struct TnvWenkManager::StoreState {
    explicit StoreState(TDocumentQueueRecord &R) : Rec(R) {}
    TDocumentQueueRecord &Rec;
    bool JustLinkRefs = false;
    TnvTransferMode Mode = nvTM_Copy;
    TIdType QueueId;
    String QueueFolder;
    std::string Created;              // time-stamp text of the call
    std::vector<std::string> Staged;  // files placed for this tack
    std::vector<std::string> Sources; // Move: the sources, deleted after the commit
};

void TnvWenkManager::StageBlobs(StoreState &St) {
    TDocumentQueueRecord &Rec = St.Rec;
    for (TnvBlob &b : Rec.Blobs) {
        b.Id = IdSource().Str();
        b.BlobRefId = b.Id;
        if (PlainTrim(b.MimeType).empty() && !PlainTrim(b.Extension).empty())
            b.MimeType = TnvFiles::GetMIMEType(u"dummy" + b.Extension, String());
        if (PlainTrim(b.Extension).empty() && !PlainTrim(b.MimeType).empty())
            b.Extension = u"." + LowerCaseW(TnvFiles::GetExtensionFromMimeType(b.MimeType));
        if (b.BlobName.empty())
            b.BlobName = TnvFiles::ExtractPureFileName(b.BlobLink);
        const String fileName = AnsiToString(b.Id) + b.Extension;
        if (!IsSafePathPart(fileName))
            throw Exception(u"invalid blob file name \"" + fileName + u"\"");

        if (BlobDestination == nvBD_Database) {
            if (b.BlobData.empty()) {
                if (!b.BlobLink.empty() && PrepareBlobSource(b) &&
                    !queue_docs::load_regular_file(b.BlobLink, b.BlobData))
                    throw Exception(u"error streaming blob " + b.BlobLink + u" to memory (" +
                                    store_errno_text(errno) + u")");
                b.BlobLink.clear();
            }
            // Data that came compressed stays as it is.
            if (!b.Compressed && b.BlobData.size() > kStoreCompressAbove) {
                b.BlobData = TnvStringsCompress::CompressString(b.BlobData);
                b.Compressed = true;
            }
            continue;
        }

        const bool fileBlob = PrepareBlobSource(b);
        const std::string source = fileBlob ? U8(b.BlobLink) : std::string();
        String target;
        platform::FileResult rc = platform::FileResult::failure(EEXIST);
        for (int attempt = 0; attempt < kStoreNameAttempts && rc.error() == EEXIST; ++attempt) {
            if (attempt > 0) {
                // The name is taken: the blob gets another id, so that BLOBLINK names its file.
                b.Id = IdSource().Str();
                b.BlobRefId = b.Id;
            }
            target = St.QueueFolder + AnsiToString(b.Id) + b.Extension;
            const std::string t8 = U8(target);
            if (!fileBlob) {
                const AnsiString &data = b.BlobData;
                const platform::PathParts place = platform::split_path(t8);
                rc =
                    store_create(platform::hold_folder(place.folder), place.name, [&data](int out) {
                        return platform::write_all(out, data.data(), data.size())
                                   ? platform::FileResult()
                                   : platform::FileResult::from_errno();
                    });
            } else if (St.Mode == nvTM_Move) {
                rc = store_link_or_copy(source, t8);
            } else {
                rc = store_copy(source, t8);
            }
            if (rc.done())
                St.Staged.push_back(t8);
        }
        if (rc.failed()) {
            const String why = u" (" + Utf8ToString(rc.reason()) + u")";
            if (!fileBlob)
                throw Exception(u"error streaming blob to file " + target + why);
            throw Exception((St.Mode == nvTM_Move ? u"error moving sourcefile to "
                                                  : u"error copying sourcefile to ") +
                            target + why);
        }
        if (fileBlob && St.Mode == nvTM_Move)
            St.Sources.push_back(source);
        b.BlobLink = target;
        b.BlobData.clear();
        b.Compressed = false;
    }
}

void TnvWenkManager::UnstageBlobs(StoreState &St) noexcept {
    for (const std::string &f : St.Staged)
        (void)platform::remove_name_in_folder(f);
    St.Staged.clear();
    St.Sources.clear();
}

void TnvWenkManager::StoreRows(StoreState &St) {
    TDocumentQueueRecord &Rec = St.Rec;
    const std::string tacks = TableSql(MetaTableName), blobs = TableSql(BlobTableName);
    const std::string tackId = Rec.Id.Str(), queueId = St.QueueId.Str();
    const std::string stackId = Rec.StackId.Str(), state = QueueStateToStr(Rec.State);
    RunTransaction(*FPool, [&](BorrowedConnection &c) {
        if (St.JustLinkRefs) {
            // The blob rows exist: they are linked to the tack, up to kLinkBatch a statement.
            for (size_t first = 0; first < Rec.Blobs.size(); first += kLinkBatch) {
                const size_t n = std::min(kLinkBatch, Rec.Blobs.size() - first);
                std::string cases, ids;
                for (size_t k = 0; k < n; ++k) {
                    const std::string i = std::to_string(k);
                    cases += " WHEN :ID" + i + " THEN :SORTID" + i;
                    ids += (k ? ",:ID" : ":ID") + i;
                }
                db::Query &q =
                    c.Prepared("UPDATE " + blobs + " SET TACKID = :TACKID, SORTID = CASE ID" +
                               cases + " END WHERE ID IN (" + ids + ")");
                q.bind("TACKID", tackId);
                for (size_t k = 0; k < n; ++k) {
                    const std::string i = std::to_string(k);
                    q.bind("ID" + i, Rec.Blobs[first + k].BlobRefId)
                        .bind("SORTID" + i, static_cast<int32_t>(first + k));
                }
                q.execute();
            }
        } else if (!Rec.Blobs.empty()) {
            db::Query &q = c.Prepared(
                "INSERT INTO " + blobs +
                " (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,CREATIONDATE,USERNAME,EXTENSION,"
                "MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,PAGECOUNT,COMPRESSED) VALUES "
                "(:ID,:SORTID,:TACKID,:QUEUEID,:STACKID,:STATE,:CREATIONDATE,:USERNAME,:EXTENSION,"
                ":MIMETYPE,:BLOBNAME,:BLOBSIZE,:BLOBDATA,:BLOBLINK,:PAGECOUNT,:COMPRESSED)");
            const std::string user = U8(Rec.UserName);
            for (size_t i = 0; i < Rec.Blobs.size(); ++i) {
                const TnvBlob &b = Rec.Blobs[i];
                q.bind("ID", b.Id)
                    .bind("SORTID", static_cast<int32_t>(i))
                    .bind("TACKID", tackId)
                    .bind("QUEUEID", queueId)
                    .bind("STACKID", stackId)
                    .bind("STATE", state)
                    .bind("CREATIONDATE", St.Created)
                    .bind("USERNAME", user)
                    .bind("EXTENSION", U8(b.Extension))
                    .bind("MIMETYPE", U8(b.MimeType))
                    .bind("BLOBNAME", U8(b.BlobName))
                    .bind("BLOBSIZE", b.BlobSize)
                    .bind("BLOBDATA", db::Value::binary(b.BlobData))
                    .bind("BLOBLINK", b.Id + U8(b.Extension))
                    .bind("PAGECOUNT", b.PageCount)
                    .bind("COMPRESSED", TnvConversion::BoolToSingleByteStr(b.Compressed));
                q.execute();
            }
        }
        db::Query &t = c.Prepared(
            "INSERT INTO " + tacks +
            " (ID,QUEUEID,STACKID,STATE,KEYHASH,CREATIONDATE,CHANGEDATE,PRIORITY,USERNAME,CLIENT,"
            "APPLICATION,SUBJECT,METADATA,METATABLEDATA,PROCESSLOG,MESSAGES) VALUES "
            "(:ID,:QUEUEID,:STACKID,:STATE,:KEYHASH,:CREATIONDATE,:CHANGEDATE,:PRIORITY,:USERNAME,"
            ":CLIENT,:APPLICATION,:SUBJECT,:METADATA,:METATABLEDATA,:PROCESSLOG,:MESSAGES)");
        t.bind("ID", tackId)
            .bind("QUEUEID", queueId)
            .bind("STACKID", stackId)
            .bind("STATE", state)
            .bind("KEYHASH", Rec.KeyHash.Str())
            .bind("CREATIONDATE", St.Created)
            .bind("CHANGEDATE", St.Created)
            .bind("PRIORITY", Rec.Priority);
        store_bind_texts(t, Rec).execute();
    });
}

bool TnvWenkManager::CreateQueueRecord(TDocumentQueueRecord &Rec, const String &QueueName,
                                       bool JustLinkRefs, TnvTransferMode TransferMode,
                                       const String &Uploader) {
    Message.clear();
    StoreState st(Rec);
    try {
        const TDateTime now = Now();
        st.JustLinkRefs = JustLinkRefs;
        st.Mode = TransferMode;
        st.Created = Stamp(now);
        Rec.Id = IdSource();
        st.QueueId = GetWorkQueueId(QueueName);
        if (PlainTrim(st.QueueId.Str()).empty())
            throw Exception(u"wenk work queue " + QueueName + u" not found");
        // Queue ids passed the path check when the list was read.
        st.QueueFolder = BlobPath + WId(st.QueueId) + u"/";
        TnvFiles::CreatePath(st.QueueFolder);
        AddLog(nvLog_Debug, u"creating tack with id " + WId(Rec.Id));
        if (PlainTrim(Rec.MetaDataBuffer).empty()) {
            try {
                Rec.MetaDataBuffer = MetaDataToXML(Rec.MetaData);
            } catch (const std::exception &e) {
                throw Exception(u"build metadata exception (" + ErrorText(e) + u")");
            }
        }
        store_complete(
            Rec, SubjectLength, true,
            store_log_line(u"upload", u"document uploaded to wenk queue (" + Uploader + u")", now));

        try {
            if (!JustLinkRefs)
                StageBlobs(st);
            StoreRows(st);
        } catch (...) {
            // The staged copies go (the sources never left); the failure goes on to the handler
            // below, which keeps its text in Message.
            UnstageBlobs(st);
            throw;
        }
    } catch (const std::exception &e) {
        Message = u"error creating queue record (" + ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
    // The tack holds the files now: Move takes the sources away.
    for (const std::string &s : st.Sources)
        RemoveFileOrWarn(u"sourcefile", s);
    if (!JustLinkRefs)
        for (const TnvBlob &b : Rec.Blobs)
            AddLog(nvLog_Debug,
                   u"assigning blob " + AnsiToString(b.Id) + u" to tack " + WId(Rec.Id));
    WriteCreateDocLog(Rec);
    Message.clear();
    return true;
}

void TnvWenkManager::WriteCreateDocLog(const TDocumentQueueRecord &Rec) {
    // The tack is stored: a document log that cannot be written does not undo that.
    try {
        TnvConsoleTools &log = *FConsoleTools;
        const TnvMetaData none;
        store_log_fields(log, Rec);
        for (const TnvBlob &b : Rec.Blobs)
            log.DocLog(nvLog_Blob,
                       b.BlobLink + u" [" + b.BlobName + u"] " +
                           Utf8ToString(std::to_string(b.BlobSize)) + u" byte, " + b.MimeType,
                       Rec.Id, Rec.StackId, u"localhost", u"SYSTEM", String(), none);
        log.DocLog(nvLog_Subject, Rec.Subject, Rec.Id, Rec.StackId, u"localhost", u"SYSTEM",
                   String(), none);
        log.DocLog(nvLog_Create, u"document created in wenk queue", Rec.Id, Rec.StackId, Rec.Client,
                   Rec.UserName, Rec.Application, Rec.MetaData);
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"document log of tack " + WId(Rec.Id) + u" not written (" + ErrorText(e) + u")");
    }
}

bool TnvWenkManager::CreateQueueRecord(AnsiString &XML, const String &QueueName, TIdType &DocId,
                                       bool JustLinkRefs, TnvTransferMode TransferMode,
                                       const String &Uploader) {
    TDocumentQueueRecord rec;
    {
        std::lock_guard<std::mutex> lock(FQueueToolsLock);
        if (!FQueueTools->LoadDocumentXML(rec, XML, false, !JustLinkRefs, false))
            throw Exception(FQueueTools->Message);
    }
    rec.UserName = Uploader;
    const bool result = CreateQueueRecord(rec, QueueName, JustLinkRefs, TransferMode, Uploader);
    DocId = rec.Id;
    return result;
}

bool TnvWenkManager::UpdateQueueRecord(TDocumentQueueRecord &Rec, const String &Updater) {
    try {
        const TDateTime now = Now();
        if (PlainTrim(Rec.MetaDataBuffer).empty()) {
            TnvConfigTools cfg;
            cfg.DefaultNodeName = u"Field";
            for (const TnvMetaField &f : Rec.MetaData) {
                const int32_t i = cfg.AddConfigParam(f.IntField, Variant(f.Value), false, false);
                if (i < 0)
                    continue;
                const auto attr = [&cfg, i](const char16_t *Name, Variant Value) {
                    String n(Name);
                    cfg.AddAttribute(i, n, Value);
                };
                if (f.ExtField != f.IntField)
                    attr(u"ExternalId", Variant(f.ExtField));
                attr(u"DataType", Variant(TnvTypes::GetVarTypeStr(f.VarType)));
                attr(u"Confidence", Variant(f.Confidence));
                attr(u"Zone", Variant(AnsiToString(RelRectToStr(f.Zone))));
                attr(u"Page", Variant(f.Page));
            }
            Rec.MetaDataBuffer = cfg.BuiltConfigString(u"nvMetaData", false, false, true);
        }
        store_complete(Rec, SubjectLength, false,
                       store_log_line(u"update", u"document updated (" + Updater + u")", now));
        const std::string changed = Stamp(now);
        const int64_t rows = RunTransaction(*FPool, [&](BorrowedConnection &c) {
            FenceTackLock(c, Rec.Id);
            db::Query &q = c.Prepared(
                "UPDATE " + TableSql(MetaTableName) +
                " SET CHANGEDATE = :CHANGEDATE, PRIORITY = :PRIORITY, KEYHASH = :KEYHASH, "
                "USERNAME = :USERNAME, CLIENT = :CLIENT, APPLICATION = :APPLICATION, SUBJECT = "
                ":SUBJECT, METADATA = :METADATA, METATABLEDATA = :METATABLEDATA, PROCESSLOG = "
                ":PROCESSLOG, MESSAGES = :MESSAGES WHERE ID = :ID");
            q.bind("CHANGEDATE", changed)
                .bind("PRIORITY", Rec.Priority)
                .bind("KEYHASH", Rec.KeyHash.Str())
                .bind("ID", Rec.Id.Str());
            store_bind_texts(q, Rec);
            return q.execute();
        });
        if (rows == 0)
            throw Exception(u"record not found");
    } catch (const std::exception &e) {
        Message = u"error updating wenk queue record with id " + WId(Rec.Id) + u" (" +
                  ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
    try {
        TnvConsoleTools &log = *FConsoleTools;
        const TnvMetaData none;
        store_log_fields(log, Rec);
        log.DocLog(nvLog_Subject, Rec.Subject, Rec.Id, Rec.StackId, u"localhost", u"SYSTEM",
                   String(), none);
        log.DocLog(nvLog_Modify, u"document updated", Rec.Id, Rec.StackId, u"localhost", Updater,
                   String(), Rec.MetaData);
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"document log of tack " + WId(Rec.Id) + u" not written (" + ErrorText(e) + u")");
    }
    return true;
}

bool TnvWenkManager::UpdateQueueRecord(AnsiString &XML, const String &Updater, TIdType &DocId) {
    TDocumentQueueRecord rec;
    {
        std::lock_guard<std::mutex> lock(FQueueToolsLock);
        if (!FQueueTools->LoadDocumentXML(rec, XML, false, false, false))
            throw Exception(FQueueTools->Message);
    }
    rec.UserName = Updater;
    DocId = rec.Id;
    return UpdateQueueRecord(rec, Updater);
}

} // namespace nv
