// A C++ library as the program opens them (the imaging module, ICU): linked with the shared
// C++ runtime. It throws to its caller and catches what the caller's callback throws.
#include <stdexcept>
#include <string>

extern "C" __attribute__((visibility("default"))) void nv_boundary_throw(const std::string &what) {
    throw std::runtime_error("library: " + what);
}

extern "C" __attribute__((visibility("default"))) void nv_boundary_call(void (*callback)()) {
    try {
        callback();
    } catch (const std::logic_error &e) {
        throw std::runtime_error(std::string("library caught ") + e.what());
    }
}
