// TnvIndy: the status texts written with HTTP status codes and the parsers that turn the
// texts of the HTTP and TLS settings into option values of the HTTP transport.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace nv {

// TLS protocol versions of the transport.
enum TnvSSLVersion : uint8_t {
    nvSSLv2 = 0,
    nvSSLv23 = 1,
    nvSSLv3 = 2,
    nvTLSv1 = 3,
    nvTLSv1_1 = 4,
    nvTLSv1_2 = 5
};
// A set of TnvSSLVersion values: bit (1 << version).
using TnvSSLVersions = uint8_t;

enum TnvSSLMode : uint8_t { nvSSLModeUnassigned, nvSSLModeClient, nvSSLModeServer, nvSSLModeBoth };

// Peer verification flags (a set).
enum TnvSSLVerifyFlag : uint8_t {
    nvSSLVerifyPeer = 1,
    nvSSLVerifyFailIfNoPeerCert = 2,
    nvSSLVerifyClientOnce = 4
};
using TnvSSLVerifyMode = uint8_t;

enum TnvIPVersion : uint8_t { nvIPVersion4, nvIPVersion6 };

struct TnvHTTPServerRequest;
struct TnvHTTPServerResponse;
struct TnvHTTPServerContext;
class TnvHTTPRequest;
class TnvHTTPResponse;

struct TnvIndy {
    TnvIndy() = delete;

    // The reason phrase written with Code ("Unknown" for codes not listed).
    static AnsiString GetHTTPStatusText(int32_t Code);

    // ---- answering a request of TnvHTTPServer (written when the request handler returns) ----
    // Status, content type, charset and body; with Compress the body is gzip-packed at
    // CompressionLevel (0 none, 1 fastest, 2 default, else best). True.
    static bool SetHTTPResponse(TnvHTTPServerResponse &Response, int32_t HTTPCode,
                                const AnsiString &Content, const String &ContentType,
                                const String &Charset, bool Compress, int32_t CompressionLevel);
    // As above without compression, after adding each "Name: Value" line of CustomHeaders;
    // a line without ":" or with an invalid name or value raises EArgumentException.
    static bool SetHTTPResponse(TnvHTTPServerResponse &Response, int32_t HTTPCode,
                                const AnsiString &Content,
                                const std::vector<AnsiString> &CustomHeaders,
                                const String &ContentType, const String &Charset);
    // Serves FileName, or (when empty) the file below the public root folder named by the
    // request path after its first five characters. Paths that lead outside the public root,
    // and missing files, are answered 404. Expires: days from now. True.
    static bool SetHTTPResponse(TnvHTTPServerRequest &Request, TnvHTTPServerResponse &Response,
                                TnvHTTPServerContext &Context, const String &FileName,
                                int32_t Expires);
    // Headers, code, body, content type and charset of AResponse, without compression.
    static bool SetHTTPResponse(TnvHTTPServerResponse &Response, TnvHTTPResponse &AResponse);
    // The request body; empty without one.
    static AnsiString GetPostStreamString(TnvHTTPServerRequest &Request);
    // A new request object (owned by the caller) with command, URI parts, headers, body and the
    // query items; errors of the query decoding pass to the caller.
    static TnvHTTPRequest *GetHTTPRequestObject(TnvHTTPServerRequest &Request);
    // The URI as sent plus "?" and the query when there is one.
    static String GetRequestURI(TnvHTTPServerRequest &Request);

    // "SSLV2", "SSLV23", "SSLV3", "TLSV1", "TLSV1_1", "TLSV1_2" (any case); else TLS 1.1.
    static TnvSSLVersion GetSSLMethod(const String &Method);
    // "[a,b,...]" of GetSSLMethod texts (items not trimmed); "" gives {TLS 1.1}.
    static TnvSSLVersions GetSSLVersions(const String &Versions);
    // "UNASSIGNED", "SERVER", "CLIENT", "BOTH"; else server.
    static TnvSSLMode GetSSLMode(const String &Mode);
    // Substrings "VRFPEER", "VRFFAILIFNOPEERCERT", "VRFCLIENTONCE" (any case).
    static TnvSSLVerifyMode GetSSLVerifyMode(const String &Mode);
    // IPv6 when the text holds ":", else IPv4.
    static TnvIPVersion GetIPVersion(const String &IP);

    // ---- HTTP transfers over a client of the process-wide factory (no proxy) ----
    // Each call opens and closes its own connection. A status not starting with "2" raises
    // "HTTP response code <code> - <text>"; transport and TLS errors pass through.
    // ResponseCode and RawHeader (lines with CR LF) are filled also when the call raises.
    // The TLS library needs no reloading; kept for callers: always true.
    static bool ReInitializeSSL();
    static AnsiString HTTPGet(const String &AUrl, int32_t &ResponseCode, AnsiString &RawHeader,
                              TnvHTTPHeaderType HeaderType);
    // The body goes into FileStream; true.
    static bool HTTPGet(const String &AUrl, std::ostream &FileStream, int32_t &ResponseCode,
                        AnsiString &RawHeader, TnvHTTPHeaderType HeaderType);
    static AnsiString HTTPGet(const String &AUrl, int32_t &ResponseCode);
    static AnsiString HTTPGet(const String &AUrl);
    // ContentStream is sent whole, from its start.
    static AnsiString HTTPPut(const String &AUrl, std::istream &ContentStream,
                              const AnsiString &ContentType, int32_t &ResponseCode,
                              AnsiString &RawHeader, TnvHTTPHeaderType HeaderType);
    static AnsiString HTTPPut(const String &AUrl, std::istream &ContentStream,
                              const AnsiString &ContentType, int32_t &ResponseCode);
    static AnsiString HTTPPut(const String &AUrl, const AnsiString &ContentStr,
                              const AnsiString &ContentType, int32_t &ResponseCode,
                              AnsiString &RawHeader, TnvHTTPHeaderType HeaderType);
    static AnsiString HTTPPut(const String &AUrl, const AnsiString &ContentStr,
                              const AnsiString &ContentType, int32_t &ResponseCode);
    static AnsiString HTTPPost(const String &AUrl, std::istream &ContentStream,
                               const AnsiString &ContentType, int32_t &ResponseCode,
                               AnsiString &RawHeader, TnvHTTPHeaderType HeaderType);
    static AnsiString HTTPPost(const String &AUrl, std::istream &ContentStream,
                               const AnsiString &ContentType, int32_t &ResponseCode);
    static AnsiString HTTPPost(const String &AUrl, const AnsiString &ContentStr,
                               const AnsiString &ContentType, int32_t &ResponseCode,
                               AnsiString &RawHeader, TnvHTTPHeaderType HeaderType);
    static AnsiString HTTPPost(const String &AUrl, const AnsiString &ContentStr,
                               const AnsiString &ContentType, int32_t &ResponseCode);
};

} // namespace nv
