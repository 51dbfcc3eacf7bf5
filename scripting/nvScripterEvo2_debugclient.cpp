// TnvScripter's remote debugging: the registry switches, the session with the debug server,
// the reports of a debugged run, the command server's requests and the heartbeat thread.
#include "config/nvConfigTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Debugger.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScripterEvo2.h"
#include "scripting/nvScriptingSeams.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvRegistry.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <shared_mutex>

namespace nv {

namespace {

constexpr char16_t kDebugKey[] = u"SOFTWARE\\norvik\\RorOvador\\";
constexpr char16_t kAppsKey[] = u"SOFTWARE\\norvik\\RorOvador\\Applications\\";
constexpr char16_t kProtectedMessage[] =
    u"One or more protected scripts cannot be unlocked - debugging cancelled!";

String appKey(const AnsiString &Tag) {
    return String(kAppsKey) + AnsiToString(Tag);
}

// Root URL + "/" (unless it ends with one), the command, "?" and the parameters, each value
// percent-encoded so that a message cannot add parameters of its own.
AnsiString buildUrl(const AnsiString &Root, const char16_t *Command,
                    const std::vector<String> &Params) {
    AnsiString url = Root;
    if (!url.empty() && url.back() != '/')
        url += '/';
    url += StringToAnsi(Command);
    AnsiString query = internal::TnvCipher::EncodeUrlParams(Params, internal::nvCIPHENC_None);
    if (!query.empty())
        url += "?" + query;
    return url;
}

String param(const char16_t *Name, const String &Value) {
    return String(Name) + u"=" + Value;
}

bool containsText(const std::vector<AnsiString> &List, const AnsiString &Item) {
    const String key = UpperCaseW(AnsiToString(Item));
    return std::any_of(List.begin(), List.end(),
                       [&](const AnsiString &s) { return UpperCaseW(AnsiToString(s)) == key; });
}

} // namespace

void TnvScripter::SetApplicationTag(const AnsiString &Tag) {
    FApplicationTag = Tag;
    const String key = appKey(Tag);
    if (!TnvRegistry::ValueExists(HKEY_LOCAL_MACHINE, key, u"Active")) {
        TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, key, u"Active", Variant(true));
        TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, key, u"Debug", Variant(false));
    }
}

const AnsiString &TnvScripter::DebugServerUrl() {
    if (FDebugServerUrl.empty()) {
        const String def =
            u"http://localhost:" + IntToStr(TnvTools::GetServicesPort(u"nvrorovador"));
        FDebugServerUrl = StringToAnsi(
            TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kDebugKey, u"Url", Variant(def), true)
                .AsString());
    }
    return FDebugServerUrl;
}

AnsiString TnvScripter::debugUrl(const char16_t *Command, const std::vector<String> &Params) const {
    return buildUrl(FDebugServerUrl, Command, Params);
}

// ---- the session ------------------------------------------------------------------------------

void TnvScripter::CheckDebugActive() {
    const bool debug = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, appKey(FApplicationTag), u"Debug",
                                             Variant(false), false)
                           .AsBoolean();
    if (!debug) {
        FDebugActive = false;
        FHttpServer.reset();
        return;
    }
    if (FDebugActive) {
        // Left so by a debugged run whose compilation failed: this run is not debugged.
        FDebugActive = false;
        return;
    }
    try {
        checkDebugActive();
    } catch (const std::exception &) {
        FDebugActive = false; // the run goes on without debugging
    }
}

