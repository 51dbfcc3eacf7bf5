// A function that reads one file and writes another through a stream the scan does not see
// (emplaced in a std::optional): the read excuses its own line alone. One that only reads, its
// calls over several lines, is no finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace nv {

void convert(const std::string &Source, const std::string &Target) {
    std::ifstream in(Source);
    std::optional<std::ofstream> out;
    out.emplace(Target);
    *out << in.rdbuf();
}

std::string read_both(const std::string &First, const std::string &Second) {
    std::ifstream in(
        First,
        std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (FILE *f = std::fopen(Second.c_str(),
                             "rb"))
        std::fclose(f);
    const int fd = ::open(Second.c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return text;
}

} // namespace nv
