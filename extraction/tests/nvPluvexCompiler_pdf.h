// PDFs written directly for probing our compiler (tests and benchmarks): pages of one line of
// text in fonts that are not embedded, or empty pages of any size; pages of many font
// dictionaries over one embedded font program.
#pragma once

#include "imaging/tests/nvImaging_pdfobjects.h"

extern "C" {
#include <mupdf/fitz.h>
}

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

// A TrueType font program to embed: one the PDF library carries (about 410 KB).
inline std::string EmbeddableTrueTypeProgram() {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    if (!ctx)
        return {};
    int len = 0;
    const unsigned char *data = fz_lookup_noto_emoji_font(ctx, &len);
    std::string program = data && len > 0 ? std::string(reinterpret_cast<const char *>(data),
                                                        static_cast<size_t>(len))
                                          : std::string();
    fz_drop_context(ctx);
    return program;
}

// One font dictionary of a font page: dictionary I, object Object, goes into the page's font
// resources (Fonts) and shows the word "w<I>" in its content (Text), twenty words a line.
inline void AddFontPageWord(std::string &Fonts, std::string &Text, int I, size_t Object) {
    Fonts += " /F" + std::to_string(I) + " " + std::to_string(Object) + " 0 R";
    Text += " /F" + std::to_string(I) + " 6 Tf (w" + std::to_string(I) + ") Tj ( ) Tj";
    if (I % 20 == 19)
        Text += " 0 -8 Td";
}

// The content stream of a font page's words (Text, begun with "BT 20 820 Td"), then the page
// over the font resources Fonts, its content the object just added.
inline void AddFontPage(std::vector<std::string> &Objects, const std::string &Fonts,
                        std::string Text) {
    Text += " ET";
    Objects.push_back("<< /Length " + std::to_string(Text.size()) + " >>\nstream\n" + Text +
                      "\nendstream");
    Objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                      "<<" +
                      Fonts + " >> >> /Contents " + std::to_string(Objects.size()) + " 0 R >>");
}

// A PDF of Pages pages, each showing Dicts TrueType font dictionaries, all alike, that name one
// embedded font program (Program, stored once) through one font descriptor; dictionary i of a
// page shows the word "w<i>".
inline void WriteOneProgramFontsPdf(const std::string &Path, int Pages, int Dicts,
                                    const std::string &Program) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "",
        "<< /Length " + std::to_string(Program.size()) + " /Length1 " +
            std::to_string(Program.size()) + " >>\nstream\n" + Program + "\nendstream",
        "<< /Type /FontDescriptor /FontName /EmbeddedProbe /Flags 32 /FontBBox [-100 -300 1100 "
        "900] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 3 0 "
        "R >>"};
    std::string kids;
    for (int p = 0; p < Pages; ++p) {
        std::string fonts, text = "BT 20 820 Td";
        for (int i = 0; i < Dicts; ++i) {
            objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /EmbeddedProbe "
                              "/FirstChar 32 /LastChar 126 /Encoding /WinAnsiEncoding "
                              "/FontDescriptor 4 0 R >>");
            AddFontPageWord(fonts, text, i, objects.size());
        }
        AddFontPage(objects, fonts, text);
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count " + std::to_string(Pages) + " /Kids [" + kids + "] >>";
    imaging_test::WriteObjectsPdf(Path, objects);
}

// A PDF of one page of Dicts + 1 TrueType font dictionaries over one embedded program
// (Program), of which either the first or all but the first take the PDF library's route for
// Chinese fonts (a GBK font name, a descriptor of /Flags 4, WinAnsi), on which its load reads the
// program twice; the others have names of their own, and the route's dictionaries widths of
// their own when they are many. Dictionary i shows the word "w<i>".
inline void WriteChineseRouteFontsPdf(const std::string &Path, int Dicts, bool RouteFirst,
                                      const std::string &Program) {
    const std::string box = "/FontBBox [-100 -300 1100 900] /ItalicAngle 0 /Ascent 900 "
                            "/Descent -250 /CapHeight 700 /StemV 80";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [7 0 R] >>",
        "<< /Length " + std::to_string(Program.size()) + " /Length1 " +
            std::to_string(Program.size()) + " >>\nstream\n" + Program + "\nendstream",
        "<< /Type /FontDescriptor /FontName /Probe /Flags 4 " + box + " /FontFile2 3 0 R >>",
        "<< /Type /FontDescriptor /FontName /Probe /Flags 32 " + box + " /FontFile2 3 0 R >>"};
    std::string fonts, text = "BT 20 820 Td";
    std::vector<std::string> dicts;
    for (int i = 0; i <= Dicts; ++i) {
        const bool route = (i == 0) == RouteFirst;
        std::string widths;
        if (route && !RouteFirst) {
            widths = " /FirstChar 32 /LastChar 126 /Widths [";
            for (int c = 32; c <= 126; ++c)
                widths += std::to_string(500 + (c - 32 == i % 95) + (c == 32 ? i / 95 : 0)) + " ";
            widths += "]";
        }
        char name[16];
        std::snprintf(name, sizeof name, "/F%04d", i);
        dicts.push_back("<< /Type /Font /Subtype /TrueType /BaseFont " +
                        std::string(route ? "/#CB#CE#CC#E5" : name) + widths +
                        " /Encoding /WinAnsiEncoding /FontDescriptor " + (route ? "4" : "5") +
                        " 0 R >>");
        AddFontPageWord(fonts, text, i, 8 + size_t(i));
    }
    AddFontPage(objects, fonts, text);
    objects.insert(objects.end(), dicts.begin(), dicts.end());
    imaging_test::WriteObjectsPdf(Path, objects);
}

} // namespace nv::compile_test
