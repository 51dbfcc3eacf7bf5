// The process's sockets as the watch over server waits sees them: which ones a connect made,
// and the shutdown of those of a session or a server the watch cut.
#include "platform/db/nvDbAnswerWatch_internal.h"

#include "platform/db/nvDbSql.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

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

} // namespace answerwatch_sockets

using namespace answerwatch_sockets;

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

std::vector<ino_t> new_sockets(const SocketSnapshot &Before, const PeerFilter &Filter) {
    std::vector<ino_t> made;
    each_socket([&](int Fd, ino_t Inode) {
        SocketPeer p;
        if (std::binary_search(Before.begin(), Before.end(), Inode) || !stream_peer(Fd, p) ||
            !Filter.matches(p))
            return;
        // A program the process starts inherits no session of it.
        const int flags = ::fcntl(Fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(Fd, F_SETFD, flags | FD_CLOEXEC);
        made.push_back(Inode);
    });
    std::sort(made.begin(), made.end());
    made.erase(std::unique(made.begin(), made.end()), made.end());
    return made;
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

} // namespace nv::db::detail
