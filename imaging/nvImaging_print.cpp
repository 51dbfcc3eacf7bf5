// TnvImaging: printing a PDF through the print system. There is no printer dialog on this
// platform: asking for one prints on the default printer.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "system/nvFiles.h"

namespace nv {

using namespace imaging_detail;

bool TnvImaging::PrintPDF(const String &SourceFile, const String &PrinterName,
                          const bool SelectPrinter) {
    if (!TnvFiles::FileExists(SourceFile))
        return false;
    if (!IsPDF(SourceFile))
        throw EImagingError(u"invalid source file type (" + SourceFile + u")");
    SdkObject<sdk::IGdPicturePDF> pdf(sdk::GdPictureSdk().CreatePDF());
    OpenDocument closer(*pdf);
    checkFile(*pdf, pdf->LoadFromFile(SourceFile, false));

    pdf->PrintSetColorMode(2);
    pdf->PrintSetQuality(-3);
    pdf->PrintSetAutoRotation(true);
    pdf->PrintSetShowPrintingProgress(false);
    pdf->PrintSetFromToPage(1, pdf->GetPageCount());
    const size_t cut = SourceFile.find_last_of(u"/\\");
    pdf->PrintSetDocumentName(cut == String::npos ? SourceFile : SourceFile.substr(cut + 1));
    if (SelectPrinter)
        return pdf->PrintDialogFit();
    if (pdf->PrintSetActivePrinter(PrinterName) != GdPictureStatus::OK)
        return false;
    return CheckGdPictureResult(pdf->PrintFit(), false);
}

} // namespace nv
