// TIFF header reader over arbitrary bytes: must never crash, hang or read outside the input.
#include "foundation/nvExceptions.h"
#include "imaging/nvTIFF.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::TnvTIFFInfo info;
    try {
        nv::TnvTIFF::ReadTIFFInfoFromMemory(data, size, info);
    } catch (const nv::Exception &) {
        // BigTIFF is refused with an exception
    }
    return 0;
}
