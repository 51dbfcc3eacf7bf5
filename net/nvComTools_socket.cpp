// Tag protocol over TCP: one connection per request, bounded waits, server lists.
#include "net/nvComTools.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace nv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 10000;
// Reads take what the socket holds, up to 64 KiB at a time (fewer wake-ups on large answers).
constexpr size_t kReadBlock = 65536;

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

int ms_left(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Connects within ConWait milliseconds (a black-hole address must not hang the caller).
void connect_to(Socket &s, const String &Server, int32_t Port, int32_t ConWait) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (TnvComTools::IsAddress(Server))
        hints.ai_flags = AI_NUMERICHOST;
    if (Port <= 0 || Port > 65535)
        throw Exception("invalid port " + std::to_string(Port));
    addrinfo *res = nullptr;
    std::string host = StringToUtf8(Server);
    int rc = getaddrinfo(host.c_str(), std::to_string(Port).c_str(), &hints, &res);
    if (rc != 0)
        throw Exception("cannot resolve " + host + " (" + gai_strerror(rc) + ")");
    std::string last = "no address";
    auto deadline = Clock::now() + std::chrono::milliseconds(ConWait > 0 ? ConWait : 0);
    for (addrinfo *a = res; a; a = a->ai_next) {
        int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do
                n = ::poll(&p, 1, ms_left(deadline));
            while (n < 0 && errno == EINTR);
            int err = 0;
            socklen_t len = sizeof err;
            if (n == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                r = 0;
            else
                errno = n == 0 ? ETIMEDOUT : (err ? err : errno);
        }
        if (r == 0) {
            s.fd = fd;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            freeaddrinfo(res);
            return;
        }
        last = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(res);
    throw Exception("cannot connect to " + host + ":" + std::to_string(Port) + " (" + last + ")");
}

// Writes Quest up to its first zero byte in blocks, each within ConWait; stops when a block
// cannot be written. The outcome is not checked: the answer tells.
void send_request(const Socket &s, const AnsiString &Quest, int32_t ConWait) {
    size_t len = Quest.find('\0');
    if (len == AnsiString::npos)
        len = Quest.size();
    size_t pos = 0;
    while (pos < len) {
        pollfd p{s.fd, POLLOUT, 0};
        if (::poll(&p, 1, ConWait > 0 ? ConWait : 0) != 1)
            return;
        ssize_t n = ::send(s.fd, Quest.data() + pos, std::min(kBlock, len - pos), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        pos += static_cast<size_t>(n);
    }
}

// Reads until the answer is complete, the peer closes, a wait of ResWait passes without data,
// the overall deadline passes or the size cap is reached. True when the exchange succeeded.
bool read_answer(const Socket &s, int32_t ResWait, AnsiString &Answer) {
    Answer.clear();
    int32_t wait = ResWait > 0 ? ResWait : 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(
                                       1000, int64_t(wait) * TnvComTools::AnswerDeadlineFactor));
    AnsiString closing; // "/" + type: fixed once the first ">" has arrived
    bool have_type = false;
    // Made on a thread's first read: a thread-local array would be cleared at every start.
    static thread_local std::unique_ptr<char[]> block;
    if (!block)
        block = std::make_unique<char[]>(kReadBlock);
    char *const buf = block.get();
    for (;;) {
        int left = std::min(wait, ms_left(deadline));
        pollfd p{s.fd, POLLIN, 0};
        int n = ::poll(&p, 1, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;
        ssize_t got = ::recv(s.fd, buf, kReadBlock, 0);
        if (got <= 0)
            break;
        size_t take = static_cast<size_t>(got);
        if (const void *z = std::memchr(buf, 0, take))
            take = static_cast<size_t>(static_cast<const char *>(z) - buf);
        if (Answer.size() + take > TnvComTools::MaxAnswerSize)
            return false;
        Answer.append(buf, take);
        if (!have_type) {
            size_t gt = Answer.find('>');
            if (gt != AnsiString::npos && Answer.find('<') != AnsiString::npos) {
                closing = "/" + Answer.substr(1, gt - 1);
                have_type = true;
            }
        }
        // Only the tail is compared: the answer is complete when it ends in "/" + type + one
        // more character.
        if (have_type && Answer.size() >= closing.size() + 1 &&
            Answer.compare(Answer.size() - closing.size() - 1, closing.size(), closing) == 0)
            break;
    }
    return !Answer.empty() && Answer.back() == '>';
}

bool exchange(const String &Server, int32_t Port, int32_t ConWait, int32_t ResWait,
              const AnsiString &Quest, AnsiString &Answer) {
    Socket s;
    connect_to(s, Server, Port, ConWait);
    send_request(s, Quest, ConWait);
    return read_answer(s, ResWait, Answer);
}

// Selects the server of the next attempt; false (after probing every server) when none is
// active.
bool select_server(TServerList &L, String &Host, int32_t &Port, int32_t &ServerId) {
    ServerId = -1;
    int32_t count = static_cast<int32_t>(L.Server.size());
    int32_t start = L.ActId + (L.Rotate ? 1 : 0);
    if (start >= count || start < 0)
        start = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = pass == 0 ? start : 0; i < count; ++i) {
            if (L.Server[static_cast<size_t>(i)].Active) {
                Host = L.Server[static_cast<size_t>(i)].Host;
                Port = L.Server[static_cast<size_t>(i)].Port;
                ServerId = L.ActId = i;
                return true;
            }
        }
    }
    L.ActId = 0;
    ServerId = 0;
    for (TServer &s : L.Server) {
        AnsiString alive = "<ALIVE><></ALIVE>";
        AnsiString type;
        TComResExt res;
        s.Active = TnvComTools::AskServer(s.Host, s.Port, 2000, 5000, alive, type, res);
    }
    return false;
}

} // namespace

bool TnvComTools::AskServer(const String &Server, int32_t Port, int32_t ConWait, int32_t ResWait,
                            AnsiString &Quest, AnsiString &ComText) {
    try {
        return exchange(Server, Port, ConWait, ResWait, Quest, ComText);
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvComTools::AskServer(const String &Server, int32_t Port, int32_t ConWait, int32_t ResWait,
                            AnsiString &Quest, AnsiString &ComTyp, TComResExt &comres) {
    bool ok = false;
    try {
        AnsiString answer;
        if (exchange(Server, Port, ConWait, ResWait, Quest, answer))
            ok = ParseComAnswer(answer, ComTyp, comres, true);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok)
        comres.clear();
    return ok;
}

bool TnvComTools::AskServer(TServerList &ServerList, int32_t ConWait, int32_t ResWait,
                            AnsiString &Quest, AnsiString &ComTyp, TComResExt &comres,
                            int32_t &ServerId) {
    bool ok = false;
    ServerId = -1;
    if (!ServerList.Server.empty()) {
        // A server that keeps answering badly without failing stays active; the attempts are
        // bounded so that such a list cannot hold the caller forever.
        size_t attempts = ServerList.Server.size() * 2;
        for (size_t a = 0; a < attempts && !ok; ++a) {
            String host;
            int32_t port = 0;
            if (!select_server(ServerList, host, port, ServerId))
                break;
            try {
                AnsiString answer;
                if (exchange(host, port, ConWait, ResWait, Quest, answer))
                    ok = ParseComAnswer(answer, ComTyp, comres, true);
            } catch (const std::exception &) {
                ServerList.Server[static_cast<size_t>(ServerId)].Active = false;
            }
        }
    }
    if (!ok)
        comres.clear();
    return ok;
}

} // namespace nv
