// The watch over the waits of server sessions on their server (ConnectOptions::watch_answers):
// what the connection front end tells it. How it works:
//
// The front end marks each wait of a session on its server (a statement, a fetch, a commit, the
// liveness check, the close) with an InFlight scope: an atomic store of the time, no thread hop;
// a wait that ends with the server's answer notes when the server last answered. A thread of
// the process looks at the marks a few times a second. A wait older than a second (at most half
// the login timeout) gets its server asked on a side connection of the watch (a probe per server
// at a time, about once a second), and a server that answers the probe, however late, keeps
// every wait going. A probe on the side connection kept from an earlier one that has not
// answered within that second is asked again on a new side connection (the kept connection's own
// flow may be the one that froze), within the same bound. The rule of the cut is one function
// (decide() in nvDbAnswerWatch.cpp):
// - a server that has answered nothing (no probe, no wait of any of its sessions) for the login
//   timeout since it last answered, and since the wait began, while a probe sent in that time
//   got no answer for the login timeout, is silent: every session of the process to it is cut
//   (their sockets shut down, so the driver's blocked read returns at once as a lost connection;
//   their failures read "the database server did not answer within N s"), and the server is
//   remembered as one that did not answer (connects fail at once meanwhile);
// - a session whose wait has lasted the login timeout while its server (asked on the side
//   connection about that session, the MySQL family's process list) shows it idle for the login
//   timeout, or no longer knows it, has lost its answer on the way (a flow frozen by a firewall
//   or NAT entry while new connections pass): that session alone is cut ("the database server's
//   answer to this connection was lost") unless its answer is waiting in its socket, and the
//   server is told to end its side of the session, so no lock of it outlives the cut. Only the
//   session's own server speaks of it: a side connection that a balancer sent to another server
//   (found by the server's name for itself) neither cuts nor ends it there.
//
// A session's sockets are the ones its connect made: the sockets new in the process across the
// connect whose peer is the port or socket file the string names (every peer when it names
// neither); a socket two connects of the same moment both found is cut with either only when the
// session has no socket of its own. They are made close-on-exec, so programs the process starts
// inherit none. A forked child's watch forgets the parent's sessions: it cuts only sockets its
// own connects made.
#pragma once

#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbConnection.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nv::db::detail {

// The inode numbers of the process's sockets before a connect, to tell the ones it made.
using SocketSnapshot = std::vector<ino_t>;
SocketSnapshot socket_snapshot();

// A database server as the watch knows it (one per connection_target()).
struct WatchTarget;

// One session's place in the watch. begin() and end() are called by the session's user only.
class WatchSlot {
public:
    // How the watch ended the session's waits.
    enum class Cut { None, SilentServer, AnswerLost };

    WatchSlot(std::shared_ptr<WatchTarget> Target, std::atomic<int64_t> &ServerAnswered,
              int LoginTimeoutS, bool Statements, ServerSession Session)
        : target_(std::move(Target)), serverAnswered_(ServerAnswered),
          loginTimeoutS_(LoginTimeoutS), statements_(Statements), session_(std::move(Session)) {}

    // A wait on the server from now until the matching end(); nested waits count as one.
    void begin() noexcept {
        if (depth_++ == 0)
            since_.store(now_ns(), std::memory_order_relaxed);
    }
    // Answered: the wait ended with the server's answer (a result or the server's own error).
    void end(bool Answered) noexcept {
        if (--depth_ > 0)
            return;
        if (Answered)
            serverAnswered_.store(now_ns(), std::memory_order_relaxed);
        since_.store(0, std::memory_order_relaxed);
    }
    // When the wait in flight began (nanoseconds of the steady clock); 0 when none.
    int64_t since() const noexcept { return since_.load(std::memory_order_relaxed); }
    Cut cut() const noexcept { return cut_.load(std::memory_order_acquire); }
    // The failure of a wait the watch ended.
    DbError cut_error() const;
    // The session's statements are watched, not only its liveness check and its close.
    bool statements() const noexcept { return statements_; }
    int login_timeout_s() const noexcept { return loginTimeoutS_; }

    static int64_t now_ns() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    friend class AnswerWatch;

    const std::shared_ptr<WatchTarget> target_;
    std::atomic<int64_t> &serverAnswered_; // the target's, which target_ keeps
    const int loginTimeoutS_;
    const bool statements_;
    const ServerSession session_; // as the server names it; Id 0 when not known
    std::atomic<int64_t> since_{0};
    std::atomic<Cut> cut_{Cut::None};
    int depth_ = 0;
    // The watch's own, under its lock: the session's sockets, and when the server last showed
    // the session idle through a wait that had lasted the login timeout.
    std::vector<ino_t> sockets_;
    int64_t idleSeen_ = 0;
};

// A wait of a session on its server, for the scope's life: marked in the slot when Always or
// when the slot watches statements. answered() says the wait ended with the server's answer.
class InFlight {
public:
    InFlight(WatchSlot *Slot, bool Always) noexcept
        : slot_(Slot && (Always || Slot->statements()) ? Slot : nullptr) {
        if (slot_)
            slot_->begin();
    }
    ~InFlight() {
        if (slot_)
            slot_->end(answered_);
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
    void answered() noexcept { answered_ = true; }

private:
    WatchSlot *slot_;
    bool answered_ = false;
};

// The failure of a wait the watch gave up: "the database server did not answer within N s",
// a lost connection.
DbError silent_server_error(int Seconds);

// Joins a session of the target Key (the ODBC string Spec, of the database family Type) that
// was just opened to the watch: its sockets are the ones new since Before (made close-on-exec);
// Session is how its server names it (Id 0: not known). The watch forgets the slot once the
// session let go of it.
std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             DatabaseType Type, const ConnectOptions &Options,
                                             const SocketSnapshot &Before,
                                             const ServerSession &Session);

} // namespace nv::db::detail
