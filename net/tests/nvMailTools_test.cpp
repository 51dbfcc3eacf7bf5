// TnvMailTools against a real SMTP peer (aiosmtpd on 127.0.0.1, STARTTLS, AUTH LOGIN) whose
// records include what Python's email parser reads of every mail.
#include "net/nvMailTools.h"
#include "net/tests/LoopbackSocket.h"
#include "net/tests/peers/mail_peer_process.h"

#include "config/nvConfigManager.h"
#include "foundation/nvBase64Codec.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvRegistryStore.h"
#include "scripting/engine/Engine.h"
#include "system/internal/nvCipherToolsEvo3.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using nv::testpeer::PeerProcess;

namespace nv {
namespace {

// The tests send mails to Python peers run as child processes and look at both ends: the result
// and Message of TnvMailTools, and what the peer received. start() launches the SMTP peer, which
// leaves a JSON record of an accepted mail in the inbox folder, and inbox() reads the records
// back. The tests read right after a send returns, so the peer has to write its record before it
// confirms the mail. One certificate serves the whole suite, while each test has its own folder,
// also used as TMPDIR. A peer must stay alive as long as mails are sent to it.
const std::string kPeer = std::string(NV_SOURCE_DIR) + "/net/tests/peers/mail_smtp_peer.py";

// The temporary stream is closed at the end of the statement, so the data can be read by another
// process right after the call. Binary mode matters because several tests compare exact bytes.
void write_file(const fs::path &p, const std::string &data) {
    std::ofstream(p, std::ios::binary) << data;
}

// A file that can't be opened gives an empty string, so a missing record shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class MailToolsTest : public ::testing::Test {
protected:
    static inline fs::path certDir;

    // Making a key and a certificate starts an external program, so it is done once for the suite
    // and not for each test.
    static void SetUpTestSuite() {
        certDir = fs::temp_directory_path() / ("nv_mail_cert_" + std::to_string(getpid()));
        fs::create_directories(certDir);
        // The clients connect by IP address, so the address has to be among the alternative names
        // or verification would fail even with the right CA file. The key has no passphrase
        // because the peer loads it unattended.
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                          "-nodes -days 2 -subj /CN=localhost -addext "
                          "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                          (certDir / "key.pem").string() + "' -out '" +
                          (certDir / "cert.pem").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(certDir); }

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("nv_mail_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would add foreign records to
        // the inbox.
        fs::remove_all(dir);
        fs::create_directories(dir / "inbox");
        fs::create_directories(dir / "tmp");
        // Temporary files made by the tested code now land inside the test's folder, where a test
        // can check that none are left. dir itself was computed before this line, from the usual
        // temporary directory.
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // The next SetUp asks for the temporary directory again and would otherwise get a path
        // inside the folder deleted here.
        unsetenv("TMPDIR");
        fs::remove_all(dir);
    }

    // Runs the SMTP peer for as long as the caller keeps the returned pointer. The certificate is
    // passed only with tls, so without it the peer has nothing to offer STARTTLS with. auth has
    // the form user:password, and an empty value leaves the option out.
    std::unique_ptr<PeerProcess> start(bool tls, const std::string &auth = {},
                                       const std::string &reject = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3", kPeer, "--dir",
                                         (dir / "inbox").string()};
        if (tls) {
            argv.insert(argv.end(), {"--cert", (certDir / "cert.pem").string(), "--key",
                                     (certDir / "key.pem").string()});
        }
        if (!auth.empty())
            argv.insert(argv.end(), {"--auth", auth});
        if (!reject.empty())
            argv.insert(argv.end(), {"--reject-rcpt", reject});
        return std::make_unique<PeerProcess>(argv);
    }

    std::vector<json> inbox() {
        std::vector<fs::path> files;
        for (auto &e : fs::directory_iterator(dir / "inbox"))
            if (e.path().extension() == ".json")
                files.push_back(e.path());
        // Directory iteration has no defined order. Tests take mails[1] as the second mail sent,
        // so the record names must sort in order of arrival.
        std::sort(files.begin(), files.end());
        std::vector<json> out;
        for (auto &f : files)
            out.push_back(json::parse(read_file(f)));
        return out;
    }

    // Gives the mail as the bytes that arrived. The record holds them in base64 because a JSON
    // string can't carry arbitrary bytes.
    static std::string raw(const json &rec) {
        return base64DecodeLenient(rec["data_b64"].get<std::string>());
    }

