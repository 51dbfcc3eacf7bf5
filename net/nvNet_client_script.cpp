// TnvHTTP as a script class.
#include "net/nvNet_client_script.h"

#include "net/nvNetScriptClasses.h"
#include "net/nvNet_client.h"
#include "net/nvObjectContainer.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ClassDef;

// The request or response inside a TnvHTTP object: it keeps the client's handle, and reaches
// nothing once the client is freed.
class HttpClientPartObject : public engine::HostObject {
public:
    // The part belongs to the client's unique_ptr and ends with it. The owner handle is kept so
    // that Instance can notice that end.
    HttpClientPartObject(const ClassDef *cls, void *instance, VarObject *owner)
        : HostObject(cls, instance, false), owner_(owner) {}
    // The condition covers both tests: a null comes back when there is an owner and it is dead.
    // Without an owner the stored pointer is returned unchanged.
    void *Instance() const noexcept override {
        return owner_.get() && owner_->IsDead() ? nullptr : HostObject::Instance();
    }

private:
    TnvObjectRef owner_;
};

TnvHTTP &http_client_self(CallContext &ctx) {
    // Turns a missing instance into a script exception before a reference is formed from a null
    // pointer.
    auto *h = ctx.CurrentInstance<TnvHTTP>();
    if (!h)
        throw EInvalidPointer(std::string_view("Invalid pointer operation"));
    return *h;
}

// A property giving the part of the client as an object of the named class.
void http_client_part(ClassDef &c, const char16_t *name, const char16_t *className,
                      void *(*part)(TnvHTTP &)) {
    // There is no setter, so scripts change the part's fields but cannot put another object in its
    // place. Each read makes a new wrapper, yet two reads reach the same request or response.
    c.AddProperty(
        name, 0,
        [className, part](CallContext &ctx) {
            const ClassDef *cls = NetScriptClasses()->FindClass(className);
            ctx.ReturnOutputArg(Variant(static_cast<VarObject *>(
                new HttpClientPartObject(cls, part(http_client_self(ctx)), ctx.CurrentObject()))));
        },
        nullptr);
}

std::shared_ptr<const engine::Library> http_client_build() {
    auto lib = std::make_shared<engine::Library>(u"nvNetClientScript");
    // The constants are 32-bit integers, the type the Engine property reads and writes.
    lib->AddConstant(u"nvHTTPEngine_Indy", Variant(int32_t(nvHTTPEngine_Indy)));
    lib->AddConstant(u"nvHTTPEngine_WinInet", Variant(int32_t(nvHTTPEngine_WinInet)));
    lib->AddConstant(u"nvHTTPEngine_System", Variant(int32_t(nvHTTPEngine_System)));

    ClassDef &c = lib->AddClass<TnvHTTP>(u"TnvHTTP");
    c.AddOwnedConstructor<TnvHTTP>(u"Create");
    c.AddMethod(u"Clear", &TnvHTTP::Clear);
    c.AddMethod(u"Get", &TnvHTTP::Get);
    c.AddMethod(u"Put", &TnvHTTP::Put);
    c.AddMethod(u"Post", &TnvHTTP::Post);
    c.AddMethod(u"Delete", &TnvHTTP::Delete);
    c.AddMethod(u"Options", &TnvHTTP::Options);
    c.AddMethod(u"Head", &TnvHTTP::Head);
    c.AddMethod(u"Trace", &TnvHTTP::Trace);
    c.AddMethod(u"Patch", &TnvHTTP::Patch);
    c.AddMethod(u"Execute", &TnvHTTP::Execute);
    // Header: "Name: Value" lines as an array or a list; Response: a TnvHTTPResponse or nil.
    c.AddClassMethod(u"Perform", [](const String &AUrl, const std::vector<AnsiString> &Header,
                                    TnvHTTPCommands CommandType, const AnsiString &ContentText,
                                    const AnsiString &ContentType, TnvHTTPResponse *Response) {
        return TnvHTTP::Perform(AUrl, Header, CommandType, ContentText, ContentType, Response);
    });
    c.AddProperty(
        u"Engine", [](TnvHTTP &h) { return int32_t(h.Engine()); },
        [](TnvHTTP &h, int32_t v) {
            // Values outside 0 to 2 fall back to 0, the Indy engine: 2 selects System, while 3 and
            // -1 both give Indy. The enumeration thus holds no value without a name.
            h.SetEngine(TnvHTTPEngine(v >= 0 && v <= nvHTTPEngine_System ? v : 0));
        });
    // Widened to 64 bits because an unsigned duration above 2147483647 would turn negative as a
    // 32-bit script integer.
    c.AddProperty(u"Duration", [](TnvHTTP &h) { return int64_t(h.Duration()); });
    http_client_part(c, u"Request", u"TnvHTTPRequest",
                     [](TnvHTTP &h) -> void * { return &h.Request(); });
    http_client_part(c, u"Response", u"TnvHTTPResponse",
                     [](TnvHTTP &h) -> void * { return &h.Response(); });
    return lib;
}

} // namespace

std::shared_ptr<const engine::Library> TnvHTTPScriptLibrary::Library() {
    // A function-local static is built on the first call, and C++ makes concurrent first calls
    // wait for it.
    static const std::shared_ptr<const engine::Library> lib = http_client_build();
    return lib;
}

} // namespace nv
