// TnvImaging: web images, one JPEG per page at a target resolution, named base + "_" + page
// number from 00000 (the document hub finds the page previews by these names).
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <cwctype>
#include <deque>
#include <future>
#include <memory>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::checkId;
using imaging_detail::FolderOf;
using imaging_detail::ImageRef;
using imaging_detail::RoundEven;
using imaging_detail::SdkObject;

namespace {

char16_t lower(char16_t c) {
    return c < 128 ? char16_t(std::towlower(c)) : c;
}

// The source's extension (without its leading dots, any case) is an item of List: items are
// separated by commas or blanks, dots and case do not count.
bool extensionListed(const String &SourceFile, const String &List) {
    if (List.empty())
        return false;
    String ext = ImagingFileExt(SourceFile);
    const size_t first = ext.find_first_not_of(u'.');
    ext = first == String::npos ? String() : ext.substr(first);
    for (char16_t &c : ext)
        c = lower(c);
    if (ext.empty())
        return false;
    String item;
    auto matches = [&] { return !item.empty() && item == ext; };
    for (char16_t c : List) {
        if (c == u',' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            if (matches())
                return true;
            item.clear();
        } else if (c != u'.' && c != u'"') {
            item += lower(c);
        }
    }
    return matches();
}

// A temporary file removed at the end of the call, also after a failure.
struct WebTempFile {
    String Name;
    ~WebTempFile() {
        if (!Name.empty() && TnvFiles::FileExists(Name))
            TnvFiles::ForceDeleteFile(Name);
    }
};

// Pages being saved on other threads, each on an imaging object of its own, at most
// InFlight at a time (the durable write of each file mostly waits for the disk, and writes
// of several files overlap). Pages finish in the order they started: the page image is
// released, a failed save raises its status, the name is appended. At scope end (also on an
// exception) every save is waited for and its page released.
class SaveQueue {
public:
    static constexpr size_t InFlight = 4;
    explicit SaveQueue(sdk::IGdPictureImaging &Img) : img_(Img) {}
    SaveQueue(const SaveQueue &) = delete;
    SaveQueue &operator=(const SaveQueue &) = delete;
    ~SaveQueue() {
        for (Slot &s : slots_) {
            if (s.Done.valid())
                s.Done.wait();
            img_.ReleaseGdPictureImage(s.PageId);
        }
    }
    // Starts saving PageId (which the queue now owns) as Name with JPEG Quality.
    void Start(int32_t PageId, const String &Name, int32_t Quality, TStringList *Names) {
        if (slots_.size() == InFlight)
            FinishFirst(Names);
        if (savers_.size() < InFlight)
            savers_.emplace_back(sdk::GdPictureSdk().CreateImaging());
        sdk::IGdPictureImaging *out = &*savers_[next_];
        next_ = (next_ + 1) % InFlight;
        slots_.push_back(Slot{std::async(std::launch::async,
                                         [out, PageId, Name, Quality] {
                                             return out->SaveAsJPEG_2(PageId, Name, Quality);
                                         }),
                              PageId, Name});
    }
    void FinishAll(TStringList *Names) {
        while (!slots_.empty())
            FinishFirst(Names);
    }

private:
    struct Slot {
        std::future<sdk::GdPictureStatus> Done;
        int32_t PageId;
        String Name;
    };
    void FinishFirst(TStringList *Names) {
        Slot s = std::move(slots_.front());
        slots_.pop_front();
        const sdk::GdPictureStatus st = s.Done.get();
        img_.ReleaseGdPictureImage(s.PageId);
        check(st);
        if (Names)
            Names->Add(s.Name);
    }

    sdk::IGdPictureImaging &img_;
    std::deque<SdkObject<sdk::IGdPictureImaging>> savers_;
    size_t next_ = 0;
    std::deque<Slot> slots_;
};

} // namespace

