// The process's sockets as the watch over server waits sees them: which ones a connect made,
// and the shutdown of those whose peer is a server that stopped answering.
#include "platform/db/nvDbAnswerWatch.h"

#include "platform/db/nvDbSql.h"

#include <dirent.h>
#include <netinet/in.h>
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

bool peer_less(const SocketPeer &A, const SocketPeer &B) {
    if (A.Length != B.Length)
        return A.Length < B.Length;
    return std::memcmp(&A.Address, &B.Address, A.Length) < 0;
}

} // namespace answerwatch_sockets

using namespace answerwatch_sockets;

bool SocketPeer::operator==(const SocketPeer &Other) const noexcept {
    return Length == Other.Length && std::memcmp(&Address, &Other.Address, Length) == 0;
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

std::vector<ino_t> socket_inodes() {
    std::vector<ino_t> inodes;
    each_socket([&](int, ino_t Inode) { inodes.push_back(Inode); });
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

std::vector<SocketPeer> new_socket_peers(const std::vector<ino_t> &Before,
                                         const PeerFilter &Filter) {
    std::vector<SocketPeer> peers;
    each_socket([&](int Fd, ino_t Inode) {
        SocketPeer p;
        if (!std::binary_search(Before.begin(), Before.end(), Inode) && stream_peer(Fd, p) &&
            Filter.matches(p))
            peers.push_back(p);
    });
    std::sort(peers.begin(), peers.end(), peer_less);
    peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
    return peers;
}

size_t shut_sockets_to(const std::vector<SocketPeer> &Peers) noexcept {
    if (Peers.empty())
        return 0;
    size_t shut = 0;
    each_socket([&](int Fd, ino_t) {
        SocketPeer p;
        if (stream_peer(Fd, p) && std::find(Peers.begin(), Peers.end(), p) != Peers.end() &&
            ::shutdown(Fd, SHUT_RDWR) == 0)
            ++shut;
    });
    return shut;
}

} // namespace nv::db::detail
