// JBIG2 reader over arbitrary bytes: must never crash, hang or exceed its memory cap.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::sdk::SetPixelBudget(uint64_t(4096) * 4096);
    nv::sdk::GdPictureStatus status;
    nv::sdk::detail::ReadJBIG2(data, size, status);
    return 0;
}
