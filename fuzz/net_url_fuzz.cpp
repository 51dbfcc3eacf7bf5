// URLs, escapes and address lists.
#include "net/nvNet.h"

#include "foundation/nvUnicode.h"

#include <cstddef>
#include <cstdint>

// Feeds one input to the URL, escape, address-list and style helpers, as raw bytes or converted
// text, and ignores what they return. Nothing is caught here, so an exception leaving a helper
// counts as a crash. The address check reuses the ranges just filled from that text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nv::AnsiString bytes(reinterpret_cast<const char *>(data), size);
    const nv::String text = nv::AnsiToString(bytes);
    nv::TnvNet::GetServerFromUrl(text);
    nv::TnvNet::GetPortFromUrl(text);
    nv::TnvNet::GetPathFromUrl(text);
    nv::TnvNet::PercentDecode(bytes);
    nv::TnvNet::DecodeUrlPart(bytes);
    nv::TnvNet::PercentEncode(text);
    nv::TnvNet::EncodeUrlPartW(text);
    nv::TnvIPRanges ranges;
    nv::TnvNet::GetIPListFromStr(text, ranges);
    nv::TnvNet::IsIPInRange(text, ranges);
    nv::TnvDictionary<nv::String, nv::Variant> style;
    style.AddOrSetValue(u"A", nv::Variant(nv::String(u"[@A(x)]")));
    nv::TnvNet::ApplyStyle(style, bytes);
    return 0;
}
