// Reading, counting, listing, modifying and claiming queue records.
#include "queue/nvQueueManager.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvConversion.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvMD5.h"
#include "system/nvPathCheck.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace nv {

using namespace queue_detail;

namespace {

// Reads documents from the queue table and rewrites their headers. A document is a group of rows
// with one ID: the row with SUBID 0 holds its header and may hold a blob, further rows hold more
// blobs, so counts and lists look at SUBID 0 alone. The reading methods hold DatabaseLock, clear
// Message and turn an exception into a failed result through Fail. ReadRecord can hand out a token
// with the state and change date it saw; ModifyRecord, given that token, rewrites the row only
// while both still match. Writes run inside WriteWithRepeats as a lambda that may run more than
// once, so it must not consume what a second run needs.
constexpr const char *kHeaderColumns =
    "ID,SUBID,STACKID,STATE,TASK,RETRIES,CREATIONDATE,CHANGEDATE,RETRYDATE,PRIORITY,USERNAME,"
    "CLIENT,APPLICATION,ORIGIN,BLOBNAME,SUBJECT,MESSAGES";

// A field of the current row as text; empty when the table lacks the column or it is NULL.
std::string col(const db::DataSet &ds, std::string_view name) {
    // Since a missing column reads like an empty one, the same readers serve lists that select
    // only some columns.
    const int i = ds.field_index(name);
    return i < 0 ? std::string() : ds.value(static_cast<size_t>(i)).as_text();
}
String wcol(const db::DataSet &ds, std::string_view name) {
    return Utf8ToString(col(ds, name));
}
// A missing column and a value the driver cannot turn into a number both give 0, so callers cannot
// tell these from a stored 0.
int64_t icol(const db::DataSet &ds, std::string_view name) {
    const int i = ds.field_index(name);
    if (i < 0)
        return 0;
    const db::Value v = ds.value(static_cast<size_t>(i));
    try {
        return v.as_int64();
    } catch (const db::DbError &) {
        return 0;
    }
}
// A result of 0 stands for no date: it is returned for empty text and for text neither reader
// understands, so a damaged date does not stop a record from loading.
TDateTime dcol(const db::DataSet &ds, std::string_view name) {
    const std::string t = col(ds, name);
    if (t.empty())
        return 0;
    // The form the queue writes, "DDDDDDDDhTTTTTTTTh", read directly; other forms through the
    // tolerant reader.
    if (t.size() == 18 && t[8] == 'h' && t[17] == 'h') {
        int64_t parts[2] = {0, 0};
        bool ok = true;
        for (int p = 0; p < 2 && ok; ++p)
            for (int i = 0; i < 8; ++i) {
                // Each group has 8 digits and a closing "h", so the second group starts at index
                // 9.
                const char c = t[static_cast<size_t>(p * 9 + i)];
                const int d = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
                if (d < 0) {
                    ok = false;
                    break;
                }
                // Builds the number digit by digit in base 16: "000A955A" runs through 10, 169,
                // 2709 and 43349 to 693594. Eight digits fit easily into 64 bits, so the range can
                // be tested afterwards.
                parts[p] = parts[p] * 16 + d;
            }
        // The first part is a day number and must be positive and fit 32 bits; the second is
        // milliseconds within a day, below 24 * 60 * 60 * 1000 = 86400000. "0036EE80" is 3600000,
        // one hour. Values outside go on to the tolerant reader.
        if (ok && parts[0] > 0 && parts[0] <= INT32_MAX && parts[1] < 86400000) {
            TTimeStamp ts;
            ts.Date = static_cast<int32_t>(parts[0]);
            ts.Time = static_cast<int32_t>(parts[1]);
            return TimeStampToDateTime(ts);
        }
    }
    try {
        return TnvDateTime::TimeStampStrToDateTime(Utf8ToString(t));
    } catch (const std::exception &) {
        return 0;
    }
}

// The columns of who stored the record, from where, and what it is about.
void read_who_and_what(const db::DataSet &ds, TDocumentQueueRecord &r) {
    r.UserName = wcol(ds, "USERNAME");
    r.Client = wcol(ds, "CLIENT");
    r.Application = wcol(ds, "APPLICATION");
    r.Origin = wcol(ds, "ORIGIN");
    r.Subject = wcol(ds, "SUBJECT");
    r.Messages = wcol(ds, "MESSAGES");
}

// One entry of a header list: a zeroed record with exactly one blob.
TDocumentQueueRecord header_entry(const db::DataSet &ds) {
    TDocumentQueueRecord r;
    r.Version = 0;
    r.Id = TIdType(col(ds, "ID"));
    r.StackId = TIdType(col(ds, "STACKID"));
    // A state or task name that is not recognized becomes the unknown value instead of failing the
    // whole list.
    r.State = StrToQueueState(wcol(ds, "STATE"), nvQS_Unknown);
    r.Task = StrToQueueTask(wcol(ds, "TASK"), nvQT_Unknown);
    r.Retries = static_cast<int32_t>(icol(ds, "RETRIES"));
    r.CreationDate = dcol(ds, "CREATIONDATE");
    r.ChangeDate = dcol(ds, "CHANGEDATE");
    r.RetryDate = dcol(ds, "RETRYDATE");
    r.Priority = static_cast<int32_t>(icol(ds, "PRIORITY"));
    read_who_and_what(ds, r);
    // Lists carry no blob contents; this single entry exists to hold the blob name of the document
    // row.
    r.Blobs.resize(1);
    r.Blobs[0].BlobName = wcol(ds, "BLOBNAME");
    return r;
}

// The filter's conditions, each "COLUMN = :COLUMN", in the order of the columns, with their
// values.
std::vector<std::string> filter_conditions(const TnvQueueFilter &f, db::Params &params) {
    std::vector<std::string> c;
    // Only the column name, a literal from the calls below, enters the statement; the value is
    // bound. An empty filter member adds nothing, so a filter with just State set gives the one
    // condition "STATE = :STATE".
    const auto add = [&](const char *column, const std::string &value) {
        if (value.empty())
            return;
        c.push_back(std::string(column) + " = :" + column);
        params.emplace_back(column, db::Value(value));
    };
    add("STATE", f.State);
    add("TASK", f.Task);
    add("RETRIES", f.Retries);
    add("PRIORITY", f.Priority);
    add("APPLICATION", u8(f.Application));
    add("ORIGIN", u8(f.Origin));
    add("PROJECT", u8(f.Project));
    add("USERNAME", u8(f.Username));
    // The filter calls it Host, the table CLIENT.
    add("CLIENT", u8(f.Host));
    return c;
}

// The LIKE pattern of a search value: "%" + value + "%" with "*" as "%", "%%" as "%" and "?"
// as "_"; "!" is the escape character of the statement, so the value's own "!" is doubled.
std::string search_pattern(const std::string &v) {
    // For "a*b?" the steps give "%a*b?%", then "%a%b?%", and at the end "%a%b_%". The outer signs
    // make the search find the value anywhere in a column.
    std::string p = "%" + v + "%";
    std::string r;
    for (char ch : p)
        r.push_back(ch == '*' ? '%' : ch);
    p.clear();
    for (size_t i = 0; i < r.size(); ++i) {
        p.push_back(r[i]);
        // Joins signs in pairs, so three in a row become two, which match the same texts as one.
        if (r[i] == '%' && i + 1 < r.size() && r[i + 1] == '%')
            ++i;
    }
    r.clear();
    for (char ch : p) {
        if (ch == '?')
            r.push_back('_');
        else if (ch == '!')
            r += "!!";
        else
            r.push_back(ch);
    }
    return r;
}

// These names are written into the statement as they are, so they have to be literals naming real
// columns. Each is compared with the pattern, while ID, STATE and TASK are compared with the whole
// search value.
constexpr const char *kSearchColumns[] = {
    "APPLICATION",      "ORIGIN",        "PROJECT",      "USERNAME",      "CLIENT",
    "DESTINATION",      "EXPORTTITLE",   "EXTENSION",    "MIMETYPE",      "BLOBNAME",
    "PROCESSLOG",       "EXPORTSERVICE", "ENGINEBUFFER", "CONVERTSCHEME", "SCRIPTSCHEME",
    "POSTSCRIPTSCHEME", "EXPORTSCHEME",  "METADATA"};

} // namespace

