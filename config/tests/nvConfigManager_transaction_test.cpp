// Tree writes inside a transaction of the caller: they join it as nested scopes, on SQLite and
// MariaDB.
#include "config/nvConfigManager.h"

#include "foundation/nvUnicode.h"
#include "nvConfigManager_testing.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nv;
using cfgtest::Backend;

namespace {

struct NestingConfigManager : TnvConfigManager {
    using TnvConfigManager::TnvConfigManager;
    db::Connection &Connection() { return *ADOConnection; }
    // A tree transaction that writes a value and then fails before its commit.
    void FailingTreeWrite(const String &Key, const String &Name) {
        TreeTransaction tx(*this);
        if (!SetConfigValue(Key, Name, Variant(1)))
            throw std::runtime_error("write failed");
        throw std::runtime_error("failure after the write");
    }
};

using ConfigNesting = cfgtest::BackendTest;

TEST_P(ConfigNesting, TreeWritesJoinTheCallersTransaction) {
    NestingConfigManager cm(false, cs(), u"nv_configuration");
    ASSERT_TRUE(cm.SetConfigValue(u"/tx", u"before", Variant(0)));
    {
        // The caller's rollback undoes the tree write that committed its own scope.
        db::Transaction outer(cm.Connection());
        ASSERT_TRUE(cm.SetConfigValue(u"/tx", u"dropped", Variant(1)));
        EXPECT_TRUE(cm.Connection().in_transaction());
    }
    EXPECT_EQ(rows("KEYNAME = 'dropped'"), 0);
    {
        // A failing inner tree transaction undoes only its own work; the caller commits the
        // rest.
        db::Transaction outer(cm.Connection());
        ASSERT_TRUE(cm.SetConfigValue(u"/tx", u"kept", Variant(2)));
        EXPECT_THROW(cm.FailingTreeWrite(u"/tx", u"undone"), std::runtime_error);
        EXPECT_EQ(cm.Connection().transaction_depth(), 1);
        outer.commit();
    }
    EXPECT_EQ(rows("KEYNAME = 'kept' AND KEYVALUE = '2'"), 1);
    EXPECT_EQ(rows("KEYNAME = 'undone'"), 0);
    EXPECT_EQ(rows("KEYNAME = 'before'"), 1);
    EXPECT_FALSE(cm.Connection().in_transaction());
}

INSTANTIATE_TEST_SUITE_P(Backends, ConfigNesting,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
