// The watch over the waits of server sessions on their server (ConnectOptions::watch_answers):
// what the connection front end tells it. How it works:
//
// The front end marks each wait of a session on its server (a statement, a fetch, a commit, the
// liveness check, the close) with an InFlight scope: an atomic store of the time, no thread hop;
// a wait that ends with the server's answer notes when the server last answered. A thread of
// the process looks at the marks ten times a second. Of a wait older than a fifth of a second
// it reads what the kernel counts of the session's sockets (bytes acknowledged by the peer,
// received, sent and not acknowledged yet): a flow that moved since the look before is a flow
// in use, and bytes received are an answer of the server. A wait older than a second (at most
// half the login timeout) gets its server asked on the watch's side connection (a probe per
// server at a time, about once a second), and a server that answers the probe, however late,
// keeps every wait going. The side connection to a server of the MySQL family is made with the
// first session of the process to it whose statements are watched, and kept while the process
// has sessions to it (a question every minute, and within a third of the idle limit the server
// gives it, its wait_timeout, keeps the server from closing it), so the server
// can be asked about a session even once it has no connection to spare; a side connection the
// server refuses (its or its user's connection limit) is said once, through the process's
// watch notice (exchange_watch_notice), and the look-up is tried again at the next long wait.
// The side connection gives way to the process's work: once a connection limit of the server or
// its user refuses one of the process's own connects, it is closed (said once, and the connect
// tried again meanwhile), and from then on made only for a probe and closed after it. A
// probe on the kept connection that has not answered within that second is asked again on a new
// side connection (the kept connection's own flow may be the one that froze), within the same
// bound.
//
// The rule of the cut is one function, decide() below; the prober and the cuts carry it out:
// - a server that has answered nothing (no probe, no wait of any of its sessions, no byte to
//   any of their sockets) for the login timeout since it last answered, and since the wait
//   began, while a probe sent in that time got no answer for the login timeout, is silent:
//   every session of the process to it is cut (their sockets shut down, so the driver's blocked
//   read returns at once as a lost connection; their failures read "the database server did not
//   answer within N s"), and the server is remembered as one that did not answer (connects fail
//   at once meanwhile);
// - a session whose sockets have not moved for the login timeout (nothing acknowledged or
//   received, nothing unacknowledged drained, since the wait began or the flow last moved,
//   and the thread in the wait did no work meanwhile: a thread that converts a large
//   statement's parameters before anything reaches the socket, on a loaded machine for
//   longer than the login timeout, moves its wait on),
//   while its server, asked on the side connection about the session (the MySQL family's
//   process list), shows it idle for the login timeout, or no longer knows it, has lost its
//   answer on the way (a flow frozen by a firewall or NAT entry while new connections pass):
//   that session alone is cut ("the database server's answer to this connection was lost")
//   unless its answer is waiting in its socket after all. A statement still being sent or a
//   result still being read is never cut, however slowly it moves, as long as its socket
//   moves once within the login timeout: a statement that a proxy between took in whole and
//   passes on more slowly (a byte a second through a relay's buffers), like one on a link
//   that passes less than a segment in that time, shows nothing moving and its session idle
//   on the server, as a lost one does, and is cut. Only the session's own
//   server speaks of it: a side connection that a balancer sent to another server (found by
//   the server's name for itself) neither cuts nor ends it there;
// - a look held up (the process stopped or starved for 1.5 s between two looks) counts nothing
//   the probes and the kernel's counts showed before it: silence and stillness are timed from
//   the look after it at the earliest;
// - a wait older than the time between probes gets its server asked, at most that often, and at
//   once when one of the server's sessions has just been still for the login timeout.
//
// After a lost answer is cut, the server is told to end its side of the session (KILL
// CONNECTION on the side connection), so no lock of it outlives the cut, but only a row of its
// process list that is provably the session: the same server in the same incarnation (its start:
// ids begin again after a restart), the same id, account and client as the row the session read
// of itself at its connect (the client as the server shows it, in whatever form: an address and
// port, a name it resolved for the address, a proxy's or a NAT's address). Where the server no
// longer knows the id, nothing is ended there. A session that found no row of its own (a server
// that does not show it) is said once a server, and is cut on this side only: the server's own
// limits end its side.
//
// A session's sockets are the ones its connect made: the sockets new in the process across the
// connect whose peer is the port or socket file the string names (every peer when it names
// neither). Connects of other threads at the same moment (runners of one process, a pool)
// make sockets too, which each finds: the socket whose address the server shows for the
// session is its own; else the socket that moved through a round trip of the session (its
// first statement, then at most a few more, made while no other connect of the process makes
// its own) while the others did not; the only socket of one session or side connection is
// none of the others'. A socket still found for several is shut only with its server, never to
// cut one session (that session then waits for its driver's own bound, and its claims for
// their cap). They are made close-on-exec, so programs the process starts
// inherit none. A forked child's watch forgets the parent's sessions and side connections: it
// cuts only sockets its own connects made.
#pragma once

