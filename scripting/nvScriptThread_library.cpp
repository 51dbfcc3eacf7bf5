// Script threads: the script class TnvScriptThreads.
#include "scripting/nvScriptThread.h"

#include "foundation/nvExceptions.h"
#include "scripting/engine/Binding.h"
#include "system/nvToolsEvo2.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ResultKind;

// Fetches the native list behind the script object of the current call. Handlers that work on a
// list go through it, so a call without an instance ends in EInvalidPointer instead of a null
// dereference.
TnvScriptThreads &threadsSelf(CallContext &ctx) {
    auto *t = ctx.CurrentInstance<TnvScriptThreads>();
    if (!t)
        throw EInvalidPointer(std::string_view("TnvScriptThreads used without an object"));
    return *t;
}

std::shared_ptr<const engine::Library> build() {
    auto lib = std::make_shared<engine::Library>(u"TnvScriptThreadScriptLibrary");
    engine::ClassDef &c = lib->AddClass<TnvScriptThreads>(u"TnvScriptThreads");
    // The constructor handler captures this raw pointer because every host object needs its class
    // definition; it refers to the definition created in lib.
    const engine::ClassDef *cls = &c;
    c.AddConstructor(u"Create", 0, [cls](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(
            static_cast<VarObject *>(new engine::HostObject(cls, new TnvScriptThreads, true))));
    });
    c.AddMethod(
        u"Add", 3,
        [](CallContext &ctx) {
            // Priority and name may be left out, so the argument count is checked before either is
            // read. A call with the script alone gives tpNormal and an empty name; a priority of 9
            // also gives normal, since only 0 to 6 are mapped.
            const TThreadPriority prio = ctx.InputArgCount() > 1
                                             ? ScriptThreadPriority(ctx.GetInputArgAsInteger(1))
                                             : tpNormal;
            const String name = ctx.InputArgCount() > 2 ? ctx.GetInputArgAsString(2) : String();
            ctx.ReturnOutputArg(
                Variant(threadsSelf(ctx).Add(ctx.GetInputArgAsString(0), prio, name)));
        },
        ResultKind::Integer, 2);
    c.AddMethod(
        u"AddParameter", 3,
        [](CallContext &ctx) {
            // Deref hands over the value behind a by-reference argument, so the stored parameter
            // does not hang on a variable of the calling script.
            ctx.ReturnOutputArg(Variant(threadsSelf(ctx).AddThreadParameter(
                ctx.GetInputArg(0), ctx.GetInputArgAsString(1), ctx.GetInputArg(2).Deref())));
        },
        ResultKind::Integer);
    c.AddMethod(u"GetParameter", 3, [](CallContext &ctx) {
        // The default is dereferenced too, because it becomes the result when the parameter is not
        // found.
        ctx.ReturnOutputArg(threadsSelf(ctx).GetThreadParameter(
            ctx.GetInputArg(0), ctx.GetInputArgAsString(1), ctx.GetInputArg(2).Deref()));
    });
    c.AddMethod(u"GetErrorMessage", 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(Variant(threadsSelf(ctx).GetErrorMessage(ctx.GetInputArg(0))));
    });
    c.AddMethod(u"GetResult", 1, [](CallContext &ctx) {
        ctx.ReturnOutputArg(threadsSelf(ctx).GetThreadResult(ctx.GetInputArg(0)));
    });
    // Blocks the calling script until every thread has ended. The result is True even when a
    // thread failed, so a script learns of failures through GetErrorMessage.
    c.AddMethod(
        u"Start", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(threadsSelf(ctx).Start())); },
        ResultKind::Boolean);
    c.AddProperty(
        u"Count", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(threadsSelf(ctx).Count())); }, nullptr);
    c.AddProperty(
        u"NumberOfProcessors", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(TnvTools::GetNumberOfProcessors())); },
        nullptr);
    return lib;
}

} // namespace

std::shared_ptr<const engine::Library> TnvScriptThreadScriptLibrary::Library() {
    // Initialised once, even when several threads arrive here together; later calls share the same
    // library.
    static const std::shared_ptr<const engine::Library> lib = build();
    return lib;
}

} // namespace nv
