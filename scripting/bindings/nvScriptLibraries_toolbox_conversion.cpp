// TnvConversion for scripts: one line per class method.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "foundation/nvConversion.h"
#include "foundation/nvVariant.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

// Publishes the conversion functions between text, numbers and booleans as class methods, so
// scripts need no object. Static wraps each function's address as a template argument, and
// argument and result types follow from the C++ signature; changing a signature there therefore
// changes what scripts see. Only FloatToStr has two forms, and these are registered separately
// under one name.
void Conversion_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"StrToInt", Static<&TnvConversion::StrToInt>{});
    c.AddClassMethod(u"IntToStr", Static<&TnvConversion::IntToStr>{});
    c.AddClassMethod(u"RealToStr", Static<&TnvConversion::RealToStr>{});
    // The cast is required because the address of an overloaded function is ambiguous by itself.
    // This is the form with a double and two integers.
    c.AddClassMethod(u"FloatToStr", Static<static_cast<AnsiString (*)(double, int32_t, int32_t)>(
                                        &TnvConversion::FloatToStr)>{});
    // Adds the form with a single variant under the same script name, so a script may call
    // FloatToStr with one argument or with three.
    c.AddClassMethodOverload(
        u"FloatToStr",
        Static<static_cast<AnsiString (*)(const Variant &)>(&TnvConversion::FloatToStr)>{});
    c.AddClassMethod(u"StrToReal", Static<&TnvConversion::StrToReal>{});
    c.AddClassMethod(u"StrToFloat", Static<&TnvConversion::StrToFloat>{});
    c.AddClassMethod(u"LocaleStrToFloat", Static<&TnvConversion::LocaleStrToFloat>{});
    c.AddClassMethod(u"BoolToStr", Static<&TnvConversion::BoolToStr>{});
    c.AddClassMethod(u"BoolToStrExt", Static<&TnvConversion::BoolToStrExt>{});
    c.AddClassMethod(u"StrToBool", Static<&TnvConversion::StrToBool>{});
    c.AddClassMethod(u"StrToBoolExt", Static<&TnvConversion::StrToBoolExt>{});
    c.AddClassMethod(u"BoolToSingleByteStr", Static<&TnvConversion::BoolToSingleByteStr>{});
    c.AddClassMethod(u"BoolToSingleByteStrX", Static<&TnvConversion::BoolToSingleByteStrX>{});
    c.AddClassMethod(u"SingleByteStrToBool", Static<&TnvConversion::SingleByteStrToBool>{});
    c.AddClassMethod(u"BoolToInt", Static<&TnvConversion::BoolToInt>{});
    c.AddClassMethod(u"IntToBool", Static<&TnvConversion::IntToBool>{});
    c.AddClassMethod(u"IntBoolToStr", Static<&TnvConversion::IntBoolToStr>{});
    c.AddClassMethod(u"HexToInt", Static<&TnvConversion::HexToInt>{});
    c.AddClassMethod(u"AsciiToAnsi", Static<&TnvConversion::AsciiToAnsi>{});
    c.AddClassMethod(u"AnsiToAscii", Static<&TnvConversion::AnsiToAscii>{});
}

} // namespace

// The static local runs the build once, on the first request, so a program that never asks for
// this class does not build it. Later calls only copy the shared pointer.
std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::Conversion() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvConversion");
        Conversion_members(*l, l->AddClass(u"TnvConversion"));
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
