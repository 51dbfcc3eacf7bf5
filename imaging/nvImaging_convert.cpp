// TnvImaging: format conversion of images and PDF pages, resampling, resizing and the
// document converter.
#include "imaging/nvImaging.h"

#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"

#include <sys/stat.h>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::FolderOf;
using imaging_detail::ImageRef;
using imaging_detail::IsBitonal;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;

namespace {

// Selects the rules writeTarget follows. Convert honours the TIFF and PNG settings of SaveOptions;
// Resample takes the TIFF compression from the bit depth, saves PNG without a level and passes the
// progressive flag for JPEG.
enum class Writer { Convert, Resample };

// Callers fill this by position, as in {TIFFCompression, JPEGQuality, PNGCompression, false}, so
// the field order is part of the contract: swapping two int32_t fields would still compile and
// would swap their values.
struct SaveOptions {
    // -1 leaves the choice to the bit depth the image has when it is saved.
    int32_t TIFFCompression = -1;
    int32_t JPEGQuality = 75;
    int32_t PNGCompression = 6;
    bool JPEGProgressive = false;
};

// Writes the image in the format that the name's extension chooses.
void writeTarget(sdk::IGdPictureImaging &img, int32_t Id, const String &Name, Writer W,
                 const SaveOptions &O) {
    if (TnvImaging::IsTIFF(Name)) {
        const int32_t byDepth = TnvImaging::GetTiffCompressionFromBitDepth(img.GetBitDepth(Id));
        // The depth is read at save time, after any binarisation or depth reduction, so the
        // derived compression fits the finished image and not the one that was loaded.
        const int32_t c =
            W == Writer::Resample || O.TIFFCompression == -1 ? byDepth : O.TIFFCompression;
        check(img.SaveAsTIFF(Id, Name, uint32_t(c)));
    } else if (TnvImaging::IsJPEG(Name)) {
        check(W == Writer::Resample ? img.SaveAsJPEG_3(Id, Name, O.JPEGQuality, O.JPEGProgressive)
                                    : img.SaveAsJPEG_2(Id, Name, O.JPEGQuality));
    } else if (TnvImaging::IsJPEG2000(Name)) {
        check(img.SaveAsJP2_2(Id, Name, 1));
    } else if (TnvImaging::IsJBIG(Name)) {
        check(img.SaveAsJBIG2(Id, Name));
    } else if (TnvImaging::IsPNG(Name)) {
        check(W == Writer::Resample ? img.SaveAsPNG(Id, Name)
                                    : img.SaveAsPNG_2(Id, Name, O.PNGCompression));
    } else if (TnvImaging::IsBMP(Name)) {
        check(img.SaveAsBMP(Id, Name));
    } else if (TnvImaging::IsTGA(Name)) {
        check(img.SaveAsTGA(Id, Name));
    } else if (TnvImaging::IsGIF(Name)) {
        check(img.SaveAsGIF(Id, Name));
    } else {
        // This is reached after the image was loaded and processed. The exception also skips the
        // deletion of the source in the calling methods, so an unknown extension costs no data.
        throw EImagingError(u"unsupported target file type (" + Name + u")");
    }
}

// The first page of a PDF rendered, or the image loaded; 0 when the file gives no image.
int32_t firstPageImage(sdk::IGdPictureImaging &img, sdk::IGdPicturePDF &pdf, const String &Source,
                       int32_t Dpi) {
    if (TnvImaging::IsPDF(Source)) {
        checkFile(pdf, pdf.LoadFromFile(Source, false));
        const int32_t id = pdf.RenderPageToGdPictureImage(float(Dpi), true);
        // The caller goes on using the rendered image after the document is closed, and has to
        // release it; convertFirstPage does so through ImageRef. An id of 0 is passed on
        // unchanged.
        pdf.CloseDocument();
        return id;
    }
    return img.CreateGdPictureImageFromFile(Source);
}

// New size along one axis. Widen: whether a limit may enlarge the image (Convert) or only
// reduce it. The horizontal resolution is the reference for both axes.
int32_t newSize(int32_t Size, int32_t Limit, int32_t Dpi, int32_t H, bool Widen) {
    // Without a usable pair of resolutions there is no scale factor, and the limit decides alone.
    // With Widen it is returned as it is, so 1200 enlarges an image of 800 and 0 makes the caller
    // skip the resize. Without Widen it counts only from 1 up to Size, so the result is never
    // larger than Size.
    if (Dpi <= 0 || Dpi == H || H <= 0) {
        if (Widen)
            return Limit;
        return Limit > 0 && Limit <= Size ? Limit : Size;
    }
    // Scales by the ratio of the resolutions: 2480 pixels at 300 dpi become 2480 * 150 / 300 =
    // 1240 for a Dpi of 150. The multiplication is done in double, so large sizes cannot overflow
    // int32_t.
    int32_t n = RoundEven(double(Size) * Dpi / H);
    // Once the resolution has set the size, the limit can only cap it, whatever Widen says: a
    // limit of 1000 turns the 1240 into 1000, a limit of 2000 changes nothing.
    if (Limit > 0 && Limit < n)
        n = Limit;
    return n;
}

// Called after a resize, with H as the resolution read before it. An image without a resolution (H
// of 0) that was resized to a limit also gets Dpi written here, although newSize did not scale it
// by Dpi.
void setResolution(sdk::IGdPictureImaging &img, int32_t Id, int32_t Dpi, int32_t H) {
    if (Dpi > 0 && Dpi != H) {
        img.SetHorizontalResolution(Id, float(Dpi));
        img.SetVerticalResolution(Id, float(Dpi));
    }
}

void resizeWidth(sdk::IGdPictureImaging &img, int32_t Id, int32_t MaxWidth, int32_t Dpi,
                 bool Widen) {
    // The resolution is rounded before it is compared with the whole number Dpi, so a small
    // fraction in the stored value does not cause a resize.
    const int32_t h = RoundEven(img.GetHorizontalResolution(Id));
    const int32_t w = img.GetWidth(Id);
    const int32_t n = newSize(w, MaxWidth, Dpi, h, Widen);
    // A size of 0 means that no limit was given, and an unchanged size needs no resampling. In
    // both cases the image keeps its pixels and its resolution.
    if (n > 0 && n != w) {
        // The other side follows by ratio. Reductions use the bilinear filter, enlargements the
        // bicubic one.
        img.ResizeWidthRatio(Id, n,
                             n < w ? sdk::Interpolation::HighQualityBilinear
                                   : sdk::Interpolation::HighQualityBicubic);
        setResolution(img, Id, Dpi, h);
    }
}

// Counterpart of resizeWidth for the height, with Widen fixed to false: without a change of
// resolution, MaxHeight can only reduce the image. The horizontal resolution is read again here,
// so a value set by a preceding resizeWidth is seen.
void resizeHeight(sdk::IGdPictureImaging &img, int32_t Id, int32_t MaxHeight, int32_t Dpi) {
    const int32_t h = RoundEven(img.GetHorizontalResolution(Id));
    const int32_t height = img.GetHeight(Id);
    const int32_t n = newSize(height, MaxHeight, Dpi, h, false);
    if (n > 0 && n != height) {
        img.ResizeHeightRatio(Id, n,
                              n < height ? sdk::Interpolation::HighQualityBilinear
                                         : sdk::Interpolation::HighQualityBicubic);
        setResolution(img, Id, Dpi, h);
    }
}

// Binarisation, edge enhancement, softening and colour depth reduction.
void processPage(sdk::IGdPictureImaging &img, int32_t Id, bool ConvertTo1BPP, bool EdgeEnhance,
                 bool Smooth1BPPImages, int32_t BitDepth, int32_t BinarizationMode) {
    // The order matters. Each step reads the image's state again, so a page binarised here is
    // skipped by the edge enhancement below and is a candidate for the softening after it.
    if (ConvertTo1BPP && !IsBitonal(img, Id))
        TnvImaging::BinarizeImage(img, Id, BinarizationMode);
    if (EdgeEnhance && !IsBitonal(img, Id))
        check(img.FxEdgeEnhance(Id));
    if (Smooth1BPPImages && img.GetBitDepth(Id) < 2)
        check(img.FxSoften(Id, 95));
    // The depth is only ever reduced: 8 turns a 24 bit image into 8 bits, while 24 leaves an 8 bit
    // image alone. Values without a case, such as 1, change nothing; a bitonal result is asked for
    // through ConvertTo1BPP.
    if (BitDepth > 0 && img.GetBitDepth(Id) > BitDepth) {
        switch (BitDepth) {
        case 8:
            check(img.ConvertTo8BppQ(Id, 256));
            break;
        case 16:
            check(img.ConvertTo16BppRGB555(Id));
            break;
        case 24:
            check(img.ConvertTo24BppRGB(Id));
            break;
        case 32:
            check(img.ConvertTo32BppRGB(Id));
            break;
        default:
            break;
        }
    }
}

// Removes the source after its target was written, unless both are the same file (also
// under another name or through a link).
void deleteSource(const String &Source, const String &Target) {
    struct stat a {
    }, b{};
    // stat follows symbolic links, so a link and the file it points to report the same device and
    // inode, as do two hard links. Comparing the names would miss these cases, and deleting the
    // source would then delete the new target.
    if (::stat(StringToUtf8(Source).c_str(), &a) == 0 &&
        ::stat(StringToUtf8(Target).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return;
    TnvFiles::ForceDeleteFile(Source);
}

void createFolder(const String &Name) {
    const String folder = FolderOf(Name);
    // A bare file name has no folder part and is written to the current directory, so there is
    // nothing to create.
    if (!folder.empty())
        TnvFiles::CreatePath(folder);
}

// The converter's code for a document type; 0 for a type it does not take.
uint32_t documentFormat(const String &F) {
    using T = bool (*)(const String &);
    // Built once, on the first call. The rows are tried from top to bottom and the first test that
    // accepts the name wins, so the order counts should two tests ever accept the same name.
    static const std::pair<T, uint32_t> table[] = {
        {&TnvImaging::IsDOCX, sdk::DocumentFormat::DOCX},
        {&TnvImaging::IsDOC, sdk::DocumentFormat::DOC},
        {&TnvImaging::IsXLSX, sdk::DocumentFormat::XLSX},
        {&TnvImaging::IsXLS, sdk::DocumentFormat::XLS},
        {&TnvImaging::IsPPTX, sdk::DocumentFormat::PPTX},
        {&TnvImaging::IsPPT, sdk::DocumentFormat::PPT},
        {&TnvImaging::IsODT, sdk::DocumentFormat::ODT},
        {&TnvImaging::IsRTF, sdk::DocumentFormat::RTF},
        {&TnvImaging::IsMSG, sdk::DocumentFormat::MSG},
        {&TnvImaging::IsEML, sdk::DocumentFormat::EML},
        {&TnvImaging::IsHTML, sdk::DocumentFormat::HTML},
        {&TnvImaging::IsText, sdk::DocumentFormat::TXT},
    };
    for (const auto &[test, code] : table)
        if (test(F))
            return code;
    return 0;
}

// Loads the first page of SourceFile (PDF pages rendered at Dpi) and hands it to
// Write(imaging, image id); deletes the source afterwards when asked. False when the source is
// missing, its page cannot be loaded or Write returns false.
template <class F>
bool convertFirstPage(const String &SourceFile, const String &TargetFile, bool DeleteSource,
                      int32_t Dpi, F Write) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    {
        // The inner block ends the life of the image, the PDF and the imaging object before the
        // source is deleted further down. ImageRef is declared last and so is destroyed first,
        // while the imaging object it refers to still exists.
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
        ImageRef image(*img, firstPageImage(*img, *pdf, SourceFile, Dpi));
        // Write is not called without an image. Both failures return from inside the block, so the
        // source stays; an exception raised by Write has the same effect.
        if (image.Id == 0 || !Write(*img, image.Id))
            return false;
    }
    if (DeleteSource)
        deleteSource(SourceFile, TargetFile);
    return true;
}

// A conversion produced something: the target exists and is not empty.
bool written(const String &Target) {
    return TnvFiles::GetSizeOfFile(Target) > 0;
}

} // namespace

// Handles the first page only. The result is false when the source is missing or gives no image;
// errors found by check while processing or saving are raised instead of being returned.
bool TnvImaging::Convert(const String &SourceFile, const String &TargetFile,
                         const bool DeleteSource, const int32_t TIFFCompression,
                         const int32_t JPEGQuality, const int32_t PDFDpiRendering,
                         const bool ConvertTo1BPP, const bool EdgeEnhance,
                         const int32_t MaxImageWidth, const bool Smooth1BPPImages,
                         const int32_t PNGCompression, const int32_t BitDepth, const int32_t DPI,
                         const int32_t BinarizationMode) {
    return convertFirstPage(SourceFile, TargetFile, DeleteSource, PDFDpiRendering,
                            [&](sdk::IGdPictureImaging &img, int32_t id) {
                                // Resizing comes before processPage, so it works on the original
                                // colours, and binarisation then decides on the final pixels.
                                // Widen is true: without a change of resolution MaxImageWidth is
                                // the width to reach, not just an upper limit.
                                resizeWidth(img, id, MaxImageWidth, DPI, true);
                                processPage(img, id, ConvertTo1BPP, EdgeEnhance, Smooth1BPPImages,
                                            BitDepth, BinarizationMode);
                                // Created only when the page is ready to be written, so a source
                                // that cannot be loaded leaves no empty folder behind.
                                createFolder(TargetFile);
                                writeTarget(img, id, TargetFile, Writer::Convert,
                                            {TIFFCompression, JPEGQuality, PNGCompression, false});
                                return true;
                            });
}

// Writes one file per page. TargetFile is a pattern that supplies folder, base name and extension;
// the names really used are reported through TargetFiles, which may be null. If a later page
// raises, the files already written stay on disk and in the list, and the source is kept.
bool TnvImaging::ConvertAllPages(const String &SourceFile, const String &TargetFile,
                                 TStringList *TargetFiles, const bool DeleteSource,
                                 const int32_t TIFFCompression, const int32_t JPEGQuality,
                                 const int32_t PDFDpiRendering, const bool ConvertTo1BPP,
                                 const bool EdgeEnhance, const int32_t MaxImageWidth,
                                 const int32_t MaxImageHeight, const bool Smooth1BPPImages,
                                 const int32_t PNGCompression, const int32_t BitDepth,
                                 const int32_t DPI, const int32_t BinarizationMode) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    // The two parts are joined without a separator, so this relies on FolderOf keeping the
    // trailing one.
    const String stem = FolderOf(TargetFile) + TnvFiles::ExtractPureFileName(TargetFile);
    const String ext = ImagingFileExt(TargetFile);
    const SaveOptions options{TIFFCompression, JPEGQuality, PNGCompression, false};
    // Becomes true once a page has been saved and guards the deletion at the end: a PDF with no
    // pages returns true but keeps its source.
    bool any = false;
    {
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
        auto writePage = [&](int32_t Id, int32_t n) {
            resizeWidth(*img, Id, MaxImageWidth, DPI, false);
            // If resizeWidth changed the page, its height has already followed by ratio and its
            // resolution is now DPI, so this call finds nothing left to scale and just applies
            // MaxImageHeight. A page of 2480 x 3508 at 300 dpi arrives here as 1240 x 1754 for a
            // DPI of 150.
            resizeHeight(*img, Id, MaxImageHeight, DPI);
            processPage(*img, Id, ConvertTo1BPP, EdgeEnhance, Smooth1BPPImages, BitDepth,
                        BinarizationMode);
            const String name = TnvFiles::GetFreeFileName(
                stem + u"-" + TnvStrings::FillIntNullW(n, 5) + ext, 99999999, u"-", false, false);
            createFolder(name);
            writeTarget(*img, Id, name, Writer::Convert, options);
            // Added after the save, so the list never names a page whose writing failed.
            if (TargetFiles)
                TargetFiles->Add(name);
            any = true;
        };
        if (IsPDF(SourceFile)) {
            checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));
            // Declared after the load succeeded, so it stands for a document that is really open,
            // and closes it however the block is left.
            imaging_detail::OpenDocument doc(*pdf);
            const int32_t count = pdf->GetPageCount();
            for (int32_t n = 1; n <= count; ++n) {
                pdf->SelectPage(n);
                // Released at the end of each turn, so a long document holds one rendered page at
                // a time.
                ImageRef page(*img, pdf->RenderPageToGdPictureImage(float(PDFDpiRendering), true));
                if (page.Id == 0)
                    check(pdf->GetStat());
                writePage(page.Id, n);
            }
        } else if (IsTIFF(SourceFile)) {
            // All pages share this one image id: TiffSelectPage switches the current page, and
            // writePage then resizes and processes it in place.
            ImageRef image(*img, img->TiffCreateMultiPageFromFile(SourceFile));
            if (image.Id == 0)
                return false;
            // A reported count below 1 is treated as a single page, so a file that was loaded
            // gives at least one target.
            const int32_t count = std::max(img->TiffGetPageCount(image.Id), 1);
            for (int32_t n = 1; n <= count; ++n) {
                img->TiffSelectPage(image.Id, n);
                writePage(image.Id, n);
            }
        } else {
            ImageRef image(*img, img->CreateGdPictureImageFromFile(SourceFile));
            if (image.Id == 0)
                return false;
            writePage(image.Id, 1);
        }
    }
    // Placed after the block so that the SDK objects no longer hold the source.
    if (DeleteSource && any)
        TnvFiles::ForceDeleteFile(SourceFile);
    return true;
}

