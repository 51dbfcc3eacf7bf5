// Typed property values and node properties of the configuration tree, on SQLite and MariaDB;
// the settings of the installation.
#include "config/nvConfigManager.h"

#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "nvConfigManager_testing.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/nvRegistryStore.h"

#include <gtest/gtest.h>

using namespace nv;
using cfgtest::Backend;
using cfgtest::Id;

namespace {

using ConfigValues = cfgtest::BackendTest;

using cfgtest::names_of;

TEST_P(ConfigValues, TypedWritersStoreTheirTypesAndReadersGiveThemBack) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    const String k = u"/typed";
    EXPECT_TRUE(cm.SetConfigValue(k, u"n", Variant(5)));
    EXPECT_EQ(rows("KEYNAME = 'n' AND DATATYPE = 'INT' AND KEYVALUE = '5'"), 1);
    EXPECT_EQ(cm.GetConfigValue(k, u"n", Variant(), false).AsInt64(), 5);

    EXPECT_TRUE(cm.SetConfigValue(k, u"flag", Variant(true), u" bool "));
    EXPECT_EQ(rows("KEYNAME = 'flag' AND DATATYPE = 'BOOLEAN'"), 1);
    const Variant flag = cm.GetConfigValue(k, u"flag", Variant(), false);
    EXPECT_EQ(flag.VType(), varBoolean);
    EXPECT_TRUE(flag.AsBoolean());

    EXPECT_TRUE(cm.SetConfigValue(k, u"ratio", Variant(1.5), u"double"));
    EXPECT_DOUBLE_EQ(cm.GetConfigValue(k, u"ratio", Variant(), false).AsDouble(), 1.5);
    EXPECT_TRUE(cm.SetConfigValue(k, u"long", Variant(u"x"), u"verylongtype"));
    EXPECT_EQ(rows("KEYNAME = 'long' AND DATATYPE = 'VERYLONG'"), 1);

    const Variant day = Variant::FromDateTime(EncodeDate(2024, 2, 29));
    EXPECT_TRUE(cm.SetConfigValue(k, u"day", day));
    EXPECT_EQ(rows("KEYNAME = 'day' AND DATATYPE = 'DATE' AND KEYVALUE = '2024-02-29'"), 1);
    const Variant dayBack = cm.GetConfigValue(k, u"day", Variant(), false);
    EXPECT_EQ(dayBack.VType(), varDate);
    EXPECT_DOUBLE_EQ(dayBack.AsDateTime(), EncodeDate(2024, 2, 29));

    // Bytes of a "BINARY" property come back exactly, zero and high bytes included.
    const std::string bytes("\x00\xFF\x80 a'\"%_\\", 10);
    EXPECT_TRUE(cm.SetConfigValue(k, u"blob", Variant::FromAnsiString(bytes), u"BINARY"));
    const Variant blob = cm.GetConfigValue(k, u"blob", Variant(), false);
    ASSERT_EQ(blob.VType(), varString);
    EXPECT_EQ(blob.RawAnsiString(), bytes);

    Variant array = VarArrayCreate({0, 2}, varByte);
    VarArrayPut(array, Variant(static_cast<uint8_t>(0)), {0});
    VarArrayPut(array, Variant(static_cast<uint8_t>(0xFE)), {1});
    VarArrayPut(array, Variant(static_cast<uint8_t>('z')), {2});
    EXPECT_TRUE(cm.SetConfigValue(k, u"array", array, u"BINARY"));
    EXPECT_EQ(cm.GetConfigValue(k, u"array", Variant(), false).RawAnsiString(),
              std::string("\x00\xFEz", 3));

    // The exact stored type leaves an unchanged value alone; any other spelling rewrites it
    // (a rewrite stamps the row with the tracked user).
    cm.TrackChanges = true;
    EXPECT_TRUE(cm.SetConfigValue(k, u"s", Variant(u"v"), u"UCS2STR"));
    execute("UPDATE nv_configuration SET CHANGEUSER = 'marker' WHERE KEYNAME = 's'");
    EXPECT_TRUE(cm.SetConfigValue(k, u"s", Variant(u"v"), u"UCS2STR"));
    EXPECT_EQ(rows("CHANGEUSER = 'marker'"), 1);
    EXPECT_TRUE(cm.SetConfigValue(k, u"s", Variant(u"v"), u"ucs2str"));
    EXPECT_EQ(rows("CHANGEUSER = 'marker'"), 0);
    EXPECT_EQ(rows("KEYNAME = 's' AND DATATYPE = 'UCS2STR'"), 1);
    cm.TrackChanges = false;

