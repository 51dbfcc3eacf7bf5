// TnvTools for scripts: members that cannot work here answer as their C++ does.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "scripting/bindings/nvScriptLibraries_toolbox_internal.h"
#include "scripting/engine/BindingTyped.h"
#include "system/nvToolsEvo2.h"

namespace nv {

namespace {

// Builds the script library TnvTools: one class of the same name whose class methods forward to
// static functions of the C++ TnvTools. Tools_members fills the class, pairing a script name with
// a function pointer that Static takes as its template argument. Where C++ has several signatures
// under one name, the first goes in through AddClassMethod and the rest through
// AddClassMethodOverload. GetFileInfo is bound by a handwritten lambda instead, because its C++
// struct has to reach the script as a record, which is added to the same library. Tools() runs
// this once, on its first call, and then hands out the same read-only library.
void Tools_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    // The script name is a literal, separate from the C++ name, so renaming the C++ function
    // leaves scripts working as long as the literal stays. A plain &TnvTools::X compiles only
    // while X has a single signature; once a second one is declared, the pointer is ambiguous and
    // the line needs a static_cast like those for ExecAndWait.
    c.AddClassMethod(u"GetComputerName", Static<&TnvTools::GetComputerName>{});
    c.AddClassMethod(u"GetComputerNameEx", Static<&TnvTools::GetComputerNameEx>{});
    c.AddClassMethod(u"GetUserName", Static<&TnvTools::GetUserName>{});
    c.AddClassMethod(u"GetUserNameEx", Static<&TnvTools::GetUserNameEx>{});
    c.AddClassMethod(u"CreateGuidStr", Static<&TnvTools::CreateGuidStr>{});
    c.AddClassMethod(u"CreateId", Static<&TnvTools::CreateId>{});
    c.AddClassMethod(u"GeneratePassword", Static<&TnvTools::GeneratePassword>{});
    c.AddClassMethod(u"GetEnvironmentString", Static<&TnvTools::GetEnvironmentString>{});
    c.AddClassMethod(u"GetStartParam", Static<&TnvTools::GetStartParam>{});
    c.AddClassMethod(u"GetEnvironmentStringEx", Static<&TnvTools::GetEnvironmentStringEx>{});
    c.AddClassMethod(u"GetTickCount", Static<&TnvTools::GetTickCount>{});
    c.AddClassMethod(u"GetWindowsVersion", Static<&TnvTools::GetWindowsVersion>{});
    c.AddClassMethod(u"GetWindowsLanguage", Static<&TnvTools::GetWindowsLanguage>{});
    c.AddClassMethod(u"GetShortWindowsLanguage", Static<&TnvTools::GetShortWindowsLanguage>{});
    c.AddClassMethod(u"GetOSPlatform", Static<&TnvTools::GetOSPlatform>{});
    c.AddClassMethod(u"GetOSPlatformFromApplicationEnvironment",
                     Static<&TnvTools::GetOSPlatformFromApplicationEnvironment>{});
    c.AddClassMethod(u"IsExecutablex64", Static<&TnvTools::IsExecutablex64>{});
    c.AddClassMethod(u"GetExecutableCPUPlatform", Static<&TnvTools::GetExecutableCPUPlatform>{});
    c.AddClassMethod(u"GetNativeWindowsSystem32Folder",
                     Static<&TnvTools::GetNativeWindowsSystem32Folder>{});
    c.AddClassMethod(u"GetMemoryUsage", Static<&TnvTools::GetMemoryUsage>{});
    c.AddClassMethod(u"GetNumberOfProcessors", Static<&TnvTools::GetNumberOfProcessors>{});
    c.AddClassMethod(u"IsRDPSession", Static<&TnvTools::IsRDPSession>{});
    c.AddClassMethod(u"IsRemoteSession", Static<&TnvTools::IsRemoteSession>{});
    c.AddClassMethod(u"IsWindowsThemeActive", Static<&TnvTools::IsWindowsThemeActive>{});
    c.AddClassMethod(u"GetDriveTypeStr", Static<&TnvTools::GetDriveTypeStr>{});
    c.AddClassMethod(u"GetVolumeLabel", Static<&TnvTools::GetVolumeLabel>{});
    c.AddClassMethod(u"GetModulePath", Static<&TnvTools::GetModulePath>{});
    c.AddClassMethod(u"GetModuleFileName", Static<&TnvTools::GetModuleFileName>{});
    c.AddClassMethod(u"GetModuleFileNameInfo", Static<&TnvTools::GetModuleFileNameInfo>{});
    c.AddClassMethod(u"qdl", Static<&TnvTools::qdl>{});
    // The cast picks one of the overloaded functions, as the bare name would not tell the template
    // which is meant. This form has five parameters, and the uint32_t & in fourth place is one the
    // function can write to.
    c.AddClassMethod(
        u"ExecAndWait",
        Static<static_cast<bool (*)(const String &, const String &, uint16_t, uint32_t &,
                                    const String &)>(&TnvTools::ExecAndWait)>{});
    // The four-parameter form, without the uint32_t reference. The const on uint16_t is not part
    // of a function's type, so the cast matches a declaration with or without it.
    c.AddClassMethodOverload(
        u"ExecAndWait", Static<static_cast<bool (*)(const String &, const String &, const uint16_t,
                                                    const String &)>(&TnvTools::ExecAndWait)>{});
    // ExecProcess has three forms, with four, six and two parameters, so the number of arguments
    // is enough to tell them apart. A new form with one of these counts would have to differ by
    // type.
    c.AddClassMethod(u"ExecProcess",
                     Static<static_cast<bool (*)(const String &, const String &, const uint16_t,
                                                 const String &)>(&TnvTools::ExecProcess)>{});
    c.AddClassMethodOverload(
        u"ExecProcess",
        Static<static_cast<bool (*)(const String &, const String &, uint32_t, uint16_t, uint32_t &,
                                    const String &)>(&TnvTools::ExecProcess)>{});
    c.AddClassMethodOverload(
        u"ExecProcess",
        Static<static_cast<bool (*)(const String &, const uint16_t)>(&TnvTools::ExecProcess)>{});
    c.AddClassMethod(u"ShellExecute", Static<&TnvTools::ShellExecute>{});
    c.AddClassMethod(u"ShowFileInExplorer", Static<&TnvTools::ShowFileInExplorer>{});
    // Both forms of KillProcess take exactly one argument, so only its type separates them: a
    // String here, a uint32_t in the overload below. A script that holds a process number as text
    // therefore does not match the numeric form exactly.
    c.AddClassMethod(u"KillProcess",
                     Static<static_cast<bool (*)(const String &)>(&TnvTools::KillProcess)>{});
    c.AddClassMethodOverload(u"KillProcess",
                             Static<static_cast<bool (*)(uint32_t)>(&TnvTools::KillProcess)>{});
    // Two of the three forms take a single argument and differ only by its type, String or
    // uint32_t. The third takes the number together with a String and stands apart by its count.
    c.AddClassMethod(u"ProcessExists",
                     Static<static_cast<bool (*)(const String &)>(&TnvTools::ProcessExists)>{});
    c.AddClassMethodOverload(u"ProcessExists",
                             Static<static_cast<bool (*)(uint32_t)>(&TnvTools::ProcessExists)>{});
    c.AddClassMethodOverload(
        u"ProcessExists",
        Static<static_cast<bool (*)(uint32_t, const String &)>(&TnvTools::ProcessExists)>{});
    c.AddClassMethod(u"RemoteCloseApplication", Static<&TnvTools::RemoteCloseApplication>{});
    c.AddClassMethod(u"GetProcessMemoryUsage", Static<&TnvTools::GetProcessMemoryUsage>{});
    c.AddClassMethod(u"GetServiceStatus", Static<&TnvTools::GetServiceStatus>{});
    c.AddClassMethod(u"StartService", Static<&TnvTools::StartService>{});
    c.AddClassMethod(u"StopService", Static<&TnvTools::StopService>{});
    c.AddClassMethod(u"GetProgramFilesPath", Static<&TnvTools::GetProgramFilesPath>{});
    c.AddClassMethod(u"CreateLinkFile", Static<&TnvTools::CreateLinkFile>{});
    c.AddClassMethod(u"InstallINF", Static<&TnvTools::InstallINF>{});
    c.AddClassMethod(u"RegisterFileType", Static<&TnvTools::RegisterFileType>{});
    c.AddClassMethod(u"SystemShutDown", Static<&TnvTools::SystemShutDown>{});
    c.AddClassMethod(u"CreateUDLFile", Static<&TnvTools::CreateUDLFile>{});
    c.AddClassMethod(u"GetConnectionstringFromUdlFile",
                     Static<&TnvTools::GetConnectionstringFromUdlFile>{});
    c.AddClassMethod(u"EditUDLFile", Static<&TnvTools::EditUDLFile>{});
    c.AddClassMethod(u"EditConnectionString", Static<&TnvTools::EditConnectionString>{});
    c.AddClassMethod(u"GetServicesPort", Static<&TnvTools::GetServicesPort>{});
    c.AddClassMethod(u"SetServiceSettings", Static<&TnvTools::SetServiceSettings>{});
    c.AddClassMethod(u"SetHostSettings", Static<&TnvTools::SetHostSettings>{});
    c.AddClassMethod(u"GetHostSettings", Static<&TnvTools::GetHostSettings>{});
    // The version texts of a file into the script record TnvFileInfo.
    const engine::ClassDef *info = &l.AddRecord(
        u"TnvFileInfo",
        {u"CompanyName", u"FileDescription", u"FileVersion", u"InternalName", u"LegalCopyright",
         u"LegalTrademarks", u"OriginalFilename", u"ProductName", u"ProductVersion", u"Comment"});
    // Argument 0 is the file and argument 1 receives the record. The lambda keeps the address of
    // the record definition that AddRecord returned, so that definition must stay in place and
    // alive for as long as the method can be called; the library holding both is kept by the
    // static in Tools().
    c.AddClassMethod(
        u"GetFileInfo", 2,
        [info](engine::CallContext &ctx) {
            TnvFileInfo fi;
            const bool ok = TnvTools::GetFileInfo(ctx.GetInputArgAsString(0), fi);
            // The values are matched to the fields by position, so this list must follow the order
            // of the ten names given to AddRecord, from CompanyName to Comment. A field added or
            // moved in one list has to change in the other too. The argument is set whatever ok
            // says, so after a false result the script's earlier value is gone and the record
            // carries what fi holds.
            ctx.SetInputArg(1, toolbox_binding::MakeRecord(
                                   info, {Variant(fi.CompanyName), Variant(fi.FileDescription),
                                          Variant(fi.FileVersion), Variant(fi.InternalName),
                                          Variant(fi.LegalCopyright), Variant(fi.LegalTrademarks),
                                          Variant(fi.OriginalFilename), Variant(fi.ProductName),
                                          Variant(fi.ProductVersion), Variant(fi.Comment)}));
            ctx.ReturnOutputArg(Variant(ok));
        },
        engine::ResultKind::Boolean, 0, 0b10);
    // The three forms do not share a result type: without arguments or with one String the result
    // is a String, while the five-argument form below returns a bool and passes four uint16_t
    // values through its references.
    c.AddClassMethod(u"GetProgramVersion",
                     Static<static_cast<String (*)()>(&TnvTools::GetProgramVersion)>{});
    c.AddClassMethodOverload(
        u"GetProgramVersion",
        Static<static_cast<String (*)(const String &)>(&TnvTools::GetProgramVersion)>{});
    c.AddClassMethodOverload(
        u"GetProgramVersion",
        Static<static_cast<bool (*)(const String &, uint16_t &, uint16_t &, uint16_t &,
                                    uint16_t &)>(&TnvTools::GetProgramVersion)>{});
    c.AddClassMethod(u"GetFileBuild", Static<&TnvTools::GetFileBuild>{});
    c.AddClassMethod(u"GetProgramCopyrightString", Static<&TnvTools::GetProgramCopyrightString>{});
    c.AddClassMethod(u"GetProgramCopyright", Static<&TnvTools::GetProgramCopyright>{});
    c.AddClassMethod(u"GetProgramProductString", Static<&TnvTools::GetProgramProductString>{});
    c.AddClassMethod(u"GetProgramDescription", Static<&TnvTools::GetProgramDescription>{});
    c.AddClassMethod(u"CompareVersions", Static<&TnvTools::CompareVersions>{});
    c.AddClassMethod(u"GetResource", Static<&TnvTools::GetResource>{});
    c.AddClassMethod(u"GetConfigStringParameter", Static<&TnvTools::GetConfigStringParameter>{});
    c.AddClassMethod(u"GetConfigStringParameters", Static<&TnvTools::GetConfigStringParameters>{});
    c.AddClassMethod(u"PrepareXMLStringW", Static<&TnvTools::PrepareXMLStringW>{});
    c.AddClassMethod(u"PromptForCredentials", Static<&TnvTools::PromptForCredentials>{});
    c.AddClassMethod(u"ShowMessage", Static<&TnvTools::ShowMessage>{});
    c.AddClassMethod(u"PushApplicationToFront", Static<&TnvTools::PushApplicationToFront>{});
    c.AddClassMethod(u"GetActiveWindowTitle", Static<&TnvTools::GetActiveWindowTitle>{});
    c.AddClassMethod(u"ClearKeyboardBuffer", Static<&TnvTools::ClearKeyboardBuffer>{});
    c.AddClassMethod(u"TakeScreenShot", Static<&TnvTools::TakeScreenShot>{});
    c.AddClassMethod(u"CopyHTMLToClipBoard", Static<&TnvTools::CopyHTMLToClipBoard>{});
    c.AddClassMethod(u"GetSpecialFolderPath", Static<&TnvTools::GetSpecialFolderPath>{});
    c.AddClassMethod(u"GetAppDataPath", Static<&TnvTools::GetAppDataPath>{});
    c.AddClassMethod(u"GetLastErrorMessage", Static<&TnvTools::GetLastErrorMessage>{});
}

} // namespace

// The library is built inside the initialiser of a function-local static, so it happens on the
// first call, once even when several threads arrive together. If building throws, the static stays
// uninitialised and the next call tries again.
std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::Tools() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvTools");
        // The library is still mutable here, and both arguments refer to it: the class comes from
        // l itself, and the record for GetFileInfo is added to l during the call.
        Tools_members(*l, l->AddClass(u"TnvTools"));
        // From here on the library is seen only as const, so all additions must come before this
        // line.
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
