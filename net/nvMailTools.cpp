// Mail tools: settings, attachments and the four ways of sending.
#include "net/nvMailTools.h"
#include "net/nvMailTools_internal.h"
#include "net/nvNet_internal.h"

#include "config/nvConfigManager.h"
#include "config/nvConfigTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "platform/nvPaths.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvFiles.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace nv {

using namespace mail_detail;
using net_detail::error_text;

namespace {

// Used by the constructor and again as the default for the Sender property in LoadR8SMTPConfig, so
// a new object and a configuration without a sender start from the same address.
const char16_t *kDefaultSender = u"services@localhost";

// std::exception carries no class name, so the cast finds out at run time whether the error is one
// of our own. Other exceptions are reported as plain "Exception".
String class_name(const std::exception &e) {
    if (auto *nve = dynamic_cast<const Exception *>(&e))
        return Utf8ToString(nve->ClassName());
    return u"Exception";
}

// A private folder for the temporary zip file in the run's own scratch folder (never one another
// user may change), removed with everything in it.
struct PrivateTempDir {
    String path; // with trailing "/"
    PrivateTempDir() {
        std::string tmpl;
        try {
            tmpl = platform::private_temp_dir("norvik") + "/nvmail-XXXXXX";
        } catch (const std::exception &e) {
            throw Exception("cannot create a temporary folder (" + std::string(e.what()) + ")");
        }
        // mkdtemp overwrites the six X in place, so the template must end in them and be a
        // writable buffer. It creates the folder with access for the current user only.
        if (!mkdtemp(tmpl.data()))
            throw Exception("cannot create a temporary folder");
        path = Utf8ToString(tmpl) + u"/";
    }
    // The error_code overload reports file system errors without throwing. This destructor can run
    // while a send error unwinds the stack, where a second exception would end the process.
    ~PrivateTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(StringToUtf8(path), ec);
    }
};

// Cuts at the last slash of either kind, so "a/b.zip" and "a\b.zip" both give "b.zip". A path that
// ends in a slash gives an empty name, which SendMail treats like no name at all.
String file_name_only(const String &p) {
    size_t slash = p.find_last_of(u"/\\");
    return slash == String::npos ? p : p.substr(slash + 1);
}

} // namespace

TnvMailTools::TnvMailTools() : Sender(kDefaultSender) {}

// The handle is kept from one SMTP send to the next and belongs to this object until here. Copying
// is deleted because two objects would otherwise free the same handle.
TnvMailTools::~TnvMailTools() {
    SmtpFree(SMTP);
}

// Overwrites the server, sender and login fields one after the other, so an error halfway leaves
// the earlier ones changed. The result false has two meanings: the node is not active, or loading
// failed; only a failure sets Message here.
bool TnvMailTools::LoadR8SMTPConfig() {
    try {
        if (!TnvNorvik::IsNorvikInstalled())
            throw Exception("norvik is not installed");
        TnvConfigManager tree(false, String(), u"nv_configuration");
        TProperties props;
        // A failed read counts as an error only when no properties arrived and the tree gives a
        // reason. With no properties and no message the code goes on, and the defaults below
        // apply.
        if (!tree.GetNodeProperties(u"/norvik/Software/Basics/SMTP", props, true, false, true,
                                    String(), AnsiString(), false, true, false) &&
            props.empty()) {
            String m = tree.Message.Get();
            if (!m.empty())
                throw Exception(m);
        }
        auto value = [&](const char16_t *name, const Variant &def) {
            return TnvConfigManager::GetPropertyValueByName(name, def, props, TProperties());
        };
        SMTPServer = value(u"Server", Variant(u"localhost")).AsString();
        SMTPPort = value(u"Port", Variant(int32_t(25))).AsInteger();
        Sender = value(u"Sender", Variant(kDefaultSender)).AsString();
        SenderName = value(u"SenderName", Variant(u"norvik Services")).AsString();
        Authentication = value(u"Authentication", Variant(false)).AsBoolean();
        Username = value(u"User", Variant(String())).AsString();
        String pw = value(u"Password", Variant(String())).AsString();
        Password = pw;
        // Password already holds the stored text at this point and is replaced only by a decoded
        // value that is not empty. An empty decoding result therefore also keeps the stored text.
        if (!pw.empty()) {
            try {
                AnsiString plain = internal::TnvCipher::DecodeLogon(StringToAnsi(pw));
                if (!plain.empty())
                    Password = AnsiToString(plain);
            } catch (const std::exception &) {
                Password = pw; // a value that does not decode is used as it stands
            }
        }
        // The service publication of the enterprise service is not kept here yet: the XML
        // mail address stays as the caller set it.
        return value(u"Active", Variant(true)).AsBoolean();
    } catch (const std::exception &e) {
        Message = u"loading r8 smtp config exception (" + error_text(e) + u")";
        return false;
    }
}

