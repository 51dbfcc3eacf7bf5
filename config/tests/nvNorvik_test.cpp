// Installation layout and identity over a registry in a temporary folder.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore.h"
#include "platform/nvVersionInfo.h"

#include <unistd.h>

#include <gtest/gtest.h>

using namespace nv;
namespace reg = nv::platform::registry;

namespace {

std::string norvikU8(const String &s) {
    return StringToUtf8(s);
}

struct NorvikTest : ::testing::Test {
    nvtest::TempDir dir;
    std::string exeFolder = norvikU8(norvik_detail::ExecutableFolder());
    ScopedCommandLine commandLine{{u"prog"}};
    NorvikTest() {
        ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
        ::unsetenv("ZUDUVOVEV");
    }
    ~NorvikTest() override {
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
    }
    void setSystem(const char16_t *name, reg::Value v, bool user = false) {
        v.name = name;
        reg::set_value(user ? reg::Root::CurrentUser : reg::Root::LocalMachine,
                       u"SOFTWARE\\norvik\\System", std::move(v));
    }
    void setPath(const std::string &p) { setSystem(u"Path", reg::Value::string(u"", U(p))); }
    // A complete installation below dir/inst.
    std::string install() {
        const std::string sys = dir / "inst";
        std::filesystem::create_directories(sys + "/cfg");
        std::filesystem::create_directories(sys + "/sys");
        std::ofstream(sys + "/cfg/nvsyscfg.udl") << "";
        std::ofstream(sys + "/sys/nventerprisesrv") << "";
        setPath(sys);
        return sys + "/";
    }
};

} // namespace

TEST_F(NorvikTest, SystemFolderFromRegistryThenEnvironmentThenProgram) {
    EXPECT_EQ(norvikU8(TnvNorvik::GetSysPath()), exeFolder);
    EXPECT_EQ(norvikU8(TnvNorvik::GetLogPath()), exeFolder + "log/");
    EXPECT_FALSE(TnvNorvik::IsNorvikInstalled());
    // Without an installation: the user's own folder in the system's temporary folder.
    EXPECT_EQ(norvikU8(TnvNorvik::GetTempPath(false, false)),
              platform::temp_dir() + "/norvik-" + std::to_string(::geteuid()) + "/");

    ::setenv("ZUDUVOVEV", "/opt/env", 1);
    EXPECT_EQ(norvikU8(TnvNorvik::GetSysPath()), "/opt/env/");
    setPath("   ");
    EXPECT_EQ(norvikU8(TnvNorvik::GetSysPath()), "/opt/env/");
    setPath("/opt/inst");
    EXPECT_EQ(norvikU8(TnvNorvik::GetSysPath()), "/opt/inst/");
    setPath("/opt/inst/");
    EXPECT_EQ(norvikU8(TnvNorvik::GetSysPath()), "/opt/inst/");

    struct Case {
        String (*fn)();
        const char *tail;
    } cases[] = {{TnvNorvik::GetBinaryPath, "sys/"},
                 {TnvNorvik::GetPubRootPath, "sys/pub/"},
                 {TnvNorvik::GetSupplyPath, "sys/pub/supply/"},
                 {TnvNorvik::GetPluginsPath, "sys/plugins/"},
                 {TnvNorvik::GetConfigPath, "cfg/"},
                 {TnvNorvik::GetBatchLogPath, "log/batch/"},
                 {TnvNorvik::GetDataPath, "data/"},
                 {TnvNorvik::GetBlobPath, "data/blobs/"},
                 {TnvNorvik::GetDataBackupPath, "backup/"},
                 {TnvNorvik::GetDocPath, "doc/"},
                 {TnvNorvik::GetPackagesPath, "packages/"}};
    for (const auto &c : cases)
        EXPECT_EQ(norvikU8(c.fn()), std::string("/opt/inst/") + c.tail);
    EXPECT_EQ(norvikU8(TnvNorvik::GetComponentPath(-1)), "/opt/inst/sys/com/");
    EXPECT_EQ(norvikU8(TnvNorvik::GetComponentPath(10)), "/opt/inst/sys/com/10/");
    EXPECT_EQ(norvikU8(TnvNorvik::GetPluginsSupplyPath(nvOSP_Win64, nvET_ImportEngine)),
              "/opt/inst/sys/plugins/supply//Win64/");
    EXPECT_EQ(norvikU8(TnvNorvik::GetPluginsSupplyPath(nvOSP_Linux64, nvET_ExportService)),
              "/opt/inst/sys/plugins/supply/export/Linux64/");
    EXPECT_EQ(norvikU8(TnvNorvik::GetOCRDataPath(nvOCR_Tesseract)), exeFolder + "ocr/tesseract/");
}

