// Linked as the batch runner is (its own copy of the C++ runtime, exported): exceptions cross
// in both directions between it and a C++ library it opens that uses the shared runtime.
// Exits 0 when both arrive where they are caught.
#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

void throwLogicError() {
    throw std::logic_error("from the program");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s library.so\n", argv[0]);
        return 2;
    }
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto *throwIt = reinterpret_cast<void (*)(const std::string &)>(dlsym(h, "nv_boundary_throw"));
    auto *callIt = reinterpret_cast<void (*)(void (*)())>(dlsym(h, "nv_boundary_call"));
    if (!throwIt || !callIt) {
        std::fprintf(stderr, "entries missing\n");
        return 2;
    }
    int caught = 0;
    try {
        throwIt("thrown");
    } catch (const std::exception &e) {
        caught += std::string(e.what()) == "library: thrown";
    }
    try {
        callIt(throwLogicError);
    } catch (const std::runtime_error &e) {
        caught += std::string(e.what()) == "library caught from the program";
    }
    std::printf("%d of 2 exceptions caught\n", caught);
    return caught == 2 ? 0 : 1;
}
