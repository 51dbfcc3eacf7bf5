// TnvNorvik called from scripts: each class method against the C++ member.
#include "config/nvNorvik.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

namespace nv::toolbox_test {
namespace {

// Checks the script binding of TnvNorvik by comparing texts, with no expected value written down.
// Each row pairs a script expression with a lambda making the same call in C++; ExpectToolboxCases
// runs the lambda first, then the expression as Pascal and as Basic, and both scripts must give
// the C++ text. That text joins the result, the list L and three var parameters with "|". Paths,
// versions and database state may therefore differ between machines, but must hold still over the
// three calls of a row. If the C++ call throws a std::exception, the scripts must end in a
// ScriptError.
TEST(ToolboxNorvik, MembersFromBothDialectsGiveTheCppResult) {
    // The static_cast in a row fixes the exact signature, which matters where a name is
    // overloaded: IsProxy appears once without arguments and once with a String&. A script number
    // meets its enum by value, so GetPluginsSupplyPath(1, 1) pairs with TnvOSPlatform(1) and
    // TEngineType(1), and toolbox_value turns enum results back into int32_t. In the IsProxy(V1)
    // row, v1 is pushed to out only after the call, since the script also writes V1 afterwards. A
    // new row has to keep its expression and its C++ arguments equal by hand; nothing derives one
    // from the other.
    ExpectToolboxCases({
        {"TnvNorvik.IsNorvikInstalled", "",
         NV_TOOLBOX_CPP {
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsNorvikInstalled)());
             return r;
}
} // namespace
, {"TnvNorvik.IsDevModeActive", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDevModeActive)());
return r;
} // namespace nv::toolbox_test
}
, {"TnvNorvik.IsDocuModeActive", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDocuModeActive)());
return r;
}
}
, {"TnvNorvik.StyleDefinitionExists", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<bool (*)()>(&TnvNorvik::StyleDefinitionExists)());
return r;
}
}
, {"TnvNorvik.GetStyleDefinitionPath", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetStyleDefinitionPath)());
return r;
}
}
, {"TnvNorvik.GetLanguage('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(const String &)>(
                      &TnvNorvik::GetLanguage)(String(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvNorvik.GetSysPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetSysPath)());
return r;
}
}
, {"TnvNorvik.GetBinaryPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBinaryPath)());
return r;
}
}
, {"TnvNorvik.GetPubRootPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPubRootPath)());
return r;
}
}
, {"TnvNorvik.GetSupplyPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetSupplyPath)());
return r;
}
}
, {"TnvNorvik.GetBackupPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBackupPath)());
return r;
}
}
, {"TnvNorvik.GetPluginsPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPluginsPath)());
return r;
}
}
, {"TnvNorvik.GetConfigPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetConfigPath)());
return r;
}
}
, {"TnvNorvik.GetLogPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetLogPath)());
return r;
}
}
, {"TnvNorvik.GetBatchLogPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBatchLogPath)());
return r;
}
}
, {"TnvNorvik.GetDataPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDataPath)());
return r;
}
}
, {"TnvNorvik.GetBlobPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBlobPath)());
return r;
}
}
, {"TnvNorvik.GetDataBackupPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDataBackupPath)());
return r;
}
}
, {"TnvNorvik.GetDocPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDocPath)());
return r;
}
}
, {"TnvNorvik.GetPackagesPath", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPackagesPath)());
return r;
}
}
, {"TnvNorvik.GetComponentPath(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(int32_t)>(&TnvNorvik::GetComponentPath)(int32_t(3)));
return r;
}
}
, {"TnvNorvik.GetDebugPath", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDebugPath)());
return r;
}
}
, {"TnvNorvik.GetOCRDataPath(1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(TnvOCREngine)>(
                      &TnvNorvik::GetOCRDataPath)(TnvOCREngine(1)));
return r;
}
}
, {"TnvNorvik.GetFineReaderEnginePath", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetFineReaderEnginePath)());
return r;
}
}
, {"TnvNorvik.GetAppDataPath(True)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(bool)>(&TnvNorvik::GetAppDataPath)(true));
return r;
}
}
, {"TnvNorvik.GetPluginsUploadPath(1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform)>(
                      &TnvNorvik::GetPluginsUploadPath)(TnvOSPlatform(1)));
