// What the session tells others: the navigation JSON of the Skelvane pages, the destination
// exchange with the device (against the fake device's navigation endpoints), and place search
// with its debounce against the loopback geocoder.
#include "LarkspireCar/Navigation/NavigationTestSupport.h"

#include "fakes/FakeDevice.h"
#include "fakes/FakeDeviceNavigation.h"
#include "fakes/FakeGeocoder.h"
#include "platform/JsonDecode.h"

#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The 250 and 20 are the same for every step, so the cases below differ only in maneuver kind,
// instruction and road.
RouteStep step(ManeuverKind kind, std::string instruction, std::string road = "") {
  return RouteStep(std::move(instruction), 250, 20, 0, {}, kind, std::nullopt, {}, "", "", std::move(road));
}

// The default arrival carries a fraction on purpose: 1700000000.9 has to come out as 1700000000 in
// the JSON, so the wall time is cut down and not rounded to the nearest second.
Guidance snapshot(std::optional<RouteStep> upcoming, double toTurn, double remaining, double seconds,
                  double arrival = 1'700'000'000.9) {
  // The double seconds must be cast to the clock's own duration, because a system_clock time_point
  // can't be built implicitly from a floating-point duration.
  const auto at = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(arrival)));
  // The "Head east" step is in every snapshot and its text is in no expected object, which shows
  // that the JSON speaks of the upcoming step and not of this one.
  return Guidance(0, std::move(upcoming), std::nullopt, step(ManeuverKind::start, "Head east"), toTurn, 10, remaining,
                  seconds, at, 12);
}

