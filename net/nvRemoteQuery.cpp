// Remote query client: sessions, queries, results and navigation, row writes.
#include "net/nvRemoteQuery.h"

#include "config/nvBase64.h"
#include "config/nvConfigTools.h"
#include "config/nvSQL.h"
#include "foundation/nvCase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/nvNet_internal.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <chrono>
#include <cmath>
#include <sstream>

namespace nv {

using net_detail::error_text;

namespace {

// Turns SQL statements and row writes into HTTP requests to a remote query service, and its XML
// answers into an in-memory result set with a row cursor. Each request gets a fresh token that
// travels in the URL and is the key for the answer, so renewing, sending and decoding must stay in
// this order. Open and Write share one lock, make sure of a session first and restart its idle
// clock on the way out. Rows to write are collected in records the caller owns and go out as one
// XML document; the reading methods work on the last result without the lock.
uint32_t tick_count() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Cut to 32 bits, the count wraps after about 49.7 days; the unsigned subtraction in
    // EnsureSession still gives the right idle time across one wrap.
    uint32_t t = static_cast<uint32_t>(ms);
    return t == 0 ? 1 : t; // 0 means "no session"
}

bool is_text_type(TFieldType t) {
    return t == 1 || t == 24;
}
// LoadResult and BuildWriteXML both choose their conversion by this range, so a change affects
// reading and writing alike.
bool is_date_type(TFieldType t) {
    return t >= 9 && t <= 11;
}
// Values of these types travel as Base64 of raw bytes and skip the UTF-8 conversion in both
// directions.
bool is_binary_type(TFieldType t) {
    return t == 12 || t == 13 || t == 15;
}

// Every double quote outside a single-quoted literal becomes a single quote: quotes that are
// data inside a literal (a value put in by PrepareStatement) stay as they are.
String convert_double_quotes(const String &s) {
    String out = s;
    bool in_literal = false;
    for (char16_t &c : out) {
        // A doubled quote inside a literal flips the state twice and so leaves it right: in 'it''s
        // "x"' the double quotes stay, while name = "x" becomes name = 'x'.
        if (c == u'\'')
            in_literal = !in_literal;
        else if (c == u'"' && !in_literal)
            c = u'\'';
    }
    return out;
}

} // namespace

// ---- Lifetime and session ------------------------------------------------------------------

TnvRemoteQuery::TnvRemoteQuery() : TnvRemoteQuery(CreateRQHttpTransport()) {}

// Transport must not be null: requests call through it without a test. Passing another
// implementation replaces HTTP without touching the session logic.
TnvRemoteQuery::TnvRemoteQuery(std::shared_ptr<TnvRQTransport> Transport)
    : FTransport(std::move(Transport)) {}

// CloseSession swallows standard exceptions, so an unreachable service does not make the
// destructor throw. It needs FTransport and therefore runs here, before the members are destroyed.
TnvRemoteQuery::~TnvRemoteQuery() {
    if (FAutoCloseSession)
        CloseSession();
}

void TnvRemoteQuery::SetRootUrl(const String &Value) {
    FRootUrl = AnsiToString(StringToAnsi(Value));
}

// Must run before the URL of a request is built and not again until its answer is decoded, since
// FSecuToken is the only copy of the key.
void TnvRemoteQuery::RenewSecuToken() {
    FSecuToken = TnvTools::CreateId().Str();
}

// Params are "name=value" texts; BuildUrl gets them together with the public Encoding, so changing
// Encoding affects all later requests.
AnsiString TnvRemoteQuery::Url(const char16_t *Path, const std::vector<String> &Params) const {
    return TnvNet::BuildUrl(FRootUrl, Path, Params, Encoding);
}

