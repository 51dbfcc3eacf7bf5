// Claiming documents by runners sharing the queue: the one conditional state change and the
// batch claim, both of which take back expired claims first, and the manager's claim calls.
// The leases themselves live in the claim state (nvQueueManager_claimstate.cpp).
#include "queue/nvQueueManager.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"

#include <algorithm>
#include <set>
#include <utility>

namespace nv {

using namespace queue_detail;

bool IsClaimedQueueState(TnvQueueState State) {
    return State == nvQS_Processing || State == nvQS_PreScript || State == nvQS_PostScript;
}

const std::string &TnvQueueManager::ClaimOwner() const {
    return claims_->Owner();
}

bool TnvQueueManager::ClaimHeld(const AnsiString &Id) {
    return claims_->Held(Id);
}

std::vector<std::string> TnvQueueManager::HeldClaims() {
    return claims_->HeldIds();
}

bool TnvQueueManager::ClaimConfirmed(const AnsiString &Id) {
    Message.clear();
    try {
        return claims_->HeldInDatabase(Id);
    } catch (const std::exception &e) {
        return Fail(u"error checking the claim of queue record " + AnsiToString(Id) + u" (", e);
    }
}

bool TnvQueueManager::RenewClaims() {
    return claims_->Renew();
}

int32_t TnvQueueManager::SweepExpiredClaims() {
    Message.clear();
    const ClaimOutcome swept = claims_->Sweep();
    if (swept.Count < 0) {
        CheckADOConnection();
        Message = swept.Text;
    }
    return swept.Count;
}

TnvClaimResult TnvQueueManager::Claim(const AnsiString &Id, TnvQueueState OldState,
                                      TnvQueueState NewState) {
    const bool claiming = IsClaimedQueueState(NewState);
    // Taking the document into a claimed state is a new claim, whatever this manager held
    // before; it writes its row with the state change. Any other change by the holder is
    // fenced, and ends the claim when the document leaves the claimed states.
    const bool taking = claiming && !IsClaimedQueueState(OldState);
    // Documents of runners that died come back before a new claim is taken.
    if (taking)
        claims_->TakeBackExpiredIfDue();
    Message.clear();
    for (int attempt = 1;; ++attempt) {
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            HeldClaim held;
            const db::DatabaseType type = ADOConnection->database_type();
            if (!taking && (type == db::DatabaseType::MySQL || type == db::DatabaseType::SQLite) &&
                claims_->Find(Id, held)) {
                const ClaimOutcome changed =
                    claims_->HolderStateChange(Id, held, OldState, NewState);
                Message = changed.Text;
                return changed.Count == 1 ? nvCR_Taken : nvCR_Missed;
            }
            // Any other runner's live claim refuses the change of a document in a claimed
            // state; out of any other state the condition on it is enough.
            ClaimFence fence(*claims_, taking ? std::string() : std::string(Id), !claiming,
                             IsClaimedQueueState(OldState));
            std::optional<db::Transaction> tx;
            if (taking) {
                claims_->RequireTable();
                tx.emplace(*ADOConnection);
            }
            const auto sent = ClaimClock::now();
            db::Query &q = Prepared("UPDATE " + TableSql() +
                                    " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE WHERE ID = "
                                    ":ID AND SUBID = 0 AND STATE = :OLDSTATE");
            q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
                .bind("CHANGEDATE", db::Value(stamp(Now())))
                .bind("ID", db::Value(Id))
                .bind("OLDSTATE", db::Value(QueueStateToStr(OldState)));
            if (q.execute() != 1) {
                Message = u"queue record " + AnsiToString(Id) + u" is no longer in state " +
                          AnsiToString(QueueStateToStr(OldState));
                return nvCR_Missed;
            }
            if (tx) {
                const std::string token = claims_->WriteRows({Id}).at(0);
                tx->commit();
                claims_->Keep({{Id, token}}, sent);
            }
            fence.commit();
            return nvCR_Taken;
        } catch (const db::DbError &e) {
            // A lock conflict with another runner: try again, waiting outside the lock.
            if (is_transient(e) && attempt < kClaimAttempts) {
                claim_back_off(attempt);
                continue;
            }
            Fail(u"error claiming queue record " + AnsiToString(Id) + u" (", e);
            return nvCR_Failed;
        } catch (const std::exception &e) {
            Fail(u"error claiming queue record " + AnsiToString(Id) + u" (", e);
            return nvCR_Failed;
        }
    }
}

bool TnvQueueManager::ClaimQueueRecord(const AnsiString &Id, TnvQueueState OldState,
                                       TnvQueueState NewState) {
    return Claim(Id, OldState, NewState) == nvCR_Taken;
}

namespace {

// Cuts a batch before its first document back from an expired claim (Returned), or to that
// document alone when it heads the batch.
void cut_before_returned(TDocumentQueueRecords &QueueList, const std::set<std::string> &Returned) {
    for (size_t i = 0; i < QueueList.size(); ++i)
        if (Returned.count(QueueList[i].Id.Str())) {
            QueueList.resize(i == 0 ? 1 : i);
            return;
        }
}

} // namespace

