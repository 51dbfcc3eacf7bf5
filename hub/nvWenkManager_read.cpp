// Reading tacks and blob lists: the headers of a work queue (with the single-document
// selection of editing sessions), one tack with its blobs, blob links and preview paths, and
// the blob lists of a queue, user or stack.
//
// Every value is a bound parameter, the subject filter too: its pattern is "%" + the filter
// without "*" + "%", a typed "%" or "_" stays a wildcard; other characters are found as
// written (a backslash is doubled for the MySQL family, where it escapes inside LIKE).
#include "hub/nvWenkManager.h"

#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "hub/nvWenkManager_internal.h"
#include "imaging/nvImaging.h"
#include "platform/nvText.h"
#include "system/nvPathCheck.h"

#include <cstdio>

namespace nv {

using namespace hub_detail;

namespace {

// The eight hexadecimal digits at Text[At] as the 32-bit value they wrap to; false when one
// is no digit.
bool read_hex8(const std::string &Text, size_t At, int32_t &Out) {
    // The caller makes sure that eight characters follow At, since Text is indexed here without a
    // length check. The value is built unsigned so that high digits cannot overflow a signed type:
    // "0000000A" gives 10, and "FFFFFFFF" becomes -1 in the cast below.
    uint32_t v = 0;
    for (size_t i = At; i < At + 8; ++i) {
        const int d = platform::hex_digit_value(Text[i]);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    // Out is written once all eight digits have passed, so a false result leaves it as it was.
    Out = static_cast<int32_t>(v);
    return true;
}

// A stored date: the hub's own form "DDDDDDDDhTTTTTTTTh" is read directly, any other text
// by the general time-stamp reader; 0 when it is no valid date.
TDateTime read_stamp(const std::string &Text) {
    if (Text.empty())
        return 0;
    TTimeStamp ts;
    // Eight digits, "h", eight digits and "h" make 18 characters, so the second number starts at
    // index 9. A bad digit makes the whole condition false, and the same text then goes on to the
    // general reader below.
    if (Text.size() == 18 && Text[8] == 'h' && Text[17] == 'h' && read_hex8(Text, 0, ts.Date) &&
        read_hex8(Text, 9, ts.Time)) {
        // Well-formed digits can still stand for a date or time out of range. The exception is
        // turned into 0 here so that one bad row does not end the reading of a whole list.
        try {
            return TimeStampToDateTime(ts);
        } catch (const std::exception &) {
            return 0;
        }
    }
    try {
        return TnvDateTime::TimeStampStrToDateTime(W(Text));
    } catch (const std::exception &) {
        return 0;
    }
}

// Null and a value that as_int64 rejects both read as 0, so a caller cannot tell them from a
// stored 0. For PAGECOUNT this is what GetQueueRecord relies on: any count below 1 means the pages
// are still to be counted.
int64_t read_int_value(const db::Value &v) {
    if (v.is_null())
        return 0;
    try {
        return v.as_int64();
    } catch (const std::exception &) {
        return 0;
    }
}

int64_t read_int(const db::DataSet &ds, std::string_view Column) {
    return read_int_value(ds.value(Column));
}

// The index of a column of the data set's rows, looked up once for all rows.
size_t read_column(const db::DataSet &ds, std::string_view Column) {
    // A missing column comes back as a negative index. It has to be caught before the cast, which
    // would turn -1 into a huge row index.
    const int i = ds.field_index(Column);
    if (i < 0)
        throw db::DbError("field \"" + std::string(Column) + "\" not found");
    return static_cast<size_t>(i);
}

// The columns of a header row.
struct ReadHeaderColumns {
    size_t Id, State, Created, Changed, Priority, User, Client, Application, Subject, Count,
        Messages;
    // A column that the statement does not select throws here, before the first record is built.
    // Both header column texts below must therefore keep all eleven names, BLOBCOUNT included.
    explicit ReadHeaderColumns(const db::DataSet &ds)
        : Id(read_column(ds, "ID")), State(read_column(ds, "STATE")),
          Created(read_column(ds, "CREATIONDATE")), Changed(read_column(ds, "CHANGEDATE")),
          Priority(read_column(ds, "PRIORITY")), User(read_column(ds, "USERNAME")),
          Client(read_column(ds, "CLIENT")), Application(read_column(ds, "APPLICATION")),
          Subject(read_column(ds, "SUBJECT")), Count(read_column(ds, "BLOBCOUNT")),
          Messages(read_column(ds, "MESSAGES")) {}
};

// The text uses the alias A before it is declared, so the caller must append the table name and
// then " A WHERE ...". BLOBCOUNT comes from a subquery per tack, so a tack without blobs is still
// listed, with a count of 0.
const char kReadHeaderCols1[] =
    "SELECT A.ID,A.STATE,A.CREATIONDATE,A.CHANGEDATE,A.PRIORITY,A.STACKID,A.USERNAME,A.CLIENT,"
    "A.APPLICATION,A.SUBJECT,A.MESSAGES,(SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = A.ID) "
    "AS BLOBCOUNT FROM ";
// The same columns without STACKID, for the selections that do not go by stack.
const char kReadHeaderCols2[] =
    "SELECT A.ID,A.STATE,A.CREATIONDATE,A.CHANGEDATE,A.PRIORITY,A.USERNAME,A.CLIENT,"
    "A.APPLICATION,A.SUBJECT,A.MESSAGES,(SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = A.ID) "
    "AS BLOBCOUNT FROM ";
// The three blob column texts differ in STACKID, USERNAME or neither, to match the filter that
// ReadBlobList appends. The result is read by column name, so the order of the columns is free,
// but a name that ReadBlobList reads must stay in all three.
const char kReadBlobCols1[] = "SELECT ID,SORTID,QUEUEID,STACKID,TACKID,CREATIONDATE,EXTENSION,"
                              "MIMETYPE,BLOBNAME,BLOBLINK,BLOBSIZE,COMPRESSED,STATE FROM ";
const char kReadBlobCols2[] = "SELECT ID,SORTID,QUEUEID,TACKID,CREATIONDATE,USERNAME,EXTENSION,"
                              "MIMETYPE,BLOBNAME,BLOBLINK,BLOBSIZE,COMPRESSED,STATE FROM ";
const char kReadBlobCols3[] = "SELECT ID,SORTID,QUEUEID,TACKID,CREATIONDATE,EXTENSION,MIMETYPE,"
                              "BLOBNAME,BLOBLINK,BLOBSIZE,COMPRESSED,STATE FROM ";

} // namespace

// An empty result means "no filter", and the caller then leaves out the LIKE condition. A filter
// of "**" or of blanks ends up there too.
std::string TnvWenkManager::SubjectPattern(const String &Filter) const {
    String f;
    for (char16_t c : PlainTrim(Filter))
        if (c != u'*')
            f += c;
    // Trimmed a second time because removing the stars can expose blanks: "* abc *" becomes " abc
    // " and then "abc", which gives the pattern "%abc%".
    f = PlainTrim(f);
    if (f.empty())
        return std::string();
    std::string p = "%";
    const bool backslashes = FPool->Type() == db::DatabaseType::MySQL;
    // The loop goes over UTF-8 bytes. A backslash byte cannot be part of a longer UTF-8 character,
    // so doubling it does not damage other text.
    for (char c : U8(f)) {
        if (c == '\\' && backslashes)
            p += "\\\\";
        else
            p += c;
    }
    return p + "%";
}

String TnvWenkManager::BlobFilePath(const std::string &QueueId, const std::string &Id,
                                    const std::string &Extension) const {
    // Both parts are checked before they are joined, and a bad one leaves by exception, so callers
    // that delete files must build their paths before they remove anything. Queue "Q1", id "B7"
    // and extension ".pdf" give BlobPath followed by "Q1/B7.pdf"; BlobPath has to bring its own
    // trailing separator.
    CheckPathPart(W(QueueId), u"queue id");
    CheckPathPart(W(Id + Extension), u"blob file name");
    // A blank queue id would drop the queue's folder level from the path, so it is refused by
    // name.
    if (PlainTrim(W(QueueId)).empty())
        throw Exception(u"invalid queue id \"\"");
    return BlobPath + W(QueueId) + u"/" + W(Id + Extension);
}

// The result points into the list held by Queues, so the caller must keep that snapshot alive for
// as long as it uses the queue. An unknown queue gives nullptr, which the readers turn into an
// empty list, not an error.
const TnvWenkWorkQueue *TnvWenkManager::QueueToRead(const String &QueueName, const String &UserName,
                                                    TnvWenkWorkQueueSnapshot &Queues) {
    const int32_t qi = GetWorkQueueListId(QueueName, Queues);
    if (qi < 0)
        return nullptr;
    const TnvWenkWorkQueue &queue = (*Queues)[static_cast<size_t>(qi)];
    // The user name is required for every queue that is not single-instance, even when the caller
    // selects by stack or by editing session and the name is not used in the statement.
    if (!queue.SingleInstance && UserName.empty())
        throw Exception(u"invalid request - no username provided");
    return &queue;
}

void TnvWenkManager::GetQueueRecordHeaders(const String &QueueName,
                                           TDocumentQueueRecords &QueueList, const String &UserName,
                                           const String &StackId, const TIdType &SessionId,
                                           int32_t RecordCount, const String &Filter) {
    // Cleared first, so the early returns for an unknown queue or a count of 0 leave an empty list
    // and not the caller's old one.
    QueueList.clear();
    TnvWenkWorkQueueSnapshot queues;
    const TnvWenkWorkQueue *read = QueueToRead(QueueName, UserName, queues);
    if (!read)
        return;
    const TnvWenkWorkQueue &queue = *read;
    const std::string queueId = queue.Id.Str();
    const std::string pattern = SubjectPattern(Filter);
    const std::string f = pattern.empty() ? std::string() : " AND A.SUBJECT LIKE :SUBJECT ";
    const std::string tacks = TableSql(MetaTableName);
    // These fragments are shared by all four selections below, so the candidates of an editing
    // session and the headers finally read are filtered and ordered alike. Only tacks in state
    // IDLE are listed.
    const std::string w = " A WHERE A.STATE = :STATE AND A.QUEUEID = :QID";
    const std::string o = " ORDER BY A.PRIORITY,A.CREATIONDATE";
    db::Params params = {{"STATE", "IDLE"}, {"QID", queueId}};
    if (!pattern.empty())
        params.emplace_back("SUBJECT", pattern);

    std::string sql;
    // The first matching case decides: a single-instance queue lists all its tacks, an editing
    // session gets at most one tack that it has locked, a given stack comes before the user name,
    // and the user name is what remains.
    if (queue.SingleInstance) {
        sql = kReadHeaderCols2 + tacks + w + f + o;
    } else if (queue.SingleDocValidation) {
        // The session's previous tack and the tacks of every other session of this queue.
        TIdType previous;
        bool hasPrevious = false;
        std::vector<std::string> excluded;
        {
            // The ids are copied out under the shared lock, which ends with this block, before
            // UnlockTack and LockTack are called. Tacks locked in other queues are skipped.
            std::shared_lock<std::shared_mutex> lock(FTackLock);
            for (const TnvTackLock &s : FTackLocks) {
                if (!s.Active || !(s.QueueId == queue.Id))
                    continue;
                if (s.SessionId == SessionId) {
                    previous = s.TackId;
                    hasPrevious = true;
                } else {
                    excluded.push_back(s.TackId.Str());
                }
            }
        }
        // The previous tack is given up before the next is sought, so a session moves on with each
        // call. Its id is kept in previous, because the search continues from its place in the
        // list.
        if (hasPrevious)
            UnlockTack(previous);
        // PRIORITY and CREATIONDATE are selected although only ID is read: with DISTINCT,
        // databases such as PostgreSQL demand that the ORDER BY columns stand in the select list.
        std::string cand = "SELECT DISTINCT A.ID, A.PRIORITY, A.CREATIONDATE FROM " + tacks + w;
        db::Params candParams = params;
        if (!excluded.empty()) {
            cand += " AND A.ID NOT IN (";
            // Each excluded id gets a parameter of its own: two of them give "(:X0,:X1)". The
            // exclusion merely saves attempts that are bound to fail; whether a tack is taken is
            // decided by the result of LockTack, since other locks can appear after the copy was
            // made.
            for (size_t i = 0; i < excluded.size(); ++i) {
                const std::string name = "X" + std::to_string(i);
                cand += (i ? ",:" : ":") + name;
                candParams.emplace_back(name, excluded[i]);
            }
            cand += ")";
        }
        cand += f + o;
        const std::vector<std::string> ids = RunStatements(*FPool, [&](BorrowedConnection &c) {
            std::vector<std::string> r;
            for (db::DataSet ds = c->query(cand, candParams); !ds.eof(); ds.next())
                r.push_back(ds.text("ID"));
            return r;
        });
        // This value stays when no candidate could be locked. It is bound as the tack id below, so
        // the header query then looks for a tack with the id "nil" and not for the whole queue.
        std::string locked = "nil";
        bool skipping = hasPrevious;
        bool found = false;
        const std::string prev = previous.Str();
        // The first pass starts behind the previous tack. With candidates T1, T2, T3 and T2 as the
        // previous one, T1 and T2 are passed over and T3 is tried first. Without a previous tack
        // the first candidate is tried at once.
        for (const std::string &id : ids) {
            if (skipping) {
                if (id == prev)
                    skipping = false;
                continue;
            }
            if (LockTack(queue.Id, TIdType(id), SessionId)) {
                locked = id;
                found = true;
                break;
            }
        }
        // The second pass starts again at the top, so the search wraps round: after T3 failed it
        // tries T1, then T2, so a session can get its old tack back when nothing else is free. It
        // also does the whole work when the previous tack is no longer among the candidates, as
        // the first pass then skips every id.
        for (size_t i = 0; !found && i < ids.size(); ++i)
            if (LockTack(queue.Id, TIdType(ids[i]), SessionId)) {
                locked = ids[i];
                found = true;
            }
        // The state, queue and subject conditions are applied again, so a tack that stopped being
        // IDLE between the two statements is not returned.
        sql = kReadHeaderCols2 + tacks + w + " AND A.ID = :TACKID" + f + o;
        params.emplace_back("TACKID", locked);
    } else if (!StackId.empty()) {
        sql = kReadHeaderCols1 + tacks + w + " AND A.STACKID = :STACKID" + f + o;
        params.emplace_back("STACKID", U8(StackId));
    } else {
        sql = kReadHeaderCols2 + tacks + w + " AND A.USERNAME = :USERNAME" + f + o;
        params.emplace_back("USERNAME", U8(UserName));
    }
    // Tested after the selection, so in an editing session the lock has already moved on when a
    // count of 0 ends the call here.
    if (RecordCount <= 0)
        return;
    // The count is an integer above 0 at this point, so its digits can be put into the statement
    // text directly.
    sql += " LIMIT " + std::to_string(RecordCount);
    QueueList = RunStatements(*FPool, [&](BorrowedConnection &c) {
        TDocumentQueueRecords list;
        db::Query &q = c.Prepared(sql);
        // Bindings left from an earlier use of the statement are dropped, so that no old value
        // takes part in this run.
        q.clear_bindings();
        for (const auto &[name, value] : params)
            q.bind(name, value);
        // The reservation is capped at 1000 so that a very large RecordCount does not allocate
        // memory for rows that may not exist; the list still grows beyond that when the rows come.
        list.reserve(static_cast<size_t>(std::min(RecordCount, 1000)));
        db::DataSet ds = q.open();
        if (ds.eof())
            return list;
        const ReadHeaderColumns col(ds);
        // The state texts repeat: each is converted once.
        std::string lastState;
        TnvQueueState lastStateValue = nvQS_Unknown;
        for (; !ds.eof() && list.size() < static_cast<size_t>(RecordCount); ds.next()) {
            TDocumentQueueRecord &r = list.emplace_back();
            r.Id = TIdType(ds.value(col.Id).as_text());
            const std::string state = ds.value(col.State).as_text();
            // The size test forces a conversion for the first row. Without it, an empty first
            // state would equal the initial lastState and skip the conversion.
            if (list.size() == 1 || state != lastState) {
                lastStateValue = StrToQueueState(W(state), nvQS_Unknown);
                lastState = state;
            }
            r.State = lastStateValue;
            r.CreationDate = read_stamp(ds.value(col.Created).as_text());
            r.ChangeDate = read_stamp(ds.value(col.Changed).as_text());
            r.Priority = static_cast<int32_t>(read_int_value(ds.value(col.Priority)));
            r.UserName = W(ds.value(col.User).as_text());
            r.Client = W(ds.value(col.Client).as_text());
            r.Application = W(ds.value(col.Application).as_text());
            r.Subject = W(ds.value(col.Subject).as_text());
            r.BlobCount = static_cast<int32_t>(read_int_value(ds.value(col.Count)));
            r.Messages = W(ds.value(col.Messages).as_text());
            // A header record carries a single default blob entry whatever BlobCount says; the
            // real blobs are read by GetQueueRecord.
            r.Blobs.resize(1);
        }
        return list;
    });
}

AnsiString TnvWenkManager::GetQueueRecordHeadersXML(const String &QueueName, const String &UserName,
                                                    const String &StackId, const TIdType &SessionId,
                                                    int32_t RecordCount, const String &Filter) {
    TDocumentQueueRecords list;
    GetQueueRecordHeaders(QueueName, list, UserName, StackId, SessionId, RecordCount, Filter);
    AnsiString xml;
    // Taken after the database work, so a slow query does not hold up other XML calls. It covers
    // the reading of Message too, since the tool object is shared and another thread could replace
    // the text.
    std::lock_guard<std::mutex> lock(FQueueToolsLock);
    if (!FQueueTools->CreateDocumentListXML(list, xml))
        throw Exception(FQueueTools->Message);
    return xml;
}

void TnvWenkManager::GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id,
                                    bool IncludeBlobs, bool ParseMetaData, bool GetPageCount) {
    const std::string tacks = TableSql(MetaTableName), blobs = TableSql(BlobTableName);
    RunStatements(*FPool, [&](BorrowedConnection &c) {
        {
            // The inner block closes this data set before the same connection is used for the
            // blobs.
            db::DataSet ds =
                c->query("SELECT * FROM " + tacks + " WHERE ID = :ID", {{"ID", Id.Str()}});
            // Tested before InitQueueRecord, so an unknown id throws and leaves the caller's
            // record unchanged.
            if (ds.eof())
                throw Exception(u"queue record with id " + WId(Id) + u" not found!");
            InitQueueRecord(QueueItem);
            QueueItem.Id = TIdType(ds.text("ID"));
            QueueItem.State = StrToQueueState(W(ds.text("STATE")), nvQS_Unknown);
            QueueItem.CreationDate = read_stamp(ds.text("CREATIONDATE"));
            QueueItem.ChangeDate = read_stamp(ds.text("CHANGEDATE"));
            QueueItem.Priority = static_cast<int32_t>(read_int(ds, "PRIORITY"));
            QueueItem.UserName = W(ds.text("USERNAME"));
            QueueItem.Client = W(ds.text("CLIENT"));
            QueueItem.Application = W(ds.text("APPLICATION"));
            QueueItem.Subject = W(ds.text("SUBJECT"));
            QueueItem.MetaDataBuffer = ds.text("METADATA");
            QueueItem.MetaTableDataBuffer = ds.text("METATABLEDATA");
            QueueItem.ProcessLog = W(ds.text("PROCESSLOG"));
            QueueItem.Messages = W(ds.text("MESSAGES"));
        }
        // The raw XML stays in the two buffers either way. An empty buffer is not parsed.
        if (ParseMetaData) {
            if (!QueueItem.MetaDataBuffer.empty())
                QueueItem.MetaData = XMLToMetaData(QueueItem.MetaDataBuffer);
            if (!QueueItem.MetaTableDataBuffer.empty())
                QueueItem.MetaTableData = XMLToMetaTableData(QueueItem.MetaTableDataBuffer);
        }
        if (!IncludeBlobs)
            return;
        for (db::DataSet ds =
                 c->query("SELECT * FROM " + blobs + " WHERE TACKID = :ID ORDER BY SORTID",
                          {{"ID", Id.Str()}});
             !ds.eof(); ds.next()) {
            TnvBlob b;
            b.Id = ds.text("ID");
            b.BlobRefId = b.Id;
            b.Extension = W(ds.text("EXTENSION"));
            b.MimeType = W(ds.text("MIMETYPE"));
            b.BlobName = W(ds.text("BLOBNAME"));
            // The path is built from queue id, blob id and extension; the BLOBLINK column is not
            // consulted here, unlike in GetBlobLink.
            b.BlobLink = BlobFilePath(ds.text("QUEUEID"), b.Id, ds.text("EXTENSION"));
            b.BlobSize = read_int(ds, "BLOBSIZE");
            b.BlobDate = read_stamp(ds.text("CREATIONDATE"));
            b.Compressed = TnvConversion::SingleByteStrToBool(W(ds.text("COMPRESSED")));
            b.PageCount = static_cast<int32_t>(read_int(ds, "PAGECOUNT"));
            QueueItem.Blobs.push_back(std::move(b));
        }
        if (!GetPageCount)
            return;
        for (TnvBlob &b : QueueItem.Blobs) {
            // A count of 1 or more is taken as known. Any other is determined from the file and
            // stored, so later calls can skip the work; a result below 1 is stored as well and is
            // tried again next time.
            if (b.PageCount >= 1)
                continue;
            b.PageCount = TnvImaging::GetPageCount(b.BlobLink);
            c->execute("UPDATE " + blobs + " SET PAGECOUNT = :PAGECOUNT WHERE ID = :BLOBID",
                       {{"PAGECOUNT", b.PageCount}, {"BLOBID", b.Id}});
        }
    });
}

AnsiString TnvWenkManager::GetQueueRecordXML(const TIdType &Id, bool IncludeBlobs,
                                             bool GetPageCount) {
    TDocumentQueueRecord rec;
    // The metadata is left unparsed, so the record reaches the XML tool with the raw buffers.
    GetQueueRecord(rec, Id, IncludeBlobs, false, GetPageCount);
    AnsiString xml;
    std::lock_guard<std::mutex> lock(FQueueToolsLock);
    if (!FQueueTools->CreateDocumentXML(rec, xml, true))
        throw Exception(FQueueTools->Message);
    return xml;
}

String TnvWenkManager::GetBlobLink(const TIdType &BlobId) {
    return RunStatements(*FPool, [&](BorrowedConnection &c) {
        db::DataSet ds = c->query("SELECT ID,QUEUEID,BLOBLINK,EXTENSION FROM " +
                                      TableSql(BlobTableName) + " WHERE ID = :ID",
                                  {{"ID", BlobId.Str()}});
        if (ds.eof())
            throw Exception(u"blob record with id " + WId(BlobId) + u" not found!");
        // A stored link that contains a slash or backslash is a path and is returned as it stands.
        // A bare name or an empty link is replaced by the path built from the row, as in the
        // lists.
        const std::string link = ds.text("BLOBLINK");
        if (link.find('/') != std::string::npos || link.find('\\') != std::string::npos)
            return W(link);
        return BlobFilePath(ds.text("QUEUEID"), ds.text("ID"), ds.text("EXTENSION"));
    });
}

// A negative PageId asks for the stem without page and extension, which DeleteBlobRows uses to
// find the folder. Blob "AB12" with page 3 gives BlobPath followed by "cache/AB/AB12_00003.jpg".
// The id must not be blank, since it names both the folder and the file.
String TnvWenkManager::GetBlobAlternativeLink(const TIdType &BlobId, int32_t PageId) {
    const String id = WId(BlobId);
    CheckPathPart(id, u"blob id");
    if (PlainTrim(id).empty())
        throw Exception(u"invalid blob id \"\"");
    const String stem = BlobPath + u"cache/" + id.substr(0, 2) + u"/" + id;
    if (PageId < 0)
        return stem;
    // The longest possible text is an underscore, ten digits, ".jpg" and the closing zero, 16
    // bytes in all.
    char page[24];
    std::snprintf(page, sizeof page, "_%05d.jpg", PageId);
    return stem + W(page);
}

// A null BlobState means all states, and then Tacked and TackId have no effect: the tack
// conditions are added only together with a state.
void TnvWenkManager::ReadBlobList(const String &QueueName, const TnvQueueState *BlobState,
                                  bool Tacked, const String &TackId, const String &UserName,
                                  const String &StackId, TnvBlobs &Blobs) {
    Blobs.clear();
    const String tackId = PlainTrim(TackId);
    TnvWenkWorkQueueSnapshot queues;
    const TnvWenkWorkQueue *read = QueueToRead(QueueName, UserName, queues);
    if (!read)
        return;
    const TnvWenkWorkQueue &queue = *read;
    // Queues that are single-instance or work with editing sessions list the blobs of everybody,
    // so user and stack are ignored for them.
    const bool perUser = !queue.SingleInstance && !queue.SingleDocValidation;
    const std::string blobs = TableSql(BlobTableName);
    db::Params params;
    std::string sql;
    const std::string state = BlobState ? "STATE = :STATE AND " : "";
    if (BlobState)
        params.emplace_back("STATE", QueueStateToStr(*BlobState));
    params.emplace_back("QID", queue.Id.Str());
    if (perUser && !StackId.empty()) {
        sql = kReadBlobCols1 + blobs + " WHERE " + state + "QUEUEID = :QID AND STACKID = :STACKID";
        params.emplace_back("STACKID", U8(StackId));
    } else if (perUser) {
        sql =
            kReadBlobCols2 + blobs + " WHERE " + state + "QUEUEID = :QID AND USERNAME = :USERNAME";
        params.emplace_back("USERNAME", U8(UserName));
    } else {
        sql = kReadBlobCols3 + blobs + " WHERE " + state + "QUEUEID = :QID";
    }
    if (BlobState) {
        // Tacked without an id means the blobs of any tack that is IDLE; the state asked for in
        // BlobState applies to the blobs themselves and can be a different one.
        if (Tacked && tackId.empty()) {
            sql += " AND ( TACKID IN ( SELECT ID FROM " + TableSql(MetaTableName) +
                   " WHERE STATE = :TACKSTATE ) )";
            params.emplace_back("TACKSTATE", "IDLE");
        } else if (Tacked) {
            sql += " AND TACKID = :TACKID";
            params.emplace_back("TACKID", U8(tackId));
        } else {
            // A loose blob can have an empty or a null tack id. DeleteQueueRecord writes the empty
            // one when it keeps the blobs, so both have to be matched.
            sql += " AND ( TACKID = :TACKID OR TACKID IS NULL )";
            params.emplace_back("TACKID", "");
        }
    }
    // CREATIONDATE settles the order of blobs that share a sort id.
    sql += " ORDER BY SORTID,CREATIONDATE";
    Blobs = RunStatements(*FPool, [&](BorrowedConnection &c) {
        TnvBlobs list;
        for (db::DataSet ds = c->query(sql, params); !ds.eof(); ds.next()) {
            TnvBlob b;
            b.Id = ds.text("ID");
            b.BlobRefId = b.Id;
            b.TackId = ds.text("TACKID");
            b.SortId = static_cast<int32_t>(read_int(ds, "SORTID"));
            b.Extension = W(ds.text("EXTENSION"));
            b.MimeType = W(ds.text("MIMETYPE"));
            b.BlobName = W(ds.text("BLOBNAME"));
            b.BlobLink = BlobFilePath(ds.text("QUEUEID"), b.Id, ds.text("EXTENSION"));
            b.BlobSize = read_int(ds, "BLOBSIZE");
            b.BlobDate = read_stamp(ds.text("CREATIONDATE"));
            b.Compressed = TnvConversion::SingleByteStrToBool(W(ds.text("COMPRESSED")));
            b.State = StrToQueueState(W(ds.text("STATE")), nvQS_Unknown);
            list.push_back(std::move(b));
        }
        return list;
    });
}

void TnvWenkManager::GetBlobList(const String &QueueName, TnvQueueState BlobState, bool Tacked,
                                 const String &TackId, const String &UserName,
                                 const String &StackId, TnvBlobs &Blobs) {
    // The pointer refers to this call's own parameter, which outlives the read.
    ReadBlobList(QueueName, &BlobState, Tacked, TackId, UserName, StackId, Blobs);
}

void TnvWenkManager::GetBlobList(const String &QueueName, const String &UserName,
                                 const String &StackId, TnvBlobs &Blobs) {
    ReadBlobList(QueueName, nullptr, false, String(), UserName, StackId, Blobs);
}

AnsiString TnvWenkManager::BlobListXML(const TnvBlobs &Blobs) {
    AnsiString xml;
    // As in the other XML calls, the lock covers both the shared tool object and its error text.
    std::lock_guard<std::mutex> lock(FQueueToolsLock);
    if (!FQueueTools->CreateBlobListXML(Blobs, xml))
        throw Exception(FQueueTools->Message);
    return xml;
}

AnsiString TnvWenkManager::GetBlobListXML(const String &QueueName, TnvQueueState BlobState,
                                          bool Tacked, const String &TackId, const String &UserName,
                                          const String &StackId) {
    TnvBlobs blobs;
    // The list is complete before BlobListXML takes the tool lock, so the two are not held up by
    // each other.
    GetBlobList(QueueName, BlobState, Tacked, TackId, UserName, StackId, blobs);
    return BlobListXML(blobs);
}

AnsiString TnvWenkManager::GetBlobListXML(const String &QueueName, const String &UserName,
                                          const String &StackId) {
    TnvBlobs blobs;
    GetBlobList(QueueName, UserName, StackId, blobs);
    return BlobListXML(blobs);
}

} // namespace nv
