// The upward calls of the scripting area: what the script functions, the scripter and the
// script threads need from the areas above them (imaging, net) or from their host. The program
// fills them at start-up (app/nvSeams.cpp); tests replace them for one scope
// (ScopedSeamOverride).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSeamSet.h"
#include "scripting/nvScripterEvo2_debug.h"

#include <functional>
#include <memory>

namespace nv {

class TnvScriptManager;

// The picture maker behind GetJpegIconFromFile: (FileName, Destination, Frame, FrameColor,
// BGColor, Width, Height, Centered), true when the JPEG was written.
using TnvJpegIconMaker = bool (*)(const String &, const String &, bool, int32_t, int32_t, int32_t,
                                  int32_t, bool);

struct TnvScriptingSeams {
    // The imaging area makes the pictures of GetJpegIconFromFile; without a maker it returns
    // False.
    TnvJpegIconMaker JpegIconMaker = nullptr;
    // The HTTP calls to the debug server and the local command server of remote debugging,
    // taken by every scripter at the start of its next run. Without a transport no run is
    // debugged.
    TnvDebugTransport DebugTransport;
    // Where script threads report what they could not do (a priority the process may not
    // raise); unset: standard error.
    std::function<void(const String &)> ThreadLog;
    // The script store shared by the script threads (TnvSharedScriptManager), created on the
    // first Start: unset, a store over the installation when one is present. Hosts with their
    // own tree and tests set it before the first Start; returning nullptr forbids the store.
    std::function<std::unique_ptr<TnvScriptManager>()> SharedScriptStore;
};

// The scripting area's seams in force.
SeamSet<TnvScriptingSeams> &ScriptingSeams();

} // namespace nv
