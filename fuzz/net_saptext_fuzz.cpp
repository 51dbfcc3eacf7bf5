// SAP values as they come back from the RFC library: texts read into every Variant type, and
// query conditions split into rows.
#include "net/nvSAPEvo3.h"

#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::AnsiString bytes(reinterpret_cast<const char *>(data), size);
    const nv::String text = nv::AnsiToString(bytes);
    const uint16_t varTypes[] = {
        2, 3, 4, 5, 6, 7, 11, 16, 17, 18, 19, 20, 256, 258, nv::GetBcdVarType()};
    for (uint16_t vt : varTypes)
        for (nv::RfcType rfc : {nv::RfcType_Char, nv::RfcType_Date, nv::RfcType_Time}) {
            try {
                nv::TnvSapHelper::VarToSapStr(nv::TnvSapHelper::SapStrToVar(text, vt, rfc));
            } catch (const nv::EVariantOverflowError &) {
                // A number beyond the range of the type (currency).
            }
        }
    size_t total = 0;
    for (const nv::String &row : nv::SplitSapOptions(text)) {
        if (row.size() > 72)
            __builtin_trap();
        total += row.size();
    }
    if (total > text.size())
        __builtin_trap();
    return 0;
}
