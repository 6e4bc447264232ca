/*
 * Drives a tracker with hand-made fixes and checks where it places them on a route. An update
 * looks for the fix on the line ahead of the last match; a fix inside the corridor can move the
 * progress forward, one outside it counts as a strike and leaves the progress alone. Step index,
 * distances and times follow from that progress, which is kept between updates, so the order of
 * fixes within a test matters. Most routes have points 0.001 degrees, about 111 m, apart along the
 * equator, so the expected segment can be read off the longitude.
 */
#include "LarkspireCar/Navigation/RouteTracker.h"

#include "LarkspireCar/Navigation/Geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace larkspire::car {
namespace {

using platform::location::Coordinate;
using platform::location::Location;
using namespace std::chrono_literals;

const std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};

// Degrees of longitude on the equator for `metres` of the local frame.
double east(double metres) { return metres / Geo::metresPerDegreeLatitude; }

Location fix(double latitude, double longitude, double accuracy = 5, double speed = 12) {
  Location location;
  location.coordinate = {latitude, longitude};
  location.horizontalAccuracy = accuracy;
  location.speed = speed;
  return location;
}

// A fix far north of the equator routes below.
Location farAway() { return fix(0.01, 0.001); }

RouteStep stepAt(const std::vector<Coordinate>& line, std::int64_t index, std::string text, double distance,
                 double time, ManeuverKind kind = ManeuverKind::continue_) {
  // Index and coordinate come from the same line and so cannot disagree; the index must lie within
  // the line, as it is not checked here.
  return RouteStep(text, distance, time, index, line[static_cast<std::size_t>(index)], kind, std::nullopt, {},
                   text + ".", "", "");
}

// An 11 km straight route east along the equator: 101 points 0.001 degrees apart, with
// maneuvers at the points given.
RoutePlan straightPlan(std::vector<std::int64_t> maneuverPoints = {0, 50, 100}) {
  std::vector<Coordinate> line;
  for (int i = 0; i <= 100; ++i) line.push_back({0, i * 0.001});
  std::vector<RouteStep> steps;
  for (std::size_t i = 0; i < maneuverPoints.size(); ++i) {
    auto from = maneuverPoints[i];
    // A step runs to the next maneuver; the last runs to itself and so has no length and no time,
    // even when the line goes on.
    auto to = i + 1 < maneuverPoints.size() ? maneuverPoints[i + 1] : from;
    double length = Geo::distance(line[static_cast<std::size_t>(from)], line[static_cast<std::size_t>(to)]);
    steps.push_back(stepAt(line, from, "Step " + std::to_string(i), length, length / 10));
  }
  // At length / 10 the default steps take about 1113 s together, not the 1200 s of the plan, so a
  // test can tell which of the two a remaining time was taken from.
  return RoutePlan("Fastest", std::move(steps), 11131.949, 1200, line, false, false);
}

TEST(RouteTracker, CumulativeLengthsAreGeodesic) {
  RouteTracker tracker(straightPlan());
  const auto& cumulative = tracker.cumulative();
  ASSERT_EQ(cumulative.size(), 101u);
  EXPECT_EQ(cumulative[0], 0);
  EXPECT_NEAR(cumulative[1], 111.31949079327357, 1e-6);
  EXPECT_NEAR(tracker.total(), 11131.949079327357, 1e-5);
  EXPECT_EQ(tracker.segment(), 0);
  EXPECT_EQ(tracker.along(), 0);
  EXPECT_EQ(tracker.stepIndex(), 0);

  // A repeated point adds no length but keeps its own entry, so point indices still match the
  // list.
  std::vector<Coordinate> repeated{{0, 0}, {0, 0.001}, {0, 0.001}, {0, 0.002}};
  RouteTracker withRepeat(RoutePlan("P", {RouteStep("Go", 1, 1, 0, {0, 0})}, 1, 1, repeated, false, false));
  EXPECT_EQ(withRepeat.cumulative()[2], withRepeat.cumulative()[1]);
}

