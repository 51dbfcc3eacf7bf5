// The program's own version information, compiled in from the build (CMake's project()).
#pragma once

#include <string>

namespace nv::platform {

struct ProgramVersion {
    unsigned major = 0, minor = 0, revision = 0, build = 0;
};

// The four numbers of the build's version ("0.1.0" gives 0.1.0.0).
ProgramVersion program_version();
// The version text as the build gives it ("0.1.0").
std::string program_version_text();
// Product name, description and copyright line of the program.
std::string program_product_name();
std::string program_description();
std::string program_copyright();

} // namespace nv::platform
