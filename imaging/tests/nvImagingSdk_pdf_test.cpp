// The PDF object of the real SDK: loading, page count, page text and rendering of a PDF that
// Ghostscript makes, and the failures of missing, broken and oversized input.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/tests/nvImaging_objstreampdfs.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"
#include "platform/nvSanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

TEST(ImagingSdkPdf, LoadsCountsReadsAndRenders) {
    TempDir dir;
    const std::string pdf = dir / "t.pdf";
    ASSERT_EQ(PdfFromPostScript(pdf, "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                                     "72 700 moveto (Hello PDF) show showpage\n"
                                     "72 700 moveto (Second page) show showpage\n"),
              0);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto img = factory->CreateImaging();
    ASSERT_EQ(doc->LoadFromFile(W(pdf), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 2);
    EXPECT_EQ(doc->SelectPage(2), GdPictureStatus::OK);
    EXPECT_NE(StringToUtf8(doc->GetPageText()).find("Second page"), std::string::npos);
    EXPECT_NEAR(doc->GetPageWidth(), 595, 1);
    EXPECT_NEAR(doc->GetPageHeight(), 842, 1);
    EXPECT_EQ(doc->SelectPage(3), GdPictureStatus::InvalidParameter);

    int32_t id = doc->RenderPageToGdPictureImage(144, true);
    ASSERT_NE(id, 0);
    EXPECT_NEAR(img->GetWidth(id), 595 * 2, 2);
    EXPECT_EQ(img->GetHorizontalResolution(id), 144.0f);
    EXPECT_EQ(img->GetBitDepth(id), 24);
    // Text was drawn: the page has dark pixels.
    std::vector<uint8_t> px;
    ASSERT_EQ(img->GetPixelArrayByte8bpp(id, px), GdPictureStatus::OK);
    EXPECT_NE(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v < 100; }), 0);
    img->ReleaseGdPictureImage(id);

    // The render size is checked against the pixel budget before anything is drawn.
    {
        sdk::ScopedPixelBudget budget(1000 * 1000);
        EXPECT_EQ(doc->RenderPageToGdPictureImage(600, true), 0);
        EXPECT_EQ(doc->GetStat(), GdPictureStatus::OutOfMemory);
    }
    EXPECT_EQ(doc->RenderPageToGdPictureImage(0, true), 0);

    // Two documents merged into a third.
    auto other = factory->CreatePDF();
    ASSERT_EQ(other->LoadFromFile(W(pdf), true), GdPictureStatus::OK);
    auto merged = doc->Merge2Documents(*doc, *other);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->GetPageCount(), 4);
    ASSERT_EQ(merged->SaveToFile(W(dir / "merged.pdf")), GdPictureStatus::OK);
    std::string info;
    ASSERT_EQ(Shell("pdfinfo " + (dir / "merged.pdf"), &info), 0);
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    other->CloseDocument();
    EXPECT_FALSE(doc->Merge2Documents(*doc, *other));
    EXPECT_EQ(doc->GetStat(), GdPictureStatus::WrongState);
    EXPECT_EQ(doc->CloseDocument(), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 0);
    EXPECT_EQ(doc->GetStat(), GdPictureStatus::WrongState);

    WriteBytes(dir / "junk.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
    ::testing::internal::CaptureStderr();
    EXPECT_NE(doc->LoadFromFile(W(dir / "junk.pdf"), false), GdPictureStatus::OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(doc->LoadFromFile(W(dir / "missing.pdf"), false), GdPictureStatus::FileNotFound);
    doc->Dispose();
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

TEST(ImagingSdkPdf, BuildsAPdfFromImagesWithDocumentInformation) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 850x1100 xc:white -fill black -draw 'rectangle 100,100 700,300' "
                    "-monochrome -density 100 -units PixelsPerInch " +
                    (dir / "bw.png") + " && convert -size 300x200 gradient:red-blue -density 150 " +
                    "-units PixelsPerInch " + (dir / "colour.jpg")),
              0);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto img = factory->CreateImaging();
    auto doc = factory->CreatePDF();
    int32_t bw = img->CreateGdPictureImageFromFile(W(dir / "bw.png"));
    int32_t colour = img->CreateGdPictureImageFromFile(W(dir / "colour.jpg"));
    ASSERT_TRUE(bw && colour);
    ASSERT_EQ(doc->NewPDF(), GdPictureStatus::OK);
    doc->SetTitle(u"Title \u00e4");
    doc->SetProducer(u"Producer");
    EXPECT_EQ(doc->AddImageFromGdPictureImage(bw, false, true), u"Im1");
    EXPECT_EQ(doc->AddImageFromGdPictureImage(colour, false, true), u"Im2");
    ASSERT_EQ(doc->SetCompressionForColorImage(5), GdPictureStatus::OK);
    doc->SetJpeg2000Quality(52);
    EXPECT_EQ(doc->AddImageFromGdPictureImage(colour, false, true), u"Im3");
    EXPECT_EQ(doc->GetPageCount(), 3);
    EXPECT_EQ(doc->DrawImage(u"Im1 /x", 0, 0, 1, 1), GdPictureStatus::InvalidParameter);
    const std::string target = dir / "out.pdf";
    ASSERT_EQ(doc->SaveToFile(W(target)), GdPictureStatus::OK);
    doc->CloseDocument();

    std::string info, images;
    ASSERT_EQ(Shell("pdfinfo " + target, &info), 0);
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Title \u00e4"), std::string::npos) << info;
    EXPECT_NE(info.find("Producer:        Producer"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info; // 8.5 x 11 in at 100 dpi
    ASSERT_EQ(Shell("pdfimages -list " + target, &images), 0);
    EXPECT_NE(images.find("ccitt"), std::string::npos) << images;
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    EXPECT_NE(images.find("jpx"), std::string::npos) << images;

    // An image saved as a one-page PDF by the imaging object.
    ASSERT_EQ(img->SaveAsPDF(colour, W(dir / "one.pdf"), 0, u"One", u"c", u"a", u"p"),
              GdPictureStatus::OK);
    ASSERT_EQ(Shell("pdfinfo " + (dir / "one.pdf"), &info), 0);
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("144 x 96 pts"), std::string::npos) << info; // 300 x 200 px at 150 dpi

    // Our reader renders what we wrote.
    ASSERT_EQ(doc->LoadFromFile(W(target), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 3);
    EXPECT_EQ(doc->GetSizeOfFile(), int64_t(ReadBytes(target).size()));
    int32_t page = doc->RenderPageToGdPictureImage(50, true);
    ASSERT_NE(page, 0);
    EXPECT_EQ(img->GetWidth(page), 425);
    for (int32_t id : {bw, colour, page})
        img->ReleaseGdPictureImage(id);
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// A one-page PDF (200 x 100 pt) with a 2 x 2 grey image over the page and, when asked, text in
// render mode 3 (invisible, as an OCR layer) or mode 0.
std::string handMadePdf(const std::string &textOp) {
    const std::string content = "q 200 0 0 100 0 0 cm /Im1 Do Q " + textOp;
    std::string pdf = "%PDF-1.4\n"
                      "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                      "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                      "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Rotate 90"
                      "/Resources<</Font<</F1 5 0 R>>/XObject<</Im1 6 0 R>>>>/Contents 4 0 R>> "
                      "endobj\n"
                      "4 0 obj <</Length " +
                      std::to_string(content.size()) + ">> stream\n" + content +
                      "\nendstream endobj\n"
                      "5 0 obj <</Type/Font/Subtype/Type1/BaseFont/Helvetica>> endobj\n"
                      "6 0 obj <</Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray"
                      "/BitsPerComponent 8/Length 4>> stream\n";
    pdf += std::string("\x00\xff\xff\x00", 4);
    pdf += "\nendstream endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";
    return pdf;
}

TEST(ImagingSdkPdf, PageContentsImagesAndRotation) {
    TempDir dir;
    struct Case {
        const char *Name, *TextOp;
        bool HasText, ImagePageIgnoringHidden, ImagePage;
    };
    const Case cases[] = {
        {"scan.pdf", "", false, true, true},
        {"ocr.pdf", "BT 3 Tr /F1 12 Tf 10 10 Td (hidden) Tj ET", true, true, false},
        {"text.pdf", "BT 0 Tr /F1 12 Tf 10 10 Td (shown) Tj ET", true, false, false},
    };
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto img = factory->CreateImaging();
    for (const auto &c : cases) {
        const std::string pdf = handMadePdf(c.TextOp);
        WriteBytes(dir / c.Name, std::vector<uint8_t>(pdf.begin(), pdf.end()));
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(doc->LoadFromFile(W(dir / c.Name), false), GdPictureStatus::OK) << c.Name;
        EXPECT_EQ(doc->PageHasText(), c.HasText) << c.Name;
        EXPECT_EQ(doc->IsPageImage_3(true), c.ImagePageIgnoringHidden) << c.Name;
        EXPECT_EQ(doc->IsPageImage_3(false), c.ImagePage) << c.Name;
        EXPECT_EQ(doc->GetPageImageCount(), 1) << c.Name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // The image of the last file: 2 x 2 pixels over 200 x 100 points.
    float xr = 0, yr = 0, w = 0, h = 0;
    ASSERT_EQ(doc->GetPageImageResolution(1, xr, yr), GdPictureStatus::OK);
    EXPECT_NEAR(xr, 2 * 72.0 / 200, 0.01);
    EXPECT_NEAR(yr, 2 * 72.0 / 100, 0.01);
    ASSERT_EQ(doc->GetPageImageSize(1, w, h), GdPictureStatus::OK);
    int32_t id = doc->ExtractPageImage(1);
    ASSERT_NE(id, 0);
    EXPECT_EQ(img->GetWidth(id), 2);
    img->ReleaseGdPictureImage(id);
    EXPECT_EQ(doc->ExtractPageImage(2), 0);
    EXPECT_EQ(doc->GetStat(), GdPictureStatus::InvalidParameter);

    EXPECT_EQ(doc->GetPageRotation(), 90);
    EXPECT_EQ(doc->RotatePage(270), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageRotation(), 0);
    EXPECT_EQ(doc->RotatePage(45), GdPictureStatus::InvalidParameter);
    EXPECT_EQ(doc->DeletePage(1), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 0);
    doc->CloseDocument();
}

// Pages whose /Parent chain loops or runs on: the rotation lookup (and with it turning the
// page, and drawing it onto a new page with the media box and resources it inherits) stops
// where MuPDF's own lookup of inherited entries stops, 101 levels up, and at a node seen
// before; such a page keeps rotation 0 with a warning. The file's cross-reference table names
// an object far beyond the others, so that a walk bounded by the table's length would be long.
TEST(ImagingSdkPdf, RotationLookupStopsAtParentLoopsAndOverlongChains) {
    struct Case {
        const char *Name;
        int Levels;   // nodes from the page's /Parent up; the last one leads to `loopTo`
        int LoopTo;   // 0: the last node has /Rotate 90 and no /Parent; else the level it names
        int Rotation; // found for each page
    } cases[] = {
        {"two-node loop", 2, 1, 0},           {"loop back to the last page", 3, -1, 0},
        {"101 levels", 101, 0, 90},           {"102 levels", 102, 0, 0},
        {"loop behind 50 levels", 52, 51, 0},
    };
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto target = factory->CreatePDF();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // 1 catalog, 2 root, 3 contents, 4 font, 5-7 the pages, the nodes from 8 (level 1).
        const int pages = 3, first = 8;
        auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
        const std::string text = "BT /F0 12 Tf 72 700 Td (Parent loop) Tj ET";
        std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Count 3 /Kids [5 0 R 6 0 R 7 0 R] >>",
                                         "<< /Length " + std::to_string(text.size()) +
                                             " >>\nstream\n" + text + "\nendstream",
                                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        for (int p = 0; p < pages; ++p) // the last page inherits its media box and resources
            objs.push_back("<< /Type /Page /Parent " + ref(first) +
                           (p < pages - 1 ? " /MediaBox [0 0 595 842] /Resources << /Font "
                                            "<< /F0 4 0 R >> >>"
                                          : "") +
                           " /Contents 3 0 R >>");
        for (int level = 1; level <= c.Levels; ++level) {
            std::string node = "<< /Type /Pages ";
            if (level < c.Levels)
                node += "/Parent " + ref(first + level);
            else if (c.LoopTo > 0)
                node += "/Parent " + ref(first + c.LoopTo - 1);
            else if (c.LoopTo < 0)
                node += "/Parent 7 0 R";
            else
                node += "/Rotate 90 /MediaBox [0 0 300 400] /Resources << /Font << /F0 4 0 R >> >>";
            objs.push_back(node + " >>");
        }
        const std::string path = dir / "loop.pdf";
        WriteObjectsPdf(path, objs);
        // A subsection naming object 199,999 makes the table that long.
        std::vector<uint8_t> bytes = ReadBytes(path);
        std::string pdf(bytes.begin(), bytes.end());
        const size_t trailer = pdf.rfind("trailer");
        pdf.insert(trailer, "199999 1\n0000000000 65535 f \n");
        WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));

        ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), pages);
        for (int p = 1; p < pages; ++p) {
            ASSERT_EQ(doc->SelectPage(p), GdPictureStatus::OK);
            EXPECT_EQ(doc->GetPageRotation(), c.Rotation) << "page " << p;
            EXPECT_EQ(doc->GetStat(), GdPictureStatus::OK);
            const std::vector<std::string> warnings = doc->LastWarnings();
            const bool warned = std::any_of(warnings.begin(), warnings.end(), [](auto &w) {
                return w.find("/Parent chain loops or is more than 101 levels long") !=
                       std::string::npos;
            });
            EXPECT_EQ(warned, c.Rotation == 0) << "page " << p;
        }
        // The last page takes its media box and resources from the top node within the bound;
        // a damaged chain gives it none: MuPDF does not load it, nor is it drawn onto a page.
        EXPECT_EQ(doc->SelectPage(pages) == GdPictureStatus::OK, c.Rotation != 0);
        ASSERT_EQ(target->NewPDF(), GdPictureStatus::OK);
        ASSERT_EQ(target->NewPage(300, 400), GdPictureStatus::OK);
        EXPECT_EQ(target->DrawPage(*doc, pages, 0, 0, 300, 400) == GdPictureStatus::OK,
                  c.Rotation != 0);
        target->CloseDocument();
        // Turning the page gives it a rotation of its own.
        ASSERT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
        ASSERT_EQ(doc->RotatePage(90), GdPictureStatus::OK);
        EXPECT_EQ(doc->GetPageRotation(), (c.Rotation + 90) % 360);
        doc->CloseDocument();
    }
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// A compressed object stream damaged in its middle is read again for every object behind the
// damage that is asked for: past a bound of a few times the stream's size, those objects are
// taken as missing (what every reading gave) with a warning, and the stream is not read
// again; the page still reads. A sound stream in a file rebuilt in the same way is read as
// ever, every object kept.
TEST(ImagingSdkPdf, DamagedObjectStreamIsNotReadAgainForEveryObjectBehindTheDamage) {
    constexpr int kItems = 2000;
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        const std::string path = dir / "objstm.pdf", saved = dir / "saved.pdf";
        const std::string pdf = ObjectStreamPdf(kItems, damaged);
        WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
        const uint64_t givenUp = sdk::detail::ObjectStreamsGivenUp();
        ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        EXPECT_EQ(sdk::detail::ObjectStreamsGivenUp() - givenUp, damaged ? 1u : 0u);
        ASSERT_EQ(doc->GetPageCount(), 1);
        EXPECT_NE(StringToUtf8(doc->GetPageText()).find("object stream break"), std::string::npos);
        if (damaged) { // as MuPDF's own, the copy fails on the objects the stream did not give
            doc->CloseDocument();
            continue;
        }
        ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
        doc->CloseDocument();
        const std::vector<uint8_t> bytes = ReadBytes(saved);
        const std::string copy(bytes.begin(), bytes.end());
        for (int i : {0, kItems / 2, kItems - 1})
            EXPECT_NE(copy.find("(Item" + std::to_string(i) + ")"), std::string::npos) << i;
    }
}

