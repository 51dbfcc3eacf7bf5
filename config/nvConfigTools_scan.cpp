// The direct reader of configuration strings: one pass over the text that fills the entry list
// without building the XML model first. It reads the XML that configuration strings are made
// of (elements, attributes, text with the predefined and ASCII character references, CDATA,
// comments, processing instructions) and gives up on anything else (a DOCTYPE, a compressed
// document, an encoding other than UTF-8, other references, malformed markup, limits near),
// so that the reader over the XML model decides those, with its exact results and messages.
// What it accepts, it reads exactly as that reader does.
#include "config/nvConfigTools.h"
#include "config/nvConfigTools_parse.h"

#include "foundation/nvConversion.h"
#include "foundation/nvUnicode.h"

#include "config/nvBase64.h"

#include <array>
#include <cstring>
#include <emmintrin.h>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

namespace {

enum : uint8_t {
    cfgscan_ws = 1,    // blank, tab, CR, LF
    cfgscan_start = 2, // may start a name
    cfgscan_name = 4,  // may be in a name
    cfgscan_text = 8,  // ends a plain run of element text
    cfgscan_attr = 16, // ends a plain run of an attribute value
};

constexpr std::array<uint8_t, 256> cfgscan_makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t v = 0;
        if (c == 9 || c == 10 || c == 13 || c == 32)
            v |= cfgscan_ws;
        const bool start =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        if (start)
            v |= cfgscan_start | cfgscan_name;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            v |= cfgscan_name;
        if (c == '<' || c == '&' || c == '\r' || c == 0)
            v |= cfgscan_text;
        if (c == '<' || c == '&' || c == '\r' || c == '\n' || c == '\t' || c == 0 || c == '"' ||
            c == '\'')
            v |= cfgscan_attr;
        t[size_t(c)] = v;
    }
    return t;
}

constexpr std::array<uint8_t, 256> cfgscan_classes = cfgscan_makeClasses();

inline bool cfgscan_is(char c, uint8_t cls) {
    return (cfgscan_classes[static_cast<unsigned char>(c)] & cls) != 0;
}

// The n bytes at a equal those at b (names are short: words compared, no library call).
inline bool cfgscan_same(const char *a, const char *b, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 8);
        std::memcpy(&y0, b, 8);
        std::memcpy(&x1, a + n - 8, 8);
        std::memcpy(&y1, b + n - 8, 8);
        return x0 == y0 && x1 == y1;
    }
    if (n >= 4 && n < 8) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The scanner of one document. Every read stops at the NUL after the text's end; a NUL
// inside the text makes it give up.
class CfgScanner {
public:
    CfgScanner(TnvConfigTools::ParseState &st, const AnsiString &doc)
        : st_(st), p_(doc.c_str()), end_(doc.c_str() + doc.size()) {}

