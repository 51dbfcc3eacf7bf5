// Export and import of a configuration subtree of 10,000 properties (100 nodes of 100
// properties) as a package file, on SQLite and on a private MariaDB server, against the
// baseline measured in the same run: the database's own client (sqlite3, mariadb) inserting
// the same rows in one transaction from an SQL script.
#include "config/nvConfigManager.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

using namespace nv;

namespace {

constexpr int kNodes = 100;
constexpr int kPropertiesPerNode = 100;

std::string hex_id(int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032X", n);
    return buf;
}

// The value of one property of the subtree.
std::string value_of(int node, int prop) {
    return "value " + std::to_string(node) + "/" + std::to_string(prop) + " of the benchmark";
}

// One back end: its connection, a tree object, the subtree, the package file and the client
// script that inserts the same rows into a table of the same layout.
struct Backend {
    std::string dir, cs, script, client;
    std::unique_ptr<TnvConfigManager> cm;

    explicit Backend(bool maria) {
        char tmpl[] = "/tmp/nv-bench-pkg-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        dir = tmpl;
        if (maria) {
            auto &server = db::test::MariaDbServer::shared();
            cs = server.connection_string();
            client = "mariadb --host=127.0.0.1 --port=" + std::to_string(server.port()) +
                     " --user=" + field("Uid") + " --password=" + field("Pwd") + " " +
                     field("Database");
        } else {
            cs = "Provider=SQLite;Data Source=" + dir + "/system.db";
            client = "sqlite3 " + dir + "/system.db";
        }
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_configuration");
        c.execute("DROP TABLE IF EXISTS nv_bench_raw");
        db::create_configuration_schema(c);
        db::create_configuration_schema(c, "nv_bench_raw");
        cm = std::make_unique<TnvConfigManager>(false, Utf8ToString(cs), u"nv_configuration");
        cm->BackupChanges = false;
        write_script();
        // The subtree, written by the client into the tree's own table.
        run_client("nv_configuration");
        if (!cm->Export(u"/bench/src", Utf8ToString(package()), true, false, u"", u"", u"", false,
                        nvCE_UTF8, nullptr, nullptr, nvPDT_PlainText, false, AnsiString(), false,
                        u"", nvEFV_V1_5))
            throw std::runtime_error(StringToUtf8(cm->Message.Get()));
    }
    ~Backend() {
        cm.reset();
        std::filesystem::remove_all(dir);
    }
    std::string package() const { return dir + "/package.xml"; }

    std::string field(const std::string &name) const {
        const size_t at = cs.find(name + "=");
        if (at == std::string::npos)
            throw std::runtime_error("no " + name + " in the connection string");
        const size_t b = at + name.size() + 1;
        return cs.substr(b, cs.find(';', b) - b);
    }

    // The rows of /bench/src (root nodes "bench", "src", the child nodes and their
    // properties) as INSERT statements in one transaction, for a table named TABLE.
    void write_script() {
        std::string sql = "BEGIN;\n";
        const auto row = [&](const std::string &id, const std::string &parent,
                             const std::string &name, const std::string &type,
                             const std::string &value) {
            sql += "INSERT INTO TABLE (ID,PARENTID,KEYNAME,DATATYPE,KEYVALUE) VALUES ('" + id +
                   "','" + parent + "','" + name + "','" + type + "','" + value + "');\n";
        };
        row(hex_id(1), "", "bench", "TREE", "");
        row(hex_id(2), hex_id(1), "src", "TREE", "");
        int next = 3;
        for (int n = 0; n < kNodes; ++n) {
            const std::string node = hex_id(next++);
            row(node, hex_id(2), "node" + std::to_string(n), "TREE", "");
            for (int p = 0; p < kPropertiesPerNode; ++p)
                row(hex_id(next++), node, "property" + std::to_string(p), "UCS2STR",
                    value_of(n, p));
        }
        sql += "COMMIT;\n";
        script = sql;
    }

    void run_client(const std::string &table) {
        std::string sql;
        sql.reserve(script.size() + 64 * 1024);
        size_t from = 0;
        for (size_t at = script.find("INTO TABLE "); at != std::string::npos;
             from = at + 10, at = script.find("INTO TABLE ", from))
            sql.append(script, from, at + 5 - from).append(table);
        sql.append(script, from);
        const std::string file = dir + "/" + table + ".sql";
        std::ofstream(file) << sql;
        const std::string cmd = client + " < " + file + " > /dev/null";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("client failed: " + cmd);
    }
    void clear(const std::string &table) {
        db::Connection c(cs);
        c.open();
        c.execute("DELETE FROM " + table);
    }
};

Backend &backend(bool maria) {
    static std::unique_ptr<Backend> b[2];
    if (!b[maria])
        b[maria] = std::make_unique<Backend>(maria);
    return *b[maria];
}

template <class F> void guarded(benchmark::State &state, F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void BM_Export(benchmark::State &state) {
    guarded(state, [&] {
        Backend &b = backend(state.range(0) != 0);
        const String file = Utf8ToString(b.dir + "/export.xml");
        for (auto _ : state)
            if (!b.cm->Export(u"/bench/src", file, true, false, u"", u"", u"", false, nvCE_UTF8,
                              nullptr, nullptr, nvPDT_PlainText, false, AnsiString(), false, u"",
                              nvEFV_V1_5))
                state.SkipWithError("export failed");
        state.counters["properties"] = kNodes * kPropertiesPerNode;
    });
}

void BM_Import(benchmark::State &state) {
    guarded(state, [&] {
        Backend &b = backend(state.range(0) != 0);
        const String file = Utf8ToString(b.package());
        for (auto _ : state) {
            state.PauseTiming();
            b.cm->DeleteConfigTree(u"/bench/dst");
            state.ResumeTiming();
            String info;
            if (!b.cm->Import(u"/bench/dst", file, info, nullptr, true, false, false, false, true))
                state.SkipWithError(StringToUtf8(b.cm->Message.Get()).c_str());
        }
    });
}

// The baseline: the database's own client inserting the same rows in one transaction.
void BM_ClientInsert(benchmark::State &state) {
    guarded(state, [&] {
        Backend &b = backend(state.range(0) != 0);
        for (auto _ : state) {
            state.PauseTiming();
            b.clear("nv_bench_raw");
            state.ResumeTiming();
            b.run_client("nv_bench_raw");
        }
    });
}

// Argument 0: SQLite, 1: MariaDB.
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClientInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
