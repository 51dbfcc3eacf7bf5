// Pages made at test time with ImageMagick for the clean-up and mark-reading tests (noisy,
// lined, skewed, negated and bordered pages, forms with boxes and ovals), and what a test
// reads back from an image through the real SDK.
#pragma once

#include "imaging/nvImaging.h"
#include "imaging/tests/nvImaging_testing.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nv::imaging_test {

// Runs ImageMagick's convert with Args; true on success.
inline bool Magick(const std::string &Args) {
    return Shell("convert " + Args) == 0;
}

// A white page of W x H pixels at 300 dpi with the drawing Draw (convert options) saved to
// Path; Finish are the options applied before writing (e.g. "-type bilevel").
inline bool MakePage(const std::string &Path, int W, int H, const std::string &Draw,
                     const std::string &Finish = "") {
    return Magick("-size " + std::to_string(W) + "x" + std::to_string(H) +
                  " xc:white -units PixelsPerInch -density 300 " + Draw + " " + Finish + " " +
                  Path);
}

// Options of a bilevel G4 TIFF.
inline const std::string kBilevel = "-type bilevel -compress Group4";

// Black "words" in ten lines of a 1000 x 800 page (pixels), as convert drawing options.
inline std::string TextBlocks() {
    std::string d = "-fill black -stroke none";
    for (int line = 0; line < 10; ++line)
        for (int word = 0; word < 6; ++word) {
            const int x = 80 + word * 140, y = 80 + line * 65;
            d += " -draw \"rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                 std::to_string(x + 110) + "," + std::to_string(y + 24) + "\"";
        }
    return d;
}

// Box and oval layout of the test form (pixels at 300 dpi; a pixel is 4.8 twips).
struct FormBox {
    int X, Y, W, H;
    bool Oval;
};
// Filled box, crossed box, empty box, filled oval, empty oval, box with a faint tick.
inline const std::vector<FormBox> &FormBoxes() {
    static const std::vector<FormBox> boxes{{150, 150, 75, 75, false}, {300, 150, 75, 75, false},
                                            {450, 150, 75, 75, false}, {150, 400, 100, 60, true},
                                            {300, 400, 100, 60, true}, {600, 150, 75, 75, false}};
    return boxes;
}

// The form's drawing options; Marks: which boxes are marked (filled, crossed or ticked).
inline std::string FormDrawing(const std::vector<bool> &Marks) {
    const auto &b = FormBoxes();
    auto n = [](int v) { return std::to_string(v); };
    std::string d = "-fill none -stroke black -strokewidth 3";
    for (const FormBox &f : b)
        d += f.Oval ? " -draw \"ellipse " + n(f.X + f.W / 2) + "," + n(f.Y + f.H / 2) + " " +
                          n(f.W / 2) + "," + n(f.H / 2) + " 0,360\""
                    : " -draw \"rectangle " + n(f.X) + "," + n(f.Y) + " " + n(f.X + f.W) + "," +
                          n(f.Y + f.H) + "\"";
    auto marked = [&](size_t i) { return i < Marks.size() && Marks[i]; };
    if (marked(0))
        d += " -fill black -draw \"rectangle 150,150 225,225\" -fill none";
    if (marked(1))
        d += " -strokewidth 6 -draw \"line 305,155 370,220\" -draw \"line 370,155 305,220\""
             " -strokewidth 3";
    if (marked(3))
        d += " -fill black -draw \"ellipse 200,430 50,30 0,360\" -fill none";
    if (marked(5))
        d += " -strokewidth 5 -draw \"line 615,195 635,215\" -draw \"line 635,215 665,160\""
             " -strokewidth 3";
    return d;
}

// The zone of form box I in twips.
inline TRect FormZone(size_t I) {
    const FormBox &f = FormBoxes()[I];
    auto tw = [](int px) { return int32_t(px * 1440 / 300); };
    return TRect{tw(f.X), tw(f.Y), tw(f.X + f.W), tw(f.Y + f.H)};
}

// What a test reads back from page Page of an image file.
struct PageStats {
    int32_t Width = 0, Height = 0, BitDepth = 0;
    float XRes = 0, YRes = 0;
    uint32_t Compression = 0;
    int64_t Dark = 0;       // pixels darker than mid grey
    int32_t MaxRowDark = 0; // the most dark pixels in one row
    int32_t MaxColDark = 0; // the most dark pixels in one column
    int32_t Pages = 0;
};

inline PageStats ReadPage(const std::string &Path, int32_t Page = 1) {
    PageStats s;
    auto img = sdk::CreateRealGdPictureSdk()->CreateImaging();
    const int32_t id = img->TiffCreateMultiPageFromFile(W(Path));
    if (id == 0) {
        ADD_FAILURE() << "cannot load " << Path;
        return s;
    }
    s.Pages = std::max(1, img->TiffGetPageCount(id));
    img->TiffSelectPage(id, Page);
    s.Width = img->GetWidth(id);
    s.Height = img->GetHeight(id);
    s.BitDepth = img->GetBitDepth(id);
    s.XRes = img->GetHorizontalResolution(id);
    s.YRes = img->GetVerticalResolution(id);
    s.Compression = img->GetTiffCompression(id);
    std::vector<uint8_t> px;
    img->GetPixelArrayByte8bpp(id, px);
    std::vector<int32_t> cols(size_t(s.Width), 0);
    for (int32_t y = 0; y < s.Height; ++y) {
        int32_t row = 0;
        for (int32_t x = 0; x < s.Width; ++x)
            if (px[size_t(y) * size_t(s.Width) + size_t(x)] < 128) {
                ++row;
                ++cols[size_t(x)];
            }
        s.Dark += row;
        s.MaxRowDark = std::max(s.MaxRowDark, row);
    }
    for (int32_t c : cols)
        s.MaxColDark = std::max(s.MaxColDark, c);
    img->ReleaseGdPictureImage(id);
    img->Dispose();
    return s;
}

} // namespace nv::imaging_test