    // By id: typed, raw, and the default for an id no row has.
    db::Connection c(cs_);
    c.open();
    const TIdType nId(c.query("SELECT ID FROM nv_configuration WHERE KEYNAME = 'n'").text("ID"));
    EXPECT_EQ(cm.GetConfigValueById(nId, Variant(), false).VType(), varInt64);
    EXPECT_EQ(VarToStr(cm.GetConfigValueById(nId, Variant(), true)), u"5");
    EXPECT_EQ(VarToStr(cm.GetConfigValueById(Id("NOSUCHID"), Variant(u"def"), false)), u"def");

    // The name of a child node reads as the node row: the empty text.
    cm.GetParentTreeId(u"/typed/child", true, false);
    EXPECT_EQ(VarToStr(cm.GetConfigValue(k, u"child", Variant(u"def"), false)), u"");
    // A key without "/" that is no node id: the default, stored below that key with Create.
    EXPECT_EQ(VarToStr(cm.GetConfigValue(u"NOSUCHNODE", u"x", Variant(u"d"), true)), u"d");
    EXPECT_EQ(rows("PARENTID = 'NOSUCHNODE' AND KEYNAME = 'x' AND DATATYPE = 'UCS4STR'"), 1);
}

TEST_P(ConfigValues, TextLevelKeepsTheStoredTextAndType) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    EXPECT_TRUE(cm.write_property_text(u"/t", u"p", {u"07", u"INT"}));
    const auto v = cm.read_property_text(u"/t", u"p", {u"d", u"UCS2STR"}, false);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->Value, u"07");
    EXPECT_EQ(v->DataType, u"INT");
    EXPECT_EQ(cm.GetConfigValue(u"/t", u"p", Variant(), false).AsInt64(), 7);
    const auto d = cm.read_property_text(u"/t/new", u"q", {u"1000", u"WORD"}, true);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Value, u"1000");
    EXPECT_EQ(rows("KEYNAME = 'q' AND DATATYPE = 'WORD' AND KEYVALUE = '1000'"), 1);
    // The owner reads Message like a text.
    cm.Message = u"x";
    EXPECT_TRUE(cm.Message == u"x");
    EXPECT_EQ(u"(" + cm.Message + u")", u"(x)");
}

TEST_P(ConfigValues, ChangeStampsAndUserContent) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    EXPECT_TRUE(cm.SetConfigValue(u"/u", u"plain", Variant(1)));
    EXPECT_FALSE(cm.ConfigValueChangedByUser(u"/u", u"plain"));
    EXPECT_TRUE(cm.SetConfigValue(u"/u", u"edited", Variant(1), u"INT", u"admin", 45000.5, true));
    EXPECT_EQ(rows("KEYNAME = 'edited' AND CHANGEUSER = 'admin'"), 1);
    EXPECT_TRUE(cm.ConfigValueChangedByUser(u"/u", u" edited "));
    EXPECT_FALSE(cm.ConfigValueChangedByUser(u"/nowhere", u"edited"));

    // A property a user changed is kept; the others are written.
    EXPECT_TRUE(cm.SetConfigValue(u"/u", u"edited", Variant(2), true));
    EXPECT_TRUE(cm.SetConfigValue(u"/u", u"plain", Variant(2), u"INT", true));
    EXPECT_EQ(cm.GetConfigValue(u"/u", u"edited", Variant(), false).AsInt64(), 1);
    EXPECT_EQ(cm.GetConfigValue(u"/u", u"plain", Variant(), false).AsInt64(), 2);

    cm.TrackChanges = true;
    EXPECT_TRUE(cm.SetConfigValue(u"/u", u"tracked", Variant(u"x")));
    EXPECT_EQ(rows("KEYNAME = 'tracked' AND CHANGEUSER = :U", {{"U", StringToUtf8(cm.Username)}}),
              1);
}

