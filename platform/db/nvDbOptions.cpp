/*
 * Words the silent-server failure and recognises one by its SQLSTATE alone, so the wording of the
 * message plays no part.
 */
#include "platform/db/nvDbOptions.h"

namespace nv::db {

std::string silent_server_text(int Seconds) {
    return "the database server did not answer within " + std::to_string(Seconds) + " s";
}

bool server_did_not_answer(const DbError &Error) noexcept {
    const std::string &state = Error.sql_state();
    return state == "HYT00" || state == "HYT01" || state == "S1T00";
}

} // namespace nv::db
