// The drive Live Activity: what a line shows, the one-second rule, the activity's lifecycle in
// the activity manager, and the distance texts.
#include "LarkspireCar/Drive/LiveActivityController.h"

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/activity/ActivityManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using State = LiveActivityController::ContentState;
using platform::activity::ActivityState;

// Only the upcoming step and the distance to it vary between tests. An empty `upcoming` means that
// the driver is on the last step.
Guidance guidanceTo(std::optional<RouteStep> upcoming, double distance) {
  RouteStep current("Head north", 100, 10, 0, {47, 8});
  return Guidance(0, std::move(upcoming), std::nullopt, current, distance, 10, 1000, 100, {}, 20);
}

RouteStep exitStep(std::vector<std::string> exits) {
  ManeuverSign sign;
  sign.exitNumbers = std::move(exits);
  return RouteStep("Take exit 12A toward Zurich", 500, 30, 4, {47.1, 8.1}, ManeuverKind::none, std::nullopt, sign);
}

TEST(LiveActivityState, WhatALineShows) {
  struct Case {
    const char* json;
    std::int64_t speed;
    std::optional<std::int64_t> set;
    std::string mode;
  };
  // Speeds arrive in metres per second and are shown as whole mph: 13.4 is 29.97, so 30, and -0.3
  // is -0.67, so -1. A missing or null speed reads as 0. A set speed of 0.5 counts as none, while
  // 0.51 shows as 1. Gas or steering gives "override" only together with `act`; without it the
  // mode here is "manual". Unknown keys are ignored.
  const Case cases[] = {
      {R"({"v":13.4})", 30, std::nullopt, "manual"},
      {R"({"v":25,"set":26.8224,"act":true,"gas":true})", 56, 60, "override"},
      {R"({"set":0.5,"en":true})", 0, std::nullopt, "engaged"},
      {R"({"set":0.51,"en":true})", 0, 1, "engaged"},
      {R"({"gas":true,"steerPressed":true})", 0, std::nullopt, "manual"},
      {R"({"en":false,"act":true,"steerPressed":true,"v":null,"other":"x"})", 0, std::nullopt, "override"},
      {R"({"v":-0.3})", -1, std::nullopt, "manual"},
  };
  for (const Case& c : cases) {
    auto state = LiveActivityController::stateFor(c.json, std::nullopt);
    ASSERT_TRUE(state) << c.json;
    EXPECT_EQ(*state, State(c.speed, c.set, c.mode, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt))
        << c.json;
  }
  // A wrong type makes the whole line unreadable, unlike a missing or null value: the string
  // "13.4" is not parsed as a number, and 1 is not taken for true. 1e300 is a valid number, but
  // far too large for the integer speed.
  for (const char* unreadable : {R"({"v":"13.4"})", R"({"en":1})", "[1]", "not json", R"({"v":1e300})"})
    EXPECT_FALSE(LiveActivityController::stateFor(unreadable, std::nullopt)) << unreadable;
}

TEST(LiveActivityState, TheNextManeuverWhileGuided) {
  auto state = LiveActivityController::stateFor("{}", guidanceTo(exitStep({"12A", "12B"}), 100));
  EXPECT_EQ(state->maneuver, "Take exit 12A toward Zurich");
  // Of several exit numbers the first one is shown. Without any, the road stays empty while
  // maneuver and distance are still set.
  EXPECT_EQ(state->road, "Exit 12A");
  EXPECT_EQ(state->distanceText, "350 ft");
  state = LiveActivityController::stateFor("{}", guidanceTo(exitStep({}), 2000));
  EXPECT_EQ(state->road, std::nullopt);
  EXPECT_EQ(state->distanceText, "1.2 mi");
  // The guidance still carries 50 m, but with no upcoming step there is nothing to measure to, so
  // no distance is shown either.
  state = LiveActivityController::stateFor("{}", guidanceTo(std::nullopt, 50));  // on the last step
  EXPECT_EQ(state->maneuver, std::nullopt);
  EXPECT_EQ(state->distanceText, std::nullopt);
}

TEST(LiveActivityState, DistanceTexts) {
  // Feet are rounded to the nearest 50: 7 m is 23 ft and gives 0, 8 m is 26 ft and gives 50. The
  // switch to miles comes at a tenth of a mile, about 160.9 m, so 160 m is still "500 ft" and 161
  // m is "0.1 mi".
  for (auto [meters, text] : {std::pair{0.0, "0 ft"}, {7.0, "0 ft"}, {8.0, "50 ft"}, {100.0, "350 ft"},
                              {160.0, "500 ft"}, {161.0, "0.1 mi"}, {1609.344, "1.0 mi"}, {2000.0, "1.2 mi"}})
    EXPECT_EQ(LiveActivityController::miles(meters), text) << meters;
}

class LiveActivityTest : public ::testing::Test {
 protected:
  std::vector<platform::activity::Activity> drives() const {
    return manager.activities(LiveActivityController::activityKind);
  }
  // Reads the newest drive activity. `back()` on an empty list is undefined, so a test must know
  // that an activity exists before calling this.
  State shown() const { return State::fromJsonText(drives().back().content.state); }

  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  platform::activity::ActivityManager manager;
  platform::activity::ScopedActivityManager scopedManager{manager};
  std::optional<Guidance> guidance;
  // The callback returns whatever `guidance` holds when it is called, so a test can change it
  // between lines. `guidance` is declared first and so outlives the controller.
  LiveActivityController controller{[this] { return guidance; }};
};

