// Seam sets: the calls a lower area makes into a higher one (or into the host), gathered per
// area in one struct that the program fills at start-up (app/nvSeams.cpp). Tests and
// benchmarks replace members for one scope with ScopedSeamOverride.
#pragma once

#include <mutex>
#include <utility>

namespace nv {

// The seam set of one area, guarded by a lock. Callers copy the member they call and call it
// outside the lock, so a seam may itself read seams.
template <class TSet> class SeamSet {
public:
    explicit SeamSet(TSet Initial = TSet()) : set_(std::move(Initial)) {}
    SeamSet(const SeamSet &) = delete;
    SeamSet &operator=(const SeamSet &) = delete;

    // A copy of the whole set in force.
    TSet Get() const {
        std::lock_guard lock(lock_);
        return set_;
    }
    // A copy of one member: ConfigSeams().Get(&TnvConfigSeams::ServiceRequest).
    template <class M> M Get(M TSet::*Member) const {
        std::lock_guard lock(lock_);
        return set_.*Member;
    }
    // Changes members in place: Edit(TSet &) runs under the lock.
    template <class F> void Update(F &&Edit) {
        std::lock_guard lock(lock_);
        std::forward<F>(Edit)(set_);
    }
    void Replace(TSet Set) {
        std::lock_guard lock(lock_);
        set_ = std::move(Set);
    }

private:
    mutable std::mutex lock_;
    TSet set_;
};

// Replaces members of a seam set until the end of the scope, then puts the whole set back as
// it was, whatever the scope installed meanwhile.
template <class TSet> class ScopedSeamOverride {
public:
    template <class F>
    ScopedSeamOverride(SeamSet<TSet> &Seams, F &&Edit) : seams_(Seams), saved_(Seams.Get()) {
        seams_.Update(std::forward<F>(Edit));
    }
    ~ScopedSeamOverride() { seams_.Replace(std::move(saved_)); }
    ScopedSeamOverride(const ScopedSeamOverride &) = delete;
    ScopedSeamOverride &operator=(const ScopedSeamOverride &) = delete;

private:
    SeamSet<TSet> &seams_;
    TSet saved_;
};

} // namespace nv
