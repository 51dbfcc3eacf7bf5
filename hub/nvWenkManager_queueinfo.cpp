// Queue-level queries of the hub: document and blob counts per queue, the stacks of a queue,
// permission objects extended with queue data, and the sort numbers of a queue's blobs.
#include "hub/nvWenkManager.h"

#include "config/nvConfigTools.h"
#include "foundation/nvCase.h"
#include "hub/nvWenkManager_internal.h"

#include <unordered_map>

namespace nv {

using namespace hub_detail;

namespace {

// Index of the first entry with each queue id.
std::unordered_map<std::string, size_t> first_by_id(const TnvWenkWorkQueues &Queues) {
    std::unordered_map<std::string, size_t> index;
    // emplace leaves an existing key alone, so the lowest index stays. Ids A, B, A give A=0 and
    // B=1; the third entry is not reachable through this index and receives no counts.
    for (size_t i = 0; i < Queues.size(); ++i)
        index.emplace(Queues[i].Id.Str(), i);
    return index;
}

} // namespace

// Fills Status for each entry of the caller's list. Two grouped queries deliver counts per queue
// and user, and the sums are formed in memory, because whether another user's rows count depends
// on flags of the queue that are not in the tables.
void TnvWenkManager::GetWorkQueueSizes(const String &User, TnvWenkWorkQueues &WorkQueues) {
    const auto index = first_by_id(WorkQueues);
    const String user = UpperCaseW(User);
    // Queues with SingleInstance or SingleDocValidation count the rows of all users, other queues
    // only those of User, compared upper-cased. With 3 documents of A and 2 of B, user A sees 5 in
    // the first case and 3 in the second.
    const auto counts_for = [&](const TnvWenkWorkQueue &q, const db::DataSet &ds) {
        return q.SingleInstance || q.SingleDocValidation ||
               UpperCaseW(W(ds.text("USERNAME"))) == user;
    };
    const std::string docs =
        "SELECT DISTINCT QUEUEID, USERNAME, COUNT(QUEUEID) AS QUEUEDOCCOUNT FROM " +
        TableSql(MetaTableName) +
        " WHERE STATE = :IDLESTATE OR STATE = :ONHOLDSTATE GROUP BY QUEUEID, USERNAME";
    const std::string blobs =
        "SELECT DISTINCT QUEUEID, USERNAME, STATE, COUNT(QUEUEID) AS QUEUEBLOBCOUNT FROM " +
        TableSql(BlobTableName) + " WHERE TACKID = :TACKID GROUP BY QUEUEID, USERNAME, STATE";
    const auto status = RunStatements(*FPool, [&](BorrowedConnection &c) {
        // The sums start at zero inside the callback and reach WorkQueues only after RunStatements
        // has returned. An exception on the way leaves the caller's Status values as they were.
        std::vector<TnvQueueStatus> st(WorkQueues.size());
        for (db::DataSet ds = c->query(docs, {{"IDLESTATE", "IDLE"}, {"ONHOLDSTATE", "ONHOLD"}});
             !ds.eof(); ds.next()) {
            const auto it = index.find(ds.text("QUEUEID"));
            // Rows of queue ids that are not in the list are skipped. The rest are added up, since
            // a queue has one row per user.
            if (it != index.end() && counts_for(WorkQueues[it->second], ds))
                st[it->second].DocumentCount +=
                    static_cast<int32_t>(ds.value("QUEUEDOCCOUNT").as_int64());
        }
        for (db::DataSet ds = c->query(blobs, {{"TACKID", ""}}); !ds.eof(); ds.next()) {
            const auto it = index.find(ds.text("QUEUEID"));
            if (it == index.end() || !counts_for(WorkQueues[it->second], ds))
                continue;
            const auto n = static_cast<int32_t>(ds.value("QUEUEBLOBCOUNT").as_int64());
            // Only idle blobs count as stack blobs. Every other state goes to the reserve count,
            // including text that cannot be read as a state, which becomes nvQS_Unknown.
            if (StrToQueueState(W(ds.text("STATE")), nvQS_Unknown) == nvQS_Idle)
                st[it->second].StackBlobCount += n;
            else
                st[it->second].ReserveBlobCount += n;
        }
        return st;
    });
    for (size_t i = 0; i < WorkQueues.size(); ++i)
        WorkQueues[i].Status = status[i];
}

AnsiString TnvWenkManager::GetActiveStacksXML(const String &QueueName) {
    // An unknown or inactive queue raises no error at this point; the query then runs with a
    // default TIdType.
    const TIdType queueId = GetWorkQueueId(QueueName);
    const auto stacks = RunStatements(*FPool, [&](BorrowedConnection &c) {
        std::vector<String> found;
        for (db::DataSet ds = c->query("SELECT DISTINCT STACKID FROM " + TableSql(BlobTableName) +
                                           " WHERE QUEUEID = :QID AND STATE = :STATE ORDER BY "
                                           "STACKID",
                                       {{"QID", queueId.Str()}, {"STATE", "IDLE"}});
             !ds.eof(); ds.next())
            found.push_back(W(ds.text("STACKID")));
        return found;
    });
    TnvConfigTools xml;
    xml.AllowMultiParams = true;
    for (const String &stack : stacks)
        if (!PlainTrim(Trim(stack)).empty())
            xml.AddConfigParam(u"Stack", Variant(stack), false, false);
    return xml.BuiltConfigString(u"nvStacks", false, false, false);
}

AnsiString TnvWenkManager::ExtendPermObjectsXML(const AnsiString &XML, const String &User,
                                                const String &LangCode) {
    // A private copy, because the counts filled in next depend on User and must not get into the
    // snapshot shared with other callers.
    TnvWenkWorkQueues queues = *WorkQueues();
    GetWorkQueueSizes(User, queues);
    TnvConfigTools cfg;
    String root;
    cfg.ParseConfigString(XML);
    root = cfg.RootNodeName;
    for (size_t i = 0; i < cfg.ConfigList.size(); ++i) {
        if (!cfg.ConfigList[i].Active)
            continue;
        const Variant value = cfg.ConfigList[i].Value;
        // This overload searches only the copy and does not refresh, so qi fits queues. An
        // inactive queue is treated like an unknown one.
        const int32_t qi = GetWorkQueueListId(TnvTypes::VarToStrExt(value), queues);
        if (qi < 0) {
            // The entry is switched off and not erased, so the positions in ConfigList stay valid
            // for the loop.
            cfg.ConfigList[i].Active = false;
            continue;
        }
        const TnvWenkWorkQueue &q = queues[static_cast<size_t>(qi)];
        // TopName is the fallback; the first display name in the requested language replaces it.
        String display = q.TopName;
        for (const TnvDisplayName &d : q.DisplayName)
            if (d.Language == LangCode) {
                display = d.Name;
                break;
            }
        const auto attr = [&cfg, i](const char16_t *Name, Variant Value) {
            String n(Name);
            cfg.AddAttribute(static_cast<int32_t>(i), n, Value);
        };
        attr(u"Id", Variant(WId(q.Id)));
        // value was copied before the loop body changes the entry. It keeps the original text as
        // an attribute, while the entry's own value becomes the description at the end.
        attr(u"Application", value);
        attr(u"DisplayName", Variant(display));
        attr(u"StackProcessing", Variant(q.StackProcessing));
        attr(u"Color", Variant(q.Color));
        attr(u"DocumentCount", Variant(q.Status.DocumentCount));
        attr(u"StackBlobCount", Variant(q.Status.StackBlobCount));
        attr(u"ReserveBlobCount", Variant(q.Status.ReserveBlobCount));
        cfg.ConfigList[i].Value = Variant(q.Description);
    }
    return cfg.BuiltConfigString(root, false, false, false);
}

// Serialises work on the sort numbers of one queue by updating its lock row. The database holds
// that write lock until the transaction ends, so the caller must already be inside one, as
// GetMaxSortId is.
void hub_detail::LockQueueSortIds(BorrowedConnection &c, const std::string &QueueId) {
    const std::string bump =
        "UPDATE nv_wenk_queuelocks SET LOCKCOUNT = LOCKCOUNT + 1 WHERE QUEUEID = :QID";
    // The row exists after the first use: the update alone takes it (no shared lock of an
    // insert first, which would let two runners deadlock on the upgrade).
    if (c->execute(bump, {{"QID", QueueId}}) > 0)
        return;
    const bool my = c->database_type() == db::DatabaseType::MySQL;
    // Ignoring a duplicate covers another runner that inserted the row since the update above. On
    // first use the update hits no row, the insert writes 0 and the second update raises it to 1;
    // later calls return after the first update.
    c->execute(std::string(my ? "INSERT IGNORE" : "INSERT OR IGNORE") +
                   " INTO nv_wenk_queuelocks (QUEUEID,LOCKCOUNT) VALUES (:QID,0)",
               {{"QID", QueueId}});
    c->execute(bump, {{"QID", QueueId}});
}

// BlobTable goes into the statement as it is, so it must already be SQL text, such as the result
// of TableSql. The queue id is bound as a parameter. Empty is the answer for a queue without
// blobs.
int32_t hub_detail::MaxSortId(BorrowedConnection &c, const std::string &BlobTable,
                              const std::string &QueueId, int32_t Empty) {
    // A locking read in the MySQL family: it sees the rows committed before the lock row was
    // taken, not the snapshot of the transaction's first read.
    const bool my = c->database_type() == db::DatabaseType::MySQL;
    db::DataSet ds = c->query("SELECT MAX(SORTID) AS MAXSORTID FROM " + BlobTable +
                                  " WHERE QUEUEID = :QID" + (my ? " LOCK IN SHARE MODE" : ""),
                              {{"QID", QueueId}});
    // MAX over no rows still returns one row, holding null, so testing for the end of the data
    // alone would not detect an empty queue.
    if (ds.eof() || ds.is_null("MAXSORTID"))
        return Empty;
    return static_cast<int32_t>(ds.value("MAXSORTID").as_int64());
}

int32_t TnvWenkManager::GetMaxSortId(const String &QueueName) {
    const TIdType queueId = GetWorkQueueId(QueueName);
    return RunTransaction(*FPool, [&](BorrowedConnection &c) {
        // The lock comes before the read, so the maximum cannot be read while another holder of
        // this lock row is still in its transaction. The lock ends with this transaction: the
        // result is a reading and reserves no number.
        LockQueueSortIds(c, queueId.Str());
        return MaxSortId(c, TableSql(BlobTableName), queueId.Str(), 1);
    });
}

String TnvWenkManager::GetMaxSortIdStatement(const TIdType &QueueId) {
    // The id as a literal of the connection's dialect: quotes doubled everywhere; the MySQL
    // family also reads backslash escapes inside literals.
    const bool backslashes = FPool->Type() == db::DatabaseType::MySQL;
    std::string literal = "'";
    for (char c : QueueId.Str()) {
        if (c == '\'')
            literal += "''";
        else if (c == '\\' && backslashes)
            literal += "\\\\";
        else if (c == '\0' && backslashes)
            literal += "\\0";
        else
            literal += c;
    }
    literal += "'";
    // Yields the next number, whereas GetMaxSortId returns the highest one in use: with a maximum
    // of 7 this gives 8 and GetMaxSortId 7. Without blobs MAX is null, null plus 1 stays null, and
    // COALESCE turns it into 1.
    return W("SELECT COALESCE(MAX(SORTID)+1,1) AS MAXSORTID FROM " + TableSql(BlobTableName) +
             " WHERE QUEUEID = ") +
           AnsiToString(literal);
}

} // namespace nv
