// TnvImaging: thumbnails. The first page in one or two sizes, one thumbnail per page into the
// temporary folder, and up to four pages as tiles of one square picture.
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "imaging/nvGraphics.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::checkId;
using imaging_detail::FolderOf;
using imaging_detail::ImageRef;
using imaging_detail::normalPath;
using imaging_detail::OpenDocument;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;
using sdk::GdPictureStatus;

namespace {

// Renders or decodes pages of PDF, TIFF and other image files at a small size, scales them and
// saves the result as a picture file. The public methods check their arguments, create SDK objects
// for the call, load a page, scale it and save it. Image ids are plain numbers, so an ImageRef
// takes each one over and releases it at scope end; the SDK objects are declared before these and
// so outlive them. Most failures throw EImagingError, while a missing source makes the methods
// that test for it return false.
constexpr float kThumbnailDpi = 75;

// The resolution to render the selected PDF page at for a thumbnail Width pixels wide: about
// twice the thumbnail's width (and at least two pixels high), never more than kThumbnailDpi.
// The page box decides before anything is drawn, so a thumbnail of a page of 200 by 200
// inches costs what one of a letter page costs.
float thumbnailDpi(sdk::IGdPicturePDF &Pdf, int32_t Width) {
    const double w = Pdf.GetPageWidth(), h = Pdf.GetPageHeight(); // points
    // Written as negated comparisons so that a NaN size is caught as well as zero or a negative
    // one; the divisions below need positive values.
    if (!(w > 0) || !(h > 0))
        return kThumbnailDpi;
    // A point is 1/72 inch. A letter page (612 by 792 points) at Width 200 needs 2 * 200 * 72 /
    // 612, about 47 dpi, and renders 400 pixels wide; at Width 400 it would need 94 and is held at
    // 75. The second term counts for very flat pages: 14400 by 36 points at Width 100 gets 4 dpi
    // instead of 1.
    const double need = std::max(2.0 * Width * 72.0 / w, 2.0 * 72.0 / h);
    return float(std::min(double(kThumbnailDpi), need));
}

// The noreturn mark tells the compiler that the final else branches calling this do not continue,
// so loadFirstPage cannot return an empty page from there.
[[noreturn]] void unsupportedSource(const String &SourceFile) {
    throw EImagingError(u"unsupported source file type (" + SourceFile + u")");
}

void checkSize(int32_t Size) {
    if (Size < 1 || Size > TnvImaging::MaxThumbnailSize)
        throw EImagingError("invalid thumbnail size (" + std::to_string(Size) + ")");
}

// Writing over the source would destroy it before (or while) it is read.
void refuseSource(const String &SourceFile, const String &TargetFile) {
    if (normalPath(SourceFile) == normalPath(TargetFile))
        throw EImagingError(u"target file is the source file (" + TargetFile + u")");
}

String newId() {
    // The id is widened character by character without decoding, which is right only for ASCII
    // ids.
    const std::string id = TnvTools::CreateId().Str();
    return String(id.begin(), id.end());
}

// The first page of a PDF or image, with the page's own size (an image may be decoded
// smaller, at least MinWidth wide).
struct FirstPage {
    // A bare id without an owner: the caller has to put it into an ImageRef.
    int32_t Id = 0;
    int32_t Width = 0, Height = 0;
};

// MinWidth is the widest thumbnail the caller will make from the image. The size returned serves
// for the proportions only, so it need not match the pixels of the image.
FirstPage loadFirstPage(sdk::IGdPictureImaging &img, sdk::IGdPicturePDF &pdf,
                        const String &SourceFile, int32_t MinWidth, bool FormFields) {
    FirstPage page;
    if (TnvImaging::IsPDF(SourceFile)) {
        checkFile(pdf, pdf.LoadFromFile(SourceFile, false));
        OpenDocument doc(pdf);
        // Must come before the rendering: thumbnailDpi reads the size of the selected page.
        check(pdf.SelectPage(1));
        page.Id =
            checkId(pdf, pdf.RenderPageToGdPictureImage(thumbnailDpi(pdf, MinWidth), FormFields));
        page.Width = img.GetWidth(page.Id);
        page.Height = img.GetHeight(page.Id);
    } else if (TnvImaging::IsImage(SourceFile)) {
        // Width and Height are filled by the call itself. Reading them from the image afterwards
        // would give the size of the reduced copy, with its rounding.
        page.Id = checkId(img, img.CreateGdPictureImageFromFileForWidth(SourceFile, MinWidth,
                                                                        page.Width, page.Height));
    } else {
        unsupportedSource(SourceFile);
    }
    return page;
}

// A thumbnail Width pixels wide with the page's proportions.
int32_t makeThumbnail(sdk::IGdPictureImaging &img, int32_t PageId, int32_t PageWidth,
                      int32_t PageHeight, int32_t Width) {
    if (PageWidth < 1 || PageHeight < 1)
        throw EImagingError(std::string_view("the page has no pixels"));
    // Dividing as double keeps the fraction and avoids integer overflow: a page of 1000 by 1414 at
    // Width 200 gives 282.8, so 283 pixels.
    const double h = double(PageHeight) / double(PageWidth) * double(Width);
    // A tall, narrow page can exceed the limit although Width passed checkSize. The half pixel
    // lets through heights that rounding brings back to the limit.
    if (h > TnvImaging::MaxThumbnailSize + 0.5)
        throw EImagingError("invalid thumbnail size (" + std::to_string(Width) + "x" +
                            std::to_string(int64_t(h)) + ")");
    // A very flat page rounds to nothing, for example 5000 by 10 at Width 100 gives 0.2, so the
    // height is kept at one pixel or more.
    const int32_t height = std::max(1, RoundEven(h));
    return checkId(img, img.CreateThumbnailHQ(PageId, Width, height));
}

// The thumbnails of SourceFile's pages (as many as Limited allows of the page count), each
// handed to PerPage (image, page number from 1, its width and height).
template <class LimitFn, class PageFn>
void thumbnailEveryPage(sdk::IGdPictureImaging &Img, sdk::IGdPicturePDF &Pdf,
                        const String &SourceFile, int32_t ThumbWidth, LimitFn Limited,
                        PageFn PerPage) {
    if (TnvImaging::IsPDF(SourceFile)) {
        checkFile(Pdf, Pdf.LoadFromFile(SourceFile, false));
        OpenDocument doc(Pdf);
        const int32_t count = Limited(Pdf.GetPageCount());
        for (int32_t n = 1; n <= count; ++n) {
            check(Pdf.SelectPage(n));
            // The reference lives for one pass of the loop, so only one rendered page is held at a
            // time. PerPage merely borrows the image and must not release it.
            ImageRef page(Img, checkId(Pdf, Pdf.RenderPageToGdPictureImage(
                                                thumbnailDpi(Pdf, ThumbWidth), true)));
            PerPage(page.Id, n, Img.GetWidth(page.Id), Img.GetHeight(page.Id));
        }
    } else if (TnvImaging::IsTIFF(SourceFile)) {
        ImageRef tiff(Img, checkId(Img, Img.TiffCreateMultiPageFromFile(SourceFile)));
        const int32_t count = Limited(imaging_detail::tiffPages(Img, tiff.Id));
        for (int32_t n = 1; n <= count; ++n) {
            // Selecting changes what the same id stands for, so the size has to be read
            // afterwards; pages of one TIFF may differ in size.
            check(Img.TiffSelectPage(tiff.Id, n));
            PerPage(tiff.Id, n, Img.GetWidth(tiff.Id), Img.GetHeight(tiff.Id));
        }
    } else if (TnvImaging::IsImage(SourceFile)) {
        int32_t w = 0, h = 0;
        ImageRef image(Img, checkId(Img, Img.CreateGdPictureImageFromFileForWidth(
                                             SourceFile, ThumbWidth, w, h)));
        PerPage(image.Id, 1, w, h);
    } else {
        unsupportedSource(SourceFile);
    }
}

} // namespace

