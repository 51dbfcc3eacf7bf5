// The recording fake of the imaging SDK.
#include "imaging/sdk/nvImagingSdkFake.h"

#include "foundation/nvUnicode.h"

#include <cstdio>
#include <sstream>

namespace nv::sdk {

namespace {

// Puts text in quotes as UTF-8 without escaping anything inside, so an expected string in a test
// must hold the raw text, for example SaveAsPNG(3,"a.png").
std::string arg(const String &s) {
    return "\"" + StringToUtf8(s) + "\"";
}
// Needs its own overload because the template below would turn a bool into 1 or 0 through
// std::to_string.
std::string arg(bool b) {
    return b ? "true" : "false";
}
// Passes ready-made text through without quotes. The area text built in omr relies on this.
std::string arg(const std::string &s) {
    return s;
}
// Stream output drops trailing zeros, so 0.5 is logged as 0.5, where std::to_string would give
// 0.500000.
std::string arg(double d) {
    std::ostringstream o;
    o << d;
    return o.str();
}
// The float overload is not redundant: without it the template would be an exact match for float
// and win over the conversion to double, and 200 would be logged as 200.000000.
std::string arg(float f) {
    std::ostringstream o;
    o << f;
    return o.str();
}
// Takes the types with no overload above, here the signed and unsigned integers.
template <class T> std::string arg(T v) {
    return std::to_string(v);
}

// Builds the log text of one call. The fold runs once per argument from left to right: a comma
// unless it is the first, then the text of the argument. call("Crop", 7, 0, 0, 10, 20) gives
// Crop(7,0,0,10,20), and a call without arguments gives Dispose(). Tests that compare log entries
// depend on this exact form, which has no spaces.
template <class... A> std::string call(const char *name, const A &...a) {
    std::string s = name;
    s += '(';
    bool first = true;
    ((s += (first ? "" : ","), s += arg(a), first = false), ...);
    s += ')';
    return s;
}

// Common part of every fake object.
template <class Base> class FakeObject : public Base {
public:
    // Only the pointer kind is stored, so it must outlive the object; the factories pass string
    // literals. The shared pointer keeps the recorder alive until the destructor below has
    // reported to it.
    FakeObject(std::shared_ptr<TnvRecordingSdk> sdk, const char *kind)
        : sdk_(std::move(sdk)), kind_(kind) {}
    // Logs the end of the object and lowers the live count that the factory raised. Dispose does
    // neither: it is logged as an ordinary call, and the object still counts as live until it is
    // destroyed.
    ~FakeObject() override { sdk_->ObjectGone(kind_); }
    void Dispose() override { rec(call("Dispose")); }
    // Returns the status of the last call recorded through rec on this object. Asking for it is
    // not logged, so it does not shift the numbering used by FailCall.
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return {}; }

protected:
    // Keeps the opening bracket in the text so that rec can cut out the name and FailOn works for
    // these calls too.
    GdPictureStatus Unhandled(const char *Call) override {
        return rec(std::string(Call) + "(...)");
    }
    // The single path by which calls on these objects reach the recorder. The name is the text
    // before the first bracket, so brackets inside a path do no harm: SaveAsPNG(3,"a(1).png")
    // yields SaveAsPNG. The status is both stored for GetStat and returned.
    GdPictureStatus rec(const std::string &c) {
        const std::string name = c.substr(0, c.find('('));
        return stat_ = sdk_->Record(c, name);
    }
    // For calls that create an image. A failed call returns 0 and registers nothing, so LiveImages
    // lists only images whose creation succeeded.
    int32_t recId(const std::string &c) {
        if (rec(c) != GdPictureStatus::OK)
            return 0;
        return sdk_->NewImage();
    }
    // For getters. The call is logged and may set a failing status, but the returned number does
    // not depend on that: it is the prepared answer or def. Answers are kept as double, which
    // holds any 32-bit integer exactly, and are converted back to T, the type of the default.
    template <class T> T value(const std::string &c, T def) {
        rec(c);
        return T(sdk_->Answer(c.substr(0, c.find('(')), double(def)));
    }
    // Shared ownership, because the destructor still calls the recorder after the test may have
    // let go of its own pointer.
    std::shared_ptr<TnvRecordingSdk> sdk_;
    const char *kind_;
    GdPictureStatus stat_ = GdPictureStatus::OK;
};

// Image operations only log their arguments and return a status or a prepared answer. No file is
// opened or written, and ids are not checked against the live images.
class FakeImaging final : public FakeObject<IGdPictureImaging> {
public:
    using FakeObject::FakeObject;
    int32_t CreateGdPictureImageFromFile(const String &P) override {
        return recId(call("CreateGdPictureImageFromFile", P));
    }
    int32_t TiffCreateMultiPageFromFile(const String &P) override {
        return recId(call("TiffCreateMultiPageFromFile", P));
    }
    int32_t CreateNewGdPictureImage(int32_t W, int32_t H, int32_t D, uint32_t C) override {
        return recId(call("CreateNewGdPictureImage", W, H, D, C));
    }
    int32_t CreateClonedGdPictureImage(int32_t Id) override {
        return recId(call("CreateClonedGdPictureImage", Id));
    }
    int32_t CreateClonedGdPictureImageArea(int32_t Id, int32_t L, int32_t T, int32_t W,
                                           int32_t H) override {
        return recId(call("CreateClonedGdPictureImageArea", Id, L, T, W, H));
    }
    int32_t CreateThumbnailHQ(int32_t Id, int32_t W, int32_t H) override {
        return recId(call("CreateThumbnailHQ", Id, W, H));
    }
    // The id leaves the live set even when the recorded status is a failure. The result of
    // ReleaseImage is ignored, so releasing an unknown id, or the same one twice, shows up only in
    // the log.
    GdPictureStatus ReleaseGdPictureImage(int32_t Id) override {
        GdPictureStatus s = rec(call("ReleaseGdPictureImage", Id));
        sdk_->ReleaseImage(Id);
        return s;
    }
    // Answers are looked up by method name alone, so SetAnswer("TiffGetPageCount", 3) gives every
    // image three pages. Without an answer an image has one page.
    int32_t TiffGetPageCount(int32_t Id) override { return value(call("TiffGetPageCount", Id), 1); }
    GdPictureStatus TiffSelectPage(int32_t Id, int32_t P) override {
        return rec(call("TiffSelectPage", Id, P));
    }
    GdPictureStatus TiffSaveAsMultiPageFile_2(int32_t Id, const String &P, uint32_t C,
                                              int32_t Q) override {
        return rec(call("TiffSaveAsMultiPageFile_2", Id, P, C, Q));
    }
    GdPictureStatus TiffAddToMultiPageFile(int32_t H, int32_t Id) override {
        return rec(call("TiffAddToMultiPageFile", H, Id));
    }
    GdPictureStatus TiffAddToMultiPageFile_3(int32_t H, int32_t Id, uint32_t C,
                                             int32_t Q) override {
        return rec(call("TiffAddToMultiPageFile_3", H, Id, C, Q));
    }
    GdPictureStatus TiffCloseMultiPageFile(int32_t H) override {
        return rec(call("TiffCloseMultiPageFile", H));
    }
    GdPictureStatus TiffSaveMultiPageToFile(int32_t Id, const String &P, uint32_t C) override {
        return rec(call("TiffSaveMultiPageToFile", Id, P, C));
    }
    GdPictureStatus TiffMergeFileList(const String &L, const String &P, uint32_t C) override {
        return rec(call("TiffMergeFileList", L, P, C));
    }
    // The defaults here describe a 100 by 100 image with 24 bits per pixel, whatever size was
    // passed when the image was created.
    int32_t GetWidth(int32_t Id) override { return value(call("GetWidth", Id), 100); }
    int32_t GetHeight(int32_t Id) override { return value(call("GetHeight", Id), 100); }
    int32_t GetBitDepth(int32_t Id) override { return value(call("GetBitDepth", Id), 24); }
    uint32_t GetPixelFormat(int32_t Id) override {
        return value(call("GetPixelFormat", Id), PixelFormat::Format24bppRgb);
    }
    float GetHorizontalResolution(int32_t Id) override {
        return value(call("GetHorizontalResolution", Id), DefaultResolution);
    }
    float GetVerticalResolution(int32_t Id) override {
        return value(call("GetVerticalResolution", Id), DefaultResolution);
    }
    GdPictureStatus SetHorizontalResolution(int32_t Id, float D) override {
        return rec(call("SetHorizontalResolution", Id, D));
    }
    GdPictureStatus SetVerticalResolution(int32_t Id, float D) override {
        return rec(call("SetVerticalResolution", Id, D));
    }
    // The u suffix matters: the return type of value is deduced from the default.
    uint32_t GetTiffCompression(int32_t Id) override {
        return value(call("GetTiffCompression", Id), 5u);
    }
    GdPictureStatus ConvertTo1Bpp(int32_t Id) override { return rec(call("ConvertTo1Bpp", Id)); }
    GdPictureStatus ConvertTo1BppFast(int32_t Id) override {
        return rec(call("ConvertTo1BppFast", Id));
    }
    GdPictureStatus ConvertTo1BppBradley(int32_t Id, int32_t T) override {
        return rec(call("ConvertTo1BppBradley", Id, T));
    }
    GdPictureStatus ConvertTo1BppSauvola(int32_t Id, float F) override {
        return rec(call("ConvertTo1BppSauvola", Id, F));
    }
    GdPictureStatus ConvertTo1BppAT(int32_t Id) override {
        return rec(call("ConvertTo1BppAT", Id));
    }
    GdPictureStatus Resize(int32_t Id, int32_t W, int32_t H, uint32_t M) override {
        return rec(call("Resize", Id, W, H, M));
    }
    GdPictureStatus ResizeWidthRatio(int32_t Id, int32_t W, uint32_t M) override {
        return rec(call("ResizeWidthRatio", Id, W, M));
    }
    GdPictureStatus ResizeHeightRatio(int32_t Id, int32_t H, uint32_t M) override {
        return rec(call("ResizeHeightRatio", Id, H, M));
    }
    GdPictureStatus Rotate(int32_t Id, uint32_t R) override { return rec(call("Rotate", Id, R)); }
    GdPictureStatus Crop(int32_t Id, int32_t L, int32_t T, int32_t W, int32_t H) override {
        return rec(call("Crop", Id, L, T, W, H));
    }
    GdPictureStatus FxSoften(int32_t Id, int32_t S) override {
        return rec(call("FxSoften", Id, S));
    }
    GdPictureStatus FxBitonalDespeckleAdvanced(int32_t Id, int32_t M, int32_t S) override {
        return rec(call("FxBitonalDespeckleAdvanced", Id, M, S));
    }
    GdPictureStatus RemoveLines(int32_t Id, uint32_t O) override {
        return rec(call("RemoveLines", Id, O));
    }
    std::vector<int32_t> OMRDetectMarks(int32_t Id, const std::vector<SdkRectF> &A, int32_t N,
                                        double S, std::vector<int32_t> &C, bool H) override {
        return omr("OMRDetectMarks", Id, A, N, S, C, H);
    }
    std::vector<int32_t> OMRDetectOvalMarks(int32_t Id, const std::vector<SdkRectF> &A, int32_t N,
                                            double S, std::vector<int32_t> &C, bool H) override {
        return omr("OMRDetectOvalMarks", Id, A, N, S, C, H);
    }
    // Shared by both mark detectors; name selects the log entry, the failure rule and the answers.
    // With N = 4 and SetAnswer("OMRDetectMarks", 1) the result is four times 1, and C receives
    // four times 100 unless OMRDetectMarks.Confidence has an answer. The vectors are filled even
    // when the recorded status is a failure.
    std::vector<int32_t> omr(const char *name, int32_t Id, const std::vector<SdkRectF> &A,
                             int32_t N, double S, std::vector<int32_t> &C, bool H) {
        // Only the first area goes into the log, as left:top:width:height, for example 1:2:3:4.
        // Further areas leave no trace there.
        std::string area = A.empty() ? std::string("none")
                                     : arg(A[0].Left) + ":" + arg(A[0].Top) + ":" +
                                           arg(A[0].Width) + ":" + arg(A[0].Height);
        rec(call(name, Id, area, N, S, H));
        const std::string n = name;
        // A negative N is raised to 0 before the cast, since it would otherwise become a huge
        // size_t. The old content of C is replaced, not extended.
        C.assign(size_t(std::max(N, 0)), int32_t(sdk_->Answer(n + ".Confidence", 100)));
        return std::vector<int32_t>(size_t(std::max(N, 0)), int32_t(sdk_->Answer(n, 0)));
    }
    GdPictureStatus SaveAsTIFF(int32_t Id, const String &P, uint32_t C) override {
        return rec(call("SaveAsTIFF", Id, P, C));
    }
    GdPictureStatus SaveAsTIFF_2(int32_t Id, const String &P, uint32_t C, int32_t Q) override {
        return rec(call("SaveAsTIFF_2", Id, P, C, Q));
    }
    GdPictureStatus SaveAsJPEG(int32_t Id, const String &P) override {
        return rec(call("SaveAsJPEG", Id, P));
    }
    GdPictureStatus SaveAsJPEG_2(int32_t Id, const String &P, int32_t Q) override {
        return rec(call("SaveAsJPEG_2", Id, P, Q));
    }
    GdPictureStatus SaveAsJP2_2(int32_t Id, const String &P, int32_t R) override {
        return rec(call("SaveAsJP2_2", Id, P, R));
    }
    GdPictureStatus DrawRotatedText(int32_t Id, float Angle, const String &Text, int32_t Left,
                                    int32_t Top, float Size, uint32_t Style, uint32_t Argb,
                                    const String &Font, bool AntiAlias) override {
        return rec(call("DrawRotatedText", Id, Angle, Text, Left, Top, Size, Style, Argb, Font,
                        AntiAlias));
    }
    float GetTextWidth(int32_t Id, const String &Text, const String &Font, float Size,
                       uint32_t Style) override {
        return value(call("GetTextWidth", Id, Text, Font, Size, Style), 0.0f);
    }
    GdPictureStatus FontSetUnit(uint32_t Unit) override { return rec(call("FontSetUnit", Unit)); }
    GdPictureStatus SaveAsPNG(int32_t Id, const String &P) override {
        return rec(call("SaveAsPNG", Id, P));
    }
    GdPictureStatus SaveAsBMP(int32_t Id, const String &P) override {
        return rec(call("SaveAsBMP", Id, P));
    }
    GdPictureStatus SaveAsGIF(int32_t Id, const String &P) override {
        return rec(call("SaveAsGIF", Id, P));
    }
    GdPictureStatus SaveAsTGA(int32_t Id, const String &P) override {
        return rec(call("SaveAsTGA", Id, P));
    }
    GdPictureStatus SaveAsJBIG2(int32_t Id, const String &P) override {
        return rec(call("SaveAsJBIG2", Id, P));
    }

