// Internal to the configuration-string reader and writer: the state of one parse and the steps
// that turn one XML element into an entry, shared by the reader over the XML model and the
// direct scanner of the text; and the switch of the one-pass writer.
#pragma once

#include "config/nvConfigTools.h"
#include "platform/nvProcessState.h"

#include <string>
#include <string_view>
#include <vector>

namespace nv {

// Whether BuiltConfigString writes lists in document order in one pass (on, the process's
// default); off, the tree builds every document. Tests and the fuzz target compare the two,
// turning it off for a scope.
bool ConfigToolsOnePassWriter() noexcept;
// Installs On and returns the setting it replaced.
bool SetConfigToolsOnePassWriter(bool On) noexcept;
using ScopedConfigToolsOnePassWriter = ScopedProcessState<bool, &SetConfigToolsOnePassWriter>;

// An attribute of an element as read: name and decoded value, both UTF-8.
struct TnvCfgParseAttr {
    std::string_view Name;
    std::string_view Value;
};

// The parse state of one document.
struct TnvConfigTools::ParseState {
    TnvConfigList::Items *list = nullptr;
    size_t nextSlot = 0; // slots below are the entries parsed so far
    TnvCfgFormatVersion version = nvFV_20;
    bool compressed = false;
    int64_t elements = 0;
    String text; // scratch: an element's text
    // The attributes of the element being read.
    const TnvCfgParseAttr *attrs = nullptr;
    size_t attrCount = 0;

    // The few type names of a document, looked up once each.
    struct TypeName {
        std::string name;
        uint16_t code;
        bool binary;
    };
    std::vector<TypeName> typeNames;
    const TypeName *lastType = nullptr;

    const TypeName &lookUpType(std::string_view name);

    // The next slot, made an active entry without attributes. A slot left from the list's
    // earlier content is reused with its texts' storage.
    TnvConfigPart &takeSlot() {
        if (nextSlot >= list->size())
            list->emplace_back();
        TnvConfigPart &p = (*list)[nextSlot++];
        p.Active = true;
        p.Binary = false;
        p.Value = Variant();
        p.Attributes.clear();
        return p;
    }

    // The entry of an element named elementName with the attributes in attrs: its slot with
    // path, key, Binary and entry attributes. ownName receives the element's own name (its
    // Name attribute when not empty) and type its Type (nullptr without one).
    TnvConfigPart &startEntry(std::string_view elementName, const String &prefix,
                              const String *prefixKey, std::string_view &ownName,
                              const TypeName *&type);
    // The value of a (not compressed, not binary) entry from the text of its first child
    // (empty when that is no text).
    void setTextValue(TnvConfigPart &p, const TypeName *type, std::string_view text);
    // The path prefix and, while every name is plain, the key prefix of an element's
    // children; childKey is left empty and False returned when the key prefix is unknown.
    static bool childPrefixes(std::string_view ownName, const String &prefix,
                              const String *prefixKey, String &childPrefix, String &childKey);
};

} // namespace nv
