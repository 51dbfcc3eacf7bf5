// Text helpers of the platform layers: UTF-8 / UTF-16 conversion, case folding for
// case-insensitive names, the texts of enumerations, the lines of a text, and decoding of files
// that carry a byte-order mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nv::platform {

// UTF-8 to UTF-16; invalid or truncated sequences, overlong forms and encoded surrogates each
// become U+FFFD. Never reads past the input.
std::u16string utf8_to_utf16(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
// Strict forms: false (and out unchanged) when the input is not well-formed.
bool try_utf8_to_utf16(std::string_view s, std::u16string &out);
bool try_utf16_to_utf8(std::u16string_view s, std::string &out);
// True when s is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);
// A name (a file's, a path) as a terminal or a log may show it: its bytes as they are, but a
// control character (below U+0020 but the tab, and U+007F) and a byte that is no part of
// well-formed UTF-8 written "\xNN", one of U+0080..U+009F "\u00NN", and a backslash "\\", so
// that nothing of it moves a terminal's cursor or starts a line of its own, and two names that
// differ look different.
std::string shown_name(std::string_view s);
// Windows-1252 bytes to UTF-16 (the five unassigned bytes map to the C1 control of that value).
std::u16string cp1252_to_utf16(std::string_view s);

// Simple case mapping of a Latin-1 character (U+0000..U+00FF), the Unicode database's own: the
// upper case of U+00B5 and U+00FF lies outside Latin-1 (U+039C, U+0178), U+00DF has none.
constexpr char16_t latin1_upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    return c == 0xB5 ? u'\u039C' : c == 0xFF ? u'\u0178' : c;
}
constexpr char16_t latin1_lower(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

// Value of a hexadecimal digit (either case) of any character type, or -1.
template <typename Char> constexpr int hex_digit_value(Char c) {
    if (c >= Char('0') && c <= Char('9'))
        return int(c - Char('0'));
    if (c >= Char('A') && c <= Char('F'))
        return int(c - Char('A')) + 10;
    if (c >= Char('a') && c <= Char('f'))
        return int(c - Char('a')) + 10;
    return -1;
}

// The text of an enumeration's value from its table of texts, one for each value from 0 to Last
// in order; otherwise for any other value.
template <auto Last, size_t N>
constexpr const char *enum_text(decltype(Last) value, const char *const (&texts)[N],
                                const char *otherwise) {
    static_assert(N == static_cast<size_t>(Last) + 1, "a text for each value");
    const auto at = static_cast<size_t>(value);
    return at < N ? texts[at] : otherwise;
}

// Key used to compare names without regard to case: simple upper-case mapping per code point.
std::u16string fold_name(std::u16string_view s);
// True when a and b are equal ignoring case (same mapping as fold_name).
bool names_equal(std::u16string_view a, std::u16string_view b);

// The lines of a text, each without its '\n'; a last line without one counts, an empty text has
// none. The views point into text.
std::vector<std::string_view> split_lines(std::string_view text);

// Encoding a text file was found in.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Ansi };

// Decodes file bytes: a UTF-8, UTF-16LE or UTF-16BE byte-order mark decides; without one, valid
// UTF-8 is taken as UTF-8 and anything else as Windows-1252. Reports the encoding found.
std::u16string decode_text_file(std::string_view bytes, TextEncoding *found = nullptr);
// Encodes text for a file in the given encoding (with its byte-order mark where it has one).
// Ansi writes Windows-1252; characters outside it become '?'.
std::string encode_text_file(std::u16string_view text, TextEncoding enc);

} // namespace nv::platform
