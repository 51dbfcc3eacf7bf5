// Engine: one script engine instance: scripts, libraries, options, compile and run.
#include "scripting/engine/Engine.h"
#include "scripting/engine/Serializer.h"

#include <algorithm>

#include "foundation/nvUnicode.h"
#include "scripting/engine/BasicParser.h"
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Debugger.h"
#include "scripting/engine/Lexer.h"
#include "scripting/engine/PascalParser.h"
#include "scripting/engine/StdLib.h"
#include "scripting/engine/Vm.h"

#include <cstdio>
#include <set>
#include <string>

namespace nv::engine {

namespace {

// Units named by the main script compile at depth 1, so a chain of 32 units compiles and the 33rd
// is refused.
constexpr int kMaxUnitDepth = 32;
constexpr int kMaxNestedRuns = 200; // runs started by host callbacks inside a run

// Adds the declarations of one text to ast, so several texts can share a tree. The size check
// comes before any parsing; a text of exactly MaxSourceChars characters still passes. source is
// the index of the text's name in CompileInput::SourceNames, so both have to be numbered alike.
void parseText(ScriptLanguage language, UnitAst &ast, StringView text, uint16_t source,
               const String &name, const EngineOptions &options) {
    if (text.size() > options.MaxSourceChars)
        throw ScriptError(ErrorKind::Compile, name, 0, 0,
                          Utf8ToString("Script text too large: " + std::to_string(text.size()) +
                                       " characters, the limit is " +
                                       std::to_string(options.MaxSourceChars)));
    if (language == ScriptLanguage::Basic)
        BasicParser::Parse(ast, text, source, name);
    else
        PascalParser::Parse(ast, text, source, name);
}

[[noreturn]] void linkError(const String &unit, const std::string &msg) {
    throw ScriptError(ErrorKind::Compile, unit, 0, 0, Utf8ToString(msg));
}

} // namespace

Engine::Engine() {
    // The text is written by byte count rather than as a C string, so a zero character inside it
    // does not cut the line short.
    Output = [](const String &s) {
        std::string u = StringToUtf8(s);
        std::fwrite(u.data(), 1, u.size(), stdout);
        std::fputc('\n', stdout);
    };
    AddLibrary(StandardLibrary());
}

// Defined here rather than in the header because deleting the unique_ptr to Vm needs the complete
// type, which the header only declares.
Engine::~Engine() = default;

void Engine::AddLibrary(std::shared_ptr<const Library> lib) {
    // Identity is the pointer, not a name: two separately built libraries with equal content are
    // both kept. A null library is ignored.
    if (!lib || HasLibrary(lib.get()))
        return;
    libs_.push_back(std::move(lib));
    dirty_ = true;
}

bool Engine::HasLibrary(const Library *lib) const {
    for (auto &l : libs_)
        if (l.get() == lib)
            return true;
    return false;
}

void Engine::AddObject(const String &name, VarObject *obj) {
    AddVariable(name, Variant(obj));
}

// Giving an existing name a new value leaves dirty_ alone, so it needs no compile and a host
// callback may do it during a run. A new name sets dirty_, and a nested run started after that is
// refused.
void Engine::AddVariable(const String &name, const Variant &value) {
    String key = LowerIdent(name);
    auto it = overlay_.find(key);
    if (it != overlay_.end()) {
        *it->second = value; // the storage stays where linked code points
        return;
    }
    // Each value has its own heap allocation, so its address survives a rehash of the map. Linked
    // imports hold that address.
    overlay_.emplace(key, std::make_unique<Variant>(value));
    dirty_ = true;
}

Variant *Engine::FindOverlay(StringView name) {
    auto it = overlay_.find(LowerIdent(name));
    return it == overlay_.end() ? nullptr : it->second.get();
}

bool Engine::HasOverlay(StringView name) const {
    return overlay_.count(LowerIdent(name)) != 0;
}

void Engine::SetSourceCode(String source) {
    source_ = std::move(source);
    dirty_ = true;
}

void Engine::SetSourceCode(String source, ScriptLanguage language) {
    source_ = std::move(source);
    language_ = language;
    dirty_ = true;
}

void Engine::SetLanguage(ScriptLanguage language) {
    // Only a real change of dialect forces a compile, whereas setting a source text does so even
    // when the text is the same.
    if (language_ != language)
        dirty_ = true;
    language_ = language;
}

void Engine::AddInclude(String name, String text) {
    includes_.emplace_back(std::move(name), std::move(text));
    dirty_ = true;
}

void Engine::AddUnit(String unitName, String source, ScriptLanguage language) {
    // Names are compared without regard to case. A replaced unit keeps its place in units_ and the
    // spelling of its first name; only text and dialect change.
    for (auto &u : units_)
        if (LowerIdent(u.Name) == LowerIdent(unitName)) {
            u.Source = std::move(source);
            u.Language = language;
            dirty_ = true;
            return;
        }
    units_.push_back(UnitScript{std::move(unitName), std::move(source), language});
    dirty_ = true;
}

void Engine::ClearUnits() {
    units_.clear();
    includes_.clear();
    dirty_ = true;
}

const MethodDef *Engine::FindFunction(StringView name) const {
    // Walks from the newest library back, so if A and then B define the same name, B's definition
    // is returned. The pointer refers into the library, which libs_ keeps alive. The other lookups
    // below work the same way.
    for (auto it = libs_.rbegin(); it != libs_.rend(); ++it)
        if (auto *f = (*it)->FindFunction(name))
            return f;
    return nullptr;
}

const Variant *Engine::FindConstant(StringView name) const {
    for (auto it = libs_.rbegin(); it != libs_.rend(); ++it)
        if (auto *c = (*it)->FindConstant(name))
            return c;
    return nullptr;
}

const VariableDef *Engine::FindVariable(StringView name) const {
    for (auto it = libs_.rbegin(); it != libs_.rend(); ++it)
        if (auto *v = (*it)->FindVariable(name))
            return v;
    return nullptr;
}

const ClassDef *Engine::FindClass(StringView name) const {
    for (auto it = libs_.rbegin(); it != libs_.rend(); ++it)
        if (auto *c = (*it)->FindClass(name))
            return c;
    return nullptr;
}

const ClassDef *Engine::FindClassByType(std::type_index t) const {
    for (auto it = libs_.rbegin(); it != libs_.rend(); ++it)
        if (auto *c = (*it)->FindClassByType(t))
            return c;
    return nullptr;
}

const ClassDef *FindClassForType(const Engine &engine, std::type_index t) {
    return engine.FindClassByType(t);
}

void Engine::CheckHalt() const {
    if (Halted())
        throw EAbort(std::string_view("Script halted"));
}

void Engine::CheckStringLength(uint64_t chars) const {
    // Dividing the limit instead of multiplying chars keeps a huge count from overflowing and
    // slipping through. With the default of 1 << 30 bytes and 2-byte characters, 536,870,912
    // characters pass and one more raises the error.
    if (chars > options_.MaxDataBytes / sizeof(Char))
        throw EOutOfMemory(std::string_view("Out of memory"));
}

void Engine::CheckArrayLength(uint64_t count) const {
    if (count > options_.MaxDataBytes / sizeof(Variant))
        throw EOutOfMemory(std::string_view("Out of memory"));
}

void Engine::Halt() noexcept {
    halted_.store(true, std::memory_order_relaxed);
    // Sets only bit 1, so the debugger's own bit in the same flag (kHookBit, 2) is kept.
    hook_.fetch_or(1, std::memory_order_relaxed);
    if (debugger_)
        debugger_->HaltRequested(); // a paused script wakes up to end
}

// ---- compiling and linking ---------------------------------------------------------------

std::shared_ptr<const CompiledUnit> Engine::compileUnitByName(const String &name, int depth) {
    // The map entry has three states: absent means not visited, null means being compiled further
    // up the call chain, and set means finished. If A uses B and B uses A, the second visit to A
    // finds null and reports the circle; a unit reached by two paths is compiled once.
    String key = LowerIdent(name);
    if (auto it = compiledUnits_.find(key); it != compiledUnits_.end()) {
        if (!it->second)
            linkError(name, "Circular unit reference to '" + StringToUtf8(name) + "'");
        return it->second;
    }
    const UnitScript *us = nullptr;
    for (auto &u : units_)
        if (LowerIdent(u.Name) == key)
            us = &u;
    if (!us)
        return nullptr; // a library unit name (Classes, SysUtils, ...): nothing to compile
    if (depth > kMaxUnitDepth)
        linkError(name, "Units nested too deeply");
    // Must be set before the used units are compiled below, or a circular reference would recurse
    // until the depth limit instead of being reported as a circle.
    compiledUnits_[key] = nullptr; // in progress
    UnitAst ast;
    parseText(us->Language, ast, us->Source, 0, us->Name, options_);
    CompileInput in;
    in.Ast = &ast;
    in.UnitName = us->Name;
    in.SourceNames = {us->Name};
    in.Env = this;
    in.Options = &options_;
    // Used units are compiled first because CompileUnit takes them as finished input. Names
    // without a unit script yield null and are left out.
    for (auto &u : ast.uses)
        if (auto cu = compileUnitByName(u.name, depth + 1))
            in.Units.push_back(cu);
    std::shared_ptr<const CompiledUnit> cu = CompileUnit(in);
    compiledUnits_[key] = cu;
    return cu;
}

void Engine::Compile() {
    // A run in progress executes the linked units that the lines below destroy, so compiling from
    // a host callback is refused.
    if (runDepth_ > 0)
        throw ScriptError(ErrorKind::Compile, String(), 0, 0,
                          u"The script cannot be compiled while it runs");
    // The old code goes before the new is parsed, so after a syntax error main_ is null and the
    // next run compiles again.
    compiledUnits_.clear();
    linked_.clear();
    mainLinked_ = nullptr;
    main_.reset();
    UnitAst ast;
    std::vector<String> sourceNames{String()};
    // Includes go into the same tree ahead of the main script. Index 0 in sourceNames is the main
    // script, so the first include gets source number 1, the second 2, matching the order in which
    // the names are pushed.
    for (size_t i = 0; i < includes_.size(); ++i) {
        sourceNames.push_back(includes_[i].first);
        parseText(language_, ast, includes_[i].second, uint16_t(i + 1), includes_[i].first,
                  options_);
    }
    parseText(language_, ast, source_, 0, String(), options_);
    CompileInput in;
    in.Ast = &ast;
    in.UnitName = ast.name;
    in.SourceNames = sourceNames;
    in.Env = this;
    in.Options = &options_;
    // Includes and main script share one uses list, so a unit may be named in several of them;
    // only its first mention is passed on.
    std::set<String> seen;
    for (auto &u : ast.uses) {
        if (!seen.insert(LowerIdent(u.name)).second)
            continue;
        if (auto cu = compileUnitByName(u.name, 1))
            in.Units.push_back(cu);
    }
    main_ = CompileUnit(in);
    // Link the units (each once), then the main script.
    for (auto &[key, cu] : compiledUnits_)
        if (cu)
            link(cu);
    mainLinked_ = &link(main_);
    dirty_ = false;
    compiledOptions_ = options_;
}

std::shared_ptr<const CompiledUnit> Engine::CompiledUnitNamed(const String &unitName) const {
    auto it = compiledUnits_.find(LowerIdent(unitName));
    return it == compiledUnits_.end() ? nullptr : it->second;
}

void Engine::LoadCompiled(std::shared_ptr<const CompiledUnit> main,
                          const std::vector<std::shared_ptr<const CompiledUnit>> &units) {
    if (runDepth_ > 0)
        throw ScriptError(ErrorKind::Compile, String(), 0, 0,
                          u"The script cannot be loaded while it runs");
    // All calls between units are checked before anything is cleared, so code that fails here
    // leaves the previously loaded code usable.
    VerifyUnitCalls(*main, units);
    for (const auto &u : units)
        if (u)
            VerifyUnitCalls(*u, units);
    compiledUnits_.clear();
    linked_.clear();
    mainLinked_ = nullptr;
    main_.reset();
    // Stays set while linking: if a name cannot be resolved and link throws, the next run compiles
    // the source text instead of using half-linked code.
    dirty_ = true;
    for (const auto &u : units)
        if (u)
            compiledUnits_[LowerIdent(u->Name)] = u;
    for (auto &[key, cu] : compiledUnits_)
        link(cu);
    mainLinked_ = &link(main);
    main_ = std::move(main);
    dirty_ = false;
    compiledOptions_ = options_;
}

std::vector<String> Engine::OverlayNames() const {
    std::vector<String> names;
    names.reserve(overlay_.size());
    for (const auto &[name, value] : overlay_)
        names.push_back(name);
    // The map has no defined order; sorting makes the result repeatable. The names come out in
    // lower case, as they are stored.
    std::sort(names.begin(), names.end());
    return names;
}

void Engine::compileIfNeeded() {
    const EngineOptions &o = compiledOptions_;
    // Only the four language switches count here. MaxDataBytes is read at each length check and
    // needs no compile, and a changed MaxSourceChars alone does not trigger one.
    bool optionsChanged = o.PreventStackInit != options_.PreventStackInit ||
                          o.OptionExplicit != options_.OptionExplicit ||
                          o.AllowDllCalls != options_.AllowDllCalls ||
                          o.ShortBooleanEval != options_.ShortBooleanEval;
    if (dirty_ || !main_ || optionsChanged)
        Compile();
}

// Returns the linked form of a unit, creating it on first use. Units are matched by pointer, so
// every importer of one compiled unit shares the same LinkedUnit and thus the same globals.
// Imports are resolved to direct pointers here, which is why a new library or overlay name
// requires linking again.
LinkedUnit &Engine::link(std::shared_ptr<const CompiledUnit> unit) {
    for (auto &l : linked_)
        if (l->Unit == unit)
            return *l;
    auto lu = std::make_unique<LinkedUnit>();
    lu->Unit = unit;
    lu->Globals.resize(unit->GlobalNames.size());
    lu->Caches.resize(unit->Names.size());
    lu->Imports.resize(unit->Imports.size());
    // One entry per routine in the same order, so a routine index is valid for both Routines and
    // Calls.
    lu->Calls.reserve(unit->Routines.size());
    for (const Routine &r : unit->Routines)
        lu->Calls.push_back(CallInfoOf(r));
    LinkedUnit &ref = *lu;
    // Registered before its imports are resolved, so a recursive link that comes back to this unit
    // finds it instead of starting over. ref stays valid when linked_ grows, because the vector
    // moves only the owning pointers.
    linked_.push_back(std::move(lu));
    for (size_t i = 0; i < unit->Imports.size(); ++i) {
        const Import &im = unit->Imports[i];
        ResolvedImport &r = ref.Imports[i];
        r.Kind = im.Kind;
        std::string what = StringToUtf8(im.Name);
        switch (im.Kind) {
        case ImportKind::Function:
            r.Fn = FindFunction(im.Name);
            if (!r.Fn)
                linkError(unit->Name, "Undeclared identifier: '" + what + "'");
            // The direct entry is taken over only when there is a single form of the function;
            // with overloads there is no one target to bind at link time.
            if (r.Fn->Overloads.empty())
                r.Direct = r.Fn->Direct;
            break;
        case ImportKind::Variable: {
            const VariableDef *v = FindVariable(im.Name);
            if (!v)
                linkError(unit->Name, "Undeclared identifier: '" + what + "'");
            r.Var = v->Storage;
            r.VarDef = v;
            // A library variable needs either storage to point at or a getter; with neither, a
            // read would have no source.
            if (!r.Var && !v->Getter)
                linkError(unit->Name, "Variable '" + what + "' cannot be read");
            break;
        }
        case ImportKind::Overlay:
            // Points straight at the host's storage, so a value set later through AddVariable is
            // seen by linked code without linking again.
            r.Var = FindOverlay(im.Name);
            if (!r.Var)
                linkError(unit->Name, "Undeclared identifier: '" + what + "'");
            break;
        case ImportKind::Class:
            // Types the unit declares itself come before library classes of the same name;
            // LocalType records which of the two was found.
            r.Cls = unit->LocalTypes ? unit->LocalTypes->FindClass(im.Name) : nullptr;
            r.LocalType = r.Cls != nullptr;
            if (!r.Cls)
                r.Cls = FindClass(im.Name);
            if (!r.Cls)
                linkError(unit->Name, "Undeclared identifier: '" + what + "'");
            r.ClassRef = VarObjectRef<ClassRefObject>(new ClassRefObject(r.Cls));
            break;
        case ImportKind::UnitRoutine:
        case ImportKind::UnitGlobal: {
            auto cu = compiledUnits_[LowerIdent(im.Unit)];
            if (!cu)
                linkError(unit->Name, "Unit not found: '" + StringToUtf8(im.Unit) + "'");
            // Links the other unit on demand, so the order in which the callers go through the
            // units does not matter.
            LinkedUnit &target = link(cu);
            String key = LowerIdent(im.Name);
            bool found = false;
            if (im.Kind == ImportKind::UnitRoutine) {
                for (auto &[n, idx] : cu->RoutineExports)
                    if (n == key) {
                        r.Unit = &target;
                        r.Routine = idx;
                        found = true;
                    }
            } else {
                for (auto &[n, idx] : cu->GlobalExports)
                    if (n == key) {
                        // The address of a global in the other unit. Its Globals vector got its
                        // full size at the start of link, before any such address is taken.
                        r.Var = &target.Globals[idx];
                        found = true;
                    }
            }
            if (!found)
                linkError(unit->Name, "Undeclared identifier: '" + what + "'");
            break;
        }
        case ImportKind::Implicit:
            // Storage owned by this import, so the value lives as long as the linked unit and is
            // not shared with other units.
            r.Own = std::make_unique<Variant>();
            r.Var = r.Own.get();
            break;
        }
    }
    return ref;
}

void Engine::runUnitInit(LinkedUnit &lu) {
    if (lu.Initialised)
        return;
    // Set before the used units are visited, so a unit reached again by another path, or through a
    // circle in loaded code, is not started twice. The flag lives in the linked unit, so it holds
    // across runs until the next compile or load.
    lu.Initialised = true;
    for (auto &used : lu.Unit->Uses) {
        auto it = compiledUnits_.find(LowerIdent(used));
        if (it != compiledUnits_.end() && it->second)
            runUnitInit(link(it->second));
    }
    vm_->Call(lu, lu.Unit->InitRoutine, nullptr, 0);
    vm_->Call(lu, lu.Unit->MainRoutine, nullptr, 0);
}

// Shared body of Execute (routine null) and ExecuteSubroutine. The outermost run resets the halt
// state, compiles if needed and tells the debugger; nested runs skip all that. Used units are then
// started before any code of the main script.
Variant Engine::run(const String *routine, const Variant *input, Variant *writeBack) {
    // A host callback may run script code of the same instance (re-entrant run); that run
    // uses the code already linked and keeps a pending halt.
    struct RunEnd {
        Engine &e;
        // Taken before runDepth_ is raised, so it is true only for the outermost run.
        bool outer;
        // Runs on every exit, also when compiling throws. runEnd is declared before depth and so
        // is destroyed after it: runDepth_ is back to 0 when the debugger hears of the end.
        ~RunEnd() {
            if (outer && e.debugger_)
                e.debugger_->RunEnded();
        }
    } runEnd{*this, runDepth_ == 0};
    if (runDepth_ == 0) {
        // Cleared before compiling, so that a halt asked for while a long script compiles
        // still stops the run.
        halted_.store(false, std::memory_order_relaxed);
        // Clears the debugger's bit as well as the halt bit; RunStarting is called only after
        // this.
        hook_.store(0, std::memory_order_relaxed);
        compileIfNeeded();
        if (debugger_)
            debugger_->RunStarting();
    } else if (dirty_) {
        // Nested runs never compile, so a changed text, library or overlay name would otherwise be
        // silently ignored.
        throw ScriptError(ErrorKind::Runtime, String(), 0, 0,
                          u"The script cannot be changed while it runs");
    } else if (runDepth_ >= kMaxNestedRuns) {
        // Script -> host -> script recursion uses the C++ stack: bound it.
        throw ScriptError(ErrorKind::Runtime, String(), 0, 0, u"Stack overflow", "EStackOverflow");
    }
    struct Depth {
        int &d;
        explicit Depth(int &x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depth(runDepth_);
    if (!vm_)
        vm_ = std::make_unique<Vm>(*this);
    LinkedUnit &m = *mainLinked_;
    for (auto &used : m.Unit->Uses) {
        auto it = compiledUnits_.find(LowerIdent(used));
        if (it != compiledUnits_.end() && it->second)
            runUnitInit(link(it->second));
    }
    if (!routine) {
        vm_->Call(m, m.Unit->InitRoutine, nullptr, 0);
        // Lets a later ExecuteSubroutine skip InitRoutine and work with the globals as this run
        // left them. Execute itself calls InitRoutine each time.
        m.Initialised = true;
        return vm_->Call(m, m.Unit->MainRoutine, nullptr, 0);
    }
    String key = LowerIdent(*routine);
    const CompiledUnit &cu = *m.Unit;
    for (auto &[name, idx] : cu.RoutineExports) {
        if (name != key)
            continue;
        const Routine &r = cu.Routines[idx];
        int argc = input ? 1 : 0;
        // With one optional parameter (ParamCount 1, RequiredCount 0) both call forms pass; a
        // routine without parameters rejects an argument, and one with two required parameters
        // cannot be called from here at all.
        if (argc > r.ParamCount || r.RequiredCount > argc)
            throw ScriptError(ErrorKind::Runtime, cu.Name, 0, 0,
                              u"Wrong number of arguments for routine '" + r.Name + u"'");
        if (!m.Initialised) {
            vm_->Call(m, cu.InitRoutine, nullptr, 0);
            m.Initialised = true;
        }
        return vm_->Call(m, idx, input, argc, writeBack);
    }
    throw ScriptError(ErrorKind::Runtime, cu.Name, 0, 0, u"Routine '" + *routine + u"' not found");
}

Variant Engine::Execute() {
    return run(nullptr, nullptr);
}

Variant Engine::ExecuteSubroutine(const String &name) {
    return run(&name, nullptr);
}

Variant Engine::ExecuteSubroutine(const String &name, const Variant &input) {
    return run(&name, &input);
}

// Chosen for a non-const Variant variable; temporaries and const values take the overload above,
// which has nowhere to write back to. The same variable serves as argument and as write-back
// target.
Variant Engine::ExecuteSubroutine(const String &name, Variant &input) {
    return run(&name, &input, &input);
}

} // namespace nv::engine
