// The claims of a queue manager: the leases in the claims table of its queue table
// ("<queue table>_claims"), their renewal, the rows of ended claims, the take-back of expired
// claims, and the one way every write of a document passes its claims (ClaimedWrite). Their
// lifecycle, states and transitions, and the order of the queue's locks, are described once,
// in queue/CLAIMS.md. This stands below the manager: it includes queue/nvQueueTypes.h and the
// registry of the process's claims, never queue/nvQueueManager.h.
#pragma once

#include "platform/db/nvDbConnection.h"
#include "queue/nvQueueManager_claimregistry.h"
#include "queue/nvQueueManager_runrecord.h"
#include "queue/nvQueueTypes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nv::queue_detail {

// Attempts of a write, a claim or a take-back after lock conflicts with other runners.
inline constexpr int kClaimAttempts = 8;
// Runs Attempt again after a lock conflict with another runner (is_transient), at most
// kClaimAttempts times in all, waiting a little longer before each new attempt; any other
// failure, and the conflict of the last attempt, propagate. Attempt takes and releases the
// locks it needs itself, so the waits are outside them. The one retry of lock conflicts of the
// queue's writes.
template <class Attempt> auto retry_lock_conflicts(Attempt &&attempt) -> decltype(attempt()) {
    for (int n = 1;; ++n) {
        try {
            return attempt();
        } catch (const db::DbError &e) {
            if (!is_transient(e) || n >= kClaimAttempts)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * n * n));
    }
}
// Lists of values in one statement are padded (the last value again) to a power of two, so
// few statement texts are prepared: the padded length of n values.
inline size_t claim_list_width(size_t n) {
    size_t width = 1;
    while (width < n)
        width *= 2;
    return width;
}
// ":NAME0, :NAME1, ..." with Width names.
inline std::string claim_marker_list(const char *name, size_t width) {
    std::string list;
    for (size_t i = 0; i < width; ++i)
        list += (i ? ", :" : ":") + std::string(name) + std::to_string(i);
    return list;
}
// How long (seconds) the server lets a queue session wait idle inside a transaction, or idle at
// all, before it ends it: a lease and the login timeout. By then the process's watch has cut a
// connection whose answers were lost (the login timeout) and a claim taken in it has run out
// (the lease): a claim whose answer was lost, or whose runner stopped or died, withholds its
// documents no longer, and a session lost on the way gives its place back.
inline int queue_session_idle_s(int64_t LeaseMs, int32_t LoginS) {
    const int64_t lease = (std::max<int64_t>(LeaseMs, 1) + 999) / 1000;
    return static_cast<int>(std::min<int64_t>(lease + std::max(LoginS, 1), 31'536'000));
}
// Ids per statement of a list of documents at most.
inline constexpr size_t kClaimRowsPerStatement = 64;

// The claims table of a queue table: "<table>_claims" ("nv_queue_claims" for "nv_queue").
// Raises for a name that is no plain identifier of at most 64 characters.
std::string claims_table_of(const std::string &QueueTable);

// What one state change selects and sets besides the state and the change date, named at the
// call: state_change_sql(T, StateChange().Ids(n).Where(" AND STATE = :OLDSTATE")).
struct StateChange {
    // The documents by id: one is ":ID" (the default), more an "ID IN (:ID0, ..., :ID<N - 1>)"
    // list (padded, see claim_list_width); 0 selects by the conditions alone.
    size_t Count = 1;
    // Every row of the documents (their blob rows too), not only their main rows (SUBID 0).
    bool AllRows = false;
    // Further columns (", RETRIES = RETRIES + 1") and conditions (" AND STATE = :OLDSTATE", a
    // claim's condition).
    std::string Columns, Conditions;

    StateChange &Ids(size_t N) {
        Count = N;
        return *this;
    }
    StateChange &EveryRow() {
        AllRows = true;
        return *this;
    }
    StateChange &Set(const std::string &More) {
        Columns += More;
        return *this;
    }
    StateChange &Where(const std::string &More) {
        Conditions += More;
        return *this;
    }
};
// The one statement that changes the state of documents of Table, every state change of the
// queue written once: "UPDATE <Table> SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE<Set>
// WHERE <ids> AND SUBID = 0<Where>" (no SUBID condition for EveryRow).
std::string state_change_sql(const std::string &Table, const StateChange &Change = StateChange());