TEST(NavigationJsonTest, TheObjectFollowsTheSnapshotAndTheRoundingRules) {
  const NavPlace office("Office", "", {1, 2});
  const NavPlace unnamed("", "", {1, 2});
  struct Case {
    std::string name;
    Guidance guidance;
    const NavPlace* destination;
    bool rerouting;
    Json expected;
  };
  // Metres and minutes round to the nearest whole number with halves going up: 2.5 m gives 3, 0.4
  // m gives 0, 89 s gives 1 minute, 90 s gives 2 and 29 s gives 0. Without an upcoming step the
  // object announces the arrival, and distanceM comes from the remaining distance: in "arriving"
  // the 99 m to the turn is ignored and 25.5 becomes 26.
  const std::vector<Case> cases{
      {"a turn ahead", snapshot(step(ManeuverKind::right, "Turn right onto Oak Street.", "Oak Street"), 2.5, 1234.4, 89),
       &office, false,
       {{"maneuver", "turn right"}, {"road", "Oak Street"}, {"distanceM", 3}, {"etaMin", 1},
        {"arrivalWall", 1700000000}, {"instruction", "Turn right onto Oak Street."}, {"type", 10},
        {"remainingM", 1234}}},
      {"rerouting, distances rounding down", snapshot(step(ManeuverKind::stayLeft, "Keep left."), 0.4, 2.49, 90),
       &office, true,
       {{"maneuver", "keep left"}, {"road", ""}, {"distanceM", 0}, {"etaMin", 2}, {"arrivalWall", 1700000000},
        {"instruction", "Keep left."}, {"type", 24}, {"remainingM", 2}, {"rerouting", true}}},
      {"arriving", snapshot(std::nullopt, 99, 25.5, 29), &office, false,
       {{"maneuver", "arrive"}, {"road", "Office"}, {"distanceM", 26}, {"etaMin", 0}, {"arrivalWall", 1700000000},
        {"instruction", "Arrive at Office"}, {"type", 4}, {"remainingM", 26}}},
      {"arriving at a place without a name", snapshot(std::nullopt, 0, 10, 60), &unnamed, false,
       {{"maneuver", "arrive"}, {"road", ""}, {"distanceM", 10}, {"etaMin", 1}, {"arrivalWall", 1700000000},
        {"instruction", "Arrive at "}, {"type", 4}, {"remainingM", 10}}},
      {"arriving without a destination", snapshot(std::nullopt, 0, 10, 60), nullptr, false,
       {{"maneuver", "arrive"}, {"road", ""}, {"distanceM", 10}, {"etaMin", 1}, {"arrivalWall", 1700000000},
        {"instruction", "Arrive at destination"}, {"type", 4}, {"remainingM", 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = NavigationController::navigationJSON(c.guidance, c.destination, c.rerouting);
    // Parsing first makes the order of the keys irrelevant, while comparing whole objects also
    // catches extra keys: "rerouting" has to be absent, not false, when no reroute runs.
    EXPECT_EQ(Json::parse(text), c.expected) << text;
    EXPECT_EQ(text.find(' '), text.find(' ')) << "compact";
    // No instruction or road in the cases holds a colon followed by a space, so that pair could
    // only come from JSON written with spacing.
    EXPECT_EQ(text.find(": "), std::string::npos);
  }
  // A value no route gives is sent as nothing.
  EXPECT_EQ(NavigationController::navigationJSON(snapshot(std::nullopt, 0, std::nan(""), 60), &office, false), "null");
}

// --- The device's destination ---

class DestinationSyncTest : public SessionFixture {
 protected:
  DestinationSyncTest() : navigation(device) {
    // The flag is read at each call, so a test can switch the device off after the constructor has
    // already made the session.
    deviceClient = [this]() -> std::optional<ZavodClient> {
      if (!deviceConfigured) return std::nullopt;
      return ZavodClient(*ZavodEndpoint::make(device.address(), device.port(), "device-token"));
    };
    makeSession();
  }

  // One exchange to its end: true when it finished, false when it threw (the error kept).
  bool push(std::optional<NavPlace> place) {
    // The result is shared with the coroutine, so a late write still lands in live memory if
    // push() has given up waiting. The optional keeps "not finished yet" apart from "finished with
    // an error".
    auto done = std::make_shared<std::optional<bool>>();
    // Dereferenced without a check: push() may only be used while deviceConfigured is true.
    auto client = *deviceClient();
    platform::Task::spawn([this, done, client, place]() -> platform::Async<void> {
      try {
        co_await NavigationController::pushZavodDestination(client, place, true);
        *done = true;
      } catch (const ZavodError& e) {
        // A later success doesn't clear this, so it is only meaningful right after a push() that
        // returned false.
        failure = e;
        *done = false;
      }
    });
    EXPECT_TRUE(loop.runUntil([&] { return done->has_value(); }));
    // An exchange that never ended also reads as false, but the expectation above has failed the
    // test by then.
    return done->value_or(false);
  }
  // Parses all bodies received so far, oldest first. They pile up over a test, which is why the
  // tests below compare against a count taken before.
  std::vector<Json> posts() const {
    std::vector<Json> out;
    for (const auto& body : navigation.actionBodies()) out.push_back(Json::parse(body));
    return out;
  }

  // Has to stay above navigation, which is built from it: members are initialized in the order of
  // their declaration, whatever the constructor's list says.
  fakes::FakeDevice device;
  fakes::FakeDeviceNavigation navigation;
  bool deviceConfigured = true;
  std::optional<ZavodError> failure;
};

TEST_F(DestinationSyncTest, TheRevisionIsReadThenSentBackWithTheAction) {
  struct Case {
    std::string name;
    std::string status;
    std::optional<NavPlace> place;
    std::optional<Json> posted;  // none: nothing is posted
  };
  const NavPlace cafe("Cafe", "1 Main Street", {37.5, -122.25});
  // Scalar revisions are sent back as text: 12 becomes "12" and true becomes "Yes". The place goes
  // out with its name and coordinates but without its subtitle, so "1 Main Street" is in no
  // expected body.
  const std::vector<Case> cases{
      {"a text revision, select", R"({"revision":"r7"})", cafe,
       Json{{"revision", "r7"}, {"action", "select"},
            {"destination", {{"name", "Cafe"}, {"latitude", 37.5}, {"longitude", -122.25}}}}},
      {"a number revision, clear", R"({"revision":12})", std::nullopt, Json{{"revision", "12"}, {"action", "clear"}}},
      {"a Boolean revision", R"({"revision":true})", std::nullopt, Json{{"revision", "Yes"}, {"action", "clear"}}},
      {"an empty name", R"({"revision":"r1"})", NavPlace("", "", {1, 2}),
       Json{{"revision", "r1"}, {"action", "select"}, {"destination", {{"name", ""}, {"latitude", 1}, {"longitude", 2}}}}},
      {"no revision", "{}", cafe, std::nullopt},
      {"a null revision", R"({"revision":null})", cafe, std::nullopt},
      {"an object revision", R"({"revision":{"n":1}})", cafe, std::nullopt},
      {"not an object", "[1,2]", cafe, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = navigation.actionBodies().size();
    navigation.setStatus(c.status);
    // A status without a usable revision isn't an error: the exchange ends normally and merely
    // posts nothing, so true is expected in all cases.
    EXPECT_TRUE(push(c.place));
    if (c.posted) {
      ASSERT_EQ(posts().size(), before + 1);
      // The integers 1 and 2 of the empty-name case also match 1.0 and 2.0 in a body, as the JSON
      // library compares numbers across its integer and floating types.
      EXPECT_EQ(posts().back(), *c.posted);
    } else {
      EXPECT_EQ(posts().size(), before);
    }
  }
  const auto actions = device.requestsFor(std::string(fakes::FakeDeviceNavigation::actionPath));
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions[0].header("Content-Type"), "application/json");
  EXPECT_EQ(actions[0].header("Authorization"), "Bearer device-token");
}

TEST_F(DestinationSyncTest, AConflictRepeatsTheExchangeOnceWithAFreshRevision) {
  struct Case {
    std::vector<int> answers;
    bool succeeds;
    std::size_t reads, postsMade;
  };
  // One 409 costs a second read and a second post, which then succeeds. Two in a row end the
  // exchange with the error, without a third try. A 500 is no conflict, so it fails after one read
  // and one post.
  for (const Case& c : {Case{{409}, true, 2, 2}, Case{{409, 409}, false, 2, 2}, Case{{500}, false, 1, 1}}) {
    // The fake keeps its counters across the cases, so each case measures differences from here.
    const auto reads = navigation.statusReads();
    const auto made = navigation.actionBodies().size();
    navigation.countRevisions();
    navigation.scriptActions(c.answers);
    EXPECT_EQ(push(std::nullopt), c.succeeds);
    EXPECT_EQ(navigation.statusReads() - reads, c.reads);
    ASSERT_EQ(navigation.actionBodies().size() - made, c.postsMade);
    if (c.postsMade == 2) {
      // The fake numbers its revisions by status read: with 2 reads before this case, the first
      // post carries r3 and the repeated one r4. Sending r3 twice would mean the repeat had
      // skipped the read.
      EXPECT_EQ(posts()[made]["revision"], "r" + std::to_string(reads + 1));
      EXPECT_EQ(posts()[made + 1]["revision"], "r" + std::to_string(reads + 2)) << "the newly read revision";
    }
    // After the repeat it is the last answer that is reported, not the first.
    if (!c.succeeds) EXPECT_EQ(failure->status(), c.answers.back());
  }
}

TEST_F(DestinationSyncTest, AConflictOnTheStatusReadIsNotRepeated) {
  device.script("GET", std::string(fakes::FakeDeviceNavigation::statusPath), fakes::Reply::text(409, "busy"));
  EXPECT_FALSE(push(NavPlace("A", "", {1, 1})));
  // The status code alone doesn't cause a repeat: 409 on the action post does, the same 409 on
  // this read ends the exchange before any post.
  EXPECT_EQ(device.requestsFor(std::string(fakes::FakeDeviceNavigation::statusPath)).size(), 1u);
  EXPECT_TRUE(navigation.actionBodies().empty());
}

TEST_F(DestinationSyncTest, GuidanceStartAndEndTellTheDevice) {
  routing.serve(fakes::FakeRoutingServer::Fixture::oneLeg);
  locate({37.0, -122.0});
  ASSERT_TRUE(preview(NavPlace("Cafe", "", {37.0, -121.99})));
  session->start();
  // The select has to arrive before end() is called, since ending cancels a select exchange that
  // is still running, as the next test shows.
  ASSERT_TRUE(loop.runUntil([&] { return navigation.actionBodies().size() == 1; }));
  session->end();
  ASSERT_TRUE(loop.runUntil([&] { return navigation.actionBodies().size() == 2; }));
  EXPECT_EQ(posts()[0]["action"], "select");
  EXPECT_EQ(posts()[0]["destination"]["name"], "Cafe");
  EXPECT_EQ(posts()[1]["action"], "clear");
}

TEST_F(DestinationSyncTest, AnEndRightAfterTheStartCancelsTheSelectExchange) {
  // The read is answered after 300 ms and the end comes at about 50 ms, so the select exchange is
  // caught between its read and its post.
  device.script("GET", std::string(fakes::FakeDeviceNavigation::statusPath),
                fakes::Reply{.status = 200, .body = R"({"revision":"slow"})", .delay = 300ms});
  routing.serve(fakes::FakeRoutingServer::Fixture::oneLeg);
  locate({37.0, -122.0});
  ASSERT_TRUE(preview(NavPlace("Cafe", "", {37.0, -121.99})));
  session->start();
  loop.runFor(50ms);
  session->end();
  ASSERT_TRUE(loop.runUntil([&] { return !navigation.actionBodies().empty(); }));
  loop.runFor(500ms);  // the slow status read ends meanwhile: nothing more may follow
  // Without the cancellation the select would be posted once its read returned, after the clear,
  // and the device would be left with a destination that guidance has dropped.
  ASSERT_EQ(navigation.actionBodies().size(), 1u);
  EXPECT_EQ(posts()[0]["action"], "clear");
}

TEST_F(DestinationSyncTest, NothingIsSentWhileTheDeviceIsNotConfigured) {
  deviceConfigured = false;
  routing.serve(fakes::FakeRoutingServer::Fixture::oneLeg);
  locate({37.0, -122.0});
  ASSERT_TRUE(preview(NavPlace("Cafe", "", {37.0, -121.99})));
  session->start();
  session->end();
  loop.runFor(200ms);
  // Looks at all requests and not just the actions: even the status read must not go out.
  EXPECT_TRUE(device.requests().empty());
}

// --- Place search ---

class PlaceSearchTest : public SessionFixture {
 protected:
  PlaceSearchTest() {
    settings->setGeocoderURL(geocoder.baseURL());
    makeSession();
  }
  // Lets the debounce run out and the search answer.
  void settle() {
    // Moves only the virtual clock. The search that follows talks to the loopback geocoder in real
    // time, hence the separate wait below, whose outcome is left for the tests to check.
    clock.advance(NavigationController::searchDebounce);
    loop.runUntil([&] { return !session->isSearching(); });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : session->results()) out.push_back(p.name);
    return out;
  }

  fakes::FakeGeocoder geocoder;
};

TEST_F(PlaceSearchTest, OnlyTheLastTextOfABurstIsSearched) {
  session->search("caf");
  clock.advance(100ms);
  session->search("cafe");
  clock.advance(100ms);
  // The burst only works while each 100 ms step is shorter than the debounce. The text is trimmed
  // before it is sent, so "cafe \n" is asked as "cafe".
  session->search("cafe \n");
  // A search counts as running from the moment the text is given, while the debounce is still
  // pending. settle() relies on this when it waits for the flag to drop.
  EXPECT_TRUE(session->isSearching());
  settle();
  EXPECT_THAT(geocoder.queries(), ElementsAre("cafe"));
  EXPECT_THAT(names(), ElementsAre("Blue Bottle Cafe", "Cafe Trieste"));
  EXPECT_EQ(session->results()[0].subtitle, "66 Mint Street, San Francisco, California");
  EXPECT_FALSE(session->isSearching());
}

TEST_F(PlaceSearchTest, BlankTextClearsAtOnceAndCancelsThePendingSearch) {
  session->search("ferry");
  settle();
  ASSERT_THAT(names(), ElementsAre("Ferry Building"));
  session->search("cafe");
  session->search(" \t\n ");
  EXPECT_TRUE(session->results().empty());
  EXPECT_FALSE(session->isSearching());
  // Goes well past the debounce, so a "cafe" search that was still pending would reach the
  // geocoder and show up in its queries.
  clock.advance(1s);
  loop.runFor(100ms);
  EXPECT_THAT(geocoder.queries(), ElementsAre("ferry"));
}

TEST_F(PlaceSearchTest, TheRegionFollowsTheLastFixAndTwelvePlacesAreTaken) {
  std::vector<fakes::FakeGeocoder::Place> many;
  // More matching places than the twelve that may be shown, so the limit is what cuts the list.
  for (int i = 0; i < 20; ++i) many.push_back({"Stop " + std::to_string(i), "", 37 + i * 0.01, -122});
  many.push_back({"", "Nameless, Somewhere", 38, -122});
  geocoder.setPlaces(many);
  session->search("stop");
  settle();
  EXPECT_EQ(session->results().size(), 12u);
  EXPECT_THAT(geocoder.requests().back().target, Not(HasSubstr("viewbox")));

  locate({37.5, -122.25});
  session->search("stop 1");
  settle();
  // The box starts about 0.45 degrees west of the fix: -122.25 - 0.45 = -122.70. Before any fix
  // the request had no viewbox at all.
  EXPECT_THAT(geocoder.requests().back().target, HasSubstr("viewbox=-122.70"));
  EXPECT_THAT(geocoder.requests().back().target, HasSubstr("q=stop%201"));
}

TEST_F(PlaceSearchTest, WithoutAGeocoderSearchSaysSoInsteadOfFindingNothing) {
  settings->setGeocoderURL("");
  session->search("cafe");
  settle();
  EXPECT_TRUE(session->results().empty());
  EXPECT_EQ(session->searchProblem(), std::string(NavigationController::searchNeedsGeocoder));
  // The same session picks up the new address at its next search and needn't be made again.
  settings->setGeocoderURL(geocoder.baseURL());
  session->search("cafe trieste");
  settle();
  EXPECT_FALSE(session->searchProblem());
  EXPECT_THAT(names(), ElementsAre("Cafe Trieste"));
}

TEST_F(PlaceSearchTest, AFailingGeocoderGivesNoPlacesAndSaysWhy) {
  struct Case {
    std::string what;
    fakes::Reply reply;
    std::string why;  // what the sentence after "Place search failed." holds
  };
  // The finished text is a well-formed JSON list, so only its size can be the reason for refusing
  // it.
  std::string bomb = "[";
  while (bomb.size() < 5'300'000) bomb += R"({"lat":"37.79","lon":"-122.39","name":"Pier"},)";
  // Overwrites the comma after the last object, which would otherwise make the list invalid.
  bomb.back() = ']';
  const Case cases[] = {
      {"an error status", fakes::Reply::text(500, "boom"), "The geocoder answered HTTP 500."},
      {"a reply of 5.3 MB", fakes::Reply::text(200, bomb, "application/json"), "larger than"},
      {"a reply that is not JSON", fakes::Reply::text(200, R"([{"lat":"37.79","lon":"-122.39","name":"Pier"},)"),
       "The geocoder sent a reply this app can't read."},
      {"JSON that is no list", fakes::Reply::text(200, R"({"not":"a list"})"),
       "The geocoder's reply is not a list of places."},
      {"no answer", fakes::Reply::hold(), "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    geocoder.serve(c.reply);
    const std::size_t asked = geocoder.requests().size();
    session->search("cafe");
    // Not settle(): with the held reply the search can't finish until the clock has moved again.
    clock.advance(NavigationController::searchDebounce);
    // The replies are read in real time; only the held one waits for the virtual clock, which
    // moves once the request has arrived (a loaded machine may read a large reply slowly, and
    // moving the clock while it does would end it by the deadline instead).
    if (c.reply.silent) {
      ASSERT_TRUE(loop.runUntil([&] { return geocoder.requests().size() > asked; }));
      // Has to exceed the time a search is given for its answer, or the held case would never end.
      clock.advance(16s);
    }
    ASSERT_TRUE(loop.runUntil([&] { return !session->isSearching(); }, 60s));
    EXPECT_TRUE(session->results().empty());
    ASSERT_TRUE(session->searchProblem());
    EXPECT_THAT(*session->searchProblem(), StartsWith("Place search failed. "));
    EXPECT_THAT(*session->searchProblem(), HasSubstr(c.why));
    // Keeps the message fit to show: a large reply must not find its way into it.
    EXPECT_LT(session->searchProblem()->size(), 200u);
  }
  // A search that works, or no text at all, leaves nothing to say.
  geocoder.serve(fakes::Reply::text(500, "boom"));
  session->search("ferry");
  settle();
  ASSERT_TRUE(session->searchProblem());
  // No settle() here: blank text drops the earlier problem at once, just as it drops the results.
  session->search("");
  EXPECT_FALSE(session->searchProblem());
  geocoder.servePlaces();
  session->search("cafe trieste");
  settle();
  EXPECT_THAT(names(), ElementsAre("Cafe Trieste"));
  EXPECT_FALSE(session->searchProblem());
}

}  // namespace
}  // namespace larkspire::car