// Zone is measured in pixels of the loaded page. For a PDF these depend on PDFDpiRendering: one
// inch from the left is 200 at 200 dpi and 300 at 300 dpi. EdgeEnhance is accepted but has no
// effect, and unlike Convert this method does not create the target's folder.
bool TnvImaging::ConvertAndCrop(const String &SourceFile, const String &TargetFile,
                                const TRect &Zone, const bool DeleteSource,
                                const int32_t TIFFCompression, const int32_t JPEGQuality,
                                const int32_t PDFDpiRendering, const bool ConvertTo1BPP,
                                const bool /*EdgeEnhance*/, const int32_t PNGCompression,
                                const int32_t BinarizationMode) {
    return convertFirstPage(
        SourceFile, TargetFile, DeleteSource, PDFDpiRendering,
        [&](sdk::IGdPictureImaging &img, int32_t id) {
            // Right and Bottom are exclusive: a zone from 100 to 300 is 200 pixels wide. The cut
            // is a second image with its own ImageRef, while convertFirstPage releases the full
            // page.
            ImageRef cut(img, img.CreateClonedGdPictureImageArea(id, Zone.Left, Zone.Top,
                                                                 Zone.Right - Zone.Left,
                                                                 Zone.Bottom - Zone.Top));
            // This makes convertFirstPage return false and keep the source.
            if (cut.Id == 0)
                return false;
            if (ConvertTo1BPP && !IsBitonal(img, cut.Id))
                BinarizeImage(img, cut.Id, BinarizationMode);
            writeTarget(img, cut.Id, TargetFile, Writer::Convert,
                        {TIFFCompression, JPEGQuality, PNGCompression, false});
            return true;
        });
}

