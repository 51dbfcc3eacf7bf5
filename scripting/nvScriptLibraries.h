// TnvScriptEngineHandler: the engine object that a running script sees as nvScriptEngine:
// its resources, names, engine version, application, service instance and logging.
// TnvCommonScriptFunctions: the global functions, constants and the variable HTTPTIMEOUT that
// every script calls without a prefix.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/nvProcessState.h"

#include "scripting/nvScriptTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace nv {

class TnvConsoleTools;
class TnvDevLog;
namespace engine {
class Engine;
class HostObject;
class Library;
} // namespace engine

// Where SetResource may write back to the configuration tree.
enum TnvScriptEngineHandlerContext : uint8_t { nvSEHC_Server = 0, nvSEHC_Client = 1 };

class TnvScriptEngineHandler {
public:
    TnvScriptEngineHandler() = default;
    // Empties the resource lists; the script can no longer reach the object afterwards.
    ~TnvScriptEngineHandler();
    TnvScriptEngineHandler(const TnvScriptEngineHandler &) = delete;
    TnvScriptEngineHandler &operator=(const TnvScriptEngineHandler &) = delete;

    // Publishes the object on Scripter as nvScriptEngine. Raises without an engine instance.
    void Init();

    // ---- script members ----
    // The Content of the first resource named Name (one leading "/" dropped; exact
    // comparison) among the script's, then the scheme's, then the project's; else Default.
    Variant GetResource(const String &Name, const Variant &Default) const;
    // Sets the resource Name; in the server context with Persist also stores it in the
    // configuration tree. False when the name has no property part or the write fails.
    bool SetResource(const String &Name, const Variant &Value, bool Persist = true);
    // "6.0.0".
    String EngineVersion() const { return u"6.0.0"; }
    // AppName in upper case.
    String Application() const;
    // Logs Text with a numeric type (0..22, else unknown) or a type word, origin user;
    // returns the console tools' line (empty without console tools).
    String Log(const Variant &Type, const Variant &Text);

    TnvScriptResources ScriptResources;
    TnvScriptResources SchemeResources;
    TnvScriptResources ProjectResources;
    String ScriptName;
    String ScriptKey;
    String SchemeName;
    String ScriptInfo;
    String AppName;
    TnvConsoleTools *ConsoleTools = nullptr;
    engine::Engine *Scripter = nullptr;
    TnvScriptEngineHandlerContext Context = nvSEHC_Server;
    TnvDevLog *DevLog = nullptr;
    // Writes a property value to the configuration tree (node, property name, value); the
    // default writer opens a configuration-tree object on the installation's database.
    std::function<bool(const String &Node, const String &Property, const Variant &Value)>
        ResourceWriter;

    // When the handler's ScriptResources must be the store record's list itself (not a
    // copy), the creator points this at it; the handler then works on that list.
    TnvScriptResources *SharedScriptResources = nullptr;

private:
    TnvScriptResources &scriptRes() {
        return SharedScriptResources ? *SharedScriptResources : ScriptResources;
    }
    const TnvScriptResources &scriptRes() const {
        return SharedScriptResources ? *SharedScriptResources : ScriptResources;
    }
    engine::HostObject *published_ = nullptr;
};

// Writes one property to the configuration tree of the installation (table
// "nv_configuration", exceptions off); false on failure.
bool WriteConfigTreeValue(const String &Node, const String &Property, const Variant &Value);

// The library of global script functions. Built once per process and shared by every engine
// instance; the scripter adds it in its Common slot.
class TnvCommonScriptFunctions {
public:
    // The library: the global functions, the constants and HTTPTIMEOUT.
    static std::shared_ptr<const engine::Library> Library();
    // Declares the functions, then the constants and the variable, on Lib.
    static void Init(engine::Library &Lib);

    // The read timeout of the HTTP functions in milliseconds: one value for the whole
    // process (1800000 at start), which scripts read and assign as HTTPTIMEOUT. The setter
    // returns the value before; a test sets it for a scope (HttpTimeoutScope).
    static int32_t HTTPTIMEOUT() noexcept;
    static int32_t SetHTTPTIMEOUT(int32_t Value) noexcept;
    using HttpTimeoutScope = ScopedProcessState<int32_t, &SetHTTPTIMEOUT>;

    // Maps the registry root identifiers of scripts (1, 2, 4, 8, 15) to registry roots;
    // raises "invalid internal HKEY id" for any other number.
    static uint32_t InternalHKeyToHKey(int32_t HKeyId);

    // The console tools ShowMessage logs through (none: it writes to standard output only);
    // returns the one set before. A run (or a test) sets it for a scope: ConsoleScope.
    static TnvConsoleTools *SetConsoleTools(TnvConsoleTools *ConsoleTools) noexcept;
    using ConsoleScope = ScopedProcessState<TnvConsoleTools *, &SetConsoleTools>;

    // Status callback of the library object; no global function calls it.
    TnvOnStatusEvent FOnStatus;
};

} // namespace nv
