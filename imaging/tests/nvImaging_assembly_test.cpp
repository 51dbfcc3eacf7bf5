// Multipage JBIG2 from images, merging PDFs and removing empty pages, with the real SDK and
// checked with the Debian tools; damaged sources raise and leave every file as it was.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

namespace nv {
namespace {

using namespace imaging_test;

// Gives -1 when pdfinfo fails or prints no page count, which keeps an unreadable file apart from a
// PDF with 0 pages. The 6 skips the characters of "Pages:", and atoi passes over the blanks behind
// it.
int pagesOf(const std::string &pdf) {
    std::string info;
    if (Shell("pdfinfo " + pdf, &info) != 0)
        return -1;
    const size_t p = info.find("Pages:");
    return p == std::string::npos ? -1 : std::atoi(info.c_str() + p + 6);
}

// Page widths in points, in page order.
std::vector<int> widthsOf(const std::string &pdf) {
    // With -f and -l pdfinfo prints one size line for each page, such as "Page    1 size: 300 x
    // 200 pts". The 7 skips " size: " and atof stops at the blank after 300. The "Pages:" line
    // also starts with "Page" but has no " size: ". Pages after 99 are not listed, and a failed
    // run gives an empty list.
    std::string info;
    Shell("pdfinfo -f 1 -l 99 " + pdf, &info);
    std::vector<int> out;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        const size_t p = line.find(" size: ");
        if (line.rfind("Page", 0) == 0 && p != std::string::npos)
            out.push_back(int(std::lround(std::atof(line.c_str() + p + 7))));
    }
    return out;
}

// A PDF made by Ghostscript from PostScript page bodies (one per page).
void makePdf(const TempDir &dir, const std::string &name, const std::vector<std::string> &pages,
             int width = 300) {
    // The font is set once, because showpage resets the drawing state but not the font. An empty
    // body still gets its showpage and so gives a blank page. The height is 200 points for all
    // files, and the width serves as a mark to tell sources apart.
    std::string ps = "%!PS\n<< /PageSize [" + std::to_string(width) +
                     " 200] >> setpagedevice\n/Helvetica findfont 20 scalefont setfont\n";
    for (const auto &p : pages)
        ps += p + " showpage\n";
    ASSERT_EQ(PdfFromPostScript(dir / name, ps, ""), 0);
}

const std::string kText = "20 100 moveto (Some text) show";
const std::string kShape = "20 20 100 50 rectfill";

TEST(TnvImagingAssembly, MergeKeepsEveryPageInListOrder) {
    TempDir dir;
    makePdf(dir, "a.pdf", {kText}, 300);
    makePdf(dir, "b.pdf", {kText, kShape, kText}, 310);
    makePdf(dir, "c.pdf", {kShape}, 320);
    const std::string target = dir / "m.pdf";
    ASSERT_TRUE(
        TnvImaging::MergePDFs(*listOf({dir / "a.pdf", dir / "b.pdf", dir / "c.pdf"}), W(target)));
    // Each source has its own width, so the list shows both order and completeness: one page of
    // 300, three of 310, one of 320.
    EXPECT_EQ(widthsOf(target), (std::vector<int>{300, 310, 310, 310, 320}));
    EXPECT_EQ(Shell("qpdf --check " + target), 0);
    std::string info;
    Shell("pdfinfo " + target, &info);
    EXPECT_NE(info.find("Imaging SDK Version 7.2.0"), std::string::npos) << info;

    // One file is copied; an empty list does nothing.
    ASSERT_TRUE(TnvImaging::MergePDFs(*listOf({dir / "b.pdf"}), W(dir / "one.pdf")));
    // Equal bytes prove a plain copy; a file built anew by the merge would carry other document
    // data.
    EXPECT_EQ(ReadBytes(dir / "one.pdf"), ReadBytes(dir / "b.pdf"));
    // An empty list is reported by False, not by an exception, and must not leave an empty target
    // behind.
    EXPECT_FALSE(TnvImaging::MergePDFs(TStringList(), W(dir / "none.pdf")));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.pdf"));
}

TEST(TnvImagingAssembly, MergeRefusesDamagedSourcesAndTargetAmongSources) {
    TempDir dir;
    makePdf(dir, "a.pdf", {kText});
    // A valid header with no objects or cross-reference table after it: the type looks right, and
    // the damage shows only when the file is read.
    WriteBytes(dir / "bad.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
    ::testing::internal::CaptureStderr();
    // The damaged file comes last, then first, and then a source does not exist. When it comes
    // last, a good source precedes it, and still no partly merged target may remain.
    for (const auto &list : {std::vector<std::string>{dir / "a.pdf", dir / "bad.pdf"},
                             std::vector<std::string>{dir / "bad.pdf", dir / "a.pdf"},
                             std::vector<std::string>{dir / "a.pdf", dir / "gone.pdf"}}) {
        TStringList l;
        for (const auto &n : list)
            l.Add(W(n));
        EXPECT_NE(errorOf([&] { TnvImaging::MergePDFs(l, W(dir / "m.pdf")); }), "(no error)");
        EXPECT_FALSE(std::filesystem::exists(dir / "m.pdf"));
    }
    ::testing::internal::GetCapturedStderr();
    // Two entries are needed here, since a list of one file takes the copy path. The bytes are
    // read beforehand to show that the refusal comes before anything is written.
    const auto before = ReadBytes(dir / "a.pdf");
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::MergePDFs(*listOf({dir / "a.pdf", dir / "a.pdf"}), W(dir / "a.pdf"));
              }),
              "target file is also a source file (" + (dir / "a.pdf") + ")");
    EXPECT_EQ(ReadBytes(dir / "a.pdf"), before);
}