// Logs on and takes the session id and idle limit from the deciphered answer. Any standard
// exception on the way is stored in Message and raised again under one common text, so callers see
// a single kind of failure.
void TnvRemoteQuery::CreateSession() {
    try {
        RenewSecuToken();
        TnvRQResponse r =
            FTransport->Get(Url(u"nvcreatesession", {u"user=" + User, u"password=" + Password,
                                                     u"secutoken=" + AnsiToString(FSecuToken)}));
        if (r.Status != 200)
            throw Exception(u"http response code " + IntToStr(r.Status));
        FSessionTicker = tick_count();
        TnvConfigTools cfg;
        String root;
        AnsiString plain = internal::TnvCipher::DecodeString(r.Body, FSecuToken);
        // An empty plain text is refused before parsing; the parser's own message is preferred
        // when it left one.
        if (plain.empty() || !cfg.ParseConfigString(plain, root, false))
            throw Exception(cfg.Message.empty() ? String(u"unreadable session answer")
                                                : cfg.Message);
        SessionId = StringToAnsi(cfg.GetConfigParam(u"SessionId", Variant(String())).AsString());
        if (SessionId.empty())
            throw Exception("no session id in the answer");
        double timeout = cfg.GetConfigParam(u"SessionTimeout", Variant(int32_t(1800))).AsDouble();
        // Only three quarters of the service's limit are used, so that the session is renewed
        // before the service drops it: 1800 seconds give 1350.
        FSessionTimeout = static_cast<int32_t>(std::nearbyint(timeout * 0.75));
        Connected = true;
    } catch (const std::exception &e) {
        // The text names the failure only: no URL, user or password.
        Message = u"create session exception (" + error_text(e) + u")";
        throw Exception(Message);
    }
}

void TnvRemoteQuery::CloseSession() {
    // Without an id there is nothing to close at the service, and no request is sent.
    if (!SessionId.empty()) {
        try {
            RenewSecuToken();
            FTransport->Get(Url(u"nvclosesession", {u"sessionid=" + AnsiToString(SessionId),
                                                    u"secutoken=" + AnsiToString(FSecuToken)}));
        } catch (const std::exception &) {
            // closing is best effort
        }
    }
    Connected = false;
}

// Renews a session that has been idle too long and creates one when there is none. A ticker of 0
// with a SessionId already set means the id came from the caller; it is used as it is, without a
// logon.
void TnvRemoteQuery::EnsureSession() {
    if (FSessionTicker != 0) {
        // Whole seconds, rounded down: with a limit of 1350, an idle time of 1350.9 seconds still
        // counts as 1350 and keeps the session; 1351 renews it.
        uint32_t idle = (tick_count() - FSessionTicker) / 1000;
        if (static_cast<int64_t>(idle) > FSessionTimeout)
            CreateSession();
    } else if (SessionId.empty()) {
        CreateSession();
    }
}

// The check has to come before the new time stamp; the other way round an expired session would
// look fresh and would not be renewed.
void TnvRemoteQuery::TouchSession() {
    EnsureSession();
    FSessionTicker = tick_count();
}

// ---- Queries -------------------------------------------------------------------------------

bool TnvRemoteQuery::IsDataChanging(const String &Statement) {
    size_t i = 0, n = Statement.size();
    for (;;) {
        while (i < n && Statement[i] <= u' ')
            ++i;
        if (i + 1 < n && Statement[i] == u'-' && Statement[i + 1] == u'-') {
            size_t eol = Statement.find(u'\n', i);
            // An unterminated comment moves i to the end, which leaves an empty word and the
            // answer False. The loop goes round again because blanks and comments may alternate.
            i = eol == String::npos ? n : eol + 1;
        } else if (i + 1 < n && Statement[i] == u'/' && Statement[i + 1] == u'*') {
            size_t end = Statement.find(u"*/", i + 2);
            i = end == String::npos ? n : end + 2;
        } else {
            break;
        }
    }
    size_t j = i;
    while (j < n && ((Statement[j] >= u'a' && Statement[j] <= u'z') ||
                     (Statement[j] >= u'A' && Statement[j] <= u'Z')))
        ++j;
    String word = UpperCaseW(Statement.substr(i, j - i));
    for (const char16_t *k : {u"DELETE", u"INSERT", u"UPDATE", u"MERGE", u"REPLACE", u"TRUNCATE",
                              u"CREATE", u"DROP", u"ALTER"})
        if (word == k)
            return true;
    return false;
}

