// Claiming documents by runners sharing the queue: the one conditional state change and the
// batch claim, both of which take back expired claims first, and the manager's claim calls.
// The leases themselves live in the claim state (nvQueueManager_claimstate.cpp).
#include "queue/nvQueueManager.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace nv {

using namespace queue_detail;

bool IsClaimedQueueState(TnvQueueState State) {
    return State == nvQS_Processing || State == nvQS_PreScript || State == nvQS_PostScript;
}

std::string TnvQueueManager::ClaimOwner() const {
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
        // Asked on the renewal's connection: the manager's own is not to be checked for it.
        Message = u"error checking the claim of queue record " + AnsiToString(Id) + u" (" +
                  error_text(e) + u")";
        return false;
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
    // checked against its claim, and ends the claim when the document leaves the claimed
    // states.
    const bool taking = claiming && !IsClaimedQueueState(OldState);
    const ClaimEffect effect = taking     ? ClaimEffect::Take
                               : claiming ? ClaimEffect::Enter
                                          : ClaimEffect::End;
    // Documents of runners that died come back before a new claim is taken.
    if (taking)
        claims_->TakeBackExpiredIfDue();
    const std::string changed = stamp(Now());
    db::DatabaseType type;
    {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        type = ADOConnection->database_type();
    }
    WriteRepeat repeat;
    repeat.Ids = {Id};
    repeat.Effect = effect;
    // The holder's change is one statement checked against its claim. Any other runner's live
    // claim refuses the change of a document in a claimed state; out of any other state the
    // condition on it is enough.
    repeat.Others = IsClaimedQueueState(OldState) ? OtherClaims::Refuse : OtherClaims::Ignore;
    repeat.Form = type == db::DatabaseType::MySQL || type == db::DatabaseType::SQLite
                      ? WriteForm::OneStatement
                      : WriteForm::Transaction;
    repeat.Landed = RowsHold({Id}, NewState, changed);
    repeat.Prefix = u"error claiming queue record " + AnsiToString(Id) + u" (";
    return WriteWithRepeats(repeat, [&](ClaimedWrite &write) -> TnvClaimResult {
        db::Query &q = Prepared(state_change_sql(
            TableSql(), StateChange().Where(" AND STATE = :OLDSTATE" + write.condition())));
        q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
            .bind("CHANGEDATE", db::Value(changed))
            .bind("ID", db::Value(Id))
            .bind("OLDSTATE", db::Value(QueueStateToStr(OldState)));
        write.bind(q);
        const int64_t rows = q.execute();
        write.checked(rows);
        if (rows != 1) {
            Message = u"queue record " + AnsiToString(Id) + u" is no longer in state " +
                      AnsiToString(QueueStateToStr(OldState));
            return nvCR_Missed;
        }
        // Into a claimed state: a new claim taken alone, or one for a document moved between
        // claimed states without a claim of the process.
        if (claiming)
            write.changed({Id}, taking);
        write.commit();
        return nvCR_Taken;
    });
}

TnvClaimResult TnvQueueManager::ChangeQueueRecordState(const AnsiString &Id, TnvQueueState OldState,
                                                       TnvQueueState NewState) {
    return Claim(Id, OldState, NewState);
}

bool TnvQueueManager::ClaimQueueRecord(const AnsiString &Id, TnvQueueState OldState,
                                       TnvQueueState NewState) {
    return Claim(Id, OldState, NewState) == nvCR_Taken;
}

bool TnvQueueManager::ClaimQueueRecords(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                                        const TnvQueueTasks &QueueTasks, TnvQueueState NewState) {
    const bool claiming = IsClaimedQueueState(NewState);
    {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        CheckIdle();
    }
    // Documents of runners that died come back to the batch first. A sweep that fails is
    // reported by the read that follows (the same database).
    if (claiming)
        claims_->TakeBackExpiredIfDue();
    if (!ReadWaiting(QueueList, RecordCount, QueueTasks, claiming))
        return false;
    return claiming ? ClaimWaiting(QueueList, NewState) : MoveWaiting(QueueList, NewState);
}

