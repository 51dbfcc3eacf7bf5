// Parsing the XML text of the configuration string into the parameter list. The common case
// (ASCII names and values, simple typed values) is read without intermediate texts; anything
// else takes the general conversions.
#include "config/nvConfigTools_parse.h"
#include "config/nvBase64.h"
#include "config/nvConfigManager_internal.h"
#include "config/nvConfigTools.h"
#include "config/nvXML.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace nv {

namespace {

String cfgparse_wide(std::string_view s) {
    return Utf8ToString(s);
}

// Appends the UTF-16 form of a UTF-8 text.
void cfgparse_append(String &out, std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    if (i < s.size()) {
        out += Utf8ToString(s);
        return;
    }
    const size_t at = out.size();
    out.resize(at + s.size());
    char16_t *d = out.data() + at;
    for (size_t k = 0; k < s.size(); ++k)
        d[k] = static_cast<char16_t>(static_cast<unsigned char>(s[k]));
}

// Sets out to the UTF-16 form of a UTF-8 text.
void cfgparse_assign(String &out, std::string_view s) {
    out.clear();
    cfgparse_append(out, s);
}

bool cfgparse_plain_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

char cfgparse_up(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// A name whose key is the name itself in upper case, after the digit and XML rules: ASCII
// letters, digits, "_", "-" and "." only (no blank, ":", "/" or control character).
bool cfgparse_plain_name(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s)
        if (!cfgparse_plain_char(c))
            return false;
    return true;
}

// Whether the key form of a plain name has "_" in front: a leading digit or "XML".
bool cfgparse_key_mark(std::string_view s) {
    return (s[0] >= '0' && s[0] <= '9') || (s.size() >= 3 && cfgparse_up(s[0]) == 'X' &&
                                            cfgparse_up(s[1]) == 'M' && cfgparse_up(s[2]) == 'L');
}

// Appends the key form of a plain name: "_" in front of a leading digit or "XML", upper case.
void cfgparse_append_plain_key(String &out, std::string_view s) {
    const bool mark = cfgparse_key_mark(s);
    const size_t at = out.size();
    out.resize(at + s.size() + (mark ? 1 : 0));
    char16_t *d = out.data() + at;
    if (mark)
        *d++ = u'_';
    for (const char c : s)
        *d++ = static_cast<char16_t>(static_cast<unsigned char>(cfgparse_up(c)));
}

// Appends a name to a path and, when the name is plain, its key form to the path's key;
// False (key untouched) when it is not plain.
bool cfgparse_append_name(String &path, String *key, std::string_view s) {
    const size_t n = s.size();
    bool plain = n > 0;
    unsigned char high = 0;
    for (const char c : s) {
        high |= static_cast<unsigned char>(c);
        plain = plain && cfgparse_plain_char(c);
    }
    if (high >= 0x80) {
        path += Utf8ToString(s);
        return false;
    }
    const size_t at = path.size();
    path.resize(at + n);
    char16_t *d = path.data() + at;
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    if (!plain || !key)
        return false;
    cfgparse_append_plain_key(*key, s);
    return true;
}

// "-" and 1 to 18 digits: the 64-bit integer the general conversion gives for it.
bool cfgparse_small_integer(const String &s, int64_t &value) {
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == u'-';
    if (negative)
        i = 1;
    const size_t digits = s.size() - i;
    if (digits == 0 || digits > 18)
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    value = negative ? -v : v;
    return true;
}

bool cfgparse_is_integer_type(uint16_t vt) {
    switch (vt) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return true;
    default:
        return false;
    }
}

// A name equals a literal (compared inline).
template <size_t N> bool cfgparse_eq(std::string_view s, const char (&lit)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

std::string_view cfgparse_view(const char *s) {
    return s ? std::string_view(s) : std::string_view();
}

} // namespace

const TnvConfigTools::ParseState::TypeName &
TnvConfigTools::ParseState::lookUpType(std::string_view name) {
    // Type names are short: compared inline, the last one found first.
    const auto same = [&name](const TypeName &t) {
        if (t.name.size() != name.size())
            return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (t.name[i] != name[i])
                return false;
        return true;
    };
    if (lastType && same(*lastType))
        return *lastType;
    for (const TypeName &t : typeNames)
        if (same(t)) {
            lastType = &t;
            return t;
        }
    const String wideName = Utf8ToString(name);
    TypeName t{std::string(name), TnvTypes::GetVarTypeFromStr(wideName, varOleStr),
               UpperCaseW(wideName) == u"BINARY"};
    if (typeNames.size() >= 32) // a hostile document: no caching
        typeNames.pop_back();
    if (typeNames.capacity() < 32)
        typeNames.reserve(32); // the entries stay where they are while the cache fills
    typeNames.push_back(std::move(t));
    lastType = &typeNames.back();
    return typeNames.back();
}