TEST(TnvImagingAssembly, EmptyPagesAreRemovedInPlace) {
    TempDir dir;
    // Two empty pages in a row catch a loop that skips a page after deleting one. The last page
    // has a shape but no text, so a count of 2 shows that drawing without text is not taken for
    // empty.
    makePdf(dir, "d.pdf", {kText, "", "", kShape});
    ASSERT_TRUE(TnvImaging::DeleteEmptyPDFPages(W(dir / "d.pdf")));
    EXPECT_EQ(pagesOf(dir / "d.pdf"), 2);
    EXPECT_EQ(Shell("qpdf --check " + (dir / "d.pdf")), 0);
    EXPECT_EQ(dir.Names().size(), 2u); // src.ps and d.pdf: no work file left
    // The rewritten file names the system as its producer.
    std::string info;
    ASSERT_EQ(Shell("pdfinfo " + (dir / "d.pdf"), &info), 0);
    EXPECT_NE(info.find("Producer:        " + StringToUtf8(TnvImaging::ProducerText)),
              std::string::npos)
        << info;

    // Nothing empty: the file is not touched.
    const auto kept = ReadBytes(dir / "d.pdf");
    // The result is True although nothing was removed; it reports that the file was handled, not
    // that it changed.
    ASSERT_TRUE(TnvImaging::DeleteEmptyPDFPages(W(dir / "d.pdf")));
    EXPECT_EQ(ReadBytes(dir / "d.pdf"), kept);

    // Only empty pages: the file goes.
    makePdf(dir, "e.pdf", {"", ""});
    ASSERT_TRUE(TnvImaging::DeleteEmptyPDFPages(W(dir / "e.pdf")));
    // With no page left there is no document to write, so the file is deleted, and the call still
    // returns True.
    EXPECT_FALSE(std::filesystem::exists(dir / "e.pdf"));

    // A file that does not exist gives False, while a damaged one raises.
    EXPECT_FALSE(TnvImaging::DeleteEmptyPDFPages(W(dir / "gone.pdf")));
    // A damaged file raises and stays as it was.
    const std::vector<uint8_t> bad{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'};
    WriteBytes(dir / "bad.pdf", bad);
    ::testing::internal::CaptureStderr();
    EXPECT_NE(errorOf([&] { TnvImaging::DeleteEmptyPDFPages(W(dir / "bad.pdf")); }), "(no error)");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(dir / "bad.pdf"), bad);
}

