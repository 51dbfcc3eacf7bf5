// Shared by the queue benchmarks: the database of a back end (0 SQLite in a folder of this
// run, 1 the tests' private MariaDB server when built with it).
#pragma once

#ifdef NV_BENCH_MARIADB
#include "nvDbTestServer.h"
#endif

#include <cstdlib>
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

} // namespace queuebench
