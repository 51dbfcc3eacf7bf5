// The watch over server waits (how it works: nvDbAnswerWatch.h): its thread, the rule of the
// cut, the side connections and probes of servers with a long wait, and the cuts.
#include "platform/db/nvDbAnswerWatch_internal.h"

#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbConnectMemory.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace nv::db::detail {

// What the watch knows of one server; all but the key, the string, the family and the time of
// the last answer under the watch's lock.
struct WatchTarget {
    WatchTarget(std::string Key_, std::string Spec_, DatabaseType Type_)
        : Key(std::move(Key_)), Spec(std::move(Spec_)), Account(server_account(Spec)), Type(Type_) {
    }
    const std::string Key;     // connection_target()
    const std::string Spec;    // the ODBC string the side connection connects with
    const std::string Account; // the server and user the string names (server_account)
    const DatabaseType Type;
    // When the server last answered: a probe, a wait of any session of the process, or bytes
    // received on their sockets.
    std::atomic<int64_t> LastAnswer{0};
    int ProbeTimeoutS = 0; // the smallest login timeout of its sessions: the probe's bound
    bool ProberRuns = false;
    bool ProbeWanted = false;
    bool Probing = false;
    bool ProbeKept = false;         // the probe out asks on the connection of an earlier one
    bool Connecting = false;        // a session's join makes the side connection
    bool RefusalSaid = false;       // the server's refusal of the side connection was said
    bool UnprovableSaid = false;    // a session that cannot be proved was said
    // A connection limit refused one of the process's own connects: the side connection gave
    // way, and is made only for a probe, closed after it.
    bool Yielded = false;
    int64_t KeepAliveNs = 0;        // how often the kept side connection is asked (0: kKeepAliveNs)
    int64_t ProbeSent = 0;          // when the last probe was sent
    int64_t ProbeFailed = 0;        // when a probe last ended without an answer
    std::unique_ptr<Session> Probe; // the side connection between probes
    std::vector<ino_t> ProbeSockets;
    std::vector<ServerSession> Ends; // the server's sessions of cut sessions, still to end
};

Step decide(const WaitFacts &W, int64_t Now, int64_t Login, int64_t Every) {
    if (W.Began == 0 || W.Cut)
        return Step::Wait;
    // The server owes an answer since the wait began or since it last answered; after the watch
    // was held up, only from then on (the probes were held up too).
    const int64_t owed = std::max({W.Began, W.Resumed, W.LastAnswer});
    const bool probeUnanswered = W.ProbeSent >= owed && (W.Probing ? Now - W.ProbeSent >= Login
                                                                   : W.ProbeFailed >= W.ProbeSent);
    if (probeUnanswered && Now - owed >= Login)
        return Step::CutServer;
    // The session's flow is still since the wait began or its sockets last moved; after the
    // watch was held up, only from then on (the counts were not read meanwhile).
    const int64_t still = std::max({W.Began, W.Moved, W.Resumed});
    if (Now - still >= Login && W.IdleSeen >= still)
        return Step::CutSession;
    if (!W.Probing && ((Now - W.Began >= Every && Now - W.ProbeSent >= Every) ||
                       (Now - still >= Login && W.ProbeSent < still + Login)))
        return Step::Ask;
    return Step::Wait;
}

