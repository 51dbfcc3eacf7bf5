// Script members of the PDF output operations: image-only rendering and printing.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv {

void AddImagingOutputScriptMembers(engine::ClassDef &c) {
    c.AddClassMethod(u"RenderPDFImageOnly",
                     [](const String &SourceFile, const String &TargetFile, int32_t &ImageCount,
                        int32_t PageLimit, int32_t RenderDPI) {
                         return TnvImaging::RenderPDFImageOnly(SourceFile, TargetFile, ImageCount,
                                                               PageLimit, RenderDPI);
                     });
    c.AddClassMethod(u"PrintPDF",
                     [](const String &SourceFile, const String &PrinterName, bool SelectPrinter) {
                         return TnvImaging::PrintPDF(SourceFile, PrinterName, SelectPrinter);
                     });
}

} // namespace nv
