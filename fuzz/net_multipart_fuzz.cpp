// Multipart bodies: the parser and the lookups on what it found.
#include "net/nvNet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::AnsiString body(reinterpret_cast<const char *>(data), size);
    nv::TMultiParts parts;
    nv::TnvNet::ParseMultiPartData(body, parts, size % 2 == 0);
    for (auto &p : parts) {
        nv::TnvNet::GetMultiPartData(parts, p.Name, "");
        nv::TnvNet::GetMultiPartHeaderValue(p, u"Content-Type", u"");
    }
    return 0;
}