    fs::path dir;
};

TEST_F(MailToolsTest, MultipartMailIsReadByPythonAndBccStaysInTheEnvelope) {
    auto peer = start(false);
    write_file(dir / "a.pdf", "%PDF-1.4 fake");
    // The length is given because the data contains a zero byte, where a plain C string would end:
    // 8 bytes of PNG signature plus 2 more make 10.
    write_file(dir / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\1", 10));
    TnvMailTools m;
    m.SenderName = U("Bob Müller");
    ASSERT_TRUE(m.AddAttachment(Utf8ToString((dir / "a.pdf").string()), "", u"", false, u""));
    ASSERT_TRUE(
        m.AddAttachment(Utf8ToString((dir / "logo.png").string()), "", u"", true, u"logo1"));
    ASSERT_TRUE(m.AddAttachment(u"", "data only", u"x", false, u"")); // sent by nobody
    // The body has characters outside ASCII, a line that begins with a dot (which SMTP doubles in
    // transit), a line longer than encoded mail lines may be, and a blank before a line break. All
    // of it must come back unchanged.
    String body = U("Grüße,\nline two\n.single dot line\n") + String(200, u'x') + u" \n";
    // The recipient list has blanks around an address, an empty entry and a trailing comma.
    // Entries are trimmed and empty ones dropped, leaving two addresses.
    ASSERT_TRUE(m.SendMail(u"127.0.0.1", peer->port(), u"bob@sender.test", u" a@x.test, ,b@x.test,",
                           u"c@x.test", u"d@x.test", U("Rechnung Nr. 5 – Grüße"), body, false,
                           false))
        << StringToUtf8(m.Message);
    EXPECT_TRUE(m.Message.empty());
    auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    const json &r = mails[0];
    EXPECT_EQ(r["mail_from"], "bob@sender.test");
    // The envelope lists the To, Cc and Bcc recipients in this order. Only the envelope may name
    // the blind copy, so the next check searches the raw mail for it.
    EXPECT_EQ(r["rcpt_tos"], json({"a@x.test", "b@x.test", "c@x.test", "d@x.test"}));
    EXPECT_EQ(raw(r).find("d@x.test"), std::string::npos) << "blind copy on the wire";
    const json &p = r["parsed"];
    EXPECT_EQ(p["defects"], 0);
    EXPECT_EQ(p["content_type"], "multipart/related");
    EXPECT_EQ(p["subject"], "Rechnung Nr. 5 – Grüße");
    EXPECT_EQ(p["from"], "Bob Müller <bob@sender.test>");
    EXPECT_EQ(p["to"], "a@x.test, b@x.test");
    EXPECT_EQ(p["cc"], "c@x.test");
    EXPECT_EQ(p["x_priority"], "3 (Normal)");
    // The body and two files: the attachment that had data but no file name was accepted by
    // AddAttachment and yet isn't among the parts.
    ASSERT_EQ(p["parts"].size(), 3u);
    EXPECT_EQ(p["parts"][0]["type"], "text/plain");
    // Mail lines end in CR LF, so the expected text is the body with each line feed replaced by
    // that pair.
    std::string crlf_body;
    for (char c : StringToUtf8(body))
        crlf_body += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(p["parts"][0]["text"], crlf_body);
    EXPECT_EQ(p["parts"][1]["type"], "application/pdf");
    EXPECT_EQ(p["parts"][1]["filename"], "a.pdf");
    EXPECT_EQ(p["parts"][1]["disposition"], "attachment");
    EXPECT_EQ(base64DecodeLenient(p["parts"][1]["b64"].get<std::string>()), "%PDF-1.4 fake");
    EXPECT_EQ(p["parts"][2]["type"], "image/png");
    EXPECT_EQ(p["parts"][2]["cid"], "<logo1>");
    EXPECT_EQ(p["parts"][2]["disposition"], "inline");
    EXPECT_EQ(base64DecodeLenient(p["parts"][2]["b64"].get<std::string>()).size(), 10u);
    // Encoding the name for the header must not change the caller's field, or a second send would
    // encode it twice.
    EXPECT_EQ(m.SenderName, U("Bob Müller"));
}

TEST_F(MailToolsTest, BodyTypeAndPriorityHeaders) {
    TnvMailTools m;
    // HTML is recognised by the very start of the body, in upper or lower case. The second case
    // begins with a blank and therefore stays plain text.
    struct Case {
        String body;
        TnvMsgPriority prio;
        const char *type;
        const char *prioHeader;
    } cases[] = {
        {u"<HTML><b>x</b></HTML>", nvMP_Highest, "Content-Type: text/html", "X-Priority: 1"},
        {u" <html>x</html>", nvMP_Lowest, "Content-Type: text/plain", "X-Priority: 5"},
        {u"plain", nvMP_Normal, "Content-Type: text/plain", "X-Priority: 3"},
    };
    for (const Case &c : cases) {
        m.Priority = c.prio;
        // BuildMessage needs no server, so the headers are checked in the finished data without a
        // peer.
        TnvMailMessage msg = m.BuildMessage(u"s@x.test", u"r@x.test", u"", u"", u"s", c.body);
        EXPECT_NE(msg.Data.find(c.type), std::string::npos) << StringToUtf8(c.body);
        EXPECT_NE(msg.Data.find(c.prioHeader), std::string::npos) << StringToUtf8(c.body);
    }
}

TEST_F(MailToolsTest, StartTlsWithSaslLogin) {
    auto peer = start(true, "mailuser:secret");
    TnvMailTools m;
    // The certificate is self-signed and so acts as its own CA; naming it here is what makes the
    // peer acceptable to the client.
    m.CAFile = Utf8ToString((certDir / "cert.pem").string());
    m.Authentication = true;
    m.Username = u"mailuser";
    m.Password = u"secret";
    ASSERT_TRUE(m.SendMail(u"127.0.0.1", peer->port(), u"s@x.test", u"r@x.test", u"", u"", u"hello",
                           u"body", true, true))
        << StringToUtf8(m.Message);
    auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(mails[0]["tls"].get<bool>());
    EXPECT_EQ(mails[0]["auth_mech"], "LOGIN");

    // Wrong password: refused, reported.
    m.Password = u"wrong";
    EXPECT_FALSE(m.SendMail(u"127.0.0.1", peer->port(), u"s@x.test", u"r@x.test", u"", u"",
                            u"hello", u"body", true, true));
    // rfind with position 0 tests whether the message starts with the prefix, leaving the rest,
    // which depends on the library, open.
    EXPECT_EQ(m.Message.rfind(u"send mail exception (", 0), 0u);
    // Still one record: the refused login left no second mail.
    EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(MailToolsTest, TlsIsNeverDowngradedNorUnverified) {
    {
        // This peer has no certificate. A send that asks for TLS has to fail here and must not
        // continue in plain text.
        auto plain = start(false);
        TnvMailTools m;
        EXPECT_FALSE(m.SendMail(u"127.0.0.1", plain->port(), u"s@x.test", u"r@x.test", u"", u"",
                                u"s", u"b", true, false));
        EXPECT_EQ(m.Message.rfind(u"send mail exception (", 0), 0u);
    }
    {
        auto tls = start(true);
        TnvMailTools m; // system store: our test certificate is not trusted
        EXPECT_FALSE(m.SendMail(u"127.0.0.1", tls->port(), u"s@x.test", u"r@x.test", u"", u"", u"s",
                                u"b", true, false));
    }
    // Both peers write to the same inbox, so one check covers both blocks.
    EXPECT_TRUE(inbox().empty());
}

TEST_F(MailToolsTest, LineBreaksInHeaderValuesAreRefused) {
    auto peer = start(false);
    // Each case puts a line break into a different value: subject, sender name, sender address and
    // recipient. Sent as it is, the text after the break would become a header or an SMTP command
    // of its own.
    struct Case {
        String sender, name, to, subject;
    } cases[] = {
        {u"s@x.test", u"", u"r@x.test", u"a\r\nBcc: evil@x.test"},
        {u"s@x.test", u"Bob\nX-Evil: 1", u"r@x.test", u"s"},
        {u"s@x.test\r\nRCPT TO:<e@x.test>", u"", u"r@x.test", u"s"},
        {u"s@x.test", u"", u"r@x.test\nBcc: e@x.test", u"s"},
    };
    for (const Case &c : cases) {
        TnvMailTools m;
        m.SenderName = c.name;
        EXPECT_FALSE(m.SendMail(u"127.0.0.1", peer->port(), c.sender, c.to, u"", u"", c.subject,
                                u"b", false, false));
        // The wording matters: it shows that the value was refused for its line break and that the
        // send didn't fail for some other reason, such as a lost connection.
        EXPECT_NE(m.Message.find(u"line break"), String::npos) << StringToUtf8(m.Message);
    }
    EXPECT_TRUE(inbox().empty());
}

TEST_F(MailToolsTest, FailedMailIsSavedAndResentWithTheSameBytes) {
    TnvMailTools m;
    m.SaveFailedMails = true;
    // The folder doesn't exist yet, so saving the failed mail has to create it; the directory
    // iterator below would throw otherwise.
    m.SavePath = Utf8ToString((dir / "failed").string());
    // Nobody listens on the port, so the send fails at the connection, after the mail has been
    // built.
    ASSERT_FALSE(m.SendMail(u"127.0.0.1", nvtest::freeTcpPort(), u"s@x.test", u"r@x.test", u"",
                            u"hidden@x.test", u"lost", u"body", false, false));
    EXPECT_EQ(m.Message.rfind(u"send mail exception (", 0), 0u);
    std::vector<fs::path> saved;
    for (auto &e : fs::directory_iterator(dir / "failed"))
        saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".eml");
    EXPECT_EQ(saved[0].filename().string().rfind("nvMAPI", 0), 0u);

    auto peer = start(false);
    // The overload that takes a file has no server arguments and reads these two fields instead.
    m.SMTPServer = u"127.0.0.1";
    m.SMTPPort = peer->port();
    ASSERT_TRUE(m.SendMail(Utf8ToString(saved[0].string()))) << StringToUtf8(m.Message);
    auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    // A resend passes the saved bytes on as they are, without building the mail again.
    EXPECT_EQ(raw(mails[0]), read_file(saved[0]));
    // The blind copy was never written into the file, so a resend reaches only the visible
    // recipients.
    EXPECT_EQ(mails[0]["rcpt_tos"], json({"r@x.test"}));
}

TEST_F(MailToolsTest, EmlSendTakesTheEnvelopeFromHeadersAndDropsBcc) {
    auto peer = start(false);
    // The file is awkward on purpose: bare line feeds, a lower-case header name, a recipient list
    // folded onto a second line, and a comma inside a quoted name that must not split the address.
    write_file(dir / "m.eml", "From: \"Alice, A.\" <alice@x.test>\n"
                              "to: one@x.test,\n two@x.test\n"
                              "Bcc: secret@x.test\n"
                              "Subject: hi\n"
                              "\n"
                              "line\n.dot\n");
    TnvMailTools m;
    m.SMTPServer = u"127.0.0.1";
    m.SMTPPort = peer->port();
    ASSERT_TRUE(m.SendMail(Utf8ToString((dir / "m.eml").string()))) << StringToUtf8(m.Message);
    auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["mail_from"], "alice@x.test");
    // Bcc recipients are still served through the envelope although their header is removed before
    // sending, as the raw bytes below show.
    EXPECT_EQ(mails[0]["rcpt_tos"], json({"one@x.test", "two@x.test", "secret@x.test"}));
    // Line feeds became CR LF, the folding is kept, and the dot line arrives with a single dot
    // because the peer undoes the doubling.
    EXPECT_EQ(raw(mails[0]), "From: \"Alice, A.\" <alice@x.test>\r\n"
                             "to: one@x.test,\r\n two@x.test\r\n"
                             "Subject: hi\r\n"
                             "\r\n"
                             "line\r\n.dot\r\n");

    // To one recipient: every sender and recipient header is rewritten, whatever its case.
    m.Sender = u"new@x.test";
    ASSERT_TRUE(m.SendMail(Utf8ToString((dir / "m.eml").string()), u"only@x.test"));
    mails = inbox();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1]["mail_from"], "new@x.test");
    EXPECT_EQ(mails[1]["rcpt_tos"], json({"only@x.test"}));
    EXPECT_EQ(mails[1]["parsed"]["to"], "only@x.test");

    // Errors carry the class name.
    EXPECT_FALSE(m.SendMail(Utf8ToString((dir / "missing.eml").string())));
    EXPECT_EQ(m.Message.rfind(u"sendmail exception (EInOutError - ", 0), 0u)
        << StringToUtf8(m.Message);
    // Without a recipient header and without a recipient argument there is nobody to send to, so
    // the call fails although the file itself is readable.
    write_file(dir / "norcpt.eml", "From: a@x.test\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_FALSE(m.SendMail(Utf8ToString((dir / "norcpt.eml").string())));
}

