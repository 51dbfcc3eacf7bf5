// The scripting area's seam set (scripting/nvScriptingSeams.h).
#include "scripting/nvScriptingSeams.h"

#include "scripting/nvScriptManagerEvo2.h"

namespace nv {

SeamSet<TnvScriptingSeams> &ScriptingSeams() {
    static SeamSet<TnvScriptingSeams> seams;
    return seams;
}

} // namespace nv
