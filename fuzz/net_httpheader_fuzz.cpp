// Raw HTTP response headers: parsing into a response, the raw value lookup, gzip bodies.
#include "net/nvNet.h"

#include "foundation/nvExceptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::AnsiString text(reinterpret_cast<const char *>(data), size);
    nv::TnvHTTPResponse r;
    r.SetRawHeader(text);
    r.ParseRawHeader();
    nv::TnvNet::GetHttpRawHeaderValue("Content-Length", text);
    nv::TnvNet::GetHttpRawHeaderValue(text.substr(0, 8), text);
    // The same bytes as a gzip body, under a small limit.
    r.SetContentEncoding(u"gzip");
    r.SetContentText(text);
    r.MaxDecodedSize = 1 << 20;
    try {
        r.DecodeContent();
    } catch (const nv::Exception &) {
    }
    return 0;
}
