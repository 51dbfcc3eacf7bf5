// PDFs written directly for probing our compiler (tests and benchmarks): pages of one line of
// text in fonts that are not embedded, or empty pages of any size.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace nv::compile_test {

// A PDF of Pages pages of Width x Height points, each with one line of text ("Page N wordM")
// in one of Fonts fonts (ProbeNNNNNN; page i uses font i % Fonts), or empty when Text is false.
inline void WriteProbePdf(const std::string &Path, int Pages, int Fonts, double Width,
                          double Height, bool Text) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int f = 0; f < Fonts; ++f) {
        char font[64];
        std::snprintf(font, sizeof font, "<< /Type /Font /Subtype /Type1 /BaseFont /Probe%06d >>",
                      f);
        objects.emplace_back(font);
    }
    std::string kids;
    for (int p = 0; p < Pages; ++p) {
        const size_t page = objects.size() + 1;
        const int font = Fonts ? 3 + p % Fonts : 0;
        char head[256];
        std::snprintf(head, sizeof head, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g]",
                      Width, Height);
        if (!Text) {
            objects.push_back(std::string(head) + " >>");
        } else {
            const std::string text = "BT /F0 12 Tf 72 700 Td (Page " + std::to_string(p + 1) +
                                     " word" + std::to_string(p) + ") Tj ET";
            objects.push_back(std::string(head) + " /Resources << /Font << /F0 " +
                              std::to_string(font) + " 0 R >> >> /Contents " +
                              std::to_string(page + 1) + " 0 R >>");
            objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                              "\nendstream");
        }
        kids += std::to_string(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count " + std::to_string(Pages) + " /Kids [" + kids + "] >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(Path, std::ios::binary) << pdf;
}

} // namespace nv::compile_test
