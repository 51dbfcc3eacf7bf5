// PDFs of which some objects can never be read, for the tests of what the PDF layer and our
// compiler say about pages that lack them.
#pragma once

#include "imaging/tests/nvImaging_objstreampdfs.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nv::imaging_test {

// A PDF of Plain objects (number to text, object 1 the catalog) indexed by a cross-reference
// stream, and of Lost objects that lie in a compressed object stream behind an object that
// does not parse, so that every reading of one fails ("cannot load object"). Numbers neither
// map holds are free; the table ends after the last object, so a reference beyond it names an
// object the file never had.
inline std::string LostObjectsPdf(const std::map<int, std::string> &Plain,
                                  const std::map<int, std::string> &Lost) {
    int last = 1;
    for (const auto &[num, text] : Plain)
        last = std::max(last, num);
    for (const auto &[num, text] : Lost)
        last = std::max(last, num);
    const int stream = last + 1, broken = last + 2, xref = last + 3, size = last + 4;
    std::vector<std::pair<int, std::string>> packed = {
        {broken, "<< /Type /Annot 12345 /Contents (broken) >>"}};
    packed.insert(packed.end(), Lost.begin(), Lost.end());
    std::map<int, std::pair<int, int>> inStream;
    for (size_t i = 0; i < packed.size(); ++i)
        inStream[packed[i].first] = {stream, int(i)};
    std::map<int, std::string> objects = Plain;
    objects[stream] = ObjectStreamText(packed);
    return XrefStreamPdf(std::vector<std::pair<int, std::string>>(objects.begin(), objects.end()),
                         inStream, xref, size);
}

// A page showing "page K" in font F0 (object Font) from content object Content, under Parent;
// More is added to its dictionary, ExtraResources to its resources.
inline std::string LostObjectsPage(int Parent, int Font, int Content, const std::string &More = {},
                                   const std::string &ExtraResources = {}) {
    return "<< /Type /Page /Parent " + std::to_string(Parent) +
           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 " + std::to_string(Font) +
           " 0 R >> " + ExtraResources + ">> /Contents " + std::to_string(Content) + " 0 R" + More +
           " >>";
}

// The content stream showing "page K" (and Extra operators after it).
inline std::string LostObjectsContent(int K, const std::string &Extra = {}) {
    const std::string c = "BT /F0 14 Tf 72 700 Td (page " + std::to_string(K) + ") Tj ET" + Extra;
    return "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream";
}

} // namespace nv::imaging_test
