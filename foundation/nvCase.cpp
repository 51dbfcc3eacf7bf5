// Simple case mapping over ICU's character properties.
#include "foundation/nvCase.h"

#include "platform/nvText.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <array>

namespace nv {
namespace {

// Latin-1 is by far the most common range: map it through tables made at compile time.
struct Latin1Tables {
    std::array<char16_t, 256> upper{}, lower{};
};
constexpr Latin1Tables makeLatin1Tables() {
    Latin1Tables t;
    for (char16_t c = 0; c < 256; ++c) {
        t.upper[c] = platform::latin1_upper(c);
        t.lower[c] = platform::latin1_lower(c);
    }
    return t;
}
constexpr Latin1Tables kLatin1 = makeLatin1Tables();
constexpr const Latin1Tables &latin1() {
    return kLatin1;
}

template <bool Upper> String mapCase(StringView s) {
    String out(s);
    const auto &t = latin1();
    for (size_t i = 0; i < out.size(); ++i) {
        char16_t c = out[i];
        if (c < 256) {
            out[i] = Upper ? t.upper[c] : t.lower[c];
            continue;
        }
        if (U16_IS_LEAD(c) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
            UChar32 cp = U16_GET_SUPPLEMENTARY(c, out[i + 1]);
            UChar32 m = Upper ? u_toupper(cp) : u_tolower(cp);
            if (m > 0xFFFF) { // stays a pair: same length
                out[i] = U16_LEAD(m);
                out[i + 1] = U16_TRAIL(m);
            }
            ++i;
            continue;
        }
        if (U16_IS_SURROGATE(c))
            continue;
        UChar32 m = Upper ? u_toupper(c) : u_tolower(c);
        if (m <= 0xFFFF && !U16_IS_SURROGATE(m))
            out[i] = static_cast<char16_t>(m);
    }
    return out;
}

template <bool Upper> String mapAscii(StringView s) {
    String out(s);
    for (auto &c : out) {
        if (Upper && c >= u'a' && c <= u'z')
            c = c - u'a' + u'A';
        else if (!Upper && c >= u'A' && c <= u'Z')
            c = c - u'A' + u'a';
    }
    return out;
}

} // namespace

String UpperCaseW(StringView S) {
    return mapCase<true>(S);
}
String LowerCaseW(StringView S) {
    return mapCase<false>(S);
}

char16_t UpperCaseChar(char16_t c) {
    if (c < 256)
        return latin1().upper[c];
    if (U16_IS_SURROGATE(c))
        return c;
    UChar32 m = u_toupper(c);
    return m <= 0xFFFF && !U16_IS_SURROGATE(m) ? static_cast<char16_t>(m) : c;
}

char16_t LowerCaseChar(char16_t c) {
    if (c < 256)
        return latin1().lower[c];
    if (U16_IS_SURROGATE(c))
        return c;
    UChar32 m = u_tolower(c);
    return m <= 0xFFFF && !U16_IS_SURROGATE(m) ? static_cast<char16_t>(m) : c;
}

String AnsiUpperAscii(StringView S) {
    return mapAscii<true>(S);
}
String AnsiLowerAscii(StringView S) {
    return mapAscii<false>(S);
}

} // namespace nv
