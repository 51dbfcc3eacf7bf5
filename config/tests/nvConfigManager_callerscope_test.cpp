// Caller transactions of the tree object, the write of a value only when none is stored and
// the write of many properties of one node, on SQLite and on MariaDB.
#include "nvConfigManager_files_testing.h"

#include "config/nvNorvik.h"

using namespace nv;
using namespace cfgtest;

namespace {

// Checks what the tree object leaves behind after a write-once call, a bulk write of one node and
// a transaction held by the caller. Each test opens its own tree with Tree(), changes it, then
// compares row counts, values read back through Text() and, for transactions, the backup files.
// Row counts are taken after the first access to the tree, because that access itself stores
// nodes. The suite runs once per back end, so an expectation here has to hold for both SQL
// dialects.
class CallerScope : public FilesTest {
protected:
    std::unique_ptr<TnvConfigManager> Tree() {
        auto t = std::make_unique<TnvConfigManager>(false, cs(), u"nv_configuration");
        EXPECT_TRUE(t->IsConnected()) << StringToUtf8(t->Message.Get());
        return t;
    }
    static std::string Text(TnvConfigManager &t, const String &Key, const String &Name) {
        return StringToUtf8(
            TnvTypes::VarToStr(t.GetConfigValue(Key, Name, Variant(u"<none>"), false)));
    }
};

} // namespace

TEST_P(CallerScope, ValueOnceKeepsTheFirstStoredValue) {
    auto t = Tree();
    EXPECT_FALSE(t->NodeExists(u"/a/missing", false)); // a first lookup stores the well-known nodes
    const int64_t before = rows("1 = 1");
    const auto missing = t->SetConfigValueOnce(u"/a/missing", u"Id", u"X");
    // A result that is present but empty means the node does not exist; it is not the same as no
    // result.
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(rows("1 = 1"), before) << "a node was created";

    // Storing another property first creates the node without an Id, which is the state where the
    // next call may write.
    ASSERT_TRUE(t->SetConfigValue(u"/a/node", u"Other", Variant(u"o")));
    EXPECT_EQ(t->SetConfigValueOnce(u"/a/node", u"Id", u"FIRST"), String(u"FIRST"));
    EXPECT_EQ(t->SetConfigValueOnce(u"/a/node", u"Id", u"SECOND"), String(u"FIRST"));
    EXPECT_EQ(Text(*t, u"/a/node", u"Id"), "FIRST");
    // An empty stored value counts as none.
    ASSERT_TRUE(t->SetConfigValue(u"/a/empty", u"Id", Variant(u" ")));
    EXPECT_EQ(t->SetConfigValueOnce(u"/a/empty", u"Id", u"NEW"), String(u"NEW"));
    // One row is under /a/node and one under /a/empty: NEW took the place of the blank value
    // instead of adding a second row.
    EXPECT_EQ(rows("KEYNAME = 'Id'"), 2);
    // A node id works as the key.
    const TIdType id = t->GetParentTreeId(u"/a/node", false, false);
    EXPECT_EQ(t->SetConfigValueOnce(Utf8ToString(id.Str()), u"Id", u"THIRD"), String(u"FIRST"));
}

TEST_P(CallerScope, NodePropertiesAreWrittenTogether) {
    auto t = Tree();
    ASSERT_TRUE(t->SetConfigValue(u"/n/x", u"Keep", Variant(u"kept")));
    ASSERT_TRUE(t->SetConfigValue(u"/n/x", u"Change", Variant(u"old")));
    TProperties props;
    const auto add = [&](const char16_t *Name, const Variant &Value, const char16_t *Type) {
        TProperty p;
        p.Name = Name;
        p.Value = Value;
        p.DataType = Type;
        props.push_back(p);
    };
    add(u"Change", Variant(u"new"), u"");
    add(u"Number", Variant(int32_t(7)), u"");
    add(u"Flag", Variant(true), u"");
    add(u"Data", Variant::FromAnsiString("QUJD"), u"BINARY");
    add(u"Twice", Variant(u"first"), u"");
    add(u"Twice", Variant(u"second"), u"");
    // With the six entries above this makes 126 entries but 125 names, since Twice occurs two
    // times and the later value has to win.
    for (int i = 0; i < 120; ++i) // more rows than one insert batch holds
        add(Utf8ToString("P" + std::to_string(i)).c_str(), Variant(int32_t(i)), u"");
    ASSERT_TRUE(t->SetNodeProperties(u"/n/x", props)) << StringToUtf8(t->Message.Get());
    // /n/x already holds Change, so updates and inserts mix there, while /n/new has to be created
    // by the call.
    ASSERT_TRUE(t->SetNodeProperties(u"/n/new", props)) << StringToUtf8(t->Message.Get());
    for (const String key : {u"/n/x", u"/n/new"}) {
        EXPECT_EQ(Text(*t, key, u"Change"), "new");
        EXPECT_EQ(t->GetConfigValue(key, u"Number", Variant(), false).AsInt64(), 7);
        EXPECT_TRUE(TnvTypes::VarToBoolean(t->GetConfigValue(key, u"Flag", Variant(), false)));
        EXPECT_EQ(t->GetConfigValue(key, u"Data", Variant(), false).RawAnsiString(), "QUJD");
        EXPECT_EQ(Text(*t, key, u"Twice"), "second");
        EXPECT_EQ(Text(*t, key, u"P119"), "119");
    }
    EXPECT_EQ(Text(*t, u"/n/x", u"Keep"), "kept");
    EXPECT_EQ(rows("KEYNAME = 'Twice'"), 2);
    // The same entries again change nothing.
    ASSERT_TRUE(t->SetNodeProperties(u"/n/x", props));
    EXPECT_EQ(rows("KEYNAME = 'P5'"), 2);
}

TEST_P(CallerScope, RollbackUndoesEverythingAndRemovesItsBackups) {
    auto t = Tree();
    t->BackupChanges = true;
    ASSERT_TRUE(t->SetConfigValue(u"/s/gone", u"V", Variant(u"v")));
    ASSERT_TRUE(t->SetConfigValue(u"/s/stay", u"V", Variant(u"v")));
    const int64_t before = rows("1 = 1");
    {
        TnvConfigManager::Transaction tx(*t);
        ASSERT_TRUE(t->DeleteConfigTree(u"/s/gone"));
        ASSERT_TRUE(t->SetConfigValue(u"/s/new/deep", u"V", Variant(u"v")));
        // The backup is on disk before the outcome of the transaction is known, so a rollback has
        // to delete it again.
        EXPECT_EQ(files_in(backups()).size(), 1u);
        TIdType id;
        EXPECT_TRUE(t->GetCacheKeyId(u"s/new/deep/", id, false));
    } // not committed
    EXPECT_EQ(rows("1 = 1"), before);
    EXPECT_TRUE(files_in(backups()).empty());
    TIdType id;
    // The id was cached inside the transaction; after the rollback it would point to a row that no
    // longer exists.
    EXPECT_FALSE(t->GetCacheKeyId(u"s/new/deep/", id, false)) << "a rolled-back id stayed cached";
    EXPECT_FALSE(t->NodeExists(u"/s/new", false));

    {
        TnvConfigManager::Transaction tx(*t);
        ASSERT_TRUE(t->DeleteConfigTree(u"/s/gone"));
        tx.Commit();
    }
    EXPECT_FALSE(t->NodeExists(u"/s/gone", false));
    EXPECT_EQ(files_in(backups()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CallerScope,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