bool TnvQueueManager::ClaimQueueRecords(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                                        const TnvQueueTasks &QueueTasks, TnvQueueState NewState) {
    const bool claiming = IsClaimedQueueState(NewState);
    // Documents of runners that died come back to the batch first. A sweep that fails is
    // reported by the read that follows (the same database).
    if (claiming)
        claims_->TakeBackExpiredIfDue();
    if (!GetQueueRecordHeader(QueueList, RecordCount, QueueTasks))
        return false;
    TDocumentQueueRecords taken;
    if (!claiming) {
        for (TDocumentQueueRecord &r : QueueList) {
            const TnvClaimResult claimed = Claim(r.Id.Str(), nvQS_Idle, NewState);
            if (claimed == nvCR_Failed) {
                QueueList = std::move(taken);
                return false;
            }
            if (claimed == nvCR_Taken) {
                r.State = NewState;
                taken.push_back(std::move(r));
            }
        }
        QueueList = std::move(taken);
        Message.clear();
        return true;
    }
    // The whole batch in one transaction: a state change and a claim row per document.
    // The rows of the claims this manager ended since go in the same transaction. A statement
    // claims up to kClaimRowsPerStatement documents at once when it finds all of them waiting
    // and none back from an expired claim; otherwise the batch starts again, cut before the
    // first document back from an expired claim (or to that one alone), with one conditional
    // statement per document.
    bool oneByOne = false;
    for (int attempt = 1;;) {
        std::vector<ClaimIdToken> tokens;
        std::vector<std::string> ids;
        std::vector<size_t> won;
        std::vector<ClaimIdToken> ended = claims_->TakeEnded();
        if (QueueList.empty() && ended.empty()) {
            Message.clear();
            return true;
        }
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            claims_->RequireTable();
            const std::string claimsTable = claims_->Table();
            const auto sent = ClaimClock::now();
            db::Transaction tx(*ADOConnection);
            claims_->EndRows(ended);
            const std::string changed = stamp(Now());
            const auto states = [&](db::Query &q) -> db::Query & {
                return q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
                    .bind("CHANGEDATE", db::Value(changed))
                    .bind("OLDSTATE", db::Value("IDLE"));
            };
            // A document with a row without token came back from an expired claim: it is
            // claimed alone, never with others.
            const auto fresh = [&] {
                return QueueList.size() < 2
                           ? std::string()
                           : " AND NOT EXISTS (SELECT 1 FROM " + claimsTable +
                                 " c WHERE c.ID = " + TableSql() + ".ID AND c.TOKEN IS NULL)";
            };
            for (size_t at = 0; !oneByOne && at < QueueList.size(); at += kClaimRowsPerStatement) {
                const size_t n = std::min(kClaimRowsPerStatement, QueueList.size() - at);
                const size_t width = claim_list_width(n);
                db::Query &q = states(Prepared("UPDATE " + TableSql() +
                                               " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE "
                                               "WHERE ID IN (" +
                                               claim_marker_list("ID", width) +
                                               ") AND SUBID = 0 AND STATE = :OLDSTATE" + fresh()));
                for (size_t i = 0; i < width; ++i)
                    q.bind("ID" + std::to_string(i),
                           db::Value(QueueList[at + std::min(i, n - 1)].Id.Str()));
                oneByOne = q.execute() != static_cast<int64_t>(n);
                for (size_t i = at; i < at + n; ++i) {
                    ids.push_back(QueueList[i].Id.Str());
                    won.push_back(i);
                }
            }
            if (oneByOne && !won.empty()) {
                // Another runner took some of them, or some came back from expired claims:
                // this transaction is rolled back.
                claims_->KeepEnded(std::move(ended));
                continue;
            }
            if (oneByOne && QueueList.size() > 1) {
                std::set<std::string> returned;
                for (size_t at = 0; at < QueueList.size(); at += kClaimRowsPerStatement) {
                    const size_t n = std::min(kClaimRowsPerStatement, QueueList.size() - at);
                    const size_t width = claim_list_width(n);
                    db::Query &q = Prepared("SELECT ID FROM " + claimsTable +
                                            " WHERE TOKEN IS NULL AND ID IN (" +
                                            claim_marker_list("ID", width) + ")");
                    for (size_t i = 0; i < width; ++i)
                        q.bind("ID" + std::to_string(i),
                               db::Value(QueueList[at + std::min(i, n - 1)].Id.Str()));
                    for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                        returned.insert(ds.text("ID"));
                }
                cut_before_returned(QueueList, returned);
            }
            for (size_t i = 0; oneByOne && i < QueueList.size(); ++i) {
                const std::string id = QueueList[i].Id.Str();
                db::Query &q =
                    states(Prepared("UPDATE " + TableSql() +
                                    " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE "
                                    "WHERE ID = :ID AND SUBID = 0 AND STATE = :OLDSTATE" +
                                    fresh()));
                q.bind("ID", db::Value(id));
                if (q.execute() != 1)
                    continue; // another runner was first
                ids.push_back(id);
                won.push_back(i);
            }
            const std::vector<std::string> written = claims_->WriteRows(ids);
            for (size_t k = 0; k < ids.size(); ++k)
                tokens.emplace_back(ids[k], written[k]);
            tx.commit();
            claims_->Keep(tokens, sent);
        } catch (const db::DbError &e) {
            claims_->KeepEnded(std::move(ended));
            if (is_transient(e) && attempt < kClaimAttempts) {
                claim_back_off(attempt++);
                continue;
            }
            QueueList.clear();
            return Fail(u"error claiming queue records (", e);
        } catch (const std::exception &e) {
            claims_->KeepEnded(std::move(ended));
            QueueList.clear();
            return Fail(u"error claiming queue records (", e);
        }
        // The entries taken stay in place (won is in batch order); the others leave the list.
        size_t kept = 0;
        for (size_t i : won) {
            QueueList[i].State = NewState;
            if (i != kept)
                QueueList[kept] = std::move(QueueList[i]);
            ++kept;
        }
        QueueList.resize(kept);
        Message.clear();
        return true;
    }
}

} // namespace nv
