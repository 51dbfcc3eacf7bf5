// Tr8ScriptLibrary: the configuration tree as a script class.
#include "scripting/bindings/nvScriptLibraries_config.h"

#include "config/nvConfigManager.h"
#include "foundation/nvCase.h"
#include "scripting/engine/Binding.h"

#include <array>

namespace nv {

namespace {

// The path elements of Key as the tree resolves them (an empty element names "Unnamed"),
// upper-cased.
std::vector<String> upper_elements(const String &Key) {
    const String k = TnvConfigManager::PrepareKey(Key);
    std::vector<String> parts;
    size_t pos = 0;
    // Cuts k at each slash. A doubled slash leaves an empty element, while a trailing slash adds
    // none because the loop ends once pos reaches the size: "a//b/" gives A, UNNAMED, B. The last
    // element without a slash runs to the end of k and moves pos past it, which also ends the
    // loop.
    while (pos < k.size()) {
        size_t slash = k.find(u'/', pos);
        if (slash == String::npos)
            slash = k.size();
        String part = k.substr(pos, slash - pos);
        pos = slash + 1;
        // Decoding comes after the split, so a slash that a decoded element might contain stays
        // inside that element and does not change the depth of the path.
        parts.push_back(
            UpperCaseW(part.empty() ? String(u"Unnamed") : TnvConfigManager::DecodeKeyPart(part)));
    }
    return parts;
}

// Entries must be upper-case and without slashes: they are compared with upper-cased text, once
// behind the prefix "/NORVIK/" and once as a bare second path element.
constexpr std::array<const char16_t *, 9> kProtectedBelowNorvik = {
    u"CLASSES", u"ENGINES", u"EXPRESSIONS", u"PERMISSIONS", u"RESOURCES",
    u"SCHEMES", u"SCRIPTS", u"SOFTWARE",    u"STORAGE"};

// The one-dimensional array of the display keys of Nodes (no elements when empty).
Variant node_array(const TConfigNodes &Nodes) {
    // Bounds are inclusive pairs of low and high: three nodes give 0..2, and no nodes give 0..-1,
    // the array without elements.
    Variant a = VarArrayCreate({0, int32_t(Nodes.size()) - 1}, varVariant);
    for (size_t i = 0; i < Nodes.size(); ++i)
        VarArrayPut(a, Variant(TnvConfigManager::Convert2VisKey(Nodes[i].Key)), {int32_t(i)});
    return a;
}

// Rows of name, value and data type.
Variant property_array(const TProperties &Properties) {
    // The first pair of bounds is the rows, the second the three fixed columns 0..2. Two
    // properties give 0..1 by 0..2; an empty list gives the row bounds 0..-1.
    Variant a = VarArrayCreate({0, int32_t(Properties.size()) - 1, 0, 2}, varVariant);
    for (size_t i = 0; i < Properties.size(); ++i) {
        const int32_t r = int32_t(i);
        VarArrayPut(a, Variant(Properties[i].Name), {r, 0});
        VarArrayPut(a, Properties[i].Value, {r, 1});
        VarArrayPut(a, Variant(Properties[i].DataType), {r, 2});
    }
    return a;
}

} // namespace

// Tells whether DeleteNode must refuse Key. Two checks run, and a match in either is enough: the
// first compares the whole display path, the second the resolved elements. Only the root, NORVIK
// and the listed nodes directly below it match; a deeper key such as /Norvik/Scripts/X has three
// elements and gives false.
bool Tr8ScriptLibrary::IsProtectedNode(const String &Key) {
    // The display form as the comparison of the protected list sees it.
    const String vis = UpperCaseW(TnvConfigManager::Convert2VisKey(Key));
    if (vis.empty() || vis == u"/" || vis == u"/NORVIK")
        return true;
    for (const char16_t *name : kProtectedBelowNorvik)
        if (vis == String(u"/NORVIK/") + name)
            return true;
    // The node the delete would reach: other spellings of the same path.
    const std::vector<String> parts = upper_elements(Key);
    // A key that resolves to no element at all counts as the root and is protected too.
    if (parts.empty() || (parts.size() == 1 && parts[0] == u"NORVIK"))
        return true;
    if (parts.size() == 2 && parts[0] == u"NORVIK")
        for (const char16_t *name : kProtectedBelowNorvik)
            if (parts[1] == name)
                return true;
    return false;
}

void Tr8ScriptLibrary::Init(engine::Library &Lib) const {
    using engine::CallContext;
    using CM = TnvConfigManager;
    engine::ClassDef &c = Lib.AddClass<CM>(u"TnvConfigManager");
    // Scripts pass no arguments to Create: each call makes a new manager with these fixed ones.
    c.AddOwnedConstructor<CM>(u"Create",
                              [] { return new CM(false, String(), u"nv_configuration"); });
    c.AddMethod(u"Connected", [](CM &m) { return m.IsConnected(); });
    c.AddMethod(u"ConvertToDisplayName", [](CM &, String Key) { return CM::Convert2VisKey(Key); });
    c.AddMethod(u"GetPropertyValue",
                [](CM &m, String Key, String VarName, Variant Default, bool Create) {
                    return m.GetConfigValue(Key, VarName, Default, Create);
                });
    c.AddMethod(u"SetPropertyValue", [](CM &m, String Key, String VarName, Variant Value) {
        return m.SetConfigValue(Key, VarName, Value);
    });
    c.AddMethod(u"SetPropertyValue2",
                [](CM &m, String Key, String VarName, Variant Value, bool KeepUserContent) {
                    return m.SetConfigValue(Key, VarName, Value, KeepUserContent);
                });
    c.AddMethod(u"SetPropertyValue3", [](CM &m, String Key, String VarName, Variant Value,
                                         String DataType, bool KeepUserContent) {
        // The data type is cut to its first 8 characters before it becomes a TDataTypeStr:
        // "ABCDEFGHIJ" is passed on as "ABCDEFGH", and shorter or empty text goes through whole.
        return m.SetConfigValue(Key, VarName, Value, TDataTypeStr(DataType.substr(0, 8)),
                                KeepUserContent);
    });
    c.AddMethod(u"RenameNode", [](CM &m, String Key, String NewName) {
        const TIdType id = m.GetParentTreeId(Key, false, false);
        // A missing key resolves to no node: nothing to rename.
        if (CM::IsTIdStringEmpty(id))
            return false;
        return m.RenameKeyById(id, NewName);
    });
    c.AddMethod(u"DeleteProperty", [](CM &m, String Key, String VarName) {
        return m.DeleteConfigValue(Key, VarName, false);
    });
    c.AddMethod(u"DeleteNode", [](CM &m, String Key) {
        // The check has to come before the delete, which takes the whole tree. A refusal reaches
        // the script as a plain false, with no exception raised here.
        if (IsProtectedNode(Key))
            return false;
        return m.DeleteConfigTree(Key);
    });
    c.AddMethod(u"PropertyExists", [](CM &m, String Key, String VarName) {
        return m.ConfigValueExists(Key, VarName);
    });
    c.AddMethod(u"ChildNodesExists", [](CM &m, String Key) { return m.ChildNodesExists(Key); });
    c.AddMethod(
        u"GetChildNodes", [](CM &m, String Key, bool Create, bool Recursive, Variant &Nodes) {
            TConfigNodes list;
            // Create matters only for the direct children; the recursive call does not receive it.
            const bool ok = Recursive ? m.GetRecursiveChildNodes(Key, list, true, true, false)
                                      : m.GetChildNodes(Key, list, Create);
            // Assigned whatever ok says, so after a failed call the script's variable holds an
            // array of what was collected, possibly without elements, and not its earlier value.
            Nodes = node_array(list);
            return ok;
        });
    c.AddMethod(u"GetNodeProperties", [](CM &m, String Key, bool WithValues, Variant &Properties) {
        TProperties list;
        const bool ok = m.GetNodeProperties(Key, list, WithValues, false, true, String(),
                                            AnsiString(), false, true, false);
        // As in GetChildNodes, the output is replaced even when the call reports false.
        Properties = property_array(list);
        return ok;
    });
    c.AddMethod(u"NodeExists",
                [](CM &m, String Key, bool CanCreate) { return m.NodeExists(Key, CanCreate); });

    // Progress of Export and Import: the node with what happens to it, to the status event.
    const TnvOnStatusEvent status = FOnStatus;
    // Builds the callback for one operation. The event is captured by value, since the methods
    // outlive this library object: Library() runs Init on a temporary. A later change of FOnStatus
    // therefore does not reach methods already registered. What is kept as a bare pointer and must
    // be a string literal. With no event set, the callback does nothing.
    const auto progress = [status](const char16_t *What) -> TProgressCallBackProc {
        return [status, What](const String &Node) {
            if (status)
                status(What + Node);
        };
    };
    c.AddMethod(u"Export", [progress](CM &m, String RootKey, String FileName, bool SubNodes) {
        return m.Export(RootKey, FileName, SubNodes, false, String(), String(), String(), false,
                        nvCE_UTF8, progress(u"Exporting "), nullptr, nvPDT_PlainText, false,
                        AnsiString(), false, String(), nvEFV_V1_5);
    });
    // Same call as Import2 with KeepUserContent false.
    c.AddMethod(u"Import", [progress](CM &m, String RootKey, String FileName, bool Overwrite) {
        String info;
        return m.Import(RootKey, FileName, info, progress(u"Importing "), Overwrite, false, false,
                        false, true);
    });
    c.AddMethod(u"Import2", [progress](CM &m, String RootKey, String FileName, bool Overwrite,
                                       bool KeepUserContent) {
        // Import needs a place for its info text; it is dropped when the call returns and the
        // script gets only the result.
        String info;
        return m.Import(RootKey, FileName, info, progress(u"Importing "), Overwrite, false, false,
                        KeepUserContent, true);
    });

    // An 8-bit text: handed back as the Variant of that byte string.
    c.AddProperty(u"Version", [](CM &m) { return Variant::FromAnsiString(m.Version); });
    // Registered with a getter alone, like Version, whereas the three switches below also take a
    // setter.
    c.AddProperty(u"Message", [](CM &m) { return m.Message.Get(); });
    c.AddProperty(
        u"CacheEnabled", [](CM &m) { return m.CacheEnabled; },
        [](CM &m, bool v) { m.CacheEnabled = v; });
    c.AddProperty(
        u"BackupChanges", [](CM &m) { return m.BackupChanges; },
        [](CM &m, bool v) { m.BackupChanges = v; });
    c.AddProperty(
        u"RaiseExceptions", [](CM &m) { return m.RaiseExceptions; },
        [](CM &m, bool v) { m.RaiseExceptions = v; });
}

// The first call builds the library and all later calls share it. Initialisation of a local static
// runs once even when threads arrive together, and if it throws, the next call tries again.
// Callers get a pointer to const, so the definitions are complete before anyone else sees them.
std::shared_ptr<const engine::Library> Tr8ScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"Tr8ScriptLibrary");
        Tr8ScriptLibrary().Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
