// TnvNet: percent and URL-part escaping, template substitution, XML text preparation and the
// raw-header value lookup.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/nvText.h"
#include "system/internal/nvCipherToolsEvo3.h"

#include <array>

namespace nv {

using namespace net_detail;

namespace {

// Plain ASCII ranges, independent of the locale. Bytes from 128 up fail the test, so the parts of
// a multi-byte UTF-8 character get escaped.
bool isAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes EncodeUrlPartW escapes, in the order of its passes: 0-31, the 29 signs, 127-255.
const std::array<unsigned char, 190> &escapeTable() {
    static const std::array<unsigned char, 190> table = [] {
        // The size must match the three loops: 32 control bytes, 29 signs and 129 high bytes make
        // 190. A sign added below needs a larger array, or the last write runs past its end.
        std::array<unsigned char, 190> t{};
        size_t n = 0;
        for (int c = 0; c < 32; ++c)
            t[n++] = static_cast<unsigned char>(c);
        for (char c : std::string_view(" !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"))
            t[n++] = static_cast<unsigned char>(c);
        for (int c = 127; c < 256; ++c)
            t[n++] = static_cast<unsigned char>(c);
        return t;
    }();
    return table;
}

} // namespace

// Works on the bytes as given, without a conversion to UTF-8, and in a single pass: "a b" becomes
// "a%20b". Even "/", ":" and "~" are escaped, unlike in PercentEncode.
AnsiString TnvNet::EncodeUrlPart(const AnsiString &Url) {
    AnsiString out;
    out.reserve(Url.size());
    for (char ch : Url) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '_')
            out += ch;
        else
            AppendEscape(out, c);
    }
    return out;
}

AnsiString TnvNet::EncodeUrlPartW(const String &Url) {
    AnsiString text = StringToUtf8(Url);
    // One pass per table entry; the "%" pass escapes the escapes written before it, which
    // DecodeUrlPart's descending passes undo.
    for (unsigned char b : escapeTable()) {
        // Bytes that do not occur cost one search and no rebuilding. The order shows in the
        // result: the blank comes before "%", so "a b" ends as "a%2520b", while "&" comes after it
        // and "a&b" ends as "a%26b".
        if (text.find(char(b)) == AnsiString::npos)
            continue;
        AnsiString esc;
        AppendEscape(esc, b);
        text = ReplaceAll(text, std::string_view(reinterpret_cast<const char *>(&b), 1), esc);
    }
    return text;
}

AnsiString TnvNet::DecodeUrlPart(const AnsiString &Text) {
    return internal::UrlDecodeChars(Text);
}

AnsiString TnvNet::PercentEncode(const String &Text) {
    AnsiString out;
    // One pass over the UTF-8 bytes, so "%" is escaped once. Slashes and colons stay, which keeps
    // a path readable: "a b/c:d" gives "a%20b/c:d".
    for (char ch : StringToUtf8(Text)) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~')
            out += ch;
        else
            AppendEscape(out, c);
    }
    return out;
}