// The condition that the lease of the claim row (Claims: its table or alias) has not run out
// by the database clock Now (ClockSql()), and the one that it has: the one lease predicate of
// the queue.
std::string lease_holds_sql(const std::string &Claims, const std::string &Now);
std::string lease_ran_out_sql(const std::string &Claims, const std::string &Now);
// The condition that the document of the claim row (Claims: its table or alias) is in a
// claimed state in the queue table Table: a claim row of a document that left them is over.
std::string claimed_document_sql(const std::string &Table, const std::string &Claims);

// The key of the database a connection string names, for the process's claims and the runs'
// records: the SQLite file (its path made lexically normal), or the server, port and database
// (and DSN) of an ODBC string, so that a password changed or an option added names the same
// database. A data-link file stands for the string it holds; a string that cannot be read is
// its own key.
std::string database_key(const std::string &ConnectionString);

// The runner table of a queue table: "<table>_runners", when each owner of claims was seen
// alive (kept up for runners of an older build that keeps no record). Raises like claims_table_of.
std::string runners_table_of(const std::string &QueueTable);
// The table of pending expiries of a queue table: "<table>_expiries", one row per claim taken
// alone whose lease ran out and was taken back while its holder's fate was not known. Raises
// like claims_table_of.
std::string expiries_table_of(const std::string &QueueTable);

// Raised by a write of a document whose claim of another owner ran out and was not taken back
// yet (ClaimedWrite): the writer takes expired claims back first and writes again, then as to
// an unclaimed document.
class ExpiredClaim : public Exception {
public:
    using Exception::Exception;
};

// What a claim state works with, given when it is made. Connection and Prepared (a statement
// cache on it) are used only while the caller holds Lock; the operations below say which take
// it themselves.
struct ClaimContext {
    db::Connection &Connection;
    std::function<db::Query &(const std::string &)> Prepared;
    std::recursive_mutex &Lock;
    // The queue table's name as the manager holds it (checked on use).
    std::string QueueTable;
    // For the renewal's connection of its own and to find the process's claims of the database.
    std::string ConnectionString;
    // The claims of the process that the manager shares.
    std::shared_ptr<ClaimRegistry> Registry;
    // A line of the manager's log; with a document id also a line of that document's log.
    std::function<void(TnvLogInfoType, const String &, const std::string &DocId)> Log;
    // The record of the run the manager serves; none: the run keeps none (nothing is judged).
    std::shared_ptr<RunRecord> Record;
};

// The outcome of an operation that may fail or miss without raising: Count (-1 failed) and
// the text that says why.
struct ClaimOutcome {
    int32_t Count = 0;
    String Text;
};

// The claim state of one manager (its lifecycle is in queue/CLAIMS.md). Claims are held by the
// process: every manager of the process that shares its registry and connects to the same
// database and queue table sees the claims any of them holds, writes under them and is refused
// by them once lost. Each operation says which lock it needs: [Lock] the context's Lock held by
// the caller, [takes Lock] takes it itself, [no lock] neither.
class ClaimState {
public:
    // One write of documents under their claims (below).
    class Write;

    ClaimState(ClaimContext Context, const TnvQueueSettings &Settings);
    // Stops the renewal.
    ~ClaimState();
    ClaimState(const ClaimState &) = delete;
    ClaimState &operator=(const ClaimState &) = delete;

    // Stops and joins the renewal and removes the rows of the claims this manager ended
    // [takes Lock]. Its claims still held stay with the process and run out.
    void Stop();

    // The process's owner identity of claims [no lock].
    std::string Owner() const;
    // The claims table as SQL text; raises for a name that cannot be used.
    std::string Table() const;
    // True when the claims table exists (looked up once) [Lock].
    bool TableExists();
    // True when the runner table exists (looked up once) [Lock]: this runner keeps its row up
    // for runners of an older build that keeps no record, which judge by it.
    bool RunnersExist();
    // True when the table of pending expiries exists (looked up once) [Lock]; without it only
    // deaths whose claim the next run finds still held are counted.
    bool PendingExist();
    // The database clock in milliseconds as SQL text [Lock].
    std::string ClockSql() const;

