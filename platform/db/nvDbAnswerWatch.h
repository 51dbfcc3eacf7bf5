// The watch over the waits of server sessions on their server (ConnectOptions::watch_answers).
//
// A session marks each wait on its server (a statement, a fetch, a commit, the liveness check)
// with an InFlight scope: an atomic store of the time, no thread hop. A thread of the process
// looks at the marks a few times a second. A wait older than a second gets its server asked on
// a side connection of the watch (a probe per target at a time, about once a second); a server
// that answers the probe keeps every wait going, however long. A wait whose server has not
// answered since the wait began, for the session's login timeout, is given up: the process's
// sockets to that server are shut down, so the driver's blocked read returns at once as a lost
// connection, and the session's failures read "the database server did not answer within N s";
// the target is remembered as one that did not answer (connects fail at once meanwhile).
//
// A session's server is known by the peers of the sockets its connect made (the sockets new in
// the process across the connect, to the port or socket file the string names, if it does): a
// server reached through a relay is known by the relay's address, a local one by its unix
// socket.
#pragma once

#include "platform/db/nvDbConnection.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nv::db::detail {

// The address of a socket's peer.
struct SocketPeer {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    bool operator==(const SocketPeer &Other) const noexcept;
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

// The inode numbers of the process's sockets.
std::vector<ino_t> socket_inodes();
// The peers of the process's connected stream sockets that are not in Before and that Filter
// matches (sorted). A relay in this process in front of the server adds sockets to the server
// itself meanwhile: the filter leaves them out.
std::vector<SocketPeer> new_socket_peers(const std::vector<ino_t> &Before,
                                         const PeerFilter &Filter);
// Shuts down (both ways) every socket of the process whose peer is one of Peers; returns how
// many. The descriptors stay open: their owners close them.
size_t shut_sockets_to(const std::vector<SocketPeer> &Peers) noexcept;

// A database server as the watch knows it (one per connection_target()).
struct WatchTarget;

// One session's marks for the watch. begin() and end() are called by the session's user only.
class WatchSlot {
public:
    WatchSlot(std::shared_ptr<WatchTarget> Target, int LoginTimeoutS, bool Statements)
        : target_(std::move(Target)), loginTimeoutS_(LoginTimeoutS), statements_(Statements) {}

    // A wait on the server from now until the matching end(); nested waits count as one.
    void begin() noexcept {
        if (depth_++ == 0)
            since_.store(now_ns(), std::memory_order_relaxed);
    }
    void end() noexcept {
        if (--depth_ == 0)
            since_.store(0, std::memory_order_relaxed);
    }
    // When the wait in flight began (nanoseconds of the steady clock); 0 when none.
    int64_t since() const noexcept { return since_.load(std::memory_order_relaxed); }
    // True once the watch cut the session's server.
    bool cut() const noexcept { return cut_.load(std::memory_order_acquire); }
    void mark_cut() noexcept { cut_.store(true, std::memory_order_release); }
    // The session's statements are watched, not only its liveness check and its close.
    bool statements() const noexcept { return statements_; }
    int login_timeout_s() const noexcept { return loginTimeoutS_; }
    const std::shared_ptr<WatchTarget> &target() const noexcept { return target_; }

    static int64_t now_ns() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    const std::shared_ptr<WatchTarget> target_;
    const int loginTimeoutS_;
    const bool statements_;
    std::atomic<int64_t> since_{0};
    std::atomic<bool> cut_{false};
    int depth_ = 0;
};

// A wait of a session on its server, for the scope's life: marked in the slot when Always or
// when the slot watches statements. While it lasts, a failure of the session on this thread is
// said as a silent server once the watch cut it (current()).
class InFlight {
public:
    InFlight(WatchSlot *Slot, bool Always) noexcept;
    ~InFlight();
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
    // The slot of the innermost scope on this thread; nullptr when none.
    static const WatchSlot *current() noexcept;

private:
    WatchSlot *slot_;
    const WatchSlot *outer_;
    bool marked_;
};

// The failure of a wait the watch gave up: "the database server did not answer within N s",
// a lost connection.
DbError silent_server_error(int Seconds);

// Joins a session of the target Key (the ODBC string Spec) to the watch, with the peers of the
// sockets its connect made; the watch forgets the slot once the session let go of it.
std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             const ConnectOptions &Options,
                                             std::vector<SocketPeer> Peers);

} // namespace nv::db::detail