String TnvNet::PercentDecode(const AnsiString &Text) {
    AnsiString out;
    out.reserve(Text.size());
    size_t i = 0;
    const size_t n = Text.size();
    while (i < n) {
        char c = Text[i];
        // A "%" that ends the text has no digits after it and is copied as it is.
        if (c != '%' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        // "%uXXXX": a UTF-16 code unit as UTF-8.
        if (n - i - 1 >= 5 && (Text[i + 1] == 'u' || Text[i + 1] == 'U')) {
            // "%u0041" gives v = 65, the letter A, and moves on by six. After a bad digit the code
            // falls through to the short form, where "u" is no digit either, so the "%" is copied
            // literally.
            int v = 0;
            bool ok = true;
            for (size_t k = 2; k < 6 && ok; ++k) {
                int h = platform::hex_digit_value(Text[i + k]);
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (ok) {
                out += StringToUtf8(String(1, char16_t(v)));
                i += 6;
                continue;
            }
        }
        // "%X" or "%XX": up to two hexadecimal digits.
        size_t digits = std::min<size_t>(2, n - i - 1);
        int v = 0;
        bool ok = true;
        for (size_t k = 1; k <= digits && ok; ++k) {
            int h = platform::hex_digit_value(Text[i + k]);
            ok = h >= 0;
            v = v * 16 + h;
        }
        if (ok) {
            out += char(v);
            i += 1 + digits;
        } else {
            out += c;
            ++i;
        }
    }
    // Converted once at the end, because one character may be spread over several escapes, as in
    // "%C3%A9".
    return Utf8ToString(out);
}

AnsiString TnvNet::ApplyStyle(const TnvDictionary<String, Variant> &StyleDefinition,
                              const AnsiString &CSSorJavaScript) {
    const std::string_view text = CSSorJavaScript;
    AnsiString out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t start = text.find("[@", pos);
        if (start == std::string_view::npos)
            break;
        // The first "]" ends the token, so a default text cannot contain one.
        size_t close = text.find(']', start + 2);
        if (close == std::string_view::npos)
            break; // no later token can close either
        std::string_view inner = text.substr(start + 2, close - start - 2);
        size_t paren = inner.find('(');
        // The name is looked up in upper case. For "[@main(#fff)]" the name is MAIN and the
        // default "#fff"; without a parenthesis the whole inner text is the name.
        String name = AnsiToString(UpperAscii(inner.substr(0, paren)));
        AnsiString def;
        if (paren != std::string_view::npos && inner.size() > paren + 1 && inner.back() == ')')
            def = AnsiString(inner.substr(paren + 1, inner.size() - paren - 2));
        out.append(text.substr(pos, start - pos));
        Variant value;
        // A defined name wins over the default. With neither a definition nor a default the token
        // simply disappears.
        if (StyleDefinition.TryGetValue(name, value))
            out += StringToAnsi(TnvTypes::VarToStr(value));
        else
            out += def;
        // Scanning resumes after the token, never inside the replacement.
        pos = close + 1;
    }
    // Takes the rest after the last token, including a "[@" that is not closed.
    out.append(text.substr(pos));
    return out;
}

bool TnvNet::PrepareXMLString(String &Data, bool IsCData) {
    try {
        String out;
        out.reserve(Data.size());
        for (char16_t c : Data) {
            // Control characters become blanks even inside CDATA, and a tab is one of them; only
            // CR and LF pass.
            if (c < 32 && c != 13 && c != 10) {
                out += u' ';
                continue;
            }
            if (!IsCData) {
                // Each continue goes on with the outer loop and so skips the plain append below.
                // Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
                switch (c) {
                case u'&':
                    out += u"&amp;";
                    continue;
                case u'<':
                    out += u"&lt;";
                    continue;
                case u'>':
                    out += u"&gt;";
                    continue;
                case u'"':
                    out += u"&quot;";
                    continue;
                case u'\'':
                    out += u"&apos;";
                    continue;
                default:
                    break;
                }
            }
            out += c;
        }
        Data = std::move(out);
        return true;
    } catch (const std::exception &) {
        // Text that does not convert answers False and leaves Data as it was.
        return false;
    }
}

AnsiString TnvNet::GetHttpRawHeaderValue(const AnsiString &Param, const AnsiString &Header) {
    const std::string_view name = TrimBytes(Param);
    if (name.empty())
        return {};
    const std::string_view text = Header;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // The name at the start of the line, then blanks, then ":".
        if (FindNoCase(line.substr(0, name.size()), name) == 0) {
            // Demanding the colon after the name and blanks keeps "Content" from matching a
            // "Content-Type" line. The first matching line gives the value.
            size_t p = name.size();
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
                ++p;
            if (p < line.size() && line[p] == ':')
                return AnsiString(TrimBytes(line.substr(p + 1)));
        }
        lineStart = lineEnd + 1;
    }
    return {};
}

} // namespace nv
