/*
 * Turns a stream of location fixes into progress along one plan. The constructor sums the polyline
 * into cumulative lengths, and each update matches a fix to a segment, advances the distance
 * travelled and the current step, and derives the guidance from them. Segment and step index never
 * move back, so fixes must arrive in the order they were taken, and a new route needs a new
 * tracker.
 */
#include "LarkspireCar/Navigation/RouteTracker.h"

#include "LarkspireCar/Navigation/Geo.h"
#include "platform/Checked.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace larkspire::car {

// Seconds become clock ticks, clamped to the tick type. If the sum overflows, the sign of the
// ticks decides between the latest and earliest time point.
std::chrono::system_clock::time_point addingSeconds(std::chrono::system_clock::time_point time, double seconds) {
  using Ticks = std::chrono::system_clock::duration;
  constexpr double ticksPerSecond = static_cast<double>(Ticks::period::den) / Ticks::period::num;
  auto ticks = platform::clampedTruncate<Ticks::rep>(seconds * ticksPerSecond);
  auto sum = platform::checkedAdd<Ticks::rep>(time.time_since_epoch().count(), ticks);
  if (!sum) return ticks > 0 ? std::chrono::system_clock::time_point::max() : std::chrono::system_clock::time_point::min();
  return std::chrono::system_clock::time_point(Ticks(*sum));
}

RouteTracker::RouteTracker(RoutePlan plan) : plan_(std::move(plan)) {
  // The rest of the class relies on at least one step: update always needs a current step and
  // initialGuidance takes the front one.
  if (plan_.steps.empty()) throw std::invalid_argument("a route plan without steps cannot be guided");
  const auto& polyline = plan_.polyline;
  cumulative_.reserve(std::max<std::size_t>(polyline.size(), 1));
  // The leading 0 gives even an empty polyline one entry, which alongAt needs for its clamp. Legs
  // of 100 m and 50 m give 0, 100, 150.
  cumulative_.push_back(0);
  for (std::size_t i = 1; i < polyline.size(); ++i) {
    cumulative_.push_back(cumulative_[i - 1] + Geo::distance(polyline[i - 1], polyline[i]));
  }
}

double RouteTracker::alongAt(const RouteStep& step) const {
  auto last = static_cast<std::int64_t>(cumulative_.size()) - 1;
  return cumulative_[static_cast<std::size_t>(std::clamp<std::int64_t>(step.shapeIndex, 0, last))];
}

const RouteStep* RouteTracker::stepAt(std::ptrdiff_t index) const {
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(plan_.steps.size())) return nullptr;
  return &plan_.steps[static_cast<std::size_t>(index)];
}

