// The process's sockets as the watch over server waits sees them: which ones a connect made,
// and the shutdown of those of a session or a server the watch cut.
#include "platform/db/nvDbAnswerWatch_internal.h"

#include "platform/db/nvDbSql.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nv::db::detail {

namespace answerwatch_sockets {

// Calls Each(fd, inode) for every socket descriptor of the process.
template <class F> void each_socket(F &&Each) {
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            Each(static_cast<int>(fd), st.st_ino);
    }
    ::closedir(dir);
}

// The peer of a connected stream socket; false for any other descriptor.
bool stream_peer(int Fd, SocketPeer &Peer) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(Fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return false;
    Peer = SocketPeer{};
    Peer.Length = sizeof Peer.Address;
    if (::getpeername(Fd, reinterpret_cast<sockaddr *>(&Peer.Address), &Peer.Length) != 0)
        return false;
    const sa_family_t family = Peer.Address.ss_family;
    // An unbound unix peer (a socket pair) names no server.
    if (family == AF_UNIX)
        return Peer.Length > sizeof(sa_family_t);
    return family == AF_INET || family == AF_INET6;
}

// "address:port" of the own end of a TCP socket, as the MySQL family's process list shows a
// client (an IPv4 address mapped into IPv6 in its IPv4 form); empty for other sockets.
std::string local_address(int Fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getsockname(Fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(a);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(a);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        return {};
    }
    return std::string(text) + ":" + std::to_string(port);
}

} // namespace answerwatch_sockets

using namespace answerwatch_sockets;

std::string server_label(const std::string &OdbcString) {
    try {
        const std::vector<ConnectionPair> pairs = parse_connection_string(OdbcString);
        std::string host = connection_value(pairs, "Server");
        if (host.empty())
            host = connection_value(pairs, "Host");
        const std::string port = connection_value(pairs, "Port");
        const std::string socket = connection_value(pairs, "Socket");
        if (!socket.empty())
            return socket;
        if (!host.empty())
            return port.empty() ? host : host + ":" + port;
        const std::string dsn = connection_value(pairs, "DSN");
        if (!dsn.empty())
            return "data source " + dsn;
    } catch (const DbError &) {
        // Named below like every string that names no server.
    }
    return "of the connection string";
}

std::string server_account(const std::string &OdbcString) {
    const std::string server = server_label(OdbcString);
    if (server == server_label(std::string()))
        return {};
    try {
        const std::vector<ConnectionPair> pairs = parse_connection_string(OdbcString);
        std::string user = connection_value(pairs, "Uid");
        if (user.empty())
            user = connection_value(pairs, "User");
        return server + "\n" + user;
    } catch (const DbError &) {
        return {};
    }
}

PeerFilter PeerFilter::of(const std::string &OdbcString) {
    PeerFilter f;
    try {
        const std::vector<ConnectionPair> pairs = parse_connection_string(OdbcString);
        const std::string port = connection_value(pairs, "Port");
        char *end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        if (!port.empty() && *end == '\0' && n > 0 && n < 65536)
            f.Port = static_cast<int>(n);
        f.Socket = connection_value(pairs, "Socket");
    } catch (const DbError &) {
        // The string connected, so it parses; one that does not names nothing to filter by.
    }
    return f;
}

bool PeerFilter::matches(const SocketPeer &Peer) const noexcept {
    if (Port == 0 && Socket.empty())
        return true;
    switch (Peer.Address.ss_family) {
    case AF_INET:
        return Port != 0 &&
               ntohs(reinterpret_cast<const sockaddr_in &>(Peer.Address).sin_port) == Port;
    case AF_INET6:
        return Port != 0 &&
               ntohs(reinterpret_cast<const sockaddr_in6 &>(Peer.Address).sin6_port) == Port;
    case AF_UNIX: {
        const auto &un = reinterpret_cast<const sockaddr_un &>(Peer.Address);
        const size_t length = Peer.Length - offsetof(sockaddr_un, sun_path);
        return !Socket.empty() && strnlen(un.sun_path, length) == Socket.size() &&
               std::memcmp(un.sun_path, Socket.data(), Socket.size()) == 0;
    }
    default:
        return false;
    }
}