// Builds the result in a local object and stores it only at the end, so an exception midway leaves
// ResultSet and RecordCount untouched.
void TnvRemoteQuery::LoadResult(const AnsiString &Xml) {
    pugi::xml_document doc;
    pugi::xml_parse_result pr =
        doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!pr)
        throw Exception(std::string("unreadable result (") + pr.description() + ")");
    pugi::xml_node root = doc.document_element();
    pugi::xml_node fields = root.child("Fields"), rows = root.child("Rows");
    // A missing Rows element is accepted and gives an empty result; Fields is required because the
    // values carry no types of their own.
    if (!root || !fields)
        throw Exception("unreadable result (no fields)");
    TnvRQResultSet rs;
    for (pugi::xml_node f : fields.children()) {
        if (f.type() != pugi::node_element)
            continue;
        TnvRQField fd;
        fd.Active = true;
        fd.Name = Utf8ToString(f.text().get());
        // GetFieldId compares with this upper case copy, which makes field names case-insensitive.
        fd.SORTL = UpperCaseW(fd.Name);
        fd.DataSize = f.attribute("Size").as_int();
        fd.DataType = f.attribute("Type").as_int();
        String key = LowerCaseW(Utf8ToString(f.attribute("Key").value()));
        fd.Key = key == u"true" || key == u"1" || key == u"-1";
        rs.Fields.push_back(std::move(fd));
    }
    for (pugi::xml_node r : rows.children()) {
        if (r.type() != pugi::node_element)
            continue;
        TnvRQRow row;
        // Values are matched to fields by position. Sizing the row first means a short row keeps
        // default Variants in its last columns, and GetFieldValue can index any valid column.
        row.Columns.resize(rs.Fields.size());
        size_t c = 0;
        for (pugi::xml_node v : r.children()) {
            if (v.type() != pugi::node_element)
                continue;
            // Values beyond the declared fields are dropped, as they have no type.
            if (c >= rs.Fields.size())
                break;
            std::string text = v.text().get();
            TFieldType t = rs.Fields[c].DataType;
            if (is_text_type(t)) {
                std::string crlf;
                crlf.reserve(text.size());
                for (size_t i = 0; i < text.size(); ++i) {
                    // XML parsing reduces line ends to a bare line feed, so the carriage return is
                    // put back: "a\nb" becomes "a\r\nb". One that is already there is not doubled.
                    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
                        crlf += '\r';
                    crlf += text[i];
                }
                row.Columns[c] = Variant::FromOleStr(Utf8ToString(crlf));
            } else if (is_date_type(t)) {
                try {
                    row.Columns[c] = Variant::FromDateTime(
                        TnvDateTime::TimeStampStrToDateTime(Utf8ToString(text)));
                } catch (const std::exception &) {
                    // One unreadable date becomes the integer 0 instead of failing the whole
                    // result.
                    row.Columns[c] = Variant(int32_t(0));
                }
            } else if (is_binary_type(t)) {
                row.Columns[c] = Variant::FromAnsiString(TnvBase64::Base64ToStr(text));
            } else {
                row.Columns[c] = Variant(Utf8ToString(text));
            }
            ++c;
        }
        rs.Rows.push_back(std::move(row));
    }
    // Counted before the move below, which takes the rows out of rs.
    RecordCount = static_cast<int32_t>(rs.Rows.size());
    ResultSet = std::move(rs);
}