// Prefix ends with an open parenthesis, which is closed here after the error's text. The result is
// false so that callers can return the call directly; GetQueueRecordCount ignores it and returns
// -1.
bool TnvQueueManager::Fail(const String &Prefix, const std::exception &e) {
    const String failure = Prefix + error_text(e) + u")";
    // The check may rebuild the connection and report that; the caller learns what failed.
    CheckADOConnection();
    Message = failure;
    return false;
}

// False means either that there is no document row or that the check failed. Message tells them
// apart: it stays empty when the query ran.
bool TnvQueueManager::QueueRecordExists(const AnsiString &Id) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    try {
        db::Query &q = Prepared("SELECT COUNT(*) AS RECORDCOUNT FROM " + TableSql() +
                                " WHERE ID = :ID AND SUBID = 0");
        q.bind("ID", db::Value(Id));
        return q.open().value("RECORDCOUNT").as_int64() > 0;
    } catch (const std::exception &e) {
        return Fail(u"error checking record existence (", e);
    }
}

bool TnvQueueManager::GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id,
                                     int32_t SubId, bool BlobData) {
    return ReadRecord(QueueItem, Id, SubId, BlobData, nullptr);
}

bool TnvQueueManager::GetQueueRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id,
                                     int32_t SubId, bool BlobData, TnvQueueRecordToken &Token) {
    return ReadRecord(QueueItem, Id, SubId, BlobData, &Token);
}

