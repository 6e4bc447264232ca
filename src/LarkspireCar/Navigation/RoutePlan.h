#pragma once
// A planned route: its alternatives (RoutePlan) and their maneuvers (RouteStep). Lengths are
// metres, times seconds, coordinates WGS-84 degrees. Plans and steps have identity, not value
// equality: compare them by `id`.
#include "LarkspireCar/Navigation/ManeuverKind.h"
#include "LarkspireCar/Navigation/ManeuverSign.h"
#include "platform/Uuid.h"
#include "platform/location/Location.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

using platform::location::Coordinate;

struct RouteStep {
  RouteStep(std::string instruction, double distance, double time, std::int64_t shapeIndex, Coordinate coordinate,
            ManeuverKind kind = ManeuverKind::none, std::optional<std::int64_t> roundaboutExit = std::nullopt,
            ManeuverSign sign = {}, std::string spoken = "", std::string alert = "", std::string road = "")
      : instruction(std::move(instruction)),
        distance(distance),
        time(time),
        shapeIndex(shapeIndex),
        coordinate(coordinate),
        kind(kind),
        roundaboutExit(roundaboutExit),
        sign(std::move(sign)),
        spoken(std::move(spoken)),
        alert(std::move(alert)),
        road(std::move(road)) {}

  platform::Uuid id = platform::Uuid::random();
  std::string instruction;  // written instruction shown for the maneuver
  double distance;          // metres from this maneuver to the next one
  double time;              // seconds for that stretch
  std::int64_t shapeIndex;  // index into the plan's polyline where the maneuver begins
  Coordinate coordinate;    // that point of the polyline
  ManeuverKind kind;
  std::optional<std::int64_t> roundaboutExit;  // the exit to take at a roundabout
  ManeuverSign sign;
  std::string spoken;  // said just before the maneuver
  std::string alert;   // said earlier to prepare the driver; may be empty
  std::string road;    // the road the maneuver leads onto

  // Where the step goes: the sign's first branch and towards for an interchange with a sign,
  // else the road name.
  std::string roadLabel() const;
};

struct RoutePlan {
  RoutePlan(std::string name, std::vector<RouteStep> steps, double distance, double expectedTravelTime,
            std::vector<Coordinate> polyline, bool hasTolls, bool hasHighways)
      : name(std::move(name)),
        steps(std::move(steps)),
        distance(distance),
        expectedTravelTime(expectedTravelTime),
        polyline(std::move(polyline)),
        hasTolls(hasTolls),
        hasHighways(hasHighways) {}

  platform::Uuid id = platform::Uuid::random();
  std::string name;  // "Fastest", or "Alternate " and its number
  std::vector<RouteStep> steps;
  double distance;            // metres
  double expectedTravelTime;  // seconds
  std::vector<Coordinate> polyline;
  bool hasTolls;
  bool hasHighways;
};

}  // namespace larkspire::car
