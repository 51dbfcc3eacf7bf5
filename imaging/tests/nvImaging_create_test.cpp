// New PDF and TIFF documents from image lists: with the real SDK, checked with the Debian
// tools; the order of SDK calls, the conformance numbers and the release of everything on
// failure paths with the recording fake.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// Each test gets its own fixture and so its own directory with the three sources, and may add
// files freely. The sources hold 1 + 1 + 3 = 5 pages whose widths (120, 90, and 64, 65, 66) all
// differ. The tests use those widths to read page order back from the output, so a new source
// needs a width not yet taken.
class CreateDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        // A colour JPEG, a grey PNG and a three-page bitonal TIFF of distinct sizes.
        ASSERT_EQ(Shell("convert -size 120x80 gradient:red-blue " + (dir / "c.jpg")), 0);
        ASSERT_EQ(
            Shell("convert -size 90x60 gradient:black-white -colorspace Gray " + (dir / "g.png")),
            0);
        // One TIFF page per -size, 64, 65 and 66 pixels wide. Group 4 here is what lets the PDF
        // test count these pages as ccitt images.
        ASSERT_EQ(Shell("convert -size 64x48 xc:white -size 65x48 xc:white -size 66x48 xc:white "
                        "-monochrome -compress Group4 " +
                        (dir / "three.tif")),
                  0);
    }
    TempDir dir;
};

// Follows one list through both compression modes, then tries the two smallest inputs, one file
// and none. The external tools judge the result, not the SDK that wrote it.
TEST_F(CreateDocuments, PdfHasOnePagePerImageAndEveryTiffPage) {
    // Neither out nor out/sub exists yet, so the call has to create the missing directories
    // itself.
    const std::string target = dir / "out/sub/doc.pdf";
    const TnvFileMetaData meta{u"The title", u"An author", u"", u"", u""};
    // Both passes write to the same target, so the second also shows that CreatePDF replaces an
    // existing file, where CreateTIFF returns False.
    for (bool mrc : {false, true}) {
        ASSERT_TRUE(
            TnvImaging::CreatePDF(*listOf({dir / "c.jpg", dir / "three.tif", dir / "g.png"}),
                                  W(target), meta, nvPDF_Common, mrc, 80, 0));
        std::string info;
        ASSERT_EQ(Shell("pdfinfo " + target, &info), 0);
        // One JPEG page, three TIFF pages and one PNG page make 5. The run of blanks is pdfinfo's
        // own column layout and has to match exactly.
        EXPECT_NE(info.find("Pages:           5"), std::string::npos) << info;
        EXPECT_NE(info.find("The title"), std::string::npos) << info;
        EXPECT_EQ(Shell("qpdf --check " + target), 0);
        // Bitonal TIFF pages stay CCITT, the colour page is JPEG; with mixed raster content
        // the colour and grey pages are a JPEG background under a G4 stencil mask each.
        std::string images;
        Shell("pdfimages -list " + target, &images);
        // pdfimages lists one row per image. Without mixed raster content the ccitt rows are the 3
        // TIFF pages; with it the masks of the JPEG and PNG pages come on top, 3 + 2 = 5.
        EXPECT_EQ(countOf(images, "ccitt"), mrc ? 5u : 3u) << images;
        EXPECT_EQ(countOf(images, "stencil"), mrc ? 2u : 0u) << images;
        // The grey PNG page is not counted as jpeg in the plain pass, hence 1. It gets a JPEG
        // background only with mixed raster content, which makes 2.
        EXPECT_EQ(countOf(images, "jpeg"), mrc ? 2u : 1u) << images;
    }

    // The single-file overload and an empty list (a document without pages).
    ASSERT_TRUE(
        TnvImaging::CreatePDF(W(dir / "g.png"), W(dir / "one.pdf"), meta, false, false, 80, 0));
    std::string info;
    Shell("pdfinfo " + (dir / "one.pdf"), &info);
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    ASSERT_TRUE(
        TnvImaging::CreatePDF(TStringList(), W(dir / "none.pdf"), meta, false, false, 80, 0));
    EXPECT_TRUE(std::filesystem::exists(dir / "none.pdf"));
}

