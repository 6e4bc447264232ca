// The route finder against three loopback fakes of one device on one port: 127.0.0.1 stands
// for the cable link, 127.0.0.2 for the saved host, 127.0.0.3 for the hotspot.
#include "LarkspireCar/Drive/RouteFinder.h"

#include "DriveTestSupport.h"

#include "platform/Task.h"

#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;

// Configured for `saved` before the route finder follows it.
class CountingLive final : public LiveLink {
 public:
  CountingLive(platform::UserDefaults& defaults, const fakes::FakeDevice& saved) : connection_(defaults) {
    // Done in the constructor, before a finder exists, so that this first setting does not count
    // as a save and start a search of its own.
    connection_.configure(saved.address(), saved.port(), "device-token");
  }
  ZavodConnection& connection() override { return connection_; }
  LinkState link() const override { return {}; }
  int fps() const override { return 0; }
  // Stands in for reopening the feed. The tests read the count to see how often the finder moved
  // the feed to another route.
  void restart() override { ++restarts; }
  SinkToken attach(Sink) override { return 1; }
  void attach(SinkToken, Sink) override {}
  void detach(SinkToken) override {}
  int restarts = 0;

 private:
  ZavodConnection connection_;
};

class RouteFinderTest : public testing::DriveFixture {
 protected:
  // Runs one search to its end.
  void refresh(bool force) {
    // The task is kept in a local so that the loop can run until it has finished; a dropped
    // request finishes too, without a probe.
    auto task = platform::Task::spawn([this, force]() -> platform::Async<void> { co_await finder.refresh(force); });
    ASSERT_TRUE(loop.runUntil([&] { return task.isFinished(); }));
  }
  // A 503 still is an answer on the wire, but the finder must treat that route as not available.
  static void answers(fakes::FakeDevice& fake, bool ok) {
    fake.script("GET", "/v1/status", ok ? fakes::Reply::text(200, std::string(fakes::FakeDevice::defaultStatus))
                                        : fakes::Reply::text(503, "busy"));
  }
  // A full search asks each of the three hosts once, so the count grows by 3 per search.
  std::size_t probes() const {
    return usb.requestsFor("/v1/status").size() + saved.requestsFor("/v1/status").size() +
           hotspot.requestsFor("/v1/status").size();
  }

  // Another name for the fixture's device. It is built with the base class, so its port is known
  // when the two fakes below take the same one; a route changes the host but not the port.
  fakes::FakeDevice& usb = device;
  fakes::FakeDevice saved{{.address = "127.0.0.2", .port = device.port()}};
  fakes::FakeDevice hotspot{{.address = "127.0.0.3", .port = device.port()}};
  // Order matters: `live` reads the address of `saved`, and `finder` is built on `live`.
  CountingLive live{*defaults, saved};
  RouteFinder finder{live, RouteHosts{.usb = "127.0.0.1", .hotspot = "127.0.0.3"}};
};

TEST_F(RouteFinderTest, TheBestRouteThatAnswersIsChosen) {
  struct Case {
    bool usb, saved, hotspot;
    std::optional<RouteFinder::Path> path;
    std::optional<std::string> routeHost;
  };
  using P = RouteFinder::Path;
  const Case cases[] = {
      {true, true, true, P::usb, "127.0.0.1"},  {true, false, true, P::usb, "127.0.0.1"},
      {false, true, true, P::saved, std::nullopt}, {false, false, true, P::hotspot, "127.0.0.3"},
      {false, true, false, P::saved, std::nullopt},
  };
  for (const Case& c : cases) {
    answers(usb, c.usb);
    answers(saved, c.saved);
    answers(hotspot, c.hotspot);
    // Makes the route found a change in every case. The first two cases both end at the cable, and
    // without this the second would not restart the feed.
    live.connection().setRouteHost("somewhere-else");
    refresh(true);
    EXPECT_EQ(finder.currentPath(), c.path) << c.usb << c.saved << c.hotspot;
    // The saved host needs no override, so choosing it clears the route host.
    EXPECT_EQ(live.connection().routeHost(), c.routeHost) << c.usb << c.saved << c.hotspot;
    EXPECT_FALSE(finder.checking());
  }
  // One restart for each of the five cases.
  EXPECT_EQ(live.restarts, 5);
  EXPECT_EQ(finder.path(), "NetBird");
}

TEST_F(RouteFinderTest, ACableAnswerWinsEvenWhenTheSavedHostAnswersFirst) {
  fakes::Reply late = fakes::Reply::text(200, std::string(fakes::FakeDevice::defaultStatus));
  // The saved host has answered long before this. The finder may not settle for it while a better
  // route is still open.
  late.delay = 200ms;
  usb.script("GET", "/v1/status", late);
  refresh(true);
  EXPECT_EQ(finder.currentPath(), RouteFinder::Path::usb);
  EXPECT_EQ(finder.path(), "USB-C (Torvane cable)");
}

TEST_F(RouteFinderTest, TheSameRouteAgainChangesNothingAndNothingAnsweringKeepsTheRouteHost) {
  refresh(true);
  ASSERT_EQ(finder.currentPath(), RouteFinder::Path::usb);
  ASSERT_EQ(live.restarts, 1);
  refresh(true);
  // The route found equals the one in use, so the running feed is left alone.
  EXPECT_EQ(live.restarts, 1);

  answers(usb, false);
  answers(saved, false);
  answers(hotspot, false);
  refresh(true);
  EXPECT_EQ(finder.currentPath(), std::nullopt);
  // The path is cleared but the last route host stays, and the feed is not restarted for a search
  // that found nothing.
  EXPECT_EQ(live.connection().routeHost(), "127.0.0.1");
  EXPECT_EQ(live.restarts, 1);
}

