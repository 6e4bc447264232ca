// The Navigate tab over a session with loopback routing and geocoding: what each phase shows in
// the sheet and over the map, searching and picking, saving Home and Work, the route cards, Go,
// guiding with the turn banner and the steps to come, End, and the sheet's drag.
#include "LarkspireCar/Navigate/NavigateTab.h"

#include "LarkspireCar/Navigation/NavigationTestSupport.h"
#include "fakes/FakeGeocoder.h"
#include "platform/ui/TestHost.h"
#include "platform/web/HtmlRenderer.h"

#include <gmock/gmock.h>

#include <regex>

namespace larkspire::car {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Phase = NavigationController::Phase;
using testing::HandSource;
namespace v = fakes::valhalla;

const Coordinate start{37.0, -122.0};

// A route east, a right turn south onto Oak Street, the arrival; offered twice (the second an
// alternate named by the session).
fakes::Reply routeReply() {
  auto shape = v::lineEast(start, 21);
  const auto corner = shape.back();
  for (int i = 1; i < 9; ++i) shape.push_back({corner.latitude - i * 0.001, corner.longitude});
  auto right = v::maneuver(10, "Turn right onto Oak Street", 0.55, 60, 20);
  right["street_names"] = v::Json::array({"Oak Street"});
  auto trip = v::trip({v::leg(shape, {v::maneuver(1, "Drive east on Main Street", 1.1, 90, 0), right,
                                      v::maneuver(4, "You have arrived", 0, 0, static_cast<int>(shape.size()) - 1)})},
                      1.65, 150);
  trip["summary"]["has_toll"] = true;
  fakes::Reply reply;
  reply.headers.push_back({"Content-Type", "application/json"});
  reply.body = v::reply(trip, std::vector<v::Json>{v::reply(trip)}).dump();
  return reply;
}

class NavigateTabTest : public ::testing::Test {
 protected:
  NavigateTabTest() {
    platform::Keychain::setStandard(keychain.get());
    settings = std::make_unique<NavSettings>(*defaults);
    settings->setValhallaURL(routing.baseURL());
    settings->setToken("relay-token");
    settings->setGeocoderURL(geocoder.baseURL());
    session = std::make_unique<NavigationController>(NavigationController::Dependencies{
        .settings = *settings, .manager = manager, .defaults = *defaults, .audio = &audio});
    saved = std::make_unique<SavedPlaces>(*defaults);
    routing.serve(routeReply());
  }
  ~NavigateTabTest() override {
    ui.reset();
    session.reset();
    loop.loop().runUntilIdle();
    platform::Keychain::setStandard(nullptr);
  }

  void show(NavigateOptions options = {}) {
    ui = std::make_unique<platform::ui::TestHost>(
        loop, platform::ui::make<NavigateTab>(*session, *saved, std::move(options)));
    ui->pump();
  }
  // A fix at the start of the route, now.
  void locate(Coordinate at = start) {
    platform::location::Location l;
    l.coordinate = at;
    l.horizontalAccuracy = 5;
    l.speed = 10;
    l.course = 90;
    l.timestamp = loop.clock().now();
    source->push(l);
    ui->pump();
  }
  bool until(const std::function<bool()>& done) {
    bool ok = loop.loop().runUntil([&] {
      loop.pump();
      return done();
    });
    ui->pump();
    return ok;
  }
  void focusSearch() { ui->perform(ui->findId("nav-search"), platform::ui::Event{platform::ui::EventKind::focus}); }
  void search(const std::string& text) {
    focusSearch();
    ui->type(ui->findId("nav-search"), text);
    loop.pump(std::chrono::milliseconds(400));
    ASSERT_TRUE(until([&] { return !session->isSearching(); }));
  }
  // Searches, picks the first result and waits for its routes.
  void previewFirstResult() {
    search("cafe");
    ui->tap("Blue Bottle Cafe");
    ASSERT_TRUE(until([&] { return session->phase() == Phase::preview; })) << ui->outline();
  }
  std::string outline() { return ui->outline(); }