// Runs a table of calls that must raise, each with the exact text expected, and checks after each
// that no target was left behind.
TEST_F(CreateDocuments, PdfFailuresRaiseAndWriteNothing) {
    // The first 40 bytes are too few for any picture data, so this file exists under a proper name
    // but cannot be decoded.
    ASSERT_EQ(Shell("cp " + (dir / "c.jpg") + " " + (dir / "broken.jpg") + " && truncate -s 40 " +
                    (dir / "broken.jpg")),
              0);
    WriteBytes(dir / "x.pdf", {'%', 'P', 'D', 'F'});
    const std::string target = dir / "t.pdf";
    const TnvFileMetaData meta;
    // An empty error means that some exception is required but its text is left open, as for the
    // undecodable image, where the SDK supplies the words.
    struct Case {
        const char *what;
        std::function<bool()> call;
        std::string error;
    };
    // The lambdas capture target and meta by reference and run only in the loop below, so both
    // must stay declared ahead of the table in this scope.
    const Case cases[] = {
        {"unknown conformance",
         [&] {
             return TnvImaging::CreatePDF(*listOf({dir / "c.jpg"}), W(target), meta, nvPDF_Unknown,
                                          false, 80, 0);
         },
         "unknown PDF conformance type"},
        {"a PDF among the images",
         [&] {
             return TnvImaging::CreatePDF(*listOf({dir / "c.jpg", dir / "x.pdf"}), W(target), meta,
                                          false, false, 80, 0);
         },
         "invalid file type (" + (dir / "x.pdf") + ")"},
        {"target among the sources",
         [&] {
             // The extra ./ makes the target's spelling differ from the source's, so comparing the
             // two strings as given would not find the match. The message repeats the target as
             // the caller wrote it.
             return TnvImaging::CreatePDF(*listOf({dir / "c.jpg"}), W(dir / "./c.jpg"), meta, false,
                                          false, 80, 0);
         },
         "target file is also a source file (" + (dir / "./c.jpg") + ")"},
        {"an image that cannot be loaded",
         [&] {
             // The bad image comes second, after one that loads, so a document already begun must
             // be given up as well.
             return TnvImaging::CreatePDF(*listOf({dir / "c.jpg", dir / "broken.jpg"}), W(target),
                                          meta, false, false, 80, 0);
         },
         ""},
        {"a missing image",
         [&] {
             return TnvImaging::CreatePDF(*listOf({dir / "c.jpg", dir / "gone.png"}), W(target),
                                          meta, false, false, 80, 0);
         },
         "file not found exception"},
    };
    for (const Case &c : cases) {
        const std::string e = errorOf([&] { c.call(); });
        if (c.error.empty())
            EXPECT_NE(e, "(no error)") << c.what;
        else
            EXPECT_EQ(e, c.error) << c.what;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    }
    // The case with the target among the sources writes to c.jpg rather than to t.pdf, so the
    // check in the loop does not cover it. This one shows that the source is still there.
    EXPECT_TRUE(std::filesystem::exists(dir / "c.jpg"));
}

// CreateTIFF has three outcomes here: False for an empty list or an existing target, a plain copy
// for a single TIFF, and a merge for several images. Wrong types, a target among the sources and
// missing files raise instead.
TEST_F(CreateDocuments, TiffCopiesMergesAndRefuses) {
    // Empty list: False, nothing written.
    EXPECT_FALSE(TnvImaging::CreateTIFF(TStringList(), W(dir / "e.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir / "e.tif"));
    // One TIFF is copied byte for byte; an existing target is not overwritten.
    ASSERT_TRUE(TnvImaging::CreateTIFF(*listOf({dir / "three.tif"}), W(dir / "copy.tif")));
    EXPECT_EQ(ReadBytes(dir / "copy.tif"), ReadBytes(dir / "three.tif"));
    // Relies on copy.tif from the call just above; the same call now returns False because its
    // target exists.
    EXPECT_FALSE(TnvImaging::CreateTIFF(*listOf({dir / "three.tif"}), W(dir / "copy.tif")));
    // Several images are merged in list order.
    const std::string merged = dir / "m/merged.tif";
    ASSERT_TRUE(TnvImaging::CreateTIFF(*listOf({dir / "c.jpg", dir / "three.tif", dir / "g.png"}),
                                       W(merged)));
    std::string info;
    Shell("tiffinfo " + merged, &info);
    EXPECT_EQ(countOf(info, "TIFF Directory"), 5u) << info;
    // find gives the first place of each width in the tiffinfo text, so a smaller offset means an
    // earlier page. The two checks pin the borders between the sources: 120 before 64, and 66
    // before 90.
    EXPECT_LT(info.find("Image Width: 120"), info.find("Image Width: 64")) << info;
    EXPECT_LT(info.find("Image Width: 66"), info.find("Image Width: 90")) << info;

    // No x.pdf is created in this test, so the error about its type has to come before any
    // complaint that the file is missing.
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::CreateTIFF(*listOf({dir / "c.jpg", dir / "x.pdf"}), W(dir / "n.tif"));
              }),
              "invalid file type (" + (dir / "x.pdf") + ")");
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::CreateTIFF(*listOf({dir / "c.jpg", dir / "three.tif"}),
                                         W(dir / "three.tif"));
              }),
              "target file is also a source file (" + (dir / "three.tif") + ")");
    EXPECT_NE(
        errorOf([&] {
            TnvImaging::CreateTIFF(*listOf({dir / "c.jpg", dir / "gone.png"}), W(dir / "n.tif"));
        }),
        "(no error)");
}

