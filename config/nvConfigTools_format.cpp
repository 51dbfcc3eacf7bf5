// The XML text of the configuration string: building, parsing, files and the
// change-protection hash.
#include "config/nvBase64.h"
#include "config/nvConfigTools.h"
#include "config/nvXML.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nv {

namespace {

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

bool isNameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD);
}

bool isNameChar(char16_t c) {
    return isNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Checks an XML name; a surrogate pair (planes 1 to 14) counts as a name character.
bool isXmlName(const String &s) {
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1]) && c <= 0xDB7F) {
            ++i;
            continue;
        }
        if (i == 0 ? !isNameStart(c) : !isNameChar(c))
            return false;
    }
    return true;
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

void setAttribute(pugi::xml_node node, const char *name, const std::string &value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    a.set_value(value.c_str());
}

// Sets the element's own text: the text node in front of its children.
void setElementText(pugi::xml_node node, const std::string &text) {
    pugi::xml_node first = node.first_child();
    if (first && first.type() == pugi::node_pcdata) {
        if (text.empty())
            node.remove_child(first);
        else
            first.set_value(text.c_str());
        return;
    }
    if (text.empty())
        return;
    pugi::xml_node t = first ? node.insert_child_before(pugi::node_pcdata, first)
                             : node.append_child(pugi::node_pcdata);
    t.set_value(text.c_str());
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};

std::string serialise(const pugi::xml_document &doc) {
    StringWriter w;
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(w.out);
}

// Children lookup of the builder: the first child element of a parent by name, kept in an
// open-addressing hash table so that building stays linear in the number of entries. The
// names are compared on the nodes themselves.
class ChildIndex {
public:
    explicit ChildIndex(size_t expected) {
        size_t n = 64;
        while (n < expected * 2)
            n <<= 1;
        slots_.resize(n);
    }
    pugi::xml_node find(pugi::xml_node parent, std::string_view name) const {
        const size_t h = hash(parent, name);
        for (size_t i = h & mask();; i = (i + 1) & mask()) {
            const Slot &s = slots_[i];
            if (s.node.internal_object() == nullptr)
                return pugi::xml_node();
            if (s.hash == h && s.node.parent() == parent && name == s.node.name())
                return s.node;
        }
    }
    // Records child unless parent has an earlier child of that name.
    void add(pugi::xml_node parent, std::string_view name, pugi::xml_node child) {
        if (find(parent, name))
            return;
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        insert(hash(parent, name), child);
    }

private:
    struct Slot {
        size_t hash = 0;
        pugi::xml_node node;
    };
    size_t mask() const { return slots_.size() - 1; }
    static size_t hash(pugi::xml_node parent, std::string_view name) {
        // splitmix64 finaliser over name and parent, so the low bits used as index are mixed
        uint64_t z =
            std::hash<std::string_view>()(name) ^
            (reinterpret_cast<uintptr_t>(parent.internal_object()) * 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<size_t>(z ^ (z >> 31));
    }
    void insert(size_t h, pugi::xml_node node) {
        size_t i = h & mask();
        while (slots_[i].node.internal_object() != nullptr)
            i = (i + 1) & mask();
        slots_[i] = Slot{h, node};
        ++used_;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot &s : old)
            if (s.node)
                insert(s.hash, s.node);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

} // namespace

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

        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
        decl.append_attribute("encoding").set_value("UTF-8");
        pugi::xml_node root = doc.append_child(utf8(ConfigType).c_str());
        root.append_attribute("FormatVersion").set_value("2.0");
        root.append_attribute("Compressed").set_value(Compress ? "true" : "false");
        root.append_attribute("Encoding").set_value(Compress ? "Base64" : "none");

        ChildIndex children(CfgList.size());
        std::vector<String> elements;
        for (const TnvConfigPart &p : CfgList) {
            if (!p.Active)
                continue;
            SplitParamPath(p.Param, elements);
            if (elements.empty())
                continue;
            if (static_cast<int32_t>(elements.size()) >= MaxNestingDepth)
                throw Exception(u"configuration path nested too deeply: " +
                                xmlSafeText(p.Param.substr(0, 80)));
            pugi::xml_node node;
            if (elements.size() == 1) {
                bool changed = false;
                String name;
                if (NodeNameByAttrib) {
                    name = DefaultNodeName;
                    changed = true;
                } else {
                    name = safeElementName(NormalizeElementName(elements[0], changed));
                    changed = changed || name != elements[0];
                }
                const std::string name8 = utf8(name);
                node = root.append_child(name8.c_str());
                children.add(root, name8, node);
                if (changed)
                    node.append_attribute("Name").set_value(utf8(xmlSafeText(elements[0])).c_str());
            } else {
                node = root;
                for (const String &e : elements) {
                    bool changed = false;
                    const String name = safeElementName(NormalizeElementName(e, changed));
                    changed = changed || name != e;
                    const std::string name8 = utf8(name);
                    pugi::xml_node child = children.find(node, name8);
                    if (!child) {
                        child = node.append_child(name8.c_str());
                        if (changed)
                            child.append_attribute("Name").set_value(utf8(xmlSafeText(e)).c_str());
                        children.add(node, name8, child);
                    }
                    node = child;
                }
            }

            const uint16_t vt = p.Value.Deref().VType();
            if (p.Binary)
                setAttribute(node, "Type", "BINARY");
            else if (Enhanced)
                setAttribute(node, "Type", utf8(TnvTypes::GetVarTypeStr(vt)));

            std::string text;
            if (Compress) {
                const AnsiString bytes =
                    p.Binary ? p.Value.AsAnsiString() : utf8(TnvTypes::VarToStr(p.Value));
                text = TnvBase64::StrToBase64(TnvStringsCompress::CompressString(bytes), true);
            } else if (p.Binary) {
                text = TnvBase64::StrToBase64(p.Value.AsAnsiString(), true);
            } else if (isTextType(vt)) {
                text = utf8(xmlSafeText(TnvTypes::VarToStr(p.Value)));
            } else if (Enhanced) {
                text = utf8(TnvTools::PrepareXMLStringW(TnvTypes::VarToStrExt(p.Value), false));
            } else {
                text = utf8(xmlVariantText(p.Value));
            }
            setElementText(node, text);

            for (const TnvAttribute &a : p.Attributes) {
                if (!isXmlName(a.Name))
                    throw Exception(u"invalid attribute name \"" + xmlSafeText(a.Name) + u"\"");
                setAttribute(node, utf8(a.Name).c_str(), utf8(attributeText(a.Value)));
            }
        }

        std::string out = serialise(doc);
        if (ChangeProtection) {
            // The hash covers the list exactly as a reader gets it back from this text, so a
            // protected string always passes its own check.
            TnvConfigList readBack;
            String readRoot;
            if (!parseInto(readBack, out, readRoot, false))
                throw Exception(Message);
            root.append_attribute("Hash").set_value(ComputeChangeProtectionHash(readBack).c_str());
            out = serialise(doc);
        }
        Message.clear();
        return out;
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
    std::ofstream out(utf8(FileName), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
}

bool TnvConfigTools::LoadConfig(const String &FileName) {
    std::ifstream in(utf8(FileName), std::ios::binary);
    if (!in)
        return false;
    AnsiString data;
    try {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception &) {
        return false;
    }
    if (in.bad())
        return false;
    return ParseConfigString(data);
}

} // namespace nv
