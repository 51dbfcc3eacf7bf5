// TnvImaging: clean-up of scanned pages before recognition (despeckling, resampling, cropping,
// edge enhancement, binarisation, negative correction, deskewing, dilation, line removal,
// orientation and black borders), the preparation of any input for recognition, and the
// removal of one colour.
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <sys/stat.h>

#include <optional>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkId;
using imaging_detail::ImageRef;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;

namespace {

// The crop zone is in twips (1440 to the inch), and a zone of all zeros stands for the whole page.
// Steps are off unless set, and a MinDPI of 0 leaves the resolution alone.
struct CleanupOptions {
    TRect CropZone;
    bool EdgeEnhance = false, AutoDeskew = false, RemoveLines = false, CropBlackBorders = false,
         Despeckle = false, CorrectNegative = false, ConvertTo1BPP = false, Dilate = false,
         AutoRotate = false;
    int32_t BinarizationMode = nvBM_Default;
    int32_t MinDPI = 0;
};

// Runs the enabled steps on the page Id; returns the bit depth the page is saved with.
int32_t cleanPage(sdk::IGdPictureImaging &img, sdk::IGdPictureOCR &ocr, int32_t Id,
                  const CleanupOptions &o) {
    // bits follows the depth the page has at the moment and decides which steps may run, while
    // outBits is the depth the caller picks the compression by.
    int32_t bits = img.GetBitDepth(Id);
    int32_t outBits = bits;
    int32_t hres = RoundEven(img.GetHorizontalResolution(Id));
    int32_t vres = RoundEven(img.GetVerticalResolution(Id));
    const int32_t zoneWidth = o.CropZone.Right - o.CropZone.Left;
    const int32_t zoneHeight = o.CropZone.Bottom - o.CropZone.Top;
    // Deskewing and line removal need a page of some height: a small zone is a snippet.
    const bool zoneLargeEnough = zoneHeight > 400 && img.GetHeight(Id) > 400;
    const bool wholePageSteps = zoneLargeEnough || zoneHeight == 0;
    bool edgeEnhanced = false;

    // A page that is bitonal from the start is despeckled here, before resampling can enlarge the
    // specks. Deeper pages get the same step after binarisation.
    if (bits == 1 && o.Despeckle)
        check(img.FxBitonalDespeckleAdvanced(Id, 0, 5));
    if (o.MinDPI > 0 && (vres < o.MinDPI || hres < o.MinDPI) && vres > 0) {
        // The height is scaled by MinDPI / vres and the width follows in proportion: 1754 rows at
        // 150 DPI become 3508 at 300. The test for vres > 0 protects the division. The new
        // resolution is stored in the image and in hres and vres, because the crop below converts
        // twips with them.
        img.ResizeHeightRatio(Id, RoundEven(double(img.GetHeight(Id)) / vres * o.MinDPI),
                              sdk::Interpolation::HighQualityBicubic);
        img.SetHorizontalResolution(Id, float(o.MinDPI));
        img.SetVerticalResolution(Id, float(o.MinDPI));
        hres = vres = o.MinDPI;
    }
    if (o.ConvertTo1BPP)
        outBits = 1;
    // Horizontal values use hres and vertical ones vres, as scans can differ in the two
    // directions; 1440 twips at 300 DPI are 300 pixels. The steps that follow work on the zone
    // alone.
    if (zoneWidth > 0 && zoneHeight > 0)
        check(img.Crop(Id, TnvImaging::TwipsToPixel(hres, o.CropZone.Left),
                       TnvImaging::TwipsToPixel(vres, o.CropZone.Top),
                       TnvImaging::TwipsToPixel(hres, zoneWidth),
                       TnvImaging::TwipsToPixel(vres, zoneHeight)));
    // Edge enhancement needs grey or colour values, so it has to come before binarisation. The
    // flag is remembered because an enhanced page is not dilated later.
    if (bits >= 8 && o.EdgeEnhance) {
        check(img.FxEdgeEnhance(Id));
        edgeEnhanced = true;
    }
    if (bits > 1 && o.ConvertTo1BPP) {
        TnvImaging::BinarizeImage(img, Id, o.BinarizationMode);
        // From here the page counts as bitonal, which opens the steps below that ask for one bit.
        // A colour page without ConvertTo1BPP passes them by without an error.
        bits = 1;
        if (o.Despeckle)
            check(img.FxBitonalDespeckleAdvanced(Id, 0, 5));
    }
    if (bits == 1 && o.CorrectNegative && img.IsNegative(Id))
        check(img.FxNegative(Id));
    if (o.AutoDeskew && wholePageSteps)
        check(img.AutoDeskew(Id));
    if (bits == 1 && o.Dilate && !edgeEnhanced)
        check(img.FxBitonalDilate4(Id));
    // Runs after deskewing, so that rules on a slanted scan have been straightened before they are
    // looked for.
    if (bits == 1 && o.RemoveLines && wholePageSteps) {
        check(img.RemoveLines(Id, 1));
        check(img.RemoveLines(Id, 2));
    }
    // Orientation is detected on the cleaned page. The turn completes the reported angle to a full
    // circle: 90 is followed by 270, and 270 by 90. Any other answer leaves the page as it is.
    if (o.AutoRotate) {
        ocr.SetImage(Id);
        switch (ocr.GetOrientation()) {
        case 90:
            img.Rotate(Id, sdk::RotateFlip::Rotate270);
            break;
        case 180:
            img.Rotate(Id, sdk::RotateFlip::Rotate180);
            break;
        case 270:
            img.Rotate(Id, sdk::RotateFlip::Rotate90);
            break;
        default:
            break;
        }
    }
    // Comes last because deskewing and turning change the edges of the page.
    if (bits == 1 && o.CropBlackBorders)
        check(img.CropBlackBordersEx(Id));
    return outBits;
}

// The compression a page that was not processed keeps: its own where the writer has it,
// otherwise the one for its bit depth.
uint32_t ownCompression(sdk::IGdPictureImaging &img, int32_t Id) {
    switch (const uint32_t c = img.GetTiffCompression(Id)) {
    case sdk::TiffCompression::None:
    case sdk::TiffCompression::CCITT3:
    case sdk::TiffCompression::CCITT4:
    case sdk::TiffCompression::LZW:
    case sdk::TiffCompression::JPEG:
    case sdk::TiffCompression::PackBits:
        return c;
    default:
        return uint32_t(TnvImaging::GetTiffCompressionFromBitDepth(img.GetBitDepth(Id)));
    }
}

// Writes the pages of the multipage image Id one after the other to Target: Page(n) prepares
// page n (selected already) and returns the compression it is saved with.
template <class F>
void saveEveryPage(sdk::IGdPictureImaging &img, int32_t Id, const String &Target, F Page) {
    // The image is the source of the pages and also the handle of the target, so it is passed
    // twice when adding. Each page must be selected before Page runs, since the steps work on the
    // selected page and the save takes it as they leave it.
    const int32_t pages = imaging_detail::tiffPages(img, Id);
    imaging_detail::TiffWriteGuard closer(img, Id);
    for (int32_t n = 1; n <= pages; ++n) {
        check(img.TiffSelectPage(Id, n));
        const uint32_t compression = Page(n);
        if (n == 1) {
            check(img.TiffSaveAsMultiPageFile(Id, Target, compression));
            // The guard is armed once the target has been started, and disarmed before the regular
            // close, so a failing close is not tried a second time.
            closer.Open = true;
        } else {
            check(img.TiffAddToMultiPageFile_3(Id, Id, compression, 75));
        }
    }
    closer.Open = false;
    check(img.TiffCloseMultiPageFile(Id));
}

// Saves a single image by the type of TypeName into File; TIFF only when AllowTiff.
void saveByType(sdk::IGdPictureImaging &img, int32_t Id, const String &TypeName, const String &File,
                int32_t OutBits, bool AllowTiff) {
    // The format follows TypeName and not File, because File may be a work file whose name says
    // nothing about the wanted type. OutBits matters for TIFF alone. With AllowTiff false, a TIFF
    // name finds no branch and ends in the exception.
    if (AllowTiff && TnvImaging::IsTIFF(TypeName))
        check(img.SaveAsTIFF(Id, File,
                             uint32_t(TnvImaging::GetTiffCompressionFromBitDepth(OutBits))));
    else if (TnvImaging::IsJPEG(TypeName))
        check(img.SaveAsJPEG(Id, File));
    else if (TnvImaging::IsJPEG2000(TypeName))
        check(img.SaveAsJP2_2(Id, File, 1));
    else if (TnvImaging::IsJBIG(TypeName))
        check(img.SaveAsJBIG2(Id, File));
    else if (TnvImaging::IsPNG(TypeName))
        check(img.SaveAsPNG(Id, File));
    else if (TnvImaging::IsBMP(TypeName))
        check(img.SaveAsBMP(Id, File));
    else if (TnvImaging::IsTGA(TypeName))
        check(img.SaveAsTGA(Id, File));
    else if (TnvImaging::IsGIF(TypeName))
        check(img.SaveAsGIF(Id, File));
    else
        throw EImagingError(u"unsupported target file type (" + TypeName + u")");
}

// Whether two names denote the same existing file (also through another spelling or a link).
bool sameFile(const String &A, const String &B) {
    if (A == B)
        return true;
    struct stat a {
    }, b{};
    // stat follows symbolic links, and device and inode together identify a file. When the target
    // does not exist yet, stat fails and the names count as different.
    return ::stat(StringToUtf8(A).c_str(), &a) == 0 && ::stat(StringToUtf8(B).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output of a rewrite: the target itself, or a work file that replaces the source when
// both name the same file. Finish deletes the source when asked and commits the work file.
class CleanupTarget {
public:
    CleanupTarget(const String &Source, const String &Target) : source_(Source) {
        // Writing straight to a target that is also the source would destroy pages not yet read,
        // so the output then goes to a work file.
        if (sameFile(Source, Target))
            work_.emplace(Source);
        name_ = work_ ? work_->FileName() : Target;
    }
    const String &Name() const { return name_; }
    bool Finish(bool DeleteSource) {
        // In the rewrite case DeleteSource has no effect, as the result takes the source's place.
        // A failed replacement is returned as false and not raised.
        if (work_) {
            try {
                work_->Commit();
            } catch (const Exception &) {
                return false;
            }
            return true;
        }
        if (DeleteSource)
            TnvFiles::ForceDeleteFile(source_);
        return true;
    }

private:
    String source_, name_;
    std::optional<TnvImagingWorkFile> work_;
};

// A temporary file removed at the end of its scope.
struct TempFile {
    String Name;
    ~TempFile() {
        if (!Name.empty())
            TnvFiles::ForceDeleteFile(Name);
    }
};

} // namespace

bool TnvImaging::OptimizeImage(const String &SourceFile, const String &TargetFile,
                               const TRect &CropZone, const bool DeleteSource,
                               const bool EdgeEnhance, const bool AutoDeskew,
                               const bool RemoveLines, const bool RemoveHolePunches,
                               const bool CropBlackBorders, const bool Despeckle,
                               const bool CorrectNegative, const bool ConvertTo1BPP,
                               const bool Dilate, const bool AutoRotate, const int32_t PageLimit,
                               const int32_t BinarizationMode, const int32_t MinDPI) {
    (void)RemoveHolePunches; // accepted; no step removes punch holes
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    const CleanupOptions o{.CropZone = CropZone,
                           .EdgeEnhance = EdgeEnhance,
                           .AutoDeskew = AutoDeskew,
                           .RemoveLines = RemoveLines,
                           .CropBlackBorders = CropBlackBorders,
                           .Despeckle = Despeckle,
                           .CorrectNegative = CorrectNegative,
                           .ConvertTo1BPP = ConvertTo1BPP,
                           .Dilate = Dilate,
                           .AutoRotate = AutoRotate,
                           .BinarizationMode = BinarizationMode,
                           .MinDPI = MinDPI};
    // Created before the SDK objects and finished after them: the inner block releases the images
    // first, so the source is no longer in use when Finish replaces or deletes it. Returning early
    // skips Finish, and the source stays.
    CleanupTarget target(SourceFile, TargetFile);
    {
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        SdkObject<sdk::IGdPictureOCR> ocr(sdk::GdPictureSdk().CreateOCR());
        ocr->SetResourceFolder(TnvNorvik::GetOCRDataPath(nvOCR_Tesseract));
        if (!IsImage(SourceFile))
            return false;
        if (IsTIFF(SourceFile)) {
            ImageRef image(*img, checkId(*img, img->TiffCreateMultiPageFromFile(SourceFile)));
            saveEveryPage(*img, image.Id, target.Name(), [&](int32_t n) {
                // Pages past the limit are still written, just not cleaned. With five pages and a
                // limit of 2, pages 3 to 5 are copied with their own compression and the target
                // has five pages again.
                if (PageLimit > 0 && n > PageLimit)
                    return ownCompression(*img, image.Id);
                return uint32_t(GetTiffCompressionFromBitDepth(cleanPage(*img, *ocr, image.Id, o)));
            });
        } else {
            ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(SourceFile)));
            const int32_t outBits = cleanPage(*img, *ocr, image.Id, o);
            // TargetFile supplies the type and target.Name() the place to write to; the two differ
            // when the source is being rewritten.
            saveByType(*img, image.Id, TargetFile, target.Name(), outBits, true);
        }
    }
    return target.Finish(DeleteSource);
}

