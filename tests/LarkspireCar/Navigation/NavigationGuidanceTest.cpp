// The guidance loop on the virtual clock: a drive along a turning route fed fix by fix, the
// accuracy gate, the spoken cues, arrival, and reroutes with their spacing and outcomes.
#include "LarkspireCar/Navigation/NavigationTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace larkspire::car {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Phase = NavigationController::Phase;

const Coordinate start{37.0, -122.0};
const NavPlace office("Office", "North Street", {37.01, -121.98});
// About 88.8 m per 0.001 degree of longitude at 37 N.
Coordinate east(double metres) { return {start.latitude, start.longitude + metres / 88'800.0}; }

class NavigationGuidanceTest : public SessionFixture {
 protected:
  NavigationGuidanceTest() {
    fakes::Reply reply;
    reply.headers.push_back({"Content-Type", "application/json"});
    reply.body = fakes::valhalla::reply(turningTrip(start)).dump();
    routing.serve(reply);
    locate(start);
    EXPECT_TRUE(preview(office));
    session->start();
    events.clear();
  }

  // One second of driving later, a fix at `at`.
  void drive(Coordinate at, double accuracy = 5, double speed = 20) {
    clock.advance(1s);
    deliver(fix(at, accuracy, speed));
  }
  long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
  // A point 1 km north of the east road: outside the route's corridor.
  static Coordinate offRoute(double metres) { return {start.latitude + 0.009, east(metres).longitude}; }
};

TEST_F(NavigationGuidanceTest, OnlyFixesBetterThanOneHundredMetresReachTheTracker) {
  struct Case {
    double accuracy;
    bool tracked;
  };
  for (const Case& c : {Case{100, false}, Case{99.9, true}, Case{-1, false}, Case{250, false}, Case{0, true}}) {
    SCOPED_TRACE(c.accuracy);
    events.clear();
    drive(east(100), c.accuracy);
    EXPECT_EQ(count("guidance"), c.tracked ? 1 : 0);
    EXPECT_EQ(session->location()->horizontalAccuracy, c.accuracy) << "the fix is kept in every case";
  }
}

TEST_F(NavigationGuidanceTest, ADriveToTheTurnGivesTheAdvanceThenTheImmediateCueOnce) {
  // At 20 m/s the advance cue is due within 600 m of the turn, the immediate one within 100 m.
  const double turnAt = 20 * 88.8;
  std::vector<std::pair<double, std::size_t>> spokenAt;  // distance to the turn, texts said so far
  for (double travelled = 0; travelled < turnAt - 20; travelled += 20) {
    const auto before = said().size();
    drive(east(travelled));
    if (said().size() != before) spokenAt.push_back({turnAt - travelled, said().size()});
  }
  EXPECT_THAT(said(), ElementsAre("Drive east on Main Street.", "Turn left onto North Street soon.",
                                  "Turn left onto North Street."));
  ASSERT_EQ(spokenAt.size(), 2u);
  EXPECT_LE(spokenAt[0].first, 600 + 20);
  EXPECT_GT(spokenAt[0].first, 600 - 40);
  EXPECT_LE(spokenAt[1].first, 100 + 20);
  EXPECT_EQ(count("guidance"), static_cast<long>(std::ceil((turnAt - 20) / 20)));
  EXPECT_THAT(audio.calls(), Contains("category playback voicePrompt duckOthers interruptSpokenAudio"));
}

TEST_F(NavigationGuidanceTest, ArrivingSpeaksTheLastStepAndEndsWithoutAGuidanceEvent) {
  drive(east(500));
  events.clear();
  const auto& shape = session->route()->polyline;
  drive(shape.back());
  EXPECT_THAT(events, ElementsAre("ended(arrived)"));
  EXPECT_EQ(said().back(), "You have arrived at your destination.");
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_EQ(pages.back(), "null");
  // Speech already queued plays out; the audio session goes quiet once it has.
  clock.advance(30s);
  loop.runUntilIdle();
  EXPECT_EQ(audio.calls().back(), "inactive notifyOthers");
  EXPECT_FALSE(audio.isActive());
}

// The destination step's immediate cue and the arrival speech are the same sentence, seconds
// apart: it is said once.
TEST_F(NavigationGuidanceTest, TheArrivalSentenceJustSpokenAsACueIsNotSpokenAgain) {
  const auto shape = session->route()->polyline;
  const Coordinate corner = shape[20], end = shape.back();
  for (double travelled = 0; travelled <= 20 * 88.8; travelled += 100) drive(east(travelled));
  const double north = (end.latitude - corner.latitude) * 111'000;
  for (double gone = 0; gone < north && session->phase() == Phase::guiding; gone += 20)
    drive({corner.latitude + gone / 111'000, corner.longitude});
  if (session->phase() == Phase::guiding) drive(end);
  EXPECT_EQ(events.back(), "ended(arrived)");
  const auto texts = said();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "You have arrived at your destination."), 1) << ::testing::PrintToString(texts);
}

TEST_F(NavigationGuidanceTest, LeavingTheRouteReroutesAtMostOnceEveryTenSeconds) {
  const auto routeRequests = [&] { return routing.requests().size(); };
  const auto initialRequests = routeRequests();
  fakes::Reply replacement;
  replacement.headers.push_back({"Content-Type", "application/json"});
  replacement.body = fakes::valhalla::reply(fakes::valhalla::straightTrip({37.0, -122.0}, 11)).dump();
  replacement.delay = 200ms;  // long enough to watch the request run
  routing.serve(replacement);

  for (int i = 0; i < 3; ++i) drive(offRoute(200 + i * 20));
  EXPECT_THAT(events, ElementsAre("guidance", "guidance", "rerouting", "guidance"));
  EXPECT_TRUE(session->isRerouting());
  EXPECT_THAT(pages.back(), HasSubstr(R"("rerouting":true)")) << "the fix that started it shows it";
  EXPECT_EQ(said().back(), "Rerouting");
  ASSERT_TRUE(loop.runUntil([&] { return count("routeReplaced") == 1; }));
  EXPECT_FALSE(session->isRerouting());
  EXPECT_THAT(pages.back(), Not(HasSubstr("rerouting")));
  EXPECT_EQ(routeRequests(), initialRequests + 1);

  // Still off the new route: two more misses make the third; 4 s after the last start it waits.
  drive(offRoute(300));
  drive(offRoute(320));
  loop.runFor(50ms);
  EXPECT_EQ(count("rerouting"), 1);
  EXPECT_EQ(routeRequests(), initialRequests + 1);

  clock.advance(7s);  // more than 10 s since the last reroute began
  for (int i = 0; i < 3; ++i) drive(offRoute(340 + i * 20));
  EXPECT_EQ(count("rerouting"), 2);
  ASSERT_TRUE(loop.runUntil([&] { return count("routeReplaced") == 2; }));
  EXPECT_EQ(routeRequests(), initialRequests + 2);
}

TEST_F(NavigationGuidanceTest, AFailedRerouteKeepsTheOldRouteAndReportsItsText) {
  const auto oldRoute = session->route()->id;
  routing.serve(fakes::FakeRoutingServer::Fixture::outsideMap);
  for (int i = 0; i < 3; ++i) drive(offRoute(200 + i * 20));
  ASSERT_TRUE(loop.runUntil([&] { return count("rerouteFailed") == 1; }));
  EXPECT_FALSE(session->isRerouting());
  EXPECT_EQ(session->lastError(), "That destination is outside the map this server carries.");
  EXPECT_EQ(session->route()->id, oldRoute);
  EXPECT_EQ(session->phase(), Phase::guiding);
}

TEST_F(NavigationGuidanceTest, EndingWhileARerouteRunsDropsItsOutcome) {
  auto slow = fakes::FakeRoutingServer::reply(fakes::FakeRoutingServer::Fixture::oneLeg);
  slow.delay = 200ms;
  routing.serve(slow);
  for (int i = 0; i < 3; ++i) drive(offRoute(200 + i * 20));
  ASSERT_TRUE(session->isRerouting());
  session->end();
  EXPECT_FALSE(session->isRerouting());
  loop.runFor(400ms);
  EXPECT_EQ(events.back(), "ended");
  EXPECT_EQ(count("routeReplaced") + count("rerouteFailed"), 0);
}

TEST_F(NavigationGuidanceTest, NoCueIsUsedUpWhileRerouting) {
  auto slow = fakes::FakeRoutingServer::reply(fakes::FakeRoutingServer::Fixture::oneLeg);
  slow.delay = 300ms;
  routing.serve(slow);
  for (int i = 0; i < 3; ++i) drive(offRoute(1500 + i * 20));
  ASSERT_TRUE(session->isRerouting());
  const auto saidBefore = said().size();
  drive(east(1500));  // back on the road, 276 m before the turn, while the request runs
  EXPECT_EQ(said().size(), saidBefore) << "no cue while rerouting";
  EXPECT_EQ(events.back(), "guidance");
}

}  // namespace
}  // namespace larkspire::car
