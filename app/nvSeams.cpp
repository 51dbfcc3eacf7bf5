// The program's seams: every upward call of the areas below app/ is filled here.
#include "app/nvSeams.h"

#include "config/nvConfigSeams.h"
#include "imaging/nvGraphics.h"
#include "net/nvClassFactory.h"
#include "net/nvHTTPServer.h"
#include "scripting/nvScriptingSeams.h"

namespace nv {

void InstallSeams() {
    ConfigSeams().Update([](TnvConfigSeams &s) { s.ServiceRequest = &HttpServiceRequest; });
    ScriptingSeams().Update([](TnvScriptingSeams &s) {
        s.JpegIconMaker = &TnvGraphics::GetJpegIconFromFile;
        s.DebugTransport = HttpDebugTransport();
    });
    // The SAP connector's log (NetSeams) follows the run's console tools: the run sets it.
}

} // namespace nv
