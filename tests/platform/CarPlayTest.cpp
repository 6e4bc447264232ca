// The CarPlay stand-in as the car shows it: a navigation session paused for a reroute and made
// active again by its new maneuvers, and the estimates written with navigation's one rounding.
#include "platform/Measurement.h"
#include "platform/carplay/CarPlay.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace platform::carplay {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The maneuver gets one instruction variant only, so a text found in the outline below can have
// come from no other wording.
std::shared_ptr<Maneuver> maneuver(std::string instruction) {
  auto m = std::make_shared<Maneuver>();
  m->instructionVariants = {std::move(instruction)};
  return m;
}

TEST(CarPlayStandIn, APausedTripShowsItsReasonUntilNewManeuversResumeIt) {
  MapTemplate map;
  auto trip = std::make_shared<Trip>();
  trip->destination.name = "Office";
  auto session = map.startNavigationSession(trip);
  auto left = maneuver("Turn left onto Mission Street");
  session->addManeuvers({left});
  session->setUpcomingManeuvers({left});
  EXPECT_EQ(session->state(), NavigationSession::State::active);

  // Each reroute pauses the trip; the maneuvers of the route that follows resume it.
  for (const char* next : {"Turn right onto Oak Street", "Continue on Oak Street"}) {
    SCOPED_TRACE(next);
    session->pauseTrip(4, "Rerouting\u2026");
    EXPECT_EQ(session->state(), NavigationSession::State::paused);
    // "Turn " stands for the maneuver before the pause in both rounds: "Turn left onto Mission
    // Street" in the first, "Turn right onto Oak Street" in the second. While paused, the overlay
    // must show the reason in place of it.
    EXPECT_THAT(ui::renderOutline(map.overlay()), AllOf(HasSubstr("Rerouting\u2026"), Not(HasSubstr("Turn "))));
    auto m = maneuver(next);
    session->addManeuvers({m});
    session->setUpcomingManeuvers({m});
    EXPECT_EQ(session->state(), NavigationSession::State::active);
    // Resuming has to clear the reason as well as the state, or the overlay could go on showing it
    // beside the new maneuver.
    EXPECT_EQ(session->pauseDescription(), "");
    EXPECT_THAT(ui::renderOutline(map.overlay()), AllOf(HasSubstr(next), Not(HasSubstr("Rerouting"))));
  }
  session->finishTrip();
  // The same call that follows each reroute above must not bring a finished session back to
  // active.
  session->setUpcomingManeuvers({left});
  EXPECT_EQ(session->state(), NavigationSession::State::finished) << "an ended trip stays ended";
}

// A drive makes calls at every fix: the session and the map template keep the last of them.
TEST(CarPlayStandIn, ALongDriveKeepsTheLastCalls) {
  MapTemplate map;
  auto trip = std::make_shared<Trip>();
  auto session = map.startNavigationSession(trip);
  auto left = maneuver("Turn left onto Mission Street");
  session->addManeuvers({left});
  session->setUpcomingManeuvers({left});
  // Ten times kKeptCalls updates go to each object, far beyond the upper bound checked below, so a
  // log that kept each of them would fail.
  for (int fix = 0; fix < 10 * static_cast<int>(kKeptCalls); ++fix) {
    session->updateTravelEstimates({{static_cast<double>(fix), UnitLength::meters}, 60}, left);
    map.updateTravelEstimates({{static_cast<double>(fix), UnitLength::meters}, 60}, trip);
  }
  // The range from kKeptCalls to twice that leaves a log free to grow past what it must keep and
  // drop old entries in batches, instead of one at each call.
  for (const auto* calls : {&session->calls(), &map.calls()}) {
    EXPECT_GE(calls->size(), kKeptCalls);
    EXPECT_LE(calls->size(), 2 * kKeptCalls);
  }
  session->pauseTrip(4, "Rerouting");
  EXPECT_EQ(session->calls().back(), "pauseTrip: 4 Rerouting") << "the newest call is kept";
  // addManeuvers was the first call this test made on the session, so its entry would still be at
  // the front had nothing been dropped.
  EXPECT_NE(session->calls().front(), "addManeuvers: 1") << "the oldest went";
}

