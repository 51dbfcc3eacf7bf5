// nvJSON: TnvJsonScriptLibrary: the script class TnvJSON with its methods and the property
// JPathSeparator, the type-code constants, and checked script references to JSON values.
#include "net/nvJSON.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;
using engine::ResultKind;

// Script codes of the value types.
enum : int32_t {
    // The numbers differ from those of JSON_TYPES: a string is 0 here and 1 there, null is 6 here
    // and 0 there. A code of one set must therefore never be cast to the other. scriptCode
    // translates towards scripts, and the AddSimpleArray handler translates back.
    nvJS_STRING = 0,
    nvJS_NUMBER = 1,
    nvJS_BOOLEAN = 2,
    nvJS_ARRAY = 3,
    nvJS_OBJECT = 4,
    nvJS_ERROR = 5,
    nvJS_NULL = 6
};

// Maps by name, because the two numberings overlap with other meanings: JSON_NUMBER is 4, and 4
// would read as nvJS_OBJECT in a script. JSON_ERROR and any code without a case of its own become
// nvJS_ERROR.
int32_t scriptCode(JSON_TYPES t) {
    switch (t) {
    case JSON_NULL:
        return nvJS_NULL;
    case JSON_STRING:
        return nvJS_STRING;
    case JSON_BOOL:
        return nvJS_BOOLEAN;
    case JSON_ARRAY:
        return nvJS_ARRAY;
    case JSON_NUMBER:
        return nvJS_NUMBER;
    case JSON_OBJ:
        return nvJS_OBJECT;
    default:
        return nvJS_ERROR;
    }
}

// A script's reference to a value inside a document. It holds a checked reference, so a
// value that has been removed from its document gives a script error instead of a dangling
// pointer.
class JSONValueObject : public engine::ScriptObject {
public:
    // Takes no ownership of node, which stays part of its document.
    JSONValueObject(const ClassDef *cls, TJSONAncestor *node) : ScriptObject(cls), Ref(node) {}
    // Looks the reference up again at each call. Callers use the pointer at once and do not store
    // it, since a later script statement may remove the value.
    TJSONAncestor *Node() const {
        TJSONAncestor *n = Ref.Get();
        if (!n)
            throw EInvalidPointer(std::string_view(
                "The JSON value no longer exists: it was removed from its document"));
        return n;
    }
    // Cleared by the JSON side when the value's subtree is freed, which is what Node() tests for.
    TJSONRef Ref;
};

// The TnvJSON handlers below reach their document through here, so a call without an object raises
// a script error before any member is touched.
TnvJSON &jsonSelf(CallContext &ctx) {
    auto *j = ctx.CurrentInstance<TnvJSON>();
    if (!j)
        throw EInvalidPointer(std::string_view("TnvJSON method called without an object"));
    return *j;
}

// An omitted trailing argument reads as an empty text. This is how optional paths get their
// default, and why handlers can use it without checking the argument count first.
String argText(CallContext &ctx, int i) {
    return i < ctx.InputArgCount() ? ctx.GetInputArgAsString(i) : String();
}

