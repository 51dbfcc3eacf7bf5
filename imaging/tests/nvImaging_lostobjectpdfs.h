// PDFs of which some objects can never be read, for the tests of what the PDF layer and our
// compiler say about pages that lack them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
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
    std::string head, body;
    std::map<int, int> index; // object to its place in the stream
    const auto add = [&](int Num, const std::string &Text) {
        index[Num] = int(index.size());
        head += std::to_string(Num) + " " + std::to_string(body.size()) + " ";
        body += Text + "\n";
    };
    add(broken, "<< /Type /Annot 12345 /Contents (broken) >>");
    for (const auto &[num, text] : Lost)
        add(num, text);
    head += "\n";
    std::map<int, std::string> objects = Plain;
    objects[stream] = "<< /Type /ObjStm /N " + std::to_string(index.size()) + " /First " +
                      std::to_string(head.size()) + " /Length " +
                      std::to_string(head.size() + body.size()) + " >>\nstream\n" + head + body +
                      "\nendstream";
    std::string pdf = "%PDF-1.7\n";
    std::vector<uint64_t> offset(size_t(size), 0);
    for (const auto &[num, text] : objects) {
        offset[size_t(num)] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    }
    const auto entry = [](std::string &Out, int Type, uint64_t Field2, int Field3) {
        Out += char(Type);
        for (int shift = 24; shift >= 0; shift -= 8)
            Out += char((Field2 >> shift) & 0xFF);
        Out += char((Field3 >> 8) & 0xFF);
        Out += char(Field3 & 0xFF);
    };
    const uint64_t xrefAt = pdf.size();
    std::string entries;
    for (int k = 0; k < size; ++k) {
        if (k == xref)
            entry(entries, 1, xrefAt, 0);
        else if (offset[size_t(k)])
            entry(entries, 1, offset[size_t(k)], 0);
        else if (index.count(k))
            entry(entries, 2, uint64_t(stream), index[k]);
        else
            entry(entries, 0, 0, k == 0 ? 65535 : 0);
    }
    pdf += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) + " >>\nstream\n" +
           entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    return pdf;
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