TEST_F(LiveActivityTest, ADriveRequestsUpdatesAtMostOnceASecondAndEndsAtThePark) {
  controller.frame(R"({"v":10})", true);
  ASSERT_EQ(drives().size(), 1u);
  const auto activity = drives()[0];
  EXPECT_EQ(shared::DriveActivityAttributes::fromJsonText(activity.attributes).startedAt, platform::Date::now());
  EXPECT_EQ(activity.content.staleDate, platform::Date::from(clock.now() + 30s));
  EXPECT_EQ(shown().speedMph, 22);

  clock.advance(400ms);
  controller.frame(R"({"v":20})", true);  // held back: less than a second after the last one
  EXPECT_EQ(shown().speedMph, 22);
  clock.advance(600ms);
  // 400 ms and 600 ms make exactly one second since the accepted line, and that is enough. 20 m/s
  // is 44.7 mph, shown as 45.
  controller.frame(R"({"v":20})", true);
  EXPECT_EQ(shown().speedMph, 45);
  EXPECT_EQ(drives().size(), 1u);

  controller.frame(R"({"v":30})", false);  // the park is never held back
  ASSERT_EQ(drives().size(), 1u);
  EXPECT_EQ(drives()[0].state, ActivityState::ended);
  EXPECT_EQ(shown().speedMph, 45);  // the last content stays on screen
  // An ended activity stays listed for 60 seconds: it is still there after 59 and gone one second
  // later.
  clock.advance(59s);
  EXPECT_EQ(drives().size(), 1u);
  clock.advance(1s);
  EXPECT_TRUE(drives().empty());
}

TEST_F(LiveActivityTest, AnUnreadableLineDoesNotStartTheSecond) {
  controller.frame(R"({"v":1})", true);
  clock.advance(1s);
  controller.frame(R"({"v":"x"})", true);
  clock.advance(200ms);
  controller.frame(R"({"v":2})", true);
  EXPECT_EQ(shown().speedMph, 4);
}

TEST_F(LiveActivityTest, TheSameStateIsSentOnceAndTheNextDriveRequestsAFreshActivity) {
  int changes = 0;
  manager.observe([&] { ++changes; });
  controller.frame(R"({"v":10})", true);
  clock.advance(1s);
  controller.frame(R"({"v":10})", true);
  // The request itself is the one change. The second line was due, but its state is equal, so the
  // manager is not called again.
  EXPECT_EQ(changes, 1);

  controller.frame("{}", false);
  clock.advance(500ms);
  controller.frame(R"({"v":10})", true);  // within a second of the last accepted line
  EXPECT_EQ(drives().size(), 1u);
  clock.advance(1s);
  controller.frame(R"({"v":10})", true);
  // The ended activity is still within its 60 seconds on screen, so it is listed beside the new
  // one.
  ASSERT_EQ(drives().size(), 2u);
  EXPECT_EQ(drives()[1].state, ActivityState::active);
}

// The speed is 22 mph both times. The new guidance alone makes the state differ, so the update is
// sent.
TEST_F(LiveActivityTest, GuidanceIsReadAtEachAcceptedLine) {
  controller.frame(R"({"v":10})", true);
  guidance = guidanceTo(exitStep({"7"}), 1609.344);
  clock.advance(1s);
  controller.frame(R"({"v":10})", true);
  EXPECT_EQ(shown().road, "Exit 7");
  EXPECT_EQ(shown().distanceText, "1.0 mi");
}

TEST_F(LiveActivityTest, SwitchedOffActivitiesIgnoreEveryLine) {
  controller.frame(R"({"v":10})", true);
  manager.setActivitiesEnabled(false);
  // Even the park is ignored while activities are switched off, so the running activity stays
  // active. The 5 seconds rule out the one-second limit as the reason why the next line has no
  // effect.
  controller.frame("{}", false);
  clock.advance(5s);
  controller.frame(R"({"v":30})", true);
  ASSERT_EQ(drives().size(), 1u);
  EXPECT_EQ(drives()[0].state, ActivityState::active);
  EXPECT_EQ(shown().speedMph, 22);
}

TEST_F(LiveActivityTest, ARefusedRequestIsTriedAgainOnlyWhenTheStateChanges) {
  // Fills every slot with activities of another kind, so that the manager refuses the drive's
  // request.
  for (std::size_t i = 0; i < platform::activity::ActivityManager::maximumActive; ++i)
    manager.request("Other", "{}", {"{}"});
  controller.frame(R"({"v":10})", true);
  EXPECT_TRUE(drives().empty());
  for (auto& other : manager.activities("Other")) manager.end(other.id, std::nullopt, platform::activity::DismissalPolicy::immediate());
  clock.advance(1s);
  // There is room now, but the state equals the refused one. The controller remembers a state even
  // when its request failed, so it does not ask again.
  controller.frame(R"({"v":10})", true);
  EXPECT_TRUE(drives().empty());
  clock.advance(1s);
  // 11 m/s is 25 mph instead of 22, a new state, so the request is made again and succeeds.
  controller.frame(R"({"v":11})", true);
  EXPECT_EQ(drives().size(), 1u);
}

TEST_F(LiveActivityTest, ARunningDriveActivityIsAdoptedAndUpdatedOnTheFirstLine) {
  auto id = manager.request(std::string(LiveActivityController::activityKind), "{}",
                            {State(22, std::nullopt, "manual", {}, {}, {}, {}, {}).toJsonText()});
  // Created while the activity is already running, as after a restart of the app. Its first line
  // updates that activity under the same id instead of requesting a second one, and the park then
  // ends it.
  LiveActivityController later;
  later.frame(R"({"v":20})", true);
  EXPECT_EQ(drives().size(), 1u);
  EXPECT_EQ(State::fromJsonText(manager.activity(id)->content.state).speedMph, 45);
  later.frame("{}", false);
  EXPECT_EQ(manager.activity(id)->state, ActivityState::ended);
}

}  // namespace
}  // namespace larkspire::car
