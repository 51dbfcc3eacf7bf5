// Claims of documents by runners sharing the queue: leases in "nv_queue_claims" on the
// database clock, their renewal by a thread of the manager, the sweep that takes expired
// claims back, and the fence that every write to a claimed document passes.
#include "queue/nvQueueManager.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "queue/nvQueueManager_internal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <utility>

namespace nv {

using namespace queue_detail;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClaimAttempts = 8;
// Rows of ended claims removed by one statement at most; a holder that ends this many claims
// without taking a new batch removes their rows at once.
constexpr size_t kClaimRowsPerStatement = 64;
constexpr size_t kEndedClaimsKept = 2 * kClaimRowsPerStatement;

// Waits a little before a new attempt after a lock conflict (outside the lock).
void back_off(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt * attempt));
}

// The condition that the claim row's document is in a claimed state: a claim row of a
// document that has left them is over (SQLite ends claims at the finish that way).
std::string claimed_document(const std::string &table, const std::string &claims) {
    return "EXISTS (SELECT 1 FROM " + table + " q WHERE q.ID = " + claims +
           ".ID AND q.SUBID = 0 AND q.STATE IN " + kClaimedStates + ")";
}

// Lists of values in one statement are padded (the last value again) to a power of two, so
// few statement texts are prepared: the padded length of n values.
size_t padded_length(size_t n) {
    size_t width = 1;
    while (width < n)
        width *= 2;
    return width;
}

// ":NAME0, :NAME1, ..." with Width names.
std::string marker_list(const char *name, size_t width) {
    std::string list;
    for (size_t i = 0; i < width; ++i)
        list += (i ? ", :" : ":") + std::string(name) + std::to_string(i);
    return list;
}

} // namespace

// Host, process id, the process's start (ms since 1970) and a random part.
std::string queue_detail::new_owner_token() {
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

bool IsClaimedQueueState(TnvQueueState State) {
    return State == nvQS_Processing || State == nvQS_PreScript || State == nvQS_PostScript;
}

std::string TnvQueueManager::ClockSql() const {
    return db::clock_ms_expression(ADOConnection->database_type());
}

bool TnvQueueManager::FindClaim(const std::string &Id, HeldClaim &Claim) {
    std::lock_guard<std::mutex> lock(claimsLock_);
    auto it = claims_.find(Id);
    if (it == claims_.end())
        return false;
    Claim = it->second;
    return true;
}

void TnvQueueManager::ForgetClaim(const std::string &Id) {
    std::lock_guard<std::mutex> lock(claimsLock_);
    claims_.erase(Id);
}

void TnvQueueManager::LoseClaim(const std::string &Id) {
    std::lock_guard<std::mutex> lock(claimsLock_);
    auto it = claims_.find(Id);
    if (it != claims_.end())
        it->second.Deadline = Clock::time_point::min();
}

bool TnvQueueManager::ClaimHeld(const AnsiString &Id) {
    HeldClaim c;
    return FindClaim(Id, c) && Clock::now() < c.Deadline;
}

std::vector<std::string> TnvQueueManager::HeldClaims() {
    std::lock_guard<std::mutex> lock(claimsLock_);
    std::vector<std::string> ids;
    for (const auto &[id, claim] : claims_)
        if (claim.Deadline != Clock::time_point::min())
            ids.push_back(id);
    return ids;
}

// ---- The fence ----

TnvQueueManager::ClaimFence::ClaimFence(TnvQueueManager &M, const std::string &Id, bool End)
    : m_(M), id_(Id), end_(End) {
    HeldClaim held;
    if (Id.empty() || !m_.FindClaim(Id, held))
        return;
    const auto lost = [&](const char *why) {
        // Kept as lost: every later write of this manager to the document is refused too.
        m_.LoseClaim(Id);
        const String text = u"claim of document " + AnsiToString(Id) + u" lost";
        m_.ConsoleTools->Log(nvLog_Warning, text + u" (" + Utf8ToString(why) + u"): write refused",
                             u"localhost");
        throw Exception(text);
    };
    // A lease that ran out by the manager's own reckoning is not used any more, even if no
    // other runner has taken the document yet.
    if (Clock::now() >= held.Deadline)
        lost("its lease ran out");
    tx_.emplace(*m_.ADOConnection);
    const std::string now = m_.ClockSql();
    const std::string mine = " WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES >= " + now;
    // The statement that finds the claim also locks its row until the write is committed, so
    // no sweep takes it over in between.
    const auto run = [&](const std::string &sql) {
        db::Query &q = m_.Prepared(sql);
        q.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(held.Token));
        return q.execute();
    };
    int64_t n = 0;
    if (!End) {
        n = run("UPDATE nv_queue_claims SET EXPIRES = EXPIRES" + mine);
    } else {
        // The row stays only to keep the count of expired claims.
        n = run("DELETE FROM nv_queue_claims" + mine + " AND EXPIRED = 0");
        if (n == 0)
            n = run("UPDATE nv_queue_claims SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL" + mine);
    }
    if (n != 1) {
        tx_.reset();
        lost("taken over by another runner");
    }
}

