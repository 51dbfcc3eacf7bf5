// Shared by the queue benchmarks: the database of a back end (0 SQLite in a folder of this
// run, 1 the tests' private MariaDB server when built with it).
#pragma once

#ifdef NV_BENCH_MARIADB
#include "nvDbTestServer.h"
#endif

#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "queue/nvQueueManager.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace queuebench {

inline std::string connection_string(int backend) {
#ifdef NV_BENCH_MARIADB
    if (backend == 1)
        return nv::db::test::MariaDbServer::shared().connection_string();
#endif
    (void)backend;
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nv-bench-queue-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    return "Provider=SQLite;Data Source=" + dir + "/system.db";
}

// A benchmark's queue on one back end: its connection string, an open connection and, once
// filled, the manager under test.
struct Queue {
    std::string cs;
    std::unique_ptr<nv::db::Connection> conn;
    std::unique_ptr<nv::TnvQueueManager> manager;
};

// Opens the back end's database with the queue tables made anew (no documents, no claims).
inline void open_empty_queue(Queue &q, int backend) {
    q.cs = connection_string(backend);
    q.conn = std::make_unique<nv::db::Connection>(q.cs);
    q.conn->open();
    q.conn->execute("DROP TABLE IF EXISTS nv_queue");
    q.conn->execute("DROP TABLE IF EXISTS nv_queue_claims");
    q.conn->execute("DROP TABLE IF EXISTS nv_queue_runners");
    q.conn->execute("DROP TABLE IF EXISTS nv_queue_expiries");
    nv::db::create_queue_schema(*q.conn);
}

} // namespace queuebench
