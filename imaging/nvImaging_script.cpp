// The script library of the imaging toolbox: the class TnvImaging with its class methods,
// the record TnvFileMetaData and the enumeration constants.
#include "imaging/nvImaging.h"

#include "foundation/nvStringList.h"
#include "imaging/nvImaging_internal.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;
using engine::RecordObject;

// Keeps the low eight bits and drops the rest, with no clamping and no error: 300 becomes 44, 256
// becomes 0 and -1 becomes 255. Used where a script passes its plain 32-bit integer for a
// parameter that is one byte wide.
uint8_t byteOf(int32_t v) {
    return uint8_t(v & 0xFF);
}

// Reads a record field by position, not by name. An index past the end yields an empty string, so
// a record with only two fields still works and simply leaves the later values empty. The index
// must not be negative, as only the upper bound is tested.
String field(const RecordObject &r, int i) {
    return i < int(r.Fields.size()) ? VarToStr(r.Fields[size_t(i)]) : String();
}

// Turns a script record into the native metadata. The class of the record is not compared, so any
// record object is accepted and its first five fields are taken in order. A value that holds no
// record object makes the cast give null and ends in the exception.
TnvFileMetaData metaDataArg(CallContext &ctx, int i) {
    auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec)
        throw EImagingError(std::string_view("invalid argument"));
    // The positions 0 to 4 must match the field order given to AddRecord in build: Title, Author,
    // Subject, KeyWords, Creator. Reordering that list without changing the indexes here would put
    // values under the wrong heading, and nothing would fail to compile.
    return TnvFileMetaData{field(*rec, 0), field(*rec, 1), field(*rec, 2), field(*rec, 3),
                           field(*rec, 4)};
}

// A script TStringList argument (the system's own list behind the script object).
const TStringList &stringListArg(CallContext &ctx, int i) {
    return ImagingScriptListArg(ctx, i);
}

// CreatePDF: (list, target, metadata, conformance, MRC, JPEG, JP2), the same with the PDF/A
// flag in place of the conformance, (file, target, metadata, PDFA, MRC, JPEG, JP2) and
// (list, target, title, author, subject, keywords, creator, PDFA, MRC, JPEG, JP2).
void createPDF(CallContext &ctx) {
    // These shorthands convert an argument only when they are called. Inside one call to CreatePDF
    // the compiler may evaluate them in whatever order it likes, so no conversion may depend on
    // another having run first.
    auto in = [&](int i) { return ctx.GetInputArgAsInteger(i); };
    auto b = [&](int i) { return ctx.GetInputArgAsBoolean(i); };
    auto s = [&](int i) { return ctx.GetInputArgAsString(i); };
    bool r;
    // The long form is recognised by its count alone. The remaining forms have seven arguments
    // each, so they can only be told apart by the type of an argument, which the later branches
    // look at.
    if (ctx.InputArgCount() == 11) {
        r = TnvImaging::CreatePDF(stringListArg(ctx, 0), s(1), s(2), s(3), s(4), s(5), s(6), b(7),
                                  b(8), in(9), in(10));
    } else if (ctx.InputArgCount() != 7) {
        // Rejects other counts before the type tests below, which read arguments 0 and 3 and the
        // calls that read up to argument 6.
        throw EImagingError(std::string_view("invalid argument"));
    } else if (ctx.GetInputArg(0).Deref().IsString()) {
        // A string in first place means a single source file. Here the fourth argument is read as
        // the PDF/A flag whatever its type, because the file form has no variant that takes a
        // conformance.
        r = TnvImaging::CreatePDF(s(0), s(1), metaDataArg(ctx, 2), b(3), b(4), in(5), in(6));
    } else if (ctx.GetInputArg(3).Deref().VType() == varBoolean) {
        // With a list in first place, the type of the fourth argument decides. Only a real Boolean
        // selects the PDF/A flag: True comes here, while the integer 1 goes to the next branch and
        // means the conformance that scripts know as nvPDF_Common.
        r = TnvImaging::CreatePDF(stringListArg(ctx, 0), s(1), metaDataArg(ctx, 2), b(3), b(4),
                                  in(5), in(6));
    } else {
        // The number comes from the script and may be anything, so it is checked before the cast
        // to the enumeration. The valid range is 0 to 19, the value of nvPDF_2_0; -1 or 20 turns
        // into nvPDF_Unknown instead of raising an error.
        const int32_t c = in(3);
        r = TnvImaging::CreatePDF(stringListArg(ctx, 0), s(1), metaDataArg(ctx, 2),
                                  c >= 0 && c <= int32_t(nvPDF_2_0) ? TnvPDFConformance(c)
                                                                    : nvPDF_Unknown,
                                  b(4), in(5), in(6));
    }
    // The branches that do not throw meet here, so the result is set in one place. After an
    // exception no result is set.
    ctx.ReturnOutputArg(Variant(r));
}