// A damaged object stream costs only its own readings: once it has been read again too often
// it is given up, and the healthy stream read before is read again as often as MuPDF asks,
// also after MuPDF rebuilt the table, so that every page's text comes out.
TEST(ImagingSdkPdf, DamagedObjectStreamTakesNoReadingFromAHealthyOne) {
    constexpr int kItems = 4000, kDamaging = 40, kPages = 60;
    TempDir dir;
    const std::string path = dir / "starved.pdf";
    const std::string pdf = StarvedObjectStreamPdf(kItems, kDamaging, kPages);
    WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    const uint64_t givenUp = sdk::detail::ObjectStreamsGivenUp();
    ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
    ASSERT_EQ(doc->GetPageCount(), kPages);
    std::vector<int> without;
    for (int p = 1; p <= kPages; ++p) {
        ASSERT_EQ(doc->SelectPage(p), GdPictureStatus::OK);
        if (StringToUtf8(doc->GetPageText()).find("page " + std::to_string(p)) == std::string::npos)
            without.push_back(p);
    }
    EXPECT_TRUE(without.empty()) << without.size() << " pages without their text, the first "
                                 << without.front();
    EXPECT_GE(sdk::detail::ObjectStreamsGivenUp() - givenUp, 1u); // D was given up
}

// Pages of a loaded file are found through MuPDF's page map: deleting a page drops it, so
// the pages after it are read as they now stand, not as the map had them.
TEST(ImagingSdkPdf, PagesAfterDeletingOneOfALoadedFile) {
    TempDir dir;
    const std::string pdf = dir / "t.pdf";
    const std::string text = "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                             "72 700 moveto (Page one) show showpage\n"
                             "72 700 moveto (Page two) show showpage\n"
                             "72 700 moveto (Page three) show showpage\n";
    ASSERT_EQ(PdfFromPostScript(pdf, text), 0);
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(pdf), false), GdPictureStatus::OK);
    auto textOf = [&](int32_t page) {
        EXPECT_EQ(doc->SelectPage(page), GdPictureStatus::OK);
        return StringToUtf8(doc->GetPageText());
    };
    EXPECT_NE(textOf(3).find("Page three"), std::string::npos);
    ASSERT_EQ(doc->DeletePage(1), GdPictureStatus::OK);
    ASSERT_EQ(doc->GetPageCount(), 2);
    EXPECT_NE(textOf(1).find("Page two"), std::string::npos);
    EXPECT_NE(textOf(2).find("Page three"), std::string::npos);
    EXPECT_EQ(doc->SelectPage(3), GdPictureStatus::InvalidParameter);
    doc->CloseDocument();
}