namespace answerwatch_detail {

// How often the watch looks at the waits: while one is in flight, and while none is.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kIdleTick = std::chrono::milliseconds(250);
// A wait this old has the kernel's counts of its sockets read at every look.
constexpr int64_t kCountAfterNs = 200'000'000;
// A wait this old gets its server asked, and asked again this often while it lasts; at most
// half the login timeout, so that a server that answers is asked twice within the bound.
constexpr int64_t kProbeEveryNs = 1'000'000'000;
// A look this much later than the one before says the process (or this thread) was held up:
// stopped, suspended or starved. What the probes and counts saw before is not taken as the
// server's silence or the session's stillness then, since they were held up as well.
constexpr int64_t kHeldUpNs = 1'500'000'000;
// CPU time of the thread in a wait that makes it a wait in progress, though its sockets are
// still: the thread prepares what it sends. A thread blocked on its socket uses next to none.
constexpr int64_t kWorkNs = 2'000'000;
// A prober with nothing to ask looks this often whether its server still has sessions of the
// process: without any, it closes its side connection and ends.
constexpr auto kProbeIdle = std::chrono::seconds(30);
// The kept side connection is asked something at least this often, and within a third of the
// server's idle limit for it (wait_timeout), so that neither the server nor the path closes it
// for idleness.
constexpr int64_t kKeepAliveNs = 60'000'000'000;
// The server closes a side connection idle this long (seconds; its wait_timeout, unless the
// server's own is shorter): the kept one is asked within a third of it.
constexpr int kSideIdleS = 60;

constexpr int64_t seconds_ns(int Seconds) {
    return static_cast<int64_t>(Seconds) * 1'000'000'000;
}

// A failure of the probe in which the server itself refused (a login refused, too many
// connections): the server answers.
bool server_refused(const DbError &e) {
    return !server_did_not_answer(e) && ((e.native_code() >= 1000 && e.native_code() < 2000) ||
                                         e.sql_state().rfind("28", 0) == 0);
}

// A session of the server that the probe asks about: waiting since Since.
struct Asked {
    std::weak_ptr<WatchSlot> Slot;
    int64_t Since = 0;
    ServerSession Session;
};

// What one probe found.
struct ProbeResult {
    bool Answered = false;
    std::optional<std::string> Refused; // the server refused a new side connection: why
    std::vector<ServerSession> Idle;    // of the sessions asked, those idle (or unknown) there
    std::vector<ServerSession> Unended; // of the sessions to end, those of another server
    std::vector<ino_t> Sockets;         // the sockets of a new side connection
    int64_t KeepAliveNs = 0;            // how often a new side connection is to be asked (0: none)
};

// How often a side connection that the server closes after IdleLimitS idle seconds (0: never)
// is asked something.
int64_t keep_alive_ns(int IdleLimitS) {
    return IdleLimitS > 0 ? std::min(kKeepAliveNs, seconds_ns(IdleLimitS) / 3) : kKeepAliveNs;
}

// A new side connection to Target's server within Seconds, its sockets in Sockets and how
// often it is to be asked something in KeepAliveNs; none when the server itself refused it
// (Refused says why: the server answers). Any other failure raises. Its own idle limit on the
// server (kSideIdleS) is set here when Bound, else by the caller (bound_side) once the first
// question that waits for it has been answered.
std::unique_ptr<Session> open_side(const WatchTarget &Target, int Seconds,
                                   std::vector<ino_t> &Sockets, int64_t &KeepAliveNs,
                                   std::optional<std::string> &Refused, bool Bound) {
    ConnectOptions o;
    o.connect_timeout_s = Seconds;
    o.command_timeout_s = Seconds;
    o.login_timeout_s = Seconds;
    o.answer_timeout_s = Seconds;
    const SocketSnapshot before = socket_snapshot();
    try {
        std::unique_ptr<Session> side = open_odbc(
            Target.Spec, o, std::chrono::steady_clock::now() + std::chrono::seconds(Seconds),
            Target.Type);
        // A round trip (the question of its idle limit) tells its socket from those of
        // sessions connecting at the same moment.
        ConnectSockets found(before, Target.Spec);
        const int idleLimit = side->idle_limit_s();
        KeepAliveNs = keep_alive_ns(idleLimit > 0 ? std::min(idleLimit, kSideIdleS) : kSideIdleS);
        if (Bound)
            side->limit_idle(0, kSideIdleS);
        if (idleLimit > 0 || side->alive()) {
            found.round_trip_made();
            found.tell_own(*side, std::chrono::seconds(Seconds));
        }
        Sockets = inodes_of(found.sockets());
        return side;
    } catch (const DbError &e) {
        if (!server_refused(e))
            throw;
        Refused = e.what();
        return nullptr;
    }
}

// A side connection (Session) whose first question Target's server has just answered: the answer
// counts now, and then the connection's own idle limit is set (kSideIdleS), so that one given up
// (its flow frozen, or its process gone) gives its place on the server back soon. One that fails
// is not kept.
void bound_side(std::unique_ptr<Session> &Session, WatchTarget &Target) {
    Target.LastAnswer.store(std::max(Target.LastAnswer.load(), WatchSlot::now_ns()));
    try {
        Session->limit_idle(0, kSideIdleS);
    } catch (const DbError &) {
        Session.reset();
    }
}

// One probe of Target's server on Session (opened when missing): the sessions Ask asked about
// (idle for IdleS seconds), the sessions Ends ended first. A kept connection that fails is
// opened again once, since the server may have closed it for idleness.
ProbeResult probe_server(std::unique_ptr<Session> &Session, WatchTarget &Target, int Seconds,
                         const std::vector<ServerSession> &Ask, int IdleS,
                         const std::vector<ServerSession> &Ends) {
    ProbeResult r;
    for (;;) {
        const bool fresh = !Session;
        try {
            if (fresh) {
                Session = open_side(Target, Seconds, r.Sockets, r.KeepAliveNs, r.Refused, false);
                if (!Session) {
                    r.Answered = true;
                    return r;
                }
            }
            r.Unended.clear();
            for (const ServerSession &s : Ends)
                if (!Session->end_session(s))
                    r.Unended.push_back(s);
            if (!Ask.empty()) {
                r.Idle = Session->idle_sessions(Ask, IdleS);
                r.Answered = true;
            } else {
                r.Answered = Session->alive();
            }
        } catch (const DbError &) {
            Session.reset();
            if (fresh)
                return r;
            continue;
        } catch (const std::exception &) {
            // A probe that cannot be made (no memory, no thread) learnt nothing of the server.
            Session.reset();
            return r;
        }
        if (r.Answered) {
            if (fresh)
                bound_side(Session, Target);
            return r;
        }
        Session.reset();
        if (fresh)
            return r;
    }
}

// The line that says that the server refused the watch's side connection (Why).
std::string refusal_line(const WatchTarget &Target, const std::string &Why) {
    return "the database server " + server_label(Target.Spec) +
           " refused the answer watch's connection (" + Why +
           "): until it takes one, a connection of this process whose answer is lost on the "
           "way is not found and waits for its driver's own bound";
}

// The line that says that a session of Target's server did not find its own row in the
// server's process list.
std::string unprovable_line(const WatchTarget &Target) {
    return "the database server " + server_label(Target.Spec) +
           " does not show this process its own session in its process list: a connection "
           "whose answer is lost on the way is cut on this side only, and its session, with "
           "the locks of its transaction, stays on the server until the server's own limits "
           "end it";
}

// The line that says that the watch gave its side connection to Target's server up, because a
// connection limit refused one of the process's own connects (Why).
std::string yield_line(const WatchTarget &Target, const std::string &Why) {
    return "the database server " + server_label(Target.Spec) +
           " refused a connection of this process (" + Why +
           "): the answer watch gives its own connection there up to make room, so a "
           "connection of this process whose answer is lost on the way is found only while the "
           "server has room for the watch to ask";
}

// Where the watch's lines go (exchange_watch_notice).
std::mutex g_noticeLock;
WatchNotice g_notice;

void say(const std::string &Line) {
    WatchNotice notice;
    {
        std::lock_guard<std::mutex> lock(g_noticeLock);
        notice = g_notice;
    }
    if (notice)
        notice(Line);
    else
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, Line.c_str());
}

} // namespace answerwatch_detail

