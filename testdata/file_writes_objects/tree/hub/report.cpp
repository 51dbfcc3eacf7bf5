// A listed writer whose call is aimed at another path than the list says.
#include <cstdio>
#include <string>

namespace nv {

void write_report(const std::string &Path, const std::string &Backup) {
    (void)Path;
    if (FILE *f = std::fopen(Backup.c_str(), "w"))
        std::fclose(f);
}

} // namespace nv
