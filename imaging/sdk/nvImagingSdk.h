// Our imaging SDK: the objects and calls the imaging toolbox relies on, by their SDK names.
// Images live in one process-wide store and are named by integer identifiers; most calls
// return a status (0 for success); a call that returns an identifier or a value leaves its
// status for GetStat. A call that an implementation does not offer answers through Unhandled
// (the real implementation: NotImplemented). One real implementation runs over open libraries
// (Leptonica, libtiff, openjpeg, jbig2dec, MuPDF for PDF, Tesseract for OCR, cairo and pango
// for text, and our own JBIG2 writer and TGA codec); a recording fake serves the toolbox tests.
#pragma once

#include "foundation/nvBase.h"
#include "platform/nvProcessState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nv::sdk {

// Status codes of the SDK; the toolbox turns them into texts (GetGdPictureErrorMessage).
enum class GdPictureStatus : uint32_t {
    OK = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    UnsupportedImageFormat = 22,
    CanNotCreateFile = 41,
    NotIndexedPixelFormat = 61,
    UnsupportedPixelFormat = 62,
    InvalidPdfHandle = 63,
    PdfPasswordNeeded = 502,
    PdfCannotOpenFile = 504,
    PdfRenderingPageError = 505,
    PdfGenericError = 506,
    PdfErrorAddingImage = 507,
    OcrDictionaryNotFound = 801,
    OcrUnhandledException = 802,
    JBIG2PluginNotLoaded = 3000,
};

inline uint32_t Code(GdPictureStatus s) noexcept {
    return uint32_t(s);
}

// Pixel formats as the SDK numbers them.
namespace PixelFormat {
constexpr uint32_t Format1bppIndexed = 196865;
constexpr uint32_t Format4bppIndexed = 197634;
constexpr uint32_t Format8bppIndexed = 198659;
constexpr uint32_t Format16bppRgb555 = 135173;
constexpr uint32_t Format24bppRgb = 137224;
constexpr uint32_t Format32bppRgb = 139273;
constexpr uint32_t Format32bppArgb = 2498570;
} // namespace PixelFormat

// TIFF compressions as the SDK numbers them (the TIFF codes; Auto chooses by bit depth).
namespace TiffCompression {
constexpr uint32_t None = 1;
constexpr uint32_t CCITT3 = 3;
constexpr uint32_t CCITT4 = 4;
constexpr uint32_t LZW = 5;
constexpr uint32_t JPEG = 7;
constexpr uint32_t PackBits = 32773;
constexpr uint32_t Auto = 65536;
} // namespace TiffCompression

// Rotation codes: quarter turn clockwise 1, half turn 2, three quarters 3.
namespace RotateFlip {
constexpr uint32_t None = 0;
constexpr uint32_t Rotate90 = 1;
constexpr uint32_t Rotate180 = 2;
constexpr uint32_t Rotate270 = 3;
} // namespace RotateFlip

// Resampling modes of the resize calls (6 when shrinking, 7 when enlarging in the toolbox).
namespace Interpolation {
constexpr uint32_t Default = 0;
constexpr uint32_t HighQualityBilinear = 6;
constexpr uint32_t HighQualityBicubic = 7;
} // namespace Interpolation

// Source formats of the document converter.
namespace DocumentFormat {
constexpr uint32_t TXT = 1002;
constexpr uint32_t DOCX = 1003;
constexpr uint32_t RTF = 1004;
constexpr uint32_t ODT = 1006;
constexpr uint32_t XLSX = 1007;
constexpr uint32_t PPTX = 1008;
constexpr uint32_t DOC = 1009;
constexpr uint32_t XLS = 1010;
constexpr uint32_t PPT = 1011;
constexpr uint32_t HTML = 1012;
constexpr uint32_t MSG = 1013;
constexpr uint32_t EML = 1014;
} // namespace DocumentFormat

// A rectangle in single-precision page coordinates.
struct SdkRectF {
    float Left = 0, Top = 0, Width = 0, Height = 0;
};

// One word of a page: its text and box (PDF text: points, recognition: pixels; from the top
// left), the confidence of its recognition (0..100; 100 for PDF text), the number of its
// line on the page (from 0, in reading order) and, for PDF text, its font's name and size
// in points.
struct SdkWord {
    String Text;
    SdkRectF Box;
    float Confidence = 100;
    int32_t Line = 0;
    String FontName;
    float FontSize = 0;
};

// Pages a PDF's page tree names that could not be read (a kid that does not load, lies beyond
// the cross-reference table or is no page or node to the PDF library, a node whose /Kids do not
// load, with the pages its node's /Count claims beyond those found, as far as the file pays for
// them): Count pages that come, in the tree's order, after the first After pages read (0: a
// tree object lost that stands for no page); Objects the tree objects lost in the run; Cause
// what was lost (the first loss of the run, and how many more there are). Unplaced is the
// number of the stretch of pages whose order is not known that the run lies in (-1: none); Cut
// is set when a claim was cut to what the file pays for, so later pages may stand earlier than
// in the file.
struct SdkLostPages {
    int32_t After = 0;
    int32_t Count = 0;
    int32_t Objects = 1;
    int32_t Unplaced = -1;
    bool Cut = false;
    std::string Cause;
};

// What a PDF file pays for: one page (claimed by its page tree beyond the pages found, or
// written in a result as a lost page of its own) for every this many bytes of the file at most.
constexpr int64_t kPdfBytesPerPaidPage = 16;

