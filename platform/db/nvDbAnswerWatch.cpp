// The watch over server waits (how it works: nvDbAnswerWatch.h): its thread, the rule of the
// cut, the probes of servers with a long wait, and the cuts.
#include "platform/db/nvDbAnswerWatch_internal.h"

#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbConnectMemory.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace nv::db::detail {

// What the watch knows of one server; all but the key, the string, the family and the time of
// the last answer under the watch's lock.
struct WatchTarget {
    WatchTarget(std::string Key_, std::string Spec_, DatabaseType Type_)
        : Key(std::move(Key_)), Spec(std::move(Spec_)), Type(Type_) {}
    const std::string Key;  // connection_target()
    const std::string Spec; // the ODBC string the probe connects with
    const DatabaseType Type;
    // When the server last answered: a probe, or a wait of any session of the process.
    std::atomic<int64_t> LastAnswer{0};
    int ProbeTimeoutS = 0; // the smallest login timeout of its sessions: the probe's bound
    bool ProberRuns = false;
    bool ProbeWanted = false;
    bool Probing = false;
    bool ProbeKept = false;         // the probe out asks on the connection of an earlier one
    int64_t ProbeSent = 0;          // when the last probe was sent
    int64_t ProbeFailed = 0;        // when a probe last ended without an answer
    std::unique_ptr<Session> Probe; // the probe's connection between probes
    std::vector<ino_t> ProbeSockets;
    std::vector<ServerSession> Ends; // the server's sessions of cut sessions, still to end
};

namespace answerwatch_detail {

// How often the watch looks at the waits: while one is in flight, and while none is.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kIdleTick = std::chrono::milliseconds(250);
// A wait this old gets its server asked, and asked again this often while it lasts; at most
// half the login timeout, so that a server that answers is asked twice within the bound.
constexpr int64_t kProbeEveryNs = 1'000'000'000;
// A look this much later than the one before says the process (or this thread) was held up:
// stopped, suspended or starved. What the probes saw before is not taken as the server's
// silence then, since the probes were held up as well.
constexpr int64_t kHeldUpNs = 1'500'000'000;
// A probe connection unused this long is closed.
constexpr auto kProbeIdle = std::chrono::seconds(30);

constexpr int64_t seconds_ns(int Seconds) {
    return static_cast<int64_t>(Seconds) * 1'000'000'000;
}

// What the watch knows of one wait at a look (nanoseconds of the steady clock; 0: never).
struct WaitFacts {
    int64_t Began;       // when the wait began
    int64_t Resumed;     // when the watch last went on after being held up
    int64_t LastAnswer;  // when the server last answered (a probe, or any session's wait)
    int64_t ProbeSent;   // when the last probe of the server was sent
    int64_t ProbeFailed; // when a probe of the server last ended without an answer
    int64_t IdleSeen;    // when the server last showed this session idle through a long wait
    bool Probing;        // a probe of the server is out
    bool Cut;            // the session was cut already
};

enum class Step { Wait, Ask, CutServer, CutSession };

// The rule of the watch, for one wait at Now with the session's login timeout Login: a server
// is silent once a probe sent since it last owed nothing got no answer for the login timeout
// and nothing else answered for that long either; a session has lost its answer once the server
// showed it idle through this wait (asked after the wait had lasted the login timeout); a wait
// older than Every gets its server asked, at most every Every.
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
    if (W.IdleSeen >= W.Began)
        return Step::CutSession;
    if (Now - W.Began >= Every && !W.Probing && Now - W.ProbeSent >= Every)
        return Step::Ask;
    return Step::Wait;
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
    std::vector<ServerSession> Idle;    // of the sessions asked, those idle (or unknown) there
    std::vector<ServerSession> Unended; // of the sessions to end, those of another server
    std::vector<ino_t> Sockets;         // the sockets of a new probe connection
};

