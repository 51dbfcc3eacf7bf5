// Path resolution, property rows, the key-id cache and the change ticks of the configuration
// tree, on SQLite and on MariaDB.
#include "config/nvConfigManager.h"

#include "config/nvADO.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvConfigManager_testing.h"
#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace nv;
using cfgtest::Backend;
using cfgtest::Id;
using cfgtest::names_of;

namespace {

struct PathsProbedConfigManager : TnvConfigManager {
    using TnvConfigManager::TnvConfigManager;
    db::Connection &Connection() { return *ADOConnection; }
};

class ConfigTree : public cfgtest::BackendTest {};

TEST_P(ConfigTree, PathsAreCreatedResolvedAndNamed) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    EXPECT_EQ(cm.GetParentTreeId(u"/a/b/c", false, false), TIdType());
    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME = 'a'"), 0);

    const TIdType id = cm.GetParentTreeId(u"/a/b/c", true, false);
    ASSERT_EQ(id.Length, 32u);
    EXPECT_EQ(id.Str().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(cm.GetParentTreeId(u"a/b/c/", false, false), id);
    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME IN ('a', 'b', 'c')"), 3);
    EXPECT_EQ(rows("KEYNAME = 'a' AND PARENTID = ''"), 1); // roots store the empty text

    TnvConfigManager other(false, cs(), u"nv_configuration");
    EXPECT_EQ(other.GetParentTreeId(u" /a/b/c ", false, false), id);
    TnvConfigManager cold(false, cs(), u"nv_configuration");
    EXPECT_EQ(cold.GetKeyNameByNodeId(id), u"/a/b/c");
    EXPECT_EQ(cold.GetKeyNameByNodeId(id), u"a/b/c/"); // now from the cache
    EXPECT_EQ(cold.GetKeyNameByNodeId(Id("00000000000000000000000000000000")), u"");

    // Empty parts walk through "Unnamed"; "%2F" stands for a "/" inside a name.
    const TIdType unnamed = cm.GetParentTreeId(u"a//x", true, false);
    EXPECT_EQ(cm.GetParentTreeId(u"/a/Unnamed/x", false, false), unnamed);
    const TIdType slashed = cm.GetParentTreeId(u"/a/in%2Fout", true, false);
    EXPECT_EQ(rows("KEYNAME = :N", {{"N", "in/out"}}), 1);
    EXPECT_EQ(cold.GetKeyNameByNodeId(slashed), u"/a/in%2Fout");

    // A chosen id for a new last node; an existing node keeps its id.
    const TIdType chosen = Id("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(cm.GetParentTreeId(u"/a/new", chosen, true), chosen);
    EXPECT_EQ(cm.GetParentTreeId(u"/a/b/c", chosen, true), id);
}

TEST_P(ConfigTree, PropertyValuesAreStoredAndFoundExactly) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    const std::vector<String> names = {u"a_b",  u"axb",        u"100%",        u"1000",
                                       u"it's", u"say \"hi\"", u"back\\slash", u"Ümlaut 😀"};
    for (const auto &n : names)
        EXPECT_TRUE(cm.SetConfigValue(u"/props", n, Variant(u"v=" + n)));
    for (const auto &n : names) {
        EXPECT_EQ(VarToStr(cm.GetConfigValue(u"/props", n, Variant(u"missing"), false)), u"v=" + n);
        EXPECT_TRUE(cm.ConfigValueExists(u"/props", u"  " + n + u"\t"));
    }
    EXPECT_FALSE(cm.ConfigValueExists(u"/props", u"a%b"));
    EXPECT_FALSE(cm.ConfigValueExists(u"/props", u"A_B"));
    EXPECT_EQ(
        rows("KEYNAME = :N AND KEYVALUE = :V", {{"N", "back\\slash"}, {"V", "v=back\\slash"}}), 1);

    // Writing the same text and type changes nothing; another type rewrites the row.
    db::Connection c(cs_);
    c.open();
    c.execute("UPDATE nv_configuration SET CHANGEUSER = 'marker' WHERE KEYNAME = 'a_b'");
    EXPECT_TRUE(cm.SetConfigValue(u"/props", u"a_b", Variant(u"v=a_b")));
    EXPECT_EQ(rows("CHANGEUSER = 'marker'"), 1);
    EXPECT_TRUE(cm.SetConfigValue(u"/props", u"a_b", Variant(5)));
    EXPECT_EQ(rows("KEYNAME = 'a_b' AND DATATYPE = 'INT'"), 1);
    EXPECT_EQ(rows("KEYNAME = 'a_b'"), 1);

    // A missing property gives its default and, with Create, stores it with the node path.
    const Variant d =
        cm.GetConfigValue(u"/new/node", u"Size", Variant(static_cast<uint16_t>(1000)), true);
    EXPECT_EQ(d.VType(), varWord);
    EXPECT_EQ(rows("KEYNAME = 'Size' AND DATATYPE = 'WORD' AND KEYVALUE = '1000'"), 1);
    const TIdType node = cm.GetParentTreeId(u"/new/node", false, false);
    ASSERT_EQ(node.Length, 32u);
    const String nodeKey = Utf8ToString(node.Str()); // a key without "/" is a node id
    EXPECT_TRUE(cm.ConfigValueExists(nodeKey, u"Size"));
    EXPECT_EQ(cm.GetConfigValue(nodeKey, u"Size", Variant(), false).AsInt64(), 1000);
    // Empty names write nothing and succeed.
    EXPECT_TRUE(cm.SetConfigValue(u"/props", u"  ", Variant(u"x")));
    EXPECT_EQ(rows("KEYVALUE = 'x'"), 0);
}

TEST_P(ConfigTree, ChangeTicksResetTheCacheOfAnotherInstance) {
    TnvConfigManager writer(true, cs(), u"nv_configuration");
    EXPECT_EQ(writer.Message.Get(), u"");
    EXPECT_EQ(writer.CacheSize, 1000);
    EXPECT_EQ(writer.CacheLeaseTime, 600000u);
    EXPECT_EQ(writer.CacheCheckTime, 5000u);
    EXPECT_EQ(rows("KEYNAME = 'ConfigCacheSize' AND DATATYPE = 'WORD' AND KEYVALUE = '1000'"), 1);
    EXPECT_EQ(writer.KId_ClassesStatus,
              writer.GetParentTreeId(u"/norvik/Classes/Statuses", false, false));

    TnvConfigManager reader(false, cs(), u"nv_configuration");
    reader.CacheCheckTime = 0;
    const TIdType id = reader.GetParentTreeId(u"/x/y", true, false);
    TIdType cached;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reader.GetCacheKeyId(u"x/y/", cached, true));
    EXPECT_EQ(cached, id);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(writer.SetDatabaseChangeState());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(reader.GetCacheKeyId(u"x/y/", cached, true)); // reset by the new ticks
    EXPECT_EQ(reader.GetParentTreeId(u"/x/y", false, false), id);

