// TnvApproxStr called from scripts: each class method against the C++ member.
#include "foundation/nvApproxStrUtils.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

namespace nv::toolbox_test {
namespace {

TEST(ToolboxApproxStr, EveryMemberFromBothDialectsGivesTheCppResult) {
    ExpectToolboxCases({
        {"TnvApproxStr.GetMaxError('Hello World, hello 12.05.2024 Äöü x', 2.5, 3)", "",
         NV_TOOLBOX_CPP {
             Variant r = toolbox_value(
                 static_cast<int (*)(const String &, double, int)>(&TnvApproxStr::GetMaxError)(
                     String(u"Hello World, hello 12.05.2024 Äöü x"), 2.5, int(3)));
             return r;
}
} // namespace
, {"TnvApproxStr.Distance('Hello World, hello 12.05.2024 Äöü x', 'lo')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<int (*)(const String &, const String &)>(
           &TnvApproxStr::Distance)(String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo")));
return r;
} // namespace nv::toolbox_test
}
, {"TnvApproxStr.ResemblesText('Hello World, hello 12.05.2024 Äöü x', 'lo', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<bool (*)(const String &, const String &, int)>(&TnvApproxStr::ResemblesText)(
               String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), int(3)));
return r;
}
}
, {"TnvApproxStr.ContainsStr('Hello World, hello 12.05.2024 Äöü x', 'lo', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<bool (*)(const String &, const String &, int)>(&TnvApproxStr::ContainsStr)(
               String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), int(3)));
return r;
}
}
, {"TnvApproxStr.ContainsText('Hello World, hello 12.05.2024 Äöü x', 'lo', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<bool (*)(const String &, const String &, int)>(&TnvApproxStr::ContainsText)(
               String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), int(3)));
return r;
}
}
, {"TnvApproxStr.PosEx('Hello World, hello 12.05.2024 Äöü x', 'lo', 3, V1, 3)", "V1 := 0;",
   NV_TOOLBOX_CPP{int v1 = 0;
Variant r = toolbox_value(
    static_cast<int (*)(const String &, const String &, int, int &, int)>(&TnvApproxStr::PosEx)(
        String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), int(3), v1, int(3)));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvApproxStr.Pos('Hello World, hello 12.05.2024 Äöü x', 'lo', V1, 3)", "V1 := 0;",
   NV_TOOLBOX_CPP{int v1 = 0;
Variant r = toolbox_value(static_cast<int (*)(const String &, const String &, int &, int)>(
    &TnvApproxStr::Pos)(String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), v1, int(3)));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvApproxStr.BestAppearance('Hello World, hello 12.05.2024 Äöü x', 'lo', V1, V2)",
   "V1 := 0; V2 := 0;", NV_TOOLBOX_CPP{int v1 = 0;
int v2 = 0;
Variant r = toolbox_value(static_cast<int (*)(const String &, const String &, int &, int &)>(
    &TnvApproxStr::BestAppearance)(String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"),
                                   v1, v2));
out.push_back(toolbox_text(v1));
out.push_back(toolbox_text(v2));
return r;
}
}
,
});
}

} // namespace
} // namespace nv::toolbox_test