// Pages read through the page map in any order, pages whose links name their target by
// number or by object, and a loaded file's pages drawn into and appended to a new document:
// the texts are the pages' own, and closing everything leaves nothing allocated (the leak
// checker of a sanitizer build sees any page object left referenced).
TEST(ImagingSdkPdf, LoadedPagesReadDrawnAndAppendedInAnyOrder) {
    TempDir dir;
    const char *words[] = {"Alpha", "Bravo", "Charlie", "Delta"};
    const char *links[] = {"",
                           "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] "
                           "/Dest [0 /Fit] >>]",
                           "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] "
                           "/A << /S /GoTo /D [3 0 R /Fit] >> >>]",
                           "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] "
                           "/Dest (far) >>]"};
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(far) [1 /Fit]] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 >>"};
    for (int i = 0; i < 4; ++i) {
        const std::string content = std::string("BT /F1 24 Tf 72 700 Td (") + words[i] + ") Tj ET";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                       "<< /F1 11 0 R >> >> /Contents " +
                       std::to_string(4 + 2 * i) + " 0 R " + links[i] + " >>");
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    WriteObjectsPdf(dir / "links.pdf", objs);

    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(dir / "links.pdf"), false), GdPictureStatus::OK);
    ASSERT_EQ(doc->GetPageCount(), 4);
    for (int32_t page : {4, 2, 3, 1, 2, 4}) {
        ASSERT_EQ(doc->SelectPage(page), GdPictureStatus::OK);
        EXPECT_NE(StringToUtf8(doc->GetPageText()).find(words[page - 1]), std::string::npos)
            << page;
    }
    auto built = factory->CreatePDF();
    ASSERT_EQ(built->NewPDF(), GdPictureStatus::OK);
    ASSERT_EQ(built->AppendPagesFrom(*doc), GdPictureStatus::OK);
    ASSERT_EQ(built->NewPage(612, 792), GdPictureStatus::OK);
    ASSERT_EQ(built->DrawPage(*doc, 3, 0, 0, 612, 792), GdPictureStatus::OK);
    ASSERT_EQ(built->SaveToFile(W(dir / "built.pdf")), GdPictureStatus::OK);
    ASSERT_EQ(built->LoadFromFile(W(dir / "built.pdf"), false), GdPictureStatus::OK);
    ASSERT_EQ(built->GetPageCount(), 5);
    for (int32_t page = 5; page >= 1; --page) {
        ASSERT_EQ(built->SelectPage(page), GdPictureStatus::OK);
        EXPECT_NE(StringToUtf8(built->GetPageText()).find(words[page == 5 ? 2 : page - 1]),
                  std::string::npos)
            << page;
    }
    // The loaded file is still read after its pages were appended elsewhere.
    ASSERT_EQ(doc->SelectPage(2), GdPictureStatus::OK);
    EXPECT_NE(StringToUtf8(doc->GetPageText()).find("Bravo"), std::string::npos);
    built->CloseDocument();
    doc->CloseDocument();
}

