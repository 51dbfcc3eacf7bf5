// Leases of "nv_wenk_leases": a named job (an export of one queue, the preview search) that
// runners sharing the hub must not do twice at a time. A lease is taken or renewed only by a
// conditional statement checked by its row count: free, expired by the database clock, or ours.
#include "hub/nvWenkManager.h"

#include "hub/nvWenkManager_internal.h"

namespace nv {

using namespace hub_detail;

bool TnvWenkManager::TakeLease(const std::string &Name, int64_t DurationMs) {
    const std::string now = DbNowMs();
    const db::Params params = {{"NAME", Name}, {"OWNER", FOwnerId.Str()}, {"DURATION", DurationMs}};
    return RunTransaction(*FPool, [&](BorrowedConnection &c) {
        if (c->execute("UPDATE nv_wenk_leases SET OWNER = :OWNER, EXPIRES = " + now +
                           " + :DURATION WHERE NAME = :NAME AND (OWNER = :OWNER OR EXPIRES < " +
                           now + ")",
                       params) > 0)
            return true;
        try {
            c->execute("INSERT INTO nv_wenk_leases (NAME, OWNER, EXPIRES) VALUES (:NAME, :OWNER, " +
                           now + " + :DURATION)",
                       params);
            return true;
        } catch (const db::DbError &e) {
            if (!IsDuplicateKey(e))
                throw;
            return false; // another manager holds it
        }
    });
}

void TnvWenkManager::ReleaseLease(const std::string &Name) {
    RunTransaction(*FPool, [&](BorrowedConnection &c) {
        c->execute("DELETE FROM nv_wenk_leases WHERE NAME = :NAME AND OWNER = :OWNER",
                   {{"NAME", Name}, {"OWNER", FOwnerId.Str()}});
    });
}

} // namespace nv
