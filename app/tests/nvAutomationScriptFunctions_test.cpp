// The queue functions of batch scripts with runners side by side, on SQLite and MariaDB:
// runner processes take one document at a time through ClaimWaitingDocument and finish it
// with FinishQueueDocument, the way examples/export.nva does; one is killed while it holds a
// document, which another runner then takes over and finishes once. A runner stopped past its
// lease saves and finishes through the document object after another runner took its document
// over: both are refused, and the finished document carries the other runner's work.
#include "app/nvAutomationScriptFunctions.h"
#include "config/nvConsoleTools.h"
#include "document/nvDocument.h"
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/tests/test_util.h"
#include "platform/tests/worker_process.h"
#include "queue/nvQueueManager.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The script functions called the way a script calls them (a worker exits with 5 when one is
// missing).
class ScriptFunctionCaller {
public:
    ScriptFunctionCaller() { e_.AddLibrary(TnvAutomationScriptFunctions::Library()); }
    Variant operator()(const char16_t *Name, std::vector<Variant> Args) {
        const engine::MethodDef *f = e_.FindFunction(Name);
        if (!f)
            std::exit(5);
        Variant result;
        engine::CallContext ctx(e_, Args.data(), static_cast<int>(Args.size()), &result, nullptr);
        f->Fn(ctx);
        return result;
    }

private:
    engine::Engine e_;
};

// Runs Body as one run of scripts (the end of the run closes its queue connection) with the
// script functions and the worker's event file NV_SCRIPT_OUT, and ends the worker process
// with Body's code.
[[noreturn]] void runWorker(const std::function<int(ScriptFunctionCaller &, int)> &Body) {
    int code = 0;
    {
        TnvAutomationScriptFunctions::RunScope run(nullptr);
        ScriptFunctionCaller call;
        const int fd =
            ::open(scriptEnv("NV_SCRIPT_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        code = Body(call, fd);
        ::close(fd);
    }
    std::exit(code);
}

// Claims the next waiting document into Id, as a script loop does; true once none waits and
// none is in processing.
bool claimNextOrDrained(ScriptFunctionCaller &call, String &Id) {
    bool drained = false;
    platform::test::WaitUntil(
        [&] {
            Id = VarToStr(call(u"ClaimWaitingDocument", {}));
            // Processing first: a document another runner's sweep returns to waiting between
            // the two counts is counted as waiting then, never missed by both.
            drained =
                Id.empty() &&
                call(u"GetQueueDocumentCount", {Variant(int32_t{nvQS_Processing})}).AsInteger() ==
                    0 &&
                call(u"GetQueueDocumentCount", {Variant(int32_t{nvQS_Idle})}).AsInteger() == 0;
            return !Id.empty() || drained;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(10));
    return drained;
}

// Claims one document (the worker exits with 6 when none comes).
String claimOne(ScriptFunctionCaller &call) {
    String id;
    if (!platform::test::WaitUntil(
            [&] { return !(id = VarToStr(call(u"ClaimWaitingDocument", {}))).empty(); },
            std::chrono::seconds(60), std::chrono::milliseconds(10)))
        std::exit(6);
    return id;
}

} // namespace

// A runner of the script functions: takes documents one at a time until none waits and none is
// in processing. With NV_SCRIPT_HOLD it keeps its first document, says so and waits to be
// killed.
TEST(QueueScriptWorker, Runner) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    runWorker([](ScriptFunctionCaller &call, int fd) {
        const bool hold = !scriptEnv("NV_SCRIPT_HOLD").empty();
        for (String id; !claimNextOrDrained(call, id);) {
            const std::string doc = StringToUtf8(id);
            scriptEvent(fd, "claim", doc);
            if (hold) {
                scriptEvent(fd, "holding", doc);
                for (;;)
                    ::pause();
            }
            if (call(u"FinishQueueDocument", {Variant(id), Variant(int32_t{nvQS_Export})})
                    .AsBoolean())
                scriptEvent(fd, "finish", doc);
        }
        return 0;
    });
}

// A runner that saves through the document object: claims a document, loads it and says so,
// waits for the file NV_SCRIPT_GO, loads the document again, asks whether it still holds its
// claim, sets the field "Worker" to NV_SCRIPT_NAME, saves and finishes it, and says how each
// went.
TEST(QueueScriptWorker, Saver) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    runWorker([](ScriptFunctionCaller &call, int fd) {
        const String id = claimOne(call);
        const std::string doc = StringToUtf8(id);
        {
            TnvDocument d;
            if (!d.LoadFromQueue(StringToAnsi(id)))
                std::exit(7);
            scriptEvent(fd, "loaded", doc);
            if (!platform::test::WaitUntil([] { return fs::exists(scriptEnv("NV_SCRIPT_GO")); },
                                           std::chrono::seconds(120),
                                           std::chrono::milliseconds(10)))
                std::exit(8);
            // After a server outage the first statement on the old connection fails and rebuilds
            // it.
            if (!platform::test::WaitUntil([&] { return d.LoadFromQueue(StringToAnsi(id)); },
                                           std::chrono::seconds(60), std::chrono::milliseconds(50)))
                std::exit(9);
            scriptEvent(
                fd, call(u"QueueDocumentClaimed", {Variant(id)}).AsBoolean() ? "claimed" : "lost",
                doc);
            d.SetField(u"Worker", u"Worker", Variant(Utf8ToString(scriptEnv("NV_SCRIPT_NAME"))));
            bool saved = false;
            try {
                saved = d.SaveToQueue(true, nvTM_Copy, u"saver");
            } catch (const std::exception &) {
            }
            scriptEvent(fd, saved ? "saved" : "save-refused", doc);
        }
        const bool finished =
            call(u"FinishQueueDocument", {Variant(id), Variant(int32_t{nvQS_Export})}).AsBoolean();
        scriptEvent(fd, finished ? "finished" : "finish-refused", doc);
        return 0;
    });
}