// Opening the same file again finds its pages without walking the tree; a file written anew
// in place, even of the same size and with its time set back, is walked again.
TEST(ImagingSdkPdf, FileOpenedAgainAndRewrittenInPlace) {
    TempDir dir;
    const std::string path = dir / "two.pdf";
    auto write = [&](const char *kids) {
        std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                         std::string("<< /Type /Pages /Kids [") + kids +
                                             "] /Count 2 >>"};
        for (const char *word : {"First", "Other"}) {
            const std::string content = std::string("BT /F1 24 Tf 72 700 Td (") + word + ") Tj ET";
            objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                           "/Font << /F1 7 0 R >> >> /Contents " +
                           std::to_string(objs.size() + 2) + " 0 R >>");
            objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
        }
        objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        WriteObjectsPdf(path, objs);
    };
    write("3 0 R 5 0 R");
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    auto firstPageText = [&] {
        EXPECT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        EXPECT_EQ(doc->GetPageCount(), 2);
        EXPECT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
        return StringToUtf8(doc->GetPageText());
    };
    EXPECT_NE(firstPageText().find("First"), std::string::npos);
    EXPECT_NE(firstPageText().find("First"), std::string::npos); // opened again
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    doc->CloseDocument();
    write("5 0 R 3 0 R"); // the same size, the pages the other way round
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_NE(firstPageText().find("Other"), std::string::npos);
    doc->CloseDocument();
}