bool TnvImaging::CreateThumbnail(const String &SourceFile, const String &TargetFile, int32_t Width,
                                 const int32_t JPEGQuality) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    // The size and the paths are checked before CreatePath, so a refused call creates no folder.
    checkSize(Width);
    refuseSource(SourceFile, TargetFile);
    TnvFiles::CreatePath(TargetFile);
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    const FirstPage first = loadFirstPage(*img, *pdf, SourceFile, Width, false);
    ImageRef page(*img, first.Id);
    ImageRef thumb(*img, makeThumbnail(*img, page.Id, first.Width, first.Height, Width));
    // The target's name decides the format, and JPEGQuality has no effect on a PNG. Any other type
    // throws here, before a file is written.
    if (IsJPEG(TargetFile))
        check(img->SaveAsJPEG_2(thumb.Id, TargetFile, JPEGQuality));
    else if (IsPNG(TargetFile))
        check(img->SaveAsPNG(thumb.Id, TargetFile));
    else
        throw EImagingError(u"unsupported destination file type (" + TargetFile + u")");
    return true;
}

bool TnvImaging::CreateDoubleThumbnail(const String &SourceFile, String TargetPath,
                                       const String &Id, const int32_t WidthMedium,
                                       const int32_t WidthSmall, const int32_t JPEGQuality) {
    TargetPath = TnvFiles::CheckPathExt(TargetPath);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    checkSize(WidthMedium);
    checkSize(WidthSmall);
    // Id is appended directly to the path: Id 42 gives 42M.jpg for the medium and 42S.jpg for the
    // small picture. Both names are compared with the source before either is written.
    const String names[2] = {TargetPath + Id + u"M.jpg", TargetPath + Id + u"S.jpg"};
    for (const String &name : names)
        refuseSource(SourceFile, name);
    TnvFiles::CreatePath(TargetPath);
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    // The page is loaded once, for the larger width, and both thumbnails are scaled from it. The
    // arguments may therefore come in either order of size.
    const FirstPage first =
        loadFirstPage(*img, *pdf, SourceFile, std::max(WidthMedium, WidthSmall), true);
    ImageRef page(*img, first.Id);
    const int32_t widths[2] = {WidthMedium, WidthSmall};
    for (int i = 0; i < 2; ++i) {
        ImageRef thumb(*img, makeThumbnail(*img, page.Id, first.Width, first.Height, widths[i]));
        check(img->SaveAsJPEG_2(thumb.Id, names[i], JPEGQuality));
    }
    return true;
}

