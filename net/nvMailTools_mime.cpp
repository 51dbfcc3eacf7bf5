// MIME writer of the mail tools: headers with RFC 2047 words, quoted-printable text, Base64 parts.
#include "net/nvMailTools.h"
#include "net/nvMailTools_internal.h"

#include "foundation/nvBase64Codec.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace nv::mail_detail {

// Either character alone is enough to refuse the value. In BuildMessage this happens before
// anything is assembled, and SendMail turns the exception into false with the text in Message.
void RefuseLineBreaks(StringView Value, const char *What) {
    if (Value.find_first_of(u"\r\n") != StringView::npos)
        throw Exception(std::string("line break in ") + What + " refused");
}

namespace {

// True for an empty string. Tabs, other control characters and DEL count as not plain, as do all
// bytes of a multi-byte UTF-8 character.
bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Encoded words of at most 45 UTF-8 bytes each (60 Base64 characters), never splitting a
// character, joined by a folding line break.
AnsiString encoded_words(std::string_view utf8) {
    AnsiString out;
    size_t i = 0;
    while (i < utf8.size()) {
        // With 45 bytes a word is 10 + 60 + 2 = 72 characters long, under the limit of 75 in RFC
        // 2047.
        size_t end = std::min(utf8.size(), i + 45);
        // Steps back while the cut would fall inside a character. For 30 times "ü" (60 bytes) byte
        // 45 is a second half, so the first word takes 44 bytes and the next one 16. The bound i +
        // 1 guarantees progress even on malformed UTF-8.
        while (end < utf8.size() && end > i + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.substr(i, end - i), false) + "?=";
        i = end;
    }
    return out;
}

} // namespace

AnsiString EncodeHeaderText(StringView Text) {
    std::string utf8 = StringToUtf8(Text);
    // Text that contains "=?" is encoded although it is ASCII, because a reader could take it for
    // an encoded word. The limit of 900 leaves room for the field name within the 998 characters a
    // mail line may have.
    if (plain_ascii(utf8) && utf8.size() <= 900 && utf8.find("=?") == std::string::npos)
        return utf8;
    return encoded_words(utf8);
}