    // Reads the document; False when the general reader must decide.
    bool run(String &root, String &hash);

private:
    // Decodes a reference at p_ (on "&") into out; False for one not read here.
    bool reference(std::string &out) {
        const char *s = p_ + 1;
        // The text ends with a NUL, so comparing up to the first difference stays inside it.
        const auto take = [&](const char *lit, size_t n, char c) {
            for (size_t i = 0; i < n; ++i)
                if (s[i] != lit[i])
                    return false;
            out.push_back(c);
            p_ = s + n;
            return true;
        };
        switch (*s) {
        case 'a':
            return take("amp;", 4, '&') || take("apos;", 5, '\'');
        case 'l':
            return take("lt;", 3, '<');
        case 'g':
            return take("gt;", 3, '>');
        case 'q':
            return take("quot;", 5, '"');
        case '#': {
            ++s;
            unsigned value = 0;
            int digits = 0;
            if (*s == 'x') {
                ++s;
                for (;; ++s, ++digits) {
                    const char c = *s;
                    if (c >= '0' && c <= '9')
                        value = value * 16 + unsigned(c - '0');
                    else if ((c | ' ') >= 'a' && (c | ' ') <= 'f')
                        value = value * 16 + unsigned((c | ' ') - 'a' + 10);
                    else
                        break;
                    if (digits > 6)
                        return false;
                }
            } else {
                for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
                    value = value * 10 + unsigned(*s - '0');
                    if (digits > 6)
                        return false;
                }
            }
            if (digits == 0 || *s != ';' || value == 0 || value >= 0x80)
                return false;
            out.push_back(static_cast<char>(value));
            p_ = s + 1;
            return true;
        }
        default:
            return false;
        }
    }

    // Element text from p_ to the next "<" (p_ is left on it): line ends made LF, references
    // decoded. False for what is not read here (a NUL, another reference).
    bool text(std::string_view &out) {
        const char *start = p_;
        skipPlainText();
        if (*p_ == '<') {
            out = std::string_view(start, size_t(p_ - start));
            return true;
        }
        std::string &d = dec_;
        d.assign(start, size_t(p_ - start));
        for (;;) {
            const char c = *p_;
            if (c == '<')
                break;
            if (c == 0)
                return false;
            if (c == '\r') {
                d.push_back('\n');
                ++p_;
                if (*p_ == '\n')
                    ++p_;
            } else if (c == '&') {
                if (!reference(d))
                    return false;
            } else {
                d.push_back(c);
                ++p_;
            }
            const char *run = p_;
            skipPlainText();
            d.append(run, size_t(p_ - run));
        }
        out = d;
        return true;
    }

    // Moves p_ to the next character that ends a plain run of text ("<", "&", CR or NUL),
    // sixteen bytes at a time while that many are left.
    void skipPlainText() {
        const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
        const __m128i cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
        while (end_ - p_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p_));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)));
            const unsigned mask = unsigned(_mm_movemask_epi8(hit));
            if (mask) {
                p_ += __builtin_ctz(mask);
                return;
            }
            p_ += 16;
        }
        while (!cfgscan_is(*p_, cfgscan_text))
            ++p_;
    }

    // Skips text up to the next "<" (p_ is left on it); False at the end.
    bool skipText() {
        while (!cfgscan_is(*p_, cfgscan_text) || *p_ == '&' || *p_ == '\r')
            ++p_;
        return *p_ == '<';
    }

    // CDATA content from p_ (after "<![CDATA[") to "]]>", line ends made LF; p_ is left after
    // "]]>".
    bool cdata(std::string_view &out) {
        const char *start = p_;
        const char *close = std::strstr(p_, "]]>");
        if (!close || close >= end_)
            return false;
        if (std::memchr(start, '\r', size_t(close - start)) == nullptr) {
            out = std::string_view(start, size_t(close - start));
        } else {
            dec_.clear();
            for (const char *s = start; s < close; ++s) {
                if (*s == '\r') {
                    dec_.push_back('\n');
                    if (s + 1 < close && s[1] == '\n')
                        ++s;
                } else {
                    dec_.push_back(*s);
                }
            }
            out = dec_;
        }
        p_ = close + 3;
        return true;
    }

    // Skips a comment or processing instruction at p_ (on "<!--" or "<?"); False when it is
    // neither or does not end.
    bool skipMarkup() {
        if (p_[1] == '?') {
            if (!cfgscan_is(p_[2], cfgscan_start))
                return false;
            const char *close = std::strstr(p_ + 2, "?>");
            if (!close || close >= end_)
                return false;
            p_ = close + 2;
            return true;
        }
        if (p_[1] == '!' && p_[2] == '-' && p_[3] == '-') {
            const char *close = std::strstr(p_ + 4, "-->");
            if (!close || close >= end_)
                return false;
            p_ = close + 3;
            return true;
        }
        return false;
    }

    // "<![CDATA[" at p_ (on "<").
    bool isCdata() const {
        return size_t(end_ - p_) >= 9 && std::memcmp(p_ + 2, "[CDATA[", 7) == 0;
    }

    void skipWs() {
        while (cfgscan_is(*p_, cfgscan_ws))
            ++p_;
    }

    // The attributes of a start tag from p_ (after its name) up to ">" or "/>" into st_.attrs;
    // Open tells which. Decoded values live in attrBuf_ until the next start tag.
    bool attributes(bool &open) {
        rawCount_ = 0;
        attrBuf_.clear();
        for (;;) {
            const char c = *p_;
            if (c == '>') {
                ++p_;
                open = true;
                break;
            }
            if (c == '/') {
                if (p_[1] != '>')
                    return false;
                p_ += 2;
                open = false;
                break;
            }
            if (!cfgscan_is(c, cfgscan_ws))
                return false;
            skipWs();
            if (!cfgscan_is(*p_, cfgscan_start))
                continue; // ">" or "/>" after blanks, or a fault found above
            const char *name = p_;
            while (cfgscan_is(*p_, cfgscan_name))
                ++p_;
            const std::string_view attrName(name, size_t(p_ - name));
            skipWs();
            if (*p_ != '=')
                return false;
            ++p_;
            skipWs();
            const char quote = *p_;
            if (quote != '"' && quote != '\'')
                return false;
            ++p_;
            const char *start = p_;
            while (!cfgscan_is(*p_, cfgscan_attr))
                ++p_;
            if (rawCount_ == kMaxAttrs)
                return false; // a start tag with very many attributes
            RawAttr &r = raw_[rawCount_++];
            r.name = attrName;
            if (*p_ == quote) {
                r.value = start;
                r.len = size_t(p_ - start);
            } else {
                const size_t off = attrBuf_.size();
                attrBuf_.append(start, size_t(p_ - start));
                for (;;) {
                    const char v = *p_;
                    if (v == quote)
                        break;
                    if (v == 0 || v == '<')
                        return false;
                    if (v == '&') {
                        if (!reference(attrBuf_))
                            return false;
                    } else if (v == '\r') {
                        attrBuf_.push_back(' ');
                        ++p_;
                        if (*p_ == '\n')
                            ++p_;
                    } else if (v == '\n' || v == '\t') {
                        attrBuf_.push_back(' ');
                        ++p_;
                    } else {
                        attrBuf_.push_back(v); // the other quote
                        ++p_;
                    }
                    const char *run = p_;
                    while (!cfgscan_is(*p_, cfgscan_attr))
                        ++p_;
                    attrBuf_.append(run, size_t(p_ - run));
                }
                r.value = nullptr;
                r.off = off;
                r.len = attrBuf_.size() - off;
            }
            ++p_; // the closing quote
            // An attribute is followed by a blank, ">" or "/>".
            if (!cfgscan_is(*p_, cfgscan_ws) && *p_ != '>' && *p_ != '/')
                return false;
        }
        for (size_t i = 0; i < rawCount_; ++i) {
            const RawAttr &r = raw_[i];
            attrs_[i] = {r.name, r.value ? std::string_view(r.value, r.len)
                                         : std::string_view(attrBuf_.data() + r.off, r.len)};
        }
        st_.attrs = attrs_;
        st_.attrCount = rawCount_;
        return true;
    }

    // The end tag of the element named name at p_ (after "</").
    bool endTag(std::string_view name) {
        if (size_t(end_ - p_) < name.size())
            return false;
        if (!cfgscan_same(p_, name.data(), name.size()))
            return false;
        p_ += name.size();
        if (cfgscan_is(*p_, cfgscan_name))
            return false;
        skipWs();
        if (*p_ != '>')
            return false;
        ++p_;
        return true;
    }

    // An element at p_ (on its name's first character): its entry and those below it.
    bool element(const String &prefix, const String *prefixKey, int32_t depth);

    // The content of the root element at p_ (after its start tag) up to its end tag.
    bool rootContent(std::string_view name);

    // An attribute as found: its value in the text, or decoded in attrBuf_.
    struct RawAttr {
        std::string_view name;
        const char *value = nullptr; // nullptr: decoded at off in attrBuf_
        size_t off = 0, len = 0;
    };

    TnvConfigTools::ParseState &st_;
    const char *p_;
    const char *end_;
    std::string dec_;     // decoded element text
    std::string attrBuf_; // decoded attribute values of the current start tag
    static constexpr size_t kMaxAttrs = 32;
    RawAttr raw_[kMaxAttrs];
    TnvCfgParseAttr attrs_[kMaxAttrs];
    size_t rawCount_ = 0;
};