    // ---- Thumbnails ----
    // The full size comes from the answers of GetWidth and GetHeight (100 each by default).
    int32_t CreateGdPictureImageFromFileForWidth(const String &P, int32_t W, int32_t &FW,
                                                 int32_t &FH) override {
        const int32_t id = recId(call("CreateGdPictureImageFromFileForWidth", P, W));
        // Answer is asked directly, so the log shows one call and no GetWidth or GetHeight. W does
        // not influence the sizes. On failure the id and both sizes are 0.
        FW = id ? int32_t(sdk_->Answer("GetWidth", 100)) : 0;
        FH = id ? int32_t(sdk_->Answer("GetHeight", 100)) : 0;
        return id;
    }
};

// Keeps no document state apart from the counter marks_: page selection, metadata and text
// settings are only logged, and NewPDF or CloseDocument reset nothing.
class FakePDF final : public FakeObject<IGdPicturePDF> {
public:
    using FakeObject::FakeObject;
    GdPictureStatus LoadFromFile(const String &P, bool M) override {
        return rec(call("LoadFromFile", P, M));
    }
    GdPictureStatus NewPDF() override { return rec(call("NewPDF")); }
    GdPictureStatus NewPDF_3(uint32_t C) override { return rec(call("NewPDF_3", C)); }
    GdPictureStatus CloseDocument() override { return rec(call("CloseDocument")); }
    GdPictureStatus ReleaseEventsTarget() override { return rec(call("ReleaseEventsTarget")); }
    int32_t GetPageCount() override { return value(call("GetPageCount"), 1); }
    GdPictureStatus SelectPage(int32_t P) override { return rec(call("SelectPage", P)); }
    int32_t RenderPageToGdPictureImage(float D, bool F) override {
        return recId(call("RenderPageToGdPictureImage", D, F));
    }
    int32_t RenderPageToGdPictureImage_2(float D, bool F, uint32_t Pf) override {
        return recId(call("RenderPageToGdPictureImage_2", D, F, Pf));
    }
    int32_t ExtractPageImage(int32_t N) override { return recId(call("ExtractPageImage", N)); }
    // The prepared text is returned even if the recorded status is a failure, so a caller has to
    // ask GetStat. Without a prepared text the result is empty.
    String GetPageText() override {
        rec(call("GetPageText"));
        return sdk_->TextAnswer("GetPageText");
    }
    GdPictureStatus SetTitle(const String &V) override { return rec(call("SetTitle", V)); }
    GdPictureStatus SetAuthor(const String &V) override { return rec(call("SetAuthor", V)); }
    GdPictureStatus SetSubject(const String &V) override { return rec(call("SetSubject", V)); }
    GdPictureStatus SetKeywords(const String &V) override { return rec(call("SetKeywords", V)); }
    GdPictureStatus SetCreator(const String &V) override { return rec(call("SetCreator", V)); }
    GdPictureStatus SetProducer(const String &V) override { return rec(call("SetProducer", V)); }
    GdPictureStatus SetJpegQuality(int32_t Q) override { return rec(call("SetJpegQuality", Q)); }
    GdPictureStatus SetJpeg2000Quality(int32_t Q) override {
        return rec(call("SetJpeg2000Quality", Q));
    }
    GdPictureStatus SetCompressionForColorImage(uint32_t C) override {
        return rec(call("SetCompressionForColorImage", C));
    }
    GdPictureStatus SaveToFile(const String &P) override { return rec(call("SaveToFile", P)); }
    GdPictureStatus SaveToFileInc(const String &P) override {
        return rec(call("SaveToFileInc", P));
    }

