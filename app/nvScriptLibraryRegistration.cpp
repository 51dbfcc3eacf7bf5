// The program's registration point of the script interface.
#include "app/nvScriptLibraryRegistration.h"

#include "imaging/nvGraphics.h"
#include "imaging/nvImaging.h"
#include "net/nvClassFactory.h"
#include "net/nvHTTPServer.h"
#include "net/nvJSON.h"
#include "net/nvMailTools.h"
#include "net/nvNetScriptClasses.h"
#include "net/nvNetScriptFunctions.h"
#include "net/nvRemoteQuery.h"
#include "net/nvSAPEvo3.h"
#include "scripting/bindings/nvScriptLibraries_config.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/bindings/nvScriptLibraries_remotequery.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptThread.h"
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
        // Not a library: GetJpegIconFromFile draws its pictures with the imaging area.
        TnvCommonScriptFunctions::SetJpegIconMaker(&TnvGraphics::GetJpegIconFromFile);
        RegisterScripterLibrary(TnvScripterLibrarySlot::Common, MailScriptFunctions());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Common, NetScriptFunctions());
        // Not a library: the configuration tree's service requests go over the net transfers.
        InstallServiceRequests();
        // Not a library either: remote debugging of scripts over the HTTP client and server.
        InstallScripterDebugTransport();
        RegisterScripterLibrary(TnvScripterLibrarySlot::Utility, TnvImaging::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Utility, NetScriptClasses());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Utility, TnvSAPScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes, Tr8ScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes,
                                TnvRQScriptLibrary::Library<TnvRemoteQuery>());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes,
                                TnvFastXMLScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Classes,
                                TnvFastArrayScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::JSON, TnvJsonScriptLibrary::Library());
        RegisterScripterLibrary(TnvScripterLibrarySlot::Threads,
                                TnvScriptThreadScriptLibrary::Library());
    });
}

} // namespace nv