// A stretch of a PDF's pages whose order is not known: a node with two lost kids or more that
// claims more pages than found, so that it is not known how many each lost kid stands for. It
// begins after the first After pages read and holds Read pages read and the Lost pages of
// Objects lost tree objects (the runs of SdkLostPages whose Unplaced names it). The pages are
// given in the tree's order, the claim spread evenly over the lost kids.
struct SdkUnplacedPages {
    int32_t After = 0;
    int32_t Read = 0;
    int32_t Objects = 0;
    int64_t Lost = 0;
};

// What a walk of a loaded PDF's page tree found besides the pages read: the pages lost, the
// stretches of pages whose order is not known, notes (a kid named again, read once; a kid the
// PDF library draws as a page though its /Type says otherwise; a node whose /Count is not the
// pages found and lost below it, so that the pages are read in the tree's order), the nodes
// whose /Count is not the pages found below them, and RootLost, what was lost when the root of
// the tree could not be read (empty: it was read).
struct SdkPageTree {
    std::vector<SdkLostPages> Lost;
    std::vector<SdkUnplacedPages> Unplaced;
    std::vector<std::string> Notes;
    int32_t Repeated = 0; // kids named again
    int32_t Miscounted = 0;
    std::string RootLost;
};

// A PDF page that shows nothing but one image covering it (a scanned page): the image as the
// page shows it (turned and flipped by its placement and the page's rotation, cut to the
// page), Width x Height of its own pixels at Dpi, and whether it is one bit deep (a one-bit
// image, or an image mask over the page's colour).
struct SdkPageScan {
    int32_t Width = 0, Height = 0;
    double Dpi = 0;
    bool Bitonal = false;
};

// An image shows nothing to recognise (IsBlankPage) when it has one colour, or when its marks
// are specks: each part no wider or higher than this (about a full stop of 10-point text), lying
// apart (grown by half of this each way, no part is wider or higher than four: the dots of
// dot-matrix print are no specks, a few specks of dust close together are), and all of them no
// more than kBlankSpeckShare of the image. A mark is a pixel whose grey (over white where the
// image has alpha) differs from the paper's, the image's commonest grey, by more than
// kBlankContrast of 255: text printed light grey, light blue or yellow is read as the recogniser
// reads it, the noise of a scanner over blank paper is not.
constexpr double kBlankSpeckInches = 1.0 / 50;
constexpr double kBlankSpeckShare = 0.01;
constexpr int kBlankContrast = 24;

// The default bodies name their parameters for the reader and use none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Every SDK object: Dispose releases what it holds; the object may be freed afterwards.
class IGdPictureObject {
public:
    virtual ~IGdPictureObject() = default;
    virtual void Dispose() = 0;
    // Status of the last call that returned an identifier or a value.
    virtual GdPictureStatus GetStat() = 0;
    // Warnings the libraries reported during the last call (never written to stderr).
    virtual std::vector<std::string> LastWarnings() = 0;
    // Why the last call could not read the file its caller named, in one line that names it
    // (a symbolic link not followed, a FIFO or a device, not a document of its kind); empty
    // when it read it, when the file is simply missing, or when the call failed otherwise.
    virtual std::string LastFileError() { return {}; }

protected:
    // Every call that an implementation does not provide lands here with its name; the
    // real implementation answers NotImplemented, the recording fake logs it.
    virtual GdPictureStatus Unhandled(const char *Call) = 0;
};

// Images and multipage TIFFs: load, page selection, conversion, filters, save.
class IGdPictureImaging : public IGdPictureObject {
public:
    // Loading and creation (0 for failure, status in GetStat).
    virtual int32_t CreateGdPictureImageFromFile(const String &Path) {
        Unhandled("CreateGdPictureImageFromFile");
        return 0;
    }
    virtual int32_t TiffCreateMultiPageFromFile(const String &Path) {
        Unhandled("TiffCreateMultiPageFromFile");
        return 0;
    }
    virtual int32_t CreateNewGdPictureImage(int32_t Width, int32_t Height, int32_t BitDepth,
                                            uint32_t BackColor) {
        Unhandled("CreateNewGdPictureImage");
        return 0;
    }
    virtual int32_t CreateClonedGdPictureImage(int32_t ImageID) {
        Unhandled("CreateClonedGdPictureImage");
        return 0;
    }
    virtual int32_t CreateClonedGdPictureImageArea(int32_t ImageID, int32_t Left, int32_t Top,
                                                   int32_t Width, int32_t Height) {
        Unhandled("CreateClonedGdPictureImageArea");
        return 0;
    }
    virtual int32_t CreateThumbnailHQ(int32_t ImageID, int32_t Width, int32_t Height) {
        Unhandled("CreateThumbnailHQ");
        return 0;
    }
    virtual int32_t CreateThumbnailHQ_2(int32_t ImageID, int32_t Width, int32_t Height,
                                        uint32_t BackColor) {
        Unhandled("CreateThumbnailHQ_2");
        return 0;
    }
    virtual GdPictureStatus ReleaseGdPictureImage(int32_t ImageID) {
        return Unhandled("ReleaseGdPictureImage");
    }

