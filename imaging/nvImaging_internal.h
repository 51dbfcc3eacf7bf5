// Helpers shared by the topic files of TnvImaging: SDK objects and images owned by one call,
// status checks that raise the SDK's status text, common refusals.
#pragma once

#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace nv::imaging_detail {

// An SDK object of one call: disposed when the call ends, also by an exception.
template <class T> struct SdkObject {
    std::unique_ptr<T> Obj;
    explicit SdkObject(std::unique_ptr<T> o) : Obj(std::move(o)) {
        if (!Obj)
            throw EImagingError(std::string_view("imaging SDK not available"));
    }
    ~SdkObject() {
        if (Obj)
            Obj->Dispose();
    }
    T *operator->() const { return Obj.get(); }
    T &operator*() const { return *Obj; }
};

// The image holding a multipage target's first page is the target's handle. When the scope
// ends it is released, after closing the target with Close unless Closed was set (so a failed
// later page never leaves the file open).
template <sdk::GdPictureStatus (sdk::IGdPictureImaging::*Close)(int32_t)> struct MultiPageHandle {
    sdk::IGdPictureImaging &Imaging;
    int32_t &Id;
    bool Closed = false;
    ~MultiPageHandle() {
        if (Id != 0) {
            if (!Closed)
                (Imaging.*Close)(Id);
            Imaging.ReleaseGdPictureImage(Id);
        }
    }
};
using TiffMultiPageHandle = MultiPageHandle<&sdk::IGdPictureImaging::TiffCloseMultiPageFile>;
using Jbig2MultiPageHandle = MultiPageHandle<&sdk::IGdPictureImaging::JBIG2CloseMultiPageFile>;

// An image identifier released at the end of its scope.
struct ImageRef {
    sdk::IGdPictureImaging &Imaging;
    int32_t Id = 0;
    ImageRef(sdk::IGdPictureImaging &img, int32_t id) : Imaging(img), Id(id) {}
    ~ImageRef() {
        if (Id != 0)
            Imaging.ReleaseGdPictureImage(Id);
    }
    ImageRef(const ImageRef &) = delete;
    ImageRef &operator=(const ImageRef &) = delete;
};

// A loaded PDF document closed at the end of its scope.
struct OpenDocument {
    sdk::IGdPicturePDF &Pdf;
    explicit OpenDocument(sdk::IGdPicturePDF &p) : Pdf(p) {}
    ~OpenDocument() { Pdf.CloseDocument(); }
};

inline void check(sdk::GdPictureStatus st) {
    TnvImaging::CheckGdPictureResult(st, true);
}

// Folder part of a name: everything up to and including its last delimiter.
inline String FolderOf(const String &Name) {
    const size_t pos = Name.find_last_of(u"/\\:");
    return pos == String::npos ? String() : Name.substr(0, pos + 1);
}

inline bool IsBitonal(sdk::IGdPictureImaging &img, int32_t Id) {
    return img.GetPixelFormat(Id) == sdk::PixelFormat::Format1bppIndexed;
}

// Nearest integer, halves to even.
inline int32_t RoundEven(double v) {
    return int32_t(std::nearbyint(v));
}

using sdk::GdPictureStatus;

// Releases the image identifiers it holds when it goes out of scope.
struct ImageIds {
    sdk::IGdPictureImaging &Img;
    std::vector<int32_t> Ids;
    explicit ImageIds(sdk::IGdPictureImaging &img) : Img(img) {}
    ~ImageIds() {
        for (int32_t id : Ids)
            Img.ReleaseGdPictureImage(id);
    }
    void Release(int32_t id) {
        for (auto it = Ids.begin(); it != Ids.end(); ++it)
            if (*it == id) {
                Ids.erase(it);
                Img.ReleaseGdPictureImage(id);
                return;
            }
    }
};

// The status of a call that reads a file the caller named: a failure raises the status text,
// followed by the object's line on why the file could not be read when it has one (a link not
// followed, a FIFO, not a PDF document), which names the file.
inline void checkFile(sdk::IGdPictureObject &obj, GdPictureStatus st) {
    if (st == GdPictureStatus::OK)
        return;
    const std::string why = obj.LastFileError();
    if (why.empty())
        check(st);
    throw EImagingError(TnvImaging::GetGdPictureErrorMessage(sdk::Code(st)) + u" (" +
                        Utf8ToString(why) + u")");
}