TEST(ImagingSdkPdf, StampsTextOnLoadedPagesIncrementally) {
    TempDir dir;
    const std::string pdf = dir / "t.pdf";
    const std::string text = "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                             "72 700 moveto (Original one) show showpage\n"
                             "72 700 moveto (Original two) show showpage\n";
    ASSERT_EQ(PdfFromPostScript(pdf, text), 0);
    const auto original = ReadBytes(pdf);
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(pdf), true), GdPictureStatus::OK);
    const String font = doc->AddTrueTypeFontU(u"Arial", true, false, true);
    ASSERT_FALSE(font.empty());
    const float width = doc->GetTextWidth(font, u"STAMP", 100);
    EXPECT_GT(width, 200); // points at size 100
    for (int p = 1; p <= doc->GetPageCount(); ++p) {
        ASSERT_EQ(doc->SelectPage(p), GdPictureStatus::OK);
        doc->SetTextMode(0);
        doc->SetFillAlpha(128);
        doc->SetFillColor(255, 0, 0);
        doc->SetOrigin(1);
        ASSERT_EQ(doc->SetMeasurementUnit(1), GdPictureStatus::OK);
        doc->SetTextSize(20);
        ASSERT_EQ(doc->DrawRotatedText(font, 0, 20, 100, u"STAMP \u00c4"), GdPictureStatus::OK);
    }
    ASSERT_EQ(doc->SaveToFileInc(W(pdf)), GdPictureStatus::OK);
    doc->CloseDocument();

    const auto stamped = ReadBytes(pdf);
    ASSERT_GT(stamped.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), stamped.begin())); // appended only
    std::string words, info;
    ASSERT_EQ(Shell("pdftotext " + pdf + " -", &words), 0);
    EXPECT_NE(words.find("Original two"), std::string::npos) << words;
    size_t stamps = 0;
    for (size_t at = 0; (at = words.find("STAMP \xc3\x84", at)) != std::string::npos; ++at)
        ++stamps;
    EXPECT_EQ(stamps, 2u) << words;
    EXPECT_EQ(doc->AddTrueTypeFontU(u"", false, false, true).empty(), false); // fontconfig default

    // Text turned by 90 degrees on a new page runs upwards.
    ASSERT_EQ(doc->NewPDF(), GdPictureStatus::OK);
    ASSERT_EQ(doc->NewPage(200, 300), GdPictureStatus::OK);
    doc->SetOrigin(1);
    doc->SetMeasurementUnit(0);
    doc->SetFillColor(0, 0, 0);
    doc->SetFillAlpha(255);
    doc->SetTextSize(30);
    ASSERT_EQ(doc->DrawRotatedText(font, 90, 100, 250, u"VERTICAL"), GdPictureStatus::OK);
    ASSERT_EQ(doc->SaveToFile(W(dir / "turned.pdf")), GdPictureStatus::OK);
    ASSERT_EQ(doc->LoadFromFile(W(dir / "turned.pdf"), false), GdPictureStatus::OK);
    auto img = sdk::CreateRealGdPictureSdk()->CreateImaging();
    int32_t id = doc->RenderPageToGdPictureImage(72, true);
    ASSERT_NE(id, 0);
    std::vector<uint8_t> px;
    img->GetPixelArrayByte8bpp(id, px);
    int x0 = 200, x1 = -1, y0 = 300, y1 = -1;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            if (px[size_t(y) * 200 + size_t(x)] < 128)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y),
                y1 = std::max(y1, y);
    EXPECT_GT(y1 - y0, 3 * (x1 - x0));
    EXPECT_LE(y1, 252);
    EXPECT_LT(x1, 100);
    img->ReleaseGdPictureImage(id);
    EXPECT_EQ(doc->DrawRotatedText(u"NvF99", 0, 0, 0, u"x"), GdPictureStatus::InvalidParameter);
}

} // namespace
} // namespace nv

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// A page examined and rendered once, then stamped with text: what is asked of it afterwards
// sees the text.
TEST(ImagingSdkPdf, ChangedPageIsExaminedAndRenderedAnew) {
    TempDir dir;
    const std::string pdf = handMadePdf("");
    WriteBytes(dir / "scan.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto img = factory->CreateImaging();
    ASSERT_EQ(doc->LoadFromFile(W(dir / "scan.pdf"), false), GdPictureStatus::OK);
    const auto dark = [&] {
        const int32_t id = doc->RenderPageToGdPictureImage(72, true);
        std::vector<uint8_t> px;
        EXPECT_EQ(img->GetPixelArrayByte8bpp(id, px), GdPictureStatus::OK);
        img->ReleaseGdPictureImage(id);
        return std::count_if(px.begin(), px.end(), [](uint8_t v) { return v < 128; });
    };
    EXPECT_TRUE(doc->IsPageImage_3(true));
    const auto before = dark();
    const String font = doc->AddTrueTypeFontU(u"", false, false, true);
    ASSERT_FALSE(font.empty());
    doc->SetFillColor(0, 0, 0);
    doc->SetTextSize(40);
    ASSERT_EQ(doc->DrawRotatedText(font, 0, 10, 60, u"WWWW"), GdPictureStatus::OK);
    EXPECT_TRUE(doc->PageHasText());
    EXPECT_FALSE(doc->IsPageImage_3(true));
    EXPECT_GT(dark(), before);
}

} // namespace
} // namespace nv

