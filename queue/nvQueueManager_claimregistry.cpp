// The registry of a process's claims: the owner identity, the claims by database, queue table
// and document, the process's default registry and what a fork does to them.
#include "queue/nvQueueManager_claimregistry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace nv::queue_detail {

// Maps document ids to claim entries per scope, and from them answers which claims a manager
// should renew and which it still holds. A caller gets its scope from ScopeOf and passes it to the
// later calls. Keep enters claims, Renewable and Written hand a taker's claims to a renewal round,
// and Renewed takes in the result. A deadline of time_point::min() is final for an entry: only a
// new Keep of the same id replaces it. Forget, SetEnding, SetWriting and Renewed compare tokens
// first, so a late call for an earlier claim leaves its successor alone.
struct ClaimRegistry::Scope {
    std::map<std::string, Entry> claims;
};

std::string new_owner_token() {
    // Set once, at the first call, so a forked child inherits the value; its new process id and
    // random part make its token differ.
    static const int64_t started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    // Zero-filled and passed one byte short, so a host name cut off by gethostname is still
    // terminated.
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::snprintf(host, sizeof host, "localhost");
    std::string h(host);
    if (h.size() > 60)
        h.resize(60);
    std::random_device rd;
    char tail[64];
    std::snprintf(tail, sizeof tail, ":%ld:%lld:%08x", static_cast<long>(::getpid()),
                  static_cast<long long>(started), static_cast<unsigned>(rd()));
    return h + tail;
}

ClaimRegistry::ClaimRegistry() : owner_(new_owner_token()) {
    Objects::Add(this);
}

ClaimRegistry::~ClaimRegistry() {
    Objects::Remove(this);
}

std::shared_ptr<ClaimRegistry> ClaimRegistry::Process() {
    return Objects::Process([] { return std::make_shared<ClaimRegistry>(); });
}

std::shared_ptr<ClaimRegistry>
ClaimRegistry::ExchangeProcess(std::shared_ptr<ClaimRegistry> Registry) {
    return Objects::Exchange(std::move(Registry));
}

// Does not take lock_ itself, unlike the public operations. The scopes are emptied rather than
// erased, so pointers handed out by ScopeOf stay valid in the child. serial_ runs on; the new
// owner alone keeps the tokens apart.
void ClaimRegistry::forgetInChild() {
    // The child is another process: the parent's claims are not its own.
    for (auto &[key, scope] : scopes_)
        scope->claims.clear();
    owner_ = new_owner_token();
}

std::string ClaimRegistry::Owner() const {
    std::lock_guard<std::mutex> lock(lock_);
    return owner_;
}

std::string ClaimRegistry::NewToken(bool Alone) {
    std::lock_guard<std::mutex> lock(lock_);
    // The serial is raised before use and under the lock: the third token of owner X, taken alone,
    // is "X#3/alone".
    return owner_ + "#" + std::to_string(++serial_) + (Alone ? kAloneTokenMark : "");
}

ClaimRegistry::Scope *ClaimRegistry::ScopeOf(const std::string &Database,
                                             const std::string &QueueTable) {
    std::lock_guard<std::mutex> lock(lock_);
    // The newline keeps the two names apart: "ab" with "c" and "a" with "bc" get different keys.
    auto &scope = scopes_[Database + '\n' + QueueTable];
    if (!scope)
        scope = std::make_unique<Scope>();
    return scope.get();
}

// True does not mean the claim is held: lost and expired entries are found too, so the caller must
// check Deadline on its copy.
bool ClaimRegistry::Find(Scope *S, const std::string &Id, HeldClaim &Claim) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    if (it == S->claims.end())
        return false;
    Claim = it->second.Claim;
    return true;
}

void ClaimRegistry::Keep(Scope *S, const std::vector<ClaimIdToken> &IdTokens,
                         ClaimClock::time_point Deadline, const void *Taker) {
    std::lock_guard<std::mutex> lock(lock_);
    // Replaces the whole entry, so the marks of an earlier claim start again at zero.
    for (const auto &[id, token] : IdTokens)
        S->claims[id] = Entry{HeldClaim{token, Deadline, false}, Taker, 0, 0, {}, {}};
    // Sweeping starts above 8192 entries but aims for 4096, so the sort is not repeated for every
    // few claims added.
    if (S->claims.size() > 2 * kNotHeldKept)
        dropOldNotHeld(*S);
}

// The caller holds lock_. Live claims and those being ended are never dropped, so a scope may stay
// above the limit: of 9000 entries with 3000 expired, 6000 remain. Lost and given up claims sort
// first, as their deadline is min().
void ClaimRegistry::dropOldNotHeld(Scope &S) {
    const auto now = ClaimClock::now();
    std::vector<std::pair<ClaimClock::time_point, std::string>> old;
    for (const auto &[id, e] : S.claims)
        if (e.Claim.Deadline <= now && e.Ending == 0)
            old.emplace_back(e.Claim.Deadline, id);
    std::sort(old.begin(), old.end());
    for (const auto &[deadline, id] : old) {
        if (S.claims.size() <= kNotHeldKept)
            break;
        S.claims.erase(id);
    }
}