TEST(RouteTracker, CorridorEdgeIsInsideAndAMillimetreBeyondIsAStrike) {
  // A latitude whose local-frame offset is exactly 50 m.
  double edge = 50.0 / Geo::metresPerDegreeLatitude;
  while (edge * Geo::metresPerDegreeLatitude < 50) edge = std::nextafter(edge, 1.0);
  while (edge * Geo::metresPerDegreeLatitude > 50) edge = std::nextafter(edge, 0.0);
  ASSERT_EQ(edge * Geo::metresPerDegreeLatitude, 50.0);

  RouteTracker tracker(straightPlan());
  // One miss first: the later drop to zero strikes then shows that the fix on the edge was
  // accepted.
  EXPECT_FALSE(tracker.update(farAway(), now).offRoute);
  EXPECT_EQ(tracker.detector().strikes, 1);

  auto onEdge = tracker.update(fix(edge, 0.0205, -1), now);  // invalid accuracy: the 50 m corridor
  EXPECT_FALSE(onEdge.offRoute);
  EXPECT_EQ(tracker.detector().strikes, 0);
  EXPECT_EQ(tracker.segment(), 20);
  const double along = tracker.along();
  EXPECT_NEAR(along, tracker.cumulative()[20] + 0.5 * (tracker.cumulative()[21] - tracker.cumulative()[20]), 1e-6);

  tracker.update(fix((50.001) / Geo::metresPerDegreeLatitude, 0.0305, -1), now);
  EXPECT_EQ(tracker.detector().strikes, 1);
  EXPECT_EQ(tracker.along(), along);
  EXPECT_EQ(tracker.segment(), 20);

  // An accuracy of 40 m widens the corridor to 60 m.
  tracker.update(fix(55 / Geo::metresPerDegreeLatitude, 0.0305, 40), now);
  EXPECT_EQ(tracker.detector().strikes, 0);
  EXPECT_EQ(tracker.segment(), 30);
}

// The far fix lies about 1.1 km north of the line. The signal does not repeat on the fourth or
// fifth miss, and one accepted fix clears the count, so three new misses are needed.
TEST(RouteTracker, EveryThirdConsecutiveMissSignalsOffRoute) {
  RouteTracker tracker(straightPlan());
  std::vector<bool> signals;
  for (int i = 0; i < 6; ++i) signals.push_back(tracker.update(farAway(), now).offRoute);
  EXPECT_EQ(signals, (std::vector<bool>{false, false, true, false, false, true}));

  EXPECT_FALSE(tracker.update(fix(0, 0.002), now).offRoute);
  EXPECT_EQ(tracker.detector().strikes, 0);
  signals.clear();
  for (int i = 0; i < 3; ++i) signals.push_back(tracker.update(farAway(), now).offRoute);
  EXPECT_EQ(signals, (std::vector<bool>{false, false, true}));

  OffRouteDetector detector{5};
  EXPECT_TRUE(detector.strike());
  detector.reset();
  EXPECT_EQ(detector.strikes, 0);
}

TEST(RouteTracker, AMissedWindowFallsBackToTheRestOfTheRoute) {
  RouteTracker tracker(straightPlan());
  // 8.9 km ahead, beyond the 3 km window, but on the route.
  auto update = tracker.update(fix(0.0001, 0.0805), now);
  EXPECT_FALSE(update.offRoute);
  EXPECT_EQ(tracker.detector().strikes, 0);
  EXPECT_EQ(tracker.segment(), 80);
  EXPECT_NEAR(tracker.along(), (tracker.cumulative()[80] + tracker.cumulative()[81]) / 2, 1e-6);
  EXPECT_EQ(tracker.stepIndex(), 1);
  EXPECT_EQ(update.guidance.stepIndex, 1);
}

TEST(RouteTracker, ProgressNeverGoesBack) {
  RouteTracker tracker(straightPlan());
  tracker.update(fix(0, 0.0105), now);
  const double along = tracker.along();
  EXPECT_EQ(tracker.segment(), 10);

  // On its own this fix would match at 0.2 of segment 10; the greater distance reached before, at
  // 0.5, is kept.
  tracker.update(fix(0, 0.0102), now);  // behind, on the same segment
  EXPECT_EQ(tracker.along(), along);
  EXPECT_EQ(tracker.segment(), 10);

  // The search starts at segment 10, so the nearest place is its start, 22 m from the fix and
  // inside the corridor: the fix is accepted, with no progress and no strike.
  auto reversing = tracker.update(fix(0, 0.0098), now);  // behind the segment: matched at its start
  EXPECT_FALSE(reversing.offRoute);
  EXPECT_EQ(tracker.detector().strikes, 0);
  EXPECT_EQ(tracker.along(), along);
  EXPECT_EQ(tracker.segment(), 10);

  tracker.update(fix(0, 0.0115), now);
  EXPECT_GT(tracker.along(), along);
  EXPECT_EQ(tracker.segment(), 11);
}

