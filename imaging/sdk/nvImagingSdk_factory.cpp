// The real SDK's factory: the objects over the imaging libraries.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/sdk/nvImagingSdk_internal.h"

#include <malloc.h>

namespace nv::sdk {

namespace detail {
std::unique_ptr<IGdPictureImaging> CreateRealImaging();
std::unique_ptr<IGdPictureOCR> CreateRealOCR();
std::unique_ptr<IGdPictureDocumentConverter> CreateRealConverter();
} // namespace detail

namespace {

class RealUtilities final : public IGdPictureDocumentUtilities {
public:
    GdPictureStatus ForceGarbageCollection() override {
        // Objects are freed at once; hand freed heap pages back to the system.
        malloc_trim(0);
        return GdPictureStatus::OK;
    }
};

class RealFactory final : public IGdPictureFactory {
public:
    std::unique_ptr<IGdPictureImaging> CreateImaging() override {
        return detail::CreateRealImaging();
    }
    std::unique_ptr<IGdPicturePDF> CreatePDF() override { return detail::CreateRealPDF(); }
    std::unique_ptr<IGdPictureOCR> CreateOCR() override { return detail::CreateRealOCR(); }
    std::unique_ptr<IGdPictureDocumentConverter> CreateDocumentConverter() override {
        return detail::CreateRealConverter();
    }
    std::unique_ptr<IGdPictureDocumentUtilities> CreateDocumentUtilities() override {
        return std::make_unique<RealUtilities>();
    }
};

} // namespace

std::shared_ptr<IGdPictureFactory> CreateRealGdPictureSdk() {
    return std::make_shared<RealFactory>();
}

} // namespace nv::sdk