TEST_F(RouteFinderTest, WithoutHostOrTokenNothingIsProbed) {
  live.connection().configure("", 8781, "device-token");
  live.connection().setRouteHost("127.0.0.3");
  refresh(true);
  EXPECT_EQ(probes(), 0u);
  EXPECT_EQ(live.connection().routeHost(), "127.0.0.3");
}

// A save searches at once, with nothing else asking: the sheet's Route row and the Drive tab's
// status line name the route found for it.
TEST_F(RouteFinderTest, ASaveSearchesAtOnce) {
  answers(usb, false);
  live.connection().configure(saved.address(), saved.port(), "device-token");
  // `checking()` is also false before the search has begun, so the three probes are needed to know
  // that it ran.
  ASSERT_TRUE(loop.runUntil([&] { return probes() == 3 && !finder.checking(); }));
  EXPECT_EQ(finder.currentPath(), RouteFinder::Path::saved);
  EXPECT_EQ(live.restarts, 1);
}

// What a search running at a save learns is about the setting before: it changes nothing, and
// a search for the new setting follows.
TEST_F(RouteFinderTest, ASaveDuringASearchDropsItsAnswersAndSearchesAgain) {
  fakes::Reply held = fakes::Reply::text(503, "busy");
  // The gate keeps the cable's reply back until the test opens it, so the first search is certain
  // to be running when the setting is saved.
  held.gate = fakes::ReplyGate::make();
  usb.script("GET", "/v1/status", held);
  auto first = platform::Task::spawn([this]() -> platform::Async<void> { co_await finder.refresh(true); });
  ASSERT_TRUE(loop.runUntil([&] { return probes() == 3; }));
  // Only the cable's device takes the new token.
  usb.setToken("new-token");
  answers(usb, true);
  live.connection().configure(saved.address(), saved.port(), "new-token");
  held.gate->open();
  // Three probes of the first search and three of the one that follows the save.
  ASSERT_TRUE(loop.runUntil([&] { return probes() == 6 && first.isFinished(); }));
  EXPECT_FALSE(finder.checking());
  EXPECT_EQ(finder.currentPath(), RouteFinder::Path::usb);
  // In the first search the saved host had already answered well. Had that been used, it would
  // have been chosen first and the cable second, making two restarts.
  EXPECT_EQ(live.restarts, 1) << "the search of the setting before chose a route";
}

TEST_F(RouteFinderTest, UnforcedSearchesRunOnlyMoreThanEightSecondsApart) {
  refresh(false);
  EXPECT_EQ(probes(), 3u);
  // Exactly eight seconds is not enough; the extra 100 ms below makes the difference.
  clock.advance(8s);
  refresh(false);
  EXPECT_EQ(probes(), 3u);
  clock.advance(100ms);
  refresh(false);
  EXPECT_EQ(probes(), 6u);
  refresh(true);  // forced: the interval does not apply
  EXPECT_EQ(probes(), 9u);
}

TEST_F(RouteFinderTest, ASearchWaitsAtMostTwoSecondsForASilentHostAndDropsRequestsMeanwhile) {
  fakes::Reply silent;
  // The request is received and recorded, but no reply ever comes, so only the finder's own time
  // limit can end the wait.
  silent.silent = true;
  usb.script("GET", "/v1/status", silent);
  auto task = platform::Task::spawn([this]() -> platform::Async<void> { co_await finder.refresh(true); });
  ASSERT_TRUE(loop.runUntil([&] { return probes() == 3 && saved.requests().size() == 1; }));
  // Lets the answers of the other two hosts come in, so that the search is held up by the silent
  // cable alone.
  loop.runFor(50ms);
  EXPECT_TRUE(finder.checking());
  refresh(true);  // dropped: a search is running
  EXPECT_EQ(probes(), 3u);
  // 1900 ms and 100 ms add up to the limit of two seconds; the search must not end earlier.
  clock.advance(1900ms);
  EXPECT_FALSE(task.isFinished());
  clock.advance(100ms);
  ASSERT_TRUE(loop.runUntil([&] { return task.isFinished(); }));
  EXPECT_FALSE(finder.checking());
  // Silence counts like a refusal, so the next best route that answered is taken.
  EXPECT_EQ(finder.currentPath(), RouteFinder::Path::saved);
}

TEST(RouteFinderPath, RawValuesAreExactAndCaseSensitive) {
  using P = RouteFinder::Path;
  // Each path must come back from its own text, so changing a text on one side only fails here.
  for (P path : {P::usb, P::saved, P::hotspot}) EXPECT_EQ(RouteFinder::pathFrom(RouteFinder::rawValue(path)), path);
  EXPECT_EQ(RouteFinder::pathFrom("netbird"), std::nullopt);
  EXPECT_EQ(RouteFinder::pathFrom("Zavod hotspot "), std::nullopt);
  // The defaults used when no hosts are passed; the fixture replaces them with loopback addresses.
  EXPECT_EQ(RouteHosts{}.usb, "192.168.60.1");
  EXPECT_EQ(RouteHosts{}.hotspot, "172.31.254.1");
}

}  // namespace
}  // namespace larkspire::car
