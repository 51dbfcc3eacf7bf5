// Changing stored tacks and blobs: tack states, deleting tacks (with or without their blobs),
// deleting blobs with their previews, moving blobs between tacks and positions, and the page
// previews of a blob.
//
// Each call is one transaction. Deletes remove the rows first and the files after the
// commit, so a failed delete leaves rows and files as they were. Every name that becomes a
// path is checked first; a bad one fails the call before anything is deleted. A write to a tack
// or blob of a tack this manager holds locked holds only while its lock row does.
#include "hub/nvWenkManager.h"

#include "config/nvConfigTools.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "hub/nvWenkManager_internal.h"
#include "imaging/nvImaging.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace nv {

using namespace hub_detail;

namespace {

// Blob changes per statement batch.
constexpr size_t kStatesBatch = 100;

// Page number of a preview name Id + "_" + five digits + ".jpg"; -1 for any other name.
int states_preview_page(const std::string &Name, const std::string &Id) {
    // The length is compared first, which keeps all later indexes within the name. For the id
    // "AB12" the name "AB12_00003.jpg" has 4 + 10 characters and gives page 3; a longer id that
    // begins with "AB12" fails on length or on the underscore.
    if (Name.size() != Id.size() + 10 || Name.compare(0, Id.size(), Id) != 0 ||
        Name[Id.size()] != '_' || Name.compare(Id.size() + 6, 4, ".jpg") != 0)
        return -1;
    int page = 0;
    for (size_t i = Id.size() + 1; i < Id.size() + 6; ++i) {
        if (Name[i] < '0' || Name[i] > '9')
            return -1;
        page = page * 10 + (Name[i] - '0');
    }
    return page;
}

// Removes the names of Folder (held: platform/nvHeldFolder.h) that Remove chooses.
// No folder: nothing to remove.
template <class Remove> void states_remove_in(const std::string &Folder, Remove remove) {
    const platform::HeldFolder in = platform::hold_folder(Folder);
    // All names are gathered before the first is removed, so the folder does not change while it
    // is being listed. A name that cannot be removed is passed over and the others are still
    // tried.
    std::vector<std::string> names;
    (void)in.names(names);
    for (const std::string &name : names)
        if (remove(name))
            (void)in.remove_name(name);
}

// Removes the previews of the blob in Folder with a page number of at least FromPage.
void states_remove_previews(const std::string &Folder, const std::string &Id, int FromPage) {
    // FromPage must be 0 or more. Names that are no preview of this blob yield -1, so a negative
    // FromPage would choose every file in the folder.
    states_remove_in(
        Folder, [&](const std::string &Name) { return states_preview_page(Name, Id) >= FromPage; });
}

// Removes the files of Folder whose names begin with Prefix.
void states_remove_prefixed(const std::string &Folder, const std::string &Prefix) {
    // With start position 0, rfind tests just the beginning of the name. An empty Prefix would
    // match every file.
    states_remove_in(Folder, [&](const std::string &Name) { return Name.rfind(Prefix, 0) == 0; });
}

// Blank input counts as 0. Anything else must be a whole number that fits 32 bits: "-5" passes,
// while "12x" (two of three characters used) and "3000000000" (beyond INT32_MAX) throw.
int32_t states_sort_id(const Variant &V) {
    const String s = PlainTrim(TnvTypes::VarToStrExt(V));
    if (s.empty())
        return 0;
    const std::string t = StringToUtf8(s);
    size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(t, &used, 10);
    } catch (const std::exception &) {
        // With used at 0 the length test below fails, as t is not empty here, so unreadable text
        // ends in the same error as trailing characters.
        used = 0;
    }
    if (used != t.size() || n < INT32_MIN || n > INT32_MAX)
        throw Exception(u"invalid sort id \"" + s + u"\"");
    return static_cast<int32_t>(n);
}

} // namespace

