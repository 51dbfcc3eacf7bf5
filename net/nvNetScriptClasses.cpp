// The script classes of the data objects and multipart forms.
#include "net/nvNetScriptClasses.h"

#include "foundation/nvExceptions.h"
#include "net/nvMultipartFormData.h"
#include "net/nvObjectContainer.h"

#include <typeinfo>

namespace nv {

using engine::CallContext;
using engine::ClassDef;
using engine::HostObject;
using engine::Library;
using engine::ResultKind;
using engine::ScriptObject;

namespace {

// The object of an argument: nil (or an empty or null value) gives nullptr; any other value
// that is not an object raises the Variant cast error.
VarObject *objectArg(const Variant &v) {
    const Variant &d = v.Deref();
    if (d.IsEmpty() || d.IsNull())
        return nullptr;
    return d.AsObject();
}

Variant objectResult(VarObject *obj) {
    return Variant(obj);
}

template <class T> T &self(CallContext &ctx) {
    T *p = ctx.CurrentInstance<T>();
    if (!p)
        throw EInvalidPointer(std::string_view("Method called without an object"));
    return *p;
}

// The host instance of type T behind a handle; nullptr for other classes or freed handles.
template <class T> T *instanceOf(VarObject *handle) {
    auto *so = dynamic_cast<ScriptObject *>(handle);
    if (!so || so->IsDead())
        return nullptr;
    for (const ClassDef *c = so->Class(); c; c = c->Parent())
        if (c->CppType == typeid(T))
            return static_cast<T *>(so->Instance());
    return nullptr;
}

// Fills a script's string list through its own Clear and Add methods.
void fillScriptList(CallContext &ctx, const Variant &listArg, const std::vector<String> &items) {
    auto *so = dynamic_cast<ScriptObject *>(objectArg(listArg));
    const ClassDef *cls = so ? so->Class() : nullptr;
    const engine::MethodDef *clear = cls ? cls->FindMethod(u"Clear") : nullptr;
    const engine::MethodDef *add = cls ? cls->FindMethod(u"Add") : nullptr;
    if (!clear || !add || !clear->Fn || !add->Fn)
        throw engine::EInvalidCast(u"A string list is required");
    Variant result;
    CallContext clearCall(ctx.GetEngine(), nullptr, 0, &result, so);
    clear->Fn(clearCall);
    for (const String &item : items) {
        Variant arg(item);
        CallContext addCall(ctx.GetEngine(), &arg, 1, &result, so);
        add->Fn(addCall);
    }
}

std::vector<String> namesOf(void (*fill)(const void *, TStrings &), const void *obj) {
    TStringList list;
    fill(obj, list);
    std::vector<String> r;
    for (int i = 0; i < list.GetCount(); ++i)
        r.push_back(list.Get(i));
    return r;
}

template <class T> void addCreate(ClassDef &c) {
    c.AddConstructor(u"Create", 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(
            static_cast<VarObject *>(new HostObject(ctx.CurrentObject()->Class(), new T, true))));
    });
}

