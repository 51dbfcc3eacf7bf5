// The SDK factory: the real implementation unless a test installed another.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/sdk/nvImagingSdk_internal.h"

#include <malloc.h>
#include <mutex>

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

std::mutex g_lock;
std::shared_ptr<IGdPictureFactory> g_factory;

} // namespace

std::shared_ptr<IGdPictureFactory> CreateRealGdPictureSdk() {
    return std::make_shared<RealFactory>();
}

IGdPictureFactory &GdPictureSdk() {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_factory)
        g_factory = CreateRealGdPictureSdk();
    return *g_factory;
}

std::shared_ptr<IGdPictureFactory> SetGdPictureSdk(std::shared_ptr<IGdPictureFactory> Factory) {
    std::lock_guard<std::mutex> g(g_lock);
    auto old = std::move(g_factory);
    g_factory = Factory ? std::move(Factory) : CreateRealGdPictureSdk();
    return old;
}

} // namespace nv::sdk