// A failed change is reported by false with the text in Message, where the deleting calls throw.
// The tack and its blobs change in one transaction, so they cannot end up in different states.
bool TnvWenkManager::SetQueueRecordState(const TIdType &Id, TnvQueueState State) {
    const AnsiString state = QueueStateToStr(State);
    try {
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            // Called before the two updates, so if it throws, neither of them runs.
            FenceTackLock(c, Id);
            c->execute("UPDATE " + TableSql(BlobTableName) +
                           " SET STATE = :STATE WHERE TACKID = :ID",
                       {{"STATE", state}, {"ID", Id.Str()}});
            c->execute("UPDATE " + TableSql(MetaTableName) + " SET STATE = :STATE WHERE ID = :ID",
                       {{"STATE", state}, {"ID", Id.Str()}});
        });
    } catch (const std::exception &e) {
        Message = u"error setting wenk queue state \"" + W(state) + u"\" for record with id " +
                  WId(Id) + u" (" + ErrorText(e) + u")";
        return false;
    }
    // The new state is already committed here. A document log that cannot be written is therefore
    // a warning and does not turn the result into false.
    try {
        FConsoleTools->DocLog(nvLog_Modify, u"document state changed to " + W(state), Id, TIdType(),
                              u"localhost", u"SYSTEM", String(), TnvMetaData());
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"document log of tack " + WId(Id) + u" not written (" + ErrorText(e) + u")");
    }
    return true;
}

// Blobs returns what was affected: with KeepBlobs the ids and their old sort ids, otherwise the
// ids of the deleted blobs. Failure leaves by exception with Blobs empty, so a normal return is
// true.
bool TnvWenkManager::DeleteQueueRecord(const TIdType &TackId, bool KeepBlobs, TnvBlobs &Blobs,
                                       const String &UserName) {
    Blobs.clear();
    std::vector<std::string> files;
    try {
        // Loose blobs carry an empty tack id. An empty id here would match all of them and delete
        // or renumber them as if they were one tack.
        if (PlainTrim(WId(TackId)).empty())
            throw Exception(u"empty queue record id not allowed");
        const std::string blobs = TableSql(BlobTableName), tacks = TableSql(MetaTableName);
        const std::string id = TackId.Str();
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            FenceTackLock(c, TackId);
            // The lists are filled inside the transaction body, so they are emptied at its start;
            // entries of an earlier run would otherwise count twice.
            Blobs.clear();
            files.clear();
            if (KeepBlobs) {
                struct Row {
                    std::string Id, QueueId;
                    int32_t SortId;
                };
                std::vector<Row> rows;
                // The rows are read completely before the first update, as the loop below changes
                // the same rows on the same connection. Their order is kept in the new positions.
                for (db::DataSet ds = c->query("SELECT ID,QUEUEID,TACKID,SORTID FROM " + blobs +
                                                   " WHERE TACKID = :ID ORDER BY "
                                                   "SORTID,CREATIONDATE",
                                               {{"ID", id}});
                     !ds.eof(); ds.next())
                    rows.push_back({ds.text("ID"), ds.text("QUEUEID"),
                                    ds.is_null("SORTID")
                                        ? 0
                                        : static_cast<int32_t>(ds.value("SORTID").as_int64())});
                if (!rows.empty()) {
                    // New positions after every blob of the queue, under its sort-id lock.
                    LockQueueSortIds(c, rows[0].QueueId);
                    // The maximum is read after the lock is taken, or two calls could start from
                    // the same number. With a maximum of 40, three blobs get 41, 42 and 43. The
                    // queue of the first row stands for all blobs of the tack.
                    const int32_t m = MaxSortId(c, blobs, rows[0].QueueId, 1);
                    db::Query &u = c.Prepared("UPDATE " + blobs +
                                              " SET SORTID = :SORTID, TACKID = :TACKID WHERE ID "
                                              "= :ID");
                    for (size_t n = 0; n < rows.size(); ++n) {
                        TnvBlob b;
                        b.BlobRefId = rows[n].Id;
                        b.SortId = rows[n].SortId;
                        Blobs.push_back(std::move(b));
                        // The new position goes to the database, while the entry in Blobs keeps
                        // the old one. The empty tack id is what makes the blob a loose one for
                        // ReadBlobList.
                        u.bind("SORTID", static_cast<int32_t>(m + 1 + static_cast<int32_t>(n)))
                            .bind("TACKID", "")
                            .bind("ID", rows[n].Id);
                        u.execute();
                    }
                }
            } else {
                for (db::DataSet ds = c->query("SELECT ID,QUEUEID,BLOBLINK,EXTENSION FROM " +
                                                   blobs + " WHERE TACKID = :ID",
                                               {{"ID", id}});
                     !ds.eof(); ds.next()) {
                    // The path needs the queue id and extension from the row, so it is built
                    // before the row goes. If a name is refused, the exception rolls the
                    // transaction back.
                    files.push_back(
                        U8(BlobFilePath(ds.text("QUEUEID"), ds.text("ID"), ds.text("EXTENSION"))));
                    TnvBlob b;
                    b.BlobRefId = ds.text("ID");
                    Blobs.push_back(std::move(b));
                }
                c->execute("DELETE FROM " + blobs + " WHERE TACKID = :ID", {{"ID", id}});
            }
            c->execute("DELETE FROM " + tacks + " WHERE ID = :ID", {{"ID", id}});
        });
    } catch (const std::exception &e) {
        // The entries describe changes that were rolled back, so the caller must not see them.
        Blobs.clear();
        Message =
            u"error deleting queue record with id " + WId(TackId) + u" (" + ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
    // The rows are gone for good by now, so a file that is missing or cannot be removed does not
    // fail the call.
    for (const std::string &f : files)
        (void)platform::remove_name_in_folder(f);
    try {
        FConsoleTools->DocLog(nvLog_Delete, u"document deleted from wenk queue", TackId, TIdType(),
                              u"localhost", UserName, String(), TnvMetaData());
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"document log of tack " + WId(TackId) + u" not written (" + ErrorText(e) + u")");
    }
    return true;
}