    // ---- Bookmarks, text layer, appending, printing ----
    int32_t NewBookmark(int32_t Parent, const String &T) override {
        // The counter goes up before value runs, so a number is used up even when the call fails
        // or a prepared answer replaces it. Bookmarks and actions share the counter: a first
        // bookmark gets 1 and an action created next gets 2.
        return value(call("NewBookmark", Parent, T), ++marks_);
    }
    int32_t NewActionGoTo(uint32_t D, int32_t P, float L, float B, float R, float T,
                          float Z) override {
        return value(call("NewActionGoTo", D, P, L, B, R, T, Z), ++marks_);
    }
    GdPictureStatus SetBookmarkAction(int32_t B, int32_t A) override {
        return rec(call("SetBookmarkAction", B, A));
    }
    // rec has just set stat_, so the check concerns this very call. An empty name signals failure;
    // on success the name is the same for each font.
    String AddTrueTypeFontU_2(const String &F, bool B, bool I, bool E, bool S) override {
        rec(call("AddTrueTypeFontU_2", F, B, I, E, S));
        return stat_ == GdPictureStatus::OK ? String(u"F1") : String();
    }
    // Each successful call returns the same name, so images can be told apart only by the id in
    // the log. The image stays live and still has to be released by its owner.
    String AddImageFromGdPictureImage(int32_t Id, bool M, bool D) override {
        rec(call("AddImageFromGdPictureImage", Id, M, D));
        return stat_ == GdPictureStatus::OK ? String(u"Im1") : String();
    }
    String AddImageFromGdPictureImage_2(int32_t Id, bool M, bool D, int32_t C) override {
        rec(call("AddImageFromGdPictureImage_2", Id, M, D, C));
        return stat_ == GdPictureStatus::OK ? String(u"Im1") : String();
    }
    float GetPageWidth() override { return value(call("GetPageWidth"), 612.0f); }
    float GetPageHeight() override { return value(call("GetPageHeight"), 792.0f); }
    GdPictureStatus SetTextSize(float S) override { return rec(call("SetTextSize", S)); }
    GdPictureStatus SetTextMode(uint32_t M) override { return rec(call("SetTextMode", M)); }
    // The imaging fake logs a method of the same name. A rule set with FailOn("DrawRotatedText")
    // therefore hits both kinds of object.
    GdPictureStatus DrawRotatedText(const String &F, float A, float L, float T,
                                    const String &X) override {
        return rec(call("DrawRotatedText", F, A, L, T, X));
    }
    int32_t GetPageImageCount() override { return value(call("GetPageImageCount"), 0); }
    int32_t GetPageRotation() override { return value(call("GetPageRotation"), 0); }
    // The source document is not logged; the entry is AppendPagesFrom() whatever is passed.
    GdPictureStatus AppendPagesFrom(IGdPicturePDF &) override {
        return rec(call("AppendPagesFrom"));
    }
    GdPictureStatus PrintSetActivePrinter(const String &P) override {
        return rec(call("PrintSetActivePrinter", P));
    }
    GdPictureStatus PrintSetFromToPage(int32_t F, int32_t T) override {
        return rec(call("PrintSetFromToPage", F, T));
    }
    GdPictureStatus PrintSetDocumentName(const String &N) override {
        return rec(call("PrintSetDocumentName", N));
    }
    GdPictureStatus PrintFit() override { return rec(call("PrintFit")); }
    // Turns the status into a yes or no, so FailOn("PrintDialogFit", ...) with any status but OK
    // makes it return false.
    bool PrintDialogFit() override { return rec(call("PrintDialogFit")) == GdPictureStatus::OK; }

private:
    // Belongs to one PDF object, so numbering starts again at 1 in each new one.
    int32_t marks_ = 0;
};

class FakeOCR final : public FakeObject<IGdPictureOCR> {
public:
    using FakeObject::FakeObject;
    GdPictureStatus SetResourceFolder(const String &F) override {
        return rec(call("SetResourceFolder", F));
    }
    GdPictureStatus SetImage(int32_t Id) override { return rec(call("SetImage", Id)); }
    // Returns a fixed result id on success and an empty one on failure.
    String RunOCR() override {
        rec(call("RunOCR"));
        return stat_ == GdPictureStatus::OK ? String(u"result") : String();
    }
    // R is logged but does not select the text: the answer depends on the method name alone.
    String GetOCRResultText(const String &R) override {
        rec(call("GetOCRResultText", R));
        return sdk_->TextAnswer("GetOCRResultText");
    }
    GdPictureStatus ReleaseOCRResults() override { return rec(call("ReleaseOCRResults")); }
    int32_t GetOrientation() override { return value(call("GetOrientation"), 0); }
};

class FakeConverter final : public FakeObject<IGdPictureDocumentConverter> {
public:
    using FakeObject::FakeObject;
    // Shares its log name with LoadFromFile of the PDF fake, as SaveAsTIFF below does with the
    // imaging fake. FailOn cannot separate them; FailCall can, by position.
    GdPictureStatus LoadFromFile(const String &P, uint32_t F) override {
        return rec(call("LoadFromFile", P, F));
    }
    GdPictureStatus SaveAsPDF(const String &P, uint32_t C) override {
        return rec(call("SaveAsPDF", P, C));
    }
    GdPictureStatus SaveAsTIFF(const String &P, uint32_t C) override {
        return rec(call("SaveAsTIFF", P, C));
    }
};

// Derives straight from its interface instead of FakeObject, so it keeps no status and has to
// report its own destruction.
class FakeUtilities final : public IGdPictureDocumentUtilities {
public:
    explicit FakeUtilities(std::shared_ptr<TnvRecordingSdk> sdk) : sdk_(std::move(sdk)) {}
    // The text must match the name in CreateDocumentUtilities so that creation and destruction can
    // be paired in the log.
    ~FakeUtilities() override { sdk_->ObjectGone("DocumentUtilities"); }
    GdPictureStatus ForceGarbageCollection() override {
        return sdk_->Record("ForceGarbageCollection()", "ForceGarbageCollection");
    }

private:
    std::shared_ptr<TnvRecordingSdk> sdk_;
};

} // namespace