    // Multipage TIFF.
    virtual bool TiffIsMultiPage(int32_t ImageID) {
        Unhandled("TiffIsMultiPage");
        return false;
    }
    virtual int32_t TiffGetPageCount(int32_t ImageID) {
        Unhandled("TiffGetPageCount");
        return 0;
    }
    virtual GdPictureStatus TiffSelectPage(int32_t ImageID, int32_t Page) {
        return Unhandled("TiffSelectPage");
    }
    virtual GdPictureStatus TiffSaveAsMultiPageFile(int32_t ImageID, const String &Path,
                                                    uint32_t Compression) {
        return Unhandled("TiffSaveAsMultiPageFile");
    }
    virtual GdPictureStatus TiffSaveAsMultiPageFile_2(int32_t ImageID, const String &Path,
                                                      uint32_t Compression, int32_t JpegQuality) {
        return Unhandled("TiffSaveAsMultiPageFile_2");
    }
    virtual GdPictureStatus TiffAddToMultiPageFile(int32_t MultiPageID, int32_t ImageID) {
        return Unhandled("TiffAddToMultiPageFile");
    }
    virtual GdPictureStatus TiffAddToMultiPageFile_3(int32_t MultiPageID, int32_t ImageID,
                                                     uint32_t Compression, int32_t JpegQuality) {
        return Unhandled("TiffAddToMultiPageFile_3");
    }
    virtual GdPictureStatus TiffCloseMultiPageFile(int32_t MultiPageID) {
        return Unhandled("TiffCloseMultiPageFile");
    }
    virtual GdPictureStatus TiffSaveMultiPageToFile(int32_t ImageID, const String &Path,
                                                    uint32_t Compression) {
        return Unhandled("TiffSaveMultiPageToFile");
    }
    // Files joined by "|" into one multipage TIFF.
    virtual GdPictureStatus TiffMergeFileList(const String &FileList, const String &Path,
                                              uint32_t Compression) {
        return Unhandled("TiffMergeFileList");
    }

    // Properties.
    virtual int32_t GetWidth(int32_t ImageID) {
        Unhandled("GetWidth");
        return 0;
    }
    virtual int32_t GetHeight(int32_t ImageID) {
        Unhandled("GetHeight");
        return 0;
    }
    virtual int32_t GetBitDepth(int32_t ImageID) {
        Unhandled("GetBitDepth");
        return 0;
    }
    virtual uint32_t GetPixelFormat(int32_t ImageID) {
        Unhandled("GetPixelFormat");
        return 0;
    }
    virtual float GetHorizontalResolution(int32_t ImageID) {
        Unhandled("GetHorizontalResolution");
        return 0;
    }
    virtual float GetVerticalResolution(int32_t ImageID) {
        Unhandled("GetVerticalResolution");
        return 0;
    }
    virtual GdPictureStatus SetHorizontalResolution(int32_t ImageID, float Dpi) {
        return Unhandled("SetHorizontalResolution");
    }
    virtual GdPictureStatus SetVerticalResolution(int32_t ImageID, float Dpi) {
        return Unhandled("SetVerticalResolution");
    }
    virtual uint32_t GetTiffCompression(int32_t ImageID) {
        Unhandled("GetTiffCompression");
        return 0;
    }
    virtual bool IsNegative(int32_t ImageID) {
        Unhandled("IsNegative");
        return false;
    }
    // Whether every pixel of the image has one colour (a page that shows nothing).
    virtual bool IsBlank(int32_t ImageID) {
        Unhandled("IsBlank");
        return false;
    }
    // Whether the image of a page shows nothing to recognise: one colour, or specks only
    // (kBlankSpeckInches at the image's resolution, 300 dpi when it has none).
    virtual bool IsBlankPage(int32_t ImageID) {
        Unhandled("IsBlankPage");
        return false;
    }
    // Grey values (8 bits, row by row, no padding) of the whole image.
    virtual GdPictureStatus GetPixelArrayByte8bpp(int32_t ImageID, std::vector<uint8_t> &Pixels) {
        return Unhandled("GetPixelArrayByte8bpp");
    }
    // A 32-bit BGRA copy for drawing elsewhere (0 for failure) and its release.
    virtual intptr_t GetHBitmapFromGdPictureImageI(int32_t ImageID) {
        Unhandled("GetHBitmapFromGdPictureImageI");
        return 0;
    }
    virtual GdPictureStatus ReleaseHBitmapI(intptr_t HBitmap) {
        return Unhandled("ReleaseHBitmapI");
    }

    // Conversions.
    virtual GdPictureStatus ConvertTo1Bpp(int32_t ImageID) { return Unhandled("ConvertTo1Bpp"); }
    virtual GdPictureStatus ConvertTo1BppFast(int32_t ImageID) {
        return Unhandled("ConvertTo1BppFast");
    }
    virtual GdPictureStatus ConvertTo1BppBradley(int32_t ImageID, int32_t Threshold) {
        return Unhandled("ConvertTo1BppBradley");
    }
    virtual GdPictureStatus ConvertTo1BppSauvola(int32_t ImageID, float Factor) {
        return Unhandled("ConvertTo1BppSauvola");
    }
    virtual GdPictureStatus ConvertTo1BppAT(int32_t ImageID) {
        return Unhandled("ConvertTo1BppAT");
    }
    virtual GdPictureStatus ConvertTo8BppQ(int32_t ImageID, int32_t Colors) {
        return Unhandled("ConvertTo8BppQ");
    }
    virtual GdPictureStatus ConvertTo16BppRGB555(int32_t ImageID) {
        return Unhandled("ConvertTo16BppRGB555");
    }
    virtual GdPictureStatus ConvertTo24BppRGB(int32_t ImageID) {
        return Unhandled("ConvertTo24BppRGB");
    }
    virtual GdPictureStatus ConvertTo32BppRGB(int32_t ImageID) {
        return Unhandled("ConvertTo32BppRGB");
    }