bool CfgScanner::element(const String &prefix, const String *prefixKey, int32_t depth) {
    // Near the limits the general reader raises the errors.
    if (depth + 2 >= TnvConfigTools::MaxNestingDepth ||
        ++st_.elements > TnvConfigTools::MaxElementCount)
        return false;
    const char *nameStart = p_;
    while (cfgscan_is(*p_, cfgscan_name))
        ++p_;
    const std::string_view name(nameStart, size_t(p_ - nameStart));
    bool open = false;
    if (!attributes(open))
        return false;
    std::string_view ownName; // valid until the next start tag
    const TnvConfigTools::ParseState::TypeName *type = nullptr;
    // The entry stays where it is until the first child element adds entries.
    TnvConfigPart *entry = &st_.startEntry(name, prefix, prefixKey, ownName, type);
    const bool binary = entry->Binary;
    const auto setValue = [&](std::string_view text) {
        if (binary)
            entry->Value = Variant::FromAnsiString(TnvBase64::Base64ToStr(AnsiString(text)));
        else
            st_.setTextValue(*entry, type, text);
    };
    if (!open) {
        setValue(std::string_view());
        return true;
    }
    // The value is the first child's text: text, CDATA or (an element first) empty. Blank
    // text is no child; comments and processing instructions are none either.
    bool valueSet = false;
    bool prefixesMade = false, plainPath = false;
    String childPrefix, childKey;
    for (;;) {
        const char *t = p_;
        skipWs();
        if (*p_ != '<') {
            p_ = t;
            if (valueSet) {
                if (!skipText())
                    return false;
            } else {
                std::string_view v;
                if (!text(v))
                    return false;
                setValue(v);
                valueSet = true;
            }
        }
        const char c = p_[1];
        if (c == '/') {
            p_ += 2;
            if (!endTag(name))
                return false;
            break;
        }
        if (c == '!' && isCdata()) {
            p_ += 9;
            std::string_view v;
            if (!cdata(v))
                return false;
            if (!valueSet) {
                setValue(v);
                valueSet = true;
            }
            continue;
        }
        if (c == '!' || c == '?') {
            if (!skipMarkup())
                return false;
            continue;
        }
        if (!cfgscan_is(c, cfgscan_start))
            return false;
        if (!valueSet) {
            if (binary)
                return false; // a binary value is the first text, which may follow
            setValue(std::string_view());
            valueSet = true;
        }
        if (!prefixesMade) {
            plainPath = TnvConfigTools::ParseState::childPrefixes(ownName, prefix, prefixKey,
                                                                  childPrefix, childKey);
            prefixesMade = true;
        }
        ++p_;
        if (!element(childPrefix, plainPath ? &childKey : nullptr, depth + 1))
            return false;
    }
    if (!valueSet)
        setValue(std::string_view());
    return true;
}