// Logs the call and decides its status. A rule for the call's position wins over a rule for its
// name, even if the position rule says OK. Rules stay in force after they have matched.
GdPictureStatus TnvRecordingSdk::Record(const std::string &Call, const std::string &Name) {
    std::lock_guard<std::mutex> g(lock_);
    // Must come before the lookup: the size after the push is the number of this call, counted
    // from 1. Entries for destroyed objects count too, so after CreatePDF() and ~PDF the next call
    // is number 3.
    calls_.push_back(Call);
    auto at = failAt_.find(calls_.size());
    if (at != failAt_.end())
        return at->second;
    auto on = failOn_.find(Name);
    return on != failOn_.end() ? on->second : GdPictureStatus::OK;
}

// Leaves no log entry, so the fakes can ask for several values within one recorded call.
double TnvRecordingSdk::Answer(const std::string &Name, double Default) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = answers_.find(Name);
    return it == answers_.end() ? Default : it->second;
}

String TnvRecordingSdk::TextAnswer(const std::string &Name) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = textAnswers_.find(Name);
    return it == textAnswers_.end() ? String() : it->second;
}

// Ids count upwards and a release does not hand its number back, so a stale id cannot match a
// newer image. The counter must stay above 0, because recId uses 0 for failure.
int32_t TnvRecordingSdk::NewImage() {
    std::lock_guard<std::mutex> g(lock_);
    images_.insert(nextImage_);
    return nextImage_++;
}