TEST_P(ConfigValues, CreationStoresTheCacheSettingsAndBoundsTheSlots) {
    {
        TnvConfigManager setup(false, cs(), u"nv_configuration");
        setup.SetConfigValue(u"/norvik/Software/Basics/Common", u"ConfigCacheSize", Variant(250000),
                             u"WORD");
    }
    TnvConfigManager cm(true, cs(), u"nv_configuration");
    EXPECT_EQ(cm.CacheSize, 100000);
    EXPECT_EQ(cm.ConfigCache.size(), 100000u);
    EXPECT_EQ(rows("KEYNAME = 'ConfigCacheLeaseTime' AND DATATYPE = 'LONGWORD' AND "
                   "KEYVALUE = '600000'"),
              1);
    EXPECT_EQ(rows("KEYNAME = 'ConfigCacheCheckTime' AND DATATYPE = 'WORD'"), 1);
}

TEST_P(ConfigValues, NodePropertiesByPrefixMatchOnlyTheirPrefix) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    for (const char16_t *n : {u"gamma", u"alpha", u"beta", u"a_b", u"axb", u"100%", u"1000", u"a%c",
                              u"abc", u"k\\v", u"kXv", u"it's"})
        cm.SetConfigValue(u"/n", n, Variant(String(u"v-") + n));
    cm.SetConfigValue(u"/n", u"bin", Variant::FromAnsiString("\x01\x02"), u"BINARY");
    cm.GetParentTreeId(u"/n/child", true, false); // child nodes are no properties

    struct Case {
        String prefix;
        std::vector<String> names;
    };
    const Case cases[] = {
        {u"al", {u"alpha"}},
        {u"a_", {u"a_b"}},
        {u"a%", {u"a%c"}},
        {u"100%", {u"100%"}},
        {u"k\\", {u"k\\v"}},
        {u"it'", {u"it's"}},
        {u"",
         {u"100%", u"1000", u"a%c", u"a_b", u"abc", u"alpha", u"axb", u"beta", u"bin", u"gamma",
          u"it's", u"kXv", u"k\\v"}},
    };
    for (const auto &c : cases) {
        TProperties props(2);
        ASSERT_TRUE(cm.GetNodeProperties(u"n/", props, true, false, false, c.prefix, "", false,
                                         true, false));
        EXPECT_EQ(names_of(props), c.names) << StringToUtf8(c.prefix);
    }

    TProperties props;
    ASSERT_TRUE(
        cm.GetNodeProperties(u"/n", props, true, false, false, u"1000", "", false, true, false));
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0].Id.Length, 32u);
    EXPECT_EQ(props[0].Path, u"/n");
    EXPECT_EQ(props[0].SORTLN, 1000u);
    EXPECT_EQ(props[0].DataType, u"UCS4STR"); // the type name of a text Variant
    EXPECT_EQ(VarToStr(props[0].Value), u"v-1000");

    // Without values every row comes, binaries included, with Null values.
    ASSERT_TRUE(
        cm.GetNodeProperties(u"/n", props, false, false, false, u"b", "", false, false, false));
    EXPECT_EQ(names_of(props), (std::vector<String>{u"beta", u"bin"}));
    EXPECT_TRUE(props[1].Value.IsNull());
    // With values, WithBinaries false leaves "BINARY" rows out.
    ASSERT_TRUE(
        cm.GetNodeProperties(u"/n", props, true, true, false, u"b", "", false, false, false));
    EXPECT_EQ(names_of(props), (std::vector<String>{u"beta"}));
    EXPECT_EQ(props[0].Value.VType(), varUString);

    // Extending a list updates the entry of the same name in place and appends the rest.
    TProperties list(1);
    list[0].Name = u"beta";
    list[0].Value = Variant(u"old");
    ASSERT_TRUE(cm.GetNodeProperties(u"/n", list, true, false, false, u"", "", true, true, false));
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[0].Name, u"beta");
    EXPECT_EQ(VarToStr(list[0].Value), u"v-beta");
    ASSERT_TRUE(cm.GetNodeProperties(u"/n", list, true, false, false, u"al", "", true, true, true));
    EXPECT_EQ(list.size(), 14u);

    // A missing node has no properties; with CanCreate it is created.
    EXPECT_TRUE(
        cm.GetNodeProperties(u"/none", props, true, false, false, u"", "", false, true, false));
    EXPECT_TRUE(props.empty());
    EXPECT_FALSE(cm.NodeExists(u"/none", false));
    EXPECT_TRUE(
        cm.GetNodeProperties(u"/none", props, true, false, true, u"", "", false, true, false));
    EXPECT_TRUE(cm.NodeExists(u"/none", false));
}

