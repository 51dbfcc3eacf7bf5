// Streams held in a std::optional and a std::vector, opened where they are made in place.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nv {

void export_one(const std::string &Path) {
    std::optional<std::ofstream> out;
    out.emplace(Path);
    *out << "one\n";
}

void export_each(const std::vector<std::string> &Paths) {
    std::vector<std::ofstream> outs;
    outs.reserve(Paths.size());
    for (const std::string &p : Paths)
        outs.emplace_back(p);
}

} // namespace nv
