// Script members of the PDF output operations: searchable PDFs, image-only rendering and
// printing. The recognised pages of a searchable PDF come as a dynamic array of records with
// the fields of TnvTextObjectsPage (Zones, Width, Height, ...), their zones as records with
// the fields of TnvTextObjectW (Text, Left, Bottom, FontSize, ...), read by name.
#include "imaging/nvImaging.h"

#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::RecordObject;

[[noreturn]] void invalidArgument() {
    throw EImagingError(std::string_view("invalid argument"));
}

// A field of a record by name (script-declared records with these field names serve too);
// Empty when the record has no such field.
const Variant &fieldOf(const RecordObject &r, StringView name) {
    static const Variant empty;
    const int i = r.Class() ? r.Class()->FieldIndex(name) : -1;
    return i >= 0 && size_t(i) < r.Fields.size() ? r.Fields[size_t(i)].Deref() : empty;
}

int32_t intOf(const Variant &v) {
    return v.IsEmpty() || v.IsNull() ? 0 : v.AsInteger();
}

double realOf(const Variant &v) {
    return v.IsEmpty() || v.IsNull() ? 0 : v.AsDouble();
}

// The records of a dynamic array (an unassigned array holds none).
std::vector<const RecordObject *> recordsOf(const Variant &v) {
    std::vector<const RecordObject *> out;
    if (v.IsEmpty() || v.IsNull())
        return out;
    if (!v.IsArray())
        invalidArgument();
    const std::vector<Variant> itemsAll = VarArrayElements(v);
    const size_t n = itemsAll.size();
    const Variant *items = itemsAll.data();
    for (size_t k = 0; k < n; ++k) {
        const Variant &item = items[k].Deref();
        auto *rec = item.IsObject() ? dynamic_cast<const RecordObject *>(item.AsObject()) : nullptr;
        if (!rec)
            invalidArgument();
        out.push_back(rec);
    }
    return out;
}

TnvTextObjectsPages pagesArg(CallContext &ctx, int i) {
    TnvTextObjectsPages pages;
    for (const RecordObject *p : recordsOf(ctx.GetInputArg(i).Deref())) {
        TnvTextObjectsPage page;
        for (const RecordObject *z : recordsOf(fieldOf(*p, u"Zones"))) {
            TnvTextObjectW t;
            t.Left = intOf(fieldOf(*z, u"Left"));
            t.Top = intOf(fieldOf(*z, u"Top"));
            t.Width = intOf(fieldOf(*z, u"Width"));
            t.Height = intOf(fieldOf(*z, u"Height"));
            t.Right = intOf(fieldOf(*z, u"Right"));
            t.Bottom = intOf(fieldOf(*z, u"Bottom"));
            t.Text = VarToStr(fieldOf(*z, u"Text"));
            t.FontSize = realOf(fieldOf(*z, u"FontSize"));
            page.Zones.push_back(std::move(t));
        }
        page.Width = intOf(fieldOf(*p, u"Width"));
        page.Height = intOf(fieldOf(*p, u"Height"));
        page.XRes = float(realOf(fieldOf(*p, u"XRes")));
        page.YRes = float(realOf(fieldOf(*p, u"YRes")));
        pages.push_back(std::move(page));
    }
    return pages;
}

TnvFileMetaData metaArg(CallContext &ctx, int i) {
    auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec)
        invalidArgument();
    return TnvImaging::GetFileMetaDataRecord(
        VarToStr(fieldOf(*rec, u"Title")), VarToStr(fieldOf(*rec, u"Author")),
        VarToStr(fieldOf(*rec, u"Subject")), VarToStr(fieldOf(*rec, u"KeyWords")),
        VarToStr(fieldOf(*rec, u"Creator")));
}

// (list, target, pages, metadata, PDFA, BookmarkLength, NestedName, MRC, JPEG, JP2) or the
// same with title, author, subject, keywords and creator in place of the metadata.
void createReadablePDF(CallContext &ctx) {
    auto in = [&](int i) { return ctx.GetInputArgAsInteger(i); };
    auto b = [&](int i) { return ctx.GetInputArgAsBoolean(i); };
    auto s = [&](int i) { return ctx.GetInputArgAsString(i); };
    bool r;
    if (ctx.InputArgCount() == 14)
        r = TnvImaging::CreateReadablePDF(ImagingScriptListArg(ctx, 0), s(1), pagesArg(ctx, 2),
                                          s(3), s(4), s(5), s(6), s(7), b(8), in(9), s(10), b(11),
                                          in(12), in(13));
    else if (ctx.InputArgCount() == 10)
        r = TnvImaging::CreateReadablePDF(ImagingScriptListArg(ctx, 0), s(1), pagesArg(ctx, 2),
                                          metaArg(ctx, 3), b(4), in(5), s(6), b(7), in(8), in(9));
    else
        invalidArgument();
    ctx.ReturnOutputArg(Variant(r));
}

} // namespace

const TStringList &ImagingScriptListArg(CallContext &ctx, int i) {
    const Variant &v = ctx.GetInputArg(i).Deref();
    VarObject *o = v.IsObject() ? v.RawObject() : nullptr;
    if (o) {
        o->CheckAlive();
        if (auto *so = dynamic_cast<engine::ScriptObject *>(o))
            for (const engine::ClassDef *c = so->Class(); c; c = c->Parent())
                if (c->CppType == typeid(TStringList) && so->Instance())
                    return *static_cast<TStringList *>(so->Instance());
    }
    invalidArgument();
}

void AddImagingOutputScriptMembers(engine::ClassDef &c) {
    c.AddClassMethod(u"CreateReadablePDF", 14, createReadablePDF, engine::ResultKind::Boolean, 4);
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
