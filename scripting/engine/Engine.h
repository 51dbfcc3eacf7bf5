// Engine: one script engine instance: scripts, libraries, options, compile and run.
//
// Typical use:
//     Engine e;                                  // has the standard library
//     e.AddLibrary(MyLibrary());                 // shared_ptr<const Library>, built once
//     e.AddObject(u"Doc", docObject);            // this instance only
//     e.SetSourceCode(text);
//     Variant r = e.Execute();                   // or e.ExecuteSubroutine(u"Main", arg)
// Errors arrive as ScriptError (compile or run time) with unit name, row, column and message.
// Pipeline: Lexer -> PascalParser (or BasicLexer -> BasicParser) -> Ast -> Compiler -> Bytecode
// (Module) -> link -> Vm.
#pragma once

#include "scripting/engine/Binding.h"
#include "scripting/engine/Bytecode.h"
#include "scripting/engine/ScriptError.h"

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace nv::engine {

class Vm;
class Debugger;
struct LinkedUnit;
struct CompiledUnit;

// The four engine options.
struct EngineOptions {
    bool PreventStackInit = true; // locals of a routine start Unassigned, not typed defaults
    bool OptionExplicit = false;  // every variable must be declared
    bool AllowDllCalls = true;    // external (DLL) routines may be declared
    bool ShortBooleanEval = true; // "and" / "or" stop after a deciding Boolean left operand
    // Bytes of data one string or one array may hold; beyond it EOutOfMemory is raised
    // instead of asking the system for gigabytes. Takes effect at once.
    uint64_t MaxDataBytes = uint64_t(1) << 30;
    // Characters one script text (main script, include or unit) may have; a longer one is a
    // compile error at once. Compiling costs time and memory in proportion to the text
    // (about 60 bytes of memory per character at the peak), so 8 Mi characters stay below
    // half a gigabyte.
    uint64_t MaxSourceChars = uint64_t(8) << 20;
};

// The dialect a script text is written in.
enum class ScriptLanguage : uint8_t { Pascal, Basic };

// A unit script the host added: its name, source text and dialect.
struct UnitScript {
    String Name;
    String Source;
    ScriptLanguage Language = ScriptLanguage::Pascal;
};

// One engine instance. Used by one thread at a time; Halt may be called from any thread.
// Compiled modules are immutable and may be shared.
class Engine {
public:
    // A fresh instance with the standard library added.
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The options; a change takes effect at the next compile (Execute compiles again when
    // they differ from those of the last compile).
    EngineOptions &Options() noexcept { return options_; }

    // Adds a library (its members usable without qualification). A library the instance has
    // already is not added again. Later libraries win over earlier ones for equal names.
    void AddLibrary(std::shared_ptr<const Library> lib);
    bool HasLibrary(const Library *lib) const;

    // Overlay: an object or variable the host adds under a name, for this instance only.
    void AddObject(const String &name, VarObject *obj);
    void AddVariable(const String &name, const Variant &value);
    // The overlay variable's storage (nullptr when none by that name).
    Variant *FindOverlay(StringView name);
    bool HasOverlay(StringView name) const;

    // The main script text, and texts included in front of it (parsed first, in order).
    // The one-argument form keeps the main script's dialect (Pascal until set).
    void SetSourceCode(String source);
    void SetSourceCode(String source, ScriptLanguage language);
    const String &SourceCode() const noexcept { return source_; }
    void SetLanguage(ScriptLanguage language);
    ScriptLanguage Language() const noexcept { return language_; }
    // An included text; its dialect must be the main script's (it shares its syntax tree).
    void AddInclude(String name, String text);
    // A unit script that "uses" clauses can name. Replaces a unit of the same name. Units of
    // either dialect may use each other.
    void AddUnit(String unitName, String source, ScriptLanguage language = ScriptLanguage::Pascal);
    // Removes the unit scripts and the included texts.
    void ClearUnits();

    // Compiles the main script and the units it uses (again when a text changed).
    // Throws ScriptError (ErrorKind::Compile).
    void Compile();
    // Compiled main module (null before Compile).
    std::shared_ptr<const CompiledUnit> CompiledModule() const { return main_; }
    // The compiled unit of a unit script the last compile used (null when none by that name).
    std::shared_ptr<const CompiledUnit> CompiledUnitNamed(const String &unitName) const;
    // Takes compiled code instead of compiling: the units the main script uses, then the main
    // script; links them (ScriptError on a name the instance cannot resolve, ECodeStreamError
    // on a call that does not fit another unit's routine). Runs use it until a text or an
    // option changes. The units must have been verified (LoadCompiledUnit does).
    void LoadCompiled(std::shared_ptr<const CompiledUnit> main,
                      const std::vector<std::shared_ptr<const CompiledUnit>> &units);
    // The libraries (in the order added) and the names of the host's objects and variables.
    const std::vector<std::shared_ptr<const Library>> &Libraries() const noexcept { return libs_; }
    std::vector<String> OverlayNames() const;

    // Runs the whole main script; the result is the value of the last "Result" assignment of
    // the main block (Unassigned when there is none). Compiles first when needed.
    // Throws ScriptError (ErrorKind::Runtime) with the position of the failing statement.
    Variant Execute();
    // Runs the routine Name of the main script with no argument or one argument.
    // Throws ScriptError when the routine does not exist.
    Variant ExecuteSubroutine(const String &name);
    Variant ExecuteSubroutine(const String &name, const Variant &input);
    // As above; when the routine takes its parameter by reference (var), input receives the
    // parameter's final value.
    Variant ExecuteSubroutine(const String &name, Variant &input);

    // Stops the running script at its next statement (any thread). The run then ends with
    // ScriptError "Script halted". Cleared when the next run starts.
    void Halt() noexcept;
    bool Halted() const noexcept { return halted_.load(std::memory_order_relaxed); }
    // For long host work: raises EAbort "Script halted" once Halt was called (the run then
    // ends as halted).
    void CheckHalt() const;
    // EOutOfMemory unless a string of chars characters (an array of count elements) stays
    // within Options().MaxDataBytes.
    void CheckStringLength(uint64_t chars) const;
    void CheckArrayLength(uint64_t count) const;

    // Where WriteLn and Print write (default: standard output, UTF-8).
    std::function<void(const String &)> Output;

    // Lookup across libraries (last added first); nullptr when absent.
    const MethodDef *FindFunction(StringView name) const;
    const Variant *FindConstant(StringView name) const;
    const VariableDef *FindVariable(StringView name) const;
    const ClassDef *FindClass(StringView name) const;
    const ClassDef *FindClassByType(std::type_index t) const;

    // Set by the VM: the flag its dispatch loop tests before every instruction. Non-zero
    // when a halt (or, later, a debugger) wants the loop's attention.
    std::atomic<uint32_t> &HookFlag() noexcept { return hook_; }

private:
    friend class Vm;
    friend class Debugger;
    void compileIfNeeded();
    std::shared_ptr<const CompiledUnit> compileUnitByName(const String &name, int depth);
    LinkedUnit &link(std::shared_ptr<const CompiledUnit> unit);
    void runUnitInit(LinkedUnit &lu);
    Variant run(const String *routine, const Variant *input, Variant *writeBack = nullptr);

    EngineOptions options_;
    EngineOptions compiledOptions_; // the options of the last compile
    std::vector<std::shared_ptr<const Library>> libs_;
    std::unordered_map<String, std::unique_ptr<Variant>> overlay_; // lower-case names
    String source_;
    ScriptLanguage language_ = ScriptLanguage::Pascal;
    std::vector<std::pair<String, String>> includes_;
    std::vector<UnitScript> units_;
    bool dirty_ = true;
    std::shared_ptr<const CompiledUnit> main_;
    std::unordered_map<String, std::shared_ptr<const CompiledUnit>> compiledUnits_;
    std::vector<std::unique_ptr<LinkedUnit>> linked_;
    LinkedUnit *mainLinked_ = nullptr;
    std::unique_ptr<Vm> vm_;
    std::atomic<uint32_t> hook_{0};
    std::atomic<bool> halted_{false};
    Debugger *debugger_ = nullptr; // attached debugger (Debugger.h), set by the debugger
    int runDepth_ = 0;             // runs in progress (host callbacks may run script code again)
};

} // namespace nv::engine
