// Opening a system library on first use: dlopen once per library object.
#include "platform/nvSharedLibrary.h"

#include <cstdio>
#include <dlfcn.h>

namespace nv::platform {

bool SharedLibrary::load() {
    std::call_once(once_, [this] {
        open();
        if (!ok_ && facility_)
            std::fprintf(stderr, "%s is not available: %s\n", facility_, error_.c_str());
    });
    return ok_;
}

void SharedLibrary::open() {
    const int mode = RTLD_NOW | (global_ ? RTLD_GLOBAL : RTLD_LOCAL);
    // A library the process holds already (a dependency of another one) is taken as it is.
    void *h = dlopen(so_name_, mode | RTLD_NOLOAD);
    if (!h)
        h = dlopen(so_name_, mode);
    if (!h) {
        const char *why = dlerror();
        error_ = std::string(so_name_) + ": " + (why ? why : "cannot be loaded");
        return;
    }
    for (size_t i = 0; i < count_; ++i) {
        slots_[i] = dlsym(h, names_[i]);
        if (!slots_[i]) {
            error_ = std::string(so_name_) + " lacks " + names_[i];
            for (size_t k = 0; k < count_; ++k)
                slots_[k] = nullptr;
            return;
        }
    }
    ok_ = true;
}

} // namespace nv::platform
