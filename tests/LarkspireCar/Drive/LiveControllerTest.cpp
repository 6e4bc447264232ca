// The live controller against the fake device: link states and texts, the order of the
// hand-offs for each line, sinks by token, retries on the virtual clock, and loops that were
// stopped changing nothing afterwards.
#include "LarkspireCar/Drive/LiveController.h"

#include "DriveTestSupport.h"

#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::RecordingRoutes;

// The `onroad` flag is part of the compared state, so a test waiting for `live(false)` is not
// satisfied by a link that is still `live(true)`.
LinkState live(bool onroad) { return {.kind = LinkState::Kind::live, .onroad = onroad}; }
LinkState failed(std::string text) { return {.kind = LinkState::Kind::failed, .failure = std::move(text)}; }
const LinkState connecting{.kind = LinkState::Kind::connecting};

// Each text becomes a piece of its own and gets the newline that ends a line of the feed, so
// callers pass bare JSON.
std::vector<fakes::Piece> lines(std::initializer_list<const char*> texts) {
  std::vector<fakes::Piece> pieces;
  for (const char* text : texts) pieces.push_back({std::string(text) + "\n"});
  return pieces;
}

class LiveControllerTest : public testing::DriveFixture {
 protected:
  // Hand-offs and sinks write into the same vector, so a test can compare the order across them
  // and not just within one kind. The frame entry adds " onroad" from the flag it was passed,
  // which shows what the controller read from the line separately from the JSON text.
  LiveControllerTest() {
    controller.setHandOffs({.routes = &routes,
                            .driving = [this] { events.push_back("driving"); },
                            .parked = [this] { events.push_back("parked"); },
                            .frame = [this](const std::string& json, bool onroad) {
                              events.push_back("frame " + json + (onroad ? " onroad" : ""));
                            }});
  }

  // A sink that records into `events`.
  LiveLink::Sink sink(std::string name) {
    // `name` is copied into the closure because the sink outlives this call; `this` is enough for
    // `events`, which belongs to the fixture.
    return [this, name](const std::string& json) { events.push_back(name + " " + json); };
  }
  // Counts requests of every path on the device and accepts more than `count`, so a test that
  // needs an exact number checks it separately afterwards.
  bool waitForRequests(std::size_t count) {
    return loop.runUntil([&] { return device.requests().size() >= count; });
  }
  bool waitFor(const LinkState& state) {
    return loop.runUntil([&] { return controller.link() == state; });
  }

  RecordingRoutes routes;
  LiveController controller{*defaults};
  std::vector<std::string> events;
};

TEST_F(LiveControllerTest, WithoutAddressOrTokenTheLinkAsksForThemAndRetriesWithoutRouteSearch) {
  int notifications = 0;
  // Counts the calls of the observer from before the first sink, so the change to the failed state
  // is included.
  controller.observe([&] { ++notifications; });
  controller.attach(sink("view"));
  loop.runUntilIdle();
  EXPECT_EQ(controller.link(), failed("Set the zavod address and token in the app"));
  // Two separate steps of two seconds: each lets one retry pause run out, and each retry ends in
  // the same failure.
  clock.advance(2s);
  clock.advance(2s);
  EXPECT_EQ(controller.link(), failed("Set the zavod address and token in the app"));
  // One notification for three tries: setting a state equal to the current one is not reported to
  // observers.
  EXPECT_EQ(notifications, 1);
  EXPECT_TRUE(routes.forced.empty());

  // Configured meanwhile: it connects at once, not at the next cycle.
  configure(controller.connection(), device);
  // The clock has not moved since the last retry, so this request can't come from a pause that ran
  // out. It has to be the new setting that wakes the loop.
  EXPECT_TRUE(waitForRequests(1));
  EXPECT_EQ(controller.link(), connecting);
}