// A script that puts the waiting document S100 into processing through the document object
// (its State set, SaveToQueue), frees the object, works until the file NV_SCRIPT_GO exists,
// then asks whether it still holds its claim and finishes it, as state changes by a script do.
TEST(QueueScriptWorker, StateSaver) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    runWorker([](ScriptFunctionCaller &call, int fd) {
        {
            TnvDocument d;
            if (!d.LoadFromQueue("S100"))
                std::exit(7);
            d.Document.State = nvQS_Processing;
            if (!d.SaveToQueue(true, nvTM_Copy, u"state-save"))
                std::exit(8);
        }
        scriptEvent(fd, "saved", "S100");
        if (!platform::test::WaitUntil([] { return fs::exists(scriptEnv("NV_SCRIPT_GO")); },
                                       std::chrono::seconds(120), std::chrono::milliseconds(10)))
            std::exit(9);
        scriptEvent(
            fd, call(u"QueueDocumentClaimed", {Variant(u"S100")}).AsBoolean() ? "claimed" : "lost",
            "S100");
        const bool finished =
            call(u"FinishQueueDocument", {Variant(u"S100"), Variant(int32_t{nvQS_Export})})
                .AsBoolean();
        scriptEvent(fd, finished ? "finished" : "finish-refused", "S100");
        return 0;
    });
}

