// The watch over server waits: its thread, the probes of servers with a long wait, and the cut
// of a server that stopped answering.
#include "platform/db/nvDbAnswerWatch.h"

#include "platform/db/nvDbBackend.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace nv::db::detail {

// What the watch knows of one server; all but the key and the string under the watch's lock.
struct WatchTarget {
    WatchTarget(std::string Key_, std::string Spec_)
        : Key(std::move(Key_)), Spec(std::move(Spec_)) {}
    const std::string Key;  // connection_target()
    const std::string Spec; // the ODBC string the probe connects with
    std::vector<SocketPeer> Peers;
    int ProbeTimeoutS = 0; // the smallest login timeout of its sessions: the probe's bound
    bool ProberRuns = false;
    bool ProbeWanted = false;
    bool Probing = false;
    int64_t LastProbe = 0;          // when the last probe began
    int64_t LastAnswer = 0;         // when the server last answered a probe
    int64_t LastNoAnswer = 0;       // when a probe last ended without an answer
    std::unique_ptr<Session> Probe; // the probe's connection between probes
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
// The peers kept per server (a name that resolves to several addresses).
constexpr size_t kMaxPeers = 16;

constexpr int64_t seconds_ns(int Seconds) {
    return static_cast<int64_t>(Seconds) * 1'000'000'000;
}

thread_local const WatchSlot *t_inFlight = nullptr;

// A failure of the probe in which the server itself refused (a login refused, too many
// connections): the server answers.
bool server_refused(const DbError &e) {
    return !server_did_not_answer(e) && ((e.native_code() >= 1000 && e.native_code() < 2000) ||
                                         e.sql_state().rfind("28", 0) == 0);
}

// One probe of the server on Session (opened when missing): true when the server answered.
// A kept connection that fails is opened again once, since the server may have closed it for
// idleness.
bool probe_server(std::unique_ptr<Session> &Session, const std::string &Spec, int Seconds) {
    ConnectOptions o;
    o.connect_timeout_s = Seconds;
    o.command_timeout_s = Seconds;
    o.login_timeout_s = Seconds;
    o.answer_timeout_s = Seconds;
    for (;;) {
        const bool fresh = !Session;
        try {
            if (fresh)
                Session = open_odbc(
                    Spec, o, std::chrono::steady_clock::now() + std::chrono::seconds(Seconds), {});
            if (Session->alive())
                return true;
        } catch (const DbError &e) {
            Session.reset();
            return server_refused(e);
        } catch (const std::exception &) {
            // A probe that cannot be made (no memory, no thread) learnt nothing of the server.
            Session.reset();
            return false;
        }
        Session.reset();
        if (fresh)
            return false;
    }
}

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
                                    const ConnectOptions &Options, std::vector<SocketPeer> Peers) {
        const int login = std::max(Options.login_timeout_s, 1);
        std::lock_guard<std::mutex> lock(lock_);
        std::shared_ptr<WatchTarget> &t = targets_[Key];
        if (!t)
            t = std::make_shared<WatchTarget>(Key, Spec);
        t->ProbeTimeoutS = t->ProbeTimeoutS > 0 ? std::min(t->ProbeTimeoutS, login) : login;
        for (SocketPeer &p : Peers)
            if (std::find(t->Peers.begin(), t->Peers.end(), p) == t->Peers.end()) {
                if (t->Peers.size() >= kMaxPeers)
                    t->Peers.erase(t->Peers.begin());
                t->Peers.push_back(p);
            }
        auto slot = std::make_shared<WatchSlot>(t, login, Options.watch_answers);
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

    // The waits in flight at Now: their servers asked, or cut; true when there is one
    // [lock_ held].
    bool look(int64_t Now) {
        bool waits = false;
        for (const std::weak_ptr<WatchSlot> &w : slots_) {
            const std::shared_ptr<WatchSlot> s = w.lock();
            const int64_t began = s ? s->since() : 0;
            if (began == 0 || s->cut())
                continue;
            waits = true;
            // A wait is timed from when the process last went on after being held up.
            const int64_t since = std::max(began, resumed_);
            WatchTarget &t = *s->target();
            const int64_t login = seconds_ns(s->login_timeout_s());
            const int64_t every = std::min(kProbeEveryNs, login / 2);
            if (Now - since < every)
                continue;
            // Given up only when a probe saw the silence (one hangs, or one during the wait got
            // no answer since the server last answered): a wait between probes is never cut.
            const bool silenceSeen =
                (t.Probing && t.LastProbe >= resumed_ && Now - t.LastProbe >= login / 4) ||
                (t.LastNoAnswer >= since && t.LastNoAnswer > t.LastAnswer);
            if (silenceSeen && Now - std::max(since, t.LastAnswer) >= login) {
                cut(t, s->login_timeout_s());
                continue;
            }
            if (!t.Probing && !t.ProbeWanted && Now - t.LastProbe >= every) {
                if (!t.ProberRuns) {
                    std::thread([this, target = s->target()] { prober(target); }).detach();
                    t.ProberRuns = true;
                }
                t.ProbeWanted = true;
                probeWake_.notify_all();
            }
        }
        return waits;
    }

    // Every session of T is marked cut, the process's sockets to it are shut down and T is
    // remembered as a target that did not answer [lock_ held].
    void cut(WatchTarget &T, int Seconds) {
        for (const std::weak_ptr<WatchSlot> &w : slots_)
            if (const auto s = w.lock(); s && s->target().get() == &T)
                s->mark_cut();
        // Remembered first: a wait that the shutdown ends may connect again at once.
        remember_silent_target(T.Key, silent_server_error(Seconds), std::chrono::seconds(Seconds));
        shut_sockets_to(T.Peers);
    }

    // The thread that asks Target's server when the watch wants it; ends when not wanted for
    // a while, closing its connection.
    void prober(const std::shared_ptr<WatchTarget> &Target) {
        WatchTarget &t = *Target;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            if (!probeWake_.wait_for(lock, kProbeIdle, [&] { return t.ProbeWanted; })) {
                std::unique_ptr<Session> idle = std::move(t.Probe);
                t.ProberRuns = false;
                lock.unlock();
                return; // idle closes the connection
            }
            t.ProbeWanted = false;
            t.Probing = true;
            t.LastProbe = WatchSlot::now_ns();
            std::unique_ptr<Session> session = std::move(t.Probe);
            const int seconds = t.ProbeTimeoutS;
            lock.unlock();
            const bool answered = probe_server(session, t.Spec, seconds);
            lock.lock();
            t.Probe = std::move(session);
            t.Probing = false;
            (answered ? t.LastAnswer : t.LastNoAnswer) = WatchSlot::now_ns();
        }
    }

    // A fork while the watch's thread holds its lock would leave the child's copy locked; the
    // child has none of the watch's threads, and its probe connections are the parent's.
    static void before_fork() { instance().lock_.lock(); }
    static void after_fork_in_parent() { instance().lock_.unlock(); }
    static void after_fork_in_child() {
        AnswerWatch &w = instance();
        w.running_ = false;
        for (auto &[key, t] : w.targets_) {
            (void)t->Probe.release(); // the parent's connection: neither used nor closed here
            t->ProberRuns = t->ProbeWanted = t->Probing = false;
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

} // namespace answerwatch_detail

using namespace answerwatch_detail;

InFlight::InFlight(WatchSlot *Slot, bool Always) noexcept
    : slot_(Slot), outer_(t_inFlight), marked_(Slot && (Always || Slot->statements())) {
    if (!slot_)
        return;
    t_inFlight = slot_;
    if (marked_)
        slot_->begin();
}

InFlight::~InFlight() {
    if (!slot_)
        return;
    if (marked_)
        slot_->end();
    t_inFlight = outer_;
}

const WatchSlot *InFlight::current() noexcept {
    return t_inFlight;
}

DbError silent_server_error(int Seconds) {
    return DbError(silent_server_text(Seconds), "HYT00", 0, true);
}

std::shared_ptr<WatchSlot> join_answer_watch(const std::string &Key, const std::string &Spec,
                                             const ConnectOptions &Options,
                                             std::vector<SocketPeer> Peers) {
    return AnswerWatch::instance().join(Key, Spec, Options, std::move(Peers));
}

} // namespace nv::db::detail