// With a negative SubId the whole document is read, header and blobs; otherwise just the one row
// is read for its blob, and the header members stay as InitQueueRecord left them, apart from Id.
// Token is filled only in the first case, so after reading a single row it is not held.
bool TnvQueueManager::ReadRecord(TDocumentQueueRecord &QueueItem, const TIdType &Id, int32_t SubId,
                                 bool BlobData, TnvQueueRecordToken *Token) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    if (Token)
        *Token = TnvQueueRecordToken();
    try {
        InitQueueRecord(QueueItem);
        QueueItem.Id = Id;
        const std::string table = TableSql();
        // The header is taken from the first row returned, so the order by SUBID is needed to make
        // that the document row.
        db::Query &q =
            SubId < 0
                ? Prepared("SELECT * FROM " + table + " WHERE ID = :JOBID ORDER BY SUBID")
                : Prepared("SELECT * FROM " + table + " WHERE ID = :JOBID AND SUBID = :SUBID");
        q.bind("JOBID", db::Value(Id.Str()));
        if (SubId >= 0)
            q.bind("SUBID", db::Value(SubId));
        // Marks the row that supplies the header and, if still true after the loop, that no row
        // was found.
        bool first = true;
        for (db::DataSet ds = q.open(); !ds.eof(); ds.next()) {
            if (first && SubId < 0) {
                TDocumentQueueRecord &r = QueueItem;
                r.Id = TIdType(col(ds, "ID"));
                r.StackId = TIdType(col(ds, "STACKID"));
                r.StateStr = col(ds, "STATE");
                r.State = StrToQueueState(Utf8ToString(r.StateStr), nvQS_Unknown);
                r.TaskStr = col(ds, "TASK");
                r.Task = StrToQueueTask(Utf8ToString(r.TaskStr), nvQT_Unknown);
                r.Retries = static_cast<int32_t>(icol(ds, "RETRIES"));
                r.Priority = static_cast<int32_t>(icol(ds, "PRIORITY"));
                r.CreationDate = dcol(ds, "CREATIONDATE");
                r.ChangeDate = dcol(ds, "CHANGEDATE");
                // The token must describe the document row, which the conditional rewrite compares
                // with. It keeps the raw column texts, because that comparison is one of text and
                // a date converted and written back might be spelled differently.
                if (Token && col(ds, "SUBID") == "0") {
                    Token->State = r.StateStr;
                    Token->ChangeDate = col(ds, "CHANGEDATE");
                }
                r.RetryDate = dcol(ds, "RETRYDATE");
                read_who_and_what(ds, r);
                r.Project = wcol(ds, "PROJECT");
                r.Destination = wcol(ds, "DESTINATION");
                r.ExportTitle = wcol(ds, "EXPORTTITLE");
                r.ProcessLog = wcol(ds, "PROCESSLOG");
                r.ExportService = wcol(ds, "EXPORTSERVICE");
                r.EngineBuffer = wcol(ds, "ENGINEBUFFER");
                r.ScriptBuffer = wcol(ds, "SCRIPTBUFFER");
                r.ConvertScheme = wcol(ds, "CONVERTSCHEME");
                r.ScriptScheme = wcol(ds, "SCRIPTSCHEME");
                r.PostScriptScheme = wcol(ds, "POSTSCRIPTSCHEME");
                r.ExportScheme = wcol(ds, "EXPORTSCHEME");
                r.CheckSum = TIdType(col(ds, "CHECKSUM"));
                r.KeyHash = TIdType(col(ds, "KEYHASH"));
                r.MetaDataBuffer = col(ds, "METADATA");
                r.MetaTableDataBuffer = col(ds, "METATABLEDATA");
                r.MetaData.clear();
                // The buffer stays in the record beside the parsed form. If it does not parse, the
                // exception fails the whole read.
                if (!r.MetaDataBuffer.empty())
                    r.MetaData = XMLToMetaData(r.MetaDataBuffer);
                if (!r.MetaTableDataBuffer.empty())
                    r.MetaTableData = XMLToMetaTableData(r.MetaTableDataBuffer);
            }
            first = false;
            // A blob row counts by its sub-id (zero-byte blobs too); the document row holds a
            // blob when it names one.
            const int64_t sub = icol(ds, "SUBID");
            const int64_t size = icol(ds, "BLOBSIZE");
            // A document row of size 0 with no blob name and no link is only a header and adds no
            // blob. A row with SUBID 1 and size 0 still adds one.
            if (sub == 0 && size <= 0 && col(ds, "BLOBNAME").empty() && col(ds, "BLOBLINK").empty())
                continue;
            TnvBlob b;
            b.Extension = wcol(ds, "EXTENSION");
            b.MimeType = wcol(ds, "MIMETYPE");
            b.BlobName = wcol(ds, "BLOBNAME");
            b.DocType = wcol(ds, "DOCTYPE");
            const String link = file_name_part(wcol(ds, "BLOBLINK"));
            // The link is joined to this manager's BlobPath. An empty one stays empty, as
            // otherwise it would point at the directory itself.
            b.BlobLink = link.empty() ? String() : BlobPath + link;
            b.BlobSize = size;
            b.BlobPartId = static_cast<int32_t>(icol(ds, "BLOBPARTID"));
            b.Partitioned = TnvConversion::SingleByteStrToBool(wcol(ds, "PARTITIONED"));
            b.Compressed = TnvConversion::SingleByteStrToBool(wcol(ds, "COMPRESSED"));
            if (BlobData) {
                b.BlobData = col(ds, "BLOBDATA");
                // The flag is cleared together with the unpacking, so nobody unpacks the data a
                // second time. When the data is not asked for, Compressed keeps the stored value.
                if (b.Compressed && !b.BlobData.empty()) {
                    b.BlobData = TnvStringsCompress::DecompressString(b.BlobData);
                    b.Compressed = false;
                }
            }
            QueueItem.Blobs.push_back(std::move(b));
        }
        if (first) {
            Message = u"queue item with id " + AnsiToString(Id.Str()) + u" not found!";
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        // The token may already be filled from the first row when a later one fails. It is reset
        // so that a failed read leaves nothing a conditional rewrite could rely on.
        if (Token)
            *Token = TnvQueueRecordToken();
        return Fail(u"loading queue record exception (", e);
    }
}

