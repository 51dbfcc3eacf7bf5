// The one way a write of documents goes: a lock conflict tried again, an expired claim of
// another runner taken back first, and a write of a claimed document whose connection broke
// repeated on a fresh connection while its claims hold (or its claims given up).
#include "queue/nvQueueManager.h"

#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"

#include <thread>

namespace nv {

using namespace queue_detail;

namespace write_detail {

// A connection idle for longer than this is checked before it is used again: a server may
// have closed it meanwhile (its idle timeout), which the client learns only from the next
// statement.
constexpr auto kIdleCheck = std::chrono::seconds(1);
// The pause between two attempts to rebuild a broken connection.
constexpr auto kReconnectPause = std::chrono::milliseconds(100);

} // namespace write_detail

using namespace write_detail;

void TnvQueueManager::CheckIdle() {
    if (!ADOConnection || !ADOConnection->is_open() || ADOConnection->in_transaction() ||
        ADOConnection->idle_for() < kIdleCheck || ADOConnection->is_alive())
        return;
    try {
        ADOConnection->reconnect();
    } catch (const std::exception &) {
        // The statement that follows fails and says why.
    }
}

WriteLanded TnvQueueManager::RowsHold(const std::vector<std::string> &Ids, TnvQueueState State,
                                      const std::string &ChangeDate) const {
    const std::string sql = "SELECT COUNT(*) FROM " + TableSql() +
                            " WHERE ID = :ID AND SUBID = 0 AND STATE = :STATE AND CHANGEDATE = "
                            ":CHANGEDATE";
    return [sql, Ids, state = std::string(QueueStateToStr(State)), ChangeDate](db::Connection &C) {
        for (const std::string &id : Ids)
            if (C.query(sql, {{"ID", db::Value(id)},
                              {"STATE", db::Value(state)},
                              {"CHANGEDATE", db::Value(ChangeDate)}})
                    .value(size_t{0})
                    .as_int64() > 0)
                return true;
        return false;
    };
}

bool TnvQueueManager::Reconnected(std::chrono::steady_clock::time_point Until, String &Reason) {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            try {
                ADOConnection->reconnect();
                return true;
            } catch (const db::DbError &e) {
                Reason = error_text(e);
                // A server that did not answer within the login timeout is not waited for again.
                if (db::server_did_not_answer(e))
                    return false;
            } catch (const std::exception &e) {
                Reason = error_text(e);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= Until)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kReconnectPause, Until - now));
    }
}

TnvClaimResult
TnvQueueManager::WriteWithRepeats(const WriteRepeat &Repeat,
                                  const std::function<TnvClaimResult(ClaimedWrite &)> &Attempt) {
    Message.clear();
    // The documents whose claims the write passes and repeats under (a take is no write under
    // a claim: it fails with its connection, and the claim it may have written runs out
    // unrenewed and comes back, not counted), and whether it ends them.
    const std::vector<std::string> held =
        Repeat.Effect == ClaimEffect::Take ? std::vector<std::string>{} : Repeat.Ids;
    const bool ends = Repeat.Effect == ClaimEffect::End;
    // A claim the write ends stays marked while the write and its repeats go on: a renewal
    // that finds its row ended by a write whose answer was lost does not take it for lost. A
    // claim the write keeps is renewed no further than queue/CLAIMS.md ("Writes under a claim")
    // says.
    struct Marks {
        ClaimState &c;
        const std::vector<std::string> &ids;
        const bool ends;
        const ClaimClock::time_point began = ClaimClock::now();
        Marks(ClaimState &C, const std::vector<std::string> &Ids, bool Ends)
            : c(C), ids(Ids), ends(Ends) {
            if (ends)
                c.MarkEnding(ids, true);
            c.MarkWriting(ids, true, began);
        }
        ~Marks() {
            c.MarkWriting(ids, false, began);
            if (ends)
                c.MarkEnding(ids, false);
        }
    } marks(*claims_, held, ends);
    const auto landed = [&] {
        if (!Repeat.Landed)
            return false;
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            if (!Repeat.Landed(*ADOConnection))
                return false;
        } catch (const std::exception &) {
            return false; // not known: the next attempt finds out
        }
        if (ends)
            claims_->EndedBy(held);
        return true;
    };
    // One attempt on a connection checked after a pause; lock conflicts are tried again.
    const auto attempt = [&] {
        return retry_lock_conflicts([&] {
            {
                std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
                CheckIdle();
            }
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            ClaimedWrite write(*claims_, Repeat.Ids, Repeat.Effect, Repeat.Others, Repeat.Form);
            return Attempt(write);
        });
    };
    bool broke = false, tookBack = false;
    std::optional<std::chrono::steady_clock::time_point> unclaimedUntil;
    for (;;) {
        try {
            const TnvClaimResult result = attempt();
            // A repeat that missed may have missed its own earlier attempt.
            if (result == nvCR_Missed && broke && landed()) {
                Message.clear();
                return nvCR_Taken;
            }
            return result;
        } catch (const ClaimRefusal &e) {
            Message = Repeat.Prefix + e.Message() + u")";
            return nvCR_Refused;
        } catch (const ExpiredClaim &e) {
            // Taken back first, then written as to a document of no live claim.
            const ClaimOutcome back =
                tookBack ? ClaimOutcome{-1, e.Message()} : claims_->TakeBackExpired();
            tookBack = true;
            if (back.Count < 0) {
                Message = Repeat.Prefix + back.Text + u")";
                return nvCR_Failed;
            }
        } catch (const db::DbError &e) {
            if (!e.connection_lost()) {
                Fail(Repeat.Prefix, e);
                return nvCR_Failed;
            }
            // While the claims hold, the write is repeated on a fresh connection; its claims
            // are checked again by the repeat.
            std::optional<std::chrono::steady_clock::time_point> until = claims_->HeldUntil(held);
            const bool claimed = until.has_value();
            if (!claimed && Repeat.Unclaimed.count() > 0) {
                if (!unclaimedUntil)
                    unclaimedUntil = std::chrono::steady_clock::now() + Repeat.Unclaimed;
                until = unclaimedUntil;
            }
            if (!until) {
                // A finish whose claim ran out meanwhile (a lease shorter than the wait for
                // the cut) may have gone through before its connection broke: its row says.
                String why;
                if (ends && !held.empty() && Reconnected(std::chrono::steady_clock::now(), why) &&
                    landed()) {
                    Message.clear();
                    return nvCR_Taken;
                }
                Fail(Repeat.Prefix, e);
                return nvCR_Failed;
            }
            String reason = error_text(e);
            if (!Reconnected(*until, reason)) {
                // The process cannot write the document any more. Whether the write went through
                // before the break is asked once the database answers (the renewal logs it).
                if (claimed) {
                    claims_->GiveUp(held, reason, Repeat.Landed);
                    // The renewal may have found out meanwhile, once the database answered.
                    const std::optional<bool> known = claims_->GivenUpLanded(held);
                    if (known && *known) {
                        Message.clear();
                        return nvCR_Taken;
                    }
                    reason += known ? String(u"; the write had not gone through")
                                    : String(u"; not known whether the write went through: the "
                                             u"log says so once the database answers");
                }
                Message = Repeat.Prefix + reason + u")";
                return nvCR_Failed;
            }
            broke = true;
            if (landed()) {
                Message.clear();
                return nvCR_Taken;
            }
        } catch (const std::exception &e) {
            Fail(Repeat.Prefix, e);
            return nvCR_Failed;
        }
    }
}

} // namespace nv