TEST(RouteTracker, AManeuverCountsAsPassedFiveMetresBeforeIt) {
  RouteTracker justBefore(straightPlan());
  auto passed = justBefore.update(fix(0, 0.05 - east(4)), now).guidance;
  EXPECT_EQ(passed.stepIndex, 1);
  // Once a maneuver is passed, its step becomes the current one and the upcoming one is the next,
  // here the last, with nothing following.
  ASSERT_TRUE(passed.upcoming);
  EXPECT_EQ(passed.upcoming->id, justBefore.plan().steps[2].id);
  EXPECT_EQ(passed.current.id, justBefore.plan().steps[1].id);
  EXPECT_FALSE(passed.following);

  RouteTracker further(straightPlan());
  auto ahead = further.update(fix(0, 0.05 - east(6)), now).guidance;
  EXPECT_EQ(ahead.stepIndex, 0);
  ASSERT_TRUE(ahead.upcoming);
  EXPECT_EQ(ahead.upcoming->id, further.plan().steps[1].id);
  ASSERT_TRUE(ahead.following);
  EXPECT_EQ(ahead.following->id, further.plan().steps[2].id);
  EXPECT_NEAR(ahead.distanceToTurn, 6, 0.01);
}

// Longitude 0.035 lies past points 10, 20 and 30, so a single update moves the index from 0 to 3
// rather than one step at a time.
TEST(RouteTracker, SeveralManeuversCanBePassedInOneFix) {
  RouteTracker tracker(straightPlan({0, 10, 20, 30, 100}));
  auto guidance = tracker.update(fix(0, 0.035), now).guidance;
  EXPECT_EQ(guidance.stepIndex, 3);
  EXPECT_EQ(guidance.upcoming->id, tracker.plan().steps[4].id);
}

TEST(RouteTracker, DistancesAndTimesAlongAStep) {
  RouteTracker tracker(straightPlan());
  const auto& c = tracker.cumulative();
  const auto& steps = tracker.plan().steps;
  auto update = tracker.update(fix(0, 0.025, 5, 13.5), now);
  const auto& g = update.guidance;
  const double along = c[25];
  EXPECT_NEAR(tracker.along(), along, 1e-6);
  EXPECT_NEAR(g.distanceToTurn, c[50] - along, 1e-6);
  EXPECT_NEAR(g.remainingDistance, tracker.total() - along, 1e-6);
  // The fix is halfway through step 0, so half of its 556.6 s is left, 278.3 s. The later steps
  // add their full times, 556.6 s and 0, for 834.9 s; the plan's 1200 s plays no part.
  EXPECT_NEAR(g.timeToTurn, 0.5 * steps[0].time, 1e-6);
  EXPECT_NEAR(g.remainingTime, g.timeToTurn + steps[1].time + steps[2].time, 1e-9);
  EXPECT_EQ(g.speed, 13.5);
  // Equality holds only if the seconds are cast to clock ticks in the same way, with the fraction
  // cut off.
  EXPECT_EQ(g.arrival, now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(g.remainingTime)));
  EXPECT_FALSE(update.arrived);
  EXPECT_FALSE(update.offRoute);
}

TEST(RouteTracker, LastStepHasNothingAhead) {
  RouteTracker tracker(straightPlan({0, 50}));
  auto update = tracker.update(fix(0, 0.07, 5, -1), now);
  const auto& g = update.guidance;
  EXPECT_EQ(g.stepIndex, 1);
  EXPECT_FALSE(g.upcoming);
  EXPECT_FALSE(g.following);
  EXPECT_EQ(g.distanceToTurn, g.remainingDistance);
  EXPECT_EQ(g.remainingTime, g.timeToTurn);
  EXPECT_EQ(g.speed, 0);  // no valid speed
  EXPECT_FALSE(update.arrived);
}

