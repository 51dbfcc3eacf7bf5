// Script members of the clean-up: OptimizeImage (with and without crop zone and minimum
// resolution), PrepareForOCR and RemoveColor.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::RecordObject;

bool boolean(CallContext &ctx, int i) {
    return ctx.GetInputArgAsBoolean(i);
}

// A TRect argument: a record with Left, Top, Right and Bottom as its first four fields.
TRect ImagingRectArg(CallContext &ctx, int i) {
    // The fields are taken by position, so their names play no part: a record that starts with Top
    // would be read wrongly without an error. Fields after the fourth are ignored, and fewer than
    // four are rejected.
    auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec || rec->Fields.size() < 4)
        throw EImagingError(std::string_view("invalid argument"));
    auto v = [&](size_t k) {
        // A field that was never assigned counts as 0, so an untouched record gives the zone 0, 0,
        // 0, 0 instead of a conversion error.
        const Variant &f = rec->Fields[k].Deref();
        return f.IsEmpty() ? 0 : f.AsInteger();
    };
    return TRect{v(0), v(1), v(2), v(3)};
}

} // namespace

void AddImagingCleanupScriptMembers(engine::ClassDef &c) {
    // (Source, Target, CropZone, DeleteSource, ten switches, PageLimit, BinarizationMode,
    // MinDPI) or the same without CropZone and MinDPI.
    c.AddClassMethod(
        u"OptimizeImage", 17,
        [](CallContext &ctx) {
            const String src = ctx.GetInputArgAsString(0), dst = ctx.GetInputArgAsString(1);
            bool r;
            // With the crop zone at index 2, the eleven Booleans, DeleteSource and the ten
            // switches, occupy 3 to 13, and the three integers follow at 14 to 16.
            if (ctx.InputArgCount() == 17) {
                auto b = [&](int i) { return boolean(ctx, i); };
                r = TnvImaging::OptimizeImage(
                    src, dst, ImagingRectArg(ctx, 2), b(3), b(4), b(5), b(6), b(7), b(8), b(9),
                    b(10), b(11), b(12), b(13), ctx.GetInputArgAsInteger(14),
                    ctx.GetInputArgAsInteger(15), ctx.GetInputArgAsInteger(16));
            } else if (ctx.InputArgCount() == 15) {
                // Without the zone everything moves down by one: the Booleans sit at 2 to 12 and
                // the integers at 13 and 14. A new switch has to be added to both branches and to
                // the declared count.
                auto b = [&](int i) { return boolean(ctx, i); };
                r = TnvImaging::OptimizeImage(
                    src, dst, b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9), b(10), b(11), b(12),
                    ctx.GetInputArgAsInteger(13), ctx.GetInputArgAsInteger(14));
            } else {
                // Reached with 16 arguments: two may be omitted, but only both together, since a
                // single missing one would leave it open which was meant.
                throw EImagingError(std::string_view("invalid argument"));
            }
            ctx.ReturnOutputArg(Variant(r));
        },
        engine::ResultKind::Boolean, 2);
    c.AddClassMethod(
        u"PrepareForOCR", 8,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(TnvImaging::PrepareForOCR(
                ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), ImagingRectArg(ctx, 2),
                ctx.GetInputArgAsInteger(3), ctx.GetInputArgAsInteger(4), boolean(ctx, 5),
                boolean(ctx, 6), boolean(ctx, 7))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(u"RemoveColor", [](const String &SourceFile, const String &TargetFile,
                                        bool DeleteSource, int32_t Red, int32_t Green, int32_t Blue,
                                        double Threshold) {
        // Only the low byte of each colour part is used, so 256 becomes 0 and -1 becomes 255. The
        // threshold is passed on unchanged.
        return TnvImaging::RemoveColor(SourceFile, TargetFile, DeleteSource, uint8_t(Red & 0xFF),
                                       uint8_t(Green & 0xFF), uint8_t(Blue & 0xFF), Threshold);
    });
}

} // namespace nv
