// The program's registration point of the script interface: every area's script libraries
// join the scripter's registration order here, where all areas are visible.
#pragma once

#include "scripting/engine/Binding.h"
#include "scripting/nvScripterEvo2.h"

#include <memory>
#include <span>

namespace nv {

// One script library of the program: its slot in the registration order and its builder.
struct ScriptLibrarySource {
    TnvScripterLibrarySlot Slot;
    engine::Library::Builder Build;
};

// Every script library of the program, in registration order.
std::span<const ScriptLibrarySource> ScriptLibrarySources();

// The top-level names of one script library, as Library::Names() gives them (the program's
// index is written at build time by nv-script-library-index).
struct ScriptLibraryNames {
    const char16_t *Library; // the library's name
    const char16_t *const *Names;
    size_t Count;
};

// Registers every script library of the program with the scripter (once per process; later
// calls do nothing). Call at start-up, before the first scripter is built. With an index (one
// entry per source, in the same order), each library is built on the first lookup of one of
// its names instead of now; without one, or with one that does not match, all are built now.
void RegisterScriptLibraries(std::span<const ScriptLibraryNames> Index = {});

} // namespace nv
