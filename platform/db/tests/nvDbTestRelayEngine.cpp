// The relay engine of the tests' relay process: an accepting thread, and two threads per relayed
// connection that copy one direction each.
#include "nvDbTestRelayEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace nv::db::test {

// One relayed connection, owned by its two pump threads; pairs_ only refers to it weakly. The
// descriptors are closed when the last owner lets go, so their numbers cannot be reused while a
// pump or a call still works with them.
struct RelayEngine::Pair {
    int client = -1, server = -1;
    uint64_t number = 0;
    bool frozenUp = false, frozenDown = false; // [lock_] the client's bytes, the server's
    std::string freezeAfter; // [lock_] the request after which the server's bytes are held
    std::chrono::steady_clock::time_point passFrom; // nothing passes before
    std::atomic<bool> closed{false};
    ~Pair() {
        ::close(client);
        ::close(server);
    }
    // Shuts down without closing: that wakes a pump blocked in recv or send while the descriptors
    // stay valid. The flag is set first, so a woken pump already sees it.
    void shut() {
        closed = true;
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
};

namespace {

sockaddr_in loopback(int Port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    return a;
}

// MSG_NOSIGNAL turns a peer that is gone into a false result instead of a SIGPIPE that would end
// the process.
bool send_all(int Fd, const char *Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

RelayEngine::RelayEngine(int TargetPort) : target_(TargetPort) {
    std::lock_guard<std::mutex> lock(lock_);
    listen();
    if (listener_ < 0)
        throw std::runtime_error("the relay found no port to listen on");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Both callers hold lock_. Shutting down the listener makes a blocked accept4 return; closing it
// is left to acceptLoop, which may still be using the number.
void RelayEngine::shutAll() {
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    for (const auto &w : pairs_)
        if (auto p = w.lock())
            p->shut();
}

RelayEngine::~RelayEngine() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        shutAll();
    }
    wake_.notify_all();
    // The acceptor is joined first because it adds to pumps_; only after that is the list complete
    // and fit to be walked.
    acceptor_.join();
    for (std::thread &t : pumps_)
        t.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void RelayEngine::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // port_ is stored after the first success and used again later, so clients find the relay on
    // the same port after a cut. On failure listener_ is left as it was, which callers test.
    sockaddr_in a = loopback(port_);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
}

void RelayEngine::cut(std::chrono::milliseconds Duration) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Set before shutAll under the same lock, so the acceptor woken by the shutdown finds the
        // cut in force and does not listen again too early.
        cutUntil_ = std::chrono::steady_clock::now() + Duration;
        shutAll();
    }
    wake_.notify_all();
}

bool RelayEngine::cutting() const {
    std::lock_guard<std::mutex> lock(lock_);
    // Still true when the time is over but the listener is not yet back, so false means that new
    // connections can be taken.
    return listener_ < 0 || std::chrono::steady_clock::now() < cutUntil_;
}

void RelayEngine::mute(bool On) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        muted_ = On;
    }
    wake_.notify_all();
}

std::vector<uint64_t> RelayEngine::open_flows() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<uint64_t> open;
    for (const auto &w : pairs_)
        if (auto p = w.lock(); p && !p->closed)
            open.push_back(p->number);
    return open;
}

void RelayEngine::freeze(uint64_t Flow, bool AnswersOnly) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto &w : pairs_)
        if (auto p = w.lock(); p && p->number == Flow) {
            // An answers-only freeze does not lift an earlier freeze of both ways.
            p->frozenUp = p->frozenUp || !AnswersOnly;
            p->frozenDown = true;
        }
}

void RelayEngine::end(uint64_t Flow) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto &w : pairs_)
            if (auto p = w.lock(); p && p->number == Flow)
                p->shut();
    }
    wake_.notify_all();
}

void RelayEngine::freeze_answers_after(const std::string &Request) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto &w : pairs_)
        if (auto p = w.lock())
            p->freezeAfter = Request;
}

void RelayEngine::hold_new(bool On) {
    std::lock_guard<std::mutex> lock(lock_);
    holdNew_ = On;
}

// Clears the marks of the connections open now; holdNew_ stays as it is and still applies to later
// ones.
void RelayEngine::thaw() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto &w : pairs_)
            if (auto p = w.lock())
                p->frozenUp = p->frozenDown = false, p->freezeAfter.clear();
    }
    wake_.notify_all();
}

void RelayEngine::slow_start(std::chrono::milliseconds Delay) {
    std::lock_guard<std::mutex> lock(lock_);
    slowStart_ = Delay;
}

