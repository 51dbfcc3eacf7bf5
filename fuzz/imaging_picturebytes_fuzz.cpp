// Icon and JPEG pictures from bytes: must never crash, hang or read outside the input.
#include "imaging/nvGraphics.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::RawByteString bytes(reinterpret_cast<const char *>(data), size);
    nv::TnvGraphics::StringToIcon(bytes);
    nv::TnvGraphics::StringToJpegImage(bytes);
    return 0;
}
