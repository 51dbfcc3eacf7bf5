// Process-wide state replaced for a scope. Each piece of state that a run or a test replaces
// (a clock, a name source, the command line, the run's consoles, the claim registry, the memory
// of failed connects, ...) has an exchange function that installs a value and returns the one
// it replaced, and is replaced through one scope of this form, which gives the old value back
// when it ends. docs/ARCHITECTURE.md ("Process-wide state") lists every piece.
#pragma once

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

} // namespace nv::platform

namespace nv {
// Every area above the platform layers names it without its namespace.
using platform::ScopedProcessState;
} // namespace nv
