// The claim state of a queue manager: leases in the claims table of its queue table on the
// database clock, their renewal by a thread, the rows of ended claims, the take-back of expired
// claims with its limit, and the fence that every write to a claimed document passes.
#include "queue/nvQueueManager_claimstate.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "queue/nvQueueManager_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace nv::queue_detail {

namespace {

// A holder that ends this many claims without taking a new batch removes their rows at once.
constexpr size_t kEndedRowsKept = 2 * kClaimRowsPerStatement;
// The end of the token of a claim taken alone: only such claims count toward the expiry limit
// when they run out (a runner that dies with a batch may have died of any of its documents).
constexpr char kAloneTokenMark[] = "/alone";

bool is_alone_token(const std::string &token) {
    const size_t n = sizeof kAloneTokenMark - 1;
    return token.size() > n && token.compare(token.size() - n, n, kAloneTokenMark) == 0;
}

// The condition that the claim row's document is in a claimed state: a claim row of a
// document that has left them is over.
std::string claimed_document(const std::string &table, const std::string &claims) {
    return "EXISTS (SELECT 1 FROM " + table + " q WHERE q.ID = " + claims +
           ".ID AND q.SUBID = 0 AND q.STATE IN " + kClaimedStates + ")";
}

} // namespace

// Host, process id, the process's start (ms since 1970) and a random part.
std::string new_owner_token() {
    static const int64_t started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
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

std::string claims_table_of(const std::string &QueueTable) {
    const std::string claims = QueueTable + "_claims";
    if (!db::is_plain_identifier(QueueTable))
        throw db::DbError("invalid table name \"" + QueueTable + "\"");
    if (!db::is_plain_identifier(claims))
        throw db::DbError("the queue table name \"" + QueueTable +
                          "\" is too long for its claim table \"" + claims +
                          "\" (at most 64 characters): claims refused");
    return claims;
}

namespace {

// The claims the process holds, by scope (database and queue table) and document: shared by
// every manager of the process, so that any of them writes what one of them claimed.
struct ProcessClaim {
    HeldClaim Claim;
    const ClaimState *Taker; // the manager that renews it; nullptr once that one stopped
};
std::mutex g_processLock;
// Never destroyed: the renewal thread of a manager that was never closed (a process that
// calls exit) may still read it while the process ends.
std::map<std::string, std::map<std::string, ProcessClaim>> &process_claims() {
    static auto *claims = new std::map<std::string, std::map<std::string, ProcessClaim>>;
    return *claims;
}

} // namespace

ClaimState::ClaimState(ClaimContext Context, const TnvQueueSettings &Settings)
    : ctx_(std::move(Context)), leaseMs_(Settings.ClaimLeaseMs), renewMs_(Settings.ClaimRenewMs),
      expiryLimit_(Settings.ClaimExpiryLimit), loginTimeoutS_(Settings.LoginTimeoutS),
      owner_(new_owner_token()) {
    scope_ = ctx_.ConnectionString + '\n' + ctx_.QueueTable + '\n' + ctx_.Group;
}

ClaimState::~ClaimState() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        renewStop_ = true;
    }
    renewWake_.notify_all();
    if (renewer_.joinable())
        renewer_.join();
    std::lock_guard<std::mutex> lock(g_processLock);
    auto &mine = process_claims()[scope_];
    for (auto it = mine.begin(); it != mine.end();)
        it = it->second.Taker == this ? mine.erase(it) : std::next(it);
}

void ClaimState::Stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        renewStop_ = true;
    }
    renewWake_.notify_all();
    if (renewer_.joinable())
        renewer_.join();
    renewConnection_.reset();
    FlushEnded();
    // Claims still held are no longer renewed: they run out and are taken over.
    std::lock_guard<std::mutex> lock(g_processLock);
    auto &mine = process_claims()[scope_];
    for (auto it = mine.begin(); it != mine.end();)
        it = it->second.Taker == this ? mine.erase(it) : std::next(it);
}

std::string ClaimState::QueueTable() const {
    if (!db::is_plain_identifier(ctx_.QueueTable))
        throw db::DbError("invalid table name \"" + ctx_.QueueTable + "\"");
    return ctx_.QueueTable;
}

