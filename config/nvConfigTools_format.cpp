// The XML text of the configuration string: building, parsing, files and the
// change-protection hash.
#include "config/nvBase64.h"
#include "config/nvConfigTools.h"
#include "config/nvConfigTools_parse.h"
#include "config/nvXML.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace nv {

using xml_detail::isNameChar;
using xml_detail::isNameStart;
using xml_detail::isXmlName;

namespace {

std::atomic<bool> cfgformat_onePassWriter{true};

constexpr const char16_t *kFormatVersionTexts[] = {u"1.0", u"1.1", u"1.2", u"1.3", u"1.4", u"1.5",
                                                   u"1.6", u"1.7", u"1.8", u"2.0", u"2.1"};

std::string utf8(StringView s) {
    return StringToUtf8(s);
}
String wide(const char *s) {
    return Utf8ToString(s ? std::string_view(s) : std::string_view());
}

bool isTextType(uint16_t vt) {
    return vt == varOleStr || vt == varString || vt == varUString;
}

// Text with every code unit outside the XML character ranges made a blank.
String xmlSafeText(const String &s) {
    return TnvXMLTools::PrepareString(s, false, false);
}

template <class F> std::string shortest(F value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    return std::string(buf, res.ptr);
}

// The XML model's text of a Variant: numbers with a fraction in the general form with a
// point, Booleans "true"/"false", everything else by the ordinary text conversion.
String xmlVariantText(const Variant &src) {
    const Variant &v = src.Deref();
    switch (v.VType()) {
    case varSingle:
        return wide(shortest(v.RawSingle()).c_str());
    case varDouble:
        return wide(shortest(v.RawDouble()).c_str());
    case varCurrency:
        return wide(shortest(static_cast<double>(v.RawInt()) / 10000.0).c_str());
    case varBoolean:
        return v.RawInt() ? u"true" : u"false";
    default:
        return xmlSafeText(TnvTypes::VarToStr(v));
    }
}

// Text of an entry attribute as written.
String attributeText(const Variant &v) {
    if (isTextType(v.Deref().VType()))
        return xmlSafeText(TnvTypes::VarToStr(v));
    return xmlVariantText(v);
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// A valid element name made from a normalised path element: characters an XML name cannot
// hold become "_"; the element keeps its real name in the Name attribute.
String safeElementName(const String &name) {
    if (isXmlName(name))
        return name;
    String out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (isHighSurrogate(c) && i + 1 < out.size() && isLowSurrogate(out[i + 1]) && c <= 0xDB7F) {
            ++i;
            continue;
        }
        if (i == 0 ? !isNameStart(c) : !isNameChar(c))
            out[i] = u'_';
    }
    if (out.empty())
        out = u"_";
    return out;
}

} // namespace

bool ConfigToolsOnePassWriter() noexcept {
    return cfgformat_onePassWriter.load(std::memory_order_relaxed);
}

bool SetConfigToolsOnePassWriter(bool On) noexcept {
    return cfgformat_onePassWriter.exchange(On, std::memory_order_relaxed);
}

TnvCfgFormatVersion TnvConfigTools::GetConfigFormatVersion(const String &FStr) {
    for (size_t i = 0; i < std::size(kFormatVersionTexts); ++i)
        if (FStr == kFormatVersionTexts[i])
            return static_cast<TnvCfgFormatVersion>(i);
    return nvFV_Unknown;
}

// ---- Change protection ---------------------------------------------------------------------

namespace {

// The salt: nine constants written in decimal and joined.
String buildChangeProtectionSalt() {
    static constexpr int32_t parts[] = {7193, 40211, 883, 61027, 5519, 30089, 127, 94463, 2281};
    std::string s;
    for (int32_t p : parts)
        s += std::to_string(p);
    return wide(s.c_str());
}

String ordinaryText(const Variant &v) {
    try {
        return TnvTypes::VarToStr(v);
    } catch (const std::exception &) {
        return String();
    }
}

} // namespace

AnsiString TnvConfigTools::ComputeChangeProtectionHash(const TnvConfigList &List) {
    String input;
    for (const TnvConfigPart &p : List) {
        if (!p.Active)
            continue;
        input += p.Param;
        input += xmlSafeText(TnvTypes::VarToStrExt(p.Value));
        for (const TnvAttribute &a : p.Attributes) {
            input += a.Name;
            input += ordinaryText(a.Value);
        }
    }
    input += buildChangeProtectionSalt();
    return TnvMD5::GetMD5FromString(utf8(input));
}

int32_t TnvConfigTools::CheckChangeProtectionHash(const TnvConfigList &List, const String &Hash) {
    String h = Hash;
    while (!h.empty() && (h.back() <= u' '))
        h.pop_back();
    size_t b = 0;
    while (b < h.size() && h[b] <= u' ')
        ++b;
    h.erase(0, b);
    if (h.empty())
        return 2;
    return wide(ComputeChangeProtectionHash(List).c_str()) == h ? 0 : 1;
}