TEST_P(ConfigValues, SubPropertiesBySeparatorOrNumber) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    for (const char16_t *n : {u"Page 2", u"Page_10", u"Page3", u"Pager", u"Page", u"Page_"})
        cm.SetConfigValue(u"/sub", n, Variant(n));
    TProperties props;
    ASSERT_TRUE(cm.GetNodeSubProperties(u"/sub", props, u"Page", true, true));
    // "Page_" has a separator and an empty sub name (number 0, so it sorts first).
    ASSERT_EQ(names_of(props), (std::vector<String>{u"Page_", u"Page 2", u"Page3", u"Page_10"}));
    EXPECT_EQ(props[0].SubName, u"");
    EXPECT_EQ(props[1].SubName, u"2");
    EXPECT_EQ(props[2].SubName, u"3");
    EXPECT_EQ(props[3].SubName, u"10");
    EXPECT_EQ(props[3].SORTLN, 10u);
    EXPECT_EQ(props[3].SORTL, u"PAGE_10");
    EXPECT_EQ(VarToStr(props[3].Value), u"Page_10");
    ASSERT_TRUE(cm.GetNodeSubProperties(u"/sub", props, u"Page", false, false));
    EXPECT_EQ(names_of(props), (std::vector<String>{u"Page 2", u"Page3", u"Page_", u"Page_10"}));
    EXPECT_TRUE(props[0].Value.IsNull());
}

TEST_P(ConfigValues, SubtreePropertiesAreSavedBelowAnotherRoot) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    cm.SetConfigValue(u"/src", u"p1", Variant(1));
    cm.SetConfigValue(u"/src/a", u"p2", Variant(u"two"));
    cm.SetConfigValue(u"/src/a/b", u"p3", Variant(true), u"BOOL");
    TProperties props(1);
    props[0].Name = u"mine";
    props[0].Path = u"/keep";
    ASSERT_TRUE(cm.GetRecursiveNodeProperties(u"/src", props, true, true));
    ASSERT_EQ(names_of(props), (std::vector<String>{u"mine", u"p1", u"p2", u"p3"}));
    EXPECT_EQ(props[0].Path, u"/keep");
    EXPECT_EQ(props[1].Path, u"");
    EXPECT_EQ(props[2].Path, u"/a");
    EXPECT_EQ(props[3].Path, u"/a/b");

    props.erase(props.begin());
    std::vector<String> visited;
    ASSERT_TRUE(cm.SaveNodeProperties(u"/dst/", props, true, true,
                                      [&](const String &n) { visited.push_back(n); }));
    EXPECT_EQ(visited, (std::vector<String>{u"/dst/p1", u"/dst/a/p2", u"/dst/a/b/p3"}));
    EXPECT_EQ(cm.GetConfigValue(u"/dst", u"p1", Variant(), false).AsInt64(), 1);
    EXPECT_EQ(VarToStr(cm.GetConfigValue(u"/dst/a", u"p2", Variant(), false)), u"two");
    EXPECT_EQ(rows("KEYNAME = 'p3' AND DATATYPE = 'BOOLEAN'"), 2);

    // An exception of the callback stops the loop: false, with its text.
    const auto stop = [](const String &) { throw Exception(u"stopped"); };
    EXPECT_FALSE(cm.SaveNodeProperties(u"/other", props, false, true, stop));
    EXPECT_EQ(cm.Message.Get(), u"stopped");
    EXPECT_FALSE(cm.NodeExists(u"/other", false));
}

