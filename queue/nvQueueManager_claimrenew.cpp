// The renewal of a manager's claims by a thread of its own on a connection of its own, and the
// database's answer whether a claim still holds.
#include "queue/nvQueueManager_claimstate.h"

#include "platform/db/nvDbSchema.h"

#include <set>

namespace nv::queue_detail {

bool ClaimState::HeldInDatabase(const std::string &Id) {
    HeldClaim held;
    if (!Find(Id, held) || ClaimClock::now() >= held.Deadline)
        return false;
    std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
    db::Query &q = Prepared("SELECT COUNT(*) FROM " + Table() +
                            " WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES >= " + ClockSql());
    q.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(held.Token));
    if (q.open().value(size_t{0}).as_int64() == 1)
        return true;
    registry_.Lose(scope_, Id);
    return false;
}

bool ClaimState::Renew() {
    const std::vector<ClaimIdToken> held = registry_.Renewable(scope_, this);
    if (held.empty())
        return true;
    // A connection of its own: renewal does not wait for a long statement of the manager.
    std::lock_guard<std::mutex> lock(renewLock_);
    try {
        if (!renewConnection_) {
            db::ConnectOptions options;
            options.connect_timeout_s = 5;
            options.command_timeout_s = 30;
            options.login_timeout_s = loginTimeoutS_;
            renewConnection_ = std::make_unique<db::Connection>(ctx_.ConnectionString, options);
        }
        if (!renewConnection_->is_open())
            renewConnection_->open();
        db::Connection &c = *renewConnection_;
        const std::string now = db::clock_ms_expression(c.database_type());
        const std::string claims = Table();
        // The claims this manager holds, by their tokens: rows of claims that ended or were
        // given up are left to run out. A claim is renewed only while it is live and its
        // document in a claimed state.
        const std::string live = " AND EXPIRES >= " + now + " AND EXISTS (SELECT 1 FROM " +
                                 QueueTable() + " q WHERE q.ID = " + claims +
                                 ".ID AND q.SUBID = 0 AND q.STATE IN " + kClaimedStates + ")";
        const auto sent = ClaimClock::now();
        std::set<std::string> found;
        for (size_t at = 0; at < held.size(); at += kClaimRowsPerStatement) {
            const size_t n = std::min(kClaimRowsPerStatement, held.size() - at);
            const size_t width = claim_list_width(n);
            const std::string tokens =
                " WHERE TOKEN IN (" + claim_marker_list("TOKEN", width) + ")";
            db::Params params;
            for (size_t i = 0; i < width; ++i)
                params.emplace_back("TOKEN" + std::to_string(i),
                                    db::Value(held[at + std::min(i, n - 1)].second));
            db::Params renew = params;
            renew.emplace_back("LEASE", db::Value(leaseMs_));
            c.execute("UPDATE " + claims + " SET EXPIRES = " + now + " + :LEASE" + tokens + live,
                      renew);
            for (db::DataSet ds = c.query("SELECT TOKEN FROM " + claims + tokens + live, params);
                 !ds.eof(); ds.next())
                found.insert(ds.text("TOKEN"));
        }
        const std::vector<std::string> lost =
            registry_.Renewed(scope_, held, found, sent + std::chrono::milliseconds(leaseMs_));
        for (const std::string &id : lost)
            Log(nvLog_Warning, u"claim of document " + AnsiToString(id) +
                                   u" lost: taken over by another runner or expired");
        return true;
    } catch (const std::exception &e) {
        if (renewConnection_)
            renewConnection_->close();
        NoteFailure();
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
        Renew(); // nothing to do without claims
        lock.lock();
    }
}

} // namespace nv::queue_detail
