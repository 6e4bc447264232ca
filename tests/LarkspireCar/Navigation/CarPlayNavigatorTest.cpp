// The CarPlay navigator over a session with loopback fakes: the buttons of each phase, the
// destinations list and the debounced search, trip previews and their route choices, starting,
// guiding with maneuvers and estimates, the ways guidance ends, and previews that went stale.
#include "LarkspireCar/Navigation/CarPlayNavigator.h"

#include "LarkspireCar/Navigation/NavigationTestSupport.h"
#include "LarkspireCar/Navigation/RouteFormat.h"
#include "fakes/FakeGeocoder.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Phase = NavigationController::Phase;
namespace cp = platform::carplay;
namespace v = fakes::valhalla;

// At this latitude a degree of longitude spans about 88.8 km, the figure that the route builder
// and the simulated drives below use to turn metres into degrees.
const Coordinate start{37.0, -122.0};
// The fake routing server answers with whatever reply was set, so the served route does not lead
// to these coordinates. Tests that need the real end of the route take the last point of its
// polyline.
const NavPlace office("Office", "North Street", {37.01, -121.98});

// A route east for `firstMetres`, a right turn of `secondMetres` south, then the arrival; the
// summary says whether it has tolls and highways.
fakes::Reply routeReply(double firstMetres = 1800, double secondMetres = 900, bool tolls = false, bool highways = false) {
  // Lengths are cut down to whole steps between points: 1800 / 88.8 gives 20, so 21 points and a
  // corner about 1776 m east. In the same way 900 / 111 gives 8 points south of the corner. The
  // drawn line is therefore a little shorter than the lengths the maneuvers report.
  const int eastPoints = static_cast<int>(firstMetres / 88.8) + 1;
  auto shape = v::lineEast(start, eastPoints);
  const auto corner = shape.back();
  const int southPoints = static_cast<int>(secondMetres / 111.0) + 1;
  for (int i = 1; i < southPoints; ++i) shape.push_back({corner.latitude - i * 0.001, corner.longitude});
  // Lengths go into the reply in miles, hence the division by 1609.344. The turn begins at the
  // corner's index in the shape, eastPoints - 1, which is 20 for the default route.
  auto right = v::maneuver(10, "Turn right onto Oak Street", secondMetres / 1609.344, 60, eastPoints - 1);
  right["street_names"] = v::Json::array({"Oak Street"});
  // The arrival has no length or time and sits on the last shape point. The trip's 150 seconds are
  // the sum of the two driven maneuvers, 90 and 60, so a change to one needs a change to the
  // other.
  auto trip = v::trip({v::leg(shape, {v::maneuver(1, "Drive east on Main Street", firstMetres / 1609.344, 90, 0), right,
                                      v::maneuver(4, "You have arrived", 0, 0, static_cast<int>(shape.size()) - 1)})},
                      (firstMetres + secondMetres) / 1609.344, 150);
  trip["summary"]["has_toll"] = tolls;
  trip["summary"]["has_highway"] = highways;
  fakes::Reply reply;
  reply.headers.push_back({"Content-Type", "application/json"});
  // The same trip is sent as the main route and again as its only alternative. This gives previews
  // two choices that agree in everything the reply states, so tests tell them apart by index or by
  // plan id.
  reply.body = v::reply(trip, std::vector<v::Json>{v::reply(trip)}).dump();
  return reply;
}

class CarPlayNavigatorTest : public SessionFixture {
 protected:
  // The fake geocoder's address is in the settings before the session is made, and a route and a
  // position are in place before a test body runs, so a test can preview straight away.
  CarPlayNavigatorTest() {
    settings->setGeocoderURL(geocoder.baseURL());
    makeSession();
    routing.serve(routeReply());
    locate(start);
  }
  // The navigator was built over the session, the controller and the map, so it goes first, while
  // all three still exist. For a test that has already reset it, this does nothing.
  ~CarPlayNavigatorTest() override { navigator.reset(); }

