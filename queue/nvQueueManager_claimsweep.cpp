// The take-back of expired claims: the rows of ended claims removed, the documents of claims
// whose leases ran out returned to waiting (or set aside once their runners died too often).
// A take-back counts no death itself: whether the holder died is for the next run of its host
// to tell (nvQueueManager_claimdeaths.cpp).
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
        runners_ = 0; // an older database: no row to keep up
    }
    return runners_.load() == 1;
}

bool ClaimState::PendingExist() {
    if (pending_.load() >= 0)
        return pending_.load() == 1;
    try {
        ctx_.Connection
            .query("SELECT ID FROM " + expiries_table_of(ctx_.QueueTable) + " WHERE TOKEN = :FAKE",
                   {{"FAKE", db::Value("NIL")}})
            .close();
        pending_ = 1;
    } catch (const std::exception &) {
        pending_ = 0; // a database not set up by this build: no expiry waits for a verdict
    }
    return pending_.load() == 1;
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
    // Rows of runners not seen for a day tell a runner of an older build nothing about a
    // lease any more.
    if (prune)
        try {
            C.execute("DELETE FROM " + runners + " WHERE SEEN_TO < " + now + " - 86400000");
        } catch (const db::DbError &) {
            // Another runner prunes them.
        }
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
    // A claim that ran out by this runner's reckoning leaves its record before the runner
    // reaches the database again: a runner seen after its claim ran out never counts as dead
    // on it.
    PruneRecord();
    std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
    const std::string claims = Table(), now = ClockSql();
    // This runner is alive (for runners of an older build, which judge by it).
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

ClaimState::Verdict ClaimState::Judge(const Expired &Row) const {
    // The sweeper cannot tell whether the holder died: a runner cut off from the database, or
    // stopped, looks the same as a dead one. A claim taken alone waits for the verdict of the
    // holder's host (pending); the documents of a batch come back to be claimed alone, each on
    // its own. A count already past the limit (deaths counted while another runner held the
    // document) sets the document aside now.
    Verdict v;
    v.Expired = Row.Count;
    v.SetAside = Row.Count > expiryLimit_;
    if (!is_alone_token(Row.Token)) {
        v.Why = u"not taken alone: not counted; it is claimed alone next";
    } else if (Row.Owner == Owner()) {
        v.Why = u"its runner, this process, lives: not counted";
    } else {
        v.Pending = true;
        v.Why = u"taken alone: counted only if the next run on its runner's host finds that its "
                u"run ended without saying so";
    }
    return v;
}

String ClaimState::AsideText(const std::string &Id, int64_t Count, const std::string &Last) const {
    return u"claims of document " + AnsiToString(Id) + u" expired " +
           Utf8ToString(std::to_string(Count)) +
           u" times; its runner died each time while working on it alone (the last was " +
           Utf8ToString(Last) + u"): set to ERROR";
}

bool ClaimState::ReturnClaim(const Expired &Row, const Verdict &V, bool RanOut) {
    return retry_lock_conflicts([&] {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        const std::string claims = Table(), now = ClockSql();
        db::Transaction tx(ctx_.Connection);
        // The one conditional statement that decides which runner returns it. The row stays
        // without owner: the document is claimed alone next time.
        db::Query &take = Prepared(
            "UPDATE " + claims +
            " SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL, EXPIRED = EXPIRED + :COUNTED WHERE "
            "ID = :ID AND TOKEN = :TOKEN AND " +
            (RanOut ? lease_ran_out_sql(claims, now) + " AND " : std::string()) +
            claimed_document_sql(QueueTable(), claims));
        take.bind("ID", db::Value(Row.Id))
            .bind("TOKEN", db::Value(Row.Token))
            .bind("COUNTED", db::Value(int32_t{V.Counted ? 1 : 0}));
        if (take.execute() != 1)
            return false; // taken back by another runner, or finished in time
        db::Query &back = Prepared(state_change_sql(
            QueueTable(), StateChange()
                              .Set(V.SetAside ? ", RETRIES = RETRIES + 1, MESSAGES = :MESSAGES"
                                              : ", RETRIES = RETRIES + 1, RETRYDATE = :CHANGEDATE")
                              .Where(std::string(" AND STATE IN ") + kClaimedStates)));
        back.bind("NEWSTATE", db::Value(V.SetAside ? "ERROR" : "IDLE"))
            .bind("CHANGEDATE", db::Value(stamp(Now())))
            .bind("ID", db::Value(Row.Id));
        if (V.SetAside)
            back.bind("MESSAGES", db::Value(u8(AsideText(Row.Id, V.Expired, Row.Owner))));
        const bool moved = back.execute() == 1;
        if (V.SetAside) {
            // The document left the claimed states for good: its count goes with it.
            RemoveRows(Row.Id);
        } else if (V.Pending && PendingExist()) {
            // The expiry waits for the verdict of the holder's host.
            db::Query &pending = Prepared("INSERT INTO " + expiries_table_of(ctx_.QueueTable) +
                                          " (TOKEN, ID, OWNER, EXPIRES) VALUES (:TOKEN, :ID, "
                                          ":OWNER, :EXPIRES)");
            pending.bind("TOKEN", db::Value(Row.Token))
                .bind("ID", db::Value(Row.Id))
                .bind("OWNER", db::Value(Row.Owner))
                .bind("EXPIRES", db::Value(Row.Expires));
            pending.execute();
        }
        tx.commit();
        return moved;
    });
}

ClaimOutcome ClaimState::TakeBackExpired() {
    // Runs of this host that ended, or died, are judged first: their claims come back at once.
    int32_t returned = JudgeLeftRuns();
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
    for (const Expired &row : rows) {
        const Verdict v = Judge(row);
        bool moved = false;
        try {
            moved = ReturnClaim(row, v, true);
        } catch (const std::exception &e) {
            return failed(e);
        }
        if (!moved)
            continue;
        ++returned;
        const String text = v.SetAside
                                ? AsideText(row.Id, v.Expired, row.Owner)
                                : u"claim of document " + AnsiToString(row.Id) + u" by " +
                                      Utf8ToString(row.Owner) +
                                      u" expired: document returned to IDLE (" + v.Why + u")";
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
