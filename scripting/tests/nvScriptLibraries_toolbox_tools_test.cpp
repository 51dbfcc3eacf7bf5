// TnvTools called from scripts: the members that only read the machine and the program, against the
// C++ member (members that start, stop or show things are bound but not called here).
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"
#include "system/nvToolsEvo2.h"

namespace nv::toolbox_test {
namespace {

// Compares TnvTools as scripts see it with direct C++ calls, in two ways. The first test holds
// members whose answer should stay the same over three calls in a row, and compares the values
// themselves. The second holds members that give something new on each call, and compares only a
// length or a condition. Both feed ExpectToolboxCases without a reset, so nothing is restored
// between the C++, Pascal and Basic runs. Each row really calls its member three times, so
// arguments must be harmless to repeat, above all in the ExecAndWait and ExecProcess rows.
TEST(ToolboxTools, MembersFromBothDialectsGiveTheCppResult) {
    // Var parameters need a start value on both sides: "V1 := 0; V2 := 0;" becomes "V1 = 0" and
    // "V2 = 0" on separate lines in Basic, matching uint16_t v1 = 0 in C++. They are pushed to out
    // in the order V1, V2, V3 because they are compared by position. The compared text has room
    // for three, so the fourth value of the GetProgramVersion row is passed because the overload
    // needs it but does not enter the comparison. The GetConfigStringParameters row passes L
    // itself, so changes the member makes to the list show up in the list part.
    ExpectToolboxCases({
        {"TnvTools.GetComputerName", "",
         NV_TOOLBOX_CPP {
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvTools::GetComputerName)());
             return r;
}
} // namespace
, {"TnvTools.GetComputerNameEx(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(const uint32_t)>(
                      &TnvTools::GetComputerNameEx)(uint32_t(3)));
return r;
} // namespace nv::toolbox_test
}
, {"TnvTools.GetUserName", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvTools::GetUserName)());
return r;
}
}
, {"TnvTools.GetUserNameEx(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(const uint32_t)>(
                      &TnvTools::GetUserNameEx)(uint32_t(3)));
return r;
}
}
, {"TnvTools.GetEnvironmentString('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &)>(
           &TnvTools::GetEnvironmentString)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetStartParam('Hello World, hello 12.05.2024 Äöü x', '42', 'X', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<Variant (*)(const String &, const Variant &,
                                                         const AnsiString &, const uint16_t)>(
           &TnvTools::GetStartParam)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                     Variant(String(u"42")), StringToAnsi(u"X"), uint16_t(3)));
return r;
}
}
, {"TnvTools.GetEnvironmentStringEx('Hello World, hello 12.05.2024 Äöü x', '42', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r =
           toolbox_value(static_cast<Variant (*)(const String &, const Variant &, const uint16_t)>(
               &TnvTools::GetEnvironmentStringEx)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                                  Variant(String(u"42")), uint16_t(3)));
return r;
}
}
, {"TnvTools.GetWindowsVersion", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<TnvWindowsVersion (*)()>(&TnvTools::GetWindowsVersion)());
return r;
}
}
, {"TnvTools.GetWindowsLanguage(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(uint32_t)>(
                      &TnvTools::GetWindowsLanguage)(uint32_t(3)));
return r;
}
}
, {"TnvTools.GetShortWindowsLanguage('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &)>(
           &TnvTools::GetShortWindowsLanguage)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetOSPlatform", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<TnvOSPlatform (*)()>(&TnvTools::GetOSPlatform)());
return r;
}
}
, {"TnvTools.GetOSPlatformFromApplicationEnvironment", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<TnvOSPlatform (*)()>(
                      &TnvTools::GetOSPlatformFromApplicationEnvironment)());
return r;
}
}
, {"TnvTools.IsExecutablex64('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)(const String &)>(
                      &TnvTools::IsExecutablex64)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetExecutableCPUPlatform('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<TnvCPUPlatform (*)(const String &)>(
           &TnvTools::GetExecutableCPUPlatform)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetNativeWindowsSystem32Folder", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)()>(&TnvTools::GetNativeWindowsSystem32Folder)());
return r;
}
}
, {"TnvTools.GetNumberOfProcessors", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<int32_t (*)()>(&TnvTools::GetNumberOfProcessors)());
return r;
}
}
, {"TnvTools.IsRDPSession", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)()>(&TnvTools::IsRDPSession)());
return r;
}
}
, {"TnvTools.IsRemoteSession", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)()>(&TnvTools::IsRemoteSession)());
return r;
}
}
, {"TnvTools.IsWindowsThemeActive", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<bool (*)()>(&TnvTools::IsWindowsThemeActive)());
return r;
}
}
, {"TnvTools.GetDriveTypeStr('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<AnsiString (*)(const AnsiString &)>(
           &TnvTools::GetDriveTypeStr)(StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetVolumeLabel('l')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(char16_t)>(&TnvTools::GetVolumeLabel)(u'l'));