// One probe of Target's server on Session (opened when missing): the sessions Ask asked about
// (idle for IdleS seconds), the sessions Ends ended first. A kept connection that fails is
// opened again once, since the server may have closed it for idleness.
ProbeResult probe_server(std::unique_ptr<Session> &Session, const WatchTarget &Target, int Seconds,
                         const std::vector<ServerSession> &Ask, int IdleS,
                         const std::vector<ServerSession> &Ends) {
    ConnectOptions o;
    o.connect_timeout_s = Seconds;
    o.command_timeout_s = Seconds;
    o.login_timeout_s = Seconds;
    o.answer_timeout_s = Seconds;
    ProbeResult r;
    for (;;) {
        const bool fresh = !Session;
        try {
            if (fresh) {
                const SocketSnapshot before = socket_snapshot();
                Session = open_odbc(
                    Target.Spec, o,
                    std::chrono::steady_clock::now() + std::chrono::seconds(Seconds), Target.Type);
                r.Sockets = new_sockets(before, PeerFilter::of(Target.Spec));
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
        } catch (const DbError &e) {
            Session.reset();
            if (fresh) {
                r.Answered = server_refused(e);
                return r;
            }
            continue;
        } catch (const std::exception &) {
            // A probe that cannot be made (no memory, no thread) learnt nothing of the server.
            Session.reset();
            return r;
        }
        if (r.Answered)
            return r;
        Session.reset();
        if (fresh)
            return r;
    }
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
                                    const SocketSnapshot &Before, const ServerSession &Session) {
        std::vector<ino_t> sockets = new_sockets(Before, PeerFilter::of(Spec));
        const int login = std::max(Options.login_timeout_s, 1);
        std::lock_guard<std::mutex> lock(lock_);
        std::shared_ptr<WatchTarget> &t = targets_[Key];
        if (!t)
            t = std::make_shared<WatchTarget>(Key, Spec, Type);
        t->ProbeTimeoutS = t->ProbeTimeoutS > 0 ? std::min(t->ProbeTimeoutS, login) : login;
        auto slot =
            std::make_shared<WatchSlot>(t, t->LastAnswer, login, Options.watch_answers, Session);
        slot->sockets_ = std::move(sockets);
        slots_.push_back(slot);
        if (!running_) {
            try {
                std::thread([this] { run(); }).detach();
                running_ = true;
            } catch (const std::system_error &) {
                // No thread to be had now: the next session's join tries again, and the
                // driver's own timeouts bound the waits meanwhile.
            }
        }
        return slot;
    }

private:
    // The watch's thread: ends when no session is left (the next one starts it again).
    void run() {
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
            const WaitFacts facts{
                s->since(),    resumed_,     t.LastAnswer.load(), t.ProbeSent,
                t.ProbeFailed, s->idleSeen_, t.Probing,           s->cut() != WatchSlot::Cut::None};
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
                waits = waits || (facts.Began != 0 && !facts.Cut);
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

    // Wakes (or starts) the prober of Target [lock_ held].
    void ask(const std::shared_ptr<WatchTarget> &Target) {
        WatchTarget &t = *Target;
        if (!t.ProberRuns) {
            std::thread([this, Target] { prober(Target); }).detach();
            t.ProberRuns = true;
        }
        t.ProbeWanted = true;
        probeWake_.notify_all();
    }

    // Every session of T is marked cut and its sockets (and the probe's) shut down; T is
    // remembered as a target that did not answer [lock_ held].
    void cut_server(WatchTarget &T, int Seconds) {
        std::vector<ino_t> sockets = T.ProbeSockets;
        for (const std::weak_ptr<WatchSlot> &w : slots_)
            if (const auto s = w.lock(); s && s->target_.get() == &T) {
                s->cut_.store(WatchSlot::Cut::SilentServer, std::memory_order_release);
                sockets.insert(sockets.end(), s->sockets_.begin(), s->sockets_.end());
            }
        // Remembered first: a wait that the shutdown ends may connect again at once.
        remember_silent_target(T.Key, silent_server_error(Seconds), std::chrono::seconds(Seconds));
        std::sort(sockets.begin(), sockets.end());
        shut_sockets(sockets);
    }

    // The session S lost its answer: its own sockets are shut down (those no other session
    // found too, else all it found; never the probe's) and the server ends its side, unless the
    // answer is waiting in its socket after all [lock_ held].
    void cut_session(WatchSlot &S) {
        WatchTarget &t = *S.target_;
        const auto others = [&](ino_t Inode) {
            if (std::binary_search(t.ProbeSockets.begin(), t.ProbeSockets.end(), Inode))
                return true;
            for (const std::weak_ptr<WatchSlot> &w : slots_)
                if (const auto o = w.lock();
                    o && o.get() != &S &&
                    std::binary_search(o->sockets_.begin(), o->sockets_.end(), Inode))
                    return true;
            return false;
        };
        std::vector<ino_t> own;
        for (ino_t i : S.sockets_)
            if (!others(i))
                own.push_back(i);
        if (own.empty())
            for (ino_t i : S.sockets_)
                if (!std::binary_search(t.ProbeSockets.begin(), t.ProbeSockets.end(), i))
                    own.push_back(i);
        if (unread_bytes(own)) {
            S.idleSeen_ = 0; // its answer came: the session is only slow to read it
            return;
        }
        S.cut_.store(WatchSlot::Cut::AnswerLost, std::memory_order_release);
        shut_sockets(own);
        if (S.session_.Id != 0) {
            t.Ends.push_back(S.session_);
            ask(S.target_);
        }
    }

    // The thread that asks Target's server when the watch wants it; ends when not wanted for
    // a while, closing its connection.
    void prober(const std::shared_ptr<WatchTarget> &Target) {
        WatchTarget &t = *Target;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            if (!probeWake_.wait_for(lock, kProbeIdle, [&] { return t.ProbeWanted; })) {
                std::unique_ptr<Session> idle = std::move(t.Probe);
                t.ProbeSockets.clear();
                t.Ends.clear(); // of servers no probe reached: their own idle limit ends them
                t.ProberRuns = false;
                lock.unlock();
                return; // idle closes the connection
            }
            t.ProbeWanted = false;
            t.Probing = true;
            t.ProbeSent = WatchSlot::now_ns();
            // The sessions whose wait has lasted their login timeout are asked about.
            std::vector<Asked> asked;
            int idleS = 0;
            for (const std::weak_ptr<WatchSlot> &w : slots_)
                if (const auto s = w.lock(); s && s->target_ == Target && s->session_.Id != 0 &&
                                             s->cut() == WatchSlot::Cut::None) {
                    const int64_t since = s->since();
                    if (since != 0 && t.ProbeSent - since >= seconds_ns(s->login_timeout_s())) {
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
            t.Probe = std::move(session);
            if (!r.Sockets.empty())
                t.ProbeSockets = std::move(r.Sockets);
            t.Probing = t.ProbeKept = false;
            // A session whose server the probe did not reach is ended by a later probe.
            t.Ends.insert(t.Ends.end(), r.Unended.begin(), r.Unended.end());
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
    // child is another process: it has none of the watch's threads, and the sessions and probe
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
            t->ProberRuns = t->ProbeWanted = t->Probing = t->ProbeKept = false;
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

DbError WatchSlot::cut_error() const {
    if (cut() == Cut::AnswerLost)
        return DbError("the database server's answer to this connection was lost", "08S01", 0,
                       true);
    return silent_server_error(loginTimeoutS_);
}

DbError silent_server_error(int Seconds) {
    return DbError(silent_server_text(Seconds), "HYT00", 0, true);
}

std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             DatabaseType Type, const ConnectOptions &Options,
                                             const SocketSnapshot &Before,
                                             const ServerSession &Session) {
    return AnswerWatch::instance().join(Key, Spec, Type, Options, Before, Session);
}

} // namespace nv::db::detail
