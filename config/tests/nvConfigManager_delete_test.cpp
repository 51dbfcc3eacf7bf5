// Deletes of the configuration tree and their backup files, on SQLite and MariaDB.
#include "config/nvConfigManager.h"

#include "foundation/nvUnicode.h"
#include "nvConfigManager_files_testing.h"

#include <gtest/gtest.h>

#include <regex>

using namespace nv;
using cfgtest::Backend;

namespace {

// Checks which rows the delete calls of the tree remove, which they must leave, and what they
// write to the backup folder first. Tests fill a small tree with put(), delete by name, by prefix,
// by id, by node or by subtree, and then look at the remaining property names, the row counts and
// the backup files. Nodes and properties are rows of one table that share the KEYNAME column, so a
// delete aimed at a property has to tell the two apart. With BackupChanges on, a subtree or
// property delete depends on its backup: if that fails, nothing may go.
class Deletes : public cfgtest::FilesTest {
protected:
    static void put(TnvConfigManager &cm, const String &key, const String &name,
                    const String &value = u"v") {
        ASSERT_TRUE(cm.SetConfigValue(key, name, Variant(value))) << StringToUtf8(cm.Message.Get());
    }
    // The names are sorted so that comparisons do not depend on the order in which the database
    // returns rows.
    std::vector<String> properties(TnvConfigManager &cm, const String &key) {
        TProperties props;
        EXPECT_TRUE(cm.GetNodeProperties(key, props, false, false, false, String(), AnsiString(),
                                         false, true, false));
        std::vector<String> names = cfgtest::names_of(props);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(Deletes, DeleteAlikeMatchesOnlyThePrefixAsWritten) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    cm.BackupChanges = false;
    const String k = u"/d";
    for (const char16_t *n : {u"Page", u"Page 2", u"Pager", u"page", u"MyPage", u"5_0", u"5x0",
                              u"50%", u"500", u"a!b", u"ab"})
        put(cm, k, n);
    put(cm, u"/d/Page", u"inner"); // a node whose name matches too
    // The prefixes hold characters with a meaning in SQL LIKE. Unescaped, "5_" would also take
    // 5x0, 50% and 500, and "50%" would also take 500. "Page" must leave page and MyPage, so case
    // and position count.
    const struct {
        const char16_t *prefix;
        std::vector<String> gone;
    } cases[] = {{u"Page", {u"Page", u"Page 2", u"Pager"}},
                 {u"5_", {u"5_0"}},
                 {u"50%", {u"50%"}},
                 {u"a!", {u"a!b"}}};
    std::vector<String> left = properties(cm, k);
    for (const auto &c : cases) {
        ASSERT_TRUE(cm.DeleteConfigValue(k, c.prefix, true)) << StringToUtf8(cm.Message.Get());
        // Each name in gone is still in left at this point and occurs once, so find() never
        // returns end(), which erase() could not take.
        for (const String &g : c.gone)
            left.erase(std::find(left.begin(), left.end(), g));
        EXPECT_EQ(properties(cm, k), left) << StringToUtf8(c.prefix);
    }
    // The node row named like the prefix and its property stay.
    EXPECT_EQ(cm.GetConfigValue(u"/d/Page", u"inner", Variant(), false).AsString(), u"v");

    // Blanks around the name are trimmed before the exact match; Page is already gone, so this
    // removes page.
    EXPECT_TRUE(cm.DeleteConfigValue(k, u"  page ", false));
    EXPECT_FALSE(cm.ConfigValueExists(k, u"page"));
    EXPECT_TRUE(cm.DeleteConfigValue(k, u"none", false)); // existing node, no such property
    // The result tells whether the node exists, not whether a row was removed, and a missing node
    // leaves no message.
    EXPECT_FALSE(cm.DeleteConfigValue(u"/missing", u"x", false));
    EXPECT_EQ(cm.Message, u"");
    EXPECT_EQ(rows("KEYNAME = 'missing'"), 0); // nothing created
}

TEST_P(Deletes, NodeRowsSurviveDeletesByNameAndId) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    put(cm, u"/n/child", u"p");
    const TIdType child = cm.GetParentTreeId(u"/n/child", false, false);
    // Both calls report success although the row they name is a node and stays; the property below
    // it stays too.
    EXPECT_TRUE(cm.DeleteConfigValue(u"/n", u"child", false));
    EXPECT_TRUE(cm.DeleteConfigValueById(child));
    EXPECT_EQ(cm.GetParentTreeId(u"/n/child", false, true), child);
    EXPECT_EQ(rows("KEYNAME = 'p'"), 1);

