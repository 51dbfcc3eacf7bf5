// TnvImaging: status texts and check, conversions, file-type tests, probes, document
// information and binarisation (call values through the recording fake).
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace imaging_test;

// Checks TnvImaging's static functions by calling them directly and comparing exact results, from
// pure conversions up to calls that go through the imaging SDK. The TIFF test makes its files in a
// scratch folder and lets the function open them. Tests that look at SDK calls install
// FakeSdkScope before they create an SDK object, clear the recorded calls left by that setup, run
// one function and compare the whole list, so an extra or reordered call fails too. The last test
// installs no fake and so runs against the SDK in use by default.
TEST(TnvImaging, StatusTexts) {
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(0), u"");
    // An unlisted code is shown in hexadecimal, filled with zeros to ten digits: 99 is 63, so
    // eight zeros go before it.
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(99), u"GdPicture exception (0000000063)");
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(4), u"object busy  exception");
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(3), u"out of memory exception");
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(20000), u"wia generic error exception");
    // The largest 32-bit code needs eight hex digits, FFFFFFFF, and still gets two zeros in front.
    EXPECT_EQ(TnvImaging::GetGdPictureErrorMessage(4294967295u),
              u"GdPicture exception (00FFFFFFFF)");
}

TEST(TnvImaging, StatusCheck) {
    EXPECT_TRUE(TnvImaging::CheckGdPictureResult(0u, false));
    EXPECT_TRUE(TnvImaging::CheckGdPictureResult(0u, true));
    EXPECT_FALSE(TnvImaging::CheckGdPictureResult(5u, false));
    try {
        TnvImaging::CheckGdPictureResult(5u, true);
        // Reached when nothing was thrown; FAIL returns from the test, so the checks in the
        // handler cannot be skipped unnoticed.
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"insufficient buffer exception");
        EXPECT_STREQ(e.ClassName(), "Exception");
    }
}