std::string ClaimState::Table() const {
    return claims_table_of(ctx_.QueueTable);
}

bool ClaimState::TableExists() {
    std::string table;
    try {
        table = Table();
    } catch (const std::exception &) {
        return false;
    }
    if (probed_)
        return exists_;
    try {
        ctx_.Connection
            .query("SELECT ID FROM " + table + " WHERE ID = :FAKEID",
                   {{"FAKEID", db::Value("NIL")}})
            .close();
        exists_ = true;
    } catch (const std::exception &) {
        exists_ = false; // claims fail with a clear text; other operations go on
    }
    probed_ = true;
    return exists_;
}

void ClaimState::RequireTable() {
    const std::string table = Table(); // raises for a name that cannot be used
    if (!TableExists())
        throw Exception(u"the claim table " + Utf8ToString(table) + u" is missing");
}

std::string ClaimState::ClockSql() const {
    return db::clock_ms_expression(ctx_.Connection.database_type());
}

std::chrono::milliseconds ClaimState::RenewInterval() const {
    return std::chrono::milliseconds(renewMs_ > 0 ? renewMs_ : std::max<int64_t>(leaseMs_ / 3, 1));
}

// ---- Claims held ----

bool ClaimState::Find(const std::string &Id, HeldClaim &Claim) {
    std::lock_guard<std::mutex> lock(g_processLock);
    auto &mine = process_claims()[scope_];
    auto it = mine.find(Id);
    if (it == mine.end())
        return false;
    Claim = it->second.Claim;
    return true;
}

void ClaimState::Forget(const std::string &Id) {
    std::lock_guard<std::mutex> lock(g_processLock);
    process_claims()[scope_].erase(Id);
}

void ClaimState::Lose(const std::string &Id) {
    std::lock_guard<std::mutex> lock(g_processLock);
    auto &mine = process_claims()[scope_];
    auto it = mine.find(Id);
    if (it != mine.end())
        it->second.Claim.Deadline = ClaimClock::time_point::min();
}

bool ClaimState::Held(const std::string &Id) {
    HeldClaim c;
    return Find(Id, c) && ClaimClock::now() < c.Deadline;
}

std::vector<std::string> ClaimState::HeldIds() {
    std::lock_guard<std::mutex> lock(g_processLock);
    std::vector<std::string> ids;
    for (const auto &[id, claim] : process_claims()[scope_])
        if (claim.Taker == this && claim.Claim.Deadline != ClaimClock::time_point::min())
            ids.push_back(id);
    return ids;
}

void ClaimState::Keep(const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Sent) {
    if (IdTokens.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(g_processLock);
        auto &mine = process_claims()[scope_];
        // The database's expiry is later than this: it counts from when the statement ran.
        const auto deadline = Sent + std::chrono::milliseconds(leaseMs_);
        for (const auto &[id, token] : IdTokens)
            mine[id] = ProcessClaim{HeldClaim{token, deadline}, this};
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (!renewer_.joinable() && !renewStop_)
        renewer_ = std::thread([this] { RenewLoop(); });
}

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
    Lose(Id);
    return false;
}

void ClaimState::NoteFailure() {
    std::lock_guard<std::mutex> lock(lock_);
    lastFailure_ = ClaimClock::now();
}

bool ClaimState::MayBeOutage(int64_t AgoMs) {
    // The lease of the claim began about Ago + lease ago (its runner's last renewal).
    const int64_t windowMs = std::max<int64_t>(AgoMs, 0) + leaseMs_;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (lastFailure_ &&
            ClaimClock::now() - *lastFailure_ <= std::chrono::milliseconds(windowMs))
            return true; // this runner could not reach the database within the window
    }
    return false;
}

// ---- The fence ----