TEST_F(NorvikTest, InstalledCheckAndTemporaryFolders) {
    const std::string sys = install();
    EXPECT_TRUE(TnvNorvik::IsNorvikInstalled());
    EXPECT_EQ(norvikU8(TnvNorvik::GetOCRDataPath(nvOCR_FineReader)),
              sys + "sys/com/ocr/finereader/data/");
    // The installation's scratch folder, but for root: its own, as sys/temp/ may be the
    // service user's.
    const std::string temp =
        ::geteuid() == 0 ? platform::temp_dir() + "/norvik-0/" : sys + "sys/temp/";
    EXPECT_EQ(norvikU8(TnvNorvik::GetTempPath(false, false)), temp);
    commandLine.Set({u"prog", u"--InstanceId=7"});
    const std::string service = norvikU8(TnvNorvik::GetTempPath(true, true));
    EXPECT_EQ(service, temp + "nv_config_tests-007~~~/");
    EXPECT_TRUE(std::filesystem::is_directory(service));
    const std::string work = norvikU8(TnvNorvik::GetTempWorkPath());
    EXPECT_EQ(work.substr(0, temp.size() + 5), temp + "work-");
    EXPECT_EQ(work.size(), temp.size() + 5 + 32 + 4);
    EXPECT_TRUE(std::filesystem::is_directory(work));
    EXPECT_TRUE(std::filesystem::is_directory(norvikU8(TnvNorvik::GetBackupPath())));

    std::filesystem::remove(sys + "sys/nventerprisesrv");
    EXPECT_FALSE(TnvNorvik::IsNorvikInstalled());
}

TEST_F(NorvikTest, DebugFolderPrecedence) {
    setPath("/opt/inst");
    EXPECT_EQ(norvikU8(TnvNorvik::GetDebugPath()), "/opt/inst/log/debug/");
    setSystem(u"DebugPath", reg::Value::string(u"", u"/var/dbg"));
    EXPECT_EQ(norvikU8(TnvNorvik::GetDebugPath()), "/var/dbg/");
    commandLine.Set({u"prog", u"--debugpath=/tmp/x"});
    EXPECT_EQ(norvikU8(TnvNorvik::GetDebugPath()), "/tmp/x/");
}

TEST_F(NorvikTest, SettingsFromTheRegistry) {
    EXPECT_FALSE(TnvNorvik::IsDevModeActive());
    commandLine.Set({u"prog", u"--Debug=ja"});
    EXPECT_TRUE(TnvNorvik::IsDevModeActive());
    commandLine.Set({u"prog"});
    setSystem(u"Development", reg::Value::dword(u"", 1));
    EXPECT_TRUE(TnvNorvik::IsDevModeActive());

    setSystem(u"DocuMode", reg::Value::dword(u"", 1));
    EXPECT_TRUE(TnvNorvik::IsDocuModeActive());
    setSystem(u"DocuMode", reg::Value::dword(u"", 0), true);
    EXPECT_FALSE(TnvNorvik::IsDocuModeActive());
    EXPECT_EQ(TnvNorvik::IsNorvikThemeActive(), nvTO_Disabled);
    setSystem(u"ThemeActive", reg::Value::dword(u"", 1), true);
    EXPECT_EQ(TnvNorvik::IsNorvikThemeActive(), nvTO_Enabled);

    setSystem(u"Language", reg::Value::string(u"", u"de"));
    EXPECT_EQ(norvikU8(TnvNorvik::GetLanguage(u"en")), "DE");
    setSystem(u"Language", reg::Value::string(u"", u"fr"), true);
    EXPECT_EQ(norvikU8(TnvNorvik::GetLanguage(u"en")), "FR");

    EXPECT_EQ(TnvNorvik::GetClusterNode(), 0);
    setSystem(u"ClusterNode", reg::Value::dword(u"", static_cast<uint32_t>(-5)));
    EXPECT_EQ(TnvNorvik::GetClusterNode(), 0);
    setSystem(u"ClusterNode", reg::Value::dword(u"", 3));
    EXPECT_EQ(TnvNorvik::GetClusterNode(), 3);

    String proxy;
    EXPECT_FALSE(TnvNorvik::IsProxy(proxy));
    EXPECT_EQ(norvikU8(proxy), "Default");
    setSystem(u"Proxy", reg::Value::dword(u"", 1));
    setSystem(u"ProxyName", reg::Value::string(u"", u"squid"));
    EXPECT_TRUE(TnvNorvik::IsProxy(proxy));
    EXPECT_EQ(norvikU8(proxy), "squid");
}

