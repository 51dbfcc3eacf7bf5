// The take-back of expired claims: the rows of ended claims removed, the documents of claims
// whose leases ran out returned to waiting (or set aside once their runners died too often),
// and the rule that tells a death from an outage.
#include "queue/nvQueueManager_claimstate.h"

namespace nv::queue_detail {

namespace claimsweep_detail {

// The condition that the claim row's document is in a claimed state: a claim row of a
// document that has left them is over.
std::string claimed_document(const std::string &Table, const std::string &Claims) {
    return "EXISTS (SELECT 1 FROM " + Table + " q WHERE q.ID = " + Claims +
           ".ID AND q.SUBID = 0 AND q.STATE IN " + kClaimedStates + ")";
}

ClaimOutcome failed(const std::exception &e) {
    return {-1, u"error sweeping expired claims (" + error_text(e) + u")"};
}

} // namespace claimsweep_detail

using namespace claimsweep_detail;

void ClaimState::NoteFailure() {
    std::lock_guard<std::mutex> lock(lock_);
    lastFailure_ = ClaimClock::now();
}

bool ClaimState::MayBeOutage(int64_t AgoMs) {
    // The lease of the claim began about Ago + lease ago (its runner's last renewal).
    const int64_t windowMs = std::max<int64_t>(AgoMs, 0) + leaseMs_;
    std::lock_guard<std::mutex> lock(lock_);
    return lastFailure_ && ClaimClock::now() - *lastFailure_ <= std::chrono::milliseconds(windowMs);
}

ClaimOutcome ClaimState::Sweep() {
    {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        if (!TableExists())
            return {};
    }
    FlushEnded();
    try {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        // Rows of claims that ended (their documents left the claimed states, or another
        // runner ended them) carry nothing worth keeping. A row found ended is removed only
        // while it keeps its token: a new claim of the document stays.
        const std::string claims = Table();
        std::vector<ClaimIdToken> ended;
        for (db::DataSet ds =
                 Prepared("SELECT ID, TOKEN FROM " + claims + " WHERE TOKEN IS NOT NULL AND NOT " +
                          claimed_document(QueueTable(), claims))
                     .open();
             !ds.eof(); ds.next())
            ended.emplace_back(ds.text("ID"), ds.text("TOKEN"));
        EndRowsApart(ended, true);
    } catch (const std::exception &e) {
        return failed(e);
    }
    return TakeBackExpired();
}

ClaimOutcome ClaimState::TakeBackExpiredIfDue() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto now = ClaimClock::now();
        if (lastSweep_ && now - *lastSweep_ < RenewInterval())
            return {};
        lastSweep_ = now;
    }
    return TakeBackExpired();
}

ClaimOutcome ClaimState::TakeBackExpired() {
    struct Expired {
        std::string id, owner, token;
        int64_t expired, agoMs;
    };
    std::vector<Expired> rows;
    int32_t returned = 0;
    std::string claims;
    try {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        if (!TableExists())
            return {};
        claims = Table();
        const std::string now = ClockSql();
        // Rows that ran out after their claims ended (a runner that stopped before removing
        // them) go here; the others are taken back below.
        std::vector<ClaimIdToken> ended;
        db::Query &sel =
            Prepared("SELECT ID, OWNER, TOKEN, EXPIRED, " + now + " - EXPIRES AS AGO, CASE WHEN " +
                     claimed_document(QueueTable(), claims) + " THEN 1 ELSE 0 END AS LIVE FROM " +
                     claims + " WHERE EXPIRES < " + now + " ORDER BY EXPIRES");
        for (db::DataSet ds = sel.open(); !ds.eof(); ds.next()) {
            if (ds.value("LIVE").as_int64() != 1) {
                ended.emplace_back(ds.text("ID"), ds.text("TOKEN"));
                continue;
            }
            const db::Value e = ds.value("EXPIRED");
            rows.push_back({ds.text("ID"), ds.text("OWNER"), ds.text("TOKEN"),
                            e.is_null() ? 0 : e.as_int64(), ds.value("AGO").as_int64()});
        }
        if (!ended.empty())
            EndRowsApart(ended, false);
    } catch (const std::exception &e) {
        return failed(e);
    }
    for (const Expired &row : rows) {
        // Only a claim taken alone counts: its runner died working on this document. The
        // documents of a batch come back to be claimed alone, each on its own. An expiry that
        // may have come from the database being away during its lease is no death either.
        const bool alone = is_alone_token(row.token);
        const bool outage = alone && MayBeOutage(row.agoMs);
        const bool counted = alone && !outage;
        const int64_t expired = row.expired + (counted ? 1 : 0);
        const bool setAside = counted && expired > expiryLimit_;
        const String id = AnsiToString(row.id), owner = Utf8ToString(row.owner);
        const String count = Utf8ToString(std::to_string(expired));
        const String aside = u"claims of document " + id + u" expired " + count +
                             u" times; its runner died each time while working on it alone (the "
                             u"last was " +
                             owner + u"): set to ERROR";
        bool moved = false;
        for (int attempt = 1;; ++attempt) {
            try {
                std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
                const std::string now = ClockSql();
                db::Transaction tx(ctx_.Connection);
                // The one conditional statement that decides which sweeping runner returns it.
                // The row stays without owner: the document is claimed alone next time.
                db::Query &take =
                    Prepared("UPDATE " + claims +
                             " SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL, EXPIRED = EXPIRED + "
                             ":COUNTED WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES < " +
                             now + " AND " + claimed_document(QueueTable(), claims));
                take.bind("ID", db::Value(row.id))
                    .bind("TOKEN", db::Value(row.token))
                    .bind("COUNTED", db::Value(int32_t{counted ? 1 : 0}));
                if (take.execute() != 1)
                    break; // swept by another runner, or finished in time
                const std::string changed = stamp(Now());
                const std::string from = std::string(" AND STATE IN ") + kClaimedStates;
                db::Query &back =
                    setAside ? Prepared(state_change_sql(QueueTable(), 1, from,
                                                         ", RETRIES = RETRIES + 1, MESSAGES = "
                                                         ":MESSAGES"))
                             : Prepared(state_change_sql(QueueTable(), 1, from,
                                                         ", RETRIES = RETRIES + 1, RETRYDATE = "
                                                         ":CHANGEDATE"));
                back.bind("NEWSTATE", db::Value(setAside ? "ERROR" : "IDLE"))
                    .bind("CHANGEDATE", db::Value(changed))
                    .bind("ID", db::Value(row.id));
                if (setAside)
                    back.bind("MESSAGES", db::Value(u8(aside)));
                moved = back.execute() == 1;
                // The document left the claimed states for good: its count goes with it.
                if (setAside)
                    RemoveRows(row.id);
                tx.commit();
                break;
            } catch (const db::DbError &e) {
                if (is_transient(e) && attempt < kClaimAttempts) {
                    claim_back_off(attempt);
                    continue;
                }
                return failed(e);
            } catch (const std::exception &e) {
                return failed(e);
            }
        }
        if (!moved)
            continue;
        ++returned;
        const String text =
            setAside ? aside
                     : u"claim of document " + id + u" by " + owner +
                           u" expired: document returned to IDLE" +
                           (counted  ? u" (expired " + count + u" times while claimed alone)"
                            : outage ? String(u" (the database was away during its lease: not "
                                              u"counted)")
                                     : String(u" (claimed with other documents, not counted; it "
                                              u"is claimed alone next)"));
        Log(setAside ? nvLog_Error : nvLog_Warning, text, row.id);
    }
    return {returned, {}};
}

} // namespace nv::queue_detail
