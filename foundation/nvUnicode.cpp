// Conversions between UTF-16, UTF-8, Windows-1252 and code page 850.
#include "foundation/nvUnicode.h"

#include "platform/nvText.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace nv {
namespace {

constexpr char16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Reverse lookup for a 128-entry high table (code unit -> byte, 0 when absent), made at
// compile time: a direct table below U+0100, a sorted list of the characters above.
class ReverseTable {
public:
    constexpr explicit ReverseTable(const char16_t (&high)[128]) {
        for (int i = 0; i < 128; ++i) {
            const char16_t c = high[i];
            const auto b = static_cast<uint8_t>(128 + i);
            if (c < 0x100) {
                low_[c] = b;
                continue;
            }
            size_t k = count_++;
            for (; k > 0 && chars_[k - 1] > c; --k) {
                chars_[k] = chars_[k - 1];
                bytes_[k] = bytes_[k - 1];
            }
            chars_[k] = c;
            bytes_[k] = b;
        }
    }
    uint8_t operator[](char16_t c) const {
        if (c < 0x100)
            return low_[c];
        const auto end = chars_.begin() + static_cast<std::ptrdiff_t>(count_);
        const auto it = std::lower_bound(chars_.begin(), end, c);
        return it != end && *it == c ? bytes_[static_cast<size_t>(it - chars_.begin())] : 0;
    }

private:
    std::array<uint8_t, 0x100> low_{};
    std::array<char16_t, 128> chars_{};
    std::array<uint8_t, 128> bytes_{};
    size_t count_ = 0;
};

constexpr ReverseTable kCp1252Reverse(kCp1252High);
constexpr ReverseTable kCp850Reverse(kCp850High);

String decodeSingleByte(std::string_view s, const char16_t (&high)[128]) {
    String out;
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<uint8_t>(s[i]);
        out[i] = b < 128 ? static_cast<char16_t>(b) : high[b - 128];
    }
    return out;
}

AnsiString encodeSingleByte(StringView s, const ReverseTable &rev) {
    AnsiString out;
    out.resize(s.size());
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c < 128) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        // A surrogate pair is one character: one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
            ++i;
        uint8_t b = rev[c];
        out[n++] = b ? static_cast<char>(b) : '?';
    }
    out.resize(n);
    return out;
}

} // namespace

String Utf8ToString(std::string_view s) {
    return platform::utf8_to_utf16(s);
}

std::string StringToUtf8(StringView s) {
    return platform::utf16_to_utf8(s);
}

bool TryUtf8ToString(std::string_view s, String &out) {
    return platform::try_utf8_to_utf16(s, out);
}
bool TryStringToUtf8(StringView s, std::string &out) {
    return platform::try_utf16_to_utf8(s, out);
}

bool IsValidUtf8(std::string_view s) {
    return platform::is_valid_utf8(s);
}

String AnsiToString(std::string_view s) {
    return decodeSingleByte(s, kCp1252High);
}
AnsiString StringToAnsi(StringView s) {
    return encodeSingleByte(s, kCp1252Reverse);
}
String OemToString(std::string_view s) {
    return decodeSingleByte(s, kCp850High);
}
AnsiString StringToOem(StringView s) {
    return encodeSingleByte(s, kCp850Reverse);
}

String BytesToLatin1(std::string_view s) {
    String out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<uint8_t>(s[i]);
    return out;
}

} // namespace nv
