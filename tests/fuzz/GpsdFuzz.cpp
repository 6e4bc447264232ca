// libFuzzer target over what the location layer reads from a GPS daemon and from a replay file:
// each gpsd report line either gives no fix or a fix on the globe whose figures are finite, and
// a replay's fixes are in the file's order at offsets that never go back.
#include "FuzzInput.h"
#include "FuzzLogs.h"

#include "platform/location/LocationSources.h"

#include <cmath>
#include <sstream>
#include <string>

using namespace platform::location;

namespace {

bool sound(const Location& fix) {
  const auto& c = fix.coordinate;
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
         std::fabs(c.longitude) <= 180 && std::isfinite(fix.horizontalAccuracy) && std::isfinite(fix.speed) &&
         std::isfinite(fix.course) && fix.course < 360 && std::isfinite(fix.altitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const bool replay = in.byte() % 2;
  std::string_view text = in.rest();
  if (replay) {
    std::istringstream file{std::string(text)};
    const auto points = readReplay(file);
    platform::Duration previous = platform::Duration::zero();
    for (const auto& point : points) {
      if (point.at < previous || !sound(point.fix)) __builtin_trap();
      previous = point.at;
    }
    return 0;
  }
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto fix = gpsdFix(text.substr(0, end)); fix && !sound(*fix)) __builtin_trap();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
