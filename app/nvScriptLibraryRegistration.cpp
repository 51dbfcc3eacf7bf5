// The program's registration point of the script interface.
#include "app/nvScriptLibraryRegistration.h"

#include "scripting/bindings/nvScriptLibraries_config.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/bindings/nvScriptLibraries_remotequery.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScripterEvo2.h"

#include <mutex>

namespace nv {

void RegisterScriptLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One line per library, in the slot of the registration order it belongs to:
        // RegisterScripterLibrary(TnvScripterLibrarySlot::..., Xxx::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Common,
                                TnvCommonScriptFunctions::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes, Tr8ScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes, TnvRQScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes,
                                TnvFastXMLScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes,
                                TnvFastArrayScriptLibrary::Library());
    });
}

} // namespace nv
