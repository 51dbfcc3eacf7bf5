// The script library of the imaging toolbox: the class TnvImaging with its class methods,
// the record TnvFileMetaData and the enumeration constants.
#include "imaging/nvImaging.h"

#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;
using engine::RecordObject;

uint8_t byteOf(int32_t v) {
    return uint8_t(v & 0xFF);
}

String field(const RecordObject &r, int i) {
    return i < int(r.Fields.size()) ? VarToStr(r.Fields[size_t(i)]) : String();
}

std::shared_ptr<const engine::Library> build() {
    auto lib = std::make_shared<engine::Library>(u"nvImaging");
    const ClassDef &meta = lib->AddRecord(
        u"TnvFileMetaData", {u"Title", u"Author", u"Subject", u"KeyWords", u"Creator"});
    const ClassDef *metaCls = &meta;
    // SDK objects a script may hand back to the toolbox (no constructors).
    lib->AddClass<sdk::IGdPictureImaging>(u"IGdPictureImaging");
    lib->AddClass<sdk::IGdPicturePDF>(u"IGdPicturePDF");

    lib->AddConstant(u"nvBM_Default", Variant(int32_t(nvBM_Default)));
    lib->AddConstant(u"nvBM_Fast", Variant(int32_t(nvBM_Fast)));
    lib->AddConstant(u"nvBM_Bradley", Variant(int32_t(nvBM_Bradley)));
    lib->AddConstant(u"nvBM_Sauvola", Variant(int32_t(nvBM_Sauvola)));
    lib->AddConstant(u"nvBM_Otsu", Variant(int32_t(nvBM_Otsu)));
    lib->AddConstant(u"nvCF_JPEG", Variant(int32_t(nvCF_JPEG)));
    lib->AddConstant(u"nvCF_JP2000", Variant(int32_t(nvCF_JP2000)));

    ClassDef &c = lib->AddClass(u"TnvImaging");
    c.AddClassMethod(u"WebColorToDelphiColor", [](const String &WebColor) {
        return TnvImaging::WebColorToDelphiColor(WebColor);
    });
    c.AddClassMethod(u"DelphiColorToWebColor",
                     [](int32_t Color) { return TnvImaging::DelphiColorToWebColor(Color); });
    c.AddClassMethod(u"GetWebColor", [](int32_t R, int32_t G, int32_t B) {
        return TnvImaging::GetWebColor(byteOf(R), byteOf(G), byteOf(B));
    });
    c.AddClassMethod(u"GetDelphiColor", [](int32_t R, int32_t G, int32_t B) {
        return TnvImaging::GetDelphiColor(byteOf(R), byteOf(G), byteOf(B));
    });
    c.AddClassMethod(u"TwipsToPixel", [](int32_t Resolution, int32_t Twips) {
        return TnvImaging::TwipsToPixel(Resolution, Twips);
    });
    c.AddClassMethod(u"PixelToTwips", [](int32_t Resolution, int32_t Pixel) {
        return TnvImaging::PixelToTwips(Resolution, Pixel);
    });
    c.AddClassMethod(u"PointsToTwips",
                     [](int32_t Points) { return TnvImaging::PointsToTwips(Points); });
    c.AddClassMethod(u"PointsToPixel", [](int32_t Resolution, int32_t Points) {
        return TnvImaging::PointsToPixel(Resolution, Points);
    });
    c.AddClassMethod(u"MmToTwips", [](double Mm) { return TnvImaging::MmToTwips(Mm); });
    c.AddClassMethod(u"TwipsToMm", [](int32_t Twips) { return TnvImaging::TwipsToMm(Twips); });
    c.AddClassMethod(u"GetTiffCompressionFromBitDepth", [](int32_t BitDepth) {
        return TnvImaging::GetTiffCompressionFromBitDepth(BitDepth);
    });
    c.AddClassMethod(u"GetJPEG2000CompressionFromPercent", [](int32_t Quality) {
        return TnvImaging::GetJPEG2000CompressionFromPercent(Quality);
    });
    c.AddClassMethod(u"IsGdPictureAvailable", [] { return TnvImaging::IsGdPictureAvailable(); });
    c.AddClassMethod(u"ForceGarbageCollection",
                     [] { return TnvImaging::ForceGarbageCollection(); });
    c.AddClassMethod(u"GetGdPictureErrorMessage",
                     [](uint32_t Code) { return TnvImaging::GetGdPictureErrorMessage(Code); });
    c.AddClassMethod(u"CheckGdPictureResult", [](uint32_t Code, bool RaiseExceptions) {
        return TnvImaging::CheckGdPictureResult(Code, RaiseExceptions);
    });

    using Test = bool (*)(const String &);
    const std::pair<const char16_t *, Test> tests[] = {
        {u"IsImage", &TnvImaging::IsImage},
        {u"IsTIFF", &TnvImaging::IsTIFF},
        {u"IsJBIG", &TnvImaging::IsJBIG},
        {u"IsJPEG", &TnvImaging::IsJPEG},
        {u"IsJPEG2000", &TnvImaging::IsJPEG2000},
        {u"IsPNG", &TnvImaging::IsPNG},
        {u"IsBMP", &TnvImaging::IsBMP},
        {u"IsTGA", &TnvImaging::IsTGA},
        {u"IsGIF", &TnvImaging::IsGIF},
        {u"IsPDF", &TnvImaging::IsPDF},
        {u"IsXPS", &TnvImaging::IsXPS},
        {u"IsDOCX", &TnvImaging::IsDOCX},
        {u"IsDOC", &TnvImaging::IsDOC},
        {u"IsMSG", &TnvImaging::IsMSG},
        {u"IsEML", &TnvImaging::IsEML},
        {u"IsHTML", &TnvImaging::IsHTML},
        {u"IsXLSX", &TnvImaging::IsXLSX},
        {u"IsXLS", &TnvImaging::IsXLS},
        {u"IsODT", &TnvImaging::IsODT},
        {u"IsRTF", &TnvImaging::IsRTF},
        {u"IsPPTX", &TnvImaging::IsPPTX},
        {u"IsPPT", &TnvImaging::IsPPT},
        {u"IsText", &TnvImaging::IsText},
        {u"IsOffice", &TnvImaging::IsOffice},
        {u"IsMultiPageTIFF", &TnvImaging::IsMultiPageTIFF},
    };
    for (const auto &[name, fn] : tests)
        c.AddClassMethod(name, [fn](const String &FileName) { return fn(FileName); });

    c.AddClassMethod(
        u"GetFileMetaDataRecord", 5,
        [metaCls](CallContext &ctx) {
            auto *rec = new RecordObject(metaCls);
            for (int i = 0; i < 5; ++i)
                rec->Fields[size_t(i)] = Variant(ctx.GetInputArgAsString(i));
            ctx.ReturnOutputArg(Variant(rec));
        },
        engine::ResultKind::Variant);
    c.AddClassMethod(
        u"SetPDFMetaData", 2,
        [](CallContext &ctx) {
            auto *pdf = static_cast<sdk::IGdPicturePDF *>(
                engine::marshal::UnwrapHostPointer(ctx.GetInputArg(0), typeid(sdk::IGdPicturePDF)));
            auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(1).AsObject());
            if (!pdf || !rec)
                throw EImagingError(std::string_view("invalid argument"));
            TnvFileMetaData m{field(*rec, 0), field(*rec, 1), field(*rec, 2), field(*rec, 3),
                              field(*rec, 4)};
            ctx.ReturnOutputArg(Variant(TnvImaging::SetPDFMetaData(*pdf, m)));
        },
        engine::ResultKind::Boolean, 0, 0b1);
    c.AddClassMethod(
        u"BinarizeImage", 3,
        [](CallContext &ctx) {
            auto *img = static_cast<sdk::IGdPictureImaging *>(engine::marshal::UnwrapHostPointer(
                ctx.GetInputArg(0), typeid(sdk::IGdPictureImaging)));
            if (!img)
                throw EImagingError(std::string_view("invalid argument"));
            ctx.ReturnOutputArg(Variant(TnvImaging::BinarizeImage(*img, ctx.GetInputArgAsInteger(1),
                                                                  ctx.GetInputArgAsInteger(2))));
        },
        engine::ResultKind::Boolean, 0, 0b1);
    return lib;
}

} // namespace

std::shared_ptr<const engine::Library> TnvImaging::Library() {
    static const std::shared_ptr<const engine::Library> lib = build();
    return lib;
}

} // namespace nv