namespace nv {
namespace {

// A page tree that claims more pages than it holds counts the pages it holds; a loop in it or
// a page listed twice counts once.
TEST(ImagingSdkPdf, PageCountIsThePagesTheTreeHolds) {
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    const std::string claim = std::string(NV_TESTDATA_DIR) +
                              "/fuzz/imaging_pdf/regress_page_count_claims_two_billion.pdf";
    ASSERT_EQ(doc->LoadFromFile(W(claim), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 1);
    EXPECT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
    EXPECT_EQ(doc->SelectPage(2), GdPictureStatus::InvalidParameter);
    // Appended to a new document: the one page, not two billion tries.
    auto built = factory->CreatePDF();
    ASSERT_EQ(built->NewPDF(), GdPictureStatus::OK);
    ASSERT_EQ(built->AppendPagesFrom(*doc), GdPictureStatus::OK);
    EXPECT_EQ(built->GetPageCount(), 1);
    doc->CloseDocument();

    // Kids that lead back to the root, and a page listed twice.
    const std::string body = "%PDF-1.4\n"
                             "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R 3 0 R] "
                             "/Count 1000 >>\nendobj\n"
                             "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\n"
                             "endobj\n"
                             "4 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R] /Count 9 "
                             ">>\nendobj\n"
                             "5 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 50 50] >>\n"
                             "endobj\n";
    std::string pdf = body + "xref\n0 6\n0000000000 65535 f \n";
    for (int obj = 1; obj <= 5; ++obj) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n",
                      body.find(std::to_string(obj) + " 0 obj"));
        pdf += line;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(body.size()) +
           "\n%%EOF\n";
    WriteBytes(dir / "loop.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
    ASSERT_EQ(doc->LoadFromFile(W(dir / "loop.pdf"), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 2);
}

// A root whose /Count claims fewer or more pages than its kids hold: every page the count
// gives loads and reads, is appended to another document and is kept by a saved copy.
TEST(ImagingSdkPdf, PagesOfARootMiscountingThemAllLoad) {
    struct Case {
        const char *Count;
        int Held;
    } cases[] = {{"2", 5}, {"5", 3}, {"-1", 3}, {"0", 2}, {"3.5", 3}};
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("/Count ") + c.Count);
        // 1 catalog, 2 pages, then per page its page object and contents.
        std::string kids;
        for (int p = 0; p < c.Held; ++p)
            kids += std::to_string(3 + 2 * p) + " 0 R ";
        std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                         std::string("<< /Type /Pages /Count ") + c.Count +
                                             " /Kids [" + kids + "] >>"};
        for (int p = 0; p < c.Held; ++p) {
            const std::string text =
                "BT /F0 12 Tf 20 50 Td (Page" + std::to_string(p + 1) + ") Tj ET";
            objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << "
                           "/Font << /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                           ">> >> /Contents " +
                           std::to_string(4 + 2 * p) + " 0 R >>");
            objs.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                           "\nendstream");
        }
        const std::string path = dir / "miscount.pdf", saved = dir / "saved.pdf";
        WriteObjectsPdf(path, objs);
        auto doc = factory->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), c.Held);
        for (int p = c.Held; p >= 1; --p) { // the last first: no page found on the way
            ASSERT_EQ(doc->SelectPage(p), GdPictureStatus::OK) << "page " << p;
            EXPECT_NE(StringToUtf8(doc->GetPageText()).find("Page" + std::to_string(p)),
                      std::string::npos);
        }
        auto built = factory->CreatePDF();
        ASSERT_EQ(built->NewPDF(), GdPictureStatus::OK);
        ASSERT_EQ(built->AppendPagesFrom(*doc), GdPictureStatus::OK);
        EXPECT_EQ(built->GetPageCount(), c.Held);
        ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
        doc->CloseDocument();
        ASSERT_EQ(doc->LoadFromFile(W(saved), false), GdPictureStatus::OK);
        EXPECT_EQ(doc->GetPageCount(), c.Held);
        ASSERT_EQ(doc->SelectPage(c.Held), GdPictureStatus::OK);
        doc->CloseDocument();
    }
}

// The nesting beyond which a document is saved without garbage collection (10,000 levels), and
// the documents that test it, ten times as deep: under the sanitizers, which make reading each
// object many times dearer, the bound is lowered tenfold and the documents with it.
#if defined(NV_ADDRESS_SANITIZER) || defined(NV_THREAD_SANITIZER)
constexpr int kDepthBound = 1000;
#else
constexpr int kDepthBound = 10000;
#endif
struct DepthBoundForTest : sdk::detail::ScopedMaxCollectedDepth {
    DepthBoundForTest() : ScopedProcessState(kDepthBound) {}
};

