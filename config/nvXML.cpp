// XML document helpers over pugixml and the XML text filter.
#include "config/nvXML.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

namespace nv {

namespace {

void checkElementName(const String &name) {
    if (name.empty())
        throw Exception(u"An XML element name must not be empty.");
    if (!xml_detail::isXmlName(name))
        throw Exception(u"'" + name + u"' is not a valid XML element name.");
}

pugi::xml_node childElement(const pugi::xml_node &parent, const std::string &name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && name == c.name())
            return c;
    }
    return {};
}

bool inXmlRange(char16_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD);
}

// Every occurrence of from replaced by to, left to right in one pass.
void xmlReplaceAll(String &s, const String &from, const String &to) {
    s = TnvStrings::ReplaceW(s, from, to);
}

} // namespace

bool xml_detail::isNameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD);
}

bool xml_detail::isNameChar(char16_t c) {
    return isNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool xml_detail::isXmlName(const String &s) {
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // planes 1 to 14: high surrogates up to 0xDB7F
        if (c >= 0xD800 && c <= 0xDB7F && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (i == 0 ? !isNameStart(c) : !isNameChar(c))
            return false;
    }
    return true;
}

String TnvIXMLDocumentTools::GetAttribute(const pugi::xml_node &XMLNode, const String &Attribute,
                                          const String &Default) {
    const pugi::xml_attribute a = XMLNode.attribute(StringToUtf8(Attribute).c_str());
    if (!a)
        return Default;
    return Utf8ToString(a.value());
}

pugi::xml_node TnvIXMLDocumentTools::GetNode(pugi::xml_document &XMLDoc,
                                             const std::vector<String> &Path) {
    pugi::xml_node current;
    for (size_t i = 0; i < Path.size(); ++i) {
        const std::string name = StringToUtf8(Path[i]);
        pugi::xml_node parent = i == 0 ? static_cast<pugi::xml_node>(XMLDoc) : current;
        pugi::xml_node found = childElement(parent, name);
        if (!found) {
            checkElementName(Path[i]);
            if (i == 0 && XMLDoc.document_element())
                throw Exception(u"Only one top level element is allowed in an XML document.");
            found = parent.append_child(name.c_str());
        }
        current = found;
    }
    return current;
}

pugi::xml_node TnvIXMLDocumentTools::GetNode(pugi::xml_document &XMLDoc, const String &Path) {
    std::vector<String> parts;
    if (!Path.empty()) {
        size_t pos = 0;
        for (;;) {
            const size_t slash = Path.find(u'/', pos);
            if (slash == String::npos) {
                parts.push_back(Path.substr(pos));
                break;
            }
            parts.push_back(Path.substr(pos, slash - pos));
            pos = slash + 1;
        }
    }
    return GetNode(XMLDoc, parts);
}

Variant TnvIXMLDocumentTools::GetNodeValue(const pugi::xml_node &XMLNode) {
    if (!XMLNode)
        return Variant::MakeNull();
    String text;
    if (const pugi::xml_node first = XMLNode.first_child()) {
        if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)
            return Variant::MakeNull();
        text = Utf8ToString(first.value());
    } else {
        switch (XMLNode.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi:
            text = Utf8ToString(XMLNode.value());
            break;
        default:
            return Variant::MakeNull();
        }
    }
    if (text.find(u"\r\n") == String::npos)
        xmlReplaceAll(text, u"\n", u"\r\n");
    return Variant(std::move(text));
}

String TnvXMLTools::PrepareString(const String &Data, bool ApplyNotationReplacements,
                                  bool EncodeCtrlChars) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    String out;
    out.reserve(Data.size());
    const size_t n = Data.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Data[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && Data[i + 1] >= 0xDC00 &&
            Data[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(Data[++i]);
            continue;
        }
        if (inXmlRange(c)) {
            out.push_back(c);
        } else if (EncodeCtrlChars) {
            out += u"&#x";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHex[(c >> shift) & 0xF]);
            out.push_back(u';');
        } else {
            out.push_back(u' ');
        }
    }
    if (ApplyNotationReplacements) {
        xmlReplaceAll(out, u"&", u"&amp;");
        xmlReplaceAll(out, u"<", u"&lt;");
        xmlReplaceAll(out, u">", u"&gt;");
        xmlReplaceAll(out, u"\"", u"&quot;");
        xmlReplaceAll(out, u"'", u"&apos;");
    }
    return out;
}

} // namespace nv
