// TnvImaging: one line of rotated text on every page of a PDF, TIFF or image file, in place.
// The stamped file is written beside the original and renamed over it, so a crash or a failed
// step leaves the original as it was.
#include "imaging/nvImaging.h"

#include "foundation/nvCase.h"
#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"

#include <cmath>

namespace nv {

using namespace imaging_detail;

namespace {

// Rounds halves to the even neighbour.
int32_t roundEven(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= double(INT32_MIN)) || !(r <= double(INT32_MAX)))
        return r > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(r);
}

} // namespace

bool TnvImaging::Stamp(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                       int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                       uint8_t Green, uint8_t Blue, uint8_t Alpha) {
    if (IsPDF(SourceFile))
        return StampPDF(SourceFile, Text, Left, Top, Angle, FontName, FontSize, Red, Green, Blue,
                        Alpha);
    if (IsImage(SourceFile))
        return StampImage(SourceFile, Text, Left, Top, Angle, FontName, FontSize, Red, Green, Blue,
                          Alpha);
    return false;
}

bool TnvImaging::StampPDF(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                          int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                          uint8_t Green, uint8_t Blue, uint8_t Alpha) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    if (!IsPDF(SourceFile))
        invalidFileType(SourceFile);

    // The update is appended to a copy that replaces the file only when it is complete.
    // The copy reads the file by the held-folder rule (a link another user planted in its place
    // is not followed).
    TnvImagingWorkFile work(SourceFile);
    if (!TnvFiles::CopyFile32(SourceFile, work.FileName(), 0))
        throw EImagingError(u"stamping pdf file " + SourceFile + u" exception!");
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(work.FileName(), true));

    const String font = pdf->AddTrueTypeFontU_2(FontName, true, false, true, true);
    if (font.empty()) {
        const GdPictureStatus st = pdf->GetStat();
        check(st == GdPictureStatus::OK ? GdPictureStatus::FontFamilyNotFound : st);
    }
    const int32_t pages = pdf->GetPageCount();
    for (int32_t p = 1; p <= pages; ++p) {
        check(pdf->SelectPage(p));
        pdf->SetTextMode(0);
        pdf->SetFillAlpha(Alpha);
        pdf->SetFillColor(Red, Green, Blue);
        pdf->SetOrigin(1);
        check(pdf->SetMeasurementUnit(1));
        const double y = Top == -1 ? pdf->GetPageHeight() / 2.0 : TwipsToMm(Top);
        const double x = Left == -1 ? pdf->GetPageWidth() * 0.05 : TwipsToMm(Left);
        double size = FontSize;
        if (FontSize == -1) {
            const double width = pdf->GetTextWidth(font, Text, 100);
            size = width > 0 ? y / width * 130.0 : 0;
        }
        check(pdf->SetTextSize(float(roundEven(size))));
        check(pdf->DrawRotatedText(font, float(Angle), float(x), float(y), Text));
    }
    pdf->SetProducer(ProducerText);
    if (pdf->SaveToFileInc(work.FileName()) != GdPictureStatus::OK)
        throw EImagingError(u"stamping pdf file " + SourceFile + u" exception!");
    pdf->CloseDocument();
    work.Commit();
    return true;
}

namespace {

// Paints the stamp into one image page; the drawing status is not checked (a text that does
// not fit the page is simply cut).
void stampPage(sdk::IGdPictureImaging &img, int32_t id, const String &Text, int32_t Left,
               int32_t Top, int32_t Angle, const String &FontName, int32_t FontSize,
               uint32_t colour) {
    const int32_t y = Top == -1 ? img.GetHeight(id) / 2
                                : roundEven(img.GetVerticalResolution(id) * double(Top) / 1440.0);
    const int32_t x =
        Left == -1 ? 0 : roundEven(img.GetHorizontalResolution(id) * double(Left) / 1440.0);
    double size = FontSize;
    if (FontSize == -1) {
        const double width = img.GetTextWidth(id, Text, u"Arial", 100, 1);
        size = width > 0 ? y / width * 130.0 : 0;
    }
    img.DrawRotatedText(id, float(365 - Angle), Text, x, y, float(size), 1, colour, FontName, true);
}

} // namespace

bool TnvImaging::StampImage(const String &SourceFile, const String &Text, int32_t Left, int32_t Top,
                            int32_t Angle, const String &FontName, int32_t FontSize, uint8_t Red,
                            uint8_t Green, uint8_t Blue, uint8_t Alpha) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    SdkObject<sdk::IGdPictureImaging> img(sdk::GdPictureSdk().CreateImaging());
    img->FontSetUnit(3);
    if (!IsImage(SourceFile))
        return false;
    const uint32_t colour = sdk::IGdPictureImaging::ARGBI(Alpha, Red, Green, Blue);
    TnvImagingWorkFile work(SourceFile);
    const String target = work.FileName();
    ImageIds ids(*img);

    if (IsTIFF(SourceFile)) {
        const int32_t id = checkId(*img, img->TiffCreateMultiPageFromFile(SourceFile));
        ids.Ids.push_back(id);
        // Each page is written right after it was stamped (selecting another page reloads it
        // from the file), with the compression for its own bit depth.
        const int32_t pages = tiffPages(*img, id);
        imaging_detail::TiffWriteGuard open(*img, id);
        for (int32_t p = 1; p <= pages; ++p) {
            check(img->TiffSelectPage(id, p));
            stampPage(*img, id, Text, Left, Top, Angle, FontName, FontSize, colour);
            const uint32_t compression =
                uint32_t(GetTiffCompressionFromBitDepth(img->GetBitDepth(id)));
            if (p == 1) {
                check(img->TiffSaveAsMultiPageFile(id, target, compression));
                open.Open = true;
            } else {
                check(img->TiffAddToMultiPageFile_3(id, id, compression, 75));
            }
        }
        open.Open = false;
        check(img->TiffCloseMultiPageFile(id));
    } else {
        const int32_t id = checkId(*img, img->CreateGdPictureImageFromFile(SourceFile));
        ids.Ids.push_back(id);
        stampPage(*img, id, Text, Left, Top, Angle, FontName, FontSize, colour);
        // The file keeps its type: the work file is written in the format of its extension.
        if (IsJPEG(SourceFile))
            check(img->SaveAsJPEG(id, target));
        else if (IsJPEG2000(SourceFile))
            check(img->SaveAsJP2_2(id, target, 1));
        else if (IsJBIG(SourceFile))
            check(img->SaveAsJBIG2(id, target));
        else if (IsPNG(SourceFile))
            check(img->SaveAsPNG(id, target));
        else if (IsBMP(SourceFile))
            check(img->SaveAsBMP(id, target));
        else if (IsTGA(SourceFile))
            check(img->SaveAsTGA(id, target));
        else if (IsGIF(SourceFile))
            check(img->SaveAsGIF(id, target));
        else
            throw EImagingError(u"unsupported target file type (" + SourceFile + u")");
    }
    work.Commit();
    return true;
}

} // namespace nv
