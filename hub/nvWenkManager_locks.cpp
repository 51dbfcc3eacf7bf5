// Tack locks of editing sessions and stack ids. A manager keeps its locks in slots; every lock
// also owns a row of "nv_wenk_tacklocks", so that managers of other document objects and
// runners see it. The stack counter advances by a compare-and-set on its stored row.
#include "hub/nvWenkManager.h"

#include "foundation/nvStrings.h"
#include "foundation/nvStrings_compress.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/db/nvDbSchema.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

namespace nv {

using namespace hub_detail;

namespace {

constexpr int kStackIdAttempts = 100;
// The longest wait (ms) after a lost compare-and-set of the stack counter.
constexpr int kStackIdBackoffMaxMs = 64;
// Blob ids per look-up of the tacks a blob write fences.
constexpr size_t kFenceBatch = 100;

void clear_slot(TnvTackLock &Slot) {
    Slot = TnvTackLock();
}

// The age of a heartbeat: the signed 32-bit difference (the tick count wraps), made positive.
int64_t heartbeat_age(uint32_t Now, uint32_t HeartBeat) {
    return std::llabs(static_cast<int64_t>(static_cast<int32_t>(Now - HeartBeat)));
}

// The counter of its stored text; 0 for a text that is no number.
int64_t stack_counter_of(const String &Text) {
    const std::string t = U8(Trim(Text));
    char *end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    return end == t.c_str() || *end ? 0 : v;
}

// After a lost compare-and-set: a random wait, growing with the attempts, so that a slow runner
// among fast ones is not beaten every time between its read and its write.
void stack_id_backoff(int Attempt) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    const int most = std::min(kStackIdBackoffMaxMs, 1 << std::min(Attempt, 6));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, most)(rng)));
}

} // namespace

std::string TnvWenkManager::DbNowMs() const {
    return db::clock_ms_expression(FPool->Type());
}

void TnvWenkManager::FreeSlot(size_t i) {
    clear_slot(FTackLocks[i]);
}

void TnvWenkManager::MarkSlotLost(size_t i) {
    TnvTackLock &s = FTackLocks[i];
    if (s.Lost)
        return;
    s.Lost = true;
    AddLog(nvLog_Warning,
           u"tack lock of " + WId(s.TackId) + u" lost (sessionid " + WId(s.SessionId) + u")");
}

bool TnvWenkManager::LockTack(const TIdType &QueueId, const TIdType &TackId,
                              const TIdType &SessionId) {
    std::unique_lock<std::shared_mutex> lock(FTackLock);
    // A lost lock of the tack keeps its slot until the row is taken again.
    size_t slot = FTackLocks.size();
    for (size_t i = 0; i < FTackLocks.size(); ++i)
        if (FTackLocks[i].Active && FTackLocks[i].TackId == TackId) {
            if (!FTackLocks[i].Lost)
                return false;
            slot = i;
        }
    // The shared row: another manager's younger row keeps the tack; an older one (a killed
    // runner's) is taken over.
    String takenOver;
    try {
        const std::string now = DbNowMs();
        const db::Params key = {{"TACKID", TackId.Str()},
                                {"TIMEOUT", static_cast<int64_t>(TackLockTimeoutMs.load())}};
        const bool taken = RunTransaction(*FPool, [&](BorrowedConnection &c) {
            takenOver.clear();
            const auto insert = [&] {
                try {
                    c->execute("INSERT INTO nv_wenk_tacklocks (TACKID, QUEUEID, SESSIONID, OWNER, "
                               "HEARTBEAT) VALUES (:TACKID, :QUEUEID, :SESSIONID, :OWNER, " +
                                   now + ")",
                               {{"TACKID", TackId.Str()},
                                {"QUEUEID", QueueId.Str()},
                                {"SESSIONID", SessionId.Str()},
                                {"OWNER", FOwnerId.Str()}});
                    return true;
                } catch (const db::DbError &e) {
                    if (!IsDuplicateKey(e))
                        throw;
                    return false;
                }
            };
            if (insert())
                return true;
            db::DataSet ds = c->query("SELECT SESSIONID FROM nv_wenk_tacklocks WHERE TACKID = "
                                      ":TACKID AND HEARTBEAT < " +
                                          now + " - :TIMEOUT",
                                      key);
            if (ds.eof())
                return false;
            const String session = W(ds.text("SESSIONID"));
            ds.close();
            if (c->execute("DELETE FROM nv_wenk_tacklocks WHERE TACKID = :TACKID AND HEARTBEAT < " +
                               now + " - :TIMEOUT",
                           key) == 0)
                return false;
            takenOver = session;
            return insert();
        });
        if (!taken)
            return false;
        FLockRowsWritten = true;
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"tack lock of " + WId(TackId) + u" not taken (" + ErrorText(e) + u")");
        return false;
    }
    if (!takenOver.empty())
        AddLog(nvLog_Warning,
               u"tack lock of " + WId(TackId) + u" released (sessionid " + takenOver + u")");
    for (size_t i = 0; slot == FTackLocks.size() && i < FTackLocks.size(); ++i)
        if (!FTackLocks[i].Active)
            slot = i;
    if (slot == FTackLocks.size())
        FTackLocks.resize(FTackLocks.size() * 2);
    TnvTackLock &s = FTackLocks[slot];
    s.Active = true;
    s.Lost = false;
    s.QueueId = QueueId;
    s.TackId = TackId;
    s.SessionId = SessionId;
    s.HeartBeat = TickSource();
    return true;
}