ClaimFence::ClaimFence(ClaimState &Claims, const std::string &Id, bool End, bool Foreign)
    : c_(Claims), id_(Id), end_(End) {
    if (Id.empty())
        return;
    HeldClaim held;
    if (!c_.Find(Id, held)) {
        if (!Foreign || !c_.TableExists())
            return;
        // No claim of this process: the write goes on unless another runner's live claim holds
        // the document. Its row and its claim row are read in the write's transaction; on the
        // MySQL family they stay locked until the write commits, so no claim comes in between
        // (a claim changes the document's row first). SQLite's transaction locks the database.
        tx_.emplace(c_.Connection());
        const std::string claims = c_.Table(), table = c_.QueueTable();
        const bool my = c_.Connection().database_type() == db::DatabaseType::MySQL;
        db::Query &q = c_.Prepared(
            "SELECT q.STATE, c.OWNER, CASE WHEN c.EXPIRES >= " + c_.ClockSql() +
            " THEN 1 ELSE 0 END AS LIVE FROM " + table + " q LEFT JOIN " + claims +
            " c ON c.ID = q.ID AND c.TOKEN IS NOT NULL WHERE q.ID = :ID AND q.SUBID = 0" +
            (my ? " FOR UPDATE" : ""));
        q.bind("ID", db::Value(Id));
        db::DataSet ds = q.open();
        if (ds.eof() || ds.value("OWNER").is_null() || ds.value("LIVE").as_int64() != 1 ||
            !IsClaimedQueueState(StrToQueueState(Utf8ToString(ds.text("STATE")), nvQS_Unknown)))
            return;
        const std::string owner = ds.text("OWNER");
        ds.close();
        tx_.reset();
        throw Exception(u"document " + AnsiToString(Id) + u" is claimed by " + Utf8ToString(owner) +
                        u": not changed while its claim holds");
    }
    held_ = true;
    // Kept as lost: every later write of the process to the document is refused too.
    const auto lost = [&](const char *why) { c_.RefuseWrite(Id, why); };
    // A lease that ran out by the process's own reckoning is not used any more, even if no
    // other runner has taken the document yet.
    if (ClaimClock::now() >= held.Deadline)
        lost(held.Deadline == ClaimClock::time_point::min() ? "taken over or expired"
                                                            : "its lease ran out");
    tx_.emplace(c_.Connection());
    const std::string mine = " WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES >= " + c_.ClockSql();
    // The statement that finds the claim also locks its row until the write is committed, so
    // no sweep takes it over in between. The end of the claim removes the row with its count:
    // the document left the claimed states for good.
    db::Query &q = c_.Prepared(End ? "DELETE FROM " + c_.Table() + mine
                                   : "UPDATE " + c_.Table() + " SET EXPIRES = EXPIRES" + mine);
    q.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(held.Token));
    if (q.execute() != 1) {
        tx_.reset();
        lost("taken over by another runner");
    }
}

void ClaimFence::commit() {
    if (!tx_)
        return;
    tx_->commit();
    tx_.reset();
    if (end_ && held_)
        c_.Forget(id_);
}

// ---- Taking and ending claims ----

std::vector<std::string> ClaimState::WriteRows(const std::vector<std::string> &Ids,
                                               std::optional<bool> Alone) {
    std::vector<std::string> tokens;
    if (Ids.empty())
        return tokens;
    const bool alone = Alone.value_or(Ids.size() == 1);
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (size_t i = 0; i < Ids.size(); ++i)
            tokens.push_back(owner_ + "#" + std::to_string(++serial_) +
                             (alone ? kAloneTokenMark : ""));
    }
    const std::string claims = Table();
    const std::string now = ClockSql();
    const db::DatabaseType type = ctx_.Connection.database_type();
    if (type == db::DatabaseType::SQLite || type == db::DatabaseType::MySQL) {
        // One statement for the batch, a row per document. A row without token is the count of
        // a document back from an expired claim and stays; any other is of an ended claim.
        std::string sql = "INSERT INTO " + claims + " (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES ";
        for (size_t i = 0; i < Ids.size(); ++i)
            sql += (i ? ", (:ID" : "(:ID") + std::to_string(i) + ", :OWNER, :TOKEN" +
                   std::to_string(i) + ", " + now + " + :LEASE, 0)";
        // The MySQL family assigns from left to right: EXPIRED first, while TOKEN is the old one.
        sql += type == db::DatabaseType::SQLite
                   ? " ON CONFLICT (ID) DO UPDATE SET EXPIRED = CASE WHEN " + claims +
                         ".TOKEN IS NULL THEN " + claims +
                         ".EXPIRED ELSE 0 END, OWNER = excluded.OWNER, TOKEN = excluded.TOKEN, "
                         "EXPIRES = excluded.EXPIRES"
                   : " ON DUPLICATE KEY UPDATE EXPIRED = IF(TOKEN IS NULL, EXPIRED, 0), OWNER = "
                     "VALUES(OWNER), TOKEN = VALUES(TOKEN), EXPIRES = VALUES(EXPIRES)";
        db::Query &q = Prepared(sql); // one text per batch size
        q.bind("OWNER", db::Value(owner_)).bind("LEASE", db::Value(leaseMs_));
        for (size_t i = 0; i < Ids.size(); ++i)
            q.bind("ID" + std::to_string(i), db::Value(Ids[i]))
                .bind("TOKEN" + std::to_string(i), db::Value(tokens[i]));
        q.execute();
        return tokens;
    }
    db::Query &upd = Prepared(
        "UPDATE " + claims +
        " SET EXPIRED = CASE WHEN TOKEN IS NULL THEN EXPIRED ELSE 0 END, OWNER = :OWNER, TOKEN = "
        ":TOKEN, EXPIRES = " +
        now + " + :LEASE WHERE ID = :ID");
    db::Query &ins = Prepared("INSERT INTO " + claims +
                              " (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES (:ID, :OWNER, "
                              ":TOKEN, " +
                              now + " + :LEASE, 0)");
    for (size_t i = 0; i < Ids.size(); ++i)
        for (db::Query *q : {&upd, &ins}) {
            q->bind("ID", db::Value(Ids[i]))
                .bind("OWNER", db::Value(owner_))
                .bind("TOKEN", db::Value(tokens[i]))
                .bind("LEASE", db::Value(leaseMs_));
            if (q->execute() > 0)
                break;
        }
    return tokens;
}

