// The SDK factory in use: the real implementation (CreateRealGdPictureSdk) unless a test
// installed another.
#include "imaging/sdk/nvImagingSdk.h"

#include <mutex>

namespace nv::sdk {

namespace {

std::mutex g_lock;
std::shared_ptr<IGdPictureFactory> g_factory;

} // namespace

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
