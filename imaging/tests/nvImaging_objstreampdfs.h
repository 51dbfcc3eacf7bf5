// PDFs whose objects lie in compressed object streams, one of them damaged, for the tests and
// benchmarks of the bound on reading such streams again.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nv::imaging_test {

// A compressed object stream (not compressed by a filter) of Objects (number, text), in order.
inline std::string ObjectStreamText(const std::vector<std::pair<int, std::string>> &Objects) {
    std::string head, body;
    for (const auto &[num, text] : Objects) {
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
    }
    head += "\n";
    return "<< /Type /ObjStm /N " + std::to_string(Objects.size()) + " /First " +
           std::to_string(head.size()) + " /Length " + std::to_string(head.size() + body.size()) +
           " >>\nstream\n" + head + body + "\nendstream";
}

// A PDF of Plain objects (number, text; object 1 the catalog), in order, indexed by a
// cross-reference stream (object Xref) of Size entries: a plain object at its offset (or at the
// offset of the object Misplaced maps it to), an object of a compressed object stream as
// InStream places it (number to the stream and its place there), every other number free.
inline std::string XrefStreamPdf(const std::vector<std::pair<int, std::string>> &Plain,
                                 const std::map<int, std::pair<int, int>> &InStream, int Xref,
                                 int Size, const std::map<int, int> &Misplaced = {}) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<uint64_t> offset(size_t(Size), 0);
    for (const auto &[num, text] : Plain) {
        offset[size_t(num)] = pdf.size();
        pdf += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    }
    for (const auto &[num, at] : Misplaced)
        offset[size_t(num)] = offset[size_t(at)];
    const uint64_t xrefAt = pdf.size();
    std::string entries;
    const auto entry = [&entries](int Type, uint64_t Field2, int Field3) {
        entries += char(Type);
        for (int shift = 24; shift >= 0; shift -= 8)
            entries += char((Field2 >> shift) & 0xFF);
        entries += char((Field3 >> 8) & 0xFF);
        entries += char(Field3 & 0xFF);
    };
    for (int k = 0; k < Size; ++k) {
        const auto in = InStream.find(k);
        if (k == Xref)
            entry(1, xrefAt, 0);
        else if (offset[size_t(k)])
            entry(1, offset[size_t(k)], 0);
        else if (in != InStream.end())
            entry(2, uint64_t(in->second.first), in->second.second);
        else
            entry(0, 0, k == 0 ? 65535 : 0);
    }
    return pdf + std::to_string(Xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(Size) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) + " >>\nstream\n" +
           entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

// One page ("object stream break") and an outline of `items` entries kept in one compressed
// object stream (not compressed by a filter), the entry in its middle damaged when asked (a
// number where a key belongs), and no cross-reference data: MuPDF rebuilds the table and asks
// for every object. Objects 1-6 plain, the entries from 10, the stream after them.
inline std::string ObjectStreamPdf(int items, bool damaged) {
    const std::string content = "BT /F0 12 Tf 72 700 Td (object stream break) Tj ET";
    const std::vector<std::string> plain = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
        "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R "
        ">> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Outlines /First 10 0 R /Last " + std::to_string(9 + items) + " 0 R /Count " +
            std::to_string(items) + " >>"};
    std::string head, body;
    for (int i = 0; i < items; ++i) {
        const int num = 10 + i;
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += damaged && i == items / 2
                    ? "<< /Title (broken) 12345 /Next " + std::to_string(num + 1) + " 0 R >>\n"
                    : "<< /Title (Item" + std::to_string(i) + ") /Parent 6 0 R /Next " +
                          std::to_string(num + 1) + " 0 R >>\n";
    }
    head += "\n";
    std::string pdf = "%PDF-1.7\n";
    for (size_t i = 0; i < plain.size(); ++i)
        pdf += std::to_string(i + 1) + " 0 obj\n" + plain[i] + "\nendobj\n";
    pdf += std::to_string(10 + items) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(items) +
           " /First " + std::to_string(head.size()) + " /Length " +
           std::to_string(head.size() + body.size()) + " >>\nstream\n" + head + body +
           "\nendstream\nendobj\nstartxref\n0\n%%EOF\n";
    return pdf;
}

