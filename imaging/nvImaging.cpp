// TnvImaging: conversions, compression values, probes, file-type tests, document information
// and binarisation.
#include "imaging/nvImaging.h"

#include "foundation/nvCase.h"
#include "foundation/nvMath.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvTIFF.h"
#include "platform/nvText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace nv {

// Small stateless helpers behind the imaging toolbox: colour and unit conversion, compression
// values, extension tests, PDF document information and reduction to 1 bit. The conversions share
// one rounding rule, imagingRoundEven, and the file-type tests all run through extIn and
// ImagingFileExt. Calls that return an SDK status pass it to CheckGdPictureResult, which turns it
// into a bool or an EImagingError. No call depends on an earlier one; the SDK objects and image
// ids worked on belong to the caller, except in the two probes, which create their own.
const String TnvImaging::ProducerText =
    u"NORVIK\u00AE ENTERPRISE\u2122 (Imaging SDK Version 7.2.0)";

namespace {

// Round to the nearest integer, halves to the even neighbour.
int32_t imagingRoundEven(double v) {
    const double r = std::nearbyint(v); // default rounding mode: to nearest, ties to even
    // The negated comparisons are also true for NaN, which then ends as INT32_MIN; casting NaN or
    // an out-of-range double to int32_t would be undefined.
    if (!(r >= double(INT32_MIN)) || !(r <= double(INT32_MAX)))
        return r > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(r);
}

// Uses the low 8 bits only and always gives two digits, so 10 becomes "0A".
String hex2(unsigned v) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    return String{digits[(v >> 4) & 15], digits[v & 15]};
}

// Entries in list must be lower case and start with the dot, since only the file's extension is
// lowered before the comparison. A name without extension yields an empty string and matches no
// entry.
bool extIn(const String &FileName, std::initializer_list<const char16_t *> list) {
    const String ext = LowerCaseW(ImagingFileExt(FileName));
    for (const char16_t *e : list)
        if (ext == e)
            return true;
    return false;
}

} // namespace

String ImagingFileExt(const String &FileName) {
    // The name part starts after the last path delimiter (either slash) or drive colon.
    size_t start = FileName.find_last_of(u"/\\:");
    start = start == String::npos ? 0 : start + 1;
    const size_t dot = FileName.rfind(u'.');
    // A dot before start belongs to a folder: "C:\a.b\file" gives an empty result, while
    // "a.tar.gz" gives ".gz".
    if (dot == String::npos || dot < start)
        return {};
    return FileName.substr(dot);
}

// ---- Colours ----

TColor TnvImaging::WebColorToDelphiColor(const String &WebColor) {
    // "$" + characters 5-6, 3-4 and 1-2: blue, green, red.
    auto pick = [&](size_t from) {
        // substr throws when its start lies beyond the end, so short text yields empty parts: "FF"
        // alone still gives red 255.
        return from < WebColor.size() ? WebColor.substr(from, 2) : String();
    };
    const String text = pick(4) + pick(2) + pick(0);
    if (text.empty() || text.size() > 8)
        return 0;
    uint32_t v = 0;
    for (char16_t c : text) {
        const int h = platform::hex_digit_value(c);
        if (h < 0)
            return 0;
        v = v << 4 | uint32_t(h);
    }
    return TColor(v);
}

String TnvImaging::DelphiColorToWebColor(TColor Color) {
    char buf[16];
    // Zero padding keeps each colour at a fixed position: 255 prints as "0000FF" and becomes
    // "FF0000".
    snprintf(buf, sizeof buf, "%06X", unsigned(uint32_t(Color)));
    const String s = Utf8ToString(buf);
    // Characters 5-6, 3-4 and 1-2 of the hexadecimal text.
    auto pick = [&](size_t from) { return from < s.size() ? s.substr(from, 2) : String(); };
    return pick(4) + pick(2) + pick(0);
}

String TnvImaging::GetWebColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return hex2(Red) + hex2(Green) + hex2(Blue);
}

TColor TnvImaging::GetDelphiColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return TColor(uint32_t(Blue) * 65536u + uint32_t(Green) * 256u + Red);
}

// ---- Units ----

