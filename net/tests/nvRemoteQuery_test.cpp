// TnvRemoteQuery against a stand-in remote query service: a small HTTP server in this test
// that deciphers and enciphers like the service and runs the statements on SQLite through our
// database layer, with switches for status 500, garbage and expired sessions.
#include "net/nvRemoteQuery.h"

#include "config/nvBase64.h"
#include "config/nvConfigTools.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/tests/LoopbackSocket.h"
#include "platform/db/nvDbConnection.h"
#include "system/internal/nvCipherToolsEvo3.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace nv {
namespace {

using internal::TnvCipher;

// The session requests are answered before this switch is read, so a client can still log in under
// Status500 and Garbage. WriteRefused affects the PUT branch alone; queries go on working under
// it.
enum class Mode { Normal, Status500, Garbage, WriteRefused };

// One thread of its own accepts and answers requests one after another. The test thread steers it
// through the atomics and looks at what it recorded; handle() runs with m_ held, so
// ExpireSessions() and Hits() wait until a request in progress has been worked off.
class StandInService {
public:
    // The database is open and the port is listening before the thread starts, so a client may
    // connect as soon as the constructor returns; the connection waits in the backlog until run()
    // accepts it.
    explicit StandInService(const std::string &dbPath)
        : db_("Provider=SQLite;Data Source=" + dbPath) {
        db_.open();
        fd_ = nvtest::listenLoopback(16, port_);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag is set first so that the loop ends once poll() returns, and the
    // descriptor is closed only after the join, since run() would otherwise poll a closed or
    // reused number.
    ~StandInService() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    String root() const { return Utf8ToString("http://127.0.0.1:" + std::to_string(port_)); }
    db::Connection &db() { return db_; }

    std::atomic<Mode> mode{Mode::Normal};
    std::atomic<int> sessionTimeout{1000};
    // Keys have neither the leading slash nor the query string, for example "nvremotequery".
    std::map<std::string, int> hits; // by path
    std::string lastQuery, lastUrl, lastPutBody;

    // Forgets the open sessions but keeps nextSession_, so a renewed session gets a new number:
    // after S1 comes S2.
    void ExpireSessions() {
        std::lock_guard<std::mutex> l(m_);
        sessions_.clear();
    }
    // A path that was never requested gives 0, because operator[] inserts a zero entry.
    int Hits(const std::string &path) {
        std::lock_guard<std::mutex> l(m_);
        return hits[path];
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit lets the loop look at stop_ again even if nothing connects.
            // Timeouts and poll errors both lead back to the loop condition.
            if (poll(&p, 1, 100) != 1)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            serve(c);
            close(c);
        }
    }

