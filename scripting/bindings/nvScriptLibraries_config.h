// Tr8ScriptLibrary: the script class TnvConfigManager (the configuration tree).
#pragma once

#include "foundation/nvBase.h"
#include "scripting/nvScriptTypes.h"

#include <memory>

namespace nv {

namespace engine {
class Library;
}

class Tr8ScriptLibrary {
public:
    // The library every scripter registers (no status event).
    static std::shared_ptr<const engine::Library> Library();
    // Defines the class and its members on Lib; the progress of Export and Import goes to
    // FOnStatus ("Exporting " / "Importing " and the node) when it is assigned.
    void Init(engine::Library &Lib) const;
    // True for the nodes DeleteNode refuses: the root (also an empty key), /norvik and its
    // ten system nodes, in any case and with or without leading and trailing slashes.
    static bool IsProtectedNode(const String &Key);

    TnvOnStatusEvent FOnStatus;
};

} // namespace nv