void RelayEngine::acceptLoop() {
    for (;;) {
        int lfd = -1;
        {
            std::unique_lock<std::mutex> lock(lock_);
            for (;;) {
                if (stopping_)
                    return;
                const auto now = std::chrono::steady_clock::now();
                // The listener has to be closed for connections to be refused. An early wake-up
                // only repeats the checks, so a later cut or a stop takes effect at once.
                if (now < cutUntil_) {
                    if (listener_ >= 0) {
                        ::close(listener_);
                        listener_ = -1;
                    }
                    wake_.wait_until(lock, cutUntil_);
                    continue;
                }
                if (listener_ < 0)
                    listen();
                if (listener_ >= 0)
                    break;
                wake_.wait_for(lock, std::chrono::milliseconds(20)); // the port is busy a moment
            }
            // Copied so that accept4 can block without the lock, which the other calls need.
            lfd = listener_;
        }
        const int client = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            std::lock_guard<std::mutex> lock(lock_);
            // After a cut or stop the accept fails; the dead listener is dropped, and the next
            // turn ends, waits or listens anew.
            if (listener_ == lfd) {
                ::close(lfd);
                listener_ = -1;
            }
            continue;
        }
        ++taken_;
        auto p = std::make_shared<Pair>();
        p->client = client;
        p->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(target_);
        if (p->server < 0 ||
            ::connect(p->server, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            continue; // the client sees its connection closed
        std::lock_guard<std::mutex> lock(lock_);
        // A cut or stop during the connect could not shut this pair, as it was not yet in pairs_.
        // Checking under the lock that adds it closes that gap.
        if (stopping_ || std::chrono::steady_clock::now() < cutUntil_)
            continue;
        p->number = ++accepted_;
        p->passFrom = std::chrono::steady_clock::now() + slowStart_;
        // Set before the pumps start, so not one byte of a held connection gets through.
        p->frozenUp = p->frozenDown = holdNew_;
        pairs_.push_back(p);
        pumps_.emplace_back([this, p] { pump(p, true); });
        pumps_.emplace_back([this, p] { pump(p, false); });
    }
}

// Copies one direction, from client to server when Up. Bytes already read wait here while held,
// and the sender is slowed by its own full buffers.
void RelayEngine::pump(std::shared_ptr<Pair> P, bool Up) {
    const int from = Up ? P->client : P->server, to = Up ? P->server : P->client;
    const auto held = [&] {
        // A stop or a closed pair ends the hold, otherwise the thread could not be joined.
        return (muted_ || (Up ? P->frozenUp : P->frozenDown)) && !stopping_ && !P->closed;
    };
    // Waits while the bytes read (or the close) are held [lock_ held].
    const auto hold = [&](std::unique_lock<std::mutex> &Lock) {
        if (!held())
            return;
        ++holding_;
        wake_.wait(Lock, [&] { return !held(); });
        --holding_;
    };
    char buf[65536];
    // When the bytes passed so far may all have passed at the rate.
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        // Read anew each turn, so a change applies from the next read. A rate of 1000 reads at
        // most 100 bytes at a time; a rate of 5 would give 0 and is raised to 1.
        const int64_t rate = rate_;
        // At a rate, a tenth of a second's bytes at a time, so the flow is even.
        const size_t most = rate > 0 ? static_cast<size_t>(std::clamp<int64_t>(
                                           rate / 10, 1, static_cast<int64_t>(sizeof buf)))
                                     : sizeof buf;
        const ssize_t n = ::recv(from, buf, most, 0);
        std::unique_lock<std::mutex> lock(lock_);
        if (n <= 0) {
            // A frozen flow passes its close on only once it is thawed.
            hold(lock);
            break;
        }
        // Marked under the lock before the request is sent on, so its answer cannot slip through.
        // The request itself still reaches the server, since only the downward direction is
        // frozen.
        if (Up && !P->freezeAfter.empty() &&
            std::string_view(buf, static_cast<size_t>(n)).find(P->freezeAfter) !=
                std::string_view::npos) {
            P->frozenDown = true;
            P->freezeAfter.clear();
        }
        wake_.wait_until(lock, P->passFrom, [&] { return stopping_ || P->closed; });
        hold(lock);
        if (rate > 0) {
            // At a rate of 1000, 100 bytes move the time on by 100,000 microseconds. Starting from
            // now at the earliest keeps an idle spell from being saved up for a burst.
            due = std::max(due, std::chrono::steady_clock::now()) +
                  std::chrono::microseconds(n * 1'000'000 / rate);
            wake_.wait_until(lock, due, [&] { return stopping_ || P->closed; });
        }
        // The send may block on a slow receiver, so it runs without the lock.
        lock.unlock();
        if (P->closed || !send_all(to, buf, static_cast<size_t>(n)))
            break;
    }
    // The end of one direction ends both, and the wake-up releases the other pump if it is waiting
    // in a hold.
    P->shut();
    wake_.notify_all();
}

} // namespace nv::db::test