return r;
}
}
, {"TnvTools.GetModulePath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<AnsiString (*)()>(&TnvTools::GetModulePath)());
return r;
}
}
, {"TnvTools.GetModuleFileName", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetModuleFileName)());
return r;
}
}
, {"TnvTools.GetModuleFileNameInfo", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetModuleFileNameInfo)());
return r;
}
}
, {"TnvTools.ExecAndWait('Hello World, hello 12.05.2024 Äöü x', 'lo', 3, V1, ',')", "V1 := 0;",
   NV_TOOLBOX_CPP{uint32_t v1 = 0;
Variant r = toolbox_value(
    static_cast<bool (*)(const String &, const String &, uint16_t, uint32_t &, const String &)>(
        &TnvTools::ExecAndWait)(String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"),
                                uint16_t(3), v1, String(u",")));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvTools.ExecAndWait('Hello World, hello 12.05.2024 Äöü x', 'lo', 3, 'a')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<bool (*)(const String &, const String &, const uint16_t, const String &)>(
               &TnvTools::ExecAndWait)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                       String(u"lo"), uint16_t(3), String(u"a")));
return r;
}
}
, {"TnvTools.ExecProcess('Hello World, hello 12.05.2024 Äöü x', 'lo', 3, 'a')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<bool (*)(const String &, const String &, const uint16_t, const String &)>(
               &TnvTools::ExecProcess)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                       String(u"lo"), uint16_t(3), String(u"a")));
return r;
}
}
, {"TnvTools.ExecProcess('Hello World, hello 12.05.2024 Äöü x', 'lo', 3, 3, V1, 'b')", "V1 := 0;",
   NV_TOOLBOX_CPP{uint32_t v1 = 0;
Variant r = toolbox_value(static_cast<bool (*)(const String &, const String &, uint32_t, uint16_t,
                                               uint32_t &, const String &)>(&TnvTools::ExecProcess)(
    String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo"), uint32_t(3), uint16_t(3), v1,
    String(u"b")));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvTools.ExecProcess('Hello World, hello 12.05.2024 Äöü x', 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<bool (*)(const String &, const uint16_t)>(
           &TnvTools::ExecProcess)(String(u"Hello World, hello 12.05.2024 Äöü x"), uint16_t(3)));
return r;
}
}
, {"TnvTools.ProcessExists('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)(const String &)>(
                      &TnvTools::ProcessExists)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.ProcessExists(3, 'lo')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)(uint32_t, const String &)>(
                      &TnvTools::ProcessExists)(uint32_t(3), String(u"lo")));
return r;
}
}
, {"TnvTools.GetServiceStatus('Hello World, hello 12.05.2024 Äöü x', 'lo')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<uint32_t (*)(const String &, const String &)>(&TnvTools::GetServiceStatus)(
               String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo")));
return r;
}
}
, {"TnvTools.GetProgramFilesPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramFilesPath)());
return r;
}
}
, {"TnvTools.GetConnectionstringFromUdlFile('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(const String &)>(
                      &TnvTools::GetConnectionstringFromUdlFile)(
                      String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetServicesPort('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<int32_t (*)(const String &)>(
                      &TnvTools::GetServicesPort)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetHostSettings('Hello World, hello 12.05.2024 Äöü x', V1)", "V1 := '';",
   NV_TOOLBOX_CPP{String v1 = String();
Variant r = toolbox_value(static_cast<bool (*)(const String &, String &)>(
    &TnvTools::GetHostSettings)(String(u"Hello World, hello 12.05.2024 Äöü x"), v1));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvTools.GetProgramVersion", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramVersion)());
return r;
}
}
, {"TnvTools.GetProgramVersion('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &)>(
           &TnvTools::GetProgramVersion)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetProgramVersion('Hello World, hello 12.05.2024 Äöü x', V1, V2, V3, V4)",
   "V1 := 0; V2 := 0; V3 := 0; V4 := 0;", NV_TOOLBOX_CPP{uint16_t v1 = 0;
uint16_t v2 = 0;
uint16_t v3 = 0;
uint16_t v4 = 0;
Variant r = toolbox_value(
    static_cast<bool (*)(const String &, uint16_t &, uint16_t &, uint16_t &, uint16_t &)>(
        &TnvTools::GetProgramVersion)(String(u"Hello World, hello 12.05.2024 Äöü x"), v1, v2, v3,
                                      v4));
out.push_back(toolbox_text(v1));
out.push_back(toolbox_text(v2));
out.push_back(toolbox_text(v3));
out.push_back(toolbox_text(v4));
return r;
}
}
, {"TnvTools.GetFileBuild('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(const String &)>(
                      &TnvTools::GetFileBuild)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvTools.GetProgramCopyrightString", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramCopyrightString)());
