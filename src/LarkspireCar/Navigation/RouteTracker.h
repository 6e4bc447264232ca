#pragma once
// Follows location fixes along a guided plan: matches each fix to the polyline, keeps the
// distance travelled and the step being driven, counts fixes outside the corridor, and answers
// with a Guidance snapshot plus the off-route and arrival signals.
#include "LarkspireCar/Navigation/Guidance.h"
#include "LarkspireCar/Navigation/RoutePlan.h"
#include "platform/Clock.h"
#include "platform/location/Location.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace larkspire::car {

// Counts consecutive fixes that missed the route.
struct OffRouteDetector {
  static constexpr int strikesNeeded = 3;

  int strikes = 0;

  void reset() { strikes = 0; }
  // Counts one more miss; true on every third consecutive miss (the 3rd, 6th, 9th...).
  bool strike() {
    ++strikes;
    return strikes % strikesNeeded == 0;
  }
};

class RouteTracker {
 public:
  static constexpr double corridor = 50;         // metres, the narrowest match corridor
  static constexpr double lookahead = 3000;      // metres of route searched ahead per fix
  static constexpr double arrivalRadius = 30;    // metres

  struct Update {
    Guidance guidance;
    bool offRoute = false;  // ask for a new route
    bool arrived = false;
  };

  // `plan` must have at least one step; std::invalid_argument otherwise.
  explicit RouteTracker(RoutePlan plan);

  // Takes one fix (of acceptable accuracy) taken while guiding.
  Update update(const platform::location::Location& fix,
                std::chrono::system_clock::time_point now = platform::Clock::current().now());

  // The snapshot of a vehicle standing at the start of the route; changes nothing.
  Guidance initialGuidance(std::chrono::system_clock::time_point now = platform::Clock::current().now()) const;

  const RoutePlan& plan() const { return plan_; }
  // cumulative()[i]: geodesic length of the polyline from point 0 to point i.
  const std::vector<double>& cumulative() const { return cumulative_; }
  std::ptrdiff_t segment() const { return segment_; }
  double along() const { return along_; }
  std::ptrdiff_t stepIndex() const { return stepIndex_; }
  const OffRouteDetector& detector() const { return detector_; }
  // The whole route length in metres.
  double total() const { return cumulative_.empty() ? 0 : cumulative_.back(); }

 private:
  // cumulative_ at a step's shape point (clamped into the polyline).
  double alongAt(const RouteStep& step) const;
  const RouteStep* stepAt(std::ptrdiff_t index) const;

  RoutePlan plan_;
  std::vector<double> cumulative_;
  std::ptrdiff_t segment_ = 0;
  double along_ = 0;
  std::ptrdiff_t stepIndex_ = 0;
  OffRouteDetector detector_;
};

// `time` plus `seconds`, saturating instead of overflowing; NaN adds nothing.
std::chrono::system_clock::time_point addingSeconds(std::chrono::system_clock::time_point time, double seconds);

}  // namespace larkspire::car
