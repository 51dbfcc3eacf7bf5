// The configuration tree object's connection: creation, layout probe, checks and rebuilds,
// the watchdog, change stamps and the failure convention, on SQLite and on MariaDB.
#include "config/nvConfigManager.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"

#include "nvConfigManager_testing.h"
#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace nv;
using cfgtest::Backend;

namespace {

// Exposes the connection so a test can find and kill its session.
struct ProbedConfigManager : TnvConfigManager {
    using TnvConfigManager::TnvConfigManager;
    db::Connection &Connection() { return *ADOConnection; }
    // The server's id of this instance's session, read under the instance's lock (its
    // watchdog may be checking the connection at the same time).
    int64_t SessionId() {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        return ADOConnection->query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64();
    }
};

class ConfigConnection : public cfgtest::BackendTest {
protected:
    ConfigConnection() { with_v1_table_ = true; }
};

TEST_P(ConfigConnection, CreationProbesTheLayout) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    EXPECT_EQ(cm.Message.Get(), u"");
    EXPECT_EQ(cm.Version, "5.4.0");
    EXPECT_EQ(cm.TableStructureType, TST_V2);
    EXPECT_EQ(cm.DatabaseType, GetParam() == Backend::SQLite ? nvDBT_SQLite : nvDBT_MySQL);
    EXPECT_TRUE(cm.CacheEnabled && cm.BackupChanges);
    EXPECT_FALSE(cm.RaiseExceptions || cm.TrackChanges);
    EXPECT_FALSE(cm.Username.empty());
    EXPECT_TRUE(cm.IsConnected());
    EXPECT_EQ(cm.Message.Get(), u"database connection is online");

    EXPECT_EQ(TnvConfigManager(false, cs(), u"nv_config_v1").TableStructureType, TST_V1);
    EXPECT_EQ(TnvConfigManager(false, cs(), u"no_such_table").TableStructureType, TST_V1);
    EXPECT_EQ(TnvConfigManager(false, cs(), u"x; DROP TABLE nv_configuration").TableStructureType,
              TST_V1);
    EXPECT_EQ(TnvConfigManager(false, cs(), u"nv_configuration").TableStructureType, TST_V2);
}

TEST_P(ConfigConnection, EveryFifthCheckRebuildsAnOnlineConnection) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    cm.Message = u"unchanged";
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(cm.CheckADOConnection());
        EXPECT_EQ(cm.Message.Get(), u"unchanged") << i;
    }
    const String provider = GetParam() == Backend::SQLite ? u"SQLite" : u"MSDASQL";
    EXPECT_TRUE(cm.CheckADOConnection());
    EXPECT_EQ(cm.Message.Get(), u"database connection to " + provider + u" successful restored");
    EXPECT_EQ(cm.ADOConCheckCount, 5);
    EXPECT_EQ(cm.GetTableStructureType(), TST_V2); // statements work on the new session
}

// Sessions to kill exist on a server only.
using ConfigServerConnection = ConfigConnection;

TEST_P(ConfigServerConnection, KilledSessionIsRebuiltByTheCheck) {
    ProbedConfigManager cm(false, cs(), u"nv_configuration");
    const int64_t id = cm.Connection().query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64();
    db::Connection admin(cs_);
    admin.open();
    admin.execute("KILL " + std::to_string(id));

    EXPECT_FALSE(cm.IsConnected());
    EXPECT_EQ(cm.Message.Get(),
              u"database connection to MSDASQL is offline (its session does not answer)");
    EXPECT_TRUE(cm.CheckADOConnection());
    EXPECT_EQ(cm.Message.Get(), u"database connection to MSDASQL successful restored");
    EXPECT_NE(cm.Connection().query("SELECT CONNECTION_ID() AS ID").value("ID").as_int64(), id);
    EXPECT_EQ(cm.GetTableStructureType(), TST_V2);
}

TEST_P(ConfigConnection, WatchdogChecksOnItsInterval) {
    settings_.DbConCheckInterval = 1;
    ProbedConfigManager cm(false, cs(), u"nv_configuration");
    if (GetParam() == Backend::MariaDB) {
        const int64_t id = cm.SessionId();
        db::Connection admin(cs_);
        admin.open();
        admin.execute("KILL " + std::to_string(id));
    }
    // The owner reads Message while the watchdog's checks write it (a rebuild does).
    String seen;
    EXPECT_TRUE(nv::platform::test::WaitUntil(
        [&] {
            if (const String m = cm.Message.Get(); !m.empty())
                seen = m;
            return cm.ADOConCheckCount >= 2;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5)));
    if (GetParam() == Backend::MariaDB) {
        EXPECT_EQ(seen, u"database connection to MSDASQL successful restored");
    }
    EXPECT_GE(cm.ADOConCheckCount, 2);
    EXPECT_TRUE(cm.IsConnected()); // the watchdog has rebuilt a killed session
}

