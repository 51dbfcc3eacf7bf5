// Export of finished tacks: tagging tacks for export, counting them, and the export pass that
// hands the tacks of EXPORT and PLUVEX queues to the processing queue or moves the tacks of
// MOVE queues into another work queue.
//
// Runners sharing the hub export a queue only under its lease ("export " + queue id), renewed
// before each tack and checked (and given up) in the transaction that finishes the queue. The
// processing queue is written by its own manager on its own connection: the hub holds no
// transaction and no open result meanwhile (SQLite has one writer). A pass that stopped
// half-way leaves its documents in IMPORT and its tacks in EXPORT; the next pass deletes those
// documents by stack and exports the tacks again. Rows go in one transaction, files after it.
#include "hub/nvWenkManager.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_compress.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include "config/nvConfigTools.h"

#include <cerrno>
#include <map>
#include <set>
#include <unistd.h>

namespace nv {

using namespace hub_detail;

namespace {

constexpr char16_t kExportApplication[] = u"NORVIK WENK DAEMON";
constexpr char kExportApplication8[] = "NORVIK WENK DAEMON";

String export_num(int64_t n) {
    return W(std::to_string(n));
}

TDateTime export_stamp(const std::string &Text) {
    if (Text.empty())
        return 0;
    try {
        return TnvDateTime::TimeStampStrToDateTime(W(Text));
    } catch (const std::exception &) {
        return 0;
    }
}

// Replaces every Pattern in Text by Value, left to right, without overlaps.
String export_replace(const String &Text, const String &Pattern, const String &Value) {
    if (Pattern.empty())
        return Text;
    String r;
    size_t from = 0;
    for (size_t at; (at = Text.find(Pattern, from)) != String::npos; from = at + Pattern.size())
        r.append(Text, from, at - from).append(Value);
    return r.append(Text, from, String::npos);
}

// Removes exactly the previews of the blobs (id + "_" + five digits + ".jpg"); Stems are the
// preview stems of the blobs (folder + id), each folder is read once.
void export_remove_previews(const std::vector<std::string> &Stems) {
    std::map<std::string, std::set<std::string>> byFolder;
    for (const std::string &s : Stems) {
        platform::PathParts stem = platform::split_path(s);
        byFolder[stem.folder].insert(std::move(stem.name));
    }
    for (const auto &[folder, ids] : byFolder) {
        // Held (platform/nvHeldFolder.h): the names are removed in the folder listed. No folder
        // of previews: nothing to remove.
        const platform::HeldFolder in = platform::hold_folder(folder);
        std::vector<std::string> names;
        (void)in.names(names);
        for (const std::string &name : names) {
            if (name.size() < 11 || name[name.size() - 10] != '_' ||
                name.compare(name.size() - 4, 4, ".jpg") != 0)
                continue;
            bool digits = true;
            for (size_t i = name.size() - 9; i < name.size() - 4; ++i)
                digits = digits && name[i] >= '0' && name[i] <= '9';
            if (digits && ids.count(name.substr(0, name.size() - 10)))
                (void)in.remove_name(name);
        }
    }
}

// One tack row as the export reads it.
struct ExportTackRow {
    std::string Id, StackId, UserName, Client, CreationDate, ChangeDate, KeyHash;
    std::string Subject, Messages, ProcessLog, MetaData, MetaTableData;
};

// One blob row of a tack.
struct ExportBlobRow {
    std::string Id, QueueId, Extension, BlobName, MimeType;
};

} // namespace

// ---- the pass ------------------------------------------------------------------------------

class TnvWenkManager::ExportRun {
public:
    explicit ExportRun(TnvWenkManager &Manager)
        : M(Manager), tacks_(TableSql(Manager.MetaTableName)),
          blobs_(TableSql(Manager.BlobTableName)) {}

    // Exports the tacks of one active queue; raises on failure (the queue stays unfinished).
    void Queue(const TnvWenkWorkQueue &Q, int &Total);

private:
    std::vector<std::string> TaggedTacks(const std::string &QueueId);
    bool ReadTack(const std::string &Id, const std::string &QueueId, ExportTackRow &T);
    void CleanUpStack(const std::string &StackId, const std::string &QueueId);
    void ExportTack(const TnvWenkWorkQueue &Q, const ExportTackRow &T);
    void MoveTack(const TnvWenkWorkQueue &Q, const ExportTackRow &T);
    void Finish(const TnvWenkWorkQueue &Q, const std::string &LeaseName);
    TnvQueueManager &QueueManager();