// Runs CommandText and loads its result. A reading statement gets two attempts; a changing one
// gets one, because a failure does not tell whether the service has already carried it out. Two
// answers other than 200 raise nothing: the caller finds the status in Message and an empty
// result.
void TnvRemoteQuery::Open() {
    std::lock_guard<std::mutex> lock(FWorkLock);
    // Restarts the idle clock on every way out, exceptions included. Being declared after the
    // lock, it is destroyed first, so the session is still touched under the lock. Its destructor
    // may run during unwinding and must not let an exception out.
    struct Touch {
        TnvRemoteQuery &q;
        ~Touch() {
            try {
                q.TouchSession();
            } catch (const std::exception &) {
                // a failed renewal shows on the next use
            }
        }
    } touch{*this};
    EnsureSession();
    // The old result goes before the request is sent, so a failed call cannot leave stale rows
    // behind.
    ResultSet = TnvRQResultSet();
    RecordCount = 0;
    FRecordPointer = 0;
    String statement = ConvertDblQMarks ? convert_double_quotes(CommandText) : CommandText;
    const bool changing = IsDataChanging(statement);
    int32_t last_status = 0;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            // Inside the loop, so that a second attempt has its own token.
            RenewSecuToken();
            TnvRQResponse r = FTransport->Get(
                Url(u"nvremotequery",
                    {u"sessionid=" + AnsiToString(SessionId),
                     u"secutoken=" + AnsiToString(FSecuToken), u"connection=" + Connection,
                     u"maxresults=" + IntToStr(MaxRows), u"query=" + statement}));
            if (r.Status != 200) {
                last_status = r.Status;
                // A data-changing statement the service has answered is never sent again.
                if (changing)
                    break;
                continue;
            }
            Message.clear();
            // A changing statement has no rows to load; its answer body is not looked at and the
            // result stays empty.
            if (changing)
                return;
            LoadResult(internal::TnvCipher::DecodeString(r.Body, FSecuToken));
            return;
        } catch (const std::exception &) {
            if (attempt == 2 || changing)
                throw;
            // The failure may come from a session the service no longer knows. Both the ticker and
            // the id must be cleared, or EnsureSession would keep the old session. If the new
            // logon fails, its exception goes to the caller.
            Connected = false;
            FSessionTicker = 0;
            SessionId.clear();
            EnsureSession();
        }
    }
    Message = u"open exception (http response code " + IntToStr(last_status) + u")";
}

// Drops the result only; the session stays open for the next query.
void TnvRemoteQuery::Close() {
    ResultSet = TnvRQResultSet();
    RecordCount = 0;
}

// Call it before Open, once for each placeholder. An unknown Field leaves CommandText as it is.
void TnvRemoteQuery::PrepareStatement(const String &Field, const String &Value) {
    String key = u"$" + UpperCaseW(Field) + u"$";
    // The position is found in the upper case copy but used in the original, so UpperCaseW must
    // keep the length of the text.
    size_t pos = UpperCaseW(CommandText).find(key);
    if (pos == String::npos)
        return;
    String literal = u"'";
    for (char16_t c : Value) {
        // Doubling single quotes keeps the value inside its literal: O'Neil becomes 'O''Neil'.
        if (c == u'\'')
            literal += u'\'';
        literal += c;
    }
    literal += u'\'';
    CommandText.replace(pos, key.size(), literal);
}

// ---- Reading the result -------------------------------------------------------------------

int32_t TnvRemoteQuery::GetFieldId(const String &Field) const {
    String key = UpperCaseW(Field);
    for (size_t i = 0; i < ResultSet.Fields.size(); ++i)
        if (ResultSet.Fields[i].SORTL == key)
            return static_cast<int32_t>(i);
    return -1;
}

String TnvRemoteQuery::GetFieldName(int32_t Column) const {
    if (Column < 0 || Column >= FieldCount())
        return {};
    return ResultSet.Fields[static_cast<size_t>(Column)].Name;
}

