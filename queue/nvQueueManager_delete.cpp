// Deleting, resetting and suspending queue records, state changes and the HTML status table.
#include "queue/nvQueueManager.h"

#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvPathCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace nv {

using namespace queue_detail;

namespace {

// Text for HTML element content and attribute values.
std::string html(const std::string &s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '"':
            r += "&quot;";
            break;
        case '\'':
            r += "&#39;";
            break;
        default:
            r.push_back(c);
        }
    }
    return r;
}

// A URL query value: every byte but letters, digits and "-_.~" percent-encoded, so it can
// stand inside a quoted script string of an attribute.
std::string url_value(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            r.push_back(static_cast<char>(c));
        } else {
            r.push_back('%');
            r.push_back(hex[c >> 4]);
            r.push_back(hex[c & 15]);
        }
    }
    return r;
}

// How long a deletion by id keeps retrying a lost connection.
constexpr auto kDeleteRetryTime = std::chrono::seconds(10);

// The columns of a state change that puts documents into a state to be picked up again from
// RetryDate on.
const char *const kRetryColumns = ", RETRIES = :RETRIES, RETRYDATE = :RETRYDATE";

void bindRetryState(db::Query &q, const char *State, TDateTime RetryDate, TDateTime Changed) {
    q.bind("NEWSTATE", db::Value(State))
        .bind("RETRIES", db::Value(int32_t{0}))
        .bind("RETRYDATE", db::Value(stamp(RetryDate)))
        .bind("CHANGEDATE", db::Value(stamp(Changed)));
}

} // namespace

void TnvQueueManager::TryDocLog(const String &TypeText, TnvLogInfoType Fallback, const String &Msg,
                                const std::string &Id, const String &User,
                                const String &Application, const TnvMetaData &MetaData) {
    try {
        if (TypeText.empty())
            ConsoleTools->DocLog(Fallback, Msg, TIdType(Id), TIdType(), u"localhost", User,
                                 Application, MetaData);
        else
            ConsoleTools->DocLog(TypeText, Msg, TIdType(Id), TIdType(), u"localhost", User,
                                 Application, MetaData, Fallback);
    } catch (const std::exception &) {
    }
}

