#pragma once
// Internet date-times as the device and the model stores write them (RFC 3339):
// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either case. Nothing else
// is read: no date alone, no time without its offset, no day the month doesn't have, nothing
// after the offset.
#include "platform/Date.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace platform {

// The moment `text` names, to the nanosecond.
std::optional<std::chrono::system_clock::time_point> parseInternetTime(std::string_view text);

// The same moment as a `Date`.
std::optional<Date> parseInternetDate(std::string_view text);

}  // namespace platform
