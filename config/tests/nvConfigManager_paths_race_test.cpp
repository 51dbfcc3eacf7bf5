// The unique node key: two processes creating the same new paths end with one node each, and
// the migration of a table that has no key yet.
#include "nvConfigManager_testing.h"

#include "platform/nvProcess.h"
#include "platform/tests/test_util.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace nv;
using namespace cfgtest;

namespace {

constexpr int kPaths = 60;

// The path every worker creates as its i-th.
String race_path(int i) {
    return Utf8ToString("/race/p" + std::to_string(i % 7) + "/n" + std::to_string(i));
}

} // namespace

// Worker mode: started by the race test below with NV_NODEKEY_WORKER=<connection>|<folder>;
// skipped in a normal run. It opens the tree, says it is ready, waits for the start signal and
// creates the shared paths with a property each.
TEST(NodeKeyWorker, Run) {
    const char *arg = std::getenv("NV_NODEKEY_WORKER");
    if (!arg)
        GTEST_SKIP() << "worker mode only";
    const std::string spec(arg);
    const size_t bar = spec.find('|');
    ASSERT_NE(bar, std::string::npos);
    const std::string cs = spec.substr(0, bar), dir = spec.substr(bar + 1);
    TnvConfigManager tree(false, Utf8ToString(cs), u"nv_configuration");
    tree.CacheEnabled = false;
    ASSERT_TRUE(tree.IsConnected()) << StringToUtf8(tree.Message.Get());
    const int ready = ::open((dir + "/ready").c_str(), O_WRONLY);
    const int go = ::open((dir + "/go").c_str(), O_RDONLY);
    ASSERT_GE(ready, 0);
    ASSERT_GE(go, 0);
    ASSERT_EQ(::write(ready, "r", 1), 1);
    char c;
    ASSERT_EQ(::read(go, &c, 1), 1);
    for (int i = 0; i < kPaths; ++i)
        ASSERT_TRUE(tree.SetConfigValue(race_path(i), u"Value", Variant(int32_t(i))))
            << StringToUtf8(tree.Message.Get());
    ::close(ready);
    ::close(go);
}

class NodeKey : public BackendTest {};

TEST_P(NodeKey, TwoProcessesCreatingTheSamePathsEndWithOneNodeEach) {
    std::string folder = dir_;
    if (folder.empty()) {
        char tmpl[] = "/tmp/nv-race-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    const std::string ready = folder + "/ready", go = folder + "/go";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // Both ends held open here, so the workers' opens do not block and nothing is lost.
    const int readyFd = ::open(ready.c_str(), O_RDWR);
    const int goFd = ::open(go.c_str(), O_RDWR);
    ASSERT_GE(readyFd, 0);
    ASSERT_GE(goFd, 0);

    ::setenv("NV_NODEKEY_WORKER", (cs_ + "|" + folder).c_str(), 1);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    platform::SpawnRequest req;
    req.program = self;
    req.args = {"--gtest_filter=NodeKeyWorker.Run"};
    pid_t pids[2];
    for (pid_t &pid : pids) {
        int error = 0;
        pid = platform::spawn_process(req, error, -1, true);
        ASSERT_GT(pid, 0) << error;
    }
    ::unsetenv("NV_NODEKEY_WORKER");
    // Both connected: start them together.
    char buf[2];
    for (int got = 0; got < 2;) {
        const ssize_t r = ::read(readyFd, buf, size_t(2 - got));
        ASSERT_GT(r, 0);
        got += int(r);
    }
    ASSERT_EQ(::write(goFd, "gg", 2), 2);
    for (pid_t pid : pids) {
        int status = 0;
        std::string where;
        EXPECT_TRUE(platform::test::WaitChild(pid, std::chrono::seconds(300), status, &where))
            << "a worker did not end; it was at: " << where;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(readyFd);
    ::close(goFd);
    if (dir_.empty())
        std::filesystem::remove_all(folder);

    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME = 'race'"), 1);
    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME LIKE 'p%'"), 7);
    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME LIKE 'n%'"), kPaths);
    // One property per node: the values did not split between duplicates.
    EXPECT_EQ(rows("KEYNAME = 'Value'"), kPaths);
}

TEST_P(NodeKey, MigrationReportsDuplicatesAndAddsTheKeyOnceTheyAreGone) {
    db::Connection c(cs_);
    c.open();
    c.execute("DROP TABLE nv_configuration");
    c.execute("CREATE TABLE nv_configuration (ID VARCHAR(32) NOT NULL PRIMARY KEY, PARENTID "
              "VARCHAR(32), KEYNAME VARCHAR(255), DIMENSION VARCHAR(255), DATATYPE VARCHAR(16), "
              "KEYVALUE TEXT, CHANGEUSER VARCHAR(255), CHANGEDATE DATETIME)");
    const auto insert = [&](const char *id, const char *parent, const char *name,
                            const char *type) {
        c.execute("INSERT INTO nv_configuration (ID, PARENTID, KEYNAME, DATATYPE, KEYVALUE) "
                  "VALUES (:ID, :PARENTID, :KEYNAME, :DATATYPE, '')",
                  {{"ID", id}, {"PARENTID", parent}, {"KEYNAME", name}, {"DATATYPE", type}});
    };
    insert("A1", "", "norvik", "TREE");
    insert("A2", "", "norvik", "TREE");
    insert("B1", "A1", "x", "TREE");
    insert("P1", "A1", "x", "STRING"); // a property of a node's name is no duplicate
    insert("P2", "A1", "v", "STRING");
    insert("P3", "A1", "v", "STRING");

    const std::vector<std::string> found = db::add_configuration_node_key(c);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "(root)/norvik x2");
    try {
        db::create_configuration_schema(c);
        ADD_FAILURE() << "the schema took a table with duplicate nodes";
    } catch (const db::DbError &e) {
        EXPECT_NE(std::string(e.what()).find("(root)/norvik x2"), std::string::npos) << e.what();
    }

    c.execute("DELETE FROM nv_configuration WHERE ID = 'A2'");
    EXPECT_TRUE(db::add_configuration_node_key(c).empty());
    EXPECT_TRUE(db::add_configuration_node_key(c).empty()); // a second run changes nothing
    EXPECT_THROW(insert("A3", "", "norvik", "TREE"), db::DbError);
    EXPECT_THROW(insert("B2", "A1", "x", "TREE"), db::DbError);
    insert("P4", "A1", "v", "STRING"); // properties are not keyed

    // The tree finds the node the key kept and creates below it.
    TnvConfigManager tree(false, cs(), u"nv_configuration");
    EXPECT_TRUE(tree.SetConfigValue(u"/norvik/x/y", u"V", Variant(int32_t(1))));
    EXPECT_EQ(rows("DATATYPE = 'TREE' AND KEYNAME = 'y' AND PARENTID = 'B1'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, NodeKey, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