// Counts documents, not rows. A failure gives -1, so 0 does mean that no document matches.
int32_t TnvQueueManager::GetQueueRecordCount(const TnvQueueFilter &Filter) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    try {
        db::Params params;
        std::string sql = "SELECT COUNT(*) AS RECORDCOUNT FROM " + TableSql() + " WHERE SUBID = 0";
        for (const std::string &c : filter_conditions(Filter, params))
            sql += " AND " + c;
        db::Query &q = Prepared(sql); // one text per filter form, resp. per batch size
        for (const auto &[name, value] : params)
            q.bind(name, value);
        return static_cast<int32_t>(q.open().value("RECORDCOUNT").as_int64());
    } catch (const std::exception &e) {
        Fail(u"error reading queue size (", e);
        return -1;
    }
}

// Returns one page of documents in any state. The ID at the end of the sort order settles ties of
// priority and creation date, so the same documents do not change places between pages. Negative
// counts are refused, not passed on: SQLite, for one, reads a negative LIMIT as no limit.
bool TnvQueueManager::GetQueueRecordHeader(TDocumentQueueRecords &QueueList, int32_t Start,
                                           int32_t RecordCount, const TnvQueueFilter &Filter) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    try {
        QueueList.clear();
        if (RecordCount < 0)
            throw Exception(u"invalid record count " + Utf8ToString(std::to_string(RecordCount)));
        db::Params params;
        std::string where;
        for (const std::string &c : filter_conditions(Filter, params))
            where += " AND " + c;
        if (!Filter.SearchValue.empty()) {
            // The search value and its pattern are bound, never written into the statement.
            const std::string v = u8(Filter.SearchValue);
            where += " AND (ID = :SEARCHVALUE OR STATE = :SEARCHVALUE OR TASK = :SEARCHVALUE";
            for (const char *column : kSearchColumns)
                where += std::string(" OR ") + column + " LIKE :SEARCHPATTERN ESCAPE '!'";
            where += ")";
            params.emplace_back("SEARCHVALUE", db::Value(v));
            params.emplace_back("SEARCHPATTERN", db::Value(search_pattern(v)));
        }
        // For these two the server cuts out the page: Start 20 and RecordCount 10 give LIMIT 10
        // OFFSET 20. For the others the rows before Start are stepped over below and the reading
        // stops after RecordCount entries.
        const bool limit = DatabaseType == nvDBT_SQLite || DatabaseType == nvDBT_MySQL;
        std::string sql = std::string("SELECT ") + kHeaderColumns + " FROM " + TableSql() +
                          " WHERE SUBID = 0" + where + " ORDER BY PRIORITY DESC, CREATIONDATE, ID";
        if (limit)
            sql += " LIMIT " + std::to_string(RecordCount) + " OFFSET " +
                   std::to_string(std::max(Start, 0));
        CheckIdle(); // not a prepared statement, which would check the session
        db::Query q(*ADOConnection, sql); // the text varies with the filter and page
        for (const auto &[name, value] : params)
            q.bind(name, value);
        db::DataSet ds = q.open();
        if (!limit)
            for (int32_t i = 0; i < Start && !ds.eof(); ++i)
                ds.next();
        // The test on the size is what ends the page where the statement has no LIMIT.
        for (; !ds.eof() && static_cast<int32_t>(QueueList.size()) < RecordCount; ds.next())
            QueueList.push_back(header_entry(ds));
        return true;
    } catch (const std::exception &e) {
        return Fail(u"error reading queue records (", e);
    }
}