using namespace answerwatch_detail;

class AnswerWatch {
public:
    // Never destroyed: sessions may close while the process ends.
    static AnswerWatch &instance() {
        static AnswerWatch *watch = [] {
            auto *w = new AnswerWatch;
            ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
            return w;
        }();
        return *watch;
    }

    std::shared_ptr<WatchSlot> join(const std::string &Key, const std::string &Spec,
                                    DatabaseType Type, const ConnectOptions &Options,
                                    std::vector<OwnSocket> Sockets, const ServerSession &Session) {
        // The socket whose own address the server shows for the session (no proxy between,
        // no name for the address) is the session's.
        const auto shown = std::find_if(Sockets.begin(), Sockets.end(), [&](const OwnSocket &s) {
            return !s.Local.empty() && s.Local == Session.Client;
        });
        if (shown != Sockets.end())
            Sockets = {*shown};
        const int login = std::max(Options.login_timeout_s, 1);
        std::shared_ptr<WatchTarget> target;
        std::shared_ptr<WatchSlot> slot;
        bool connect = false;
        std::string unprovable;
        {
            std::lock_guard<std::mutex> lock(lock_);
            std::shared_ptr<WatchTarget> &t = targets_[Key];
            if (!t)
                t = std::make_shared<WatchTarget>(Key, Spec, Type);
            target = t;
            t->ProbeTimeoutS = t->ProbeTimeoutS > 0 ? std::min(t->ProbeTimeoutS, login) : login;
            // A session that did not find its own row cannot be ended on the server once its
            // answer is lost: said once a server.
            if (Options.watch_answers && Type == DatabaseType::MySQL && !Session.provable() &&
                !std::exchange(t->UnprovableSaid, true))
                unprovable = unprovable_line(*t);
            slot = std::make_shared<WatchSlot>(t, t->LastAnswer, login, Options.watch_answers,
                                               Session);
            slot->sockets_ = std::move(Sockets);
            slots_.push_back(slot);
            settle_sockets();
            if (!running_) {
                try {
                    std::thread([this] { watch_thread(); }).detach();
                    running_ = true;
                } catch (const std::system_error &) {
                    // No thread to be had now: the next session's join tries again, and the
                    // driver's own timeouts bound the waits meanwhile.
                }
            }
            // The side connection to a server that can be asked about its sessions is made
            // now, while the server has room for it, and kept.
            connect = Options.watch_answers && Type == DatabaseType::MySQL && !t->Probe &&
                      !t->Probing && !t->Connecting && !t->Yielded;
            t->Connecting = t->Connecting || connect;
        }
        if (!unprovable.empty())
            say(unprovable);
        if (connect)
            make_side_connection(target, login);
        return slot;
    }