// A page tree of ten times the bound's nested nodes (100,000): saving the loaded document
// (MuPDF's garbage collection recurses once per level) neither overflows the stack nor loses the
// page or its change; a tree of a few levels is still saved without the objects nothing uses.
TEST(ImagingSdkPdf, DeepPageTreeIsSavedWithoutOverflowingTheStack) {
    TempDir dir;
    DepthBoundForTest bound;
    constexpr int kLevels = 10 * kDepthBound;
    // 1 catalog, 2 the root, 3.. the nested nodes, then the page.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count 1 /Kids [3 0 R] >>"};
    const int page = 3 + kLevels;
    for (int level = 0; level < kLevels; ++level) {
        const int self = 3 + level;
        objs.push_back("<< /Type /Pages /Parent " + std::to_string(self - 1) +
                       " 0 R /Count 1 /Kids [" + std::to_string(self + 1) + " 0 R] >>");
    }
    objs.push_back("<< /Type /Page /Parent " + std::to_string(page - 1) +
                   " 0 R /MediaBox [0 0 300 200] /Resources << >> /Rotate 0 >>");
    const std::string deep = dir / "deep.pdf", saved = dir / "saved.pdf";
    WriteObjectsPdf(deep, objs);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    ASSERT_EQ(doc->LoadFromFile(W(deep), false), GdPictureStatus::OK);
    ASSERT_EQ(doc->GetPageCount(), 1);
    ASSERT_EQ(doc->RotatePage(90), GdPictureStatus::OK);
    ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
    doc->CloseDocument();
    ASSERT_EQ(doc->LoadFromFile(W(saved), false), GdPictureStatus::OK);
    EXPECT_EQ(doc->GetPageCount(), 1);
    EXPECT_EQ(doc->GetPageRotation(), 90);
    doc->CloseDocument();

    // Two levels and an object of 20,000 bytes that nothing refers to: gone from the copy.
    const std::string unused(20000, 'x');
    WriteObjectsPdf(
        deep, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>", "(" + unused + ")"});
    ASSERT_EQ(doc->LoadFromFile(W(deep), false), GdPictureStatus::OK);
    ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
    doc->CloseDocument();
    EXPECT_LT(ReadBytes(saved).size(), unused.size());
}

// One page ("Hello deep chain") and a chain of `links` objects outside the page tree, or a page
// tree shallow by its own walk whose /Parent links make one path `links` long, or an array or
// dictionary nested `links` deep in the page (any other kind: no chain): objects 1 catalog,
// 2 root, 3 page, 4 contents, 5 font, 6 an outline root, the chain from 7.
std::vector<std::string> ChainPdf(const std::string &kind, int links) {
    const std::string text = "BT /F0 12 Tf 72 700 Td (Hello deep chain) Tj ET";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R ", pageExtra, resourcesExtra;
    std::string root = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>", parent = "2";
    std::vector<std::string> chain;
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    for (int i = 0; i < links; ++i) {
        const int self = 7 + i;
        const bool last = i == links - 1;
        if (kind == "outline_next")
            chain.push_back("<< /Title (Item " + std::to_string(i) +
                            ") /Parent 6 0 R /Dest [3 0 R /Fit] " +
                            (i > 0 ? "/Prev " + ref(self - 1) : "") +
                            (last ? "" : " /Next " + ref(self + 1)) + " >>");
        else if (kind == "acroform_kids")
            chain.push_back(
                "<< /T (f" + std::to_string(i) + ") " + (i > 0 ? "/Parent " + ref(self - 1) : "") +
                (last ? " /FT /Tx /V (deep)" : " /Kids [" + ref(self + 1) + "]") + " >>");
        else if (kind == "annot_irt")
            chain.push_back("<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (note) " +
                            (last ? "" : "/IRT " + ref(self + 1)) + " >>");
        else if (kind == "catalog_chain")
            chain.push_back(last ? "<< /End true >>" : "<< /N " + ref(self + 1) + " >>");
        else if (kind == "resources_chain")
            chain.push_back("<< /Type /ExtGState /CA 1 " + (last ? "" : "/Next " + ref(self + 1)) +
                            " >>");
        else if (kind == "kids_shortcut") // the root names every 1,000th node, deepest first
            chain.push_back("<< /Type /Pages /Parent " + (i == 0 ? ref(2) : ref(self - 1)) +
                            " /Kids [" + (last ? ref(3) : ref(self + 1)) + "] /Count 1 >>");
    }
    if (kind == "outline_next")
        catalog += "/Outlines 6 0 R ";
    else if (kind == "acroform_kids")
        catalog += "/AcroForm << /Fields [7 0 R] >> ";
    else if (kind == "annot_irt")
        pageExtra = "/Annots [7 0 R] ";
    else if (kind == "catalog_chain")
        catalog += "/PrivateChain 7 0 R ";
    else if (kind == "resources_chain")
        resourcesExtra = "/ExtGState << /G0 7 0 R >> ";
    else if (kind == "kids_shortcut") {
        root = "<< /Type /Pages /Count 1 /Kids [";
        for (int first = (links - 1) / 1000 * 1000; first >= 0; first -= 1000)
            root += ref(7 + first) + " ";
        root += "] >>";
        parent = std::to_string(7 + links - 1);
    } else if (kind == "nested_array")
        pageExtra = "/Deep " + std::string(size_t(links), '[') + "1" +
                    std::string(size_t(links), ']') + " ";
    else if (kind == "nested_dict") {
        for (int i = 0; i < links; ++i)
            pageExtra += "<< /A ";
        pageExtra = "/Deep " + pageExtra + "1";
        for (int i = 0; i < links; ++i)
            pageExtra += " >>";
        pageExtra += " ";
    }
    std::vector<std::string> objs = {
        catalog + ">>",
        root,
        "<< /Type /Page /Parent " + parent +
            " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R >> " + resourcesExtra +
            ">> /Contents 4 0 R " + pageExtra + ">>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Outlines /First 7 0 R /Last " + ref(7 + links - 1) + " /Count " +
            std::to_string(links) + " >>"};
    objs.insert(objs.end(), chain.begin(), chain.end());
    return objs;
}

// `sections` incremental updates at the end of a file WriteObjectsPdf wrote of `objects`
// objects, each rewriting object 4 with `body` and naming the one before by its trailer's /Prev.
void AppendXrefSections(const std::string &path, const std::string &body, size_t objects,
                        int sections) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::string pdf(bytes.begin(), bytes.end());
    size_t prev = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
    for (int i = 0; i < sections; ++i) {
        const size_t at = pdf.size();
        pdf += "4 0 obj\n" + body + "\nendobj\n";
        const size_t xref = pdf.size();
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        pdf += "xref\n0 1\n0000000000 65535 f \n4 1\n" + std::string(entry) + "trailer\n<< /Size " +
               std::to_string(objects + 1) + " /Root 1 0 R /Prev " + std::to_string(prev) +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        prev = xref;
    }
    WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
}

