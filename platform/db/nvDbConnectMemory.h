// The process's memory of failed connects, by target (see connection_target() in
// nvDbConnection.h for what it does): used by the connection front end around each open, and
// by the watch over server waits, which remembers a server it found silent.
#pragma once

#include "platform/db/nvDbOptions.h"

#include <chrono>
#include <optional>
#include <string>

namespace nv::db::detail {

using ConnectClock = ConnectMemory::Clock;

// How a connect ended, for the memory.
enum class ConnectEnd {
    Connected,
    Answered, // failed at once: refused, closed during the handshake, a login refused
    Silent,   // no answer within the login timeout, or a failure that took a second or more
    Unknown,  // says nothing of the target (SQLite busy, a string that cannot work)
};

// False while no failure is remembered: an SQLite open then costs one atomic load.
bool connect_failures_remembered() noexcept;
// The failure remembered of the target Key, while in force.
std::optional<DbError> remembered_connect_failure(const std::string &Key);

// Before a connect of Key: the remembered failure of a target that did not answer, in force
// (the open fails with it); else, after the pause that follows a quick failure, the connect's
// deadline: Login from now, and with Reach no later than Login after the first connect of the
// target still under way began.
struct ConnectStart {
    std::optional<DbError> Failure;
    ConnectClock::time_point Deadline;
};
ConnectStart connect_begins(const std::string &Key, ConnectClock::duration Login, bool Reach);

// After a connect of Key that began at Began. Any end of a connect ends the shared clock of the
// target: an answer starts a new one for later connects, no answer is remembered as a failure
// (Error, for Login), unless another connect of the target succeeded after this one began (the
// failure says nothing of the target now). A failed connect during which the target was found
// not to answer (by the watch over waits) keeps that failure, and returns it as the one to
// report.
std::optional<DbError> connect_ended(const std::string &Key, ConnectEnd End, const DbError *Error,
                                     ConnectClock::duration Login, ConnectClock::time_point Began);

// Forgets what is remembered of the target Key.
void forget_connect(const std::string &Key);

// Remembers that the target Key did not answer, as a connect given up at the login timeout is
// remembered: opens of it fail at once with Error for Login.
void remember_silent_target(const std::string &Key, const DbError &Error,
                            std::chrono::seconds Login);

} // namespace nv::db::detail
