// The claims of one queue manager: the leases it holds in the claims table of its queue table
// ("<queue table>_claims"), their renewal by a thread of their own, the rows of claims it ended,
// the take-back of expired claims, and the fence that every write to a claimed document passes.
// Shared by the files of the queue manager unit and nobody else.
#pragma once

#include "platform/db/nvDbConnection.h"
#include "queue/nvQueueManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// A claim this manager holds.
struct HeldClaim {
    std::string Token;
    ClaimClock::time_point Deadline; // by the manager's clock, cautiously
};

// A runner's owner token of claims: host, process id, the process's start, a random part.
std::string new_owner_token();

// The claims table of a queue table: "<table>_claims" ("nv_queue_claims" for "nv_queue").
// Raises for a name that is no plain identifier of at most 64 characters.
std::string claims_table_of(const std::string &QueueTable);

// The claim state of one manager. Its operations on the manager's connection expect the
// caller to hold the manager's DatabaseLock unless said otherwise.
class ClaimState {
public:
    ClaimState(TnvQueueManager &Manager, const TnvQueueSettings &Settings);
    ~ClaimState();
    ClaimState(const ClaimState &) = delete;
    ClaimState &operator=(const ClaimState &) = delete;

    // Stops and joins the renewal and removes the rows of the claims this manager ended (while
    // the manager's connection is still open). Claims still held run out and are taken over.
    void Stop();

    const std::string &Owner() const { return owner_; }
    // The claims table of the manager's queue table as SQL text.
    std::string Table() const;
    // True when that table exists (looked up once per table name).
    bool TableExists();
    // Raises "the claim table ... is missing" unless it exists.
    void RequireTable();
    // The database clock in milliseconds as SQL text.
    std::string ClockSql() const;

    // ---- Claims held (no lock needed) ----
    bool Find(const std::string &Id, HeldClaim &Claim);
    void Forget(const std::string &Id);
    // Keeps the claim as lost: Held is false and every write to the document refused.
    void Lose(const std::string &Id);
    // Lose, a warning line naming why, and the exception that refuses the write.
    [[noreturn]] void RefuseWrite(const std::string &Id, const char *Why);
    bool Held(const std::string &Id);
    std::vector<std::string> HeldIds();
    // Records claims taken at Sent and starts the renewal thread.
    void Keep(const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Sent);

    // ---- Taking and ending claims ----
    // The claim rows of documents inside the caller's transaction, one new token each
    // (returned in order). A single document is claimed alone: only such claims count toward
    // the expiry limit when they run out. A document that came back from an expired claim
    // keeps its count; any other row of the document is replaced with a count of 0.
    std::vector<std::string> WriteRows(const std::vector<std::string> &Ids);
    // The holder's state change of its document in one statement checked against its claim:
    // 1 changed, 0 in another state; raises when the claim is lost. A change out of the
    // claimed states ends the claim; its row goes with the next batch's transaction.
    int HolderStateChange(const std::string &Id, const HeldClaim &Held, TnvQueueState OldState,
                          TnvQueueState NewState);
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
    // Ends another runner's claim on Id in the caller's transaction: refused (false, the
    // manager's Message) while it is live unless Force; an expired one is ended in any case.
    bool EndForeign(const std::string &Id, bool Force, const String &What);
    // Removes every row of the document (its claim and its count of expired claims) in the
    // caller's transaction: the document left the claimed states for good.
    void RemoveRows(const std::string &Id);

    // ---- Expired claims (each takes the lock) ----
    // Takes back claims whose leases ran out (see TnvQueueManager::SweepExpiredClaims):
    // the number of documents returned, -1 on failure.
    int32_t TakeBackExpired();
    // The same at most once per renewal interval of this manager; 0 when not due.
    int32_t TakeBackExpiredIfDue();
    // TakeBackExpired after removing the rows of ended claims and the counts of documents that
    // no longer wait.
    int32_t Sweep();

    // ---- Renewal ----
    bool Renew();

private:
    friend class ClaimFence;
    void RenewLoop();
    // Removes the rows of ended claims in a transaction of its own, with (Stale) the rows
    // without owner whose documents no longer wait; rows another runner holds are left.
    void EndRowsApart(const std::vector<ClaimIdToken> &IdTokens, bool Stale);
    std::chrono::milliseconds RenewInterval() const;

    TnvQueueManager &m_;
    const int64_t leaseMs_;
    const int64_t renewMs_;
    const int32_t expiryLimit_;
    const int32_t loginTimeoutS_; // the renewal connection's bound for a silent server
    const std::string owner_;
    uint64_t serial_ = 0;
    std::string probed_; // the claims table whose existence exists_ tells
    bool exists_ = false;
    std::mutex lock_; // guards held_, ended_, serial_, lastSweep_ and the renewal's stop
    std::map<std::string, HeldClaim> held_;
    std::vector<ClaimIdToken> ended_; // rows still to go
    std::optional<ClaimClock::time_point> lastSweep_;
    std::thread renewer_;
    std::condition_variable renewWake_;
    bool renewStop_ = false;
    std::mutex renewLock_; // the renewal's connection
    std::unique_ptr<db::Connection> renewConnection_;
};

// The fence of a write to a document that the manager holds a claim on (the caller holds
// DatabaseLock). Without such a claim it does nothing. Otherwise it begins a transaction (a
// savepoint inside the caller's) and finds and locks the claim's row in it, with End also
// ending the claim (removing its row); a claim that is gone, or whose lease ran out by the
// manager's reckoning, raises "claim of document <id> lost" and is kept as lost. commit()
// commits the write with it.
class ClaimFence {
public:
    ClaimFence(TnvQueueManager &M, const std::string &Id, bool End);
    ClaimFence(const ClaimFence &) = delete;
    ClaimFence &operator=(const ClaimFence &) = delete;
    void commit();

private:
    ClaimState &c_;
    std::string id_;
    bool end_;
    std::optional<db::Transaction> tx_;
};

} // namespace nv::queue_detail