    // Geometry.
    virtual GdPictureStatus Resize(int32_t ImageID, int32_t Width, int32_t Height, uint32_t Mode) {
        return Unhandled("Resize");
    }
    virtual GdPictureStatus ResizeWidthRatio(int32_t ImageID, int32_t Width, uint32_t Mode) {
        return Unhandled("ResizeWidthRatio");
    }
    virtual GdPictureStatus ResizeHeightRatio(int32_t ImageID, int32_t Height, uint32_t Mode) {
        return Unhandled("ResizeHeightRatio");
    }
    virtual GdPictureStatus Rotate(int32_t ImageID, uint32_t RotateFlipType) {
        return Unhandled("Rotate");
    }
    virtual GdPictureStatus Crop(int32_t ImageID, int32_t Left, int32_t Top, int32_t Width,
                                 int32_t Height) {
        return Unhandled("Crop");
    }
    virtual GdPictureStatus CropBlackBorders(int32_t ImageID) {
        return Unhandled("CropBlackBorders");
    }
    virtual GdPictureStatus CropBlackBordersEx(int32_t ImageID) {
        return Unhandled("CropBlackBordersEx");
    }
    virtual GdPictureStatus AutoDeskew(int32_t ImageID) { return Unhandled("AutoDeskew"); }

    // Filters.
    virtual GdPictureStatus FxSoften(int32_t ImageID, int32_t Strength) {
        return Unhandled("FxSoften");
    }
    virtual GdPictureStatus FxEdgeEnhance(int32_t ImageID) { return Unhandled("FxEdgeEnhance"); }
    virtual GdPictureStatus FxGrayscale(int32_t ImageID) { return Unhandled("FxGrayscale"); }
    virtual GdPictureStatus FxSmooth(int32_t ImageID) { return Unhandled("FxSmooth"); }
    virtual GdPictureStatus FxSharpen(int32_t ImageID) { return Unhandled("FxSharpen"); }
    virtual GdPictureStatus FxNegative(int32_t ImageID) { return Unhandled("FxNegative"); }
    virtual GdPictureStatus FxBitonalDilate(int32_t ImageID) {
        return Unhandled("FxBitonalDilate");
    }
    virtual GdPictureStatus FxBitonalDilate4(int32_t ImageID) {
        return Unhandled("FxBitonalDilate4");
    }
    virtual GdPictureStatus FxBitonalDespeckleAdvanced(int32_t ImageID, int32_t Mode,
                                                       int32_t Strength) {
        return Unhandled("FxBitonalDespeckleAdvanced");
    }
    virtual GdPictureStatus RemoveLines(int32_t ImageID, uint32_t Orientation) {
        return Unhandled("RemoveLines");
    }
    virtual GdPictureStatus SwapColor(int32_t ImageID, uint32_t FromARGB, uint32_t ToARGB,
                                      float Threshold) {
        return Unhandled("SwapColor");
    }

    // Drawing (text stamps, optical mark reading).
    virtual GdPictureStatus DrawGdPictureImage(int32_t SrcImageID, int32_t DstImageID,
                                               int32_t DstLeft, int32_t DstTop, int32_t DstWidth,
                                               int32_t DstHeight, uint32_t Interpolation) {
        return Unhandled("DrawGdPictureImage");
    }
    // Text on an image: FontStyle 0 regular, 1 bold, 2 italic, 3 bold italic; sizes in the
    // unit that FontSetUnit chose (3: points).
    virtual GdPictureStatus DrawRotatedText(int32_t ImageID, float Angle, const String &Text,
                                            int32_t Left, int32_t Top, float FontSize,
                                            uint32_t FontStyle, uint32_t ARGB,
                                            const String &FontName, bool AntiAlias) {
        return Unhandled("DrawRotatedText");
    }
    virtual float GetTextWidth(int32_t ImageID, const String &Text, const String &FontName,
                               float FontSize, uint32_t FontStyle) {
        Unhandled("GetTextWidth");
        return 0;
    }
    virtual GdPictureStatus FontSetUnit(uint32_t Unit) { return Unhandled("FontSetUnit"); }
    // Colour values (alpha in the highest byte).
    static uint32_t ARGBI(uint8_t A, uint8_t R, uint8_t G, uint8_t B) {
        return uint32_t(A) << 24 | uint32_t(R) << 16 | uint32_t(G) << 8 | B;
    }
    static uint32_t ARGB(uint8_t A, uint8_t R, uint8_t G, uint8_t B) { return ARGBI(A, R, G, B); }
    // Mark reading: for the first AreasCount areas (pixels) one detection each (non-zero: a
    // mark is present) and one confidence (0..100); rectangles or ovals. Sensitivity 0..100
    // (higher finds fainter marks); the status is left for GetStat.
    virtual std::vector<int32_t> OMRDetectMarks(int32_t ImageID, const std::vector<SdkRectF> &Areas,
                                                int32_t AreasCount, double Sensitivity,
                                                std::vector<int32_t> &Confidences,
                                                bool HasCharacter) {
        Unhandled("OMRDetectMarks");
        return {};
    }
    virtual std::vector<int32_t>
    OMRDetectOvalMarks(int32_t ImageID, const std::vector<SdkRectF> &Areas, int32_t AreasCount,
                       double Sensitivity, std::vector<int32_t> &Confidences, bool HasCharacter) {
        Unhandled("OMRDetectOvalMarks");
        return {};
    }

