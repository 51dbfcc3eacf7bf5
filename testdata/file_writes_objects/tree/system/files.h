// The script's file functions that write by the paths a script names.
#pragma once

#include <string>

namespace nv {

struct TnvFiles {
    static bool MergeFiles(const std::string &Target, const std::string &Source);
    static bool WipeFile(const std::string &Path);
};

} // namespace nv
