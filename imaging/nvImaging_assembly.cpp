// TnvImaging: putting documents together and taking pages out: multipage JBIG2 from images,
// merging PDFs, removing empty PDF pages. Loads and merges are checked so that a damaged
// source raises instead of silently giving a document with pages missing; files rewritten in
// place are replaced by a rename, so the source is never missing or half written.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "platform/nvPaths.h"
#include "system/nvFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace nv {

using namespace imaging_detail;

// ---- JBIG2 ----

bool TnvImaging::CreateJBIG2(const TStringList &SourceFiles, const String &TargetFile) {
    TnvFiles::CreatePath(TargetFile, true);
    // The whole list is checked before the SDK is opened, so a wrong type at the end of the list
    // stops the call before the first page is written.
    for (int i = 0; i < SourceFiles.Count(); ++i)
        if (!IsImage(SourceFiles[i]))
            invalidFileType(SourceFiles[i]);
    if (SourceFiles.Count() == 0)
        return false; // nothing to write
    // The target grows while later sources are still being read, so it must not be one of them.
    refuseTargetAmongSources(SourceFiles, TargetFile);
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());

    // The first image is the handle of the target; it lives until the target is closed.
    int32_t first = 0;
    imaging_detail::Jbig2MultiPageHandle guard{*img, first};

    for (int i = 0; i < SourceFiles.Count(); ++i) {
        const String name = SourceFiles[i];
        if (!IsTIFF(name)) {
            const int32_t id = checkId(*img, img->CreateGdPictureImageFromFile(name));
            // A value of 0 means that no target has been started. The first image is kept out of
            // any ImageIds list, because each later add and the final close need its id; the
            // images after it go into ids, which lasts for one turn of the loop.
            if (first == 0) {
                first = id;
                check(img->JBIG2SaveAsMultiPageFile(first, TargetFile));
            } else {
                ImageIds ids(*img);
                ids.Ids.push_back(id);
                check(img->JBIG2AddToMultiPageFile(first, id));
            }
            continue;
        }
        // Every page of a TIFF, also of the first one (its first page starts the target).
        const int32_t id = checkId(*img, img->TiffCreateMultiPageFromFile(name));
        ImageIds ids(*img);
        // The first TIFF is both a source of pages and the handle of the target, so it must
        // outlive this turn of the loop. Later TIFFs are listed in ids and go when the turn ends.
        if (first == 0)
            first = id;
        else
            ids.Ids.push_back(id);
        const int32_t pages = tiffPages(*img, id);
        for (int32_t p = 1; p <= pages; ++p) {
            if (pages > 1)
                check(img->TiffSelectPage(id, p));
            // The page number has to be tested as well as the id, since the later pages of the
            // first TIFF carry the same id. With a two-page TIFF followed by a PNG, page 1 starts
            // the target, page 2 is added from the same image, and the PNG is added by the branch
            // above.
            if (id == first && p == 1)
                check(img->JBIG2SaveAsMultiPageFile(first, TargetFile));
            else
                check(img->JBIG2AddToMultiPageFile(first, id));
        }
    }
    // The flag is set before the close is tried, so when check raises, the guard already counts
    // the target as closed and the close is not repeated.
    guard.Closed = true;
    check(img->JBIG2CloseMultiPageFile(first));
    return true;
}

// ---- Merging ----

