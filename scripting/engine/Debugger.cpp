// Debugger: the script thread's side (statement hook, stops, watch code) and the commands
// other threads send it.
#include "scripting/engine/Debugger.h"

#include "scripting/engine/Compiler.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/PascalParser.h"
#include "scripting/engine/Vm.h"

#include <algorithm>
#include <stdexcept>

namespace nv::engine {

namespace {

// Watch code is compiled as one procedure of a unit of its own: its first parameter receives
// the value, the others reach the paused frame's variables by reference.
const String kWatchUnit = u"nvwatch__";
const String kWatchRoutine = u"nvwatch__";
const String kWatchOut = u"nvwatch__out";
// The out parameter takes one of the 32 places, which leaves 31 for the names of an expression.
constexpr size_t kMaxWatchNames = 31; // a routine takes at most 32 var parameters

// Only ASCII letters count. Any other letter is passed over by identifiersOf as if it were
// punctuation.
bool isIdentStart(Char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentChar(Char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}

// The identifiers of an expression (lower case, each once, in order), outside string literals.
std::vector<String> identifiersOf(const String &text) {
    // The order matters: evaluate turns this list into the parameter list and compares it with
    // ArgNames to decide whether compiled code still fits.
    std::vector<String> out;
    for (size_t i = 0; i < text.size();) {
        Char c = text[i];
        if (c == '\'' || c == '"') {
            // A quote that is never closed swallows the rest of the text. A doubled quote needs no
            // case of its own: 'it''s' is skipped as two literals side by side.
            size_t j = text.find(c, i + 1);
            i = j == String::npos ? text.size() : j + 1;
        } else if (isIdentStart(c)) {
            size_t j = i;
            while (j < text.size() && isIdentChar(text[j]))
                ++j;
            // Lower case makes "A + a" yield one name, so the generated procedure does not declare
            // the same parameter twice.
            String id = LowerIdent(StringView(text).substr(i, j - i));
            if (std::find(out.begin(), out.end(), id) == out.end())
                out.push_back(std::move(id));
            i = j;
        } else if (c >= '0' && c <= '9') {
            while (i < text.size() && isIdentChar(text[i])) // 12, $FF, 1e5
                ++i;
        } else {
            // A dot is skipped like any operator, so "a.b" yields both a and b. Names that match
            // no variable are dropped later, in evaluate.
            ++i;
        }
    }
    return out;
}

String sourceNameOf(const Module &m, const LineEntry &le) {
    // An entry whose source index is out of range, as with an empty Sources list, falls back to
    // the module's name.
    return le.Source < m.Sources.size() ? m.Sources[le.Source] : m.Name;
}

} // namespace

// An engine takes one debugger at a time. A second one throws before it registers, so the first
// stays attached.
Debugger::Debugger(Engine &engine) : engine_(engine), hook_(&engine.HookFlag()) {
    if (engine_.debugger_)
        throw std::logic_error("the engine has a debugger already");
    engine_.debugger_ = this;
}

Debugger::~Debugger() {
    engine_.debugger_ = nullptr;
    // Only the debugger's own bit is cleared; the flag's other bits keep their state.
    engine_.HookFlag().fetch_and(~kHookBit, std::memory_order_relaxed);
}

// ---- commands from any thread ----------------------------------------------------------------

void Debugger::SetBreakpoint(const String &unit, uint32_t row, bool on) {
    {
        std::lock_guard lk(mu_);
        if (on)
            breakpoints_.insert({LowerIdent(unit), row});
        else
            breakpoints_.erase({LowerIdent(unit), row});
        // Marks are not updated here. The new number makes markOf rebuild a routine's marks the
        // next time it is asked for them.
        bpGeneration_.fetch_add(1, std::memory_order_release);
    }
    // The running routine may hold the row: let the script thread look again.
    requestAttention();
}

bool Debugger::ToggleBreakpoint(const String &unit, uint32_t row) {
    bool on = !HasBreakpoint(unit, row);
    SetBreakpoint(unit, row, on);
    return on;
}

bool Debugger::HasBreakpoint(const String &unit, uint32_t row) const {
    std::lock_guard lk(mu_);
    return breakpoints_.count({LowerIdent(unit), row}) != 0;
}

void Debugger::requestAttention() {
    // The flag is set before the hook bit, the reverse of updateHook, which clears the bit and
    // then tests the flag. Whichever way the two interleave, the bit ends up set and the request
    // is not lost.
    attention_.store(true, std::memory_order_seq_cst);
    engine_.HookFlag().fetch_or(kHookBit, std::memory_order_seq_cst);
}

void Debugger::Pause() {
    pauseRequested_.store(true, std::memory_order_seq_cst);
    engine_.HookFlag().fetch_or(kHookBit, std::memory_order_seq_cst);
}

// Takes effect according to the state seen under mu_: a paused script is released in the given
// mode, a running one treats any step as a pause request, and Resume on a running script does
// nothing.
void Debugger::resumeWith(Step mode) {
    std::lock_guard lk(mu_);
    if (paused_) {
        // Hook reads step_ and stepDepth_ without the lock. That works because this thread writes
        // them only while the script thread is held in stop.
        step_ = mode;
        stepDepth_ = pausedDepth_;
        resume_ = true;
        // Cleared here, not when the script thread wakes, so a second step sent in between counts
        // as sent to a running script and becomes a pause request.
        paused_ = false;
        cv_.notify_all();
    } else if (mode != Step::None) {
        // Running: any step stops at the next statement.
        pauseRequested_.store(true, std::memory_order_seq_cst);
        engine_.HookFlag().fetch_or(kHookBit, std::memory_order_seq_cst);
    }
}

void Debugger::Resume() {
    resumeWith(Step::None);
}
void Debugger::StepInto() {
    resumeWith(Step::Into);
}
void Debugger::StepOver() {
    resumeWith(Step::Over);
}
void Debugger::RunToReturn() {
    resumeWith(Step::Return);
}

void Debugger::Halt() {
    engine_.Halt(); // wakes a paused script through HaltRequested
}

void Debugger::HaltRequested() noexcept {
    try {
        resumeWith(Step::None);
    } catch (const std::exception &) {
        // Locking failed (called where nothing may throw): the script stays paused until the
        // next command.
    }
}

int Debugger::AddWatch(const String &expression, bool enabled) {
    int id;
    {
        std::lock_guard lk(mu_);
        id = nextWatch_++;
        // Shared ownership lets drain and evaluateAll go on using a watch with mu_ released, even
        // if RemoveWatch drops it from the list meanwhile.
        auto w = std::make_shared<Watch>();
        w->Info.Id = id;
        w->Info.Expression = expression;
        w->Info.Enabled = enabled;
        watches_.push_back(std::move(w));
        if (enabled) {
            // The command carries the id, not the watch: if the watch is removed before the queue
            // is drained, drain finds no target and skips it.
            queue_.push_back(Command{CmdKind::AddWatch, id});
            cv_.notify_all();
        }
    }
    // The notify above reaches a script waiting in stop; this reaches a running one, which drains
    // the queue from Hook.
    if (enabled)
        requestAttention();
    return id;
}

// Changes only the flag. The last value stays in place, and evaluateAll takes the new setting into
// account when it next runs. An unknown id is ignored.
void Debugger::EnableWatch(int id, bool enabled) {
    std::lock_guard lk(mu_);
    for (auto &w : watches_)
        if (w->Info.Id == id)
            w->Info.Enabled = enabled;
}

void Debugger::RemoveWatch(int id) {
    std::lock_guard lk(mu_);
    std::erase_if(watches_, [id](const std::shared_ptr<Watch> &w) { return w->Info.Id == id; });
}

void Debugger::EvaluateWatches() {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(Command{CmdKind::Evaluate, 0});
        cv_.notify_all();
    }
    requestAttention();
}

std::vector<WatchInfo> Debugger::Watches() const {
    std::lock_guard lk(mu_);
    std::vector<WatchInfo> out;
    out.reserve(watches_.size());
    for (auto &w : watches_)
        out.push_back(w->Info);
    return out;
}

bool Debugger::Paused() const {
    std::lock_guard lk(mu_);
    return paused_;
}

bool Debugger::Running() const {
    std::lock_guard lk(mu_);
    return running_;
}

DebugPosition Debugger::Position() const {
    std::lock_guard lk(mu_);
    // This is the place of the latest stop; neither resuming nor the end of a run resets it.
    return position_;
}

bool Debugger::WaitPaused(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    // Being paused is not enough: queued commands must be done and OnStop must have returned, so
    // that the caller sees finished watch values.
    auto idle = [&] { return paused_ && queue_.empty() && !busy_; };
    // The end of a run also ends the wait, so the result can be false well before the timeout.
    cv_.wait_for(lk, timeout, [&] { return idle() || ended_; });
    return idle();
}

// ---- the script thread -----------------------------------------------------------------------

void Debugger::RunStarting() {
    std::lock_guard lk(mu_);
    running_ = true;
    ended_ = false;
    step_ = Step::None;
    // Code may have been compiled again: routine addresses and linked watch code are stale.
    marks_.clear();
    // The slots point into marks_, so they have to be emptied together with it.
    for (auto &slot : markCache_)
        slot = MarkCacheSlot{};
    for (auto &w : watches_)
        w->Code = nullptr;
    // A pause or command sent before the run is kept; setting the bit gets Hook called to deal
    // with it.
    if (pauseRequested_.load() || !queue_.empty())
        engine_.HookFlag().fetch_or(kHookBit, std::memory_order_seq_cst);
}

void Debugger::RunEnded() {
    std::lock_guard lk(mu_);
    running_ = false;
    ended_ = true;
    paused_ = false;
    step_ = Step::None;
    cv_.notify_all();
}

const Debugger::RoutineMark &Debugger::markOf(const LinkedUnit &unit, const Routine &r) {
    // Read before the breakpoint set. If a breakpoint changes in between, the marks carry the
    // older number and are simply rebuilt next time; reading it afterwards could label old marks
    // as current.
    uint64_t gen = bpGeneration_.load(std::memory_order_acquire);
    // A small direct-mapped cache in front of the map: calls alternate between few routines.
    MarkCacheSlot &slot = markCache_[cacheIndex(r)];
    if (slot.R == &r && slot.M->Generation == gen)
        return *slot.M;
    // Cache slots keep the address of this element, so marks_ must be a container whose elements
    // stay put when others are inserted.
    RoutineMark &m = marks_[&r];
    if (m.Generation != gen) {
        m.Generation = gen;
        // Stops runs parallel to r.Lines: Hook uses the index of a line entry to look up its mark.
        m.Stops.assign(r.Lines.size(), 0);
        m.HasBreakpoint = false;
        std::lock_guard lk(mu_);
        if (!breakpoints_.empty()) {
            for (size_t k = 0; k < r.Lines.size(); ++k) {
                const LineEntry &le = r.Lines[k];
                // Breakpoints match by source name and row, so if several entries of a routine
                // share the row, each of them becomes a stop.
                if (breakpoints_.count({LowerIdent(sourceNameOf(*unit.Unit, le)), le.Row})) {
                    m.Stops[k] = 1;
                    m.HasBreakpoint = true;
                }
            }
        }
    }
    slot.R = &r;
    slot.M = &m;
    return m;
}

void Debugger::updateHook(Vm &vm) {
    const Vm::Frame &f = vm.frames_.back();
    std::atomic<uint32_t> &hook = engine_.HookFlag();
    // The bit is needed only while stepping or inside a routine with a breakpoint. It describes
    // the top frame, so it has to be worked out again whenever that frame changes.
    bool needs = step_ != Step::None || markOf(*f.unit, *f.routine).HasBreakpoint;
    bool has = (hook.load(std::memory_order_relaxed) & kHookBit) != 0;
    if (needs == has)
        return;
    if (needs) {
        hook.fetch_or(kHookBit, std::memory_order_seq_cst);
        return;
    }
    hook.fetch_and(~kHookBit, std::memory_order_seq_cst);
    // A pause or a command may have arrived between the test and the clear.
    if (pauseRequested_.load(std::memory_order_seq_cst) ||
        attention_.load(std::memory_order_seq_cst))
        hook.fetch_or(kHookBit, std::memory_order_seq_cst);
}

void Debugger::frameChangedSlow(Vm &vm) {
    // Watch code pushes frames of its own; these must not change the hook state that belongs to
    // the paused script.
    if (evaluating_ || vm.frames_.empty())
        return;
    updateHook(vm);
}

void Debugger::Hook(Vm &vm) {
    if (evaluating_)
        return;
    // The flag is taken before the queue is emptied, so a command that arrives during the drain
    // raises it again and is seen at the next call.
    if (attention_.exchange(false, std::memory_order_seq_cst)) {
        std::unique_lock lk(mu_);
        drain(vm, lk);
    }
    const Vm::Frame &f = vm.frames_.back();
    const Routine &r = *f.routine;
    uint32_t pc = uint32_t(f.pc - r.Code.data());
    // Only the first instruction of a statement matters.
    auto it = std::lower_bound(r.Lines.begin(), r.Lines.end(), pc,
                               [](const LineEntry &le, uint32_t p) { return le.Pc < p; });
    if (it == r.Lines.end() || it->Pc != pc) {
        // With a pause pending the bit stays set, so that Hook is called again until an
        // instruction begins a statement.
        if (!pauseRequested_.load(std::memory_order_relaxed))
            updateHook(vm);
        return;
    }
    while (it + 1 != r.Lines.end() && (it + 1)->Pc == pc)
        ++it; // empty statements share the position of the next one
    // Depth decides where a step ends. From depth 3, Over stops at depth 3 or less and so runs
    // through a call at depth 4, while Return stops only at depth 2 or less.
    size_t depth = vm.frames_.size();
    bool stopHere = false;
    DebugStopReason why = DebugStopReason::Step;
    // The order of the tests picks the reason reported: a pause wins over a step, and a step that
    // lands on a breakpoint is reported as a step.
    if (pauseRequested_.load(std::memory_order_seq_cst)) {
        stopHere = true;
        why = DebugStopReason::Pause;
    } else if (step_ == Step::Into || (step_ == Step::Over && depth <= stepDepth_) ||
               (step_ == Step::Return && depth < stepDepth_)) {
        stopHere = true;
    } else if (markOf(*f.unit, r).Stops[size_t(it - r.Lines.begin())]) {
        stopHere = true;
        why = DebugStopReason::Breakpoint;
    }
    if (stopHere)
        stop(vm, why, *it);
    // Needed after a stop as well: the command that ended it may have set a new step mode, and
    // breakpoints may have changed meanwhile.
    updateHook(vm);
}

void Debugger::stop(Vm &vm, DebugStopReason why, const LineEntry &le) {
    // Requests made up to here merge into this one stop. A Pause sent later, even while paused,
    // stays pending and stops the script again after it resumes.
    pauseRequested_.store(false, std::memory_order_seq_cst);
    step_ = Step::None;
    const Vm::Frame &f = vm.frames_.back();
    const CompiledUnit &cu = *f.unit->Unit;
    DebugPosition pos;
    pos.Unit = sourceNameOf(cu, le);
    // Code in the main and init routines is reported with an empty routine name.
    if (f.routine != &cu.Routines[cu.MainRoutine] && f.routine != &cu.Routines[cu.InitRoutine])
        pos.Routine = f.routine->Name;
    pos.Row = le.Row;
    pos.Col = le.Col;
    pos.Depth = vm.frames_.size();
    {
        std::lock_guard lk(mu_);
        position_ = pos;
    }
    // Done before paused_ is set, so the enabled watches already have their values for this stop
    // when OnStop runs.
    evaluateAll(vm);
    // Paused before OnStop reports the stop: a command that answers the report (a step, a
    // resume, a halt) finds the script paused. WaitPaused waits for OnStop (busy_).
    {
        std::lock_guard lk(mu_);
        paused_ = true;
        resume_ = false;
        busy_ = true;
        pausedDepth_ = pos.Depth;
    }
    // A destructor does this so that busy_ is cleared, and WaitPaused woken, even when OnStop
    // throws.
    struct NotBusy {
        Debugger &d;
        ~NotBusy() {
            std::lock_guard lk(d.mu_);
            d.busy_ = false;
            d.cv_.notify_all();
        }
    };
    {
        // mu_ is free during OnStop, so the handler may send commands itself. A resume sent there
        // sets resume_, and the wait below then returns at once.
        NotBusy done{*this};
        if (OnStop)
            OnStop(pos, why);
    }
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return !queue_.empty() || resume_; });
        // The queue comes before resume_: watch commands sent ahead of a resume are still
        // evaluated in the paused frame.
        if (!queue_.empty()) {
            drain(vm, lk);
            continue;
        }
        break;
    }
    resume_ = false;
    paused_ = false;
}