    // Outside r8 mode nothing is stamped.
    const int64_t before = rows("KEYNAME = 'DatabaseChangeTicks'");
    EXPECT_EQ(before, 1);
    EXPECT_TRUE(reader.SetDatabaseChangeState());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reader.CheckDatabaseChangeState());

    // Named flags: the first check reports a change, the next does not, until stamped.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(reader.CheckSpecificDatabaseChangeState(u"Flag_1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reader.CheckSpecificDatabaseChangeState(u"Flag_1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(writer.SetSpecificDatabaseChangeState(u"Flag_1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(reader.CheckSpecificDatabaseChangeState(u"Flag_1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(reader.CheckSpecificDatabaseChangeState(u"FlagX1")); // "_" matches nothing else
}

TEST_P(ConfigTree, FailuresFollowTheConvention) {
    TnvConfigManager cm(false, cs(), u"no_such_table");
    EXPECT_FALSE(cm.ConfigValueExists(u"abc", u"x"));
    EXPECT_FALSE(cm.Message.Get().empty());
    EXPECT_TRUE(cm.GetConfigValue(u"abc", u"x", Variant(u"d"), false).IsEmpty()); // unassigned
    EXPECT_FALSE(cm.SetConfigValue(u"abc", u"x", Variant(u"d")));
    EXPECT_EQ(cm.GetKeyNameByNodeId(Id("abc")), u"");

    // A missing table is said at once, naming it and the set-up program, without a connection
    // check or a retry.
    cm.CacheEnabled = false;
    int checks = cm.ADOConCheckCount;
    try {
        cm.GetParentTreeId(u"/a/b", true, false);
        ADD_FAILURE() << "no exception";
    } catch (const EDatabaseNotSetUp &e) {
        EXPECT_NE(e.Message().find(u" has no table no_such_table: the system database is not set "
                                   u"up (nvbatch-setup makes its tables)"),
                  String::npos)
            << StringToUtf8(e.Message());
    }
    EXPECT_EQ(cm.ADOConCheckCount, checks);

    // Any other failure of the path lookup raises after its retries whatever RaiseExceptions
    // says. (Without the cache no change-tick check adds lookups of its own.)
    execute("DROP TABLE IF EXISTS nv_bad_layout");
    execute("CREATE TABLE nv_bad_layout (X INTEGER)");
    TnvConfigManager bad(false, cs(), u"nv_bad_layout");
    bad.CacheEnabled = false;
    bad.MaxDbRetry = 0;
    EXPECT_THROW(bad.GetParentTreeId(u"/a/b", true, false), Exception);
    checks = bad.ADOConCheckCount;
    bad.MaxDbRetry = 2;
    EXPECT_THROW(bad.GetParentTreeId(u"/a/b", true, false), Exception);
    EXPECT_EQ(bad.ADOConCheckCount - checks, 10); // working checks: ten attempts
    execute("DROP TABLE nv_bad_layout");

    TProperties props(1);
    EXPECT_FALSE(
        cm.GetNodeProperties(u"abc", props, true, false, false, u"", "", false, true, false));
    EXPECT_FALSE(cm.Message.Get().empty());
    EXPECT_TRUE(cm.GetConfigValueById(Id("abc"), Variant(u"d"), false).IsEmpty());
    EXPECT_FALSE(cm.ConfigValueChangedByUser(u"abc", u"x")); // the layout has no change users

    cm.RaiseExceptions = true;
    EXPECT_THROW(cm.ConfigValueExists(u"abc", u"x"), Exception);
    EXPECT_THROW(cm.GetConfigValue(u"abc", u"x", Variant(), false), Exception);
    // A writer's exception stops the list.
    TProperties one(1);
    one[0].Name = String(u"x");
    EXPECT_THROW(cm.SaveNodeProperties(u"/k", one, false, false, nullptr), Exception);
}