void TnvQueueManager::ClaimFence::commit() {
    if (!tx_)
        return;
    tx_->commit();
    tx_.reset();
    if (end_)
        m_.ForgetClaim(id_);
}

// ---- Taking claims ----

std::vector<std::string> TnvQueueManager::WriteClaimRows(const std::vector<std::string> &Ids) {
    std::vector<std::string> tokens;
    if (Ids.empty())
        return tokens;
    {
        std::lock_guard<std::mutex> lock(claimsLock_);
        for (size_t i = 0; i < Ids.size(); ++i)
            tokens.push_back(claimOwner_ + "#" + std::to_string(++claimSerial_));
    }
    const std::string now = ClockSql();
    const db::DatabaseType type = ADOConnection->database_type();
    if (type == db::DatabaseType::SQLite || type == db::DatabaseType::MySQL) {
        // One statement for the batch, a row per document.
        std::string sql =
            "INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) VALUES ";
        for (size_t i = 0; i < Ids.size(); ++i)
            sql += (i ? ", (:ID" : "(:ID") + std::to_string(i) + ", :OWNER, :TOKEN" +
                   std::to_string(i) + ", " + now + " + :LEASE, 0)";
        sql += type == db::DatabaseType::SQLite
                   ? " ON CONFLICT (ID) DO UPDATE SET OWNER = excluded.OWNER, TOKEN = "
                     "excluded.TOKEN, EXPIRES = excluded.EXPIRES"
                   : " ON DUPLICATE KEY UPDATE OWNER = VALUES(OWNER), TOKEN = VALUES(TOKEN), "
                     "EXPIRES = VALUES(EXPIRES)";
        db::Query &q = Prepared(sql); // one text per batch size
        q.bind("OWNER", db::Value(claimOwner_)).bind("LEASE", db::Value(Settings.ClaimLeaseMs));
        for (size_t i = 0; i < Ids.size(); ++i)
            q.bind("ID" + std::to_string(i), db::Value(Ids[i]))
                .bind("TOKEN" + std::to_string(i), db::Value(tokens[i]));
        q.execute();
        return tokens;
    }
    db::Query &upd =
        Prepared("UPDATE nv_queue_claims SET OWNER = :OWNER, TOKEN = :TOKEN, EXPIRES = " + now +
                 " + :LEASE WHERE ID = :ID");
    db::Query &ins = Prepared("INSERT INTO nv_queue_claims (ID, OWNER, TOKEN, EXPIRES, EXPIRED) "
                              "VALUES (:ID, :OWNER, :TOKEN, " +
                              now + " + :LEASE, 0)");
    for (size_t i = 0; i < Ids.size(); ++i)
        for (db::Query *q : {&upd, &ins}) {
            q->bind("ID", db::Value(Ids[i]))
                .bind("OWNER", db::Value(claimOwner_))
                .bind("TOKEN", db::Value(tokens[i]))
                .bind("LEASE", db::Value(Settings.ClaimLeaseMs));
            if (q->execute() > 0)
                break;
        }
    return tokens;
}

void TnvQueueManager::KeepClaims(const std::vector<std::pair<std::string, std::string>> &IdTokens,
                                 Clock::time_point Sent) {
    if (IdTokens.empty())
        return;
    std::lock_guard<std::mutex> lock(claimsLock_);
    // The database's expiry is later than this: it counts from when the statement ran.
    const auto deadline = Sent + std::chrono::milliseconds(Settings.ClaimLeaseMs);
    for (const auto &[id, token] : IdTokens)
        claims_[id] = HeldClaim{token, deadline};
    if (!renewer_.joinable())
        renewer_ = std::thread([this] { RenewLoop(); });
}