bool TnvImaging::OptimizeImage(const String &SourceFile, const String &TargetFile,
                               const bool DeleteSource, const bool EdgeEnhance,
                               const bool AutoDeskew, const bool RemoveLines,
                               const bool RemoveHolePunches, const bool CropBlackBorders,
                               const bool Despeckle, const bool CorrectNegative,
                               const bool ConvertTo1BPP, const bool Dilate, const bool AutoRotate,
                               const int32_t PageLimit, const int32_t BinarizationMode) {
    // The empty zone and the MinDPI of 0 switch off cropping and resampling. A zone height of 0
    // also leaves deskewing and line removal available for the full page.
    return OptimizeImage(SourceFile, TargetFile, TRect{}, DeleteSource, EdgeEnhance, AutoDeskew,
                         RemoveLines, RemoveHolePunches, CropBlackBorders, Despeckle,
                         CorrectNegative, ConvertTo1BPP, Dilate, AutoRotate, PageLimit,
                         BinarizationMode, 0);
}

bool TnvImaging::PrepareForOCR(const String &SourceFile, const String &TargetFile,
                               const TRect &CropZone, const int32_t PageLimit,
                               const int32_t PDFRenderDPI, const bool Optimize,
                               const bool AutoRotate, const bool AutoDeskew) {
    String source = SourceFile;
    // The name is stored before the conversion starts, so a partly written file is also removed if
    // the conversion raises. The object lives until the function returns, after the rendered pages
    // have been read.
    TempFile rendered;
    if (IsPDF(SourceFile)) {
        // The pages go to the temporary folder, never beside the source.
        rendered.Name = TnvFiles::GetFreeFileName(
            TnvNorvik::GetTempPath(true, false) + TnvFiles::ExtractPureFileName(SourceFile) + u"-" +
                AnsiToString(TnvTools::CreateId().Str()) + u"~~~.tif",
            99999999, u"-", false, false);
        ConvertPDFtoTIFF(SourceFile, rendered.Name, PDFRenderDPI, false, false, PageLimit,
                         nvBM_Default, 80);
        source = rendered.Name;
    }
    // The fixed choices are edge enhancement, line removal, despeckling, negative correction and
    // conversion to one bit, at no less than 300 DPI. The source is not deleted. CropZone,
    // AutoRotate and AutoDeskew take effect in this branch alone.
    if (Optimize)
        return OptimizeImage(source, TargetFile, CropZone, false, true, AutoDeskew, true, false,
                             false, true, true, true, false, AutoRotate, PageLimit, nvBM_Default,
                             300);
    // A rendered PDF is a TIFF by now and is simply copied here, like a TIFF given directly; other
    // types are converted.
    if (IsTIFF(source))
        return TnvFiles::CopyFile32(source, TargetFile);
    return Convert(source, TargetFile, false, -1, 90, 300, false, false, -1, true, 9, 0, -1,
                   nvBM_Default);
}