TEST(RouteTracker, AStepOfAMetreOrLessTakesNoTime) {
  std::vector<Coordinate> line{{0, 0}, {0, 0.001}, {0, 0.002}};
  RoutePlan plan("P",
                 {RouteStep("Tiny", 1.0, 50, 0, line[0]), RouteStep("Turn", 100, 10, 1, line[1]),
                  RouteStep("Arrive", 0, 0, 2, line[2])},
                 222, 60, line, false, false);
  // The first step states a distance of 1 m though its points are 111 m apart; the stated distance
  // decides, so its 50 s are left out and only the 10 s of the next step remain.
  RouteTracker tracker(std::move(plan));
  auto g = tracker.update(fix(0, 0.0001), now).guidance;
  EXPECT_EQ(g.stepIndex, 0);
  EXPECT_EQ(g.timeToTurn, 0);
  EXPECT_EQ(g.remainingTime, 10);
}

TEST(RouteTracker, ArrivalWithinThirtyMetresOfTheEndOnEveryFix) {
  RouteTracker tracker(straightPlan());
  auto at40 = tracker.update(fix(0, 0.1 - east(40)), now);
  EXPECT_FALSE(at40.arrived);
  ASSERT_TRUE(at40.guidance.upcoming);

  auto at20 = tracker.update(fix(0, 0.1 - east(20)), now);
  EXPECT_TRUE(at20.arrived);
  EXPECT_NEAR(at20.guidance.remainingDistance, 20, 0.01);

  // The rejected fix leaves the progress 20 m short of the end, so arrival is still reported
  // although the fix itself lies kilometres away.
  auto missed = tracker.update(farAway(), now);  // not accepted, still arrived
  EXPECT_TRUE(missed.arrived);
  EXPECT_FALSE(missed.offRoute);
  EXPECT_EQ(tracker.detector().strikes, 1);
}

TEST(RouteTracker, ArrivalAtTheLastPointWhenNoManeuverIsAhead) {
  // Out 2 km and back 1 km along the same line, one maneuver: the end point lies on the way
  // out, so the match stays there while the route still has 2 km to go.
  std::vector<Coordinate> line;
  for (int i = 0; i <= 20; ++i) line.push_back({0, i * 0.001});
  for (int i = 19; i >= 10; --i) line.push_back({0, i * 0.001});
  RouteTracker tracker(RoutePlan("P", {RouteStep("Go", 3000, 300, 0, line[0])}, 3000, 300, line, false, false));
  // The fix is 11 m from the last point with about 2.2 km still to go along the line, so here the
  // straight distance to the end point decides the arrival.
  auto update = tracker.update(fix(0, 0.0101), now);
  EXPECT_GT(update.guidance.remainingDistance, 1000);
  EXPECT_FALSE(update.guidance.upcoming);
  EXPECT_TRUE(update.arrived);
}

TEST(RouteTracker, InitialGuidanceStandsAtTheStart) {
  RouteTracker tracker(straightPlan());
  const auto& steps = tracker.plan().steps;
  auto g = tracker.initialGuidance(now);
  EXPECT_EQ(g.stepIndex, 0);
  EXPECT_EQ(g.current.id, steps[0].id);
  EXPECT_EQ(g.upcoming->id, steps[1].id);
  EXPECT_EQ(g.following->id, steps[2].id);
  EXPECT_EQ(g.distanceToTurn, tracker.cumulative()[50]);
  EXPECT_EQ(g.timeToTurn, steps[0].time);
  EXPECT_EQ(g.remainingDistance, tracker.total());
  EXPECT_EQ(g.remainingTime, 1200);
  EXPECT_EQ(g.arrival, now + 1200s);
  EXPECT_EQ(g.speed, 0);

  RouteTracker oneStep(straightPlan({0}));
  auto single = oneStep.initialGuidance(now);
  EXPECT_FALSE(single.upcoming);
  EXPECT_FALSE(single.following);
  EXPECT_EQ(single.distanceToTurn, oneStep.total());
}

