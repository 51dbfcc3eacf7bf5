// TnvImaging: the full text of documents (PDF text layer, OCR of images and TIFF pages, Office
// documents through a PDF), page orientation, the darkness of a zone and packed bitmaps.
#include "imaging/nvImaging.h"

#include "config/nvNorvik.h"
#include "foundation/nvStringList.h"
#include "foundation/nvStrings.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nv {

using imaging_detail::check;
using imaging_detail::checkFile;
using imaging_detail::checkId;
using imaging_detail::ImageRef;
using imaging_detail::OpenDocument;
using imaging_detail::SdkObject;

namespace imaging_detail {

std::unique_ptr<sdk::IGdPictureOCR> NewOCR() {
    std::unique_ptr<sdk::IGdPictureOCR> ocr = sdk::GdPictureSdk().CreateOCR();
    if (ocr)
        ocr->SetResourceFolder(TnvNorvik::GetOCRDataPath(nvOCR_Tesseract));
    return ocr;
}

int32_t OrientationOf(sdk::IGdPictureOCR &Ocr, int32_t ImageId) {
    check(Ocr.SetImage(ImageId));
    const int32_t degrees = Ocr.GetOrientation();
    const sdk::GdPictureStatus st = Ocr.GetStat();
    // No recognition data means no answer at all, not an upright page.
    if (st == sdk::GdPictureStatus::OcrDictionaryNotFound)
        check(st);
    return degrees;
}

} // namespace imaging_detail

namespace {

// A scratch file of one call, deleted when the call ends (also by an exception).
struct ScratchFile {
    String Name;
    ~ScratchFile() {
        if (!Name.empty())
            TnvFiles::ForceDeleteFile(Name);
    }
};

// A free name in the temporary folder: a new identifier, the given parts, "~~~" and Ext.
String scratchName(const String &Parts, const String &Ext) {
    const String folder = TnvNorvik::GetTempPath(true, false);
    const String id = Utf8ToString(TnvTools::CreateId().Str());
    return TnvFiles::GetFreeFileName(folder + id + Parts + u"~~~" + Ext, 99999999, u"-", false,
                                     false);
}

// Reads the current image (or TIFF page) and appends its text and a blank.
void appendOcrText(sdk::IGdPictureOCR &ocr, int32_t ImageId, String &FullText) {
    check(ocr.SetImage(ImageId));
    const String result = ocr.RunOCR();
    if (result.empty()) {
        const sdk::GdPictureStatus st = ocr.GetStat();
        check(st == sdk::GdPictureStatus::OK ? sdk::GdPictureStatus::OcrUnhandledException : st);
    }
    FullText += ocr.GetOCRResultText(result);
    FullText += u' ';
    ocr.ReleaseOCRResults();
}

void imageText(const String &SourceFile, String &FullText) {
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPictureOCR> ocr(imaging_detail::NewOCR());
    if (TnvImaging::IsTIFF(SourceFile)) {
        ImageRef image(*img, checkId(*img, img->TiffCreateMultiPageFromFile(SourceFile)));
        const int32_t pages = imaging_detail::tiffPages(*img, image.Id);
        for (int32_t n = 1; n <= pages; ++n) {
            check(img->TiffSelectPage(image.Id, n));
            appendOcrText(*ocr, image.Id, FullText);
        }
    } else {
        ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(SourceFile)));
        appendOcrText(*ocr, image.Id, FullText);
    }
}

void pdfText(const String &SourceFile, String &FullText) {
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    std::optional<SdkObject<sdk::IGdPictureOCR>> ocr; // made for the first page image
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));
    OpenDocument doc(*pdf);
    const int32_t pages = pdf->GetPageCount();
    for (int32_t p = 1; p <= pages; ++p) {
        check(pdf->SelectPage(p));
        String text = pdf->GetPageText();
        for (char16_t &c : text)
            if (c == u'\xFFFF')
                c = u' ';
        FullText += text;
        FullText += u' ';
        const int32_t images = pdf->GetPageImageCount();
        for (int32_t i = 1; i <= images; ++i) {
            // An image the document cannot hand out (an unsupported filter) has no text to
            // give; the page's other content still counts.
            ImageRef image(*img, pdf->ExtractPageImage(i));
            if (image.Id == 0)
                continue;
            // Read as extracted: a detour through a compressed scratch file would only cost
            // time and detail.
            if (!ocr)
                ocr.emplace(imaging_detail::NewOCR());
            appendOcrText(**ocr, image.Id, FullText);
        }
    }
}

} // namespace