// Puts the library together: record, host classes and constants first, then the class methods.
// Methods come in two styles. A lambda with typed parameters leaves count, types and result to the
// binding, while a handler taking CallContext states its argument count and result kind and
// fetches the arguments itself. The second style serves records, lists, host objects and calls
// with a varying number of arguments.
std::shared_ptr<const engine::Library> build() {
    auto lib = std::make_shared<engine::Library>(u"nvImaging");
    // The order of these names is a contract with the code that reads and fills such records by
    // index: metaDataArg, SetPDFMetaData and GetFileMetaDataRecord. A new field belongs at the
    // end.
    const ClassDef &meta = lib->AddRecord(
        u"TnvFileMetaData", {u"Title", u"Author", u"Subject", u"KeyWords", u"Creator"});
    // A pointer, so that the GetFileMetaDataRecord handler can capture it by value without copying
    // the class definition. The handler runs long after build has returned, so the definition has
    // to stay at this address as long as the library is in use.
    const ClassDef *metaCls = &meta;
    // SDK objects a script may hand back to the toolbox (no constructors).
    lib->AddClass<sdk::IGdPictureImaging>(u"IGdPictureImaging");
    lib->AddClass<sdk::IGdPicturePDF>(u"IGdPicturePDF");

    // The enumerators are published as plain integers, matching the int32_t parameters through
    // which the methods below receive a mode or a format.
    lib->AddConstant(u"nvBM_Default", Variant(int32_t(nvBM_Default)));
    lib->AddConstant(u"nvBM_Fast", Variant(int32_t(nvBM_Fast)));
    lib->AddConstant(u"nvBM_Bradley", Variant(int32_t(nvBM_Bradley)));
    lib->AddConstant(u"nvBM_Sauvola", Variant(int32_t(nvBM_Sauvola)));
    lib->AddConstant(u"nvBM_Otsu", Variant(int32_t(nvBM_Otsu)));
    lib->AddConstant(u"nvCF_JPEG", Variant(int32_t(nvCF_JPEG)));
    lib->AddConstant(u"nvCF_JP2000", Variant(int32_t(nvCF_JP2000)));
    // The position in this table is the value a script sees, so the names must stand in the order
    // of the TnvPDFConformance enumerators. nvPDF_A_1b is at index 3 and therefore becomes the
    // constant 3.
    const char16_t *const conformances[] = {
        u"nvPDF_Unknown", u"nvPDF_Common", u"nvPDF_A_1a", u"nvPDF_A_1b", u"nvPDF_A_2a",
        u"nvPDF_A_2b",    u"nvPDF_A_2u",   u"nvPDF_A_3a", u"nvPDF_A_3b", u"nvPDF_A_3u",
        u"nvPDF_UA_1",    u"nvPDF_1_0",    u"nvPDF_1_1",  u"nvPDF_1_2",  u"nvPDF_1_3",
        u"nvPDF_1_4",     u"nvPDF_1_5",    u"nvPDF_1_6",  u"nvPDF_1_7",  u"nvPDF_2_0"};
    // Ties the table to the enumeration: twenty names require nvPDF_2_0 to be 19. Inserting an
    // enumerator before it without a name here stops the build. Only the count is compared, so the
    // order has to be kept by hand.
    static_assert(std::size(conformances) == size_t(nvPDF_2_0) + 1);
    for (size_t i = 0; i < std::size(conformances); ++i)
        lib->AddConstant(conformances[i], Variant(int32_t(i)));

    // The reference is used down to the end of build and is also handed to the helpers that add
    // further groups of members, so that everything lands in the same script class.
    ClassDef &c = lib->AddClass(u"TnvImaging");
    c.AddClassMethod(u"WebColorToDelphiColor", [](const String &WebColor) {
        return TnvImaging::WebColorToDelphiColor(WebColor);
    });
    c.AddClassMethod(u"DelphiColorToWebColor",
                     [](int32_t Color) { return TnvImaging::DelphiColorToWebColor(Color); });
    c.AddClassMethod(u"GetWebColor", [](int32_t R, int32_t G, int32_t B) {
        // Scripts pass 32-bit integers for the colour parts, and each is cut to its low byte. A
        // red value of 256 therefore counts as 0, not as 255.
        return TnvImaging::GetWebColor(byteOf(R), byteOf(G), byteOf(B));
    });
    c.AddClassMethod(u"GetDelphiColor", [](int32_t R, int32_t G, int32_t B) {
        return TnvImaging::GetDelphiColor(byteOf(R), byteOf(G), byteOf(B));
    });
    // The resolution comes first and the value to convert second, here and in the other
    // conversions that take both. The two share one type, so swapping them would compile without
    // complaint.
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
    // Tests with the same shape, one file name in and a Boolean out, are registered from a table.
    // The Test type also picks the matching function where a name is overloaded. A test with more
    // parameters, such as IsImagePDF, does not fit and is registered on its own further down.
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
    for (const auto &t : tests) {
        // The function pointer is copied and captured by value. The table is a local array that is
        // gone when build returns, while the lambda is called later, so a reference to the table
        // entry would dangle.
        const Test fn = t.second;
        c.AddClassMethod(t.first, [fn](const String &FileName) { return fn(FileName); });
    }

    c.AddClassMethod(u"GetPageCount",
                     [](const String &FileName) { return TnvImaging::GetPageCount(FileName); });
    // The int32_t references are how the values travel back: the native function writes XRes and
    // YRes, and the script gets them through its own variables, apart from the returned result.
    c.AddClassMethod(u"GetResolution", [](const String &FileName, int32_t &XRes, int32_t &YRes) {
        return TnvImaging::GetResolution(FileName, XRes, YRes);
    });
    c.AddClassMethod(u"GetResolution2", [](const String &FileName, int32_t &XRes, int32_t &YRes,
                                           int32_t &Width, int32_t &Height) {
        return TnvImaging::GetResolution2(FileName, XRes, YRes, Width, Height);
    });
    c.AddClassMethod(u"SplitTIFF", [](const String &SourceFile, const String &TargetPath,
                                      TStringList *TargetFiles, int32_t PageLimit,
                                      bool ConvertTo1BPP, const String &Prefix,
                                      int32_t BinarizationMode) {
        return TnvImaging::SplitTIFF(SourceFile, TargetPath, TargetFiles, PageLimit, ConvertTo1BPP,
                                     Prefix, BinarizationMode);
    });
    c.AddClassMethod(u"SplitMultiStreamTIFF",
                     [](const String &SourceFile, const String &TargetFileColor,
                        const String &TargetFileMonochrome, int32_t ColorPageId,
                        int32_t ColorFileFormat, int32_t NewColorFileDPI, int32_t JP2Quality,
                        int32_t JpegQuality, bool ConvertTo1BPP, int32_t BinarizationMode) {
                         return TnvImaging::SplitMultiStreamTIFF(
                             SourceFile, TargetFileColor, TargetFileMonochrome, ColorPageId,
                             ColorFileFormat, NewColorFileDPI, JP2Quality, JpegQuality,
                             ConvertTo1BPP, BinarizationMode);
                     });
    // The short form has five parameters with the list last. The overload registered next has ten
    // with the list in third place, ahead of RenderDPI and JPEGQuality, so the argument order
    // cannot be carried over from one form to the other.
    c.AddClassMethod(u"ConvertPDFtoImages",
                     [](const String &SourceFile, const String &TargetPath, int32_t RenderDPI,
                        int32_t JPEGQuality, TStringList *TargetFiles) {
                         return TnvImaging::ConvertPDFtoImages(SourceFile, TargetPath, RenderDPI,
                                                               JPEGQuality, TargetFiles);
                     });
    c.AddClassMethodOverload(
        u"ConvertPDFtoImages",
        [](const String &SourceFile, const String &TargetPath, TStringList *TargetFiles,
           int32_t RenderDPI, int32_t JPEGQuality, bool ConvertTo1BPP, bool EdgeEnhance,
           int32_t PageLimit, int32_t BinarizationMode, const String &Prefix) {
            return TnvImaging::ConvertPDFtoImages(SourceFile, TargetPath, TargetFiles, RenderDPI,
                                                  JPEGQuality, ConvertTo1BPP, EdgeEnhance,
                                                  PageLimit, BinarizationMode, Prefix);
        });
    c.AddClassMethod(u"ConvertPDFtoTIFF", [](const String &SourceFile, const String &TargetFile,
                                             int32_t RenderDPI, bool ConvertTo1BPP,
                                             bool EdgeEnhance, int32_t PageLimit,
                                             int32_t BinarizationMode, int32_t JpegQuality) {
        return TnvImaging::ConvertPDFtoTIFF(SourceFile, TargetFile, RenderDPI, ConvertTo1BPP,
                                            EdgeEnhance, PageLimit, BinarizationMode, JpegQuality);
    });

    // Many neighbouring parameters share the type int32_t or bool, so a slip in the order passes
    // the compiler unnoticed. When a parameter is added, check the lambda's list and the forwarded
    // list against each other, name by name.
    c.AddClassMethod(u"Convert", [](const String &SourceFile, const String &TargetFile,
                                    bool DeleteSource, int32_t TIFFCompression, int32_t JPEGQuality,
                                    int32_t PDFDpiRendering, bool ConvertTo1BPP, bool EdgeEnhance,
                                    int32_t MaxImageWidth, bool Smooth1BPPImages,
                                    int32_t PNGCompression, int32_t BitDepth, int32_t DPI,
                                    int32_t BinarizationMode) {
        return TnvImaging::Convert(SourceFile, TargetFile, DeleteSource, TIFFCompression,
                                   JPEGQuality, PDFDpiRendering, ConvertTo1BPP, EdgeEnhance,
                                   MaxImageWidth, Smooth1BPPImages, PNGCompression, BitDepth, DPI,
                                   BinarizationMode);
    });
    // Differs from Convert in two places: the list TargetFiles is inserted as the third parameter,
    // and MaxImageHeight follows MaxImageWidth. Every argument after the second thus sits at least
    // one position later than in Convert.
    c.AddClassMethod(
        u"ConvertAllPages",
        [](const String &SourceFile, const String &TargetFile, TStringList *TargetFiles,
           bool DeleteSource, int32_t TIFFCompression, int32_t JPEGQuality, int32_t PDFDpiRendering,
           bool ConvertTo1BPP, bool EdgeEnhance, int32_t MaxImageWidth, int32_t MaxImageHeight,
           bool Smooth1BPPImages, int32_t PNGCompression, int32_t BitDepth, int32_t DPI,
           int32_t BinarizationMode) {
            return TnvImaging::ConvertAllPages(
                SourceFile, TargetFile, TargetFiles, DeleteSource, TIFFCompression, JPEGQuality,
                PDFDpiRendering, ConvertTo1BPP, EdgeEnhance, MaxImageWidth, MaxImageHeight,
                Smooth1BPPImages, PNGCompression, BitDepth, DPI, BinarizationMode);
        });
    c.AddClassMethod(u"ResampleImage", [](const String &SourceFile, const String &TargetFile,
                                          bool DeleteSource, int32_t MaxWidth, int32_t MinWidth,
                                          bool GrayScale, bool Sharpen, bool Smooth,
                                          int32_t JPEGQuality, bool JPEGProgressive) {
        return TnvImaging::ResampleImage(SourceFile, TargetFile, DeleteSource, MaxWidth, MinWidth,
                                         GrayScale, Sharpen, Smooth, JPEGQuality, JPEGProgressive);
    });
    c.AddClassMethod(u"ResizeImage", [](int32_t ImgId, int32_t Dpi) {
        return TnvImaging::ResizeImage(ImgId, Dpi);
    });
    c.AddClassMethod(u"ConvertOfficeToPDF", [](const String &SourceFile, const String &TargetFile) {
        return TnvImaging::ConvertOfficeToPDF(SourceFile, TargetFile);
    });
    // The zone is a TRect record (Left, Top, Right, Bottom).
    c.AddClassMethod(
        u"ConvertAndCrop", 11,
        [](CallContext &ctx) {
            // The result stays null when the argument holds no record. It is not tested here, as
            // the lambda below covers that case as well.
            auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(2).Deref().AsObject());
            const auto edge = [&](const char16_t *name) {
                // The edges are looked up by name, so a record may hold them in another order or
                // have additional fields. Without a record the index is -1, the same as for an
                // unknown name, and one test rejects both before the record is touched.
                const int at = rec ? rec->Class()->FieldIndex(name) : -1;
                if (at < 0 || at >= int(rec->Fields.size()))
                    throw EImagingError(std::string_view("invalid argument"));
                return rec->Fields[size_t(at)].AsInteger();
            };
            // Braced initialisers are evaluated from left to right, and the values fill the
            // rectangle by position, so the names must follow the member order of TRect.
            const TRect zone{edge(u"Left"), edge(u"Top"), edge(u"Right"), edge(u"Bottom")};
            auto in = [&](int i) { return ctx.GetInputArgAsInteger(i); };
            auto b = [&](int i) { return ctx.GetInputArgAsBoolean(i); };
            // The script positions map straight through: two file names at 0 and 1, the zone at 2
            // and the remaining eight values at 3 to 10, which makes the eleven arguments declared
            // for the method.
            ctx.ReturnOutputArg(Variant(TnvImaging::ConvertAndCrop(
                ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), zone, b(3), in(4), in(5),
                in(6), b(7), b(8), in(9), in(10))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(u"ConvertOfficeToTIFF",
                     [](const String &SourceFile, const String &TargetFile) {
                         return TnvImaging::ConvertOfficeToTIFF(SourceFile, TargetFile);
                     });
    c.AddClassMethod(u"ConvertAnyFileAsTextToTIFF",
                     [](const String &SourceFile, const String &TargetFile) {
                         return TnvImaging::ConvertAnyFileAsTextToTIFF(SourceFile, TargetFile);
                     });

    c.AddClassMethod(
        u"GetFileMetaDataRecord", 5,
        [metaCls](CallContext &ctx) {
            // The record is created from the class registered at the top of build, which gives it
            // the five named fields that the loop then fills by index.
            auto *rec = new RecordObject(metaCls);
            // Argument i becomes field i, so the fourth argument, index 3, is stored as KeyWords.
            // The bound, the declared argument count and the number of fields in AddRecord have to
            // change together.
            for (int i = 0; i < 5; ++i)
                rec->Fields[size_t(i)] = Variant(ctx.GetInputArgAsString(i));
            // The raw pointer goes into the result Variant, and nothing in this handler deletes
            // it.
            ctx.ReturnOutputArg(Variant(rec));
        },
        engine::ResultKind::Variant);
    c.AddClassMethod(
        u"SetPDFMetaData", 2,
        [](CallContext &ctx) {
            // The unwrapped pointer carries no type that the compiler could check. The static_cast
            // is right only because the typeid asked for names the same class, so the two must be
            // changed together.
            auto *pdf = static_cast<sdk::IGdPicturePDF *>(
                engine::marshal::UnwrapHostPointer(ctx.GetInputArg(0), typeid(sdk::IGdPicturePDF)));
            auto *rec = dynamic_cast<RecordObject *>(ctx.GetInputArg(1).AsObject());
            // Both pointers are tested before the fields are read and before the document is
            // dereferenced for the native call. A missing object ends in an exception, not in a
            // result of False.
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
            // The native function takes the image by reference, so a null pointer has to be turned
            // away before it is dereferenced.
            if (!img)
                throw EImagingError(std::string_view("invalid argument"));
            ctx.ReturnOutputArg(Variant(TnvImaging::BinarizeImage(*img, ctx.GetInputArgAsInteger(1),
                                                                  ctx.GetInputArgAsInteger(2))));
        },
        engine::ResultKind::Boolean, 0, 0b1);
    // Eleven arguments at most, of which the last four may be left out, which admits the
    // seven-argument forms. The counts 8, 9 and 10 in between are refused by createPDF itself.
    c.AddClassMethod(u"CreatePDF", 11, createPDF, engine::ResultKind::Boolean, 4);
    // The methods that take a list of source files use a CallContext handler so that the list can
    // be fetched through stringListArg, which hands the native function the list behind the script
    // object.
    c.AddClassMethod(
        u"CreateTIFF", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvImaging::CreateTIFF(stringListArg(ctx, 0), ctx.GetInputArgAsString(1))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(
        u"CreateTIFF2", 4,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(
                TnvImaging::CreateTIFF2(stringListArg(ctx, 0), ctx.GetInputArgAsString(1),
                                        ctx.GetInputArgAsBoolean(2), ctx.GetInputArgAsInteger(3))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(
        u"CreateJBIG2", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(
                TnvImaging::CreateJBIG2(stringListArg(ctx, 0), ctx.GetInputArgAsString(1))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(
        u"MergePDFs", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvImaging::MergePDFs(stringListArg(ctx, 0), ctx.GetInputArgAsString(1))));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(u"IsImagePDF", [](const String &FileName, bool CheckNotReadablePDFs) {
        return TnvImaging::IsImagePDF(FileName, CheckNotReadablePDFs);
    });
    c.AddClassMethod(
        u"ExtractPDFImages", 3,
        [](CallContext &ctx) {
            // The target list is optional. Only an object variant with a non-null pointer counts
            // as a list; nil, or a value that is no object, leads to a null pointer for the native
            // function. The test comes first so that stringListArg is asked only when there is an
            // object.
            const Variant &v = ctx.GetInputArg(2).Deref();
            // stringListArg returns a const reference because its other callers only read the
            // list. ExtractPDFImages takes a pointer to a modifiable one, hence the cast. No copy
            // is made, so changes reach the list the script passed in.
            TStringList *list = v.IsObject() && v.RawObject()
                                    ? const_cast<TStringList *>(&stringListArg(ctx, 2))
                                    : nullptr;
            ctx.ReturnOutputArg(Variant(TnvImaging::ExtractPDFImages(
                ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), list)));
        },
        engine::ResultKind::Boolean);
    c.AddClassMethod(u"DeleteEmptyPDFPages", [](const String &FileName) {
        return TnvImaging::DeleteEmptyPDFPages(FileName);
    });
    c.AddClassMethod(
        u"AddPDFBackground", 3,
        [](CallContext &ctx) {
            // The third argument is fetched as an AnsiString, unlike the two file names before it,
            // and goes to the native function in that form.
            ctx.ReturnOutputArg(Variant(
                TnvImaging::AddPDFBackground(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1),
                                             ctx.GetInputArg(2).Deref().AsAnsiString())));
        },
        engine::ResultKind::Boolean);
    using StampFn = bool (*)(const String &, const String &, int32_t, int32_t, int32_t,
                             const String &, int32_t, uint8_t, uint8_t, uint8_t, uint8_t);
    // The three functions share one signature of eleven parameters, so a single handler body
    // serves them. StampFn also selects this signature should a name be overloaded.
    const std::pair<const char16_t *, StampFn> stamps[] = {
        {u"Stamp", &TnvImaging::Stamp},
        {u"StampPDF", &TnvImaging::StampPDF},
        {u"StampImage", &TnvImaging::StampImage},
    };
    for (const auto &st : stamps) {
        // Copied for the capture, as with the file tests above: the table does not outlive build,
        // but the handler does.
        const StampFn fn = st.second;
        c.AddClassMethod(
            st.first, 11,
            [fn](CallContext &ctx) {
                auto in = [&](int i) { return ctx.GetInputArgAsInteger(i); };
                // Arguments 7 to 10 are byte parameters and pass through byteOf, so 256 arrives as
                // 0. The integers at 2, 3, 4 and 6 are forwarded in full.
                ctx.ReturnOutputArg(
                    Variant(fn(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), in(2), in(3),
                               in(4), ctx.GetInputArgAsString(5), in(6), byteOf(in(7)),
                               byteOf(in(8)), byteOf(in(9)), byteOf(in(10)))));
            },
            engine::ResultKind::Boolean);
    }
    // These helpers extend the same class. They have to run before the return, because callers
    // receive the library as const and can add nothing to it. The OMR helper also gets the library
    // itself, which lets it register more than class methods.
    AddImagingCleanupScriptMembers(c);
    AddImagingOmrScriptMembers(*lib, c);
    imaging_detail::AddImagingThumbnailsScriptMembers(c);
    AddImagingOcrScriptMembers(c);
    AddImagingOutputScriptMembers(c);
    return lib;
}

} // namespace

std::shared_ptr<const engine::Library> TnvImaging::Library() {
    // Built on the first call and shared from then on. Initialisation of a local static is
    // thread-safe, so concurrent first calls still run build once. If build throws, the variable
    // stays uninitialised and the next call tries again.
    static const std::shared_ptr<const engine::Library> lib = build();
    return lib;
}

} // namespace nv