void TnvWenkManager::UnlockTack(const TIdType &TackId) {
    std::unique_lock<std::shared_mutex> lock(FTackLock);
    bool held = false;
    for (size_t i = 0; i < FTackLocks.size(); ++i)
        if (FTackLocks[i].Active && FTackLocks[i].TackId == TackId) {
            held = !FTackLocks[i].Lost;
            FreeSlot(i);
            break;
        }
    // A lost lock has no row of this manager.
    if (!held)
        return;
    try {
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            c->execute("DELETE FROM nv_wenk_tacklocks WHERE TACKID = :TACKID AND OWNER = :OWNER",
                       {{"TACKID", TackId.Str()}, {"OWNER", FOwnerId.Str()}});
        });
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning,
               u"tack lock of " + WId(TackId) + u" not released (" + ErrorText(e) + u")");
    }
}

void TnvWenkManager::UnlockSessionTacks(const TIdType &SessionId) {
    std::unique_lock<std::shared_mutex> lock(FTackLock);
    bool found = false;
    for (size_t i = 0; i < FTackLocks.size(); ++i)
        if (FTackLocks[i].Active && FTackLocks[i].SessionId == SessionId) {
            FreeSlot(i);
            found = true;
        }
    if (!found)
        return;
    try {
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            c->execute("DELETE FROM nv_wenk_tacklocks WHERE SESSIONID = :SESSIONID AND OWNER = "
                       ":OWNER",
                       {{"SESSIONID", SessionId.Str()}, {"OWNER", FOwnerId.Str()}});
        });
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning, u"tack locks of session " + WId(SessionId) + u" not released (" +
                                  ErrorText(e) + u")");
    }
}

bool TnvWenkManager::UpdateTackLock(const TIdType &SessionId) {
    std::unique_lock<std::shared_mutex> lock(FTackLock);
    const uint32_t now = TickSource();
    std::vector<TIdType> tacks;
    bool lostBefore = false;
    for (TnvTackLock &s : FTackLocks)
        if (s.Active && s.SessionId == SessionId) {
            s.HeartBeat = now;
            if (s.Lost)
                lostBefore = true;
            else
                tacks.push_back(s.TackId);
        }
    if (tacks.empty()) {
        if (lostBefore)
            Message = u"tack lock lost";
        return !lostBefore;
    }
    // Each row by itself: a row that is gone (taken over while the database was away longer
    // than the timeout) is a lock this session no longer holds.
    std::vector<TIdType> lost;
    try {
        const std::string dbNow = DbNowMs();
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            lost.clear();
            db::Query &beat = c.Prepared("UPDATE nv_wenk_tacklocks SET HEARTBEAT = " + dbNow +
                                         " WHERE TACKID = :TACKID AND SESSIONID = :SESSIONID AND "
                                         "OWNER = :OWNER");
            for (const TIdType &t : tacks) {
                beat.bind("TACKID", t.Str())
                    .bind("SESSIONID", SessionId.Str())
                    .bind("OWNER", FOwnerId.Str());
                if (beat.execute() != 1)
                    lost.push_back(t);
            }
        });
    } catch (const std::exception &e) {
        Message = AddLog(nvLog_Warning, u"tack locks of session " + WId(SessionId) +
                                            u" not updated (" + ErrorText(e) + u")");
        return false;
    }
    for (const TIdType &t : lost)
        for (size_t i = 0; i < FTackLocks.size(); ++i)
            if (FTackLocks[i].Active && FTackLocks[i].TackId == t &&
                FTackLocks[i].SessionId == SessionId)
                MarkSlotLost(i);
    if (lost.empty() && !lostBefore)
        return true;
    Message = u"tack lock lost";
    return false;
}

