// Remote debugging of a scripter's run: the commands of the local command server and the
// socket it listens on. The HTTP transport lives above this area; it hands each request's
// path and parameters to HandleDebugCommand and sends back the answer.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "scripting/engine/Debugger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nv {

// Ports the command server tries, in this order.
constexpr int nvDebugCommandFirstPort = 4651;
constexpr int nvDebugCommandLastPort = 4660;

// The answer to one command request. Handled false: the request was not for this session
// and the server sends its default answer.
struct TnvDebugCommandAnswer {
    bool Handled = false;
    int Status = 200;
    std::string ContentType = "text/html"; // charset UTF-8
    std::string Body;
};

// Name/value pairs of a request's query, as split by the transport.
using TnvDebugCommandParams = std::vector<std::pair<std::string, std::string>>;

// True when a and b are equal; the time taken does not depend on where they differ.
bool SessionIdEquals(std::string_view a, std::string_view b) noexcept;

// Where the commands of the command server go.
struct TnvDebugCommandTarget {
    // The debugger of the run in progress; none between runs (run commands then do nothing).
    engine::Debugger *Debugger = nullptr;
    // When set, watch expressions go here instead of straight to the debugger's queue.
    std::function<void(const String &Expression)> AddWatcher;
};

// Runs the command of a request to the command server: the command is the document path
// without regard to case ("/nvpause"); the parameter "SessionId" (its first 32 characters)
// must equal sessionId. Watch expressions end in the debugger's queue, which the script thread
// drains.
TnvDebugCommandAnswer HandleDebugCommand(std::string_view path, const TnvDebugCommandParams &params,
                                         std::string_view sessionId,
                                         const TnvDebugCommandTarget &target);
inline TnvDebugCommandAnswer HandleDebugCommand(std::string_view path,
                                                const TnvDebugCommandParams &params,
                                                std::string_view sessionId, engine::Debugger &dbg) {
    return HandleDebugCommand(path, params, sessionId, TnvDebugCommandTarget{&dbg, {}});
}
// The same for a query text as sent ("SessionId=...&Line=3"), decoded as URL parameters.
// A query that does not decode is not handled.
TnvDebugCommandAnswer HandleDebugCommand(std::string_view path, const AnsiString &query,
                                         std::string_view sessionId,
                                         const TnvDebugCommandTarget &target);

// A listening TCP socket of the command server.
struct TnvDebugListenSocket {
    int Fd = -1; // -1 when no port of the range was free
    int Port = 0;
};

// Binds and listens on the first free port of [first, last] on address (IPv4, normally
// 127.0.0.1, since the commands halt scripts and evaluate code). The socket stays open for
// the server, so no other process can take the port between the probe and the bind.
TnvDebugListenSocket BindDebugCommandPort(const std::string &address = "127.0.0.1",
                                          int first = nvDebugCommandFirstPort,
                                          int last = nvDebugCommandLastPort);

// ---- the transport: HTTP calls to the debug server and the local command server ----
// The HTTP client and server live above this area; the program installs them at start-up
// (ScriptingSeams().DebugTransport, scripting/nvScriptingSeams.h). Without a transport no run
// is debugged.

// The answer of the debug server to one call.
struct TnvDebugHttpResult {
    int32_t Status = 0;
    AnsiString Body;
};

// A running command server; it stops serving when destroyed.
class TnvDebugCommandServer {
public:
    virtual ~TnvDebugCommandServer() = default;
    virtual int32_t Port() const = 0;
};

// Handles one request of the command server: its percent-decoded document path and its query
// text as sent. Called on the server's connection threads.
using TnvDebugRequestHandler =
    std::function<TnvDebugCommandAnswer(const String &Document, const AnsiString &Query)>;

struct TnvDebugTransport {
    // A GET of Url; any status is returned. Raises when no answer arrives at all.
    std::function<TnvDebugHttpResult(const AnsiString &Url)> Get;
    // A PUT of Body with ContentType; as Get.
    std::function<TnvDebugHttpResult(const AnsiString &Url, const AnsiString &Body,
                                     const AnsiString &ContentType)>
        Put;
    // Starts a command server on Address at the first free port of [First, Last] (the port is
    // held from the probe on); raises when no port of the range is free.
    std::function<std::unique_ptr<TnvDebugCommandServer>(
        const AnsiString &Address, int32_t First, int32_t Last, TnvDebugRequestHandler Handler)>
        StartCommandServer;
};

class TnvScripter;

// The heartbeat thread of a scripter's debug sessions: a cycle of about ten ticks; every
// 30th cycle a heartbeat goes to the debug server while heartbeats are on; at every tick (and
// at once when woken) the scripter's waiting watch expressions are handed to its debugger.
class TnvWorkThread {
public:
    explicit TnvWorkThread(TnvScripter *Scripter);
    // Asks the thread to stop and waits for it.
    ~TnvWorkThread();
    TnvWorkThread(const TnvWorkThread &) = delete;
    TnvWorkThread &operator=(const TnvWorkThread &) = delete;

    void Start();
    // Asks the thread to stop and waits for it.
    void Terminate();
    bool Running() const { return FRunning.load(); }
    // Wakes the thread (a watch expression waits).
    void Wake();
    // Heartbeat settings; changed under the thread's lock.
    void Activate(const AnsiString &DebugServerUrl, const TIdType &SessionId,
                  const AnsiString &ApplicationTag);
    bool HeartbeatsOn() const;
    // Length of one tick (100 ms).
    std::chrono::milliseconds Tick{100};
    // Called on the thread when it ends.
    std::function<void()> OnTerminate;

    // Public fields of the thread's state (read and written under its lock).
    bool FDebugActive = false; // heartbeats are sent
    AnsiString FDebugServerUrl;
    TIdType FSessionId;
    AnsiString FApplicationTag;
    TnvScripter *FnvScripter = nullptr;

private:
    void execute();
    void sendHeartbeat();

    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    bool FWoken = false;
    std::atomic<bool> FRunning{false};
    std::thread FThread;
};

} // namespace nv
