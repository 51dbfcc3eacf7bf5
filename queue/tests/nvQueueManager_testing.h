// Helpers of the queue tests: a fixture that runs a test on SQLite and on a private MariaDB
// server with a fresh queue table and blob folder, and worker processes of this test program.
#pragma once

#include "queue/nvQueueManager.h"
#include "queue/nvQueueManager_runrecord.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvConfigManager_testing.h"
#include "nvDbTestServer.h"
#include "platform/tests/worker_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace queuetest {

using cfgtest::Backend;
using cfgtest::BackendName;

// A worker's manager writes no document log and no log file (the workers have no installation
// whose configuration tree it could read).
inline void QuietConsole(nv::TnvQueueManager &m) {
    m.ConsoleTools->WriteDocLogDatabase = false;
    m.ConsoleTools->WriteDocMetaDatabase = false;
    m.ConsoleTools->LogToFile = false;
}

inline std::string S(const nv::String &s) {
    return nv::StringToUtf8(s);
}

// An environment variable's value; empty when unset.
inline std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// The settings of a worker process: the database and blob folder its driver passed. When the
// driver passed a folder of run records (NV_QUEUE_RECORDS, and a host NV_QUEUE_HOST, else the
// machine's), the worker's run keeps its record there, set once for the process as the
// program does (and ended by exit() as the program's is).
inline nv::TnvQueueSettings WorkerSettings() {
    static const bool recorded = [] {
        if (!Env("NV_QUEUE_RECORDS").empty())
            nv::queue_detail::RunRecord::ExchangeProcess(
                std::make_shared<nv::queue_detail::RunRecord>(nv::queue_detail::RecordPlace{
                    Env("NV_QUEUE_RECORDS"), Env("NV_QUEUE_HOST").empty()
                                                 ? nv::queue_detail::machine_host_name()
                                                 : Env("NV_QUEUE_HOST")}));
        return true;
    }();
    (void)recorded;
    nv::TnvQueueSettings s;
    s.ConnectionString = nv::Utf8ToString(Env("NV_QUEUE_CS"));
    s.BlobPath = nv::Utf8ToString(Env("NV_QUEUE_BLOBS"));
    s.ReconnectDelayMs = 0;
    return s;
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class QueueTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-queue-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        blobs_ = dir_ + "/blobs/";
        if (GetParam() == Backend::SQLite) {
            cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        } else {
            try {
                cs_ = nv::db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        conn_ = std::make_unique<nv::db::Connection>(cs_);
        conn_->open();
        conn_->execute("DROP TABLE IF EXISTS nv_queue");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_claims");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_runners");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_expiries");
        nv::db::create_queue_schema(*conn_);
    }
    void TearDown() override {
        conn_.reset();
        std::filesystem::remove_all(dir_);
    }
    nv::TnvQueueSettings settings() const {
        nv::TnvQueueSettings s;
        s.ConnectionString = nv::Utf8ToString(cs_);
        s.BlobPath = nv::Utf8ToString(blobs_);
        s.ReconnectDelayMs = 0;
        return s;
    }
    // A manager on the test's database, its document log off (the tests have no
    // installation whose configuration tree it could read).
    std::unique_ptr<nv::TnvQueueManager> manager() {
        auto m = std::make_unique<nv::TnvQueueManager>(settings());
        m->ConsoleTools->WriteDocLogDatabase = false;
        m->ConsoleTools->WriteDocMetaDatabase = false;
        return m;
    }
    int64_t rows(const std::string &where = "1=1", const nv::db::Params &params = {}) {
        return conn_->query("SELECT COUNT(*) FROM nv_queue WHERE " + where, params)
            .value(size_t{0})
            .as_int64();
    }
    // One column of the rows of a document, by SUBID.
    std::vector<std::string> column(const std::string &col, const std::string &id) {
        std::vector<std::string> r;
        for (nv::db::DataSet ds =
                 conn_->query("SELECT " + col + " FROM nv_queue WHERE ID = :ID ORDER BY SUBID",
                              {{"ID", nv::db::Value(id)}});
             !ds.eof(); ds.next())
            r.push_back(ds.value(size_t{0}).as_text());
        return r;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> r;
        if (std::filesystem::exists(blobs_))
            for (const auto &e : std::filesystem::directory_iterator(blobs_))
                r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

    std::string dir_, blobs_, cs_;
    std::unique_ptr<nv::db::Connection> conn_;
};

// Starts this test program as a worker running the test QueueWorker.<name> with the given
// environment added; returns its process id. The worker's own test report is not wanted in the
// parent's output.
inline pid_t SpawnWorker(const std::string &name, const std::map<std::string, std::string> &env) {
    nv::platform::test::WorkerSpawn w{"QueueWorker." + name, {}, true, {}};
    for (const auto &[k, v] : env)
        w.Env.push_back(k + "=" + v);
    w.Env.push_back("NV_QUEUE_WORKER=1");
    return nv::platform::test::SpawnWorker(w);
}

using nv::platform::test::WaitWorker;

} // namespace queuetest