TEST_F(MailToolsTest, ZipOptionPacksFilesInAPrivateFolderAndRemovesIt) {
    auto peer = start(false);
    write_file(dir / "one.txt", "first");
    write_file(dir / "two.csv", "a;b");
    write_file(dir / "pic.png", "png");
    TnvMailTools m;
    m.ZipAttachments = true;
    m.AddAttachment(Utf8ToString((dir / "one.txt").string()), "", u"", false, u"");
    m.AddAttachment(Utf8ToString((dir / "two.csv").string()), "", u"", false, u"");
    // An inline picture has to remain a part of its own, because HTML refers to it by its content
    // id; inside the zip it couldn't be found.
    m.AddAttachment(Utf8ToString((dir / "pic.png").string()), "", u"", true, u"p1");
    ASSERT_TRUE(m.SendMail(u"127.0.0.1", peer->port(), u"s@x.test", u"r@x.test", u"", u"", u"zip",
                           u"<html>x</html>", false, false))
        << StringToUtf8(m.Message);
    const auto &att = m.GetAttachments();
    // Three were added and the zip makes four. The packed files stay in the list but are inactive,
    // so they aren't sent a second time beside the archive.
    ASSERT_EQ(att.size(), 4u);
    EXPECT_FALSE(att[0].Active);
    EXPECT_FALSE(att[1].Active);
    EXPECT_TRUE(att[2].Active);
    EXPECT_TRUE(att[3].Active);
    // The private folder went into the run's own scratch folder in $TMPDIR, and left nothing.
    const fs::path scratch = dir / "tmp" / ("norvik-" + std::to_string(::geteuid()));
    // The scratch folder itself may stay; what was created in it for this mail must be gone.
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_TRUE(fs::is_empty(scratch)) << "temporary zip left behind";
    // auto makes a copy here. A reference would point into the vector returned by inbox(), which
    // is gone at the end of the statement.
    auto parts = inbox().at(0)["parsed"]["parts"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["type"], "text/html");
    EXPECT_EQ(parts[1]["type"], "image/png");
    EXPECT_EQ(parts[2]["type"], "application/zip");
    std::string zip = base64DecodeLenient(parts[2]["b64"].get<std::string>());
    // Zip files begin with PK, and their headers hold the names uncompressed, so both can be
    // checked without unpacking.
    EXPECT_EQ(zip.rfind("PK", 0), 0u);
    EXPECT_NE(zip.find("one.txt"), std::string::npos);
    EXPECT_NE(zip.find("two.csv"), std::string::npos);
}

