// TnvImaging: format conversion, resampling and resizing over the real SDK (results checked
// with identify and tiffinfo), the size rules through the recording fake, and the document
// converter.
#include "imaging/nvImaging.h"

#include "foundation/nvStringList.h"
#include "imaging/tests/nvImaging_testing.h"
#include "platform/tests/other_user.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace nv {
namespace {

using namespace imaging_test;

std::string identifyFirst(const std::string &path, const char *format = "%m %wx%h") {
    std::string out;
    Shell(std::string("identify -format '") + format + "' " + path + "[0]", &out);
    return out;
}

bool convert(const std::string &src, const std::string &dst, int maxWidth, int dpi,
             bool deleteSource = false, int tiffCompression = -1, int bitDepth = 0) {
    return TnvImaging::Convert(W(src), W(dst), deleteSource, tiffCompression, 80, 72, false, false,
                               maxWidth, false, 6, bitDepth, dpi, nvBM_Default);
}

TEST(TnvImagingConvert, WidthAndResolution) {
    TempDir dir;
    const std::string src = dir / "src.png";
    ASSERT_EQ(
        Shell("convert -size 170x50 gradient:red-blue -units PixelsPerInch -density 200 " + src),
        0);
    // DPI 0: exactly MaxImageWidth, wider or narrower; 0 keeps the width.
    const struct {
        int maxWidth, dpi;
        const char *result;
    } cases[] = {
        {340, 0, "PNG 340x100"}, {85, 0, "PNG 85x25"},     {0, 0, "PNG 170x50"},
        {0, 300, "PNG 255x75"},  {200, 300, "PNG 200x59"}, {0, 200, "PNG 170x50"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(convert(src, dir / "out/o.png", c.maxWidth, c.dpi));
        EXPECT_EQ(identifyFirst(dir / "out/o.png"), c.result) << c.maxWidth << " " << c.dpi;
    }
    int32_t x = 0, y = 0;
    ASSERT_TRUE(TnvImaging::GetResolution(W(dir / "out/o.png"), x, y));
    EXPECT_EQ(x, 200); // DPI equal to the image's: unchanged
    ASSERT_TRUE(convert(src, dir / "out/o.png", 200, 300));
    ASSERT_TRUE(TnvImaging::GetResolution(W(dir / "out/o.png"), x, y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 300);
}

TEST(TnvImagingConvert, FormatsCompressionAndDeleteSource) {
    TempDir dir;
    const std::string bw = dir / "bw.png", colour = dir / "c.png";
    ASSERT_EQ(Shell("convert -size 64x48 xc:white -fill black -draw 'rectangle 5,5 30,30' "
                    "-type bilevel " +
                    bw),
              0);
    ASSERT_EQ(Shell("convert -size 64x48 gradient:red-blue " + colour), 0);
    std::string info;
    ASSERT_TRUE(convert(bw, dir / "bw.tif", 0, 0));
    Shell("tiffinfo " + (dir / "bw.tif"), &info);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos);
    ASSERT_TRUE(convert(colour, dir / "c.tif", 0, 0));
    Shell("tiffinfo " + (dir / "c.tif"), &info);
    EXPECT_NE(info.find("LZW"), std::string::npos);
    ASSERT_TRUE(convert(colour, dir / "c.jpg", 0, 0, false, -1, 8));
    EXPECT_EQ(identifyFirst(dir / "c.jpg"), "JPEG 64x48");

    try {
        convert(colour, dir / "c.xyz", 0, 0);
        FAIL() << "no exception";
    } catch (const EImagingError &e) {
        EXPECT_EQ(e.Message(), W("unsupported target file type (" + (dir / "c.xyz") + ")"));
    }
    // Not an image, missing: False.
    WriteBytes(dir / "junk.png", {'j', 'u', 'n', 'k'});
    EXPECT_FALSE(convert(dir / "junk.png", dir / "j.png", 0, 0));
    EXPECT_FALSE(convert(dir / "none.png", dir / "j.png", 0, 0));
    EXPECT_FALSE(std::filesystem::exists(dir / "j.png"));

    // The source goes once the target is written; a target that is the source stays.
    ASSERT_TRUE(convert(colour, dir / "copy.png", 0, 0, true));
    EXPECT_FALSE(std::filesystem::exists(colour));
    ASSERT_TRUE(convert(dir / "copy.png", dir / "./copy.png", 0, 0, true));
    EXPECT_TRUE(std::filesystem::exists(dir / "copy.png"));
    std::filesystem::create_hard_link(dir / "copy.png", dir / "link.png");
    ASSERT_TRUE(convert(dir / "copy.png", dir / "link.png", 0, 0, true));
    EXPECT_EQ(identifyFirst(dir / "link.png"), "PNG 64x48"); // the result survives the deletion
}

TEST(TnvImagingConvert, PdfFirstPageAndAllPages) {
    TempDir dir;
    const std::string pdf = dir / "t.pdf";
    const std::string s = "%!PS\n<< /PageSize [144 72] >> setpagedevice\n"
                          "/Helvetica findfont 12 scalefont setfont\n"
                          "10 30 moveto (one) show showpage 10 30 moveto (two) show showpage\n"
                          "10 30 moveto (three) show showpage\n";
    ASSERT_EQ(PdfFromPostScript(pdf, s, ""), 0);
    ASSERT_TRUE(convert(pdf, dir / "first.png", 0, 0));
    EXPECT_EQ(identifyFirst(dir / "first.png"), "PNG 144x72"); // rendered at 72 dpi

    TStringList list;
    list.Add(u"kept");
    auto all = [&] {
        return TnvImaging::ConvertAllPages(W(pdf), W(dir / "pages/out.png"), &list, false, -1, 80,
                                           72, false, false, 2000, 0, false, 6, 0, 0, nvBM_Default);
    };
    ASSERT_TRUE(all());
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(StringToUtf8(list[1]), dir / "pages/out-00001.png");
    EXPECT_EQ(StringToUtf8(list[3]), dir / "pages/out-00003.png");
    EXPECT_EQ(identifyFirst(StringToUtf8(list[3])), "PNG 144x72"); // never widened
    ASSERT_TRUE(all());
    EXPECT_EQ(StringToUtf8(list[4]), dir / "pages/out-00001-2.png");
}

TEST(TnvImagingConvert, ResampleAndResize) {
    TempDir dir;
    const struct {
        int width;
        const char *result;
    } cases[] = {{1000, "JPEG 800x80"}, {300, "JPEG 400x40"}, {600, "JPEG 600x60"}};
    for (const auto &c : cases) {
        const std::string src = dir / ("w" + std::to_string(c.width) + ".png");
        ASSERT_EQ(Shell("convert -size " + std::to_string(c.width) + "x" +
                        std::to_string(c.width / 10) + " gradient:red-blue " + src),
                  0);
        ASSERT_TRUE(TnvImaging::ResampleImage(W(src), W(dir / "r.jpg"), false, 800, 400, true,
                                              false, false, 80, true));
        EXPECT_EQ(identifyFirst(dir / "r.jpg"), c.result);
    }
    // A JPEG far wider than MaxWidth is decoded at a reduced scale: same size and resolution.
    const std::string wide = dir / "wide.jpg";
    ASSERT_EQ(
        Shell("convert -size 3300x330 gradient:red-blue -units PixelsPerInch -density 300 " + wide),
        0);
    ASSERT_TRUE(TnvImaging::ResampleImage(W(wide), W(dir / "w.jpg"), false, 800, 400, false, false,
                                          false, 80, false));
    EXPECT_EQ(identifyFirst(dir / "w.jpg"), "JPEG 800x80");
    std::string density;
    Shell("identify -format '%x %y %U' " + (dir / "w.jpg"), &density);
    EXPECT_EQ(density, "300 300 PixelsPerInch");
    EXPECT_FALSE(TnvImaging::ResampleImage(W(dir / "x.pdf"), W(dir / "r.jpg"), false, 800, 400,
                                           false, false, false, 80, false));

    FakeSdkScope fake;
    fake->SetAnswer("GetHorizontalResolution", 100);
    fake->SetAnswer("GetVerticalResolution", 100);
    fake->SetAnswer("GetWidth", 850);
    fake->SetAnswer("GetHeight", 1100);
    EXPECT_FALSE(TnvImaging::ResizeImage(0, 200));
    EXPECT_TRUE(TnvImaging::ResizeImage(7, 200));
    const auto calls = fake->Calls();
    EXPECT_TRUE(has(calls, "Resize(7,1700,2200,0)"));
    EXPECT_EQ(fake->LiveObjects(), 0);
}

TEST(TnvImagingConvert, EnhanceAndDepthRulesThroughTheFake) {
    TempDir dir;
    WriteBytes(dir / "a.png", {1});
    FakeSdkScope fake;
    fake->SetAnswer("GetBitDepth", 32);
    // Binarised and enhanced together: binarised only (the fake reports 1 bit afterwards
    // only through GetPixelFormat, so enhance is asked for a non-bitonal image here).
    fake->SetAnswer("GetPixelFormat", sdk::PixelFormat::Format1bppIndexed);
    ASSERT_TRUE(TnvImaging::Convert(W(dir / "a.png"), W(dir / "b.png"), false, -1, 80, 72, true,
                                    true, 0, false, 6, 24, 0, nvBM_Default));
    auto names = fake->CallNames();
    EXPECT_FALSE(has(names, "FxEdgeEnhance"));
    EXPECT_FALSE(has(names, "ConvertTo1Bpp"));
    EXPECT_TRUE(has(names, "ConvertTo24BppRGB"));
    fake->ClearCalls();
    ASSERT_TRUE(TnvImaging::Convert(W(dir / "a.png"), W(dir / "b.png"), false, -1, 80, 72, false,
                                    false, 0, false, 6, 12, 0, nvBM_Default));
    names = fake->CallNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string &n) { return n.rfind("ConvertTo", 0) == 0; }),
              0);
    EXPECT_TRUE(fake->LiveImages().empty());
}

