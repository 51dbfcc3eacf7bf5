// TnvConversion called from scripts: each class method against the C++ member.
#include "foundation/nvConversion.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

namespace nv::toolbox_test {
namespace {

TEST(ToolboxConversion, EveryMemberFromBothDialectsGivesTheCppResult) {
    ExpectToolboxCases({
        {"TnvConversion.StrToInt('Hello World, hello 12.05.2024 Äöü x', 3)", "",
         NV_TOOLBOX_CPP {
             Variant r = toolbox_value(
                 static_cast<int64_t (*)(const String &, int32_t)>(&TnvConversion::StrToInt)(
                     String(u"Hello World, hello 12.05.2024 Äöü x"), int32_t(3)));
             return r;
}
} // namespace
, {"TnvConversion.IntToStr(5000000000)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(int64_t)>(
                      &TnvConversion::IntToStr)(int64_t(5000000000)));
return r;
} // namespace nv::toolbox_test
}
, {"TnvConversion.RealToStr(2.5, 3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(double, int32_t)>(
                      &TnvConversion::RealToStr)(2.5, int32_t(3)));
return r;
}
}
, {"TnvConversion.FloatToStr(2.5, 3, 3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(double, int32_t, int32_t)>(
                      &TnvConversion::FloatToStr)(2.5, int32_t(3), int32_t(3)));
return r;
}
}
, {"TnvConversion.FloatToStr('42')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(const Variant &)>(
                      &TnvConversion::FloatToStr)(Variant(String(u"42"))));
return r;
}
}
, {"TnvConversion.StrToReal('Hello World, hello 12.05.2024 Äöü x', False, 2.5)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<double (*)(const String &, bool, double)>(
           &TnvConversion::StrToReal)(String(u"Hello World, hello 12.05.2024 Äöü x"), false, 2.5));
return r;
}
}
, {"TnvConversion.StrToFloat('Hello World, hello 12.05.2024 Äöü x', False, 2.5)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<double (*)(const String &, bool, double)>(
           &TnvConversion::StrToFloat)(String(u"Hello World, hello 12.05.2024 Äöü x"), false, 2.5));
return r;
}
}
, {"TnvConversion.LocaleStrToFloat('Hello World, hello 12.05.2024 Äöü x', False, 2.5, False)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<double (*)(const String &, bool, double, bool)>(
           &TnvConversion::LocaleStrToFloat)(String(u"Hello World, hello 12.05.2024 Äöü x"), false,
                                             2.5, false));
return r;
}
}
, {"TnvConversion.BoolToStr(True)", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)(bool)>(&TnvConversion::BoolToStr)(true));
return r;
}
}
, {"TnvConversion.BoolToStrExt(True, 'lo', 'X')", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)(bool, const String &, const String &)>(
                          &TnvConversion::BoolToStrExt)(true, String(u"lo"), String(u"X")));
return r;
}
}
, {"TnvConversion.StrToBool('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)(const String &)>(
                      &TnvConversion::StrToBool)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvConversion.StrToBoolExt('Hello World, hello 12.05.2024 Äöü x', 'lo', 'X')", "",
   NV_TOOLBOX_CPP{
       Variant r =
           toolbox_value(static_cast<bool (*)(const String &, const String &, const String &)>(
               &TnvConversion::StrToBoolExt)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                             String(u"lo"), String(u"X")));
return r;
}
}
, {"TnvConversion.BoolToSingleByteStr(True)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<AnsiString (*)(bool)>(&TnvConversion::BoolToSingleByteStr)(true));
return r;
}
}
, {"TnvConversion.BoolToSingleByteStrX(True)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(bool)>(
                      &TnvConversion::BoolToSingleByteStrX)(true));
return r;
}
}
, {"TnvConversion.SingleByteStrToBool('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<bool (*)(const String &)>(
           &TnvConversion::SingleByteStrToBool)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvConversion.BoolToInt(True)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<int32_t (*)(bool)>(&TnvConversion::BoolToInt)(true));
return r;
}
}
, {"TnvConversion.IntToBool(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<bool (*)(int32_t)>(&TnvConversion::IntToBool)(int32_t(3)));
return r;
}
}
, {"TnvConversion.IntBoolToStr(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(int32_t)>(&TnvConversion::IntBoolToStr)(int32_t(3)));
return r;
}
}
, {"TnvConversion.HexToInt('Hello World, hello 12.05.2024 Äöü x', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<int64_t (*)(const String &, int32_t)>(
           &TnvConversion::HexToInt)(String(u"Hello World, hello 12.05.2024 Äöü x"), int32_t(3)));
return r;
}
}
, {"TnvConversion.AsciiToAnsi('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<AnsiString (*)(const AnsiString &)>(
           &TnvConversion::AsciiToAnsi)(StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvConversion.AnsiToAscii('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<AnsiString (*)(const AnsiString &)>(
           &TnvConversion::AnsiToAscii)(StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
,
});
}

} // namespace
} // namespace nv::toolbox_test
