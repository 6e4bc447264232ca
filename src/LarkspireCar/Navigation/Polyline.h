#pragma once
// The encoded polyline format (signed deltas, zigzag-coded, cut into five-bit chunks written
// as printable ASCII) at any decimal precision; Valhalla writes its shapes at precision 6.
#include "platform/location/Location.h"

#include <string_view>
#include <vector>

namespace larkspire::car {

namespace Polyline {

// The coordinates of `encoded`. Never fails: decoding stops at the first malformed value (a
// text cut inside a value, a character below '?' or outside ASCII, a value of more than seven
// chunks, an odd number of values, or a running sum that would overflow) and keeps the points
// before it. A precision below 1 gives no points.
std::vector<platform::location::Coordinate> decode(std::string_view encoded, int precision);

}  // namespace Polyline

}  // namespace larkspire::car