  // Kept out of the constructor so that a test can bring the session into some phase before the
  // car connects. The map is made the root first, so templates the navigator opens later lie above
  // it.
  void connect() {
    controller = std::make_shared<cp::InterfaceController>();
    map = std::make_shared<cp::MapTemplate>();
    controller->setRootTemplate(map, false);
    navigator = std::make_unique<CarPlayNavigator>(*session, controller, map);
  }
  // Joins the title and the symbol of the first button, so a text button reads as its title
  // ("Cancel") and an icon button as its symbol name. With no buttons the result is empty rather
  // than an out-of-range access.
  std::string leading() const {
    return map->leadingNavigationBarButtons().empty() ? "" : map->leadingNavigationBarButtons()[0].title +
                                                                 map->leadingNavigationBarButtons()[0].symbol;
  }
  std::string trailing() const {
    return map->trailingNavigationBarButtons().empty() ? "" : map->trailingNavigationBarButtons()[0].title;
  }
  // Picks a place in the car's search and waits for its previews.
  void chooseOnCar(const NavPlace& place) {
    // The geocoder is not involved: the item is built by hand with the place in userInfo and
    // handed to the delegate, as if it had been picked from results.
    auto item = std::make_shared<cp::ListItem>();
    item->text = place.name;
    item->userInfo = place;
    cp::SearchTemplate search;
    dynamic_cast<cp::SearchTemplateDelegate*>(delegate())->selectedResult(search, item, [] {});
    // A failed preview raises an alert and never shows previews, so either one ends the wait.
    // Previews left from an earlier choice would end it at once, so callers clear them first. A
    // failure here leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(loop.runUntil([&] { return !map->tripPreviews().empty() || map->navigationAlert(); }));
  }
  // The temporary lock ends on return, so the pointer is good only as long as something else owns
  // the delegate. It is null once the delegate has expired.
  cp::MapTemplateDelegate* delegate() const { return map->mapDelegate.lock().get(); }
  // What the car draws over the map.
  std::string carScreen() const { return platform::ui::renderOutline(map->overlay()); }

  fakes::FakeGeocoder geocoder;
  std::shared_ptr<cp::InterfaceController> controller;
  std::shared_ptr<cp::MapTemplate> map;
  std::unique_ptr<CarPlayNavigator> navigator;
};

TEST_F(CarPlayNavigatorTest, ConnectingWhileGuidingOpensTheSessionWithOneChoiceNamedAfterTheRoute) {
  ASSERT_TRUE(preview(office));
  session->start();
  // Guidance began before the navigator existed, so no event announces it. The navigator has to
  // read the session's phase while it is being built, and the checks follow without running the
  // loop.
  connect();
  ASSERT_TRUE(map->navigationSession());
  const auto& trip = map->navigationSession()->trip();
  ASSERT_EQ(trip->routeChoices.size(), 1u);
  EXPECT_THAT(trip->routeChoices[0]->summaryVariants, ElementsAre("Fastest"));
  EXPECT_EQ(trip->destination.name, "Office");
  EXPECT_EQ(trailing(), "End");
  EXPECT_EQ(leading(), "");
  EXPECT_TRUE(delegate()->shouldProvideNavigationMetadata(*map));
}