    put(cm, u"/n", u"q");
    TProperties props;
    ASSERT_TRUE(cm.GetNodeProperties(u"/n", props, false, false, false, String(), AnsiString(),
                                     false, true, false));
    ASSERT_EQ(props.size(), 1u);
    EXPECT_TRUE(cm.DeleteConfigValueById(props[0].Id));
    EXPECT_EQ(rows("KEYNAME = 'q'"), 0);
}

TEST_P(Deletes, SubtreeDeleteWritesItsBackupFirstAndLeavesNoCacheEntry) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    put(cm, u"/t/a", u"x", u"1");
    put(cm, u"/t/a/b", u"y", u"2");
    put(cm, u"/t/a/b/c", u"z", u"3");
    put(cm, u"/t/keep", u"k");
    // Resolving the deepest key before the delete gives the cache a chance to hold its id; the
    // same lookup afterwards must come back empty.
    ASSERT_FALSE(TnvConfigManager::IsTIdStringEmpty(cm.GetParentTreeId(u"/t/a/b/c", false, false)));

    ASSERT_TRUE(cm.DeleteConfigTree(u"/t/a")) << StringToUtf8(cm.Message.Get());
    EXPECT_EQ(rows("KEYNAME IN ('a', 'b', 'c', 'x', 'y', 'z')"), 0);
    EXPECT_EQ(rows("KEYNAME IN ('t', 'keep', 'k')"), 3);
    EXPECT_TRUE(TnvConfigManager::IsTIdStringEmpty(cm.GetParentTreeId(u"/t/a/b/c", false, false)));
    EXPECT_TRUE(TnvConfigManager::IsTIdStringEmpty(cm.GetParentTreeId(u"/t/a", false, false)));
    EXPECT_EQ(cm.GetConfigValue(u"/t/keep", u"k", Variant(), false).AsString(), u"v");

    const auto files = files_in(backups());
    ASSERT_EQ(files.size(), 1u);
    // The key /t/a enters the file name without its slashes, as "ta", followed by 17 digits.
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(r8backup_ta\.\d{17}\.xml)"))) << files[0];
    EXPECT_TRUE(well_formed(backups() / files[0]));
    const Tr8PackageInformation info =
        cm.GetPackageDetails(Utf8ToString((backups() / files[0]).string()), true);
    ASSERT_EQ(info.NodeList.size(), 3u);
    EXPECT_EQ(info.NodeList[2].NodeName, u"t/a/b/c/");
    EXPECT_EQ(info.NodeList[2].Properties, std::vector<String>{u"z"});

    // The backup restores the subtree.
    String infoText;
    ASSERT_TRUE(cm.Import(String(), Utf8ToString((backups() / files[0]).string()), infoText,
                          nullptr, true, false, false, false, true))
        << StringToUtf8(cm.Message.Get());
    EXPECT_EQ(cm.GetConfigValue(u"/t/a/b/c", u"z", Variant(), false).AsString(), u"3");

    // A key that does not exist: false, no file, nothing changed; without BackupChanges no file.
    EXPECT_FALSE(cm.DeleteConfigTree(u"/t/none"));
    EXPECT_EQ(files_in(backups()).size(), 1u);
    cm.BackupChanges = false;
    EXPECT_TRUE(cm.DeleteConfigTree(u"/t/a"));
    EXPECT_EQ(files_in(backups()).size(), 1u);
}

TEST_P(Deletes, FailedBackupDeletesNothing) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    put(cm, u"/f/a", u"x");
    std::filesystem::create_directories(backups().parent_path());
    // A plain file at this path keeps the folder from being created, so no backup can be written.
    write(backups(), "a file where the backup folder belongs");
    EXPECT_FALSE(cm.DeleteConfigTree(u"/f/a"));
    EXPECT_EQ(cm.Message.Get().rfind(u"backup failed (", 0), 0u) << StringToUtf8(cm.Message.Get());
    EXPECT_FALSE(cm.DeleteNodeProperties(u"/f/a"));
    EXPECT_EQ(cm.Message, u"backup failed!");
    EXPECT_TRUE(cm.ConfigValueExists(u"/f/a", u"x"));
}

TEST_P(Deletes, NodePropertiesGoChildNodesStayAndBackupsNeverOverwrite) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    put(cm, u"/p", u"a");
    put(cm, u"/p", u"b");
    put(cm, u"/p/child", u"c");
    ASSERT_TRUE(cm.DeleteNodeProperties(u"/p")) << StringToUtf8(cm.Message.Get());
    EXPECT_EQ(properties(cm, u"/p"), std::vector<String>{});
    EXPECT_EQ(properties(cm, u"/p/child"), std::vector<String>{u"c"});
    // Unlike a subtree delete, which returns false for a missing key, this call creates the node
    // and succeeds.
    EXPECT_TRUE(cm.DeleteNodeProperties(u"/q/new"));
    EXPECT_TRUE(cm.NodeExists(u"/q/new", false));

    // Many backups within the same milliseconds: each one its own file.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cm.DeleteNodeProperties(u"/p"));
    const auto files = files_in(backups());
    // One backup for /p, one for /q/new and 20 from the loop make 22: a node without properties is
    // backed up as well. Names that would collide get a number at the end.
    EXPECT_EQ(files.size(), 22u);
    for (const auto &f : files)
        EXPECT_TRUE(std::regex_match(f, std::regex(R"(r8backup\.\d{17}(-\d+)?\.xml)"))) << f;
}

INSTANTIATE_TEST_SUITE_P(Backends, Deletes, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