// Expects lk to hold mu_ and returns with it held. It is released around evaluation and callbacks,
// since both may lock mu_ and the mutex is not recursive.
void Debugger::drain(Vm &vm, std::unique_lock<std::mutex> &lk) {
    bool worked = false;
    while (!queue_.empty()) {
        worked = true;
        Command c = queue_.front();
        queue_.pop_front();
        // The queue may be empty from here on while the command is still being worked on; busy_
        // keeps WaitPaused from returning too soon.
        busy_ = true;
        std::shared_ptr<Watch> target;
        if (c.Kind == CmdKind::AddWatch)
            for (auto &w : watches_)
                if (w->Info.Id == c.Id)
                    target = w;
        lk.unlock();
        if (c.Kind == CmdKind::Evaluate)
            evaluateAll(vm);
        else if (target)
            evaluate(vm, *target);
        lk.lock();
        busy_ = false;
        cv_.notify_all();
    }
    // One report covers the whole batch: three queued commands give three evaluations and a single
    // call.
    if (worked && OnWatchesEvaluated) {
        busy_ = true;
        lk.unlock();
        try {
            OnWatchesEvaluated();
        } catch (...) {
            // The host's handler may throw anything: a report that failed must not leave the
            // script thread half-paused, and the script has no one to tell.
        }
        lk.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

void Debugger::evaluateAll(Vm &vm) {
    std::vector<std::shared_ptr<Watch>> list;
    {
        // Copies the list so that watches can be added or removed while the script thread
        // evaluates without the lock.
        std::lock_guard lk(mu_);
        for (auto &w : watches_)
            if (w->Info.Enabled)
                list.push_back(w);
    }
    for (auto &w : list)
        evaluate(vm, *w);
}

// Compiles the expression into a procedure, passes it the frame's variables by reference and
// stores either a value or an error. The frame must be the paused one, with its pc at the current
// statement.
void Debugger::evaluate(Vm &vm, Watch &w) {
    const Vm::Frame &f = vm.frames_.back();
    const Routine &r = *f.routine;
    const LinkedUnit &lu = *f.unit;
    uint32_t pc = uint32_t(f.pc - r.Code.data());
    String expression;
    {
        std::lock_guard lk(mu_);
        expression = w.Info.Expression;
    }
    // The frame's variables the expression names: locals in scope first, then globals.
    std::vector<String> names;
    // Runs parallel to names. These addresses hold for the current frame only, so they are
    // collected on each evaluation even when the compiled code is reused.
    std::vector<Variant *> targets;
    for (const String &id : identifiersOf(expression)) {
        // The loop does not stop at the first match, so when several locals of that name are in
        // scope at pc, the last entry wins.
        Variant *target = nullptr;
        for (const LocalName &ln : r.LocalNames)
            if (ln.Name == id && ln.FromPc <= pc && pc < ln.ToPc)
                target = &f.base[ln.Slot].Deref();
        if (!target)
            for (size_t g = 0; g < lu.Unit->GlobalNames.size(); ++g)
                if (lu.Unit->GlobalNames[g] == id)
                    target = const_cast<Variant *>(&lu.Globals[g]);
        // A name that is no variable here gets no parameter; it is left for the compiler to
        // resolve or reject.
        if (target) {
            names.push_back(id);
            targets.push_back(target);
        }
    }
    Variant value;
    String error;
    try {
        if (names.size() > kMaxWatchNames)
            throw ScriptError(ErrorKind::Compile, kWatchUnit, 0, 0,
                              u"Too many variables in the watch expression");
        // Compiled code is reused while the routine and the names bound are the same. Stepping
        // into another routine, or a named local coming into scope, leads to a new compile.
        if (!w.Code || w.ScopeRoutine != &r || w.ArgNames != names) {
            // Reset first, so a compile that fails leaves no older code behind and the next
            // evaluation tries again.
            w.Code = nullptr;
            String text = u"procedure " + kWatchRoutine + u"(var " + kWatchOut;
            for (const String &n : names)
                text += u"; var " + n;
            // For "a + b" with both names found, the header reads "nvwatch__(var nvwatch__out; var
            // a; var b)" and the body assigns (a + b) to the first parameter. The newline before
            // the closing bracket keeps a trailing // comment from swallowing it.
            text += u");\nbegin\n  " + kWatchOut + u" := (" + expression + u"\n);\nend;\n";
            UnitAst ast;
            PascalParser::Parse(ast, text, 0, kWatchUnit);
            // Rejects text that closes the procedure early and brings in routines, variables, a
            // uses clause or main code of its own.
            if (ast.routines.size() != 1 || !ast.vars.empty() || !ast.uses.empty() ||
                (ast.main && !ast.main->kids.empty()))
                throw ScriptError(ErrorKind::Compile, kWatchUnit, 0, 0,
                                  u"The watch is not an expression");
            CompileInput in;
            in.Ast = &ast;
            in.UnitName = kWatchUnit;
            in.SourceNames = {kWatchUnit};
            in.Env = &engine_;
            // A name the frame does not know is an error, not a new implicit variable.
            EngineOptions options = engine_.options_;
            // Set on a local copy, so the script's own compile options stay as they were.
            options.OptionExplicit = true;
            in.Options = &options;
            std::shared_ptr<const CompiledUnit> cu = CompileUnit(in);
            uint32_t idx = UINT32_MAX;
            for (auto &[n, k] : cu->RoutineExports)
                if (n == kWatchRoutine)
                    idx = k;
            if (idx == UINT32_MAX)
                throw ScriptError(ErrorKind::Compile, kWatchUnit, 0, 0,
                                  u"The watch is not an expression");
            w.Code = &engine_.link(cu);
            w.CodeRoutine = idx;
            w.ScopeRoutine = &r;
            w.ArgNames = names;
        }
        std::vector<Variant> args;
        args.reserve(targets.size() + 1);
        // The order must follow the generated header: the result first, then the variables as in
        // names. Since they are references, a function called by the watch can change the paused
        // script's variables.
        args.push_back(Variant::ByRef(&value));
        for (Variant *t : targets)
            args.push_back(Variant::ByRef(t));
        // While this is set, Hook and frameChangedSlow return at once, so a breakpoint in a
        // function the watch calls does not stop the script. The destructor resets it when the
        // call throws too.
        struct Evaluating {
            bool &b;
            explicit Evaluating(bool &x) : b(x) { b = true; }
            ~Evaluating() { b = false; }
        } evaluating(evaluating_);
        vm.Call(*w.Code, w.CodeRoutine, args.data(), int(args.size()));
    } catch (const ScriptError &e) {
        error = e.Message();
        // The call may have assigned a result before it failed; it is dropped, so an error comes
        // with an empty value.
        value.Clear();
    }
    // Value and error are stored under one lock, so Watches cannot return the value of one
    // evaluation with the error of another.
    std::lock_guard lk(mu_);
    w.Info.Evaluated = true;
    w.Info.Value = error.empty() ? value : Variant();
    w.Info.Error = error;
}

} // namespace nv::engine
