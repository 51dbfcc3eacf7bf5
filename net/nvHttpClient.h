// TnvHttpClient: one configured HTTP/1.1 client over libcurl with OpenSSL, the transport under
// the transfer functions and TnvHTTP. Each Perform opens its own connection and closes it again.
// TLS peers are verified (system CA store plus the configured root certificate and folders)
// unless VerifyPeer is switched off; TLS 1.2 is the lowest version ever offered.
#pragma once

#include "foundation/nvBase.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace nv {

// One TLS configuration.
struct TnvSSLOptions {
    bool Active = false;
    String CertFile;
    String CipherList;
    String KeyFile;
    TnvSSLVersion Method = nvTLSv1_2;
    TnvSSLVersions SSLVersions = TnvSSLVersions(1u << nvTLSv1_2);
    TnvSSLMode Mode = nvSSLModeUnassigned;
    String RootCertFile;
    int32_t VerifyDepth = 0;
    // Folders of hashed CA certificates, separated by ";" or ":".
    String VerifyDirs;
    TnvSSLVerifyMode VerifyMode = 0;
    // Pass phrase of the private key, decoded.
    String Password;
};

// The settings of the HTTP clients a factory hands out.
struct TnvHttpClientOptions {
    int32_t MaxAuthRetries = 1;
    int32_t RedirectMaximum = 2;
    bool HandleRedirects = false;
    bool AllowCookies = false;
    int32_t ReadTimeout = 300000;  // milliseconds without any byte moving
    int32_t ConnectTimeout = 5000; // milliseconds
    String BoundIP;
    int32_t BoundPort = 0;
    int32_t BoundPortMin = 0;
    int32_t BoundPortMax = 0;
    TnvSSLOptions SSL;
    // Peer certificate and host name are checked; only the registry switch turns this off.
    bool VerifyPeer = true;
};

// Streams the body of an upload: Read fills up to Max bytes and returns their number (0 at the
// end); Size is the whole length (-1 when unknown).
struct TnvHttpUpload {
    int64_t Size = -1;
    std::function<size_t(char *Buffer, size_t Max)> Read;
};

class TnvHttpClient {
public:
    // A client with Options; UseTLS attaches the TLS settings (an https URL uses TLS anyway,
    // then with the default settings and verification).
    TnvHttpClient(const TnvHttpClientOptions &Options, bool UseTLS);
    TnvHttpClient(const TnvHttpClient &) = delete;
    TnvHttpClient &operator=(const TnvHttpClient &) = delete;

    TnvHttpClientOptions Options;
    bool HasTLSHandler = false;
    // False: no proxy at all. True: http_proxy, https_proxy and no_proxy are honoured.
    bool UseSystemProxy = false;
    AnsiString UserAgent = "Mozilla/3.0 (compatible; NORVIK)";

    // ---- request ----
    AnsiString ContentType;
    // Basic authentication sent with the first request.
    bool BasicAuthentication = false;
    String Username;
    String Password;
    // Adds a request header. Names and values are checked (no CR, LF, NUL; names are tokens);
    // Content-Length, Transfer-Encoding, Host and Connection are left to the transport.
    void AddHeader(const AnsiString &Name, const AnsiString &Value);
    // Adds the "Name: Value" lines of a raw header text.
    void AddRawHeaders(const AnsiString &Lines);
    void ClearHeaders() { FHeaders.clear(); }

    // ---- response of the last Perform ----
    int32_t ResponseCode = 0;
    AnsiString ResponseText; // reason phrase of the status line
    AnsiString StatusLine;   // "HTTP/1.1 200 OK"
    // Header lines of the final answer (each with CR LF); 1xx and redirect blocks are dropped.
    AnsiString RawHeaders;
    // Takes one received header line: a status line starts a new block (so 1xx and redirect
    // blocks do not merge), any other non-empty line is added to RawHeaders.
    void HandleHeaderLine(std::string_view Line);
    // The header lines of RawHeaders whose names are not among the standard ones.
    AnsiString CustomHeaders() const;
    // Bytes of the upload handed to the transport.
    uint64_t BytesSent = 0;
    // The upload source asked to stop (Read threw EAbort): the transfer ended early.
    bool Aborted = false;

    // Sends Verb to Url with the optional Body; every received body byte goes to Sink (which
    // returns false to stop). Transport, TLS and timeout errors raise; HTTP status codes do not.
    void Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body,
                 const std::function<bool(const char *, size_t)> &Sink);
    // Convenience forms: the body as one string / written to a stream.
    AnsiString Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body = nullptr);
    void Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body, std::ostream &Out);

    // An upload that sends Data.
    static TnvHttpUpload UploadFrom(const AnsiString &Data);
    // An upload of a stream from its start to its end.
    static TnvHttpUpload UploadFrom(std::istream &Stream);

private:
    std::vector<TnvHTTPHeader> FHeaders;
};

} // namespace nv
