// The script classes of the data objects and multipart forms.
#include "net/nvNetScriptClasses.h"

#include "foundation/nvExceptions.h"
#include "net/nvMultipartFormData.h"
#include "net/nvNet.h"
#include "net/nvNet_internal.h"
#include "net/nvObjectContainer.h"
#include "scripting/bindings/nvScriptStream.h"
#include "scripting/engine/Engine.h"

#include <typeinfo>

namespace nv {

using engine::CallContext;
using engine::ClassDef;
using engine::HostObject;
using engine::Library;
using engine::ResultKind;
using engine::ScriptObject;
using net_detail::self;

namespace {

// The object of an argument: nil (or an empty or null value) gives nullptr; any other value
// that is not an object raises the Variant cast error.
VarObject *objectArg(const Variant &v) {
    // The tests look at the dereferenced value, so an argument passed by reference is judged by
    // what it refers to.
    const Variant &d = v.Deref();
    if (d.IsEmpty() || d.IsNull())
        return nullptr;
    return d.AsObject();
}

// Counterpart of objectArg for the way back: handles returned by the getters and adders below
// become object Variants here.
Variant objectResult(VarObject *obj) {
    return Variant(obj);
}

// The host instance of type T behind a handle; nullptr for other classes or freed handles.
template <class T> T *instanceOf(VarObject *handle) {
    // dynamic_cast accepts nullptr, so a null handle falls out here together with handles that are
    // not script objects. The IsDead test comes before the instance is touched, because a handle
    // can outlive the native object it stood for.
    auto *so = dynamic_cast<ScriptObject *>(handle);
    if (!so || so->IsDead())
        return nullptr;
    // Walks from the object's own class up through its parents, so a class derived from the
    // registered one is accepted as well. The cast from void * checks nothing and cannot shift to
    // a base subobject, so the typeid match must guarantee that the stored pointer is usable as a
    // T * as it is.
    for (const ClassDef *c = so->Class(); c; c = c->Parent())
        if (c->CppType == typeid(T))
            return static_cast<T *>(so->Instance());
    return nullptr;
}

// A new script string list (the engine's TStringList), for a list argument passed as nil.
Variant newScriptList(CallContext &ctx) {
    // The class is looked up by name in the running engine rather than in this library, so the
    // script gets the same list type it would create itself. An engine without that class, or
    // without a callable Create, ends in the cast error below.
    const ClassDef *cls = ctx.GetEngine().FindClass(u"TStringList");
    const engine::MethodDef *create = cls ? cls->FindMethod(u"Create") : nullptr;
    if (!create || !create->Fn)
        throw engine::EInvalidCast(u"A string list is required");
    Variant list;
    // A constructor finds the class to build through the current object of its call, as addCreate
    // shows, so a class reference has to stand in where a method call would have an instance.
    engine::ClassRefObject classRef(cls);
    // The reference object lives on the stack; this count keeps a release during the call from
    // bringing it to zero.
    classRef.AddRef(); // held by this frame only
    // Create is called directly with no arguments, and the new object arrives in list as the
    // call's output.
    CallContext call(ctx.GetEngine(), nullptr, 0, &list, &classRef);
    create->Fn(call);
    return list;
}

// Fills a script's string list through its own Clear and Add methods.
void fillScriptList(CallContext &ctx, const Variant &listArg, const std::vector<String> &items) {
    // A nil argument gives nullptr here, and the null passes through the class and method lookups
    // below, so nil, foreign objects and objects without Clear or Add all end in the same error.
    auto *so = dynamic_cast<ScriptObject *>(objectArg(listArg));
    const ClassDef *cls = so ? so->Class() : nullptr;
    const engine::MethodDef *clear = cls ? cls->FindMethod(u"Clear") : nullptr;
    const engine::MethodDef *add = cls ? cls->FindMethod(u"Add") : nullptr;
    // Both methods are checked before either is called, so an object that has only one of them is
    // rejected with its contents untouched.
    if (!clear || !add || !clear->Fn || !add->Fn)
        throw engine::EInvalidCast(u"A string list is required");
    // One result slot serves all the calls; what Clear and Add return is not used.
    Variant result;
    // Clearing first makes the outcome exactly items, in their order: a list holding x that is
    // filled with a and b ends as a, b.
    CallContext clearCall(ctx.GetEngine(), nullptr, 0, &result, so);
    clear->Fn(clearCall);
    for (const String &item : items) {
        // The Variant is the whole argument array of the Add call, hence its address and the count
        // 1, and it has to live until Fn returns.
        Variant arg(item);
        CallContext addCall(ctx.GetEngine(), &arg, 1, &result, so);
        add->Fn(addCall);
    }
}

// Runs a native list getter into a temporary TStringList and copies the names out, since a
// script's list is reached through its script methods and not as a TStrings. The object travels as
// const void * so that one plain function serves several classes; the fill callback must cast back
// to the very type whose address is passed as obj.
std::vector<String> namesOf(void (*fill)(const void *, TStrings &), const void *obj) {
    TStringList list;
    fill(obj, list);
    std::vector<String> r;
    for (int i = 0; i < list.GetCount(); ++i)
        r.push_back(list.Get(i));
    return r;
}

// Registers a Create without arguments. The handle takes its class from the current object and not
// from c, so a class derived from c gets handles of its own class. The final true makes the handle
// the owner of the new T, in contrast to MemberHostObject, which passes false.
template <class T> void addCreate(ClassDef &c) {
    c.AddConstructor(u"Create", 0, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(
            static_cast<VarObject *>(new HostObject(ctx.CurrentObject()->Class(), new T, true))));
    });
}

