#pragma once
// Geometry shared by route tracking and route picking: geodesic distance and the nearest point
// of a polyline in a local metre frame.
#include "platform/location/Location.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace larkspire::car {

namespace Geo {

using platform::location::Coordinate;

// Metres per degree of latitude; the local frame uses it on both axes.
inline constexpr double metresPerDegreeLatitude = 111320;

// Geodesic distance in metres on the WGS-84 ellipsoid (the inverse problem).
double distance(Coordinate from, Coordinate to);

// A half-open range of segment indices; segment i runs from point i to point i + 1.
struct SegmentRange {
  std::ptrdiff_t lower = 0;
  std::ptrdiff_t upper = 0;
};

struct NearestPoint {
  double distance = 0;       // metres from the coordinate to the point
  std::ptrdiff_t segment = 0;  // the segment holding the point
  double t = 0;              // the point's position along the segment, 0 to 1
};

// The point of `polyline`'s segments in `segments` (clamped to the polyline) nearest to
// `coordinate`; of equally near segments the earlier wins. nullopt when there is nothing to
// search.
std::optional<NearestPoint> nearest(Coordinate coordinate, const std::vector<Coordinate>& polyline,
                                    SegmentRange segments);

}  // namespace Geo

}  // namespace larkspire::car
