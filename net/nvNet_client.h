// TnvHTTP: the object-style HTTP client of scripts. The caller fills Request, calls one method
// per verb and reads Response and Duration. GET and PUT run over one of three engines; every
// other verb over the direct client (Execute).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "net/nvNet_http.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace nv {

enum TnvHTTPEngine : uint8_t {
    nvHTTPEngine_Indy = 0,    // the factory-client family: error statuses raise
    nvHTTPEngine_WinInet = 1, // the system-proxy family: statuses only reported
    nvHTTPEngine_System = 2   // Execute
};

class TnvHTTP {
public:
    TnvHTTP();
    ~TnvHTTP();
    TnvHTTP(const TnvHTTP &) = delete;
    TnvHTTP &operator=(const TnvHTTP &) = delete;

    // Duration := 0, Response.Clear, Request.Clear.
    void Clear();
    bool Get(const String &AUrl);
    bool Put(const String &AUrl);
    bool Post(const String &AUrl) { return Execute(AUrl, nvHC_Post); }
    bool Delete(const String &AUrl) { return Execute(AUrl, nvHC_Delete); }
    bool Options(const String &AUrl) { return Execute(AUrl, nvHC_Options); }
    bool Head(const String &AUrl) { return Execute(AUrl, nvHC_Head); }
    bool Trace(const String &AUrl) { return Execute(AUrl, nvHC_Trace); }
    bool Patch(const String &AUrl) { return Execute(AUrl, nvHC_Patch); }
    // One request over the direct client: redirects not followed, no cookies, response
    // timeout 300000 ms, connect timeout 5000 ms, TLS 1.2 or later with the peer verified.
    // True for a status 200 to 299. Raises "unknown http command" for other commands.
    bool Execute(const String &AUrl, TnvHTTPCommands ACommandType);

    // One-call request over the factory-client engine: "Name: Value" header lines, the body
    // and its type. Returns the body; raises "server returned an error (<code>)" for a status
    // outside 2xx. Response, when given, receives a copy of the answer.
    static AnsiString Perform(const String &AUrl, const std::vector<AnsiString> &Header,
                              TnvHTTPCommands CommandType, const AnsiString &ContentText,
                              const AnsiString &ContentType, TnvHTTPResponse *Response);

    TnvHTTPEngine Engine() const { return FEngine; }
    void SetEngine(TnvHTTPEngine V) { FEngine = V; }
    TnvHTTPResponse &Response() { return *FResponse; }
    TnvHTTPRequest &Request() { return *FRequest; }
    uint32_t Duration() const { return FDuration; }

private:
    uint32_t FTicks = 0;
    TnvHTTPEngine FEngine = nvHTTPEngine_WinInet;
    std::unique_ptr<TnvHTTPResponse> FResponse;
    std::unique_ptr<TnvHTTPRequest> FRequest;
    uint32_t FDuration = 0;
};

} // namespace nv