// Only records the attachment; the file is neither opened nor checked here. BuildMessage looks for
// it at send time and leaves it out if it no longer exists.
bool TnvMailTools::AddAttachment(const String &FileName, const AnsiString &Data,
                                 const String &Displayname, bool Embedded,
                                 const String &ContentId) {
    if (Data.empty() && FileName.empty()) {
        Message = u"empty params";
        return false;
    }
    try {
        TnvAttachment a;
        a.Active = true;
        a.FileName = FileName;
        a.Data = Data;
        // The display name is kept without extension because BuildMessage appends the one of
        // FileName. Callers should pass "report" rather than "report.pdf", or the recipient sees
        // "report.pdf.pdf".
        a.DisplayName = Displayname.empty() ? TnvFiles::ExtractPureFileName(FileName) : Displayname;
        a.Embedded = Embedded;
        a.ContentId = ContentId;
        Attachments.push_back(std::move(a));
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message = u"add attachment exception (" + error_text(e) + u")";
        return false;
    }
}

bool TnvMailTools::ClearAttachments() {
    Attachments.clear();
    Message.clear();
    return true;
}

// Works in a fixed order: pack the attachments if wanted, build the message, send it, and on
// failure store it if wanted. Errors inside the try block end in false with the reason in Message.
bool TnvMailTools::SendMail(const String &Server, int32_t Port, const String &SenderAddr,
                            const String &Recipients, const String &CCs, const String &BCCs,
                            const String &Subject, const String &Body, bool TLS, bool SASL) {
    // BuildMessage reads the member, not a parameter. With the name equal to the address,
    // FormatAddress writes the bare address without a display name.
    if (SenderName.empty())
        SenderName = SenderAddr;
    // Both variables live outside the try block because the handler needs them: built tells it
    // whether mail holds a finished message or the error came before that.
    TnvMailMessage mail;
    bool built = false;
    try {
        // Has to stay in scope until BuildMessage has read the zip file. The folder is gone by the
        // time the handler runs, but mail.Data then already contains the attachment bytes.
        std::unique_ptr<PrivateTempDir> zipdir;
        String zip;
        if (ZipAttachments) {
            TStringList files;
            // Embedded attachments stay out of the zip and remain parts of their own, so that the
            // body can still refer to them by content id.
            for (const TnvAttachment &a : Attachments)
                if (a.Active && !a.Embedded && !a.FileName.empty())
                    files.Add(a.FileName);
            if (files.GetCount() > 0) {
                zipdir = std::make_unique<PrivateTempDir>();
                // Only the last part of ZipFileName is used, so the archive is created in the
                // temporary folder whatever path the caller gave.
                String name = file_name_only(ZipFileName);
                zip = name.empty() ? TnvFiles::DetermineNewFilename(zipdir->path + u"x", files,
                                                                    u"*", u".zip", 20, 60)
                                   : TnvFiles::GetFreeFileName(zipdir->path + name, 99999999, u"-",
                                                               false, false);
                for (TnvAttachment &a : Attachments)
                    if (a.Active && !a.Embedded && !a.FileName.empty()) {
                        TnvFiles::AddFileToZip(a.FileName, zip, AnsiString());
                        // Switched off so that BuildMessage does not attach the file a second time
                        // next to the archive.
                        a.Active = false;
                    }
                TnvAttachment z;
                z.Active = true;
                z.FileName = zip;
                z.DisplayName = TnvFiles::ExtractPureFileName(zip);
                Attachments.push_back(std::move(z));
            }
        }
        mail = BuildMessage(SenderAddr, Recipients, CCs, BCCs, Subject, Body);
        built = true;
        SmtpOptions o;
        o.Server = Server;
        o.Port = Port;
        o.UseTLS = TLS;
        o.Login = Authentication;
        o.SaslLogin = SASL;
        o.Username = Username;
        o.Password = Password;
        o.CAFile = CAFile;
        o.ConnectTimeout = ConnectTimeout;
        o.SendTimeout = SendTimeout;
        try {
            // SmtpSend creates the handle when SMTP is null and takes it by reference. After a
            // success it stays in SMTP for the next send of this object.
            SmtpSend(SMTP, o, mail);
        } catch (...) {
            SmtpFree(SMTP); // a failed session is never reused
            throw;
        }
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        // A message that BuildMessage refused, for example because it has no recipients, is not
        // stored, since there are no complete bytes to write.
        if (SaveFailedMails && built) {
            try {
                String dir = SavePath;
                if (!dir.empty() && dir.back() != u'/')
                    dir += u'/';
                TnvFiles::CreatePath(dir);
                // The message id names the file, and GetFreeFileName is asked for an unused name
                // so that an earlier saved mail is not replaced.
                String file = TnvFiles::GetFreeFileName(
                    dir + TnvFiles::ConvertToFileName(Utf8ToString(mail.MessageId)) + u".eml",
                    99999999, u"-", false, false);
                // These are the bytes meant for the server. Blind copy addresses exist only in
                // mail.Rcpt and so do not appear in the file.
                TnvFiles::SaveStringToFile(file, mail.Data);
            } catch (const std::exception &) {
                // a mail that cannot be saved is reported by the send error below
            }
        }
        Message = u"send mail exception (" + error_text(e) + u")";
        return false;
    }
}

