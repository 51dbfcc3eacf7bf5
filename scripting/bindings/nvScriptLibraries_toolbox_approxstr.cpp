// TnvApproxStr for scripts: approximate search, one line per class method.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "foundation/nvApproxStrUtils.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

// Publishes the approximate text search functions as class methods, which scripts call on the
// class without creating an object. Each name is tied to a C++ function at compile time through
// Static, which takes the function's address as a template argument, so a function that gains an
// overload needs a cast to select one.
void ApproxStr_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"GetMaxError", Static<&TnvApproxStr::GetMaxError>{});
    c.AddClassMethod(u"Distance", Static<&TnvApproxStr::Distance>{});
    c.AddClassMethod(u"ResemblesText", Static<&TnvApproxStr::ResemblesText>{});
    c.AddClassMethod(u"ContainsStr", Static<&TnvApproxStr::ContainsStr>{});
    c.AddClassMethod(u"ContainsText", Static<&TnvApproxStr::ContainsText>{});
    c.AddClassMethod(u"PosEx", Static<&TnvApproxStr::PosEx>{});
    c.AddClassMethod(u"Pos", Static<&TnvApproxStr::Pos>{});
    c.AddClassMethod(u"BestAppearance", Static<&TnvApproxStr::BestAppearance>{});
}

} // namespace

// Creates the library and its single class on the first call, then returns the same shared
// instance.
std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::ApproxStr() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvApproxStr");
        ApproxStr_members(*l, l->AddClass(u"TnvApproxStr"));
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