TnvConfigPart &TnvConfigTools::ParseState::startEntry(std::string_view elementName,
                                                      const String &prefix, const String *prefixKey,
                                                      std::string_view &ownName,
                                                      const TypeName *&type) {
    TnvConfigPart &p = takeSlot();
    // The first Name and the first Type count; every other attribute is one of the entry's
    // (from version 1.3 on).
    const bool keepAttributes = version >= nvFV_13;
    bool haveName = false, haveType = false;
    std::string_view nameAttr, typeName;
    for (size_t i = 0; i < attrCount; ++i) {
        const TnvCfgParseAttr &a = attrs[i];
        if (cfgparse_eq(a.Name, "Name")) {
            if (!haveName) {
                nameAttr = a.Value;
                haveName = true;
            }
        } else if (cfgparse_eq(a.Name, "Type")) {
            if (!haveType) {
                typeName = a.Value;
                haveType = true;
            }
        } else if (keepAttributes) {
            TnvAttribute &attr = p.Attributes.emplace_back();
            cfgparse_assign(attr.Name, a.Name);
            cfgparse_assign(text, a.Value);
            attr.Value = Variant(StringView(text));
        }
    }
    ownName = !nameAttr.empty() ? nameAttr : elementName;
    // The entry's path and key. A path of plain names has the names in upper case as key;
    // any other goes through the general key form.
    const std::string_view leaf = version <= nvFV_13 ? elementName : ownName;
    const bool prefixed = version > nvFV_15 && !prefix.empty();
    if ((!prefixed || prefixKey) && cfgparse_plain_name(leaf)) {
        // The usual case: a plain name after a plain path. Path and key are written in one
        // pass, each sized once.
        const String empty;
        const String &pathPrefix = prefixed ? prefix : empty;
        const String &keyPrefix = prefixed ? *prefixKey : empty;
        const bool mark = cfgparse_key_mark(leaf);
        const size_t n = leaf.size();
        p.Param.resize(pathPrefix.size() + n);
        p.SORTL.resize(keyPrefix.size() + n + (mark ? 1 : 0));
        char16_t *path = p.Param.data();
        char16_t *key = p.SORTL.data();
        std::memcpy(path, pathPrefix.data(), pathPrefix.size() * sizeof(char16_t));
        std::memcpy(key, keyPrefix.data(), keyPrefix.size() * sizeof(char16_t));
        path += pathPrefix.size();
        key += keyPrefix.size();
        if (mark)
            *key++ = u'_';
        for (const char c : leaf) {
            *path++ = static_cast<char16_t>(c);
            *key++ = static_cast<char16_t>(cfgparse_up(c));
        }
    } else if (prefixed) {
        // Room for the whole path at once (a new slot's texts are empty).
        p.Param.reserve(prefix.size() + leaf.size());
        p.Param.assign(prefix);
        if (prefixKey) {
            p.SORTL.reserve(prefixKey->size() + leaf.size() + 1);
            p.SORTL.assign(*prefixKey);
        }
        if (!cfgparse_append_name(p.Param, prefixKey ? &p.SORTL : nullptr, leaf))
            p.SORTL = ParamKey(p.Param);
    } else {
        p.Param.clear();
        p.SORTL.clear();
        if (!cfgparse_append_name(p.Param, &p.SORTL, leaf))
            p.SORTL = ParamKey(p.Param);
    }
    type = haveType ? &lookUpType(typeName) : nullptr;
    p.Binary = type && type->binary;
    return p;
}

