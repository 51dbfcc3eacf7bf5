// The claim state of a queue manager: its making and stopping, the claims it holds for the
// process, the rows of claims taken and ended, and the one way a write passes the claims of
// the documents it changes.
#include "queue/nvQueueManager_claimstate.h"

#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/db/nvDbSql.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

namespace nv::queue_detail {

namespace claimstate_detail {

// A holder that ends this many claims without taking a new batch removes their rows at once.
constexpr size_t kEndedRowsKept = 2 * kClaimRowsPerStatement;

// The key the previous build gave a database in the runs' records: its connection target.
std::string legacy_database_key(const std::string &ConnectionString) {
    try {
        return db::connection_target(ConnectionString);
    } catch (const std::exception &) {
        return ConnectionString;
    }
}

// The pairs of an ODBC string that name its database, by upper-cased key and the names they
// stand for: a server's name in any case is the same server.
struct DatabasePair {
    const char *key;
    const char *as;
    bool fold;
};
constexpr DatabasePair kDatabasePairs[] = {
    {"DSN", "DSN", false},     {"FILEDSN", "FILEDSN", false}, {"SERVER", "SERVER", true},
    {"HOST", "SERVER", true},  {"PORT", "PORT", false},       {"DATABASE", "DATABASE", false},
    {"DB", "DATABASE", false}, {"SOCKET", "SOCKET", false},
};

std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace claimstate_detail

using namespace claimstate_detail;

std::string database_key(const std::string &ConnectionString) {
    try {
        std::vector<db::ConnectionPair> pairs = db::parse_connection_string(ConnectionString);
        bool file = false;
        const std::string linked = db::connection_value(pairs, "File Name", &file);
        if (file)
            pairs = db::parse_connection_string(db::DataLink::read(linked));
        const std::string provider = db::ascii_upper(db::connection_value(pairs, "Provider"));
        if (provider.rfind("SQLITE", 0) == 0) {
            const std::string source = db::connection_value(pairs, "Data Source");
            return "sqlite\n" + (source == ":memory:"
                                     ? source
                                     : std::filesystem::path(source).lexically_normal().string());
        }
        std::map<std::string, std::string> named;
        for (const db::ConnectionPair &p : pairs) {
            const std::string key = db::ascii_upper(p.key);
            for (const DatabasePair &d : kDatabasePairs)
                if (key == d.key && !p.value.empty())
                    named[d.as] = d.fold ? ascii_lower(p.value) : p.value;
        }
        if (named.count("SERVER") || named.count("DSN") || named.count("FILEDSN")) {
            std::string key = "odbc";
            for (const auto &[k, v] : named)
                key += "\n" + k + "=" + v;
            return key;
        }
    } catch (const std::exception &) {
        // A string that cannot be read: its own key, as below.
    }
    return legacy_database_key(ConnectionString);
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

std::string runners_table_of(const std::string &QueueTable) {
    claims_table_of(QueueTable); // the longer name's checks
    return QueueTable + "_runners";
}

std::string expiries_table_of(const std::string &QueueTable) {
    claims_table_of(QueueTable); // the longer name's checks
    return QueueTable + "_expiries";
}

std::string state_change_sql(const std::string &Table, const StateChange &Change) {
    std::string where;
    if (Change.Count == 1)
        where = "ID = :ID";
    else if (Change.Count > 1)
        where = "ID IN (" + claim_marker_list("ID", Change.Count) + ")";
    if (!Change.AllRows)
        where += where.empty() ? "SUBID = 0" : " AND SUBID = 0";
    if (where.empty())
        throw Exception(u"a state change of every row selects its documents by id");
    return "UPDATE " + Table + " SET STATE = :NEWSTATE, CHANGEDATE = :CHANGEDATE" + Change.Columns +
           " WHERE " + where + Change.Conditions;
}

std::string lease_holds_sql(const std::string &Claims, const std::string &Now) {
    return Claims + ".EXPIRES >= " + Now;
}

std::string lease_ran_out_sql(const std::string &Claims, const std::string &Now) {
    return Claims + ".EXPIRES < " + Now;
}

std::string claimed_document_sql(const std::string &Table, const std::string &Claims) {
    return "EXISTS (SELECT 1 FROM " + Table + " q WHERE q.ID = " + Claims +
           ".ID AND q.SUBID = 0 AND q.STATE IN " + kClaimedStates + ")";
}

ClaimState::ClaimState(ClaimContext Context, const TnvQueueSettings &Settings)
    : ctx_(std::move(Context)), registry_(*ctx_.Registry),
      scope_(registry_.ScopeOf(database_key(ctx_.ConnectionString), ctx_.QueueTable)),
      leaseMs_(Settings.ClaimLeaseMs), renewMs_(Settings.ClaimRenewMs),
      expiryLimit_(Settings.ClaimExpiryLimit), loginTimeoutS_(Settings.LoginTimeoutS),
      record_(ctx_.Record),
      recordKey_(record_scope_key(database_key(ctx_.ConnectionString), ctx_.QueueTable)),
      legacyKey_(record_scope_key(legacy_database_key(ctx_.ConnectionString), ctx_.QueueTable)),
      keepMs_(std::max<int64_t>(Settings.RunRecordKeepMs, 0)),
      writeMoves_(ctx_.Connection.wait_breaker()) {}

ClaimState::~ClaimState() {
    StopRenewal();
    registry_.Release(this);
}

void ClaimState::StopRenewal() {
    std::shared_ptr<db::WaitBreaker> breaker;
    {
        std::lock_guard<std::mutex> lock(lock_);
        renewStop_ = true;
        breaker = renewBreaker_;
    }
    renewWake_.notify_all();
    if (breaker)
        breaker->break_off();
    if (renewer_.joinable())
        renewer_.join();
}

void ClaimState::Stop() {
    StopRenewal();
    {
        std::lock_guard<std::timed_mutex> lock(renewLock_);
        // The renewal's connection was broken off with the renewal.
        renewConnection_.reset();
        // The documents of claims given up go back to waiting before the manager goes.
        try {
            bool any = false;
            {
                std::lock_guard<std::mutex> state(lock_);
                any = !givenUp_.empty();
            }
            if (any)
                ReturnGivenUp(RenewConnection());
        } catch (const std::exception &) {
            // They run out and are taken back (not counted: their runner lived on).
        }
        renewConnection_.reset();
    }
    FlushEnded();
    // Claims still held are no longer renewed: they run out and are taken over.
    registry_.Release(this);
}

std::string ClaimState::Owner() const {
    return registry_.Owner();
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

// ---- Documents passed over ----

bool ClaimState::PassedOverCheckDue() {
    std::lock_guard<std::mutex> lock(lock_);
    const auto now = ClaimClock::now();
    if (lastPassedCheck_ && now - *lastPassedCheck_ < RenewInterval())
        return false;
    lastPassedCheck_ = now;
    return true;
}

void ClaimState::PassedOver(const std::vector<std::string> &Ids) {
    const auto now = ClaimClock::now();
    std::vector<std::string> named;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A document is held for as long as it was passed over at checks less than a lease
        // apart: after a longer gap (no reads meanwhile) it may have been free between.
        if (lastPassedOver_ && now - *lastPassedOver_ > std::chrono::milliseconds(leaseMs_))
            passed_.clear();
        lastPassedOver_ = now;
        std::map<std::string, Passed> still;
        for (const std::string &id : Ids) {
            const auto before = passed_.find(id);
            Passed p = before != passed_.end() ? before->second : Passed{now};
            if (!p.Named && now - p.Since >= std::chrono::milliseconds(leaseMs_)) {
                p.Named = true;
                named.push_back(id);
            }
            still.emplace(id, p);
        }
        passed_ = std::move(still);
    }
    for (const std::string &id : named)
        Log(nvLog_Warning,
            u"document " + AnsiToString(id) +
                u" waits, but another session has held its row locked for longer than a lease "
                u"(" +
                Utf8ToString(std::to_string((leaseMs_ + 999) / 1000)) +
                u" s): claims pass over it until the server ends that session's transaction",
            id);
}

// ---- Claims held ----

bool ClaimState::Find(const std::string &Id, HeldClaim &Claim) const {
    return registry_.Find(scope_, Id, Claim);
}

bool ClaimState::Held(const std::string &Id) const {
    HeldClaim c;
    return Find(Id, c) && ClaimClock::now() < c.Deadline;
}

std::vector<std::string> ClaimState::HeldIds() const {
    return registry_.HeldBy(scope_, this);
}

std::optional<ClaimClock::time_point>
ClaimState::HeldUntil(const std::vector<std::string> &Ids) const {
    std::optional<ClaimClock::time_point> until;
    const auto now = ClaimClock::now();
    for (const std::string &id : Ids) {
        HeldClaim c;
        if (Find(id, c) && now < c.Deadline)
            until = until ? std::min(*until, c.Deadline) : c.Deadline;
    }
    return until;
}

void ClaimState::MarkEnding(const std::vector<std::string> &Ids, bool Ending) {
    for (const std::string &id : Ids) {
        HeldClaim c;
        if (Find(id, c))
            registry_.SetEnding(scope_, id, c.Token, Ending);
    }
}

void ClaimState::MarkWriting(const std::vector<std::string> &Ids, bool Writing,
                             ClaimClock::time_point Since) {
    for (const std::string &id : Ids) {
        HeldClaim c;
        if (Find(id, c))
            registry_.SetWriting(scope_, id, c.Token, Writing, Since,
                                 [moves = writeMoves_] { return moves->last_moved(); });
    }
}

void ClaimState::EndedBy(const std::vector<std::string> &Ids) {
    for (const std::string &id : Ids) {
        HeldClaim c;
        if (Find(id, c))
            Ended(id, c.Token);
    }
}

void ClaimState::GiveUp(const std::vector<std::string> &Ids, const String &Why,
                        const WriteLanded &Landed) {
    const auto landed = Landed ? std::make_shared<const WriteLanded>(Landed) : nullptr;
    for (const std::string &id : Ids) {
        const std::string token = registry_.GiveUp(scope_, id);
        if (token.empty())
            continue;
        {
            std::lock_guard<std::mutex> lock(lock_);
            givenUp_.push_back({id, token, landed});
        }
        // Whether the write went through is not known now: no return is promised.
        Log(nvLog_Warning,
            u"claim of document " + AnsiToString(id) + u" given up (" + Why +
                u"): no longer renewed; once the database answers, the runner checks whether "
                u"the write went through and returns the document to waiting only if it did not",
            id);
    }
}

std::optional<bool> ClaimState::GivenUpLanded(const std::vector<std::string> &Ids) {
    std::optional<bool> landed;
    for (const std::string &id : Ids) {
        HeldClaim c;
        if (!Find(id, c) || !c.GivenUp)
            continue;
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto &[token, found] : landed_)
            if (token == c.Token)
                landed = landed.value_or(false) || found;
    }
    return landed;
}

void ClaimState::Settled(const std::vector<ClaimIdToken> &IdTokens) {
    if (!record_ || IdTokens.empty())
        return;
    std::vector<std::string> tokens;
    for (const auto &[id, token] : IdTokens)
        tokens.push_back(token);
    record_->Settled(tokens);
}

void ClaimState::PruneRecord(const std::vector<RecordedClaim> &Adding) {
    if (!record_)
        return;
    std::set<std::string> gone;
    const auto now = ClaimClock::now();
    for (const RecordedClaim &c : record_->Claims()) {
        if (c.Scope != recordKey_)
            continue; // another database's, for its manager to judge
        HeldClaim held;
        if (!Find(c.Id, held) || held.Token != c.Token || now >= held.Deadline)
            gone.insert(c.Token);
    }
    Tell(record_->Update(registry_.Owner(), gone, Adding, std::chrono::milliseconds(leaseMs_)));
}

void ClaimState::Tell(const RecordNews &News) {
    if (!News.Error.empty()) {
        Log(nvLog_Error, Utf8ToString(News.Error));
        // On standard error too: a unit's journal shows it whatever the log level.
        say_on_stderr(News.Error);
    }
    if (!News.Warning.empty())
        Log(nvLog_Warning, Utf8ToString(News.Warning));
    if (!News.Info.empty())
        Log(nvLog_Info, Utf8ToString(News.Info));
}

void ClaimState::Keep(const std::vector<ClaimIdToken> &IdTokens, ClaimClock::time_point Sent) {
    if (IdTokens.empty())
        return;
    // The database's expiry is later than this: it counts from when the statement ran.
    registry_.Keep(scope_, IdTokens, Sent + std::chrono::milliseconds(leaseMs_), this);
    std::lock_guard<std::mutex> lock(lock_);
    if (!renewer_.joinable() && !renewStop_)
        renewer_ = std::thread([this] { RenewLoop(); });
}

void ClaimState::RefuseWrite(const std::string &Id, const String &Why) {
    registry_.Lose(scope_, Id);
    const String text = u"claim of document " + AnsiToString(Id) + u" lost";
    Log(nvLog_Warning, text + u" (" + Why + u"): write refused");
    throw ClaimRefusal(text);
}

// ---- Rows of claims ----

std::vector<std::string> ClaimState::WriteRows(const std::vector<std::string> &Ids, bool Alone) {
    std::vector<std::string> tokens;
    if (Ids.empty())
        return tokens;
    for (size_t i = 0; i < Ids.size(); ++i)
        tokens.push_back(registry_.NewToken(Alone));
    // The run's record names them before they commit: should the run die holding them, a later
    // run of its host takes them back at once.
    if (record_) {
        std::vector<RecordedClaim> named;
        for (size_t i = 0; i < Ids.size(); ++i)
            named.push_back({recordKey_, Ids[i], tokens[i]});
        PruneRecord(named);
    }
    const std::string owner = registry_.Owner();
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
        q.bind("OWNER", db::Value(owner)).bind("LEASE", db::Value(leaseMs_));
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
                .bind("OWNER", db::Value(owner))
                .bind("TOKEN", db::Value(tokens[i]))
                .bind("LEASE", db::Value(leaseMs_));
            if (q->execute() > 0)
                break;
        }
    return tokens;
}

void ClaimState::Ended(const std::string &Id, const std::string &Token) {
    registry_.Forget(scope_, Id, Token);
    bool many = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ended_.emplace_back(Id, Token);
        many = ended_.size() >= kEndedRowsKept;
    }
    if (many)
        FlushEnded();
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
            // that took no claim, deleted) end with them, and so do their pending expiries
            // once they are neither waiting nor claimed.
            const std::string claims = Table();
            Prepared("DELETE FROM " + claims +
                     " WHERE TOKEN IS NULL AND NOT EXISTS (SELECT 1 "
                     "FROM " +
                     QueueTable() + " q WHERE q.ID = " + claims +
                     ".ID AND q.SUBID = 0 AND q.STATE IN ('IDLE', 'ONHOLD'))")
                .execute();
            if (PendingExist()) {
                const std::string pending = expiries_table_of(ctx_.QueueTable);
                Prepared("DELETE FROM " + pending + " WHERE NOT EXISTS (SELECT 1 FROM " +
                         QueueTable() + " q WHERE q.ID = " + pending +
                         ".ID AND q.SUBID = 0 AND q.STATE IN ('IDLE', 'ONHOLD', 'PROCESSING', "
                         "'PRESCRIPT', 'POSTSCRIPT'))")
                    .execute();
            }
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
        db::Query &q = Prepared("SELECT OWNER, TOKEN, CASE WHEN " + lease_holds_sql(claims, now) +
                                " AND " + claimed_document_sql(QueueTable(), claims) +
                                " THEN 1 ELSE 0 END AS LIVE FROM " + claims +
                                " WHERE ID = :ID AND TOKEN IS NOT NULL");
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
    if (PendingExist()) {
        db::Query &p =
            Prepared("DELETE FROM " + expiries_table_of(ctx_.QueueTable) + " WHERE ID = :ID");
        p.bind("ID", db::Value(Id));
        p.execute();
    }
}

