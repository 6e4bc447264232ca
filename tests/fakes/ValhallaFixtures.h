#pragma once
// Valhalla route replies and error bodies in the server's JSON form, for tests and the fake
// routing server: an encoder for shapes, builders for maneuvers, legs, trips and replies, and
// ready-made replies.
#include "platform/location/Location.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fakes::valhalla {

using Json = nlohmann::ordered_json;
using platform::location::Coordinate;

// One zigzag-coded value in five-bit chunks.
inline std::string encodeValue(std::int64_t value) {
  auto zigzag = value < 0 ? ~(static_cast<std::uint64_t>(value) << 1) : static_cast<std::uint64_t>(value) << 1;
  std::string out;
  while (zigzag >= 0x20) {
    out.push_back(static_cast<char>((0x20 | (zigzag & 0x1f)) + 63));
    zigzag >>= 5;
  }
  out.push_back(static_cast<char>(zigzag + 63));
  return out;
}

inline std::string encodePolyline(const std::vector<Coordinate>& points, int precision = 6) {
  const double factor = std::pow(10.0, precision);
  std::int64_t lastLat = 0, lastLon = 0;
  std::string out;
  for (const auto& p : points) {
    auto lat = static_cast<std::int64_t>(std::llround(p.latitude * factor));
    auto lon = static_cast<std::int64_t>(std::llround(p.longitude * factor));
    out += encodeValue(lat - lastLat);
    out += encodeValue(lon - lastLon);
    lastLat = lat;
    lastLon = lon;
  }
  return out;
}

// `count` points from `start`, each `step` degrees of longitude further east.
inline std::vector<Coordinate> lineEast(Coordinate start, int count, double step = 0.001) {
  std::vector<Coordinate> points;
  for (int i = 0; i < count; ++i) points.push_back({start.latitude, start.longitude + i * step});
  return points;
}

inline Json maneuver(std::int64_t type, const std::string& instruction, double length, double time,
                     std::int64_t beginShapeIndex) {
  return Json{{"type", type},
              {"instruction", instruction},
              {"verbal_pre_transition_instruction", instruction + "."},
              {"time", time},
              {"length", length},
              {"begin_shape_index", beginShapeIndex},
              {"street_names", Json::array({"Main Street"})}};
}

inline Json leg(const std::vector<Coordinate>& shape, std::vector<Json> maneuvers) {
  return Json{{"maneuvers", Json(std::move(maneuvers))}, {"shape", encodePolyline(shape)}};
}

inline Json trip(std::vector<Json> legs, double length, double time,
                 std::optional<std::string> units = std::string("miles")) {
  Json t{{"legs", Json(std::move(legs))},
         {"summary", {{"length", length}, {"time", time}, {"has_toll", false}, {"has_highway", false}}}};
  if (units) t["units"] = *units;
  return t;
}

inline Json reply(Json trip, std::optional<std::vector<Json>> alternates = std::nullopt) {
  Json r{{"trip", std::move(trip)}};
  if (alternates) r["alternates"] = Json(std::move(*alternates));
  return r;
}

// A usable one-leg trip of `points` points heading east from `start`, length in miles.
inline Json straightTrip(Coordinate start, int points = 11, double miles = 0.7, double seconds = 90) {
  return trip({leg(lineEast(start, points),
                   {maneuver(1, "Drive east on Main Street", miles, seconds, 0),
                    maneuver(4, "You have arrived at your destination", 0, 0, points - 1)})},
              miles, seconds);
}

// A one-leg trip east from `start` with `maneuvers` maneuvers (the last the arrival), each
// `pointsPerManeuver` shape points 0.0005 degrees of longitude apart: a route as long as its list
// of steps, for what a long list costs.
inline Json manyManeuverTrip(Coordinate start, int maneuvers, int pointsPerManeuver = 2) {
  const int points = (maneuvers - 1) * pointsPerManeuver + 1;
  const auto shape = lineEast(start, points, 0.0005);
  const double miles = 0.0005 * 69.17 * 0.8 * pointsPerManeuver;  // per maneuver, at about 37 N
  std::vector<Json> list;
  for (int i = 0; i + 1 < maneuvers; ++i)
    list.push_back(maneuver(i % 2 ? 10 : 15, (i % 2 ? "Turn right onto Road " : "Turn left onto Road ") + std::to_string(i),
                            miles, 3.0 * pointsPerManeuver, static_cast<std::int64_t>(i) * pointsPerManeuver));
  list.push_back(maneuver(4, "You have arrived at your destination", 0, 0, points - 1));
  return trip({leg(shape, std::move(list))}, miles * (maneuvers - 1), 3.0 * pointsPerManeuver * (maneuvers - 1));
}

// One leg, one plan named "Fastest".
inline std::string oneLegReply() { return reply(straightTrip({37.0, -122.0})).dump(); }

// Two legs; the first decodes to 10 points, so the second leg's maneuvers start at index 10.
inline std::string twoLegReply() {
  auto first = lineEast({37.0, -122.0}, 10);
  auto second = lineEast({37.0, -121.99}, 6);
  return reply(trip({leg(first, {maneuver(1, "Drive east", 0.5, 60, 0), maneuver(5, "Arrive at the stop", 0, 0, 9)}),
                     leg(second, {maneuver(2, "Continue east", 0.3, 40, 0), maneuver(4, "Arrive", 0, 0, 5)})},
                    0.8, 100))
      .dump();
}

// A primary route and two alternates.
inline std::string alternatesReply() {
  return reply(straightTrip({37.0, -122.0}), std::vector<Json>{reply(straightTrip({37.001, -122.0}, 12, 0.8, 100)),
                                                                reply(straightTrip({37.002, -122.0}, 13, 0.9, 110))})
      .dump();
}

// A primary trip without legs and one usable alternate: one plan, named "Alternate 1".
inline std::string unusablePrimaryReply() {
  return reply(trip({}, 0, 0), std::vector<Json>{reply(straightTrip({37.0, -122.0}))}).dump();
}

// Valhalla's error body.
inline std::string errorBody(std::int64_t code, const std::string& error, int status = 400) {
  return Json{{"error_code", code}, {"error", error}, {"status_code", status}, {"status", "Bad Request"}}.dump();
}

// The page a relay in front of the server sends when the token is wrong.
inline std::string unauthorizedPage() {
  return "<html><head><title>401 Authorization Required</title></head>"
         "<body><center><h1>401 Authorization Required</h1></center></body></html>";
}

}  // namespace fakes::valhalla