TEST_F(CarPlayNavigatorTest, WhereToListsSearchThenTheRecentPlaces) {
  connect();
  EXPECT_EQ(leading(), "magnifyingglass");
  // The symbol alone on the car's screen: a screen reader says what it does.
  EXPECT_THAT(carScreen(), HasSubstr("[button Search"));
  map->leadingNavigationBarButtons()[0].handler();
  auto list = std::dynamic_pointer_cast<cp::ListTemplate>(controller->topTemplate());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title(), "Where to?");
  ASSERT_EQ(list->sections().size(), 1u) << "no recents: only the search";
  EXPECT_EQ(list->sections()[0].items[0]->text, "Search");
  EXPECT_THAT(list->emptyViewSubtitleVariants, ElementsAre("Search for a place, or start a drive from the phone."));

  ASSERT_TRUE(run([this] { return session->go(office); }));
  session->end();
  // Each drive is ended before the next begins. Depot, driven last, must then come first in the
  // list.
  ASSERT_TRUE(run([this] { return session->go(NavPlace("Depot", "", {37.02, -121.99})); }));
  session->end();
  map->leadingNavigationBarButtons()[0].handler();
  list = std::dynamic_pointer_cast<cp::ListTemplate>(controller->topTemplate());
  ASSERT_EQ(list->sections().size(), 2u);
  EXPECT_EQ(list->sections()[1].header, "Recent");
  const auto& recent = list->sections()[1].items;
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0]->text, "Depot");
  EXPECT_FALSE(recent[0]->detailText) << "an empty subtitle shows no detail";
  EXPECT_EQ(recent[1]->detailText, "North Street");

  list->select(list->sections()[0].items[0]);
  EXPECT_TRUE(std::dynamic_pointer_cast<cp::SearchTemplate>(controller->topTemplate()));
  list->select(recent[1]);  // choosing a place pops back to the map and previews it
  // The search was just opened over the list, so nothing pushed at this point means the choice
  // went all the way back to the root map, not one level up.
  EXPECT_TRUE(controller->pushed().empty());
  ASSERT_TRUE(loop.runUntil([&] { return !map->tripPreviews().empty(); }));
}

TEST_F(CarPlayNavigatorTest, OnlyTheLastTextOfABurstIsSearchedAndEveryTextIsAnswered) {
  connect();
  auto search = std::make_shared<cp::SearchTemplate>();
  // This template is made by hand instead of being opened by the navigator, so the test connects
  // its delegate itself.
  search->delegate = std::dynamic_pointer_cast<cp::SearchTemplateDelegate>(map->mapDelegate.lock());
  std::vector<std::vector<std::string>> answers(3);
  auto ask = [&](int n, std::string text) {
    dynamic_cast<cp::SearchTemplateDelegate*>(delegate())
        ->updatedSearchText(*search, text, [&answers, n](std::vector<std::shared_ptr<cp::ListItem>> items) {
          // Each call appends the number of items and then their texts. A completion called twice
          // would leave extra entries, so the exact matches below also prove that each one ran
          // once.
          answers[static_cast<std::size_t>(n)].push_back(std::to_string(items.size()));
          for (auto& i : items) answers[static_cast<std::size_t>(n)].push_back(i->text);
        });
  };
  // The texts come 100 ms apart, too soon for the pause to run out, so each new one replaces the
  // one before. The final 300 ms is long enough for the last text to be sent.
  ask(0, "caf");
  clock.advance(100ms);
  ask(1, "cafe");
  clock.advance(100ms);
  ask(2, "cafe trieste");
  clock.advance(300ms);
  ASSERT_TRUE(loop.runUntil([&] { return !answers[2].empty(); }));
  EXPECT_THAT(geocoder.queries(), ElementsAre("cafe trieste"));
  EXPECT_THAT(answers[0], ElementsAre("0")) << "superseded: the last current search's items (none yet)";
  EXPECT_THAT(answers[1], ElementsAre("0"));
  EXPECT_THAT(answers[2], ElementsAre("1", "Cafe Trieste"));
}

