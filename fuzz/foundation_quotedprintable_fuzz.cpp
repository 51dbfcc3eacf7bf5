// Both quoted-printable decoders over arbitrary bytes.
#include "foundation/nvStrings.h"

#include <cstddef>
#include <cstdint>

// Gives the same bytes to both decoders, zero bytes included because the length is explicit;
// results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::AnsiString text(reinterpret_cast<const char *>(data), size);
    nv::TnvStrings::ReplaceQuotedPrintable(text);
    nv::TnvStrings::ReplaceQuotedPrintableSimple(text);
    return 0;
}