    // ---- Claims held by the process [no lock] ----
    // True while the process holds the claim and its lease has not run out by its reckoning.
    bool Held(const std::string &Id) const;
    // The documents this manager took claims on and still holds.
    std::vector<std::string> HeldIds() const;
    // The end of the earliest lease of the claims the process holds on Ids; none when it holds
    // none of them.
    std::optional<ClaimClock::time_point> HeldUntil(const std::vector<std::string> &Ids) const;
    // Asks the database whether the process's claim on the document still holds (a claim found
    // gone is kept as lost), on the renewal's connection: the answer comes within the login
    // timeout (or raises) also from a server that stopped answering [no lock].
    bool HeldInDatabase(const std::string &Id);

    // ---- A write's claims after its connection broke [no lock] ----
    // Marks (or unmarks) the held claims of Ids as being ended by a write and its repeats: a
    // renewal meanwhile does not take their rows' end for a loss.
    void MarkEnding(const std::vector<std::string> &Ids, bool Ending);
    // Marks (or unmarks) the held claims of Ids as written by a write (and its repeats) that
    // began at Since on the manager's connection: a claim whose write has waited a lease with
    // nothing moving through that connection (its statement neither sent nor its result read
    // any further) is renewed no further, so its document comes back within a lease of the
    // write's start or its last move, whether or not the write's connection is seen to be
    // lost (the write is refused once another runner took it).
    void MarkWriting(const std::vector<std::string> &Ids, bool Writing,
                     ClaimClock::time_point Since);
    // The write ended the process's claims on Ids: it committed before its connection broke.
    void EndedBy(const std::vector<std::string> &Ids);
    // Gives up the process's claims on Ids after a write that kept failing (Why): they are no
    // longer renewed and every write of the process under them is refused. Once the database
    // answers, the renewal asks Landed (when given) and logs whether the write had gone
    // through, and returns the documents still claimed under them to waiting (not counted); or
    // they run out and are taken back. A warning line says so.
    void GiveUp(const std::vector<std::string> &Ids, const String &Why,
                const WriteLanded &Landed = {});
    // What the renewal found of the write given up with the claims of Ids (any of them): true
    // when it had gone through, false when not; none when it did not ask yet.
    std::optional<bool> GivenUpLanded(const std::vector<std::string> &Ids);

    // ---- Rows of claims [Lock] ----
    // Removes the rows of ended claims (id, token) inside the caller's transaction; rows of
    // newer claims stay.
    void EndRows(const std::vector<ClaimIdToken> &IdTokens);
    // The ended claims whose rows are still to go, taken out of the list; KeepEnded puts them
    // back after a failure [no lock].
    std::vector<ClaimIdToken> TakeEnded();
    void KeepEnded(std::vector<ClaimIdToken> IdTokens);
    // Ends another runner's claim on Id in the caller's transaction: refused (the text naming
    // the holder) while it is live unless Force; an expired one is ended in any case.
    std::optional<String> EndForeign(const std::string &Id, bool Force, const String &What);
    // Removes every row of the document (its claim and its count of expired claims) in the
    // caller's transaction: the document left the claimed states for good.
    void RemoveRows(const std::string &Id);