// The lines of a script string list: the system's list, or any script list class with Count
// and an indexed Strings property.
std::unique_ptr<TStringList> scriptList(CallContext &ctx, const Variant &arg) {
    // The argument may be a reference to a script variable, so the value behind it is examined.
    // Anything that is no object, nil included, gives nullptr, which AddSimpleArray answers with
    // False.
    const Variant &v = arg.Deref();
    VarObject *o = v.IsObject() ? v.RawObject() : nullptr;
    if (!o)
        return nullptr;
    // Comes before the cast and the class lookup, as both already use the object.
    o->CheckAlive();
    auto *so = dynamic_cast<engine::ScriptObject *>(o);
    if (!so || !so->Class())
        throw engine::EInvalidCast(u"Object of class " + o->ClassName() + u" is no string list");
    // Climbs the parent classes, so a script class derived from the system list is recognised too.
    // The instance is cast from an untyped pointer, which is valid only because the registered C++
    // type was compared first. The result is a copy that the caller owns, independent of the
    // script's list.
    for (const ClassDef *c = so->Class(); c; c = c->Parent()) {
        if (c->CppType == typeid(TStringList) && so->Instance()) {
            auto copy = std::make_unique<TStringList>();
            copy->Assign(*static_cast<TStringList *>(so->Instance()));
            return copy;
        }
    }
    // Any other class is accepted by its shape: a readable Count and a readable Strings with
    // exactly one index. A property with two indexes could not be read by the single-index calls
    // below.
    const engine::PropertyDef *count = so->Class()->FindProperty(u"Count");
    const engine::PropertyDef *strings = so->Class()->FindProperty(u"Strings");
    if (!count || !count->Getter || !strings || !strings->Getter || strings->IndexCount != 1)
        throw engine::EInvalidCast(u"Object of class " + o->ClassName() + u" is no string list");
    // Calls the property getter the way a script read would: so is the current object, there are
    // no arguments, and the result lands in n.
    Variant n;
    CallContext cc(ctx.GetEngine(), nullptr, 0, &n, so);
    count->Getter(cc);
    auto list = std::make_unique<TStringList>();
    // Count is read once, before the loop. Zero gives an empty list, not nullptr, so the array is
    // still added, without elements.
    const int32_t total = n.AsInteger();
    for (int32_t i = 0; i < total; ++i) {
        // The index is the getter's only argument. Both variants are new in each pass, so no line
        // can carry over from the one before.
        Variant index(i), line;
        CallContext ic(ctx.GetEngine(), &index, 1, &line, so);
        strings->Getter(ic);
        list->Add(VarToStr(line));
    }
    return list;
}

// The bytes LoadFromUTF8String parses for a script value: a text holding UTF-8 bytes as
// characters of the system code page goes back to those bytes. A text with characters the
// code page does not have cannot be such bytes; it is real text and goes in as UTF-8.
RawByteString utf8Argument(const Variant &arg) {
    // A value that already is a byte string is handed on untouched; converting it to text and back
    // could only alter the bytes.
    const Variant &v = arg.Deref();
    if (v.VType() == varString)
        return v.RawAnsiString();
    const String text = VarToStr(v);
    const AnsiString bytes = StringToAnsi(text);
    // The round trip is the test. With code page 1252, the UTF-8 bytes C3 A9 arrive as two
    // characters, convert back to C3 A9 and compare equal, so the bytes are used. A Cyrillic
    // letter has no place in that page, the comparison fails, and the text is encoded as UTF-8
    // instead.
    if (AnsiToString(bytes) == text)
        return bytes;
    return StringToUtf8(text);
}