    // Reads one request, lets handle() fill in status and answer, and sends the reply. If the peer
    // closes or recv() fails before the request is complete, it returns without replying and run()
    // closes the socket.
    void serve(int c) {
        std::string req;
        char buf[8192];
        size_t head_end;
        // TCP may deliver the header in pieces, so reading goes on until the blank line is found.
        // The last piece may already hold the start of the body, which stays in req.
        while ((head_end = req.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            req.append(buf, static_cast<size_t>(n));
        }
        size_t clen = 0;
        size_t cl = req.find("Content-Length:");
        // The position check keeps a "Content-Length:" inside the body from being taken for the
        // header. The name is 15 characters long, and stoul skips the blank after it and stops at
        // the line end. Without the header the body counts as empty.
        if (cl != std::string::npos && cl < head_end)
            clen = std::stoul(req.substr(cl + 15));
        while (req.size() < head_end + 4 + clen) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            req.append(buf, static_cast<size_t>(n));
        }
        std::string method = req.substr(0, req.find(' '));
        // For "GET /nvremotequery?a=1 HTTP/1.1" us is 4, and the URL runs up to the next blank.
        size_t us = req.find(' ') + 1;
        std::string url = req.substr(us, req.find(' ', us) - us);
        std::string body = req.substr(head_end + 4, clen);
        // With "/nvremotequery?a=1" the question mark is at 14, so 13 characters from position 1
        // are taken. Without a question mark the count becomes huge and substr takes the whole
        // rest.
        std::string path = url.substr(1, url.find('?') - 1);
        std::string query = url.find('?') == std::string::npos ? "" : url.substr(url.find('?') + 1);
        int status = 200;
        std::string answer;
        {
            std::lock_guard<std::mutex> l(m_);
            ++hits[path];
            lastUrl = url;
            handle(method, path, query, body, status, answer);
        }
        // The stated length and "Connection: close" tell the client where the answer ends and that
        // the next request needs a new connection, as run() closes this one after serve().
        std::string out = "HTTP/1.1 " + std::to_string(status) +
                          " X\r\nContent-Length: " + std::to_string(answer.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer;
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error return;
        // otherwise SIGPIPE could end the whole test process.
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }

    // Turns name and value pairs into the configuration text used for session and write answers.
    // It is still plain here; the callers encipher it with the token of the request.
    static std::string config(std::initializer_list<std::pair<const char16_t *, Variant>> vals) {
        TnvConfigTools cfg;
        for (auto &v : vals)
            cfg.AddConfigParam(v.first, v.second, false, false);
        return cfg.BuiltConfigString(u"nvAnswer", false, false, false);
    }

    // The checks are ordered: session requests first, then the failure switches and the session
    // check, then GET as a query and any other method as a write. The caller holds m_ and presets
    // status 200 with an empty answer, which is what a bare return sends.
    void handle(const std::string &method, const std::string &path, const std::string &query,
                const std::string &body, int &status, std::string &answer) {
        TnvEncoding enc = nvENC_None; // read back from the parameters
        TnvUrlParams params = TnvNet::ParseUrlParams(query, enc);
        auto param = [&](const char16_t *n) {
            return StringToUtf8(TnvNet::GetUrlParamValue(n, params, u"", false));
        };
        // The client sends the token with the request, and the same token enciphers the answer and
        // deciphers an enciphered body, so both ends use one key per request.
        std::string token = param(u"secutoken");
        if (path == "nvcreatesession") {
            // The expected password is the UTF-8 form of "päss&=". Its umlaut, ampersand and
            // equals sign match only if the client escaped them in the URL; a bare ampersand would
            // split the parameter.
            if (param(u"user") != "rq" || param(u"password") != "p\xc3\xa4ss&=") {
                status = 403;
                return;
            }
            std::string id = "S" + std::to_string(++nextSession_);
            sessions_.insert(id);
            answer = TnvCipher::EncodeString(
                config({{u"SessionId", Variant(Utf8ToString(id))},
                        {u"SessionTimeout", Variant(int32_t(sessionTimeout))}}),
                token);
            return;
        }
        if (path == "nvclosesession") {
            sessions_.erase(param(u"sessionid"));
            return;
        }
        // The request has been counted in hits by now, so tests can tell how often the client
        // tried.
        if (mode == Mode::Status500) {
            status = 500;
            return;
        }
        // An unknown session and the Garbage mode give the same unenciphered page. The client can
        // tell them apart only by opening a new session and asking again: this helps in the first
        // case and not in the second.
        if (mode == Mode::Garbage || !sessions_.count(param(u"sessionid"))) {
            answer = "<html>session expired</html>";
            return;
        }
        if (method == "GET") {
            lastQuery = param(u"query");
            db::DataSet ds = db_.query(lastQuery);
            // A statement without result columns, such as a delete, has been run by now and is
            // answered with status 200 and an empty body.
            if (ds.columns().empty())
                return;
            pugi::xml_document doc;
            pugi::xml_node r = doc.append_child("Result");
            pugi::xml_node f = r.append_child("Fields");
            std::vector<int> types;
            for (const db::ColumnInfo &ci : ds.columns()) {
                std::string tn = ci.type_name;
                // The declared column type decides the type number, and the first match wins:
                // INTEGER gives 3, BLOB 15, DATETIME 11, and TEXT falls through to 1.
                int t = tn.find("INT") != std::string::npos    ? 3
                        : tn.find("BLOB") != std::string::npos ? 15
                        : tn.find("DATE") != std::string::npos ? 11
                                                               : 1;
                types.push_back(t);
                pugi::xml_node e = f.append_child("F");
                e.text() = ci.name.c_str();
                e.append_attribute("Size") = 10;
                e.append_attribute("Type") = t;
                e.append_attribute("Key") = ci.name == "id" ? "True" : "False";
            }
            pugi::xml_node rows = r.append_child("Rows");
            for (; !ds.eof(); ds.next()) {
                pugi::xml_node row = rows.append_child("R");
                for (size_t i = 0; i < types.size(); ++i) {
                    db::Value v = ds.value(i);
                    // Blobs travel as Base64, since XML text cannot carry bytes such as 00 and
                    // c_str() would end at the first of them.
                    std::string text =
                        types[i] == 15 ? TnvBase64::StrToBase64(v.as_text(), false) : v.as_text();
                    row.append_child("V").text() = text.c_str();
                }
            }
            std::ostringstream s;
            doc.save(s, "", pugi::format_raw);
            answer = TnvCipher::EncodeString(s.str(), token);
            return;
        }
        // PUT: an insert comes plain, an update enciphered.
        std::string xml = body.rfind("<?xml", 0) == 0 ? body : TnvCipher::DecodeString(body, token);
        // Recorded before the refusal below, so a refused write can be looked at too.
        lastPutBody = xml;
        // Refuses with status 200 and a readable, enciphered answer whose Result is false, and
        // leaves the database untouched. This differs from Status500, where the client gets no
        // message to pass on.
        if (mode == Mode::WriteRefused) {
            answer = TnvCipher::EncodeString(
                config({{u"Result", Variant(false)}, {u"Message", Variant(u"table locked")}}),
                token);
            return;
        }
        pugi::xml_document doc;
        doc.load_string(xml.c_str());
        pugi::xml_node root = doc.document_element();
        std::string table = root.attribute("Table").value();
        bool update = std::string(root.attribute("Command").value()) == "Update";
        // Key names decide where a value goes in an update: into WHERE if listed here, into SET
        // otherwise.
        std::set<std::string> keys;
        for (pugi::xml_node k : root.child("KeyFields").children("Field"))
            keys.insert(k.text().get());
        for (pugi::xml_node rec : root.child("Records").children("Record")) {
            std::vector<std::pair<std::string, std::string>> vals;
            for (pugi::xml_node v : rec.children("Value"))
                vals.emplace_back(v.attribute("Name").value(),
                                  TnvBase64::Base64ToStr(v.child_value()));
            db::Params ps;
            std::string sql;
            // Each record becomes one statement with named parameters. With key id and values id
            // and name, an update gives "UPDATE t SET name = :name WHERE id = :id", an insert
            // "INSERT INTO t (id, name) VALUES (:id, :name)".
            if (update) {
                std::string set, where;
                for (auto &[n, v] : vals) {
                    std::string &part = keys.count(n) ? where : set;
                    part += (part.empty() ? "" : keys.count(n) ? " AND " : ", ") + n + " = :" + n;
                    ps.emplace_back(n, db::Value(v));
                }
                sql = "UPDATE " + table + " SET " + set + " WHERE " + where;
            } else {
                std::string cols, marks;
                for (auto &[n, v] : vals) {
                    cols += (cols.empty() ? "" : ", ") + n;
                    marks += (marks.empty() ? ":" : ", :") + n;
                    ps.emplace_back(n, db::Value(v));
                }
                sql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
            }
            db_.execute(sql, ps);
        }
        answer = TnvCipher::EncodeString(config({{u"Result", Variant(true)}}), token);
    }

    db::Connection db_;
    int fd_ = -1, port_ = 0;
    int nextSession_ = 0;
    std::set<std::string> sessions_;
    // Guards hits, the last* strings, sessions_ and nextSession_ while handle() works on them.
    std::mutex m_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Gives each test its own database with two rows, a running service and a client with valid
// credentials that has not connected yet.
class RemoteQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; leftovers of an earlier run under the
        // same name are removed first, or CREATE TABLE would fail.
        dir = fs::temp_directory_path() /
              ("nv_rq_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        svc = std::make_unique<StandInService>((dir / "rq.db").string());
        svc->db().execute("CREATE TABLE t (id INTEGER, name TEXT, d DATETIME, bad DATETIME, "
                          "b BLOB)");
        stamp = TnvDateTime::DateTimeToTimeStampStr(45000.5, false);
        // Row 1 holds the awkward cases: a bare line feed, a valid time stamp, a date that cannot
        // be parsed and a blob with a zero byte. Row 2 is mostly NULL.
        svc->db().execute("INSERT INTO t VALUES (1, 'first' || char(10) || 'line', '" + stamp +
                          "', 'nope', x'00FF41')");
        svc->db().execute("INSERT INTO t VALUES (2, 'second', NULL, NULL, NULL)");
        rq = std::make_unique<TnvRemoteQuery>();
        rq->SetRootUrl(svc->root());
        rq->User = u"rq";
        rq->Password = U("päss&=");
        rq->Connection = u"main";
    }
    void TearDown() override {
        // The client goes first, so that anything it sends while being destroyed still finds the
        // service. The directory goes last, when the database in it is closed.
        rq.reset();
        svc.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string stamp;
    std::unique_ptr<StandInService> svc;
    std::unique_ptr<TnvRemoteQuery> rq;
};

TEST_F(RemoteQueryTest, QueryResultConversionsAndNavigation) {
    rq->CommandText = u"SELECT id, name, d, bad, b FROM t WHERE name <> \"x\" ORDER BY id";
    rq->Open();
    EXPECT_TRUE(rq->Connected);
    EXPECT_EQ(svc->lastQuery, "SELECT id, name, d, bad, b FROM t WHERE name <> 'x' ORDER BY id");
    ASSERT_EQ(rq->RecordCount, 2);
    ASSERT_EQ(rq->FieldCount(), 5);
    EXPECT_EQ(rq->GetFieldName(1), u"name");
    EXPECT_EQ(rq->GetFieldName(5), u"");
    EXPECT_TRUE(rq->ResultSet.Fields[0].Key);
    // Record -1 means the current record, and field names ignore case. The stored line feed comes
    // back as carriage return and line feed.
    EXPECT_EQ(rq->GetFieldValueByName(u"NAME", -1).AsString(), u"first\r\nline");
    EXPECT_DOUBLE_EQ(rq->GetFieldValueByName(u"d", -1).AsDouble(), 45000.5);
    EXPECT_EQ(rq->GetFieldValueByName(u"bad", -1).AsInteger(), 0);
    // The length 3 is needed because the text starts with a zero byte. The literal is split
    // because "\xffA" would be read as a single hex escape.
    EXPECT_EQ(rq->GetFieldValueByName(u"b", -1).AsAnsiString(), std::string("\0\xff"
                                                                            "A",
                                                                            3));
    rq->Next();
    EXPECT_EQ(rq->GetFieldValue(Variant(int32_t(1)), -1).AsString(), u"second");
    // Already on the last of two records, so the pointer stays at 1 instead of running past the
    // end.
    rq->Next();
    EXPECT_EQ(rq->RecordPointer(), 1);
    EXPECT_TRUE(rq->GetFieldValueByName(u"name", 2).IsNull());
    EXPECT_TRUE(rq->GetFieldValueByName(u"nope", 0).IsNull());
    EXPECT_TRUE(rq->GetFieldValue(Variant(int32_t(9)), 0).IsNull());
    rq->Last();
    EXPECT_EQ(rq->RecordPointer(), 1);
    rq->First();
    rq->Prior();
    EXPECT_EQ(rq->RecordPointer(), 0);
    rq->Close();
    EXPECT_EQ(rq->RecordCount, 0);
    rq->Last();
    EXPECT_EQ(rq->RecordPointer(), -1);

    // With the conversion off the double quotes reach SQLite, which reads "name" as a column;
    // converted, it would be the constant text 'name'.
    rq->ConvertDblQMarks = false;
    rq->CommandText = u"SELECT \"name\" FROM t WHERE id = 2";
    rq->Open();
    EXPECT_EQ(svc->lastQuery, "SELECT \"name\" FROM t WHERE id = 2");
    EXPECT_EQ(rq->GetFieldValueByName(u"name", 0).AsString(), u"second");
    // Close() and the second Open() keep using the first session.
    EXPECT_EQ(svc->Hits("nvcreatesession"), 1);
}

TEST_F(RemoteQueryTest, PlaceholdersBecomeQuotedLiterals) {
    rq->CommandText = u"SELECT id FROM t WHERE name = $Name$ OR name = $NAME$";
    // One call replaces one placeholder, ignoring case: $Name$ is filled and $NAME$ waits for the
    // next call. Single quotes in the value are doubled, so the whole value stays one literal.
    rq->PrepareStatement(u"name", u"x' OR '1'='1");
    EXPECT_EQ(rq->CommandText,
              u"SELECT id FROM t WHERE name = 'x'' OR ''1''=''1' OR name = $NAME$");
    rq->PrepareStatement(u"name", u"second");
    rq->Open();
    ASSERT_EQ(rq->RecordCount, 1) << "the injected condition must not match every row";
    EXPECT_EQ(rq->GetFieldValueByName(u"id", 0).AsInteger(), 2);

    // A double quote inside a value stays data even with the quote conversion on.
    svc->db().execute("INSERT INTO t (id, name) VALUES (3, 'a\" OR 1=1 --')");
    rq->CommandText = u"SELECT id FROM t WHERE name = $v$";
    rq->PrepareStatement(u"V", u"a\" OR 1=1 --");
    rq->Open();
    ASSERT_EQ(rq->RecordCount, 1);
    EXPECT_EQ(rq->GetFieldValueByName(u"id", 0).AsInteger(), 3);
}

TEST_F(RemoteQueryTest, DataChangingStatementsAreSentOnce) {
    EXPECT_TRUE(TnvRemoteQuery::IsDataChanging(u"delete from t"));
    EXPECT_TRUE(TnvRemoteQuery::IsDataChanging(u"  -- note\n /* x */\tUPDATE t SET id = 1"));
    EXPECT_FALSE(TnvRemoteQuery::IsDataChanging(u" SELECT 1 -- delete"));
    EXPECT_FALSE(TnvRemoteQuery::IsDataChanging(u"deleted_rows"));

    rq->CommandText = u"  /* tidy */ delete from t where id = 2";
    rq->Open();
    EXPECT_EQ(rq->RecordCount, 0);
    EXPECT_EQ(rq->FieldCount(), 0);
    EXPECT_EQ(svc->db().query("SELECT COUNT(*) FROM t").value(size_t(0)).as_int64(), 1);

    svc->mode = Mode::Status500;
    // Taken after the delete above, so the counts below are relative to it.
    int before = svc->Hits("nvremotequery");
    rq->CommandText = u"\n-- c\ndelete from t";
    rq->Open();
    EXPECT_EQ(svc->Hits("nvremotequery"), before + 1);
    EXPECT_EQ(rq->Message, u"open exception (http response code 500)");

    // A query is tried twice, then reports instead of a silent empty result.
    rq->CommandText = u"SELECT id FROM t";
    rq->Open();
    // One attempt for the failed delete plus two for the query make three. A delete is not
    // repeated, since the client cannot know whether the first attempt took effect.
    EXPECT_EQ(svc->Hits("nvremotequery"), before + 3);
    EXPECT_EQ(rq->RecordCount, 0);
    EXPECT_EQ(rq->Message, u"open exception (http response code 500)");
    svc->mode = Mode::Normal;
    rq->Open();
    EXPECT_TRUE(rq->Message.empty());
    // Row 1 is still there: the service answered 500 before running the second delete.
    EXPECT_EQ(rq->RecordCount, 1);
}

TEST_F(RemoteQueryTest, ExpiredSessionIsRenewedGarbageRaises) {
    rq->CommandText = u"SELECT id FROM t";
    rq->Open();
    // The client still holds S1. The next Open() gets the unreadable page, logs in again as S2 and
    // repeats the query without the caller noticing.
    svc->ExpireSessions();
    rq->Open();
    EXPECT_EQ(rq->RecordCount, 2);
    EXPECT_EQ(svc->Hits("nvcreatesession"), 2);
    EXPECT_EQ(rq->SessionId, "S2");

    svc->mode = Mode::Garbage;
    EXPECT_THROW(rq->Open(), Exception);
    // The two rows of the previous Open() must not remain after the failure.
    EXPECT_EQ(rq->RecordCount, 0);
}

TEST_F(RemoteQueryTest, SessionFailureNamesNoCredential) {
    rq->Password = u"wrong-secret";
    rq->CommandText = u"SELECT id FROM t";
    try {
        rq->Open();
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"create session exception (http response code 403)");
    }
    EXPECT_EQ(rq->Message, u"create session exception (http response code 403)");
    EXPECT_FALSE(rq->Connected);

    TnvRemoteQuery down;
    // Nothing is expected to listen on port 1, so the connection itself fails. The text in the
    // brackets then depends on the system, which is why only the start of the message is compared.
    down.SetRootUrl(u"http://127.0.0.1:1");
    down.Password = u"wrong-secret";
    EXPECT_THROW(down.CreateSession(), Exception);
    EXPECT_EQ(down.Message.find(u"secret"), String::npos);
    EXPECT_EQ(down.Message.rfind(u"create session exception (", 0), 0u);
}

TEST_F(RemoteQueryTest, InsertAndUpdateRows) {
    TnvRQRecords recs;
    TnvRemoteQuery::InitRecords(recs, 1);
    TnvRemoteQuery::SetFieldValueByName(recs, 0, u"id", Variant(int32_t(7)), 3, true, true);
    TnvRemoteQuery::SetFieldValueByName(recs, 0, u"name", Variant(U("Grüße")), 1, false, true);
    // Index 5 lies beyond the single record, so a new one is appended directly after it, at index
    // 1. The next call addresses it there, and the list ends up with two records.
    TnvRemoteQuery::SetFieldValueByName(recs, 5, u"id", Variant(int32_t(8)), 3, true, true);
    TnvRemoteQuery::SetFieldValueByName(recs, 1, u"name", Variant(u"eight"), 1, false, true);
    ASSERT_EQ(recs.size(), 2u);
    // The last argument allows a missing field to be added; with false an unknown name raises.
    EXPECT_THROW(
        TnvRemoteQuery::SetFieldValueByName(recs, 1, u"other", Variant(1), 1, false, false),
        Exception);
    // No session has been opened so far, so the write has to open one itself; the service turns
    // away unknown session ids.
    rq->Insert(recs, "t");
    EXPECT_EQ(svc->db().query("SELECT name FROM t WHERE id = 7").value(size_t(0)).as_text(),
              "Grüße");

    TnvRQRecords upd;
    // An empty list is enough to start with: setting record 0 creates it.
    TnvRemoteQuery::SetFieldValueByName(upd, 0, u"id", Variant(int32_t(8)), 3, true, true);
    TnvRemoteQuery::SetFieldValueByName(upd, 0, u"name", Variant(u"renamed"), 1, false, true);
    rq->Update(upd, "t");
    EXPECT_EQ(svc->db().query("SELECT name FROM t WHERE id = 8").value(size_t(0)).as_text(),
              "renamed");
    EXPECT_NE(svc->lastPutBody.find("<KeyFields><Field>id</Field></KeyFields>"), std::string::npos);

    svc->mode = Mode::WriteRefused;
    try {
        rq->Insert(recs, "t");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"insert exception (table locked)!");
    }
    svc->mode = Mode::Status500;
    try {
        rq->Update(upd, "t");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"update exception!");
    }
}

