// Helpers of the configuration tree tests: id printing and a fixture that runs a test on
// SQLite and on a private MariaDB server.
#pragma once

#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nv {
// Ids print as their text in test failures.
inline void PrintTo(const TIdType &id, std::ostream *os) {
    *os << '"' << id.Str() << '"';
}
} // namespace nv

namespace cfgtest {

// An id from its text.
inline nv::TIdType Id(std::string_view text) {
    return nv::TIdType(text);
}

// The Name of each node or property, in order.
template <class Items> std::vector<nv::String> names_of(const Items &items) {
    std::vector<nv::String> r;
    for (const auto &item : items)
        r.push_back(item.Name);
    return r;
}

enum class Backend { SQLite, MariaDB };
inline void PrintTo(Backend b, std::ostream *os) {
    *os << (b == Backend::SQLite ? "SQLite" : "MariaDB");
}
inline std::string BackendName(const ::testing::TestParamInfo<Backend> &info) {
    return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
}

// A fresh configuration table on the back end of the test's parameter (and, where a fixture
// asks for it, an empty table of the old layout); creations read settings_, which start
// without reconnect pauses.
class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        settings_.ReconnectDelayMs = 0;
        seams_.emplace(nv::ConfigSeams(), [this](nv::TnvConfigSeams &s) {
            s.DbSettingsReader = [this] { return settings_; };
        });
        if (GetParam() == Backend::SQLite) {
            char tmpl[] = "/tmp/nv-cfg-XXXXXX";
            ASSERT_NE(::mkdtemp(tmpl), nullptr);
            dir_ = tmpl;
            cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        } else {
            try {
                cs_ = nv::db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        nv::db::Connection c(cs_);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_configuration");
        if (with_v1_table_)
            c.execute("DROP TABLE IF EXISTS nv_config_v1");
        nv::db::create_configuration_schema(c);
        if (with_v1_table_)
            c.execute("CREATE TABLE nv_config_v1 (ID VARCHAR(32), PARENTID VARCHAR(32), KEYNAME "
                      "VARCHAR(255), DIMENSION VARCHAR(255), DATATYPE VARCHAR(16), KEYVALUE TEXT)");
    }
    void TearDown() override {
        seams_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    nv::String cs() const { return nv::Utf8ToString(cs_); }
    // Rows of the table that meet a condition.
    int64_t rows(const std::string &where, const nv::db::Params &params = {}) {
        nv::db::Connection c(cs_);
        c.open();
        return c.query("SELECT COUNT(*) FROM nv_configuration WHERE " + where, params)
            .value(size_t{0})
            .as_int64();
    }
    // Runs one statement on a connection of its own.
    void execute(const std::string &sql, const nv::db::Params &params = {}) {
        nv::db::Connection c(cs_);
        c.open();
        c.execute(sql, params);
    }

    // Set in a fixture's constructor: SetUp also creates an empty nv_config_v1 table.
    bool with_v1_table_ = false;
    nv::TnvConfigDbSettings settings_;
    std::optional<nv::ScopedSeamOverride<nv::TnvConfigSeams>> seams_;
    std::string dir_, cs_;
};

} // namespace cfgtest
