// Packed device-independent bitmaps to bitmap files: must never crash or read outside the
// block, whatever its header claims.
#include "imaging/nvImaging.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        nv::TnvImaging::PackedDIBToBitmapFile(data, size);
    } catch (const nv::EImagingError &) {
    }
    return 0;
}