SocketSnapshot socket_snapshot() {
    SocketSnapshot inodes;
    each_socket([&](int, ino_t Inode) { inodes.push_back(Inode); });
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

std::vector<OwnSocket> new_sockets(const SocketSnapshot &Before, const PeerFilter &Filter) {
    std::vector<OwnSocket> made;
    each_socket([&](int Fd, ino_t Inode) {
        SocketPeer p;
        if (std::binary_search(Before.begin(), Before.end(), Inode) || !stream_peer(Fd, p) ||
            !Filter.matches(p))
            return;
        // A program the process starts inherits no session of it.
        const int flags = ::fcntl(Fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(Fd, F_SETFD, flags | FD_CLOEXEC);
        made.push_back({Inode, Fd, local_address(Fd)});
    });
    std::sort(made.begin(), made.end(),
              [](const OwnSocket &a, const OwnSocket &b) { return a.Inode < b.Inode; });
    made.erase(
        std::unique(made.begin(), made.end(),
                    [](const OwnSocket &a, const OwnSocket &b) { return a.Inode == b.Inode; }),
        made.end());
    return made;
}

ConnectSockets::ConnectSockets(const SocketSnapshot &Before, const std::string &Spec)
    : sockets_(new_sockets(Before, PeerFilter::of(Spec))) {
    count();
}

void ConnectSockets::count() {
    counted_.clear();
    for (const OwnSocket &s : sockets_)
        counted_.push_back(socket_progress({s}));
}

bool ConnectSockets::told_apart_by_counts() const {
    // The kernel counts the bytes of TCP sockets only: a session on a socket file moves
    // nothing that it counts.
    return sockets_.size() > 1 && std::none_of(sockets_.begin(), sockets_.end(),
                                               [](const OwnSocket &o) { return o.Local.empty(); });
}

void ConnectSockets::tell_own(Session &S, std::chrono::milliseconds Patience) {
    const auto several = [&] { return told_apart_by_counts(); };
    if (!several())
        return;
    static std::timed_mutex telling;
    std::unique_lock<std::timed_mutex> turn(telling, std::defer_lock);
    if (!turn.try_lock_for(Patience))
        return;
    // Another connect's socket moves during one of them only while that connect is under way
    // (its login, or its own round trip before its turn).
    for (int i = 0; i < 4 && several(); ++i) {
        count();
        if (!S.alive())
            return;
        round_trip_made();
    }
}

void ConnectSockets::round_trip_made() {
    if (!told_apart_by_counts())
        return;
    std::vector<OwnSocket> moved;
    std::vector<SocketProgress> counts;
    for (size_t i = 0; i < sockets_.size(); ++i)
        if (const SocketProgress now = socket_progress({sockets_[i]}); !(now == counted_[i])) {
            moved.push_back(sockets_[i]);
            counts.push_back(now);
        }
    if (moved.empty())
        return;
    sockets_ = std::move(moved);
    counted_ = std::move(counts);
}

std::vector<ino_t> inodes_of(const std::vector<OwnSocket> &Sockets) {
    std::vector<ino_t> inodes;
    for (const OwnSocket &s : Sockets)
        inodes.push_back(s.Inode);
    return inodes; // sorted as Sockets are
}

size_t shut_sockets(const std::vector<ino_t> &Sockets) noexcept {
    if (Sockets.empty())
        return 0;
    size_t shut = 0;
    each_socket([&](int Fd, ino_t Inode) {
        if (std::binary_search(Sockets.begin(), Sockets.end(), Inode) &&
            ::shutdown(Fd, SHUT_RDWR) == 0)
            ++shut;
    });
    return shut;
}

bool unread_bytes(const std::vector<ino_t> &Sockets) noexcept {
    bool unread = false;
    each_socket([&](int Fd, ino_t Inode) {
        int n = 0;
        if (std::binary_search(Sockets.begin(), Sockets.end(), Inode) &&
            ::ioctl(Fd, FIONREAD, &n) == 0 && n > 0)
            unread = true;
    });
    return unread;
}

SocketProgress socket_progress(const std::vector<OwnSocket> &Sockets) noexcept {
    SocketProgress p;
    for (const OwnSocket &s : Sockets) {
        // The descriptor found at the connect, as long as it still holds that socket.
        struct stat st {};
        if (s.Fd < 0 || ::fstat(s.Fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != s.Inode)
            continue;
        int unacked = 0;
        if (::ioctl(s.Fd, SIOCOUTQ, &unacked) == 0 && unacked > 0)
            p.Unacked += static_cast<uint64_t>(unacked);
        p.Known = true;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(s.Fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            p.Acked += info.tcpi_bytes_acked;
            p.Received += info.tcpi_bytes_received;
        }
    }
    return p;
}

} // namespace nv::db::detail