    // Saving. A file is written to a work file beside the target and moved over it.
    virtual GdPictureStatus SaveAsTIFF(int32_t ImageID, const String &Path, uint32_t Compression) {
        return Unhandled("SaveAsTIFF");
    }
    virtual GdPictureStatus SaveAsTIFF_2(int32_t ImageID, const String &Path, uint32_t Compression,
                                         int32_t JpegQuality) {
        return Unhandled("SaveAsTIFF_2");
    }
    virtual GdPictureStatus SaveAsJPEG(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsJPEG");
    }
    virtual GdPictureStatus SaveAsJPEG_2(int32_t ImageID, const String &Path, int32_t Quality) {
        return Unhandled("SaveAsJPEG_2");
    }
    virtual GdPictureStatus SaveAsJPEG_3(int32_t ImageID, const String &Path, int32_t Quality,
                                         bool Progressive) {
        return Unhandled("SaveAsJPEG_3");
    }
    virtual GdPictureStatus SaveAsJP2(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsJP2");
    }
    // Rate: 1 is lossless, larger values compress more (up to 512).
    virtual GdPictureStatus SaveAsJP2_2(int32_t ImageID, const String &Path, int32_t Rate) {
        return Unhandled("SaveAsJP2_2");
    }
    virtual GdPictureStatus SaveAsPNG(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsPNG");
    }
    virtual GdPictureStatus SaveAsPNG_2(int32_t ImageID, const String &Path,
                                        int32_t CompressionLevel) {
        return Unhandled("SaveAsPNG_2");
    }
    virtual GdPictureStatus SaveAsBMP(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsBMP");
    }
    virtual GdPictureStatus SaveAsGIF(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsGIF");
    }
    virtual GdPictureStatus SaveAsTGA(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsTGA");
    }
    virtual GdPictureStatus SaveAsJBIG2(int32_t ImageID, const String &Path) {
        return Unhandled("SaveAsJBIG2");
    }
    virtual GdPictureStatus SaveAsPDF(int32_t ImageID, const String &Path, uint32_t Conformance,
                                      const String &Title, const String &Creator,
                                      const String &Author, const String &Producer) {
        return Unhandled("SaveAsPDF");
    }
    virtual GdPictureStatus SetPdfImageQuality(int32_t Quality) {
        return Unhandled("SetPdfImageQuality");
    }
    virtual GdPictureStatus SetPdfColorImageCompression(uint32_t Compression) {
        return Unhandled("SetPdfColorImageCompression");
    }
    // Multipage JBIG2: the first image becomes the handle.
    virtual GdPictureStatus JBIG2SaveAsMultiPageFile(int32_t ImageID, const String &Path) {
        return Unhandled("JBIG2SaveAsMultiPageFile");
    }
    virtual GdPictureStatus JBIG2AddToMultiPageFile(int32_t MultiPageID, int32_t ImageID) {
        return Unhandled("JBIG2AddToMultiPageFile");
    }
    virtual GdPictureStatus JBIG2CloseMultiPageFile(int32_t MultiPageID) {
        return Unhandled("JBIG2CloseMultiPageFile");
    }

    // ---- Thumbnails ----
    // Loads an image file for a picture MinWidth pixels wide: a JPEG is decoded at the
    // smallest scale (1/2, 1/4 or 1/8) that keeps it at least MinWidth wide; other files load
    // as CreateGdPictureImageFromFile loads them. FullWidth and FullHeight get the size of the
    // image in the file (0 for failure, status in GetStat).
    virtual int32_t CreateGdPictureImageFromFileForWidth(const String &Path, int32_t MinWidth,
                                                         int32_t &FullWidth, int32_t &FullHeight) {
        Unhandled("CreateGdPictureImageFromFileForWidth");
        return 0;
    }
    // ---- Lossless JPEG turns ----
    // Turns the JPEG file Path clockwise by a rotation code (1..3) into TargetPath without
    // decoding its pixels; NotImplemented when the image's size does not allow it (its partial
    // edge blocks would move to the top or left), UnknownImageFormat for a damaged file.
    virtual GdPictureStatus JpegRotateLossless(const String &Path, const String &TargetPath,
                                               uint32_t RotateFlipType) {
        return Unhandled("JpegRotateLossless");
    }
};

// One PDF document at a time.
class IGdPicturePDF : public IGdPictureObject {
public:
    virtual GdPictureStatus LoadFromFile(const String &Path, bool LoadInMemory) {
        return Unhandled("LoadFromFile");
    }
    virtual GdPictureStatus NewPDF() { return Unhandled("NewPDF"); }
    virtual GdPictureStatus NewPDF_3(uint32_t Conformance) { return Unhandled("NewPDF_3"); }
    virtual GdPictureStatus CloseDocument() { return Unhandled("CloseDocument"); }
    virtual GdPictureStatus ReleaseEventsTarget() { return Unhandled("ReleaseEventsTarget"); }
    virtual uint32_t GetPDFAConformance() {
        Unhandled("GetPDFAConformance");
        return 0;
    }
    virtual int64_t GetSizeOfFile() {
        Unhandled("GetSizeOfFile");
        return 0;
    }