  platform::ui::TestLoop loop;
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  fakes::FakeRoutingServer routing;
  fakes::FakeGeocoder geocoder;
  std::shared_ptr<HandSource> source = std::make_shared<HandSource>();
  platform::location::LocationManager manager{source};
  platform::speech::AudioSession audio;
  std::unique_ptr<NavSettings> settings;
  std::unique_ptr<NavigationController> session;
  std::unique_ptr<SavedPlaces> saved;
  std::unique_ptr<platform::ui::TestHost> ui;
};

TEST_F(NavigateTabTest, IdleShowsTheSearchFieldTilesAndNoticesByState) {
  show({.hasLocationSource = false});
  focusSearch();  // the sheet rises, so its content shows
  std::string idle = outline();
  EXPECT_THAT(idle, HasSubstr("[field Where to?: \"\"]"));
  EXPECT_THAT(idle, HasSubstr("[button Cancel search]")) << "shown while the field has the focus";
  EXPECT_THAT(idle, HasSubstr("Home\n  Set"));
  EXPECT_THAT(idle, HasSubstr("Work\n  Set"));
  EXPECT_THAT(idle, Not(HasSubstr("Recent\n")));
  EXPECT_THAT(idle, HasSubstr("No location source is set"));
  EXPECT_THAT(idle, Not(HasSubstr("relay token")));
  EXPECT_THAT(idle, Not(HasSubstr("Mute directions"))) << "only while guiding";

  settings->setToken("");
  ui->pump();
  EXPECT_THAT(outline(), HasSubstr("No relay token saved. Your relay will refuse routes without one."));
  EXPECT_THAT(outline(), HasSubstr("[button Add token]"));
  settings->setValhallaURL("");
  ui->pump();
  EXPECT_THAT(outline(), HasSubstr("Set a routing server first."));
  EXPECT_THAT(outline(), HasSubstr("[button Recentre]")) << "the buttons stay above the full sheet";
  ui->tap("Cancel search");  // the sheet lowers
  EXPECT_THAT(outline(), HasSubstr("[button Recentre]"));
  ui->tap("Routing settings");
  EXPECT_THAT(outline(), HasSubstr("Done")) << "the routing settings sheet";
}

TEST_F(NavigateTabTest, SpacesAloneKeepThePickListsAndAnyLetterSearches) {
  show();
  locate();
  focusSearch();
  ui->type(ui->findId("nav-search"), " \t ");
  EXPECT_THAT(outline(), HasSubstr("Home\n  Set"));
  EXPECT_THAT(outline(), HasSubstr("[button Cancel search]"));
  search("zzz-nothing");
  EXPECT_THAT(outline(), HasSubstr("Results\nNo matches")) << outline();
}

TEST_F(NavigateTabTest, AFailedSearchSaysWhyUnderTheEmptyResults) {
  show();
  locate();
  geocoder.serve(fakes::Reply::text(500, "down"));
  search("cafe");
  EXPECT_THAT(outline(), HasSubstr("Results\nPlace search failed. The geocoder answered HTTP 500.")) << outline();
  EXPECT_THAT(outline(), Not(HasSubstr("No matches")));
  geocoder.servePlaces();
  search(" trieste");
  EXPECT_THAT(outline(), AllOf(HasSubstr("Cafe Trieste"), Not(HasSubstr("Place search failed"))));
}

TEST_F(NavigateTabTest, ChoosingHomeSavesThePickedPlaceAndRoutesNothing) {
  show();
  locate();
  ui->tap("Home");
  EXPECT_THAT(outline(), HasSubstr("[field Search for your home address: \"\"]"));
  EXPECT_THAT(outline(), HasSubstr("[house.fill]"));
  search("cafe");
  EXPECT_THAT(outline(), Not(HasSubstr("Work\n  Set"))) << "no tiles while choosing";
  ui->tap("Blue Bottle Cafe");
  ASSERT_TRUE(saved->home());
  EXPECT_EQ(saved->home()->name, "Blue Bottle Cafe");
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_TRUE(routing.requestBodies().empty());
  EXPECT_THAT(outline(), HasSubstr("[field Where to?: \"\"]"));

  // The saved tile now routes to its place.
  focusSearch();
  ui->tap("Home");
  ASSERT_TRUE(until([&] { return session->phase() == Phase::preview; }));
  EXPECT_EQ(session->destination()->name, "Blue Bottle Cafe");
}

TEST_F(NavigateTabTest, PreviewShowsTheCardsAndStepsAndGoStartsGuiding) {
  show();
  locate();
  previewFirstResult();
  std::string preview = outline();
  EXPECT_THAT(preview, HasSubstr("Blue Bottle Cafe\n66 Mint Street, San Francisco, California\n[button Cancel route]"));
  EXPECT_THAT(preview, HasSubstr("Fastest\n  3 min\n  1.6 mi · arrive"));
  EXPECT_THAT(preview, HasSubstr("Tolls\n  [checkmark.circle.fill]\n"));
  EXPECT_THAT(preview, HasSubstr("Alternate 1\n  3 min"));
  EXPECT_THAT(preview, HasSubstr("Fastest · 3 steps"));
  EXPECT_THAT(preview, HasSubstr("[arrow.turn.up.right]\nTurn right onto Oak Street\nOak Street\n0.6 mi"));
  EXPECT_THAT(preview, HasSubstr("[flag.checkered]\nYou have arrived\nMain Street\n"))
      << "the arrival row has no distance";
  EXPECT_THAT(preview, HasSubstr("polyline 29 points\n  polyline 29 points\n  polyline 29 points\n  marker"))
      << "the other alternative in gray, then the selected one's casing and line";

  ui->tap("Alternate 1");
  EXPECT_EQ(session->selectedPlan(), 1);
  EXPECT_THAT(outline(), HasSubstr("Alternate 1 · 3 steps"));

  ui->tap("Go");
  EXPECT_EQ(session->phase(), Phase::guiding);
  locate({37.0, -121.995});
  std::string guiding = outline();
  EXPECT_THAT(guiding, HasSubstr("[arrow.turn.up.right]\n0.8 mi\nTurn right onto Oak Street\nOak Street"))
      << "the turn banner";
  EXPECT_THAT(guiding, HasSubstr("[button End route, destructive]"));
  EXPECT_THAT(guiding, HasSubstr("[button Mute directions]"));
  ui->tap("Mute directions");
  EXPECT_FALSE(settings->voiceEnabled());
  EXPECT_THAT(outline(), HasSubstr("[button Unmute directions]"));

  ui->tap(ui->findId("sheet-handle"));  // up to half: the guiding panel shows
  std::string panel = outline();
  EXPECT_THAT(panel, HasSubstr("Distance left"));
  EXPECT_THAT(panel, HasSubstr("To Blue Bottle Cafe"));
  EXPECT_THAT(panel, HasSubstr("Coming up"));
  ui->tap(ui->findId("sheet-handle"));  // up to full: the banner and the buttons stay above it
  EXPECT_THAT(outline(), HasSubstr("[arrow.turn.up.right]\n0.8 mi\nTurn right onto Oak Street"));
  EXPECT_THAT(outline(), AllOf(HasSubstr("[button Unmute directions]"), HasSubstr("Coming up")));

  ui->tap("End route");
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_THAT(outline(), HasSubstr("[field Where to?: \"\"]"));
}

// A route's steps are as many as the server gives: the lists build only the rows near those the
// page shows, in preview and while guiding, and follow the page's scrolling and the trip.
TEST_F(NavigateTabTest, ALongRouteBuildsOnlyTheStepsNearThoseInView) {
  fakes::Reply reply;
  reply.headers.push_back({"Content-Type", "application/json"});
  reply.body = v::reply(v::manyManeuverTrip(start, 3000)).dump();
  routing.serve(reply);
  show();
  locate();
  previewFirstResult();
  auto built = [&] {
    static const std::regex row("Turn (left|right) onto Road \\d+");
    const std::string text = outline();
    return std::distance(std::sregex_iterator(text.begin(), text.end(), row), std::sregex_iterator());
  };
  EXPECT_THAT(outline(), HasSubstr("Fastest · 3000 steps"));
  EXPECT_THAT(outline(), HasSubstr("Turn left onto Road 0\n"));
  EXPECT_GT(built(), 20);
  EXPECT_LT(built(), 200) << "a few screens of rows, not 3000";
  EXPECT_THAT(outline(), Not(HasSubstr("Road 2998\n")));

  ui->showRows(ui->findId("route-steps"), 1500, 1510);
  EXPECT_THAT(outline(), HasSubstr("Turn left onto Road 1500\n"));
  EXPECT_THAT(outline(), Not(HasSubstr("Turn left onto Road 0\n")));
  EXPECT_LT(built(), 200);

  ui->tap("Go");
  ASSERT_EQ(session->phase(), Phase::guiding);
  locate({start.latitude, start.longitude + 20.5 * 0.0005});  // on step 10 (two points a step)
  ui->tap(ui->findId("sheet-handle"));  // up to half: the steps coming up show
  const std::string guiding = outline();
  EXPECT_THAT(guiding, HasSubstr("Coming up"));
  EXPECT_THAT(guiding, HasSubstr("Turn right onto Road 11\n"));
  EXPECT_THAT(guiding, Not(HasSubstr("Turn left onto Road 10\n"))) << "the step being driven is not coming up";
  EXPECT_LT(built(), 200);
}

// The symbols of the page that have no drawing (the page shows their name as a word instead).
std::string undrawnSymbols(platform::ui::TestHost& ui) {
  const std::string html = platform::web::renderHtml(ui.host().window());
  static const std::regex word("sym-word\" title=\"([^\"]+)\"");
  std::string names;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    names += (*it)[1].str() + " ";
  return names;
}

TEST_F(NavigateTabTest, EverySymbolOfEveryPhaseIsDrawn) {
  show({.hasLocationSource = false});
  settings->setToken("");  // the notices: no location source, no relay token
  focusSearch();
  EXPECT_EQ(undrawnSymbols(*ui), "") << "idle with its notices";
  locate();
  search("cafe");
  EXPECT_EQ(undrawnSymbols(*ui), "") << "searching, with results";
  ui->tap("Blue Bottle Cafe");
  ASSERT_TRUE(until([&] { return session->phase() == Phase::preview; }));
  EXPECT_EQ(undrawnSymbols(*ui), "") << "the route cards";
  ui->tap("Go");
  locate({37.0, -121.995});
  ui->tap("Mute directions");
  ui->tap(ui->findId("sheet-handle"));
  EXPECT_EQ(undrawnSymbols(*ui), "") << "guiding, muted, the steps coming up";
  ui->tap("Recentre");
  EXPECT_EQ(undrawnSymbols(*ui), "") << "guiding north up";
}

TEST_F(NavigateTabTest, TheMapFollowsThePhaseAndTakesThePersonsMovesAndTaps) {
  show();
  locate();
  EXPECT_THAT(outline(), HasSubstr("Map center=37.000000,-122.000000 distance=1500"))
      << "following the user north up";
  previewFirstResult();
  EXPECT_THAT(outline(), HasSubstr("Map center=36.992800,-121.990000")) << "the alternatives fitted";

  // Both alternatives run on the same road: a tap on it keeps the selection.
  auto map = ui->findRole(platform::ui::Kind::map);
  ui->mapTap(map, {37.0, -121.995}, {37.0, -121.9948});
  EXPECT_EQ(session->selectedPlan(), 0);

  ui->mapMove(ui->findRole(platform::ui::Kind::map), {36.9, -121.8}, 4000);
  EXPECT_THAT(outline(), HasSubstr("Map center=36.900000,-121.800000 distance=4000"));
  ui->tap("Recentre");
  EXPECT_THAT(outline(), HasSubstr("Map center=37.000000,-122.000000 distance=1500"));
}

TEST_F(NavigateTabTest, TheHeaderDragMovesTheSheetToTheNearestDetent) {
  show();
  auto header = [&] { return ui->findId("sheet-header"); };
  EXPECT_THAT(outline(), Not(HasSubstr("Home\n  Set"))) << "the content is hidden at peek";
  ui->drag(header(), -200, -200, 800);  // from 96 towards 296: half (384) is nearer than peek
  EXPECT_THAT(outline(), HasSubstr("Home\n  Set"));
  ui->drag(header(), -50, -600, 800);  // a flick
  ui->drag(header(), 30, 700, 800);    // and all the way down
  EXPECT_THAT(outline(), Not(HasSubstr("Home\n  Set")));
  ui->tap(ui->findId("sheet-handle"));
  EXPECT_THAT(outline(), HasSubstr("Home\n  Set"));
}

}  // namespace
}  // namespace larkspire::car
