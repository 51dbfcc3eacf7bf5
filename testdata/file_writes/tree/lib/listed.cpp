// A function whose writes by path are listed, one more made than listed.
#include <cstdio>

void export_table(const char *path, const char *backup) {
    if (FILE *f = std::fopen(path, "w"))
        std::fclose(f);
    if (FILE *f = std::fopen(backup, "ab"))
        std::fclose(f);
}
