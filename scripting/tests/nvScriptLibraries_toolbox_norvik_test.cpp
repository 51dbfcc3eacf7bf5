// TnvNorvik called from scripts: each class method against the C++ member.
#include "config/nvNorvik.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

namespace nv::toolbox_test {
namespace {

TEST(ToolboxNorvik, MembersFromBothDialectsGiveTheCppResult) {
    ExpectToolboxCases({
        {"TnvNorvik.IsNorvikInstalled", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsNorvikInstalled)());
             return r;
         }},
        {"TnvNorvik.IsDevModeActive", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDevModeActive)());
             return r;
         }},
        {"TnvNorvik.IsDocuModeActive", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDocuModeActive)());
             return r;
         }},
        {"TnvNorvik.StyleDefinitionExists", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<bool (*)()>(&TnvNorvik::StyleDefinitionExists)());
             return r;
         }},
        {"TnvNorvik.GetStyleDefinitionPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetStyleDefinitionPath)());
             return r;
         }},
        {"TnvNorvik.GetLanguage('Hello World, hello 12.05.2024 Äöü x')", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(const String &)>(
                 &TnvNorvik::GetLanguage)(String(u"Hello World, hello 12.05.2024 Äöü x")));
             return r;
         }},
        {"TnvNorvik.GetSysPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetSysPath)());
             return r;
         }},
        {"TnvNorvik.GetBinaryPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBinaryPath)());
             return r;
         }},
        {"TnvNorvik.GetPubRootPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPubRootPath)());
             return r;
         }},
        {"TnvNorvik.GetSupplyPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetSupplyPath)());
             return r;
         }},
        {"TnvNorvik.GetBackupPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBackupPath)());
             return r;
         }},
        {"TnvNorvik.GetPluginsPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPluginsPath)());
             return r;
         }},
        {"TnvNorvik.GetConfigPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetConfigPath)());
             return r;
         }},
        {"TnvNorvik.GetLogPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetLogPath)());
             return r;
         }},
        {"TnvNorvik.GetBatchLogPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBatchLogPath)());
             return r;
         }},
        {"TnvNorvik.GetDataPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDataPath)());
             return r;
         }},
        {"TnvNorvik.GetBlobPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetBlobPath)());
             return r;
         }},
        {"TnvNorvik.GetDataBackupPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDataBackupPath)());
             return r;
         }},
        {"TnvNorvik.GetDocPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDocPath)());
             return r;
         }},
        {"TnvNorvik.GetPackagesPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetPackagesPath)());
             return r;
         }},
        {"TnvNorvik.GetComponentPath(3)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<String (*)(int32_t)>(&TnvNorvik::GetComponentPath)(int32_t(3)));
             return r;
         }},
        {"TnvNorvik.GetDebugPath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDebugPath)());
             return r;
         }},
        {"TnvNorvik.GetOCRDataPath(1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(TnvOCREngine)>(
                 &TnvNorvik::GetOCRDataPath)(TnvOCREngine(1)));
             return r;
         }},
        {"TnvNorvik.GetFineReaderEnginePath", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetFineReaderEnginePath)());
             return r;
         }},
        {"TnvNorvik.GetAppDataPath(True)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<String (*)(bool)>(&TnvNorvik::GetAppDataPath)(true));
             return r;
         }},
        {"TnvNorvik.GetPluginsUploadPath(1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform)>(
                 &TnvNorvik::GetPluginsUploadPath)(TnvOSPlatform(1)));
             return r;
         }},
        {"TnvNorvik.GetPluginsUpdatePath(1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform)>(
                 &TnvNorvik::GetPluginsUpdatePath)(TnvOSPlatform(1)));
             return r;
         }},
        {"TnvNorvik.GetPluginsSupplyPath(1, 1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(TnvOSPlatform, TEngineType)>(
                 &TnvNorvik::GetPluginsSupplyPath)(TnvOSPlatform(1), TEngineType(1)));
             return r;
         }},
        {"TnvNorvik.GetTempPath(True, False)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<String (*)(bool, bool)>(&TnvNorvik::GetTempPath)(true, false));
             return r;
         }},
        {"TnvNorvik.GetProgramVersionString", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramVersionString)());
             return r;
         }},
        {"TnvNorvik.GetProgramName", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramName)());
             return r;
         }},
        {"TnvNorvik.GetDefaultServicePort(1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<int32_t (*)(TnvServiceType)>(
                 &TnvNorvik::GetDefaultServicePort)(TnvServiceType(1)));
             return r;
         }},
        {"TnvNorvik.GetProgramTechName", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProgramTechName)());
             return r;
         }},
        {"TnvNorvik.GetProductVersion", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProductVersion)());
             return r;
         }},
        {"TnvNorvik.GetProductCopyright", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r =
                 toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetProductCopyright)());
             return r;
         }},
        {"TnvNorvik.GetConnectionString(True)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<String (*)(bool)>(&TnvNorvik::GetConnectionString)(true));
             return r;
         }},
        {"TnvNorvik.IsDatabaseAvailable", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsDatabaseAvailable)());
             return r;
         }},
        {"TnvNorvik.GetDatabaseVersion", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::GetDatabaseVersion)());
             return r;
         }},
        {"TnvNorvik.IsNorvikThemeActive", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<TnvThemeOption (*)()>(&TnvNorvik::IsNorvikThemeActive)());
             return r;
         }},
        {"TnvNorvik.IsProxy", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<bool (*)()>(&TnvNorvik::IsProxy)());
             return r;
         }},
        {"TnvNorvik.IsProxy(V1)", "V1 := '';",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             String v1 = String();
             Variant r = toolbox_value(static_cast<bool (*)(String &)>(&TnvNorvik::IsProxy)(v1));
             out.push_back(toolbox_text(v1));
             return r;
         }},
        {"TnvNorvik.ProxyName", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)()>(&TnvNorvik::ProxyName)());
             return r;
         }},
        {"TnvNorvik.GetClusterNode", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<int32_t (*)()>(&TnvNorvik::GetClusterNode)());
             return r;
         }},
        {"TnvNorvik.GetR8ClusterNodePath(3)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<String (*)(int32_t)>(&TnvNorvik::GetR8ClusterNodePath)(int32_t(3)));
             return r;
         }},
        {"TnvNorvik.GetR8ClusterNodeServicePath('Hello World, hello 12.05.2024 Äöü x', 3, 3)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<String (*)(const String &, int32_t, int32_t)>(
                 &TnvNorvik::GetR8ClusterNodeServicePath)(
                 String(u"Hello World, hello 12.05.2024 Äöü x"), int32_t(3), int32_t(3)));
             return r;
         }},
        {"TnvNorvik.GetPriorityStr(3)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<AnsiString (*)(int32_t)>(&TnvNorvik::GetPriorityStr)(int32_t(3)));
             return r;
         }},
        {"TnvNorvik.GetPriorityFromStr('Hello World, hello 12.05.2024 Äöü x')", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(
                 static_cast<int32_t (*)(const AnsiString &)>(&TnvNorvik::GetPriorityFromStr)(
                     StringToAnsi(u"Hello World, hello 12.05.2024 Äöü x")));
             return r;
         }},
        {"TnvNorvik.GetDatabaseType(True, 1)", "",
         [](TStringList &L, TAnsiStringList &AL, std::vector<std::string> &out) {
             (void)L;
             (void)AL;
             (void)out;
             Variant r = toolbox_value(static_cast<TnvDatabaseType (*)(bool, TnvDatabaseType)>(
                 &TnvNorvik::GetDatabaseType)(true, TnvDatabaseType(1)));
             return r;
         }},
    });
}

} // namespace
} // namespace nv::toolbox_test