bool TnvImaging::MergePDFs(const TStringList &SourceFiles, const String &TargetFile) {
    if (SourceFiles.Count() == 0)
        return false;
    refuseTargetAmongSources(SourceFiles, TargetFile);
    // A single source is copied as a file without going through the SDK, so it is neither parsed
    // here nor given the producer text.
    if (SourceFiles.Count() == 1)
        return TnvFiles::CopyFile32(SourceFiles[0], TargetFile);

    // Every source is appended to one new document (the pages of each source through one
    // graft map), so that a long list costs one copy per page.
    SdkObject<sdk::IGdPicturePDF> merged(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPicturePDF> next(sdk::GdPictureSdk().CreatePDF());
    // Closer is declared after the two SDK objects and is therefore destroyed before them. Both
    // documents are closed while their objects still exist, also when a check in the loop raises.
    struct Closer {
        sdk::IGdPicturePDF &Merged, &Next;
        ~Closer() {
            Next.CloseDocument();
            Merged.CloseDocument();
        }
    } closer{*merged, *next};

    check(merged->NewPDF());
    for (int i = 0; i < SourceFiles.Count(); ++i) {
        // The same object loads one source after the other, so each document is closed before the
        // next is loaded. The status is checked per source, and a failing one ends the merge
        // before SaveToFile, so no shortened target is saved.
        checkFile(*next, next->LoadFromFile(SourceFiles[i], false));
        check(merged->AppendPagesFrom(*next));
        next->CloseDocument();
    }
    merged->SetProducer(ProducerText);
    if (merged->SaveToFile(TargetFile) != GdPictureStatus::OK)
        throw EImagingError(u"saving pdf to " + TargetFile + u" exception!");
    return true;
}

// ---- Scanned documents ----

namespace {

// Letters and digits of the Latin, Greek and Cyrillic scripts that recognised text consists of.
bool readable(char16_t c) {
    // Both ends of a range belong to it, and a single character is written as a range with equal
    // ends. The gaps matter: 0x00D7 and 0x00F7, the multiplication and division signs, lie between
    // the Latin ranges and do not count as letters. Spaces and punctuation do not count either.
    static const std::pair<char16_t, char16_t> ranges[] = {
        {u'0', u'9'},     {u'A', u'Z'},     {u'a', u'z'},     {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
        {0x00F8, 0x00FE}, {0x0100, 0x0130}, {0x0132, 0x0137}, {0x0139, 0x0148}, {0x014A, 0x017E},
        {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03AF},
        {0x03B1, 0x03C1}, {0x03C3, 0x03CE}, {0x0400, 0x045F}};
    for (const auto &[lo, hi] : ranges)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

} // namespace

bool TnvImaging::IsImagePDF(const String &FileName, const bool CheckNotReadablePDFs) {
    if (!TnvFiles::FileExists(FileName))
        return false;
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(FileName, false));

    // At most the first three pages decide, which bounds the cost for long documents. Without
    // CheckNotReadablePDFs the answer is true when each of them is covered by an image and has at
    // most ten characters of text. With it, coverage no longer matters, and one page of unreadable
    // text is enough.
    const int32_t pages = std::min(pdf->GetPageCount(), int32_t(3));
    int32_t examined = 0, textless = 0;
    bool unreadable = false;
    for (int32_t p = 1; p <= pages; ++p) {
        ++examined;
        check(pdf->SelectPage(p));
        // An image covers the page when its displayed area (in points, as the page's) is
        // above 90 % of the page area.
        bool covered = false;
        const int32_t images = pdf->GetPageImageCount();
        if (images > 0) {
            const double area =
                std::nearbyint(pdf->GetPageWidth()) * std::nearbyint(pdf->GetPageHeight());
            // One image has to cover the page by itself; the areas of several strips are not added
            // up. On a page of 595 by 842 points, an image shown at 580 by 800 gives 464000 /
            // 500990, about 0.93, and covers it. The test for area > 0 keeps a page without a size
            // out of the division.
            for (int32_t i = 1; i <= images && !covered; ++i) {
                float w = 0, h = 0;
                if (pdf->GetPageImageSize(i, w, h) == GdPictureStatus::OK && area > 0)
                    covered = double(w) * double(h) / area > 0.9;
            }
        }
        // The page is already counted in examined but not in textless, so the two can no longer be
        // equal and the result will be false.
        if (!covered && !CheckNotReadablePDFs)
            continue;
        const String text = pdf->GetPageText();
        // Up to ten characters still count as no text, so a stray page number or stamp does not
        // turn a scan into a text document.
        if (text.size() <= 10) {
            ++textless;
            continue;
        }
        size_t good = 0;
        for (char16_t c : text)
            good += readable(c) ? 1 : 0;
        // Fewer than one readable character in five marks the text as unusable. Of 50 characters,
        // 9 readable ones give 0.18 and set the flag, while 10 give exactly 0.2 and do not. The
        // length is above ten here, so the division is defined.
        if (double(good) / double(text.size()) < 0.2)
            unreadable = true;
    }
    return textless == examined || (unreadable && CheckNotReadablePDFs);
}

// ---- Image extraction ----

namespace {

String zeroFilled(int32_t value, int32_t ofCount) {
    // The width is the number of digits in the count, so names sort in page order: page 3 of 12
    // becomes "03", page 3 of 9 stays "3". A negative count is taken as 0, or its minus sign would
    // widen the field.
    const size_t digits = std::to_string(std::max(ofCount, int32_t(0))).size();
    std::string v = std::to_string(value);
    if (v.size() < digits)
        v.insert(0, digits - v.size(), '0');
    return Utf8ToString(v);
}

} // namespace

bool TnvImaging::ExtractPDFImages(const String &SourceFile, const String &TargetPath,
                                  TStringList *TargetFiles) {
    // Just the part up to the last separator is used, and the separator stays on it. "out/scan"
    // gives the folder "out/" and "scan" is dropped; a path without a separator gives an empty
    // folder, and the names are then relative to the current directory.
    const size_t cut = TargetPath.find_last_of(u"/\\");
    const String folder = cut == String::npos ? String() : TargetPath.substr(0, cut + 1);
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    if (!folder.empty())
        TnvFiles::CreatePath(folder, true);
    // The list is cleared after the test for the source, so a missing source leaves the caller's
    // list as it was.
    if (TargetFiles)
        TargetFiles->Clear();
    if (!IsPDF(SourceFile))
        invalidFileType(SourceFile);
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));

    const String base = folder + TnvFiles::ExtractPureFileName(SourceFile);
    const int32_t pages = pdf->GetPageCount();
    for (int32_t p = 1; p <= pages; ++p) {
        check(pdf->SelectPage(p));
        const int32_t images = pdf->GetPageImageCount();
        for (int32_t i = 1; i <= images; ++i) {
            ImageIds ids(*img);
            // The PDF object creates the image, so a failure is looked up there, while the imaging
            // object then reads and saves the same id. The ids list lives for one image, which
            // keeps a document with many images from holding them all in memory.
            const int32_t id = checkId(*pdf, pdf->ExtractPageImage(i));
            ids.Ids.push_back(id);
            // CCITT4 encodes one-bit images without loss; deeper ones go to JPEG. The first image
            // on page 3 of 12, if it is the page's only one and bitonal, asks for a name ending in
            // "_03_1.tif".
            const bool bitonal = img->GetBitDepth(id) == 1;
            const String name =
                TnvFiles::GetFreeFileName(base + u"_" + zeroFilled(p, pages) + u"_" +
                                          zeroFilled(i, images) + (bitonal ? u".tif" : u".jpg"));
            check(bitonal ? img->SaveAsTIFF(id, name, sdk::TiffCompression::CCITT4)
                          : img->SaveAsJPEG(id, name));
            // A name is added once its file has been saved, so after an exception the list still
            // names just the files that were written.
            if (TargetFiles)
                TargetFiles->Add(name);
        }
    }
    return true;
}