void TnvScripter::checkDebugActive() {
    TnvDebugTransport transport = ScriptingSeams().Get(&TnvScriptingSeams::DebugTransport);
    if (!transport.Get || !transport.Put || !transport.StartCommandServer)
        return; // the program has no HTTP transport
    auto handler = [this](const String &Document, const AnsiString &Query) {
        return commandRequest(Document, Query);
    };
    // The command port. A server kept from an earlier run keeps its port; a new one holds
    // its port from the probe on. With every port taken the first one is asked for.
    if (FHttpServer) {
        FServerPort = FHttpServer->Port();
    } else {
        try {
            FHttpServer = transport.StartCommandServer(DebugCommandAddress, nvDebugCommandFirstPort,
                                                       nvDebugCommandLastPort, handler);
            FServerPort = FHttpServer->Port();
        } catch (const std::exception &) {
            // No running command server: the first port is announced.
            FServerPort = nvDebugCommandFirstPort;
        }
    }
    std::lock_guard lock(FHttpClientLock);
    if (!FTransport)
        FTransport = std::make_unique<TnvDebugTransport>();
    *FTransport = transport;
    DebugServerUrl();
    const String sid = AnsiToString(FSessionId.Str());
    const String tag = AnsiToString(FApplicationTag);
    try {
        TnvDebugHttpResult r = FTransport->Get(
            debugUrl(u"nvregister", {param(u"sessionid", sid), param(u"apptag", tag),
                                     param(u"server", TnvTools::GetComputerName()),
                                     param(u"port", IntToStr(FServerPort))}));
        if (r.Status / 100 != 2)
            throw Exception(u"HTTP response code " + IntToStr(r.Status));
    } catch (...) {
        TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, appKey(FApplicationTag), u"Debug",
                              Variant(false));
        throw;
    }
    TnvDebugHttpResult info = FTransport->Get(
        debugUrl(u"nvgetsessioninfos", {param(u"sessionid", sid), param(u"apptag", tag)}));
    if (info.Status != 200)
        return;
    FSessionPasswords.clear();
    TnvConfigTools grants;
    if (grants.ParseConfigString(info.Body)) {
        for (const TnvConfigPart &p : grants.ConfigList) {
            if (!p.Active)
                continue;
            if (p.Param == u"SessionPassword")
                FSessionPasswords.push_back(StringToAnsi(p.Value.AsString()));
            else if (p.Param == u"Watcher") {
                // Sessions of later runs grant the same watches again: each is kept once.
                AnsiString w = StringToAnsi(p.Value.AsString());
                if (std::find(FSessionWatcher.begin(), FSessionWatcher.end(), w) ==
                    FSessionWatcher.end())
                    FSessionWatcher.push_back(std::move(w));
            }
        }
    }
    // The secured scripts of this run count as well, also before their first run has
    // remembered their hashes: a protected text must never reach the debug server.
    std::vector<AnsiString> hashes = FScriptPasswords;
    if (ScriptManager && FScriptId >= 0) {
        std::shared_lock storeLock(ScriptManager->ScriptLock);
        if (static_cast<size_t>(FScriptId) < ScriptManager->Scripts.size()) {
            const TnvScript &rec = ScriptManager->Scripts[static_cast<size_t>(FScriptId)];
            auto add = [&](const TIdType &h) {
                AnsiString s = h.Str();
                if (s.find_first_not_of(" \t\r\n") != AnsiString::npos)
                    hashes.push_back(std::move(s));
            };
            add(rec.PWHash);
            for (const TnvInclude &inc : rec.Includes)
                add(inc.PWHash);
        }
    }
    for (const AnsiString &h : hashes) {
        if (!containsText(FSessionPasswords, h)) {
            CloseDebugSession(true, kProtectedMessage);
            throw Exception(u"script protection");
        }
    }
    if (!FHttpServer) {
        FHttpServer =
            transport.StartCommandServer(DebugCommandAddress, FServerPort, FServerPort, handler);
    }
    if (!FWorkThread) {
        auto thread = std::make_unique<TnvWorkThread>(this);
        thread->Tick = std::chrono::milliseconds(DebugHeartbeatTickMs);
        thread->OnTerminate = [this] { FThreadCount = 0; };
        thread->Start();
        std::lock_guard watchLock(FWatchLock); // the command server's threads wake it
        FWorkThread = std::move(thread);
    }
    FWorkThread->Activate(FDebugServerUrl, FSessionId, FApplicationTag);
    FPreviousScriptSent = false; // a new session gets the source text again
    FDebugActive = true;
}

void TnvScripter::CloseDebugSession(bool Force, const String &UserMessage) {
    if (!FDebugActive && !Force)
        return;
    FDebugActive = false;
    std::lock_guard lock(FHttpClientLock);
    try {
        if (FTransport)
            FTransport->Get(
                debugUrl(u"nvfinishdebug", {param(u"sessionid", AnsiToString(FSessionId.Str())),
                                            param(u"apptag", AnsiToString(FApplicationTag)),
                                            param(u"message", UserMessage)}));
    } catch (const std::exception &) {
        // A report the debug server does not take is lost; the run goes on.
    }
}