// ---- One write under the claims ----

ClaimState::Write::Write(ClaimState &Claims, std::vector<std::string> Ids, ClaimEffect Effect,
                         OtherClaims Others, WriteForm Form)
    : c_(Claims), ids_(std::move(Ids)), effect_(Effect), others_(Others), sent_(ClaimClock::now()) {
    ids_.erase(std::remove(ids_.begin(), ids_.end(), std::string()), ids_.end());
    if (effect_ == ClaimEffect::Take) {
        // A new claim: the document is in an unclaimed state, so no claim of the process on it
        // is still in force; its state condition decides.
        if (!ids_.empty())
            c_.RequireTable();
        tx_.emplace(c_.Connection());
        return;
    }
    HeldClaim held;
    if (Form == WriteForm::OneStatement && ids_.size() == 1 && c_.Find(ids_[0], held)) {
        // The holder's write in one statement, checked against its claim: a sweep takes a
        // claim back only while the document is in a claimed state, and returns it only from
        // one: the document's row orders the two, so never both succeed.
        const std::string &id = ids_[0];
        if (ClaimClock::now() >= held.Deadline)
            c_.RefuseWrite(id, held.Deadline == ClaimClock::time_point::min()
                                   ? u"taken over or expired"
                                   : u"its lease ran out");
        statement_ = true;
        held_.emplace_back(id, held.Token);
        condition_ = " AND EXISTS (SELECT 1 FROM " + c_.Table() +
                     " c WHERE c.ID = :ID AND c.TOKEN = :CLAIMTOKEN AND " +
                     lease_holds_sql("c", c_.ClockSql()) + ")";
        if (effect_ == ClaimEffect::End)
            c_.registry_.SetEnding(c_.scope_, id, held.Token, true);
        return;
    }
    tx_.emplace(c_.Connection());
    for (const std::string &id : ids_)
        pass(id);
}

