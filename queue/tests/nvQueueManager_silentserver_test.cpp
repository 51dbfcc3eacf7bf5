// A finish whose server stops answering (every byte of the runner's path held by a relay) ends
// within the login timeout, not at the end of its claim's lease: the claim is given up, and the
// living run returns the document once the server answers again, nothing counted.
#include "nvQueueManager_testing.h"

#include "nvDbTestRelay.h"
#include "platform/tests/test_util.h"
#include "queue/nvQueueManager_claimregistry.h"

#include <chrono>

using namespace nv;
using namespace queuetest;
using namespace std::chrono_literals;

namespace {

using QueueSilentServer = QueueTest;

TEST_P(QueueSilentServer, AFinishOnASilentServerEndsWithinTheLoginTimeout) {
    constexpr int kLogin = 2;
    db::ScopedConnectMemory fresh({});
    db::test::TcpRelay relay(db::test::MariaDbServer::shared().port());
    conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                   "BLOBSIZE) VALUES ('S0',0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)");
    const auto cell = [&](const std::string &sql) {
        return conn_->query(sql).value(size_t{0}).as_text();
    };
    TnvQueueSettings s = settings();
    s.ConnectionString = Utf8ToString(relay.through(cs_));
    s.LoginTimeoutS = kLogin;
    s.ClaimLeaseMs = 60000; // far past the bound: the silence alone gives the claim up
    s.ClaimRenewMs = 500;
    s.Claims = std::make_shared<queue_detail::ClaimRegistry>();
    db::test::Allowance allow;
    allow.measure(relay.through(cs_));
    TnvQueueManager a(s);
    QuietConsole(a);
    TDocumentQueueRecords batch;
    ASSERT_TRUE(a.ClaimQueueRecords(batch, 1, TnvQueueTasks{}) && batch.size() == 1)
        << S(a.Message.Get());
    // The connection idle past the check before a write: the check meets the silence first.
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            std::lock_guard<std::recursive_mutex> lock(a.DatabaseLock);
            return a.Connection().idle_for() > 1200ms;
        },
        30s));
    relay.mute(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.ClaimQueueRecord("S0", nvQS_Processing, nvQS_Export));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The probe a second into the wait, unanswered for the login timeout.
    EXPECT_LT(took, kLogin + 1.35 + allow.seconds()) << S(a.Message.Get());
    EXPECT_NE(S(a.Message.Get()).find("did not answer within 2 s"), std::string::npos)
        << S(a.Message.Get());
    EXPECT_FALSE(a.ClaimHeld("S0"));
    relay.mute(false);
    // Back on its path, the run returns the document it gave up; the finish did not go through.
    EXPECT_TRUE(platform::test::WaitUntil(
        [&] { return cell("SELECT STATE FROM nv_queue WHERE ID = 'S0'") == "IDLE"; }, 60s));
    EXPECT_EQ(cell("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0"), "0");
    RecordProperty("finish_on_silent_server_ms", std::to_string(static_cast<int>(took * 1000)));
}

INSTANTIATE_TEST_SUITE_P(MariaDB, QueueSilentServer, ::testing::Values(Backend::MariaDB),
                         BackendName);

} // namespace