// ---- Empty pages ----

bool TnvImaging::DeleteEmptyPDFPages(const String &FileName) {
    if (!TnvFiles::FileExists(FileName))
        return false;
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(FileName, false));

    const int32_t before = pdf->GetPageCount();
    check(pdf->GetStat());
    int32_t page = 1;
    // The page count is read anew each time and the number stays put after a deletion, because the
    // next page moves into its place. With pages 2 and 3 of 4 empty, page 2 is deleted twice, the
    // old page 4 is then kept as page 2, and the loop ends.
    while (page <= pdf->GetPageCount()) {
        check(pdf->SelectPage(page));
        const bool empty =
            !pdf->PageHasText() && !pdf->PageHasShape() && pdf->GetPageImageCount() == 0;
        // A page whose content cannot be read is kept.
        if (empty && pdf->GetStat() == GdPictureStatus::OK)
            check(pdf->DeletePage(page));
        else
            ++page;
    }
    const int32_t after = pdf->GetPageCount();
    // With nothing removed the file is not rewritten and keeps its bytes.
    if (after == before)
        return true;
    // When no page is left, the file itself is deleted instead of being saved without pages. The
    // document is closed first, and a file that is gone afterwards counts as success even if the
    // delete call reported otherwise.
    if (after == 0) {
        pdf->CloseDocument();
        return TnvFiles::ForceDeleteFile(FileName) || !TnvFiles::FileExists(FileName);
    }
    TnvImagingWorkFile work(FileName);
    pdf->SetProducer(ProducerText);
    if (pdf->SaveToFile(work.FileName()) != GdPictureStatus::OK)
        throw EImagingError(u"save pdf to " + work.FileName() + u" exception!");
    // The loaded document is closed before Commit puts the work file in the source's place. If the
    // save raised, Commit is not reached and the source keeps its content.
    pdf->CloseDocument();
    work.Commit();
    return true;
}