#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbOptions.h"

#include <sys/types.h>

#include <pthread.h>
#include <time.h>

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

// A socket a session's connect made: its inode, the descriptor it had then (checked by the
// inode before use) and, for TCP, its own address and port.
struct OwnSocket {
    ino_t Inode = 0;
    int Fd = -1;
    std::string Local;
};

// What the kernel counts of a session's sockets (summed): bytes the peer acknowledged, bytes
// received, bytes sent and not acknowledged yet. Two readings that differ say the session's
// flow moved between them. Known: at least one socket was read.
struct SocketProgress {
    uint64_t Acked = 0, Received = 0, Unacked = 0;
    bool Known = false;
    bool operator==(const SocketProgress &) const = default;
};
// The sockets a connect made: those new in the process since Before whose peer the ODBC string
// Spec names (made close-on-exec), with the kernel's counts of each. Connects of other threads
// at the same moment make sockets too: a round trip of the new session tells its own socket
// from theirs, which did not move meanwhile unless they were busy as well.
class ConnectSockets {
public:
    ConnectSockets(const SocketSnapshot &Before, const std::string &Spec);
    // The session made a round trip since: the sockets that did not move meanwhile are left out
    // (all are kept when none moved, or when one is not a TCP socket, whose bytes the kernel
    // does not count).
    void round_trip_made();
    // While several TCP sockets are left, round trips of S (a few at most) made while no other
    // connect of the process makes its own tell S's socket, once the others' turns have passed
    // within Patience.
    void tell_own(Session &S, std::chrono::milliseconds Patience);
    const std::vector<OwnSocket> &sockets() const noexcept { return sockets_; }

private:
    void count();
    // Several sockets, all of TCP, whose counts tell them apart.
    bool told_apart_by_counts() const;

    std::vector<OwnSocket> sockets_;
    std::vector<SocketProgress> counted_;
};

// A database server as the watch knows it (one per connection_target()).
struct WatchTarget;

// What the watch knows of one wait at a look (nanoseconds of the steady clock; 0: never).
struct WaitFacts {
    int64_t Began = 0;       // when the wait began; 0: no wait in flight
    int64_t Resumed = 0;     // when the watch last went on after being held up
    int64_t LastAnswer = 0;  // when the server last answered: a probe, a wait, a byte received
    int64_t ProbeSent = 0;   // when the last probe of the server was sent
    int64_t ProbeFailed = 0; // when a probe of the server last ended without an answer
    int64_t Moved = 0;       // when the session's sockets last moved during this wait
    int64_t IdleSeen = 0;    // when the server last showed the session idle (or gone)
    bool Probing = false;    // a probe of the server is out
    bool Cut = false;        // the session was cut already
};

// What the watch does about one wait.
enum class Step { Wait, Ask, CutServer, CutSession };

