// Helpers on XML documents (pugixml): attributes with defaults, nodes found or created by
// path, and filtering of text for XML.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"

#include <pugixml.hpp>
#include <vector>

namespace nv {

struct TnvIXMLDocumentTools {
    TnvIXMLDocumentTools() = delete;

    // The attribute's value when XMLNode has it, else Default.
    static String GetAttribute(const pugi::xml_node &XMLNode, const String &Attribute,
                               const String &Default);
    // The node at Path, each element the first child of that name, created (appended) when
    // missing; the first element is the document element. An empty path gives a null node.
    // Raises EOleException-like nv::Exception for an empty or invalid element name or a
    // second document element.
    static pugi::xml_node GetNode(pugi::xml_document &XMLDoc, const std::vector<String> &Path);
    // The same with the elements in one text split at every "/" (empty elements kept, so a
    // leading "/" fails on the empty first element).
    static pugi::xml_node GetNode(pugi::xml_document &XMLDoc, const String &Path);
    // The node's text: the value of its first child when that is a text or CDATA node (Null
    // when the first child is anything else), the node's own value when it has no children
    // (Null for an element). A text without any CR LF gets CR LF for each LF.
    static Variant GetNodeValue(const pugi::xml_node &XMLNode);
};

struct TnvXMLTools {
    TnvXMLTools() = delete;

    // Data with every code unit outside the XML character ranges (lone surrogates included)
    // replaced by a blank, or with EncodeCtrlChars by "&#xHHHH;"; then, with
    // ApplyNotationReplacements, & < > " ' replaced by their predefined entities.
    static String PrepareString(const String &Data, bool ApplyNotationReplacements,
                                bool EncodeCtrlChars);
};

namespace xml_detail {

// XML 1.0 name characters of the basic plane: the first character of a name, and the others.
bool isNameStart(char16_t c);
bool isNameChar(char16_t c);
// Whether s is an XML 1.0 name; a surrogate pair (planes 1 to 14) counts as a name character,
// a lone surrogate as none.
bool isXmlName(const String &s);

} // namespace xml_detail

} // namespace nv