void addDataObject(Library &lib) {
    ClassDef &c = lib.AddClass<TnvDataObject>(u"TnvDataObject");
    addCreate<TnvDataObject>(c);
    c.AddMethod(u"SetProperty",
                [](TnvDataObject &o, String item, Variant v) { o.SetProperty(item, v); });
    c.AddMethod(u"GetProperty", [](TnvDataObject &o, String item) { return o.GetProperty(item); });
    c.AddMethod(u"GetValue",
                [](TnvDataObject &o, String item, Variant def) { return o.GetValue(item, def); });
    c.AddMethod(u"PropertyExists", &TnvDataObject::PropertyExists);
    c.AddMethod(
        u"AddObject", 3,
        [](CallContext &ctx) {
            self<TnvDataObject>(ctx).AddObject(ctx.GetInputArgAsString(0),
                                               objectArg(ctx.GetInputArg(1)),
                                               ctx.GetInputArgAsBoolean(2));
        },
        ResultKind::None);
    c.AddMethod(
        u"SetObject", 2,
        [](CallContext &ctx) {
            self<TnvDataObject>(ctx).SetObject(ctx.GetInputArgAsString(0),
                                               objectArg(ctx.GetInputArg(1)));
        },
        ResultKind::None);
    c.AddMethod(u"GetObject", 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            objectResult(self<TnvDataObject>(ctx).GetObject(ctx.GetInputArgAsString(0))));
    });
    c.AddMethod(u"IsObjectAssigned", &TnvDataObject::IsObjectAssigned);
    c.AddMethod(u"RemoveProperty", &TnvDataObject::RemoveProperty);
    c.AddMethod(u"Clear", &TnvDataObject::Clear);
    c.AddMethod(
        u"GetPropertyList", 1,
        [](CallContext &ctx) {
            const TnvDataObject &o = self<TnvDataObject>(ctx);
            fillScriptList(ctx, ctx.GetInputArg(0),
                           namesOf(
                               [](const void *p, TStrings &l) {
                                   static_cast<const TnvDataObject *>(p)->GetPropertyList(l);
                               },
                               &o));
        },
        ResultKind::None, 0, 1);
    c.AddProperty(u"Count", [](TnvDataObject &o) { return o.Count(); });
    c.AddProperty(
        u"OwnObjects", [](TnvDataObject &o) { return o.OwnObjects(); },
        [](TnvDataObject &o, bool v) { o.SetOwnObjects(v); });
    c.AddProperty(
        u"Properties", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(self<TnvDataObject>(ctx).GetProperty(ctx.GetInputArgAsString(0)));
        },
        [](CallContext &ctx) {
            self<TnvDataObject>(ctx).SetProperty(ctx.GetInputArgAsString(0), ctx.GetInputArg(1));
        });
    c.AddProperty(
        u"Objects", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                objectResult(self<TnvDataObject>(ctx).GetObject(ctx.GetInputArgAsString(0))));
        },
        [](CallContext &ctx) {
            self<TnvDataObject>(ctx).SetObject(ctx.GetInputArgAsString(0),
                                               objectArg(ctx.GetInputArg(1)));
        });
}

void addObjectContainer(Library &lib) {
    ClassDef &c = lib.AddClass<TnvObjectContainer>(u"TnvObjectContainer");
    addCreate<TnvObjectContainer>(c);
    c.AddMethod(
        u"Add", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self<TnvObjectContainer>(ctx).Add(
                ctx.GetInputArgAsString(0), objectArg(ctx.GetInputArg(1)))));
        },
        ResultKind::String);
    c.AddMethod(u"AddDataObject", 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(objectResult(
            self<TnvObjectContainer>(ctx).AddDataObjectHandle(ctx.GetInputArgAsString(0))));
    });
    c.AddMethod(u"Exists", &TnvObjectContainer::Exists);
    c.AddMethod(u"Remove", &TnvObjectContainer::Remove);
    c.AddMethod(u"Clear", &TnvObjectContainer::Clear);
    c.AddMethod(u"GetObject", 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            objectResult(self<TnvObjectContainer>(ctx).GetObject(ctx.GetInputArgAsString(0))));
    });
    c.AddMethod(
        u"SetObject", 2,
        [](CallContext &ctx) {
            self<TnvObjectContainer>(ctx).SetObject(ctx.GetInputArgAsString(0),
                                                    objectArg(ctx.GetInputArg(1)));
        },
        ResultKind::None);
    c.AddMethod(
        u"GetItemList", 1,
        [](CallContext &ctx) {
            const TnvObjectContainer &o = self<TnvObjectContainer>(ctx);
            fillScriptList(ctx, ctx.GetInputArg(0),
                           namesOf(
                               [](const void *p, TStrings &l) {
                                   static_cast<const TnvObjectContainer *>(p)->GetItemList(l);
                               },
                               &o));
        },
        ResultKind::None, 0, 1);
    c.AddProperty(u"Count", [](TnvObjectContainer &o) { return o.Count(); });
    c.AddProperty(
        u"OwnObjects", [](TnvObjectContainer &o) { return o.OwnObjects(); },
        [](TnvObjectContainer &o, bool v) { o.SetOwnObjects(v); });
    c.AddProperty(
        u"Items", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                objectResult(self<TnvObjectContainer>(ctx).GetObject(ctx.GetInputArgAsString(0))));
        },
        [](CallContext &ctx) {
            self<TnvObjectContainer>(ctx).SetObject(ctx.GetInputArgAsString(0),
                                                    objectArg(ctx.GetInputArg(1)));
        });
}

