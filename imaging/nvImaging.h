// TnvImaging: the imaging and PDF toolbox, a class of class methods over the imaging SDK
// (imaging/sdk/). This unit holds what every imaging operation shares: the status texts and
// check, unit and colour conversions, compression values, the SDK probes, the file-type tests,
// document information and binarisation.
#pragma once

#include "foundation/nvBase.h"
#include "imaging/nvImagingErrors.h"
#include "imaging/sdk/nvImagingSdk.h"

#include <cstdint>
#include <memory>

namespace nv {

namespace engine {
class Library;
}

// A colour value: red in the lowest byte, then green, then blue.
using TColor = int32_t;

enum TnvBinarizationMode : uint8_t {
    nvBM_Default,
    nvBM_Fast,
    nvBM_Bradley,
    nvBM_Sauvola,
    nvBM_Otsu
};

enum TnvColorFileFormat : uint8_t { nvCF_JPEG, nvCF_JP2000 };

struct TnvFileMetaData {
    String Title;
    String Author;
    String Subject;
    String KeyWords;
    String Creator;
};

class TnvImaging {
public:
    TnvImaging() = delete;

    // Producer stored in every PDF the toolbox writes.
    static const String ProducerText;

    // Colours.
    static TColor WebColorToDelphiColor(const String &WebColor);
    static String DelphiColorToWebColor(TColor Color);
    static String GetWebColor(uint8_t Red, uint8_t Green, uint8_t Blue);
    static TColor GetDelphiColor(uint8_t Red, uint8_t Green, uint8_t Blue);

    // Units (a twip is 1/1440 inch, a point 20 twips).
    static int32_t TwipsToPixel(int32_t Resolution, int32_t Twips);
    static int32_t PixelToTwips(int32_t Resolution, int32_t Pixel);
    static int32_t PointsToTwips(int32_t Points);
    static int32_t PointsToPixel(int32_t Resolution, int32_t Points);
    static int32_t MmToTwips(double Mm);
    static double TwipsToMm(int32_t Twips);

    // Compression values.
    static int32_t GetTiffCompressionFromBitDepth(int32_t BitDepth);
    static int32_t GetJPEG2000CompressionFromPercent(int32_t Quality);

    // SDK probes.
    static bool IsGdPictureAvailable();
    static bool ForceGarbageCollection();

    // Status texts and the status check.
    static String GetGdPictureErrorMessage(uint32_t Code);
    static bool CheckGdPictureResult(uint32_t Code, const bool RaiseExceptions);
    static bool CheckGdPictureResult(sdk::GdPictureStatus Code, const bool RaiseExceptions) {
        return CheckGdPictureResult(uint32_t(Code), RaiseExceptions);
    }

    // File-type tests by extension (no file is opened, except by IsMultiPageTIFF).
    static bool IsImage(const String &FileName);
    static bool IsTIFF(const String &FileName);
    static bool IsJBIG(const String &FileName);
    static bool IsJPEG(const String &FileName);
    static bool IsJPEG2000(const String &FileName);
    static bool IsPNG(const String &FileName);
    static bool IsBMP(const String &FileName);
    static bool IsTGA(const String &FileName);
    static bool IsGIF(const String &FileName);
    static bool IsPDF(const String &FileName);
    static bool IsXPS(const String &FileName);
    static bool IsDOCX(const String &FileName);
    static bool IsDOC(const String &FileName);
    static bool IsMSG(const String &FileName);
    static bool IsEML(const String &FileName);
    static bool IsHTML(const String &FileName);
    static bool IsXLSX(const String &FileName);
    static bool IsXLS(const String &FileName);
    static bool IsODT(const String &FileName);
    static bool IsRTF(const String &FileName);
    static bool IsPPTX(const String &FileName);
    static bool IsPPT(const String &FileName);
    static bool IsText(const String &FileName);
    static bool IsOffice(const String &FileName);
    static bool IsMultiPageTIFF(const String &FileName);

    // Document information.
    static TnvFileMetaData GetFileMetaDataRecord(const String &Title, const String &Author,
                                                 const String &Subject, const String &KeyWords,
                                                 const String &Creator);
    static bool SetPDFMetaData(sdk::IGdPicturePDF &GdPDF, const TnvFileMetaData &FileMetaData);

    // Reduces ImgId to one bit per pixel on the caller's imaging object; Mode is taken as an
    // integer so that values outside the enumeration raise "invalid binarization mode".
    static bool BinarizeImage(sdk::IGdPictureImaging &oGdPImaging, int32_t ImgId,
                              const int32_t Mode);

    // The script library with the class TnvImaging and the record TnvFileMetaData.
    static std::shared_ptr<const engine::Library> Library();
};

// A work file for rewriting Target in place: created exclusively beside Target under an
// unpredictable name (so no other file is overwritten through it); Commit flushes it, gives it
// Target's mode bits and renames it over Target, so Target is never missing or half written.
// Without Commit the work file is removed. An operation saves its result into FileName().
class TnvImagingWorkFile {
public:
    // Raises EImagingError when the work file cannot be created.
    explicit TnvImagingWorkFile(const String &Target);
    ~TnvImagingWorkFile();
    TnvImagingWorkFile(const TnvImagingWorkFile &) = delete;
    TnvImagingWorkFile &operator=(const TnvImagingWorkFile &) = delete;
    const String &FileName() const noexcept { return name_; }
    // Raises EImagingError when Target cannot be replaced (the work file is then removed).
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    String target_, name_;
};

// Extension of a file name: from the last "." of the name part to its end, "." included;
// empty when the name part has none.
String ImagingFileExt(const String &FileName);

} // namespace nv
