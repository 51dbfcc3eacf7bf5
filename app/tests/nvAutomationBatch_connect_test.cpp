// The batch runner with a system database it cannot have: a server that never answers is
// given up within the login timeout of the registry, for every script node of the run
// together; a refused connection and a missing SQLite folder are said at once.
#include "app/tests/nvAutomationBatch_testing.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace nv {
namespace {

class BatchConnect : public batch_testing::BatchNodeRun {
protected:
    BatchConnect() : BatchNodeRun("nvbatch_connect") {}

    // The installation's data link names ConnectionString; the login timeout is 2 s.
    void pointAt(const std::string &ConnectionString) {
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DbConLoginTimeout\"=dword:00000002\r\n";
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
    struct Case {
        std::string name, cs, reason;
        std::chrono::milliseconds limit; // the login timeout and 2 s, or 2 s for an answer
    };
    const Case cases[] = {
        {"silent", db::test::mariadb_odbc_string(silent.port()),
         "(cannot connect to the database: the server did not answer within 2 s (login "
         "timeout))",
         std::chrono::seconds(4)},
        {"refused", db::test::mariadb_odbc_string(refusing.port()), "127.0.0.1",
         std::chrono::seconds(2)},
        {"missing", "Provider=SQLite;Data Source=" + (root_ / "missing" / "system.db").string(),
         "(cannot open SQLite database", std::chrono::seconds(2)},
    };
    const std::string link = (root_ / "sys" / "cfg" / "nvsyscfg.udl").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pointAt(c.cs);
        const Result r = run("--Script0=/norvik/Scripts/A --Script1=/norvik/Scripts/B");
        // The run's own time, from its first log line to its last: the process's loading
        // (seconds under the sanitizers on a busy machine) comes before the run starts.
        EXPECT_LT(runTime(r.log), c.limit) << r.log;
        EXPECT_EQ(r.code, 1);
        for (const char *node : {"/norvik/Scripts/A", "/norvik/Scripts/B"})
            EXPECT_TRUE(has(r.log, std::string("script node ") + node + " not loaded: ")) << r.log;
        EXPECT_TRUE(has(r.log, "(data link " + link +
                                   ") is still offline - possible network or database problem"))
            << r.log;
        EXPECT_TRUE(has(r.log, c.reason)) << r.log;
        EXPECT_TRUE(has(r.log, "done")) << r.log;
    }
}

} // namespace
} // namespace nv
