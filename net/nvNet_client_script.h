// TnvHTTP as a script class: the object-style HTTP client with its Request and Response
// (objects of the classes TnvHTTPRequest and TnvHTTPResponse that live inside it), Engine and
// Duration, one method per verb, Execute, and the class method Perform.
#pragma once

#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

struct TnvHTTPScriptLibrary {
    TnvHTTPScriptLibrary() = delete;
    // The class TnvHTTP and the constants nvHTTPEngine_Indy, nvHTTPEngine_WinInet and
    // nvHTTPEngine_System; built once per process. Its Request and Response are objects of
    // the classes of NetScriptClasses().
    static std::shared_ptr<const engine::Library> Library();
};

} // namespace nv