TEST_P(ConfigTree, ChildListingsAndTheirOrder) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    TConfigNodes nodes(3);
    EXPECT_TRUE(cm.GetChildNodes(u"/missing", nodes, false));
    EXPECT_TRUE(nodes.empty());
    EXPECT_TRUE(cm.GetChildNodes(u"/root", nodes, true)); // created, no children
    EXPECT_TRUE(nodes.empty());
    EXPECT_TRUE(cm.NodeExists(u"/root", false));

    for (const char16_t *k : {u"/root/b", u"/root/a/a1", u"/root/C", u"/root/in%2Fout"})
        cm.GetParentTreeId(k, true, false);
    ASSERT_TRUE(cm.GetChildNodes(u"root", nodes, false));
    // Binary order on both databases: upper case before lower case.
    EXPECT_EQ(names_of(nodes), (std::vector<String>{u"C", u"a", u"b", u"in%2Fout"}));
    EXPECT_EQ(nodes[3].Key, u"root/in%2Fout/");
    EXPECT_EQ(nodes[3].RelKey, u"in%2Fout");
    TIdType cached;
    EXPECT_TRUE(cm.GetCacheKeyId(u"root/in%2Fout/", cached, false));
    EXPECT_EQ(cached, nodes[3].Id);

    TConfigNodes roots;
    ASSERT_TRUE(cm.GetRootNodes(roots));
    // "/missing" was only looked up; "/norvik" holds the change ticks.
    EXPECT_EQ(names_of(roots), (std::vector<String>{u"norvik", u"root"}));
}

