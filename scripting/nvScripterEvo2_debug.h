// Remote debugging of a scripter's run: the commands of the local command server and the
// socket it listens on. The HTTP transport lives above this area; it hands each request's
// path and parameters to HandleDebugCommand and sends back the answer.
#pragma once

#include "foundation/nvBase.h"
#include "scripting/engine/Debugger.h"

#include <string>
#include <string_view>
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

// Runs the command of a request to the command server against dbg: the command is the
// document path without regard to case ("/nvpause"); the parameter "SessionId" (its first 32
// characters) must equal sessionId. Watch expressions go to the debugger's queue, which the
// script thread drains.
TnvDebugCommandAnswer HandleDebugCommand(std::string_view path, const TnvDebugCommandParams &params,
                                         std::string_view sessionId, engine::Debugger &dbg);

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

} // namespace nv