TEST(RouteTracker, FollowsAnLShapedRouteAndNoticesMissingTheTurn) {
  // 2.2 km east along the equator, then 2.2 km north; turn left at the corner (point 20).
  std::vector<Coordinate> line;
  for (int i = 0; i <= 20; ++i) line.push_back({0, i * 0.001});
  for (int i = 1; i <= 20; ++i) line.push_back({i * 0.001, 0.02});
  RoutePlan plan("Fastest",
                 {stepAt(line, 0, "Head east", 2226, 200, ManeuverKind::start),
                  stepAt(line, 20, "Turn left", 2211, 200, ManeuverKind::left),
                  stepAt(line, 40, "Arrive", 0, 0, ManeuverKind::destination)},
                 4437, 400, line, false, false);

  RouteTracker driving(plan);
  double lastAlong = 0;
  std::vector<std::ptrdiff_t> stepIndices;
  bool arrived = false;
  // Run for each fix of the drive, so a step back or an off-route signal fails at the fix that
  // causes it; the last arrived value is the one kept.
  auto drive = [&](Coordinate c) {
    auto update = driving.update(fix(c.latitude, c.longitude), now);
    EXPECT_FALSE(update.offRoute);
    EXPECT_GE(driving.along(), lastAlong);
    lastAlong = driving.along();
    stepIndices.push_back(update.guidance.stepIndex);
    arrived = update.arrived;
  };
  // Fixes are 55.7 m apart: index 38 is longitude 0.0195 and index 39 the corner itself, where the
  // step changes.
  for (int i = 1; i <= 40; ++i) drive({0.00001, i * 0.0005});  // east, 1 m north of the line
  for (int i = 1; i <= 40; ++i) drive({i * 0.0005, 0.02 - 0.00001});  // north, 1 m west of it
  EXPECT_EQ(stepIndices.front(), 0);
  EXPECT_EQ(stepIndices[38], 0);  // 55 m before the corner
  EXPECT_EQ(stepIndices[39], 1);  // at the corner
  EXPECT_EQ(stepIndices.back(), 2);
  EXPECT_TRUE(arrived);

  // Going straight on past the corner leaves the route.
  RouteTracker straightOn(plan);
  // Starts 111 m before the corner. The following fixes lie 111, 223, 334 and 445 m beyond it,
  // outside the corridor, so the third signals. None is accepted, so the progress stays short of
  // the corner and the step index at 0.
  straightOn.update(fix(0, 0.019), now);
  std::vector<bool> offRoute;
  for (int i = 1; i <= 4; ++i) offRoute.push_back(straightOn.update(fix(0, 0.02 + i * 0.001), now).offRoute);
  EXPECT_EQ(offRoute, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(straightOn.stepIndex(), 0);
}

TEST(RouteTracker, ToleratesPlansItIsNeverHanded) {
  // A plan without steps is refused at construction, even though its line has two points.
  EXPECT_THROW(RouteTracker(RoutePlan("P", {}, 0, 0, {{0, 0}, {0, 1}}, false, false)), std::invalid_argument);

  std::vector<Coordinate> line{{0, 0}, {0, 0.001}};
  // Index 99 is beyond the two points of the line; the turn is then taken to lie at the end, so
  // from halfway along, the distance to it is half of the total.
  RouteTracker outside(RoutePlan("P", {RouteStep("Go", 100, 10, 0, line[0]), RouteStep("Far", 1, 1, 99, line[1])},
                                 100, 10, line, false, false));
  auto update = outside.update(fix(0, 0.0005), now);
  EXPECT_EQ(update.guidance.stepIndex, 0);
  EXPECT_NEAR(update.guidance.distanceToTurn, outside.total() / 2, 0.01);

  // With no points there is nothing to match and no length left, which counts as arrived.
  RouteTracker empty(RoutePlan("P", {RouteStep("Go", 0, 0, 0, {})}, 0, 0, {}, false, false));
  EXPECT_EQ(empty.total(), 0);
  auto nothing = empty.update(fix(0, 0), now);
  EXPECT_TRUE(nothing.arrived);
}

TEST(RouteTracker, HugeRemainingTimesSaturateTheArrival) {
  std::vector<Coordinate> line{{0, 0}, {0, 0.001}};
  RouteTracker tracker(RoutePlan("P", {RouteStep("Go", 100, 1e300, 0, line[0])}, 100, 1e300, line, false, false));
  // 1e300 s is far beyond the clock's range, so the sum stops at the latest time it can hold. NaN
  // adds nothing, and a huge negative amount gives a time before the epoch.
  EXPECT_EQ(tracker.initialGuidance(now).arrival, std::chrono::system_clock::time_point::max());
  EXPECT_EQ(addingSeconds(now, std::nan("")), now);
  EXPECT_LT(addingSeconds(now, -1e300), std::chrono::system_clock::time_point{});
}

}  // namespace
}  // namespace larkspire::car