// A runner whose work on each document (1.2 s) lasts longer than the server keeps an idle
// session (its connection string sets wait_timeout to 1 s): takes documents one at a time
// until none waits and none is in processing, or (NV_SCRIPT_END_AFTER) ends after its first.
TEST(QueueScriptWorker, IdleRunner) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    runWorker([](ScriptFunctionCaller &call, int fd) {
        for (String id; !claimNextOrDrained(call, id);) {
            const std::string doc = StringToUtf8(id);
            scriptEvent(fd, "claim", doc);
            const auto done = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
            platform::test::WaitUntil([&] { return std::chrono::steady_clock::now() >= done; },
                                      std::chrono::seconds(10), std::chrono::milliseconds(50));
            const bool finished =
                call(u"FinishQueueDocument", {Variant(id), Variant(int32_t{nvQS_Export})})
                    .AsBoolean();
            scriptEvent(fd, finished ? "finish" : "failed", doc);
            if (!scriptEnv("NV_SCRIPT_END_AFTER").empty())
                break;
        }
        return 0;
    });
}

// A runner cut off from the server for longer than its lease (1 s) while it holds a document:
// its installation reaches the server through a relay of its own, which it cuts for 2.5 s
// before the finish. The finish fails after its repeats, the run's log has an error line with
// the reason (and counts it), and once the path is back the runner returns the document it
// gave up to waiting.
TEST(QueueScriptWorker, CutRunner) {
    if (scriptEnv("NV_SCRIPT_WORKER").empty())
        GTEST_SKIP() << "runs as a worker process only";
    runWorker([](ScriptFunctionCaller &call, int fd) {
        const fs::path root = scriptEnv("NV_SCRIPT_ROOT");
        db::test::TcpRelay relay(std::atoi(scriptEnv("NV_SCRIPT_PORT").c_str()));
        db::DataLink::write((root / "sys" / "cfg" / "nvsyscfg.udl").string(),
                            relay.through(scriptEnv("NV_SCRIPT_CS")));
        TnvConsoleTools runLog;
        runLog.LogToFile = false;
        TnvConsoleTools::RunLogScope scope(&runLog);
        const String id = claimOne(call);
        const std::string doc = StringToUtf8(id);
        const uint64_t problems = TnvConsoleTools::RunLogProblems();
        // Cut until the finish has answered: longer than the lease, however long the finish's
        // repeats take on a loaded machine.
        relay.cut(std::chrono::minutes(10));
        const bool finished =
            call(u"FinishQueueDocument", {Variant(id), Variant(int32_t{nvQS_Export})}).AsBoolean();
        relay.cut(std::chrono::milliseconds(0));
        scriptEvent(fd, finished ? "finished" : "failed", doc);
        for (const String &line : runLog.GetIntLog())
            if (line.find(u"FinishQueueDocument(" + id + u") failed: ") != String::npos)
                scriptEvent(fd, "logged", doc);
        if (TnvConsoleTools::RunLogProblems() > problems)
            scriptEvent(fd, "counted", doc);
        // Back on its path, the runner's renewal returns the document it gave up.
        const bool back = platform::test::WaitUntil(
            [&] {
                try {
                    return call(u"GetQueueDocumentCount", {Variant(int32_t{nvQS_Idle})})
                               .AsInteger() == 1;
                } catch (const std::exception &) {
                    return false;
                }
            },
            std::chrono::seconds(60), std::chrono::milliseconds(20));
        scriptEvent(fd, back ? "returned" : "withheld", doc);
        return 0;
    });
}

