// Requests as the HTTP server reads them, then turned into a request object.
#include "net/nvHTTPServer.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"

#include "foundation/nvExceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Parses the bytes into one request and, only if that succeeds, runs the URI, post-body and
// conversion helpers on it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::TnvHTTPServerRequest req;
    std::string_view raw(reinterpret_cast<const char *>(data), size);
    if (!nv::ParseHTTPServerRequest(raw, 64, 1 << 20, req))
        return 0;
    nv::TnvIndy::GetRequestURI(req);
    nv::TnvIndy::GetPostStreamString(req);
    try {
        // The unique_ptr owns the returned object, so each run frees it and leak checks stay
        // quiet.
        std::unique_ptr<nv::TnvHTTPRequest> r(nv::TnvIndy::GetHTTPRequestObject(req));
    } catch (const nv::Exception &) {
    }
    return 0;
}
