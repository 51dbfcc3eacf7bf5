// A zip written by libzip by its path.
#include <zip.h>

#include <string>

namespace nv {

bool archive_report(const std::string &Zip, const std::string &Text) {
    int err = 0;
    zip_t *za = zip_open(Zip.c_str(), ZIP_CREATE, &err);
    if (!za)
        return false;
    zip_source_t *src = zip_source_buffer(za, Text.data(), Text.size(), 0);
    if (!src || zip_file_add(za, "report.txt", src, 0) < 0)
        return false;
    return zip_close(za) == 0;
}

} // namespace nv
