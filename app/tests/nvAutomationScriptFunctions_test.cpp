// The queue functions of batch scripts with runners side by side, on SQLite and MariaDB:
// runner processes take one document at a time through ClaimWaitingDocument and finish it
// with FinishQueueDocument, the way examples/export.nva does; one is killed while it holds a
// document, which another runner then takes over and finishes once.
#include "app/nvAutomationScriptFunctions.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/tests/test_util.h"
#include "platform/tests/worker_process.h"
#include "queue/nvQueueManager.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace nv {
namespace {

std::string scriptEnv(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

int64_t scriptNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "<ms> <what> <id>" appended to the runner's event file at once.
void scriptEvent(int fd, const std::string &what, const std::string &id) {
    const std::string line = std::to_string(scriptNowMs()) + " " + what + " " + id + "\n";
    if (::write(fd, line.data(), line.size()) < 0)
        std::exit(4);
}

} // namespace

// A runner of the script functions: takes documents one at a time until none waits and none is
// in processing. With NV_SCRIPT_HOLD it keeps its first document, says so and waits to be
// killed.
TEST(QueueScriptWorker, Runner) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    engine::Engine e;
    e.AddLibrary(TnvAutomationScriptFunctions::Library());
    const auto call = [&](const char16_t *name, std::vector<Variant> args) {
        const engine::MethodDef *f = e.FindFunction(name);
        if (!f)
            std::exit(5);
        Variant result;
        engine::CallContext ctx(e, args.data(), static_cast<int>(args.size()), &result, nullptr);
        f->Fn(ctx);
        return result;
    };
    const int fd = ::open(scriptEnv("NV_SCRIPT_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const bool hold = !scriptEnv("NV_SCRIPT_HOLD").empty();
    for (;;) {
        String id;
        bool drained = false;
        platform::test::WaitUntil(
            [&] {
                id = VarToStr(call(u"ClaimWaitingDocument", {}));
                if (!id.empty())
                    return true;
                drained =
                    call(u"GetQueueDocumentCount", {Variant(int32_t{nvQS_Idle})}).AsInteger() ==
                        0 &&
                    call(u"GetQueueDocumentCount", {Variant(int32_t{nvQS_Processing})})
                            .AsInteger() == 0;
                return drained;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(10));
        if (drained)
            break;
        const std::string doc = StringToUtf8(id);
        scriptEvent(fd, "claim", doc);
        if (hold) {
            scriptEvent(fd, "holding", doc);
            for (;;)
                ::pause();
        }
        if (call(u"FinishQueueDocument", {Variant(id), Variant(int32_t{nvQS_Export})}).AsBoolean())
            scriptEvent(fd, "finish", doc);
    }
    ::close(fd);
    TnvAutomationScriptFunctions::SetConsoleTools(nullptr); // closes the run's queue connection
    std::exit(0);
}

namespace {

enum class ScriptBackend { SQLite, MariaDB };

constexpr int kScriptDocs = 12;
constexpr int kScriptLeaseSeconds = 2;

class QueueScriptRunners : public ::testing::TestWithParam<ScriptBackend> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvbatch_queuescript_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys" / "cfg");
        const bool sqlite = GetParam() == ScriptBackend::SQLite;
        if (sqlite) {
            cs_ = "Provider=SQLite;Data Source=" + (root_ / "sys" / "system.db").string();
        } else {
            try {
                cs_ = db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        db::DataLink::write((root_ / "sys" / "cfg" / "nvsyscfg.udl").string(), cs_);
        // The claim settings of the installation: a short lease, renewed every third of it.
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DatabaseType\"=\"" << (sqlite ? "SQLITE" : "MYSQL") << "\"\r\n"
            << "\"ClaimLeaseSeconds\"=dword:0000000" << kScriptLeaseSeconds << "\r\n";
        conn_ = std::make_unique<db::Connection>(cs_);
        conn_->open();
        conn_->execute("DROP TABLE IF EXISTS nv_queue");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_claims");
        db::create_queue_schema(*conn_);
        db::create_configuration_schema(*conn_);
        db::create_document_log_schema(*conn_);
        db::Transaction tx(*conn_);
        db::Query put(*conn_, "INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,"
                              "CREATIONDATE,BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,:ID,0)");
        for (int i = 0; i < kScriptDocs; ++i)
            put.bind("ID", db::Value("S" + std::to_string(100 + i))).execute();
        tx.commit();
    }
    void TearDown() override {
        conn_.reset();
        fs::remove_all(root_);
    }
    pid_t spawn(const std::string &name, bool hold) {
        platform::test::WorkerSpawn w{"QueueScriptWorker.Runner", {}, true, {}};
        w.Env = {"NV_SCRIPT_WORKER=1", "NORVIK_REGISTRY=" + (root_ / "reg").string(),
                 "NV_SCRIPT_OUT=" + (root_ / (name + ".log")).string()};
        if (hold)
            w.Env.push_back("NV_SCRIPT_HOLD=1");
        const pid_t p = platform::test::SpawnWorker(w);
        EXPECT_GT(p, 0);
        return p;
    }
    // The runner's events: (ms, what, id).
    struct Event {
        int64_t ms;
        std::string what, id;
    };
    std::vector<Event> events(const std::string &name) {
        std::vector<Event> r;
        std::ifstream in(root_ / (name + ".log"));
        for (Event ev; in >> ev.ms >> ev.what >> ev.id;)
            r.push_back(ev);
        return r;
    }
    std::string cell(const std::string &col, const std::string &id) {
        return conn_
            ->query("SELECT " + col + " FROM nv_queue WHERE ID = :ID AND SUBID = 0",
                    {{"ID", db::Value(id)}})
            .value(size_t{0})
            .as_text();
    }

    fs::path root_;
    std::string cs_;
    std::unique_ptr<db::Connection> conn_;
};

TEST_P(QueueScriptRunners, AKilledRunnersDocumentIsTakenOverAndFinishedOnce) {
    const pid_t victim = spawn("victim", true);
    std::string held;
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            for (const Event &ev : events("victim"))
                if (ev.what == "holding")
                    held = ev.id;
            return !held.empty();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(10)));
    const pid_t steady1 = spawn("steady1", false), steady2 = spawn("steady2", false);
    // Killed while it holds the document (its claim is renewed until then).
    ::kill(victim, SIGKILL);
    const int64_t killedAt = scriptNowMs();
    EXPECT_EQ(platform::test::WaitWorker(victim), -1);
    EXPECT_EQ(platform::test::WaitWorker(steady1), 0);
    EXPECT_EQ(platform::test::WaitWorker(steady2), 0);

    std::map<std::string, int> finishes;
    int64_t takenOverAt = 0;
    for (const char *name : {"steady1", "steady2"})
        for (const Event &ev : events(name)) {
            finishes[ev.id] += ev.what == "finish";
            if (ev.what == "claim" && ev.id == held)
                takenOverAt = ev.ms;
        }
    for (int i = 0; i < kScriptDocs; ++i) {
        const std::string id = "S" + std::to_string(100 + i);
        EXPECT_EQ(finishes[id], 1) << id;
        EXPECT_EQ(cell("STATE", id), "EXPORT") << id;
    }
    // Taken back once by a sweep after the kill, then claimed by another runner.
    EXPECT_EQ(cell("RETRIES", held), "1");
    EXPECT_GT(takenOverAt, killedAt);
    RecordProperty("takeover_ms", std::to_string(takenOverAt - killedAt));
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims").value(size_t{0}).as_int64(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptRunners,
                         ::testing::Values(ScriptBackend::SQLite, ScriptBackend::MariaDB),
                         [](const auto &info) {
                             return info.param == ScriptBackend::SQLite ? "SQLite" : "MariaDB";
                         });

} // namespace
} // namespace nv
