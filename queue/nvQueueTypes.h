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
    // The folder of the runs' records (the installation's "data/claims/" for a manager of the
    // installation; empty: none): each run names its claims there, and a later run of the host
    // tells from it whether a run died holding them (queue/CLAIMS.md, "Deaths").
    String RunRecordFolder;
    // The registry of claims the manager shares with the other managers of its process (null:
    // the process's own, queue_detail::ClaimRegistry::Process()). A test that stands for several
    // processes gives each of them a registry of its own.
    std::shared_ptr<queue_detail::ClaimRegistry> Claims;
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

// A write refused by the claims: the caller's claim is lost or given up, or another runner
// holds the document. Its text is the refusal said to the caller.
class ClaimRefusal : public Exception {
public:
    using Exception::Exception;
};

} // namespace queue_detail

} // namespace nv