TnvClaimResult TnvQueueManager::DeleteDocuments(const std::vector<std::string> &Ids,
                                                const String &UserName, const String &Prefix,
                                                std::chrono::milliseconds Unclaimed) {
    std::vector<std::string> unused;
    WriteRepeat repeat;
    repeat.Ids = Ids;
    // A document this process holds a claim on is deleted only while the claim holds, one
    // under another runner's live claim not at all.
    repeat.Effect = ClaimEffect::End;
    // Deleted before the connection broke: no row of them is left.
    repeat.Landed = [sql = "SELECT COUNT(*) FROM " + TableSql() + " WHERE ID = :ID",
                     Ids](db::Connection &C) {
        for (const std::string &id : Ids)
            if (C.query(sql, {{"ID", db::Value(id)}}).value(size_t{0}).as_int64() > 0)
                return false;
        return true;
    };
    repeat.Unclaimed = Unclaimed;
    repeat.Prefix = Prefix;
    const TnvClaimResult result = WriteWithRepeats(repeat, [&](ClaimedWrite &write) {
        unused.clear();
        const std::string table = TableSql();
        std::set<std::string> links;
        db::Query &select = Prepared("SELECT BLOBLINK FROM " + table + " WHERE ID = :ID");
        db::Query &del = Prepared("DELETE FROM " + table + " WHERE ID = :ID");
        for (const std::string &id : Ids) {
            select.bind("ID", db::Value(id));
            for (db::DataSet ds = select.open(); !ds.eof(); ds.next()) {
                const std::string link =
                    u8(file_name_part(plain_trim(Utf8ToString(ds.text("BLOBLINK")))));
                if (!link.empty())
                    links.insert(link);
            }
            del.bind("ID", db::Value(id));
            del.execute();
            claims_->RemoveRows(id);
        }
        // A file another document still names (a file referenced in place, a name kept by a
        // document stored in the database) stays.
        db::Query &named =
            Prepared("SELECT COUNT(*) FROM " + table + " WHERE BLOBLINK = :BLOBLINK");
        for (const std::string &link : links) {
            named.bind("BLOBLINK", db::Value(link));
            if (named.open().value(size_t{0}).as_int64() == 0)
                unused.push_back(link);
        }
        write.commit();
        return nvCR_Taken;
    });
    if (result != nvCR_Taken)
        return result;
    // The rows are gone; their files follow. Names from the table stay inside the blob folder.
    // (Deleted before a broken connection, they are left: which ones the rows named is not
    // known any more.) The blob folder is held (platform/nvHeldFolder.h): it is the
    // installation's, and a name is removed there alone, never through a link on the way.
    const platform::HeldFolder blobs =
        unused.empty() ? platform::HeldFolder() : platform::hold_folder(u8(BlobPath));
    if (!unused.empty() && blobs.failed() && blobs.error() != ENOENT)
        ConsoleTools->Log(nvLog_Warning,
                          u"files of deleted documents not removed (" +
                              Utf8ToString(blobs.message(blobs.path())) + u")",
                          u"localhost");
    for (const std::string &link : unused) {
        if (blobs.failed() || !IsSafePathPart(Utf8ToString(link)))
            continue;
        if (const platform::FileResult removed = blobs.remove_name(link);
            removed.failed() && removed.error() != ENOENT)
            ConsoleTools->Log(nvLog_Warning,
                              u"file " + BlobPath + Utf8ToString(link) +
                                  u" of a deleted document not removed (" +
                                  Utf8ToString(removed.reason()) + u")",
                              u"localhost");
    }
    for (const std::string &id : Ids)
        TryDocLog(String(), nvLog_Delete, u"document deleted from processing queue", id, UserName);
    return result;
}

bool TnvQueueManager::DeleteQueueRecord(const AnsiString &Id, const String &UserName) {
    TDocumentQueueRecord rec;
    if (!GetQueueRecord(rec, TIdType(Id), -1, false))
        return false;
    if (DeleteDocuments({Id}, UserName,
                        u"error deleting queue record with id " + AnsiToString(Id) + u" (",
                        kDeleteRetryTime) == nvCR_Taken) {
        Message.clear();
        return true;
    }
    TryDocLog(String(), nvLog_Error,
              u"cannot delete document from processing queue (" + Message.Get() + u")", Id,
              UserName);
    return false;
}

bool TnvQueueManager::DeleteQueueRecord(const AnsiString &StackId, const AnsiString &KeyHash,
                                        const String &UserName) {
    Message.clear();
    const String prefix = u"error deleting queue records with stackid " + AnsiToString(StackId) +
                          u" and keyhash " + AnsiToString(KeyHash) + u" (";
    std::vector<std::string> ids;
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT ID FROM " + TableSql() +
                                " WHERE STACKID = :STACKID AND KEYHASH = :KEYHASH AND "
                                "SUBID = 0 ORDER BY ID");
        q.bind("STACKID", db::Value(StackId)).bind("KEYHASH", db::Value(KeyHash));
        for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
            ids.push_back(ds.text("ID"));
    } catch (const std::exception &e) {
        return Fail(prefix, e);
    }
    return DeleteDocuments(ids, UserName, prefix, {}) == nvCR_Taken;
}

bool TnvQueueManager::DeleteAllQueueRecords(const String &UserName) {
    Message.clear();
    std::vector<std::string> ids;
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT DISTINCT ID FROM " + TableSql() + " ORDER BY ID");
        for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
            ids.push_back(ds.text("ID"));
    } catch (const std::exception &e) {
        return Fail(u"error deleting all queue records (", e);
    }
    return DeleteDocuments(ids, UserName, u"error deleting all queue records (", {}) == nvCR_Taken;
}

