// The replace rule of the global functions Replace and WideReplace, on 8-bit or wide text.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <string>
#include <string_view>

namespace nv::common_functions {

// One pass: every occurrence of Old (scanned left to right, never overlapping) becomes New.
// Nothing changes when Old or Text is empty or when SameNoCase(Old, New). False when nothing
// changed.
template <class S, class SameNoCase>
bool replacePass(S &Text, const S &Old, const S &New, SameNoCase sameNoCase) {
    if (Old.empty() || Text.empty() || sameNoCase(Old, New))
        return false;
    using View = std::basic_string_view<typename S::value_type>;
    const View text(Text);
    size_t p = text.find(Old);
    if (p == View::npos)
        return false;
    S out;
    out.reserve(New.size() <= Old.size() ? Text.size() : Text.size() + Text.size() / 4);
    size_t from = 0;
    do {
        out.append(text.substr(from, p - from));
        out.append(New);
        from = p + Old.size();
        p = text.find(Old, from);
    } while (p != View::npos);
    out.append(text.substr(from));
    Text.swap(out);
    return true;
}

// Replace / WideReplace: unchanged when Old equals New; one pass when New contains Old;
// otherwise passes while the text holds Old. A pass that does not make the text shorter ends
// the loop, so a replacement that rebuilds Old ('aab', 'ab', 'bbaa') cannot grow without end.
template <class S, class SameNoCase>
S replaceAll(S Text, const S &Old, const S &New, SameNoCase sameNoCase) {
    if (Old == New)
        return Text;
    if (!Old.empty() && New.find(Old) != S::npos) {
        replacePass(Text, Old, New, sameNoCase);
        return Text;
    }
    for (;;) {
        const size_t before = Text.size();
        if (!replacePass(Text, Old, New, sameNoCase) || Text.size() >= before)
            return Text;
    }
}

// Whether every code unit is 7-bit: then the 8-bit and the wide rule give the same result on
// the bytes, and the system code page maps them to themselves.
inline bool allAscii(std::u16string_view s) {
    size_t i = 0;
    char16_t acc = 0;
#ifdef __SSE2__
    __m128i v = _mm_setzero_si128();
    for (; i + 8 <= s.size(); i += 8)
        v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i)));
    if (_mm_movemask_epi8(_mm_and_si128(v, _mm_set1_epi16(int16_t(0xFF80)))) != 0)
        return false;
#endif
    for (; i < s.size(); ++i)
        acc |= s[i];
    return acc < 0x80;
}

// 7-bit wide text as bytes, and back.
inline std::string narrowAscii(std::u16string_view s) {
    std::string out(s.size(), '\0');
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.data() + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < s.size(); ++i)
        out[i] = static_cast<char>(s[i]);
    return out;
}

inline std::u16string widenAscii(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.data() + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.data() + i + 8),
                         _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

} // namespace nv::common_functions