// ---- reports of a debugged run ----------------------------------------------------------------

String TnvScripter::sourceOf(const String &Unit) const {
    if (Unit.empty())
        return FScripter ? FScripter->SourceCode() : String();
    auto it = FUnitSources.find(LowerCaseW(Unit));
    return it == FUnitSources.end() ? String() : it->second;
}

namespace {

// The highest row of the compiled code of a text ("the row of its last instruction"); 0 for
// code without rows.
uint32_t lastRow(const engine::CompiledUnit *Unit) {
    uint32_t row = 0;
    if (Unit)
        for (const engine::Routine &r : Unit->Routines)
            for (const engine::LineEntry &le : r.Lines)
                if (le.Source == 0)
                    row = std::max(row, le.Row);
    return row;
}

} // namespace

void TnvScripter::sendSourceCode(const String &Unit) {
    if (!FDebugActive)
        return;
    std::lock_guard lock(FHttpClientLock);
    if (FPreviousScriptSent && LowerCaseW(FPreviousScript) == LowerCaseW(Unit))
        return;
    try {
        std::shared_ptr<const engine::CompiledUnit> code =
            Unit.empty() ? FScripter->CompiledModule() : FScripter->CompiledUnitNamed(Unit);
        const int64_t firstLine = int64_t(lastRow(code.get())) - 2;
        FTransport->Put(
            debugUrl(u"nvsetsourcecode", {param(u"sessionid", AnsiToString(FSessionId.Str())),
                                          param(u"apptag", AnsiToString(FApplicationTag)),
                                          param(u"server", TnvTools::GetComputerName()),
                                          param(u"port", IntToStr(FServerPort)),
                                          param(u"firstline", IntToStr(firstLine))}),
            StringToAnsi(sourceOf(Unit)), "text/plain");
        FPreviousScript = Unit;
        FPreviousScriptSent = true;
    } catch (const std::exception &) {
        // A report the debug server does not take is lost; the run goes on.
    }
}

void TnvScripter::SendCurrentSourceCode() {
    engine::DebugPosition pos;
    {
        std::lock_guard lock(FDebuggerLock);
        if (FDebugger)
            pos = FDebugger->Position();
    }
    sendSourceCode(pos.Unit);
}

void TnvScripter::sendExecutionState(const engine::DebugPosition &Position, bool Paused) {
    sendSourceCode(Position.Unit);
    if (FDebugActive) {
        std::lock_guard lock(FHttpClientLock);
        try {
            FTransport->Get(debugUrl(u"nvsetexecutionstate",
                                     {param(u"sessionid", AnsiToString(FSessionId.Str())),
                                      param(u"apptag", AnsiToString(FApplicationTag)),
                                      param(u"server", TnvTools::GetComputerName()),
                                      param(u"port", IntToStr(FServerPort)),
                                      param(u"line", IntToStr(int64_t(Position.Row) - 1)),
                                      param(u"paused", TnvConversion::BoolToStr(Paused))}));
        } catch (const std::exception &) {
            // A report the debug server does not take is lost; the run goes on.
        }
    }
    FEvaluateWatch = true;
}

void TnvScripter::SendCurrentExecutionState() {
    engine::DebugPosition pos;
    bool paused = false;
    {
        std::lock_guard lock(FDebuggerLock);
        if (!FDebugger)
            return;
        pos = FDebugger->Position();
        paused = FDebugger->Paused();
    }
    sendExecutionState(pos, paused);
    FEvaluateWatch = false;
}

void TnvScripter::SendExecutionState() {
    SendCurrentSourceCode();
    SendCurrentExecutionState();
    FEvaluateWatch = true;
}

