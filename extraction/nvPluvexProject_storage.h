// Shared by the loader and the saver of Pluvex projects: the node layout, name checks, typed
// reads of a node's properties and the loader with its subtrees.
#pragma once

#include "config/nvConfigManager.h"
#include "extraction/nvPluvexProject.h"
#include "extraction/nvPluvexTools.h"

#include <unordered_map>
#include <vector>

namespace nv::pluvex_storage {

inline const String kProjectsKey = u"/norvik/Software/norvik Pluvex/Projects";
inline const String kFieldSchemesKey = u"/norvik/Schemes/Fields";
inline const String kMappingSchemesKey = u"/norvik/Schemes/Mappings";
inline const String kCharMappingsKey = u"/norvik/Software/Basics/Data/CharMappings";
inline const String kResourcesKey = u"/norvik/Resources";
inline const String kChangeFlag = u"PluvexProjectsChangeTicks";

// The project node: kProjectsKey + "/" + Name + "/".
inline String ProjectKey(const String &Name) {
    return kProjectsKey + u"/" + Name + u"/";
}

// A name that addresses exactly one node below its parent: not empty, no "/" and no control
// character.
bool IsValidNodeName(const String &Name);

// The text of an exception: the message of ours, what() of others.
String ErrorText(const std::exception &e);

// Typed reads of one node's properties by name (case ignored; the first of a name wins).
class TnvNodeValues {
public:
    TnvNodeValues() = default;
    explicit TnvNodeValues(const TConfigValues *Properties);
    // Moves keep the key texts in place; a copy would view the source's.
    TnvNodeValues(const TnvNodeValues &) = delete;
    TnvNodeValues &operator=(const TnvNodeValues &) = delete;
    TnvNodeValues(TnvNodeValues &&) = default;
    TnvNodeValues &operator=(TnvNodeValues &&) = default;
    const TConfigValue *Find(StringView Name) const;
    bool Has(StringView Name) const { return Find(Name) != nullptr; }
    String Text(StringView Name, const String &Default = String()) const;
    // The bytes of a binary property, or the text of another one as 8-bit text.
    AnsiString Bytes(StringView Name) const;
    bool Bool(StringView Name, bool Default) const;
    // A whole number; a text that is none raises EConvertError.
    int32_t Int(StringView Name, int32_t Default) const;
    double Real(StringView Name, double Default) const;

private:
    // Sorted by key, stable (the first of a name first); the keys view the upper-case names
    // in FKeys, a block that a move keeps in place.
    std::vector<std::pair<StringView, const TConfigValue *>> FByName;
    const TConfigValue *FindUpper(StringView Upper) const;
    std::vector<char16_t> FKeys;
};

// The nodes of a subtree by canonical key.
class TnvSubtreeIndex {
public:
    void Build(const TConfigValueTree &Tree);
    // The node of Key (any key form), nullptr when the subtree has none.
    const TConfigValueNode *Find(const String &Key) const;

private:
    std::unordered_map<String, const TConfigValueNode *> FByKey;
};

// The loading of one project from its subtree (nvPluvexProject_load.cpp for the project,
// nvPluvexProject_forms.cpp for forms, fields and schemes). Errors raise; LoadProject frames
// them.
class TnvPluvexProjectLoader {
public:
    TnvPluvexProjectLoader(TnvPluvexTools &Tools, TnvConfigManager &Tree, TnvPluvexProject &Project,
                           bool DesignMode);
    void Run(const String &Name, bool LoadTemplate, bool BaseConfigOnly);

private:
    // ---- project (load.cpp)
    void ReadProperties(const TnvNodeValues &V);
    void ReadProcessors(const TnvNodeValues &V);
    void ReadBarcodeOptions(const TnvNodeValues &V);
    void ReadCharMappings();
    void ReadFieldMappings();
    void ReadHeaderScheme();
    void ReadTableScheme();
    void ReadTemplate(bool LoadTemplate);
    void ReadResources();
    // The resource subtree, read once.
    const TConfigValueTree &Resources();
    // The stored "Id" of a node, or a new one stored only when none is (the stored one wins).
    String NodeId(const TConfigValueNode &Node, const TnvNodeValues &V);

    // ---- forms, fields, schemes (forms.cpp)
    void LoadForms();
    void LoadForm(const String &NodeName, TnvPluvexFormDefinition &Form, bool Inherited,
                  std::vector<String> &Chain);
    void LoadField(const TConfigValueNode &Node, TnvPluvexField &Field, bool Inherited);
    void ResolveResource(String &Text) const;
    void ApplyFieldScheme(TnvPluvexField &Field);
    void LoadTableSchemeField(const TConfigValueNode *Node, TnvPluvexField &Field,
                              TnvMetaTableDataHeaderField &Header);

    TnvPluvexTools &FTools;
    TnvConfigManager &FTree;
    TnvPluvexProject &FProject;
    bool FDesignMode;
    String FProjectKey;
    TConfigValueTree FProjectTree;
    TnvSubtreeIndex FProjectIndex;
    TConfigValueTree FHeaderScheme, FTableScheme;
    TnvSubtreeIndex FHeaderIndex, FTableIndex;
    String FHeaderSchemeKey, FTableSchemeKey;
    TConfigValueTree FResources;
    bool FResourcesRead = false;
    TnvNodeValues FResourceRoot;
};

} // namespace nv::pluvex_storage
