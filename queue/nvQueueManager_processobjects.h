// The objects of one kind a process keeps for its claims (its registries of claims, its run
// records): every one of them, for what a fork does to them, and the one that is the
// process's. A forked child is another process: its objects forget what was the parent's.
// Beside platform's ProcessSlot<T> (the process's object, made at first use, that a test may
// exchange), this keeps every object of the kind as well, since a fork must lock and reset them
// all, and the process's object may be none. docs/ARCHITECTURE.md lists it among the
// process-wide pieces, queue/CLAIMS.md its locks among the queue's.
#pragma once

#include <pthread.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace nv::queue_detail {

// T names its lock (Lock) and what a forked child does to it (Forget, called with the lock
// held): ProcessObjects<T, &T::lock_, &T::forgetInChild>, named in T's own scope. Every object
// is locked across a fork, so no thread is inside one while the process forks. The set is made
// at first use and never destroyed: a thread that outlives main() (a renewal of a manager never
// closed) or an exit handler may still use an object while the process ends.
template <class T, std::mutex T::*Lock, void (T::*Forget)()> class ProcessObjects {
public:
    ProcessObjects() = delete;

    // Counts Object among the process's; the first one installs the fork's handlers.
    static void Add(T *Object) {
        static std::once_flag forks;
        std::call_once(
            forks, [] { ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild); });
        Set &s = set();
        std::lock_guard<std::mutex> lock(s.lock);
        s.all.insert(Object);
    }
    static void Remove(T *Object) {
        Set &s = set();
        std::lock_guard<std::mutex> lock(s.lock);
        s.all.erase(Object);
    }
    // The process's object; one Make makes when none is and Make is given.
    static std::shared_ptr<T> Process(std::shared_ptr<T> (*Make)() = nullptr) {
        Set &s = set();
        std::lock_guard<std::mutex> lock(s.processLock);
        if (!s.process && Make)
            s.process = Make();
        return s.process;
    }
    // Installs Object as the process's and returns the one before (which the caller destroys,
    // after the lock, once no one keeps it).
    static std::shared_ptr<T> Exchange(std::shared_ptr<T> Object) {
        Set &s = set();
        std::lock_guard<std::mutex> lock(s.processLock);
        return std::exchange(s.process, std::move(Object));
    }

private:
    struct Set {
        std::mutex lock;
        std::set<T *> all;
        std::mutex processLock; // taken before lock
        std::shared_ptr<T> process;
    };
    static Set &set() {
        static auto *s = new Set;
        return *s;
    }
    static void beforeFork() {
        Set &s = set();
        s.processLock.lock();
        s.lock.lock();
        for (T *o : s.all)
            (o->*Lock).lock();
    }
    static void afterForkInParent() {
        Set &s = set();
        for (T *o : s.all)
            (o->*Lock).unlock();
        s.lock.unlock();
        s.processLock.unlock();
    }
    static void afterForkInChild() {
        Set &s = set();
        for (T *o : s.all) {
            (o->*Forget)();
            (o->*Lock).unlock();
        }
        s.lock.unlock();
        s.processLock.unlock();
    }
};

} // namespace nv::queue_detail
