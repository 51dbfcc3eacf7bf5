// TnvImaging: automatic turning of images, TIFF pages and PDF pages by the orientation that
// the OCR engine reads (scanned pages) or by the direction of their text (PDF text pages).
// A file is rewritten in place through a work file and only when a page was turned.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"

#include <algorithm>
#include <cmath>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::checkId;
using imaging_detail::checkResName;
using imaging_detail::ImageRef;
using imaging_detail::OpenDocument;
using imaging_detail::OrientationOf;
using imaging_detail::SdkObject;

namespace {

// The rotation code that turns a page of the given orientation upright.
uint32_t uprightCode(int32_t Orientation) {
    switch (Orientation) {
    case 90:
        return sdk::RotateFlip::Rotate270;
    case 180:
        return sdk::RotateFlip::Rotate180;
    case 270:
        return sdk::RotateFlip::Rotate90;
    default:
        return sdk::RotateFlip::None;
    }
}

// Replaces Target by the work file; false when the replacement fails (the file stays as it was).
bool commit(TnvImagingWorkFile &Work) {
    try {
        Work.Commit();
        return true;
    } catch (const EImagingError &) {
        return false;
    }
}

// Saves a single image in the format of its file name.
void saveAsOwnType(sdk::IGdPictureImaging &img, int32_t Id, const String &Name,
                   const String &Target) {
    if (TnvImaging::IsJPEG(Name))
        check(img.SaveAsJPEG(Id, Target));
    else if (TnvImaging::IsJBIG(Name))
        check(img.SaveAsJBIG2(Id, Target));
    else if (TnvImaging::IsBMP(Name))
        check(img.SaveAsBMP(Id, Target));
    else if (TnvImaging::IsPNG(Name))
        check(img.SaveAsPNG(Id, Target));
    else if (TnvImaging::IsJPEG2000(Name))
        check(img.SaveAsJP2(Id, Target));
    else if (TnvImaging::IsTGA(Name))
        check(img.SaveAsTGA(Id, Target));
    else if (TnvImaging::IsGIF(Name))
        check(img.SaveAsGIF(Id, Target));
    else
        throw EImagingError(u"unsupported target file type (" + Name + u")");
}

// Every page turned upright and written to the work file with its own compression as it is
// processed; the file is replaced only when a page was turned.
bool rotateTiff(sdk::IGdPictureImaging &img, sdk::IGdPictureOCR &ocr, const String &FileName,
                bool Deskew) {
    ImageRef image(img, checkId(img, img.TiffCreateMultiPageFromFile(FileName)));
    const int32_t pages = imaging_detail::tiffPages(img, image.Id);
    TnvImagingWorkFile work(FileName);
    bool turned = false;
    imaging_detail::TiffWriteGuard writing(img, image.Id);
    for (int32_t n = 1; n <= pages; ++n) {
        check(img.TiffSelectPage(image.Id, n));
        const uint32_t compression = img.GetTiffCompression(image.Id);
        const uint32_t code = uprightCode(OrientationOf(ocr, image.Id));
        turned = turned || code != sdk::RotateFlip::None;
        check(img.Rotate(image.Id, code));
        if (Deskew)
            check(img.AutoDeskew(image.Id));
        if (!writing.Open) {
            check(img.TiffSaveAsMultiPageFile_2(image.Id, work.FileName(), compression, 75));
            writing.Open = true;
        } else {
            check(img.TiffAddToMultiPageFile_3(image.Id, image.Id, compression, 75));
        }
    }
    writing.Open = false;
    check(img.TiffCloseMultiPageFile(image.Id));
    return turned ? commit(work) : true;
}

bool rotateImage(sdk::IGdPictureImaging &img, sdk::IGdPictureOCR &ocr, const String &FileName,
                 bool Deskew) {
    ImageRef image(img, checkId(img, img.CreateGdPictureImageFromFile(FileName)));
    const uint32_t code = uprightCode(OrientationOf(ocr, image.Id));
    if (code == sdk::RotateFlip::None)
        return true; // upright: a deskew alone writes nothing
    TnvImagingWorkFile work(FileName);
    if (TnvImaging::IsJPEG(FileName) && !Deskew) {
        // Turned block by block, without a new round of compression losses.
        const sdk::GdPictureStatus st = img.JpegRotateLossless(FileName, work.FileName(), code);
        if (st == sdk::GdPictureStatus::OK)
            return commit(work);
        if (st != sdk::GdPictureStatus::NotImplemented)
            checkFile(img, st);
    }
    check(img.Rotate(image.Id, code));
    if (Deskew)
        check(img.AutoDeskew(image.Id));
    saveAsOwnType(img, image.Id, FileName, work.FileName());
    return commit(work);
}

// The clockwise turn of a page's /Rotate as a rotation code.
uint32_t pageTurnCode(int32_t PageRotation) {
    return uint32_t(((PageRotation % 360 + 360) % 360) / 90);
}

// Scanned pages: each page image turned upright (and deskewed) into a new document.
bool rebuildScanned(const String &FileName, bool Deskew) {
    SdkObject<sdk::IGdPicturePDF> src(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPicturePDF> dst(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureOCR> ocr(imaging_detail::NewOCR());
    checkFile(*src, src->LoadFromFile(FileName, false));
    OpenDocument srcDoc(*src);
    check(dst->NewPDF_3(src->GetPDFAConformance()));
    OpenDocument dstDoc(*dst);
    bool mixedDepth = false, changed = false;
    const int32_t pages = src->GetPageCount();
    for (int32_t p = 1; p <= pages; ++p) {
        check(src->SelectPage(p));
        src->NormalizePage();
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        const int32_t images = src->GetPageImageCount();
        int32_t xres = 0, yres = 0;
        if (images > 1) {
            double largest = -1;
            int32_t largestDepth = 0;
            for (int32_t i = 1; i <= images; ++i) {
                float hr = 0, vr = 0, w = 0, h = 0;
                check(src->GetPageImageResolution(i, hr, vr));
                check(src->GetPageImageSize(i, w, h));
                ImageRef probe(*img, checkId(*src, src->ExtractPageImage(i)));
                const int32_t depth = img->GetBitDepth(probe.Id);
                if (largest >= 0 && depth != largestDepth)
                    mixedDepth = true;
                if (double(w) * double(h) > largest) {
                    largest = double(w) * double(h);
                    xres = int32_t(std::lround(hr));
                    yres = int32_t(std::lround(vr));
                    largestDepth = depth;
                }
            }
        }
        const int32_t dpi =
            (xres < 75 || yres < 75) ? 200 : std::min(std::max(xres, yres), int32_t(400));
        ImageRef page(*img, images == 1
                                ? checkId(*src, src->ExtractPageImage(1))
                                : checkId(*src, src->RenderPageToGdPictureImage(float(dpi), true)));
        if (images == 1) // the image as the page shows it
            check(img->Rotate(page.Id, pageTurnCode(src->GetPageRotation())));
        const uint32_t code = uprightCode(OrientationOf(*ocr, page.Id));
        if (code != sdk::RotateFlip::None) {
            changed = true;
            check(img->Rotate(page.Id, code));
        }
        if (Deskew) {
            check(img->AutoDeskew(page.Id));
            changed = true;
        }
        checkResName(*dst,
                     dst->AddImageFromGdPictureImage_2(page.Id, false, true, mixedDepth ? 2 : 1));
    }
    if (!changed)
        return true;
    check(dst->SetProducer(TnvImaging::ProducerText));
    TnvImagingWorkFile work(FileName);
    check(dst->SaveToFile(work.FileName()));
    return commit(work);
}

// Text pages: each page given the rotation under which its text reads upright.
bool rotateTextPages(const String &FileName) {
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    checkFile(*pdf, pdf->LoadFromFile(FileName, false));
    OpenDocument doc(*pdf);
    bool changed = false;
    const int32_t pages = pdf->GetPageCount();
    for (int32_t p = 1; p <= pages; ++p) {
        check(pdf->SelectPage(p));
        const int32_t wanted = pdf->GuessPageTextRotation();
        check(pdf->GetStat());
        const int32_t now = pdf->GetPageRotation();
        if (wanted > 0 && wanted != now) {
            check(pdf->RotatePage(wanted - now + 360));
            changed = true;
        }
    }
    if (!changed)
        return true;
    check(pdf->SetProducer(TnvImaging::ProducerText));
    TnvImagingWorkFile work(FileName);
    check(pdf->SaveToFile(work.FileName()));
    return commit(work);
}

} // namespace

bool TnvImaging::AutoRotateImage(const String &FileName, const bool Deskew) {
    if (!TnvFiles::FileExists(FileName))
        return false;
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPictureOCR> ocr(imaging_detail::NewOCR());
    if (IsTIFF(FileName))
        return rotateTiff(*img, *ocr, FileName, Deskew);
    if (IsImage(FileName))
        return rotateImage(*img, *ocr, FileName, Deskew);
    return false;
}

bool TnvImaging::AutoRotatePDF(const String &FileName, const bool CheckForImagePDF,
                               const bool Deskew) {
    if (!TnvFiles::FileExists(FileName) || !IsPDF(FileName))
        return false;
    if (CheckForImagePDF && IsImagePDF(FileName, false))
        return rebuildScanned(FileName, Deskew);
    return rotateTextPages(FileName);
}

bool TnvImaging::AutoRotate(const String &FileName, const bool CheckForImagePDF,
                            const bool Deskew) {
    if (IsPDF(FileName))
        return AutoRotatePDF(FileName, CheckForImagePDF, Deskew);
    return AutoRotateImage(FileName, Deskew);
}

} // namespace nv
