// The OCR object of the real SDK: text of a rendered page and the orientation of a turned one.
#include "imaging/sdk/nvImagingSdk.h"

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

} // namespace
} // namespace nv