    // Pages (numbered from 1).
    virtual int32_t GetPageCount() {
        Unhandled("GetPageCount");
        return 0;
    }
    virtual GdPictureStatus SelectPage(int32_t Page) { return Unhandled("SelectPage"); }
    // Objects of the selected page the PDF could not give during the calls since it was
    // selected (damaged, in a compressed object stream given up, its content missing): how
    // many, and First the first one's message; 0 when the page read whole.
    virtual int32_t GetPageMissingObjects(String &First) {
        Unhandled("GetPageMissingObjects");
        return 0;
    }
    // References of the selected page's annotations to objects the file never had (beyond its
    // cross-reference table, which was not rebuilt, and written nowhere in the file: a stale
    // reference, nothing drawn missing): how many, and First the first one's message. Any other
    // reference beyond the table counts as an object missing.
    virtual int32_t GetPageAbsentObjects(String &First) {
        Unhandled("GetPageAbsentObjects");
        return 0;
    }
    // Embedded font programs of the selected page drawn with a built-in font, during the calls
    // since it was selected, because the page's fonts passed the page font bound: how many,
    // and First the first one's message.
    virtual int32_t GetPageFontFallbacks(String &First) {
        Unhandled("GetPageFontFallbacks");
        return 0;
    }
    // The pages the loaded PDF's page tree names that could not be read, in the tree's order;
    // GetPageCount and SelectPage count only the pages read.
    virtual std::vector<SdkLostPages> GetLostPages() {
        Unhandled("GetLostPages");
        return {};
    }
    // The whole of what the walk of the loaded PDF's page tree found besides the pages read.
    virtual SdkPageTree GetPageTree() {
        Unhandled("GetPageTree");
        return {};
    }
    // Whether the selected page draws nothing: no content, or content (and annotations) that
    // leave the page one colour: no drawing at all, fills in the page's own colour (white, or
    // the colour of an opaque fill that covered the page before), and whatever an opaque fill
    // covering the page paints over. A page that draws nothing needs no rendering.
    virtual bool PageDrawsNothing() {
        Unhandled("PageDrawsNothing");
        return false;
    }
    // Whether the selected page shows nothing but one image covering it (a scanned page;
    // drawn whole, opaque, upright or turned by quarter turns or flipped, of one resolution
    // across and down, not clipped), and that image's size and resolution as the page shows it.
    virtual bool GetPageScan(SdkPageScan &Scan) {
        Unhandled("GetPageScan");
        return false;
    }
    // The image of a scanned page (GetPageScan) decoded at its own resolution into a new
    // image, as the page shows it: one bit deep when bitonal, else 8-bit grey (0 for failure,
    // status in GetStat; OutOfMemory past the pixel budget).
    virtual int32_t ExtractPageScan() {
        Unhandled("ExtractPageScan");
        return 0;
    }
    virtual float GetPageWidth() {
        Unhandled("GetPageWidth");
        return 0;
    }
    virtual float GetPageHeight() {
        Unhandled("GetPageHeight");
        return 0;
    }
    virtual int32_t GetPageRotation() {
        Unhandled("GetPageRotation");
        return 0;
    }
    virtual GdPictureStatus RotatePage(int32_t Angle) { return Unhandled("RotatePage"); }
    virtual GdPictureStatus NormalizePage() { return Unhandled("NormalizePage"); }
    virtual int32_t GuessPageTextRotation() {
        Unhandled("GuessPageTextRotation");
        return 0;
    }
    virtual GdPictureStatus DeletePage(int32_t Page) { return Unhandled("DeletePage"); }
    virtual bool PageHasText() {
        Unhandled("PageHasText");
        return false;
    }
    virtual bool PageHasShape() {
        Unhandled("PageHasShape");
        return false;
    }
    virtual String GetPageText() {
        Unhandled("GetPageText");
        return {};
    }
    virtual bool IsPageImage_3(bool IgnoreHiddenText) {
        Unhandled("IsPageImage_3");
        return false;
    }

    // Page images.
    virtual int32_t GetPageImageCount() {
        Unhandled("GetPageImageCount");
        return 0;
    }
    virtual int32_t ExtractPageImage(int32_t ImageNo) {
        Unhandled("ExtractPageImage");
        return 0;
    }
    virtual GdPictureStatus GetPageImageResolution(int32_t ImageNo, float &HorzRes,
                                                   float &VertRes) {
        return Unhandled("GetPageImageResolution");
    }
    virtual GdPictureStatus GetPageImageSize(int32_t ImageNo, float &Width, float &Height) {
        return Unhandled("GetPageImageSize");
    }
    // Corners of a page image in points: (X0, Y0), (X1, Y1), (X2, Y2).
    virtual GdPictureStatus GetPageImageCoordinates(int32_t ImageNo, float &X0, float &Y0,
                                                    float &X1, float &Y1, float &X2, float &Y2) {
        return Unhandled("GetPageImageCoordinates");
    }

    // Rendering of the current page to a new image (0 for failure).
    virtual int32_t RenderPageToGdPictureImage(float Dpi, bool RenderFormFields) {
        Unhandled("RenderPageToGdPictureImage");
        return 0;
    }
    virtual int32_t RenderPageToGdPictureImage_2(float Dpi, bool RenderFormFields,
                                                 uint32_t PixelFormat) {
        Unhandled("RenderPageToGdPictureImage_2");
        return 0;
    }
    virtual int32_t RenderPageToGdPictureImageEx_2(float Dpi, bool RenderFormFields,
                                                   uint32_t PixelFormat) {
        Unhandled("RenderPageToGdPictureImageEx_2");
        return 0;
    }

