// The recording fake: call log with arguments, failures by call number and by name, scripted
// answers, and counting of live objects and image identifiers.
#include "imaging/sdk/nvImagingSdkFake.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using sdk::GdPictureStatus;

// A toolbox-like sequence: load, convert, save, release; clean-up runs on every path.
bool convertOnce(sdk::IGdPictureFactory &f) {
    auto img = f.CreateImaging();
    int32_t id = img->CreateGdPictureImageFromFile(u"in.png");
    bool ok = id != 0 && img->ConvertTo1Bpp(id) == GdPictureStatus::OK &&
              img->SaveAsTIFF(id, u"out.tif", 4) == GdPictureStatus::OK;
    if (id)
        img->ReleaseGdPictureImage(id);
    img->Dispose();
    return ok;
}

TEST(TnvRecordingSdk, FailingEachCallInTurnReleasesEverything) {
    auto fake = std::make_shared<sdk::TnvRecordingSdk>();
    ASSERT_TRUE(convertOnce(*fake));
    const size_t calls = fake->CallCount();
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{
                                 "CreateImaging()", "CreateGdPictureImageFromFile(\"in.png\")",
                                 "ConvertTo1Bpp(1)", "SaveAsTIFF(1,\"out.tif\",4)",
                                 "ReleaseGdPictureImage(1)", "Dispose()", "~Imaging"}));
    for (size_t k = 1; k <= calls; ++k) {
        auto f = std::make_shared<sdk::TnvRecordingSdk>();
        f->FailCall(k, GdPictureStatus::GenericError);
        try {
            convertOnce(*f);
        } catch (const sdk::EImagingSdkFailure &) {
            EXPECT_EQ(k, 1u); // only the creation throws
        }
        EXPECT_EQ(f->LiveObjects(), 0) << k;
        EXPECT_TRUE(f->LiveImages().empty()) << k;
    }
}

TEST(TnvRecordingSdk, AnswersAndUnhandledCalls) {
    auto fake = std::make_shared<sdk::TnvRecordingSdk>();
    auto img = fake->CreateImaging();
    fake->SetAnswer("GetBitDepth", 1);
    EXPECT_EQ(img->GetBitDepth(3), 1);
    EXPECT_EQ(img->GetWidth(3), 100); // default answer
    fake->FailOn("FxNegative", GdPictureStatus::UnsupportedPixelFormat);
    EXPECT_EQ(img->FxNegative(3), GdPictureStatus::UnsupportedPixelFormat); // through Unhandled
    auto ocr = fake->CreateOCR();
    fake->SetAnswer("GetOrientation", 270);
    EXPECT_EQ(ocr->GetOrientation(), 270);
    const auto names = fake->CallNames();
    EXPECT_EQ(names[names.size() - 2], "CreateOCR");
    EXPECT_EQ(names.back(), "GetOrientation");
}

} // namespace
} // namespace nv