// Unlike the paged form, this one lists only documents in the idle state, from the front of the
// queue.
bool TnvQueueManager::GetQueueRecordHeader(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                                           const TnvQueueTasks &QueueTasks) {
    return ReadWaiting(QueueList, RecordCount, QueueTasks, false);
}

namespace read_detail {

// The clause of a reading that passes over rows another session holds locked, in the dialect
// of the server of Version ("MariaDB 10.11.000019", "MySQL 8.0.36"): MariaDB from 10.6, MySQL
// from 8.0. The rows read are locked for sharing only while the reading runs. Empty for a
// server without it.
std::string skip_held_clause(const std::string &Version) {
    const bool maria = db::ascii_upper(Version).find("MARIADB") != std::string::npos;
    const size_t digit = Version.find_first_of("0123456789");
    if (digit == std::string::npos)
        return {};
    int major = 0, minor = 0;
    // One number is enough, with minor then staying 0. "MariaDB 10.11.000019" gives 10 and 11 and
    // gets the clause; "MySQL 5.7" gives 5 and 7 and gets none.
    if (std::sscanf(Version.c_str() + digit, "%d.%d", &major, &minor) < 1)
        return {};
    if (maria)
        return major > 10 || (major == 10 && minor >= 6) ? " LOCK IN SHARE MODE SKIP LOCKED"
                                                         : std::string();
    return major >= 8 ? " FOR SHARE SKIP LOCKED" : std::string();
}

} // namespace read_detail

