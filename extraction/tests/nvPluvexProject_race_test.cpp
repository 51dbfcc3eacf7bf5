// Several processes on one project, on SQLite and on MariaDB: runners that load a project
// without ids end with one id per node, and loaders beside a saver see whole versions only.
#include "nvPluvexProject_testing.h"

#include "platform/nvProcess.h"
#include "platform/tests/test_util.h"

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace nv;
using namespace pluvextest;

namespace {

const char *const kRaceEnv = "NV_PLUVEX_RACE_WORKER";
constexpr int kRaceSaves = 16;
constexpr int kRaceLoads = 24;
const String kRaceForms[] = {u"FA", u"FB", u"FC"};

// The version a loaded project shows: "v1" or "v2" when every part says so, else "mixed".
std::string race_version(const TnvPluvexProject &P) {
    std::set<String> seen{P.Notes};
    for (const auto &form : P.Forms) {
        seen.insert(form.Description);
        for (const auto &field : form.Fields)
            seen.insert(field.Description);
    }
    if (seen.size() != 1 || P.Forms.size() != 3)
        return "mixed";
    return u8(*seen.begin());
}

// Makes every part of the project say Version and marks the fields changed.
void race_mark(TnvPluvexProject &P, const String &Version) {
    P.Notes = Version;
    for (auto &form : P.Forms) {
        form.Description = Version;
        for (auto &field : form.Fields) {
            field.Description = Version;
            field.Changed = true;
        }
    }
}

// Worker mode: NV_PLUVEX_RACE_WORKER=<role>|<connection>|<folder>; skipped in a normal run.
// It connects, says it is ready, waits for the start signal and then plays its role:
// "ids" loads once and writes the ids it got, "load" loads repeatedly and fails on a mixed
// version, "save" alternates the two versions.
TEST(PluvexRaceWorker, Run) {
    const char *arg = std::getenv(kRaceEnv);
    if (!arg)
        GTEST_SKIP() << "worker mode only";
    std::stringstream spec(arg);
    std::string role, cs, folder;
    std::getline(spec, role, '|');
    std::getline(spec, cs, '|');
    std::getline(spec, folder, '|');
    TnvConfigDbSettings settings;
    settings.ReconnectDelayMs = 0;
    settings.ConnectionString = Utf8ToString(cs);
    ScopedSeamOverride<TnvConfigSeams> seams(ConfigSeams(), [settings](TnvConfigSeams &s) {
        s.DbSettingsReader = [settings] { return settings; };
    });
    {
        TnvConfigManager probe(true, String(), u"nv_configuration");
        ASSERT_TRUE(probe.IsConnected()) << u8(probe.Message.Get());
    }
    const int ready = ::open((folder + "/ready").c_str(), O_WRONLY);
    const int go = ::open((folder + "/go").c_str(), O_RDONLY);
    ASSERT_GE(ready, 0);
    ASSERT_GE(go, 0);
    ASSERT_EQ(::write(ready, "r", 1), 1);
    char c;
    ASSERT_EQ(::read(go, &c, 1), 1);
    TnvPluvexTools tools;
    if (role == "ids") {
        TnvPluvexProject p;
        ASSERT_TRUE(tools.LoadProject(u"Race", p, false, true, false)) << u8(tools.Message);
        std::ofstream out(folder + "/ids." + std::to_string(::getpid()));
        out << p.Id.Str();
        for (const auto &form : p.Forms)
            out << " " << form.Id.Str();
    } else if (role == "load") {
        for (int i = 0; i < kRaceLoads; ++i) {
            TnvPluvexProject p;
            ASSERT_TRUE(tools.LoadProject(u"Race", p, false, true, false)) << u8(tools.Message);
            const std::string v = race_version(p);
            ASSERT_TRUE(v == "v1" || v == "v2") << "load " << i << " saw " << v;
        }
    } else {
        for (int i = 0; i < kRaceSaves; ++i) {
            TnvPluvexProject p;
            ASSERT_TRUE(tools.LoadProject(u"Race", p, false, true, false)) << u8(tools.Message);
            race_mark(p, i % 2 ? u"v1" : u"v2");
            ASSERT_TRUE(tools.SaveProject(p)) << u8(tools.Message);
        }
    }
    ::close(ready);
    ::close(go);
}

class ProjectRace : public StoreTest {
protected:
    // Starts the workers (role of each), lets them go together and waits for them; true when
    // every worker passed.
    bool RunWorkers(const std::vector<std::string> &Roles) {
        const std::string ready = dir_ + "/ready", go = dir_ + "/go";
        ::unlink(ready.c_str());
        ::unlink(go.c_str());
        EXPECT_EQ(::mkfifo(ready.c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo(go.c_str(), 0600), 0);
        // Both ends held open here, so the workers' opens do not block and nothing is lost.
        const int readyFd = ::open(ready.c_str(), O_RDWR);
        const int goFd = ::open(go.c_str(), O_RDWR);
        EXPECT_GE(readyFd, 0);
        EXPECT_GE(goFd, 0);
        platform::SpawnRequest req;
        req.program = Self();
        req.args = {"--gtest_filter=PluvexRaceWorker.Run"};
        std::vector<pid_t> pids;
        for (const std::string &role : Roles) {
            ::setenv(kRaceEnv, (role + "|" + cs_ + "|" + dir_).c_str(), 1);
            int error = 0;
            const pid_t pid = platform::spawn_process(req, error, -1, true);
            EXPECT_GT(pid, 0) << error;
            if (pid > 0)
                pids.push_back(pid);
        }
        ::unsetenv(kRaceEnv);
        // All connected: start them together. A worker that died before saying ready shows
        // as a failed exit below; its missing byte must not block the test.
        char buf[16];
        for (size_t got = 0; got < pids.size();) {
            pollfd pfd{readyFd, POLLIN, 0};
            if (::poll(&pfd, 1, 500) == 1) {
                const ssize_t r = ::read(readyFd, buf, std::min(sizeof buf, pids.size() - got));
                if (r <= 0)
                    break;
                got += size_t(r);
                continue;
            }
            int code = 0;
            bool dead = false;
            for (pid_t pid : pids)
                dead |= platform::wait_process_for(pid, 0, code);
            if (dead) {
                ADD_FAILURE() << "a worker ended before it was ready";
                break;
            }
        }
        const std::string gos(pids.size(), 'g');
        EXPECT_EQ(::write(goFd, gos.data(), gos.size()), ssize_t(gos.size()));
        bool ok = true;
        for (pid_t pid : pids) {
            int status = 0;
            std::string where;
            const bool ended =
                platform::test::WaitChild(pid, std::chrono::seconds(300), status, &where);
            EXPECT_TRUE(ended) << "a worker did not end; it was at: " << where;
            ok &= ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::close(readyFd);
        ::close(goFd);
        return ok;
    }
};

} // namespace

TEST_P(ProjectRace, RunnersLoadingAProjectWithoutIdsStoreOneIdEach) {
    SetText(ProjectNode(u"Race"), u"Name", u"Race");
    for (const String &f : kRaceForms)
        SetText(FormNode(u"Race", f), u"Description", u"form");
    ASSERT_TRUE(RunWorkers(std::vector<std::string>(8, "ids")));
    EXPECT_EQ(Count("KEYNAME = 'Id'"), 4);
    std::set<std::string> seen;
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind("ids.", 0) != 0)
            continue;
        ++files;
        std::ifstream in(e.path());
        std::string line;
        std::getline(in, line);
        seen.insert(line);
    }
    EXPECT_EQ(files, 8);
    ASSERT_EQ(seen.size(), 1u) << "the runners got different ids";
    std::string expected = Get(ProjectNode(u"Race"), u"Id");
    for (const String &f : kRaceForms)
        expected += " " + Get(FormNode(u"Race", f), u"Id");
    EXPECT_EQ(*seen.begin(), expected);
}

TEST_P(ProjectRace, LoadersBesideASaverSeeWholeVersionsOnly) {
    SetText(ProjectNode(u"Race"), u"Name", u"Race");
    for (const String &f : kRaceForms)
        for (const char16_t *field : {u"X", u"Y", u"Z"})
            SetText(FieldNode(u"Race", f, field), u"Description", u"v1");
    TnvPluvexTools tools;
    TnvPluvexProject p;
    ASSERT_TRUE(tools.LoadProject(u"Race", p, false, true, false)) << u8(tools.Message);
    race_mark(p, u"v1");
    ASSERT_TRUE(tools.SaveProject(p)) << u8(tools.Message);
    EXPECT_TRUE(RunWorkers({"save", "load", "load", "load", "load"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ProjectRace,
                         ::testing::Values(StoreBackend::SQLite, StoreBackend::MariaDB),
                         StoreBackendName);
