// Storing blob lists: blobs of a work queue, for a tack or unassigned, as new rows or updates
// of existing rows, with their files in the queue folder (or their data in the rows).
//
// Every file is written first: a name without a file in place (created exclusively), over an
// existing file through a hidden temporary beside it. The rows follow in one transaction;
// after the commit each temporary is renamed over its target, Move removes the sources, the
// blobs join the preview work list and the document log is written. A failed transaction
// removes the temporaries and the files it made, so old rows keep their old files. Blobs with
// SortId -1 get MAX + 1 of the queue under the queue's sort-id lock row. Blobs for (or from) a
// tack this manager holds locked are stored only while its lock row holds.
#include "hub/nvWenkManager.h"

#include "foundation/nvConversion.h"
#include "foundation/nvStrings_compress.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_docs.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace nv {

using namespace hub_detail;

namespace {

constexpr size_t kBlobsCompressAbove = 5242880;
constexpr size_t kBlobsBatch = 100;

// Writes Data (or copies the file Source when Data is null) to Name in the blob folder In,
// replacing it, or with Exclusive only when there is no file of that name (EEXIST otherwise);
// on failure the partial file is removed. Made receives the file's identity.
platform::FileResult blobs_write(const platform::HeldFolder &In, const std::string &Name,
                                 const std::string *Data, const std::string &Source,
                                 bool Exclusive = false, struct stat *Made = nullptr) {
    // Held (platform/nvHeldFolder.h): an existing file is replaced only when it is a regular
    // file of one name, never through a link another user put in its place.
    platform::OpenedFile out =
        In.open_file(Name, O_WRONLY | O_CREAT | (Exclusive ? O_EXCL : O_TRUNC));
    if (out.failed())
        return out;
    if (Made && ::fstat(out.fd(), Made) != 0)
        *Made = {};
    platform::FileResult written;
    if (Data) {
        if (!platform::write_all(out.fd(), Data->data(), Data->size()))
            written = platform::FileResult::from_errno();
    } else {
        // Never through a link: the source must be the regular file of its name.
        const platform::OpenedFile in = platform::open_dropped_file(Source, O_RDONLY | O_NOFOLLOW);
        written = in.failed() ? platform::FileResult(in) : platform::copy_data(in.fd(), out.fd());
    }
    if (::close(out.release()) != 0 && written.done())
        written = platform::FileResult::from_errno();
    if (written.failed())
        (void)In.remove_name(Name);
    return written;
}

// Rows of one multi-row INSERT are at most a batch and about this many bytes of data.
constexpr size_t kBlobsInsertBytes = size_t{1} << 20;
constexpr size_t kBlobsColumns = 16;

// The INSERT of Rows blob rows; the parameters of row r are the columns in order, r first.
std::string blobs_insert_sql(const std::string &Table, size_t Rows) {
    std::string sql = "INSERT INTO " + Table +
                      " (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,CREATIONDATE,USERNAME,EXTENSION,"
                      "MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,COMPRESSED,PAGECOUNT) VALUES ";
    for (size_t r = 0; r < Rows; ++r) {
        sql += r ? ",(" : "(";
        for (size_t k = 0; k < kBlobsColumns; ++k)
            sql += (k ? ",:V" : ":V") + std::to_string(r) + "_" + std::to_string(k);
        sql += ")";
    }
    return sql;
}

// The look-up of which of Rows ids have rows: parameters :ID0 .. in order.
std::string blobs_lookup_sql(const std::string &Table, size_t Rows) {
    std::string sql = "SELECT ID FROM " + Table + " WHERE ID IN (";
    for (size_t k = 0; k < Rows; ++k)
        sql += (k ? ",:ID" : ":ID") + std::to_string(k);
    return sql + ")";
}

// True when Text holds nothing but characters of code 32 and below (what a trim removes).
bool blobs_blank(const String &Text) {
    for (const char16_t c : Text)
        if (c > 32)
            return false;
    return true;
}

// A file of the call, by its name in the blob folder: a temporary renamed over Target after the
// commit, or (Temp empty) a new Target made by this call, identified by device and inode.
struct BlobsStaged {
    std::string Temp, Target;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// Removes a staged file of a call that failed from the blob folder In: its temporary, or the new
// target while it is still the file this call made.
void blobs_unstage(const platform::HeldFolder &In, const BlobsStaged &s) noexcept {
    if (!s.Temp.empty()) {
        (void)In.remove_name(s.Temp);
        return;
    }
    struct stat st {};
    if (In.stat(s.Target, st).done() && st.st_dev == s.Device && st.st_ino == s.Inode)
        (void)In.remove_name(s.Target);
}

} // namespace

TnvBlobs TnvWenkManager::BlobWorkList() {
    std::lock_guard<std::mutex> lock(FBlobListLock);
    return FBlobWorkList;
}

void TnvWenkManager::CreateBlobRecord(TnvBlobs &Blobs, const String &QueueName,
                                      const String &UserName, const TIdType &TackId,
                                      TnvTransferMode TransferMode, TnvQueueState QueueState,
                                      bool Update, const String &StackId) {
    // The blob folder, held from the first file made to the last renamed after the commit.
    platform::HeldFolder held;
    std::vector<BlobsStaged> staged;
    std::vector<std::string> sources;
    String application;
    const TnvMetaData none;
    const auto removeStaged = [&staged, &held]() noexcept {
        for (const BlobsStaged &s : staged)
            blobs_unstage(held, s);
        staged.clear();
    };
    try {
        const std::string created = Stamp(Now());
        TnvWenkWorkQueueSnapshot queues;
        const int32_t qi = GetWorkQueueListId(QueueName, queues);
        const TIdType queueId = qi >= 0 ? (*queues)[static_cast<size_t>(qi)].Id : TIdType();
        if (qi >= 0)
            application = (*queues)[static_cast<size_t>(qi)].Name;
        if (Blobs.empty())
            throw Exception(u"bloblist is empty");
        if (qi < 0 || PlainTrim(WId(queueId)).empty())
            throw Exception(u"wenk work queue " + QueueName + u" not found");
        const String folder = BlobPath + WId(queueId) + u"/";
        TnvFiles::CreatePath(folder);
        held = platform::hold_folder(U8(folder));
        try {
            // Files first: each beside its target under a hidden name.
            for (TnvBlob &b : Blobs) {
                if (b.BlobRefId.empty())
                    b.BlobRefId = IdSource().Str();
                if (blobs_blank(b.MimeType) && !blobs_blank(b.Extension))
                    b.MimeType = TnvFiles::GetMIMEType(u"dummy" + b.Extension, String());
                if (blobs_blank(b.Extension) && !blobs_blank(b.MimeType))
                    b.Extension = u"." + LowerCaseW(TnvFiles::GetExtensionFromMimeType(b.MimeType));
                if (b.BlobName.empty())
                    b.BlobName = TnvFiles::ExtractPureFileName(b.BlobLink);
                const String fileName = AnsiToString(b.BlobRefId) + b.Extension;
                CheckPathPart(fileName, u"blob file name");
                if (BlobDestination == nvBD_Database) {
                    if (b.BlobData.empty()) {
                        if (!queue_docs::load_regular_file(b.BlobLink, b.BlobData))
                            throw Exception(u"error streaming blob " + b.BlobLink +
                                            u" to memory (" + Utf8ToString(std::strerror(errno)) +
                                            u")");
                        sources.push_back(U8(b.BlobLink));
                    }
                    if (!b.Compressed && b.BlobData.size() > kBlobsCompressAbove) {
                        b.BlobData = TnvStringsCompress::CompressString(b.BlobData);
                        b.Compressed = true;
                    }
                    continue;
                }
                const String target = folder + fileName;
                const std::string name = U8(fileName);
                const bool fileBlob = PrepareBlobSource(b);
                const std::string source = fileBlob ? U8(b.BlobLink) : std::string();
                const std::string *data = fileBlob ? nullptr : &b.BlobData;
                const auto failed = [&](const platform::FileResult &Why) -> String {
                    return (fileBlob ? u"error copying sourcefile to " + target
                                     : u"error streaming blob to file " + target) +
                           u" (" + Utf8ToString(Why.reason()) + u")";
                };
                // A name without a file is written in place: a failure removes it again. An
                // existing file is replaced only after the commit, through a temporary.
                struct stat made {};
                if (const platform::FileResult in =
                        blobs_write(held, name, data, source, true, &made);
                    in.done()) {
                    staged.push_back({std::string(), name, made.st_dev, made.st_ino});
                } else {
                    if (in.error() != EEXIST)
                        throw Exception(failed(in));
                    const std::string temp = platform::temporary_name(name);
                    if (const platform::FileResult aside =
                            blobs_write(held, temp, data, source, true);
                        aside.failed())
                        throw Exception(failed(aside));
                    staged.push_back({temp, name});
                }
                if (fileBlob) {
                    sources.push_back(source);
                    b.BlobLink = target;
                }
                b.BlobData.clear();
                b.Compressed = false;
            }

            const std::string blobs = TableSql(BlobTableName);
            const std::string qid = queueId.Str(), tack = TackId.Str(), stack = U8(StackId);
            const std::string user = U8(UserName), state = QueueStateToStr(QueueState);
            // The texts of a full batch's INSERT and look-up, made once for the call.
            std::string fullInsertSql, fullLookupSql;
            std::vector<std::string> ids;
            for (const TnvBlob &b : Blobs)
                ids.push_back(b.BlobRefId);
            RunTransaction(*FPool, [&](BorrowedConnection &c) {
                FenceBlobTacks(c, ids, {TackId});
                // The statements of a full batch, prepared once per connection.
                db::Query *fullInsert = nullptr, *fullLookup = nullptr;
                // New rows wait here for one INSERT of many rows; an update, the lock and
                // the end of a batch send them first, so statements keep the list's order.
                std::vector<db::Value> pending;
                size_t pendingRows = 0, pendingBytes = 0;
                const auto flush = [&] {
                    if (pendingRows == 0)
                        return;
                    // A full batch keeps its statement on the connection; other sizes are
                    // prepared for this once.
                    std::optional<db::Query> once;
                    if (pendingRows == kBlobsBatch && !fullInsert) {
                        if (fullInsertSql.empty())
                            fullInsertSql = blobs_insert_sql(blobs, kBlobsBatch);
                        fullInsert = &c.Prepared(fullInsertSql);
                    }
                    db::Query &ins = pendingRows == kBlobsBatch
                                         ? *fullInsert
                                         : once.emplace(*c, blobs_insert_sql(blobs, pendingRows));
                    for (size_t k = 0; k < pending.size(); ++k)
                        ins.bind_at(k, std::move(pending[k]));
                    pending.clear();
                    pendingRows = 0;
                    pendingBytes = 0;
                    ins.execute();
                };
                db::Query &upd = c.Prepared(
                    "UPDATE " + blobs +
                    " SET TACKID = :TACKID,QUEUEID = :QUEUEID,STACKID = :STACKID,EXTENSION = "
                    ":EXTENSION,MIMETYPE = :MIMETYPE,BLOBNAME = :BLOBNAME,BLOBSIZE = "
                    ":BLOBSIZE,BLOBDATA = :BLOBDATA,BLOBLINK = :BLOBLINK,COMPRESSED = "
                    ":COMPRESSED,USERNAME = :USERNAME,PAGECOUNT = :PAGECOUNT WHERE ID = :ID");
                // Next free position, known once the lock row is held; raised by the
                // explicit positions this call inserts.
                bool locked = false;
                int32_t next = 1;
                int32_t explicitMax = 0;
                bool anyExplicit = false;
                // Which ids have rows: one look-up per batch of blobs, and the ids this call
                // inserts count as existing for later blobs of the list.
                std::unordered_set<std::string> existing;
                for (size_t i = 0; i < Blobs.size(); ++i) {
                    const TnvBlob &b = Blobs[i];
                    if (!Update && i % kBlobsBatch == 0) {
                        const size_t n = std::min(kBlobsBatch, Blobs.size() - i);
                        if (n == kBlobsBatch && !fullLookup) {
                            if (fullLookupSql.empty())
                                fullLookupSql = blobs_lookup_sql(blobs, kBlobsBatch);
                            fullLookup = &c.Prepared(fullLookupSql);
                        }
                        db::Query &look =
                            n == kBlobsBatch ? *fullLookup : c.Prepared(blobs_lookup_sql(blobs, n));
                        for (size_t k = 0; k < n; ++k)
                            look.bind_at(k, Blobs[i + k].BlobRefId);
                        for (db::DataSet ds = look.open(); !ds.eof(); ds.next())
                            existing.insert(ds.value(0).as_text());
                    }
                    const bool update = Update || existing.count(b.BlobRefId) > 0;
                    if (update) {
                        flush();
                        upd.bind("ID", b.BlobRefId)
                            .bind("TACKID", tack)
                            .bind("QUEUEID", qid)
                            .bind("STACKID", stack)
                            .bind("USERNAME", user)
                            .bind("EXTENSION", U8(b.Extension))
                            .bind("MIMETYPE", U8(b.MimeType))
                            .bind("BLOBNAME", U8(b.BlobName))
                            .bind("BLOBSIZE", b.BlobSize)
                            .bind("BLOBDATA", db::Value::binary(b.BlobData))
                            .bind("BLOBLINK", b.BlobRefId + U8(b.Extension))
                            .bind("COMPRESSED", TnvConversion::BoolToSingleByteStr(b.Compressed))
                            .bind("PAGECOUNT", -1);
                        upd.execute();
                    } else {
                        existing.insert(b.BlobRefId);
                        int32_t sortId = b.SortId;
                        if (b.SortId < 0) {
                            if (!locked) {
                                flush();
                                LockQueueSortIds(c, qid);
                                next = MaxSortId(c, blobs, qid, 0) + 1;
                                locked = true;
                            }
                            if (anyExplicit && explicitMax + 1 > next)
                                next = explicitMax + 1;
                            sortId = next++;
                        } else {
                            explicitMax = anyExplicit ? std::max(explicitMax, sortId) : sortId;
                            anyExplicit = true;
                            if (locked && sortId + 1 > next)
                                next = sortId + 1;
                        }
                        if (pendingRows > 0 && pendingBytes + b.BlobData.size() > kBlobsInsertBytes)
                            flush();
                        const std::string ext = U8(b.Extension);
                        pending.emplace_back(b.BlobRefId);
                        pending.emplace_back(sortId);
                        pending.emplace_back(tack);
                        pending.emplace_back(qid);
                        pending.emplace_back(stack);
                        pending.emplace_back(state);
                        pending.emplace_back(created);
                        pending.emplace_back(user);
                        pending.emplace_back(ext);
                        pending.emplace_back(U8(b.MimeType));
                        pending.emplace_back(U8(b.BlobName));
                        pending.emplace_back(b.BlobSize);
                        pending.push_back(db::Value::binary(b.BlobData));
                        pending.emplace_back(b.BlobRefId + ext);
                        pending.emplace_back(TnvConversion::BoolToSingleByteStr(b.Compressed));
                        pending.emplace_back(int32_t{-1});
                        ++pendingRows;
                        pendingBytes += b.BlobData.size();
                    }
                    if ((i + 1) % kBlobsBatch == 0 || i + 1 == Blobs.size()) {
                        flush();
                        FBatchExecutions.fetch_add(1);
                    }
                }
            });
        } catch (const std::exception &e) {
            removeStaged();
            try {
                FConsoleTools->DocLog(nvLog_Error, u"adding blobs failed (" + ErrorText(e) + u")",
                                      TackId, TIdType(U8(StackId)), String(), UserName, application,
                                      none);
            } catch (const std::exception &) {
            }
            throw;
        }
    } catch (const std::exception &e) {
        Message = u"error creating wenk blob records (" + ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
    // The rows are stored: the files take their places, the sources of Move go.
    for (const BlobsStaged &s : staged)
        if (const platform::FileResult renamed =
                s.Temp.empty() ? platform::FileResult() : held.rename(s.Temp, s.Target);
            renamed.failed()) {
            (void)held.remove_name(s.Temp);
            AddLog(nvLog_Error, u"blob file " + W(held.path() + s.Target) + u" not written (" +
                                    W(renamed.reason()) + u")");
        }
    if (TransferMode == nvTM_Move)
        for (const std::string &s : sources)
            RemoveFileOrWarn(u"sourcefile", s);
    if (WebImageGenerate) {
        std::lock_guard<std::mutex> lock(FBlobListLock);
        FBlobWorkList.insert(FBlobWorkList.end(), Blobs.begin(), Blobs.end());
    }
    try {
        for (const TnvBlob &b : Blobs) {
            FConsoleTools->DocLog(nvLog_Modify, u"adding blob", TackId, TIdType(U8(StackId)),
                                  String(), UserName, application, none);
            FConsoleTools->DocLog(
                nvLog_Blob,
                b.BlobLink + u" [" + b.BlobName + u"] " + Utf8ToString(std::to_string(b.BlobSize)) +
                    u" byte, " + b.MimeType,
                TackId, TIdType(U8(StackId)), String(), UserName, application, none);
        }
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning, u"document log of blobs not written (" + ErrorText(e) + u")");
    }
}

} // namespace nv
