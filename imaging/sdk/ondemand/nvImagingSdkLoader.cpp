// The SDK layer's entry points in a process that loads the SDK as a module: the module is
// taken from beside the executable only (a program's start judges that place, and no path of
// the build is compiled in: a program installed without the module beside it loads none), and
// opened once. When it cannot be loaded, the calls that need it throw (the imaging area reports
// the SDK as not available).
#include "imaging/sdk/ondemand/nvImagingSdkModule.h"

#include "imaging/sdk/nvImagingSdkPlaces.h"

#include "imaging/sdk/nvImagingSdk_internal.h"
#include "platform/nvPaths.h"

#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace nv::sdk {

namespace {

// The folder of the running executable, with a trailing slash; empty when unknown.
std::string exeFolder() {
    const std::string path = platform::executable_path();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const detail::ImagingSdkModule *openModule(std::string &Why) {
    const std::string folder = exeFolder();
    const std::string path = folder + kImagingSdkModuleName;
    if (folder.empty() || path[0] != '/' || ::access(path.c_str(), R_OK) != 0) {
        Why = std::string(kImagingSdkModuleName) + " not found beside the program";
        return nullptr;
    }
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        Why = path + ": " + (e ? e : "cannot be loaded");
        return nullptr;
    }
    auto *entry =
        reinterpret_cast<detail::ImagingSdkModuleEntry *>(dlsym(h, detail::kImagingSdkModuleEntry));
    const detail::ImagingSdkModule *m = entry ? entry() : nullptr;
    if (!m || m->Version != detail::kImagingSdkModuleVersion) {
        Why = path + ": not an imaging module of this version";
        return nullptr; // the handle stays open: the module may hold state already
    }
    m->SharePixelBudget(detail::PixelBudgetCell());
    m->ShareCommitBatches(&detail::LocalCommitBatchSlot());
    return m;
}

// The module, loaded on the first call; a failed load is tried again on a later call.
const detail::ImagingSdkModule &module() {
    static std::mutex lock;
    static const detail::ImagingSdkModule *loaded = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!loaded) {
        std::string why;
        loaded = openModule(why);
        if (!loaded)
            throw std::runtime_error("imaging library not available: " + why);
    }
    return *loaded;
}

} // namespace

std::shared_ptr<IGdPictureFactory> CreateRealGdPictureSdk() {
    return module().CreateFactory();
}

namespace detail {

bool DrawDocumentIcon(uint8_t *Pixels, int32_t PixelWidth, int32_t PixelHeight, int32_t Stride,
                      double Left, double Top, double Width, double Height,
                      const std::string &Label, const double BandRgb[3]) {
    return module().DrawDocumentIcon(Pixels, PixelWidth, PixelHeight, Stride, Left, Top, Width,
                                     Height, Label, BandRgb);
}

} // namespace detail

} // namespace nv::sdk