// Lists idle documents by priority, then age. SkipHeld passes over locked rows where the server
// can do that; elsewhere it changes nothing. The list is cleared only after the task check, so a
// refused task set leaves the caller's list as it was.
bool TnvQueueManager::ReadWaiting(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                                  const TnvQueueTasks &QueueTasks, bool SkipHeld) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    Message.clear();
    try {
        std::string tasks;
        // Only export and Pluvex tasks are selectable; a set of others selects nothing, which
        // every database refuses alike.
        if (!QueueTasks.Empty() && !QueueTasks.Contains(nvQT_Export) &&
            !QueueTasks.Contains(nvQT_Pluvex))
            throw Exception(u"empty task list");
        // An empty set means no restriction. With both tasks the text becomes " AND TASK IN
        // (:EXPORTTASK,:PLUVEXTASK) "; the check above makes sure that the parentheses are never
        // left empty.
        if (!QueueTasks.Empty()) {
            tasks = " AND TASK IN (";
            if (QueueTasks.Contains(nvQT_Export))
                tasks += ":EXPORTTASK";
            if (QueueTasks.Contains(nvQT_Export) && QueueTasks.Contains(nvQT_Pluvex))
                tasks += ",";
            if (QueueTasks.Contains(nvQT_Pluvex))
                tasks += ":PLUVEXTASK";
            tasks += ") ";
        }
        QueueList.clear();
        if (RecordCount < 0)
            throw Exception(u"invalid record count " + Utf8ToString(std::to_string(RecordCount)));
        const std::string n = std::to_string(RecordCount);
        // The blank at the end, here or after the task list, is needed because the sort clause is
        // appended without one.
        const std::string where =
            " FROM " + TableSql() + " WHERE SUBID = 0 AND STATE = :IDLESTATE " + tasks;
        const std::string from = std::string(kHeaderColumns) + where;
        const std::string order = "ORDER BY PRIORITY DESC, CREATIONDATE, ID";
        const std::string skip =
            SkipHeld && DatabaseType == nvDBT_MySQL
                ? read_detail::skip_held_clause(ADOConnection->server_version())
                : std::string();
        std::string sql;
        switch (DatabaseType) {
        case nvDBT_MSSQL:
            sql = "SELECT TOP " + n + " " + from + order;
            break;
        case nvDBT_MySQL:
            // The locking clause has to come after LIMIT in this dialect, so it is appended last.
            sql = "SELECT " + from + order + " LIMIT 0," + n + skip;
            break;
        case nvDBT_SQLite:
            sql = "SELECT " + from + order + " LIMIT 0," + n;
            break;
        case nvDBT_Oracle:
            sql = "SELECT " + from + " AND ROWNUM <= " + n + " " + order;
            break;
        default:
            throw Exception(u"unsupported database type");
        }
        // One text per filter form, resp. per batch size.
        const auto prepared = [&](const std::string &Sql) -> db::Query & {
            // Binds just the placeholders that the text contains, following the same tests that
            // built the task list. Both the main read and the check below use it, so their
            // conditions cannot drift apart.
            db::Query &q = Prepared(Sql);
            q.bind("IDLESTATE", db::Value("IDLE"));
            if (QueueTasks.Contains(nvQT_Export))
                q.bind("EXPORTTASK", db::Value("EXPORT"));
            if (QueueTasks.Contains(nvQT_Pluvex))
                q.bind("PLUVEXTASK", db::Value("PLUVEX"));
            return q;
        };
        for (db::DataSet ds = prepared(sql).open();
             !ds.eof() && static_cast<int32_t>(QueueList.size()) < RecordCount; ds.next())
            QueueList.push_back(header_entry(ds));
        // Now and then the same read without passing over locked rows: the documents only it
        // finds are held locked by another session (a claim whose answer was lost, a long
        // transaction), and one held so for longer than a lease is named.
        if (!skip.empty() && claims_->PassedOverCheckDue()) {
            // If the list holds A and C and the plain read finds A, B and C, then B is passed on.
            // The call below is made even when nothing was passed over.
            std::vector<std::string> passed;
            for (db::DataSet ds = prepared("SELECT ID" + where + order + " LIMIT 0," + n).open();
                 !ds.eof(); ds.next()) {
                const std::string id = col(ds, "ID");
                if (std::none_of(QueueList.begin(), QueueList.end(),
                                 [&](const TDocumentQueueRecord &r) { return r.Id.Str() == id; }))
                    passed.push_back(id);
            }
            claims_->PassedOver(passed);
        }
        return true;
    } catch (const std::exception &e) {
        return Fail(u"error reading queue records (", e);
    }
}

bool TnvQueueManager::ModifyQueueRecord(TDocumentQueueRecord &Rec, const String &UserName) {
    return ModifyRecord(Rec, UserName, nullptr, nullptr);
}

