// Style-sheet and script minifiers and the XSS filter.
#include "net/nvNet.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <cstddef>
#include <cstdint>

// Runs both minifiers and the filter on the same text; only the filter may raise a library
// exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::String text =
        nv::AnsiToString(std::string_view(reinterpret_cast<const char *>(data), size));
    nv::TnvNet::CompressCSS(text);
    nv::TnvNet::CompressJavaScript(text);
    try {
        // The input length picks this flag: 10 bytes pass true, 11 false.
        nv::TnvNet::XSSProtection(text, true, false, u"", size % 2 == 0, u"");
    } catch (const nv::Exception &) {
    }
    return 0;
}