return r;
}
}
, {"TnvTools.GetProgramCopyright", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramCopyright)());
return r;
}
}
, {"TnvTools.GetProgramProductString", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramProductString)());
return r;
}
}
, {"TnvTools.GetProgramDescription", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvTools::GetProgramDescription)());
return r;
}
}
, {"TnvTools.CompareVersions('Hello World, hello 12.05.2024 Äöü x', 'lo')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(
           static_cast<int32_t (*)(const String &, const String &)>(&TnvTools::CompareVersions)(
               String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo")));
return r;
}
}
, {"TnvTools.GetResource('Hello World, hello 12.05.2024 Äöü x', 'lo')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &, const String &)>(
           &TnvTools::GetResource)(String(u"Hello World, hello 12.05.2024 Äöü x"), String(u"lo")));
return r;
}
}
, {"TnvTools.GetConfigStringParameter('Hello World, hello 12.05.2024 Äöü x', 'lo', 'X')", "",
   NV_TOOLBOX_CPP{
       Variant r =
           toolbox_value(static_cast<String (*)(const String &, const String &, const String &)>(
               &TnvTools::GetConfigStringParameter)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                                    String(u"lo"), String(u"X")));
return r;
}
}
, {"TnvTools.GetConfigStringParameters('Hello World, hello 12.05.2024 Äöü x', 'lo', L)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<bool (*)(const String &, const String &, TStrings &)>(
           &TnvTools::GetConfigStringParameters)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                                 String(u"lo"), L));
return r;
}
}
, {"TnvTools.PrepareXMLStringW('Hello World, hello 12.05.2024 Äöü x', False)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &, const bool)>(
           &TnvTools::PrepareXMLStringW)(String(u"Hello World, hello 12.05.2024 Äöü x"), false));
return r;
}
}
, {"TnvTools.GetSpecialFolderPath(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(int32_t)>(
                      &TnvTools::GetSpecialFolderPath)(int32_t(3)));
return r;
}
}
, {"TnvTools.GetAppDataPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvTools::GetAppDataPath)());
return r;
}
}
,
});
}

} // namespace
} // namespace nv::toolbox_test

namespace nv::toolbox_test {
namespace {

// Members whose values change from call to call: their form, in both dialects.
TEST(ToolboxTools, NewIdentifiersAndPasswords) {
    // Comparing these results directly would fail even with a correct binding, because the C++ run
    // and the two script runs each get their own value. The expression therefore reduces the value
    // inside the script, with Length or "> 0", and the lambda reduces its own value in the same
    // way. Such an expression has to be valid in both dialects, as the conversion to Basic
    // rewrites only quotes, ":=" and ";". The lambdas are written out with unnamed parameters, as
    // they use neither the lists nor out, yet the unchanged text of L is still compared.
    ExpectToolboxCases({
        {"Length(TnvTools.CreateId)", "",
         [](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
             // Str() gives the id's byte text, the same form toolbox_value uses when an id is
             // returned as a result, so the size counted here is in bytes. The script counts with
             // its own Length, and the two agree as long as each byte of the id is one character
             // there. The cast turns the unsigned size into a plain 32-bit integer for the
             // Variant. Its width does not affect the check, since both sides are turned into text
             // first.
             return Variant(int32_t(TnvTools::CreateId().Str().size()));
         }},
        {"Length(TnvTools.CreateGuidStr)", "",
         [](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
             // No length is written down, so the row checks that both sides use the same form, not
             // which form that is. A GUID is commonly 36 characters with its hyphens and 38 with
             // braces around it: if C++ gave 38 and the script 36, the texts would start "38|" and
             // "36|" and the row would fail, while 38 on both sides passes. Two GUIDs with
             // different digits pass as well, which is what lets three separate calls be compared.
             return Variant(int32_t(TnvTools::CreateGuidStr().size()));
         }},
        {"Length(TnvTools.GeneratePassword(12, True))", "",
         [](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
             // The arguments 12 and true must match those in the script expression, because the
             // length is the only thing compared and it may depend on them. Changing 12 to 16 on
             // one side alone would make the row compare passwords made for different requests.
             // The 12 is an input here and not an expected result: the row holds if the script's
             // length equals the C++ length, whatever that is. The characters themselves are not
             // looked at, so a change in the character set would go unnoticed by this row.
             return Variant(int32_t(TnvTools::GeneratePassword(12, true).size()));
         }},
        {"TnvTools.GetTickCount > 0", "",
         [](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
             // The tick count may move on between the three calls, so only its sign test is
             // compared. The Variant is built from a bool to match the script, where the
             // comparison also gives a truth value; passing the number or a 0/1 integer could
             // produce a different text for the same answer. The row still says something about
             // the conversion of the number: a count that turned negative on its way into the
             // script would give false there against true in C++.
             return Variant(TnvTools::GetTickCount() > 0);
         }},
    });
}

} // namespace
} // namespace nv::toolbox_test
