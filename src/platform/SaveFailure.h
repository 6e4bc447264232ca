#pragma once
// What a person reads when something could not be saved, in the app's words; the library's
// own text goes to the log.
#include "platform/Logger.h"

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// Whether `error`, or an error it was raised from (std::throw_with_nested), says the file
// system has no room left: ENOSPC, EDQUOT, or EFBIG (a write past the process's file size
// limit).
bool isDiskFull(const std::exception& error);
// The same of a system error number.
bool isDiskFull(int error);

// "There is no room left on this computer's disk to save `thing`." (`thing` as in "the relay
// token").
std::string noRoomToSave(std::string_view thing);

// The sentence for `thing` not saved because of `error`: noRoomToSave(thing) on a full disk,
// else "`Thing` could not be saved." The error's own text goes to `log`.
std::string saveFailure(std::string_view thing, const std::exception& error, const Logger& log);

}  // namespace platform
