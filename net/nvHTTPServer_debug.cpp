// The transport of the scripters' remote debugging: calls to the debug server over the
// factory's HTTP client and the local command server as a TnvHTTPServer.
#include "foundation/nvUnicode.h"
#include "net/nvHTTPServer.h"
#include "net/nvNet_indy.h"
#include "scripting/nvScripterEvo2_debug.h"

namespace nv {

namespace {

// Builds a TnvDebugTransport from three lambdas that share no state. Get and Put go through call,
// which turns an HTTP error answer into an ordinary result, so the debugger sees its status.
// StartCommandServer prepares an inactive server, hooks the debug handler into OnCommand and only
// then binds a port. The DebugCommandServer it returns owns the running server, so the command
// service lasts as long as that object.
class DebugCommandServer : public TnvDebugCommandServer {
public:
    explicit DebugCommandServer(std::unique_ptr<TnvHTTPServer> Server, int32_t Port)
        : FServer(std::move(Server)), FPort(Port) {}
    // Stop runs while FServer and the handler captured in its OnCommand still exist, so requests
    // in progress can end first.
    ~DebugCommandServer() override { FServer->Stop(); }
    int32_t Port() const override { return FPort; }

private:
    std::unique_ptr<TnvHTTPServer> FServer;
    int32_t FPort;
};

// Any answer of the server is a result; only a call without one raises.
template <class Call> TnvDebugHttpResult call(Call &&c) {
    TnvDebugHttpResult r;
    try {
        r.Body = c(r.Status);
    } catch (const Exception &) {
        // The status arrives by reference, so it survives the exception: a call that set 404
        // before raising yields 404 with an empty body, while a status still at 0 passes the
        // exception on.
        if (r.Status == 0)
            throw;
        r.Body.clear();
    }
    return r;
}

} // namespace

TnvDebugTransport HttpDebugTransport() {
    TnvDebugTransport t;
    t.Get = [](const AnsiString &Url) {
        return call([&](int32_t &Code) { return TnvIndy::HTTPGet(AnsiToString(Url), Code); });
    };
    t.Put = [](const AnsiString &Url, const AnsiString &Body, const AnsiString &ContentType) {
        return call([&](int32_t &Code) {
            return TnvIndy::HTTPPut(AnsiToString(Url), Body, ContentType, Code);
        });
    };
    t.StartCommandServer =
        [](const AnsiString &Address, int32_t First, int32_t Last,
           TnvDebugRequestHandler Handler) -> std::unique_ptr<TnvDebugCommandServer> {
        // Created inactive because Bindings and OnCommand must be in place when the server is
        // activated.
        auto server = CreateHttpServer(*TnvClassFactory::Global(), First, false);
        TnvSocketBinding binding;
        binding.IP = Address;
        binding.IPVersion = Address.find(':') != AnsiString::npos ? nvIPVersion6 : nvIPVersion4;
        server->Bindings = {binding};
        server->OnCommand = [Handler = std::move(Handler)](TnvHTTPServerContext &,
                                                           TnvHTTPServerRequest &Request,
                                                           TnvHTTPServerResponse &Response) {
            TnvDebugCommandAnswer a = Handler(Request.Document, Request.QueryParams);
            if (a.Handled)
                TnvIndy::SetHTTPResponse(Response, a.Status, a.Body, AnsiToString(a.ContentType),
                                         u"UTF-8", false, 0);
        };
        int32_t port = server->StartOnFirstFreePort(First, Last);
        return std::make_unique<DebugCommandServer>(std::move(server), port);
    };
    return t;
}

} // namespace nv