    // ---- Expired claims [takes Lock] ----
    // Takes back claims whose leases ran out (see TnvQueueManager::SweepExpiredClaims): the
    // number of documents returned, -1 with the text on failure.
    ClaimOutcome TakeBackExpired();
    // The same at most once per renewal interval of this manager; 0 when not due.
    ClaimOutcome TakeBackExpiredIfDue();
    // Judges the records of runs of this host that no longer run (RunRecord::TakeLeft), for
    // this manager's database and queue table (records of the previous build too): a claim of a
    // run that died is taken back at once and counted when taken alone, or counted then when
    // another runner took it back meanwhile (its pending expiry); a claim of a run that said it
    // ended comes back, never counted. What fails to be judged stays in the record for a later
    // run. Then the records no run judged for TnvQueueSettings::RunRecordKeepMs are removed
    // from every host folder (RunRecord::CleanUp), with the pending expiries of their claims.
    // What was left in the folders of the records is a warning. The number of documents
    // returned [takes Lock].
    int32_t JudgeLeftRuns();
    // Removes the pending expiries of the claims of records removed unjudged, those of this
    // manager's database and queue table [takes Lock].
    void ForgetPending(const std::vector<RecordedClaim> &Unjudged);
    // TakeBackExpired after removing the rows of ended claims and the counts of documents that
    // no longer wait.
    ClaimOutcome Sweep();

    // ---- Documents passed over for their locked rows [no lock] ----
    // True when the batch claim's read, which passes over waiting documents whose rows another
    // session holds locked, is due to be compared with one that passes over nothing: at most
    // once per renewal interval.
    bool PassedOverCheckDue();
    // The waiting documents that the read passed over (Ids): one passed over for longer than a
    // lease, at checks less than a lease apart, is named in the log once, until it is no longer
    // passed over.
    void PassedOver(const std::vector<std::string> &Ids);

    // ---- Renewal (a connection of its own) [no lock] ----
    // One round of the renewal, now: records that this runner is alive, renews this manager's
    // claims and returns the documents of claims given up; false when the database did not
    // answer.
    bool Renew();

private:
    // The queue table as SQL text; raises for a name that cannot be used.
    std::string QueueTable() const;
    // Raises "the claim table ... is missing" unless it exists [Lock].
    void RequireTable();
    bool Find(const std::string &Id, HeldClaim &Claim) const;
    db::Connection &Connection() { return ctx_.Connection; }
    db::Query &Prepared(const std::string &Sql) { return ctx_.Prepared(Sql); }
    // Records claims this manager took at Sent and starts the renewal thread [no lock].
    void Keep(const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Sent);
    // The transactions of claims named in the run's record ended (committed, or not) [no lock].
    void Settled(const std::vector<ClaimIdToken> &IdTokens);
    // Drops from the run's record the claims of this database and queue table the process no
    // longer holds (ended, lost, given up, or run out by its reckoning), and names Adding, in
    // one write: done before the runner reaches the database again, so a runner seen after its
    // claim ran out names it no more [no lock].
    void PruneRecord(const std::vector<RecordedClaim> &Adding = {});
    // Says what a change of the run's record came to: a failure as an error line of the run's
    // log and on standard error, the rest as lines of their kind [no lock].
    void Tell(const RecordNews &News);
    // The claim rows of documents inside the caller's transaction, one new token each
    // (returned in order) [Lock]. Alone marks claims that count toward the expiry limit when
    // they run out. A document that came back from an expired claim keeps its count; any other
    // row of the document is replaced with a count of 0.
    std::vector<std::string> WriteRows(const std::vector<std::string> &Ids, bool Alone);
    // Keeps the claim as lost, logs a warning naming why and raises the refusal [no lock].
    [[noreturn]] void RefuseWrite(const std::string &Id, const String &Why);
    // The ended claim's row goes with the next batch's transaction, or at once when many wait.
    void Ended(const std::string &Id, const std::string &Token);
    // Removes the rows of the claims this manager ended in a transaction of its own [takes
    // Lock]; false on failure (the rows run out and go with a later sweep then).
    bool FlushEnded();
    void RenewLoop();
    // Removes the rows of ended claims in a transaction of its own, with (Stale) the rows
    // without owner whose documents no longer wait; rows another runner holds are left [Lock].
    void EndRowsApart(const std::vector<ClaimIdToken> &IdTokens, bool Stale);
    std::chrono::milliseconds RenewInterval() const;
    // A claim whose lease ran out while its document is claimed, as the take-back found it.
    struct Expired {
        std::string Id, Owner, Token;
        int64_t Count = 0;   // EXPIRED before this expiry
        int64_t AgoMs = 0;   // how long ago it ran out, by the database clock
        int64_t Expires = 0; // when it ran out, by the database clock
    };
    // What a take-back makes of a claim: counted as a death, or waiting for the verdict of its
    // holder's host (Pending), or neither (Why says which), and the document set aside once its
    // count passes the limit.
    struct Verdict {
        bool Counted = false;
        bool Pending = false;
        bool SetAside = false;
        int64_t Expired = 0; // the count after it
        String Why;
    };
    // The take-back in three steps: the expired claims of documents still claimed (the rows
    // of ended claims that ran out removed on the way) [takes Lock]; the verdict on one [no
    // lock]; its return to waiting (or ERROR), one conditional statement that decides which
    // runner returns it, with RanOut only once its lease ran out: false when another one did,
    // or its document left the claimed states meanwhile [takes Lock].
    std::vector<Expired> SelectExpired();
    Verdict Judge(const Expired &Row) const;
    bool ReturnClaim(const Expired &Row, const Verdict &V, bool RanOut);
    // The text of a document set aside after Count deaths, the last of Last.
    String AsideText(const std::string &Id, int64_t Count, const std::string &Last) const;
    // One claim of a run of this host that no longer runs (Run): taken back (true), or counted,
    // or nothing (see JudgeLeftRuns) [takes Lock].
    bool JudgeLeftClaim(const RecordText &Run, const RecordedClaim &Claim);
    // The document's count of deaths; past the limit, the document is set aside (Aside) in
    // the caller's transaction when it waits [Lock].
    int64_t SetAsideIfOver(const std::string &Id, const std::string &Last, bool &Aside);

