// Script members of optical mark reading: the records TnvOMRZone and TnvOMRResult (and TRect
// for their zones), the constants of TnvOMRType, ReadOMR and PrepareMarker.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;
using engine::RecordObject;

// Registers the optical mark reading members and converts between script records and C++
// structures. AddImagingOmrScriptMembers declares the record classes and constants first, then
// ReadOMR, whose callback turns each script zone into a TnvOMRZone through zoneOf, calls
// TnvImaging and packs the results into new records. Fields are matched by position in both
// directions, so the declared name lists, zoneOf and the result initialiser must keep the same
// order.
Variant rectValue(const ClassDef *RectClass, const TRect &R) {
    auto *rec = new RecordObject(RectClass);
    rec->Fields = {Variant(R.Left), Variant(R.Top), Variant(R.Right), Variant(R.Bottom)};
    return Variant(rec);
}

// A zone record of the script: fields by position as TnvOMRZone declares them.
TnvOMRZone zoneOf(const Variant &V) {
    auto *rec = dynamic_cast<RecordObject *>(V.Deref().AsObject());
    // A zone needs all six fields; a shorter record or an object of another kind is rejected here,
    // before f indexes into Fields.
    if (!rec || rec->Fields.size() < 6)
        throw EImagingError(std::string_view("invalid argument"));
    auto f = [&](size_t k) -> const Variant & { return rec->Fields[k].Deref(); };
    TnvOMRZone z;
    z.Id = f(0).IsEmpty() ? 0 : f(0).AsInteger();
    // A Zone field that holds no record leaves z.Zone as TnvOMRZone initialises it, while a record
    // with missing or empty coordinates reads those as 0.
    if (auto *r = dynamic_cast<RecordObject *>(f(1).IsObject() ? f(1).AsObject() : nullptr)) {
        auto v = [&](size_t k) {
            return k < r->Fields.size() && !r->Fields[k].Deref().IsEmpty()
                       ? r->Fields[k].Deref().AsInteger()
                       : 0;
        };
        z.Zone = TRect{v(0), v(1), v(2), v(3)};
    }
    z.Page = f(2).IsEmpty() ? 0 : f(2).AsInteger();
    z.Default = !f(3).IsEmpty() && f(3).AsBoolean();
    // Every value other than nvOMR_Oval, an empty field included, becomes nvOMR_Rectangle, so
    // unknown numbers do not raise an error.
    z.OMRType =
        !f(4).IsEmpty() && f(4).AsInteger() == int32_t(nvOMR_Oval) ? nvOMR_Oval : nvOMR_Rectangle;
    z.Sensitivity = f(5).IsEmpty() ? 0.0 : f(5).AsDouble();
    return z;
}

} // namespace

void AddImagingOmrScriptMembers(engine::Library &Lib, engine::ClassDef &c) {
    // TRect is reused if the library already has it, and must be known before the zone defaults
    // below build a rectangle from it.
    const ClassDef *rect = Lib.FindClass(u"TRect");
    if (!rect)
        rect = &Lib.AddRecord(u"TRect", {u"Left", u"Top", u"Right", u"Bottom"});
    ClassDef &zone = Lib.AddRecord(
        u"TnvOMRZone", {u"Id", u"Zone", u"Page", u"Default", u"OMRType", u"Sensitivity"});
    zone.FieldDefaults = {Variant(int32_t(0)), rectValue(rect, TRect{}), Variant(int32_t(0)),
                          Variant(false),      Variant(int32_t(0)),      Variant(0.0)};
    ClassDef &result =
        Lib.AddRecord(u"TnvOMRResult", {u"Id", u"Zone", u"Page", u"Value", u"Confidence"});
    const ClassDef *resultCls = &result;
    Lib.AddConstant(u"nvOMR_Rectangle", Variant(int32_t(nvOMR_Rectangle)));
    Lib.AddConstant(u"nvOMR_Oval", Variant(int32_t(nvOMR_Oval)));

    c.AddClassMethod(
        u"ReadOMR", 2,
        [rect, resultCls](CallContext &ctx) {
            const Variant &arg = ctx.GetInputArg(1).Deref();
            TnvOMRZones zones;
            // An empty argument passes an empty zone list on to TnvImaging::ReadOMR.
            if (!arg.IsEmpty()) {
                const std::vector<Variant> itemsAll = VarArrayElements(arg);
                const size_t n = itemsAll.size();
                const Variant *items = itemsAll.data();
                for (size_t k = 0; k < n; ++k)
                    zones.push_back(zoneOf(items[k]));
            }
            const TnvOMRResults results = TnvImaging::ReadOMR(ctx.GetInputArgAsString(0), zones);
            std::vector<Variant> out;
            out.reserve(results.size());
            for (const TnvOMRResult &r : results) {
                auto *rec = new RecordObject(resultCls);
                // Same order as the TnvOMRResult field names above: Id, Zone, Page, Value,
                // Confidence.
                rec->Fields = {Variant(r.Id), rectValue(rect, r.Zone), Variant(r.Page),
                               Variant(r.Value), Variant(r.Confidence)};
                out.emplace_back(rec);
            }
            ctx.ReturnOutputArg(VarArrayOf(out));
        },
        engine::ResultKind::Variant);
    c.AddClassMethod(u"PrepareMarker", [](const String &SourceFile, const String &TargetFile) {
        return TnvImaging::PrepareMarker(SourceFile, TargetFile);
    });
}

} // namespace nv