RouteTracker::Update RouteTracker::update(const platform::location::Location& fix,
                                          std::chrono::system_clock::time_point now) {
  const auto& polyline = plan_.polyline;
  const auto& steps = plan_.steps;
  const auto pointCount = static_cast<std::ptrdiff_t>(polyline.size());
  const auto stepCount = static_cast<std::ptrdiff_t>(steps.size());
  const auto c = fix.coordinate;

  // Match the fix: first within the look-ahead window, then, when that misses the corridor,
  // anywhere on the rest of the route.
  const double corridorWidth = std::max(corridor, 1.5 * fix.horizontalAccuracy);
  // Extends the window point by point until it spans the look-ahead or reaches the last point.
  // Searching near first keeps a route that later crosses or doubles back from drawing the match
  // far ahead.
  auto end = segment_;
  while (end < pointCount - 1 &&
         cumulative_[static_cast<std::size_t>(end)] - cumulative_[static_cast<std::size_t>(segment_)] < lookahead) {
    ++end;
  }
  // The lower limit keeps the range from being empty: a one-point polyline leaves end at 0 and
  // still asks for 0 to 1.
  auto match = Geo::nearest(c, polyline, {segment_, std::max(end, segment_ + 1)});
  if (match && match->distance > corridorWidth) {
    // This search also starts at the current segment, so it can skip ahead but not return to road
    // already driven.
    auto rest = Geo::nearest(c, polyline, {segment_, pointCount - 1});
    if (rest && rest->distance <= corridorWidth) match = rest;
  }

  bool offRoute = false;
  if (match && match->distance <= corridorWidth) {
    // One fix inside the corridor clears the count, so only consecutive misses ask for a new
    // route.
    detector_.reset();
    if (match->segment >= segment_) {
      const auto s = match->segment;
      const auto next = std::min<std::ptrdiff_t>(s + 1, static_cast<std::ptrdiff_t>(cumulative_.size()) - 1);
      const double from = cumulative_[static_cast<std::size_t>(s)];
      // Interpolates within the segment: from 1000 m to 1200 m with t 0.25 gives 1050 m.
      const double candidate = from + match->t * (cumulative_[static_cast<std::size_t>(next)] - from);
      // Within the same segment a smaller value is ignored, so position jitter does not make the
      // remaining distance grow again.
      if (s > segment_ || candidate > along_) along_ = candidate;
      segment_ = s;
    }
  } else {
    // A miss leaves the progress alone, so the guidance below still describes the last matched
    // position.
    offRoute = detector_.strike();
  }

  // A maneuver counts as passed up to 5 m before it.
  while (stepIndex_ + 1 < stepCount && alongAt(steps[static_cast<std::size_t>(stepIndex_ + 1)]) <= along_ + 5) {
    // One fix may pass several short steps. The loop stops at the last step, so the index stays
    // valid.
    ++stepIndex_;
  }

  const RouteStep* upcoming = stepAt(stepIndex_ + 1);
  const RouteStep* following = stepAt(stepIndex_ + 2);
  const double turnAlong = upcoming ? alongAt(*upcoming) : total();
  const double distanceToTurn = std::max(turnAlong - along_, 0.0);
  const double remainingDistance = std::max(total() - along_, 0.0);

  // The step's own length and time are the yardstick for the time left on it.
  const RouteStep& current = steps[static_cast<std::size_t>(std::min(stepIndex_, stepCount - 1))];
  // With 100 m left of a 400 m, 40 s step the fraction is 0.25 and the time to the turn 10 s.
  // Steps of 1 m or less count as no time, which also avoids dividing by zero.
  const double fraction = current.distance > 1 ? std::clamp(distanceToTurn / current.distance, 0.0, 1.0) : 0.0;
  const double timeToTurn = fraction * current.time;
  double remainingTime = timeToTurn;
  for (auto i = stepIndex_ + 1; i < stepCount; ++i) remainingTime += steps[static_cast<std::size_t>(i)].time;

  bool arrived = remainingDistance <= arrivalRadius;
  // On the last step, straight-line closeness to the route's end also counts, since matched
  // progress can lag behind the vehicle. Earlier steps are excluded so that a route passing near
  // its own end does not finish early.
  if (!arrived && !upcoming) {
    const auto last = polyline.empty() ? c : polyline.back();
    arrived = Geo::distance(c, last) <= arrivalRadius;
  }

  const double speed = fix.speed > 0 ? fix.speed : 0.0;
  Guidance guidance(stepIndex_, upcoming ? std::optional(*upcoming) : std::nullopt,
                    following ? std::optional(*following) : std::nullopt, current, distanceToTurn, timeToTurn,
                    remainingDistance, remainingTime, addingSeconds(now, remainingTime), speed);
  return {std::move(guidance), offRoute, arrived};
}

// Remaining time is the plan's own estimate, not a sum over steps as in update, so the first
// update may shift it. A single-step plan has no upcoming turn and reports the whole length.
Guidance RouteTracker::initialGuidance(std::chrono::system_clock::time_point now) const {
  const RouteStep* upcoming = stepAt(1);
  const RouteStep* following = stepAt(2);
  const RouteStep& first = plan_.steps.front();
  return Guidance(0, upcoming ? std::optional(*upcoming) : std::nullopt,
                  following ? std::optional(*following) : std::nullopt, first,
                  upcoming ? alongAt(*upcoming) : total(), first.time, total(), plan_.expectedTravelTime,
                  addingSeconds(now, plan_.expectedTravelTime), 0);
}

}  // namespace larkspire::car