namespace {

enum class ScriptBackend { SQLite, MariaDB };

constexpr int kScriptDocs = 12;
// The runners' lease: a runner stopped for a second (a loaded machine, or the test freezer)
// still renews within it.
constexpr int kScriptLeaseSeconds = 3;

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
                server_ = ownServer_ ? &db::test::MariaDbServer::own()
                                     : &db::test::MariaDbServer::shared();
                cs_ = server_->connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        db::DataLink::write((root_ / "sys" / "cfg" / "nvsyscfg.udl").string(), cs_ + linkSuffix_);
        // The claim settings of the installation: a short lease, renewed every third of it.
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DatabaseType\"=\"" << (sqlite ? "SQLITE" : "MYSQL") << "\"\r\n"
            << "\"ClaimLeaseSeconds\"=dword:0000000" << leaseSeconds_ << "\r\n"
            << systemValues_;
        conn_ = std::make_unique<db::Connection>(cs_);
        conn_->open();
        conn_->execute("DROP TABLE IF EXISTS nv_queue");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_claims");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_runners");
        conn_->execute("DROP TABLE IF EXISTS nv_queue_expiries");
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
    pid_t spawn(const std::string &name, bool hold, const char *worker = "Runner",
                const std::vector<std::string> &env = {}) {
        platform::test::WorkerSpawn w{std::string("QueueScriptWorker.") + worker, {}, true, {}};
        w.Env = {"NV_SCRIPT_WORKER=1", "NORVIK_REGISTRY=" + (root_ / "reg").string(),
                 "NV_SCRIPT_OUT=" + (root_ / (name + ".log")).string(), "NV_SCRIPT_NAME=" + name,
                 "NV_SCRIPT_GO=" + (root_ / (name + ".go")).string()};
        w.Env.insert(w.Env.end(), env.begin(), env.end());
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
    // The last event of the runner about id; empty before its first.
    std::string last(const std::string &name) {
        const std::vector<Event> all = events(name);
        return all.empty() ? std::string() : all.back().what;
    }
    void go(const std::string &name) { std::ofstream(root_ / (name + ".go")) << "go"; }
    std::string cell(const std::string &col, const std::string &id) {
        return conn_
            ->query("SELECT " + col + " FROM nv_queue WHERE ID = :ID AND SUBID = 0",
                    {{"ID", db::Value(id)}})
            .value(size_t{0})
            .as_text();
    }
    // Runner A, late past its lease, had its save and finish refused; B's save and finish of
    // document S100 went through, and the finished document carries B's field, none of A's.
    void ExpectTheLateRunnerRefusedAndTheOthersWorkKept() {
        const auto whats = [&](const std::string &name) {
            std::string all;
            for (const Event &ev : events(name))
                all += ev.what + " ";
            return all;
        };
        EXPECT_EQ(whats("A"), "loaded lost save-refused finish-refused ");
        EXPECT_EQ(whats("B"), "loaded claimed saved finished ");
        EXPECT_EQ(cell("STATE", "S100"), "EXPORT");
        const std::string meta = cell("METADATA", "S100");
        EXPECT_NE(meta.find(">B</Worker>"), std::string::npos) << meta;
        EXPECT_EQ(meta.find(">A</Worker>"), std::string::npos) << meta;
    }

    fs::path root_;
    std::string cs_;
    std::unique_ptr<db::Connection> conn_;
    bool ownServer_ = false; // a server of this program's own, which a test may restart
    std::string linkSuffix_; // more of the data link's connection string
    int leaseSeconds_ = kScriptLeaseSeconds;
    std::string systemValues_; // more lines of the System key
    db::test::MariaDbServer *server_ = nullptr;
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

// Runner A claims the document and is stopped (SIGSTOP) past its lease; B takes it over and
// reads it; A resumes, reads it again, sets a field, saves through the document object and
// finishes: both refused, nothing of A's in the row. B's save and finish go through.
TEST_P(QueueScriptRunners, AStoppedRunnersSaveAndFinishAreRefusedAfterATakeOver) {
    conn_->execute("DELETE FROM nv_queue WHERE ID <> 'S100'");
    const pid_t a = spawn("A", false, "Saver");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return last("A") == "loaded"; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(10)));
    ASSERT_EQ(::kill(a, SIGSTOP), 0);
    // Stopped until its claim ran out by the database clock.
    const std::string now = db::clock_ms_expression(conn_->database_type());
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            return conn_
                       ->query("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = 'S100' AND "
                               "EXPIRES < " +
                               now)
                       .value(size_t{0})
                       .as_int64() == 1;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20)));
    const pid_t b = spawn("B", false, "Saver");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return last("B") == "loaded"; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(10)));
    go("A");
    ASSERT_EQ(::kill(a, SIGCONT), 0);
    EXPECT_EQ(platform::test::WaitWorker(a), 0);
    go("B");
    EXPECT_EQ(platform::test::WaitWorker(b), 0);
    ExpectTheLateRunnerRefusedAndTheOthersWorkKept();
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims").value(size_t{0}).as_int64(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptRunners,
                         ::testing::Values(ScriptBackend::SQLite, ScriptBackend::MariaDB),
                         [](const auto &info) {
                             return info.param == ScriptBackend::SQLite ? "SQLite" : "MariaDB";
                         });