bool TnvWenkManager::DeleteQueueRecord(const TIdType &TackId, const String &UserName) {
    TnvBlobs blobs;
    // This form deletes the blobs along with the tack and drops the list of them.
    return DeleteQueueRecord(TackId, false, blobs, UserName);
}

AnsiString TnvWenkManager::GetDeleteQueueRecordXML(const TIdType &TackId, bool KeepBlobs,
                                                   const String &UserName) {
    TnvBlobs blobs;
    DeleteQueueRecord(TackId, KeepBlobs, blobs, UserName);
    return BlobListXML(blobs);
}

// What DeleteBlobRows hands on for the work after the commit: the files to remove, the tack for
// the document log (empty when the blob was loose or not found) and the folder of the previews.
struct TnvWenkManager::BlobDeletion {
    std::vector<std::string> Files;
    std::string TackId;
    std::string PreviewFolder;
};

void TnvWenkManager::DeleteBlobRows(const TIdType &Id, BlobDeletion &Del) {
    const std::string blobs = TableSql(BlobTableName);
    // Done before the transaction because it also checks the id: an empty or unusable one throws
    // before a row is touched. Page -1 gives the stem, whose folder part is all that is needed.
    Del.PreviewFolder = platform::split_path(U8(GetBlobAlternativeLink(Id, -1))).folder;
    RunTransaction(*FPool, [&](BorrowedConnection &c) {
        Del.Files.clear();
        Del.TackId.clear();
        for (db::DataSet ds =
                 c->query("SELECT ID,QUEUEID,TACKID,EXTENSION FROM " + blobs + " WHERE ID = :ID",
                          {{"ID", Id.Str()}});
             !ds.eof(); ds.next()) {
            Del.TackId = ds.text("TACKID");
            Del.Files.push_back(
                U8(BlobFilePath(ds.text("QUEUEID"), ds.text("ID"), ds.text("EXTENSION"))));
        }
        // The tack is known only from the row just read, so the fence comes after the query and
        // before the delete.
        FenceBlobTacks(c, {}, {TIdType(Del.TackId)});
        c->execute("DELETE FROM " + blobs + " WHERE ID = :ID", {{"ID", Id.Str()}});
    });
}

