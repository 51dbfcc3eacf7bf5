// The queue's own types below its manager: the settings of a queue manager, the claimed
// states and the state texts, the outcome of a conditional state change, and the helpers that
// every file of the queue shares (the claim state included, which stands below the manager).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace nv {

namespace queue_detail {
class ClaimRegistry;
class RunRecord;
} // namespace queue_detail

// Where a manager connects and keeps its blob files.
struct TnvQueueSettings {
    // A connection string, or "File Name=" + a data-link file.
    String ConnectionString;
    // The database family; nvDBT_Unknown takes the family the connection reports.
    TnvDatabaseType DatabaseType = nvDBT_Unknown;
    // The blob folder (a trailing "/" is added).
    String BlobPath;
    // The queue table; its claims are kept in "<QueueTableName>_claims".
    String QueueTableName = u"nv_queue";
    uint32_t CheckInterval = 1800;   // watchdog ticks (about a second each) between checks
    int32_t ReconnectDelayMs = 1000; // pause before a lost connection is opened again
    int32_t LoginTimeoutS = 10;      // longest wait for a server that does not answer, seconds
    // Claims of documents are leases timed by the database clock: held for ClaimLeaseMs,
    // renewed every ClaimRenewMs (0: a third of the lease) while the manager that took them
    // lives. A document whose claims ran out more than ClaimExpiryLimit times while its runner
    // died is set to ERROR.
    int64_t ClaimLeaseMs = 300000;
    int64_t ClaimRenewMs = 0;
    int32_t ClaimExpiryLimit = 3;
    // Records of runs (queue/CLAIMS.md, "Deaths") that no run judged for this long are removed
    // (7 days).
    int64_t RunRecordKeepMs = int64_t{7} * 24 * 3600 * 1000;
    // The registry of claims the manager shares with the other managers of its process (null:
    // the process's own, queue_detail::ClaimRegistry::Process()), and the record of the run
    // (null: the process's, queue_detail::RunRecord::Process(), which the program sets where it
    // starts; none then: the run keeps no record). A test that stands for several processes
    // gives each of them a registry and a record of its own.
    std::shared_ptr<queue_detail::ClaimRegistry> Claims;
    std::shared_ptr<queue_detail::RunRecord> Record;
};

// The states in which a runner works on a claimed document (PROCESSING, PRESCRIPT,
// POSTSCRIPT): moving a document into one of them claims it, moving it out ends the claim.
bool IsClaimedQueueState(TnvQueueState State);
// The state's text as the queue table stores it ("UNKNOWN" for no state of the queue).
AnsiString QueueStateToStr(TnvQueueState State);
// Upper-cased and trimmed text matched against the state texts; Default when none matches.
TnvQueueState StrToQueueState(const String &Text, TnvQueueState Default);

// The outcome of one conditional state change of a document.
enum TnvClaimResult : int8_t {
    nvCR_Refused = -2, // refused: the caller's claim is lost, or another runner holds it
    nvCR_Failed = -1,  // the database failed (Message says why)
    nvCR_Missed = 0,   // the document is in another state: another runner was first
    nvCR_Taken = 1,    // changed by this call
};

namespace queue_detail {

// The text of an exception: the message of ours, what() of others.
inline String error_text(const std::exception &e) {
    if (auto *ne = dynamic_cast<const Exception *>(&e))
        return ne->Message();
    return Utf8ToString(e.what());
}

inline std::string u8(const String &s) {
    return StringToUtf8(s);
}

// A date as the queue stores it: the hexadecimal time-stamp text.
inline std::string stamp(TDateTime d) {
    return TnvDateTime::DateTimeToTimeStampStr(d);
}

// A lock conflict that a new attempt may get past: SQLite busy or locked, a deadlock or lock
// wait time-out of the MySQL family, a serialisation failure.
inline bool is_transient(const db::DbError &e) {
    if (e.sql_state() == "40001" || e.native_code() == 1213 || e.native_code() == 1205)
        return true;
    if (!e.sql_state().empty())
        return false;
    const long rc = e.native_code() & 0xff;
    return rc == 5 || rc == 6; // SQLITE_BUSY, SQLITE_LOCKED
}

// A failure of the connection itself (the session is gone): the outcome of a statement that
// failed so is unknown.
inline bool is_connection_lost(const std::exception &e) {
    const auto *dbe = dynamic_cast<const db::DbError *>(&e);
    return dbe && dbe->connection_lost();
}

// The texts of the claimed states as an SQL list, for "STATE IN " + kClaimedStates.
inline constexpr const char *kClaimedStates = "('PROCESSING', 'PRESCRIPT', 'POSTSCRIPT')";

// Asked on a connection after a write's connection broke: true when the write went through
// before the break (the row holds what it wrote). It holds everything it needs by value, so it
// can be asked later, on another connection.
using WriteLanded = std::function<bool(db::Connection &)>;

// What a write does to the claims of the documents it writes.
enum class ClaimEffect : uint8_t {
    Keep,  // they stay where they are (a rewrite in their state, the script buffer)
    End,   // out of the claimed states: the process's claims on them end with the write
    Enter, // into a claimed state: the held ones stay claimed, the others are claimed for the
           // caller (not counted toward the expiry limit when they run out)
    Take,  // out of an unclaimed state into a claimed one: a new claim per document changed
};

// What a write does about a live claim of another runner on a document the process holds no
// claim on.
enum class OtherClaims : uint8_t {
    Refuse, // it refuses the write; an expired one is taken back first (ExpiredClaim)
    Ignore, // not looked at: the document is in an unclaimed state, or the caller deals with it
};

// How the holder's write of one document passes its claim.
enum class WriteForm : uint8_t {
    Transaction,  // in a transaction that finds the claim's row and locks it until the commit
    OneStatement, // in the write's one statement, which carries the claim's condition
};

// A write refused by the claims: the caller's claim is lost or given up, or another runner
// holds the document. Its text is the refusal said to the caller.
class ClaimRefusal : public Exception {
public:
    using Exception::Exception;
};

} // namespace queue_detail

} // namespace nv
