// TnvImaging: the imaging and PDF toolbox, a class of class methods over the imaging SDK
// (imaging/sdk/). This unit holds what every imaging operation shares: the status texts and
// check, unit and colour conversions, compression values, the SDK probes, the file-type tests,
// document information and binarisation.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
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

class TStringList;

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

    // Pages and resolution. A missing file raises "file <name> not found".
    static int32_t GetPageCount(const String &FileName);
    static bool GetResolution(const String &FileName, int32_t &XRes, int32_t &YRes);
    static bool GetResolution2(const String &FileName, int32_t &XRes, int32_t &YRes, int32_t &Width,
                               int32_t &Height);

    // Splitting and rendering of pages: one file per page, named Prefix + base name + "-" +
    // page number (zero-padded to the digits of the page count, at least 3) + extension.
    // False when SourceFile does not exist; every other failure raises. TargetFiles may be
    // null; it receives the written names in page order. PageLimit < 1 means every page.
    static bool SplitTIFF(const String &SourceFile, const String &TargetPath,
                          TStringList *TargetFiles, const int32_t PageLimit,
                          const bool ConvertTo1BPP, const String &Prefix,
                          const int32_t BinarizationMode);
    static bool SplitMultiStreamTIFF(const String &SourceFile, const String &TargetFileColor,
                                     const String &TargetFileMonochrome, const int32_t ColorPageId,
                                     const int32_t ColorFileFormat, const int32_t NewColorFileDPI,
                                     const int32_t JP2Quality, const int32_t JpegQuality,
                                     const bool ConvertTo1BPP, const int32_t BinarizationMode);
    // Bitonal pages as G4 ".tif", the others as ".jpg".
    static bool ConvertPDFtoImages(const String &SourceFile, const String &TargetPath,
                                   int32_t RenderDPI, int32_t JPEGQuality,
                                   TStringList *TargetFiles);
    // The format follows the extension of TargetPath (a folder ends with a delimiter).
    static bool ConvertPDFtoImages(const String &SourceFile, const String &TargetPath,
                                   TStringList *TargetFiles, const int32_t RenderDPI,
                                   const int32_t JPEGQuality, const bool ConvertTo1BPP,
                                   const bool EdgeEnhance, const int32_t PageLimit,
                                   const int32_t BinarizationMode, const String &Prefix);
    static bool ConvertPDFtoTIFF(const String &SourceFile, const String &TargetFile,
                                 const int32_t RenderDPI, const bool ConvertTo1BPP,
                                 const bool EdgeEnhance, const int32_t PageLimit,
                                 const int32_t BinarizationMode, const int32_t JpegQuality);

    // Format conversion. A source that does not exist or does not load gives False; the
    // target's extension chooses the format. DeleteSource removes the source once the target
    // is written (never when both name the same file).
    static bool Convert(const String &SourceFile, const String &TargetFile, const bool DeleteSource,
                        const int32_t TIFFCompression, const int32_t JPEGQuality,
                        const int32_t PDFDpiRendering, const bool ConvertTo1BPP,
                        const bool EdgeEnhance, const int32_t MaxImageWidth,
                        const bool Smooth1BPPImages, const int32_t PNGCompression,
                        const int32_t BitDepth, const int32_t DPI, const int32_t BinarizationMode);
    // Every page to TargetFile's folder as name + "-" + 5-digit page number + extension (a
    // free name); the names are appended to TargetFiles.
    static bool ConvertAllPages(const String &SourceFile, const String &TargetFile,
                                TStringList *TargetFiles, const bool DeleteSource,
                                const int32_t TIFFCompression, const int32_t JPEGQuality,
                                const int32_t PDFDpiRendering, const bool ConvertTo1BPP,
                                const bool EdgeEnhance, const int32_t MaxImageWidth,
                                const int32_t MaxImageHeight, const bool Smooth1BPPImages,
                                const int32_t PNGCompression, const int32_t BitDepth,
                                const int32_t DPI, const int32_t BinarizationMode);
    static bool ConvertAndCrop(const String &SourceFile, const String &TargetFile,
                               const TRect &Zone, const bool DeleteSource,
                               const int32_t TIFFCompression, const int32_t JPEGQuality,
                               const int32_t PDFDpiRendering, const bool ConvertTo1BPP,
                               const bool EdgeEnhance, const int32_t PNGCompression,
                               const int32_t BinarizationMode);
    static bool ResampleImage(const String &SourceFile, const String &TargetFile,
                              const bool DeleteSource, const int32_t MaxWidth,
                              const int32_t MinWidth, const bool GrayScale, const bool Sharpen,
                              const bool Smooth, const int32_t JPEGQuality,
                              const bool JPEGProgressive);
    // Rescales the caller's image to Dpi; the image stays the caller's.
    static bool ResizeImage(int32_t ImgId, int32_t Dpi);
    // Document conversions: False for a type the converter does not take or when nothing
    // was written.
    static bool ConvertOfficeToPDF(const String &SourceFile, const String &TargetFile);
    static bool ConvertOfficeToTIFF(const String &SourceFile, const String &TargetFile);
    static bool ConvertAnyFileAsTextToTIFF(const String &SourceFile, const String &TargetFile);

    // The script library with the class TnvImaging and the record TnvFileMetaData.
    static std::shared_ptr<const engine::Library> Library();

    // ---- Creation of PDF and TIFF documents from image files ----
    static bool CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                          const TnvFileMetaData &FileMetaData,
                          const TnvPDFConformance PDFConformance, const bool MRC,
                          const int32_t JPEGQuality, const int32_t JP2Quality);
    static bool CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                          const TnvFileMetaData &FileMetaData, const bool PDFA, const bool MRC,
                          const int32_t JPEGQuality, const int32_t JP2Quality);
    static bool CreatePDF(const String &SourceFile, const String &TargetFile,
                          const TnvFileMetaData &FileMetaData, const bool PDFA, const bool MRC,
                          const int32_t JPEGQuality, const int32_t JP2Quality);
    static bool CreatePDF(const TStringList &SourceFiles, const String &TargetFile,
                          const String &Title, const String &Author, const String &Subject,
                          const String &KeyWords, const String &Creator, const bool PDFA,
                          const bool MRC, const int32_t JPEGQuality, const int32_t JP2Quality);
    static bool CreateTIFF(const TStringList &SourceFiles, const String &TargetFile);
    static bool CreateTIFF2(const TStringList &SourceFiles, const String &TargetFile,
                            const bool ConvertTo1BPP, const int32_t BinarizationMode);

    // ---- PDF assembly ----
    static bool CreateJBIG2(const TStringList &SourceFiles, const String &TargetFile);
    static bool DeleteEmptyPDFPages(const String &FileName);
    static bool MergePDFs(const TStringList &SourceFiles, const String &TargetFile);
    // Writes every image of every page into the folder part of TargetPath (up to its last
    // path delimiter); TargetFiles (may be nullptr) gets the names written.
    static bool ExtractPDFImages(const String &SourceFile, const String &TargetPath,
                                 TStringList *TargetFiles);
    // True for a PDF whose first pages (at most three) carry no usable text.
    static bool IsImagePDF(const String &FileName, const bool CheckNotReadablePDFs);
    // BackgroundFormData, when not empty, holds the bytes of the image file to use.
    static bool AddPDFBackground(const String &SourceFile, const String &BackgroundFormFile,
                                 const RawByteString &BackgroundFormData);

    // ---- Text stamps (positions in twips, -1 for the default; FontSize -1: automatic) ----
    static bool Stamp(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                      int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                      uint8_t Green, uint8_t Blue, uint8_t Alpha);
    static bool StampPDF(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                         int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                         uint8_t Green, uint8_t Blue, uint8_t Alpha);
    static bool StampImage(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                           int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                           uint8_t Green, uint8_t Blue, uint8_t Alpha);

    // ---- Image clean-up and optical mark reading ----
    // Runs the clean-up filters that the switches enable over every page (TIFF: up to
    // PageLimit when it is above 0; the other pages are saved unchanged). CropZone is in twips;
    // a zone without positive width and height crops nothing. A target naming the source file
    // replaces it. False when the source is missing or not an image; SDK failures raise.
    static bool OptimizeImage(const String &SourceFile, const String &TargetFile,
                              const TRect &CropZone, const bool DeleteSource,
                              const bool EdgeEnhance, const bool AutoDeskew, const bool RemoveLines,
                              const bool RemoveHolePunches, const bool CropBlackBorders,
                              const bool Despeckle, const bool CorrectNegative,
                              const bool ConvertTo1BPP, const bool Dilate, const bool AutoRotate,
                              const int32_t PageLimit, const int32_t BinarizationMode,
                              const int32_t MinDPI);
    static bool OptimizeImage(const String &SourceFile, const String &TargetFile,
                              const bool DeleteSource, const bool EdgeEnhance,
                              const bool AutoDeskew, const bool RemoveLines,
                              const bool RemoveHolePunches, const bool CropBlackBorders,
                              const bool Despeckle, const bool CorrectNegative,
                              const bool ConvertTo1BPP, const bool Dilate, const bool AutoRotate,
                              const int32_t PageLimit, const int32_t BinarizationMode);
    // A recognition-ready image of any input: PDFs are rendered at PDFRenderDPI into a
    // temporary TIFF first; Optimize runs the clean-up for recognition, otherwise the file is
    // copied (TIFF) or converted.
    static bool PrepareForOCR(const String &SourceFile, const String &TargetFile,
                              const TRect &CropZone, const int32_t PageLimit,
                              const int32_t PDFRenderDPI, const bool Optimize,
                              const bool AutoRotate, const bool AutoDeskew);
    // Replaces the colour (Red, Green, Blue) and colours within Threshold percent of it by
    // white. False for a missing source, a non-image or a 1-bit image.
    static bool RemoveColor(const String &SourceFile, const String &TargetFile,
                            const bool DeleteSource, const uint8_t Red, const uint8_t Green,
                            const uint8_t Blue, const double Threshold);

    enum TnvOMRType : uint8_t { nvOMR_Rectangle, nvOMR_Oval };
    struct TnvOMRZone {
        int32_t Id = 0;
        TRect Zone;       // twips from the page's top left
        int32_t Page = 0; // from 1; not used for a single image
        bool Default = false;
        TnvOMRType OMRType = nvOMR_Rectangle;
        double Sensitivity = 0; // 0..100: higher finds fainter marks
    };
    using TnvOMRZones = std::vector<TnvOMRZone>;
    struct TnvOMRResult {
        int32_t Id = 0;
        TRect Zone;
        int32_t Page = 0;
        bool Value = false;
        int32_t Confidence = 0; // 0..100
    };
    using TnvOMRResults = std::vector<TnvOMRResult>;
    // One result per zone. A zone whose page does not exist (below 1 or beyond the last page
    // of a TIFF or PDF) gets its Default with confidence 100. A missing or unreadable file
    // raises, as does a file that is neither an image, a PDF nor an Office document.
    static TnvOMRResults ReadOMR(const String &SourceFile, const TnvOMRZones &Zones);
    // The source as a thickened 1-bit 200 dpi G4 TIFF (raises on failure).
    static bool PrepareMarker(const String &SourceFile, const String &TargetFile);

    // ---- Thumbnails and web images ----
    // Sizes of thumbnails (width, and height from the page's proportions) are 1 to
    // MaxThumbnailSize pixels; beyond that, and for a target naming the source, they raise.
    // PDF pages are rendered at 75 dpi. A missing source gives False.
    static constexpr int32_t MaxThumbnailSize = 4096;
    // The first page as a JPEG or PNG file (by TargetFile's extension).
    static bool CreateThumbnail(const String &SourceFile, const String &TargetFile, int32_t Width,
                                const int32_t JPEGQuality);
    // The first page as TargetPath + Id + "M.jpg" (WidthMedium) and + "S.jpg" (WidthSmall).
    static bool CreateDoubleThumbnail(const String &SourceFile, String TargetPath, const String &Id,
                                      const int32_t WidthMedium, const int32_t WidthSmall,
                                      const int32_t JPEGQuality);
    // One JPEG per page (at most ThumbCount when above 0) in the temporary folder, named
    // "nvThumb_" + identifier + "_" + 5-digit page number from 00001 + "~~~.jpg"; ThumbFiles
    // (cleared first, may be nullptr) gets the names, which belong to the caller.
    static bool CreateThumbnails(const String &SourceFile, int32_t ThumbWidth, int32_t ThumbCount,
                                 TStringList *ThumbFiles, int32_t &PageCount);
    // Up to four pages as tiles of one ThumbSize square JPEG on light grey; any other file
    // type gives the picture of its document icon.
    static bool CreateMultipageThumbnail(const String &SourceFile, const String &TargetFile,
                                         const int32_t ThumbSize);
    // One JPEG per page named base + "_" + 5-digit page number from 00000 + ".jpg", rescaled
    // to TargetDPI (0 keeps the size). The base is TargetPath without extension, or the
    // source's name in TargetPath's folder when TargetPath ends with a delimiter. Office and
    // text files (extensions listed in TextToJPEGExtList, separated by commas or blanks) are
    // rendered first. Names are appended to TargetFiles (may be nullptr). False for a source
    // of no handled kind.
    static bool GenerateWebImages(const String &SourceFile, const String &TargetPath,
                                  TStringList *TargetFiles, const int32_t JPEGQuality,
                                  const int32_t TargetDPI, const String &TextToJPEGExtList);
    // ---- Text, OCR, page orientation and rotation ----
    // Appends the text of a PDF (text layer and the OCR text of its images), an image or TIFF
    // (OCR) or an Office document (through a PDF) to FullText, each page followed by a blank.
    // False, FullText unchanged, for any other file; a file that does not load raises.
    static bool GetFullText(const String &SourceFile, String &FullText);
    // The words of that text, appended to FullText.
    static bool GetFullText(const String &SourceFile, TStringList &FullText);
    // A packed device-independent bitmap (information header, colour table, pixels) as the
    // bytes of a BMP file; raises "invalid bitmap" when the block is shorter than its header
    // says. The handle form of the call is not available on this platform.
    static RawByteString PackedDIBToBitmapFile(const uint8_t *Block, size_t Size);
    // Darkness of a zone (twips) of the caller's image in percent, 2 decimals.
    static double GetRadiographicDensity(int32_t ImgId, const TRect &Rect);
    // Orientation of the page in degrees (0, 90, 180, 270); 0 for a missing file.
    static int32_t GetImageOrientation(const String &FileName);
    // Turns every page upright (and deskews it when asked); the file is replaced only when a
    // page was turned. False for a missing file or one that is neither image nor TIFF.
    static bool AutoRotateImage(const String &FileName, const bool Deskew);
    static bool AutoRotatePDF(const String &FileName, const bool CheckForImagePDF,
                              const bool Deskew);
    static bool AutoRotate(const String &FileName, const bool CheckForImagePDF, const bool Deskew);
    // ---- Searchable PDFs, image-only rendering, printing ----
    // One page per image with an invisible text layer from OCRPages (one entry per source,
    // in list order) and, when BookmarkLength > 0, a bookmark per page.
    static bool CreateReadablePDF(const TStringList &SourceFiles, const String &TargetFile,
                                  const TnvTextObjectsPages &OCRPages,
                                  const TnvFileMetaData &FileMetaData, const bool PDFA,
                                  const int32_t BookmarkLength, const String &NestedName,
                                  const bool MRC, const int32_t JPEGQuality,
                                  const int32_t JP2Quality);
    static bool CreateReadablePDF(const TStringList &SourceFiles, const String &TargetFile,
                                  const TnvTextObjectsPages &OCRPages, const String &Title,
                                  const String &Author, const String &Subject,
                                  const String &KeyWords, const String &Creator, const bool PDFA,
                                  const int32_t BookmarkLength, const String &NestedName,
                                  const bool MRC, const int32_t JPEGQuality,
                                  const int32_t JP2Quality);
    // A multipage TIFF of the pages' images alone (text and drawings left out); ImageCount
    // gets the number of images drawn. PageLimit > 0 stops after that page.
    static bool RenderPDFImageOnly(const String &SourceFile, const String &TargetFile,
                                   int32_t &ImageCount, const int32_t PageLimit,
                                   const int32_t RenderDPI);
    // Prints every page on PrinterName through the print system; SelectPrinter (no dialog on
    // this platform) prints on the default printer.
    static bool PrintPDF(const String &SourceFile, const String &PrinterName,
                         const bool SelectPrinter);
};

using TnvOMRType = TnvImaging::TnvOMRType;
using enum TnvImaging::TnvOMRType;
using TnvOMRZone = TnvImaging::TnvOMRZone;
using TnvOMRZones = TnvImaging::TnvOMRZones;
using TnvOMRResult = TnvImaging::TnvOMRResult;
using TnvOMRResults = TnvImaging::TnvOMRResults;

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
