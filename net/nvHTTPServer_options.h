// Options of an HTTP server: listening addresses, limits and TLS settings.
#pragma once

#include "foundation/nvBase.h"
#include "net/nvNet_indy.h"

#include <cstdint>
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
    int32_t MaxConnections = 0; // 0: no limit
    TnvSocketBindings Bindings;
    TnvSSLOptions SSL;
};

} // namespace nv
