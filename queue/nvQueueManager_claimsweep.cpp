// The take-back of expired claims: the rows of ended claims removed, the documents of claims
// whose leases ran out returned to waiting (or set aside once their runners died too often),
// and the rule that tells a death from an outage.
#include "queue/nvQueueManager_claimstate.h"

#include "platform/db/nvDbSchema.h"

#include <utility>

namespace nv::queue_detail {

namespace claimsweep_detail {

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

bool ClaimState::RunnersExist() {
    if (runners_.load() >= 0)
        return runners_.load() == 1;
    std::string runners;
    try {
        runners = runners_table_of(ctx_.QueueTable);
        ctx_.Connection
            .query("SELECT OWNER FROM " + runners + " WHERE OWNER = :FAKEOWNER",
                   {{"FAKEOWNER", db::Value("NIL")}})
            .close();
        runners_ = 1;
    } catch (const std::exception &) {
        runners_ = 0; // an older database: expiries are judged by the sweeper alone
    }
    return runners_.load() == 1;
}

void ClaimState::Touch(db::Connection &C) {
    const std::string runners = runners_table_of(ctx_.QueueTable);
    const std::string now = db::clock_ms_expression(C.database_type());
    const db::DatabaseType type = C.database_type();
    // A touch after a gap of more than two renewal intervals starts the runner's seen span
    // anew: a runner that lived through an outage was not seen during it.
    const db::Params params = {{"OWNER", db::Value(registry_.Owner())},
                               {"GAP", db::Value(int64_t{2 * RenewInterval().count()})}};
    if (type == db::DatabaseType::SQLite || type == db::DatabaseType::MySQL) {
        C.execute("INSERT INTO " + runners + " (OWNER, SEEN_FROM, SEEN_TO) VALUES (:OWNER, " + now +
                      ", " + now + ")" +
                      (type == db::DatabaseType::SQLite
                           ? " ON CONFLICT (OWNER) DO UPDATE SET SEEN_FROM = CASE WHEN "
                             "excluded.SEEN_TO - " +
                                 runners + ".SEEN_TO > :GAP THEN excluded.SEEN_TO ELSE " + runners +
                                 ".SEEN_FROM END, SEEN_TO = excluded.SEEN_TO"
                           // The MySQL family assigns from left to right: SEEN_FROM first.
                           : std::string(" ON DUPLICATE KEY UPDATE SEEN_FROM = "
                                         "IF(VALUES(SEEN_TO) - SEEN_TO > :GAP, VALUES(SEEN_TO), "
                                         "SEEN_FROM), SEEN_TO = VALUES(SEEN_TO)")),
                  params);
    } else if (C.execute("UPDATE " + runners + " SET SEEN_FROM = CASE WHEN " + now +
                             " - SEEN_TO > :GAP THEN " + now +
                             " ELSE SEEN_FROM END, SEEN_TO = " + now + " WHERE OWNER = :OWNER",
                         params) == 0) {
        try {
            C.execute("INSERT INTO " + runners + " (OWNER, SEEN_FROM, SEEN_TO) VALUES (:OWNER, " +
                          now + ", " + now + ")",
                      {params[0]});
        } catch (const db::DbError &) {
            // Another connection of this runner inserted it meanwhile.
        }
    }
    bool prune = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        prune = !std::exchange(pruned_, true);
    }
    // Rows of runners not seen for a day tell nothing about a lease any more.
    if (prune)
        try {
            C.execute("DELETE FROM " + runners + " WHERE SEEN_TO < " + now + " - 86400000");
        } catch (const db::DbError &) {
            // Another runner prunes them.
        }
}

String ClaimState::NotADeath(const std::string &Owner, int64_t Expires, int64_t AgoMs) {
    // The sweeper itself could not reach the database within the lease.
    if (MayBeOutage(AgoMs))
        return u"the database was away during its lease: not counted";
    if (!RunnersExist())
        return {};
    const std::string runners = runners_table_of(ctx_.QueueTable);
    // The runner reached the database in the second half of the lease, when it would have
    // renewed: it lived on and gave the claim up, or could not renew it.
    db::Query &holder =
        Prepared("SELECT COUNT(*) FROM " + runners + " WHERE OWNER = :OWNER AND SEEN_TO >= :MID");
    holder.bind("OWNER", db::Value(Owner)).bind("MID", db::Value(Expires - leaseMs_ / 2));
    if (holder.open().value(size_t{0}).as_int64() > 0)
        return u"its runner was alive after it stopped renewing the claim: not counted";
    // Its silent time, from the renewal that did not come to the expiry: a runner that died
    // leaves the others (or its restarted successor) reaching the database; in an outage none
    // does.
    db::Query &others = Prepared("SELECT COUNT(*) FROM " + runners +
                                 " WHERE OWNER <> :OWNER AND SEEN_FROM <= :EXPIRES AND SEEN_TO >= "
                                 ":SILENT");
    others.bind("OWNER", db::Value(Owner))
        .bind("EXPIRES", db::Value(Expires))
        .bind("SILENT", db::Value(Expires - leaseMs_ + RenewInterval().count()));
    if (others.open().value(size_t{0}).as_int64() == 0)
        return u"no runner reached the database while it went unrenewed: not counted";
    return {};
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
                          claimed_document_sql(QueueTable(), claims))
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

std::vector<ClaimState::Expired> ClaimState::SelectExpired() {
    std::vector<Expired> rows;
    std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
    const std::string claims = Table(), now = ClockSql();
    // This runner is alive: a sweeper that reached the database during a claim's silent time
    // sees its runner's death.
    if (RunnersExist())
        try {
            Touch(ctx_.Connection);
        } catch (const db::DbError &e) {
            if (e.connection_lost())
                throw;
            // A lock conflict: the next sweep records it.
        }
    // Rows that ran out after their claims ended (a runner that stopped before removing them)
    // go here; the others are taken back.
    std::vector<ClaimIdToken> ended;
    db::Query &sel = Prepared(
        "SELECT ID, OWNER, TOKEN, EXPIRED, EXPIRES, " + now + " - EXPIRES AS AGO, CASE WHEN " +
        claimed_document_sql(QueueTable(), claims) + " THEN 1 ELSE 0 END AS LIVE FROM " + claims +
        " WHERE " + lease_ran_out_sql(claims, now) + " ORDER BY EXPIRES");
    for (db::DataSet ds = sel.open(); !ds.eof(); ds.next()) {
        if (ds.value("LIVE").as_int64() != 1) {
            ended.emplace_back(ds.text("ID"), ds.text("TOKEN"));
            continue;
        }
        const db::Value e = ds.value("EXPIRED");
        rows.push_back({ds.text("ID"), ds.text("OWNER"), ds.text("TOKEN"),
                        e.is_null() ? 0 : e.as_int64(), ds.value("AGO").as_int64(),
                        ds.value("EXPIRES").as_int64()});
    }
    if (!ended.empty())
        EndRowsApart(ended, false);
    return rows;
}

ClaimState::Verdict ClaimState::Judge(const Expired &Row) {
    // Only a claim taken alone counts: its runner died working on this document. The documents
    // of a batch come back to be claimed alone, each on its own. An expiry that came from an
    // outage, or from a runner that lived on, is no death either.
    Verdict v;
    const bool alone = is_alone_token(Row.Token);
    if (alone) {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        v.Why = NotADeath(Row.Owner, Row.Expires, Row.AgoMs);
    } else {
        v.Why = u"claimed with other documents, not counted; it is claimed alone next";
    }
    v.Counted = alone && v.Why.empty();
    v.Expired = Row.Count + (v.Counted ? 1 : 0);
    v.SetAside = v.Counted && v.Expired > expiryLimit_;
    return v;
}

bool ClaimState::ReturnExpired(const Expired &Row, const Verdict &V, const String &Aside) {
    return retry_lock_conflicts([&] {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        const std::string claims = Table(), now = ClockSql();
        db::Transaction tx(ctx_.Connection);
        // The one conditional statement that decides which sweeping runner returns it. The row
        // stays without owner: the document is claimed alone next time.
        db::Query &take = Prepared("UPDATE " + claims +
                                   " SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL, EXPIRED = "
                                   "EXPIRED + :COUNTED WHERE ID = :ID AND TOKEN = :TOKEN AND " +
                                   lease_ran_out_sql(claims, now) + " AND " +
                                   claimed_document_sql(QueueTable(), claims));
        take.bind("ID", db::Value(Row.Id))
            .bind("TOKEN", db::Value(Row.Token))
            .bind("COUNTED", db::Value(int32_t{V.Counted ? 1 : 0}));
        if (take.execute() != 1)
            return false; // swept by another runner, or finished in time
        const std::string from = std::string(" AND STATE IN ") + kClaimedStates;
        db::Query &back = Prepared(state_change_sql(
            QueueTable(), StateChange()
                              .Set(V.SetAside ? ", RETRIES = RETRIES + 1, MESSAGES = :MESSAGES"
                                              : ", RETRIES = RETRIES + 1, RETRYDATE = :CHANGEDATE")
                              .Where(from)));
        back.bind("NEWSTATE", db::Value(V.SetAside ? "ERROR" : "IDLE"))
            .bind("CHANGEDATE", db::Value(stamp(Now())))
            .bind("ID", db::Value(Row.Id));
        if (V.SetAside)
            back.bind("MESSAGES", db::Value(u8(Aside)));
        const bool moved = back.execute() == 1;
        // The document left the claimed states for good: its count goes with it.
        if (V.SetAside)
            RemoveRows(Row.Id);
        tx.commit();
        return moved;
    });
}

ClaimOutcome ClaimState::TakeBackExpired() {
    std::vector<Expired> rows;
    try {
        {
            std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
            if (!TableExists())
                return {};
        }
        rows = SelectExpired();
    } catch (const std::exception &e) {
        return failed(e);
    }
    int32_t returned = 0;
    for (const Expired &row : rows) {
        Verdict v;
        bool moved = false;
        const String id = AnsiToString(row.Id), owner = Utf8ToString(row.Owner);
        String aside;
        try {
            v = Judge(row);
            aside = u"claims of document " + id + u" expired " +
                    Utf8ToString(std::to_string(v.Expired)) +
                    u" times; its runner died each time while working on it alone (the last "
                    u"was " +
                    owner + u"): set to ERROR";
            moved = ReturnExpired(row, v, aside);
        } catch (const std::exception &e) {
            return failed(e);
        }
        if (!moved)
            continue;
        ++returned;
        const String text =
            v.SetAside ? aside
                       : u"claim of document " + id + u" by " + owner +
                             u" expired: document returned to IDLE (" +
                             (v.Counted ? u"expired " + Utf8ToString(std::to_string(v.Expired)) +
                                              u" times while claimed alone"
                                        : v.Why) +
                             u")";
        // Another runner's claim that came back is that runner's matter: an information line
        // here. A document set aside is an error; a claim of this process lost, a warning.
        Log(v.SetAside             ? nvLog_Error
            : row.Owner == Owner() ? nvLog_Warning
                                   : nvLog_Info,
            text, row.Id);
    }
    return {returned, {}};
}

} // namespace nv::queue_detail