// Long chains of objects outside the page tree, ten times the bound (MuPDF's garbage collection
// while saving recurses once per link, through any key): a loaded document turned and saved
// is written without garbage collection, with a warning, and reads back; nesting the parser
// stops, and a chain well within the bound and many chained cross-reference sections, are
// saved as before (the unused object gone).
TEST(ImagingSdkPdf, LongObjectChainsAreSavedWithoutOverflowingTheStack) {
    struct Case {
        const char *Kind;
        int Links;
        bool Collected;
        int Pages; // 0: the page object nests deeper than MuPDF's parser reads
        bool Text; // false: MuPDF's lookup of inherited entries stops at 101 levels of /Parent
    };
    constexpr int kLong = 10 * kDepthBound, kWithin = 2 * kDepthBound / 5;
    const Case cases[] = {
        {"outline_next", kLong, false, 1, true},    {"acroform_kids", kLong, false, 1, true},
        {"annot_irt", kLong, false, 1, true},       {"catalog_chain", kLong, false, 1, true},
        {"resources_chain", kLong, false, 1, true}, {"kids_shortcut", kLong, false, 1, false},
        {"nested_array", kLong, true, 0, false},    {"nested_dict", kLong, true, 0, false},
        {"nested_array", 200, true, 1, true},       {"nested_dict", 200, true, 1, true},
        {"catalog_chain", kWithin, true, 1, true},  {"outline_next", kWithin, true, 1, true},
        {"xref_prev", 1000, true, 1, true}};
    TempDir dir;
    DepthBoundForTest bound;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    const std::string unused(20000, 'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + std::to_string(c.Links));
        std::vector<std::string> objs = ChainPdf(c.Kind, c.Links);
        objs.push_back("(" + unused + ")"); // an object nothing refers to
        const std::string path = dir / "chain.pdf", saved = dir / "saved.pdf";
        WriteObjectsPdf(path, objs);
        if (std::string(c.Kind) == "xref_prev") // the contents written anew in every section
            AppendXrefSections(path, objs[3], objs.size(), c.Links);
        ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), c.Pages);
        if (c.Pages) {
            ASSERT_EQ(doc->RotatePage(90), GdPictureStatus::OK);
        }
        ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
        const std::vector<std::string> warnings = doc->LastWarnings();
        const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
            return w.find("saved without removing unused objects") != std::string::npos;
        });
        EXPECT_EQ(warned, !c.Collected);
        doc->CloseDocument();
        const std::vector<uint8_t> bytes = ReadBytes(saved);
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), unused.begin(), unused.end()) ==
                      bytes.end(),
                  c.Collected);
        ASSERT_EQ(doc->LoadFromFile(W(saved), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), c.Pages);
        if (c.Pages) {
            EXPECT_EQ(doc->GetPageRotation(), 90);
        }
        if (c.Text) {
            EXPECT_NE(StringToUtf8(doc->GetPageText()).find("Hello deep chain"), std::string::npos);
        }
        doc->CloseDocument();
    }
}

// Inner nodes whose /Count claims fewer or more pages than they hold, the last page written
// directly in /Kids: page count, page loading (in any order, after a page was changed or
// deleted) and the saved copy all agree with the tree's pages in their order.
TEST(ImagingSdkPdf, PagesUnderLyingInnerCountsLoadInTreeOrder) {
    // 1 catalog, 2 root, 3 and 4 the inner nodes (3 and 2 pages), 5 font, then pages 1-4 and
    // their contents; page 5 is direct in 4's /Kids.
    auto page = [](const std::string &parent, const std::string &contents) {
        return "<< /Type /Page /Parent " + parent +
               " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 5 0 R >> >> "
               "/Contents " +
               contents + " >>";
    };
    auto stream = [](int n) {
        const std::string text = "BT /F0 12 Tf 72 700 Td (Page" + std::to_string(n) + " word" +
                                 std::to_string(n) + ") Tj ET";
        return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    };
    struct Case {
        int First, Second; // the inner /Count claims
    } cases[] = {{1, 2}, {4, 1}, {3, 2}};
    TempDir dir;
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto textOf = [&](int n) {
        EXPECT_EQ(doc->SelectPage(n), GdPictureStatus::OK) << "page " << n;
        return StringToUtf8(doc->GetPageText());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("inner counts " + std::to_string(c.First) + " " + std::to_string(c.Second));
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 5 /Kids [3 0 R 4 0 R] >>",
            "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(c.First) +
                " /Kids [6 0 R 8 0 R 10 0 R] >>",
            "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(c.Second) + " /Kids [12 0 R " +
                page("4", "14 0 R") + "] >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        for (int n = 1; n <= 4; ++n) {
            objs.push_back(page(n <= 3 ? "3" : "4", std::to_string(7 + 2 * (n - 1)) + " 0 R"));
            objs.push_back(stream(n));
        }
        objs.push_back(stream(5));
        const std::string path = dir / "inner.pdf", saved = dir / "saved.pdf";
        WriteObjectsPdf(path, objs);
        for (int load = 0; load < 2; ++load) { // the same file opened anew
            ASSERT_EQ(doc->LoadFromFile(W(path), false), GdPictureStatus::OK);
            ASSERT_EQ(doc->GetPageCount(), 5);
            for (int n : {2, 5, 1, 4, 3})
                EXPECT_NE(textOf(n).find("Page" + std::to_string(n)), std::string::npos);
        }
        // A change drops the page map: MuPDF's own lookup finds the same pages.
        ASSERT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
        ASSERT_EQ(doc->RotatePage(90), GdPictureStatus::OK);
        for (int n : {4, 2, 5, 3})
            EXPECT_NE(textOf(n).find("Page" + std::to_string(n)), std::string::npos);
        ASSERT_EQ(doc->DeletePage(2), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), 4);
        const int after[] = {1, 3, 4, 5};
        for (int i = 4; i >= 1; --i)
            EXPECT_NE(textOf(i).find("Page" + std::to_string(after[i - 1])), std::string::npos);
        ASSERT_EQ(doc->SaveToFile(W(saved)), GdPictureStatus::OK);
        doc->CloseDocument();
        ASSERT_EQ(doc->LoadFromFile(W(saved), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->GetPageCount(), 4);
        for (int i = 1; i <= 4; ++i)
            EXPECT_NE(textOf(i).find("Page" + std::to_string(after[i - 1])), std::string::npos);
        ASSERT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
        EXPECT_EQ(doc->GetPageRotation(), 90);
        doc->CloseDocument();
    }
}

} // namespace
} // namespace nv
