// HTML to text over arbitrary bytes (read as UTF-8): must never crash, hang or leak.
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::String html =
        nv::Utf8ToString(std::string_view(reinterpret_cast<const char *>(data), size));
    nv::TnvStrings::HtmlToText(html);
    return 0;
}