// ---- Building ------------------------------------------------------------------------------

namespace {

// Appends text to an element's text (pcdata) or an attribute value, escaped as the XML model
// writes them: "&", "<" and, in text, ">" as entities, '"' as "&quot;" in attribute values,
// control characters as two-digit character references (tab, CR and LF stay in text). A NUL
// ends the text.
void appendEscaped(std::string &out, std::string_view bytes, bool attribute) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x3F || (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"')) {
            out.push_back(ch);
            continue;
        }
        switch (c) {
        case 0:
            return;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            if (attribute)
                out.push_back('>');
            else
                out += "&gt;";
            break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out.push_back('"');
            break;
        default:
            if (!attribute && (c == 9 || c == 10 || c == 13)) {
                out.push_back(ch);
            } else {
                const char ref[] = {'&', '#', char('0' + c / 10), char('0' + c % 10), ';'};
                out.append(ref, sizeof ref);
            }
        }
    }
}

// Appends a text with every code unit outside the XML character ranges made a blank (a
// well-formed surrogate pair stays), in UTF-8, escaped as above.
void appendSafeText(std::string &out, StringView s, bool attribute) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // A run of ordinary ASCII is copied as it is.
        size_t j = i;
        while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != u'&' && s[j] != u'<' &&
               s[j] != u'>' && s[j] != u'"')
            ++j;
        if (j > i) {
            const size_t at = out.size();
            out.resize(at + (j - i));
            for (size_t k = i; k < j; ++k)
                out[at + (k - i)] = static_cast<char>(s[k]);
            i = j;
            if (i == n)
                break;
        }
        const char16_t c = s[i];
        uint32_t cp = c;
        if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
            cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        } else if (!(c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                     (c >= 0xE000 && c <= 0xFFFD))) {
            cp = u' ';
        }
        ++i;
        if (cp < 0x80) {
            const char b = static_cast<char>(cp);
            appendEscaped(out, std::string_view(&b, 1), attribute);
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

// The characters of a plain path: ASCII letters, digits, "_", "-", "." and "/".
constexpr std::array<bool, 128> kPlainPathChar = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/';
    return t;
}();

// The element's own name for a path element made of ASCII letters, digits, "_", "-" and "."
// that starts with a letter, digit or "_": the element itself, or with "_" in front by the
// digit and XML rules. False for any other element (the general rules apply).
bool plainElementName(StringView e, std::string &name, bool &changed) {
    if (e.empty())
        return false;
    const char16_t first = e[0];
    if (first == u'-' || first == u'.')
        return false;
    for (const char16_t c : e)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
              c == u'_' || c == u'-' || c == u'.'))
            return false;
    const auto is = [&](size_t i, char16_t upper) {
        return e[i] == upper || e[i] == char16_t(upper + 32);
    };
    changed = (first >= u'0' && first <= u'9') ||
              (e.size() >= 3 && is(0, u'X') && is(1, u'M') && is(2, u'L'));
    name.resize(e.size() + (changed ? 1 : 0));
    char *d = name.data();
    if (changed)
        *d++ = '_';
    for (const char16_t c : e)
        *d++ = static_cast<char>(c);
    return true;
}

// The document being built: elements in a flat array, their names, serialised attributes and
// escaped texts in one buffer. An element with many children keeps an index of the first child
// of each name (its own open-addressing table in a shared pool, so that the lookups of one
// parent's children stay in a few cache lines); one with few children is searched directly.
// Building stays linear in the number of entries.
class ConfigDocument {
    struct Element {
        uint32_t nameOff = 0, nameLen = 0, attrOff = 0, attrLen = 0, textOff = 0, textLen = 0;
        int32_t parent = -1, firstChild = -1, lastChild = -1, next = -1;
        uint32_t nameHash = 0;
        uint32_t children = 0;  // number of children
        uint32_t tableOff = 0;  // the children's index in the pool (tableMask > 0)
        uint32_t tableMask = 0; // slots - 1; 0 while the children are searched directly
        uint32_t used = 0;      // slots in use
    };

    // A slot of a child index: the element and its name's hash (id -1: free).
    struct Slot {
        uint32_t hash = 0;
        int32_t id = -1;
    };

    // Children searched directly, before an element gets an index.
    static constexpr uint32_t kDirectChildren = 8;

public:
    // The working storage of a thread's builds, kept for its next build while small.
    struct Storage {
        std::string buf;
        std::vector<Element> elements;
        std::vector<Slot> slots;
    };

    ConfigDocument(Storage &storage, size_t expected)
        : buf_(storage.buf), elements_(storage.elements), slots_(storage.slots) {
        buf_.clear();
        elements_.clear();
        elements_.reserve(expected + expected / 8 + 16);
        elements_.push_back(Element());
        slots_.clear();
    }
    ~ConfigDocument() {
        // Storage beyond 16 MB goes back to the system.
        constexpr size_t keep = size_t(16) << 20;
        if (buf_.capacity() > keep)
            std::string().swap(buf_);
        if (elements_.capacity() * sizeof(Element) > keep)
            std::vector<Element>().swap(elements_);
        if (slots_.capacity() * sizeof(Slot) > keep)
            std::vector<Slot>().swap(slots_);
    }
    ConfigDocument(const ConfigDocument &) = delete;
    ConfigDocument &operator=(const ConfigDocument &) = delete;

