// The script classes of connectivity: TnvObjectContainer, TnvDataObject,
// TnvMultipartFormDataPart, TnvMultipartFormData, TnvHTTPAuthentication, TnvHTTPRequest and
// TnvHTTPResponse with their public members.
// Objects they hold are the engine's own handles, so a script that frees an object and a
// container that frees it never free it twice.
#pragma once

#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

// The library with the classes and the constants nvEM_*, nvHC_* and nvHAT_*; built once
// per process.
std::shared_ptr<const engine::Library> NetScriptClasses();

} // namespace nv