void TnvWenkManager::FenceTackLock(BorrowedConnection &C, const TIdType &TackId) {
    TIdType session;
    {
        std::shared_lock<std::shared_mutex> lock(FTackLock);
        const auto it =
            std::find_if(FTackLocks.begin(), FTackLocks.end(),
                         [&](const TnvTackLock &s) { return s.Active && s.TackId == TackId; });
        if (it == FTackLocks.end())
            return;
        // Lost stays lost: the row may be another's now.
        if (it->Lost)
            throw Exception(u"tack lock lost");
        session = it->SessionId;
    }
    // Finds and locks this manager's row for the caller's transaction.
    db::Query &q = C.Prepared("UPDATE nv_wenk_tacklocks SET HEARTBEAT = HEARTBEAT WHERE TACKID = "
                              ":TACKID AND SESSIONID = :SESSIONID AND OWNER = :OWNER");
    q.bind("TACKID", TackId.Str()).bind("SESSIONID", session.Str()).bind("OWNER", FOwnerId.Str());
    if (q.execute() == 1)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(FTackLock);
        for (size_t i = 0; i < FTackLocks.size(); ++i)
            if (FTackLocks[i].Active && FTackLocks[i].TackId == TackId &&
                FTackLocks[i].SessionId == session)
                MarkSlotLost(i);
    }
    throw Exception(u"tack lock lost");
}

void TnvWenkManager::FenceBlobTacks(BorrowedConnection &C, const std::vector<std::string> &BlobIds,
                                    const std::vector<TIdType> &Tacks) {
    std::unordered_set<std::string> held;
    {
        std::shared_lock<std::shared_mutex> lock(FTackLock);
        for (const TnvTackLock &s : FTackLocks)
            if (s.Active)
                held.insert(s.TackId.Str());
    }
    if (held.empty())
        return;
    // Sorted, so that the rows are always locked in one order.
    std::set<std::string> fenced;
    for (const TIdType &t : Tacks)
        if (held.count(t.Str()) > 0)
            fenced.insert(t.Str());
    // The tacks the blobs belong to now: one look-up per batch of ids.
    const std::string blobs = TableSql(BlobTableName);
    for (size_t i = 0; i < BlobIds.size(); i += kFenceBatch) {
        const size_t n = std::min(kFenceBatch, BlobIds.size() - i);
        std::string sql = "SELECT DISTINCT TACKID FROM " + blobs + " WHERE ID IN (";
        for (size_t k = 0; k < n; ++k)
            sql += (k ? ",:ID" : ":ID") + std::to_string(k);
        db::Query &q = C.Prepared(sql + ")");
        for (size_t k = 0; k < n; ++k)
            q.bind_at(k, BlobIds[i + k]);
        for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
            if (!ds.is_null("TACKID") && held.count(ds.text("TACKID")) > 0)
                fenced.insert(ds.text("TACKID"));
    }
    for (const std::string &t : fenced)
        FenceTackLock(C, TIdType(t));
}

