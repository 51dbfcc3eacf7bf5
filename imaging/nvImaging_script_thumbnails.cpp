// Script members of TnvImaging: thumbnails and web images.
#include "foundation/nvStringList.h"
#include "imaging/nvImaging.h"
#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv::imaging_detail {

// Exposes the thumbnail and web image operations of TnvImaging to scripts as class methods. Each
// entry is a typed lambda that forwards its arguments unchanged and returns the result of the
// call, so checks and errors are left to TnvImaging. The registered name and the lambda's
// parameter list together form what a script calls.
void AddImagingThumbnailsScriptMembers(engine::ClassDef &c) {
    c.AddClassMethod(u"CreateThumbnail", [](const String &SourceFile, const String &TargetFile,
                                            int32_t Width, int32_t JPEGQuality) {
        return TnvImaging::CreateThumbnail(SourceFile, TargetFile, Width, JPEGQuality);
    });
    // The two widths and the quality are all int32_t, so swapping them would still compile; keep
    // medium before small.
    c.AddClassMethod(u"CreateDoubleThumbnail",
                     [](const String &SourceFile, const String &TargetPath, const String &Id,
                        int32_t WidthMedium, int32_t WidthSmall, int32_t JPEGQuality) {
                         return TnvImaging::CreateDoubleThumbnail(
                             SourceFile, TargetPath, Id, WidthMedium, WidthSmall, JPEGQuality);
                     });
    // ThumbFiles and PageCount go through as pointer and reference, so what CreateThumbnails
    // writes to them reaches the binding's own arguments.
    c.AddClassMethod(u"CreateThumbnails",
                     [](const String &SourceFile, int32_t ThumbWidth, int32_t ThumbCount,
                        TStringList *ThumbFiles, int32_t &PageCount) {
                         return TnvImaging::CreateThumbnails(SourceFile, ThumbWidth, ThumbCount,
                                                             ThumbFiles, PageCount);
                     });
    c.AddClassMethod(u"CreateMultipageThumbnail", [](const String &SourceFile,
                                                     const String &TargetFile, int32_t ThumbSize) {
        return TnvImaging::CreateMultipageThumbnail(SourceFile, TargetFile, ThumbSize);
    });
    // JPEGQuality comes before TargetDPI here and in the forwarded call.
    c.AddClassMethod(u"GenerateWebImages", [](const String &SourceFile, const String &TargetPath,
                                              TStringList *TargetFiles, int32_t JPEGQuality,
                                              int32_t TargetDPI, const String &TextToJPEGExtList) {
        return TnvImaging::GenerateWebImages(SourceFile, TargetPath, TargetFiles, JPEGQuality,
                                             TargetDPI, TextToJPEGExtList);
    });
}

} // namespace nv::imaging_detail
