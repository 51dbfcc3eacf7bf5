// TnvScripter: the scripter component around one engine instance: engine options from the
// registry, the fixed set of script libraries, script passwords, runs of a whole script or
// one routine with their run time, and the script store's compiled code.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/nvProcessState.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptTypes.h"
#include "scripting/nvScripterEvo2_debug.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// One library of that set with its slot.
struct TnvScripterLibrary {
    TnvScripterLibrarySlot Slot;
    std::shared_ptr<const engine::Library> Lib;
};
using TnvScripterLibraries = std::vector<TnvScripterLibrary>;

// Installs Libraries as the set (kept in slot order, in their order within a slot) and returns
// the set it replaced.
TnvScripterLibraries SetScripterLibraries(TnvScripterLibraries Libraries);
// A set of the scope's own (a test's libraries); the process's comes back at its end.
using ScopedScripterLibraries = ScopedProcessState<TnvScripterLibraries, &SetScripterLibraries>;

class TnvScripter {
public:
    // Builds the object with an engine instance of its own and registers everything on it.
    // FastInit: fixed engine options; otherwise they are read from the registry
    // (HKLM "SOFTWARE\norvik\System\": PreventStackInit, ExplicitVarDeclaration,
    // AllowDllCalls, ShortBooleanEval).
    explicit TnvScripter(bool FastInit);
    // Stops the command server and the heartbeat thread; frees the engine instance when it
    // is the object's own.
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
    // Stores the tag; a tag without the registry value "Active" gets "Active" true and
    // "Debug" false (HKLM "SOFTWARE\norvik\RorOvador\Applications\" + tag).
    void SetApplicationTag(const AnsiString &Tag);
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
    // True when the last run took the store's compiled code instead of compiling the text.
    bool LastRunCached() const noexcept { return FLastRunCached; }

    // ---- remote debugging ----
    // The debug server's root URL: read once from the registry ("Url" of
    // HKLM "SOFTWARE\norvik\RorOvador\", created with http://localhost:<port of the service
    // nvrorovador> when missing).
    const AnsiString &DebugServerUrl();
    void SetDebugServerUrl(const AnsiString &Url) { FDebugServerUrl = Url; }
    bool DebugActive() const noexcept { return FDebugActive; }
    // Port of the local command server (0 before the first debugged run).
    int32_t ServerPort() const noexcept { return FServerPort; }
    const TIdType &SessionId() const noexcept { return FSessionId; }
    bool HasCommandServer() const noexcept { return FHttpServer != nullptr; }
    bool HasWorkThread() const noexcept { return FWorkThread != nullptr; }
    // The heartbeat thread sends heartbeats (until one fails).
    bool HeartbeatsOn() const { return FWorkThread && FWorkThread->HeartbeatsOn(); }
    const std::vector<AnsiString> &SessionPasswords() const noexcept { return FSessionPasswords; }
    const std::vector<AnsiString> &SessionWatcher() const noexcept { return FSessionWatcher; }

    // Decides at the start of a run whether it is debugged: the tag's registry switch
    // "Debug", registration with the debug server, the session's grants, the command server
    // and the heartbeat thread. Every failure leaves the run undebugged; a secured script the
    // session does not grant also closes the session.
    void CheckDebugActive();
    // Reports to the debug server while debugging; each ignores its own failures.
    void SendCurrentSourceCode();
    void SendCurrentExecutionState();
    void SendCurrentWatcher();
    void SendException(int32_t Column, int32_t Line, const String &ErrorMessage,
                       const AnsiString &ErrorType);
    // Ends the session ("nvfinishdebug") when debugging or Force.
    void CloseDebugSession(bool Force, const String &UserMessage);
    // Source text, then execution state, then the watches.
    void SendExecutionState();
    // Hands a watch expression to the debugger of the run in progress (queued to the script
    // thread); it is also watched in later debugged runs of this scripter.
    void AddWatcher(const String &Expression);
    // A watch request of the command server: waits for the heartbeat thread.
    void QueueWatcher(const String &Expression);
    // The heartbeat thread takes the waiting watch requests.
    std::vector<String> TakeWatchers();
    bool AddWatcherPending() const noexcept { return FAddWatcher.load(); }
    // Address the command server listens on; 127.0.0.1 unless configured otherwise (its
    // commands halt scripts and evaluate expressions).
    AnsiString DebugCommandAddress = "127.0.0.1";
    // Tick of the heartbeat thread (a heartbeat every 300 ticks); for tests.
    uint32_t DebugHeartbeatTickMs = 100;

    // The store to take scripts from; none by default.
    TnvScriptManager *ScriptManager = nullptr;

private:
    friend class TnvWorkThread;
    // The engine event handlers of a debugged run (script thread).
    void ScripterOnBreakpointStop(const engine::DebugPosition &Position);
    void ScripterOnDebugHook();
    void ScripterOnRuntimeError(const engine::ScriptError &Error);
    void ScripterOnCompilerError(const engine::ScriptError &Error);
    void checkDebugActive();
    void sendExecutionState(const engine::DebugPosition &Position, bool Paused);
    void sendSourceCode(const String &Unit);
    void sendWatcher();
    AnsiString debugUrl(const char16_t *Command, const std::vector<String> &Params) const;
    String sourceOf(const String &Unit) const;
    Variant runDebugged(const String *SubRoutine, const Variant *Input);
    TnvDebugCommandAnswer commandRequest(const String &Document, const AnsiString &Query);

    void registerOn(engine::Engine &Engine);
    bool prepareScripts();
    bool loadCached();
    void storeCompiled();
    Variant run(const String *SubRoutine, const Variant *Input);
    // Runs the main script or the subroutine on the engine and keeps the run time.
    Variant runTimed(const String *SubRoutine, const Variant *Input);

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
    bool FLastRunCached = false;
    AnsiString FPreparedText; // the store's text the last compile used

    // Remote debugging.
    std::unique_ptr<TnvDebugTransport> FTransport;
    bool FPreviousScriptSent = false;
    String FPreviousScript; // unit of the text last sent ("" the main script)
    AnsiString FDebugServerUrl;
    int32_t FServerPort = 0;
    bool FEvaluateWatch = false;
    std::atomic<bool> FAddWatcher{false};
    std::vector<String> FWatchExpression; // waiting watch requests (FWatchLock)
    std::vector<String> FCommandWatches;  // watches added through the command server
    std::vector<AnsiString> FSessionPasswords;
    std::vector<AnsiString> FSessionWatcher;
    std::atomic<int32_t> FThreadCount{1};
    std::map<String, String> FUnitSources; // lower-case unit name -> text of this run
    std::recursive_mutex FHttpClientLock;  // a forced close may happen inside a call
    std::mutex FWatchLock;
    std::mutex FDebuggerLock; // guards FDebugger against the command server's threads
    std::unique_ptr<engine::Debugger> FDebugger;
    std::unique_ptr<TnvDebugCommandServer> FHttpServer;
    std::unique_ptr<TnvWorkThread> FWorkThread;
};

} // namespace nv
