// Which expiries count toward ClaimExpiryLimit, on SQLite and MariaDB: runs of runners on one
// or several hosts (each run a process of its own, its record in its host's folder) that die
// holding the document, end on a database error, are cut off alone or live through outages;
// only deaths count, and a document that keeps killing its runners is set aside.
#include "nvQueueManager_deaths_testing.h"

#include "config/nvConsoleTools.h"

#include "platform/tests/test_util.h"

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace nv;
using namespace queuetest;

namespace {

class QueueDeaths : public QueueRuns {};

// How each run that takes the document ends.
enum class Ending {
    Dies,         // killed while working on it
    EndsOnError,  // the run ends on a database error (exit 1), saying so
    CutAlone,     // cut off alone past its lease while another runner sweeps; back, it ends
    CutAloneDies, // the same, but it is killed after it reached the database again
    LivesThrough, // the database goes away past the lease; the runner lives on, takes it again
};

TEST_P(QueueDeaths, OnlyARunThatDiedWorkingOnTheDocumentCounts) {
    struct Case {
        const char *name;
        int hosts;     // runners side by side, each on a host of its own
        Ending ending; // of every run that takes the document
        int runs;      // that take it (at most: a document set aside is not taken again)
        std::function<void()> beforeSweep; // done to the database first
        int deathsToError;                 // runs killed until the document is in ERROR; 0: never
    };
    const auto emptyRunners = [this] { conn_->execute("DELETE FROM nv_queue_runners"); };
    const Case cases[] = {
        // The shipped deployment: one runner, the next run long after the lease.
        {"poison, one runner started again after the lease", 1, Ending::Dies, 8, {}, 4},
        // Deaths counted by the next run of each host: two runs more die before the count
        // passes the limit.
        {"poison, three runners on three hosts", 3, Ending::Dies, 10, {}, 6},
        {"poison, the runner table emptied before every sweep", 1, Ending::Dies, 8, emptyRunners,
         4},
        {"a run that ends on a database error", 1, Ending::EndsOnError, 6, {}, 0},
        {"a runner cut off alone, another sweeping", 2, Ending::CutAlone, 4, {}, 0},
        {"a runner cut off alone, killed after it was back", 2, Ending::CutAloneDies, 2, {}, 0},
        {"an outage of the whole database", 1, Ending::LivesThrough, 6, {}, 0},
        // Last: a database the previous build set up has no table of pending expiries; the
        // next run of the host finds each claim still held and counts it.
        {"poison, a database without the table of pending expiries", 1, Ending::Dies, 8,
         [this] { conn_->execute("DROP TABLE IF EXISTS nv_queue_expiries"); }, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn_->execute("DELETE FROM nv_queue_claims");
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', RETRIES = 0 WHERE ID = 'P'");
        std::filesystem::remove_all(records());
        const bool cut = c.ending == Ending::CutAlone || c.ending == Ending::CutAloneDies;
        std::vector<Run> hosts(c.hosts);
        int deaths = 0, taken = 0;
        for (int i = 0; i < c.runs && state() != "ERROR"; ++i) {
            const int h = cut ? 0 : i % c.hosts;
            if (c.beforeSweep)
                c.beforeSweep();
            // The run of the host: started again (judging its host's runs) when it ended.
            if (!hosts[h])
                hosts[h] = cut ? start(h, 200, 600000) : start(h);
            // Its start, or its sweep, may set the document aside.
            const bool took = state() != "ERROR" && take(hosts[h]);
            if (state() == "ERROR")
                break;
            ASSERT_TRUE(took) << i << " " << S(hosts[h].m->Message.Get());
            ++taken;
            switch (c.ending) {
            case Ending::Dies:
                die(hosts[h]);
                ++deaths;
                expire();
                break;
            case Ending::EndsOnError:
                end(hosts[h], "the run ended on a database error (exit code 1)");
                expire();
                break;
            case Ending::CutAlone:
            case Ending::CutAloneDies: {
                // Unrenewed past its lease by its own clock, and in the database; another
                // runner sweeps it back meanwhile.
                Run &holder = hosts[h];
                ASSERT_TRUE(platform::test::WaitUntil([&] { return !holder.m->ClaimHeld("P"); },
                                                      std::chrono::seconds(30)));
                expire();
                if (!hosts[1])
                    hosts[1] = start(1);
                ASSERT_EQ(hosts[1].m->SweepExpiredClaims(), 1);
                // Back: it reaches the database again, then its run ends or is killed.
                EXPECT_TRUE(holder.m->RenewClaims());
                if (c.ending == Ending::CutAlone)
                    end(holder, "the run ended with exit code 0");
                else
                    die(holder);
                break;
            }
            case Ending::LivesThrough: {
                // Its lease ran out while the database was away; it takes the document again
                // once the database is back.
                expire();
                break;
            }
            }
        }
        if (c.deathsToError) {
            EXPECT_EQ(state(), "ERROR");
            EXPECT_EQ(deaths, c.deathsToError);
            const std::string message = cell("SELECT MESSAGES FROM nv_queue WHERE ID = 'P'");
            EXPECT_NE(message.find("its runner died each time while working on it alone"),
                      std::string::npos)
                << message;
            continue;
        }
        // Never counted: a runner finishes the document.
        EXPECT_EQ(taken, c.runs);
        EXPECT_EQ(counted(), 0);
        Run last = start(0);
        ASSERT_TRUE(take(last)) << S(last.m->Message.Get());
        EXPECT_TRUE(last.m->ClaimQueueRecord("P", nvQS_Processing, nvQS_Export))
            << S(last.m->Message.Get());
        EXPECT_EQ(state(), "EXPORT");
        EXPECT_EQ(cell("SELECT RETRIES FROM nv_queue WHERE ID = 'P'"), std::to_string(c.runs));
        for (Run &r : hosts)
            if (r)
                end(r, "the test ends");
        end(last, "the test ends");
    }
}

// The lines about claims go to the run's log whole, whatever their type: another runner's
// claim taken back saying why it is not counted, and the death its host's next run counts, are
// information lines, no problem of the run that says them; so is the take-back of a claim that
// was not taken alone.
TEST_P(QueueDeaths, TakeBacksAreInTheRunsLogWholeSayingWhetherTheyCounted) {
    TnvConsoleTools runLog(false);
    runLog.LogToFile = false;
    TnvConsoleTools::RunLogScope scope(&runLog);
    Run holder = start(0), sweeper = start(1);
    ASSERT_TRUE(take(holder));
    const std::string owner = holder.m->ClaimOwner();
    die(holder);
    expire();
    const uint64_t problems = TnvConsoleTools::RunLogProblems();
    ASSERT_EQ(sweeper.m->SweepExpiredClaims(), 1);
    Run next = start(0); // the holder's host: its run died
    // A document put into processing on another road, and its run dies.
    ASSERT_TRUE(next.m->SetQueueRecordState("P", nvQS_Processing));
    const std::string other = next.m->ClaimOwner();
    die(next);
    Run last = start(0);
    EXPECT_EQ(TnvConsoleTools::RunLogProblems(), problems);
    const auto logged = [&](const std::string &text) {
        for (const String &l : runLog.GetIntLog())
            if (S(l).find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("claim of document P by " + owner +
                       " expired: document returned to IDLE (taken alone: counted only if the "
                       "next run on its runner's host finds that its run ended without saying "
                       "so)"));
    EXPECT_TRUE(logged("info......: expiry of the claim of document P by " + owner +
                       " counted: its run ended without saying so while working on it alone "
                       "(deaths counted: 1)"));
    EXPECT_TRUE(logged("info......: claim of document P by " + other +
                       " taken back: its run ended without saying so; not taken alone: not "
                       "counted; document returned to IDLE"));
    EXPECT_EQ(counted(), 1);
    end(sweeper, "the test ends");
    end(last, "the test ends");
}

// The record names the claims the run holds, not those it held: after documents claimed in
// batches and finished, none; with one held, that one.
TEST_P(QueueDeaths, TheRecordNamesTheClaimsHeldOnly) {
    conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                   "BLOBSIZE) VALUES ('Q',0,'IDLE','EXPORT',0,1,'0000A000h00000000h',0)");
    Run r = start(0);
    TDocumentQueueRecords batch;
    ASSERT_TRUE(r.m->ClaimQueueRecords(batch, 2, TnvQueueTasks{}));
    ASSERT_EQ(batch.size(), 2u);
    ASSERT_TRUE(r.m->ClaimQueueRecord("Q", nvQS_Processing, nvQS_Export));
    batch.clear();
    conn_->execute("UPDATE nv_queue SET STATE = 'IDLE' WHERE ID = 'Q'");
    ASSERT_TRUE(r.m->ClaimQueueRecords(batch, 1, TnvQueueTasks{}));
    ASSERT_EQ(batch.size(), 1u);
    const auto named = [&] {
        std::vector<std::string> ids;
        for (const auto &f : std::filesystem::directory_iterator(records() + "host0"))
            if (f.path().extension() == ".run") {
                queue_detail::RecordText t;
                EXPECT_TRUE(queue_detail::parse_run_record(ReadFile(f.path().string()), t));
                for (const auto &c : t.Claims)
                    ids.push_back(c.Id);
            }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(named(), (std::vector<std::string>{"P", "Q"}));
    ASSERT_TRUE(r.m->ClaimQueueRecord("P", nvQS_Processing, nvQS_Export));
    ASSERT_TRUE(r.m->RenewClaims());
    EXPECT_EQ(named(), std::vector<std::string>{"Q"});
    end(r, "the test ends");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueDeaths,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
