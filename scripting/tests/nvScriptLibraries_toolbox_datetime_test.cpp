// TnvDateTime called from scripts: each class method against the C++ member.
#include "foundation/nvDateTime.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

namespace nv::toolbox_test {
namespace {

TEST(ToolboxDateTime, EveryMemberFromBothDialectsGivesTheCppResult) {
    ExpectToolboxCases({
        {"TnvDateTime.StrToDate('Hello World, hello 12.05.2024 Äöü x', 45000.25)", "",
         NV_TOOLBOX_CPP {
             Variant r = Variant::FromDateTime(
                 static_cast<TDateTime (*)(const String &, TDateTime)>(&TnvDateTime::StrToDate)(
                     String(u"Hello World, hello 12.05.2024 Äöü x"), 45000.25));
             return r;
}
} // namespace
, {"TnvDateTime.StrToDateExt('Hello World, hello 12.05.2024 Äöü x', L, 45000.25)", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(
           static_cast<TDateTime (*)(const String &, const std::vector<String> &, TDateTime)>(
               &TnvDateTime::StrToDateExt)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                           toolbox_texts(L), 45000.25));
return r;
} // namespace nv::toolbox_test
}
, {"TnvDateTime.StrToTimeExt('Hello World, hello 12.05.2024 Äöü x', L, 45000.25)", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(
           static_cast<TDateTime (*)(const String &, const std::vector<String> &, TDateTime)>(
               &TnvDateTime::StrToTimeExt)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                           toolbox_texts(L), 45000.25));
return r;
}
}
, {"TnvDateTime.StrToDateTimeExt('Hello World, hello 12.05.2024 Äöü x', L, L, 45000.25)", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(
           static_cast<TDateTime (*)(const String &, const std::vector<String> &,
                                     const std::vector<String> &, TDateTime)>(
               &TnvDateTime::StrToDateTimeExt)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                               toolbox_texts(L), toolbox_texts(L), 45000.25));
return r;
}
}
, {"TnvDateTime.StrToDate_ISO('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &)>(
                      &TnvDateTime::StrToDate_ISO)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.StrToDateTime_ISO('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &)>(
           &TnvDateTime::StrToDateTime_ISO)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.StrToDateTime_YYYYMMDD('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &)>(
           &TnvDateTime::StrToDateTime_YYYYMMDD)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.StrToDateTime_YYYYMMDDHHNNSS('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &)>(
                      &TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS)(
                      String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.DateTimeToTimeStampStr(45000.25, False)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(TDateTime, bool)>(
                      &TnvDateTime::DateTimeToTimeStampStr)(45000.25, false));
return r;
}
}
, {"TnvDateTime.TimeStampStrToDateTime('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &)>(
           &TnvDateTime::TimeStampStrToDateTime)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.DateTimeToISOStr(45000.25)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(TDateTime)>(&TnvDateTime::DateTimeToISOStr)(45000.25));
return r;
}
}
, {"TnvDateTime.DateTimeToISO8601Str(45000.25)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(TDateTime)>(
                      &TnvDateTime::DateTimeToISO8601Str)(45000.25));
return r;
}
}
, {"TnvDateTime.ISO8601ToDateTime('Hello World, hello 12.05.2024 Äöü x', False)", "",
   NV_TOOLBOX_CPP{
       Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(const String &, bool)>(
           &TnvDateTime::ISO8601ToDateTime)(String(u"Hello World, hello 12.05.2024 Äöü x"), false));
return r;
}
}
, {"TnvDateTime.LocaleDateTimeToGMT(45000.25)", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(TDateTime)>(
                      &TnvDateTime::LocaleDateTimeToGMT)(45000.25));
return r;
}
}
, {"TnvDateTime.GMTToLocaleDateTime(45000.25)", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(TDateTime)>(
                      &TnvDateTime::GMTToLocaleDateTime)(45000.25));
return r;
}
}
, {"TnvDateTime.ShortDateFormat", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvDateTime::ShortDateFormat)());
return r;
}
}
, {"TnvDateTime.ShortDateFormat('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &)>(
           &TnvDateTime::ShortDateFormat)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.GetQuarter", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<int32_t (*)()>(&TnvDateTime::GetQuarter)());
return r;
}
}
, {"TnvDateTime.WeekToDate(3, 3)", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(int32_t, int32_t)>(
                      &TnvDateTime::WeekToDate)(int32_t(3), int32_t(3)));
return r;
}
}
, {"TnvDateTime.UnixTimeToDateTime(5000000000)", "",
   NV_TOOLBOX_CPP{Variant r = Variant::FromDateTime(static_cast<TDateTime (*)(int64_t)>(
                      &TnvDateTime::UnixTimeToDateTime)(int64_t(5000000000)));
return r;
}
}
, {"TnvDateTime.SecToTimeExt(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<AnsiString (*)(int32_t)>(&TnvDateTime::SecToTimeExt)(int32_t(3)));
return r;
}
}
, {"TnvDateTime.SecToLangTime(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<AnsiString (*)(uint32_t)>(
                      &TnvDateTime::SecToLangTime)(uint32_t(3)));
return r;
}
}
, {"TnvDateTime.GetDayNumberFromStr('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<int32_t (*)(const AnsiString &)>(
                      &TnvDateTime::GetDayNumberFromStr)(
                      StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvDateTime.StrIsToday('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<bool (*)(const AnsiString &)>(
           &TnvDateTime::StrIsToday)(StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
,
});
}

} // namespace
} // namespace nv::toolbox_test
