// Mail tools: a MIME writer of our own, SMTP through libcurl, EML files and the XML mail.
#pragma once

#include "foundation/nvBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class TStringList;
namespace engine {
class Library;
}

struct TnvAttachment {
    bool Active = false;
    String FileName;    // full path
    AnsiString Data;    // carried along; no send operation reads it
    String DisplayName; // shown to the recipient, without extension
    bool Embedded = false;
    String ContentId;
};
using TnvAttachmentList = std::vector<TnvAttachment>;

enum TnvMsgPriority : uint8_t { nvMP_Highest, nvMP_High, nvMP_Normal, nvMP_Low, nvMP_Lowest };

enum TnvSendMailTarget : uint8_t { nvMT_SMTP, nvMT_NVENTERPRISE };

// One mail as handed to SMTP or written to an EML file: the exact bytes plus the envelope.
struct TnvMailMessage {
    AnsiString MessageId; // without angle brackets
    AnsiString MailFrom;  // envelope sender
    std::vector<AnsiString> Rcpt;
    AnsiString Data; // CR LF lines, not dot-stuffed
};

class TnvMailTools {
public:
    TnvMailTools();
    ~TnvMailTools();
    TnvMailTools(const TnvMailTools &) = delete;
    TnvMailTools &operator=(const TnvMailTools &) = delete;

    AnsiString Version = "2.2.0";
    String Message;
    String SMTPServer = u"localhost";
    int32_t SMTPPort = 25;
    String Sender;
    String SenderName;
    bool ZipAttachments = false;
    String ZipFileName;
    bool Authentication = false;
    String Username;
    String Password;
    bool SaveFailedMails = false;
    String SavePath;
    TnvMsgPriority Priority = nvMP_Normal;
    String ContentType = u"multipart/related";
    String nvEnterpriseUrl;
    bool UseTLS = false;
    bool UseSASL = false;
    // PEM file of the authorities that server certificates are checked against; empty: the
    // system's certificate store. Verification is never switched off.
    String CAFile;
    // Seconds for the connection and for the whole SMTP exchange.
    int32_t ConnectTimeout = 30;
    int32_t SendTimeout = 300;

    // Reads "/norvik/Software/Basics/SMTP"; the result is the node's "Active" flag.
    bool LoadR8SMTPConfig();
    bool AddAttachment(const String &FileName, const AnsiString &Data, const String &Displayname,
                       bool Embedded, const String &ContentId);
    bool ClearAttachments();
    const TnvAttachmentList &GetAttachments() const { return Attachments; }

    bool SendMail(const String &SMTPServer, int32_t SMTPPort, const String &Sender,
                  const String &Recipients, const String &CCs, const String &BCCs,
                  const String &Subject, const String &Body, bool UseTLS, bool UseSASL);
    bool SendMail(const String &Recipients, const String &CCs, const String &BCCs,
                  const String &Subject, const String &Body, TnvSendMailTarget Target);
    // Sends a stored EML file; the envelope comes from its headers, "Bcc:" stays off the wire.
    bool SendMail(const String &EMLFile);
    // The same after the sender headers became Sender and the recipient headers Recipient.
    bool SendMail(const String &EMLFile, const String &Recipient);

    AnsiString CreateXMLMail(const String &Recipients, const String &CC, const String &BCC,
                             const String &Subject, const String &Body);

    // The desktop mail client does not exist on this platform.
    static void SendToMail(TStringList &Files);
    static bool SendMAPIMail(const AnsiString &Subject, const AnsiString &Body,
                             const AnsiString &FileName, const AnsiString &SenderName,
                             const AnsiString &SenderEMail, const AnsiString &RecepientName,
                             const AnsiString &RecepientEMail);
    static void SendMAPIMail(const String &FileName);

    // Builds the message of an SMTP send (no network); raises on a refused header value.
    TnvMailMessage BuildMessage(const String &Sender, const String &Recipients, const String &CCs,
                                const String &BCCs, const String &Subject, const String &Body);
    // Reads EML bytes: bare LF become CR LF, the envelope is taken from the headers and the
    // "Bcc:" header is removed. With a Recipient the sender and recipient headers are rewritten.
    static TnvMailMessage PrepareEML(const AnsiString &Eml, const String *Sender,
                                     const String *Recipient);

private:
    TnvAttachmentList Attachments;
    void *SMTP = nullptr; // the libcurl handle of this object's SMTP sends
};

// Text of a priority in the XML mail: "Highest" ... "Lowest", any other value "Normal".
AnsiString MsgPriorityText(int Priority);

// The global script functions SendEML and SendMail; built once per process.
std::shared_ptr<const engine::Library> MailScriptFunctions();

} // namespace nv