    // Building pages.
    virtual String AddImageFromGdPictureImage(int32_t ImageID, bool ImageMask, bool DrawImage) {
        Unhandled("AddImageFromGdPictureImage");
        return {};
    }
    virtual String AddImageFromGdPictureImage_2(int32_t ImageID, bool ImageMask, bool DrawImage,
                                                int32_t AdvancedCompression) {
        Unhandled("AddImageFromGdPictureImage_2");
        return {};
    }
    virtual GdPictureStatus NewPage(float Width, float Height) { return Unhandled("NewPage"); }
    virtual GdPictureStatus DrawImage(const String &ImageResName, float Left, float Top,
                                      float Width, float Height) {
        return Unhandled("DrawImage");
    }
    virtual GdPictureStatus DrawPage(IGdPicturePDF &Source, int32_t SourcePage, float Left,
                                     float Top, float Width, float Height) {
        return Unhandled("DrawPage");
    }
    virtual String AddTrueTypeFontU(const String &FontName, bool Bold, bool Italic, bool Embedded) {
        Unhandled("AddTrueTypeFontU");
        return {};
    }
    virtual String AddTrueTypeFontU_2(const String &FontName, bool Bold, bool Italic, bool Embedded,
                                      bool Subset) {
        Unhandled("AddTrueTypeFontU_2");
        return {};
    }
    // Text drawing state of the current page: mode 0 filled, alpha 0..255, colour, origin
    // (1: top left), measurement unit (1: millimetres), text size.
    virtual GdPictureStatus SetTextMode(uint32_t Mode) { return Unhandled("SetTextMode"); }
    virtual GdPictureStatus SetFillAlpha(uint8_t Alpha) { return Unhandled("SetFillAlpha"); }
    virtual GdPictureStatus SetFillColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
        return Unhandled("SetFillColor");
    }
    virtual GdPictureStatus SetOrigin(uint32_t Origin) { return Unhandled("SetOrigin"); }
    virtual GdPictureStatus SetMeasurementUnit(uint32_t Unit) {
        return Unhandled("SetMeasurementUnit");
    }
    virtual GdPictureStatus SetTextSize(float Size) { return Unhandled("SetTextSize"); }
    virtual GdPictureStatus DrawRotatedText(const String &FontResName, float Angle, float Left,
                                            float Top, const String &Text) {
        return Unhandled("DrawRotatedText");
    }
    virtual float GetTextWidth(const String &FontResName, const String &Text, float FontSize) {
        Unhandled("GetTextWidth");
        return 0;
    }
    virtual GdPictureStatus SetJpegQuality(int32_t Quality) { return Unhandled("SetJpegQuality"); }
    virtual GdPictureStatus SetJpeg2000Quality(int32_t Quality) {
        return Unhandled("SetJpeg2000Quality");
    }
    virtual GdPictureStatus SetCompressionForColorImage(uint32_t Compression) {
        return Unhandled("SetCompressionForColorImage");
    }

    // Bookmarks.
    virtual int32_t NewBookmark(int32_t ParentID, const String &Title) {
        Unhandled("NewBookmark");
        return 0;
    }
    virtual int32_t NewActionGoTo(uint32_t DestinationType, int32_t Page, float Left, float Bottom,
                                  float Right, float Top, float Zoom) {
        Unhandled("NewActionGoTo");
        return 0;
    }
    virtual GdPictureStatus SetBookmarkAction(int32_t BookmarkID, int32_t ActionID) {
        return Unhandled("SetBookmarkAction");
    }

    // Document information.
    virtual GdPictureStatus SetTitle(const String &Value) { return Unhandled("SetTitle"); }
    virtual GdPictureStatus SetAuthor(const String &Value) { return Unhandled("SetAuthor"); }
    virtual GdPictureStatus SetSubject(const String &Value) { return Unhandled("SetSubject"); }
    virtual GdPictureStatus SetKeywords(const String &Value) { return Unhandled("SetKeywords"); }
    virtual GdPictureStatus SetCreator(const String &Value) { return Unhandled("SetCreator"); }
    virtual GdPictureStatus SetProducer(const String &Value) { return Unhandled("SetProducer"); }
    virtual String GetTitle() {
        Unhandled("GetTitle");
        return {};
    }
    virtual String GetAuthor() {
        Unhandled("GetAuthor");
        return {};
    }
    virtual String GetSubject() {
        Unhandled("GetSubject");
        return {};
    }
    virtual String GetKeywords() {
        Unhandled("GetKeywords");
        return {};
    }
    virtual String GetCreator() {
        Unhandled("GetCreator");
        return {};
    }
    virtual String GetProducer() {
        Unhandled("GetProducer");
        return {};
    }

    // Documents and output.
    // A new document with the pages of First, then those of Second (nullptr on failure,
    // status in GetStat of this object).
    virtual std::unique_ptr<IGdPicturePDF> Merge2Documents(IGdPicturePDF &First,
                                                           IGdPicturePDF &Second) {
        Unhandled("Merge2Documents");
        return nullptr;
    }
    virtual GdPictureStatus SaveToFile(const String &Path) { return Unhandled("SaveToFile"); }
    virtual GdPictureStatus SaveToFileInc(const String &Path) { return Unhandled("SaveToFileInc"); }
    // Printing: settings, then a print fitted to the page.
    virtual GdPictureStatus PrintSetColorMode(uint32_t Mode) {
        return Unhandled("PrintSetColorMode");
    }
    virtual GdPictureStatus PrintSetQuality(int32_t Quality) {
        return Unhandled("PrintSetQuality");
    }
    virtual GdPictureStatus PrintSetAutoRotation(bool AutoRotation) {
        return Unhandled("PrintSetAutoRotation");
    }
    virtual GdPictureStatus PrintSetShowPrintingProgress(bool Show) {
        return Unhandled("PrintSetShowPrintingProgress");
    }
    virtual GdPictureStatus PrintSetFromToPage(int32_t From, int32_t To) {
        return Unhandled("PrintSetFromToPage");
    }
    virtual GdPictureStatus PrintSetDocumentName(const String &Name) {
        return Unhandled("PrintSetDocumentName");
    }
    virtual GdPictureStatus PrintSetActivePrinter(const String &PrinterName) {
        return Unhandled("PrintSetActivePrinter");
    }
    virtual GdPictureStatus PrintFit() { return Unhandled("PrintFit"); }
    virtual bool PrintDialogFit() {
        Unhandled("PrintDialogFit");
        return false;
    }

    // Words of the selected page's text in reading order (whitespace separates words).
    virtual std::vector<SdkWord> GetPageWords() {
        Unhandled("GetPageWords");
        return {};
    }

    // ---- Assembly ----
    // Appends every page of Source (a loaded document) to this new document, sharing the
    // resources the pages of Source share.
    virtual GdPictureStatus AppendPagesFrom(IGdPicturePDF &Source) {
        return Unhandled("AppendPagesFrom");
    }
};

