// A listed writer that also calls what the list names for it through a pointer, at another
// place: only the call the list names is the listed one.
#include <cstdio>
#include <string>

namespace nv {

using Mover = int (*)(const char *, const char *);

bool rotate_report(const std::string &Path, const std::string &Old) {
    const Mover move = std::rename;
    return move(Old.c_str(), (Old + ".1").c_str()) == 0 &&
           std::rename(Path.c_str(), Old.c_str()) == 0;
}

} // namespace nv
