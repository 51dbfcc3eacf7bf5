// PDFs written directly for probing our compiler (tests and benchmarks): pages of one line of
// text in fonts that are not embedded, or empty pages of any size.
#pragma once

#include "imaging/tests/nvImaging_pdfobjects.h"

#include <cstdio>
#include <string>
#include <vector>

namespace nv::compile_test {

// A PDF of Pages pages of Width x Height points, each with one line of text ("Page N wordM")
// in one of Fonts fonts (ProbeNNNNNN, or all named FontName when given; page i uses font
// i % Fonts), or empty when Text is false.
inline void WriteProbePdf(const std::string &Path, int Pages, int Fonts, double Width,
                          double Height, bool Text, const char *FontName = nullptr) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int f = 0; f < Fonts; ++f) {
        char font[128];
        if (FontName)
            std::snprintf(font, sizeof font, "<< /Type /Font /Subtype /Type1 /BaseFont /%s >>",
                          FontName);
        else
            std::snprintf(font, sizeof font,
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Probe%06d >>", f);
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
    imaging_test::WriteObjectsPdf(Path, objects);
}

} // namespace nv::compile_test
