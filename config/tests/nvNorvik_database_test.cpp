// The installation's system database: availability and version, over a registry and an
// installation in a temporary folder.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/nvRegistryStore.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace nv;
namespace reg = nv::platform::registry;

namespace {

struct NorvikDatabaseTest : ::testing::Test {
    nvtest::TempDir dir;
    std::string sys = dir / "inst";
    ScopedCommandLine commandLine{{u"prog"}};
    NorvikDatabaseTest() {
        ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
        ::unsetenv("ZUDUVOVEV");
    }
    ~NorvikDatabaseTest() override { ::unsetenv("NORVIK_REGISTRY"); }
    void setSystem(const char16_t *name, const std::string &text) {
        reg::Value v = reg::Value::string(u"", Utf8ToString(text));
        v.name = name;
        reg::set_value(reg::Root::LocalMachine, u"SOFTWARE\\norvik\\System", std::move(v));
    }
    // An installation below dir/inst whose data-link file holds connectionString.
    void install(const std::string &connectionString, const std::string &databaseType) {
        std::filesystem::create_directories(sys + "/cfg");
        std::filesystem::create_directories(sys + "/sys");
        db::DataLink::write(sys + "/cfg/nvsyscfg.udl", connectionString);
        std::ofstream(sys + "/sys/nventerprisesrv") << "";
        setSystem(u"Path", sys);
        setSystem(u"DatabaseType", databaseType);
    }
    std::string sqlite() const { return "Provider=SQLite;Data Source=" + sys + "/system.db"; }
};

std::string norvik_db_u8(const String &s) {
    return StringToUtf8(s);
}

} // namespace

TEST_F(NorvikDatabaseTest, AvailabilityNeedsTheInstallationAndAnOpeningConnection) {
    EXPECT_FALSE(TnvNorvik::IsDatabaseAvailable()); // not installed
    install(sqlite(), "SQLITE");
    EXPECT_TRUE(TnvNorvik::IsDatabaseAvailable());
    db::DataLink::write(sys + "/cfg/nvsyscfg.udl",
                        "Provider=SQLite;Data Source=" + sys + "/missing/folder/system.db");
    EXPECT_FALSE(TnvNorvik::IsDatabaseAvailable());
}

TEST_F(NorvikDatabaseTest, VersionOrTheReasonWhyNot) {
    install(sqlite(), "sqlite");
    const std::string v = norvik_db_u8(TnvNorvik::GetDatabaseVersion());
    EXPECT_EQ(v.rfind("SQLITE (3.", 0), 0u) << v;
    EXPECT_EQ(v.back(), ')');

    setSystem(u"DatabaseType", "DB2");
    EXPECT_EQ(norvik_db_u8(TnvNorvik::GetDatabaseVersion()),
              "Unable to get database version for DB2 (invalid database type (DB2)!)");

    // The default family MSSQL: its statement fails on SQLite and the reason is reported.
    setSystem(u"DatabaseType", "");
    const std::string mssql = norvik_db_u8(TnvNorvik::GetDatabaseVersion());
    EXPECT_EQ(mssql.rfind("Unable to get database version for MSSQL (", 0), 0u) << mssql;
}

TEST_F(NorvikDatabaseTest, VersionOfAMariaDbServer) {
    std::string cs;
    try {
        cs = db::test::MariaDbServer::shared().connection_string();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    install(cs, "MYSQL");
    EXPECT_TRUE(TnvNorvik::IsDatabaseAvailable());
    const std::string v = norvik_db_u8(TnvNorvik::GetDatabaseVersion());
    EXPECT_EQ(v.rfind("MySQL (1", 0), 0u) << v;
    EXPECT_NE(v.find("MariaDB"), std::string::npos) << v;
}
