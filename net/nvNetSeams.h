// The calls of the connectivity area into its host: where the SAP connector logs. The program
// fills them (app/, through TnvNetWeaverAPI::SetLogHandler for the run's console tools); tests
// replace them for one scope (ScopedSeamOverride).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSeamSet.h"
#include "foundation/nvTypes.h"

#include <functional>

namespace nv {

struct TnvNetSeams {
    // Where the SAP connector logs the failures of loading its library; unset: standard error.
    std::function<void(TnvLogInfoType, const String &)> SapLog;
};

// The connectivity area's seams in force.
SeamSet<TnvNetSeams> &NetSeams();

} // namespace nv
