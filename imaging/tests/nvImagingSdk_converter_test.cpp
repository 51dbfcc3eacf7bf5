// The document converter of the real SDK: text and HTML to PDF and TIFF, checked with poppler
// and libtiff's tools; office formats are refused.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

TEST(ImagingSdkConverter, TextToPdfAndTiff) {
    TempDir dir;
    std::string text;
    // With the Latin-1 line below this makes 151 lines, so the three pages expected later hold for
    // any page that takes 51 to 75 lines.
    for (int i = 1; i <= 150; ++i)
        text += "Line " + std::to_string(i) + " of the delivery note\n";
    // The literal is split because a hex escape takes every hex digit after it, and the final e
    // would be read as part of \xdf.
    text += "Gr\xfc\xdf"
            "e\n"; // Latin-1, not UTF-8
    WriteBytes(dir / "note.log", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string html = "<html><body><h1>Order</h1><p>Paid &amp; shipped</p></body></html>";
    WriteBytes(dir / "page.htm", std::vector<uint8_t>(html.begin(), html.end()));

    auto conv = sdk::CreateRealGdPictureSdk()->CreateDocumentConverter();
    ASSERT_EQ(conv->LoadFromFile(W(dir / "note.log"), sdk::DocumentFormat::TXT),
              GdPictureStatus::OK);
    conv->SetTitle(u"note");
    ASSERT_EQ(conv->SaveAsPDF(W(dir / "note.pdf"), 7), GdPictureStatus::OK);
    ASSERT_EQ(conv->SaveAsTIFF(W(dir / "note.tif"), 65536), GdPictureStatus::OK);
    std::string info, words, tiff;
    ASSERT_EQ(Shell("pdfinfo " + (dir / "note.pdf"), &info), 0);
    // The run of spaces is pdfinfo's column padding and has to match exactly.
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           note"), std::string::npos) << info;
    ASSERT_EQ(Shell("pdftotext " + (dir / "note.pdf") + " -", &words), 0);
    EXPECT_NE(words.find("Line 150 of the delivery note"), std::string::npos);
    // The single bytes FC and DF must come out as the UTF-8 pairs C3 BC and C3 9F.
    EXPECT_NE(words.find("Gr\xc3\xbc\xc3\x9f"
                         "e"),
              std::string::npos);
    ASSERT_EQ(Shell("tiffinfo " + (dir / "note.tif"), &tiff), 0);
    size_t pages = 0;
    // tiffinfo prints the compression once per directory, so the matches count pages; ++p moves
    // past the last match, or find would return it forever.
    for (size_t p = 0; (p = tiff.find("CCITT Group 4", p)) != std::string::npos; ++p)
        ++pages;
    EXPECT_EQ(pages, 3u) << tiff;
    EXPECT_NE(tiff.find("Resolution: 200, 200 pixels/inch"), std::string::npos) << tiff;

    ASSERT_EQ(conv->LoadFromFile(W(dir / "page.htm"), sdk::DocumentFormat::HTML),
              GdPictureStatus::OK);
    ASSERT_EQ(conv->SaveAsPDF(W(dir / "page.pdf"), 0), GdPictureStatus::OK);
    Shell("pdftotext " + (dir / "page.pdf") + " -", &words);
    EXPECT_NE(words.find("Paid & shipped"), std::string::npos) << words;
    EXPECT_EQ(words.find("<p>"), std::string::npos);

    // x.docx is never written, so NotImplemented instead of FileNotFound shows that the format is
    // refused before the file is looked for.
    EXPECT_EQ(conv->LoadFromFile(W(dir / "x.docx"), sdk::DocumentFormat::DOCX),
              GdPictureStatus::NotImplemented);
    // The refused load also drops the HTML page loaded earlier, which leaves nothing to save.
    EXPECT_EQ(conv->SaveAsPDF(W(dir / "x.pdf"), 0), GdPictureStatus::WrongState);
    EXPECT_EQ(conv->LoadFromFile(W(dir / "missing.txt"), sdk::DocumentFormat::TXT),
              GdPictureStatus::FileNotFound);
}

} // namespace
} // namespace nv
