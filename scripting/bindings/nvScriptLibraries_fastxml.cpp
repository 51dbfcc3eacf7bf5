// TnvFastXMLScriptLibrary: XML configuration documents as a script class. Entries are
// addressed by an entry index (integer values only), by an array of path elements or by a
// path text.
#include "scripting/bindings/nvScriptLibraries_fastxml.h"

#include "config/nvConfigTools.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using X = TnvFastXML;

// Lets scripts load, edit, query and save an XML configuration document held as a flat list of
// entries, ConfigList. Node arguments arrive as variants, and the lambdas pick the overload:
// arrays become path elements, other values path text, and only the two value readers,
// GetNodeValue and GetAttributeValue, test for a number and take it as an entry index. Entries can
// be inactive while still occupying their index, so lookups by index in the list go through
// active_index. The file and text output both use the document's current root name and Enhanced
// setting. fastxml_self supplies the object, or throws when there is none.
X &fastxml_self(CallContext &ctx) {
    X *x = ctx.CurrentInstance<X>();
    if (!x)
        throw EInvalidPointer(std::string_view("TnvFastXML method called without an object"));
    return *x;
}

// Must be asked before a node is turned into text, because VarToStr would make the index 5 into
// the path '5'. A reference is followed first, so a script variable is judged by its content.
bool is_index(const Variant &v) {
    return TnvTypes::IsNumericVariant(v.Deref());
}

// Callers test IsArray first; the path then reaches the document already split into elements.
TnvPathElements elements_of(const Variant &v) {
    return TnvTypes::VarArrayAsStringArray(v.Deref());
}

// Succeeds only for an index inside the list whose entry is active, and leaves Index untouched
// otherwise. The bounds are compared in 64 bits before narrowing, so 4294967296 is refused instead
// of becoming 0, and Active is read only once the index is known to be in range.
bool active_index(const X &x, const Variant &Node, int32_t &Index) {
    const int64_t i = Node.AsInt64();
    if (i < 0 || i >= int64_t(x.ConfigList.size()) || !x.ConfigList[size_t(i)].Active)
        return false;
    Index = int32_t(i);
    return true;
}

// Adds each name to a string list of the script through its own members (Sorted, IndexOf,
// Add), so any string list class of the engine will do.
void add_to_script_list(CallContext &ctx, engine::ScriptObject *List,
                        const std::vector<String> &Names) {
    // List is null here also when the script passed something that is not a script object.
    if (!List)
        throw EInvalidPointer(std::string_view("GetNodeElements needs a string list"));
    const engine::ClassDef *cls = List->Class();
    // The members are looked up by name at run time. Add and IndexOf are both required, since
    // every name is checked for presence before it is added; Sorted is optional.
    const engine::MethodDef *add = cls->FindMethod(u"Add");
    const engine::MethodDef *indexOf = cls->FindMethod(u"IndexOf");
    if (!add || !indexOf)
        throw engine::EInvalidCast(std::string_view("GetNodeElements needs a string list"));
    // Set before the first Add so that the list can order names as they arrive. It is not reset
    // afterwards, so the script's list stays sorted.
    if (const engine::PropertyDef *sorted = cls->FindProperty(u"Sorted");
        sorted && sorted->Setter) {
        Variant arg(true), result;
        CallContext c(ctx.GetEngine(), &arg, 1, &result, List);
        sorted->Setter(c);
    }
    for (const String &name : Names) {
        Variant arg(name), result;
        CallContext find(ctx.GetEngine(), &arg, 1, &result, List);
        // Names already present are skipped, including those the list held before the call: adding
        // a, b, a to an empty list gives two entries. The list is not cleared first.
        indexOf->Fn(find);
        if (result.AsInteger() >= 0)
            continue;
        CallContext put(ctx.GetEngine(), &arg, 1, &result, List);
        add->Fn(put);
    }
}

} // namespace

