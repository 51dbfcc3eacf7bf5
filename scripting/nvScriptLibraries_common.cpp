// TnvCommonScriptFunctions: the library object, HTTPTIMEOUT and the registry root mapping.
#include "foundation/nvExceptions.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptLibraries_common_internal.h"
#include "system/nvRegistry.h"

#include <atomic>

namespace nv {

namespace {
std::atomic<int32_t> g_httpTimeout{1800000};
std::atomic<TnvConsoleTools *> g_consoleTools{nullptr};
} // namespace

TnvConsoleTools *common_functions::consoleTools() noexcept {
    return g_consoleTools.load(std::memory_order_acquire);
}

TnvConsoleTools *TnvCommonScriptFunctions::SetConsoleTools(TnvConsoleTools *ConsoleTools) noexcept {
    return g_consoleTools.exchange(ConsoleTools, std::memory_order_acq_rel);
}

int32_t TnvCommonScriptFunctions::HTTPTIMEOUT() noexcept {
    return g_httpTimeout.load(std::memory_order_relaxed);
}

int32_t TnvCommonScriptFunctions::SetHTTPTIMEOUT(int32_t Value) noexcept {
    return g_httpTimeout.exchange(Value, std::memory_order_relaxed);
}

uint32_t TnvCommonScriptFunctions::InternalHKeyToHKey(int32_t HKeyId) {
    switch (HKeyId) {
    case 1:
        return HKEY_CLASSES_ROOT;
    case 2:
        return HKEY_LOCAL_MACHINE;
    case 4:
        return HKEY_CURRENT_USER;
    case 8:
        return HKEY_USERS;
    case 15:
        return HKEY_CURRENT_CONFIG;
    default:
        throw Exception(std::string_view("invalid internal HKEY id"));
    }
}

void TnvCommonScriptFunctions::Init(engine::Library &Lib) {
    using namespace common_functions;
    addProcesses(Lib);
    addRegistry(Lib);
    addFiles(Lib);
    addText(Lib);
    addConversions(Lib);
    addPrivateStrings(Lib);
    addConstants(Lib);
}

std::shared_ptr<const engine::Library> TnvCommonScriptFunctions::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvCommonScriptFunctions");
        Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