// A new device setting opens the feed on the device now saved at once, whatever the feed of the
// one before was doing.
TEST_F(LiveControllerTest, ANewDeviceSettingOpensTheFeedOnItAtOnce) {
  // The reply is held open after its line, so the first feed is still running, neither ended nor
  // failed, when the setting changes.
  device.setLive(lines({R"({"onroad":true,"v":1})"}), fakes::Reply::Ending::hold);
  configure(controller.connection(), device);
  controller.attach(sink("view"));
  ASSERT_TRUE(waitFor(live(true)));
  fakes::FakeDevice other;
  // `onroad` differs from the first device's line on purpose: `live(false)` can then only come
  // from this feed.
  other.setLive(lines({R"({"onroad":false,"v":2})"}), fakes::Reply::Ending::hold);
  configure(controller.connection(), other);
  ASSERT_TRUE(waitFor(live(false)));
  EXPECT_EQ(events.back(), R"(frame {"onroad":false,"v":2})");
  // Still the one request from before the change: the old device was not asked again.
  EXPECT_EQ(device.requestsFor("/v1/live").size(), 1u);
}

// The `onroad` values are true, true, false, true. The hand-off is called for a change only, so
// the second line has none, and the first line counts as a change to driving.
TEST_F(LiveControllerTest, EachLineGoesToParkHandOffThenSinksThenTheActivity) {
  device.setLive(lines({R"({"onroad":true,"v":1})", R"({"onroad":true,"v":2})", R"({"onroad":false})",
                        R"({"onroad":true,"v":3})"}),
                 fakes::Reply::Ending::hold);
  configure(controller.connection(), device);
  controller.attach(sink("view"));
  // Four lines with a sink and a frame entry each make 8, and the three changes of `onroad`
  // (driving, parked, driving) bring it to 11.
  ASSERT_TRUE(loop.runUntil([&] { return events.size() == 11; }));
  EXPECT_THAT(events, ElementsAre("driving", R"(view {"onroad":true,"v":1})", R"(frame {"onroad":true,"v":1} onroad)",
                                  R"(view {"onroad":true,"v":2})", R"(frame {"onroad":true,"v":2} onroad)",
                                  "parked", R"(view {"onroad":false})", R"(frame {"onroad":false})", "driving",
                                  R"(view {"onroad":true,"v":3})", R"(frame {"onroad":true,"v":3} onroad)"));
  EXPECT_EQ(controller.link(), live(true));
}

TEST_F(LiveControllerTest, AFirstParkedLineAfterConnectingCallsNoHandOff) {
  // The second line has no `onroad` key at all and must read as parked, like the first. Two lines
  // with a sink and a frame entry each give the 4 events awaited below.
  device.setLive(lines({R"({"onroad":false})", R"({})"}), fakes::Reply::Ending::hold);
  configure(controller.connection(), device);
  controller.attach(sink("view"));
  ASSERT_TRUE(loop.runUntil([&] { return events.size() == 4; }));
  EXPECT_EQ(std::count(events.begin(), events.end(), "driving") + std::count(events.begin(), events.end(), "parked"), 0);
  EXPECT_EQ(controller.link(), live(false));
}

TEST_F(LiveControllerTest, AFeedThatEndsCleanlyIsReopenedTwoSecondsLater) {
  device.setLive(lines({R"({"onroad":false})"}), fakes::Reply::Ending::complete);
  configure(controller.connection(), device);
  std::vector<LinkState> seen;
  // Records each state as it is reported, because polling the link between turns of the loop could
  // miss `connecting` or `live`, which last only briefly here.
  controller.observe([&] { seen.push_back(controller.link()); });
  controller.attach(sink("view"));
  ASSERT_TRUE(waitFor(failed("Feed ended")));
  EXPECT_THAT(seen, ElementsAre(connecting, live(false), failed("Feed ended")));
  // A clean end means the device was reachable, so unlike an error it asks for no route search.
  EXPECT_TRUE(routes.forced.empty());
  seen.clear();
  // 1900 ms and then 100 ms bracket the pause: nothing may happen before the full 2000 ms are
  // over.
  clock.advance(1900ms);
  EXPECT_TRUE(seen.empty());
  clock.advance(100ms);
  ASSERT_FALSE(seen.empty());
  // Just the first entry is checked, since the reopened feed may already have reported further
  // states.
  EXPECT_EQ(seen[0], connecting);
  EXPECT_TRUE(waitForRequests(2));
}

