// The program's script library index, written at build time (nv-script-library-index).
#pragma once

#include "app/nvScriptLibraryRegistration.h"

#include <span>

namespace nv {

// One entry per ScriptLibrarySources() entry, in the same order.
std::span<const ScriptLibraryNames> ScriptLibraryIndex();

} // namespace nv
