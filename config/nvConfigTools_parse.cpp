// Parsing the XML text of the configuration string into the parameter list. The common case
// (ASCII names and values, simple typed values) is read without intermediate texts; anything
// else takes the general conversions.
#include "config/nvBase64.h"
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

String cfgparse_wide(const char *s) {
    return Utf8ToString(s ? std::string_view(s) : std::string_view());
}

// Appends the UTF-16 form of a UTF-8 text.
void cfgparse_append(String &out, const char *s) {
    const char *p = s;
    while (*p && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    if (*p) {
        out += Utf8ToString(std::string_view(s));
        return;
    }
    out.reserve(out.size() + size_t(p - s));
    for (const char *q = s; q < p; ++q)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*q)));
}

// A C text equals a literal.
template <size_t N> bool cfgparse_is(const char *s, const char (&lit)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (s[i] != lit[i])
            return false;
    return true;
}

// Sets out to the UTF-16 form of a UTF-8 text.
void cfgparse_assign(String &out, const char *s) {
    out.clear();
    cfgparse_append(out, s);
}

// A name whose key is the name itself in upper case, after the digit and XML rules: ASCII
// letters, digits, "_", "-" and "." only (no blank, ":", "/" or control character).
bool cfgparse_plain_name(const char *s) {
    if (!*s)
        return false;
    for (const char *p = s; *p; ++p) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// Appends the key form of a plain name: "_" in front of a leading digit or "XML", upper case.
void cfgparse_append_plain_key(String &out, const char *s) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    if ((s[0] >= '0' && s[0] <= '9') ||
        (up(s[0]) == 'X' && s[1] && up(s[1]) == 'M' && s[2] && up(s[2]) == 'L'))
        out.push_back(u'_');
    for (const char *p = s; *p; ++p)
        out.push_back(static_cast<char16_t>(up(*p)));
}

// Appends a name to a path and, when the name is plain, its key form to the path's key;
// False (key untouched) when it is not plain.
bool cfgparse_append_name(String &path, String *key, const char *s) {
    const size_t n = std::strlen(s);
    bool plain = n > 0;
    unsigned char high = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        high |= static_cast<unsigned char>(c);
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.');
    }
    if (high >= 0x80) {
        path += Utf8ToString(std::string_view(s, n));
        return false;
    }
    path.reserve(path.size() + n);
    for (size_t i = 0; i < n; ++i)
        path.push_back(static_cast<char16_t>(static_cast<unsigned char>(s[i])));
    if (!plain || !key)
        return false;
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    const bool mark = (s[0] >= '0' && s[0] <= '9') ||
                      (n >= 3 && up(s[0]) == 'X' && up(s[1]) == 'M' && up(s[2]) == 'L');
    key->reserve(key->size() + n + 1);
    if (mark)
        key->push_back(u'_');
    for (size_t i = 0; i < n; ++i)
        key->push_back(static_cast<char16_t>(static_cast<unsigned char>(up(s[i]))));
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

bool cfgparse_is_text_type(uint16_t vt) {
    switch (vt) {
    case varEmpty:
    case varNull:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
        return false;
    default:
        return true;
    }
}

} // namespace

// The parse state of one document.
struct TnvConfigTools::ParseState {
    TnvConfigList::Items *list = nullptr;
    size_t nextSlot = 0; // slots below are the entries parsed so far
    TnvCfgFormatVersion version = nvFV_20;
    bool compressed = false;
    int64_t elements = 0;
    String text; // scratch: an element's text

    // The few type names of a document, looked up once each.
    struct TypeName {
        std::string name;
        uint16_t code;
        bool binary;
    };
    std::vector<TypeName> typeNames;

    const TypeName &lookUpType(const char *name) {
        for (const TypeName &t : typeNames) {
            const char *a = t.name.c_str();
            const char *b = name;
            while (*a && *a == *b)
                ++a, ++b;
            if (*a == *b)
                return t;
        }
        const String wideName = Utf8ToString(name);
        TypeName t{name, TnvTypes::GetVarTypeFromStr(wideName, varOleStr),
                   UpperCaseW(wideName) == u"BINARY"};
        if (typeNames.size() >= 32) // a hostile document: no caching
            typeNames.pop_back();
        typeNames.push_back(std::move(t));
        return typeNames.back();
    }

