// TnvHTTPServer: an HTTP/1.1 server (plain or TLS) on one or more addresses. Every connection
// runs on its own thread; each request is handed to OnCommand with a request-info and a
// response-info object, and the response is written when OnCommand returns.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "net/nvClassFactory.h"
#include "scripting/nvScripterEvo2_debug.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

// An address could not be bound or the TLS settings could not be loaded.
class ESocketError : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "ESocketError"; }
};

// What the server read of one request.
struct TnvHTTPServerRequest {
    AnsiString Command;     // method text as sent
    AnsiString URI;         // path as sent, without the query
    String Document;        // the path percent-decoded
    AnsiString QueryParams; // the query text as sent, without "?"
    AnsiString Host;        // the Host header
    String RemoteIP;        // IPv4-mapped addresses given as plain IPv4
    uint16_t RemotePort = 0;
    AnsiString ContentType;
    AnsiString ContentEncoding;
    // Header lines as received, "Name: Value".
    std::vector<AnsiString> RawHeaders;
    // The body; absent when the request carried none.
    std::optional<AnsiString> PostStream;
};

// A file opened for an answer (read-only); closed when the last response holding it goes.
class TnvHTTPServeFile {
public:
    explicit TnvHTTPServeFile(int Fd) : FFd(Fd) {}
    ~TnvHTTPServeFile();
    TnvHTTPServeFile(const TnvHTTPServeFile &) = delete;
    TnvHTTPServeFile &operator=(const TnvHTTPServeFile &) = delete;
    int Handle() const { return FFd; }

private:
    int FFd;
};

// What the server writes back.
struct TnvHTTPServerResponse {
    int32_t ResponseNo = 200;
    AnsiString ResponseText = "OK";
    AnsiString ContentType;
    AnsiString CharSet;
    AnsiString ContentEncoding;
    // Extra header lines: name and value, checked when added.
    std::vector<std::pair<AnsiString, AnsiString>> CustomHeaders;
    AnsiString Content;
    // When set, the file is streamed as the body (Content is ignored).
    String ServeFile;
    // ServeFile opened when the answer was chosen, so that the file sent is the one that was
    // checked; when absent, ServeFile is opened by name.
    std::shared_ptr<TnvHTTPServeFile> ServeHandle;
    // Expires header; 0 for none.
    TDateTime Expires = 0;
    // Close the connection after this answer.
    bool CloseConnection = false;

    void AddCustomHeader(const AnsiString &Name, const AnsiString &Value);
};

// The connection a request came in on.
struct TnvHTTPServerContext {
    String RemoteIP;
    uint16_t RemotePort = 0;
    bool Secure = false;
};

// The connection bound of a server whose MaxConnections is 0.
constexpr int32_t kHTTPServerDefaultMaxConnections = 100;

class TnvHTTPServer {
public:
    using TCommandEvent = std::function<void(TnvHTTPServerContext &, TnvHTTPServerRequest &,
                                             TnvHTTPServerResponse &)>;
    // Called with the header of a request that carries a body; returns the largest body
    // accepted for it (start from Default). Lets upload routes raise the limit.
    using TBodyLimitEvent =
        std::function<uint64_t(const TnvHTTPServerRequest &Header, uint64_t Default)>;

    TnvHTTPServer();
    ~TnvHTTPServer(); // stops the server
    TnvHTTPServer(const TnvHTTPServer &) = delete;
    TnvHTTPServer &operator=(const TnvHTTPServer &) = delete;

    // ---- settings, read when the server is activated ----
    int32_t DefaultPort = 0;
    AnsiString ServerSoftware;
    uint32_t SessionTimeOut = 0;       // ms an idle connection is kept open; 0: 60 s
    uint32_t TerminateWaitTime = 5000; // ms Stop waits for running requests
    int32_t MaximumHeaderLineCount = 1024;
    // Connections served at once (one thread each); more are answered 503 and closed.
    // 0: the built-in bound kHTTPServerDefaultMaxConnections.
    int32_t MaxConnections = 0;
    // Total size of the request line and the header lines.
    uint32_t MaxHeaderBytes = 64 * 1024;
    uint64_t MaxRequestBodySize = uint64_t(16) << 20;
    // Listening addresses; none: all IPv4 and IPv6 addresses (dual stack).
    TnvSocketBindings Bindings;
    TnvSSLOptions SSL;
    TCommandEvent OnCommand;
    TBodyLimitEvent OnBodyLimit;

    // Binds every address on DefaultPort and starts serving; raises ESocketError (the
    // system's message) when an address cannot be bound, leaving the server inactive.
    void Start();
    // Binds on the first port of [First, Last] where every address is free and starts
    // serving there; the port stays bound from the probe on. Returns the port; raises when
    // none is free.
    int32_t StartOnFirstFreePort(int32_t First, int32_t Last);
    // Stops accepting, waits up to TerminateWaitTime for running requests, then closes every
    // connection and returns when all have ended.
    void Stop();
    void SetActive(bool Value);
    bool Active() const;
    // The port actually bound (DefaultPort, or the one the system chose for port 0).
    int32_t BoundPort() const;
    int32_t ConnectionCount() const;

private:
    struct TImpl;
    std::shared_ptr<TImpl> FImpl;
};

// Client address as text; IPv4-mapped IPv6 addresses become plain IPv4.
String HTTPServerClientIP(const AnsiString &Address);

// Reads one whole request from Raw as the server does (header lines at most MaxHeaderLines,
// body at most MaxBody bytes, a Transfer-Encoding only when it ends in "chunked"); false for
// anything else.
bool ParseHTTPServerRequest(std::string_view Raw, int32_t MaxHeaderLines, uint64_t MaxBody,
                            TnvHTTPServerRequest &Req);

// A server configured from the factory's ServerName and HttpServerOptions, on Port; started
// when Activate. Errors of binding pass to the caller. Owned by the caller.
std::unique_ptr<TnvHTTPServer> CreateHttpServer(const TnvClassFactory &Factory, int32_t Port,
                                                bool Activate);

// The transport of the scripters' remote debugging: calls to the debug server over the
// factory's HTTP client and the command server as a TnvHTTPServer. app/ installs it as
// ScriptingSeams().DebugTransport.
TnvDebugTransport HttpDebugTransport();

} // namespace nv