// Text recognition of an image with a resource folder of recognition data.
class IGdPictureOCR : public IGdPictureObject {
public:
    virtual GdPictureStatus SetResourceFolder(const String &Folder) {
        return Unhandled("SetResourceFolder");
    }
    virtual GdPictureStatus AddLanguage(const String &Language) { return Unhandled("AddLanguage"); }
    virtual GdPictureStatus SetImage(int32_t ImageID) { return Unhandled("SetImage"); }
    // Identifier of the result (empty on failure, status in GetStat).
    virtual String RunOCR() {
        Unhandled("RunOCR");
        return {};
    }
    virtual String GetOCRResultText(const String &ResultID) {
        Unhandled("GetOCRResultText");
        return {};
    }
    virtual GdPictureStatus ReleaseOCRResults() { return Unhandled("ReleaseOCRResults"); }
    // Recognises the image of SetImage word by word (boxes in its pixels), with the
    // languages and data folder of a text recognition.
    virtual std::vector<SdkWord> RunOCRWords() {
        Unhandled("RunOCRWords");
        return {};
    }
    // Page orientation in degrees (0, 90, 180, 270) of the current image.
    virtual int32_t GetOrientation() {
        Unhandled("GetOrientation");
        return 0;
    }
};

// Office, mail, HTML, RTF and text documents to PDF or TIFF.
class IGdPictureDocumentConverter : public IGdPictureObject {
public:
    virtual GdPictureStatus LoadFromFile(const String &Path, uint32_t DocumentFormat) {
        return Unhandled("LoadFromFile");
    }
    virtual GdPictureStatus SaveAsPDF(const String &Path, uint32_t Conformance) {
        return Unhandled("SaveAsPDF");
    }
    virtual GdPictureStatus SaveAsTIFF(const String &Path, uint32_t Compression) {
        return Unhandled("SaveAsTIFF");
    }
    virtual GdPictureStatus SetTitle(const String &Value) { return Unhandled("SetTitle"); }
    virtual GdPictureStatus SetAuthor(const String &Value) { return Unhandled("SetAuthor"); }
    virtual GdPictureStatus SetSubject(const String &Value) { return Unhandled("SetSubject"); }
    virtual GdPictureStatus SetKeywords(const String &Value) { return Unhandled("SetKeywords"); }
    virtual GdPictureStatus SetProducer(const String &Value) { return Unhandled("SetProducer"); }
};

#pragma GCC diagnostic pop

// Process-wide helpers.
class IGdPictureDocumentUtilities {
public:
    virtual ~IGdPictureDocumentUtilities() = default;
    virtual GdPictureStatus ForceGarbageCollection() = 0;
};

// Creates the SDK objects. The toolbox asks GdPictureSdk(); tests may install a fake.
class IGdPictureFactory {
public:
    virtual ~IGdPictureFactory() = default;
    virtual std::unique_ptr<IGdPictureImaging> CreateImaging() = 0;
    virtual std::unique_ptr<IGdPicturePDF> CreatePDF() = 0;
    virtual std::unique_ptr<IGdPictureOCR> CreateOCR() = 0;
    virtual std::unique_ptr<IGdPictureDocumentConverter> CreateDocumentConverter() = 0;
    virtual std::unique_ptr<IGdPictureDocumentUtilities> CreateDocumentUtilities() = 0;
};

// The factory in use: the real one unless a test installed another.
IGdPictureFactory &GdPictureSdk();
// Installs Factory (nullptr restores the real one); returns the one that was in use.
std::shared_ptr<IGdPictureFactory> SetGdPictureSdk(std::shared_ptr<IGdPictureFactory> Factory);
// Installs a factory until the end of the scope (tests), then the one in use before.
using ScopedGdPictureSdk = ScopedProcessState<std::shared_ptr<IGdPictureFactory>, &SetGdPictureSdk>;
// The real implementation over the open libraries.
std::shared_ptr<IGdPictureFactory> CreateRealGdPictureSdk();

// Decoded pixels allowed per image (width x height); loads, renders and resizes beyond it
// fail with OutOfMemory. The default allows an A0 page at 600 dpi.
uint64_t PixelBudget() noexcept;
// Sets the budget; returns the one set before.
uint64_t SetPixelBudget(uint64_t Pixels) noexcept;
using ScopedPixelBudget = ScopedProcessState<uint64_t, &SetPixelBudget>;

// PDF fonts that are not embedded and are drawn with the same built-in font program share one
// font face, which makes a document of many such fonts (one per page, say) far cheaper to read.
// Only for a process that reads and draws PDF documents on one thread: the PDF library calls
// FreeType on a font's face without its lock in places, which is safe only while each face
// serves one thread. Off by default. Returns the setting before.
bool ShareBuiltinFontFaces(bool On) noexcept;
using ScopedBuiltinFontFaceSharing = ScopedProcessState<bool, &ShareBuiltinFontFaces>;

// PDF font dictionaries that name one embedded font program and load alike share the loaded
// font, instead of each holding its own copy of the program and its own face. On by default.
// Returns the setting before.
bool ShareEmbeddedFontPrograms(bool On) noexcept;
using ScopedEmbeddedFontProgramSharing = ScopedProcessState<bool, &ShareEmbeddedFontPrograms>;

// Resolution reported for an image whose file stores none.
constexpr float DefaultResolution = 96.0f;

} // namespace nv::sdk