int TnvQueueManager::Claim(const AnsiString &Id, TnvQueueState OldState, TnvQueueState NewState) {
    Message.clear();
    const bool claiming = IsClaimedQueueState(NewState);
    for (int attempt = 1;; ++attempt) {
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            // Taking the document into a claimed state is a new claim, whatever this manager
            // held before; it writes its row with the state change. Any other change by the
            // holder is fenced, and ends the claim when the document leaves the claimed states.
            const bool taking = claiming && !IsClaimedQueueState(OldState);
            HeldClaim held;
            const db::DatabaseType type = ADOConnection->database_type();
            if (!taking && (type == db::DatabaseType::MySQL || type == db::DatabaseType::SQLite) &&
                FindClaim(Id, held))
                return HolderStateChange(Id, held, OldState, NewState);
            ClaimFence fence(*this, taking ? std::string() : std::string(Id), !claiming);
            std::optional<db::Transaction> tx;
            if (taking) {
                if (!claimTable_)
                    throw Exception(u"the claim table nv_queue_claims is missing");
                tx.emplace(*ADOConnection);
            }
            const auto sent = Clock::now();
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
                return 0;
            }
            if (tx) {
                const std::string token = WriteClaimRows({Id}).at(0);
                tx->commit();
                KeepClaims({{Id, token}}, sent);
            }
            fence.commit();
            return 1;
        } catch (const db::DbError &e) {
            // A lock conflict with another runner: try again, waiting outside the lock.
            if (is_transient(e) && attempt < kClaimAttempts) {
                back_off(attempt);
                continue;
            }
            Fail(u"error claiming queue record " + AnsiToString(Id) + u" (", e);
            return -1;
        } catch (const std::exception &e) {
            Fail(u"error claiming queue record " + AnsiToString(Id) + u" (", e);
            return -1;
        }
    }
}

int TnvQueueManager::HolderStateChange(const std::string &Id, const HeldClaim &Held,
                                       TnvQueueState OldState, TnvQueueState NewState) {
    const auto lost = [&](const char *why) {
        LoseClaim(Id);
        const String text = u"claim of document " + AnsiToString(Id) + u" lost";
        ConsoleTools->Log(nvLog_Warning, text + u" (" + Utf8ToString(why) + u"): write refused",
                          u"localhost");
        throw Exception(text);
    };
    if (Clock::now() >= Held.Deadline)
        lost("its lease ran out");
    const bool end = !IsClaimedQueueState(NewState);
    const std::string now = ClockSql();
    // One statement changes the state, only while the claim holds. A sweep takes a claim back
    // only while the document is in a claimed state, and returns it only from one: the
    // document's row orders the two, so never both succeed. The row of a claim this ends
    // counts as ended at once (its document left the claimed states) and goes with the next
    // batch's transaction.
    db::Query &q = Prepared("UPDATE " + TableSql() +
                            " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE WHERE ID = :ID AND "
                            "SUBID = 0 AND STATE = :OLDSTATE AND EXISTS (SELECT 1 FROM "
                            "nv_queue_claims c WHERE c.ID = :ID AND c.TOKEN = :TOKEN AND "
                            "c.EXPIRES >= " +
                            now + ")");
    q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
        .bind("CHANGEDATE", db::Value(stamp(Now())))
        .bind("ID", db::Value(Id))
        .bind("OLDSTATE", db::Value(QueueStateToStr(OldState)))
        .bind("TOKEN", db::Value(Held.Token));
    if (q.execute() > 0) {
        if (!end)
            return 1;
        bool many = false;
        {
            std::lock_guard<std::mutex> lock(claimsLock_);
            claims_.erase(Id);
            endedClaims_.emplace_back(Id, Held.Token);
            many = endedClaims_.size() >= kEndedClaimsKept;
        }
        if (many)
            FlushEndedClaims();
        return 1;
    }
    db::Query &mine = Prepared("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = :ID AND TOKEN = "
                               ":TOKEN AND EXPIRES >= " +
                               now);
    mine.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(Held.Token));
    if (mine.open().value(size_t{0}).as_int64() == 0)
        lost("taken over by another runner");
    Message = u"queue record " + AnsiToString(Id) + u" is no longer in state " +
              AnsiToString(QueueStateToStr(OldState));
    return 0;
}