// The same with runner A slowed by a server outage longer than the lease instead of SIGSTOP.
class QueueScriptOutage : public QueueScriptRunners {
protected:
    QueueScriptOutage() { ownServer_ = true; }
};

TEST_P(QueueScriptOutage, ARunnerCutOffPastItsLeaseHasItsSaveAndFinishRefused) {
    conn_->execute("DELETE FROM nv_queue WHERE ID <> 'S100'");
    const pid_t a = spawn("A", false, "Saver");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return last("A") == "loaded"; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(10)));
    conn_.reset();
    // Away for longer than a lease after A's last renewal, which came before the stop.
    server_->restart([] {
        const auto back = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kScriptLeaseSeconds * 1000 + 1000);
        platform::test::WaitUntil([&] { return std::chrono::steady_clock::now() >= back; },
                                  std::chrono::seconds(60), std::chrono::milliseconds(50));
    });
    conn_ = std::make_unique<db::Connection>(cs_);
    conn_->open();
    const pid_t b = spawn("B", false, "Saver");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return last("B") == "loaded"; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(10)));
    go("A");
    EXPECT_EQ(platform::test::WaitWorker(a), 0);
    go("B");
    EXPECT_EQ(platform::test::WaitWorker(b), 0);
    ExpectTheLateRunnerRefusedAndTheOthersWorkKept();
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptOutage, ::testing::Values(ScriptBackend::MariaDB),
                         [](const auto &) { return std::string("MariaDB"); });

// A server that closes sessions idle for a second, and runners whose work on each document
// takes longer: a runner's finishes go through (its connection is checked after the pause,
// and a write whose session the server closed is made again), and so do those of runners that
// end after their document; no document is left claimed or in ERROR.
class QueueScriptIdle : public QueueScriptRunners {
protected:
    QueueScriptIdle() { linkSuffix_ = ";INITSTMT=SET SESSION wait_timeout=1"; }
    std::string whats(const std::string &name) {
        std::string all;
        for (const Event &ev : events(name))
            all += ev.what + " ";
        return all;
    }
};

TEST_P(QueueScriptIdle, WorkLongerThanTheServersIdleTimeoutStillFinishes) {
    conn_->execute("DELETE FROM nv_queue WHERE ID NOT IN ('S100', 'S101', 'S102', 'S103')");
    // One runner, three documents one after another.
    conn_->execute("UPDATE nv_queue SET STATE = 'ONHOLD' WHERE ID = 'S103'");
    EXPECT_EQ(platform::test::WaitWorker(spawn("one", false, "IdleRunner")), 0);
    EXPECT_EQ(whats("one"), "claim finish claim finish claim finish ");
    // A runner that ends after its document.
    conn_->execute("UPDATE nv_queue SET STATE = 'IDLE' WHERE ID = 'S103'");
    EXPECT_EQ(
        platform::test::WaitWorker(spawn("single", false, "IdleRunner", {"NV_SCRIPT_END_AFTER=1"})),
        0);
    EXPECT_EQ(whats("single"), "claim finish ");
    for (const char *id : {"S100", "S101", "S102", "S103"}) {
        EXPECT_EQ(cell("STATE", id), "EXPORT") << id;
        EXPECT_EQ(cell("RETRIES", id), "0") << id;
    }
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims WHERE TOKEN IS NOT NULL")
                  .value(size_t{0})
                  .as_int64(),
              0);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptIdle, ::testing::Values(ScriptBackend::MariaDB),
                         [](const auto &) { return std::string("MariaDB"); });

