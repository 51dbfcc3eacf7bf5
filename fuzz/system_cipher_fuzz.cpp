// Cipher decoders, URL parameters, the Base64 and DES transports and the script lock: any
// bytes decode or raise a library exception. The first byte picks the decoder; decoded text
// that the matching encoder wrote must decode back.
#include "foundation/nvExceptions.h"
#include "fuzz/fuzz_input.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/internal/nvCipherToolsEvo3_base64.h"
#include "system/internal/nvDES.h"
#include "system/internal/nvScriptTools.h"

#include <sstream>

using namespace nv;
using namespace nv::internal;

namespace {

void des_string(uint8_t choice, const AnsiString &text) {
    TDES des;
    des.CipherMode = static_cast<TCipherMode>(choice % 4);
    des.StringMode = choice & 4 ? smNormal : smEncode;
    des.InitialiseString("fuzz key");
    des.LoadIVString("fuzz iv!");
    AnsiString out;
    des.DecString(text, out);
}

void des_stream(uint8_t choice, const AnsiString &text) {
    TDES des;
    des.CipherMode = static_cast<TCipherMode>(choice % 4);
    des.InitialiseString("fuzz key");
    des.LoadIVString("fuzz iv!");
    std::istringstream in(text);
    std::ostringstream out;
    des.DecStream(in, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const AnsiString text(input.rest());
    try {
        switch (choice % 12) {
        case 0:
            TnvCipher::DecodeString(text, "fuzz key");
            break;
        case 1:
            TnvCipher::DecodePrivateString(text, "fuzz key");
            break;
        case 2: {
            // Never raises; what EncodeLogon wrote decodes back.
            TnvCipher::DecodeLogon(text);
            if (!text.empty() && TnvCipher::DecodeLogon(TnvCipher::EncodeLogon(text)) != text)
                fuzz::fail("logon encoding does not decode back");
            break;
        }
        case 3: {
            TnvCipherEncoding found = nvCIPHENC_None;
            TnvCipher::DecodeUrlParams(text, found);
            break;
        }
        case 4:
            // An escaped "%" followed by hex digits is decoded twice (peers rely on that), so
            // only texts without "%" come back unchanged.
            if (text.find('%') == AnsiString::npos && UrlDecodeChars(UrlEncodeChars(text)) != text)
                fuzz::fail("URL percent coding does not decode back");
            UrlDecodeChars(text);
            break;
        case 5:
            DesTransportDecode(text);
            if (DesTransportDecode(DesTransportEncode(text)) != text)
                fuzz::fail("DES text transport does not decode back");
            break;
        case 6:
            TnvBase64::Base64ToStr(text);
            if (TnvBase64::Base64ToStr(TnvBase64::StrToBase64(text, choice & 16)) != text)
                fuzz::fail("Base64 does not decode back");
            break;
        case 7:
            TnvCipher::DCWEncDecoder(fuzz::utf16le(text));
            break;
        case 8:
            des_string(choice >> 4, text);
            break;
        case 9:
            des_stream(choice >> 4, text);
            break;
        case 10:
            // The script lock never raises.
            TnvScriptTools::UnlockScript(text, true);
            TnvScriptTools::VerifySecuredScript(text);
            TnvScriptTools::GetScriptPassword(text);
            TnvScriptTools::IsScriptProtected(text);
            break;
        case 11: {
            String entry = fuzz::utf16le(text);
            TnvScriptTools::IsR8Script(entry);
            TnvScriptTools::GetSourceLineFromException(entry);
            break;
        }
        }
    } catch (const Exception &) {
    }
    return 0;
}