int32_t TnvImaging::TwipsToPixel(int32_t Resolution, int32_t Twips) {
    return imagingRoundEven(double(Resolution) * (double(Twips) / 1440.0));
}

int32_t TnvImaging::PixelToTwips(int32_t Resolution, int32_t Pixel) {
    // Without this test the division would give infinity or NaN, which the rounding would turn
    // into an extreme value.
    if (Resolution == 0)
        return 0; // no resolution: no length
    return imagingRoundEven(double(Pixel) / double(Resolution) * 1440.0);
}

int32_t TnvImaging::PointsToTwips(int32_t Points) {
    // The product is formed in 64 bits because a signed 32-bit multiplication could overflow,
    // which is undefined.
    return int32_t(int64_t(Points) * 20);
}

int32_t TnvImaging::PointsToPixel(int32_t Resolution, int32_t Points) {
    return TwipsToPixel(Resolution, PointsToTwips(Points));
}

int32_t TnvImaging::MmToTwips(double Mm) {
    return TnvMath::MmToTwips(Mm);
}

double TnvImaging::TwipsToMm(int32_t Twips) {
    return TnvMath::TwipsToMm(uint32_t(Twips));
}

// ---- Compression values ----

int32_t TnvImaging::GetTiffCompressionFromBitDepth(int32_t BitDepth) {
    // Any depth other than exactly 1, zero and negative values included, gets 5.
    return BitDepth == 1 ? 4 : 5;
}

// Runs opposite to quality: 100 gives 1, 50 gives 257 and 1 gives 508. Values outside 1 to 100 are
// clamped first.
int32_t TnvImaging::GetJPEG2000CompressionFromPercent(int32_t Quality) {
    const int32_t q = std::clamp(Quality, 1, 100);
    return imagingRoundEven(double(100 - q) / 100.0 * 512.0 + 1.0);
}

// ---- Probes ----

bool TnvImaging::IsGdPictureAvailable() {
    try {
        auto imaging = sdk::GdPictureSdk().CreateImaging();
        if (!imaging)
            return false;
        imaging->Dispose();
        return true;
    } catch (const std::exception &) {
        // The probe only asks whether the imaging libraries load.
        return false;
    }
}

// Exceptions pass through to the caller here, unlike in the probe above.
bool TnvImaging::ForceGarbageCollection() {
    auto utilities = sdk::GdPictureSdk().CreateDocumentUtilities();
    utilities->ForceGarbageCollection();
    return true;
}

// ---- Status check ----

bool TnvImaging::CheckGdPictureResult(uint32_t Code, const bool RaiseExceptions) {
    if (Code == 0)
        return true;
    if (RaiseExceptions)
        throw EImagingError(GetGdPictureErrorMessage(Code));
    return false;
}

// ---- File-type tests ----

bool TnvImaging::IsImage(const String &F) {
    return extIn(F, {u".jpg", u".jpeg", u".jp2", u".tif", u".tiff", u".bmp", u".png", u".tga",
                     u".gif", u".jbg", u".jb2", u".jbig", u".jbig2"});
}
bool TnvImaging::IsTIFF(const String &F) {
    return extIn(F, {u".tif", u".tiff"});
}
bool TnvImaging::IsJBIG(const String &F) {
    return extIn(F, {u".jbg", u".jb2", u".jbig", u".jbig2"});
}
bool TnvImaging::IsJPEG(const String &F) {
    return extIn(F, {u".jpg", u".jpeg"});
}
bool TnvImaging::IsJPEG2000(const String &F) {
    return extIn(F, {u".jp2", u".jpg2", u".jpg2000", u".jpeg2000"});
}
bool TnvImaging::IsPNG(const String &F) {
    return extIn(F, {u".png"});
}
bool TnvImaging::IsBMP(const String &F) {
    return extIn(F, {u".bmp"});
}
bool TnvImaging::IsTGA(const String &F) {
    return extIn(F, {u".tga"});
}
bool TnvImaging::IsGIF(const String &F) {
    return extIn(F, {u".gif"});
}
bool TnvImaging::IsPDF(const String &F) {
    return extIn(F, {u".pdf"});
}
bool TnvImaging::IsXPS(const String &F) {
    return extIn(F, {u".xps"});
}
bool TnvImaging::IsDOCX(const String &F) {
    return extIn(F, {u".docx"});
}
bool TnvImaging::IsDOC(const String &F) {
    return extIn(F, {u".doc"});
}
bool TnvImaging::IsMSG(const String &F) {
    return extIn(F, {u".msg"});
}
bool TnvImaging::IsEML(const String &F) {
    return extIn(F, {u".eml"});
}
bool TnvImaging::IsHTML(const String &F) {
    return extIn(F, {u".htm", u".html"});
}
bool TnvImaging::IsXLSX(const String &F) {
    return extIn(F, {u".xlsx"});
}
bool TnvImaging::IsXLS(const String &F) {
    return extIn(F, {u".xls"});
}
bool TnvImaging::IsODT(const String &F) {
    return extIn(F, {u".odt"});
}
bool TnvImaging::IsRTF(const String &F) {
    return extIn(F, {u".rtf"});
}
bool TnvImaging::IsPPTX(const String &F) {
    return extIn(F, {u".pptx"});
}
bool TnvImaging::IsPPT(const String &F) {
    return extIn(F, {u".ppt"});
}
bool TnvImaging::IsText(const String &F) {
    return extIn(F, {u".txt"});
}

