// Debugger: breakpoints, pause, halt, stepping and watches for one engine instance.
//
// Typical use (the script runs on its own thread, a tool drives it from another):
//     Debugger dbg(engine);                       // attaches; detaches when destroyed
//     dbg.SetBreakpoint(u"", 12, true);           // main script ("" unit), row 12
//     std::thread t([&] { engine.Execute(); });
//     if (dbg.WaitPaused()) {                     // the script stopped at row 12
//         int w = dbg.AddWatch(u"Count + 1");     // evaluated on the script thread
//         dbg.WaitPaused();
//         Variant v = dbg.Watches()[0].Value;
//         dbg.StepOver();
//     }
// Every command may come from any thread: it goes into a queue that the script thread drains
// at its next statement, or at once while it is paused. A paused script blocks on a condition
// variable. Without an attached debugger the VM's statement hook stays one relaxed load; with
// one, only routines that hold a breakpoint (or a step in progress) pay for the checks.
#pragma once

#include "foundation/nvVariant.h"
#include "scripting/engine/Bytecode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace nv::engine {

class Engine;
class Vm;
struct LinkedUnit;

enum class DebugStopReason : uint8_t {
    Breakpoint, // a breakpoint's row was reached
    Step,       // a step (into, over, to return) ended
    Pause,      // Pause was called
};

// Where the script stands (or stood when it stopped).
struct DebugPosition {
    String Unit;    // unit or included text; "" for the main script
    String Routine; // "" for the main block
    uint32_t Row = 0;
    uint32_t Col = 0;
    size_t Depth = 0; // calls in progress (1 in the outermost routine of a run)
};

struct WatchInfo {
    int Id = 0;
    String Expression;
    bool Enabled = true;
    bool Evaluated = false; // Value or Error holds a result
    Variant Value;
    String Error; // the compile or run-time error of the last evaluation
};

class Debugger {
public:
    // Attaches to engine (one debugger per engine at a time); detaching happens in the
    // destructor, which must not run while the script is paused.
    explicit Debugger(Engine &engine);
    ~Debugger();
    Debugger(const Debugger &) = delete;
    Debugger &operator=(const Debugger &) = delete;

    // ---- breakpoints (any thread) ----
    // unit: the unit or included text's name, "" for the main script (case ignored).
    void SetBreakpoint(const String &unit, uint32_t row, bool on);
    // Switches the breakpoint; true when it is now set.
    bool ToggleBreakpoint(const String &unit, uint32_t row);
    bool HasBreakpoint(const String &unit, uint32_t row) const;

    // ---- run control (any thread) ----
    // Stops at the next statement (also before a run starts: at its first statement).
    void Pause();
    void Resume();
    // Stops at the next statement anywhere.
    void StepInto();
    // Stops at the next statement of the paused routine or a caller of it.
    void StepOver();
    // Stops at the next statement of a caller of the paused routine.
    void RunToReturn();
    // Ends the run ("Script halted"), also while paused.
    void Halt();

    // ---- watches (any thread; compiled and evaluated on the script thread) ----
    // A watch of expression; evaluated at once when the script is paused, and at every stop.
    // Returns the watch's id.
    int AddWatch(const String &expression, bool enabled = true);
    void EnableWatch(int id, bool enabled);
    void RemoveWatch(int id);
    // Evaluates the enabled watches again (at the script's next statement when running).
    void EvaluateWatches();
    std::vector<WatchInfo> Watches() const;

    // ---- state (any thread) ----
    bool Paused() const;
    bool Running() const;
    // The position of the last stop (or of the paused statement).
    DebugPosition Position() const;
    // Waits until the script is paused with no command in progress (true), or no run is in
    // progress (false), or timeout passed (false).
    bool WaitPaused(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // ---- events (called on the script thread) ----
    // Before the script blocks at a stop.
    std::function<void(const DebugPosition &, DebugStopReason)> OnStop;
    // After the script thread has worked on queued watch requests (added or evaluated again),
    // while paused or at the statement where it found them.
    std::function<void()> OnWatchesEvaluated;

    // ---- called by the engine and the VM (script thread) ----
    // Another routine runs now (a call or a return); cheap when nothing changes.
    void FrameChanged(Vm &vm, const Routine &r) {
        const MarkCacheSlot &slot = markCache_[cacheIndex(r)];
        if (slot.R == &r && !evaluating_ && step_ == Step::None &&
            slot.M->Generation == bpGeneration_.load(std::memory_order_acquire) &&
            slot.M->HasBreakpoint == hookSet())
            return;
        frameChangedSlow(vm);
    }
    void Hook(Vm &vm);
    void HaltRequested() noexcept; // Engine::Halt was called (any thread)
    void RunStarting();
    void RunEnded();

private:
    enum class Step : uint8_t { None, Into, Over, Return };
    enum class CmdKind : uint8_t { AddWatch, Evaluate };
    struct Command {
        CmdKind Kind;
        int Id = 0;
    };
    struct Watch {
        WatchInfo Info;
        // Compiled form for one scope: the routine and the names it reads.
        const Routine *ScopeRoutine = nullptr;
        std::vector<String> ArgNames;
        LinkedUnit *Code = nullptr;
        uint32_t CodeRoutine = 0;
    };

    static constexpr uint32_t kHookBit = 2;

    void frameChangedSlow(Vm &vm);
    bool hookSet() const { return (hook_->load(std::memory_order_relaxed) & kHookBit) != 0; }
    static size_t cacheIndex(const Routine &r) {
        return (reinterpret_cast<uintptr_t>(&r) >> 4) % kMarkCacheSize;
    }
    // Sets the VM's hook bit when the current routine needs statement checks.
    void updateHook(Vm &vm);
    bool routineHasBreakpoint(const LinkedUnit &unit, const Routine &r);
    void stop(Vm &vm, DebugStopReason why, const LineEntry &le);
    void drain(Vm &vm, std::unique_lock<std::mutex> &lk);
    void evaluate(Vm &vm, Watch &w);
    void evaluateAll(Vm &vm);
    void requestAttention(); // the script thread looks at its queue at its next instruction
    void resumeWith(Step mode);

    Engine &engine_;
    std::atomic<uint32_t> *hook_; // the engine's hook flag
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::pair<String, uint32_t>> breakpoints_; // (lower-case unit, row)
    std::atomic<uint64_t> bpGeneration_{1};
    std::deque<Command> queue_;
    std::vector<std::shared_ptr<Watch>> watches_;
    int nextWatch_ = 1;
    bool paused_ = false;
    bool running_ = false;
    bool ended_ = false;  // the last run has ended
    bool busy_ = false;   // the paused script thread is working on a command
    bool resume_ = false; // the paused script thread may go on
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> attention_{false}; // queue_ not empty or a step set while running
    Step step_ = Step::None;             // script thread (set under mu_ while paused)
    size_t stepDepth_ = 0;
    bool evaluating_ = false; // script thread: watch code runs
    DebugPosition position_;
    size_t pausedDepth_ = 0;

    // Script thread: per routine, its statements with a breakpoint (for bpGeneration_).
    struct RoutineMark {
        uint64_t Generation = 0;
        bool HasBreakpoint = false;
        std::vector<uint8_t> Stops; // by line entry
    };
    const RoutineMark &markOf(const LinkedUnit &unit, const Routine &r);
    std::unordered_map<const Routine *, RoutineMark> marks_;
    struct MarkCacheSlot {
        const Routine *R = nullptr;
        RoutineMark *M = nullptr;
    };
    static constexpr size_t kMarkCacheSize = 16;
    MarkCacheSlot markCache_[kMarkCacheSize];
};

} // namespace nv::engine