// The list order differs from the merge test: the widths must come out as 64, 65, 66, 120, 90.
TEST_F(CreateDocuments, Tiff2WritesEveryPageInOrderAndBinarises) {
    const std::string target = dir / "t2/out.tif";
    ASSERT_TRUE(TnvImaging::CreateTIFF2(*listOf({dir / "three.tif", dir / "c.jpg", dir / "g.png"}),
                                        W(target), true, nvBM_Otsu));
    std::string info;
    Shell("tiffinfo " + target, &info);
    EXPECT_EQ(countOf(info, "TIFF Directory"), 5u) << info;
    // All five pages must be Group 4, so the colour and grey pages were reduced to one bit as
    // well.
    EXPECT_EQ(countOf(info, "CCITT Group 4"), 5u) << info;
    EXPECT_LT(info.find("Image Width: 66"), info.find("Image Width: 120")) << info;
    EXPECT_LT(info.find("Image Width: 120"), info.find("Image Width: 90")) << info;

    // Without binarisation the colour page keeps its colour.
    ASSERT_TRUE(TnvImaging::CreateTIFF2(*listOf({dir / "c.jpg", dir / "three.tif"}),
                                        W(dir / "colour.tif"), false, nvBM_Default));
    Shell("tiffinfo " + (dir / "colour.tif"), &info);
    EXPECT_EQ(countOf(info, "TIFF Directory"), 4u) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;

    EXPECT_FALSE(TnvImaging::CreateTIFF2(TStringList(), W(dir / "e.tif"), true, nvBM_Default));
    EXPECT_FALSE(std::filesystem::exists(dir / "e.tif"));
    // A source the SDK cannot load raises its status text instead of dropping the page.
    EXPECT_NE(errorOf([&] {
                  TnvImaging::CreateTIFF2(*listOf({dir / "c.jpg", dir / "gone.png"}),
                                          W(dir / "n.tif"), false, nvBM_Default);
              }),
              "(no error)");
}

// Fails one SDK call per round, from opening the source to closing the target, and expects an
// error with no image or SDK object still alive. The two source files are never created; the fake
// answers for them.
TEST(CreateTiffCalls, FailuresCloseTheTargetAndReleaseEveryImage) {
    TempDir dir;
    for (const char *failing :
         {"TiffCreateMultiPageFromFile", "TiffSelectPage", "CreateGdPictureImageFromFile",
          "TiffSaveAsMultiPageFile_2", "TiffAddToMultiPageFile", "ConvertTo1BppAT",
          "TiffCloseMultiPageFile"}) {
        FakeSdkScope fake;
        fake->SetAnswer("TiffGetPageCount", 2);
        // A depth of 24 makes the pages need binarising. Without it ConvertTo1BppAT would not be
        // reached and its round would see no error.
        fake->SetAnswer("GetBitDepth", 24);
        fake->FailOn(failing, GdPictureStatus::GenericError);
        EXPECT_NE(errorOf([&] {
                      TnvImaging::CreateTIFF2(*listOf({"a.tif", "b.png"}), W(dir / "o.tif"), true,
                                              nvBM_Otsu);
                  }),
                  "(no error)")
            << failing;
        EXPECT_TRUE(fake->LiveImages().empty()) << failing;
        EXPECT_EQ(fake->LiveObjects(), 0) << failing;
    }
    // A clean run: the first page starts the target, the others are added to its handle.
    FakeSdkScope fake;
    fake->SetAnswer("TiffGetPageCount", 2);
    fake->SetAnswer("GetBitDepth", 1);
    ASSERT_TRUE(
        TnvImaging::CreateTIFF2(*listOf({"a.tif", "b.png"}), W(dir / "o.tif"), true, nvBM_Otsu));
    const auto names = fake->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TiffSaveAsMultiPageFile_2"), 1);
    // a.tif counts as 2 pages and b.png as 1. Of these 3 pages the first starts the target, which
    // leaves 2 to add.
    EXPECT_EQ(std::count(names.begin(), names.end(), "TiffAddToMultiPageFile"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "TiffCloseMultiPageFile"), 1);
    EXPECT_TRUE(fake->LiveImages().empty());
}