TEST_F(MailToolsTest, AttachmentsXmlMailAndUnavailableDesktopClient) {
    TnvMailTools m;
    // An attachment needs a file name or data; with neither it is refused and the reason is put
    // into Message.
    EXPECT_FALSE(m.AddAttachment(u"", "", u"x", false, u""));
    EXPECT_EQ(m.Message, u"empty params");
    // The file is not created by this test: adding only records the path. The display name is
    // taken from it without folder and extension.
    EXPECT_TRUE(m.AddAttachment(u"/data/Report 2024.pdf", "", u"", false, u""));
    EXPECT_EQ(m.GetAttachments()[0].DisplayName, u"Report 2024");
    EXPECT_TRUE(m.ClearAttachments());
    EXPECT_TRUE(m.GetAttachments().empty());

    m.Priority = nvMP_Lowest;
    m.Sender = u"s@x.test";
    std::string xml = m.CreateXMLMail(u"r@x.test", u"", u"b@x.test", u"Subj", u"Body");
    EXPECT_NE(xml.find("<nvMail"), std::string::npos);
    EXPECT_NE(xml.find("Lowest"), std::string::npos);
    EXPECT_NE(xml.find("b@x.test"), std::string::npos);
    // A number without a text of its own falls back to Normal.
    EXPECT_EQ(MsgPriorityText(7), "Normal");

    // The two overloads report the unavailable client differently: this one returns false, the one
    // that takes only a file raises.
    EXPECT_FALSE(TnvMailTools::SendMAPIMail("s", "b", "", "", "", "", ""));
    EXPECT_THROW(TnvMailTools::SendMAPIMail(u"/x.pdf"), Exception);

    // XML mail to a service that is not there.
    m.nvEnterpriseUrl =
        u"http://127.0.0.1:" + Utf8ToString(std::to_string(nvtest::freeTcpPort())) + u"/";
    // The mail type sends the XML to nvEnterpriseUrl instead of an SMTP server, and its errors
    // carry a prefix of their own.
    EXPECT_FALSE(m.SendMail(u"r@x.test", u"", u"", u"s", u"b", nvMT_NVENTERPRISE));
    EXPECT_EQ(m.Message.rfind(u"send xml mail exception (", 0), 0u);
}