// An identifier of 0 is a failure; its status comes from GetStat (a generic error when the
// object reports none), said as checkFile says it.
inline int32_t checkId(sdk::IGdPictureObject &obj, int32_t id) {
    if (id == 0) {
        const GdPictureStatus st = obj.GetStat();
        checkFile(obj, st == GdPictureStatus::OK ? GdPictureStatus::GenericError : st);
    }
    return id;
}

inline void checkResName(sdk::IGdPicturePDF &pdf, const String &res) {
    if (res.empty()) {
        const GdPictureStatus st = pdf.GetStat();
        check(st == GdPictureStatus::OK ? GdPictureStatus::PdfErrorAddingImage : st);
    }
}

[[noreturn]] inline void invalidFileType(const String &name) {
    throw EImagingError(u"invalid file type (" + name + u")");
}

inline std::filesystem::path normalPath(const String &name) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(StringToUtf8(name), ec);
    return ec ? std::filesystem::path(StringToUtf8(name)).lexically_normal() : p;
}

// Writing a document over one of its own sources would destroy pages before they are read.
inline void refuseTargetAmongSources(const TStringList &Sources, const String &Target) {
    const std::filesystem::path t = normalPath(Target);
    for (int i = 0; i < Sources.Count(); ++i)
        if (normalPath(Sources[i]) == t)
            throw EImagingError(u"target file is also a source file (" + Target + u")");
}

// The number of pages of an opened TIFF; fewer than 2 count as one.
inline int32_t tiffPages(sdk::IGdPictureImaging &img, int32_t id) {
    const int32_t n = img.TiffGetPageCount(id);
    return n < 2 ? 1 : n;
}

// Closes the multipage file written from image Id when a page fails after writing began, so
// that no handle stays open; Open says whether writing has begun.
struct TiffWriteGuard {
    sdk::IGdPictureImaging &Img;
    int32_t Id;
    bool Open = false;
    TiffWriteGuard(sdk::IGdPictureImaging &img, int32_t id) : Img(img), Id(id) {}
    TiffWriteGuard(const TiffWriteGuard &) = delete;
    TiffWriteGuard &operator=(const TiffWriteGuard &) = delete;
    ~TiffWriteGuard() {
        if (Open)
            Img.TiffCloseMultiPageFile(Id);
    }
};

// ---- Text, OCR and rotation ----
// An OCR object reading with the installation's Tesseract data.
std::unique_ptr<sdk::IGdPictureOCR> NewOCR();
// Orientation (0, 90, 180, 270) of an image; raises when no recognition data is found.
int32_t OrientationOf(sdk::IGdPictureOCR &Ocr, int32_t ImageId);

} // namespace nv::imaging_detail

// ---- Image clean-up and optical mark reading ----
namespace nv {
namespace engine {
class ClassDef;
class Library;
} // namespace engine
void AddImagingCleanupScriptMembers(engine::ClassDef &c);
void AddImagingOmrScriptMembers(engine::Library &Lib, engine::ClassDef &c);
} // namespace nv

// ---- Thumbnails and web images ----
namespace nv::engine {
class ClassDef;
}
namespace nv::imaging_detail {
void AddImagingThumbnailsScriptMembers(engine::ClassDef &c);
} // namespace nv::imaging_detail
namespace nv::engine {
class ClassDef;
}
namespace nv {
void AddImagingOcrScriptMembers(engine::ClassDef &c);
} // namespace nv
// ---- Script members of PDF output (searchable PDFs, image-only rendering, printing) ----
namespace nv::engine {
class ClassDef;
class CallContext;
} // namespace nv::engine
namespace nv {
void AddImagingOutputScriptMembers(engine::ClassDef &c);
// The system's TStringList behind script argument i; raises "invalid argument" otherwise.
const TStringList &ImagingScriptListArg(engine::CallContext &ctx, int i);
} // namespace nv