bool TnvImaging::ResampleImage(const String &SourceFile, const String &TargetFile,
                               const bool DeleteSource, const int32_t MaxWidth,
                               const int32_t MinWidth, const bool GrayScale, const bool Sharpen,
                               const bool Smooth, const int32_t JPEGQuality,
                               const bool JPEGProgressive) {
    if (!TnvFiles::FileExists(SourceFile) || !IsImage(SourceFile))
        return false;
    {
        SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
        // A JPEG wider than MaxWidth is decoded at the smallest scale (1/2, 1/4, 1/8) that
        // still leaves it at least MaxWidth wide; w is its width in the file.
        int32_t w = 0, h = 0;
        // For example, a JPEG 4000 wide with a MaxWidth of 900 is decoded at 1/4, giving 1000,
        // because 1/8 would give 500. The exact resize to 900 follows below.
        const bool shrink = MaxWidth > 0 && IsJPEG(SourceFile);
        ImageRef image(
            *img, shrink ? img->CreateGdPictureImageFromFileForWidth(SourceFile, MaxWidth, w, h)
                         : img->CreateGdPictureImageFromFile(SourceFile));
        if (image.Id == 0)
            return false;
        if (!shrink)
            w = img->GetWidth(image.Id);
        int32_t n = 0;
        // At most one limit applies, and MaxWidth is tested first. With a maximum of 1000 and a
        // minimum of 200, a width of 3000 becomes 1000, 120 becomes 200, and 600 keeps n at 0 and
        // is not resized.
        if (MaxWidth > 0 && w > MaxWidth)
            n = MaxWidth;
        else if (MinWidth > 0 && w < MinWidth)
            n = MinWidth;
        if (n > 0 && img->ResizeWidthRatio(image.Id, n, sdk::Interpolation::HighQualityBicubic) !=
                         sdk::GdPictureStatus::OK)
            throw EImagingError(std::string_view("resize exception"));
        if (GrayScale)
            check(img->FxGrayscale(image.Id));
        // Smoothing wins when both flags are set; the two filters are never combined.
        if (Smooth)
            check(img->FxSmooth(image.Id));
        else if (Sharpen)
            check(img->FxSharpen(image.Id));
        // With Writer::Resample the -1 and the 6 are not used; only the two JPEG values have an
        // effect.
        writeTarget(*img, image.Id, TargetFile, Writer::Resample,
                    {-1, JPEGQuality, 6, JPEGProgressive});
    }
    if (DeleteSource)
        deleteSource(SourceFile, TargetFile);
    return true;
}

