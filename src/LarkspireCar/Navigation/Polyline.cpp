#include "LarkspireCar/Navigation/Polyline.h"

#include "platform/Checked.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace larkspire::car::Polyline {

namespace {

constexpr int maxChunks = 7;  // 35 bits of zigzag code per value

// One zigzag-coded value starting at `position` (moved past what was read), or nullopt when
// no complete value can be read there.
std::optional<std::int64_t> nextValue(std::string_view text, std::size_t& position) {
  std::int64_t result = 0;
  int shift = 0;
  while (true) {
    if (position >= text.size()) return std::nullopt;
    auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80) return std::nullopt;  // not ASCII: the position stays
    ++position;
    int v = static_cast<int>(byte) - 63;
    if (v < 0) return std::nullopt;
    result |= static_cast<std::int64_t>(v & 0x1f) << shift;
    shift += 5;
    if (shift > 5 * maxChunks) return std::nullopt;
    if (v < 0x20) break;
  }
  return (result & 1) ? ~(result >> 1) : (result >> 1);
}

}  // namespace

std::vector<platform::location::Coordinate> decode(std::string_view encoded, int precision) {
  std::vector<platform::location::Coordinate> points;
  if (precision < 1) return points;
  const double factor = std::pow(10.0, precision);
  points.reserve(encoded.size() / 8);  // a typical point takes 8 to 12 characters
  std::size_t position = 0;
  std::int64_t latitude = 0;
  std::int64_t longitude = 0;
  while (position < encoded.size()) {
    auto dLatitude = nextValue(encoded, position);
    if (!dLatitude) break;
    auto dLongitude = nextValue(encoded, position);
    if (!dLongitude) break;
    auto newLatitude = platform::checkedAdd(latitude, *dLatitude);
    auto newLongitude = platform::checkedAdd(longitude, *dLongitude);
    if (!newLatitude || !newLongitude) break;
    latitude = *newLatitude;
    longitude = *newLongitude;
    points.push_back({static_cast<double>(latitude) / factor, static_cast<double>(longitude) / factor});
  }
  return points;
}

}  // namespace larkspire::car::Polyline