void ClaimRegistry::Forget(Scope *S, const std::string &Id, const std::string &Token) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    if (it != S->claims.end() && it->second.Claim.Token == Token)
        S->claims.erase(it);
}

bool ClaimRegistry::Lose(Scope *S, const std::string &Id) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    if (it == S->claims.end())
        return false;
    it->second.Claim.Deadline = ClaimClock::time_point::min();
    // The entry stays so that Find still shows later writes a claim that has run out.
    it->second.Ending = 0;
    return true;
}

std::string ClaimRegistry::GiveUp(Scope *S, const std::string &Id) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    if (it == S->claims.end())
        return {};
    it->second.Claim.Deadline = ClaimClock::time_point::min();
    it->second.Claim.GivenUp = true;
    it->second.Ending = 0;
    return it->second.Claim.Token;
}

void ClaimRegistry::SetEnding(Scope *S, const std::string &Id, const std::string &Token,
                              bool Ending) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    // Lose and GiveUp reset the count while a write may still have its mark set. Without the floor
    // at zero, taking that mark back would give -1 and cancel the next one.
    if (it != S->claims.end() && it->second.Claim.Token == Token)
        it->second.Ending = std::max(0, it->second.Ending + (Ending ? 1 : -1));
}

void ClaimRegistry::SetWriting(Scope *S, const std::string &Id, const std::string &Token,
                               bool Writing, ClaimClock::time_point Since,
                               std::function<ClaimClock::time_point()> Moved) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = S->claims.find(Id);
    if (it == S->claims.end() || it->second.Claim.Token != Token)
        return;
    Entry &e = it->second;
    // With writes begun at 10 and 12, WritingSince stays 10 until both have finished, even if the
    // first finishes earlier.
    if (Writing && e.Writing++ == 0) {
        e.WritingSince = Since;
        e.WritingMoved = std::move(Moved);
    } else if (!Writing && (e.Writing = std::max(0, e.Writing - 1)) == 0) {
        e.WritingMoved = nullptr;
    }
}

std::vector<ClaimIdToken> ClaimRegistry::Renewable(Scope *S, const void *Taker) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<ClaimIdToken> r;
    // A deadline that has merely passed does not exclude a claim: the database row decides whether
    // it can still be renewed.
    for (const auto &[id, e] : S->claims)
        if (e.Taker == Taker && e.Ending == 0 && e.Writing == 0 &&
            e.Claim.Deadline != ClaimClock::time_point::min())
            r.emplace_back(id, e.Claim.Token);
    return r;
}

std::vector<std::pair<ClaimIdToken, ClaimClock::time_point>>
ClaimRegistry::Written(Scope *S, const void *Taker) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::pair<ClaimIdToken, ClaimClock::time_point>> r;
    // WritingMoved runs under lock_, so it must not call back into this registry, whose mutex is
    // not recursive.
    for (const auto &[id, e] : S->claims)
        if (e.Taker == Taker && e.Ending == 0 && e.Writing > 0 &&
            e.Claim.Deadline != ClaimClock::time_point::min())
            r.emplace_back(ClaimIdToken(id, e.Claim.Token),
                           e.WritingMoved ? std::max(e.WritingSince, e.WritingMoved())
                                          : e.WritingSince);
    return r;
}

std::vector<std::string> ClaimRegistry::Renewed(Scope *S, const std::vector<ClaimIdToken> &Renewed,
                                                const std::set<std::string> &Live,
                                                ClaimClock::time_point Deadline) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> lost;
    for (const auto &[id, token] : Renewed) {
        const auto it = S->claims.find(id);
        if (it == S->claims.end() || it->second.Claim.Token != token)
            continue; // ended meanwhile, or claimed anew
        HeldClaim &c = it->second.Claim;
        if (c.Deadline == ClaimClock::time_point::min())
            continue; // lost or given up meanwhile
        if (Live.count(token)) {
            // A claim under a write may be renewed for less than a full lease; the maximum keeps
            // such a round from shortening a later deadline.
            c.Deadline = std::max(c.Deadline, Deadline);
        } else if (it->second.Ending == 0) {
            c.Deadline = ClaimClock::time_point::min();
            lost.push_back(id);
        }
    }
    return lost;
}

std::vector<std::string> ClaimRegistry::HeldBy(Scope *S, const void *Taker) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> ids;
    for (const auto &[id, e] : S->claims)
        if (e.Taker == Taker && e.Claim.Deadline != ClaimClock::time_point::min())
            ids.push_back(id);
    return ids;
}

// Clearing the pointer also keeps a later manager allocated at the same address from taking these
// claims for its own.
void ClaimRegistry::Release(const void *Taker) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto &[key, scope] : scopes_)
        for (auto &[id, e] : scope->claims)
            if (e.Taker == Taker)
                e.Taker = nullptr;
}

} // namespace nv::queue_detail