TEST_F(LiveControllerTest, FeedErrorsReadAsShortTextsAndAskForAnUnforcedRouteSearch) {
  struct Case {
    int status;
    std::string text;
  };
  // All cases share one controller, so each one clears the recorded searches first and detaches
  // its sink at the end. Otherwise the retry of one case would run on into the next.
  for (const Case& c : {Case{401, "Token rejected (401)"}, Case{500, "HTTP 500"}, Case{503, "HTTP 503"}}) {
    device.script("GET", "/v1/live", fakes::Reply::text(c.status, "nope"));
    routes.forced.clear();
    configure(controller.connection(), device);
    controller.restart();
    auto token = controller.attach(sink("view"));
    ASSERT_TRUE(waitFor(failed(c.text))) << c.status;
    // The failed state may be visible before the route search was asked for; running the loop
    // until idle lets that call arrive before it is counted.
    loop.runUntilIdle();
    // Exactly one entry, and it is `false`: one failure asks once and leaves the finder free to
    // skip the search.
    EXPECT_THAT(routes.forced, ElementsAre(false)) << c.status;
    controller.detach(token);
  }
}

TEST_F(LiveControllerTest, TransportFailuresShowTheirMessage) {
  controller.connection().configure("127.0.0.1", 1, "device-token");  // nothing listens on port 1
  controller.attach(sink("view"));
  ASSERT_TRUE(loop.runUntil([&] { return controller.link().kind == LinkState::Kind::failed; }));
  // The wording comes from the transport and isn't fixed here. It must be present and differ from
  // the text of a feed that ended cleanly.
  EXPECT_FALSE(controller.link().failure.empty());
  EXPECT_NE(controller.link().failure, "Feed ended");
}

TEST(LiveControllerDescribe, ErrorsBecomeTheLinksTexts) {
  // The parameter is `auto` so that the exception keeps its own type in the pointer. Taken as
  // `std::exception` it would be sliced and `describe` could not tell the kinds apart.
  auto text = [](auto error) { return LiveController::describe(std::make_exception_ptr(error)); };
  EXPECT_EQ(text(ZavodError::http(401, "")), "Token rejected (401)");
  // Status 401 has a text of its own; for other codes the number is shown and the body, here "x",
  // is left out.
  EXPECT_EQ(text(ZavodError::http(404, "x")), "HTTP 404");
  EXPECT_EQ(text(ZavodError::transport("Connection refused")), "Connection refused");
  EXPECT_EQ(text(ZavodError::notConfigured()), "Not configured");
  EXPECT_EQ(text(ZavodError::badURL()), ZavodError::badURL().what());
  EXPECT_EQ(text(std::runtime_error("other")), "other");
}

TEST_F(LiveControllerTest, SinksAreKeptByTokenAndASecondSinkJoinsTheRunningFeed) {
  device.setLive(lines({R"({"n":1})"}), fakes::Reply::Ending::hold);
  configure(controller.connection(), device);
  auto first = controller.attach(sink("old"));
  // This runs before the loop gets a turn, so "old" is replaced before a line can reach it and
  // never appears in `events`.
  controller.attach(first, sink("view"));  // the same owner again: one sink, the later one
  ASSERT_TRUE(loop.runUntil([&] { return events.size() == 2; }));
  EXPECT_THAT(events, ElementsAre(R"(view {"n":1})", R"(frame {"n":1})"));

  controller.attach(sink("tile"));
  // Gives a second connection, if the new sink wrongly opened one, time to show up in the count
  // below.
  loop.runFor(50ms);
  EXPECT_EQ(device.server().connectionsAccepted(), 1u);
  EXPECT_EQ(controller.link(), live(false));

  controller.detach(first);
  EXPECT_EQ(controller.link(), live(false));  // a sink is still attached
}

TEST_F(LiveControllerTest, DetachingTheLastSinkStopsTheFeedAndTheLinkStaysIdle) {
  // The feed's answer comes only after the loop was stopped: it must change nothing.
  fakes::Reply slow = fakes::Reply::text(500, "late");
  // The delay leaves room to detach while the request is under way. The 600 ms run further down is
  // twice as long, so the late answer has certainly come due by then.
  slow.delay = 300ms;
  device.script("GET", "/v1/live", slow);
  configure(controller.connection(), device);
  auto token = controller.attach(sink("view"));
  ASSERT_TRUE(waitForRequests(1));
  loop.runUntilIdle();
  // Shows that the feed is really waiting for its answer. Detaching before that would not test a
  // late reply.
  EXPECT_EQ(controller.link(), connecting);
  controller.detach(token);
  EXPECT_EQ(controller.link(), LinkState{});
  loop.runFor(600ms);
  // Well past the two-second retry pause: a loop that was still alive would ask again here and
  // raise the request count.
  clock.advance(10s);
  EXPECT_EQ(controller.link(), LinkState{});
  EXPECT_TRUE(routes.forced.empty());
  EXPECT_EQ(device.requestsFor("/v1/live").size(), 1u);
}