bool TnvQueueManager::SetAllRetryState(const char *State, bool Retry, const String &Done,
                                       const String &FailText) {
    int64_t changed = 0, claimed = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        Message.clear();
        try {
            // The transaction begins before the first prepared statement checks the session.
            CheckIdle();
            const std::string now = claims_->ClockSql();
            const bool claimTable = claims_->TableExists();
            const std::string claimsTable = claimTable ? claims_->Table() : std::string();
            // Documents being imported or processed belong to their runner, and so do those
            // under a live claim.
            const std::string sql = state_change_sql(
                TableSql(),
                StateChange()
                    .Ids(0)
                    .Set(Retry ? kRetryColumns : "")
                    .Where(" AND STATE NOT IN (:PROCSTATE, :IMPORTSTATE)" +
                           (claimTable ? " AND NOT (STATE IN " + std::string(kClaimedStates) +
                                             " AND EXISTS (SELECT 1 FROM " + claimsTable +
                                             " c WHERE c.ID = " + TableSql() + ".ID AND " +
                                             lease_holds_sql("c", now) + "))"
                                       : std::string())));
            db::Transaction tx(*ADOConnection);
            db::Query &q = Prepared(sql);
            const TDateTime stamp_now = Now();
            if (Retry)
                bindRetryState(q, State, stamp_now, stamp_now);
            else
                q.bind("NEWSTATE", db::Value(State))
                    .bind("CHANGEDATE", db::Value(stamp(stamp_now)));
            q.bind("PROCSTATE", db::Value("PROCESSING")).bind("IMPORTSTATE", db::Value("IMPORT"));
            changed = q.execute();
            // The reset ends the counts of expired claims of the documents it reset (now
            // waiting) and their claims that ran out; live claims stay.
            if (claimTable && Retry)
                Prepared("DELETE FROM " + claimsTable + " WHERE (TOKEN IS NULL OR " +
                         lease_ran_out_sql(claimsTable, now) + ") AND EXISTS (SELECT 1 FROM " +
                         TableSql() + " q WHERE q.ID = " + claimsTable +
                         ".ID AND q.SUBID = 0 AND q.STATE = 'IDLE')")
                    .execute();
            if (claimTable)
                claimed = Prepared("SELECT COUNT(*) FROM " + claimsTable + " c JOIN " + TableSql() +
                                   " q ON q.ID = c.ID AND q.SUBID = 0 WHERE " +
                                   lease_holds_sql("c", now) + " AND q.STATE IN " + kClaimedStates)
                              .open()
                              .value(size_t{0})
                              .as_int64();
            tx.commit();
        } catch (const std::exception &e) {
            return Fail(FailText, e);
        }
    }
    ConsoleTools->Log(nvLog_Info,
                      Done + u": " + Utf8ToString(std::to_string(std::max<int64_t>(changed, 0))) +
                          u" documents, " + Utf8ToString(std::to_string(claimed)) +
                          u" claimed documents left alone",
                      u"localhost");
    return true;
}

bool TnvQueueManager::ResetAllQueueRecords(const String &) {
    return SetAllRetryState("IDLE", true, u"queue records reset",
                            u"error resetting all queue records (");
}

bool TnvQueueManager::SuspendAllQueueRecords(const String &) {
    return SetAllRetryState("ONHOLD", false, u"queue records suspended",
                            u"error suspending all queue records (");
}