    std::string &buffer() { return buf_; }

    // The first child of parent with that name; with Always, or when there is none, a new
    // last child (Created set).
    int32_t child(int32_t parent, std::string_view name, bool always, bool &created) {
        const uint32_t h = hash(name);
        bool first = true; // the new element is the first of its name
        Slot *slot = nullptr;
        {
            const Element &p = elements_[size_t(parent)];
            if (p.tableMask == 0) {
                // Always makes a new element whatever is there: no search needed.
                if (!always)
                    for (int32_t c = p.firstChild; c >= 0; c = elements_[size_t(c)].next) {
                        const Element &e = elements_[size_t(c)];
                        if (e.nameHash == h && nameOf(e) == name) {
                            created = false;
                            return c;
                        }
                    }
            } else {
                for (uint32_t i = h & p.tableMask;; i = (i + 1) & p.tableMask) {
                    Slot &sl = slots_[p.tableOff + i];
                    if (sl.id < 0) {
                        slot = &sl;
                        break;
                    }
                    if (sl.hash == h && nameOf(elements_[size_t(sl.id)]) == name) {
                        if (!always) {
                            created = false;
                            return sl.id;
                        }
                        first = false;
                        break;
                    }
                }
            }
        }
        created = true;
        const int32_t id = static_cast<int32_t>(elements_.size());
        const uint32_t nameOff = offset(buf_.size());
        buf_.append(name);
        Element &e = elements_.emplace_back();
        e.nameOff = nameOff;
        e.nameLen = static_cast<uint32_t>(name.size());
        e.nameHash = h;
        e.parent = parent;
        e.attrOff = offset(buf_.size());
        Element &p = elements_[size_t(parent)];
        if (p.lastChild < 0)
            p.firstChild = id;
        else
            elements_[size_t(p.lastChild)].next = id;
        p.lastChild = id;
        ++p.children;
        if (p.tableMask != 0) {
            if (first) {
                *slot = Slot{h, id};
                ++p.used;
            }
            if ((size_t(p.used) + 1) * 2 > size_t(p.tableMask) + 1)
                makeIndex(parent, (p.tableMask + 1) * 2);
        } else if (p.children > kDirectChildren) {
            makeIndex(parent, 4 * kDirectChildren);
        }
        return id;
    }

    // Sets an attribute: an existing one of that name gets the new value in its place, else
    // it is appended. value is escaped already.
    void setAttribute(int32_t id, std::string_view name, std::string_view value) {
        Element &e = elements_[size_t(id)];
        // The serialised attributes are ` name="value"` runs; values hold no '"'.
        const std::string_view attrs(buf_.data() + e.attrOff, e.attrLen);
        for (size_t pos = 0; pos < attrs.size();) {
            const size_t eq = attrs.find('=', pos);
            const size_t close = attrs.find('"', eq + 2);
            if (attrs.substr(pos + 1, eq - pos - 1) == name) {
                std::string copy;
                copy.reserve(attrs.size() + value.size());
                copy.append(attrs.substr(0, eq + 2));
                copy.append(value);
                copy.append(attrs.substr(close));
                e.attrOff = offset(buf_.size());
                e.attrLen = offset(copy.size());
                buf_.append(copy);
                return;
            }
            pos = close + 1;
        }
        if (e.attrOff + e.attrLen != buf_.size()) { // not the last run: move it to the end
            const std::string copy(attrs);
            e.attrOff = offset(buf_.size());
            buf_.append(copy);
        }
        buf_.push_back(' ');
        buf_.append(name);
        buf_.append("=\"");
        buf_.append(value);
        buf_.push_back('"');
        e.attrLen = offset(buf_.size() - e.attrOff);
    }

    // The element's text is the buffer from start to its end (escaped already); empty
    // removes it.
    void setTextFrom(int32_t id, size_t start) {
        Element &e = elements_[size_t(id)];
        e.textOff = offset(start);
        e.textLen = offset(buf_.size() - start);
    }

    // The document as text after the prolog and the root's start tag up to its attributes.
    // The length of the document's elements as written.
    size_t writtenSize() const {
        size_t n = 0;
        for (size_t i = 1; i < elements_.size(); ++i) {
            const Element &e = elements_[i];
            n += 1 + e.nameLen + e.attrLen +
                 (e.textLen == 0 && e.firstChild < 0 ? 2 : 4 + e.textLen + e.nameLen);
        }
        return n;
    }
    // Writes the children of an element at d (room for them made); returns their end.
    char *writeChildren(char *d, int32_t id) const {
        for (int32_t c = elements_[size_t(id)].firstChild; c >= 0; c = elements_[size_t(c)].next)
            d = writeElement(d, c);
        return d;
    }
    bool rootIsEmpty() const { return elements_[0].firstChild < 0; }
    size_t size() const { return buf_.size(); }

private:
    std::string_view nameOf(const Element &e) const {
        return std::string_view(buf_.data() + e.nameOff, e.nameLen);
    }