// Pages of Pages objects, each showing "page K", behind a damaged compressed object stream D
// of Items objects and a healthy one H that holds the pages and their font (neither compressed
// by a filter), indexed by a cross-reference stream. Pages 1..Damaging each name an object of D
// behind its damage (each asking makes MuPDF read D again); page Damaging+1's content is said to
// be where the catalog is, so MuPDF rebuilds the table there and has to read H again. Damaged
// false writes D whole (the control).
inline std::string StarvedObjectStreamPdf(int Items, int Damaging, int Pages, bool Damaged = true) {
    const int catalog = 1, pagesNode = 2, font = 3, damaged = 4, healthy = 5, xref = 6;
    const int page0 = 10, item0 = page0 + Pages, content0 = item0 + Items;
    const int size = content0 + Pages;
    const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
    std::vector<std::pair<int, std::string>> plain;
    plain.emplace_back(catalog, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < Pages; ++i)
        kids += ref(page0 + i) + " ";
    plain.emplace_back(pagesNode, "<< /Type /Pages /Count " + std::to_string(Pages) + " /Kids [" +
                                      kids + "] >>");
    std::vector<std::pair<int, std::string>> items, held;
    for (int i = 0; i < Items; ++i)
        items.emplace_back(item0 + i, Damaged && i == Items / 2
                                          ? "<< /Type /Annot 12345 /Contents (broken) >>"
                                          : "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] "
                                            "/Contents (d" +
                                                std::to_string(i) + ") >>");
    held.emplace_back(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < Pages; ++i)
        held.emplace_back(
            page0 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                       "<< /F0 3 0 R >> >> /Contents " +
                           ref(content0 + i) +
                           (i < Damaging ? " /Annots [" + ref(item0 + Items / 2 + 1 + i) + "]"
                                         : std::string()) +
                           " >>");
    plain.emplace_back(damaged, ObjectStreamText(items));
    plain.emplace_back(healthy, ObjectStreamText(held));
    for (int i = 0; i < Pages; ++i) {
        const std::string c = "BT /F0 14 Tf 72 700 Td (page " + std::to_string(i + 1) + ") Tj ET";
        plain.emplace_back(content0 + i, "<< /Length " + std::to_string(c.size()) +
                                             " >>\nstream\n" + c + "\nendstream");
    }
    std::map<int, std::pair<int, int>> inStream;
    inStream[font] = {healthy, 0};
    for (int i = 0; i < Pages; ++i)
        inStream[page0 + i] = {healthy, i + 1};
    for (int i = 0; i < Items; ++i)
        inStream[item0 + i] = {damaged, i};
    // Page Damaging + 1's content misplaced at the catalog.
    return XrefStreamPdf(plain, inStream, xref, size, {{content0 + Damaging, catalog}});
}

