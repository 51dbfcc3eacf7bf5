// The process's memory of failed connects (nvDbConnectMemory.h), and the words of a server that
// did not answer.
#include "platform/db/nvDbConnectMemory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace nv::db {

namespace detail {

namespace connectmemory_detail {

// A target that failed at once (it answered) is tried again by the next open, not sooner than
// this after the failure: a caller that loops on a refused port does not spin.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// A copy of E that shares no text with it. An exception copies its message by a reference
// count: the memory's errors are read and thrown by several threads, so each gets its own.
DbError own_copy(const DbError &e) {
    return DbError(std::string(e.what()), e.sql_state(), e.native_code(), e.connection_lost());
}

// What the process remembers of its connects, by target (see ConnectMemory).
class ConnectFailures {
public:
    // Never destroyed: threads may still connect while the process ends.
    static ConnectFailures &instance() {
        static ConnectFailures *memory = new ConnectFailures;
        return *memory;
    }

    // False while no failure is remembered: an SQLite open then costs one atomic load.
    bool any() const noexcept { return count_.load(std::memory_order_acquire) > 0; }

    std::optional<DbError> pending(const std::string &key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const ConnectMemory::Failure *f = in_force(key, ConnectClock::now()))
            return own_copy(f->Error);
        return std::nullopt;
    }

    // See connect_begins().
    ConnectStart begin(const std::string &key, ConnectClock::duration login, bool reach) {
        std::unique_lock<std::mutex> lock(mutex_);
        ConnectClock::time_point now = ConnectClock::now();
        if (const ConnectMemory::Failure *f = in_force(key, now)) {
            if (f->Silent)
                return {own_copy(f->Error), now};
            const ConnectClock::time_point next = f->At + kRetryPause;
            if (now < next) {
                lock.unlock();
                std::this_thread::sleep_until(next);
                lock.lock();
                now = ConnectClock::now();
            }
        }
        ConnectClock::time_point deadline = now + login;
        if (reach)
            deadline =
                std::min(deadline, memory_.Reaching.try_emplace(key, now).first->second + login);
        return {std::nullopt, deadline};
    }

    // See connect_ended().
    std::optional<DbError> ended(const std::string &key, ConnectEnd end, const DbError *error,
                                 ConnectClock::duration login, ConnectClock::time_point began) {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_.Reaching.erase(key);
        const ConnectClock::time_point now = ConnectClock::now();
        std::optional<DbError> found;
        switch (end) {
        case ConnectEnd::Connected:
            memory_.Failures.erase(key);
            memory_.Connected.insert_or_assign(key, now);
            break;
        case ConnectEnd::Answered:
        case ConnectEnd::Silent:
            if (const ConnectMemory::Failure *f = in_force(key, now);
                f && f->Silent && f->At >= began) {
                found = own_copy(f->Error);
                break;
            }
            if (const auto c = memory_.Connected.find(key);
                c != memory_.Connected.end() && c->second >= began)
                break; // the target answered another connect since this one began
            memory_.Failures.insert_or_assign(key, ConnectMemory::Failure{now, now + login,
                                                                          end == ConnectEnd::Silent,
                                                                          own_copy(*error)});
            break;
        case ConnectEnd::Unknown:
            break;
        }
        recount();
        return found;
    }

    void forget(const std::string &key) {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_.Failures.erase(key);
        memory_.Reaching.erase(key);
        memory_.Connected.erase(key);
        recount();
    }

    ConnectMemory exchange(ConnectMemory memory) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(memory_, memory);
        recount();
        return memory;
    }

private:
    // The failure of key in force at Now; one that ran out is forgotten (mutex_ held).
    const ConnectMemory::Failure *in_force(const std::string &key, ConnectClock::time_point now) {
        auto &failures = memory_.Failures;
        const auto it = failures.find(key);
        if (it == failures.end())
            return nullptr;
        if (now < it->second.Until)
            return &it->second;
        failures.erase(it);
        recount();
        return nullptr;
    }
    void recount() { count_.store(memory_.Failures.size(), std::memory_order_release); }

    std::mutex mutex_;
    ConnectMemory memory_;
    std::atomic<size_t> count_{0}; // memory_.Failures.size()
};

} // namespace connectmemory_detail

using connectmemory_detail::ConnectFailures;

bool connect_failures_remembered() noexcept {
    return ConnectFailures::instance().any();
}

std::optional<DbError> remembered_connect_failure(const std::string &Key) {
    return ConnectFailures::instance().pending(Key);
}

ConnectStart connect_begins(const std::string &Key, ConnectClock::duration Login, bool Reach) {
    return ConnectFailures::instance().begin(Key, Login, Reach);
}

std::optional<DbError> connect_ended(const std::string &Key, ConnectEnd End, const DbError *Error,
                                     ConnectClock::duration Login, ConnectClock::time_point Began) {
    return ConnectFailures::instance().ended(Key, End, Error, Login, Began);
}

void forget_connect(const std::string &Key) {
    ConnectFailures::instance().forget(Key);
}

void remember_silent_target(const std::string &Key, const DbError &Error,
                            std::chrono::seconds Login) {
    ConnectFailures::instance().ended(Key, ConnectEnd::Silent, &Error, Login,
                                      ConnectClock::time_point::max());
}

} // namespace detail

ConnectMemory exchange_connect_memory(ConnectMemory Memory) {
    return detail::ConnectFailures::instance().exchange(std::move(Memory));
}

} // namespace nv::db
