// Helpers of the project storage tests: a fresh configuration table on SQLite or on the run's
// MariaDB server, an installation folder of the test's own, and short writers and readers of
// tree nodes.
#pragma once

#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "extraction/nvPluvexTools.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pluvextest {

using nv::String;

enum class StoreBackend { SQLite, MariaDB };
inline std::string StoreBackendName(const ::testing::TestParamInfo<StoreBackend> &info) {
    return info.param == StoreBackend::SQLite ? "SQLite" : "MariaDB";
}

inline const String kProjects = u"/norvik/Software/norvik Pluvex/Projects/";

// The project node of a test project.
inline String ProjectNode(const String &Name) {
    return kProjects + Name + u"/";
}
inline String FormNode(const String &Project, const String &Form) {
    return ProjectNode(Project) + u"Forms/" + Form + u"/";
}
inline String FieldNode(const String &Project, const String &Form, const String &Field) {
    return FormNode(Project, Form) + u"Fields/" + Field + u"/";
}

inline std::string u8(const String &s) {
    return nv::StringToUtf8(s);
}

// A fresh configuration table; tree objects created with an empty connection string (as the
// tools object creates them) reach it. The installation lives in a folder of the test's own.
class StoreTest : public ::testing::TestWithParam<StoreBackend> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-pluvex-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/sys");
        std::filesystem::create_directories(dir_ + "/tmp");
        ::setenv("NORVIK_REGISTRY", (dir_ + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (dir_ + "/sys").c_str(), 1);
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        if (GetParam() == StoreBackend::SQLite) {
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
        nv::db::create_configuration_schema(c);
        settings_.ReconnectDelayMs = 0;
        settings_.ConnectionString = nv::Utf8ToString(cs_);
        seams_.emplace(nv::ConfigSeams(), [this](nv::TnvConfigSeams &s) {
            s.DbSettingsReader = [this] { return settings_; };
        });
        tree_ = std::make_unique<nv::TnvConfigManager>(false, String(), u"nv_configuration");
        tree_->CacheEnabled = false;
        ASSERT_TRUE(tree_->IsConnected()) << u8(tree_->Message.Get());
        // The first tree object of an installation stores its well-known nodes and settings
        // and the change ticks: done here, so that a test sees only what its operations write.
        nv::TnvConfigManager warm(true, String(), u"nv_configuration");
        warm.LastDbChangeTicksTest = warm.LastDbChangeTicks - warm.CacheCheckTime - 1;
        warm.CheckDatabaseChangeState();
    }
    void TearDown() override {
        tree_.reset();
        seams_.reset();
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }

    // Writes one property (created with its node path).
    void Set(const String &Key, const String &Name, const nv::Variant &Value) {
        ASSERT_TRUE(tree_->SetConfigValue(Key, Name, Value)) << u8(tree_->Message.Get());
    }
    void SetText(const String &Key, const String &Name, const String &Value) {
        Set(Key, Name, nv::Variant(Value));
    }
    // Creates a node without properties.
    void MakeNode(const String &Key) {
        ASSERT_FALSE(
            nv::TnvConfigManager::IsTIdStringEmpty(tree_->GetParentTreeId(Key, true, false)));
    }
    // The stored text of a property; "<none>" when it is missing.
    std::string Get(const String &Key, const String &Name) {
        if (!tree_->NodeExists(Key, false) || !tree_->ConfigValueExists(Key, Name))
            return "<none>";
        return u8(nv::TnvTypes::VarToStr(tree_->GetConfigValue(Key, Name, nv::Variant(), false)));
    }
    bool Exists(const String &Key) { return tree_->NodeExists(Key, false); }
    // Every row of the table, ordered, as text: a picture of the whole tree.
    std::vector<std::string> Rows() {
        nv::db::Connection c(cs_);
        c.open();
        std::vector<std::string> r;
        for (nv::db::DataSet ds = c.query("SELECT ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE FROM "
                                          "nv_configuration ORDER BY ID");
             !ds.eof(); ds.next())
            r.push_back(ds.value(size_t{0}).as_text() + "|" + ds.value(size_t{1}).as_text() + "|" +
                        ds.value(size_t{2}).as_text() + "|" + ds.value(size_t{3}).as_text() + "|" +
                        ds.value(size_t{4}).as_text());
        return r;
    }
    int64_t Count(const std::string &Where) {
        nv::db::Connection c(cs_);
        c.open();
        return c.query("SELECT COUNT(*) FROM nv_configuration WHERE " + Where)
            .value(size_t{0})
            .as_int64();
    }
    // The path of the test program (for worker processes).
    static std::string Self() {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return std::string();
        self[n] = 0;
        return self;
    }
    std::filesystem::path Backups() const {
        return std::filesystem::path(dir_) / "sys" / "sys" / "backup";
    }

    nv::TnvConfigDbSettings settings_;
    std::optional<nv::ScopedSeamOverride<nv::TnvConfigSeams>> seams_;
    std::string dir_, cs_;
    std::unique_ptr<nv::TnvConfigManager> tree_;
};

} // namespace pluvextest