// Returns false if the id was not live, as for 0 or a second release.
bool TnvRecordingSdk::ReleaseImage(int32_t Id) {
    std::lock_guard<std::mutex> g(lock_);
    return images_.erase(Id) > 0;
}

// Writes to the log directly instead of through Record, so no failure rule applies to a
// destructor. The entry still takes up a call number.
void TnvRecordingSdk::ObjectGone(const std::string &Kind) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back("~" + Kind);
    --liveObjects_;
}

// Returns a copy, so the caller can walk through it without the lock while other threads go on
// recording.
std::vector<std::string> TnvRecordingSdk::Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

// Takes no lock itself because Calls does, and std::mutex must not be locked twice by one thread.
// An entry such as ~PDF has no bracket; find then returns npos and substr keeps the whole text.
std::vector<std::string> TnvRecordingSdk::CallNames() {
    std::vector<std::string> out;
    for (const auto &c : Calls())
        out.push_back(c.substr(0, c.find('(')));
    return out;
}

// Also restarts the numbering, since call numbers come from the size of the log: FailCall(2) then
// means the second entry after the clearing. Failure rules, answers, live images and the object
// count are kept.
void TnvRecordingSdk::ClearCalls() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
}

// K counts log entries from 1; 0 never matches. A second rule for the same K replaces the first.
void TnvRecordingSdk::FailCall(size_t K, GdPictureStatus Status) {
    std::lock_guard<std::mutex> g(lock_);
    failAt_[K] = Status;
}