// A script puts a document into processing through the document object and works on it for
// two leases after freeing the object: its run holds and renews the claim the save took, so
// another runner, which finishes every other document meanwhile, never takes it; the script
// finishes it. The lease is the runners' usual one: a shorter one could run out on a loaded
// machine between two renewals, and the other runner would take the document rightly.
class QueueScriptRoad : public QueueScriptRunners {};

TEST_P(QueueScriptRoad, ADocumentSavedIntoProcessingStaysTheScriptsForTheWholeRun) {
    const pid_t saver = spawn("saver", false, "StateSaver");
    ASSERT_TRUE(platform::test::WaitUntil([&] { return last("saver") == "saved"; },
                                          std::chrono::seconds(60), std::chrono::milliseconds(10)));
    const auto saved = std::chrono::steady_clock::now();
    const pid_t other = spawn("other", false);
    // Two leases after the save, and the other runner done with every other document.
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            return std::chrono::steady_clock::now() - saved >=
                       std::chrono::seconds(2 * leaseSeconds_) &&
                   conn_->query("SELECT COUNT(*) FROM nv_queue WHERE STATE = 'EXPORT'")
                           .value(size_t{0})
                           .as_int64() == kScriptDocs - 1;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20)));
    go("saver");
    EXPECT_EQ(platform::test::WaitWorker(saver), 0);
    EXPECT_EQ(platform::test::WaitWorker(other), 0);
    std::string whats;
    for (const Event &ev : events("saver"))
        whats += ev.what + " ";
    EXPECT_EQ(whats, "saved claimed finished ");
    for (const Event &ev : events("other"))
        EXPECT_NE(ev.id, "S100") << ev.what;
    EXPECT_EQ(cell("STATE", "S100"), "EXPORT");
    EXPECT_EQ(cell("RETRIES", "S100"), "0");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptRoad,
                         ::testing::Values(ScriptBackend::SQLite, ScriptBackend::MariaDB),
                         [](const auto &info) {
                             return info.param == ScriptBackend::SQLite ? "SQLite" : "MariaDB";
                         });

// A runner cut off for longer than its lease: its finish fails with an error line in the
// run's log, the claim is given up, and the document waits again, nothing counted. The lease is
// the runners' usual one: the finish must find its claim held, however late a loaded machine
// comes to it after the claim.
class QueueScriptCut : public QueueScriptRunners {
protected:
    QueueScriptCut() {
        // A failed connect is remembered for a second only: the path back is found soon.
        systemValues_ = "\"DbConLoginTimeout\"=dword:00000001\r\n";
    }
};

TEST_P(QueueScriptCut, AFinishThatCannotBeWrittenIsLoggedAndItsDocumentGivenUp) {
    conn_->execute("DELETE FROM nv_queue WHERE ID <> 'S100'");
    const pid_t p = spawn("cut", false, "CutRunner",
                          {"NV_SCRIPT_ROOT=" + root_.string(), "NV_SCRIPT_CS=" + cs_,
                           "NV_SCRIPT_PORT=" + std::to_string(server_->port())});
    EXPECT_EQ(platform::test::WaitWorker(p), 0);
    std::string all;
    for (const Event &ev : events("cut"))
        all += ev.what + " ";
    EXPECT_EQ(all, "failed logged counted returned ");
    EXPECT_EQ(cell("STATE", "S100"), "IDLE");
    EXPECT_EQ(cell("RETRIES", "S100"), "1");
    EXPECT_EQ(conn_
                  ->query("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0 OR TOKEN IS "
                          "NOT NULL")
                  .value(size_t{0})
                  .as_int64(),
              0);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueScriptCut, ::testing::Values(ScriptBackend::MariaDB),
                         [](const auto &) { return std::string("MariaDB"); });

} // namespace
} // namespace nv
