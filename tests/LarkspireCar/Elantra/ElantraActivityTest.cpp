/*
 * Drives a store through a scripted car server and checks the live activity that a remote start
 * puts up: its content, its ten-minute expiry and its end. A test queues a command reply or sets
 * telemetry, sends a command, moves time on with loop.pump, then makes the store read again with
 * refresh. The order matters, because telemetry reaches the activity only at a read and the expiry
 * is acted on only there. Ended activities stay listed in the manager for 30 seconds after the
 * store has let go of them, so the store and the manager are checked separately.
 */
#include "ElantraTestSupport.h"

#include "LarkspireShared/ElantraActivity.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using platform::Date;
using platform::activity::ActivityState;
using shared::ElantraActivityAttributes;
using testing_elantra::ElantraFixture;

// The helpers state() and attributes() parse the JSON held by the fixture's own manager,
// `activities`. Tests that put another manager in scope must query that one directly.
class ElantraActivityTest : public ElantraFixture {
 protected:
  ElantraActivityAttributes::ContentState state(std::size_t i = 0) {
    return ElantraActivityAttributes::ContentState::fromJsonText(activities.activities().at(i).content.state);
  }
  ElantraActivityAttributes attributes(std::size_t i = 0) {
    return ElantraActivityAttributes::fromJsonText(activities.activities().at(i).attributes);
  }
  double since(Date start) const { return Date::now().sinceReferenceDate - start.sinceReferenceDate; }
  // A remote start the car server takes while the engine stays off; the activity's id.
  std::optional<std::string> startWithTheEngineOff() {
    makeStore();
    engine(false);
    server.queueCommandReply(fakes::Reply::text(200, "{}"));
    EXPECT_TRUE(send("start", "72"));
    return store->climateActivity();
  }
  // The car reports its engine running or off from now on.
  void engine(bool running) {
    // Both values change together so the telemetry stays consistent, and the store sees neither
    // until its next read.
    server.setTelemetryValue("engine", running ? "running" : "off");
    server.setTelemetryValue("ign", running ? "on" : "off");
  }
};

TEST_F(ElantraActivityTest, AStartShowsTheLabelUntilTheCarReportsItsEngine) {
  makeStore();
  const Date started = Date::now();
  server.queueCommandReply(fakes::Reply::text(200, "{}"));
  engine(false);  // the car has not started yet when the store reads again
  EXPECT_TRUE(send("start", "72"));
  ASSERT_EQ(activities.activities(ElantraStore::activityKind).size(), 1u);
  EXPECT_EQ(attributes().actionLabel, "Remote Start");
  // Exact equality works because the clock stands still between taking `started` and sending the
  // command.
  EXPECT_EQ(attributes().startedAt, started);
  // Made from the snapshot before the command: none yet.
  EXPECT_EQ(state(), (ElantraActivityAttributes::ContentState(false, std::nullopt, true, std::nullopt, std::nullopt,
                                                              "Remote Start active", Date{started.sinceReferenceDate + 600})));
  // The stale date is separate from the expiry: 900 s after the start here, against 600 s for the
  // expiry.
  EXPECT_EQ(activities.activities()[0].content.staleDate, (Date{started.sinceReferenceDate + 900}));
  EXPECT_EQ(activities.activities()[0].content.relevanceScore, 0);

  // Five minutes on, the engine still off: untouched.
  loop.pump(5min);
  run(&ElantraStore::refresh);
  EXPECT_EQ(state().statusText, "Remote Start active");
  // The engine runs: the car's values, the expiry kept, a new stale date.
  engine(true);
  server.setTelemetryValue("hv_soc", "81");
  server.setTelemetryValue("door_lock", "Locked");
  run(&ElantraStore::refresh);
  EXPECT_EQ(state(), (ElantraActivityAttributes::ContentState(true, true, true, "81", "64", "Engine running",
                                                              Date{started.sinceReferenceDate + 600})));
  // The read comes 300 s after the start, so the stale date moves to start + 1200 s while the
  // expiry stays at start + 600 s.
  EXPECT_EQ(activities.activities()[0].content.staleDate, (Date{Date::now().sinceReferenceDate + 900}));
}

TEST_F(ElantraActivityTest, TheFirstReadAfterTheExpiryWithTheEngineOffEndsIt) {
  makeStore();
  engine(true);
  EXPECT_TRUE(send("start", "72"));
  // Twenty minutes of running: still shown.
  loop.pump(20min);
  // At 1200 s the 600 s expiry is long past, yet a running engine keeps the activity up.
  run(&ElantraStore::refresh);
  EXPECT_EQ(state().statusText, "Engine running");
  ASSERT_TRUE(store->climateActivity());
  engine(false);
  run(&ElantraStore::refresh);
  EXPECT_EQ(store->climateActivity(), std::nullopt);
  ASSERT_EQ(activities.activities().size(), 1u);
  EXPECT_EQ(activities.activities()[0].state, ActivityState::ended);
  EXPECT_EQ(state().statusText, "Engine running") << "the last content stays";
  // The ended activity is still listed at 29 s and gone at 31 s, which brackets the 30 s
  // dismissal.
  loop.pump(29s);
  EXPECT_EQ(activities.activities().size(), 1u);
  loop.pump(2s);
  EXPECT_TRUE(activities.activities().empty());
}