TEST_F(NorvikTest, DatabaseTypeByFamilyOrWholeText) {
    EXPECT_EQ(TnvNorvik::GetDatabaseType(false, nvDBT_Unknown), nvDBT_MSSQL); // default text
    struct Case {
        const char16_t *text;
        TnvDatabaseType common, exact;
    } cases[] = {{u"MSSQL2016", nvDBT_MSSQL, nvDBT_MSSQL2016},
                 {u"mssql2016", nvDBT_MSSQL, nvDBT_MSSQL2016},
                 {u"MySQL", nvDBT_MySQL, nvDBT_MySQL},
                 {u"ORACLE12", nvDBT_Oracle, nvDBT_Informix},
                 {u"R8", nvDBT_R8, nvDBT_R8},
                 {u"sqlite", nvDBT_SQLite, nvDBT_SQLite},
                 {u"POSTGRES", nvDBT_Informix, nvDBT_Informix}};
    for (const auto &c : cases) {
        setSystem(u"DatabaseType", reg::Value::string(u"", c.text));
        EXPECT_EQ(TnvNorvik::GetDatabaseType(true, nvDBT_Informix), c.common) << norvikU8(c.text);
        EXPECT_EQ(TnvNorvik::GetDatabaseType(false, nvDBT_Informix), c.exact) << norvikU8(c.text);
    }
}

TEST(Norvik, NamesPathsAndPriorities) {
    EXPECT_EQ(norvikU8(TnvNorvik::GetR8ClusterNodePath(2)),
              "/norvik/Software/norvik enterprise daemon/Cluster/Node 2");
    EXPECT_EQ(norvikU8(TnvNorvik::GetR8ClusterNodeServicePath(u"X", 2, -1)),
              "/norvik/Software/norvik enterprise daemon/Services/X/Cluster/Node 2");
    EXPECT_EQ(norvikU8(TnvNorvik::GetR8ClusterNodeServicePath(u"X", 2, 0)),
              "/norvik/Software/norvik enterprise daemon/Services/X/Cluster/Node 2/Instance 0");
    EXPECT_EQ(TnvNorvik::GetPriorityStr(0), "Idle");
    EXPECT_EQ(TnvNorvik::GetPriorityStr(6), "Timecritical");
    EXPECT_EQ(TnvNorvik::GetPriorityStr(15), "Timecritical (15)");
    EXPECT_EQ(TnvNorvik::GetPriorityStr(-1), "Unknown (-1)");
    EXPECT_EQ(TnvNorvik::GetPriorityStr(100000), "Unknown (100000)");
    EXPECT_EQ(TnvNorvik::GetPriorityFromStr("normal"), 3);
    EXPECT_EQ(TnvNorvik::GetPriorityFromStr("Timecritical (15)"), 6);
    EXPECT_EQ(TnvNorvik::GetPriorityFromStr("fast"), 0);
    EXPECT_EQ(norvikU8(TnvNorvik::GetProgramTechName()), "nv_config_tests");
    EXPECT_EQ(norvikU8(TnvNorvik::GetProgramName()), platform::program_description());
    EXPECT_EQ(TnvNorvik::GetDefaultServicePort(nvSVC_Unknown), 0);
    const std::string version = norvikU8(TnvNorvik::GetProgramVersionString());
    EXPECT_NE(version.find(" (x64) release "), std::string::npos) << version;
    EXPECT_EQ(TnvNorvik::GetProductTnvVersion().Major, platform::program_version().major);
    EXPECT_FALSE(TnvNorvik::GetProductCopyright().empty());
}
