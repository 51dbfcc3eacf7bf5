// The records of the script store: loaded scripts with their includes and compiled code, and
// loaded script schemes with their steps.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nv {

namespace engine {
struct CompiledUnit;
}

// The language of a script as stored in its node.
enum TnvScriptEngine : uint8_t { nvSE_Delphi = 0, nvSE_Basic = 1, nvSE_Unknown = 2 };

// The engine's languages.
enum class TnvScriptLanguage : uint8_t { Pascal, Basic };

// Progress reports of the script libraries.
using TnvOnStatusEvent = std::function<void(const String &StatusMessage)>;

// One include of a script.
struct TnvInclude {
    String Key;        // "/norvik/Scripts/" + Name
    String Name;       // canonical key form
    String UnitName;   // last segment of Name
    AnsiString Script; // unlocked text followed by CR LF
    TnvScriptEngine Engine = nvSE_Delphi;
    TnvScriptLanguage Language = TnvScriptLanguage::Pascal;
    bool Secured = false;
    TIdType PWHash;
};
using TnvIncludes = std::vector<TnvInclude>;

// Compiled code of one include unit.
struct TnvUnitCompilation {
    String UnitName;
    RawByteString Compilation;
    // The same code decoded (shared by every run of the process) and the key of the engine
    // instances it was made for; empty when only the bytes are known.
    std::shared_ptr<const engine::CompiledUnit> Code;
    uint64_t CodeKey = 0;
};
using TnvUnitCompilations = std::vector<TnvUnitCompilation>;

// One loaded script; its index in the store is its internal script id.
struct TnvScript {
    bool Active = false;
    String Name;
    String Key;
    String SORTL;
    AnsiString Script;
    RawByteString Compilation;
    std::shared_ptr<const engine::CompiledUnit> Code; // as TnvUnitCompilation::Code
    uint64_t CodeKey = 0;
    TnvUnitCompilations UnitCompilation;
    bool Compiled = false;
    bool Secured = false;
    TnvIncludes Includes;
    TnvScriptEngine Engine = nvSE_Delphi;
    TnvScriptLanguage Language = TnvScriptLanguage::Pascal;
    String ResPool;
    TnvScriptResources Resources;
    String Info;
    TDateTime CreationDate = 0;
    TDateTime ChangeDate = 0;
    int32_t ImplementVer = 1;
    TIdType PWHash;
    bool Update = false;
};
using TnvScripts = std::vector<TnvScript>;

// One step of a script scheme.
struct TnvScriptSchemePart {
    bool Active = false;
    String Name;
    String ScriptName;
    int32_t ScriptIntId = -1;
};
using TnvScriptSchemeParts = std::vector<TnvScriptSchemePart>;

// One loaded script scheme.
struct TnvScriptScheme {
    bool Active = false;
    String Name;
    String SORTL;
    String ResourceNode;
    TnvScriptResources Resources;
    TnvScriptSchemeParts Steps;
    bool Update = false;
};
using TnvScriptSchemes = std::vector<TnvScriptScheme>;

} // namespace nv
