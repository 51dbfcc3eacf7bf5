// Set-up shared by the hub benchmarks: a private folder, the database of a backend (0 SQLite,
// 1 MariaDB on the tests' private server when the benchmark is built with it) and an
// installation on it with fresh tables and one active work queue.
#pragma once

#include "config/nvConfigManager.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"

#ifdef NV_BENCH_MARIADB
#include "nvDbTestServer.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace nv::hubbench {

// The hub's row inserts with every column bound: the raw baselines prepare them once.
inline constexpr const char *kRawBlobInsert =
    "INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,CREATIONDATE,USERNAME,"
    "EXTENSION,MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,PAGECOUNT,COMPRESSED) VALUES (:ID,"
    ":SORTID,:TACKID,:QUEUEID,:STACKID,:STATE,:CREATIONDATE,:USERNAME,:EXTENSION,:MIMETYPE,"
    ":BLOBNAME,:BLOBSIZE,:BLOBDATA,:BLOBLINK,:PAGECOUNT,:COMPRESSED)";
inline constexpr const char *kRawTackInsert =
    "INSERT INTO nv_wenk_tacks (ID,QUEUEID,STACKID,STATE,KEYHASH,CREATIONDATE,CHANGEDATE,"
    "PRIORITY,USERNAME,CLIENT,APPLICATION,SUBJECT,METADATA,METATABLEDATA,PROCESSLOG,MESSAGES) "
    "VALUES (:ID,:QUEUEID,:STACKID,:STATE,:KEYHASH,:CREATIONDATE,:CHANGEDATE,:PRIORITY,"
    ":USERNAME,:CLIENT,:APPLICATION,:SUBJECT,:METADATA,:METATABLEDATA,:PROCESSLOG,:MESSAGES)";

// Brings the database to the same state before each side of a comparison is timed: on SQLite
// the write-ahead log is checkpointed and started anew (one small write restarts it and syncs
// its header here; the file keeps its size, so the timed writes overwrite it as they would in
// a running system), so that neither side pays for a checkpoint of rows that the set-up or
// the other side wrote, nor for the restart of the log. Other databases are left as they are.
// False when the log could not be checkpointed (a connection still reading or writing).
inline bool SettleDatabase(const std::string &ConnectionString) {
    db::Connection c(ConnectionString);
    c.open();
    if (c.database_type() != db::DatabaseType::SQLite)
        return true;
    {
        db::DataSet ds = c.query("PRAGMA wal_checkpoint(RESTART)");
        if (ds.eof() || ds.value(0).as_int64() != 0)
            return false;
    }
    c.execute("PRAGMA user_version = 0");
    return true;
}

// The benchmark program's folder below /tmp, made on first use.
inline const std::string &BenchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nv-bench-hub-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    return dir;
}

inline std::string ConnectionString(int Backend) {
#ifdef NV_BENCH_MARIADB
    if (Backend == 1)
        return db::test::MariaDbServer::shared().connection_string();
#endif
    (void)Backend;
    return "Provider=SQLite;Data Source=" + BenchDir() + "/system.db";
}

// An installation in BenchDir() on the backend's database: fresh configuration, hub and
// processing-queue tables and the work queue "/norvik/Software/norvik wenk daemon/Queues/" +
// Queue with the properties given (Active and Id among them). Returns the connection string.
inline std::string Installation(int Backend, const String &Queue,
                                std::initializer_list<std::pair<const char16_t *, Variant>> Props) {
    namespace fs = std::filesystem;
    const std::string cs = ConnectionString(Backend);
    const std::string sys = BenchDir() + "/sys";
    fs::create_directories(sys + "/cfg");
    fs::create_directories(BenchDir() + "/registry");
    db::DataLink::write(sys + "/cfg/nvsyscfg.udl", cs);
    ::setenv("NORVIK_REGISTRY", (BenchDir() + "/registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", sys.c_str(), 1);
    db::Connection c(cs);
    c.open();
    for (const char *t : {"nv_configuration", "nv_wenk_tacks", "nv_wenk_blobs", "nv_wenk_tacklocks",
                          "nv_wenk_queuelocks", "nv_wenk_leases", "nv_training", "nv_queue"})
        c.execute(std::string("DROP TABLE IF EXISTS ") + t);
    db::create_configuration_schema(c);
    db::create_hub_schema(c);
    db::create_queue_schema(c);
    TnvConfigManager tree(false, Utf8ToString(cs), u"nv_configuration");
    const String node = u"/norvik/Software/norvik wenk daemon/Queues/" + Queue;
    for (const auto &[name, value] : Props)
        tree.SetConfigValue(node, name, value);
    return cs;
}

} // namespace nv::hubbench