// TJSONValue is registered before TnvJSON because the GetValueFromArray handler captures its class
// definition. The handlers keep plain pointers to both definitions, so these must stay at the same
// address for as long as the library is in use.
std::shared_ptr<const engine::Library> build() {
    auto lib = std::make_shared<engine::Library>(TnvJsonScriptLibrary::LibraryName());
    ClassDef &valueClass = lib->AddClass(u"TJSONValue");
    // Has no setter, so scripts can only read it. Like ToString below, it goes through Node() and
    // raises an error once the value has left its document.
    valueClass.AddProperty(
        u"Value", 0,
        [](CallContext &ctx) {
            auto *o = dynamic_cast<JSONValueObject *>(ctx.CurrentObject());
            if (!o)
                throw EInvalidPointer(std::string_view("TJSONValue used without an object"));
            ctx.ReturnOutputArg(Variant(o->Node()->Value()));
        },
        nullptr);
    valueClass.AddMethod(
        u"ToString", 0,
        [](CallContext &ctx) {
            auto *o = dynamic_cast<JSONValueObject *>(ctx.CurrentObject());
            if (!o)
                throw EInvalidPointer(std::string_view("TJSONValue used without an object"));
            ctx.ReturnOutputArg(Variant(o->Node()->ToString()));
        },
        ResultKind::WideString);
    const ClassDef *valueCls = &valueClass;

    ClassDef &c = lib->AddClass<TnvJSON>(u"TnvJSON");
    const ClassDef *jsonCls = &c;
    // args is the full number of parameters and least the number a script must pass; AddMethod
    // wants the number of optional ones. OpenNodeInArray with 3 and 2 thus has one optional
    // parameter. A handler must read a parameter beyond least through argText or after checking
    // InputArgCount.
    auto def = [&c](const char16_t *name, int args, ResultKind kind, int least,
                    engine::NativeFn fn) {
        c.AddMethod(name, args, std::move(fn), kind, args - least);
    };
    const auto B = ResultKind::Boolean, I = ResultKind::Integer, V = ResultKind::Variant;

    // Wraps a new document in a host object of this class, from which jsonSelf later gets it back.
    // The cast makes the Variant hold an object and not some other reading of a pointer.
    c.AddConstructor(u"Create", 0, [jsonCls](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(static_cast<VarObject *>(new engine::HostObject(jsonCls, new TnvJSON, true))));
    });
    def(u"LoadFromFile", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).LoadFromFile(argText(ctx, 0))));
    });
    def(u"LoadFromUTF8File", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).LoadFromUTF8File(argText(ctx, 0))));
    });
    def(u"LoadFromString", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).LoadFromString(argText(ctx, 0))));
    });
    // Passes the raw argument instead of argText, because utf8Argument must still see whether the
    // script gave bytes or text.
    def(u"LoadFromUTF8String", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).LoadFromUTF8String(utf8Argument(ctx.GetInputArg(0)))));
    });
    def(u"Clear", 0, B, 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(jsonSelf(ctx).Clear())); });
    def(u"OpenNode", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).OpenNode(argText(ctx, 0))));
    });
    def(u"OpenNodeInArray", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).OpenNodeInArray(
            argText(ctx, 0), ctx.GetInputArgAsInteger(1), argText(ctx, 2))));
    });
    def(u"OpenNodeByIndex", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).OpenNodeByIndex(ctx.GetInputArgAsInteger(0))));
    });
    def(u"GetNodeCount", 0, I, 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetNodeCount())); });
    // The node type is fixed to JSON_OBJ, so scripts get 4, the value of nvJS_OBJECT.
    def(u"GetNodeType", 0, I, 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(scriptCode(jsonSelf(ctx).GetNodeType())));
    });
    def(u"GetNodeTypeOfChild", 1, I, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(scriptCode(jsonSelf(ctx).GetNodeTypeOfChild(ctx.GetInputArgAsInteger(0)))));
    });
    def(u"GetNodeNameByIndex", 1, ResultKind::WideString, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetNodeNameByIndex(ctx.GetInputArgAsInteger(0))));
    });
    def(u"GetNodeValueByIndex", 1, V, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(jsonSelf(ctx).GetNodeValueByIndex(ctx.GetInputArgAsInteger(0)));
    });
    def(u"GetNodeValueByName", 1, V, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(jsonSelf(ctx).GetNodeValueByName(argText(ctx, 0)));
    });
    def(u"ClearStartElement", 0, B, 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(jsonSelf(ctx).ClearStartElement())); });
    def(u"GetValueCount", 1, I, 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetValueCount(argText(ctx, 0))));
    });
    def(u"GetObjectCount", 1, I, 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetObjectCount(argText(ctx, 0))));
    });
    // The Variant as second argument selects the overload with a default. The default is passed
    // dereferenced and keeps its own type.
    def(u"GetValue", 2, V, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(jsonSelf(ctx).GetValue(argText(ctx, 0), ctx.GetInputArg(1).Deref()));
    });
    def(u"GetValueAsString", 2, ResultKind::WideString, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).GetValueAsString(argText(ctx, 0), argText(ctx, 1))));
    });
    def(u"GetValueAsNumber", 2, ResultKind::Float, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).GetValueAsNumber(argText(ctx, 0), ctx.GetInputArgAsFloat(1))));
    });
    def(u"GetValueAsBoolean", 3, B, 2, [](CallContext &ctx) {
        // The third argument is optional, so the count is checked before it is read. Without it a
        // value of another type gives the default and raises nothing.
        const bool err = ctx.InputArgCount() > 2 && ctx.GetInputArgAsBoolean(2);
        ctx.ReturnOutputArg(Variant(
            jsonSelf(ctx).GetValueAsBoolean(argText(ctx, 0), ctx.GetInputArgAsBoolean(1), err)));
    });
    def(u"IsValueNull", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).IsValueNull(argText(ctx, 0))));
    });
    def(u"HasValueWithName", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).HasValueWithName(argText(ctx, 0))));
    });
    // Unlike GetValue, this returns a reference to the live value. Each call creates a new
    // reference object, so two of them may point to the same value. When nothing is found, the
    // result is a null object and no JSONValueObject exists.
    def(u"GetValueFromArray", 3, V, 3, [valueCls](CallContext &ctx) {
        TJSONValue *v = jsonSelf(ctx).GetValueFromArray(
            argText(ctx, 0), ctx.GetInputArgAsInteger(1), argText(ctx, 2));
        VarObject *o = v ? new JSONValueObject(valueCls, v) : nullptr;
        ctx.ReturnOutputArg(Variant(o));
    });
    def(u"GetValueFromArrayAsString", 4, V, 4, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetValueFromArrayAsString(
            argText(ctx, 0), ctx.GetInputArgAsInteger(1), argText(ctx, 2), argText(ctx, 3))));
    });
    def(u"GetValueFromArrayAsBoolean", 4, B, 4, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetValueFromArrayAsBoolean(
            argText(ctx, 0), ctx.GetInputArgAsInteger(1), argText(ctx, 2),
            ctx.GetInputArgAsBoolean(3))));
    });
    def(u"GetValueFromArrayAsFloat", 4, V, 4, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(
            jsonSelf(ctx).GetValueFromArrayAsFloat(argText(ctx, 0), ctx.GetInputArgAsInteger(1),
                                                   argText(ctx, 2), ctx.GetInputArgAsFloat(3))));
    });
    def(u"IsValueFromArrayNull", 3, B, 3, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).IsValueFromArrayNull(
            argText(ctx, 0), ctx.GetInputArgAsInteger(1), argText(ctx, 2))));
    });
    // The value stays a Variant, since AddValue chooses the JSON type from the type the script
    // passed.
    def(u"AddValue", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).AddValue(
            Variant(argText(ctx, 0)), ctx.GetInputArg(1).Deref(), argText(ctx, 2))));
    });
    def(u"AddValueAsString", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(
            jsonSelf(ctx).AddValueAsString(argText(ctx, 0), argText(ctx, 1), argText(ctx, 2))));
    });
    def(u"AddSimpleArray", 4, B, 3, [](CallContext &ctx) {
        // Translates the script code back: 1 becomes JSON_NUMBER and 2 becomes JSON_BOOL. Every
        // other code, nvJS_ARRAY and nvJS_NULL included, makes an array of strings, so the failing
        // default case in TnvJSON::AddSimpleArray is not reached from scripts.
        const int32_t code = ctx.GetInputArgAsInteger(2);
        const JSON_TYPES t = code == nvJS_NUMBER    ? JSON_NUMBER
                             : code == nvJS_BOOLEAN ? JSON_BOOL
                                                    : JSON_STRING;
        // Owned here, so the copied lines live until the call below has finished.
        auto list = scriptList(ctx, ctx.GetInputArg(1));
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).AddSimpleArray(argText(ctx, 0), list.get(), t, argText(ctx, 3))));
    });
    def(u"AddValueAsNull", 2, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).AddValueAsNull(argText(ctx, 0), argText(ctx, 1))));
    });
    def(u"AddValueAsBool", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).AddValueAsBool(
            argText(ctx, 0), ctx.GetInputArgAsBoolean(1), argText(ctx, 2))));
    });
    def(u"AddValueAsNumber", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).AddValueAsNumber(
            argText(ctx, 0), ctx.GetInputArgAsFloat(1), argText(ctx, 2))));
    });
    // The type is passed to the unwrapping because the result is cast to TnvJSON without a further
    // check. Only the document is required: with no array name, its copy becomes a plain member
    // called by the third argument.
    def(u"AddJsonObjValue", 4, B, 1, [](CallContext &ctx) {
        auto *other = static_cast<TnvJSON *>(
            engine::marshal::UnwrapHostPointer(ctx.GetInputArg(0), typeid(TnvJSON)));
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).AddJsonObjValue(
            other, argText(ctx, 1), argText(ctx, 2), argText(ctx, 3))));
    });
    def(u"RemoveValue", 2, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).RemoveValue(argText(ctx, 0), argText(ctx, 1))));
    });
    def(u"ChangeValue", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant(jsonSelf(ctx).ChangeValue(argText(ctx, 0), argText(ctx, 1), argText(ctx, 2))));
    });
    def(u"ChangeValueAsBool", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).ChangeValueAsBool(
            argText(ctx, 0), ctx.GetInputArgAsBoolean(1), argText(ctx, 2))));
    });
    def(u"ChangeValueAsNumber", 3, B, 2, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).ChangeValueAsNumber(
            argText(ctx, 0), ctx.GetInputArgAsFloat(1), argText(ctx, 2))));
    });
    def(u"GetSource", 0, V, 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetSource())); });
    def(u"GetSourceFromPath", 1, V, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetSource(argText(ctx, 0))));
    });
    // Returned as a byte string and not converted to text; utf8Argument hands a varString value on
    // unchanged, so the bytes need no code page on the way back in.
    def(u"GetSourceAsUTF8", 0, V, 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant::FromAnsiString(jsonSelf(ctx).GetSourceAsUTF8()));
    });
    def(u"GetSourceFromPathAsUTF8", 1, V, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            Variant::FromAnsiString(jsonSelf(ctx).GetSourceAsUTF8(argText(ctx, 0))));
    });
    def(u"SaveToFile", 1, B, 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(jsonSelf(ctx).SaveToFile(argText(ctx, 0))));
    });

    // The separator belongs to the one document and applies to the path calls made after it is
    // set.
    c.AddProperty(
        u"JPathSeparator", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(jsonSelf(ctx).GetJPathSeparator())); },
        [](CallContext &ctx) { jsonSelf(ctx).SetJPathSeparator(ctx.GetInputArgAsString(0)); });

    // The constants come from the same enum as the results of scriptCode, so scripts can compare
    // them directly. The casts store plain integers in the Variants.
    lib->AddConstant(u"nvJS_STRING", Variant(int32_t(nvJS_STRING)));
    lib->AddConstant(u"nvJS_NUMBER", Variant(int32_t(nvJS_NUMBER)));
    lib->AddConstant(u"nvJS_BOOLEAN", Variant(int32_t(nvJS_BOOLEAN)));
    lib->AddConstant(u"nvJS_ARRAY", Variant(int32_t(nvJS_ARRAY)));
    lib->AddConstant(u"nvJS_OBJECT", Variant(int32_t(nvJS_OBJECT)));
    lib->AddConstant(u"nvJS_ERROR", Variant(int32_t(nvJS_ERROR)));
    lib->AddConstant(u"nvJS_NULL", Variant(int32_t(nvJS_NULL)));
    return lib;
}

} // namespace

std::shared_ptr<const engine::Library> TnvJsonScriptLibrary::Library() {
    // Built on the first call. The language guarantees that this happens once even if several
    // threads arrive together, and all callers then share the same constant library.
    static const std::shared_ptr<const engine::Library> lib = build();
    return lib;
}

} // namespace nv