// An unknown id is not an error: there are no rows or files then, but leftover previews are still
// removed and the result is true.
bool TnvWenkManager::DeleteBlob(const TIdType &Id) {
    BlobDeletion del;
    try {
        DeleteBlobRows(Id, del);
    } catch (const std::exception &e) {
        Message = u"error deleting blob with id " + WId(Id) + u" (" + ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
    for (const std::string &f : del.Files)
        (void)platform::remove_name_in_folder(f);
    // A loose blob belongs to no document, so there is no log to write to.
    if (!PlainTrim(W(del.TackId)).empty()) {
        try {
            FConsoleTools->DocLog(nvLog_Delete, u"blob " + WId(Id) + u" deleted from document",
                                  TIdType(del.TackId), TIdType(), u"localhost", u"SYSTEM", String(),
                                  TnvMetaData());
        } catch (const std::exception &e) {
            AddLog(nvLog_Warning,
                   u"document log of blob " + WId(Id) + u" not written (" + ErrorText(e) + u")");
        }
    }
    // Exactly the previews of this blob: id + "_" + five digits + ".jpg".
    states_remove_previews(del.PreviewFolder, Id.Str(), 0);
    return true;
}

void TnvWenkManager::ChangeBlob(const TIdType &Id, int32_t SortId, const TIdType &TackId,
                                TnvQueueState State) {
    try {
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            // A move concerns two tacks, so the fence gets the blob's id for the tack it leaves
            // and the new tack id for the one it enters.
            FenceBlobTacks(c, {Id.Str()}, {TackId});
            c->execute("UPDATE " + TableSql(BlobTableName) +
                           " SET SORTID=:SORTID, TACKID=:TACKID, STATE=:STATE WHERE ID = :ID",
                       {{"SORTID", SortId},
                        {"TACKID", TackId.Str()},
                        {"STATE", QueueStateToStr(State)},
                        {"ID", Id.Str()}});
        });
    } catch (const std::exception &e) {
        Message = u"error updating blob with id " + WId(Id) + u"(" + ErrorText(e) + u")";
        throw Exception(Message.Get());
    }
}

// All changes share one transaction, so one failing change undoes the whole list. The original
// exception is passed on, where ChangeBlob throws a new one with its own text.
void TnvWenkManager::ChangeBlobs(const TnvWenkBlobs &BlobList) {
    if (BlobList.empty())
        return;
    std::vector<std::string> ids;
    std::vector<TIdType> tacks;
    for (const TnvWenkBlob &b : BlobList) {
        ids.push_back(b.Id.Str());
        tacks.push_back(b.TackId);
    }
    try {
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            FenceBlobTacks(c, ids, tacks);
            db::Query &u = c.Prepared(
                "UPDATE " + TableSql(BlobTableName) +
                " SET SORTID = :SORTID, TACKID = :TACKID, STATE = :STATE WHERE ID = :ID");
            // The batches of old: the first holds one change, the others up to 100.
            for (size_t i = 0; i < BlobList.size(); ++i) {
                const TnvWenkBlob &b = BlobList[i];
                u.bind("SORTID", b.SortId)
                    .bind("TACKID", b.TackId.Str())
                    .bind("STATE", QueueStateToStr(b.State))
                    .bind("ID", b.Id.Str());
                u.execute();
                // Counts batches without splitting the work. A list of 250 counts at index 0, 100,
                // 200 and at the last index 249, which makes 4; a list of one counts once because
                // the two conditions are joined by "or".
                if (i + 1 == BlobList.size() || i % kStatesBatch == 0)
                    FBatchExecutions.fetch_add(1);
            }
        });
    } catch (const std::exception &e) {
        Message = u"blob update exception (" + ErrorText(e) + u")";
        AddLog(nvLog_Error, ErrorText(e));
        throw;
    }
}

// Each active entry holds the blob id as its value, with the tack, position and state as
// attributes. The whole list is read before ChangeBlobs starts, so a bad sort id stops the call
// with nothing changed.
void TnvWenkManager::ChangeBlobsXML(const AnsiString &XML) {
    TnvConfigTools cfg;
    cfg.AllowMultiParams = true;
    String root;
    if (!cfg.ParseConfigString(XML, root, false))
        throw Exception(cfg.Message);
    TnvWenkBlobs list;
    for (size_t i = 0; i < cfg.ConfigList.size(); ++i) {
        if (!cfg.ConfigList[i].Active)
            continue;
        // Attributes are looked up by the position in ConfigList, which differs from the position
        // in list once an inactive entry was skipped.
        const auto n = static_cast<int32_t>(i);
        TnvWenkBlob b;
        b.Id = TIdType(U8(TnvTypes::VarToStrExt(cfg.ConfigList[i].Value)));
        // A missing TId gives an empty tack id, which makes the blob a loose one. In the same way
        // a missing SId becomes position 0, and a state text that is not recognised becomes
        // nvQS_Unknown.
        b.TackId = TIdType(
            U8(TnvTypes::VarToStrExt(cfg.GetAttribute(n, u"TId", Variant(String()), true))));
        b.SortId = states_sort_id(cfg.GetAttribute(n, u"SId", Variant(String()), true));
        b.State = StrToQueueState(
            TnvTypes::VarToStrExt(cfg.GetAttribute(n, u"State", Variant(String()), true)),
            nvQS_Unknown);
        list.push_back(b);
    }
    AddLog(nvLog_Process, u"updating " + W(std::to_string(list.size())) + u" blob" +
                              TnvStrings::SpsW(static_cast<int>(list.size())));
    ChangeBlobs(list);
}