TEST_P(ConfigTree, RecursiveListings) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    cm.GetParentTreeId(u"/r/A/A1", true, false);
    cm.GetParentTreeId(u"/r/B", true, false);
    struct Case {
        bool parents, roots, rootKey;
        std::vector<String> names;
    };
    const Case cases[] = {
        {false, false, false, {u"A1"}},
        {false, true, false, {u"A1", u"B"}},
        {true, false, false, {u"A", u"A1", u"B"}},
        {true, true, true, {u"", u"A", u"A1", u"B"}},
    };
    for (const auto &c : cases) {
        TConfigNodes nodes;
        ASSERT_TRUE(cm.GetRecursiveChildNodes(u"/r", nodes, c.parents, c.roots, c.rootKey));
        EXPECT_EQ(names_of(nodes), c.names);
    }
    TConfigNodes all;
    cm.GetRecursiveChildNodes(u"/r", all, true, true, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].Key, u"r/");
    EXPECT_EQ(all[0].Id, cm.GetParentTreeId(u"/r", false, false));
    EXPECT_EQ(all[2].Key, u"r/A/A1/");
    EXPECT_EQ(all[2].RelKey, u"A/A1");

    TConfigNodes sorted = {{{}, u"b", u"", u""}, {{}, u"B", u"", u""}, {{}, u"a", u"", u""}};
    TnvConfigManager::SortNodes(sorted);
    EXPECT_EQ(names_of(sorted), (std::vector<String>{u"B", u"a", u"b"}));
}

TEST_P(ConfigTree, NodeTests) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    cm.GetParentTreeId(u"/p/child", true, false);
    const TIdType parent = cm.GetParentTreeId(u"/p", false, false);
    EXPECT_TRUE(cm.ChildNodesExists(u"/p"));
    EXPECT_FALSE(cm.ChildNodesExists(u"/p/child"));
    EXPECT_FALSE(cm.ChildNodesExists(u"/new/leaf")); // created, without children
    EXPECT_TRUE(cm.NodeExists(u"/new/leaf", false));
    EXPECT_FALSE(cm.NodeExists(u"/never", false));

    EXPECT_TRUE(cm.ChildNodesExistsFast(parent)); // the cache knows p/child/
    cm.InitCache();
    EXPECT_TRUE(cm.ChildNodesExistsFast(parent)); // the database does too
    EXPECT_FALSE(cm.ChildNodesExistsFast(cm.GetParentTreeId(u"/p/child", false, false)));
    EXPECT_FALSE(cm.ChildNodesExistsFast(TIdType()));

    EXPECT_TRUE(cm.IsNodeEmpty(u"/p")); // child nodes do not count
    EXPECT_TRUE(cm.IsNodeEmpty(u"/nowhere"));
    cm.SetConfigValue(u"/p", u"x", Variant(1));
    EXPECT_FALSE(cm.IsNodeEmpty(u"p/"));

    cm.DatabaseType = nvDBT_Informix;
    EXPECT_FALSE(cm.ChildNodesExists(u"/p"));
    EXPECT_EQ(cm.Message.Get(), u"unsupported database type");
}

// Sessions to kill exist on a server only.
using ConfigTreeServer = ConfigTree;

TEST_P(ConfigTreeServer, KilledSessionIsRetriedByThePathLookup) {
    PathsProbedConfigManager cm(false, cs(), u"nv_configuration");
    cm.CacheEnabled = false;
    const TIdType id = cm.GetParentTreeId(u"/k/l/m", true, false);
    const int64_t session =
        cm.Connection().query("SELECT CONNECTION_ID()").value(size_t{0}).as_int64();
    db::Connection admin(cs_);
    admin.open();
    admin.execute("KILL " + std::to_string(session));
    EXPECT_EQ(cm.GetParentTreeId(u"/k/l/m", false, false), id);
    EXPECT_EQ(cm.Message.Get(), u"database connection to MSDASQL successful restored");
}