// Members with plain values are bound by member pointer or typed lambda. Those that take or return
// objects use the CallContext form, because their handles must go through objectArg and
// objectResult.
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
            // The container receives the script's handle itself, not the native object behind it,
            // and nil arrives as nullptr.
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
    // The trailing 0 and 1 say that no argument is optional and that argument 0, the lowest bit of
    // the mask, is passed by reference. Unlike the lists made by listMethod, a nil list is not
    // replaced here but raises the cast error of fillScriptList.
    c.AddMethod(
        u"GetPropertyList", 1,
        [](CallContext &ctx) {
            const TnvDataObject &o = self<TnvDataObject>(ctx);
            // namesOf has finished before fillScriptList starts, so the names are complete before
            // the script's list is cleared.
            fillScriptList(ctx, ctx.GetInputArg(0),
                           namesOf(
                               [](const void *p, TStrings &l) {
                                   static_cast<const TnvDataObject *>(p)->GetPropertyList(l);
                               },
                               &o));
        },
        ResultKind::None, 0, 1);
    // Registered without a setter, so it is read-only for scripts.
    c.AddProperty(u"Count", [](TnvDataObject &o) { return o.Count(); });
    c.AddProperty(
        u"OwnObjects", [](TnvDataObject &o) { return o.OwnObjects(); },
        [](TnvDataObject &o, bool v) { o.SetOwnObjects(v); });
    // An indexed property: the getter finds the index in argument 0, the setter the index in
    // argument 0 and the new value in argument 1. Assigning 5 to Properties['a'] therefore runs
    // SetProperty("a", 5), the same path as the method.
    c.AddProperty(
        u"Properties", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(self<TnvDataObject>(ctx).GetProperty(ctx.GetInputArgAsString(0)));
        },
        [](CallContext &ctx) {
            self<TnvDataObject>(ctx).SetProperty(ctx.GetInputArgAsString(0), ctx.GetInputArg(1));
        });
    // Same argument layout as Properties, with the value converted as an object: assigning nil
    // passes nullptr to SetObject, and assigning a number raises the cast error.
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
    // Add answers with text, not with the object, so the result kind is String; the object
    // argument may be nil.
    c.AddMethod(
        u"Add", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self<TnvObjectContainer>(ctx).Add(
                ctx.GetInputArgAsString(0), objectArg(ctx.GetInputArg(1)))));
        },
        ResultKind::String);
    // Returns the handle that the container supplies instead of wrapping the native object in a
    // second one, which would give the object two owners.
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
    // Works like GetPropertyList of the data object, including the error for a nil list.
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
    // Reading and writing go through GetObject and SetObject, so Items[name] and the two methods
    // cannot differ in behaviour.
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
    // The setters that take a Variant and call AsAnsiString are the way back. A setter declared
    // with a String parameter would send the value through a text conversion instead.
    return Variant::FromAnsiString(s);
}