bool CfgScanner::rootContent(std::string_view name) {
    for (;;) {
        if (!skipText())
            return false;
        const char c = p_[1];
        if (c == '/') {
            p_ += 2;
            return endTag(name);
        }
        if (c == '!' && isCdata()) {
            p_ += 9;
            std::string_view v;
            if (!cdata(v))
                return false;
            continue;
        }
        if (c == '!' || c == '?') {
            if (!skipMarkup())
                return false;
            continue;
        }
        if (!cfgscan_is(c, cfgscan_start))
            return false;
        ++p_;
        if (!element(String(), nullptr, 1))
            return false;
    }
}

// A declaration at the start names no encoding, or UTF-8.
bool cfgscan_utf8Declaration(const char *s) {
    const char *close = std::strstr(s, "?>");
    if (!close)
        return false;
    const std::string_view decl(s, size_t(close - s));
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return true;
    size_t i = at + 8;
    while (i < decl.size() && cfgscan_is(decl[i], cfgscan_ws))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return false;
    ++i;
    while (i < decl.size() && cfgscan_is(decl[i], cfgscan_ws))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return false;
    const char quote = decl[i++];
    const size_t close2 = decl.find(quote, i);
    if (close2 == std::string_view::npos)
        return false;
    const std::string_view value = decl.substr(i, close2 - i);
    return value == "UTF-8" || value == "utf-8";
}

