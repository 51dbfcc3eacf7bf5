// The renewal of a manager's claims by a thread of its own on a connection of its own: the
// runner recorded alive, its claims renewed by their tokens, the documents of claims it gave up
// returned; and the database's answer whether a claim still holds, bounded for a silent server.
#include "queue/nvQueueManager_claimstate.h"

#include "platform/db/nvDbSchema.h"

#include <map>
#include <optional>
#include <set>

namespace nv::queue_detail {

db::Connection &ClaimState::RenewConnection() {
    if (!renewConnection_) {
        db::ConnectOptions options;
        options.connect_timeout_s = 5;
        options.command_timeout_s = 30;
        options.login_timeout_s = loginTimeoutS_;
        // A server that stops answering holds neither the renewal nor a claim's check longer;
        // a row lock of a server that answers is waited for.
        options.watch_answers = true;
        // The driver's own bound, for a server whose sockets the watch cannot tell.
        options.answer_timeout_s = options.command_timeout_s + 10;
        options.idle_transaction_s = options.idle_session_s =
            queue_session_idle_s(leaseMs_, loginTimeoutS_);
        renewConnection_ = std::make_unique<db::Connection>(ctx_.ConnectionString, options);
        std::lock_guard<std::mutex> lock(lock_);
        renewBreaker_ = renewConnection_->wait_breaker();
    }
    if (!renewConnection_->is_open())
        renewConnection_->open();
    // The server closes a session idle for its idle limit: one idle for half of it is checked
    // first (and opened again when it was closed).
    else if (renewConnection_->idle_for() >=
                 std::chrono::seconds(queue_session_idle_s(leaseMs_, loginTimeoutS_)) / 2 &&
             !renewConnection_->is_alive())
        renewConnection_->reconnect();
    return *renewConnection_;
}

bool ClaimState::HeldInDatabase(const std::string &Id) {
    HeldClaim held;
    if (!Find(Id, held) || ClaimClock::now() >= held.Deadline)
        return false;
    const auto bound = std::chrono::seconds(AnswerTimeoutS());
    std::unique_lock<std::timed_mutex> lock(renewLock_, std::defer_lock);
    const String silent = Utf8ToString(db::silent_server_text(static_cast<int>(bound.count())));
    if (!lock.try_lock_for(bound))
        throw Exception(silent);
    bool holds = false;
    const auto asked = std::chrono::steady_clock::now();
    const auto ask = [&] {
        db::Connection &c = RenewConnection();
        const std::string claims = Table();
        return c.query("SELECT COUNT(*) FROM " + claims +
                           " WHERE ID = :ID AND TOKEN = :TOKEN AND " +
                           lease_holds_sql(claims, db::clock_ms_expression(c.database_type())),
                       {{"ID", db::Value(Id)}, {"TOKEN", db::Value(held.Token)}})
                   .value(size_t{0})
                   .as_int64() == 1;
    };
    try {
        try {
            holds = ask();
        } catch (const db::DbError &e) {
            // A session that the server ended since its last use (closed for idleness by a
            // shorter limit of its own, or killed) fails at once: asked again on a new one. A
            // failure that took the login timeout (a server or path that does not answer) is not
            // waited for again.
            if (!e.connection_lost() || db::server_did_not_answer(e) ||
                std::chrono::steady_clock::now() - asked >= bound)
                throw;
            renewConnection_->close();
            holds = ask();
        }
    } catch (const std::exception &e) {
        if (renewConnection_)
            renewConnection_->close();
        // A server that went silent fails the question only when the bound ran out: it is
        // named as such, whatever the driver calls the broken read (unless said so already).
        const auto *dbError = dynamic_cast<const db::DbError *>(&e);
        if (is_connection_lost(e) && !(dbError && db::server_did_not_answer(*dbError)) &&
            std::chrono::steady_clock::now() - asked >= bound - std::chrono::milliseconds(250))
            throw Exception(silent + u" (" + error_text(e) + u")");
        throw;
    }
    if (!holds)
        registry_.Lose(scope_, Id);
    return holds;
}

void ClaimState::ReturnGivenUp(db::Connection &C) {
    std::vector<GivenUp> list;
    {
        std::lock_guard<std::mutex> lock(lock_);
        list = std::exchange(givenUp_, {});
    }
    const std::string claims = Table(), table = QueueTable();
    for (size_t i = 0; i < list.size(); ++i) {
        const GivenUp &g = list[i];
        std::optional<bool> landed;
        bool mine = false;
        try {
            db::Transaction tx(C);
            // The write that failed on the claim: did it go through before its connection
            // broke? Its row says, now that the database answers.
            if (g.Landed)
                landed = (*g.Landed)(C);
            // Only while the claim is still the one given up and its document claimed: a write
            // that went through after all, or a take-back, ended it already. The row stays
            // without owner, like a take-back's, and nothing is counted.
            mine = C.execute("UPDATE " + claims +
                                 " SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL WHERE ID = :ID "
                                 "AND TOKEN = :TOKEN AND " +
                                 claimed_document_sql(table, claims),
                             {{"ID", db::Value(g.Id)}, {"TOKEN", db::Value(g.Token)}}) == 1;
            if (mine)
                C.execute(state_change_sql(
                              table, StateChange()
                                         .Set(", RETRIES = RETRIES + 1, RETRYDATE = :CHANGEDATE")
                                         .Where(std::string(" AND STATE IN ") + kClaimedStates)),
                          {{"NEWSTATE", db::Value("IDLE")},
                           {"CHANGEDATE", db::Value(stamp(Now()))},
                           {"ID", db::Value(g.Id)}});
            tx.commit();
        } catch (const std::exception &) {
            // Kept for the next round; the claim runs out meanwhile.
            std::lock_guard<std::mutex> lock(lock_);
            givenUp_.insert(givenUp_.end(), list.begin() + static_cast<std::ptrdiff_t>(i),
                            list.end());
            throw;
        }
        if (landed) {
            // For the write that gave the claim up, should it not have told its caller yet.
            std::lock_guard<std::mutex> lock(lock_);
            landed_.emplace_back(g.Token, *landed);
            if (landed_.size() > kLandedKept)
                landed_.erase(landed_.begin());
        }
        const String id = AnsiToString(g.Id);
        const String back = mine ? u": document returned to IDLE" : String();
        if (!landed) {
            if (mine)
                Log(nvLog_Info, u"claim of document " + id + u" given up" + back, g.Id);
        } else if (*landed) {
            Log(nvLog_Info,
                u"document " + id +
                    u": the write given up with its claim had gone through before "
                    u"its connection broke" +
                    (mine ? back : String(u"; the document is not returned")),
                g.Id);
        } else {
            Log(nvLog_Info,
                u"document " + id + u": the write given up with its claim had not gone through" +
                    (mine ? back : String(u"; the document had come back to waiting meanwhile")),
                g.Id);
        }
    }
}

bool ClaimState::Renew() {
    // The claims that ran out by this runner's reckoning leave its record before it reaches
    // the database again.
    PruneRecord();
    const std::vector<ClaimIdToken> held = registry_.Renewable(scope_, this);
    // Claims under a write in flight are renewed no further than the cap queue/CLAIMS.md
    // ("Writes under a claim") gives: each group of one start by what is left of its lease.
    std::map<ClaimClock::time_point, std::vector<ClaimIdToken>> written;
    for (const auto &[claim, since] : registry_.Written(scope_, this))
        written[since].push_back(claim);
    bool givenUp = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        givenUp = !givenUp_.empty();
    }
    const bool runners = runners_.load() == 1;
    if (held.empty() && written.empty() && !givenUp && !runners)
        return true;
    // A connection of its own: renewal does not wait for a long statement of the manager.
    std::lock_guard<std::timed_mutex> lock(renewLock_);
    // One round; a lock conflict (a deadlock with another runner's statement) is tried again
    // at once, and so is a round whose connection the server had closed meanwhile (an idle
    // session): neither says anything about the database being away.
    const auto round = [&] {
        db::Connection &c = RenewConnection();
        // This runner is alive while its manager lives, with or without claims.
        if (runners)
            Touch(c);
        const std::string now = db::clock_ms_expression(c.database_type());
        const std::string claims = Table();
        // The claims this manager holds, by their tokens: rows of claims that ended or were
        // given up are left to run out. A claim is renewed only while it is live and its
        // document in a claimed state.
        const std::string live = " AND " + lease_holds_sql(claims, now) + " AND " +
                                 claimed_document_sql(QueueTable(), claims);
        // Renews the claims Claims by LeaseMs from now and keeps what the rows said.
        const auto renew = [&](const std::vector<ClaimIdToken> &Claims, int64_t LeaseMs) {
            const auto sent = ClaimClock::now();
            std::set<std::string> found;
            for (size_t at = 0; at < Claims.size(); at += kClaimRowsPerStatement) {
                const size_t n = std::min(kClaimRowsPerStatement, Claims.size() - at);
                const size_t width = claim_list_width(n);
                const std::string tokens =
                    " WHERE TOKEN IN (" + claim_marker_list("TOKEN", width) + ")";
                db::Params params;
                for (size_t i = 0; i < width; ++i)
                    params.emplace_back("TOKEN" + std::to_string(i),
                                        db::Value(Claims[at + std::min(i, n - 1)].second));
                db::Params lease = params;
                lease.emplace_back("LEASE", db::Value(LeaseMs));
                c.execute("UPDATE " + claims + " SET EXPIRES = " + now + " + :LEASE" + tokens +
                              live,
                          lease);
                for (db::DataSet ds =
                         c.query("SELECT TOKEN FROM " + claims + tokens + live, params);
                     !ds.eof(); ds.next())
                    found.insert(ds.text("TOKEN"));
            }
            const std::vector<std::string> lost =
                registry_.Renewed(scope_, Claims, found, sent + std::chrono::milliseconds(LeaseMs));
            for (const std::string &id : lost)
                Log(nvLog_Warning, u"claim of document " + AnsiToString(id) +
                                       u" lost: taken over by another runner or expired");
        };
        renew(held, leaseMs_);
        for (const auto &[since, group] : written) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    since + std::chrono::milliseconds(leaseMs_) - ClaimClock::now())
                    .count();
            if (left > 0)
                renew(group, left);
        }
        if (givenUp)
            ReturnGivenUp(c);
    };
    const auto stopping = [&] {
        std::lock_guard<std::mutex> lock(lock_);
        return renewStop_;
    };
    try {
        try {
            retry_lock_conflicts(round);
        } catch (const db::DbError &e) {
            if (!e.connection_lost() || stopping())
                throw;
            if (renewConnection_)
                renewConnection_->close();
            retry_lock_conflicts(round);
        }
        return true;
    } catch (const std::exception &e) {
        if (renewConnection_)
            renewConnection_->close();
        // A round broken off because the manager goes says nothing of the database.
        if (!stopping())
            Log(nvLog_Warning, u"claims not renewed (" + error_text(e) + u")");
        return false;
    }
}

void ClaimState::RenewLoop() {
    const auto interval = RenewInterval();
    std::unique_lock<std::mutex> lock(lock_);
    while (!renewStop_) {
        renewWake_.wait_for(lock, interval, [this] { return renewStop_; });
        if (renewStop_)
            continue;
        lock.unlock();
        Renew();
        lock.lock();
    }
}

} // namespace nv::queue_detail