TEST(TnvImagingAssembly, Jbig2TakesEveryPageOfEveryTiff) {
    TempDir dir;
    // The pages are white, black, white, so a lost or swapped page changes the pattern checked
    // below.
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -size 64x48 xc:black -size 64x48 xc:white "
                    "-monochrome -compress Group4 " +
                    (dir / "three.tif")),
              0);
    ASSERT_EQ(Shell("convert -size 64x48 xc:black -monochrome " + (dir / "one.png")), 0);
    // The folder j does not exist in the new temporary folder, so CreateJBIG2 has to make it.
    const std::string target = dir / "j/out.jb2";
    ASSERT_TRUE(TnvImaging::CreateJBIG2(
        *listOf({dir / "three.tif", dir / "one.png", dir / "three.tif"}), W(target)));
    // jbig2dec writes all pages one after another into a single PBM file, which is why the checks
    // below work with offsets.
    ASSERT_EQ(Shell("jbig2dec -t pbm -o " + (dir / "all.pbm") + " " + target), 0);
    // Seven 64x48 pages of 8 bytes a row, each with a PBM header.
    const auto all = ReadBytes(dir / "all.pbm");
    // The header has 9 characters and the pixels take 8 * 48 = 384 bytes, so a page is 393 bytes
    // and the seven pages are 2751.
    const size_t page = std::string("P4\n64 48\n").size() + 8 * 48;
    ASSERT_EQ(all.size(), 7 * page);
    // Page 2 is black, page 3 white, page 4 black.
    EXPECT_EQ(all[page + page - 1], 0xFF);
    // In PBM a set bit is black. The index 2 * 393 + 392 = 1178 is the last byte of page 3,
    // counted past two whole pages.
    EXPECT_EQ(all[2 * page + page - 1], 0x00);
    EXPECT_EQ(all[3 * page + page - 1], 0xFF);

    EXPECT_FALSE(TnvImaging::CreateJBIG2(TStringList(), W(dir / "e.jb2")));
    EXPECT_EQ(
        errorOf([&] {
            // x.pdf does not exist either, yet the error names its type: types are checked before
            // files are opened.
            TnvImaging::CreateJBIG2(*listOf({dir / "one.png", dir / "x.pdf"}), W(dir / "n.jb2"));
        }),
        "invalid file type (" + (dir / "x.pdf") + ")");
    EXPECT_NE(
        errorOf([&] {
            // A source of a valid type that cannot be found raises, unlike the empty list, which
            // gives False.
            TnvImaging::CreateJBIG2(*listOf({dir / "one.png", dir / "gone.png"}), W(dir / "n.jb2"));
        }),
        "(no error)");
}

