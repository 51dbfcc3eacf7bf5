// The TCP relay of the tests: an accepting thread, and two threads per relayed connection that
// copy one direction each.
#include "nvDbTestRelay.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace nv::db::test {

struct TcpRelay::Pair {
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

TcpRelay::TcpRelay(int TargetPort) : target_(TargetPort) {
    std::lock_guard<std::mutex> lock(lock_);
    listen();
    if (listener_ < 0)
        throw std::runtime_error("the relay found no port to listen on");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void TcpRelay::shutAll() {
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    for (const auto &w : pairs_)
        if (auto p = w.lock())
            p->shut();
}

TcpRelay::~TcpRelay() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        shutAll();
    }
    wake_.notify_all();
    acceptor_.join();
    for (std::thread &t : pumps_)
        t.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void TcpRelay::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

std::string TcpRelay::through(const std::string &ConnectionString) const {
    std::string upper = ConnectionString;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find("PORT=");
    if (at == std::string::npos)
        return ConnectionString + ";Port=" + std::to_string(port_);
    size_t end = at + 5;
    while (end < ConnectionString.size() &&
           std::isdigit(static_cast<unsigned char>(ConnectionString[end])))
        ++end;
    return ConnectionString.substr(0, at + 5) + std::to_string(port_) +
           ConnectionString.substr(end);
}

void TcpRelay::cut(std::chrono::milliseconds Duration) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        cutUntil_ = std::chrono::steady_clock::now() + Duration;
        shutAll();
    }
    wake_.notify_all();
}

bool TcpRelay::cutting() const {
    std::lock_guard<std::mutex> lock(lock_);
    return listener_ < 0 || std::chrono::steady_clock::now() < cutUntil_;
}

void TcpRelay::mute(bool On) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        muted_ = On;
    }
    wake_.notify_all();
}

std::vector<uint64_t> TcpRelay::open_flows() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<uint64_t> open;
    for (const auto &w : pairs_)
        if (auto p = w.lock(); p && !p->closed)
            open.push_back(p->number);
    return open;
}

void TcpRelay::freeze(uint64_t Flow, bool AnswersOnly) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto &w : pairs_)
        if (auto p = w.lock(); p && p->number == Flow) {
            p->frozenUp = p->frozenUp || !AnswersOnly;
            p->frozenDown = true;
        }
}

void TcpRelay::end(uint64_t Flow) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto &w : pairs_)
            if (auto p = w.lock(); p && p->number == Flow)
                p->shut();
    }
    wake_.notify_all();
}

void TcpRelay::freeze_answers_after(const std::string &Request) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto &w : pairs_)
        if (auto p = w.lock())
            p->freezeAfter = Request;
}

void TcpRelay::hold_new(bool On) {
    std::lock_guard<std::mutex> lock(lock_);
    holdNew_ = On;
}

void TcpRelay::thaw() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto &w : pairs_)
            if (auto p = w.lock())
                p->frozenUp = p->frozenDown = false, p->freezeAfter.clear();
    }
    wake_.notify_all();
}

void TcpRelay::slow_start(std::chrono::milliseconds Delay) {
    std::lock_guard<std::mutex> lock(lock_);
    slowStart_ = Delay;
}

void TcpRelay::acceptLoop() {
    for (;;) {
        int lfd = -1;
        {
            std::unique_lock<std::mutex> lock(lock_);
            for (;;) {
                if (stopping_)
                    return;
                const auto now = std::chrono::steady_clock::now();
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
            lfd = listener_;
        }
        const int client = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            std::lock_guard<std::mutex> lock(lock_);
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
        if (stopping_ || std::chrono::steady_clock::now() < cutUntil_)
            continue;
        p->number = ++accepted_;
        p->passFrom = std::chrono::steady_clock::now() + slowStart_;
        p->frozenUp = p->frozenDown = holdNew_;
        pairs_.push_back(p);
        pumps_.emplace_back([this, p] { pump(p, true); });
        pumps_.emplace_back([this, p] { pump(p, false); });
    }
}

void TcpRelay::pump(std::shared_ptr<Pair> P, bool Up) {
    const int from = Up ? P->client : P->server, to = Up ? P->server : P->client;
    const auto held = [&] {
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
        if (Up && !P->freezeAfter.empty() &&
            std::string_view(buf, static_cast<size_t>(n)).find(P->freezeAfter) !=
                std::string_view::npos) {
            P->frozenDown = true;
            P->freezeAfter.clear();
        }
        wake_.wait_until(lock, P->passFrom, [&] { return stopping_ || P->closed; });
        hold(lock);
        if (rate > 0) {
            due = std::max(due, std::chrono::steady_clock::now()) +
                  std::chrono::microseconds(n * 1'000'000 / rate);
            wake_.wait_until(lock, due, [&] { return stopping_ || P->closed; });
        }
        lock.unlock();
        if (P->closed || !send_all(to, buf, static_cast<size_t>(n)))
            break;
    }
    P->shut();
    wake_.notify_all();
}

namespace {

// The descriptor of this process's TCP socket whose own port is Port; -1 when none.
int socket_of_port(int Port) {
    int found = -1;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (const dirent *e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        struct stat st {};
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (e->d_name[0] == '.' || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 ||
            !S_ISSOCK(st.st_mode) ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            continue;
        const int port =
            a.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port)
            : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
                                      : 0;
        if (port == Port)
            found = fd;
    }
    ::closedir(dir);
    return found;
}

} // namespace

FrozenFlow::FrozenFlow(int LocalPort) {
    const int fd = socket_of_port(LocalPort);
    if (fd < 0)
        throw std::runtime_error("no socket of port " + std::to_string(LocalPort));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error("no socket pair");
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, parked_) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::runtime_error("no socket pair");
    }
    // The TCP socket goes in flight first, then its descriptor names the quiet pair.
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    if (::sendmsg(parked_[0], &m, 0) != 1 || ::dup3(pair[0], fd, O_CLOEXEC) < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        thaw();
        throw std::runtime_error("the flow cannot be frozen");
    }
    ::close(pair[0]);
    quiet_ = pair[1];
}

void FrozenFlow::thaw() noexcept {
    for (int *fd : {&quiet_, &parked_[0], &parked_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

} // namespace nv::db::test