bool TnvImaging::CreateThumbnails(const String &SourceFile, int32_t ThumbWidth, int32_t ThumbCount,
                                  TStringList *ThumbFiles, int32_t &PageCount) {
    // Reset before the first return, so a missing source reports 0. ThumbFiles is cleared only
    // after the checks, and keeps its old items if one of them fails.
    PageCount = 0;
    const String id = newId();
    const String temp = TnvNorvik::GetTempPath(true, false);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    checkSize(ThumbWidth);
    if (ThumbFiles)
        ThumbFiles->Clear();
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    auto limited = [ThumbCount](int32_t count) {
        // Zero or a negative ThumbCount means no limit. Of 10 pages, a ThumbCount of 3 gives 3 and
        // one of 20 gives 10.
        return ThumbCount > 0 && ThumbCount < count ? ThumbCount : count;
    };
    // What this call wrote, removed again when a later page fails: a failed call leaves
    // nothing behind in the temporary folder.
    std::vector<String> written;
    auto thumbnailOf = [&](int32_t pageId, int32_t n, int32_t w, int32_t h) {
        const String name =
            temp + u"nvThumb_" + id + u"_" + TnvStrings::FillIntNullW(n, 5) + u"~~~.jpg";
        ImageRef thumb(*img, makeThumbnail(*img, pageId, w, h, ThumbWidth));
        // Noted before saving, so that a file left half written by a failed save is removed too.
        written.push_back(name);
        check(img->SaveAsJPEG_2(thumb.Id, name, 90));
        if (ThumbFiles)
            ThumbFiles->Add(name);
        // Counts the thumbnails saved, not the pages of the source: a limit of 3 on 10 pages ends
        // at 3.
        ++PageCount;
    };
    try {
        thumbnailEveryPage(*img, *pdf, SourceFile, ThumbWidth, limited, thumbnailOf);
    } catch (...) {
        // The last name noted may have no file yet, hence the test. The list and the count are
        // then emptied as well, so the caller sees no names of deleted files, and the original
        // exception goes on.
        for (const String &name : written)
            if (TnvFiles::FileExists(name))
                TnvFiles::ForceDeleteFile(name);
        if (ThumbFiles)
            ThumbFiles->Clear();
        PageCount = 0;
        throw;
    }
    return true;
}

