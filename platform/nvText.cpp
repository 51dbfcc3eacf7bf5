// Text helpers of the platform layers: UTF conversions, case folding, BOM detection.
#include "platform/nvText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace nv::platform {

namespace {

// Converts text between UTF-8, UTF-16 and code page 1252, folds names for comparison, and reads
// and writes whole text files in these encodings. The two conversion templates do the main work:
// the plain entry points put U+FFFD for what is invalid, while the try_ ones return false.
// decode_text_file chooses an encoding from the bytes and reports it, so that encode_text_file can
// write the text back in the same one. fold_name gives the comparison form of a name, and
// names_equal reaches its answer mostly without building that form.
constexpr char16_t kReplacement = 0xFFFD;

void append_code_point(std::u16string &out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, whose upper
        // bits 0x3D give D83D and lower bits 0x200 give DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length and sets cp, or 0 when invalid
// (then the caller consumes exactly one byte).
size_t decode_utf8_at(std::string_view s, size_t i, uint32_t &cp) {
    auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // The smallest code point that needs this length; the last test uses it to refuse overlong
    // forms such as C0 80, which would decode to 0.
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte without its lead, or a byte from F8 up, which starts no sequence.
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and anything past U+10FFFF. cp has been written by then,
    // so a caller may use it only when the length is not 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Forced inline into each entry point: one shared out-of-line copy ran the ASCII path about
// 1.5 times slower.
template <bool Strict>
[[gnu::always_inline]] inline bool utf8_to_16(std::string_view s, std::u16string &out) {
    // A UTF-8 text never has more UTF-16 code units than bytes: size once, shrink at the end.
    std::u16string r(s.size(), u'\0');
    // Writing through o needs no bounds test: an invalid byte becomes one unit, and a four-byte
    // form becomes two.
    char16_t *o = r.data();
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t chunk;
            // memcpy reads the eight bytes at any alignment. The mask then tests the top bit of
            // each, so byte order does not matter.
            std::memcpy(&chunk, p + i, 8);
            if (chunk & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                *o++ = p[i + k];
            i += 8;
        }
        if (i >= n)
            break;
        // Takes the ASCII bytes that stand before a non-ASCII one in a group of eight, and the
        // last few of the text.
        if (p[i] < 0x80) {
            *o++ = p[i++];
            continue;
        }
        // The two-byte test starts at C2 because C0 and C1 could only begin overlong forms. For
        // example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        const uint8_t b0 = p[i];
        // Two- and three-byte forms of the BMP inline; the rest through the checked decoder.
        if (b0 >= 0xC2 && b0 < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if ((b0 & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
            (p[i + 2] & 0xC0) == 0x80) {
            uint32_t c3 = ((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            // An overlong form or a surrogate is not taken here; it falls through to
            // decode_utf8_at, which rejects it.
            if (c3 >= 0x800 && (c3 < 0xD800 || c3 > 0xDFFF)) {
                *o++ = static_cast<char16_t>(c3);
                i += 3;
                continue;
            }
        }
        uint32_t cp;
        size_t len = decode_utf8_at(s, i, cp);
        if (len == 0) {
            // The result is built in r and moved out only at the end, so a failure leaves out
            // untouched.
            if (Strict)
                return false;
            *o++ = 0xFFFD;
            // Only one byte is given up, so decoding resumes at the very next one: a text ending
            // in the cut sequence E2 82 yields two U+FFFD.
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            *o++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += len;
    }
    r.resize(static_cast<size_t>(o - r.data()));
    out = std::move(r);
    return true;
}

template <bool Strict>
[[gnu::always_inline]] inline bool utf16_to_8(std::u16string_view s, std::string &out) {
    // Written through a pointer (a push_back per byte cost more than the conversion). There
    // is always room for one byte per code unit still to come, so ASCII needs no test; a
    // longer form makes room first.
    const size_t n = s.size();
    std::string r(n, '\0');
    char *o = r.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
            continue;
        }
        const size_t used = static_cast<size_t>(o - r.data());
        // Room for the longest form, four bytes, plus one byte for each unit still to come, which
        // is what lets the ASCII path skip the test. For three euro signs the needs are 7, 9 and
        // 11 bytes, and the buffer grows to 7, 10 and 15 before the final cut to 9.
        const size_t need = used + 4 + (n - i);
        if (need > r.size()) {
            r.resize(std::max(need, r.size() + r.size() / 2));
            // The resize may have moved the buffer, so o is set again from the saved offset.
            o = r.data() + used;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of i skips the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            } else {
                if (Strict)
                    return false;
                cp = 0xFFFD;
            }
        }
        if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    r.resize(static_cast<size_t>(o - r.data()));
    out = std::move(r);
    return true;
}

// Entry k is the character of byte 0x80 + k, used in both directions. Where an entry equals its
// own byte, as 0x0081 does at index 1, that byte survives a round trip.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char to_cp1252(char16_t c) {
    // The range 0x80 to 0x9F is left to the table; a character found in neither place becomes '?'
    // and cannot be recovered.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (size_t k = 0; k < kCp1252High.size(); ++k)
        if (kCp1252High[k] == c)
            return static_cast<char>(0x80 + k);
    return '?';
}

// Calls f(code point) for every code point of a UTF-16 text (unpaired surrogates as U+FFFD).
template <typename F> void for_each_code_point(std::u16string_view s, F &&f) {
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        f(c);
    }
}

} // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    utf8_to_16<false>(s, out);
    return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
    std::string out;
    utf16_to_8<false>(s, out);
    return out;
}

bool try_utf8_to_utf16(std::string_view s, std::u16string &out) {
    return utf8_to_16<true>(s, out);
}

bool try_utf16_to_utf8(std::u16string_view s, std::string &out) {
    return utf16_to_8<true>(s, out);
}

// Uses the same decoder as the conversions, so a text accepted here converts without any
// replacement for invalid bytes.
bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        const size_t len = decode_utf8_at(s, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// Makes a name printable without hiding what it holds. Invalid bytes and control characters are
// escaped, except the tab, and a backslash is doubled so that real text cannot pass for an escape.
std::string shown_name(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    const auto escaped = [&](uint8_t b) {
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    };
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t len = decode_utf8_at(s, i, cp);
        if (len == 0) {
            escaped(static_cast<uint8_t>(s[i++]));
            continue;
        }
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F) {
            escaped(static_cast<uint8_t>(cp));
        } else if (cp >= 0x80 && cp < 0xA0) {
            out += "\\u00";
            out.push_back(kHex[cp >> 4]);
            out.push_back(kHex[cp & 15]);
        } else if (cp == '\\') {
            out += "\\\\";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::u16string cp1252_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto b = static_cast<uint8_t>(ch);
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return out;
}

// Maps each code point to one upper-case code point, through latin1_upper below 0x100 and ICU
// above. An unpaired surrogate folds to U+FFFD.
std::u16string fold_name(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](uint32_t cp) {
        append_code_point(out, cp < 0x100
                                   ? latin1_upper(static_cast<char16_t>(cp))
                                   : static_cast<uint32_t>(u_toupper(static_cast<UChar32>(cp))));
    });
    return out;
}

