// Script members of TnvImaging for text, OCR, page orientation and rotation.
#include "imaging/nvImaging.h"
#include "imaging/nvImaging_internal.h"

#include "foundation/nvStringList.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::RecordObject;

// A rectangle record (any record with the fields Left, Top, Right and Bottom).
TRect rectArg(CallContext &ctx, int i) {
    // Null when the argument holds no object or an object that is not a record. It is rejected at
    // once, because the lookup below dereferences it.
    auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec)
        throw EImagingError(std::string_view("invalid argument"));
    const auto get = [&](const char16_t *name) {
        // The lookup goes by name, so the order of the fields in the script record does not matter
        // and further fields do no harm. A missing name raises the same exception as a missing
        // record.
        const int at = rec->Class()->FieldIndex(name);
        if (at < 0 || at >= int(rec->Fields.size()))
            throw EImagingError(std::string_view("invalid argument"));
        return rec->Fields[size_t(at)].AsInteger();
    };
    return TRect{get(u"Left"), get(u"Top"), get(u"Right"), get(u"Bottom")};
}

} // namespace

void AddImagingOcrScriptMembers(engine::ClassDef &c) {
    // The text comes back through the String reference, so the script has to pass a variable as
    // the second argument.
    c.AddClassMethod(u"GetFullText", [](const String &SourceFile, String &FullText) {
        return TnvImaging::GetFullText(SourceFile, FullText);
    });
    // Same name and same number of arguments as the form above; the type of the second one, list
    // or string, tells them apart. The native function takes the list by reference, so nil is
    // refused before the pointer is dereferenced.
    c.AddClassMethodOverload(u"GetFullText", [](const String &SourceFile, TStringList *FullText) {
        if (!FullText)
            throw EImagingError(std::string_view("invalid argument"));
        return TnvImaging::GetFullText(SourceFile, *FullText);
    });
    c.AddClassMethod(
        u"hDIBToTBitmap", 1,
        [](CallContext &) {
            // The name stays registered, so a script that calls it gets this explicit message
            // instead of an error about an unknown method.
            throw EImagingError(
                std::string_view("hDIBToTBitmap is not available on this platform"));
        },
        engine::ResultKind::Variant);
    c.AddClassMethod(
        u"GetRadiographicDensity", 2,
        [](CallContext &ctx) {
            // The first argument is an integer and the second the rectangle record. The result is
            // declared as Float, unlike the handlers that report a Boolean.
            ctx.ReturnOutputArg(Variant(
                TnvImaging::GetRadiographicDensity(ctx.GetInputArgAsInteger(0), rectArg(ctx, 1))));
        },
        engine::ResultKind::Float);
    c.AddClassMethod(u"GetImageOrientation", [](const String &FileName) {
        return TnvImaging::GetImageOrientation(FileName);
    });
    c.AddClassMethod(u"AutoRotateImage", [](const String &FileName, bool Deskew) {
        return TnvImaging::AutoRotateImage(FileName, Deskew);
    });
    // CheckForImagePDF stands before Deskew, whereas AutoRotateImage has Deskew directly after the
    // file name. Both are Booleans, so a mix-up would go unnoticed.
    c.AddClassMethod(u"AutoRotatePDF",
                     [](const String &FileName, bool CheckForImagePDF, bool Deskew) {
                         return TnvImaging::AutoRotatePDF(FileName, CheckForImagePDF, Deskew);
                     });
    c.AddClassMethod(u"AutoRotate", [](const String &FileName, bool CheckForImagePDF, bool Deskew) {
        return TnvImaging::AutoRotate(FileName, CheckForImagePDF, Deskew);
    });
}

} // namespace nv
