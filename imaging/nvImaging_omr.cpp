// TnvImaging: optical mark reading of boxes and ovals in zones of form pages, and the
// preparation of marker images.
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::checkId;
using imaging_detail::ImageRef;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;

namespace {

// The confidence of 100 belongs to the configured default, so a full confidence alone does not
// prove that a mark was read.
TnvOMRResult defaultResult(const TnvOMRZone &Z) {
    return TnvOMRResult{Z.Id, Z.Zone, Z.Page, Z.Default, 100};
}

// Reads one zone on the page image Id.
TnvOMRResult readZone(sdk::IGdPictureImaging &img, int32_t Id, const TnvOMRZone &Z) {
    const int32_t h = RoundEven(img.GetHorizontalResolution(Id));
    const int32_t v = RoundEven(img.GetVerticalResolution(Id));
    // The area is left, top, width and height, not two corners: a zone from Left 1440 to Right
    // 2880 passes a width of 1440 twips. Horizontal values use the horizontal resolution and
    // vertical ones the vertical, as scans may differ between the two.
    const std::vector<sdk::SdkRectF> area{
        {float(TnvImaging::TwipsToPixel(h, Z.Zone.Left)),
         float(TnvImaging::TwipsToPixel(v, Z.Zone.Top)),
         float(TnvImaging::TwipsToPixel(h, Z.Zone.Right - Z.Zone.Left)),
         float(TnvImaging::TwipsToPixel(v, Z.Zone.Bottom - Z.Zone.Top))}};
    std::vector<int32_t> confidence(2, 0);
    // Every type other than nvOMR_Oval goes to the general mark detector. One area is passed, so
    // its answer is at index 0.
    const std::vector<int32_t> found =
        Z.OMRType == nvOMR_Oval
            ? img.OMRDetectOvalMarks(Id, area, 1, Z.Sensitivity, confidence, false)
            : img.OMRDetectMarks(Id, area, 1, Z.Sensitivity, confidence, false);
    if (found.empty() || confidence.empty()) {
        // No answer is no reading: never a made-up value.
        const sdk::GdPictureStatus st = img.GetStat();
        // An OK status is swapped for a generic error so that an empty answer raises here and
        // found[0] is not reached.
        check(st == sdk::GdPictureStatus::OK ? sdk::GdPictureStatus::GenericError : st);
    }
    return TnvOMRResult{Z.Id, Z.Zone, Z.Page, found[0] != 0, confidence[0]};
}

// Reads zones on a document of Pages pages: a zone on a page that does not exist gets its
// default; Prepare(page) makes the page image current and returns its identifier. A page is
// prepared again whenever the page number changes from one zone to the next.
template <class F>
void readPages(sdk::IGdPictureImaging &img, const TnvOMRZones &Zones, int32_t Pages,
               TnvOMRResults &Results, F Prepare) {
    // Results must already have as many entries as Zones, because answers are stored by index.
    int32_t id = 0;
    for (size_t k = 0; k < Zones.size(); ++k) {
        const TnvOMRZone &z = Zones[k];
        if (z.Page < 1 || z.Page > Pages) {
            Results[k] = defaultResult(z);
            continue;
        }
        // The comparison is with the previous zone, even one that only got its default. Zones on
        // pages 1, 1, 2, 1 prepare three times, and on a three-page document pages 1, 9, 1 prepare
        // page 1 twice. Zones grouped by page therefore cost least.
        if (k == 0 || z.Page != Zones[k - 1].Page || id == 0)
            id = Prepare(z.Page);
        Results[k] = readZone(img, id, z);
    }
}

struct OmrTempFile {
    String Name;
    ~OmrTempFile() {
        if (!Name.empty())
            TnvFiles::ForceDeleteFile(Name);
    }
};

} // namespace

TnvOMRResults TnvImaging::ReadOMR(const String &SourceFile, const TnvOMRZones &Zones) {
    if (!TnvFiles::FileExists(SourceFile))
        throw EImagingError(u"file " + SourceFile + u" not found");
    TnvOMRResults results(Zones.size());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    // Outlives the image opened from it below, so the image is released before the file is
    // deleted.
    OmrTempFile converted;
    String source = SourceFile;
    if (IsOffice(SourceFile)) {
        // Named before the conversion starts, so a partly written file is also removed when the
        // conversion fails or raises.
        converted.Name = TnvNorvik::GetTempPath(true, false) +
                         AnsiToString(TnvTools::CreateId().Str()) + u"~~~.tif";
        if (!ConvertOfficeToTIFF(SourceFile, converted.Name))
            throw EImagingError(std::string_view("office conversion exception"));
        source = converted.Name;
    }
    if (IsImage(source)) {
        if (IsTIFF(source)) {
            ImageRef image(*img, checkId(*img, img->TiffCreateMultiPageFromFile(source)));
            readPages(*img, Zones, imaging_detail::tiffPages(*img, image.Id), results,
                      [&](int32_t Page) {
                          check(img->TiffSelectPage(image.Id, Page));
                          // The status is not checked: a page that cannot be straightened is still
                          // read.
                          img->AutoDeskew(image.Id);
                          return image.Id;
                      });
        } else {
            ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(source)));
            img->AutoDeskew(image.Id);
            // A single image has no pages to choose from, so Page is not tested here: a zone for
            // page 3 is read on this image instead of getting its default.
            for (size_t k = 0; k < Zones.size(); ++k)
                results[k] = readZone(*img, image.Id, Zones[k]);
        }
    } else if (IsPDF(source)) {
        checkFile(*pdf, pdf->LoadFromFile(source, false));
        imaging_detail::OpenDocument doc(*pdf);
        // Holds one rendered page at a time; declared outside the lambda so that the last one is
        // released on leaving, also by an exception.
        ImageRef page(*img, 0);
        readPages(*img, Zones, pdf->GetPageCount(), results, [&](int32_t Page) {
            check(pdf->SelectPage(Page));
            if (page.Id != 0) {
                img->ReleaseGdPictureImage(page.Id);
                // Cleared before rendering, so that a failure there does not release the old image
                // a second time.
                page.Id = 0;
            }
            page.Id = checkId(*pdf, pdf->RenderPageToGdPictureImage(300, true));
            img->AutoDeskew(page.Id);
            return page.Id;
        });
    } else {
        imaging_detail::invalidFileType(SourceFile);
    }
    return results;
}

bool TnvImaging::PrepareMarker(const String &SourceFile, const String &TargetFile) {
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(SourceFile)));
    // The dilation below works on bitonal images, so anything deeper than one bit is reduced
    // first.
    if (img->GetBitDepth(image.Id) != 1)
        BinarizeImage(*img, image.Id, nvBM_Default);
    ResizeImage(image.Id, 200);
    // Each pass works on the result of the last, and after the resize, so the growth is counted in
    // pixels of the final size.
    for (int i = 0; i < 3; ++i)
        img->FxBitonalDilate(image.Id);
    return CheckGdPictureResult(img->SaveAsTIFF(image.Id, TargetFile, 4), true);
}

} // namespace nv