// Changes the caller's image in place and leaves its ownership with the caller. Dpi has to be
// above 0, because both new sizes are multiplied by it.
bool TnvImaging::ResizeImage(int32_t ImgId, int32_t Dpi) {
    if (ImgId == 0)
        return false;
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    const int32_t h = RoundEven(img->GetHorizontalResolution(ImgId));
    const int32_t v = RoundEven(img->GetVerticalResolution(ImgId));
    // Without a resolution there is nothing to scale from.
    if (h <= 0 || v <= 0)
        return false;
    // Each axis is scaled from its own resolution, unlike in newSize, so pixels that are not
    // square become square. A page of 1728 x 1100 at 204 x 98 dpi becomes 1728 x 2290 for a Dpi of
    // 204.
    const int32_t w = RoundEven(double(img->GetWidth(ImgId)) * Dpi / h);
    const int32_t height = RoundEven(double(img->GetHeight(ImgId)) * Dpi / v);
    img->Resize(ImgId, w, height, sdk::Interpolation::Default);
    // Written after the resize, so that pixels and resolution change together and the page keeps
    // its physical size.
    img->SetHorizontalResolution(ImgId, float(Dpi));
    img->SetVerticalResolution(ImgId, float(Dpi));
    return true;
}

bool TnvImaging::ConvertOfficeToPDF(const String &SourceFile, const String &TargetFile) {
    if (!IsOffice(SourceFile))
        return false;
    SdkObject<sdk::IGdPictureDocumentConverter> conv(sdk::GdPictureSdk().CreateDocumentConverter());
    // The type code comes from the file name; the properties set next go into the PDF, so they
    // have to precede the save.
    conv->LoadFromFile(SourceFile, documentFormat(SourceFile));
    conv->SetTitle(TnvFiles::ExtractPureFileName(SourceFile));
    conv->SetAuthor(u"NORVIK");
    conv->SetSubject(u"");
    conv->SetKeywords(u"");
    conv->SetProducer(ProducerText);
    conv->SaveAsPDF(TargetFile, 7);
    // Success is judged by the file on disk, not by the values the converter calls return.
    return written(TargetFile);
}

bool TnvImaging::ConvertOfficeToTIFF(const String &SourceFile, const String &TargetFile) {
    if (!IsOffice(SourceFile))
        return false;
    SdkObject<sdk::IGdPictureDocumentConverter> conv(sdk::GdPictureSdk().CreateDocumentConverter());
    conv->LoadFromFile(SourceFile, documentFormat(SourceFile));
    conv->SaveAsTIFF(TargetFile, sdk::TiffCompression::Auto);
    return written(TargetFile);
}

// Takes any file name: the type is fixed to plain text, so neither IsOffice nor documentFormat is
// consulted.
bool TnvImaging::ConvertAnyFileAsTextToTIFF(const String &SourceFile, const String &TargetFile) {
    SdkObject<sdk::IGdPictureDocumentConverter> conv(sdk::GdPictureSdk().CreateDocumentConverter());
    conv->LoadFromFile(SourceFile, sdk::DocumentFormat::TXT);
    conv->SaveAsTIFF(TargetFile, sdk::TiffCompression::Auto);
    return written(TargetFile);
}

} // namespace nv