void addMultipart(Library &lib) {
    using Part = TnvMultipartFormDataPart;
    ClassDef &p = lib.AddClass<Part>(u"TnvMultipartFormDataPart");
    addCreate<Part>(p);
    p.AddMethod(u"LoadFromFile", [](Part &o, String file, String name, int32_t encoding) {
        // The range test has to come before the cast, because uint8_t keeps only the low eight
        // bits: 256 would silently turn into 0. Here 256 and -1 both become 255, while 0 to 255
        // pass unchanged.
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
    // A part's value may be binary, so it is read and written as bytes, while the name, file name
    // and content type are text.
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
    // The part is stored first and its handle fetched by name afterwards, so the script receives
    // the handle the form itself keeps for that name.
    f.AddMethod(u"Add", 2, [](CallContext &ctx) {
        Form &o = self<Form>(ctx);
        const String name = ctx.GetInputArgAsString(0);
        o.Add(name, ctx.GetInputArg(1));
        ctx.ReturnOutputArg(objectResult(o.Handle(name)));
    });
    // Same two steps as Add; the second argument is the file and the first is the name under which
    // the handle is looked up.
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

    // These values are cast from the C++ enumerators, so they follow any renumbering of the enum,
    // and they are what LoadFromFile expects as its encoding number.
    lib.AddConstant(u"nvEM_None", Variant(int32_t(Part::nvEM_None)));
    lib.AddConstant(u"nvEM_Base64", Variant(int32_t(Part::nvEM_Base64)));
    lib.AddConstant(u"nvEM_Percent", Variant(int32_t(Part::nvEM_Percent)));
}

// A wrapper of a host object that lives inside another one (the request's credentials): it
// keeps the owner's handle, and reaches nothing once the owner is freed.
class MemberHostObject : public HostObject {
public:
    // The false leaves the instance to its owner: it is a member of another object and must not be
    // deleted through this handle.
    MemberHostObject(const ClassDef *cls, void *instance, VarObject *owner)
        : HostObject(cls, instance, false), owner_(owner) {}
    // The owner is asked on each access, since a script may free the request while still holding
    // the wrapper. After a := req.Authentication and req.Free, the stored address would dangle, so
    // nullptr is returned instead. Without an owner the instance is handed out unconditionally.
    void *Instance() const noexcept override {
        return owner_.get() && owner_->IsDead() ? nullptr : HostObject::Instance();
    }

private:
    // This reference keeps the owner's handle available for the IsDead question; it does not keep
    // the native object behind the handle from being freed.
    TnvObjectRef owner_;
};

// The names of a header or query list, into the script's list (a new one when nil).
template <class T>
void listMethod(ClassDef &c, const char16_t *name, void (T::*get)(TStrings *&) const) {
    // Registers a list method for any class whose getter has this signature. As with
    // GetPropertyList, the final 1 marks argument 0 as by reference, which a list created in here
    // needs in order to reach the script's variable.
    c.AddMethod(
        name, 1,
        [get](CallContext &ctx) {
            // The getter receives the pointer by reference and supplies the list itself. It must
            // leave a list there even when there are no names, because the loop below reads it
            // without a null test.
            TStrings *list = nullptr;
            (self<T>(ctx).*get)(list);
            // Ownership is taken before any copying, so the native list is also freed when a later
            // step throws.
            std::unique_ptr<TStrings> owned(list);
            std::vector<String> names;
            for (int i = 0; i < list->GetCount(); ++i)
                names.push_back(list->Get(i));
            Variant target = ctx.GetInputArg(0);
            // Nil can arrive in three forms: an empty Variant, a null Variant, or an object
            // Variant whose pointer is null. Any other value goes on to fillScriptList, which
            // rejects what is not a string list.
            if (target.IsEmpty() || target.IsNull() || (target.IsObject() && !target.RawObject())) {
                target = newScriptList(ctx);
                // Stores the new list in the caller's argument; without this step the names would
                // go into a list the script never sees.
                ctx.SetInputArg(0, target);
            }
            fillScriptList(ctx, target, names);
        },
        ResultKind::None, 0, 1);
}

// The body stream of a request or response, as an object of the class TStream that reaches
// nothing once its holder is freed.
template <class T> void contentStreamOf(CallContext &ctx) {
    // NetScriptClasses runs here when a script reads the property, not while addHTTP registers
    // this function. The current object is passed as the holder whose life the stream object
    // depends on.
    ctx.ReturnOutputArg(TnvScriptStream::PartOf(*NetScriptClasses(), self<T>(ctx).ContentStream(),
                                                ctx.CurrentObject()));
}

// Must not call NetScriptClasses directly, because it runs inside the initializer of that
// function's static and would enter it again. Only the callbacks registered here may do so, as
// they run later.
void addHTTP(Library &lib) {
    using Auth = TnvHTTPAuthentication;
    ClassDef &a = lib.AddClass<Auth>(u"TnvHTTPAuthentication");
    addCreate<Auth>(a);
    a.AddProperty(
        u"AuthType", [](Auth &o) { return int32_t(o.AuthType); },
        [](Auth &o, int32_t v) {
            // A number outside 0 to 2 is stored as 0, so 7 reads back as 0 and a script gets no
            // error for it.
            o.AuthType = TnvHTTPAuthenticationType(v >= 0 && v <= 2 ? v : 0);
        });
    a.AddProperty(
        u"UserName", [](Auth &o) { return o.UserName; }, [](Auth &o, String v) { o.UserName = v; });
    a.AddProperty(
        u"Password", [](Auth &o) { return o.Password; }, [](Auth &o, String v) { o.Password = v; });
    a.AddProperty(
        u"Token", [](Auth &o) { return o.Token; }, [](Auth &o, String v) { o.Token = v; });

    using Req = TnvHTTPRequest;
    ClassDef &r = lib.AddClass<Req>(u"TnvHTTPRequest");
    addCreate<Req>(r);
    r.AddMethod(u"Clear", &Req::Clear);
    listMethod<Req>(r, u"GetHeaderList", &Req::GetHeaderList);
    listMethod<Req>(r, u"GetQueryList", &Req::GetQueryList);
    r.AddMethod(u"LoadFromFile", &Req::LoadFromFile);
    // The header name is text, but its value is passed as bytes in both directions.
    r.AddMethod(u"GetHeader", [](Req &o, String item) { return bytes(o.GetHeader(item)); });
    r.AddMethod(u"SetHeader",
                [](Req &o, String item, Variant v) { o.SetHeader(item, v.AsAnsiString()); });
    r.AddMethod(u"GetURIQueryItem", &Req::GetURIQueryItem);
    r.AddMethod(u"SetURIQueryItem", &Req::SetURIQueryItem);
    // Commands travel as the numbers of the nvHC_ constants. A number below 0 or above nvHC_View
    // is replaced by 0 before the cast.
    r.AddProperty(
        u"Command", [](Req &o) { return int32_t(o.Command()); },
        [](Req &o, int32_t v) { o.SetCommand(TnvHTTPCommands(v >= 0 && v <= nvHC_View ? v : 0)); });
    r.AddProperty(
        u"CommandStr", [](Req &o) { return bytes(o.CommandStr()); },
        [](Req &o, Variant v) { o.SetCommandStr(v.AsAnsiString()); });
    r.AddProperty(u"ContentLength", [](Req &o) { return int64_t(o.ContentLength()); });
    r.AddProperty(u"RawHeader", [](Req &o) { return bytes(o.RawHeader()); });
    // Each read makes a new wrapper around the same member, so a user name set through one is seen
    // through the next. There is no setter: the credentials are changed field by field, not
    // replaced as an object.
    r.AddProperty(
        u"Authentication", 0,
        [](CallContext &ctx) {
            // Looked up at the first read of the property, when the library is complete, and then
            // reused.
            static const ClassDef *cls = NetScriptClasses()->FindClass(u"TnvHTTPAuthentication");
            Req &o = self<Req>(ctx);
            ctx.ReturnOutputArg(Variant(static_cast<VarObject *>(
                new MemberHostObject(cls, &o.Authentication(), ctx.CurrentObject()))));
        },
        nullptr);
    r.AddProperty(
        u"ContentType", [](Req &o) { return o.ContentType(); },
        [](Req &o, String v) { o.SetContentType(v); });
    r.AddProperty(
        u"ContentEncoding", [](Req &o) { return o.ContentEncoding(); },
        [](Req &o, String v) { o.SetContentEncoding(v); });
    r.AddProperty(
        u"ContentText", [](Req &o) { return bytes(o.ContentText()); },
        [](Req &o, Variant v) { o.SetContentText(v.AsAnsiString()); });
    r.AddProperty(
        u"URI", [](Req &o) { return bytes(o.URI()); },
        [](Req &o, Variant v) { o.SetURI(v.AsAnsiString()); });
    r.AddProperty(
        u"URIPath", [](Req &o) { return bytes(o.URIPath()); },
        [](Req &o, Variant v) { o.SetURIPath(v.AsAnsiString()); });
    r.AddProperty(
        u"URIQueryUnparsed", [](Req &o) { return bytes(o.URIQueryUnparsed()); },
        [](Req &o, Variant v) { o.SetURIQueryUnparsed(v.AsAnsiString()); });
    // Uses the same rule as Command: numbers outside 0 to nvENC_Internal are stored as 0 without
    // an error.
    r.AddProperty(
        u"URIQueryEncoding", [](Req &o) { return int32_t(o.URIQueryEncoding()); },
        [](Req &o, int32_t v) {
            o.SetURIQueryEncoding(TnvEncoding(v >= 0 && v <= nvENC_Internal ? v : 0));
        });
    // The path segments as text, one per line.
    r.AddProperty(u"URIPathSegments", [](Req &o) { return o.URIPathSegments().GetText(); });
    // The stream object cannot be assigned, as the setter is null; a script works on the stream it
    // gets.
    r.AddProperty(u"ContentStream", 0, contentStreamOf<Req>, nullptr);
    r.AddProperty(u"IP", [](Req &o) { return o.IP(); });
    r.AddProperty(u"Host", [](Req &o) { return o.Host(); });

    using Resp = TnvHTTPResponse;
    ClassDef &p = lib.AddClass<Resp>(u"TnvHTTPResponse");
    addCreate<Resp>(p);
    p.AddMethod(u"Clear", &Resp::Clear);
    listMethod<Resp>(p, u"GetHeaderList", &Resp::GetHeaderList);
    p.AddMethod(u"GetHeader", [](Resp &o, String item) { return bytes(o.GetHeader(item)); });
    p.AddMethod(u"SetHeader",
                [](Resp &o, String item, Variant v) { o.SetHeader(item, v.AsAnsiString()); });
    p.AddProperty(
        u"Code", [](Resp &o) { return o.Code(); }, [](Resp &o, int32_t v) { o.SetCode(v); });
    p.AddProperty(
        u"ContentType", [](Resp &o) { return o.ContentType(); },
        [](Resp &o, String v) { o.SetContentType(v); });
    p.AddProperty(u"ContentLength", [](Resp &o) { return int64_t(o.ContentLength()); });
    // Read-only here, whereas the request also lets a script set its ContentEncoding.
    p.AddProperty(u"ContentEncoding", [](Resp &o) { return o.ContentEncoding(); });
    p.AddProperty(
        u"ContentText", [](Resp &o) { return bytes(o.ContentText()); },
        [](Resp &o, Variant v) { o.SetContentText(v.AsAnsiString()); });
    p.AddProperty(
        u"CharSet", [](Resp &o) { return bytes(o.CharSet()); },
        [](Resp &o, Variant v) { o.SetCharSet(v.AsAnsiString()); });
    p.AddProperty(u"RawHeader", [](Resp &o) { return bytes(o.RawHeader()); });
    p.AddProperty(u"ContentStream", 0, contentStreamOf<Resp>, nullptr);

    // A name's position is its value, so nvHC_Unknown is 0, nvHC_Get is 3 and nvHC_View is 21. The
    // order must stay in step with TnvHTTPCommands, because Command casts between the number and
    // that enum; a new command has to be inserted at its enum position.
    const char16_t *const commands[] = {
        u"nvHC_Unknown", u"nvHC_None",     u"nvHC_Head",      u"nvHC_Get",    u"nvHC_Post",
        u"nvHC_Delete",  u"nvHC_Put",      u"nvHC_Trace",     u"nvHC_Option", u"nvHC_Options",
        u"nvHC_Patch",   u"nvHC_Copy",     u"nvHC_Lock",      u"nvHC_Unlock", u"nvHC_Mkcol",
        u"nvHC_Move",    u"nvHC_Propfind", u"nvHC_Proppatch", u"nvHC_Link",   u"nvHC_Unlink",
        u"nvHC_Purge",   u"nvHC_View"};
    for (int32_t i = 0; i < int32_t(std::size(commands)); ++i)
        lib.AddConstant(commands[i], Variant(i));
    lib.AddConstant(u"nvHAT_None", Variant(int32_t(nvHAT_None)));
    lib.AddConstant(u"nvHAT_Basic", Variant(int32_t(nvHAT_Basic)));
    lib.AddConstant(u"nvHAT_Bearer", Variant(int32_t(nvHAT_Bearer)));
}

} // namespace

std::shared_ptr<const Library> NetScriptClasses() {
    // The static is initialized once, even when several threads arrive together. The library is
    // filled while still mutable and becomes visible to callers only as const, so all registration
    // has to happen inside this initializer.
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"nvNetScriptClasses");
        addObjectContainer(*l);
        addDataObject(*l);
        addMultipart(*l);
        addHTTP(*l);
        // contentStreamOf hands this library to PartOf, so the stream class is registered along
        // with the others.
        TnvScriptStream::AddTo(*l);
        return std::shared_ptr<const Library>(std::move(l));
    }();
    return lib;
}