return r;
}
}
, {"TnvNorvik.GetPluginsUpdatePath(1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform)>(
                      &TnvNorvik::GetPluginsUpdatePath)(TnvOSPlatform(1)));
return r;
}
}
, {"TnvNorvik.GetPluginsSupplyPath(1, 1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform, TEngineType)>(
                      &TnvNorvik::GetPluginsSupplyPath)(TnvOSPlatform(1), TEngineType(1)));
return r;
}
}
, {"TnvNorvik.GetTempPath(True, False)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(bool, bool)>(&TnvNorvik::GetTempPath)(true, false));
return r;
}
}
, {"TnvNorvik.GetProgramVersionString", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramVersionString)());
return r;
}
}
, {"TnvNorvik.GetProgramName", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramName)());
return r;
}
}
, {"TnvNorvik.GetDefaultServicePort(1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<int32_t (*)(TnvServiceType)>(
                      &TnvNorvik::GetDefaultServicePort)(TnvServiceType(1)));
return r;
}
}
, {"TnvNorvik.GetProgramTechName", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramTechName)());
return r;
}
}
, {"TnvNorvik.GetProductVersion", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProductVersion)());
return r;
}
}
, {"TnvNorvik.GetProductCopyright", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProductCopyright)());
return r;
}
}
, {"TnvNorvik.GetConnectionString(True)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<String (*)(bool)>(&TnvNorvik::GetConnectionString)(true));
return r;
}
}
, {"TnvNorvik.IsDatabaseAvailable", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDatabaseAvailable)());
return r;
}
}
, {"TnvNorvik.GetDatabaseVersion", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDatabaseVersion)());
return r;
}
}
, {"TnvNorvik.IsNorvikThemeActive", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<TnvThemeOption (*)()>(&TnvNorvik::IsNorvikThemeActive)());
return r;
}
}
, {"TnvNorvik.IsProxy", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsProxy)());
return r;
}
}
, {"TnvNorvik.IsProxy(V1)", "V1 := '';", NV_TOOLBOX_CPP{String v1 = String();
Variant r = toolbox_value(static_cast<bool (*)(String &)>(&TnvNorvik::IsProxy)(v1));
out.push_back(toolbox_text(v1));
return r;
}
}
, {"TnvNorvik.ProxyName", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::ProxyName)());
return r;
}
}
, {"TnvNorvik.GetClusterNode", "",
   NV_TOOLBOX_CPP{Variant r =
                      toolbox_value(static_cast<int32_t (*)()>(&TnvNorvik::GetClusterNode)());
return r;
}
}
, {"TnvNorvik.GetR8ClusterNodePath(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<String (*)(int32_t)>(
                      &TnvNorvik::GetR8ClusterNodePath)(int32_t(3)));
return r;
}
}
, {"TnvNorvik.GetR8ClusterNodeServicePath('Hello World, hello 12.05.2024 Äöü x', 3, 3)", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<String (*)(const String &, int32_t, int32_t)>(
           &TnvNorvik::GetR8ClusterNodeServicePath)(String(u"Hello World, hello 12.05.2024 Äöü x"),
                                                    int32_t(3), int32_t(3)));
return r;
}
}
, {"TnvNorvik.GetPriorityStr(3)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(
                      static_cast<AnsiString (*)(int32_t)>(&TnvNorvik::GetPriorityStr)(int32_t(3)));
return r;
}
}
, {"TnvNorvik.GetPriorityFromStr('Hello World, hello 12.05.2024 Äöü x')", "",
   NV_TOOLBOX_CPP{
       Variant r = toolbox_value(static_cast<int32_t (*)(const AnsiString &)>(
           &TnvNorvik::GetPriorityFromStr)(StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
return r;
}
}
, {"TnvNorvik.GetDatabaseType(True, 1)", "",
   NV_TOOLBOX_CPP{Variant r = toolbox_value(static_cast<TnvDatabaseType (*)(bool, TnvDatabaseType)>(
                      &TnvNorvik::GetDatabaseType)(true, TnvDatabaseType(1)));
return r;
}
}
,
});
}

} // namespace
} // namespace nv::toolbox_test