void ClaimState::RefuseWrite(const std::string &Id, const char *Why) {
    Lose(Id);
    const String text = u"claim of document " + AnsiToString(Id) + u" lost";
    Log(nvLog_Warning, text + u" (" + Utf8ToString(Why) + u"): write refused");
    throw Exception(text);
}

std::string ClaimState::HolderCondition() const {
    return " AND :CLAIMTOKEN = (SELECT c.TOKEN FROM " + Table() +
           " c WHERE c.ID = :ID AND c.EXPIRES >= " + ClockSql() + ")";
}

void ClaimState::CheckDeadline(const std::string &Id, const HeldClaim &Held) {
    if (ClaimClock::now() >= Held.Deadline)
        RefuseWrite(Id, Held.Deadline == ClaimClock::time_point::min() ? "taken over or expired"
                                                                       : "its lease ran out");
}

void ClaimState::CheckHolder(const std::string &Id, const HeldClaim &Held) {
    db::Query &mine = Prepared("SELECT COUNT(*) FROM " + Table() +
                               " WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES >= " + ClockSql());
    mine.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(Held.Token));
    if (mine.open().value(size_t{0}).as_int64() == 0)
        RefuseWrite(Id, "taken over by another runner");
}

ClaimOutcome ClaimState::HolderStateChange(const std::string &Id, const HeldClaim &Held,
                                           TnvQueueState OldState, TnvQueueState NewState) {
    CheckDeadline(Id, Held);
    const bool end = !IsClaimedQueueState(NewState);
    const std::string now = ClockSql();
    const std::string claims = Table();
    // One statement changes the state, only while the claim holds. A sweep takes a claim back
    // only while the document is in a claimed state, and returns it only from one: the
    // document's row orders the two, so never both succeed. The row of a claim this ends
    // counts as ended at once (its document left the claimed states: no sweep takes it back)
    // and goes with the next batch's transaction, which keeps a finish one statement.
    db::Query &q =
        Prepared("UPDATE " + QueueTable() +
                 " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE WHERE ID = :ID "
                 "AND SUBID = 0 AND STATE = :OLDSTATE AND EXISTS (SELECT 1 FROM " +
                 claims + " c WHERE c.ID = :ID AND c.TOKEN = :TOKEN AND c.EXPIRES >= " + now + ")");
    q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
        .bind("CHANGEDATE", db::Value(stamp(Now())))
        .bind("ID", db::Value(Id))
        .bind("OLDSTATE", db::Value(QueueStateToStr(OldState)))
        .bind("TOKEN", db::Value(Held.Token));
    if (q.execute() > 0) {
        if (!end)
            return {1, {}};
        Forget(Id);
        bool many = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            ended_.emplace_back(Id, Held.Token);
            many = ended_.size() >= kEndedRowsKept;
        }
        if (many)
            FlushEnded();
        return {1, {}};
    }
    CheckHolder(Id, Held);
    return {0, u"queue record " + AnsiToString(Id) + u" is no longer in state " +
                   AnsiToString(QueueStateToStr(OldState))};
}

