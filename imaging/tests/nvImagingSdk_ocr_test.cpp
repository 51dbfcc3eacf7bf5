// The OCR object of the real SDK: text of a rendered page and the orientation of a turned one.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdkPlaces.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

TEST(ImagingSdkOcr, TextAndOrientation) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "Invoice number 4711 dated the fifth of May for goods delivered\\n";
    ASSERT_EQ(Shell("convert -size 1800x1400 xc:white -fill black -font Liberation-Sans "
                    "-pointsize 36 -annotate +60+80 \"" +
                    text + "\" -density 300 -units PixelsPerInch -type Grayscale " +
                    (dir / "page.png") + " && convert " + (dir / "page.png") + " -rotate 90 " +
                    (dir / "turned.png")),
              0);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto img = factory->CreateImaging();
    auto ocr = factory->CreateOCR();
    int32_t page = img->CreateGdPictureImageFromFile(W(dir / "page.png"));
    int32_t turned = img->CreateGdPictureImageFromFile(W(dir / "turned.png"));
    ASSERT_TRUE(page && turned);

    EXPECT_EQ(ocr->SetResourceFolder(W(dir / "no-data-here")), GdPictureStatus::OK);
    ASSERT_EQ(ocr->SetImage(page), GdPictureStatus::OK);
    ::testing::internal::CaptureStderr();
    String id = ocr->RunOCR();
    ASSERT_FALSE(id.empty()) << uint32_t(ocr->GetStat());
    EXPECT_NE(StringToUtf8(ocr->GetOCRResultText(id)).find("Invoice number 4711"),
              std::string::npos);
    EXPECT_EQ(ocr->GetOrientation(), 0);
    ASSERT_EQ(ocr->SetImage(turned), GdPictureStatus::OK);
    EXPECT_EQ(ocr->GetOrientation(), 90);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ocr->ReleaseOCRResults(), GdPictureStatus::OK);
    EXPECT_EQ(ocr->GetOCRResultText(id), u"");
    EXPECT_EQ(ocr->AddLanguage(u"../etc"), GdPictureStatus::InvalidParameter);
    EXPECT_EQ(ocr->AddLanguage(u"xx"), GdPictureStatus::OK);
    EXPECT_TRUE(ocr->RunOCR().empty());
    EXPECT_EQ(ocr->GetStat(), GdPictureStatus::OcrDictionaryNotFound);
    img->ReleaseGdPictureImage(page);
    img->ReleaseGdPictureImage(turned);
}

// Language data whose own settings ask the engine to write files (its parameters to a file of
// the caller's, images, training data): recognition reads the page and writes nothing.
TEST(ImagingSdkOcr, LanguageDataThatAsksForFilesWrittenGetsNone) {
    TempDir dir;
    const std::string data = dir / "data";
    std::filesystem::create_directories(data);
    std::filesystem::copy_file(std::string(sdk::kSystemTessdata) + "/eng.traineddata",
                               data + "/eng.traineddata");
    const std::string settings = "tessedit_write_params_to_file " + (dir / "params.txt") +
                                 "\noutput_ambig_words_file " + (dir / "ambig.txt") +
                                 "\ntessedit_write_images 1\ntessedit_create_txt 1\n";
    WriteBytes(data + "/eng.config", std::vector<uint8_t>(settings.begin(), settings.end()));
    ASSERT_EQ(Shell("combine_tessdata -o " + data + "/eng.traineddata " + data +
                    "/eng.config >/dev/null 2>&1 && convert -size 700x90 xc:white -fill black "
                    "-font Liberation-Sans -pointsize 36 -annotate +10+60 'Invoice 4711' " +
                    (dir / "page.png")),
              0);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto img = factory->CreateImaging();
    auto ocr = factory->CreateOCR();
    const int32_t page = img->CreateGdPictureImageFromFile(W(dir / "page.png"));
    ASSERT_TRUE(page);
    EXPECT_EQ(ocr->SetResourceFolder(W(data)), GdPictureStatus::OK);
    ASSERT_EQ(ocr->SetImage(page), GdPictureStatus::OK);
    const String id = ocr->RunOCR();
    ASSERT_FALSE(id.empty()) << uint32_t(ocr->GetStat());
    EXPECT_NE(StringToUtf8(ocr->GetOCRResultText(id)).find("4711"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "params.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ambig.txt"));
    EXPECT_FALSE(std::filesystem::exists("tessinput.tif"));
    img->ReleaseGdPictureImage(page);
}

} // namespace
} // namespace nv
