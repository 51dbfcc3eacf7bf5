// A PDF written from its objects, for tests and benchmarks that need a PDF of a given shape.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace nv::imaging_test {

// A PDF written by hand from its objects (numbered from 1, the first the catalog). Extra is
// written after them (another definition of an object, say); the cross-reference table's
// offset of object Broken (0: none) points at object 1 instead, so that the PDF library rebuilds
// its table when it reads that object.
inline void WriteObjectsPdf(const std::string &path, const std::vector<std::string> &objs,
                            const std::string &Extra = {}, size_t Broken = 0) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    pdf += Extra;
    if (Broken && Broken <= offsets.size())
        offsets[Broken - 1] = offsets[0];
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << pdf;
}

} // namespace nv::imaging_test