bool TnvMailTools::SendMail(const String &Recipients, const String &CCs, const String &BCCs,
                            const String &Subject, const String &Body, TnvSendMailTarget Target) {
    // Every target other than nvMT_NVENTERPRISE goes by SMTP with the settings of this object. The
    // overload called here sets Message itself.
    if (Target != nvMT_NVENTERPRISE)
        return SendMail(SMTPServer, SMTPPort, Sender, Recipients, CCs, BCCs, Subject, Body, UseTLS,
                        UseSASL);
    try {
        AnsiString xml = CreateXMLMail(Recipients, CCs, BCCs, Subject, Body);
        AnsiString status;
        int code = HttpPut(nvEnterpriseUrl, xml, "text/xml", status);
        // Only 201 (Created) counts as accepted; even another 2xx code such as 200 is reported as
        // a failure with its status text.
        if (code != 201)
            throw Exception(u"http put exception (" + AnsiToString(status) + u")");
        return true;
    } catch (const std::exception &e) {
        Message = u"send xml mail exception (" + error_text(e) + u")";
        return false;
    }
}

namespace {

// Shared by both EML overloads. A null Recipient sends the file with its own addresses; otherwise
// PrepareEML also gets self.Sender and rewrites the headers.
bool send_eml(TnvMailTools &self, const String &EMLFile, const String *Recipient) {
    try {
        AnsiString raw;
        if (!TnvFiles::LoadFileToString(EMLFile, raw))
            throw EInOutError(u"cannot read " + EMLFile);
        TnvMailMessage m =
            TnvMailTools::PrepareEML(raw, Recipient ? &self.Sender : nullptr, Recipient);
        SmtpOptions o;
        o.Server = self.SMTPServer;
        o.Port = self.SMTPPort;
        o.UseTLS = self.UseTLS;
        o.CAFile = self.CAFile;
        o.ConnectTimeout = self.ConnectTimeout;
        o.SendTimeout = self.SendTimeout;
        // This send uses a handle of its own, so the session kept in the object's SMTP member is
        // not touched. It must be freed on both the success and the error path.
        void *handle = nullptr;
        try {
            SmtpSend(handle, o, m);
        } catch (...) {
            SmtpFree(handle);
            throw;
        }
        SmtpFree(handle);
        self.Message.clear();
        return true;
    } catch (const std::exception &e) {
        self.Message = u"sendmail exception (" + class_name(e) + u" - " + error_text(e) + u")";
        return false;
    }
}

} // namespace

