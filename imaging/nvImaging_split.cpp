// TnvImaging: page counts and resolutions; splitting of TIFF files and rendering of PDF pages
// to page files and to a multipage TIFF.
#include "imaging/nvImaging.h"

#include "foundation/nvCase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "imaging/nvImaging_internal.h"
#include "imaging/nvTIFF.h"
#include "imaging/sdk/nvImagingSdk_internal.h"
#include "system/nvFiles.h"

#include <cmath>
#include <memory>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::FolderOf;
using imaging_detail::ImageRef;
using imaging_detail::IsBitonal;
using imaging_detail::OpenDocument;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;

namespace {

// Digits of the page number: those of the page count, at least 3.
int pageDigits(int32_t PageCount) {
    // Counts decimal digits by repeated division: 1000 goes through 100 and 10 to 1 and gives 4,
    // while 7 gives 1 and is raised to 3. A count of 0 also ends at 3.
    int digits = 1;
    for (int64_t n = PageCount; n >= 10; n /= 10)
        ++digits;
    return std::max(digits, 3);
}

// Callers compute Digits once from the page count, so the suffixes of one run all ask for the same
// width.
String pageSuffix(int32_t Page, int Digits) {
    return u"-" + TnvStrings::FillIntNullW(Page, Digits);
}

// An empty folder means the target name has no folder part, so there is nothing to create.
void ensureFolder(const String &Folder) {
    if (!Folder.empty())
        TnvFiles::CreatePath(Folder);
}

// The list is optional: with null the files are still written, only their names are not collected.
void addName(TStringList *List, const String &Name) {
    if (List)
        List->Add(Name);
}

// Clears TargetFiles, then renders each page of the PDF SourceFile at RenderDPI and hands it to
// PerPage(imaging, image id, page number, page suffix); PerPage returns false to stop early.
template <class F>
void renderPdfPages(const String &SourceFile, int32_t RenderDPI, TStringList *TargetFiles,
                    F PerPage) {
    // The list is emptied before the type check, so names from an earlier run do not survive when
    // this call throws.
    if (TargetFiles)
        TargetFiles->Clear();
    // img and pdf are declared before the guards that refer to them; destruction runs in reverse,
    // so page and doc go while both objects still exist.
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    if (!TnvImaging::IsPDF(SourceFile))
        throw EImagingError(u"invalid file type (" + SourceFile + u")");
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));
    OpenDocument doc(*pdf);
    const int32_t count = pdf->GetPageCount();
    // The width follows the whole document, not a page limit in PerPage: stopping after 5 of 1200
    // pages still gives four-digit suffixes.
    const int digits = pageDigits(count);
    for (int32_t n = 1; n <= count; ++n) {
        pdf->SelectPage(n);
        // The reference lives for one pass of the loop, so only one rendered page is held at a
        // time. PerPage must finish with the id before it returns.
        ImageRef page(*img, pdf->RenderPageToGdPictureImage(float(RenderDPI), true));
        if (!PerPage(*img, page.Id, n, pageSuffix(n, digits)))
            break;
    }
}

} // namespace

// ---- Page count and resolution ----

int32_t TnvImaging::GetPageCount(const String &FileName) {
    // A missing file throws here, unlike the split and convert methods, which return false for it.
    if (!TnvFiles::FileExists(FileName))
        throw EImagingError(u"file " + FileName + u" not found");
    // The count of a TIFF comes from TnvTIFF alone; the GdPicture objects are created just for a
    // PDF.
    if (IsTIFF(FileName)) {
        TnvTIFFInfo info;
        if (!TnvTIFF::ReadTIFFInfo(FileName, info))
            throw EImagingError(u"cannot get tiff image information from " + FileName);
        return info.Images;
    }
    if (IsPDF(FileName)) {
        SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
        checkFile(*pdf, pdf->LoadFromFile(FileName, false));
        OpenDocument doc(*pdf);
        return pdf->GetPageCount();
    }
    // Every other existing file counts as one page, whatever its type.
    return 1;
}

// Failures are reported by exceptions, so the return value is always true. The four outputs are
// written only once the image has been loaded and its id checked; before that they keep the
// caller's values.
bool TnvImaging::GetResolution2(const String &FileName, int32_t &XRes, int32_t &YRes,
                                int32_t &Width, int32_t &Height) {
    if (!TnvFiles::FileExists(FileName))
        throw EImagingError(u"file " + FileName + u" not found");
    if (!IsImage(FileName))
        throw EImagingError(u"unsupported file type (" + ImagingFileExt(FileName) + u")");
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    ImageRef image(*img,
                   imaging_detail::checkId(*img, img->CreateGdPictureImageFromFile(FileName)));
    XRes = RoundEven(img->GetHorizontalResolution(image.Id));
    YRes = RoundEven(img->GetVerticalResolution(image.Id));
    Width = img->GetWidth(image.Id);
    Height = img->GetHeight(image.Id);
    return true;
}