// Covers mail, HTML and plain text as well as office formats, but not PDF or XPS.
bool TnvImaging::IsOffice(const String &F) {
    return IsDOCX(F) || IsDOC(F) || IsXLSX(F) || IsXLS(F) || IsPPTX(F) || IsPPT(F) || IsODT(F) ||
           IsRTF(F) || IsMSG(F) || IsEML(F) || IsHTML(F) || IsText(F);
}

bool TnvImaging::IsMultiPageTIFF(const String &F) {
    // The extension is checked first so that other files are never opened.
    if (!IsTIFF(F))
        return false;
    TnvTIFFInfo info;
    // A TIFF whose information cannot be read counts as not multi-page.
    return TnvTIFF::ReadTIFFInfo(F, info) && info.Images > 1;
}

// ---- Document information ----

TnvFileMetaData TnvImaging::GetFileMetaDataRecord(const String &Title, const String &Author,
                                                  const String &Subject, const String &KeyWords,
                                                  const String &Creator) {
    // Values are matched to fields by position and all are String, so reordering TnvFileMetaData
    // would swap them without a compile error.
    return TnvFileMetaData{Title, Author, Subject, KeyWords, Creator};
}

// Passes on every field, empty ones too; the producer is fixed and does not come from
// FileMetaData.
bool TnvImaging::SetPDFMetaData(sdk::IGdPicturePDF &GdPDF, const TnvFileMetaData &FileMetaData) {
    GdPDF.SetTitle(FileMetaData.Title);
    GdPDF.SetAuthor(FileMetaData.Author);
    GdPDF.SetSubject(FileMetaData.Subject);
    GdPDF.SetKeywords(FileMetaData.KeyWords);
    GdPDF.SetCreator(FileMetaData.Creator);
    GdPDF.SetProducer(ProducerText);
    return true;
}

// ---- Binarisation ----

bool TnvImaging::BinarizeImage(sdk::IGdPictureImaging &oGdPImaging, int32_t ImgId,
                               const int32_t Mode) {
    // Left unset because each case assigns it and the default branch throws before it is read.
    sdk::GdPictureStatus st;
    switch (Mode) {
    case nvBM_Default:
        st = oGdPImaging.ConvertTo1Bpp(ImgId);
        break;
    case nvBM_Fast:
        st = oGdPImaging.ConvertTo1BppFast(ImgId);
        break;
    case nvBM_Bradley:
        st = oGdPImaging.ConvertTo1BppBradley(ImgId, 38);
        break;
    case nvBM_Sauvola:
        st = oGdPImaging.ConvertTo1BppSauvola(ImgId, 0.35f);
        break;
    case nvBM_Otsu:
        st = oGdPImaging.ConvertTo1BppAT(ImgId);
        break;
    default:
        throw EImagingError(std::string_view("invalid binarization mode"));
    }
    // Raising is switched on, so a failed conversion ends in EImagingError and the method never
    // returns false.
    return CheckGdPictureResult(st, true);
}

} // namespace nv