bool TnvImaging::GetFullText(const String &SourceFile, String &FullText) {
    if (IsImage(SourceFile)) {
        imageText(SourceFile, FullText);
        return true;
    }
    if (IsPDF(SourceFile)) {
        pdfText(SourceFile, FullText);
        return true;
    }
    if (IsOffice(SourceFile)) {
        ScratchFile pdf;
        pdf.Name = scratchName(String(), u".pdf");
        if (ConvertOfficeToPDF(SourceFile, pdf.Name))
            GetFullText(pdf.Name, FullText);
        return true;
    }
    return false;
}

bool TnvImaging::GetFullText(const String &SourceFile, TStringList &FullText) {
    String text;
    const bool result = GetFullText(SourceFile, text);
    // Line breaks separate words as blanks do (OCR text ends its lines with a bare LF).
    for (char16_t &c : text)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    TStringList parts;
    TnvStrings::SplitStringW(text, u" ", parts);
    for (int i = 0; i < parts.Count(); ++i) {
        const String &part = parts[i];
        size_t b = 0, e = part.size();
        while (b < e && part[b] <= u' ')
            ++b;
        while (e > b && part[e - 1] <= u' ')
            --e;
        if (e > b)
            FullText.Add(part.substr(b, e - b));
    }
    return result;
}

int32_t TnvImaging::GetImageOrientation(const String &FileName) {
    if (!TnvFiles::FileExists(FileName))
        return 0;
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    SdkObject<sdk::IGdPictureOCR> ocr(imaging_detail::NewOCR());
    ImageRef image(*img, checkId(*img, img->CreateGdPictureImageFromFile(FileName)));
    return imaging_detail::OrientationOf(*ocr, image.Id);
}

double TnvImaging::GetRadiographicDensity(int32_t ImgId, const TRect &Rect) {
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    const double xres = img->GetHorizontalResolution(ImgId);
    check(img->GetStat());
    const double yres = img->GetVerticalResolution(ImgId);
    const auto toPixel = [](double res, int32_t twips) {
        return int64_t(res * double(twips) / 1440.0);
    };
    const int64_t left = toPixel(xres, Rect.Left), right = toPixel(xres, Rect.Right);
    const int64_t top = toPixel(yres, Rect.Top), bottom = toPixel(yres, Rect.Bottom);
    std::vector<uint8_t> pixels;
    check(img->GetPixelArrayByte8bpp(ImgId, pixels));
    const int64_t width = img->GetWidth(ImgId), height = img->GetHeight(ImgId);
    // Only the part of the zone that lies on the image counts.
    const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min(right, width);
    const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min(bottom, height);
    if (x1 <= x0 || y1 <= y0 || int64_t(pixels.size()) < width * height)
        throw EImagingError(std::string_view("no valid zone"));
    uint64_t sum = 0;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t *row = pixels.data() + y * width;
        for (int64_t x = x0; x < x1; ++x)
            sum += row[x];
    }
    const double brightness = double(sum) / double((x1 - x0) * (y1 - y0)) / 255.0 * 100.0;
    return RoundToDigit(100.0 - brightness, -2);
}

RawByteString TnvImaging::PackedDIBToBitmapFile(const uint8_t *Block, size_t Size) {
    constexpr size_t kInfo = 40, kFileHeader = 14;
    if (!Block || Size < kInfo)
        throw EImagingError(std::string_view("invalid bitmap"));
    const auto u16 = [&](size_t at) { return uint32_t(Block[at]) | uint32_t(Block[at + 1]) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const int32_t width = int32_t(u32(4)), height = int32_t(u32(8));
    const uint32_t bits = u16(14), compression = u32(16);
    uint64_t imageSize = u32(20), colours = u32(32);
    if (colours == 0 && bits <= 8)
        colours = uint64_t(1) << bits;
    // Uncompressed bitmaps may leave their image size 0: it follows from the dimensions.
    if (imageSize == 0 && (compression == 0 || compression == 3)) {
        const uint64_t stride = (uint64_t(std::abs(int64_t(width))) * bits + 31) / 32 * 4;
        imageSize = stride * uint64_t(std::abs(int64_t(height)));
    }
    const uint64_t offset = kFileHeader + kInfo + 4 * colours;
    const uint64_t fileSize = offset + imageSize;
    if (fileSize - kFileHeader > Size || fileSize > 0xFFFFFFFFu)
        throw EImagingError(std::string_view("invalid bitmap"));
    RawByteString out;
    out.reserve(size_t(fileSize));
    const auto put16 = [&](uint32_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8 & 0xFF));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(0x4D42);
    put32(uint32_t(fileSize));
    put16(0);
    put16(0);
    put32(uint32_t(offset));
    out.append(reinterpret_cast<const char *>(Block), size_t(fileSize - kFileHeader));
    return out;
}

} // namespace nv
