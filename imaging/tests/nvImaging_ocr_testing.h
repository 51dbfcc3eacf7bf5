// Pages for the text, orientation and rotation tests, made at test time: text pages drawn by
// ImageMagick at 300 dpi (turned as asked) and PDFs written by Ghostscript.
#pragma once

#include "imaging/tests/nvImaging_testing.h"

#include <string>
#include <vector>

namespace nv::imaging_test {

// A one-line 300 dpi snippet for OCR: short enough to read in a fraction of a second.
inline bool MakeSnippet(const std::string &path, const std::string &text,
                        const std::string &extra = "") {
    return Shell("convert -size 1100x140 xc:white -fill black -font Liberation-Sans -pointsize 24 "
                 "-annotate +30+90 \"" +
                 text + "\" -density 300 -units PixelsPerInch -type Grayscale " + extra + " " +
                 path) == 0;
}

// A page with enough lines of text for the orientation detector, turned clockwise by degrees.
inline bool MakeTurnedPage(const std::string &path, int degrees, const std::string &extra = "") {
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "Invoice number 4711 dated the fifth of May for goods delivered\\n";
    return Shell("convert -size 1000x800 xc:white -fill black -font Liberation-Sans -pointsize 20 "
                 "-annotate +30+50 \"" +
                 text + "\" -density 300 -units PixelsPerInch -type Grayscale -rotate " +
                 std::to_string(degrees) + " " + extra + " " + path) == 0;
}

// A PDF with one page per text (Helvetica 24 pt); a page's text may be turned counter-clockwise
// by the degrees given for it (0 when the list is shorter).
inline bool MakeTextPdf(const std::string &path, const std::vector<std::string> &pages,
                        const std::vector<int> &turns = {}) {
    std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (size_t i = 0; i < pages.size(); ++i) {
        const int turn = i < turns.size() ? turns[i] : 0;
        ps += "gsave 300 420 translate " + std::to_string(turn) + " rotate ";
        for (int line = 0; line < 6; ++line)
            ps += "-200 " + std::to_string(200 - line * 40) + " moveto (" + pages[i] + ") show ";
        ps += "grestore showpage\n";
    }
    return PdfFromPostScript(path, ps, "-sPAPERSIZE=a4 -dAutoRotatePages=/None") == 0;
}

} // namespace nv::imaging_test