TEST_F(MailToolsTest, XmlMailIsPutToTheEnterpriseService) {
    const std::string peerScript =
        std::string(NV_SOURCE_DIR) + "/net/tests/peers/mail_http_peer.py";
    TnvMailTools m;
    m.Sender = u"s@x.test";
    m.Priority = nvMP_High;
    {
        // The peer lives only within this block; the file it wrote is read after the block has
        // ended.
        PeerProcess http({"/usr/bin/python3", peerScript, "--dir", (dir / "inbox").string()});
        m.nvEnterpriseUrl =
            Utf8ToString("http://127.0.0.1:" + std::to_string(http.port()) + "/mail");
        ASSERT_TRUE(m.SendMail(u"r@x.test", u"c@x.test", u"b@x.test", u"Subj", U("Grüße"),
                               nvMT_NVENTERPRISE))
            << StringToUtf8(m.Message);
    }
    std::string got = read_file(dir / "inbox" / "0001.xml");
    EXPECT_EQ(got.rfind("text/xml\n", 0), 0u);
    // The peer stores the content type on a first line of 9 characters, line feed included, and
    // then the body. The comparison builds the XML again, so CreateXMLMail has to give the same
    // text for the same fields, with nothing in it that changes from call to call.
    EXPECT_EQ(got.substr(9),
              m.CreateXMLMail(u"r@x.test", u"c@x.test", u"b@x.test", u"Subj", U("Grüße")));
    EXPECT_NE(got.find("High"), std::string::npos);
    {
        PeerProcess http(
            {"/usr/bin/python3", peerScript, "--dir", (dir / "inbox").string(), "--status", "500"});
        m.nvEnterpriseUrl =
            Utf8ToString("http://127.0.0.1:" + std::to_string(http.port()) + "/mail");
        EXPECT_FALSE(m.SendMail(u"r@x.test", u"", u"", u"s", u"b", nvMT_NVENTERPRISE));
        // The status line of the reply must reach the caller, wrapped first by the HTTP layer and
        // then by the mail layer.
        EXPECT_EQ(m.Message, u"send xml mail exception (http put exception (HTTP/1.1 500 "
                             u"Internal Server Error))");
    }
}