bool TnvMailTools::SendMail(const String &EMLFile) {
    return send_eml(*this, EMLFile, nullptr);
}

bool TnvMailTools::SendMail(const String &EMLFile, const String &Recipient) {
    return send_eml(*this, EMLFile, &Recipient);
}

// Sender, SenderName and Priority come from the object, the other values from the arguments. The
// priority is written as a word through MsgPriorityText, not as its enum number.
AnsiString TnvMailTools::CreateXMLMail(const String &Recipients, const String &CC,
                                       const String &BCC, const String &Subject,
                                       const String &Body) {
    TnvConfigTools cfg;
    cfg.AddConfigParam(u"Sender", Variant::FromOleStr(Sender), false, false);
    cfg.AddConfigParam(u"SenderName", Variant::FromOleStr(SenderName), false, false);
    cfg.AddConfigParam(u"Recipients", Variant::FromOleStr(Recipients), false, false);
    cfg.AddConfigParam(u"CC", Variant::FromOleStr(CC), false, false);
    cfg.AddConfigParam(u"BCC", Variant::FromOleStr(BCC), false, false);
    cfg.AddConfigParam(u"Subject", Variant::FromOleStr(Subject), false, false);
    cfg.AddConfigParam(u"Body", Variant::FromOleStr(Body), false, false);
    cfg.AddConfigParam(u"Priority", Variant::FromAnsiString(MsgPriorityText(Priority)), false,
                       false);
    return cfg.BuiltConfigString(u"nvMail", false, false, false);
}

void TnvMailTools::SendToMail(TStringList &) {
    throw Exception("the desktop mail client is not available on this platform");
}

// Reports the missing feature through its result, while the two void functions beside it have no
// result and throw instead.
bool TnvMailTools::SendMAPIMail(const AnsiString &, const AnsiString &, const AnsiString &,
                                const AnsiString &, const AnsiString &, const AnsiString &,
                                const AnsiString &) {
    return false; // Simple MAPI is not available on this platform
}

void TnvMailTools::SendMAPIMail(const String &) {
    throw Exception("Simple MAPI is not available on this platform");
}

// ---- EML files ----------------------------------------------------------------------------