void ClaimState::EndRows(const std::vector<ClaimIdToken> &IdTokens) {
    if (IdTokens.empty())
        return;
    const std::string claims = Table();
    // Tokens are never used twice, so a row whose id and token are both in the lists is one of
    // the pairs. Lists are padded (the last pair again) to a few lengths, so few texts are
    // prepared. The row goes with its count: the claim ended with its document out of the
    // claimed states.
    for (size_t at = 0; at < IdTokens.size(); at += kClaimRowsPerStatement) {
        const size_t n = std::min(kClaimRowsPerStatement, IdTokens.size() - at);
        const size_t width = claim_list_width(n);
        db::Query &q =
            Prepared("DELETE FROM " + claims + " WHERE ID IN (" + claim_marker_list("ID", width) +
                     ") AND TOKEN IN (" + claim_marker_list("TOKEN", width) + ")");
        for (size_t i = 0; i < width; ++i) {
            const auto &[id, token] = IdTokens[at + std::min(i, n - 1)];
            q.bind("ID" + std::to_string(i), db::Value(id))
                .bind("TOKEN" + std::to_string(i), db::Value(token));
        }
        q.execute();
    }
}

void ClaimState::EndRowsApart(const std::vector<ClaimIdToken> &IdTokens, bool Stale) {
    // Another runner's cleanup may hold some of them: they are left to the next sweep then.
    try {
        db::Transaction tx(ctx_.Connection);
        if (Stale) {
            // Counts of documents that no longer wait (finished or set aside by a state change
            // that took no claim, deleted) end with them.
            const std::string claims = Table();
            Prepared("DELETE FROM " + claims +
                     " WHERE TOKEN IS NULL AND NOT EXISTS (SELECT 1 "
                     "FROM " +
                     QueueTable() + " q WHERE q.ID = " + claims +
                     ".ID AND q.SUBID = 0 AND q.STATE IN ('IDLE', 'ONHOLD'))")
                .execute();
        }
        EndRows(IdTokens);
        tx.commit();
    } catch (const db::DbError &e) {
        if (!is_transient(e))
            throw;
    }
}

std::vector<ClaimIdToken> ClaimState::TakeEnded() {
    std::lock_guard<std::mutex> lock(lock_);
    return std::exchange(ended_, {});
}

void ClaimState::KeepEnded(std::vector<ClaimIdToken> IdTokens) {
    std::lock_guard<std::mutex> lock(lock_);
    ended_.insert(ended_.end(), IdTokens.begin(), IdTokens.end());
}

bool ClaimState::FlushEnded() {
    std::vector<ClaimIdToken> ended = TakeEnded();
    if (ended.empty())
        return true;
    try {
        std::lock_guard<std::recursive_mutex> lock(ctx_.Lock);
        if (!TableExists())
            return true;
        db::Transaction tx(ctx_.Connection);
        EndRows(ended);
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        // Not kept: the rows are not renewed, so they run out and a sweep removes them.
        Log(nvLog_Warning, u"rows of ended claims not removed (" + error_text(e) + u")");
        return false;
    }
}

