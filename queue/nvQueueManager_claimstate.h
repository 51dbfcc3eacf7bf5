// The claims of the queue managers of a process: the leases in the claims table of a queue
// table ("<queue table>_claims"), their renewal, the rows of ended claims, the take-back of
// expired claims, and the fence that every write to a document passes. Their lifecycle, states
// and transitions are described once, in queue/CLAIMS.md.
#pragma once

#include "platform/db/nvDbConnection.h"
#include "queue/nvQueueManager.h"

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

using ClaimClock = std::chrono::steady_clock;
// A claim by its document's id and its token.
using ClaimIdToken = std::pair<std::string, std::string>;

// Attempts of a claim or a take-back after lock conflicts with other runners.
inline constexpr int kClaimAttempts = 8;
// Waits a little before a new attempt after a lock conflict (outside the lock).
inline void claim_back_off(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt * attempt));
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
// Ids per statement of a list of documents at most.
inline constexpr size_t kClaimRowsPerStatement = 64;

// A claim this process holds (any of its managers may write under it).
struct HeldClaim {
    std::string Token;
    ClaimClock::time_point Deadline; // by this process's clock, cautiously; min() once lost
};

// A runner's owner token of claims: host, process id, the process's start, a random part.
std::string new_owner_token();

// The claims table of a queue table: "<table>_claims" ("nv_queue_claims" for "nv_queue").
// Raises for a name that is no plain identifier of at most 64 characters.
std::string claims_table_of(const std::string &QueueTable);

// What a claim state works with, given when it is made. Connection and Prepared (a statement
// cache on it) are used only while the caller holds Lock; the operations below say which take
// it themselves.
struct ClaimContext {
    db::Connection &Connection;
    std::function<db::Query &(const std::string &)> Prepared;
    std::recursive_mutex &Lock;
    // The queue table's name as the manager holds it (checked on use).
    std::string QueueTable;
    // For the renewal's connection of its own and to tell the process's claims apart.
    std::string ConnectionString;
    // The managers of the process that hold their claims together (TnvQueueSettings).
    std::string Group;
    // A line of the manager's log; with a document id also a line of that document's log.
    std::function<void(TnvLogInfoType, const String &, const std::string &DocId)> Log;
};

// The outcome of an operation that may fail or miss without raising: Count (-1 failed) and
// the text that says why.
struct ClaimOutcome {
    int32_t Count = 0;
    String Text;
};

// The claim state of one manager: the lifecycle of claims is in queue/CLAIMS.md. Claims are
// held per process: every manager of the process that connects to the same database and queue
// table sees the claims any of them holds, writes under them and is refused by them once lost.
// Operations on the connection expect the context's Lock held unless said otherwise.
class ClaimState {
public:
    ClaimState(ClaimContext Context, const TnvQueueSettings &Settings);
    ~ClaimState();
    ClaimState(const ClaimState &) = delete;
    ClaimState &operator=(const ClaimState &) = delete;

    // Stops and joins the renewal, removes the rows of the claims this manager ended (takes the
    // lock), and forgets the claims it took: those still held run out and are taken over.
    void Stop();

    const std::string &Owner() const { return owner_; }
    // The queue table and its claims table as SQL text; raise for names that cannot be used.
    std::string QueueTable() const;
    std::string Table() const;
    // True when the claims table exists (looked up once).
    bool TableExists();
    // Raises "the claim table ... is missing" unless it exists.
    void RequireTable();
    // The database clock in milliseconds as SQL text.
    std::string ClockSql() const;

    // ---- Claims held by the process (no lock needed) ----
    bool Find(const std::string &Id, HeldClaim &Claim);
    void Forget(const std::string &Id);
    // Keeps the claim as lost: Held is false and every write of the process to it refused.
    void Lose(const std::string &Id);
    // Lose, a warning line naming why, and the exception that refuses the write.
    [[noreturn]] void RefuseWrite(const std::string &Id, const char *Why);
    // True while the process holds the claim and its lease has not run out by its reckoning.
    bool Held(const std::string &Id);
    // The documents this manager took claims on and still holds.
    std::vector<std::string> HeldIds();
    // Records claims this manager took at Sent and starts the renewal thread.
    void Keep(const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Sent);
    // Asks the database whether the process's claim on the document still holds (no lock
    // needed; a claim found gone is kept as lost).
    bool HeldInDatabase(const std::string &Id);
    // A failed statement of the manager: while the database may have been away, expiries are
    // not counted toward the limit.
    void NoteFailure();