INSTANTIATE_TEST_SUITE_P(Server, ConfigTreeServer, ::testing::Values(Backend::MariaDB),
                         [](const auto &) { return std::string("MariaDB"); });
INSTANTIATE_TEST_SUITE_P(Backends, ConfigTree, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

// The cache slots themselves need no database.
class ConfigCache : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-cfg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        {
            db::Connection c("Provider=SQLite;Data Source=" + dir_ + "/s.db");
            c.open();
            db::create_configuration_schema(c);
        }
        cm_ = std::make_unique<TnvConfigManager>(
            false, Utf8ToString("Provider=SQLite;Data Source=" + dir_ + "/s.db"),
            u"nv_configuration");
        cm_->CacheCheckTime = 1000000; // no change-tick reads
    }
    void TearDown() override {
        cm_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::unique_ptr<TnvConfigManager> cm_;
};

TEST_F(ConfigCache, SlotsLeaseAndRemoval) {
    TnvConfigManager &cm = *cm_;
    EXPECT_EQ(cm.ConfigCache.size(), 1000u);
    EXPECT_TRUE(cm.SetCacheKeyId(u"/a/b", Id("ID1")));
    EXPECT_FALSE(cm.SetCacheKeyId(u"a/b/", Id("ID2"))); // cached already: the old entry stays
    EXPECT_FALSE(cm.SetCacheKeyId(u"a/c", Id("  ")));
    EXPECT_TRUE(cm.SetCacheKeyId(u"a/b/c", Id("ID3")));
    EXPECT_TRUE(cm.SetCacheKeyId(u"a/bc", Id("ID4")));
    TIdType id;
    String key;
    EXPECT_TRUE(cm.GetCacheKeyId(u"a/b/", id, false));
    EXPECT_EQ(id, Id("ID1"));
    EXPECT_FALSE(cm.GetCacheKeyId(u"/a/b", id, false)); // compared as passed
    EXPECT_TRUE(cm.GetCacheKeyById(Id("ID3"), key));
    EXPECT_EQ(key, u"a/b/c/");

    cm.RemoveKeyFromCache(u"/a/b");
    EXPECT_FALSE(cm.GetCacheKeyId(u"a/b/", id, false));
    EXPECT_FALSE(cm.GetCacheKeyId(u"a/b/c/", id, false));
    EXPECT_TRUE(cm.GetCacheKeyId(u"a/bc/", id, false));
    cm.RemoveKeyIdFromCache(Id("ID4"));
    EXPECT_FALSE(cm.GetCacheKeyId(u"a/bc/", id, false));

    cm.CacheLeaseTime = 30;
    EXPECT_TRUE(cm.SetCacheKeyId(u"old", Id("ID5")));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(cm.GetCacheKeyId(u"old/", id, false));
    EXPECT_TRUE(cm.SetCacheKeyId(u"old", Id("ID6"))); // the expired slot is free again
}

TEST_F(ConfigCache, FullOrDisabledCacheStoresNothing) {
    TnvConfigManager &cm = *cm_;
    cm.ConfigCache.resize(2);
    cm.InitCache();
    EXPECT_TRUE(cm.SetCacheKeyId(u"a", Id("1")));
    EXPECT_TRUE(cm.SetCacheKeyId(u"b", Id("2")));
    EXPECT_FALSE(cm.SetCacheKeyId(u"c", Id("3")));
    TIdType id;
    EXPECT_FALSE(cm.GetCacheKeyId(u"c/", id, false));

    cm.CacheEnabled = false;
    EXPECT_FALSE(cm.GetCacheKeyId(u"a/", id, true));
    EXPECT_FALSE(cm.SetCacheKeyId(u"d", Id("4")));
    cm.CacheEnabled = true;
    cm.InitCache();
    EXPECT_FALSE(cm.GetCacheKeyId(u"a/", id, false));
    EXPECT_TRUE(cm.SetCacheKeyId(u"c", Id("3")));
}

} // namespace
