// The run's log of the batch runner has the queue's refusals: a script whose claim was taken
// over while it worked finds its finish refused, and the log file says so, with a warning in
// place of "script successfully processed".
#include "app/tests/nvAutomationBatch_testing.h"

#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace nv {
namespace {

class BatchRunLog : public batch_testing::BatchNodeRun {
protected:
    BatchRunLog() : BatchNodeRun("nvbatch_runlog") {}

    void SetUp() override {
        BatchNodeRun::SetUp();
        conn_ = std::make_unique<db::Connection>("Provider=SQLite;Data Source=" +
                                                 (root_ / "sys" / "system.db").string());
        conn_->open();
        db::create_queue_schema(*conn_);
        db::create_document_log_schema(*conn_);
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                       "BLOBSIZE) VALUES ('D1',0,'IDLE','EXPORT',0,0,'D1',0)");
    }
    void TearDown() override {
        conn_.reset();
        BatchNodeRun::TearDown();
    }
    int64_t count(const std::string &Sql) { return conn_->query(Sql).value(size_t{0}).as_int64(); }

    std::unique_ptr<db::Connection> conn_;
};

TEST_F(BatchRunLog, AFinishRefusedUnderATakenClaimIsInTheLogFile) {
    // The script claims the document and finishes it once the test has let it go on.
    std::ofstream(root_ / "job.nva") << "var id: String;\n"
                                        "begin\n"
                                        "  id := ClaimWaitingDocument;\n"
                                        "  WriteLog('claimed ' + id);\n"
                                        "  while not FileExists('go') do\n"
                                        "    Sleep(20);\n"
                                        "  if not FinishQueueDocument(id, nvQS_Export) then\n"
                                        "    WriteLog('finish of ' + id + ' refused');\n"
                                        "end.\n";
    auto running = std::async(std::launch::async, [this] { return run("--Script0=job.nva"); });
    // Another runner takes the claim over meanwhile (a new token on the claim row).
    const bool claimed = platform::test::WaitUntil(
        [&] { return count("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = 'D1'") == 1; },
        std::chrono::seconds(60));
    if (claimed)
        conn_->execute("UPDATE nv_queue_claims SET TOKEN = 'taken-over' WHERE ID = 'D1'");
    std::ofstream(root_ / "go") << "go";
    const Result r = running.get();
    ASSERT_TRUE(claimed) << r.log;
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_queue WHERE ID = 'D1' AND STATE = 'PROCESSING'"), 1);
    EXPECT_TRUE(has(r.log, "warning...: claim of document D1 lost")) << r.log;
    EXPECT_TRUE(has(r.log, "write refused")) << r.log;
    EXPECT_FALSE(has(r.log, "script successfully processed")) << r.log;
    EXPECT_TRUE(has(r.log, "warning...: script processed with ")) << r.log;
}

} // namespace
} // namespace nv