    TnvWenkManager &M;
    const std::string tacks_, blobs_;
    std::unique_ptr<TnvQueueManager> qm_; // made when the first document is created
    // Of the current queue: tacks processed, files and preview stems to remove, stacks seen.
    std::vector<std::string> tackIds_, files_, previews_;
    std::set<std::string> seenStacks_, seenTacks_;
};

TnvQueueManager &TnvWenkManager::ExportRun::QueueManager() {
    if (!qm_)
        qm_ = std::make_unique<TnvQueueManager>();
    return *qm_;
}

std::vector<std::string> TnvWenkManager::ExportRun::TaggedTacks(const std::string &QueueId) {
    return RunStatements(*M.FPool, [&](BorrowedConnection &c) {
        std::vector<std::string> list;
        for (db::DataSet ds = c->query("SELECT ID FROM " + tacks_ +
                                           " WHERE STATE = :STATE AND QUEUEID = :QUEUEID ORDER BY "
                                           "PRIORITY DESC,STACKID,CREATIONDATE",
                                       {{"STATE", "EXPORT"}, {"QUEUEID", QueueId}});
             !ds.eof(); ds.next())
            list.push_back(ds.text("ID"));
        return list;
    });
}

bool TnvWenkManager::ExportRun::ReadTack(const std::string &Id, const std::string &QueueId,
                                         ExportTackRow &T) {
    return RunStatements(*M.FPool, [&](BorrowedConnection &c) {
        db::DataSet ds = c->query("SELECT * FROM " + tacks_ +
                                      " WHERE ID = :ID AND QUEUEID = :QUEUEID AND STATE = :STATE",
                                  {{"ID", Id}, {"QUEUEID", QueueId}, {"STATE", "EXPORT"}});
        if (ds.eof())
            return false;
        const auto text = [&ds](const char *Column) {
            return ds.is_null(Column) ? std::string() : ds.text(Column);
        };
        T.Id = text("ID");
        T.StackId = text("STACKID");
        T.UserName = text("USERNAME");
        T.Client = text("CLIENT");
        T.CreationDate = text("CREATIONDATE");
        T.ChangeDate = text("CHANGEDATE");
        T.KeyHash = text("KEYHASH");
        T.Subject = text("SUBJECT");
        T.Messages = text("MESSAGES");
        T.ProcessLog = text("PROCESSLOG");
        T.MetaData = text("METADATA");
        T.MetaTableData = text("METATABLEDATA");
        return true;
    });
}

// Documents of an earlier pass that stopped half-way: IMPORT documents of this stack that the
// hub created for tacks still tagged in this queue. Their rows go in one transaction, their
// files after it.
void TnvWenkManager::ExportRun::CleanUpStack(const std::string &StackId,
                                             const std::string &QueueId) {
    // A tack without a stack made a document with a stack id of its own: such documents are
    // found through their tack ids alone.
    const std::string sql =
        "SELECT ID,BLOBLINK FROM nv_queue WHERE ID IN (SELECT ID FROM nv_queue WHERE STATE = "
        ":STATE AND SUBID = 0 AND APPLICATION = :APP" +
        std::string(StackId.empty() ? "" : " AND STACKID = :STACKID") +
        " AND ID IN (SELECT ID FROM " + tacks_ +
        " WHERE STATE = :TACKSTATE AND QUEUEID = :QUEUEID AND " +
        (StackId.empty() ? "(STACKID IS NULL OR STACKID = '')" : "STACKID = :STACKID") + "))";
    db::Params params = {{"STATE", "IMPORT"},
                         {"APP", kExportApplication8},
                         {"TACKSTATE", "EXPORT"},
                         {"QUEUEID", QueueId}};
    if (!StackId.empty())
        params.emplace_back("STACKID", StackId);
    const bool found = RunStatements(
        *M.FPool, [&](BorrowedConnection &c) { return !c->query(sql, params).eof(); });
    if (!found)
        return;
    M.AddLog(nvLog_Warning, u"found unfinished import task for stack with id " + W(StackId) +
                                u" - deleting bad records");
    std::vector<std::string> ids, links;
    RunTransaction(*M.FPool, [&](BorrowedConnection &c) {
        ids.clear();
        links.clear();
        std::set<std::string> seen;
        for (db::DataSet ds = c->query(sql, params); !ds.eof(); ds.next()) {
            const std::string id = ds.text("ID");
            if (seen.insert(id).second)
                ids.push_back(id);
            const std::string link = ds.is_null("BLOBLINK") ? "" : ds.text("BLOBLINK");
            if (!PlainTrim(W(link)).empty())
                links.push_back(link);
        }
        db::Query &del = c.Prepared("DELETE FROM nv_queue WHERE ID = :ID");
        for (const std::string &id : ids) {
            del.bind("ID", id);
            del.execute();
        }
    });
    const String blobPath = TnvFiles::CheckPathExt(QueueManager().BlobPath);
    for (const std::string &link : links)
        if (IsSafePathPart(W(link)))
            (void)platform::remove_name_in_folder(U8(blobPath + W(link)));
    M.AddLog(nvLog_Warning, export_num(static_cast<int64_t>(ids.size())) + u" record" +
                                TnvStrings::SpsW(static_cast<int>(ids.size())) + u" deleted");
}

void TnvWenkManager::ExportRun::ExportTack(const TnvWenkWorkQueue &Q, const ExportTackRow &T) {
    TDocumentQueueRecord rec;
    InitQueueRecord(rec);
    rec.Id = TIdType(T.Id);
    rec.StackId = TIdType(T.StackId);
    rec.State = nvQS_Import;
    rec.Task = Q.Task;
    rec.UserName = W(T.UserName);
    rec.Client = W(T.Client);
    rec.Application = kExportApplication;
    rec.Priority = Q.Priority;
    rec.CreationDate = export_stamp(T.CreationDate);
    rec.ChangeDate = export_stamp(T.ChangeDate);
    rec.KeyHash = TIdType(T.KeyHash);
    rec.Subject = W(T.Subject);
    rec.Messages = W(T.Messages);
    rec.ProcessLog = W(T.ProcessLog);
    rec.MetaDataBuffer = T.MetaData;
    rec.MetaTableDataBuffer = T.MetaTableData;
    rec.Destination = Q.ExportDestination;
    rec.ExportTitle = Q.ExportSubject;
    rec.ExportService = Q.ExportService;
    rec.ExportScheme = Q.ExportScheme;
    rec.ConvertScheme = Q.ConversionScheme;
    rec.ScriptScheme = Q.PreScriptScheme;
    rec.PostScriptScheme = Q.PostScriptScheme;
    rec.Project = Q.Project;
    rec.Origin = JoinOriginPath(u"NVWENK", Q.Name);

    const std::vector<ExportBlobRow> rows = RunStatements(*M.FPool, [&](BorrowedConnection &c) {
        std::vector<ExportBlobRow> list;
        const auto text = [](const db::DataSet &ds, const char *Column) {
            return ds.is_null(Column) ? std::string() : ds.text(Column);
        };
        for (db::DataSet ds =
                 c->query("SELECT ID,QUEUEID,EXTENSION,BLOBNAME,MIMETYPE FROM " + blobs_ +
                              " WHERE TACKID = :TACKID ORDER BY SORTID,CREATIONDATE",
                          {{"TACKID", T.Id}});
             !ds.eof(); ds.next())
            list.push_back({text(ds, "ID"), text(ds, "QUEUEID"), text(ds, "EXTENSION"),
                            text(ds, "BLOBNAME"), text(ds, "MIMETYPE")});
        return list;
    });
    std::vector<std::string> files, previews;
    for (const ExportBlobRow &b : rows) {
        const String file = M.BlobFilePath(b.QueueId, b.Id, b.Extension);
        AddQueueRecordBlob(rec, file, W(b.BlobName), AnsiString(), W(b.MimeType), W(b.Extension),
                           false, String(), String(), AnsiString(), -1, -1, nvCM_None);
        files.push_back(U8(file));
        previews.push_back(U8(M.GetBlobAlternativeLink(TIdType(b.Id), -1)));
    }
    TnvQueueManager &qm = QueueManager();
    if (!qm.CreateQueueRecord(rec, nvBD_FileSystem, nvTM_Copy, kExportApplication))
        throw Exception(qm.Message.Get());
    files_.insert(files_.end(), files.begin(), files.end());
    previews_.insert(previews_.end(), previews.begin(), previews.end());
}

void TnvWenkManager::ExportRun::MoveTack(const TnvWenkWorkQueue &Q, const ExportTackRow &T) {
    String dest = Q.DestinationQueue, user = Q.DestinationUser;
    if (dest.find(u'%') != String::npos || user.find(u'%') != String::npos) {
        for (const TnvMetaField &f : XMLToMetaData(T.MetaData)) {
            dest = export_replace(dest, u"%" + f.IntField, f.Value);
            user = export_replace(user, u"%" + f.IntField, f.Value);
        }
        dest = TnvStringsCompress::CheckDefaultPlaceHolders(dest, W(T.UserName), W(T.Client));
        user = TnvStringsCompress::CheckDefaultPlaceHolders(user, W(T.UserName), W(T.Client));
    }
    dest = PlainTrim(dest);
    user = PlainTrim(user);
    const std::string sourceId = Q.Id.Str();
    const std::string destId = U8(PlainTrim(WId(M.GetWorkQueueId(dest))));
    if (destId.empty()) {
        M.AddLog(nvLog_Warning, u"destination queue " + dest +
                                    u" not found - removing export state on tack " + W(T.Id));
        RunTransaction(*M.FPool, [&](BorrowedConnection &c) {
            c->execute("UPDATE " + tacks_ +
                           " SET STATE = :NEWSTATE WHERE QUEUEID = :QUEUEID AND ID = :TACKID",
                       {{"NEWSTATE", "IDLE"}, {"QUEUEID", sourceId}, {"TACKID", T.Id}});
        });
        return;
    }
    if (Q.CheckAppAccess) {
        const String token = TnvTypes::VarToStrExt(
            M.FConfigManager->GetConfigValue(u"/norvik/Software/norvik wenk daemon/Queues" + dest,
                                             u"SessionToken", Variant(String()), false));
        if (!PlainTrim(token).empty()) {
            M.AddLog(nvLog_Note, u"queue " + dest + u" is in use");
            return;
        }
    }
    M.AddLog(nvLog_Debug, u"moving record to queue " + dest + u" (" + user + u")");
    const std::string newUser = U8(user.empty() ? W(T.UserName) : user);
    const auto updateRows = [&] {
        RunTransaction(*M.FPool, [&](BorrowedConnection &c) {
            c->execute("UPDATE " + blobs_ +
                           " SET QUEUEID = :NEWQUEUEID, USERNAME = :NEWUSERNAME WHERE QUEUEID = "
                           ":QUEUEID AND TACKID = :TACKID",
                       {{"NEWQUEUEID", destId},
                        {"NEWUSERNAME", newUser},
                        {"QUEUEID", sourceId},
                        {"TACKID", T.Id}});
            // The tack is still in this queue, or another runner moved it: then nothing here
            // changes.
            if (c->execute("UPDATE " + tacks_ +
                               " SET QUEUEID = :NEWQUEUEID, STATE = :NEWSTATE, USERNAME = "
                               ":NEWUSERNAME WHERE QUEUEID = :QUEUEID AND ID = :TACKID",
                           {{"NEWQUEUEID", destId},
                            {"NEWSTATE", "IDLE"},
                            {"NEWUSERNAME", newUser},
                            {"QUEUEID", sourceId},
                            {"TACKID", T.Id}}) != 1)
                throw Exception(u"tack " + W(T.Id) + u" is no longer in queue " + Q.Name);
        });
    };
    // Into its own queue: the files stay where they are (a copy onto itself would fail and
    // its rollback would delete them).
    if (destId == sourceId) {
        updateRows();
        return;
    }
    std::vector<String> sources, targets;
    RunStatements(*M.FPool, [&](BorrowedConnection &c) {
        sources.clear();
        targets.clear();
        for (db::DataSet ds = c->query("SELECT ID,QUEUEID,TACKID,EXTENSION FROM " + blobs_ +
                                           " WHERE QUEUEID = :QUEUEID AND TACKID = :TACKID",
                                       {{"QUEUEID", sourceId}, {"TACKID", T.Id}});
             !ds.eof(); ds.next()) {
            const std::string id = ds.text("ID");
            const std::string ext = ds.is_null("EXTENSION") ? "" : ds.text("EXTENSION");
            sources.push_back(M.BlobFilePath(ds.text("QUEUEID"), id, ext));
            targets.push_back(M.BlobFilePath(destId, id, ext));
        }
    });
    try {
        if (!targets.empty())
            TnvFiles::CreatePath(W(platform::split_path(U8(targets[0])).folder), false);
        for (size_t i = 0; i < sources.size(); ++i)
            if (!TnvFiles::CopyFile32(sources[i], targets[i]))
                throw Exception(u"copy blob file from " + sources[i] + u" to " + targets[i] +
                                u" failed");
        updateRows();
    } catch (const std::exception &) {
        M.AddLog(nvLog_Warning, u"transaction and file rollback");
        for (const String &t : targets)
            M.RemoveFileOrWarn(u"blob file", U8(t));
        throw;
    }
    // The rows name the copies now: the sources go (a failure leaves a stray file only).
    for (const String &s : sources)
        M.RemoveFileOrWarn(u"blob file", U8(s));
}

// Releases the documents of this pass's tacks, deletes those tacks and their blob rows, and
// gives up the lease, in one transaction that commits only while this runner holds the lease;
// the files and previews go after the commit.
void TnvWenkManager::ExportRun::Finish(const TnvWenkWorkQueue &Q, const std::string &LeaseName) {
    RunTransaction(*M.FPool, [&](BorrowedConnection &c) {
        if (c->execute("DELETE FROM nv_wenk_leases WHERE NAME = :NAME AND OWNER = :OWNER",
                       {{"NAME", LeaseName}, {"OWNER", M.FOwnerId.Str()}}) != 1)
            throw Exception(u"export lease of queue " + Q.Name + u" lost");
        db::Query &release = c.Prepared(
            "UPDATE nv_queue SET STATE = :IDLE WHERE ID = :ID AND STATE = :IMPORT AND SUBID = 0");
        db::Query &blobs = c.Prepared("DELETE FROM " + blobs_ + " WHERE TACKID = :ID");
        db::Query &tacks = c.Prepared("DELETE FROM " + tacks_ + " WHERE ID = :ID");
        for (const std::string &id : tackIds_) {
            release.bind("IDLE", "IDLE").bind("ID", id).bind("IMPORT", "IMPORT");
            // A tack whose document is gone is not deleted: the next pass exports it again.
            if (release.execute() != 1)
                throw Exception(u"document of tack " + W(id) + u" not found in state IMPORT");
            blobs.bind("ID", id);
            blobs.execute();
            tacks.bind("ID", id);
            tacks.execute();
        }
    });
    for (const std::string &f : files_)
        (void)platform::remove_name_in_folder(f);
    export_remove_previews(previews_);
}

void TnvWenkManager::ExportRun::Queue(const TnvWenkWorkQueue &Q, int &Total) {
    tackIds_.clear();
    files_.clear();
    previews_.clear();
    seenStacks_.clear();
    seenTacks_.clear();
    const std::string queueId = Q.Id.Str();
    const auto list = TaggedTacks(queueId);
    if (list.empty())
        return;
    const std::string leaseName = "export " + queueId;
    if (!M.TakeLease(leaseName, M.ExportLeaseMs.load())) {
        M.AddLog(nvLog_Debug, u"queue " + Q.Name + u" is exported by another runner");
        return;
    }
    bool leaseHeld = true;
    try {
        int count = 0;
        bool renew = false;
        for (const std::string &id : list) {
            if (renew && !M.TakeLease(leaseName, M.ExportLeaseMs.load()))
                throw Exception(u"export lease of queue " + Q.Name + u" lost");
            renew = true;
            const uint32_t start = M.TickSource();
            ExportTackRow tack;
            if (!ReadTack(id, queueId, tack))
                continue; // exported or untagged meanwhile
            M.AddLog(nvLog_Process, u"processing record with id " + W(tack.Id));
            if (seenStacks_.insert(tack.StackId).second)
                CleanUpStack(tack.StackId, queueId);
            switch (Q.Task) {
            case nvQT_Export:
            case nvQT_Pluvex:
                ExportTack(Q, tack);
                break;
            case nvQT_Move:
                MoveTack(Q, tack);
                break;
            default:
                throw Exception(u"unknown record processing task");
            }
            if (seenTacks_.insert(tack.Id).second)
                tackIds_.push_back(tack.Id);
            ++count;
            ++Total;
            const uint32_t elapsed = M.TickSource() - start;
            M.AddLog(nvLog_Success, u"record " + export_num(count) + u" successfully processed (" +
                                        export_num(elapsed) + u"ms)");
        }
        if ((Q.Task == nvQT_Export || Q.Task == nvQT_Pluvex) && count > 0) {
            Finish(Q, leaseName);
            leaseHeld = false;
        }
    } catch (const std::exception &) {
        try {
            M.ReleaseLease(leaseName);
        } catch (const std::exception &) { // it expires on its own
        }
        throw;
    }
    if (leaseHeld)
        M.ReleaseLease(leaseName);
}

// ---- the public operations -----------------------------------------------------------------

void TnvWenkManager::ProcessExportRecords() {
    std::lock_guard<std::mutex> pass(FExportLock);
    const TnvWenkWorkQueueSnapshot queues = WorkQueues();
    ExportRun run(*this);
    int total = 0;
    bool failed = false;
    String first;
    for (const TnvWenkWorkQueue &q : *queues) {
        if (!q.Active)
            continue;
        // Each queue on its own: a failing one stays unfinished, the next ones go on.
        try {
            run.Queue(q, total);
        } catch (const std::exception &e) {
            const String text = ErrorText(e);
            AddLog(nvLog_Error, u"export of queue " + q.Name + u" failed (" + text + u")");
            if (!failed)
                first = text;
            failed = true;
        }
    }
    AddLog(nvLog_Info,
           export_num(total) + u" queue record" + TnvStrings::SpsW(total) + u" processed");
    if (failed)
        throw Exception(first);
}

int32_t TnvWenkManager::ExportRecordsAvailable() {
    const std::string tacks = TableSql(MetaTableName);
    return RunStatements(*FPool, [&](BorrowedConnection &c) {
        return static_cast<int32_t>(
            c->query("SELECT COUNT(*) FROM " + tacks + " WHERE STATE = :STATE",
                     {{"STATE", "EXPORT"}})
                .value(size_t{0})
                .as_int64());
    });
}

void TnvWenkManager::TagQueueRecordsForExport(const String &Queue, const String &UserName,
                                              const AnsiString &XML) {
    TnvWenkWorkQueueSnapshot queues;
    const int32_t qi = GetWorkQueueListId(Queue, queues);
    const TnvWenkWorkQueue *queue = qi < 0 ? nullptr : &(*queues)[static_cast<size_t>(qi)];
    TnvConfigTools cfg;
    cfg.AllowMultiParams = true;
    String root;
    if (!cfg.ParseConfigString(XML, root, false))
        throw Exception(cfg.Message);
    std::vector<std::string> ids;
    for (const auto &p : cfg.ConfigList)
        if (p.Active)
            ids.push_back(U8(TnvTypes::VarToStrExt(p.Value)));
    if (ids.empty())
        return;
    const std::string tacks = TableSql(MetaTableName);
    const std::string user = U8(UserName);
    if (queue && queue->StackProcessing) {
        // The first value names the stack; a tack without a stack is never tagged this way.
        const std::string stack = ids[0];
        if (!PlainTrim(W(stack)).empty())
            RunTransaction(*FPool, [&](BorrowedConnection &c) {
                c->execute("UPDATE " + tacks +
                               " SET STATE = :STATE, USERNAME = :USERNAME WHERE STACKID = "
                               ":STACKID AND QUEUEID = :QUEUEID AND STACKID IS NOT NULL",
                           {{"STATE", "EXPORT"},
                            {"USERNAME", user},
                            {"STACKID", stack},
                            {"QUEUEID", queue->Id.Str()}});
            });
    } else {
        // The tagged tacks form one new stack.
        const std::string stack = IdSource().Str();
        const std::string sql = "UPDATE " + tacks +
                                " SET STATE = :STATE, USERNAME = :USERNAME, STACKID = :STACKID " +
                                "WHERE ID = :ID" + (queue ? " AND QUEUEID = :QUEUEID" : "");
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            db::Query &u = c.Prepared(sql);
            for (const std::string &id : ids) {
                u.bind("STATE", "EXPORT")
                    .bind("USERNAME", user)
                    .bind("STACKID", stack)
                    .bind("ID", id);
                if (queue)
                    u.bind("QUEUEID", queue->Id.Str());
                u.execute();
            }
        });
    }
    for (const std::string &id : ids)
        UnlockTack(TIdType(id));
}

} // namespace nv