TEST_P(ConfigConnection, UnreachableDatabaseStillGivesAnInstance) {
    TnvConfigManager cm(
        false,
        Utf8ToString("Provider=SQLite;Data Source=" + nv::platform::test::MissingPath("system.db")),
        u"nv_configuration");
    EXPECT_EQ(cm.Message.Get().rfind(u"ado connection exception (", 0), 0u)
        << StringToUtf8(cm.Message.Get());
    EXPECT_EQ(cm.TableStructureType, TST_V1);
    EXPECT_EQ(cm.DatabaseType, nvDBT_MSSQL);
    // Offline with SQLite's reason, by the check as by the failed connect.
    EXPECT_FALSE(cm.IsConnected());
    EXPECT_EQ(cm.Message.Get().rfind(u"database connection to SQLite is still offline - possible "
                                     u"network or database problem (cannot open SQLite database ",
                                     0),
              0u)
        << StringToUtf8(cm.Message.Get());
    EXPECT_FALSE(cm.CheckADOConnection());
    // SQLite's own reason follows.
    EXPECT_EQ(cm.Message.Get().rfind(u"database connection to SQLite is still offline - possible "
                                     u"network or database problem (cannot open SQLite database ",
                                     0),
              0u)
        << StringToUtf8(cm.Message.Get());
}

TEST(ConfigConnectionDefaults, WithoutAConnectionStringTheInstallationsDataLinkServes) {
    char tmpl[] = "/tmp/nv-cfg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, cs = "Provider=SQLite;Data Source=" + dir + "/system.db";
    {
        db::Connection c(cs);
        c.open();
        db::create_configuration_schema(c);
    }
    db::DataLink::write(dir + "/nvsyscfg.udl", cs);
    TnvConfigDbSettings settings;
    settings.ConnectionString = Utf8ToString("FILE NAME=" + dir + "/nvsyscfg.udl");
    {
        ScopedSeamOverride<TnvConfigSeams> seams(ConfigSeams(), [settings](TnvConfigSeams &s) {
            s.DbSettingsReader = [settings] { return settings; };
        });
        TnvConfigManager cm(false, u"", u"nv_configuration");
        EXPECT_EQ(cm.Message.Get(), u"");
        EXPECT_EQ(cm.TableStructureType, TST_V2);
    }
    std::filesystem::remove_all(dir);
}

TEST_P(ConfigConnection, RaiseExceptionAndChangeStamps) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    EXPECT_NO_THROW(cm.RaiseException(u"quiet"));
    cm.RaiseExceptions = true;
    try {
        cm.RaiseException(u"loud");
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"loud");
    }

    db::Params row;
    cm.ExtendRecord(row);
    EXPECT_TRUE(row.empty()); // TrackChanges is off
    cm.TrackChanges = true;
    EXPECT_TRUE(cm.ExtendRecord(row));
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0].first, "CHANGEUSER");
    EXPECT_EQ(row[0].second, db::Value(StringToUtf8(cm.Username)));
    EXPECT_EQ(row[1].second.type(), db::ValueType::Date);

    cm.TrackChanges = false;
    db::Params forced;
    cm.ExtendRecord(forced, u"", 45000.5, true);
    EXPECT_TRUE(forced.empty()); // no user
    cm.ExtendRecord(forced, u"admin", 45000.5, true);
    ASSERT_EQ(forced.size(), 2u);
    EXPECT_EQ(forced[1].second, db::Value(db::Date{45000.5}));

    TnvConfigManager v1(false, cs(), u"nv_config_v1");
    v1.TrackChanges = true;
    db::Params none;
    v1.ExtendRecord(none, u"admin", 45000.5, true);
    EXPECT_TRUE(none.empty()); // the layout has no change columns

    EXPECT_TRUE(TnvConfigManager::IsTIdStringEmpty(TIdType(std::string_view("   "))));
    EXPECT_FALSE(TnvConfigManager::IsTIdStringEmpty(TIdType(std::string_view(" 0 "))));
}