std::optional<String> ClaimState::EndForeign(const std::string &Id, bool Force,
                                             const String &What) {
    if (!TableExists())
        return std::nullopt;
    const std::string now = ClockSql();
    const std::string claims = Table();
    std::string owner, token;
    bool live = false;
    {
        db::Query &q =
            Prepared("SELECT OWNER, TOKEN, CASE WHEN EXPIRES >= " + now + " AND " +
                     claimed_document(QueueTable(), claims) + " THEN 1 ELSE 0 END AS LIVE FROM " +
                     claims + " WHERE ID = :ID AND TOKEN IS NOT NULL");
        q.bind("ID", db::Value(Id));
        db::DataSet ds = q.open();
        if (ds.eof())
            return std::nullopt;
        owner = ds.text("OWNER");
        token = ds.text("TOKEN");
        live = ds.value("LIVE").as_int64() == 1;
    }
    if (live && !Force) {
        return u"document " + AnsiToString(Id) + u" is claimed by " + Utf8ToString(owner) +
               u": not " + What + u" while its claim holds";
    }
    db::Query &end = Prepared("UPDATE " + claims +
                              " SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL WHERE ID = :ID "
                              "AND TOKEN = :TOKEN");
    end.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(token));
    if (end.execute() != 1)
        throw Exception(u"the claim of document " + AnsiToString(Id) + u" changed meanwhile");
    if (live)
        Log(nvLog_Warning, u"claim of document " + AnsiToString(Id) + u" by " +
                               Utf8ToString(owner) + u" ended: document " + What + u" by force");
    return std::nullopt;
}

void ClaimState::RemoveRows(const std::string &Id) {
    if (!TableExists())
        return;
    db::Query &q = Prepared("DELETE FROM " + Table() + " WHERE ID = :ID");
    q.bind("ID", db::Value(Id));
    q.execute();
}

// ---- Expired claims ----

namespace {

ClaimOutcome failed(const std::exception &e) {
    return {-1, u"error sweeping expired claims (" + error_text(e) + u")"};
}

} // namespace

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
                db::Query &back =
                    setAside ? Prepared("UPDATE " + QueueTable() +
                                        " SET STATE = 'ERROR', RETRIES = RETRIES + 1, CHANGEDATE "
                                        "= :CHANGEDATE, MESSAGES = :MESSAGES WHERE ID = :ID AND "
                                        "SUBID = 0 AND STATE IN " +
                                        kClaimedStates)
                             : Prepared("UPDATE " + QueueTable() +
                                        " SET STATE = 'IDLE', RETRIES = RETRIES + 1, RETRYDATE = "
                                        ":CHANGEDATE, CHANGEDATE = :CHANGEDATE WHERE ID = :ID AND "
                                        "SUBID = 0 AND STATE IN " +
                                        kClaimedStates);
                back.bind("CHANGEDATE", db::Value(changed)).bind("ID", db::Value(row.id));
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

// ---- Renewal ----

bool ClaimState::Renew() {
    std::vector<ClaimIdToken> held;
    {
        std::lock_guard<std::mutex> lock(g_processLock);
        for (const auto &[id, c] : process_claims()[scope_])
            if (c.Taker == this && c.Claim.Deadline != ClaimClock::time_point::min())
                held.emplace_back(id, c.Claim.Token);
    }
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
        const std::string now = db::clock_ms_expression(renewConnection_->database_type());
        const std::string claims = Table();
        // Rows of claims that ended, not yet removed, are left to run out.
        const std::string mine = " WHERE OWNER = :OWNER AND EXPIRES >= " + now + " AND " +
                                 claimed_document(QueueTable(), claims);
        const auto sent = ClaimClock::now();
        renewConnection_->execute("UPDATE " + claims + " SET EXPIRES = " + now + " + :LEASE" + mine,
                                  {{"LEASE", db::Value(leaseMs_)}, {"OWNER", db::Value(owner_)}});
        std::set<std::string> live;
        for (db::DataSet ds = renewConnection_->query("SELECT TOKEN FROM " + claims + mine,
                                                      {{"OWNER", db::Value(owner_)}});
             !ds.eof(); ds.next())
            live.insert(ds.text("TOKEN"));
        std::vector<std::string> lost;
        {
            std::lock_guard<std::mutex> claimsLock(g_processLock);
            auto &mine = process_claims()[scope_];
            const auto deadline = sent + std::chrono::milliseconds(leaseMs_);
            for (const auto &[id, token] : held) {
                auto it = mine.find(id);
                if (it == mine.end() || it->second.Claim.Token != token)
                    continue; // ended meanwhile
                HeldClaim &c = it->second.Claim;
                if (live.count(token)) {
                    c.Deadline = std::max(c.Deadline, deadline);
                } else if (c.Deadline != ClaimClock::time_point::min()) {
                    c.Deadline = ClaimClock::time_point::min();
                    lost.push_back(id);
                }
            }
        }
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
