// Private Base64 (RFC 4648 alphabet) of the internal cipher set.
#pragma once

#include "foundation/nvBase.h"

namespace nv::internal {

struct TnvBase64 {
    TnvBase64() = delete;
    // Base64 with "=" padding; Format true breaks lines after 76 characters with CR LF (none
    // after the last line). Empty input gives an empty result.
    static AnsiString StrToBase64(const AnsiString &InText, bool Format = false);
    // Decodes, skipping every character outside the alphabet ("=", blanks, line breaks, ...);
    // a final group of 2 or 3 characters gives 1 or 2 bytes, a lone character nothing.
    static AnsiString Base64ToStr(const AnsiString &InText);
};

} // namespace nv::internal