TEST_P(ConfigValues, CompareAndSetWritesOnlyOverTheExpectedValue) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    const String k = u"/cas";
    ASSERT_TRUE(cm.SetConfigValue(k, u"counter", Variant(5)));
    const int64_t typedRows = rows("KEYNAME = 'counter' AND KEYVALUE = '5'");
    ASSERT_EQ(typedRows, 1);
    EXPECT_FALSE(cm.SetConfigValueIfUnchanged(k, u"counter", Variant(4), Variant(6)));
    EXPECT_TRUE(cm.Message.Get().empty());
    EXPECT_EQ(cm.GetConfigValue(k, u"counter", Variant(), false).AsInt64(), 5);
    EXPECT_TRUE(cm.SetConfigValueIfUnchanged(k, u"counter", Variant(5), Variant(6)));
    EXPECT_EQ(cm.GetConfigValue(k, u"counter", Variant(), false).AsInt64(), 6);
    // The stored form is that of the plain writer.
    TnvConfigManager other(false, cs(), u"nv_configuration");
    ASSERT_TRUE(other.SetConfigValue(k, u"plain", Variant(6)));
    EXPECT_EQ(rows("KEYNAME IN ('counter', 'plain') AND KEYVALUE = '6' AND DATATYPE = "
                   "(SELECT DATATYPE FROM nv_configuration WHERE KEYNAME = 'plain')"),
              2);
    // A missing property or node is not created.
    EXPECT_FALSE(cm.SetConfigValueIfUnchanged(k, u"missing", Variant(0), Variant(1)));
    EXPECT_FALSE(cm.SetConfigValueIfUnchanged(u"/nowhere", u"counter", Variant(0), Variant(1)));
    EXPECT_EQ(rows("KEYNAME IN ('missing', 'nowhere')"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConfigValues,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

// Without a connection string the installation's registry settings and data link serve.
TEST(ConfigSettings, TheInstallationsRegistryAndDataLinkServe) {
    nvtest::TempDir dir;
    ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
    const ScopedCommandLine commandLine({u"prog"});
    namespace reg = platform::registry;
    const auto set = [](reg::Value v) {
        reg::set_value(reg::Root::LocalMachine, u"SOFTWARE\\norvik\\System", std::move(v));
    };
    std::filesystem::create_directories(dir / "cfg");
    set(reg::Value::string(u"Path", Utf8ToString(dir.path())));
    set(reg::Value::dword(u"DbConReadRetries", 5));
    set(reg::Value::dword(u"DbConCheckInterval", 7));
    const std::string cs = "Provider=SQLite;Data Source=" + (dir / "system.db");
    {
        db::Connection c(cs);
        c.open();
        db::create_configuration_schema(c);
    }
    db::DataLink::write(dir / "cfg/nvsyscfg.udl", cs);

    ScopedSeamOverride<TnvConfigSeams> seams(ConfigSeams(), [](TnvConfigSeams &s) {
        s.DbSettingsReader = &TnvConfigManager::ReadDbSettings;
    });
    const TnvConfigDbSettings s = TnvConfigManager::ReadDbSettings();
    EXPECT_EQ(s.DbConReadRetries, 5);
    EXPECT_EQ(s.DbConCheckInterval, 7);
    EXPECT_EQ(s.DbConTimeout, 120);
    EXPECT_EQ(s.DatabaseType, nvDBT_Unknown); // no "DatabaseType": the connection's family
    {
        TnvConfigManager cm(false, u"", u"nv_configuration");
        EXPECT_EQ(cm.Message.Get(), u"");
        EXPECT_EQ(cm.MaxDbRetry, 5);
        EXPECT_EQ(cm.DatabaseType, nvDBT_SQLite);
        EXPECT_FALSE(cm.Username.empty());
        EXPECT_TRUE(cm.SetConfigValue(u"/a", u"b", Variant(1)));
    }
    set(reg::Value::string(u"DatabaseType", u"MySQL 8"));
    EXPECT_EQ(TnvConfigManager::ReadDbSettings().DatabaseType, nvDBT_MySQL);
    ::unsetenv("NORVIK_REGISTRY");
}

} // namespace