TEST(TnvImagingConvert, DocumentConverter) {
    TempDir dir;
    WriteBytes(dir / "a.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteBytes(dir / "x.jpg", {1});
    EXPECT_FALSE(TnvImaging::ConvertOfficeToPDF(W(dir / "x.jpg"), W(dir / "x.pdf")));
    EXPECT_FALSE(TnvImaging::ConvertOfficeToPDF(W(dir / "a.pdf"), W(dir / "x.pdf")));
    ASSERT_TRUE(TnvImaging::ConvertOfficeToPDF(W(dir / "a.txt"), W(dir / "a.pdf")));
    std::string info;
    ASSERT_EQ(Shell("pdfinfo " + (dir / "a.pdf"), &info), 0);
    EXPECT_NE(info.find("Pages:           1"), std::string::npos);
    // The document information carries the system's producer and the file's name as title.
    EXPECT_NE(info.find("Producer:        " + StringToUtf8(TnvImaging::ProducerText)),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Title:           a"), std::string::npos) << info;
    ASSERT_TRUE(TnvImaging::ConvertAnyFileAsTextToTIFF(W(dir / "a.txt"), W(dir / "a.tif")));
    EXPECT_EQ(Shell("tiffinfo " + (dir / "a.tif")), 0);
    // A conversion that writes nothing is no success.
    EXPECT_FALSE(TnvImaging::ConvertOfficeToPDF(W(dir / "none.docx"), W(dir / "none.pdf")));
    // UTF-8 with a byte order mark, and Windows-1252 where the bytes are no UTF-8.
    const struct {
        std::string bytes, expect;
    } texts[] = {{"\xEF\xBB\xBF"
                  "caf\xC3\xA9\n",
                  "caf\xC3\xA9"},
                 {"price 5\x80\n", "price 5\xE2\x82\xAC"}};
    for (const auto &t : texts) {
        WriteBytes(dir / "t.txt", std::vector<uint8_t>(t.bytes.begin(), t.bytes.end()));
        ASSERT_TRUE(TnvImaging::ConvertOfficeToPDF(W(dir / "t.txt"), W(dir / "t.pdf")));
        Shell("pdftotext " + (dir / "t.pdf") + " -", &info);
        EXPECT_EQ(info.find("\xEF\xBB\xBF"), std::string::npos);
        EXPECT_NE(info.find(t.expect), std::string::npos) << info;
    }
    EXPECT_FALSE(TnvImaging::ConvertAnyFileAsTextToTIFF(W(dir / "none.log"), W(dir / "n.tif")));
}

// An office document through the office engine, into a PDF and a TIFF. The PDF's conversion
// runs with a $TMPDIR of another user (for a run as root), who could put a folder of theirs in
// the place of the engine's scratch folder and so its output: it is not used, the run's own
// serves; root's thread may not write in it here either, so a scratch folder made there would
// fail the call.
TEST(TnvImagingConvert, OfficeDocumentsThroughTheOfficeEngine) {
    if (Shell("test -x /usr/bin/soffice") != 0)
        GTEST_SKIP() << "office engine not installed";
    TempDir dir;
    const std::string rtf = dir / "Letter.rtf";
    const std::string text = "{\\rtf1\\ansi Hello office world\\par}";
    WriteBytes(rtf, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string theirs = dir / "theirs";
    std::filesystem::create_directory(theirs);
    {
        const bool root = ::geteuid() == 0;
        std::optional<test::ScopedEnv> tmp;
        std::optional<platform::test::ReadOnlyFolder> shut;
        if (root) {
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
            tmp.emplace("TMPDIR", theirs.c_str());
            shut.emplace(theirs);
        }
        ::testing::internal::CaptureStderr();
        const bool converted = TnvImaging::ConvertOfficeToPDF(W(rtf), W(dir / "letter.pdf"));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(converted);
    }
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
    std::string words;
    ASSERT_EQ(Shell("pdftotext " + (dir / "letter.pdf") + " -", &words), 0);
    EXPECT_NE(words.find("Hello office world"), std::string::npos);
    ASSERT_TRUE(TnvImaging::ConvertOfficeToTIFF(W(rtf), W(dir / "letter.tif")));
    std::string info;
    ASSERT_EQ(Shell("tiffinfo " + (dir / "letter.tif"), &info), 0);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "letter.tif.office.pdf"));
}

} // namespace
} // namespace nv
