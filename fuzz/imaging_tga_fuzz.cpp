// TGA reader over arbitrary bytes: must never crash, hang or read outside the input.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::sdk::SetPixelBudget(uint64_t(4096) * 4096);
    nv::sdk::GdPictureStatus status;
    nv::sdk::detail::ReadTGA(data, size, status);
    return 0;
}