TEST(TnvImagingAssembly, BackgroundGoesUnderEveryPageInPlace) {
    TempDir dir;
    makePdf(dir, "d.pdf", {kText, kText});
    ASSERT_EQ(Shell("convert -size 60x40 xc:gray70 " + (dir / "bg.png")), 0);
    const auto bgBytes = ReadBytes(dir / "bg.png");
    for (bool fromMemory : {false, true}) {
        // The background is added in place, so the second round needs a new file; otherwise it
        // would start from a page that already has one, and the image list would no longer be two
        // entries.
        makePdf(dir, "d.pdf", {kText, kText});
        // The background comes either from a file name or from bytes, and the other argument stays
        // empty.
        ASSERT_TRUE(TnvImaging::AddPDFBackground(
            W(dir / "d.pdf"), fromMemory ? String() : W(dir / "bg.png"),
            fromMemory ? RawByteString(bgBytes.begin(), bgBytes.end()) : RawByteString()));
        const std::string pdf = dir / "d.pdf";
        EXPECT_EQ(Shell("qpdf --check " + pdf), 0);
        EXPECT_EQ(widthsOf(pdf), (std::vector<int>{300, 300}));
        std::string images, words;
        Shell("pdfimages -list " + pdf, &images);
        // The columns are page, running number, type, width and height. The number runs on through
        // the document, so image 0 is on page 1 and image 1 on page 2, each with the 60 by 40
        // pixels of bg.png.
        EXPECT_NE(images.find("   1     0 image      60    40"), std::string::npos) << images;
        EXPECT_NE(images.find("   2     1 image      60    40"), std::string::npos) << images;
        // The page's own text is drawn over the background at its place.
        Shell("pdftotext -bbox -f 1 -l 1 " + pdf + " -", &words);
        // The text was placed at x = 20, so a word box starting at 20 shows that the page was
        // neither moved nor scaled.
        EXPECT_NE(words.find("xMin=\"20."), std::string::npos) << words;
        EXPECT_NE(words.find(">Some<"), std::string::npos) << words;
    }
    EXPECT_EQ(dir.Names().size(), 3u); // src.ps, d.pdf, bg.png: no work or temporary file left

    // A source that does not exist gives False, whereas one of the wrong type raises with the
    // exact text below.
    EXPECT_FALSE(TnvImaging::AddPDFBackground(W(dir / "gone.pdf"), W(dir / "bg.png"), {}));
    EXPECT_EQ(
        errorOf([&] { TnvImaging::AddPDFBackground(W(dir / "bg.png"), W(dir / "bg.png"), {}); }),
        "invalid source file type (" + (dir / "bg.png") + ")");
    // A damaged source or a missing background raises and leaves the source as it was.
    const std::vector<uint8_t> bad{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'};
    WriteBytes(dir / "bad.pdf", bad);
    ::testing::internal::CaptureStderr();
    EXPECT_NE(
        errorOf([&] { TnvImaging::AddPDFBackground(W(dir / "bad.pdf"), W(dir / "bg.png"), {}); }),
        "(no error)");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(dir / "bad.pdf"), bad);
    // Read after the rounds above, so this is the file with its background. Both failing calls
    // below must leave exactly these bytes.
    const auto good = ReadBytes(dir / "d.pdf");
    EXPECT_NE(
        errorOf([&] { TnvImaging::AddPDFBackground(W(dir / "d.pdf"), W(dir / "none.png"), {}); }),
        "(no error)");
    EXPECT_NE(errorOf([&] { TnvImaging::AddPDFBackground(W(dir / "d.pdf"), {}, "not an image"); }),
              "(no error)");
    EXPECT_EQ(ReadBytes(dir / "d.pdf"), good);
    // The fourth name is bad.pdf, written by this test; the failed calls added none.
    EXPECT_EQ(dir.Names().size(), 4u);
}

TEST(TnvImagingAssembly, ImagePdfByCoveringImagesAndReadableText) {
    TempDir dir;
    // One grey pixel stretched over 300 by 200 points, the whole page of makePdf, which is how a
    // scan looks to the check. The small one below covers 50 by 50 points, 2500 of 60000 or about
    // 4 percent.
    const std::string scan = "gsave 300 200 scale 1 1 8 [1 0 0 1 0 0] {<80>} image grestore";
    const std::string small = "gsave 20 20 translate 50 50 scale 1 1 8 [1 0 0 1 0 0] {<80>} "
                              "image grestore";
    const std::string longText = "20 100 moveto (Recognised words of a scanned letter) show";
    const std::string eight = "20 100 moveto (Abcdefgh) show";
    const std::string three = "20 100 moveto (Abc) show";
    // Enough characters to count as text, but digits between single letters and long runs of
    // punctuation make it unreadable. Only a check for readability can tell it from longText.
    const std::string noise = "20 100 moveto (a1b2c3d4e5f6g7h) show 20 60 moveto "
                              "(.,;:!?-.,;:!?-.,;:!?-.,;:!?-.,;:!?-.,;:!?-.,;:!?-.,;:!?-.,;:!?-"
                              ".,;:!?-.,;:!?-.,;:!?) show";
    struct Case {
        const char *what;
        std::vector<std::string> pages;
        bool check, expected;
    };
    // The cases come in pairs that differ in one point: a covering image with 36 or with 8
    // characters, the same 8 with a small image, and the same page with the text check off and on.
    // Three scans before a page of text show that the answer rests on the first three pages.
    const Case cases[] = {
        {"scanned page without text", {scan}, false, true},
        {"scanned page with a text layer", {scan + " " + longText}, false, false},
        {"scanned page with 8 characters", {scan + " " + eight}, false, true},
        {"small image is no scan", {small + " " + eight}, false, false},
        {"3 characters, not looked at", {three}, false, false},
        {"3 characters, looked at", {three}, true, true},
        {"unreadable text", {noise, longText}, true, true},
        {"unreadable text not asked for", {noise, longText}, false, false},
        {"fourth page not examined", {scan, scan, scan, longText}, false, true},
        {"good text", {longText}, true, false},
    };
    for (const Case &c : cases) {
        makePdf(dir, "t.pdf", c.pages);
        EXPECT_EQ(TnvImaging::IsImagePDF(W(dir / "t.pdf"), c.check), c.expected) << c.what;
    }
    // No pages: none examined, so all of them are textless.
    ASSERT_TRUE(TnvImaging::CreatePDF(TStringList(), W(dir / "none.pdf"), {}, false, false, 80, 0));
    // An empty source list gives a PDF without pages. It counts as an image PDF, although it has
    // no image.
    EXPECT_TRUE(TnvImaging::IsImagePDF(W(dir / "none.pdf"), false));
    EXPECT_FALSE(TnvImaging::IsImagePDF(W(dir / "gone.pdf"), true));
}