    // A connection limit refused a connect of the process to the server of Key (its string
    // Spec; Why): the side connection of Key, and those to the same server as the same user
    // under other strings (another database, other options: they take the same places), give
    // way (each said once). True when there was one, or one in the making or in a probe, which
    // is closed once done.
    bool yield(const std::string &Key, const std::string &Spec, const std::string &Why) {
        const std::string account = server_account(Spec);
        std::vector<std::unique_ptr<Session>> sides;
        std::vector<std::string> lines;
        bool had = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto &[key, target] : targets_) {
                WatchTarget &t = *target;
                const bool has = t.Probe || t.Probing || t.Connecting;
                if (key != Key && (account.empty() || t.Account != account || !has))
                    continue;
                had = had || has;
                if (t.Probe) {
                    sides.push_back(std::move(t.Probe));
                    t.ProbeSockets.clear();
                }
                if (!std::exchange(t.Yielded, true)) {
                    lines.push_back(yield_line(t, Why));
                    t.RefusalSaid = true; // the watch's absence is said once, here
                }
            }
            if (!sides.empty())
                settle_sockets();
        }
        sides.clear(); // closed outside the lock
        for (const std::string &line : lines)
            say(line);
        return had;
    }

    // The waits of S are broken off: marked and its own sockets shut down.
    void break_off_slot(WatchSlot &S) {
        std::lock_guard<std::mutex> lock(lock_);
        Cut none = Cut::None;
        if (S.cut_.compare_exchange_strong(none, Cut::BrokenOff, std::memory_order_acq_rel))
            shut_sockets(own_sockets(S));
    }

