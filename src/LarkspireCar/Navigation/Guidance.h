#pragma once
// One snapshot of guidance along a plan: what the turn banner, CarPlay, the navigation page and
// the drive Live Activity show.
#include "LarkspireCar/Navigation/RoutePlan.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace larkspire::car {

struct Guidance {
  Guidance(std::ptrdiff_t stepIndex, std::optional<RouteStep> upcoming, std::optional<RouteStep> following,
           RouteStep current, double distanceToTurn, double timeToTurn, double remainingDistance,
           double remainingTime, std::chrono::system_clock::time_point arrival, double speed)
      : stepIndex(stepIndex),
        upcoming(std::move(upcoming)),
        following(std::move(following)),
        current(std::move(current)),
        distanceToTurn(distanceToTurn),
        timeToTurn(timeToTurn),
        remainingDistance(remainingDistance),
        remainingTime(remainingTime),
        arrival(arrival),
        speed(speed) {}

  std::ptrdiff_t stepIndex;           // the step being driven
  std::optional<RouteStep> upcoming;  // the maneuver ahead; none after the last one
  std::optional<RouteStep> following; // the maneuver after `upcoming`
  RouteStep current;                  // the step being driven
  double distanceToTurn;              // metres to `upcoming` (to the end when none)
  double timeToTurn;                  // seconds to `upcoming`
  double remainingDistance;           // metres to the end of the route
  double remainingTime;               // seconds to the end of the route
  std::chrono::system_clock::time_point arrival;
  double speed;  // metres per second; 0 when the fix had no valid speed
};

}  // namespace larkspire::car
