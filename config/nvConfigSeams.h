// The upward calls of the configuration area: what the configuration tree needs from the areas
// above it or from its host. The program fills them at start-up (app/nvSeams.cpp); tests replace
// them for one scope (ScopedSeamOverride).
#pragma once

#include "config/nvConfigManager.h"
#include "foundation/nvSeamSet.h"

#include <functional>
#include <vector>

namespace nv {

struct TnvConfigSeams {
    // Where each configuration tree takes its settings from: TnvConfigManager::ReadDbSettings
    // unless replaced (tests give their own database and shorter intervals).
    std::function<TnvConfigDbSettings()> DbSettingsReader = &TnvConfigManager::ReadDbSettings;
    // The HTTP GET behind TnvConfigManager::RegisterServiceToChangeEvent: RootUrl, path and
    // "name=value" parameters (encoded for service URLs); returns the status code. The
    // connectivity area provides it; unset, the registration fails.
    std::function<int32_t(const String &RootUrl, const String &Path,
                          const std::vector<String> &Parameters)>
        ServiceRequest;
};

// The configuration area's seams in force.
SeamSet<TnvConfigSeams> &ConfigSeams();

} // namespace nv
