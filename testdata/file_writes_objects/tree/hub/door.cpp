// Writes through the door: a function the audit names, and one added since that it does not.
#include "platform/nvHeldFolder.h"

namespace nv {

bool keep_old(const platform::HeldFolder &In) {
    return platform::replace_file(In, "old.txt", "old").done();
}

bool keep_new(const platform::HeldFolder &In) {
    return platform::replace_file(In, "new.txt", "new").done();
}

} // namespace nv
