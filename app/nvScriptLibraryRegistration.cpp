// The program's registration point of the script interface.
#include "app/nvScriptLibraryRegistration.h"

#include "app/nvSeams.h"
#include "document/nvScriptLibraries_document.h"
#include "imaging/nvImaging.h"
#include "net/nvJSON.h"
#include "net/nvMailTools.h"
#include "net/nvNetScriptClasses.h"
#include "net/nvNetScriptFunctions.h"
#include "net/nvNet_client_script.h"
#include "net/nvRemoteQuery.h"
#include "net/nvSAPEvo3.h"
#include "scripting/bindings/nvScriptLibraries_config.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/bindings/nvScriptLibraries_remotequery.h"
#include "scripting/bindings/nvScriptLibraries_toolbox.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptThread.h"
#include "scripting/nvScripterEvo2.h"

#include <mutex>

namespace nv {

namespace {

// Wraps the TnvRemoteQuery instance of the library template in a plain function, whose address
// kSources can hold as a builder like the others.
std::shared_ptr<const engine::Library> remoteQueryLibrary() {
    return TnvRQScriptLibrary::Library<TnvRemoteQuery>();
}

// In registration order; within a slot, the order of this list.
constexpr ScriptLibrarySource kSources[] = {
    {TnvScripterLibrarySlot::Common, &TnvCommonScriptFunctions::Library},
    {TnvScripterLibrarySlot::Common, &MailScriptFunctions},
    {TnvScripterLibrarySlot::Common, &NetScriptFunctions},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::Tools},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::Strings},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::Files},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::DateTime},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::Conversion},
    {TnvScripterLibrarySlot::Utility, &TnvImaging::Library},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::Norvik},
    {TnvScripterLibrarySlot::Utility, &TnvToolboxScriptLibraries::ApproxStr},
    {TnvScripterLibrarySlot::Utility, &NetScriptClasses},
    {TnvScripterLibrarySlot::Utility, &TnvHTTPScriptLibrary::Library},
    {TnvScripterLibrarySlot::Utility, &TnvSAPScriptLibrary::Library},
    {TnvScripterLibrarySlot::Classes, &Tr8ScriptLibrary::Library},
    {TnvScripterLibrarySlot::Classes, &remoteQueryLibrary},
    {TnvScripterLibrarySlot::Classes, &TnvFastXMLScriptLibrary::Library},
    {TnvScripterLibrarySlot::Classes, &TnvDocumentScriptLibrary::Library},
    {TnvScripterLibrarySlot::Classes, &TnvFastArrayScriptLibrary::Library},
    {TnvScripterLibrarySlot::JSON, &TnvJsonScriptLibrary::Library},
    {TnvScripterLibrarySlot::Threads, &TnvScriptThreadScriptLibrary::Library},
};

} // namespace

// The span points into the constant array, so it stays valid for the whole run. Positions in it
// are what ties an index entry to its source.
std::span<const ScriptLibrarySource> ScriptLibrarySources() {
    return kSources;
}

// The first call decides how the libraries are built: a later call with an index does not turn
// libraries that were built at once into deferred ones.
void RegisterScriptLibraries(std::span<const ScriptLibraryNames> Index) {
    static std::once_flag once;
    // Threads that call at the same time wait here until the first has registered everything, so
    // none returns to a half-filled registration.
    std::call_once(once, [Index] {
        // Not libraries: the upward calls of the areas below (app/nvSeams.cpp).
        InstallSeams();
        // Just the number of entries is compared: with the 21 sources above, an index of 21 defers
        // the building, while the empty default or one of 20 entries builds all now. Names are not
        // checked against the sources, so a change to the order of kSources needs a newly written
        // index as well.
        const bool deferred = Index.size() == std::size(kSources);
        // Walks the list from the front, because the order of registration is the order within a
        // slot. In the deferred case src.Build is handed on uncalled, together with the names that
        // will trigger it; otherwise it is called here and the finished library is registered.
        // Both cases use the same slot and position.
        for (size_t i = 0; i < std::size(kSources); ++i) {
            const ScriptLibrarySource &src = kSources[i];
            RegisterScripterLibrary(
                src.Slot, deferred ? engine::Library::Deferred(Index[i].Library, Index[i].Names,
                                                               Index[i].Count, src.Build)
                                   : src.Build());
        }
    });
}

} // namespace nv
