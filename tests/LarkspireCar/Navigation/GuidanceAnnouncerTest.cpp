/*
 * Feeds hand-built guidance snapshots to an announcer and checks which cue, if any, comes back.
 * The announcer remembers what it has said for a step, so the order of the snapshots inside a test
 * matters, and a test that needs an empty memory makes a new announcer or calls reset. Distance
 * and speed decide between the early cue, the late cue and silence.
 */
#include "LarkspireCar/Navigation/GuidanceAnnouncer.h"

#include <gtest/gtest.h>

#include <limits>

namespace larkspire::car {
namespace {

using Moment = GuidanceAnnouncer::Moment;

// One shared object, because a step gets its identity when constructed and copies keep it.
// Repeated snapshots therefore count as the same turn, which the once-only checks depend on.
const RouteStep turn("Turn right onto Elm Street", 800, 60, 10, {0, 0.01}, ManeuverKind::right, std::nullopt, {},
                     "Turn right onto Elm Street.", "", "Elm Street");

// Leaving out the last argument gives the shared turn; passing std::nullopt leaves no step ahead.
Guidance snapshot(double distanceToTurn, double speed, std::optional<RouteStep> upcoming = turn) {
  RouteStep current("Head east", 1000, 90, 0, {0, 0}, ManeuverKind::start);
  return Guidance(0, std::move(upcoming), std::nullopt, current, distanceToTurn, 30, 2000, 120,
                  std::chrono::system_clock::time_point{}, speed);
}

TEST(GuidanceAnnouncer, TriggerDistanceScalesWithSpeedWithinItsRange) {
  struct Case {
    double speed, immediate, prepare;
  };
  // The distance is speed times lead, held within a range. The rows fit a lead of 5 within 30 to
  // 200 and a lead of 30 within 150 to 1600: speed 25 gives 125 and 750, speed 5 has its 25 raised
  // to 30, and 53.34 has its 1600.2 cut to 1600.
  const Case cases[] = {
      {-1, 30, 150},  {0, 30, 150},     {5, 30, 150},    {10, 50, 300},  {20, 100, 600},
      {25, 125, 750}, {40, 200, 1200},  {53.34, 200, 1600}, {90, 200, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_DOUBLE_EQ(GuidanceAnnouncer::triggerDistance(GuidanceAnnouncer::immediateLead, c.speed,
                                                        GuidanceAnnouncer::immediateRange),
                     c.immediate);
    EXPECT_DOUBLE_EQ(
        GuidanceAnnouncer::triggerDistance(GuidanceAnnouncer::prepareLead, c.speed, GuidanceAnnouncer::prepareRange),
        c.prepare);
  }
}

TEST(GuidanceAnnouncer, PrepareThenImmediateOnceEachAtHighwaySpeed) {
  GuidanceAnnouncer announcer;
  // At speed 25 the thresholds are 750 and 125, so 900 is too far. The later calls at exactly 750
  // and 125 show that the threshold itself counts as inside.
  EXPECT_FALSE(announcer.cue(snapshot(900, 25)));
  auto prepare = announcer.cue(snapshot(750, 25));
  ASSERT_TRUE(prepare);
  EXPECT_EQ(prepare->moment, Moment::prepare);
  EXPECT_EQ(prepare->phrase, "In half a mile, Turn right onto Elm Street.");
  EXPECT_FALSE(announcer.cue(snapshot(700, 25)));
  auto immediate = announcer.cue(snapshot(125, 25));
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->moment, Moment::immediate);
  EXPECT_EQ(immediate->phrase, "Turn right onto Elm Street.");
  EXPECT_FALSE(announcer.cue(snapshot(100, 25)));
}

TEST(GuidanceAnnouncer, StandingStillUsesTheLowerBounds) {
  GuidanceAnnouncer announcer;
  // Speed times lead is 0 here, so the lower bound of 150 lets 140 through. That is about 459
  // feet, spoken as 450.
  auto prepare = announcer.cue(snapshot(140, 0));
  ASSERT_TRUE(prepare);
  EXPECT_EQ(prepare->moment, Moment::prepare);
  EXPECT_EQ(prepare->phrase, "In 450 feet, Turn right onto Elm Street.");
  EXPECT_FALSE(announcer.cue(snapshot(31, 0)));
  auto immediate = announcer.cue(snapshot(30, 0));
  ASSERT_TRUE(immediate);
  EXPECT_EQ(immediate->moment, Moment::immediate);
}

TEST(GuidanceAnnouncer, AFirstSnapshotInsideTheImmediateDistanceGivesOnlyTheLateCue) {
  for (double speed : {0.0, 15.0, 60.0}) {
    GuidanceAnnouncer announcer;
    auto cue = announcer.cue(snapshot(20, speed));
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->moment, Moment::immediate);
    // The late cue uses up the early one too: 15 lies within the early distance, yet nothing
    // follows.
    EXPECT_FALSE(announcer.cue(snapshot(15, speed)));
    EXPECT_FALSE(announcer.cue(snapshot(10, 0)));
  }
}

TEST(GuidanceAnnouncer, AlertTextReplacesTheBuiltPhrase) {
  GuidanceAnnouncer announcer;
  auto halfMile = announcer.cue(snapshot(0.5 * 1609.344, 30));
  ASSERT_TRUE(halfMile);
  EXPECT_EQ(halfMile->phrase, "In half a mile, Turn right onto Elm Street.");

  RouteStep alerted = turn;
  alerted.alert = "Turn right onto Elm Street.";
  alerted.spoken = "Turn right now.";
  // The copied step keeps the identity of the shared turn, whose early cue the first announcer has
  // already given, so a new announcer is needed. The alert is given as written, without a distance
  // in front, and wins over the spoken text.
  GuidanceAnnouncer other;
  EXPECT_EQ(other.cue(snapshot(800, 30, alerted))->phrase, "Turn right onto Elm Street.");
}

TEST(GuidanceAnnouncer, CuesAreKeyedByStepIdentityAndResetForgetsThem) {
  GuidanceAnnouncer announcer;
  ASSERT_TRUE(announcer.cue(snapshot(20, 10)));
  EXPECT_FALSE(announcer.cue(snapshot(20, 10)));

  RouteStep sameTextNewStep("Turn right onto Elm Street", 800, 60, 10, {0, 0.01}, ManeuverKind::right);
  EXPECT_TRUE(announcer.cue(snapshot(20, 10, sameTextNewStep)));

  announcer.reset();
  auto again = announcer.cue(snapshot(20, 10));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->moment, Moment::immediate);
}

TEST(GuidanceAnnouncer, NoCueWithoutAManeuverAheadOrADistance) {
  GuidanceAnnouncer announcer;
  EXPECT_FALSE(announcer.cue(snapshot(10, 10, std::nullopt)));
  // A distance that is not finite must neither give a cue nor mark one as given.
  EXPECT_FALSE(announcer.cue(snapshot(std::numeric_limits<double>::quiet_NaN(), 10)));
  EXPECT_FALSE(announcer.cue(snapshot(std::numeric_limits<double>::infinity(), 10)));
  // Nothing was spent: the step's cues are still to come.
  auto cue = announcer.cue(snapshot(20, 10));
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->moment, Moment::immediate);
}

TEST(GuidanceAnnouncer, MomentRawValues) {
  EXPECT_EQ(rawValue(Moment::prepare), "prepare");
  EXPECT_EQ(rawValue(Moment::immediate), "immediate");
  EXPECT_EQ(momentFromRawValue("prepare"), Moment::prepare);
  EXPECT_EQ(momentFromRawValue("immediate"), Moment::immediate);
  EXPECT_EQ(momentFromRawValue("Prepare"), std::nullopt);
}

}  // namespace
}  // namespace larkspire::car