    // Records on C that this runner is alive, for runners of an older build (which judge
    // expiries by the runner table; this build does not): its row's SEEN_TO becomes the
    // database's now, and its SEEN_FROM too after a gap of more than two renewal intervals.
    void Touch(db::Connection &C);
    // The renewal's connection, opened when closed [renewLock_].
    db::Connection &RenewConnection();
    // Stops the renewal and joins its thread: a wait of it on the server is broken off, so a
    // manager that goes does not wait for a server that holds its renewal's answers.
    void StopRenewal();
    // Returns the documents of the claims given up to waiting on C, each in a transaction of
    // its own; those not returned for a failure stay in the list [renewLock_].
    void ReturnGivenUp(db::Connection &C);
    int32_t AnswerTimeoutS() const { return std::max<int32_t>(loginTimeoutS_, 1); }
    void Log(TnvLogInfoType Type, const String &Text, const std::string &DocId = {}) {
        if (ctx_.Log)
            ctx_.Log(Type, Text, DocId);
    }

    ClaimContext ctx_;
    ClaimRegistry &registry_;
    ClaimRegistry::Scope *scope_; // the process's claims of this database and queue table
    const int64_t leaseMs_;
    const int64_t renewMs_;
    const int32_t expiryLimit_;
    const int32_t loginTimeoutS_; // the renewal connection's bound for a silent server
    bool probed_ = false;         // [Lock] with exists_
    bool exists_ = false;
    // The runner table and the table of pending expiries: -1 not looked up yet, 0 missing, 1
    // there. Looked up under the Lock (the manager does so when it is made), read by the renewal
    // without it.
    std::atomic<int> runners_{-1};
    std::atomic<int> pending_{-1};
    // The run's record (none: the run keeps none), the key of this database and queue table
    // in it, and the key the previous build gave them; records no run judged for keepMs_ go.
    const std::shared_ptr<RunRecord> record_;
    const std::string recordKey_, legacyKey_;
    const std::chrono::milliseconds keepMs_;
    // Guards ended_, givenUp_, the times below and the renewal's stop; taken after the
    // context's Lock and renewLock_, before the registry's.
    std::mutex lock_;
    std::vector<ClaimIdToken> ended_; // rows still to go
    // Claims given up whose documents are still to return, with the check of the write that
    // failed on them.
    struct GivenUp {
        std::string Id, Token;
        std::shared_ptr<const WriteLanded> Landed;
    };
    std::vector<GivenUp> givenUp_;
    // What the renewal found of the writes given up, by the token of their claims (the latest
    // kLandedKept, oldest first).
    static constexpr size_t kLandedKept = 256;
    std::vector<std::pair<std::string, bool>> landed_;
    std::optional<ClaimClock::time_point> lastSweep_;
    std::optional<ClaimClock::time_point> lastPassedCheck_;
    std::optional<ClaimClock::time_point> lastPassedOver_; // when PassedOver() last ran
    // The documents passed over at the last check: since when, and whether they were named.
    struct Passed {
        ClaimClock::time_point Since;
        bool Named = false;
    };
    std::map<std::string, Passed> passed_;
    bool pruned_ = false; // rows of runners not seen for a day removed once
    std::thread renewer_;
    std::condition_variable renewWake_;
    bool renewStop_ = false;
    // Breaks off a wait of the renewal's connection when the renewal stops [lock_].
    std::shared_ptr<db::WaitBreaker> renewBreaker_;
    // Tells when the data of a write on the manager's connection last moved.
    const std::shared_ptr<db::WaitBreaker> writeMoves_;
    // The renewal's connection; taken without the context's Lock or after it.
    std::timed_mutex renewLock_;
    std::unique_ptr<db::Connection> renewConnection_;
};

