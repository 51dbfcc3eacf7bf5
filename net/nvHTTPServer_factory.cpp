// CreateHttpServer: a server set up from the HTTP server options of the network settings.
#include "net/nvHTTPServer.h"

namespace nv {

// Copies the settings into a new server before any Start, because the server reads them on
// activation; if Start raises, the unique_ptr destroys the server.
std::unique_ptr<TnvHTTPServer> CreateHttpServer(const TnvClassFactory &Factory, int32_t Port,
                                                bool Activate) {
    const TnvHttpServerOptions &Options = Factory.HttpServerOptions;
    auto server = std::make_unique<TnvHTTPServer>();
    server->DefaultPort = Port;
    server->ServerSoftware = Factory.ServerName;
    server->SessionTimeOut = Options.SessionTimeOut;
    server->TerminateWaitTime = Options.TerminateWaitTime;
    server->MaximumHeaderLineCount = Options.MaximumHeaderLineCount;
    server->MaxConnections = Options.MaxConnections;
    server->Bindings = Options.Bindings;
    // Otherwise the server keeps its default SSL block, and inactive certificate settings do not
    // reach it.
    if (Options.SSL.Active)
        server->SSL = Options.SSL;
    if (Activate)
        server->Start();
    return server;
}

} // namespace nv
