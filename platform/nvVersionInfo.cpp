// The program's version information from the build's compile definitions.
#include "platform/nvVersionInfo.h"

#include <cstdlib>

#ifndef NV_PROGRAM_VERSION
#define NV_PROGRAM_VERSION "0.0.0"
#endif
#ifndef NV_PROGRAM_NAME
#define NV_PROGRAM_NAME "nvautomationbatch"
#endif
#ifndef NV_PROGRAM_DESCRIPTION
#define NV_PROGRAM_DESCRIPTION ""
#endif

namespace nv::platform {

ProgramVersion program_version() {
    unsigned parts[4] = {0, 0, 0, 0};
    const char *p = NV_PROGRAM_VERSION;
    for (int i = 0; i < 4 && *p; ++i) {
        char *end = nullptr;
        parts[i] = static_cast<unsigned>(std::strtoul(p, &end, 10));
        p = (*end == '.') ? end + 1 : end;
        if (end == p && *p != '\0')
            break;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

std::string program_version_text() {
    return NV_PROGRAM_VERSION;
}
std::string program_product_name() {
    return NV_PROGRAM_NAME;
}
std::string program_description() {
    return NV_PROGRAM_DESCRIPTION;
}
std::string program_copyright() {
    return "Copyright (c) norvik";
}

} // namespace nv::platform