    // Copies a short run without a library call.
    static char *put(char *d, const char *src, size_t n) {
        if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + n - 8, &b, 8);
        } else if (n < 8) {
            for (size_t i = 0; i < n; ++i)
                d[i] = src[i];
        } else {
            std::memcpy(d, src, n);
        }
        return d + n;
    }

    char *writeElement(char *d, int32_t id) const {
        const Element &e = elements_[size_t(id)];
        const char *b = buf_.data();
        *d++ = '<';
        d = put(d, b + e.nameOff, e.nameLen);
        d = put(d, b + e.attrOff, e.attrLen);
        if (e.textLen == 0 && e.firstChild < 0) {
            *d++ = '/';
            *d++ = '>';
            return d;
        }
        *d++ = '>';
        d = put(d, b + e.textOff, e.textLen);
        d = writeChildren(d, id);
        *d++ = '<';
        *d++ = '/';
        d = put(d, b + e.nameOff, e.nameLen);
        *d++ = '>';
        return d;
    }

    // Offsets in the buffer; a document beyond 4 GB is refused.
    static uint32_t offset(size_t n) {
        if (n > UINT32_MAX)
            throw Exception(u"configuration string too large");
        return static_cast<uint32_t>(n);
    }
    // A 32-bit hash of a name, eight bytes at a time.
    static uint32_t hash(std::string_view name) {
        uint64_t z = 0x9E3779B97F4A7C15ull ^ name.size();
        size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, name.data() + i, 8);
            z = (z ^ w) * 0xBF58476D1CE4E5B9ull;
            z ^= z >> 29;
        }
        uint64_t w = 0;
        for (size_t k = i; k < name.size(); ++k) // the tail, without a library call
            w = (w << 8) | static_cast<unsigned char>(name[k]);
        z = (z ^ w) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        z *= 0xBF58476D1CE4E5B9ull;
        return static_cast<uint32_t>(z >> 32);
    }

    // Gives parent a child index of n slots (a power of two) in new pool space, holding the
    // first child of each name.
    void makeIndex(int32_t parent, uint32_t n) {
        const uint32_t off = offset(slots_.size());
        slots_.resize(slots_.size() + n);
        Element &p = elements_[size_t(parent)];
        p.tableOff = off;
        p.tableMask = n - 1;
        p.used = 0;
        for (int32_t c = p.firstChild; c >= 0; c = elements_[size_t(c)].next) {
            const Element &e = elements_[size_t(c)];
            for (uint32_t i = e.nameHash & p.tableMask;; i = (i + 1) & p.tableMask) {
                Slot &sl = slots_[off + i];
                if (sl.id < 0) {
                    sl = Slot{e.nameHash, c};
                    ++p.used;
                    break;
                }
                if (sl.hash == e.nameHash && nameOf(elements_[size_t(sl.id)]) == nameOf(e))
                    break; // not the first of its name
            }
        }
    }

    std::string &buf_;
    std::vector<Element> &elements_; // 0 is the root
    std::vector<Slot> &slots_;       // the pool of child indexes
};

// The thread's storage, unless a build is already using it (a value's text conversion may
// build another document).
thread_local ConfigDocument::Storage tlsConfigDocumentStorage;
thread_local bool tlsConfigDocumentStorageBusy = false;

struct ConfigDocumentStorageLease {
    ConfigDocument::Storage own;
    bool shared = !tlsConfigDocumentStorageBusy;
    ConfigDocumentStorageLease() {
        if (shared)
            tlsConfigDocumentStorageBusy = true;
    }
    ~ConfigDocumentStorageLease() {
        if (shared)
            tlsConfigDocumentStorageBusy = false;
    }
    ConfigDocument::Storage &storage() { return shared ? tlsConfigDocumentStorage : own; }
};

bool isIntegerType(uint16_t vt) {
    return vt == varSmallint || vt == varInteger || (vt >= varShortInt && vt <= varInt64);
}

// ---- Writing in one pass -------------------------------------------------------------------
//
// Most lists come in document order: every entry's path continues the open elements of the
// entry before it, and no element gets two children of one name. Such a list is written
// straight into the text, with no tree between. The writer gives up (and the tree builds the
// document) on anything else: a name again below the same element, a path that is not plain,
// a value that is neither a plain string, a whole number nor a Boolean, a binary entry, an
// attribute name that is no XML name.