bool TnvQueueManager::ClaimQueueRecord(const AnsiString &Id, TnvQueueState OldState,
                                       TnvQueueState NewState) {
    return Claim(Id, OldState, NewState) == 1;
}

bool TnvQueueManager::ClaimQueueRecords(TDocumentQueueRecords &QueueList, int32_t RecordCount,
                                        const TnvQueueTasks &QueueTasks, TnvQueueState NewState) {
    const bool claiming = IsClaimedQueueState(NewState);
    // Documents of runners that died come back to the batch first. A sweep that fails is
    // reported by the read that follows (the same database).
    if (claiming)
        TakeBackExpiredClaims();
    if (!GetQueueRecordHeader(QueueList, RecordCount, QueueTasks))
        return false;
    TDocumentQueueRecords taken;
    if (!claiming) {
        for (TDocumentQueueRecord &r : QueueList) {
            const int claimed = Claim(r.Id.Str(), nvQS_Idle, NewState);
            if (claimed < 0) {
                QueueList = std::move(taken);
                return false;
            }
            if (claimed == 1) {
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
    // claims up to kClaimRowsPerStatement documents at once when it finds all of them waiting;
    // otherwise the batch starts again with one conditional statement per document.
    bool oneByOne = false;
    for (int attempt = 1;;) {
        std::vector<std::pair<std::string, std::string>> tokens;
        std::vector<std::string> ids;
        std::vector<size_t> won;
        std::vector<std::pair<std::string, std::string>> ended = TakeEndedClaims();
        if (QueueList.empty() && ended.empty()) {
            Message.clear();
            return true;
        }
        try {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            if (!claimTable_)
                throw Exception(u"the claim table nv_queue_claims is missing");
            const auto sent = Clock::now();
            db::Transaction tx(*ADOConnection);
            EndClaimRows(ended);
            const std::string changed = stamp(Now());
            const auto states = [&](db::Query &q) -> db::Query & {
                return q.bind("NEWSTATE", db::Value(QueueStateToStr(NewState)))
                    .bind("CHANGEDATE", db::Value(changed))
                    .bind("OLDSTATE", db::Value("IDLE"));
            };
            for (size_t at = 0; !oneByOne && at < QueueList.size(); at += kClaimRowsPerStatement) {
                const size_t n = std::min(kClaimRowsPerStatement, QueueList.size() - at);
                const size_t width = padded_length(n);
                db::Query &q = states(Prepared("UPDATE " + TableSql() +
                                               " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE "
                                               "WHERE ID IN (" +
                                               marker_list("ID", width) +
                                               ") AND SUBID = 0 AND STATE = :OLDSTATE"));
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
                // Another runner took some of them: this transaction is rolled back.
                KeepEndedClaims(std::move(ended));
                continue;
            }
            for (size_t i = 0; oneByOne && i < QueueList.size(); ++i) {
                const std::string id = QueueList[i].Id.Str();
                db::Query &q =
                    states(Prepared("UPDATE " + TableSql() +
                                    " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE "
                                    "WHERE ID = :ID AND SUBID = 0 AND STATE = :OLDSTATE"));
                q.bind("ID", db::Value(id));
                if (q.execute() != 1)
                    continue; // another runner was first
                ids.push_back(id);
                won.push_back(i);
            }
            const std::vector<std::string> written = WriteClaimRows(ids);
            for (size_t k = 0; k < ids.size(); ++k)
                tokens.emplace_back(ids[k], written[k]);
            tx.commit();
            KeepClaims(tokens, sent);
        } catch (const db::DbError &e) {
            KeepEndedClaims(std::move(ended));
            if (is_transient(e) && attempt < kClaimAttempts) {
                back_off(attempt++);
                continue;
            }
            QueueList.clear();
            return Fail(u"error claiming queue records (", e);
        } catch (const std::exception &e) {
            KeepEndedClaims(std::move(ended));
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

// ---- Taking expired claims back ----

void TnvQueueManager::EndClaimRows(
    const std::vector<std::pair<std::string, std::string>> &IdTokens) {
    // Tokens are never used twice, so a row whose id and token are both in the lists is one of
    // the pairs. Lists are padded (the last pair again) to a few lengths, so few texts are
    // prepared.
    for (size_t at = 0; at < IdTokens.size(); at += kClaimRowsPerStatement) {
        const size_t n = std::min(kClaimRowsPerStatement, IdTokens.size() - at);
        const size_t width = padded_length(n);
        const std::string where = " WHERE ID IN (" + marker_list("ID", width) + ") AND TOKEN IN (" +
                                  marker_list("TOKEN", width) + ")";
        const auto bound = [&](db::Query &q) -> db::Query & {
            for (size_t i = 0; i < width; ++i) {
                const auto &[id, token] = IdTokens[at + std::min(i, n - 1)];
                q.bind("ID" + std::to_string(i), db::Value(id))
                    .bind("TOKEN" + std::to_string(i), db::Value(token));
            }
            return q;
        };
        // The row stays only to keep the count of expired claims.
        if (bound(Prepared("DELETE FROM nv_queue_claims" + where + " AND EXPIRED = 0")).execute() <
            static_cast<int64_t>(n))
            bound(Prepared("UPDATE nv_queue_claims SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL" +
                           where))
                .execute();
    }
}

void TnvQueueManager::EndClaimRowsApart(
    const std::vector<std::pair<std::string, std::string>> &IdTokens, bool Ownerless) {
    // Another runner's cleanup may hold some of them: they are left to the next sweep then.
    try {
        db::Transaction tx(*ADOConnection);
        if (Ownerless)
            Prepared("DELETE FROM nv_queue_claims WHERE TOKEN IS NULL AND EXPIRED = 0").execute();
        EndClaimRows(IdTokens);
        tx.commit();
    } catch (const db::DbError &e) {
        if (!is_transient(e))
            throw;
    }
}

std::vector<std::pair<std::string, std::string>> TnvQueueManager::TakeEndedClaims() {
    std::lock_guard<std::mutex> lock(claimsLock_);
    return std::exchange(endedClaims_, {});
}

void TnvQueueManager::KeepEndedClaims(std::vector<std::pair<std::string, std::string>> IdTokens) {
    std::lock_guard<std::mutex> lock(claimsLock_);
    endedClaims_.insert(endedClaims_.end(), IdTokens.begin(), IdTokens.end());
}

bool TnvQueueManager::FlushEndedClaims() {
    const auto ended = TakeEndedClaims();
    if (ended.empty() || !claimTable_)
        return true;
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Transaction tx(*ADOConnection);
        EndClaimRows(ended);
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        // Not kept: the rows are not renewed, so they run out and a sweep removes them.
        ConsoleTools->Log(nvLog_Warning,
                          u"rows of ended claims not removed (" + error_text(e) + u")",
                          u"localhost");
        return false;
    }
}

int32_t TnvQueueManager::SweepExpiredClaims() {
    if (!claimTable_)
        return 0;
    FlushEndedClaims();
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        Message.clear();
        // Rows of claims that ended (their documents left the claimed states, or another
        // runner ended them) carry nothing worth keeping; those that ran out keep their count.
        // A row found ended is removed only while it keeps its token: a new claim of the
        // document stays.
        std::vector<std::pair<std::string, std::string>> ended;
        for (db::DataSet ds = Prepared("SELECT ID, TOKEN FROM nv_queue_claims WHERE TOKEN IS NOT "
                                       "NULL AND NOT " +
                                       claimed_document(TableSql(), "nv_queue_claims"))
                                  .open();
             !ds.eof(); ds.next())
            ended.emplace_back(ds.text("ID"), ds.text("TOKEN"));
        EndClaimRowsApart(ended, true);
    } catch (const std::exception &e) {
        Fail(u"error sweeping expired claims (", e);
        return -1;
    }
    return TakeBackExpiredClaims();
}

int32_t TnvQueueManager::TakeBackExpiredClaims() {
    if (!claimTable_)
        return 0;
    struct Expired {
        std::string id, owner, token;
        int64_t expired;
    };
    std::vector<Expired> rows;
    int32_t returned = 0;
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        Message.clear();
        const std::string now = ClockSql();
        // Rows that ran out after their claims ended (a runner that stopped before removing
        // them) go here; the others are taken back below.
        std::vector<std::pair<std::string, std::string>> ended;
        db::Query &sel = Prepared("SELECT ID, OWNER, TOKEN, EXPIRED, CASE WHEN " +
                                  claimed_document(TableSql(), "nv_queue_claims") +
                                  " THEN 1 ELSE 0 END AS LIVE FROM nv_queue_claims WHERE "
                                  "EXPIRES < " +
                                  now + " ORDER BY EXPIRES");
        for (db::DataSet ds = sel.open(); !ds.eof(); ds.next()) {
            if (ds.value("LIVE").as_int64() != 1) {
                ended.emplace_back(ds.text("ID"), ds.text("TOKEN"));
                continue;
            }
            const db::Value e = ds.value("EXPIRED");
            rows.push_back({ds.text("ID"), ds.text("OWNER"), ds.text("TOKEN"),
                            e.is_null() ? 0 : e.as_int64()});
        }
        if (!ended.empty())
            EndClaimRowsApart(ended, false);
    } catch (const std::exception &e) {
        Fail(u"error sweeping expired claims (", e);
        return -1;
    }
    for (const Expired &row : rows) {
        const int64_t expired = row.expired + 1;
        const bool setAside = expired > Settings.ClaimExpiryLimit;
        const String id = AnsiToString(row.id), owner = Utf8ToString(row.owner);
        const String count = Utf8ToString(std::to_string(expired));
        const String aside = u"claims of document " + id + u" expired " + count +
                             u" times (the last of " + owner + u"): set to ERROR";
        bool moved = false;
        for (int attempt = 1;; ++attempt) {
            try {
                std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
                const std::string now = ClockSql();
                db::Transaction tx(*ADOConnection);
                // The one conditional statement that decides which sweeping runner returns it.
                db::Query &take = Prepared(
                    "UPDATE nv_queue_claims SET OWNER = NULL, TOKEN = NULL, EXPIRES = NULL, "
                    "EXPIRED = EXPIRED + 1 WHERE ID = :ID AND TOKEN = :TOKEN AND EXPIRES < " +
                    now + " AND " + claimed_document(TableSql(), "nv_queue_claims"));
                take.bind("ID", db::Value(row.id)).bind("TOKEN", db::Value(row.token));
                if (take.execute() != 1)
                    break; // swept by another runner, or finished in time
                const std::string changed = stamp(Now());
                db::Query &back =
                    setAside ? Prepared("UPDATE " + TableSql() +
                                        " SET STATE = 'ERROR', RETRIES = RETRIES + 1, CHANGEDATE "
                                        "= :CHANGEDATE, MESSAGES = :MESSAGES WHERE ID = :ID AND "
                                        "SUBID = 0 AND STATE IN " +
                                        kClaimedStates)
                             : Prepared("UPDATE " + TableSql() +
                                        " SET STATE = 'IDLE', RETRIES = RETRIES + 1, RETRYDATE = "
                                        ":CHANGEDATE, CHANGEDATE = :CHANGEDATE WHERE ID = :ID AND "
                                        "SUBID = 0 AND STATE IN " +
                                        kClaimedStates);
                back.bind("CHANGEDATE", db::Value(changed)).bind("ID", db::Value(row.id));
                if (setAside)
                    back.bind("MESSAGES", db::Value(u8(aside)));
                moved = back.execute() == 1;
                tx.commit();
                break;
            } catch (const db::DbError &e) {
                if (is_transient(e) && attempt < kClaimAttempts) {
                    back_off(attempt);
                    continue;
                }
                Fail(u"error sweeping expired claims (", e);
                return -1;
            } catch (const std::exception &e) {
                Fail(u"error sweeping expired claims (", e);
                return -1;
            }
        }
        if (!moved)
            continue;
        ++returned;
        const String text = setAside ? aside
                                     : u"claim of document " + id + u" by " + owner +
                                           u" expired: document returned to IDLE (expired " +
                                           count + u" times)";
        ConsoleTools->Log(setAside ? nvLog_Error : nvLog_Warning, text, u"localhost");
        TryDocLog(String(), setAside ? nvLog_Error : nvLog_Warning, text, row.id, u"SYSTEM");
    }
    return returned;
}

// ---- Renewal ----

bool TnvQueueManager::RenewClaims() {
    std::vector<std::pair<std::string, std::string>> held;
    {
        std::lock_guard<std::mutex> lock(claimsLock_);
        for (const auto &[id, c] : claims_)
            if (c.Deadline != Clock::time_point::min())
                held.emplace_back(id, c.Token);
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
            options.login_timeout_s = Settings.LoginTimeoutS;
            renewConnection_ = std::make_unique<db::Connection>(u8(ConnectionString), options);
        }
        if (!renewConnection_->is_open())
            renewConnection_->open();
        const std::string now = db::clock_ms_expression(renewConnection_->database_type());
        // Rows of claims that ended, not yet removed, are left to run out.
        const std::string mine = " WHERE OWNER = :OWNER AND EXPIRES >= " + now + " AND " +
                                 claimed_document(TableSql(), "nv_queue_claims");
        const auto sent = Clock::now();
        renewConnection_->execute(
            "UPDATE nv_queue_claims SET EXPIRES = " + now + " + :LEASE" + mine,
            {{"LEASE", db::Value(Settings.ClaimLeaseMs)}, {"OWNER", db::Value(claimOwner_)}});
        std::set<std::string> live;
        for (db::DataSet ds = renewConnection_->query("SELECT TOKEN FROM nv_queue_claims" + mine,
                                                      {{"OWNER", db::Value(claimOwner_)}});
             !ds.eof(); ds.next())
            live.insert(ds.text("TOKEN"));
        std::vector<std::string> lost;
        {
            std::lock_guard<std::mutex> claimsLock(claimsLock_);
            const auto deadline = sent + std::chrono::milliseconds(Settings.ClaimLeaseMs);
            for (const auto &[id, token] : held) {
                auto it = claims_.find(id);
                if (it == claims_.end() || it->second.Token != token)
                    continue; // ended meanwhile
                if (live.count(token)) {
                    it->second.Deadline = std::max(it->second.Deadline, deadline);
                } else if (it->second.Deadline != Clock::time_point::min()) {
                    it->second.Deadline = Clock::time_point::min();
                    lost.push_back(id);
                }
            }
        }
        for (const std::string &id : lost)
            ConsoleTools->Log(nvLog_Warning,
                              u"claim of document " + AnsiToString(id) +
                                  u" lost: taken over by another runner or expired",
                              u"localhost");
        return true;
    } catch (const std::exception &e) {
        renewConnection_->close();
        ConsoleTools->Log(nvLog_Warning, u"claims not renewed (" + error_text(e) + u")",
                          u"localhost");
        return false;
    }
}

void TnvQueueManager::RenewLoop() {
    const auto interval = std::chrono::milliseconds(
        Settings.ClaimRenewMs > 0 ? Settings.ClaimRenewMs
                                  : std::max<int64_t>(Settings.ClaimLeaseMs / 3, 1));
    std::unique_lock<std::mutex> lock(claimsLock_);
    while (!renewStop_) {
        renewWake_.wait_for(lock, interval, [this] { return renewStop_; });
        if (renewStop_ || claims_.empty())
            continue;
        lock.unlock();
        RenewClaims();
        lock.lock();
    }
}

// ---- Claims of other runners ----

bool TnvQueueManager::EndForeignClaim(const std::string &Id, bool Force, const String &What) {
    if (!claimTable_)
        return true;
    const std::string now = ClockSql();
    std::string owner, token;
    bool live = false;
    {
        db::Query &q = Prepared("SELECT OWNER, TOKEN, CASE WHEN EXPIRES >= " + now + " AND " +
                                claimed_document(TableSql(), "nv_queue_claims") +
                                " THEN 1 ELSE 0 END AS LIVE FROM nv_queue_claims WHERE ID = :ID "
                                "AND TOKEN IS NOT NULL");
        q.bind("ID", db::Value(Id));
        db::DataSet ds = q.open();
        if (ds.eof())
            return true;
        owner = ds.text("OWNER");
        token = ds.text("TOKEN");
        live = ds.value("LIVE").as_int64() == 1;
    }
    if (live && !Force) {
        Message = u"document " + AnsiToString(Id) + u" is claimed by " + Utf8ToString(owner) +
                  u": not " + What + u" while its claim holds";
        return false;
    }
    db::Query &end = Prepared("UPDATE nv_queue_claims SET OWNER = NULL, TOKEN = NULL, EXPIRES = "
                              "NULL WHERE ID = :ID AND TOKEN = :TOKEN");
    end.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(token));
    if (end.execute() != 1)
        throw Exception(u"the claim of document " + AnsiToString(Id) + u" changed meanwhile");
    if (live)
        ConsoleTools->Log(nvLog_Warning,
                          u"claim of document " + AnsiToString(Id) + u" by " + Utf8ToString(owner) +
                              u" ended: document " + What + u" by force",
                          u"localhost");
    return true;
}

} // namespace nv
