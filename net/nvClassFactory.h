// TnvClassFactory: the network settings of the process and the configured HTTP clients and
// service console tools it hands out. The client options come from the registry
// (HKLM "SOFTWARE\norvik\System\HTTP\") when the factory is built; the server, TLS, syslog and
// SNMP options from the configuration tree when LoadR8Configuration runs.
#pragma once

#include "config/nvConsoleTools_syslog.h"
#include "foundation/nvBase.h"
#include "net/nvHttpClient.h"
#include "net/nvNet_indy.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class TnvConsoleTools;

// One listening address.
struct TnvSocketBinding {
    AnsiString IP;
    TnvIPVersion IPVersion = nvIPVersion4;
};
using TnvSocketBindings = std::vector<TnvSocketBinding>;

struct TnvHttpServerOptions {
    uint32_t SessionTimeOut = 0;       // milliseconds
    uint32_t TerminateWaitTime = 5000; // milliseconds
    int32_t MaximumHeaderLineCount = 1024;
    int32_t MaxConnections = 0; // 0: the HTTP server's own bound (kHTTPServerDefaultMaxConnections)
    TnvSocketBindings Bindings;
    TnvSSLOptions SSL;
};

struct TnvSysLogClientOptions {
    bool Active = false;
    String Server = u"localhost";
    int32_t Port = 514;
    uint32_t ReceiveTimeOut = 2000; // milliseconds
    int32_t Facility = 16;          // local0
    int32_t LogLevel = 2;
};

struct TnvSNMPClientOptions {
    bool Active = false;
    String Server = u"localhost";
    int32_t Port = 162;
};

// A syslog client set up with host, port and receive time-out, not yet connected.
struct TnvSysLogClient {
    String Host;
    int32_t Port = 514;
    uint32_t ReceiveTimeOut = 2000;
    SysLogClient Client;
    // Connects Client with the settings above; raises on failure.
    void Connect();
};

class TnvClassFactory {
public:
    // The defaults, then the HTTP client options from the registry. A registry value of the
    // wrong type raises the conversion error.
    TnvClassFactory();
    virtual ~TnvClassFactory() = default;

    // The process-wide instance, built on first use (so the registry location of the
    // environment is honoured). ResetGlobal drops it; the next use builds it again.
    static std::shared_ptr<const TnvClassFactory> Global();
    static void ResetGlobal();

    // Server, TLS, syslog and SNMP options from the configuration tree; raises the tree's
    // message when "/norvik/Software/Basics/HTTP" or its "SSL" child cannot be read. An
    // unconnected tree changes nothing.
    void LoadR8Configuration();

    // A client configured from HttpClientOptions; TLS settings attached when SSL.Active or
    // the URL is https (any case). Owned by the caller.
    std::unique_ptr<TnvHttpClient> CreateHttpClient(const String &ServerUrl) const;

    // A syslog client from SysLogClientOptions, not connected. Owned by the caller.
    std::unique_ptr<TnvSysLogClient> CreateSysLogClient() const;

    // Console tools of a service instance (start parameters svcmode, instanceid,
    // instancetoken; mutex and log file named after TechAppName and the instance id).
    std::unique_ptr<TnvConsoleTools> CreateEnterpriseServiceConsoleTools();
    // Loads the tree settings and copies the syslog and SNMP options into ConsoleTools; false
    // only without ConsoleTools.
    bool UpdateEnterpriseServiceConsoleTools(TnvConsoleTools *ConsoleTools);

    String Message;
    AnsiString Version = "2.0.0";
    bool Silent = false;
    AnsiString ServerName;
    AnsiString TechAppName;
    TnvHttpServerOptions HttpServerOptions;
    TnvHttpClientOptions HttpClientOptions;
    TnvSysLogClientOptions SysLogClientOptions;
    TnvSNMPClientOptions SNMPClientOptions;
};

// The configuration tree's service request (the change-event registration) over the
// factory-client transfer: an HTTP GET of RootUrl/Path with the parameters encoded for service
// URLs; returns the status code. app/ installs it as ConfigSeams().ServiceRequest.
int32_t HttpServiceRequest(const String &RootUrl, const String &Path,
                           const std::vector<String> &Parameters);

} // namespace nv