bool TnvQueueManager::SetRetryState(const AnsiString &Id, const char *State, TDateTime RetryDate,
                                    bool Force, const String &FailText) {
    const bool reset = std::string(State) == "IDLE";
    const TDateTime now = Now();
    String refused;
    WriteRepeat repeat;
    repeat.Ids = {Id};
    // The holder's own reset ends its claim, checked like its other writes; another runner's
    // claim is dealt with in the write.
    repeat.Effect = ClaimEffect::End;
    repeat.Others = OtherClaims::Ignore;
    repeat.Landed = RowsHold({Id}, reset ? nvQS_Idle : nvQS_OnHold, stamp(now));
    repeat.Prefix = FailText + AnsiToString(Id) + u" (";
    const TnvClaimResult result = WriteWithRepeats(repeat, [&](ClaimedWrite &write) {
        if (!write.held(Id) && claims_->TableExists()) {
            // The document's row first: a claim being committed for it is then seen below.
            db::Query &row = Prepared("UPDATE " + TableSql() +
                                      " SET CHANGEDATE = CHANGEDATE WHERE ID = :ID AND SUBID = 0");
            row.bind("ID", db::Value(Id));
            row.execute();
            if (auto no = claims_->EndForeign(Id, Force, reset ? u"reset" : u"suspended")) {
                refused = *no;
                return nvCR_Refused;
            }
            // A reset starts the document's life in the queue anew: its count of expired
            // claims goes too.
            if (reset)
                claims_->RemoveRows(Id);
        }
        db::Query &q = Prepared(state_change_sql(TableSql(), StateChange().Set(kRetryColumns)));
        bindRetryState(q, State, RetryDate, now);
        q.bind("ID", db::Value(Id));
        q.execute();
        write.commit();
        return nvCR_Taken;
    });
    if (!refused.empty())
        Message = refused;
    return result == nvCR_Taken;
}

bool TnvQueueManager::ResetQueueRecord(const AnsiString &Id, const String &UserName) {
    return ResetQueueRecord(Id, UserName, false);
}

bool TnvQueueManager::ResetQueueRecord(const AnsiString &Id, const String &UserName, bool Force) {
    if (!SetRetryState(Id, "IDLE", Now(), Force, u"error reseting queue record with id "))
        return false;
    TryDocLog(u"reset", nvLog_Unknown, u"document state resetted", Id, UserName);
    return true;
}

bool TnvQueueManager::SuspendQueueRecord(const AnsiString &Id, int32_t Days,
                                         const String &UserName) {
    if (!SetRetryState(Id, "ONHOLD", Now() + Days, false,
                       u"error suspending queue record with id "))
        return false;
    TryDocLog(u"suspend", nvLog_Unknown, u"document suspended", Id, UserName);
    return true;
}

bool TnvQueueManager::SetMainRowsState(const char *Column, const AnsiString &Value,
                                       TnvQueueState State, const String &Kind,
                                       const String &Target) {
    const bool claiming = IsClaimedQueueState(State);
    // Into a claimed state: documents of runners that died come back first, as with claims.
    if (claiming)
        claims_->TakeBackExpiredIfDue();
    Message.clear();
    const String prefix = u"error setting " + Kind + u" state \"" +
                          AnsiToString(QueueStateToStr(State)) + u"\" for " + Target +
                          AnsiToString(Value) + u" (";
    std::vector<std::string> ids;
    if (std::string(Column) == "ID") {
        ids.push_back(Value);
    } else {
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            db::Query &q = Prepared("SELECT ID FROM " + TableSql() + " WHERE " + Column +
                                    " = :KEYNAME AND SUBID = 0 ORDER BY ID");
            q.bind("KEYNAME", db::Value(Value));
            for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                ids.push_back(ds.text("ID"));
        } catch (const std::exception &e) {
            return Fail(prefix, e);
        }
    }
    const std::string now = stamp(Now());
    WriteRepeat repeat;
    repeat.Ids = ids;
    // Each document passes its claim: the holder's change (the end of its claim when the
    // document leaves the claimed states), refused under another runner's live claim. A
    // document put into a claimed state without a claim is claimed for this manager, so it is
    // never stranded there: its claim is renewed while the manager lives and runs out (not
    // counted toward the limit) when it stops.
    repeat.Effect = claiming ? ClaimEffect::Enter : ClaimEffect::End;
    // The documents change in one transaction: any of them with this call's change date shows
    // that it committed.
    repeat.Landed = RowsHold(ids, State, now);
    repeat.Prefix = prefix;
    return WriteWithRepeats(repeat, [&](ClaimedWrite &write) {
               db::Query &q = Prepared(state_change_sql(TableSql()));
               std::vector<std::string> changed;
               for (const std::string &id : ids) {
                   q.bind("NEWSTATE", db::Value(QueueStateToStr(State)))
                       .bind("CHANGEDATE", db::Value(now))
                       .bind("ID", db::Value(id));
                   if (q.execute() > 0)
                       changed.push_back(id);
               }
               if (claiming)
                   write.changed(changed);
               write.commit();
               return nvCR_Taken;
           }) == nvCR_Taken;
}