Variant TnvRemoteQuery::GetFieldValueByName(const String &Field, int32_t Row) {
    return GetFieldValue(Variant(Field), Row);
}

// A negative Row means the current row. A successful read moves the cursor to the row it read; a
// failed one returns Null and leaves the cursor alone.
Variant TnvRemoteQuery::GetFieldValue(const Variant &Field, int32_t Row) {
    int32_t row = Row < 0 ? FRecordPointer : Row;
    // RecordCount is public and can be changed from outside, so the real number of rows is checked
    // as well.
    if (row < 0 || row >= RecordCount || row >= static_cast<int32_t>(ResultSet.Rows.size()))
        return Variant::MakeNull();
    const Variant &f = Field.Deref();
    int32_t col = -1;
    // A numeric Variant is a column position, anything else a name: the text "2" looks for a field
    // called 2, not for the third column.
    if (f.IsInteger() || f.VType() == varDouble || f.VType() == varSingle)
        col = f.AsInteger();
    else
        col = GetFieldId(f.AsString());
    if (col < 0 || col >= FieldCount())
        return Variant::MakeNull();
    FRecordPointer = row;
    return ResultSet.Rows[static_cast<size_t>(row)].Columns[static_cast<size_t>(col)];
}

void TnvRemoteQuery::First() {
    FRecordPointer = 0;
}
void TnvRemoteQuery::Last() {
    // An empty result gives -1, for which GetFieldValue returns Null.
    FRecordPointer = RecordCount - 1;
}
void TnvRemoteQuery::Next() {
    // The cursor stops at the last row and gives no sign of the end, so loops have to count up to
    // RecordCount.
    if (FRecordPointer < RecordCount - 1)
        ++FRecordPointer;
}
void TnvRemoteQuery::Prior() {
    if (FRecordPointer > 0)
        --FRecordPointer;
}

// ---- Writing rows -------------------------------------------------------------------------

void TnvRemoteQuery::InitRecords(TnvRQRecords &RQRecords, int32_t Count) {
    // Resizing keeps the records already there up to Count; a negative Count empties the list.
    RQRecords.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
}

void TnvRemoteQuery::SetFieldValueByName(TnvRQRecords &RQRecords, int32_t RecordId,
                                         const String &Name, const Variant &Value,
                                         TFieldType DataType, bool Key, bool Extend) {
    if (RecordId < 0)
        throw Exception("invalid record id!");
    // Any id past the end appends exactly one record: id 10 with two records writes to index 2.
    // The new record has no fields, so it needs Extend.
    if (static_cast<size_t>(RecordId) >= RQRecords.size()) {
        RQRecords.emplace_back();
        RecordId = static_cast<int32_t>(RQRecords.size() - 1);
    }
    TnvRQFields &fields = RQRecords[static_cast<size_t>(RecordId)].Fields;
    String key = UpperCaseW(Name);
    TnvRQField *target = nullptr;
    for (TnvRQField &f : fields)
        if (f.SORTL == key) {
            target = &f;
            break;
        }
    // Order of choice: a field of the same name, then a free slot, then a new field if Extend
    // allows it. Looking for the name first prevents duplicates.
    if (!target)
        for (TnvRQField &f : fields)
            if (!f.Active) {
                target = &f;
                break;
            }
    if (!target) {
        if (!Extend)
            throw Exception("field not found!");
        target = &fields.emplace_back();
    }
    target->Active = true;
    target->Name = Name;
    target->SORTL = key;
    target->DataSize = 0;
    target->DataType = DataType;
    target->Key = Key;
    target->Value = Value;
}

