// The runner host of the runs' records and the key of their database, on SQLite and MariaDB:
// the host setting (environment over registry over the host name, refused when it cannot name
// a folder); runners started under a new host name each time (containers) count their deaths
// when the host is named, and not otherwise, their records and folders then removed after the
// bound; a data link that names the same database in other words, and a record of the previous
// build, keep the deaths judged.
#include "nvQueueManager_deaths_testing.h"

#include "platform/db/nvDbDataLink.h"
#include "platform/nvRegistryStore.h"
#include "platform/tests/test_util.h"
#include "system/tests/test_env.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace nv;
using namespace queuetest;

namespace {

namespace reg = nv::platform::registry;

TEST(QueueRunnerHost, TheEnvironmentOverTheRegistryOverTheHostNameAndNoFolderNameRefused) {
    platform::test::TempDir dir;
    nv::test::ScopedEnv registry("NORVIK_REGISTRY", dir.path().c_str());
    const auto setRegistry = [](const char16_t *value) {
        reg::Value v = reg::Value::string(u"", value);
        v.name = u"RunnerHost";
        reg::set_value(reg::Root::LocalMachine, u"SOFTWARE\\norvik\\System", std::move(v));
    };
    struct Case {
        const char *env;       // NORVIK_RUNNER_HOST (nullptr: unset)
        const char16_t *value; // RunnerHost in the registry
        std::string host;      // the host; empty: refused
        std::string error;
    };
    const std::string tooLong(300, 'h');
    const Case cases[] = {
        {nullptr, u"", queue_detail::machine_host_name(), ""},
        {nullptr, u"pod-a", "pod-a", ""},
        {"pod-b", u"pod-a", "pod-b", ""},
        {"a..b", u"", "a..b", ""}, // a folder name all the same
        {"", u"pod-a", "",
         "the environment variable NORVIK_RUNNER_HOST is set but empty: name the runner host "
         "there, or remove the variable"},
        {"a/b", u"pod-a", "",
         "the runner host \"a/b\" of the environment variable NORVIK_RUNNER_HOST cannot be a "
         "folder name (it holds a \"/\", a \"\\\" or a control character)"},
        {nullptr, u"..", "",
         "the runner host \"..\" of the registry value RunnerHost of "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System cannot be a folder name (it is \".\" or "
         "\"..\")"},
        {" ", u"", "", "(it is blank)"},
        {"-rf", u"", "", "(it begins with \"-\", which commands take for an option)"},
        {tooLong.c_str(), u"", "", "(it is longer than 255 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        setRegistry(c.value);
        nv::test::ScopedEnv env("NORVIK_RUNNER_HOST", c.env);
        if (!c.host.empty()) {
            EXPECT_EQ(S(TnvQueueManager::RunnerHost()), c.host);
            continue;
        }
        try {
            TnvQueueManager::RunnerHost();
            ADD_FAILURE() << "not refused";
        } catch (const Exception &e) {
            EXPECT_NE(S(e.Message()).find(c.error), std::string::npos) << S(e.Message());
        }
    }
}

class QueueRunHosts : public QueueRuns {
protected:
    void SetUp() override {
        QueueRuns::SetUp();
        limit_ = 1; // a document that kills two runs alone is set aside
    }
    // Runs that die of the poison document, each started by Start: how many died until it
    // went to ERROR (Most when it did not).
    int deathsUntilError(const std::function<Run()> &Start, int Most = 3) {
        int deaths = 0;
        for (; deaths < Most; ++deaths) {
            Run r = Start();
            if (state() == "ERROR")
                break;
            EXPECT_TRUE(take(r)) << S(r.m->Message.Get());
            die(r);
            expire();
        }
        return deaths;
    }
    std::vector<std::string> hostFolders() {
        std::vector<std::string> names;
        if (std::filesystem::exists(records()))
            for (const auto &e : std::filesystem::directory_iterator(records()))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Each run starts in a container of a new host name. With the host named by the setting, its
// deaths count and the poison goes to ERROR after the limit; without it, no death counts (the
// limit that queue/CLAIMS.md states), and the records and host folders of the dead runs go
// once the bound passed (shortened here to none).
TEST_P(QueueRunHosts, ContainersCountTheirDeathsUnderTheNamedHostAndNoFolderStaysBeyondTheBound) {
    int container = 0;
    {
        nv::test::ScopedEnv host("NORVIK_RUNNER_HOST", "pod");
        EXPECT_EQ(deathsUntilError([&] {
                      ++container;
                      return startAs(S(TnvQueueManager::RunnerHost()));
                  }),
                  2);
        EXPECT_EQ(state(), "ERROR");
        EXPECT_EQ(hostFolders(), std::vector<std::string>{"pod"});
    }
    conn_->execute("DELETE FROM nv_queue_claims");
    conn_->execute("DELETE FROM nv_queue_expiries");
    conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', RETRIES = 0");
    std::filesystem::remove_all(records());
    container = 0;
    std::vector<std::string> removed;
    EXPECT_EQ(deathsUntilError([&] {
                  Run r = startAs("container" + std::to_string(++container),
                                  [](TnvQueueSettings &s) { s.RunRecordKeepMs = 0; });
                  for (const String &l : r.m->ConsoleTools->GetIntLog())
                      if (S(l).find(" removed: no run") != std::string::npos)
                          removed.push_back(S(l));
                  return r;
              }),
              3);
    EXPECT_EQ(counted(), 0);
    // Each start removed the record of the run before it, and its host folder.
    EXPECT_EQ(hostFolders(), std::vector<std::string>{"container" + std::to_string(container)});
    ASSERT_EQ(removed.size(), 4u) << ::testing::PrintToString(removed);
    EXPECT_NE(removed[0].find(" removed: no run judged it for 0 s"), std::string::npos)
        << removed[0];
    EXPECT_NE(removed[1].find("container1/ of the records of host container1 removed: no run "
                              "used it for 0 s"),
              std::string::npos)
        << removed[1];
}

// The data link names the same database in other words between two deaths (a pair added on
// the MariaDB server, the file's path written otherwise on SQLite), and a run of the previous
// build left a record under the key of its words: each death is judged.
TEST_P(QueueRunHosts, ADataLinkInOtherWordsAndARecordOfThePreviousBuildKeepTheDeathsJudged) {
    const std::string link = dir_ + "/nvsyscfg.udl";
    const std::string other = GetParam() == Backend::SQLite
                                  ? "Provider=SQLite;Data Source=" + dir_ + "/./system.db;"
                                  : cs_ + ";Option=0";
    int run = 0;
    EXPECT_EQ(deathsUntilError([&] {
                  db::DataLink::write(link, ++run % 2 ? cs_ : other);
                  return startAs("host0", [&](TnvQueueSettings &s) {
                      s.ConnectionString = Utf8ToString("File Name=" + link);
                  });
              }),
              2);
    EXPECT_EQ(state(), "ERROR");
    // The previous build keyed the database by its connection target.
    conn_->execute("DELETE FROM nv_queue_claims");
    conn_->execute("UPDATE nv_queue SET STATE = 'PROCESSING' WHERE ID = 'P'");
    conn_->execute("INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES "
                   "('P', 'old', 'old#1/alone', 0, 0)");
    const std::string host = records() + "host0/";
    std::filesystem::remove_all(records());
    std::filesystem::create_directories(host);
    queue_detail::RecordText old;
    old.Owner = "old";
    old.Claims.push_back({queue_detail::record_scope_key(db::connection_target(cs_), "nv_queue"),
                          "P", "old#1/alone"});
    std::ofstream(host + "1-0000abcd.lock") << "";
    std::ofstream(host + "1-0000abcd.run") << queue_detail::format_run_record(old);
    Run next = start(0);
    EXPECT_EQ(counted(), 1);
    EXPECT_EQ(state(), "IDLE");
    bool said = false;
    for (const String &l : next.m->ConsoleTools->GetIntLog())
        said = said || S(l).find("claim of document P by old taken back: its run ended without "
                                 "saying so while working on it alone (deaths counted: 1)") !=
                           std::string::npos;
    EXPECT_TRUE(said);
    end(next, "the test ends");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueRunHosts,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