// Shares the checks and exceptions of GetResolution2 and drops the size.
bool TnvImaging::GetResolution(const String &FileName, int32_t &XRes, int32_t &YRes) {
    int32_t w = 0, h = 0;
    return GetResolution2(FileName, XRes, YRes, w, h);
}

// ---- TIFF ----

bool TnvImaging::SplitTIFF(const String &SourceFile, const String &TargetPath,
                           TStringList *TargetFiles, const int32_t PageLimit,
                           const bool ConvertTo1BPP, const String &Prefix,
                           const int32_t BinarizationMode) {
    // File names are built by appending directly to target, so it has to end with its path
    // separator.
    const String target = TnvFiles::CheckPathExt(TargetPath);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    ensureFolder(target);
    // Folder creation and clearing come before the type check: a source that is not a TIFF throws
    // with the folder already made and the list empty.
    if (TargetFiles)
        TargetFiles->Clear();
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    if (!IsTIFF(SourceFile))
        throw EImagingError(u"invalid file type (" + SourceFile + u")");
    const String base = TnvFiles::ExtractPureFileName(SourceFile);
    const String ext = ImagingFileExt(SourceFile);
    if (!IsMultiPageTIFF(SourceFile)) {
        // One page: the file itself is the page file. An existing page file is kept; a copy
        // that fails for another reason must not be reported as written.
        const String name = target + base + pageSuffix(1, 3) + ext;
        if (!TnvFiles::CopyFile32(SourceFile, name) && !TnvFiles::FileExists(name))
            throw EImagingError(u"cannot copy " + SourceFile + u" to " + name);
        addName(TargetFiles, name);
        return true;
    }
    // The call returns an id rather than a status, so its outcome is read from GetStat before the
    // image is used.
    ImageRef image(*img, img->TiffCreateMultiPageFromFile(SourceFile));
    check(img->GetStat());
    const uint32_t compression = (ConvertTo1BPP || IsBitonal(*img, image.Id))
                                     ? sdk::TiffCompression::CCITT4
                                     : sdk::TiffCompression::LZW;
    const int32_t count = img->TiffGetPageCount(image.Id);
    const int digits = pageDigits(count);
    // The page files are flushed to disk together (an early end still keeps those written).
    sdk::detail::CommitBatch batch;
    // At least one pass is made: with a page count of 0, TiffSelectPage is still tried for page 1
    // and its status checked, instead of returning true without having written anything.
    for (int32_t n = 1; n <= std::max(count, 1); ++n) {
        const String name = target + Prefix + base + pageSuffix(n, digits) + ext;
        check(img->TiffSelectPage(image.Id, n));
        // Binarizing works on the page just selected, so it must stay between TiffSelectPage and
        // the save.
        if (ConvertTo1BPP)
            BinarizeImage(*img, image.Id, BinarizationMode);
        check(img->SaveAsTIFF_2(image.Id, name, compression, 90));
        addName(TargetFiles, name);
        // Only an exact match stops the loop, so a PageLimit of 0 or less writes all pages. With
        // 3, pages 1 to 3 are written, since the test follows the save.
        if (n == PageLimit)
            break;
    }
    // The saves above may have succeeded one by one and the joint flush still fail; that is raised
    // as an error although the names are already in TargetFiles.
    if (!batch.Finish())
        check(sdk::GdPictureStatus::CanNotCreateFile);
    return true;
}