bool CfgScanner::run(String &root, String &hash) {
    // Room for the entries of a new list: an element has a start tag, and mostly an end tag.
    // (A list parsed into again has its room from before, and grows as usual.)
    if (st_.list->empty()) {
        size_t tags = 0;
        const char *s = p_;
        for (; end_ - s >= 8; s += 8) { // eight bytes at a time
            uint64_t w;
            std::memcpy(&w, s, 8);
            const uint64_t x = w ^ 0x3C3C3C3C3C3C3C3Cull; // '<' bytes become zero
            const uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full;
            const uint64_t zero = ~(((x & lo7) + lo7) | x | lo7);
            tags += size_t(((zero >> 7) * 0x0101010101010101ull) >> 56);
        }
        for (; s < end_; ++s)
            tags += *s == '<';
        if (st_.list->capacity() < tags / 2 + 1)
            st_.list->reserve(tags / 2 + 1);
    }
    if (*p_ != '<' && !cfgscan_is(*p_, cfgscan_ws))
        return false; // a byte order mark or another encoding
    if (std::strncmp(p_, "<?xm", 4) == 0 && !cfgscan_utf8Declaration(p_))
        return false;
    for (;;) {
        skipWs();
        if (*p_ != '<')
            return false;
        if (p_[1] == '?' || p_[1] == '!') {
            if (!skipMarkup())
                return false; // a DOCTYPE among others
            continue;
        }
        if (!cfgscan_is(p_[1], cfgscan_start))
            return false;
        break;
    }
    ++p_;
    const char *nameStart = p_;
    while (cfgscan_is(*p_, cfgscan_name))
        ++p_;
    const std::string_view name(nameStart, size_t(p_ - nameStart));
    bool open = false;
    if (!attributes(open))
        return false;
    // The first of each of the root's attributes counts.
    const std::string_view *version = nullptr, *compressed = nullptr, *hashText = nullptr;
    for (size_t i = 0; i < st_.attrCount; ++i) {
        const TnvCfgParseAttr &a = st_.attrs[i];
        if (!version && a.Name == "FormatVersion")
            version = &a.Value;
        else if (!compressed && a.Name == "Compressed")
            compressed = &a.Value;
        else if (!hashText && a.Name == "Hash")
            hashText = &a.Value;
    }
    st_.version =
        TnvConfigTools::GetConfigFormatVersion(version ? Utf8ToString(*version) : String());
    if (TnvConversion::StrToBool(compressed ? Utf8ToString(*compressed) : String()))
        return false;
    hash = hashText ? Utf8ToString(*hashText) : String();
    root = Utf8ToString(name);
    if (open && !rootContent(name))
        return false;
    // After the root: blanks, comments and processing instructions only.
    for (;;) {
        skipWs();
        if (p_ == end_)
            return true;
        if (*p_ != '<' || !skipMarkup())
            return false;
    }
}

} // namespace

bool TnvConfigTools::scanDocument(ParseState &st, const AnsiString &Config, String &Root,
                                  String &Hash) {
    CfgScanner scanner(st, Config);
    return scanner.run(Root, Hash);
}

} // namespace nv