void TnvScripter::sendWatcher() {
    std::vector<engine::WatchInfo> watches;
    {
        std::lock_guard lock(FDebuggerLock);
        if (FDebugger)
            watches = FDebugger->Watches();
    }
    // A watch added a moment ago has no value yet: it is reported once the script thread
    // has evaluated it (an empty value in between would read as its result).
    std::erase_if(watches, [](const engine::WatchInfo &w) { return !w.Enabled || !w.Evaluated; });
    if (!FDebugActive || watches.empty())
        return;
    std::lock_guard lock(FHttpClientLock);
    try {
        TnvConfigTools doc;
        doc.AllowMultiParams = true;
        for (const engine::WatchInfo &w : watches) {
            // The value as text: unassigned and null values too, and arrays or objects
            // as their kind.
            String text = w.Error;
            if (text.empty()) {
                try {
                    text = VarToStr(w.Value);
                } catch (const Exception &) {
                    text = u"(" + VarTypeAsText(w.Value.VType()) + u")";
                }
            }
            Variant value(text);
            int32_t id = doc.AddConfigParam(u"Watch", value, false, false);
            String name = u"Expression";
            Variant expression(w.Expression);
            doc.AddAttribute(id, name, expression);
        }
        FTransport->Put(
            debugUrl(u"nvsetwatcher", {param(u"sessionid", AnsiToString(FSessionId.Str()))}),
            doc.BuiltConfigString(u"nvWatcher", false, true, true), "text/xml");
    } catch (const Exception &) {
    }
}

void TnvScripter::SendCurrentWatcher() {
    sendWatcher();
}

void TnvScripter::SendException(int32_t Column, int32_t Line, const String &ErrorMessage,
                                const AnsiString &ErrorType) {
    if (!FDebugActive)
        return;
    std::lock_guard lock(FHttpClientLock);
    try {
        FTransport->Get(debugUrl(
            u"nvexception",
            {param(u"sessionid", AnsiToString(FSessionId.Str())),
             param(u"apptag", AnsiToString(FApplicationTag)),
             param(u"server", TnvTools::GetComputerName()), param(u"port", IntToStr(FServerPort)),
             param(u"line", IntToStr(Line)), param(u"column", IntToStr(Column)),
             param(u"type", AnsiToString(ErrorType)), param(u"message", ErrorMessage)}));
    } catch (const std::exception &) {
        // A report the debug server does not take is lost; the run goes on.
    }
}

// ---- the engine events of a debugged run (script thread) ---------------------------------------

void TnvScripter::ScripterOnBreakpointStop(const engine::DebugPosition &Position) {
    sendExecutionState(Position, true);
    // The script blocks now; its watches were evaluated at the stop.
    ScripterOnDebugHook();
}

void TnvScripter::ScripterOnDebugHook() {
    if (FEvaluateWatch) {
        FEvaluateWatch = false;
        SendCurrentWatcher();
    }
}

void TnvScripter::ScripterOnRuntimeError(const engine::ScriptError &Error) {
    SendException(int32_t(Error.Col()), int32_t(Error.Row()), Error.Message(), "Runtime error");
}

void TnvScripter::ScripterOnCompilerError(const engine::ScriptError &Error) {
    SendException(int32_t(Error.Col()), int32_t(Error.Row()), Error.Message(), "Compiler error");
}

Variant TnvScripter::runDebugged(const String *SubRoutine, const Variant *Input) {
    try {
        FScripter->Compile();
    } catch (const engine::ScriptError &e) {
        // The session stays open: the next run of this scripter is not debugged.
        sendSourceCode(String());
        ScripterOnCompilerError(e);
        throw;
    }
    sendSourceCode(String());
    auto dbg = std::make_unique<engine::Debugger>(*FScripter);
    engine::Debugger *d = dbg.get();
    dbg->OnStop = [this](const engine::DebugPosition &Position, engine::DebugStopReason) {
        ScripterOnBreakpointStop(Position);
    };
    dbg->OnWatchesEvaluated = [this, d] {
        if (d->Paused())
            sendExecutionState(d->Position(), true);
        else
            FEvaluateWatch = true; // the position is not known while running
        ScripterOnDebugHook();
    };
    dbg->Pause();
    for (const AnsiString &w : FSessionWatcher)
        dbg->AddWatch(AnsiToString(w));
    {
        std::lock_guard lock(FWatchLock);
        for (const String &w : FCommandWatches)
            dbg->AddWatch(w);
    }
    {
        std::lock_guard lock(FDebuggerLock);
        FDebugger = std::move(dbg);
    }
    struct SessionEnd {
        TnvScripter *s;
        ~SessionEnd() {
            s->CloseDebugSession(false, String());
            std::lock_guard lock(s->FDebuggerLock);
            s->FDebugger.reset();
        }
    } end{this};
    try {
        return runTimed(SubRoutine, Input);
    } catch (const engine::ScriptError &e) {
        ScripterOnRuntimeError(e);
        throw;
    }
}

