// Compressed strings: any bytes decompress or raise a library exception (never a huge
// allocation); what decompresses compresses and decompresses back to itself, and so do the
// input bytes themselves.
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "fuzz/fuzz_input.h"

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const AnsiString bytes(reinterpret_cast<const char *>(data), size);
    try {
        const AnsiString plain = TnvStringsCompress::DecompressString(bytes);
        if (TnvStringsCompress::DecompressString(TnvStringsCompress::CompressString(plain)) !=
            plain)
            fuzz::fail("decompressed string does not survive a round trip");
    } catch (const Exception &) {
    }
    if (TnvStringsCompress::DecompressString(TnvStringsCompress::CompressString(bytes)) != bytes)
        fuzz::fail("compressed string does not decompress to its input");
    return 0;
}