AnsiString FormatAddress(StringView Name, StringView Address) {
    std::string addr = StringToUtf8(Address);
    // A name equal to the address adds nothing. address_line in BuildMessage relies on this and
    // passes the address twice to get it back bare.
    if (Name.empty() || Name == Address)
        return addr;
    std::string name = StringToUtf8(Name);
    // Encoded words are written without quotes, since mail readers do not decode them inside a
    // quoted string.
    if (!plain_ascii(name) || name.find("=?") != std::string::npos)
        return encoded_words(name) + " <" + addr + ">";
    std::string quoted = "\"";
    for (char c : name) {
        // Quotes and backslashes get a backslash in front, otherwise the quoted name would end too
        // early or swallow the next character.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + addr + ">";
}

// "a@x,, b@y," gives two entries, and an empty list gives none. Quotes are not recognised, so a
// comma inside a display name would cut it; the entries are meant to be plain addresses.
std::vector<String> SplitAddressList(StringView List) {
    std::vector<String> out;
    size_t start = 0;
    // start may equal the size after a trailing comma. substr then yields an empty piece, which is
    // skipped.
    while (start <= List.size()) {
        size_t comma = List.find(u',', start);
        size_t end = comma == StringView::npos ? List.size() : comma;
        String piece = Trim(List.substr(start, end - start));
        if (!piece.empty())
            out.push_back(std::move(piece));
        if (comma == StringView::npos)
            break;
        start = comma + 1;
    }
    return out;
}

AnsiString QuotedPrintable(std::string_view Utf8) {
    static const char hex[] = "0123456789ABCDEF";
    AnsiString out;
    out.reserve(Utf8.size() + Utf8.size() / 8 + 16);
    size_t col = 0;
    auto put = [&](std::string_view tok) {
        // Lines are limited to 75 characters plus the "=" of the soft break, 76 in all. Tokens
        // arrive whole, so "=E4" is never torn: at column 73 it would reach 76, and the break
        // comes first.
        if (col + tok.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += tok;
        col += tok.size();
    };
    for (size_t i = 0; i < Utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(Utf8[i]);
        if (c == '\r' && i + 1 < Utf8.size() && Utf8[i + 1] == '\n')
            continue; // the LF writes the break
        if (c == '\n') {
            out += "\r\n";
            col = 0;
            continue;
        }
        // A space or tab right before a line break or at the end of the text is encoded, because
        // mail transports may strip trailing blanks. Elsewhere it stays readable.
        bool line_end = i + 1 == Utf8.size() || Utf8[i + 1] == '\n' ||
                        (Utf8[i + 1] == '\r' && i + 2 < Utf8.size() && Utf8[i + 2] == '\n');
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
        // A dot at the start of a line is encoded so that no transport ever sees "." alone.
        if (c == '.' && col == 0)
            literal = false;
        if (literal) {
            char s[1] = {static_cast<char>(c)};
            put(std::string_view(s, 1));
        } else {
            // The high and low half of the byte each give one upper-case digit, so 0xE4 becomes
            // "=E4". A CR without a following LF also ends up here, as "=0D".
            char s[3] = {'=', hex[c >> 4], hex[c & 15]};
            put(std::string_view(s, 3));
        }
    }
    return out;
}

AnsiString MailDate() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The names are fixed English text as the mail format demands; a locale-dependent formatter
    // could produce others.
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The offset is turned into minutes and its sign split off before the division. 19800 seconds
    // give 330 and "+0530"; -12600 seconds give -210 and "-0330".
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

// Walks the value once with three states: inside quotes, inside a comment and inside angle
// brackets. Separators count only outside all of them, so "Muster, Max" in quotes followed by
// <m@x> yields the single address m@x.
std::vector<AnsiString> ParseAddressHeader(std::string_view Value) {
    std::vector<AnsiString> out;
    std::string cur;
    bool quoted = false;
    int comment = 0;
    std::string angle;
    bool in_angle = false, had_angle = false;
    // Ends one entry. If angle brackets were seen, their content wins over the surrounding words,
    // which are only the name. An entry left with no "@" or with blanks inside is dropped without
    // an error.
    auto flush = [&] {
        std::string a = had_angle ? angle : cur;
        size_t b = a.find_first_not_of(" \t");
        size_t e = a.find_last_not_of(" \t");
        if (b != std::string::npos) {
            a = a.substr(b, e - b + 1);
            // A bare group of words without "@" is a display name only.
            if (a.find('@') != std::string::npos && a.find_first_of(" \t") == std::string::npos)
                out.push_back(a);
        }
        cur.clear();
        angle.clear();
        had_angle = in_angle = false;
    };
    for (size_t i = 0; i < Value.size(); ++i) {
        char c = Value[i];
        if (quoted) {
            // Skips the escaped character, so a \" inside the name does not end the quoted part.
            if (c == '\\' && i + 1 < Value.size())
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        // Comments can nest, so the depth is counted and text is read again only when the
        // outermost bracket closes.
        if (comment > 0) {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
            continue;
        }
        if (in_angle) {
            if (c == '>')
                in_angle = false;
            else
                angle += c;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            break;
        case '(':
            comment = 1;
            break;
        case '<':
            in_angle = had_angle = true;
            angle.clear();
            break;
        case ',':
        case ';':
            flush();
            break;
        case '\r':
        case '\n':
            // Line breaks of a folded header become blanks, which flush trims at the ends.
            // PrepareEML can therefore pass a field value with its final CR LF.
            cur += ' ';
            break;
        default:
            cur += c;
        }
    }
    // The last address has no separator after it and would be lost without this call.
    flush();
    return out;
}

} // namespace nv::mail_detail

namespace nv {

using namespace mail_detail;

// Takes an int, so values outside the enum are possible; they share the default branch with
// nvMP_Normal.
AnsiString MsgPriorityText(int Priority) {
    switch (Priority) {
    case nvMP_Highest:
        return "Highest";
    case nvMP_High:
        return "High";
    case nvMP_Low:
        return "Low";
    case nvMP_Lowest:
        return "Lowest";
    default:
        return "Normal";
    }
}

namespace {

bool plain_ascii_name(std::string_view s) {
    return plain_ascii(s) && s.find_first_of("\"\\") == std::string_view::npos;
}

// The filename parameter: plain when printable ASCII without quotes, else RFC 2231 UTF-8.
AnsiString filename_param(const char *Param, StringView Name) {
    std::string utf8 = StringToUtf8(Name);
    // Quotes and backslashes also lead to the encoded form, so the plain form never needs
    // escaping. "ä.txt" becomes filename*=UTF-8''%C3%A4.txt, with each UTF-8 byte encoded
    // separately.
    if (plain_ascii_name(utf8))
        return std::string(Param) + "=\"" + utf8 + "\"";
    static const char hex[] = "0123456789ABCDEF";
    std::string enc = std::string(Param) + "*=UTF-8''";
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            enc += static_cast<char>(c);
        else {
            enc += '%';
            enc += hex[c >> 4];
            enc += hex[c & 15];
        }
    }
    return enc;
}

AnsiString boundary_text() {
    // The "=_" at the start cannot occur in the parts: QuotedPrintable writes "=" only before hex
    // digits or a line break, and Base64 has no underscore.
    return "=_nvPart_" + TnvTools::CreateId().Str();
}

} // namespace

// Checks all header values first, then fills the envelope, the headers and the body parts in that
// order. The message is complete in memory when it returns, so attachment files may be deleted
// afterwards.
TnvMailMessage TnvMailTools::BuildMessage(const String &SenderAddr, const String &Recipients,
                                          const String &CCs, const String &BCCs,
                                          const String &Subject, const String &Body) {
    RefuseLineBreaks(SenderAddr, "sender");
    RefuseLineBreaks(SenderName, "sender name");
    RefuseLineBreaks(Subject, "subject");
    RefuseLineBreaks(Recipients, "recipients");
    RefuseLineBreaks(CCs, "copies");
    RefuseLineBreaks(BCCs, "blind copies");
    for (const TnvAttachment &a : Attachments) {
        RefuseLineBreaks(a.DisplayName, "attachment name");
        RefuseLineBreaks(a.ContentId, "content id");
    }

    TnvMailMessage m;
    // In this format "nn" stands for minutes, as "mm" is the month. The id is stored without host
    // and brackets, and SendMail also uses it as a file name.
    m.MessageId = "nvMAPI" + StringToUtf8(FormatDateTime(u"yyyymmddhhnnsszzz", Now())) +
                  TnvTools::CreateId().Str();
    m.MailFrom = StringToUtf8(Trim(SenderAddr));
    std::vector<String> to = SplitAddressList(Recipients), cc = SplitAddressList(CCs),
                        bcc = SplitAddressList(BCCs);
    // Blind copies enter the envelope here and get no header below. Duplicates are kept, so an
    // address in both To and Cc is listed twice.
    for (auto *list : {&to, &cc, &bcc})
        for (const String &a : *list)
            m.Rcpt.push_back(StringToUtf8(a));
    if (m.Rcpt.empty())
        throw Exception("no recipients");

    auto address_line = [](const char *Name, const std::vector<String> &List) {
        std::string line = std::string(Name) + ": ";
        for (size_t i = 0; i < List.size(); ++i) {
            // Each further address goes on a folded line of its own, which keeps long recipient
            // lists within the line length limit.
            if (i)
                line += ",\r\n ";
            line += FormatAddress(List[i], List[i]);
        }
        return line + "\r\n";
    };

    AnsiString &d = m.Data;
    d.reserve(4096);
    std::string from = FormatAddress(SenderName, SenderAddr);
    d += "From: " + from + "\r\n";
    d += "Sender: " + from + "\r\n";
    d += "Reply-To: " + StringToUtf8(SenderAddr) + "\r\n";
    if (!to.empty())
        d += address_line("To", to);
    if (!cc.empty())
        d += address_line("Cc", cc);
    d += "Subject: " + EncodeHeaderText(Subject) + "\r\n";
    d += "Date: " + MailDate() + "\r\n";
    char host[256] = "localhost";
    // One byte less than the buffer is offered. The rest of host was zeroed by its initialiser, so
    // even a truncated name stays terminated.
    gethostname(host, sizeof host - 1);
    d += "Message-ID: <" + m.MessageId + "@" + host + ">\r\n";
    static const char *xprio[] = {"1 (Highest)", "2 (High)", "3 (Normal)", "4 (Low)", "5 (Lowest)"};
    // p indexes xprio, so a value beyond nvMP_Lowest falls back to normal. Values 0 and 1 then
    // give Importance high, 3 and 4 give low, and 2 writes no such header.
    int p = Priority <= nvMP_Lowest ? Priority : nvMP_Normal;
    d += std::string("X-Priority: ") + xprio[p] + "\r\n";
    if (p != nvMP_Normal)
        d += std::string("Importance: ") + (p < nvMP_Normal ? "high" : "low") + "\r\n";
    d += "MIME-Version: 1.0\r\n";

    String lower = LowerCaseW(Body);
    // Only a body that starts with exactly "<html>", in any case, is sent as HTML. A leading blank
    // or an attribute inside the tag makes it plain text.
    const char *text_type = lower.rfind(u"<html>", 0) == 0 ? "text/html" : "text/plain";
    // Begins with its own content headers. Without attachments they finish the message headers;
    // with attachments the same text serves as the first part after the boundary.
    std::string text_part =
        std::string("Content-Type: ") + text_type +
        "; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
        QuotedPrintable(StringToUtf8(Body)) + "\r\n";

    std::vector<const TnvAttachment *> files;
    // Files that do not exist are left out silently, while one that exists but cannot be read
    // stops the build below. The pointers stay valid because Attachments is not changed here.
    for (const TnvAttachment &a : Attachments)
        if (a.Active && !a.FileName.empty() && TnvFiles::FileExists(a.FileName))
            files.push_back(&a);
    if (files.empty()) {
        d += text_part;
        return m;
    }
    std::string ctype = StringToUtf8(ContentType);
    // ContentType is a free setting written into a header. Values that are no multipart type, or
    // that could break the header or add parameters, are replaced by the default.
    if (ctype.rfind("multipart/", 0) != 0 || ctype.find_first_of("\";\r\n") != std::string::npos)
        ctype = "multipart/related";
    std::string boundary = boundary_text();
    d += "Content-Type: " + ctype + "; boundary=\"" + boundary + "\"\r\n\r\n";
    d += "This is a multi-part message in MIME format.\r\n";
    d += "--" + boundary + "\r\n" + text_part;
    for (const TnvAttachment *a : files) {
        AnsiString bytes;
        if (!TnvFiles::LoadFileToString(a->FileName, bytes))
            throw Exception("cannot read attachment " + StringToUtf8(a->FileName));
        String name = a->DisplayName + TnvFiles::GetFileExtention(a->FileName);
        // Without an extension the display name stands alone. In "/a.b/file" the last dot is at 2,
        // before the slash at 4, so it belongs to the folder. With no slash, npos + 1 wraps to 0
        // and any dot counts.
        if (a->FileName.find(u'.') == String::npos ||
            a->FileName.rfind(u'.') < a->FileName.rfind(u'/') + 1)
            name = a->DisplayName;
        std::string mime = StringToUtf8(TnvFiles::GetMIMEType(a->FileName, u"text/plain"));
        d += "--" + boundary + "\r\n";
        d += "Content-Type: " + mime + "; " + filename_param("name", name) + "\r\n";
        d += "Content-Transfer-Encoding: base64\r\n";
        d += std::string("Content-Disposition: ") + (a->Embedded ? "inline" : "attachment") + "; " +
             filename_param("filename", name) + "\r\n";
        if (!a->ContentId.empty())
            d += "Content-ID: <" + StringToUtf8(a->ContentId) + ">\r\n";
        d += "\r\n" + base64Encode(bytes, true) + "\r\n";
    }
    d += "--" + boundary + "--\r\n";
    return m;
}

} // namespace nv