void TnvFastXMLScriptLibrary::Init(engine::Library &Lib) {
    using engine::ResultKind;
    engine::ClassDef &c = Lib.AddClass<X>(u"TnvFastXML");
    c.AddOwnedConstructor<X>(u"Create", [] { return new X(); });
    c.AddMethod(u"Clear", [](X &x) { return x.ClearConfig(); });
    c.AddMethod(u"LoadFromFile", [](X &x, String FileName) {
        // Cleared first, so that a message left by an earlier operation is not taken for the
        // reason of this failure. The general text below is used only when LoadConfig gave no
        // reason itself.
        x.Message.clear();
        const bool ok = x.LoadConfig(FileName);
        if (!ok && x.Message.empty())
            x.Message = u"cannot read file " + FileName;
        return ok;
    });
    c.AddMethod(u"SaveToFile", [](X &x, String FileName) {
        return x.SaveConfig(FileName, x.RootNodeName, false, x.Enhanced);
    });
    c.AddMethod(
        u"AddNode", 3,
        [](CallContext &ctx) {
            X &x = fastxml_self(ctx);
            const Variant &node = ctx.GetInputArg(0);
            const Variant value = ctx.GetInputArg(1);
            // Without a third argument an existing value is replaced; the script must pass False
            // to turn that off.
            const bool replace = ctx.InputArgCount() >= 3 ? ctx.GetInputArgAsBoolean(2) : true;
            // A number is not an entry index here: it is converted to text and used as a path.
            const int32_t id = node.Deref().IsArray()
                                   ? x.AddConfigParam(elements_of(node), value, false, replace)
                                   : x.AddConfigParam(VarToStr(node), value, false, replace);
            ctx.ReturnOutputArg(Variant(id));
        },
        ResultKind::Integer, 2);
    c.AddMethod(u"DeleteNode", [](X &x, Variant Node) {
        return Node.Deref().IsArray() ? x.DeleteConfigParam(elements_of(Node))
                                      : x.DeleteConfigParam(VarToStr(Node));
    });
    c.AddMethod(u"AddAttribute", [](X &x, int32_t NodeId, String Attribute, Variant Value) {
        return x.AddAttribute(NodeId, Attribute, Value);
    });
    c.AddMethod(u"GetNodeValue", [](X &x, Variant Node, Variant Default) -> Variant {
        // Tested before the path forms. An index outside the list or of an inactive entry gives
        // Default and raises nothing: with three entries, index 3 returns Default.
        if (is_index(Node)) {
            int32_t i = 0;
            return active_index(x, Node, i) ? x.ConfigList[size_t(i)].Value : Default;
        }
        if (Node.Deref().IsArray())
            return x.GetConfigParam(elements_of(Node), Default);
        return x.GetConfigParam(VarToStr(Node), Default);
    });
    c.AddMethod(u"GetAttributeValue",
                [](X &x, Variant Node, String Attribute, Variant Default) -> Variant {
                    if (is_index(Node))
                        return x.GetAttribute(Node.AsInteger(), Attribute, Default, true);
                    return x.GetAttribute(VarToStr(Node), Attribute, Default, true);
                });
    c.AddMethod(u"NodeExists", [](X &x, Variant Node) {
        return Node.Deref().IsArray() ? x.ConfigParamExists(elements_of(Node))
                                      : x.ConfigParamExists(VarToStr(Node));
    });
    c.AddMethod(u"GetNodeName", [](X &x, int32_t NodeId) {
        // The id is wrapped in a variant to reuse active_index. An unknown or inactive id gives an
        // empty string.
        int32_t i = 0;
        return active_index(x, Variant(NodeId), i) ? x.ConfigList[size_t(i)].Param : String();
    });
    c.AddMethod(
        u"GetNodeElements", 2,
        [](CallContext &ctx) {
            X &x = fastxml_self(ctx);
            const Variant &node = ctx.GetInputArg(0);
            const Variant &list = ctx.GetInputArg(1).Deref();
            // AsObject is called only on an object variant. Any other argument becomes null, which
            // add_to_script_list rejects.
            engine::ScriptObject *obj =
                list.IsObject() ? dynamic_cast<engine::ScriptObject *>(list.AsObject()) : nullptr;
            TStringList names;
            const bool ok = node.Deref().IsArray()
                                ? x.GetNodeElements(elements_of(node), names)
                                : x.GetNodeElements(VarToStr(node), names, false);
            std::vector<String> items;
            for (int i = 0; i < names.Count(); ++i)
                if (!names[i].empty()) // the entry of the path itself has no element below it
                    items.push_back(names[i]);
            // Runs even when ok is false, so an unsuitable list raises whether or not the path was
            // found.
            add_to_script_list(ctx, obj, items);
            ctx.ReturnOutputArg(Variant(ok));
        },
        ResultKind::Boolean);

    // Counts active entries only, so it is no upper bound for indexes: five entries with two
    // inactive give 3, yet index 4 may be valid.
    c.AddProperty(u"NodeCount", [](X &x) {
        int32_t n = 0;
        for (const TnvConfigPart &p : x.ConfigList)
            n += p.Active ? 1 : 0;
        return n;
    });
    // The document's text is UTF-8 both ways: no character is lost to an 8-bit code page.
    c.AddProperty(
        u"XML",
        [](X &x) {
            return Utf8ToString(x.BuiltConfigString(x.RootNodeName, false, x.Enhanced, false));
        },
        [](X &x, String Text) {
            // The parser hands the document's root name back in this local, and the setter does
            // not copy it to RootNodeName.
            String root;
            x.ParseConfigString(StringToUtf8(Text), root, false);
        });
    c.AddProperty(
        u"AllowMultiNodes", [](X &x) { return x.AllowMultiParams; },
        [](X &x, bool v) { x.AllowMultiParams = v; });
    c.AddProperty(
        u"Enhanced", [](X &x) { return x.Enhanced; }, [](X &x, bool v) { x.Enhanced = v; });
    c.AddProperty(
        u"ChangeProtection", [](X &x) { return x.ChangeProtection; },
        [](X &x, bool v) { x.ChangeProtection = v; });
    c.AddProperty(
        u"RootNode", [](X &x) { return x.RootNodeName; },
        [](X &x, String v) { x.RootNodeName = std::move(v); });
    // Registered without a setter, so scripts can only read it.
    c.AddProperty(u"Message", [](X &x) { return x.Message; });
}

// Built on the first call and shared from then on. An exception from Init leaves the static unset,
// so a later call tries again.
std::shared_ptr<const engine::Library> TnvFastXMLScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvFastXMLScriptLibrary");
        Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
