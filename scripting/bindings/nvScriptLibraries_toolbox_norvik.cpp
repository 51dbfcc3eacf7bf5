// TnvNorvik for scripts: the installation layout and the program's identity.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "config/nvNorvik.h"
#include "scripting/bindings/nvScriptLibraries_toolbox_internal.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

// Gives scripts read access to the installation's paths, modes, version and database details
// through the script class TnvNorvik. Norvik builds the library once and passes it here with its
// class, and nearly all entries forward directly to static functions of the C++ class. The
// exception is GetProductTnvVersion, whose TnvVersion result is copied into a script record; the
// record type has to be added to the library before that method, because its lambda captures the
// definition.
void Norvik_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"IsNorvikInstalled", Static<&TnvNorvik::IsNorvikInstalled>{});
    c.AddClassMethod(u"IsDevModeActive", Static<&TnvNorvik::IsDevModeActive>{});
    c.AddClassMethod(u"IsDocuModeActive", Static<&TnvNorvik::IsDocuModeActive>{});
    c.AddClassMethod(u"StyleDefinitionExists", Static<&TnvNorvik::StyleDefinitionExists>{});
    c.AddClassMethod(u"GetStyleDefinitionPath", Static<&TnvNorvik::GetStyleDefinitionPath>{});
    c.AddClassMethod(u"GetLanguage", Static<&TnvNorvik::GetLanguage>{});
    c.AddClassMethod(u"GetSysPath", Static<&TnvNorvik::GetSysPath>{});
    c.AddClassMethod(u"GetBinaryPath", Static<&TnvNorvik::GetBinaryPath>{});
    c.AddClassMethod(u"GetPubRootPath", Static<&TnvNorvik::GetPubRootPath>{});
    c.AddClassMethod(u"GetSupplyPath", Static<&TnvNorvik::GetSupplyPath>{});
    c.AddClassMethod(u"GetBackupPath", Static<&TnvNorvik::GetBackupPath>{});
    c.AddClassMethod(u"GetPluginsPath", Static<&TnvNorvik::GetPluginsPath>{});
    c.AddClassMethod(u"GetConfigPath", Static<&TnvNorvik::GetConfigPath>{});
    c.AddClassMethod(u"GetLogPath", Static<&TnvNorvik::GetLogPath>{});
    c.AddClassMethod(u"GetBatchLogPath", Static<&TnvNorvik::GetBatchLogPath>{});
    c.AddClassMethod(u"GetDataPath", Static<&TnvNorvik::GetDataPath>{});
    c.AddClassMethod(u"GetBlobPath", Static<&TnvNorvik::GetBlobPath>{});
    c.AddClassMethod(u"GetDataBackupPath", Static<&TnvNorvik::GetDataBackupPath>{});
    c.AddClassMethod(u"GetDocPath", Static<&TnvNorvik::GetDocPath>{});
    c.AddClassMethod(u"GetPackagesPath", Static<&TnvNorvik::GetPackagesPath>{});
    c.AddClassMethod(u"GetComponentPath", Static<&TnvNorvik::GetComponentPath>{});
    c.AddClassMethod(u"GetDebugPath", Static<&TnvNorvik::GetDebugPath>{});
    c.AddClassMethod(u"GetOCRDataPath", Static<&TnvNorvik::GetOCRDataPath>{});
    c.AddClassMethod(u"GetFineReaderEnginePath", Static<&TnvNorvik::GetFineReaderEnginePath>{});
    c.AddClassMethod(u"GetAppDataPath", Static<&TnvNorvik::GetAppDataPath>{});
    c.AddClassMethod(u"GetPluginsWorkPath", Static<&TnvNorvik::GetPluginsWorkPath>{});
    c.AddClassMethod(u"GetPluginsUploadPath", Static<&TnvNorvik::GetPluginsUploadPath>{});
    c.AddClassMethod(u"GetPluginsUpdatePath", Static<&TnvNorvik::GetPluginsUpdatePath>{});
    c.AddClassMethod(u"GetPluginsSupplyPath", Static<&TnvNorvik::GetPluginsSupplyPath>{});
    // TnvFiles has a script method GetTempPath as well. The two do not clash, because each belongs
    // to its own class in its own library, but they call different C++ functions and need not give
    // the same folder.
    c.AddClassMethod(u"GetTempPath", Static<&TnvNorvik::GetTempPath>{});
    c.AddClassMethod(u"GetTempWorkPath", Static<&TnvNorvik::GetTempWorkPath>{});
    c.AddClassMethod(u"GetProgramVersionString", Static<&TnvNorvik::GetProgramVersionString>{});
    c.AddClassMethod(u"GetProgramName", Static<&TnvNorvik::GetProgramName>{});
    c.AddClassMethod(u"GetDefaultServicePort", Static<&TnvNorvik::GetDefaultServicePort>{});
    c.AddClassMethod(u"GetProgramTechName", Static<&TnvNorvik::GetProgramTechName>{});
    c.AddClassMethod(u"GetProductVersion", Static<&TnvNorvik::GetProductVersion>{});
    // The four-part version as the script record TnvVersion.
    const engine::ClassDef *version =
        &l.AddRecord(u"TnvVersion", {u"Major", u"Minor", u"Revision", u"Build"});
    // The 0 says that the method takes no arguments. The lambda keeps a plain pointer to the
    // record definition, so that definition must stay at the same address for as long as scripts
    // can call the method.
    c.AddClassMethod(u"GetProductTnvVersion", 0, [version](engine::CallContext &ctx) {
        const TnvVersion v = TnvNorvik::GetProductTnvVersion();
        ctx.ReturnOutputArg(toolbox_binding::MakeRecord(
            version, {Variant(int64_t(v.Major)), Variant(int64_t(v.Minor)),
                      Variant(int64_t(v.Revision)), Variant(int64_t(v.Build))}));
    });
    c.AddClassMethod(u"GetProductCopyright", Static<&TnvNorvik::GetProductCopyright>{});
    c.AddClassMethod(u"GetConnectionString", Static<&TnvNorvik::GetConnectionString>{});
    c.AddClassMethod(u"IsDatabaseAvailable", Static<&TnvNorvik::IsDatabaseAvailable>{});
    c.AddClassMethod(u"GetDatabaseVersion", Static<&TnvNorvik::GetDatabaseVersion>{});
    c.AddClassMethod(u"IsNorvikThemeActive", Static<&TnvNorvik::IsNorvikThemeActive>{});
    // IsProxy is overloaded in C++, so the cast is needed to choose the form without parameters.
    c.AddClassMethod(u"IsProxy", Static<static_cast<bool (*)()>(&TnvNorvik::IsProxy)>{});
    // This form takes a non-const String reference, through which the function can hand a text
    // back to the caller besides its bool result.
    c.AddClassMethodOverload(u"IsProxy",
                             Static<static_cast<bool (*)(String &)>(&TnvNorvik::IsProxy)>{});
    c.AddClassMethod(u"ProxyName", Static<&TnvNorvik::ProxyName>{});
    c.AddClassMethod(u"GetClusterNode", Static<&TnvNorvik::GetClusterNode>{});
    c.AddClassMethod(u"GetR8ClusterNodePath", Static<&TnvNorvik::GetR8ClusterNodePath>{});
    c.AddClassMethod(u"GetR8ClusterNodeServicePath",
                     Static<&TnvNorvik::GetR8ClusterNodeServicePath>{});
    c.AddClassMethod(u"GetPriorityStr", Static<&TnvNorvik::GetPriorityStr>{});
    c.AddClassMethod(u"GetPriorityFromStr", Static<&TnvNorvik::GetPriorityFromStr>{});
    c.AddClassMethod(u"GetDatabaseType", Static<&TnvNorvik::GetDatabaseType>{});
}

} // namespace

std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::Norvik() {
    // The static variable is set only when the lambda returns. If registration throws, nothing is
    // kept and the next call builds the library again from the start.
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvNorvik");
        // The class is added to the library first and filled afterwards; Norvik_members also needs
        // the library itself, for the TnvVersion record.
        Norvik_members(*l, l->AddClass(u"TnvNorvik"));
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
