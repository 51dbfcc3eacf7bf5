// Deaths of runners: the records of runs of this host that no longer run are judged. A run
// that died holding a claim taken alone counts toward ClaimExpiryLimit (its claim taken back at
// once, or its pending expiry counted when another runner took it back meanwhile); a run that
// said it ended counts nothing, and its claims come back at once. Records no run judged for
// long go. The rule is in queue/CLAIMS.md ("Deaths"). A death judged is another run's matter:
// an information line here, not a problem of this run (a document set aside is an error).
#include "queue/nvQueueManager_claimstate.h"

#include <utility>

namespace nv::queue_detail {

int32_t ClaimState::JudgeLeftRuns() {
    if (!record_)
        return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        if (!TableExists())
            return 0;
    }
    int32_t returned = 0;
    std::vector<std::string> left;
    std::vector<LeftRecord> runs = record_->TakeLeft(registry_.Owner(), left);
    for (const std::string &line : left)
        Log(nvLog_Warning, Utf8ToString(line));
    for (LeftRecord &run : runs) {
        std::vector<RecordedClaim> done;
        for (const RecordedClaim &c : run.Text().Claims) {
            // The previous build keyed the database by the words of its connection string.
            if (c.Scope != recordKey_ && c.Scope != legacyKey_)
                continue; // another database or queue table: for a run that reaches it
            try {
                returned += JudgeLeftClaim(run.Text(), c) ? 1 : 0;
                done.push_back(c);
            } catch (const std::exception &e) {
                // Left in the record: a later look judges it.
                Log(nvLog_Warning, u"claims of the run " + Utf8ToString(run.Text().Owner) +
                                       u", which no longer runs, not judged yet (" + error_text(e) +
                                       u")");
                break;
            }
        }
        run.Judged(done);
    }
    CleanedUp cleaned = record_->CleanUp(keepMs_);
    for (const std::string &line : cleaned.Lines)
        Log(line.starts_with("run records: ") ? nvLog_Warning : nvLog_Info, Utf8ToString(line));
    ForgetPending(cleaned.Unjudged);
    return returned;
}

void ClaimState::ForgetPending(const std::vector<RecordedClaim> &Unjudged) {
    std::vector<std::string> tokens;
    for (const RecordedClaim &c : Unjudged)
        if ((c.Scope == recordKey_ || c.Scope == legacyKey_) && is_alone_token(c.Token))
            tokens.push_back(c.Token);
    if (tokens.empty())
        return;
    try {
        retry_lock_conflicts([&] {
            std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
            if (!PendingExist())
                return;
            db::Transaction tx(ctx_.Connection);
            db::Query &forget = Prepared("DELETE FROM " + expiries_table_of(ctx_.QueueTable) +
                                         " WHERE TOKEN = :TOKEN");
            for (const std::string &token : tokens) {
                forget.bind("TOKEN", db::Value(token));
                forget.execute();
            }
            tx.commit();
        });
    } catch (const std::exception &e) {
        // Left for good: such a row names a claim whose run no one judges, and counts nothing.
        Log(nvLog_Warning, u"pending expiries of run records removed unjudged not removed (" +
                               error_text(e) + u")");
    }
}

int64_t ClaimState::SetAsideIfOver(const std::string &Id, const std::string &Last, bool &Aside) {
    Aside = false;
    db::Query &count = Prepared("SELECT EXPIRED FROM " + Table() + " WHERE ID = :ID");
    count.bind("ID", db::Value(Id));
    int64_t expired = 0;
    {
        db::DataSet ds = count.open();
        if (ds.eof() || ds.value("EXPIRED").is_null())
            return 0;
        expired = ds.value("EXPIRED").as_int64();
    }
    if (expired <= expiryLimit_)
        return expired;
    // Only while it waits: a document another runner holds now is set aside when that claim
    // is taken back.
    db::Query &aside = Prepared(state_change_sql(
        QueueTable(), StateChange().Set(", MESSAGES = :MESSAGES").Where(" AND STATE = 'IDLE'")));
    aside.bind("NEWSTATE", db::Value("ERROR"))
        .bind("CHANGEDATE", db::Value(stamp(Now())))
        .bind("ID", db::Value(Id))
        .bind("MESSAGES", db::Value(u8(AsideText(Id, expired, Last))));
    if (aside.execute() == 1) {
        RemoveRows(Id);
        Aside = true;
    }
    return expired;
}