// The rule of the watch (stated whole above), for the wait W at Now with the session's login
// timeout Login and the time between probes Every (nanoseconds):
// 1. no wait in flight, or a session cut already: Wait;
// 2. the server owes an answer since the latest of the wait's start, the watch's last
//    resumption and the server's last answer; when a probe sent since then is out unanswered
//    for Login, or ended without an answer, and Login has passed since then: CutServer;
// 3. the session is still since the latest of the wait's start, its sockets' last move and
//    the watch's last resumption; when Login has passed since then and the server showed the
//    session idle (or gone) after it: CutSession;
// 4. no probe out, and either the wait is older than Every and no probe was sent for Every,
//    or the session has been still for Login and no probe was sent since: Ask;
// 5. otherwise Wait.
Step decide(const WaitFacts &W, int64_t Now, int64_t Login, int64_t Every);

// One session's place in the watch. begin() and end() are called by the session's user only.
class WatchSlot {
public:
    // How the watch ended the session's waits.
    enum class Cut { None, SilentServer, AnswerLost, BrokenOff };

    WatchSlot(std::shared_ptr<WatchTarget> Target, std::atomic<int64_t> &ServerAnswered,
              int LoginTimeoutS, bool Statements, ServerSession Session)
        : target_(std::move(Target)), serverAnswered_(ServerAnswered),
          loginTimeoutS_(LoginTimeoutS), statements_(Statements), session_(std::move(Session)) {}

    // A wait on the server from now until the matching end(); nested waits count as one.
    void begin() noexcept {
        if (depth_++ == 0) {
            clockid_t clock{};
            waiter_.store(::pthread_getcpuclockid(::pthread_self(), &clock) == 0 ? clock : kNoClock,
                          std::memory_order_relaxed);
            since_.store(now_ns(), std::memory_order_release);
        }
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
    int64_t since() const noexcept { return since_.load(std::memory_order_acquire); }
    // The CPU time the thread in the wait has used (nanoseconds), -1 when it cannot be read.
    int64_t waiter_work_ns() const noexcept;
    Cut cut() const noexcept { return cut_.load(std::memory_order_acquire); }
    // The failure of a wait the watch ended.
    DbError cut_error() const;
    // When the session's sockets were last seen moving during a wait (nanoseconds of the steady
    // clock; 0: never): bytes sent, acknowledged or received.
    int64_t last_moved() const noexcept { return lastMoved_.load(std::memory_order_relaxed); }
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
    std::atomic<int64_t> lastMoved_{0};
    static constexpr clockid_t kNoClock = -1;
    std::atomic<clockid_t> waiter_{kNoClock}; // the CPU clock of the thread in the wait
    int depth_ = 0;
    // The watch's own, under its lock: the session's sockets; when the server last showed the
    // session idle through a wait; the kernel's counts of its sockets at the last look of the
    // wait that began at countedSince_, and when they (or the thread in the wait) last moved.
    std::vector<OwnSocket> sockets_;
    int64_t idleSeen_ = 0;
    SocketProgress counted_;
    int64_t countedSince_ = 0;
    int64_t moved_ = 0;
    int64_t work_ = -1; // the waiter's CPU time at the last move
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
// was just opened to the watch: its sockets are among Sockets; Session is how its server names
// it (Id 0: not known). The first session of a server of the
// MySQL family whose statements are watched makes the watch's side connection to it, here. The
// watch forgets the slot once the session let go of it.
std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             DatabaseType Type, const ConnectOptions &Options,
                                             const ConnectSockets &Sockets,
                                             const ServerSession &Session);

// One of the process's own connects to the target Key (the ODBC string Spec) was refused by a
// connection limit of the server or of its user (Why): the watch's side connections to that
// server as that user (of Key, and of every other string that names the same server and user:
// another database or other options take the same places) give way to the work. Each is closed
// (said once), and from then on made only for a probe and closed after it. True when the watch had
// one (closed now, or once the probe or connect under way has ended): the refused connect may find
// room.
bool yield_side_connection(const std::string &Key, const std::string &Spec, const std::string &Why);

// Says once for the target Key (the ODBC string Spec) that its server bounds no idle
// transaction (ConnectOptions::idle_transaction_s), through the watch's notice.
void say_transactions_unbounded(const std::string &Key, const std::string &Spec);

// Breaks off the waits of Slot's session at once (its sockets shut down): the wait in flight
// and every later one fail as a lost connection, "broken off by this program".
void break_off_waits(WatchSlot &Slot);

} // namespace nv::db::detail