// A 64-bit hash of a name, never 0; equal hashes count as one name (the writer then gives up,
// which is always right).
uint64_t cfgStreamHash(std::string_view s) {
    uint64_t z = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        z = (z ^ w) * 0xBF58476D1CE4E5B9ull;
        z ^= z >> 29;
    }
    uint64_t w = 0;
    for (size_t k = i; k < s.size(); ++k)
        w = (w << 8) | static_cast<unsigned char>(s[k]);
    z = (z ^ w) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 32;
    return z ? z : 1;
}

// An element of the open chain, with the names of its children so far.
struct CfgStreamLevel {
    StringView elem;             // the path element
    std::string name8;           // the element's name
    std::vector<uint64_t> names; // open addressing; 0 is free
    size_t used = 0;
    void reset() {
        names.assign(16, 0);
        used = 0;
    }
    // Adds a child's name; False when there is a child of that name already.
    bool add(uint64_t h) {
        if ((used + 1) * 2 > names.size()) {
            std::vector<uint64_t> old(names.size() * 2, 0);
            old.swap(names);
            used = 0;
            for (const uint64_t o : old)
                if (o)
                    add(o);
        }
        const size_t mask = names.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            if (names[i] == 0) {
                names[i] = h;
                ++used;
                return true;
            }
            if (names[i] == h)
                return false;
        }
    }
};

// Sets an attribute in a serialised run of ` name="value"` attributes: an existing one of that
// name gets the new value in its place, else it is appended (values are escaped, with no '"').
void cfgStreamSetAttribute(std::string &run, std::string_view name, std::string_view value) {
    for (size_t pos = 0; pos < run.size();) {
        const size_t eq = run.find('=', pos);
        const size_t close = run.find('"', eq + 2);
        if (std::string_view(run).substr(pos + 1, eq - pos - 1) == name) {
            run.replace(eq + 2, close - (eq + 2), value);
            return;
        }
        pos = close + 1;
    }
    run.push_back(' ');
    run.append(name);
    run.append("=\"");
    run.append(value);
    run.push_back('"');
}

// The output of the one-pass writer: the text grows by doubling, written through a pointer.
struct CfgStreamOut {
    std::string &s;
    size_t len;
    explicit CfgStreamOut(std::string &text) : s(text), len(text.size()) {}
    char *need(size_t n) {
        if (len + n > s.size())
            s.resize(std::max(s.size() * 2, len + n + 256));
        return s.data() + len;
    }
    void put(char c) {
        *need(1) = c;
        ++len;
    }
    void put(const char *p, size_t n) {
        char *d = need(n);
        if (n <= 16) { // names and short texts: no library call
            for (size_t i = 0; i < n; ++i)
                d[i] = p[i];
        } else {
            std::memcpy(d, p, n);
        }
        len += n;
    }
    void put(std::string_view t) { put(t.data(), t.size()); }
    void done() { s.resize(len); }
    // Element text as appendSafeText writes it; ASCII directly, anything else through it.
    void text(StringView t, std::string &scratch) {
        char *d = need(t.size() * 5); // "&amp;" is the longest form of an ASCII character
        char *const start = d;
        for (const char16_t c : t) {
            if (c >= 0x80) {
                scratch.clear();
                appendSafeText(scratch, t, false);
                put(scratch);
                return;
            }
            switch (c) {
            case u'&':
                std::memcpy(d, "&amp;", 5);
                d += 5;
                break;
            case u'<':
                std::memcpy(d, "&lt;", 4);
                d += 4;
                break;
            case u'>':
                std::memcpy(d, "&gt;", 4);
                d += 4;
                break;
            default:
                // Control characters but tab, LF and CR are no XML characters: a blank.
                *d++ = c >= 0x20 || c == 9 || c == 10 || c == 13 ? char(c) : ' ';
            }
        }
        len += size_t(d - start);
    }
};