bool ClaimState::JudgeLeftClaim(const RecordText &Run, const RecordedClaim &Claim) {
    const bool alone = is_alone_token(Claim.Token);
    const bool died = !Run.Ended;
    const String id = AnsiToString(Claim.Id), owner = Utf8ToString(Run.Owner);
    const String how = died ? u"its run ended without saying so"
                            : u"its run ended (" + Utf8ToString(Run.Why) + u")";
    // The claim as the run left it: its row still holds the token while the document is
    // claimed. The run is gone (its record's lock was free), so the claim comes back at once,
    // whether its lease ran out or not.
    Expired row{Claim.Id, Run.Owner, Claim.Token, 0, 0, 0};
    bool held = false;
    {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        const std::string claims = Table();
        db::Query &q =
            Prepared("SELECT EXPIRED FROM " + claims + " WHERE ID = :ID AND TOKEN = :TOKEN AND " +
                     claimed_document_sql(QueueTable(), claims));
        q.bind("ID", db::Value(Claim.Id)).bind("TOKEN", db::Value(Claim.Token));
        db::DataSet ds = q.open();
        if (!ds.eof()) {
            held = true;
            const db::Value e = ds.value("EXPIRED");
            row.Count = e.is_null() ? 0 : e.as_int64();
        }
    }
    if (held) {
        Verdict v;
        v.Counted = alone && died;
        v.Expired = row.Count + (v.Counted ? 1 : 0);
        v.SetAside = v.Expired > expiryLimit_;
        if (!ReturnClaim(row, v, false))
            return false; // taken back or finished meanwhile: as found below next time
        const String text =
            v.SetAside ? AsideText(Claim.Id, v.Expired, Run.Owner)
            : v.Counted
                ? u"claim of document " + id + u" by " + owner + u" taken back: " + how +
                      u" while working on it alone (deaths counted: " +
                      Utf8ToString(std::to_string(v.Expired)) + u"): document returned to IDLE"
                : u"claim of document " + id + u" by " + owner + u" taken back: " + how +
                      (alone ? String(u": not counted")
                             : String(u"; not taken alone: not counted")) +
                      u"; document returned to IDLE";
        Log(v.SetAside ? nvLog_Error : nvLog_Info, text, Claim.Id);
        return true;
    }
    // Taken back by another runner meanwhile: its expiry waits in the pending table for this
    // verdict. A claim that ended (the document finished, reset, deleted) left none.
    if (!alone)
        return false;
    retry_lock_conflicts([&] {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        if (!PendingExist())
            return;
        db::Transaction tx(ctx_.Connection);
        db::Query &judged =
            Prepared("DELETE FROM " + expiries_table_of(ctx_.QueueTable) + " WHERE TOKEN = :TOKEN");
        judged.bind("TOKEN", db::Value(Claim.Token));
        if (judged.execute() != 1 || !died) {
            tx.commit();
            return;
        }
        db::Query &count =
            Prepared("UPDATE " + Table() + " SET EXPIRED = EXPIRED + 1 WHERE ID = :ID");
        count.bind("ID", db::Value(Claim.Id));
        if (count.execute() != 1) {
            tx.commit(); // the document's count went with a reset
            return;
        }
        bool aside = false;
        const int64_t expired = SetAsideIfOver(Claim.Id, Run.Owner, aside);
        tx.commit();
        if (aside)
            Log(nvLog_Error, AsideText(Claim.Id, expired, Run.Owner), Claim.Id);
        else
            Log(nvLog_Info,
                u"expiry of the claim of document " + id + u" by " + owner + u" counted: " + how +
                    u" while working on it alone (deaths counted: " +
                    Utf8ToString(std::to_string(expired)) + u")",
                Claim.Id);
    });
    return false;
}

} // namespace nv::queue_detail