// Gives the caller two views of one new object: the returned handle, which owns it, and Instance,
// a plain pointer for native use. Instance must not be deleted by the caller and is valid only
// until the handle frees the object.
VarObject *NewDataObjectHandle(TnvDataObject *&Instance) {
    // The class pointer can be cached because the library is held by a static and is not rebuilt.
    static const ClassDef *cls = NetScriptClasses()->FindClass(u"TnvDataObject");
    Instance = new TnvDataObject;
    return new HostObject(cls, Instance, true);
}

// Accepts any handle: nullptr, a freed object or one of an unrelated class gives nullptr, while an
// object of a derived class is recognised through its parents.
TnvDataObject *DataObjectOf(VarObject *Handle) {
    return instanceOf<TnvDataObject>(Handle);
}

// Follows the ownership rule of NewDataObjectHandle: the handle owns the part, Instance only
// points to it.
VarObject *NewMultipartFormDataPartHandle(TnvMultipartFormDataPart *&Instance) {
    static const ClassDef *cls = NetScriptClasses()->FindClass(u"TnvMultipartFormDataPart");
    Instance = new TnvMultipartFormDataPart;
    return new HostObject(cls, Instance, true);
}

TnvMultipartFormDataPart *MultipartFormDataPartOf(VarObject *Handle) {
    return instanceOf<TnvMultipartFormDataPart>(Handle);
}

} // namespace nv
