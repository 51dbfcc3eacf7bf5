// Lossless JPEG turns over arbitrary bytes (the first byte chooses the turn): must never
// crash, hang or read outside the input.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    nv::sdk::SetPixelBudget(uint64_t(2048) * 2048);
    std::vector<uint8_t> out;
    nv::sdk::detail::JpegRotateBuffer(data + 1, size - 1, uint32_t(data[0] % 4), out);
    return 0;
}