// Applies to each later call of that name on any object, until it is overwritten; setting OK lifts
// it. Factory names work too: a failing status for CreatePDF makes that factory throw.
void TnvRecordingSdk::FailOn(const std::string &Name, GdPictureStatus Status) {
    std::lock_guard<std::mutex> g(lock_);
    failOn_[Name] = Status;
}

// Name is the bare method name without brackets, or a key such as OMRDetectMarks.Confidence.
void TnvRecordingSdk::SetAnswer(const std::string &Name, double Value) {
    std::lock_guard<std::mutex> g(lock_);
    answers_[Name] = Value;
}

void TnvRecordingSdk::SetTextAnswer(const std::string &Name, String Value) {
    std::lock_guard<std::mutex> g(lock_);
    textAnswers_[Name] = std::move(Value);
}

// Counts objects created and not yet destroyed. A test can expect 0 once the code under test has
// dropped its objects.
int TnvRecordingSdk::LiveObjects() {
    std::lock_guard<std::mutex> g(lock_);
    return liveObjects_;
}

// A copy of the ids created but not yet released; whatever remains at the end of a test was left
// unreleased.
std::set<int32_t> TnvRecordingSdk::LiveImages() {
    std::lock_guard<std::mutex> g(lock_);
    return images_;
}

// To fail the very next call, pass CallCount() + 1 to FailCall.
size_t TnvRecordingSdk::CallCount() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_.size();
}