void TnvWenkManager::DeleteBlobsXML(const AnsiString &XML) {
    TnvConfigTools cfg;
    cfg.AllowMultiParams = true;
    String root;
    if (!cfg.ParseConfigString(XML, root, false))
        throw Exception(cfg.Message);
    // The ids are gathered first, so XML that cannot be parsed deletes nothing.
    std::vector<TIdType> ids;
    for (size_t i = 0; i < cfg.ConfigList.size(); ++i)
        if (cfg.ConfigList[i].Active)
            ids.emplace_back(U8(TnvTypes::VarToStrExt(cfg.ConfigList[i].Value)));
    AddLog(nvLog_Debug, u"deleting " + W(std::to_string(ids.size())) + u" blob" +
                            TnvStrings::SpsW(static_cast<int>(ids.size())));
    // Each blob is a transaction of its own. If the third of five fails, the first two stay
    // deleted and the last two are not tried.
    for (const TIdType &id : ids)
        DeleteBlob(id);
}

bool TnvWenkManager::GenerateAlternativeBlob(const TIdType &BlobId, int32_t &PageCount,
                                             const String &SourceFile, bool Force) {
    // PageCount is above 0 only when this call made previews; it stays 0 when generation is
    // switched off or when the existing previews are kept.
    PageCount = 0;
    if (!WebImageGenerate)
        return false;
    // The preview of page 0 stands for the whole set: if it exists, nothing is made unless Force
    // is set.
    const String p0 = GetBlobAlternativeLink(BlobId, 0);
    if (TnvFiles::FileExists(p0) && !Force)
        return true;
    // A SourceFile that is empty or does not exist falls back to the stored blob, and GetBlobLink
    // throws when there is no such blob.
    const String source =
        !SourceFile.empty() && TnvFiles::FileExists(SourceFile) ? SourceFile : GetBlobLink(BlobId);
    const std::string folder = platform::split_path(U8(p0)).folder;
    TnvFiles::CreatePath(W(folder));
    // Rendered under a hidden stem of its own, then renamed over the previews.
    static std::atomic<uint64_t> counter{0};
    const std::string id = BlobId.Str();
    // No dot in the stem: the imaging call drops an extension from it.
    const std::string tmp =
        folder + "~tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    TStringList written;
    bool ok = false;
    try {
        ok = TnvImaging::GenerateWebImages(source, W(tmp), &written, WebImageCompression,
                                           WebImageDPI, String());
    } catch (...) {
        // The half-written previews go; the failure itself goes on to the caller.
        states_remove_prefixed(folder, tmp.substr(folder.size()) + "_");
        throw;
    }
    // Renamed in the folder held once: the pages are made under the stem in it. The previews
    // are the pages up to the first that cannot take its name: those after it go too.
    const platform::HeldFolder in = platform::hold_folder(folder);
    int count = 0;
    for (int i = 0; i < written.Count(); ++i) {
        char page[24];
        std::snprintf(page, sizeof page, "_%05d.jpg", i);
        // Just the name is used, because the rename and the removal work inside the held folder.
        const std::string from = platform::split_path(U8(written[i])).name;
        // The count equals i only while every page so far got its name. If page 2 of five fails,
        // count stays 2: page 2 is removed, and pages 3 and 4 are removed without a rename being
        // tried, which leaves pages 0 and 1 with no gap.
        if (count == i && in.rename(from, id + page).done())
            ++count;
        else
            (void)in.remove_name(from);
    }
    // Previews from an earlier, longer rendering go as well: if there were seven and now there are
    // three, pages 3 to 6 are removed. With no page written, count is 0 and all previews of the
    // blob go.
    states_remove_previews(folder, id, count);
    PageCount = count;
    return ok;
}

} // namespace nv
