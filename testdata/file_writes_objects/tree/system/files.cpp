// Listed writers by path, called only from the script's areas.
#include "system/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace nv {

bool TnvFiles::MergeFiles(const std::string &Target, const std::string &Source) {
    const int fd = ::open(Target.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    return fd >= 0 && !Source.empty() && ::close(fd) == 0;
}

bool TnvFiles::WipeFile(const std::string &Path) {
    return ::unlink(Path.c_str()) == 0;
}

} // namespace nv
