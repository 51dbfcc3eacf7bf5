// JPEG files held as their bytes: the header check and the later decoding must never crash,
// hang or read outside the input.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::sdk::SetPixelBudget(uint64_t(2048) * 2048);
    float xres = 0, yres = 0;
    auto page = nv::sdk::detail::JpegLazyPage(std::vector<uint8_t>(data, data + size), xres, yres);
    if (page) {
        nv::sdk::GdPictureStatus st = nv::sdk::GdPictureStatus::OK;
        page->Decode(st);
    }
    return 0;
}
