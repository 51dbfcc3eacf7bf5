// What the files of the watch over server waits share: the process's sockets as it sees them.
#pragma once

#include "platform/db/nvDbAnswerWatch.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::db::detail {

// The address of a socket's peer.
struct SocketPeer {
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

// Which peers lead to the server a connection string names, when it says: its port (TCP) or
// its socket file. A string that names neither takes every peer.
struct PeerFilter {
    int Port = 0;
    std::string Socket;
    // The filter of an ODBC string: its "Port" and "Socket" values.
    static PeerFilter of(const std::string &OdbcString);
    bool matches(const SocketPeer &Peer) const noexcept;
};

// The server an ODBC string names, for the lines the watch says: "host:port", the socket file
// or the data source; never a password.
std::string server_label(const std::string &OdbcString);
// The server an ODBC string names (server_label) and the user it logs in as, which share the
// connection limits of that server and user; empty when the string names no server.
std::string server_account(const std::string &OdbcString);

// The process's connected stream sockets that are not in Before and whose peer Filter matches
// (sorted by inode), each made close-on-exec. A relay in this process in front of the server
// adds sockets to the server itself meanwhile: the filter leaves them out.
std::vector<OwnSocket> new_sockets(const SocketSnapshot &Before, const PeerFilter &Filter);
// The inode numbers of Sockets, sorted.
std::vector<ino_t> inodes_of(const std::vector<OwnSocket> &Sockets);
// Shuts down (both ways) the process's sockets of the inode numbers Sockets (sorted); the
// descriptors stay open: their owners close them. Returns how many.
size_t shut_sockets(const std::vector<ino_t> &Sockets) noexcept;
// True when one of the sockets Sockets (sorted) holds bytes not read yet.
bool unread_bytes(const std::vector<ino_t> &Sockets) noexcept;

// The counts of Sockets now; a descriptor that no longer holds its socket counts nothing.
SocketProgress socket_progress(const std::vector<OwnSocket> &Sockets) noexcept;

} // namespace nv::db::detail