TEST_F(CarPlayNavigatorTest, AFailedSearchSaysWhyInPlaceOfResults) {
  connect();
  map->leadingNavigationBarButtons()[0].handler();
  auto list = std::dynamic_pointer_cast<cp::ListTemplate>(controller->topTemplate());
  list->select(list->sections()[0].items[0]);
  auto search = std::dynamic_pointer_cast<cp::SearchTemplate>(controller->topTemplate());
  ASSERT_TRUE(search);
  // Counts the requests first, then advances the clock by exactly the pause and waits for one
  // more. That proves only that the request reached the geocoder; its answer may still be on the
  // way, so the tests wait again for the template to change.
  auto type = [&](std::string text) {
    const auto asked = geocoder.requests().size();
    search->setSearchText(std::move(text));
    clock.advance(CarPlayNavigator::searchPause);
    ASSERT_TRUE(loop.runUntil([&] { return geocoder.requests().size() > asked; }));
  };
  geocoder.serve(fakes::Reply::text(500, "down"));
  type("cafe");
  ASSERT_TRUE(loop.runUntil([&] { return !search->emptyViewSubtitleVariants().empty(); }));
  EXPECT_TRUE(search->results().empty());
  EXPECT_THAT(search->emptyViewSubtitleVariants(), ElementsAre("Place search failed. The geocoder answered HTTP 500."));
  EXPECT_THAT(platform::ui::renderOutline(search->view()), HasSubstr("Place search failed."));

  // The same template must recover: results that arrive after a failure also clear the failure
  // text.
  geocoder.servePlaces();
  type("cafe trieste");
  ASSERT_TRUE(loop.runUntil([&] { return !search->results().empty(); }));
  EXPECT_TRUE(search->emptyViewSubtitleVariants().empty());
  EXPECT_THAT(platform::ui::renderOutline(search->view()), Not(HasSubstr("Place search failed.")));
}

TEST_F(CarPlayNavigatorTest, RouteChoicesCarryTheTextsOfEachPlan) {
  struct Case {
    bool tolls, highways;
    std::string tags;
  };
  connect();
  for (const Case& c : {Case{true, false, "Tolls"}, Case{true, true, "Tolls \u00b7 Highways"}, Case{false, false, ""}}) {
    routing.serve(routeReply(1800, 900, c.tolls, c.highways));
    chooseOnCar(office);
    ASSERT_EQ(map->tripPreviews().size(), 1u);
    const auto& choices = map->tripPreviews()[0]->routeChoices;
    ASSERT_EQ(choices.size(), 2u);
    // The expected text is formatted from the session's own plan, so the test holds the car to the
    // shared formatter and not to fixed figures.
    const auto head = RouteFormat::duration(session->plans()[0].expectedTravelTime) + " \u00b7 " +
                      RouteFormat::distance(session->plans()[0].distance);
    EXPECT_THAT(choices[0]->summaryVariants, ElementsAre("Fastest \u00b7 " + head, "Fastest"));
    // A plan without tolls or highways gives one empty text, not an empty list.
    EXPECT_THAT(choices[0]->additionalInformationVariants, ElementsAre(c.tags));
    EXPECT_THAT(choices[0]->selectionSummaryVariants, ElementsAre(head));
    // Each choice carries the index of its plan, which is how a choice made on the car finds its
    // way back to the session's plans.
    EXPECT_EQ(std::any_cast<int>(choices[1]->userInfo), 1);
    EXPECT_EQ(map->previewText().startButtonTitle, "Go");
    EXPECT_EQ(leading(), "Cancel");
    // Also clears the map for the next case; otherwise chooseOnCar would see these previews and
    // return before the new route had arrived.
    map->leadingNavigationBarButtons()[0].handler();  // Cancel
    EXPECT_EQ(session->phase(), Phase::idle);
    EXPECT_TRUE(map->tripPreviews().empty());
    EXPECT_EQ(leading(), "magnifyingglass");
  }
}

