// RFC 4648 Base64 encoder and a tolerant decoder of the internal cipher set.
#include "system/internal/nvCipherToolsEvo3_base64.h"

#include "foundation/nvBase64Codec.h"

namespace nv::internal {

AnsiString TnvBase64::StrToBase64(const AnsiString &InText, bool Format) {
    return base64Encode(InText, Format);
}

AnsiString TnvBase64::Base64ToStr(const AnsiString &InText) {
    return nv::base64DecodeLenient(InText);
}

} // namespace nv::internal