bool TnvQueueManager::MoveWaiting(TDocumentQueueRecords &QueueList, TnvQueueState NewState) {
    TDocumentQueueRecords taken;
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

namespace claims_detail {

// The conditional state change of waiting documents into a claimed one; with Fresh (a batch
// of several) only documents that did not come back from an expired claim, which are claimed
// alone, never with others.
std::string claim_waiting_sql(const std::string &Table, const std::string &Claims, size_t Ids,
                              bool Fresh) {
    return state_change_sql(Table,
                            StateChange().Ids(Ids).Where(
                                " AND STATE = :OLDSTATE" +
                                (Fresh ? " AND NOT EXISTS (SELECT 1 FROM " + Claims +
                                             " c WHERE c.ID = " + Table + ".ID AND c.TOKEN IS NULL)"
                                       : std::string())));
}

db::Query &bind_claim_states(db::Query &Q, TnvQueueState NewState, const std::string &Changed) {
    return Q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
        .bind("CHANGEDATE", db::Value(Changed))
        .bind("OLDSTATE", db::Value("IDLE"));
}

} // namespace claims_detail

using namespace claims_detail;

bool TnvQueueManager::ClaimChunks(const TDocumentQueueRecords &QueueList, TnvQueueState NewState,
                                  const std::string &Changed, std::vector<size_t> &Won) {
    const std::string claims = claims_->Table();
    for (size_t at = 0; at < QueueList.size(); at += kClaimRowsPerStatement) {
        const size_t n = std::min(kClaimRowsPerStatement, QueueList.size() - at);
        const size_t width = claim_list_width(n);
        db::Query &q = bind_claim_states(
            Prepared(claim_waiting_sql(TableSql(), claims, width, QueueList.size() > 1)), NewState,
            Changed);
        for (size_t i = 0; i < width; ++i)
            q.bind(width == 1 ? std::string("ID") : "ID" + std::to_string(i),
                   db::Value(QueueList[at + std::min(i, n - 1)].Id.Str()));
        if (q.execute() != static_cast<int64_t>(n))
            return false;
        for (size_t i = at; i < at + n; ++i)
            Won.push_back(i);
    }
    return true;
}

std::vector<size_t> TnvQueueManager::ClaimEach(TDocumentQueueRecords &QueueList,
                                               TnvQueueState NewState, const std::string &Changed) {
    const std::string claims = claims_->Table();
    if (QueueList.size() > 1) {
        // A batch stops before its first document back from an expired claim, or is that
        // document alone when it heads the batch.
        std::set<std::string> returned;
        for (size_t at = 0; at < QueueList.size(); at += kClaimRowsPerStatement) {
            const size_t n = std::min(kClaimRowsPerStatement, QueueList.size() - at);
            const size_t width = claim_list_width(n);
            db::Query &q =
                Prepared("SELECT ID FROM " + claims + " WHERE TOKEN IS NULL AND ID IN (" +
                         claim_marker_list("ID", width) + ")");
            for (size_t i = 0; i < width; ++i)
                q.bind("ID" + std::to_string(i),
                       db::Value(QueueList[at + std::min(i, n - 1)].Id.Str()));
            for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                returned.insert(ds.text("ID"));
        }
        for (size_t i = 0; i < QueueList.size(); ++i)
            if (returned.count(QueueList[i].Id.Str())) {
                QueueList.resize(i == 0 ? 1 : i);
                break;
            }
    }
    std::vector<size_t> won;
    for (size_t i = 0; i < QueueList.size(); ++i) {
        db::Query &q = bind_claim_states(
            Prepared(claim_waiting_sql(TableSql(), claims, 1, QueueList.size() > 1)), NewState,
            Changed);
        q.bind("ID", db::Value(QueueList[i].Id.Str()));
        if (q.execute() == 1) // otherwise another runner was first
            won.push_back(i);
    }
    return won;
}

bool TnvQueueManager::ClaimWaiting(TDocumentQueueRecords &QueueList, TnvQueueState NewState) {
    // The whole batch in one transaction: a state change and a claim row per document. The
    // rows of the claims this manager ended since go in the same transaction. A statement
    // claims up to kClaimRowsPerStatement documents at once when it finds all of them waiting
    // and none back from an expired claim; otherwise the batch starts again, one conditional
    // statement per document. Nothing of an attempt that fails stays.
    bool oneByOne = false;
    const auto attempt = [&]() -> std::optional<std::vector<size_t>> {
        std::vector<ClaimIdToken> ended = claims_->TakeEnded();
        if (QueueList.empty() && ended.empty())
            return std::vector<size_t>{};
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            std::vector<std::string> ids;
            for (const TDocumentQueueRecord &r : QueueList)
                ids.push_back(r.Id.Str());
            ClaimedWrite write(*claims_, ids, ClaimEffect::Take);
            claims_->EndRows(ended);
            const std::string changed = stamp(Now());
            std::vector<size_t> won;
            if (!oneByOne && !ClaimChunks(QueueList, NewState, changed, won)) {
                // Another runner took some of them, or some came back from expired claims:
                // the statements so far are rolled back with this transaction.
                oneByOne = true;
                claims_->KeepEnded(std::move(ended));
                return std::nullopt;
            }
            if (oneByOne)
                won = ClaimEach(QueueList, NewState, changed);
            std::vector<std::string> taken;
            for (size_t i : won)
                taken.push_back(QueueList[i].Id.Str());
            write.changed(taken, taken.size() == 1);
            write.commit();
            return won;
        } catch (...) {
            claims_->KeepEnded(std::move(ended));
            throw;
        }
    };
    std::vector<size_t> won;
    try {
        won = retry_lock_conflicts([&] {
            for (;;)
                if (std::optional<std::vector<size_t>> w = attempt())
                    return std::move(*w);
        });
    } catch (const std::exception &e) {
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

} // namespace nv
