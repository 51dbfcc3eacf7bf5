// Runs of runners on hosts for the tests of deaths and of the runs' records, on SQLite and
// MariaDB: each run a process of its own (a registry of claims and a record of its own, in its
// host's folder of the installation's records), taking the document P alone and dying, ending,
// or living on.
#pragma once

#include "nvQueueManager_testing.h"

#include "queue/nvQueueManager_claimregistry.h"
#include "queue/nvQueueManager_runrecord.h"

#include <functional>
#include <memory>
#include <string>

namespace queuetest {

using namespace nv;

class QueueRuns : public QueueTest {
protected:
    // One run of a runner on a host: a process of its own whose record is in the host's folder.
    struct Run {
        std::unique_ptr<TnvQueueManager> m;
        std::shared_ptr<queue_detail::ClaimRegistry> registry;
        std::shared_ptr<queue_detail::RunRecord> record;
        explicit operator bool() const { return m != nullptr; }
    };
    void SetUp() override {
        QueueTest::SetUp();
        if (!HasFatalFailure())
            put("P");
    }
    // A waiting document of one row.
    void put(const std::string &Id) {
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STATE,TASK,RETRIES,PRIORITY,CREATIONDATE,"
                       "BLOBSIZE) VALUES (:ID,0,'IDLE','EXPORT',0,0,'0000A000h00000000h',0)",
                       {{"ID", db::Value(Id)}});
    }
    // A run on Host (its records in the host's folder of the installation's): its start
    // judges the runs of the host that no longer run. LeaseMs and RenewMs as its settings say.
    Run start(int Host, int64_t LeaseMs = 60000, int64_t RenewMs = 0) {
        return startAs("host" + std::to_string(Host), [&](TnvQueueSettings &s) {
            s.ClaimLeaseMs = LeaseMs;
            s.ClaimRenewMs = RenewMs;
        });
    }
    // A run on the host named Host, its settings as Adjust leaves them.
    Run startAs(const std::string &Host,
                const std::function<void(TnvQueueSettings &)> &Adjust = {}) {
        TnvQueueSettings s = settings();
        s.ClaimLeaseMs = 60000;
        s.ClaimExpiryLimit = limit_;
        if (Adjust)
            Adjust(s);
        Run r;
        r.registry = std::make_shared<queue_detail::ClaimRegistry>();
        r.record = std::make_shared<queue_detail::RunRecord>(
            queue_detail::RecordPlace{records(), Host}, writer_);
        s.Claims = r.registry;
        s.Record = r.record;
        r.m = std::make_unique<TnvQueueManager>(s);
        QuietConsole(*r.m);
        return r;
    }
    // The installation's folder of the runs' records.
    std::string records() const { return dir_ + "/records/"; }
    // The run dies: no end in its record, its claims not renewed.
    static void die(Run &R) { R = Run(); }
    // The run ends by a road it controls.
    static void end(Run &R, const std::string &Why) {
        R.record->End(Why);
        R = Run();
    }
    // The writer of the records of the runs started from now on (empty: the real one), and
    // their ClaimExpiryLimit.
    queue_detail::RunRecord::Writer writer_;
    int32_t limit_ = 3;
    // The run takes the document alone, after sweeping (false when it is not to be had).
    bool take(Run &R) {
        R.m->SweepExpiredClaims();
        TDocumentQueueRecords batch;
        return R.m->ClaimQueueRecords(batch, 1, TnvQueueTasks{}) && batch.size() == 1;
    }
    // Every lease has run out: an hour went by. Aged, not waited for.
    void expire() {
        conn_->execute("UPDATE nv_queue_claims SET EXPIRES = EXPIRES - 3600000 WHERE TOKEN IS "
                       "NOT NULL");
    }
    std::string cell(const std::string &sql) {
        return conn_->query(sql).value(size_t{0}).as_text();
    }
    std::string state() { return cell("SELECT STATE FROM nv_queue WHERE ID = 'P'"); }
    int64_t counted() {
        return conn_->query("SELECT COALESCE(MAX(EXPIRED), 0) FROM nv_queue_claims WHERE ID = 'P'")
            .value(size_t{0})
            .as_int64();
    }
};

} // namespace queuetest