bool TnvImaging::RemoveColor(const String &SourceFile, const String &TargetFile,
                             const bool DeleteSource, const uint8_t Red, const uint8_t Green,
                             const uint8_t Blue, const double Threshold) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    CleanupTarget target(SourceFile, TargetFile);
    {
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        if (!IsImage(SourceFile))
            return false;
        const uint32_t from = sdk::IGdPictureImaging::ARGB(255, Red, Green, Blue);
        const uint32_t white = sdk::IGdPictureImaging::ARGB(255, 255, 255, 255);
        auto swap = [&](int32_t Id) { check(img->SwapColor(Id, from, white, float(Threshold))); };
        if (IsTIFF(SourceFile)) {
            ImageRef image(*img, checkId(*img, img->TiffCreateMultiPageFromFile(SourceFile)));
            // A one-bit image has no colour to remove, so the call returns false before anything
            // is written and without touching the source.
            if (img->GetBitDepth(image.Id) == 1)
                return false;
            // Every page is saved with the compression for its own bit depth.
            saveEveryPage(*img, image.Id, target.Name(), [&](int32_t) {
                // The depth is asked for after the swap, so the compression fits the page as it
                // will be saved.
                swap(image.Id);
                return uint32_t(GetTiffCompressionFromBitDepth(img->GetBitDepth(image.Id)));
            });
        } else {
            ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(SourceFile)));
            if (img->GetBitDepth(image.Id) == 1)
                return false;
            swap(image.Id);
            // The depth of 0 is not used, because TIFF is switched off here: a single image with a
            // TIFF target name raises as an unsupported type.
            saveByType(*img, image.Id, TargetFile, target.Name(), 0, false);
        }
    }
    return target.Finish(DeleteSource);
}

} // namespace nv
