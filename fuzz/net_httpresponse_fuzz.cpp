// Received header lines through the HTTP client's header handling, then the custom-header
// filter; and the same bytes as a caller's raw request header text.
#include "net/nvHttpClient.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    nv::TnvHttpClient client(nv::TnvHttpClientOptions{}, false);
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        if (end == std::string_view::npos)
            end = in.size();
        client.HandleHeaderLine(in.substr(start, end - start + (end < in.size() ? 1 : 0)));
        start = end + 1;
    }
    (void)client.CustomHeaders();
    try {
        client.AddRawHeaders(nv::AnsiString(in));
    } catch (const std::exception &) {
    }
    return 0;
}