TEST_F(CarPlayNavigatorTest, GoGuidesWithManeuversEstimatesAndStatesUntilArrivalFinishesTheTrip) {
  connect();
  chooseOnCar(office);
  map->choosePreviewRoute(1);
  EXPECT_EQ(session->selectedPlan(), 1);
  map->pressStart();
  EXPECT_EQ(session->phase(), Phase::guiding);
  // Both plans have the same shape and texts, so only the id shows that the second one, chosen
  // above, is being guided.
  EXPECT_EQ(session->route()->id, session->plans()[1].id);
  auto nav = map->navigationSession();
  ASSERT_TRUE(nav);
  EXPECT_TRUE(map->tripPreviews().empty());
  EXPECT_EQ(trailing(), "End");
  ASSERT_FALSE(nav->upcomingManeuvers().empty());
  EXPECT_THAT(nav->upcomingManeuvers()[0]->instructionVariants,
              ElementsAre("Turn right onto Oak Street", "Oak Street", "Turn right"));
  EXPECT_EQ(nav->upcomingManeuvers()[0]->maneuverType, 2);

  // Drive east at 20 m/s: prepare within 600 m of the turn, execute within 100 m.
  std::vector<cp::ManeuverState> states;
  // Fixes 40 m apart every 2 s match the reported 20 m/s. With the corner near 1776 m, the fix at
  // 1200 m is the first within 600 m of it and the one at 1680 m the first within 100 m. The last,
  // at 1760 m, is still before the turn.
  for (double metres = 0; metres < 1790; metres += 40) {
    clock.advance(2s);
    deliver(fix({start.latitude, start.longitude + metres / 88'800.0}, 5, 20));
    // Records only changes, so the exact match below also shows that no state was returned to.
    if (states.empty() || states.back() != nav->maneuverState()) states.push_back(nav->maneuverState());
  }
  EXPECT_THAT(states, ElementsAre(cp::ManeuverState::continuing, cp::ManeuverState::prepare,
                                  cp::ManeuverState::execute));
  EXPECT_THAT(nav->currentRoadNameVariants(), ElementsAre("Main Street"));
  ASSERT_TRUE(map->tripEstimates());

  deliver(fix(session->route()->polyline.back()));
  EXPECT_EQ(nav->state(), cp::NavigationSession::State::finished);
  // The map may have dropped the session or may still hold the finished one, but it must not have
  // opened another.
  EXPECT_FALSE(map->navigationSession() && map->navigationSession() != nav);
  EXPECT_EQ(leading(), "magnifyingglass");
}

TEST_F(CarPlayNavigatorTest, TheCarWritesDistancesAndTimesAsThePhoneDoes) {
  connect();
  chooseOnCar(office);
  map->pressStart();
  ASSERT_TRUE(map->navigationSession());
  // Near the turn (a few seconds away) and far from it: the maneuver's distance and the trip's
  // estimates read as the phone's banner and trip bar do, "1 min" at least and feet in 50s.
  for (double metres : {0.0, 900.0, 1690.0, 1765.0}) {
    SCOPED_TRACE(metres);
    clock.advance(2s);
    deliver(fix({start.latitude, start.longitude + metres / 88'800.0}, 5, 20));
    ASSERT_TRUE(session->guidance());
    const Guidance& g = *session->guidance();
    const std::string shown = carScreen();
    // The line breaks on both sides require the distance to fill a whole line, so a short text
    // cannot match inside a longer one, such as "50 ft" inside "150 ft".
    EXPECT_THAT(shown, HasSubstr("\n" + RouteFormat::distance(g.distanceToTurn) + "\n"));
    EXPECT_THAT(shown, HasSubstr("\n" + RouteFormat::distance(g.remainingDistance) + " \u00b7 " +
                                 RouteFormat::duration(g.remainingTime) + "\n"));
    EXPECT_THAT(shown, Not(HasSubstr(" 0 min")));
  }
}

TEST_F(CarPlayNavigatorTest, EndCancelsTheTripAndTheCarsOwnCancelIsNotSentBack) {
  connect();
  for (bool fromCar : {false, true}) {
    chooseOnCar(office);
    map->pressStart();
    // Held here because the test still inspects the trip after the map may have let it go.
    auto nav = map->navigationSession();
    ASSERT_TRUE(nav);
    if (fromCar) {
      map->cancelNavigationFromCar();
    } else {
      map->trailingNavigationBarButtons()[0].handler();
    }
    EXPECT_EQ(session->phase(), Phase::idle);
    EXPECT_EQ(nav->state(), cp::NavigationSession::State::cancelled);
    // One call in both rounds: the End button must cancel the trip, while a cancel that began on
    // the car must not be answered with a second one.
    EXPECT_EQ(std::count(nav->calls().begin(), nav->calls().end(), "cancelTrip"), 1);
    EXPECT_EQ(leading(), "magnifyingglass");
  }
}

TEST_F(CarPlayNavigatorTest, AStalePreviewNeitherSelectsNorStarts) {
  connect();
  chooseOnCar(office);
  const auto trip = map->tripPreviews()[0];
  // The phone cancels; the car's Go must not start anything.
  session->cancelPreview();
  // The map no longer shows this trip, so the delegate is called directly, as a late press on the
  // car would do.
  delegate()->startedTrip(*map, trip, trip->routeChoices[0]);
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_TRUE(map->tripPreviews().empty());
  EXPECT_EQ(leading(), "magnifyingglass");

  // The phone previews another place; the car's old preview must not choose among its routes.
  chooseOnCar(office);
  const auto old = map->tripPreviews()[0];
  ASSERT_TRUE(preview(NavPlace("Depot", "", {37.02, -121.99})));
  // Depot was served the same reply and so has a plan 1 as well. The index alone would be
  // accepted; only the trip it belongs to shows that the choice is out of date.
  delegate()->selectedPreviewFor(*map, old, old->routeChoices[1]);
  EXPECT_EQ(session->selectedPlan(), 0);
  delegate()->startedTrip(*map, old, old->routeChoices[1]);
  EXPECT_EQ(session->phase(), Phase::preview) << "Depot stays previewed, not guided";
  EXPECT_TRUE(map->tripPreviews().empty());
  // Guidance the phone then starts gets a trip of its own, not the stale one.
  session->start();
  ASSERT_TRUE(map->navigationSession());
  EXPECT_EQ(map->navigationSession()->trip()->destination.name, "Depot");
}

TEST_F(CarPlayNavigatorTest, AFailedPreviewShowsTheErrorAndReroutesPauseTheTrip) {
  connect();
  routing.serve(fakes::FakeRoutingServer::Fixture::outsideMap);
  chooseOnCar(office);
  ASSERT_TRUE(map->navigationAlert());
  EXPECT_THAT(map->navigationAlert()->titleVariants,
              ElementsAre("That destination is outside the map this server carries."));
  EXPECT_EQ(map->navigationAlert()->primaryAction.title, "OK");
  clock.advance(8s);
  EXPECT_FALSE(map->navigationAlert()) << "gone after 8 s";

  routing.serve(routeReply());
  chooseOnCar(office);
  map->pressStart();
  auto slow = routeReply();
  // The delay keeps the reply away long enough for the paused state to be seen before the new
  // route arrives.
  slow.delay = 200ms;
  routing.serve(slow);
  for (int i = 0; i < 3; ++i) {
    clock.advance(1s);
    // 0.01 degrees of latitude is about 1.1 km north of the route, far from every part of it.
    deliver(fix({start.latitude + 0.01, start.longitude + 0.002}));
  }
  EXPECT_EQ(map->navigationSession()->state(), cp::NavigationSession::State::paused);
  EXPECT_EQ(map->navigationSession()->pauseDescription(), "Rerouting\u2026");
  EXPECT_THAT(carScreen(), HasSubstr("Rerouting\u2026"));
  ASSERT_TRUE(loop.runUntil([&] { return !session->isRerouting(); }));
  EXPECT_THAT(map->navigationSession()->calls(), Contains(HasSubstr("addManeuvers")));
  // The new route's maneuvers bring guidance back on the car.
  EXPECT_EQ(map->navigationSession()->state(), cp::NavigationSession::State::active);
  EXPECT_THAT(map->navigationSession()->calls().back(), Not(HasSubstr("pauseTrip")));
  EXPECT_THAT(carScreen(), AllOf(Not(HasSubstr("Rerouting\u2026")), HasSubstr("Turn right onto Oak Street")));
}

TEST_F(CarPlayNavigatorTest, EveryRerouteThatEndsBringsGuidanceBackOnTheCar) {
  struct Case {
    std::string what;
    fakes::Reply reply;
  };
  auto failing = fakes::FakeRoutingServer::reply(fakes::FakeRoutingServer::Fixture::cannotRoute);
  failing.delay = 200ms;
  auto slow = routeReply();
  slow.delay = 200ms;
  connect();
  chooseOnCar(office);
  map->pressStart();
  auto nav = map->navigationSession();
  ASSERT_TRUE(nav);
  // Off the route, again and again: each reroute pauses the trip, and its end, a new route or a
  // failure, resumes it with the maneuvers of the route then guided.
  for (const Case& c : {Case{"a new route", slow}, Case{"a failure", failing}, Case{"a new route again", slow}}) {
    SCOPED_TRACE(c.what);
    routing.serve(c.reply);
    clock.advance(11s);  // reroutes are at least 10 s apart
    // Stops as soon as a reroute begins. The served route starts at the same place every time, so
    // this position is off the new route too and can set off the next round.
    for (int i = 0; i < 3 && !session->isRerouting(); ++i) {
      clock.advance(1s);
      deliver(fix({start.latitude + 0.01, start.longitude + 0.002}));
    }
    ASSERT_TRUE(session->isRerouting());
    EXPECT_EQ(nav->state(), cp::NavigationSession::State::paused);
    EXPECT_THAT(carScreen(), HasSubstr("Rerouting\u2026"));
    ASSERT_TRUE(loop.runUntil([&] { return !session->isRerouting(); }));
    EXPECT_EQ(nav->state(), cp::NavigationSession::State::active);
    // After a failure there is no new route, so these maneuvers have to come from the one already
    // being guided.
    EXPECT_FALSE(nav->upcomingManeuvers().empty());
    EXPECT_THAT(carScreen(), AllOf(Not(HasSubstr("Rerouting\u2026")), HasSubstr("Turn right onto Oak Street")));
    EXPECT_EQ(map->navigationSession(), nav) << "the same trip goes on";
  }
}

TEST(CarPlayManeuverTest, KindsMapToCarPlayTypesAndTexts) {
  struct Case {
    ManeuverKind kind;
    std::optional<std::int64_t> exit;
    int type;
  };
  // Numbered roundabout exits map to 27 plus the exit, so 3 gives 30 and 19 gives 46. Exits 0 and
  // 20 lie just outside that range and, like a missing number, fall back to 6.
  for (const Case& c : {Case{ManeuverKind::none, {}, 0}, Case{ManeuverKind::startLeft, {}, 11},
                        Case{ManeuverKind::destinationRight, {}, 25}, Case{ManeuverKind::destinationLeft, {}, 24},
                        Case{ManeuverKind::continue_, {}, 3}, Case{ManeuverKind::slightRight, {}, 50},
                        Case{ManeuverKind::sharpLeft, {}, 47}, Case{ManeuverKind::uturnLeft, {}, 4},
                        Case{ManeuverKind::rampLeft, {}, 9}, Case{ManeuverKind::exitRight, {}, 23},
                        Case{ManeuverKind::stayLeft, {}, 13}, Case{ManeuverKind::mergeLeft, {}, 5},
                        Case{ManeuverKind::roundaboutEnter, 3, 30}, Case{ManeuverKind::roundaboutEnter, 19, 46},
                        Case{ManeuverKind::roundaboutEnter, 0, 6}, Case{ManeuverKind::roundaboutEnter, 20, 6},
                        Case{ManeuverKind::roundaboutEnter, {}, 6}, Case{ManeuverKind::roundaboutExit, {}, 7},
                        Case{ManeuverKind::ferryExit, {}, 16}, Case{ManeuverKind::transit, {}, 0},
                        Case{ManeuverKind::buildingEnter, {}, 0}}) {
    RouteStep step("x", 10, 1, 0, {}, c.kind, c.exit);
    EXPECT_EQ(CarPlayNavigator::maneuverType(step), c.type) << rawValue(c.kind);
    auto m = CarPlayNavigator::maneuver(step, nullptr, std::nullopt);
    EXPECT_EQ(m->junctionType.has_value(), isRoundabout(c.kind));
    // A kind with type 0 can still have a symbol: transit and buildingEnter do, and only none goes
    // without.
    EXPECT_EQ(m->symbolImage.has_value(), c.kind != ManeuverKind::none);
  }
  ManeuverSign sign;
  sign.exitNumbers = {"12B", "12C"};
  RouteStep exit("Take exit 12B", 300, 20, 0, {}, ManeuverKind::exitRight, std::nullopt, sign, "", "", "I-80");
  RouteStep before("Drive", 1200, 70, 0, {}, ManeuverKind::start);
  // The travel time up to a maneuver is that of the step before it, so the estimate checked below
  // is 70 seconds from `before`, not the exit's own 20. Of the two exit numbers, the first is the
  // one used in the texts and the label.
  auto m = CarPlayNavigator::maneuver(exit, &before, std::nullopt);
  EXPECT_THAT(m->instructionVariants, ElementsAre("Take exit 12B", "Exit 12B", "Exit right"));
  EXPECT_EQ(m->dashboardInstructionVariants, m->instructionVariants);
  EXPECT_EQ(m->highwayExitLabel, "12B");
  EXPECT_THAT(m->roadFollowingManeuverVariants, ElementsAre("I-80"));
  EXPECT_EQ(m->initialTravelEstimates->timeRemaining, 70);
  EXPECT_EQ(m->symbolImage->symbol, "arrow.up.right");
  EXPECT_EQ(m->symbolImage->width, 30);
  EXPECT_EQ(m->symbolImage->lightTint, "black");
  EXPECT_EQ(m->symbolImage->darkTint, "white");

  RouteStep arrive("You have arrived", 0, 0, 0, {}, ManeuverKind::destination);
  EXPECT_EQ(CarPlayNavigator::maneuver(arrive, nullptr, std::string("Office"))->instructionVariants[0],
            "Arrive at Office");
  // An empty name counts as no name, so the route's own instruction stays.
  EXPECT_EQ(CarPlayNavigator::maneuver(arrive, nullptr, std::string())->instructionVariants[0], "You have arrived");
  // Instruction, road name and kind all read "Turn right" here, and repeated texts are reduced to
  // one.
  RouteStep same("Turn right", 10, 1, 0, {}, ManeuverKind::right, std::nullopt, {}, "", "", "Turn right");
  EXPECT_THAT(CarPlayNavigator::maneuver(same, nullptr, std::nullopt)->instructionVariants, ElementsAre("Turn right"));
}

TEST_F(CarPlayNavigatorTest, AShortUpcomingStepShowsTheManeuverAfterItToo) {
  struct Case {
    double firstMetres, secondMetres;
    std::size_t upcoming;
  };
  connect();
  // Both second lengths give three points south of the corner (390 / 111 and 420 / 111 both cut to
  // 3), so the drawn routes are identical. Only the reported length differs, and the limit for
  // showing the next maneuver lies between 390 and 420 m.
  for (const Case& c : {Case{1800, 390, 2}, Case{1800, 420, 1}}) {
    routing.serve(routeReply(c.firstMetres, c.secondMetres));
    chooseOnCar(office);
    map->pressStart();
    ASSERT_TRUE(map->navigationSession());
    EXPECT_EQ(map->navigationSession()->upcomingManeuvers().size(), c.upcoming) << c.secondMetres;
    session->end();
  }
}

TEST_F(CarPlayNavigatorTest, AfterDisconnectNoEventReachesTheNavigator) {
  connect();
  chooseOnCar(office);
  navigator->disconnect();
  map->pressStart();  // the delegate is gone with the navigator's state: nothing starts
  // The session was left in its preview, so the phone can still start the drive. The map must get
  // no navigation session from it.
  session->start();
  EXPECT_FALSE(map->navigationSession());
  navigator.reset();
  // Ends the drive after the navigator is destroyed: the session must not call into it any more.
  session->end();
}

}  // namespace
}  // namespace larkspire::car