// Byte strings travel as byte-string Variants, so every byte survives.
Variant bytes(const AnsiString &s) {
    return Variant::FromAnsiString(s);
}

void addMultipart(Library &lib) {
    using Part = TnvMultipartFormDataPart;
    ClassDef &p = lib.AddClass<Part>(u"TnvMultipartFormDataPart");
    addCreate<Part>(p);
    p.AddMethod(u"LoadFromFile", [](Part &o, String file, String name, int32_t encoding) {
        o.LoadFromFile(file, name,
                       Part::TnvEncoding(uint8_t(encoding < 0 || encoding > 255 ? 255 : encoding)));
    });
    p.AddProperty(
        u"Name", [](Part &o) { return o.Name(); }, [](Part &o, String v) { o.SetName(v); });
    p.AddProperty(
        u"FileName", [](Part &o) { return o.FileName(); },
        [](Part &o, String v) { o.SetFileName(v); });
    p.AddProperty(
        u"ContentType", [](Part &o) { return o.ContentType(); },
        [](Part &o, String v) { o.SetContentType(v); });
    p.AddProperty(
        u"Value", [](Part &o) { return bytes(o.Value()); },
        [](Part &o, Variant v) { o.SetValue(v.AsAnsiString()); });
    // Writing AsString has no effect.
    p.AddProperty(
        u"AsString", [](Part &o) { return bytes(o.AsString()); }, [](Part &, Variant) {});

    using Form = TnvMultipartFormData;
    ClassDef &f = lib.AddClass<Form>(u"TnvMultipartFormData");
    addCreate<Form>(f);
    f.AddMethod(u"Clear", &Form::Clear);
    f.AddMethod(u"Add", 2, [](CallContext &ctx) {
        Form &o = self<Form>(ctx);
        const String name = ctx.GetInputArgAsString(0);
        o.Add(name, ctx.GetInputArg(1));
        ctx.ReturnOutputArg(objectResult(o.Handle(name)));
    });
    f.AddMethod(u"AddFile", 2, [](CallContext &ctx) {
        Form &o = self<Form>(ctx);
        const String name = ctx.GetInputArgAsString(0);
        o.AddFile(name, ctx.GetInputArgAsString(1));
        ctx.ReturnOutputArg(objectResult(o.Handle(name)));
    });
    f.AddMethod(u"Remove", &Form::Remove);
    f.AddMethod(u"ContainsKey", &Form::ContainsKey);
    f.AddProperty(u"Count", [](Form &o) { return o.Count(); });
    // Writing ContentText has no effect.
    f.AddProperty(
        u"ContentText", [](Form &o) { return bytes(o.ContentText()); }, [](Form &, Variant) {});
    f.AddProperty(u"ContentType", [](Form &o) { return o.ContentType(); });

    lib.AddConstant(u"nvEM_None", Variant(int32_t(Part::nvEM_None)));
    lib.AddConstant(u"nvEM_Base64", Variant(int32_t(Part::nvEM_Base64)));
    lib.AddConstant(u"nvEM_Percent", Variant(int32_t(Part::nvEM_Percent)));
}

} // namespace

std::shared_ptr<const Library> NetScriptClasses() {
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"nvNetScriptClasses");
        addObjectContainer(*l);
        addDataObject(*l);
        addMultipart(*l);
        return std::shared_ptr<const Library>(std::move(l));
    }();
    return lib;
}

VarObject *NewDataObjectHandle(TnvDataObject *&Instance) {
    static const ClassDef *cls = NetScriptClasses()->FindClass(u"TnvDataObject");
    Instance = new TnvDataObject;
    return new HostObject(cls, Instance, true);
}

TnvDataObject *DataObjectOf(VarObject *Handle) {
    return instanceOf<TnvDataObject>(Handle);
}

VarObject *NewMultipartFormDataPartHandle(TnvMultipartFormDataPart *&Instance) {
    static const ClassDef *cls = NetScriptClasses()->FindClass(u"TnvMultipartFormDataPart");
    Instance = new TnvMultipartFormDataPart;
    return new HostObject(cls, Instance, true);
}

TnvMultipartFormDataPart *MultipartFormDataPartOf(VarObject *Handle) {
    return instanceOf<TnvMultipartFormDataPart>(Handle);
}

} // namespace nv