    // The next slot, made an active entry without attributes. A slot left from the list's
    // earlier content is reused with its texts' storage.
    TnvConfigPart &takeSlot() {
        if (nextSlot >= list->size())
            list->resize(list->empty() ? 100 : list->size() * 2);
        TnvConfigPart &p = (*list)[nextSlot++];
        p.Active = true;
        p.Binary = false;
        p.Value = Variant();
        p.Attributes.clear();
        return p;
    }
};

void TnvConfigTools::parseElements(ParseState &st, const pugi::xml_node &parent,
                                   const String &prefix, const String *prefixKey, int32_t depth) {
    if (depth >= TnvConfigTools::MaxNestingDepth)
        throw Exception(u"configuration string nested too deeply (more than " +
                        cfgparse_wide(std::to_string(TnvConfigTools::MaxNestingDepth).c_str()) +
                        u" levels)");
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        if (++st.elements > TnvConfigTools::MaxElementCount)
            throw Exception(u"configuration string has too many elements (more than " +
                            cfgparse_wide(std::to_string(TnvConfigTools::MaxElementCount).c_str()) +
                            u")");
        const char *elementName = node.name();
        TnvConfigPart &p = st.takeSlot();
        // One walk over the attributes: the first Name and the first Type count; every other
        // attribute is one of the entry's (from version 1.3 on).
        const bool keepAttributes = st.version >= nvFV_13;
        const char *nameAttr = nullptr;
        const char *typeName = nullptr;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const char *n = a.name();
            const bool isName = cfgparse_is(n, "Name");
            const bool isType = cfgparse_is(n, "Type");
            if (isName) {
                if (!nameAttr)
                    nameAttr = a.value();
            } else if (isType) {
                if (!typeName)
                    typeName = a.value();
            } else if (keepAttributes) {
                TnvAttribute &attr = p.Attributes.emplace_back();
                cfgparse_assign(attr.Name, n);
                cfgparse_assign(st.text, a.value());
                attr.Value = Variant(StringView(st.text));
            }
        }
        const char *ownName = nameAttr && *nameAttr ? nameAttr : elementName;
        // The entry's path and key. A path of plain names has the names in upper case as key;
        // any other goes through the general key form.
        const char *leaf = st.version <= nvFV_13 ? elementName : ownName;
        const bool prefixed = st.version > nvFV_15 && !prefix.empty();
        if (prefixed) {
            p.Param.assign(prefix);
            if (prefixKey)
                p.SORTL.assign(*prefixKey);
        } else {
            p.Param.clear();
            p.SORTL.clear();
        }
        if (!cfgparse_append_name(p.Param, !prefixed || prefixKey ? &p.SORTL : nullptr, leaf))
            p.SORTL = ParamKey(p.Param);
        const ParseState::TypeName *type = typeName ? &st.lookUpType(typeName) : nullptr;
        p.Binary = type && type->binary;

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
            const uint16_t vt = type ? type->code : uint16_t(varOleStr);
            // The element's text as the XML model's node value gives it: the first child's
            // text when it is text or CDATA, else empty; LF made CR LF when no CR LF is in it.
            String &text = st.text;
            text.clear();
            if (firstType == pugi::node_pcdata || firstType == pugi::node_cdata) {
                cfgparse_assign(text, first.value());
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
            }
            int64_t number = 0;
            if (cfgparse_is_text_type(vt))
                p.Value = Variant(StringView(text));
            else if (cfgparse_is_integer_type(vt) && cfgparse_small_integer(text, number))
                p.Value = Variant(number);
            else if (vt == varBoolean && (text == u"True" || text == u"False"))
                p.Value = Variant(text[0] == u'T');
            else
                p.Value = TnvTypes::StrToVarExt(text, vt);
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
                String childPrefix = prefix;
                cfgparse_append(childPrefix, ownName);
                childPrefix += u'/';
                // The children's key prefix follows from this one while every name is plain.
                String childKey;
                const bool plainPath =
                    cfgparse_plain_name(ownName) && (prefix.empty() || prefixKey);
                if (plainPath) {
                    if (!prefix.empty())
                        childKey = *prefixKey;
                    cfgparse_append_plain_key(childKey, ownName);
                    childKey += u'/';
                }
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
    CfgList.markStale();
    TnvConfigList::Items &items = CfgList.items();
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
