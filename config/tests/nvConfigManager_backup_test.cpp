// Property backups inside the configuration tree, on SQLite and MariaDB.
#include "config/nvConfigManager.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "nvConfigManager_files_testing.h"

#include <gtest/gtest.h>

#include <regex>

using namespace nv;
using cfgtest::Backend;

namespace {

class Backups : public cfgtest::FilesTest {
protected:
    const String key = u"/b/node";
    const String folder = u"/norvik/Classes/Backups/b/node";
    // The names of the backup nodes, oldest first.
    std::vector<String> backups(TnvConfigManager &cm) {
        TConfigNodes nodes;
        EXPECT_TRUE(cm.GetChildNodes(folder, nodes, false));
        return cfgtest::names_of(nodes);
    }
    // Earlier backups made by hand, with their persistence.
    void seed(TnvConfigManager &cm, const std::vector<bool> &persistent) {
        for (size_t i = 0; i < persistent.size(); ++i) {
            const String b = folder + u"/Backup_2020010100000000" + Utf8ToString(std::to_string(i));
            ASSERT_TRUE(cm.SetConfigValue(b, u"v", Variant(static_cast<int>(i))));
            if (persistent[i]) {
                ASSERT_TRUE(cm.SetConfigValue(b, u"Persistent", Variant(true)));
            }
        }
    }
};

TEST_P(Backups, PruningKeepsTheNewestAndThePersistent) {
    const struct {
        std::vector<bool> earlier;
        int max;
        std::vector<int> kept; // indexes of the earlier backups that stay
    } cases[] = {{{false, false, false}, 3, {0, 1, 2}},
                 {{false, false, false, false, false}, 3, {2, 3, 4}},
                 {{true, false, false, true, false}, 2, {0, 3}},
                 {{true, true, true}, 1, {0, 1, 2}},
                 {{false, false, false, false}, -1, {0, 1, 2, 3}},
                 {{false, false}, 0, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max);
        TnvConfigManager cm(false, cs(), u"nv_configuration");
        cm.BackupChanges = false;
        cm.DeleteConfigTree(u"/norvik/Classes/Backups");
        seed(cm, c.earlier);
        ASSERT_TRUE(cm.CreateBackup(key, {}, String(), c.max, false));
        std::vector<String> want;
        for (int i : c.kept)
            want.push_back(u"Backup_2020010100000000" + Utf8ToString(std::to_string(i)));
        std::vector<String> got = backups(cm);
        ASSERT_EQ(got.size(), want.size() + 1);
        EXPECT_TRUE(std::regex_match(StringToUtf8(got.back()), std::regex(R"(Backup_\d{17})")));
        got.pop_back();
        EXPECT_EQ(got, want);
    }
}

TEST_P(Backups, CopiesTheNamedPropertiesWithItsOwnFacts) {
    TnvConfigManager cm(false, cs(), u"nv_configuration");
    ASSERT_TRUE(cm.SetConfigValue(key, u"a", Variant(u"text")));
    ASSERT_TRUE(cm.SetConfigValue(key, u"n", Variant(7)));
    const TDateTime before = Now();
    ASSERT_TRUE(cm.CreateBackup(key, {u"a", u"n", u"missing"}, u"why", 5, true));
    std::vector<String> names = backups(cm);
    ASSERT_EQ(names.size(), 1u);
    const String b = folder + u"/" + names[0];
    TProperties props;
    ASSERT_TRUE(cm.GetNodeProperties(b, props, true, false, false, String(), AnsiString(), false,
                                     true, false));
    std::vector<String> got = cfgtest::names_of(props);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<String>{u"Comment", u"CreationDate", u"Date", u"Persistent",
                                        u"User", u"a", u"n"}));
    EXPECT_EQ(cm.GetConfigValue(b, u"a", Variant(), false).AsString(), u"text");
    EXPECT_EQ(cm.GetConfigValue(b, u"n", Variant(), false).AsInt64(), 7);
    EXPECT_EQ(cm.GetConfigValue(b, u"Comment", Variant(), false).AsString(), u"why");
    // Without "ChangeDate" on the node the backup's date is its creation time.
    const Variant date = cm.GetConfigValue(b, u"Date", Variant(), false);
    EXPECT_EQ(date.AsDateTime(),
              cm.GetConfigValue(b, u"CreationDate", Variant(), false).AsDateTime());
    EXPECT_NEAR(date.AsDateTime(), before, 1.0 / 1440);

    // The node's own change date wins; no comment, not persistent. A second backup in the same
    // millisecond gets a node of its own.
    const Variant changed = Variant::FromDateTime(EncodeDate(2021, 5, 6));
    ASSERT_TRUE(cm.SetConfigValue(key, u"ChangeDate", changed));
    ASSERT_TRUE(cm.CreateBackup(key, {u"a"}, String(), -1, false));
    names = backups(cm);
    ASSERT_EQ(names.size(), 2u);
    const String last = folder + u"/" + names.back();
    EXPECT_EQ(cm.GetConfigValue(last, u"Date", Variant(), false).AsDateTime(),
              changed.AsDateTime());
    EXPECT_FALSE(cm.ConfigValueExists(last, u"Comment"));
    EXPECT_FALSE(cm.ConfigValueExists(last, u"Persistent"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Backups, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
