// The registry of the claims a process holds: its owner identity, and per database and queue
// table the claims any of its queue managers took, held, lost or gave up. Every manager of the
// process writes under the claims of the registry it shares and is refused by them once lost.
#pragma once

#include "platform/nvProcessState.h"
#include "queue/nvQueueManager_processobjects.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nv::queue_detail {

using ClaimClock = std::chrono::steady_clock;
// A claim by its document's id and its token.
using ClaimIdToken = std::pair<std::string, std::string>;

// A claim of the process as a write sees it.
struct HeldClaim {
    std::string Token;
    // The end of its lease by the process's clock, cautiously early; min() once lost or given
    // up: every write of the process under it is refused from then on.
    ClaimClock::time_point Deadline;
    bool GivenUp = false; // the process stopped renewing it after a write that kept failing
};

// A runner's owner identity of claims: host, process id, the process's start, a random part.
std::string new_owner_token();

// The end of the token of a claim taken alone: only such claims count toward the expiry limit
// when they run out (a runner that dies with a batch may have died of any of its documents).
inline constexpr char kAloneTokenMark[] = "/alone";
inline bool is_alone_token(const std::string &Token) {
    const size_t n = sizeof kAloneTokenMark - 1;
    return Token.size() > n && Token.compare(Token.size() - n, n, kAloneTokenMark) == 0;
}

// The claims of one process. Its default (Process()) serves every manager whose settings name
// none; tests make one per process they stand for. A registry keeps a claim until the claim
// ends (its document left the claimed states), is replaced by a new claim of the document, or
// is dropped as one of the oldest of many that are no longer held: not only while the manager
// that took it lives. Only that manager (the taker) renews it; once the taker stops, the claim
// runs out and every write of the process under it is refused as lost.
// Every operation takes the registry's own lock, the innermost lock of the queue (CLAIMS.md).
class ClaimRegistry {
public:
    // The claims of one database and queue table (opaque outside the registry).
    struct Scope;

    // A registry with a new owner identity and no claims.
    ClaimRegistry();
    ~ClaimRegistry();
    ClaimRegistry(const ClaimRegistry &) = delete;
    ClaimRegistry &operator=(const ClaimRegistry &) = delete;

    // The process's registry, made on first use and kept by every manager that uses it. Its
    // holder is never destroyed, so a manager's renewal thread that outlives main() finds it.
    static std::shared_ptr<ClaimRegistry> Process();
    // Installs Registry as the process's for the managers made from now on (those made before
    // keep theirs; nullptr: a fresh one at the next use) and returns the one before. A test
    // that stands for a new process does so for a scope (ProcessScope). A forked child does
    // without: its registries forget their claims and take a new owner identity when the fork
    // happens (pthread_atfork).
    static std::shared_ptr<ClaimRegistry> ExchangeProcess(std::shared_ptr<ClaimRegistry> Registry);
    using ProcessScope = ScopedProcessState<std::shared_ptr<ClaimRegistry>, &ExchangeProcess>;

    // The owner identity of the process's claims (a new one in a forked child).
    std::string Owner() const;
    // A new claim token: the owner, a serial of the registry, "/alone" for a claim taken alone.
    std::string NewToken(bool Alone);
    // The claims of a database (its database_key) and queue table; the pointer stays valid as
    // long as the registry.
    Scope *ScopeOf(const std::string &Database, const std::string &QueueTable);

    // ---- The claims of a scope ----
    // The claim of a document (false when the process holds none, held or lost).
    bool Find(Scope *S, const std::string &Id, HeldClaim &Claim) const;
    // Records claims Taker took, each held until Deadline.
    void Keep(Scope *S, const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Deadline,
              const void *Taker);
    // The claim ended with its document out of the claimed states (only when it still holds
    // Token: a newer claim of the document stays).
    void Forget(Scope *S, const std::string &Id, const std::string &Token);
    // Keeps the claim as lost; false when the process holds none of the document.
    bool Lose(Scope *S, const std::string &Id);
    // Keeps the claim as given up (a lost claim that is no longer renewed, whose row the process
    // returns); its token, empty when it holds none.
    std::string GiveUp(Scope *S, const std::string &Id);
    // Marks a held claim as being ended by a write of the process (Ending; counted, so a write
    // and its repeats may each mark it) or takes one mark back: a renewal that finds the row of
    // a marked claim gone meanwhile does not take it for lost.
    void SetEnding(Scope *S, const std::string &Id, const std::string &Token, bool Ending);
    // Marks (or unmarks) a held claim as written by a write of the process that began at Since
    // (counted, the first write's start kept while one is in flight), whose data last moved
    // when Moved says (none: not known): its renewal extends it no further than a lease after
    // the later of the two.
    void SetWriting(Scope *S, const std::string &Id, const std::string &Token, bool Writing,
                    ClaimClock::time_point Since,
                    std::function<ClaimClock::time_point()> Moved = {});
    // The claims Taker took that are held, not being ended and not written: what its renewal
    // renews by a lease.
    std::vector<ClaimIdToken> Renewable(Scope *S, const void *Taker) const;
    // The claims Taker took that are held, not being ended and written, each with the later
    // of the start of its oldest write in flight and the last move of that write's data.
    std::vector<std::pair<ClaimIdToken, ClaimClock::time_point>> Written(Scope *S,
                                                                         const void *Taker) const;
    // After a renewal of Renewed: the live ones (Live) hold until Deadline, the others are kept
    // as lost unless they ended or are being ended meanwhile; the ids found lost.
    std::vector<std::string> Renewed(Scope *S, const std::vector<ClaimIdToken> &Renewed,
                                     const std::set<std::string> &Live,
                                     ClaimClock::time_point Deadline);
    // The ids of the claims Taker took that are still held.
    std::vector<std::string> HeldBy(Scope *S, const void *Taker) const;
    // Taker stops: its claims stay with the process, no longer renewed.
    void Release(const void *Taker);

private:
    struct Entry {
        HeldClaim Claim;
        const void *Taker = nullptr;
        int Ending = 0;
        int Writing = 0;                       // writes in flight under it
        ClaimClock::time_point WritingSince{}; // the start of the oldest of them
        std::function<ClaimClock::time_point()> WritingMoved; // the last move of its data
    };
    // The most claims of a scope kept after they were lost, given up or ran out: the oldest go
    // first beyond it.
    static constexpr size_t kNotHeldKept = 4096;
    void dropOldNotHeld(Scope &S);
    // A forked child's registry forgets the parent's claims and takes a new owner identity.
    void forgetInChild();

    mutable std::mutex lock_;
    std::string owner_;
    uint64_t serial_ = 0;
    std::map<std::string, std::unique_ptr<Scope>> scopes_;
    // Every registry of the process, and its default.
    using Objects =
        ProcessObjects<ClaimRegistry, &ClaimRegistry::lock_, &ClaimRegistry::forgetInChild>;
};

} // namespace nv::queue_detail