AnsiString TnvRemoteQuery::BuildWriteXML(const TnvRQRecords &RQRecords, const AnsiString &Table,
                                         bool IsUpdate) const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("nvRemoteQuery");
    root.append_attribute("Connection") = StringToUtf8(Connection).c_str();
    root.append_attribute("Table") = StringToUtf8(AnsiToString(Table)).c_str();
    root.append_attribute("Command") = IsUpdate ? "Update" : "Insert";
    if (IsUpdate) {
        pugi::xml_node keys = root.append_child("KeyFields");
        // The key names come from the first record only, so all records of an update need the same
        // key fields.
        if (!RQRecords.empty())
            for (const TnvRQField &f : RQRecords[0].Fields)
                if (f.Key)
                    keys.append_child("Field").text() = StringToUtf8(f.Name).c_str();
    }
    pugi::xml_node records = root.append_child("Records");
    const TnvSQLQueryType kind = IsUpdate ? nvSQT_UPDATE : nvSQT_INSERT;
    for (const TnvRQRecord &r : RQRecords) {
        pugi::xml_node rec = records.append_child("Record");
        for (const TnvRQField &f : r.Fields) {
            // The value becomes bytes first: time stamp text for dates, raw bytes for binary
            // types, UTF-8 for the rest.
            AnsiString bytes;
            if (is_date_type(f.DataType))
                bytes = TnvDateTime::DateTimeToTimeStampStr(f.Value.AsDateTime(), false);
            else if (is_binary_type(f.DataType))
                bytes = f.Value.AsAnsiString();
            else
                bytes = StringToUtf8(f.Value.AsString());
            // SecureSQL has to see the plain value, so this comes before the Base64 step.
            bytes = StringToAnsi(TnvSQL::SecureSQL(AnsiToString(bytes), false, kind));
            pugi::xml_node v = rec.append_child("Value");
            v.append_attribute("Name") = StringToUtf8(f.Name).c_str();
            v.append_attribute("DataType") = f.DataType;
            v.append_child(pugi::node_cdata).set_value(TnvBase64::StrToBase64(bytes, true).c_str());
        }
    }
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

// Sends all records in a single PUT without a second attempt, since a repeated write could store
// rows twice. Failures of transport, status or service all reach the caller as exceptions.
void TnvRemoteQuery::Write(TnvRQRecords &RQRecords, const AnsiString &Table, bool IsUpdate) {
    const char16_t *what = IsUpdate ? u"update" : u"insert";
    std::lock_guard<std::mutex> lock(FWorkLock);
    struct Touch {
        TnvRemoteQuery &q;
        ~Touch() {
            try {
                q.TouchSession();
            } catch (const std::exception &) {
                // A failed renewal shows on the next use.
            }
        }
    } touch{*this};
    EnsureSession();
    AnsiString xml = BuildWriteXML(RQRecords, Table, IsUpdate);
    // The token must be final before the body is enciphered: the same one goes into the URL and
    // deciphers the answer.
    RenewSecuToken();
    if (IsUpdate)
        xml = internal::TnvCipher::EncodeString(xml, FSecuToken);
    TnvRQResponse r =
        FTransport->Put(Url(u"nvremotequery", {u"sessionid=" + AnsiToString(SessionId),
                                               u"secutoken=" + AnsiToString(FSecuToken)}),
                        xml, "text/xml");
    if (r.Status != 200)
        throw Exception(String(what) + u" exception!");
    TnvConfigTools cfg;
    String root;
    cfg.ParseConfigString(internal::TnvCipher::DecodeString(r.Body, FSecuToken), root, false);
    // Status 200 alone is not success. A missing Result counts as False, so an answer without it
    // is reported as a failure.
    if (!cfg.GetConfigParam(u"Result", Variant(false)).AsBoolean())
        throw Exception(String(what) + u" exception (" +
                        cfg.GetConfigParam(u"Message", Variant(String())).AsString() + u")!");
}

void TnvRemoteQuery::Insert(TnvRQRecords &RQRecords, const AnsiString &Table) {
    Write(RQRecords, Table, false);
}

void TnvRemoteQuery::Update(TnvRQRecords &RQRecords, const AnsiString &Table) {
    Write(RQRecords, Table, true);
}

} // namespace nv
