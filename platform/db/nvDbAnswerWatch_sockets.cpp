// The process's sockets as the watch over server waits sees them: which ones a connect made,
// and the shutdown of those whose peer is a server that stopped answering.
#include "platform/db/nvDbAnswerWatch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<ino_t> socket_inodes() {
    std::vector<ino_t> inodes;
    each_socket([&](int, ino_t Inode) { inodes.push_back(Inode); });
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

std::vector<SocketPeer> new_socket_peers(const std::vector<ino_t> &Before) {
    std::vector<SocketPeer> peers;
    each_socket([&](int Fd, ino_t Inode) {
        SocketPeer p;
        if (!std::binary_search(Before.begin(), Before.end(), Inode) && stream_peer(Fd, p))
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
