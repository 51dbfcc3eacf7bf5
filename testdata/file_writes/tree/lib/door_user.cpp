// Writes through the door, but the audit does not name this file.
#include "platform/nvHeldFolder.h"

void keep(const nv::platform::HeldFolder &in) {
    (void)nv::platform::replace_file(in, "kept", "text");
}
