// The connectivity area's seam set (net/nvNetSeams.h).
#include "net/nvNetSeams.h"

namespace nv {

SeamSet<TnvNetSeams> &NetSeams() {
    static SeamSet<TnvNetSeams> seams;
    return seams;
}

} // namespace nv
