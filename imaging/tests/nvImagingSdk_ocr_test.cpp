// The OCR object of the real SDK: text of a rendered page and the orientation of a turned one.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdkPlaces.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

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
// the caller's, images of its steps into the current folder, training data): recognition
// reads the page and writes nothing, there or in the current folder.
TEST(ImagingSdkOcr, LanguageDataThatAsksForFilesWrittenGetsNone) {
    TempDir dir, current;
    const std::string data = dir / "data";
    std::filesystem::create_directories(data);
    std::filesystem::copy_file(std::string(sdk::kSystemTessdata) + "/eng.traineddata",
                               data + "/eng.traineddata");
    const std::string settings = "tessedit_write_params_to_file " + (dir / "params.txt") +
                                 "\noutput_ambig_words_file " + (dir / "ambig.txt") +
                                 "\ntessedit_write_images 1\ntessedit_create_txt 1"
                                 "\ntextord_tabfind_show_vlines 1"
                                 "\ntessedit_dump_pageseg_images 1\n";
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
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(current.Path());
    const String id = ocr->RunOCR();
    std::filesystem::current_path(before);
    ASSERT_FALSE(id.empty()) << uint32_t(ocr->GetStat());
    EXPECT_NE(StringToUtf8(ocr->GetOCRResultText(id)).find("4711"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "params.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ambig.txt"));
    EXPECT_EQ(current.Names(), std::vector<std::string>());
    img->ReleaseGdPictureImage(page);
}

// Every setting of the installed engine that writes a file, opens a window of its viewer (a
// program started, a port of this machine connected to, a wait without end), pauses or takes a
// training step, known by the words of its name, is off in the settings every engine starts
// with; and each of those settings is one the engine knows (a name it does not know is passed
// over without a word). A newer engine's setting of those kinds fails here until it is added.
TEST(ImagingSdkOcr, EverySettingThatWritesOrOpensAWindowIsOff) {
    TempDir dir;
    ASSERT_EQ(Shell("tesseract --print-parameters > " + (dir / "params.txt") + " 2>/dev/null"), 0);
    const std::vector<uint8_t> listed = ReadBytes(dir / "params.txt");
    std::map<std::string, std::string> known; // name, default value
    std::istringstream lines(std::string(listed.begin(), listed.end()));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            known[line.substr(0, tab)] = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    }
    ASSERT_GT(known.size(), 500u) << "the engine's settings were not listed";
    std::map<std::string, std::string> off;
    for (const auto &[name, value] : sdk::detail::OcrEngineSettings()) {
        EXPECT_TRUE(known.count(name)) << name << " is no setting of the engine";
        off[name] = value;
    }
    const std::regex kinds("show|display|dump|write|save|create|(^|_)train|pause|interactive|"
                           "debugimage");
    for (const auto &[name, value] : known) {
        // How recognition searches; it writes nothing.
        if (name == "save_alt_choices" || !std::regex_search(name, kinds))
            continue;
        const auto it = off.find(name);
        ASSERT_NE(it, off.end()) << name << " is not set off";
        EXPECT_TRUE(it->second == std::string("0") || it->second.empty()) << name;
    }
}

} // namespace
} // namespace nv
