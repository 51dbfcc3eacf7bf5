// Helpers shared by the topic files of TnvImaging: SDK objects and images owned by one call.
#pragma once

#include "imaging/nvImaging.h"

#include <cmath>
#include <memory>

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

} // namespace nv::imaging_detail