TEST(TnvImagingAssembly, ExtractedImagesAreNamedByPageAndNumber) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 120x80 gradient:red-blue " + (dir / "c.jpg")), 0);
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -fill black -draw 'rectangle 5,5 30,30' "
                    "-monochrome -compress Group4 " +
                    (dir / "m.tif")),
              0);
    TStringList sources;
    for (const char *n : {"c.jpg", "m.tif"})
        sources.Add(W(dir / n));
    ASSERT_TRUE(TnvImaging::CreatePDF(sources, W(dir / "doc.pdf"), {}, false, false, 80, 0));

    TStringList names;
    // This entry must be gone afterwards: the list is cleared before the names are added, or the
    // count would be 3.
    names.Add(u"old entry");
    // The folder out does not exist yet. A name is built from the PDF's base name, the page and
    // the number of the image on that page, so doc_2_1 is the first image of page 2.
    ASSERT_TRUE(TnvImaging::ExtractPDFImages(W(dir / "doc.pdf"), W(dir / "out/"), &names));
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(StringToUtf8(names[0]), dir / "out/doc_1_1.jpg");
    EXPECT_EQ(StringToUtf8(names[1]), dir / "out/doc_2_1.tif");
    std::string info;
    Shell("identify -format '%m %wx%h;' " + (dir / "out/doc_1_1.jpg") + " " +
              (dir / "out/doc_2_1.tif"),
          &info);
    EXPECT_EQ(info, "JPEG 120x80;TIFF 64x48;");
    Shell("tiffinfo " + (dir / "out/doc_2_1.tif"), &info);
    // The bilevel page comes out still coded as Group 4, so the way into the PDF and back did not
    // turn it into another coding.
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;

    // Names already taken get a number; a path without a final delimiter loses its last part.
    ASSERT_TRUE(TnvImaging::ExtractPDFImages(W(dir / "doc.pdf"), W(dir / "out/x"), &names));
    // The files of the first run are still there, so doc_1_1 gets a suffix. Position 0 in rfind
    // makes this a test for the beginning of the name; the number itself is left open. The x of
    // "out/x" is dropped, and the files land in out.
    EXPECT_EQ(StringToUtf8(names[0]).rfind(dir / "out/doc_1_1-", 0), 0u) << StringToUtf8(names[0]);
    ASSERT_TRUE(TnvImaging::ExtractPDFImages(W(dir / "doc.pdf"), W(dir / "out/x"), nullptr));

    // The names list is passed along here too, but a PDF that does not exist yields False before
    // any extraction.
    EXPECT_FALSE(TnvImaging::ExtractPDFImages(W(dir / "gone.pdf"), W(dir / "out/"), &names));
    EXPECT_EQ(
        errorOf([&] { TnvImaging::ExtractPDFImages(W(dir / "c.jpg"), W(dir / "out/"), &names); }),
        "invalid file type (" + (dir / "c.jpg") + ")");
}

} // namespace
} // namespace nv