TEST(CreatePdfCalls, ConformanceChoosesTheNewDocumentCall) {
    // The numbers do not follow the order of the rows: level u comes before b, so 2u is 4 and 2b
    // is 5, and likewise 3u is 7 and 3b is 8.
    const std::pair<TnvPDFConformance, const char *> table[] = {
        {nvPDF_Common, "NewPDF()"},   {nvPDF_A_1a, "NewPDF_3(1)"}, {nvPDF_A_1b, "NewPDF_3(2)"},
        {nvPDF_A_2a, "NewPDF_3(3)"},  {nvPDF_A_2b, "NewPDF_3(5)"}, {nvPDF_A_2u, "NewPDF_3(4)"},
        {nvPDF_A_3a, "NewPDF_3(6)"},  {nvPDF_A_3b, "NewPDF_3(8)"}, {nvPDF_A_3u, "NewPDF_3(7)"},
        {nvPDF_UA_1, "NewPDF_3(21)"}, {nvPDF_1_0, "NewPDF_3(12)"}, {nvPDF_1_7, "NewPDF_3(19)"},
        {nvPDF_2_0, "NewPDF_3(20)"},
    };
    TempDir dir;
    const String target = W(dir / "x.pdf");
    for (const auto &[conf, call] : table) {
        FakeSdkScope fake;
        // An empty list is enough, as the document is created even when it gets no pages.
        ASSERT_TRUE(TnvImaging::CreatePDF(TStringList(), target, {}, conf, false, 80, 0));
        const auto calls = fake->Calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    }
    // The PDF/A flag means PDF/A-1b.
    FakeSdkScope fake;
    // A plain bool in this place picks the overload with the PDF/A flag instead of the one taking
    // a conformance value.
    TnvImaging::CreatePDF(TStringList(), target, {}, true, false, 80, 0);
    const auto calls = fake->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "NewPDF_3(2)"), calls.end());
}

TEST(CreatePdfCalls, LostPagesAndFailedSavesRaiseAndReleaseEverything) {
    TempDir dir;
    const String target = W(dir / "x.pdf");
    // The expected text is looked up from the same status code the fake returns, so the test does
    // not depend on the wording.
    const std::string text = StringToUtf8(
        TnvImaging::GetGdPictureErrorMessage(sdk::Code(GdPictureStatus::PdfErrorAddingImage)));
    for (const char *failing :
         {"NewPDF", "CreateGdPictureImageFromFile", "TiffCreateMultiPageFromFile", "TiffSelectPage",
          "AddImageFromGdPictureImage", "AddImageFromGdPictureImage_2", "SaveToFile"}) {
        FakeSdkScope fake;
        fake->SetAnswer("TiffGetPageCount", 2);
        fake->FailOn(failing, GdPictureStatus::PdfErrorAddingImage);
        EXPECT_EQ(errorOf([&] {
                      // Mixed raster content is on so that a single run goes through both AddImage
                      // calls; a call that is not reached could not raise its failure.
                      TnvImaging::CreatePDF(*listOf({"a.png", "b.tif"}), target, {}, nvPDF_Common,
                                            true, 80, 0);
                  }),
                  text)
            << failing;
        EXPECT_TRUE(fake->LiveImages().empty()) << failing;
        EXPECT_EQ(fake->LiveObjects(), 0) << failing;
        const auto names = fake->CallNames();
        // Once a page is lost, nothing may be saved, or a document short of pages would look
        // complete. The SaveToFile round is left out because there the call itself has to happen.
        if (std::string_view(failing) != "SaveToFile") {
            EXPECT_EQ(std::count(names.begin(), names.end(), "SaveToFile"), 0) << failing;
        }
    }
}

} // namespace
} // namespace nv