// Separates a TIFF of exactly two pages into a colour file and a monochrome file. ColorPageId,
// counted from 1, tells which page is the colour one; the other goes to TargetFileMonochrome. A
// missing source returns false, while a wrong type, page count or colour format throws.
bool TnvImaging::SplitMultiStreamTIFF(const String &SourceFile, const String &TargetFileColor,
                                      const String &TargetFileMonochrome, const int32_t ColorPageId,
                                      const int32_t ColorFileFormat, const int32_t NewColorFileDPI,
                                      const int32_t JP2Quality, const int32_t JpegQuality,
                                      const bool ConvertTo1BPP, const int32_t BinarizationMode) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    ensureFolder(FolderOf(TargetFileColor));
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    if (!IsTIFF(SourceFile))
        throw EImagingError(u"invalid file type (" + SourceFile + u")");
    if (!IsMultiPageTIFF(SourceFile))
        throw EImagingError(std::string_view("no multistream tiff image"));
    ImageRef image(*img, img->TiffCreateMultiPageFromFile(SourceFile));
    if (img->TiffGetPageCount(image.Id) != 2)
        throw EImagingError(std::string_view("invalid page count <> 2"));
    for (int32_t n = 1; n <= 2; ++n) {
        check(img->TiffSelectPage(image.Id, n));
        if (n == ColorPageId) {
            const float yres = img->GetVerticalResolution(image.Id);
            // The colour page is only ever scaled down. A NewColorFileDPI of 0 or less, or one at
            // or above the page's own resolution, leaves it as it is; the test also guarantees
            // that the divisor below is above zero.
            if (NewColorFileDPI > 0 && yres > float(NewColorFileDPI)) {
                // Scales the height by the ratio of the resolutions: 3508 rows at 300 dpi with a
                // new value of 150 become 3508 * 150 / 300 = 1754.
                const int32_t height =
                    RoundEven(double(img->GetHeight(image.Id)) * NewColorFileDPI / double(yres));
                img->ResizeHeightRatio(image.Id, height, sdk::Interpolation::HighQualityBicubic);
                // The stored resolution has to follow the new row count, or the page would change
                // its printed height: 1754 rows at 150 dpi are as tall as 3508 at 300.
                img->SetVerticalResolution(image.Id, float(NewColorFileDPI));
            }
            // The format is tested only when the colour page is reached. With ColorPageId 2, the
            // monochrome file has already been written when an unsupported format throws.
            if (ColorFileFormat == nvCF_JPEG)
                check(img->SaveAsJPEG_2(image.Id, TargetFileColor, JpegQuality));
            else if (ColorFileFormat == nvCF_JP2000)
                check(img->SaveAsJP2_2(image.Id, TargetFileColor, JP2Quality));
            else
                throw EImagingError(std::string_view("unsupported target color file format"));
        } else {
            // The page is saved with CCITT4, a bilevel coding, so a colour or grey page is reduced
            // to one bit first when the caller asks for it.
            if (ConvertTo1BPP)
                BinarizeImage(*img, image.Id, BinarizationMode);
            check(img->SaveAsTIFF(image.Id, TargetFileMonochrome, sdk::TiffCompression::CCITT4));
        }
    }
    return true;
}

// ---- PDF ----

bool TnvImaging::ConvertPDFtoImages(const String &SourceFile, const String &TargetPath,
                                    int32_t RenderDPI, int32_t JPEGQuality,
                                    TStringList *TargetFiles) {
    const String target = TnvFiles::CheckPathExt(TargetPath);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    ensureFolder(target);
    const String base = TnvFiles::ExtractPureFileName(SourceFile);
    // The callback picks the format for each page separately, so one PDF can give both .tif and
    // .jpg files. It always returns true, which means that all pages are converted.
    renderPdfPages(SourceFile, RenderDPI, TargetFiles,
                   [&](sdk::IGdPictureImaging &img, int32_t id, int32_t, const String &suffix) {
                       String name = target + base + suffix;
                       if (IsBitonal(img, id)) {
                           name += u".tif";
                           check(img.SaveAsTIFF(id, name, sdk::TiffCompression::CCITT4));
                       } else {
                           name += u".jpg";
                           check(img.SaveAsJPEG_2(id, name, JPEGQuality));
                       }
                       addName(TargetFiles, name);
                       return true;
                   });
    return true;
}

bool TnvImaging::ConvertPDFtoImages(const String &SourceFile, const String &TargetPath,
                                    TStringList *TargetFiles, const int32_t RenderDPI,
                                    const int32_t JPEGQuality, const bool ConvertTo1BPP,
                                    const bool EdgeEnhance, const int32_t PageLimit,
                                    const int32_t BinarizationMode, const String &Prefix) {
    // TargetPath may name a file as well as a folder. A path ending in scan.PNG gives the base
    // name scan and the type .png for all pages; without an extension the base name comes from the
    // source and the type is chosen page by page.
    const String targetExt = LowerCaseW(ImagingFileExt(TargetPath));
    const String folder = FolderOf(TargetPath);
    String base = targetExt.empty() ? String() : TnvFiles::ExtractPureFileName(TargetPath);
    // Also covers a target that has an extension but no name in front of it.
    if (base.empty())
        base = TnvFiles::ExtractPureFileName(SourceFile);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    ensureFolder(folder);
    renderPdfPages(
        SourceFile, RenderDPI, TargetFiles,
        [&](sdk::IGdPictureImaging &img, int32_t id, int32_t n, const String &suffix) {
            // Pages that are already bitonal are left alone. Edge enhancement serves only as
            // preparation for binarizing, so EdgeEnhance has no effect without ConvertTo1BPP, and
            // it must run first, while the page still has its grey or colour levels.
            if (ConvertTo1BPP && !IsBitonal(img, id)) {
                if (EdgeEnhance)
                    img.FxEdgeEnhance(id);
                BinarizeImage(img, id, BinarizationMode);
            }
            // Decided after the conversion above: with no extension given, a colour page that was
            // just binarized becomes a .tif rather than a .jpg.
            const String ext =
                !targetExt.empty() ? targetExt : (IsBitonal(img, id) ? u".tif" : u".jpg");
            const String name = folder + Prefix + base + suffix + ext;
            // The format follows from the finished name, so a given and a chosen extension take
            // the same path. An unsupported extension is therefore noticed only once the first
            // page has been rendered, and throws before a page file is written.
            if (IsTIFF(name))
                check(img.SaveAsTIFF(
                    id, name, uint32_t(GetTiffCompressionFromBitDepth(img.GetBitDepth(id)))));
            else if (IsJPEG(name))
                check(img.SaveAsJPEG_2(id, name, JPEGQuality));
            else if (IsJPEG2000(name))
                check(img.SaveAsJP2_2(id, name, 1));
            else if (IsJBIG(name))
                check(img.SaveAsJBIG2(id, name));
            else if (IsPNG(name))
                check(img.SaveAsPNG(id, name));
            else if (IsBMP(name))
                check(img.SaveAsBMP(id, name));
            else if (IsTGA(name))
                check(img.SaveAsTGA(id, name));
            else if (IsGIF(name))
                check(img.SaveAsGIF(id, name));
            else
                throw EImagingError(u"unsupported target file type (" + name + u")");
            addName(TargetFiles, name);
            // The page is already saved and listed here, so a PageLimit of 2 yields two files;
            // values below 1 set no limit.
            return !(PageLimit >= 1 && n == PageLimit);
        });
    return true;
}

