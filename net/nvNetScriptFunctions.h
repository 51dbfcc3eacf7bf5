// The global script functions of connectivity: HttpGet, HttpPost, HttpPut, EncodeUrl, BuildUrl
// and XSSProtection. The program registers this library in the scripter's Common slot next to
// TnvCommonScriptFunctions; the HTTP functions read its HTTPTIMEOUT as their read timeout.
#pragma once

#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

// Built once per process.
std::shared_ptr<const engine::Library> NetScriptFunctions();

} // namespace nv
