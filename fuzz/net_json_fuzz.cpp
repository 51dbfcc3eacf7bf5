// Fuzz target of the JSON parser: the bytes in UTF-8 mode, in single-byte mode and as UTF-16
// text. Whatever parses must write ASCII text that parses again to the same text.
#include "net/nvDBXJSONEx.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace nv;
    if (size > (1u << 20))
        return 0;
    for (const bool utf8 : {true, false}) {
        try {
            JSONPtr<TJSONValue> v(TJSONObject::ParseJSONValue(data, size, 0, int32_t(size), utf8));
            if (!v)
                continue;
            const String text = v->ToString();
            for (const char16_t c : text)
                if (c >= 128)
                    std::abort();
            JSONPtr<TJSONValue> again(TJSONObject::ParseJSONValue(StringView(text)));
            if (!again || again->ToString() != text)
                std::abort();
            JSONPtr<TJSONAncestor> copy(v->Clone());
            TBytes bytes;
            if (copy->ToBytes(bytes, 0) > copy->EstimatedByteSize())
                std::abort();
        } catch (const TJSONException &) {
        }
    }
    // The same bytes as UTF-16 code units.
    String units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    JSONPtr<TJSONValue> w(TJSONObject::ParseJSONValue(StringView(units)));
    // The object parse appends to an existing object.
    TBytes b(data, data + size);
    JSONPtr<TJSONObject> o(new TJSONObject);
    try {
        o->Parse(b, 0);
    } catch (const TJSONException &) {
    }
    return 0;
}