// Renders the PDF page by page into one multipage TIFF. Page 1 creates the file and its image
// stays open as the handle, later pages are appended to it, and the closing call after the loop
// ends the file.
bool TnvImaging::ConvertPDFtoTIFF(const String &SourceFile, const String &TargetFile,
                                  const int32_t RenderDPI, const bool ConvertTo1BPP,
                                  const bool EdgeEnhance, const int32_t PageLimit,
                                  const int32_t BinarizationMode, const int32_t JpegQuality) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    ensureFolder(FolderOf(TargetFile));
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));
    // Applies to documents of 51 pages or more whose file is smaller than 100 * 1024 * 1024 bytes.
    // The first load is needed to learn the page count, and that document is closed before the
    // file is loaded again with the other flag.
    if (pdf->GetPageCount() > 50 && TnvFiles::GetSizeOfFile(SourceFile) < 104857600) {
        pdf->CloseDocument();
        checkFile(*pdf, pdf->LoadFromFile(SourceFile, true));
    }
    OpenDocument doc(*pdf);
    const int32_t count = pdf->GetPageCount();
    // Without a page there is no multipage file to close.
    if (count < 1)
        throw EImagingError(u"no pages in " + SourceFile);
    const float dpi = float(RenderDPI);
    // Declared outside the loop because the multipage handle must outlive the page that created
    // it. It holds 0 until page 1 has been rendered.
    ImageRef first(*img, 0);
    for (int32_t n = 1; n <= count; ++n) {
        pdf->SelectPage(n);
        // The page's text is read only for a page of images (a scan): a page that draws text
        // or shapes is rendered the same way whatever its text.
        const int32_t id =
            pdf->IsPageImage_3(true) && Trim(pdf->GetPageText()).empty()
                ? pdf->RenderPageToGdPictureImageEx_2(dpi, true, sdk::PixelFormat::Format32bppArgb)
                : pdf->RenderPageToGdPictureImage_2(dpi, true, sdk::PixelFormat::Format32bppArgb);
        ImageRef page(*img, id);
        uint32_t compression = sdk::TiffCompression::JPEG;
        // Compression is set afresh for each page: CCITT4 once the page is binarized, otherwise
        // JPEG, the case for which JpegQuality is meant.
        if (ConvertTo1BPP) {
            if (EdgeEnhance)
                img->FxEdgeEnhance(page.Id);
            BinarizeImage(*img, page.Id, BinarizationMode);
            compression = sdk::TiffCompression::CCITT4;
        }
        if (n == 1) {
            // The first page's image is the handle of the multipage file until it is closed.
            first.Id = page.Id;
            // Hands ownership to first. If page kept the id, the end of this pass would release
            // the image that the later pages are appended to.
            page.Id = 0;
            check(img->TiffSaveAsMultiPageFile_2(first.Id, TargetFile, compression, JpegQuality));
        } else {
            // After the append, page still owns its image and releases it at the end of the pass,
            // so at most the first page and the current one are held.
            check(img->TiffAddToMultiPageFile_3(first.Id, page.Id, compression, JpegQuality));
        }
        // Leaves the loop rather than the method, so a limited run still reaches the closing call
        // below.
        if (PageLimit >= 1 && n == PageLimit)
            break;
    }
    check(img->TiffCloseMultiPageFile(first.Id));
    return true;
}

} // namespace nv