TEST(TnvImaging, FileTypeTests) {
    using Test = bool (*)(const String &);
    struct Case {
        Test Fn;
        const char16_t *Name;
        bool Expected;
    };
    // The rows fix how the extension is found: case is ignored, the text after the last dot counts
    // ("report.pdf.bak" is no PDF), and a dot in a folder name does not count with either path
    // separator. A trailing blank is not trimmed, ".txt" needs nothing before its dot, and "gif"
    // without a dot has no extension. "x.jpg2" is JPEG 2000 yet no image for IsImage, while
    // "x.jp2" is one.
    const Case cases[] = {
        {&TnvImaging::IsPDF, u"A.PDF", true},
        {&TnvImaging::IsPDF, u"report", false},
        {&TnvImaging::IsPDF, u"report.pdf.bak", false},
        {&TnvImaging::IsPDF, u"dir.pdf\\report", false},
        {&TnvImaging::IsPDF, u"dir.pdf/report", false},
        {&TnvImaging::IsJPEG2000, u"x.jpg2", true},
        {&TnvImaging::IsImage, u"x.jpg2", false},
        {&TnvImaging::IsImage, u"x.JBIG2", true},
        {&TnvImaging::IsImage, u"x.jp2", true},
        {&TnvImaging::IsOffice, u"notes.txt", true},
        {&TnvImaging::IsOffice, u"page.htm", true},
        {&TnvImaging::IsOffice, u"mail.eml", true},
        {&TnvImaging::IsOffice, u"scan.pdf", false},
        {&TnvImaging::IsTIFF, u"a.TIFF", true},
        {&TnvImaging::IsTIFF, u"a.tif ", false},
        {&TnvImaging::IsJBIG, u"a.jbg", true},
        {&TnvImaging::IsHTML, u"a.html", true},
        {&TnvImaging::IsXPS, u"a.xps", true},
        {&TnvImaging::IsText, u".txt", true},
        {&TnvImaging::IsGIF, u"gif", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Fn(c.Name), c.Expected) << StringToUtf8(c.Name);
}

TEST(TnvImaging, IsMultiPageTIFF) {
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 20x10 xc:white " + (dir / "one.tif")), 0);
    ASSERT_EQ(Shell("convert -size 20x10 xc:white xc:black xc:gray " + (dir / "three.tif")), 0);
    WriteBytes(dir / "bad.tif", {'I', 'I', 0x2B, 0, 8, 0, 0, 0});
    WriteBytes(dir / "text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    EXPECT_FALSE(TnvImaging::IsMultiPageTIFF(W(dir / "one.tif")));
    EXPECT_TRUE(TnvImaging::IsMultiPageTIFF(W(dir / "three.tif")));
    // Content that is no TIFF gives false under a TIFF name, not an error.
    EXPECT_FALSE(TnvImaging::IsMultiPageTIFF(W(dir / "text.tif")));
    // Not a TIFF name: the file is not opened (it does not even exist).
    EXPECT_FALSE(TnvImaging::IsMultiPageTIFF(W(dir / "missing.png")));
    // With a TIFF name the file is opened, so its absence reaches the caller as EFOpenError.
    EXPECT_THROW(TnvImaging::IsMultiPageTIFF(W(dir / "missing.tif")), EFOpenError);
}

TEST(TnvImaging, Colours) {
    // Web text runs red, green, blue, while the number keeps red in its lowest byte: FF0000
    // becomes 0x0000FF, which is 255.
    EXPECT_EQ(TnvImaging::WebColorToDelphiColor(u"FF0000"), 255);
    // A leading # is not stripped; the text counts as unreadable and gives 0, as "zz" does.
    EXPECT_EQ(TnvImaging::WebColorToDelphiColor(u"#FF0000"), 0);
    EXPECT_EQ(TnvImaging::WebColorToDelphiColor(u"zz"), 0);
    EXPECT_EQ(TnvImaging::WebColorToDelphiColor(u"0102FF"), 0xFF0201);
    EXPECT_EQ(TnvImaging::WebColorToDelphiColor(u""), 0);
    EXPECT_EQ(TnvImaging::DelphiColorToWebColor(255), u"FF0000");
    EXPECT_EQ(TnvImaging::DelphiColorToWebColor(0xFF0201), u"0102FF");
    EXPECT_EQ(TnvImaging::GetWebColor(1, 2, 255), u"0102FF");
    EXPECT_EQ(TnvImaging::GetDelphiColor(255, 0, 0), 255);
    EXPECT_EQ(TnvImaging::GetDelphiColor(1, 2, 3), 0x030201);
}

TEST(TnvImaging, UnitsAndCompressionValues) {
    // An inch has 1440 twips, so the result is twips * dpi / 1440: here 1440 * 96 / 1440 = 96.
    EXPECT_EQ(TnvImaging::TwipsToPixel(96, 1440), 96);
    EXPECT_EQ(TnvImaging::TwipsToPixel(1, 720), 0); // a half rounds to even
    // 720 * 3 / 1440 is 1.5 and goes to the even 2; the half in the line above goes down to 0.
    EXPECT_EQ(TnvImaging::TwipsToPixel(3, 720), 2);
    EXPECT_EQ(TnvImaging::PixelToTwips(300, 150), 720);
    EXPECT_EQ(TnvImaging::PixelToTwips(0, 150), 0); // no resolution: no division by zero
    EXPECT_EQ(TnvImaging::PointsToPixel(72, 12), 12);
    EXPECT_EQ(TnvImaging::PointsToTwips(12), 240);
    // 10 / 25.4 * 1440 is 566.93, rounded to 567.
    EXPECT_EQ(TnvImaging::MmToTwips(10), 567);
    EXPECT_DOUBLE_EQ(TnvImaging::TwipsToMm(1440), 25.4);
    // The values between 1 and 100 percent fit 1 + 5.12 * (100 - percent), rounded: 90 gives 52.2,
    // so 52. Percentages outside that range are held at its ends, 1 and 508.
    const std::pair<int, int> jp2[] = {{100, 1}, {200, 1}, {90, 52}, {50, 257},
                                       {1, 508}, {0, 508}, {-5, 508}};
    for (auto [q, v] : jp2)
        EXPECT_EQ(TnvImaging::GetJPEG2000CompressionFromPercent(q), v) << q;
    EXPECT_EQ(TnvImaging::GetTiffCompressionFromBitDepth(1), 4);
    for (int d : {0, 8, 24})
        EXPECT_EQ(TnvImaging::GetTiffCompressionFromBitDepth(d), 5);
}

TEST(TnvImaging, BinarizeImageCallsOneConversionPerMode) {
    FakeSdkScope fake;
    auto imaging = sdk::GdPictureSdk().CreateImaging();
    const std::pair<int, const char *> modes[] = {
        {nvBM_Default, "ConvertTo1Bpp(7)"},
        {nvBM_Fast, "ConvertTo1BppFast(7)"},
        {nvBM_Bradley, "ConvertTo1BppBradley(7,38)"},
        {nvBM_Sauvola, "ConvertTo1BppSauvola(7,0.35)"},
        {nvBM_Otsu, "ConvertTo1BppAT(7)"},
    };
    for (auto [mode, expected] : modes) {
        // Drops CreateImaging and the previous mode's call, so the list holds what this mode alone
        // did.
        fake->ClearCalls();
        EXPECT_TRUE(TnvImaging::BinarizeImage(*imaging, 7, mode));
        EXPECT_EQ(fake->Calls(), std::vector<std::string>{expected});
    }
    fake->ClearCalls();
    try {
        TnvImaging::BinarizeImage(*imaging, 7, 5);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"invalid binarization mode");
    }
    // The unknown mode is refused before any conversion touches the image.
    EXPECT_TRUE(fake->Calls().empty());
    // A failing conversion raises its status text.
    fake->FailOn("ConvertTo1BppAT", sdk::GdPictureStatus::UnsupportedPixelFormat);
    try {
        TnvImaging::BinarizeImage(*imaging, 7, nvBM_Otsu);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unsupported pixel format");
    }
}

TEST(TnvImaging, MetaDataAndProbes) {
    FakeSdkScope fake;
    auto meta = TnvImaging::GetFileMetaDataRecord(u"T", u"A", u"S", u"K", u"C");
    EXPECT_EQ(meta.KeyWords, u"K");
    {
        // The inner block destroys the PDF object before the live object count is checked after
        // it.
        auto pdf = sdk::GdPictureSdk().CreatePDF();
        fake->ClearCalls();
        EXPECT_TRUE(TnvImaging::SetPDFMetaData(*pdf, meta));
        EXPECT_EQ(
            fake->Calls(),
            (std::vector<std::string>{
                "SetTitle(\"T\")", "SetAuthor(\"A\")", "SetSubject(\"S\")", "SetKeywords(\"K\")",
                "SetCreator(\"C\")",
                "SetProducer(\"NORVIK\u00AE ENTERPRISE\u2122 (Imaging SDK Version 7.2.0)\")"}));
    }
    EXPECT_EQ(fake->LiveObjects(), 0);

    fake->ClearCalls();
    // The probe really creates an imaging object and disposes of it again; a failed creation, set
    // up below, becomes false and not an exception.
    EXPECT_TRUE(TnvImaging::IsGdPictureAvailable());
    EXPECT_EQ(fake->CallNames(),
              (std::vector<std::string>{"CreateImaging", "Dispose", "~Imaging"}));
    fake->FailOn("CreateImaging", sdk::GdPictureStatus::GenericError);
    EXPECT_FALSE(TnvImaging::IsGdPictureAvailable());

    fake->ClearCalls();
    EXPECT_TRUE(TnvImaging::ForceGarbageCollection());
    EXPECT_EQ(fake->CallNames(),
              (std::vector<std::string>{"CreateDocumentUtilities", "ForceGarbageCollection",
                                        "~DocumentUtilities"}));
    fake->FailOn("CreateDocumentUtilities", sdk::GdPictureStatus::GenericError);
    // Unlike the probe above, this function lets the creation failure through to its caller.
    EXPECT_THROW(TnvImaging::ForceGarbageCollection(), sdk::EImagingSdkFailure);
    EXPECT_EQ(fake->LiveObjects(), 0);
}

TEST(TnvImaging, RealSdkIsAvailable) {
    EXPECT_TRUE(TnvImaging::IsGdPictureAvailable());
    EXPECT_TRUE(TnvImaging::ForceGarbageCollection());
}

} // namespace
} // namespace nv