bool names_equal(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false; // simple mappings keep BMP/supplementary membership, so lengths match
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i] < 0x100 && b[i] < 0x100) {
            if (latin1_upper(a[i]) != latin1_upper(b[i]))
                return false;
            continue;
        }
        // A unit from 0xD800 up may be half of a pair, which u_toupper cannot map alone, so the
        // whole names are folded and compared. A plain mismatch also ends here and gets its answer
        // from fold_name.
        if (a[i] >= 0xD800 || b[i] >= 0xD800 || u_toupper(a[i]) != u_toupper(b[i]))
            return fold_name(a) == fold_name(b);
    }
    return true;
}

// Cuts at '\n' alone, so a '\r' before it stays in the line. "a\n" gives one line, "a\n\nb" gives
// three, and an empty text none. The lines are views into text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::u16string decode_text_file(std::string_view bytes, TextEncoding *found) {
    auto set = [&](TextEncoding e) {
        if (found)
            *found = e;
    };
    // The marks are tested first because EF BB BF is itself valid UTF-8 and would otherwise stay
    // in the text as U+FEFF.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        set(TextEncoding::Utf8Bom);
        return utf8_to_utf16(bytes.substr(3));
    }
    if (bytes.size() >= 2 &&
        (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        const bool le = bytes[0] == '\xFF';
        set(le ? TextEncoding::Utf16LE : TextEncoding::Utf16BE);
        std::u16string out;
        out.reserve(bytes.size() / 2);
        // Starts after the two bytes of the mark; an odd byte at the end is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<uint8_t>(bytes[le ? i : i + 1]);
            const auto hi = static_cast<uint8_t>(bytes[le ? i + 1 : i]);
            out.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return out;
    }
    // Without a mark, plain ASCII counts as UTF-8. Only bytes that are not valid UTF-8 are read as
    // code page 1252, which has a character for every byte and so cannot fail.
    if (is_valid_utf8(bytes)) {
        set(TextEncoding::Utf8);
        return utf8_to_utf16(bytes);
    }
    set(TextEncoding::Ansi);
    return cp1252_to_utf16(bytes);
}

// Never reports a loss: UTF-8 gets U+FFFD for an unpaired surrogate and Ansi gets '?' for what it
// cannot hold, while the UTF-16 forms write each unit as it is. A caller that must not lose text
// has to check beforehand.
std::string encode_text_file(std::u16string_view text, TextEncoding enc) {
    std::string out;
    switch (enc) {
    case TextEncoding::Utf8:
        return utf16_to_utf8(text);
    case TextEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + utf16_to_utf8(text);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        const bool le = enc == TextEncoding::Utf16LE;
        out.reserve(2 + text.size() * 2);
        out += le ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out.push_back(le ? lo : hi);
            out.push_back(le ? hi : lo);
        }
        return out;
    }
    case TextEncoding::Ansi:
        out.reserve(text.size());
        for (char16_t c : text)
            out.push_back(to_cp1252(c));
        return out;
    }
    // Reached only when enc matches none of the cases; the result is then empty.
    return out;
}

} // namespace nv::platform