// Appends the elements of List to text as the tree would write them; False (text left in any
// state) when the list needs the tree.
template <class TypeName>
bool cfgStreamBody(const TnvConfigList &List, bool Enhanced, TypeName &typeName,
                   const std::string &enhancedTrue, const std::string &enhancedFalse,
                   int32_t maxDepth, std::string &text) {
    CfgStreamOut out(text);
    std::vector<CfgStreamLevel> levels(1); // 0: the root
    levels[0].reset();
    size_t open = 0; // open elements below the root
    std::vector<StringView> elements;
    std::string name8, run, attrValue, scratch;
    const auto closeTo = [&](size_t depth) {
        for (; open > depth; --open) {
            out.put("</", 2);
            out.put(levels[open].name8);
            out.put('>');
        }
    };
    for (size_t slot = 0; slot < List.size(); ++slot) {
        const TnvConfigPart &p = List[slot];
        if (!p.Active)
            continue;
        if (p.Binary)
            return false;
        const Variant &value = p.Value.Deref();
        const uint16_t vt = value.VType();
        const bool nativeText = vt == varOleStr || vt == varUString;
        if (!(nativeText || vt == varBoolean || (Enhanced && isIntegerType(vt))))
            return false;
        const StringView param(p.Param);
        elements.clear();
        size_t start = 0;
        for (size_t i = 0; i < param.size(); ++i) {
            const char16_t c = param[i];
            if (c >= 128 || !kPlainPathChar[c])
                return false;
            if (c == u'/') {
                if (i > start)
                    elements.push_back(param.substr(start, i - start));
                start = i + 1;
            }
        }
        if (param.size() > start)
            elements.push_back(param.substr(start));
        if (elements.empty())
            continue;
        if (static_cast<int32_t>(elements.size()) >= maxDepth)
            return false;
        // The open elements this path continues; the others are closed for good.
        const size_t inner = elements.size() - 1;
        size_t same = 0;
        while (same < open && same < inner && levels[same + 1].elem == elements[same])
            ++same;
        closeTo(same);
        bool changed = false;
        for (size_t k = same; k < inner; ++k) {
            const StringView e = elements[k];
            if (!plainElementName(e, name8, changed))
                return false;
            if (!levels[open].add(cfgStreamHash(name8)))
                return false;
            out.put('<');
            out.put(name8);
            if (changed) {
                scratch.clear();
                appendSafeText(scratch, e, true);
                out.put(" Name=\"", 7);
                out.put(scratch);
                out.put('"');
            }
            out.put('>');
            ++open;
            if (levels.size() <= open)
                levels.emplace_back();
            CfgStreamLevel &level = levels[open];
            level.reset();
            level.elem = e;
            level.name8 = name8;
        }
        // The entry's own element: new, with its attributes and text.
        const StringView leaf = elements.back();
        if (!plainElementName(leaf, name8, changed))
            return false;
        if (!levels[open].add(cfgStreamHash(name8)))
            return false;
        run.clear();
        if (changed) {
            run.append(" Name=\"");
            appendSafeText(run, leaf, true);
            run.push_back('"');
        }
        if (Enhanced)
            cfgStreamSetAttribute(run, "Type", typeName(vt));
        for (const TnvAttribute &a : p.Attributes) {
            if (!isXmlName(a.Name))
                return false;
            attrValue.clear();
            appendEscaped(attrValue, utf8(attributeText(a.Value)), true);
            cfgStreamSetAttribute(run, utf8(a.Name), attrValue);
        }
        out.put('<');
        out.put(name8);
        out.put(run);
        const size_t textStart = out.len;
        out.put('>');
        if (nativeText) {
            out.text(value.RawString(), scratch);
        } else if (vt == varBoolean) {
            const bool on = value.RawInt() != 0;
            if (!Enhanced) {
                out.put(on ? std::string_view("true") : std::string_view("false"));
            } else {
                scratch.clear();
                appendEscaped(scratch, on ? enhancedTrue : enhancedFalse, false);
                out.put(scratch);
            }
        } else {
            char digits[24];
            const auto res =
                std::to_chars(digits, digits + sizeof digits, TnvTypes::VarToInt64(value));
            out.put(digits, size_t(res.ptr - digits));
        }
        if (out.len == textStart + 1) {
            out.len = textStart;
            out.put("/>", 2);
        } else {
            out.put("</", 2);
            out.put(name8);
            out.put('>');
        }
    }
    closeTo(0);
    out.done();
    return true;
}

} // namespace