// A database that cannot be had is said within the login timeout from the creation on: the
// lookups that follow do not each try (and wait) again. A silent server takes the whole bound
// once; a refused connection, a folder that is missing and a file that is no database are
// definite answers, said at once. When the hold-off has passed, a check connects again.
//
// The definite answers run with a long login timeout and a long rebuild pause: a lookup that
// waited for either would take far beyond the bound, while their own retries (a few dozen,
// 50 ms apart) stay far below it on a loaded machine too.
TEST(ConfigConnectionBound, StartUpLookupsShareOneLoginTimeout) {
    db::test::SilentServer silent;
    db::test::RefusingPort refusing;
    nv::platform::test::TempDir dir;
    std::ofstream(dir.file("notadb.db")) << std::string(4096, 'x');
    const std::string missingFolder = dir.file("missing");
    struct Case {
        std::string name, cs, reason;
        int loginTimeoutS, rebuildPauseMs;
        std::chrono::milliseconds limit;
    };
    using std::chrono::seconds;
    const Case cases[] = {
        {"silent", db::test::mariadb_odbc_string(silent.port()),
         "the server did not answer within 2 s (login timeout)", 2, 1000, seconds(3)},
        {"refused", db::test::mariadb_odbc_string(refusing.port()), "127.0.0.1", 60, 60000,
         seconds(20)},
        {"missing", "Provider=SQLite;Data Source=" + missingFolder + "/system.db",
         "cannot open SQLite database", 60, 60000, seconds(20)},
        {"damaged", "Provider=SQLite;Data Source=" + dir.file("notadb.db"),
         "file is not a database", 60, 60000, seconds(20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TnvConfigDbSettings settings;
        settings.DbConLoginTimeout = c.loginTimeoutS;
        settings.ReconnectDelayMs = c.rebuildPauseMs;
        ScopedSeamOverride<TnvConfigSeams> seams(ConfigSeams(), [settings](TnvConfigSeams &s) {
            s.DbSettingsReader = [settings] { return settings; };
        });
        // Each case starts without what the one before left remembered of its target.
        db::forget_connect_failure(c.cs);
        const auto start = std::chrono::steady_clock::now();
        TnvConfigManager cm(false, Utf8ToString(c.cs), u"nv_configuration");
        for (int i = 0; i < 3; ++i) // each lookup fails and checks the connection
            cm.GetConfigValue(u"/norvik/Software/Basics/Common", u"X", Variant(7), false);
        EXPECT_FALSE(cm.CheckADOConnection());
        const std::string m = StringToUtf8(cm.Message.Get());
        EXPECT_EQ(m.rfind("database connection to ", 0), 0u) << m;
        EXPECT_NE(m.find(" is still offline - possible network or database problem ("),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        // The state check says the reason too. Another instance of the process (the queue's
        // and the hub's settings are read through one) fails at once with it.
        EXPECT_FALSE(cm.IsConnected());
        EXPECT_EQ(cm.Message.Get(), Utf8ToString(m));
        TnvConfigManager other(false, Utf8ToString(c.cs), u"nv_configuration");
        EXPECT_FALSE(other.IsConnected());
        EXPECT_NE(StringToUtf8(other.Message.Get()).find(c.reason), std::string::npos)
            << StringToUtf8(other.Message.Get());
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit);
    }

    TnvConfigDbSettings settings;
    settings.DbConLoginTimeout = 1;
    settings.ReconnectDelayMs = 0;
    ScopedSeamOverride<TnvConfigSeams> shorter(ConfigSeams(), [settings](TnvConfigSeams &s) {
        s.DbSettingsReader = [settings] { return settings; };
    });
    db::forget_connect_failure(cases[2].cs);
    TnvConfigManager later(false, Utf8ToString(cases[2].cs), u"nv_configuration");
    EXPECT_FALSE(later.CheckADOConnection());
    std::filesystem::create_directory(missingFolder);
    EXPECT_TRUE(nv::platform::test::WaitUntil([&] { return later.CheckADOConnection(); },
                                              std::chrono::seconds(10)))
        << StringToUtf8(later.Message.Get());
}

INSTANTIATE_TEST_SUITE_P(Server, ConfigServerConnection, ::testing::Values(Backend::MariaDB),
                         [](const auto &) { return std::string("MariaDB"); });
INSTANTIATE_TEST_SUITE_P(Backends, ConfigConnection,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
