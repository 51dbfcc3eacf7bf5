// The PDF writer's finishing steps and image forms with the real SDK: mixed raster content
// looks like its source, stamped text embeds a subset, bookmarks form a tree.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

using namespace imaging_test;

// The colour of one pixel of an image file as "r,g,b" (0..255).
std::string pixel(const std::string &file, int x, int y) {
    // ImageMagick's fx channel values run from 0 to 1, so each is scaled by 255 and cut to a whole
    // number: 0.5 gives 127. The command's exit code is not looked at here; callers notice a
    // failure because the text does not match.
    std::string out;
    Shell("convert " + file + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
              std::to_string(y) + "}.b)]' info:",
          &out);
    return out;
}

TEST(PdfWriter, MixedRasterPageShowsSharpTextOverItsBackground) {
    TempDir dir;
    // The rectangle includes both corners, so pixels 50,50 and 150,100 are its outermost black
    // ones.
    ASSERT_EQ(Shell("convert -size 300x200 xc:'rgb(120,170,230)' -fill black -draw 'rectangle "
                    "50,50 150,100' -density 96 -units PixelsPerInch " +
                    (dir / "p.png")),
              0);
    TStringList list;
    list.Add(W(dir / "p.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "m.pdf"), TnvFileMetaData{}, false, true, 90, 0));
    EXPECT_EQ(Shell("qpdf --check " + (dir / "m.pdf")), 0);
    // Drawn at 96 dpi, the density given to the source image, one page pixel is one source pixel
    // and the coordinates below can be used unchanged.
    ASSERT_EQ(Shell("mutool draw -q -r 96 -o " + (dir / "r.png") + " " + (dir / "m.pdf")), 0);
    // The black box edge is exact (mask at full resolution), the background keeps its colour.
    EXPECT_EQ(pixel(dir / "r.png", 50, 50), "0,0,0");
    EXPECT_EQ(pixel(dir / "r.png", 150, 100), "0,0,0");
    // This point lies well away from the box. The background may shift a little, so it is compared
    // within 8 levels per channel rather than exactly.
    const std::string bg = pixel(dir / "r.png", 250, 160);
    int r = 0, g = 0, b = 0;
    // Stops here if fewer than three numbers were read; otherwise the zeros set above would be
    // compared as if they were a colour.
    ASSERT_EQ(std::sscanf(bg.c_str(), "%d,%d,%d", &r, &g, &b), 3) << bg;
    EXPECT_NEAR(r, 120, 8);
    EXPECT_NEAR(g, 170, 8);
    EXPECT_NEAR(b, 230, 8);
    // One pixel diagonally outside the corner: a mask that is shifted or too wide would turn it
    // black.
    EXPECT_NE(pixel(dir / "r.png", 49, 49), "0,0,0");
}

TEST(PdfWriter, StampedTextEmbedsASubsetAndKeepsTheOriginalBytesFirst) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 200x200 xc:white " + (dir / "w.png")), 0);
    TStringList list;
    list.Add(W(dir / "w.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "s.pdf"), TnvFileMetaData{}, false, false, 80, 0));
    // Size and copy are taken before stamping, because StampPDF changes s.pdf in place.
    const auto before = std::filesystem::file_size(dir / "s.pdf");
    ASSERT_EQ(Shell("cp " + (dir / "s.pdf") + " " + (dir / "orig.pdf")), 0);
    ASSERT_TRUE(
        TnvImaging::StampPDF(W(dir / "s.pdf"), u"PAID", -1, -1, 0, u"Sans", 20, 200, 0, 0, 255));
    EXPECT_EQ(Shell("qpdf --check " + (dir / "s.pdf")), 0);
    // Compares just the first "before" bytes, so the stamp has to be appended after the untouched
    // original. A result shorter than the original fails too.
    EXPECT_EQ(Shell("cmp -n " + std::to_string(before) + " " + (dir / "orig.pdf") + " " +
                    (dir / "s.pdf")),
              0);
    std::string fonts, text;
    Shell("pdffonts " + (dir / "s.pdf"), &fonts);
    // pdffonts prints the columns emb, sub and uni side by side. "yes yes yes" passes both checks,
    // while "yes no yes" (whole font embedded) and "yes yes no" (no Unicode map) fail the second.
    EXPECT_NE(fonts.find("yes yes"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("yes no"), std::string::npos) << fonts;
    Shell("pdftotext " + (dir / "s.pdf") + " -", &text);
    EXPECT_NE(text.find("PAID"), std::string::npos) << text;
    // Four glyphs of a subset cost far less than the whole font program.
    EXPECT_LT(std::filesystem::file_size(dir / "s.pdf") - before, 40000u);
}

TEST(PdfWriter, ConformanceSetsArchivePartLevelAndVersion) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 40x40 xc:red " + (dir / "c.jpg")), 0);
    TStringList list;
    list.Add(W(dir / "c.jpg"));
    // A null part means the metadata must not mention pdfaid at all; a null version means the
    // version is not checked. Where part is set, level must be set too, since it is appended to a
    // std::string.
    const struct {
        TnvPDFConformance c;
        const char *part, *level, *version;
    } cases[] = {
        // No "A" level: the file has no tagged structure.
        {nvPDF_A_1a, "1", "B", "1.4"},
        {nvPDF_A_1b, "1", "B", "1.4"},
        {nvPDF_A_2a, "2", "B", "1.7"},
        {nvPDF_A_2b, "2", "B", "1.7"},
        {nvPDF_A_2u, "2", "U", "1.7"},
        {nvPDF_A_3a, "3", "B", "1.7"},
        {nvPDF_A_3b, "3", "B", "1.7"},
        {nvPDF_A_3u, "3", "U", "1.7"},
        {nvPDF_Common, nullptr, nullptr, nullptr},
        {nvPDF_1_3, nullptr, nullptr, "1.3"},
        {nvPDF_UA_1, nullptr, nullptr, nullptr},
    };
    // Each case writes over the same a.pdf, so its metadata is read before the next round.
    for (const auto &c : cases) {
        const std::string target = dir / "a.pdf";
        ASSERT_TRUE(TnvImaging::CreatePDF(list, W(target), TnvFileMetaData{}, c.c, false, 80, 0));
        EXPECT_EQ(Shell("qpdf --check " + target), 0) << int(c.c);
        std::string meta, info;
        Shell("pdfinfo -meta " + target, &meta);
        Shell("pdfinfo " + target, &info);
        if (c.part) {
            EXPECT_NE(meta.find(std::string("<pdfaid:part>") + c.part + "</pdfaid:part>"),
                      std::string::npos)
                << int(c.c) << meta;
            EXPECT_NE(
                meta.find(std::string("<pdfaid:conformance>") + c.level + "</pdfaid:conformance>"),
                std::string::npos)
                << int(c.c) << meta;
        } else {
            EXPECT_EQ(meta.find("pdfaid"), std::string::npos) << int(c.c) << meta;
        }
        if (c.version) {
            // pdfinfo pads its labels to a fixed column, so the spaces are part of the text
            // searched for.
            EXPECT_NE(info.find(std::string("PDF version:     ") + c.version), std::string::npos)
                << int(c.c) << info;
        }
    }
}

TEST(PdfWriter, BookmarksNeedANewDocumentKnownParentsAndKnownActions) {
    TempDir dir;
    auto pdf = sdk::GdPictureSdk().CreatePDF();
    using sdk::GdPictureStatus;
    // No document exists yet: the call returns 0, which is no valid bookmark id, and the reason is
    // in GetStat.
    EXPECT_EQ(pdf->NewBookmark(0, u"early"), 0);
    EXPECT_EQ(pdf->GetStat(), GdPictureStatus::WrongState);
    ASSERT_EQ(pdf->NewPDF(), GdPictureStatus::OK);
    ASSERT_EQ(pdf->NewPage(200, 100), GdPictureStatus::OK);
    // Parent 0 puts a bookmark at the top level; any other parent must be an id already handed
    // out, and 99 is not.
    EXPECT_EQ(pdf->NewBookmark(99, u"orphan"), 0);
    EXPECT_EQ(pdf->NewActionGoTo(1, 1, 0, 0, 0, 0, 1), 0); // only position-and-zoom targets
    const int32_t top = pdf->NewBookmark(0, u"Top ä");
    const int32_t child = pdf->NewBookmark(top, u"Child");
    const int32_t far = pdf->NewBookmark(0, u"Beyond the last page");
    const int32_t go = pdf->NewActionGoTo(0, 1, 0, 0, 0, 0, 1);
    // Page 9 does not exist in this one-page document, yet making and attaching the action
    // succeeds. The missing target shows only in the saved outline.
    const int32_t beyond = pdf->NewActionGoTo(0, 9, 0, 0, 0, 0, 1);
    ASSERT_GT(top, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(pdf->SetBookmarkAction(child, go), GdPictureStatus::OK);
    EXPECT_EQ(pdf->SetBookmarkAction(far, beyond), GdPictureStatus::OK);
    // An unknown action id is refused and leaves the earlier action in place: the outline below
    // still shows the child going to page 1.
    EXPECT_EQ(pdf->SetBookmarkAction(child, 12345), GdPictureStatus::InvalidParameter);
    ASSERT_EQ(pdf->SaveToFile(W(dir / "b.pdf")), GdPictureStatus::OK);
    pdf->CloseDocument();
    pdf->Dispose();
    EXPECT_EQ(Shell("qpdf --check " + (dir / "b.pdf")), 0);
    std::string outline;
    ASSERT_EQ(Shell("mutool show " + (dir / "b.pdf") + " outline", &outline), 0);
    // The child opens page 1; a target beyond the last page gives a bookmark without action.
    EXPECT_NE(outline.find("Top \u00e4"), std::string::npos) << outline;
    // mutool indents by depth, so the second tab shows that Child sits below a top-level entry.
    EXPECT_NE(outline.find("\t\t\"Child\"\t#page=1"), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"Beyond the last page\"\t(null)"), std::string::npos) << outline;
    std::string items;
    // Still one page: the target on page 9 did not add any.
    Shell("qpdf --show-npages " + (dir / "b.pdf"), &items);
    EXPECT_EQ(items, "1\n");
}

} // namespace
} // namespace nv