    // ---- Taking and ending claims ----
    // The claim rows of documents inside the caller's transaction, one new token each
    // (returned in order). Alone (a single document by default) marks claims that count toward
    // the expiry limit when they run out. A document that came back from an expired claim keeps
    // its count; any other row of the document is replaced with a count of 0.
    std::vector<std::string> WriteRows(const std::vector<std::string> &Ids,
                                       std::optional<bool> Alone = std::nullopt);
    // A write of the process under its claim in one statement: the condition on the claim for
    // the statement's WHERE (the document's id :ID, the claim's token :CLAIMTOKEN). Before it,
    // CheckDeadline refuses a claim whose lease ran out by the process's clock; when it changed
    // no row, CheckHolder refuses one that is gone. Both keep the claim as lost and raise.
    std::string HolderCondition() const;
    void CheckDeadline(const std::string &Id, const HeldClaim &Held);
    void CheckHolder(const std::string &Id, const HeldClaim &Held);
    // The holder's state change of its document in one statement checked against its claim:
    // Count 1 changed, 0 in another state (Text says so); raises when the claim is lost. A
    // change out of the claimed states ends the claim; its row goes with the next batch's
    // transaction.
    ClaimOutcome HolderStateChange(const std::string &Id, const HeldClaim &Held,
                                   TnvQueueState OldState, TnvQueueState NewState);
    // Removes the rows of ended claims (id, token) inside the caller's transaction; rows of
    // newer claims stay.
    void EndRows(const std::vector<ClaimIdToken> &IdTokens);
    // The ended claims whose rows are still to go, taken out of the list; KeepEnded puts them
    // back after a failure.
    std::vector<ClaimIdToken> TakeEnded();
    void KeepEnded(std::vector<ClaimIdToken> IdTokens);
    // Removes the rows of the claims this manager ended in a transaction of its own (takes the
    // lock); false on failure (the rows run out and go with a later sweep then).
    bool FlushEnded();
    // Ends another runner's claim on Id in the caller's transaction: refused (the text naming
    // the holder) while it is live unless Force; an expired one is ended in any case.
    std::optional<String> EndForeign(const std::string &Id, bool Force, const String &What);
    // Removes every row of the document (its claim and its count of expired claims) in the
    // caller's transaction: the document left the claimed states for good.
    void RemoveRows(const std::string &Id);

    // ---- Expired claims (each takes the lock) ----
    // Takes back claims whose leases ran out (see TnvQueueManager::SweepExpiredClaims): the
    // number of documents returned, -1 with the text on failure.
    ClaimOutcome TakeBackExpired();
    // The same at most once per renewal interval of this manager; 0 when not due.
    ClaimOutcome TakeBackExpiredIfDue();
    // TakeBackExpired after removing the rows of ended claims and the counts of documents that
    // no longer wait.
    ClaimOutcome Sweep();

    // ---- Renewal (its own connection; no lock needed) ----
    bool Renew();

    // The context's connection and statement cache (under the context's Lock).
    db::Connection &Connection() { return ctx_.Connection; }
    db::Query &Prepared(const std::string &Sql) { return ctx_.Prepared(Sql); }

private:
    void RenewLoop();
    // Removes the rows of ended claims in a transaction of its own, with (Stale) the rows
    // without owner whose documents no longer wait; rows another runner holds are left.
    void EndRowsApart(const std::vector<ClaimIdToken> &IdTokens, bool Stale);
    std::chrono::milliseconds RenewInterval() const;
    // True when an expiry Ago milliseconds ago (by the database clock) may have come from the
    // database being away during its lease: then it is not counted.
    bool MayBeOutage(int64_t AgoMs);
    void Log(TnvLogInfoType Type, const String &Text, const std::string &DocId = {}) {
        if (ctx_.Log)
            ctx_.Log(Type, Text, DocId);
    }

    ClaimContext ctx_;
    std::string scope_; // the process's claims of this database and queue table
    const int64_t leaseMs_;
    const int64_t renewMs_;
    const int32_t expiryLimit_;
    const int32_t loginTimeoutS_; // the renewal connection's bound for a silent server
    const std::string owner_;
    uint64_t serial_ = 0;
    bool probed_ = false;
    bool exists_ = false;
    std::mutex lock_; // guards ended_, serial_, lastSweep_, lastFailure_ and the renewal's stop
    std::vector<ClaimIdToken> ended_; // rows still to go
    std::optional<ClaimClock::time_point> lastSweep_;
    std::optional<ClaimClock::time_point> lastFailure_;
    std::thread renewer_;
    std::condition_variable renewWake_;
    bool renewStop_ = false;
    std::mutex renewLock_; // the renewal's connection
    std::unique_ptr<db::Connection> renewConnection_;
};

// The fence of a write to one document (the caller holds the context's Lock). It begins a
// transaction (a savepoint inside the caller's) and decides in it by the claims table:
// - a claim the process holds: its row is found and locked (with End removed: the claim ends);
//   a claim that is gone or whose lease ran out raises "claim of document <id> lost" and is
//   kept as lost;
// - no claim of the process (Foreign): the document's row and its claim row are read (locked
//   on the MySQL family); a live claim of another runner on a document in a claimed state
//   raises "document <id> is claimed by <owner>: not changed while its claim holds";
// otherwise the write goes on. commit() commits the write with it.
class ClaimFence {
public:
    ClaimFence(ClaimState &Claims, const std::string &Id, bool End, bool Foreign = true);
    ClaimFence(const ClaimFence &) = delete;
    ClaimFence &operator=(const ClaimFence &) = delete;
    void commit();
    // True when the process holds the claim the write passed.
    bool held() const { return held_; }

private:
    ClaimState &c_;
    std::string id_;
    bool end_;
    bool held_ = false;
    std::optional<db::Transaction> tx_;
};

} // namespace nv::queue_detail