bool TnvImaging::CreateMultipageThumbnail(const String &SourceFile, const String &TargetFile,
                                          const int32_t ThumbSize) {
    checkSize(ThumbSize);
    refuseSource(SourceFile, TargetFile);
    // Files that are neither PDF nor image get an icon picture of the same size instead of a page.
    if (!IsPDF(SourceFile) && !IsImage(SourceFile))
        return TnvGraphics::GetJpegIconFromFile(SourceFile, TargetFile, false, 0xFFFFFF, 0xFFFFFF,
                                                ThumbSize, ThumbSize, true);
    // Removing the old target first means that a later failure does not leave an outdated picture
    // under this name.
    if (TnvFiles::FileExists(TargetFile))
        TnvFiles::ForceDeleteFile(TargetFile);
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    const uint32_t grey = sdk::IGdPictureImaging::ARGB(255, 239, 239, 239);
    ImageRef picture(*img,
                     checkId(*img, img->CreateNewGdPictureImage(ThumbSize, ThumbSize, 24, grey)));
    // drawTile captures this by reference, so the branches below must halve it before their first
    // draw.
    int32_t tile = ThumbSize;
    // Tile n (1..4) of size tile: a grey line of at least one pixel stays at the top and left
    // edges and between the tiles.
    auto drawTile = [&](int32_t imageId, int32_t n) {
        const int32_t w = tile, h = tile;
        const bool right = n == 2 || n == 4, bottom = n >= 3;
        // With ThumbSize 200 and four tiles, tile is 100: the left tiles cover columns 1 to 99 and
        // the right ones 101 to 198, leaving columns 0, 100 and 199 grey. Rows work the same way.
        // A single tile covers 1 to 199.
        const int32_t left = right ? w + 1 : 1, top = bottom ? h + 1 : 1;
        const int32_t r = right ? 2 * w - 1 : w, b = bottom ? 2 * h - 1 : h;
        const int32_t thumbId = img->CreateThumbnailHQ_2(
            imageId, w, h, sdk::IGdPictureImaging::ARGB(255, 255, 255, 255));
        if (thumbId == 0)
            throw EImagingError(u"create thumbnail failed (" +
                                GetGdPictureErrorMessage(uint32_t(img->GetStat())) + u")");
        ImageRef thumb(*img, thumbId);
        if (img->GetWidth(thumb.Id) <= 1 || img->GetHeight(thumb.Id) <= 1)
            throw EImagingError(std::string_view("invalid thumbnail bitmap size"));
        // Tiny tiles can leave no room between the lines: with tile 2 a right tile has left 3 and
        // r 3, so nothing is drawn.
        if (r > left && b > top)
            check(img->DrawGdPictureImage(thumb.Id, picture.Id, left, top, r - left, b - top,
                                          sdk::Interpolation::HighQualityBicubic));
    };
    if (IsPDF(SourceFile)) {
        SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
        const GdPictureStatus st = pdf->LoadFromFile(SourceFile, false);
        if (st != GdPictureStatus::OK)
            throw EImagingError(u"load pdf " + SourceFile + u" failed (" +
                                Utf8ToString(std::to_string(uint32_t(st))) + u")");
        OpenDocument doc(*pdf);
        const int32_t count = pdf->GetPageCount();
        // Two or more pages share a grid of two by two; places without a page stay grey.
        if (count > 1)
            tile = ThumbSize / 2;
        for (int32_t n = 1; n <= std::min(count, 4); ++n) {
            pdf->SelectPage(n);
            // Rendered for the tile width, not for ThumbSize, so four small tiles do not cost four
            // full renderings.
            const int32_t id = pdf->RenderPageToGdPictureImage(thumbnailDpi(*pdf, tile), false);
            if (id == 0)
                throw EImagingError("pdf page " + std::to_string(n) + " render failed");
            ImageRef page(*img, id);
            drawTile(page.Id, n);
        }
    } else if (IsTIFF(SourceFile)) {
        int32_t id = img->TiffCreateMultiPageFromFile(SourceFile);
        if (id == 0) {
            // A file still being written by another process may open a moment later.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            id = img->TiffCreateMultiPageFromFile(SourceFile);
        }
        // One retry only; if that fails too, the message carries the SDK's status text.
        if (id == 0)
            throw EImagingError(u"load image " + SourceFile + u" failed (" +
                                GetGdPictureErrorMessage(uint32_t(img->GetStat())) + u")");
        ImageRef tiff(*img, id);
        const int32_t count = img->TiffGetPageCount(tiff.Id);
        if (count > 1)
            tile = ThumbSize / 2;
        // A page count of 0 is treated as one page here, so the file is still drawn.
        for (int32_t n = 1; n <= std::min(std::max(count, 1), 4); ++n) {
            if (img->TiffSelectPage(tiff.Id, n) != GdPictureStatus::OK)
                throw EImagingError("select multipage " + std::to_string(n) + " failed");
            drawTile(tiff.Id, n);
        }
    } else {
        // The call requires w and h, but they are not used further: drawTile works from the tile
        // size alone.
        int32_t w = 0, h = 0;
        const int32_t id = img->CreateGdPictureImageFromFileForWidth(SourceFile, ThumbSize, w, h);
        if (id == 0)
            throw EImagingError(u"load image " + SourceFile + u" failed");
        ImageRef image(*img, id);
        drawTile(image.Id, 1);
    }
    // The target is written only after the last tile is drawn, so an error while drawing leaves no
    // partly filled picture.
    check(img->SaveAsJPEG_2(picture.Id, TargetFile, 75));
    return true;
}

} // namespace nv