bool TnvImaging::GenerateWebImages(const String &SourceFile, const String &TargetPath,
                                   TStringList *TargetFiles, const int32_t JPEGQuality,
                                   const int32_t TargetDPI, const String &TextToJPEGExtList) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    const String folder = FolderOf(TargetPath);
    if (!folder.empty())
        TnvFiles::CreatePath(folder);
    const String namePart = TargetPath.substr(folder.size());
    const String base =
        folder + TnvFiles::ExtractPureFileName(namePart.empty() ? SourceFile : namePart);
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());

    String source = SourceFile;
    WebTempFile temp;
    const bool office = IsOffice(SourceFile);
    if (office || extensionListed(SourceFile, TextToJPEGExtList)) {
        const std::string id = TnvTools::CreateId().Str();
        temp.Name = TnvNorvik::GetTempPath(true, false) + String(id.begin(), id.end()) + u"~~~.tif";
        const bool converted = office ? ConvertOfficeToTIFF(SourceFile, temp.Name)
                                      : ConvertAnyFileAsTextToTIFF(SourceFile, temp.Name);
        if (!converted)
            return false;
        source = temp.Name;
    }

    int32_t pages = 0;
    int32_t imageId = 0; // the TIFF or image; PDF pages are rendered one by one
    bool isPdf = false;
    if (IsPDF(source)) {
        checkFile(*pdf, pdf->LoadFromFile(source, false));
        isPdf = true;
        pages = pdf->GetPageCount();
    } else if (IsTIFF(source)) {
        imageId = checkId(*img, img->TiffCreateMultiPageFromFile(source));
        pages = imaging_detail::tiffPages(*img, imageId);
    } else if (IsImage(source)) {
        imageId = checkId(*img, img->CreateGdPictureImageFromFile(source));
        pages = 1;
    } else {
        return false;
    }
    ImageRef loaded(*img, imageId);
    struct Closer {
        sdk::IGdPicturePDF *Pdf;
        ~Closer() {
            if (Pdf)
                Pdf->CloseDocument();
        }
    } closer{isPdf ? &*pdf : nullptr};

    // Rendered PDF pages are saved while the next pages render.
    SaveQueue queue(*img);

    for (int32_t n = 1; n <= pages; ++n) {
        int32_t pageId = imageId;
        int32_t rendered = 0;
        if (isPdf) {
            check(pdf->SelectPage(n));
            // A PDF page has no size in pixels of its own: without a target it is rendered
            // at the default screen resolution.
            const float dpi = TargetDPI > 0 ? float(TargetDPI) : sdk::DefaultResolution;
            rendered = checkId(*pdf, pdf->RenderPageToGdPictureImage(dpi, true));
            pageId = rendered;
        } else if (IsTIFF(source)) {
            check(img->TiffSelectPage(imageId, n));
        }
        ImageRef page(*img, rendered);
        const int32_t w = img->GetWidth(pageId);
        const int32_t h = RoundEven(img->GetHorizontalResolution(pageId));
        if (TargetDPI > 0 && h > 0 && TargetDPI != h) {
            const int32_t newWidth = RoundEven(double(w) * TargetDPI / h);
            if (newWidth > 0 && newWidth != w) {
                // A page that cannot be rescaled must not be saved at the wrong size.
                check(img->ResizeWidthRatio(pageId, newWidth,
                                            newWidth < w ? sdk::Interpolation::HighQualityBilinear
                                                         : sdk::Interpolation::HighQualityBicubic));
                img->SetHorizontalResolution(pageId, float(TargetDPI));
                img->SetVerticalResolution(pageId, float(TargetDPI));
            }
        }
        if (img->GetBitDepth(pageId) < 2)
            check(img->FxSoften(pageId, 95));
        const String name = base + u"_" + TnvStrings::FillIntNullW(n - 1, 5) + u".jpg";
        if (!isPdf) {
            check(img->SaveAsJPEG_2(pageId, name, JPEGQuality));
            if (TargetFiles)
                TargetFiles->Add(name);
            continue;
        }
        queue.Start(page.Id, name, JPEGQuality, TargetFiles);
        page.Id = 0; // the queue releases it once saved
    }
    queue.FinishAll(TargetFiles);
    return true;
}

} // namespace nv