TEST_F(MailToolsTest, SettingsFromTheConfigurationTree) {
    TnvMailTools none;
    ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
    // The registry has no installation path yet, so loading stops there and reports it. The object
    // is separate so that nothing of this failure carries over to the later ones.
    EXPECT_FALSE(none.LoadR8SMTPConfig());
    EXPECT_EQ(none.Message, u"loading r8 smtp config exception (norvik is not installed)");

    namespace reg = platform::registry;
    // Makes the test folder the installation folder. The steps below fill it with the marker file,
    // the database and the data link that loading goes through.
    reg::set_value(reg::Root::LocalMachine, u"SOFTWARE\\norvik\\System",
                   reg::Value::string(u"Path", Utf8ToString(dir.string())));
    fs::create_directories(dir / "cfg");
    fs::create_directories(dir / "sys");
    write_file(dir / "sys" / "nventerprisesrv", "");
    const std::string cs = "Provider=SQLite;Data Source=" + (dir / "system.db").string();
    {
        db::Connection c(cs);
        c.open();
        db::create_configuration_schema(c);
    }
    // The link holds the same connection string the schema was created with, so the loader and the
    // configuration manager below use the same database.
    db::DataLink::write(dir / "cfg/nvsyscfg.udl", cs);

    TnvMailTools m;
    // The tree has no SMTP settings yet, and loading still succeeds: the values checked below are
    // the defaults.
    EXPECT_TRUE(m.LoadR8SMTPConfig()) << StringToUtf8(m.Message);
    EXPECT_EQ(m.SMTPServer, u"localhost");
    EXPECT_EQ(m.SMTPPort, 25);
    EXPECT_EQ(m.SenderName, u"norvik Services");
    EXPECT_FALSE(m.Authentication);
    {
        // The block ends the manager's life before the settings are read by another object.
        TnvConfigManager tree(false, u"", u"nv_configuration");
        const String node = u"/norvik/Software/Basics/SMTP";
        ASSERT_TRUE(tree.SetConfigValue(node, u"Server", Variant(u"mail.x.test")));
        ASSERT_TRUE(tree.SetConfigValue(node, u"Port", Variant(int32_t(587))));
        ASSERT_TRUE(tree.SetConfigValue(node, u"Authentication", Variant(true)));
        ASSERT_TRUE(tree.SetConfigValue(node, u"User", Variant(u"u1")));
        // The password is stored encoded. Loading has to decode it, as the check at the end of the
        // test shows.
        ASSERT_TRUE(tree.SetConfigValue(
            node, u"Password", Variant(AnsiToString(internal::TnvCipher::EncodeLogon("s3cret")))));
        ASSERT_TRUE(tree.SetConfigValue(node, u"Active", Variant(false)));
    }
    TnvMailTools n;
    // A false result has two meanings: an error, which fills Message, or settings that are
    // switched off. In the second case the message stays empty and the fields are loaded all the
    // same.
    EXPECT_FALSE(n.LoadR8SMTPConfig()); // the node's "Active" flag
    EXPECT_TRUE(n.Message.empty());
    EXPECT_EQ(n.SMTPServer, u"mail.x.test");
    EXPECT_EQ(n.SMTPPort, 587);
    EXPECT_TRUE(n.Authentication);
    EXPECT_EQ(n.Username, u"u1");
    EXPECT_EQ(n.Password, u"s3cret");
    ::unsetenv("NORVIK_REGISTRY");
}