// Parts deflated (zlib) as one stream, one after another, each Count times.
struct DeflatePart {
    std::string Bytes;
    size_t Count = 1;
};
inline std::string Deflated(const std::vector<DeflatePart> &Parts) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string out;
    unsigned char buffer[1 << 14];
    const auto pump = [&](int Flush) {
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, Flush);
            out.append(reinterpret_cast<char *>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (const DeflatePart &p : Parts)
        for (size_t i = 0; i < p.Count; ++i) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p.Bytes.data()));
            z.avail_in = uInt(p.Bytes.size());
            pump(Z_NO_FLUSH);
        }
    pump(Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Pages ("page K" each) behind Streams compressed object streams whose two objects lie Pad
// bytes of blanks behind the header, deflated twice, so that a stream of a few KB inflates to
// Pad bytes and every reading of it inflates them all (MuPDF reaches the objects by a seek,
// which on a deflated stream reads forward). Every page names the second object of every
// stream in /Annots; Damaged: the first of each is damaged (a number where a key belongs), so
// that each asking reads the stream again. Names: fonts of their own a page (drawn with
// Helvetica), each a new font name for the document compiler. Indexed by a cross-reference
// stream.
inline std::string SkipObjectStreamPdf(int Streams, size_t Pad, int Pages, bool Damaged,
                                       int Names = 0) {
    const int catalog = 1, pagesNode = 2, font = 3, xref = 4, page0 = 10;
    const int content0 = page0 + Pages, stream0 = content0 + Pages, object0 = stream0 + Streams;
    const int size = object0 + 2 * Streams;
    const auto ref = [](int Num) { return std::to_string(Num) + " 0 R"; };
    std::vector<std::pair<int, std::string>> plain;
    plain.emplace_back(catalog, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids, annots;
    for (int i = 0; i < Pages; ++i)
        kids += ref(page0 + i) + " ";
    for (int j = 0; j < Streams; ++j)
        annots += ref(object0 + 2 * j + 1) + " ";
    plain.emplace_back(pagesNode, "<< /Type /Pages /Count " + std::to_string(Pages) + " /Kids [" +
                                      kids + "] >>");
    plain.emplace_back(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                             "/WinAnsiEncoding >>");
    for (int i = 0; i < Pages; ++i) {
        std::string c = "BT /F0 14 Tf 72 700 Td (page " + std::to_string(i + 1) + ") Tj ET";
        std::string fonts;
        for (int m = 0; m < Names; ++m) {
            c += "\nBT /N" + std::to_string(m) + " 8 Tf " + std::to_string(40 + 50 * (m % 10)) +
                 " " + std::to_string(650 - 12 * (m / 10)) + " Td (w" + std::to_string(m) +
                 ") Tj ET";
            fonts += " /N" + std::to_string(m) + " << /Type /Font /Subtype /Type1 /BaseFont /Nm" +
                     std::to_string(i) + "x" + std::to_string(m) + " /Encoding /WinAnsiEncoding >>";
        }
        plain.emplace_back(page0 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                      "/Resources << /Font << /F0 3 0 R" +
                                          fonts + " >> >> /Contents " + ref(content0 + i) +
                                          " /Annots [" + annots + "] >>");
        plain.emplace_back(content0 + i, "<< /Length " + std::to_string(c.size()) +
                                             " >>\nstream\n" + c + "\nendstream");
    }
    for (int j = 0; j < Streams; ++j) {
        const int a = object0 + 2 * j, b = a + 1;
        const std::string oa = Damaged ? "<< /Type /Annot 12345 /Contents (broken) >>\n"
                                       : "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] "
                                         "/Contents (a" +
                                             std::to_string(j) + ") >>\n";
        const std::string ob = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (b" +
                               std::to_string(j) + ") >>\n";
        const std::string head = std::to_string(a) + " " + std::to_string(Pad) + " " +
                                 std::to_string(b) + " " + std::to_string(Pad + oa.size()) + "\n";
        const size_t chunk = std::max<size_t>(1, std::min<size_t>(Pad, 1 << 16));
        const std::string once = Deflated({{head},
                                           {std::string(chunk, ' '), Pad / chunk},
                                           {std::string(Pad % chunk, ' ')},
                                           {oa + ob}});
        const std::string twice = Deflated({{once}});
        plain.emplace_back(stream0 + j, "<< /Type /ObjStm /N 2 /First " +
                                            std::to_string(head.size()) +
                                            " /Filter [/FlateDecode /FlateDecode] /Length " +
                                            std::to_string(twice.size()) + " >>\nstream\n" + twice +
                                            "\nendstream");
    }
    std::map<int, std::pair<int, int>> inStream;
    for (int k = object0; k < size; ++k)
        inStream[k] = {stream0 + (k - object0) / 2, (k - object0) % 2};
    return XrefStreamPdf(plain, inStream, xref, size);
}

} // namespace nv::imaging_test
