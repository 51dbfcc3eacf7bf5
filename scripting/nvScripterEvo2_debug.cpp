// Remote debugging: command handling and the command server's listening socket.
#include "scripting/nvScripterEvo2_debug.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/internal/nvCipherToolsEvo3.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace nv {

namespace {

// Turns a request to the command server into a call on the debugger, and opens the TCP port for
// such requests. The query overload of HandleDebugCommand splits the text into name/value pairs
// and passes them to the pair overload. That one compares the session id before it looks at the
// command, so a request with another id reaches neither debugger nor watch callback. No state is
// kept here: the caller supplies the target and must keep its debugger alive during the call.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Names match without regard to case and the first of several duplicates wins. The pointer refers
// into params, so it must not outlive them; null means missing, while an empty value gives a
// pointer to an empty string.
const std::string *paramValue(const TnvDebugCommandParams &params, std::string_view name) {
    std::string key = upper(name);
    for (auto &[n, v] : params)
        if (upper(n) == key)
            return &v;
    return nullptr;
}

// The parameter as an integer; -1 when missing or not a number.
int intParam(const TnvDebugCommandParams &params, std::string_view name) {
    const std::string *v = paramValue(params, name);
    int out = -1;
    // from_chars stops at the first non-digit, so "3x" would pass as 3; writing the number back
    // gives "3", which differs from "3x" and is refused. "007" fails the same way.
    if (!v || std::from_chars(v->data(), v->data() + v->size(), out).ec != std::errc() ||
        std::to_string(out) != *v)
        return -1;
    return out;
}

} // namespace

bool SessionIdEquals(std::string_view a, std::string_view b) noexcept {
    // Every byte of the longer text is looked at, whatever the first difference.
    size_t n = std::max(a.size(), b.size());
    // Missing bytes count as 0 below, so without this start value "a" would equal "a" followed by
    // a zero byte.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    // Two empty texts do not match, so an empty session id accepts no request.
    return diff == 0 && !a.empty();
}

TnvDebugCommandAnswer HandleDebugCommand(std::string_view path, const TnvDebugCommandParams &params,
                                         std::string_view sessionId,
                                         const TnvDebugCommandTarget &target) {
    TnvDebugCommandAnswer answer;
    const std::string *sid = paramValue(params, "SessionId");
    if (!sid || !SessionIdEquals(std::string_view(*sid).substr(0, 32), sessionId))
        return answer;
    // Set before the command is known: an unknown command is still answered, with status 500, and
    // a run command without a debugger gets 200 with an empty body.
    answer.Handled = true;
    engine::Debugger *dbg = target.Debugger;
    std::string command = upper(path);
    if (command == "/NVEXECUTE") {
        if (dbg)
            dbg->Resume();
    } else if (command == "/NVPAUSE") {
        if (dbg)
            dbg->Pause();
    } else if (command == "/NVHALT") {
        if (dbg)
            dbg->Halt();
    } else if (command == "/NVTOGGLEBREAKPOINT") {
        int line = intParam(params, "Line");
        if (dbg && line >= 0)
            dbg->ToggleBreakpoint(String(), uint32_t(line));
    } else if (command == "/NVTRACEINTOLINE") {
        if (dbg)
            dbg->StepInto();
    } else if (command == "/NVSTEPOVERLINE") {
        if (dbg)
            dbg->StepOver();
    } else if (command == "/NVRUNUNTILRETURN") {
        if (dbg)
            dbg->RunToReturn();
    } else if (command == "/NVADDWATCHER") {
        const std::string *expr = paramValue(params, "Expression");
        if (expr && !expr->empty()) {
            // TnvScripter handles requests while holding FDebuggerLock, so its callback only
            // queues the expression; adding it directly would take that lock again.
            if (target.AddWatcher)
                target.AddWatcher(Utf8ToString(*expr));
            else if (dbg)
                dbg->AddWatch(Utf8ToString(*expr));
        }
    } else {
        answer.Status = 500;
        answer.ContentType = "text/plain";
        answer.Body = "invalid function (" + command + ")";
    }
    return answer;
}

TnvDebugCommandAnswer HandleDebugCommand(std::string_view path, const AnsiString &query,
                                         std::string_view sessionId,
                                         const TnvDebugCommandTarget &target) {
    TnvDebugCommandParams params;
    try {
        internal::TnvCipherEncoding found = internal::nvCIPHENC_None;
        for (auto &p : internal::TnvCipher::DecodeUrlParams(query, found))
            params.emplace_back(StringToUtf8(p.Param), StringToUtf8(p.Value));
    } catch (const Exception &) {
        return {};
    }
    return HandleDebugCommand(path, params, sessionId, target);
}

TnvDebugListenSocket BindDebugCommandPort(const std::string &address, int first, int last) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return {};
    for (int port = first; port <= last; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {};
        sa.sin_port = htons(uint16_t(port));
        // On success the caller owns the open descriptor and must close it. Each port gets a fresh
        // socket, since one that was bound but failed to listen cannot be bound again.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd, 16) == 0)
            return {fd, port};
        ::close(fd);
    }
    return {};
}

} // namespace nv