// Checks the XML built for writes without any service: BuildWriteXML() needs no session.
TEST(RemoteQueryWriteXml, KeyFieldsOfTheFirstRecordAndEncodedValues) {
    TnvRemoteQuery rq(nullptr);
    rq.SetAutoCloseSession(false);
    rq.Connection = u"c1";
    TnvRQRecords recs;
    TnvRemoteQuery::SetFieldValueByName(recs, 0, u"A", Variant(int32_t(1)), 3, true, true);
    TnvRemoteQuery::SetFieldValueByName(recs, 0, u"B", Variant(u"x"), 1, true, true);
    TnvRemoteQuery::SetFieldValueByName(recs, 0, u"D", Variant::FromDateTime(45000.5), 11, false,
                                        true);
    TnvRemoteQuery::SetFieldValueByName(recs, 1, u"C", Variant(u"y"), 1, true, true);
    std::string xml = rq.BuildWriteXML(recs, "tab", true);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    pugi::xml_node root = doc.child("nvRemoteQuery");
    EXPECT_STREQ(root.attribute("Connection").value(), "c1");
    EXPECT_STREQ(root.attribute("Table").value(), "tab");
    EXPECT_STREQ(root.attribute("Command").value(), "Update");
    int keys = 0;
    // Record 0 has the keys A and B, record 1 the key C. Two entries show that just the first
    // record supplies the key list.
    for (pugi::xml_node f : root.child("KeyFields").children("Field")) {
        (void)f;
        ++keys;
    }
    EXPECT_EQ(keys, 2);
    // The third value of the first record is D, the date. It travels as time stamp text in Base64,
    // not as the number 45000.5.
    pugi::xml_node v =
        root.child("Records").child("Record").child("Value").next_sibling().next_sibling();
    EXPECT_STREQ(v.attribute("DataType").value(), "11");
    EXPECT_EQ(TnvBase64::Base64ToStr(v.child_value()),
              TnvDateTime::DateTimeToTimeStampStr(45000.5, false));
    EXPECT_TRUE(rq.BuildWriteXML(recs, "tab", false).find("KeyFields") == std::string::npos);
}

} // namespace
} // namespace nv
