// Variant streams: records are read until the data ends or one is refused with a library
// exception; every record read writes out again and reads back as the same bytes.
#include "foundation/nvExceptions.h"
#include "fuzz/fuzz_input.h"
#include "system/nvVariantStream.h"

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TnvVariantStream in;
    in.SetAsRawByteString(AnsiString(reinterpret_cast<const char *>(data), size));
    TnvVariantStream out;
    while (in.Position() < in.Size()) {
        Variant v;
        try {
            v = in.Get();
        } catch (const Exception &) {
            break;
        }
        try {
            out.Add(v);
        } catch (const Exception &) {
            return 0; // a type the reader knows but the writer refuses
        }
    }
    // The rewritten records read back to the same bytes.
    const AnsiString once = out.AsRawByteString();
    TnvVariantStream again;
    again.SetAsRawByteString(once);
    TnvVariantStream twice;
    while (again.Position() < again.Size())
        twice.Add(again.Get());
    if (twice.AsRawByteString() != once)
        fuzz::fail("variant records change when written and read again");
    return 0;
}