TEST_F(ElantraActivityTest, ExpiryIsOnlyActedOnAtAReadWithTheEngineOff) {
  struct Case {
    std::chrono::minutes after;
    bool ended;
  };
  // The expiry is at 10 minutes, so reads at 5 and 9 minutes leave the activity active and the one
  // at 11 ends it.
  for (const Case c : {Case{5min, false}, Case{9min, false}, Case{11min, true}}) {
    // Each case gets its own manager, put in scope before makeStore, so an ended activity from an
    // earlier case cannot upset the count.
    platform::activity::ActivityManager own;
    platform::activity::ScopedActivityManager scoped(own);
    makeStore();
    engine(false);
    server.queueCommandReply(fakes::Reply::text(200, "{}"));
    EXPECT_TRUE(send("winter_start"));
    ASSERT_EQ(own.activities().size(), 1u);
    loop.pump(c.after);
    EXPECT_EQ(own.activities()[0].state, ActivityState::active) << "nothing ends it between reads";
    run(&ElantraStore::refresh);
    EXPECT_EQ(own.activities()[0].state, c.ended ? ActivityState::ended : ActivityState::active) << c.after.count();
    EXPECT_EQ(store->climateActivity().has_value(), !c.ended);
    // The store goes before the manager it was made under, which is destroyed at the end of this
    // pass.
    store.reset();
  }
}

TEST_F(ElantraActivityTest, ASecondStartUpdatesTheSameActivityAndStopEndsIt) {
  makeStore();
  engine(false);
  const Date first = Date::now();
  server.queueCommandReply(fakes::Reply::text(200, "{}"));
  EXPECT_TRUE(send("start", "70"));
  loop.pump(2min);
  server.queueCommandReply(fakes::Reply::text(200, "{}"));
  EXPECT_TRUE(send("winter_start"));
  ASSERT_EQ(activities.activities().size(), 1u);
  // Attributes are fixed when the activity is made, so label and start time remain those of the
  // first command. Only the content follows the second, with its expiry now at first + 720 s (120
  // + 600).
  EXPECT_EQ(attributes().actionLabel, "Remote Start");
  EXPECT_EQ(attributes().startedAt, first);
  EXPECT_EQ(state().statusText, "Winter Start active");
  EXPECT_EQ(state().expiresAt, (Date{Date::now().sinceReferenceDate + 600}));

  EXPECT_TRUE(send("stop"));
  EXPECT_EQ(activities.activities()[0].state, ActivityState::ended);
  EXPECT_EQ(activities.activities()[0].dismissAt, (Date{Date::now().sinceReferenceDate + 30}));
  // A stop with nothing running changes nothing.
  EXPECT_TRUE(send("stop"));
  // The one activity counted is the ended one, still inside its 30 s before dismissal.
  EXPECT_EQ(activities.activities().size(), 1u);
}

TEST_F(ElantraActivityTest, NothingIsShownWhileLiveActivitiesAreOff) {
  activities.setActivitiesEnabled(false);
  // This local reference hides the fixture's `store` pointer, hence the dots instead of arrows
  // below.
  auto& store = makeStore();
  EXPECT_TRUE(send("start", "72"));
  EXPECT_EQ(store.banner(), "Queued start");
  EXPECT_EQ(store.error(), std::nullopt);
  EXPECT_TRUE(activities.activities().empty());
  EXPECT_EQ(store.climateActivity(), std::nullopt);
}

TEST_F(ElantraActivityTest, ANewStoreTakesOverTheRunningActivity) {
  const auto id = startWithTheEngineOff();
  ASSERT_TRUE(id);
  store.reset();
  makeStore();
  EXPECT_EQ(store->climateActivity(), id);
  // The second store sent no command itself, yet it ends the activity at 660 s, past the 600 s
  // expiry set under the first store.
  loop.pump(11min);
  run(&ElantraStore::refresh);
  EXPECT_EQ(activities.activities()[0].state, ActivityState::ended);
}

TEST_F(ElantraActivityTest, AfterTheAppStartsAgainItsStoreTakesOverTheActivityAndEndsItInTime) {
  testing_support::TempFolder folder("elantra-restart");
  const auto file = folder.path() / "live-activities.json";
  // The file is attached before the start, so the activity is created with publishing already on.
  activities.publishTo(file);
  const auto id = startWithTheEngineOff();
  ASSERT_TRUE(id);

  // The app stops; a new process finds the activity where the system keeps it.
  store.reset();
  // The old manager lets go of the file before the new one takes it up, so the two never share it.
  activities.publishTo({});
  platform::activity::ActivityManager restarted;
  platform::activity::ScopedActivityManager scopedRestarted{restarted};
  restarted.publishTo(file);
  makeStore();
  // The new manager saw no start command, so a matching id can only have come through the file.
  EXPECT_EQ(store->climateActivity(), id);
  // Five minutes after the start, the engine off: untouched. Past the expiry: ended.
  loop.pump(5min);
  run(&ElantraStore::refresh);
  EXPECT_EQ(restarted.activity(*id)->state, ActivityState::active);
  // 5 + 6 minutes makes 660 s since the start, just past the expiry, which has to survive the
  // restart for this read to end the activity.
  loop.pump(6min);
  run(&ElantraStore::refresh);
  EXPECT_EQ(restarted.activity(*id)->state, ActivityState::ended);
  EXPECT_EQ(store->climateActivity(), std::nullopt);
}

}  // namespace
}  // namespace larkspire::car