// One write of documents under their claims, the only way the queue changes a document's rows
// [the caller holds the context's Lock]. It begins a transaction (a savepoint inside the
// caller's) and passes each document's claim in it:
// - a claim the process holds: a lease that ran out by the process's clock, or a claim kept as
//   lost, refuses the write ("claim of document <id> lost", kept as lost); otherwise its row is
//   found by its token and locked until the write commits (Effect End removes it: the claim
//   ends), and a row that is gone refuses the write the same way;
// - no claim of the process, with OtherClaims::Refuse: the document's row and its claim row are
//   read (locked on the MySQL family, whose claims change the document's row first); a live
//   claim of another runner on a document in a claimed state refuses the write ("document <id>
//   is claimed by <owner>: not changed while its claim holds"); any other write goes on.
// Effect Take skips the held claims (the documents are in an unclaimed state: claims of the
// process on them are over). In WriteForm::OneStatement with one held document, no transaction
// is begun: the write's one statement carries condition() and checked() learns its row count.
// commit() commits the write with its claims' rows; ended claims are forgotten then and new
// ones kept. A write not committed is rolled back when the object goes.
class ClaimState::Write {
public:
    Write(ClaimState &Claims, std::vector<std::string> Ids, ClaimEffect Effect,
          OtherClaims Others = OtherClaims::Refuse, WriteForm Form = WriteForm::Transaction);
    ~Write();
    Write(const Write &) = delete;
    Write &operator=(const Write &) = delete;

    // True when the process holds the claim of Id that the write passed.
    bool held(const std::string &Id) const;
    // In the statement form the condition on the claim for the statement's WHERE (with the
    // document's id :ID and the claim's token :CLAIMTOKEN, bound by bind()); empty otherwise.
    const std::string &condition() const { return condition_; }
    void bind(db::Query &Q) const;
    // In the statement form: the statement changed Rows rows. None raises the refusal when the
    // claim is gone (kept as lost); otherwise the statement's own condition missed.
    void checked(int64_t Rows);
    // Effect Enter or Take: the documents the write moved into a claimed state; those the
    // process does not hold are claimed (rows in the write's transaction), taken Alone or not.
    void changed(const std::vector<std::string> &Ids, bool Alone = false);
    void commit();

private:
    void pass(const std::string &Id);

    ClaimState &c_;
    std::vector<std::string> ids_;
    ClaimEffect effect_;
    OtherClaims others_;
    bool statement_ = false;
    std::string condition_;
    std::vector<ClaimIdToken> held_; // the claims passed
    std::vector<ClaimIdToken> taken_;
    ClaimClock::time_point sent_;
    bool committed_ = false;
    std::optional<db::Transaction> tx_;
};
// The write under claims by the name the queue's writers use.
class ClaimedWrite final : public ClaimState::Write {
public:
    using Write::Write;
};

} // namespace nv::queue_detail
