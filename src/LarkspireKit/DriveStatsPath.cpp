/*
 * Builds the statistics path, choosing "UTC" when the zone's encoded name comes out empty.
 */
#include "LarkspireKit/DriveStatsPath.h"

#include "LarkspireKit/URL.h"

namespace larkspire {

std::string driveStatsPath(std::string_view zone) {
  const std::string encoded = percentEncoded(zone, "/");
  return "drives/stats?timezone=" + (encoded.empty() ? std::string("UTC") : encoded);
}

}  // namespace larkspire