// ---- Background ----

namespace {

// The bytes of an image in a private temporary file (the SDK loads images from files) in the
// run's own scratch folder (never one another user may change), removed at the end of the call.
class TempImageFile {
public:
    explicit TempImageFile(const RawByteString &Bytes) {
        std::string name;
        try {
            name = platform::private_temp_dir("norvik") + "/nvbgXXXXXX";
        } catch (const std::exception &e) {
            throw EImagingError(std::string_view(e.what()));
        }
        // mkstemp replaces the six X characters in the buffer itself, which is why name is a
        // writable string, and it creates and opens the file in one step, so no other process can
        // take the name in between.
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw EImagingError(std::string_view("cannot create a temporary image file"));
        name_ = name;
        size_t done = 0;
        while (done < Bytes.size()) {
            // write may accept fewer bytes than it was given, so the loop goes on from done until
            // the whole image is written.
            const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        if (done != Bytes.size())
            throw EImagingError(std::string_view("cannot write a temporary image file"));
    }
    ~TempImageFile() {
        if (!name_.empty())
            std::remove(name_.c_str());
    }
    String Name() const { return Utf8ToString(name_); }

private:
    std::string name_;
};

} // namespace

bool TnvImaging::AddPDFBackground(const String &SourceFile, const String &BackgroundFormFile,
                                  const RawByteString &BackgroundFormData) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    SdkObject<sdk::IGdPicturePDF> src(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPicturePDF> out(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    if (!IsPDF(SourceFile))
        throw EImagingError(u"invalid source file type (" + SourceFile + u")");
    struct Closer {
        sdk::IGdPicturePDF &A, &B;
        ~Closer() {
            A.CloseDocument();
            B.CloseDocument();
        }
    } closer{*src, *out};
    const String failed = u"add background to pdf file " + SourceFile + u" exception!";

    // A source that cannot be read, or has no pages, is never replaced.
    checkFile(*src, src->LoadFromFile(SourceFile, false));
    const int32_t pages = src->GetPageCount();
    // Checked here because the loop below would otherwise run zero times and an empty document
    // would replace the source.
    if (pages <= 0)
        throw EImagingError(failed);
    // Both documents use the same unit, since the width and height read from src are passed
    // unchanged to out.
    src->SetMeasurementUnit(0);
    check(out->NewPDF());
    out->SetOrigin(1);
    out->SetMeasurementUnit(0);

    ImageIds ids(*img);
    int32_t background;
    // Image bytes take precedence: the file name is used when the data is empty. The temporary
    // file ends with this block, while the loaded image stays in ids for all pages.
    if (!BackgroundFormData.empty()) {
        TempImageFile file(BackgroundFormData);
        background = checkId(*img, img->CreateGdPictureImageFromFile(file.Name()));
    } else {
        background = checkId(*img, img->CreateGdPictureImageFromFile(BackgroundFormFile));
    }
    ids.Ids.push_back(background);

    for (int32_t p = 1; p <= pages; ++p) {
        check(src->SelectPage(p));
        const float w = src->GetPageWidth(), h = src->GetPageHeight();
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // sizes.
        if (!(w > 0) || !(h > 0))
            throw EImagingError(failed);
        check(out->NewPage(w, h));
        // Image resources belong to the page they are drawn on.
        const String res = out->AddImageFromGdPictureImage(background, false, false);
        checkResName(*out, res);
        // The order of drawing sets the layers: the background goes down first and the source page
        // is drawn over it, both stretched to the full page size.
        check(out->DrawImage(res, 0, 0, w, h));
        check(out->DrawPage(*src, p, 0, 0, w, h));
    }
    src->CloseDocument();
    out->SetProducer(ProducerText);
    TnvImagingWorkFile work(SourceFile);
    if (out->SaveToFile(work.FileName()) != GdPictureStatus::OK)
        throw EImagingError(failed);
    out->CloseDocument();
    work.Commit();
    return true;
}

} // namespace nv

namespace nv {

// ---- Image-only rendering ----

bool TnvImaging::RenderPDFImageOnly(const String &SourceFile, const String &TargetFile,
                                    int32_t &ImageCount, const int32_t PageLimit,
                                    const int32_t RenderDPI) {
    // Reset before the first test, so the caller gets 0 even when the source is missing. It counts
    // the images on the pages processed, so pages beyond PageLimit add nothing.
    ImageCount = 0;
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    if (!IsPDF(SourceFile))
        invalidFileType(SourceFile);
    TStringList sources;
    sources.Add(SourceFile);
    refuseTargetAmongSources(sources, TargetFile);
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));
    check(pdf->SetMeasurementUnit(0));
    const int32_t pages = pdf->GetPageCount();
    if (pages <= 0)
        check(GdPictureStatus::PdfGenericError); // nothing to write: no file without pages
    TnvFiles::CreatePath(TargetFile);