TEST(CarPlayStandIn, EstimatesAreWrittenWithNavigationsRounding) {
  struct Case {
    LengthMeasurement distance;
    // Time rounds to the nearest minute, halves up, and never shows less than 1 min: 89 s is 1.48
    // and gives 1, 90 s is 1.5 and gives 2. Hours are split off after rounding, so 3570 s (59.5
    // min) reads "1 hr" and not "60 min", and 5370 s (89.5 min) reads "1 hr 30 min".
    double seconds;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Feet go to the nearest 50: 328.08 / 50 is 6.56, so 7 steps or 350 ft, while 24 ft falls to 0.
  // Miles keep one decimal below ten and none above, chosen before rounding: 9.99 becomes "10.0",
  // 12.5 becomes "13". A NaN distance and a negative time each become a dash.
  const Case cases[] = {
      {{328.08, UnitLength::feet}, 4, "350 ft \u00b7 1 min"},
      {{0, UnitLength::feet}, 0, "0 ft \u00b7 1 min"},
      {{24, UnitLength::feet}, 89, "0 ft \u00b7 1 min"},
      {{528, UnitLength::feet}, 90, "550 ft \u00b7 2 min"},
      {{0.124, UnitLength::miles}, 3569, "0.1 mi \u00b7 59 min"},
      {{9.99, UnitLength::miles}, 3570, "10.0 mi \u00b7 1 hr"},
      {{12.5, UnitLength::miles}, 5370, "13 mi \u00b7 1 hr 30 min"},
      {{120.4, UnitLength::meters}, 7170, "120 m \u00b7 2 hr"},
      {{nan, UnitLength::miles}, -1, "\u2014 \u00b7 \u2014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MapTemplate map;
    auto trip = std::make_shared<Trip>();
    map.startNavigationSession(trip);
    map.updateTravelEstimates({c.distance, c.seconds}, trip);
    // The line breaks make the text match a whole line: "0 ft · 1 min" would otherwise be found
    // inside "350 ft · 1 min". The one put before the outline lets its first line match too.
    EXPECT_THAT("\n" + ui::renderOutline(map.overlay()), HasSubstr("\n" + c.text + "\n"));
  }
}

// The texts of a view's tree that may take more lines than `limit`.
void unbounded(const ui::Node& n, double limit, std::vector<std::string>& out) {
  // A text without a lineLimit reads as 0 and is reported like one above the limit; with a limit
  // of 1 only a lineLimit of 1 passes. The text is cut to 20 bytes to keep failure messages short.
  if (n.kind == ui::Kind::text && !(n.number("lineLimit", 0) >= 1 && n.number("lineLimit", 0) <= limit))
    out.push_back(n.text.substr(0, 20));
  // Results are appended in tree order and `out` is never emptied here, so a caller that reuses
  // its vector clears it first.
  for (const auto& c : n.children) unbounded(c.node(), limit, out);
}

TEST(CarPlayStandIn, ListsAndSearchResultsKeepEachItemToALineOfNameAndALineOfDetail) {
  const std::string huge(10'000, 'x');
  auto item = std::make_shared<ListItem>();
  item->text = "Penn State Health Milton S. Hershey Medical Center " + huge;
  item->detailText = "500 University Drive, Hershey " + huge;
  ListTemplate list("Where to?", {{.items = {item}, .header = "Recent"}});
  std::vector<std::string> loose;
  unbounded(list.view().node(), 1, loose);
  EXPECT_THAT(loose, ::testing::ElementsAre("Where to?")) << "only the title, a short text of its own";

  // Answers at once, inside updatedSearchText, so the test has no later completion to wait for
  // before it looks at the view.
  struct Answers final : SearchTemplateDelegate {
    std::vector<std::shared_ptr<ListItem>> items;
    void updatedSearchText(SearchTemplate&, const std::string&,
                           std::function<void(std::vector<std::shared_ptr<ListItem>>)> completion) override {
      completion(items);
    }
    void selectedResult(SearchTemplate&, const std::shared_ptr<ListItem>&, std::function<void()> done) override { done(); }
  };
  auto answers = std::make_shared<Answers>();
  answers->items = {item};
  auto search = std::make_shared<SearchTemplate>();
  search->delegate = answers;
  search->setSearchText("hershey");
  loose.clear();
  unbounded(search->view().node(), 1, loose);
  // The streamed loose.front() is evaluated only when the check fails, so it is not called on an
  // empty vector.
  EXPECT_TRUE(loose.empty()) << loose.front();

  // The trip's place and its route choices take a line each too, the maneuver two.
  MapTemplate map;
  auto trip = std::make_shared<Trip>();
  trip->destination.name = item->text;
  auto choice = std::make_shared<RouteChoice>();
  choice->summaryVariants = {"Fastest \u00b7 " + huge};
  trip->routeChoices = {choice};
  map.showTripPreviews({trip}, {.startButtonTitle = "Go"});
  loose.clear();
  unbounded(map.overlay().node(), 1, loose);
  EXPECT_THAT(loose, ::testing::IsEmpty());
  auto session = map.startNavigationSession(trip);
  auto arrive = maneuver("Arrive at " + item->text);
  session->setUpcomingManeuvers({arrive});
  loose.clear();
  // The limit is 2 here because the instruction, made as long as the place's name, may wrap once.
  unbounded(map.overlay().node(), 2, loose);
  EXPECT_THAT(loose, ::testing::IsEmpty());
}

}  // namespace
}  // namespace platform::carplay
