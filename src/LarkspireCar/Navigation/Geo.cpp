/*
 * Measures geodesic distance through GeographicLib and finds the nearest point of a polyline by
 * plane geometry. The search puts each segment's ends into a flat metre frame centred on the
 * queried coordinate, so a point's distance is simply its length as a vector. That frame is an
 * approximation that holds close to the coordinate, so its distances can differ slightly from the
 * geodesic ones.
 */
#include "LarkspireCar/Navigation/Geo.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace larkspire::car::Geo {

namespace {

struct Offset {
  double x = 0;  // metres east
  double y = 0;  // metres north
};

// `point`'s position in a flat frame around `origin`, scaled by the origin's latitude.
Offset offset(Coordinate point, Coordinate origin) {
  // At latitude 60 the cosine is 0.5, so a degree of longitude counts as 55660 m.
  double scale = std::cos(origin.latitude * std::numbers::pi / 180.0);
  return {(point.longitude - origin.longitude) * scale * metresPerDegreeLatitude,
          (point.latitude - origin.latitude) * metresPerDegreeLatitude};
}

}  // namespace

double distance(Coordinate from, Coordinate to) {
  double metres = 0;
  GeographicLib::Geodesic::WGS84().Inverse(from.latitude, from.longitude, to.latitude, to.longitude, metres);
  return metres;
}

std::optional<NearestPoint> nearest(Coordinate coordinate, const std::vector<Coordinate>& polyline,
                                    SegmentRange segments) {
  if (polyline.size() < 2) return std::nullopt;
  const auto lower = std::max<std::ptrdiff_t>(segments.lower, 0);
  // n points make n - 1 segments, so this bound keeps i + 1 a valid index.
  const auto upper = std::min<std::ptrdiff_t>(segments.upper, static_cast<std::ptrdiff_t>(polyline.size()) - 1);
  if (lower >= upper) return std::nullopt;
  double bestSquared = std::numeric_limits<double>::max();
  NearestPoint best{0, lower, 0};
  for (auto i = lower; i < upper; ++i) {
    Offset a = offset(polyline[static_cast<std::size_t>(i)], coordinate);
    Offset b = offset(polyline[static_cast<std::size_t>(i) + 1], coordinate);
    Offset d{b.x - a.x, b.y - a.y};
    double length = d.x * d.x + d.y * d.y;
    // `length` is squared. With a = (-30, 40) and b = (70, 40), t is 3000 / 10000 = 0.3. A
    // zero-length segment uses its start, which avoids dividing by zero.
    double t = length > 0 ? std::clamp(-(a.x * d.x + a.y * d.y) / length, 0.0, 1.0) : 0.0;
    double x = a.x + t * d.x;
    double y = a.y + t * d.y;
    double squared = x * x + y * y;
    if (squared < bestSquared) {
      bestSquared = squared;
      best.segment = i;
      best.t = t;
    }
  }
  best.distance = std::sqrt(bestSquared);
  return best;
}

}  // namespace larkspire::car::Geo