TEST_F(MailToolsTest, ScriptFunctionsSendMailAndSendEML) {
    auto peer = start(false);
    write_file(dir / "a.pdf", "%PDF");
    write_file(dir / "logo.png", "png");
    const std::string d = dir.string(), port = std::to_string(peer->port());
    // Each call gets its own engine, so scripts share no state. The text the script writes is
    // collected and compared as a whole, which also catches unexpected output.
    auto run = [](const std::string &source) {
        engine::Engine e;
        e.AddLibrary(MailScriptFunctions());
        String out;
        e.Output = [&out](const String &s) { out += s; };
        e.SetSourceCode(Utf8ToString(source));
        e.Execute();
        return out;
    };
    // The sender is split into a display name and an address and trimmed. In the attachment list,
    // a name in parentheses after a path makes that file inline with this content id. The missing
    // file is left out without failing the send.
    EXPECT_EQ(run("begin if SendMail('127.0.0.1', " + port +
                  ", ' Bob Smith <bob@x.test> ', 'r@x.test', '', '', 'subj', 'body', '" + d +
                  "/a.pdf," + d + "/logo.png(logo1)," + d +
                  "/missing.txt', False) then "
                  "WriteLn('sent') else WriteLn('failed'); end."),
              u"sent");
    auto mails = inbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["mail_from"], "bob@x.test");
    const json &p = mails[0]["parsed"];
    EXPECT_EQ(p["from"], "Bob Smith <bob@x.test>");
    // The body and the two files that exist; the third path added no part.
    ASSERT_EQ(p["parts"].size(), 3u);
    EXPECT_EQ(p["parts"][1]["filename"], "a.pdf");
    EXPECT_EQ(p["parts"][2]["cid"], "<logo1>");
    EXPECT_EQ(p["parts"][2]["disposition"], "inline");

    // Sender and recipient in the file differ from the script's arguments, so the envelope checks
    // below show that the arguments win.
    write_file(dir / "m.eml", "From: old@x.test\r\nTo: old@x.test\r\nSubject: s\r\n\r\nb\r\n");
    EXPECT_EQ(run("begin if SendEML('127.0.0.1', " + port + ", 'plain@x.test', '" + d +
                  "/m.eml', 'new@x.test') then WriteLn('sent'); end."),
              u"sent");
    mails = inbox();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1]["mail_from"], "plain@x.test");
    EXPECT_EQ(mails[1]["rcpt_tos"], json({"new@x.test"}));
    // A failure is a False result, not a script error.
    EXPECT_EQ(run("begin if not SendEML('127.0.0.1', " + std::to_string(nvtest::freeTcpPort()) +
                  ", 'a@x.test', '" + d + "/m.eml', 'n@x.test') then WriteLn('false'); end."),
              u"false");
}

} // namespace
} // namespace nv