TnvMailMessage TnvMailTools::PrepareEML(const AnsiString &Eml, const String *SenderAddr,
                                        const String *Recipient) {
    // Both values are copied into header lines further down, where a line break would start a new
    // header. The check has to come before any rewriting.
    if (SenderAddr)
        RefuseLineBreaks(*SenderAddr, "sender");
    if (Recipient)
        RefuseLineBreaks(*Recipient, "recipient");
    // Bare LF become CR LF (files written by other tools).
    std::string text;
    text.reserve(Eml.size() + Eml.size() / 32);
    for (size_t i = 0; i < Eml.size(); ++i) {
        // A CR is added only where the LF has none before it, so "a\nb" becomes "a\r\nb" and
        // existing CR LF pairs stay as they are. The searches below rely on this.
        if (Eml[i] == '\n' && (i == 0 || Eml[i - 1] != '\r'))
            text += '\r';
        text += Eml[i];
    }
    // Headers end at the first blank line. Text that begins with CR LF has no headers at all, so
    // split is 0 and the sender check below rejects it.
    size_t split = text.rfind("\r\n", 0) == 0 ? 0 : text.find("\r\n\r\n");
    size_t body_start;
    std::string head;
    if (split == 0) {
        body_start = 0;
    } else if (split == std::string::npos) {
        // Without a blank line the whole text counts as headers. The missing final CR LF is added
        // so that each field ends in one.
        head = text +
               (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 ? "" : "\r\n");
        body_start = text.size();
    } else {
        // The first CR LF still belongs to the last header. For "To: a\r\n\r\nHi" split is 5, head
        // is "To: a\r\n" and the body starts at 7 with "\r\nHi".
        head = text.substr(0, split + 2);
        body_start = split + 2; // the blank line stays with the body
    }
    // Header fields with their continuation lines.
    std::vector<std::string> fields;
    for (size_t pos = 0; pos < head.size();) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos)
            eol = head.size();
        std::string line = head.substr(pos, eol - pos + 2);
        // A line that begins with a space or tab continues the field before it. "To: a@x,\r\n
        // b@y\r\n" becomes one field, so its addresses are parsed together and a removed header
        // goes with all its lines.
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty())
            fields.back() += line;
        else
            fields.push_back(line);
        pos = eol + 2;
    }
    // Returns the name in upper case including the colon, so the comparisons ignore case. A line
    // without a colon gives an empty name, matches nothing and is copied through unchanged.
    auto field_name = [](const std::string &f) {
        size_t colon = f.find(':');
        std::string n = colon == std::string::npos ? std::string() : f.substr(0, colon + 1);
        for (char &c : n)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    auto field_value = [](const std::string &f) {
        size_t colon = f.find(':');
        return colon == std::string::npos ? std::string() : f.substr(colon + 1);
    };
    // SenderAddr is dereferenced here, so a caller that passes Recipient must pass it too. Only
    // fields that exist are rewritten, none is added; CC and BCC are emptied so that the mail goes
    // to nobody but Recipient.
    if (Recipient) {
        std::string s = StringToUtf8(*SenderAddr), r = StringToUtf8(*Recipient);
        for (std::string &f : fields) {
            std::string n = field_name(f);
            if (n == "FROM:")
                f = "From: " + s + "\r\n";
            else if (n == "SENDER:")
                f = "Sender: " + s + "\r\n";
            else if (n == "REPLY-TO:")
                f = "Reply-To: " + s + "\r\n";
            else if (n == "TO:")
                f = "To: " + r + "\r\n";
            else if (n == "CC:")
                f = "CC:\r\n";
            else if (n == "BCC:")
                f = "BCC:\r\n";
        }
    }
    TnvMailMessage m;
    std::vector<AnsiString> sender_hdr;
    for (const std::string &f : fields) {
        std::string n = field_name(f);
        if (n == "FROM:" && m.MailFrom.empty()) {
            // A From field without a usable address leaves MailFrom empty, so a later From field
            // or the Sender header can still supply it.
            auto a = ParseAddressHeader(field_value(f));
            if (!a.empty())
                m.MailFrom = a[0];
        } else if (n == "SENDER:" && sender_hdr.empty()) {
            sender_hdr = ParseAddressHeader(field_value(f));
        } else if (n == "TO:" || n == "CC:" || n == "BCC:") {
            for (AnsiString &a : ParseAddressHeader(field_value(f)))
                m.Rcpt.push_back(std::move(a));
        } else if (n == "MESSAGE-ID:" && m.MessageId.empty()) {
            m.MessageId = field_value(f);
        }
    }
    // From takes precedence for the envelope; Sender is only the fallback. This waits until after
    // the loop because the headers may come in either order.
    if (m.MailFrom.empty() && !sender_hdr.empty())
        m.MailFrom = sender_hdr[0];
    if (m.MailFrom.empty())
        throw Exception("the mail names no sender");
    if (m.Rcpt.empty())
        throw Exception("the mail names no recipient");
    m.Data.reserve(text.size());
    // The Bcc addresses were already collected into m.Rcpt above, so dropping the field here does
    // not lose those recipients.
    for (const std::string &f : fields)
        if (field_name(f) != "BCC:") // blind copies travel in the envelope only
            m.Data += f;
    m.Data.append(text, body_start, std::string::npos);
    if (m.Data.size() < 2 || m.Data.compare(m.Data.size() - 2, 2, "\r\n") != 0)
        m.Data += "\r\n";
    return m;
}

} // namespace nv
