// The script classes of the data objects and multipart forms: TnvObjectContainer,
// TnvDataObject, TnvMultipartFormDataPart and TnvMultipartFormData with their public members.
// Objects they hold are the engine's own handles, so a script that frees an object and a
// container that frees it never free it twice.
#pragma once

#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

// The library with the four classes and the constants nvEM_None, nvEM_Base64, nvEM_Percent;
// built once per process.
std::shared_ptr<const engine::Library> NetScriptClasses();

} // namespace nv