ClaimState::Write::~Write() {
    if (!committed_)
        c_.Settled(taken_); // not committed: the record drops them at its next prune
    if (committed_ || effect_ != ClaimEffect::End)
        return;
    for (const auto &[id, token] : held_)
        c_.registry_.SetEnding(c_.scope_, id, token, false);
}

void ClaimState::Write::pass(const std::string &Id) {
    HeldClaim held;
    if (c_.Find(Id, held)) {
        // A lease that ran out by the process's own reckoning is not used any more, even if no
        // other runner has taken the document yet.
        if (ClaimClock::now() >= held.Deadline)
            c_.RefuseWrite(Id, held.Deadline == ClaimClock::time_point::min()
                                   ? u"taken over or expired"
                                   : u"its lease ran out");
        const std::string mine =
            " WHERE ID = :ID AND TOKEN = :TOKEN AND " + lease_holds_sql(c_.Table(), c_.ClockSql());
        // The statement that finds the claim also locks its row until the write is committed,
        // so no sweep takes it over in between. The end of the claim removes the row with its
        // count: the document left the claimed states for good.
        db::Query &q = c_.Prepared(effect_ == ClaimEffect::End
                                       ? "DELETE FROM " + c_.Table() + mine
                                       : "UPDATE " + c_.Table() + " SET EXPIRES = EXPIRES" + mine);
        q.bind("ID", db::Value(Id)).bind("TOKEN", db::Value(held.Token));
        if (q.execute() != 1) {
            tx_.reset();
            c_.RefuseWrite(Id, u"taken over by another runner");
        }
        held_.emplace_back(Id, held.Token);
        if (effect_ == ClaimEffect::End)
            c_.registry_.SetEnding(c_.scope_, Id, held.Token, true);
        return;
    }
    if (others_ == OtherClaims::Ignore || !c_.TableExists())
        return;
    // No claim of this process: the write goes on unless another runner's live claim holds
    // the document. Its row and its claim row are read in the write's transaction; on the
    // MySQL family they stay locked until the write commits, so no claim comes in between
    // (a claim changes the document's row first). SQLite's transaction locks the database.
    const std::string claims = c_.Table(), table = c_.QueueTable();
    const bool my = c_.Connection().database_type() == db::DatabaseType::MySQL;
    db::Query &q =
        c_.Prepared("SELECT q.STATE, c.OWNER, CASE WHEN " + lease_holds_sql("c", c_.ClockSql()) +
                    " THEN 1 ELSE 0 END AS LIVE FROM " + table + " q LEFT JOIN " + claims +
                    " c ON c.ID = q.ID AND c.TOKEN IS NOT NULL WHERE q.ID = :ID AND "
                    "q.SUBID = 0" +
                    (my ? " FOR UPDATE" : ""));
    q.bind("ID", db::Value(Id));
    db::DataSet ds = q.open();
    if (ds.eof() || ds.value("OWNER").is_null() ||
        !IsClaimedQueueState(StrToQueueState(Utf8ToString(ds.text("STATE")), nvQS_Unknown)))
        return;
    const std::string owner = ds.text("OWNER");
    const bool live = ds.value("LIVE").as_int64() == 1;
    ds.close();
    tx_.reset();
    // A claim that ran out is taken back first, never written over: its runner may still be
    // working under it (its own writes are refused by then).
    if (!live)
        throw ExpiredClaim(u"the claim of document " + AnsiToString(Id) + u" by " +
                           Utf8ToString(owner) + u" ran out and is not taken back yet");
    throw ClaimRefusal(u"document " + AnsiToString(Id) + u" is claimed by " + Utf8ToString(owner) +
                       u": not changed while its claim holds");
}

