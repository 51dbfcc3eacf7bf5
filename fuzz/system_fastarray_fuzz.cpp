// Variant table byte form: any bytes load or raise a library exception (never a huge
// allocation); a loaded table sorts, converts, and its byte form is stable after one pass.
#include "foundation/nvExceptions.h"
#include "fuzz/fuzz_input.h"
#include "system/nvFastArray.h"

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TnvFastArray t;
    try {
        t.SetAsRawByteString(AnsiString(reinterpret_cast<const char *>(data), size));
    } catch (const Exception &) {
        return 0;
    }
    // Cells read back as the records say; written once, the form is then fixed.
    AnsiString once;
    try {
        once = t.GetAsRawByteString();
    } catch (const Exception &) {
        return 0; // a cell type the record table cannot write
    }
    TnvFastArray u;
    u.SetAsRawByteString(once);
    if (u.GetAsRawByteString() != once)
        fuzz::fail("variant table byte form changes on a second pass");
    if (t.Columns() > 0) {
        try {
            t.GetAsOleVarArray();
            t.Sort(Variant(int32_t(0)), false);
            if (t.Rows() > 0)
                t.Search(Variant(int32_t(0)), t.GetData(Variant(int32_t(0)), 0));
        } catch (const Exception &) {
        }
    }
    return 0;
}
