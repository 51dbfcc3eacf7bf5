// The batch runner with a system database it cannot have: a server that never answers is
// given up within the login timeout of the registry, for the whole run together (script
// nodes, the hub's and the queue's managers of its scripts and of its documents, failing
// queue calls caught by a script); a refused connection and a missing SQLite folder are said
// at once. Each failure says why.
#include "app/tests/nvAutomationBatch_testing.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nv {
namespace {

class BatchConnect : public batch_testing::BatchNodeRun {
protected:
    BatchConnect() : BatchNodeRun("nvbatch_connect") {}

    // The installation's data link names ConnectionString, with the registry's login timeout.
    void pointAt(const std::string &ConnectionString, int LoginTimeoutS) {
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DbConLoginTimeout\"=dword:" << std::hex << std::setw(8) << std::setfill('0')
            << LoginTimeoutS << "\r\n";
        db::DataLink::write((root_ / "sys" / "cfg" / "nvsyscfg.udl").string(), ConnectionString);
    }

    // The time between the first and the last line of a log ("dd.mm.yy hh:nn:ss-zzz ...").
    static std::chrono::milliseconds runTime(const std::string &Log) {
        static const std::regex stamp(R"((\d\d)\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)-(\d{3}))");
        std::vector<std::chrono::milliseconds> stamps;
        for (std::sregex_iterator it(Log.begin(), Log.end(), stamp), end; it != end; ++it) {
            const auto n = [&](int i) { return std::stoi((*it)[i].str()); };
            const std::chrono::sys_days day =
                std::chrono::year(2000 + n(3)) / std::chrono::month(n(2)) / std::chrono::day(n(1));
            stamps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                day.time_since_epoch() + std::chrono::hours(n(4)) + std::chrono::minutes(n(5)) +
                std::chrono::seconds(n(6)) + std::chrono::milliseconds(n(7))));
        }
        if (stamps.empty())
            return std::chrono::milliseconds::max();
        return *std::max_element(stamps.begin(), stamps.end()) -
               *std::min_element(stamps.begin(), stamps.end());
    }
};

TEST_F(BatchConnect, UnreachableSystemDatabaseEndsTheRunWithinTheLoginTimeout) {
    db::test::SilentServer silent;
    db::test::RefusingPort refusing;
    // The silent server is waited for once (10 s), never twice (20 s). The definite answers
    // run with a login timeout of 60 s: a run that waited for it would stand far above their
    // bound, while their own tries (seven, each for real) stay far below it on a loaded machine.
    // A missing SQLite database is no outage but an installation not set up: the script
    // files' calls fail with that reason, and the first node ends the run (exit code 2).
    struct Case {
        std::string name, cs, reason;
        int loginTimeoutS;
        std::chrono::milliseconds limit;
        bool setUp = true; // false: the database is not set up
    };
    const Case cases[] = {
        {"silent", db::test::mariadb_odbc_string(silent.port()),
         "(cannot connect to the database: the server did not answer within 10 s (login "
         "timeout))",
         10, std::chrono::seconds(16)},
        {"refused", db::test::mariadb_odbc_string(refusing.port()), "127.0.0.1", 60,
         std::chrono::seconds(20)},
        {"missing", "Provider=SQLite;Data Source=" + (root_ / "missing" / "system.db").string(),
         "SQLite database \"" + (root_ / "missing" / "system.db").string() +
             "\" (data link file \"" + (root_ / "sys" / "cfg" / "nvsyscfg.udl").string() +
             "\") does not exist",
         60, std::chrono::seconds(20), false},
    };
    const std::string link = (root_ / "sys" / "cfg" / "nvsyscfg.udl").string();
    // A script that stores a document in the hub, and one that asks the queue three times,
    // each failure caught and logged.
    std::ofstream(root_ / "hub.nva") << "var doc: TnvDocument;\n"
                                        "begin\n"
                                        "  doc := TnvDocument.Create;\n"
                                        "  try\n"
                                        "    doc.SaveToWenk('In', 0, 'test');\n"
                                        "  finally\n"
                                        "    doc.Free;\n"
                                        "  end;\n"
                                        "end.\n";
    // The queue script stores a document through the document class's own queue manager too.
    std::ofstream(root_ / "queue.nva")
        << "var i: Integer;\n"
           "  doc: TnvDocument;\n"
           "begin\n"
           "  for i := 1 to 3 do\n"
           "    try\n"
           "      GetQueueDocumentCount(nvQS_Idle);\n"
           "    except\n"
           "      on E: Exception do WriteLog('queue call ' + IntToStr(i) + ' failed: ' + "
           "E.Message);\n"
           "    end;\n"
           "  doc := TnvDocument.Create;\n"
           "  try\n"
           "    doc.SaveToQueue(False, 0, 'test');\n"
           "  except\n"
           "    on E: Exception do WriteLog('queue call of the document failed: ' + E.Message);\n"
           "  end;\n"
           "  doc.Free;\n"
           "end.\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pointAt(c.cs, c.loginTimeoutS);
        const Result r = run("--Script0=hub.nva --Script1=queue.nva "
                             "--Script2=/norvik/Scripts/A --Script3=/norvik/Scripts/B");
        // The run's own time, from its first log line to its last: the process's loading
        // (seconds under the sanitizers on a busy machine) comes before the run starts.
        EXPECT_LT(runTime(r.log), c.limit) << r.log;
        RecordProperty(c.name + "_run_ms", std::to_string(runTime(r.log).count()));
        EXPECT_EQ(r.code, c.setUp ? 1 : 2);
        if (c.setUp) {
            for (const char *node : {"/norvik/Scripts/A", "/norvik/Scripts/B"})
                EXPECT_TRUE(has(r.log, std::string("script node ") + node + " not loaded: "))
                    << r.log;
            EXPECT_TRUE(has(r.log, "(data link " + link +
                                       ") is still offline - possible network or database "
                                       "problem"))
                << r.log;
        } else {
            EXPECT_TRUE(has(r.err, "nvautomationbatch: script node /norvik/Scripts/A not loaded: " +
                                       c.reason + "; run nvbatch-setup --DataLink=" + link + "\n"))
                << r.err;
            EXPECT_FALSE(has(r.log + r.err, "/norvik/Scripts/B")) << "the run ended at A";
        }
        EXPECT_TRUE(has(r.log, c.reason)) << r.log;
        // Every failure line names the reason; none says a bare offline state.
        std::istringstream lines(r.log);
        int failures = 0, queueFailures = 0;
        for (std::string line; std::getline(lines, line);) {
            const bool failure = has(line, "script processing exception (") ||
                                 has(line, " not loaded: ") || has(line, ": queue call ");
            if (!failure)
                continue;
            ++failures;
            queueFailures += has(line, ": queue call ");
            EXPECT_TRUE(has(line, c.reason)) << line;
            EXPECT_FALSE(has(line, "state = 0")) << line;
        }
        EXPECT_EQ(queueFailures, 4) << r.log;
        // The hub script, three queue calls and the document's save, and two nodes (said on
        // standard error alone when the database is not set up).
        EXPECT_EQ(failures, c.setUp ? 7 : 5) << r.log;
        EXPECT_TRUE(has(r.log, "done")) << r.log;
    }
}

} // namespace
} // namespace nv