bool TnvQueueManager::SetQueueRecordState(const AnsiString &Id, TnvQueueState State) {
    return SetMainRowsState("ID", Id, State, u"queue", u"record with id ");
}

bool TnvQueueManager::SetStackRecordsState(const AnsiString &StackId, TnvQueueState State) {
    return SetMainRowsState("STACKID", StackId, State, u"stack", u"records with stackid ");
}

AnsiString TnvQueueManager::CreateWebQueueTable(const TDocumentQueueRecords &QueueList,
                                                const AnsiString &RootFolder,
                                                const AnsiString &StyleFolder) {
    const auto cell = [](const std::string &v) { return "<td>" + html(v) + "</td>"; };
    std::string r = "<table border=\"0\" width=\"100%\" cellspacing=\"1px\" cellpadding=\"2px\">"
                    "\r\n<tr id=\"infotabheader\"><td width=\"80px\" colspan=\"2\"><img src=\"" +
                    StyleFolder +
                    "tabdots.gif\" align=\"absmiddle\">State</td><td width=\"80px\">Task</td>"
                    "<td width=\"60px\">Priority</td><td width=\"60px\">Retries</td>"
                    "<td width=\"100px\">Changed</td><td>Origin</td><td>Host</td>"
                    "<td>User name</td><td>Subject</td></tr>";
    if (QueueList.empty()) {
        r += "<tr id=\"infotabtext\"><td width=\"150\">Queue is empty</td><td></td><td></td>"
             "<td></td><td></td><td></td><td></td><td></td><td></td><td></td></tr>\r\n";
    }
    const String dateFormat =
        AnsiToString(GetShortDateFormatStr()) + u" " + AnsiToString(GetLongTimeFormatStr());
    for (const TDocumentQueueRecord &e : QueueList) {
        const char *icon = e.State == nvQS_Error     ? "tagerror.gif"
                           : e.State == nvQS_Warning ? "tagwarn.gif"
                                                     : "tagnone.gif";
        const std::string link = "'" + RootFolder + "queuedetail?id=" + url_value(e.Id.Str()) + "'";
        r += "<tr id=\"infotabtext\" onmouseover=\"setRowCol(this,ResRowSelColor)\" "
             "onmouseout=\"setRowCol(this,'')\" onclick=\"window.location=" +
             html(link) + "\"><td width=\"21\"><img src=\"" + StyleFolder + icon +
             "\"><img src=\"" + StyleFolder + "taglnk.gif\"></td>";
        r += cell(QueueStateToStr(e.State)) + cell(QueueTaskToStr(e.Task)) +
             cell(u8(AnsiToString(TnvNorvik::GetPriorityStr(e.Priority)))) +
             cell(std::to_string(e.Retries));
        r += "<td nowrap=\"nowrap\">" + html(u8(FormatDateTime(dateFormat, e.ChangeDate))) +
             "&nbsp;</td>";
        r += cell(u8(e.Origin)) + cell(u8(e.Client)) + cell(u8(e.UserName));
        r += e.Blobs.empty() ? std::string("<td></td></tr>") : cell(u8(e.Subject)) + "</tr>";
        r += "\r\n";
    }
    r += "</table>\r\n";
    return r;
}

} // namespace nv