AnsiString TnvConfigTools::BuiltConfigString(const TnvConfigList &CfgList, const String &ConfigType,
                                             bool Compress, bool Enhanced, bool NodeNameByAttrib) {
    try {
        if (NodeNameByAttrib && HasNodePaths(CfgList))
            throw Exception(u"node paths and nodenamebyattribute is not supported");
        // A compressed element holds one text and nothing else, so nested elements written
        // here could not be read back.
        if (Compress && HasNodePaths(CfgList))
            throw Exception(u"node paths and compression is not supported");
        if (!isXmlName(ConfigType))
            throw Exception(u"invalid root element name \"" + xmlSafeText(ConfigType) + u"\"");
        if (NodeNameByAttrib && !isXmlName(DefaultNodeName))
            throw Exception(u"invalid element name \"" + xmlSafeText(DefaultNodeName) + u"\"");

        ConfigDocumentStorageLease lease;
        ConfigDocument doc(lease.storage(), CfgList.size());
        std::string &buf = doc.buffer();
        const std::string defaultName = NodeNameByAttrib ? utf8(DefaultNodeName) : std::string();
        // Type names of the enhanced form, made once per type.
        std::vector<std::pair<uint16_t, std::string>> typeNames;
        const auto typeName = [&](uint16_t vt) -> const std::string & {
            for (const auto &t : typeNames)
                if (t.first == vt)
                    return t.second;
            std::string escaped;
            appendEscaped(escaped, utf8(TnvTypes::GetVarTypeStr(vt)), true);
            typeNames.emplace_back(vt, std::move(escaped));
            return typeNames.back().second;
        };
        // The enhanced form's text of a value, and of the two Booleans (made once).
        const auto enhancedText = [](const Variant &v) {
            return utf8(TnvTools::PrepareXMLStringW(TnvTypes::VarToStrExt(v), false));
        };
        const std::string enhancedTrue = Enhanced ? enhancedText(Variant(true)) : std::string();
        const std::string enhancedFalse = Enhanced ? enhancedText(Variant(false)) : std::string();

        // The prolog and the root; with change protection the hash covers the list exactly
        // as a reader gets it back from the text, so a protected string passes its own check.
        const std::string root8 = utf8(ConfigType);
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root8 +
                                 " FormatVersion=\"2.0\" Compressed=\"" +
                                 (Compress ? "true" : "false") + "\" Encoding=\"" +
                                 (Compress ? "Base64" : "none") + "\"";
        // Out: the document without hash; Protected(attribute, out) the same with the root's
        // hash attribute.
        const auto finish = [&](std::string out, const auto &Protected) {
            if (ChangeProtection) {
                TnvConfigList readBack;
                String readRoot;
                if (!parseInto(readBack, out, readRoot, false))
                    throw Exception(Message);
                out = Protected(" Hash=\"" + ComputeChangeProtectionHash(readBack) + "\"", out);
            }
            Message.clear();
            return out;
        };

        // A list in document order is written in one pass; the tree builds any other.
        if (!Compress && !NodeNameByAttrib && ConfigToolsOnePassWriter()) {
            std::string out;
            out.reserve(head.size() + CfgList.size() * 48 + 64);
            out += head;
            out.push_back('>');
            bool streamed = false;
            try {
                streamed = cfgStreamBody(CfgList, Enhanced, typeName, enhancedTrue, enhancedFalse,
                                         MaxNestingDepth, out);
            } catch (const std::exception &) {
                streamed = false; // the tree raises it again
            }
            if (streamed) {
                if (out.size() == head.size() + 1) {
                    out.back() = '/';
                    out.push_back('>');
                } else {
                    out.append("</", 2);
                    out.append(root8);
                    out.push_back('>');
                }
                return finish(std::move(out), [&](const std::string &hash, const std::string &doc) {
                    return head + hash + doc.substr(head.size());
                });
            }
        }
        std::vector<String> elements;
        std::vector<StringView> plainElements;
        // The elements of the previous entry's plain path (views of its Param).
        std::vector<std::pair<StringView, int32_t>> lastPath;
        std::string name8, scratch;
        for (size_t slot = 0; slot < CfgList.size(); ++slot) {
            const TnvConfigPart &p = CfgList[slot];
            if (!p.Active)
                continue;
            // The path's elements: a path of plain characters and "/" is split where it
            // stands; any other is cleaned and split by the general rules.
            const StringView param(p.Param);
            bool plainPath = true;
            plainElements.clear();
            // One pass: the characters are checked and the path split at each "/".
            size_t start = 0;
            for (size_t i = 0; i < param.size(); ++i) {
                const char16_t c = param[i];
                if (c >= 128 || !kPlainPathChar[c]) {
                    plainPath = false;
                    break;
                }
                if (c == u'/') {
                    if (i > start)
                        plainElements.push_back(param.substr(start, i - start));
                    start = i + 1;
                }
            }
            if (plainPath) {
                if (param.size() > start)
                    plainElements.push_back(param.substr(start));
            } else {
                plainElements.clear();
                SplitParamPath(p.Param, elements);
                for (const String &e : elements)
                    plainElements.push_back(e);
            }
            if (plainElements.empty())
                continue;
            if (static_cast<int32_t>(plainElements.size()) >= MaxNestingDepth)
                throw Exception(u"configuration path nested too deeply: " +
                                xmlSafeText(p.Param.substr(0, 80)));
            // The element's name for one path element, and whether it differs from it.
            const auto elementName = [&](StringView e, bool &changed) {
                if (!plainElementName(e, name8, changed)) {
                    const String name = safeElementName(NormalizeElementName(e, changed));
                    changed = changed || name != e;
                    name8 = utf8(name);
                }
            };
            const auto addNameAttribute = [&](int32_t node, StringView e) {
                scratch.clear();
                appendSafeText(scratch, e, true);
                doc.setAttribute(node, "Name", scratch);
            };
            int32_t node = 0;
            bool created = false;
            if (plainElements.size() == 1) {
                bool changed = false;
                if (NodeNameByAttrib) {
                    name8 = defaultName;
                    changed = true;
                } else {
                    elementName(plainElements[0], changed);
                }
                node = doc.child(0, name8, true, created);
                if (changed)
                    addNameAttribute(node, plainElements[0]);
                lastPath.clear();
            } else {
                // Elements shared with the previous entry's path are the same elements: an
                // element found or made for a name stays the first of that name.
                size_t same = 0;
                if (plainPath) {
                    while (same < lastPath.size() && same + 1 < plainElements.size() &&
                           lastPath[same].first == plainElements[same])
                        ++same;
                    if (same > 0)
                        node = lastPath[same - 1].second;
                }
                lastPath.resize(same);
                for (size_t k = same; k < plainElements.size(); ++k) {
                    const StringView e = plainElements[k];
                    bool changed = false;
                    elementName(e, changed);
                    node = doc.child(node, name8, false, created);
                    if (created && changed)
                        addNameAttribute(node, e);
                    if (plainPath)
                        lastPath.emplace_back(e, node);
                }
            }

            const Variant &value = p.Value.Deref();
            const uint16_t vt = value.VType();
            // Texts of plain strings, whole numbers and Booleans cannot fail: they are written
            // straight after the attributes. Any other text first (its conversion may fail),
            // then the attributes, then the text goes in after them.
            const bool nativeText = vt == varOleStr || vt == varUString;
            const bool direct = !Compress && !p.Binary &&
                                (nativeText || vt == varBoolean || (Enhanced && isIntegerType(vt)));
            scratch.clear();
            if (direct) {
            } else if (Compress) {
                const AnsiString bytes =
                    p.Binary ? p.Value.AsAnsiString() : utf8(TnvTypes::VarToStr(p.Value));
                appendEscaped(
                    scratch,
                    TnvBase64::StrToBase64(TnvStringsCompress::CompressString(bytes), true), false);
            } else if (p.Binary) {
                appendEscaped(scratch, TnvBase64::StrToBase64(p.Value.AsAnsiString(), true), false);
            } else if (isTextType(vt)) {
                appendSafeText(scratch, TnvTypes::VarToStr(p.Value), false);
            } else if (Enhanced) {
                appendEscaped(scratch, enhancedText(p.Value), false);
            } else {
                appendEscaped(scratch, utf8(xmlVariantText(p.Value)), false);
            }

            if (p.Binary)
                doc.setAttribute(node, "Type", "BINARY");
            else if (Enhanced)
                doc.setAttribute(node, "Type", typeName(vt));
            for (const TnvAttribute &a : p.Attributes) {
                if (!isXmlName(a.Name))
                    throw Exception(u"invalid attribute name \"" + xmlSafeText(a.Name) + u"\"");
                std::string attrValue;
                appendEscaped(attrValue, utf8(attributeText(a.Value)), true);
                doc.setAttribute(node, utf8(a.Name), attrValue);
            }
            const size_t textStart = buf.size();
            if (!direct) {
                buf.append(scratch);
            } else if (nativeText) {
                appendSafeText(buf, value.RawString(), false);
            } else if (vt == varBoolean) {
                const bool on = value.RawInt() != 0;
                if (!Enhanced)
                    buf += on ? "true" : "false";
                else
                    appendEscaped(buf, on ? enhancedTrue : enhancedFalse, false);
            } else {
                char digits[24];
                const auto res =
                    std::to_chars(digits, digits + sizeof digits, TnvTypes::VarToInt64(value));
                buf.append(digits, res.ptr);
            }
            doc.setTextFrom(node, textStart);
        }

        const auto assemble = [&](const std::string &rootAttributes) {
            const bool empty = doc.rootIsEmpty();
            const size_t body = empty ? 2 : 1 + doc.writtenSize() + 2 + root8.size() + 1;
            std::string out;
            out.resize(head.size() + rootAttributes.size() + body);
            char *d = out.data();
            std::memcpy(d, head.data(), head.size());
            d += head.size();
            std::memcpy(d, rootAttributes.data(), rootAttributes.size());
            d += rootAttributes.size();
            if (empty) {
                *d++ = '/';
                *d++ = '>';
                return out;
            }
            *d++ = '>';
            d = doc.writeChildren(d, 0);
            *d++ = '<';
            *d++ = '/';
            std::memcpy(d, root8.data(), root8.size());
            d += root8.size();
            *d++ = '>';
            return out;
        };
        return finish(assemble(std::string()),
                      [&](const std::string &hash, const std::string &) { return assemble(hash); });
    } catch (const Exception &e) {
        Message = e.Message();
        throw;
    } catch (const std::exception &e) {
        Message = wide(e.what());
        throw Exception(Message);
    }
}

AnsiString TnvConfigTools::BuiltConfigString(const String &ConfigType, bool Compress, bool Enhanced,
                                             bool NodeNameByAttrib) {
    return BuiltConfigString(ConfigList, ConfigType, Compress, Enhanced, NodeNameByAttrib);
}

// ---- Files ---------------------------------------------------------------------------------

bool TnvConfigTools::SaveConfig(const String &FileName, const String &ConfigType, bool Compress,
                                bool Enhanced) {
    const AnsiString data = BuiltConfigString(ConfigList, ConfigType, Compress, Enhanced, false);
    return platform::write_file_in_folder(utf8(FileName), data).done();
}

bool TnvConfigTools::LoadConfig(const String &FileName) {
    // A regular file only (a FIFO would wait for a writer, a device never end), and no larger
    // than a configuration string may be.
    AnsiString data;
    if (platform::read_regular_file(utf8(FileName), data, size_t(MaxDocumentBytes)).failed())
        return false;
    return ParseConfigString(data);
}

} // namespace nv
