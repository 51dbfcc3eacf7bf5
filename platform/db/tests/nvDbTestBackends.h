// The back ends a database test runs on, the connection strings of their test databases, and
// the fixture of a test run on each with a connection open.
#pragma once

#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <ostream>
#include <string>

namespace nv::db::test {

enum class Backend { SQLite, MariaDB };

inline const char *backend_text(Backend B) {
    return B == Backend::SQLite ? "SQLite" : "MariaDB";
}

inline void PrintTo(Backend B, std::ostream *Os) {
    *Os << backend_text(B);
}

// The name of a test instance by its back end (INSTANTIATE_TEST_SUITE_P).
inline std::string backend_name(const ::testing::TestParamInfo<Backend> &Info) {
    return backend_text(Info.param);
}

// The connection string of the test database on the server Server() gives (MariaDbServer::shared
// or MariaDbServer::own); empty, with the failure added to the test, when it cannot be had.
inline std::string server_string(MariaDbServer &(*Server)()) {
    try {
        return Server().connection_string();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

// The connection string of a SQLite test database in Folder.
inline std::string sqlite_string(const nv::platform::test::TempDir &Folder) {
    return "Provider=SQLite;Data Source=" + Folder.file("test.db");
}

// The connection string of a test database on Kind: a SQLite file in Folder, else the database
// on the server Server() gives (empty when it cannot be had, as server_string).
inline std::string backend_string(Backend Kind, const nv::platform::test::TempDir &Folder,
                                  MariaDbServer &(*Server)()) {
    return Kind == Backend::SQLite ? sqlite_string(Folder) : server_string(Server);
}

// A test run on each back end, with a connection open to its test database: a SQLite file of
// its own, or for MariaDB the database on the server Server() gives.
class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    explicit BackendTest(MariaDbServer &(*Server)()) : server_(Server) {}
    void SetUp() override {
        cs_ = backend_string(GetParam(), dir_, server_);
        ASSERT_FALSE(cs_.empty());
        conn_ = std::make_unique<Connection>(cs_);
        conn_->open();
    }

    const nv::platform::test::TempDir dir_; // the SQLite database's folder
    std::string cs_;
    std::unique_ptr<Connection> conn_;

private:
    MariaDbServer &(*server_)();
};

} // namespace nv::db::test
