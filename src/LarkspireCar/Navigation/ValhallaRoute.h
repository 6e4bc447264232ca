#pragma once
// The Valhalla route request body, the reply records (fields named by their JSON keys) and
// the conversion of a reply into route plans.
#include "LarkspireCar/Navigation/ManeuverSign.h"
#include "LarkspireCar/Navigation/RoutePlan.h"
#include "platform/Json.h"
#include "platform/location/Location.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

struct ValhallaRoute {
  static constexpr int shapePrecision = 6;
  static constexpr int alternatesRequested = 2;
  static constexpr std::string_view clientID = "larkspire-car";

  // Base URL (https, host only) of the public community Valhalla server: a build setting
  // (LARKSPIRE_VALHALLA_PUBLIC_URL), replaceable at run time so tests can point it at a fake.
  static std::string publicInstance();
  static void setPublicInstance(std::string baseURL);

  struct Summary {
    double length = 0;  // in the trip's units
    double time = 0;    // seconds
    std::optional<bool> has_toll;
    std::optional<bool> has_highway;
  };

  struct Maneuver {
    std::optional<std::string> instruction;
    double length = 0;  // in the trip's units
    double time = 0;    // seconds
    std::int64_t begin_shape_index = 0;  // into this leg's shape
    std::optional<std::int64_t> type;
    std::optional<std::int64_t> roundabout_exit_count;
    std::optional<ManeuverSign> sign;
    std::optional<std::string> verbal_pre_transition_instruction;
    std::optional<std::string> verbal_transition_alert_instruction;
    std::optional<std::vector<std::string>> street_names;
    std::optional<bool> toll;
    std::optional<bool> highway;
  };

  struct Leg {
    std::string shape;  // encoded polyline, precision 6
    std::vector<Maneuver> maneuvers;
  };

  struct Trip {
    std::vector<Leg> legs;
    Summary summary;
    std::optional<std::string> units;  // of every length in the trip
  };

  Trip trip;
  std::vector<ValhallaRoute> alternates;  // empty when the reply has none

  // Decodes a reply body. Throws platform::json::DecodingError when the text is not JSON or
  // does not match the records.
  static ValhallaRoute decode(std::string_view body);

  // The request for a car route from `origin` to `destination` with alternates, in miles.
  // A heading (degrees clockwise from north) is sent only when it is a number of 0 or more.
  static platform::json::Value requestBody(platform::location::Coordinate origin, std::optional<double> heading,
                                           platform::location::Coordinate destination);

  // Metres in one unit of the trip: 1609.344 for "mi" and "miles" in any letter case, else 1000.
  static double metreFactor(const std::optional<std::string>& units);

  // This reply's trip as a plan, or nullopt when it has no legs, fewer than two decoded points
  // or no maneuver inside them.
  std::optional<RoutePlan> plan(const std::string& name) const;
  // Every usable plan: "Fastest" first, then "Alternate 1", "Alternate 2"... named by their
  // position in the reply.
  std::vector<RoutePlan> allPlans() const;
};

}  // namespace larkspire::car
