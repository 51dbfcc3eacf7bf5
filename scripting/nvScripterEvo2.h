// TnvScripter: the scripter component around one engine instance: engine options from the
// registry, the fixed set of script libraries, script passwords, runs of a whole script or
// one routine with their run time, and the script store's compiled code.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class TnvScriptManager;

// The kind of the current run.
enum TnvExecType : uint8_t { nvET_Execute = 0, nvET_ExecuteSubRoutine = 1 };

// A script text (8-bit) as the engine's text: UTF-8 when the bytes are valid UTF-8 and hold
// non-ASCII characters (script files written on this platform), else the system code page.
String ScriptTextToString(const AnsiString &Text);

// The engine's dialect for a script language of the store.
inline engine::ScriptLanguage EngineLanguage(TnvScriptLanguage Language) {
    return Language == TnvScriptLanguage::Basic ? engine::ScriptLanguage::Basic
                                                : engine::ScriptLanguage::Pascal;
}

// The slots of the script interface's registration order. Libraries of one slot keep the
// order in which they were registered; a later library wins on a clash of names.
enum class TnvScripterLibrarySlot : uint8_t {
    // The global script functions, constants and HTTPTIMEOUT (TnvCommonScriptFunctions).
    Common = 1,
    // The script classes of the configuration tree, the remote query client, XML
    // configuration documents, queued documents and variant tables.
    Classes = 2,
    // The JSON tool.
    JSON = 3,
    // Script threads.
    Threads = 4,
    // The utility and connector classes (TnvTools, TnvStrings, TnvFiles, TnvDateTime,
    // TnvConversion, TnvImaging, TnvNorvik, TnvApproxStr, TnvObjectContainer, TnvDataObject,
    // the HTTP classes, multipart form data, the SAP classes) and TnvSAPConnectionParameter.
    Utility = 5,
};

// Adds a library to the set every scripter registers. The areas above scripting register
// theirs through the program's start-up (one registration point that sees every area), before
// the first scripter is built. Thread-safe.
void RegisterScripterLibrary(TnvScripterLibrarySlot Slot,
                             std::shared_ptr<const engine::Library> Lib);

// The script libraries every scripter registers, in registration order. The libraries are
// built once per process and shared by every engine instance.
std::vector<std::shared_ptr<const engine::Library>> ScripterLibraries();

class TnvScripter {
public:
    // Builds the object with an engine instance of its own and registers everything on it.
    // FastInit: fixed engine options; otherwise they are read from the registry
    // (HKLM "SOFTWARE\norvik\System\": PreventStackInit, ExplicitVarDeclaration,
    // AllowDllCalls, ShortBooleanEval).
    explicit TnvScripter(bool FastInit);
    // Frees the engine instance when it is the object's own.
    ~TnvScripter();
    TnvScripter(const TnvScripter &) = delete;
    TnvScripter &operator=(const TnvScripter &) = delete;

    // Runs the whole script; the engine's result. Raises "scripter engine not assigned"
    // without an engine instance; compile and run-time errors pass as engine::ScriptError.
    Variant Execute();
    // Runs one routine, with Input as its one argument when SetInput.
    Variant ExecuteSubroutine(const String &SubRoutine, bool SetInput, Variant &Input);
    Variant ExecuteSubroutine(const String &SubRoutine, Variant &Input);
    Variant ExecuteSubroutine(const String &SubRoutine);
    // Remembers a password hash (at most 32 characters); blank hashes are ignored.
    void AddScriptPassword(const TIdType &PWHash);

    // The engine instance.
    engine::Engine *Scripter() const noexcept { return FScripter; }
    // Attaches another engine instance (it stays its owner's) and registers everything on it,
    // replacing its options with the scripter's.
    void SetScripter(engine::Engine *Engine);

    const AnsiString &ApplicationTag() const noexcept { return FApplicationTag; }
    void SetApplicationTag(const AnsiString &Tag) { FApplicationTag = Tag; }
    int32_t ScriptId() const noexcept { return FScriptId; }
    // Raises "invalid internal script id " + value when a store is set and the value is out
    // of its range.
    void SetScriptId(int32_t Value);
    // The engine instance's main source text.
    String SourceCode() const;
    void SetSourceCode(const String &Source);
    // As above, with the text's dialect.
    void SetSourceCode(const String &Source, TnvScriptLanguage Language);
    bool PreCompiling() const noexcept { return FPreCompiling; }
    void SetPreCompiling(bool Value) noexcept { FPreCompiling = Value; }
    // Milliseconds of the last run.
    uint32_t RunTime() const noexcept { return FRunTime; }
    const std::vector<AnsiString> &ScriptPasswords() const noexcept { return FScriptPasswords; }
    // The engine options in effect.
    const engine::EngineOptions &Options() const noexcept { return FOptions; }

    // The store to take scripts from; none by default.
    TnvScriptManager *ScriptManager = nullptr;

private:
    void registerOn(engine::Engine &Engine);
    bool prepareScripts();
    Variant run(const String *SubRoutine, const Variant *Input);

    engine::Engine *FScripter = nullptr;
    std::unique_ptr<engine::Engine> FOwnScripter;
    bool FDebugActive = false;
    AnsiString FApplicationTag;
    int32_t FScriptId = 0;
    TIdType FSessionId;
    String FSubRoutine;
    TnvExecType FExecType = nvET_Execute;
    bool FPreCompiling = true;
    std::vector<AnsiString> FScriptPasswords;
    engine::EngineOptions FOptions;
    uint32_t FRunTime = 0;
};

} // namespace nv
