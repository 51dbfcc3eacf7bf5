// The configuration area's seam set (config/nvConfigSeams.h).
#include "config/nvConfigSeams.h"

namespace nv {

SeamSet<TnvConfigSeams> &ConfigSeams() {
    static SeamSet<TnvConfigSeams> seams;
    return seams;
}

} // namespace nv
