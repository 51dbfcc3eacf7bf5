// Process-wide state replaced for a scope. Each piece of state that a run or a test replaces
// (a clock, a name source, the command line, the run's consoles, the claim registry, the memory
// of failed connects, ...) has an exchange function that installs a value and returns the one
// it replaced, and is replaced through one scope of this form, which gives the old value back
// when it ends. docs/ARCHITECTURE.md ("Process-wide state") lists every piece.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace nv::platform {

// Installs Value through Exchange until the end of the scope, then the value in use before.
// Scopes of one piece nest; they end in the reverse order of their start.
template <class T, T (*Exchange)(T)> class ScopedProcessState {
public:
    explicit ScopedProcessState(T Value) : saved_(Exchange(std::move(Value))) {}
    ~ScopedProcessState() { Exchange(std::move(saved_)); }
    ScopedProcessState(const ScopedProcessState &) = delete;
    ScopedProcessState &operator=(const ScopedProcessState &) = delete;

    // Another value for the rest of the scope; the one before the scope still comes back.
    void Set(T Value) { Exchange(std::move(Value)); }

private:
    T saved_;
};

// A process-wide object held by shared pointer that a scope may replace: the process's own
// (made with T's default constructor at first use, never destroyed) until Exchange installs
// another. Get is a lock-free read for hot paths; Current keeps the object for its holder.
template <class T> class ProcessSlot {
public:
    // The object in use; valid while it stays installed.
    T &Get() noexcept {
        if (T *installed = inUse_.load(std::memory_order_acquire))
            return *installed;
        return *own();
    }
    std::shared_ptr<T> Current() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return installed_ ? installed_ : own();
    }
    // Installs Value (nullptr: the process's own) and returns the object it replaced.
    std::shared_ptr<T> Exchange(std::shared_ptr<T> Value) noexcept {
        if (!Value)
            Value = own();
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<T> before = installed_ ? std::move(installed_) : own();
        inUse_.store(Value.get(), std::memory_order_release);
        installed_ = std::move(Value);
        return before;
    }

private:
    static const std::shared_ptr<T> &own() {
        static const auto *made = new std::shared_ptr<T>(std::make_shared<T>());
        return *made;
    }
    std::mutex mutex_; // guards installed_
    std::shared_ptr<T> installed_;
    std::atomic<T *> inUse_{nullptr};
};

} // namespace nv::platform

namespace nv {
// Every area above the platform layers names it without its namespace.
using platform::ProcessSlot;
using platform::ScopedProcessState;
} // namespace nv