// Generates one factory. A failing status throws before the count goes up, so a failed creation
// leaves LiveObjects unchanged. Record takes and frees the lock itself, which is why the count is
// raised in a separate locked block afterwards. shared_from_this requires the recorder to be owned
// by a shared_ptr; otherwise it throws std::bad_weak_ptr.
#define NV_FAKE_CREATE(Kind, Type, Iface)                                                          \
    std::unique_ptr<Iface> TnvRecordingSdk::Create##Kind() {                                       \
        if (Record("Create" #Kind "()", "Create" #Kind) != GdPictureStatus::OK)                    \
            throw EImagingSdkFailure();                                                            \
        {                                                                                          \
            std::lock_guard<std::mutex> g(lock_);                                                  \
            ++liveObjects_;                                                                        \
        }                                                                                          \
        return std::make_unique<Type>(shared_from_this(), #Kind);                                  \
    }

// The first argument is used as text as well: PDF produces the method CreatePDF, the log entry
// CreatePDF() and later ~PDF. Renaming it changes what tests see.
NV_FAKE_CREATE(Imaging, FakeImaging, IGdPictureImaging)
NV_FAKE_CREATE(PDF, FakePDF, IGdPicturePDF)
NV_FAKE_CREATE(OCR, FakeOCR, IGdPictureOCR)
NV_FAKE_CREATE(DocumentConverter, FakeConverter, IGdPictureDocumentConverter)
#undef NV_FAKE_CREATE

std::unique_ptr<IGdPictureDocumentUtilities> TnvRecordingSdk::CreateDocumentUtilities() {
    // Written out by hand because the constructor of FakeUtilities takes no kind, which the macro
    // would pass. The order of steps is the same as there.
    if (Record("CreateDocumentUtilities()", "CreateDocumentUtilities") != GdPictureStatus::OK)
        throw EImagingSdkFailure();
    {
        std::lock_guard<std::mutex> g(lock_);
        ++liveObjects_;
    }
    return std::make_unique<FakeUtilities>(shared_from_this());
}

} // namespace nv::sdk