void TnvConfigTools::ParseState::setTextValue(TnvConfigPart &p, const TypeName *type,
                                              std::string_view firstText) {
    const uint16_t vt = type ? type->code : uint16_t(varOleStr);
    // ASCII text without a line end (the usual value) goes straight into the value.
    bool plainAscii = true;
    for (const char c : firstText)
        plainAscii = plainAscii && c != '\n' && static_cast<unsigned char>(c) < 0x80;
    if (plainAscii) {
        if (config_detail::type_kept_as_text(vt)) {
            Char *chars = nullptr;
            p.Value = Variant::NewString(firstText.size(), chars);
            for (size_t i = 0; i < firstText.size(); ++i)
                chars[i] = static_cast<char16_t>(firstText[i]);
            return;
        }
        if (cfgparse_is_integer_type(vt)) {
            // "-" and 1 to 18 digits: the 64-bit integer the general conversion gives.
            const bool negative = !firstText.empty() && firstText[0] == '-';
            const std::string_view digits = firstText.substr(negative ? 1 : 0);
            bool ok = !digits.empty() && digits.size() <= 18;
            int64_t v = 0;
            for (size_t i = 0; ok && i < digits.size(); ++i) {
                ok = digits[i] >= '0' && digits[i] <= '9';
                v = v * 10 + (digits[i] - '0');
            }
            if (ok) {
                p.Value = Variant(negative ? -v : v);
                return;
            }
        } else if (vt == varBoolean &&
                   (cfgparse_eq(firstText, "True") || cfgparse_eq(firstText, "False"))) {
            p.Value = Variant(firstText[0] == 'T');
            return;
        }
    }
    // LF made CR LF when no CR LF is in the text.
    cfgparse_assign(text, firstText);
    if (text.find(u'\n') != String::npos && text.find(u"\r\n") == String::npos) {
        String crlf;
        crlf.reserve(text.size() + 16);
        for (char16_t c : text) {
            if (c == u'\n')
                crlf.push_back(u'\r');
            crlf.push_back(c);
        }
        text.swap(crlf);
    }
    int64_t number = 0;
    if (config_detail::type_kept_as_text(vt))
        p.Value = Variant(StringView(text));
    else if (cfgparse_is_integer_type(vt) && cfgparse_small_integer(text, number))
        p.Value = Variant(number);
    else if (vt == varBoolean && (text == u"True" || text == u"False"))
        p.Value = Variant(text[0] == u'T');
    else
        p.Value = TnvTypes::StrToVarExt(text, vt);
}

bool TnvConfigTools::ParseState::childPrefixes(std::string_view ownName, const String &prefix,
                                               const String *prefixKey, String &childPrefix,
                                               String &childKey) {
    childPrefix = prefix;
    cfgparse_append(childPrefix, ownName);
    childPrefix += u'/';
    // The children's key prefix follows from this one while every name is plain.
    childKey.clear();
    const bool plainPath = cfgparse_plain_name(ownName) && (prefix.empty() || prefixKey);
    if (plainPath) {
        if (!prefix.empty())
            childKey = *prefixKey;
        cfgparse_append_plain_key(childKey, ownName);
        childKey += u'/';
    }
    return plainPath;
}

void TnvConfigTools::parseElements(ParseState &st, const pugi::xml_node &parent,
                                   const String &prefix, const String *prefixKey, int32_t depth) {
    if (depth >= TnvConfigTools::MaxNestingDepth)
        throw Exception(u"configuration string nested too deeply (more than " +
                        cfgparse_wide(std::to_string(TnvConfigTools::MaxNestingDepth)) +
                        u" levels)");
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (++st.elements > TnvConfigTools::MaxElementCount)
            throw Exception(u"configuration string has too many elements (more than " +
                            cfgparse_wide(std::to_string(TnvConfigTools::MaxElementCount)) + u")");
        const char *elementName = node.name();
        std::vector<TnvCfgParseAttr> attrs;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            attrs.push_back({cfgparse_view(a.name()), cfgparse_view(a.value())});
        st.attrs = attrs.data();
        st.attrCount = attrs.size();
        std::string_view ownName;
        const ParseState::TypeName *type = nullptr;
        TnvConfigPart &p =
            st.startEntry(cfgparse_view(elementName), prefix, prefixKey, ownName, type);

        const pugi::xml_node first = node.first_child();
        const pugi::xml_node_type firstType = first ? first.type() : pugi::node_null;
        if (st.compressed) {
            if (first && (first.next_sibling() ||
                          (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)))
                throw Exception(u"compressed element \"" + cfgparse_wide(elementName) +
                                u"\" holds more than one text");
            const AnsiString bytes = TnvStringsCompress::DecompressString(
                TnvBase64::Base64ToStr(first ? first.value() : ""));
            p.Value = p.Binary ? Variant::FromAnsiString(bytes) : Variant(Utf8ToString(bytes));
        } else if (p.Binary) {
            p.Value = Variant::FromAnsiString(TnvBase64::Base64ToStr(node.child_value()));
        } else {
            // The element's text as the XML model's node value gives it: the first child's
            // text when it is text or CDATA, else empty.
            st.setTextValue(p, type,
                            firstType == pugi::node_pcdata || firstType == pugi::node_cdata
                                ? cfgparse_view(first.value())
                                : std::string_view());
        }

        // Children: a node holding text only has no entries below it, but still counts for
        // the nesting limit.
        if (first) {
            if (depth + 1 >= TnvConfigTools::MaxNestingDepth)
                parseElements(st, node, String(), nullptr, depth + 1); // raises
            // Text alone (the usual leaf) has nothing below it.
            bool hasElement = false;
            if (!(firstType == pugi::node_pcdata && !first.next_sibling()))
                for (pugi::xml_node c = first; c && !hasElement; c = c.next_sibling())
                    hasElement = c.type() == pugi::node_element;
            if (hasElement) {
                String childPrefix, childKey;
                const bool plainPath =
                    ParseState::childPrefixes(ownName, prefix, prefixKey, childPrefix, childKey);
                parseElements(st, node, childPrefix, plainPath ? &childKey : nullptr, depth + 1);
            }
        }
    }
}

