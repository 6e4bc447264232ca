#pragma once
// The Orrery path of the drive statistics in a time zone, for every caller that asks for them.
#include <string>
#include <string_view>

namespace larkspire {

// "drives/stats?timezone=" and the zone's name as a query value: everything but the unreserved
// characters and the name's own slashes is escaped, so "Etc/GMT+5" keeps its "+" ("%2B") and
// "&" can't end the value. An empty name asks for "UTC".
std::string driveStatsPath(std::string_view zone);

}  // namespace larkspire
