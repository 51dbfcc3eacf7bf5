// Writes through the door, reached through a header of its own, and the audit does not name it.
#include "lib/door_header.h"

void keep_indirectly(const nv::platform::HeldFolder &in) {
    (void)nv::platform::replace_file(in, "kept", "text");
}