// Rewrites the header of the document row. Without Expected any existing row is overwritten; with
// it the row must still hold that state and change date. Stored receives the new pair on success
// only. Gone, when given, is set if the row no longer exists, so the caller can tell that from a
// row someone else changed.
bool TnvQueueManager::ModifyRecord(TDocumentQueueRecord &Rec, const String &UserName,
                                   const TnvQueueRecordToken *Expected, TnvQueueRecordToken *Stored,
                                   bool *Gone) {
    if (!ADOConnection->is_open())
        CheckADOConnection();
    Message.clear();
    if (Rec.Id.Length == 0) {
        Message = u"empty record id detected";
        return false;
    }
    const std::string id = Rec.Id.Str();
    const String prefix = u"error modifying queue record (";
    const String notFound = u"record with id " + AnsiToString(id) + u" not found in database!";
    bool fillMeta = false, fillTable = false, applied = false;
    AnsiString metaBuffer, tableBuffer;
    String log;
    // The record takes the completed buffers and the new log line once its row is known to be
    // there.
    const auto apply = [&] {
        // The buffers are moved out, so a second run would overwrite the record with emptied
        // strings. The flag makes repeated calls harmless.
        if (applied)
            return;
        if (fillMeta)
            Rec.MetaDataBuffer = std::move(metaBuffer);
        if (fillTable)
            Rec.MetaTableDataBuffer = std::move(tableBuffer);
        Rec.ProcessLog = std::move(log);
        applied = true;
    };
    try {
        // A buffer that already has text is written as it is, even if MetaData was changed since;
        // to have it rebuilt the caller empties it first. The table buffer is rebuilt only if
        // there are rows to put in. Building both here means that a conversion error stops before
        // anything is written.
        fillMeta = plain_trim(Rec.MetaDataBuffer).empty();
        fillTable = plain_trim(Rec.MetaTableDataBuffer).empty() && !Rec.MetaTableData.Rows.empty();
        metaBuffer = fillMeta ? MetaDataToXML(Rec.MetaData) : AnsiString();
        tableBuffer = fillTable ? MetaTableDataToXML(Rec.MetaTableData) : AnsiString();
    } catch (const std::exception &e) {
        return Fail(prefix, e);
    }
    const String line = AnsiToString(TnvConsoleTools::CreateLogText(
        nvLog_Modify, u"document modified (" + UserName + u")", Now(), u"localhost"));
    log = Rec.ProcessLog.empty() ? line : plain_trim(Rec.ProcessLog) + u"\r\n" + line;
    // The new change date differs from the expected one, so a second conditional rewrite in
    // the same millisecond still sees this one. It tells a rewrite whose answer a broken
    // connection took from one that did not happen.
    std::string changed = stamp(Now());
    // Dates count in days, so 1 / 86400000 is one millisecond.
    if (Expected && changed == Expected->ChangeDate)
        changed = stamp(Now() + 1.0 / 86400000.0);
    // Out of the claimed states the write ends the process's claim, into one it claims the
    // document for this manager unless the process holds it. The holder's rewrite that keeps
    // the document claimed is checked against its claim in its own statement.
    const bool claimed = IsClaimedQueueState(Rec.State);
    bool missing = false;
    WriteRepeat repeat;
    repeat.Ids = {id};
    repeat.Effect = claimed ? ClaimEffect::Enter : ClaimEffect::End;
    repeat.Form = claimed ? WriteForm::OneStatement : WriteForm::Transaction;
    // After a lost answer the row is looked up by this state and change date: if it holds both,
    // the rewrite did happen.
    repeat.Landed = RowsHold({id}, Rec.State, changed);
    repeat.Prefix = prefix;
    const TnvClaimResult result = WriteWithRepeats(repeat, [&](ClaimedWrite &write) {
        const std::string table = TableSql();
        const auto rowExists = [&] {
            db::Query &exists =
                Prepared("SELECT ID FROM " + table + " WHERE ID = :KEYNAME AND SUBID = 0");
            exists.bind("KEYNAME", db::Value(id));
            return !exists.open().eof();
        };
        // The plain rewrite looks for the row first; the conditional one learns it from its
        // own row count, and asks only when no row matched.
        missing = false;
        if (!Expected && !rowExists()) {
            missing = true;
            return nvCR_Missed;
        }
        if (!Expected)
            apply();
        // Once apply has run, metaBuffer has been moved into the record, so a repeated attempt
        // must take the text from there. The checksum below has to be computed over the very text
        // that is stored.
        const AnsiString &meta = applied || !fillMeta ? Rec.MetaDataBuffer : metaBuffer;
        db::Query &q = Prepared(state_change_sql(
            table,
            StateChange()
                .Set(", TASK = :TASK, RETRIES = :RETRIES, RETRYDATE = :RETRYDATE, CHECKSUM = "
                     ":CHECKSUM, "
                     "KEYHASH = :KEYHASH, PRIORITY = :PRIORITY, USERNAME = :USERNAME, CLIENT = "
                     ":CLIENT, "
                     "APPLICATION = :APPLICATION, ORIGIN = :ORIGIN, PROJECT = :PROJECT, "
                     "DESTINATION = "
                     ":DESTINATION, EXPORTTITLE = :EXPORTTITLE, METADATA = :METADATA, "
                     "METATABLEDATA = "
                     ":METATABLEDATA, PROCESSLOG = :PROCESSLOG, EXPORTSERVICE = :EXPORTSERVICE, "
                     "ENGINEBUFFER = :ENGINEBUFFER, CONVERTSCHEME = :CONVERTSCHEME, SCRIPTSCHEME = "
                     ":SCRIPTSCHEME, POSTSCRIPTSCHEME = :POSTSCRIPTSCHEME, EXPORTSCHEME = "
                     ":EXPORTSCHEME, "
                     "SCRIPTBUFFER = :SCRIPTBUFFER, SUBJECT = :SUBJECT, MESSAGES = :MESSAGES")
                .Where(std::string(Expected
                                       ? " AND STATE = :OLDSTATE AND CHANGEDATE = :OLDCHANGEDATE"
                                       : "") +
                       write.condition())));
        q.bind("NEWSTATE", db::Value(QueueStateToStr(Rec.State)))
            .bind("TASK", db::Value(QueueTaskToStr(Rec.Task)))
            .bind("RETRIES", db::Value(Rec.Retries))
            .bind("CHANGEDATE", db::Value(changed))
            .bind("RETRYDATE", db::Value(stamp(Rec.RetryDate)))
            .bind("CHECKSUM", db::Value(TnvMD5::GetMD5FromString(id + QueueCheckSumSalt + meta)))
            .bind("KEYHASH", db::Value(CreateMetaKeyHash(Rec.MetaData).Str()))
            .bind("ID", db::Value(id));
        bind_record_fields(q, Rec);
        // A conditional rewrite leaves Rec untouched until the row's fate is known, so the
        // completed buffers and the log line are bound here in place of the record's own values.
        if (!applied) {
            if (fillMeta)
                q.bind("METADATA", db::Value::binary(metaBuffer));
            if (fillTable)
                q.bind("METATABLEDATA", db::Value::binary(tableBuffer));
            q.bind("PROCESSLOG", db::Value(u8(log)));
        }
        if (Expected)
            q.bind("OLDSTATE", db::Value(Expected->State))
                .bind("OLDCHANGEDATE", db::Value(Expected->ChangeDate));
        write.bind(q);
        // The row may vanish between the test above and this statement (another runner).
        const int64_t rows = q.execute();
        write.checked(rows);
        // No row changed. For the plain rewrite this means that the row is gone. For the
        // conditional one it may also have another state or date, so the row is looked up to tell
        // the two apart.
        if (rows != 1) {
            missing = !Expected || !rowExists();
            return nvCR_Missed;
        }
        if (claimed)
            write.changed({id});
        write.commit();
        return nvCR_Taken;
    });
    if (result == nvCR_Missed && missing) {
        // Without Gone this is an ordinary failure, including the connection check in Fail. With
        // it the outcome is reported through the flag and the same kind of message, without that
        // check.
        if (!Gone)
            return Fail(prefix, Exception(notFound));
        *Gone = true;
        Message = prefix + notFound + u")";
        return false;
    }
    if (result == nvCR_Missed) {
        // The row exists, so Rec takes the buffers and the log line although nothing was stored.
        // Stored keeps the old pair: trying again with it misses again until the document is read
        // anew.
        apply();
        Message =
            u"record " + AnsiToString(id) + u" was changed by another process since it was loaded";
        return false;
    }
    if (result != nvCR_Taken)
        return false;
    apply();
    if (Stored) {
        // Exactly the texts that were bound, so the next conditional rewrite can match them
        // without reading the document again.
        Stored->State = QueueStateToStr(Rec.State);
        Stored->ChangeDate = changed;
    }
    // The header is stored: a document log that cannot be written does not undo that.
    for (const TnvMetaField &f : Rec.MetaData)
        TryDocLog(u"meta", nvLog_Meta,
                  f.IntField + u" [" + f.Value + u"] " + TnvTypes::GetVarTypeStr(f.VarType), id,
                  u"SYSTEM");
    TryDocLog(u"subject", nvLog_Subject, Rec.Subject, id, u"SYSTEM");
    TryDocLog(u"modify", nvLog_Modify, u"document modified in processing queue", id, UserName,
              Rec.Application, Rec.MetaData);
    // Whatever the log calls may have left in Message must not look like a failure of the stored
    // header.
    Message.clear();
    return true;
}

// Writes the script text alone. STATE and CHANGEDATE are not touched, so a token read before this
// call still matches in a conditional rewrite.
bool TnvQueueManager::SetScriptBuffer(const AnsiString &Id, const String &BufferData) {
    WriteRepeat repeat; // the same text written again does no harm
    repeat.Ids = {Id};
    repeat.Effect = ClaimEffect::Keep;
    // The holder's write is checked against its claim in its own statement: the claim's row is
    // not held locked while the text goes to the server, so its renewal goes on meanwhile.
    repeat.Form = WriteForm::OneStatement;
    repeat.Prefix = u"error setting scriptbuffer data (";
    return WriteWithRepeats(repeat, [&](ClaimedWrite &write) {
               db::Query &q =
                   Prepared("UPDATE " + TableSql() +
                            " SET SCRIPTBUFFER = :BUFFERDATA WHERE ID = :ID" + write.condition());
               q.bind("BUFFERDATA", db::Value(u8(BufferData))).bind("ID", db::Value(Id));
               write.bind(q);
               write.checked(q.execute());
               write.commit();
               return nvCR_Taken;
           }) == nvCR_Taken;
}

} // namespace nv
