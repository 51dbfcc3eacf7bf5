// Shared helpers of the mail unit: header encoding, address lists, EML headers, SMTP transfer.
#pragma once

#include "foundation/nvBase.h"
#include "net/nvMailTools.h"

#include <string>
#include <vector>

namespace nv::mail_detail {

// Raises when Value holds CR or LF (header injection); What names the field in the text.
void RefuseLineBreaks(StringView Value, const char *What);
// An unstructured header value: plain when it is short printable ASCII, else RFC 2047
// encoded words (UTF-8, Base64) folded over lines.
AnsiString EncodeHeaderText(StringView Text);
// "Name <addr>" with the name quoted or encoded as needed; the bare address without a name.
AnsiString FormatAddress(StringView Name, StringView Address);
// A list cut at ",", each piece trimmed; empty pieces are skipped.
std::vector<String> SplitAddressList(StringView List);
// Quoted-printable of UTF-8 bytes with CR LF hard breaks (LF alone counts as a break too).
AnsiString QuotedPrintable(std::string_view Utf8);
// Date header value in RFC 5322 form, local time with its offset.
AnsiString MailDate();

// Addresses of a header value ("a@b, "X" <c@d>, (comment) e@f"): the part in angle brackets,
// else the bare word.
std::vector<AnsiString> ParseAddressHeader(std::string_view Value);

// The SMTP transfer of one message over a libcurl easy handle (created when *Handle is null).
struct SmtpOptions {
    String Server;
    int32_t Port = 25;
    bool UseTLS = false;    // STARTTLS required
    bool Login = false;     // AUTH with Username/Password
    bool SaslLogin = false; // force the LOGIN mechanism
    String Username;
    String Password;
    String CAFile;
    int32_t ConnectTimeout = 30;
    int32_t SendTimeout = 300;
};
// Raises nv::Exception with the transfer's error text.
void SmtpSend(void *&Handle, const SmtpOptions &Options, const TnvMailMessage &Mail);
void SmtpFree(void *&Handle);
// PUT of Body to Url with the content type; returns the status code and the status text.
int HttpPut(const String &Url, const AnsiString &Body, const char *ContentType,
            AnsiString &StatusText);

} // namespace nv::mail_detail