bool ClaimState::Write::held(const std::string &Id) const {
    return std::any_of(held_.begin(), held_.end(), [&](const auto &h) { return h.first == Id; });
}

void ClaimState::Write::bind(db::Query &Q) const {
    if (statement_)
        Q.bind("CLAIMTOKEN", db::Value(held_.at(0).second));
}

void ClaimState::Write::checked(int64_t Rows) {
    if (!statement_ || Rows > 0)
        return;
    const auto &[id, token] = held_.at(0);
    if (effect_ == ClaimEffect::End)
        c_.registry_.SetEnding(c_.scope_, id, token, false);
    db::Query &mine = c_.Prepared("SELECT COUNT(*) FROM " + c_.Table() +
                                  " WHERE ID = :ID AND TOKEN = :TOKEN AND " +
                                  lease_holds_sql(c_.Table(), c_.ClockSql()));
    mine.bind("ID", db::Value(id)).bind("TOKEN", db::Value(token));
    if (mine.open().value(size_t{0}).as_int64() == 0)
        c_.RefuseWrite(id, u"taken over by another runner");
}

void ClaimState::Write::changed(const std::vector<std::string> &Ids, bool Alone) {
    std::vector<std::string> claim;
    for (const std::string &id : Ids)
        if (effect_ == ClaimEffect::Take || !held(id))
            claim.push_back(id);
    if (claim.empty())
        return;
    if (!tx_)
        throw Exception(u"a claim is taken only in a transaction");
    c_.RequireTable();
    const std::vector<std::string> tokens = c_.WriteRows(claim, Alone);
    for (size_t i = 0; i < claim.size(); ++i)
        taken_.emplace_back(claim[i], tokens[i]);
}

void ClaimState::Write::commit() {
    if (tx_) {
        tx_->commit();
        tx_.reset();
    }
    committed_ = true;
    if (effect_ == ClaimEffect::End)
        for (const auto &[id, token] : held_) {
            if (statement_)
                c_.Ended(id, token); // the row goes with the next batch's transaction
            else
                c_.registry_.Forget(c_.scope_, id, token);
        }
    // Kept first: a prune in between finds them held.
    c_.Keep(taken_, sent_);
    c_.Settled(taken_);
}

} // namespace nv::queue_detail