void TnvWenkManager::CheckTackLocks() {
    std::unique_lock<std::shared_mutex> lock(FTackLock);
    const uint32_t now = TickSource();
    const int64_t timeout = TackLockTimeoutMs.load();
    std::vector<TIdType> freed;
    for (size_t i = 0; i < FTackLocks.size(); ++i) {
        TnvTackLock &s = FTackLocks[i];
        if (!s.Active || s.Lost || heartbeat_age(now, s.HeartBeat) <= timeout)
            continue;
        AddLog(nvLog_Warning, u"tack lock of " + WId(s.TackId) + u" released (sessionid " +
                                  WId(s.SessionId) + u")");
        freed.push_back(s.TackId);
        // The session is not told now: its slot stays, marked lost, so that its later writes
        // and renewals of the tack are refused instead of landing unchecked.
        s.Lost = true;
    }
    try {
        const std::string dbNow = DbNowMs();
        std::vector<std::pair<TIdType, String>> stale; // tack id, session id of rows removed
        RunTransaction(*FPool, [&](BorrowedConnection &c) {
            stale.clear();
            db::Query &own =
                c.Prepared("DELETE FROM nv_wenk_tacklocks WHERE TACKID = :TACKID AND OWNER = "
                           ":OWNER");
            for (const TIdType &t : freed) {
                own.bind("TACKID", t.Str()).bind("OWNER", FOwnerId.Str());
                own.execute();
            }
            // Rows of every manager, by the database clock: exactly the time is not stale.
            std::vector<std::pair<std::string, std::string>> rows;
            {
                db::DataSet ds = c->query("SELECT TACKID, SESSIONID FROM nv_wenk_tacklocks WHERE "
                                          "HEARTBEAT < " +
                                              dbNow + " - :TIMEOUT",
                                          {{"TIMEOUT", timeout}});
                for (; !ds.eof(); ds.next())
                    rows.emplace_back(ds.text("TACKID"), ds.text("SESSIONID"));
            }
            db::Query &del = c.Prepared("DELETE FROM nv_wenk_tacklocks WHERE TACKID = :TACKID AND "
                                        "HEARTBEAT < " +
                                        dbNow + " - :TIMEOUT");
            for (const auto &[tack, session] : rows) {
                del.bind("TACKID", tack).bind("TIMEOUT", timeout);
                if (del.execute() > 0)
                    stale.emplace_back(TIdType(tack), W(session));
            }
        });
        for (const auto &[tack, session] : stale) {
            AddLog(nvLog_Warning,
                   u"tack lock of " + WId(tack) + u" released (sessionid " + session + u")");
            // A lock of this manager whose row went so is lost: its session may write on.
            for (size_t i = 0; i < FTackLocks.size(); ++i)
                if (FTackLocks[i].Active && FTackLocks[i].TackId == tack)
                    MarkSlotLost(i);
        }
    } catch (const std::exception &e) {
        AddLog(nvLog_Warning, u"stale tack locks not released (" + ErrorText(e) + u")");
    }
}

String TnvWenkManager::GetStackId() {
    std::lock_guard<std::mutex> lock(FJobLock);
    TnvConfigManager &cfg = *FConfigManager;
    int64_t next = 0;
    bool won = false;
    for (int attempt = 0; attempt < kStackIdAttempts && !won; ++attempt) {
        // The stored text as it is, so that the conditional write compares exactly that.
        const std::optional<TnvConfigText> stored =
            cfg.read_property_text(kWenkBasics, u"StackIdCounter", TnvConfigText(), false);
        if (!stored)
            throw Exception(u"error reading the stack id counter (" + cfg.Message.Get() + u")");
        if (stored->Value.empty() && stored->DataType.empty()) {
            // Missing: written with its default first (one row even when several do so).
            cfg.GetConfigValue(kWenkBasics, u"StackIdCounter", Variant(0), true);
            continue;
        }
        next = stack_counter_of(stored->Value) + 1;
        won = cfg.SetConfigValueIfUnchanged(kWenkBasics, u"StackIdCounter", Variant(stored->Value),
                                            Variant(static_cast<int32_t>(next)));
        if (!won)
            stack_id_backoff(attempt);
    }
    if (!won)
        throw Exception(u"error storing the stack id counter (changed by others " +
                        Utf8ToString(std::to_string(kStackIdAttempts)) + u" times)");
    FStackIdCounter = static_cast<int32_t>(next);
    const String number = TnvStrings::FillIntNullW(FStackIdCounter, FStackIdNumLength);
    String id = FStackIdTemplate;
    const String placeholder = u"%stacknum";
    for (size_t pos = id.find(placeholder); pos != String::npos;
         pos = id.find(placeholder, pos + number.size())) {
        id.replace(pos, placeholder.size(), number);
    }
    return TnvStringsCompress::CheckDefaultPlaceHolders(id, String(), String());
}

} // namespace nv
