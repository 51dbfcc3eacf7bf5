// A writer added past the door: a file opened by its path with std::ofstream.
#include <fstream>
#include <string>

void save_report(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A stream passed in is no file opened here.
void write_to(std::ofstream &out, const std::string &text) {
    out << text;
}
