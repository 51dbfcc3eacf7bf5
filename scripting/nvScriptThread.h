// Script threads: a script runs other scripts in parallel and waits for all of them.
// TnvScriptThreads holds the threads in the order they were added; each TnvScriptThread
// owns a worker that, when started, runs its script in an engine instance and scripter of
// its own, beginning at the routine "nvThread". Script node paths are loaded through one
// script store that every script thread of the process shares, so compiled code is reused.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/nvProcessState.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

namespace engine {
class Library;
}

class TnvScriptManager;

namespace nvScriptThread {

// The worker of one script thread. Created suspended (no OS thread yet); Start runs the body
// once on a thread of its own, WaitFor joins it. The results are read after WaitFor.
class TnvWorkThread {
public:
    TnvWorkThread() = default;
    // Waits for a running worker; a worker never started ends without running its script.
    ~TnvWorkThread();
    TnvWorkThread(const TnvWorkThread &) = delete;
    TnvWorkThread &operator=(const TnvWorkThread &) = delete;

    // Starts the thread (once; later calls do nothing).
    void Start();
    // Waits until the thread has ended (returns at once when it was never started).
    void WaitFor();
    bool Started() const noexcept { return thread_.joinable() || finished_; }

    String Script;
    TnvVariantFields Parameters;
    String ErrorMessage;
    bool Result = false;
    Variant SubResult;
    TThreadPriority Priority = tpNormal;
    // The OS thread's name (at most 15 bytes are kept by the system).
    String ThreadName;

    // The thread body; public so that a caller may run it on its own thread.
    void Execute();

private:
    std::thread thread_;
    bool finished_ = false;
};

} // namespace nvScriptThread

class TnvScriptThread {
public:
    TnvScriptThread(const String &Name, TThreadPriority Priority, const String &Script);
    ~TnvScriptThread();
    TnvScriptThread(const TnvScriptThread &) = delete;
    TnvScriptThread &operator=(const TnvScriptThread &) = delete;

    const String &Name() const noexcept { return FName; }
    nvScriptThread::TnvWorkThread &Thread() noexcept { return *FThread; }

private:
    String FName;
    std::unique_ptr<nvScriptThread::TnvWorkThread> FThread;
};

class TnvScriptThreads {
public:
    TnvScriptThreads() = default;
    ~TnvScriptThreads();
    TnvScriptThreads(const TnvScriptThreads &) = delete;
    TnvScriptThreads &operator=(const TnvScriptThreads &) = delete;

    // Appends a thread; its index from 0.
    int32_t Add(const String &Script, TThreadPriority Priority = tpNormal, const String &Name = {});
    // Appends (Parameter, Value) to the thread's parameters; the pair's index from 0.
    int32_t AddThreadParameter(const Variant &NameOrId, const String &Parameter,
                               const Variant &Value);
    // The value of the thread's first parameter named exactly Parameter; Default when none.
    Variant GetThreadParameter(const Variant &NameOrId, const String &Parameter,
                               const Variant &Default);
    String GetErrorMessage(const Variant &NameOrId);
    Variant GetThreadResult(const Variant &NameOrId);
    // Creates the shared store when allowed, starts every thread in list order, waits for all
    // of them in list order. Always True.
    bool Start();
    // Marks every script of the shared store (when there is one) for reload.
    static void ResetScriptCache();

    // The item found by name or number; nullptr when none.
    TnvScriptThread *GetItem(const Variant &Item);
    // Puts Value at the found index (the list frees the item it replaces); nothing for a
    // name or number that finds no item. Takes Value.
    void SetItem(const Variant &Item, TnvScriptThread *Value);
    int32_t Count() const noexcept { return static_cast<int32_t>(FScriptThreads.size()); }

    // Index of the thread: a number as it is, a name compared exactly (first match), or -1.
    int32_t FindThreadIndex(const Variant &NameOrId) const;

private:
    TnvScriptThread &checked(const Variant &NameOrId);

    std::vector<std::unique_ptr<TnvScriptThread>> FScriptThreads;
};

// The script store every script thread of the process shares.
struct TnvSharedScriptManager {
    TnvSharedScriptManager() = delete;
    // The store, or nullptr.
    static TnvScriptManager *Get();
    // Creates the store once per process: through ScriptingSeams().SharedScriptStore when it
    // is set, otherwise a store over the installation when it is present. Afterwards returns
    // what Get returns.
    static TnvScriptManager *Ensure();
    // Frees the store at an ordered point before the process ends (no script thread may run
    // then); later calls of Ensure create none.
    static void Free();

    // What the process has: no value while no store was made (Ensure makes one), else the
    // store, or nullptr for none (made none, freed, or installed so).
    using Slot = std::optional<std::unique_ptr<TnvScriptManager>>;
    // Installs Store and returns the slot it replaced (no script thread may use the store
    // given back meanwhile).
    static Slot ExchangeStore(Slot Store);
    // A store of the scope's own (a test's; std::nullopt: Ensure makes one); the process's
    // comes back at the end of the scope.
    using StoreScope = ScopedProcessState<Slot, &TnvSharedScriptManager::ExchangeStore>;
};

// Maps the script's priority number 0 to 6 to the thread priorities in order; every other
// number gives normal.
TThreadPriority ScriptThreadPriority(int32_t Priority);

// The nice value a thread priority runs at.
int ScriptThreadNiceValue(TThreadPriority Priority);

// The script class TnvScriptThreads for every engine instance of a scripter.
struct TnvScriptThreadScriptLibrary {
    TnvScriptThreadScriptLibrary() = delete;
    static std::shared_ptr<const engine::Library> Library();
};

} // namespace nv