TEST_F(LiveControllerTest, AfterARestartOnlyTheNewLoopSetsTheLink) {
  std::atomic<int> calls = 0;
  // The first request gets a late error and later ones are held without a line, so the new loop by
  // itself can get no further than `connecting`.
  device.route("GET", "/v1/live", [&](const fakes::RecordedRequest&) {
    if (calls++ == 0) {
      fakes::Reply late = fakes::Reply::text(500, "late");
      late.delay = 200ms;
      return late;
    }
    return fakes::Reply::hold();
  });
  configure(controller.connection(), device);
  controller.attach(sink("view"));
  ASSERT_TRUE(waitForRequests(1));
  loop.runUntilIdle();
  controller.restart();
  ASSERT_TRUE(waitForRequests(2));
  // Longer than the 200 ms delay. If the stopped loop still acted on its 500, the link would turn
  // to "HTTP 500" and a route search would be recorded.
  loop.runFor(500ms);
  EXPECT_EQ(controller.link(), connecting);
  EXPECT_TRUE(routes.forced.empty());
}

TEST_F(LiveControllerTest, DetachingWithoutSinksSetsIdleAndRestartWithoutSinksStartsNothing) {
  // The token 42 was never handed out. Detaching it must be harmless and leave the link in its
  // default state.
  controller.detach(42);
  EXPECT_EQ(controller.link(), LinkState{});
  configure(controller.connection(), device);
  // The connection is fully configured at this point, so the missing sink is the one reason why no
  // request is sent.
  controller.restart();
  loop.runFor(100ms);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(LiveControllerTest, AFeedOpenedAgainCountsItsOwnLinesOnly) {
  // 30 lines at 20 a second (each moves the clock on 50 ms), then the view leaves and comes back
  // 10 s later: every published rate is 20, none a share of what the first feed left uncounted.
  std::vector<fakes::Piece> pieces;
  for (int i = 0; i < 30; ++i) pieces.push_back({R"({"onroad":true})" "\n"});
  device.setLive(pieces, fakes::Reply::Ending::hold);
  configure(controller.connection(), device);
  std::vector<int> published;
  controller.observe([&] {
    // Keeps changes only, so the expected 0 and 20 mean that no other rate was published in
    // between, however often the observer ran.
    if (published.empty() || published.back() != controller.fps()) published.push_back(controller.fps());
  });
  int delivered = 0;
  // The sink itself moves the virtual clock, which ties the time to the lines: 30 lines take 1.5
  // s, enough for one full window and a rest of half a second.
  auto paced = [&](const std::string&) {
    ++delivered;
    clock.advance(50ms);
  };
  for (int visit = 1; visit <= 2; ++visit) {
    auto token = controller.attach(paced);
    ASSERT_TRUE(loop.runUntil([&] { return delivered == 30 * visit; })) << "visit " << visit;
    controller.detach(token);
    // Carried over into the second visit, that uncounted rest would be spread over more than 10 s
    // and give a rate far below 20.
    clock.advance(10s);
  }
  EXPECT_THAT(published, ElementsAre(0, 20));
  EXPECT_EQ(controller.fps(), 20);
}

TEST(FrameRateTest, TheCountOfTheFirstWindowOfASecondOrMore) {
  const auto start = std::chrono::system_clock::time_point(1000s);
  FrameRate rate{0, start};
  std::vector<int> published;
  // One line every 0.1 s from 0.05 s: the line at 1.05 s closes the window with 11 lines.
  for (int i = 0; i <= 20; ++i) {
    auto at = start + 50ms + i * 100ms;
    if (auto fps = rate.add(at)) published.push_back(*fps);
    // The next window starts at the line that closed the last one, at 1.05 s, and not at a whole
    // second after `start`.
    if (i == 10) EXPECT_EQ(rate.windowStart, at);
  }
  EXPECT_THAT(published, ElementsAre(11, 10));
}

}  // namespace
}  // namespace larkspire::car