private:
    using Cut = WatchSlot::Cut;

    // Makes the side connection to Target's server within Seconds and keeps it, unless one
    // came meanwhile; a refusal of the server is said once.
    void make_side_connection(const std::shared_ptr<WatchTarget> &Target, int Seconds) {
        WatchTarget &t = *Target;
        std::unique_ptr<Session> side;
        std::vector<ino_t> sockets;
        int64_t keepAlive = kKeepAliveNs;
        std::optional<std::string> refused;
        try {
            side = open_side(t, Seconds, sockets, keepAlive, refused, true);
        } catch (const std::exception &) {
            // A server that does not take it now is asked on a new one at the first long wait.
        }
        std::string line;
        {
            std::lock_guard<std::mutex> lock(lock_);
            t.Connecting = false;
            if (side && !t.Probe && !t.Probing && !t.Yielded) {
                t.Probe = std::move(side);
                t.ProbeSockets = std::move(sockets);
                t.KeepAliveNs = keepAlive;
                settle_sockets();
                t.LastAnswer.store(std::max(t.LastAnswer.load(), WatchSlot::now_ns()));
                t.RefusalSaid = false;
                start_prober(Target);
            } else if (refused && !t.Yielded && !std::exchange(t.RefusalSaid, true)) {
                line = refusal_line(t, *refused);
            }
        }
        // A side connection not kept closes here, outside the lock.
        side.reset();
        if (!line.empty())
            say(line);
    }

    // The watch's thread: ends when no session is left (the next one starts it again).
    void watch_thread() {
        std::unique_lock<std::mutex> lock(lock_);
        bool waits = false;
        int64_t last = WatchSlot::now_ns();
        for (;;) {
            lock.unlock();
            std::this_thread::sleep_for(waits ? kTick : kIdleTick);
            lock.lock();
            std::erase_if(slots_, [](const std::weak_ptr<WatchSlot> &w) { return w.expired(); });
            if (slots_.empty()) {
                running_ = false;
                return;
            }
            const int64_t now = WatchSlot::now_ns();
            if (now - last > kHeldUpNs)
                resumed_ = now;
            last = now;
            try {
                waits = look(now);
            } catch (const std::exception &) {
                // A look that cannot be finished (no memory, no thread for a probe) is made
                // again at the next tick; a wait is only cut once a probe saw the silence.
                waits = true;
            }
        }
    }

    // Reads the kernel's counts of the sockets of S, whose wait began at Since, at Now: a
    // change since the last look of the same wait is a move of its flow, and bytes received
    // are an answer of its server [lock_ held].
    static void count(WatchSlot &S, int64_t Since, int64_t Now) {
        const SocketProgress p = socket_progress(S.sockets_);
        if (!p.Known)
            return;
        const int64_t work = S.waiter_work_ns();
        if (S.countedSince_ != Since) {
            // The first look at this wait: what moved before it is not known, so it moved now.
            S.countedSince_ = Since;
            S.counted_ = p;
            S.work_ = work;
            S.moved_ = Now;
            return;
        }
        const bool worked = work >= 0 && S.work_ >= 0 && work - S.work_ >= kWorkNs;
        if (p == S.counted_ && !worked)
            return;
        if (p.Received != S.counted_.Received)
            S.target_->LastAnswer.store(std::max(S.target_->LastAnswer.load(), Now));
        S.counted_ = p;
        S.work_ = work;
        S.moved_ = Now;
        S.lastMoved_.store(Now, std::memory_order_relaxed);
    }

    // Since when the session of S, waiting since Since, has been still [lock_ held].
    int64_t still_since(const WatchSlot &S, int64_t Since) const {
        return std::max({Since, S.countedSince_ == Since ? S.moved_ : int64_t{0}, resumed_});
    }

    // The waits in flight at Now, each as decide() rules; true when there is one [lock_ held].
    bool look(int64_t Now) {
        for (auto &[key, t] : targets_)
            replace_stuck_probe(*t, Now);
        bool waits = false;
        for (const std::weak_ptr<WatchSlot> &w : slots_) {
            const std::shared_ptr<WatchSlot> s = w.lock();
            if (!s)
                continue;
            WatchTarget &t = *s->target_;
            const int64_t since = s->since();
            const bool cut = s->cut() != Cut::None;
            if (since != 0 && !cut && Now - since >= kCountAfterNs)
                count(*s, since, Now);
            const WaitFacts facts{.Began = since,
                                  .Resumed = resumed_,
                                  .LastAnswer = t.LastAnswer.load(),
                                  .ProbeSent = t.ProbeSent,
                                  .ProbeFailed = t.ProbeFailed,
                                  .Moved = s->countedSince_ == since ? s->moved_ : 0,
                                  .IdleSeen = s->idleSeen_,
                                  .Probing = t.Probing,
                                  .Cut = cut};
            const int64_t login = seconds_ns(s->login_timeout_s());
            switch (decide(facts, Now, login, std::min(kProbeEveryNs, login / 2))) {
            case Step::CutServer:
                cut_server(t, s->login_timeout_s());
                break;
            case Step::CutSession:
                cut_session(*s);
                break;
            case Step::Ask:
                ask(s->target_);
                waits = true;
                break;
            case Step::Wait:
                waits = waits || (since != 0 && !cut);
                break;
            }
        }
        return waits;
    }

    // A probe on a kept connection that has not answered within the time between probes may
    // wait on a flow that the path stopped passing (a stale firewall or NAT entry) while the
    // server answers new connections: its sockets are shut down, so that the prober asks again
    // on a new connection at once, within the same bound [lock_ held].
    static void replace_stuck_probe(WatchTarget &T, int64_t Now) {
        if (!T.Probing || !T.ProbeKept ||
            Now - T.ProbeSent < std::min(kProbeEveryNs, seconds_ns(T.ProbeTimeoutS) / 2))
            return;
        T.ProbeKept = false;
        shut_sockets(T.ProbeSockets);
    }

    // Starts the prober of Target unless it runs [lock_ held].
    void start_prober(const std::shared_ptr<WatchTarget> &Target) {
        if (Target->ProberRuns)
            return;
        try {
            std::thread([this, Target] { prober(Target); }).detach();
            Target->ProberRuns = true;
        } catch (const std::system_error &) {
            // Asked for again at the next look.
        }
    }

    // Wakes (or starts) the prober of Target [lock_ held].
    void ask(const std::shared_ptr<WatchTarget> &Target) {
        start_prober(Target);
        Target->ProbeWanted = true;
        probeWake_.notify_all();
    }

    // Every session of T is marked cut and its sockets (and the probe's) shut down; T is
    // remembered as a target that did not answer. Bytes of the server waiting in one of those
    // sockets (a probe's answer that came while this process was held up) are an answer, and
    // nothing is cut [lock_ held].
    void cut_server(WatchTarget &T, int Seconds) {
        std::vector<ino_t> sockets = T.ProbeSockets;
        std::vector<std::shared_ptr<WatchSlot>> cut;
        for (const std::weak_ptr<WatchSlot> &w : slots_)
            if (auto s = w.lock(); s && s->target_.get() == &T) {
                for (const OwnSocket &o : s->sockets_)
                    sockets.push_back(o.Inode);
                cut.push_back(std::move(s));
            }
        std::sort(sockets.begin(), sockets.end());
        if (unread_bytes(sockets)) {
            T.LastAnswer.store(std::max(T.LastAnswer.load(), WatchSlot::now_ns()));
            return;
        }
        for (const std::shared_ptr<WatchSlot> &s : cut)
            s->cut_.store(Cut::SilentServer, std::memory_order_release);
        // Remembered first: a wait that the shutdown ends may connect again at once.
        remember_silent_target(T.Key, silent_server_error(Seconds), std::chrono::seconds(Seconds));
        shut_sockets(sockets);
    }

    // Each socket is one session's, or a side connection's: the only socket found for one of
    // them is none of the others', which may then be left with only theirs in turn. A socket
    // still found for several (connects of the same moment, told apart by no round trip) is
    // none's to cut alone [lock_ held].
    void settle_sockets() {
        std::vector<std::shared_ptr<WatchSlot>> live;
        for (const std::weak_ptr<WatchSlot> &w : slots_)
            if (auto s = w.lock())
                live.push_back(std::move(s));
        // The sockets of each: a session's, then each side connection's.
        std::vector<std::vector<ino_t>> found;
        for (const std::shared_ptr<WatchSlot> &s : live)
            found.push_back(inodes_of(s->sockets_));
        for (auto &[key, t] : targets_)
            found.push_back(t->ProbeSockets);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t a = 0; a < found.size(); ++a) {
                if (found[a].size() != 1)
                    continue;
                for (size_t b = 0; b < found.size(); ++b)
                    if (b != a && found[b].size() > 1 && std::erase(found[b], found[a][0]) > 0)
                        changed = true;
            }
        }
        for (size_t i = 0; i < live.size(); ++i)
            std::erase_if(live[i]->sockets_, [&](const OwnSocket &o) {
                return !std::binary_search(found[i].begin(), found[i].end(), o.Inode);
            });
        size_t i = live.size();
        for (auto &[key, t] : targets_)
            t->ProbeSockets = std::move(found[i++]);
    }

    // The sockets of S to shut down when S alone is cut: those no other session or side
    // connection has among its own (sorted) [lock_ held].
    std::vector<ino_t> own_sockets(const WatchSlot &S) const {
        const auto others = [&](ino_t Inode) {
            for (const auto &[key, t] : targets_)
                if (std::binary_search(t->ProbeSockets.begin(), t->ProbeSockets.end(), Inode))
                    return true;
            for (const std::weak_ptr<WatchSlot> &w : slots_)
                if (const auto o = w.lock(); o && o.get() != &S)
                    for (const OwnSocket &s : o->sockets_)
                        if (s.Inode == Inode)
                            return true;
            return false;
        };
        std::vector<ino_t> own;
        for (const OwnSocket &s : S.sockets_)
            if (!others(s.Inode))
                own.push_back(s.Inode);
        return own;
    }

    // The session S lost its answer: its own sockets are shut down and the server ends its
    // side, when it can be proved to be S (end_session), unless the answer is waiting in its
    // socket after all [lock_ held].
    void cut_session(WatchSlot &S) {
        const std::vector<ino_t> own = own_sockets(S);
        if (unread_bytes(own)) {
            S.idleSeen_ = 0; // its answer came: the session is only slow to read it
            return;
        }
        S.cut_.store(Cut::AnswerLost, std::memory_order_release);
        shut_sockets(own);
        if (S.session_.provable()) {
            S.target_->Ends.push_back(S.session_);
            ask(S.target_);
        }
    }

    // True while a session of the process to T lives [lock_ held].
    bool has_sessions(const WatchTarget &T) const {
        return std::any_of(slots_.begin(), slots_.end(), [&](const std::weak_ptr<WatchSlot> &w) {
            const auto s = w.lock();
            return s && s->target_.get() == &T;
        });
    }

    // The thread that asks Target's server when the watch wants it, and keeps its side
    // connection alive; ends when the process has no session to the server for a while,
    // closing the connection.
    void prober(const std::shared_ptr<WatchTarget> &Target) {
        WatchTarget &t = *Target;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            const int64_t keepAlive = t.KeepAliveNs > 0 ? t.KeepAliveNs : kKeepAliveNs;
            const auto idle =
                std::min<std::chrono::nanoseconds>(kProbeIdle, std::chrono::nanoseconds(keepAlive));
            if (!probeWake_.wait_for(lock, idle, [&] { return t.ProbeWanted; })) {
                if (!t.Probe || !has_sessions(t)) {
                    std::unique_ptr<Session> idle = std::move(t.Probe);
                    t.ProbeSockets.clear();
                    t.Ends.clear(); // of servers no probe reached: their own idle limit ends them
                    t.ProberRuns = false;
                    lock.unlock();
                    return; // idle closes the connection
                }
                if (WatchSlot::now_ns() - t.ProbeSent < keepAlive)
                    continue;
            }
            t.ProbeWanted = false;
            t.Probing = true;
            t.ProbeSent = WatchSlot::now_ns();
            // The sessions still for their login timeout are asked about.
            std::vector<Asked> asked;
            int idleS = 0;
            for (const std::weak_ptr<WatchSlot> &w : slots_)
                if (const auto s = w.lock();
                    s && s->target_ == Target && s->session_.Id != 0 && s->cut() == Cut::None) {
                    const int64_t since = s->since();
                    if (since != 0 &&
                        t.ProbeSent - still_since(*s, since) >= seconds_ns(s->login_timeout_s())) {
                        asked.push_back({w, since, s->session_});
                        idleS = std::max(idleS, s->login_timeout_s());
                    }
                }
            std::vector<ServerSession> ids;
            for (const Asked &a : asked)
                ids.push_back(a.Session);
            const std::vector<ServerSession> ends = std::exchange(t.Ends, {});
            std::unique_ptr<Session> session = std::move(t.Probe);
            t.ProbeKept = session != nullptr;
            const int seconds = t.ProbeTimeoutS;
            lock.unlock();
            ProbeResult r = probe_server(session, t, seconds, ids, idleS, ends);
            lock.lock();
            if (t.Yielded) {
                // Not kept: the process's own connections take its place.
                std::unique_ptr<Session> done = std::move(session);
                t.ProbeSockets.clear();
                lock.unlock();
                done.reset();
                lock.lock();
            }
            t.Probe = std::move(session);
            if (r.KeepAliveNs > 0)
                t.KeepAliveNs = r.KeepAliveNs;
            if (!r.Sockets.empty() && t.Probe) {
                t.ProbeSockets = std::move(r.Sockets);
                t.RefusalSaid = false;
                settle_sockets();
            }
            t.Probing = t.ProbeKept = false;
            // A session whose server the probe did not reach is ended by a later probe.
            t.Ends.insert(t.Ends.end(), r.Unended.begin(), r.Unended.end());
            if (r.Refused && t.Type == DatabaseType::MySQL && !std::exchange(t.RefusalSaid, true)) {
                const std::string line = refusal_line(t, *r.Refused);
                lock.unlock();
                say(line);
                lock.lock();
            }
            const int64_t now = WatchSlot::now_ns();
            if (!r.Answered) {
                t.ProbeFailed = now;
                continue;
            }
            t.LastAnswer.store(std::max(t.LastAnswer.load(), now));
            for (const Asked &a : asked)
                if (const auto s = a.Slot.lock();
                    s && s->since() == a.Since &&
                    std::find(r.Idle.begin(), r.Idle.end(), a.Session) != r.Idle.end())
                    s->idleSeen_ = now;
        }
    }

    // A fork while the watch's thread holds its lock would leave the child's copy locked. The
    // child is another process: it has none of the watch's threads, and the sessions and side
    // connections it inherited are the parent's, never watched nor cut there.
    static void before_fork() { instance().lock_.lock(); }
    static void after_fork_in_parent() { instance().lock_.unlock(); }
    static void after_fork_in_child() {
        AnswerWatch &w = instance();
        w.running_ = false;
        for (const std::weak_ptr<WatchSlot> &s : w.slots_)
            if (const auto slot = s.lock())
                slot->sockets_.clear();
        w.slots_.clear();
        for (auto &[key, t] : w.targets_) {
            (void)t->Probe.release(); // the parent's connection: neither used nor closed here
            t->ProbeSockets.clear();
            t->Ends.clear();
            t->ProberRuns = t->ProbeWanted = t->Probing = t->ProbeKept = t->Connecting = false;
            t->RefusalSaid = t->UnprovableSaid = t->Yielded = false;
        }
        w.lock_.unlock();
    }

    std::mutex lock_;
    std::condition_variable probeWake_;
    std::unordered_map<std::string, std::shared_ptr<WatchTarget>> targets_;
    std::vector<std::weak_ptr<WatchSlot>> slots_;
    bool running_ = false;
    int64_t resumed_ = 0; // when the watch last went on after being held up
};

