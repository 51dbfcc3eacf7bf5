// Pages that use a font or an image whose loading lost objects: every such page counts what it
// lacks, whether the PDF library loads the resource again or hands it from its store; a
// reference to an object the file never had is counted apart.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/tests/nvImaging_lostobjectpdfs.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

// What a page counted after its words were read and it was recorded for drawing (which loads
// its images; the words need none): objects lost, objects the file never had.
struct ResourcePageCounts {
    int32_t Missing = 0, Absent = 0;
    bool operator==(const ResourcePageCounts &) const = default;
};

std::vector<ResourcePageCounts> resourceCounts(sdk::IGdPicturePDF &Doc,
                                               sdk::IGdPictureImaging &Imaging,
                                               const std::vector<int32_t> &Pages) {
    std::vector<ResourcePageCounts> out;
    for (const int32_t p : Pages) {
        EXPECT_EQ(Doc.SelectPage(p), GdPictureStatus::OK);
        EXPECT_FALSE(Doc.GetPageWords().empty()) << p;
        const int32_t image = Doc.RenderPageToGdPictureImage(10, true);
        EXPECT_NE(image, 0) << p;
        Imaging.ReleaseGdPictureImage(image);
        String first;
        ResourcePageCounts c;
        c.Missing = Doc.GetPageMissingObjects(first);
        c.Absent = Doc.GetPageAbsentObjects(first);
        out.push_back(c);
    }
    return out;
}

// Pages 1-3 share font 3, whose /ToUnicode map is lost (object 40); pages 4-6 share image 5
// whose soft mask is lost (object 41) and show their text in font 4, which is whole; page 7
// names an annotation beyond the table (a stale reference) and page 8 is whole. Read in order,
// then again from the last page to the first: each page counts what it lacks every time.
TEST(ImagingSdkPdfResources, EveryPageThatUsesALossyResourceCountsIt) {
    std::map<int, std::string> plain, lost;
    plain[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    plain[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
               "/ToUnicode 40 0 R >>";
    plain[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    plain[5] =
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /SMask 41 0 R /Length 4 >>\nstream\n\x10\x80\x80\x10\nendstream";
    lost[40] = "<< /Note (a ToUnicode map would be a stream) >>";
    lost[41] = "<< /Note (a soft mask would be an image) >>";
    std::string kids;
    for (int k = 1; k <= 8; ++k) {
        const int page = 8 + 2 * k, content = page + 1;
        const bool image = k >= 4 && k <= 6;
        plain[page] =
            LostObjectsPage(2, k <= 3 ? 3 : 4, content, k == 7 ? " /Annots [9999 0 R]" : "",
                            image ? "/XObject << /Im0 5 0 R >> " : "");
        plain[content] = LostObjectsContent(k, image ? " q 100 0 0 100 72 400 cm /Im0 Do Q" : "");
        kids += std::to_string(page) + " 0 R ";
    }
    plain[2] = "<< /Type /Pages /Count 8 /Kids [" + kids + "] >>";
    TempDir dir;
    std::ofstream(dir / "lossy.pdf", std::ios::binary) << LostObjectsPdf(plain, lost);
    const std::vector<ResourcePageCounts> expected = {{1, 0}, {1, 0}, {1, 0}, {1, 0},
                                                      {1, 0}, {1, 0}, {0, 1}, {0, 0}};
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share ? "programs shared" : "programs not shared");
        const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
        const sdk::ScopedEmbeddedFontProgramSharing sharing(share);
        auto factory = sdk::CreateRealGdPictureSdk();
        auto doc = factory->CreatePDF();
        auto imaging = factory->CreateImaging();
        ASSERT_EQ(doc->LoadFromFile(W(dir / "lossy.pdf"), false), GdPictureStatus::OK);
        EXPECT_EQ(resourceCounts(*doc, *imaging, {1, 2, 3, 4, 5, 6, 7, 8}), expected);
        const std::vector<ResourcePageCounts> backwards =
            resourceCounts(*doc, *imaging, {8, 7, 6, 5, 4, 3, 2, 1});
        EXPECT_EQ(std::vector<ResourcePageCounts>(backwards.rbegin(), backwards.rend()), expected);
    }
}

// An annotation numbered beyond the cross-reference table that the file writes all the same is
// lost, not stale: written with a comment between its number and "obj", or in an object stream
// whose dictionary runs long before its /Type; one the file does not write is stale.
TEST(ImagingSdkPdfResources, AnAnnotationTheFileWritesBeyondItsTableIsLost) {
    const std::string annot = "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>";
    const auto objects = [](int Annot) {
        return std::vector<std::string>{
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
            LostObjectsPage(2, 5, 4, " /Annots [" + std::to_string(Annot) + " 0 R]"),
            LostObjectsContent(1), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    };
    std::vector<std::string> packed = objects(8);
    const std::string head = "8 0\n";
    packed.push_back("<< /Pad (" + std::string(5000, 'x') + ") /Type /ObjStm /N 1 /First " +
                     std::to_string(head.size()) + " /Length " +
                     std::to_string(head.size() + annot.size()) + " >>\nstream\n" + head + annot +
                     "\nendstream");
    struct Case {
        const char *Name;
        std::vector<std::string> Objects;
        std::string After; // written after the objects, beyond the table
        ResourcePageCounts Counts;
    } cases[] = {
        {"a comment before obj",
         objects(6),
         "6 0 % the annotation\nobj\n" + annot + "\nendobj\n",
         {1, 0}},
        {"in an object stream of a long dictionary", packed, "", {1, 0}},
        {"written nowhere", objects(6), "", {0, 1}},
    };
    TempDir dir;
    auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteObjectsPdf(dir / "beyond.pdf", c.Objects, c.After);
        ASSERT_EQ(doc->LoadFromFile(W(dir / "beyond.pdf"), false), GdPictureStatus::OK);
        ASSERT_EQ(doc->SelectPage(1), GdPictureStatus::OK);
        String first;
        ResourcePageCounts counts;
        counts.Missing = doc->GetPageMissingObjects(first);
        counts.Absent = doc->GetPageAbsentObjects(first);
        EXPECT_EQ(counts, c.Counts) << StringToUtf8(first);
        doc->CloseDocument();
    }
}

} // namespace
} // namespace nv
