// TnvIndy: status texts and the TLS and IP option parsers.
#include "net/nvNet_indy.h"

#include "foundation/nvCase.h"

namespace nv {

// Translates between the transport's numbers and texts: status codes to reason phrases, and
// setting texts to option values. The functions share no state and depend only on their argument.
// The option parsers don't report unknown text but fall back to a fixed value. The parsers of
// names ignore case by upper-casing first, and GetSSLVersions passes each item of its list through
// GetSSLMethod.
AnsiString TnvIndy::GetHTTPStatusText(int32_t Code) {
    switch (Code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-authoritative Information ";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content ";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Moved Temporarily";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method not allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Long";
    case 414:
        return "Request-URI Too Long. 256 Chars max";
    case 415:
        return "Unsupported Media Type";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway timeout";
    case 505:
        return "HTTP version not supported";
    default:
        return "Unknown";
    }
}

TnvSSLVersion TnvIndy::GetSSLMethod(const String &Method) {
    const String m = UpperCaseW(Method);
    if (m == u"SSLV2")
        return nvSSLv2;
    if (m == u"SSLV23")
        return nvSSLv23;
    if (m == u"SSLV3")
        return nvSSLv3;
    if (m == u"TLSV1")
        return nvTLSv1;
    if (m == u"TLSV1_2")
        return nvTLSv1_2;
    // "TLSV1_1" has no test of its own: it ends here together with empty and unknown texts.
    return nvTLSv1_1;
}

TnvSSLVersions TnvIndy::GetSSLVersions(const String &Versions) {
    if (Versions.empty())
        return TnvSSLVersions(1u << nvTLSv1_1);
    String t;
    // Brackets are dropped wherever they stand, so the list may come with or without them. Blanks
    // stay and make an item unknown to GetSSLMethod.
    for (char16_t c : Versions)
        if (c != u'[' && c != u']')
            t += c;
    TnvSSLVersions set = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = t.find(u',', start);
        // Each version sets one bit, so duplicates do no harm: "[TLSV1,TLSV1_2]" gives 8 | 32 =
        // 40. For the last item comma is npos and substr stops at the end of the text. "[]" yields
        // one empty item and so TLS 1.1, value 16.
        set |= TnvSSLVersions(1u << GetSSLMethod(t.substr(start, comma - start)));
        if (comma == String::npos)
            break;
        start = comma + 1;
    }
    return set;
}

TnvSSLMode TnvIndy::GetSSLMode(const String &Mode) {
    const String m = UpperCaseW(Mode);
    if (m == u"UNASSIGNED")
        return nvSSLModeUnassigned;
    if (m == u"CLIENT")
        return nvSSLModeClient;
    if (m == u"BOTH")
        return nvSSLModeBoth;
    // "SERVER" arrives here as well, like any unknown text.
    return nvSSLModeServer;
}

TnvSSLVerifyMode TnvIndy::GetSSLVerifyMode(const String &Mode) {
    const String m = UpperCaseW(Mode);
    TnvSSLVerifyMode r = 0;
    // The flags are searched as substrings, so brackets, separators and order don't matter:
    // "[vrfPeer,vrfClientOnce]" gives 1 | 4 = 5. Without a known name the result is 0.
    if (m.find(u"VRFPEER") != String::npos)
        r |= nvSSLVerifyPeer;
    if (m.find(u"VRFFAILIFNOPEERCERT") != String::npos)
        r |= nvSSLVerifyFailIfNoPeerCert;
    if (m.find(u"VRFCLIENTONCE") != String::npos)
        r |= nvSSLVerifyClientOnce;
    return r;
}

TnvIPVersion TnvIndy::GetIPVersion(const String &IP) {
    // Only the colon counts, the address is not validated: "::1" gives version 6, an empty text
    // version 4.
    return IP.find(u':') != String::npos ? nvIPVersion6 : nvIPVersion4;
}

} // namespace nv