int64_t WatchSlot::waiter_work_ns() const noexcept {
    const clockid_t clock = waiter_.load(std::memory_order_relaxed);
    timespec t{};
    if (clock == kNoClock || ::clock_gettime(clock, &t) != 0)
        return -1;
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

DbError WatchSlot::cut_error() const {
    switch (cut()) {
    case Cut::AnswerLost:
        return DbError("the database server's answer to this connection was lost", "08S01", 0,
                       true);
    case Cut::BrokenOff:
        return DbError("the wait for the database server was broken off by this program", "08S01",
                       0, true);
    case Cut::None:
    case Cut::SilentServer:
        break;
    }
    return silent_server_error(loginTimeoutS_);
}

DbError silent_server_error(int Seconds) {
    return DbError(silent_server_text(Seconds), "HYT00", 0, true);
}

std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             DatabaseType Type, const ConnectOptions &Options,
                                             const ConnectSockets &Sockets,
                                             const ServerSession &Session) {
    return AnswerWatch::instance().join(Key, Spec, Type, Options, Sockets.sockets(), Session);
}

void break_off_waits(WatchSlot &Slot) {
    AnswerWatch::instance().break_off_slot(Slot);
}

void say_transactions_unbounded(const std::string &Key, const std::string &Spec) {
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!said.insert(Key).second)
            return;
    }
    say("the database server " + server_label(Spec) +
        " bounds no idle transaction (idle_transaction_timeout, MariaDB 10.3 and later): a "
        "transaction whose client is gone, stopped or cut off holds its locks until the server "
        "ends its session");
}

bool yield_side_connection(const std::string &Key, const std::string &Spec,
                           const std::string &Why) {
    return AnswerWatch::instance().yield(Key, Spec, Why);
}

} // namespace nv::db::detail

namespace nv::db {

WatchNotice exchange_watch_notice(WatchNotice Say) {
    std::lock_guard<std::mutex> lock(detail::answerwatch_detail::g_noticeLock);
    return std::exchange(detail::answerwatch_detail::g_notice, std::move(Say));
}

} // namespace nv::db