// ---- the command server and watch requests ------------------------------------------------------

TnvDebugCommandAnswer TnvScripter::commandRequest(const String &Document, const AnsiString &Query) {
    std::lock_guard lock(FDebuggerLock);
    TnvDebugCommandTarget target;
    target.Debugger = FDebugger.get();
    target.AddWatcher = [this](const String &Expression) { QueueWatcher(Expression); };
    return HandleDebugCommand(StringToUtf8(Document), Query, FSessionId.Str(), target);
}

void TnvScripter::QueueWatcher(const String &Expression) {
    std::lock_guard lock(FWatchLock);
    FWatchExpression.push_back(Expression);
    FAddWatcher = true;
    if (FWorkThread)
        FWorkThread->Wake();
}

std::vector<String> TnvScripter::TakeWatchers() {
    std::lock_guard lock(FWatchLock);
    FAddWatcher = false;
    return std::exchange(FWatchExpression, {});
}

void TnvScripter::AddWatcher(const String &Expression) {
    {
        std::lock_guard lock(FWatchLock);
        if (std::find(FCommandWatches.begin(), FCommandWatches.end(), Expression) ==
            FCommandWatches.end())
            FCommandWatches.push_back(Expression);
    }
    std::lock_guard lock(FDebuggerLock);
    if (FDebugger)
        FDebugger->AddWatch(Expression); // compiled and evaluated on the script thread
}

// ---- the heartbeat thread ----------------------------------------------------------------------

TnvWorkThread::TnvWorkThread(TnvScripter *Scripter) : FnvScripter(Scripter) {}

TnvWorkThread::~TnvWorkThread() {
    Terminate();
}

void TnvWorkThread::Start() {
    if (FThread.joinable())
        return;
    FRunning = true;
    FThread = std::thread([this] { execute(); });
}

void TnvWorkThread::Terminate() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TnvWorkThread::Wake() {
    {
        std::lock_guard lock(FLock);
        FWoken = true;
    }
    FWake.notify_all();
}

void TnvWorkThread::Activate(const AnsiString &DebugServerUrl, const TIdType &SessionId,
                             const AnsiString &ApplicationTag) {
    std::lock_guard lock(FLock);
    FDebugServerUrl = DebugServerUrl;
    FSessionId = SessionId;
    FApplicationTag = ApplicationTag;
    FDebugActive = true;
}

bool TnvWorkThread::HeartbeatsOn() const {
    std::lock_guard lock(FLock);
    return FDebugActive;
}

void TnvWorkThread::sendHeartbeat() {
    AnsiString url;
    {
        std::lock_guard lock(FLock);
        if (!FDebugActive || FDebugServerUrl.empty())
            return;
        url = buildUrl(FDebugServerUrl, u"nvheartbeat",
                       {param(u"sessionid", AnsiToString(FSessionId.Str())),
                        param(u"apptag", AnsiToString(FApplicationTag))});
    }
    bool ok = false;
    {
        std::lock_guard lock(FnvScripter->FHttpClientLock);
        try {
            ok = FnvScripter->FTransport && FnvScripter->FTransport->Get(url).Status == 200;
        } catch (const std::exception &) {
            ok = false; // no connection to debug server
        }
    }
    if (!ok) {
        std::lock_guard lock(FLock);
        FDebugActive = false; // until the next session switches them on again
    }
}

void TnvWorkThread::execute() {
    uint64_t cycle = 0;
    std::unique_lock lock(FLock);
    while (!FStop) {
        ++cycle;
        if (cycle % 30 == 0) {
            lock.unlock();
            sendHeartbeat();
            lock.lock();
        }
        for (int ticks = 0; ticks < 10 && !FStop;) {
            if (FnvScripter->AddWatcherPending()) {
                lock.unlock();
                for (const String &e : FnvScripter->TakeWatchers())
                    FnvScripter->AddWatcher(e);
                lock.lock();
            }
            // Woken for a watch request, the tick goes on.
            if (!FWake.wait_for(lock, Tick, [this] { return FStop || FWoken; }))
                ++ticks;
            FWoken = false;
        }
    }
    lock.unlock();
    if (OnTerminate)
        OnTerminate();
    FRunning = false;
}

} // namespace nv