bool TnvConfigTools::parseInto(TnvConfigList &CfgList, const AnsiString &Config, String &Root,
                               bool CheckHash) {
    size_t b = 0;
    while (b < Config.size() && static_cast<unsigned char>(Config[b]) <= ' ')
        ++b;
    if (b == Config.size()) {
        CfgList.clear();
        return true;
    }
    if (static_cast<int64_t>(Config.size()) > MaxDocumentBytes) {
        CfgList.clear();
        throw Exception(u"configuration string too large (more than " +
                        cfgparse_wide(std::to_string(MaxDocumentBytes).c_str()) + u" bytes)");
    }

    // The direct reader first; what it does not read goes to the XML model.
    CfgList.markStale();
    TnvConfigList::Items &items = CfgList.items();
    {
        ParseState st;
        st.list = &items;
        String root, hash;
        bool scanned = false;
        try {
            scanned = scanDocument(st, Config, root, hash);
        } catch (const std::exception &) {
            scanned = false; // the reader over the model raises it again
        }
        if (scanned) {
            items.resize(st.nextSlot);
            Root = std::move(root);
            Message.clear();
            if (CheckHash) {
                if (hash.size() > 32)
                    hash.resize(32);
                if (CheckChangeProtectionHash(CfgList, hash) != 0)
                    throw Exception(u"change protection hash mismatch");
            }
            return true;
        }
    }

    pugi::xml_document doc;
    const pugi::xml_parse_result res = doc.load_buffer(Config.data(), Config.size());
    if (!res) {
        CfgList.clear();
        throw Exception(u"invalid XML configuration string: " + cfgparse_wide(res.description()) +
                        u" at offset " + cfgparse_wide(std::to_string(res.offset).c_str()));
    }
    const pugi::xml_node root = doc.document_element();
    if (!root) {
        CfgList.clear();
        throw Exception(u"invalid XML configuration string: no document element");
    }
    Root = cfgparse_wide(root.name());
    Message.clear();
    // The entries are written over the list's slots from the first one; the slots left
    // over are cut at the end, whatever happens.
    ParseState st;
    st.list = &items;
    try {
        st.version = GetConfigFormatVersion(cfgparse_wide(root.attribute("FormatVersion").value()));
        st.compressed =
            TnvConversion::StrToBool(cfgparse_wide(root.attribute("Compressed").value()));
        size_t children = 0;
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling())
            ++children;
        if (items.size() < children)
            items.resize(children);
        parseElements(st, root, String(), nullptr, 1);
        items.resize(st.nextSlot);
        if (CheckHash) {
            String hash = cfgparse_wide(root.attribute("Hash").value());
            if (hash.size() > 32)
                hash.resize(32);
            if (CheckChangeProtectionHash(CfgList, hash) != 0)
                throw Exception(u"change protection hash mismatch");
        }
    } catch (...) {
        if (items.size() > st.nextSlot)
            items.resize(st.nextSlot);
        throw;
    }
    return true;
}

bool TnvConfigTools::ParseConfigString(TnvConfigList &CfgList, const AnsiString &Config,
                                       String &Root, bool RaiseExceptions) {
    try {
        return parseInto(CfgList, Config, Root, ChangeProtection);
    } catch (const std::exception &e) {
        const auto *nvErr = dynamic_cast<const Exception *>(&e);
        Message = nvErr ? nvErr->Message() : cfgparse_wide(e.what());
        if (RaiseExceptions)
            throw;
        return false;
    }
}

bool TnvConfigTools::ParseConfigString(const AnsiString &Config, String &Root,
                                       bool RaiseExceptions) {
    struct SetRoot {
        TnvConfigTools &self;
        String &root;
        ~SetRoot() { self.RootNodeName = root; }
    } setRoot{*this, Root};
    return ParseConfigString(ConfigList, Config, Root, RaiseExceptions);
}

bool TnvConfigTools::ParseConfigString(const AnsiString &Config) {
    return ParseConfigString(ConfigList, Config, RootNodeName, false);
}

} // namespace nv