    // The first page image is the handle of the target; it lives until the target is closed.
    int32_t first = 0;
    imaging_detail::TiffMultiPageHandle guard{*img, first};

    // A point is 1/72 inch, so 72 points come to RenderDPI pixels. Lengths are rounded to whole
    // points before they are converted.
    auto px = [&](double points) { return PointsToPixel(RenderDPI, RoundEven(points)); };
    for (int32_t p = 1; p <= pages; ++p) {
        check(pdf->SelectPage(p));
        // The page is drawn upright (its turn taken off in memory only, the file is not
        // written) and the image turned afterwards.
        const int32_t rotation = pdf->GetPageRotation();
        if (rotation != 0)
            check(pdf->RotatePage(-rotation));
        // The size is read after the turn has been taken off, so it belongs to the upright page on
        // which the images are placed.
        const int32_t w = px(pdf->GetPageWidth()), h = px(pdf->GetPageHeight());
        ImageIds ids(*img);
        const int32_t page =
            checkId(*img, img->CreateNewGdPictureImage(
                              w, h, 24, sdk::IGdPictureImaging::ARGB(255, 255, 255, 255)));
        ids.Ids.push_back(page);
        img->SetHorizontalResolution(page, float(RenderDPI));
        img->SetVerticalResolution(page, float(RenderDPI));

        const int32_t images = pdf->GetPageImageCount();
        for (int32_t j = 0; j < images; ++j) {
            ++ImageCount;
            ImageIds one(*img);
            const int32_t id = checkId(*pdf, pdf->ExtractPageImage(j + 1));
            one.Ids.push_back(id);
            float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            check(pdf->GetPageImageCoordinates(j + 1, x0, y0, x1, y1, x2, y2));
            // PDF coordinates grow upwards and image rows grow downwards, hence h - px(y0): at 72
            // DPI on a page 842 points high, y0 = 800 lands 42 pixels below the top. The added
            // pixel makes up for rounding, so adjoining strips meet without a white seam.
            img->DrawGdPictureImage(id, page, px(x0), h - px(y0), px(std::fabs(x1 - x0)) + 1,
                                    px(std::fabs(y0 - y2)) + 1,
                                    sdk::Interpolation::HighQualityBicubic);
        }
        switch (rotation) {
        case 90:
            img->Rotate(page, sdk::RotateFlip::Rotate270);
            break;
        case 180:
            img->Rotate(page, sdk::RotateFlip::Rotate180);
            break;
        case 270:
            img->Rotate(page, sdk::RotateFlip::Rotate90);
            break;
        default:
            break;
        }
        if (p == 1) {
            const uint32_t compression = uint32_t(GetTiffCompressionFromBitDepth(24));
            // If the compression for 24 bits is refused, the page is tried once more with Auto,
            // and a second failure raises.
            if (img->TiffSaveAsMultiPageFile_2(page, TargetFile, compression, 90) !=
                GdPictureStatus::OK)
                check(img->TiffSaveAsMultiPageFile_2(page, TargetFile, sdk::TiffCompression::Auto,
                                                     90));
            // Until the save has succeeded the page belongs to ids; from here on it is the
            // target's handle and must survive the end of this turn.
            first = page;
            ids.Ids.clear(); // released with the handle
        } else {
            check(img->TiffAddToMultiPageFile(first, page));
        }
        // Tested after the page is written, so a limit of 2 gives two pages; zero or a negative
        // limit means all pages.
        if (PageLimit > 0 && p >= PageLimit)
            break;
    }
    guard.Closed = true;
    check(img->TiffCloseMultiPageFile(first));
    return true;
}

} // namespace nv
